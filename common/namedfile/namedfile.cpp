/*
** namedfile: the one writer of user-named files (see namedfile.h for the
** rule).  What a signal handler must reach lives in fixed tables: the
** temporaries open now, and the program's name.
*/
#include "namedfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

namespace {

int system_make_temp(char *name)
{
    return mkostemp(name, O_CLOEXEC);
}

} // namespace

const NamedfileCalls namedfile_system_calls = {system_make_temp, ::write, ::fsync, ::close,
                                               ::rename};
NamedfileCalls namedfile_calls = namedfile_system_calls;

namespace {

/* The temporaries open now, for a signal handler: a slot is free (0),
** being filled (1) or holds one (2).  The states lie together, apart from
** the names, so that a search or the sweep at exit reads one cache line,
** not a page of every slot. */
struct SlotNames {
    char temp[PATH_MAX];
    char name[PATH_MAX];
};
const int kSlots = 64;
std::atomic<int> slot_state[kSlots];
SlotNames slots[kSlots];

char program_name[64];

int take_slot(const std::string &temp, const std::string &name)
{
    if (temp.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < kSlots; i++) {
        int expected = 0;
        if (!slot_state[i].compare_exchange_strong(expected, 1))
            continue;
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

/* Folders already swept of dead temporaries by this process. */
std::mutex swept_lock;
std::set<std::string> swept;

std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void sweep_once(const std::string &dir)
{
    {
        std::lock_guard<std::mutex> hold(swept_lock);
        /* A forked child sweeps anew: what its parent swept is no sign of
        ** what the child will find. */
        static pid_t swept_by;
        if (swept_by != getpid()) {
            swept.clear();
            swept_by = getpid();
        }
        if (!swept.insert(dir).second)
            return;
    }
    namedfile_remove_dead_temps(dir.c_str(), nullptr);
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
        unlink(slots[i].temp);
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
    std::string suffix = std::string(NAMEDFILE_TEMP_MARK) + namedfile_host_name() + "-" +
                         std::to_string((int)getpid()) + "-XXXXXX";
    size_t slash = target.rfind('/');
    size_t base_at = slash == std::string::npos ? 0 : slash + 1;
    std::string base = target.substr(base_at);
    /* A long name is shortened so that the temporary's name still fits. */
    if (base.size() + suffix.size() > NAME_MAX)
        base.resize(suffix.size() < NAME_MAX ? NAME_MAX - suffix.size() : 0);
    return target.substr(0, base_at) + base + suffix;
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
    static const size_t mark_len = sizeof NAMEDFILE_TEMP_MARK - 1;
    DIR *d = opendir(dir && *dir ? dir : ".");
    if (!d)
        return;
    std::string prefix = base ? std::string(base) + NAMEDFILE_TEMP_MARK : std::string();
    while (struct dirent *e = readdir(d)) {
        /* "<file>" NAMEDFILE_TEMP_MARK "<computer>-<process id>-" and six characters */
        std::string name = e->d_name;
        size_t mark;
        if (base)
            mark = name.compare(0, prefix.size(), prefix) == 0 ? prefix.size() - mark_len
                                                               : std::string::npos;
        else
            mark = name.rfind(NAMEDFILE_TEMP_MARK);
        if (mark == std::string::npos || name.size() < mark + mark_len + 10 ||
            name[name.size() - 7] != '-')
            continue;
        std::string who = name.substr(mark + mark_len, name.size() - 7 - mark - mark_len);
        size_t dash = who.rfind('-');
        if (dash == std::string::npos)
            continue;
        int pid = namedfile_pid_value(who.c_str() + dash + 1, who.size() - dash - 1);
        if (namedfile_process_gone(who.substr(0, dash).c_str(), pid))
            unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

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
        if (!S_ISLNK(st.st_mode)) {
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

/* What namedfile_check and namedfile_open share: the target and, when it
** exists, its stat.  NAMEDFILE_* result. */
int examine(const char *path, std::string *target, struct stat *st, bool *exists, int *error,
            std::string *input)
{
    *exists = false;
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
    return NAMEDFILE_OK;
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
    int ignored;
    return examine(path, &target, &st, &exists, error ? error : &ignored, input);
}

int namedfile_open(NamedFile *f, const char *path, unsigned flags)
{
    *f = NamedFile();
    f->path = path ? path : "";
    f->flags = flags;
    struct stat st;
    bool exists;
    int result = examine(path, &f->target, &st, &exists, &f->error, &f->input);
    if (result != NAMEDFILE_OK)
        return result;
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
    sweep_once(folder_of(f->target));
    std::string temp = namedfile_temp_template(f->target);
    /* Blocked signals while the temporary is made and noted: a stop in
    ** between would leave it unknown to the handler. */
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    int fd = namedfile_calls.make_temp(&temp[0]);
    int error = errno;
    if (fd >= 0)
        f->slot = take_slot(temp, f->path);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (fd < 0) {
        f->error = error;
        return NAMEDFILE_ERROR;
    }
    f->fd = fd;
    f->temp = temp;
    return NAMEDFILE_OK;
}

int namedfile_write(NamedFile *f, const void *data, size_t n)
{
    if (f->error)
        return -1;
    if (f->fd < 0)
        return fail(f, EBADF);
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        ssize_t done = namedfile_calls.write(f->fd, p, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return fail(f, done < 0 ? errno : EIO);
        p += done;
        n -= (size_t)done;
    }
    return 0;
}

namespace {

void drop_temp(NamedFile *f)
{
    if (!f->temp.empty()) {
        unlink(f->temp.c_str());
        f->temp.clear();
    }
    release_slot(f->slot);
}

} // namespace

int namedfile_commit(NamedFile *f)
{
    if (f->fd < 0) {
        drop_temp(f);
        return f->error ? -1 : fail(f, EBADF);
    }
    if (f->in_place) {
        if (namedfile_calls.close(f->fd) != 0)
            fail(f, errno);
        f->fd = -1;
        return f->error ? -1 : 0;
    }
    if (!f->error && !(f->flags & NAMEDFILE_NO_SYNC) && namedfile_calls.fsync(f->fd) != 0)
        fail(f, errno);
    if (!f->error) {
        /* The owner where we may (root, or a group we are in); the mode
        ** after it, since a change of owner clears set-id bits. */
        if (f->uid != (uid_t)-1 && fchown(f->fd, f->uid, f->gid) != 0) {
            int ignored = fchown(f->fd, (uid_t)-1, f->gid);
            (void)ignored;
        }
        if (fchmod(f->fd, f->mode) != 0)
            fail(f, errno);
    }
    if (namedfile_calls.close(f->fd) != 0)
        fail(f, errno);
    f->fd = -1;
    if (!f->error && namedfile_calls.rename(f->temp.c_str(), f->target.c_str()) != 0)
        fail(f, errno);
    if (f->error) {
        drop_temp(f);
        return -1;
    }
    f->temp.clear();
    release_slot(f->slot);
    if (!(f->flags & NAMEDFILE_NO_SYNC)) {
        /* The rename itself reaches the disk with its folder. */
        int dir = open(folder_of(f->target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
    }
    return 0;
}

void namedfile_abort(NamedFile *f)
{
    if (f->fd >= 0)
        namedfile_calls.close(f->fd);
    f->fd = -1;
    drop_temp(f);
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
        if (slot_state[i].load() == 2)
            unlink(slots[i].temp);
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
