/*
** sysio: the table of the system calls that rewrites go through.  See
** sysio.h.
*/
#include "sysio.h"

#include "namedfile.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "pool.h"
#include "sys.h"

const SysioCalls sysio_system = {::write, ::pwrite, ::fsync, ::close, ::rename, ::ftruncate};

SysioCalls sysio = sysio_system;

int sysio_write_all(int fd, const void *data, size_t n)
{
    const char *p = (const char *)data;
    while (n > 0) {
        ssize_t put = sysio.write(fd, p, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = EIO;
            return -1;
        }
        p += put;
        n -= (size_t)put;
    }
    return 0;
}

char *sysio_rewrite_target(const char *path)
{
    struct stat st;
    if (path && lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char *real = realpath(path, nullptr)) {
            char *copy = mem_strdup(real);
            free(real);
            return copy;
        }
    }
    return mem_strdup(path);
}

mode_t sysio_replace_mode(const char *path)
{
    struct stat st;
    if (path && stat(path, &st) == 0)
        return st.st_mode & 07777;
    mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~mask;
}

/* The temporaries' names and their sweep are every program's alike. */
char *sysio_temp_template(const char *path)
{
    return mem_strdup(namedfile_temp_template(path ? path : "").c_str());
}

void sysio_remove_dead_temps(const char *dir, const char *base)
{
    namedfile_remove_dead_temps(dir, base);
}
