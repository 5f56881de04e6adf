// How long one client's work keeps the others waiting.  For each case a
// fresh server runs while one client does what the case says and the
// looking-on clients (three asking GET VERSION INFO every 10 ms, one
// connecting afresh every 50 ms, one reading an IDCODE on a simulated chain
// of its own every 10 ms) time their answers; at the end of the window the
// server gets SIGTERM, and the time it takes to end is timed too.  The
// server's resident memory is sampled every second of the window: at the
// attack's start, at a fifth of the window (once the sanitizers' own
// tables have settled) and at its end, with the largest; and the reports
// of the sanitizers in its output are counted.  SCANHOST_BENCH_RSS_LIMIT_MB
// in the environment ends the window early once the server holds more.
//   bench_scanhost_fairness SCANHOST [SECONDS] [CASE...]
// SCANHOST is the server program (a test build, for the echo command);
// without cases, all of them run.  Each line gives the others' answers:
// count, median, 99th percentile and largest in ms, those that never came,
// and the stop time.  Case "none" has nobody attack: the lookers-on's own
// floor.  SCANHOST_TEST_SYNC_DELAY_MS in the environment goes on to the
// server: a disk that slow for the cases that keep the configuration in a
// file.
#include "bystanders.h"
#include "scanhost_client.h"
#include "sim_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

const uint8_t ADD_HARDWARE = 0x81, GET_HARDWARE = 0x80, REMOVE_HARDWARE = 0xA1, LOCK_CHAIN = 0xA2,
              UNLOCK_CHAIN = 0xA3, DETECT_CHAIN = 0xA4, OPEN_DEVICE = 0xA8,
              OPEN_ENTIRE_CHAIN = 0xA9, LOCK_DEVICE = 0xC1, ACCESS_IR_MULTIPLE = 0xC6,
              ACCESS_DR = 0xC7, ACCESS_DR_MULTIPLE = 0xC8, RUN_TEST_IDLE = 0xCA, DELAY = 0xCE;
// What the fuzzing client sends besides: the other commands of a batch.
const uint8_t FUZZED_CODES[] = {
    0x80, 0x81, 0x82, 0x83, 0x84, 0x86, 0x87, 0x88, 0x89, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA7,
    0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xBE, 0xC0, 0xC1, 0xC2, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA,
    0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0, 0xD1, 0xD2, 0xD3, 0xE8, 0xE9, 0xEA, 0xEF, 0xF1, 0xFE, 0xFF};

double now_ms()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

std::vector<Reply> ask(ScanhostClient &c, const Bytes &batch, int wait_ms = 60000)
{
    Bytes reply;
    std::vector<Reply> out;
    if (!c.send_packet(0, batch) || !c.read_control(reply, wait_ms) || !split_replies(reply, out))
        out.clear();
    return out;
}

Bytes add_args(const std::string &port)
{
    Bytes b = nums({0});
    put_str(b, port);
    put_str(b, "Simulator");
    put_str(b, "");
    return b;
}

uint32_t chain_of(ScanhostClient &c, const std::string &port)
{
    auto r = ask(c, cmd(GET_HARDWARE));
    return r.empty() ? 0 : chain_id_in_list(r[0].data, port);
}

// A listening socket that takes no connection: its queue is full, so a
// connection attempt waits out its time-out.
int unreachable_port(int &fd, int &filler)
{
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa);
    listen(fd, 0);
    getsockname(fd, reinterpret_cast<struct sockaddr *>(&sa), &len);
    filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connect(filler, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa);
    return ntohs(sa.sin_port);
}

Bytes framed(unsigned channel, const Bytes &data);

