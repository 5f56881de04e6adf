/*
** hdnew: creates a design library (its directory and the first records of
** its catalogue "_info"), then opens it through the runtime and sets the
** library properties the command line asks for; on an existing library it
** changes those properties, the catalogue format, the archive compaction
** threshold and the library and unit locks, and writes the catalogue back.
*/
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "dstr.h"
#include "fs.h"
#include "libinfo.h"
#include "lockfile.h"
#include "locmap.h"
#include "msg.h"
#include "sys.h"
#include "text.h"
#include "tool_startup.h"
#include "hdnew_text.h"

static const char hdnew_db_file[] = "lib.kdb";
enum { HDNEW_CWD_SIZE = 2048, HDNEW_MAX_UNNAMED = 32000 };

/* Library properties set from option words, in the order they are applied. */
enum { P_TARGET, P_MAPPING, P_DEPEND, P_VERSION, P_VENDOR, P_OVM_CLOSED, P_UNNAMED, P_COUNT };
static const int hdnew_prop_kinds[P_COUNT] = {
    LIB_INFO_TARGET, LIB_INFO_MAPPING,       LIB_INFO_DEPEND,  LIB_INFO_VERSION,
    LIB_INFO_VENDOR, LIB_VERILOG_OVM_CLOSED, LIB_INFO_MAX_OPTS};

static struct {
    int max_name_len = 255;
    bool archive = false;
    bool database = false;
    float compact = 0.5f;
    bool compact_given = false;
    int format = 3;
    bool format_given = false;
    bool prop_given[P_COUNT] = {};
    std::string prop_words[P_COUNT];
    std::string lock_unit, unlock_unit;
    int lock_library = 0; /* 1 lock, -1 unlock */
    bool quiet = false;
    const char *name = nullptr;
} hdnew;

enum OptKind {
    O_HELP,
    O_SHORT,
    O_LONG,
    O_ARCHIVE,
    O_COMPACT,
    O_DB,
    O_FORMAT,
    O_WORDS,
    O_UNNAMED,
    O_LOCK,
    O_UNLOCK,
    O_LOCKLIB,
    O_UNLOCKLIB,
    O_QUIET,
    O_INI
};
enum Match { EXACT, PREFIX, PREFIX2 };

struct HdnewOption {
    const char *name;
    Match match;
    OptKind kind;
    int prop;
};

/* Tried in this order among the options that share the argument's second
** letter, so "-d" is "-depend" and "-u" is "-usage". */
static const HdnewOption hdnew_options[] = {
    {"-help", PREFIX2, O_HELP, 0},
    {"-short", EXACT, O_SHORT, 0},
    {"-dos", EXACT, O_SHORT, 0},
    {"-depend", PREFIX, O_WORDS, P_DEPEND},
    {"-long", EXACT, O_LONG, 0},
    {"-lock", EXACT, O_LOCK, 0},
    {"-locklib", EXACT, O_LOCKLIB, 0},
    {"-archive", EXACT, O_ARCHIVE, 0},
    {"-compact", PREFIX, O_COMPACT, 0},
    {"-experimentaldb", EXACT, O_DB, 0},
    {"-format", PREFIX, O_FORMAT, 0},
    {"-mapping", PREFIX, O_WORDS, P_MAPPING},
    {"-target", PREFIX, O_WORDS, P_TARGET},
    {"-tarvenixini", PREFIX, O_INI, 0},
    {"-unix", EXACT, O_LONG, 0},
    {"-usage", PREFIX2, O_HELP, 0},
    {"-unnamed_designs", PREFIX, O_UNNAMED, P_UNNAMED},
    {"-unlock", EXACT, O_UNLOCK, 0},
    {"-unlocklib", EXACT, O_UNLOCKLIB, 0},
    {"-vendor", PREFIX, O_WORDS, P_VENDOR},
    {"-version", PREFIX, O_WORDS, P_VERSION},
    {"-ovm_closed", PREFIX, O_WORDS, P_OVM_CLOSED},
    {"-quiet", PREFIX, O_QUIET, 0},
};

static const HdnewOption *hdnew_find_option(const char *arg)
{
    if (!arg[1])
        return nullptr;
    for (const HdnewOption &o : hdnew_options) {
        if (o.name[1] != arg[1])
            continue;
        bool hit = o.match == EXACT ? strcmp(arg, o.name) == 0
                                    : tool_option_prefix(arg, o.name, o.match == PREFIX2 ? 2 : 1);
        if (hit)
            return &o;
    }
    return nullptr;
}

/* The words after the option at *i, joined with single blanks; the last
** argument always stays the library name.  false for a usage error. */
static bool hdnew_option_words(int argc, char **argv, int *i, std::string *words)
{
    int at = *i + 1;
    if (at >= argc)
        return false;
    if (at == argc - 1 && argv[at][0] == '-')
        return false;
    words->clear();
    for (; at < argc - 1 && argv[at][0] != '-'; at++) {
        if (!words->empty())
            *words += ' ';
        *words += argv[at];
    }
    *i = at - 1;
    return true;
}

