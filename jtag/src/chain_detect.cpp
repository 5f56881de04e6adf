// Chain detection: the IR and DR chains are measured with a marker pattern,
// the devices counted with every IR in BYPASS, their IDCODEs read after a
// reset and looked up in the part database; the device list that results
// is then handed to the IR-length fitting.  DEFINE DEVICE gives a device its
// description afterwards.
#include "chain_detect.h"

#include "jtag_server_chain.h"
#include "part_database.h"
#include "platform.h"

#include <algorithm>

// Works out what sits on a JTAG chain from the bits that come out of TDO. auto_detect() measures
// DR after a reset, then IR twice, then DR again through the bypass registers; if the first
// measurement fails, auto_detect_by_bypass() starts over without needing it. Both end in
// build_device_list(), which sets scanned and valid. Detection needs the chain lock and no open
// handle. Captures are queued, so their bits may be read only after flush().
PART_DATABASE *JTAG_SERVER_CHAIN::part_database = nullptr;
// While this is null, rescan_if_needed() leaves open handles in place, and auto_detect() then
// answers JS_LOCKED.
void (*JTAG_SERVER_CHAIN::replace_handles)(CHAIN_DEVICE &) = nullptr;

namespace {

// Positions past the end read as 0, so the walk over two streams of different length needs no
// tests of its own.
bool bit(const BITSTREAM &s, uint32_t pos)
{
    return pos < s.length() && s.get_bits(pos, 1);
}

void fill_ones(BITSTREAM &s, uint32_t bits)
{
    s.resize(bits);
    // Written in words of up to 32 bits: 40 bits take one word of 32 and one of 8.
    for (uint32_t pos = 0; pos < bits; pos += 32)
        s.set_bits(pos, 0xFFFFFFFFu, std::min<uint32_t>(32, bits - pos));
}

// The first bits of src.
void copy_prefix(BITSTREAM &dest, const BITSTREAM &src, uint32_t bits)
{
    dest.resize(bits);
    for (uint32_t pos = 0; pos < bits; pos += 32) {
        unsigned n = std::min<uint32_t>(32, bits - pos);
        dest.set_bits(pos, src.get_bits(pos, n), n);
    }
    dest.producer_pos = bits;
}

} // namespace

void detect_shift_register(JTAG_SERVER_CHAIN &chain, bool ir, BITSTREAM &value, BITSTREAM *capture)
{
    uint32_t n = value.length();
    chain.tap_step(false); // Capture-xR to Shift-xR
    // With nothing to shift, one clock with TMS 1 still leads from Shift-xR to Exit1-xR.
    if (n == 0) {
        chain.skip_tdo(1);
        chain.clock(true, true, 1);
    } else {
        if (capture) {
            capture->resize(n);
            capture->producer_pos = 0;
            chain.capture_tdo(capture, 0, n);
        } else {
            chain.skip_tdo(n);
        }
        value.producer_pos = n; // the engine's own values are always whole
        // The clock that leaves Shift-xR also shifts a bit, so 10 bits are 9 clocks with TMS 0 and
        // a last one with TMS 1.
        chain.shift_tdi(false, value, 0, n - 1);
        chain.clock(true, value.get_bits(n - 1, 1) != 0, 1);
    }
    chain.tap_state = ir ? TAP_EXIT1_IR : TAP_EXIT1_DR;
    chain.tap_step(true);
}

// The register's old contents come out first and the marker after them, so the marker's offset is
// the length. With 10 bits it is recognised at pos 42, and bits 42 to 53 must all be 1 before it
// is believed. Success also leaves the register full of ones, which in IR selects BYPASS in every
// device.
bool JTAG_SERVER_CHAIN::measure_register(bool ir, BITSTREAM *dest)
{
    if (!goto_capture(ir))
        return false;
    tap_step(false);
    BITSTREAM got(DETECT_SEARCH_BITS);
    got.producer_pos = 0;
    capture_tdo(&got, 0, 128);
    // 32 marker bits and 96 ones make up the 128 clocks whose TDO is captured above.
    for (int k = 0; k < 32; ++k)
        clock(false, (DETECT_MARKER >> k) & 1, 1);
    clock(false, true, 96);
    bool ok = flush(false);
    uint32_t read = 128;
    bool found = false;
    uint32_t length = 0;
    uint32_t pos = 0;
    while (ok) {
        if (pos == read) {
            // The search ends at 16384 bits, the last whole block that fits. As 2 * length + 34
            // bits are needed, 8175 is the longest register that can be measured.
            if (read + 128 > DETECT_SEARCH_BITS)
                break;
            capture_tdo(&got, read, 128);
            clock(false, true, 128);
            if (!flush(false))
                ok = false;
            if (!ok)
                break;
            read += 128;
        }
        if (!found) {
            if (pos >= 32 && got.get_bits(pos - 32, 32) == DETECT_MARKER) {
                found = true;
                length = pos - 32;
                continue; // the bit at pos is the first to confirm
            }
        } else if (pos >= 2 * length + 34) {
            break;
        } else if (!got.get_bits(pos, 1)) {
            // Captured contents that look like the marker: search on.
            found = false;
            // The false match was made at offset length + 32, so the search goes back to the one
            // right after it.
            pos = length + 33;
            continue;
        }
        ++pos;
    }
    if (!ok)
        deliver_zeros(); // no entry may outlive the local capture
    skip_tdo(2);
    // Two clocks with TMS 1 lead from Shift through Exit1 to Update, which puts the shifted ones
    // into effect.
    clock(true, true, 2);
    tap_state = ir ? TAP_UPDATE_IR : TAP_UPDATE_DR;
    if (!ok || !found || pos < 2 * length + 34)
        return false;
    if (dest)
        copy_prefix(*dest, got, length);
    return true;
}

