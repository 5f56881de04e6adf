// One cable's JTAG chain and the base of every cable driver.  The base owns
// what does not depend on the cable: the process-wide chain table and chain
// ids, the use count, the TAP state the engine believes the chain is in, the
// capture queue that routes read-back TDO bits, the chain lock, the chain
// monitors and the parameter entry points; two members hold the device list
// with what clients hold on it (chain_device_list.h) and the IR layout of
// the fitting (ir_fit.h).  A cable only clocks.
#pragma once

#include "bitstream.h"
#include "chain_device_list.h"
#include "ir_fit.h"
#include "jtag_status.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <map>
#include <string>
#include <utility>
#include <vector>

class FIBER;
class JTAG_SERVER_CHAIN;
class JTAG_SERVER_DEVICE;
class PART_DATABASE;
struct PART_ENTRY;

// TAP states in their protocol numbering.
enum TAP_STATE : uint8_t {
    TAP_RESET = 0,
    TAP_IDLE = 1,
    TAP_SELECT_DR = 2,
    TAP_CAPTURE_DR = 3,
    TAP_SHIFT_DR = 4,
    TAP_EXIT1_DR = 5,
    TAP_PAUSE_DR = 6,
    TAP_EXIT2_DR = 7,
    TAP_UPDATE_DR = 8,
    TAP_SELECT_IR = 9,
    TAP_CAPTURE_IR = 10,
    TAP_SHIFT_IR = 11,
    TAP_EXIT1_IR = 12,
    TAP_PAUSE_IR = 13,
    TAP_EXIT2_IR = 14,
    TAP_UPDATE_IR = 15,
};

// The state a TAP enters from state with the given TMS level.
uint8_t tap_next(uint8_t state, bool tms);

// Cable capability bits.
enum : uint32_t {
    CAP_NOT_SAVED = 0x2,
    CAP_JTAG = 0x800,
    CAP_PASSIVE_SERIAL = 0x1000,
    CAP_ACTIVE_SERIAL = 0x2000,
};

// Where monitor records go: a client connection implements it.
class JTAG_MONITOR_SINK {
public:
    virtual ~JTAG_MONITOR_SINK() = default;
    // One record for the chain with the given id, ms milliseconds after the
    // previous one (65535 when longer).
    virtual void send_monitor_data(uint32_t chain_id, const unsigned char *record, size_t len,
                                   uint32_t ms) = 0;
};

class JTAG_SERVER_CONNECTION;

// What can hold a lock: a client connection (a chain lock) or a device
// handle (a device lock).  Refusals name it to the client that waited.
class JTAG_SERVER_BLOCKER {
public:
    virtual ~JTAG_SERVER_BLOCKER() = default;
    virtual JTAG_SERVER_CONNECTION *owner() = 0;
    virtual std::string blocker_name() const = 0;
};

// Why a suspended batch runs again: the lock it waits for was released,
// its deadline passed, or its command goes on in a new slice.
enum : int { RESUME_RELEASED = 1, RESUME_TIMED_OUT = 2, RESUME_SLICE = 3 };

// What the chain engine needs of a client connection.
class JTAG_SERVER_CONNECTION : public JTAG_SERVER_BLOCKER {
public:
    JTAG_SERVER_CONNECTION *owner() override { return this; }
    std::string blocker_name() const override { return "?"; }
    // Re-runs a suspended batch with one of the RESUME_ reasons.  True once
    // the batch no longer waits.
    virtual bool dispatch(int resume_mode) = 0;
    // IPv4 address of the peer, most significant byte first.
    virtual uint32_t peer_address() const = 0;
    virtual unsigned client_number() const = 0;
    // Notices 0xCC (a status watch fired) and 0xD0 (a DR poll saw a change)
    // for one of the connection's handles.
    virtual void send_handle_lost(uint32_t /*handle*/) {}
    virtual void send_handle_changed(uint32_t /*handle*/) {}
    // Notice 0xFD: a repeated access keeps the chain busy.
    virtual void send_wait_notice() {}
};

class JTAG_SERVER_CHAIN {
public:
    // The chain table holds at most this many entries: commands address a
    // chain by one byte.
    static constexpr size_t TABLE_MAX = 256;

