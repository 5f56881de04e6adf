/*
** hdrules: writes on standard output a makefile that rebuilds the design
** units of one library with the outside compilers.  This file holds the
** main: start-up, options, the collection of one make entry per unit and
** the reading of each entry's sources and recorded dependencies;
** hdrules_make groups the entries and writes the text.  Diagnostics go to
** standard error, which is the log stream here, so that the makefile on
** standard output stays clean.
*/
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tcl.h>

#include "ambrix.h"
#include "argfile.h"
#include "cmdtok.h"
#include "fs.h"
#include "hdlname.h"
#include "hdrules_make.h"
#include "ini.h"
#include "libinfo.h"
#include "libmap.h"
#include "locmap.h"
#include "msg.h"
#include "msg_tcl.h"
#include "namedfile.h"
#include "ihash.h"
#include "optdeps.h"
#include "pool.h"
#include "sys.h"
#include "tool_startup.h"

// The run goes through one global state, hdrules, and one list of entries. main starts the
// session, whose own steps may extend the argument list, then turns the options into flags and
// name sets that later stages consult. Collecting creates entries for the chosen library's units
// and links them to their catalogue records through unit_entries. Reading dependencies then fills
// those entries and adds further ones for units they refer to, so it must follow collecting.
// Forming the tops looks entries up in the same table and therefore comes after that, just before
// grouping and writing.
static const char usage_text[] =
    "Usage: hdrules -help\n"
    "       hdrules [-fullsrcpath] [-cygdrive] [-nolinewrap] [-f <filename>] [-ignore <design_unit>] "
    "[-du <design_unit>] [<library>] [> <makefile>]\n";

/* Every exit tells the mixed-signal plug-in how the run ended. */
[[noreturn]] static void hdrules_exit(int status)
{
    // The plug-in is told of a failure when either the status is nonzero or its own preprocessing
    // failed. The process status itself stays as passed in, so a run can exit with 0 and still be
    // reported to the plug-in as 1.
    if (ambrix_plugin_available())
        ambrix_postprocess_hdrules(status != 0 || hdrules.preprocess_failed ? 1 : 0);
    fflush(stdout);
    exit(status);
}

// Kept at file level so that usage_exit can reach it from deep inside option parsing without a
// parameter.
static ToolSession session;

// Status 0 means the user asked for the text, anything else a wrong command line. tool_usage is
// told which, and its result, not the argument, becomes the exit status.
[[noreturn]] static void usage_exit(int status)
{
    hdrules_exit(tool_usage(&session, status == 0));
}

/* ---- options ---- */

enum Option {
    // The values index option_names, so both lists must change together and keep the same order.
    // OPT_NONE stays last: it is both the number of names and the answer for no match.
    OPT_HELP,
    OPT_USAGE,
    OPT_F,
    OPT_EXPAND,
    OPT_FULLSRCPATH,
    OPT_NOLINEWRAP,
    OPT_KEEP_AMBRIX,
    OPT_WEAK,
    OPT_SPLIT,
    OPT_IGNORE,
    OPT_KEEP_UNIT,
    OPT_DU,
    OPT_TARVENIXINI,
    OPT_CYGDRIVE,
    OPT_NONE
};

/* In the order in which an abbreviation is matched. */
static const char *const option_names[] = {
    "-help",
    "-usage",
    "-f",
    "-expand",
    "-fullsrcpath",
    "-nolinewrap",
    "-keep_ambrix",
    "-weak_hdveri_depends",
    "-split_hdveri_rules",
    "-ignore",
    "-keep_ambrix_unit",
    "-du",
    "-tarvenixini",
    "-cygdrive",
};

// An argument matches when it is a prefix of a name, and the first such name in the table wins.
// Thus "-f" gives OPT_F although "-fullsrcpath" also begins that way, "-fu" gives OPT_FULLSRCPATH,
// and "-keep_ambrix" must be followed by at least "_" to reach OPT_KEEP_UNIT. An argument longer
// than the name does not match.
static Option match_option(const char *arg)
{
    size_t n = strlen(arg);
    for (int i = 0; i < OPT_NONE; i++)
        if (strncmp(option_names[i], arg, n) == 0)
            return (Option)i;
    return OPT_NONE;
}

