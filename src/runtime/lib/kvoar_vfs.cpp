/*
** kvoar_vfs: SQLite VFS that gives library databases their own header
** string.  See kvoar_vfs.h.
**
** On the way to disk, SQLite's header string at offset 0 of a main
** database file becomes ours; on the way back ours becomes SQLite's and
** SQLite's becomes ours, so that a standard database reads as "not a
** database".  Journal, temporary and other files pass untouched.
**
** SQLite's own writes and truncations go through the sysio table (the
** default VFS takes them from its system-call table), and so do the syncs,
** which the layer makes itself on the descriptor it saw opened: a test can
** fail any of them.
*/
#include "kvoar_vfs.h"

#include <sqlite3.h>

#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

#include "sysio.h"

static const char sqlite_header[KVOAR_VFS_HEADER_LEN] = "SQLite format 3";
static const char kdb_header[KVOAR_VFS_HEADER_LEN] = KVOAR_VFS_HEADER;

struct KdbFile {
    sqlite3_file base;  /* must come first: SQLite sees this */
    sqlite3_file *real; /* the default VFS's file, stored right after us */
    int main_db;        /* swap the header of this file */
    int fd;             /* its descriptor; -1 when not seen */
    int dir_sync;       /* a new journal: its directory entry is synced once */
    char *dir;          /* the directory that holds it (sqlite3_malloc) */
    char *name;         /* a main database's path (sqlite3_malloc) */
};

static sqlite3_vfs kdb_vfs;
static sqlite3_vfs *real_vfs;

/* The default VFS's open, and the descriptor it last gave out. */
typedef int (*OpenCall)(const char *, int, int);
static OpenCall real_open;
static thread_local int last_opened = -1;

static int seen_open(const char *path, int flags, int mode)
{
    int fd = real_open(path, flags, mode);
    last_opened = fd;
    return fd;
}
/* The errno of the last write call that failed: SQLite tells only "disk
** I/O error" or "database or disk is full" for what may be EFBIG. */
static thread_local int write_errno;

template <typename R> static R noted(R r)
{
    if (r < 0)
        write_errno = errno;
    return r;
}
static ssize_t routed_write(int fd, const void *data, size_t n)
{
    return noted(sysio.write(fd, data, n));
}
static ssize_t routed_pwrite(int fd, const void *data, size_t n, off_t at)
{
    return noted(sysio.pwrite(fd, data, n, at));
}
static int routed_ftruncate(int fd, off_t length)
{
    return noted(sysio.ftruncate(fd, length));
}

int kvoar_vfs_write_error(void)
{
    return write_errno;
}

void kvoar_vfs_clear_write_error(void)
{
    write_errno = 0;
}

static sqlite3_file *real_of(sqlite3_file *f)
{
    return ((KdbFile *)f)->real;
}

/*
** Maps the header bytes held in hdr[0..15] from one string to another.
** A header that is neither is left alone (SQLite then rejects it).
*/
static void swap_header(char *hdr, const char *from, const char *to, const char *from2,
                        const char *to2)
{
    if (memcmp(hdr, from, KVOAR_VFS_HEADER_LEN) == 0)
        memcpy(hdr, to, KVOAR_VFS_HEADER_LEN);
    else if (from2 && memcmp(hdr, from2, KVOAR_VFS_HEADER_LEN) == 0)
        memcpy(hdr, to2, KVOAR_VFS_HEADER_LEN);
}

static int kdb_close(sqlite3_file *f)
{
    sqlite3_file *r = real_of(f);
    int rc = r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
    sqlite3_free(((KdbFile *)f)->dir);
    sqlite3_free(((KdbFile *)f)->name);
    ((KdbFile *)f)->dir = ((KdbFile *)f)->name = nullptr;
    f->pMethods = nullptr;
    return rc;
}