/* "-unnamed_designs": a decimal count of 1 to 32000, white space after it
** allowed. */
static bool hdnew_check_unnamed_designs(const std::string &words)
{
    const char *text = words.c_str();
    char *end;
    errno = 0;
    long n = strtol(text, &end, 10);
    if (end == text || errno == ERANGE || n <= 0 || n > HDNEW_MAX_UNNAMED)
        return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r' || *end == '\f' ||
           *end == '\v')
        end++;
    return *end == '\0';
}

/* The last component of a path, compared with the device names that the
** older platform reserves ("con", "con.vhd", not "CON"). */
static bool hdnew_is_reserved_name(const char *path, const char **component)
{
    static const char *const reserved[] = {"aux", "con", "nul", "prn"};
    const char *last = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            last = p + 1;
    *component = last;
    for (const char *r : reserved)
        if (strncmp(last, r, 3) == 0 && (last[3] == '.' || last[3] == '\0'))
            return true;
    return false;
}

/* "-format": 1, 2 or 3, the catalogue formats that the readers know. */
static bool hdnew_parse_format(const char *text, int *format)
{
    if (text[0] < '1' || text[0] > '3' || text[1] != '\0')
        return false;
    *format = text[0] - '0';
    return true;
}

/* Parses the options; -1 to go on, else the exit status. */
static int hdnew_parse(ToolSession *s)
{
    int argc = s->argc;
    char **argv = s->argv;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a[0] != '-') {
            if (i != argc - 1)
                return tool_usage(s, 0);
            hdnew.name = a;
            break;
        }
        const HdnewOption *o = hdnew_find_option(a);
        if (!o)
            return tool_usage(s, 0);
        switch (o->kind) {
        case O_HELP:
            return tool_usage(s, 1);
        case O_SHORT:
            hdnew.max_name_len = 8;
            break;
        case O_LONG:
            hdnew.max_name_len = 255;
            break;
        case O_ARCHIVE:
            hdnew.archive = true;
            break;
        case O_DB:
            hdnew.database = true;
            break;
        case O_QUIET:
            hdnew.quiet = true;
            break;
        case O_LOCKLIB:
            hdnew.lock_library = 1;
            break;
        case O_UNLOCKLIB:
            hdnew.lock_library = -1;
            break;
        case O_WORDS:
        case O_UNNAMED:
            if (!hdnew_option_words(argc, argv, &i, &hdnew.prop_words[o->prop]))
                return tool_usage(s, 0);
            hdnew.prop_given[o->prop] = true;
            if (o->kind == O_UNNAMED && !hdnew_check_unnamed_designs(hdnew.prop_words[o->prop])) {
                msg_emit(MSGNO_BAD_UNNAMED_DESIGNS, 0, hdnew.prop_words[o->prop].c_str());
                return tool_usage(s, 0);
            }
            break;
        case O_COMPACT:
        case O_FORMAT:
        case O_LOCK:
        case O_UNLOCK:
        case O_INI: {
            if (i + 1 >= argc)
                return tool_usage(s, 0);
            const char *value = argv[++i];
            if (o->kind == O_COMPACT) {
                hdnew.compact = (float)atof(value);
                hdnew.compact_given = true;
            } else if (o->kind == O_FORMAT) {
                /* A format the readers refuse would leave a library that no
                ** program, hdnew included, can open again. */
                if (!hdnew_parse_format(value, &hdnew.format))
                    return tool_usage(s, 0);
                hdnew.format_given = true;
            } else if (o->kind == O_LOCK) {
                hdnew.lock_unit = value;
                hdnew.unlock_unit.clear();
            } else if (o->kind == O_UNLOCK) {
                hdnew.unlock_unit = value;
                hdnew.lock_unit.clear();
            }
            break;
        }
        }
    }
    return hdnew.name ? -1 : tool_usage(s, 0);
}

/* Writes the header records of a new catalogue.  It appears whole or not
** at all (a temporary linked into place), and never over an existing file.
** 0, or the exit status. */
static int hdnew_write_header(const std::string &dir, bool made_dir)
{
    std::string path = dir + "/_info";
    char cwd[HDNEW_CWD_SIZE];
    if (!fs_getcwd(cwd, sizeof cwd))
        cwd[0] = '\0';
    StrBuf header;
    dstr_init(&header, nullptr, nullptr, nullptr);
    libinfo_format_header(&header, hdnew.max_name_len, 3, hdnew.archive, (double)hdnew.compact,
                          hdnew.database ? hdnew_db_file : nullptr);
    dstr_append_printf(&header, "cCorvel\nd%s\n", locmap_substitute_escaped(cwd));
    int failed = libinfo_create_file(path.c_str(), header.text, header.length);
    dstr_free(&header);
    if (failed == MSGNO_OPEN_FAILED) {
        if (made_dir)
            msg_emit(MSGNO_OPEN_FAILED, MSGF_SYSERR, "library", path.c_str(), "write");
    } else if (failed) {
        msg_emit(MSGNO_WRITE_PROBLEM, MSGF_SYSERR, "library", path.c_str());
    }
    return failed ? TOOL_EXIT_FILE : 0;
}

