/* Preloaded into hdclone by its tests: counts the reads (pread) of files
** that have no name (the spool of bytes read ahead is such a file, or one
** unlinked at once), and fails the n-th of them with EIO, n taken from
** KVO_FAIL_SPOOL_READ (0 or unset: none fails).  At exit the count, and
** the farthest offset any of them read to, are written into the file
** KVO_SPOOL_READS names, when set ("<count> <offset>\n").  With
** KVO_FAIL_SPOOL_TRUNCATE set, every ftruncate of such a file fails with
** EIO. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static long reads;
static long long farthest;

static int unnamed(int fd)
{
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return 0;
    target[n] = '\0';
    return strstr(target, " (deleted)") != NULL;
}

ssize_t pread(int fd, void *buf, size_t count, off_t offset)
{
    static ssize_t (*next)(int, void *, size_t, off_t);
    if (!next)
        next = (ssize_t(*)(int, void *, size_t, off_t))dlsym(RTLD_NEXT, "pread");
    if (unnamed(fd)) {
        const char *at = getenv("KVO_FAIL_SPOOL_READ");
        if (++reads == (at ? atol(at) : 0)) {
            errno = EIO;
            return -1;
        }
    }
    ssize_t n = next(fd, buf, count, offset);
    if (n > 0 && unnamed(fd) && offset + n > farthest)
        farthest = offset + n;
    return n;
}

int ftruncate(int fd, off_t length)
{
    static int (*next)(int, off_t);
    if (!next)
        next = (int (*)(int, off_t))dlsym(RTLD_NEXT, "ftruncate");
    if (getenv("KVO_FAIL_SPOOL_TRUNCATE") && unnamed(fd)) {
        errno = EIO;
        return -1;
    }
    return next(fd, length);
}

__attribute__((destructor)) static void say_count(void)
{
    const char *file = getenv("KVO_SPOOL_READS");
    if (!file)
        return;
    FILE *f = fopen(file, "w");
    if (f) {
        fprintf(f, "%ld %lld\n", reads, farthest);
        fclose(f);
    }
}
