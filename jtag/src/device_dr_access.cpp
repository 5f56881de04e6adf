// Data-register scans of device handles, built on the chain scans.
#include "device_dr_access.h"

#include "chain_scan.h"
#include "device_access.h"
#include "platform.h"

#include <algorithm>

namespace {

// The states a client access may start from.
bool tap_stable(uint8_t s)
{
    // Pause-DR is accepted as a starting point, while the Capture, Shift and Exit states and
    // Pause-IR fall to the default and are refused.
    switch (s) {
    case TAP_RESET:
    case TAP_IDLE:
    case TAP_SELECT_DR:
    case TAP_PAUSE_DR:
    case TAP_UPDATE_DR:
    case TAP_SELECT_IR:
    case TAP_UPDATE_IR:
        return true;
    default:
        return false;
    }
}

bool fits(uint32_t offset, uint32_t length, uint32_t within)
{
    // The sum is taken in 64 bits: offset 0xFFFFFFF0 with length 0x20 would wrap to 0x10 in 32
    // bits and pass for a small register.
    return uint64_t(offset) + length <= within;
}

} // namespace

uint8_t access_dr(JTAG_SERVER_DEVICE &h, const DR_ACCESS &a)
{
    if (uint8_t st = check_single_access(h))
        return st;
    return run_dr_access(h, a);
}

