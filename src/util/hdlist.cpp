/*
** hdlist: lists the design units of a design library, or of every library
** that the configuration file chain maps ("-all"), in the default or the
** older ("-compat") form, optionally with every property ("-l") or one
** property ("-prop") of each unit, and the SystemC and DPI object
** directories of a library.  Everything goes to the log stream.
*/
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dstr.h"
#include "fs.h"
#include "hdlist_scan.h"
#include "hdlname.h"
#include "ini.h"
#include "libinfo.h"
#include "libmap.h"
#include "pool.h"
#include "msg.h"
#include "sys.h"
#include "tool_startup.h"

/* A -prop keyword: the letters that select it, its kind and its label. */
struct HdlistProp {
    // Shown whole in the usage text, but only its first letters are compared with the argument.
    const char *keyword;
    // Both the least length of an argument and the number of letters compared. With 2 for "dir",
    // "di" and "dixy" select it and "d" does not.
    int letters;
    int kind;
    // Null for the two kinds that hdlist_print_value prints in fixed words under -prop, without
    // using a label.
    const char *label;
};

// No row's selecting letters begin another's, so at most one row matches and the order matters
// only for the usage text. A new keyword must keep to this: "opcode" and "options" need three
// letters because they share "op".
static const HdlistProp hdlist_props[] = {
    {"archcfg", 1, LIB_CONFIG_ARCH, "Configuration for arch"},
    {"pdu", 1, LIB_HDTUNE_BLACKBOX, "Preoptimized design unit"},
    {"body", 1, LIB_NEEDS_BODY, "Needs a body"},
    {"default", 2, LIB_DEFAULTS, "Compile defaults"},
    {"dir", 2, LIB_SOURCE_DIR, "Source directory"},
    {"dpnd", 2, LIB_DEPENDS, "Depends on"},
    {"entcfg", 1, LIB_CONFIG_ENTITY, "Configuration for entity"},
    {"inline", 1, LIB_INLINE, "Module Inlined"},
    {"lock", 2, LIB_LOCKED_DU, nullptr},
    {"lrm", 2, LIB_LRM_1993, "Language standard"},
    {"mtime", 1, LIB_SOURCE_MTIME, "Source modified time"},
    {"name", 1, LIB_SHORT_NAME, "Short name"},
    {"opcode", 3, LIB_OBJECT_VERSION, "Opcode format"},
    {"options", 3, LIB_OPTIONS, "Compile options"},
    {"fulloptions", 1, LIB_EXT_OPTIONS, "Compile options (full)"},
    {"root", 1, LIB_HDVERI_ROOT, "Optimized Verilog design root"},
    {"src", 1, LIB_SOURCE, "Source file"},
    {"top", 1, LIB_OPT_TOP_LEVEL, nullptr},
    {"ver", 1, LIB_VERSION, "Version number"},
    {"hdveriv", 3, LIB_VERILOG_VER, "Verilog Version"},
    {"hdtunev", 3, LIB_HDVERI_OPT_VER, "Verilog Optimized Version"},
};

// Only the start of the usage text; hdlist_own_step adds a line for each keyword in hdlist_props.
static const char hdlist_usage_head[] =
    "Usage: hdlist -help|-usage\n"
    "       hdlist [-l | [-prop <prop>]] [-r] [-obj] [-all | [-lib <path>]] "
    "[-tarvenixini <ini_filepath>]  [<primary>]\n"
    "          where <prop>=\n";

// Filled by hdlist_options and then read by the printing functions, so that they need not pass the
// options along. The exception is status, which the -all walk writes.
static struct {
    bool all = false;
    bool lib_given = false;
    std::string lib = "work";
    bool long_listing = false;
    // Points into hdlist_props, or is null without -prop. Never set together with long_listing, as
    // the options refuse that pair.
    const HdlistProp *prop = nullptr;
    bool recursive = false;
    bool obj = false;
    bool compat = false;
    const char *unit = nullptr;
    // Set by hdlist_all_entry when a library cannot be listed. Later libraries do not reset it, so
    // one failure shows in the exit status although the walk goes on.
    int status = TOOL_EXIT_OK;
} hdlist;

