/*
** kvoar_db: the database form of the library store.  See kvoar_db.h.
**
** A file is stored as rows of `blocks`, block k holding bytes
** k*8125 .. (k+1)*8125; a handle holds one block in its buffer and
** writes it back when it moves on or closes.  Statements are prepared
** once per database and reused.
*/
#include "kvoar_db.h"
#include "pool.h"
#include "sys.h"
#include "kvoar_vfs.h"
#include "fs.h"
#include "lockwait.h"
#include "msg.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <string>
#include <unordered_map>
#include <vector>

static const char *const stmt_text[KVOAR_DB_NSTMT] = {
    "DELETE FROM blocks WHERE fileid=?;",
    "DELETE FROM blocks WHERE fileid=? AND seq<=?;",
    "DELETE FROM blocks WHERE fileid=? AND seq=?;",
    "DELETE FROM blocks WHERE fileid=? AND seq>=?;",
    "DELETE FROM blocks WHERE fileid=? AND seq>=? AND seq<=?;",
    "DELETE FROM directory WHERE duname=?;",
    "DELETE FROM directory WHERE duname=? AND name=?;",
    "INSERT OR REPLACE INTO directory (name,duname,size,time) VALUES (?,?,?,strftime('%s','now'));",
    "INSERT OR REPLACE INTO blocks (fileid,seq,file) VALUES (?,?,?);",
    "SELECT file FROM blocks WHERE fileid=? AND seq=?;",
    "SELECT fileid FROM directory WHERE duname=? AND name=?;",
    "SELECT fileid FROM directory WHERE duname=? LIMIT 1;",
    "SELECT fileid,time,size FROM directory WHERE duname=? AND name=?;",
    "SELECT seq,file FROM blocks WHERE fileid=?;",
    "SELECT size FROM directory WHERE duname=? AND name=?;",
    "SELECT size FROM directory WHERE fileid=?;",
    "UPDATE directory SET time=strftime('%s','now'),size=? WHERE fileid=?;",
    "UPDATE directory SET time=strftime('%s','now') WHERE duname=? AND name=?;",
    "UPDATE directory SET duname=?,name=? WHERE duname=? AND name=?;",
    "UPDATE directory SET duname=? WHERE duname=?;",
};

/*
** Run on every open.  The rollback journal and full syncs keep the database
** whole through a crash or a full disk: a transaction cut short is rolled
** back, by SQLite at once or by the next open from the journal.  (The
** journal leaves the database file's format as it is, unlike a write-ahead
** log.)  Recursive triggers are switched on so that the REPLACE of a
** directory row fires the trigger and the old row's blocks go with it;
** secure delete is switched off because the system library may be built
** with it on, and overwriting freed pages only costs time.  Every page is
** checked as it is read (cell_size_check), so that a damaged page is
** refused as damage instead of read as something else.
**
** Locks last as long as a transaction, not as long as the connection: a
** program that holds one database while it waits for another must not hold
** it for good (see busy_wait).
*/
static const char schema_pragmas[] = "PRAGMA cache_size = 4096;"
                                     "PRAGMA page_size = 8192;"
                                     "PRAGMA count_changes = OFF;"
                                     "PRAGMA journal_mode = DELETE;"
                                     "PRAGMA synchronous = FULL;"
                                     "PRAGMA locking_mode = NORMAL;"
                                     "PRAGMA secure_delete = OFF;"
                                     "PRAGMA recursive_triggers = ON;"
                                     "PRAGMA cell_size_check = ON;";

static const char schema_present[] = "SELECT count(*) FROM sqlite_master WHERE name IN"
                                     " ('directory','blocks','delete_fileid_blocks');";
static const char schema_tables[] =
    "CREATE TABLE IF NOT EXISTS directory (fileid INTEGER PRIMARY KEY, duname TEXT,"
    " name TEXT, time INTEGER, size INTEGER, UNIQUE(duname, name));"
    "CREATE TABLE IF NOT EXISTS blocks (fileid INTEGER, seq INTEGER, file BLOB,"
    " UNIQUE(fileid, seq));"
    "CREATE TRIGGER IF NOT EXISTS delete_fileid_blocks AFTER DELETE ON directory"
    " BEGIN DELETE FROM blocks WHERE fileid = OLD.fileid; END;"
    "COMMIT;";

/* What the busy handler of one connection needs. */
struct DbWait {
    sqlite3 *db;
    std::string file;
    bool writing = false; /* waiting for the write lock */
    bool no_wait = false; /* the caller tries again itself */
    LockWait wait;        /* the wait under way, or the last one */
    DbWait(sqlite3 *d, const std::string &f) : db(d), file(f) {}
    ~DbWait() { lockwait_end(&wait); }
};

static std::unordered_map<std::string, DbInfo *> *db_cache;
/* Directory texts as callers gave them, each with its record. */
static std::unordered_map<std::string, DbInfo *> *db_alias;

/* Notes that the connection's transaction ended, if it did: handles that
** read in it check their file at their next read (reader_current). */
static void note_end(DbInfo *info)
{
    if (sqlite3_get_autocommit(info->db)) {
        info->write_txn = 0;
        info->epoch++;
    }
}

/* Commits or rolls back (sql) the connection's transaction. */
static int end_txn(DbInfo *info, const char *sql)
{
    int rc = sqlite3_exec(info->db, sql, nullptr, nullptr, nullptr);
    note_end(info);
    return rc;
}

/*
** Before any wait (for a database, a lock file or an archive), the process
** ends the transactions in which it only reads databases other than the
** one it waits for, so that it holds no database's read lock while it
** waits: a committer of that database waits for its readers, and could be
** what this process waits for, directly or through others.
*/
static void give_way(void *waiting_db)
{
    sqlite3 *waiting = (sqlite3 *)waiting_db;
    if (!db_cache)
        return;
    for (auto &e : *db_cache) {
        DbInfo *i = e.second;
        if (i->db && i->db != waiting && !sqlite3_get_autocommit(i->db) && !i->write_txn)
            end_txn(i, "COMMIT;");
    }
}

/*
** Whether a wait for the write lock of w's database could close a cycle:
** this process holds the write lock of a database whose file sorts after
** it.  Writers that need several databases take them in the order of
** their file names; one that does not is refused rather than left waiting.
*/
static bool out_of_order(const DbWait *w)
{
    if (!db_cache)
        return false;
    for (auto &e : *db_cache) {
        DbInfo *i = e.second;
        if (i->db && i->db != w->db && i->write_txn && !sqlite3_get_autocommit(i->db) && i->wait &&
            i->wait->file > w->file)
            return true;
    }
    return false;
}

/* SQLite's busy handler: the database is held by another process.  Waits
** as for a library lock (lockwait), with a pause that ends when the
** holder's journal goes; the holder is reported once the wait has lasted a
** try and every fifth try after, so that the short wait for a commit in
** progress goes without a word.  Results: 1 to try again. */
static int busy_wait(void *arg, int count)
{
    DbWait *w = (DbWait *)arg;
    if (w->no_wait)
        return 0;
    if (count == 0) {
        if (w->writing && out_of_order(w)) {
            log_printf(LOCKWAIT_GIVE_UP_LINE, w->file.c_str());
            return 0;
        }
        lockwait_begin(&w->wait, w->file.c_str(), LOCKWAIT_TRIES, 1, w->db);
        lockwait_watch(&w->wait, w->file.c_str());
    }
    if (lockwait_report_due(&w->wait))
        msg_emit(MSGNO_LOCK_WAIT, 0, lockwait_holder_line(kvoar_vfs_lock_holder(w->db)).c_str(),
                 w->file.c_str());
    if (!lockwait_pause(&w->wait)) {
        lockwait_end(&w->wait);
        return 0;
    }
    return 1;
}

/* Takes the database's write lock for a transaction, waiting for it as
** for a library lock; a transaction that only read ends first (a read
** lock held into the wait could be what another writer waits for).
** Results: 0, or -1 (after a line naming who, when given). */
static int write_begin(DbInfo *info, const char *who)
{
    if (!sqlite3_get_autocommit(info->db)) {
        if (info->write_txn)
            return 0;
        end_txn(info, "COMMIT;");
    }
    info->write_txn = 0;
    info->wait->writing = true;
    char *err = nullptr;
    int rc = sqlite3_exec(info->db, "BEGIN IMMEDIATE;", nullptr, nullptr, &err);
    info->wait->writing = false;
    if (rc == SQLITE_OK) {
        info->write_txn = 1;
        kvoar_vfs_clear_write_error();
        return 0;
    }
    if (who)
        kvoarFault("** DATABASE ERROR: %s(): %s\n", who, err ? err : sqlite3_errmsg(info->db));
    sqlite3_free(err);
    return -1;
}

