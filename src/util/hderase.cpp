/*
** hderase: deletes design units from a design library (one primary with
** its secondaries, one secondary, or every unit and then the library), or
** the SystemC and DPI object directories of a library.  It holds the
** library lock while it works, leaves locked units alone, and drops from
** other units the pre-optimized-unit property that names a deleted
** optimized design.  Plain output goes through the transcript print,
** catalogue messages through the older emitter, so every line of it,
** Fatal ones included, lands on standard output.
*/
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ambrix.h"
#include "cmem.h"
#include "dstr.h"
#include "fs.h"
#include "hdlist_scan.h"
#include "kvoar.h"
#include "kvoar_db.h"
#include "libinfo.h"
#include "libmap.h"
#include "lockfile.h"
#include "msg.h"
#include "msg_older.h"
#include "namedfile.h"
#include "optdeps.h"
#include "pool.h"
#include "rbtree.h"
#include "rt_older.h"
#include "tool_startup.h"

static const char hderase_usage[] =
    "Usage: hderase -help\n"
    "       hderase [-lib <path>] [-tarvenixini <ini_filepath>] [-verbose] { -all | <primary> "
    "[<secondary>] | -allsystemc |  [-dpiobj "
    "[<platform>|<compiler>|<platform_compiler>|all] ]  [-obj "
    "[<platform>|<compiler>|<platform_compiler>|all] ]}\n";

static const char hderase_pdu_line[] =
    "Removing corresponding PDU(Preoptimized Design Unit) property on \"%s\".\n";

/* The ending of a secondary's stored files; a secondary has one of each at
** most. */
static const char *const hderase_secondary_endings[] = {".dat", ".dbs", ".psm", ".asm", ".asm64"};

enum { HDERASE_LOCKER_MAX = 100, HDERASE_PDU_WORD_MAX = 519 };

static struct {
    std::string lib = "work";
    const char *unit = nullptr;
    const char *secondary = nullptr;
    int all = 0;
    int all_systemc = 0;
    const char *obj = nullptr;
    const char *dpiobj = nullptr;
    bool verbose = false;
    bool report_missing = true;
    bool short_names = false;
} hderase;

/* Paths that a tree deletion leaves in place; made on first use. */
static RBTree *hderase_kept;
/* Units that "-all" drops from the catalogue once the tree is gone. */
static std::vector<LibInfoUnit *> hderase_queued;

/* ---- signals ----
** The handler may run in the middle of any allocation or stdio call, so it
** only writes a line it builds by hand, unlinks the library lock when this
** process holds it, and leaves with _exit. */

static char hderase_lock_path[4096];
static volatile sig_atomic_t hderase_lock_held;

static void hderase_signal_write(const char *text)
{
    size_t n = strlen(text);
    while (n > 0) {
        ssize_t w = write(STDOUT_FILENO, text, n);
        if (w <= 0) {
            if (w < 0 && errno == EINTR)
                continue;
            return;
        }
        text += w;
        n -= (size_t)w;
    }
}

static void hderase_on_signal(int sig)
{
    if (sig == SIGINT) {
        hderase_signal_write("** Fatal: (SIGINT) hderase interrupted.\n");
    } else {
        char line[64] = "** Fatal: Unexpected signal: ";
        char digits[12];
        int n = 0;
        for (unsigned v = (unsigned)sig; n == 0 || v > 0; v /= 10)
            digits[n++] = (char)('0' + v % 10);
        size_t at = strlen(line);
        while (n > 0)
            line[at++] = digits[--n];
        line[at++] = '.';
        line[at++] = '\n';
        line[at] = '\0';
        hderase_signal_write(line);
    }
    namedfile_remove_open_temps();
    if (hderase_lock_held)
        unlink(hderase_lock_path);
    _exit(TOOL_EXIT_SIGNAL + sig);
}

static int hderase_install_signals(ToolSession *)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = hderase_on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    const char *core = getenv("DUMPCORE");
    if (!core || !*core)
        for (int sig : {SIGILL, SIGFPE, SIGSEGV})
            sigaction(sig, &sa, nullptr);
    return 0;
}

/* ---- options ---- */

static int hderase_print_usage(int status)
{
    tool_check_stdout();
    rt_transcript_write(hderase_usage);
    return status;
}

