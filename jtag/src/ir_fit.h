// IR-length fitting helpers shared with detection; the fitting itself is a
// set of JTAG_SERVER_CHAIN members (ir_fit.cpp).
#pragma once

#include "bitstream.h"

#include <cstdint>

struct CHAIN_DEVICE;

// Whether length captured IR bits at start read the device's Capture-IR
// value under its mask, followed by its extra bits all 1.
bool ir_capture_fits(const BITSTREAM &captured, const CHAIN_DEVICE &d, uint32_t start,
                     uint32_t length);