static ToolSession session;
// Static because session.usage points into its buffer for the rest of the run.
static std::string hdlist_usage;

/* The listing goes to the log stream without a flush a line: a large
** library lists in a few writes.  Messages flush it as they print, so the
** two keep their order. */
__attribute__((format(printf, 1, 2))) static void out(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(log_stream_get(), format, args);
    va_end(args);
}

/* The -prop keyword that arg selects by its leading letters, or none.
** The old keyword "bbox" selects pdu after a warning. */
const HdlistProp *hdlist_decode_prop(const char *arg)
{
    // Must come before the table search, where the one letter b would select "body". Replacing arg
    // lets the search find the pdu row as usual.
    if (arg[0] == 'b' && arg[1] == 'b') {
        msg_emit(MSGNO_OPTION_DEPRECATED, 0, "-bbox", "-pdu");
        arg = "pdu";
    }
    // An argument shorter than a row's letter count cannot match it, so an empty one, or "op",
    // gives null and the caller refuses it.
    for (const HdlistProp &p : hdlist_props) {
        size_t n = (size_t)p.letters;
        if (strlen(arg) >= n && strncmp(arg, p.keyword, n) == 0)
            return &p;
    }
    return nullptr;
}

/* Start-up step: the configuration file in use and the property kinds,
** whose descriptions the usage text shows. */
static int hdlist_own_step(ToolSession *)
{
    (void)GetIniFilePath();
    libinfo_init();
    tzset(); /* once, for the modification times of "-l" */
    hdlist_usage = hdlist_usage_head;
    for (const HdlistProp &p : hdlist_props) {
        // A kind without a description still gets its keyword line, with nothing after the tab.
        const char *d = libinfo_kind_description(p.kind);
        hdlist_usage += std::string("            ") + p.keyword + ":\t" + (d ? d : "") + "\n";
    }
    // Taken only after the last addition, since a growing string may move its buffer. The string
    // must not be changed after this.
    session.usage = hdlist_usage.c_str();
    return 0;
}

// Gives a value as one line of text whatever its type. Null text and a null list give an empty
// string.
static std::string value_text(const LibInfoValue *v)
{
    char number[64];
    switch (v->type) {
    case LIBINFO_INT:
        snprintf(number, sizeof number, "%d", (int)v->v.i);
        return number;
    case LIBINFO_FLOAT:
        snprintf(number, sizeof number, "%g", v->v.f);
        return number;
    case LIBINFO_TEXT:
        return v->v.s ? v->v.s : "";
    }
    // Reached for lists only, as the other types have returned. Elements are converted by the same
    // function, so nested lists come out flat: 1 followed by the list (a, b) gives "1 a b". This
    // string hides the function out within this scope.
    std::string out;
    for (uint32_t i = 0; v->v.list && i < v->v.list->count; i++) {
        const LibInfoValue *e = v->v.list->elems[i];
        if (!e)
            continue;
        if (!out.empty())
            out += ' ';
        out += value_text(e);
    }
    return out;
}

// Takes the first field of an object version value. A letter not in the list gives a fixed text
// instead of an error, so that the rest of the line is still printed.
static const char *edition_word(char c)
{
    switch (c) {
    case 'B':
        return "QUINDAR";
    case 'E':
        return "KORA";
    case 'L':
        return "KORA-64";
    case 'P':
        return "VELLO";
    case 'T':
        return "MERISK";
    case 'V':
        return "ONDREL";
    case 'W':
        return "PALTORN";
    case 'X':
        return "DRAVA";
    }
    return "<Unknown Object Type>";
}

// Takes the second field of the same value, and like edition_word never returns null.
static const char *compiler_word(char c)
{
    switch (c) {
    case 'C':
        return "HDVHD";
    case 'L':
        return "HDVERI";
    case 'O':
        return "HDVHD/HDVERI";
    }
    return "<Unknown Compiler>";
}

