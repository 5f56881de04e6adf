// The commands on device handles: opening and closing them, the device
// lock, moving a lock between the chain and a handle, status watches and DR
// polls, and the instruction accesses.
#include "device_access.h"
#include "device_handle.h"
#include "jtag_server_link.h"

#include "hardware_registry.h"
#include "platform.h"

#include <algorithm>

namespace {

enum : uint8_t {
    CMD_OPEN_DEVICE = 0xA8,
    CMD_OPEN_ENTIRE_CHAIN = 0xA9,
    CMD_CLOSE_DEVICE = 0xC0,
    CMD_LOCK_DEVICE = 0xC1,
    CMD_UNLOCK_DEVICE = 0xC2,
    CMD_ACCESS_IR = 0xC5,
    CMD_ACCESS_IR_MULTIPLE = 0xC6,
    CMD_RUN_TEST_IDLE = 0xCA,
    CMD_RESET_TAP = 0xCB,
    CMD_SET_STATUS_WATCH = 0xCC,
    CMD_DELAY = 0xCE,
    CMD_ACCESS_IR_FIFO = 0xCF,
    CMD_SET_DR_POLL = 0xD0,
    CMD_ACCESS_PINS = 0xEA,
    CMD_UNLOCK_LOCK = 0xD3,
};

const uint8_t NOTICE_HANDLE_LOST = 0xCC;
const uint8_t NOTICE_HANDLE_CHANGED = 0xD0;
const uint32_t HANDLE_BIT = 1u << 24;
const uint32_t SLOT_MASK = HANDLE_BIT - 1;
// Idle clocks and delays up to these run at once; longer ones in slices.
const uint32_t IDLE_CLOCKS_AT_ONCE = 4096, IDLE_CLOCKS_STEP = 4096;
const uint32_t DELAY_AT_ONCE_US = 2000;
// Claim codes that a newer client may send and that mean nothing here.
const uint32_t CLAIM_IGNORED_A = 2048, CLAIM_IGNORED_B = 2049;

void handle_notice(TCPSERVER::LINK &link, uint8_t code, uint32_t handle)
{
    unsigned char n[8] = {code, 0, 0, 8};
    for (int i = 0; i < 4; ++i)
        n[4 + i] = static_cast<unsigned char>(handle >> (24 - 8 * i));
    // Sent from the chain poll or another client's command: never waits.
    link.send_packet(1, n, sizeof n, false);
}

} // namespace

void JTAG_SERVER_LINK::send_handle_lost(uint32_t handle)
{
    handle_notice(link_, NOTICE_HANDLE_LOST, handle);
}

void JTAG_SERVER_LINK::send_handle_changed(uint32_t handle)
{
    handle_notice(link_, NOTICE_HANDLE_CHANGED, handle);
}

JTAG_SERVER_DEVICE *JTAG_SERVER_LINK::handle_at(uint32_t number) const
{
    size_t slot = number & SLOT_MASK;
    return slot < handles_.size() ? handles_[slot] : nullptr;
}

// Every command but CLOSE DEVICE and UNLOCK DEVICE finds its handle here, so
// that a dead handle answers as a missing chain before anything else runs.
int JTAG_SERVER_LINK::live_handle(uint32_t number, JTAG_SERVER_DEVICE **out) const
{
    JTAG_SERVER_DEVICE *h = handle_at(number);
    if (!h)
        return JS_NO_HANDLE;
    if (h->dead())
        return JS_CHAIN_FAILED;
    *out = h;
    return JS_OK;
}

void JTAG_SERVER_LINK::close_handles()
{
    std::vector<JTAG_SERVER_DEVICE *> handles;
    handles.swap(handles_);
    for (JTAG_SERVER_DEVICE *h : handles)
        delete h;
}