static int kdb_read(sqlite3_file *f, void *buf, int amt, sqlite3_int64 ofs)
{
    KdbFile *kf = (KdbFile *)f;
    int rc = kf->real->pMethods->xRead(kf->real, buf, amt, ofs);
    if (!kf->main_db || ofs >= KVOAR_VFS_HEADER_LEN ||
        (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ))
        return rc;
    if (ofs == 0 && amt >= KVOAR_VFS_HEADER_LEN) {
        swap_header((char *)buf, kdb_header, sqlite_header, sqlite_header, kdb_header);
        return rc;
    }
    /* A read that covers only part of the header: map the whole header
    ** and hand back the overlap. */
    char hdr[KVOAR_VFS_HEADER_LEN];
    memset(hdr, 0, sizeof hdr);
    int hrc = kf->real->pMethods->xRead(kf->real, hdr, KVOAR_VFS_HEADER_LEN, 0);
    if (hrc != SQLITE_OK)
        return rc;
    swap_header(hdr, kdb_header, sqlite_header, sqlite_header, kdb_header);
    sqlite3_int64 end = ofs + amt < KVOAR_VFS_HEADER_LEN ? ofs + amt : KVOAR_VFS_HEADER_LEN;
    memcpy(buf, hdr + ofs, (size_t)(end - ofs));
    return rc;
}

static int kdb_write(sqlite3_file *f, const void *buf, int amt, sqlite3_int64 ofs)
{
    KdbFile *kf = (KdbFile *)f;
    if (!kf->main_db || ofs >= KVOAR_VFS_HEADER_LEN)
        return kf->real->pMethods->xWrite(kf->real, buf, amt, ofs);
    if (ofs == 0 && amt >= KVOAR_VFS_HEADER_LEN) {
        /* Only the header is rewritten; the page stays in SQLite's form. */
        char hdr[KVOAR_VFS_HEADER_LEN];
        memcpy(hdr, buf, sizeof hdr);
        swap_header(hdr, sqlite_header, kdb_header, nullptr, nullptr);
        int rc = kf->real->pMethods->xWrite(kf->real, hdr, KVOAR_VFS_HEADER_LEN, 0);
        if (rc != SQLITE_OK || amt == KVOAR_VFS_HEADER_LEN)
            return rc;
        return kf->real->pMethods->xWrite(kf->real, (const char *)buf + KVOAR_VFS_HEADER_LEN,
                                          amt - KVOAR_VFS_HEADER_LEN, KVOAR_VFS_HEADER_LEN);
    }
    /* Part of the header: bytes that match SQLite's string at their place
    ** go down as ours. */
    char tmp[KVOAR_VFS_HEADER_LEN];
    sqlite3_int64 end = ofs + amt < KVOAR_VFS_HEADER_LEN ? ofs + amt : KVOAR_VFS_HEADER_LEN;
    int n = (int)(end - ofs);
    memcpy(tmp, buf, (size_t)n);
    if (memcmp(tmp, sqlite_header + ofs, (size_t)n) == 0)
        memcpy(tmp, kdb_header + ofs, (size_t)n);
    int rc = kf->real->pMethods->xWrite(kf->real, tmp, n, ofs);
    if (rc != SQLITE_OK || n == amt)
        return rc;
    return kf->real->pMethods->xWrite(kf->real, (const char *)buf + n, amt - n, end);
}

static int kdb_truncate(sqlite3_file *f, sqlite3_int64 size)
{
    return real_of(f)->pMethods->xTruncate(real_of(f), size);
}

/* The sync SQLite asks for, made through the sysio table: the file's
** data, and the first time for a new journal its directory entry, without
** which a crash could lose the journal and with it the old contents.  A
** directory that cannot be synced is passed over, as SQLite does. */
static int kdb_sync(sqlite3_file *f, int flags)
{
    KdbFile *kf = (KdbFile *)f;
    if (kf->fd < 0)
        return kf->real->pMethods->xSync(kf->real, flags);
    if (noted(sysio.fsync(kf->fd)) != 0)
        return SQLITE_IOERR_FSYNC;
    if (kf->dir_sync) {
        kf->dir_sync = 0;
        int dfd = open(kf->dir ? kf->dir : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fsync(dfd);
            close(dfd);
        }
    }
    return SQLITE_OK;
}

