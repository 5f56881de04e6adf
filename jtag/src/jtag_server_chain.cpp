// Chain table, use count, TAP movement, capture queue, parameters, pins and
// monitors of every chain.
#include "jtag_server_chain.h"

#include "fiber.h"
#include "platform.h"

#include <algorithm>
#include <cstdio>
#include <strings.h>

namespace {

// Entries are found by the low byte of a chain id and may be null. every_chain also holds the
// chains kept out of this table, which forget_everywhere must still reach. doomed_chains holds
// chains discarded during a poll pass until poll_all deletes them. None of the three lists keeps a
// chain alive by itself.
std::vector<JTAG_SERVER_CHAIN *> chain_table;
std::vector<JTAG_SERVER_CHAIN *> every_chain;
std::vector<JTAG_SERVER_CHAIN *> doomed_chains;
// Set while poll_all walks its copy of the table. discard then puts off the delete, so pointers in
// that copy stay valid.
bool poll_running = false;
// Connections that waited on a chain that was deleted, with the reason
// to resume them: the next pass does, and their commands find no chain.
std::vector<std::pair<JTAG_SERVER_CONNECTION *, int>> orphan_waiters;
// Moves only for ids generated here; an id taken exactly as requested leaves it alone.
uint32_t last_id_issued = 0;

// Indexed by state, then by TMS. State 2 (Select-DR) goes to 3 (Capture-DR) on TMS 0 and to 9
// (Select-IR) on TMS 1. The path strings in goto_capture rely on this numbering.
const uint8_t TAP_NEXT[16][2] = {
    {1, 0}, {1, 2},  {3, 9},   {4, 5},   {4, 5},   {6, 8},   {6, 7},   {4, 8},
    {1, 2}, {10, 0}, {11, 12}, {11, 12}, {13, 15}, {13, 14}, {11, 15}, {1, 2},
};

const uint32_t CHUNK_BITS = JTAG_SERVER_CHAIN::PIECE_BITS;

const char *const CAPTURE_NAMES[4] = {"CapturedIR", "CapturedDR", "CapturedBypass", "NormalBypass"};

} // namespace

uint8_t tap_next(uint8_t state, bool tms)
{
    return TAP_NEXT[state & 15][tms ? 1 : 0];
}

// Registers the chain under an id. A request with any of bits 8 to 15 set keeps its id but gets no
// table entry, so by_number and poll_all do not reach it through the table. A request of 0, or for
// an entry already in use, takes the first free entry and a generated id. With the table full the
// chain stays unregistered, yet it is in every_chain until destroyed.
JTAG_SERVER_CHAIN::JTAG_SERVER_CHAIN(uint32_t requested)
{
    every_chain.push_back(this);
    if (requested & 0xFF00) {
        chain_id_ = requested;
        registered_ = true;
        return;
    }
    size_t index = chain_table.size();
    bool exact = false;
    if (requested != 0) {
        if (chain_table.size() <= requested)
            chain_table.resize(requested + 1, nullptr);
        if (!chain_table[requested]) {
            index = requested;
            exact = true;
        }
    }
    if (!exact) {
        auto free_entry = std::find(chain_table.begin(), chain_table.end(), nullptr);
        index = static_cast<size_t>(free_entry - chain_table.begin());
        if (index == chain_table.size()) {
            if (chain_table.size() >= TABLE_MAX)
                return; // no entry left: not registered
            chain_table.push_back(nullptr);
        }
    }
    chain_table[index] = this;
    registered_ = in_table_ = true;
    if (exact) {
        chain_id_ = static_cast<uint32_t>(index);
    } else {
        // The low bits carry the table index and the upper 16 bits count up, so a reused entry
        // gets a new id. With 0x10001 issued last and entry 0 free again, 0x10000 is not above it
        // and becomes 0x20000.
        uint32_t id = (last_id_issued & 0xFFFF0000u) | static_cast<uint32_t>(index);
        if (id <= last_id_issued)
            id += 0x10000;
        chain_id_ = last_id_issued = id;
    }
}

JTAG_SERVER_CHAIN::~JTAG_SERVER_CHAIN()
{
    devices.drop_handles();
    drop_ir_records();
    capture_queue_.clear();
    // Only the entry that points at this chain is emptied: an id kept out of
    // the table shares its low byte with some other chain.
    size_t index = chain_id_ & 0xFF;
    // The comparison also matters after discard: the entry was emptied then and may belong to a
    // newer chain by now.
    if (index < chain_table.size() && chain_table[index] == this)
        chain_table[index] = nullptr;
    every_chain.erase(std::remove(every_chain.begin(), every_chain.end(), this), every_chain.end());
    for (const Waiter &w : waiting_)
        orphan_waiters.emplace_back(w.conn, RESUME_TIMED_OUT);
    for (const Waiter &w : continuing_)
        orphan_waiters.emplace_back(w.conn, RESUME_SLICE);
}

