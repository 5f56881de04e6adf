// The socket layer of scanhost: the listening server with its one poll loop,
// a connection per client with the packet framing that multiplexes sixteen
// channels, the greeting, and the password challenge for remote clients.
#pragma once

#include "fifo.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <sys/uio.h>

enum : size_t { TCP_PACKET_MAX = 4096, TCP_MAX_POLLED = 64 };

// Wire texts and numbers of the greeting.
extern const char TCP_GREETING_TEXT[];
enum : uint32_t { TCP_PROTOCOL_VERSION = 10, TCP_AUTH_CHALLENGE = 0xF0 };

// Whether answer is the MD5 of challenge followed by the configured password
// (compared in constant time); false without a usable password.
bool check_login_answer(const unsigned char challenge[16], const unsigned char answer[16]);

class TCPSERVER {
public:
    class LINK;

    // The command layer of a logged-in connection.
    class CLIENT {
    public:
        virtual ~CLIENT() = default;
        // One command batch: the payload of a control-channel packet.
        virtual void control_packet(const unsigned char *data, size_t len) = 0;
        // Stream bytes consumed from this client's receive queues.
        virtual void progress(uint32_t /*bytes*/) {}
        // A batch of it runs or waits on its fiber: the connection is not
        // read for the next one, and neither it nor the client may go.
        virtual bool busy() const { return false; }
    };
    using FACTORY = std::function<std::unique_ptr<CLIENT>(LINK &)>;

    // Binds address:port (port 0: any free port) and listens; ok() tells
    // whether that worked.
    TCPSERVER(const std::string &address, uint16_t port, FACTORY factory, bool idle_stop);
    ~TCPSERVER();

    bool ok() const { return fd_ >= 0; }
    uint16_t port() const { return port_; }

    // One pass of the loop: at most 64 sockets served, the listening one
    // included, and the fibers that can go on resumed; waits at most until
    // deadline when has_deadline.  False when the idle stop ends the server.
    bool poll(uint32_t deadline, bool has_deadline);

    // Where the last pass spent its time, in microseconds: the sweep of
    // closed connections (with their teardown), batches read before the
    // wait, flushes, the wait itself, ready sockets (new connections
    // among them), and the fibers resumed (what the test builds log of a
    // long pass).
    struct PASS_TIMES {
        uint64_t sweep = 0, waiting_input = 0, flush = 0, wait = 0, sockets = 0, fibers = 0,
                 sweep_after = 0;
    };
    const PASS_TIMES &last_pass() const { return pass_; }
    // The passes are timed only when their times are wanted: a small
    // batch's two passes would otherwise read the clock twenty times.
    void time_passes(bool on) { timing_passes_ = on; }

    // A non-empty "Password" of fewer than 64 characters is configured.
    static bool remote_clients_enabled();

    // Where the server says what a user should know (the server log).
    void set_log(std::function<void(const std::string &)> log) { log_ = std::move(log); }
    // Addresses whose failed logins are remembered (for their back-off).
    size_t login_failure_records() const { return failures_.size(); }

    size_t connection_count() const;
    // The server ends: what each connection has queued goes out as far as
    // its socket takes it now, and every connection and the listening
    // socket close, before anything that may take longer (the cables'
    // ends, the connections' own teardown).
    void close_all();

private:
    void accept_link();
    // Deletes the closed connections (their commands, handles and locks
    // go with them, on a fiber, since that may wait for a cable); true when
    // there were any.  A connection that a fiber still uses waits.
    bool remove_closed();
    // Serves what the readiness set named: the listening socket (tagged
    // with this server) and connections.
    void serve_ready(const struct epoll_event *ev, int n);
    // The listening socket in the readiness set or out of it (while out of
    // descriptors).
    void watch_listener(bool on);
    void forget_old_failures(uint32_t now);

