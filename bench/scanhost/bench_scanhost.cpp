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
//   bench_scanhost floor PORT [COUNT PID]
//                                    (round trips through an echo on PORT;
//                                    with COUNT and the echo's PID, one
//                                    line of figures with both sides'
//                                    processor time)
//   bench_scanhost batches PORT PEER DEVICES COUNT SERVER-PID PEER-PID
//                                    (COUNT batches of an instruction scan
//                                    and a 32-bit DR read, one line of
//                                    figures with the client's, the
//                                    server's and the peer's processor
//                                    time)
#include "scanhost_client.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

const size_t TOTAL = 64u << 20, ROUND = 32u << 20, PACKET = 4096;

double now_s()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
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
    // One buffer for every call: a small batch's round trip is not to pay
    // for clearing 64 KB (the benchmark has one thread).
    static std::vector<unsigned char> buf(1 << 16);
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

// The simulated chain at peer on c's server (added unless an earlier run
// on the same server did), its id in `id`; false when that failed.
bool chain_at(ScanhostClient &c, const std::string &peer, uint32_t &id)
{
    Bytes hw = nums({0});
    put_str(hw, peer);
    put_str(hw, "Simulator");
    put_str(hw, "");
    // 36: added by an earlier run on the same server.  GET HARDWARE answers
    // in the inline form before the client version is set.
    auto r = run(c, cmd(ADD_HARDWARE, hw), {}, 0);
    if (r.size() != 1 || (r[0].status != 0 && r[0].status != 36))
        return std::fprintf(stderr, "cannot add the simulated chain\n"), false;
    r = run(c, join({cmd(GET_HARDWARE), cmd(SET_CLIENT_VERSION, nums({2}))}), {}, 0);
    if (!all_ok(r, 2))
        return std::fprintf(stderr, "cannot list the chains\n"), false;
    // The list: a count, then per chain its id, 4 zero bytes, port, name and
    // mode.
    const Bytes &d = r[0].data;
    for (size_t k = get_num(d, 0), at = 4; k > 0 && at + 9 <= d.size(); --k) {
        std::string port(d.begin() + at + 9, d.begin() + at + 9 + d[at + 8]);
        if (port == peer) {
            id = get_num(d, at);
            return true;
        }
        at += 9 + port.size();
        at += 1 + d.at(at) + 4;
    }
    return std::fprintf(stderr, "the simulated chain is not listed\n"), false;
}

const uint32_t H = 0x1000000;

// Chain id detected under c's chain lock, and the device nearest TDO (the
// last of the detected list) opened as handle H under a device lock.
bool open_device_nearest_tdo(ScanhostClient &c, uint32_t id, uint32_t devices)
{
    Bytes dev = nums({id, devices - 1, 0});
    put_str(dev, "bench");
    // The detected device list comes on channel 4, before or after the
    // reply; it is read and dropped.
    if (!c.send_packet(0, join({cmd(LOCK_CHAIN, nums({id, 0})), cmd(DETECT_CHAIN, nums({id, 0}))})))
        return false;
    size_t list = 0;
    std::vector<Reply> r;
    for (Bytes p; r.size() != 2 || list < get_num(r[1].data, 8);) {
        unsigned ch;
        if (!c.read_packet(ch, p))
            return std::fprintf(stderr, "detection failed\n"), false;
        if (ch == 4)
            list += p.size();
        if (ch == 0 && (!split_replies(p, r) || !all_ok(r, 2) || r[1].data.size() < 12))
            return std::fprintf(stderr, "detection failed\n"), false;
    }
    r = run(c, join({cmd(OPEN_DEVICE, dev), cmd(UNLOCK_LOCK, nums({id, H}))}), {}, 0);
    if (!all_ok(r, 2))
        return std::fprintf(stderr, "cannot open the device\n"), false;
    return true;
}

// One batch of an instruction scan (IDCODE) and a 32-bit DR read on handle
// H; the word read in `word`.
const Bytes &idcode_batch()
{
    static const Bytes scan =
        join({cmd(ACCESS_IR, nums({H, 1, 0})), cmd(ACCESS_DR, nums({H, 32, 0, 0, 0, 0, 32}))});
    return scan;
}

bool idcode_read(ScanhostClient &c, uint32_t &word)
{
    Bytes data;
    auto x = run(c, idcode_batch(), {}, 4, &data);
    if (!all_ok(x, 2) || data.size() != 4)
        return false;
    word = word_at(data, 0);
    return true;
}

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
    uint32_t id = 0;
    if (!chain_at(c, peer, id))
        return 1;
    Bytes raw = nums({id, 0});
    put_str(raw, "bench");
    auto r = run(c,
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

    r = run(c, cmd(CLOSE_DEVICE, nums({H})), {}, 0);
    if (!all_ok(r, 1) || !open_device_nearest_tdo(c, id, devices))
        return 1;
    const uint32_t near = word_at(ids, 0);
    Latency l;
    if (!time_rounds(
            LATENCY_ROUNDS,
            [&] {
                uint32_t word;
                return idcode_read(c, word) && word == near;
            },
            l))
        return std::fprintf(stderr, "a scan batch failed\n"), 1;
    std::printf("ACCESS IR + 32-bit ACCESS DR: %d batches, %.0f per second, p50 %.0f us, "
                "p99 %.0f us\n",
                LATENCY_ROUNDS, l.per_second, l.p50_us, l.p99_us);
    return 0;
}

// The processor time all threads of process pid have had, in ns (the
// scheduler's own count, finer than the clock ticks of /proc/PID/stat);
// negative when it cannot be read.
double cpu_ns_of(long pid)
{
    DIR *d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!d)
        return -1;
    double sum = 0;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + e->d_name + "/schedstat");
        double ns = 0;
        if (f >> ns)
            sum += ns;
    }
    closedir(d);
    return sum;
}

