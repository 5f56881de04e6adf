// Data-register accesses through a handle that holds the device lock: one
// device's register with every other device in BYPASS, or the registers of
// several devices in one scan.
#pragma once

#include "device_handle.h"
#include "platform.h"

#include <cstdint>
#include <vector>

// One register access; the windows are given within the register.
struct DR_ACCESS {
    uint32_t length = 0; // register bits
    uint32_t flags = 0;  // SCAN_* of chain_scan.h
    uint32_t write_offset = 0;
    uint32_t write_stream_offset = 0; // first bit of the write stream used
    uint32_t write_length = 0;
    BITSTREAM *write = nullptr;
    uint32_t read_offset = 0;
    uint32_t read_stream_offset = 0; // where the read bits go
    uint32_t read_length = 0;
    BITSTREAM *read = nullptr;
};

// 127 when the write stream ran dry before its end (the scan was cut and
// its read window gets nothing).
uint8_t access_dr(JTAG_SERVER_DEVICE &h, const DR_ACCESS &a);
// The same after the refusals of check_single_access: the chain poll runs
// it for a handle that holds no lock.
uint8_t run_dr_access(JTAG_SERVER_DEVICE &h, const DR_ACCESS &a);

// One handle's part of a multiple access: its register of length bits, the
// write stream written whole at write_offset, the read stream filled whole
// from read_offset.
struct DR_MULTIPLE_PART {
    JTAG_SERVER_DEVICE *handle = nullptr;
    uint32_t length = 0;
    uint32_t write_offset = 0;
    BITSTREAM *write = nullptr;
    uint32_t read_offset = 0;
    BITSTREAM *read = nullptr;
};

// The registers of several devices, given in chain order, in one scan; 127
// when a write stream ran dry (the scan was cut).
uint8_t access_dr_multiple(JTAG_SERVER_DEVICE &locked, const std::vector<DR_MULTIPLE_PART> &parts,
                           uint32_t flags);

// Where a repetition stands when a command spreads it over slices: the
// tick of its first attempt, and how long one call may go on.  A call that
// ends for the slice sets slice_over (its answer is then 2): calling again
// with the same record goes on with the same time-out.
struct REPEAT_SLICE {
    uint32_t slice_ms = 0;
    bool started = false;
    uint32_t start = 0;
    bool slice_over = false;
};

// The checks of a repeated access: the read value against expected under
// mask, and against guard_value under guard_mask when that has a bit set.
// Without a slice the repetition runs to its end in one call.
struct DR_CHECK {
    const BITSTREAM *mask = nullptr;
    const BITSTREAM *expected = nullptr;
    const BITSTREAM *guard_mask = nullptr;
    const BITSTREAM *guard_value = nullptr;
    uint32_t timeout_ms = 0;
    REPEAT_SLICE *slice = nullptr;
};

// Repeats one register scan and a flush until the read window, mask
// length bits at read_stream_offset within the register, equals expected
// under mask: 0.  1 on a guard hit; 2 when the time-out passed (the
// attempt that starts after it is the last, so 0 runs one attempt); 87
// when the flush failed; 126 when read is given at another offset or
// with another length than mask; 127 when the write stream ran dry.  The
// chain-lock holder gets the wait notice before each attempt inside the
// time-out.  write (may be null) is written whole at write_offset.
uint8_t access_dr_repeat(JTAG_SERVER_DEVICE &h, uint32_t length, uint32_t flags,
                         uint32_t write_offset, BITSTREAM *write, uint32_t read_offset,
                         BITSTREAM *read, uint32_t read_stream_offset, const DR_CHECK &check);

// The multiple form: every part needs a read stream; each attempt starts
// at Capture-DR and ends in Update-DR, every device outside the handles
// in BYPASS.  0 when every read value equals expected under mask, 1 when
// a guard is given and some read value differs from guard_value under
// guard_mask, else 2 once the time-out passed.  No wait notice.
uint8_t access_dr_repeat_multiple(JTAG_SERVER_DEVICE &locked,
                                  const std::vector<DR_MULTIPLE_PART> &parts, uint32_t flags,
                                  const DR_CHECK &check);

// True when some bit of s is 1 (a guard mask that asks for a check).
bool any_bit_set(const BITSTREAM &s);

// Runs attempt until it answers something other than 2; the attempt that
// starts after timeout_ms has passed is the last.  before() runs ahead of
// every attempt that starts inside the time-out.  With a slice, a call
// also ends (answering 2, slice_over set) once its slice is used up after
// at least one attempt.
template <class Before, class Attempt>
uint8_t repeat_attempts(uint32_t timeout_ms, REPEAT_SLICE *slice, Before before, Attempt attempt)
{
    const uint32_t entered = plat_ticks();
    REPEAT_SLICE whole;
    REPEAT_SLICE &s = slice ? *slice : whole;
    if (!s.started) {
        s.started = true;
        s.start = entered;
    }
    s.slice_over = false;
    for (bool first = true;; first = false) {
        const uint32_t began = plat_ticks();
        if (slice && !first && began - entered >= slice->slice_ms) {
            slice->slice_over = true;
            return 2;
        }
        const bool late = began - s.start >= timeout_ms;
        if (!late)
            before();
        uint8_t st = attempt();
        if (st != 2 || late)
            return st;
    }
}
