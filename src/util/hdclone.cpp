/*
** hdclone: copies library files between store kinds (plain files, archive,
** database) as a copy-spec file lists them, one copy a line:
**
**     <length> <source path> <source kind> <length> <destination path> <destination kind>
**
** The whole spec is read and checked before anything is copied; every
** problem goes to the error-log file named on the command line.
*/
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <ctime>
#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fs.h"
#include "kvoar.h"
#include "libinfo.h"
#include "msg.h"
#include "namedfile.h"
#include "pool.h"
#include "text.h"
#include "tool_startup.h"

static const char hdclone_usage[] = "usage: hdclone copy-file-spec error-log-file\n";
static const char hdclone_kind_word[] = "compiler data";
/* On standard error when the copy-spec stopped the run before any copy: the
** reason went to the error log alone, and a user at a terminal saw none. */
static const char hdclone_nothing_copied[] = "hdclone: nothing copied; the reason is in %s\n";
/* On standard error when copies failed, followed by the first one's
** reason: the others are in the log alone. */
static const char hdclone_lines_failed[] =
    "hdclone: %zu of %zu lines failed; the reasons are in %s; the first:\n";

struct HdcloneCopy {
    std::string source;
    int source_kind;
    std::string destination;
    int destination_kind;
};

static ToolSession session;

static bool read_kind(const char **p, const char *end, int *kind)
{
    long n;
    if (!text_read_number(p, end, &n) || n < STORE_PLAIN || n > STORE_DATABASE)
        return false;
    *kind = (int)n;
    return true;
}

static bool read_path(const char **p, const char *end, std::string *path)
{
    const char *text;
    size_t length;
    if (!text_read_counted(p, end, &text, &length) || length == 0 || memchr(text, '\0', length))
        return false;
    path->assign(text, length);
    return true;
}

/* One line of the copy-spec, its line end removed; false for a bad format. */
static bool hdclone_parse(const std::string &line, HdcloneCopy *copy)
{
    const char *p = line.data(), *end = p + line.size();
    return read_path(&p, end, &copy->source) && read_kind(&p, end, &copy->source_kind) &&
           read_path(&p, end, &copy->destination) && read_kind(&p, end, &copy->destination_kind) &&
           p == end;
}

/* Reads the whole spec into list.  0, or the exit status after the lines
** that say why have gone to the log. */
static int hdclone_read_spec(const char *spec, FILE *in, FILE *log, std::vector<HdcloneCopy> *list)
{
    char *buffer = nullptr;
    size_t size = 0;
    ssize_t n;
    int status = 0;
    for (int number = 1; (n = getline(&buffer, &size, in)) >= 0; number++) {
        std::string line(buffer, (size_t)n);
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
        }
        HdcloneCopy copy;
        if (!hdclone_parse(line, &copy)) {
            fprintf(log, "error: bad format at line %d in file %s:\n", number, spec);
            fprintf(log, "\t\"%s\"\n", line.c_str());
            status = TOOL_EXIT_SPEC_LINE;
            break;
        }
        list->push_back(copy);
    }
    free(buffer);
    if (!status && ferror(in)) {
        fprintf(log, "error: problems reading %s - %s\n", spec, strerror(errno));
        status = TOOL_EXIT_FILE;
    }
    if (fclose(in) != 0 && !status) {
        fprintf(log, "error: can't close %s - %s\n", spec, strerror(errno));
        status = TOOL_EXIT_FILE;
    }
    return status;
}

/*
** The copies into a library database are committed together, a few units
** at a time: every unit's files come whole or not at all (a unit is never
** split between two commits, wherever its lines stand in the copy-spec,
** and a unit one of whose files cannot be read, kept or written stores
** none of them, whatever fails: the commit then starts again without it),
** none is there before its commit, and the commit with its syncs is paid
** once for all of them, not once a file.  The sources of a commit are
** read before it takes the database's write lock, so that a slow source (a
** FIFO, a file of a slow server) never keeps the library's other writers
** waiting; they wait in a spool beside the database, not in memory, so
** that the memory of a copy stays flat whatever the units' sizes and
** order.  A commit comes once it holds a few hundred files, many bytes
** or has lasted a quarter of a second, at a line where none of its units
** has lines still to come, so that other writers do not wait long.
**
** A line that reads what an earlier line writes, before that line's
** commit, takes the bytes that line holds, and outlives it in nothing:
** when that line is not stored, neither is this one.  A line into a plain
** file or an archive that reads such bytes waits for that commit (its
** bytes wait in the spool) and so do the lines after it that read or
** write its destination; a unit of another database waits for it too.
*/
enum { HDCLONE_BATCH_FILES = 256, HDCLONE_BATCH_MS = 250 };
static const int64_t HDCLONE_BATCH_BYTES = 64 << 20;
static const size_t HDCLONE_NO_LINE = (size_t)-1;

