/*
** kvoar_ar: the archive form of the library store.  See kvoar_ar.h.
**
** All I/O on the archive goes through pread/pwrite at the handle's
** absolute position, so the descriptor's own offset never matters
** (except under a gzip reader, which reads from a duplicate); writes,
** truncations and the close take the sysio table.
**
** A member being written whose size is known (a copy) carries its size
** from the start, under the free-space marker in its name field until its
** close writes the name, the last step of writing it: ar and this reader
** both see a free member until then.  One whose size is not known carries
** a blank size field until its close writes the size.  A crash or a full
** disk before that last step leaves an unfinished member at the end of the
** archive: the index ends before it (or takes it for free space), so every
** member written before stays readable, and the next writer (which holds
** the archive's lock, so no other process is writing it) cuts it off with
** any long name it left.
*/
#include "kvoar_ar.h"

#include "namedfile.h"
#include "lockwait.h"
#include "msg.h"
#include "pool.h"
#include "sys.h"
#include "sysio.h"

#include <zlib.h>

#include <cassert>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

#define FREE_LEN 14
#define FILLER_LEN 18

static KvoarArHandle *registry;

/* Set while a step runs that costs room only: its failures are no
** failure of the write (the member is whole and in place), so they are not
** reported as one. */
static bool room_only;

static void report(int msgno, const char *word, const char *path)
{
    if (!room_only)
        kvoarReport(msgno, MSGF_SYSERR, word, path);
}

/* Reads n bytes at off.  Results: the bytes read (short only at end of file), -1 on error. */
static int64_t ar_pread(int fd, void *buf, int64_t n, int64_t off)
{
    int64_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, (char *)buf + got, (size_t)(n - got), (off_t)(off + got));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            break;
        got += r;
    }
    return got;
}

/* Writes n bytes at off.  Results: 0 when all were written, else -1. */
static int ar_pwrite(int fd, const void *buf, int64_t n, int64_t off)
{
    int64_t put = 0;
    while (put < n) {
        ssize_t w =
            sysio.pwrite(fd, (const char *)buf + put, (size_t)(n - put), (off_t)(off + put));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return -1;
        put += w;
    }
    return 0;
}

static int64_t even(int64_t off)
{
    return off + (off & 1);
}

static int64_t ln_data(const KvoarArHandle *h)
{
    return h->lnhdr + KVOAR_AR_HDR;
}

/* ------------------------------------------------------------ headers */

/* Puts text into a header field of width w, padded with spaces. */
static void put_field(char *hdr, int at, int w, const char *text)
{
    size_t n = strlen(text);
    if ((int)n > w)
        n = (size_t)w;
    memset(hdr + at, ' ', (size_t)w);
    memcpy(hdr + at, text, n);
}

/* A decimal id for a field of w characters, "0" when it does not fit. */
static void put_id(char *hdr, int at, int w, unsigned long id)
{
    char num[32];
    int n = snprintf(num, sizeof num, "%lu", id);
    put_field(hdr, at, w, n > w ? "0" : num);
}

static void put_size(char *hdr, int64_t size)
{
    char num[32];
    snprintf(num, sizeof num, "%" PRId64, size);
    put_field(hdr, 48, 10, num);
}

/*
** Builds a member header: name field as given, date, owner, group and
** mode from the archive's stat record (blank for the long-names member).
*/
static void build_hdr(const KvoarArHandle *h, char *hdr, const char *namefield, int64_t size,
                      int blank)
{
    char num[32];
    put_field(hdr, 0, 16, namefield);
    if (blank) {
        memset(hdr + 16, ' ', 32);
    } else {
        snprintf(num, sizeof num, "%lld", (long long)h->st.st_mtime);
        put_field(hdr, 16, 12, num);
        put_id(hdr, 28, 6, (unsigned long)h->st.st_uid);
        put_id(hdr, 34, 6, (unsigned long)h->st.st_gid);
        snprintf(num, sizeof num, "%u", (unsigned)h->st.st_mode);
        put_field(hdr, 40, 8, strlen(num) > 8 ? "0" : num);
    }
    put_size(hdr, size);
    hdr[58] = '`';
    hdr[59] = '\n';
    hdr[60] = '\0';
}

/* The decimal value of a header field, or -1 when it holds no number. */
static int64_t field_number(const char *hdr, int at, int w)
{
    int64_t v = 0;
    int i = 0, digits = 0;
    while (i < w && hdr[at + i] == ' ')
        i++;
    for (; i < w && hdr[at + i] >= '0' && hdr[at + i] <= '9'; i++, digits++) {
        if (v > (INT64_MAX - 9) / 10)
            return -1;
        v = v * 10 + (hdr[at + i] - '0');
    }
    for (; i < w; i++)
        if (hdr[at + i] != ' ')
            return -1;
    return digits ? v : -1;
}

int64_t kvoarHdrGetSz(const char *hdr)
{
    return field_number(hdr, 48, 10);
}
int64_t kvoarHdrGetModifyTime(const char *hdr)
{
    return field_number(hdr, 16, 12);
}

void kvoarHdrModifyTime(char *hdr)
{
    char num[32];
    snprintf(num, sizeof num, "%lld", (long long)::time(nullptr));
    put_field(hdr, 16, 12, num);
}

int kvoarIsFreeName(const char *name)
{
    return name && strncmp(name, KVOAR_AR_FREE, FREE_LEN) == 0 ? 0 : -1;
}

/* Gives a name the free marker in the index: whole for short names, over the first 14 characters otherwise. */
static void mark_free_name(KvoarArEntry *e)
{
    size_t n = strlen(e->name);
    if (n < FREE_LEN) {
        char *m = mem_strdup(KVOAR_AR_FREE);
        if (m) {
            mem_free(e->name);
            e->name = m;
        }
    } else {
        memcpy(e->name, KVOAR_AR_FREE, FREE_LEN);
    }
    e->free_ = 1;
}

/* -------------------------------------------------------------- index */

static void free_index(KvoarArHandle *h)
{
    for (KvoarArEntry *e = h->index, *n; e; e = n) {
        n = e->next;
        mem_free(e->name);
        mem_free(e);
    }
    h->index = h->index_last = nullptr;
}

static KvoarArEntry *add_entry(KvoarArHandle *h, const char *name, const char *hdr, int64_t size,
                               int64_t data, int64_t lnoff, int is_free)
{
    KvoarArEntry *e = (KvoarArEntry *)mem_calloc(sizeof *e);
    if (!e)
        return nullptr;
    e->name = mem_strdup(name);
    if (!e->name) {
        mem_free(e);
        return nullptr;
    }
    memcpy(e->hdr, hdr, KVOAR_AR_HDR);
    e->hdr[KVOAR_AR_HDR] = '\0';
    e->size = size;
    e->data = data;
    e->lnoff = lnoff;
    e->free_ = is_free;
    e->prev = h->index_last;
    if (h->index_last)
        h->index_last->next = e;
    else
        h->index = e;
    h->index_last = e;
    return e;
}

static void drop_entry(KvoarArHandle *h, KvoarArEntry *e)
{
    if (e->prev)
        e->prev->next = e->next;
    else
        h->index = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        h->index_last = e->prev;
    if (h->member == e)
        h->member = nullptr;
    mem_free(e->name);
    mem_free(e);
}

struct LongName {
    int64_t off;
    std::string name;
    bool used;
};

/* Reads the long names of the table at h->lnhdr; sets next_ln. */
static int read_long_names(KvoarArHandle *h, std::vector<LongName> &names)
{
    std::vector<char> data((size_t)h->ln_size);
    if (h->ln_size > 0 &&
        ar_pread(h->stream.fd, data.data(), h->ln_size, ln_data(h)) != h->ln_size) {
        report(MSGNO_READ_PROBLEM, "archive", h->arpath);
        return -1;
    }
    int64_t p = 0, n = h->ln_size;
    while (p < n) {
        if (n - p >= FILLER_LEN && memcmp(&data[(size_t)p], KVOAR_AR_FILLER, FILLER_LEN) == 0)
            break;
        int64_t q = p;
        while (q < n && data[(size_t)q] != '\n')
            q++;
        if (q >= n)
            break; /* an unended entry is not a name */
        int64_t len = q - p;
        if (len > 0 && data[(size_t)(q - 1)] == '/')
            len--;
        names.push_back({p, std::string(&data[(size_t)p], (size_t)len), false});
        p = q + 1;
    }
    h->next_ln = ln_data(h) + p;
    return 0;
}

/* Whether a header is that of a member still being written (or left so by
** a crash): its size field is blank. */
static bool unfinished_hdr(const char *hdr)
{
    for (int i = 48; i < 58; i++)
        if (hdr[i] != ' ')
            return false;
    return true;
}

/* Marks the archive damaged at off: the index ends before it. */
static void damaged_at(KvoarArHandle *h, int64_t off, const char *what)
{
    if (h->damaged < 0) {
        h->damaged = off;
        h->damage = what;
    }
}

/* Says where the archive is damaged and how, in the store's report (so
** that a copy hands it back as its reason); errno EBADMSG. */
static void report_damage(const KvoarArHandle *h)
{
    char text[PATH_MAX + 200];
    snprintf(text, sizeof text, "Archive file \"%s\" is damaged at byte %" PRId64 ": %s.",
             h->arpath, h->damaged, h->damage);
    kvoarReport(MSGNO_ERROR_TEXT, 0, text);
    errno = EBADMSG;
}

