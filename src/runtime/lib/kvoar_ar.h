/*
** kvoar_ar: the archive form of the library store.
**
** A library of store kind 1 keeps all files of one design unit in one
** ar-format archive named like the unit in the library directory: the
** magic, a "//" long-names member (ended by a filler marker that leaves
** room for more names), then one 60-byte header and the data per member,
** every header at an even offset.  Members are never rewritten in place:
** a member written again is appended anew, and the old one is marked free
** once the new one is whole, so that a write cut short leaves the old
** bytes or the new; free space at the end is cut off, and the rest goes
** when the archive is compacted past the library's threshold.  Of two
** whole members of one name the first one is the member (as for ar).  One process at a
** time writes an archive, under a lock that others wait for.  This module
** owns the format, the index, the archive handle and the registry of open
** archives.
*/
#ifndef KVOAR_AR_H
#define KVOAR_AR_H

#include <cstdint>
#include <sys/stat.h>

#include "kvoar_base.h"

#define KVOAR_AR_MAGIC "!<arch>\n"
#define KVOAR_AR_HDR 60
#define KVOAR_AR_LONGNAMES_SIZE 1024
/* End of the used long names; the rest of the table is reserve. */
#define KVOAR_AR_FILLER "kVoAr$LnG$FiN$FlLr"
/* Start of the name of a member that is free space. */
#define KVOAR_AR_FREE "kVoAr$jNk$PrE$"
/* Name of the temporary member while a member is moved to the end. */
#define KVOAR_AR_TEMP "kVoAr$TmpNm1Q9X"

/* What the member being written replaces: nothing, a member of its name
** rewritten (the archive ends up laid out as if the old one had been
** deleted first), or one appended to (the old one stays where it was, as
** free space). */
enum { KVOAR_AR_NEW = 0, KVOAR_AR_REWRITE = 1, KVOAR_AR_APPEND = 2 };

/* One member header after the long-names member, in file order. */
struct KvoarArEntry {
    KvoarArEntry *next, *prev;
    char *name; /* the long name for long-name members */
    char hdr[KVOAR_AR_HDR + 1];
    int64_t size;
    int64_t data;  /* offset right after the header */
    int64_t lnoff; /* offset in the long-names data; -1 for a short name */
    int free_;     /* the member is free space */
};

/* An archive open through the store (store kind 1). */
struct KvoarArHandle : KvoarHandle {
    char *libdir;
    char *arpath;
    int64_t pos;     /* absolute offset in the archive */
    int64_t lnhdr;   /* offset of the "//" header */
    int64_t next_ln; /* where the next long name goes (absolute) */
    int filler_len;
    int64_t ln_size; /* size of the long-names data; -1 until read */
    struct stat st;  /* of the archive file at open */
    KvoarArEntry *index, *index_last;
    char *member_path;
    char *member_name;
    KvoarArEntry *member;
    int64_t data_start; /* of the open member; -1 unknown */
    int64_t mem_end;    /* end of the open member; -1 while it is written */
    int64_t high;       /* furthest byte written into the member */
    int appended;
    int64_t tail;       /* end of the last whole member's data, or of the name table */
    int64_t cut_names;  /* long names from here on belong to no whole member; -1 none */
    int64_t damaged;    /* offset of a header that does not parse (the index ends
                       ** before it); -1 none */
    const char *damage; /* what is wrong there */
    int locked;         /* holds the archive's write lock */
    int replaces;       /* the member being written replaces one (KVOAR_AR_REWRITE, ..._APPEND) */
    int abandoned;      /* the member being written is dropped when the handle closes */
    int hidden;         /* it stands under the free-space marker until it is finished */
    int64_t announced;  /* the size its header was written with */
    char *saved_names;  /* the bytes of the name table that its long name went over */
    int saved_len;
    int copy_size;
    char *copy_buf;
    void *gz; /* gzip reader over the member (compressed reads) */
    KvoarArHandle *reg_next, *reg_prev;
};

/*
** Opens an archive file, creating it (with a long-names table of
** lnsize bytes) when it is missing and the flags write.  Results: an
** indexed, registered handle with no member, or NULL.
*/
KvoarArHandle *kvoarOpenArchive(const char *arpath, uint32_t flags, int stream_kind,
                                int64_t lnsize);

