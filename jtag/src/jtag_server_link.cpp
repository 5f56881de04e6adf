// Batch dispatcher and the commands that need no chain.
#include "jtag_server_link.h"

#include "device_access.h"
#include "hardware_registry.h"
#include "namedfile.h"
#include "plugin_loader.h"
#include "platform.h"
#include "zub_configuration.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>

extern char **environ;

namespace {

enum : uint8_t {
    CMD_GET_HARDWARE = 0x80,
    CMD_ADD_HARDWARE = 0x81,
    CMD_GET_POTENTIAL_HARDWARE = 0x82,
    CMD_SET_CHAIN_TEXT = 0xA0,
    CMD_REMOVE_HARDWARE = 0xA1,
    CMD_LOCK_CHAIN = 0xA2,
    CMD_UNLOCK_CHAIN = 0xA3,
    CMD_GET_DEFINED_DEVICES = 0x84,
    CMD_LOAD_HALVERN_DEVICES = 0x85,
    CMD_ADD_RECORD = 0x87,
    CMD_GET_RECORDS = 0x88,
    CMD_GET_HALVERN_DEVICES = 0x89,
    CMD_GET_VERSION_INFO = 0x83,
    CMD_GET_PARTS_FILE = 0x86,
    CMD_DETECT_CHAIN = 0xA4,
    CMD_READ_CHAIN = 0xA5,
    CMD_WRITE_CHAIN = 0xA6,
    CMD_DEFINE_DEVICE = 0xA7,
    CMD_CHECK_PASSWORD = 0xF1,
    CMD_TEST_ECHO_INVERTED = 0xF8, // test builds only
    CMD_SET_CLIENT_VERSION = 0xFE,
    CMD_CONTINUE_COMMAND = 0xFF,
};

const size_t REPLY_MAX = 4096;
const uint32_t UPLOAD_MAX = 16u << 20;
const size_t RECORDS_MAX = 256;
const uint8_t NOTICE_WAIT = 0xFD;
const uint8_t NOTICE_PROGRESS = 0x9E;
const uint8_t NOTICE_MESSAGE = 0x9F;

void append_num(std::string &s, uint32_t v)
{
    for (int sh = 24; sh >= 0; sh -= 8)
        s += static_cast<char>((v >> sh) & 0xFF);
}

void append_str(std::string &s, const std::string &t)
{
    size_t n = std::min<size_t>(t.size(), 255);
    s += static_cast<char>(n);
    s.append(t, 0, n);
}

struct Companion {
    const char *name;
    const char *program;
    const char *argument; // or none
};
const Companion COMPANIONS[2] = {
    {"PIPEUSB@", "usbpipehost", nullptr},
    {"SYSPROBE@", "../fabricgen/bin/sysprobe", "--server"},
};

} // namespace

bool JTAG_SERVER_LINK::Reader::num(uint32_t &v)
{
    if (end - p < 4)
        return false;
    v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    p += 4;
    return true;
}

bool JTAG_SERVER_LINK::Reader::nums(uint32_t n, std::vector<uint32_t> &out)
{
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t v;
        if (!num(v))
            return false;
        out.push_back(v);
    }
    return true;
}

bool JTAG_SERVER_LINK::Reader::str(std::string &s)
{
    if (p >= end || static_cast<size_t>(end - p - 1) < p[0])
        return false;
    s.assign(reinterpret_cast<const char *>(p + 1), p[0]);
    p += 1 + p[0];
    return true;
}

bool JTAG_SERVER_LINK::Reader::bytes(unsigned char *out, size_t n)
{
    if (static_cast<size_t>(end - p) < n)
        return false;
    std::copy(p, p + n, out);
    p += n;
    return true;
}

JTAG_SERVER_LINK::JTAG_SERVER_LINK(TCPSERVER::LINK &link, JTAG_SERVER_STATE &state)
    : link_(link), state_(state), progress_time_(plat_ticks())
{
    reply_.reserve(REPLY_MAX);
    state_.clients.push_back(this);
}

JTAG_SERVER_LINK::~JTAG_SERVER_LINK()
{
    // A resumption still waiting for its turn never starts: the teardown
    // below may park, and the loop would run it meanwhile.
    fiber_.reset();
    slice_ = nullptr;      // its streams go while the connection is there
    held_cable_ = nullptr; // given back by the command that took it
    close_handles();
    JTAG_SERVER_CHAIN::forget_everywhere(this);
    for (JTAG_SERVER_CHAIN *c : JTAG_SERVER_CHAIN::all())
        c->set_monitor(this, false, false);
    auto &c = state_.clients;
    c.erase(std::remove(c.begin(), c.end(), this), c.end());
}

void JTAG_SERVER_VOICE::message(uint32_t number, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    send_message(number, format, args);
    va_end(args);
}