/*
** Builds the index from the archive file.  An unfinished member, or a last
** member whose data the file does not hold whole, ends the index there
** (h->tail); long names that no header claims after every claimed one are
** left from h->cut_names on.  Damage (a header that does not parse, a
** long-name reference without a table, a name that no header claims
** among claimed ones) ends the index before it, so that the members before
** it still read, and is noted in h->damaged.
** Results: 0, or -1 when memory ran out.
*/
static int create_index(KvoarArHandle *h)
{
    free_index(h);
    h->ln_size = 0;
    h->next_ln = ln_data(h);
    h->tail = 8;
    h->cut_names = -1;
    h->damaged = -1;
    h->damage = nullptr;
    int64_t fsize = h->st.st_size; /* taken when the archive was opened */
    if (fsize > 0) {
        /* The members of an archive whose mark is gone still read; a
        ** writer would keep a file that no archiver takes for one. */
        char magic[8];
        if (ar_pread(h->stream.fd, magic, 8, 0) != 8 || memcmp(magic, KVOAR_AR_MAGIC, 8) != 0)
            damaged_at(h, 0, "it does not begin with an archive's \"!<arch>\" line");
    }
    std::vector<LongName> names;
    bool have_table = false;
    int64_t off = 8;
    /* Headers are read through one buffer: small members sit many to a read. */
    std::vector<char> win(16384);
    int64_t win_at = 0, win_len = 0;
    for (int nhdr = 0; off + KVOAR_AR_HDR <= fsize; nhdr++) {
        char hdr[KVOAR_AR_HDR + 1];
        if (off < win_at || off + KVOAR_AR_HDR > win_at + win_len) {
            win_at = off;
            win_len = ar_pread(h->stream.fd, win.data(), (int64_t)win.size(), off);
            if (win_len < KVOAR_AR_HDR)
                break;
        }
        memcpy(hdr, &win[(size_t)(off - win_at)], KVOAR_AR_HDR);
        hdr[KVOAR_AR_HDR] = '\0';
        int64_t size = kvoarHdrGetSz(hdr);
        int64_t data = off + KVOAR_AR_HDR;
        bool names_hdr = nhdr < 2 && !have_table && memcmp(hdr, "// ", 3) == 0;
        if (hdr[58] == '`' && hdr[59] == '\n' && !names_hdr &&
            (unfinished_hdr(hdr) || (size >= 0 && data + size > fsize))) {
            /* Cut short: it and what follows are not members (a long name
            ** it refers to is left unclaimed). */
            break;
        }
        KvoarArEntry *last = h->index_last;
        if (last && last->size == 0 && last->data == off && !last->free_ &&
            (size < 0 || hdr[58] != '`' || hdr[59] != '\n')) {
            /* Earlier builds kept a member being written at size 0 until
            ** its close: one whose data does not lead to a header was cut
            ** short, and goes with what follows it. */
            for (auto &ln : names)
                if (ln.used && ln.off == last->lnoff)
                    ln.used = false;
            h->tail = last->data - KVOAR_AR_HDR;
            drop_entry(h, last);
            break;
        }
        if (size < 0 || hdr[58] != '`' || hdr[59] != '\n' || data + size > fsize) {
            damaged_at(h, off, "a member header that does not parse");
            break;
        }
        if (names_hdr) {
            have_table = true;
            h->lnhdr = off;
            h->ln_size = size;
            if (read_long_names(h, names) != 0)
                return -1;
        } else if (memcmp(hdr, "/ ", 2) == 0 || memcmp(hdr, "// ", 3) == 0) {
            /* symbol table or a second name table: not a member */
        } else if (hdr[0] == '/') {
            if (!have_table) {
                damaged_at(h, off, "a member's long name without a long-names table");
                break;
            }
            int64_t lnoff = field_number(hdr, 1, 15);
            const LongName *found = nullptr;
            for (auto &ln : names)
                if (!ln.used && ln.off == lnoff) {
                    ln.used = true;
                    found = &ln;
                    break;
                }
            const char *name = found ? found->name.c_str() : KVOAR_AR_FREE;
            int is_free = !found || kvoarIsFreeName(name) == 0;
            if (!add_entry(h, name, hdr, size, data, lnoff, is_free))
                return -1;
        } else {
            char name[17];
            int n = 0;
            while (n < 16 && hdr[n] != ' ')
                n++;
            memcpy(name, hdr, (size_t)n);
            name[n] = '\0';
            if (n > 0 && name[n - 1] == '/')
                name[--n] = '\0';
            int is_free = n >= FREE_LEN && kvoarIsFreeName(name) == 0;
            if (!add_entry(h, name, hdr, size, data, -1, is_free))
                return -1;
        }
        h->tail = data + size;
        off = even(data + size);
    }
    /* Names of free members may outlive their headers.  So may the names
    ** that a writer recorded before a crash or a full disk stopped it:
    ** they come after every name a whole member claims, and the next
    ** writer ends the table at the first of them.  Any other name that no
    ** header claims is a fault. */
    int64_t last_claimed = -1;
    for (auto &ln : names)
        if (ln.used && ln.off > last_claimed)
            last_claimed = ln.off;
    for (auto &ln : names) {
        if (ln.used || kvoarIsFreeName(ln.name.c_str()) == 0)
            continue;
        if (ln.off < last_claimed) {
            damaged_at(h, ln_data(h) + ln.off, "a long name that no member header claims");
            continue;
        }
        if (h->cut_names < 0 || ln.off < h->cut_names)
            h->cut_names = ln.off;
    }
    return 0;
}

/* The first live entry of a name. */
static KvoarArEntry *first_live(KvoarArHandle *h, const char *name)
{
    for (KvoarArEntry *e = h->index; e; e = e->next)
        if (!e->free_ && strcmp(e->name, name) == 0)
            return e;
    return nullptr;
}

/* The live entry of a name before `before` (none: the last one). */
static KvoarArEntry *live_before(KvoarArHandle *h, const char *name, KvoarArEntry *before)
{
    for (KvoarArEntry *e = before ? before->prev : h->index_last; e; e = e->prev)
        if (!e->free_ && strcmp(e->name, name) == 0)
            return e;
    return nullptr;
}

KvoarArEntry *kvoarFindMember(KvoarArHandle *h, const char *name)
{
    /* A writer cut short between finishing a member and freeing the one it
    ** replaced leaves two whole members of one name: the first is the
    ** member until that freeing write, as it is for ar. */
    return h && name ? first_live(h, name) : nullptr;
}

/* ----------------------------------------------------------- registry */

static void reg_add(KvoarArHandle *h)
{
    h->reg_prev = nullptr;
    h->reg_next = registry;
    if (registry)
        registry->reg_prev = h;
    registry = h;
}

static void reg_remove(KvoarArHandle *h)
{
    if (h->reg_prev)
        h->reg_prev->reg_next = h->reg_next;
    else if (registry == h)
        registry = h->reg_next;
    if (h->reg_next)
        h->reg_next->reg_prev = h->reg_prev;
    h->reg_next = h->reg_prev = nullptr;
}

KvoarArHandle *kvoarFindOpenArchive(const char *arpath, const char *member)
{
    for (KvoarArHandle *h = registry; h; h = h->reg_next)
        if (strcmp(h->arpath, arpath) == 0 &&
            (!member || (h->member_name && strcmp(h->member_name, member) == 0)))
            return h;
    return nullptr;
}

KvoarArHandle *kvoarFindStreamArchive(const void *stream, int stream_kind)
{
    if (!stream || stream_kind != STREAM_GZIP)
        return nullptr;
    for (KvoarArHandle *h = registry; h; h = h->reg_next)
        if (h->gz == stream)
            return h;
    return nullptr;
}

static int other_handles(KvoarArHandle *h)
{
    for (KvoarArHandle *o = registry; o; o = o->reg_next)
        if (o != h && strcmp(o->arpath, h->arpath) == 0)
            return 1;
    return 0;
}

/* ------------------------------------------------------ open and close */

static void free_handle(KvoarArHandle *h)
{
    if (h->gz)
        gzclose((gzFile)h->gz);
    if (h->stream.fd >= 0)
        close(h->stream.fd);
    free_index(h);
    mem_free(h->path);
    mem_free(h->libdir);
    mem_free(h->arpath);
    mem_free(h->member_path);
    mem_free(h->member_name);
    mem_free(h->copy_buf);
    mem_free(h->saved_names);
    mem_free(h);
}

/* The bytes of a fresh archive start: magic, "//" header, empty name table. */
static std::string archive_start(const KvoarArHandle *h, int64_t lnsize)
{
    char hdr[KVOAR_AR_HDR + 1];
    build_hdr(h, hdr, "//", lnsize, 1);
    std::string s = KVOAR_AR_MAGIC;
    s.append(hdr, KVOAR_AR_HDR);
    std::string table(KVOAR_AR_FILLER);
    table.append((size_t)(lnsize - FILLER_LEN - 2), ' ');
    table += "/\n";
    return s + table;
}

/* The process that holds the write lock (flock) of the archive open on fd,
** from the system's table of locks; 0 when it cannot be told. */
static int lock_holder(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return 0;
    FILE *locks = fopen("/proc/locks", "re");
    if (!locks)
        return 0;
    /* "1: FLOCK  ADVISORY  WRITE 4711 08:01:123456 0 EOF"; a waiter's line
    ** has "->" before its kind. */
    char line[256];
    int pid = 0;
    while (!pid && fgets(line, sizeof line, locks)) {
        char kind[16], access[16];
        unsigned maj, min;
        unsigned long long ino;
        int who;
        if (sscanf(line, "%*d: %15s %*s %15s %d %x:%x:%llu", kind, access, &who, &maj, &min,
                   &ino) == 6 &&
            strcmp(kind, "FLOCK") == 0 && strcmp(access, "WRITE") == 0 && maj == major(st.st_dev) &&
            min == minor(st.st_dev) && ino == st.st_ino)
            pid = who;
    }
    fclose(locks);
    return pid;
}

