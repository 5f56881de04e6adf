// The plug-in cable: clock accounting, the server table the plug-in calls
// back, pads for plug-ins that cannot feed TDO back themselves, and the
// chain monitors' clock trace.
#include "cable_plugin.h"

#include "plugin_loader.h"

#include <algorithm>
#include <cstring>

namespace {

const size_t TRACE_SEND_AT = 2048;

// The pointer comes back from the plug-in as the void pointer that open() gave it, a
// JTAG_SERVER_EXTERNAL, so this cast is only right while open() passes exactly that type.
JTAG_SERVER_EXTERNAL *cable_of(void *chain)
{
    return static_cast<JTAG_SERVER_EXTERNAL *>(chain);
}

void table_deliver(void *chain, const uint32_t *words, uint32_t count)
{
    cable_of(chain)->server_deliver(words, count);
}
void table_skip(void *chain, uint32_t count)
{
    cable_of(chain)->server_skip(count);
}
void table_deliver_all(void *chain, const uint32_t *words, uint32_t count)
{
    cable_of(chain)->server_deliver_all(words, count);
}
uint32_t table_wanted_run(void *chain, uint32_t position)
{
    return cable_of(chain)->server_wanted_run(position);
}
void table_end_block(void *chain)
{
    cable_of(chain)->server_end_block();
}

// For plug-ins that sort the bits themselves: wanted TDO comes through deliver and unwanted runs
// are reported through skip. The entry for delivering everything is null here, so the two tables
// cannot be mixed.
const JTAG_HW_SERVER_TABLE TABLE_A = {sizeof(JTAG_HW_SERVER_TABLE),
                                      &table_deliver,
                                      &table_skip,
                                      nullptr,
                                      &table_wanted_run,
                                      &table_end_block};
// For plug-ins flagged as returning all TDO: they hand over every bit and server_deliver_all does
// the sorting. With no skip entry, skip_unwanted_run() has to account for an unwanted run still
// open after a flush.
const JTAG_HW_SERVER_TABLE TABLE_B = {
    sizeof(JTAG_HW_SERVER_TABLE), nullptr,           nullptr,
    &table_deliver_all,           &table_wanted_run, &table_end_block};

// Takes n bits (1 to 32) from any bit position, lowest first. With pos 28 and n 8, four bits come
// from words[0] and four from words[1]. The second word is read only when the bits cross into it,
// so a buffer that ends on the boundary is not overrun.
uint32_t bits_at(const uint32_t *words, uint32_t pos, unsigned n)
{
    uint32_t w = pos / 32, b = pos % 32;
    uint64_t v = words[w] >> b;
    if (b + n > 32)
        v |= uint64_t(words[w + 1]) << (32 - b);
    // Shifting a 32-bit value by 32 is undefined, so a full word bypasses the mask.
    return n >= 32 ? uint32_t(v) : uint32_t(v & ((1u << n) - 1));
}

} // namespace

JTAG_SERVER_EXTERNAL::JTAG_SERVER_EXTERNAL(PLUGIN_RECORD *record, const std::string &port,
                                           bool not_saved, uint32_t requested)
    : JTAG_SERVER_CHAIN(requested), record_(record), port_(port), not_saved_(not_saved)
{
    ++record_->users;
}

// close() still calls through the record's descriptor, so the use count may drop only after it.
JTAG_SERVER_EXTERNAL::~JTAG_SERVER_EXTERNAL()
{
    plugin_forget_cable(this);
    if (open_)
        close();
    --record_->users;
}

const JTAG_HW_DESCRIPTOR &JTAG_SERVER_EXTERNAL::d() const
{
    return record_->descriptor;
}
bool JTAG_SERVER_EXTERNAL::table_b() const
{
    return d().flags & JTAG_HW_FLAG_ALL_TDO;
}

std::string JTAG_SERVER_EXTERNAL::hardware_name() const
{
    // The name field may fill its array without a terminating zero, so the length is bounded by
    // the array.
    return std::string(d().name, strnlen(d().name, sizeof d().name));
}

uint32_t JTAG_SERVER_EXTERNAL::capabilities() const
{
    return d().capabilities | (not_saved_ ? CAP_NOT_SAVED : 0u);
}

