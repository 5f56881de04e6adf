/*
 * libmap: logical-library mapping and the names of unit directories.
 * See libmap.h.  The maps live for the process: a name resolved once keeps
 * its path even if the configuration file changes later.
 */
#include "libmap.h"
#include "fs.h"
#include "libinfo_int.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>

// Turns logical library names into directories and builds the paths of design units inside them. A
// resolve looks first in two process-wide trees, one keyed by name and one by path. On a miss it
// finds the directory in the configuration file, has it checked, and registers a record that later
// calls reuse. The unit functions build on one another, from directory name to directory to path
// to data file, and write into the caller's buffer. Two static buffers hold returned text, so a
// later call overwrites an earlier result, and nothing here locks them or the trees.
static RBTree *libmap_name_map;
static RBTree *libmap_path_map;
static StrBuf lookup_result;
static StrBuf dir_name_buf;
static bool buffers_made;

// The flag keeps a repeat call from initialising the buffers again and losing text they hold.
static void make_buffers(void)
{
    if (!buffers_made) {
        dstr_init(&lookup_result, nullptr, nullptr, nullptr);
        dstr_init(&dir_name_buf, nullptr, nullptr, nullptr);
        buffers_made = true;
    }
}

// Ignores case, so "IEEE" and "ieee" share one record.
static int name_compare(const void *key, const void *item)
{
    int c = strcasecmp((const char *)key, ((const LibMapRecord *)item)->name);
    return c < 0 ? -1 : c > 0;
}

/* Paths compare byte for byte: the file system here tells case apart. */
static int path_compare(const void *key, const void *item)
{
    int c = strcmp((const char *)key, ((const LibMapRecord *)item)->path);
    return c < 0 ? -1 : c > 0;
}

static char *copy(const char *s)
{
    return mem_strdup(s);
}

// Adds a name or changes the path of a known one. Names that share a path are tied through
// canonical: the path tree keeps the first record, whose canonical field tells which name speaks
// for the path.
LibMapRecord *libmap_register(const char *name, const char *path)
{
    // Both trees are made together, so testing one is enough.
    if (!libmap_name_map) {
        libmap_name_map = RBcreate(name_compare, nullptr, nullptr);
        libmap_path_map = RBcreate(path_compare, nullptr, nullptr);
    }
    LibMapRecord *rec = (LibMapRecord *)RBfind(libmap_name_map, name);
    if (rec) {
        mem_free(rec->path);
        rec->path = copy(path);
        return rec;
    }
    rec = (LibMapRecord *)mem_calloc(sizeof *rec);
    rec->name = copy(name);
    rec->path = copy(path);
    // The keys are the record's own copies, so they do not depend on how long the caller's strings
    // live.
    RBinsert(libmap_name_map, rec->name, rec);
    LibMapRecord *first = (LibMapRecord *)RBfind(libmap_path_map, path);
    if (first) {
        // "work" takes over a path that is already known. With "ieee" and then "work" registered
        // for /l/a, the path tree still finds the "ieee" record, but its canonical is now "work",
        // which libmap_canonical_name reports.
        if (strcmp(name, "work") == 0) {
            first->canonical = rec;
            rec->canonical = rec;
        } else {
            rec->canonical = first;
        }
    } else {
        RBinsert(libmap_path_map, rec->path, rec);
        rec->canonical = rec;
    }
    return rec;
}

LibMapRecord *libmap_find_record(const char *name)
{
    return name && libmap_name_map ? (LibMapRecord *)RBfind(libmap_name_map, name) : nullptr;
}

// A path with no record comes back as the caller's own pointer; otherwise the text belongs to a
// record.
const char *libmap_canonical_name(const char *path)
{
    LibMapRecord *rec =
        path && libmap_path_map ? (LibMapRecord *)RBfind(libmap_path_map, path) : nullptr;
    if (!rec)
        return path;
    return rec->canonical ? rec->canonical->name : rec->name;
}

