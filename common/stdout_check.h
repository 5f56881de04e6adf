/*
** stdout_check: whether what a program printed on standard output reached
** it.  A program whose result is text on standard output must not end with
** status 0 when that text was lost (a full disk, a file-size limit, an I/O
** error, a closed descriptor), while a reader that stopped reading (a pipe
** into "head") wanted no more and is no fault to report.  Header only, on
** the C library alone, so that every program can use it, with or without
** the runtime.
*/
#ifndef KVO_STDOUT_CHECK_H
#define KVO_STDOUT_CHECK_H

#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

/* Whether descriptor fd is a pipe or socket whose reading end is closed. */
inline bool stdout_check_reader_gone(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        return false;
    struct pollfd p = {fd, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP));
}

/* Flushes standard output and answers how it went: 0 when everything
** printed on it reached it, or when its reader went away; otherwise the
** errno of the failed write or close, or -1 when a write failed earlier
** and its reason is no longer known (the C library keeps only the fact).
** A close error (a network file system may report a failed write only there)
** is found by closing a copy of the descriptor, so the stream stays usable
** for whatever is printed after the check. */
inline int stdout_check_error(void)
{
    errno = 0;
    int error = fflush(stdout) != 0 ? errno : 0;
    bool failed = error != 0 || ferror(stdout);
    int fd = fileno(stdout);
    int copy = fd >= 0 ? dup(fd) : -1;
    if (copy >= 0 && close(copy) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    if (!failed || error == EPIPE || stdout_check_reader_gone(fd))
        return 0;
    return error ? error : -1;
}

/* The check at the end of the run: the program that armed it, and its
** report and status. */
struct StdoutCheck {
    bool armed;
    const char *program;       /* for the plain line */
    void (*report)(int error); /* the program's own message instead */
    int status;
};

inline StdoutCheck *stdout_check_armed(void)
{
    static StdoutCheck check;
    return &check;
}

/* "<program>: cannot write standard output: <reason>" on standard error,
** the reason left out when it is not known. */
inline void stdout_check_print(const char *program, int error)
{
    if (error > 0)
        fprintf(stderr, "%s: cannot write standard output: %s\n", program, strerror(error));
    else
        fprintf(stderr, "%s: cannot write standard output\n", program);
}

inline void stdout_check_on_exit(int exit_status, void *)
{
    const StdoutCheck *check = stdout_check_armed();
    int error = stdout_check_error();
    if (!error)
        return;
    if (check->report)
        check->report(error);
    else
        stdout_check_print(check->program, error);
    /* A run that failed already keeps the status that says why. */
    if (exit_status == 0) {
        fflush(nullptr);
        _exit(check->status);
    }
}

inline void stdout_check_arm(const char *program, void (*report)(int error), int status)
{
    StdoutCheck *check = stdout_check_armed();
    check->program = program;
    check->report = report;
    check->status = status;
    if (!check->armed)
        on_exit(stdout_check_on_exit, nullptr);
    check->armed = true;
}

/* Arms the check for the end of the run, however the program ends (a
** return from main or exit()): a failed write or close of standard output
** is reported, by the plain line of stdout_check_print or by the
** program's own report, and a run that would have ended with 0 ends with
** status instead.  A later call replaces the report and the status. */
inline void stdout_check_at_exit(const char *program, int status)
{
    stdout_check_arm(program, nullptr, status);
}

inline void stdout_check_at_exit(void (*report)(int error), int status)
{
    stdout_check_arm(nullptr, report, status);
}

#endif
