/*
 * libinfo_lock: the library lock "%s/_lock" that a program holds while it
 * reads, changes and writes back a library's catalogue, so that concurrent
 * changes by several processes all arrive; and the clean-up of catalogue
 * temporaries whose writer was killed, which the lock's holder does when
 * it takes the lock.
 */
#include "libinfo_int.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "lockfile.h"
#include "msg.h"
#include "pool.h"
#include "namedfile.h"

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
    /* Temporaries beside the catalogues that a killed writer left. */
    for (const char *catalogue : {"_info", "_hdrules"}) {
        std::string target;
        if (namedfile_resolve((std::string(dir) + "/" + catalogue).c_str(), &target) != 0)
            continue;
        size_t slash = target.rfind('/');
        std::string where = slash == std::string::npos ? "." : target.substr(0, slash);
        namedfile_remove_dead_temps(where.empty() ? "/" : where.c_str(),
                                    target.c_str() + (slash == std::string::npos ? 0 : slash + 1));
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
