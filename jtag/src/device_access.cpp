// Instruction scans, idle clocks, reset, delays and pins of device handles.
#include "device_access.h"

#include "chain_poll.h"
#include "chain_scan.h"

#include <algorithm>

namespace {

// The chain a locked handle may scan, or the refusal.
uint8_t usable_chain(const JTAG_SERVER_DEVICE &h)
{
    // Callers rely on this order: an unlocked handle hears JS_NOT_LOCKED even when its chain has
    // failed, and a null chain counts as a failed one.
    if (!h.locked)
        return JS_NOT_LOCKED;
    if (!h.chain || !h.chain->valid)
        return JS_CHAIN_FAILED;
    return JS_OK;
}

// Instruction v is claimed on d by some handle, none of them owner.
bool claimed_by_others(const CHAIN_DEVICE &d, uint32_t v, const JTAG_SERVER_DEVICE *owner)
{
    // Several handles may claim the same instruction; one claim by owner among them is enough to
    // let it through.
    auto range = d.claims.equal_range(CHAIN_CLAIM_KEY(0, v));
    // none_of is true for an empty range, so without this exit an unclaimed instruction would be
    // refused to everyone.
    if (range.first == range.second)
        return false;
    return std::none_of(range.first, range.second,
                        [owner](const auto &c) { return c.second.owner == owner; });
}

// A device's IR bits lie inside the chain IR.
bool ir_placed(const JTAG_SERVER_CHAIN &c, const CHAIN_DEVICE &d)
{
    // The sum is taken in 64 bits so it cannot wrap. With a chain IR of 10 bits, position 6 and
    // length 4 just fit; position 7 does not.
    return d.ir_position >= 0 && d.ir_length > 0 &&
           uint64_t(d.ir_position) + d.ir_length <= c.total_ir_length;
}

// The states from which an IR scan or the way to Run-Test/Idle starts.
bool idle_or_update(uint8_t state)
{
    switch (state) {
    case TAP_RESET:
    case TAP_IDLE:
    case TAP_SELECT_DR:
    case TAP_SELECT_IR:
    case TAP_UPDATE_DR:
    case TAP_UPDATE_IR:
        return true;
    default:
        return false;
    }
}

} // namespace

// Ends every capture that is still queued, filling with zeros what the cable did not answer.
// Callers such as access_ir capture into a BITSTREAM on their stack, so no queue entry may outlive
// this call. A failed flush also marks the chain not valid, which makes later accesses return
// JS_CHAIN_FAILED.
bool flush_reads(JTAG_SERVER_CHAIN &c)
{
    bool ok = c.flush(true);
    if (!ok)
        c.valid = false;
    if (c.capture_outstanding() > 0)
        c.deliver_zeros();
    return ok;
}

uint8_t check_single_access(const JTAG_SERVER_DEVICE &h)
{
    if (!h.locked)
        return JS_NOT_LOCKED;
    if (!(h.type & (JTAG_SERVER_DEVICE::TYPE_DEVICE | JTAG_SERVER_DEVICE::TYPE_RAW)))
        return JS_BAD_ARGUMENT;
    // A register access needs exactly one instruction behind it: after access_ir_multiple with two
    // handles the count is 2 and the access is refused.
    if (h.ir_count != 1)
        return JS_IR_COUNT;
    if (!h.chain || !h.chain->valid)
        return JS_CHAIN_FAILED;
    return JS_OK;
}

// Asks the producer for the missing bits once, then looks at the position again, since need() may
// come back with the stream still short.
bool stream_complete(BITSTREAM &s)
{
    if (s.producer_pos < s.length())
        s.need(s.length());
    return s.producer_pos >= s.length();
}

