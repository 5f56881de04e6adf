// Free TMS/TDI sequences through a handle that holds the device lock.  A
// raw chain handle clocks them as given; a device handle's sequence is
// checked against the TAP and replayed so that its data shifts reach only
// the handle's device, every other device in BYPASS.
#pragma once

#include "device_handle.h"

#include <cstdint>

// tms and tdi are of one length; tdo (may be null) gets one bit per clock.
// 49 when a device handle's sequence would reset the TAP, pause or
// re-enter a shift, leave Capture-IR without shifting, shift an IR stretch
// of another length than the device's IR, or end in a state a scan does
// not start from; 127 when the streams' data is missing.
uint8_t any_sequence(JTAG_SERVER_DEVICE &h, BITSTREAM &tms, BITSTREAM &tdi, BITSTREAM *tdo);
