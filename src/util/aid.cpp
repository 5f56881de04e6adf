/*
** aid: packages a testcase.  From the units of the libraries named on the
** command line it rebuilds the compile commands that made them (from the
** options, files and times the compilers stored in the catalogue), copies
** every source, argument file and configuration file those commands use
** under "aid_out/src_root", and writes a POSIX sh script there that
** recreates the libraries and reruns the commands, dependencies first.
** Paths in the script are "$SRC_ROOT"/... (or "$HOME_ZYFER"/...); any other
** word that the shell would change is single-quoted.
*/
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "argfile.h"
#include "dstr.h"
#include "fs.h"
#include "ini.h"
#include "libinfo.h"
#include "libmap.h"
#include "msg.h"
#include "namedfile.h"
#include "pool.h"
#include "proc.h"
#include "tool_startup.h"

static const char aid_usage[] =
    "Usage: aid -help\n"
    "       aid [-du <design_unit>] [-nohdl <lib_name>] [-scrname <script_name] "
    "[-tarvenixini <ini_path>] library_list\n";

static const char aid_out[] = "aid_out";
static const char aid_src_root[] = "aid_out/src_root";
enum { AID_HDVHD = 1, AID_HDVERI = 2 };

/* One compile command: the units it made, their files, its options. */
struct AidRecord {
    double time;
    int compiler;
    std::string options; /* words, each ended by '|' */
    LibInfoLibrary *library;
    std::string source_dir;
    std::vector<std::string> files;
    std::vector<std::string> units;
    std::vector<AidRecord *> before; /* records written first */
    bool written = false;
};

/* Records in compile-time order; equal times are told apart field by
** field. */
typedef std::tuple<double, int, std::string, std::string, std::string> AidKey;

static struct {
    std::string script_name = "run.scr";
    std::set<std::string> du;
    std::set<std::string> nohdl_names;
    std::set<std::string> nohdl_paths;
    std::string home_zyfer;
    bool zyfer = false;
    bool opt_path = false;
    std::string common_root; /* without leading or trailing '/' */
    bool ini_given = false;
    std::vector<std::string> libraries;
    std::map<AidKey, AidRecord *> records;
    std::map<const LibInfoUnit *, AidRecord *> unit_records;
    std::set<const LibInfoUnit *> seen;
    std::set<std::string> whole;
    std::vector<std::string> recreate; /* library paths, newest first */
    bool protected_warned = false;
    bool write_failed = false; /* a file of the testcase could not be written */
    std::string cwd;
} aid;

static ToolSession session;

/* ---- paths ---- */

/* The normalised absolute form of path, relative ones taken from base;
** empty (after a line) when it cannot be formed. */
static std::string aid_absolute(const std::string &path, const std::string &base)
{
    std::string joined = path;
    if (path.empty() || path[0] != '/')
        joined = (base.empty() ? aid.cwd : base) + "/" + path;
    char buffer[4096];
    if (!fs_abspath(joined.c_str(), buffer, sizeof buffer)) {
        fprintf(stderr, "Error while resolving absolute path for '%s'.\n", path.c_str());
        return "";
    }
    return buffer;
}

static std::string without_leading_slashes(const std::string &path)
{
    size_t at = path.find_first_not_of('/');
    return at == std::string::npos ? "" : path.substr(at);
}

/* An absolute path without its leading slashes and, with "-opt_path",
** without the common root when it lies below it. */
static std::string aid_relative(const std::string &absolute)
{
    std::string rest = without_leading_slashes(absolute);
    const std::string &root = aid.common_root;
    if (aid.opt_path && !root.empty() && rest.compare(0, root.size(), root) == 0 &&
        (rest.size() == root.size() || rest[root.size()] == '/'))
        rest = without_leading_slashes(rest.substr(root.size()));
    return rest;
}

