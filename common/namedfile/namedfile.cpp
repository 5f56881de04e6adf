/*
** namedfile: the one writer of user-named files (see namedfile.h for the
** rule).  What a signal handler must reach lives in fixed tables: the
** temporaries open now, and the program's name.
*/
#include "namedfile.h"

#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <errno.h>
#include <limits.h>
#include <linux/magic.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/acl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

namespace {

/* The letters mkostemp puts in place of XXXXXX. */
const char kTempLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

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

int system_rename(int dir, const char *from, const char *to)
{
    return renameat(dir, from, dir, to);
}

} // namespace

const NamedfileCalls namedfile_system_calls = {system_make_temp, ::write,       ::fsync,
                                               ::close,          system_rename, ::fsync};
NamedfileCalls namedfile_calls = namedfile_system_calls;

namespace {

/* The temporaries open now, for a signal handler: a slot is free (0),
** being filled (1) or holds one (2).  The states lie together, apart from
** the names, so that a search or the sweep at exit reads one cache line,
** not a page of every slot.  The temporary is named within the folder
** dir when its path is too long for the system, else dir is -1; a slot
** without one (a file written in place at the commit) only names the file. */
struct SlotNames {
    int dir;
    char temp[PATH_MAX];
    char name[PATH_MAX];
};
const int kSlots = 64;
std::atomic<int> slot_state[kSlots];
SlotNames slots[kSlots];

char program_name[64];

int take_slot(int dir, const std::string &temp, const std::string &name)
{
    if (temp.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < kSlots; i++) {
        int expected = 0;
        if (!slot_state[i].compare_exchange_strong(expected, 1))
            continue;
        slots[i].dir = dir;
        memcpy(slots[i].temp, temp.c_str(), temp.size() + 1);
        size_t n = name.size() < PATH_MAX - 1 ? name.size() : PATH_MAX - 1;
        memcpy(slots[i].name, name.data(), n);
        slots[i].name[n] = '\0';
        slot_state[i].store(2);
        return i;
    }
    return -1; /* all taken: this temporary is left to the next writer's sweep */
}

void release_slot(int &slot)
{
    if (slot >= 0)
        slot_state[slot].store(0);
    slot = -1;
}

/* Inputs of the run, by the file itself. */
struct Input {
    dev_t dev;
    ino_t ino;
    std::string name;
};
std::mutex input_lock;
std::vector<Input> inputs;

/* The bases already swept of dead temporaries by this process, by their
** folder's identity. */
std::mutex swept_lock;
std::set<std::string> swept;

std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/* A lock over the whole file, for fcntl. */
struct flock whole_file(short type)
{
    struct flock l;
    memset(&l, 0, sizeof l);
    l.l_type = type;
    l.l_whence = SEEK_SET;
    return l;
}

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
    int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat held, now;
    struct flock probe = whole_file(F_RDLCK);
    /* The read lock, taken, keeps a writer that is only now making this
    ** name from locking it: it sees the name gone and makes another. */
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

int fail(NamedFile *f, int error)
{
    if (f->error == 0)
        f->error = error ? error : EIO;
    return -1;
}

void put(const char *text)
{
    ssize_t ignored = write(2, text, strlen(text));
    (void)ignored;
}

void on_signal(int sig)
{
    const char *what = sig == SIGTERM  ? "SIGTERM"
                       : sig == SIGINT ? "SIGINT"
                       : sig == SIGHUP ? "SIGHUP"
                                       : "SIGQUIT";
    for (int i = 0; i < kSlots; i++) {
        if (slot_state[i].load() != 2)
            continue;
        if (slots[i].temp[0])
            unlinkat(slots[i].dir >= 0 ? slots[i].dir : AT_FDCWD, slots[i].temp, 0);
        put(program_name);
        put(": stopped by ");
        put(what);
        put(": ");
        put(slots[i].name);
        put(" was not written\n");
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void remove_at_exit()
{
    namedfile_remove_open_temps();
}

} // namespace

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

mode_t namedfile_new_mode(void)
{
    static std::once_flag once;
    static mode_t mask = 022;
    std::call_once(once, [] {
        FILE *status = fopen("/proc/self/status", "re");
        bool found = false;
        if (status) {
            char line[256];
            while (fgets(line, sizeof line, status)) {
                unsigned value;
                if (sscanf(line, "Umask: %o", &value) == 1) {
                    mask = (mode_t)value;
                    found = true;
                    break;
                }
            }
            fclose(status);
        }
        if (!found) {
            mask = umask(022);
            umask(mask);
        }
    });
    return 0666 & ~mask;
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

namespace {

/* Whether p is a link of the proc file system: a descriptor's own link
** (/proc/self/fd/1), whose text is no path to follow ("pipe:[7]"). */
bool proc_link(const std::string &p)
{
    int fd = open(p.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct statfs s;
    bool proc = fstatfs(fd, &s) == 0 && s.f_type == PROC_SUPER_MAGIC;
    close(fd);
    return proc;
}

} // namespace

int namedfile_resolve(const char *path, std::string *target)
{
    std::string p = path ? path : "";
    if (p.empty()) {
        errno = ENOENT;
        return -1;
    }
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return -1;
            *target = p; /* not there yet (perhaps a dangling link's target) */
            return 0;
        }
        if (!S_ISLNK(st.st_mode) || proc_link(p)) {
            /* A link of the proc file system is the file it is open on:
            ** the system follows it, its text does not say where. */
            *target = p;
            return 0;
        }
        std::vector<char> buf(PATH_MAX + 1);
        ssize_t n = readlink(p.c_str(), buf.data(), PATH_MAX);
        if (n < 0)
            return -1;
        std::string to(buf.data(), (size_t)n);
        if (to.empty()) {
            errno = ENOENT;
            return -1;
        }
        if (to[0] != '/') {
            size_t slash = p.rfind('/');
            if (slash != std::string::npos)
                to = p.substr(0, slash + 1) + to;
        }
        p = to;
    }
    errno = ELOOP;
    return -1;
}

void namedfile_note_input(const char *path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0)
        return;
    std::lock_guard<std::mutex> hold(input_lock);
    inputs.push_back({st.st_dev, st.st_ino, path});
}

void namedfile_note_input_fd(int fd, const char *name)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return;
    std::lock_guard<std::mutex> hold(input_lock);
    inputs.push_back({st.st_dev, st.st_ino, name ? name : ""});
}