/*
** Takes the write lock of the archive open on fd.  While another process
** writes the archive this waits, as for a library lock (lockwait), the
** holder reported as a library database's is: once the wait has lasted a
** try and every fifth try after.  Results: 1 taken; 0 when the file system
** has no such locks (the archive is then written unlocked, as before);
** -1 when the wait gave up (errno EBUSY, the giving-up line printed).
*/
static int lock_archive(int fd, const char *arpath)
{
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return 1;
    if (errno != EWOULDBLOCK)
        return 0;
    LockWait w;
    lockwait_begin(&w, arpath, LOCKWAIT_TRIES, 1, nullptr);
    lockwait_watch(&w, arpath);
    int r = -1;
    for (;;) {
        if (lockwait_report_due(&w))
            kvoarEmit(MSGNO_LOCK_WAIT, 0, lockwait_holder_line(lock_holder(fd)).c_str(), arpath);
        if (!lockwait_pause(&w))
            break;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            r = 1;
            break;
        }
        if (errno != EWOULDBLOCK) {
            r = 0;
            break;
        }
    }
    lockwait_end(&w);
    if (r < 0)
        errno = EBUSY;
    return r;
}

/* Whether a handle of this process holds the write lock of the archive:
** another descriptor of it would wait for itself. */
static bool lock_held_here(const char *arpath)
{
    for (KvoarArHandle *o = registry; o; o = o->reg_next)
        if (o->locked && strcmp(o->arpath, arpath) == 0)
            return true;
    return false;
}

/*
** Opens the archive file on a descriptor.  A writing handle opens it
** read-write and never truncates it: the index must be read, and the
** other members stay.  One process writes an archive at a time, under its
** write lock, so that what a writer finds unfinished was left by a crash
** and not by a writer at work; within a process the registry sees to it.
** *again is set (and none answered) when the file changed under the open:
** made by another process meanwhile, or replaced or removed while this
** waited for its lock.  A new archive at a dangling link is made at the
** link's target, the link kept, as a shell redirection does; *made then
** names the file made here.
*/
static KvoarArHandle *new_archive_handle(const char *arpath, uint32_t flags, int stream_kind,
                                         int create, bool *again, std::string *made)
{
    *again = false;
    made->clear();
    int oflags = (flags & (KVOAR_WRITE | KVOAR_APPEND)) ? O_RDWR : O_RDONLY;
    std::string target = arpath;
    if (create) {
        oflags |= O_CREAT | O_EXCL;
        if (namedfile_resolve(arpath, &target) != 0)
            target = arpath; /* the open says why */
    }
    int fd = open(target.c_str(), oflags | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (create && errno == EEXIST) {
            *again = true;
            return nullptr;
        }
        if (!(flags & KVOAR_QUIET))
            kvoarReport(MSGNO_OPEN_FAILED, MSGF_SYSERR, "archive", arpath,
                        (oflags & O_RDWR) ? "read/write" : "read");
        return nullptr;
    }
    if (create)
        *made = target;
    bool locked = false;
    if ((oflags & O_RDWR) && !lock_held_here(arpath)) {
        int r = lock_archive(fd, arpath);
        if (r < 0) {
            close(fd);
            errno = EBUSY;
            return nullptr;
        }
        locked = r == 1;
        struct stat mine, now;
        if (locked && (fstat(fd, &mine) != 0 || stat(arpath, &now) != 0 ||
                       mine.st_ino != now.st_ino || mine.st_dev != now.st_dev)) {
            close(fd);
            *again = true;
            return nullptr;
        }
    }
    KvoarArHandle *h = (KvoarArHandle *)mem_calloc(sizeof *h);
    if (!h) {
        close(fd);
        return nullptr;
    }
    h->locked = locked;
    h->path = mem_strdup(arpath);
    h->flags = flags;
    h->store_kind = STORE_ARCHIVE;
    h->owned = true;
    h->stream_kind = stream_kind;
    h->stream.fd = fd;
    h->arpath = mem_strdup(arpath);
    std::string dir(arpath);
    size_t slash = dir.rfind('/');
    h->libdir = mem_strdup(slash == std::string::npos ? "." : dir.substr(0, slash).c_str());
    h->pos = 0;
    h->lnhdr = 8;
    h->next_ln = 68;
    h->filler_len = FILLER_LEN;
    h->ln_size = -1;
    h->data_start = h->mem_end = -1;
    if (fstat(fd, &h->st) != 0) {
        free_handle(h);
        return nullptr;
    }
    h->copy_size = 32768;
    if (!h->path || !h->arpath || !h->libdir || create_index(h) != 0) {
        free_handle(h);
        return nullptr;
    }
    if (h->damaged >= 0 && (oflags & O_RDWR)) {
        /* A writer would cut the archive at the damage, and every member
        ** after it with it: the archive stays for someone to mend. */
        report_damage(h);
        free_handle(h);
        errno = EBADMSG;
        return nullptr;
    }
    reg_add(h);
    return h;
}

/* Writes the start of a new archive; on failure the handle is gone, and
** so is the file when this process made it (made: its path, else empty).
** Nothing else goes: not a link that led to it, not an empty file that was
** there, not a device or a FIFO named as the unit's archive. */
static int write_start(KvoarArHandle *h, int64_t lnsize, const std::string &made)
{
    std::string start = archive_start(h, lnsize);
    if (ar_pwrite(h->stream.fd, start.data(), (int64_t)start.size(), 0) != 0) {
        report(MSGNO_WRITE_PROBLEM, "archive", h->arpath);
        struct stat now;
        bool ours = !made.empty() && S_ISREG(h->st.st_mode) && lstat(made.c_str(), &now) == 0 &&
                    now.st_dev == h->st.st_dev && now.st_ino == h->st.st_ino;
        reg_remove(h);
        free_handle(h);
        int e = errno;
        if (ours)
            unlink(made.c_str());
        errno = e;
        return -1;
    }
    h->lnhdr = 8;
    h->next_ln = 68;
    h->ln_size = lnsize;
    h->tail = ln_data(h) + lnsize;
    fstat(h->stream.fd, &h->st);
    return 0;
}

KvoarArHandle *kvoarOpenArchive(const char *arpath, uint32_t flags, int stream_kind, int64_t lnsize)
{
    if (!arpath || !*arpath)
        return nullptr;
    bool writes = (flags & (KVOAR_WRITE | KVOAR_APPEND)) != 0;
    /* Another process may make, replace or remove the file meanwhile: it is
    ** looked at again then, a few times at most. */
    for (int tries = 0; tries < 100; tries++) {
        struct stat st;
        bool missing = stat(arpath, &st) != 0;
        if (missing && errno != ENOENT)
            return nullptr; /* a link loop, a folder that may not be searched */
        if (missing && (!writes || (flags & KVOAR_EXISTING_ONLY))) {
            errno = ENOENT;
            return nullptr;
        }
        if (!missing && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return nullptr;
        }
        bool again;
        std::string made;
        KvoarArHandle *h = new_archive_handle(arpath, flags, stream_kind, missing, &again, &made);
        if (again)
            continue;
        if (!h)
            return nullptr;
        /* Under the lock an empty file is an archive yet to be started: made
        ** here, or by a writer stopped before its first write. */
        if (writes && h->st.st_size == 0) {
            int64_t size =
                missing && lnsize >= FILLER_LEN + 2 + 2 ? even(lnsize) : KVOAR_AR_LONGNAMES_SIZE;
            if (write_start(h, size, made) != 0)
                return nullptr;
        }
        h->pos = 0;
        return h;
    }
    errno = EBUSY;
    return nullptr;
}

/* ------------------------------------------------------------ members */

/* Writes the 16-byte name field of e's header, on disk and in the index. */
static int write_name_field(KvoarArHandle *h, KvoarArEntry *e, const char *field)
{
    char f[16];
    put_field(f, 0, 16, field);
    if (ar_pwrite(h->stream.fd, f, 16, e->data - KVOAR_AR_HDR) != 0) {
        report(MSGNO_WRITE_PROBLEM, "archive", h->arpath);
        return -1;
    }
    memcpy(e->hdr, f, 16);
    return 0;
}

/* The filler marker at long-name offset lnoff ends the used names there. */
static int end_names_at(KvoarArHandle *h, int64_t lnoff)
{
    if (ar_pwrite(h->stream.fd, KVOAR_AR_FILLER, FILLER_LEN, ln_data(h) + lnoff) != 0) {
        report(MSGNO_WRITE_PROBLEM, "archive", h->arpath);
        return -1;
    }
    h->next_ln = ln_data(h) + lnoff;
    return 0;
}

/* Resets the archive to magic, "//" header and an empty name table. */
static int reset_archive(KvoarArHandle *h)
{
    std::string table(KVOAR_AR_FILLER);
    if (h->ln_size >= FILLER_LEN + 2) {
        table.append((size_t)(h->ln_size - FILLER_LEN - 2), ' ');
        table += "/\n";
        if (ar_pwrite(h->stream.fd, table.data(), h->ln_size, ln_data(h)) != 0) {
            report(MSGNO_WRITE_PROBLEM, "archive", h->arpath);
            return -1;
        }
    }
    h->next_ln = ln_data(h);
    h->tail = ln_data(h) + (h->ln_size > 0 ? h->ln_size : 0);
    if (sysio.ftruncate(h->stream.fd, even(h->tail)) != 0) {
        report(MSGNO_WRITE_PROBLEM, "archive", h->arpath);
        return -1;
    }
    free_index(h);
    h->member = nullptr;
    return 0;
}

