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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "kvoar.h"
#include "libinfo.h"
#include "msg.h"
#include "pool.h"
#include "text.h"
#include "tool_startup.h"

static const char hdclone_usage[] = "usage: hdclone copy-file-spec error-log-file\n";
static const char hdclone_kind_word[] = "compiler data";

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
** The copies into a library database, one after another in the spec, are
** committed together, a few units at a time: every unit's files come whole
** or not at all (a unit is never split between two commits), none is
** there before its commit, and the commit with its syncs is paid once for
** all of them, not once a file.  A commit comes once the transaction holds
** a few hundred files or has lasted a quarter of a second, at the next
** unit, so that other writers of the database do not wait long.
*/
enum { HDCLONE_BATCH_FILES = 256, HDCLONE_BATCH_MS = 250 };

struct HdcloneRun {
    FILE *log;
    bool failed = false;
    std::string library;                       /* the library of the open transaction, if any */
    std::string unit;                          /* the unit copied into last in it */
    std::vector<const HdcloneCopy *> in_batch; /* its copies made so far */
    int64_t began = 0;                         /* when it began (ms) */
};

static int64_t hdclone_now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* Commits the open transaction.  When that fails none of its copies is
** there: each is logged as a failed write. */
static void hdclone_end_batch(HdcloneRun *run)
{
    if (run->library.empty())
        return;
    if (kvoarEndTransaction(run->unit.c_str(), STORE_DATABASE) != 0) {
        for (const HdcloneCopy *c : run->in_batch)
            if (const char *text = msg_format(MSGNO_WRITE_PROBLEM, MSGF_SYSERR, hdclone_kind_word,
                                              c->destination.c_str()))
                fputs(text, run->log);
        run->failed = true;
    }
    run->library.clear();
    run->unit.clear();
    run->in_batch.clear();
}

/* Before copy c: ends the open transaction unless c goes into the same
** library database (and, once the transaction is large or old enough,
** unless c goes into the same unit), and opens one for c when it goes into
** a library database. */
static void hdclone_unit(HdcloneRun *run, const HdcloneCopy &c)
{
    std::string library, unit;
    char *lib = nullptr, *name = nullptr;
    if (c.destination_kind == STORE_DATABASE &&
        kvoarSplitPath(c.destination.c_str(), &lib, &name, nullptr) == 0 && name && *name) {
        library = lib;
        unit = library + "/" + name;
    }
    mem_free(lib);
    mem_free(name);
    if (!library.empty() && library == run->library) {
        if (unit == run->unit)
            return;
        bool full = run->in_batch.size() >= HDCLONE_BATCH_FILES ||
                    hdclone_now_ms() - run->began >= HDCLONE_BATCH_MS;
        if (!full) {
            run->unit = unit;
            return;
        }
    }
    hdclone_end_batch(run);
    if (!library.empty() && kvoarBeginTransaction(c.destination.c_str(), STORE_DATABASE) == 0) {
        run->library = library;
        run->unit = unit;
        run->began = hdclone_now_ms();
    }
}

static int hdclone_close_log(FILE *log, const char *path, int status)
{
    bool write_failed = ferror(log) != 0;
    if (fclose(log) != 0 || write_failed) {
        fprintf(stderr, "error: can't close %s - %s\n", path, strerror(errno));
        return TOOL_EXIT_FILE;
    }
    return status;
}

int main(int argc, char **argv)
{
    if (int status = tool_startup(&session, "hdclone", argc, argv, hdclone_usage, nullptr))
        return status;
    if (argc != 3)
        return tool_usage(&session, 0);
    const char *spec = argv[1], *log_path = argv[2];
    FILE *log = fopen(log_path, "w");
    if (!log) {
        fprintf(stderr, "error: can't open %s - %s\n", log_path, strerror(errno));
        return TOOL_EXIT_FILE;
    }
    FILE *in = fopen(spec, "r");
    if (!in) {
        fprintf(log, "error: can't open %s - %s\n", spec, strerror(errno));
        return hdclone_close_log(log, log_path, TOOL_EXIT_FILE);
    }
    std::vector<HdcloneCopy> list;
    if (int status = hdclone_read_spec(spec, in, log, &list))
        return hdclone_close_log(log, log_path, status);
    /* The catalogue registry tells the store how each library keeps its
    ** files (an archive's compaction threshold). */
    libinfo_init();
    HdcloneRun run;
    run.log = log;
    for (const HdcloneCopy &c : list) {
        hdclone_unit(&run, c);
        char *text = nullptr;
        if (kvoarCopy(c.destination.c_str(), c.destination_kind, c.source.c_str(), c.source_kind,
                      &text, hdclone_kind_word) != 0)
            run.failed = true;
        else if (!run.library.empty())
            run.in_batch.push_back(&c);
        if (text) {
            fputs(text, log);
            mem_free(text);
        }
    }
    hdclone_end_batch(&run);
    return hdclone_close_log(log, log_path, run.failed ? TOOL_EXIT_USAGE : TOOL_EXIT_OK);
}
