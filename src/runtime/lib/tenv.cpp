/*
** Compiler environment.  The compiler and demangler run through the
** process module from argument vectors, so a configured path is never
** seen by a shell.
*/
#include "tenv.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "dstr.h"
#include "ini.h"
#include "locmap.h"
#include "msg.h"
#include "pool.h"
#include "proc.h"
#include "rbtree.h"
#include "sys.h"

// Settles which g++ installation the process uses and derives from it the compiler check, the
// demangler and the library search paths. The recorded options and ini entries feed
// tenv_cpp_install_dir, whose result tenv_check_cpp_compiler, tenv_demangler and
// tenv_setup_library_path extend with a subpath. The ZUND half lists the installed gcc versions,
// sorts them newest first and matches them against directories under each home. Options must be
// recorded before first use, because the demangler's path is settled once and its results are
// cached. Working texts sit in StrBufs that a function initialises and frees itself; result and
// report belong to the caller.
static char *tenv_cpp_path;
static char *tenv_cpp_install;

// Local StrBufs go through here before use and are released with dstr_free on the way out, so an
// added early return must free them too.
static void tenv_buf(StrBuf *b)
{
    dstr_init(b, dstr_default_alloc, dstr_default_realloc, dstr_default_free);
}

static void tenv_report(StrBuf *report, const char *text)
{
    // A null report means the caller wants no text, and a null text is what the message formatter
    // gives for a number it does not know.
    if (report && text)
        dstr_append(report, text, -1);
}

