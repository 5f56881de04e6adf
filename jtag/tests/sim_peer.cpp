// TAP model and protocol server of the test chain peer.
#include "sim_peer.h"

#include <algorithm>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Written out here on its own, so the engine's table is checked against an
// independent one.
const uint8_t NEXT[16][2] = {{1, 0},   {1, 2},   {3, 9},   {4, 5},  {4, 5},   {6, 8},
                             {6, 7},   {4, 8},   {1, 2},   {10, 0}, {11, 12}, {11, 12},
                             {13, 15}, {13, 14}, {11, 15}, {1, 2}};
// Row numbers of NEXT, named only for the states in which the model acts. NEXT[CAPTURE_DR] is {4,
// 5}: TMS 0 goes on to SHIFT_DR, TMS 1 skips it.
enum {
    RESET = 0,
    CAPTURE_DR = 3,
    SHIFT_DR = 4,
    UPDATE_DR = 8,
    CAPTURE_IR = 10,
    SHIFT_IR = 11,
    UPDATE_IR = 15
};

// The front of the deque is bit 0, the next bit to leave towards TDO. Places from 64 up are filled
// with zeros, because shifting a 64-bit value that far is undefined.
void load(std::deque<uint8_t> &shift, uint64_t value, uint32_t bits)
{
    shift.clear();
    for (uint32_t i = 0; i < bits; ++i)
        shift.push_back(i < 64 ? (value >> i) & 1 : 0);
}

} // namespace

SimTap::SimTap(const std::vector<SimPeerDevice> &devices)
{
    for (const SimPeerDevice &d : devices) {
        Dev dev;
        dev.cfg = d;
        // Every register gets an entry, an empty one unless it is LOOPBACK, so that the index from
        // selected() fits both registers and loop_values.
        for (const SimPeerRegister &r : d.registers)
            dev.loop_values.push_back(
                std::vector<uint8_t>(r.kind == SimPeerRegister::LOOPBACK ? r.length : 0, 0));
        dev_.push_back(dev);
    }
    reset();
}

// Sets only the instruction side. Loopback values, the counter and the shift bits survive a TAP
// reset.
void SimTap::reset()
{
    for (Dev &d : dev_) {
        d.after_reset = true;
        // Without an IDCODE the instruction becomes all ones, 0xF for a length of 4. The shift is
        // done in 64 bits because a length of 32 would overflow a 32-bit one.
        d.ir = d.cfg.has_idcode ? d.cfg.idcode_instruction
                                : static_cast<uint32_t>((uint64_t(1) << d.cfg.ir_length) - 1);
    }
}

int SimTap::selected(const Dev &d) const
{
    // Until the first UPDATE_IR the reset choice counts, not the instruction, since -3 has no
    // instruction that selects it.
    if (d.after_reset)
        return d.cfg.has_idcode ? -2 : d.cfg.reset_register_bits ? -3 : -1;
    uint32_t ones = static_cast<uint32_t>((uint64_t(1) << d.cfg.ir_length) - 1);
    // Tested before the registers, so a register configured with the all-ones instruction is never
    // reached.
    if (d.ir == ones)
        return -1;
    if (d.cfg.has_idcode && d.ir == d.cfg.idcode_instruction)
        return -2;
    for (size_t i = 0; i < d.cfg.registers.size(); ++i)
        if (d.cfg.registers[i].instruction == d.ir)
            return static_cast<int>(i);
    // An instruction that nothing claims acts as BYPASS.
    return -1;
}

void SimTap::capture_dr(Dev &d)
{
    int s = selected(d);
    if (s == -1) {
        load(d.shift, 0, 1);
    } else if (s == -2) {
        load(d.shift, d.cfg.idcode, 32);
    } else if (s == -3) {
        load(d.shift, 0, d.cfg.reset_register_bits);
    } else {
        SimPeerRegister &r = d.cfg.registers[static_cast<size_t>(s)];
        if (r.kind == SimPeerRegister::LOOPBACK) {
            const std::vector<uint8_t> &v = d.loop_values[static_cast<size_t>(s)];
            d.shift.assign(v.begin(), v.end());
        } else if (r.kind == SimPeerRegister::COUNTER) {
            // The counter belongs to the device: two COUNTER registers share it, and each capture
            // advances it even if no bit is then shifted out.
            load(d.shift, d.counter++, 32);
        } else {
            load(d.shift, r.status, 32);
        }
    }
}

void SimTap::update_dr(Dev &d)
{
    int s = selected(d);
    if (s >= 0 && d.cfg.registers[static_cast<size_t>(s)].kind == SimPeerRegister::LOOPBACK)
        d.loop_values[static_cast<size_t>(s)].assign(d.shift.begin(), d.shift.end());
}

// Must agree with what clock() returns next, as the fed-back clocks use this value as TDI. With no
// devices TDO is TDI itself, so feeding back false reads false.
bool SimTap::peek_tdo() const
{
    if (dev_.empty())
        return false;
    if ((state_ == SHIFT_DR || state_ == SHIFT_IR) && !dev_[0].shift.empty())
        return dev_[0].shift.front() != 0;
    return true;
}

