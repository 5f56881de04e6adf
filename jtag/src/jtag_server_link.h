// The command layer of one logged-in connection: it decodes the command
// records of a batch, runs them in order, and answers with one reply packet
// holding a reply record per command that ran.
#pragma once

#include "chain_monitor.h"
#include "device_dr_access.h"
#include "fiber.h"
#include "jtag_server_chain.h"
#include "jtag_status.h"
#include "part_database.h"
#include "tcpserver.h"

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class JTAG_SERVER_LINK;

// What every client's commands share: the part database and the program.
struct JTAG_SERVER_STATE {
    PART_DATABASE parts;
    std::string program_path;
    std::string version_text;
    bool auto_detect = true;
    // Every logged-in client, in creation order.
    std::vector<JTAG_SERVER_LINK *> clients;
    // Start times (ticks) of the companion programs, by table row.
    uint32_t companion_started[2] = {0, 0};
    bool companion_ever[2] = {false, false};
    std::function<void(const std::string &)> log;
};

// A named record that a client registers with ADD RECORD.
struct JTAG_SERVER_RECORD {
    std::string name;
    std::vector<uint32_t> ids;
    uint32_t flags = 0;
    std::string text;
    uint32_t stamp = 0; // tick of the last refresh
};

// Where the chain engine tells a client in words what happens.
class JTAG_SERVER_VOICE {
public:
    virtual ~JTAG_SERVER_VOICE() = default;
    virtual void send_message(uint32_t /*number*/, const char * /*format*/, va_list) {}
    void message(uint32_t number, const char *format, ...) __attribute__((format(printf, 3, 4)));
};

// A command that waits for a lock answers this (wider than a status byte,
// never sent).
const int JS_SUSPENDED = 256;