bool JTAG_SERVER_CHAIN::load_bypass()
{
    if (!goto_capture(true))
        return false;
    tap_step(false);
    skip_tdo(DETECT_BYPASS_CLOCKS);
    clock(false, true, DETECT_BYPASS_CLOCKS);
    if (!flush(false))
        return false;
    skip_tdo(2);
    clock(true, true, 2);
    tap_state = TAP_UPDATE_IR;
    return true;
}

// Reads 32 bits per device, then finds how many were real: an IDCODE starts with a 1 and takes 32
// bits, a bypass register gives a single 0. With n = 3 and IDCODE, bypass, IDCODE, 96 bits are
// read and dest gets the first 65.
bool JTAG_SERVER_CHAIN::read_idcodes(BITSTREAM &dest, uint32_t n)
{
    if (!goto_capture(false))
        return false;
    tap_step(false);
    // n comes from a bypass measurement, so it is bounded by the search.
    uint32_t bits = n * 32;
    BITSTREAM got(bits);
    got.producer_pos = 0;
    capture_tdo(&got, 0, bits);
    clock(false, true, bits);
    bool ok = flush(false);
    if (!ok)
        deliver_zeros(); // no entry may outlive the local capture
    uint32_t i = 0;
    for (uint32_t k = 0; ok && k < n && i < bits; ++k) {
        uint32_t take = got.get_bits(i, 1) ? 32 : 1;
        if (i + take > bits)
            break;
        i += take;
    }
    skip_tdo(2);
    clock(true, true, 2);
    tap_state = TAP_UPDATE_DR;
    if (!ok || i == 0)
        return false;
    copy_prefix(dest, got, i);
    return true;
}

// Without a match in the database the device keeps the IDCODE as read and an unknown IR length of
// 0, which is left to the fitting.
void JTAG_SERVER_CHAIN::add_device(int position, uint32_t idcode)
{
    CHAIN_DEVICE d;
    d.chain = this;
    d.position = position;
    d.idcode = idcode;
    const PART_ENTRY *part = part_database ? part_database->lookup_idcode(idcode) : nullptr;
    if (part) {
        d.idcode = part->idcode;
        d.idcode_mask = part->idcode_mask;
        d.ir_length = part->ir_length;
        d.features = part->features;
        d.name = part->name.substr(0, PART_NAME_MAX);
        d.capture_ir_mask = part->ir_capture_mask;
        d.capture_ir_value = part->ir_capture_value;
        d.ir_length_known = part->ir_length != 0;
    }
    devices.push_back(d);
}

namespace {

// Step 1 of both detections, and the start of a fresh list.
uint8_t detect_refusal(JTAG_SERVER_CHAIN &c, const JTAG_SERVER_CONNECTION *conn)
{
    // The lock is tested before the handles, and both before the cable: a refusal must leave the
    // present list untouched.
    if (!conn || c.lock_holder != conn)
        return JS_NOT_LOCKED;
    if (c.devices.any_open_handles())
        return JS_LOCKED;
    return c.status();
}

void forget_list(JTAG_SERVER_CHAIN &c)
{
    c.devices.clear();
    c.ir_layout.leading_pad = 0;
    c.bypass_count = 0;
    for (BITSTREAM *s : {&c.captured_ir, &c.first_ir, &c.normal_bypass, &c.captured_bypass})
        s->resize(0);
    c.scanned = false;
}

// A measurement failed: nothing of the half-built list survives.
uint8_t detect_failed(JTAG_SERVER_CHAIN &c)
{
    c.devices.clear();
    c.scanned = false;
    return JS_CHAIN_FAILED;
}

} // namespace