/* "-ignore unit" or "-ignore unit(secondary)", read as HDL names. */
static void add_ignore(const char *value)
{
    // Extended VHDL names are enabled just for values that contain an escaped part; wildcards are
    // accepted in both cases.
    unsigned flags =
        CMDTOK_WILDCARDS | (hdlname_has_escaped_part(value) ? CMDTOK_VHDL_EXTENDED : 0);
    const char *cursor = value;
    const char *tok = cmdtok_next(&cursor, flags);
    if (!tok || !*tok)
        usage_exit(1);
    // The unit name is copied before the tokenizer is called again for the secondary, so it does
    // not depend on how long the first token stays valid.
    std::string unit = tok;
    while (*cursor && rt_char_is_blank(*cursor))
        cursor++;
    if (*cursor == '(') {
        cursor++;
        const char *sec = cmdtok_next(&cursor, flags);
        if (!sec || !*sec)
            usage_exit(1);
        // A unit with a secondary goes into two sets, one per name, and tests for it need a hit in
        // both. It must not enter ignore_units, which would drop the primary as well.
        hdrules_set_add(&hdrules.ignore_primaries, unit.c_str());
        hdrules_set_add(&hdrules.ignore_secondaries, sec);
    } else {
        hdrules_set_add(&hdrules.ignore_units, unit.c_str());
    }
}

static const char *parse_options(int argc, char **argv)
{
    // Stays null until a library is named, which lets a second name be refused; the default "work"
    // is applied at the return.
    const char *library = nullptr;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] != '-') {
            if (library)
                usage_exit(1);
            library = arg;
            continue;
        }
        Option o = match_option(arg);
        // Looked up for every option, but the cases that use it must also advance i, or the value
        // would be read as the next argument. It is null when the option comes last.
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        switch (o) {
        case OPT_HELP:
        case OPT_USAGE:
            usage_exit(0);
        case OPT_F:
        case OPT_TARVENIXINI:
            if (!value)
                usage_exit(1);
            // The value is stepped over so that it is not taken for the library name. The argument
            // files themselves are handled earlier, by expand_step.
            i++;
            break;
        case OPT_EXPAND:
            break;
        case OPT_FULLSRCPATH:
            hdrules.fullsrcpath = 1;
            break;
        case OPT_NOLINEWRAP:
            hdrules.linewrap = 0;
            break;
        case OPT_KEEP_AMBRIX:
            hdrules.keep_ambrix = 1;
            break;
        case OPT_WEAK:
            hdrules.weak_hdveri_depends = 1;
            break;
        case OPT_SPLIT:
            hdrules.split_hdveri_rules = 1;
            break;
        case OPT_IGNORE:
            if (!value)
                usage_exit(1);
            add_ignore(value);
            i++;
            break;
        case OPT_KEEP_UNIT:
            if (!value) {
                fputs("-keep_ambrix_unit requires unit name as next argument\n", stderr);
                usage_exit(1);
            }
            hdrules_set_add(&hdrules.keep_units, value);
            i++;
            break;
        case OPT_DU:
            if (!value)
                usage_exit(1);
            hdrules_set_add(&hdrules.du_units, value);
            // Collecting tests this count for nonzero to decide whether the du_units filter
            // applies at all.
            hdrules.du_count++;
            i++;
            break;
        case OPT_CYGDRIVE:
            hdrules.cygdrive = 1;
            break;
        case OPT_NONE:
            usage_exit(1);
        }
    }
    return library ? library : "work";
}

/* ---- units and entries ---- */

static int hdrules_compiler_kind(int kind)
{
    switch (kind) {
    case LIB_PROGRAM:
    case LIB_VL_CONFIG:
    case LIB_UDP:
    case LIB_VL_PACKAGE:
    case LIB_INTERFACE:
    case LIB_MODULE:
        return HDRULES_VERILOG;
    case LIB_SC_MODULE:
        return HDRULES_SYSTEMC;
    // Everything not listed counts as VHDL, and that includes LIB_OPT_DESIGN. Code that cares
    // about optimized designs must test the kind or the entry's form instead.
    default:
        return HDRULES_VHDL;
    }
}