static bool hderase_object_mode()
{
    return hderase.all_systemc || hderase.obj || hderase.dpiobj;
}

/* -1 to go on, else the status to exit with. */
static int hderase_options(int argc, char **argv)
{
    std::vector<const char *> names;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a[0] != '-') {
            names.push_back(a);
            continue;
        }
        bool has_value = i + 1 < argc;
        if (strcmp(a, "-lib") == 0 && has_value) {
            hderase.lib = tool_expand_locations(argv[++i]);
        } else if (strcmp(a, "-obj") == 0 && has_value) {
            hderase.obj = argv[++i];
        } else if (strcmp(a, "-all") == 0) {
            hderase.all++;
        } else if (strcmp(a, "-allsystemc") == 0) {
            hderase.all_systemc++;
        } else if (strcmp(a, "-dpiobj") == 0 && has_value) {
            hderase.dpiobj = argv[++i];
        } else if (strcmp(a, "-verbose") == 0) {
            hderase.verbose = true;
        } else if (strcmp(a, "-f") == 0) {
            hderase.report_missing = false;
        } else if (tool_option_prefix(a, "-help", 2) || tool_option_prefix(a, "-usage", 2)) {
            return hderase_print_usage(TOOL_EXIT_OK);
        } else if (strcmp(a, "-sn") == 0) {
            hderase.short_names = true;
        } else if (strcmp(a, "-tarvenixini") == 0 && has_value) {
            i++; /* taken by the start-up */
        } else {
            return hderase_print_usage(TOOL_EXIT_USAGE);
        }
    }
    /* A pattern of no known kind would match nothing and say nothing. */
    for (const char *p : {hderase.obj, hderase.dpiobj})
        if (p && hdlist_pattern_kind(p) == HDLIST_PATTERN_BAD)
            return hderase_print_usage(TOOL_EXIT_USAGE);
    if (!hderase.all && !hderase_object_mode()) {
        if (names.empty() || names.size() > 2)
            return hderase_print_usage(TOOL_EXIT_USAGE);
        hderase.unit = names[0];
        hderase.secondary = names.size() > 1 ? names[1] : nullptr;
    }
    return -1;
}

/* ---- kept paths ---- */

static int hderase_kept_compare(const void *key, const void *item)
{
    return strcmp(static_cast<const char *>(key), static_cast<const char *>(item));
}

/* The first use makes the tree and keeps the catalogue, which a library
** with staying units still needs. */
static void hderase_keep(LibInfoLibrary *lib, const std::string &path)
{
    if (!hderase_kept) {
        hderase_kept = RBcreate(hderase_kept_compare, nullptr, nullptr);
        std::string info = std::string(libinfo_library_dir(lib)) + "/_info";
        if (access(info.c_str(), R_OK) == 0)
            RBinsert(hderase_kept, info.c_str(), cmem_strdup(info.c_str()));
    }
    if (!RBfind(hderase_kept, path.c_str()))
        RBinsert(hderase_kept, path.c_str(), cmem_strdup(path.c_str()));
}

/* ---- the library ---- */

static int hderase_check_modifiable(LibInfoLibrary *lib, const char *dir)
{
    if (access(dir, W_OK) != 0) {
        msg_older_emit(MSGNO_LIBRARY_ACCESS, MSGF_SYSERR, hderase.lib.c_str(), dir);
        return TOOL_EXIT_NOT_FOUND;
    }
    if (libinfo_library_prop(lib, LIB_LOCKED)) {
        msg_older_emit(MSGNO_LIBRARY_LOCKED, MSGF_AS_FATAL, dir);
        return TOOL_EXIT_NOT_FOUND;
    }
    return 0;
}

