// The parallel-port download cables.  The cable writes the port's data and
// control registers and reads its status register through a driver that
// either runs batches of register accesses or clocks a byte stream itself;
// ParportBackend is that driver, so the cable runs over the system's
// parallel-port device here and over a model of the cable in the tests.
#pragma once

#include "jtag_server_chain.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ParportBackend {
public:
    enum : uint16_t { OP_READ_STATUS = 0x0A81, OP_WRITE_DATA = 0x0A82 };
    struct Record {
        uint16_t op, value;
    };
    virtual ~ParportBackend() = default;
    // Port number's device: 0, or an errno (EACCES when another holds it).
    virtual int open(int number, bool query) = 0;
    virtual void close() = 0;
    virtual bool version(uint32_t &version) = 0;
    virtual bool read_status(uint8_t &status) = 0;
    // reg 0 data, 2 control.
    virtual bool write_register(int reg, uint8_t value) = 0;
    // Runs the records in order; reads fill their value.
    virtual bool batch(std::vector<Record> &records) = 0;
    // One byte per clock; out gets a byte per clock that wants TDO.
    virtual bool byte_stream(const std::vector<uint8_t> &in, std::vector<uint8_t> &out) = 0;
    // The port's device exists (open or refused to this user).
    virtual bool exists(int number) = 0;
};

// The driver each new cable gets; tests put their model in its place.
using ParportFactory = std::unique_ptr<ParportBackend> (*)();
void parport_set_factory(ParportFactory factory);
std::unique_ptr<ParportBackend> parport_make_backend();

class LANWICK_NT : public JTAG_SERVER_CHAIN {
public:
    static constexpr size_t STREAM_MAX = 2048;
    static constexpr size_t RECORDS_MAX = 511;

    // "LPTd" gives d - 1; "/dev/parport", "/dev/parports/" and
    // "/dev/lanwick" with a number below 1000 give it; otherwise -1.
    static int port_number(const std::string &text);
    static uint8_t create(const std::string &port, uint32_t requested, JTAG_SERVER_CHAIN **out);
    static bool enumerate(uint32_t &index, std::string &port, uint32_t &flag);

    LANWICK_NT(int number, uint32_t requested);
    ~LANWICK_NT() override;

    std::string hardware_name() const override;
    uint32_t capabilities() const override { return kind_ == 2 ? 0x3800u : 0x1800u; }
    std::string port_name() const override { return port_; }
    bool port_matches(const std::string &text) const override;
    uint8_t open(uint32_t client_address) override;
    void close() override;
    void set_mode(bool flag) override { alternate_tdo_ = flag; }
    void access_pins(uint32_t pins, uint32_t *flags) override;
    void clock(bool tms, bool tdi, uint32_t count) override;
    void shift_tdo(uint32_t count, bool tms_on_last) override;
    bool flush(bool wait) override;

    // The driver operations.
    uint8_t open_driver(bool query);
    void close_driver();
    void write_register(uint8_t value, bool control);
    uint8_t read_status(); // 255 when the driver is closed or fails

    int kind() const { return kind_; }
    bool byte_stream_mode() const { return byte_stream_; }
    bool driver_open() const { return driver_open_; }

private:
    int detect();
    void power_up();
    void power_down();
    bool tdo_of(uint8_t status) const;
    void put_clock(uint8_t byte);

    int number_;
    std::string port_;
    int kind_ = 0;
    uint8_t base_ = 0xBC;
    bool alternate_tdo_ = false;
    bool last_tdo_ = false;
    bool driver_open_ = false;
    bool byte_stream_ = false;
    std::unique_ptr<ParportBackend> backend_;
    std::vector<uint8_t> stream_;
    std::vector<ParportBackend::Record> records_;
    uint8_t last_low_ = 0;
};