void JTAG_SERVER_LINK::send_message(uint32_t number, const char *format, va_list args)
{
    unsigned char notice[TCP_PACKET_MAX + 1];
    const size_t head = 8;
    int n =
        std::vsnprintf(reinterpret_cast<char *>(notice) + head, sizeof notice - head, format, args);
    if (n < 0)
        return;
    size_t len = head + std::min<size_t>(static_cast<size_t>(n), TCP_PACKET_MAX - head);
    notice[0] = NOTICE_MESSAGE;
    notice[1] = 0;
    notice[2] = static_cast<unsigned char>(len >> 8);
    notice[3] = static_cast<unsigned char>(len & 0xFF);
    for (int i = 0; i < 4; ++i)
        notice[4 + i] = static_cast<unsigned char>(number >> (24 - 8 * i));
    link_.send_packet(1, notice, len);
}

void JTAG_SERVER_LINK::send_wait_notice()
{
    uint32_t now = plat_ticks();
    if (waited_before_ && plat_tick_before(now, last_wait_notice_ + 60000))
        return;
    waited_before_ = true;
    last_wait_notice_ = now;
    static const unsigned char notice[4] = {NOTICE_WAIT, 0, 0, 4};
    // Sent for another client's command: never waits for this one.
    link_.send_packet(1, notice, sizeof notice, false);
}

void JTAG_SERVER_LINK::progress(uint32_t bytes)
{
    consumed_ += bytes;
    uint32_t now = plat_ticks();
    if (plat_tick_before(now, progress_time_ + 1000) || consumed_ - consumed_noticed_ < 32768)
        return;
    progress_time_ = now;
    consumed_noticed_ = consumed_;
    unsigned char notice[8] = {NOTICE_PROGRESS, 0, 0, 8};
    for (int i = 0; i < 4; ++i)
        notice[4 + i] = static_cast<unsigned char>(consumed_ >> (24 - 8 * i));
    link_.send_packet(1, notice, sizeof notice);
}

void JTAG_SERVER_LINK::notify_others()
{
    for (JTAG_SERVER_LINK *c : state_.clients)
        if (c != this)
            c->send_wait_notice();
}

bool JTAG_SERVER_LINK::queue_list(uint32_t count, const std::string &bytes)
{
    if (!put_num(count) || !put_num(static_cast<uint32_t>(bytes.size())))
        return false;
    if (!bytes.empty())
        link_.attach_tx(new TXLISTFIFO(&link_, bytes), 0, false);
    return true;
}

bool JTAG_SERVER_LINK::put_num(uint32_t v)
{
    if (reply_.size() + 4 > REPLY_MAX) {
        overflow_ = true;
        return false;
    }
    for (int sh = 24; sh >= 0; sh -= 8)
        reply_.push_back(static_cast<unsigned char>(v >> sh));
    return true;
}

// One device record of a list: IDCODE, IR length, features, mask, name.
static void append_device_record(std::string &list, uint32_t idcode, uint8_t ir_length,
                                 uint32_t features, uint32_t mask, const std::string &name)
{
    append_num(list, idcode);
    list.append(3, '\0');
    list += static_cast<char>(ir_length);
    append_num(list, features);
    append_num(list, mask);
    append_num(list, 0);
    append_str(list, name);
}

bool JTAG_SERVER_LINK::put_bytes(const unsigned char *data, size_t n)
{
    if (reply_.size() + n > REPLY_MAX) {
        overflow_ = true;
        return false;
    }
    reply_.insert(reply_.end(), data, data + n);
    return true;
}

bool JTAG_SERVER_LINK::put_str(const std::string &s)
{
    size_t n = s.size() > 255 ? 255 : s.size();
    if (reply_.size() + 1 + n > REPLY_MAX) {
        overflow_ = true;
        return false;
    }
    reply_.push_back(static_cast<unsigned char>(n));
    reply_.insert(reply_.end(), s.begin(), s.begin() + static_cast<long>(n));
    return true;
}

void JTAG_SERVER_LINK::run_batch(const unsigned char *packet, size_t len)
{
    // Commands that wait for stream data read the connection, which reuses
    // the packet buffer, and a suspended batch resumes later: the batch
    // works on its own copy.
    batch_.assign(packet, packet + len);
    pos_ = 0;
    reply_.clear();
    refused_ = false;
    deferred_failed_ = false;
    note_locks_held();
    run_on_fiber([this] { dispatch_batch(0); }, false);
}

void JTAG_SERVER_LINK::note_locks_held()
{
    locks_before_.clear();
    lock_moves_.clear();
    for (const JTAG_SERVER_CHAIN *c : JTAG_SERVER_CHAIN::all())
        if (c->lock_holder == this)
            locks_before_.push_back(c);
    for (const JTAG_SERVER_DEVICE *h : handles_)
        if (h && h->locked)
            locks_before_.push_back(h);
}