// Only the low byte counts: 0x10003 and 3 both look at entry 3, and the chain found there is
// returned whatever its full id. A chain marked out of reach is reported as absent.
JTAG_SERVER_CHAIN *JTAG_SERVER_CHAIN::by_number(uint32_t number)
{
    size_t index = number & 0xFF;
    JTAG_SERVER_CHAIN *c = index < chain_table.size() ? chain_table[index] : nullptr;
    return c && !c->out_of_reach_ ? c : nullptr;
}

const std::vector<JTAG_SERVER_CHAIN *> &JTAG_SERVER_CHAIN::table()
{
    return chain_table;
}
const std::vector<JTAG_SERVER_CHAIN *> &JTAG_SERVER_CHAIN::all()
{
    return every_chain;
}

// Flushes first, so that the wait is not used up while clocks are still queued. A failed flush
// marks the chain invalid, but the wait still takes place.
void JTAG_SERVER_CHAIN::delay_us(uint32_t us)
{
    if (!flush(true))
        valid = false;
    wait_us(us);
}

// The deadline is fixed before the sleep, so time overslept is not added again. For 2500 us it
// sleeps 2 ms and spins for what remains; up to 1000 us it only spins. A stopping server ends the
// spin early.
void JTAG_SERVER_CHAIN::wait_us(uint32_t us)
{
    uint64_t until = plat_micros() + us;
    if (us > 1000)
        plat_sleep_ms(us / 1000);
    while (plat_micros() < until && !plat_stopping()) {
    }
}

bool JTAG_SERVER_CHAIN::port_matches(const std::string &text) const
{
    return port_text_matches(port_name(), text);
}

// Compares without regard to case, and only the part of port before '@', or all of it when there
// is none. Whatever text holds beyond that length is ignored; a shorter text does not match.
bool JTAG_SERVER_CHAIN::port_text_matches(const std::string &port, const std::string &text)
{
    size_t n = std::min(port.find('@'), port.size());
    return text.size() >= n && strncasecmp(text.c_str(), port.c_str(), n) == 0;
}

// This and the next three know no parameter names themselves. The param_ methods call them after
// checking the lock and that the name is not empty.
uint8_t JTAG_SERVER_CHAIN::set_parameter_block(const std::string &, const unsigned char *, size_t)
{
    return JS_UNKNOWN;
}
uint8_t JTAG_SERVER_CHAIN::set_parameter(const std::string &, uint32_t)
{
    return JS_UNKNOWN;
}
uint8_t JTAG_SERVER_CHAIN::get_parameter_block(const std::string &, char *, size_t &)
{
    return JS_UNKNOWN;
}
uint8_t JTAG_SERVER_CHAIN::get_parameter(const std::string &, uint32_t &)
{
    return JS_UNKNOWN;
}

// TMS is the same for the whole run, so a caller that has to leave the Shift state clocks the last
// bit itself, as goto_capture does. The TDO bits must be queued beforehand with skip_tdo or
// capture_tdo.
uint32_t JTAG_SERVER_CHAIN::shift_tdi(bool tms, BITSTREAM &stream, uint32_t first, uint32_t count)
{
    return stream_pieces(stream, first, count, [&](uint32_t pos, uint32_t end) {
        for (; pos < end; ++pos)
            clock(tms, stream.get_bits(pos, 1) != 0, 1);
    });
}

bool JTAG_SERVER_CHAIN::next_piece()
{
    FIBER::checkpoint();
    return !FIBER::abandoned();
}

bool JTAG_SERVER_CHAIN::stream_piece(BITSTREAM &stream, uint32_t first, uint32_t count,
                                     uint32_t pos, uint32_t &end)
{
    // A long register is shifted piece by piece, the others served
    // between slices of them; a client that went takes its data with it.
    if (!next_piece())
        return false;
    // The piece ends at the next multiple of CHUNK_BITS after pos, or at the end of the range if
    // that is nearer. With pieces of 1024 bits, pos 1000 would end at 1024 and pos 1024 at 2048.
    // The sums are done in 64 bits so that they cannot wrap.
    end = static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t(first) + count, (uint64_t(pos) / CHUNK_BITS + 1) * CHUNK_BITS));
    // Success of need() alone is not enough: the bits up to end must really have been produced
    // before they are shifted.
    return stream.producer_pos >= end || (stream.need(end) && stream.producer_pos >= end);
}

void JTAG_SERVER_CHAIN::pad_start(uint32_t count)
{
    if (count == 0)
        return;
    skip_tdo(1);
    clock(false, false, 1);
}

void JTAG_SERVER_CHAIN::set_text(const std::string &text)
{
    if (text != text_)
        text_ = text;
}