// The longest version or object version text that hdlist_print_version shows.
enum { HDLIST_FIELD_MAX = 1023 };

/* "edition;compiler;version;object version", the object version being the
** rest of the value. */
static void hdlist_print_version(const char *label, const std::string &value)
{
    // The first two fields are single letters, so the third starts at index 4 and this finds the
    // semicolon that ends it. In "L;C;2.1;7" that is index 7.
    size_t third_end = value.size() < 4 ? std::string::npos : value.find(';', 4);
    // Checks for the two one-letter fields and a version that is not empty. Any other value is
    // printed as it stands.
    bool three = value.size() >= 5 && value[1] == ';' && value[3] == ';' && value[4] != ';';
    if (!three) {
        out("    %s: %s\n", label, value.c_str());
        return;
    }
    // Without a closing semicolon the version runs to the end of the value: "L;C;2.1" has 7
    // characters, so its length is 3 and the object version stays unknown.
    size_t third_len = (third_end == std::string::npos ? value.size() : third_end) - 4;
    std::string version = value.substr(4, std::min<size_t>(third_len, HDLIST_FIELD_MAX));
    std::string object = "<Unknown Version>";
    // The rest is used only if the version was not cut and something follows its semicolon. For
    // "L;C;2.1;7" the line reads "2.1; HDVHD KORA-64 Object version 7".
    if (third_len <= HDLIST_FIELD_MAX && third_end != std::string::npos &&
        third_end + 1 < value.size())
        object = value.substr(third_end + 1, HDLIST_FIELD_MAX);
    out("    %s: %s; %s %s Object version %s\n", label, version.c_str(), compiler_word(value[2]),
        edition_word(value[0]), object.c_str());
}

// Gives the name to show for a unit that is depended on. At most one suffix is removed, the VHDL
// one being tried first, and a name with neither is returned unchanged.
static std::string without_suffix(const char *name)
{
    if (hdlname_has_vhdl_suffix(name))
        return hdlname_strip_vhdl_suffix(name, nullptr);
    if (hdlname_has_sv_equiv_suffix(name))
        return hdlname_strip_sv_equiv_suffix(name, nullptr);
    return name;
}

static void hdlist_print_depends(const char *label, const LibInfoPropNode *node, bool vhdl)
{
    const char *text = libinfo_value_get_text(node->value);
    // All four start as null because the loop at the end hands each of them to mem_free, whether
    // or not the parse succeeded or filled them.
    char *lib = nullptr, *unit = nullptr, *sec = nullptr, *fourth = nullptr;
    // Text that cannot be parsed is still shown, in its raw form, so the property does not vanish
    // from the listing.
    if (!text || !libinfo_parse_depends(node, &lib, &unit, &sec, &fourth, vhdl)) {
        out("    %s: %s\n", label, text ? text : "");
    } else {
        std::string shown = without_suffix(unit ? unit : "");
        // The leading code is normally one character; after '^' it takes two, so both are printed.
        if (text[0] == '^')
            out("    %s: %c%c %s %s", label, text[0], text[1], lib ? lib : "", shown.c_str());
        else
            out("    %s: %c %s %s", label, text[0], lib ? lib : "", shown.c_str());
        if (sec)
            out(" %s", sec);
        if (fourth)
            out(" %s", fourth);
        out("\n");
    }
    // The parsed parts belong to this function, so they are released here after the last use of
    // lib, sec and fourth.
    for (char *part : {lib, unit, sec, fourth})
        mem_free(part);
}