/* Cuts free members off the end of the archive, and their long names with them. */
static int cut_trailing_free(KvoarArHandle *h)
{
    KvoarArEntry *last_live = h->index_last;
    while (last_live && last_live->free_)
        last_live = last_live->prev;
    if (!last_live)
        return h->index ? reset_archive(h) : 0;
    if (!last_live->next)
        return 0;
    int64_t max_live_ln = -1, first_trailing_ln = -1;
    for (KvoarArEntry *e = h->index; e != last_live->next; e = e->next)
        if (!e->free_ && e->lnoff > max_live_ln)
            max_live_ln = e->lnoff;
    for (KvoarArEntry *e = last_live->next; e; e = e->next)
        if (e->lnoff >= 0 && (first_trailing_ln < 0 || e->lnoff < first_trailing_ln))
            first_trailing_ln = e->lnoff;
    /* The table ends there only when no live name lies behind it. */
    if (first_trailing_ln > max_live_ln && end_names_at(h, first_trailing_ln) != 0)
        return -1;
    int64_t live_size =
        last_live == h->member && h->mem_end < 0 ? h->high - last_live->data : last_live->size;
    if (sysio.ftruncate(h->stream.fd, even(last_live->data + live_size)) != 0) {
        report(MSGNO_WRITE_PROBLEM, "archive", h->arpath);
        return -1;
    }
    h->tail = last_live->data + live_size;
    while (last_live->next)
        drop_entry(h, last_live->next);
    return 0;
}

/* Marks e free on disk and in the index. */
static int free_entry(KvoarArHandle *h, KvoarArEntry *e)
{
    if (e->lnoff >= 0) {
        if (ar_pwrite(h->stream.fd, KVOAR_AR_FREE, FREE_LEN, ln_data(h) + e->lnoff) != 0) {
            report(MSGNO_WRITE_PROBLEM, "archive", h->arpath);
            return -5;
        }
    } else if (write_name_field(h, e, KVOAR_AR_FREE "/") != 0) {
        return -1;
    }
    mark_free_name(e);
    return 0;
}

int kvoarDelete(KvoarArHandle *h, const char *path)
{
    if (!h) {
        kvoarFault("** ERROR: kvoarDelete(): null object encountered\n");
        return -1;
    }
    if (!path || !*path) {
        kvoarFault("** ERROR: kvoarDelete(): empty filename encountered\n");
        return -1;
    }
    const char *name = strrchr(path, '/');
    name = name ? name + 1 : path;
    KvoarArEntry *e = kvoarFindMember(h, name);
    if (!e)
        return 0;
    /* Every whole member of the name goes, so no older one comes back. */
    for (KvoarArEntry *older; e; e = older) {
        older = live_before(h, name, e);
        if (free_entry(h, e) != 0)
            return -1;
    }
    return cut_trailing_free(h) == 0 ? 0 : -1;
}

/* Room for "name/\n", the filler and the closing "/\n" in the table. */
static int name_fits(const KvoarArHandle *h, size_t len)
{
    return h->ln_size > 0 &&
           (h->next_ln - ln_data(h)) + (int64_t)len + FILLER_LEN + 4 <= h->ln_size;
}

/* compact() replaced the archive and closed the handle, but could not reopen it. */
#define COMPACT_LOST (-7)

static int compact(KvoarArHandle *h, int mode, KvoarArHandle **reopened);
static void drop_member(KvoarArHandle *h);

/*
** Records a long name.  When the table is full the archive is compacted,
** growing the table until the name fits; *hp is then a new handle on the
** compacted archive (the old one is gone).  Results: the name's offset in
** the long-names data, or a negative code.
*/
static int64_t add_long_name(KvoarArHandle **hp, const char *name, std::string *saved)
{
    size_t len = strlen(name);
    for (int mode = 1; !name_fits(*hp, len); mode = 2) {
        KvoarArHandle *again = nullptr;
        int rc = compact(*hp, mode, &again);
        if (rc == COMPACT_LOST) {
            *hp = nullptr;
            return -1;
        }
        if (rc != 0)
            return rc;
        *hp = again;
    }
    KvoarArHandle *h = *hp;
    std::string entry = std::string(name) + "/\n" + KVOAR_AR_FILLER;
    if (saved) {
        saved->assign(entry.size(), ' ');
        if (ar_pread(h->stream.fd, &(*saved)[0], (int64_t)entry.size(), h->next_ln) !=
            (int64_t)entry.size())
            saved->clear();
    }
    if (ar_pwrite(h->stream.fd, entry.data(), (int64_t)entry.size(), h->next_ln) != 0) {
        report(MSGNO_WRITE_PROBLEM, "archive", h->arpath);
        return -5;
    }
    int64_t off = h->next_ln - ln_data(h);
    h->next_ln += (int64_t)len + 2;
    return off;
}

/* What a writer stopped by a crash or a full disk left: names past the
** last whole member's, bytes past its data.  Only the holder of the
** archive's lock may take it for such.  Results: 0, or a negative code. */
static int cut_unfinished(KvoarArHandle *h)
{
    if (!h->locked)
        return 0;
    if (h->cut_names >= 0) {
        if (end_names_at(h, h->cut_names) != 0)
            return -5;
        h->cut_names = -1;
    }
    struct stat st;
    if (fstat(h->stream.fd, &st) != 0)
        return -1;
    if (st.st_size > even(h->tail) && sysio.ftruncate(h->stream.fd, h->tail) != 0) {
        report(MSGNO_WRITE_PROBLEM, "archive", h->arpath);
        return -5;
    }
    /* A member finished but never named (a write cut short just before
    ** its last step) is free space at the end. */
    return cut_trailing_free(h) == 0 ? 0 : -5;
}

/*
** Appends a header for a new member at the end of the archive and makes
** it the open member, its end unknown while it is written.  The bytes of
** the name table that a long name goes over are kept in the handle, so
** that dropping the member leaves the table as it was.  With its size
** known (size not negative) the header is whole from the start, under the
** free-space marker until the member is finished, so that ar reads the
** archive at every step of the write; otherwise its size field stays blank
** until then.  Results: 0, or a negative code; *hp may be replaced as by
** add_long_name.
*/
static int new_member(KvoarArHandle **hp, const char *name, int64_t size)
{
    int64_t lnoff = -1;
    char field[32];
    std::string saved;
    if (int rc = cut_unfinished(*hp))
        return rc;
    if (strlen(name) > 15) {
        lnoff = add_long_name(hp, name, &saved);
        if (lnoff < 0)
            return (int)lnoff;
        snprintf(field, sizeof field, "/%" PRId64, lnoff);
    } else {
        snprintf(field, sizeof field, "%s/", name);
    }
    KvoarArHandle *h = *hp;
    struct stat st;
    if (fstat(h->stream.fd, &st) != 0)
        return -1;
    int64_t at = h->locked ? h->tail : st.st_size;
    if (at & 1) { /* an odd member before us: pad it */
        if (ar_pwrite(h->stream.fd, "\n", 1, at) != 0) {
            report(MSGNO_WRITE_PROBLEM, "archive", h->arpath);
            return -5;
        }
        at++;
    }
    char hdr[KVOAR_AR_HDR + 1], unfinished[KVOAR_AR_HDR];
    build_hdr(h, hdr, field, size >= 0 ? size : 0, 0);
    memcpy(unfinished, hdr, KVOAR_AR_HDR);
    if (size >= 0) {
        put_field(unfinished, 0, 16, KVOAR_AR_FREE "/");
    } else {
        memset(unfinished + 48, ' ', 10);
    }
    if (ar_pwrite(h->stream.fd, unfinished, KVOAR_AR_HDR, at) != 0) {
        report(MSGNO_WRITE_PROBLEM, "archive", h->arpath);
        return -5;
    }
    KvoarArEntry *e = add_entry(h, name, hdr, 0, at + KVOAR_AR_HDR, lnoff, 0);
    if (!e)
        return -1;
    mem_free(h->saved_names);
    h->saved_names = nullptr;
    h->saved_len = 0;
    if (!saved.empty() && (h->saved_names = (char *)mem_calloc(saved.size())) != nullptr) {
        memcpy(h->saved_names, saved.data(), saved.size());
        h->saved_len = (int)saved.size();
    }
    h->member = e;
    h->data_start = h->pos = h->high = e->data;
    h->mem_end = -1;
    h->appended = 1;
    h->hidden = size >= 0;
    h->announced = size;
    return 0;
}

/* The copy buffer, allocated on first use (most handles never copy). */
static char *copy_buffer(KvoarArHandle *h)
{
    if (!h->copy_buf)
        h->copy_buf = (char *)mem_calloc((size_t)h->copy_size);
    return h->copy_buf;
}

/* Writes the bytes of an archive header field (or any piece) at off.
** Results: 0, or -1 after the report of a failed write. */
static int put_at(KvoarArHandle *h, const void *bytes, int64_t n, int64_t off)
{
    if (ar_pwrite(h->stream.fd, bytes, n, off) == 0)
        return 0;
    report(MSGNO_WRITE_PROBLEM, "archive", h->arpath);
    return -1;
}

/* Copies n bytes of the archive from src to dst (dst before src, or far
** enough after it that the two do not meet).  Results: 0, or -6 or -5 after
** the report of a failed read or write (-1 when memory ran out). */
static int copy_within(KvoarArHandle *h, int64_t src, int64_t dst, int64_t n)
{
    if (!copy_buffer(h))
        return -1;
    for (int64_t done = 0; done < n;) {
        int64_t piece = n - done < h->copy_size ? n - done : h->copy_size;
        if (ar_pread(h->stream.fd, h->copy_buf, piece, src + done) != piece) {
            report(MSGNO_READ_PROBLEM, "archive", h->arpath);
            return -6;
        }
        if (put_at(h, h->copy_buf, piece, dst + done) != 0)
            return -5;
        done += piece;
    }
    return 0;
}