// Gives the cable to the calling fiber, waiting in order of arrival. It nests: a fiber that
// already has it only raises the depth, and needs as many give_cable calls. Outside a fiber it
// does nothing.
void JTAG_SERVER_CHAIN::take_cable()
{
    FIBER *me = FIBER::current();
    if (!me)
        return;
    if (cable_user_ == me) {
        ++cable_depth_;
        return;
    }
    if (!cable_user_) {
        cable_user_ = me;
        cable_depth_ = 1;
        return;
    }
    // The fiber before hands the cable over and wakes this one.
    cable_queue_.push_back(me);
    while (cable_user_ != me)
        if (!FIBER::wait_for_wake()) {
            // Stopping: nobody is resumed any more, so nothing goes on
            // the cable meanwhile either.
            cable_queue_.erase(std::remove(cable_queue_.begin(), cable_queue_.end(), me),
                               cable_queue_.end());
            // The fiber returns here without the cable; its later give_cable then does nothing,
            // because cable_user_ is not this fiber.
            return;
        }
}

void JTAG_SERVER_CHAIN::give_cable()
{
    FIBER *me = FIBER::current();
    if (!me || cable_user_ != me || --cable_depth_ > 0)
        return;
    cable_user_ = nullptr;
    if (cable_queue_.empty())
        return;
    // The new owner is entered before it is woken, so a fiber that runs in between finds the cable
    // taken and queues instead of slipping in.
    cable_user_ = cable_queue_.front();
    cable_queue_.pop_front();
    cable_depth_ = 1;
    FIBER::wake(cable_user_);
}

// Raises the use count, opening the cable when nobody uses it. The checks repeat after the turn is
// obtained, since another fiber may have opened the chain during the wait. If open fails the count
// stays 0 and its status is returned.
uint8_t JTAG_SERVER_CHAIN::acquire(uint32_t client_address)
{
    for (;;) {
        if (handed_over_) {
            // The count the last holder left for a waiting client.
            handed_over_ = false;
            return JS_OK;
        }
        if (use_count_ > 0) {
            ++use_count_;
            return JS_OK;
        }
        CABLE_TURN turn(*this);
        if (handed_over_ || use_count_ > 0)
            continue; // it changed while the cable was another's
        uint8_t st = open(client_address);
        if (st != JS_OK)
            return st;
        // Must be set before probe_mode, whose own acquire then just counts to 2 and whose release
        // returns to 1; with 0 here it would open the cable again.
        use_count_ = 1;
        scanned = false;
        if (chain_mode == 0)
            probe_mode();
        return JS_OK;
    }
}

void JTAG_SERVER_CHAIN::release()
{
    if (use_count_ == 0)
        return;
    // Asked before the cable is taken and again after: it may have
    // changed while the cable was another's.
    auto kept = [this] {
        if (use_count_ > 1) {
            --use_count_;
            return true;
        }
        // The last holder.  A client waiting for a lock gets the chain as
        // it is, without the cable closing and opening again in between;
        // so does one that asks within the cable's close delay.
        uint32_t linger = waiting_.empty() ? close_delay_ms() : 0;
        // When the chain is kept, use_count_ stays at 1 with nobody holding it. The next acquire
        // inherits that count, or close_if_unused ends it once poll finds keep_until_ reached and
        // no waiters.
        handed_over_ = !waiting_.empty() || linger > 0;
        keep_until_ = plat_ticks() + linger;
        return handed_over_;
    };
    if (kept())
        return;
    CABLE_TURN turn(*this);
    if (kept())
        return;
    close_cable();
}

void JTAG_SERVER_CHAIN::close_cable()
{
    use_count_ = 0;
    if (chain_mode == 1) {
        reset_tap();
        if (!flush(true))
            valid = false;
    }
    close();
}

// Ends a handover that nobody took up. The condition is tested again with the cable in hand,
// because a client may have acquired the chain or begun to wait meanwhile.
bool JTAG_SERVER_CHAIN::close_if_unused()
{
    auto unused = [this] { return handed_over_ && waiting_.empty() && use_count_ == 1; };
    if (unused()) {
        CABLE_TURN turn(*this);
        if (unused()) {
            handed_over_ = false;
            close_cable();
        }
    }
    return use_count() == 0;
}

// Finds chain_mode by driving pin bit 2 low, high, low and reading the flags each time. If flag
// bit 1 follows it, as in flags 1, 3, 1, the mode is 1; otherwise, if flag bit 0 is clear in all
// three, it is 2. Else the mode stays as it was, and while that is 0 the next opening probes
// again.
void JTAG_SERVER_CHAIN::probe_mode()
{
    if (acquire(0) != JS_OK)
        return;
    uint32_t flags[3];
    for (int i = 0; i < 3; ++i) {
        pin_word = (i == 1 ? 4u : 0u) | (pin_word & 0x10) | 0x0B;
        // Preset with both bits set: readings left at 3 three times match neither mode.
        flags[i] = 3;
        access_pins(pin_word, &flags[i]);
    }
    if (!(flags[0] & 2) && (flags[1] & 2) && !(flags[2] & 2))
        chain_mode = 1;
    else if (!((flags[0] | flags[1] | flags[2]) & 1))
        chain_mode = 2;
    release();
}

// Queues the discard before the clock, so that the capture queue has an entry for the TDO bit this
// clock brings.
void JTAG_SERVER_CHAIN::tap_step(bool tms)
{
    skip_tdo(1);
    clock(tms, true, 1);
    tap_state = tap_next(tap_state, tms);
}