/* The testcase copy of an absolute path. */
static std::string aid_testcase_path(const std::string &absolute)
{
    std::string rest = aid_relative(absolute);
    return rest.empty() ? aid_src_root : std::string(aid_src_root) + "/" + rest;
}

/* Makes dir and every directory above it; false after a line. */
static bool aid_make_dirs(const std::string &dir)
{
    /* Most files of a testcase share their directories: each is made once. */
    static std::set<std::string> made;
    if (made.count(dir))
        return true;
    for (size_t at = 0; at != std::string::npos;) {
        at = dir.find('/', at + 1);
        std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            fprintf(stderr, "Could not create directory '%s'.\n", dir.c_str());
            return false;
        }
    }
    made.insert(dir);
    return true;
}

static bool aid_make_parent(const std::string &file)
{
    size_t slash = file.rfind('/');
    return slash == std::string::npos || aid_make_dirs(file.substr(0, slash));
}

/* A word for the script: as it is when the shell leaves it alone, else
** single-quoted. */
static std::string aid_shell_word(const std::string &word)
{
    bool plain = !word.empty();
    for (char c : word)
        if (!(isalnum((unsigned char)c) || strchr("_-./+=:,@%^", c)))
            plain = false;
    if (plain)
        return word;
    StrBuf buf;
    dstr_init(&buf, nullptr, nullptr, nullptr);
    proc_shell_quote(&buf, word.c_str());
    std::string out(buf.text, buf.length);
    dstr_free(&buf);
    return out;
}

static bool below(const std::string &path, const std::string &dir)
{
    return !dir.empty() && path.compare(0, dir.size(), dir) == 0 &&
           (path.size() == dir.size() || path[dir.size()] == '/');
}

/* How the script names a path: relative ones as they are, the rest under
** "$HOME_ZYFER" or "$SRC_ROOT", double-quoted so that a root with a blank
** stays one word, and outside the single quotes so that it expands. */
static std::string aid_script_path_form(const std::string &path, const std::string &base)
{
    if (path.empty() || (path[0] != '/' && !fs_has_drive_letter(path.c_str())))
        return aid_shell_word(path);
    std::string absolute = aid_absolute(path, base);
    if (below(absolute, aid.home_zyfer)) {
        std::string rest = without_leading_slashes(absolute.substr(aid.home_zyfer.size()));
        return rest.empty() ? "\"$HOME_ZYFER\"" : "\"$HOME_ZYFER\"/" + aid_shell_word(rest);
    }
    std::string rest = aid_relative(absolute);
    return rest.empty() ? "\"$SRC_ROOT\"" : "\"$SRC_ROOT\"/" + aid_shell_word(rest);
}

/* In "-zyfer" mode the formal tool's own files are not copied. */
static bool aid_below_home_zyfer(const std::string &file, const std::string &base)
{
    if (!aid.zyfer || aid.home_zyfer.empty())
        return false;
    std::string joined = file[0] == '/' ? file : base + "/" + file;
    char buffer[4096];
    return fs_abspath(joined.c_str(), buffer, sizeof buffer) && below(buffer, aid.home_zyfer);
}

/* "-opt_path": the longest directory common to every file, from a tree of
** the components of their paths (files are the leaves). */
struct AidPathNode {
    std::map<std::string, AidPathNode> children;
    AidPathNode *parent = nullptr;
    bool common = true;
};

static void aid_add_path(AidPathNode *root, const std::string &path)
{
    AidPathNode *at = root;
    size_t end = path.size();
    for (size_t start = 0; start < end;) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = end;
        std::string part = path.substr(start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!at->parent) {
                fprintf(stderr, "Error while resolving path with too many '../'.\n");
                return;
            }
            /* A branch was cut below the parent: it is no common root. */
            at = at->parent;
            at->common = false;
            continue;
        }
        AidPathNode &child = at->children[part];
        child.parent = at;
        at = &child;
    }
}