/* The entry of each unit, found from the unit's record. */
static StrHashTable unit_entries;

// Hashes the address of the unit's record, not its name. The low four bits are dropped because
// aligned addresses vary little there, and the upper half is mixed in: 0x7f0012345670 gives
// 0x01234567 ^ 0x00007f00 = 0x01233a67.
static uint32_t unit_hash(const void *item)
{
    uintptr_t p = (uintptr_t)((const HdrulesEntry *)item)->unit;
    return (uint32_t)(p >> 4) ^ (uint32_t)(p >> 32);
}

// Two entries are equal when they share the same catalogue record; names are not compared.
static int unit_equal(const void *stored, const void *key)
{
    return ((const HdrulesEntry *)stored)->unit == ((const HdrulesEntry *)key)->unit;
}

// Table memory comes from the same allocator as the entries. table_free does nothing, so storage
// the table gives up is not returned piece by piece.
static void *table_alloc(void *, size_t size)
{
    return hdrules_alloc(size);
}
static void table_free(void *, void *) {}

// Searches with a temporary entry in which just the unit is set, since the hash and the comparison
// read no other field. Returns null for a unit that link_unit has not yet registered.
static HdrulesEntry *hdrules_find_entry(const LibInfoUnit *unit)
{
    HdrulesEntry key{};
    key.unit = (void *)unit;
    return (HdrulesEntry *)htab_find(&unit_entries, &key);
}

// Fills the entry from its record and registers it in unit_entries. The unit must be set before
// the insertion and left alone afterwards, because it is the hash key.
static void link_unit(HdrulesEntry *e, LibInfoUnit *u)
{
    e->unit = u;
    // The optimized test comes first, so an optimized design keeps that form whether or not it has
    // a primary.
    e->form = u->kind == LIB_OPT_DESIGN ? HDRULES_OPTIMIZED
              : u->primary              ? HDRULES_SECONDARY
                                        : HDRULES_PRIMARY;
    // The compiler is chosen by the primary's kind, so a secondary gets the same compiler as the
    // unit it belongs to.
    LibInfoUnit *primary = u->primary ? u->primary : u;
    e->compiler = hdrules_compiler_kind(primary->kind);
    e->archive = libinfo_is_archive(u->library);
    const char *lrm = libinfo_unit_prop(u, LIB_LRM_1993);
    e->lrm = lrm ? (unsigned char)lrm[0] : 0;
    const char *tune = libinfo_unit_prop(u, LIB_OPTIONS);
    e->tune_options = tune ? hdrules_strdup(tune) : nullptr;
    htab_insert(&unit_entries, e);
}

/* The library directory for a logical name, as collecting step 1 resolves
** it; recorded among the libraries met. */
static const char *resolve_library(const char *name, int quiet)
{
    const char *path = libmap_resolve(name, hdrules.fullsrcpath, quiet);
    if (!path)
        return nullptr;
    // The resolved path is copied once, and the same copy is recorded and returned, so entries can
    // hold it for the rest of the run.
    char *copy = hdrules_strdup(path);
    hdrules_record_library(name, copy, locmap_substitute_escaped(copy));
    return copy;
}

// True for "_opt" alone or followed by digits up to the end: "_opt" and "_opt12" match, "_opt1a"
// and "_option" do not.
static int is_opt_scratch_name(const char *name)
{
    if (strncmp(name, "_opt", 4) != 0)
        return 0;
    for (const char *p = name + 4; *p; p++)
        if (!rt_char_is_digit(*p))
            return 0;
    return 1;
}

