/*
** Lock files (see lockfile.h).
*/
#include "lockfile.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "msg.h"
#include "pool.h"
#include "posix.h"
#include "sys.h"
#include "sysio.h"

#include <string>

/* A few immediate retries when the system asks for one; never a spin. */
static const int kAgainTries = 100;

/* The holder line of this process. */
static std::string owner_line()
{
    StrBuf line;
    dstr_init(&line, nullptr, nullptr, nullptr);
    dstr_printf(&line, LOCKFILE_OWNER_LINE, sys_user_name(), sys_host_name(), (int)getpid());
    std::string text(line.text, line.length);
    dstr_free(&line);
    return text;
}

int lockfile_write_owner(KvoarHandle *h, const char *lock_path)
{
    std::string line = owner_line();
    int32_t n = kvoarWrite(h, line.data(), 1, (int32_t)line.size());
    if (n != (int32_t)line.size()) {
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

static bool unnamed_files = true;

int lockfile_use_unnamed_files(int on)
{
    bool old = unnamed_files;
    unnamed_files = on != 0;
    return old;
}

/* Whether host is this computer and the decimal pid in [digits, end) a
** process that no longer runs. */
static bool process_is_gone(const std::string &host, const char *digits, const char *end)
{
    if (host != sys_host_name() || digits == end)
        return false;
    std::string text(digits, (size_t)(end - digits));
    char *stop;
    errno = 0;
    long pid = strtol(text.c_str(), &stop, 10);
    if (*stop || errno || pid <= 0 || pid > 0x7FFFFFFF || !isdigit((unsigned char)text[0]))
        return false;
    return kill((pid_t)pid, 0) != 0 && errno == ESRCH;
}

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
    const char *digits = text.c_str() + at_pid + sizeof pid_word - 1;
    return process_is_gone(text.substr(at_host + 1, at_pid - at_host - 1), digits,
                           text.c_str() + text.size());
}

/* The directory that holds a lock. */
static std::string lock_dir(const char *lock_path)
{
    const char *slash = strrchr(lock_path, '/');
    if (!slash)
        return ".";
    return slash == lock_path ? "/" : std::string(lock_path, (size_t)(slash - lock_path));
}

/* A temporary of a lock, where the file system has no unnamed files:
** "<lock>" LOCKFILE_TEMP_MARK "<computer>-<process id>-" and six random
** characters, so that one left by a writer that was killed, even before it
** wrote a byte, is known as dead. */
static std::string temp_template(const char *lock_path)
{
    return std::string(lock_path) + LOCKFILE_TEMP_MARK + sys_host_name() + "-" +
           std::to_string((int)getpid()) + "-XXXXXX";
}

/* Removes the temporaries of lock_path whose writer is gone. */
static void remove_dead_temps(const char *lock_path)
{
    const char *slash = strrchr(lock_path, '/');
    std::string prefix = std::string(slash ? slash + 1 : lock_path) + LOCKFILE_TEMP_MARK;
    DIR *d = opendir(lock_dir(lock_path).c_str());
    if (!d)
        return;
    while (struct dirent *e = readdir(d)) {
        size_t n = strlen(e->d_name);
        if (n < prefix.size() + 10 || strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0 ||
            e->d_name[n - 7] != '-')
            continue;
        /* <computer>-<process id> before the random part */
        std::string rest(e->d_name + prefix.size(), n - prefix.size() - 7);
        size_t dash = rest.rfind('-');
        if (dash == std::string::npos)
            continue;
        if (process_is_gone(rest.substr(0, dash), rest.c_str() + dash + 1,
                            rest.c_str() + rest.size()))
            unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

/*
** A plain lock appears whole: its holder line goes into a file that has no
** name yet, which is then linked in under the lock's name (a link fails
** when the name exists).  A writer killed at any point leaves no lock or
** a whole one, never one without its holder.  Where the file system has no
** unnamed files, a named temporary beside the lock serves, removed after
** the link.  Results as lockfile_create's.
*/
static int create_plain(const char *lock_path)
{
    std::string line = owner_line();
    int fd = -1;
    bool named = !unnamed_files;
    if (!named) {
        fd = open(lock_dir(lock_path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        named = fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
    }
    std::string temp;
    if (named) {
        temp = temp_template(lock_path);
        fd = posix_mkstemp(&temp[0]);
        if (fd >= 0 && fchmod(fd, 0644) != 0) {
            int e = errno;
            close(fd);
            unlink(temp.c_str());
            errno = e;
            fd = -1;
        }
    }
    if (fd < 0)
        return -1;
    int failure = 0; /* the message of a failed step */
    if (sysio_write_all(fd, line.data(), line.size()) != 0)
        failure = MSGNO_WRITE_PROBLEM;
    else if (named && sysio.close(fd) != 0)
        failure = MSGNO_CLOSE_PROBLEM;
    int linked = -1, e = errno;
    if (!failure) {
        if (named) {
            linked = link(temp.c_str(), lock_path);
        } else {
            char proc[64];
            snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
            linked = linkat(AT_FDCWD, proc, AT_FDCWD, lock_path, AT_SYMLINK_FOLLOW);
        }
        e = errno;
        if (!named && sysio.close(fd) != 0 && linked == 0) {
            /* No lock without a sound holder line stays behind. */
            e = errno;
            unlink(lock_path);
            linked = -1;
            failure = MSGNO_CLOSE_PROBLEM;
        }
    } else if (!named) {
        close(fd);
    }
    if (named) {
        unlink(temp.c_str());
        if (linked == 0)
            remove_dead_temps(lock_path);
    }
    if (linked == 0)
        return LOCKFILE_TAKEN;
    errno = e;
    if (!failure && e == EEXIST)
        return LOCKFILE_BUSY;
    if (!failure && !named && e == ENOENT && access("/proc/self/fd", X_OK) != 0) {
        /* No way to name an unnamed file here: named temporaries serve. */
        unnamed_files = false;
        return create_plain(lock_path);
    }
    msg_emit(failure ? failure : MSGNO_WRITE_PROBLEM, MSGF_AS_WARNING | MSGF_SYSERR, "lock",
             lock_path);
    return LOCKFILE_FAILED;
}

int lockfile_create(const char *lock_path, int store_kind)
{
    for (int tries = 0; tries < kAgainTries; tries++) {
        if (store_kind == STORE_PLAIN) {
            int r = create_plain(lock_path);
            if (r >= 0)
                return r;
        } else if (KvoarHandle *h = kvoarOpenByKind(
                       lock_path, KVOAR_WRITE | KVOAR_EXCLUSIVE | KVOAR_QUIET, store_kind)) {
            /* The store shows a new member or row only once it is closed. */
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

/* Whether a holder line marks a stale lock: the marker "lock", or a holder
** on this computer whose process no longer runs. */
static bool is_stale_line(const char *line)
{
    size_t n = strcspn(line, "\r\n");
    return (n == 4 && strncmp(line, "lock", 4) == 0) || holder_is_gone(line, n);
}

/* What the first line of a lock file says. */
enum Holder {
    HOLDER_NAMED,      /* a holder line */
    HOLDER_STALE,      /* "lock", or a holder gone */
    HOLDER_EMPTY,      /* no holder line at all */
    HOLDER_UNREADABLE, /* the file is there and cannot be read */
    HOLDER_GONE        /* the file is not there (any more) */
};

/* The first line of a lock file into line (empty when it has none). */
static Holder read_holder(const char *path, int kind, char *line, int size)
{
    line[0] = '\0';
    KvoarHandle *h = kvoarOpenByKind(path, KVOAR_READ | KVOAR_QUIET, kind);
    if (!h) {
        /* A dangling link stands where the lock is, as a lock would. */
        struct stat st;
        bool gone = (errno == ENOENT || errno == ENOTDIR) && lstat(path, &st) != 0;
        return gone ? HOLDER_GONE : HOLDER_UNREADABLE;
    }
    bool got = kvoarFGets(line, size, h) != nullptr;
    bool failed = !got && kvoarError(h) != 0;
    kvoarCloseFile(h);
    if (!got)
        line[0] = '\0';
    if (failed)
        return HOLDER_UNREADABLE;
    if (strcspn(line, "\r\n") == 0)
        return HOLDER_EMPTY;
    return is_stale_line(line) ? HOLDER_STALE : HOLDER_NAMED;
}

/* Whether a lock holds no live holder: locks appear whole, so one without
** a readable holder line was left by a writer killed in an older version
** or by a crash of the machine, and blocks the library for good. */
static bool is_dead(Holder h)
{
    return h == HOLDER_STALE || h == HOLDER_EMPTY || h == HOLDER_UNREADABLE;
}

/*
** Removes a lock whose holder line marks it dead.  The line is read again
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
        if (is_dead(read_holder(breaker.c_str(), kind, line, sizeof line)))
            kvoarUnlink(breaker.c_str(), kind);
        return;
    }
    if (r != LOCKFILE_TAKEN)
        return;
    if (is_dead(read_holder(lock_path, kind, line, sizeof line)) &&
        kvoarUnlink(lock_path, kind) != 0 && errno != ENOENT)
        msg_emit(MSGNO_UNLINK_FAILED, MSGF_SYSERR, lock_path);
    kvoarUnlink(breaker.c_str(), kind);
}

void lockfile_report_owner(const char *lock_path)
{
    int kind = kvoarPathKind(lock_path);
    char line[1024];
    Holder holder = read_holder(lock_path, kind, line, sizeof line);
    switch (holder) {
    case HOLDER_GONE:
        msg_emit(MSGNO_LOCK_WAIT, 0, "unknown", lock_path);
        return;
    case HOLDER_EMPTY:
    case HOLDER_UNREADABLE:
        log_printf(LOCKFILE_NO_HOLDER_LINE, lock_path);
        remove_stale(lock_path, kind);
        return;
    case HOLDER_STALE:
        remove_stale(lock_path, kind);
        return;
    case HOLDER_NAMED:
        break;
    }
    size_t n = strlen(line);
    if (n && line[n - 1] == '\n')
        line[--n] = '\0';
    if (n && line[n - 1] == '\r')
        line[--n] = '\0';
    msg_emit(MSGNO_LOCK_WAIT, 0, line, lock_path);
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

int lockfile_wait_ms(void)
{
    return wait_ms;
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
