// Window-based chain scans: the bits outside the windows either keep their
// contents (fed back with shift_tdo) or, when the caller does not care
// about them, are clocked as zeros and may be cut from the scan's front.
#include "chain_scan.h"

#include <algorithm>

namespace {

// count stretch bits that are not written: zeros when they are don't-care,
// else fed back so they keep their contents; TMS 1 on the last when
// exits.  A long stretch goes piece by piece, and ends early when the
// client the scan is for has gone: the bits clocked, all with TMS 0 when
// fewer than count.
uint32_t fill(JTAG_SERVER_CHAIN &c, uint32_t count, bool free, bool exits)
{
    uint32_t done = 0;
    while (done < count) {
        if (done > 0 && !JTAG_SERVER_CHAIN::next_piece())
            return done;
        uint32_t n = std::min(count - done, JTAG_SERVER_CHAIN::PIECE_BITS);
        bool last = exits && done + n == count;
        if (!free) {
            c.shift_tdo(n, last);
        } else {
            c.clock(false, false, last ? n - 1 : n);
            if (last)
                c.clock(true, false, 1);
        }
        done += n;
    }
    return done;
}

// count bits of the stream from first, TMS 1 on the last when exits; the
// last bit waits until the stream holds it.  The bits clocked: fewer when
// the stream ran dry.
uint32_t write_window(JTAG_SERVER_CHAIN &c, BITSTREAM &s, uint32_t first, uint32_t count,
                      bool exits)
{
    if (!exits || count == 0)
        return c.shift_tdi(false, s, first, count);
    uint32_t n = c.shift_tdi(false, s, first, count - 1);
    if (n < count - 1)
        return n;
    uint32_t end = first + count;
    if (s.producer_pos < end) {
        s.need(end);
        if (s.producer_pos < end)
            return n;
    }
    c.clock(true, s.get_bits(end - 1, 1) != 0, 1);
    return count;
}

} // namespace

void JTAG_SERVER_CHAIN::cut_capture_tail(uint64_t drop, const std::vector<BITSTREAM *> &dests)
{
    while (drop > 0 && !capture_queue_.empty()) {
        CaptureEntry &e = capture_queue_.back();
        if (e.count > drop) {
            e.count -= static_cast<uint32_t>(drop);
            drop = 0;
        } else {
            drop -= e.count;
            capture_queue_.pop_back();
        }
    }
    std::vector<BITSTREAM *> left;
    for (BITSTREAM *d : dests)
        if (d)
            left.push_back(d);
    for (auto it = capture_queue_.rbegin(); it != capture_queue_.rend() && !left.empty(); ++it) {
        auto found = std::find(left.begin(), left.end(), it->dest);
        if (found == left.end())
            continue;
        it->dest = nullptr;
        left.erase(found);
    }
}

bool chain_scan_fits(const CHAIN_SCAN &s)
{
    uint64_t t = s.total;
    if (s.read_length > 0 && (!s.read || uint64_t(s.read_start) + s.read_length > t ||
                              uint64_t(s.read_offset) + s.read_length > s.read->length()))
        return false;
    if (s.write_length > 0 && (!s.write || uint64_t(s.write_start) + s.write_length > t ||
                               uint64_t(s.write_offset) + s.write_length > s.write->length()))
        return false;
    return true;
}

bool chain_scan(JTAG_SERVER_CHAIN &c, bool ir, CHAIN_SCAN s)
{
    const bool has_write = s.write && s.write_length > 0;
    const bool free = (s.flags & SCAN_OUTSIDE_FREE) != 0;
    const bool adjustable = !(s.flags & SCAN_EXACT);
    uint32_t t = s.total, ws = s.write_start, wl = s.write_length;
    uint32_t rs = s.read_start, rl = s.read && s.read_length > 0 ? s.read_length : 0;
    if (rl == 0)
        rs = 0;
    if (t == 0)
        return false;
    if (free && (s.flags & SCAN_FRONT_FREE) && adjustable) {
        uint32_t f = t - rs - rl;
        if (has_write && ws < f)
            f = ws;
        // At least one bit stays: a scan of none would never leave Shift.
        f = std::min(f, t - 1);
        if (has_write)
            ws -= f;
        t -= f;
    }
    if (free && adjustable) {
        uint32_t n = c.scan_length(t);
        if (n > t) {
            if (has_write)
                ws += n - t;
            t = n;
        }
    }
    if (!has_write)
        ws = wl = 0;

    c.skip_tdo(rs + 1);
    if (rl > 0)
        c.capture_tdo(s.read, s.read_offset, rl);
    c.skip_tdo(t - rs - rl + 1);

    c.clock(false, true, 1);
    const uint32_t g = t - ws - wl;
    if (!free && wl < t)
        c.pad_start(std::max(ws, g));
    uint32_t sent = fill(c, ws, free, false);
    bool dry = sent < ws;
    if (!dry && wl > 0 && ws + wl >= t) {
        uint32_t n = write_window(c, *s.write, s.write_offset, wl, true);
        sent += n;
        dry = n < wl;
    } else if (!dry) {
        uint32_t n = wl > 0 ? write_window(c, *s.write, s.write_offset, wl, false) : 0;
        sent += n;
        dry = n < wl;
        if (!dry) {
            uint32_t m = fill(c, g, free, true);
            sent += m;
            dry = m < g;
        }
    }
    c.pad_end();
    if (dry) {
        // The queue expected t shift clocks and the one into Update; sent
        // clocks, one out of Shift and the one into Update follow instead.
        c.cut_capture_tail(uint64_t(t) - 1 - sent, {rl > 0 ? s.read : nullptr});
        c.clock(true, false, 1);
    }
    c.clock(true, true, 1);
    c.tap_state = ir ? TAP_UPDATE_IR : TAP_UPDATE_DR;
    return !dry;
}

