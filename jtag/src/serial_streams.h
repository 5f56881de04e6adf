// The streams of cables that load a device serially instead of through a
// JTAG chain: the passive-serial download, the active-serial stream and
// its repeated form that polls until a read value shows up.  They run on
// a handle opened on the whole chain with the matching stream type.
#pragma once

#include "bitstream.h"
#include "device_dr_access.h"
#include "device_handle.h"

#include <cstdint>

// Passive-serial download of stream: 0 done, 1 the device reported an
// error, 2 it never became ready, 127 the stream's data ran out; bits_sent
// (may be null) gets the bits sent and confirmed by the device.  Refusals:
// 45 not a passive-serial handle, 35 not locked, 87 no valid chain, 36 the
// chain holds a JTAG device list.
uint8_t passive_serial_stream(JTAG_SERVER_DEVICE *handle, BITSTREAM &stream, uint32_t *bits_sent);

// Shifts write with TMS 1 into an active-serial device, then reads read's
// length (when given) with TMS 1 and TDI 0.  The read bits arrive at the
// next flush.  127 when write ran dry (its unsent bits leave the capture
// queue); 126 when the cable serves no active-serial stream.
uint8_t active_serial_stream(JTAG_SERVER_DEVICE *handle, uint32_t value, BITSTREAM &write,
                             BITSTREAM *read);

// Repeats the active-serial stream and a flush until the read value equals
// expected under mask: 0.  1 when a guard is given (guard_mask not all
// zero) and the read value differs from guard_value under it; 2 when the
// time-out passed (the attempt that starts after it is the last, so a
// time-out of 0 runs one attempt); 87 when the flush failed; 126 when read
// is given with another length than mask; 83 without memory for a read
// stream of its own; a failed stream ends the repetition with its status.
// With slice, spread over calls as a repeated DR access is.
uint8_t active_serial_poll(JTAG_SERVER_DEVICE *handle, uint32_t value, BITSTREAM &write,
                           BITSTREAM *read, const BITSTREAM &mask, const BITSTREAM &expected,
                           const BITSTREAM &guard_mask, const BITSTREAM &guard_value,
                           uint32_t timeout_ms, REPEAT_SLICE *slice = nullptr);
