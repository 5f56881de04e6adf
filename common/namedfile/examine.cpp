/*
** Paths and the run's inputs: a path is followed link by link to the file
** it writes (a dangling link's target is that file; a loop is refused), a
** directory is refused, and so is any file the run reads, by the file
** itself, whatever path names it.  A file the user could not open for
** writing is refused as a redirection refuses it; a link of the proc file
** system is the descriptor it is open on; a name not there yet needs a
** folder that takes it.  Every file the process has mapped (its own
** program, each library loaded, by whatever path) is read by the run as
** surely as a noted input is.
*/
#include "internal.h"

#include <errno.h>
#include <limits.h>
#include <linux/magic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <mutex>
#include <vector>

using namespace namedfile_detail;

namespace {

/* Inputs of the run, by the file itself. */
struct Input {
    dev_t dev;
    ino_t ino;
    std::string name;
};
std::mutex input_lock;
std::vector<Input> inputs;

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

std::string input_with(const struct stat &st)
{
    std::lock_guard<std::mutex> hold(input_lock);
    for (const Input &in : inputs)
        if (in.dev == st.st_dev && in.ino == st.st_ino)
            return in.name;
    return "";
}

/* The file of st as this process has it mapped (its program, a library
** loaded), by the name /proc/self/maps gives it, or empty.  The map names
** the file by its device and inode; a file system that shows another
** device than the one it maps (an overlay) is matched by the name. */
std::string mapped_as(const struct stat &st)
{
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    std::string maps;
    char block[16384];
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            maps.append(block, (size_t)n);
    close(fd);
    for (size_t at = 0, end; at < maps.size(); at = end + 1) {
        end = maps.find('\n', at);
        if (end == std::string::npos)
            end = maps.size();
        std::string line = maps.substr(at, end - at);
        unsigned major, minor;
        unsigned long long inode;
        int name_at = 0;
        if (sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu %n", &major, &minor, &inode, &name_at) !=
                3 ||
            name_at == 0 || inode != (unsigned long long)st.st_ino || line[name_at] != '/')
            continue;
        std::string name = line.substr((size_t)name_at);
        const char deleted[] = " (deleted)";
        if (name.size() > sizeof deleted - 1 &&
            name.compare(name.size() - (sizeof deleted - 1), sizeof deleted - 1, deleted) == 0)
            name.resize(name.size() - (sizeof deleted - 1));
        struct stat by_name;
        if (makedev(major, minor) == st.st_dev ||
            (stat(name.c_str(), &by_name) == 0 && by_name.st_dev == st.st_dev &&
             by_name.st_ino == st.st_ino))
            return name;
    }
    return "";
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

} // namespace

namespace namedfile_detail {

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
    std::string in = input_with(*st);
    if (in.empty() && S_ISREG(st->st_mode))
        in = mapped_as(*st);
    if (!in.empty()) {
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

} // namespace namedfile_detail

int namedfile_check(const char *path, int *error, std::string *input, unsigned flags)
{
    std::string target;
    struct stat st;
    bool exists;
    int descriptor;
    int ignored;
    int *e = error ? error : &ignored;
    int result = examine(path, &target, &st, &exists, &descriptor, e, input);
    if (result != NAMEDFILE_OK || exists)
        return result;
    /* A new name is made in its folder: one we may not write refuses it,
    ** and an append-only one a result's temporary (it could not be
    ** removed again), as the open would find only after other files of
    ** the set were written. */
    const std::string folder = folder_of(target);
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        *e = errno;
        return NAMEDFILE_ERROR;
    }
    if (!(flags & (NAMEDFILE_STREAM | NAMEDFILE_APPEND)) && namedfile_append_only(folder.c_str())) {
        *e = EPERM;
        return NAMEDFILE_ERROR;
    }
    return NAMEDFILE_OK;
}