    // Registers the chain: 0 takes the first free entry, 1 to 255 that entry
    // when it is free, a number with any of bits 8-15 set stays out of the
    // table and keeps the number as its id.  registered() tells whether a
    // table entry was wanted and found.
    explicit JTAG_SERVER_CHAIN(uint32_t requested);
    virtual ~JTAG_SERVER_CHAIN();
    JTAG_SERVER_CHAIN(const JTAG_SERVER_CHAIN &) = delete;
    JTAG_SERVER_CHAIN &operator=(const JTAG_SERVER_CHAIN &) = delete;

    bool registered() const { return registered_; }
    bool in_table() const { return in_table_; }
    uint32_t chain_id() const { return chain_id_; }
    // For work that parks holding a pointer to the chain (REMOVE HARDWARE
    // or a stop may take it meanwhile): once it goes on, the chain is still
    // there when the token has not expired and the chain was not discarded.
    std::weak_ptr<const bool> presence() const { return presence_; }
    static bool still_there(const std::weak_ptr<const bool> &token, const JTAG_SERVER_CHAIN *chain)
    {
        return !token.expired() && !chain->doomed_;
    }

    // The chain-table entry at number's low 8 bits, or none.
    static JTAG_SERVER_CHAIN *by_number(uint32_t number);
    // The table as it stands (null for empty entries).
    static const std::vector<JTAG_SERVER_CHAIN *> &table();
    // Every chain object alive, in or out of the table.
    static const std::vector<JTAG_SERVER_CHAIN *> &all();