// Walks to Capture-DR or Capture-IR along a fixed TMS path. It starts from Reset, Idle, Select-DR,
// Select-IR or one of the Update states; from any other it returns false without a clock.
bool JTAG_SERVER_CHAIN::goto_capture(bool ir)
{
    if (!ir && tap_state == TAP_SELECT_IR) {
        // The IR scan that Select-IR promised: re-shift what the IR holds.
        tap_step(false);
        tap_step(false);
        uint32_t n = ir_record.length();
        ir_record.producer_pos = n; // the engine's own record is always whole
        if (n > 0) {
            // The first n - 1 bits go with TMS 0 and the last with TMS 1, which shifts it and
            // leaves Shift-IR at once. With no record a single 1 bit is clocked in its place.
            skip_tdo(n - 1);
            shift_tdi(false, ir_record, 0, n - 1);
            skip_tdo(1);
            clock(true, ir_record.get_bits(n - 1, 1) != 0, 1);
        } else {
            skip_tdo(1);
            clock(true, true, 1);
        }
        // Set by hand, since these shifts did not go through tap_step. The step after it enters
        // Update-IR, where the path "10" leads on to Capture-DR.
        tap_state = TAP_EXIT1_IR;
        tap_step(true);
    }
    static const char *const to_dr[16] = {"010",   "10",    "0",     nullptr, nullptr, nullptr,
                                          nullptr, nullptr, "10",    nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, "10"};
    static const char *const to_ir[16] = {"0110",  "110",   "10",    nullptr, nullptr, nullptr,
                                          nullptr, nullptr, "110",   "0",     nullptr, nullptr,
                                          nullptr, nullptr, nullptr, "110"};
    const char *path = (ir ? to_ir : to_dr)[tap_state & 15];
    if (!path)
        return false;
    for (; *path; ++path)
        tap_step(*path == '1');
    return true;
}

// Five clocks with TMS 1 reach Test-Logic-Reset from any state, for instance Shift-DR through 5,
// 8, 2, 9 to 0, so the state is known after six whatever it was before. The IR record becomes all
// 1, and the owner and selectors are forgotten, as the instructions they described are gone.
void JTAG_SERVER_CHAIN::reset_tap()
{
    skip_tdo(6);
    clock(true, true, 6);
    tap_state = TAP_RESET;
    ir_owner = -1;
    uint32_t n = ir_record.length();
    for (uint32_t pos = 0; pos < n; pos += 32)
        ir_record.set_bits(pos, 0xFFFFFFFFu, std::min<uint32_t>(32, n - pos));
    for (CHAIN_DEVICE &d : devices)
        d.selector.resize(0);
}

// Queues count TDO bits to be thrown away. Neighbouring discards merge, so skips of 1 and 6 leave
// one entry of 7. Entries must be queued in the order of the clocks, because delivery matches them
// by position alone.
void JTAG_SERVER_CHAIN::skip_tdo(uint32_t count)
{
    if (count == 0)
        return;
    if (!capture_queue_.empty() && !capture_queue_.back().dest)
        capture_queue_.back().count += count;
    else
        capture_queue_.push_back({nullptr, count, 0});
}

// The queue keeps the bare pointer, so dest must outlive its entry: until the bits are delivered
// or dropped, or the queue is cleared.
void JTAG_SERVER_CHAIN::capture_tdo(BITSTREAM *dest, uint32_t offset, uint32_t count)
{
    if (count > 0)
        capture_queue_.push_back({dest, count, offset});
}

// Hands out up to 32 TDO bits, lowest bit first, across as many entries as they span. With a skip
// of 1 and then a capture of 4 at offset 8, value 10110 in binary loses its lowest 0 and writes
// 1011 at bit 8. Bits beyond the end of the queue are ignored.
void JTAG_SERVER_CHAIN::deliver_tdo(uint32_t value, unsigned bits)
{
    while (bits > 0 && !capture_queue_.empty()) {
        CaptureEntry &e = capture_queue_.front();
        unsigned n = static_cast<unsigned>(std::min<uint32_t>(bits, e.count));
        if (e.dest) {
            uint32_t from = e.offset;
            e.dest->set_bits(from, value, n);
            e.offset += n;
            // Readers of dest are told only when a piece boundary is reached or passed or the
            // entry is complete, not for every small delivery.
            if (from / CHUNK_BITS != e.offset / CHUNK_BITS || e.count == n) {
                e.dest->producer_pos = std::max(e.dest->producer_pos, e.offset);
                e.dest->produced();
            }
        }
        e.count -= n;
        if (e.count == 0)
            capture_queue_.pop_front();
        // Shifting a 32-bit value by 32 is undefined in C++, hence the case of its own.
        value = n >= 32 ? 0 : value >> n;
        bits -= n;
    }
}

void JTAG_SERVER_CHAIN::deliver_zeros()
{
    drop_tdo(~uint64_t(0));
}

uint64_t JTAG_SERVER_CHAIN::capture_outstanding() const
{
    uint64_t n = 0;
    for (const CaptureEntry &e : capture_queue_)
        n += e.count;
    return n;
}