/* One property in the form of its kind, under label. */
static void hdlist_print_value(const LibInfoUnit *u, const LibInfoPropNode *node, const char *label)
{
    const LibInfoValue *v = node->value;
    std::string value = value_text(v);
    switch (v->kind) {
    case LIB_LRM_1993: {
        static const char *const years[] = {"1987", "1993", "2002", "2008"};
        // An empty value gives 0, which lies outside '0' to '3' and so prints "<Unknown>" without
        // indexing the table. A value of "1" prints "1 (VHDL-1993)".
        char c = value.empty() ? 0 : value[0];
        out("    %s: %s (VHDL-%s)\n", label, value.c_str(),
            c >= '0' && c <= '3' ? years[c - '0'] : "<Unknown>");
        return;
    }
    case LIB_DEPENDS:
        hdlist_print_depends(label, node, libinfo_is_vhdl_unit(u));
        return;
    // The location comes from the unit, not from this node's value, and label is not used.
    case LIB_LINE: {
        const char *file = nullptr;
        int line = 0;
        libinfo_unit_source_line(u, &file, &line);
        out("    Start location: %s:%d\n", file ? file : "", line);
        return;
    }
    case LIB_OBJECT_VERSION:
        hdlist_print_version(label, value);
        return;
    case LIB_DEFAULTS: {
        // Turns every other space into '=', starting with the first, so that "a 1 b 2" becomes
        // "a=1 b=2". Each space counts, so the value must alternate names and values with single
        // spaces between them.
        bool equals = true;
        for (char &c : value)
            if (c == ' ') {
                if (equals)
                    c = '=';
                equals = !equals;
            }
        out("    %s: %s\n", label, value.c_str());
        return;
    }
    case LIB_SOURCE_MTIME: {
        /* ctime's text; ctime itself would read the time-zone file again
        ** for every line. */
        time_t seconds = (time_t)strtoll(value.c_str(), nullptr, 10);
        struct tm tm;
        char when[64];
        // Depends on the tzset in hdlist_own_step, because localtime_r need not set the time zone
        // itself. The text from asctime_r ends with a newline, so the format below has none and
        // the fallback supplies it.
        if (!localtime_r(&seconds, &tm) || !asctime_r(&tm, when))
            strcpy(when, "\n");
        out("    %s: %s", label, when);
        return;
    }
    case LIB_VHDL_GENERIC_PKG: {
        // The value may be stored as a number or as text. Text that is not a number counts as 0
        // and so gets the BAD line.
        int n = v->type == LIBINFO_INT ? v->v.i : atoi(value.c_str());
        out(n == 1   ? "    Generic package\n"
            : n == 2 ? "    Instance of a generic package\n"
                     : "    BAD GENERIC PACKAGE PROPERTY\n");
        return;
    }
    case LIB_DBGSYM_FILE: {
        // Here 0 is a normal value that prints nothing; only numbers other than 0 and 1 are
        // reported as bad.
        int n = v->type == LIBINFO_INT ? v->v.i : atoi(value.c_str());
        if (n == 1)
            out("    Debug Symbol file exists\n");
        else if (n != 0)
            out("    BAD DBGSYM PROPERTY\n");
        return;
    }
    case LIB_OPT_TOP_LEVEL:
        // Under -prop the label would be empty, as the table has none for this kind. Under -l it
        // is the kind's description, and the general line at the end is used.
        if (hdlist.prop) {
            out("    Top Level model: %s\n", value.c_str());
            return;
        }
        break;
    case LIB_LOCKED_DU:
        // As with the top level kind, the fixed words stand in for the label that the table lacks.
        if (hdlist.prop) {
            out("    Design unit locked\n");
            return;
        }
        break;
    }
    // The general form, for kinds without a case of their own and for the two that leave the
    // switch under -l.
    out("    %s: %s\n", label, value.c_str());
}

/* "-l": every property with a description, kinds 512 to 1023 left out. */
static void hdlist_print_properties(const LibInfoUnit *u)
{
    for (const LibInfoPropNode *n = u->props; n; n = n->next) {
        if (!n->value)
            continue;
        int kind = n->value->kind;
        if (kind >= 512 && kind < 1024)
            continue;
        // Serves as the label too. A kind without a description is internal to the listing's eyes
        // and is passed over.
        const char *d = libinfo_kind_description(kind);
        if (d && *d)
            hdlist_print_value(u, n, d);
    }
}

