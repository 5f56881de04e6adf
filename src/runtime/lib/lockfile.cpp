/*
** Lock files (see lockfile.h).
*/
#include "lockfile.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "msg.h"
#include "pool.h"
#include "sys.h"

#include <string>

/* A few immediate retries when the system asks for one; never a spin. */
static const int kAgainTries = 100;

int lockfile_write_owner(KvoarHandle *h, const char *lock_path)
{
    StrBuf line;
    dstr_init(&line, nullptr, nullptr, nullptr);
    dstr_printf(&line, LOCKFILE_OWNER_LINE, sys_user_name(), sys_host_name(), (int)getpid());
    int32_t n = kvoarWrite(h, line.text, 1, (int32_t)line.length);
    bool written = n == (int32_t)line.length;
    dstr_free(&line);
    if (!written) {
        msg_emit(MSGNO_WRITE_PROBLEM, MSGF_AS_WARNING | MSGF_SYSERR, "lock", lock_path);
        kvoarCloseFile(h);
        return 0;
    }
    if (kvoarCloseFile(h) != 0) {
        msg_emit(MSGNO_CLOSE_PROBLEM, MSGF_AS_WARNING | MSGF_SYSERR, "lock", lock_path);
        return 0;
    }
    return 1;
}

int lockfile_create(const char *lock_path, int store_kind)
{
    for (int tries = 0; tries < kAgainTries; tries++) {
        KvoarHandle *h;
        if (store_kind == STORE_PLAIN) {
            KvoarOpenOptions opts = {O_WRONLY | O_CREAT | O_EXCL, 0644, nullptr};
            h = kvoarOpen(lock_path, KVOAR_QUIET, STORE_PLAIN, STREAM_FD, &opts);
        } else {
            h = kvoarOpenByKind(lock_path, KVOAR_WRITE | KVOAR_EXCLUSIVE | KVOAR_QUIET, store_kind);
        }
        if (h) {
            if (lockfile_write_owner(h, lock_path))
                return LOCKFILE_TAKEN;
            /* No lock without a holder line stays behind. */
            kvoarUnlink(lock_path, store_kind);
            return LOCKFILE_FAILED;
        }
        if (errno == EAGAIN)
            continue;
        if (errno == EEXIST)
            return LOCKFILE_BUSY;
        break;
    }
    msg_emit(MSGNO_OPEN_FAILED, MSGF_AS_WARNING | MSGF_SYSERR, "lock", lock_path, "create");
    return LOCKFILE_FAILED;
}

static int wait_ms = 1000;

/* Whether a holder line names this computer and a process that is gone:
** its holder was killed before it could give the lock back. */
static bool holder_is_gone(const char *line, size_t n)
{
    static const char pid_word[] = ", pid = ";
    std::string text(line, n);
    size_t at_pid = text.rfind(pid_word);
    if (at_pid == std::string::npos)
        return false;
    size_t at_host = text.rfind('@', at_pid);
    if (at_host == std::string::npos)
        return false;
    if (text.compare(at_host + 1, at_pid - at_host - 1, sys_host_name()) != 0)
        return false;
    const char *digits = text.c_str() + at_pid + sizeof pid_word - 1;
    char *end;
    errno = 0;
    long pid = strtol(digits, &end, 10);
    if (end == digits || *end || errno || pid <= 0 || pid > 0x7FFFFFFF)
        return false;
    return kill((pid_t)pid, 0) != 0 && errno == ESRCH;
}

/* Whether a holder line marks a stale lock: the marker "lock", or a holder
** on this computer whose process no longer runs. */
static bool is_stale_line(const char *line)
{
    size_t n = strcspn(line, "\r\n");
    return (n == 4 && strncmp(line, "lock", 4) == 0) || holder_is_gone(line, n);
}

/* The first line of a lock file into line (empty when it has none yet).
** Results: false when the file cannot be opened. */
static bool read_holder(const char *path, int kind, char *line, int size)
{
    KvoarHandle *h = kvoarOpenByKind(path, KVOAR_READ | KVOAR_QUIET, kind);
    if (!h)
        return false;
    if (!kvoarFGets(line, size, h))
        line[0] = '\0';
    kvoarCloseFile(h);
    return true;
}

/*
** Removes a lock whose holder line marks it stale.  The line is read again
** and the lock removed while this process holds the breaker "<lock>.break":
** otherwise a waiter that read the line of a holder who has since given
** the lock back and ended could remove the next holder's fresh lock, and
** two writers would work at once.  A breaker whose own holder was killed
** is removed, for the next try.
*/
static void remove_stale(const char *lock_path, int kind)
{
    std::string breaker = std::string(lock_path) + ".break";
    char line[1024];
    int r = lockfile_create(breaker.c_str(), kind);
    if (r == LOCKFILE_BUSY) {
        if (read_holder(breaker.c_str(), kind, line, sizeof line) && is_stale_line(line))
            kvoarUnlink(breaker.c_str(), kind);
        return;
    }
    if (r != LOCKFILE_TAKEN)
        return;
    if (read_holder(lock_path, kind, line, sizeof line) && is_stale_line(line) &&
        kvoarUnlink(lock_path, kind) != 0 && errno != ENOENT)
        msg_emit(MSGNO_UNLINK_FAILED, MSGF_SYSERR, lock_path);
    kvoarUnlink(breaker.c_str(), kind);
}

void lockfile_report_owner(const char *lock_path)
{
    int kind = kvoarPathKind(lock_path);
    char line[1024];
    if (!read_holder(lock_path, kind, line, sizeof line)) {
        msg_emit(MSGNO_LOCK_WAIT, 0, "unknown", lock_path);
        return;
    }
    if (is_stale_line(line)) {
        remove_stale(lock_path, kind);
        return;
    }
    size_t n = strlen(line);
    if (n && line[n - 1] == '\n')
        line[--n] = '\0';
    msg_emit(MSGNO_LOCK_WAIT, 0, n ? line : "unknown", lock_path);
}

int lockfile_acquire(const char *lock_path, void *object, void *spare, int report)
{
    (void)object;
    (void)spare;
    int kind = kvoarPathKind(lock_path);
    int r = lockfile_create(lock_path, kind);
    if (r == LOCKFILE_BUSY && report)
        lockfile_report_owner(lock_path);
    return r;
}

int lockfile_set_wait_ms(int ms)
{
    int old = wait_ms;
    wait_ms = ms < 0 ? 0 : ms;
    return old;
}

int lockfile_wait(const char *lock_path, int max_tries)
{
    for (int tries = 0; tries < max_tries; tries++) {
        int r =
            lockfile_acquire(lock_path, nullptr, nullptr, tries % LOCKFILE_WAIT_REPORT_EVERY == 0);
        if (r != LOCKFILE_BUSY)
            return r;
        if (tries + 1 < max_tries) {
            struct timespec pause = {wait_ms / 1000, (long)(wait_ms % 1000) * 1000000L};
            while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
            }
        }
    }
    log_printf(LOCKFILE_GIVE_UP_LINE, lock_path);
    return LOCKFILE_BUSY;
}

void lockfile_release(const char *lock_path)
{
    if (!lock_path)
        return;
    /* A lock inside an archive or database unit goes in that store form. */
    int kind = kvoarPathKind(lock_path);
    if (kind != STORE_PLAIN ? kvoarDeleteFilePath(lock_path, kind) != 0 : unlink(lock_path) != 0)
        msg_emit(MSGNO_UNLINK_FAILED, MSGF_AS_WARNING | MSGF_SYSERR, lock_path);
}
