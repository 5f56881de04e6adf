/*
** The library store's handles and operations (see kvoar.h): plain and
** compressed files are handled here; archive members and database files
** pass to kvoar_ar and kvoar_db through one table of operations per store
** kind.
*/
#include "kvoar.h"
#include "kvoar_ar.h"
#include "kvoar_db.h"

#include <climits>
#include <new>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

#include "fs.h"
#include "msg.h"
#include "namedfile.h"
#include "pool.h"
#include "posix.h"
#include "rt_older.h"
#include "sys.h"
#include "sysio.h"

/* The reports of the store: message 7 and friends. */

/* A store kind whose form is not built: say so and answer failure. */
static void kind_unsupported(const char *op, int kind)
{
    kvoarFault("** INTERNAL ERROR: %s(): store kind %d is not supported\n", op, kind);
    // Set after the report, so that the caller sees ENOTSUP whatever the reporting did to errno.
    errno = ENOTSUP;
}

// copy_stream asks for this many bytes at a time and takes a shorter answer as a sign that the
// source is at its end or has failed.
static const int kCopyBlock = 8192;
// Size of the stack piece in which kvoarReadLine gathers characters before it appends them to the
// line.
static const int kReadLinePiece = 128;

/* Formats message number into text when given (else prints it). */
static void report_into(char **text, int number, ...)
{
    va_list ap;
    va_start(ap, number);
    // Without a text of its own the report goes to the capture slot in force, which capturing()
    // sets around a copy, so nested calls deliver their reason to the outermost caller.
    kvoarReportInto(text ? text : kvoarCaptureSlot(), number, MSGF_SYSERR, ap);
    va_end(ap);
}

/*
** Plain open.
*/

/* Open flags of the C library for a mode string ("r", "w+b", "a", ...). */
static int mode_string_oflags(const char *mode)
{
    // Only the first letter and a '+' anywhere count, so "w+b" and "wb+" both give O_RDWR |
    // O_CREAT | O_TRUNC; a first letter other than 'w' or 'a' is taken as reading.
    bool plus = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'w':
        return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a':
        return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default:
        return plus ? O_RDWR : O_RDONLY;
    }
}

static KvoarOpenFlags mode_string_flags(const char *mode)
{
    // The reverse view of a mode string, for the flags kept in the handle: "r+" gives read and
    // write, "a" gives append alone, and 'b' adds nothing.
    KvoarOpenFlags f = 0;
    for (const char *p = mode; *p; p++) {
        if (*p == 'r')
            f |= KVOAR_READ;
        else if (*p == 'w')
            f |= KVOAR_WRITE;
        else if (*p == 'a')
            f |= KVOAR_APPEND;
        else if (*p == '+')
            f |= KVOAR_READ | KVOAR_WRITE;
    }
    return f;
}

static const char *flags_mode_string(KvoarOpenFlags f)
{
    // Read and write together give "w+b", so a C stream opened by these flags starts empty,
    // whereas a descriptor opened by the same flags keeps the file's content. No flags at all give
    // "rb".
    bool rd = f & KVOAR_READ, wr = f & KVOAR_WRITE;
    if (f & KVOAR_APPEND)
        return rd && wr ? "a+b" : "ab";
    if (rd && wr)
        return "w+b";
    if (wr)
        return "wb";
    return "rb";
}

static KvoarHandle *fill_handle(KvoarHandle *rec, const char *path, KvoarOpenFlags flags,
                                int stream_kind, KvoarStream stream)
{
    // The handle is either the caller's record or a new one; owned remembers which, and
    // plain_close frees only the new one. In a caller's record the fields not assigned here keep
    // what they held.
    KvoarHandle *h = rec;
    if (!h) {
        h = (KvoarHandle *)mem_calloc(sizeof *h);
        h->owned = true;
    } else {
        h->owned = false;
    }
    h->path = mem_strdup(path);
    h->flags = flags;
    h->store_kind = STORE_PLAIN;
    h->stream_kind = stream_kind;
    h->stream = stream;
    return h;
}

// Opens path as a descriptor, a C stream or a gzip stream and wraps it in a plain handle. Options
// win over flags: fd_mode rules for a descriptor, mode for the other two, and the write and append
// flags they imply are added to what the handle records. A null path answers null without a
// report; a failed open is reported unless KVOAR_QUIET is set.
KvoarHandle *kvoarOpenStream(KvoarHandle *rec, const char *path, int stream_kind,
                             KvoarOpenFlags flags, const KvoarOpenOptions *opts)
{
    if (!path)
        return nullptr;
    KvoarStream s{};
    const char *mode_text;
    bool ok;

    if (stream_kind == STREAM_FD) {
        int oflags, perm = opts ? opts->permission : -1;
        if (opts && opts->fd_mode >= 0) {
            oflags = opts->fd_mode;
            // The access mode is a value under a mask, not separate bits, so it is compared after
            // masking; testing single bits would misread it.
            int acc = oflags & O_ACCMODE;
            if (acc == O_WRONLY)
                flags |= KVOAR_WRITE;
            if (acc == O_RDWR)
                flags |= KVOAR_READ | KVOAR_WRITE;
            if (oflags & O_APPEND)
                flags |= KVOAR_APPEND;
            if (perm < 0 && (acc == O_WRONLY || acc == O_RDWR))
                perm = 0666;
        } else {
            bool rd = flags & KVOAR_READ, wr = flags & KVOAR_WRITE;
            if (rd && wr) {
                // No O_TRUNC here: an open for both reading and writing updates the file in place.
                oflags = O_CREAT | O_RDWR;
                if (perm < 0)
                    perm = 0666;
            } else if (rd) {
                oflags = O_RDONLY;
                if (perm < 0)
                    perm = 0444;
            } else if (wr) {
                oflags = O_CREAT | O_WRONLY;
                if (perm < 0)
                    perm = 0666;
            } else
                oflags = O_RDONLY;
            // Only a pure write empties the file. KVOAR_WRITE alone gives O_CREAT | O_WRONLY |
            // O_TRUNC, and with KVOAR_APPEND added O_APPEND takes the place of O_TRUNC, so the old
            // content stays.
            if (flags & KVOAR_APPEND)
                oflags |= O_APPEND;
            else if (wr && !rd)
                oflags |= O_TRUNC;
            if (flags & KVOAR_EXCLUSIVE)
                oflags |= O_CREAT | O_EXCL;
        }
        int acc = oflags & O_ACCMODE;
        mode_text = acc == O_RDWR ? "read/write" : acc == O_WRONLY ? "write" : "read";
        // O_CLOEXEC keeps the descriptor out of programs this process starts.
        s.fd = open(path, oflags | O_CLOEXEC, perm < 0 ? 0 : perm);
        ok = s.fd >= 0;
    } else if (stream_kind == STREAM_CFILE || stream_kind == STREAM_GZIP) {
        // A mode given in the options is used as it stands and its meaning added to flags;
        // otherwise the mode is derived from flags, so that both always describe one open.
        const char *mode = opts ? opts->mode : nullptr;
        if (mode)
            flags |= mode_string_flags(mode);
        else
            mode = flags_mode_string(flags);
        mode_text = mode;
        int oflags = mode_string_oflags(mode);
        /* Exclusive opens make lock and temporary files: owner-writable only. */
        int perm = 0666;
        if (flags & KVOAR_EXCLUSIVE) {
            oflags |= O_CREAT | O_EXCL;
            perm = 0644;
        }
        if (stream_kind == STREAM_GZIP && strchr(mode, '+')) {
            /* zlib cannot read and write one stream; fail before touching the file. */
            errno = EINVAL;
            ok = false;
        } else {
            // The file is opened by descriptor first because exclusive creation, close-on-exec and
            // permissions are settled there. fdopen with "w" does not empty a file, so the
            // truncation also has to come from oflags.
            int fd = open(path, oflags | O_CLOEXEC, perm);
            ok = fd >= 0;
            if (ok) {
                if (stream_kind == STREAM_CFILE) {
                    s.fp = fdopen(fd, mode);
                    ok = s.fp != nullptr;
                } else {
                    s.gz = gzdopen(fd, mode);
                    ok = s.gz != nullptr;
                    // gzdopen can fail for lack of memory without setting errno; a zero errno
                    // would leave the report without a cause.
                    if (!ok && errno == 0)
                        errno = ENOMEM;
                }
                // A failed fdopen or gzdopen does not take over the descriptor, so it is closed
                // here, with errno held across the close for the report below.
                if (!ok) {
                    int e = errno;
                    close(fd);
                    errno = e;
                }
            }
        }
    } else {
        errno = EINVAL;
        return nullptr;
    }

    if (!ok) {
        if (!(flags & KVOAR_QUIET))
            kvoarReport(MSGNO_OPEN_FAILED, MSGF_SYSERR,
                        stream_kind == STREAM_GZIP ? "compressed" : "", path, mode_text);
        return nullptr;
    }
    return fill_handle(rec, path, flags, stream_kind, s);
}

// Wraps a stream that is already open. A negative descriptor, a null pointer or an unknown stream
// kind answers null, so a caller may pass the result of a failed open or dup straight in; nothing
// is closed in that case. On success the handle's close also closes the stream.
KvoarHandle *kvoarAdoptStream(KvoarHandle *rec, const char *path, KvoarOpenFlags flags,
                              int stream_kind, KvoarStream stream)
{
    bool none = stream_kind == STREAM_FD      ? stream.fd < 0
                : stream_kind == STREAM_CFILE ? stream.fp == nullptr
                : stream_kind == STREAM_GZIP  ? stream.gz == nullptr
                                              : true;
    if (none)
        return nullptr;
    return fill_handle(rec, path ? path : "", flags, stream_kind, stream);
}