// A slash or backslash anywhere is enough, so "./ieee" is a path and "ieee" is a logical name.
int libmap_looks_like_path(const char *t)
{
    if (!t)
        return 0;
    if ((rt_char_class_table()[(unsigned char)t[0]] & 0x03) && t[1] == ':')
        return 1;
    return strchr(t, '/') || strchr(t, '\\');
}

const char *libmap_sv_package_library(const char *name, int ignore_case)
{
    static const char *const packages[] = {"std",       "kvo_cstdlib", "kvo_cstring", "kvo_fli",
                                           "kvo_debug", "kvo_scdpi",   "kvo_fcover"};
    if (!name)
        return nullptr;
    for (const char *p : packages)
        if (ignore_case ? strcasecmp(p, name) == 0 : strcmp(p, name) == 0)
            return "sv_std";
    return nullptr;
}

// Works in a temporary StrBuf because the expansion edits its buffer in place. Callers take an
// empty result as having no value.
static void expand(std::string &s)
{
    StrBuf b;
    dstr_init(&b, nullptr, nullptr, nullptr);
    dstr_set(&b, s.c_str());
    locmap_expand_in_place(&b);
    s = b.text;
    dstr_free(&b);
}

// The default is empty, so a missing entry and an empty one look the same to the caller.
static std::string read_library_var(const char *name, const char *file)
{
    StrBuf b;
    dstr_init(&b, nullptr, nullptr, nullptr);
    ReadIniString("library", name, "", &b, file);
    std::string s = b.text;
    dstr_free(&b);
    return s;
}

// Walks the chain of "others" files until one gives the name a value. NULL means no mapping, and
// written_dir then falls back on the name itself.
const char *libmap_lookup_ini(const char *name, const char *file, int quiet)
{
    make_buffers();
    if (!name)
        return nullptr;
    std::string current = file ? file : "";
    for (int count = 1;; count++) {
        // readable is the file actually opened, while current stays as written, for the messages
        // and the self-reference test.
        std::string readable = current;
        if (access(current.c_str(), R_OK) != 0) {
            StrBuf found;
            dstr_init(&found, nullptr, nullptr, nullptr);
            int where = 0;
            int hit = FindIniFile(current.c_str(), &found, nullptr, &where);
            readable = found.text;
            dstr_free(&found);
            if (!hit) {
                if (!quiet)
                    msg_emit(MSGNO_OPEN_FAILED, MSGF_SYSERR, "ini", current.c_str(), "read");
                return nullptr;
            }
        }
        std::string value = read_library_var(name, readable.c_str());
        // The default applies in the first file read, before its "others" entry is considered.
        if (value.empty() && strcmp(name, "sv_std") == 0)
            value = "$CORVEL/../sv_std";
        // "$CORVEL/ieee" draws the warning and "$CORVEL/../ieee" does not. The test must come
        // before expand, which replaces the variable.
        if (value.compare(0, 8, "$CORVEL/") == 0 && value.size() > 10 &&
            value.compare(8, 2, "..") != 0)
            log_printf("** Warning: Found old-style library mapping '$CORVEL'. It should be "
                       "'$CORVEL/..'. Please edit the tarvenix.ini file to fix this problem.\n");
        expand(value);
        if (!value.empty()) {
            // A bare value is a directory relative to the current one: "mylib" becomes "./mylib".
            // A value equal to the name maps it to itself and counts as no mapping.
            if (libmap_looks_like_path(value.c_str()))
                dstr_set(&lookup_result, value.c_str());
            else if (value == name)
                return nullptr;
            else
                dstr_printf(&lookup_result, "./%s", value.c_str());
            return lookup_result.text;
        }
        std::string others = read_library_var("others", readable.c_str());
        expand(others);
        if (others.empty())
            return nullptr;
        // Catches a file that names itself directly. A longer loop, such as a to b to a, is ended
        // by the count below.
        if (others == current) {
            if (!quiet)
                msg_emit(MSGNO_OTHERS_SELF, 0, current.c_str());
            return nullptr;
        }
        // count is the number of files read so far. With a limit of 50, the 51st file is still
        // searched, but its own "others" link is refused.
        if (count > LIBMAP_MAX_OTHERS) {
            if (!quiet)
                msg_emit(MSGNO_OTHERS_RECURSIVE, 0, current.c_str(), others.c_str());
            return nullptr;
        }
        current = others;
    }
}

