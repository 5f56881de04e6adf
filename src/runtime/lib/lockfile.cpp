/*
** Lock files (see lockfile.h).
*/
#include "lockfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "msg.h"
#include "namedfile.h"
#include "sys.h"
#include "sysio.h"

#include <mutex>
#include <string>
#include <vector>

/* A few immediate retries when the system asks for one; never a spin. */
static const int kAgainTries = 100;

/*
** A plain lock tells for itself whether its holder lives: the holder keeps
** an open-file lock on the lock file for as long as it holds it (the
** descriptor below, close-on-exec, so that children do not keep it), and
** the system drops that lock when the holder ends, however it ends.  No pid
** namespace and no reused process id can fool it.  Such a lock file carries
** the sticky bit (which means nothing else on a regular file): found with
** its open-file lock free, its holder is gone.  A lock file without it was
** written by an older build, or where the system has no such locks, and is
** judged by its holder line alone, as before.
*/
struct HeldLock {
    std::string path;
    int fd;
    dev_t dev;
    ino_t ino;
};
static std::mutex held_mutex;
static std::vector<HeldLock> held_locks;

static struct flock whole_file(short type)
{
    struct flock l;
    memset(&l, 0, sizeof l);
    l.l_type = type;
    l.l_whence = SEEK_SET;
    return l;
}

/* Takes the open-file lock on fd and marks the file as one that holds it;
** false where the system has no such locks (the file stays unmarked). */
static bool hold_and_mark(int fd)
{
    struct flock l = whole_file(F_WRLCK);
    struct stat st;
    return fcntl(fd, F_OFD_SETLK, &l) == 0 && fstat(fd, &st) == 0 &&
           fchmod(fd, (st.st_mode & 07777) | S_ISVTX) == 0;
}

/* Keeps keep, the descriptor that holds the lock taken at lock_path, for
** as long as the lock is held: closed, it would leave a lock that looks
** dead.  (An identity that cannot be told is kept as 0: then the lock is
** removed by its name alone, as before.) */
static void keep_held(const char *lock_path, int keep)
{
    struct stat st;
    if (fstat(keep, &st) != 0)
        st.st_dev = 0, st.st_ino = 0;
    std::lock_guard<std::mutex> hold(held_mutex);
    /* A lock of ours at this path before is gone (removed by another): a
    ** new file was just made there. */
    for (size_t i = 0; i < held_locks.size(); i++)
        if (held_locks[i].path == lock_path) {
            close(held_locks[i].fd);
            held_locks.erase(held_locks.begin() + (long)i);
            break;
        }
    held_locks.push_back({lock_path, keep, st.st_dev, st.st_ino});
}

/* Removes the plain lock file at lock_path and forgets the lock held
** there, its descriptor closed.  A lock of this process is removed only
** while the file there is still the one it made: one that replaced it (ours
** was removed by hand) is another's lock and stays.  0, or -1 with errno
** (ENOENT when ours is gone). */
static int drop_held(const char *lock_path)
{
    std::lock_guard<std::mutex> hold(held_mutex);
    for (size_t i = 0; i < held_locks.size(); i++) {
        if (held_locks[i].path != lock_path)
            continue;
        struct stat st;
        int r = lstat(lock_path, &st);
        if (r == 0 && held_locks[i].ino != 0 &&
            (st.st_dev != held_locks[i].dev || st.st_ino != held_locks[i].ino)) {
            errno = ENOENT;
            r = -1;
        } else if (r == 0) {
            r = unlink(lock_path);
        }
        int e = errno;
        close(held_locks[i].fd);
        held_locks.erase(held_locks.begin() + (long)i);
        errno = e;
        return r;
    }
    return unlink(lock_path);
}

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

/* The directory that holds a lock. */
static std::string lock_dir(const char *lock_path)
{
    const char *slash = strrchr(lock_path, '/');
    if (!slash)
        return ".";
    return slash == lock_path ? "/" : std::string(lock_path, (size_t)(slash - lock_path));
}