void JTAG_SERVER_LINK::release_locks_taken()
{
    auto before = [this](const void *p) {
        return std::find(locks_before_.begin(), locks_before_.end(), p) != locks_before_.end();
    };
    // The moves undone, last first, as long as their lock is still where
    // the move put it (a handle closed since, or a chain gone, ends it).
    auto alive = [this](const JTAG_SERVER_CHAIN *c, const JTAG_SERVER_DEVICE *h) {
        const auto &chains = JTAG_SERVER_CHAIN::all();
        return std::find(chains.begin(), chains.end(), c) != chains.end() &&
               (!h || (std::find(handles_.begin(), handles_.end(), h) != handles_.end() &&
                       h->chain == c));
    };
    for (auto m = lock_moves_.rbegin(); m != lock_moves_.rend(); ++m) {
        if (!alive(m->chain, m->to) || !alive(m->chain, m->from))
            continue;
        if (m->to ? !m->to->locked : m->chain->lock_holder != this)
            continue;
        if (m->to)
            m->chain->devices.unlock_device(m->to, true);
        else
            m->chain->unlock_chain(true);
        if (m->from)
            m->chain->devices.lock_device(m->from, nullptr, true);
        else
            m->chain->lock_chain(this, nullptr, true);
    }
    lock_moves_.clear();
    for (JTAG_SERVER_DEVICE *h : handles_)
        if (h && h->locked && h->chain && !before(h))
            h->chain->devices.unlock_device(h, false);
    // A copy: nothing here removes a chain, but the list is the engine's.
    const std::vector<JTAG_SERVER_CHAIN *> chains = JTAG_SERVER_CHAIN::all();
    for (JTAG_SERVER_CHAIN *c : chains)
        if (c->lock_holder == this && !before(c))
            c->unlock_chain(false);
}

void JTAG_SERVER_LINK::run_on_fiber(std::function<void()> body, bool in_turn)
{
    if (!FIBER::loop_running()) {
        body();
        return;
    }
    try {
        fiber_ = std::make_unique<FIBER>([this, body] {
            link_.set_busy(true);
            body();
        });
    } catch (const std::bad_alloc &) {
        body(); // without a stack of its own it runs to its end here
        return;
    }
    // The long work of a client that has gone ends at its next piece.
    fiber_->set_gone_test([this] { return !link_.is_open(); });
    fiber_->on_end([this] {
        fiber_.reset();
        link_.set_busy(false);
        int mode = pending_resume_;
        pending_resume_ = 0;
        if (mode && suspended_ && link_.is_open())
            dispatch(mode);
    });
    // Until it starts the connection is watched as for a parked batch: a
    // client that goes meanwhile takes the fiber with it.
    if (in_turn)
        FIBER::start_in_turn(fiber_.get());
    else
        fiber_->run(); // may end it, and the fiber with it
}

void JTAG_SERVER_LINK::append_holder()
{
    if (!holder_) {
        put_num(0);
        return;
    }
    uint32_t address = holder_->owner()->peer_address();
    put_num(1);
    put_str(holder_->blocker_name());
    put_num(4);
    if (reply_.size() + 4 > REPLY_MAX) {
        overflow_ = true;
        return;
    }
    for (int sh = 24; sh >= 0; sh -= 8)
        reply_.push_back(static_cast<unsigned char>(address >> sh));
}

void JTAG_SERVER_LINK::set_flush_chain(JTAG_SERVER_CHAIN *chain)
{
    if (flush_chain_ && flush_chain_ != chain)
        flush_deferred();
    flush_chain_ = chain;
}

bool JTAG_SERVER_LINK::flush_deferred()
{
    JTAG_SERVER_CHAIN *c = flush_chain_;
    flush_chain_ = nullptr;
    // The batch may have removed the chain since.
    const auto &alive = JTAG_SERVER_CHAIN::all();
    if (!c || std::find(alive.begin(), alive.end(), c) == alive.end())
        return true;
    // Without a lock on the chain this client clocked nothing there that
    // is still queued (a lock it let go was flushed then), and the cable
    // may be another's, in the middle of a scan.
    if (!holds_lock_on(*c))
        return true;
    JTAG_SERVER_CHAIN::CABLE_TURN turn(*c);
    flush_reads(*c);
    return c->valid;
}

void JTAG_SERVER_LINK::flush_before_release(JTAG_SERVER_CHAIN *chain)
{
    if (flush_chain_ == chain && !flush_deferred())
        deferred_failed_ = true;
}

bool JTAG_SERVER_LINK::holds_lock_on(const JTAG_SERVER_CHAIN &chain) const
{
    if (chain.lock_holder == this)
        return true;
    JTAG_SERVER_BLOCKER *device = chain.devices.device_lock_holder;
    return device && device->owner() == this;
}

void JTAG_SERVER_LINK::hold_cable(JTAG_SERVER_CHAIN *chain)
{
    if (!chain || held_cable_ == chain || !holds_lock_on(*chain))
        return;
    drop_cable();
    chain->take_cable();
    held_cable_ = chain;
    // Nobody else may use the chain while this command waits for its data.
    link_.set_wait_bound(HELD_WAIT_MS);
}

void JTAG_SERVER_LINK::drop_cable()
{
    if (held_cable_)
        held_cable_->give_cable();
    held_cable_ = nullptr;
    link_.set_wait_bound(0);
}

bool JTAG_SERVER_LINK::dispatch(int resume_mode)
{
    if (fiber_) {
        pending_resume_ = resume_mode;
        return false;
    }
    if (!suspended_)
        return true;
    // A slice that used its time goes on in its turn behind the others
    // that did; one that waited for a deadline goes first.
    bool in_turn = resume_mode == RESUME_SLICE && slice_used_;
    run_on_fiber([this, resume_mode] { dispatch_batch(resume_mode); }, in_turn);
    return !suspended_ && !fiber_;
}