/* Where a copy of the list stands. */
struct HdcloneLine {
    std::string library; /* destination library database (canonical), if any */
    std::string unit;    /* its unit there: library "/" unit */
    std::string target;  /* the destination file: unit "/" file */
    std::string writes;  /* what it writes and reads, as one name each (hdclone_key) */
    std::string reads;
    int spool = -1; /* the source's bytes, read ahead of the write: */
    int64_t at = 0; /* where they stand in the spool */
    int64_t size = 0;
    size_t dep = HDCLONE_NO_LINE; /* the line whose bytes it took, not yet stored then */
    bool read = false;            /* the spool holds them */
    bool deferred = false;        /* not into a database, waiting for dep (or in line behind) */
    bool done = false;            /* its outcome is known (and text final) */
    bool failed = false;
    std::string text; /* what goes into the log for it */
};

/* The copies into one library database waiting for their commit. */
struct HdcloneBatch {
    std::vector<size_t> lines;
    std::set<std::string> open_units;           /* units with lines still to come */
    std::map<std::string, size_t> failed_units; /* and the line that failed there */
    int64_t began = 0;                          /* ms */
    int64_t bytes = 0;
    int spool = -1;          /* kept from commit to commit, emptied when no line needs it */
    bool committing = false; /* a commit of it is under way */
};

struct HdcloneRun {
    FILE *log;
    const std::vector<HdcloneCopy> *list;
    std::vector<HdcloneLine> lines;
    std::map<std::string, size_t> last_line; /* of each unit */
    std::map<std::string, HdcloneBatch> batches;
    std::map<std::string, size_t> pending; /* what a line not yet stored writes: that line */
    std::deque<size_t> deferred;           /* lines waiting, in the order of the copy-spec */
    std::map<int, int> holds;              /* deferred lines whose bytes stand in a spool */
    size_t logged = 0;
    bool failed = false;
};

static int64_t hdclone_now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* The library, unit and file a database path names; false for another path. */
static bool hdclone_db_target(const std::string &path, int kind, HdcloneLine *where)
{
    char *lib = nullptr, *unit = nullptr, *rest = nullptr;
    bool ok = kind == STORE_DATABASE && kvoarSplitPath(path.c_str(), &lib, &unit, &rest) == 0 &&
              lib && unit && *unit;
    if (ok) {
        char real[PATH_MAX];
        where->library = realpath(lib, real) ? real : lib;
        where->unit = where->library + "/" + unit;
        where->target = where->unit + "/" + (rest ? rest : "");
    }
    mem_free(lib);
    mem_free(unit);
    mem_free(rest);
    return ok;
}

/* One name for the store file a path of kind names, whatever the spelling
** (links followed, the folder made absolute), so that a line that reads
** what another writes finds it. */
static std::string hdclone_key(const std::string &path, int kind)
{
    HdcloneLine where;
    if (kind == STORE_DATABASE)
        return hdclone_db_target(path, kind, &where) ? "2:" + where.target : "";
    char *lib = nullptr, *unit = nullptr, *rest = nullptr;
    std::string key;
    char real[PATH_MAX];
    if (kind == STORE_ARCHIVE && kvoarSplitPath(path.c_str(), &lib, &unit, &rest) == 0 && lib &&
        unit && *unit)
        key = std::string("1:") + (realpath(lib, real) ? real : lib) + "/" + unit + "/" +
              (rest ? rest : "");
    mem_free(lib);
    mem_free(unit);
    mem_free(rest);
    if (!key.empty())
        return key;
    std::string target;
    if (namedfile_resolve(path.c_str(), &target) != 0)
        target = path;
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    return "0:" + (realpath(dir.c_str(), real) ? std::string(real) + "/" + base : target);
}

/* Writes the log texts of the lines done, in the order of the copy-spec,
** and flushes them: the log is a stream, and a run stopped half-way
** leaves what it said. */
static void hdclone_flush_log(HdcloneRun *run)
{
    bool wrote = false;
    while (run->logged < run->lines.size() && run->lines[run->logged].done) {
        fputs(run->lines[run->logged++].text.c_str(), run->log);
        wrote = true;
    }
    if (wrote)
        fflush(run->log);
}

/* Adds the text of message number (one text argument) to line i's. */
static void hdclone_say(HdcloneRun *run, size_t i, const std::string &why)
{
    if (const char *text = msg_format(MSGNO_ERROR_TEXT, 0, why.c_str()))
        run->lines[i].text += text;
}