/* Appending keeps the old bytes: they are copied into a new member at the
** end; the old one is freed once the new one is whole. */
static int append_copy(KvoarArHandle **hp, KvoarArEntry *old)
{
    int64_t size = old->size;
    std::string name = old->name;
    int rc = new_member(hp, name.c_str(), -1);
    if (rc != 0)
        return rc;
    KvoarArHandle *h = *hp;
    /* A compaction for the name may have moved the old member: it is the
    ** live one of that name ahead of the new one. */
    old = live_before(h, name.c_str(), h->member);
    if (!old)
        return -1;
    if ((rc = copy_within(h, old->data, h->pos, size)) != 0)
        return rc;
    h->pos += size;
    h->high = h->pos;
    h->replaces = KVOAR_AR_APPEND;
    return 0;
}

/* A second writer of one archive is refused: each handle keeps its own
** index, and two writers would append over each other. */
static int second_writer(const std::string &ar)
{
    for (KvoarArHandle *o = registry; o; o = o->reg_next)
        if (ar == o->arpath && (o->flags & (KVOAR_WRITE | KVOAR_APPEND))) {
            kvoarFault("** INTERNAL ERROR: kvoarCheckForMultipleOpenForWrite() 1 %s\n", ar.c_str());
            errno = EBUSY;
            return 1;
        }
    return 0;
}

/* The archive path and member name of a library path lib/unit/member. */
static bool split_member(const char *path, std::string &ar, std::string &mem)
{
    char *arpath = nullptr, *member = nullptr;
    if (!path || !*path || kvoar_ar_split(path, &arpath, &member) != 0)
        return false;
    ar = arpath;
    mem = member;
    mem_free(arpath);
    mem_free(member);
    return true;
}

KvoarArHandle *kvoar_ar_open(const char *path, uint32_t flags, int stream_kind)
{
    return kvoar_ar_open_sized(path, flags, stream_kind, -1);
}

KvoarArHandle *kvoar_ar_open_sized(const char *path, uint32_t flags, int stream_kind, int64_t size)
{
    std::string ar, mem;
    if (!split_member(path, ar, mem))
        return nullptr;
    int writes = (flags & (KVOAR_WRITE | KVOAR_APPEND)) != 0;
    if (writes && second_writer(ar))
        return nullptr;
    if ((flags & KVOAR_RECREATE) && unlink(ar.c_str()) != 0 && errno != ENOENT) {
        kvoarReport(MSGNO_UNLINK_FAILED, MSGF_SYSERR, ar.c_str());
        return nullptr;
    }
    KvoarArHandle *h = kvoarOpenArchive(ar.c_str(), flags, stream_kind, KVOAR_AR_LONGNAMES_SIZE);
    if (!h)
        return nullptr;
    h->member_path = mem_strdup(path);
    h->member_name = mem_strdup(mem.c_str());
    KvoarArEntry *e = kvoarFindMember(h, mem.c_str());
    if (e && (flags & KVOAR_EXCLUSIVE)) {
        /* Checked before anything is deleted: this is what makes a lock
        ** file inside an archive exclusive. */
        kvoarCloseArchive(h, 0);
        errno = EEXIST;
        return nullptr;
    }
    if (!e && (!writes || (flags & KVOAR_EXISTING_ONLY))) {
        /* A member the index lacks may stand after damage: the damage is
        ** the reason then. */
        int e = h->damaged >= 0 ? EBADMSG : ENOENT;
        if (h->damaged >= 0)
            report_damage(h);
        kvoarCloseArchive(h, 0);
        errno = e;
        return nullptr;
    }
    int rc = 0;
    if (writes) {
        /* The old member stays until the new one is whole (see
        ** kvoarCloseArchive). */
        if (e && (flags & KVOAR_APPEND)) {
            rc = append_copy(&h, e);
        } else {
            rc = new_member(&h, mem.c_str(), size);
            if (rc == 0 && e)
                h->replaces = KVOAR_AR_REWRITE;
        }
        if (rc != 0) {
            /* A failed read or write (a full disk, a file-size limit) has
            ** been reported as such already. */
            if (rc != -5 && rc != -6)
                kvoarFault("** INTERNAL ERROR: kvoarOpen(): Failed to open archived file %s\n",
                           mem.c_str());
            if (h) {
                /* The header of a member whose open failed (the copy of
                ** the old bytes ran out of room) goes again: left behind,
                ** its blank size would make the archive one ar refuses. */
                if (h->member && h->mem_end < 0)
                    drop_member(h);
                h->member = nullptr;
                kvoarCloseArchive(h, 0);
            }
            return nullptr;
        }
        if (!h->member_path) {
            h->member_path = mem_strdup(path);
            h->member_name = mem_strdup(mem.c_str());
        }
    } else {
        h->member = e;
        h->data_start = h->pos = e->data;
        h->mem_end = e->data + e->size;
        h->appended = 0;
    }
    if ((flags & KVOAR_COMPRESSED) && h->stream_kind == 0 && !writes) {
        int dfd = dup(h->stream.fd);
        if (dfd < 0 || lseek(dfd, h->data_start, SEEK_SET) < 0 || !(h->gz = gzdopen(dfd, "r"))) {
            if (dfd >= 0)
                close(dfd);
            kvoarFault("** INTERNAL ERROR: kvoarOpen(): Failed to open archived file %s\n",
                       mem.c_str());
            kvoarCloseArchive(h, 0);
            return nullptr;
        }
    }
    return h;
}

/* The decimal size of a member into the size field of its header. */
static int write_size_field(KvoarArHandle *h, KvoarArEntry *e, int64_t size)
{
    char num[11];
    snprintf(num, sizeof num, "%-10" PRId64, size);
    if (ar_pwrite(h->stream.fd, num, 10, e->data - 12) != 0) {
        report(MSGNO_WRITE_PROBLEM, "archive", h->arpath);
        return -1;
    }
    memcpy(e->hdr + 48, num, 10);
    e->size = size;
    return 0;
}

/*
** Copies the member old into a new member at the end of the archive, made
** under the temporary marker name and renamed to old's name once its bytes
** and size are on disk; only then is old marked free.  At every step a
** reader of the file finds the member's whole content under its name.
** The new member stays open for writing at its end.  Results: 0, or -6/-5
** (read/write failure, reported) with the archive as it was.
*/
static int move_to_end(KvoarArHandle *h, KvoarArEntry *old)
{
    KvoarArHandle *same = h;
    int rc = new_member(&same, KVOAR_AR_TEMP, -1);
    if (rc != 0)
        return rc;
    /* A short name never needs the name table, so nothing was compacted. */
    assert(same == h);
    KvoarArEntry *e = h->member;
    rc = copy_within(h, old->data, h->pos, old->size);
    if (rc == 0)
        h->pos += old->size;
    h->high = h->pos;
    char field[17];
    memcpy(field, old->hdr, 16);
    field[16] = '\0';
    if (rc == 0 && (write_size_field(h, e, old->size) != 0 || write_name_field(h, e, field) != 0))
        rc = -5;
    if (rc != 0) {
        /* The partial copy is the last member: cutting it restores the file. */
        h->member = nullptr;
        if (free_entry(h, e) == 0)
            cut_trailing_free(h);
        return rc;
    }
    char *name = mem_strdup(old->name);
    if (!name)
        return -1;
    mem_free(e->name);
    e->name = name;
    e->lnoff = old->lnoff;
    /* The long name now belongs to the new header; the old one is freed by
    ** its own name field. */
    if (write_name_field(h, old, KVOAR_AR_FREE "/") != 0)
        return -5;
    mark_free_name(old);
    old->lnoff = -1;
    return 0;
}

KvoarArHandle *kvoarPrepForAppend(const char *path)
{
    std::string ar, mem;
    if (!split_member(path, ar, mem))
        return nullptr;
    if (second_writer(ar))
        return nullptr;
    KvoarArHandle *h =
        kvoarOpenArchive(ar.c_str(), KVOAR_READ | KVOAR_WRITE, 0, KVOAR_AR_LONGNAMES_SIZE);
    if (!h)
        return nullptr;
    h->member_path = mem_strdup(path);
    h->member_name = mem_strdup(mem.c_str());
    /* Free members behind the last live one go first, so that a member
    ** followed only by free space grows where it stands. */
    int rc = h->member_path && h->member_name ? cut_trailing_free(h) : -1;
    KvoarArEntry *e = rc == 0 ? kvoarFindMember(h, mem.c_str()) : nullptr;
    if (rc != 0) {
        /* nothing to open */
    } else if (!e) {
        rc = new_member(&h, mem.c_str(), -1);
    } else if (!e->next) {
        h->member = e;
        h->data_start = e->data;
        h->pos = h->high = e->data + e->size;
        h->mem_end = -1;
        h->appended = 1;
    } else {
        rc = move_to_end(h, e);
    }
    if (rc != 0) {
        if (h) {
            h->member = nullptr;
            kvoarCloseArchive(h, 0);
        }
        return nullptr;
    }
    return h;
}

