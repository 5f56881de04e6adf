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
** and a unit one of whose files cannot be read stores none of them), none
** is there before its commit, and the commit with its syncs is paid once
** for all of them, not once a file.  The sources of a commit are read
** before it takes the database's write lock, so that a slow source (a
** FIFO, a file of a slow server) never keeps the library's other writers
** waiting; they wait in a spool beside the database, not in memory, so
** that the memory of a copy stays flat whatever the units' sizes and
** order.  A commit comes once it holds a few hundred files, many bytes
** or has lasted a quarter of a second, at a line where none of its units
** has lines still to come, so that other writers do not wait long.
*/
enum { HDCLONE_BATCH_FILES = 256, HDCLONE_BATCH_MS = 250 };
static const int64_t HDCLONE_BATCH_BYTES = 64 << 20;

/* Where a copy of the list stands. */
struct HdcloneLine {
    std::string library; /* destination library database (canonical), if any */
    std::string unit;    /* its unit there: library "/" unit */
    std::string target;  /* the destination file: unit "/" file */
    int spool = -1;      /* the source's bytes, read ahead of the commit: */
    int64_t at = 0;      /* where they stand in the spool */
    int64_t size = 0;
    bool read = false; /* the spool holds them */
    bool done = false; /* its outcome is known (and text final) */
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
    int spool = -1; /* kept from commit to commit, emptied by each */
};

struct HdcloneRun {
    FILE *log;
    const std::vector<HdcloneCopy> *list;
    std::vector<HdcloneLine> lines;
    std::map<std::string, size_t> last_line; /* of each unit */
    std::map<std::string, HdcloneBatch> batches;
    std::map<std::string, size_t> pending; /* a target's latest line read ahead */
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

/* Writes the log texts of the lines done, in the order of the copy-spec. */
static void hdclone_flush_log(HdcloneRun *run)
{
    while (run->logged < run->lines.size() && run->lines[run->logged].done)
        fputs(run->lines[run->logged++].text.c_str(), run->log);
}

static void hdclone_outcome(HdcloneRun *run, size_t i, int code, char *text)
{
    HdcloneLine &l = run->lines[i];
    if (code != 0)
        l.failed = run->failed = true;
    if (text) {
        l.text += text;
        mem_free(text);
    }
}

/* Line i is not copied because line failed, of the same unit: a unit
** comes whole or not at all. */
static void hdclone_unit_failed(HdcloneRun *run, size_t i, size_t failed)
{
    const std::vector<HdcloneCopy> &list = *run->list;
    std::string why = "Compiler data file \"" + list[i].destination +
                      "\" not copied: its unit's file \"" + list[failed].destination +
                      "\" failed, and a unit is copied whole or not at all.";
    if (const char *text = msg_format(MSGNO_ERROR_TEXT, 0, why.c_str()))
        run->lines[i].text += text;
    run->lines[i].failed = run->failed = true;
}

/* The line read ahead whose destination is what line i reads, if any:
** its bytes are what the copy-spec's order gives line i. */
static const HdcloneLine *hdclone_pending_source(HdcloneRun *run, size_t i)
{
    const HdcloneCopy &c = (*run->list)[i];
    HdcloneLine src;
    if (!hdclone_db_target(c.source, c.source_kind, &src))
        return nullptr;
    auto p = run->pending.find(src.target);
    return p == run->pending.end() ? nullptr : &run->lines[p->second];
}

/* Commits a batch: its files are written, under the database's write
** lock, from the bytes read ahead; a unit one of whose lines failed is
** left out whole.  When the commit fails none of them is there: each is
** logged as a failed write. */
static void hdclone_commit(HdcloneRun *run, HdcloneBatch *b)
{
    if (b->lines.empty())
        return;
    const std::vector<HdcloneCopy> &list = *run->list;
    const char *first = list[b->lines[0]].destination.c_str();
    bool held = kvoarBeginTransaction(first, STORE_DATABASE) == 0;
    std::vector<size_t> copied;
    for (size_t i : b->lines) {
        HdcloneLine &l = run->lines[i];
        if (!l.read)
            continue;
        auto f = b->failed_units.find(l.unit);
        if (f != b->failed_units.end()) {
            hdclone_unit_failed(run, i, f->second);
            continue;
        }
        const HdcloneCopy &c = list[i];
        char *text = nullptr;
        int code =
            kvoarCopyReadAhead(c.destination.c_str(), c.destination_kind, l.spool, l.at, l.size,
                               c.source.c_str(), c.source_kind, &text, hdclone_kind_word);
        hdclone_outcome(run, i, code, text);
        if (code == 0)
            copied.push_back(i);
    }
    if (held && kvoarEndTransaction(first, STORE_DATABASE) != 0) {
        for (size_t i : copied)
            if (const char *text = msg_format(MSGNO_WRITE_PROBLEM, MSGF_SYSERR, hdclone_kind_word,
                                              list[i].destination.c_str()))
                run->lines[i].text += text;
        for (size_t i : copied)
            run->lines[i].failed = true;
        run->failed = true;
    }
    for (size_t i : b->lines) {
        HdcloneLine &l = run->lines[i];
        auto p = run->pending.find(l.target);
        if (p != run->pending.end() && p->second == i)
            run->pending.erase(p);
        l.read = false;
        l.done = true;
    }
    /* The spool is emptied for the next commit: no line waits on it now. */
    int spool = b->spool;
    if (spool >= 0)
        ftruncate(spool, 0);
    *b = HdcloneBatch();
    b->spool = spool;
    hdclone_flush_log(run);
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
        if (b.spool < 0 && (b.spool = kvoarSpoolOpen(c.destination.c_str())) < 0) {
            const char *t = msg_format(MSGNO_WRITE_PROBLEM, MSGF_SYSERR, hdclone_kind_word,
                                       c.destination.c_str());
            text = t ? mem_strdup(t) : nullptr;
            code = 9;
        } else if (const HdcloneLine *p = hdclone_pending_source(run, i)) {
            code =
                kvoarReadAheadSpooled(c.destination.c_str(), b.spool, p->spool, p->at, p->size,
                                      c.source.c_str(), &text, hdclone_kind_word, &l.at, &l.size);
        } else {
            code = kvoarReadAhead(c.destination.c_str(), b.spool, c.source.c_str(), c.source_kind,
                                  &text, hdclone_kind_word, &l.at, &l.size);
        }
        hdclone_outcome(run, i, code, text);
    }
    b.lines.push_back(i);
    if (code == 0) {
        l.read = true;
        l.spool = b.spool;
        b.bytes += l.size;
        run->pending[l.target] = i;
    } else if (!b.failed_units.count(l.unit)) {
        /* None of the unit is stored: a line after this one that reads one
        ** of its files reads what the library holds. */
        b.failed_units[l.unit] = i;
        for (size_t j : b.lines) {
            auto p = run->pending.find(run->lines[j].target);
            if (run->lines[j].unit == l.unit && p != run->pending.end() && p->second == j)
                run->pending.erase(p);
        }
    }
    if (run->last_line[l.unit] == i)
        b.open_units.erase(l.unit);
    else
        b.open_units.insert(l.unit);
}

