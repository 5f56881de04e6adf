// IR shifts with their capture check, the chain check, status watches, the
// IR refresh and the DR polls of the chain poll.
#include "chain_poll.h"

#include "device_access.h"
#include "device_dr_access.h"
#include "device_handle.h"
#include "fiber.h"
#include "platform.h"

#include <algorithm>
#include <new>

void JTAG_SERVER_CHAIN::IR_BITSTREAM::produced()
{
    if (producer_pos < length() || !chain)
        return;
    JTAG_SERVER_CHAIN *c = chain;
    chain = nullptr;
    c->ir_capture_check(this);
}

namespace {

// Capture-IR to Update-IR through Shift-IR, writing value and capturing
// into dest (or skipping the bits).  The queue entries go in before the
// clocks, so a cable that reads back at once finds them.
void scan_ir_bits(JTAG_SERVER_CHAIN &c, const BITSTREAM &value, BITSTREAM *dest)
{
    uint32_t n = value.length();
    if (n == 0) {
        c.tap_step(true);
        c.tap_step(true);
        return;
    }
    BITSTREAM v;
    v.assign(value);
    v.producer_pos = n;
    c.skip_tdo(1);
    if (dest)
        c.capture_tdo(dest, 0, n);
    else
        c.skip_tdo(n);
    c.skip_tdo(1);
    c.clock(false, true, 1);
    c.shift_tdi(false, v, 0, n - 1);
    c.clock(true, v.get_bits(n - 1, 1) != 0, 1);
    c.clock(true, true, 1);
    c.tap_state = TAP_UPDATE_IR;
}

} // namespace

// A checked scan: the record judges the capture once its bits are in.
static void checked_ir_scan(JTAG_SERVER_CHAIN &c, const BITSTREAM &value, int owner)
{
    auto *rec = new JTAG_SERVER_CHAIN::IR_BITSTREAM(&c, value.length(), owner);
    c.pending_ir.push_back(rec);
    scan_ir_bits(c, value, rec);
    if (value.length() == 0)
        rec->produced();
}

void JTAG_SERVER_CHAIN::shift_ir(const BITSTREAM &value, int owner, BITSTREAM *dest)
{
    BITSTREAM v;
    v.assign(value); // value may be the chain IR record itself
    ir_record.assign(v);
    if (ir_owner != -1 && ir_owner != 0) {
        checked_ir_scan(*this, BITSTREAM(total_ir_length, true), ir_owner);
        tap_step(true);
        tap_step(true);
        tap_step(false);
        ir_owner = -1;
    }
    if (dest)
        scan_ir_bits(*this, v, dest);
    else
        checked_ir_scan(*this, v, owner);
    if (ir_owner == -1)
        next_ir_refresh = plat_ticks() + ir_refresh_period;
    ir_owner = owner;
}

void JTAG_SERVER_CHAIN::ir_capture_check(IR_BITSTREAM *record)
{
    int t = record->owner;
    uint32_t len = record->length();
    bool failed = false, broken = false, rewatch = false;
    for (CHAIN_DEVICE &d : devices) {
        if (d.ir_position < 0 || d.ir_length <= 1 || uint64_t(d.ir_position) + d.ir_length > len)
            continue;
        uint32_t v = record->get_bits(static_cast<uint32_t>(d.ir_position), d.ir_length);
        if ((v & 3) != 1 && d.capture_check) {
            // The device that owns the IR may capture anything, as long as
            // everything from it on reads as BYPASS ones.
            failed = true;
            bool excused = t != -1 && d.ir_position >= t;
            for (uint32_t i = static_cast<uint32_t>(std::max(t, 0)); excused && i < len; ++i)
                excused = record->get_bits(i, 1) != 0;
            broken = !excused;
            break;
        }
        if (v == d.captured_ir)
            continue;
        d.captured_ir = v;
        std::vector<JTAG_SERVER_DEVICE *> handles = d.handles;
        for (JTAG_SERVER_DEVICE *h : handles)
            if (h->watch_period != 0 && ((v ^ h->watch_expected) & h->watch_mask) != 0) {
                h->watch_period = 0;
                rewatch = true;
                h->connection->send_handle_lost(h->number);
            }
    }
    // The 0 shifted in first must come out right after the IR chain.
    if (!failed && len > total_ir_length) {
        if (record->get_bits(total_ir_length, 1) != 0)
            broken = true;
        for (uint32_t i = total_ir_length + 1; !broken && i < len; ++i)
            broken = record->get_bits(i, 1) == 0;
    }
    if (broken)
        valid = false;
    pending_ir.erase(std::remove(pending_ir.begin(), pending_ir.end(), record), pending_ir.end());
    delete record;
    if (rewatch)
        recompute_ir_refresh();
    if (t != -1 && !failed)
        next_ir_refresh = plat_ticks() + ir_refresh_period;
}

void JTAG_SERVER_CHAIN::chain_check(bool forced)
{
    uint32_t now = plat_ticks();
    if (!forced && plat_tick_before(now, next_check))
        return;
    next_check = now + 1000;
    BITSTREAM ones(total_ir_length, true);
    ir_record.assign(ones);
    if (ir_owner != -1) {
        if (!goto_capture(true))
            return;
        checked_ir_scan(*this, ones, ir_owner);
        ir_owner = -1;
    }
    if (!goto_capture(true))
        return;
    BITSTREAM probe(total_ir_length + 8, true);
    probe.set_bits(0, 0, 1);
    checked_ir_scan(*this, probe, -1);
    next_ir_refresh = now + ir_refresh_period;
}