void JTAG_SERVER_LINK::dispatch_batch(int resume_mode)
{
    // A client that went while its command waited for its turn: the
    // command is abandoned with the connection.
    if (resume_mode == RESUME_SLICE && !link_.is_open())
        return;
    if (resume_mode == 0) {
        // The data the batch starts with comes first: a batch parked on
        // data its client never sends holds no chain meanwhile.
        size_t need[12];
        batch_stream_needs(need);
        link_.wait_stream_data(need, PREFETCH_WAIT_MS);
    }
    const unsigned char *data = batch_.data(), *end = data + batch_.size();
    int status = JS_OK;
    bool completed = false;
    size_t last_head = 0;
    while (data + pos_ < end) {
        const unsigned char *p = data + pos_;
        size_t head = reply_.size();
        last_head = head;
        reply_.insert(reply_.end(), {JS_MALFORMED, 0, 0, 0});
        status = JS_MALFORMED;
        size_t rec_len = end - p >= 4 ? (size_t(p[2]) << 8 | p[3]) : 0;
        size_t next = batch_.size();
        if (rec_len >= 4 && rec_len <= static_cast<size_t>(end - p)) {
            uint8_t code = p[0];
            Reader r{p + 4, p + rec_len};
            overflow_ = false;
            holder_ = nullptr;
            resume_mode_ = resume_mode;
            if (code < 0x80)
                status = JS_UNKNOWN;
            else if (resume_mode == RESUME_SLICE && slice_)
                status = slice_();
            else
                status = run_command(code, r);
            drop_cable();
            resume_mode = 0;
            if (status != JS_SUSPENDED)
                slice_ = nullptr;
            if (status == JS_SUSPENDED) {
                // Parked at this command: nothing more is read from the
                // client until the chain engine runs it again.  What the
                // earlier commands captured goes out meanwhile.  A slice
                // keeps nobody waiting, so it tells nobody.
                flush_deferred();
                reply_.resize(head);
                suspended_ = true;
                link_.set_input_enabled(false);
                if (!slice_)
                    notify_others();
                return;
            }
            if ((status == JS_LOCKED || status == JS_TAKEN) && !overflow_) {
                refused_ = true;
                append_holder();
            }
            if (overflow_) {
                reply_.resize(head + 4);
                status = JS_NO_MEMORY;
            }
            next = pos_ + rec_len;
        }
        pos_ = next;
        completed = true;
        size_t rlen = reply_.size() - head;
        reply_[head] = static_cast<unsigned char>(status);
        reply_[head + 2] = static_cast<unsigned char>(rlen >> 8);
        reply_[head + 3] = static_cast<unsigned char>(rlen);
        if (status > 2)
            break;
        // The next reply head needs room too.
        if (data + pos_ < end && reply_.size() + 4 > REPLY_MAX) {
            reply_[head] = static_cast<unsigned char>(status = JS_NO_MEMORY);
            reply_.resize(head + 4);
            reply_[head + 2] = 0;
            reply_[head + 3] = 4;
            break;
        }
        // A batch has the server for a slice at a time, whatever its
        // commands; nothing more runs for a client that went meanwhile.
        if (data + pos_ < end) {
            FIBER::checkpoint();
            if (!link_.is_open())
                break;
        }
    }
    // One flush for every access of the batch; a cable that failed in it
    // fails the batch that otherwise succeeded.
    bool flush_failed = flush_chain_ && !flush_deferred();
    if ((flush_failed || deferred_failed_) && status <= 2 && completed) {
        status = JS_CHAIN_FAILED;
        reply_[last_head] = JS_CHAIN_FAILED;
    }
    if (status > 2 && link_.wait_cut() && link_.is_open())
        release_locks_taken();
    suspended_ = false;
    last_status_ = static_cast<uint8_t>(status);
    if (!reply_.empty() && link_.send_packet(0, reply_.data(), reply_.size()))
        link_.flush_all();
    if (refused_)
        notify_others();
    link_.set_input_enabled(true);
}

int JTAG_SERVER_LINK::locked_chain(uint32_t number, JTAG_SERVER_CHAIN **out)
{
    JTAG_SERVER_CHAIN *chain = chain_by_number(number);
    if (!chain)
        return JS_NO_CHAIN;
    if (chain->lock_holder != this)
        return JS_NOT_LOCKED;
    hold_cable(chain);
    *out = chain;
    return JS_OK;
}

int JTAG_SERVER_LINK::run_sliced(std::function<int()> step)
{
    slice_ = std::move(step);
    return slice_();
}

bool JTAG_SERVER_LINK::slice_over(JTAG_SERVER_CHAIN &chain, uint32_t start, uint32_t &flushed)
{
    uint32_t now = plat_ticks();
    if (now != flushed) { // at most once a millisecond
        if (!chain.flush(false))
            chain.valid = false;
        flushed = now = plat_ticks();
    }
    return now - start >= SLICE_MS;
}

int JTAG_SERVER_LINK::continue_at(JTAG_SERVER_CHAIN &chain, uint32_t tick)
{
    slice_used_ = !plat_tick_before(plat_ticks(), tick);
    chain.continue_at(this, tick);
    return JS_SUSPENDED;
}