static int tenv_is_dir(const char *path)
{
    struct stat st;
    // stat follows symbolic links, so a link to a directory counts as one; a path that cannot be
    // examined counts as no directory.
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

const char *tenv_platform_name(int for_zund)
{
    return for_zund ? "win32" : "mingw32vc9";
}

int tenv_os_kind(void)
{
    return 7;
}

void tenv_set_cpp_path(const char *path)
{
    mem_set_text(&tenv_cpp_path, path);
}
void tenv_set_cpp_install(const char *version)
{
    mem_set_text(&tenv_cpp_install, version);
}

int tenv_installed_gcc_dir(const char *version, int tolerant, StrBuf *result, StrBuf *report)
{
    StrBuf parent;
    tenv_buf(&parent);
    int rc = get_install_parent_dir(&parent, report);
    if (rc == 0) {
        // result is filled before the directory is tested, so on failure it still names the
        // directory that was tried. tenv_check_cpp_selection relies on that for its message.
        dstr_printf(result, "%s/gcc-%s-%s", parent.text, version, tenv_platform_name(0));
        if (!tenv_is_dir(result->text)) {
            if (!tolerant) {
                errno = 0;
                tenv_report(report, msg_format(MSGNO_GCC_UNSUPPORTED, 0, version, result->text));
            }
            rc = -1;
        }
    }
    dstr_free(&parent);
    return rc;
}

// Works on the text of the path alone and does not look whether the compiler exists;
// tenv_check_cpp_compiler finds that out later by running the query.
int tenv_check_cpp_selection(const char *path, int from_option, StrBuf *result, StrBuf *report)
{
    errno = 0;
    if (!path || !*path) {
        // The default lookup is tolerant and writes to a throwaway report, so the caller sees just
        // the one message composed below.
        StrBuf quiet;
        tenv_buf(&quiet);
        int rc = tenv_installed_gcc_dir(TENV_DEFAULT_GCC_VERSION, 1, result, &quiet);
        dstr_free(&quiet);
        if (rc != 0) {
            // Only the last component goes into the message, such as "gcc-4.2.1-mingw32vc9"
            // followed by ".tar.gz".
            const char *last = strrchr(result->text, '/');
            tenv_report(report, msg_format(MSGNO_NO_GCC_INSTALL, 0, last ? last + 1 : result->text,
                                           ".tar.gz"));
        }
        return rc;
    }
    std::string p(path);
    size_t slash = p.rfind('/');
    std::string dir = slash == std::string::npos ? "" : p.substr(0, slash);
    size_t up = dir.rfind('/');
    // Rejects a path without a slash, one ending in a slash, and one whose directory is not a
    // "bin" with something before it. "bin/g++" fails because its directory "bin" holds no further
    // slash, so there is no parent to name.
    if (slash == std::string::npos || slash + 1 == p.size() || up == std::string::npos ||
        dir.substr(up + 1) != "bin") {
        tenv_report(report, msg_format(from_option ? MSGNO_BAD_CPPPATH_OPTION : MSGNO_BAD_CPPPATH,
                                       0, path));
        return -1;
    }
    // "/opt/gcc/bin/g++" gives dir "/opt/gcc/bin", up 8 and the result "/opt/gcc". For "/bin/g++"
    // up is 0 and the prefix would be empty, so the root is written out.
    dstr_set(result, up == 0 ? "/" : dir.substr(0, up).c_str());
    return 0;
}

int tenv_cpp_install_dir(StrBuf *result, int bits, StrBuf *report)
{
    (void)bits; /* one platform: the 32- and 64-bit layouts agree */
    StrBuf parent, configured;
    tenv_buf(&parent);
    tenv_buf(&configured);
    int rc = -1;
    if (get_install_parent_dir(&parent, report) != 0) {
        errno = 0;
        // Drops whatever the parent lookup wrote, leaving the general installation message as the
        // whole report.
        dstr_set(report, "");
        tenv_report(report, msg_format(MSGNO_INSTALL_PROBLEM, 0));
    } else {
        const char *path = tenv_cpp_path;
        // Remembers where the path came from, since a bad option and a bad ini entry get different
        // messages.
        int from_option = path != nullptr;
        // The ini entry is read only when no path option was recorded. An unset entry leaves path
        // null, which later selects the default gcc.
        if (!path) {
            ReadIniString("hdcxx", "CppPath", "", &configured, nullptr);
            if (configured.length) {
                StrBuf expanded;
                tenv_buf(&expanded);
                locmap_expand(configured.text, &expanded);
                dstr_set(&configured, expanded.text);
                dstr_free(&expanded);
                // path now points into configured, so that buffer has to outlive the selection
                // check and is freed at the very end.
                path = configured.text;
            }
        }
        // A version option conflicts with a path from either source, so a configured CppPath
        // excludes it just as the path option does.
        if (tenv_cpp_install && path) {
            errno = 0;
            tenv_report(report, msg_format(MSGNO_CPP_OPTIONS_EXCLUSIVE, 0));
        } else if (tenv_cpp_install) {
            rc = tenv_installed_gcc_dir(tenv_cpp_install, 0, result, report);
        } else {
            rc = tenv_check_cpp_selection(path, from_option, result, report);
        }
    }
    dstr_free(&parent);
    dstr_free(&configured);
    return rc;
}

int tenv_check_cpp_compiler(StrBuf *report, StrBuf *identity)
{
    StrBuf install, compiler, version, tag, inner;
    tenv_buf(&install);
    tenv_buf(&compiler);
    tenv_buf(&version);
    tenv_buf(&tag);
    tenv_buf(&inner);
    int rc = -1;
    if (tenv_cpp_install_dir(&install, 32, report) == 0) {
        dstr_printf(&compiler, "%s/bin/%s", install.text, TENV_CXX_NAME);
        int major, minor;
        rc = tool_version_query(compiler.text, 0, &major, &minor, &inner, &version, &tag);
        if (rc != 0) {
            // The message is formatted with the system error text, so errno is set to a definite
            // "no such file" in place of whatever the query left behind.
            errno = ENOENT;
            tenv_report(report, msg_format(MSGNO_UNKNOWN_COMPILER, MSGF_SYSERR, compiler.text));
        } else if (identity) {
            // identity is written on success only; after a failure the caller's buffer keeps its
            // earlier content.
            dstr_set(identity, tag.text);
        }
    }
    dstr_free(&install);
    dstr_free(&compiler);
    dstr_free(&version);
    dstr_free(&tag);
    dstr_free(&inner);
    return rc;
}

/* ---- demangling ---- */

struct TenvDemangled {
    // Both texts are copies owned by the entry. mangled also serves as the tree key, so it must
    // stay unchanged and allocated while the entry is in the cache.
    char *mangled;
    char *demangled;
};

static RBTree *tenv_cache;
static int tenv_demangler_settled;
static int tenv_demangler_off;
static std::string tenv_demangler_path;

// The two arguments differ in kind: key is a bare mangled name, item a whole cache entry.
static int tenv_cache_cmp(const void *key, const void *item)
{
    return strcmp((const char *)key, ((const TenvDemangled *)item)->mangled);
}

void tenv_demangler(const char **path, int *off)
{
    if (!tenv_demangler_settled) {
        // Set before the lookup and never reset here, so an installation chosen after the first
        // call does not change the demangler, even when that first lookup failed.
        tenv_demangler_settled = 1;
        StrBuf install, report;
        tenv_buf(&install);
        tenv_buf(&report);
        if (tenv_cpp_install_dir(&install, 32, &report) == 0)
            tenv_demangler_path = std::string(install.text) + "/bin/" TENV_DEMANGLER_NAME;
        // The order matters: an empty path, left when no installation was found, turns demangling
        // off before access is tried. The environment variable counts by its presence, whatever
        // its value.
        tenv_demangler_off = tenv_demangler_path.empty() ||
                             access(tenv_demangler_path.c_str(), X_OK) != 0 ||
                             getenv("KVO_DISABLE_CPP_DEMANGLE") != nullptr;
        dstr_free(&install);
        dstr_free(&report);
    }
    if (path)
        *path = tenv_demangler_path.c_str();
    if (off)
        *off = tenv_demangler_off;
}

int tenv_demangle(const char *name, StrBuf *result, int underscore)
{
    // Preset to the plain name, so each early return of 0 leaves a usable text in result.
    dstr_set(result, name);
    // The cache is asked before the demangler is settled, so a known name costs neither a path
    // lookup nor a process.
    const TenvDemangled *hit =
        tenv_cache ? (const TenvDemangled *)RBfind(tenv_cache, name) : nullptr;
    if (!hit) {
        const char *path;
        int off;
        tenv_demangler(&path, &off);
        if (off)
            return 0;
        // The name is handed over as one program argument, with a leading underscore added on
        // request.
        std::string argument = underscore ? std::string("_") + name : std::string(name);
        StrBuf line, report;
        tenv_buf(&line);
        tenv_buf(&report);
        int rc = run_program_first_line(path, argument.c_str(), &line, &report);
        // A failed run or an empty first line is not cached, so the same name starts the demangler
        // again next time.
        if (rc == 0 && line.length) {
            if (!tenv_cache)
                tenv_cache = RBcreate(tenv_cache_cmp, nullptr, nullptr);
            TenvDemangled *entry = (TenvDemangled *)mem_calloc(sizeof(TenvDemangled));
            entry->mangled = mem_strdup(name);
            // An answer equal to the name is cached as well. "main" coming back as "main" is then
            // answered with 0 without another process, while "_Z3foov" coming back as "foo()"
            // gives 1.
            entry->demangled = mem_strdup(line.text);
            RBinsert(tenv_cache, entry->mangled, entry);
            hit = entry;
        }
        dstr_free(&line);
        dstr_free(&report);
        if (!hit)
            return 0;
    }
    dstr_set(result, hit->demangled);
    return strcmp(hit->demangled, name) != 0;
}

// Never starts the demangler. The returned pointer is either the caller's own name or a text owned
// by the cache, which tenv_demangle_cache_clear frees.
const char *tenv_demangle_lookup(const char *name)
{
    const TenvDemangled *hit =
        tenv_cache ? (const TenvDemangled *)RBfind(tenv_cache, name) : nullptr;
    return hit ? hit->demangled : name;
}

static void tenv_free_entry(void *item, void *)
{
    TenvDemangled *e = (TenvDemangled *)item;
    mem_free(e->mangled);
    mem_free(e->demangled);
    mem_free(e);
}

void tenv_demangle_cache_clear(void)
{
    if (tenv_cache) {
        RBdestroyWith(tenv_cache, tenv_free_entry, nullptr);
        // With the pointer cleared, lookups miss and the next successful demangling creates a new
        // tree. The settled path is kept.
        tenv_cache = nullptr;
    }
}

// Entries come in the order readdir yields them; callers that need the newest version sort the
// list themselves.
int tenv_installed_gcc_versions(StrBuf *list, StrBuf *directory, StrBuf *platform)
{
    StrBuf parent, report;
    tenv_buf(&parent);
    tenv_buf(&report);
    int count = 0;
    const char *name = tenv_platform_name(0);
    if (platform)
        dstr_set(platform, name);
    if (get_install_parent_dir(&parent, &report) == 0) {
        if (directory)
            dstr_set(directory, parent.text);
        std::string tail = std::string("-") + name;
        if (DIR *d = opendir(parent.text)) {
            while (struct dirent *e = readdir(d)) {
                std::string entry = e->d_name;
                // The length test comes first because the subtraction is unsigned and would wrap
                // for a name shorter than the tail. It also drops a name that is nothing but the
                // tail.
                if (entry.size() <= tail.size() ||
                    entry.compare(entry.size() - tail.size(), tail.size(), tail) != 0)
                    continue;
                std::string path = std::string(parent.text) + "/" + entry;
                if (!tenv_is_dir(path.c_str()))
                    continue;
                int a = 0, b = 0, c = 0, end = 0;
                std::string version = entry.substr(0, entry.size() - tail.size());
                // The longest form is tried first, and %n records how far the match reached.
                // "gcc-4.2" fails the first pattern with 2 conversions, matches the second with
                // end 7 and is listed as "4.2.0", as c stays 0. "gcc-4.2.1rc" matches the first
                // with end 9 of 11 characters and is rejected.
                if ((sscanf(version.c_str(), "gcc-%d.%d.%d%n", &a, &b, &c, &end) == 3 ||
                     sscanf(version.c_str(), "gcc-%d.%d%n", &a, &b, &end) == 2 ||
                     sscanf(version.c_str(), "gcc-%d%n", &a, &end) == 1) &&
                    (size_t)end == version.size()) {
                    dstr_append_printf(list, "%d.%d.%d ", a, b, c);
                    count++;
                }
            }
            closedir(d);
        }
    }
    dstr_free(&parent);
    dstr_free(&report);
    return count;
}

int path_ext_in_list(const char *path, const char *const *list, int count)
{
    // The directory part is cut off first, so the dot in "lib.d/foo" is not taken for an
    // extension. For "a.tar.gz" only "gz" is compared, with case respected.
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    const char *dot = strrchr(base, '.');
    if (!dot)
        return 0;
    for (int i = 0; i < count; i++)
        if (strcmp(dot + 1, list[i]) == 0)
            return 1;
    return 0;
}

/* ---- verification IP ---- */

static char *tenv_zund_home;

void tenv_set_zund_home(const char *homes)
{
    mem_set_text(&tenv_zund_home, homes);
}

// Splits at any one of the separator characters and drops empty pieces, so "a::b:" gives "a" and
// "b", and an empty text gives an empty vector.
static std::vector<std::string> tenv_split(const std::string &text, const char *separators)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find_first_of(separators, at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

/* The homes: the option's, else ZundHome of "hdrun" with its location-map
** names expanded. */
static std::vector<std::string> tenv_zund_homes(void)
{
    // The option's text is split as it stands; only the ini value passes through the location map,
    // and it is split after expansion.
    if (tenv_zund_home)
        return tenv_split(tenv_zund_home, ":");
    StrBuf configured, expanded;
    tenv_buf(&configured);
    tenv_buf(&expanded);
    ReadIniString("hdrun", "ZundHome", "", &configured, nullptr);
    locmap_expand(configured.text, &expanded);
    std::vector<std::string> homes = tenv_split(expanded.text, ":");
    dstr_free(&configured);
    dstr_free(&expanded);
    return homes;
}

/* "4.10.2" after "4.9": versions compare by their numbers. */
static bool tenv_version_newer(const std::string &a, const std::string &b)
{
    // Parts that are absent stay 0, so "4.10" compares as 4.10.0 and is newer than "4.9.3". Equal
    // versions yield false, as the sort requires of its ordering.
    int x[3] = {0, 0, 0}, y[3] = {0, 0, 0};
    sscanf(a.c_str(), "%d.%d.%d", &x[0], &x[1], &x[2]);
    sscanf(b.c_str(), "%d.%d.%d", &y[0], &y[1], &y[2]);
    return std::lexicographical_compare(y, y + 3, x, x + 3);
}

static std::vector<std::string> tenv_newest_first(const char *const *versions, int count)
{
    std::vector<std::string> v;
    // Null and empty entries are skipped, so callers may pass arrays with gaps.
    for (int i = 0; i < count; i++)
        if (versions[i] && *versions[i])
            v.push_back(versions[i]);
    std::stable_sort(v.begin(), v.end(), tenv_version_newer);
    return v;
}

static std::string tenv_variant_name(const std::string &version)
{
    return std::string(tenv_platform_name(1)) + "_gcc-" + version;
}

// For home "/z" and version 4.2.1 this gives "/z/veltrane_zund_core/win32_gcc-4.2.1".
static std::string tenv_core_dir(const std::string &home, const std::string &variant)
{
    return home + "/" TENV_ZUND_CORE_DIR "/" + variant;
}

static std::string tenv_work_name(const std::string &version)
{
    return TENV_ZUND_WORK_DIR "." + tenv_variant_name(version);
}

int tenv_zund_core_variant(const char *home, StrBuf *result, const char *const *versions, int count)
{
    if (!home)
        return 0;
    for (const std::string &version : tenv_newest_first(versions, count)) {
        std::string variant = tenv_variant_name(version);
        std::string library =
            tenv_core_dir(home, variant) + "/lib" TENV_ZUND_PRODUCT "." TENV_LIBRARY_EXT;
        // The runtime library is tested rather than the directory, so a variant directory without
        // it is passed over for the next older version.
        if (access(library.c_str(), F_OK) == 0) {
            dstr_set(result, variant.c_str());
            return 1;
        }
    }
    return 0;
}

int tenv_zund_work_variant(const char *home, StrBuf *result, const char *const *versions, int count)
{
    if (!home)
        return 0;
    for (const std::string &version : tenv_newest_first(versions, count)) {
        std::string name = tenv_work_name(version);
        // For work directories existence is enough. A newer one wins even if it lacks the library
        // a caller is after.
        if (tenv_is_dir((std::string(home) + "/" + name).c_str())) {
            dstr_set(result, name.c_str());
            return 1;
        }
    }
    return 0;
}

/* The installed gcc versions as texts, newest first; where and for what
** platform they were looked for. */
struct TenvVersions {
    std::vector<std::string> list;
    // These point into the strings of list, so list must not be changed, nor the struct copied and
    // its source dropped, once they are filled.
    std::vector<const char *> texts;
    std::string directory, platform, joined;
};

static void tenv_installed(TenvVersions &v)
{
    StrBuf list, directory, platform;
    tenv_buf(&list);
    tenv_buf(&directory);
    tenv_buf(&platform);
    tenv_installed_gcc_versions(&list, &directory, &platform);
    v.list = tenv_split(list.text, " ");
    // Sorting has to come before the pointers are collected below, since it moves the strings
    // about.
    std::stable_sort(v.list.begin(), v.list.end(), tenv_version_newer);
    for (const std::string &x : v.list)
        v.texts.push_back(x.c_str());
    v.directory = directory.text;
    v.platform = platform.text;
    for (const std::string &x : v.list)
        v.joined += (v.joined.empty() ? "" : " ") + x;
    dstr_free(&list);
    dstr_free(&directory);
    dstr_free(&platform);
}

static void tenv_report_line(StrBuf *report, const std::string &line)
{
    tenv_report(report, (line + "\n").c_str());
}

/* The subdirectories of a directory, in name order. */
static std::vector<std::string> tenv_subdirectories(const std::string &dir)
{
    std::vector<std::string> subs;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != ".." && tenv_is_dir((dir + "/" + name).c_str()))
                subs.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    // readdir gives no fixed order; sorting makes the choice among several subdirectories with the
    // same library repeatable.
    std::sort(subs.begin(), subs.end());
    return subs;
}

int tenv_zund_library(const char *name, StrBuf *result, StrBuf *report)
{
    std::vector<std::string> homes = tenv_zund_homes();
    if (homes.empty()) {
        tenv_report_line(report, "ZundHome not specified.  Please specify in tarvenix.ini or on "
                                 "command line (-zundhome).");
        return 0;
    }
    TenvVersions v;
    tenv_installed(v);
    if (v.list.empty()) {
        tenv_report_line(report, "GCC not found in installation directory (" + v.directory +
                                     ") for platform \"" + v.platform + "\".");
        tenv_report_line(report, "  Please install GCC version \"" TENV_DEFAULT_GCC_VERSION "\".");
        return 0;
    }
    std::string file = std::string(name ? name : "") + "." TENV_LIBRARY_EXT;
    std::string found;
    StrBuf variant;
    tenv_buf(&variant);
    // First pass, over the work directories. The first match is kept and later ones are ignored by
    // the found.empty() test.
    for (const std::string &home : homes) {
        if (!tenv_zund_work_variant(home.c_str(), &variant, v.texts.data(), (int)v.texts.size()))
            continue;
        for (const std::string &sub : tenv_subdirectories(home + "/" + variant.text))
            if (found.empty() && access((sub + "/" + file).c_str(), F_OK) == 0)
                found = sub + "/" + file;
    }
    // This pass covers each home even when a library was already found, because it also reports
    // homes with neither a core nor a work variant. The report can therefore hold lines although
    // the function returns 1.
    for (const std::string &home : homes) {
        if (tenv_zund_core_variant(home.c_str(), &variant, v.texts.data(), (int)v.texts.size())) {
            std::string candidate = tenv_core_dir(home, variant.text) + "/" + file;
            if (found.empty() && access(candidate.c_str(), F_OK) == 0)
                found = candidate;
        } else if (!tenv_zund_work_variant(home.c_str(), &variant, v.texts.data(),
                                           (int)v.texts.size())) {
            tenv_report_line(report, "ZundHome directory '" + home +
                                         "' is not a valid ZUND installation for an available " +
                                         v.platform + " GCC version in " + v.directory +
                                         " (available versions: " + v.joined +
                                         ").  Please check ZundHome setting in tarvenix.ini or "
                                         "on command line (-zundhome).");
        }
    }
    dstr_free(&variant);
    if (found.empty()) {
        std::string joined;
        for (const std::string &home : homes)
            joined += (joined.empty() ? "" : ", ") + home;
        tenv_report_line(report, file + " not found in ZundHome (" + joined + ")");
        return 0;
    }
    // Only the chosen file is tested; the search does not go on to another home when it lacks
    // execute permission.
    if (access(found.c_str(), X_OK) != 0) {
        tenv_report_line(report, found + " does not have execute permissions");
        return 0;
    }
    dstr_set(result, found.c_str());
    return 1;
}

int tenv_check_zund_gcc(const char *directory)
{
    const char *at = directory ? strstr(directory, "_gcc-") : nullptr;
    if (!at)
        return 0;
    // Skips the five characters of "_gcc-", so "win32_gcc-4.3.0" and the longer work directory
    // name both leave "4.3.0".
    std::string built = at + 5;
    if (built == TENV_DEFAULT_GCC_VERSION || msg_is_suppressed(MSGNO_GCC_MISMATCH))
        return 0;
    std::string ours = "gcc-" TENV_DEFAULT_GCC_VERSION, theirs = "gcc-" + built;
    msg_emit(MSGNO_GCC_MISMATCH, 0, ours.c_str(), theirs.c_str());
    // Starts as an error, so the mismatch counts as a failure unless the call below stores a lower
    // severity.
    int severity = MSG_ERROR;
    msg_effective_severity_of(MSGNO_GCC_MISMATCH, 0, &severity);
    return severity >= MSG_ERROR;
}

void tenv_zund_paths(int add, int *mismatch, StrBuf *path, StrBuf *library_path)
{
    TenvVersions v;
    tenv_installed(v);
    StrBuf variant;
    tenv_buf(&variant);
    int failed = 0;
    for (const std::string &home : tenv_zund_homes()) {
        // Core first, then work, which fixes the order of the directories in the search paths.
        for (int work = 0; work < 2; work++) {
            int found = work ? tenv_zund_work_variant(home.c_str(), &variant, v.texts.data(),
                                                      (int)v.texts.size())
                             : tenv_zund_core_variant(home.c_str(), &variant, v.texts.data(),
                                                      (int)v.texts.size());
            if (!found)
                continue;
            if (!add) {
                // Accumulates instead of stopping, so each mismatching directory gets its own
                // message.
                failed |= tenv_check_zund_gcc(variant.text);
                continue;
            }
            /* Work directories sit in the home itself, core ones under the core directory. */
            std::string dir = work ? home + "/" + variant.text : tenv_core_dir(home, variant.text);
            // Each directory brings its own leading colon, so the finished text can be put
            // straight behind another path, and is empty when nothing was found.
            for (StrBuf *out : {path, library_path})
                if (out)
                    dstr_append_printf(out, ":%s", dir.c_str());
        }
    }
    dstr_free(&variant);
    if (mismatch)
        *mismatch = failed;
}

int tenv_zund_gcc_mismatch_found(void)
{
    int mismatch = 0;
    tenv_zund_paths(0, &mismatch, nullptr, nullptr);
    return mismatch;
}

int tenv_setup_library_path(int bits)
{
    StrBuf install, report, zund_path, zund_library;
    tenv_buf(&install);
    tenv_buf(&report);
    tenv_buf(&zund_path);
    tenv_buf(&zund_library);
    // Its messages stay in the local report and are discarded; the caller learns of a failure from
    // the return code alone.
    int rc = tenv_cpp_install_dir(&install, bits, &report);
    if (rc == 0) {
        tenv_zund_paths(1, nullptr, &zund_path, &zund_library);
        /* The installation is its own platform directory on this build. */
        std::string head = std::string(install.text) + "/lib";
        if (const char *corvel = sys_getenv("CORVEL"))
            head += std::string(":") + corvel;
        struct {
            const char *name, *display;
            StrBuf *zund;
        } vars[] = {{"LD_LIBRARY_PATH", "KVO_DISPLAY_INTERNAL_LD_LIBRARY", &zund_library},
                    {"PATH", "KVO_DISPLAY_INTERNAL_PATH", &zund_path}};
        for (const auto &var : vars) {
            std::string value = head + var.zund->text;
            if (const char *old = sys_getenv(var.name))
                if (*old)
                    value += std::string(":") + old;
            // With the installation in "/opt/g", no CORVEL, no ZUND directories and the old value
            // "/usr/lib", this becomes "LD_LIBRARY_PATH=/opt/g/lib:/usr/lib".
            std::string assignment = std::string(var.name) + "=" + value;
            sys_putenv(assignment.c_str());
            if (sys_getenv(var.display)) {
                printf("%s\n", assignment.c_str());
                fflush(stdout);
            }
        }
    }
    dstr_free(&install);
    dstr_free(&report);
    dstr_free(&zund_path);
    dstr_free(&zund_library);
    return rc;
}
