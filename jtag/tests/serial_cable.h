// An in-process cable that serves a JTAG chain (the peer's TAP model) and
// the two serial stream types: its pins drive a passive-serial and an
// active-serial device model, and while a stream handle is open its clocks
// go to them instead of the TAP.  Delays pass in simulated time only.
#pragma once

#include "device_handle.h"
#include "serial_models.h"
#include "tap_cable.h"

#include <cstdint>
#include <limits>

class SerialCable : public TapCable {
public:
    using TapCable::TapCable;
    uint32_t capabilities() const override { return caps; }
    void access_pins(uint32_t word, uint32_t *flags) override
    {
        pin_log.push_back(word);
        passive.pins(word, now_us);
        active.pins(word);
        if (flags)
            *flags = chain_mode == 2 ? passive.flags(now_us) : 3;
    }
    void clock(bool tms, bool tdi, uint32_t count) override
    {
        if (chain_mode != 2 && chain_mode != 3) {
            TapCable::clock(tms, tdi, count);
            return;
        }
        for (uint32_t i = 0; i < count; ++i) {
            bool out = false;
            if (chain_mode == 2)
                passive.clock(tms, tdi, now_us);
            else
                out = active.clock(tms, tdi);
            tdo.push_back(out);
        }
    }
    void delay_us(uint32_t us) override
    {
        if (!flush(true))
            valid = false;
        now_us += us;
    }
    uint32_t caps = CAP_JTAG | CAP_PASSIVE_SERIAL | CAP_ACTIVE_SERIAL;
    uint64_t now_us = 0;
    PassiveSerialModel passive;
    ActiveSerialModel active;
};

// The client that holds the chain and device locks of a stream test.
class SerialTestClient : public JTAG_SERVER_CONNECTION {
public:
    bool dispatch(int) override { return true; }
    uint32_t peer_address() const override { return 0x7F000001; }
    unsigned client_number() const override { return 1; }
};

// A bit pattern that is not periodic in any chunk or byte length.
inline BITSTREAM serial_test_pattern(uint32_t bits)
{
    BITSTREAM s(bits);
    uint32_t x = 0x12345678u;
    for (uint32_t i = 0; i < bits; ++i) {
        x = x * 1103515245u + 12345u;
        s.set_bits(i, (x >> 16) & 1, 1);
    }
    return s;
}