/*
** Makes the tables of a new database.  The schema is read first, so that
** opening a database that has them never waits for a writer; a process
** that finds them missing and another one making them tries again until
** they are there (the other could go on into a long transaction of its
** own).  Results: SQLite's code.
*/
static int make_tables(sqlite3 *db, DbWait *wait, char **err)
{
    LockWait turn;
    lockwait_begin(&turn, wait->file.c_str(), LOCKWAIT_TRIES, LOCKWAIT_TRIES, db);
    lockwait_watch(&turn, wait->file.c_str());
    int rc = SQLITE_OK;
    for (;;) {
        sqlite3_stmt *st = nullptr;
        rc = sqlite3_prepare_v2(db, schema_present, -1, &st, nullptr);
        int found = 0;
        if (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
            found = sqlite3_column_int(st, 0);
            rc = SQLITE_OK;
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_OK || found == 3)
            break;
        wait->no_wait = true;
        rc = sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
        wait->no_wait = false;
        if (rc == SQLITE_OK) {
            rc = sqlite3_exec(db, schema_tables, nullptr, nullptr, err);
            if (!sqlite3_get_autocommit(db))
                sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
            break;
        }
        if (rc != SQLITE_BUSY || !lockwait_pause(&turn))
            break;
    }
    lockwait_end(&turn);
    return rc;
}

/* Records whose connection was closed; a later open of the same library
** revives them, so handles that still point at one see the live database. */
static std::vector<DbInfo *> &closed_records = *new std::vector<DbInfo *>();

const char *db_statement_text(int n)
{
    return n >= 0 && n < KVOAR_DB_NSTMT ? stmt_text[n] : nullptr;
}

static int trace_profile(unsigned type, void *, void *p, void *x)
{
    if (type == SQLITE_TRACE_PROFILE) {
        sqlite3_stmt *st = (sqlite3_stmt *)p;
        long long ns = (long long)*(sqlite3_int64 *)x;
        const char *sql = sqlite3_sql(st);
        log_printf(" TIME: %lld SQL: %s\n", ns >> 10, sql ? sql : "");
    }
    return 0;
}

/* Whether SQLite's code rc says that the database file is damaged. */
static bool is_damage(int rc)
{
    rc &= 0xff;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

/*
** Says why a file of a library database cannot be read as its row says, in
** the store's report, so that a copy hands it back as its reason: damage
** (what of the file is wrong, or SQLite's own word for a page it refused),
** or another failure of SQLite.  errno: EBADMSG for damage, else EIO.
*/
static void report_unreadable(const char *path, bool damage, const std::string &what)
{
    std::string p = path ? path : "";
    std::string text = damage ? "The library database that holds \"" + p + "\" is damaged: " + what
                              : "\"" + p + "\" cannot be read from its library database: " + what;
    kvoarReport(MSGNO_ERROR_TEXT, 0, (text + ".").c_str());
    errno = damage ? EBADMSG : EIO;
}

/* The file of a library database (its record's directory). */
static std::string db_file_of(const DbInfo *info)
{
    const char *dir = info->dir ? info->dir : info->reopen;
    return std::string(dir ? dir : ".") + "/" + KVOAR_DB_FILE;
}

/* Says that a writer met damage in the library database (in the store's
** report, so that a copy hands it back as its reason): errno EBADMSG. */
static void report_damaged_write(const DbInfo *info, const char *what)
{
    std::string text = "The library database \"" + db_file_of(info) + "\" is damaged: " + what +
                       "; nothing was written into it.";
    kvoarReport(MSGNO_ERROR_TEXT, 0, text.c_str());
    errno = EBADMSG;
}

DbInfo *GetDbInfo(const char *libdir, bool create)
{
    if (!libdir)
        return nullptr;
    /* Every file operation asks for its library's record: the directory
    ** texts already seen skip the canonical-path check. */
    if (db_alias) {
        auto a = db_alias->find(libdir);
        if (a != db_alias->end() && a->second->db)
            return a->second;
    }
    char *dir = lib_dir_canonical(libdir, 0);
    if (!dir)
        return nullptr;
    if (!db_cache) {
        db_cache = new std::unordered_map<std::string, DbInfo *>();
        db_alias = new std::unordered_map<std::string, DbInfo *>();
    }
    auto it = db_cache->find(dir);
    if (it != db_cache->end()) {
        mem_free(dir);
        (*db_alias)[libdir] = it->second;
        return it->second;
    }

    std::string file = std::string(dir) + "/" KVOAR_DB_FILE;
    sqlite3 *db = nullptr;
    int rc = kvoar_vfs_register();
    /* A reader never makes the file, nor the target of a dangling link. */
    if (rc == SQLITE_OK)
        rc = sqlite3_open_v2(file.c_str(), &db,
                             SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0),
                             KVOAR_VFS_NAME);
    struct stat st;
    if (rc != SQLITE_OK && !create && stat(file.c_str(), &st) != 0 && errno == ENOENT) {
        sqlite3_close(db);
        mem_free(dir);
        errno = ENOENT;
        return nullptr;
    }
    if (rc != SQLITE_OK) {
        kvoarFault("** (1) DATABASE ERROR: GetDbInfo(): %s\n",
                   db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        mem_free(dir);
        return nullptr;
    }
    DbWait *wait = new DbWait(db, file);
    sqlite3_busy_handler(db, busy_wait, wait);
    lockwait_set_hook(give_way);
    char *err = nullptr;
    if (sqlite3_exec(db, schema_pragmas, nullptr, nullptr, &err) != SQLITE_OK ||
        make_tables(db, wait, &err) != SQLITE_OK) {
        kvoarFault("** (2) DATABASE ERROR: GetDbInfo(): %s\n", err ? err : sqlite3_errmsg(db));
        int rc = sqlite3_extended_errcode(db);
        if (is_damage(rc)) {
            std::string text =
                "The library database \"" + file + "\" is damaged: " + sqlite3_errstr(rc) + ".";
            kvoarReport(MSGNO_ERROR_TEXT, 0, text.c_str());
        }
        sqlite3_free(err);
        sqlite3_close(db);
        delete wait;
        mem_free(dir);
        errno = is_damage(rc) ? EBADMSG : EIO;
        return nullptr;
    }
    const char *trace = getenv("KVO_TRACE_SQL");
    if (trace && strcmp(trace, "0") != 0)
        sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, trace_profile, nullptr);

    /* Closing them all at exit commits what handles still open wrote. */
    static bool close_at_exit = atexit(dbclose_all) == 0;
    (void)close_at_exit;
    DbInfo *info = nullptr;
    for (auto i = closed_records.begin(); i != closed_records.end(); ++i)
        if (strcmp((*i)->reopen, dir) == 0) {
            info = *i;
            closed_records.erase(i);
            break;
        }
    if (!info)
        info = (DbInfo *)mem_calloc(sizeof *info);
    if (!info) {
        sqlite3_close(db);
        delete wait;
        mem_free(dir);
        return nullptr;
    }
    info->dir = dir;
    info->db = db;
    info->wait = wait;
    /* A revived record's writers go on in a transaction of their own, its
    ** readers in one that they check first (their old one ended). */
    info->write_txn = 0;
    info->epoch++;
    if (info->writers > 0 || info->held > 0)
        write_begin(info, nullptr);
    else if (info->readers > 0)
        sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    (*db_cache)[dir] = info;
    (*db_alias)[libdir] = info;
    return info;
}

/* The prepared statement n, reset and unbound, or NULL after a prepare failure. */
static sqlite3_stmt *stmt_get(DbInfo *info, int n)
{
    sqlite3_stmt *st = info->stmt[n];
    if (st) {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        return st;
    }
    if (sqlite3_prepare_v2(info->db, stmt_text[n], (int)strlen(stmt_text[n]), &st, nullptr) !=
        SQLITE_OK)
        return nullptr;
    info->stmt[n] = st;
    return st;
}

static int bind_text(sqlite3_stmt *st, int i, const char *s)
{
    return sqlite3_bind_text(st, i, s ? s : "", -1, SQLITE_TRANSIENT);
}

/* Prepares n and binds the texts a and b (either may be omitted). */
static sqlite3_stmt *stmt_texts(DbInfo *info, int n, const char *who, const char *a, const char *b)
{
    sqlite3_stmt *st = stmt_get(info, n);
    if (!st) {
        if (who)
            kvoarFault("** %s DATABASE ERROR (prepare): %s: %s\n", who, stmt_text[n],
                       sqlite3_errmsg(info->db));
        return nullptr;
    }
    if ((a && bind_text(st, 1, a) != SQLITE_OK) || (b && bind_text(st, 2, b) != SQLITE_OK)) {
        if (who)
            kvoarFault("** DATABASE ERROR (bind): %s\n", sqlite3_errmsg(info->db));
        return nullptr;
    }
    return st;
}