/* 0 with the lock held, else the status to exit with. */
static int hderase_lock_library(const char *dir)
{
    std::string path = std::string(dir) + "/_lock";
    if (path.size() >= sizeof hderase_lock_path) {
        errno = ENAMETOOLONG;
        msg_older_emit(MSGNO_LIBRARY_ACCESS, MSGF_SYSERR, hderase.lib.c_str(), dir);
        return TOOL_EXIT_NOT_FOUND;
    }
    /* The handler's copy is in place before the lock can be ours; it only
    ** acts on it once the flag says the lock is held. */
    memcpy(hderase_lock_path, path.c_str(), path.size() + 1);
    int r = libinfo_lock_library(dir);
    if (r == LOCKFILE_TAKEN) {
        hderase_lock_held = 1;
        return 0;
    }
    /* A lock that cannot be created will not appear by waiting. */
    if (r == LOCKFILE_FAILED)
        rt_transcript_printf(LOCKFILE_GIVE_UP_LINE, path.c_str());
    return TOOL_EXIT_NOT_FOUND;
}

static void hderase_unlock_all(const char *dir)
{
    hderase_lock_held = 0;
    libinfo_unlock_library(dir);
}

/* The unit's directory (a primary), its archive file, or its name in the
** database: what the store calls the unit's path. */
static std::string hderase_unit_path(const LibInfoUnit *u)
{
    StrBuf buf;
    dstr_init(&buf, nullptr, nullptr, nullptr);
    libmap_unit_path(u, &buf);
    std::string path(buf.text ? buf.text : "", buf.length);
    dstr_free(&buf);
    return path;
}

static std::string hderase_unit_shown(const LibInfoUnit *u)
{
    const char *name = libinfo_shown_name(u);
    std::string text = name ? name : "";
    if (u->primary) {
        const char *p = libinfo_shown_name(u->primary);
        text = std::string(p ? p : "") + "(" + text + ")";
    }
    return text;
}

/* ---- one unit ---- */

static bool hderase_name_matches(const LibInfoUnit *u, const char *name)
{
    const char *s = libinfo_unit_prop(u, LIB_SHORT_NAME);
    return (s && strcmp(s, name) == 0) || strcmp(u->name, name) == 0;
}

/* A unit whose short name is the name given; for a secondary, one whose own
** short name or name matches under a primary whose short name or name
** matches. */
static LibInfoUnit *hderase_find_by_short_name(LibInfoLibrary *lib, const char *unit,
                                               const char *secondary)
{
    for (LibInfoUnit *p = libinfo_unit_iter(lib, nullptr); p; p = libinfo_unit_iter(lib, p)) {
        if (!secondary) {
            const char *s = libinfo_unit_prop(p, LIB_SHORT_NAME);
            if (s && strcmp(s, unit) == 0)
                return p;
            continue;
        }
        if (!hderase_name_matches(p, unit))
            continue;
        for (LibInfoUnit *s = libinfo_first_secondary(p); s; s = s->next)
            if (hderase_name_matches(s, secondary))
                return s;
    }
    return nullptr;
}

static bool hderase_is_opt_design(const LibInfoUnit *u)
{
    return u->kind == LIB_OPT_DESIGN && strncmp(u->name, "_opt", 4) == 0;
}

/* Whether an optimized design is locked ("%s/%s__lock" exists); *locker
** gets the holder named by the lock file's first line, up to its first ',',
** or "unknown". */
static bool hderase_opt_locked(const char *dir, const LibInfoUnit *u, std::string *lock_path,
                               std::string *locker)
{
    *lock_path = std::string(dir) + "/" + u->name + "__lock";
    if (access(lock_path->c_str(), F_OK) != 0) {
        if (errno != ENOENT)
            msg_older_emit(MSGNO_CANNOT_FILE, MSGF_SYSERR, "access", lock_path->c_str());
        return false;
    }
    *locker = "unknown";
    /* Read without ever blocking: a FIFO put at the lock's name would
    ** otherwise hold the run until someone writes it. */
    int fd = open(lock_path->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char line[HDERASE_LOCKER_MAX + 1];
        ssize_t n;
        do
            n = read(fd, line, HDERASE_LOCKER_MAX);
        while (n < 0 && errno == EINTR);
        if (n > 0) {
            line[n] = '\0';
            line[strcspn(line, "\n")] = '\0';
            if (char *comma = strchr(line, ',')) {
                *comma = '\0';
                *locker = line;
            }
        }
    }
    if (fd >= 0)
        close(fd);
    return true;
}

/* "-pdu" or "-bbox" as a word of the options text. */
static bool hderase_has_word(const char *text, const char *word)
{
    size_t n = strlen(word);
    for (const char *p = text; (p = strstr(p, word)); p += n)
        if (p[n] == '\0' || p[n] == ' ' || p[n] == '\t')
            return true;
    return false;
}

