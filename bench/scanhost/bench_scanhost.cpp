// Throughput of scanhost's stream path: 64 MB each way on channel 4 in
// 4096-byte packets through the test build's echo command, against a plain
// relay that echoes the same bytes; small command batches per second; and
// batches of an instruction and a 32-bit data-register access per second
// over a simulated chain, with small round trips over a plain socket as the
// floor.
//   bench_scanhost scanhost PORT         (a scanhost test build on PORT)
//   bench_scanhost relay PORT            (anything that echoes what it gets)
//   bench_scanhost chain PORT PEER_PORT  (scanhost, and a chain peer with
//                                         one device of IDCODE 0ABCD093)
#include "scanhost_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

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

const int ACCESS_BATCHES = 5000, ROUND_TRIPS = 20000;

Bytes nums(std::initializer_list<uint32_t> v) {
    Bytes b;
    for (uint32_t x : v)
        put_num(b, x);
    return b;
}

// One batch; its first failing status, or 0.
int run(ScanhostClient &c, const Bytes &packet, size_t list = 0, Bytes *first = nullptr) {
    std::vector<Reply> r;
    Bytes data;
    if (!send_stream_batch(c, packet, {}, list, r, data))
        return -1;
    if (first && !r.empty())
        *first = r[0].data;
    for (const Reply &x : r)
        if (x.status > 2)
            return x.status;
    return 0;
}

// The floor of a batch: a small packet there and back over loopback TCP
// to a thread that echoes it with plain reads and writes.
void plain_round_trips() {
    int ls = socket(AF_INET, SOCK_STREAM, 0), one = 1;
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (ls < 0 || bind(ls, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        listen(ls, 1) != 0 || getsockname(ls, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
        return;
    std::thread echo([ls] {
        int fd = accept(ls, nullptr, nullptr), one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        unsigned char buf[64];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            if (::write(fd, buf, static_cast<size_t>(n)) != n)
                break;
        ::close(fd);
    });
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0) {
        const Bytes small = {0x00, 0x07, 0xC5, 0, 0, 8, 0, 0, 0, 1};
        double t0 = now_s();
        for (int i = 0; i < ROUND_TRIPS; ++i)
            if (!pump(fd, small, small.size(), false))
                break;
        double t = now_s() - t0;
        std::printf("plain socket: %d small round trips in %.2f s, %.0f per second\n",
                    ROUND_TRIPS, t, ROUND_TRIPS / t);
    }
    ::close(fd);
    echo.join();
    ::close(ls);
}

// The peer's chain added, detected and opened; then [ACCESS IR, 32-bit
// ACCESS DR] batches, each waiting for its reply and read bits.
int chain_batches(ScanhostClient &c, const std::string &peer) {
    const uint32_t H0 = 1u << 24;
    Bytes add = nums({0}), inline_list;
    put_str(add, "127.0.0.1:" + peer);
    put_str(add, "Simulator");
    if (run(c, cmd(0x81, add)) || run(c, cmd(0x80), 0, &inline_list) || inline_list.size() < 8)
        return std::fprintf(stderr, "no simulated chain\n"), 1;
    const uint32_t id = get_num(inline_list, 4);
    Bytes detect;
    if (run(c, cmd(0xA2, nums({id, 0}))) || run(c, cmd(0xA4, nums({id, 0})), 0, &detect) ||
        detect.size() < 12)
        return std::fprintf(stderr, "detection failed\n"), 1;
    Bytes list, p;
    unsigned ch;
    while (list.size() < get_num(detect, 8) && c.read_packet(ch, p))
        if (ch == 4)
            list.insert(list.end(), p.begin(), p.end());
    Bytes open = nums({id, 0, 0, 0});
    put_str(open, "bench");
    if (run(c, join({cmd(0xA8, open), cmd(0xA3, nums({id})), cmd(0xC1, nums({H0, 0}))})))
        return std::fprintf(stderr, "open failed\n"), 1;
    const Bytes batch = join({cmd(0xC5, nums({H0, 1, 0})),  // IDCODE
                              cmd(0xC7, nums({H0, 32, 0, 0, 32, 0, 32}))});
    const Bytes write = {0x93, 0xD0, 0xBC, 0x0A};
    std::vector<Reply> r;
    Bytes read;
    double t0 = now_s();
    for (int i = 0; i < ACCESS_BATCHES; ++i)
        if (!send_stream_batch(c, batch, {{4, write}}, 4, r, read) || r.size() != 2 ||
            r[1].status != 0 || get_num(read, 0) != 0x93D0BC0A)
            return std::fprintf(stderr, "access batch failed\n"), 1;
    double t = now_s() - t0;
    std::printf("chain: %d batches of ACCESS IR + 32-bit ACCESS DR in %.2f s, %.0f per second\n",
                ACCESS_BATCHES, t, ACCESS_BATCHES / t);
    plain_round_trips();
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    bool chain = argc == 4 && std::strcmp(argv[1], "chain") == 0;
    if (argc != 3 && !chain)
        return std::fprintf(stderr, "usage: bench_scanhost scanhost|relay PORT\n"
                                    "       bench_scanhost chain PORT PEER_PORT\n"),
               2;
    bool scanhost = chain || std::strcmp(argv[1], "scanhost") == 0;
    ScanhostClient c;
    if (!c.connect(static_cast<uint16_t>(std::atoi(argv[2]))))
        return std::fprintf(stderr, "cannot connect\n"), 1;
    Bytes raw, challenge;
    if (scanhost && !c.greeting(raw, challenge))
        return std::fprintf(stderr, "no greeting\n"), 1;
    if (chain)
        return chain_batches(c, argv[3]);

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