static void hdclone_outcome(HdcloneRun *run, size_t i, int code, char *text)
{
    HdcloneLine &l = run->lines[i];
    if (code != 0)
        l.failed = run->failed = true;
    if (text) {
        l.text += text;
        mem_free(text);
    } else if (code != 0 && l.text.empty()) {
        /* The store said why on its own stream only: the log says it too. */
        if (const char *t = msg_format(MSGNO_WRITE_PROBLEM, MSGF_SYSERR, hdclone_kind_word,
                                       (*run->list)[i].destination.c_str()))
            l.text += t;
    }
}

/* Line i is not copied because line failed, of the same unit: a unit
** comes whole or not at all. */
static void hdclone_unit_failed(HdcloneRun *run, size_t i, size_t failed)
{
    const std::vector<HdcloneCopy> &list = *run->list;
    hdclone_say(run, i,
                "Compiler data file \"" + list[i].destination +
                    "\" not copied: its unit's file \"" + list[failed].destination +
                    "\" failed, and a unit is copied whole or not at all.");
    run->lines[i].failed = run->failed = true;
}

/* Line i is not copied: what it reads waits for it, in a round. */
static void hdclone_stored_after(HdcloneRun *run, size_t i)
{
    hdclone_say(run, i,
                "Compiler data file \"" + (*run->list)[i].destination +
                    "\" not copied: what it reads can be stored only after it.");
    run->lines[i].failed = run->failed = true;
}

/* Line i is not copied because the line it read from, dep, was not stored. */
static void hdclone_source_failed(HdcloneRun *run, size_t i, size_t dep)
{
    const std::vector<HdcloneCopy> &list = *run->list;
    hdclone_say(run, i,
                "Compiler data file \"" + list[i].destination + "\" not copied: its source \"" +
                    list[i].source + "\" was to be written by line " + std::to_string(dep + 1) +
                    ", which failed.");
    run->lines[i].failed = run->failed = true;
}

/* The line not yet stored that writes what line i reads, if any: its bytes
** are what the copy-spec's order gives line i. */
static size_t hdclone_pending_source(HdcloneRun *run, size_t i)
{
    auto p = run->pending.find(run->lines[i].reads);
    return p == run->pending.end() ? HDCLONE_NO_LINE : p->second;
}

/* The line is no longer pending: what it writes is read where it is now. */
static void hdclone_settled(HdcloneRun *run, size_t i)
{
    auto p = run->pending.find(run->lines[i].writes);
    if (p != run->pending.end() && p->second == i)
        run->pending.erase(p);
}

static void hdclone_commit(HdcloneRun *run, HdcloneBatch *b);
static void hdclone_drain(HdcloneRun *run);

/*
** The commit of lines go failed as a whole (its transaction lost, the
** commit refused): none of their files is there.  Each line not failed on
** its own is logged as a failed write, with the store's reason when it
** gave one in words, else the system's (cause); the first of them also
** names every unit that the commit's failure lost, since a file-size limit
** or a full disk that ends a commit loses all of its units at once.
*/
static void hdclone_commit_lost(HdcloneRun *run, HdcloneBatch *b, const std::vector<size_t> &go,
                                int cause, const char *reason)
{
    const std::vector<HdcloneCopy> &list = *run->list;
    std::vector<std::string> units;
    size_t first = HDCLONE_NO_LINE;
    for (size_t i : go) {
        const HdcloneLine &l = run->lines[i];
        if (l.failed || b->failed_units.count(l.unit))
            continue;
        if (first == HDCLONE_NO_LINE)
            first = i;
        std::string unit = l.unit.compare(0, l.library.size() + 1, l.library + "/") == 0
                               ? l.unit.substr(l.library.size() + 1)
                               : l.unit;
        if (std::find(units.begin(), units.end(), unit) == units.end())
            units.push_back(unit);
    }
    for (size_t i : go) {
        HdcloneLine &l = run->lines[i];
        if (l.failed)
            continue;
        errno = cause;
        if (const char *text = msg_format(MSGNO_WRITE_PROBLEM, reason ? 0u : (unsigned)MSGF_SYSERR,
                                          hdclone_kind_word, list[i].destination.c_str()))
            l.text += text;
        if (reason)
            l.text += reason;
        if (i == first) {
            std::string named;
            for (const std::string &u : units)
                named += (named.empty() ? "\"" : ", \"") + u + "\"";
            hdclone_say(run, i,
                        "The commit of library database \"" + l.library +
                            "\" failed: no unit of it is stored (units " + named + ").");
        }
        l.failed = run->failed = true;
    }
}

/* Tries to make line d's outcome known: its commit is made now when none
** of its units has lines to come. */
static void hdclone_settle(HdcloneRun *run, size_t d)
{
    HdcloneLine &l = run->lines[d];
    if (l.done)
        return;
    if (l.deferred) {
        if (l.dep != HDCLONE_NO_LINE)
            hdclone_settle(run, l.dep);
        hdclone_drain(run);
        return;
    }
    HdcloneBatch &b = run->batches[l.library];
    if (!b.committing && b.open_units.empty())
        hdclone_commit(run, &b);
}

