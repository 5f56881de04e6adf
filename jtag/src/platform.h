// Small operating-system layer of scanhost: millisecond ticks, secure random
// bytes, MD5, the scaling of time-outs, and the waits that a stop signal
// ends.  Everything above it uses these calls instead of the system's own,
// so that tests can move the clock across the 32-bit wrap and shorten long
// waits, and so that no wait outlasts a request to stop.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <poll.h>
#include <sys/epoll.h>
#include <string>
#include <sys/types.h>

// Milliseconds since an arbitrary start, wrapping at 2^32.  Two ticks are
// compared by the sign of their difference (plat_tick_before), never by '<'.
uint32_t plat_ticks();

// True when tick a lies before tick b (within half the 32-bit range).
inline bool plat_tick_before(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b) < 0;
}

// Microseconds of the same monotonic clock, not wrapping.
uint64_t plat_micros();

// Sleeps ms milliseconds; only a stop request cuts it short.
void plat_sleep_ms(uint32_t ms);

// The stop signals are kept blocked outside the waits below; mask is the
// signal mask in force during them, so a stop signal that came at any time
// ends the next wait.  Without a mask the waits are plain.
void plat_set_wait_mask(const sigset_t &mask);
// Called from the stop signals' handler.
void plat_request_stop();
// A stop was requested: waits fail at once and long work gives up.
bool plat_stopping();
// The same, and also a stop signal that waits, blocked, for the next wait
// to let it in (it counts as requested from now on): for work that runs
// between waits, so that it ends at its next piece instead of at its end
// (a blocked signal is looked for at most once a millisecond).
bool plat_stop_pending();
// poll() that a stop request ends: -1 with errno EINTR once stopping
// (also when the stop came before the call), else as poll().  In a fiber,
// a wait on one descriptor or none parks the fiber instead (fiber.h).
int plat_poll(struct pollfd *fds, nfds_t n, int timeout_ms);
// epoll_wait() on the same terms (never parks).
int plat_epoll_wait(int epoll_fd, struct epoll_event *events, int max, int timeout_ms);
// Waits for events on fd within what is left of a budget of budget_ms, of
// which waited_ms is spent (and grows by this wait).  True with revents
// when events came; false when the budget ran out, a stop was requested or
// the poll failed.
bool plat_wait_within(int fd, short events, uint32_t budget_ms, uint32_t &waited_ms,
                      short &revents);

// Runs work, a call that may block for long (a name look-up, a sync to
// disk), on a thread of its own while the calling fiber parks, so that the
// server loop serves the others meanwhile; on the caller's stack when no
// fiber runs it.  True once work has ended; false when a stop came first:
// work then ends on its own, so it must own what it touches (captured by
// value or shared), never the caller's stack.
bool plat_off_loop(const std::function<void()> &work);
// Starts a helper: this program again, from its start, with mode as its
// one argument, for work that may wait for a disk that does not answer (a
// process ends only once each of its threads is back from the kernel, and
// a wait for the disk ends for no signal, so that work on a thread would
// hold the stop as long as the disk).  Never a fork that goes on without
// exec: a thread of the server may hold a lock at that moment.  The
// helper keeps none of the server's descriptors: its standard ones are
// /dev/null, it reads its requests on descriptor 3 and answers on 4; it
// starts with the default signal dispositions.  0 with to (its requests'
// end), from (its answers') and its pid, for plat_reap_when_ended once
// its answers end; else the errno of the failure.
int plat_start_helper(const char *mode, int &to, int &from, pid_t &pid);
// pid, a child of this process whose end is near, is reaped as soon as it
// ends (by the loop when it cannot be watched).
void plat_reap_when_ended(pid_t pid);
// The children this process starts (companion programs) are told here,
// and reaped by the loop: it looks for ended ones only while one may be
// left.
void plat_child_started();
void plat_reap_children();
// What a slow disk of the test build adds before each sync (a delay, or a
// write to a file on a frozen file system).
void plat_test_disk_wait();

// Writes text to the file name names, as every program writes a named
// file (namedfile.h): a device or FIFO in place, links followed and kept,
// a regular file replaced through a temporary beside it, its mode kept; 0,
// or the errno of the failure, the old file whole.
int plat_write_output(const std::string &name, const std::string &text);

// Fills buf with n bytes from the kernel's random source; false on failure
// (the buffer is then not to be used).
bool plat_random_bytes(void *buf, size_t n);

// MD5 digest of data into out (16 bytes); false when the library fails.
bool plat_md5(const void *data, size_t n, unsigned char out[16]);

// The bounds and waits that a test build may shorten, each on its own: a
// test that checks that one bound fires leaves the others as they are.
enum PLAT_BOUND : unsigned {
    BOUND_LOGIN,    // "login": a remote client's login answer
    BOUND_IDLE,     // "idle": the idle stop
    BOUND_HOLD_OFF, // "hold-off": refusals after failed logins
    BOUND_STREAM,   // "stream": a batch's waits for its client
    BOUND_ANSWER,   // "answer": a simulator's answers
    BOUND_CLOSE,    // "close": the wait before a simulator's socket closes
    BOUND_USB,      // "usb": a USB cable's transfers
    BOUND_CONFIG,   // "config": a change of the configuration file
    BOUND_COUNT
};

// A time-out of ms milliseconds of the given bound as this process applies
// it.  A build with test hooks divides it by the divisor that
// SCANHOST_TEST_TIME_DIVISOR sets when SCANHOST_TEST_SHORT_BOUNDS names the
// bound (a comma-separated list of the names above; every bound when it is
// not set), keeping at least 1 ms of a non-zero time-out.
uint32_t plat_timeout_ms(PLAT_BOUND bound, uint32_t ms);

#ifdef SCANHOST_TEST_HOOKS
// Offset added to every tick; SCANHOST_TEST_TICK_OFFSET sets it at the first
// tick read, this call at any time.
void plat_set_tick_offset(uint32_t offset);
// The divisor for the given bounds (every bound when none is given); the
// others are not divided.
void plat_set_time_divisor(uint32_t divisor, std::initializer_list<PLAT_BOUND> bounds = {});
#endif
