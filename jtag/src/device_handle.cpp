// Handles and the chain's device list (CHAIN_DEVICE_LIST): opening and closing
// handles, claims, the device lock, status watches and DR polls.
#include "device_handle.h"

#include "chain_poll.h"
#include "device_access.h"
#include "platform.h"

#include <algorithm>

JTAG_SERVER_DEVICE::~JTAG_SERVER_DEVICE()
{
    // Does nothing for a handle already closed or dropped, since close returns at once when chain
    // is null.
    close();
}

// The device is looked up by index on each call. The pointer goes stale when the list is cleared,
// so it must not be kept across a rescan.
CHAIN_DEVICE *JTAG_SERVER_DEVICE::chain_device() const
{
    if (!chain || device < 0 || static_cast<size_t>(device) >= chain->devices.size())
        return nullptr;
    return &chain->devices[static_cast<size_t>(device)];
}

void JTAG_SERVER_DEVICE::close()
{
    JTAG_SERVER_CHAIN *c = chain;
    if (!c)
        return;
    // The chain poll may be at this handle's DR poll: it ends first.
    if (c->polling()) {
        // The turn is taken and given back at once; waiting for it is the whole purpose, as the
        // poll may be using this handle's streams.
        JTAG_SERVER_CHAIN::CABLE_TURN wait(*c);
    }
    if (locked)
        c->devices.unlock_device(this, false);
    // Remembered because the period is cleared here, while the refresh is only recomputed once the
    // handle has left the device and no longer counts.
    bool watched = watch_period != 0;
    watch_period = 0;
    c->devices.stop_dr_poll(this);
    if (CHAIN_DEVICE *d = chain_device()) {
        // Claims are keyed by code and value, not by owner, so the whole map is walked; erase
        // hands back the next entry to go on with.
        for (auto it = d->claims.begin(); it != d->claims.end();)
            it = it->second.owner == this ? d->claims.erase(it) : std::next(it);
        d->handles.erase(std::remove(d->handles.begin(), d->handles.end(), this), d->handles.end());
    }
    // From here on the handle counts as closed and a second close returns early. The local c is
    // kept for the last calls on the chain.
    chain = nullptr;
    device = -1;
    if (watched)
        c->recompute_ir_refresh();
    // Pairs with the acquire made when the handle was opened.
    c->release();
}

uint32_t JTAG_SERVER_DEVICE::claim_flags_of(uint32_t v) const
{
    const CHAIN_DEVICE *d = chain_device();
    if (!d)
        return 0;
    uint32_t flags = 0;
    // open_device builds the key from the low byte of the code, so key 0 gathers 0x000, 0x100,
    // 0x300, 0x400 and 0x500 for this value. Claims of every handle on the device count, not just
    // this one's.
    auto range = d->claims.equal_range(CHAIN_CLAIM_KEY(0, v));
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.code & CLAIM_SELECTOR)
            flags |= 1;
        if (it->second.code & CLAIM_NEEDS_SELECTOR)
            flags |= 2;
    }
    return flags;
}

bool JTAG_SERVER_DEVICE::claim_code_accepted(uint32_t code)
{
    switch (code) {
    case 0x000:
    case 0x001:
    case 0x100:
    case 0x101:
    case 0x300:
    case 0x400:
    case 0x500:
        return true;
    default:
        return false;
    }
}

bool JTAG_SERVER_DEVICE::claims_conflict(uint32_t a, uint32_t b)
{
    // Two claims on one key can stand together only when both are shared and of the same kind
    // above the low byte: 0x100 and 0x300 conflict, and 0x000 conflicts with everything, itself
    // included.
    return !((a & CLAIM_SHARED) && (b & CLAIM_SHARED) && (a >> 8) == (b >> 8));
}

JTAG_SERVER_DEVICE *CHAIN_DEVICE_LIST::first_handle() const
{
    for (const CHAIN_DEVICE &d : *this)
        if (!d.handles.empty())
            return d.handles.front();
    return nullptr;
}

bool CHAIN_DEVICE_LIST::any_open_handles() const
{
    return std::any_of(begin(), end(), [](const CHAIN_DEVICE &d) { return !d.handles.empty(); });
}