/* Whether line d goes into the same commit as line i. */
static bool hdclone_same_batch(const HdcloneRun *run, size_t d, size_t i)
{
    const HdcloneLine &s = run->lines[d];
    return !s.deferred && !s.library.empty() && s.library == run->lines[i].library;
}

/*
** Which units of b wait (held) for a line of another commit they read
** from, and which fail because a line they read from failed: to a fixed
** point, since a unit that reads from one that waits or fails waits or
** fails with it.
*/
static void hdclone_sort_out(HdcloneRun *run, HdcloneBatch *b, std::set<std::string> *held)
{
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i : b->lines) {
            HdcloneLine &l = run->lines[i];
            if (!l.read || l.dep == HDCLONE_NO_LINE || b->failed_units.count(l.unit) ||
                held->count(l.unit))
                continue;
            const HdcloneLine &s = run->lines[l.dep];
            bool failed, waits;
            if (hdclone_same_batch(run, l.dep, i)) {
                failed = s.failed || b->failed_units.count(s.unit);
                waits = held->count(s.unit) != 0;
            } else {
                failed = s.done && s.failed;
                waits = !s.done;
            }
            if (failed) {
                hdclone_source_failed(run, i, l.dep);
                b->failed_units[l.unit] = i;
                changed = true;
            } else if (waits) {
                held->insert(l.unit);
                changed = true;
            }
        }
    }
}

/*
** Commits a batch: its files are written, under the database's write
** lock, from the bytes read ahead.  A unit one of whose lines failed is
** left out whole: when a line fails while the files are written, all that
** was written is undone and the commit starts again without its unit.
** When the transaction itself is lost (the disk full, an I/O error) or the
** commit fails, none of the files is there: each is logged as a failed
** write.  Units that read from a line of another commit still to come wait
** in the batch for a later commit.
*/
static void hdclone_commit(HdcloneRun *run, HdcloneBatch *b)
{
    if (b->lines.empty() || b->committing)
        return;
    b->committing = true;
    const std::vector<HdcloneCopy> &list = *run->list;
    /* What this commit's lines read from other commits is stored first. */
    for (size_t i : b->lines) {
        size_t d = run->lines[i].dep;
        if (run->lines[i].read && d != HDCLONE_NO_LINE && !hdclone_same_batch(run, d, i))
            hdclone_settle(run, d);
    }
    std::set<std::string> held;
    hdclone_sort_out(run, b, &held);
    std::vector<size_t> go;
    auto collect = [&] {
        go.clear();
        for (size_t i : b->lines) {
            const HdcloneLine &l = run->lines[i];
            if (l.read && !b->failed_units.count(l.unit) && !held.count(l.unit))
                go.push_back(i);
        }
    };
    collect();
    if (!go.empty()) {
        const char *first = list[go[0]].destination.c_str();
        bool lost = kvoarBeginTransaction(first, STORE_DATABASE) != 0;
        int cause = errno;
        for (size_t k = 0; !lost && k < go.size(); k++) {
            size_t i = go[k];
            HdcloneLine &l = run->lines[i];
            const HdcloneCopy &c = list[i];
            char *text = nullptr;
            int code =
                kvoarCopyReadAhead(c.destination.c_str(), c.destination_kind, l.spool, l.at, l.size,
                                   c.source.c_str(), c.source_kind, &text, hdclone_kind_word);
            if (code == 0)
                continue;
            hdclone_outcome(run, i, code, text);
            b->failed_units[l.unit] = i;
            cause = errno;
            if (kvoarUndoTransaction(first, STORE_DATABASE) != 0) {
                lost = true;
                break;
            }
            hdclone_sort_out(run, b, &held);
            collect();
            k = (size_t)-1; /* again from the first, without the unit */
        }
        char *reason = nullptr; /* the store's words for a failed commit */
        if (lost) {
            kvoarEndTransaction(first, STORE_DATABASE, &reason); /* rolls back what is left */
        } else if (kvoarEndTransaction(first, STORE_DATABASE, &reason) != 0) {
            lost = true;
            cause = errno;
        }
        if (lost)
            hdclone_commit_lost(run, b, go, cause, reason);
        mem_free(reason);
    }
    std::vector<size_t> waiting;
    for (size_t i : b->lines) {
        HdcloneLine &l = run->lines[i];
        if (held.count(l.unit)) {
            waiting.push_back(i);
            continue;
        }
        auto f = b->failed_units.find(l.unit);
        if (l.read && !l.failed && f != b->failed_units.end())
            hdclone_unit_failed(run, i, f->second);
        hdclone_settled(run, i);
        l.read = false;
        l.done = true;
    }
    b->lines = waiting;
    b->failed_units.clear();
    b->bytes = 0;
    for (size_t i : waiting)
        b->bytes += run->lines[i].size;
    b->committing = false;
    hdclone_flush_log(run);
    hdclone_drain(run);
    /* The spool is emptied for the next commit once no line needs it.  One
    ** that cannot be emptied is let go (its room goes with it) and the next
    ** read-ahead makes another: bytes are always added at a spool's end and
    ** found by where they were put, so nothing of the next unit is lost
    ** either way, but the spool would only grow. */
    if (b->lines.empty() && b->spool >= 0 && run->holds[b->spool] == 0 &&
        ftruncate(b->spool, 0) != 0) {
        close(b->spool);
        run->holds.erase(b->spool);
        b->spool = -1;
    }
}

