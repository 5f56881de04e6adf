// Ticks from CLOCK_MONOTONIC, random bytes from getrandom, MD5 through
// OpenSSL's EVP interface, the test-build scaling of time-outs, the waits
// that let the stop signals in, and blocking calls run off the loop.
#include "platform.h"

#include "namedfile.h"

#include "fiber.h"

#include <openssl/evp.h>
#include <sys/random.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <system_error>
#include <thread>
#include <climits>
#include <fcntl.h>
#include <algorithm>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

uint32_t tick_offset;
sigset_t wait_mask;
bool has_wait_mask;
volatile sig_atomic_t stop_flag;
uint32_t time_divisor = 1;
bool divided[BOUND_COUNT] = {true, true, true, true, true, true, true};
bool settings_read;
uint32_t sync_delay_ms; // a slow disk, for the tests
// A disk that answers no sooner than a write to this file does (one on a
// frozen file system: once it is thawed), and whose wait no signal ends.
std::string slow_disk_file;

const char *const BOUND_NAMES[BOUND_COUNT] = {"login",  "idle",  "hold-off", "stream",
                                              "answer", "close", "usb"};

// Test-build settings come from the environment once, so that a server
// started by a test runs with the same clock as the test asks for.
void read_settings()
{
    if (settings_read)
        return;
    settings_read = true;
#ifdef SCANHOST_TEST_HOOKS
    if (const char *s = std::getenv("SCANHOST_TEST_TICK_OFFSET"))
        tick_offset = static_cast<uint32_t>(std::strtoul(s, nullptr, 0));
    if (const char *s = std::getenv("SCANHOST_TEST_TIME_DIVISOR")) {
        unsigned long d = std::strtoul(s, nullptr, 0);
        if (d >= 1 && d <= 100000)
            time_divisor = static_cast<uint32_t>(d);
    }
    if (const char *s = std::getenv("SCANHOST_TEST_SYNC_DELAY_MS"))
        sync_delay_ms = static_cast<uint32_t>(std::strtoul(s, nullptr, 0));
    if (const char *s = std::getenv("SCANHOST_TEST_SLOW_DISK"))
        slow_disk_file = s;
    if (const char *s = std::getenv("SCANHOST_TEST_SHORT_BOUNDS")) {
        std::string names = std::string(",") + s + ",";
        for (unsigned b = 0; b < BOUND_COUNT; ++b)
            divided[b] = names.find(std::string(",") + BOUND_NAMES[b] + ",") != std::string::npos;
    }
#endif
}

} // namespace

uint32_t plat_ticks()
{
    read_settings();
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms) + tick_offset;
}

bool plat_random_bytes(void *buf, size_t n)
{
    unsigned char *p = static_cast<unsigned char *>(buf);
    while (n > 0) {
        ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool plat_md5(const void *data, size_t n, unsigned char out[16])
{
    unsigned int len = 0;
    return EVP_Digest(data, n, out, &len, EVP_md5(), nullptr) == 1 && len == 16;
}

uint32_t plat_timeout_ms(PLAT_BOUND bound, uint32_t ms)
{
    read_settings();
    if (ms == 0 || time_divisor == 1 || bound >= BOUND_COUNT || !divided[bound])
        return ms;
    uint32_t scaled = ms / time_divisor;
    return scaled ? scaled : 1;
}

#ifdef SCANHOST_TEST_HOOKS
void plat_set_tick_offset(uint32_t offset)
{
    read_settings();
    tick_offset = offset;
}

void plat_set_time_divisor(uint32_t divisor, std::initializer_list<PLAT_BOUND> bounds)
{
    read_settings();
    time_divisor = divisor ? divisor : 1;
    for (unsigned b = 0; b < BOUND_COUNT; ++b)
        divided[b] = bounds.size() == 0;
    for (PLAT_BOUND b : bounds)
        if (b < BOUND_COUNT)
            divided[b] = true;
}
#endif

uint64_t plat_micros()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

void plat_set_wait_mask(const sigset_t &mask)
{
    wait_mask = mask;
    has_wait_mask = true;
}

void plat_request_stop()
{
    stop_flag = 1;
}

bool plat_stopping()
{
    return stop_flag != 0;
}

bool plat_stop_pending()
{
    if (stop_flag || !has_wait_mask)
        return stop_flag != 0;
    // The stop signals are those blocked outside the waits.
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&pending, sig) == 1 && sigismember(&wait_mask, sig) == 0) {
            stop_flag = 1;
            break;
        }
    return stop_flag != 0;
}

