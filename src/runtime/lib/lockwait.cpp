/*
** lockwait: waiting for a lock held by another process (see lockwait.h).
*/
#include "lockwait.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys.h"

/* The first pause; each one after doubles, up to the length of a try. */
static const int kFirstPauseMs = 2;

static int wait_ms = 1000;
static LockWaitHook hook;

static int64_t now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

void lockwait_begin(LockWait *w, const char *file, int max_tries, int first_report, void *waiting)
{
    lockwait_end(w);
    w->file = file ? file : "";
    w->waiting = waiting;
    w->max_tries = max_tries < 1 ? 1 : max_tries;
    w->first_report = first_report;
    w->period = wait_ms;
    w->start = now_ms();
    w->tries = 0;
    w->reported = -1;
    w->pause = kFirstPauseMs;
    w->hooked = false;
    w->notify = -1;
    w->dir.clear();
    w->name.clear();
}

void lockwait_watch(LockWait *w, const char *path)
{
    const char *slash = path ? strrchr(path, '/') : nullptr;
    if (!path || !*path || (slash && !slash[1]))
        return;
    w->dir = !slash ? "." : slash == path ? "/" : std::string(path, (size_t)(slash - path));
    w->name = slash ? slash + 1 : path;
}

int lockwait_try(const LockWait *w)
{
    return w->tries;
}

int lockwait_report_due(LockWait *w)
{
    int t = w->tries;
    if (t < w->first_report || (t - w->first_report) % LOCKWAIT_REPORT_EVERY != 0 ||
        t == w->reported)
        return 0;
    w->reported = t;
    return 1;
}

/* Whether an inotify event names the watched file (or one of its name
** and a suffix, as a database's journal). */
static bool names_watched(const LockWait *w, const struct inotify_event *ev)
{
    if (ev->len == 0)
        return false;
    size_t n = w->name.size();
    return strncmp(ev->name, w->name.c_str(), n) == 0 &&
           (ev->name[n] == '\0' || ev->name[n] == '-' || ev->name[n] == '.');
}

/* Waits up to ms for the watched file to be let go.  Results: true when
** it was. */
static bool wait_for_release(LockWait *w, int ms)
{
    int64_t until = now_ms() + ms;
    for (;;) {
        int64_t left = until - now_ms();
        if (left <= 0)
            return false;
        struct pollfd p = {w->notify, POLLIN, 0};
        int r = poll(&p, 1, (int)left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        alignas(struct inotify_event) char buf[4096];
        bool named = false;
        ssize_t n;
        while ((n = read(w->notify, buf, sizeof buf)) > 0)
            for (ssize_t at = 0; at + (ssize_t)sizeof(struct inotify_event) <= n;) {
                const struct inotify_event *ev = (const struct inotify_event *)(buf + at);
                named = named || names_watched(w, ev);
                at += (ssize_t)sizeof *ev + ev->len;
            }
        if (named)
            return true;
    }
}

int lockwait_pause(LockWait *w)
{
    if (!w->hooked) {
        w->hooked = true;
        if (hook)
            hook(w->waiting);
    }
    if (w->period <= 0) {
        if (++w->tries >= w->max_tries) {
            log_printf(LOCKWAIT_GIVE_UP_LINE, w->file.c_str());
            return 0;
        }
        return 1;
    }
    int64_t elapsed = now_ms() - w->start;
    int64_t last = (int64_t)(w->max_tries - 1) * w->period;
    if (elapsed >= last) {
        log_printf(LOCKWAIT_GIVE_UP_LINE, w->file.c_str());
        return 0;
    }
    /* Every try begins with a look at the lock, so that its report comes
    ** on time, and the last one comes when the patience is out. */
    int64_t ms = w->pause;
    int64_t next_try = (elapsed / w->period + 1) * w->period;
    if (ms > next_try - elapsed)
        ms = next_try - elapsed;
    if (ms > last - elapsed)
        ms = last - elapsed;
    if (w->notify < 0 && !w->name.empty()) {
        w->notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (w->notify >= 0 &&
            inotify_add_watch(w->notify, w->dir.c_str(),
                              IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
            close(w->notify);
            w->notify = -1;
        }
        if (w->notify < 0)
            w->name.clear(); /* no watch to be had: pauses alone */
    }
    bool released =
        w->notify >= 0 ? wait_for_release(w, (int)ms) : (lockwait_sleep((int)ms), false);
    /* After a release the next holder may keep the lock a moment only:
    ** the pauses start short again. */
    w->pause = released ? kFirstPauseMs : w->pause * 2 > w->period ? w->period : w->pause * 2;
    int t = (int)((now_ms() - w->start) / w->period);
    w->tries = t > w->max_tries - 1 ? w->max_tries - 1 : t;
    return 1;
}

void lockwait_end(LockWait *w)
{
    if (w->notify >= 0)
        close(w->notify);
    w->notify = -1;
}

int lockwait_set_wait_ms(int ms)
{
    int old = wait_ms;
    wait_ms = ms < 0 ? 0 : ms;
    return old;
}

int lockwait_wait_ms(void)
{
    return wait_ms;
}

void lockwait_set_hook(LockWaitHook h)
{
    hook = h;
}

std::string lockwait_holder_line(int pid)
{
    if (pid <= 0)
        return "unknown";
    const char *user = "<someone>";
    struct stat st;
    struct passwd entry, *found = nullptr;
    char buffer[1024];
    if (stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 &&
        getpwuid_r(st.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found &&
        found->pw_name && found->pw_name[0])
        user = found->pw_name;
    char line[512];
    snprintf(line, sizeof line, LOCKWAIT_HOLDER_LINE, user, sys_host_name(), pid);
    line[strcspn(line, "\n")] = '\0';
    return line;
}

void lockwait_sleep(int ms)
{
    if (ms <= 0)
        return;
    struct timespec pause = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}
