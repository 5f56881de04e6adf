// The floor of a wire protocol: the chain benchmark's scans (a reset, the
// IDCODE scan, every IR set to ones, the long DR scan) sent straight to the
// test chain peer by a client that only encodes clocks and reads answers,
// in the simulated chain's protocol (with byte runs, or clock characters
// only) or in the ASCII bit-bang protocol with at most 255 reads in
// flight, as the bit-bang adapter of common JTAG tools keeps them.  What a
// program takes above this floor is its own cost.
// With "batch" for the TDI file, the clocks of one small batch instead (the
// IDCODE instruction into the device nearest TDO, the others in BYPASS,
// and its 32-bit DR read), ROUNDS times, each waiting for its answers: the
// floor of a client's batch on the wire, one line of figures.
// With "relay", the middle of the two-connection floor instead: it listens
// on a loopback port (written to PORT-FILE), and for every 64-byte request
// of the one client it takes runs that batch against the peer and sends
// the request back with the word in its first bytes, until the client
// leaves.  A client to it, a relay and the peer cross the connections a
// server's batch crosses, with nothing done but the wire's own work.
//   bench_scanhost_wire PEER TDI-FILE DEVICES IR-BITS runs|chars|bitbang ROUNDS
//   bench_scanhost_wire PEER batch DEVICES IR-BITS runs|chars|bitbang ROUNDS
//   bench_scanhost_wire PEER relay DEVICES IR-BITS runs|chars|bitbang PORT-FILE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// One small batch from Run-Test/Idle back to it: the IDCODE instruction
// (1) into the device nearest TDO (the first bits shifted), ones (BYPASS)
// into the others, then 32 bits of DR read (that device's IDCODE) with the
// others' bypass bits after them.
std::vector<Clock> batch_clocks(uint32_t devices, uint32_t ir_bits)
{
    std::vector<Clock> c;
    auto move = [&c](const char *tms) {
        for (; *tms; ++tms)
            c.push_back({*tms == '1', true, false});
    };
    move("1100");
    for (uint32_t i = 0; i < devices * ir_bits; ++i)
        c.push_back({i + 1 == devices * ir_bits, i < ir_bits ? i == 0 : true, false});
    move("10");
    move("100");
    const uint32_t dr = 32 + devices - 1;
    for (uint32_t i = 0; i < dr; ++i)
        c.push_back({i + 1 == dr, false, i < 32});
    move("10");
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

// The TDO of every clock that reads, from the answers.
std::vector<bool> read_tdo(const std::vector<Clock> &c, const Wire &w, const std::string &in,
                           const std::string &protocol)
{
    std::vector<bool> tdo;
    if (protocol == "bitbang") {
        for (size_t k = 0; k < w.answers; ++k)
            tdo.push_back(in[k] == '1');
        return tdo;
    }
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
    for (size_t k = 0; k < c.size() && k < all.size(); ++k)
        if (c[k].read)
            tdo.push_back(all[k]);
    return tdo;
}

// The long scan's TDO from the answers: the TDI delayed by one bit per
// device (each in BYPASS).
size_t wrong_bits(const std::vector<Clock> &c, const Wire &w, const std::string &in,
                  const std::string &protocol, const std::vector<unsigned char> &tdi,
                  uint32_t devices, size_t count)
{
    std::vector<bool> tdo = read_tdo(c, w, in, protocol);
    // Reads happen in the IDCODE scan and the long scan, in that order.
    tdo.erase(tdo.begin(), tdo.begin() + std::min<size_t>(tdo.size(), 32 * devices));
    size_t wrong = 0;
    for (size_t i = devices; i < count && i < tdo.size(); ++i)
        wrong += tdo[i] != (((tdi[(i - devices) / 8] >> ((i - devices) % 8)) & 1) != 0);
    return wrong + (tdo.size() < count ? count - tdo.size() : 0);
}

// The word the batch read, least significant bit first.
uint32_t batch_word(const std::vector<Clock> &c, const Wire &w, const std::string &in,
                    const std::string &protocol)
{
    const std::vector<bool> tdo = read_tdo(c, w, in, protocol);
    uint32_t word = 0;
    for (size_t i = 0; i < 32 && i < tdo.size(); ++i)
        word |= uint32_t(tdo[i]) << i;
    return word;
}

// Reads exactly n bytes; false when the connection ended first.
bool read_all(int fd, char *to, size_t n)
{
    for (size_t got = 0; got < n;) {
        ssize_t k = recv(fd, to + got, n - got, 0);
        if (k <= 0)
            return false;
        got += static_cast<size_t>(k);
    }
    return true;
}

// The relay: one client's requests answered by the batch run on the peer.
int relay(int peer_fd, const std::vector<Clock> &c, const Wire &w, const std::string &protocol,
          const char *port_file)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(listener, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<struct sockaddr *>(&sa), &len) != 0)
        return std::fprintf(stderr, "cannot listen\n"), 1;
    FILE *f = std::fopen(port_file, "w");
    if (!f || std::fprintf(f, "%u\n", ntohs(sa.sin_port)) < 0 || std::fclose(f) != 0)
        return std::fprintf(stderr, "cannot write %s\n", port_file), 1;
    int client = accept(listener, nullptr, nullptr);
    if (client < 0)
        return std::fprintf(stderr, "no client\n"), 1;
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char request[64];
    std::string in;
    while (read_all(client, request, sizeof request)) {
        if (!run(peer_fd, w, protocol == "bitbang" ? 255 : 0, in))
            return std::fprintf(stderr, "the peer did not answer\n"), 1;
        const uint32_t word = batch_word(c, w, in, protocol);
        std::memcpy(request, &word, sizeof word);
        if (send(client, request, sizeof request, MSG_NOSIGNAL) != sizeof request)
            break;
    }
    close(client);
    close(listener);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 7)
        return std::fprintf(stderr, "usage: bench_scanhost_wire PEER TDI-FILE|batch DEVICES "
                                    "IR-BITS runs|chars|bitbang ROUNDS\n"
                                    "       bench_scanhost_wire PEER relay DEVICES "
                                    "IR-BITS runs|chars|bitbang PORT-FILE\n"),
               2;
    const bool relaying = std::string(argv[2]) == "relay";
    const bool batch = relaying || std::string(argv[2]) == "batch";
    std::vector<unsigned char> tdi;
    if (!batch) {
        std::ifstream f(argv[2], std::ios::binary);
        tdi.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    const uint32_t devices = static_cast<uint32_t>(std::atoi(argv[3]));
    const uint32_t ir_bits = static_cast<uint32_t>(std::atoi(argv[4]));
    const std::string protocol = argv[5];
    const int rounds = std::atoi(argv[6]);
    size_t first = 0, count = 0;
    std::vector<Clock> c =
        batch ? batch_clocks(devices, ir_bits) : scans(tdi, devices, ir_bits, first, count);
    Wire w = encode(c, protocol);
    int fd = connect_to(argv[1]);
    if (fd < 0)
        return std::fprintf(stderr, "cannot connect to the peer\n"), 1;
    std::vector<double> ms;
    std::string in;
    // A batch's clocks start in Run-Test/Idle: the peer's TAP is put there.
    if (batch) {
        std::vector<Clock> reset;
        for (const char *t = "1111110"; *t; ++t)
            reset.push_back({*t == '1', true, false});
        if (!run(fd, encode(reset, protocol), 0, in))
            return std::fprintf(stderr, "the peer did not answer\n"), 1;
    }
    if (relaying)
        return relay(fd, c, w, protocol, argv[6]);
    uint32_t word = 0;
    struct timespec cpu0;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        if (!run(fd, w, protocol == "bitbang" ? 255 : 0, in))
            return std::fprintf(stderr, "the peer did not answer\n"), 1;
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
        if (batch) {
            const uint32_t got = batch_word(c, w, in, protocol);
            if (r > 0 && got != word)
                return std::fprintf(stderr, "batch %d read 0x%08x, the first 0x%08x\n", r + 1, got,
                                    word),
                       1;
            word = got;
        } else if (size_t wrong = wrong_bits(c, w, in, protocol, tdi, devices, count)) {
            return std::fprintf(stderr, "%zu bits read back wrong\n", wrong), 1;
        }
    }
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    struct timespec cpu1;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    std::sort(ms.begin(), ms.end());
    if (batch) {
        std::printf("%s-floor batches=%d wall_ms=%.1f p50_us=%.1f p99_us=%.1f client_cpu_ms=%.1f "
                    "idcode=0x%08x clocks=%zu bytes=%zu\n",
                    protocol.c_str(), rounds, wall, 1000 * ms[ms.size() / 2],
                    1000 * ms[ms.size() * 99 / 100],
                    (cpu1.tv_sec - cpu0.tv_sec) * 1e3 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e6, word,
                    c.size(), w.out.size());
    } else {
        std::printf("%s floor: %zu clocks, %zu bytes out, %zu answers in %.1f ms (median of %d)\n",
                    protocol.c_str(), c.size(), w.out.size(), w.answers, ms[ms.size() / 2], rounds);
    }
    close(fd);
    return 0;
}