/*
** A plain lock appears whole: its holder line goes into a file that has no
** name yet, which is then linked in under the lock's name (a link fails
** when the name exists).  A writer killed at any point leaves no lock or
** a whole one, never one without its holder.  Where the file system has no
** unnamed files, a named temporary beside the lock serves (the module's
** kind, which no sweep takes while it is open), removed after the link.
** Results as lockfile_create's.
*/
static int create_plain(const char *lock_path)
{
    /* A lock made in an append-only folder could never be removed: none is
    ** made there. */
    if (namedfile_append_only(lock_dir(lock_path).c_str())) {
        errno = EPERM;
        return -1;
    }
    std::string line = owner_line();
    int fd = -1;
    bool named = !unnamed_files;
    if (!named) {
        fd = open(lock_dir(lock_path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        named = fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
    }
    std::string temp;
    if (named) {
        fd = namedfile_make_temp(lock_path, &temp);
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
    /* The file is closed before its link is kept, so that its line is in
    ** the file (a network file system writes at the close); a copy of its
    ** descriptor keeps it ours, locked, for as long as the lock is held.
    ** Held before the name appears, so that no waiter ever sees the lock
    ** file without its holder's lock. */
    int keep = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    bool held = keep >= 0 && hold_and_mark(fd);
    int failure = 0; /* the message of a failed step */
    if (sysio_write_all(fd, line.data(), line.size()) != 0)
        failure = MSGNO_WRITE_PROBLEM;
    if (named) {
        if (sysio.close(fd) != 0 && !failure)
            failure = MSGNO_CLOSE_PROBLEM;
    }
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
    }
    if (named) {
        unlink(temp.c_str());
        if (linked == 0) {
            const char *slash = strrchr(lock_path, '/');
            namedfile_remove_dead_temps(lock_dir(lock_path).c_str(), slash ? slash + 1 : lock_path);
        }
    } else if (failure) {
        close(fd);
    } else if (sysio.close(fd) != 0 && linked == 0) {
        /* No lock without a sound holder line stays behind. */
        e = errno;
        unlink(lock_path);
        linked = -1;
        failure = MSGNO_CLOSE_PROBLEM;
    }
    if (linked == 0 && held && keep >= 0) {
        keep_held(lock_path, keep);
        keep = -1;
    }
    if (keep >= 0)
        close(keep);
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

/* Whether something other than a regular file stands where the plain lock
** is (a directory, a FIFO, ...): reading it could block for good, and
** removing it would lose what it is.  A link is followed. */
static bool not_a_file(const char *lock_path)
{
    struct stat st;
    return stat(lock_path, &st) == 0 && !S_ISREG(st.st_mode);
}

int lockfile_create(const char *lock_path, int store_kind)
{
    for (int tries = 0; tries < kAgainTries; tries++) {
        if (store_kind == STORE_PLAIN) {
            int r = create_plain(lock_path);
            if (r == LOCKFILE_BUSY && not_a_file(lock_path)) {
                log_printf(LOCKFILE_NOT_A_FILE_LINE, lock_path);
                return LOCKFILE_FAILED;
            }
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

/* What the first line of a lock file says. */
enum Holder {
    HOLDER_NAMED,      /* a holder line */
    HOLDER_STALE,      /* "lock", or a holder gone */
    HOLDER_EMPTY,      /* no line that could name a holder */
    HOLDER_UNREADABLE, /* the file is there and cannot be read */
    HOLDER_GONE,       /* the file is not there (any more) */
    HOLDER_NOT_A_FILE  /* something other than a regular file is there */
};

/*
** What a first line says.  The marker "lock" is stale.  A line of blanks
** names nobody, nor does a holder line whose process id no process can
** have (0, negative, past the integer range, no number): neither is a
** holder line, and the lock would otherwise be waited on for nothing.  A
** holder line naming this computer and a process that no longer runs is
** stale: its holder was killed before it gave the lock back.  With
** released set (a lock file whose holder kept an open-file lock on it,
** now free) a holder line naming this computer is stale whatever its
** process id: that holder has ended, and its id may be another's now or
** belong to another pid namespace.  Any other line names a holder.
*/
static Holder classify_line(const char *line, bool released = false)
{
    static const char pid_word[] = ", pid = ";
    std::string text(line, strcspn(line, "\r\n"));
    if (text == "lock")
        return HOLDER_STALE;
    if (text.find_first_not_of(" \t\v\f") == std::string::npos)
        return HOLDER_EMPTY;
    size_t at_pid = text.rfind(pid_word);
    /* A marked file is written with a holder line only: one whose lock is
    ** free and whose line names no process was damaged after its holder
    ** let go, and names nobody who could still hold it. */
    if (at_pid == std::string::npos)
        return released ? HOLDER_EMPTY : HOLDER_NAMED;
    size_t from = at_pid + sizeof pid_word - 1, to = text.find_last_not_of(" \t");
    int pid = to >= from ? namedfile_pid_value(text.c_str() + from, to + 1 - from) : 0;
    if (pid == 0)
        return HOLDER_EMPTY;
    size_t at_host = text.rfind('@', at_pid);
    if (at_host == std::string::npos)
        return released ? HOLDER_EMPTY : HOLDER_NAMED;
    std::string host = text.substr(at_host + 1, at_pid - at_host - 1);
    /* Another computer's holder may hold its open-file lock where this one
    ** cannot see it (a network file system's local locks). */
    if (released && host == namedfile_host_name())
        return HOLDER_STALE;
    return namedfile_process_gone(host.c_str(), pid) ? HOLDER_STALE : HOLDER_NAMED;
}

/* The first line of a plain lock file, read without ever blocking (the
** file may be a FIFO that something put there since it was created). */
static Holder read_plain_holder(const char *path, char *line, int size)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        /* A dangling link stands where the lock is, as a lock would. */
        struct stat st;
        bool gone = (errno == ENOENT || errno == ENOTDIR) && lstat(path, &st) != 0;
        return gone ? HOLDER_GONE : HOLDER_UNREADABLE;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        bool stated = fstat(fd, &st) == 0;
        close(fd);
        return stated ? HOLDER_NOT_A_FILE : HOLDER_UNREADABLE;
    }
    /* The holder's open-file lock, where the lock file is marked as one
    ** whose holder keeps it (see HeldLock). */
    struct flock probe = whole_file(F_WRLCK);
    bool marked = (st.st_mode & S_ISVTX) != 0;
    bool looked = marked && fcntl(fd, F_OFD_GETLK, &probe) == 0;
    ssize_t n;
    do
        n = read(fd, line, (size_t)size - 1);
    while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0)
        return HOLDER_UNREADABLE;
    line[n] = '\0';
    line[strcspn(line, "\n")] = '\0';
    if (looked && probe.l_type != F_UNLCK)
        return HOLDER_NAMED;
    return classify_line(line, looked);
}

/* The first line of a lock file into line (empty when it has none) and
** what it says. */
static Holder read_holder(const char *path, int kind, char *line, int size)
{
    line[0] = '\0';
    if (kind == STORE_PLAIN) {
        return read_plain_holder(path, line, size);
    } else {
        KvoarHandle *h = kvoarOpenByKind(path, KVOAR_READ | KVOAR_QUIET, kind);
        if (!h)
            return errno == ENOENT || errno == ENOTDIR ? HOLDER_GONE : HOLDER_UNREADABLE;
        bool got = kvoarFGets(line, size, h) != nullptr;
        bool failed = !got && kvoarError(h) != 0;
        kvoarCloseFile(h);
        if (!got)
            line[0] = '\0';
        if (failed)
            return HOLDER_UNREADABLE;
    }
    return classify_line(line);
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
** is removed, for the next try; one that names a holder is that holder's,
** and with report set it is named as a lock's holder is (message 6), so
** that no wait on it is silent.  Results: 0, or -1 when this user may not
** remove the dead lock (errno EPERM or EACCES: a sticky folder's lock of
** another user).
*/
static int remove_stale(const char *lock_path, int kind, int report)
{
    std::string breaker = std::string(lock_path) + ".break";
    char line[1024];
    int r = lockfile_create(breaker.c_str(), kind);
    if (r == LOCKFILE_BUSY) {
        Holder h = read_holder(breaker.c_str(), kind, line, sizeof line);
        if (is_dead(h))
            kvoarUnlink(breaker.c_str(), kind);
        else if (h == HOLDER_NAMED && report)
            msg_emit(MSGNO_LOCK_WAIT, 0, line, breaker.c_str());
        return 0;
    }
    if (r != LOCKFILE_TAKEN)
        return 0;
    int rc = 0;
    if (is_dead(read_holder(lock_path, kind, line, sizeof line)) &&
        kvoarUnlink(lock_path, kind) != 0 && errno != ENOENT) {
        if (errno == EPERM || errno == EACCES)
            rc = -1;
        else if (kind == STORE_PLAIN) /* the store said it for the other forms */
            msg_emit(MSGNO_UNLINK_FAILED, MSGF_SYSERR, lock_path);
    }
    int e = errno;
    if (kind == STORE_PLAIN)
        drop_held(breaker.c_str());
    else
        kvoarUnlink(breaker.c_str(), kind);
    errno = e;
    return rc;
}

/* What a look at the holder of a lock found. */
enum Look {
    LOOK_HELD,    /* a holder that may still run */
    LOOK_CLEARED, /* a dead lock was cleared, or the lock went: try again now */
    LOOK_REFUSED, /* not a regular file */
    LOOK_STUCK    /* a dead lock that this user may not remove (said) */
};

/* A dead lock stays where this user may not remove it: said once, with
** the line it holds. */
static Look stuck(const char *lock_path, const char *line)
{
    std::string holder(line, strcspn(line, "\r\n"));
    log_printf(LOCKFILE_CANNOT_CLEAR_LINE, holder.empty() ? "unknown" : holder.c_str(), lock_path);
    return LOOK_STUCK;
}

/* Looks at the holder of a lock found taken: clears a dead lock and, with
** report, names a live holder (message 6). */
static Look look_at_holder(const char *lock_path, int kind, int report)
{
    char line[1024];
    switch (read_holder(lock_path, kind, line, sizeof line)) {
    case HOLDER_GONE:
        if (report)
            msg_emit(MSGNO_LOCK_WAIT, 0, "unknown", lock_path);
        return LOOK_CLEARED;
    case HOLDER_EMPTY:
    case HOLDER_UNREADABLE:
        log_printf(LOCKFILE_NO_HOLDER_LINE, lock_path);
        return remove_stale(lock_path, kind, report) == 0 ? LOOK_CLEARED : stuck(lock_path, line);
    case HOLDER_STALE:
        return remove_stale(lock_path, kind, report) == 0 ? LOOK_CLEARED : stuck(lock_path, line);
    case HOLDER_NOT_A_FILE:
        log_printf(LOCKFILE_NOT_A_FILE_LINE, lock_path);
        return LOOK_REFUSED;
    case HOLDER_NAMED:
        break;
    }
    if (report) {
        size_t n = strlen(line);
        if (n && line[n - 1] == '\n')
            line[--n] = '\0';
        if (n && line[n - 1] == '\r')
            line[--n] = '\0';
        msg_emit(MSGNO_LOCK_WAIT, 0, line, lock_path);
    }
    return LOOK_HELD;
}

void lockfile_report_owner(const char *lock_path)
{
    look_at_holder(lock_path, kvoarPathKind(lock_path), 1);
}

int lockfile_acquire(const char *lock_path, void *object, void *spare, int report)
{
    (void)object;
    (void)spare;
    int kind = kvoarPathKind(lock_path);
    int r = lockfile_create(lock_path, kind);
    if (r == LOCKFILE_BUSY && report && look_at_holder(lock_path, kind, 1) == LOOK_REFUSED)
        return LOCKFILE_FAILED;
    return r;
}

int lockfile_wait(const char *lock_path, int max_tries)
{
    int kind = kvoarPathKind(lock_path);
    LockWait w;
    lockwait_begin(&w, lock_path, max_tries, 0, nullptr);
    if (kind == STORE_PLAIN)
        lockwait_watch(&w, lock_path);
    /* The holder is looked at on the first try, before any pause, and once
    ** every try after: a dead one is cleared and the lock taken at once. */
    int looked = -1, r;
    for (;;) {
        r = lockfile_create(lock_path, kind);
        if (r != LOCKFILE_BUSY)
            break;
        int report = lockwait_report_due(&w);
        if (report || lockwait_try(&w) != looked) {
            looked = lockwait_try(&w);
            Look seen = look_at_holder(lock_path, kind, report);
            if (seen == LOOK_REFUSED) {
                r = LOCKFILE_FAILED;
                break;
            }
            if (seen == LOOK_STUCK) {
                /* No try to come could take it. */
                log_printf(LOCKFILE_GIVE_UP_LINE, lock_path);
                break;
            }
            if (seen == LOOK_CLEARED)
                continue;
        }
        if (!lockwait_pause(&w))
            break;
    }
    lockwait_end(&w);
    return r;
}

void lockfile_release(const char *lock_path)
{
    if (!lock_path)
        return;
    /* A lock inside an archive or database unit goes in that store form. */
    int kind = kvoarPathKind(lock_path);
    if (kind != STORE_PLAIN ? kvoarDeleteFilePath(lock_path, kind) != 0 : drop_held(lock_path) != 0)
        msg_emit(MSGNO_UNLINK_FAILED, MSGF_AS_WARNING | MSGF_SYSERR, lock_path);
}
