/*
** The parts of the optimized-unit module that meet the library model: the
** loading of a unit's "_deps" file through the store, the checks of a
** context and a unit against the present libraries and mappings, and the
** lock of an optimized unit.
*/
#include "optdeps.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "dstr.h"
#include "kvoar.h"
#include "libinfo.h"
#include "libmap.h"
#include "lockfile.h"
#include "md5.h"
#include "msg.h"
#include "rbtree.h"
#include "pool.h"
#include "tenv.h"

/* Bound on the size of a "_deps" file read into memory. */
static const int64_t OPTDEPS_MAX_FILE = (int64_t)1 << 30;

// Binds the buffer to the optdesign pool allocators, so each buffer set up here must be released
// with dstr_free on the way out. Texts that go into a context are copied with optdesign_strdup
// instead of handing over the buffer.
static void optdeps_buf(StrBuf *b)
{
    dstr_init(b, optdesign_alloc, optdesign_realloc, optdesign_free);
}

// A property the unit lacks becomes an empty text, so after a successful load the fields filled
// through this are not null for want of a property.
static char *optdeps_prop_copy(const LibInfoUnit *unit, int32_t kind)
{
    const char *text = libinfo_unit_prop(unit, kind);
    return optdesign_strdup(text ? text : "");
}

// Clears the context, locates the unit's directory, reads "_deps" whole through the store and
// hands the bytes to optdeps_parse together with the unit's LIB_VERSION, which the file's digest
// must match. Each failure prints its message, leaves ok at 0 and falls through to the shared
// cleanup, so the handle and both buffers are released on every path.
int optdeps_load(OptDepsContext *c, const LibInfoUnit *unit)
{
    optdeps_clear_context(c);
    LibInfoLibrary *lib = libinfo_unit_library(unit);
    const char *name = libinfo_unit_name(unit);
    c->unit_name = optdesign_strdup(name);
    StrBuf file, path;
    optdeps_buf(&file);
    optdeps_buf(&path);
    /* The unit's directory carries its name as encoded for the library
    ** when the name cannot be a file name as it is. */
    if (!libinfo_encode_unit_name(lib, libinfo_first_unit(lib), name, &file) || file.length == 0)
        dstr_set(&file, name);
    const char *expected = libinfo_unit_prop(unit, LIB_VERSION);
    dstr_printf(&path, "%s/%s", libinfo_library_path(lib), file.text);
    // Copied before "/_deps" is appended, because the same buffer goes on to become the file's
    // path.
    c->unit_dir = optdesign_strdup(path.text);
    c->store_kind = kvoarLibraryKind(lib);
    dstr_append(&path, "/_deps", -1);
    int ok = 0;
    KvoarHandle *h = kvoarOpenByKind(path.text, KVOAR_READ | KVOAR_QUIET, c->store_kind);
    if (!h) {
        msg_emit(MSGNO_DEPS_PROBLEM, MSGF_SYSERR, path.text, "file open failed");
    } else {
        int64_t size = kvoarGetFileSize(path.text, c->store_kind);
        if (size < 0) {
            msg_emit(MSGNO_SYSCALL_FAILED, MSGF_SYSERR, "stat()");
        } else if (size > OPTDEPS_MAX_FILE) {
            // No system call failed here, so a stale errno is cleared before the message.
            errno = 0;
            msg_emit(MSGNO_DEPS_PROBLEM, 0, path.text, "file is corrupted");
        } else {
            std::vector<unsigned char> bytes((size_t)size);
            // The size bound of 2^30 keeps the cast to int32_t exact. An empty file skips the read
            // and goes to the parser as zero bytes.
            int32_t got = size ? kvoarRead(h, bytes.data(), 1, (int32_t)size) : 0;
            // A short read counts as corruption: if 100 bytes were announced and 60 arrive, the
            // parser is not called.
            if (got < 0 || (int64_t)got != size) {
                errno = 0;
                msg_emit(MSGNO_DEPS_PROBLEM, 0, path.text, "file is corrupted");
            } else {
                /* The parse clears the context when it fails. */
                ok = optdeps_parse(c, path.text, bytes.data(), bytes.size(),
                                   expected ? expected : "");
            }
        }
        kvoarClose(h, 0);
    }
    // These texts come from the unit's properties and its directory, not from the "_deps" bytes,
    // so they are filled in once the parse has succeeded.
    if (ok) {
        c->defaults = optdeps_prop_copy(unit, LIB_DEFAULTS);
        c->options = optdeps_prop_copy(unit, LIB_OPTIONS);
        c->cov_options = optdeps_prop_copy(unit, LIB_COV_OPTIONS);
        dstr_printf(&path, "%s/__db_file", c->unit_dir);
        c->db_file = optdesign_strdup(path.text);
    } else {
        // Open, size and read failures do not reach the parser, so the names stored at the start
        // are dropped here.
        optdeps_clear_context(c);
    }
    dstr_free(&file);
    dstr_free(&path);
    return ok;
}

