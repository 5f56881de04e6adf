/*
** kvoar_db: the database form of the library store.
**
** A library of store kind 2 keeps every file of every unit in one SQLite
** database "lib.kdb" in the library directory: a `directory` row per file
** (unit name, file name, time, size) and its bytes in `blocks` rows of
** 8125 bytes each.  This module owns the per-library database record
** (`DbInfo`, cached for the process, with its prepared statements), the
** block operations, and the I/O of a database store handle.  The choice
** of store form and the whole-file operations by path are kvoar's.
*/
#ifndef KVOAR_DB_H
#define KVOAR_DB_H

#include <cstddef>
#include <cstdint>

#include "kvoar_base.h"

struct sqlite3;
struct sqlite3_stmt;

#define KVOAR_DB_FILE "lib.kdb"
#define KVOAR_DB_BLOCK 8125
#define KVOAR_DB_NSTMT 20

/* Statement numbers (the order of the statement table). */
enum {
    DBS_DEL_BLOCKS_ALL,
    DBS_DEL_BLOCKS_UPTO,
    DBS_DEL_BLOCK,
    DBS_DEL_BLOCKS_FROM,
    DBS_DEL_BLOCKS_RANGE,
    DBS_DEL_UNIT,
    DBS_DEL_FILE,
    DBS_PUT_FILE,
    DBS_PUT_BLOCK,
    DBS_GET_BLOCK,
    DBS_FILE_EXISTS,
    DBS_UNIT_EXISTS,
    DBS_GET_FILE,
    DBS_GET_BLOCKS,
    DBS_FILE_SIZE,
    DBS_FILE_SIZE_BY_ID,
    DBS_SET_SIZE,
    DBS_TOUCH,
    DBS_MOVE,
    DBS_RENAME_UNIT,
};

/* The SQL text of statement n. */
const char *db_statement_text(int n);

/* One library database, cached per canonical library directory. */
struct DbInfo {
    char *dir;                          /* canonical directory; the cache key, NULL once closed */
    sqlite3_stmt *stmt[KVOAR_DB_NSTMT]; /* prepared on first use */
    sqlite3_stmt *count_blocks;         /* a file's blocks counted, at an open for reading */
    sqlite3 *db;
    char *reopen;        /* the directory, kept when the connection was closed */
    int writers;         /* handles open for writing */
    int held;            /* dbbegin_transaction calls not yet ended */
    int held_lost;       /* SQLite rolled the held transaction back */
    struct DbWait *wait; /* what the connection's busy handler reports */
    int readers;         /* handles open for reading only */
    int write_txn;       /* the open transaction holds the write lock */
    unsigned epoch;      /* transactions of the connection ended so far */
};

/* A file of a library database open through the store (store kind 2). */
struct KvoarDbHandle : KvoarHandle {
    DbInfo *info;
    char *name;     /* file name within the unit */
    char *duname;   /* unit name */
    int64_t fileid; /* -1 while the file has no directory row */
    int32_t block;  /* block held in buf */
    int64_t time;
    unsigned char buf[KVOAR_DB_BLOCK];
    int32_t end;     /* end of valid data in buf */
    int32_t cur;     /* cursor in buf */
    int64_t size;    /* file size as this handle knows it */
    int64_t rowsize; /* size recorded in the directory row */
    int dirty;       /* buf holds bytes not yet written */
    int writer;      /* counted among the database's writers */
    int failed;      /* a write of it failed: its file is not to be kept */
    int savepoint;   /* its writes are a savepoint of a held transaction */
    int reader;      /* counted among the database's readers */
    int changed;     /* another process changed its file while it was read */
    int damaged;     /* its blocks are not what its row says: read no further */
    unsigned epoch;  /* the transaction of the connection it last read in */
    int64_t version; /* the database's data version then */
};

/*
** Opens (or answers the cached) database record of a library directory.
** Results: the record, or NULL after a printed line (or the directory
** check's own messages).  The record belongs to the cache.  A reader
** passes create false: a database that is not there (also behind a
** dangling link) is not made, NULL with ENOENT and nothing printed.
*/
DbInfo *GetDbInfo(const char *libdir, bool create = true);

/* Looks up a file's row.  Results: 1 and the outputs when it exists, else 0. */
int dbget_file(DbInfo *info, const char *duname, const char *name, int64_t *fileid, int64_t *time,
               int64_t *size);