uint8_t JTAG_SERVER_EXTERNAL::open(uint32_t)
{
    handle_ = 0;
    const JTAG_HW_SERVER_TABLE *table = table_b() ? &TABLE_B : &TABLE_A;
    // The size the plug-in states tells which entries its descriptor has. It is tested before the
    // later entries are read, since a shorter descriptor ends ahead of them.
    if (d().size >= JTAG_HW_SIZE_OPEN_STATUS && d().open_with_status) {
        int st = d().open_with_status(&handle_, port_.c_str(), table, this);
        // A status that does not fit a byte must not be cut down: 256 would become 0 and pass for
        // success.
        if (st != 0)
            return static_cast<uint8_t>(st > 255 || st < 0 ? JS_CABLE_GONE : st);
    } else if (!d().open || !d().open(&handle_, port_.c_str(), table, this)) {
        return JS_CABLE_GONE;
    }
    // From here flush() and the callbacks treat the cable as live. The counters, the trace and the
    // pad state all restart at clock position 0 together, because positions given to the plug-in
    // are compared with all of them.
    open_ = true;
    clear_capture_queue();
    trace_.clear();
    trace_first_ = 0;
    tracing_ = false;
    queued_ = delivered_ = 0;
    pad_pending_ = 0;
    pad_active_ = false;
    kept_.clear();
    flush(false);
    if (d().size >= JTAG_HW_SIZE_MODE && d().mode)
        d().mode(handle_, 1);
    return JS_OK;
}

void JTAG_SERVER_EXTERNAL::close()
{
    if (!open_)
        return;
    // The flush needs the handle and open_ still in place; with open_ false it would only hand
    // zeros to the captures.
    flush(true);
    d().close(handle_);
    handle_ = 0;
    open_ = false;
}

uint8_t JTAG_SERVER_EXTERNAL::set_parameter_block(const std::string &name,
                                                  const unsigned char *data, size_t len)
{
    if (!d().set_parameter_block || !open_)
        return JS_UNKNOWN;
    return static_cast<uint8_t>(
        d().set_parameter_block(handle_, name.c_str(), data, static_cast<uint32_t>(len)));
}

uint8_t JTAG_SERVER_EXTERNAL::set_parameter(const std::string &name, uint32_t value)
{
    if (!d().set_parameter || !open_)
        return JS_UNKNOWN;
    return static_cast<uint8_t>(d().set_parameter(handle_, name.c_str(), value));
}

uint8_t JTAG_SERVER_EXTERNAL::get_parameter_block(const std::string &name, char *buffer,
                                                  size_t &len)
{
    if (!d().get_parameter_block || !open_)
        return JS_UNKNOWN;
    // The plug-in gets the buffer's capacity in n and leaves the length it produced there.
    uint32_t n = static_cast<uint32_t>(len);
    uint8_t st = static_cast<uint8_t>(d().get_parameter_block(handle_, name.c_str(), buffer, &n));
    len = std::min<size_t>(n, len); // a plug-in never widens the caller's buffer
    return st;
}

uint8_t JTAG_SERVER_EXTERNAL::get_parameter(const std::string &name, uint32_t &value)
{
    if (!d().get_parameter || !open_)
        return JS_UNKNOWN;
    return static_cast<uint8_t>(d().get_parameter(handle_, name.c_str(), &value));
}

void JTAG_SERVER_EXTERNAL::set_mode(bool flag)
{
    if (open_ && d().size >= JTAG_HW_SIZE_MODE && d().mode)
        d().mode(handle_, flag ? 2 : 1);
}

void JTAG_SERVER_EXTERNAL::access_pins(uint32_t pins, uint32_t *flags)
{
    // Both flags read as set when the cable is closed or the plug-in has no pins entry.
    uint32_t f = 3;
    if (open_ && d().pins)
        d().pins(handle_, pins, &f);
    if (flags)
        *flags = f;
}

void JTAG_SERVER_EXTERNAL::delay_us(uint32_t us)
{
    if (open_ && d().delay)
        d().delay(handle_, us);
    else
        JTAG_SERVER_CHAIN::delay_us(us);
}

// This is the same test that delay_us() uses to choose between the plug-in's delay and the base
// class's, so the two must change together.
bool JTAG_SERVER_EXTERNAL::own_delay() const
{
    return open_ && d().delay;
}