uint8_t access_ir(JTAG_SERVER_DEVICE &h, uint32_t instruction, uint32_t *out)
{
    if (!h.locked)
        return JS_NOT_LOCKED;
    if (!(h.type & JTAG_SERVER_DEVICE::TYPE_DEVICE))
        return JS_BAD_ARGUMENT;
    CHAIN_DEVICE *d = h.chain_device();
    // A handle without a chain device passes here and is turned away below with JS_CHAIN_FAILED.
    if (d && claimed_by_others(*d, instruction, &h))
        return JS_CLAIMED;
    if (uint8_t st = usable_chain(h))
        return st;
    JTAG_SERVER_CHAIN &c = *h.chain;
    if (!d || !ir_placed(c, *d))
        return JS_CHAIN_FAILED;
    // Every bit outside this device's field stays 1, which is BYPASS for the other devices. With
    // 10 IR bits, position 4 and length 5, only bits 4 to 8 take the instruction.
    BITSTREAM ir(c.total_ir_length, true);
    ir.set_bits(static_cast<uint32_t>(d->ir_position), instruction, d->ir_length);
    // A device that may take over the IR chain with these instructions owns
    // it until BYPASS is shifted again.
    int tag =
        (instruction == 0x0C || instruction == 0x0E) && (d->features & 0x2) ? d->ir_position : -1;
    if (!c.goto_capture(true))
        return JS_BAD_STATE;
    // The handle keeps its own copy of the chain IR, because other handles and the chain check
    // replace what the chain holds; restore_instruction shifts this copy in again. It is written
    // only once the TAP has reached Capture-IR, so a refused call leaves the old one.
    h.handle_ir.assign(ir);
    h.ir_tag = tag;
    h.ir_count = 1;
    h.last_state = TAP_UPDATE_IR;
    h.claim_flags = h.claim_flags_of(instruction);
    // An instruction with flag 1 is kept as the selector instruction, which restore_selector
    // shifts ahead of a selector value for instructions with flag 2.
    if (h.claim_flags & 1) {
        h.selector_ir.assign(ir);
        h.selector_tag = tag;
    }
    // Without a destination the scan is only queued, and its capture check judges it later. With
    // one, the bits go to the caller instead of a checking record, and the flush has to wait for
    // them.
    if (!out) {
        c.shift_ir(ir, tag, nullptr);
        return JS_OK;
    }
    BITSTREAM captured(c.total_ir_length);
    captured.producer_pos = 0;
    c.shift_ir(ir, tag, &captured);
    if (!flush_reads(c))
        return JS_CHAIN_FAILED;
    *out = captured.get_bits(static_cast<uint32_t>(d->ir_position), d->ir_length);
    return JS_OK;
}

uint8_t access_ir_multiple(JTAG_SERVER_DEVICE &locked,
                           const std::vector<JTAG_SERVER_DEVICE *> &handles,
                           const std::vector<uint32_t> &instructions, std::vector<uint32_t> *out)
{
    if (!locked.locked)
        return JS_NOT_LOCKED;
    if (handles.empty() || handles.size() != instructions.size())
        return JS_BAD_ARGUMENT;
    for (const JTAG_SERVER_DEVICE *h : handles)
        if (!h || !(h->type & JTAG_SERVER_DEVICE::TYPE_DEVICE) || h->chain != locked.chain)
            return JS_BAD_ARGUMENT;
    if (const CHAIN_DEVICE *d = locked.chain_device())
        for (uint32_t v : instructions)
            if (claimed_by_others(*d, v, &locked))
                return JS_CLAIMED;
    if (uint8_t st = usable_chain(locked))
        return st;
    JTAG_SERVER_CHAIN &c = *locked.chain;
    BITSTREAM ir(c.total_ir_length, true);
    // The whole chain IR is built before the TAP moves, so a device without a valid IR place fails
    // the call with nothing shifted.
    for (size_t i = 0; i < handles.size(); ++i) {
        const CHAIN_DEVICE *d = handles[i]->chain_device();
        if (!d || !ir_placed(c, *d))
            return JS_CHAIN_FAILED;
        ir.set_bits(static_cast<uint32_t>(d->ir_position), instructions[i], d->ir_length);
    }
    if (!c.goto_capture(true))
        return JS_BAD_STATE;
    locked.handle_ir.assign(ir);
    locked.ir_tag = -1;
    locked.ir_count = static_cast<uint32_t>(handles.size());
    locked.last_state = TAP_UPDATE_IR;
    if (!out) {
        c.shift_ir(ir, -1, nullptr);
        return JS_OK;
    }
    BITSTREAM captured(c.total_ir_length);
    captured.producer_pos = 0;
    c.shift_ir(ir, -1, &captured);
    if (!flush_reads(c))
        return JS_CHAIN_FAILED;
    out->clear();
    for (const JTAG_SERVER_DEVICE *h : handles) {
        const CHAIN_DEVICE *d = h->chain_device();
        out->push_back(captured.get_bits(static_cast<uint32_t>(d->ir_position), d->ir_length));
    }
    return JS_OK;
}