/* Line i goes into a library database: its source is read now, and its
** write waits for the commit of its batch. */
static void hdclone_read_ahead(HdcloneRun *run, size_t i)
{
    const HdcloneCopy &c = (*run->list)[i];
    HdcloneLine &l = run->lines[i];
    HdcloneBatch &b = run->batches[l.library];
    bool full = b.lines.size() >= HDCLONE_BATCH_FILES || b.bytes >= HDCLONE_BATCH_BYTES ||
                hdclone_now_ms() - b.began >= HDCLONE_BATCH_MS;
    if (!b.lines.empty() && b.open_units.empty() && full)
        hdclone_commit(run, &b);
    if (b.lines.empty())
        b.began = hdclone_now_ms();
    int code = 0;
    char *text = nullptr;
    auto f = b.failed_units.find(l.unit);
    if (f != b.failed_units.end()) {
        /* Its unit is not copied: its source need not be read. */
        hdclone_unit_failed(run, i, f->second);
        code = -1;
    } else {
        size_t p = hdclone_pending_source(run, i);
        if (b.spool < 0 && (b.spool = kvoarSpoolOpen(c.destination.c_str())) < 0) {
            const char *t = msg_format(MSGNO_WRITE_PROBLEM, MSGF_SYSERR, hdclone_kind_word,
                                       c.destination.c_str());
            text = t ? mem_strdup(t) : nullptr;
            code = 9;
        } else if (p != HDCLONE_NO_LINE) {
            const HdcloneLine &s = run->lines[p];
            code = kvoarReadAheadSpooled(c.destination.c_str(), c.destination_kind, b.spool,
                                         s.spool, s.at, s.size, c.source.c_str(), c.source_kind,
                                         &text, hdclone_kind_word, &l.at, &l.size);
            l.dep = p;
        } else {
            code =
                kvoarReadAhead(c.destination.c_str(), c.destination_kind, b.spool, c.source.c_str(),
                               c.source_kind, &text, hdclone_kind_word, &l.at, &l.size);
        }
        hdclone_outcome(run, i, code, text);
    }
    b.lines.push_back(i);
    if (code == 0) {
        l.read = true;
        l.spool = b.spool;
        b.bytes += l.size;
        run->pending[l.writes] = i;
    } else if (!b.failed_units.count(l.unit)) {
        /* None of the unit is stored: a line after this one that reads one
        ** of its files reads what the library holds. */
        b.failed_units[l.unit] = i;
        for (size_t j : b.lines) {
            if (run->lines[j].unit == l.unit)
                hdclone_settled(run, j);
        }
    }
    if (run->last_line[l.unit] == i)
        b.open_units.erase(l.unit);
    else
        b.open_units.insert(l.unit);
}

/* A deferred line's bytes are no longer needed. */
static void hdclone_release(HdcloneRun *run, size_t i)
{
    HdcloneLine &l = run->lines[i];
    if (l.read && l.spool >= 0)
        run->holds[l.spool]--;
    l.read = false;
}

/* Copies the deferred lines whose source lines are settled, in order. */
static void hdclone_drain(HdcloneRun *run)
{
    const std::vector<HdcloneCopy> &list = *run->list;
    while (!run->deferred.empty()) {
        size_t i = run->deferred.front();
        HdcloneLine &l = run->lines[i];
        if (l.dep != HDCLONE_NO_LINE && !run->lines[l.dep].done)
            break;
        run->deferred.pop_front();
        if (l.dep != HDCLONE_NO_LINE && run->lines[l.dep].failed) {
            hdclone_source_failed(run, i, l.dep);
        } else {
            const HdcloneCopy &c = list[i];
            char *text = nullptr;
            int code =
                kvoarCopyReadAhead(c.destination.c_str(), c.destination_kind, l.spool, l.at, l.size,
                                   c.source.c_str(), c.source_kind, &text, hdclone_kind_word);
            hdclone_outcome(run, i, code, text);
        }
        hdclone_release(run, i);
        hdclone_settled(run, i);
        l.done = true;
    }
    hdclone_flush_log(run);
}

