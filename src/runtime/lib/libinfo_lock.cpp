/*
 * libinfo_lock: the library lock "%s/_lock" that a program holds while it
 * reads, changes and writes back a library's catalogue, so that concurrent
 * changes by several processes all arrive; and the clean-up of catalogue
 * temporaries that a killed writer left behind, which the lock's holder
 * does when it takes the lock.
 */
#include "libinfo_int.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

#include "lockfile.h"
#include "msg.h"
#include "pool.h"
#include "sysio.h"

enum { LIBINFO_MAX_LOCKS = 100 };

static std::string *held[LIBINFO_MAX_LOCKS];
static int held_count;
static bool release_registered;

static std::string lock_path_of(const char *dir)
{
    return std::string(dir) + "/_lock";
}

static int find_held(const std::string &path)
{
    for (int i = 0; i < held_count; i++)
        if (*held[i] == path)
            return i;
    return -1;
}

static void release_all(void)
{
    while (held_count > 0) {
        std::string *p = held[--held_count];
        lockfile_release(p->c_str());
        delete p;
    }
}

int libinfo_lock_library(const char *dir)
{
    std::string path = lock_path_of(dir);
    if (find_held(path) >= 0)
        return LOCKFILE_TAKEN;
    if (held_count >= LIBINFO_MAX_LOCKS) {
        msg_emit(MSGNO_TOO_MANY_LOCKS, 0, path.c_str(), (int)LIBINFO_MAX_LOCKS);
        return LOCKFILE_FAILED;
    }
    int r = lockfile_wait(path.c_str(), LOCKFILE_WAIT_TRIES);
    if (r != LOCKFILE_TAKEN)
        return r;
    /* Under the lock no other writer is at work, so temporaries beside the
     * catalogues were left by a writer that was killed. */
    for (const char *catalogue : {"_info", "_hdrules"}) {
        char *target = sysio_rewrite_target((std::string(dir) + "/" + catalogue).c_str());
        const char *slash = strrchr(target, '/');
        std::string where = slash ? std::string(target, (size_t)(slash - target)) : ".";
        libinfo_remove_leftover_temps(where.empty() ? "/" : where.c_str(),
                                      slash ? slash + 1 : target);
        mem_free(target);
    }
    held[held_count++] = new std::string(path);
    if (!release_registered) {
        release_registered = true;
        atexit(release_all);
    }
    return LOCKFILE_TAKEN;
}

void libinfo_unlock_library(const char *dir)
{
    int i = find_held(lock_path_of(dir));
    if (i < 0)
        return;
    lockfile_release(held[i]->c_str());
    delete held[i];
    memmove(&held[i], &held[i + 1], (size_t)(held_count - i - 1) * sizeof held[0]);
    held_count--;
}

int libinfo_holds_library_lock(const char *dir)
{
    return find_held(lock_path_of(dir)) >= 0;
}

void libinfo_remove_leftover_temps(const char *dir, const char *catalogue)
{
    std::string prefix = std::string(catalogue) + LIBINFO_TEMP_MARK;
    DIR *d = opendir(dir);
    if (!d)
        return;
    while (struct dirent *e = readdir(d)) {
        /* The mark and its random hexadecimal digits, nothing else. */
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0 ||
            strlen(e->d_name) != prefix.size() + LIBINFO_TEMP_DIGITS ||
            strspn(e->d_name + prefix.size(), "0123456789abcdef") != LIBINFO_TEMP_DIGITS)
            continue;
        unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}
