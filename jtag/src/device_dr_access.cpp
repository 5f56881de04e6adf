// Data-register scans of device handles, built on the chain scans.
#include "device_dr_access.h"

#include "chain_scan.h"
#include "device_access.h"

namespace {

// The states a client access may start from.
bool tap_stable(uint8_t s) {
    switch (s) {
    case TAP_RESET: case TAP_IDLE: case TAP_SELECT_DR: case TAP_PAUSE_DR:
    case TAP_UPDATE_DR: case TAP_SELECT_IR: case TAP_UPDATE_IR:
        return true;
    default:
        return false;
    }
}

// The whole stream has arrived, waiting for it when it can.
bool stream_complete(BITSTREAM &s) {
    if (s.producer_pos < s.length())
        s.need(s.length());
    return s.producer_pos >= s.length();
}

bool fits(uint32_t offset, uint32_t length, uint32_t within) {
    return uint64_t(offset) + length <= within;
}

}  // namespace

uint8_t access_dr(JTAG_SERVER_DEVICE &h, const DR_ACCESS &a) {
    if (!h.locked)
        return JS_NOT_LOCKED;
    if (!(h.type & (JTAG_SERVER_DEVICE::TYPE_DEVICE | JTAG_SERVER_DEVICE::TYPE_RAW)))
        return JS_BAD_ARGUMENT;
    if (h.ir_count != 1)
        return JS_IR_COUNT;
    if (!h.chain || !h.chain->valid)
        return JS_CHAIN_FAILED;
    JTAG_SERVER_CHAIN &c = *h.chain;
    CHAIN_DEVICE *d = h.chain_device();
    const bool selector = (h.claim_flags & 1) != 0;
    if (selector && (!a.write || a.write_offset != 0 || a.write_stream_offset != 0 ||
                     a.write_length != a.length || a.write->length() != a.length))
        return JS_BAD_ARGUMENT;
    // Windows outside the register or their streams would scan other
    // devices' bits or run past the buffers.
    CHAIN_SCAN s;
    s.total = a.length;
    s.flags = a.flags;
    s.write_start = a.write_offset;
    s.write_offset = a.write_stream_offset;
    s.write_length = a.write_length;
    s.write = a.write;
    s.read_start = a.read_offset;
    s.read_offset = a.read_stream_offset;
    s.read_length = a.read_length;
    s.read = a.read;
    if (!chain_scan_fits(s))
        return JS_BAD_ARGUMENT;
    if (!tap_stable(c.tap_state))
        return JS_BAD_STATE;
    uint8_t st = JS_OK;
    restore_instruction(h, &st);
    if (st != JS_OK)
        return st;
    if (a.length == 0) {
        if (!c.goto_capture(false))
            return JS_BAD_STATE;
        c.tap_step(true);
        c.tap_step(true);
        h.last_state = TAP_UPDATE_DR;
        return JS_OK;
    }
    if (selector) {
        if (!stream_complete(*a.write))
            return JS_MALFORMED;
        h.selector_value.assign(*a.write);
        if (d)
            d->selector.assign(*a.write);
    }
    if (!c.goto_capture(false))
        return JS_BAD_STATE;
    bool whole;
    if (d) {
        whole = device_dr_scan(c, static_cast<uint32_t>(h.device), a.length, s);
    } else {
        // A raw handle's register is the whole chain.
        if (s.write && s.write_length > 0 && s.write_start == 0 && s.write_length == s.total)
            s.flags |= SCAN_OUTSIDE_FREE | SCAN_FRONT_FREE;
        whole = chain_scan(c, false, s);
    }
    h.last_state = TAP_UPDATE_DR;
    return whole ? JS_OK : JS_MALFORMED;
}

uint8_t access_dr_multiple(JTAG_SERVER_DEVICE &locked, const std::vector<DR_MULTIPLE_PART> &parts,
                           uint32_t flags) {
    if (!locked.locked)
        return JS_NOT_LOCKED;
    // The registers are laid out in chain order: a handle on another
    // chain, or out of order, would put windows on top of each other.
    int prev = -1;
    for (const DR_MULTIPLE_PART &p : parts) {
        if (!p.handle || !(p.handle->type & JTAG_SERVER_DEVICE::TYPE_DEVICE) ||
            p.handle->chain != locked.chain || p.handle->device <= prev)
            return JS_BAD_ARGUMENT;
        prev = p.handle->device;
    }
    if (parts.size() != locked.ir_count)
        return JS_IR_COUNT;
    if (locked.claim_flags & 1)
        return JS_BAD_ARGUMENT;
    for (const DR_MULTIPLE_PART &p : parts)
        if (p.length == 0 || (p.write && !fits(p.write_offset, p.write->length(), p.length)) ||
            (p.read && !fits(p.read_offset, p.read->length(), p.length)))
            return JS_BAD_ARGUMENT;
    if (!locked.chain || !locked.chain->valid)
        return JS_CHAIN_FAILED;
    JTAG_SERVER_CHAIN &c = *locked.chain;
    const bool resume = (flags & SCAN_CONTINUE) != 0;
    if (resume ? c.tap_state != TAP_PAUSE_DR : !tap_stable(c.tap_state))
        return JS_BAD_STATE;

    std::vector<SCAN_WRITE_WINDOW> writes;
    std::vector<SCAN_READ_WINDOW> reads;
    uint32_t pos = 0;
    bool all_whole = true;
    prev = -1;
    for (const DR_MULTIPLE_PART &p : parts) {
        // Bypass bits of the devices before and between the handles.
        if (!resume)
            pos += static_cast<uint32_t>(p.handle->device - prev - 1);
        prev = p.handle->device;
        if (p.write && p.write->length() > 0)
            writes.push_back({pos + p.write_offset, p.write});
        if (p.read && p.read->length() > 0)
            reads.push_back({pos + p.read_offset, p.read->length(), p.read});
        all_whole = all_whole && p.write && p.write_offset == 0 && p.write->length() == p.length;
        pos += p.length;
    }
    if (!(flags & SCAN_PAUSE))
        pos += c.device_count() - static_cast<uint32_t>(prev) - 1;
    if (all_whole)
        flags |= SCAN_OUTSIDE_FREE | SCAN_FRONT_FREE;

    uint8_t st = JS_OK;
    restore_instruction(locked, &st);
    if (st != JS_OK)
        return st;
    if (!resume && !c.goto_capture(false))
        return JS_BAD_STATE;
    multi_device_scan(c, pos, flags, writes, reads);
    locked.last_state = (flags & SCAN_PAUSE) ? TAP_PAUSE_DR : TAP_UPDATE_DR;
    return JS_OK;
}