// Works on the port text alone, so the cable need not be open.
int JTAG_SERVER_EXTERNAL::forget_port()
{
    if (d().size < JTAG_HW_SIZE_FULL || !d().forget_port)
        return JS_UNKNOWN;
    return d().forget_port(port_.c_str());
}

// While tracing, each queued clock must add exactly one byte, as trace_mark() and send_trace()
// find a clock's byte by its distance from trace_first_.
void JTAG_SERVER_EXTERNAL::trace_clocks(uint8_t byte, uint32_t count)
{
    if (tracing_)
        trace_.insert(trace_.end(), count, byte);
}

void JTAG_SERVER_EXTERNAL::clock(bool tms, bool tdi, uint32_t count)
{
    if (count == 0)
        return;
    if (!open_) {
        drop_tdo(count);
        return;
    }
    trace_clocks(static_cast<uint8_t>((tms ? 2 : 0) | (tdi ? 1 : 0)), count);
    uint32_t pos = queued_;
    // The count goes up before the call so that a callback made from inside it already sees these
    // clocks as queued. The plug-in gets the position of the first of them.
    queued_ += count;
    d().clock(handle_, tms, tdi, count, pos);
}

uint32_t JTAG_SERVER_EXTERNAL::shift_tdi(bool tms, BITSTREAM &stream, uint32_t first,
                                         uint32_t count)
{
    return stream_pieces(stream, first, count, [&](uint32_t pos, uint32_t end) {
        if (!open_) {
            drop_tdo(end - pos);
        } else {
            if (tracing_)
                for (uint32_t p = pos; p < end; ++p)
                    trace_.push_back(static_cast<uint8_t>((tms ? 2 : 0) | stream.get_bits(p, 1)));
            // The plug-in takes whole words starting at bit 0, so an unaligned start goes out as a
            // separate word first. For bits 40 to 100, 24 bits go through word and the other 36
            // straight from the stream's third word.
            if (pos % 32) {
                uint32_t n = std::min<uint32_t>(end, (pos / 32 + 1) * 32) - pos;
                uint32_t word = stream.get_bits(pos, n);
                uint32_t at = queued_;
                queued_ += n;
                d().shift(handle_, tms, &word, n, at);
                pos += n;
            }
            if (pos < end) {
                uint32_t at = queued_;
                queued_ += end - pos;
                d().shift(handle_, tms, stream.words() + pos / 32, end - pos, at);
            }
        }
    });
}

void JTAG_SERVER_EXTERNAL::pad_start(uint32_t count)
{
    if (count == 0 || !open_)
        return;
    // A plug-in with a read entry feeds TDO back itself and only says how many clocks its pad
    // needs, one if it has no say. Zero means no pad at all.
    if (d().read) {
        uint32_t n = d().pad_length ? d().pad_length(handle_, count) : 1;
        if (n == 0)
            return;
        skip_tdo(n);
        clock(false, false, n);
        return;
    }
    // The window opens at the first pad clock, before any is queued. From that position
    // server_wanted_run() reports every bit as wanted, since a skipped bit could not be fed back.
    if (!pad_active_) {
        pad_active_ = true;
        pad_start_pos_ = queued_;
        kept_.clear();
    }
    // The pad is limited to 32 clocks, and server_deliver() then keeps only that many of the
    // newest bits. The skip is queued ahead of the clocks so that the captures discard the pad's
    // TDO.
    pad_pending_ = std::min<uint32_t>(count, 32);
    skip_tdo(pad_pending_);
    clock(false, false, pad_pending_);
}

void JTAG_SERVER_EXTERNAL::pad_end()
{
    // The pad's feed-back window lasts to the end of the scan, so that a
    // stretch longer than the pad takes its bits from its own clocks.
    bool pending = pad_pending_ != 0 || pad_active_;
    pad_pending_ = 0;
    pad_active_ = false;
    kept_.clear();
    // The plug-in hears of the end only when the server was not running the pad itself.
    if (!pending && open_ && d().pad_end)
        d().pad_end(handle_);
}