// LOCK CHAIN: a lock that another holds is waited for up to the time-out;
// the chain engine re-runs the command when the lock is released (resume
// mode 1) or the deadline passed (2).
int JTAG_SERVER_LINK::lock_chain(Reader &r)
{
    uint32_t number, timeout;
    if (!r.num(number) || !r.num(timeout))
        return JS_MALFORMED;
    JTAG_SERVER_CHAIN *chain = chain_by_number(number);
    if (!chain)
        return JS_NO_CHAIN;
    if (chain->lock_holder == this)
        return JS_ALREADY;
    JTAG_SERVER_BLOCKER *holder = nullptr;
    uint8_t st = chain->lock_chain(this, &holder);
    return await_lock(chain, st, timeout, holder);
}

int JTAG_SERVER_LINK::await_lock(JTAG_SERVER_CHAIN *chain, uint8_t st, uint32_t timeout,
                                 JTAG_SERVER_BLOCKER *holder)
{
    if (st != JS_LOCKED || timeout == 0 || resume_mode_ == RESUME_TIMED_OUT) {
        chain->remove_waiter(this);
        holder_ = holder;
        return st;
    }
    if (resume_mode_ == 0)
        chain->add_waiter(this, timeout);
    return JS_SUSPENDED;
}

int JTAG_SERVER_LINK::run_command(uint8_t code, Reader &r)
{
    if (int st = handle_command(code, r); st >= 0)
        return st;
    if (int st = param_command(code, r); st >= 0)
        return st;
    if (int st = stream_command(code, r); st >= 0)
        return st;
    switch (code) {
    case CMD_LOCK_CHAIN:
        return lock_chain(r);
    case CMD_UNLOCK_CHAIN: {
        uint32_t number;
        if (!r.num(number))
            return JS_MALFORMED;
        JTAG_SERVER_CHAIN *chain = nullptr;
        if (int st = locked_chain(number, &chain))
            return st;
        flush_before_release(chain);
        chain->unlock_chain(false);
        return JS_OK;
    }
    case CMD_GET_HARDWARE:
        return get_hardware(r);
    case CMD_ADD_HARDWARE:
        return link_.trusted() ? add_hardware(r) : uint8_t(JS_MALFORMED);
    case CMD_GET_POTENTIAL_HARDWARE:
        return get_potential_hardware(r);
    case CMD_REMOVE_HARDWARE: {
        uint32_t number;
        if (!link_.trusted() || !r.num(number))
            return JS_MALFORMED;
        JTAG_SERVER_CHAIN *chain = chain_by_number(number);
        return chain ? remove_hardware(chain) : uint8_t(JS_NO_CHAIN);
    }
    case CMD_SET_CHAIN_TEXT: {
        uint32_t number;
        std::string unused, text;
        if (!link_.trusted() || !r.num(number) || !r.str(unused))
            return JS_MALFORMED;
        bool has_text = r.more();
        if (has_text && !r.str(text))
            return JS_MALFORMED;
        JTAG_SERVER_CHAIN *chain = chain_by_number(number);
        if (!chain)
            return JS_NO_CHAIN;
        if (has_text)
            chain->set_text(text);
        return JS_OK;
    }
    case CMD_GET_VERSION_INFO: {
        state_.parts.listed_parts(); // loads the part file on demand
        std::string path = state_.program_path.substr(0, 511);
        put_str(state_.version_text);
        put_num(state_.parts.version());
        put_str(path);
        return JS_OK;
    }
    case CMD_GET_PARTS_FILE: {
        struct stat st;
        const std::string &path = state_.parts.part_file();
        uint32_t size = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                            ? static_cast<uint32_t>(st.st_size)
                            : 0;
        put_num(size);
        put_str(path);
        return JS_OK;
    }
    case CMD_GET_DEFINED_DEVICES: {
        uint32_t unused;
        if (!r.num(unused))
            return JS_MALFORMED;
        return list_parts(true);
    }
    case CMD_GET_HALVERN_DEVICES:
        return list_parts(false);
    case CMD_LOAD_HALVERN_DEVICES:
        return load_devices(r);
    case CMD_ADD_RECORD:
        return add_record(r);
    case CMD_GET_RECORDS:
        return get_records(r);
    case CMD_DETECT_CHAIN:
    case CMD_READ_CHAIN:
        return read_chain(r, code == CMD_DETECT_CHAIN);
    case CMD_WRITE_CHAIN:
        return JS_UNKNOWN;
#ifdef SCANHOST_TEST_HOOKS
    case CMD_TEST_ECHO_INVERTED:
        return echo_inverted(r);
#endif
    case CMD_DEFINE_DEVICE:
        return define_device(r);
    case CMD_CHECK_PASSWORD: {
        uint32_t unused;
        unsigned char challenge[16], answer[16];
        if (!r.num(unused) || !r.bytes(challenge, 16) || !r.bytes(answer, 16))
            return JS_MALFORMED;
        return check_login_answer(challenge, answer) ? JS_OK : JS_WRONG;
    }
    case CMD_SET_CLIENT_VERSION:
        if (!r.num(client_version_))
            return JS_MALFORMED;
        put_num(1);
        return JS_OK;
    case CMD_CONTINUE_COMMAND:
        return last_status_;
    default:
        return JS_UNKNOWN;
    }
}