/* "-prop": the properties of the selected kind. */
static void hdlist_print_property(const LibInfoUnit *u)
{
    // Goes on after a match, since a unit can hold several properties of one kind, such as one for
    // each unit it depends on.
    for (const LibInfoPropNode *n = u->props; n; n = n->next)
        if (n->value && n->value->kind == hdlist.prop->kind)
            hdlist_print_value(u, n, hdlist.prop->label ? hdlist.prop->label : "");
}

// Falls back to the unit's own name when it has no primary.
static const char *primary_name(const LibInfoUnit *u)
{
    return u->primary ? u->primary->name : u->name;
}

/* The older form: a fixed word per kind; other kinds print nothing. */
static void hdlist_print_unit(const LibInfoUnit *u)
{
    // Stays null for a kind not listed below, which is how such a unit prints nothing. Forms that
    // start with two spaces set a unit off under its primary.
    const char *form = nullptr;
    const char *name = u->name;
    switch (u->kind) {
    case LIB_ENTITY:
        form = "ENTITY %s\n";
        break;
    case LIB_VH_CONTEXT_DECL:
        form = "CONTEXT DECLARATION %s\n";
        break;
    case LIB_PROGRAM:
        form = "PROGRAM %s\n";
        break;
    case LIB_MODULE:
        form = "MODULE %s\n";
        break;
    case LIB_CONFIG:
    case LIB_VL_CONFIG:
        form = "CONFIG %s\n";
        break;
    case LIB_PACKAGE:
    case LIB_VL_PACKAGE:
        form = "PACKAGE %s\n";
        break;
    case LIB_INTERFACE:
        form = "INTERFACE %s\n";
        break;
    case LIB_UDP:
        form = "UDP %s\n";
        break;
    case LIB_ARCH:
        form = "  ARCH %s\n";
        break;
    case LIB_PKG_BODY:
        form = "  PACKAGE BODY %s\n";
        // A body is shown under the name of the package it belongs to rather than its own.
        name = primary_name(u);
        break;
    case LIB_MODULE_ARCH:
        form = "  Optimized Module %s\n";
        break;
    case LIB_PROGRAM_ARCH:
        form = "  Optimized Program %s\n";
        break;
    case LIB_VL_CONFIG_ARCH:
        form = "  Optimized Configuration %s\n";
        break;
    case LIB_VL_PACKAGE_ARCH:
        form = "  Optimized Package %s\n";
        break;
    case LIB_UDP_ARCH:
        form = "  Optimized UDP %s\n";
        break;
    case LIB_SC_MODULE:
        form = "SYSTEMC MODULE %s\n";
        break;
    case LIB_OPT_DESIGN:
        form = "OPTIMIZED DESIGN %s\n";
        break;
    }
    // The form is used as the format string, so each one above must hold exactly one %s.
    if (form)
        out(form, name);
}

static void hdlist_print_unit_line(const LibInfoUnit *u)
{
    if (hdlist.compat) {
        hdlist_print_unit(u);
        return;
    }
    const char *d = libinfo_kind_description(u->kind);
    // Optimized kinds are indented by two spaces, like the secondary forms of hdlist_print_unit. A
    // package body again takes its primary's name.
    if (libinfo_is_optimized_kind(u->kind))
        out("  %s %s\n", d ? d : "", u->kind == LIB_PKG_BODY ? primary_name(u) : u->name);
    else
        out("%s %s\n", d ? d : "", u->name);
}

