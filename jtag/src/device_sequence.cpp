// The raw clocking of a sequence and the device replay: the client sees
// its own device's register as if it were alone on the chain.
#include "device_sequence.h"

#include "device_access.h"

#include <algorithm>

namespace {

bool bit(const BITSTREAM &s, uint32_t i)
{
    return s.get_bits(i, 1) != 0;
}

// Clocks bits [from, to) of a raw sequence, pieces at a time as the data
// arrives.  False when a stream's data ran out.
bool play_raw(JTAG_SERVER_CHAIN &c, BITSTREAM &tms, BITSTREAM &tdi, BITSTREAM *tdo, uint32_t n)
{
    uint32_t pos = 0;
    while (pos < n) {
        uint32_t end_tms = 0, end_tdi = 0;
        if (!JTAG_SERVER_CHAIN::stream_piece(tms, 0, n, pos, end_tms) ||
            !JTAG_SERVER_CHAIN::stream_piece(tdi, 0, n, pos, end_tdi))
            return false;
        const uint32_t end = std::min(end_tms, end_tdi);
        if (tdo)
            c.capture_tdo(tdo, pos, end - pos);
        else
            c.skip_tdo(end - pos);
        // Runs of equal levels go to the cable in one call.
        while (pos < end) {
            const bool m = bit(tms, pos), d = bit(tdi, pos);
            uint32_t run = 1;
            while (pos + run < end && bit(tms, pos + run) == m && bit(tdi, pos + run) == d)
                ++run;
            c.clock(m, d, run);
            for (uint32_t i = 0; i < run; ++i)
                c.tap_state = tap_next(c.tap_state, m);
            pos += run;
        }
    }
    return true;
}

// The walk of a device sequence from start: 0 when every rule holds.
uint8_t walk(uint8_t start, const BITSTREAM &tms, uint32_t ir_length)
{
    uint8_t state = start;
    uint32_t in_shift_ir = 0;
    if (state == TAP_RESET)
        return JS_BAD_SEQUENCE;
    for (uint32_t i = 0; i < tms.length(); ++i) {
        const bool m = bit(tms, i);
        switch (state) {
        case TAP_EXIT1_DR:
        case TAP_EXIT2_DR:
        case TAP_EXIT1_IR:
        case TAP_EXIT2_IR:
            if (!m)
                return JS_BAD_SEQUENCE;
            break;
        case TAP_CAPTURE_IR:
            if (m)
                return JS_BAD_SEQUENCE;
            in_shift_ir = 0;
            break;
        case TAP_SHIFT_IR:
            ++in_shift_ir;
            break;
        default:
            break;
        }
        state = tap_next(state, m);
        if (state == TAP_RESET)
            return JS_BAD_SEQUENCE;
        if (state == TAP_UPDATE_IR && in_shift_ir != ir_length)
            return JS_BAD_SEQUENCE;
    }
    switch (state) {
    case TAP_IDLE:
    case TAP_SELECT_DR:
    case TAP_SHIFT_DR:
    case TAP_UPDATE_DR:
    case TAP_SELECT_IR:
    case TAP_UPDATE_IR:
        return JS_OK;
    default:
        return JS_BAD_SEQUENCE;
    }
}

// Clocks of the sequence sent as they are: TDI 1, TDO skipped, and the
// client's TDO bits read 1.
void send_unchanged(JTAG_SERVER_CHAIN &c, const BITSTREAM &tms, BITSTREAM *tdo, uint32_t from,
                    uint32_t to)
{
    while (from < to) {
        const bool m = bit(tms, from);
        uint32_t run = 1;
        while (from + run < to && bit(tms, from + run) == m)
            ++run;
        c.skip_tdo(run);
        c.clock(m, true, run);
        for (uint32_t i = 0; i < run; ++i)
            c.tap_state = tap_next(c.tap_state, m);
        if (tdo)
            for (uint32_t i = 0; i < run; ++i)
                tdo->set_bits(from + i, 1, 1);
        from += run;
    }
}

uint8_t replay_on_device(JTAG_SERVER_DEVICE &h, const CHAIN_DEVICE &d, BITSTREAM &tms,
                         BITSTREAM &tdi, BITSTREAM *tdo)
{
    JTAG_SERVER_CHAIN &c = *h.chain;
    const uint32_t n = tms.length();
    const uint32_t p = static_cast<uint32_t>(h.device);
    const uint32_t after = c.device_count() - 1 - p;
    uint8_t st = JS_OK;
    restore_instruction(h, &st);
    if (st != JS_OK)
        return st;
    // The walk assumes the TAP where the handle left it; the two Update
    // states lead on alike.
    auto is_update = [](uint8_t s) { return s == TAP_UPDATE_DR || s == TAP_UPDATE_IR; };
    if (c.tap_state != h.last_state && !(is_update(c.tap_state) && is_update(h.last_state))) {
        if (!is_update(c.tap_state))
            return JS_BAD_STATE;
        switch (h.last_state) {
        case TAP_IDLE:
            c.tap_step(false);
            break;
        case TAP_SELECT_DR:
            c.tap_step(true);
            break;
        case TAP_SELECT_IR:
            c.tap_step(true);
            c.tap_step(true);
            break;
        default:
            return JS_BAD_STATE;
        }
    }

    uint8_t state = h.last_state;
    uint32_t pending = 0;
    uint32_t i = 0;
    while (i < n) {
        const bool m = bit(tms, i);
        // A sequence may go on inside the register a former one left
        // the TAP in: its bypass bits in front were shifted then.
        const bool resumed = state == TAP_SHIFT_DR;
        if (resumed || (state == TAP_CAPTURE_DR && !m)) {
            uint32_t a = i;
            if (!resumed) {
                send_unchanged(c, tms, tdo, pending, i + 1);
                if (p > 0) {
                    c.skip_tdo(p);
                    c.clock(false, true, p);
                }
                a = i + 1;
            }
            // The register's own stretch, up to the clock that leaves it.
            uint32_t b = a;
            while (b < n && !bit(tms, b))
                ++b;
            const bool leaves = b < n;
            const uint32_t len = (leaves ? b + 1 : n) - a;
            if (tdo)
                c.capture_tdo(tdo, a, len);
            else
                c.skip_tdo(len);
            if (leaves && after == 0) {
                c.shift_tdi(false, tdi, a, len - 1);
                c.clock(true, bit(tdi, a + len - 1), 1);
            } else {
                c.shift_tdi(false, tdi, a, len);
                if (leaves) {
                    c.skip_tdo(after);
                    if (after > 1)
                        c.clock(false, true, after - 1);
                    c.clock(true, true, 1);
                }
            }
            state = leaves ? TAP_EXIT1_DR : TAP_SHIFT_DR;
            c.tap_state = state;
            i = pending = a + len;
            continue;
        }
        state = tap_next(state, m);
        ++i;
        if (state != TAP_CAPTURE_IR)
            continue;
        send_unchanged(c, tms, tdo, pending, i);
        // The walk made sure: one clock into Shift-IR, the IR stretch, one
        // clock into Update-IR.
        const uint32_t a = i + 1, len = d.ir_length;
        BITSTREAM ir(c.total_ir_length, true);
        uint32_t value = 0;
        for (uint32_t k = 0; k < len; ++k) {
            const bool v = bit(tdi, a + k);
            ir.set_bits(static_cast<uint32_t>(d.ir_position) + k, v, 1);
            if (k < 32)
                value |= uint32_t(v) << k;
            if (tdo)
                tdo->set_bits(a + k, 0, 1);
        }
        h.handle_ir.assign(ir);
        h.ir_tag = -1;
        h.ir_count = 1;
        h.claim_flags = h.claim_flags_of(value);
        if (h.claim_flags & 1) {
            h.selector_ir.assign(ir);
            h.selector_tag = -1;
        }
        c.shift_ir(ir, -1, nullptr);
        state = TAP_UPDATE_IR;
        i = pending = a + len + 1;
    }
    send_unchanged(c, tms, tdo, pending, n);
    c.tap_state = state;
    h.last_state = state;
    return JS_OK;
}

} // namespace