static void collect_units(const char *libname)
{
    const char *libpath = resolve_library(libname, 0);
    if (!libpath)
        hdrules_exit(5);
    LibInfoLibrary *lib = libinfo_get_library(libpath);
    if (!lib)
        hdrules_exit(5);
    // A null result is allowed: rules_unit then stays null, no extra files are added, and the
    // options come from the catalogue.
    LibInfoLibrary *rules = libinfo_open_rules(libpath);
    for (LibInfoUnit *u = libinfo_first_unit(lib); u; u = libinfo_next_unit(u)) {
        if (libinfo_is_protected_unit(u))
            continue;
        // With -du, units not named are dropped before the SystemC check below, so a SystemC unit
        // ends the run just when it was asked for by name. Without -du it is reported and skipped.
        if (hdrules.du_count && !hdrules_set_has(&hdrules.du_units, u->name))
            continue;
        if (u->kind == LIB_OPT_DESIGN && is_opt_scratch_name(u->name))
            continue;
        if (hdrules_set_has(&hdrules.ignore_units, u->name))
            continue;
        if (u->kind == LIB_SC_MODULE) {
            if (hdrules.du_count) {
                msg_emit(MSGNO_SYSTEMC_UNSUPPORTED, 0, u->name);
                hdrules_exit(1);
            }
            msg_emit(MSGNO_SYSTEMC_IGNORED, 0, u->name);
            continue;
        }
        HdrulesEntry *e = hdrules_new_entry(libname, libpath, u->name, "");
        e->own = 1;
        e->rules_unit = rules ? libinfo_find_unit_exact(rules, u->name, nullptr) : nullptr;
        link_unit(e, u);
        for (LibInfoUnit *s = libinfo_first_secondary(u); s; s = s->next) {
            if (hdrules_set_has(&hdrules.ignore_primaries, u->name) &&
                hdrules_set_has(&hdrules.ignore_secondaries, s->name))
                continue;
            // A Verilog unit is expected to have no secondaries here; finding one ends the run.
            // The test follows the ignore check, so a secondary excluded with -ignore does not
            // trigger it.
            if (hdrules_compiler_kind(u->kind) == HDRULES_VERILOG) {
                fprintf(
                    stderr,
                    "** Error: Design unit '%s' was compiled with -fast. Every design unit in library '%s' "
                    "must be compiled without -fast in order for hdrules to work.\n",
                    u->name, libname);
                hdrules_exit(1);
            }
            HdrulesEntry *se = hdrules_new_entry(libname, libpath, u->name, s->name);
            se->own = 1;
            se->rules_unit = rules ? libinfo_find_unit_exact(rules, u->name, s->name) : nullptr;
            link_unit(se, s);
        }
    }
}

// The directory that "work" stands for while one entry's dependencies are read.
// hdrules_read_dependencies sets it before anything calls hdrules_add_dependency.
static const char *current_library;

/* The part of a unit path behind its library directory. */
static const char *behind_library(const char *path, const char *libpath)
{
    size_t n = strlen(libpath);
    return strncmp(path, libpath, n) == 0 ? path + n : path;
}

// A unit is skipped either as a whole or as a unit with secondary; the second case needs a
// nonempty secondary and both names in their sets.
static int ignored(const char *unit, const char *secondary)
{
    return hdrules_set_has(&hdrules.ignore_units, unit) ||
           (secondary && *secondary && hdrules_set_has(&hdrules.ignore_secondaries, secondary) &&
            hdrules_set_has(&hdrules.ignore_primaries, unit));
}

