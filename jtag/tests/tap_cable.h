// A cable for the unit tests whose chain is the test peer's TAP model in
// the same process: no socket, every clock answered at once.
#pragma once

#include "jtag_server_chain.h"
#include "sim_peer.h"

#include <string>
#include <utility>
#include <vector>

// A cable whose chain is the peer's TAP model in this process.
class TapCable : public JTAG_SERVER_CHAIN {
public:
    explicit TapCable(std::vector<SimPeerDevice> devices = {}, uint32_t requested = 0x100)
        : JTAG_SERVER_CHAIN(requested), tap(devices)
    {
    }
    std::string hardware_name() const override { return "Tap"; }
    uint32_t capabilities() const override { return CAP_JTAG; }
    std::string port_name() const override { return port; }
    uint8_t open(uint32_t) override { return JS_OK; }
    void close() override {}
    void access_pins(uint32_t pins, uint32_t *flags) override
    {
        pin_log.push_back(pins);
        if (flags)
            *flags = (pins & 4) ? 3 : 1;
    }
    void clock(bool tms, bool tdi, uint32_t count) override
    {
        for (uint32_t i = 0; i < count; ++i) {
            sent.push_back({tms, tdi});
            tdo.push_back(tap.clock(tms, tdi));
        }
    }
    // TDO is fed back at once, so no pad is needed: an extra clock would
    // shift the fed-back bits one place.
    void pad_start(uint32_t) override {}
    void shift_tdo(uint32_t count, bool tms_on_last) override
    {
        for (uint32_t i = 0; i < count; ++i) {
            const bool tms = tms_on_last && i + 1 == count, tdi = tap.peek_tdo();
            sent.push_back({tms, tdi});
            tdo.push_back(tap.clock(tms, tdi));
        }
    }
    bool flush(bool) override
    {
        if (flip_at >= 0 && static_cast<size_t>(flip_at) < tdo.size())
            tdo[static_cast<size_t>(flip_at)] = !tdo[static_cast<size_t>(flip_at)];
        flip_at = -1;
        for (bool b : tdo)
            deliver_tdo(b, 1);
        tdo.clear();
        return !fail;
    }
    SimTap tap;
    std::vector<bool> tdo;
    std::vector<std::pair<bool, bool>> sent; // TMS and TDI of every clock
    std::vector<uint32_t> pin_log;
    std::string port = "lpt1@378";
    bool fail = false;
    int flip_at = -1; // the TDO of this clock of the next flush reads inverted
};