void JTAG_SERVER_EXTERNAL::shift_tdo(uint32_t count, bool tms_on_last)
{
    if (count == 0)
        return;
    if (!open_) {
        drop_tdo(count);
        return;
    }
    // Without a server pad the plug-in's read entry does the feeding back. The data is not known
    // here, so the trace gets 0x20 for each clock, and 0x22 for the last one if it carries TMS.
    if (!pad_pending_ && d().read) {
        trace_clocks(0x20, count - (tms_on_last ? 1 : 0));
        if (tms_on_last)
            trace_clocks(0x22, 1);
        uint32_t pos = queued_;
        queued_ += count;
        d().read(handle_, count, tms_on_last, pos);
        return;
    }
    // Each pass feeds back the bits in kept_, and the clocks it makes return the bits for the next
    // pass. With a pad of 10 and a count of 25 the passes are 10, 10 and 5.
    uint32_t remaining = count;
    while (remaining > 0) {
        if (kept_.empty()) {
            trace_sync();
            // This makes the plug-in return what it holds, which refills kept_ through
            // server_deliver().
            d().flush(handle_, 0, delivered_);
            if (table_b())
                skip_unwanted_run();
            send_trace(false);
        }
        if (kept_.empty()) {
            // No returned bits to feed back: the rest goes in as zeros
            // rather than looping for bits that never come.
            clock(false, false, remaining - (tms_on_last ? 1 : 0));
            if (tms_on_last)
                clock(true, false, 1);
            return;
        }
        uint32_t n = std::min<uint32_t>(remaining, static_cast<uint32_t>(kept_.size()));
        // TMS goes high only on the final bit of the whole count, so that bit is split off and
        // clocked alone. A pass that does not finish the count shifts all its bits with TMS low.
        bool last_tms = tms_on_last && n == remaining;
        uint32_t plain = n - (last_tms ? 1 : 0);
        std::vector<uint32_t> words((n + 31) / 32, 0);
        for (uint32_t i = 0; i < n; ++i)
            if (kept_[i])
                words[i / 32] |= 1u << (i % 32);
        // The last bit is read and the used bits are removed before anything is clocked, because a
        // delivery during the calls below appends to kept_.
        bool last_bit = kept_[n - 1];
        kept_.erase(kept_.begin(), kept_.begin() + n);
        if (plain > 0) {
            if (tracing_)
                for (uint32_t i = 0; i < plain; ++i)
                    trace_.push_back(
                        static_cast<uint8_t>(0x20 | ((words[i / 32] >> (i % 32)) & 1)));
            uint32_t pos = queued_;
            queued_ += plain;
            d().shift(handle_, false, words.data(), plain, pos);
        }
        if (last_tms) {
            trace_clocks(static_cast<uint8_t>(0x22 | (last_bit ? 1 : 0)), 1);
            uint32_t pos = queued_;
            queued_ += 1;
            d().clock(handle_, true, last_bit, 1, pos);
        }
        remaining -= n;
    }
}

// Counts an unwanted run at the delivery position as skipped, but no further than the clocks
// queued so far. Otherwise flush() would take those bits for lost ones.
void JTAG_SERVER_EXTERNAL::skip_unwanted_run()
{
    if (delivered_ >= queued_)
        return;
    uint32_t run = server_wanted_run(delivered_);
    if (run & JTAG_HW_RUN_UNWANTED)
        server_skip(std::min<uint32_t>(run & ~JTAG_HW_RUN_UNWANTED, queued_ - delivered_));
}

bool JTAG_SERVER_EXTERNAL::flush(bool wait)
{
    if (!open_) {
        deliver_zeros();
        return false;
    }
    trace_sync();
    bool ok = d().flush(handle_, wait, delivered_) != 0;
    if (table_b())
        skip_unwanted_run();
    if (queued_ != delivered_) {
        // Bits the plug-in never returned: the waiting captures get zeros
        // and the count starts level again.
        ok = false;
        deliver_zeros();
        delivered_ = queued_;
    }
    send_trace(false);
    return ok;
}

// Tracing changes state only at a flush or when fed-back bits run out, so a trace begins at a
// known clock position instead of in the middle of a queued call.
void JTAG_SERVER_EXTERNAL::trace_sync()
{
    bool want = monitors_present();
    if (want == tracing_)
        return;
    tracing_ = want;
    trace_.clear();
    // Clocks queued before the monitor came have no trace bytes.
    trace_first_ = queued_;
}

void JTAG_SERVER_EXTERNAL::trace_mark(uint32_t position, uint8_t bits)
{
    if (!tracing_ || position < trace_first_ || position - trace_first_ >= trace_.size())
        return;
    trace_[position - trace_first_] |= bits;
}