// Turns a reference by name into an edge between entries. An existing entry for the same record is
// reused, otherwise one is created on the spot. A library that cannot be resolved drops the
// dependency, while a unit missing from a resolved library is reported and still gets an entry,
// one without a record.
static void hdrules_add_dependency(HdrulesEntry *e, const char *libname, const char *unit,
                                   const char *secondary)
{
    if (!secondary)
        secondary = "";
    const char *libpath =
        strcmp(libname, "work") == 0 ? current_library : resolve_library(libname, 1);
    if (!libpath)
        return;
    // The "work" case bypassed resolve_library, which does the recording for the other names, so
    // it is recorded here.
    if (strcmp(libname, "work") == 0)
        hdrules_record_library(libname, libpath, locmap_substitute_escaped(libpath));
    LibInfoLibrary *lib = libinfo_get_library(libpath);
    LibInfoUnit *u = lib ? libinfo_find_unit(lib, unit, *secondary ? secondary : nullptr) : nullptr;
    HdrulesEntry *d = u ? hdrules_find_entry(u) : nullptr;
    if (!d) {
        d = hdrules_new_entry(libname, libpath, unit, secondary);
        if (u) {
            StrBuf dir;
            dstr_init(&dir, nullptr, nullptr, nullptr);
            libmap_unit_dir(u, &dir);
            // The secondary is written as a member, "(name)", in an archive library and as a path
            // component, "/name", in a directory one.
            if (*secondary)
                dstr_append_printf(&dir, libinfo_is_archive(lib) ? "(%s)" : "/%s", secondary);
            hdrules_set_path(d, behind_library(dstr_text(&dir), libpath));
            dstr_free(&dir);
            // Registering the new entry lets a later reference to the same unit find it instead of
            // creating another.
            link_unit(d, u);
        } else {
            int sec = *secondary != 0;
            msg_emit(MSGNO_UNIT_NOT_FOUND, 0, libpath, unit, sec ? "(" : "", secondary,
                     sec ? ")" : "");
        }
    }
    hdrules_add_entry_dependency(e, d);
}

/* A source path of a unit: blanks escaped, joined with the source directory
** (with -fullsrcpath) and expanded through the location map. */
static char *source_path(const char *dir, const char *value)
{
    StrBuf b;
    dstr_init(&b, nullptr, nullptr, nullptr);
    hdrules_escape_spaces(&b, value);
    // A value with a drive letter or a leading "$" is left unjoined. Otherwise directory "/proj"
    // and value "a.vhd" give "/proj/a.vhd", which then goes through the location map.
    if (dir && !fs_has_drive_letter(value) && value[0] != '$')
        dstr_prepend_printf(&b, "%s/", dir);
    locmap_expand_in_place(&b);
    char *path = hdrules_strdup(dstr_text(&b));
    dstr_free(&b);
    return path;
}

/* The directory that source files are joined with: only with -fullsrcpath. */
static const char *source_dir(const LibInfoUnit *u)
{
    return hdrules.fullsrcpath ? libinfo_unit_source_dir(u) : nullptr;
}

// Returns 0 when no LIB_SOURCE text was found, in which case prerequisites is not filled. The
// other three kinds may be empty without that counting as a failure.
static int hdrules_collect_sources(HdrulesEntry *e, const LibInfoUnit *u)
{
    const LibInfoUnit *primary = u->primary ? u->primary : u;
    const char *dir = source_dir(u);
    struct {
        int kind;
        IndexedList *list;
    } kinds[] = {{LIB_SOURCE, e->sources},
                 {LIB_SOURCE_HDL, e->hdl_sources},
                 {LIB_SOURCE_PSL, e->psl_files},
                 {LIB_SOURCE_SYSTEMC, e->sc_files}};
    for (auto &k : kinds) {
        int n = libinfo_unit_prop_count(u, k.kind);
        // A unit without a property of this kind of its own borrows the primary's, but still joins
        // it with its own source directory.
        if (n == 0) {
            const char *v = libinfo_unit_prop(primary, k.kind);
            if (v)
                ilist_push_back(k.list, source_path(dir, v));
            continue;
        }
        for (int i = 0; i < n; i++)
            ilist_push_back(k.list, source_path(dir, libinfo_unit_prop_nth(u, k.kind, i)));
    }
    if (ilist_is_empty(e->sources))
        return 0;
    // Sources come first among the prerequisites, followed by the extra files recorded in the
    // rules library. hdrules_unit_options later searches this list to tell source files from
    // options, so it must be complete by then.
    for (IlistNode *n = ilist_first(e->sources); n; n = ilist_next(e->sources, n))
        ilist_push_back(e->prerequisites, ilist_node_item(e->sources, n));
    const LibInfoUnit *ru = (const LibInfoUnit *)e->rules_unit;
    for (int i = 0, n = ru ? libinfo_unit_prop_count(ru, LIB_HDRULES_FILES) : 0; i < n; i++)
        ilist_push_back(e->prerequisites,
                        source_path(dir, libinfo_unit_prop_nth(ru, LIB_HDRULES_FILES, i)));
    return 1;
}