/* A package whose name carries the VHDL suffix, or a Verilog package with
** the equivalent suffix, stands for the unit of the plain name. */
static const LibInfoUnit *stand_in(const LibInfoUnit *u)
{
    std::string plain;
    if (u->kind == LIB_PACKAGE && hdlname_has_vhdl_suffix(u->name))
        plain = hdlname_strip_vhdl_suffix(u->name, nullptr);
    else if (u->kind == LIB_VL_PACKAGE && hdlname_has_sv_equiv_suffix(u->name))
        plain = hdlname_strip_sv_equiv_suffix(u->name, nullptr);
    else
        return u;
    // The search stays in the library that holds u, so the listing does not move to another one.
    LibInfoLibrary *lib = u->library;
    LibInfoUnit *found = libinfo_find_unit_exact(lib, plain.c_str(), nullptr);
    if (!found) {
        std::string enclosed = "\\" + plain + "\\";
        found = libinfo_find_unit_exact(lib, enclosed.c_str(), nullptr);
    }
    // With no such unit the suffixed one is listed itself, so the result is never null.
    return found ? found : u;
}

static void hdlist_list_unit(const LibInfoUnit *u, bool secondaries)
{
    // Comes before anything else is printed, so that a protected unit shows one line only, without
    // its properties or secondaries.
    if (libinfo_is_protected_unit(u)) {
        const char *shown = libinfo_shown_name(u);
        out("PROTECTED DU %s\n", shown ? shown : "");
        return;
    }
    u = stand_in(u);
    hdlist_print_unit_line(u);
    if (hdlist.long_listing)
        hdlist_print_properties(u);
    else if (hdlist.prop)
        hdlist_print_property(u);
    // The inner call passes false, so the listing goes one level down and no further. Secondaries
    // pass the same protection check and get their properties printed too.
    if (secondaries)
        for (const LibInfoUnit *s = u->secondaries; s; s = s->next)
            hdlist_list_unit(s, false);
}

static void hdlist_list_units(const LibInfoLibrary *lib)
{
    // In a whole library the secondaries are shown only with -r, whereas hdlist_one_library always
    // shows them for a unit that was named.
    for (const LibInfoUnit *u = lib->units; u; u = u->next)
        hdlist_list_unit(u, hdlist.recursive);
}

// The order is shared with the labels in hdlist_print_library_info, which are matched by index; a
// change here needs the same change there.
static const int hdlist_header_kinds[] = {LIB_INFO_VENDOR,  LIB_INFO_VERSION, LIB_INFO_DEPEND,
                                          LIB_INFO_MAPPING, LIB_INFO_TARGET,  LIB_INFO_MAX_OPTS};

static void hdlist_print_library_props(const LibInfoLibrary *lib)
{
    // A property that the library does not have gives null and prints no line.
    for (int kind : hdlist_header_kinds)
        if (const char *v = libinfo_library_prop(lib, kind))
            out("%s : %s\n", libinfo_kind_description(kind), v);
    if (const char *v = libinfo_library_prop(lib, LIB_LOCKED))
        out("%s : %s\n", libinfo_kind_description(LIB_LOCKED), v);
}

static void hdlist_print_library_info(const LibInfoLibrary *lib)
{
    // One label for each element of hdlist_header_kinds, in the same order. The loop runs by the
    // length of this array, so it must not be the longer of the two.
    static const char *const labels[] = {"Library Vendor",        "Library Version",
                                         "Explicit Dependencies", "Mapping Name",
                                         "Target Directory",      "Maximum Unnamed Designs"};
    for (size_t i = 0; i < sizeof labels / sizeof labels[0]; i++)
        if (const char *v = libinfo_library_prop(lib, hdlist_header_kinds[i]))
            out("%s : %s\n", labels[i], v);
    // Only the presence of the property counts in this form; its value is not shown.
    if (libinfo_library_prop(lib, LIB_LOCKED))
        out("Library Locked\n");
}

static void hdlist_list_library(const LibInfoLibrary *lib)
{
    // With -prop just the units and the chosen property are wanted, so the library's own lines are
    // left out.
    if (!hdlist.prop) {
        if (hdlist.compat)
            hdlist_print_library_info(lib);
        else
            hdlist_print_library_props(lib);
    }
    hdlist_list_units(lib);
}