/*
** Reading and writing.
*/

/*
** Handle operations, one table per store kind: plain streams here, archive
** members in kvoar_ar, database files in kvoar_db.  The public calls check
** their arguments and pass on through the table.
*/

struct KvoarHandleOps {
    // Counts are of whole items of size bytes, as in fread. A failed plain read answers -1, but a
    // failed gzip write shows only as a short count, so a writer has to compare the result with
    // the count it asked for.
    int32_t (*read)(KvoarHandle *h, void *buf, int32_t size, int32_t count);
    int32_t (*write)(KvoarHandle *h, const void *data, int32_t size, int32_t count);
    int (*seek)(KvoarHandle *h, int64_t offset, int whence);
    int64_t (*tell)(KvoarHandle *h);
    // The handle comes last here and in ungetc, in the argument order of the C library.
    char *(*fgets)(char *buf, int size, KvoarHandle *h);
    int (*getc)(KvoarHandle *h);
    int (*ungetc)(int c, KvoarHandle *h);
    int (*eof)(KvoarHandle *h);
    int (*error)(KvoarHandle *h);
    int (*stat)(KvoarHandle *h, struct stat *st);
    int (*flush)(KvoarHandle *h);
    int (*sync)(KvoarHandle *h);
    int (*truncate)(KvoarHandle *h, int64_t length);
    // Ends the handle's life. The second argument matters only to archives, which receive it
    // through kvoarCloseArchive; the other two kinds ignore it.
    int (*close)(KvoarHandle *h, int compact_check);
};

// Reads until the buffer is full or the stream ends, since one read or gzread may return less.
// Bytes of an unfinished last item are consumed but not counted: 10 bytes left and items of 4
// answer 2. An error after some bytes arrived still answers -1.
static int32_t plain_read(KvoarHandle *h, void *buf, int32_t size, int32_t count)
{
    // Widened before multiplying: with a 64-bit size_t, 65536 items of 65536 bytes make
    // 4294967296, which would not fit in 32 bits.
    size_t want = (size_t)size * (size_t)count, got = 0;
    char *p = (char *)buf;
    switch (h->stream_kind) {
    case STREAM_FD:
        while (got < want) {
            ssize_t n = read(h->stream.fd, p + got, want - got);
            if (n < 0) {
                // A signal interrupted the call before any byte came; this is no failure, so the
                // read is tried again.
                if (errno == EINTR)
                    continue;
                return -1;
            }
            if (n == 0)
                break;
            got += n;
        }
        return (int32_t)(got / size);
    case STREAM_CFILE: {
        size_t n = fread(buf, size, count, h->stream.fp);
        // A short count is normal at the end of the file; only the stream's error mark turns it
        // into a failure.
        if (n < (size_t)count && ferror(h->stream.fp))
            return -1;
        return (int32_t)n;
    }
    case STREAM_GZIP:
        while (got < want) {
            // gzread answers an int, so a request is capped at 1073741824 bytes to keep the count
            // within its range; the loop fetches the rest. The same cap serves gzwrite.
            size_t chunk = want - got > (1u << 30) ? (1u << 30) : want - got;
            int n = gzread(h->stream.gz, p + got, (unsigned)chunk);
            if (n < 0)
                return -1;
            if (n == 0) {
                /* zlib ends a cut-off stream quietly; it is a read failure here. */
                int err = Z_OK;
                gzerror(h->stream.gz, &err);
                if (err != Z_OK)
                    return -1;
                break;
            }
            got += n;
        }
        return (int32_t)(got / size);
    }
    return -1;
}

// The counterpart of plain_read, looping until everything is written. A descriptor or C stream
// error answers -1; a gzip error ends the loop and leaves a count lower than asked.
static int32_t plain_write(KvoarHandle *h, const void *data, int32_t size, int32_t count)
{
    size_t want = (size_t)size * (size_t)count, put = 0;
    const char *p = (const char *)data;
    switch (h->stream_kind) {
    case STREAM_FD:
        while (put < want) {
            ssize_t n = sysio.write(h->stream.fd, p + put, want - put);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return -1;
            }
            // A write that takes nothing ends the loop, which would otherwise spin without
            // progress; the caller sees the short count.
            if (n == 0)
                break;
            put += n;
        }
        return (int32_t)(put / size);
    case STREAM_CFILE: {
        size_t n = fwrite(data, size, count, h->stream.fp);
        if (n < (size_t)count && ferror(h->stream.fp))
            return -1;
        return (int32_t)n;
    }
    case STREAM_GZIP:
        while (put < want) {
            size_t chunk = want - put > (1u << 30) ? (1u << 30) : want - put;
            int n = gzwrite(h->stream.gz, p + put, (unsigned)chunk);
            if (n <= 0)
                break;
            put += n;
        }
        return (int32_t)(put / size);
    }
    return -1;
}

// Answers 0 or -1 for each stream kind, not the new offset. On a gzip stream offsets count
// uncompressed bytes, zlib does not support SEEK_END, and going back while reading means
// decompressing again from the start.
static int plain_seek(KvoarHandle *h, int64_t offset, int whence)
{
    switch (h->stream_kind) {
    case STREAM_FD:
        return lseek(h->stream.fd, offset, whence) < 0 ? -1 : 0;
    case STREAM_CFILE:
        return fseeko(h->stream.fp, offset, whence) ? -1 : 0;
    case STREAM_GZIP:
        return gzseek(h->stream.gz, (z_off_t)offset, whence) < 0 ? -1 : 0;
    }
    return -1;
}

// The position in the stream's own bytes, uncompressed ones for gzip, or -1. A pipe or FIFO has no
// position and answers -1, which size_of uses to recognise it.
static int64_t plain_tell(KvoarHandle *h)
{
    switch (h->stream_kind) {
    case STREAM_FD:
        return lseek(h->stream.fd, 0, SEEK_CUR);
    case STREAM_CFILE:
        return ftello(h->stream.fp);
    case STREAM_GZIP:
        return gztell(h->stream.gz);
    }
    return -1;
}

static char *plain_fgets(char *buf, int size, KvoarHandle *h)
{
    switch (h->stream_kind) {
    case STREAM_CFILE:
        return fgets(buf, size, h->stream.fp);
    case STREAM_GZIP:
        return gzgets(h->stream.gz, buf, size);
    // A descriptor has no buffer to search, so a block is read, cut after the first newline, and
    // the surplus returned by seeking back. With 100 bytes read and the newline at index 9, keep
    // is 10 and the offset moves back by 90. The descriptor must therefore be seekable.
    case STREAM_FD: {
        ssize_t n;
        do
            n = read(h->stream.fd, buf, size - 1);
        while (n < 0 && errno == EINTR);
        // End of file and a failed read both answer null, as fgets does.
        if (n <= 0)
            return nullptr;
        char *nl = (char *)memchr(buf, '\n', n);
        if (nl) {
            ssize_t keep = nl - buf + 1;
            /* Give the bytes after the line back, so the next read starts there. */
            if (keep < n)
                lseek(h->stream.fd, keep - n, SEEK_CUR);
            n = keep;
        }
        buf[n] = '\0';
        return buf;
    }
    }
    return nullptr;
}

static int plain_getc(KvoarHandle *h)
{
    switch (h->stream_kind) {
    case STREAM_CFILE:
        return getc(h->stream.fp);
    case STREAM_GZIP:
        return gzgetc(h->stream.gz);
    case STREAM_FD: {
        // Unsigned, so that the byte 0xFF comes back as 255 and cannot be confused with the -1 for
        // end or failure.
        unsigned char c;
        ssize_t n;
        do
            n = read(h->stream.fd, &c, 1);
        while (n < 0 && errno == EINTR);
        return n == 1 ? c : -1;
    }
    }
    return -1;
}

// C and gzip streams have room for a pushed-back character; a descriptor has none and answers -1.
static int plain_ungetc(int c, KvoarHandle *h)
{
    switch (h->stream_kind) {
    case STREAM_CFILE:
        return ungetc(c, h->stream.fp);
    case STREAM_GZIP:
        return gzungetc(c, h->stream.gz);
    }
    return -1;
}

// For C and gzip streams this becomes true only after a read has met the end, so it is asked after
// a short read and not before the first one.
static int plain_eof(KvoarHandle *h)
{
    switch (h->stream_kind) {
    case STREAM_CFILE:
        return feof(h->stream.fp);
    case STREAM_GZIP:
        return gzeof(h->stream.gz);
    }
    /* A descriptor read returns short only at the end. */
    return 1;
}

// Also used for archive handles, whose underlying stream is looked at. For gzip only a file system
// error (Z_ERRNO) counts here; a damaged or cut stream shows as -1 from plain_read. A descriptor
// keeps no error state and answers 0.
static int plain_error(KvoarHandle *h)
{
    switch (h->stream_kind) {
    case STREAM_CFILE:
        return ferror(h->stream.fp);
    case STREAM_GZIP: {
        int err = 0;
        gzerror(h->stream.gz, &err);
        return err == Z_ERRNO;
    }
    }
    return 0;
}

// A gzip stream answers -1, since zlib gives no access to the descriptor it reads through.
static int plain_stat(KvoarHandle *h, struct stat *st)
{
    switch (h->stream_kind) {
    case STREAM_FD:
        return fstat(h->stream.fd, st) ? -1 : 0;
    case STREAM_CFILE:
        return fstat(fileno(h->stream.fp), st) ? -1 : 0;
    }
    return -1;
}