/*
** Opens the member named by a library path lib/unit/member (the archive
** is lib/unit).  Results: the handle, or NULL with errno set (ENOENT for
** a missing member, EEXIST for an exclusive open of an existing one).
*/
KvoarArHandle *kvoar_ar_open(const char *path, uint32_t flags, int stream_kind);
/* The same for a member whose size is known before it is written (size;
** -1 when it is not): its header then carries the size from the start. */
KvoarArHandle *kvoar_ar_open_sized(const char *path, uint32_t flags, int stream_kind, int64_t size);

/*
** Finishes the open member (size patch, padding) and frees what it
** replaces, compacts the archive when check_compact is set and its free
** share passes the library's threshold, closes and frees the handle.
** Results: 0, -1 or -5.
*/
int kvoarCloseArchive(KvoarArHandle *h, int check_compact);
/* The member being written through h is not to be kept: its close drops
** it, and a member it was to replace stays as it was. */
void kvoar_ar_abandon(KvoarArHandle *h);

/* Member I/O, bounded by the member; results as the store's stream operations. */
int kvoar_ar_read(KvoarArHandle *h, void *buf, int size, int count);
int kvoar_ar_write(KvoarArHandle *h, const void *data, int size, int count);
int kvoar_ar_seek(KvoarArHandle *h, int64_t offset, int whence);
int64_t kvoar_ar_tell(KvoarArHandle *h);
char *kvoar_ar_fgets(char *buf, int size, KvoarArHandle *h);
int kvoar_ar_getc(KvoarArHandle *h);
int kvoar_ar_ungetc(int c, KvoarArHandle *h);
int kvoar_ar_eof(KvoarArHandle *h);
/* Cuts or grows the member being written; other members refuse (-1). */
int kvoar_ar_truncate(KvoarArHandle *h, int64_t length);

/* Marks the member named by path's last component free.  Results: 0 or -1. */
int kvoarDelete(KvoarArHandle *h, const char *path);
/* Free bytes of the archive; *share gets their part of all member bytes. */
int64_t kvoarGetSzFreeSpace(KvoarArHandle *h, double *share);
/* The compaction threshold of the library in libdir (0 when none). */
double kvoarCompactThreshold(const char *libdir);
/*
** Rewrites the archive without its free members (mode 2 also doubles the
** long-names table).  On success h has been closed and freed.  Results: 0,
** or a negative code with the archive and h as they were.
*/
int kvoarCompactInternal(KvoarArHandle *h, int mode);
/* Compacts the archive at arpath when its free share reaches the threshold. */
int kvoarCompact(const char *arpath, int mode);
/*
** Opens the member named by lib/unit/member for appending in place: a
** handle writing at the end of the member's data (a missing member is
** made empty at the end of the archive).  A member that is not the last
** is first moved to the end of the archive (copied, then its old place
** marked free), so that what is written follows its bytes directly.
** Results: the handle, or NULL after a report (the archive unchanged).
*/
KvoarArHandle *kvoarPrepForAppend(const char *path);

/* Index and header helpers. */
KvoarArEntry *kvoarFindMember(KvoarArHandle *h, const char *name);
int kvoarIsFreeName(const char *name);
KvoarArHandle *kvoarFindOpenArchive(const char *arpath, const char *member);
/* The open archive handle that reads through stream: a compressed
** member's gzip reader (stream kind 2).  Archives keep their file on a
** descriptor, so no handle holds a C stream.  NULL when none does. */
KvoarArHandle *kvoarFindStreamArchive(const void *stream, int stream_kind);

/* Whole-file operations by path (the archive branches of the store). */
int kvoar_ar_access(const char *path);
int64_t kvoar_ar_file_size(const char *path);
int64_t kvoar_ar_mod_time(const char *path);
int kvoar_ar_touch(const char *path);
int kvoar_ar_delete_file(const char *path);
/* The archive path and member name of a library path (new texts), or 1. */
int kvoar_ar_split(const char *path, char **arpath, char **member);

#endif
