/*
** Temporaries: a temporary is made beside the file it will replace, under
** a name no one can foresee ("<target>.kvotmp-<computer>-<pid>-XXXXXX",
** O_EXCL), and holds an open-file-description lock while its writer has
** it.  A sweep removes only what is certainly a leftover: a regular file
** of the running user, named exactly by the template for the base being
** written, whose lock nobody holds.  The pid in the name is for people; no
** pid namespace or look-alike name can fool a lock.  Nothing is made in an
** append-only folder, where it could never be removed again.
*/
#include "internal.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/random.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <vector>

using namespace namedfile_detail;

namespace {

/* The letters mkostemp puts in place of XXXXXX. */
const char kTempLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

/* The bases already swept of dead temporaries by this process, by their
** folder's identity. */
std::mutex swept_lock;
std::set<std::string> swept;

/* The end of a temporary's template: mark, computer, pid, six letters. */
std::string temp_suffix(const std::string &pid)
{
    return std::string(NAMEDFILE_TEMP_MARK) + namedfile_host_name() + "-" + pid + "-XXXXXX";
}

/* base as a temporary's name carries it: shortened so that the whole name
** fits in a folder entry. */
std::string base_in_temp(std::string base, size_t suffix_size)
{
    if (base.size() + suffix_size > NAME_MAX)
        base.resize(suffix_size < NAME_MAX ? NAME_MAX - suffix_size : 0);
    return base;
}

/* Whether name is exactly a temporary's of this computer, of base (of any
** base when base is null): "<base>" NAMEDFILE_TEMP_MARK "<computer>-<pid>-"
** and six of mkostemp's letters, nothing after. */
bool is_temp_name(const std::string &name, const char *base)
{
    size_t n = name.size();
    if (n < 8 || name[n - 7] != '-')
        return false;
    for (size_t i = n - 6; i < n; i++)
        if (name[i] == '\0' || !strchr(kTempLetters, name[i]))
            return false;
    size_t digits = n - 7;
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
        digits--;
    std::string pid = name.substr(digits, n - 7 - digits);
    if (namedfile_pid_value(pid.data(), pid.size()) == 0 || digits == 0 || name[digits - 1] != '-')
        return false;
    std::string who = std::string(NAMEDFILE_TEMP_MARK) + namedfile_host_name() + "-";
    if (digits < who.size() || name.compare(digits - who.size(), who.size(), who) != 0)
        return false;
    if (!base)
        return true;
    std::string suffix = temp_suffix(pid);
    return name.size() == base_in_temp(base, suffix.size()).size() + suffix.size() &&
           name.compare(0, name.size() - suffix.size(), base_in_temp(base, suffix.size())) == 0;
}

/* Removes name from the folder dir when it is a leftover: a regular file
** of ours whose writer's lock is gone.  Judged on the file opened, so that
** what is removed is what was judged. */
void remove_if_left(int dir, const char *name)
{
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid())
        return;
    /* A temporary already given its file's mode may be write-only (0200):
    ** probed then with a write lock, which takes a descriptor open for
    ** writing. */
    int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    bool reading = fd >= 0;
    if (fd < 0 && errno == EACCES)
        fd = openat(dir, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat held, now;
    struct flock probe = whole_file(reading ? F_RDLCK : F_WRLCK);
    /* The lock, taken, keeps a writer that is only now making this name
    ** from locking it: it sees the name gone and makes another. */
    if (fstat(fd, &held) == 0 && held.st_dev == st.st_dev && held.st_ino == st.st_ino &&
        fcntl(fd, F_OFD_SETLK, &probe) == 0 && fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == held.st_dev && now.st_ino == held.st_ino)
        unlinkat(dir, name, 0);
    close(fd);
}

void sweep_folder(int dir, const char *base)
{
    int scan = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = scan >= 0 ? fdopendir(scan) : nullptr;
    if (!d) {
        if (scan >= 0)
            close(scan);
        return;
    }
    std::vector<std::string> found;
    while (struct dirent *e = readdir(d))
        if ((e->d_type == DT_REG || e->d_type == DT_UNKNOWN) && is_temp_name(e->d_name, base))
            found.push_back(e->d_name);
    closedir(d);
    for (const std::string &name : found)
        remove_if_left(dir, name.c_str());
}
} // namespace