int JTAG_SERVER_LINK::handle_command(uint8_t code, Reader &r)
{
    switch (code) {
    case CMD_OPEN_DEVICE:
        return open_device(r, false);
    case CMD_OPEN_ENTIRE_CHAIN:
        return open_device(r, true);
    case CMD_LOCK_DEVICE:
        return lock_device(r);
    case CMD_UNLOCK_LOCK:
        return unlock_lock(r);
    case CMD_ACCESS_IR_MULTIPLE:
        return access_ir_multiple(r);
    case CMD_ACCESS_IR_FIFO:
        return access_ir_fifo(r);
    case CMD_SET_DR_POLL:
        return set_dr_poll(r);
    case CMD_ACCESS_IR:
    case CMD_RUN_TEST_IDLE:
    case CMD_RESET_TAP:
    case CMD_DELAY:
    case CMD_ACCESS_PINS:
        return access_command(code, r);
    case CMD_CLOSE_DEVICE:
    case CMD_UNLOCK_DEVICE:
    case CMD_SET_STATUS_WATCH:
        break;
    default:
        return -1;
    }
    uint32_t number;
    if (!r.num(number))
        return JS_MALFORMED;
    if (code == CMD_SET_STATUS_WATCH) {
        uint32_t mask, expected, period;
        if (!r.num(mask) || !r.num(expected) || !r.num(period))
            return JS_MALFORMED;
        JTAG_SERVER_DEVICE *h = nullptr;
        if (int st = live_handle(number, &h))
            return st;
        return h->chain->devices.set_status_watch(h, mask, expected, period);
    }
    // A dead handle holds no lock, so UNLOCK DEVICE answers 0 for it and a
    // batch that unlocks and then closes it still closes it.
    JTAG_SERVER_DEVICE *h = handle_at(number);
    if (!h)
        return JS_NO_HANDLE;
    if (h->locked)
        flush_before_release(h->chain);
    if (code == CMD_CLOSE_DEVICE) {
        handles_[number & SLOT_MASK] = nullptr;
        delete h;
        return JS_OK;
    }
    if (h->locked)
        h->chain->devices.unlock_device(h, false);
    return JS_OK;
}

// OPEN DEVICE and OPEN ENTIRE CHAIN: the handle takes the lowest free slot
// of the table; a refused open leaves the slot free.
int JTAG_SERVER_LINK::open_device(Reader &r, bool entire)
{
    uint32_t chain_number, which;
    if (!r.num(chain_number) || !r.num(which))
        return JS_MALFORMED;
    std::vector<std::pair<uint32_t, uint32_t>> claims;
    if (!entire && client_version_ > 1) {
        uint32_t n;
        if (!r.num(n))
            return JS_MALFORMED;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t code, value;
            if (!r.num(code) || !r.num(value))
                return JS_MALFORMED;
            if (code != CLAIM_IGNORED_A && code != CLAIM_IGNORED_B)
                claims.emplace_back(code, value);
        }
    } else if (!entire) {
        uint32_t counts[2];
        if (!r.num(counts[0]) || !r.num(counts[1]))
            return JS_MALFORMED;
        for (uint32_t kind = 0; kind < 2; ++kind)
            for (uint32_t i = 0; i < counts[kind]; ++i) {
                uint32_t value;
                if (!r.num(value))
                    return JS_MALFORMED;
                claims.emplace_back(kind, value);
            }
    }
    std::string name;
    if (!r.str(name))
        return JS_MALFORMED;
    JTAG_SERVER_CHAIN *chain = nullptr;
    if (int st = locked_chain(chain_number, &chain))
        return st;
    size_t slot = 0;
    while (slot < handles_.size() && handles_[slot])
        ++slot;
    if (slot > SLOT_MASK)
        return JS_NO_MEMORY;
    uint32_t number = static_cast<uint32_t>(slot) | HANDLE_BIT;
    JTAG_SERVER_DEVICE *h = nullptr;
    JTAG_SERVER_BLOCKER *holder = nullptr;
    uint8_t st = entire
                     ? chain->devices.open_entire_chain(this, number, name, which + 1, &h, &holder)
                     : chain->devices.open_device(this, number, which, name, claims, &h, &holder);
    if (st != JS_OK) {
        holder_ = holder;
        return st;
    }
    if (slot == handles_.size())
        handles_.push_back(h);
    else
        handles_[slot] = h;
    put_num(number);
    return JS_OK;
}