    int fd_ = -1;
    // The connections' readiness set: each open connection is in it with
    // what it waits for, so that idle ones cost nothing in a pass.
    int epoll_fd_ = -1;
    uint16_t port_ = 0;
    FACTORY factory_;
    bool idle_stop_;
    uint32_t idle_deadline_;
    std::vector<std::unique_ptr<LINK>> links_;
    // Failed logins per peer address: count and the tick before which the
    // peer is not greeted again.
    struct Failures {
        unsigned count = 0;
        uint32_t until = 0;
    };
    std::map<uint32_t, Failures> failures_;
    uint32_t failures_swept_ = 0;
    // Out of descriptors: the listening socket is not watched (it would
    // stay readable) until a connection closes or the retry time comes.
    bool accept_paused_ = false, refusal_logged_ = false, listener_watched_ = false;
    uint32_t accept_retry_ = 0;
    std::function<void(const std::string &)> log_;
    PASS_TIMES pass_;
    bool timing_passes_ = false;
    friend class LINK;
};

class TCPSERVER::LINK : public STREAM_OWNER {
public:
    LINK(TCPSERVER &server, int fd, uint32_t peer, size_t slot);
    ~LINK();

    bool trusted() const { return trusted_; }
    bool logged_in() const { return logged_in_; }
    bool is_open() const { return fd_ >= 0; }
    uint32_t peer_address() const { return peer_; }
    size_t slot() const { return slot_; }
    // While input is off (a parked command) the connection is only watched
    // for its end; while busy (a fiber runs its batch) not even that, but
    // for a failure.
    void set_input_enabled(bool on);
    void set_busy(bool on);

    // Queues one packet (copied) and sends what the socket takes now; false
    // when the connection failed.  Without room, a fiber that may wait
    // waits (within the batch's wait budget) for the client to read;
    // anything else leaves a copy in the backlog, which goes out in order
    // after what is queued (a client that lets it grow past its bound is
    // cut off).
    bool send_packet(unsigned channel, const void *data, size_t len, bool may_wait = true);
    // Sends everything queued, waiting for the socket within the batch's
    // wait budget; false (and the connection closed) when that fails.
    bool flush_all();

    // Stream queues.  A transmit queue belongs to the link once attached:
    // large chunks leave straight from its memory, so it is deleted only
    // after everything queued has been sent.  It stays valid while it has
    // data to give; once its last bit is produced its owner must not touch
    // it again.  detach_tx hands back nothing: the queue is retired.
    void attach_tx(TXFIFO *q, uint16_t channel_index, bool in_turn);
    void detach_tx(TXFIFO *q);
    // Whether q is still queued (not yet retired).
    bool holds_tx(const TXFIFO *q) const;
    void attach_rx(RXFIFO *q, uint16_t channel_index);
    void detach_rx(RXFIFO *q);
    // Reads the connection until rx holds bits valid bits (or fails), within
    // the batch's wait budget.
    bool wait_bits(RXBITSTREAM &rx, uint32_t bits) override;
    // Reads the connection until rx is full; false when it overflowed or
    // the connection failed.
    bool wait_full(RXRAWFIFO &rx);
    // Before a batch runs: waits, within the batch's wait budget and
    // limit_ms, without reading, until the socket holds at least need[k]
    // payload bytes of stream channel k + 4 (k < 12), or a control packet
    // or the end of the client's data comes first, or the bytes waiting
    // pass what one look takes (STREAM_LOOK_MAX).  False when the
    // connection failed.
    bool wait_stream_data(const size_t need[12], uint32_t limit_ms);
    enum : size_t { STREAM_LOOK_MAX = 65536 };
    // While bound is not 0, each wait for stream data lasts bound_ms at
    // most; one that runs out leaves its stream short (its data ran dry),
    // waits of the batch after it do not wait at all, and what the client
    // still sends for the streams of this batch left short, before its
    // next batch, is dropped as it comes, so that no later stream takes it
    // for its own.
    void set_wait_bound(uint32_t bound_ms) { wait_bound_ms_ = bound_ms; }
    // A wait of the batch ran out of its bound.
    bool wait_cut() const { return wait_cut_; }
    // Appends what the transmit queues can give now.
    void push_streams() override;
    void data_consumed(uint32_t bytes) override
    {
        if (client_)
            client_->progress(bytes);
    }
    // Sends every transmit queue to its end, then everything queued.
    bool drain_streams();
    // Segments, bytes or backlogged packets waiting to be sent.
    bool has_output() const { return nseg_ > 0 || fill_ > start_ || !backlog_.empty(); }