class JTAG_SERVER_LINK : public TCPSERVER::CLIENT,
                         public JTAG_SERVER_VOICE,
                         public JTAG_SERVER_CONNECTION,
                         public JTAG_MONITOR_SINK {
public:
    JTAG_SERVER_LINK(TCPSERVER::LINK &link, JTAG_SERVER_STATE &state);
    ~JTAG_SERVER_LINK() override;

    // Notice 0x9F: the number, then the text (cut to fit one packet).
    void send_message(uint32_t number, const char *format, va_list args) override
        __attribute__((format(printf, 3, 0)));
    // Notice 0xFD, at most once a minute.
    void send_wait_notice() override;

    void control_packet(const unsigned char *data, size_t len) override { run_batch(data, len); }
    // Runs a batch on the client's fiber, until it ends or parks.
    void run_batch(const unsigned char *data, size_t len);
    bool dispatch(int resume_mode) override;
    bool busy() const override { return fiber_ != nullptr; }
    uint32_t peer_address() const override { return link_.peer_address(); }
    unsigned client_number() const override { return static_cast<unsigned>(link_.slot()); }
    // Notice 0x9E with the running count, at most once a second and every
    // 32768 bytes.
    void progress(uint32_t bytes) override;
    void send_handle_lost(uint32_t handle) override;
    void send_handle_changed(uint32_t handle) override;
    // Notices 0xBE of one monitor record (link_param_commands.cpp).
    void send_monitor_data(uint32_t chain_id, const unsigned char *record, size_t len,
                           uint32_t ms) override;

    // The longest bit stream a command takes or gives; longer ones answer
    // 45.  Lengths are computed in 64 bits before they are compared.
    static constexpr uint64_t STREAM_BITS_MAX = uint64_t(1) << 28;
    static bool stream_bits_ok(uint64_t bits) { return bits <= STREAM_BITS_MAX; }

    // The chain whose cable output is flushed once at the end of the batch;
    // naming another one flushes the previous one at once.
    void set_flush_chain(JTAG_SERVER_CHAIN *chain);

    // How long one slice of a long command may run before the server turns
    // to the other clients.
    static constexpr uint32_t SLICE_MS = 5;

private:
    // Runs body (a batch, or a parked batch resumed) on a fiber of this
    // client's, at once or, with in_turn, in its turn behind the fibers
    // that gave way; the connection is busy from its start to its end.
    void run_on_fiber(std::function<void()> body, bool in_turn);
    void dispatch_batch(int resume_mode);
    // The locks this client holds as a batch starts; a batch that the
    // server ends because its client's data did not come within the bound
    // lets go of the locks it took itself, so that a client that sends
    // nothing more holds nobody for longer than that batch.  A lock held
    // before that the batch moved (UNLOCK LOCK) is moved back first: what
    // the client held before stays, whatever the batch did with it.
    void note_locks_held();
    void release_locks_taken();
    // The stream bytes the batch's commands take from the client, by
    // stream channel (index 0 is channel 4), each at most PREFETCH_BYTES,
    // counting only commands that may scan: their handle is open and their
    // lengths in bounds (link_stream_commands.cpp).  None when the client
    // holds no lock and the batch takes none: its scans are refused.
    void batch_stream_needs(size_t need[12]) const;
    // A batch that may scan starts once the data it takes first is there
    // (at most PREFETCH_BYTES of each channel, a 32768-bit piece), or
    // PREFETCH_WAIT_MS have passed, without holding a chain meanwhile; a
    // wait for its data while it has a chain's cable lasts HELD_WAIT_MS at
    // most, after which its scan runs dry.
    static constexpr size_t PREFETCH_BYTES = 4096;
    static constexpr uint32_t PREFETCH_WAIT_MS = 1000;
    static constexpr uint32_t HELD_WAIT_MS = 500;

    // The bit streams of one command (link_stream_commands.cpp).  Receive
    // streams are bound to stream channels 4 to 8 in the order they are
    // made, and unbound and deleted with this object.  Transmit streams go
    // on channel 4 and belong to the connection once queued: the command
    // must not touch one again after its last bit is produced, except
    // through drop_transmits and release_transmits.
    class STREAMS {
    public:
        explicit STREAMS(JTAG_SERVER_LINK &link) : link_(link) {}
        ~STREAMS();
        STREAMS(const STREAMS &) = delete;
        STREAMS &operator=(const STREAMS &) = delete;

        // A receive stream of bits bound to stream channel 4 to 8, bytes
        // bit-reversed as they arrive when asked; none without memory.
        RXBITSTREAM *receive(unsigned channel, uint32_t bits, bool streaming,
                             bool reversed = false);
        // Waits until s holds all its bits; false when the client's data
        // did not come (the connection failed or a control packet came).
        bool complete(RXBITSTREAM &s);
        // A transmit stream of bits for channel 4, bytes bit-reversed as
        // they leave when asked; none without memory.  Queued at once, and
        // chain becomes the batch's deferred flush chain; or, with queued
        // false, held here until queue_held (and deleted with this object
        // unless queued).  streaming false holds its data back until
        // release_transmits.
        TXBITSTREAM *transmit(JTAG_SERVER_CHAIN &chain, uint32_t bits, bool streaming,
                              bool reversed = false, bool queued = true);
        // count check streams of bits on channels 5 onwards (mask,
        // expected value, guard mask, guard value), all waited for: 0, 83
        // without memory, 127 when the client's data did not come.
        int receive_checks(uint32_t bits, int count, bool reversed, RXBITSTREAM **out);
        // Queues the held transmit streams in the order they were made.
        void queue_held();
        // A command that failed: its queued transmit streams leave the
        // queue unsent.  What the scans captured for them is flushed
        // first, so that nothing points into them; the connection keeps
        // them, detached, until nothing it sends refers to their memory.
        void drop_transmits();
        // Its queued transmit streams go out now in full: the cable is
        // flushed when it holds captures, and bits the engine never
        // captured read as zeros.
        void release_transmits();

    private:
        bool settle_transmits();

        JTAG_SERVER_LINK &link_;
        JTAG_SERVER_CHAIN *chain_ = nullptr;
        std::vector<std::unique_ptr<RXBITSTREAM>> rx_;
        std::vector<TXBITSTREAM *> tx_;
        std::vector<std::unique_ptr<TXBITSTREAM>> held_;
    };

    // Command reader over one record; every read fails once the record ends.
    struct Reader {
        const unsigned char *p, *end;
        bool num(uint32_t &v);
        bool str(std::string &s);
        bool bytes(unsigned char *out, size_t n);
        // n numbers appended to out.
        bool nums(uint32_t n, std::vector<uint32_t> &out);
        bool more() const { return p < end; }
    };
    // Reply data of the command being run; false once it would pass the
    // reply buffer.
    bool put_num(uint32_t v);
    bool put_str(const std::string &s);
    bool put_bytes(const unsigned char *data, size_t n);

    int run_command(uint8_t code, Reader &r);
    int lock_chain(Reader &r);
    // A lock attempt's answer: a taken lock with a time-out suspends the
    // command until the lock is free (resume mode 1) or the time is up (2).
    int await_lock(JTAG_SERVER_CHAIN *chain, uint8_t st, uint32_t timeout,
                   JTAG_SERVER_BLOCKER *holder);
    // The holder part of a 36 or 43 reply.
    void append_holder();
    uint8_t get_hardware(Reader &r);
    uint8_t add_hardware(Reader &r);
    uint8_t get_potential_hardware(Reader &r);
    bool read_client_version(Reader &r);
    uint8_t define_device(Reader &r);
    uint8_t read_chain(Reader &r, bool detect);
    uint8_t load_devices(Reader &r);
    uint8_t add_record(Reader &r);
    uint8_t get_records(Reader &r);
    uint8_t list_parts(bool defined);
    // Sends a list on stream channel 4 and puts its count and size in the
    // reply.
    bool queue_list(uint32_t count, const std::string &bytes);
    void start_companion_server(const std::string &name);
    void notify_others();
    // Device handles and the commands on them (link_device_commands.cpp):
    // the command's status, or -1 when the code is not one of them.
    int handle_command(uint8_t code, Reader &r);
    int open_device(Reader &r, bool entire);
    int lock_device(Reader &r);
    int unlock_lock(Reader &r);
    // Instruction scans, idle clocks, reset, delay and pins.
    int access_command(uint8_t code, Reader &r);
    int access_ir_multiple(Reader &r);
    // ACCESS IR FIFO and SET DR POLL, whose data arrives as bit streams.
    int access_ir_fifo(Reader &r);
    int set_dr_poll(Reader &r);
    // The handle a command names, or none (44).
    JTAG_SERVER_DEVICE *handle_at(uint32_t number) const;
    // The live handle a command names: 44 when there is none, 87 when its
    // device has gone.
    int live_handle(uint32_t number, JTAG_SERVER_DEVICE **out) const;
    void close_handles();
    // Named parameters and SET CHAIN MONITOR (link_param_commands.cpp): the
    // command's status, or -1 when the code is not one of them.
    int param_command(uint8_t code, Reader &r);
    // Data-register, sequence and serial-stream commands
    // (link_stream_commands.cpp): the command's status, or -1 when the
    // code is not one of them.
    int stream_command(uint8_t code, Reader &r);
    int access_dr_command(Reader &r);
    int access_dr_multiple_command(Reader &r);
    int any_sequence_command(Reader &r);
    int dr_repeat_command(Reader &r, bool complement);
    int dr_repeat_multiple_command(Reader &r);
    int passive_serial_command(Reader &r);
    int active_serial_command(Reader &r, bool poll);
    // The handles of a multiple access: all found and live (44, 87), of
    // one chain and in chain order (45), one of them holding the device
    // lock (35), which locked gets; that chain becomes the batch's deferred
    // flush chain.
    int multiple_handles(const std::vector<uint32_t> &numbers,
                         std::vector<JTAG_SERVER_DEVICE *> &handles, JTAG_SERVER_DEVICE **locked);
    // The open, live handle an access names (44, 87); its chain becomes
    // the batch's deferred flush chain.
    int access_handle(uint32_t number, JTAG_SERVER_DEVICE **out);
    // What a stream command does first: every stream length it will make
    // bounded (45), then its handle found as access_handle does.
    int stream_handle(uint32_t number, std::initializer_list<uint64_t> bits,
                      JTAG_SERVER_DEVICE **out);
    // The chain a command names and this client must hold: 33 when there
    // is none, 35 when this client does not hold its lock.
    int locked_chain(uint32_t number, JTAG_SERVER_CHAIN **out);
    // Flushes the deferred flush chain; false when that chain is not
    // valid afterwards.
    bool flush_deferred();
    // Before this client lets go of its lock on chain: what the batch
    // clocked there goes out while it still has the chain, and a cable
    // that fails in that flush fails the batch.
    void flush_before_release(JTAG_SERVER_CHAIN *chain);
    // The chain lock, or the device lock through one of this client's
    // handles.
    bool holds_lock_on(const JTAG_SERVER_CHAIN &chain) const;
    // A command of the client that holds a lock on chain has the chain's
    // cable until it ends (drop_cable, after every command), whatever it
    // parks on.
    void hold_cable(JTAG_SERVER_CHAIN *chain);
    void drop_cable();
    // A command that would hold the server longer than a slice runs in
    // slices: step runs one and answers the command's status, or
    // JS_SUSPENDED through continue_at when it has more to do; the batch
    // is then resumed (RESUME_SLICE) and step runs again, until it
    // answers.  The step re-finds its handles every time.
    int run_sliced(std::function<int()> step);
    // Whether the slice that began at start is used up.  The cable's work
    // so far is flushed first (at most once a millisecond, flushed holding
    // the tick of the last), so that the slice counts the time the cable
    // takes over it, not only the time to queue it.
    bool slice_over(JTAG_SERVER_CHAIN &chain, uint32_t start, uint32_t &flushed);
    // Ends a slice: chain resumes the command at tick.
    int continue_at(JTAG_SERVER_CHAIN &chain, uint32_t tick);
    // DELAY, RUN_TEST_IDLE and ACCESS DR with a repeat count, past a slice.
    int delay_in_slices(uint32_t number, uint32_t us);
    int idle_in_slices(uint32_t number, uint32_t count);
    // A repetition on one handle in slices: each slice calls run once with
    // the handle and the repetition's record; once it is over, the held
    // transmit streams go out.
    int repeat_in_slices(uint32_t number, std::shared_ptr<STREAMS> held,
                         std::function<uint8_t(JTAG_SERVER_DEVICE &, REPEAT_SLICE &)> run);
    std::function<int()> slice_;
    std::vector<JTAG_SERVER_DEVICE *> handles_;
#ifdef SCANHOST_TEST_HOOKS
    uint8_t echo_inverted(Reader &r);
    std::shared_ptr<RXBITSTREAM> echo_buffer_; // kept for the next echo
#endif

    TCPSERVER::LINK &link_;
    JTAG_SERVER_STATE &state_;
    JTAG_SERVER_CHAIN *flush_chain_ = nullptr;
    bool deferred_failed_ = false; // a flush before a release failed
    JTAG_SERVER_CHAIN *held_cable_ = nullptr;
    bool slice_used_ = false; // the last slice ran its time, not to a deadline
    std::vector<unsigned char> batch_;
    std::vector<const void *> locks_before_; // chains and handles
    // The batch's moves of a lock, in order (a null handle: the chain lock).
    struct LOCK_MOVE {
        JTAG_SERVER_CHAIN *chain;
        JTAG_SERVER_DEVICE *from, *to;
    };
    std::vector<LOCK_MOVE> lock_moves_;
    size_t pos_ = 0; // the command the batch runs or waits at
    bool suspended_ = false, refused_ = false;
    int resume_mode_ = 0;
    std::unique_ptr<FIBER> fiber_;
    // A resumption that came while the fiber was still finishing the step
    // that parked the batch.
    int pending_resume_ = 0;
    JTAG_SERVER_BLOCKER *holder_ = nullptr;
    std::vector<unsigned char> reply_;
    bool overflow_ = false;
    uint8_t last_status_ = 0;
    uint32_t client_version_ = 0;
    std::vector<JTAG_SERVER_RECORD> records_;
    bool waited_before_ = false;
    uint32_t last_wait_notice_ = 0;
    uint32_t consumed_ = 0, consumed_noticed_ = 0;
    uint32_t progress_time_;
    chain_monitor::Scrambler monitor_scrambler_;
};
