// The chain monitor's notices (code 0xBE) and the scrambler that masks
// their data.  Clients share this header: the guard values and the
// generator's constants must match on both ends.  The scrambler hides
// nothing from anyone who has these constants; it only keeps casual readers
// of a capture from seeing plain clock traces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace chain_monitor {

// SET CHAIN MONITOR answers 1 (and does nothing) unless its guard number is
// one of these.
constexpr uint32_t GUARD_A = 0x4D6F6E31u, GUARD_B = 0x4D6F6E32u;
// One step of the scrambler: state = state * MULTIPLIER + ADDEND.
constexpr uint32_t MULTIPLIER = 1664525u, ADDEND = 1013904223u;
// Data bytes per notice.
constexpr size_t CHUNK_MAX = 1024;
constexpr uint8_t NOTICE_CODE = 0xBE, DESCRIPTION = 0xFC, TIME_MARK = 0xF2;

// Bytes below 0x80 are XORed with the state's low 7 bits, each advancing the
// state; the others pass.  The same walk undoes it.
class Scrambler {
public:
    void seed(uint32_t s) { state_ = s; }
    uint32_t state() const { return state_; }
    unsigned char apply(unsigned char b)
    {
        if (b >= 0x80)
            return b;
        b = static_cast<unsigned char>(b ^ (state_ & 0x7F));
        state_ = state_ * MULTIPLIER + ADDEND;
        return b;
    }

private:
    uint32_t state_ = 0;
};

// The notice payloads (channel 1) for one monitor record of the chain: a
// chain description in one notice with the scrambler state in its bytes 4
// to 7; other data in scrambled notices of at most CHUNK_MAX bytes, with the
// milliseconds mark after the last when not 0 and room remains.
std::vector<std::vector<unsigned char>> monitor_notices(Scrambler &s, uint32_t chain_id,
                                                        const unsigned char *record, size_t len,
                                                        uint32_t ms);

} // namespace chain_monitor
