/*
 * Sends bit streams to a device by setting a chain's pin word and shifting TDI. The passive mode
 * resets the device, pushes the data in chunks and watches two input flags; the active mode
 * selects a device, writes, and can read back. Each entry point begins with check_handle, so the
 * handle must be locked and its chain valid before a pin moves. active_serial_poll runs whole
 * active streams through repeat_attempts and flushes before it compares what was read. The pin
 * word lives in the chain, and a failed flush clears the chain's valid flag, which check_handle
 * then refuses.
 */
#include "serial_streams.h"

#include "device_dr_access.h"
#include "jtag_status.h"
#include "platform.h"

#include <algorithm>

namespace {

// Pin words of the serial modes; the chain's pin word keeps its bit 4.
constexpr uint32_t PINS_KEPT = 0x10;
constexpr uint32_t PS_HOLD = 0x09;   // device held in configuration reset
constexpr uint32_t PS_RUN = 0x0B;    // device released
constexpr uint32_t AS_SELECT = 0x03; // active-serial device selected
constexpr uint32_t AS_IDLE = 0x0B;
constexpr uint32_t FLAG_DONE = 0x1;  // input bit 0
constexpr uint32_t FLAG_READY = 0x2; // input bit 1

constexpr uint32_t PS_CHUNK_BITS = 8192;
constexpr uint32_t PS_RESET_US = 100000;
constexpr uint32_t PS_READY_STEP_US = 10000;
constexpr uint32_t PS_READY_LIMIT_US = 5000000;

// Sets the pins of a serial mode and reads the two input flags.
uint32_t set_pins(JTAG_SERVER_CHAIN &c, uint32_t mode)
{
    // Only bit 4 survives from the old word: 0x1B with mode 0x09 becomes 0x19.
    c.pin_word = (c.pin_word & PINS_KEPT) | mode;
    // Both flags start set, so if access_pins leaves them alone the device seems ready while held
    // in reset, and the passive stream ends with JS_WRONG.
    uint32_t flags = 3;
    c.access_pins(c.pin_word, &flags);
    return flags;
}

// The checks every stream starts with; 0 when it may run.
uint8_t check_handle(const JTAG_SERVER_DEVICE *h, uint32_t type)
{
    if (!h || !(h->type & type))
        return JS_BAD_ARGUMENT;
    if (!h->locked)
        return JS_NOT_LOCKED;
    if (!h->chain || !h->chain->valid)
        return JS_CHAIN_FAILED;
    return JS_OK;
}

} // namespace

uint8_t passive_serial_stream(JTAG_SERVER_DEVICE *h, BITSTREAM &stream, uint32_t *bits_sent)
{
    if (bits_sent)
        *bits_sent = 0;
    if (uint8_t st = check_handle(h, JTAG_SERVER_DEVICE::TYPE_PASSIVE))
        return st;
    JTAG_SERVER_CHAIN &c = *h->chain;
    if (c.jtag_list)
        return JS_LOCKED;

    uint8_t result = JS_OK;
    uint32_t confirmed = 0;
    set_pins(c, PS_HOLD);
    c.delay_us(PS_RESET_US);
    if (set_pins(c, PS_HOLD) & FLAG_READY)
        result = JS_WRONG; // a device held in reset must not answer ready

    uint32_t flags = set_pins(c, PS_RUN);
    if (result == JS_OK) {
        // Only the delays are counted: 5000000 / 10000 allows at most 500 waits, with the flags
        // read again after each.
        for (uint32_t waited = 0; !(flags & FLAG_READY) && waited < PS_READY_LIMIT_US;
             waited += PS_READY_STEP_US) {
            c.delay_us(PS_READY_STEP_US);
            flags = set_pins(c, PS_RUN);
        }
        if (!(flags & FLAG_READY))
            result = 2;
        else if (flags & FLAG_DONE)
            result = JS_WRONG;
    }

    const uint32_t total = stream.length();
    while (result == JS_OK && confirmed < total) {
        // A stream of 20000 bits goes out as 8192, 8192 and 3616.
        uint32_t n = std::min(PS_CHUNK_BITS, total - confirmed);
        c.skip_tdo(n);
        uint32_t sent = c.shift_tdi(true, stream, confirmed, n);
        if (sent < n) {
            // skip_tdo was told of n bits before the shift, so after a short shift the n - sent
            // bits that never went out are taken off again.
            c.cut_capture_tail(n - sent, {});
            result = JS_MALFORMED;
            break;
        }
        bool complete = confirmed + n == total;
        flags = set_pins(c, PS_RUN);
        // Ready must hold after each chunk. Done is an error before the last chunk; with the last
        // it may show, but it is required only after the flush below.
        if (!(flags & FLAG_READY) || ((flags & FLAG_DONE) && !complete)) {
            result = JS_WRONG;
            // A refusal at the first chunk reports 1 instead of the 0 of a stream stopped before
            // shifting; at the third chunk the count stays 16384.
            confirmed = std::max<uint32_t>(confirmed, 1);
            break;
        }
        confirmed += n;
    }

    if (result == JS_OK) {
        if (!c.flush(true))
            c.valid = false;
        flags = set_pins(c, PS_RUN);
        if ((flags & (FLAG_READY | FLAG_DONE)) != (FLAG_READY | FLAG_DONE))
            result = JS_WRONG;
    } else {
        set_pins(c, PS_RUN);
    }
    if (bits_sent)
        *bits_sent = confirmed;
    return result;
}