// Only a C stream has something to push out here: a descriptor write has already reached the
// system, and a gzip stream is completed when it is closed.
static int plain_flush(KvoarHandle *h)
{
    switch (h->stream_kind) {
    case STREAM_CFILE:
        return fflush(h->stream.fp) ? -1 : 0;
    case STREAM_FD:
    case STREAM_GZIP:
        return 0;
    }
    return -1;
}

static int plain_sync(KvoarHandle *h)
{
    switch (h->stream_kind) {
    case STREAM_FD:
        return sysio.fsync(h->stream.fd) ? -1 : 0;
    case STREAM_CFILE:
        // fsync knows only what the system has received, so the C library's buffer must go out
        // first or its bytes would be missed.
        if (fflush(h->stream.fp))
            return -1;
        return sysio.fsync(fileno(h->stream.fp)) ? -1 : 0;
    case STREAM_GZIP:
        return 0;
    }
    return -1;
}

static int plain_truncate(KvoarHandle *h, int64_t length)
{
    switch (h->stream_kind) {
    case STREAM_FD:
        return ftruncate(h->stream.fd, length) ? -1 : 0;
    case STREAM_CFILE:
        // Buffered bytes are written before the cut; left in the buffer, they would be written
        // after it and could make the file longer again.
        if (fflush(h->stream.fp))
            return -1;
        return ftruncate(fileno(h->stream.fp), length) ? -1 : 0;
    }
    return -1;
}

// The result is that of closing the stream, because a delayed write error may first show there.
// The path is released in either case; the record itself only when fill_handle allocated it.
static int plain_close(KvoarHandle *h, int)
{
    int r = kvoarCloseStream(h);
    mem_free(h->path);
    h->path = nullptr;
    if (h->owned)
        mem_free(h);
    return r;
}

// A database file has no file status to offer through its handle, so kvoarStat on one answers -1.
static int no_stat(KvoarHandle *, struct stat *)
{
    return -1;
}
static int nothing_to_do(KvoarHandle *)
{
    return 0;
}

// Valid only for a handle whose store_kind is STORE_ARCHIVE. The archive table is reached only
// through that kind, and the direct uses below check it first. The same holds for db() and
// STORE_DATABASE.
static KvoarArHandle *ar(KvoarHandle *h)
{
    return (KvoarArHandle *)h;
}
static KvoarDbHandle *db(KvoarHandle *h)
{
    return (KvoarDbHandle *)h;
}

// The tables are filled by position, so each must keep the exact order of KvoarHandleOps; two
// entries of the same type swapped would still compile.
static const KvoarHandleOps plain_handle_ops = {
    plain_read, plain_write, plain_seek, plain_tell,  plain_fgets, plain_getc,     plain_ungetc,
    plain_eof,  plain_error, plain_stat, plain_flush, plain_sync,  plain_truncate, plain_close,
};

/* An archive member reads and writes through its index; the archive file
** underneath is a plain stream for errors, status and sync. */
static const KvoarHandleOps archive_handle_ops = {
    [](KvoarHandle *h, void *b, int32_t s, int32_t n) -> int32_t {
        return kvoar_ar_read(ar(h), b, s, n);
    },
    [](KvoarHandle *h, const void *d, int32_t s, int32_t n) -> int32_t {
        return kvoar_ar_write(ar(h), d, s, n);
    },
    [](KvoarHandle *h, int64_t o, int w) { return kvoar_ar_seek(ar(h), o, w); },
    [](KvoarHandle *h) -> int64_t { return kvoar_ar_tell(ar(h)); },
    [](char *b, int s, KvoarHandle *h) { return kvoar_ar_fgets(b, s, ar(h)); },
    [](KvoarHandle *h) { return kvoar_ar_getc(ar(h)); },
    [](int c, KvoarHandle *h) { return kvoar_ar_ungetc(c, ar(h)); },
    [](KvoarHandle *h) { return kvoar_ar_eof(ar(h)); },
    plain_error,
    plain_stat,
    nothing_to_do,
    plain_sync,
    [](KvoarHandle *h, int64_t l) { return kvoar_ar_truncate(ar(h), l); },
    [](KvoarHandle *h, int check) { return kvoarCloseArchive(ar(h), check); },
};

static const KvoarHandleOps database_handle_ops = {
    [](KvoarHandle *h, void *b, int32_t s, int32_t n) -> int32_t {
        return kvoar_db_read(db(h), b, s, n);
    },
    [](KvoarHandle *h, const void *d, int32_t s, int32_t n) -> int32_t {
        return kvoar_db_write(db(h), d, s, n);
    },
    [](KvoarHandle *h, int64_t o, int w) { return kvoar_db_seek(db(h), o, w); },
    [](KvoarHandle *h) -> int64_t { return kvoar_db_tell(db(h)); },
    [](char *b, int s, KvoarHandle *h) { return kvoar_db_fgets(b, s, db(h)); },
    [](KvoarHandle *h) { return kvoar_db_getc(db(h)); },
    [](int c, KvoarHandle *h) { return kvoar_db_ungetc(c, db(h)); },
    [](KvoarHandle *h) { return kvoar_db_eof(db(h)); },
    [](KvoarHandle *h) { return kvoar_db_error(db(h)); },
    no_stat,
    nothing_to_do,
    nothing_to_do,
    [](KvoarHandle *h, int64_t l) { return kvoar_db_truncate(db(h), l); },
    [](KvoarHandle *h, int) {
        // The closing result is taken before the handle is released, because closing still works
        // on it.
        int r = dbclose_file(db(h));
        kvoar_db_free(db(h));
        return r;
    },
};

// A kind that is neither archive nor database is served as a plain stream, unlike store_ops, which
// answers null for a kind it does not know.
static const KvoarHandleOps *handle_ops(const KvoarHandle *h)
{
    switch (h->store_kind) {
    case STORE_ARCHIVE:
        return &archive_handle_ops;
    case STORE_DATABASE:
        return &database_handle_ops;
    }
    return &plain_handle_ops;
}

int32_t kvoarRead(KvoarHandle *h, void *buf, int32_t size, int32_t count)
{
    if (!h || !buf) {
        kvoarFault("** ERROR: kvoarRead(): Unexpected null archive or buffer\n");
        return -1;
    }
    // Besides answering an empty request, this keeps a zero size from plain_read, which divides by
    // it.
    if (size < 1 || count < 1)
        return 0;
    return handle_ops(h)->read(h, buf, size, count);
}

int32_t kvoarWrite(KvoarHandle *h, const void *data, int32_t size, int32_t count)
{
    if (!h || !data) {
        kvoarFault("** INTERNAL ERROR: kvoarWrite(): Unexpected null archive or buffer\n");
        return -1;
    }
    // An empty write is no error and touches nothing; plain_write also divides by size and relies
    // on this.
    if (size <= 0 || count <= 0)
        return 0;
    return handle_ops(h)->write(h, data, size, count);
}

int kvoarSeek(KvoarHandle *h, int64_t offset, int whence)
{
    return h ? handle_ops(h)->seek(h, offset, whence) : -1;
}

int64_t kvoarTell(KvoarHandle *h)
{
    return h ? handle_ops(h)->tell(h) : -1;
}

// n is the number of bytes to go back from the current position, so a positive n moves towards the
// start.
int kvoarBackUp(KvoarHandle *h, int64_t n)
{
    return kvoarSeek(h, -n, SEEK_CUR);
}

char *kvoarFGets(char *buf, int size, KvoarHandle *h)
{
    if (!h || !buf || size < 1)
        return nullptr;
    return handle_ops(h)->fgets(buf, size, h);
}

int kvoarGetc(KvoarHandle *h)
{
    return h ? handle_ops(h)->getc(h) : -1;
}

int kvoarUngetc(int c, KvoarHandle *h)
{
    return h ? handle_ops(h)->ungetc(c, h) : -1;
}

// Adds the next non-empty line, without its ending, to line and answers 1, or 0 when none is left.
// Line endings before the text are skipped, so blank lines vanish and "\r\n" counts as one ending:
// "a\r\n\r\nb" yields "a", then "b". The caller has to empty line between calls, as text is only
// appended.
int kvoarReadLine(KvoarHandle *h, StrBuf *line)
{
    int c;
    do
        c = kvoarGetc(h);
    while (c == '\r' || c == '\n');
    if (c < 0)
        return 0;
    char piece[kReadLinePiece];
    int n = 0;
    while (c >= 0 && c != '\r' && c != '\n') {
        piece[n++] = (char)c;
        // The piece goes out as soon as it is full, so a line may have any length while the stack
        // buffer stays at 128 characters.
        if (n == kReadLinePiece) {
            dstr_append(line, piece, n);
            n = 0;
        }
        c = kvoarGetc(h);
    }
    // The remainder of the line. A last line without an ending is delivered too, since the end of
    // the stream stops the loop like a newline.
    if (n)
        dstr_append(line, piece, n);
    return 1;
}

// A null handle counts as being at its end, so a loop that runs until the end stops at once.
int kvoarEof(KvoarHandle *h)
{
    return h ? handle_ops(h)->eof(h) : 1;
}

int kvoarError(KvoarHandle *h)
{
    return h ? handle_ops(h)->error(h) : 0;
}

int kvoarStat(KvoarHandle *h, struct stat *st)
{
    if (!h || !st) {
        kvoarFault("** INTERNAL ERROR: kvoarStat(): Unexpected null archive or buffer\n");
        return -1;
    }
    return handle_ops(h)->stat(h, st);
}

int kvoarFlush(KvoarHandle *h)
{
    return h ? handle_ops(h)->flush(h) : -1;
}

int kvoarSync(KvoarHandle *h)
{
    return h ? handle_ops(h)->sync(h) : -1;
}

