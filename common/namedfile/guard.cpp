/*
** The guard of a run: a signal that ends it removes the temporaries open
** at that moment and names each file not written; SIGXFSZ and SIGPIPE
** become failed writes that the program reports; a closed standard
** descriptor gets a stand-in, so that no file takes its number; standard
** output is checked at the end.  A child starts with the dispositions the
** run itself was given, not the guard's.  What a signal handler must
** reach lives in fixed tables: the temporaries open now, and the
** program's name.
*/
#include "internal.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

using namespace namedfile_detail;

namespace {

/* The temporaries open now, for a signal handler: a slot is free (0),
** being filled (1) or holds one (2).  The states lie together, apart from
** the names, so that a search or the sweep at exit reads one cache line,
** not a page of every slot.  The temporary is named within the folder
** dir when its path is too long for the system, else dir is -1; a slot
** without one (a file written in place at the commit) only names the file. */
struct SlotNames {
    int dir;
    char temp[PATH_MAX];
    char name[PATH_MAX];
};
const int kSlots = 64;
std::atomic<int> slot_state[kSlots];
SlotNames slots[kSlots];

char program_name[64];

void put(const char *text)
{
    ssize_t ignored = write(2, text, strlen(text));
    (void)ignored;
}

void on_signal(int sig)
{
    const char *what = sig == SIGTERM  ? "SIGTERM"
                       : sig == SIGINT ? "SIGINT"
                       : sig == SIGHUP ? "SIGHUP"
                                       : "SIGQUIT";
    for (int i = 0; i < kSlots; i++) {
        if (slot_state[i].load() != 2)
            continue;
        if (slots[i].temp[0])
            unlinkat(slots[i].dir >= 0 ? slots[i].dir : AT_FDCWD, slots[i].temp, 0);
        put(program_name);
        put(": stopped by ");
        put(what);
        put(": ");
        put(slots[i].name);
        put(" was not written\n");
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void remove_at_exit()
{
    namedfile_remove_open_temps();
}

/* The signals that stop a run, which the guard catches. */
const int kStops[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

/* Those of them the run was started ignoring (nohup, a background job), as
** the user asked, noted before the guard changes any.  Other signals a
** library may have ignored on its own (Tcl ignores SIGPIPE) are no such
** choice. */
sigset_t started_ignored;
std::once_flag started_noted;

void note_started_dispositions()
{
    std::call_once(started_noted, [] {
        sigemptyset(&started_ignored);
        for (int sig : kStops) {
            struct sigaction now;
            if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
                sigaddset(&started_ignored, sig);
        }
    });
}

} // namespace

namespace namedfile_detail {

int take_slot(int dir, const std::string &temp, const std::string &name)
{
    if (temp.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < kSlots; i++) {
        int expected = 0;
        if (!slot_state[i].compare_exchange_strong(expected, 1))
            continue;
        slots[i].dir = dir;
        memcpy(slots[i].temp, temp.c_str(), temp.size() + 1);
        size_t n = name.size() < PATH_MAX - 1 ? name.size() : PATH_MAX - 1;
        memcpy(slots[i].name, name.data(), n);
        slots[i].name[n] = '\0';
        slot_state[i].store(2);
        return i;
    }
    return -1; /* all taken: this temporary is left to the next writer's sweep */
}

void release_slot(int &slot)
{
    if (slot >= 0)
        slot_state[slot].store(0);
    slot = -1;
}

} // namespace namedfile_detail

void namedfile_remove_open_temps(void)
{
    for (int i = 0; i < kSlots; i++)
        if (slot_state[i].load() == 2 && slots[i].temp[0])
            unlinkat(slots[i].dir >= 0 ? slots[i].dir : AT_FDCWD, slots[i].temp, 0);
}

void namedfile_hold_standard_fds(void)
{
    /* The stand-in is /dev/null opened the other way round: standard
    ** input write-only, output and error read-only.  A library that opens
    ** /dev/null for a closed one itself (Tcl does) would make printed
    ** output vanish without a word. */
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int stand_in = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (stand_in >= 0 && stand_in != fd) {
            dup2(stand_in, fd);
            close(stand_in);
        }
    }
}

void namedfile_guard(const char *program)
{
    static bool done;
    if (done)
        return;
    done = true;
    note_started_dispositions();
    snprintf(program_name, sizeof program_name, "%s", program ? program : "");
    namedfile_hold_standard_fds();
    for (int sig : kStops) {
        struct sigaction now;
        if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler != SIG_DFL)
            continue; /* ignored (nohup) or the program's own */
        struct sigaction act;
        memset(&act, 0, sizeof act);
        act.sa_handler = on_signal;
        sigfillset(&act.sa_mask);
        sigaction(sig, &act, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    atexit(remove_at_exit);
}

int namedfile_child_signals(posix_spawnattr_t *attr)
{
    note_started_dispositions();
    sigset_t defaults, none;
    sigfillset(&defaults);
    for (int sig : kStops)
        if (sigismember(&started_ignored, sig) == 1)
            sigdelset(&defaults, sig);
    sigemptyset(&none);
    short flags = 0;
    if (int error = posix_spawnattr_getflags(attr, &flags))
        return error;
    if (int error = posix_spawnattr_setsigdefault(attr, &defaults))
        return error;
    if (int error = posix_spawnattr_setsigmask(attr, &none))
        return error;
    return posix_spawnattr_setflags(attr, flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

/* Whether fd is a pipe or socket whose reading end is closed. */
static bool reader_gone(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        return false;
    struct pollfd p = {fd, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP));
}

int namedfile_stdout_error(void)
{
    errno = 0;
    int error = fflush(stdout) != 0 ? errno : 0;
    bool failed = error != 0 || ferror(stdout);
    int fd = fileno(stdout);
    /* A copy is closed, so that the stream stays usable. */
    int copy = fd >= 0 ? dup(fd) : -1;
    if (copy >= 0 && close(copy) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    if (!failed || error == EPIPE || reader_gone(fd))
        return 0;
    return error ? error : -1;
}

int namedfile_finish_stdout(const char *program, int status)
{
    int error = namedfile_stdout_error();
    if (!error)
        return status;
    if (error > 0)
        fprintf(stderr, "%s: cannot write standard output: %s\n", program, strerror(error));
    else
        fprintf(stderr, "%s: cannot write standard output\n", program);
    return status ? status : 1;
}