uint8_t active_serial_stream(JTAG_SERVER_DEVICE *h, uint32_t /*value*/, BITSTREAM &write,
                             BITSTREAM *read)
{
    if (uint8_t st = check_handle(h, JTAG_SERVER_DEVICE::TYPE_ACTIVE))
        return st;
    JTAG_SERVER_CHAIN &c = *h->chain;
    if (!(c.capabilities() & CAP_ACTIVE_SERIAL))
        return JS_UNKNOWN;
    c.pin_word = (c.pin_word & PINS_KEPT) | AS_SELECT;
    c.access_pins(c.pin_word, nullptr);
    const uint32_t n = write.length();
    c.skip_tdo(n);
    uint32_t sent = c.shift_tdi(true, write, 0, n);
    if (sent < n) {
        c.cut_capture_tail(n - sent, {});
        return JS_MALFORMED;
    }
    // The read-back is clocked after the write, while the device is still selected. Nothing is
    // flushed here, so a caller that needs the bits flushes first, as active_serial_poll does.
    if (read && read->length() > 0) {
        c.capture_tdo(read, 0, read->length());
        c.clock(true, false, read->length());
    }
    c.pin_word = (c.pin_word & PINS_KEPT) | AS_IDLE;
    c.access_pins(c.pin_word, nullptr);
    return JS_OK;
}

uint8_t active_serial_poll(JTAG_SERVER_DEVICE *h, uint32_t value, BITSTREAM &write, BITSTREAM *read,
                           const BITSTREAM &mask, const BITSTREAM &expected,
                           const BITSTREAM &guard_mask, const BITSTREAM &guard_value,
                           uint32_t timeout_ms, REPEAT_SLICE *slice)
{
    if (uint8_t st = check_handle(h, JTAG_SERVER_DEVICE::TYPE_ACTIVE))
        return st;
    BITSTREAM own;
    if (read) {
        if (read->length() != mask.length())
            return JS_UNKNOWN;
    } else {
        if (mask.length() > 0 && !own.resize(mask.length()))
            return JS_NO_MEMORY;
        // Without a caller's buffer the answer goes to a local one of the mask's length, so the
        // comparisons below work the same either way.
        read = &own;
    }
    JTAG_SERVER_CHAIN &c = *h->chain;
    const bool guarded = any_bit_set(guard_mask);
    // DR repeat's attempts and time-out, without the wait notice.
    return repeat_attempts(
        timeout_ms, slice, [] {},
        [&]() -> uint8_t {
            if (uint8_t st = active_serial_stream(h, value, write, read))
                return st;
            if (!c.flush(true))
                c.valid = false;
            if (!c.valid)
                return JS_CHAIN_FAILED;
            // The guard is compared first: a reading that breaks it gives JS_WRONG even when it
            // matches expected under mask.
            if (guarded && !read->equals_masked(guard_mask, guard_value))
                return JS_WRONG;
            return read->equals_masked(mask, expected) ? JS_OK : 2;
        });
}
