// Where the devices' instruction registers lie in a chain's IR chain: the
// fitting that places them from the IR captures, the lengths of the part
// database and the lengths saved for this chain, and their saving.  A
// member of its JTAG_SERVER_CHAIN, whose devices and captures it reads and
// whose devices' IR positions and lengths it sets (ir_fit.cpp).
#pragma once

#include "bitstream.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct CHAIN_DEVICE;
class JTAG_SERVER_CHAIN;

// Whether length captured IR bits at start read the device's Capture-IR
// value under its mask, followed by its extra bits all 1.
bool ir_capture_fits(const BITSTREAM &captured, const CHAIN_DEVICE &d, uint32_t start,
                     uint32_t length);

class CHAIN_IR_LAYOUT {
public:
    explicit CHAIN_IR_LAYOUT(JTAG_SERVER_CHAIN &chain) : chain_(chain) {}
    CHAIN_IR_LAYOUT(const CHAIN_IR_LAYOUT &) = delete;
    CHAIN_IR_LAYOUT &operator=(const CHAIN_IR_LAYOUT &) = delete;

    // Places every device's IR from the chain's captures; false when they
    // contradict each other.  Lengths only a guess could settle are saved.
    bool resolve_ir_lengths();
    // 16 hexadecimal digits, or empty when every device has an IDCODE.
    std::string chain_hash() const;
    // The saved lengths of this chain's devices without an IDCODE; false
    // when none are saved or they do not match the chain.
    bool load_saved_lengths();
    bool all_unknown_placed() const;
    void clear_unsaved_lengths();
    // IR bits at the TDO end of the IR chain that belong to no device.
    uint32_t leading_pad = 0;

private:
    // c marks the IR bits where a device's IR may start.
    bool fit_ir(const BITSTREAM &c, size_t &first, size_t &end, uint32_t &low, uint32_t &high);
    bool fit_by_count(const BITSTREAM &c, size_t &first, size_t &end, uint32_t &low,
                      uint32_t &high);
    bool fit_equal(const BITSTREAM &c, size_t &first, size_t &end, uint32_t &low, uint32_t &high);
    bool fit_by_trial(const BITSTREAM &c, size_t &first, size_t &end, uint32_t &low,
                      uint32_t &high);
    void save_lengths();

    JTAG_SERVER_CHAIN &chain_;
};
