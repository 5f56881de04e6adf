// Device-level accesses through an open handle that holds the device lock:
// instruction scans for one or several devices, idle clocks, reset, delays
// and pins, and putting a handle's instruction back into the chain before
// a data access.
#pragma once

#include "device_handle.h"

#include <cstdint>
#include <vector>

// Shifts instruction into the handle's device, every other device in
// BYPASS.  With out, the device's captured IR word after a flush.
uint8_t access_ir(JTAG_SERVER_DEVICE &h, uint32_t instruction, uint32_t *out);

// One IR scan setting the instruction of each handle's device; out, when
// given, gets each device's captured IR word.
uint8_t access_ir_multiple(JTAG_SERVER_DEVICE &locked,
                           const std::vector<JTAG_SERVER_DEVICE *> &handles,
                           const std::vector<uint32_t> &instructions, std::vector<uint32_t> *out);

// A raw chain handle's IR scan of the whole client stream (at least 2
// bits), which becomes the chain's IR length; dest, when given, gets the
// captured bits and must be as long.
uint8_t access_ir_fifo(JTAG_SERVER_DEVICE &h, BITSTREAM &stream, BITSTREAM *dest);

// count clocks in Run-Test/Idle, the move there included.
uint8_t run_test_idle(JTAG_SERVER_DEVICE &h, uint32_t count);
// The same in parts, for a command that spreads the clocks over slices:
// the refusals, the instruction put back and the move into Run-Test/Idle,
// with left the clocks still to run; then idle_clocks for each part.
uint8_t run_test_idle_start(JTAG_SERVER_DEVICE &h, uint32_t count, uint32_t &left);
void idle_clocks(JTAG_SERVER_DEVICE &h, uint32_t count);
// Test-Logic-Reset for the whole chain; refused while others use it.
uint8_t reset_device_tap(JTAG_SERVER_DEVICE &h);
uint8_t delay_device(JTAG_SERVER_DEVICE &h, uint32_t us);
uint8_t access_device_pins(JTAG_SERVER_DEVICE &h, uint32_t mask, uint32_t value, uint32_t *flags);

// Brings the handle's instruction (and selector value) back into the chain
// when something else replaced it.  True when anything was shifted; false
// with state set to 46 when the TAP was not in a state a scan starts from.
bool restore_instruction(JTAG_SERVER_DEVICE &h, uint8_t *status);

// The refusals every access through one handle's single instruction
// shares: 35 not locked, 45 neither a device nor a raw chain handle, 48
// not one instruction, 87 no valid chain; else 0.
uint8_t check_single_access(const JTAG_SERVER_DEVICE &h);
// The whole stream has arrived, waiting for it when it can.
bool stream_complete(BITSTREAM &s);
// After a scan that read something: the flush (a failure clears the valid
// flag), and nothing left pointing at the caller's destinations.  False
// when the cable failed.
bool flush_reads(JTAG_SERVER_CHAIN &c);
