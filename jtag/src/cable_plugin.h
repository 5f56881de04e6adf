// The cable of hardware supplied by a plug-in library: each cable operation
// maps onto an entry of the plug-in's descriptor, and the plug-in hands the
// TDO bits back through a table of server functions given at open.
#pragma once

#include "jtag_hw_plugin.h"
#include "jtag_server_chain.h"

#include <cstdint>
#include <string>
#include <vector>

struct PLUGIN_RECORD;

class JTAG_SERVER_EXTERNAL : public JTAG_SERVER_CHAIN {
public:
    JTAG_SERVER_EXTERNAL(PLUGIN_RECORD *record, const std::string &port, bool not_saved,
                         uint32_t requested);
    ~JTAG_SERVER_EXTERNAL() override;

    PLUGIN_RECORD *record() const { return record_; }
    bool is_open() const { return open_; }
    uint32_t clocks_queued() const { return queued_; }

    std::string hardware_name() const override;
    uint32_t capabilities() const override;
    std::string port_name() const override { return port_; }
    uint8_t open(uint32_t client_address) override;
    void close() override;
    uint8_t set_parameter_block(const std::string &name, const unsigned char *data,
                                size_t len) override;
    uint8_t set_parameter(const std::string &name, uint32_t value) override;
    uint8_t get_parameter_block(const std::string &name, char *buffer, size_t &len) override;
    uint8_t get_parameter(const std::string &name, uint32_t &value) override;
    void set_mode(bool flag) override;
    void access_pins(uint32_t pins, uint32_t *flags) override;
    void delay_us(uint32_t us) override;
    bool own_delay() const override;
    uint32_t shift_tdi(bool tms, BITSTREAM &stream, uint32_t first, uint32_t count) override;
    void clock(bool tms, bool tdi, uint32_t count) override;
    void shift_tdo(uint32_t count, bool tms_on_last) override;
    void pad_start(uint32_t count) override;
    void pad_end() override;
    bool flush(bool wait) override;
    int forget_port() override;

    // The server functions, reached through the table.
    void server_deliver(const uint32_t *words, uint32_t count);
    void server_skip(uint32_t count);
    void server_deliver_all(const uint32_t *words, uint32_t count);
    uint32_t server_wanted_run(uint32_t position);
    void server_end_block();

private:
    const JTAG_HW_DESCRIPTOR &d() const;
    bool table_b() const;
    void trace_clocks(uint8_t byte, uint32_t count);
    void trace_sync();
    // Sends the trace bytes whose TDO has come, with 0xFF after them when
    // the block ends.
    void send_trace(bool end_block);
    void trace_mark(uint32_t position, uint8_t bits);
    void skip_unwanted_run();

    PLUGIN_RECORD *record_;
    std::string port_;
    bool not_saved_;
    bool open_ = false;
    int handle_ = 0;
    uint32_t queued_ = 0, delivered_ = 0;
    uint32_t pad_pending_ = 0;
    bool pad_active_ = false;
    uint32_t pad_start_pos_ = 0;
    std::vector<bool> kept_; // the last TDO bits returned, oldest first
    bool tracing_ = false;
    std::vector<unsigned char> trace_;
    uint32_t trace_first_ = 0; // clock position of trace_[0]
};
