// Throughput of scanhost's stream path: 64 MB each way on channel 4 in
// 4096-byte packets through the test build's echo command, against a plain
// relay that echoes the same bytes; and small command batches per second.
//   bench_scanhost scanhost PORT     (a scanhost test build on PORT)
//   bench_scanhost relay PORT        (anything that echoes what it gets)
#include "scanhost_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const size_t TOTAL = 64u << 20, ROUND = 32u << 20, PACKET = 4096;

double now_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Sends `out` while reading back `expect` bytes; framed on scanhost, the
// reply packet ends the round there.
bool pump(int fd, const Bytes &out, size_t expect, bool framed) {
    size_t sent = 0, got = 0;
    Bytes in;
    bool replied = !framed;
    std::vector<unsigned char> buf(1 << 16);
    while (sent < out.size() || got < expect || !replied) {
        struct pollfd p = {fd, POLLIN, 0};
        if (sent < out.size())
            p.events |= POLLOUT;
        if (::poll(&p, 1, 30000) <= 0)
            return false;
        if (p.revents & POLLOUT) {
            ssize_t n = ::send(fd, out.data() + sent, std::min<size_t>(out.size() - sent, 1 << 16),
                               MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<size_t>(n);
        }
        if (p.revents & (POLLIN | POLLHUP)) {
            ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n == 0)
                return false;
            if (n < 0)
                continue;
            if (!framed) {
                got += static_cast<size_t>(n);
                continue;
            }
            in.insert(in.end(), buf.begin(), buf.begin() + n);
            size_t at = 0;
            while (in.size() - at >= 2) {
                size_t len = ((size_t(in[at] & 0x0F) << 8) | in[at + 1]) + 1;
                if (in.size() - at < 2 + len)
                    break;
                unsigned ch = in[at] >> 4;
                if (ch == 4)
                    got += len;
                if (ch == 0)
                    replied = true;
                at += 2 + len;
            }
            in.erase(in.begin(), in.begin() + at);
        }
    }
    return true;
}

Bytes stream_packets(size_t bytes) {
    Bytes out;
    out.reserve(bytes + 2 * (bytes / PACKET));
    for (size_t at = 0; at < bytes; at += PACKET) {
        size_t n = std::min(PACKET, bytes - at) - 1;
        out.push_back(static_cast<unsigned char>((4 << 4) | (n >> 8)));
        out.push_back(static_cast<unsigned char>(n & 0xFF));
        for (size_t i = 0; i <= n; ++i)
            out.push_back(static_cast<unsigned char>(at + i));
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3)
        return std::fprintf(stderr, "usage: bench_scanhost scanhost|relay PORT\n"), 2;
    bool scanhost = std::strcmp(argv[1], "scanhost") == 0;
    ScanhostClient c;
    if (!c.connect(static_cast<uint16_t>(std::atoi(argv[2]))))
        return std::fprintf(stderr, "cannot connect\n"), 1;
    Bytes raw, challenge;
    if (scanhost && !c.greeting(raw, challenge))
        return std::fprintf(stderr, "no greeting\n"), 1;

    Bytes round = stream_packets(ROUND);
    double t0 = now_s();
    for (size_t done = 0; done < TOTAL; done += ROUND) {
        if (scanhost) {
            Bytes args;
            put_num(args, static_cast<uint32_t>(ROUND * 8));
            put_num(args, 4);
            put_num(args, 4);
            if (!c.send_packet(0, cmd(0xF8, args)))
                return 1;
            if (!pump(c.fd, round, ROUND, true))
                return std::fprintf(stderr, "echo failed\n"), 1;
        } else if (!pump(c.fd, round, round.size(), false)) {
            return std::fprintf(stderr, "relay failed\n"), 1;
        }
    }
    double t = now_s() - t0;
    std::printf("%s: 64 MB each way in %.2f s, %.0f MB/s\n", argv[1], t, 64 / t);

    if (scanhost) {
        const int batches = 20000;
        Bytes reply;
        t0 = now_s();
        for (int i = 0; i < batches; ++i)
            if (!c.send_packet(0, cmd(0x83)) || !c.read_control(reply))
                return std::fprintf(stderr, "batch failed\n"), 1;
        t = now_s() - t0;
        std::printf("scanhost: %d one-command batches in %.2f s, %.0f per second\n", batches, t,
                    batches / t);
    }
    return 0;
}