// LOCK DEVICE waits for a taken lock as LOCK CHAIN does.
int JTAG_SERVER_LINK::lock_device(Reader &r)
{
    uint32_t number, timeout;
    if (!r.num(number) || !r.num(timeout))
        return JS_MALFORMED;
    JTAG_SERVER_DEVICE *h = nullptr;
    if (int st = live_handle(number, &h))
        return st;
    JTAG_SERVER_CHAIN *chain = h->chain;
    JTAG_SERVER_BLOCKER *holder = nullptr;
    uint8_t st = chain->devices.lock_device(h, &holder);
    if (st == JS_OK) {
        consumed_ = consumed_noticed_ = 0;
        progress_time_ = plat_ticks();
    }
    return await_lock(chain, st, timeout, holder);
}

// UNLOCK LOCK: the client's lock moves from one object of a chain to
// another (the chain itself or one of its handles).  The answer is 0
// whatever taking the new lock gave; the client learns the rest from its
// next command.
int JTAG_SERVER_LINK::unlock_lock(Reader &r)
{
    uint32_t ends[2];
    if (!r.num(ends[0]) || !r.num(ends[1]))
        return JS_MALFORMED;
    JTAG_SERVER_DEVICE *handle[2] = {nullptr, nullptr};
    JTAG_SERVER_CHAIN *chain[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
        if (ends[i] & HANDLE_BIT) {
            if (int st = live_handle(ends[i], &handle[i]))
                return st;
            chain[i] = handle[i]->chain;
        } else {
            chain[i] = chain_by_number(ends[i]);
            if (!chain[i])
                return JS_NO_CHAIN;
        }
    }
    if (!chain[0] || chain[0] != chain[1])
        return JS_BAD_ARGUMENT;
    if (handle[0] == handle[1])
        return JS_OK;
    JTAG_SERVER_CHAIN *c = chain[0];
    if (handle[0]) {
        if (!c->devices.unlock_device(handle[0], true))
            return JS_NOT_LOCKED;
    } else {
        if (c->lock_holder != this)
            return JS_NOT_LOCKED;
        c->unlock_chain(true);
    }
    if (handle[1])
        c->devices.lock_device(handle[1], nullptr, true);
    else
        c->lock_chain(this, nullptr, true);
    lock_moves_.push_back({c, handle[0], handle[1]});
    return JS_OK;
}

int JTAG_SERVER_LINK::access_command(uint8_t code, Reader &r)
{
    uint32_t number, a = 0, b = 0, c = 0;
    if (!r.num(number))
        return JS_MALFORMED;
    switch (code) {
    case CMD_ACCESS_IR:
    case CMD_ACCESS_PINS:
        if (!r.num(a) || !r.num(b) || (code == CMD_ACCESS_PINS && !r.num(c)))
            return JS_MALFORMED;
        break;
    case CMD_RUN_TEST_IDLE:
    case CMD_DELAY:
        if (!r.num(a))
            return JS_MALFORMED;
        break;
    default:
        break;
    }
    JTAG_SERVER_DEVICE *h = nullptr;
    if (int st = access_handle(number, &h))
        return st;
    switch (code) {
    case CMD_ACCESS_IR: {
        uint32_t word = 0;
        uint8_t st = access_ir(*h, a, (b & 1) ? &word : nullptr);
        put_num(word);
        return st;
    }
    case CMD_RUN_TEST_IDLE:
        return a <= IDLE_CLOCKS_AT_ONCE ? int(run_test_idle(*h, a)) : idle_in_slices(number, a);
    case CMD_RESET_TAP:
        return reset_device_tap(*h);
    case CMD_DELAY:
        if (a == 0)
            return JS_OK;
        return a <= DELAY_AT_ONCE_US ? int(delay_device(*h, a)) : delay_in_slices(number, a);
    default: {
        // a: flags, b: mask, c: value.
        uint32_t pins = 3;
        uint8_t st = access_device_pins(*h, b, c, &pins);
        if ((a & 1) && st <= 2)
            put_num(pins);
        return st;
    }
    }
}