bool JTAG_SERVER_CHAIN::captures_into(const BITSTREAM *dest) const
{
    return std::any_of(capture_queue_.begin(), capture_queue_.end(),
                       [dest](const CaptureEntry &e) { return e.dest == dest; });
}

// Tells how many bits from offset on share one fate, and whether that is to be discarded. With a
// skip of 7 followed by a capture of 32, offset 10 lies 3 bits into the capture and gives 29. Past
// the end of the queue it gives 0 with discard set.
uint64_t JTAG_SERVER_CHAIN::capture_run(uint64_t offset, bool &discard) const
{
    for (const CaptureEntry &e : capture_queue_) {
        if (offset < e.count) {
            discard = !e.dest;
            return e.count - offset;
        }
        offset -= e.count;
    }
    discard = true;
    return 0;
}

// An entry at a time, its zeros written in whole words: the rest of a read
// window of 2^28 bits (a cable lost in the middle of it) is a memset, not
// eight million deliveries on the server thread.
void JTAG_SERVER_CHAIN::drop_tdo(uint64_t count)
{
    while (count > 0 && !capture_queue_.empty()) {
        CaptureEntry &e = capture_queue_.front();
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, e.count));
        if (e.dest) {
            e.dest->clear_bits(e.offset, n);
            e.offset += n;
            // The zeros are announced like real data, so that a reader waiting for these positions
            // goes on.
            e.dest->producer_pos = std::max(e.dest->producer_pos, e.offset);
            e.dest->produced();
        }
        e.count -= n;
        count -= n;
        if (e.count == 0)
            capture_queue_.pop_front();
    }
}

// The most bits that can be delivered without leaving the front entry or, for a capture, crossing
// a 32-bit word of its destination: offset 40 with 100 bits left gives 24. A discard gives its
// whole count, which may exceed 32.
uint32_t JTAG_SERVER_CHAIN::deliver_limit() const
{
    if (capture_queue_.empty())
        return 32;
    const CaptureEntry &e = capture_queue_.front();
    if (!e.dest)
        return e.count;
    return std::min<uint32_t>(e.count, 32 - e.offset % 32);
}

uint8_t JTAG_SERVER_CHAIN::param_set_block(const void *holder, const std::string &name,
                                           const unsigned char *data, size_t len)
{
    // The null test is needed because lock_holder is null on a free chain, and a null holder would
    // otherwise pass as its owner. The other param_ methods test the same.
    if (!holder || lock_holder != holder)
        return JS_NOT_LOCKED;
    return name.empty() ? uint8_t(JS_BAD_ARGUMENT) : set_parameter_block(name, data, len);
}

uint8_t JTAG_SERVER_CHAIN::param_set(const void *holder, const std::string &name, uint32_t value)
{
    if (!holder || lock_holder != holder)
        return JS_NOT_LOCKED;
    return name.empty() ? uint8_t(JS_BAD_ARGUMENT) : set_parameter(name, value);
}

uint8_t JTAG_SERVER_CHAIN::param_get(const void *holder, const std::string &name, uint32_t &value)
{
    if (!holder || lock_holder != holder)
        return JS_NOT_LOCKED;
    return name.empty() ? uint8_t(JS_BAD_ARGUMENT) : get_parameter(name, value);
}

// Answers the four capture names itself and passes other names to get_parameter_block. On entry
// len is the buffer's size, on return the text's length with its terminating zero.
uint8_t JTAG_SERVER_CHAIN::param_get_block(const void *holder, const std::string &name,
                                           char *buffer, size_t &len)
{
    if (!holder || lock_holder != holder)
        return JS_NOT_LOCKED;
    if (name.empty())
        return JS_BAD_ARGUMENT;
    const BITSTREAM *captures[4] = {&captured_ir, &captured_dr, &captured_bypass, &normal_bypass};
    for (int i = 0; i < 4; ++i) {
        if (name != CAPTURE_NAMES[i])
            continue;
        // The least size also keeps the subtraction below from wrapping: the suffix for a 32-bit
        // length has at most 13 characters. A 10-bit capture has the suffix " [10]", so a buffer
        // of 64 leaves 59 for the digits.
        if (len < 32)
            return JS_BAD_ARGUMENT;
        const BITSTREAM &s = *captures[i];
        std::string suffix = scanned ? " [" + std::to_string(s.length()) + "]" : std::string();
        std::string text = s.format_hex(len - suffix.size(), 0, s.length(), 16) + suffix;
        std::copy(text.begin(), text.end(), buffer);
        buffer[text.size()] = '\0';
        len = text.size() + 1;
        return JS_OK;
    }
    return get_parameter_block(name, buffer, len);
}

