// The floor of a wire protocol: the chain benchmark's scans (a reset, the
// IDCODE scan, every IR set to ones, the long DR scan) sent straight to the
// test chain peer by a client that only encodes clocks and reads answers,
// in the simulated chain's protocol (with byte runs, or clock characters
// only) or in the ASCII bit-bang protocol with at most 255 reads in
// flight, as the bit-bang adapter of common JTAG tools keeps them.  What a
// program takes above this floor is its own cost.
//   bench_scanhost_wire PEER TDI-FILE DEVICES IR-BITS runs|chars|bitbang ROUNDS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Clock {
    bool tms, tdi, read;
};

// The scans as clocks, from any state; first and count give the long
// scan's shift clocks.
std::vector<Clock> scans(const std::vector<unsigned char> &tdi, uint32_t devices, uint32_t ir_bits,
                         size_t &first, size_t &count)
{
    std::vector<Clock> c;
    auto move = [&c](const char *tms) {
        for (; *tms; ++tms)
            c.push_back({*tms == '1', true, false});
    };
    // Shift n bits ending with TMS 1 into Exit1, then Update and Idle.
    auto shift = [&](size_t n, auto bit, bool read) {
        for (size_t i = 0; i < n; ++i)
            c.push_back({i + 1 == n, bit(i), read});
        move("10");
    };
    move("1111110");
    move("100");
    shift(
        32 * devices, [](size_t) { return false; }, true);
    move("1100");
    shift(
        ir_bits, [](size_t) { return true; }, false);
    move("100");
    first = c.size();
    count = tdi.size() * 8;
    shift(
        count, [&tdi](size_t i) { return ((tdi[i / 8] >> (i % 8)) & 1) != 0; }, true);
    return c;
}

// The bytes to send, the answers they bring, and where each read's 'R'
// is (bit-bang only).
struct Wire {
    std::string out;
    size_t answers = 0;
    std::vector<size_t> read_at;
};

Wire encode(const std::vector<Clock> &c, const std::string &protocol)
{
    Wire w;
    if (protocol == "bitbang") {
        for (const Clock &k : c) {
            char v = static_cast<char>((k.tms ? 2 : 0) | (k.tdi ? 1 : 0));
            w.out += static_cast<char>('0' + v);
            if (k.read) {
                w.read_at.push_back(w.out.size());
                w.out += 'R';
                ++w.answers;
            }
            w.out += static_cast<char>('4' + v);
        }
        return w;
    }
    const bool runs = protocol == "runs";
    for (size_t i = 0; i < c.size();) {
        // Eight clocks of one TMS level go as one run byte.
        size_t n = 0;
        while (runs && n < 64 && i + 8 * (n + 1) <= c.size()) {
            bool same = true;
            for (size_t b = 0; b < 8; ++b)
                same = same && c[i + 8 * n + b].tms == c[i].tms;
            if (!same)
                break;
            ++n;
        }
        if (n == 0) {
            w.out += static_cast<char>('0' + (c[i].tms ? 2 : 0) + (c[i].tdi ? 1 : 0));
            ++w.answers;
            ++i;
            continue;
        }
        w.out += 'B';
        w.out += static_cast<char>(0x80 | (c[i].tms ? 0x40 : 0) | (n - 1));
        for (size_t k = 0; k < n; ++k, i += 8) {
            unsigned char byte = 0;
            for (size_t b = 0; b < 8; ++b)
                byte = static_cast<unsigned char>(byte | (c[i + b].tdi ? 1 : 0) << b);
            w.out += static_cast<char>(byte);
            ++w.answers;
        }
    }
    return w;
}

int connect_to(const std::string &peer)
{
    size_t colon = peer.find(':');
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::atoi(peer.c_str() + colon + 1)));
    inet_pton(AF_INET, peer.substr(0, colon).c_str(), &sa.sin_addr);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0)
        return -1;
    return fd;
}