void namedfile_forget_inputs(void)
{
    std::lock_guard<std::mutex> hold(input_lock);
    inputs.clear();
}

namespace {

const char *input_with(const struct stat &st)
{
    std::lock_guard<std::mutex> hold(input_lock);
    for (const Input &in : inputs)
        if (in.dev == st.st_dev && in.ino == st.st_ino)
            return in.name.c_str();
    return nullptr;
}

/* The descriptor of this process that target, a link of the proc file
** system ending in a number, is open on (the same open file), else -1. */
int own_descriptor(const std::string &target, const struct stat &st)
{
    struct stat link;
    if (lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return -1;
    std::string digits = base_of(target);
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    int fd = atoi(digits.c_str());
    struct stat held;
    if (fstat(fd, &held) != 0 || held.st_dev != st.st_dev || held.st_ino != st.st_ino)
        return -1;
    return fd;
}

/* What namedfile_check and namedfile_open share: the target and, when it
** exists, its stat, and the descriptor of the run it names (or -1).
** NAMEDFILE_* result. */
int examine(const char *path, std::string *target, struct stat *st, bool *exists, int *descriptor,
            int *error, std::string *input)
{
    *exists = false;
    *descriptor = -1;
    if (namedfile_resolve(path, target) != 0) {
        *error = errno;
        return NAMEDFILE_ERROR;
    }
    if (stat(target->c_str(), st) != 0) {
        if (errno != ENOENT) {
            *error = errno;
            return NAMEDFILE_ERROR;
        }
        return NAMEDFILE_OK;
    }
    *exists = true;
    if (S_ISDIR(st->st_mode)) {
        *error = EISDIR;
        return NAMEDFILE_ERROR;
    }
    if (const char *in = input_with(*st)) {
        if (input)
            *input = in;
        return NAMEDFILE_INPUT;
    }
    *descriptor = own_descriptor(*target, *st);
    /* A file we could not open for writing is refused, as a redirection
    ** refuses it: that we may write the folder is no leave to replace it. */
    if (*descriptor < 0 && S_ISREG(st->st_mode) &&
        faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0) {
        *error = errno;
        return NAMEDFILE_ERROR;
    }
    return NAMEDFILE_OK;
}

/* One of the run's descriptors, as f's: a copy of it, for writing. */
int open_descriptor(NamedFile *f, int descriptor)
{
    int fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return fail(f, errno);
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || (fl & O_ACCMODE) == O_RDONLY) {
        close(fd);
        return fail(f, fl < 0 ? errno : EBADF);
    }
    f->fd = fd;
    f->in_place = true;
    return 0;
}

/* A file in a folder we may not write: the data waits in a spool in
** memory, and is copied over the file (opened now, so that a file we
** cannot open fails before the run does its work) at the commit. */
int open_spooled(NamedFile *f, const std::string &base)
{
    int place = openat(f->dir, base.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (place < 0)
        return fail(f, errno);
    int spool = memfd_create("namedfile spool", MFD_CLOEXEC);
    if (spool < 0) {
        int error = errno;
        close(place);
        return fail(f, error);
    }
    f->fd = spool;
    f->place = place;
    return 0;
}

void close_folder(NamedFile *f)
{
    if (f->dir >= 0)
        close(f->dir);
    f->dir = -1;
}

} // namespace

const char *namedfile_input_at(const char *path)
{
    struct stat st;
    if (!path || stat(path, &st) != 0)
        return nullptr;
    return input_with(st);
}

int namedfile_check(const char *path, int *error, std::string *input)
{
    std::string target;
    struct stat st;
    bool exists;
    int descriptor;
    int ignored;
    return examine(path, &target, &st, &exists, &descriptor, error ? error : &ignored, input);
}

int namedfile_open(NamedFile *f, const char *path, unsigned flags)
{
    *f = NamedFile();
    f->path = path ? path : "";
    f->flags = flags;
    struct stat st;
    bool exists;
    int descriptor;
    int result = examine(path, &f->target, &st, &exists, &descriptor, &f->error, &f->input);
    if (result != NAMEDFILE_OK)
        return result;
    if (descriptor >= 0)
        return open_descriptor(f, descriptor) == 0 ? NAMEDFILE_OK : NAMEDFILE_ERROR;
    if (exists && !S_ISREG(st.st_mode)) {
        /* A device or a FIFO: replacing it would destroy it. */
        int fd;
        do
            fd = open(f->target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            f->error = errno;
            return NAMEDFILE_ERROR;
        }
        f->fd = fd;
        f->in_place = true;
        return NAMEDFILE_OK;
    }
    if (exists) {
        f->mode = st.st_mode & 07777;
        f->uid = st.st_uid;
        f->gid = st.st_gid;
    } else {
        f->mode = namedfile_new_mode();
    }
    f->dir = open_folder(f->target, &f->dir_syncs);
    if (f->dir < 0) {
        f->error = errno;
        return NAMEDFILE_ERROR;
    }
    const std::string base = base_of(f->target);
    sweep_once(f->dir, folder_of(f->target), base);
    std::string name = base_of(namedfile_temp_template(base));
    /* Blocked signals while the temporary is made and noted: a stop in
    ** between would leave it unknown to the handler. */
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    /* In a sticky folder (/tmp) another user's file cannot be renamed
    ** over, though it may be written. */
    struct stat folder;
    bool sticky = exists && geteuid() != 0 && st.st_uid != geteuid() &&
                  fstat(f->dir, &folder) == 0 && (folder.st_mode & S_ISVTX) &&
                  folder.st_uid != geteuid();
    int fd = sticky ? -1 : make_locked_temp(f->dir, &name);
    int error = sticky ? EPERM : errno;
    size_t slash = f->target.rfind('/');
    const std::string temp =
        (slash == std::string::npos ? std::string() : f->target.substr(0, slash + 1)) + name;
    /* The folder stays open only for a temporary whose path is too long
    ** for the system: a program at its limit of descriptors (scanhost)
    ** counts on one a file. */
    const bool long_path = temp.size() >= PATH_MAX;
    bool spooled = false;
    if (fd < 0 && exists && (error == EACCES || error == EPERM)) {
        /* No room for a temporary beside a file we may write: the file is
        ** written in place, as a redirection writes it. */
        spooled = open_spooled(f, base) == 0;
        error = f->error;
        if (spooled)
            f->slot = take_slot(-1, "", f->path);
    } else if (fd >= 0) {
        f->slot = take_slot(long_path ? f->dir : -1, long_path ? name : temp, f->path);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (spooled || fd < 0 || !long_path)
        close_folder(f);
    if (spooled)
        return NAMEDFILE_OK;
    if (fd < 0) {
        f->error = error;
        return NAMEDFILE_ERROR;
    }
    f->fd = fd;
    f->temp_name = name;
    f->temp = temp;
    return NAMEDFILE_OK;
}

namespace {

/* Writes all n bytes to fd for f (again after EINTR and short writes): 0,
** or -1 with the failure noted. */
int write_all(NamedFile *f, int fd, const void *data, size_t n)
{
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        ssize_t done = namedfile_calls.write(fd, p, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return fail(f, done < 0 ? errno : EIO);
        p += done;
        n -= (size_t)done;
    }
    return 0;
}

/* Syncs fd (unless f asks for no syncs) and closes it, the first failure
** noted. */
void sync_and_close(NamedFile *f, int *fd)
{
    if (!f->error && !(f->flags & NAMEDFILE_NO_SYNC) && namedfile_calls.fsync(*fd) != 0)
        fail(f, errno);
    if (namedfile_calls.close(*fd) != 0)
        fail(f, errno);
    *fd = -1;
}

} // namespace

int namedfile_write(NamedFile *f, const void *data, size_t n)
{
    if (f->error)
        return -1;
    if (f->fd < 0)
        return fail(f, EBADF);
    return write_all(f, f->fd, data, n);
}

namespace {

void drop_temp(NamedFile *f)
{
    if (!f->temp_name.empty())
        unlinkat(f->dir >= 0 ? f->dir : AT_FDCWD,
                 f->dir >= 0 ? f->temp_name.c_str() : f->temp.c_str(), 0);
    f->temp.clear();
    f->temp_name.clear();
    release_slot(f->slot);
}

/* The owning group's entry of acl cut down to what others may: for a
** replacement whose group could not be kept. */
void narrow_group_entry(acl_t acl)
{
    acl_entry_t e, group = nullptr, other = nullptr;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &e) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        if (acl_get_tag_type(e, &tag) != 0)
            continue;
        if (tag == ACL_GROUP_OBJ)
            group = e;
        else if (tag == ACL_OTHER)
            other = e;
    }
    acl_permset_t gp, op;
    if (!group || !other || acl_get_permset(group, &gp) != 0 || acl_get_permset(other, &op) != 0)
        return;
    for (acl_perm_t perm : {ACL_READ, ACL_WRITE, ACL_EXECUTE})
        if (acl_get_perm(op, perm) != 1)
            acl_delete_perm(gp, perm);
    acl_set_permset(group, gp);
}

/* The old file's ACL on the temporary, where it says more than the mode.
** 0 or an errno. */
int keep_acl(const char *old, int temp, bool group_kept)
{
    acl_t acl = acl_get_file(old, ACL_TYPE_ACCESS);
    if (!acl)
        return errno == ENOTSUP || errno == ENOSYS || errno == ENOENT ? 0 : errno;
    int error = 0;
    if (acl_equiv_mode(acl, nullptr) == 1) {
        if (!group_kept)
            narrow_group_entry(acl);
        if (acl_set_fd(temp, acl) != 0)
            error = errno;
    }
    acl_free(acl);
    return error;
}

/* The old file's user attributes ("user.*") on the temporary.  0 or an
** errno. */
int keep_user_attributes(const char *old, int temp)
{
    ssize_t n = llistxattr(old, nullptr, 0);
    if (n <= 0)
        return n == 0 || errno == ENOTSUP || errno == ENOENT ? 0 : errno;
    std::vector<char> names((size_t)n);
    n = llistxattr(old, names.data(), names.size());
    if (n < 0)
        return errno;
    for (size_t at = 0; at < (size_t)n; at += strlen(&names[at]) + 1) {
        const char *name = &names[at];
        if (strncmp(name, "user.", 5) != 0)
            continue;
        ssize_t size = lgetxattr(old, name, nullptr, 0);
        std::vector<char> value(size > 0 ? (size_t)size : 1);
        if (size >= 0)
            size = lgetxattr(old, name, value.data(), value.size());
        if (size < 0) {
            if (errno == ENODATA) /* removed since the listing */
                continue;
            return errno;
        }
        if (fsetxattr(temp, name, value.data(), (size_t)size, 0) != 0)
            return errno;
    }
    return 0;
}

/*
** Gives the temporary what the old file had beyond its bytes: its owner
** where we may, its mode, its ACL and its user attributes, as "cp -p" and
** "sed -i" keep them.  A group that cannot be kept gets no more than
** others had.  0 or an errno.
*/
int keep_attributes(NamedFile *f)
{
    bool group_kept = true;
    mode_t mode = f->mode;
    if (f->uid != (uid_t)-1) {
        /* The owner where we may (root, or a group we are in); the mode
        ** after it, since a change of owner clears set-id bits. */
        if (fchown(f->fd, f->uid, f->gid) != 0 && fchown(f->fd, (uid_t)-1, f->gid) != 0) {
            group_kept = false;
            mode = (mode & ~(mode_t)070) | (mode & 070 & ((mode & 07) << 3));
        }
    }
    if (fchmod(f->fd, mode) != 0)
        return errno;
    if (f->uid == (uid_t)-1)
        return 0; /* a new file: nothing else to keep */
    if (int error = keep_acl(f->target.c_str(), f->fd, group_kept))
        return error;
    return keep_user_attributes(f->target.c_str(), f->fd);
}

/* Copies the spool over a file in a folder we may not write.  Its room is
** taken first where the system can, so that a full disk fails before the
** first old byte is overwritten; past that a failure leaves it damaged.
** Signals wait until the copy is done. */
int commit_spooled(NamedFile *f)
{
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    struct stat st;
    off_t size = 0;
    if (!f->error && fstat(f->fd, &st) != 0)
        fail(f, errno);
    else
        size = st.st_size;
    if (!f->error && size > 0 && fallocate(f->place, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        fail(f, errno);
    std::vector<char> block(65536);
    for (off_t at = 0; !f->error && at < size;) {
        size_t want = (size_t)(size - at) < block.size() ? (size_t)(size - at) : block.size();
        ssize_t n = pread(f->fd, block.data(), want, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail(f, n < 0 ? errno : EIO);
            break;
        }
        write_all(f, f->place, block.data(), (size_t)n);
        at += n;
    }
    if (!f->error && ftruncate(f->place, size) != 0)
        fail(f, errno);
    sync_and_close(f, &f->place);
    close(f->fd);
    f->fd = -1;
    release_slot(f->slot);
    close_folder(f);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return f->error ? -1 : 0;
}

} // namespace

int namedfile_commit(NamedFile *f)
{
    if (f->fd < 0) {
        drop_temp(f);
        close_folder(f);
        return f->error ? -1 : fail(f, EBADF);
    }
    if (f->in_place) {
        if (namedfile_calls.close(f->fd) != 0)
            fail(f, errno);
        f->fd = -1;
        return f->error ? -1 : 0;
    }
    if (f->place >= 0)
        return commit_spooled(f);
    if (!f->error) {
        if (int error = keep_attributes(f))
            fail(f, error);
    }
    sync_and_close(f, &f->fd);
    /* The folder, opened again where it was not kept (the temporary's
    ** descriptor is closed by now). */
    if (!f->error && f->dir < 0 && (f->dir = open_folder(f->target, &f->dir_syncs)) < 0)
        fail(f, errno);
    if (!f->error &&
        namedfile_calls.rename(f->dir, f->temp_name.c_str(), base_of(f->target).c_str()) != 0)
        fail(f, errno);
    if (f->error) {
        drop_temp(f);
        close_folder(f);
        return -1;
    }
    f->temp.clear();
    f->temp_name.clear();
    release_slot(f->slot);
    /* The rename itself reaches the disk with its folder; a folder we may
    ** not read cannot be synced. */
    if (!(f->flags & NAMEDFILE_NO_SYNC) && f->dir_syncs && namedfile_calls.sync_folder(f->dir) != 0)
        fail(f, errno);
    close_folder(f);
    return f->error ? -1 : 0;
}

void namedfile_abort(NamedFile *f)
{
    if (f->fd >= 0)
        namedfile_calls.close(f->fd);
    f->fd = -1;
    if (f->place >= 0)
        close(f->place);
    f->place = -1;
    drop_temp(f);
    close_folder(f);
}

int namedfile_write_whole(const char *path, const void *data, size_t n, int *error, unsigned flags,
                          std::string *input)
{
    NamedFile f;
    int result = namedfile_open(&f, path, flags);
    if (result == NAMEDFILE_INPUT && input)
        *input = f.input;
    if (result == NAMEDFILE_OK) {
        if (namedfile_write(&f, data, n) != 0) {
            namedfile_abort(&f);
            result = NAMEDFILE_ERROR;
        } else if (namedfile_commit(&f) != 0) {
            result = NAMEDFILE_ERROR;
        }
    }
    if (error)
        *error = result == NAMEDFILE_ERROR ? f.error : 0;
    return result;
}

void namedfile_remove_open_temps(void)
{
    for (int i = 0; i < kSlots; i++)
        if (slot_state[i].load() == 2 && slots[i].temp[0])
            unlinkat(slots[i].dir >= 0 ? slots[i].dir : AT_FDCWD, slots[i].temp, 0);
}

void namedfile_hold_standard_fds(void)
{
    /* The stand-in is /dev/null opened the other way round: standard
    ** input write-only, output and error read-only.  A library that opens
    ** /dev/null for a closed one itself (Tcl does) would make printed
    ** output vanish without a word. */
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int stand_in = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (stand_in >= 0 && stand_in != fd) {
            dup2(stand_in, fd);
            close(stand_in);
        }
    }
}

void namedfile_guard(const char *program)
{
    static bool done;
    if (done)
        return;
    done = true;
    snprintf(program_name, sizeof program_name, "%s", program ? program : "");
    namedfile_hold_standard_fds();
    const int stops[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
    for (int sig : stops) {
        struct sigaction now;
        if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler != SIG_DFL)
            continue; /* ignored (nohup) or the program's own */
        struct sigaction act;
        memset(&act, 0, sizeof act);
        act.sa_handler = on_signal;
        sigfillset(&act.sa_mask);
        sigaction(sig, &act, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    atexit(remove_at_exit);
}

/* Whether fd is a pipe or socket whose reading end is closed. */
static bool reader_gone(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        return false;
    struct pollfd p = {fd, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP));
}

int namedfile_stdout_error(void)
{
    errno = 0;
    int error = fflush(stdout) != 0 ? errno : 0;
    bool failed = error != 0 || ferror(stdout);
    int fd = fileno(stdout);
    /* A copy is closed, so that the stream stays usable. */
    int copy = fd >= 0 ? dup(fd) : -1;
    if (copy >= 0 && close(copy) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    if (!failed || error == EPIPE || reader_gone(fd))
        return 0;
    return error ? error : -1;
}

int namedfile_finish_stdout(const char *program, int status)
{
    int error = namedfile_stdout_error();
    if (!error)
        return status;
    if (error > 0)
        fprintf(stderr, "%s: cannot write standard output: %s\n", program, strerror(error));
    else
        fprintf(stderr, "%s: cannot write standard output\n", program);
    return status ? status : 1;
}

int namedfile_read(const char *path, size_t limit, std::string *data)
{
    data->clear();
    /* Not blocking at the open: a FIFO without a writer is empty, not a
    ** wait for ever. */
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        close(fd);
        return error;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    if (S_ISREG(st.st_mode) && (size_t)st.st_size > limit) {
        close(fd);
        return EFBIG;
    }
    char block[65536];
    int error = 0;
    for (;;) {
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0)
            break;
        if (data->size() + (size_t)n > limit) {
            error = EFBIG;
            break;
        }
        data->append(block, (size_t)n);
    }
    close(fd);
    if (error)
        data->clear();
    return error;
}