/* An optimized unit built as a pre-optimized design of its single top in
** "work" leaves LIB_HDTUNE_BLACKBOX on that top naming it; the property
** goes with the unit. */
static void hderase_remove_pdu(LibInfoUnit *opt)
{
    const char *options = libinfo_unit_prop(opt, LIB_OPTIONS);
    if (!options || !(hderase_has_word(options, "-pdu") || hderase_has_word(options, "-bbox")))
        return;
    if (libinfo_unit_prop_count(opt, LIB_OPT_TOP_LEVEL) != 1)
        return;
    const char *top = libinfo_unit_prop(opt, LIB_OPT_TOP_LEVEL);
    if (!top)
        return;
    std::vector<char> buffer(top, top + strlen(top) + 1);
    char *library, *unit, *secondary;
    int flag;
    if (!optdeps_parse_top_level(buffer.data(), &library, &unit, &secondary, &flag) ||
        strcmp(library, "work") != 0)
        return;
    LibInfoUnit *target = libinfo_find_unit(opt->library, unit, nullptr);
    if (target && secondary && (target->kind == LIB_CONFIG || target->kind == LIB_ENTITY))
        target = libinfo_find_unit(opt->library, unit, secondary);
    if (!target)
        return;
    const char *pdu = libinfo_unit_prop(target, LIB_HDTUNE_BLACKBOX);
    if (!pdu)
        return;
    std::string first(pdu, strnlen(pdu, HDERASE_PDU_WORD_MAX));
    first = first.substr(0, first.find_first_of(" \t"));
    if (first != opt->name)
        return;
    if (hderase.verbose)
        rt_transcript_printf(hderase_pdu_line, hderase_unit_shown(target).c_str());
    libinfo_remove_unit_prop(target, LIB_HDTUNE_BLACKBOX);
}