/* Object directories under "_sc" and "_dpi", each group under its header
** once its first entry comes. */
static int hdlist_list_object_dirs(const char *path)
{
    std::vector<std::string> dirs;
    if (hdlist_scan_object_dirs(path, nullptr, nullptr, &dirs, HDLIST_SCAN_ALL) != 0)
        return TOOL_EXIT_NOT_FOUND;
    // The closing slash keeps a directory whose name merely begins with _sc or _dpi from being
    // counted in a group.
    const std::string sc = std::string(path) + "/_sc/", dpi = std::string(path) + "/_dpi/";
    bool sc_header = false, dpi_header = false;
    for (const std::string &d : dirs) {
        // Each header is printed once, so the scan must deliver the entries group by group; mixed
        // entries would appear under the wrong header. Once a header is out, later entries of its
        // group fail both tests and go straight to the print below.
        if (d.compare(0, sc.size(), sc) == 0 && !sc_header) {
            out("SYSTEMC OBJECT DIRECTORIES\n");
            sc_header = true;
        } else if (d.compare(0, dpi.size(), dpi) == 0 && !dpi_header) {
            out("DPI OBJECT DIRECTORIES\n");
            dpi_header = true;
        }
        out("    %s\n", fs_basename(d.c_str()));
    }
    return TOOL_EXIT_OK;
}

static int hdlist_one_library()
{
    const char *path = libmap_resolve_path(hdlist.lib.c_str(), 0);
    if (!path)
        return TOOL_EXIT_NOT_FOUND;
    // Kept as a copy because the path is needed again at the end, after other library calls have
    // been made.
    std::string libpath = path;
    LibInfoLibrary *lib = libinfo_get_library(libpath.c_str());
    if (!lib)
        return TOOL_EXIT_NOT_FOUND;
    if (hdlist.unit) {
        LibInfoUnit *u = libinfo_find_unit(lib, hdlist.unit, nullptr);
        // A protected unit gets the same answer as one that does not exist.
        if (!u || libinfo_is_protected_unit(u)) {
            msg_emit(MSGNO_UNIT_NOT_FOUND, 0, hdlist.lib.c_str(), hdlist.unit, "", "", "");
            return TOOL_EXIT_NO_UNIT;
        }
        // With -obj the unit is still looked up, so a wrong name fails, but nothing about it is
        // printed.
        if (!hdlist.obj) {
            if (!hdlist.prop)
                hdlist.compat ? hdlist_print_library_info(lib) : hdlist_print_library_props(lib);
            hdlist_list_unit(u, true);
        }
    } else if (!hdlist.obj) {
        hdlist_list_library(lib);
    }
    // Reached with or without -obj, so the object directories close every listing of a single
    // library, and their scan decides the exit status.
    return hdlist_list_object_dirs(libpath.c_str());
}

static void hdlist_all_entry(const char *name, const char *value, void *)
{
    out("\nhdlist for Library %s\n", name);
    // An empty mapping means that the library's name is itself tried as a directory, relative to
    // the current one if it is not absolute.
    const char *dir = *value ? value : name;
    if (!*value && !fs_is_dir(name)) {
        out("** Warning: No mapping and no local directory found for library \"%s\".\n", name);
        // Returning without a listing lets the walk go on to the next library, while the failure
        // is kept for hdlist_all_libraries.
        hdlist.status = TOOL_EXIT_NOT_FOUND;
        return;
    }
    LibInfoLibrary *lib = libinfo_get_library(dir);
    if (!lib) {
        msg_emit(MSGNO_LIBRARY_ACCESS, 0, name, dir);
        hdlist.status = TOOL_EXIT_NOT_FOUND;
        return;
    }
    hdlist_list_library(lib);
}

static int hdlist_all_libraries()
{
    const char *file = GetIniFilePath();
    // Without a configuration file there are no mappings to walk, which is not treated as a
    // failure.
    if (!file)
        return TOOL_EXIT_OK;
    int status = tool_walk_library_chain(file, "access", hdlist_all_entry, nullptr);
    // A failure of the walk itself takes precedence over one recorded for a single library.
    return status ? status : hdlist.status;
}