void JTAG_SERVER_EXTERNAL::send_trace(bool end_block)
{
    if (!tracing_ || !monitors_present())
        return;
    // Only clocks whose TDO is settled go out. With trace_first_ 100, 50 bytes held and delivered_
    // 130, 30 bytes are sent and the other 20 wait with trace_first_ at 130.
    size_t n =
        delivered_ > trace_first_ ? std::min<size_t>(trace_.size(), delivered_ - trace_first_) : 0;
    std::vector<unsigned char> block(trace_.begin(), trace_.begin() + static_cast<long>(n));
    if (end_block)
        block.push_back(0xFF);
    trace_.erase(trace_.begin(), trace_.begin() + static_cast<long>(n));
    trace_first_ += static_cast<uint32_t>(n);
    if (!block.empty())
        notify_monitors(block.data(), block.size());
}

void JTAG_SERVER_EXTERNAL::server_deliver(const uint32_t *words, uint32_t count)
{
    size_t cap = pad_pending_ ? pad_pending_ : 32;
    for (uint32_t done = 0; done < count;) {
        unsigned n = static_cast<unsigned>(std::min<uint32_t>(32, count - done));
        uint32_t v = bits_at(words, done, n);
        for (unsigned i = 0; i < n; ++i) {
            bool bit = (v >> i) & 1;
            trace_mark(delivered_ + i, bit ? 0x08 : 0);
            kept_.push_back(bit);
        }
        delivered_ += n;
        deliver_tdo(v, n);
        done += n;
    }
    // Only the newest bits stay, as many as the pad is long, because those are the ones still to
    // be fed back.
    if (kept_.size() > cap)
        kept_.erase(kept_.begin(), kept_.end() - static_cast<long>(cap));
    if (tracing_ && delivered_ > trace_first_ && delivered_ - trace_first_ >= TRACE_SEND_AT)
        send_trace(false);
}

void JTAG_SERVER_EXTERNAL::server_skip(uint32_t count)
{
    for (uint32_t i = 0; i < count && tracing_; ++i)
        trace_mark(delivered_ + i, 0x40);
    delivered_ += count;
    drop_tdo(count);
    // Kept bits must be consecutive up to the delivery position, so a gap makes the older ones
    // useless.
    kept_.clear();
}

void JTAG_SERVER_EXTERNAL::server_deliver_all(const uint32_t *words, uint32_t count)
{
    uint32_t done = 0;
    while (done < count) {
        uint32_t run = server_wanted_run(delivered_);
        // At least one bit is taken on each pass so that the loop moves on. Both branches advance
        // delivered_, which puts the next run query at the right clock.
        uint32_t n =
            std::min<uint32_t>(count - done, std::max<uint32_t>(1, run & ~JTAG_HW_RUN_UNWANTED));
        if (run & JTAG_HW_RUN_UNWANTED) {
            server_skip(n);
        } else {
            // The plug-in's words are re-aligned for server_deliver(). If 20 of 50 bits were
            // skipped, the 30 wanted ones start at bit 20 and are copied down to bit 0.
            std::vector<uint32_t> piece((n + 31) / 32);
            for (uint32_t i = 0; i < n; i += 32)
                piece[i / 32] =
                    bits_at(words, done + i, static_cast<unsigned>(std::min<uint32_t>(32, n - i)));
            server_deliver(piece.data(), n);
        }
        done += n;
    }
}

uint32_t JTAG_SERVER_EXTERNAL::server_wanted_run(uint32_t position)
{
    if (raw_monitors() || (pad_active_ && position >= pad_start_pos_))
        return position < queued_ ? queued_ - position : 1;
    if (position < delivered_)
        return 1;
    bool discard = false;
    // The capture queue starts at the next undelivered clock, so the position is made relative to
    // delivered_.
    uint64_t run = capture_run(position - delivered_, discard);
    if (run == 0)
        return 1;
    // The limit keeps the length clear of the top bit, which leaves room for the unwanted flag.
    return static_cast<uint32_t>(std::min<uint64_t>(run, 0x7FFFFFFF)) |
           (discard ? JTAG_HW_RUN_UNWANTED : 0u);
}

void JTAG_SERVER_EXTERNAL::server_end_block()
{
    if (tracing_)
        send_trace(true);
}