/*
** Finishes the member being written: bytes past its end (a write that
** failed half-way) are cut, the padding written, and its size, or for a
** member written under the free-space marker its name, last, which makes
** it a whole member.  On failure a new member stays unfinished and, if the
** lock allows, is cut off at once.
*/
static int finish_member(KvoarArHandle *h)
{
    KvoarArEntry *e = h->member;
    int64_t size = h->high - h->data_start, end = h->data_start + size;
    struct stat st;
    int rc = 0;
    if (h->locked && (fstat(h->stream.fd, &st) != 0 ||
                      (st.st_size > end && sysio.ftruncate(h->stream.fd, end) != 0)))
        rc = -1;
    else if ((end & 1) && ar_pwrite(h->stream.fd, "\n", 1, end) != 0)
        rc = -5;
    if (rc != 0)
        report(MSGNO_WRITE_PROBLEM, "archive", h->arpath);
    else if (h->hidden && size == h->announced)
        e->size = size;
    else if (write_size_field(h, e, size) != 0)
        rc = -1;
    if (rc == 0 && h->hidden && put_at(h, e->hdr, 16, e->data - KVOAR_AR_HDR) != 0)
        rc = -1;
    if (rc != 0) {
        /* Only a member that was never whole goes: one grown in place
        ** keeps the size it had. */
        char field[10];
        if (h->locked &&
            (h->hidden || (ar_pread(h->stream.fd, field, 10, h->data_start - 12) == 10 &&
                           memcmp(field, "          ", 10) == 0)))
            sysio.ftruncate(h->stream.fd, h->data_start - KVOAR_AR_HDR);
        return rc;
    }
    h->hidden = 0;
    h->mem_end = end;
    h->tail = end;
    return 0;
}

/* A header of free space at off whose data runs to next (a header). */
static int put_free_span(KvoarArHandle *h, int64_t off, int64_t next)
{
    char hdr[KVOAR_AR_HDR + 1];
    build_hdr(h, hdr, KVOAR_AR_FREE "/", next - off - KVOAR_AR_HDR, 0);
    return put_at(h, hdr, KVOAR_AR_HDR, off);
}

/*
** After a rewrite of the last member: the new member, whole at q (its
** header as hdr, its data of size bytes), goes where the rewrite would
** have put it had the old one been deleted first, at p, so that an archive
** whose last member is rewritten does not grow.  The way there keeps the
** archive sound at each write: the span from p to q is made one free
** member, the data is copied into it, a free header after the copy keeps
** the rest a member, and the one write of p's header (for a long name
** reused from an earlier place, the one write of that name) makes the copy
** the member; then the file is cut after it.  When the data does not fit
** before q, it first moves once more to the end, past its own bytes.
** name_at: the offset of the name in the table that p's header refers to
** (-1 for a short name); reuse: that name is written there anew (it is a
** free one's).  Results: 0 when the member stands at p, else -1 (the
** archive sound, the member at the end).
*/
static int move_down(KvoarArHandle *h, char *hdr, int64_t size, int64_t q, int64_t p,
                     int64_t name_at, bool reuse, const std::string &name)
{
    int64_t g = even(p + KVOAR_AR_HDR + size);
    if (g != q && g + KVOAR_AR_HDR > q) {
        /* Past its own bytes, at the end, its size written first (under
        ** the name field of q's header, so that for a long name the one
        ** write that frees q gives the name to the copy): until q is freed
        ** q is the first member of the name, and the copy is the later. */
        int64_t r = even(q + KVOAR_AR_HDR + size);
        char moved[KVOAR_AR_HDR];
        memcpy(moved, hdr, KVOAR_AR_HDR);
        if (ar_pread(h->stream.fd, moved, 16, q) != 16)
            return -1;
        bool ok = put_at(h, moved, KVOAR_AR_HDR, r) == 0 &&
                  copy_within(h, q + KVOAR_AR_HDR, r + KVOAR_AR_HDR, size) == 0 &&
                  (((r + size) & 1) == 0 || put_at(h, "\n", 1, r + KVOAR_AR_HDR + size) == 0);
        char field[17];
        put_field(field, 0, 16, KVOAR_AR_FREE "/");
        if (!ok || put_at(h, field, 16, q) != 0) {
            sysio.ftruncate(h->stream.fd, r);
            return -1;
        }
        q = r;
    }
    if (put_free_span(h, p, q) != 0 ||
        copy_within(h, q + KVOAR_AR_HDR, p + KVOAR_AR_HDR, size) != 0 ||
        (((p + size) & 1) != 0 && put_at(h, "\n", 1, p + KVOAR_AR_HDR + size) != 0) ||
        (g != q && put_free_span(h, g, q) != 0))
        return -1;
    char field[32];
    if (name_at >= 0)
        snprintf(field, sizeof field, "/%" PRId64, name_at);
    else
        snprintf(field, sizeof field, "%s/", name.c_str());
    put_field(hdr, 0, 16, field);
    if (put_at(h, hdr, KVOAR_AR_HDR, p) != 0)
        return -1;
    if (reuse) {
        std::string entry = name + "/\n" + KVOAR_AR_FILLER;
        if (put_at(h, entry.data(), (int64_t)entry.size(), ln_data(h) + name_at) != 0)
            return -1;
    }
    if (sysio.ftruncate(h->stream.fd, g) != 0) {
        report(MSGNO_WRITE_PROBLEM, "archive", h->arpath);
        return -1;
    }
    return 0;
}

/*
** The member just finished (whole, the last one) replaces the members of
** its name: they are freed now, not before, so that a rewrite cut short at
** any point leaves the old bytes or the new.  A rewrite then leaves the
** archive as a deletion of the old member followed by the write of the new
** one would (and as earlier builds did): when nothing live follows the old
** member, the new one moves down over the free space at the end, and the
** name table ends where that deletion would have ended it.  The first of
** the old members goes last: its freeing is the one write that makes the
** new member the member.  Failures after it cost room only: they leave the
** new member whole where it stands, and are not reported.  Results: 0, or
** -5 when an old member could not be freed (it stays the member).
*/
static void move_into_place(KvoarArHandle *h, KvoarArEntry *n);

static int settle_member(KvoarArHandle *h)
{
    KvoarArEntry *n = h->member;
    for (KvoarArEntry *e = live_before(h, n->name, n), *older; e; e = older) {
        older = live_before(h, n->name, e);
        if (free_entry(h, e) != 0)
            return -5;
    }
    if (h->replaces != KVOAR_AR_REWRITE || !h->locked || h->ln_size <= 0)
        return 0;
    room_only = true;
    move_into_place(h, n);
    room_only = false;
    return 0;
}

/* The rest of a rewrite of the last member (see settle_member). */
static void move_into_place(KvoarArHandle *h, KvoarArEntry *n)
{
    /* Where the deletion would have cut the archive, and its name table. */
    KvoarArEntry *live = n->prev;
    while (live && live->free_)
        live = live->prev;
    int64_t p = live ? even(live->data + live->size) : even(ln_data(h) + h->ln_size);
    int64_t q = n->data - KVOAR_AR_HDR;
    if (p >= q)
        return;
    int64_t max_live_ln = -1, first_cut_ln = -1;
    bool cut = !live;
    for (KvoarArEntry *e = h->index; e != n; e = e->next) {
        if (!cut) {
            if (!e->free_ && e->lnoff > max_live_ln)
                max_live_ln = e->lnoff;
            cut = e == live;
        } else if (e->lnoff >= 0 && (first_cut_ln < 0 || e->lnoff < first_cut_ln)) {
            first_cut_ln = e->lnoff;
        }
    }
    bool reset = !live;
    int64_t end_at = !reset && first_cut_ln > max_live_ln ? first_cut_ln : -1;
    std::string name = n->name;
    int64_t name_at = n->lnoff, ln_n = n->lnoff;
    if (name_at >= 0 && (reset || end_at >= 0))
        name_at = reset ? 0 : end_at;
    char hdr[KVOAR_AR_HDR + 1];
    memcpy(hdr, n->hdr, sizeof hdr);
    std::string saved(h->saved_names ? h->saved_names : "", (size_t)h->saved_len);
    if (move_down(h, hdr, n->size, q, p, name_at, name_at >= 0 && name_at != ln_n, name) != 0)
        return;
    /* The table as the deletion and the write would have left it; past its
    ** filler marker nothing is read, so these writes may fail. */
    if (reset) {
        std::string table = ln_n >= 0 ? name + "/\n" : "";
        table += KVOAR_AR_FILLER;
        if ((int64_t)table.size() + 2 <= h->ln_size) {
            table.append((size_t)(h->ln_size - 2) - table.size(), ' ');
            table += "/\n";
            put_at(h, table.data(), h->ln_size, ln_data(h));
        }
    } else if (ln_n < 0 && end_at >= 0) {
        end_names_at(h, end_at);
    } else if (ln_n >= 0 && name_at != ln_n && !saved.empty()) {
        int64_t past = name_at + (int64_t)name.size() + 2 + FILLER_LEN;
        int64_t skip = past > ln_n ? past - ln_n : 0;
        if (skip < (int64_t)saved.size())
            put_at(h, saved.data() + skip, (int64_t)saved.size() - skip, ln_data(h) + ln_n + skip);
    }
}

/*
** Drops the member being written (it and its long name; the table as it
** was before), so that what it was to replace stays the member.  Without
** the archive's lock it is left unfinished, for the next writer to cut.
*/
static void drop_member(KvoarArHandle *h)
{
    KvoarArEntry *n = h->member;
    h->member = nullptr;
    if (!h->locked)
        return;
    char field[10];
    if (ar_pread(h->stream.fd, field, 10, n->data - 12) != 10)
        return;
    if (!h->hidden && memcmp(field, "          ", 10) != 0) {
        /* A whole member grown in place keeps what it held. */
        if (sysio.ftruncate(h->stream.fd, n->data + n->size) == 0 && ((n->data + n->size) & 1))
            put_at(h, "\n", 1, n->data + n->size);
        return;
    }
    if (sysio.ftruncate(h->stream.fd, n->data - KVOAR_AR_HDR) != 0)
        return;
    if (n->lnoff >= 0) {
        if (h->saved_len > 0)
            put_at(h, h->saved_names, h->saved_len, ln_data(h) + n->lnoff);
        else
            end_names_at(h, n->lnoff);
    }
    h->tail = n->prev ? n->prev->data + n->prev->size : ln_data(h) + h->ln_size;
    drop_entry(h, n);
}