    // Cable operations, in their slot order.  Each says what it answers and
    // when the engine calls it; a cable overrides what its hardware needs.
    //
    // DELAY and the serial-stream waits: waits us microseconds with every
    // queued clock done first.  The base flushes (waiting; a failure
    // clears valid) and waits on the server's clock.
    virtual void delay_us(uint32_t us);
    // Whether delay_us is the cable's own rather than a flush and a wait
    // of the server's, which a command may spread over a deadline.
    virtual bool own_delay() const { return false; }
    // The server's wait of delay_us without the flush: whole milliseconds
    // asleep, the rest on the clock; a stop request ends it.
    static void wait_us(uint32_t us);
    // The kind of hardware as clients see it (GET HARDWARE, saved as
    // "Type"); any time.
    virtual std::string hardware_name() const = 0;
    // CAP_ bits; asked by OPEN ENTIRE CHAIN and GET HARDWARE, and before
    // the chain is saved (CAP_NOT_SAVED).
    virtual uint32_t capabilities() const = 0;
    // The port text the cable was made on; any time.
    virtual std::string port_name() const = 0;
    // Whether text names this cable's port (ADD HARDWARE refuses a served
    // port); the base compares up to the port text's first '@', without
    // regard to case.
    virtual bool port_matches(const std::string &text) const;
    // The base rule for a port text port against text.
    static bool port_text_matches(const std::string &port, const std::string &text);
    // When the use count goes from 0 to 1 (the first lock or handle):
    // 0, or the status that refuses the lock (86 the hardware is gone).
    virtual uint8_t open(uint32_t client_address) = 0;
    // Before a detection measures: 0 when the cable can be used, else the
    // status the detection answers.
    virtual uint8_t status() { return JS_OK; }
    // When the use count returns to 0, after the last flush.
    virtual void close() = 0;
    // How long the cable stays open after its last release, for the next
    // lock to take it over as it is (a cable slow to open again); the base
    // closes at once.
    virtual uint32_t close_delay_ms() const { return 0; }
    // The parameter commands, for the chain-lock holder: 0 to 2, or a
    // refusal; the base has no parameters (126).  The GET forms fill value
    // or buffer (len: its size in, the length used out).
    virtual uint8_t set_parameter_block(const std::string &name, const unsigned char *data,
                                        size_t len);
    virtual uint8_t set_parameter(const std::string &name, uint32_t value);
    virtual uint8_t get_parameter_block(const std::string &name, char *buffer, size_t &len);
    virtual uint8_t get_parameter(const std::string &name, uint32_t &value);
    // OPEN ENTIRE CHAIN type 3 sets the alternate (active-serial) mode;
    // nothing in the base.
    virtual void set_mode(bool /*flag*/) {}
    // ACCESS PINS, the mode probe and the serial streams: sets the output
    // pins from the pin word and answers two input flags (bits 0 and 1,
    // their meaning the cable's) in flags, which may be null.
    virtual void access_pins(uint32_t pins, uint32_t *flags) = 0;
    // Every scan's write window: clocks count bits of the stream from
    // first with TMS held, TDO to the capture queue; answers the bits
    // clocked (fewer only when the stream's data is not there yet).  The
    // base works through clock() piece by piece.
    virtual uint32_t shift_tdi(bool tms, BITSTREAM &stream, uint32_t first, uint32_t count);
    // Between two pieces of a long shift: gives way when the slice is up;
    // false when the client the work is for has gone, so that the scan
    // ends here (as one whose data ran dry).
    static bool next_piece();
    // The bits of one piece.
    static constexpr uint32_t PIECE_BITS = 32768;
    // The next piece of a shift_tdi from pos: its end (on a 32768-bit step
    // or the shift's end), or false when the stream lacks its data yet (or
    // its client has gone).
    static bool stream_piece(BITSTREAM &stream, uint32_t first, uint32_t count, uint32_t pos,
                             uint32_t &end);
    // Hands piece(pos, end) each piece of a shift_tdi whose data is there;
    // the bits handed over.
    template <class F>
    static uint32_t stream_pieces(BITSTREAM &stream, uint32_t first, uint32_t count, F &&piece)
    {
        uint32_t done = 0, end = 0;
        while (done < count) {
            uint32_t pos = first + done;
            if (!stream_piece(stream, first, count, pos, end))
                break;
            piece(pos, end);
            done = end - first;
        }
        return done;
    }
    // Every TAP move and padding: queues count clocks of these levels.
    // The caller has put one capture-queue entry per clock first; the cable
    // delivers one TDO bit per clock to it, by the next flush at the latest.
    virtual void clock(bool tms, bool tdi, uint32_t count) = 0;
    // The bits of a scan that must keep their contents: count clocks
    // feeding each TDO bit back in at TDI, TMS 1 on the last when asked.
    virtual void shift_tdo(uint32_t count, bool tms_on_last) = 0;
    // Right after the clock into Shift-xR of a scan that will use
    // shift_tdo: up to count extra clocks with TMS 0 and TDI 0, each with
    // a skipped capture entry.  The base clocks one.
    virtual void pad_start(uint32_t count);
    // At the end of every scan; nothing in the base.
    virtual void pad_end() {}
    // Before reading captured data, at the end of a batch, before waits
    // and when a lock goes: pushes everything queued and delivers every
    // outstanding TDO bit (with wait, also waits until the hardware is
    // done).  False when the cable failed (its bits then read as zeros);
    // the caller then clears valid.
    virtual bool flush(bool wait) = 0;
    // The DR scan length the cable prefers for a scan of count bits whose
    // outside bits are don't-care; the base takes count.
    virtual uint32_t scan_length(uint32_t count) { return count; }
    // REMOVE HARDWARE, before the chain goes: lets the cable forget its
    // port; the answer is not looked at.
    virtual int forget_port() { return 0; }

    // The text a client or the configuration gave the chain.
    const std::string &text() const { return text_; }
    bool has_text() const { return !text_.empty(); }
    void set_text(const std::string &text);
    // The configuration section the chain is saved under, and what it
    // holds there (as saved or read): a removal takes the section only
    // while it holds that.  Empty when the chain is not saved.
    using SAVED_ENTRIES = std::vector<std::pair<std::string, std::string>>;
    const std::string &saved_section() const { return saved_section_; }
    const SAVED_ENTRIES &saved_entries() const { return saved_entries_; }
    void set_saved(const std::string &name, const SAVED_ENTRIES &entries)
    {
        saved_section_ = name;
        saved_entries_ = entries;
    }
    // Out of every client's reach while its ADD or REMOVE HARDWARE changes
    // the configuration file (which parks): not found by its number, not
    // listed, not polled, its table entry kept and its port still served.
    // Back when the change could not be stored.
    void set_out_of_reach(bool on) { out_of_reach_ = on; }
    bool out_of_reach() const { return out_of_reach_; }