uint8_t access_ir_fifo(JTAG_SERVER_DEVICE &h, BITSTREAM &stream, BITSTREAM *dest)
{
    if (!h.locked)
        return JS_NOT_LOCKED;
    if (!(h.type & JTAG_SERVER_DEVICE::TYPE_RAW) || stream.length() < 2)
        return JS_BAD_ARGUMENT;
    if (uint8_t st = usable_chain(h))
        return st;
    JTAG_SERVER_CHAIN &c = *h.chain;
    if (!idle_or_update(c.tap_state))
        return JS_BAD_STATE;
    // The stream must be whole before the shift: scan_ir_bits copies it and marks the copy as
    // fully produced, so late bits would never reach the chain.
    if (!stream_complete(stream))
        return JS_MALFORMED;
    if (dest && dest->length() < stream.length())
        return JS_UNKNOWN;
    if (!c.goto_capture(true))
        return JS_BAD_STATE;
    h.handle_ir.assign(stream);
    h.ir_tag = -1;
    // Must come before the shift, whose capture check compares the scan's length with this one. If
    // 10 were still set for a 16-bit stream, bit 10 would be taken for the probe's 0, and a
    // captured 1 there would mark the chain as broken.
    c.total_ir_length = stream.length();
    // No flush follows, so dest may fill after the return and has to live until its bits have
    // arrived.
    c.shift_ir(stream, -1, dest);
    h.last_state = TAP_UPDATE_IR;
    h.ir_count = 1;
    return JS_OK;
}

namespace {

// Step one of a restore: the selector instruction and value go in first
// when the handle's instruction needs a selector and the device holds
// another value.  True when it shifted; false with status 46 when the TAP
// could not reach a capture state.
bool restore_selector(JTAG_SERVER_DEVICE &h, uint8_t *status)
{
    CHAIN_DEVICE *d = h.chain_device();
    // d->selector is shared by all handles of the device, while selector_value is this handle's
    // own; a difference means another value was loaded since.
    if (!d || !(h.claim_flags & 2) || h.selector_value.length() == 0 ||
        h.selector_ir.length() == 0 || d->selector.equals(h.selector_value))
        return false;
    JTAG_SERVER_CHAIN &c = *h.chain;
    if (!c.goto_capture(true)) {
        *status = JS_BAD_STATE;
        return false;
    }
    c.shift_ir(h.selector_ir, h.selector_tag, nullptr);
    c.goto_capture(false); // from Update-IR
    const uint32_t n = h.selector_value.length();
    CHAIN_SCAN s;
    s.write_length = n;
    s.write = &h.selector_value;
    // The write covers the whole register, so the other devices' BYPASS bits are don't-care. For
    // device 2 of 4 and a 5-bit value the scan spans 3 + 5 = 8 bits, with the value starting at
    // bit 2.
    device_dr_scan(c, static_cast<uint32_t>(h.device), n, s);
    d->selector.assign(h.selector_value);
    return true;
}

} // namespace

// Returns whether anything was shifted, apart from the status: when the selector went in but the
// instruction could not follow, the result is true with JS_BAD_STATE.
bool restore_instruction(JTAG_SERVER_DEVICE &h, uint8_t *status)
{
    *status = JS_OK;
    JTAG_SERVER_CHAIN &c = *h.chain;
    bool selector = restore_selector(h, status);
    if (*status != JS_OK)
        return false;
    // After a selector load this shortcut is not taken, as the IR was just used for the selector
    // instruction.
    if (!selector && c.ir_record.equals(h.handle_ir))
        return false;
    if (h.handle_ir.length() == 0)
        return selector;
    if (!c.goto_capture(true)) {
        *status = JS_BAD_STATE;
        return selector;
    }
    c.shift_ir(h.handle_ir, h.ir_tag, nullptr);
    return true;
}