// Sends the batch of record with bits of write data on channel 4 over and
// over while reading, until stop is set or the connection ends.
void pump(ScanhostClient &c, const Bytes &record, uint32_t bits, const std::atomic<bool> &stop)
{
    Bytes out = framed(0, record);
    Bytes data = framed(4, Bytes(bits / 8, 0xA5));
    out.insert(out.end(), data.begin(), data.end());
    size_t sent = 0;
    std::vector<unsigned char> buf(1 << 16);
    while (!stop) {
        struct pollfd p = {c.fd, POLLIN, 0};
        if (sent < out.size())
            p.events |= POLLOUT;
        if (::poll(&p, 1, 50) < 0)
            return;
        if (p.revents & POLLOUT) {
            ssize_t n =
                ::send(c.fd, out.data() + sent, std::min<size_t>(out.size() - sent, 1 << 16),
                       MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<size_t>(n);
            if (sent == out.size())
                sent = 0; // the next round queues behind this one
        }
        if ((p.revents & (POLLIN | POLLHUP)) &&
            ::recv(c.fd, buf.data(), buf.size(), MSG_DONTWAIT) == 0)
            return;
        if (p.revents & (POLLHUP | POLLERR))
            return;
    }
}

Bytes framed(unsigned channel, const Bytes &data)
{
    Bytes out;
    for (size_t at = 0; at < data.size(); at += 4096) {
        size_t n = std::min<size_t>(4096, data.size() - at);
        out.push_back(static_cast<unsigned char>(channel << 4 | (n - 1) >> 8));
        out.push_back(static_cast<unsigned char>(n - 1));
        out.insert(out.end(), data.begin() + at, data.begin() + at + n);
    }
    return out;
}

// What the attacking client has when its case starts.
struct Attacker {
    ScanhostClient &c;
    uint32_t chain;   // its chain's id
    std::string port; // and port text
    uint32_t raw;     // the chain's raw handle, or
    uint32_t device;  // a device handle on the detected chain, under the device lock
    const std::atomic<bool> &stop;
};

struct Attack {
    SimPeerConfig peer; // the attacker's chain
    // Before the others start asking; what it made lives until the end.
    std::function<void(Attacker &)> prepare;
    // Runs until stop.
    std::function<void(Attacker &)> run;
    bool handles = true;     // the handle is opened and locked before
    bool detect = false;     // a device handle on the detected chain, not the raw handle
    bool configured = false; // the server keeps its configuration in a file
    // What the case adds to its line, after the run.
    std::function<std::string()> report;
};

SimPeerConfig one_device()
{
    SimPeerConfig cfg;
    cfg.log = false;
    cfg.devices.resize(1);
    cfg.devices[0].ir_length = 4;
    return cfg;
}

// A register of bits bits written and read through the raw handle, over
// and over, the data sent and read back as it goes.
Attack long_register(uint32_t bits)
{
    Attack a;
    a.peer = one_device();
    a.run = [bits](Attacker &k) {
        pump(k.c, cmd(ACCESS_DR, nums({k.raw, bits, 1, 0, bits, 0, bits})), bits, k.stop);
    };
    return a;
}

Attack long_multiple(uint32_t bits)
{
    Attack a;
    a.peer = one_device();
    a.detect = true;
    a.run = [bits](Attacker &k) {
        // BYPASS in the one device; the register as long as asked.
        ask(k.c, cmd(ACCESS_IR_MULTIPLE, nums({0, 1, k.device, 0xF})));
        pump(k.c, cmd(ACCESS_DR_MULTIPLE, nums({1, 0, k.device, bits, 0, bits, 0, bits})), bits,
             k.stop);
    };
    return a;
}

// Sends a batch of n records made by record for raw, with data_bytes of
// data on channel 4, again and again until stop; counts the batches done.
void loop_batches(ScanhostClient &c, uint32_t raw, unsigned n,
                  const std::function<Bytes(uint32_t raw)> &record, size_t data_bytes,
                  const std::atomic<bool> &stop, std::atomic<unsigned> *done = nullptr)
{
    Bytes batch = join(std::vector<Bytes>(n, record(raw)));
    std::vector<std::pair<unsigned, Bytes>> streams;
    if (data_bytes)
        streams.push_back({4, Bytes(data_bytes, 0x3C)});
    while (!stop) {
        std::vector<Reply> r;
        Bytes back;
        if (!send_stream_batch(c, batch, streams, 0, r, back))
            return;
        if (done)
            ++*done;
    }
}

// A batch of n records made by record, with data on channel 4, in a loop.
Attack many(unsigned n, std::function<Bytes(uint32_t raw)> record, size_t data_bytes = 0)
{
    Attack a;
    a.peer = one_device();
    a.run = [n, record, data_bytes](Attacker &k) {
        loop_batches(k.c, k.raw, n, record, data_bytes, k.stop);
    };
    return a;
}

// c's raw handle on the simulated chain at port (added first), under c's
// device lock, and the chain's id; 0 when that did not work.
uint32_t raw_handle_of(ScanhostClient &c, const std::string &port, uint32_t *chain = nullptr)
{
    ask(c, cmd(ADD_HARDWARE, add_args(port)));
    uint32_t id = chain_of(c, port);
    if (chain)
        *chain = id;
    Bytes open = nums({id, 0});
    put_str(open, "attacker");
    auto r = ask(c, cmd(LOCK_CHAIN, nums({id, 0})), 20000);
    if (r.empty() || r[0].status != 0)
        return 0;
    r = ask(c, join({cmd(OPEN_ENTIRE_CHAIN, open), cmd(UNLOCK_CHAIN, nums({id}))}));
    if (r.size() != 2)
        return 0;
    uint32_t raw = get_num(r[0].data, 0);
    r = ask(c, cmd(LOCK_DEVICE, nums({raw, 0})));
    return !r.empty() && r[0].status == 0 ? raw : 0;
}

// The server's port, as c sees it.
uint16_t server_port_of(const ScanhostClient &c)
{
    struct sockaddr_in sa = {};
    socklen_t len = sizeof sa;
    getpeername(c.fd, reinterpret_cast<struct sockaddr *>(&sa), &len);
    return ntohs(sa.sin_port);
}

// n more clients, each on a simulated chain of its own, looping batches
// of record (with data_bytes on channel 4 each); the line tells how many
// batches each got through in the window.
Attack busy_clients(unsigned n, std::function<Bytes(uint32_t raw)> record, unsigned records,
                    size_t data_bytes = 0)
{
    struct Crowd {
        std::vector<std::unique_ptr<SimPeer>> peers;
        std::vector<std::unique_ptr<ScanhostClient>> clients;
        std::vector<uint32_t> raws;
        std::vector<std::atomic<unsigned>> batches;
        explicit Crowd(unsigned n) : batches(n) {}
    };
    auto crowd = std::make_shared<Crowd>(n);
    Attack a;
    a.peer = one_device();
    a.handles = false;
    a.prepare = [n, crowd](Attacker &k) {
        const uint16_t port = server_port_of(k.c);
        for (unsigned i = 0; i < n; ++i) {
            auto peer = std::make_unique<SimPeer>(one_device());
            auto c = std::make_unique<ScanhostClient>();
            Bytes g, ch;
            if (!peer->start() || !c->connect(port) || !c->greeting(g, ch))
                break;
            crowd->raws.push_back(raw_handle_of(*c, peer->port_text()));
            crowd->peers.push_back(std::move(peer));
            crowd->clients.push_back(std::move(c));
        }
        if (crowd->clients.size() < n)
            std::fprintf(stderr, "  (only %zu busy clients set up)\n", crowd->clients.size());
    };
    a.run = [crowd, record, records, data_bytes](Attacker &k) {
        std::vector<std::thread> loops;
        for (size_t i = 0; i < crowd->clients.size(); ++i)
            loops.emplace_back([&, i] {
                loop_batches(*crowd->clients[i], crowd->raws[i], records, record, data_bytes,
                             k.stop, &crowd->batches[i]);
            });
        while (!k.stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Whatever batch is still running goes with its client.
        for (auto &c : crowd->clients)
            shutdown(c->fd, SHUT_RDWR);
        for (std::thread &t : loops)
            t.join();
    };
    a.report = [crowd] {
        unsigned fewest = ~0u, most = 0;
        for (auto &b : crowd->batches) {
            fewest = std::min<unsigned>(fewest, b);
            most = std::max<unsigned>(most, b);
        }
        char line[80];
        std::snprintf(line, sizeof line, "; busy clients %u to %u batches each", fewest, most);
        return std::string(line);
    };
    return a;
}

// n connections opened before the others ask, and held.
Attack idle_connections(unsigned n)
{
    Attack a;
    a.peer = one_device();
    auto idle = std::make_shared<std::vector<std::unique_ptr<ScanhostClient>>>();
    a.prepare = [n, idle](Attacker &k) {
        const uint16_t port = server_port_of(k.c);
        for (unsigned i = 0; i < n; ++i) {
            auto c = std::make_unique<ScanhostClient>();
            Bytes g, ch;
            if (!c->connect(port) || !c->greeting(g, ch))
                break;
            idle->push_back(std::move(c));
        }
        if (idle->size() < n)
            std::fprintf(stderr, "  (only %zu idle connections open)\n", idle->size());
    };
    a.run = [idle](Attacker &k) {
        while (!k.stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        idle->clear();
    };
    return a;
}

// An ACCESS DR whose write data comes at the given pace: 4 bytes every
// every_ms, or never (0).
Attack held_data(unsigned every_ms)
{
    Attack a;
    a.peer = one_device();
    a.run = [every_ms](Attacker &k) {
        const uint32_t bits = 1u << 20;
        while (!k.stop) {
            if (!k.c.send_packet(0, cmd(ACCESS_DR, nums({k.raw, bits, 1, 0, bits, 0, 0}))))
                return;
            for (uint32_t sent = 0; sent < bits / 8 && !k.stop; sent += 4) {
                if (every_ms == 0 || !k.c.send_packet(4, Bytes(4, 0x11))) {
                    while (!k.stop)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
            }
        }
    };
    return a;
}

// Reads of a long register whose data the client never takes.
Attack unread()
{
    Attack a;
    a.peer = one_device();
    a.run = [](Attacker &k) {
        const uint32_t bits = 1u << 26;
        k.c.send_packet(0, cmd(ACCESS_DR, nums({k.raw, bits, 1, 0, 0, 0, bits})));
        while (!k.stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    return a;
}

// A peer that answers one byte every 2 s after the opening query (each
// read of 64 bits runs into the cable's bound), or one that does not
// answer at all (60 s before any answer: each lock's opening query runs
// into it).
Attack slow_peer(bool stopped)
{
    Attack a;
    a.peer = one_device();
    a.peer.trickle_ms = stopped ? 0 : 2000;
    a.peer.answer_delay_ms = stopped ? 60000 : 0;
    a.handles = !stopped;
    a.run = [stopped](Attacker &k) {
        while (!k.stop) {
            std::vector<Reply> r;
            Bytes back;
            if (stopped)
                ask(k.c, cmd(LOCK_CHAIN, nums({k.chain, 0})));
            else if (!send_stream_batch(k.c, cmd(ACCESS_DR, nums({k.raw, 64, 1, 0, 0, 0, 64})), {},
                                        8, r, back) &&
                     r.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    return a;
}

// ADD HARDWARE of simulators nobody answers (n of them in one batch), or
// of a reachable one, added and removed again.
Attack add_hardware(unsigned unreachable)
{
    Attack a;
    a.peer = one_device();
    a.handles = false;
    a.run = [unreachable](Attacker &k) {
        std::vector<int> fds;
        std::vector<Bytes> records;
        for (unsigned i = 0; i < unreachable; ++i) {
            int fd, filler;
            int port = unreachable_port(fd, filler);
            fds.push_back(fd);
            fds.push_back(filler);
            records.push_back(cmd(ADD_HARDWARE, add_args("127.0.0.1:" + std::to_string(port))));
        }
        // The reachable one: the attacker's own peer under another name.
        std::string again = "localhost" + k.port.substr(k.port.find(':'));
        while (!k.stop) {
            if (unreachable) {
                ask(k.c, join(records));
                continue;
            }
            ask(k.c, cmd(ADD_HARDWARE, add_args(again)));
            ask(k.c, cmd(REMOVE_HARDWARE, nums({chain_of(k.c, again)})));
        }
        for (int fd : fds)
            close(fd);
    };
    return a;
}

// What the fuzzing connections know between them: the attacker's chain
// and port, and the handles any of them was given.
struct Fuzzed {
    uint32_t chain = 0;
    std::string port;
    std::mutex mutex;
    std::vector<uint32_t> handles;
    std::atomic<unsigned> connections{0}, batches{0};

    uint32_t handle(std::mt19937 &rng)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return handles.empty() ? 0 : handles[rng() % handles.size()];
    }
};

// A number a fuzzed command may take: a handle or chain it knows, or one
// from the edges of the number space.
uint32_t fuzz_number(std::mt19937 &rng, Fuzzed &f)
{
    static const uint32_t edges[] = {0,  1,    2,     4,        31,         32,
                                     33, 4096, 32768, 1u << 28, 0x7FFFFFFF, 0xFFFFFFFF};
    switch (rng() % 4) {
    case 0:
        return f.handle(rng);
    case 1: // its chain, or one added after it
        return rng() % 2 ? f.chain : f.chain + (rng() % 8) * 0x10000 + rng() % 8;
    case 2:
        return edges[rng() % (sizeof edges / sizeof edges[0])];
    default:
        return rng();
    }
}

// One record of a fuzzed batch: a command of the protocol (now and then
// none) with arguments of the wrong count, known and edge numbers, and a
// length field that sometimes does not add up.  ADD HARDWARE names only
// loopback addresses and "localhost": any other host name would be looked
// up in the system's DNS, off this machine.
Bytes fuzz_record(std::mt19937 &rng, Fuzzed &f)
{
    uint8_t code = rng() % 8 ? FUZZED_CODES[rng() % sizeof FUZZED_CODES] : uint8_t(rng());
    Bytes args;
    if (code == ADD_HARDWARE) {
        static const char *kinds[] = {"Simulator", "jtag_none", "USB-Vexil", ""};
        // A closed port of one of many loopback addresses: a new chain,
        // saved, whose cable never opens.
        const std::string ports[] = {f.port, "localhost" + f.port.substr(f.port.find(':')),
                                     "127.0.0." + std::to_string(1 + rng() % 250) + ":1"};
        args = nums({static_cast<uint32_t>(rng() % 2)});
        put_str(args, ports[rng() % 3]);
        put_str(args, kinds[rng() % 4]);
        put_str(args, "");
    } else {
        for (unsigned n = rng() % 9; n > 0; --n)
            put_num(args, fuzz_number(rng, f));
        if (rng() % 4 == 0)
            put_str(args, std::string(rng() % 40, char('A' + rng() % 26)));
    }
    Bytes r = cmd(code, args);
    if (rng() % 10 == 0) {
        uint16_t len = static_cast<uint16_t>(rng() % 2 ? rng() % 8 : rng());
        r[2] = static_cast<unsigned char>(len >> 8);
        r[3] = static_cast<unsigned char>(len);
    }
    return r;
}

// A fuzzed batch, then stream packets on channels of its choosing (some
// shorter than their headers say); false when the connection failed.
bool send_fuzzed(ScanhostClient &c, std::mt19937 &rng, Fuzzed &f, std::vector<uint8_t> &codes)
{
    std::vector<Bytes> records;
    codes.clear();
    for (unsigned n = 1 + rng() % 6; n > 0; --n) {
        records.push_back(fuzz_record(rng, f));
        codes.push_back(records.back()[0]);
    }
    Bytes out = framed(0, join(records));
    if (out.size() < 2)
        return true;
    for (unsigned n = rng() % 3; n > 0; --n) {
        size_t len = rng() % 3 ? 4 * (1 + rng() % 64) : 1 + rng() % 4096;
        Bytes data(len);
        for (unsigned char &b : data)
            b = static_cast<unsigned char>(rng());
        Bytes p = framed(rng() % 15 + 1, data);
        if (rng() % 8 == 0)
            p.resize(2 + rng() % len); // the rest never comes
        out.insert(out.end(), p.begin(), p.end());
    }
    if (rng() % 16 == 0)
        for (unsigned n = 1 + rng() % 64; n > 0; --n)
            out.push_back(static_cast<unsigned char>(rng())); // no packet at all
    ++f.batches;
    return c.send_raw(out);
}

// Resets the connection instead of closing it.
void reset_connection(ScanhostClient &c)
{
    struct linger lg = {1, 0};
    setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(c.fd);
    c.fd = -1;
}

// A client that fuzzes: three connections that share the handles they are
// given, locks, handles and stream channels mixed across them, each
// reading its answers for a while (or not) and starting again when the
// server cut it off; and beside them connections made and dropped as fast
// as they go: closed or reset at once, after garbage, after half a packet
// or after a fuzzed batch, unread.
Attack fuzz(bool configured)
{
    auto f = std::make_shared<Fuzzed>();
    Attack a;
    a.peer = one_device();
    a.configured = configured;
    a.run = [f](Attacker &k) {
        f->chain = k.chain;
        f->port = k.port;
        {
            std::lock_guard<std::mutex> lock(f->mutex);
            f->handles.push_back(k.raw);
        }
        const uint16_t port = server_port_of(k.c);
        auto persistent = [&, f](unsigned seed) {
            std::mt19937 rng(seed);
            std::unique_ptr<ScanhostClient> c;
            std::vector<uint8_t> codes;
            while (!k.stop) {
                if (!c || c->fd < 0) {
                    c = std::make_unique<ScanhostClient>();
                    Bytes g, ch;
                    ++f->connections;
                    if (!c->connect(port) || !c->greeting(g, ch)) {
                        c.reset();
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                        continue;
                    }
                }
                if (!send_fuzzed(*c, rng, *f, codes)) {
                    c.reset();
                    continue;
                }
                Bytes reply;
                std::vector<Reply> r;
                if (rng() % 4 == 0)
                    continue; // the answer is left unread
                if (!c->read_control(reply, 200 + static_cast<int>(rng() % 800))) {
                    if (c->closed_within(0) || rng() % 4 == 0)
                        c.reset();
                    continue;
                }
                if (!split_replies(reply, r))
                    continue;
                for (size_t i = 0; i < r.size() && i < codes.size(); ++i)
                    if ((codes[i] == OPEN_DEVICE || codes[i] == OPEN_ENTIRE_CHAIN) &&
                        r[i].status == 0 && r[i].data.size() >= 4) {
                        std::lock_guard<std::mutex> lock(f->mutex);
                        f->handles.push_back(get_num(r[i].data, 0));
                        if (f->handles.size() > 64)
                            f->handles.erase(f->handles.begin());
                    }
            }
        };
        auto churn = [&, f](unsigned seed) {
            std::mt19937 rng(seed);
            std::vector<uint8_t> codes;
            while (!k.stop) {
                ScanhostClient c;
                ++f->connections;
                if (!c.connect(port))
                    continue;
                Bytes g, ch;
                unsigned how = rng() % 5;
                if (how > 0 && c.greeting(g, ch)) {
                    Bytes junk(1 + rng() % 300);
                    for (unsigned char &b : junk)
                        b = static_cast<unsigned char>(rng());
                    if (how == 1)
                        c.send_raw(junk);
                    else if (how == 2)
                        c.send_raw(Bytes(junk.begin(), junk.begin() + 1 + rng() % 2));
                    else
                        send_fuzzed(c, rng, *f, codes);
                }
                if (rng() % 2)
                    reset_connection(c);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        };
        std::vector<std::thread> t;
        for (unsigned i = 0; i < 3; ++i)
            t.emplace_back(persistent, 77 + i);
        for (unsigned i = 0; i < 2; ++i)
            t.emplace_back(churn, 770 + i);
        for (std::thread &x : t)
            x.join();
    };
    a.report = [f] {
        char line[96];
        std::snprintf(line, sizeof line, "; fuzzing connections %u, batches %u",
                      f->connections.load(), f->batches.load());
        return std::string(line);
    };
    return a;
}

// Every kind at once, each on a chain and a connection of its own, with
// the server keeping its configuration in a file: the mixed hostile load.
Attack mixed(const std::vector<Attack> &kinds)
{
    struct Part {
        Attack attack;
        std::unique_ptr<SimPeer> peer;
        std::unique_ptr<ScanhostClient> c;
        uint32_t chain = 0, raw = 0;
        std::string port;
    };
    auto parts = std::make_shared<std::vector<std::unique_ptr<Part>>>();
    for (const Attack &k : kinds) {
        parts->push_back(std::make_unique<Part>());
        parts->back()->attack = k;
    }
    Attack a;
    a.peer = one_device();
    a.handles = false;
    a.configured = true;
    a.prepare = [parts](Attacker &k) {
        const uint16_t port = server_port_of(k.c);
        for (auto &p : *parts) {
            p->peer = std::make_unique<SimPeer>(p->attack.peer);
            auto c = std::make_unique<ScanhostClient>();
            Bytes g, ch;
            if (!p->peer->start() || !c->connect(port) || !c->greeting(g, ch))
                continue;
            p->c = std::move(c);
            p->port = p->peer->port_text();
            if (p->attack.handles) {
                p->raw = raw_handle_of(*p->c, p->port, &p->chain);
            } else {
                ask(*p->c, cmd(ADD_HARDWARE, add_args(p->port)));
                p->chain = chain_of(*p->c, p->port);
            }
            Attacker sub{*p->c, p->chain, p->port, p->raw, 0, k.stop};
            if (p->attack.prepare)
                p->attack.prepare(sub);
        }
    };
    a.run = [parts](Attacker &k) {
        std::vector<std::thread> t;
        for (auto &p : *parts)
            if (p->c)
                t.emplace_back([&k, &p] {
                    Attacker sub{*p->c, p->chain, p->port, p->raw, 0, k.stop};
                    p->attack.run(sub);
                });
        for (std::thread &x : t)
            x.join();
    };
    a.report = [parts] {
        std::string out;
        for (auto &p : *parts)
            if (p->attack.report)
                out += p->attack.report();
        return out;
    };
    return a;
}

std::map<std::string, Attack> cases()
{
    std::map<std::string, Attack> m;
    // Nobody attacks: the lookers-on's own floor on this machine now.
    Attack none;
    none.peer = one_device();
    none.run = [](Attacker &k) {
        while (!k.stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    m["none"] = none;
    m["register-2^24"] = long_register(1u << 24);
    m["register-2^26"] = long_register(1u << 26);
    m["register-2^28"] = long_register(1u << 28);
    m["multiple-2^26"] = long_multiple(1u << 26);
    m["delay-340x2000us"] = many(340, [](uint32_t raw) { return cmd(DELAY, nums({raw, 2000})); });
    m["dr-120x32kbit"] = many(
        120,
        [](uint32_t raw) {
            return cmd(ACCESS_DR, nums({raw, 32768, 1, 0, 32768, 0, 0}));
        },
        120 * 4096);
    m["idle-340x4096"] = many(340, [](uint32_t raw) {
        return cmd(RUN_TEST_IDLE, nums({raw, 4096}));
    });
    m["idle-connections-1000"] = idle_connections(1000);
    m["idle-connections-2000"] = idle_connections(2000);
    m["data-withheld"] = held_data(0);
    m["data-trickled"] = held_data(100);
    m["echo-unread"] = unread();
    m["peer-slow"] = slow_peer(false);
    m["peer-stopped"] = slow_peer(true);
    m["add-hardware-1"] = add_hardware(0);
    m["add-hardware-6-unreachable"] = add_hardware(6);
    m["add-hardware-1-configured"] = add_hardware(0);
    m["add-hardware-1-configured"].configured = true;
    m["fuzz"] = fuzz(false);
    m["fuzz-configured"] = fuzz(true);
    m["mixed"] = mixed({long_register(1u << 26),
                        many(340,
                             [](uint32_t raw) {
                                 return cmd(DELAY, nums({raw, 2000}));
                             }),
                        held_data(100), held_data(0), unread(), slow_peer(false), add_hardware(6),
                        add_hardware(0), fuzz(true), idle_connections(500),
                        busy_clients(
                            32,
                            [](uint32_t raw) {
                                return cmd(RUN_TEST_IDLE, nums({raw, 4096}));
                            },
                            340)});
    // The fuzz beside three slow writers and ADD/REMOVE HARDWARE: the mix
    // under which departed clients' connections once stayed open.
    m["fuzz-writers-hardware"] =
        mixed({fuzz(true), held_data(100), held_data(100), held_data(100), add_hardware(0)});
    auto idle = [](uint32_t raw) { return cmd(RUN_TEST_IDLE, nums({raw, 4096})); };
    for (unsigned n : {8u, 32u, 64u, 70u, 100u})
        m["busy-" + std::to_string(n) + "x340x4096"] = busy_clients(n, idle, 340);
    m["busy-64x120x32kbit"] = busy_clients(
        64,
        [](uint32_t raw) {
            return cmd(ACCESS_DR, nums({raw, 32768, 1, 0, 32768, 0, 0}));
        },
        120, 120 * 4096);
    return m;
}

// A process's resident memory in kB, or -1.
long rss_kb_of(pid_t pid)
{
    FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    while (kb < 0 && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kb = std::atol(line + 6);
    std::fclose(f);
    return kb;
}

// The reports of a sanitizer in a program's output.
unsigned sanitizer_reports(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return 0;
    char line[4096];
    unsigned n = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strstr(line, "WARNING: ThreadSanitizer:") ||
            (std::strstr(line, "ERROR: ") && std::strstr(line, "Sanitizer")) ||
            std::strstr(line, "runtime error:"))
            ++n;
    std::fclose(f);
    return n;
}

int run_case(const std::string &server_binary, const std::string &name, Attack attack,
             double seconds)
{
    char tmpl[] = "/tmp/bench_fairness.XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    std::string dir = tmpl;
    std::string link = dir + "/scanhost";
    char *target = realpath(server_binary.c_str(), nullptr);
    bool linked = target && symlink(target, link.c_str()) == 0;
    std::free(target);
    if (!linked)
        return 1;
    SimPeer attacker_peer(attack.peer);
    SimPeerConfig own = one_device();
    own.devices[0].idcode = 0x1234A0B3;
    SimPeer bystander_peer(own);
    ScanhostServer server(dir);
    // A slow disk, when the benchmark is asked for one (a test build's
    // switch: each sync of the configuration file takes that much longer).
    std::vector<std::string> env = {"HALVERN_JTAG_SERVER_CONFIG=" + dir + "/c"};
    if (const char *ms = std::getenv("SCANHOST_TEST_PASS_LOG_MS"))
        env.push_back(std::string("SCANHOST_TEST_PASS_LOG_MS=") + ms);
    if (const char *ms = std::getenv("SCANHOST_TEST_SYNC_DELAY_MS"))
        env.push_back(std::string("SCANHOST_TEST_SYNC_DELAY_MS=") + ms);
    if (!attacker_peer.start() || !bystander_peer.start() ||
        !server.start(attack.configured ? std::vector<std::string>{"--foreground"}
                                        : std::vector<std::string>{"--foreground", "--no-config"},
                      env)) {
        std::fprintf(stderr, "%s: could not start\n", name.c_str());
        return 1;
    }
    // The attacker's handles; a stopped peer leaves it without them.
    ScanhostClient c;
    Bytes g, ch;
    c.connect(server.port);
    c.greeting(g, ch);
    const std::string chain = attacker_peer.port_text();
    uint32_t id = 0, raw = 0, device = 0;
    if (attack.handles && !attack.detect) {
        raw = raw_handle_of(c, chain, &id);
    } else {
        ask(c, cmd(ADD_HARDWARE, add_args(chain)));
        id = chain_of(c, chain);
    }
    auto r = attack.handles && attack.detect ? ask(c, cmd(LOCK_CHAIN, nums({id, 0})), 20000)
                                             : std::vector<Reply>();
    if (!r.empty() && r[0].status == 0) {
        ask(c, cmd(DETECT_CHAIN, nums({id, 0})));
        Bytes dev = nums({id, 0, 0, 0});
        put_str(dev, "attacker");
        r = ask(c, join({cmd(OPEN_DEVICE, dev), cmd(UNLOCK_CHAIN, nums({id}))}));
        if (r.size() == 2)
            device = get_num(r[0].data, 0);
        ask(c, cmd(LOCK_DEVICE, nums({device, 0})));
    }
    // Stray list bytes of DETECT CHAIN and the like go unread.
    ScanhostBystanders::Crowd crowd;
    crowd.version_clients = 3;
    crowd.reconnecting = true;
    crowd.idcode_chain = bystander_peer.port_text();
    crowd.answer_wait_ms = 60000;
    std::atomic<bool> stop{false};
    Attacker k{c, id, chain, raw, device, stop};
    if (attack.prepare)
        attack.prepare(k);
    ScanhostBystanders others(server.port, crowd);
    for (int i = 0; i < 1000 && !others.all_ready() && others.all_asking(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::thread attacker([&] { attack.run(k); });
    const char *limit_text = std::getenv("SCANHOST_BENCH_RSS_LIMIT_MB");
    const long limit_kb = limit_text ? std::atol(limit_text) * 1024 : 0;
    const long rss_start = rss_kb_of(server.pid);
    long rss_fifth = -1, rss_end = rss_start, rss_max = rss_start;
    const double window_start = now_ms();
    bool over_limit = false;
    for (double at = 0; at < seconds * 1000 && !over_limit; at = now_ms() - window_start) {
        std::this_thread::sleep_for(std::chrono::milliseconds(
            static_cast<long>(std::min(1000.0, seconds * 1000 - at)) + 1));
        rss_end = rss_kb_of(server.pid);
        rss_max = std::max(rss_max, rss_end);
        if (rss_fifth < 0 && now_ms() - window_start >= seconds * 200)
            rss_fifth = rss_end;
        over_limit = limit_kb > 0 && rss_end > limit_kb;
    }
    const double window_ms = now_ms() - window_start;
    // The questions asked get a second to be answered; one that is still
    // waiting after that counts as missing.
    others.finish();
    for (int i = 0; i < 100 && !others.finished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    double t0 = now_ms();
    kill(server.pid, SIGTERM);
    int status = server.wait_exit(60000);
    double stop_ms = now_ms() - t0;
    stop = true;
    attacker.join();
    others.stop();
    std::vector<double> ms = others.answers_ms(), versions = others.version_answers_ms();
    auto p99_of = [](const std::vector<double> &v) {
        return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 99 / 100)];
    };
    std::printf("%-27s others: %5zu answers, median %7.1f, p99 %8.1f, max %8.1f ms, %u missing%s; "
                "GET VERSION alone: median %.1f, p99 %.1f, max %.1f ms; "
                "SIGTERM %6.0f ms (status %d); server RSS start %ld, at a fifth %ld, end %ld, "
                "max %ld kB%s; sanitizer reports %u%s\n",
                name.c_str(), ms.size(), median_of(ms), p99_of(ms), largest_of(ms),
                others.missing(), others.all_asking() ? "" : " (a looker-on could not set up)",
                median_of(versions), p99_of(versions), largest_of(versions), stop_ms, status,
                rss_start, rss_fifth, rss_end, rss_max,
                over_limit ? (" (over the limit after " + std::to_string(int(window_ms / 1000)) +
                              " s: the window was cut short)")
                                 .c_str()
                           : "",
                sanitizer_reports(dir + "/server.out"),
                attack.report ? attack.report().c_str() : "");
    std::fflush(stdout);
    // The server's own log of its long passes (SCANHOST_TEST_PASS_LOG_MS),
    // and what a sanitizer reported.
    if (std::getenv("SCANHOST_TEST_PASS_LOG_MS") || sanitizer_reports(dir + "/server.out")) {
        std::string show = "grep -oE 'pass [0-9]+ us.*|teardown.*' '" + dir +
                           "/server.out' | sort -k2 -n | tail -12; grep -E -A30 "
                           "'ERROR: .*Sanitizer|WARNING: ThreadSanitizer|runtime error' '" +
                           dir + "/server.out' | head -60";
        if (std::system(show.c_str()) < 0)
            return 1;
    }
    unlink(link.c_str());
    std::string cleanup = "rm -rf '" + dir + "'";
    if (std::system(cleanup.c_str()) != 0)
        return 1;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_scanhost_fairness SCANHOST [SECONDS] [CASE...]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    // Two thousand connections on each side, and a few more.
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 8192) {
        lim.rlim_cur = std::min<rlim_t>(8192, lim.rlim_max);
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    double seconds = argc > 2 ? std::atof(argv[2]) : 3;
    auto all = cases();
    std::vector<std::string> names;
    for (int i = 3; i < argc; ++i)
        names.push_back(argv[i]);
    if (names.empty())
        for (auto &k : all)
            names.push_back(k.first);
    int failed = 0;
    for (const std::string &n : names) {
        auto it = all.find(n);
        if (it == all.end()) {
            std::fprintf(stderr, "no case %s\n", n.c_str());
            return 2;
        }
        failed |= run_case(argv[1], n, it->second, seconds);
    }
    return failed;
}
