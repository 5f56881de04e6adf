// A cable whose chain is a simulation reached over TCP: every clock travels
// as one character of a small text protocol and the simulator answers each
// with its TDO.  The socket is not part of the server's poll loop; the cable
// reads it itself, without waiting between flushes and inside one waiting
// (parked on its fiber, the others served meanwhile) until all is answered.
#pragma once

#include "jtag_server_chain.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class JTAG_SIMULATOR : public JTAG_SERVER_CHAIN {
public:
    static constexpr uint16_t DEFAULT_PORT = 39999;
    static constexpr size_t BLOCK_MAX = 2045; // protocol bytes after the lead byte
    static constexpr size_t TRACE_MAX = 0xC000;

    // Makes the cable and tries one connection that sends nothing, so the
    // simulator sees the server; the cable exists either way.  Always 0.
    static uint8_t create(const std::string &port_text, uint32_t requested,
                          JTAG_SERVER_CHAIN **out);
    // While set, create makes the cable at once and leaves its connection
    // (a name look-up and a connect, which may take seconds) to a fiber
    // that runs in its turn once the server loop runs: the saved chains
    // come back at start-up without the loop waiting for their names.
    static void set_probes_later(bool later) { probes_later_ = later; }

    // Splits host[:port]; a missing or zero port is the default, a port that
    // is not a number below 65536 gives 0 (no connection will be made).
    static void parse_port_text(const std::string &text, std::string &host, uint16_t &port);
    // The IPv4 addresses of host, in network order: a dotted address without
    // a look-up, else the resolver's.  0 or a socket error code.
    static int resolve(const std::string &host, std::vector<uint32_t> &addresses);

    JTAG_SIMULATOR(const std::string &port_text, uint32_t requested);
    ~JTAG_SIMULATOR() override;

    std::string hardware_name() const override { return hardware_name_; }
    uint32_t capabilities() const override { return CAP_JTAG; }
    std::string port_name() const override { return port_text_; }
    uint8_t open(uint32_t client_address) override;
    uint32_t close_delay_ms() const override;
    void close() override;
    void access_pins(uint32_t pins, uint32_t *flags) override;
    uint32_t shift_tdi(bool tms, BITSTREAM &stream, uint32_t first, uint32_t count) override;
    void clock(bool tms, bool tdi, uint32_t count) override;
    void shift_tdo(uint32_t count, bool tms_on_last) override;
    // The peer feeds TDO back within the clock itself, so a scan needs no
    // pad: an extra clock would move every bit of it one place.
    void pad_start(uint32_t) override {}
    bool flush(bool wait) override;

    bool connected() const { return fd_ >= 0; }
    bool byte_runs() const { return byte_runs_; }
    const std::string &host() const { return host_; }
    uint16_t port() const { return port_; }

private:
    enum Kind : uint8_t { CLOCKS = 0, BYTES = 1, QUERY = 2, NAME = 3 };
    struct Expect {
        Kind kind;
        uint32_t count;
    };

    int connect_socket();
    static int connect_to(const std::string &host, uint16_t port, int &fd);
    // The connection create tries.
    static void probe(const std::string &port_text);
    static bool probes_later_;
    static void close_descriptor(int fd);
    void reset_protocol();
    void put(char c);
    void put_byte(bool tms, uint8_t byte);
    void send_block();
    // Reads answers, waiting for them or taking what is there, until no
    // more than down_to are outstanding.
    void read_answers(bool wait, uint64_t down_to = 0);
    // Waits for events on the socket within what is left of the answer
    // bound; false when it ran out, a stop was requested or the wait failed.
    bool wait_peer(short events, short &revents);
    // One receive of what the simulator has sent; false when the
    // connection was lost (the cable is then disconnected).
    bool receive_once();
    // False when the bytes go beyond what was asked.
    bool consume(const unsigned char *data, size_t n);
    void answered(unsigned bit);
    void answered(uint32_t bits, unsigned count); // count answers, the first in bit 0
    void send_trace();
    void lost();
    void close_socket(bool linger_wait);

    std::string port_text_, host_;
    uint16_t port_ = DEFAULT_PORT;
    std::string hardware_name_ = "Simulator";
    int fd_ = -1;
    bool byte_runs_ = false, name_offered_ = false, ask_name_ = false;
    std::string buf_;       // lead byte and protocol bytes
    size_t run_header_ = 0; // index of the open byte run's header, or 0
    bool run_tms_ = false;
    std::deque<Expect> expect_;
    uint64_t outstanding_ = 0;
    std::string name_line_;
    std::vector<unsigned char> trace_;
    size_t trace_pos_ = 0;
    uint64_t untraced_ = 0;  // answers to blocks sent without a trace
    uint32_t waited_ms_ = 0; // waited for the simulator since it last caught up
};