/* Whether a file or directory stands at path after its deletion, which
** said why. */
static bool hderase_stays(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

/* Runs a deletion in an archive or database library with the store's words
** caught, and shows them when it fails: the older store itself would show
** only the number of the failed operation.  op's result (0 or -1). */
template <typename Op> static int hderase_in_store(Op op)
{
    char *why = nullptr;
    kvoarSetCaptureSlot(&why);
    int rc = op();
    kvoarSetCaptureSlot(nullptr);
    if (rc != 0 && why)
        rt_transcript_write(why);
    mem_free(why);
    return rc;
}

/* 0 when none of a secondary's files stays; in a library database they go
** together or not at all. */
static int hderase_delete_secondary_files(const LibInfoUnit *u, int kind)
{
    std::string base = hderase_unit_path(u);
    if (kind == STORE_PLAIN) {
        int rc = 0;
        for (const char *ending : hderase_secondary_endings) {
            std::string path = base + ending;
            fs_delete_file(path.c_str(), hderase.verbose);
            if (hderase_stays(path))
                rc = -1;
        }
        return rc;
    }
    /* A unit without rows has none to delete (and its library may have no
    ** database, which a transaction would make). */
    if (kind == STORE_DATABASE && u->primary &&
        kvoarAccess(hderase_unit_path(u->primary).c_str(), R_OK, kind) != 0 && errno == ENOENT)
        return 0;
    return hderase_in_store([&] {
        if (kvoarBeginTransaction(base.c_str(), kind) != 0)
            return -1;
        int rc = 0;
        for (const char *ending : hderase_secondary_endings) {
            std::string path = base + ending;
            if (kvoarUnlink(path.c_str(), kind) != 0 && errno != ENOENT && errno != ENOTDIR) {
                rc = -1;
                kvoarUndoTransaction(base.c_str(), kind);
                break;
            }
        }
        return kvoarEndTransaction(base.c_str(), kind) != 0 ? -1 : rc;
    });
}

/* The stored data of a primary unit: 0 when none of it stays. */
static int hderase_delete_primary_data(const LibInfoUnit *u, int kind)
{
    std::string path = hderase_unit_path(u);
    if (kind == STORE_PLAIN)
        fs_remove_tree(path.c_str(), 1, hderase.verbose, hderase_kept);
    else if (kind == STORE_ARCHIVE)
        fs_delete_file(path.c_str(), hderase.verbose);
    else
        return hderase_in_store([&] { return kvoarDeleteUnit(path.c_str(), kind); });
    return hderase_stays(path) ? -1 : 0;
}

static int hderase_delete_one(LibInfoLibrary *lib, const char *dir)
{
    /* A protected unit is known by its short name only: by its name it is
    ** none, and "-sn" finds it. */
    LibInfoUnit *u = libinfo_find_unit(lib, hderase.unit, hderase.secondary);
    if (u && libinfo_is_protected_unit(u))
        u = nullptr;
    if (!u && hderase.short_names)
        u = hderase_find_by_short_name(lib, hderase.unit, hderase.secondary);
    if (!u) {
        if (hderase.report_missing) {
            bool sec = hderase.secondary != nullptr;
            msg_older_emit(MSGNO_UNIT_NOT_FOUND, 0, hderase.lib.c_str(), hderase.unit,
                           sec ? "(" : "", sec ? hderase.secondary : "", sec ? ")" : "");
        }
        return TOOL_EXIT_NO_UNIT;
    }
    if (libinfo_unit_prop(u, LIB_LOCKED_DU)) {
        msg_older_emit(MSGNO_UNIT_LOCKED, MSGF_AS_FATAL, libinfo_shown_name(u), dir);
        return TOOL_EXIT_NO_UNIT;
    }
    if (u->kind == LIB_SC_MODULE) {
        if (hderase.report_missing)
            msg_older_emit(MSGNO_SYSTEMC_NO_ERASE, 0, u->name);
        return TOOL_EXIT_SYSTEMC;
    }
    if (hderase_is_opt_design(u)) {
        std::string lock_path, locker;
        if (hderase_opt_locked(dir, u, &lock_path, &locker)) {
            msg_older_emit(MSGNO_OPT_DESIGN_LOCKED, MSGF_AS_WARNING, u->name, locker.c_str());
            return TOOL_EXIT_NO_UNIT;
        }
    }
    int kind = kvoarLibraryKind(lib);
    if (!libinfo_is_ams_unit(u)) {
        /* Data that stays keeps its entry. */
        int rc = u->primary ? hderase_delete_secondary_files(u, kind)
                            : hderase_delete_primary_data(u, kind);
        if (rc != 0)
            return TOOL_EXIT_NO_UNIT;
    }
    if (ambrix_plugin_available()) {
        const char *primary = u->primary ? u->primary->name : u->name;
        if (!ambrix_purge_unit(dir, primary, u->primary ? u->name : nullptr))
            return TOOL_EXIT_NO_UNIT;
    }
    if (u->kind == LIB_OPT_DESIGN)
        hderase_remove_pdu(u);
    libinfo_remove_unit(u);
    libinfo_set_modified(lib, 1);
    return libinfo_flush_all() ? TOOL_EXIT_FILE : TOOL_EXIT_OK;
}

/* ---- every unit ---- */

/* Results: the status, *stayed set when some unit stayed. */
static int hderase_delete_all(LibInfoLibrary *lib, const char *dir, bool *stayed)
{
    int kind = kvoarLibraryKind(lib);
    *stayed = false;
    for (LibInfoUnit *u = libinfo_unit_iter(lib, nullptr); u; u = libinfo_unit_iter(lib, u)) {
        bool stays = libinfo_unit_prop(u, LIB_LOCKED_DU) != nullptr;
        if (!stays && hderase_is_opt_design(u)) {
            std::string lock_path, locker;
            if (hderase_opt_locked(dir, u, &lock_path, &locker)) {
                msg_older_emit(MSGNO_OPT_DESIGN_LOCKED, MSGF_AS_WARNING, u->name, locker.c_str());
                hderase_keep(lib, lock_path);
                stays = true;
            }
        }
        if (!stays) {
            hderase_queued.push_back(u);
            continue;
        }
        *stayed = true;
        hderase_keep(lib, hderase_unit_path(u));
    }
    /* The database holds every unit's rows: with a unit staying it stays
    ** too, and the others' rows go through the store. */
    if (*stayed && kind == STORE_DATABASE && libinfo_library_db_name(lib)) {
        std::string db = std::string(dir) + "/" + libinfo_library_db_name(lib);
        hderase_keep(lib, db);
        /* Its rollback journal: deleting it could leave a cut transaction
        ** in place for good. */
        hderase_keep(lib, db + "-journal");
        for (LibInfoUnit *&u : hderase_queued)
            if (hderase_in_store(
                    [&] { return kvoarDeleteUnit(hderase_unit_path(u).c_str(), kind); }))
                u = nullptr; /* its rows stay, and so does its entry */
    }
    /* The catalogue goes last: a run cut short leaves a library that the
    ** next run still opens, and so finishes. */
    std::string info = std::string(libinfo_library_dir(lib)) + "/_info";
    hderase_keep(lib, info);
    /* A library database goes under its write lock, waited for as a writer
    ** waits: another process may be in the middle of a transaction.  One
    ** that cannot be opened is no one's. */
    DbInfo *db = nullptr;
    if (!*stayed && kind == STORE_DATABASE && libinfo_library_db_name(lib)) {
        db = GetDbInfo(dir, false);
        if (db && dbbegin_transaction(db) != 0) {
            *stayed = true;
            return TOOL_EXIT_NO_UNIT;
        }
    }
    fs_remove_tree(dir, 0, hderase.verbose, hderase_kept);
    if (db) {
        dbend_transaction(db);
        dbclose_library(dir);
    }
    if (!*stayed) {
        fs_delete_file(info.c_str(), hderase.verbose);
        return TOOL_EXIT_OK;
    }
    int status = TOOL_EXIT_OK;
    bool plugin = ambrix_plugin_available();
    for (LibInfoUnit *u : hderase_queued) {
        if (!u || (plugin && !ambrix_purge_unit(dir, u->name, nullptr))) {
            status = TOOL_EXIT_NO_UNIT;
            continue;
        }
        libinfo_remove_unit(u);
    }
    libinfo_set_modified(lib, 1);
    return libinfo_flush_all() ? TOOL_EXIT_FILE : status;
}

/* ---- object directories ---- */

static int hderase_delete_object_dirs(LibInfoLibrary *lib, const char *dir)
{
    const char *sc = hderase.all_systemc ? "all" : hderase.obj;
    std::vector<std::string> found;
    if (hdlist_scan_object_dirs(dir, sc, hderase.dpiobj, &found, HDLIST_SCAN_MATCHING) != 0)
        return TOOL_EXIT_NOT_FOUND;
    if (sc && strcmp(sc, "all") == 0) {
        std::vector<LibInfoUnit *> systemc;
        for (LibInfoUnit *u = libinfo_unit_iter(lib, nullptr); u; u = libinfo_unit_iter(lib, u))
            if (u->kind == LIB_SC_MODULE)
                systemc.push_back(u);
        for (LibInfoUnit *u : systemc)
            libinfo_remove_unit(u);
        if (!systemc.empty()) {
            libinfo_set_modified(lib, 1);
            if (libinfo_flush_all())
                return TOOL_EXIT_FILE;
        }
    }
    /* Each directory found matched the pattern of its own kind. */
    for (const std::string &d : found)
        fs_remove_tree(d.c_str(), 1, hderase.verbose, nullptr);
    return TOOL_EXIT_OK;
}

/* ---- driver ---- */

static bool hderase_same_file(const std::string &path, const struct stat &before)
{
    struct stat now;
    return stat(path.c_str(), &now) == 0 && now.st_dev == before.st_dev &&
           now.st_ino == before.st_ino && now.st_size == before.st_size &&
           now.st_mtim.tv_sec == before.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
}

/* Whether dir is a library whose removal by "-all" was cut short after its
** catalogue went (the catalogue goes last): a directory holding nothing
** but the library lock's own files, or nothing at all. */
static bool hderase_removal_half_done(const char *dir)
{
    struct stat st;
    if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    DIR *d = opendir(dir);
    if (!d)
        return false;
    bool only_lock = true;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0 &&
            strcmp(e->d_name, "_lock") != 0 && strncmp(e->d_name, "_lock.", 6) != 0)
            only_lock = false;
    closedir(d);
    return only_lock;
}