// DELAY past a slice.  The server's wait (after the flush) becomes a
// deadline, at which the command resumes, the other clients served
// meanwhile; a cable's own delay is given a slice's worth at a time.
int JTAG_SERVER_LINK::delay_in_slices(uint32_t number, uint32_t us)
{
    JTAG_SERVER_DEVICE *h = nullptr;
    if (int st = access_handle(number, &h))
        return st;
    if (uint8_t st = delay_device(*h, 0)) // the refusals alone
        return st;
    JTAG_SERVER_CHAIN &chain = *h->chain;
    const bool own = chain.own_delay();
    if (!own && !chain.flush(true))
        chain.valid = false;
    const uint64_t until = plat_micros() + us;
    uint64_t left = us;
    return run_sliced([this, number, own, until, left]() mutable -> int {
        JTAG_SERVER_DEVICE *handle = nullptr;
        if (int st = access_handle(number, &handle))
            return st;
        JTAG_SERVER_CHAIN &c = *handle->chain;
        if (own) {
            uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(left, SLICE_MS * 1000));
            c.delay_us(piece);
            left -= piece;
            return left ? continue_at(c, plat_ticks()) : int(JS_OK);
        }
        const uint64_t now = plat_micros();
        if (until <= now + DELAY_AT_ONCE_US) {
            JTAG_SERVER_CHAIN::wait_us(static_cast<uint32_t>(until > now ? until - now : 0));
            return JS_OK;
        }
        // Back a little early; the last stretch is waited out on the clock.
        return continue_at(c, plat_ticks() + static_cast<uint32_t>((until - now) / 1000 - 1));
    });
}

// RUN_TEST_IDLE past a slice: the clocks go out a slice's worth at a time.
int JTAG_SERVER_LINK::idle_in_slices(uint32_t number, uint32_t count)
{
    JTAG_SERVER_DEVICE *h = nullptr;
    if (int st = access_handle(number, &h))
        return st;
    uint32_t left = 0;
    if (uint8_t st = run_test_idle_start(*h, count, left))
        return st;
    return run_sliced([this, number, left]() mutable -> int {
        JTAG_SERVER_DEVICE *handle = nullptr;
        if (int st = access_handle(number, &handle))
            return st;
        // A cable that failed in an earlier slice's flush takes no more.
        if (!handle->chain->valid)
            return JS_CHAIN_FAILED;
        const uint32_t start = plat_ticks();
        uint32_t flushed = start;
        while (left > 0) {
            uint32_t n = std::min(left, IDLE_CLOCKS_STEP);
            idle_clocks(*handle, n);
            left -= n;
            if (left > 0 && slice_over(*handle->chain, start, flushed))
                return continue_at(*handle->chain, plat_ticks());
        }
        return JS_OK;
    });
}

int JTAG_SERVER_LINK::multiple_handles(const std::vector<uint32_t> &numbers,
                                       std::vector<JTAG_SERVER_DEVICE *> &handles,
                                       JTAG_SERVER_DEVICE **locked)
{
    for (uint32_t v : numbers) {
        JTAG_SERVER_DEVICE *h = nullptr;
        if (int st = live_handle(v, &h))
            return st;
        handles.push_back(h);
    }
    if (handles.empty())
        return JS_BAD_ARGUMENT;
    *locked = nullptr;
    int previous = -1;
    for (JTAG_SERVER_DEVICE *h : handles) {
        const CHAIN_DEVICE *d = h->chain_device();
        if (!d || h->chain != handles[0]->chain || d->position <= previous)
            return JS_BAD_ARGUMENT;
        previous = d->position;
        if (h->locked)
            *locked = h;
    }
    if (!*locked)
        return JS_NOT_LOCKED;
    // What the access writes reaches the devices by the end of the batch.
    set_flush_chain((*locked)->chain);
    hold_cable((*locked)->chain);
    return JS_OK;
}