static int kdb_file_size(sqlite3_file *f, sqlite3_int64 *size)
{
    return real_of(f)->pMethods->xFileSize(real_of(f), size);
}

/* A database removed (or replaced) while this connection had it open is
** not used any more: what went into the old file would be lost with it.
** Checked as a transaction begins. */
static int kdb_lock(sqlite3_file *f, int level)
{
    KdbFile *kf = (KdbFile *)f;
    if (level == SQLITE_LOCK_SHARED && kf->name && kf->fd >= 0) {
        struct stat now, open_file;
        if (fstat(kf->fd, &open_file) == 0 &&
            (stat(kf->name, &now) != 0 || now.st_dev != open_file.st_dev ||
             now.st_ino != open_file.st_ino))
            return SQLITE_IOERR_LOCK;
    }
    return real_of(f)->pMethods->xLock(real_of(f), level);
}

static int kdb_unlock(sqlite3_file *f, int level)
{
    return real_of(f)->pMethods->xUnlock(real_of(f), level);
}

static int kdb_check_reserved(sqlite3_file *f, int *out)
{
    return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}

static int kdb_file_control(sqlite3_file *f, int op, void *arg)
{
    return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}

static int kdb_sector_size(sqlite3_file *f)
{
    return real_of(f)->pMethods->xSectorSize(real_of(f));
}

static int kdb_device_characteristics(sqlite3_file *f)
{
    return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
}

static const sqlite3_io_methods kdb_io = {
    1, /* version 1: no shared memory, no memory-mapped fetches */
    kdb_close,
    kdb_read,
    kdb_write,
    kdb_truncate,
    kdb_sync,
    kdb_file_size,
    kdb_lock,
    kdb_unlock,
    kdb_check_reserved,
    kdb_file_control,
    kdb_sector_size,
    kdb_device_characteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

static int kdb_open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags,
                    int *out_flags)
{
    KdbFile *kf = (KdbFile *)f;
    kf->real = (sqlite3_file *)(kf + 1);
    kf->main_db = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    kf->dir = kf->name = nullptr;
    f->pMethods = nullptr;
    last_opened = -1;
    int rc = real_vfs->xOpen(real_vfs, name, kf->real, flags, out_flags);
    kf->fd = last_opened;
    kf->dir_sync = (flags & SQLITE_OPEN_MAIN_JOURNAL) && (flags & SQLITE_OPEN_CREATE);
    if (kf->dir_sync && name) {
        std::string dir(name);
        size_t slash = dir.rfind('/');
        kf->dir =
            sqlite3_mprintf("%s", slash == std::string::npos ? "." : dir.substr(0, slash).c_str());
    }
    if (kf->main_db && name)
        kf->name = sqlite3_mprintf("%s", name);
    if (rc == SQLITE_OK)
        f->pMethods = &kdb_io;
    else {
        if (kf->real->pMethods)
            kf->real->pMethods->xClose(kf->real);
        sqlite3_free(kf->dir);
        sqlite3_free(kf->name);
        kf->dir = kf->name = nullptr;
    }
    return rc;
}

static int kdb_delete(sqlite3_vfs *, const char *name, int sync_dir)
{
    return real_vfs->xDelete(real_vfs, name, sync_dir);
}

static int kdb_access(sqlite3_vfs *, const char *name, int flags, int *out)
{
    return real_vfs->xAccess(real_vfs, name, flags, out);
}

static int kdb_full_pathname(sqlite3_vfs *, const char *name, int n, char *out)
{
    return real_vfs->xFullPathname(real_vfs, name, n, out);
}

static int kdb_randomness(sqlite3_vfs *, int n, char *out)
{
    return real_vfs->xRandomness(real_vfs, n, out);
}

static int kdb_sleep(sqlite3_vfs *, int us)
{
    return real_vfs->xSleep(real_vfs, us);
}

static int kdb_current_time(sqlite3_vfs *, double *out)
{
    return real_vfs->xCurrentTime(real_vfs, out);
}