uint8_t JTAG_SERVER_CHAIN::pin_command(uint32_t mask, uint32_t value, uint32_t *flags)
{
    if (mask >= 32 || value >= 32)
        return JS_BAD_ARGUMENT;
    if (!flush(false))
        valid = false;
    if (!valid)
        return JS_CHAIN_FAILED;
    // Pins in mask take their bits from value; bits of value outside mask toggle their pins. From
    // 0x0B, mask 0x03 and value 0x06 give 0x0E: bits 0 and 1 become 2 and bit 2 flips. The flush
    // above puts queued clocks ahead of the pin change.
    pin_word = (pin_word & ~mask) ^ value;
    access_pins(pin_word, flags);
    return JS_OK;
}

// Asking for the state a sink already has changes nothing, not even its raw setting. A new monitor
// starts with its description pending, which send_record sends ahead of its first record.
uint8_t JTAG_SERVER_CHAIN::set_monitor(JTAG_MONITOR_SINK *sink, bool on, bool raw)
{
    auto it = std::find_if(monitors_.begin(), monitors_.end(),
                           [sink](const Monitor &m) { return m.sink == sink; });
    if ((it != monitors_.end()) == on)
        return JS_OK;
    if (on) {
        if (monitors_.empty())
            last_notice_ = plat_ticks();
        monitors_.push_back({sink, raw, true});
        if (raw)
            ++raw_monitors_;
    } else {
        if (it->raw)
            --raw_monitors_;
        monitors_.erase(it);
    }
    return JS_OK;
}

void JTAG_SERVER_CHAIN::send_record(Monitor &m, const unsigned char *record, size_t len,
                                    uint32_t ms)
{
    if (m.description_pending) {
        // Cleared before sending, since others may run while the sink is written.
        m.description_pending = false;
        std::vector<unsigned char> d = chain_description();
        m.sink->send_monitor_data(chain_id_, d.data(), d.size(), ms);
    }
    m.sink->send_monitor_data(chain_id_, record, len, ms);
}

bool JTAG_SERVER_CHAIN::monitoring(const JTAG_MONITOR_SINK *sink) const
{
    return std::any_of(monitors_.begin(), monitors_.end(),
                       [sink](const Monitor &m) { return m.sink == sink; });
}

void JTAG_SERVER_CHAIN::notify_monitors(const unsigned char *record, size_t len)
{
    uint32_t now = plat_ticks();
    // Unsigned subtraction gives the right interval even when the tick counter has wrapped; longer
    // intervals are reported as 65535.
    uint32_t ms = std::min<uint32_t>(now - last_notice_, 65535);
    // A monitor may leave while its notice is written (the sender waits
    // for a monitor that reads slowly, and others run meanwhile): walk a
    // copy, passing over those that went.
    std::vector<Monitor> list = monitors_;
    for (Monitor &m : list) {
        if (!monitoring(m.sink))
            continue;
        send_record(m, record, len, ms);
        // send_record cleared the flag in the copy only. Without this the live entry would have
        // its description sent again with the next record.
        for (Monitor &live : monitors_)
            if (live.sink == m.sink)
                live.description_pending = false;
    }
    last_notice_ = now;
}

// Sends to all monitors when sink is null, otherwise to that sink alone, which need not be a
// monitor. Pending flags are cleared first, so that a notice in between does not send the
// description a second time.
void JTAG_SERVER_CHAIN::send_chain_description(JTAG_MONITOR_SINK *sink)
{
    std::vector<unsigned char> d = chain_description();
    uint32_t ms = std::min<uint32_t>(plat_ticks() - last_notice_, 65535);
    std::vector<Monitor> list = monitors_;
    for (const Monitor &m : list)
        if ((!sink || m.sink == sink) && monitoring(m.sink)) {
            for (Monitor &live : monitors_)
                if (live.sink == m.sink)
                    live.description_pending = false;
            m.sink->send_monitor_data(chain_id_, d.data(), d.size(), ms);
        }
    if (sink && !monitoring(sink))
        sink->send_monitor_data(chain_id_, d.data(), d.size(), ms);
}

// Builds a 12-byte header and 8 bytes per device, with multi-byte values high byte first. Three
// devices make 36 bytes, so bytes 2 and 3 are 0x00 and 0x24; an idcode 0x12345678 is stored as 12
// 34 56 78.
std::vector<unsigned char> JTAG_SERVER_CHAIN::chain_description() const
{
    size_t n = devices.size();
    size_t len = 12 + 8 * n;
    std::vector<unsigned char> d(len, 0);
    d[0] = 0xFC;
    d[2] = static_cast<unsigned char>(len >> 8);
    d[3] = static_cast<unsigned char>(len);
    d[8] = 12;
    d[9] = tap_state;
    d[10] = static_cast<unsigned char>(n);
    d[11] = 8;
    for (size_t k = 0; k < n; ++k) {
        unsigned char *e = &d[12 + 8 * k];
        const CHAIN_DEVICE &dev = devices[k];
        for (int i = 0; i < 4; ++i)
            e[i] = static_cast<unsigned char>(dev.idcode >> (24 - 8 * i));
        e[4] = dev.ir_length;
        e[6] = static_cast<unsigned char>(dev.features >> 8);
        e[7] = static_cast<unsigned char>(dev.features);
    }
    return d;
}