/* Inserts or replaces a file's row.  Results: the new file id, 0 on failure. */
int64_t dbput_file(DbInfo *info, const char *duname, const char *name, int64_t size);
int dbdelete_file(DbInfo *info, const char *duname, const char *name);
int dbset_file_size(DbInfo *info, int64_t fileid, int64_t size);
/* Loads block n of the handle's file.  Results: 1 loaded, else 0. */
int dbread_block(KvoarDbHandle *h, int32_t n);
int dbwrite_block(DbInfo *info, int64_t fileid, int32_t n, int32_t len, const void *bytes);
/* mode 0 all blocks, 1 block first, 2 the range first..last (-1: open end). */
int dbdelete_blocks(DbInfo *info, int64_t fileid, int mode, int32_t first, int32_t last);
/* Results: 1 written, 0 nothing to write, -1 failed. */
int dbflush_block(KvoarDbHandle *h, int update_row);
int dbclose_file(KvoarDbHandle *h);
/*
** Holds the writes into the database in one transaction, under the
** database's write lock (waited for as a library lock), to the matching
** dbend_transaction (calls nest): the files closed meanwhile are committed
** together, and a crash or a failed commit loses all of them and nothing
** else.  A file whose writing fails goes alone.  Results: 0, or -1 after a
** printed line.
*/
int dbbegin_transaction(DbInfo *info);
/* Ends the held transaction, committing it (or, while a handle is still
** open for writing, leaving the commit to the last to close).  Results: 0,
** or -1 after a printed line when the transaction could not be committed
** or was rolled back: nothing written since dbbegin_transaction is there
** (errno ENOSPC for a full disk, else the failed call's own, else EIO). */
int dbend_transaction(DbInfo *info);
/* Drops what was written since dbbegin_transaction, the transaction still
** held (no file may be open for writing).  Results: 0; -1 when SQLite had
** rolled the transaction back already (dbend_transaction then fails). */
int dbundo_transaction(DbInfo *info);

/* Closing: dbclose finalizes a record's statements and closes its
** connection (the record stays for handles that still point at it). */
void dbclose(DbInfo *info);
void dbclose_library(const char *libdir);
void dbclose_all(void);
void dbfinalize_library(DbInfo *info);
void dbfinalize_every(void);
void dbfinalize_all(void);

/*
** The record of the library holding path, with the path's unit and file
** name as new texts (free with free(); either output may be NULL).
** Results: the record, or NULL when the path is not in a library or its
** database cannot be opened.
*/
DbInfo *dbinfo_of_path(const char *path, char **duname, char **name, bool create = true);

/* The database a handle uses, reopened by its reopen path when it was closed. */
DbInfo *kvoar_db_live(KvoarDbHandle *h);

/*
** Opens a database file by path (store kind 2).  Results: the handle, or
** NULL with *fallback set when the file has no row and only reading was
** asked (the caller then tries a plain file), or NULL with errno set.
*/
KvoarDbHandle *kvoar_db_open(const char *path, uint32_t flags, int *fallback);
/* Frees a handle after dbclose_file. */
void kvoar_db_free(KvoarDbHandle *h);
/* The file being written through h is not to be kept: nothing more of it
** goes in, and its close drops it (a rewritten file keeps its old
** contents when nothing else shares the transaction). */
void kvoar_db_abandon(KvoarDbHandle *h);

/* Handle I/O; results as the store's stream operations. */
int kvoar_db_read(KvoarDbHandle *h, void *buf, int size, int count);
int kvoar_db_write(KvoarDbHandle *h, const void *data, int size, int count);
int kvoar_db_seek(KvoarDbHandle *h, int64_t offset, int whence);
int64_t kvoar_db_tell(KvoarDbHandle *h);
int kvoar_db_getc(KvoarDbHandle *h);
int kvoar_db_ungetc(int c, KvoarDbHandle *h);
char *kvoar_db_fgets(char *buf, int size, KvoarDbHandle *h);
int kvoar_db_eof(KvoarDbHandle *h);
int kvoar_db_error(KvoarDbHandle *h);
int kvoar_db_truncate(KvoarDbHandle *h, int64_t length);

/* Whole-file operations by path (the database branches of the store). */
int kvoar_db_access(const char *path);
int64_t kvoar_db_file_size(const char *path);
int64_t kvoar_db_mod_time(const char *path);
int kvoar_db_touch(const char *path);
int kvoar_db_delete_file(const char *path);
int kvoar_db_delete_unit(const char *unitpath);
int kvoar_db_rename_unit(const char *oldpath, const char *newpath);
/*
** Copies (move == 0) or moves a file between two library databases.
** Results: 0, 7 (source missing; *msg7 set to 1), or -1 after a printed line.
*/
int kvoar_db_copy(const char *dst, const char *src, int move, int *missing);

#endif
