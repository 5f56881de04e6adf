/* Preloaded into a program by the named-output table: the first rename of
** one of the writer's temporaries stops the process (SIGSTOP), so that the
** test can send a signal at the moment the new file is whole but not yet
** in place, the last moment a stop can still lose it.  The writer renames
** within the folder it holds open (renameat). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int renameat(int from_dir, const char *from, int to_dir, const char *to)
{
    static int stopped;
    static int (*next)(int, const char *, int, const char *);
    if (!next)
        next = (int (*)(int, const char *, int, const char *))dlsym(RTLD_NEXT, "renameat");
    if (!stopped && from && strstr(from, ".kvotmp-")) {
        stopped = 1;
        kill(getpid(), SIGSTOP);
    }
    return next(from_dir, from, to_dir, to);
}