/* dbget_file, telling a file that is not there from a lookup that failed:
** 1 found, 0 not there, -1 failed (*failure: SQLite's code). */
static int find_file(DbInfo *info, const char *duname, const char *name, int64_t *fileid,
                     int64_t *time, int64_t *size, int *failure)
{
    *failure = SQLITE_OK;
    sqlite3_stmt *st = stmt_texts(info, DBS_GET_FILE, "dbget_file()", duname, name);
    if (!st) {
        *failure = sqlite3_extended_errcode(info->db);
        if (*failure == SQLITE_OK)
            *failure = SQLITE_ERROR;
        return -1;
    }
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        if (fileid)
            *fileid = sqlite3_column_int64(st, 0);
        if (time)
            *time = sqlite3_column_int64(st, 1);
        if (size)
            *size = sqlite3_column_int64(st, 2);
    } else if (rc != SQLITE_DONE) {
        *failure = sqlite3_extended_errcode(info->db);
    }
    sqlite3_reset(st);
    return rc == SQLITE_ROW ? 1 : rc == SQLITE_DONE ? 0 : -1;
}

int dbget_file(DbInfo *info, const char *duname, const char *name, int64_t *fileid, int64_t *time,
               int64_t *size)
{
    int failure;
    return find_file(info, duname, name, fileid, time, size, &failure) == 1;
}

/* The blocks a file of size bytes is stored in. */
static int64_t blocks_of(int64_t size)
{
    return size <= 0 ? 0 : (size + KVOAR_DB_BLOCK - 1) / KVOAR_DB_BLOCK;
}

/* The bytes block n of a file of size bytes holds. */
static int64_t block_length(int64_t size, int64_t n)
{
    int64_t rest = size - n * KVOAR_DB_BLOCK;
    return rest > KVOAR_DB_BLOCK ? KVOAR_DB_BLOCK : rest;
}

int64_t dbput_file(DbInfo *info, const char *duname, const char *name, int64_t size)
{
    sqlite3_stmt *st = stmt_texts(info, DBS_PUT_FILE, "dbput_file()", name, duname);
    if (!st)
        return 0;
    if (sqlite3_bind_int64(st, 3, size) != SQLITE_OK) {
        kvoarFault("** DATABASE ERROR (bind): %s\n", sqlite3_errmsg(info->db));
        return 0;
    }
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE)
        return 0;
    return sqlite3_last_insert_rowid(info->db);
}

int dbdelete_file(DbInfo *info, const char *duname, const char *name)
{
    sqlite3_stmt *st = stmt_texts(info, DBS_DEL_FILE, nullptr, duname, name);
    if (!st)
        return -1;
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    return rc == SQLITE_DONE ? 0 : -1;
}

int dbset_file_size(DbInfo *info, int64_t fileid, int64_t size)
{
    sqlite3_stmt *st = stmt_get(info, DBS_SET_SIZE);
    if (!st || sqlite3_bind_int64(st, 1, size) != SQLITE_OK ||
        sqlite3_bind_int64(st, 2, fileid) != SQLITE_OK)
        return -1;
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    return rc == SQLITE_DONE ? 0 : -1;
}

/* The database's data version as this connection sees it: it moves when
** another connection commits.  -1 when it cannot be read. */
static int64_t data_version(DbInfo *info)
{
    sqlite3_stmt *st = nullptr;
    int64_t v = -1;
    if (sqlite3_prepare_v2(info->db, "PRAGMA data_version;", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return v;
}

/*
** The handles that only read a database read in one transaction, so that a
** file read in several blocks is never seen half old and half new: writers
** commit only once the readers are done.
*/
static void reader_begin(DbInfo *info, KvoarDbHandle *h)
{
    h->reader = 1;
    if (info->readers++ == 0 && sqlite3_get_autocommit(info->db))
        sqlite3_exec(info->db, "BEGIN;", nullptr, nullptr, nullptr);
    h->epoch = info->epoch;
}

static void reader_end(DbInfo *info, KvoarDbHandle *h)
{
    if (!h->reader)
        return;
    h->reader = 0;
    if (--info->readers == 0 && info->db && !sqlite3_get_autocommit(info->db) && !info->write_txn)
        end_txn(info, "COMMIT;");
}

/*
** A reader whose transaction ended (the process gave way before a wait, or
** committed its own writes) goes on in the current one once its file is
** found as it was: nothing committed by others since, or its row the same.
** Results: 1 to read on, 0 when the file changed (after a line).
*/
static int reader_current(KvoarDbHandle *h, DbInfo *info)
{
    if (h->changed)
        return 0;
    if (h->epoch == info->epoch)
        return 1;
    if (sqlite3_get_autocommit(info->db))
        sqlite3_exec(info->db, "BEGIN;", nullptr, nullptr, nullptr);
    h->epoch = info->epoch;
    int64_t v = data_version(info), id = -1, time = 0, size = 0;
    if (v >= 0 && v == h->version)
        return 1;
    h->version = v;
    if (dbget_file(info, h->duname, h->name, &id, &time, &size) && id == h->fileid &&
        time == h->time && size == h->rowsize)
        return 1;
    kvoarFault("** DATABASE ERROR: kvoarRead(): \"%s\" was changed while it was read\n", h->path);
    h->changed = 1;
    return 0;
}

/* A reading handle's file is damaged (said once): it reads no further. */
static void block_damaged(KvoarDbHandle *h, int64_t n, const char *what)
{
    if (h->damaged)
        return;
    h->damaged = 1;
    report_unreadable(h->path, true,
                      "block " + std::to_string(n) + " of its " +
                          std::to_string(blocks_of(h->size)) + " " + what);
}

/* A reading handle's block could not be read (SQLite's code): damage, or
** another failure. */
static void unreadable(KvoarDbHandle *h, int code)
{
    if (h->damaged)
        return;
    h->damaged = 1;
    report_unreadable(h->path, is_damage(code), sqlite3_errstr(code));
}

/* Checks, at the open of a file for reading, that its blocks are as many
** as its size takes (none missing, none extra).  1 when they are. */
static int blocks_counted(KvoarDbHandle *h, DbInfo *info)
{
    sqlite3_stmt *st = info->count_blocks;
    if (st)
        sqlite3_reset(st);
    else if (sqlite3_prepare_v2(info->db, "SELECT count(*) FROM blocks WHERE fileid=?;", -1, &st,
                                nullptr) == SQLITE_OK)
        info->count_blocks = st;
    if (!st || sqlite3_bind_int64(st, 1, h->fileid) != SQLITE_OK) {
        unreadable(h, sqlite3_extended_errcode(info->db));
        return 0;
    }
    int64_t count = -1;
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW)
        count = sqlite3_column_int64(st, 0);
    int code = sqlite3_extended_errcode(info->db);
    sqlite3_reset(st);
    if (rc != SQLITE_ROW) {
        unreadable(h, code);
        return 0;
    }
    if (count != blocks_of(h->size)) {
        h->damaged = 1;
        report_unreadable(h->path, true,
                          "it is stored in " + std::to_string(count) + " blocks, where its " +
                              std::to_string(h->size) + " bytes take " +
                              std::to_string(blocks_of(h->size)));
        return 0;
    }
    return 1;
}

/* Loads block n into h's buffer; force loads also for handles that do not read. */
static int load_block(KvoarDbHandle *h, int32_t n, int force)
{
    if ((!force && !(h->flags & KVOAR_READ)) || n < 0)
        return 0;
    DbInfo *info = h->info;
    if (h->reader && !reader_current(h, info))
        return 0;
    sqlite3_stmt *st = stmt_get(info, DBS_GET_BLOCK);
    if (!st) {
        kvoarFault("** dbread_block() DATABASE ERROR (prepare): %s: %s\n", stmt_text[DBS_GET_BLOCK],
                   sqlite3_errmsg(info->db));
        return 0;
    }
    /* A file opened for reading only is read as its row says: each block
    ** there, in its order, of its length, or the file is damaged. */
    bool checked = h->reader != 0;
    if (checked && n >= blocks_of(h->size))
        return 0; /* nothing is stored past the end */
    if (sqlite3_bind_int64(st, 1, h->fileid) != SQLITE_OK ||
        sqlite3_bind_int(st, 2, n) != SQLITE_OK) {
        kvoarFault("** DATABASE ERROR (bind): %s\n", sqlite3_errmsg(info->db));
        return 0;
    }
    int rc = sqlite3_step(st);
    if (rc != SQLITE_ROW) {
        int code = sqlite3_extended_errcode(info->db);
        sqlite3_reset(st);
        if (checked && rc == SQLITE_DONE)
            block_damaged(h, n, "is missing");
        else if (checked)
            unreadable(h, code);
        return 0;
    }
    int len = sqlite3_column_bytes(st, 0);
    const void *bytes = sqlite3_column_blob(st, 0);
    if (checked && len != block_length(h->size, n)) {
        sqlite3_reset(st);
        block_damaged(h, n,
                      ("holds " + std::to_string(len) + " bytes, not " +
                       std::to_string(block_length(h->size, n)))
                          .c_str());
        return 0;
    }
    if (len > KVOAR_DB_BLOCK) /* a block row longer than a block is not ours */
        len = KVOAR_DB_BLOCK;
    if (len > 0)
        memcpy(h->buf, bytes, (size_t)len);
    sqlite3_reset(st);
    h->cur = 0;
    h->end = len;
    h->block = n;
    h->dirty = 0;
    return 1;
}

int dbread_block(KvoarDbHandle *h, int32_t n)
{
    return load_block(h, n, 0);
}

int dbwrite_block(DbInfo *info, int64_t fileid, int32_t n, int32_t len, const void *bytes)
{
    sqlite3_stmt *st = stmt_get(info, DBS_PUT_BLOCK);
    if (!st) {
        kvoarFault("** dbwrite_block() DATABASE ERROR (prepare): %s: %s\n",
                   stmt_text[DBS_PUT_BLOCK], sqlite3_errmsg(info->db));
        return 0;
    }
    if (sqlite3_bind_int64(st, 1, fileid) != SQLITE_OK || sqlite3_bind_int(st, 2, n) != SQLITE_OK) {
        kvoarFault("** DATABASE ERROR: dbwrite_block() (bind): %s\n", sqlite3_errmsg(info->db));
        return 0;
    }
    if (sqlite3_bind_blob(st, 3, len > 0 ? bytes : "", len > 0 ? len : 0, SQLITE_STATIC) !=
        SQLITE_OK) {
        kvoarFault("** DATABASE ERROR dbwrite_block() (bind): %s\n", sqlite3_errmsg(info->db));
        return 0;
    }
    /* A busy database has been waited for by the busy handler already,
    ** with the lock's patience: a retry here would wait all of it again. */
    int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) {
        kvoarFault("** DATABASE ERROR dbwrite_block() (step): %s\n", sqlite3_errmsg(info->db));
        if (is_damage(rc) || is_damage(sqlite3_extended_errcode(info->db)))
            report_damaged_write(info, sqlite3_errstr(SQLITE_CORRUPT));
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        return 0;
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st); /* the blob was bound without a copy */
    return 1;
}

