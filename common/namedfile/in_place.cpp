/*
** A result over a file in a folder we may not write (or may only append
** to): no temporary can stand beside it, so the run writes into a spool
** on disk (an unnamed file in TMPDIR, never in memory) and the spool is
** copied over the file at the commit, as a redirection writes it.  The old
** bytes stay until then.  The copy takes an exclusive lock on the file, so
** that two such writers never mix their outputs, takes its room first
** (or, where the system cannot, finds that there is room), so that a full
** disk fails before the first old byte is overwritten, and keeps the
** spool's holes.
*/
#include "internal.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <utility>
#include <vector>

using namespace namedfile_detail;

namespace {

/* The spool: an unnamed file in the temporary folder, or where the system
** has none such, a temporary of the sweep's kind there, unlinked at once
** (one that a kill leaves in between is a leftover the next spool
** removes).  The descriptor, or -1 with errno. */
int make_spool()
{
    const char *dir = getenv("TMPDIR");
    if (!dir || !*dir)
        dir = "/tmp";
    int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    std::string name;
    fd = namedfile_make_temp(std::string(dir) + "/namedfile-spool", &name);
    if (fd >= 0)
        unlink(name.c_str());
    return fd;
}

/* The ranges of data in fd, a file of size bytes, in order: its holes are
** what lies between them. */
std::vector<std::pair<off_t, off_t>> data_ranges(int fd, off_t size)
{
    std::vector<std::pair<off_t, off_t>> ranges;
    for (off_t at = 0; at < size;) {
        off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break; /* a hole to the end */
        if (data < 0) {
            /* A system that cannot tell: all of it is data. */
            ranges.assign(1, {0, size});
            return ranges;
        }
        off_t hole = lseek(fd, data, SEEK_HOLE);
        if (hole < 0 || hole > size)
            hole = size;
        ranges.push_back({data, hole});
        at = hole;
    }
    return ranges;
}

bool unsupported(int error)
{
    return error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

/* Takes the room for ranges in the file place, before any byte of it is
** written: with fallocate where the system has it, else by what its file
** system says is free beside what the file holds now.  0 or an errno. */
int take_room(int place, const std::vector<std::pair<off_t, off_t>> &ranges)
{
    off_t wanted = 0;
    bool allocated = true;
    for (const auto &r : ranges) {
        wanted += r.second - r.first;
        if (allocated && namedfile_calls.fallocate(place, FALLOC_FL_KEEP_SIZE, r.first,
                                                   r.second - r.first) != 0) {
            if (!unsupported(errno))
                return errno;
            allocated = false;
        }
    }
    if (allocated)
        return 0;
    struct stat st;
    struct statvfs vfs;
    if (fstat(place, &st) != 0 || fstatvfs(place, &vfs) != 0)
        return errno;
    unsigned long long free_bytes =
        (unsigned long long)(geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail) * vfs.f_frsize;
    unsigned long long held = (unsigned long long)st.st_blocks * 512;
    return (unsigned long long)wanted > held + free_bytes ? ENOSPC : 0;
}

/* A hole of place from at to end: punched, or written as zeros where the
** system cannot punch.  0, or -1 with the failure noted. */
int make_hole(NamedFile *f, off_t at, off_t end)
{
    if (at >= end)
        return 0;
    if (namedfile_calls.fallocate(f->place, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at,
                                  end - at) == 0)
        return 0;
    if (!unsupported(errno))
        return fail(f, errno);
    static const char zeros[65536] = {};
    if (lseek(f->place, at, SEEK_SET) < 0)
        return fail(f, errno);
    for (; at < end; at += (off_t)sizeof zeros < end - at ? (off_t)sizeof zeros : end - at)
        if (write_all(f, f->place, zeros,
                      (off_t)sizeof zeros < end - at ? sizeof zeros : (size_t)(end - at)) != 0)
            return -1;
    return 0;
}

/* Copies from..to of the spool to the same place in the file. */
int copy_range(NamedFile *f, off_t from, off_t to, std::vector<char> &block)
{
    if (lseek(f->place, from, SEEK_SET) < 0)
        return fail(f, errno);
    for (off_t at = from; at < to;) {
        size_t want = (size_t)(to - at) < block.size() ? (size_t)(to - at) : block.size();
        ssize_t n = pread(f->fd, block.data(), want, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(f, n < 0 ? errno : EIO);
        if (write_all(f, f->place, block.data(), (size_t)n) != 0)
            return -1;
        at += n;
    }
    return 0;
}

} // namespace

namespace namedfile_detail {

int open_spooled(NamedFile *f, const std::string &base)
{
    /* The file is opened now, so that a file we cannot open fails before
    ** the run does its work. */
    int place = openat(f->dir, base.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (place < 0)
        return fail(f, errno);
    int spool = make_spool();
    if (spool < 0) {
        int error = errno;
        close(place);
        return fail(f, error);
    }
    f->fd = spool;
    f->sparse = true;
    f->place = place;
    return 0;
}

int commit_spooled(NamedFile *f)
{
    /* The lock first, while a signal may still stop the wait with the old
    ** file whole; a file system without locks has no other writer's to
    ** respect. */
    struct flock l = whole_file(F_WRLCK);
    int locked;
    do
        locked = fcntl(f->place, F_OFD_SETLKW, &l);
    while (locked != 0 && errno == EINTR);
    if (locked != 0 && errno != EINVAL && errno != ENOLCK && errno != EOPNOTSUPP)
        fail(f, errno);
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    const off_t size = f->at;
    std::vector<std::pair<off_t, off_t>> ranges;
    if (!f->error) {
        ranges = data_ranges(f->fd, size);
        if (int error = take_room(f->place, ranges))
            fail(f, error);
    }
    std::vector<char> block(65536);
    off_t done = 0;
    for (const auto &r : ranges) {
        if (f->error || make_hole(f, done, r.first) != 0 || copy_range(f, r.first, r.second, block))
            break;
        done = r.second;
    }
    if (!f->error && make_hole(f, done, size) == 0 && ftruncate(f->place, size) != 0)
        fail(f, errno);
    sync_and_close(f, &f->place);
    close(f->fd);
    f->fd = -1;
    release_slot(f->slot);
    close_folder(f);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return f->error ? -1 : 0;
}

} // namespace namedfile_detail