double own_cpu_ns()
{
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return 1e9 * static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec);
}

// Processor time in ms since it was made: this process's, and that of the
// processes named (0: none).
struct CpuSpan {
    explicit CpuSpan(std::vector<long> pids) : pids_(std::move(pids))
    {
        own_ = own_cpu_ns();
        for (long pid : pids_)
            start_.push_back(pid ? cpu_ns_of(pid) : -1);
    }
    double own_ms() const { return (own_cpu_ns() - own_) / 1e6; }
    double of_ms(size_t k) const
    {
        const double now = pids_[k] ? cpu_ns_of(pids_[k]) : -1;
        return now < 0 || start_[k] < 0 ? -1 : (now - start_[k]) / 1e6;
    }

private:
    std::vector<long> pids_;
    std::vector<double> start_;
    double own_;
};

// count batches of [ACCESS IR + 32-bit ACCESS DR] on the device nearest
// TDO, each waiting for its reply and its word; the processor time of this
// client, of the server and of the peer beside the wall time, as one line
// of figures for a script.
int batches_bench(ScanhostClient &c, const std::string &peer, uint32_t devices, int count,
                  long server, long peer_pid)
{
    uint32_t id = 0, first = 0;
    if (!chain_at(c, peer, id) || !open_device_nearest_tdo(c, id, devices) ||
        !idcode_read(c, first))
        return 1;
    CpuSpan cpu({server, peer_pid});
    Latency l;
    if (!time_rounds(
            count,
            [&] {
                uint32_t word;
                return idcode_read(c, word) && word == first;
            },
            l))
        return std::fprintf(stderr, "a scan batch failed or read another word\n"), 1;
    const double client = cpu.own_ms(), server_ms = cpu.of_ms(0), peer_ms = cpu.of_ms(1);
    std::printf("scanhost batches=%d wall_ms=%.1f p50_us=%.1f p99_us=%.1f client_cpu_ms=%.1f "
                "server_cpu_ms=%.1f peer_cpu_ms=%.1f idcode=0x%08x\n",
                count, 1000 * count / l.per_second, l.p50_us, l.p99_us, client, server_ms, peer_ms,
                first);
    return 0;
}

// Round trips of a 64-byte message through a plain echo; with a count and
// the echo's pid, one line of figures as batches_bench gives.
int floor_bench(ScanhostClient &c, int count, long relay)
{
    Bytes msg(64, 0x5A);
    Latency l;
    CpuSpan cpu({relay});
    if (!time_rounds(
            count, [&] { return pump(c.fd, msg, msg.size(), false); }, l))
        return std::fprintf(stderr, "round trip failed\n"), 1;
    if (relay) {
        const double client = cpu.own_ms(), relay_ms = cpu.of_ms(0);
        std::printf("floor round_trips=%d wall_ms=%.1f p50_us=%.1f p99_us=%.1f "
                    "client_cpu_ms=%.1f relay_cpu_ms=%.1f\n",
                    count, 1000 * count / l.per_second, l.p50_us, l.p99_us, client, relay_ms);
        return 0;
    }
    std::printf("plain round trip: %d, %.0f per second, p50 %.0f us, p99 %.0f us\n", count,
                l.per_second, l.p50_us, l.p99_us);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (!((argc == 3 && (mode == "scanhost" || mode == "relay" || mode == "floor")) ||
          ((argc == 3 || argc == 4) && mode == "echo") ||
          (argc == 4 && (mode == "scanhost" || mode == "relay")) ||
          (argc == 7 && mode == "chain") || (argc == 5 && mode == "floor") ||
          (argc == 8 && mode == "batches")))
        return std::fprintf(stderr, "usage: bench_scanhost scanhost|echo|relay PORT [PID]\n"
                                    "       bench_scanhost floor PORT [COUNT PID]\n"
                                    "       bench_scanhost chain PORT PEER TDI-FILE DEVICES "
                                    "IR-BITS\n"
                                    "       bench_scanhost batches PORT PEER DEVICES COUNT "
                                    "SERVER-PID PEER-PID\n"),
               2;
    const long pid = argc == 4 && mode != "floor" ? std::atol(argv[3]) : 0;
    const bool echo_only = mode == "echo";
    bool scanhost = mode == "scanhost" || echo_only;
    const int rounds = (echo_only || mode == "relay") && std::getenv("ROUNDS")
                           ? std::atoi(std::getenv("ROUNDS"))
                           : 1;
    ScanhostClient c;
    if (!c.connect(static_cast<uint16_t>(std::atoi(argv[2]))))
        return std::fprintf(stderr, "cannot connect\n"), 1;
    Bytes raw, challenge;
    if ((scanhost || mode == "chain" || mode == "batches") && !c.greeting(raw, challenge))
        return std::fprintf(stderr, "no greeting\n"), 1;
    if (mode == "chain")
        return chain_bench(c, argv[3], argv[4], static_cast<uint32_t>(std::atoi(argv[5])),
                           static_cast<uint32_t>(std::atoi(argv[6])));
    if (mode == "batches")
        return batches_bench(c, argv[3], static_cast<uint32_t>(std::atoi(argv[4])),
                             std::atoi(argv[5]), std::atol(argv[6]), std::atol(argv[7]));
    if (mode == "floor")
        return argc == 5 ? floor_bench(c, std::atoi(argv[3]), std::atol(argv[4]))
                         : floor_bench(c, LATENCY_ROUNDS, 0);

    Bytes round = stream_packets(ROUND);
    const double cpu0 = pid ? cpu_ns_of(pid) / 1e9 : -1;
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
    const double cpu = pid && cpu0 >= 0 ? cpu_ns_of(pid) / 1e9 - cpu0 : -1;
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
