/* Preloaded into a program by the named-output table: the first rename of
** one of the writer's temporaries stops the process (SIGSTOP), so that the
** test can send a signal at the moment the new file is whole but not yet
** in place, the last moment a stop can still lose it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int rename(const char *from, const char *to)
{
    static int stopped;
    static int (*next)(const char *, const char *);
    if (!next)
        next = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    if (!stopped && from && strstr(from, ".kvotmp-")) {
        stopped = 1;
        kill(getpid(), SIGSTOP);
    }
    return next(from, to);
}