namespace namedfile_detail {

int system_make_temp(int dir, char *name)
{
    size_t n = strlen(name);
    if (n < 6 || strcmp(name + n - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return -1;
    }
    for (int tries = 0; tries < 100; tries++) {
        unsigned char r[6];
        ssize_t got;
        do
            got = getrandom(r, sizeof r, 0);
        while (got < 0 && errno == EINTR);
        if (got != (ssize_t)sizeof r)
            return -1;
        for (size_t i = 0; i < 6; i++)
            name[n - 6 + i] = kTempLetters[r[i] % (sizeof kTempLetters - 1)];
        int fd =
            openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

/* Sweeps the leftovers of base in dir (the folder path names), once a
** process. */
void sweep_once(int dir, const std::string &path, const std::string &base)
{
    struct stat st;
    if (fstat(dir, &st) != 0)
        return;
    /* The folder's path beside its identity: a folder removed and made
    ** anew elsewhere may get the same inode number. */
    std::string key =
        std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + path + "/" + base;
    {
        std::lock_guard<std::mutex> hold(swept_lock);
        /* A forked child sweeps anew: what its parent swept is no sign of
        ** what the child will find. */
        static pid_t swept_by;
        if (swept_by != getpid()) {
            swept.clear();
            swept_by = getpid();
        }
        if (!swept.insert(key).second)
            return;
    }
    sweep_folder(dir, base.c_str());
}

/* The folder of target, opened for the *at calls: for reading where we
** may, so that it can be synced; else only as a place. */
int open_folder(const std::string &target, bool *syncs)
{
    std::string folder = folder_of(target);
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    *syncs = dir >= 0;
    if (dir < 0 && errno == EACCES)
        dir = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return dir;
}

/*
** Makes a temporary in dir from the template name (ending in XXXXXX) and
** locks it.  Between its making and the lock a sweep may take the name:
** the name is then seen gone (or the lock refused, the sweep holding it)
** and another is made.  The descriptor with *name its name, or -1.
*/
int make_locked_temp(int dir, std::string *name)
{
    const std::string pattern = *name;
    for (int tries = 0; tries < 100; tries++) {
        std::string made = pattern;
        int fd = namedfile_calls.make_temp(dir, &made[0]);
        if (fd < 0)
            return -1;
        struct flock l = whole_file(F_WRLCK);
        int locked = fcntl(fd, F_OFD_SETLK, &l);
        /* Where the system has no such locks no sweep can take one
        ** either, and so never removes the temporary. */
        bool taken = locked != 0 && (errno == EAGAIN || errno == EACCES);
        struct stat mine, there;
        if (!taken && fstat(fd, &mine) == 0 &&
            fstatat(dir, made.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            mine.st_dev == there.st_dev && mine.st_ino == there.st_ino) {
            *name = made;
            return fd;
        }
        close(fd);
    }
    errno = EEXIST;
    return -1;
}

bool folder_append_only(int dir)
{
    struct statx sx;
    return statx(dir, "", AT_EMPTY_PATH, 0, &sx) == 0 &&
           (sx.stx_attributes_mask & STATX_ATTR_APPEND) && (sx.stx_attributes & STATX_ATTR_APPEND);
}

} // namespace namedfile_detail

bool namedfile_append_only(const char *folder)
{
    int dir = open(folder && *folder ? folder : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    bool appends = dir >= 0 && folder_append_only(dir);
    if (dir >= 0)
        close(dir);
    return appends;
}

const char *namedfile_host_name(void)
{
    static char name[HOST_NAME_MAX + 1];
    static std::once_flag once;
    std::call_once(once, [] {
        if (gethostname(name, sizeof name - 1) != 0 || !name[0])
            strcpy(name, "localhost");
        /* A name with a slash would make the temporary's name a path. */
        for (char *p = name; *p; p++)
            if (*p == '/')
                *p = '_';
    });
    return name;
}

std::string namedfile_temp_template(const std::string &target)
{
    std::string suffix = temp_suffix(std::to_string((int)getpid()));
    size_t slash = target.rfind('/');
    size_t base_at = slash == std::string::npos ? 0 : slash + 1;
    /* A long name is shortened so that the temporary's name still fits. */
    return target.substr(0, base_at) + base_in_temp(target.substr(base_at), suffix.size()) + suffix;
}

int namedfile_pid_value(const char *text, size_t n)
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

int namedfile_process_gone(const char *host, int pid)
{
    if (!host || pid <= 0 || strcmp(host, namedfile_host_name()) != 0)
        return 0;
    return kill((pid_t)pid, 0) != 0 && errno == ESRCH;
}

void namedfile_remove_dead_temps(const char *dir, const char *base)
{
    int d = open(dir && *dir ? dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0)
        return;
    sweep_folder(d, base);
    close(d);
}

int namedfile_make_temp(const std::string &target, std::string *name)
{
    bool syncs;
    int dir = open_folder(target, &syncs);
    if (dir < 0)
        return -1;
    std::string base = base_of(target);
    /* In an append-only folder a temporary could never be removed again. */
    if (folder_append_only(dir)) {
        close(dir);
        errno = EPERM;
        return -1;
    }
    sweep_once(dir, folder_of(target), base);
    std::string made = base_of(namedfile_temp_template(base));
    int fd = make_locked_temp(dir, &made);
    int error = errno;
    close(dir);
    if (fd >= 0) {
        size_t slash = target.rfind('/');
        *name = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + made;
    }
    errno = error;
    return fd;
}
