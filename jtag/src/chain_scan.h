// The scan routines behind every register access: one window-based scan of
// the whole chain, its device-level placement (the other devices in
// BYPASS), and the scan of several devices' registers at once.  The TAP is
// in Capture-xR (or Pause-DR for a continued multi-device scan) when they
// start.
#pragma once

#include "jtag_server_chain.h"

#include <cstdint>
#include <vector>

// DR access flags.
enum : uint32_t {
    SCAN_OUTSIDE_FREE = 0x01, // bits outside the write window are don't-care
    SCAN_FRONT_FREE = 0x02,   // with 0x01: the scan may be cut at its front
    SCAN_EXACT = 0x10,        // no front cut and no cable scan length
    SCAN_PAUSE = 0x20,        // end in Pause-DR
    SCAN_CONTINUE = 0x40,     // continue from Pause-DR
};

// Positions count from the TDO end of the chain: the bit clocked in at
// scan position k ends at chain position k, and the bit read at clock k is
// the captured content of chain position k.
struct CHAIN_SCAN {
    uint32_t total = 0;
    uint32_t flags = 0;
    uint32_t write_start = 0;
    uint32_t write_offset = 0; // first bit of the write stream used
    uint32_t write_length = 0;
    BITSTREAM *write = nullptr;
    uint32_t read_start = 0;
    uint32_t read_offset = 0; // where the read bits go in the destination
    uint32_t read_length = 0;
    BITSTREAM *read = nullptr;
};

// True when both windows lie inside the scan.
bool chain_scan_fits(const CHAIN_SCAN &scan);

// One scan from Capture-xR to Update-xR (TAP state 15 for an IR scan, 8
// for a DR scan).  The windows must fit (chain_scan_fits).  False when the
// write stream ran dry, or the client the scan is for went in the middle
// of it: the scan then left Shift-xR early and its read window gets
// nothing; also for a scan of no bits, which clocks nothing.
bool chain_scan(JTAG_SERVER_CHAIN &chain, bool ir, CHAIN_SCAN scan);

// A DR scan of one device's register of length bits, with every other
// device in BYPASS: the windows are given within the register.  A write of
// the whole register from its first bit makes the other bits don't-care.
bool device_dr_scan(JTAG_SERVER_CHAIN &chain, uint32_t position, uint32_t length, CHAIN_SCAN scan);

struct SCAN_WRITE_WINDOW {
    uint32_t offset;   // chain position of the stream's first bit
    BITSTREAM *stream; // written whole
};
struct SCAN_READ_WINDOW {
    uint32_t offset; // chain position of the first bit read
    uint32_t length;
    BITSTREAM *dest; // filled from its first bit
};

// Several windows in chain order, none overlapping and all inside the
// scan; no cable scan length.  Ends in Pause-DR
// (state 6) with SCAN_PAUSE, else in Update-DR.  False when a write
// stream ran dry, or the scan's client went, and the scan was cut.
bool multi_device_scan(JTAG_SERVER_CHAIN &chain, uint32_t total, uint32_t flags,
                       const std::vector<SCAN_WRITE_WINDOW> &writes,
                       const std::vector<SCAN_READ_WINDOW> &reads);