uint8_t any_sequence(JTAG_SERVER_DEVICE &h, BITSTREAM &tms, BITSTREAM &tdi, BITSTREAM *tdo)
{
    if (uint8_t st = check_single_access(h))
        return st;
    const uint32_t n = tms.length();
    if (tdi.length() != n || (tdo && tdo->length() < n))
        return JS_BAD_ARGUMENT;
    JTAG_SERVER_CHAIN &c = *h.chain;
    const CHAIN_DEVICE *d = (h.type & JTAG_SERVER_DEVICE::TYPE_DEVICE) ? h.chain_device() : nullptr;
    if (!d) {
        if (!play_raw(c, tms, tdi, tdo, n)) {
            // The chain was left somewhere the engine cannot know.
            c.valid = false;
            h.last_state = c.tap_state;
            return JS_MALFORMED;
        }
        h.last_state = c.tap_state;
        return JS_OK;
    }
    if (!stream_complete(tms) || !stream_complete(tdi))
        return JS_MALFORMED;
    if (uint8_t st = walk(h.last_state, tms, d->ir_length))
        return st;
    if (uint8_t st = replay_on_device(h, *d, tms, tdi, tdo))
        return st;
    if (tdo) {
        // The bits the engine set itself are only handed on with the
        // captured ones.
        flush_reads(c);
        if (!c.valid)
            return JS_CHAIN_FAILED;
        tdo->producer_pos = std::max(tdo->producer_pos, n);
        tdo->produced();
    }
    return JS_OK;
}