// Sends w while reading its answers, at most window reads in flight (0:
// no limit); the answers, or none on failure.
bool run(int fd, const Wire &w, size_t window, std::string &in)
{
    in.clear();
    size_t sent = 0;
    char buf[1 << 16];
    while (in.size() < w.answers) {
        size_t allowed = w.out.size();
        if (window && in.size() + window < w.read_at.size())
            allowed = w.read_at[in.size() + window];
        struct pollfd p = {fd, POLLIN, 0};
        if (sent < allowed)
            p.events |= POLLOUT;
        // The peer holds small answers back until it sees an ACK; ours
        // go at once, as scanhost's do.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        if (poll(&p, 1, 10000) <= 0)
            return false;
        if ((p.revents & POLLOUT) && sent < allowed) {
            ssize_t n = send(fd, w.out.data() + sent, allowed - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<size_t>(n);
        }
        if (p.revents & (POLLIN | POLLHUP)) {
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0)
                return false;
            if (n > 0)
                in.append(buf, static_cast<size_t>(n));
        }
    }
    return true;
}

// The long scan's TDO from the answers: the TDI delayed by one bit per
// device (each in BYPASS).
size_t wrong_bits(const std::vector<Clock> &c, const Wire &w, const std::string &in,
                  const std::string &protocol, const std::vector<unsigned char> &tdi,
                  uint32_t devices, size_t first, size_t count)
{
    std::vector<bool> tdo;
    if (protocol == "bitbang") {
        size_t k = 0;
        for (const Clock &x : c)
            if (x.read)
                tdo.push_back(in[k++] == '1');
        // Reads happen in the IDCODE scan and the long scan, in that order.
        tdo.erase(tdo.begin(), tdo.begin() + 32 * devices);
    } else {
        // Answers in clock order: a character per single clock, a byte per
        // eight clocks of a run; the encoding is walked again to place them.
        size_t a = 0;
        std::vector<bool> all;
        for (size_t i = 0; i < w.out.size(); ++i) {
            if (w.out[i] == 'B') {
                size_t n = (static_cast<unsigned char>(w.out[i + 1]) & 0x3F) + 1u;
                for (size_t k = 0; k < n; ++k, ++a)
                    for (int b = 0; b < 8; ++b)
                        all.push_back((static_cast<unsigned char>(in[a]) >> b) & 1);
                i += 1 + n;
            } else {
                all.push_back(in[a++] & 1);
            }
        }
        tdo.assign(all.begin() + static_cast<long>(first),
                   all.begin() + static_cast<long>(first + count));
    }
    size_t wrong = 0;
    for (size_t i = devices; i < count && i < tdo.size(); ++i)
        wrong += tdo[i] != (((tdi[(i - devices) / 8] >> ((i - devices) % 8)) & 1) != 0);
    return wrong + (tdo.size() < count ? count - tdo.size() : 0);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 7)
        return std::fprintf(stderr, "usage: bench_scanhost_wire PEER TDI-FILE DEVICES IR-BITS "
                                    "runs|chars|bitbang ROUNDS\n"),
               2;
    std::ifstream f(argv[2], std::ios::binary);
    std::vector<unsigned char> tdi((std::istreambuf_iterator<char>(f)),
                                   std::istreambuf_iterator<char>());
    const uint32_t devices = static_cast<uint32_t>(std::atoi(argv[3]));
    const uint32_t ir_bits = static_cast<uint32_t>(std::atoi(argv[4]));
    const std::string protocol = argv[5];
    const int rounds = std::atoi(argv[6]);
    size_t first = 0, count = 0;
    std::vector<Clock> c = scans(tdi, devices, ir_bits, first, count);
    Wire w = encode(c, protocol);
    int fd = connect_to(argv[1]);
    if (fd < 0)
        return std::fprintf(stderr, "cannot connect to the peer\n"), 1;
    std::vector<double> ms;
    std::string in;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        if (!run(fd, w, protocol == "bitbang" ? 255 : 0, in))
            return std::fprintf(stderr, "the peer did not answer\n"), 1;
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
        if (size_t wrong = wrong_bits(c, w, in, protocol, tdi, devices, first, count))
            return std::fprintf(stderr, "%zu bits read back wrong\n", wrong), 1;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s floor: %zu clocks, %zu bytes out, %zu answers in %.1f ms (median of %d)\n",
                protocol.c_str(), c.size(), w.out.size(), w.answers, ms[ms.size() / 2], rounds);
    close(fd);
    return 0;
}