static int kdb_last_error(sqlite3_vfs *, int n, char *out)
{
    return real_vfs->xGetLastError ? real_vfs->xGetLastError(real_vfs, n, out) : 0;
}

static int kdb_current_time_int64(sqlite3_vfs *, sqlite3_int64 *out)
{
    if (real_vfs->iVersion >= 2 && real_vfs->xCurrentTimeInt64)
        return real_vfs->xCurrentTimeInt64(real_vfs, out);
    double d = 0;
    int rc = real_vfs->xCurrentTime(real_vfs, &d);
    *out = (sqlite3_int64)(d * 86400000.0);
    return rc;
}

int kvoar_vfs_lock_holder(sqlite3 *db)
{
    sqlite3_file *f = nullptr;
    if (!db || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f ||
        f->pMethods != &kdb_io || ((KdbFile *)f)->fd < 0)
        return 0;
    /* SQLite's locks are on the bytes from its pending byte (1 GB) on: the
    ** pending and reserved bytes and the 510 shared bytes.  Asking on the
    ** descriptor SQLite itself uses leaves its locks alone, as no close of
    ** another descriptor of the file would. */
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x40000000;
    lock.l_len = 512;
    if (fcntl(((KdbFile *)f)->fd, F_GETLK, &lock) != 0 || lock.l_type == F_UNLCK)
        return 0;
    return lock.l_pid > 0 ? (int)lock.l_pid : 0;
}

int kvoar_vfs_register(void)
{
    static std::once_flag once;
    static int result = SQLITE_OK;
    std::call_once(once, [] {
        result = sqlite3_initialize();
        if (result != SQLITE_OK)
            return;
        real_vfs = sqlite3_vfs_find(nullptr);
        if (!real_vfs) {
            result = SQLITE_ERROR;
            return;
        }
        /* The default VFS's writes go through the sysio table; its opens
        ** tell the layer each file's descriptor. */
        if (real_vfs->iVersion >= 3 && real_vfs->xSetSystemCall && real_vfs->xGetSystemCall) {
            real_open = (OpenCall)real_vfs->xGetSystemCall(real_vfs, "open");
            if (real_open)
                real_vfs->xSetSystemCall(real_vfs, "open", (sqlite3_syscall_ptr)seen_open);
            real_vfs->xSetSystemCall(real_vfs, "write", (sqlite3_syscall_ptr)routed_write);
            real_vfs->xSetSystemCall(real_vfs, "pwrite", (sqlite3_syscall_ptr)routed_pwrite);
            real_vfs->xSetSystemCall(real_vfs, "pwrite64", (sqlite3_syscall_ptr)routed_pwrite);
            real_vfs->xSetSystemCall(real_vfs, "ftruncate", (sqlite3_syscall_ptr)routed_ftruncate);
        }
        memset(&kdb_vfs, 0, sizeof kdb_vfs);
        kdb_vfs.iVersion = 2;
        kdb_vfs.szOsFile = (int)sizeof(KdbFile) + real_vfs->szOsFile;
        kdb_vfs.mxPathname = real_vfs->mxPathname;
        kdb_vfs.zName = KVOAR_VFS_NAME;
        kdb_vfs.xOpen = kdb_open;
        kdb_vfs.xDelete = kdb_delete;
        kdb_vfs.xAccess = kdb_access;
        kdb_vfs.xFullPathname = kdb_full_pathname;
        kdb_vfs.xDlOpen = real_vfs->xDlOpen;
        kdb_vfs.xDlError = real_vfs->xDlError;
        kdb_vfs.xDlSym = real_vfs->xDlSym;
        kdb_vfs.xDlClose = real_vfs->xDlClose;
        kdb_vfs.xRandomness = kdb_randomness;
        kdb_vfs.xSleep = kdb_sleep;
        kdb_vfs.xCurrentTime = kdb_current_time;
        kdb_vfs.xGetLastError = kdb_last_error;
        kdb_vfs.xCurrentTimeInt64 = kdb_current_time_int64;
        result = sqlite3_vfs_register(&kdb_vfs, 0);
    });
    return result;
}
