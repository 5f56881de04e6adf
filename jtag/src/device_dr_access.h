// Data-register accesses through a handle that holds the device lock: one
// device's register with every other device in BYPASS, or the registers of
// several devices in one scan.
#pragma once

#include "device_handle.h"

#include <cstdint>
#include <vector>

// One register access; the windows are given within the register.
struct DR_ACCESS {
    uint32_t length = 0;  // register bits
    uint32_t flags = 0;   // SCAN_* of chain_scan.h
    uint32_t write_offset = 0;
    uint32_t write_stream_offset = 0;  // first bit of the write stream used
    uint32_t write_length = 0;
    BITSTREAM *write = nullptr;
    uint32_t read_offset = 0;
    uint32_t read_stream_offset = 0;  // where the read bits go
    uint32_t read_length = 0;
    BITSTREAM *read = nullptr;
};

// 127 when the write stream ran dry before its end (the scan was cut and
// its read window gets nothing).
uint8_t access_dr(JTAG_SERVER_DEVICE &h, const DR_ACCESS &a);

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

// The registers of several devices, given in chain order, in one scan.  A
// write stream that runs dry cuts the scan without changing the answer.
uint8_t access_dr_multiple(JTAG_SERVER_DEVICE &locked, const std::vector<DR_MULTIPLE_PART> &parts,
                           uint32_t flags);
