// The far end of the simulated chain for the tests: a TAP model of a chain
// of devices and a TCP server on 127.0.0.1 that answers the simulator
// protocol over it.  It runs as a thread of a test or as its own program
// (sim_peer_main.cpp), and has switches for the faults a real simulator
// shows.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A data register that an instruction selects.
struct SimPeerRegister {
    enum Kind { LOOPBACK, COUNTER, STATUS };
    uint32_t instruction = 2;
    Kind kind = LOOPBACK;
    uint32_t length = 8; // LOOPBACK only; the others are 32 bits
    uint32_t status = 0; // the value STATUS captures
};

struct SimPeerDevice {
    unsigned ir_length = 4;  // 2 to 32
    uint32_t ir_capture = 1; // what the IR captures; its low bits should be 01
    bool has_idcode = true;  // selected after reset when present
    uint32_t idcode = 0x0ABCD093;
    uint32_t idcode_instruction = 1;
    // A device without an IDCODE selects, after reset, a register this
    // long that captures zeros (0: BYPASS).
    uint32_t reset_register_bits = 0;
    std::vector<SimPeerRegister> registers;
};

struct SimPeerConfig {
    std::vector<SimPeerDevice> devices; // 0 nearest TDO; none: TDI wired to TDO
    bool byte_runs = true;
    std::string name;                // offered when not empty
    bool digit_only_query = false;   // answers 'Q' with a digit alone
    int64_t close_after_clocks = -1; // closes the connection after k clocks
    int64_t flip_tdo_at = -1;        // inverts TDO of clock k (from 0)
    unsigned answer_delay_ms = 0;    // before each answer is sent
    unsigned trickle_ms = 0;         // answers after the opening query sent one byte at a
                                     // time, this far apart
    bool unasked_bytes = false;      // one extra byte after a block's answers
    bool log = true;                 // keeps the clock log and the bytes
    // Speaks the ASCII bit-bang protocol of common JTAG tools instead: '0'
    // to '7' set TCK, TMS and TDI (bits 2, 1, 0; the TAP clocks on TCK's
    // rising edge), 'R' reads TDO, 'Q' closes; everything else is ignored.
    bool remote_bitbang = false;
};

struct SimPeerClock {
    bool tms, tdi, tdo;
    char via; // 'c' clock character, '#' fed back, 'b' byte run, 'r' bit-bang
};

// The TAP and registers of the chain.
class SimTap {
public:
    explicit SimTap(const std::vector<SimPeerDevice> &devices);
    // One TCK: TDO as read on this clock.
    bool clock(bool tms, bool tdi);
    // The TDO that the next clock will read.
    bool peek_tdo() const;
    uint8_t state() const { return state_; }
    uint32_t instruction(size_t device) const { return dev_[device].ir; }
    void set_ir_capture(size_t device, uint32_t value) { dev_[device].cfg.ir_capture = value; }
    // The LOOPBACK register's value as last updated.
    std::vector<uint8_t> loopback(size_t device, uint32_t instruction) const;

private:
    struct Dev {
        SimPeerDevice cfg;
        uint32_t ir = 0;
        bool after_reset = true;
        std::deque<uint8_t> shift;
        std::vector<std::vector<uint8_t>> loop_values; // per register
        uint32_t counter = 0;
    };
    void reset();
    void capture_dr(Dev &d);
    void update_dr(Dev &d);
    int selected(const Dev &d) const; // register index, -1 BYPASS, -2 IDCODE, -3 reset register
    std::vector<Dev> dev_;
    std::vector<uint8_t> out_; // per clock, kept to spare allocations
    uint8_t state_ = 0;
};

class SimPeer {
public:
    explicit SimPeer(SimPeerConfig config);
    ~SimPeer();
    SimPeer(const SimPeer &) = delete;
    SimPeer &operator=(const SimPeer &) = delete;

    // Listens on 127.0.0.1 on a port the system chooses; false on failure.
    bool start();
    void stop();
    uint16_t port() const { return port_; }
    std::string port_text() const { return "127.0.0.1:" + std::to_string(port_); }

    // The protocol without a socket: the answers to bytes.  false once the
    // peer would close the connection.
    bool process(const unsigned char *data, size_t n, std::string &answers);

    std::vector<SimPeerClock> clocks();
    std::string received();
    void clear_log();
    unsigned connections() const { return connections_; }
    // From now on every answer waits ms first (a simulator that slows down).
    void set_answer_delay(unsigned ms) { late_delay_ms_ = ms; }
    uint8_t tap_state();
    SimTap &tap() { return tap_; }
    std::mutex &mutex() { return mutex_; }

private:
    void run();
    void serve(int fd);
    bool clock(bool tms, bool tdi, char via, bool &tdo);
    void process_bitbang(const unsigned char *data, size_t n, std::string &answers);

    SimPeerConfig config_;
    SimTap tap_;
    std::mutex mutex_;
    std::vector<SimPeerClock> clocks_;
    std::string received_;
    uint64_t clock_count_ = 0;
    // Parser state: a byte run being read.
    int run_header_pending_ = 0;
    unsigned run_left_ = 0;
    bool run_tms_ = false;
    bool closing_ = false;
    bool tck_ = false; // bit-bang: the TCK level last set

    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> connections_{0};
    std::atomic<unsigned> late_delay_ms_{0};
    std::thread thread_;
};