// The callback is process-wide: it is set just before the load and reset right after, so that a
// later parse does not call it. The unit records are dropped whatever the result, so a caller that
// still needs them for optdeps_units_current must use optdeps_load.
int optdeps_load_with_callback(OptDepsContext *c, const LibInfoUnit *unit, OptDepsGroupFn callback)
{
    optdeps_set_group_callback(callback);
    int ok = optdeps_load(c, unit);
    optdeps_set_group_callback(nullptr);
    optdeps_drop_unit_data(c);
    return ok;
}

/* ---- units and mappings ---- */

static LibInfoUnit *optdeps_resolve_unit(const char *library, const char *unit,
                                         const char *secondary, LibInfoLibrary **lib_out)
{
    const char *path = libmap_resolve_path(library, 1);
    if (!path)
        return nullptr;
    LibInfoLibrary *lib = libinfo_get_library(path);
    // The library is handed out even when the unit is then not found; an unmapped name returns
    // earlier and leaves *lib_out as the caller set it.
    if (lib_out)
        *lib_out = lib;
    if (!lib)
        return nullptr;
    return libinfo_find_unit(lib, unit, secondary);
}

// Verilog units are compared by LIB_VERILOG_VER and the others by LIB_VERSION. The result is null
// when the unit lacks that property.
static const char *optdeps_unit_version(const LibInfoUnit *u)
{
    return libinfo_is_verilog_unit(u) ? libinfo_unit_prop(u, LIB_VERILOG_VER)
                                      : libinfo_unit_prop(u, LIB_VERSION);
}

// Looks up each recorded unit in the present libraries and stops at the first that is missing or
// differs, so at most one message appears per call. A library that cannot be resolved gives 0
// without a message, even with report set.
int optdeps_units_current(OptDepsContext *c, int report)
{
    for (int i = 0; i < c->unit_count; i++) {
        const OptDepsUnit *d = &c->units[i];
        LibInfoLibrary *lib = nullptr;
        const char *path = libmap_resolve_path(d->library, 1);
        if (!path || !(lib = libinfo_get_library(path)))
            return 0;
        LibInfoUnit *u = libinfo_find_unit(lib, d->unit, d->secondary);
        if (!u) {
            if (report)
                msg_emit(MSGNO_UNIT_NOT_FOUND, 0, d->library, d->unit, d->secondary ? "(" : "",
                         d->secondary ? d->secondary : "", d->secondary ? ")" : "");
            return 0;
        }
        const char *version = optdeps_unit_version(u);
        if (!version) {
            if (report)
                msg_emit(MSGNO_UNIT_VERSION_BAD, 0, d->shown);
            return 0;
        }
        if (strcmp(version, d->version ? d->version : "") != 0) {
            if (report)
                msg_emit(MSGNO_UNIT_RECOMPILED, 0, d->shown);
            return 0;
        }
        LibInfoUnit *primary = libinfo_primary_of(u);
        // An architecture also depends on its entity: the entity's LIB_VERSION must match the
        // recorded one.
        if (libinfo_unit_kind(u) == LIB_ARCH && primary && primary != u) {
            const char *pv = libinfo_unit_prop(primary, LIB_VERSION);
            if (!pv) {
                if (report)
                    msg_emit(MSGNO_UNIT_VERSION_BAD, 0, d->shown);
                return 0;
            }
            int is_default = 0;
            // The first secondary whose version number is 0 counts as the default. If the record
            // has flag 1 but another architecture now holds that place, is_default is 0 and the
            // unit is reported as recompiled, even though both version texts still match.
            for (LibInfoUnit *s = libinfo_first_secondary(primary); s; s = s->next)
                if (libinfo_unit_version(s) == 0) {
                    is_default = s == u;
                    break;
                }
            if (strcmp(pv, d->primary_version ? d->primary_version : "") != 0 ||
                is_default != (d->flag != 0)) {
                if (report)
                    msg_emit(MSGNO_UNIT_RECOMPILED, 0, d->shown);
                return 0;
            }
        }
    }
    return 1;
}