// Sends v as two groups of 7 bits, each with the top bit set: 300 becomes 0x82 0xAC. Bits of v
// above the lowest 14 are lost.
void JTAG_SERVER_CHAIN::lock_notice(unsigned client, uint32_t v)
{
    const unsigned char rec[4] = {0xF0, static_cast<unsigned char>(0x80 | client),
                                  static_cast<unsigned char>(0x80 | (v >> 7)),
                                  static_cast<unsigned char>(0x80 | v)};
    if (monitors_present())
        notify_monitors(rec, sizeof rec);
}

bool JTAG_SERVER_CHAIN::turn_of(const JTAG_SERVER_CONNECTION *conn) const
{
    return waiting_.empty() || waiting_.front().conn == conn;
}

// Takes the chain lock for conn or returns JS_LOCKED. When another lock is in the way, *holder
// names its owner; when the chain is free but promised to an earlier waiter, *holder is left
// untouched.
uint8_t JTAG_SERVER_CHAIN::lock_chain(JTAG_SERVER_CONNECTION *conn, JTAG_SERVER_BLOCKER **holder,
                                      bool moving)
{
    auto taken = [this, conn, holder, moving] {
        // A free chain goes to the first waiter: a request that finds
        // waiters queues behind them, unless a lock moves here.
        if (!lock_holder && !devices.device_lock_holder)
            return !moving && !turn_of(conn);
        if (holder)
            *holder = lock_holder ? static_cast<JTAG_SERVER_BLOCKER *>(lock_holder)
                                  : devices.device_lock_holder;
        return true;
    };
    if (taken())
        return JS_LOCKED;
    // What the last holder still does on the cable, or the chain poll's
    // work, ends first; meanwhile another client may take the lock.
    CABLE_TURN turn(*this);
    if (taken())
        return JS_LOCKED;
    uint8_t st = acquire(conn->peer_address());
    if (st != JS_OK)
        return st;
    lock_notice(conn->client_number(), 0);
    lock_holder = conn;
    woken_ = nullptr;
    return JS_OK;
}

// With keep set, the lock is moving elsewhere and no waiter is woken. Otherwise wake_ makes the
// next poll resume the waiters; they are not resumed from here. release then finds them in the
// list and leaves the cable open for them.
void JTAG_SERVER_CHAIN::unlock_chain(bool keep)
{
    CABLE_TURN turn(*this);
    lock_holder = nullptr;
    if (!flush(true))
        valid = false;
    if (monitors_present()) {
        const unsigned char rec[4] = {0xF0, 0x80, 0x80,
                                      static_cast<unsigned char>(keep ? 0x81 : 0x80)};
        notify_monitors(rec, sizeof rec);
    }
    release();
    if (!keep && !waiting_.empty())
        wake_ = true;
}

void JTAG_SERVER_CHAIN::add_waiter(JTAG_SERVER_CONNECTION *conn, uint32_t timeout_ms)
{
    if (is_waiting(conn))
        return;
    uint32_t deadline = plat_ticks() + timeout_ms;
    // A deadline of 0 is moved to 1, because poll_all takes a wake time of 0 as none.
    waiting_.push_back({conn, deadline ? deadline : 1});
}

void JTAG_SERVER_CHAIN::remove_waiter(JTAG_SERVER_CONNECTION *conn)
{
    // Forgetting the woken waiter lets poll see that the one now in front has not had its turn and
    // wake it.
    if (woken_ == conn)
        woken_ = nullptr;
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                  [conn](const Waiter &w) { return w.conn == conn; }),
                   waiting_.end());
}

bool JTAG_SERVER_CHAIN::is_waiting(const JTAG_SERVER_CONNECTION *conn) const
{
    return std::any_of(waiting_.begin(), waiting_.end(),
                       [conn](const Waiter &w) { return w.conn == conn; });
}

void JTAG_SERVER_CHAIN::continue_at(JTAG_SERVER_CONNECTION *conn, uint32_t tick)
{
    continuing_.push_back({conn, tick});
}

void JTAG_SERVER_CHAIN::forget_connection(JTAG_SERVER_CONNECTION *conn)
{
    // Taken off the list before unlocking, so that unlock_chain does not keep the chain open or
    // set wake_ for the connection that is leaving.
    remove_waiter(conn);
    continuing_.erase(std::remove_if(continuing_.begin(), continuing_.end(),
                                     [conn](const Waiter &w) { return w.conn == conn; }),
                      continuing_.end());
    if (lock_holder == conn)
        unlock_chain(false);
}