int kvoarTruncate(KvoarHandle *h, int64_t length)
{
    return h ? handle_ops(h)->truncate(h, length) : -1;
}

// Formats the whole text first and writes it as one item, so success answers 1 and not the number
// of characters; an empty text answers 0. The buffer is static, so two calls must not overlap.
int32_t kvoarVPrintf(KvoarHandle *h, const char *fmt, va_list ap)
{
    static StrBuf out;
    dstr_init(&out, nullptr, nullptr, nullptr);
    dstr_vprintf(&out, fmt, ap);
    int32_t r = kvoarWrite(h, out.text, (int32_t)out.length, 1);
    dstr_free(&out);
    return r;
}

int32_t kvoarPrintf(KvoarHandle *h, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int32_t r = kvoarVPrintf(h, fmt, ap);
    va_end(ap);
    return r;
}

/* Copies the rest of src through put(bytes, n), which answers whether all
** went.  Results: as kvoarCopyStream. */
template <typename Put>
static int copy_stream(Put put, const char *dst_path, KvoarHandle *src, const char *src_path,
                       char **text, const char *kind)
{
    char buf[kCopyBlock];
    for (;;) {
        // With items of one byte the answer is a byte count. A plain source of 20000 bytes gives
        // 8192, 8192 and 3616; one of 16384 needs a third read, which answers 0, to show its end.
        int32_t n = kvoarRead(src, buf, 1, kCopyBlock);
        bool last = false;
        if (n < kCopyBlock) {
            /* An archive member answers -1 at its end (an empty member at
            ** once, one of 8192 bytes at the second read).  Elsewhere -1 is
            ** a failed read, also where the stream claims its end: a
            ** descriptor always does. */
            bool member_end = n < 0 && src && src->store_kind == STORE_ARCHIVE;
            // A short read is accepted only where the source says it has ended; otherwise the copy
            // would pass off a truncated file as complete. Code 8 stands for reading and 9 for
            // writing.
            if ((n < 0 && !member_end) || !kvoarEof(src)) {
                report_into(text, MSGNO_READ_PROBLEM, kind, src_path);
                return 8;
            }
            last = true;
        }
        // The last block is written before the loop ends, and an empty one is never passed on, so
        // put sees only positive counts.
        if (n > 0 && !put(buf, n)) {
            report_into(text, MSGNO_WRITE_PROBLEM, kind, dst_path);
            return 9;
        }
        if (last)
            break;
    }
    if (text)
        *text = nullptr;
    return 0;
}

// Copies what is left of src, from its current position, to dst and closes neither. Answers 0, 8
// when reading failed or 9 when writing failed; the reason goes to text where one is given.
int kvoarCopyStream(KvoarHandle *dst, const char *dst_path, KvoarHandle *src, const char *src_path,
                    char **text, const char *kind)
{
    auto put = [&](const char *bytes, int32_t n) {
        if (!dst) {
            kvoarFault("** INTERNAL ERROR: kvoarWrite(): Unexpected null archive or buffer\n");
            return false;
        }
        // Anything short of the full block is a failure, which also catches gzip errors that show
        // only as a lower count.
        return kvoarWrite(dst, bytes, 1, n) == n;
    };
    return copy_stream(put, dst_path, src, src_path, text, kind);
}

// Closes the stream alone; the path and the record stay for plain_close to release.
int kvoarCloseStream(KvoarHandle *h)
{
    if (!h)
        return -1;
    int r = -1;
    switch (h->stream_kind) {
    case STREAM_FD:
        r = sysio.close(h->stream.fd) ? -1 : 0;
        break;
    case STREAM_CFILE:
        r = fclose(h->stream.fp) ? -1 : 0;
        break;
    case STREAM_GZIP:
        // gzclose writes out the remaining compressed data and the trailer, so its result decides
        // whether a written file is complete.
        r = gzclose(h->stream.gz) == Z_OK ? 0 : -1;
        break;
    }
    h->stream.fp = nullptr;
    return r;
}

/* The handle that serves a bare C or gzip stream: the archive handle that
** reads through it, else tmp made a plain handle around it. */
static KvoarHandle *stream_handle(KvoarHandle *tmp, void *stream, int stream_kind)
{
    if (!stream || (stream_kind != STREAM_CFILE && stream_kind != STREAM_GZIP)) {
        errno = EINVAL;
        return nullptr;
    }
    // A stream may be the one an open archive is read through. Its handle must then serve the
    // call, since a member is read through the archive's index and not straight from the stream.
    if (KvoarArHandle *h = kvoarFindStreamArchive(stream, stream_kind))
        return h;
    *tmp = KvoarHandle();
    tmp->store_kind = STORE_PLAIN;
    tmp->stream_kind = stream_kind;
    if (stream_kind == STREAM_CFILE)
        tmp->stream.fp = (FILE *)stream;
    else
        tmp->stream.gz = (gzFile)stream;
    return tmp;
}

// The temporary handle lives in this frame and is never closed, so the stream stays open and
// remains the caller's. The three functions below work the same way.
int64_t kvoarTellStream(void *stream, int stream_kind)
{
    KvoarHandle tmp;
    KvoarHandle *h = stream_handle(&tmp, stream, stream_kind);
    return h ? kvoarTell(h) : -1;
}

int kvoarSeekStream(void *stream, int stream_kind, int64_t offset, int whence)
{
    KvoarHandle tmp;
    KvoarHandle *h = stream_handle(&tmp, stream, stream_kind);
    return h ? kvoarSeek(h, offset, whence) : -1;
}

int kvoarGetcStream(void *stream, int stream_kind)
{
    KvoarHandle tmp;
    KvoarHandle *h = stream_handle(&tmp, stream, stream_kind);
    return h ? kvoarGetc(h) : -1;
}

int kvoarUngetcStream(int c, void *stream, int stream_kind)
{
    KvoarHandle tmp;
    KvoarHandle *h = stream_handle(&tmp, stream, stream_kind);
    return h ? kvoarUngetc(c, h) : -1;
}

// Answers the library part of path, or null where the path cannot be split; the text is the
// caller's to release with mem_free.
char *kvoarLibraryDir(const char *path)
{
    char *lib;
    return kvoarSplitPath(path, &lib, nullptr, nullptr) == 0 ? lib : nullptr;
}

// Makes a name from base, a random number, a dot and six digits, and answers it as a text the
// caller releases. The name is only looked up, not created, so nothing reserves it. Base may have
// 1024 characters at most.
char *kvoarGenFileNm(const char *base)
{
    if (!base || strlen(base) > 1024) {
        kvoarFault("** INTERNAL ERROR: kvoarGenFileNm() 1.\n");
        return nullptr;
    }
    // The 32 extra bytes cover the longest ending: ten digits, a dot, six digits and the
    // terminator make 18.
    char name[1024 + 32];
    for (int i = 0; i < 10; i++) {
        snprintf(name, sizeof name, "%s%u.%06u", base, sys_random(), sys_random() % 1000000);
        struct stat st;
        if (stat(name, &st) != 0 || !S_ISREG(st.st_mode))
            return mem_strdup(name);
    }
    kvoarFault("** INTERNAL ERROR: kvoarGenFileNm() 2.\n");
    return nullptr;
}

// Folds every kind that is neither archive nor database into plain, so callers have three answers
// to deal with.
int kvoarPathLibraryKind(const char *path)
{
    int kind = kvoarLibraryKind(kvoarPathLibrary(path));
    return kind == STORE_ARCHIVE || kind == STORE_DATABASE ? kind : STORE_PLAIN;
}

int kvoarPathKind(const char *path)
{
    char *unit, *rest;
    if (kvoarSplitPath(path, nullptr, &unit, &rest) != 0)
        return STORE_PLAIN;
    // Only a path with both a unit and something below it can lie inside an archive or database.
    bool in_unit = unit && rest;
    mem_free(unit);
    mem_free(rest);
    /* Files of the library directory itself ("_info", "_lock") are plain. */
    return in_unit ? kvoarPathLibraryKind(path) : STORE_PLAIN;
}

/*
** Whole-file operations, one table per store kind.
*/

struct KvoarStoreOps {
    KvoarHandle *(*open)(const char *path, KvoarOpenFlags flags, int stream_kind,
                         const KvoarOpenOptions *opts);
    /* The open of kvoarOpenByKind: the kind's own stream. */
    KvoarHandle *(*open_by_kind)(const char *path, KvoarOpenFlags flags);
    // 0 when the file can be used in that mode, else -1, like the C library's access.
    int (*access)(const char *path, int mode);
    // For a plain file a missing one answers -1 here but 0 from mod_time, so the two results need
    // different tests.
    int64_t (*file_size)(const char *path);
    int64_t (*mod_time)(const char *path);
    int (*touch)(const char *path);
    int (*delete_file)(const char *path);
    int (*delete_unit)(const char *unit_path);
    /* 0 or -1; the caller reports the failure. */
    int (*rename_unit)(const char *old_path, const char *new_path);
};

// KVOAR_COMPRESSED turns a C stream into a gzip stream; a descriptor stays one, and its caller
// gets the compressed bytes.
static KvoarHandle *plain_open(const char *path, KvoarOpenFlags flags, int stream_kind,
                               const KvoarOpenOptions *opts)
{
    if ((flags & KVOAR_COMPRESSED) && stream_kind == STREAM_CFILE)
        stream_kind = STREAM_GZIP;
    return kvoarOpenStream(nullptr, path, stream_kind, flags, opts);
}

