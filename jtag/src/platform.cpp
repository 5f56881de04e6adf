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
#include <cstring>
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
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

uint32_t tick_offset;
sigset_t wait_mask;
bool has_wait_mask;
volatile sig_atomic_t stop_flag;
const int STOP_SIGNALS_MAX = 8;
int stop_signals[STOP_SIGNALS_MAX];
int stop_count;
const uint64_t STOP_LOOK_US = 1000;
uint64_t stop_looked_us;
bool children_unreaped;
uint32_t time_divisor = 1;
bool divided[BOUND_COUNT] = {true, true, true, true, true, true, true, true};
bool settings_read;
uint32_t sync_delay_ms; // a slow disk, for the tests
// A disk that answers no sooner than a write to this file does (one on a
// frozen file system: once it is thawed), and whose wait no signal ends.
std::string slow_disk_file;

const char *const BOUND_NAMES[BOUND_COUNT] = {"login",  "idle",  "hold-off", "stream",
                                              "answer", "close", "usb",      "config"};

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
    // The stop signals are those blocked now and let in by the waits: a
    // short list, looked up instead of every signal there is.
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    stop_count = 0;
    for (int sig = 1; sig < NSIG && stop_count < STOP_SIGNALS_MAX; ++sig)
        if (sigismember(&blocked, sig) == 1 && sigismember(&mask, sig) == 0)
            stop_signals[stop_count++] = sig;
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
    // A look at most every millisecond: a stop comes that much later, and
    // a small batch does not pay a system call at every step.
    const uint64_t now = plat_micros();
    if (now - stop_looked_us < STOP_LOOK_US)
        return false;
    stop_looked_us = now;
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    for (int k = 0; k < stop_count; ++k)
        if (sigismember(&pending, stop_signals[k]) == 1) {
            stop_flag = 1;
            break;
        }
    return stop_flag != 0;
}

namespace {

// A wait that a stop request ends, whether it came before or during it.
template <class WAIT> int unless_stopping(WAIT wait)
{
    if (stop_flag) {
        errno = EINTR;
        return -1;
    }
    int r = wait();
    if (stop_flag) {
        errno = EINTR;
        return -1;
    }
    return r;
}

} // namespace

int plat_poll(struct pollfd *fds, nfds_t n, int timeout_ms)
{
    // A fiber waiting on one descriptor or a deadline parks: the server
    // loop waits for it, with the others.  A look without waiting stays one.
    if (!stop_flag && n <= 1 && timeout_ms != 0 && FIBER::current())
        return FIBER::park(n ? fds : nullptr, timeout_ms);
    return unless_stopping([&] {
        if (!has_wait_mask)
            return ::poll(fds, n, timeout_ms);
        struct timespec ts = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
        return ::ppoll(fds, n, timeout_ms < 0 ? nullptr : &ts, &wait_mask);
    });
}

int plat_epoll_wait(int epoll_fd, struct epoll_event *events, int max, int timeout_ms)
{
    return unless_stopping([&] {
        return has_wait_mask ? ::epoll_pwait(epoll_fd, events, max, timeout_ms, &wait_mask)
                             : ::epoll_wait(epoll_fd, events, max, timeout_ms);
    });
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

void plat_test_disk_wait()
{
    read_settings();
    if (sync_delay_ms) {
        struct timespec t = {static_cast<time_t>(sync_delay_ms / 1000),
                             static_cast<long>(sync_delay_ms % 1000) * 1000000L};
        while (nanosleep(&t, &t) != 0 && errno == EINTR) {
        }
    }
    if (!slow_disk_file.empty()) {
        int f = open(slow_disk_file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (f >= 0) {
            (void)!write(f, "s", 1);
            close(f);
        }
    }
}

void plat_child_started()
{
    children_unreaped = true;
}

void plat_reap_children()
{
    if (!children_unreaped)
        return;
    pid_t r;
    while ((r = waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    // None left: no look until the next one starts.
    if (r < 0 && errno == ECHILD)
        children_unreaped = false;
}

int plat_start_helper(const char *mode, int &to, int &from, pid_t &pid)
{
    read_settings();
#ifdef SCANHOST_TEST_HOOKS
    // A test switch: no process can be had, as under a process limit.
    if (std::getenv("SCANHOST_TEST_NO_HELPER"))
        return EAGAIN;
#endif
    int request[2], answer[2];
    if (pipe2(request, O_CLOEXEC) != 0)
        return errno;
    if (pipe2(answer, O_CLOEXEC) != 0) {
        const int error = errno;
        close(request[0]);
        close(request[1]);
        return error;
    }
    // The helper's ends move to 3 and 4: none of the four may sit there
    // already, or one move would overwrite the other.
    for (int *fd : {&request[0], &request[1], &answer[0], &answer[1]}) {
        if (*fd >= 5)
            continue;
        const int moved = fcntl(*fd, F_DUPFD_CLOEXEC, 5);
        if (moved < 0) {
            const int error = errno;
            for (int f : {request[0], request[1], answer[0], answer[1]})
                close(f);
            return error;
        }
        close(*fd);
        *fd = moved;
    }
    // The helper keeps none of the server's descriptors: its standard ones
    // are /dev/null (a pipe reading the server's output ends with the
    // server, not with the helper), its requests come on 3 and it answers
    // on 4.
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    // /dev/null opened where 0 was, and copied, so that a server at its
    // descriptor limit needs no descriptor more in the helper.
    int error = posix_spawn_file_actions_addclose(&fa, 0);
    if (!error)
        error = posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDWR, 0);
    for (int fd = 1; fd < 3 && !error; ++fd)
        error = posix_spawn_file_actions_adddup2(&fa, 0, fd);
    if (!error)
        error = posix_spawn_file_actions_adddup2(&fa, request[0], 3);
    if (!error)
        error = posix_spawn_file_actions_adddup2(&fa, answer[1], 4);
    if (!error)
        error = posix_spawn_file_actions_addclosefrom_np(&fa, 5);
    if (!error)
        error = namedfile_child_signals(&attr);
    char *argv[] = {const_cast<char *>("scanhost"), const_cast<char *>(mode), nullptr};
    // This very program, whatever became of its name since it started.
    if (!error)
        error = posix_spawn(&pid, "/proc/self/exe", &fa, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    close(request[0]);
    close(answer[1]);
    if (error) {
        close(request[1]);
        close(answer[0]);
        return error;
    }
    to = request[1];
    from = answer[0];
    return 0;
}

void plat_reap_when_ended(pid_t pid)
{
    if (waitpid(pid, nullptr, WNOHANG) == pid)
        return;
    if (!FIBER::loop_running()) {
        plat_child_started(); // the loop looks in its passes
        return;
    }
    // Looked for by a fiber of its own, at once and then more and more
    // seldom (at most a second apart), so that no zombie waits for the next
    // change, and no descriptor is held for it: a server at its descriptor
    // limit keeps its spare ones for the next change.
    FIBER::spawn([pid] {
        uint32_t wait_ms = 1;
        while (waitpid(pid, nullptr, WNOHANG) == 0) {
            if (plat_poll(nullptr, 0, static_cast<int>(wait_ms)) < 0 && plat_stopping())
                return;
            wait_ms = std::min<uint32_t>(wait_ms * 2, 1000);
        }
    });
}

int plat_write_output(const std::string &name, const std::string &text)
{
    int err = 0;
    // The server reads no file a port file could name.
    if (namedfile_write_whole(name.c_str(), text.data(), text.size(), &err) == NAMEDFILE_INPUT)
        return EINVAL;
    return err;
}
