/*
** Open, write, commit: a result is written into a temporary beside it and
** put in place by one rename, every write, the sync and the close checked;
** a stream, a device, a FIFO or a descriptor of the run is written where
** it is; a result over a file in a folder we may not write is copied in
** place at the commit (in_place.cpp).  A failed result leaves the old file
** whole and the temporary gone.
*/
#include "internal.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

using namespace namedfile_detail;

namespace {

int system_rename(int dir, const char *from, const char *to)
{
    return renameat(dir, from, dir, to);
}

} // namespace

const NamedfileCalls namedfile_system_calls = {system_make_temp, ::write, ::fsync,    ::close,
                                               system_rename,    ::fsync, ::fallocate};
NamedfileCalls namedfile_calls = namedfile_system_calls;

namespace namedfile_detail {

int fail(NamedFile *f, int error)
{
    if (f->error == 0)
        f->error = error ? error : EIO;
    return -1;
}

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

void sync_and_close(NamedFile *f, int *fd)
{
    if (!f->error && !(f->flags & NAMEDFILE_NO_SYNC) && namedfile_calls.fsync(*fd) != 0)
        fail(f, errno);
    if (namedfile_calls.close(*fd) != 0)
        fail(f, errno);
    *fd = -1;
}

void close_folder(NamedFile *f)
{
    if (f->dir >= 0)
        close(f->dir);
    f->dir = -1;
}

} // namespace namedfile_detail

namespace {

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

/* Opens f->target where it is, with flags besides O_WRONLY.  A stream
** waits for nothing: a FIFO without a reader (or a device not ready) is
** refused with the reason, and a file that has become one since it was
** examined is not waited for either.  0, or -1 with the failure noted. */
int open_where_it_is(NamedFile *f, int flags, bool stream)
{
    int fd;
    do
        fd = open(f->target.c_str(),
                  O_WRONLY | O_NOCTTY | O_CLOEXEC | (stream ? O_NONBLOCK : 0) | flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail(f, errno);
    struct stat st;
    int fl = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || (stream && (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0))) {
        int error = errno;
        close(fd);
        return fail(f, error);
    }
    f->fd = fd;
    f->in_place = true;
    f->sparse = S_ISREG(st.st_mode) && !(flags & O_APPEND);
    return 0;
}

} // namespace

int namedfile_open(NamedFile *f, const char *path, unsigned flags)
{
    *f = NamedFile();
    f->path = path ? path : "";
    f->flags = flags;
    const bool stream = flags & (NAMEDFILE_STREAM | NAMEDFILE_APPEND);
    struct stat st;
    bool exists;
    int descriptor;
    int result = examine(path, &f->target, &st, &exists, &descriptor, &f->error, &f->input);
    if (result != NAMEDFILE_OK)
        return result;
    if (descriptor >= 0)
        return open_descriptor(f, descriptor) == 0 ? NAMEDFILE_OK : NAMEDFILE_ERROR;
    /* A device or a FIFO: replacing it would destroy it. */
    if (exists && !S_ISREG(st.st_mode))
        return open_where_it_is(f, 0, stream) == 0 ? NAMEDFILE_OK : NAMEDFILE_ERROR;
    /* A stream is what it is at every moment: the file itself, made as a
    ** redirection makes it. */
    if (stream)
        return open_where_it_is(
                   f, O_CREAT | O_NOFOLLOW | (flags & NAMEDFILE_APPEND ? O_APPEND : O_TRUNC),
                   true) == 0
                   ? NAMEDFILE_OK
                   : NAMEDFILE_ERROR;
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
    /* Looked at before anything is made there: what an append-only folder
    ** gets cannot be removed again. */
    const bool appends = folder_append_only(f->dir);
    if (!appends)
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
    int fd = sticky || appends ? -1 : make_locked_temp(f->dir, &name);
    int error = sticky || appends ? EPERM : errno;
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
    f->sparse = true;
    f->temp_name = name;
    f->temp = temp;
    return NAMEDFILE_OK;
}

namespace {

/* A file system's block: a whole one of zeros, at its place in the file,
** is a hole. */
const size_t kBlock = 4096;

bool all_zeros(const char *p, size_t n)
{
    return p[0] == 0 && memcmp(p, p + 1, n - 1) == 0;
}

/* Writes n bytes into f's regular file at f->at, whole blocks of zeros
** skipped as holes; the file's size is right after every call.  0, or -1
** with the failure noted. */
int write_sparse(NamedFile *f, const char *p, size_t n)
{
    bool hole = false;
    while (n > 0) {
        size_t into = (size_t)(f->at % (off_t)kBlock);
        size_t span;
        if (into != 0 || n < kBlock) {
            span = into != 0 && kBlock - into < n ? kBlock - into : n;
            hole = false;
        } else {
            hole = all_zeros(p, kBlock);
            span = kBlock;
            while (span + kBlock <= n && all_zeros(p + span, kBlock) == hole)
                span += kBlock;
        }
        if (hole ? lseek(f->fd, (off_t)span, SEEK_CUR) < 0 : write_all(f, f->fd, p, span) != 0)
            return fail(f, errno);
        f->at += (off_t)span;
        p += span;
        n -= span;
    }
    if (hole && ftruncate(f->fd, f->at) != 0)
        return fail(f, errno);
    return 0;
}

} // namespace

int namedfile_write(NamedFile *f, const void *data, size_t n)
{
    if (f->error)
        return -1;
    if (f->fd < 0)
        return fail(f, EBADF);
    if (f->sparse)
        return write_sparse(f, static_cast<const char *>(data), n);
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
    /* The temporary is closed before the rename, so that a failure a
    ** network file system reports only at the close keeps the old file; a
    ** copy of its descriptor holds the lock until the temporary has its
    ** final name, so that no other writer's sweep takes it in between. */
    int keeper = fcntl(f->fd, F_DUPFD_CLOEXEC, 0);
    if (keeper < 0)
        fail(f, errno);
    sync_and_close(f, &f->fd);
    /* The folder, opened again where it was not kept. */
    if (!f->error && f->dir < 0 && (f->dir = open_folder(f->target, &f->dir_syncs)) < 0)
        fail(f, errno);
    if (!f->error &&
        namedfile_calls.rename(f->dir, f->temp_name.c_str(), base_of(f->target).c_str()) != 0)
        fail(f, errno);
    if (f->error) {
        drop_temp(f);
        close_folder(f);
        if (keeper >= 0)
            close(keeper);
        return -1;
    }
    f->temp.clear();
    f->temp_name.clear();
    release_slot(f->slot);
    close(keeper);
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
