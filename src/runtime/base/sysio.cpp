/*
** sysio: the table of the system calls that rewrites go through.  See
** sysio.h.
*/
#include "sysio.h"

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

char *sysio_temp_template(const char *path)
{
    std::string t = std::string(path ? path : "") + SYSIO_TEMP_MARK + sys_host_name() + "-" +
                    std::to_string((int)getpid()) + "-XXXXXX";
    return mem_strdup(t.c_str());
}

int sysio_pid_value(const char *text, size_t n)
{
    if (!text || n == 0 || n > 10)
        return 0;
    long long v = 0;
    for (size_t i = 0; i < n; i++) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        v = v * 10 + (text[i] - '0');
    }
    return v >= 1 && v <= INT_MAX ? (int)v : 0;
}

int sysio_process_gone(const char *host, int pid)
{
    if (!host || pid <= 0 || strcmp(host, sys_host_name()) != 0)
        return 0;
    return kill((pid_t)pid, 0) != 0 && errno == ESRCH;
}

void sysio_remove_dead_temps(const char *dir, const char *base)
{
    static const size_t mark_len = sizeof SYSIO_TEMP_MARK - 1;
    DIR *d = opendir(dir && *dir ? dir : ".");
    if (!d)
        return;
    std::string prefix = base ? std::string(base) + SYSIO_TEMP_MARK : std::string();
    while (struct dirent *e = readdir(d)) {
        /* "<file>" SYSIO_TEMP_MARK "<computer>-<process id>-" and six characters */
        std::string name = e->d_name;
        size_t mark;
        if (base)
            mark = name.compare(0, prefix.size(), prefix) == 0 ? prefix.size() - mark_len
                                                               : std::string::npos;
        else
            mark = name.rfind(SYSIO_TEMP_MARK);
        if (mark == std::string::npos || name.size() < mark + mark_len + 10 ||
            name[name.size() - 7] != '-')
            continue;
        std::string who = name.substr(mark + mark_len, name.size() - 7 - mark - mark_len);
        size_t dash = who.rfind('-');
        if (dash == std::string::npos)
            continue;
        int pid = sysio_pid_value(who.c_str() + dash + 1, who.size() - dash - 1);
        if (sysio_process_gone(who.substr(0, dash).c_str(), pid))
            unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}