namespace {

// Hardware name, then port, without regard to case.
int compare_hardware(const JTAG_SERVER_CHAIN *a, const JTAG_SERVER_CHAIN *b)
{
    int c = strcasecmp(a->hardware_name().c_str(), b->hardware_name().c_str());
    return c ? c : strcasecmp(a->port_name().c_str(), b->port_name().c_str());
}

} // namespace

// An optional version number sets the client's while it is below 2.
bool JTAG_SERVER_LINK::read_client_version(Reader &r)
{
    if (!r.more())
        return true;
    uint32_t version;
    if (!r.num(version))
        return false;
    if (client_version_ < 2)
        client_version_ = version;
    return true;
}

// GET HARDWARE: the chains in order of hardware name and port; each step
// takes the smallest pair above the previous one.
uint8_t JTAG_SERVER_LINK::get_hardware(Reader &r)
{
    if (!read_client_version(r))
        return JS_MALFORMED;
    if (state_.auto_detect)
        refresh_detected_hardware();
    std::vector<JTAG_SERVER_CHAIN *> order;
    const JTAG_SERVER_CHAIN *previous = nullptr;
    for (;;) {
        JTAG_SERVER_CHAIN *next = nullptr;
        for (JTAG_SERVER_CHAIN *c : JTAG_SERVER_CHAIN::table())
            if (c && !c->out_of_reach() && (!previous || compare_hardware(c, previous) > 0) &&
                (!next || compare_hardware(c, next) < 0))
                next = c;
        if (!next)
            break;
        order.push_back(next);
        previous = next;
    }
    if (client_version_ == 0) {
        put_num(static_cast<uint32_t>(order.size()));
        for (JTAG_SERVER_CHAIN *c : order) {
            put_num(c->chain_id());
            put_num(0);
            put_str(c->port_name());
            put_str(c->hardware_name());
            put_num(c->chain_mode);
        }
        return JS_OK;
    }
    std::string list;
    for (JTAG_SERVER_CHAIN *c : order) {
        append_num(list, c->chain_id());
        append_str(list, c->hardware_name());
        append_str(list, c->port_name());
        append_num(list, c->chain_mode);
        append_str(list, c->text());
        if (client_version_ > 1)
            append_num(list, c->capabilities());
    }
    queue_list(static_cast<uint32_t>(order.size()), list);
    return JS_OK;
}

// GET POTENTIAL HARDWARE: the ports of the kinds that enumerate them and of
// the plug-in kinds, less those served already.
uint8_t JTAG_SERVER_LINK::get_potential_hardware(Reader &r)
{
    if (!read_client_version(r))
        return JS_MALFORMED;
    std::vector<POTENTIAL_HARDWARE> entries;
    list_potential_hardware(entries);
    std::string list;
    for (const POTENTIAL_HARDWARE &e : entries) {
        append_str(list, e.name);
        append_str(list, e.port);
        if (client_version_ > 1)
            append_num(list, e.number);
    }
    queue_list(static_cast<uint32_t>(entries.size()), list);
    return JS_OK;
}

// ADD HARDWARE: a kind and a port; the chain is saved so that it comes back
// at the next start.  Texts the configuration could not carry back are
// refused before anything is made.
uint8_t JTAG_SERVER_LINK::add_hardware(Reader &r)
{
    uint32_t default_request;
    std::string port, name, text;
    if (!r.num(default_request) || !r.str(port))
        return JS_MALFORMED;
    if (r.more() && !r.str(name))
        return JS_MALFORMED;
    if (r.more() && !r.str(text))
        return JS_MALFORMED;
    if (name.empty()) {
        if (default_request != 1)
            return JS_NO_KIND;
        name = "Lanwick";
    }
    for (const std::string *v : {&port, &name, &text})
        if (v->size() > HARDWARE_VALUE_MAX || !ZUB_CONFIGURATION::value_acceptable(*v))
            return JS_BAD_ARGUMENT;
    JTAG_SERVER_CHAIN *chain = nullptr;
    uint8_t st = create_hardware(name, port, 0, text, &chain);
    return st == JS_OK ? save_configured_hardware(chain) : st;
}

// DEFINE DEVICE: chain 0 with device 0 changes the part database.  IR
// lengths of 2 to 31 only: saved parts read back with at most 31.
uint8_t JTAG_SERVER_LINK::define_device(Reader &r)
{
    uint32_t chain, device, idcode, ir, features, mask, unused;
    std::string name;
    if (!r.num(chain) || !r.num(device) || !r.num(idcode) || !r.num(ir) || !r.num(features) ||
        !r.num(mask) || !r.num(unused) || !r.str(name))
        return JS_MALFORMED;
    if ((mask & 1) || ir == 1 || ir >= 32 || name.empty())
        return JS_BAD_ARGUMENT;
    PART_ENTRY e;
    e.idcode = idcode & ~mask;
    e.idcode_mask = mask;
    e.ir_length = static_cast<uint8_t>(ir);
    e.features = features;
    e.name = name;
    if ((chain & 0xFF) != 0 || device != 0) {
        JTAG_SERVER_CHAIN *c = chain_by_number(chain);
        if (!c)
            return JS_NO_CHAIN;
        hold_cable(c);
        return ir == 0 ? uint8_t(JS_BAD_ARGUMENT) : c->define_device(this, device, e);
    }
    int st = ir > 0 ? state_.parts.define_part(e) : state_.parts.undefine_part(e);
    return static_cast<uint8_t>(st);
}

