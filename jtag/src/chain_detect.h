// Helpers of chain detection shared with the commands and the tests; the
// detection itself is a set of JTAG_SERVER_CHAIN members (chain_detect.cpp).
#pragma once

#include "jtag_server_chain.h"

#include <cstdint>

enum : uint32_t {
    DETECT_MARKER = 0x0FECC0FFu,  // shifted in least significant bit first
    DETECT_SEARCH_BITS = 16418,   // longest read of one measurement
    DETECT_BYPASS_CLOCKS = 16320, // ones that put every IR in BYPASS
};

// From Capture-xR: shifts the whole value (TMS 1 on its last bit) into
// Update-xR, capturing into capture when given.
void detect_shift_register(JTAG_SERVER_CHAIN &chain, bool ir, BITSTREAM &value, BITSTREAM *capture);

// Steps after the measurements: the device list from CapturedDR and
// CapturedBypass, the fitting, the pad IR and the normal bypass capture.
uint8_t build_device_list(JTAG_SERVER_CHAIN &chain, bool all_idcode);