// The present compiler's identity must equal the recorded one, and the MD5 of the systemc.so kept
// under that identity must equal the recorded digest. The cheap identity test comes first, so a
// different compiler costs no file read. A context without a recorded compiler gives 0, which is
// why optdeps_check_units calls this just when a Y record exists.
int optdeps_systemc_current(const OptDepsContext *c, const char *library_dir)
{
    if (!c->y || !c->y->compiler)
        return 0;
    StrBuf report, identity, path;
    optdeps_buf(&report);
    optdeps_buf(&identity);
    optdeps_buf(&path);
    int ok = 0;
    if (tenv_check_cpp_compiler(&report, &identity) == 0 &&
        strcmp(identity.text, c->y->compiler) == 0) {
        dstr_printf(&path, "%s/_sc/%s/systemc.so", library_dir, identity.text);
        FILE *f = fopen(path.text, "rb");
        if (!f) {
            msg_emit(MSGNO_OPEN_FAILED, MSGF_SYSERR, "SystemC shared library", path.text, "read");
        } else {
            Md5Context md5;
            md5_init(&md5);
            unsigned char chunk[8192];
            size_t n;
            while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
                md5_update(&md5, chunk, n);
            // The error flag has to be read before fclose ends the stream; a read error then
            // refuses the digest of a partly read file.
            int failed = ferror(f);
            fclose(f);
            char text[MD5_TEXT_CHARS + 1];
            md5_to_text(&md5, text);
            ok = !failed && strcmp(text, c->y->digest ? c->y->digest : "") == 0;
        }
    }
    dstr_free(&report);
    dstr_free(&identity);
    dstr_free(&path);
    return ok;
}

// Loads the context on first use and reuses it afterwards, so a caller that wants the file read
// again must clear it first. The parts a context does not have, units or a Y record, are skipped
// and do not count against it.
int optdeps_check_units(OptDepsContext *c, const LibInfoUnit *unit, int report)
{
    if (!c->loaded && !optdeps_load(c, unit))
        return 0;
    if (c->unit_count > 0 && !optdeps_units_current(c, report))
        return 0;
    if (c->y && !optdeps_systemc_current(c, libinfo_library_path(libinfo_unit_library(unit))))
        return 0;
    return 1;
}

struct OptDepsMapWalk {
    int ok;
};

// The tree walk has no early stop, so after the first mismatch the remaining calls return at once
// and ok stays 0. Paths are compared as exact text.
static void optdeps_check_one_mapping(void *item, void *user)
{
    const OptDepsLib *l = (const OptDepsLib *)item;
    OptDepsMapWalk *walk = (OptDepsMapWalk *)user;
    if (!walk->ok || strcmp(l->logical, "pa_implicit_lib") == 0)
        return;
    const char *path = libmap_resolve_path(l->logical, 1);
    if (!path || strcmp(path, l->path) != 0)
        walk->ok = 0;
}

// Checks that every recorded logical name, apart from the one the walk skips, still maps to its
// recorded path. A context without libraries passes.
int optdeps_check_mappings(OptDepsContext *c, const LibInfoUnit *unit)
{
    if (!c->loaded && !optdeps_load(c, unit))
        return 0;
    OptDepsMapWalk walk{1};
    if (c->libs_by_name)
        RBwalkWith(c->libs_by_name, optdeps_check_one_mapping, &walk);
    return walk.ok;
}

// First resolves the requested list with its defaults filled in, then compares it position by
// position with the unit's LIB_OPT_TOP_LEVEL values. Order matters: the same units listed in
// another order give 0.
int optdeps_top_levels_current(const LibInfoUnit *unit, const OptDepsTop *list, int count)
{
    struct Resolved {
        std::string path, unit, secondary;
        bool vhdl;
    };
    std::vector<Resolved> resolved;
    for (int i = 0; i < count; i++) {
        LibInfoLibrary *lib = nullptr;
        LibInfoUnit *u = optdeps_resolve_unit(list[i].library, list[i].unit, nullptr, &lib);
        if (!u)
            return 0;
        // Units of this kind take no place in the comparison: a list of three with one of them
        // needs exactly two stored values.
        if (libinfo_unit_kind(u) == 'X')
            continue;
        Resolved r;
        r.path = libinfo_library_path(lib);
        r.unit = list[i].unit;
        r.vhdl = libinfo_is_vhdl_unit(u);
        if (list[i].secondary)
            r.secondary = list[i].secondary;
        else if (r.vhdl) {
            // Without a requested secondary, a VHDL unit takes its first one, or an empty text
            // when it has none.
            LibInfoUnit *s = libinfo_first_secondary(u);
            r.secondary = s ? libinfo_unit_name(s) : "";
        } else if (libinfo_unit_kind(u) == LIB_SC_MODULE)
            r.secondary = "";
        else
            r.secondary = "fast";
        resolved.push_back(r);
    }
    int values = libinfo_unit_prop_count(unit, LIB_OPT_TOP_LEVEL);
    // A list that leaves nothing to compare gives 0 too, since at least one stored value is
    // required.
    if (values <= 0 || (size_t)values != resolved.size())
        return 0;
    for (int i = 0; i < values; i++) {
        const char *text = libinfo_unit_prop_nth(unit, LIB_OPT_TOP_LEVEL, i);
        if (!text)
            return 0;
        // The split writes into its input, so it works on a copy. The pieces it returns point into
        // this buffer and are good for this round of the loop.
        std::string buffer(text);
        char *library, *name, *secondary;
        int flag;
        if (!optdeps_parse_top_level(&buffer[0], &library, &name, &secondary, &flag))
            return 0;
        const char *path = libmap_resolve_path(library, 1);
        if (!path) {
            msg_emit(MSGNO_OPT_LIBRARY_UNMAPPED, 0, library);
            return 0;
        }
        const Resolved &r = resolved[(size_t)i];
        // VHDL names compare without regard to case, so "Top" matches "TOP"; other names must
        // match exactly. The library path is compared exactly in both cases.
        auto same = [&](const std::string &a, const char *b) {
            return r.vhdl ? strcasecmp(a.c_str(), b) == 0 : a == b;
        };
        if (r.path != path || !same(r.unit, name) || !same(r.secondary, secondary ? secondary : ""))
            return 0;
    }
    return 1;
}

