// Fibers of the server thread.  A command batch runs on a stack of its own,
// so that where it would wait (for its client's data, for its client to
// read, for a cable's answers, for a deadline, for a cable another fiber
// works on) it parks instead, and the server loop serves the others
// meanwhile; it resumes the fiber when the descriptor it waits on answers,
// its deadline has come or another fiber wakes it.  A fiber that has worked
// for a slice gives way at its next checkpoint and waits its turn behind the
// others that gave way; the fibers that woke before their slice was used go
// first, and one pass of the loop resumes fibers only for a pass's worth of
// time, so that a new batch is read and run soon however many are busy.
// One thread runs every fiber, one at a time, so nothing is locked; what a
// parked fiber holds on its stack stays valid only while the objects it
// points to do, which their owners see to (a connection a fiber waits on,
// or whose command runs, is not deleted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <poll.h>
#include <vector>

class FIBER {
public:
    using BODY = std::function<void()>;

    explicit FIBER(BODY body);
    // A fiber that has not started goes with its stack.  One that has
    // started and not ended is left as it is (the server is ending and will
    // not resume it): its stack stays, and the memory it refers to is still
    // counted as in use.
    ~FIBER();
    FIBER(const FIBER &) = delete;
    FIBER &operator=(const FIBER &) = delete;

    // Runs the fiber until it parks or ends.  Once it has ended, the action
    // given to on_end runs, after the switch back; it may delete the fiber.
    void run();
    bool done() const { return done_; }
    void on_end(std::function<void()> action) { on_end_ = std::move(action); }
    // What the fiber works for has gone (its client left): gone answers
    // true, and long work ends at its next piece (abandoned()).
    void set_gone_test(std::function<bool()> gone) { gone_ = std::move(gone); }

    // The fiber this thread runs now, or none on the thread's own stack.
    static FIBER *current();
    // Whether a server loop resumes parked fibers (it has asked for their
    // waits): without one, work that could park runs on the caller's stack.
    static bool loop_running() { return loop_running_; }
    // The server that ran the loop is gone: work started after it runs on
    // the caller's stack again instead of waiting for passes that never come.
    static void loop_ended() { loop_running_ = false; }
    // Starts body on a fiber that deletes itself once it has ended (on the
    // caller's stack while no loop runs).
    static void spawn(BODY body);
    // f, not started yet, starts in its turn behind the fibers that gave
    // way, as work that has used a slice already goes on.
    static void start_in_turn(FIBER *f);

    // In a fiber: parks until p's descriptor has one of its events (none
    // without p) or timeout_ms (negative: no time-out) has passed; poll's
    // answer, with p's revents (POLLNVAL when the descriptor was closed
    // meanwhile).  -1 at once when a stop was requested.
    static int park(struct pollfd *p, int timeout_ms);
    // In a fiber: parks until another fiber wakes it; false at once when a
    // stop was requested.
    static bool wait_for_wake();
    // f, parked in wait_for_wake, goes on (before the fibers that gave way).
    static void wake(FIBER *f);
    // In a fiber that has run for a slice since it last gave way (parks to
    // wait for something do not end a slice), or at once when a stop was
    // requested: gives way to the others and goes on in its turn (never,
    // once stopping).  Elsewhere nothing.
    static void checkpoint();
    // Whether the current fiber's work is for something that has gone:
    // long work stops at its next piece.  False on the thread's own stack.
    static bool abandoned();
    // The work a fiber may do before it gives way; a fiber started at once
    // (a new batch) gives way after its first FIRST_RUN_US already, to go
    // on before the fibers that gave way, so that many new long batches
    // do not hold up a short one that came with them.
    static constexpr uint64_t SLICE_US = 5000;
    static constexpr uint64_t FIRST_RUN_US = 1000;
    // Once the new batches of one pass have had FIRST_RUNS_US in all, each
    // further one gets LATE_FIRST_RUN_US before it gives way: enough for a
    // short batch, so that many long ones that came together (a crowd's
    // next batches) do not hold up the one short batch among them for a
    // millisecond each.
    static constexpr uint64_t FIRST_RUNS_US = 2000;
    static constexpr uint64_t LATE_FIRST_RUN_US = 100;
    // The server loop's part: a pass begins, and the new batches' first
    // runs are counted from here.
    static void pass_begins();
    // The time one pass of the loop resumes fibers for, before it looks at
    // its sockets again (one fiber's slice may run over it).
    static constexpr uint64_t PASS_US = 5000;

    // The server loop's part.  add_waits appends the descriptors the parked
    // fibers wait on to fds and lowers timeout_ms (negative: none) to the
    // earliest deadline, to 0 when a fiber can go on now.  resume_ready
    // then runs, for a pass's time at most, the fibers that can go on: first
    // those whose descriptors answered in those fds, whose deadlines have
    // passed or that were woken, then those that gave way, each group in
    // the order it became ready; true when any ran.  A stop signal, come
    // or waiting to be let in, ends the pass after the fiber that runs.
    static void add_waits(std::vector<struct pollfd> &fds, int &timeout_ms);
    static bool resume_ready(const std::vector<struct pollfd> &fds);
    // fd is about to be closed: its waiters go on in the next pass (and
    // must not wait on the number, which a new descriptor may take).
    static void descriptor_closing(int fd);

private:
    // WAITING for its descriptor, deadline or a wake; DUE to go on with
    // the answer for its wait; TURN: it gave way (or has not started) and
    // goes on in its turn.
    enum State : uint8_t { WAITING, DUE, TURN };
    struct Park {
        FIBER *fiber;
        struct pollfd fd;
        bool timed;
        uint64_t deadline_us;
        State state;
        int answer;
        short revents;
        size_t slot; // its entry in the last add_waits, or none
    };
    // Where a fiber starts: the context it came from, this fiber's.
    static void enter(void *from, void *self);
    void switch_out();
    static void due(Park &k, int answer, short revents);

    BODY body_;
    std::function<void()> on_end_;
    std::function<bool()> gone_;
    // The saved contexts of the switch (the fiber's while it is out, its
    // caller's while it runs); the switch saves registers only, so that
    // a fiber's start, parks and end cost no system call.
    void *context_ = nullptr, *caller_ = nullptr;
    void *stack_ = nullptr;
    size_t stack_size_ = 0;
    bool started_ = false, done_ = false;
    bool queued_ = false;    // started in its turn
    bool first_run_ = false; // in its first run, started at once
    uint64_t resumed_us_ = 0;
    uint64_t used_us_ = 0; // run since it last gave way
    bool gave_way_ = false;
    int wait_answer_ = 0;
    short wait_revents_ = 0;
    // The stack run() was called from (for the address sanitizer).
    const void *caller_bottom_ = nullptr;
    size_t caller_size_ = 0;
    // The thread sanitizer's state of this fiber and of the one run() was
    // called from (unused in other builds).
    void *tsan_fiber_ = nullptr;
    void *caller_tsan_ = nullptr;
    static std::vector<Park> parked_;
    static bool loop_running_;
    static uint64_t first_runs_us_; // new batches' first runs this pass
};