const char *libmap_mapping_in_ini(const char *name, const char *file, int quiet)
{
    return libmap_lookup_ini(name, file, quiet);
}

/* The directory that name stands for as written: the name itself when it
** looks like a path, else its mapping in the configuration file, else the
** name.  false after message 21 (a '$' name that does not expand). */
static bool written_dir(const char *name, int quiet, std::string *written)
{
    std::string expanded = name;
    if (name[0] == '$') {
        expand(expanded);
        if (expanded.empty()) {
            msg_emit(MSGNO_EXPAND_FAILED, 0, name);
            return false;
        }
    }
    *written = expanded;
    // Expanded text may itself be a logical name: if $LIB expands to "ieee", the mapping of "ieee"
    // is looked up.
    if (!libmap_looks_like_path(expanded.c_str())) {
        const char *mapped = libmap_lookup_ini(expanded.c_str(), GetIniFilePath(), quiet);
        if (mapped)
            *written = mapped;
    }
    return true;
}

// Neither checks the directory nor registers the name, so it leaves the maps as they were.
char *libmap_mapped_dir(const char *name)
{
    std::string written;
    if (!name || !written_dir(name, 1, &written))
        return nullptr;
    return mem_strdup(written.c_str());
}

// The argument may be a logical name or an already registered path. A hit returns the stored path
// whatever keep_canonical says, so the call that registered the name decided its form. Failures
// are not recorded, and a later call tries again.
const char *libmap_resolve(const char *name, int keep_canonical, int quiet)
{
    if (!name)
        return nullptr;
    LibMapRecord *rec = libmap_find_record(name);
    if (!rec && libmap_path_map)
        rec = (LibMapRecord *)RBfind(libmap_path_map, name);
    if (rec)
        return rec->path;
    std::string written;
    if (!written_dir(name, quiet, &written))
        return nullptr;
    char *canonical = lib_dir_canonical(written.c_str(), 1);
    if (!canonical) {
        if (!quiet)
            msg_emit(MSGNO_LIBRARY_ACCESS, MSGF_SYSERR, name, written.c_str());
        return nullptr;
    }
    rec = libmap_register(name, keep_canonical ? canonical : written.c_str());
    // The record has its own copy of the path, so the canonical text can go.
    mem_free(canonical);
    return rec->path;
}

const char *libmap_resolve_as_written(const char *name)
{
    return libmap_resolve(name, 0, 0);
}

const char *libmap_resolve_path(const char *name, int quiet)
{
    return libmap_resolve(name, 1, quiet);
}

char *libmap_resolve_canonical(const char *name)
{
    // The cached path may have been stored as written by an earlier call, so it is made canonical
    // again here.
    const char *path = libmap_resolve(name, 1, 0);
    return path ? lib_dir_canonical(path, 0) : nullptr;
}

/* ---- unit directories and files ---- */

const char *libmap_unit_dir_name(const LibInfoUnit *unit)
{
    make_buffers();
    if (!unit)
        return nullptr;
    const char *s = libinfo_unit_prop(unit, LIB_SHORT_NAME);
    if (s)
        return s;
    if (!libinfo_is_vhdl_unit(unit))
        return unit->name;
    dstr_set(&dir_name_buf, unit->name);
    const uint32_t *cls = rt_char_class_table();
    for (char *p = dir_name_buf.text; *p; p++)
        if (cls[(unsigned char)*p] & 0x01)
            *p = (char)(*p + 32);
    return dir_name_buf.text;
}