    // Use count: the cable is open while it is above 0.  The last release
    // while a client waits for a lock on the chain, or of a cable with a
    // close delay, keeps the cable open (the chain is handed over), and the
    // next acquire takes that over; the chain poll closes it when nobody
    // took it (the waiters went, the close delay passed).  While a fiber
    // has the cable (take_cable) the chain counts as used too.
    uint8_t acquire(uint32_t client_address);
    void release();
    // A chain kept open for nobody closes now; whether it is unused.
    bool close_if_unused();
    unsigned use_count() const { return use_count_ + (cable_user_ ? 1 : 0); }
    void probe_mode();

    // The cable and the TAP state belong to one fiber at a time, from the
    // first clock of its work (a command of the lock holder, a lock that
    // changes hands, the cable opening or closing, the chain poll's work)
    // to its end, whatever it parks on meanwhile: a scan never interleaves
    // with another's.  Another fiber that needs them waits its turn, in the
    // order they asked.  Taking it again in the same fiber nests; on the
    // thread's own stack (nothing else runs then) nothing is taken.
    void take_cable();
    void give_cable();
    bool cable_taken() const { return cable_user_ != nullptr; }
    // The chain poll's work runs (it may look at any handle meanwhile).
    bool polling() const { return polling_; }
    class CABLE_TURN {
    public:
        explicit CABLE_TURN(JTAG_SERVER_CHAIN &chain) : chain_(chain) { chain_.take_cable(); }
        ~CABLE_TURN() { chain_.give_cable(); }
        CABLE_TURN(const CABLE_TURN &) = delete;
        CABLE_TURN &operator=(const CABLE_TURN &) = delete;

    private:
        JTAG_SERVER_CHAIN &chain_;
    };

    // TAP movement: each step clocks TDI 1 with its TDO skipped.
    void tap_step(bool tms);
    // Moves from a stable state to Capture-DR or Capture-IR; false when the
    // state is not one a scan starts from.
    bool goto_capture(bool ir);
    void reset_tap();

    // Capture queue.
    void skip_tdo(uint32_t count);
    // The next count TDO bits go to dest from offset on.
    void capture_tdo(BITSTREAM *dest, uint32_t offset, uint32_t count);
    // Spreads bits TDO bits of value over the entries, least significant
    // first; bits beyond the queue are dropped.
    void deliver_tdo(uint32_t value, unsigned bits);
    // Zeros for every outstanding bit: a failed cable leaves no entry behind.
    void deliver_zeros();
    uint64_t capture_outstanding() const;
    // Whether an outstanding capture goes to dest.
    bool captures_into(const BITSTREAM *dest) const;
    // The largest word a cable may hand over at once.
    uint32_t deliver_limit() const;
    void clear_capture_queue() { capture_queue_.clear(); }
    // A scan cut short (chain_scan.cpp): the last drop bits of the queue
    // were never clocked and go; the last entry of each of dests turns into
    // skipped bits.
    void cut_capture_tail(uint64_t drop, const std::vector<BITSTREAM *> &dests);
    // For the outstanding bit offset bits ahead: how many bits from it on
    // belong to its entry, and whether that entry discards them; 0 when
    // the offset lies beyond the queue.
    uint64_t capture_run(uint64_t offset, bool &discard) const;
    // Drops count outstanding bits (zeros where a destination waits).
    void drop_tdo(uint64_t count);

    // Parameter entry points for the client commands; holder is the chain
    // lock holder asking.
    uint8_t param_set_block(const void *holder, const std::string &name, const unsigned char *data,
                            size_t len);
    uint8_t param_set(const void *holder, const std::string &name, uint32_t value);
    uint8_t param_get(const void *holder, const std::string &name, uint32_t &value);
    // The four detection captures as hexadecimal text, "[bits]" appended
    // when scanned; len is the buffer size in and the text length plus one
    // out.
    uint8_t param_get_block(const void *holder, const std::string &name, char *buffer, size_t &len);
    // Sets pins: word = (word AND NOT mask) XOR value.
    uint8_t pin_command(uint32_t mask, uint32_t value, uint32_t *flags);