/* size: of the member to be written, when known (else -1). */
static KvoarHandle *archive_open_sized(const char *path, KvoarOpenFlags flags, int stream_kind,
                                       const KvoarOpenOptions *opts, int64_t size)
{
    /* A plain file of that path wins. */
    KvoarHandle *plain = kvoarOpenStream(nullptr, path, stream_kind, flags | KVOAR_QUIET, opts);
    // Where the unit is an archive file, path leads through a file instead of a directory, so the
    // plain open fails without creating anything and the member is opened instead.
    if (plain)
        return plain;
    return kvoar_ar_open_sized(path, flags, stream_kind, size);
}

static KvoarHandle *archive_open(const char *path, KvoarOpenFlags flags, int stream_kind,
                                 const KvoarOpenOptions *opts)
{
    return archive_open_sized(path, flags, stream_kind, opts, -1);
}

static KvoarHandle *database_open(const char *path, KvoarOpenFlags flags, int,
                                  const KvoarOpenOptions *)
{
    int fallback = 0;
    // fallback tells a missing row, where a plain file may still serve, from a failure that is
    // final and returned as it is.
    KvoarHandle *h = kvoar_db_open(path, flags, &fallback);
    if (h || !fallback)
        return h;
    /* No row: a plain file of that path, read quietly. */
    h = kvoarOpenStream(nullptr, path, STREAM_CFILE, KVOAR_READ | KVOAR_QUIET, nullptr);
    if (h)
        return h;
    if (!(flags & KVOAR_QUIET))
        kvoarReport(MSGNO_OPEN_FAILED, MSGF_SYSERR, "", path, "read");
    // Set after the report, which may change errno; the caller is told that the file does not
    // exist.
    errno = ENOENT;
    return nullptr;
}

static KvoarHandle *plain_open_by_kind(const char *path, KvoarOpenFlags flags)
{
    if (!path)
        return nullptr;
    const char *slash = strrchr(path, '/');
    // Only opens for writing make the directory. For "lib/unit/file" that is "lib/unit", while
    // "lib" must exist already. A name without a slash or directly under "/" needs none.
    if ((flags & KVOAR_WRITE) && slash && slash != path) {
        std::string dir(path, (size_t)(slash - path));
        /* One missing level is made, as a library's unit directory. */
        bool failed =
            access(dir.c_str(), R_OK) != 0 && mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST;
        if (failed)
            return nullptr;
    }
    return kvoarOpen(path, flags, STORE_PLAIN, STREAM_CFILE, nullptr);
}

static int plain_access(const char *path, int mode)
{
    return access(path, mode) ? -1 : 0;
}

static int archive_access(const char *path, int mode)
{
    /* The archive file first, then its member. */
    char *arpath = nullptr, *member = nullptr;
    if (!path || kvoar_ar_split(path, &arpath, &member) != 0)
        return -1;
    int r = access(arpath, mode) ? -1 : 0;
    mem_free(arpath);
    mem_free(member);
    // The mode is tested on the archive file alone; the member's own check takes no mode.
    return r != 0 ? r : kvoar_ar_access(path);
}

static int64_t plain_file_size(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 ? (int64_t)st.st_size : -1;
}

/* A file of an archive or database library: its path names a library. */
static bool library_file_path(const char *path)
{
    // The library text is asked for only to see whether the path splits, and is released at once.
    char *lib = nullptr;
    if (!path || kvoarSplitPath(path, &lib, nullptr, nullptr) != 0) {
        kvoarFault("** INTERNAL ERROR: kvoarGetFileSize() 2.\n");
        return false;
    }
    mem_free(lib);
    return true;
}

static int64_t plain_mod_time(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 ? (int64_t)st.st_mtime : 0;
}

// Sets both times to now. A missing file is not created but answers -1.
static int plain_touch(const char *path)
{
    return path && utimensat(AT_FDCWD, path, nullptr, 0) == 0 ? 0 : -1;
}

static int plain_delete_file(const char *path)
{
    return path && unlink(path) == 0 ? 0 : -1;
}

static int plain_delete_unit(const char *unit_path)
{
    // The outcome is judged by what is left. lstat sees a link that points nowhere, which stat
    // would report as gone.
    fs_remove_tree(unit_path, 1, 0, nullptr);
    /* The removal said what it could not remove; what stays is no success. */
    struct stat st;
    if (lstat(unit_path, &st) != 0 && errno == ENOENT)
        return 0;
    errno = ENOTEMPTY;
    return -1;
}

// An archive that is already missing counts as deleted, so deleting twice succeeds.
static int archive_delete_unit(const char *unit_path)
{
    /* The unit is its archive file. */
    if (unlink(unit_path) == 0 || errno == ENOENT)
        return 0;
    kvoarEmit(MSGNO_UNLINK_FAILED, MSGF_AS_WARNING | MSGF_SYSERR, unit_path);
    return -1;
}

/* Plain and archive units are directories or files of their own. */
static int rename_unit_file(const char *old_path, const char *new_path)
{
    // A unit that is not there has nothing to rename and counts as done.
    return rename(old_path, new_path) == 0 || errno == ENOENT ? 0 : -1;
}

static const KvoarStoreOps plain_store_ops = {
    plain_open,  plain_open_by_kind, plain_access,      plain_file_size,  plain_mod_time,
    plain_touch, plain_delete_file,  plain_delete_unit, rename_unit_file,
};

// By kind, archives and databases are opened as descriptors through kvoarOpen, which leads back
// into the same table's open; plain files use a C stream.
static const KvoarStoreOps archive_store_ops = {
    archive_open,
    [](const char *path, KvoarOpenFlags flags) {
        return kvoarOpen(path, flags, STORE_ARCHIVE, STREAM_FD, nullptr);
    },
    archive_access,
    [](const char *path) -> int64_t {
        return library_file_path(path) ? kvoar_ar_file_size(path) : -1;
    },
    kvoar_ar_mod_time,
    kvoar_ar_touch,
    kvoar_ar_delete_file,
    archive_delete_unit,
    rename_unit_file,
};

static const KvoarStoreOps database_store_ops = {
    database_open,
    [](const char *path, KvoarOpenFlags flags) {
        return kvoarOpen(path, flags, STORE_DATABASE, STREAM_FD, nullptr);
    },
    [](const char *path, int) { return kvoar_db_access(path); },
    [](const char *path) -> int64_t {
        return library_file_path(path) ? kvoar_db_file_size(path) : -1;
    },
    kvoar_db_mod_time,
    kvoar_db_touch,
    kvoar_db_delete_file,
    kvoar_db_delete_unit,
    [](const char *old_path, const char *new_path) {
        return kvoar_db_rename_unit(old_path, new_path) == 0 ? 0 : -1;
    },
};

/* The kind's table; none for a kind that is not built. */
static const KvoarStoreOps *store_ops(int store_kind)
{
    switch (store_kind) {
    case STORE_PLAIN:
        return &plain_store_ops;
    case STORE_ARCHIVE:
        return &archive_store_ops;
    case STORE_DATABASE:
        return &database_store_ops;
    }
    return nullptr;
}

// Opens through the table of the store kind. A null or empty path and an unknown kind answer null
// without any report.
KvoarHandle *kvoarOpen(const char *path, KvoarOpenFlags flags, int store_kind, int stream_kind,
                       const KvoarOpenOptions *opts)
{
    if (!path || !*path)
        return nullptr;
    const KvoarStoreOps *ops = store_ops(store_kind);
    return ops ? ops->open(path, flags, stream_kind, opts) : nullptr;
}

// Opens with the stream that suits the store kind. For plain files opened for writing it also
// makes one missing directory level, which kvoarOpen does not.
KvoarHandle *kvoarOpenByKind(const char *path, KvoarOpenFlags flags, int store_kind)
{
    const KvoarStoreOps *ops = store_ops(store_kind);
    return ops ? ops->open_by_kind(path, flags) : nullptr;
}

// Closes the stream and releases the handle in one step, so a handle that an open allocated must
// not be touched afterwards, whatever the result.
int kvoarClose(KvoarHandle *h, int compact_check)
{
    if (!h) {
        kvoarFault("** INTERNAL ERROR: kvoarClose(): null object encountered\n");
        return -1;
    }
    return handle_ops(h)->close(h, compact_check);
}

int kvoarCloseFile(KvoarHandle *h)
{
    return kvoarClose(h, 0);
}

int kvoarAccess(const char *path, int mode, int store_kind)
{
    const KvoarStoreOps *ops = store_ops(store_kind);
    if (!ops) {
        kind_unsupported("kvoarAccess", store_kind);
        return -1;
    }
    return ops->access(path, mode);
}

int64_t kvoarGetFileSize(const char *path, int store_kind)
{
    const KvoarStoreOps *ops = store_ops(store_kind);
    if (!ops) {
        kind_unsupported("kvoarGetFileSize", store_kind);
        return -1;
    }
    return ops->file_size(path);
}

int64_t kvoarGetModTime(const char *path, int store_kind)
{
    const KvoarStoreOps *ops = store_ops(store_kind);
    if (!ops) {
        kind_unsupported("kvoarGetModTime", store_kind);
        return 0;
    }
    return ops->mod_time(path);
}

int kvoarTouch(const char *path, int store_kind)
{
    const KvoarStoreOps *ops = store_ops(store_kind);
    if (!ops) {
        kind_unsupported("kvoarTouch", store_kind);
        return -1;
    }
    return ops->touch(path);
}

/* Deletes what a failed copy left at path. */
static void delete_partial(const char *path, int kind)
{
    // A plain leftover is removed silently; for the other kinds a failed removal is reported by
    // kvoarRemoveFile.
    if (kind == STORE_PLAIN)
        unlink(path);
    else
        kvoarRemoveFile(path, kind);
}