// All refusals come before the handle is created, so a refused open leaves neither a handle nor a
// claim behind. The new handle belongs to the device list's bookkeeping from push_back until close
// takes it out.
uint8_t CHAIN_DEVICE_LIST::open_device(JTAG_SERVER_CONNECTION *conn, uint32_t handle_number,
                                       uint32_t client_device, const std::string &name,
                                       const std::vector<std::pair<uint32_t, uint32_t>> &claims,
                                       JTAG_SERVER_DEVICE **out, JTAG_SERVER_BLOCKER **holder)
{
    if (chain_.lock_holder != conn)
        return JS_NOT_LOCKED;
    if (!chain_.scanned || !chain_.valid)
        return JS_NOT_SCANNED;
    if (!chain_.jtag_list) {
        if (holder)
            *holder = first_handle();
        return JS_LOCKED;
    }
    if (client_device >= size())
        return JS_NO_DEVICE;
    // Clients number the devices from the other end: of three devices, client device 0 is index 2.
    size_t index = size() - 1 - client_device;
    CHAIN_DEVICE &d = (*this)[index];
    for (const auto &c : claims)
        if (!JTAG_SERVER_DEVICE::claim_code_accepted(c.first))
            return JS_BAD_ARGUMENT;
    if (d.ir_length == 0)
        return JS_IR_UNKNOWN;
    // Instruction registers of 1 to 31 bits are served.
    if (d.ir_length >= 32)
        return JS_BAD_ARGUMENT;
    if (d.ir_position < 0)
        return JS_IR_UNKNOWN;
    for (const auto &c : claims) {
        // The request is compared with claims already registered, not with itself, so one handle
        // may list the same claim twice. A second handle of the same client gets no such leave.
        auto range = d.claims.equal_range(CHAIN_CLAIM_KEY(uint8_t(c.first), c.second));
        for (auto it = range.first; it != range.second; ++it)
            if (JTAG_SERVER_DEVICE::claims_conflict(c.first, it->second.code)) {
                if (holder)
                    *holder = it->second.owner;
                return JS_TAKEN;
            }
    }
    auto *h = new JTAG_SERVER_DEVICE(conn, handle_number, name);
    h->chain = &chain_;
    h->device = static_cast<int>(index);
    h->type = JTAG_SERVER_DEVICE::TYPE_DEVICE;
    d.handles.push_back(h);
    chain_.acquire(conn->peer_address()); // a cable that fails to open shows at the first scan
    for (const auto &c : claims)
        d.claims.emplace(CHAIN_CLAIM_KEY(uint8_t(c.first), c.second), CHAIN_CLAIM{c.first, h});
    *out = h;
    return JS_OK;
}

uint8_t CHAIN_DEVICE_LIST::open_entire_chain(JTAG_SERVER_CONNECTION *conn, uint32_t handle_number,
                                             const std::string &name, uint32_t type,
                                             JTAG_SERVER_DEVICE **out, JTAG_SERVER_BLOCKER **holder)
{
    if (chain_.lock_holder != conn)
        return JS_NOT_LOCKED;
    // The list is about to be replaced, and an open handle's index would then point at the wrong
    // entry.
    if (JTAG_SERVER_DEVICE *first = first_handle()) {
        if (holder)
            *holder = first;
        return JS_LOCKED;
    }
    static const uint32_t NEEDED[4] = {0, CAP_JTAG, CAP_PASSIVE_SERIAL, CAP_ACTIVE_SERIAL};
    // The range test stands first because type indexes the table; entry 0 is only a filler.
    if (type < 1 || type > 3 || !(chain_.capabilities() & NEEDED[type]))
        return JS_NOT_SERVED;
    clear();
    CHAIN_DEVICE pseudo;
    pseudo.chain = &chain_;
    pseudo.ir_position = 0;
    push_back(std::move(pseudo));
    ++chain_.scan_generation;
    chain_.chain_mode = static_cast<uint8_t>(type);
    // Nothing was detected, but the chain has to count as scanned and valid for the handle to be
    // usable.
    chain_.scanned = chain_.valid = true;
    // This marks the raw mode: open_device then refuses, lock_device leaves out the chain check
    // and unlock_device does not move the TAP.
    chain_.jtag_list = false;
    chain_.next_check = plat_ticks() + 1000;
    auto *h = new JTAG_SERVER_DEVICE(conn, handle_number, name);
    h->chain = &chain_;
    h->device = 0;
    h->type = 1u << type;
    // A raw handle starts with one instruction, as accesses through a single handle refuse any
    // other count.
    h->ir_count = 1;
    (*this)[0].handles.push_back(h);
    chain_.acquire(conn->peer_address());
    if (type == 3)
        chain_.set_mode(true);
    *out = h;
    return JS_OK;
}

