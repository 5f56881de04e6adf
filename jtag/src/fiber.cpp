// Fibers on Boost.Context's register-only switch (the C library's user
// contexts set the signal mask, a system call, at every switch), each on a
// stack of its own with a guard page below it; the stacks of ended fibers
// are kept for the next ones.  The sanitizer build is told of every
// switch, so that it checks the right stack, and of every live stack,
// which holds pointers too.  The thread sanitizer is told of each fiber
// and every switch as well: without that it takes a fiber's stack for the
// thread's own, and the shadow of what it saw there (each batch's frames
// at ever other depths) grows without end.
#include "fiber.h"

#include "platform.h"

#include <boost/context/detail/fcontext.hpp>
#include <sys/mman.h>
#include <algorithm>
#include <cerrno>
#include <new>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#define FIBER_SANITIZED 1
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define FIBER_THREAD_SANITIZED 1
#endif

std::vector<FIBER::Park> FIBER::parked_;
bool FIBER::loop_running_ = false;
uint64_t FIBER::first_runs_us_ = 0;

namespace {

namespace bctx = boost::context::detail;

thread_local FIBER *running = nullptr;
// Sanitized frames are larger; the pages are taken only as they are used.
const size_t STACK_BYTES = size_t(1) << 20;
const size_t SPARE_STACKS = 16;
const size_t NO_SLOT = ~size_t(0);
std::vector<void *> spare_stacks;

size_t page_size()
{
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

void *take_stack()
{
    if (!spare_stacks.empty()) {
        void *s = spare_stacks.back();
        spare_stacks.pop_back();
        return s;
    }
    void *p = mmap(nullptr, STACK_BYTES + page_size(), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    // An overflow faults on the guard page instead of writing past it.
    mprotect(p, page_size(), PROT_NONE);
    return static_cast<char *>(p) + page_size();
}

void give_back(void *s)
{
#ifdef FIBER_SANITIZED
    ASAN_UNPOISON_MEMORY_REGION(s, STACK_BYTES);
#endif
    if (spare_stacks.size() < SPARE_STACKS) {
        spare_stacks.push_back(s);
        return;
    }
    munmap(static_cast<char *>(s) - page_size(), STACK_BYTES + page_size());
}

} // namespace

FIBER::FIBER(BODY body) : body_(std::move(body))
{
    stack_ = take_stack();
    stack_size_ = STACK_BYTES;
    // The stack grows down from its top.
    context_ = bctx::make_fcontext(static_cast<char *>(stack_) + stack_size_, stack_size_,
                                   [](bctx::transfer_t t) { FIBER::enter(t.fctx, t.data); });
#ifdef FIBER_SANITIZED
    __lsan_register_root_region(stack_, stack_size_);
#endif
#ifdef FIBER_THREAD_SANITIZED
    tsan_fiber_ = __tsan_create_fiber(0);
#endif
}

FIBER::~FIBER()
{
    if (stack_ && !started_) {
#ifdef FIBER_SANITIZED
        __lsan_unregister_root_region(stack_, stack_size_);
#endif
        give_back(stack_);
    } else if (stack_ && done_) {
        give_back(stack_);
    }
#ifdef FIBER_THREAD_SANITIZED
    // One left parked keeps its state: it may still be on a stack that
    // the sanitizer would otherwise be told was freed.
    if (tsan_fiber_ && (!started_ || done_))
        __tsan_destroy_fiber(tsan_fiber_);
#endif
    // A fiber left parked, or never started, is never resumed.
    parked_.erase(std::remove_if(parked_.begin(), parked_.end(),
                                 [this](const Park &k) { return k.fiber == this; }),
                  parked_.end());
}

FIBER *FIBER::current()
{
    return running;
}

void FIBER::run()
{
    FIBER *previous = running;
    running = this;
    first_run_ = !started_ && !queued_;
    const bool first = first_run_;
    started_ = true;
    resumed_us_ = plat_micros();
#ifdef FIBER_SANITIZED
    void *fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, stack_, stack_size_);
#endif
#ifdef FIBER_THREAD_SANITIZED
    // The switches of one thread order what the fibers do, as a lock would.
    caller_tsan_ = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(tsan_fiber_, 0);
#endif
    // Back here when the fiber parks or ends: its context to resume it by.
    context_ = bctx::jump_fcontext(context_, this).fctx;
#ifdef FIBER_SANITIZED
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
    running = previous;
    if (first)
        first_runs_us_ += plat_micros() - resumed_us_;
    first_run_ = false;
    // A park to wait for something keeps the slice going; giving way
    // starts the next one.
    used_us_ = gave_way_ ? 0 : used_us_ + (plat_micros() - resumed_us_);
    gave_way_ = false;
    if (!done_)
        return;
#ifdef FIBER_SANITIZED
    __lsan_unregister_root_region(stack_, stack_size_);
#endif
#ifdef FIBER_THREAD_SANITIZED
    // Ended, and switched away from: its state goes with its stack.
    __tsan_destroy_fiber(tsan_fiber_);
    tsan_fiber_ = nullptr;
#endif
    give_back(stack_);
    stack_ = nullptr;
    if (on_end_) {
        std::function<void()> action = std::move(on_end_);
        on_end_ = nullptr;
        action(); // may delete this fiber
    }
}

void FIBER::enter(void *from, void *self)
{
    FIBER *f = static_cast<FIBER *>(self);
    f->caller_ = from;
#ifdef FIBER_SANITIZED
    __sanitizer_finish_switch_fiber(nullptr, &f->caller_bottom_, &f->caller_size_);
#endif
    f->body_();
    f->body_ = nullptr; // what it holds goes now, on this stack
    f->done_ = true;
    f->switch_out();
}

void FIBER::switch_out()
{
#ifdef FIBER_SANITIZED
    void *fake = nullptr;
    __sanitizer_start_switch_fiber(done_ ? nullptr : &fake, caller_bottom_, caller_size_);
#endif
#ifdef FIBER_THREAD_SANITIZED
    __tsan_switch_to_fiber(caller_tsan_, 0);
#endif
    // Resumed by a later run(), from a context of its own.
    caller_ = bctx::jump_fcontext(caller_, nullptr).fctx;
#ifdef FIBER_SANITIZED
    __sanitizer_finish_switch_fiber(fake, &caller_bottom_, &caller_size_);
#endif
}

void FIBER::spawn(BODY body)
{
    if (!loop_running_) {
        body();
        return;
    }
    FIBER *f = new FIBER(std::move(body));
    f->on_end([f] { delete f; });
    f->run();
}

void FIBER::pass_begins()
{
    first_runs_us_ = 0;
}

void FIBER::start_in_turn(FIBER *f)
{
    f->queued_ = true;
    parked_.push_back({f, {-1, 0, 0}, false, 0, TURN, 0, 0, NO_SLOT});
}

int FIBER::park(struct pollfd *p, int timeout_ms)
{
    FIBER *f = running;
    if (plat_stopping()) {
        errno = EINTR;
        return -1;
    }
    Park k;
    k.fiber = f;
    k.fd = p ? *p : pollfd{-1, 0, 0};
    k.fd.revents = 0;
    k.timed = timeout_ms >= 0;
    k.deadline_us = plat_micros() + (k.timed ? uint64_t(timeout_ms) * 1000u : 0);
    k.state = WAITING;
    k.answer = 0;
    k.revents = 0;
    k.slot = NO_SLOT;
    parked_.push_back(k);
    f->switch_out();
    if (p)
        p->revents = f->wait_revents_;
    return f->wait_answer_;
}

bool FIBER::wait_for_wake()
{
    return park(nullptr, -1) > 0;
}

void FIBER::wake(FIBER *f)
{
    for (Park &k : parked_)
        if (k.fiber == f && k.state == WAITING) {
            due(k, 1, 0);
            return;
        }
}

void FIBER::checkpoint()
{
    FIBER *f = running;
    if (!f)
        return;
    const uint64_t ran = f->used_us_ + (plat_micros() - f->resumed_us_);
    if (plat_stopping()) {
        // The loop ends: it resumes nobody any more.
        f->gave_way_ = true;
        parked_.push_back({f, {-1, 0, 0}, false, 0, TURN, 0, 0, NO_SLOT});
        f->switch_out();
        return;
    }
    const uint64_t first_run = first_runs_us_ < FIRST_RUNS_US ? FIRST_RUN_US : LATE_FIRST_RUN_US;
    if (f->first_run_ && ran >= first_run) {
        // A new batch that turns out long lets the others that came with
        // it start too, and goes on before those that gave way.
        f->first_run_ = false;
        parked_.push_back({f, {-1, 0, 0}, false, 0, DUE, 1, 0, NO_SLOT});
        f->switch_out();
        return;
    }
    if (ran < SLICE_US)
        return;
    f->gave_way_ = true;
    parked_.push_back({f, {-1, 0, 0}, false, 0, TURN, 0, 0, NO_SLOT});
    f->switch_out();
}

bool FIBER::abandoned()
{
    FIBER *f = running;
    return f && f->gone_ && f->gone_();
}

void FIBER::due(Park &k, int answer, short revents)
{
    k.state = DUE;
    k.answer = answer;
    k.revents = revents;
}

void FIBER::add_waits(std::vector<struct pollfd> &fds, int &timeout_ms)
{
    loop_running_ = true;
    const uint64_t now = plat_micros();
    for (Park &k : parked_) {
        k.slot = NO_SLOT;
        if (k.state != WAITING) {
            timeout_ms = 0;
            continue;
        }
        if (k.fd.fd >= 0) {
            k.slot = fds.size();
            fds.push_back(k.fd);
        }
        if (k.timed) {
            uint64_t left = k.deadline_us > now ? (k.deadline_us - now + 999) / 1000 : 0;
            if (timeout_ms < 0 || left < static_cast<uint64_t>(timeout_ms))
                timeout_ms = static_cast<int>(left);
        }
    }
}

bool FIBER::resume_ready(const std::vector<struct pollfd> &fds)
{
    const uint64_t start = plat_micros();
    if (plat_stop_pending())
        return false;
    for (Park &k : parked_) {
        if (k.state != WAITING)
            continue;
        short revents = 0;
        if (k.slot < fds.size() && fds[k.slot].fd == k.fd.fd)
            revents = fds[k.slot].revents;
        if (revents)
            due(k, 1, revents);
        else if (k.timed && k.deadline_us <= start)
            due(k, 0, 0);
    }
    // The fibers that woke go first, then those that gave way; each runs
    // out of the list, which it may change.  What the pass has no time for
    // waits for the next one, in its place.
    bool ran = false;
    for (;;) {
        auto next = std::find_if(parked_.begin(), parked_.end(),
                                 [](const Park &k) { return k.state == DUE; });
        if (next == parked_.end())
            next = std::find_if(parked_.begin(), parked_.end(),
                                [](const Park &k) { return k.state == TURN; });
        if (next == parked_.end())
            break;
        FIBER *f = next->fiber;
        f->wait_answer_ = next->state == DUE ? next->answer : 1;
        f->wait_revents_ = next->state == DUE ? next->revents : short(0);
        parked_.erase(next);
        f->run();
        ran = true;
        // A stop signal that came meanwhile ends the pass: the loop looks
        // at it before anything else runs.
        if (plat_micros() - start >= PASS_US || plat_stop_pending())
            break;
    }
    return ran;
}

void FIBER::descriptor_closing(int fd)
{
    for (Park &k : parked_)
        if (k.state == WAITING && k.fd.fd == fd && fd >= 0) {
            due(k, 1, POLLNVAL);
            k.fd.fd = -1;
        }
}