    // Monitors.
    uint8_t set_monitor(JTAG_MONITOR_SINK *sink, bool on, bool raw);
    void notify_monitors(const unsigned char *record, size_t len);
    // To one sink, or to every monitor when sink is null.
    void send_chain_description(JTAG_MONITOR_SINK *sink);
    std::vector<unsigned char> chain_description() const;
    bool monitors_present() const { return !monitors_.empty(); }
    bool monitoring(const JTAG_MONITOR_SINK *sink) const;
    bool raw_monitors() const { return raw_monitors_ > 0; }

    // Chain lock: 0 and the connection holds it, or 36 and the holder; an
    // open failure of the cable is answered and nothing is held.  Locks go
    // in the order they were asked for: while clients wait for one (chain
    // or device lock), a free chain goes to the first of them and anyone
    // else's request answers 36 (no holder named) and waits behind them;
    // moving: the connection's own lock moves here (UNLOCK LOCK) and keeps
    // its place.
    uint8_t lock_chain(JTAG_SERVER_CONNECTION *conn, JTAG_SERVER_BLOCKER **holder,
                       bool moving = false);
    // Whether a free chain may go to conn now: nobody waits, or it is the
    // first waiter.
    bool turn_of(const JTAG_SERVER_CONNECTION *conn) const;
    // keep: the lock moves elsewhere, the waiters are not woken.
    void unlock_chain(bool keep);
    // Waiting connections, each with its deadline (a tick, never 0).
    void add_waiter(JTAG_SERVER_CONNECTION *conn, uint32_t timeout_ms);
    void remove_waiter(JTAG_SERVER_CONNECTION *conn);
    bool is_waiting(const JTAG_SERVER_CONNECTION *conn) const;
    // A connection whose command runs in slices: the chain poll resumes it
    // (RESUME_SLICE) once tick has come, the others served meanwhile.
    void continue_at(JTAG_SERVER_CONNECTION *conn, uint32_t tick);
    // A connection that goes: its lock is released and it waits no more.
    void forget_connection(JTAG_SERVER_CONNECTION *conn);
    // The same on every chain, and among the waiters of deleted chains.
    static void forget_everywhere(JTAG_SERVER_CONNECTION *conn);
    // The periodic work: waiters retried after a release and timed out at
    // their deadline, sliced commands resumed.  The tick by which it wants
    // to run again.
    uint32_t poll(uint32_t now);
    // Every chain of the table; the earliest wake-up tick.  A chain that a
    // resumed batch removes is deleted after the pass.
    static uint32_t poll_all();
    // Deletes the chain now, or after the poll pass that runs.
    static void discard(JTAG_SERVER_CHAIN *chain);

    // IR shifts, their capture check, the chain check and the IR refresh
    // (chain_poll.cpp).
    class IR_BITSTREAM;
    // The TAP is in Capture-IR; shifts value through the whole IR chain,
    // capturing into dest or into a checked record tagged with owner.
    void shift_ir(const BITSTREAM &value, int owner, BITSTREAM *dest);
    void ir_capture_check(IR_BITSTREAM *record);
    // At most once a second unless forced; the verdict lands at the next
    // flush.
    void chain_check(bool forced);
    void recompute_ir_refresh();
    std::vector<IR_BITSTREAM *> pending_ir;