static void aid_compute_common_root()
{
    AidPathNode root;
    for (auto &entry : aid.records)
        for (const std::string &f : entry.second->files)
            aid_add_path(&root, f[0] == '/' ? f : entry.second->source_dir + "/" + f);
    std::string common;
    for (const AidPathNode *n = &root; n->common && n->children.size() == 1;) {
        const auto &child = *n->children.begin();
        if (!child.second.common || child.second.children.empty())
            break;
        common += (common.empty() ? "" : "/") + child.first;
        n = &child.second;
    }
    aid.common_root = common;
    if (aid.zyfer) {
        std::string text = common + "\n";
        int error;
        if (namedfile_write_whole("aid_out/aid_path", text.data(), text.size(), &error) !=
            NAMEDFILE_OK)
            fprintf(stderr, "Could not open file aid_path.\n");
    }
}

/* ---- the catalogue ---- */

static int aid_compiler_kind(int kind)
{
    switch (kind) {
    case LIB_PROGRAM:
    case LIB_VL_CONFIG:
    case LIB_UDP:
    case LIB_VL_PACKAGE:
    case LIB_INTERFACE:
    case LIB_MODULE:
        return AID_HDVERI;
    }
    return AID_HDVHD;
}

static std::vector<std::string> split_words(const std::string &text)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        size_t bar = text.find('|', at);
        if (bar == std::string::npos)
            bar = text.size();
        if (bar > at)
            words.push_back(text.substr(at, bar - at));
        at = bar + 1;
    }
    return words;
}

static bool aid_below_home_zyfer(const std::string &file, const std::string &base);

static void add_unique(std::vector<std::string> *list, const std::string &item)
{
    for (const std::string &s : *list)
        if (s == item)
            return;
    list->push_back(item);
}

static AidRecord *aid_record_unit(const LibInfoUnit *u, const std::string &libname);

/* Enters the library's units (only unit when one is named); a library
** that cannot be opened, is built in or was added whole is passed over. */
static void aid_add_library(const std::string &name, const char *unit)
{
    char *canonical = libmap_resolve_canonical(name.c_str());
    if (!canonical)
        return;
    std::string path = canonical;
    mem_free(canonical);
    LibInfoLibrary *lib = libinfo_get_library(path.c_str());
    if (!lib || libinfo_library_builtin(lib) || aid.whole.count(path))
        return;
    if (!unit)
        aid.whole.insert(path);
    bool listed = false;
    for (const std::string &p : aid.recreate)
        listed = listed || p == path;
    if (!listed)
        aid.recreate.insert(aid.recreate.begin(), path);
    if (aid.nohdl_names.count(name))
        aid.nohdl_paths.insert(path);
    for (const LibInfoUnit *u = libinfo_first_unit(lib); u; u = libinfo_next_unit(u)) {
        /* The units a named unit depends on come whatever "-du" says. */
        if (!unit && !aid.du.empty() && !aid.du.count(u->name))
            continue;
        if (unit && libinfo_name_compare(u->name, unit) != 0)
            continue;
        aid_record_unit(u, name);
    }
}

/* Links first before then when first runs at the same time or later. */
static void aid_link(AidRecord *first, AidRecord *then)
{
    if (first && then && first != then && first->time >= then->time)
        then->before.push_back(first);
}