uint8_t run_test_idle(JTAG_SERVER_DEVICE &h, uint32_t count)
{
    uint32_t left = 0;
    uint8_t st = run_test_idle_start(h, count, left);
    if (st == JS_OK)
        idle_clocks(h, left);
    return st;
}

void idle_clocks(JTAG_SERVER_DEVICE &h, uint32_t count)
{
    if (count == 0)
        return;
    JTAG_SERVER_CHAIN &c = *h.chain;
    // The skip entry goes in before the clocks, one for each, so the TDO bits of idle clocks are
    // not mistaken for those of a later capture.
    c.skip_tdo(count);
    c.clock(false, true, count);
}

uint8_t run_test_idle_start(JTAG_SERVER_DEVICE &h, uint32_t count, uint32_t &left)
{
    left = 0;
    // Refusing 0 here also keeps the decrement below from wrapping.
    if (count == 0 || !(h.type & (JTAG_SERVER_DEVICE::TYPE_DEVICE | JTAG_SERVER_DEVICE::TYPE_RAW)))
        return JS_BAD_ARGUMENT;
    if (!h.locked)
        return JS_NOT_LOCKED;
    if (h.ir_count == 0)
        return JS_IR_COUNT;
    if (uint8_t st = usable_chain(h))
        return st;
    JTAG_SERVER_CHAIN &c = *h.chain;
    if (!idle_or_update(c.tap_state))
        return JS_BAD_STATE;
    uint8_t st = JS_OK;
    restore_instruction(h, &st);
    if (st != JS_OK)
        return st;
    if (c.tap_state == TAP_SELECT_DR || c.tap_state == TAP_SELECT_IR) {
        // Out of Select the only way to Idle runs through an IR scan: the
        // IR gets what it holds again.
        if (!c.goto_capture(true))
            return JS_BAD_STATE;
        c.shift_ir(c.ir_record, c.ir_owner, nullptr);
    }
    // The step into Idle counts as one of the requested clocks: 10 from Update-DR leave 9, but 10
    // when already in Idle stay 10. A restore above ends in an Update state, so it leads here too.
    if (c.tap_state != TAP_IDLE) {
        c.tap_step(false);
        c.tap_state = TAP_IDLE;
        --count;
    }
    left = count;
    h.last_state = TAP_IDLE;
    return JS_OK;
}

uint8_t reset_device_tap(JTAG_SERVER_DEVICE &h)
{
    if (!(h.type & (JTAG_SERVER_DEVICE::TYPE_DEVICE | JTAG_SERVER_DEVICE::TYPE_RAW)))
        return JS_BAD_ARGUMENT;
    if (!h.locked)
        return JS_NOT_LOCKED;
    // A TAP reset hits every device of the chain, so one other handle open on any of them is
    // enough to refuse it.
    if (h.chain)
        for (const CHAIN_DEVICE &d : h.chain->devices)
            for (const JTAG_SERVER_DEVICE *other : d.handles)
                if (other != &h)
                    return JS_LOCKED;
    if (uint8_t st = usable_chain(h))
        return st;
    h.chain->reset_tap();
    h.last_state = TAP_RESET;
    return JS_OK;
}

uint8_t delay_device(JTAG_SERVER_DEVICE &h, uint32_t us)
{
    if (uint8_t st = usable_chain(h))
        return st;
    if (us != 0)
        h.chain->delay_us(us);
    return JS_OK;
}

uint8_t access_device_pins(JTAG_SERVER_DEVICE &h, uint32_t mask, uint32_t value, uint32_t *flags)
{
    // Without a stream type only the two pins a JTAG chain leaves free.
    bool streams = h.type & (JTAG_SERVER_DEVICE::TYPE_PASSIVE | JTAG_SERVER_DEVICE::TYPE_ACTIVE);
    // Value bits outside the mask count too: mask 0x08 with value 0x01 gives 0x09, whose bit 0
    // lies outside 0x18, and is refused.
    if (!streams && ((mask | value) & ~0x18u))
        return JS_BAD_ARGUMENT;
    if (uint8_t st = usable_chain(h))
        return st;
    return h.chain->pin_command(mask, value, flags);
}
