// Fibers of the server thread.  A command batch runs on a stack of its own,
// so that where it would wait (for its client's data, for its client to
// read, for a cable's answers, for a deadline) it parks instead, and the
// server loop serves the others meanwhile; it resumes the fiber when the
// descriptor it waits on answers or its deadline has come.  A fiber that has
// worked for a slice without waiting gives way at its next checkpoint and
// goes on in the next pass.  One thread runs every fiber, one at a time, so
// nothing is locked; what a parked fiber holds on its stack stays valid only
// while the objects it points to do, which their owners see to (a
// connection a fiber waits on, or whose command runs, is not deleted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <poll.h>
#include <ucontext.h>
#include <vector>

class FIBER {
public:
    using BODY = std::function<void()>;

    explicit FIBER(BODY body);
    // A fiber that has not ended is left as it is (the server is ending and
    // will not resume it): its stack stays, and the memory it refers to is
    // still counted as in use.
    ~FIBER();
    FIBER(const FIBER &) = delete;
    FIBER &operator=(const FIBER &) = delete;

    // Runs the fiber until it parks or ends.  Once it has ended, the action
    // given to on_end runs, after the switch back; it may delete the fiber.
    void run();
    bool done() const { return done_; }
    void on_end(std::function<void()> action) { on_end_ = std::move(action); }

    // The fiber this thread runs now, or none on the thread's own stack.
    static FIBER *current();
    // Whether a server loop resumes parked fibers (it has asked for their
    // waits): without one, work that could park runs on the caller's stack.
    static bool loop_running() { return loop_running_; }
    // Starts body on a fiber that deletes itself once it has ended (on the
    // caller's stack while no loop runs).
    static void spawn(BODY body);

    // In a fiber: parks until p's descriptor has one of its events (none
    // without p) or timeout_ms (negative: no time-out) has passed; poll's
    // answer, with p's revents (POLLNVAL when the descriptor was closed
    // meanwhile).  -1 at once when a stop was requested.
    static int park(struct pollfd *p, int timeout_ms);
    // In a fiber that has run for a slice since it last parked: gives way
    // to the others and goes on in the next pass.  Elsewhere nothing.
    static void checkpoint();
    // The work a fiber may do before it gives way.
    static constexpr uint64_t SLICE_US = 5000;

    // The server loop's part.  add_waits appends the descriptors the parked
    // fibers wait on to fds and lowers timeout_ms (negative: none) to the
    // earliest deadline, to 0 when a fiber can go on now.  resume_ready
    // then runs the fibers whose descriptors answered in those fds, whose
    // deadlines have passed or that gave way; true when any ran.
    static void add_waits(std::vector<struct pollfd> &fds, int &timeout_ms);
    static bool resume_ready(const std::vector<struct pollfd> &fds);
    // fd is about to be closed: its waiters go on in the next pass (and
    // must not wait on the number, which a new descriptor may take).
    static void descriptor_closing(int fd);

private:
    struct Park {
        FIBER *fiber;
        struct pollfd fd;
        bool timed;
        uint64_t deadline_us;
        bool ready;  // gave way, or its descriptor closed
        size_t slot; // its entry in the last add_waits, or none
    };
    static void enter();
    void switch_out();

    BODY body_;
    std::function<void()> on_end_;
    ucontext_t context_ = {}, caller_ = {};
    void *stack_ = nullptr;
    size_t stack_size_ = 0;
    bool done_ = false;
    uint64_t resumed_us_ = 0;
    int wait_answer_ = 0;
    short wait_revents_ = 0;
    // The stack run() was called from (for the address sanitizer).
    const void *caller_bottom_ = nullptr;
    size_t caller_size_ = 0;
    static std::vector<Park> parked_;
    static bool loop_running_;
};