/* True when dst and src name one file: the same file of the file system
** (also through a link or another spelling of the path), or one file of one
** archive or database library. */
static bool same_store_file(const char *dst, int dst_kind, const char *src, int src_kind)
{
    if (dst_kind != src_kind || !dst || !src)
        return false;
    // Only a definite 1 counts as the same file, so a destination that does not exist yet passes.
    if (dst_kind == STORE_PLAIN)
        return fs_same_file(dst, src) == 1;
    if (dst_kind != STORE_ARCHIVE && dst_kind != STORE_DATABASE)
        return false;
    char *dl = nullptr, *du = nullptr, *dr = nullptr, *sl = nullptr, *su = nullptr, *sr = nullptr;
    bool same = false;
    // Unit and remainder are compared as text, a missing remainder counting as empty; only the
    // library directory can be spelled in several ways. "lib/u/f" and "./lib/u/f" are therefore
    // one file.
    if (kvoarSplitPath(dst, &dl, &du, &dr) == 0 && kvoarSplitPath(src, &sl, &su, &sr) == 0 && du &&
        su && strcmp(du, su) == 0 && strcmp(dr ? dr : "", sr ? sr : "") == 0) {
        char dc[PATH_MAX], sc[PATH_MAX];
        // If either library cannot be resolved, for instance because it does not exist yet, the
        // directories are compared as they are written.
        same = realpath(dl, dc) && realpath(sl, sc) ? strcmp(dc, sc) == 0 : strcmp(dl, sl) == 0;
    }
    mem_free(dl);
    mem_free(du);
    mem_free(dr);
    mem_free(sl);
    mem_free(su);
    mem_free(sr);
    return same;
}

/*
** Copies the open source into the plain file dst as every named file is
** written (namedfile): a regular file through a temporary beside it and
** one rename, so that a failure, a full disk or a crash leaves the old
** file whole, with its mode; a link followed and kept; a device or a FIFO
** written in place; a loop or a directory refused.  Closes in.  Results:
** as kvoarCopy.
*/
static int copy_to_plain(const char *dst, KvoarHandle *in, const char *src, char **text,
                         const char *kind)
{
    const char *slash = strrchr(dst, '/');
    if (slash && slash != dst) {
        /* One missing level is made, as a library's unit directory. */
        std::string dir(dst, (size_t)(slash - dst));
        // The result of mkdir is not looked at, because a directory that could not be made lets
        // the open below fail, and that is reported.
        if (access(dir.c_str(), R_OK) != 0)
            mkdir(dir.c_str(), 0777);
    }
    NamedFile out;
    int opened = namedfile_open(&out, dst);
    // The destination is one of the files this run reads, so it is left alone. The source still
    // has to be closed, as this function does on every way out.
    if (opened == NAMEDFILE_INPUT) {
        kvoarCloseFile(in);
        std::string why = "\"" + std::string(dst) + "\" is \"" + out.input +
                          "\", a file this run reads: not copied.";
        kvoarReport(MSGNO_ERROR_TEXT, 0, why.c_str());
        errno = EINVAL;
        return 7;
    }
    if (opened != NAMEDFILE_OK) {
        kvoarCloseFile(in);
        // Closing the source may change errno, and the report adds the system's text for it, so
        // the cause kept in out is put back first.
        errno = out.error;
        report_into(text, MSGNO_OPEN_FAILED, kind, dst, "write");
        return 7;
    }
    auto put = [&](const char *bytes, int32_t n) {
        if (namedfile_write(&out, bytes, (size_t)n) == 0)
            return true;
        errno = out.error;
        return false;
    };
    int code = copy_stream(put, dst, in, src, text, kind);
    kvoarCloseFile(in);
    if (code != 0) {
        // The temporary is dropped and the old file stays; errno is held across that so the caller
        // still sees why the copy failed.
        int e = errno;
        namedfile_abort(&out);
        errno = e;
    } else if (namedfile_commit(&out) != 0) {
        // The new content takes the destination's place only in the commit, so a failure there is
        // a write failure although every block was accepted.
        errno = out.error;
        report_into(text, MSGNO_WRITE_PROBLEM, kind, dst);
        code = 9;
    }
    return code;
}

/* The bytes left to read from the start of the open source, when known: -1
** for a stream (a FIFO) or a compressed file. */
static int64_t size_of(KvoarHandle *in)
{
    struct stat st;
    switch (in->store_kind) {
    case STORE_PLAIN:
        // The status gives the size of the whole file, which is what remains only at position 0. A
        // stream without a position answers -1 and is unknown too.
        if (in->stream_kind == STREAM_GZIP || kvoarTell(in) != 0)
            return -1;
        return kvoarStat(in, &st) == 0 && S_ISREG(st.st_mode) ? (int64_t)st.st_size : -1;
    case STORE_ARCHIVE:
        // A compressed member's stored length is not the number of bytes it will yield, so it
        // counts as unknown, as does a member whose end is not known.
        return !ar(in)->gz && ar(in)->mem_end >= 0 ? ar(in)->mem_end - ar(in)->data_start : -1;
    case STORE_DATABASE:
        return db(in)->size;
    }
    return -1;
}

/* Copies the open source in (closed here) to dst; size: the bytes it
** holds, when the caller knows (else -1).  Results: as kvoarCopy. */
static int copy_from(const char *dst, int dst_kind, KvoarHandle *in, const char *src, char **text,
                     const char *kind, int64_t size = -1)
{
    if (dst_kind == STORE_PLAIN)
        return copy_to_plain(dst, in, src, text, kind);
    /* An archive destination is opened for reading too (its index is read). */
    KvoarOpenFlags out_flags =
        KVOAR_WRITE | KVOAR_QUIET | (dst_kind == STORE_ARCHIVE ? (KvoarOpenFlags)KVOAR_READ : 0u);
    /* An archive member gets the size before the data, so that ar reads
    ** the archive at every step of the copy. */
    KvoarHandle *out = dst_kind != STORE_ARCHIVE ? kvoarOpenByKind(dst, out_flags, dst_kind)
                       : dst && *dst ? archive_open_sized(dst, out_flags, STREAM_FD, nullptr,
                                                          size >= 0 ? size : size_of(in))
                                     : nullptr;
    if (!out) {
        // errno belongs to the failed open and must outlast closing the source, because the report
        // names the cause.
        int e = errno;
        kvoarCloseFile(in);
        errno = e;
        report_into(text, MSGNO_OPEN_FAILED, kind, dst, "write");
        return 7;
    }
    int code = kvoarCopyStream(out, dst, in, src, text, kind);
    kvoarCloseFile(in);
    /* A database or an archive drops what a failed copy wrote when it is
    ** closed, and keeps the old file; deleting the destination then would
    ** lose it. */
    bool keeps_old = out->store_kind == STORE_DATABASE || out->store_kind == STORE_ARCHIVE;
    // The failed copy has to be given up before the close, which would otherwise complete the
    // half-written file.
    if (code != 0 && out->store_kind == STORE_DATABASE)
        kvoar_db_abandon(db(out));
    if (code != 0 && out->store_kind == STORE_ARCHIVE)
        kvoar_ar_abandon(ar(out));
    // Data can still fail to arrive when the handle is closed, so this turns a copy that looked
    // good into code 10; an earlier failure keeps its own code.
    if (kvoarCloseFile(out) != 0 && code == 0) {
        report_into(text, MSGNO_CLOSE_PROBLEM, kind, dst);
        code = 10;
    }
    // Only a destination opened as a plain stream leaves a partial file to remove.
    if (code != 0 && !keeps_old)
        delete_partial(dst, dst_kind);
    return code;
}

/* The file of the file system that holds a store file: a plain file is
** its own, an archive member its unit's archive, a database file its
** library's database; empty for a path of no library. */
static std::string holder_of(const char *path, int kind)
{
    if (kind == STORE_PLAIN)
        return path;
    char *lib = nullptr, *unit = nullptr;
    std::string holder;
    // For "lib/u/f" an archive gives "lib/u", and a database gives the KVOAR_DB_FILE inside "lib".
    // Without a unit the answer stays empty, which callers take as no holder.
    if (kvoarSplitPath(path, &lib, &unit, nullptr) == 0 && lib && unit && *unit)
        holder = std::string(lib) + "/" + (kind == STORE_ARCHIVE ? unit : KVOAR_DB_FILE);
    mem_free(lib);
    mem_free(unit);
    return holder;
}

/* Whether a and b are one file of the file system, or, where neither is
** there yet, would be made as one: the same name in the same folder once
** their links are followed. */
static bool same_place(const char *a, const char *b)
{
    if (fs_same_file(a, b) == 1)
        return true;
    std::string ta, tb;
    struct stat st;
    // Had both been one existing file, the first test would have said so; if either exists now,
    // they are different files.
    if (namedfile_resolve(a, &ta) != 0 || namedfile_resolve(b, &tb) != 0 ||
        lstat(ta.c_str(), &st) == 0 || lstat(tb.c_str(), &st) == 0)
        return false;
    // Splits off the last name: "a/b" gives "a" and "b", "b" gives "." and "b", and "/b" gives "/"
    // and "b". The directories are then compared as files, so two spellings of one folder match.
    auto split = [](const std::string &p, std::string *dir) {
        size_t slash = p.rfind('/');
        *dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
        return slash == std::string::npos ? p : p.substr(slash + 1);
    };
    std::string da, db;
    return split(ta, &da) == split(tb, &db) && fs_same_file(da.c_str(), db.c_str()) == 1;
}

// Tells whether writing file would hit the archive or database that holds path, even where neither
// is there yet. A path of no library has no holder and answers false.
bool kvoarIsHolder(const char *file, const char *path, int kind)
{
    std::string holder = file && path ? holder_of(path, kind) : "";
    return !holder.empty() && same_place(file, holder.c_str());
}