// DETECT CHAIN scans always; READ CHAIN when asked, and then only when the
// chain fails its test.  The device list goes on channel 4 when the client
// has not seen this scan generation.
uint8_t JTAG_SERVER_LINK::read_chain(Reader &r, bool detect)
{
    uint32_t number, seen, request = 0;
    if (!r.num(number) || !r.num(seen))
        return JS_MALFORMED;
    if (r.more() && !r.num(request))
        return JS_MALFORMED;
    JTAG_SERVER_CHAIN *chain = nullptr;
    if (int locked = locked_chain(number, &chain))
        return static_cast<uint8_t>(locked);
    uint8_t st = JS_OK;
    if (detect)
        st = chain->auto_detect(this);
    else if (request != 0)
        st = chain->client_scan_generation() ? chain->rescan_if_needed(this)
                                             : chain->auto_detect(this);
    if (st != JS_OK)
        return st;
    uint32_t generation = chain->client_scan_generation();
    if (generation == 0)
        return JS_NOT_SCANNED;
    uint32_t count = chain->device_count();
    std::string list;
    if (count != 0 && seen != generation) {
        for (size_t k = chain->devices.size(); k-- > 0;) {
            const CHAIN_DEVICE &d = chain->devices[k];
            append_device_record(list, d.idcode, d.ir_position < 0 ? 0 : d.ir_length, d.features, 0,
                                 d.name);
        }
    }
    put_num(generation);
    if (!queue_list(count, list))
        return JS_NO_MEMORY;
    return JS_OK;
}

// GET DEFINED DEVICES (run-time parts, after the change count) and GET
// HALVERN DEVICES (named part-file parts) as device records on channel 4.
uint8_t JTAG_SERVER_LINK::list_parts(bool defined)
{
    std::string list;
    uint32_t count = 0;
    for (const PART_ENTRY *e : state_.parts.listed_parts()) {
        if ((e->kind == 0) != defined)
            continue;
        append_device_record(list, e->idcode, e->ir_length, e->features, e->idcode_mask, e->name);
        ++count;
    }
    if (defined)
        put_num(state_.parts.change_count());
    queue_list(count, list);
    return JS_OK;
}

// LOAD HALVERN DEVICES: a part file of the given size arrives on channel 4,
// ending in a zero byte, and is merged when it is newer.
uint8_t JTAG_SERVER_LINK::load_devices(Reader &r)
{
    uint32_t size;
    if (!r.num(size) || size == 0)
        return JS_MALFORMED;
    if (size > UPLOAD_MAX)
        return JS_BAD_ARGUMENT;
    RXRAWFIFO upload(&link_, size);
    link_.attach_rx(&upload, 0);
    bool ok = link_.wait_full(upload);
    link_.detach_rx(&upload);
    if (!ok || upload.data()[size - 1] != '\0')
        return JS_MALFORMED;
    const char *text = reinterpret_cast<const char *>(upload.data());
    state_.parts.merge_upload(std::string(text, std::strlen(text)));
    return JS_OK;
}

uint8_t JTAG_SERVER_LINK::add_record(Reader &r)
{
    JTAG_SERVER_RECORD rec;
    uint32_t n;
    if (!r.str(rec.name) || !r.num(n))
        return JS_MALFORMED;
    if (n < 1 || n > 16)
        return JS_BAD_ARGUMENT;
    rec.ids.resize(n);
    for (uint32_t &id : rec.ids)
        if (!r.num(id))
            return JS_MALFORMED;
    if (!r.num(rec.flags) || !r.str(rec.text))
        return JS_MALFORMED;
    if (!ZUB_CONFIGURATION::value_acceptable(rec.name) ||
        !ZUB_CONFIGURATION::value_acceptable(rec.text))
        return JS_BAD_ARGUMENT;
    uint32_t now = plat_ticks();
    bool shared = rec.name.find('@') != std::string::npos;
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        if (it->name != rec.name || it->ids != rec.ids)
            continue;
        if (shared && (rec.flags & 0x40000000u) && !(rec.flags & 1) &&
            plat_tick_before(now, it->stamp + 30000))
            return JS_LOCKED;
        records_.erase(it);
        break;
    }
    if (shared) {
        for (JTAG_SERVER_LINK *c : state_.clients)
            for (JTAG_SERVER_RECORD &other : c->records_)
                if (other.name == rec.name) {
                    other.stamp = now;
                    return JS_TAKEN;
                }
    }
    if (!(rec.flags & 1))
        return JS_OK;
    if (records_.size() >= RECORDS_MAX)
        return JS_BAD_ARGUMENT;
    rec.stamp = now - 3600000u;
    records_.push_back(std::move(rec));
    return JS_OK;
}