/* The compile options of an entry: the "_hdrules" words when recorded,
** else the catalogue's options. */
static void hdrules_unit_options(HdrulesEntry *e, const LibInfoUnit *u, const char *dir)
{
    const LibInfoUnit *ru = (const LibInfoUnit *)e->rules_unit;
    const char *words = ru ? libinfo_unit_prop(ru, LIB_HDRULES_OPTIONS) : nullptr;
    if (words && *words) {
        // For VHDL, or when Verilog rules are split, source names are taken out of the recorded
        // words; otherwise they stay in the options.
        int drop_files = e->compiler == HDRULES_VHDL || hdrules.split_hdveri_rules;
        std::string text, word;
        // Each "|" ends a word, and text after the last one is not used. For a VHDL unit with
        // source a.vhd, "-2008|a.vhd|" keeps "-2008" and drops "a.vhd", leaving the options
        // "-2008".
        for (const char *p = words; *p; p++) {
            if (*p != '|') {
                word += *p;
                continue;
            }
            // The word is put through the same conversion as the sources, otherwise the search in
            // prerequisites could not match them.
            char *joined = source_path(dir, word.c_str());
            int is_source = ilist_find(e->prerequisites, joined) != nullptr;
            std::string kept;
            if (drop_files && (word == "-pslfile" || is_source)) {
                word.clear();
                continue;
            }
            // A source under -fullsrcpath is written in its joined form, whose blanks are already
            // escaped; other words containing a blank are quoted so that they stay one argument.
            if (hdrules.fullsrcpath && is_source)
                kept = joined;
            else if (word.find(' ') != std::string::npos)
                kept = "\"" + word + "\"";
            else
                kept = word;
            if (word == "-ambrix_unitsinfo")
                e->ambrix = 1;
            if (!text.empty())
                text += ' ';
            text += kept;
            word.clear();
        }
        // When every word was dropped the options are null, yet the catalogue is not consulted,
        // because words were recorded.
        e->options = text.empty() ? nullptr : hdrules_strdup(text.c_str());
        e->options_from_catalogue = 0;
        return;
    }
    // LIB_EXT_OPTIONS takes precedence over LIB_OPTIONS, and an empty text counts as absent.
    const char *o = libinfo_unit_prop(u, LIB_EXT_OPTIONS);
    if (!o || !*o)
        o = libinfo_unit_prop(u, LIB_OPTIONS);
    e->options = o && *o ? hdrules_strdup(o) : nullptr;
    e->options_from_catalogue = 1;
}

/* The units an optimized design was built from, as its "_deps" file lists
** them.  Without -fullsrcpath they are looked up in the design's own
** library. */
static void read_optimized_dependencies(HdrulesEntry *e, const LibInfoUnit *u)
{
    OptDepsContext *context = optdeps_new_context();
    // A file that cannot be read is reported and the run goes on, with no dependencies for this
    // design. The context is released on both paths.
    if (!optdeps_load(context, u)) {
        fprintf(
            stderr,
            "** Error: Could not read dependency file of optimized design unit %s in library %s.\n",
            e->unit_name, e->library_name);
    } else {
        for (int i = 0, n = optdeps_unit_count(context); i < n; i++) {
            const char *shown = nullptr, *lib = nullptr, *unit = nullptr, *sec = nullptr;
            if (!optdeps_get_unit(context, i, &shown, &lib, &unit, &sec) || !unit ||
                ignored(unit, sec))
                continue;
            std::string libname = hdrules.fullsrcpath && lib ? lib : e->library_name;
            std::string unitname = unit, secname = sec ? sec : "";
            hdrules_add_dependency(e, libname.c_str(), unitname.c_str(), secname.c_str());
        }
    }
    optdeps_clear_context(context);
    optdesign_free(context);
}