uint8_t JTAG_SERVER_CHAIN::auto_detect(const JTAG_SERVER_CONNECTION *conn)
{
    uint8_t st = detect_refusal(*this, conn);
    if (st != JS_OK)
        return st;
    forget_list(*this);
    reset_tap();
    // After a reset each device has IDCODE or, lacking one, BYPASS selected, so this captures the
    // IDCODEs.
    if (!measure_register(false, &captured_dr))
        return auto_detect_by_bypass(conn);
    // IR is measured twice so that build_device_list() can refuse a chain whose two lengths
    // differ.
    if (!measure_register(true, &first_ir) || !measure_register(true, &captured_ir))
        return detect_failed(*this);
    // The measurements overwrote every instruction, so no owner's IR is loaded any more.
    ir_owner = -1;
    if (!measure_register(false, &captured_bypass))
        return detect_failed(*this);
    bypass_count = captured_bypass.length();
    // True when DR has 32 bits for each bypass bit: three devices need 96. The product is taken in
    // 64 bits so that it cannot overflow.
    return build_device_list(*this, captured_dr.length() >= 32 * uint64_t(bypass_count));
}

uint8_t JTAG_SERVER_CHAIN::auto_detect_by_bypass(const JTAG_SERVER_CONNECTION *conn)
{
    uint8_t st = detect_refusal(*this, conn);
    if (st != JS_OK)
        return st;
    forget_list(*this);
    captured_dr.resize(0);
    reset_tap();
    if (!load_bypass() || !load_bypass() || !measure_register(true, &first_ir) ||
        !measure_register(true, &captured_ir))
        return detect_failed(*this);
    ir_owner = -1;
    if (!measure_register(false, &captured_bypass))
        return detect_failed(*this);
    bypass_count = captured_bypass.length();
    if (bypass_count == 0)
        return detect_failed(*this);
    // The reset selects the IDCODEs again; load_bypass() then restores the ones that
    // build_device_list() notes in ir_record.
    reset_tap();
    if (!read_idcodes(captured_dr, bypass_count) || !load_bypass() || !load_bypass())
        return detect_failed(*this);
    return build_device_list(*this, false);
}

// i walks the DR bits while k walks the bypass bits. With bypass 000 and 65 DR bits, an IDCODE at
// bit 0, a 0 at bit 32 and an IDCODE at bit 33 give devices at positions 0, 1 and 2. JS_OK says
// that the list was built; whether its IR lengths fit is told by valid.
uint8_t build_device_list(JTAG_SERVER_CHAIN &c, bool all_idcode)
{
    const BITSTREAM &dr = c.captured_dr, &bypass = c.captured_bypass;
    uint32_t n = dr.length(), count = c.bypass_count;
    uint32_t i = 0, k = 0;
    while (i < n && k < count) {
        if (bit(bypass, k) && !all_idcode) {
            // A bypass bit that captured 1 belongs to the device before it.
            if (c.devices.empty())
                ++c.ir_layout.leading_pad;
            else
                ++c.devices.back().extra_bits;
            ++i;
        } else if (bit(dr, i)) {
            if (n - i < 32 || dr.get_bits(i, 32) == 0xFFFFFFFFu)
                break; // the ones shifted in from TDI
            c.add_device(static_cast<int>(k), dr.get_bits(i, 32));
            i += 32;
        } else {
            c.add_device(static_cast<int>(k), 0);
            ++i;
        }
        ++k;
    }
    // DR ended early or only ones from TDI were left: each remaining bypass bit that is 0 still
    // stands for a device, added without an IDCODE.
    if (k < count && !all_idcode)
        for (; k < count; ++k)
            if (!bit(bypass, k))
                c.add_device(static_cast<int>(k), 0);

    c.total_ir_length = c.captured_ir.length();
    if (c.total_ir_length == 0 || c.total_ir_length != c.first_ir.length())
        return detect_failed(c);
    fill_ones(c.ir_record, c.total_ir_length);
    c.ir_owner = -1;
    ++c.scan_generation;
    c.chain_mode = 1;
    c.scanned = c.jtag_list = true;

    c.valid = c.ir_layout.resolve_ir_lengths();
    // Saved lengths are tried only when the fitting leaves a device unplaced. If they make it
    // fail, clear_unsaved_lengths() is called and the fitting repeated.
    if (c.valid && !c.ir_layout.all_unknown_placed() && c.ir_layout.load_saved_lengths()) {
        c.valid = c.ir_layout.resolve_ir_lengths();
        if (!c.valid) {
            c.ir_layout.clear_unsaved_lengths();
            c.valid = c.ir_layout.resolve_ir_lengths();
        }
    }
    c.next_check = plat_ticks() + 1000;
    c.load_pad_ir();
    c.capture_normal_bypass();
    if (c.monitors_present())
        c.send_chain_description(nullptr);
    return JS_OK;
}