// Arguments and TAP state are checked before anything is shifted, then the instruction is put
// back, and only then does the TAP move to Capture-DR. h.chain is used without a null test, so the
// caller must have ruled out a handle without a chain.
uint8_t run_dr_access(JTAG_SERVER_DEVICE &h, const DR_ACCESS &a)
{
    JTAG_SERVER_CHAIN &c = *h.chain;
    CHAIN_DEVICE *d = h.chain_device();
    const bool selector = (h.claim_flags & 1) != 0;
    // A selector value is kept for putting back later, so it must be known in full: one write
    // covering the register from bit 0, from a stream of exactly that length.
    if (selector && (!a.write || a.write_offset != 0 || a.write_stream_offset != 0 ||
                     a.write_length != a.length || a.write->length() != a.length))
        return JS_BAD_ARGUMENT;
    // Windows outside the register or their streams would scan other
    // devices' bits or run past the buffers.
    CHAIN_SCAN s;
    s.total = a.length;
    s.flags = a.flags;
    // The names shift here: an offset within the register becomes the scan's start, and an offset
    // within the stream becomes the scan's offset.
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
    // The instruction decides which register the data scan reaches, so it has to be in place
    // before Capture-DR. Whether anything was shifted does not matter here, only the status.
    restore_instruction(h, &st);
    if (st != JS_OK)
        return st;
    // With no bits to shift, the TAP goes from Capture-DR through Exit1-DR to Update-DR, so the
    // register still sees a capture and an update.
    if (a.length == 0) {
        if (!c.goto_capture(false))
            return JS_BAD_STATE;
        c.tap_step(true);
        c.tap_step(true);
        h.last_state = TAP_UPDATE_DR;
        return JS_OK;
    }
    if (selector) {
        // The value is copied whole, so all its bits must have arrived first.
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
    // Recorded for a scan that was cut as well; only the status tells the two apart.
    h.last_state = TAP_UPDATE_DR;
    return whole ? JS_OK : JS_MALFORMED;
}

namespace {

// The refusals both multiple forms share, before the TAP is looked at.
uint8_t check_multiple(JTAG_SERVER_DEVICE &locked, const std::vector<DR_MULTIPLE_PART> &parts,
                       bool reads_needed)
{
    if (!locked.locked)
        return JS_NOT_LOCKED;
    // The registers are laid out in chain order: a handle on another
    // chain, or out of order, would put windows on top of each other.
    int prev = -1;
    // Since prev starts at -1, a closed handle with device -1 is refused by the same test as a
    // repeated or misplaced one: devices 1, 3 pass, while 3, 1 and 2, 2 do not.
    for (const DR_MULTIPLE_PART &p : parts) {
        if (!p.handle || !(p.handle->type & JTAG_SERVER_DEVICE::TYPE_DEVICE) ||
            p.handle->chain != locked.chain || p.handle->device <= prev)
            return JS_BAD_ARGUMENT;
        prev = p.handle->device;
    }
    // Each part stands for one instruction of the locked handle, so the counts must agree.
    if (parts.size() != locked.ir_count)
        return JS_IR_COUNT;
    // The multiple forms keep no copy of a selector value as the single ones do, so a handle with
    // that claim is turned away.
    if (locked.claim_flags & 1)
        return JS_BAD_ARGUMENT;
    // The streams are used whole, so their own lengths are what must fit in the register.
    for (const DR_MULTIPLE_PART &p : parts)
        if (p.length == 0 || (p.write && !fits(p.write_offset, p.write->length(), p.length)) ||
            (p.read && !fits(p.read_offset, p.read->length(), p.length)) ||
            (reads_needed && !p.read))
            return JS_BAD_ARGUMENT;
    if (!locked.chain || !locked.chain->valid)
        return JS_CHAIN_FAILED;
    return JS_OK;
}

// Places every part's windows at its register's place in the chain; the
// bits of the whole scan.  Devices before the first handle count unless
// the scan continues a paused one, those after the last unless it pauses.
uint32_t layout_multiple(const JTAG_SERVER_CHAIN &c, const std::vector<DR_MULTIPLE_PART> &parts,
                         uint32_t &flags, std::vector<SCAN_WRITE_WINDOW> &writes,
                         std::vector<SCAN_READ_WINDOW> &reads)
{
    const bool resume = (flags & SCAN_CONTINUE) != 0;
    // With five devices, handles on 1 and 3, registers of 8 and 4 bits and neither pause nor
    // continue: one bypass bit puts the first register at 1, it ends at 9, another bypass bit puts
    // the second at 10, it ends at 14, and the device behind it makes the total 15.
    uint32_t pos = 0;
    bool all_whole = true;
    int prev = -1;
    for (const DR_MULTIPLE_PART &p : parts) {
        // Bypass bits of the devices before and between the handles.
        if (!resume)
            pos += static_cast<uint32_t>(p.handle->device - prev - 1);
        prev = p.handle->device;
        // A missing or empty stream gets no window, but its register still takes up its bits in
        // the scan.
        if (p.write && p.write->length() > 0)
            writes.push_back({pos + p.write_offset, p.write});
        if (p.read && p.read->length() > 0)
            reads.push_back({pos + p.read_offset, p.read->length(), p.read});
        all_whole = all_whole && p.write && p.write_offset == 0 && p.write->length() == p.length;
        pos += p.length;
    }
    if (!(flags & SCAN_PAUSE))
        pos += c.device_count() - static_cast<uint32_t>(prev) - 1;
    // When every register is written from end to end, the remaining bits only pass through BYPASS
    // registers and their value is of no account. The change goes back through the reference, so
    // the caller must scan with the flags as they are after this call.
    if (all_whole)
        flags |= SCAN_OUTSIDE_FREE | SCAN_FRONT_FREE;
    return pos;
}

// An attempt's flush; false when the chain is no longer valid.
bool flush_attempt(JTAG_SERVER_CHAIN &c)
{
    // The result can be dropped because a failed flush clears the valid flag, which is what the
    // caller is told.
    flush_reads(c);
    return c.valid;
}

} // namespace

bool any_bit_set(const BITSTREAM &s)
{
    // Goes word by word with a shorter last read: 40 bits are read as 32 and then 8. An empty
    // stream gives false.
    for (uint32_t i = 0; i < s.length(); i += 32)
        if (s.get_bits(i, std::min(32u, s.length() - i)))
            return true;
    return false;
}

uint8_t access_dr_multiple(JTAG_SERVER_DEVICE &locked, const std::vector<DR_MULTIPLE_PART> &parts,
                           uint32_t flags)
{
    if (uint8_t st = check_multiple(locked, parts, false))
        return st;
    JTAG_SERVER_CHAIN &c = *locked.chain;
    const bool resume = (flags & SCAN_CONTINUE) != 0;
    // A continued scan can only pick up from Pause-DR, where the earlier part left the TAP.
    if (resume ? c.tap_state != TAP_PAUSE_DR : !tap_stable(c.tap_state))
        return JS_BAD_STATE;
    std::vector<SCAN_WRITE_WINDOW> writes;
    std::vector<SCAN_READ_WINDOW> reads;
    const uint32_t total = layout_multiple(c, parts, flags, writes, reads);
    uint8_t st = JS_OK;
    restore_instruction(locked, &st);
    if (st != JS_OK)
        return st;
    // Passing through Capture-DR again would load the registers anew and lose what the paused scan
    // has shifted so far, so a continued scan skips it.
    if (!resume && !c.goto_capture(false))
        return JS_BAD_STATE;
    const bool whole = multi_device_scan(c, total, flags, writes, reads);
    locked.last_state = (flags & SCAN_PAUSE) ? TAP_PAUSE_DR : TAP_UPDATE_DR;
    // A scan cut for want of data wrote and read no register whole.
    return whole ? JS_OK : JS_MALFORMED;
}

// The refusals, the selector copy and the instruction come once, ahead of the loop; the scan is
// described once too, and each attempt runs that same description, flushes and compares.
uint8_t access_dr_repeat(JTAG_SERVER_DEVICE &h, uint32_t length, uint32_t flags,
                         uint32_t write_offset, BITSTREAM *write, uint32_t read_offset,
                         BITSTREAM *read, uint32_t read_stream_offset, const DR_CHECK &k)
{
    if (uint8_t st = check_single_access(h))
        return st;
    if (length == 0 || !k.mask || !k.expected)
        return JS_BAD_ARGUMENT;
    const bool selector = (h.claim_flags & 1) != 0;
    if (selector && (!write || write_offset != 0 || write->length() != length))
        return JS_BAD_ARGUMENT;
    // Windows outside the register would scan other devices' bits.
    const uint32_t checked = k.mask->length();
    // The mask's length sets the read window: in a 10-bit register a 4-bit mask can start at bit 6
    // at the latest.
    if ((write && !fits(write_offset, write->length(), length)) ||
        !fits(read_stream_offset, checked, length))
        return JS_BAD_ARGUMENT;
    JTAG_SERVER_CHAIN &c = *h.chain;
    if (!tap_stable(c.tap_state))
        return JS_BAD_STATE;
    if (selector) {
        if (!stream_complete(*write))
            return JS_MALFORMED;
        h.selector_value.assign(*write);
        if (CHAIN_DEVICE *d = h.chain_device())
            d->selector.assign(*write);
    }
    BITSTREAM own;
    if (read) {
        // The caller's stream doubles as the value compared, so it must cover exactly the mask's
        // window.
        if (read_offset != read_stream_offset || read->length() != checked)
            return JS_UNKNOWN;
    } else {
        // Without a caller's stream the bits land in a local one. It can end with this function
        // because each attempt flushes before it returns, leaving no pending read that points at
        // it.
        if (checked > 0 && !own.resize(checked))
            return JS_NO_MEMORY;
        read = &own;
    }
    uint8_t st = JS_OK;
    restore_instruction(h, &st);
    if (st != JS_OK)
        return st;

    CHAIN_SCAN s;
    s.flags = flags;
    if (write && write->length() > 0) {
        s.write_start = write_offset;
        s.write_length = write->length();
        s.write = write;
    }
    s.read_start = read_stream_offset;
    s.read_length = checked;
    s.read = read;
    const bool raw = h.chain_device() == nullptr;
    if (raw) {
        s.total = length;
        if (s.write && write_offset == 0 && s.write_length == length)
            s.flags |= SCAN_OUTSIDE_FREE | SCAN_FRONT_FREE;
    }
    // A guard mask with no bit set, or one without a value, counts as no guard.
    const bool guarded = k.guard_mask && any_bit_set(*k.guard_mask) && k.guard_value;
    st = repeat_attempts(
        k.timeout_ms, k.slice,
        [&c] {
            if (c.lock_holder)
                c.lock_holder->send_wait_notice();
        },
        [&]() -> uint8_t {
            if (!c.goto_capture(false))
                return JS_BAD_STATE;
            bool whole = raw ? chain_scan(c, false, s)
                             : device_dr_scan(c, static_cast<uint32_t>(h.device), length, s);
            // The captured bits are only in the read stream after the flush, so it comes before
            // either comparison, and a failed cable is reported ahead of a cut scan.
            if (!flush_attempt(c))
                return JS_CHAIN_FAILED;
            // A dry write leaves the read window empty: nothing to compare.
            if (!whole)
                return JS_MALFORMED;
            // The guard is looked at first, so a value that breaks it ends the repetition even if
            // it also matches expected.
            if (guarded && !read->equals_masked(*k.guard_mask, *k.guard_value))
                return JS_WRONG;
            // 2 is the one answer that makes repeat_attempts go round again; the others end it at
            // once.
            return read->equals_masked(*k.mask, *k.expected) ? JS_OK : 2;
        });
    h.last_state = TAP_UPDATE_DR;
    return st;
}

uint8_t access_dr_repeat_multiple(JTAG_SERVER_DEVICE &locked,
                                  const std::vector<DR_MULTIPLE_PART> &parts, uint32_t flags,
                                  const DR_CHECK &k)
{
    if (uint8_t st = check_multiple(locked, parts, true))
        return st;
    if (!k.mask || !k.expected)
        return JS_BAD_ARGUMENT;
    JTAG_SERVER_CHAIN &c = *locked.chain;
    if (!tap_stable(c.tap_state))
        return JS_BAD_STATE;
    // Every attempt is a whole scan from Capture-DR to Update-DR.
    flags &= ~(SCAN_PAUSE | SCAN_CONTINUE);
    std::vector<SCAN_WRITE_WINDOW> writes;
    std::vector<SCAN_READ_WINDOW> reads;
    const uint32_t total = layout_multiple(c, parts, flags, writes, reads);
    uint8_t st = JS_OK;
    restore_instruction(locked, &st);
    if (st != JS_OK)
        return st;
    const bool guarded = k.guard_mask && any_bit_set(*k.guard_mask) && k.guard_value;
    st = repeat_attempts(
        k.timeout_ms, k.slice, [] {},
        [&]() -> uint8_t {
            if (!c.goto_capture(false))
                return JS_BAD_STATE;
            // The windows laid out before the loop serve every attempt, each one overwriting the
            // read streams of the one before.
            bool whole = multi_device_scan(c, total, flags, writes, reads);
            if (!flush_attempt(c))
                return JS_CHAIN_FAILED;
            if (!whole)
                return JS_MALFORMED;
            // A mismatch does not leave the loop, because a later part may still break the guard:
            // if part 0 mismatches and part 1 breaks it, the answer is 1 and not 2.
            bool all = true;
            for (const DR_MULTIPLE_PART &p : parts) {
                if (guarded && !p.read->equals_masked(*k.guard_mask, *k.guard_value))
                    return JS_WRONG;
                all = all && p.read->equals_masked(*k.mask, *k.expected);
            }
            return all ? JS_OK : 2;
        });
    locked.last_state = TAP_UPDATE_DR;
    return st;
}