/* The top-level designs of an optimized design as its optimiser command
** names them. */
static void hdrules_form_tops(HdrulesEntry *e)
{
    // Builds a blank-separated list such as "work.top\(fast\)", with the parentheses escaped by
    // backslashes. It relies on hdrules_find_entry, so it has to run after the dependencies of all
    // own entries have been read.
    const LibInfoUnit *u = (const LibInfoUnit *)e->unit;
    std::string tops;
    for (int i = 0, n = libinfo_unit_prop_count(u, LIB_OPT_TOP_LEVEL); i < n; i++) {
        // Copied because the parser takes writable text; the copy must outlive the names it
        // returns, which are used until the end of this pass.
        std::string buffer = libinfo_unit_prop_nth(u, LIB_OPT_TOP_LEVEL, i);
        char *lib = nullptr, *unit = nullptr, *sec = nullptr;
        int flag = 0;
        if (!optdeps_parse_top_level(&buffer[0], &lib, &unit, &sec, &flag) || !lib || !unit)
            continue;
        std::string shown_lib = strcmp(lib, "<null>") == 0 ? "\\(null\\)" : lib;
        int keep_secondary = sec && *sec;
        if (keep_secondary && strcmp(lib, "<null>") != 0) {
            // Here "work" means the library of the optimized design itself, not the one last
            // stored in current_library.
            const char *path = strcmp(lib, "work") == 0
                                   ? e->library_path
                                   : libmap_resolve(lib, hdrules.fullsrcpath, 1);
            LibInfoLibrary *l = path ? libinfo_get_library(path) : nullptr;
            LibInfoUnit *with = l ? libinfo_find_unit(l, unit, sec) : nullptr;
            LibInfoUnit *alone = l ? libinfo_find_unit(l, unit, nullptr) : nullptr;
            HdrulesEntry *alone_entry = alone ? hdrules_find_entry(alone) : nullptr;
            // The secondary is left out when the pair has no entry of its own but the unit alone
            // has one and is a module or program. "work.top(fast)" then becomes "work.top", the
            // name that has an entry.
            if (!(with && hdrules_find_entry(with)) && alone_entry &&
                (alone->kind == LIB_MODULE || alone->kind == LIB_PROGRAM))
                keep_secondary = 0;
        }
        if (!tops.empty())
            tops += ' ';
        tops += shown_lib + "." + unit;
        if (keep_secondary)
            tops += std::string("\\(") + sec + "\\)";
    }
    e->tops = hdrules_strdup(tops.c_str());
}

// Fills one entry: path, sources, options, then dependencies. A step that fails is reported and
// ends the work on this entry alone, so the run continues with what was gathered. The entry must
// have a unit record.
static void hdrules_read_dependencies(HdrulesEntry *e)
{
    LibInfoUnit *u = (LibInfoUnit *)e->unit;
    StrBuf b;
    dstr_init(&b, nullptr, nullptr, nullptr);
    if (!libmap_unit_path_by_name(e->library_path, e->unit_name,
                                  *e->secondary_name ? e->secondary_name : nullptr, &b)) {
        int sec = *e->secondary_name != 0;
        msg_emit(MSGNO_UNIT_NOT_FOUND, 0, e->library_path, e->unit_name, sec ? "(" : "",
                 e->secondary_name, sec ? ")" : "");
        dstr_free(&b);
        return;
    }
    hdrules_set_path(e, behind_library(dstr_text(&b), e->library_path));
    dstr_free(&b);
    current_library = e->library_path;
    // An optimized design takes its dependencies from its own file and has no sources or compile
    // options read here.
    if (u->kind == LIB_OPT_DESIGN) {
        read_optimized_dependencies(e, u);
        return;
    }
    if (!hdrules_collect_sources(e, u)) {
        fprintf(stderr, "** Error: Could not get source file name from %s.\n", e->path);
        return;
    }
    // Must follow hdrules_collect_sources, whose prerequisites list it searches.
    hdrules_unit_options(e, u, source_dir(u));
    int vhdl = libinfo_is_vhdl_unit(u);
    for (LibInfoPropNode *n = libinfo_unit_next_prop(u, nullptr, LIB_DEPENDS); n;
         n = libinfo_unit_next_prop(u, n, LIB_DEPENDS)) {
        char *lib = nullptr, *unit = nullptr, *sec = nullptr, *fourth = nullptr;
        /* The parts are new texts of the checked allocation. */
        if (!libinfo_parse_depends(n, &lib, &unit, &sec, &fourth, vhdl))
            msg_emit(MSGNO_BAD_LIB_DEPENDENCY, 0, libinfo_value_get_text(n->value));
        else if (unit && !ignored(unit, sec))
            hdrules_add_dependency(e, lib ? lib : "work", unit, sec);
        // Reached after a bad record, an ignored unit and an added dependency alike, so the parts
        // are released once per pass whichever branch ran.
        for (char *part : {lib, unit, sec, fourth})
            mem_free(part);
    }
}