// Pad bits get 0 and all others 1. With a leading pad of 1 and a device at IR position 1 with 5
// bits and 2 extra ones, bits 0, 6 and 7 are cleared.
void JTAG_SERVER_CHAIN::load_pad_ir()
{
    bool extra = ir_layout.leading_pad > 0 ||
                 std::any_of(devices.begin(), devices.end(),
                             [](const CHAIN_DEVICE &d) { return d.extra_bits > 0; });
    if (!extra)
        return;
    BITSTREAM v;
    fill_ones(v, total_ir_length);
    for (uint32_t b = 0; b < ir_layout.leading_pad && b < total_ir_length; ++b)
        v.set_bits(b, 0, 1);
    for (const CHAIN_DEVICE &d : devices) {
        // An unplaced device has no known end in the IR, so its extra bits stay 1.
        if (d.ir_position < 0)
            continue;
        uint32_t from = static_cast<uint32_t>(d.ir_position) + d.ir_length;
        for (uint32_t b = from; b < from + d.extra_bits && b < total_ir_length; ++b)
            v.set_bits(b, 0, 1);
    }
    ir_record.assign(v);
    ir_owner = -1;
    if (goto_capture(true))
        detect_shift_register(*this, true, v, nullptr);
}

void JTAG_SERVER_CHAIN::capture_normal_bypass()
{
    BITSTREAM ones, ir;
    fill_ones(ones, total_ir_length);
    BITSTREAM zeros(bypass_count);
    // The ones select BYPASS while the IR capture comes out; the DR shift after it then records
    // what the bypass registers capture.
    if (goto_capture(true))
        detect_shift_register(*this, true, ones, &ir);
    if (goto_capture(false))
        detect_shift_register(*this, false, zeros, &normal_bypass);
    if (!flush(false))
        valid = false;
    if (!valid)
        return;
    // An IR normally captures 01 in its lowest two bits. A device that gives anything else loses
    // its capture_check, but the chain stays valid.
    for (CHAIN_DEVICE &d : devices)
        if (d.ir_position >= 0 && ir.get_bits(static_cast<uint32_t>(d.ir_position), 2) != 1)
            d.capture_check = false;
}

uint8_t JTAG_SERVER_CHAIN::rescan_if_needed(const JTAG_SERVER_CONNECTION *conn)
{
    if (chain_mode != 1)
        return JS_LOCKED;
    if (valid) {
        // The periodic chain check, forced; its capture check clears the
        // valid flag when the chain no longer reads back as detected.
        chain_check(true);
        if (!flush(false))
            valid = false;
    } else {
        next_check = plat_ticks() + 1000;
    }
    if (valid)
        return JS_OK;
    // auto_detect() refuses while handles are open, so the hook first gets each device that has
    // some.
    if (replace_handles)
        for (CHAIN_DEVICE &d : devices)
            if (!d.handles.empty())
                replace_handles(d);
    return auto_detect(conn);
}

uint8_t JTAG_SERVER_CHAIN::define_device(const JTAG_SERVER_CONNECTION *conn, uint32_t number,
                                         const PART_ENTRY &part)
{
    // A length of 0 is accepted and means that it is unknown.
    if (part.ir_length == 1 || part.ir_length >= 32)
        return JS_BAD_ARGUMENT;
    if (!conn || lock_holder != conn)
        return JS_NOT_LOCKED;
    if (!scanned || !jtag_list)
        return JS_NOT_SCANNED;
    if (number >= devices.size())
        return JS_NO_DEVICE;
    if (devices.any_open_handles())
        return JS_LOCKED;
    // number counts from the TDI end: of 3 devices, 0 is index 2, the farthest from TDO.
    CHAIN_DEVICE &d = devices[devices.size() - 1 - number];
    // The description's masked bits are cleared already; compare the read
    // IDCODE under the same mask.
    if ((d.idcode & ~part.idcode_mask) != part.idcode)
        return JS_BAD_ARGUMENT;
    std::string name = part.name.substr(0, PART_NAME_MAX);
    // An unchanged description returns here, so scan_generation does not move.
    if (d.idcode == part.idcode && d.ir_length == part.ir_length && d.features == part.features &&
        d.name == name)
        return JS_OK;
    uint8_t old = d.ir_length;
    d.ir_length = part.ir_length;
    d.ir_length_known = part.ir_length != 0;
    // The fitting is tried with the new length alone; the other fields wait for its success, so a
    // misfit has only the length to put back.
    if (ir_layout.resolve_ir_lengths()) {
        d.idcode = part.idcode;
        d.idcode_mask = part.idcode_mask;
        d.features = part.features;
        d.name = name;
        valid = true;
        ++scan_generation;
        return JS_OK;
    }
    d.ir_length = old;
    d.ir_length_known = old != 0;
    // Fitted again with the old length, so that the layout and valid match the restored device.
    valid = ir_layout.resolve_ir_lengths();
    return JS_MISFIT;
}
