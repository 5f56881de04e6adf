// Throughput of scanhost's stream path: 64 MB each way on channel 4 in
// 4096-byte packets through the test build's echo command, against a plain
// relay that echoes the same bytes; and small command batches per second.
// Then the same scans as the chain benchmark's SVF file through scanhost's
// simulated cable, and the latency of small scan batches.
//   bench_scanhost scanhost PORT [PID]  (a scanhost test build on PORT)
//   bench_scanhost echo PORT [PID]      (its echo alone, 64 MB each way
//                                    ROUNDS times, ROUNDS from the
//                                    environment, 1 when unset)
//   bench_scanhost relay PORT [PID]     (anything that echoes what it gets,
//                                    ROUNDS times as echo)
//                                    with PID, the processor time that
//                                    process took for the echo, and per MB
//   bench_scanhost chain PORT PEER TDI-FILE DEVICES IR-BITS
//                                    (scanhost on PORT, the chain peer at
//                                    PEER, address:port)
//   bench_scanhost floor PORT        (round trips through an echo on PORT)
#include "scanhost_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

const size_t TOTAL = 64u << 20, ROUND = 32u << 20, PACKET = 4096;

double now_s()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The processor time (user and system) process pid has taken, in seconds;
// negative when it cannot be read.
double cpu_s(long pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t at = text.rfind(')');
    if (at == std::string::npos)
        return -1;
    // Fields after the command: state is field 3; utime and stime are 14, 15.
    std::istringstream rest(text.substr(at + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int k = 3; k <= 15 && rest >> field; ++k) {
        if (k == 14)
            utime = std::atof(field.c_str());
        if (k == 15)
            stime = std::atof(field.c_str());
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Sends `out` while reading back `expect` bytes; framed on scanhost, the
// reply packet ends the round there, channel 4's bytes are kept in `data`
// and the reply in `reply` when they are given.
bool pump(int fd, const Bytes &out, size_t expect, bool framed, Bytes *data = nullptr,
          Bytes *reply = nullptr)
{
    size_t sent = 0, got = 0;
    Bytes in;
    bool replied = !framed;
    std::vector<unsigned char> buf(1 << 16);
    while (sent < out.size() || got < expect || !replied) {
        struct pollfd p = {fd, POLLIN, 0};
        if (sent < out.size())
            p.events |= POLLOUT;
        // A failed command sends no data: the reply ends the wait soon.
        if (::poll(&p, 1, replied && framed ? 1000 : 30000) <= 0)
            return replied && framed;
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
                const unsigned char *payload = in.data() + at + 2;
                if (ch == 4) {
                    got += len;
                    if (data)
                        data->insert(data->end(), payload, payload + len);
                }
                if (ch == 0) {
                    replied = true;
                    if (reply)
                        reply->assign(payload, payload + len);
                }
                at += 2 + len;
            }
            in.erase(in.begin(), in.begin() + at);
        }
    }
    return true;
}

// Appends `data` to `out` as packets of channel `ch`.
void add_packets(Bytes &out, unsigned ch, const Bytes &data)
{
    for (size_t at = 0; at < data.size(); at += PACKET) {
        size_t n = std::min(PACKET, data.size() - at) - 1;
        out.push_back(static_cast<unsigned char>((ch << 4) | (n >> 8)));
        out.push_back(static_cast<unsigned char>(n & 0xFF));
        out.insert(out.end(), data.begin() + at, data.begin() + at + n + 1);
    }
}

Bytes stream_packets(size_t bytes)
{
    Bytes data(bytes), out;
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<unsigned char>(i);
    out.reserve(bytes + 2 * (bytes / PACKET));
    add_packets(out, 4, data);
    return out;
}

// One batch and the streams that go with it, each in packets of its own;
// the replies, or none when the batch failed on the way, and channel 4's
// bytes in `data`.
std::vector<Reply> run(ScanhostClient &c, const Bytes &batch, const std::vector<Bytes> &streams,
                       size_t expect, Bytes *data = nullptr)
{
    Bytes out, reply;
    add_packets(out, 0, batch);
    for (const Bytes &s : streams)
        add_packets(out, 4, s);
    std::vector<Reply> r;
    if (!pump(c.fd, out, expect, true, data, &reply) || !split_replies(reply, r))
        r.clear();
    return r;
}

// Every one of the n records answered 0; else the failing one is told.
bool all_ok(const std::vector<Reply> &r, size_t n)
{
    for (size_t i = 0; i < r.size(); ++i)
        if (r[i].status != 0)
            return std::fprintf(stderr, "record %zu of %zu answered %d\n", i + 1, n, r[i].status),
                   false;
    return r.size() == n;
}

uint32_t bit_at(const Bytes &b, size_t i)
{
    return (b[i / 8] >> (i % 8)) & 1;
}

// A register's bits as they came, least significant first.
uint32_t word_at(const Bytes &b, size_t at)
{
    return b[at] | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

struct Latency {
    double p50_us, p99_us, per_second;
};

// Times `rounds` calls of `once`; false when one fails.
template <class F> bool time_rounds(int rounds, F once, Latency &out)
{
    std::vector<double> t(static_cast<size_t>(rounds));
    double start = now_s();
    for (double &x : t) {
        double t0 = now_s();
        if (!once())
            return false;
        x = now_s() - t0;
    }
    double total = now_s() - start;
    std::sort(t.begin(), t.end());
    out = {1e6 * t[t.size() / 2], 1e6 * t[t.size() * 99 / 100], rounds / total};
    return true;
}

const uint8_t GET_HARDWARE = 0x80, ADD_HARDWARE = 0x81, LOCK_CHAIN = 0xA2, DETECT_CHAIN = 0xA4,
              OPEN_DEVICE = 0xA8, OPEN_ENTIRE_CHAIN = 0xA9, CLOSE_DEVICE = 0xC0, ACCESS_IR = 0xC5,
              ACCESS_DR = 0xC7, RESET_TAP = 0xCB, ACCESS_IR_FIFO = 0xCF, UNLOCK_LOCK = 0xD3,
              SET_CLIENT_VERSION = 0xFE;
const int LATENCY_ROUNDS = 20000, SVF_ROUNDS = 5;

// The chain benchmark's scans through scanhost: the IDCODEs after a reset,
// every IR set to ones (BYPASS), the TDI file's bits through the chain; then
// batches of an instruction scan and a 32-bit DR read on the device next to
// TDO.
int chain_bench(ScanhostClient &c, const std::string &peer, const char *tdi_file, uint32_t devices,
                uint32_t ir_bits)
{
    std::ifstream f(tdi_file, std::ios::binary);
    Bytes tdi((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const uint32_t bits = static_cast<uint32_t>(tdi.size() * 8);
    Bytes hw = nums({0});
    put_str(hw, peer);
    put_str(hw, "Simulator");
    put_str(hw, "");
    // 36: added by an earlier run on the same server.  GET HARDWARE answers
    // in the inline form before the client version is set.
    auto r = run(c, cmd(ADD_HARDWARE, hw), {}, 0);
    if (r.size() != 1 || (r[0].status != 0 && r[0].status != 36))
        return std::fprintf(stderr, "cannot add the simulated chain\n"), 1;
    r = run(c, join({cmd(GET_HARDWARE), cmd(SET_CLIENT_VERSION, nums({2}))}), {}, 0);
    if (!all_ok(r, 2))
        return std::fprintf(stderr, "cannot list the chains\n"), 1;
    // The list: a count, then per chain its id, 4 zero bytes, port, name and
    // mode.
    const Bytes &d = r[0].data;
    uint32_t id = 0;
    bool found = false;
    for (size_t k = get_num(d, 0), at = 4; k > 0 && at + 9 <= d.size(); --k) {
        std::string port(d.begin() + at + 9, d.begin() + at + 9 + d[at + 8]);
        if (port == peer)
            id = get_num(d, at), found = true;
        at += 9 + port.size();
        at += 1 + d.at(at) + 4;
    }
    if (!found)
        return std::fprintf(stderr, "the simulated chain is not listed\n"), 1;
    const uint32_t H = 0x1000000;
    Bytes raw = nums({id, 0});
    put_str(raw, "bench");
    r = run(c,
            join({cmd(LOCK_CHAIN, nums({id, 0})), cmd(OPEN_ENTIRE_CHAIN, raw),
                  cmd(UNLOCK_LOCK, nums({id, H}))}),
            {}, 0);
    if (!all_ok(r, 3))
        return std::fprintf(stderr, "cannot open the raw chain\n"), 1;

    Bytes ids;
    Bytes ones((ir_bits + 7) / 8, 0xFF);
    if (ir_bits % 8)
        ones.back() = static_cast<unsigned char>((1u << (ir_bits % 8)) - 1);
    // The scans of the SVF file, SVF_ROUNDS times; each read-back checked.
    size_t wrong = 0;
    auto svf_scans = [&] {
        Bytes back;
        ids.clear();
        auto x = run(c,
                     join({cmd(RESET_TAP, nums({H})),
                           cmd(ACCESS_DR, nums({H, 32 * devices, 0, 0, 0, 0, 32 * devices}))}),
                     {}, 4 * devices, &ids);
        bool ok = all_ok(x, 2);
        x = run(c,
                join({cmd(ACCESS_IR_FIFO, nums({H, 0, ir_bits})),
                      cmd(ACCESS_DR, nums({H, bits, 0, 0, bits, 0, bits}))}),
                {ones, tdi}, tdi.size(), &back);
        if (!ok || !all_ok(x, 2) || ids.size() != 4 * devices || back.size() != tdi.size())
            return false;
        // Through BYPASS each device delays the bits by one.
        for (uint32_t i = 0; i < bits; ++i)
            wrong += bit_at(back, i) != (i < devices ? 0 : bit_at(tdi, i - devices));
        return true;
    };
    Latency svf;
    if (!time_rounds(SVF_ROUNDS, svf_scans, svf))
        return std::fprintf(stderr, "the scans failed\n"), 1;
    std::printf("IDCODEs");
    for (uint32_t k = 0; k < devices; ++k)
        std::printf(" 0x%08x", word_at(ids, 4 * k));
    std::printf("\nSVF scans: %u + %u bits in %.1f ms (median of %d), %.2f Mbit/s, "
                "%zu bits read back wrong\n",
                32 * devices, bits, svf.p50_us / 1000, SVF_ROUNDS, bits / svf.p50_us, wrong);
    if (wrong)
        return std::fprintf(stderr, "the scan read back wrong bits\n"), 1;

    // The device nearest TDO is the last of the detected list.
    Bytes dev = nums({id, devices - 1, 0});
    put_str(dev, "bench");
    // The detected device list comes on channel 4, before or after the
    // reply; it is read and dropped.
    if (!c.send_packet(0, join({cmd(CLOSE_DEVICE, nums({H})), cmd(LOCK_CHAIN, nums({id, 0})),
                                cmd(DETECT_CHAIN, nums({id, 0}))})))
        return 1;
    size_t list = 0;
    r.clear();
    for (Bytes p; r.empty() || r.size() != 3 || list < get_num(r[2].data, 8);) {
        unsigned ch;
        if (!c.read_packet(ch, p))
            return std::fprintf(stderr, "detection failed\n"), 1;
        if (ch == 4)
            list += p.size();
        if (ch == 0 && (!split_replies(p, r) || !all_ok(r, 3) || r[2].data.size() < 12))
            return std::fprintf(stderr, "detection failed\n"), 1;
    }
    r = run(c, join({cmd(OPEN_DEVICE, dev), cmd(UNLOCK_LOCK, nums({id, H}))}), {}, 0);
    if (!all_ok(r, 2))
        return std::fprintf(stderr, "cannot open the device\n"), 1;
    const Bytes scan =
        join({cmd(ACCESS_IR, nums({H, 1, 0})), cmd(ACCESS_DR, nums({H, 32, 0, 0, 0, 0, 32}))});
    const uint32_t near = word_at(ids, 0);
    Latency l;
    if (!time_rounds(
            LATENCY_ROUNDS,
            [&] {
                Bytes word;
                auto x = run(c, scan, {}, 4, &word);
                return all_ok(x, 2) && word.size() == 4 && word_at(word, 0) == near;
            },
            l))
        return std::fprintf(stderr, "a scan batch failed\n"), 1;
    std::printf("ACCESS IR + 32-bit ACCESS DR: %d batches, %.0f per second, p50 %.0f us, "
                "p99 %.0f us\n",
                LATENCY_ROUNDS, l.per_second, l.p50_us, l.p99_us);
    return 0;
}

// Round trips of a 64-byte message through a plain echo.
int floor_bench(ScanhostClient &c)
{
    Bytes msg(64, 0x5A);
    Latency l;
    if (!time_rounds(
            LATENCY_ROUNDS, [&] { return pump(c.fd, msg, msg.size(), false); }, l))
        return std::fprintf(stderr, "round trip failed\n"), 1;
    std::printf("plain round trip: %d, %.0f per second, p50 %.0f us, p99 %.0f us\n", LATENCY_ROUNDS,
                l.per_second, l.p50_us, l.p99_us);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (!((argc == 3 && (mode == "scanhost" || mode == "relay" || mode == "floor")) ||
          ((argc == 3 || argc == 4) && mode == "echo") ||
          (argc == 4 && (mode == "scanhost" || mode == "relay")) || (argc == 7 && mode == "chain")))
        return std::fprintf(stderr, "usage: bench_scanhost scanhost|echo|relay PORT [PID]\n"
                                    "       bench_scanhost floor PORT\n"
                                    "       bench_scanhost chain PORT PEER TDI-FILE DEVICES "
                                    "IR-BITS\n"),
               2;
    const long pid = argc == 4 ? std::atol(argv[3]) : 0;
    const bool echo_only = mode == "echo";
    bool scanhost = mode == "scanhost" || echo_only;
    const int rounds = (echo_only || mode == "relay") && std::getenv("ROUNDS")
                           ? std::atoi(std::getenv("ROUNDS"))
                           : 1;
    ScanhostClient c;
    if (!c.connect(static_cast<uint16_t>(std::atoi(argv[2]))))
        return std::fprintf(stderr, "cannot connect\n"), 1;
    Bytes raw, challenge;
    if ((scanhost || mode == "chain") && !c.greeting(raw, challenge))
        return std::fprintf(stderr, "no greeting\n"), 1;
    if (mode == "chain")
        return chain_bench(c, argv[3], argv[4], static_cast<uint32_t>(std::atoi(argv[5])),
                           static_cast<uint32_t>(std::atoi(argv[6])));
    if (mode == "floor")
        return floor_bench(c);

    Bytes round = stream_packets(ROUND);
    const double cpu0 = pid ? cpu_s(pid) : -1;
    double t0 = now_s();
    for (size_t done = 0; done < TOTAL * static_cast<size_t>(std::max(rounds, 1)); done += ROUND) {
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
    const double cpu = pid && cpu0 >= 0 ? cpu_s(pid) - cpu0 : -1;
    const double mb = 64.0 * std::max(rounds, 1);
    if (cpu >= 0)
        std::printf("%s: %.0f MB each way in %.2f s, %.0f MB/s; processor time %.0f ms, "
                    "%.2f ms a MB\n",
                    argv[1], mb, t, mb / t, 1000 * cpu, 1000 * cpu / mb);
    else
        std::printf("%s: %.0f MB each way in %.2f s, %.0f MB/s\n", argv[1], mb, t, mb / t);

    if (scanhost && !echo_only) {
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