int plat_poll(struct pollfd *fds, nfds_t n, int timeout_ms)
{
    if (stop_flag) {
        errno = EINTR;
        return -1;
    }
    // A fiber waiting on one descriptor or a deadline parks: the server
    // loop waits for it, with the others.  A look without waiting stays one.
    if (n <= 1 && timeout_ms != 0 && FIBER::current())
        return FIBER::park(n ? fds : nullptr, timeout_ms);
    int r;
    if (has_wait_mask) {
        struct timespec ts = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
        r = ::ppoll(fds, n, timeout_ms < 0 ? nullptr : &ts, &wait_mask);
    } else {
        r = ::poll(fds, n, timeout_ms);
    }
    if (stop_flag) {
        errno = EINTR;
        return -1;
    }
    return r;
}

bool plat_wait_within(int fd, short events, uint32_t budget_ms, uint32_t &waited_ms, short &revents)
{
    while (fd >= 0 && waited_ms < budget_ms) {
        struct pollfd p = {fd, events, 0};
        uint32_t t0 = plat_ticks();
        int r = plat_poll(&p, 1, static_cast<int>(budget_ms - waited_ms));
        waited_ms += plat_ticks() - t0;
        if (r > 0) {
            revents = p.revents;
            return true;
        }
        if (r == 0 || plat_stopping() || errno != EINTR)
            break;
    }
    return false;
}

void plat_sleep_ms(uint32_t ms)
{
    const uint64_t until = plat_micros() + uint64_t(ms) * 1000u;
    for (uint64_t now = plat_micros(); now < until; now = plat_micros()) {
        uint64_t left = (until - now + 999) / 1000;
        if (plat_poll(nullptr, 0, static_cast<int>(left)) < 0 && plat_stopping())
            return;
    }
}

bool plat_off_loop(const std::function<void()> &work)
{
    if (!FIBER::current() || !FIBER::loop_running()) {
        work();
        return true;
    }
    // No descriptor tells the end: the server keeps its spare ones for
    // its own work, and the fiber looks once a millisecond instead.
    struct Job {
        std::function<void()> work;
        std::atomic<bool> done{false};
    };
    auto job = std::make_shared<Job>();
    job->work = work;
    // The thread starts with the stop signals blocked, as the loop has
    // them between its waits: they stay the loop's.
    try {
        std::thread([job] {
            job->work();
            job->done = true;
        }).detach();
    } catch (const std::system_error &) {
        work(); // no thread to be had: on the loop, as before
        return true;
    }
    while (!job->done) {
        plat_sleep_ms(1);
        if (plat_stopping())
            return false;
    }
    return true;
}