/* Line i goes elsewhere: it is copied now. */
static void hdclone_copy_now(HdcloneRun *run, size_t i)
{
    const HdcloneCopy &c = (*run->list)[i];
    char *text = nullptr;
    int code;
    if (const HdcloneLine *p = hdclone_pending_source(run, i))
        code =
            kvoarCopyReadAhead(c.destination.c_str(), c.destination_kind, p->spool, p->at, p->size,
                               c.source.c_str(), c.source_kind, &text, hdclone_kind_word);
    else
        code = kvoarCopy(c.destination.c_str(), c.destination_kind, c.source.c_str(), c.source_kind,
                         &text, hdclone_kind_word);
    hdclone_outcome(run, i, code, text);
    run->lines[i].done = true;
    hdclone_flush_log(run);
}

static void hdclone_copy_all(HdcloneRun *run)
{
    const std::vector<HdcloneCopy> &list = *run->list;
    run->lines.resize(list.size());
    for (size_t i = 0; i < list.size(); i++)
        if (hdclone_db_target(list[i].destination, list[i].destination_kind, &run->lines[i]))
            run->last_line[run->lines[i].unit] = i;
    for (size_t i = 0; i < list.size(); i++) {
        if (run->lines[i].library.empty())
            hdclone_copy_now(run, i);
        else
            hdclone_read_ahead(run, i);
    }
    /* What is left, in the order the batches began. */
    for (;;) {
        HdcloneBatch *next = nullptr;
        for (auto &e : run->batches)
            if (!e.second.lines.empty() && (!next || e.second.lines[0] < next->lines[0]))
                next = &e.second;
        if (!next)
            break;
        hdclone_commit(run, next);
    }
    hdclone_flush_log(run);
}

/* Closes the log: written whole it replaces the old one, else the old one
** stays. */
static int hdclone_close_log(FILE *log, NamedFile *file, const char *path, int status)
{
    bool write_failed = ferror(log) != 0 || fflush(log) != 0;
    int error = errno;
    if (fclose(log) != 0 && !write_failed) {
        write_failed = true;
        error = errno;
    }
    if (write_failed) {
        namedfile_abort(file);
    } else if (namedfile_commit(file) != 0) {
        write_failed = true;
        error = file->error;
    }
    if (write_failed) {
        fprintf(stderr, "error: can't close %s - %s\n", path, strerror(error));
        return TOOL_EXIT_FILE;
    }
    return status;
}

/* Why the log may not be written: it is a file the run reads or writes
** (the copy-spec, a line's source or destination, or the archive or
** database holding one, also one still to be made); none when it may.
** Written over a library's database or archive, the log would put an end
** to the library. */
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
    if (refused.empty() && (opened = namedfile_open(&log_file, log_path)) == NAMEDFILE_INPUT)
        refused = "it is the copy-spec";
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