bool device_dr_scan(JTAG_SERVER_CHAIN &c, uint32_t position, uint32_t length, CHAIN_SCAN s)
{
    uint32_t n = c.device_count();
    s.total = (n > 0 ? n - 1 : 0) + length;
    if (s.write && s.write_length > 0 && s.write_start == 0 && s.write_length == length)
        s.flags |= SCAN_OUTSIDE_FREE | SCAN_FRONT_FREE;
    s.write_start += position;
    s.read_start += position;
    return chain_scan(c, false, s);
}

bool multi_device_scan(JTAG_SERVER_CHAIN &c, uint32_t t, uint32_t flags,
                       const std::vector<SCAN_WRITE_WINDOW> &writes,
                       const std::vector<SCAN_READ_WINDOW> &reads)
{
    const bool free = (flags & SCAN_OUTSIDE_FREE) != 0;
    const bool resume = (flags & SCAN_CONTINUE) != 0;
    const bool pause = (flags & SCAN_PAUSE) != 0;
    if (t == 0)
        return false;
    uint32_t f = 0;
    if (free && (flags & SCAN_FRONT_FREE) && !(flags & SCAN_EXACT)) {
        uint32_t a = writes.empty() ? t : writes.front().offset;
        uint32_t b = reads.empty() ? t : t - (reads.back().offset + reads.back().length);
        f = std::min({a, b, t - 1});
    }
    const uint32_t clocks = t - f;

    c.skip_tdo(resume ? 2 : 1);
    uint32_t pos = 0;
    std::vector<BITSTREAM *> dests;
    for (const SCAN_READ_WINDOW &r : reads) {
        if (r.length == 0)
            continue;
        c.skip_tdo(r.offset - pos);
        c.capture_tdo(r.dest, 0, r.length);
        dests.push_back(r.dest);
        pos = r.offset + r.length;
    }
    c.skip_tdo(clocks - pos + 1);

    if (resume)
        c.clock(true, true, 1);
    c.clock(false, true, 1);
    if (!free) {
        uint32_t prev = f, gap = 0;
        for (const SCAN_WRITE_WINDOW &w : writes) {
            gap = std::max(gap, w.offset - prev);
            prev = w.offset + w.stream->length();
        }
        c.pad_start(std::max(gap, t - prev));
    }
    uint32_t prev = f, sent = 0;
    bool dry = false;
    for (const SCAN_WRITE_WINDOW &w : writes) {
        uint32_t len = w.stream->length();
        if (len == 0)
            continue;
        uint32_t gap = fill(c, w.offset - prev, free, false);
        sent += gap;
        if (gap < w.offset - prev) {
            dry = true;
            break;
        }
        uint32_t n = write_window(c, *w.stream, 0, len, w.offset + len >= t);
        sent += n;
        prev = w.offset + len;
        if (n < len) {
            dry = true;
            break;
        }
    }
    if (!dry) {
        uint32_t m = fill(c, t - prev, free, true);
        sent += m;
        dry = m < t - prev;
    }
    c.pad_end();
    if (dry) {
        c.cut_capture_tail(uint64_t(clocks) - 1 - sent, dests);
        c.clock(true, false, 1);
    }
    c.clock(!pause, true, 1);
    c.tap_state = pause ? TAP_PAUSE_DR : TAP_UPDATE_DR;
    return !dry;
}