// One pass over the chain: resumes a waiter after a release, closes an unused cable, does the
// refresh work, then serves timeouts and due slices. Returns the tick at which it wants to run
// again, which is now when a wake is still due.
uint32_t JTAG_SERVER_CHAIN::poll(uint32_t now)
{
    // Waiters walk copies of the list: a resumed batch may change it.
    if (wake_) {
        // Cleared before the dispatches, so that an unlock during one of them sets it again for
        // the next pass.
        wake_ = false;
        std::vector<Waiter> list = waiting_;
        for (const Waiter &w : list) {
            if (!is_waiting(w.conn))
                continue;
            woken_ = w.conn;
            w.conn->dispatch(RESUME_RELEASED);
            // One waiter gets in per pass; one that left without the lock
            // lets the next one try.
            if (is_waiting(w.conn) || lock_holder || devices.device_lock_holder)
                break;
        }
    }
    // A chain kept open for waiters that all went, or for the cable's close
    // delay, closes after all.
    if (handed_over_ && waiting_.empty() && !plat_tick_before(now, keep_until_) && !closing_) {
        // Closing may wait for the cable, so it runs in a fiber of its own; the flag keeps later
        // passes from starting a second one.
        closing_ = true;
        FIBER::spawn([this] {
            close_if_unused();
            closing_ = false;
        });
    }
    uint32_t wake = refresh_work(now);
    if (handed_over_ && waiting_.empty() && plat_tick_before(keep_until_, wake))
        wake = keep_until_;
    std::vector<Waiter> list = waiting_;
    for (const Waiter &w : list) {
        auto it = std::find_if(waiting_.begin(), waiting_.end(),
                               [&w](const Waiter &x) { return x.conn == w.conn; });
        if (it == waiting_.end() || plat_tick_before(now, it->deadline))
            continue;
        // Removed before it is resumed, so that the connection can queue again from within
        // dispatch.
        waiting_.erase(it);
        if (woken_ == w.conn)
            woken_ = nullptr;
        w.conn->dispatch(RESUME_TIMED_OUT);
    }
    // A free chain is promised to its first waiter: when whoever was woken
    // before it left (timed out or went away) without the lock, it is woken
    // in the next pass, not at the next release, which never comes while
    // the chain is free.
    if (!waiting_.empty() && !lock_holder && !devices.device_lock_holder &&
        waiting_.front().conn != woken_)
        wake_ = true;
    // A slice that ends asks again, for a later pass: walk what was due.
    std::vector<Waiter> due;
    for (auto it = continuing_.begin(); it != continuing_.end();)
        if (plat_tick_before(now, it->deadline)) {
            ++it;
        } else {
            due.push_back(*it);
            it = continuing_.erase(it);
        }
    for (const Waiter &w : due)
        w.conn->dispatch(RESUME_SLICE);
    for (const std::vector<Waiter> *list : {&waiting_, &continuing_})
        for (const Waiter &w : *list)
            if (plat_tick_before(w.deadline, wake))
                wake = w.deadline;
    return wake_ ? now : wake;
}

void JTAG_SERVER_CHAIN::forget_everywhere(JTAG_SERVER_CONNECTION *conn)
{
    // A copy, because unlocking can let other fibers run that create or delete chains.
    std::vector<JTAG_SERVER_CHAIN *> chains = every_chain;
    for (JTAG_SERVER_CHAIN *c : chains)
        c->forget_connection(conn);
    // Connections left over from deleted chains are on no chain's list, and poll_all would still
    // dispatch to them.
    orphan_waiters.erase(std::remove_if(orphan_waiters.begin(), orphan_waiters.end(),
                                        [conn](const auto &o) { return o.first == conn; }),
                         orphan_waiters.end());
}

uint32_t JTAG_SERVER_CHAIN::poll_all()
{
    uint32_t now = plat_ticks();
    // The longest sleep, about a quarter of the 32-bit tick range, taken when no chain asks for an
    // earlier pass.
    uint32_t wake = now + 0x3FFFFFFFu;
    while (!orphan_waiters.empty()) {
        auto orphan = orphan_waiters.front();
        // Taken out before the dispatch, which may itself change the list; hence the loop looks at
        // the front anew each time.
        orphan_waiters.erase(orphan_waiters.begin());
        orphan.first->dispatch(orphan.second);
    }
    std::vector<JTAG_SERVER_CHAIN *> chains = chain_table;
    poll_running = true;
    for (JTAG_SERVER_CHAIN *c : chains) {
        if (!c || c->doomed_ || c->out_of_reach_)
            continue;
        uint32_t t = c->poll(now);
        if (t && plat_tick_before(t, wake))
            wake = t;
    }
    poll_running = false;
    // Deleting a chain turns its waiters into orphans, which is why the return value asks for
    // another pass at once when there are any.
    for (JTAG_SERVER_CHAIN *c : doomed_chains)
        delete c;
    doomed_chains.clear();
    return orphan_waiters.empty() ? wake : now;
}

// Deletes the chain, or during a poll pass only marks it. A marked chain is no longer found by
// number and is skipped by the rest of the pass, but stays in every_chain until poll_all deletes
// it.
void JTAG_SERVER_CHAIN::discard(JTAG_SERVER_CHAIN *chain)
{
    if (!poll_running) {
        delete chain;
        return;
    }
    // Out of the table at once, deleted when the pass is over.
    size_t index = chain->chain_id_ & 0xFF;
    if (index < chain_table.size() && chain_table[index] == chain)
        chain_table[index] = nullptr;
    chain->doomed_ = true;
    doomed_chains.push_back(chain);
}