void JTAG_SERVER_CHAIN::drop_ir_records()
{
    for (IR_BITSTREAM *r : pending_ir)
        delete r;
    pending_ir.clear();
}

void JTAG_SERVER_CHAIN::recompute_ir_refresh()
{
    uint32_t period = 0;
    for (const CHAIN_DEVICE &d : devices)
        for (const JTAG_SERVER_DEVICE *h : d.handles)
            if (h->watch_period != 0 && (period == 0 || h->watch_period < period))
                period = h->watch_period;
    ir_refresh_period = period;
    if (period != 0)
        next_ir_refresh = plat_ticks();
}

namespace {

// One DR poll's access into its capture stream.  A handle whose access is
// refused captures nothing, which the comparison counts as a change: a
// poll that could never see its register must not stay silent.
void run_dr_poll(JTAG_SERVER_DEVICE &h)
{
    JTAG_SERVER_DEVICE::DR_POLL &p = h.dr_poll;
    p.capture.producer_pos = 0;
    if (!(h.type & (JTAG_SERVER_DEVICE::TYPE_DEVICE | JTAG_SERVER_DEVICE::TYPE_RAW)) ||
        h.ir_count != 1)
        return;
    DR_ACCESS a;
    a.length = p.length;
    a.flags = p.flags;
    a.write_offset = p.write_offset;
    a.write_length = p.write.length();
    a.write = a.write_length ? &p.write : nullptr;
    a.read_offset = p.read_offset;
    a.read_length = p.capture.length();
    a.read = &p.capture;
    run_dr_access(h, a);
}

bool dr_poll_matches(const JTAG_SERVER_DEVICE::DR_POLL &p)
{
    return p.capture.producer_pos == p.capture.length() &&
           p.capture.equals_masked(p.mask, p.expected);
}

} // namespace

void JTAG_SERVER_CHAIN::notify_dr_changed(JTAG_SERVER_DEVICE *h)
{
    devices.stop_dr_poll(h);
    h->connection->send_handle_changed(h->number);
}

uint32_t JTAG_SERVER_CHAIN::refresh_work(uint32_t now)
{
    // While the chain is taken its periodic work waits, and its times do
    // not count: a locked chain would otherwise keep the server loop
    // spinning.
    const uint32_t idle = now + 0x40000000u;
    if (polling_ || cable_taken())
        return idle; // the pass after the work is done looks again
    // Asked again at the end: the pass may leave the chain not valid.
    // A cable that a client's fiber works on is not free either.
    auto free_and_valid = [this] {
        return !lock_holder && !devices.device_lock_holder && !cable_taken() && valid &&
               chain_mode == 1;
    };
    const bool can_run = free_and_valid();
    const bool refresh = can_run && jtag_list && ir_refresh_period != 0;
    bool due = refresh && !plat_tick_before(now, next_ir_refresh);
    for (const JTAG_SERVER_DEVICE *h : devices.polled)
        due = due || (can_run && !plat_tick_before(now, h->dr_poll.deadline));
    if (due) {
        // The work waits for the cable's answers (a simulator may be slow
        // to give them): on a fiber of its own, which has the cable
        // meanwhile, so that no client takes the chain.
        polling_ = true;
        auto work = [this, now] {
            {
                CABLE_TURN turn(*this);
                due_work(now);
            }
            polling_ = false;
        };
        try {
            FIBER::spawn(work);
        } catch (const std::bad_alloc &) {
            work();
        }
        if (polling_)
            return idle;
    }
    // A chain that went bad ends every poll: none can see its register.
    if (!valid)
        while (!devices.polled.empty())
            notify_dr_changed(devices.polled.front());
    const bool runs_later = free_and_valid();
    uint32_t wake = runs_later && jtag_list && ir_refresh_period != 0 ? next_ir_refresh : idle;
    if (runs_later)
        for (const JTAG_SERVER_DEVICE *h : devices.polled)
            if (plat_tick_before(h->dr_poll.deadline, wake))
                wake = h->dr_poll.deadline;
    return wake;
}

void JTAG_SERVER_CHAIN::due_work(uint32_t now)
{
    if (jtag_list)
        chain_check(false);
    // Everything due within the next 99 ms runs in this pass.
    std::vector<JTAG_SERVER_DEVICE *> runs;
    for (JTAG_SERVER_DEVICE *h : devices.polled)
        if (plat_tick_before(h->dr_poll.deadline, now + 99))
            runs.push_back(h);
    // A handle closed while an earlier one's access gave way is passed over.
    for (JTAG_SERVER_DEVICE *h : runs)
        if (std::find(devices.polled.begin(), devices.polled.end(), h) != devices.polled.end())
            run_dr_poll(*h);
    if (ir_refresh_period != 0 && plat_tick_before(next_ir_refresh, now + 99)) {
        next_ir_refresh += ir_refresh_period;
        // After a long lock the refresh starts afresh instead of
        // catching up one period per pass.
        if (plat_tick_before(next_ir_refresh, now))
            next_ir_refresh = now + ir_refresh_period;
        if (goto_capture(true))
            shift_ir(ir_record, ir_owner, nullptr);
    }
    // The polls compare what they read, so their flush waits for it.
    if (!(runs.empty() ? flush(false) : flush_reads(*this)))
        valid = false;
    for (JTAG_SERVER_DEVICE *h : runs) {
        if (!valid)
            break;
        if (std::find(devices.polled.begin(), devices.polled.end(), h) == devices.polled.end())
            continue;
        if (dr_poll_matches(h->dr_poll))
            h->dr_poll.deadline = now + h->dr_poll.period;
        else
            notify_dr_changed(h);
    }
}