    void close();

private:
    friend class TCPSERVER;
    void send_greeting();
    void process_input();
    // 1 a whole packet read, 0 would block, -1 closed.
    int read_packet();
    bool flush(bool block);
    // Reads packets (routing stream data to its queues) until done answers
    // true, the connection fails, a control packet waits, or the batch's
    // wait budget is used up.
    void wait_until(const std::function<bool()> &done);
    bool wait_writable();
    // Waits for events within the batch's wait budget; false (and the
    // connection closed) when the budget ran out, a stop was requested or
    // the socket failed.  With a limit, false without closing (and revents
    // 0) when limit_ms ran out first.
    bool budgeted_wait(short events, short &revents, uint32_t limit_ms = 0);
    bool has_room(size_t n) const { return fill_ + n <= SEND_ROOM && nseg_ <= 6; }
    // The backlog's packets go into the send buffer while they fit.
    void drain_backlog();
    bool backlog_packet(unsigned channel, const unsigned char *data, size_t len);
    // Puts the socket's events into the readiness set as its state asks.
    void update_watch();
    void close_segment();
    void append_packet(unsigned channel, const unsigned char *data, size_t len, bool copy);
    bool append_stream_chunk();
    void retire_tx(TXFIFO *q);
    void reset_send_state();
    void route_stream_packet();
    void login_failed();
    // Acknowledges what has come, and what comes next, at once
    // (TCP_QUICKACK, which the system gives up again by itself).
    void quick_ack();

    TCPSERVER &server_;
    int fd_;
    uint32_t peer_;
    size_t slot_;
    bool trusted_ = false, logged_in_ = false, input_enabled_ = true, busy_ = false;
    bool watchable_ = false;       // a connection of the server's table
    bool watched_ = false;         // in the server's readiness set
    uint32_t watch_mask_ = 0;      // the events it is there with
    bool came_while_busy_ = false; // input arrived while busy: watched for its end only
    unsigned waiters_ = 0;         // fibers parked on this socket
    bool tearing_down_ = false;
    uint32_t login_deadline_ = 0;
    uint32_t waited_ms_ = 0; // waits for this client in the current batch
    uint32_t wait_bound_ms_ = 0;
    bool wait_cut_ = false;
    // Stream bytes still to come for streams a cut wait left short.
    size_t discard_[12] = {};
    unsigned char challenge_[16] = {};
    std::unique_ptr<CLIENT> client_;

    unsigned char header_[2] = {};
    size_t header_count_ = 0, payload_count_ = 0;
    unsigned channel_ = 0;
    bool control_waiting_ = false;
    size_t payload_len_ = 0;
    unsigned char payload_[TCP_PACKET_MAX];
    // Where the payload being read goes: payload_, or the memory of the
    // queue that takes it (payload_queue_).
    unsigned char *payload_at_ = payload_;
    RXFIFO *payload_queue_ = nullptr;
    // Packet headers and copied payloads; the gather list describes, in
    // order, stretches of it and payloads sent from queue memory.
    enum : size_t { SEND_BUFFER = 4100, SEND_ROOM = 4098, COPY_BELOW = 512 };
    unsigned char send_buf_[SEND_BUFFER];
    size_t start_ = 0, fill_ = 0;
    struct iovec seg_[8];
    size_t nseg_ = 0;
    std::vector<TXFIFO *> tx_;
    TXFIFO *serve_next_ = nullptr;
    std::vector<TXFIFO *> done_;
    std::vector<RXFIFO *> rx_[12];
    std::deque<std::vector<unsigned char>> backlog_; // whole packets, headers included
    size_t backlog_bytes_ = 0;
};