namespace {

// What a rescan calls for each device it replaces.
void kill_device_handles(CHAIN_DEVICE &d)
{
    // close takes the handle out of this very vector, so the loop takes the front one until none
    // is left; an iterator would be invalidated.
    while (!d.handles.empty())
        d.handles.front()->close();
}

struct InstallRescanHook {
    // Constructing the static object below registers the function at program start, before a
    // rescan can need it.
    InstallRescanHook() { JTAG_SERVER_CHAIN::replace_handles = kill_device_handles; }
} install_rescan_hook;

} // namespace

void CHAIN_DEVICE_LIST::kill_handles()
{
    for (CHAIN_DEVICE &d : *this)
        kill_device_handles(d);
}

// Only cuts the links, with no flush, unlock notice or release, unlike kill_handles. The handles
// live on, and a later close finds no chain and returns.
void CHAIN_DEVICE_LIST::drop_handles()
{
    for (CHAIN_DEVICE &d : *this) {
        for (JTAG_SERVER_DEVICE *h : d.handles) {
            h->chain = nullptr;
            h->device = -1;
            h->locked = false;
            h->watch_period = 0;
            h->dr_poll.period = 0;
        }
        d.handles.clear();
        d.claims.clear();
    }
    device_lock_holder = nullptr;
    polled.clear();
}

uint8_t CHAIN_DEVICE_LIST::lock_device(JTAG_SERVER_DEVICE *h, JTAG_SERVER_BLOCKER **holder,
                                       bool moving)
{
    if (h->locked)
        return JS_ALREADY;
    auto refused = [this, h, holder, moving]() -> uint8_t {
        if (h->chain != &chain_ || !chain_.valid)
            return JS_CHAIN_FAILED;
        // In the order asked for, as for the chain lock.
        if (!chain_.lock_holder && !device_lock_holder)
            return moving || chain_.turn_of(h->connection) ? uint8_t(JS_OK) : uint8_t(JS_LOCKED);
        if (holder)
            *holder = chain_.lock_holder ? static_cast<JTAG_SERVER_BLOCKER *>(chain_.lock_holder)
                                         : device_lock_holder;
        return JS_LOCKED;
    };
    if (uint8_t st = refused())
        return st;
    // What the last holder still does on the cable, or the chain poll's
    // work, ends first; meanwhile another client may take the lock.
    JTAG_SERVER_CHAIN::CABLE_TURN turn(chain_);
    // Asked again because waiting for the turn may have let another client in or the chain fail;
    // only this second answer counts.
    if (uint8_t st = refused())
        return st;
    device_lock_holder = h;
    chain_.woken_ = nullptr;
    h->locked = true;
    chain_.lock_notice(h->connection->client_number(), h->number + 1);
    // Only a detected list says what the IR chain must capture; a raw
    // chain would fail a check against lengths nobody measured.
    if (chain_.chain_mode == 1 && chain_.jtag_list)
        chain_.chain_check(false);
    h->last_state = TAP_UPDATE_IR;
    // Taking the lock ends the watch and the DR poll for good. Neither can be set on a locked
    // handle, so the client has to ask for them again after unlocking.
    if (h->watch_period != 0) {
        h->watch_period = 0;
        chain_.recompute_ir_refresh();
    }
    stop_dr_poll(h);
    return JS_OK;
}

// From the DR capture, shift and exit states the TAP ends in Update-DR, as in Shift-DR, Exit1-DR,
// Update-DR. From reset or idle it goes on to Select-DR, and other states, Pause-DR among them,
// stay as they are.
void CHAIN_DEVICE_LIST::finish_scan()
{
    switch (chain_.tap_state) {
    case TAP_CAPTURE_DR:
    case TAP_SHIFT_DR:
        chain_.tap_step(true);
        chain_.tap_step(true);
        break;
    case TAP_EXIT1_DR:
    case TAP_EXIT2_DR:
        chain_.tap_step(true);
        break;
    case TAP_RESET:
        chain_.tap_step(false);
        chain_.tap_step(true);
        break;
    case TAP_IDLE:
        chain_.tap_step(true);
        break;
    default:
        break;
    }
}

bool CHAIN_DEVICE_LIST::unlock_device(JTAG_SERVER_DEVICE *h, bool keep)
{
    if (!h->locked)
        return false;
    // The turn comes before the lock is given up, so the closing TAP steps and the flush are not
    // mixed with other work on the cable.
    JTAG_SERVER_CHAIN::CABLE_TURN turn(chain_);
    h->locked = false;
    if (device_lock_holder == h)
        device_lock_holder = nullptr;
    if (chain_.jtag_list)
        finish_scan();
    // With keep, neither the flush nor the waking of waiting clients takes place; the steps above
    // stay queued for whoever goes on.
    if (!keep && !chain_.flush(true))
        chain_.valid = false;
    if (chain_.monitors_present()) {
        const unsigned char rec[4] = {0xF0, 0x80, 0x80,
                                      static_cast<unsigned char>(keep ? 0x81 : 0x80)};
        chain_.notify_monitors(rec, sizeof rec);
    }
    if (!keep && !chain_.waiting_.empty())
        chain_.wake_ = true;
    return true;
}

