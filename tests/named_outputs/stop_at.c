/* Preloaded into a program by the named-output table, to stop the process
** (SIGSTOP) at the moment the test sends a signal at, once:
**
**   KVO_STOP_AT=rename        the first rename of one of the writer's
**                             temporaries: the new file is whole but not
**                             yet in place, the last moment a stop can
**                             still lose it (the writer renames within
**                             the folder it holds open: renameat)
**   KVO_STOP_AT=close:PATH    the first close of a descriptor open on the
**                             file PATH names: a stream has written all it
**                             will write
**
** Without KVO_STOP_AT it does nothing (the table also preloads a copy of it
** as a library the run has loaded). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int stopped;

static void stop_here(void)
{
    stopped = 1;
    kill(getpid(), SIGSTOP);
}

int renameat(int from_dir, const char *from, int to_dir, const char *to)
{
    static int (*next)(int, const char *, int, const char *);
    if (!next)
        next = (int (*)(int, const char *, int, const char *))dlsym(RTLD_NEXT, "renameat");
    const char *at = getenv("KVO_STOP_AT");
    if (!stopped && at && strcmp(at, "rename") == 0 && from && strstr(from, ".kvotmp-"))
        stop_here();
    return next(from_dir, from, to_dir, to);
}

int close(int fd)
{
    static int (*next)(int);
    if (!next)
        next = (int (*)(int))dlsym(RTLD_NEXT, "close");
    const char *at = getenv("KVO_STOP_AT");
    struct stat mine, named;
    if (!stopped && at && strncmp(at, "close:", 6) == 0 && fstat(fd, &mine) == 0 &&
        stat(at + 6, &named) == 0 && mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
        stop_here();
    return next(fd);
}