/* Line i goes elsewhere: it is copied now, or, when it reads what a line
** not yet stored writes, or writes what a waiting line writes, it waits
** in line with its bytes kept. */
static void hdclone_copy_other(HdcloneRun *run, size_t i)
{
    const HdcloneCopy &c = (*run->list)[i];
    HdcloneLine &l = run->lines[i];
    size_t p = hdclone_pending_source(run, i);
    auto w = run->pending.find(l.writes);
    size_t behind =
        w != run->pending.end() && run->lines[w->second].deferred ? w->second : HDCLONE_NO_LINE;
    char *text = nullptr;
    int code;
    if (p == HDCLONE_NO_LINE && behind == HDCLONE_NO_LINE) {
        code = kvoarCopy(c.destination.c_str(), c.destination_kind, c.source.c_str(), c.source_kind,
                         &text, hdclone_kind_word);
    } else if (p != HDCLONE_NO_LINE) {
        const HdcloneLine &s = run->lines[p];
        l.spool = s.spool;
        l.at = s.at;
        l.size = s.size;
        l.dep = p;
        code = -2; /* waits */
    } else {
        /* Read now, as the copy-spec's order has it; written after the line
        ** it waits behind. */
        l.spool = run->lines[behind].spool;
        code = kvoarReadAhead(c.destination.c_str(), c.destination_kind, l.spool, c.source.c_str(),
                              c.source_kind, &text, hdclone_kind_word, &l.at, &l.size);
        if (code == 0)
            code = -2;
    }
    if (code == -2) {
        l.read = l.deferred = true;
        run->holds[l.spool]++;
        run->pending[l.writes] = i;
        run->deferred.push_back(i);
        return;
    }
    hdclone_outcome(run, i, code, text);
    l.done = true;
    hdclone_flush_log(run);
}

/*
** When a round of commits stores nothing, what is left waits in a round:
** each unit left in a batch waits for the lines not yet stored that it
** reads from (of another unit, or a line into another kind of file still
** in line), and a line in line waits for the line it read from and for the
** one before it.  The units on such a round cannot be stored one before
** the other and fail; what only waits for one of them goes on once they
** have failed (a line that read from them fails for its own reason then).
** Answers whether any unit failed.
*/
static bool hdclone_fail_rounds(HdcloneRun *run, const std::vector<HdcloneBatch *> &left)
{
    std::map<std::string, int> unit_node;
    std::map<size_t, int> line_node;
    std::vector<std::vector<int>> waits; /* of each node: a unit, or a line in line */
    auto node = [&](size_t i) {
        const HdcloneLine &l = run->lines[i];
        auto add = [&] {
            waits.emplace_back();
            return (int)waits.size() - 1;
        };
        if (l.deferred) {
            auto n = line_node.find(i);
            return n != line_node.end() ? n->second : line_node[i] = add();
        }
        auto n = unit_node.find(l.unit);
        return n != unit_node.end() ? n->second : unit_node[l.unit] = add();
    };
    /* The line, not yet stored, that line i waits for, if any. */
    auto waits_for = [&](size_t i) {
        const HdcloneLine &l = run->lines[i];
        return l.read && l.dep != HDCLONE_NO_LINE && !run->lines[l.dep].done ? l.dep
                                                                             : HDCLONE_NO_LINE;
    };
    for (HdcloneBatch *b : left)
        for (size_t i : b->lines)
            if (size_t d = waits_for(i); d != HDCLONE_NO_LINE) {
                int from = node(i), to = node(d);
                if (from != to) /* a unit may read its own files */
                    waits[from].push_back(to);
            }
    int before = -1;
    for (size_t i : run->deferred) {
        int n = node(i);
        if (size_t d = waits_for(i); d != HDCLONE_NO_LINE)
            waits[n].push_back(node(d));
        if (before >= 0)
            waits[n].push_back(before);
        before = n;
    }
    /* The strongly connected parts of the waits (Tarjan's, without
    ** recursion: a line may wait behind thousands). */
    const int n = (int)waits.size();
    std::vector<int> index(n, -1), low(n, 0), stack;
    std::vector<bool> on_stack(n, false), in_round(n, false);
    int next = 0;
    for (int root = 0; root < n; root++) {
        if (index[root] >= 0)
            continue;
        std::vector<std::pair<int, size_t>> path{{root, 0}};
        index[root] = low[root] = next++;
        stack.push_back(root);
        on_stack[root] = true;
        while (!path.empty()) {
            auto &[v, k] = path.back();
            if (k < waits[v].size()) {
                int w = waits[v][k++];
                if (index[w] < 0) {
                    index[w] = low[w] = next++;
                    stack.push_back(w);
                    on_stack[w] = true;
                    path.emplace_back(w, 0);
                } else if (on_stack[w]) {
                    low[v] = std::min(low[v], index[w]);
                }
                continue;
            }
            int done = v;
            path.pop_back();
            if (!path.empty())
                low[path.back().first] = std::min(low[path.back().first], low[done]);
            if (low[done] != index[done])
                continue;
            std::vector<int> part;
            int w;
            do {
                w = stack.back();
                stack.pop_back();
                on_stack[w] = false;
                part.push_back(w);
            } while (w != done);
            if (part.size() > 1)
                for (int m : part)
                    in_round[m] = true;
        }
    }
    std::set<std::string> failing;
    for (const auto &u : unit_node)
        if (in_round[u.second])
            failing.insert(u.first);
    if (failing.empty())
        return false;
    /* The lines of the failing units that wait, each unit's first among
    ** them: the unit's other lines fail with it, as a unit is stored whole
    ** or not at all.  All are found before any is settled. */
    std::map<std::string, size_t> cause;
    std::set<size_t> waiting;
    for (HdcloneBatch *b : left)
        for (size_t i : b->lines)
            if (failing.count(run->lines[i].unit) && waits_for(i) != HDCLONE_NO_LINE) {
                cause.emplace(run->lines[i].unit, i);
                waiting.insert(i);
            }
    for (HdcloneBatch *b : left) {
        std::vector<size_t> kept;
        for (size_t i : b->lines) {
            HdcloneLine &l = run->lines[i];
            auto c = cause.find(l.unit);
            if (c == cause.end()) {
                kept.push_back(i);
                continue;
            }
            if (waiting.count(i))
                hdclone_stored_after(run, i);
            else if (!l.failed)
                hdclone_unit_failed(run, i, c->second);
            hdclone_settled(run, i);
            l.read = false;
            l.done = true;
        }
        b->lines = kept;
    }
    return true;
}