int dbdelete_blocks(DbInfo *info, int64_t fileid, int mode, int32_t first, int32_t last)
{
    int n;
    int32_t args[2];
    int nargs = 0;
    if (mode == 0)
        n = DBS_DEL_BLOCKS_ALL;
    else if (mode == 1)
        n = DBS_DEL_BLOCK, args[nargs++] = first;
    else if (mode == 2 && first == -1 && last != -1)
        n = DBS_DEL_BLOCKS_UPTO, args[nargs++] = last;
    else if (mode == 2 && first != -1 && last == -1)
        n = DBS_DEL_BLOCKS_FROM, args[nargs++] = first;
    else if (mode == 2 && first != -1 && last != -1)
        n = DBS_DEL_BLOCKS_RANGE, args[nargs++] = first, args[nargs++] = last;
    else {
        kvoarFault("** dbdelete_blocks() DATABASE ERROR: %s\n", "bad block range");
        return 0;
    }
    sqlite3_stmt *st = stmt_get(info, n);
    int ok = st && sqlite3_bind_int64(st, 1, fileid) == SQLITE_OK;
    for (int i = 0; ok && i < nargs; i++)
        ok = sqlite3_bind_int(st, 2 + i, args[i]) == SQLITE_OK;
    if (ok) {
        ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    if (!ok) {
        kvoarFault("** dbdelete_blocks() DATABASE ERROR: %s\n", sqlite3_errmsg(info->db));
        return 0;
    }
    return 1;
}

DbInfo *kvoar_db_live(KvoarDbHandle *h)
{
    if (h->info && !h->info->db && h->info->reopen) {
        std::string dir = h->info->reopen;
        DbInfo *again = GetDbInfo(dir.c_str(), h->writer != 0);
        if (again)
            h->info = again;
    }
    return h->info && h->info->db ? h->info : nullptr;
}

/* A write of h failed: its file is dropped when it is closed. */
static int write_failed(KvoarDbHandle *h, const char *who)
{
    if (h->info && h->info->db) {
        kvoarFault("** DATABASE ERROR: %s(): %s\n", who, sqlite3_errmsg(h->info->db));
        if (is_damage(sqlite3_extended_errcode(h->info->db)))
            report_damaged_write(h->info, sqlite3_errstr(SQLITE_CORRUPT));
    }
    h->failed = 1;
    return -1;
}

int dbflush_block(KvoarDbHandle *h, int update_row)
{
    if (!(h->flags & (KVOAR_WRITE | KVOAR_APPEND)))
        return 0;
    /* After a failed write nothing more of the file goes in: SQLite may
    ** have rolled its transaction back, and what followed would stand
    ** alone. */
    if (h->failed)
        return -1;
    DbInfo *info = kvoar_db_live(h);
    if (!info) {
        h->failed = 1;
        return -1;
    }
    /* The writers' transaction is gone (SQLite rolled it back after a
    ** failure, as of a rewrite's old blocks): what follows would be
    ** committed statement by statement, a file half there after a crash. */
    if (h->writer && sqlite3_get_autocommit(info->db)) {
        if (info->held)
            info->held_lost = 1;
        return write_failed(h, "dbflush_block");
    }
    /* Only written bytes move the size: a cursor parked past the end (after
    ** a truncation) does not make the file longer. */
    int64_t length = (int64_t)h->block * KVOAR_DB_BLOCK + h->end;
    if (h->dirty && length > h->size)
        h->size = length;
    if (h->fileid < 0) {
        int64_t id = dbput_file(info, h->duname, h->name, h->size);
        if (id <= 0)
            return write_failed(h, "dbput_file");
        h->fileid = id;
        h->rowsize = h->size;
    } else if (update_row && h->rowsize != h->size) {
        /* The row follows the handle's size whenever it is brought up to
        ** date, also when the size grew in earlier flushes without update. */
        if (dbset_file_size(info, h->fileid, h->size) != 0)
            return write_failed(h, "dbset_file_size");
        h->rowsize = h->size;
    }
    if (h->end == 0 || !h->dirty)
        return 0;
    if (!dbwrite_block(info, h->fileid, h->block, h->end, h->buf)) {
        h->failed = 1; /* dbwrite_block said why */
        return -1;
    }
    h->cur = h->end = 0;
    h->dirty = 0;
    return 1;
}

/*
** The writes of the handles open for writing share one transaction,
** committed when the last of them closes: a file's row and blocks then
** reach the disk in one commit instead of one a statement.  Inside a
** transaction held by dbbegin_transaction the commit waits for
** dbend_transaction, and each file is a savepoint of its own, so that a
** file whose writing failed goes alone.
*/
static int writer_begin(DbInfo *info, KvoarDbHandle *h)
{
    if (info->writers != 0) {
        info->writers++;
        return 0;
    }
    if (sqlite3_get_autocommit(info->db) && info->held)
        info->held_lost = 1; /* SQLite rolled the held transaction back */
    if (write_begin(info, "kvoarOpen") != 0)
        return -1;
    info->writers++;
    if (info->held &&
        sqlite3_exec(info->db, "SAVEPOINT kvoar_file;", nullptr, nullptr, nullptr) == SQLITE_OK)
        h->savepoint = 1;
    return 0;
}

/*
** Whether the whole database, as the transaction under way leaves it, is
** sound.  A write beside a damaged page can carry that page's bytes into
** other units' rows (a b-tree balance copies cells between pages): the
** pages a write touches are checked as they are read (cell_size_check), but
** only a look at every page finds what a balance moved.  The check reads
** the transaction's own pages, so what it passes is what the commit keeps.
** Results: 1 sound, 0 damaged (what was found in *what), -1 the check
** itself failed (its reason in *what).
*/
static int db_sound(DbInfo *info, std::string *what)
{
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(info->db, "PRAGMA quick_check(1);", -1, &st, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(st);
    int sound = -1;
    if (rc == SQLITE_ROW) {
        const char *row = (const char *)sqlite3_column_text(st, 0);
        sound = row && strcmp(row, "ok") == 0;
        if (!sound)
            *what = sqlite3_errstr(SQLITE_CORRUPT);
    } else if (is_damage(rc) || is_damage(sqlite3_extended_errcode(info->db))) {
        sound = 0;
        *what = sqlite3_errstr(SQLITE_CORRUPT);
    } else {
        *what = sqlite3_errmsg(info->db);
    }
    sqlite3_finalize(st);
    return sound;
}

/* Commits the open transaction; one that cannot be committed is rolled
** back, so the database holds what it held before it: also when the
** database is found damaged before the commit (said in the store's report,
** errno EBADMSG).  0 or -1 (after a line naming who, when given; errno
** ENOSPC for a full disk, else EIO). */
static int commit(DbInfo *info, const char *who)
{
    std::string what;
    int sound = db_sound(info, &what);
    if (sound != 1) {
        if (who)
            kvoarFault("** DATABASE ERROR: %s(): %s\n", who, what.c_str());
        if (!sqlite3_get_autocommit(info->db))
            end_txn(info, "ROLLBACK;");
        note_end(info);
        if (sound == 0)
            report_damaged_write(info, what.c_str());
        else
            errno = EIO;
        return -1;
    }
    char *err = nullptr;
    int rc = sqlite3_exec(info->db, "COMMIT;", nullptr, nullptr, &err);
    note_end(info);
    if (rc == SQLITE_OK)
        return 0;
    /* The system's reason, where a call failed (EFBIG under a file-size
    ** limit), tells more than SQLite's "disk I/O error". */
    int full = sqlite3_errcode(info->db) == SQLITE_FULL, cause = kvoar_vfs_write_error();
    if (cause <= 0)
        cause = sqlite3_system_errno(info->db);
    if (who)
        kvoarFault("** DATABASE ERROR: %s(): %s\n", who, err ? err : sqlite3_errmsg(info->db));
    sqlite3_free(err);
    if (!sqlite3_get_autocommit(info->db))
        end_txn(info, "ROLLBACK;");
    errno = cause > 0 && cause != EIO ? cause : full ? ENOSPC : cause > 0 ? cause : EIO;
    return -1;
}

static int writer_end(DbInfo *info)
{
    if (info->writers > 0)
        info->writers--;
    if (info->writers == 0 && !info->held && info->db && !sqlite3_get_autocommit(info->db))
        return commit(info, "dbend_transaction");
    return 0;
}

/*
** A file whose writing failed is not kept half-written: alone in its
** transaction, the transaction is rolled back (a rewritten file keeps its
** old contents), and so is its savepoint inside a held transaction; beside
** other handles' writes, its own row goes and theirs stay.
*/
static void drop_failed(KvoarDbHandle *h, DbInfo *info)
{
    if (sqlite3_get_autocommit(info->db)) {
        /* SQLite rolled it back itself, with all the transaction held */
        if (info->held)
            info->held_lost = 1;
        return;
    }
    if (h->savepoint) {
        h->savepoint = 0;
        sqlite3_exec(info->db, "ROLLBACK TO kvoar_file; RELEASE kvoar_file;", nullptr, nullptr,
                     nullptr);
        return;
    }
    if (info->writers == 1 && !info->held) {
        end_txn(info, "ROLLBACK;");
        return;
    }
    dbdelete_file(info, h->duname, h->name);
}

void kvoar_db_abandon(KvoarDbHandle *h)
{
    if (h && (h->flags & (KVOAR_WRITE | KVOAR_APPEND)))
        h->failed = 1;
}

int dbclose_file(KvoarDbHandle *h)
{
    DbInfo *info = kvoar_db_live(h);
    if (!info)
        return -1;
    int rc = dbflush_block(h, 1) < 0 ? -1 : 0;
    if (h->writer) {
        if (h->failed)
            drop_failed(h, info);
        else if (h->savepoint && !sqlite3_get_autocommit(info->db))
            sqlite3_exec(info->db, "RELEASE kvoar_file;", nullptr, nullptr, nullptr);
        h->savepoint = 0;
        h->writer = 0;
        if (writer_end(info) != 0)
            rc = -1;
    }
    reader_end(info, h);
    return rc;
}

int dbbegin_transaction(DbInfo *info)
{
    if (!info || !info->db)
        return -1;
    if (info->held++ != 0)
        return 0;
    info->held_lost = 0;
    /* The writers' transaction, if open, is held from now on; the
    ** savepoint is where dbundo_transaction goes back to. */
    if (write_begin(info, "dbbegin_transaction") == 0) {
        if (sqlite3_exec(info->db, "SAVEPOINT kvoar_held;", nullptr, nullptr, nullptr) != SQLITE_OK)
            info->held_lost = 1; /* no undo: the end rolls it all back */
        return 0;
    }
    info->held = 0;
    errno = (sqlite3_errcode(info->db) & 0xff) == SQLITE_BUSY ? EBUSY : EIO;
    return -1;
}

int dbundo_transaction(DbInfo *info)
{
    if (!info || !info->db || info->held == 0 || info->writers > 0)
        return -1;
    if (info->held_lost || sqlite3_get_autocommit(info->db) ||
        sqlite3_exec(info->db, "ROLLBACK TO kvoar_held;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        info->held_lost = 1;
        return -1;
    }
    return 0;
}

int dbend_transaction(DbInfo *info)
{
    if (!info || !info->db || info->held == 0)
        return -1;
    if (--info->held != 0 || info->writers > 0)
        return 0; /* the last writer to close commits */
    if (info->held_lost || sqlite3_get_autocommit(info->db)) {
        /* Rolled back by SQLite after a failure: nothing of it is stored,
        ** nor what went into the transaction begun after it. */
        kvoarFault("** DATABASE ERROR: dbend_transaction(): %s\n",
                   "the transaction was rolled back");
        if (!sqlite3_get_autocommit(info->db))
            end_txn(info, "ROLLBACK;");
        info->held_lost = 0;
        int cause = kvoar_vfs_write_error();
        errno = cause > 0 ? cause : EIO;
        return -1;
    }
    return commit(info, "dbend_transaction");
}

void dbfinalize_library(DbInfo *info)
{
    if (!info)
        return;
    for (auto &st : info->stmt) {
        if (st)
            sqlite3_finalize(st);
        st = nullptr;
    }
    sqlite3_finalize(info->count_blocks);
    info->count_blocks = nullptr;
}

void dbfinalize_every(void)
{
    if (db_cache)
        for (auto &e : *db_cache)
            dbfinalize_library(e.second);
}

void dbfinalize_all(void)
{
    dbfinalize_every();
}

void dbclose(DbInfo *info)
{
    if (!info || !info->db)
        return;
    dbfinalize_library(info);
    /* Closing would roll back what handles still open have written. */
    if (!sqlite3_get_autocommit(info->db))
        commit(info, "dbclose");
    if (info->dir) {
        mem_free(info->reopen);
        info->reopen = info->dir;
        info->dir = nullptr;
    }
    sqlite3_close(info->db);
    info->db = nullptr;
    delete info->wait;
    info->wait = nullptr;
    closed_records.push_back(info);
}

void dbclose_library(const char *libdir)
{
    if (!db_cache)
        return;
    char *dir = lib_dir_canonical(libdir, 1);
    if (!dir)
        return;
    auto it = db_cache->find(dir);
    mem_free(dir);
    if (it == db_cache->end())
        return;
    dbclose(it->second);
    db_cache->erase(it);
}

void dbclose_all(void)
{
    if (!db_cache)
        return;
    /* The records stay: open handles still point at them and reopen by
    ** their reopen path. */
    for (auto &e : *db_cache)
        dbclose(e.second);
    delete db_cache;
    delete db_alias;
    db_cache = db_alias = nullptr;
}

DbInfo *dbinfo_of_path(const char *path, char **duname, char **name, bool create)
{
    char *lib = nullptr, *unit = nullptr, *rest = nullptr;
    if (duname)
        *duname = nullptr;
    if (name)
        *name = nullptr;
    if (!path || kvoarSplitPath(path, &lib, &unit, &rest) != 0)
        return nullptr;
    DbInfo *info = GetDbInfo(lib, create);
    mem_free(lib);
    if (!info) {
        mem_free(unit);
        mem_free(rest);
        return nullptr;
    }
    if (duname)
        *duname = unit;
    else
        mem_free(unit);
    if (name)
        *name = rest ? rest : mem_strdup("");
    else
        mem_free(rest);
    return info;
}

/*
** Whether the library of path has no database yet (no "lib.kdb", or an
** empty one) and this process has none open: a reader then finds no file
** there.  Opening it would make the database, and a reader writes nothing
** (on a full disk it would fail for want of room).
*/
static bool no_database(const char *path)
{
    char *lib = nullptr;
    if (!path || kvoarSplitPath(path, &lib, nullptr, nullptr) != 0 || !lib) {
        mem_free(lib);
        return false;
    }
    bool none = false;
    if (!db_alias || !db_alias->count(lib)) {
        struct stat st;
        std::string file = std::string(lib) + "/" KVOAR_DB_FILE;
        none =
            stat(file.c_str(), &st) != 0 ? errno == ENOENT : S_ISREG(st.st_mode) && st.st_size == 0;
    }
    mem_free(lib);
    if (none)
        errno = ENOENT;
    return none;
}

/* ---------------------------------------------------------------- handles */

/* Gives up a handle that an open took for the file and does not answer. */
static void drop_handle(KvoarDbHandle *h, DbInfo *info)
{
    if (h->writer) {
        if (h->savepoint && !sqlite3_get_autocommit(info->db))
            sqlite3_exec(info->db, "RELEASE kvoar_file;", nullptr, nullptr, nullptr);
        h->savepoint = 0;
        h->writer = 0;
        writer_end(info);
    }
    reader_end(info, h);
    kvoar_db_free(h);
}

void kvoar_db_free(KvoarDbHandle *h)
{
    if (!h)
        return;
    mem_free(h->path);
    mem_free(h->name);
    mem_free(h->duname);
    mem_free(h);
}

KvoarDbHandle *kvoar_db_open(const char *path, uint32_t flags, int *fallback)
{
    if (fallback)
        *fallback = 0;
    bool writing = (flags & (KVOAR_WRITE | KVOAR_APPEND)) != 0;
    if (!writing && no_database(path)) {
        if (fallback)
            *fallback = 1;
        return nullptr;
    }
    char *duname, *name;
    DbInfo *info = dbinfo_of_path(path, &duname, &name, writing);
    if (!info)
        return nullptr;
    KvoarDbHandle *h = (KvoarDbHandle *)mem_calloc(sizeof *h);
    if (!h) {
        mem_free(duname);
        mem_free(name);
        return nullptr;
    }
    h->path = mem_strdup(path);
    h->flags = flags;
    h->store_kind = STORE_DATABASE;
    h->owned = true;
    h->info = info;
    h->duname = duname;
    h->name = name;
    h->fileid = -1;

    /* A writer looks at its file under the write lock, so that what it
    ** finds (no file for an exclusive open, the end for an append) stays so
    ** until it commits. */
    if (writing) {
        if (writer_begin(info, h) != 0) {
            kvoar_db_free(h);
            errno = EBUSY;
            return nullptr;
        }
        h->writer = 1;
    } else {
        reader_begin(info, h);
    }
    int64_t id = -1, time = 0, size = 0;
    int failure;
    int found = find_file(info, duname, name, &id, &time, &size, &failure);
    if (found < 0) {
        /* Not "no such file": the lookup itself failed. */
        int code = failure;
        drop_handle(h, info);
        report_unreadable(path, is_damage(code), sqlite3_errstr(code));
        return nullptr;
    }
    if (found) {
        if (flags & KVOAR_EXCLUSIVE) {
            drop_handle(h, info);
            errno = EEXIST;
            return nullptr;
        }
        if (flags & KVOAR_APPEND) {
            /* Every byte stays: the last block is loaded whatever the
            ** handle's flags, the cursor goes to its end, and the block row
            ** is only replaced when the new block is written. */
            h->fileid = id;
            h->time = time;
            h->size = h->rowsize = size;
            h->block = (int32_t)(size / KVOAR_DB_BLOCK);
            int32_t tail = (int32_t)(size % KVOAR_DB_BLOCK);
            if (!load_block(h, h->block, 1) || h->end != tail) {
                if (tail != 0) {
                    kvoarFault("** DATABASE ERROR: kvoarOpen(): block %d of \"%s\" is missing\n",
                               (int)h->block, path);
                    drop_handle(h, info);
                    errno = EIO;
                    return nullptr;
                }
                h->end = 0;
                h->block = (int32_t)(size / KVOAR_DB_BLOCK);
            }
            h->cur = h->end;
        } else if (flags & KVOAR_WRITE) {
            /* A rewrite: the first flush replaces the row (and so its blocks). */
            dbdelete_blocks(info, id, 0, 0, 0);
        } else {
            h->fileid = id;
            h->time = time;
            h->size = h->rowsize = size;
            h->version = data_version(info);
            if (!blocks_counted(h, info) || (size > 0 && !dbread_block(h, 0))) {
                int e = errno;
                drop_handle(h, info);
                errno = e;
                return nullptr;
            }
        }
        return h;
    }
    if (writing)
        return h;
    drop_handle(h, info);
    if (fallback)
        *fallback = 1;
    errno = ENOENT;
    return nullptr;
}

int64_t kvoar_db_tell(KvoarDbHandle *h)
{
    return (int64_t)h->block * KVOAR_DB_BLOCK + h->cur;
}

/* Moves to block n (writing the current one back first). */
static int move_to_block(KvoarDbHandle *h, int32_t n, int update_row, int force)
{
    if (n == h->block)
        return 0;
    if (dbflush_block(h, update_row) < 0)
        return -1;
    if (load_block(h, n, force))
        return 0;
    /* A block just past the stored data is empty, not missing. */
    if ((force || (h->flags & KVOAR_READ)) && (int64_t)n * KVOAR_DB_BLOCK == h->size) {
        h->block = n;
        h->cur = h->end = 0;
        h->dirty = 0;
        return 0;
    }
    return -1;
}

int kvoar_db_seek(KvoarDbHandle *h, int64_t offset, int whence)
{
    if (!kvoar_db_live(h))
        return -1;
    int64_t target;
    if (whence == 0)
        target = offset;
    else if (whence == 1)
        target = kvoar_db_tell(h) + offset;
    else if (whence == 2)
        target = h->size + offset;
    else
        return -1;
    if (target < 0)
        return -1;
    if (move_to_block(h, (int32_t)(target / KVOAR_DB_BLOCK), 1, 0) != 0)
        return -1;
    h->cur = (int32_t)(target % KVOAR_DB_BLOCK);
    return 0;
}

/* Makes the next block current for reading.  Results: 1 when it has data. */
static int next_block(KvoarDbHandle *h)
{
    if (h->dirty && dbflush_block(h, 0) < 0)
        return 0;
    return load_block(h, h->block + 1, 0) && h->end > 0;
}

int kvoar_db_read(KvoarDbHandle *h, void *buf, int size, int count)
{
    if (size < 1 || count < 1)
        return 0;
    if (!kvoar_db_live(h))
        return -1;
    int64_t want = (int64_t)size * count, got = 0;
    unsigned char *out = (unsigned char *)buf;
    while (got < want) {
        if (h->cur >= h->end && !next_block(h))
            break;
        int64_t n = h->end - h->cur;
        if (n > want - got)
            n = want - got;
        memcpy(out + got, h->buf + h->cur, (size_t)n);
        h->cur += (int32_t)n;
        got += n;
    }
    return h->changed || h->damaged ? -1 : (int)(got / size);
}

int kvoar_db_write(KvoarDbHandle *h, const void *data, int size, int count)
{
    if (size <= 0 || count <= 0)
        return 0;
    if (!kvoar_db_live(h))
        return -1;
    int64_t want = (int64_t)size * count, done = 0;
    const unsigned char *in = (const unsigned char *)data;
    while (done < want) {
        if (h->cur > h->end) /* after a seek past the data: the gap reads as zeros */
            memset(h->buf + h->end, 0, (size_t)(h->cur - h->end));
        int64_t n = KVOAR_DB_BLOCK - h->cur;
        if (n > want - done)
            n = want - done;
        memcpy(h->buf + h->cur, in + done, (size_t)n);
        h->cur += (int32_t)n;
        if (h->cur > h->end)
            h->end = h->cur;
        h->dirty = 1;
        done += n;
        if (h->cur == KVOAR_DB_BLOCK) {
            if (dbflush_block(h, 0) < 0)
                return -1;
            h->block++;
            if (!((int64_t)h->block * KVOAR_DB_BLOCK < h->size && load_block(h, h->block, 0)))
                h->cur = h->end = 0;
        }
    }
    return count;
}

int kvoar_db_getc(KvoarDbHandle *h)
{
    if (!kvoar_db_live(h))
        return -1;
    if (h->cur >= h->end && !next_block(h))
        return -1;
    return h->buf[h->cur++];
}

int kvoar_db_ungetc(int c, KvoarDbHandle *h)
{
    if (c < 0 || !kvoar_db_live(h))
        return -1;
    if (h->cur == 0) {
        /* Step back into the previous block, cursor at its end. */
        if (h->block == 0 || h->dirty)
            return -1;
        if (!load_block(h, h->block - 1, 0))
            return -1;
        h->cur = h->end;
    }
    h->buf[--h->cur] = (unsigned char)c;
    return c;
}

char *kvoar_db_fgets(char *buf, int size, KvoarDbHandle *h)
{
    if (!buf || size < 1)
        return nullptr;
    int n = 0;
    while (n < size - 1) {
        int c = kvoar_db_getc(h);
        if (c < 0)
            break;
        buf[n++] = (char)c;
        if (c == '\n' || c == '\r')
            break;
    }
    buf[n] = '\0';
    return n > 0 ? buf : nullptr;
}

int kvoar_db_eof(KvoarDbHandle *h)
{
    return !h->damaged && kvoar_db_tell(h) >= h->size;
}

int kvoar_db_error(KvoarDbHandle *h)
{
    DbInfo *info = kvoar_db_live(h);
    if (!info)
        return SQLITE_MISUSE;
    if (h->changed)
        return SQLITE_ABORT;
    if (h->damaged)
        return SQLITE_CORRUPT;
    int rc = sqlite3_errcode(info->db);
    return rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE ? 0 : rc;
}

static int truncate_rows(KvoarDbHandle *h, DbInfo *info, int64_t length);

int kvoar_db_truncate(KvoarDbHandle *h, int64_t length)
{
    if (!(h->flags & (KVOAR_WRITE | KVOAR_APPEND)) || length < 0)
        return -1;
    DbInfo *info = kvoar_db_live(h);
    if (!info)
        return -1;
    if (truncate_rows(h, info, length) != 0) {
        h->failed = 1;
        return -1;
    }
    return 0;
}

/* The truncation of a writing handle's file.  Results: 0 or -1. */
static int truncate_rows(KvoarDbHandle *h, DbInfo *info, int64_t length)
{
    int64_t pos = kvoar_db_tell(h);
    if (dbflush_block(h, 1) < 0)
        return -1;
    if (length < h->size) {
        if (h->fileid >= 0) {
            int32_t last = length == 0 ? -1 : (int32_t)((length - 1) / KVOAR_DB_BLOCK);
            if (!dbdelete_blocks(info, h->fileid, 2, last + 1, -1))
                return -1;
            int32_t tail = (int32_t)(length % KVOAR_DB_BLOCK);
            if (tail != 0) {
                if (!load_block(h, last, 1) || h->end < tail)
                    return -1;
                if (!dbwrite_block(info, h->fileid, last, tail, h->buf))
                    return -1;
            }
        }
        h->size = length;
        /* The row follows the cut, so a reader never sees the old size. */
        if (h->fileid >= 0 && dbset_file_size(info, h->fileid, length) != 0)
            return -1;
        h->rowsize = length;
    } else if (length > h->size) {
        static const unsigned char zeros[1024] = {0};
        if (move_to_block(h, (int32_t)(h->size / KVOAR_DB_BLOCK), 1, 1) != 0)
            return -1;
        h->cur = (int32_t)(h->size % KVOAR_DB_BLOCK);
        for (int64_t left = length - h->size; left > 0;) {
            int n = left > (int64_t)sizeof zeros ? (int)sizeof zeros : (int)left;
            if (kvoar_db_write(h, zeros, 1, n) != n)
                return -1;
            left -= n;
        }
        if (dbflush_block(h, 1) < 0)
            return -1;
    } else {
        return 0;
    }
    /* Back to where the caller was. */
    h->block = -1;
    h->cur = h->end = 0;
    h->dirty = 0;
    int32_t b = (int32_t)(pos / KVOAR_DB_BLOCK);
    if (!load_block(h, b, 1)) {
        h->block = b;
        h->end = 0;
    }
    h->cur = (int32_t)(pos % KVOAR_DB_BLOCK);
    return 0;
}

/* ------------------------------------------------------- whole files */

struct PathParts {
    DbInfo *info = nullptr;
    char *duname = nullptr;
    char *name = nullptr;
    /* create: false for a reader (see GetDbInfo). */
    explicit PathParts(const char *path, bool create = true)
    {
        info = dbinfo_of_path(path, &duname, &name, create);
    }
    ~PathParts()
    {
        mem_free(duname);
        mem_free(name);
    }
};

/* Steps a statement that answers one row or none.  Results: 1 row, 0 none, -1 failure. */
static int step_row(sqlite3_stmt *st, int64_t *col0)
{
    int rc = sqlite3_step(st);
    int res = rc == SQLITE_ROW ? 1 : rc == SQLITE_DONE ? 0 : -1;
    if (res == 1 && col0)
        *col0 = sqlite3_column_int64(st, 0);
    sqlite3_reset(st);
    return res;
}

int kvoar_db_access(const char *path)
{
    if (no_database(path))
        return -1;
    PathParts p(path, false);
    if (!p.info)
        return -1;
    sqlite3_stmt *st = p.name && *p.name
                           ? stmt_texts(p.info, DBS_FILE_EXISTS, nullptr, p.duname, p.name)
                           : stmt_texts(p.info, DBS_UNIT_EXISTS, nullptr, p.duname, nullptr);
    if (!st)
        return -1;
    int r = step_row(st, nullptr);
    if (r == 1)
        return 0;
    if (r == 0)
        errno = ENOENT;
    return -1;
}

int64_t kvoar_db_file_size(const char *path)
{
    if (no_database(path))
        return -1;
    PathParts p(path, false);
    if (!p.info)
        return -1;
    sqlite3_stmt *st = stmt_texts(p.info, DBS_FILE_SIZE, nullptr, p.duname, p.name);
    int64_t size = -1;
    if (!st || step_row(st, &size) != 1)
        return -1;
    return size;
}

int64_t kvoar_db_mod_time(const char *path)
{
    if (no_database(path))
        return 0;
    PathParts p(path, false);
    int64_t time = 0;
    if (!p.info || !dbget_file(p.info, p.duname, p.name, nullptr, &time, nullptr))
        return 0;
    return time;
}

/*
** Runs change, a write of a whole-file operation, in the write transaction
** open, or else in one of its own: it waits its turn for the write lock and
** reads what it changes under it.  Results: change's (0 or -1), -1 when the
** lock or the commit failed (after a line naming who, when given).
*/
template <typename Change> static int in_write(DbInfo *info, const char *who, Change change)
{
    bool own = sqlite3_get_autocommit(info->db) || !info->write_txn;
    if (own && write_begin(info, who) != 0)
        return -1;
    int rc = change();
    if (own && rc == 0) {
        rc = commit(info, who);
    } else if (own && !sqlite3_get_autocommit(info->db)) {
        int e = errno; /* the change's reason, not the rollback's */
        end_txn(info, "ROLLBACK;");
        errno = e;
    }
    return rc;
}

/* A statement of a whole-file change failed (rc: what its step answered,
** when it got that far): damage is said in the store's report (EBADMSG),
** so that the caller can give the reason; anything else is EIO.  -1. */
static int change_failed(DbInfo *info, int rc)
{
    if (!is_damage(rc))
        rc = sqlite3_extended_errcode(info->db);
    if (is_damage(rc))
        report_damaged_write(info, sqlite3_errstr(rc));
    else
        errno = EIO;
    return -1;
}

/* Steps a statement that changes rows of one file.  0 when it changed
** any; -1 with ENOENT when there were none to change; else change_failed. */
static int change_rows(DbInfo *info, sqlite3_stmt *st)
{
    if (!st)
        return change_failed(info, SQLITE_OK);
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE)
        return change_failed(info, rc);
    if (sqlite3_changes(info->db) > 0)
        return 0;
    errno = ENOENT;
    return -1;
}

/* A change of rows makes no database where there is none: nothing is
** there to change. */
int kvoar_db_touch(const char *path)
{
    PathParts p(path, false);
    if (!p.info)
        return -1;
    return in_write(p.info, nullptr, [&] {
        return change_rows(p.info, stmt_texts(p.info, DBS_TOUCH, nullptr, p.duname, p.name));
    });
}

int kvoar_db_delete_file(const char *path)
{
    PathParts p(path, false);
    if (!p.info)
        return -1;
    return in_write(p.info, nullptr, [&] {
        return change_rows(p.info, stmt_texts(p.info, DBS_DEL_FILE, nullptr, p.duname, p.name));
    });
}

int kvoar_db_delete_unit(const char *unitpath)
{
    PathParts p(unitpath, false);
    if (!p.info)
        return errno == ENOENT ? 0 : -1; /* no database: no rows */
    return in_write(p.info, "kvoarDeleteUnit", [&] {
        sqlite3_stmt *st = stmt_texts(p.info, DBS_DEL_UNIT, "kvoarDeleteUnit()", p.duname, nullptr);
        if (st && step_row(st, nullptr) == 0)
            return 0;
        /* The caller keeps the unit's catalogue entry: say why. */
        if (st)
            kvoarFault("** DATABASE ERROR: kvoarDeleteUnit(): %s\n", sqlite3_errmsg(p.info->db));
        return change_failed(p.info, SQLITE_OK);
    });
}

int kvoar_db_rename_unit(const char *oldpath, const char *newpath)
{
    PathParts from(oldpath), to(newpath);
    if (!from.info || !to.info)
        return -1;
    if (strcmp(from.duname, to.duname) == 0)
        return 0;
    return in_write(from.info, nullptr, [&] {
        if (kvoar_db_delete_unit(newpath) != 0)
            return -1;
        sqlite3_stmt *st =
            stmt_texts(from.info, DBS_RENAME_UNIT, "kvoarMove()", to.duname, from.duname);
        return st && step_row(st, nullptr) == 0 ? 0 : -1;
    });
}

/* A source file's row and blocks, read at once. */
struct SourceFile {
    int64_t size = 0;
    std::vector<std::pair<int32_t, std::string>> blocks;
};

/* Whether the blocks read are what a file of size bytes is stored in: each
** block there once, of its length.  Sorts them by number. */
static bool blocks_whole(SourceFile *f, std::string *what)
{
    std::sort(f->blocks.begin(), f->blocks.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    int64_t want = blocks_of(f->size);
    for (int64_t n = 0; n < (int64_t)f->blocks.size(); n++) {
        int64_t seq = f->blocks[n].first, len = (int64_t)f->blocks[n].second.size();
        if (seq != n || n >= want) {
            *what = n >= want ? "it is stored in more blocks than its size takes"
                              : "block " + std::to_string(n) + " of its " + std::to_string(want) +
                                    " is missing";
            return false;
        }
        if (len != block_length(f->size, n)) {
            *what = "block " + std::to_string(n) + " of its " + std::to_string(want) + " holds " +
                    std::to_string(len) + " bytes, not " + std::to_string(block_length(f->size, n));
            return false;
        }
    }
    if ((int64_t)f->blocks.size() != want) {
        *what = "block " + std::to_string(f->blocks.size()) + " of its " + std::to_string(want) +
                " is missing";
        return false;
    }
    return true;
}

/* Reads the source of a copy whole, in one transaction (its own unless one
** is open): the copy is of one state of the file, and the process holds no
** read lock while it then waits for the destination's write lock.
** Results: 1 read, 0 no such file, -1 failure (after a line), -2 the file
** is damaged or cannot be read (said in the store's report). */
static int read_source(const char *path, const PathParts &s, SourceFile *out)
{
    bool own = sqlite3_get_autocommit(s.info->db);
    if (own)
        sqlite3_exec(s.info->db, "BEGIN;", nullptr, nullptr, nullptr);
    int64_t sid = -1;
    int failure;
    int res = find_file(s.info, s.duname, s.name, &sid, nullptr, &out->size, &failure);
    if (res < 0) {
        report_unreadable(path, is_damage(failure), sqlite3_errstr(failure));
        res = -2;
    }
    sqlite3_stmt *st = res > 0 ? stmt_get(s.info, DBS_GET_BLOCKS) : nullptr;
    if (res > 0 && !st) {
        kvoarFault("** kvoarCopy() DATABASE ERROR (prepare): %s: %s\n", stmt_text[DBS_GET_BLOCKS],
                   sqlite3_errmsg(s.info->db));
        res = -1;
    } else if (res > 0 && sqlite3_bind_int64(st, 1, sid) != SQLITE_OK) {
        kvoarFault("** DATABASE ERROR (bind): %s\n", sqlite3_errmsg(s.info->db));
        res = -1;
    } else if (res > 0) {
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            out->blocks.emplace_back(sqlite3_column_int(st, 0),
                                     std::string((const char *)sqlite3_column_blob(st, 1),
                                                 (size_t)sqlite3_column_bytes(st, 1)));
        int code = sqlite3_extended_errcode(s.info->db);
        sqlite3_reset(st);
        std::string what;
        if (rc != SQLITE_DONE) {
            report_unreadable(path, is_damage(code), sqlite3_errstr(code));
            res = -2;
        } else if (!blocks_whole(out, &what)) {
            report_unreadable(path, true, what);
            res = -2;
        }
    }
    if (own && !sqlite3_get_autocommit(s.info->db))
        end_txn(s.info, "COMMIT;");
    return res;
}

/* The rows of a copy or a move, once the paths are checked: the
** destination's old row goes, the source's row and blocks come under the
** destination's name (a move within one database renames the row).
** Results: 0, 7 (the source is gone), or -1. */
static int copy_rows(const PathParts &d, const PathParts &s, const SourceFile &src, int move)
{
    if (move && d.info == s.info) {
        /* The source is looked at again under the write lock. */
        if (!dbget_file(s.info, s.duname, s.name, nullptr, nullptr, nullptr))
            return 7;
        dbdelete_file(d.info, d.duname, d.name);
        sqlite3_stmt *st = stmt_get(s.info, DBS_MOVE);
        if (!st) {
            kvoarFault("** kvoarMove() DATABASE ERROR (prepare): %s: %s\n", stmt_text[DBS_MOVE],
                       sqlite3_errmsg(s.info->db));
            return -1;
        }
        if (bind_text(st, 1, d.duname) != SQLITE_OK || bind_text(st, 2, d.name) != SQLITE_OK ||
            bind_text(st, 3, s.duname) != SQLITE_OK || bind_text(st, 4, s.name) != SQLITE_OK) {
            kvoarFault("** DATABASE ERROR (bind): %s\n", sqlite3_errmsg(s.info->db));
            return -1;
        }
        return step_row(st, nullptr) == 0 ? 0 : -1;
    }

    dbdelete_file(d.info, d.duname, d.name);
    int64_t did = dbput_file(d.info, d.duname, d.name, src.size);
    if (did <= 0)
        return -1;
    for (const auto &b : src.blocks)
        if (!dbwrite_block(d.info, did, b.first, (int32_t)b.second.size(), b.second.data()))
            return -1;
    return 0;
}

int kvoar_db_copy(const char *dst, const char *src, int move, int *missing)
{
    if (missing)
        *missing = 0;
    if (no_database(src)) {
        if (missing)
            *missing = 1;
        return 7;
    }
    PathParts s(src, false);
    SourceFile file;
    int found = s.info ? read_source(src, s, &file) : 0;
    if (found == 0) {
        if (missing)
            *missing = 1;
        return 7;
    }
    if (found == -2)
        return 8;
    if (found < 0)
        return -1;
    PathParts d(dst);
    if (!d.info) {
        kvoarFault("** INTERNAL ERROR: Unrecognized library path: %s\n", dst);
        return -1;
    }
    if (d.info == s.info && strcmp(d.duname, s.duname) == 0 && strcmp(d.name, s.name) == 0) {
        /* Deleting the destination row would delete the source. */
        kvoarFault("** ERROR: %s(): \"%s\" and \"%s\" are the same file\n",
                   move ? "kvoarMove" : "kvoarCopy", src, dst);
        return -1;
    }
    /* One savepoint: the destination changes whole or not at all (inside a
    ** transaction of open handles as much as on its own). */
    bool own = sqlite3_get_autocommit(d.info->db) || !d.info->write_txn;
    if (own && write_begin(d.info, "kvoarCopy") != 0)
        return -1;
    if (sqlite3_exec(d.info->db, "SAVEPOINT kvoar_copy;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        kvoarFault("** DATABASE ERROR: kvoarCopy(): %s\n", sqlite3_errmsg(d.info->db));
        if (own)
            end_txn(d.info, "ROLLBACK;");
        return -1;
    }
    int rc = copy_rows(d, s, file, move);
    if (rc == 0 &&
        sqlite3_exec(d.info->db, "RELEASE kvoar_copy;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        kvoarFault("** DATABASE ERROR: kvoarCopy(): %s\n", sqlite3_errmsg(d.info->db));
        rc = -1;
    }
    if (rc == 0 && own && commit(d.info, "kvoarCopy") != 0)
        return -1;
    if (rc != 0) {
        sqlite3_exec(d.info->db, "ROLLBACK TO kvoar_copy;", nullptr, nullptr, nullptr);
        sqlite3_exec(d.info->db, "RELEASE kvoar_copy;", nullptr, nullptr, nullptr);
        if (own && !sqlite3_get_autocommit(d.info->db))
            end_txn(d.info, "ROLLBACK;");
        if (d.info->held && sqlite3_get_autocommit(d.info->db))
            d.info->held_lost = 1;
        note_end(d.info);
        if (rc == 7 && missing)
            *missing = 1;
        return rc;
    }
    /* The source goes only once its copy is in; one that stays was not
    ** moved. */
    if (move && d.info != s.info && kvoar_db_delete_file(src) != 0 && errno != ENOENT) {
        kvoarReport(MSGNO_UNLINK_FAILED, MSGF_SYSERR, src);
        return -1;
    }
    return 0;
}