int libmap_unit_dir(const LibInfoUnit *unit, StrBuf *buf)
{
    if (!unit)
        return 0;
    const char *lib = unit->library ? unit->library->path : "";
    // A secondary unit lives in its primary's directory; a primary stands for itself.
    const LibInfoUnit *primary = unit->primary ? unit->primary : unit;
    if (unit->kind == 's')
        dstr_printf(buf, "%s/_sc", lib);
    else if (libinfo_is_ams_unit(unit) && libinfo_is_ams_unit(primary))
        dstr_printf(buf, "%s/_ambrix", lib);
    else
        dstr_printf(buf, "%s/%s", lib, libmap_unit_dir_name(primary));
    return 1;
}

// For a VHDL secondary RTL of TOP in /l/work, with no short names, this gives /l/work/top/rtl, and
// version 2 gives /l/work/top/rtl__2. A primary's path is just its directory.
int libmap_unit_path(const LibInfoUnit *unit, StrBuf *buf)
{
    if (!libmap_unit_dir(unit, buf))
        return 0;
    if (unit->primary) {
        dstr_append_printf(buf, "/%s", libmap_unit_dir_name(unit));
        if (unit->version)
            dstr_append_printf(buf, "__%d", unit->version);
    }
    return 1;
}

LibInfoUnit *libmap_find_unit_in(const char *libpath, const char *unit, const char *secondary)
{
    LibInfoLibrary *lib = libinfo_get_library(libpath);
    if (!lib)
        return nullptr;
    // "_default" selects the head of the primary's list of secondaries, or NULL when it has none.
    if (secondary && strcasecmp(secondary, "_default") == 0) {
        LibInfoUnit *p = libinfo_find_unit(lib, unit, nullptr);
        return p ? p->secondaries : nullptr;
    }
    return libinfo_find_unit(lib, unit, secondary);
}

int libmap_unit_path_by_name(const char *libpath, const char *unit, const char *secondary,
                             StrBuf *buf)
{
    // A unit that is not found arrives as NULL, and the result is 0 with buf untouched.
    return libmap_unit_path(libmap_find_unit_in(libpath, unit, secondary), buf);
}

// Returns 1 when the data file exists. buf holds the path built even when the file is absent; an
// unknown kind adds nothing to it.
int libmap_unit_file(const LibInfoUnit *unit, StrBuf *buf, int *store_kind, const char *suffix,
                     LibInfoLibrary **library)
{
    if (!unit)
        return 0;
    LibInfoLibrary *lib = unit->library;
    int kind = kvoarLibraryKind(lib);
    if (library)
        *library = lib;
    if (store_kind)
        *store_kind = kind;
    if (!suffix)
        suffix = "";
    int k = unit->kind;
    // The k > 0 test matters because strchr would match a zero kind against the string's
    // terminator. This branch rebuilds buf from the primary's path, while those below append to
    // what buf already holds.
    if (k > 0 && strchr("56HWqu", k)) {
        libmap_unit_path(unit->primary ? unit->primary : unit, buf);
        dstr_append_printf(buf, "/verilog%s", suffix);
    } else if (k > 0 && strchr("4JUYvX", k)) {
        dstr_append_printf(buf, "/verilog%s", suffix);
    } else if (k == 'A' || k == 'B') {
        dstr_append(buf, suffix, -1);
    } else if (k == 'C') {
        // Version 2 with suffix ".x" appends "/_vhdl__2.x"; version 0 leaves the number out.
        if (unit->version)
            dstr_append_printf(buf, "/_vhdl__%d%s", unit->version, suffix);
        else
            dstr_append_printf(buf, "/_vhdl%s", suffix);
    } else if (k == 'P') {
        dstr_append_printf(buf, "/_vhdl%s", suffix);
    } else if (k == LIB_COMPUNIT_E) {
        dstr_append_printf(buf, "/e%s", suffix);
    } else {
        msg_emit(MSGNO_UNKNOWN_DESIGN_UNIT, MSGF_NO_PREFIX, lib ? lib->path : "", unit->name);
        return 0;
    }
    return kvoarAccess(buf->text, F_OK, kind) == 0;
}