void kvoar_ar_abandon(KvoarArHandle *h)
{
    if (h && (h->flags & (KVOAR_WRITE | KVOAR_APPEND)))
        h->abandoned = 1;
}

/* The index read again after the file changed under it. */
static void reindex(KvoarArHandle *h)
{
    struct stat st;
    h->member = nullptr;
    if (fstat(h->stream.fd, &st) == 0) {
        h->st.st_size = st.st_size;
        create_index(h);
    }
}

int64_t kvoarGetSzFreeSpace(KvoarArHandle *h, double *share)
{
    if (!h)
        return -1;
    int64_t free_bytes = 0, all = 0;
    for (KvoarArEntry *e = h->index; e; e = e->next) {
        all += e->size;
        if (e->free_)
            free_bytes += e->size;
    }
    if (share)
        *share = all < 1 ? 0.0 : (double)free_bytes / (double)all;
    return free_bytes;
}

int kvoarCloseArchive(KvoarArHandle *h, int check_compact)
{
    if (!h)
        return 1;
    int rc = 0;
    if (h->gz) {
        gzclose((gzFile)h->gz);
        h->gz = nullptr;
    }
    if ((h->flags & (KVOAR_WRITE | KVOAR_APPEND)) && h->member && h->mem_end < 0) {
        if (h->abandoned) {
            drop_member(h);
        } else if ((rc = finish_member(h)) == 0 && h->replaces != KVOAR_AR_NEW) {
            rc = settle_member(h);
            reindex(h);
        }
    }
    if (rc == 0 && check_compact) {
        double share = 0;
        kvoarGetSzFreeSpace(h, &share);
        if (kvoarCompactThreshold(h->libdir) < share && compact(h, 1, nullptr) == 0)
            return 0;
    }
    reg_remove(h);
    if (h->stream.fd >= 0 && sysio.close(h->stream.fd) != 0 && rc == 0) {
        report(MSGNO_CLOSE_PROBLEM, "Archive", h->arpath);
        rc = -1;
    }
    h->stream.fd = -1;
    free_handle(h);
    return rc;
}

/* ---------------------------------------------------------- compaction */

/*
** Writes the live members of h into a temporary archive in the same
** directory and renames it over the archive in one step, so that the
** unit's archive is at every moment either the old or the new file.
*/
static int compact(KvoarArHandle *h, int mode, KvoarArHandle **reopened)
{
    if (!h || mode < 1) {
        kvoarFault("** INTERNAL ERROR: kvoarCompactInternal() 1.\n");
        return -1;
    }
    if (other_handles(h))
        return -1;

    /* The new name table: the live long names, in member order. */
    std::vector<std::pair<KvoarArEntry *, int64_t>> live;
    std::string names;
    for (KvoarArEntry *e = h->index; e; e = e->next) {
        /* Of two whole members of one name only the member (the first) is kept. */
        if (e->free_ || kvoarFindMember(h, e->name) != e)
            continue;
        int64_t lnoff = -1;
        if (strlen(e->name) > 15) {
            lnoff = (int64_t)names.size();
            names += std::string(e->name) + "/\n";
        }
        live.push_back({e, lnoff});
    }
    int64_t lnsize = h->ln_size > KVOAR_AR_LONGNAMES_SIZE ? h->ln_size : KVOAR_AR_LONGNAMES_SIZE;
    if (mode == 2)
        lnsize = 2 * (h->ln_size > 0 ? h->ln_size : KVOAR_AR_LONGNAMES_SIZE / 2);
    while ((int64_t)names.size() + FILLER_LEN + 2 > lnsize)
        lnsize *= 2;

    if (!copy_buffer(h))
        return -1;
    /* The new archive is written as every named file is: beside the old
    ** one, its mode kept, in place of it only once whole. */
    NamedFile nf;
    int opened = namedfile_open(&nf, h->arpath);
    if (opened != NAMEDFILE_OK || nf.in_place) {
        /* A device or a FIFO is no archive that can be rewritten. */
        errno = opened == NAMEDFILE_ERROR ? nf.error : EINVAL;
        namedfile_abort(&nf);
        kvoarReport(MSGNO_OPEN_FAILED, MSGF_SYSERR, "Archive", h->arpath, "write");
        return -1;
    }
    int fd = nf.fd;
    const std::string tmpname = nf.temp;
    int rc = 0;
    std::string out = archive_start(h, lnsize);
    memcpy(&out[8 + KVOAR_AR_HDR], names.data(), names.size());
    memcpy(&out[8 + KVOAR_AR_HDR + names.size()], KVOAR_AR_FILLER, FILLER_LEN);
    int64_t at = (int64_t)out.size();
    if (ar_pwrite(fd, out.data(), at, 0) != 0)
        rc = -5;
    for (auto &m : live) {
        if (rc != 0)
            break;
        KvoarArEntry *e = m.first;
        char hdr[KVOAR_AR_HDR + 1];
        memcpy(hdr, e->hdr, sizeof hdr);
        char field[32];
        if (m.second >= 0)
            snprintf(field, sizeof field, "/%" PRId64, m.second);
        else
            snprintf(field, sizeof field, "%s/", e->name);
        put_field(hdr, 0, 16, field);
        put_size(hdr, e->size);
        if (ar_pwrite(fd, hdr, KVOAR_AR_HDR, at) != 0) {
            rc = -5;
            break;
        }
        at += KVOAR_AR_HDR;
        for (int64_t done = 0; done < e->size && rc == 0;) {
            int64_t n = e->size - done < h->copy_size ? e->size - done : h->copy_size;
            if (ar_pread(h->stream.fd, h->copy_buf, n, e->data + done) != n)
                rc = -6;
            else if (ar_pwrite(fd, h->copy_buf, n, at) != 0)
                rc = -5;
            done += n;
            at += n;
        }
        if (rc == 0 && (at & 1)) {
            if (ar_pwrite(fd, "\n", 1, at) != 0)
                rc = -5;
            at++;
        }
    }
    if (rc != 0) {
        int error = errno;
        namedfile_abort(&nf);
        errno = error;
        report(rc == -6 ? MSGNO_READ_PROBLEM : MSGNO_WRITE_PROBLEM, "archive",
               rc == -6 ? h->arpath : tmpname.c_str());
        return rc;
    }
    /* The new archive is on disk before it takes the old one's name. */
    if (namedfile_commit(&nf) != 0) {
        errno = nf.error;
        report(MSGNO_WRITE_PROBLEM, "archive", tmpname.c_str());
        return -5;
    }
    std::string arpath = h->arpath;
    uint32_t flags = h->flags;
    int kind = h->stream_kind;
    std::string mpath = h->member_path ? h->member_path : "";
    std::string mname = h->member_name ? h->member_name : "";
    h->member = nullptr;
    kvoarCloseArchive(h, 0);
    if (reopened) {
        *reopened = kvoarOpenArchive(arpath.c_str(), flags & ~KVOAR_RECREATE, kind, lnsize);
        if (!*reopened)
            return COMPACT_LOST;
        if (!mpath.empty()) {
            (*reopened)->member_path = mem_strdup(mpath.c_str());
            (*reopened)->member_name = mem_strdup(mname.c_str());
        }
    }
    return 0;
}

int kvoarCompactInternal(KvoarArHandle *h, int mode)
{
    return compact(h, mode, nullptr);
}

