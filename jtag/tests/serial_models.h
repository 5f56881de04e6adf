// Device models of the two serial stream types, driven through a cable's
// pins and clocks: a passive-serial device that takes a configuration
// stream, and an active-serial device that answers while selected.  Time
// is the caller's (simulated microseconds).  Both the in-process serial
// cable and the test hardware plug-in use them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// Input flags: bit 1 ready, bit 0 done.  Pin bit 1 clear holds the device
// in reset; released and ready, it takes one data bit per clock with TMS 1.
struct PassiveSerialModel {
    uint32_t config_bits = 0;
    uint64_t ready_after_us = 30000; // after the release
    uint64_t error_at_bit = 0;       // 0: never; else the ready flag drops there
    bool ready_in_reset = false;

    bool released = false, error = false;
    uint64_t released_at = 0;
    std::vector<bool> received;

    uint32_t flags(uint64_t now) const
    {
        if (!released)
            return ready_in_reset ? 2 : 0;
        bool ready = !error && now - released_at >= ready_after_us;
        bool done = config_bits > 0 && received.size() >= config_bits;
        return (ready ? 2u : 0u) | (done ? 1u : 0u);
    }
    void pins(uint32_t word, uint64_t now)
    {
        bool release = (word & 2) != 0;
        if (release && !released) {
            released_at = now;
            received.clear();
            error = false;
        }
        released = release;
    }
    void clock(bool tms, bool tdi, uint64_t now)
    {
        if (!tms || !(flags(now) & 2))
            return;
        received.push_back(tdi);
        if (error_at_bit && received.size() == error_at_bit)
            error = true;
    }
};

// Pin bit 3 clear selects the device; each selection is a session whose
// clocks with TMS 1 record TDI and answer reply(session, clock index).
struct ActiveSerialModel {
    std::function<bool(unsigned, size_t)> reply = [](unsigned, size_t) { return false; };
    bool selected = false;
    unsigned sessions = 0;
    size_t index = 0;
    std::vector<bool> received; // the last session's TDI bits

    void pins(uint32_t word)
    {
        bool select = (word & 8) == 0;
        if (select && !selected) {
            ++sessions;
            index = 0;
            received.clear();
        }
        selected = select;
    }
    bool clock(bool tms, bool tdi)
    {
        if (!selected || !tms)
            return false;
        received.push_back(tdi);
        return reply(sessions - 1, index++);
    }
};