// Runs before either side is opened and answers true, with the reason reported and errno EINVAL,
// when the copy must not happen. Sides of different kinds are compared by the file that holds
// them, sides of one kind by the file they name.
static bool refuse_same_file(const char *dst, int dst_kind, const char *src, int src_kind)
{
    if (dst && src && dst_kind != src_kind) {
        /* A plain file that is the archive or the database holding the
        ** other side: writing it would destroy every file held there. */
        std::string d = holder_of(dst, dst_kind), s = holder_of(src, src_kind);
        if (!d.empty() && !s.empty() && fs_same_file(d.c_str(), s.c_str()) == 1) {
            std::string why = dst_kind == STORE_PLAIN
                                  ? "\"" + std::string(dst) + "\" is the file that holds \"" + src +
                                        "\": not copied."
                                  : "\"" + std::string(src) + "\" is the file that holds \"" + dst +
                                        "\": not copied into itself.";
            kvoarReport(MSGNO_ERROR_TEXT, 0, why.c_str());
            errno = EINVAL;
            return true;
        }
    }
    if (!same_store_file(dst, dst_kind, src, src_kind))
        return false;
    /* Opening the destination for writing would delete the source.  A
    ** caller that takes the reasons of its copies gets this one too. */
    if (kvoarCaptureSlot()) {
        std::string why = "\"" + std::string(src) + "\" and \"" + dst +
                          "\" are the same file: not copied onto itself.";
        kvoarReport(MSGNO_ERROR_TEXT, 0, why.c_str());
    } else {
        kvoarFault("** ERROR: kvoarCopy(): \"%s\" and \"%s\" are the same file\n", src, dst);
    }
    errno = EINVAL;
    return true;
}

// Checks, opens the source and passes it on. Answers 0, -1 when refused, 7 when a side cannot be
// opened, 8 for reading, 9 for writing and 10 for closing; a copy between databases answers what
// kvoar_db_copy does.
static int copy_files(const char *dst, int dst_kind, const char *src, int src_kind, char **text,
                      const char *kind)
{
    if (refuse_same_file(dst, dst_kind, src, src_kind))
        return -1;
    // Between databases the copy is left to kvoar_db_copy, whose third argument is 0 here and 1
    // for a move. It only flags a missing source, so the report is made here.
    if (dst_kind == STORE_DATABASE && src_kind == STORE_DATABASE) {
        int missing = 0;
        int code = kvoar_db_copy(dst, src, 0, &missing);
        if (missing)
            report_into(text, MSGNO_OPEN_FAILED, kind, src, "read");
        return code;
    }
    /* Opened quietly, so that the report names the caller's kind word. */
    KvoarHandle *in = kvoarOpenByKind(src, KVOAR_READ | KVOAR_QUIET, src_kind);
    if (!in) {
        report_into(text, MSGNO_OPEN_FAILED, kind, src, "read");
        return 7;
    }
    return copy_from(dst, dst_kind, in, src, text, kind);
}

/* Runs copy with the capture slot set to text (unless a capture is on). */
template <typename Copy> static int capturing(char **text, Copy copy)
{
    // Only the call that set the slot clears it again. An inner call therefore leaves an outer
    // capture in force, and a null text captures nothing.
    bool mine = false;
    if (text)
        *text = nullptr;
    if (!kvoarCaptureSlot() && text) {
        kvoarSetCaptureSlot(text);
        mine = true;
    }
    int code = copy();
    if (mine)
        kvoarSetCaptureSlot(nullptr);
    return code;
}

// Whether kvoarSpoolOpen may try a file without a name; when false it goes straight to a named
// temporary.
static bool unnamed_spools = true;

// Answers the former setting, so that a caller can put it back.
int kvoarSpoolUseUnnamedFiles(int on)
{
    bool old = unnamed_spools;
    unnamed_spools = on != 0;
    return old;
}

// Opens an empty spool for reading and writing in the library directory of dst, or in the current
// directory where dst names no library. Answers the descriptor, which the caller closes, or -1.
int kvoarSpoolOpen(const char *dst)
{
    char *lib = nullptr;
    std::string dir = ".";
    if (dst && kvoarSplitPath(dst, &lib, nullptr, nullptr) == 0 && lib && *lib)
        dir = lib;
    mem_free(lib);
    /* Unnamed where the file system allows, so that nothing is left when
    ** the process dies; else a temporary of the named-file module's kind,
    ** unlinked at once: one that a kill left in between is known for a
    ** leftover and removed by the next spool made there. */
    int fd = unnamed_spools ? open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1;
    // Makes the switched-off case look like a file system without unnamed files, so that both take
    // the same way below.
    if (!unnamed_spools)
        errno = EOPNOTSUPP;
    // With a missing or closed directory, a full disk or a read-only file system a named file
    // would fail as well, so it is not tried.
    if (fd < 0 && errno != ENOENT && errno != EACCES && errno != ENOSPC && errno != EROFS) {
        std::string name;
        fd = namedfile_make_temp(dir + "/" KVOAR_SPOOL_NAME, &name);
        // The open descriptor keeps the data alive without a name, and the space is freed when the
        // last descriptor closes.
        if (fd >= 0)
            unlink(name.c_str());
    }
    return fd;
}

/* A range of a spool read as a C stream, by offset, so that any number
** of ranges of one spool read at once. */
struct SpoolRange {
    // Borrowed from the caller: closing the stream leaves the spool open, so the spool must stay
    // open as long as a range is being read.
    int fd;
    // The next byte to read and the first byte past the range; equal values mean an empty or
    // finished range.
    int64_t at, end;
};

static ssize_t spool_range_read(void *cookie, char *buf, size_t n)
{
    SpoolRange *r = (SpoolRange *)cookie;
    if (r->at >= r->end)
        return 0;
    // Never reads into the neighbouring range: with at 100, end 150 and a request for 4096 bytes,
    // 50 are asked for.
    if ((int64_t)n > r->end - r->at)
        n = (size_t)(r->end - r->at);
    ssize_t got;
    // pread leaves the shared file offset alone, so ranges neither disturb each other nor an
    // append to the same spool.
    do
        got = pread(r->fd, buf, n, (off_t)r->at);
    while (got < 0 && errno == EINTR);
    if (got == 0) { /* the spool lost bytes it held */
        errno = EIO;
        return -1;
    }
    if (got > 0)
        r->at += got;
    return got;
}

static int spool_range_close(void *cookie)
{
    delete (SpoolRange *)cookie;
    return 0;
}

// Wraps size bytes of the spool, from offset at, in a read-only handle. src is only the name the
// handle carries. Once the stream exists it owns the range record, which spool_range_close
// deletes; if it cannot be made, the record is deleted here.
static KvoarHandle *open_spool_range(int spool, int64_t at, int64_t size, const char *src)
{
    cookie_io_functions_t io = {spool_range_read, nullptr, nullptr, spool_range_close};
    SpoolRange *r = new (std::nothrow) SpoolRange{spool, at, at + size};
    FILE *fp = r ? fopencookie(r, "r", io) : nullptr;
    if (!fp) {
        delete r;
        return nullptr;
    }
    KvoarStream s;
    s.fp = fp;
    return kvoarAdoptStream(nullptr, src, KVOAR_READ, STREAM_CFILE, s);
}

/* Appends what in holds (closed here) to the spool; on failure the spool
** is cut back to where it was.  Results: as kvoarReadAhead. */
static int spool_in(const char *dst, int spool, KvoarHandle *in, const char *src, char **text,
                    const char *kind, int64_t *at, int64_t *size)
{
    // Moves to the end of the spool and remembers it as the start of the new range. dup shares
    // this offset, so the copy below appends; two appends to one spool must not run at once.
    off_t start = spool >= 0 ? lseek(spool, 0, SEEK_END) : -1;
    KvoarStream s;
    // A duplicate, so that closing out leaves the caller's spool open. dup does not carry the
    // close-on-exec flag over, so it is set anew. If the seek or dup failed, -1 makes the adoption
    // answer null.
    s.fd = start >= 0 ? dup(spool) : -1;
    if (s.fd >= 0)
        fcntl(s.fd, F_SETFD, FD_CLOEXEC);
    KvoarHandle *out = kvoarAdoptStream(nullptr, dst, KVOAR_WRITE, STREAM_FD, s);
    if (!out) {
        int e = errno;
        kvoarCloseFile(in);
        errno = e;
        report_into(text, MSGNO_WRITE_PROBLEM, kind, dst);
        return 9;
    }
    int code = kvoarCopyStream(out, dst, in, src, text, kind);
    kvoarCloseFile(in);
    off_t end = lseek(spool, 0, SEEK_END);
    if (kvoarCloseFile(out) != 0 && code == 0) {
        report_into(text, MSGNO_WRITE_PROBLEM, kind, dst);
        code = 9;
    }
    // Catches a failed seek, which gives -1, and a spool that became shorter; either would produce
    // a negative size.
    if (code == 0 && end < start) {
        report_into(text, MSGNO_WRITE_PROBLEM, kind, dst);
        code = 9;
    }
    if (code != 0) {
        int e = errno;
        // Takes the partial data off again, so that earlier ranges stay valid and the next one
        // starts where this one did.
        sysio.ftruncate(spool, start);
        errno = e;
        return code;
    }
    *at = start;
    *size = end - start;
    return 0;
}