int kvoarCompact(const char *arpath, int mode)
{
    struct stat st;
    if (!arpath || stat(arpath, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    KvoarArHandle *h = kvoarFindOpenArchive(arpath, nullptr);
    int opened = 0;
    if (!h) {
        h = kvoarOpenArchive(arpath, KVOAR_READ | KVOAR_WRITE | KVOAR_EXISTING_ONLY, 0,
                             KVOAR_AR_LONGNAMES_SIZE);
        if (!h)
            return 1;
        opened = 1;
    }
    double share = 0;
    kvoarGetSzFreeSpace(h, &share);
    if (kvoarCompactThreshold(h->libdir) <= share && share > 0)
        return compact(h, mode, nullptr);
    if (opened)
        kvoarCloseArchive(h, 0);
    return 0;
}

/* ----------------------------------------------------------- member I/O */

static int bounds_ok(const KvoarArHandle *h)
{
    return h->mem_end >= 0 && h->pos >= 0 && h->pos <= h->mem_end;
}

int kvoar_ar_read(KvoarArHandle *h, void *buf, int size, int count)
{
    if (size < 1 || count < 1)
        return 0;
    if (h->gz) {
        int n = gzread((gzFile)h->gz, buf, (unsigned)((int64_t)size * count));
        return n < 0 ? -1 : n / size;
    }
    if (!bounds_ok(h)) {
        kvoarFault("** INTERNAL ERROR: kvoarRead(): Archive past end of file\n");
        return -1;
    }
    if (h->pos == h->mem_end)
        return -1;
    int64_t want = (int64_t)size * count;
    if (want > h->mem_end - h->pos)
        want = h->mem_end - h->pos;
    int64_t got = ar_pread(h->stream.fd, buf, want, h->pos);
    if (got < 0)
        return -1;
    h->pos += got;
    return (int)(got / size);
}

int kvoar_ar_write(KvoarArHandle *h, const void *data, int size, int count)
{
    if (size <= 0 || count <= 0)
        return 0;
    if (h->mem_end >= 0 || h->data_start < 0) {
        /* only a member being written takes bytes */
        errno = EBADF;
        return -1;
    }
    int64_t n = (int64_t)size * count;
    if (ar_pwrite(h->stream.fd, data, n, h->pos) != 0)
        return -1;
    h->pos += n;
    if (h->pos > h->high)
        h->high = h->pos;
    return count;
}

char *kvoar_ar_fgets(char *buf, int size, KvoarArHandle *h)
{
    if (!buf || size < 1)
        return nullptr;
    if (h->gz)
        return gzgets((gzFile)h->gz, buf, size);
    if (!bounds_ok(h)) {
        kvoarFault("** INTERNAL ERROR: kvoarFGets() 1\n");
        return nullptr;
    }
    if (h->pos == h->mem_end || size < 2)
        return nullptr;
    int64_t want = size - 1;
    if (want > h->mem_end - h->pos)
        want = h->mem_end - h->pos;
    int64_t got = ar_pread(h->stream.fd, buf, want, h->pos);
    if (got <= 0) {
        kvoarFault("** INTERNAL ERROR: kvoarFGets() 2\n");
        return nullptr;
    }
    const char *nl = (const char *)memchr(buf, '\n', (size_t)got);
    if (nl)
        got = nl - buf + 1;
    buf[got] = '\0';
    h->pos += got;
    return buf;
}

int kvoar_ar_getc(KvoarArHandle *h)
{
    if (h->gz)
        return gzgetc((gzFile)h->gz);
    if (!bounds_ok(h) || h->pos >= h->mem_end)
        return -1;
    unsigned char c;
    if (ar_pread(h->stream.fd, &c, 1, h->pos) != 1)
        return -1;
    h->pos++;
    return c;
}

int kvoar_ar_ungetc(int c, KvoarArHandle *h)
{
    if (h->gz)
        return gzungetc(c, (gzFile)h->gz);
    if (c < 0 || !bounds_ok(h) || h->pos >= h->mem_end || h->pos <= h->data_start)
        return -1;
    h->pos--;
    return c;
}

int kvoar_ar_eof(KvoarArHandle *h)
{
    if (h->gz)
        return gzeof((gzFile)h->gz);
    return h->mem_end < 0 ? h->pos >= h->high : h->pos >= h->mem_end;
}

int64_t kvoar_ar_tell(KvoarArHandle *h)
{
    if (h->gz)
        return gztell((gzFile)h->gz);
    int64_t t = h->pos - h->data_start;
    if (t < 0) {
        kvoarFault("** INTERNAL ERROR: kvoarTell(): Error in archive file positioning\n");
        return h->pos;
    }
    return t;
}

int kvoar_ar_seek(KvoarArHandle *h, int64_t offset, int whence)
{
    if (h->gz)
        return gzseek((gzFile)h->gz, (z_off_t)offset, whence) < 0 ? -1 : 0;
    int64_t target;
    if (h->mem_end < 0 && offset != 0) {
        kvoarFault("** INTERNAL ERROR: kvoarSeek() 4.\n");
        return -2;
    }
    switch (whence) {
    case 0:
        if (offset < 0) {
            kvoarFault("** INTERNAL ERROR: kvoarSeek() 1.\n");
            return -2;
        }
        if (h->mem_end >= 0 && h->mem_end < h->data_start + offset) {
            kvoarFault("** INTERNAL ERROR: kvoarSeek() 3.\n");
            return -2;
        }
        target = h->data_start + offset;
        break;
    case 1:
        target = h->pos + offset;
        if (target < h->data_start || (h->mem_end >= 0 && target > h->mem_end)) {
            kvoarFault("** INTERNAL ERROR: kvoarSeek() 5.\n");
            return -2;
        }
        break;
    case 2:
        target = h->mem_end < 0 ? h->data_start : h->mem_end + offset;
        if (offset > 0 || target < h->data_start) {
            kvoarFault("** INTERNAL ERROR: kvoarSeek() 5.\n");
            return -2;
        }
        break;
    default:
        return 0;
    }
    h->pos = target;
    return 0;
}

/* ------------------------------------------------------- whole files */

int kvoar_ar_split(const char *path, char **arpath, char **member)
{
    char *lib = nullptr, *unit = nullptr, *rest = nullptr;
    if (!path || kvoarSplitPath(path, &lib, &unit, &rest) != 0 || !rest || !*rest) {
        mem_free(lib);
        mem_free(unit);
        mem_free(rest);
        return 1;
    }
    std::string ar = std::string(lib) + "/" + unit;
    mem_free(lib);
    mem_free(unit);
    *arpath = mem_strdup(ar.c_str());
    *member = rest;
    return 0;
}

/* Answers a handle on path's archive: an open one, or one opened here (*opened set). */
static KvoarArHandle *archive_of(const char *path, uint32_t flags, std::string &member, int *opened)
{
    char *arpath = nullptr, *mem = nullptr;
    *opened = 0;
    if (kvoar_ar_split(path, &arpath, &mem) != 0)
        return nullptr;
    member = mem;
    mem_free(mem);
    KvoarArHandle *h = kvoarFindOpenArchive(arpath, nullptr);
    if (!h) {
        h = kvoarOpenArchive(arpath, flags | KVOAR_EXISTING_ONLY | KVOAR_QUIET, 0,
                             KVOAR_AR_LONGNAMES_SIZE);
        *opened = h != nullptr;
    }
    mem_free(arpath);
    return h;
}

// Gives fn the archive handle of `path` and its member (null when the
// archive lacks it); an archive that no handle had open is opened for the
// call and closed after fn.  `none` when the archive cannot be opened.
template <typename R, typename F> static R with_member(const char *path, R none, F fn)
{
    std::string member;
    int opened;
    KvoarArHandle *h = archive_of(path, KVOAR_READ, member, &opened);
    if (!h)
        return none;
    R r = fn(h, kvoarFindMember(h, member.c_str()));
    if (opened)
        kvoarCloseArchive(h, 0);
    return r;
}

int kvoar_ar_access(const char *path)
{
    enum { NO_ARCHIVE, NO_MEMBER, FOUND };
    int r = with_member(path, (int)NO_ARCHIVE, [](KvoarArHandle *, KvoarArEntry *e) {
        return e ? (int)FOUND : (int)NO_MEMBER;
    });
    if (r == NO_MEMBER)
        errno = ENOENT;
    return r == FOUND ? 0 : -1;
}

int64_t kvoar_ar_file_size(const char *path)
{
    return with_member(path, (int64_t)-1, [](KvoarArHandle *h, KvoarArEntry *e) -> int64_t {
        if (!e)
            return -1;
        return e == h->member && h->mem_end < 0 ? h->high - h->data_start : e->size;
    });
}

int64_t kvoar_ar_mod_time(const char *path)
{
    int64_t t = with_member(path, (int64_t)0, [](KvoarArHandle *, KvoarArEntry *e) -> int64_t {
        return e ? kvoarHdrGetModifyTime(e->hdr) : 0;
    });
    return t < 0 ? 0 : t;
}

int kvoar_ar_touch(const char *path)
{
    return with_member(path, -1, [](KvoarArHandle *, KvoarArEntry *e) {
        if (!e) {
            errno = ENOENT;
            return -1;
        }
        kvoarHdrModifyTime(e->hdr);
        return 0;
    });
}

int kvoar_ar_delete_file(const char *path)
{
    char *arpath = nullptr, *mem = nullptr;
    if (!path) {
        kvoarFault("** INTERNAL ERROR: kvoarDeleteFilePath() null path encountered.\n");
        return -1;
    }
    if (kvoar_ar_split(path, &arpath, &mem) != 0) {
        kvoarFault("** INTERNAL ERROR: kvoarDeleteFilePath() unrecognized path '%s' encountered.\n",
                   path);
        return -1;
    }
    std::string member = mem;
    KvoarArHandle *h = kvoarFindOpenArchive(arpath, member.c_str());
    int rc;
    if (h) {
        rc = kvoarDelete(h, path);
    } else {
        /* No handle holds the member: the archive is opened to delete it
        ** there, so the member really goes. */
        h = kvoarOpenArchive(arpath, KVOAR_READ | KVOAR_WRITE | KVOAR_EXISTING_ONLY | KVOAR_QUIET,
                             0, KVOAR_AR_LONGNAMES_SIZE);
        if (!h) {
            rc = -1;
        } else if (!kvoarFindMember(h, member.c_str())) {
            kvoarCloseArchive(h, 0);
            errno = ENOENT;
            rc = -1;
        } else {
            rc = kvoarDelete(h, path);
            int crc = kvoarCloseArchive(h, 1);
            if (rc == 0)
                rc = crc;
        }
    }
    mem_free(arpath);
    mem_free(mem);
    return rc;
}

double kvoarCompactThreshold(const char *libdir)
{
    if (!libdir)
        return 0.0;
    std::string probe = std::string(libdir) + "/_info";
    LibInfoLibrary *lib = kvoarPathLibrary(probe.c_str());
    if (!lib || kvoarLibraryKind(lib) != STORE_ARCHIVE)
        return 0.0;
    return kvoarLibraryCompact(lib);
}

int kvoar_ar_truncate(KvoarArHandle *h, int64_t length)
{
    /* Only the member being written can be cut or grown: truncating the
    ** descriptor itself would cut the whole archive. */
    if (!h || length < 0 || h->mem_end >= 0 || h->data_start < 0 || !h->member)
        return -1;
    int64_t size = h->high - h->data_start;
    if (length < size) {
        if (ftruncate(h->stream.fd, h->data_start + length) != 0)
            return -1;
        h->high = h->data_start + length;
        if (h->pos > h->high)
            h->pos = h->high;
        return 0;
    }
    static const char zeros[1024] = {0};
    for (int64_t at = h->data_start + size; at < h->data_start + length;) {
        int64_t n = h->data_start + length - at;
        if (n > (int64_t)sizeof zeros)
            n = (int64_t)sizeof zeros;
        if (ar_pwrite(h->stream.fd, zeros, n, at) != 0)
            return -1;
        at += n;
    }
    if (h->data_start + length > h->high)
        h->high = h->data_start + length;
    return 0;
}