/* Start-up step 9: the plug-in may add an argument file of its own. */
static int preprocess_step(ToolSession *s)
{
    // Hands the plug-in the whole command line as one blank-separated text. A file it names is
    // appended as "-f file", which the next step expands like one given by the user. A failure is
    // only remembered here and takes effect in hdrules_exit.
    if (!ambrix_plugin_available())
        return 0;
    std::string command;
    for (int i = 0; i < s->argc; i++)
        command += (i ? " " : "") + std::string(s->argv[i]);
    const char *file = nullptr;
    if (!ambrix_preprocess_hdrules(command.c_str(), &file))
        hdrules.preprocess_failed = 1;
    else if (file) {
        argv_append_word(&s->argc, &s->argv, "-f");
        argv_append_word(&s->argc, &s->argv, file);
    }
    return 0;
}

/* Start-up step 10: "-f" files. */
static int expand_step(ToolSession *s)
{
    if (argfile_expand_argv(&s->argc, &s->argv) != 0)
        hdrules_exit(TOOL_EXIT_USAGE);
    return 0;
}

int main(int argc, char **argv)
{
    // The order matters: preprocess_step may append a "-f" pair that expand_step has to see.
    static const ToolStepFunction own_steps[] = {preprocess_step, expand_step};
    int status = tool_startup(&session, "hdrules", argc, argv, usage_text, own_steps);
    if (status != 0)
        hdrules_exit(status);
    // Start-up may already have set this flag, so its value is carried across hdrules_init and put
    // back afterwards.
    int preprocess_failed = hdrules.preprocess_failed;
    hdrules_use_pool(session.pool);
    hdrules_init();
    hdrules.preprocess_failed = preprocess_failed;
    // The steps may have changed the argument list, so the session's version replaces the one main
    // was given.
    argc = session.argc;
    argv = session.argv;
    const char *libname = parse_options(argc, argv);
    // The table must exist before collect_units, which registers entries through link_unit.
    htab_init(&unit_entries, unit_hash, unit_equal, table_alloc, table_free, nullptr, nullptr, 100);
    collect_units(libname);
    // The list head is taken before dependencies add entries. The next loop starts again from
    // hdrules.entries, and it tests the unit because entries for units that were not found have no
    // record.
    HdrulesEntry *own = hdrules.entries;
    for (HdrulesEntry *e = own; e; e = e->next)
        hdrules_read_dependencies(e);
    for (HdrulesEntry *e = hdrules.entries; e; e = e->next)
        if (e->unit && e->form == HDRULES_OPTIMIZED)
            hdrules_form_tops(e);
    hdrules_group_rules();
    /* The stream's own answer counts a reader that closed the pipe (a
    ** makefile read by head) as a failure, which it is not: who stopped
    ** reading wanted no more. */
    hdrules_write_makefile(stdout);
    if (namedfile_stdout_error() != 0) {
        fprintf(stderr, "** Error: Could not write the makefile.\n");
        hdrules_exit(7);
    }
    hdrules_exit(0);
}