// First half of a copy done in two steps: the source is read into the spool now, and
// kvoarCopyReadAhead writes dst later. The range is set to 0 and 0 first, so a failure leaves it
// empty. The copy is refused here already if both sides are one file.
int kvoarReadAhead(const char *dst, int dst_kind, int spool, const char *src, int src_kind,
                   char **text, const char *kind, int64_t *at, int64_t *size)
{
    *at = *size = 0;
    if (!kind)
        kind = "";
    return capturing(text, [&] {
        if (refuse_same_file(dst, dst_kind, src, src_kind))
            return -1;
        KvoarHandle *in = kvoarOpenByKind(src, KVOAR_READ | KVOAR_QUIET, src_kind);
        if (!in) {
            report_into(text, MSGNO_OPEN_FAILED, kind, src, "read");
            return 7;
        }
        return spool_in(dst, spool, in, src, text, kind, at, size);
    });
}

// Like kvoarReadAhead, but the content comes from a range of another spool, for a source that was
// itself only read ahead. src is not opened; it serves the same-file check and the reports.
// Failure to open the range answers 8.
int kvoarReadAheadSpooled(const char *dst, int dst_kind, int spool, int from, int64_t from_at,
                          int64_t from_size, const char *src, int src_kind, char **text,
                          const char *kind, int64_t *at, int64_t *size)
{
    *at = *size = 0;
    if (!kind)
        kind = "";
    return capturing(text, [&] {
        if (refuse_same_file(dst, dst_kind, src, src_kind))
            return -1;
        KvoarHandle *in = open_spool_range(from, from_at, from_size, src);
        if (!in) {
            report_into(text, MSGNO_READ_PROBLEM, kind, src);
            return 8;
        }
        return spool_in(dst, spool, in, src, text, kind, at, size);
    });
}

// Second half of the copy: writes the spooled range to dst. src is again only a name for the check
// and the reports. The range stays in the spool and may be copied more than once.
int kvoarCopyReadAhead(const char *dst, int dst_kind, int spool, int64_t at, int64_t size,
                       const char *src, int src_kind, char **text, const char *kind)
{
    if (!kind)
        kind = "";
    return capturing(text, [&] {
        // Asked again because the destination is opened only now, and what the two paths name may
        // have changed since the reading.
        if (refuse_same_file(dst, dst_kind, src, src_kind))
            return -1;
        KvoarHandle *in = open_spool_range(spool, at, size, src);
        if (!in) {
            report_into(text, MSGNO_READ_PROBLEM, kind, src);
            return 8;
        }
        // The size is handed over because the range's stream has no seek function, so size_of
        // could not find it.
        return copy_from(dst, dst_kind, in, src, text, kind, size);
    });
}

int kvoarCopy(const char *dst, int dst_kind, const char *src, int src_kind, char **text,
              const char *kind)
{
    return capturing(
        text, [&] { return copy_files(dst, dst_kind, src, src_kind, text, kind ? kind : ""); });
}

// Moves by copying and then deleting the source, except between two databases. A file moved onto
// itself falls through to kvoarCopy, which refuses it, so its only copy is not deleted.
int kvoarMove(const char *dst, int dst_kind, const char *src, int src_kind, char **text,
              const char *kind)
{
    if (dst_kind == STORE_DATABASE && src_kind == STORE_DATABASE &&
        !same_store_file(dst, dst_kind, src, src_kind)) {
        /* Within one database only the row is renamed. */
        return capturing(text, [&] {
            int missing = 0;
            int code = kvoar_db_copy(dst, src, 1, &missing);
            if (missing)
                report_into(text, MSGNO_OPEN_FAILED, kind ? kind : "", src, "read");
            return code;
        });
    }
    int code = kvoarCopy(dst, dst_kind, src, src_kind, text, kind);
    /* A source that stays where it was was not moved. */
    if (code == 0 && kvoarDeleteFilePath(src, src_kind) != 0 && errno != ENOENT &&
        errno != ENOTDIR) {
        report_into(text, MSGNO_UNLINK_FAILED, src);
        code = -1;
    }
    return code;
}

// Only databases have transactions. For other kinds begin and end answer 0, so callers need not
// ask for the kind first.
int kvoarBeginTransaction(const char *path, int store_kind)
{
    if (store_kind != STORE_DATABASE)
        return 0;
    DbInfo *info = dbinfo_of_path(path, nullptr, nullptr);
    return info ? dbbegin_transaction(info) : -1;
}

// Answers -1 for plain files and archives, whose changes cannot be taken back this way; a caller
// must not take the undo as done.
int kvoarUndoTransaction(const char *path, int store_kind)
{
    if (store_kind != STORE_DATABASE)
        return -1;
    DbInfo *info = dbinfo_of_path(path, nullptr, nullptr);
    return info ? dbundo_transaction(info) : -1;
}

// Ending a transaction is where its changes are settled, so reports made meanwhile are captured
// into text, which is null when there were none.
int kvoarEndTransaction(const char *path, int store_kind, char **text)
{
    if (text)
        *text = nullptr;
    if (store_kind != STORE_DATABASE)
        return 0;
    return capturing(text, [&] {
        DbInfo *info = dbinfo_of_path(path, nullptr, nullptr);
        return info ? dbend_transaction(info) : -1;
    });
}

// Answers the store's own result; the general warning about a failed deletion is added by
// remove_file, so a plain file's failure is silent here.
int kvoarDeleteFilePath(const char *path, int store_kind)
{
    const KvoarStoreOps *ops = store_ops(store_kind);
    if (!ops) {
        kind_unsupported("kvoarDeleteFilePath", store_kind);
        return -1;
    }
    return ops->delete_file(path);
}

/* kvoarRemoveFile with the deletion's result (errno kept). */
static int remove_file(const char *path, int store_kind)
{
    char **slot = kvoarCaptureSlot();
    // Notes whether the slot already held words, so that an older message is not mistaken for the
    // reason of this deletion.
    bool said = slot && *slot;
    if (kvoarDeleteFilePath(path, store_kind) == 0)
        return 0;
    int e = errno;
    // A file that is not there still answers -1 with its errno, but gives no warning.
    if (e != ENOENT && e != ENOTDIR) {
        /* Where the store gave its words to the caller's slot, they are the
        ** reason; errno's text would tell less, or something stale. */
        bool worded = !said && slot && *slot;
        kvoarEmit(MSGNO_UNLINK_FAILED, MSGF_AS_WARNING | (worded ? 0u : (unsigned)MSGF_SYSERR),
                  path);
    }
    errno = e;
    return -1;
}

void kvoarRemoveFile(const char *path, int store_kind)
{
    remove_file(path, store_kind);
}

// For a plain file a bare unlink that reports nothing; for archives and databases a failure other
// than a missing file is also reported.
int kvoarUnlink(const char *path, int store_kind)
{
    if (store_kind == STORE_PLAIN)
        return unlink(path) == 0 ? 0 : -1;
    return remove_file(path, store_kind);
}

int kvoarDeleteUnit(const char *unit_path, int store_kind)
{
    const KvoarStoreOps *ops = store_ops(store_kind);
    if (!ops) {
        kind_unsupported("kvoarDeleteUnit", store_kind);
        return -1;
    }
    return ops->delete_unit(unit_path);
}

// The table entries answer 0 or -1 without the general message, which is given here with both
// paths and the system's reason.
int kvoarRenameUnit(const char *old_path, const char *new_path, int store_kind)
{
    const KvoarStoreOps *ops = store_ops(store_kind);
    if (!ops) {
        kind_unsupported("kvoarRenameUnit", store_kind);
        return -1;
    }
    if (ops->rename_unit(old_path, new_path) == 0)
        return 0;
    kvoarEmit(MSGNO_RENAME_FAILED, MSGF_AS_WARNING | MSGF_SYSERR, "", old_path, new_path);
    return -1;
}

// Closes the archive of a unit if this process has it open, passing 1 as the compact check where
// kvoarCloseFile passes 0. A path without a unit, or an archive that is not open, leaves nothing
// to do and answers 1.
int kvoarCloseUnit(const char *unit_path)
{
    char *lib = nullptr, *unit = nullptr;
    if (!unit_path || kvoarSplitPath(unit_path, &lib, &unit, nullptr) != 0 || !unit) {
        mem_free(lib);
        mem_free(unit);
        return 1;
    }
    std::string arpath = std::string(lib) + "/" + unit;
    mem_free(lib);
    mem_free(unit);
    KvoarArHandle *h = kvoarFindOpenArchive(arpath.c_str(), nullptr);
    return h ? kvoarCloseArchive(h, 1) : 1;
}

// Creates a file under a random name and answers its open handle. tmpl must be writable and end in
// "XXXXXX", which is replaced in place, so after success it holds the name used.
KvoarHandle *kvoarMkTemp(char *tmpl, int store_kind)
{
    static const char alphabet[] = "0123456789abcdefghijkmnqrstvwxyz";
    size_t len = tmpl ? strlen(tmpl) : 0;
    if (len < 6 || strcmp(tmpl + len - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    char *x = tmpl + len - 6;
    for (int tries = 0; tries < 5000; tries++) {
        uint32_t v = sys_random();
        // Each character takes five bits of v, and the alphabet has exactly 32 entries, so every
        // index is valid. For v = 33 the indices are 1, 1, 0, 0, 0, 0, which gives "110000".
        for (int i = 0; i < 6; i++)
            x[i] = alphabet[(v >> (5 * i)) & 31];
        KvoarHandle *h = kvoarOpenByKind(
            tmpl, KVOAR_READ | KVOAR_WRITE | KVOAR_EXCLUSIVE | KVOAR_QUIET, store_kind);
        if (h)
            return h;
        // Only a name already taken is worth another try; any other error would repeat for every
        // name, so it is returned at once.
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}