namespace {

// What a sync waits for before the disk in the tests: a delay, or a write
// that waits as long as a slow disk does.  Only calls a forked child may
// make.
void wait_as_the_test_disk(uint32_t delay_ms, const char *slow)
{
    if (delay_ms) {
        struct timespec t = {static_cast<time_t>(delay_ms / 1000),
                             static_cast<long>(delay_ms % 1000) * 1000000L};
        while (nanosleep(&t, &t) != 0 && errno == EINTR) {
        }
    }
    if (slow && *slow) {
        int f = open(slow, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (f >= 0) {
            (void)!write(f, "s", 1);
            close(f);
        }
    }
}

// The descriptors lo to hi (those below open_max where the kernel cannot
// close a range) are closed.
void close_span(unsigned lo, unsigned hi, long open_max)
{
    if (lo > hi || close_range(lo, hi, 0) == 0)
        return;
    for (long fd = lo; fd <= static_cast<long>(hi) && fd < open_max; ++fd)
        close(static_cast<int>(fd));
}

// In a forked child: every descriptor above the standard ones goes but a
// and b, so that the child keeps no client's connection, nor the listening
// socket, open after the server closed them.
void close_all_but(int a, int b, long open_max)
{
    if (a > b)
        std::swap(a, b);
    unsigned from = 3;
    for (int keep : {a, b}) {
        if (keep < static_cast<int>(from))
            continue;
        if (static_cast<unsigned>(keep) > from)
            close_span(from, static_cast<unsigned>(keep) - 1, open_max);
        from = static_cast<unsigned>(keep) + 1;
    }
    close_span(from, ~0u, open_max);
}

// The sync in a process of its own: a process ends only once each of its
// threads has come back from the kernel, and a wait for the disk ends for
// no signal, so a sync on a thread held the server's exit as long as the
// disk took.  The child is left to its sync at a stop and the loop reaps
// it.  1 with the sync's answer in rc; 0 when no child could be had; -1
// when a stop came first.
int sync_in_child(int fd, int &rc)
{
    int answer[2];
    if (pipe2(answer, O_CLOEXEC) != 0)
        return 0;
    const char *slow = slow_disk_file.c_str();
    const uint32_t delay_ms = sync_delay_ms;
    const long open_max = std::min(sysconf(_SC_OPEN_MAX), 1L << 20);
    const pid_t pid = fork();
    if (pid < 0) {
        close(answer[0]);
        close(answer[1]);
        return 0;
    }
    if (pid == 0) {
        // The server's own signal actions (removing its temporaries among
        // them) are not the child's.
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
            signal(sig, SIG_DFL);
        close_all_but(fd, answer[1], open_max);
        wait_as_the_test_disk(delay_ms, slow);
        int e = fsync(fd) == 0 ? 0 : errno;
        (void)!write(answer[1], &e, sizeof e);
        _exit(0);
    }
    close(answer[1]);
    int e = 0;
    size_t got = 0;
    while (got < sizeof e) {
        struct pollfd p = {answer[0], POLLIN, 0};
        if (plat_poll(&p, 1, -1) < 0) {
            if (plat_stopping()) {
                close(answer[0]);
                return -1;
            }
            if (errno == EINTR)
                continue;
            break;
        }
        ssize_t n = read(answer[0], reinterpret_cast<char *>(&e) + got, sizeof e - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(answer[0]);
    rc = got == sizeof e ? e : EIO; // a child that ended without its answer
    return 1;
}

} // namespace

int plat_fsync(int fd)
{
    read_settings();
    if (FIBER::current() && FIBER::loop_running()) {
        int rc = 0;
        const int ran = sync_in_child(fd, rc);
        if (ran != 0)
            return ran > 0 ? rc : EINTR;
    }
    // Before the loop serves, or with no process to be had: on a thread,
    // as any blocking call.  A sync that a stop leaves running there may
    // meet the descriptor's number taken by another file by then, and sync
    // that one: harmless.
    auto rc = std::make_shared<int>(0);
    const uint32_t delay_ms = sync_delay_ms;
    const std::string slow = slow_disk_file;
    bool ended = plat_off_loop([fd, rc, delay_ms, slow] {
        wait_as_the_test_disk(delay_ms, slow.c_str());
        *rc = fsync(fd) == 0 ? 0 : errno;
    });
    return ended ? *rc : EINTR;
}

int plat_write_output(const std::string &name, const std::string &text)
{
    int err = 0;
    // The server reads no file a port file could name.
    if (namedfile_write_whole(name.c_str(), text.data(), text.size(), &err) == NAMEDFILE_INPUT)
        return EINVAL;
    return err;
}