// Shifting and capturing belong to the state the clock starts in, updating and resetting to the
// state it enters. So the last bit, sent with TMS 1, is still shifted before the TAP leaves the
// shift state.
bool SimTap::clock(bool tms, bool tdi)
{
    bool tdo = dev_.empty() ? tdi : true;
    if ((state_ == SHIFT_DR || state_ == SHIFT_IR) && !dev_.empty()) {
        size_t n = dev_.size();
        std::vector<uint8_t> &out = out_;
        out.resize(n);
        // All outputs are sampled before any register moves. With two devices, device 1 takes TDI,
        // device 0 takes the old front bit of device 1, and TDO is the old front bit of device 0.
        for (size_t i = 0; i < n; ++i)
            out[i] = dev_[i].shift.empty() ? 0 : dev_[i].shift.front();
        for (size_t i = 0; i < n; ++i) {
            uint8_t in = i + 1 == n ? tdi : out[i + 1];
            std::deque<uint8_t> &sh = dev_[i].shift;
            if (!sh.empty())
                sh.pop_front();
            sh.push_back(in);
        }
        tdo = out[0] != 0;
    }
    if (state_ == CAPTURE_DR)
        for (Dev &d : dev_)
            capture_dr(d);
    if (state_ == CAPTURE_IR)
        for (Dev &d : dev_)
            load(d.shift, d.cfg.ir_capture, d.cfg.ir_length);
    state_ = NEXT[state_][tms ? 1 : 0];
    if (state_ == UPDATE_DR)
        for (Dev &d : dev_)
            update_dr(d);
    if (state_ == UPDATE_IR)
        for (Dev &d : dev_) {
            uint32_t v = 0;
            // The bit shifted in first ends up as bit 0: 0, 1, 0, 0 into a 4-bit IR gives
            // instruction 2.
            for (size_t i = 0; i < d.shift.size() && i < 32; ++i)
                v |= uint32_t(d.shift[i]) << i;
            d.ir = v;
            d.after_reset = false;
        }
    if (state_ == RESET)
        reset();
    return tdo;
}

// Gives one bit per byte, first-shifted first, and not bits still on their way through the shift
// register. The result is empty for an unknown instruction or another kind of register; device
// must be a valid index.
std::vector<uint8_t> SimTap::loopback(size_t device, uint32_t instruction) const
{
    const Dev &d = dev_[device];
    for (size_t i = 0; i < d.cfg.registers.size(); ++i)
        if (d.cfg.registers[i].instruction == instruction)
            return d.loop_values[i];
    return {};
}

// tap_ can read config_.devices because config_ is declared before it and so is already filled.
SimPeer::SimPeer(SimPeerConfig config) : config_(std::move(config)), tap_(config_.devices) {}

SimPeer::~SimPeer()
{
    // The thread uses this object's members, so it has to be joined before they are destroyed.
    stop();
}

bool SimPeer::start()
{
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        return false;
    struct sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    // The port stays 0 from the memset, which lets the system choose; getsockname then reads the
    // choice back.
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(listen_fd_, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0 ||
        listen(listen_fd_, 8) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<struct sockaddr *>(&sa), &len) != 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    port_ = ntohs(sa.sin_port);
    // Started last, so the thread finds listen_fd_ and port_ already set.
    thread_ = std::thread([this] { run(); });
    return true;
}

// The socket is closed only after the join, since run() polls it until then. A second call finds
// nothing to join or close.
void SimPeer::stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
    listen_fd_ = -1;
}

void SimPeer::run()
{
    while (!stop_) {
        struct pollfd p = {listen_fd_, POLLIN, 0};
        // The timeout lets the loop see stop_ within about 20 ms when nobody connects.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        int fd = accept(listen_fd_, nullptr, nullptr);
        if (fd < 0)
            continue;
        ++connections_;
        serve(fd);
        ::close(fd);
    }
}