static void aid_enter_depends(const LibInfoUnit *u, const std::string &libname, AidRecord *rec)
{
    bool vhdl = libinfo_is_vhdl_unit(u) != 0;
    for (const LibInfoPropNode *n = u->props; n; n = n->next) {
        if (!n->value || n->value->kind != LIB_DEPENDS)
            continue;
        char *lib = nullptr, *unit = nullptr, *sec = nullptr, *fourth = nullptr;
        if (!libinfo_parse_depends(n, &lib, &unit, &sec, &fourth, vhdl)) {
            msg_emit(MSGNO_BAD_LIB_DEPENDENCY, 0, libinfo_value_get_text(n->value));
        } else if (unit) {
            std::string dep_lib = lib ? lib : "work";
            LibInfoLibrary *where = u->library;
            std::string dep_name = libname;
            if (dep_lib != "work") {
                aid_add_library(dep_lib, unit);
                char *canonical = libmap_resolve_canonical(dep_lib.c_str());
                where = canonical ? libinfo_find_open_library(canonical) : nullptr;
                mem_free(canonical);
                dep_name = dep_lib;
            }
            const LibInfoUnit *d = where ? libinfo_find_unit(where, unit, sec) : nullptr;
            if (d && (d->primary || !sec)) {
                AidRecord *dr = aid_record_unit(d->primary ? d->primary : d, dep_name);
                auto found = aid.unit_records.find(d);
                aid_link(found != aid.unit_records.end() ? found->second : dr, rec);
            }
        }
        for (char *part : {lib, unit, sec, fourth})
            mem_free(part);
    }
}

/* Enters a unit into its compile record; the record, or none when the
** unit is passed over. */
static AidRecord *aid_record_unit(const LibInfoUnit *u, const std::string &libname)
{
    if (aid.seen.count(u)) {
        auto found = aid.unit_records.find(u);
        return found == aid.unit_records.end() ? nullptr : found->second;
    }
    aid.seen.insert(u);
    if (u->kind == LIB_OPT_DESIGN || libinfo_library_builtin(u->library))
        return nullptr;
    const char *options = libinfo_unit_prop(u, LIB_HDRULES_OPTIONS);
    const char *files = libinfo_unit_prop(u, LIB_ALL_FILES);
    const char *time = libinfo_unit_prop(u, LIB_COMMAND_TIME);
    if (!options || !files || !time) {
        fprintf(stderr, "Design-unit '%s' compiled with older version will be ignored.\n", u->name);
        return nullptr;
    }
    /* The formal tool's own compile commands are not part of a testcase. */
    if (aid.zyfer && strncmp(options, "-f|", 3) == 0 && strstr(options, "_zyf") &&
        strstr(options, "hdveri_ctrl_filelist_1_0"))
        return nullptr;
    const LibInfoUnit *primary = u->primary ? u->primary : u;
    const char *dir = libinfo_unit_source_dir(u);
    AidKey key(strtod(time, nullptr), aid_compiler_kind(primary->kind), options, u->library->path,
               dir ? dir : "");
    AidRecord *&rec = aid.records[key];
    if (!rec) {
        rec = new AidRecord{
            std::get<0>(key), std::get<1>(key), options, u->library, std::get<4>(key), {}, {}, {}};
        for (const std::string &f : split_words(files))
            if (!aid_below_home_zyfer(f, rec->source_dir))
                add_unique(&rec->files, f);
    }
    AidRecord *record = rec;
    aid.unit_records[u] = record;
    for (int i = 0; const char *src = libinfo_unit_prop_nth(u, LIB_SOURCE, i); i++) {
        if (strcmp(src, "nofile") == 0) {
            if (!aid.protected_warned)
                fprintf(stderr, "Warning: Files that have protected design units are not copied. "
                                "Testcase re-run might be incomplete. \n");
            aid.protected_warned = true;
        } else if (!aid_below_home_zyfer(src, record->source_dir)) {
            add_unique(&record->files, src);
        }
    }
    std::string text = libname + "." + primary->name;
    if (u->primary)
        text += std::string("(") + u->name + ")";
    record->units.push_back(text);
    aid_enter_depends(u, libname, record);
    if (!u->primary && !libinfo_is_verilog_unit(u))
        for (const LibInfoUnit *s = u->secondaries; s; s = s->next)
            aid_link(record, aid_record_unit(s, libname));
    return record;
}

/* ---- copies ---- */

static std::string aid_rewrite_options(const std::vector<std::string> &words, AidRecord *rec,
                                       bool *failed);