static void hdclone_copy_all(HdcloneRun *run)
{
    const std::vector<HdcloneCopy> &list = *run->list;
    run->lines.resize(list.size());
    for (size_t i = 0; i < list.size(); i++) {
        HdcloneLine &l = run->lines[i];
        if (hdclone_db_target(list[i].destination, list[i].destination_kind, &l))
            run->last_line[l.unit] = i;
        l.writes = hdclone_key(list[i].destination, list[i].destination_kind);
        l.reads = hdclone_key(list[i].source, list[i].source_kind);
        /* A path that names no store file matches no other line. */
        if (l.writes.empty())
            l.writes = "?w" + std::to_string(i);
        if (l.reads.empty())
            l.reads = "?r" + std::to_string(i);
    }
    for (size_t i = 0; i < list.size(); i++) {
        if (run->lines[i].library.empty())
            hdclone_copy_other(run, i);
        else
            hdclone_read_ahead(run, i);
    }
    /* What is left, in the order the batches began, until every line is
    ** settled; units that wait for each other across two databases cannot
    ** be stored one before the other and fail. */
    for (;;) {
        std::vector<HdcloneBatch *> left;
        for (auto &e : run->batches)
            if (!e.second.lines.empty())
                left.push_back(&e.second);
        if (left.empty())
            break;
        std::sort(left.begin(), left.end(), [](const HdcloneBatch *a, const HdcloneBatch *b) {
            return a->lines[0] < b->lines[0];
        });
        size_t before = 0, after = 0;
        for (HdcloneBatch *b : left)
            before += b->lines.size();
        for (HdcloneBatch *b : left)
            hdclone_commit(run, b);
        for (HdcloneBatch *b : left)
            after += b->lines.size();
        if (after < before)
            continue;
        if (hdclone_fail_rounds(run, left)) {
            hdclone_drain(run);
            continue;
        }
        /* No round found, and still nothing stored: what is left fails, so
        ** that the run ends. */
        for (HdcloneBatch *b : left) {
            for (size_t i : b->lines) {
                HdcloneLine &l = run->lines[i];
                hdclone_stored_after(run, i);
                l.read = false;
                l.done = true;
            }
            b->lines.clear();
        }
        hdclone_drain(run);
    }
    hdclone_drain(run);
    hdclone_flush_log(run);
}

/* Closes the log, said when it did not take all that was written. */
static int hdclone_close_log(FILE *log, NamedFile *file, const char *path, int status)
{
    bool write_failed = ferror(log) != 0 || fflush(log) != 0;
    int error = errno;
    if (fclose(log) != 0 && !write_failed) {
        write_failed = true;
        error = errno;
    }
    if (namedfile_commit(file) != 0 && !write_failed) {
        write_failed = true;
        error = file->error;
    }
    if (write_failed) {
        fprintf(stderr, "error: can't close %s - %s\n", path, strerror(error));
        return TOOL_EXIT_FILE;
    }
    return status;
}

