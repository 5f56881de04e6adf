// The commands whose data travels as bit streams: data-register accesses of
// one or several devices and their repeated forms, free TMS sequences, and
// the passive- and active-serial streams; and the plumbing they share,
// which binds a command's streams to the connection's stream channels.
#include "device_access.h"
#include "device_dr_access.h"
#include "device_handle.h"
#include "device_sequence.h"
#include "jtag_server_link.h"
#include "platform.h"
#include "serial_streams.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <new>

namespace {

enum : uint8_t {
    CMD_ACCESS_DR = 0xC7,
    CMD_ACCESS_DR_MULTIPLE = 0xC8,
    CMD_ANY_SEQUENCE = 0xC9,
    CMD_DR_REPEAT_COMPLEMENT = 0xCD,
    CMD_DR_REPEAT = 0xD1,
    CMD_DR_REPEAT_MULTIPLE = 0xD2,
    CMD_ACTIVE_SERIAL = 0xE8,
    CMD_ACTIVE_SERIAL_POLL = 0xE9,
    CMD_PASSIVE_SERIAL = 0xEF,
};

// Where client data arrives and captured data leaves.
const unsigned DATA_CHANNEL = 4;
// The check streams of the repeated forms: mask, expected value, guard mask
// and guard value, in this order on channels 5 to 8.
const unsigned CHECK_CHANNEL = 5;

// bits rounded up to a whole number of bytes.
uint64_t byte_rounded(uint32_t bits)
{
    return (uint64_t(bits) + 7) & ~uint64_t(7);
}

} // namespace

JTAG_SERVER_LINK::STREAMS::~STREAMS()
{
    for (auto &rx : rx_)
        link_.link_.detach_rx(rx.get());
}

