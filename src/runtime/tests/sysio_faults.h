// Faults in the sysio table and in the named-file module's calls
// (namedfile.h) for the tests of rewrites: the calls of both are counted
// as one sequence, and the n-th one fails with an error (from the n-th on, as on a
// full disk) or ends the process with SIGKILL before it is made (a crash at
// that point).  The table holds the system's calls again after disarm().
#ifndef KVO_SYSIO_FAULTS_H
#define KVO_SYSIO_FAULTS_H

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "namedfile.h"
#include "sysio.h"

namespace sysiotest {

struct Faults {
    int calls = 0;             // counted since arm()
    int at = 0;                // the call that fails; 0: none fails
    int error = EIO;           // its errno
    bool kill = false;         // SIGKILL before the call instead of failing it
    bool from_then_on = false; // every later call fails too
};

inline Faults &faults()
{
    static Faults f;
    return f;
}

// Counts one call; true when it is to fail (errno set).
inline bool hit()
{
    Faults &f = faults();
    int n = ++f.calls;
    if (f.at == 0 || n < f.at || (n > f.at && !f.from_then_on))
        return false;
    if (f.kill)
        raise(SIGKILL);
    errno = f.error;
    return true;
}

inline ssize_t write_call(int fd, const void *data, size_t n)
{
    return hit() ? -1 : sysio_system.write(fd, data, n);
}
inline ssize_t pwrite_call(int fd, const void *data, size_t n, off_t at)
{
    return hit() ? -1 : sysio_system.pwrite(fd, data, n, at);
}
inline int fsync_call(int fd)
{
    return hit() ? -1 : sysio_system.fsync(fd);
}
// A failed close still releases the descriptor, as the system's does.
inline int close_call(int fd)
{
    if (!hit())
        return sysio_system.close(fd);
    int e = errno;
    sysio_system.close(fd);
    errno = e;
    return -1;
}
inline int rename_call(const char *from, const char *to)
{
    return hit() ? -1 : sysio_system.rename(from, to);
}
inline int ftruncate_call(int fd, off_t length)
{
    return hit() ? -1 : sysio_system.ftruncate(fd, length);
}

// The calls of the one writer of named files (a plain copy), counted with
// the others.
inline int nf_make_temp_call(int dir, char *name)
{
    return hit() ? -1 : namedfile_system_calls.make_temp(dir, name);
}
inline ssize_t nf_write_call(int fd, const void *data, size_t n)
{
    return hit() ? -1 : namedfile_system_calls.write(fd, data, n);
}
inline int nf_fsync_call(int fd)
{
    return hit() ? -1 : namedfile_system_calls.fsync(fd);
}
inline int nf_close_call(int fd)
{
    if (!hit())
        return namedfile_system_calls.close(fd);
    int e = errno;
    namedfile_system_calls.close(fd);
    errno = e;
    return -1;
}
inline int nf_rename_call(int dir, const char *from, const char *to)
{
    return hit() ? -1 : namedfile_system_calls.rename(dir, from, to);
}

// From now on every call is counted; call `at` (1 for the first) fails
// with `error`, or all from it on; with `kill` the process ends there.
inline void arm(int at = 0, int error = EIO, bool from_then_on = false, bool kill = false)
{
    faults() = Faults{0, at, error, kill, from_then_on};
    sysio =
        SysioCalls{write_call, pwrite_call, fsync_call, close_call, rename_call, ftruncate_call};
    // The folder's sync after the rename is left alone: a failure there
    // comes after the new file is in place (its own tests fail it).
    namedfile_calls = NamedfileCalls{nf_make_temp_call,
                                     nf_write_call,
                                     nf_fsync_call,
                                     nf_close_call,
                                     nf_rename_call,
                                     namedfile_system_calls.sync_folder,
                                     namedfile_system_calls.fallocate};
}

// The calls counted since arm(); the table holds the system's calls again.
inline int disarm()
{
    sysio = sysio_system;
    namedfile_calls = namedfile_system_calls;
    return faults().calls;
}

// Runs body in a child process (a killed call ends only the child) and
// answers how it ended: its exit status, or 128 + the signal that ended it.
template <typename Body> int in_child(Body body)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

} // namespace sysiotest

#endif