/* An argument file: its words rewritten like options, as one line. */
static bool aid_copy_argfile(const std::string &source, const std::string &dest, AidRecord *rec)
{
    char *block = nullptr;
    int n = argfile_read(source.c_str(), &block);
    std::vector<std::string> words;
    const char *p = block;
    for (int i = 0; i < n && p; i++, p += strlen(p) + 1)
        words.push_back(p);
    mem_free(block);
    bool failed = false;
    std::string line = aid_rewrite_options(words, rec, &failed);
    line += "\n";
    int error = 0;
    namedfile_note_input(source.c_str());
    int result = namedfile_write_whole(dest.c_str(), line.data(), line.size(), &error);
    namedfile_forget_inputs();
    bool ok = result == NAMEDFILE_OK;
    if (result == NAMEDFILE_ERROR) {
        errno = error;
        msg_emit(MSGNO_WRITE_PROBLEM, MSGF_SYSERR, "source", dest.c_str());
        aid.write_failed = true;
    }
    return ok && !failed && n > 0;
}

/* Copies a file of the record into the testcase; false after a line. */
static bool aid_copy_file(const std::string &file, AidRecord *rec, bool argfile, bool quiet)
{
    std::string source = aid_absolute(file, rec ? rec->source_dir : aid.cwd);
    if (source.empty())
        return false;
    if (!fs_is_file(source.c_str())) {
        if (!quiet)
            fprintf(stderr, "File '%s' not found\n", source.c_str());
        return false;
    }
    std::string dest = aid_testcase_path(source);
    if (!aid_make_parent(dest))
        return false;
    bool ok;
    if (argfile) {
        ok = aid_copy_argfile(source, dest, rec);
    } else {
        int code = fs_copy_file(dest.c_str(), source.c_str(), nullptr, "source");
        ok = code == 0;
        if (code == 9) /* a full disk or a file-size limit, not a missing source */
            aid.write_failed = true;
    }
    if (!ok)
        fprintf(stderr, "Could not copy file '%s' to '%s'.\n", source.c_str(), dest.c_str());
    return ok;
}

static std::string aid_rewrite_options(const std::vector<std::string> &words, AidRecord *rec,
                                       bool *failed)
{
    const std::string base = rec ? rec->source_dir : aid.cwd;
    std::string out, previous;
    for (const std::string &w : words) {
        if (previous == "-f" || previous == "-tarvenixini") {
            if (!aid_copy_file(w, rec, previous == "-f", false))
                *failed = true;
            out += aid_script_path_form(w, base);
        } else if ((previous == "-synthprefix" || previous == "-cuname") &&
                   w.find('$') != std::string::npos) {
            StrBuf buf;
            dstr_init(&buf, nullptr, nullptr, nullptr);
            proc_shell_quote(&buf, w.c_str());
            out.append(buf.text, buf.length);
            dstr_free(&buf);
        } else if (fs_has_drive_letter(w.c_str()) || (!w.empty() && w[0] == '/')) {
            out += aid_script_path_form(w, base);
        } else if (w.compare(0, 7, "+incdir") == 0) {
            out += "+incdir";
            std::vector<std::string> dirs;
            for (size_t at = w.find('+', 1); at != std::string::npos;) {
                size_t next = w.find('+', at + 1);
                std::string dir =
                    w.substr(at + 1, next == std::string::npos ? next : next - at - 1);
                if (!dir.empty())
                    out += "+" + aid_script_path_form(dir, base);
                at = next;
            }
        } else if (w.compare(0, 17, "-compile_uselibs=") == 0) {
            std::string dir = w.substr(17);
            std::string absolute = aid_absolute(dir, base);
            if (absolute.empty() || !aid_make_dirs(aid_testcase_path(absolute)))
                *failed = true;
            out += "-compile_uselibs=" + aid_script_path_form(dir, base);
        } else {
            out += aid_shell_word(w);
        }
        out += ' ';
        previous = w;
    }
    return out;
}