uint8_t JTAG_SERVER_LINK::get_records(Reader &r)
{
    uint32_t n = 0;
    if (r.more() && !r.num(n))
        return JS_MALFORMED;
    for (uint32_t i = 0; i < n; ++i) {
        std::string name;
        if (!r.str(name))
            return JS_MALFORMED;
        start_companion_server(name);
    }
    std::string list;
    uint32_t count = 0;
    for (JTAG_SERVER_LINK *c : state_.clients) {
        for (const JTAG_SERVER_RECORD &rec : c->records_) {
            if ((rec.flags & 2) && !link_.trusted())
                continue;
            append_str(list, rec.name);
            append_num(list, static_cast<uint32_t>(rec.ids.size()));
            for (uint32_t id : rec.ids)
                append_num(list, id);
            append_num(list, (rec.flags & ~1u) | (c == this ? 1u : 0u));
            append_str(list, rec.text);
            ++count;
        }
    }
    queue_list(count, list);
    notify_others();
    return JS_OK;
}

// Companion programs start beside the server program, detached, with their
// standard streams on /dev/null; the poll loop reaps them.
void JTAG_SERVER_LINK::start_companion_server(const std::string &name)
{
    int row = -1;
    for (int i = 0; i < 2; ++i)
        if (name == COMPANIONS[i].name)
            row = i;
    if (row < 0)
        return;
    uint32_t now = plat_ticks();
    for (JTAG_SERVER_LINK *c : state_.clients)
        for (JTAG_SERVER_RECORD &rec : c->records_)
            if (rec.name == name) {
                rec.stamp = now;
                return;
            }
    if (state_.companion_ever[row] && plat_tick_before(now, state_.companion_started[row] + 30000))
        return;
    if (const char *b = std::getenv("PBUILD_BUILD"))
        if (*b && std::string(b) != "0")
            return;
    state_.companion_ever[row] = true;
    state_.companion_started[row] = now;
    std::string dir = state_.program_path.substr(0, state_.program_path.rfind('/') + 1);
    std::string program = dir + COMPANIONS[row].program;
    if (state_.log)
        state_.log("Starting server " + program);
    std::vector<char *> argv = {const_cast<char *>(program.c_str())};
    if (COMPANIONS[row].argument)
        argv.push_back(const_cast<char *>(COMPANIONS[row].argument));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
    posix_spawnattr_init(&attr);
    // The server blocks its stop signals outside its wait and ignores
    // SIGPIPE; the companion starts with none blocked and the dispositions
    // the server was given.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    namedfile_child_signals(&attr);
    pid_t pid;
    plat_child_started();
    if (posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ) != 0 && state_.log)
        state_.log("Can't start " + program);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
}

#ifdef SCANHOST_TEST_HOOKS
// Test command: a stream of the given bits arrives on one stream channel and
// leaves inverted on another while it still arrives, as scans pass captured
// bits on.  One buffer, kept for the next echo: the stream arrives straight
// into it, is inverted where it lies and leaves from there.
uint8_t JTAG_SERVER_LINK::echo_inverted(Reader &r)
{
    uint32_t bits, in, out;
    if (!r.num(bits) || !r.num(in) || !r.num(out))
        return JS_MALFORMED;
    if (bits == 0 || bits > STREAM_BITS_MAX || in < 4 || in > 15 || out < 4 || out > 15)
        return JS_BAD_ARGUMENT;
    const uint32_t words = (bits + 31) / 32;
    const size_t bytes = (uint64_t(bits) + 7) / 8;
    // A buffer the last echo's queue still holds (its data not all sent)
    // is left to it.
    if (echo_buffer_ && echo_buffer_.use_count() == 1 && echo_buffer_->capacity_words() >= words) {
        echo_buffer_->restart(bits);
    } else {
        echo_buffer_.reset();
        try {
            echo_buffer_ = std::make_shared<RXBITSTREAM>(&link_, bits, true);
        } catch (const std::bad_alloc &) {
            return JS_NO_MEMORY;
        }
    }
    RXBITSTREAM &rx = *echo_buffer_;
    // The link owns the transmit queue; it may be gone once its last byte
    // is handed out.
    auto *tx = new TXVIEWFIFO(&link_, echo_buffer_, bytes);
    link_.attach_rx(&rx, static_cast<uint16_t>(in - 4));
    link_.attach_tx(tx, static_cast<uint16_t>(out - 4), false);
    bool ok = true, complete = false;
    uint32_t inverted = 0; // words
    while (ok && !complete) {
        uint32_t next = std::min<uint64_t>(bits, uint64_t(inverted) * 32 + 32768);
        ok = link_.wait_bits(rx, next);
        uint32_t have = rx.producer_pos;
        complete = have >= bits;
        uint32_t upto = complete ? words : have / 32;
        uint32_t *w = rx.words();
        for (uint32_t i = inverted; i < upto; ++i)
            w[i] = ~w[i];
        if (complete && bits % 32)
            w[words - 1] &= (1u << (bits % 32)) - 1;
        inverted = upto;
        rx.consumed(complete ? bits : upto * 32);
        tx->ready(complete ? bytes : size_t(upto) * 4);
        FIBER::checkpoint();
    }
    if (!complete)
        link_.detach_tx(tx);
    ok = ok && link_.drain_streams();
    link_.detach_rx(&rx);
    rx.report_all();
    return ok ? JS_OK : JS_MALFORMED;
}
#endif