    // Detection and the device list (chain_detect.cpp).  The caller holds
    // the chain lock; conn is the connection asking.
    uint8_t auto_detect(const JTAG_SERVER_CONNECTION *conn);
    uint8_t auto_detect_by_bypass(const JTAG_SERVER_CONNECTION *conn);
    // Tests the chain again and detects it only when the test fails.
    uint8_t rescan_if_needed(const JTAG_SERVER_CONNECTION *conn);
    // Client device number d counts from the TDI end.
    uint8_t define_device(const JTAG_SERVER_CONNECTION *conn, uint32_t d, const PART_ENTRY &part);
    // Measures the IR or DR chain with the marker; dest gets the captured
    // contents.  False when no marker came back within the search.
    bool measure_register(bool ir, BITSTREAM *dest);
    bool load_bypass();
    bool read_idcodes(BITSTREAM &dest, uint32_t n);
    void add_device(int position, uint32_t idcode);
    void load_pad_ir();
    void capture_normal_bypass();
    uint32_t device_count() const { return static_cast<uint32_t>(devices.size()); }
    uint32_t client_scan_generation() const { return scanned && jtag_list ? scan_generation : 0; }
    // Where detection looks IDCODEs up; none: every device is unknown.
    static PART_DATABASE *part_database;
    // Turns the handles of a device that a rescan replaces into dead ones.
    static void (*replace_handles)(CHAIN_DEVICE &device);

    // Where the devices' instruction registers lie in the IR chain, as
    // the fitting placed them, and the lengths saved for the next time.
    CHAIN_IR_LAYOUT ir_layout{*this};

    // Engine state, shared with the handle, scan and detection code.
    uint8_t chain_mode = 0;
    bool scanned = false, valid = false, jtag_list = false;
    uint32_t scan_generation = 0;
    uint32_t total_ir_length = 0;
    uint32_t next_check = 0;
    uint32_t pin_word = 27;
    uint8_t tap_state = TAP_RESET;
    JTAG_SERVER_CONNECTION *lock_holder = nullptr;
    // The devices with the handles, claims, device lock, status watches
    // and DR polls that clients hold on them.
    CHAIN_DEVICE_LIST devices{*this};
    uint32_t bypass_count = 0;
    BITSTREAM captured_dr, captured_ir, first_ir, captured_bypass, normal_bypass;
    BITSTREAM ir_record;
    int ir_owner = -1;
    uint32_t ir_refresh_period = 0, next_ir_refresh = 0;

private:
    friend class CHAIN_DEVICE_LIST;
    // The watches' and DR polls' share of the chain poll; the tick it
    // wants to run again.
    uint32_t refresh_work(uint32_t now);
    // What of it is due: the chain check, DR polls and IR refresh.
    void due_work(uint32_t now);
    // Notice 0xD0 to the handle's client; its poll ends.
    void notify_dr_changed(JTAG_SERVER_DEVICE *handle);
    // From the chain's destructor: the pending IR records are freed.
    void drop_ir_records();
    // The use count goes to 0: the cable closes.
    void close_cable();
    struct CaptureEntry {
        BITSTREAM *dest;
        uint32_t count;
        uint32_t offset;
    };
    struct Monitor {
        JTAG_MONITOR_SINK *sink;
        bool raw;
        bool description_pending;
    };
    struct Waiter {
        JTAG_SERVER_CONNECTION *conn;
        uint32_t deadline;
    };
    void lock_notice(unsigned client, uint32_t v);
    void send_record(Monitor &m, const unsigned char *record, size_t len, uint32_t ms);

    uint32_t chain_id_ = 0;
    bool registered_ = false, in_table_ = false;
    std::string text_;
    std::string saved_section_;
    SAVED_ENTRIES saved_entries_;
    bool out_of_reach_ = false;
    unsigned use_count_ = 0;
    bool handed_over_ = false; // the use count kept for a waiting client
    uint32_t keep_until_ = 0;  // and the tick before which it stays open
    bool closing_ = false;     // the chain poll closes it
    bool polling_ = false;
    FIBER *cable_user_ = nullptr;
    unsigned cable_depth_ = 0;
    std::deque<FIBER *> cable_queue_;
    std::deque<CaptureEntry> capture_queue_;
    std::vector<Monitor> monitors_;
    unsigned raw_monitors_ = 0;
    uint32_t last_notice_ = 0;
    std::vector<Waiter> waiting_;
    std::vector<Waiter> continuing_; // sliced commands and their ticks
    bool wake_ = false;
    // The waiter the last wake resumed, until a lock is taken or it leaves.
    const JTAG_SERVER_CONNECTION *woken_ = nullptr;
    bool doomed_ = false;
    std::shared_ptr<const bool> presence_ = std::make_shared<const bool>(true);
};