uint8_t CHAIN_DEVICE_LIST::set_status_watch(JTAG_SERVER_DEVICE *h, uint32_t mask, uint32_t expected,
                                            uint32_t period_ms)
{
    if (h->locked)
        return JS_ALREADY;
    if (h->chain != &chain_ || !chain_.valid)
        return JS_CHAIN_FAILED;
    h->watch_mask = mask;
    h->watch_expected = expected;
    // A period of 0 means no watch, so the same call also ends one.
    h->watch_period = period_ms;
    chain_.recompute_ir_refresh();
    return JS_OK;
}

namespace {

uint32_t stream_length(const BITSTREAM *s)
{
    return s ? s->length() : 0;
}

// Index of the lowest (or highest) set bit; false when none is set.
bool set_bit_range(const BITSTREAM &s, uint32_t &low, uint32_t &high)
{
    bool any = false;
    for (uint32_t i = 0; i < s.length(); i += 32) {
        // For bits 5 and 37, the first word gives low 5 and high 31 - 26 = 5, the second only
        // raises high to 63 - 26 = 37. Zero words are skipped because the builtins have no defined
        // result for 0.
        uint32_t w = s.get_bits(i, std::min(32u, s.length() - i));
        if (!w)
            continue;
        if (!any)
            low = i + static_cast<uint32_t>(__builtin_ctz(w));
        high = i + 31 - static_cast<uint32_t>(__builtin_clz(w));
        any = true;
    }
    return any;
}

} // namespace

uint8_t CHAIN_DEVICE_LIST::set_dr_poll(JTAG_SERVER_DEVICE *h, uint32_t length, uint32_t flags,
                                       uint32_t write_offset, BITSTREAM *write,
                                       uint32_t read_offset, BITSTREAM *mask, BITSTREAM *expected,
                                       uint32_t period_ms)
{
    if (h->locked)
        return JS_ALREADY;
    const uint32_t mask_bits = stream_length(mask);
    // The windows are not checked for period 0, so a poll can be ended without describing a
    // register.
    if (period_ms != 0 &&
        (length == 0 || uint64_t(write_offset) + stream_length(write) > length ||
         uint64_t(read_offset) + mask_bits > length || stream_length(expected) != mask_bits))
        return JS_BAD_ARGUMENT;
    if (h->chain != &chain_ || !chain_.valid)
        return JS_CHAIN_FAILED;
    for (BITSTREAM *s : {write, mask, expected})
        if (s && !stream_complete(*s))
            return JS_MALFORMED;
    // The old poll goes first; otherwise the handle would stand in polled twice and its streams
    // would change under a running period.
    stop_dr_poll(h);
    JTAG_SERVER_DEVICE::DR_POLL &p = h->dr_poll;
    p.write.assign(write ? *write : BITSTREAM());
    p.mask.assign(mask ? *mask : BITSTREAM());
    p.expected.assign(expected ? *expected : BITSTREAM());
    // Only the bits the mask looks at are read: the window shrinks to the
    // span of its set bits.
    uint32_t low = 0, high = 0;
    const bool any = set_bit_range(p.mask, low, high);
    if (any) {
        // The tail is cut before the front because high counts from the old start. A 12-bit mask
        // 0x0F0 at read_offset 10 gives low 4 and high 7: it is cut to 8 bits, then to 4, and the
        // window starts at 14.
        p.mask.resize(high + 1);
        p.expected.resize(high + 1);
        p.mask.drop_front(low);
        p.expected.drop_front(low);
    }
    p.length = length;
    p.flags = flags;
    p.write_offset = write_offset;
    p.read_offset = read_offset + low;
    if (!p.capture.resize(p.mask.length()))
        return JS_NO_MEMORY;
    // A mask without set bits could not report anything, so no poll is started, though the call
    // still succeeds.
    p.period = any ? period_ms : 0;
    p.deadline = plat_ticks() + period_ms;
    if (p.period != 0)
        polled.push_back(h);
    return JS_OK;
}

void CHAIN_DEVICE_LIST::stop_dr_poll(JTAG_SERVER_DEVICE *h)
{
    h->dr_poll.period = 0;
    polled.erase(std::remove(polled.begin(), polled.end(), h), polled.end());
}