/* The log of a "-nohdl" copy, in the working directory. */
static const char aid_copy_log[] = "aid_copy.log";

static int aid_note_library_file(const char *path, const struct stat *, int kind, struct FTW *)
{
    if (kind == FTW_F)
        namedfile_note_input(path);
    return 0;
}

/* "-nohdl": the library copied whole, links copied as links, without a
** shell. */
static bool aid_copy_library(const std::string &path)
{
    std::string dest = aid_testcase_path(path);
    if (!fs_remove_tree_quiet(dest.c_str())) {
        msg_emit(MSGNO_RMDIR_FAILED, MSGF_SYSERR, dest.c_str());
        return false;
    }
    size_t slash = dest.rfind('/');
    if (!aid_make_dirs(dest.substr(0, slash)))
        return false;
    const char *argv[] = {"cp", "-R", "-P", path.c_str(), dest.c_str(), nullptr};
    StrBuf report;
    dstr_init(&report, nullptr, nullptr, nullptr);
    /* The copy reads every file of the library: none is its log. */
    nftw(path.c_str(), aid_note_library_file, 16, FTW_PHYS);
    int r = proc_run_argv(argv, aid_copy_log, nullptr, &report, 0);
    namedfile_forget_inputs();
    if (r < 0) {
        /* The log could not be written: the reason, and the run fails as
        ** for any file of the testcase left out. */
        log_printf("%s", report.text);
        aid.write_failed = true;
    }
    dstr_free(&report);
    if (r != 0)
        fprintf(stderr, "Failed to copy library %s \n", path.c_str());
    return r == 0;
}

/* ---- the script ---- */

static void aid_write_record(FILE *out, AidRecord *rec)
{
    if (rec->written)
        return;
    rec->written = true;
    for (AidRecord *first : rec->before)
        aid_write_record(out, first);
    bool failed = false;
    if (aid.nohdl_paths.count(rec->library->path) && !aid_copy_library(rec->library->path))
        failed = true;
    std::string options = aid_rewrite_options(split_words(rec->options), rec, &failed);
    for (const std::string &f : rec->files)
        if (!aid_copy_file(f, rec, false, false))
            failed = true;
    /* One look for the configuration file of each source directory. */
    static std::set<std::string> ini_checked;
    std::string ini = rec->source_dir + "/tarvenix.ini";
    if (!rec->source_dir.empty() && ini_checked.insert(ini).second && fs_is_file(ini.c_str()))
        aid_copy_file(ini, rec, false, true);
    fprintf(out, "cd %s\n", aid_script_path_form(rec->source_dir, aid.cwd).c_str());
    if (!failed)
        fprintf(out, "%s %s\n", rec->compiler == AID_HDVERI ? "hdveri" : "hdvhd", options.c_str());
}

static const char aid_rule[] =
    "#######################################################################################\n";