static int hderase_delete_library();

/* Finishes a removal by "-all" that was cut short: what is left goes under
** the library lock (a lock left by the killed run is cleared as stale),
** then the directory. */
static int hderase_finish_removal(const std::string &dir)
{
    if (access(dir.c_str(), W_OK) != 0) {
        msg_older_emit(MSGNO_LIBRARY_ACCESS, MSGF_SYSERR, hderase.lib.c_str(), dir.c_str());
        return TOOL_EXIT_NOT_FOUND;
    }
    if (int status = hderase_lock_library(dir.c_str()))
        return status;
    bool still = hderase_removal_half_done(dir.c_str());
    if (still)
        fs_remove_tree(dir.c_str(), 0, hderase.verbose, nullptr);
    hderase_unlock_all(dir.c_str());
    if (!still) /* made a library again meanwhile */
        return hderase_delete_library();
    fs_remove_dir(dir.c_str());
    return TOOL_EXIT_OK;
}

static int hderase_delete_library()
{
    const char *resolved = libmap_resolve_path(hderase.lib.c_str(), 1);
    if (!resolved || libinfo_access_catalogue(resolved, R_OK) != 0) {
        if (hderase.all) {
            char *mapped = libmap_mapped_dir(hderase.lib.c_str());
            std::string dir = mapped ? mapped : "";
            mem_free(mapped);
            if (!dir.empty() && hderase_removal_half_done(dir.c_str()))
                return hderase_finish_removal(dir);
        }
        msg_older_emit(MSGNO_LIBRARY_MISSING, 0, resolved ? resolved : hderase.lib.c_str());
        return TOOL_EXIT_NOT_FOUND;
    }
    std::string dir = resolved;
    struct stat before;
    bool seen = stat((dir + "/_info").c_str(), &before) == 0;
    LibInfoLibrary *lib = libinfo_get_library(dir.c_str());
    if (!lib) {
        msg_older_emit(MSGNO_LIBRARY_MISSING, 0, dir.c_str());
        return TOOL_EXIT_NOT_FOUND;
    }
    if (int status = hderase_check_modifiable(lib, dir.c_str()))
        return status;
    if (int status = hderase_lock_library(dir.c_str()))
        return status;
#ifdef KVO_HDERASE_TEST_HOOKS
    /* Tests signal the program while it holds the lock. */
    if (const char *pause_ms = getenv("HDERASE_TEST_PAUSE_MS")) {
        rt_transcript_printf("-- holding the lock\n");
        usleep((useconds_t)atoi(pause_ms) * 1000);
    }
#endif
    /* Another process may have changed the catalogue since it was read,
    ** and writing back the older contents would undo that change: read it
    ** again under the lock unless it is still the same file.  A rewrite
    ** renames a new file into place, so it changes the inode. */
    if (!seen || !hderase_same_file(dir + "/_info", before))
        lib = libinfo_open_library(dir.c_str());
    int status = TOOL_EXIT_NOT_FOUND;
    bool stayed = true;
    if (!lib)
        msg_older_emit(MSGNO_LIBRARY_MISSING, 0, dir.c_str());
    else if (hderase.all)
        status = hderase_delete_all(lib, dir.c_str(), &stayed);
    else if (hderase_object_mode())
        status = hderase_delete_object_dirs(lib, dir.c_str());
    else
        status = hderase_delete_one(lib, dir.c_str());
    hderase_unlock_all(dir.c_str());
    if (hderase.all && !stayed)
        fs_remove_dir(dir.c_str());
    return status;
}

int main(int argc, char **argv)
{
    /* The store and the configuration search behave the older way. */
    rt_set_older_runtime(1);
    static const ToolStepFunction own[] = {hderase_install_signals};
    ToolSession session;
    if (int status = tool_startup(&session, "hderase", argc, argv, hderase_usage, own))
        return status;
#ifdef KVO_HDERASE_TEST_HOOKS
    if (const char *wait_ms = getenv("HDERASE_TEST_WAIT_MS"))
        lockwait_set_wait_ms(atoi(wait_ms));
#endif
    libinfo_init();
    int status = hderase_options(argc, argv);
    if (status >= 0)
        return status;
    return hderase_delete_library();
}