static bool hdnew_changes_requested()
{
    for (bool given : hdnew.prop_given)
        if (given)
            return true;
    return hdnew.compact_given || hdnew.format_given || !hdnew.lock_unit.empty() ||
           !hdnew.unlock_unit.empty() || hdnew.lock_library != 0;
}

static void hdnew_apply(LibInfoLibrary *lib)
{
    for (int p = 0; p < P_COUNT; p++) {
        if (!hdnew.prop_given[p])
            continue;
        libinfo_remove_library_prop(lib, hdnew_prop_kinds[p]);
        if (!hdnew.prop_words[p].empty())
            libinfo_add_library_prop(lib, hdnew_prop_kinds[p], hdnew.prop_words[p].c_str());
    }
    /* The threshold is a fraction: the setter's integer argument would
    ** turn 0.25 into 0. */
    if (libinfo_is_archive(lib) == 1 && hdnew.compact_given)
        lib->compact = hdnew.compact;
    if (hdnew.format_given)
        libinfo_set_format(lib, hdnew.format);
    if (!hdnew.lock_unit.empty()) {
        if (LibInfoUnit *u = libinfo_find_unit(lib, hdnew.lock_unit.c_str(), nullptr))
            libinfo_add_unit_prop(u, LIB_LOCKED_DU, "locked");
    } else if (!hdnew.unlock_unit.empty()) {
        if (LibInfoUnit *u = libinfo_find_unit(lib, hdnew.unlock_unit.c_str(), nullptr))
            libinfo_remove_unit_prop(u, LIB_LOCKED_DU);
    }
    if (hdnew.lock_library > 0)
        libinfo_add_library_prop(lib, LIB_LOCKED, "locked");
    else if (hdnew.lock_library < 0)
        libinfo_remove_library_prop(lib, LIB_LOCKED);
    libinfo_set_modified(lib, 1);
}

int main(int argc, char **argv)
{
    ToolSession session;
    if (int status = tool_startup(&session, "hdnew", argc, argv, hdnew_usage, nullptr))
        return status;
    hdnew.archive = sys_getenv("KVO_ARCHIVE") != nullptr;
    hdnew.database = sys_getenv("KVO_DBLIB") != nullptr;
    if (const char *c = sys_getenv("KVO_COMPACT"))
        hdnew.compact = (float)atof(c);
    int parsed = hdnew_parse(&session);
    if (parsed >= 0)
        return parsed;

    if (hdnew.database)
        log_printf("%s", hdnew_db_warning);
    StrBuf name;
    dstr_init(&name, nullptr, nullptr, nullptr);
    dstr_set(&name, hdnew.name);
    locmap_expand_in_place(&name);
    std::string dir = name.text;
    dstr_free(&name);

    const char *component;
    if (hdnew_is_reserved_name(dir.c_str(), &component)) {
        msg_emit(MSGNO_RESERVED_NAME, 0, component);
        return TOOL_EXIT_NOT_FOUND;
    }
    int status = TOOL_EXIT_OK;
    bool exists = libinfo_access_catalogue(dir.c_str(), R_OK) == 0;
    if (exists && !hdnew_changes_requested()) {
        if (!hdnew.quiet)
            msg_emit(MSGNO_LIBRARY_EXISTS, 0, dir.c_str());
        return TOOL_EXIT_OK;
    }
    bool made_dir = false;
    if (!exists) {
        /* An existing directory without a catalogue becomes the library. */
        made_dir = mkdir(dir.c_str(), 0777) == 0;
        if (!made_dir && !(errno == EEXIST && fs_is_dir(dir.c_str())))
            msg_emit(MSGNO_MKDIR_FAILED, MSGF_SYSERR, dir.c_str());
    }
    /* Read, change and write back under the library lock, so that changes
    ** of processes running at once all arrive. */
    int locked = libinfo_lock_library(dir.c_str());
    if (locked != LOCKFILE_TAKEN)
        return locked == LOCKFILE_BUSY ? TOOL_EXIT_NOT_FOUND : TOOL_EXIT_FILE;
    if (!exists && libinfo_access_catalogue(dir.c_str(), R_OK) != 0) {
        if (int failed = hdnew_write_header(dir, true))
            return failed;
        if (!hdnew.prop_given[P_UNNAMED]) {
            hdnew.prop_given[P_UNNAMED] = true;
            hdnew.prop_words[P_UNNAMED] = "3";
        }
    } else if (!exists && !hdnew_changes_requested()) {
        /* Another process made the library meanwhile. */
        if (!hdnew.quiet)
            msg_emit(MSGNO_LIBRARY_EXISTS, 0, dir.c_str());
        return TOOL_EXIT_OK;
    }
    /* A catalogue that exists but cannot be read has been reported by the
    ** runtime; saying nothing more and answering 0 would hide it. */
    if (LibInfoLibrary *lib = libinfo_open_library(dir.c_str()))
        hdnew_apply(lib);
    else
        status = TOOL_EXIT_FILE;
    if (libinfo_flush_all() != 0)
        status = TOOL_EXIT_FILE;
    libinfo_unlock_library(dir.c_str());
    return status;
}