/* 0, or 7 when the script could not be written. */
static int aid_write_script_file()
{
    std::string cwd_copy = aid_testcase_path(aid.cwd);
    if (!aid_make_dirs(cwd_copy))
        return TOOL_EXIT_FILE;
    std::string path = cwd_copy + "/" + aid.script_name;
    /* The script is made whole in memory and written at once: a script
    ** cut short is no script. */
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    if (!out) {
        msg_emit(MSGNO_OPEN_FAILED, MSGF_SYSERR, "Aid", path.c_str(), "write");
        return TOOL_EXIT_FILE;
    }
    fprintf(out, "\n%s", aid_rule);
    fprintf(
        out,
        "#                           Library mapping: HDNEW Entries                             #\n");
    fprintf(out, "%s\n", aid_rule);
    for (const std::string &lib : aid.recreate) {
        aid_make_dirs(aid_testcase_path(lib));
        fprintf(out, "hdnew %s\n", aid_script_path_form(lib, aid.cwd).c_str());
    }
    fprintf(out, "\n%s", aid_rule);
    fprintf(
        out,
        "#                            Commands: HDVERI/HDVHD                                      #\n");
    fprintf(out, "%s\n", aid_rule);
    for (auto &entry : aid.records)
        aid_write_record(out, entry.second);
    fprintf(out, "\n");
    bool ok = !ferror(out);
    if (fclose(out) != 0)
        ok = false;
    NamedFile file;
    int result = ok ? namedfile_open(&file, path.c_str()) : NAMEDFILE_ERROR;
    if (result != NAMEDFILE_OK) {
        free(text);
        /* A file of the run itself: writing it would lose it. */
        errno = !ok ? ENOMEM : result == NAMEDFILE_INPUT ? EINVAL : file.error;
        msg_emit(MSGNO_OPEN_FAILED, MSGF_SYSERR, "Aid", path.c_str(), "write");
        return TOOL_EXIT_FILE;
    }
    if (namedfile_write(&file, text, size) != 0)
        namedfile_abort(&file);
    else
        namedfile_commit(&file);
    free(text);
    if (file.error) {
        errno = file.error;
        msg_emit(MSGNO_WRITE_PROBLEM, MSGF_SYSERR, "Aid", path.c_str());
        return TOOL_EXIT_FILE;
    }
    return 0;
}

/* ---- main ---- */

static int aid_options(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        bool value = i + 1 < argc;
        if (strcmp(a, "-help") == 0)
            return tool_usage(&session, 1);
        if (strcmp(a, "-du") == 0 && value)
            aid.du.insert(argv[++i]);
        else if (strcmp(a, "-nohdl") == 0 && value)
            aid.nohdl_names.insert(argv[++i]);
        else if (strcmp(a, "-scrname") == 0 && value)
            aid.script_name = argv[++i];
        else if (strcmp(a, "-tarvenixini") == 0 && value)
            i++;
        else if (strcmp(a, "-zyfer") == 0)
            aid.zyfer = true;
        else if (strcmp(a, "-opt_path") == 0)
            aid.opt_path = true;
        else if (strcmp(a, "-home_zyfer") == 0 && value)
            aid.home_zyfer = aid_absolute(argv[++i], "");
        else if (a[0] == '-')
            return tool_usage(&session, 0);
        else
            aid.libraries.push_back(a);
    }
    return -1;
}

int main(int argc, char **argv)
{
    if (int status = tool_startup(&session, "aid", argc, argv, aid_usage, nullptr))
        return status;
    aid.ini_given = session.ini_found != 0;
    char cwd[4096];
    aid.cwd = fs_getcwd(cwd, sizeof cwd) ? cwd : ".";
    int status = aid_options(argc, argv);
    if (status >= 0)
        return status;
    if (!fs_remove_tree_quiet(aid_out)) {
        msg_emit(MSGNO_RMDIR_FAILED, MSGF_SYSERR, aid_out);
        return TOOL_EXIT_USAGE;
    }
    libinfo_init();
    for (const std::string &lib : aid.libraries)
        aid_add_library(lib, nullptr);
    if (mkdir(aid_out, 0777) != 0) {
        msg_emit(MSGNO_MKDIR_FAILED, MSGF_SYSERR, aid_out);
        return TOOL_EXIT_USAGE;
    }
    if (aid.opt_path || aid.zyfer)
        aid_compute_common_root();
    status = aid_write_script_file();
    if (status)
        fprintf(stderr, "Aid failed. Aborting...\n");
    else if (aid.ini_given && GetIniFilePath())
        aid_copy_file(GetIniFilePath(), nullptr, false, false);
    /* A file left out for want of room (a full disk, a file-size limit)
    ** leaves a testcase that does not run: the write error's status. */
    if (status == 0 && aid.write_failed)
        status = TOOL_EXIT_FILE;
    for (auto &entry : aid.records)
        delete entry.second;
    return status;
}
