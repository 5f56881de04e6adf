/*
 * kvo_child_peak REPORT PROGRAM [ARG...]
 *
 * Runs PROGRAM (a path) with its arguments as a child of its own, with the
 * same standard files, environment and folder, and writes to the file
 * REPORT one line: the child's peak resident memory in KiB, then its
 * processor time (user and system) in microseconds.  It then ends as the
 * child ended: with its exit status, or by the same signal.  A wrapper
 * killed first takes the child with it.
 *
 * A test measures through it what a program holds at its peak: the peak
 * that wait4 tells of a child counts the memory of the process it was
 * forked or spawned from until its exec, so a child of a large test
 * process would seem to hold that process too.  Forked from this small
 * program instead, the child starts from about 1 MiB.  Plain code in
 * every build (no sanitizer runtime), so that it stays small.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: kvo_child_peak REPORT PROGRAM [ARG...]\n");
        return 125;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        perror("kvo_child_peak: fork");
        return 125;
    }
    if (pid == 0) {
        // A wrapper that ends before the child (a test's time limit)
        // must not leave it running.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(125);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status;
    struct rusage use;
    while (wait4(pid, &status, 0, &use) < 0)
        if (errno != EINTR) {
            perror("kvo_child_peak: wait4");
            return 125;
        }
    FILE *report = fopen(argv[1], "w");
    if (!report ||
        fprintf(report, "%ld %lld\n", use.ru_maxrss,
                (long long)(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1000000 +
                    use.ru_utime.tv_usec + use.ru_stime.tv_usec) < 0 ||
        fclose(report) != 0) {
        fprintf(stderr, "kvo_child_peak: cannot write %s\n", argv[1]);
        return 125;
    }
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