// Lets an option error be printed and turned into an exit status in one return statement.
static int refuse(const char *line)
{
    out("%s", line);
    return tool_usage(&session, 0);
}

/* The options; -1 to go on, else the status to exit with. */
static int hdlist_options(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        // The first argument without a dash is the unit and a second one is refused. An empty
        // argument also lands here, since its first character is not a dash.
        if (a[0] != '-') {
            if (hdlist.unit)
                return tool_usage(&session, 0);
            hdlist.unit = a;
            continue;
        }
        // Options that take a value test this before they read the next argument, so that argv is
        // not read past its end.
        bool has_value = i + 1 < argc;
        // The second letter picks the case, which then checks the whole word. Every case continues
        // or returns, so only an unknown letter, or a dash alone, reaches the usage call below the
        // switch.
        switch (a[1]) {
        case 'a':
            if (strcmp(a, "-all") != 0)
                return tool_usage(&session, 0);
            // The same pair is tested again under -lib, so it is refused in whichever order the
            // two are given.
            if (hdlist.lib_given)
                return refuse("** Error: The -all and -lib options cannot both be specified.\n");
            hdlist.all = true;
            continue;
        case 'c':
            if (!tool_option_prefix(a, "-compat", 2))
                return tool_usage(&session, 0);
            hdlist.compat = true;
            continue;
        case 'h':
        case 'u':
            if (!tool_option_prefix(a, a[1] == 'h' ? "-help" : "-usage", 2))
                return tool_usage(&session, 0);
            return tool_usage(&session, 1);
        case 'l':
            if (strcmp(a, "-l") == 0) {
                if (hdlist.prop)
                    return refuse("** Error: The -l and -prop options cannot be used "
                                  "simultaneously.\n");
                hdlist.long_listing = true;
                continue;
            }
            if (strcmp(a, "-lib") != 0 || !has_value)
                return tool_usage(&session, 0);
            if (hdlist.all)
                return refuse("** Error: The -all and -lib options cannot be used "
                              "simultaneously.\n");
            hdlist.lib = tool_expand_locations(argv[++i]);
            hdlist.lib_given = true;
            continue;
        case 't':
            if (!tool_option_prefix(a, "-tarvenixini", 2) || !has_value)
                return tool_usage(&session, 0);
            // Skips the value so that it is not taken for the unit name.
            i++;
            continue;
        case 'o':
            if (!tool_option_prefix(a, "-obj", 2))
                return tool_usage(&session, 0);
            hdlist.obj = true;
            continue;
        case 'p':
            if (strcmp(a, "-prop") != 0 || !has_value)
                return tool_usage(&session, 0);
            if (hdlist.long_listing)
                return refuse("** Error: The -l and -prop options cannot be used "
                              "simultaneously.\n");
            // When -prop is given more than once, the last one counts.
            hdlist.prop = hdlist_decode_prop(argv[++i]);
            if (!hdlist.prop)
                return refuse("** Error: Unknown design unit property.\n");
            continue;
        case 'r':
            if (strcmp(a, "-r") != 0)
                return tool_usage(&session, 0);
            hdlist.recursive = true;
            continue;
        }
        return tool_usage(&session, 0);
    }
    // Tested after the loop because the unit may stand before or after -all.
    if (hdlist.all && hdlist.unit)
        return refuse("** Error: Cannot specify a primary design unit with -all.\n");
    return -1;
}

int main(int argc, char **argv)
{
    static const ToolStepFunction own[] = {hdlist_own_step};
    // No usage text is passed, because hdlist_own_step builds it during start-up and stores it in
    // session.
    if (int status = tool_startup(&session, "hdlist", argc, argv, nullptr, own))
        return status;
    int status = hdlist_options(argc, argv);
    if (status >= 0)
        return status;
    // Listing problems do not stop the program early; they come back as the status that main
    // returns.
    return hdlist.all ? hdlist_all_libraries() : hdlist_one_library();
}