// ACCESS IR MULTIPLE: the handles of one chain in chain order, one of them
// holding the device lock.
int JTAG_SERVER_LINK::access_ir_multiple(Reader &r)
{
    uint32_t flags, n;
    if (!r.num(flags) || !r.num(n))
        return JS_MALFORMED;
    std::vector<uint32_t> numbers, instructions;
    if (!r.nums(n, numbers) || !r.nums(n, instructions))
        return JS_MALFORMED;
    std::vector<JTAG_SERVER_DEVICE *> handles;
    JTAG_SERVER_DEVICE *locked = nullptr;
    if (int st = multiple_handles(numbers, handles, &locked))
        return st;
    std::vector<uint32_t> words;
    uint8_t st =
        ::access_ir_multiple(*locked, handles, instructions, (flags & 1) ? &words : nullptr);
    if (st <= 2)
        for (size_t i = 0; i < handles.size(); ++i)
            put_num(i < words.size() ? words[i] : 0);
    return st;
}

// ACCESS IR FIFO: the chain IR arrives on channel 4 while it is shifted;
// with capture, what the chain held goes back on channel 4.
int JTAG_SERVER_LINK::access_ir_fifo(Reader &r)
{
    uint32_t number, flags, bits;
    if (!r.num(number) || !r.num(flags) || !r.num(bits))
        return JS_MALFORMED;
    JTAG_SERVER_DEVICE *h = nullptr;
    if (int st = stream_handle(number, {bits}, &h))
        return st;
    STREAMS s(*this);
    RXBITSTREAM *ir = s.receive(4, bits, true);
    TXBITSTREAM *captured = nullptr;
    if (!ir || ((flags & 1) && !(captured = s.transmit(*h->chain, bits, true))))
        return JS_NO_MEMORY;
    uint8_t st = ::access_ir_fifo(*h, *ir, captured);
    if (st != JS_OK)
        s.drop_transmits();
    return st;
}

// SET DR POLL: the write value on channel 4, the expected value on 5 and
// the mask on 6, all received before the poll is set.
int JTAG_SERVER_LINK::set_dr_poll(Reader &r)
{
    uint32_t number, length, flags, write_offset, write_length, read_offset, mask_length, period;
    if (!r.num(number) || !r.num(length) || !r.num(flags) || !r.num(write_offset) ||
        !r.num(write_length) || !r.num(read_offset) || !r.num(mask_length) || !r.num(period))
        return JS_MALFORMED;
    if (!stream_bits_ok(write_length) || !stream_bits_ok(mask_length))
        return JS_BAD_ARGUMENT;
    JTAG_SERVER_DEVICE *h = nullptr;
    if (int st = live_handle(number, &h))
        return st;
    STREAMS s(*this);
    RXBITSTREAM *write = write_length ? s.receive(4, write_length, false) : nullptr;
    RXBITSTREAM *expected = s.receive(5, mask_length, false);
    RXBITSTREAM *mask = s.receive(6, mask_length, false);
    if ((write_length && !write) || !expected || !mask)
        return JS_NO_MEMORY;
    for (RXBITSTREAM *rx : {write, expected, mask})
        if (rx && !s.complete(*rx))
            return JS_MALFORMED;
    return h->chain->devices.set_dr_poll(h, length, flags, write_offset, write, read_offset, mask,
                                         expected, period);
}