/* Whether file is the catalogue ("_info") of the library that holds the
** store file path of kind: the store's own, which no log may take. */
static bool hdclone_is_catalogue(const char *file, const std::string &path, int kind)
{
    if (kind == STORE_PLAIN)
        return false;
    char *lib = kvoarLibraryDir(path.c_str());
    bool same = lib && fs_same_file(file, (std::string(lib) + "/_info").c_str()) == 1;
    mem_free(lib);
    return same;
}

/* Why the log may not be written: it is a file the run reads or writes
** (the copy-spec, a line's source or destination, or the archive or
** database holding one, also one still to be made, or the catalogue of a
** line's library); none when it may.  Written over a library's database,
** archive or catalogue, the log would put an end to the library. */
static std::string hdclone_log_refused(const char *log_path, const char *spec,
                                       const std::vector<HdcloneCopy> &list)
{
    if (fs_same_file(log_path, spec) == 1)
        return "it is the copy-spec";
    for (size_t i = 0; i < list.size(); i++) {
        const HdcloneCopy &c = list[i];
        std::string line = std::to_string(i + 1);
        if (kvoarIsHolder(log_path, c.source.c_str(), c.source_kind))
            return "it holds the source of line " + line + ", " + c.source;
        if (kvoarIsHolder(log_path, c.destination.c_str(), c.destination_kind))
            return "it holds the destination of line " + line + ", " + c.destination;
        if (hdclone_is_catalogue(log_path, c.source, c.source_kind))
            return "it is the catalogue of the library of line " + line + "'s source, " + c.source;
        if (hdclone_is_catalogue(log_path, c.destination, c.destination_kind))
            return "it is the catalogue of the library of line " + line + "'s destination, " +
                   c.destination;
    }
    return "";
}

int main(int argc, char **argv)
{
    if (int status = tool_startup(&session, "hdclone", argc, argv, hdclone_usage, nullptr))
        return status;
    if (argc != 3)
        return tool_usage(&session, 0);
    const char *spec = argv[1], *log_path = argv[2];
    /* No line may write over the copy-spec. */
    namedfile_note_input(spec);
    /* The copy-spec is read whole before the log is opened: the log may
    ** not be a file that the run reads, and what the reading says waits
    ** in memory until then. */
    char *said = nullptr;
    size_t said_len = 0;
    FILE *early = open_memstream(&said, &said_len);
    if (!early) {
        fprintf(stderr, "error: can't open %s - %s\n", log_path, strerror(errno));
        return TOOL_EXIT_FILE;
    }
    FILE *in = fopen(spec, "r");
    int status = 0;
    std::vector<HdcloneCopy> list;
    if (!in) {
        fprintf(early, "error: can't open %s - %s\n", spec, strerror(errno));
        status = TOOL_EXIT_FILE;
    } else {
        status = hdclone_read_spec(spec, in, early, &list);
    }
    fclose(early);
    std::string refused = hdclone_log_refused(log_path, spec, list);
    NamedFile log_file;
    int opened = NAMEDFILE_INPUT;
    if (refused.empty() &&
        (opened = namedfile_open(&log_file, log_path, NAMEDFILE_STREAM)) == NAMEDFILE_INPUT)
        refused = "it is \"" + log_file.input + "\", which this run reads";
    int fd = opened == NAMEDFILE_OK ? dup(log_file.fd) : -1;
    FILE *log = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!log) {
        int error = opened == NAMEDFILE_OK ? errno : log_file.error;
        if (fd >= 0)
            close(fd);
        namedfile_abort(&log_file);
        fprintf(stderr, "error: can't open %s - %s\n", log_path,
                refused.empty() ? strerror(error) : refused.c_str());
        free(said);
        return TOOL_EXIT_FILE;
    }
    fwrite(said, 1, said_len, log);
    free(said);
    if (status) {
        int end = hdclone_close_log(log, &log_file, log_path, status);
        if (end == status)
            fprintf(stderr, hdclone_nothing_copied, log_path);
        return end;
    }
    /* The catalogue registry tells the store how each library keeps its
    ** files (an archive's compaction threshold). */
    libinfo_init();
    HdcloneRun run;
    run.log = log;
    run.list = &list;
    hdclone_copy_all(&run);
    int end =
        hdclone_close_log(log, &log_file, log_path, run.failed ? TOOL_EXIT_USAGE : TOOL_EXIT_OK);
    if (run.failed && end == TOOL_EXIT_USAGE) {
        size_t failed = 0;
        const HdcloneLine *first = nullptr;
        for (const HdcloneLine &l : run.lines) {
            failed += l.failed;
            if (l.failed && !first)
                first = &l;
        }
        fprintf(stderr, hdclone_lines_failed, failed, list.size(), log_path);
        if (first)
            fputs(first->text.c_str(), stderr);
    }
    return end;
}