RXBITSTREAM *JTAG_SERVER_LINK::STREAMS::receive(unsigned channel, uint32_t bits, bool streaming,
                                                bool reversed)
{
    assert(channel >= 4 && channel <= 8);
    try {
        rx_.push_back(std::make_unique<RXBITSTREAM>(&link_.link_, bits, streaming));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    RXBITSTREAM *rx = rx_.back().get();
    rx->reverse = reversed;
    // An empty stream is complete as it is; bound, it would swallow the
    // next packet of its channel.
    if (bits > 0)
        link_.link_.attach_rx(rx, static_cast<uint16_t>(channel - 4));
    return rx;
}

bool JTAG_SERVER_LINK::STREAMS::complete(RXBITSTREAM &s)
{
    return s.need(s.length());
}

TXBITSTREAM *JTAG_SERVER_LINK::STREAMS::transmit(JTAG_SERVER_CHAIN &chain, uint32_t bits,
                                                 bool streaming, bool reversed, bool queued)
{
    std::unique_ptr<TXBITSTREAM> tx;
    try {
        tx = std::make_unique<TXBITSTREAM>(&link_.link_, bits);
        if (queued)
            tx_.reserve(tx_.size() + 1);
        else
            held_.reserve(held_.size() + 1);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    tx->streaming = streaming;
    tx->reverse = reversed;
    chain_ = &chain;
    TXBITSTREAM *p = tx.get();
    if (!queued) {
        held_.push_back(std::move(tx));
        return p;
    }
    link_.link_.attach_tx(tx.release(), DATA_CHANNEL - 4, false);
    tx_.push_back(p);
    link_.set_flush_chain(&chain);
    return p;
}

void JTAG_SERVER_LINK::STREAMS::queue_held()
{
    for (auto &tx : held_) {
        TXBITSTREAM *p = tx.release();
        link_.link_.attach_tx(p, DATA_CHANNEL - 4, false);
        tx_.push_back(p);
    }
    if (!held_.empty())
        link_.set_flush_chain(chain_);
    held_.clear();
}

// Keeps the queued streams that are still the connection's, holds them
// back, and flushes what the scans captured for them; false when none is
// left.
bool JTAG_SERVER_LINK::STREAMS::settle_transmits()
{
    // A stream the connection already sent to its end is gone.
    auto gone = [this](TXBITSTREAM *tx) { return !link_.link_.holds_tx(tx); };
    tx_.erase(std::remove_if(tx_.begin(), tx_.end(), gone), tx_.end());
    if (tx_.empty())
        return false;
    for (TXBITSTREAM *tx : tx_)
        tx->streaming = false;
    // Only a scan of this command's own can have queued captures for them;
    // the cable is another client's when the command scanned nothing.
    if (std::any_of(tx_.begin(), tx_.end(),
                    [this](const TXBITSTREAM *tx) { return chain_->captures_into(tx); }))
        flush_reads(*chain_);
    return true;
}

void JTAG_SERVER_LINK::STREAMS::drop_transmits()
{
    if (settle_transmits())
        for (TXBITSTREAM *tx : tx_)
            link_.link_.detach_tx(tx);
    tx_.clear();
}

void JTAG_SERVER_LINK::STREAMS::release_transmits()
{
    if (!settle_transmits())
        return;
    for (TXBITSTREAM *tx : tx_)
        tx->producer_pos = tx->length();
    for (TXBITSTREAM *tx : tx_) {
        tx->streaming = true;
        tx->produced(); // may retire it: not touched again
    }
    tx_.clear();
}

int JTAG_SERVER_LINK::STREAMS::receive_checks(uint32_t bits, int count, bool reversed,
                                              RXBITSTREAM **out)
{
    for (int i = 0; i < count; ++i)
        if (!(out[i] = receive(CHECK_CHANNEL + static_cast<unsigned>(i), bits, false, reversed)))
            return JS_NO_MEMORY;
    for (int i = 0; i < count; ++i)
        if (!complete(*out[i]))
            return JS_MALFORMED;
    return JS_OK;
}

namespace {

// Mask, expected value, guard mask and guard value, as they came.
DR_CHECK check_of(RXBITSTREAM *const check[4], uint32_t timeout_ms)
{
    DR_CHECK k;
    k.mask = check[0];
    k.expected = check[1];
    k.guard_mask = check[2];
    k.guard_value = check[3];
    k.timeout_ms = timeout_ms;
    return k;
}

} // namespace

namespace {

const uint8_t CMD_ACCESS_IR_FIFO = 0xCF, CMD_SET_DR_POLL = 0xD0;

// The stream bytes of bits as they travel.
uint64_t stream_bytes(uint64_t bits)
{
    return (bits + 7) / 8;
}

} // namespace

void JTAG_SERVER_LINK::batch_stream_needs(size_t need[12]) const
{
    uint64_t bytes[12] = {};
    for (size_t k = 0; k < 12; ++k)
        need[k] = 0;
    auto add = [&bytes](unsigned channel, uint64_t bits) {
        if (channel >= 4 && channel < 16 && stream_bits_ok(bits))
            bytes[channel - 4] += stream_bytes(bits);
    };
    // Whether the handle a command names is open (or may be opened by the
    // batch): one that is not is refused before it binds a stream.
    bool opens = false;
    auto open = [this, &opens](uint32_t number) { return opens || handle_at(number) != nullptr; };
    bool locks = false;
    for (const JTAG_SERVER_CHAIN *c : JTAG_SERVER_CHAIN::all())
        locks = locks || holds_lock_on(*c);
    const unsigned char *p = batch_.data(), *end = p + batch_.size();
    while (end - p >= 4) {
        size_t rec_len = size_t(p[2]) << 8 | p[3];
        if (rec_len < 4 || rec_len > static_cast<size_t>(end - p))
            break;
        Reader r{p + 4, p + rec_len};
        const uint8_t code = p[0];
        p += rec_len;
        // LOCK CHAIN, LOCK DEVICE, UNLOCK LOCK
        locks = locks || code == 0xA2 || code == 0xC1 || code == 0xD3;
        opens = opens || code == 0xA8 || code == 0xA9; // OPEN DEVICE, OPEN ENTIRE CHAIN
        uint32_t v[9] = {};
        auto nums = [&r, &v](int n) {
            for (int i = 0; i < n; ++i)
                if (!r.num(v[i]))
                    return false;
            return true;
        };
        switch (code) {
        case CMD_ACCESS_DR: { // handle length flags wo wl ro rl [repeat]
            if (!nums(7))
                break;
            uint32_t repeat = 1;
            if (r.more() && !r.num(repeat))
                break;
            if (v[4] && repeat && open(v[0]))
                add(DATA_CHANNEL, v[4] + (uint64_t(repeat) - 1) * byte_rounded(v[4]));
            break;
        }
        case CMD_ACCESS_DR_MULTIPLE: { // n flags, n times: handle length wo wl ro rl
            uint32_t n, flags;
            if (!r.num(n) || !r.num(flags))
                break;
            for (uint32_t i = 0; i < n && nums(6); ++i)
                if (v[3])
                    add(DATA_CHANNEL, v[3]);
            break;
        }
        case CMD_ANY_SEQUENCE: // handle bits flags: TDI and TMS
            if (nums(3) && open(v[0])) {
                add(DATA_CHANNEL, v[1]);
                add(DATA_CHANNEL + 1, v[1]);
            }
            break;
        case CMD_DR_REPEAT:
        case CMD_DR_REPEAT_COMPLEMENT: { // handle length flags wo wl ro rl timeout [rso checked]
            if (!nums(8))
                break;
            uint32_t rso, checked = v[6];
            if ((client_version_ > 1 && (!r.num(rso) || !r.num(checked))) || !open(v[0]))
                break;
            add(DATA_CHANNEL, v[4]);
            for (unsigned i = 0; i < (code == CMD_DR_REPEAT_COMPLEMENT ? 3u : 4u); ++i)
                add(CHECK_CHANNEL + i, checked);
            break;
        }
        case CMD_DR_REPEAT_MULTIPLE: // n flags scan_flags length wo wl ro rl timeout handles
            if (nums(9)) {
                add(DATA_CHANNEL, uint64_t(v[0]) * v[5]);
                for (unsigned i = 0; i < 4; ++i)
                    add(CHECK_CHANNEL + i, v[7]);
            }
            break;
        case CMD_PASSIVE_SERIAL: // handle bits
            if (nums(2) && open(v[0]))
                add(DATA_CHANNEL, v[1]);
            break;
        case CMD_ACTIVE_SERIAL:      // handle value wl rl
        case CMD_ACTIVE_SERIAL_POLL: // ... checked timeout
            if (nums(code == CMD_ACTIVE_SERIAL ? 4 : 6) && open(v[0])) {
                add(DATA_CHANNEL, v[2]);
                if (code == CMD_ACTIVE_SERIAL_POLL)
                    for (unsigned i = 0; i < 4; ++i)
                        add(CHECK_CHANNEL + i, v[4]);
            }
            break;
        case CMD_ACCESS_IR_FIFO: // handle flags bits
            if (nums(3) && open(v[0]))
                add(DATA_CHANNEL, v[2]);
            break;
        case CMD_SET_DR_POLL: // handle length flags wo wl ro mask_length period
            if (nums(8) && open(v[0])) {
                add(DATA_CHANNEL, v[4]);
                add(DATA_CHANNEL + 1, v[6]);
                add(DATA_CHANNEL + 2, v[6]);
            }
            break;
        default:
            break;
        }
    }
    if (!locks)
        return;
    for (size_t k = 0; k < 12; ++k)
        need[k] = static_cast<size_t>(std::min<uint64_t>(bytes[k], PREFETCH_BYTES));
}

int JTAG_SERVER_LINK::access_handle(uint32_t number, JTAG_SERVER_DEVICE **out)
{
    JTAG_SERVER_DEVICE *h = nullptr;
    if (int st = live_handle(number, &h))
        return st;
    // What the access writes reaches the device by the end of the batch.
    set_flush_chain(h->chain);
    hold_cable(h->chain);
    *out = h;
    return JS_OK;
}

int JTAG_SERVER_LINK::stream_handle(uint32_t number, std::initializer_list<uint64_t> bits,
                                    JTAG_SERVER_DEVICE **out)
{
    for (uint64_t b : bits)
        if (!stream_bits_ok(b))
            return JS_BAD_ARGUMENT;
    return access_handle(number, out);
}

int JTAG_SERVER_LINK::stream_command(uint8_t code, Reader &r)
{
    try {
        switch (code) {
        case CMD_ACCESS_DR:
            return access_dr_command(r);
        case CMD_ACCESS_DR_MULTIPLE:
            return access_dr_multiple_command(r);
        case CMD_ANY_SEQUENCE:
            return any_sequence_command(r);
        case CMD_DR_REPEAT:
        case CMD_DR_REPEAT_COMPLEMENT:
            return dr_repeat_command(r, code == CMD_DR_REPEAT_COMPLEMENT);
        case CMD_DR_REPEAT_MULTIPLE:
            return dr_repeat_multiple_command(r);
        case CMD_PASSIVE_SERIAL:
            return passive_serial_command(r);
        case CMD_ACTIVE_SERIAL:
        case CMD_ACTIVE_SERIAL_POLL:
            return active_serial_command(r, code == CMD_ACTIVE_SERIAL_POLL);
        default:
            return -1;
        }
    } catch (const std::bad_alloc &) {
        return JS_NO_MEMORY;
    }
}

// ACCESS DR: r runs of one register access; run i takes its write bits
// from i times the byte-rounded write length on, and puts its read bits
// at i times the byte-rounded read length.
int JTAG_SERVER_LINK::access_dr_command(Reader &r)
{
    uint32_t number, length, flags, wo, wl, ro, rl, repeat = 1;
    if (!r.num(number) || !r.num(length) || !r.num(flags) || !r.num(wo) || !r.num(wl) ||
        !r.num(ro) || !r.num(rl) || (r.more() && !r.num(repeat)) || repeat == 0)
        return JS_MALFORMED;
    const uint64_t write_step = byte_rounded(wl), read_step = byte_rounded(rl);
    const uint64_t write_bits = wl + (repeat - 1) * write_step;
    const uint64_t read_bits = rl + (repeat - 1) * read_step;
    JTAG_SERVER_DEVICE *h = nullptr;
    if (int st = stream_handle(number, {write_bits, read_bits}, &h))
        return st;
    auto streams = std::make_shared<STREAMS>(*this);
    DR_ACCESS a;
    a.length = length;
    a.flags = flags;
    a.write_offset = wo;
    a.write_length = wl;
    a.read_offset = ro;
    a.read_length = rl;
    if (wl != 0 &&
        !(a.write = streams->receive(DATA_CHANNEL, static_cast<uint32_t>(write_bits), true)))
        return JS_NO_MEMORY;
    if (rl != 0 && !(a.read = streams->transmit(*h->chain, static_cast<uint32_t>(read_bits), true)))
        return JS_NO_MEMORY;
    // The runs go on slice by slice; each slice runs at least one.
    uint64_t i = 0;
    auto runs = [this, number, streams, a, repeat, write_step, read_step, i]() mutable -> int {
        JTAG_SERVER_DEVICE *handle = nullptr;
        if (int st = access_handle(number, &handle)) {
            streams->drop_transmits();
            return st;
        }
        const uint32_t start = plat_ticks();
        uint32_t flushed = start;
        uint8_t st = JS_OK;
        for (const uint64_t first = i; i < repeat && st == JS_OK; ++i) {
            if (i > first && (i - first) % 16 == 0 && slice_over(*handle->chain, start, flushed))
                return continue_at(*handle->chain, plat_ticks());
            a.write_stream_offset = static_cast<uint32_t>(i * write_step);
            a.read_stream_offset = static_cast<uint32_t>(i * read_step);
            st = access_dr(*handle, a);
        }
        if (st != JS_OK)
            streams->drop_transmits();
        return st;
    };
    return repeat == 1 ? runs() : run_sliced(runs);
}

// ACCESS_DR_MULTIPLE: per device a register and its windows; the write
// streams fill channel 4 in device order, and the read streams leave on it
// in the same order.
int JTAG_SERVER_LINK::access_dr_multiple_command(Reader &r)
{
    uint32_t n, flags;
    if (!r.num(n) || !r.num(flags))
        return JS_MALFORMED;
    struct Args {
        uint32_t length, wo, wl, ro, rl;
    };
    std::vector<uint32_t> numbers;
    std::vector<Args> args;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t number;
        Args a;
        if (!r.num(number) || !r.num(a.length) || !r.num(a.wo) || !r.num(a.wl) || !r.num(a.ro) ||
            !r.num(a.rl))
            return JS_MALFORMED;
        if (!stream_bits_ok(a.wl) || !stream_bits_ok(a.rl))
            return JS_BAD_ARGUMENT;
        numbers.push_back(number);
        args.push_back(a);
    }
    // Checked before any stream is bound, so that a refused access leaves
    // no stream on channel 4 that nothing would ever fill.
    std::vector<JTAG_SERVER_DEVICE *> handles;
    JTAG_SERVER_DEVICE *locked = nullptr;
    if (int st = multiple_handles(numbers, handles, &locked))
        return st;
    STREAMS streams(*this);
    std::vector<DR_MULTIPLE_PART> parts(n);
    for (uint32_t i = 0; i < n; ++i) {
        DR_MULTIPLE_PART &p = parts[i];
        p.handle = handles[i];
        p.length = args[i].length;
        p.write_offset = args[i].wo;
        p.read_offset = args[i].ro;
        if (args[i].wl != 0) {
            RXBITSTREAM *w = streams.receive(DATA_CHANNEL, args[i].wl, true);
            if (!w)
                return JS_NO_MEMORY;
            p.write = w;
        }
    }
    for (uint32_t i = 0; i < n; ++i)
        if (args[i].rl != 0 &&
            !(parts[i].read = streams.transmit(*locked->chain, args[i].rl, true))) {
            streams.drop_transmits(); // nothing would ever fill the others
            return JS_NO_MEMORY;
        }
    uint8_t st = access_dr_multiple(*locked, parts, flags & 0xFF);
    // The read streams of a failed or cut scan still go out whole, so that
    // the client's channel 4 holds what it was told to expect.
    if (st != JS_OK)
        streams.release_transmits();
    return st;
}

// ANY_SEQUENCE: TDI on channel 4 and TMS on channel 5, both handed to the
// engine as they arrive; TDO on channel 4 with capture.
int JTAG_SERVER_LINK::any_sequence_command(Reader &r)
{
    uint32_t number, bits, flags;
    if (!r.num(number) || !r.num(bits) || !r.num(flags))
        return JS_MALFORMED;
    JTAG_SERVER_DEVICE *h = nullptr;
    if (int st = stream_handle(number, {bits}, &h))
        return st;
    STREAMS streams(*this);
    RXBITSTREAM *tdi = streams.receive(DATA_CHANNEL, bits, true);
    RXBITSTREAM *tms = streams.receive(DATA_CHANNEL + 1, bits, true);
    if (!tdi || !tms)
        return JS_NO_MEMORY;
    TXBITSTREAM *tdo = nullptr;
    if ((flags & 1) && !(tdo = streams.transmit(*h->chain, bits, true)))
        return JS_NO_MEMORY;
    uint8_t st = any_sequence(*h, *tms, *tdi, tdo);
    if (st != JS_OK)
        streams.drop_transmits();
    return st;
}

// ACCESS DR_REPEAT and its complement form.  Everything the repetition
// compares against arrives before the first attempt; the read stream
// stays back until the last attempt is over.
int JTAG_SERVER_LINK::dr_repeat_command(Reader &r, bool complement)
{
    uint32_t number, length, flags, wo, wl, ro, rl, timeout;
    if (!r.num(number) || !r.num(length) || !r.num(flags) || !r.num(wo) || !r.num(wl) ||
        !r.num(ro) || !r.num(rl) || !r.num(timeout))
        return JS_MALFORMED;
    uint32_t rso = ro, checked = rl;
    if (client_version_ > 1 && (!r.num(rso) || !r.num(checked)))
        return JS_MALFORMED;
    JTAG_SERVER_DEVICE *h = nullptr;
    if (int st = stream_handle(number, {wl, rl, checked}, &h))
        return st;
    auto held = std::make_shared<STREAMS>(*this);
    STREAMS &streams = *held;
    RXBITSTREAM *write = nullptr;
    if (wl != 0 && !(write = streams.receive(DATA_CHANNEL, wl, false)))
        return JS_NO_MEMORY;
    // Mask, expected value, guard mask, guard value; the complement form
    // sends X, the mask and the guard mask, and compares against NOT X.
    RXBITSTREAM *check[4] = {};
    if (int st = streams.receive_checks(checked, complement ? 3 : 4, false, check))
        return st;
    if (write && !streams.complete(*write))
        return JS_MALFORMED;
    if (complement) {
        check[0]->invert();
        RXBITSTREAM *x = check[0];
        check[0] = check[1];
        check[1] = check[3] = x;
    }
    DR_CHECK k = check_of(check, timeout);
    TXBITSTREAM *read = nullptr;
    if (rl != 0 && !(read = streams.transmit(*h->chain, rl, false)))
        return JS_NO_MEMORY;
    return repeat_in_slices(number, held, [=](JTAG_SERVER_DEVICE &h, REPEAT_SLICE &slice) {
        DR_CHECK sliced = k;
        sliced.slice = &slice;
        return access_dr_repeat(h, length, flags, wo, write, ro, read, rso, sliced);
    });
}

int JTAG_SERVER_LINK::repeat_in_slices(
    uint32_t number, std::shared_ptr<STREAMS> held,
    std::function<uint8_t(JTAG_SERVER_DEVICE &, REPEAT_SLICE &)> run)
{
    REPEAT_SLICE slice;
    slice.slice_ms = SLICE_MS;
    return run_sliced([this, number, held, run, slice]() mutable -> int {
        JTAG_SERVER_DEVICE *handle = nullptr;
        int st = access_handle(number, &handle);
        if (st == JS_OK) {
            st = run(*handle, slice);
            if (slice.slice_over)
                return continue_at(*handle->chain, plat_ticks());
        }
        held->release_transmits();
        return st;
    });
}

// ACCESS_DR_MULTIPLE's repeated form: one register layout for every
// device; the read streams go out only when asked for, after the last
// attempt.
int JTAG_SERVER_LINK::dr_repeat_multiple_command(Reader &r)
{
    uint32_t n, flags, scan_flags, length, wo, wl, ro, rl, timeout;
    if (!r.num(n) || !r.num(flags) || !r.num(scan_flags) || !r.num(length) || !r.num(wo) ||
        !r.num(wl) || !r.num(ro) || !r.num(rl) || !r.num(timeout))
        return JS_MALFORMED;
    std::vector<uint32_t> numbers;
    if (!r.nums(n, numbers))
        return JS_MALFORMED;
    if (!stream_bits_ok(wl) || !stream_bits_ok(rl))
        return JS_BAD_ARGUMENT;
    std::vector<JTAG_SERVER_DEVICE *> handles;
    JTAG_SERVER_DEVICE *locked = nullptr;
    if (int st = multiple_handles(numbers, handles, &locked))
        return st;
    auto held = std::make_shared<STREAMS>(*this);
    STREAMS &streams = *held;
    std::vector<DR_MULTIPLE_PART> parts(n);
    std::vector<RXBITSTREAM *> writes;
    for (uint32_t i = 0; i < n; ++i) {
        DR_MULTIPLE_PART &p = parts[i];
        p.handle = handles[i];
        p.length = length;
        p.write_offset = wo;
        p.read_offset = ro;
        if (wl != 0) {
            RXBITSTREAM *w = streams.receive(DATA_CHANNEL, wl, false);
            if (!w)
                return JS_NO_MEMORY;
            p.write = w;
            writes.push_back(w);
        }
        if (!(p.read = streams.transmit(*locked->chain, rl, true, false, false)))
            return JS_NO_MEMORY;
    }
    RXBITSTREAM *check[4];
    if (int st = streams.receive_checks(rl, 4, false, check))
        return st;
    for (RXBITSTREAM *w : writes)
        if (!streams.complete(*w))
            return JS_MALFORMED;
    DR_CHECK k = check_of(check, timeout);
    REPEAT_SLICE slice;
    slice.slice_ms = SLICE_MS;
    return run_sliced([=]() mutable -> int {
        std::vector<JTAG_SERVER_DEVICE *> now_handles;
        JTAG_SERVER_DEVICE *now_locked = nullptr;
        int st = multiple_handles(numbers, now_handles, &now_locked);
        if (st == JS_OK) {
            for (size_t i = 0; i < parts.size(); ++i)
                parts[i].handle = now_handles[i];
            k.slice = &slice;
            st = access_dr_repeat_multiple(*now_locked, parts, scan_flags, k);
            if (slice.slice_over)
                return continue_at(*now_locked->chain, plat_ticks());
        }
        if (flags & 1) {
            held->queue_held();
            held->release_transmits();
        }
        return st;
    });
}

// PASSIVE SERIAL: the download is handed on as it arrives.
int JTAG_SERVER_LINK::passive_serial_command(Reader &r)
{
    uint32_t number, bits;
    if (!r.num(number) || !r.num(bits))
        return JS_MALFORMED;
    JTAG_SERVER_DEVICE *h = nullptr;
    if (int st = stream_handle(number, {bits}, &h))
        return st;
    STREAMS streams(*this);
    RXBITSTREAM *data = streams.receive(DATA_CHANNEL, bits, true);
    if (!data)
        return JS_NO_MEMORY;
    uint32_t sent = 0;
    uint8_t st = passive_serial_stream(h, *data, &sent);
    if (st <= 2)
        put_num(sent);
    return st;
}

// ACTIVE SERIAL and ACTIVE SERIAL POLL: the device takes and gives its
// bytes least significant bit last, so every stream byte is bit-reversed.
int JTAG_SERVER_LINK::active_serial_command(Reader &r, bool poll)
{
    uint32_t number, value, wl, rl, checked = 0, timeout = 0;
    if (!r.num(number) || !r.num(value) || !r.num(wl) || !r.num(rl) ||
        (poll && (!r.num(checked) || !r.num(timeout))))
        return JS_MALFORMED;
    JTAG_SERVER_DEVICE *h = nullptr;
    if (int st = stream_handle(number, {wl, rl, checked}, &h))
        return st;
    auto held = std::make_shared<STREAMS>(*this);
    STREAMS &streams = *held;
    RXBITSTREAM *write = streams.receive(DATA_CHANNEL, wl, !poll, true);
    if (!write)
        return JS_NO_MEMORY;
    if (!poll) {
        TXBITSTREAM *read = nullptr;
        if (rl != 0 && !(read = streams.transmit(*h->chain, rl, true, true)))
            return JS_NO_MEMORY;
        uint8_t st = active_serial_stream(h, value, *write, read);
        if (st != JS_OK)
            streams.drop_transmits();
        return st;
    }
    // Mask, expected value, guard mask, guard value.
    RXBITSTREAM *check[4];
    if (int st = streams.receive_checks(checked, 4, true, check))
        return st;
    if (!streams.complete(*write))
        return JS_MALFORMED;
    TXBITSTREAM *read = nullptr;
    if (rl != 0 && !(read = streams.transmit(*h->chain, rl, false, true)))
        return JS_NO_MEMORY;
    RXBITSTREAM *mask = check[0], *expected = check[1], *guard_mask = check[2],
                *guard_value = check[3];
    return repeat_in_slices(number, held, [=](JTAG_SERVER_DEVICE &h, REPEAT_SLICE &slice) {
        return active_serial_poll(&h, value, *write, read, *mask, *expected, *guard_mask,
                                  *guard_value, timeout, &slice);
    });
}