/* ---- object version ---- */

int optdeps_object_version_ok(const LibInfoUnit *unit, const char **reason, char **text)
{
    *reason = nullptr;
    // The caller may pass no text, but reason must be a valid pointer.
    if (text)
        *text = nullptr;
    int count = libinfo_unit_prop_count(unit, LIB_OBJECT_VERSION);
    if (count <= 0) {
        *reason = "the design version information is missing";
        return 0;
    }
    // One or two values are accepted. Each is checked in full, so a malformed second value refuses
    // the unit even after a good 'E' value.
    if (count >= 3) {
        *reason = "the design version information is corrupted";
        return 0;
    }
    bool has_e = false;
    const char *last_l = nullptr;
    for (int i = 0; i < count; i++) {
        const char *value = libinfo_unit_prop_nth(unit, LIB_OBJECT_VERSION, i);
        char platform = 0, second = 0;
        char middle[1024], release[1024];
        // The %1023c conversion stores no terminator; the zeroed array supplies it, with one byte
        // to spare.
        memset(release, 0, sizeof release);
        if (!value || strlen(value) > 2048 ||
            sscanf(value, "%c;%c;%1023[^;];%1023c", &platform, &second, middle, release) != 4 ||
            (platform != 'E' && platform != 'L')) {
            *reason = "the design version information is corrupted";
            return 0;
        }
        // strtol stops at the first non-digit, so "51" and "51.2" both pass while "50.9" does not.
        if (strtol(release, nullptr, 10) != 51) {
            *reason = "it was compiled for an incompatible release of hdrun";
            return 0;
        }
        if (platform == 'E')
            has_e = true;
        else
            last_l = value;
    }
    if (has_e)
        return 1;
    *reason = "it was only compiled for a 64-bit version of hdrun";
    // With at least one value and no 'E' among them, last_l has been set by the loop.
    if (text)
        *text = optdesign_strdup(last_l);
    return 0;
}

/* ---- locks ---- */

static char *optdeps_lock_path;

// Takes the lock "<path>__lock" and remembers its name for optdeps_unlock_unit. There is one
// remembered name, replaced just on success, so a failed attempt leaves the earlier one in place.
int optdeps_lock_unit(const char *path, void *owner)
{
    StrBuf lock;
    optdeps_buf(&lock);
    dstr_printf(&lock, "%s__lock", path);
    int taken = lockfile_acquire(lock.text, owner, nullptr, 1) == LOCKFILE_TAKEN;
    if (taken) {
        optdesign_free(optdeps_lock_path);
        optdeps_lock_path = optdesign_strdup(lock.text);
    }
    dstr_free(&lock);
    return taken;
}

// Releases the remembered lock. Forgetting the name makes a second call do nothing.
void optdeps_unlock_unit(void)
{
    if (optdeps_lock_path) {
        lockfile_release(optdeps_lock_path);
        optdesign_free(optdeps_lock_path);
        optdeps_lock_path = nullptr;
    }
}

// A writable lock file that is found becomes the remembered one, so the next optdeps_unlock_unit
// releases it although optdeps_lock_unit did not take it here.
int optdeps_unit_lock_present(const LibInfoUnit *unit)
{
    StrBuf lock;
    optdeps_buf(&lock);
    dstr_printf(&lock, "%s/%s__lock", libinfo_library_path(libinfo_unit_library(unit)),
                libinfo_unit_name(unit));
    int present = access(lock.text, W_OK) == 0;
    if (present) {
        optdesign_free(optdeps_lock_path);
        optdeps_lock_path = optdesign_strdup(lock.text);
    } else {
        // This message reports why access() failed, so it comes before errno is cleared.
        msg_emit(MSGNO_CANNOT_FILE, MSGF_SYSERR, "access lock", lock.text);
        errno = 0;
        msg_emit(MSGNO_NO_LOCK_FILE, 0, "hdtune", "hdrun");
    }
    dstr_free(&lock);
    return present;
}