void SimPeer::serve(int fd)
{
    {
        // Only the parser starts afresh. The TAP state, clock_count_ and the logs carry over from
        // one connection to the next.
        std::lock_guard<std::mutex> g(mutex_);
        run_header_pending_ = 0;
        run_left_ = 0;
        closing_ = false;
        tck_ = false;
    }
    unsigned char buf[8192];
    bool first_exchange = true;
    while (!stop_) {
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        // The opening query is answered at once, so that a trickling peer
        // is slow in its scans only, not already when the cable opens.
        bool trickle = config_.trickle_ms && !first_exchange;
        first_exchange = false;
        std::string answers;
        bool open = process(buf, static_cast<size_t>(n), answers);
        // Waits in steps of 10 ms, so 25 becomes 30. The limit is read again at each step, so
        // stop() and a changed delay take effect during the wait.
        for (unsigned waited = 0;
             waited < std::max(config_.answer_delay_ms, late_delay_ms_.load()) && !stop_;
             waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        size_t off = 0;
        while (off < answers.size()) {
            size_t n = answers.size() - off;
            if (trickle) {
                std::this_thread::sleep_for(std::chrono::milliseconds(config_.trickle_ms));
                n = 1;
                if (stop_)
                    return;
            }
            // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that
            // would end the process.
            ssize_t s = send(fd, answers.data() + off, n, MSG_NOSIGNAL);
            if (s <= 0)
                return;
            off += static_cast<size_t>(s);
        }
        // Checked after sending, so the answers gathered before the close still go out.
        if (!open)
            return;
    }
}

// The caller holds mutex_. With close_after_clocks at 3, clocks 0 to 2 run and the next attempt
// sets closing_, returning false with tdo untouched.
bool SimPeer::clock(bool tms, bool tdi, char via, bool &tdo)
{
    if (config_.close_after_clocks >= 0 &&
        clock_count_ >= static_cast<uint64_t>(config_.close_after_clocks)) {
        closing_ = true;
        return false;
    }
    tdo = tap_.clock(tms, tdi);
    // Compared before the count goes up, so k counts from 0 and -1 never matches. Only the
    // reported bit is inverted, not the TAP's registers.
    if (static_cast<int64_t>(clock_count_) == config_.flip_tdo_at)
        tdo = !tdo;
    ++clock_count_;
    if (config_.log)
        clocks_.push_back({tms, tdi, tdo, via});
    return true;
}

bool SimPeer::process(const unsigned char *data, size_t n, std::string &answers)
{
    std::lock_guard<std::mutex> g(mutex_);
    if (config_.log)
        received_.append(reinterpret_cast<const char *>(data), n);
    if (config_.remote_bitbang) {
        process_bitbang(data, n, answers);
        return !closing_;
    }
    bool block_end = false;
    for (size_t i = 0; i < n && !closing_; ++i) {
        unsigned char c = data[i];
        bool tdo = false;
        // The header holds TMS in bit 6 and the byte count less one in the low six bits: 0x45
        // means TMS 1 and 6 bytes. The state lives in members, so a run may be split over several
        // calls.
        if (run_header_pending_) {
            run_header_pending_ = 0;
            run_tms_ = (c & 0x40) != 0;
            run_left_ = (c & 0x3F) + 1u;
            continue;
        }
        // Comes before the command characters, because a data byte may have the value of any of
        // them. Each byte is eight clocks, lowest bit first, answered by one byte in the same
        // order.
        if (run_left_) {
            unsigned char out = 0;
            for (int b = 0; b < 8; ++b) {
                if (!clock(run_tms_, (c >> b) & 1, 'b', tdo))
                    break;
                out |= static_cast<unsigned char>(tdo << b);
            }
            if (closing_)
                break;
            answers += static_cast<char>(out);
            --run_left_;
            continue;
        }
        if (c >= '0' && c <= '3') {
            if (clock((c - '0') & 2, (c - '0') & 1, 'c', tdo))
                answers += static_cast<char>('0' + tdo);
        } else if (c == '#' || c == '*') {
            // TDI is the very bit this clock reads, so a lone device's register circulates
            // unchanged once it is clocked through its full length.
            if (clock(c == '*', tap_.peek_tdo(), '#', tdo))
                answers += static_cast<char>('0' + tdo);
        } else if (c == 'B') {
            run_header_pending_ = 1;
        } else if (c == 'Q') {
            if (config_.digit_only_query)
                answers += "0";
            else
                answers += std::string(config_.byte_runs ? "B" : "") +
                           (config_.name.empty() ? "" : "N") + "0";
        } else if (c == 'N') {
            answers += config_.name + "\n";
        } else if (c == ' ') {
            block_end = true;
        }
    }
    // One extra byte per call, however many spaces it held.
    if (block_end && config_.unasked_bytes && !closing_)
        answers += "1";
    return !closing_;
}

void SimPeer::process_bitbang(const unsigned char *data, size_t n, std::string &answers)
{
    for (size_t i = 0; i < n && !closing_; ++i) {
        unsigned char c = data[i];
        if (c >= '0' && c <= '7') {
            bool tck = (c - '0') & 4;
            bool tdo;
            // Only a rise of TCK clocks the TAP: '2' then '6' is one clock with TMS 1, and another
            // '6' adds none.
            if (tck && !tck_)
                clock((c - '0') & 2, (c - '0') & 1, 'r', tdo);
            tck_ = tck;
        } else if (c == 'R') {
            answers += tap_.peek_tdo() ? '1' : '0';
        } else if (c == 'Q') {
            closing_ = true;
        }
    }
}

std::vector<SimPeerClock> SimPeer::clocks()
{
    // Copies under the lock, as the server thread may be appending.
    std::lock_guard<std::mutex> g(mutex_);
    return clocks_;
}

std::string SimPeer::received()
{
    std::lock_guard<std::mutex> g(mutex_);
    return received_;
}

void SimPeer::clear_log()
{
    // clock_count_ goes on, so close_after_clocks and flip_tdo_at still count from the peer's
    // first clock.
    std::lock_guard<std::mutex> g(mutex_);
    clocks_.clear();
    received_.clear();
}

uint8_t SimPeer::tap_state()
{
    std::lock_guard<std::mutex> g(mutex_);
    return tap_.state();
}
