/*
** Compiler environment.  The compiler and demangler run through the
** process module from argument vectors, so a configured path is never
** seen by a shell.
*/
#include "tenv.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "dstr.h"
#include "ini.h"
#include "locmap.h"
#include "msg.h"
#include "pool.h"
#include "proc.h"
#include "rbtree.h"

static char *tenv_cpp_path;
static char *tenv_cpp_install;

static void tenv_buf(StrBuf *b)
{
    dstr_init(b, dstr_default_alloc, dstr_default_realloc, dstr_default_free);
}

static void tenv_report(StrBuf *report, const char *text)
{
    if (report && text)
        dstr_append(report, text, -1);
}

static int tenv_is_dir(const char *path)
{
    struct stat st;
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

int tenv_check_cpp_selection(const char *path, int from_option, StrBuf *result, StrBuf *report)
{
    errno = 0;
    if (!path || !*path) {
        StrBuf quiet;
        tenv_buf(&quiet);
        int rc = tenv_installed_gcc_dir(TENV_DEFAULT_GCC_VERSION, 1, result, &quiet);
        dstr_free(&quiet);
        if (rc != 0) {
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
    if (slash == std::string::npos || slash + 1 == p.size() || up == std::string::npos ||
        dir.substr(up + 1) != "bin") {
        tenv_report(report, msg_format(from_option ? MSGNO_BAD_CPPPATH_OPTION : MSGNO_BAD_CPPPATH,
                                       0, path));
        return -1;
    }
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
        dstr_set(report, "");
        tenv_report(report, msg_format(MSGNO_INSTALL_PROBLEM, 0));
    } else {
        const char *path = tenv_cpp_path;
        int from_option = path != nullptr;
        if (!path) {
            ReadIniString("hdcxx", "CppPath", "", &configured, nullptr);
            if (configured.length) {
                StrBuf expanded;
                tenv_buf(&expanded);
                locmap_expand(configured.text, &expanded);
                dstr_set(&configured, expanded.text);
                dstr_free(&expanded);
                path = configured.text;
            }
        }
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
            errno = ENOENT;
            tenv_report(report, msg_format(MSGNO_UNKNOWN_COMPILER, MSGF_SYSERR, compiler.text));
        } else if (identity) {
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
    char *mangled;
    char *demangled;
};

static RBTree *tenv_cache;
static int tenv_demangler_settled;
static int tenv_demangler_off;
static std::string tenv_demangler_path;

static int tenv_cache_cmp(const void *key, const void *item)
{
    return strcmp((const char *)key, ((const TenvDemangled *)item)->mangled);
}

void tenv_demangler(const char **path, int *off)
{
    if (!tenv_demangler_settled) {
        tenv_demangler_settled = 1;
        StrBuf install, report;
        tenv_buf(&install);
        tenv_buf(&report);
        if (tenv_cpp_install_dir(&install, 32, &report) == 0)
            tenv_demangler_path = std::string(install.text) + "/bin/" TENV_DEMANGLER_NAME;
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
    dstr_set(result, name);
    const TenvDemangled *hit =
        tenv_cache ? (const TenvDemangled *)RBfind(tenv_cache, name) : nullptr;
    if (!hit) {
        const char *path;
        int off;
        tenv_demangler(&path, &off);
        if (off)
            return 0;
        std::string argument = underscore ? std::string("_") + name : std::string(name);
        StrBuf line, report;
        tenv_buf(&line);
        tenv_buf(&report);
        int rc = run_program_first_line(path, argument.c_str(), &line, &report);
        if (rc == 0 && line.length) {
            if (!tenv_cache)
                tenv_cache = RBcreate(tenv_cache_cmp, nullptr, nullptr);
            TenvDemangled *entry = (TenvDemangled *)mem_calloc(sizeof(TenvDemangled));
            entry->mangled = mem_strdup(name);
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
        tenv_cache = nullptr;
    }
}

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
                if (entry.size() <= tail.size() ||
                    entry.compare(entry.size() - tail.size(), tail.size(), tail) != 0)
                    continue;
                std::string path = std::string(parent.text) + "/" + entry;
                if (!tenv_is_dir(path.c_str()))
                    continue;
                int a = 0, b = 0, c = 0, end = 0;
                std::string version = entry.substr(0, entry.size() - tail.size());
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
