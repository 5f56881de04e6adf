/*
** hdstub: prints a VHDL component declaration for a compiled Verilog
** module, program, package or configuration, or a SystemC module.  The
** compiler stored the unit's VHDL entity text in the unit's directory;
** its header becomes the component head, its generic and port lines are
** copied with the port types rewritten to the family the user asks for,
** and every "end" line closes the component.
*/
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "dstr.h"
#include "kvoar.h"
#include "libinfo.h"
#include "libmap.h"
#include "msg.h"
#include "tool_startup.h"

static const char hdstub_usage[] =
    "Usage: hdstub [options] <module>\n"
    "Options: -help                            Print this message\n"
    "         -tarvenixini <ini_filepath>      Path to tarvenix.ini\n"
    "         -lib <name>                      Library name (default is work)\n"
    "         -s                               Generate std_logic port types (default)\n"
    "         -b                               Generate bit port types\n"
    "         -v                               Generate vl_logic port types\n"
    "         -bool                            Generate boolean port types\n";

/* Port types. */
enum { PORT_VL_LOGIC = 0, PORT_BIT = 1, PORT_STD_LOGIC = 2, PORT_BOOLEAN = 3 };

/* Longest name taken from a configuration line that does not name its
** entity. */
enum { HDSTUB_NAME_MAX = 1023 };

static struct {
    const char *lib = "work";
    int port_type = PORT_STD_LOGIC;
    bool real = false;
    bool header_seen = false;
    bool port_section = false;
} hdstub;

static ToolSession session;

/* One line of the stored text, whatever its length, without its line
** end; a CR before the LF is dropped.  false at the end. */
static bool read_line(KvoarHandle *h, std::string *line, bool *newline)
{
    line->clear();
    *newline = false;
    int c;
    while ((c = kvoarGetc(h)) >= 0) {
        if (c == '\n') {
            *newline = true;
            break;
        }
        *line += (char)c;
    }
    if (*newline && !line->empty() && line->back() == '\r')
        line->pop_back();
    return *newline || !line->empty();
}

static bool starts_with(const std::string &s, const char *prefix)
{
    return s.compare(0, strlen(prefix), prefix) == 0;
}

/* The header line as read, cut by the closing "is" and the line end (the
** three characters its writer ended it with), from offset on; empty when
** the line is too short. */
static std::string header_rest(const std::string &line, bool newline, size_t offset)
{
    size_t length = line.size() + (newline ? 1 : 0);
    size_t kept = length >= 3 ? length - 3 : 0;
    return kept > offset ? line.substr(offset, kept - offset) : std::string();
}

static size_t skip_blanks(const std::string &s, size_t at)
{
    while (at < s.size() && isspace((unsigned char)s[at]))
        at++;
    return at;
}

static std::string word_at(const std::string &s, size_t *at)
{
    if (*at >= s.size())
        return "";
    size_t start = *at;
    while (*at < s.size() && !isspace((unsigned char)s[*at]))
        (*at)++;
    return s.substr(start, *at - start);
}

/* "configuration <name> of <entity>": the entity; empty when the line does
** not name both. */
static std::string configured_entity(const std::string &cut)
{
    if (cut.size() <= strlen("configuration"))
        return "";
    size_t at = skip_blanks(cut, strlen("configuration"));
    if (word_at(cut, &at).empty())
        return "";
    at = skip_blanks(cut, at);
    if (cut.compare(at, 2, "of") != 0)
        return "";
    at = skip_blanks(cut, at + 2);
    return word_at(cut, &at);
}

/* Rewrites the first port type of a port line in place, keeping its
** length. */
static void rewrite_port_type(std::string *line)
{
    if (hdstub.real) {
        size_t at = line->find("vl_real");
        if (at != std::string::npos)
            line->replace(at, 7, "   real");
        return;
    }
    size_t at = line->find("vl_logic");
    if (at == std::string::npos)
        return;
    switch (hdstub.port_type) {
    case PORT_BIT:
        line->replace(at, 8, "     bit");
        break;
    case PORT_BOOLEAN:
        if (at + 8 < line->size() && (*line)[at + 8] == ';')
            line->replace(at, 8, " boolean");
        break;
    case PORT_STD_LOGIC:
        if (at > 0)
            line->replace(at - 1, 3, "std");
        break;
    }
}

static void hdstub_line(std::string &line, bool newline)
{
    const char *end = newline ? "\n" : "";
    if (line.find("attribute") != std::string::npos &&
        (line.find("kvo_svvh_generic_type") != std::string::npos ||
         line.find("_kvo_vect_attrib") != std::string::npos))
        return;
    if (!hdstub.header_seen) {
        std::string name;
        if (starts_with(line, "entity")) {
            name = header_rest(line, newline, strlen("entity "));
        } else if (starts_with(line, "configuration")) {
            std::string cut = header_rest(line, newline, 0);
            name = configured_entity(cut);
            if (name.empty())
                name =
                    header_rest(line, newline, strlen("configuration ")).substr(0, HDSTUB_NAME_MAX);
        } else {
            return;
        }
        printf("component %s\n", name.c_str());
        hdstub.header_seen = true;
        return;
    }
    if (starts_with(line, "end")) {
        printf("end component;\n");
        return;
    }
    if (!hdstub.port_section) {
        if (line.find("port(") != std::string::npos)
            hdstub.port_section = true;
    } else {
        rewrite_port_type(&line);
    }
    printf("%s%s", line.c_str(), end);
}

/* The options; -1 and the module's index to go on, else the exit status. */
static int hdstub_options(int argc, char **argv, int *module)
{
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; i++) {
        const char *a = argv[i];
        if (tool_option_prefix(a, "-help", 1))
            return tool_usage(&session, 1);
        if (strcmp(a, "-lib") == 0) {
            if (i + 1 >= argc)
                return tool_usage(&session, 0);
            hdstub.lib = argv[++i];
        } else if (strcmp(a, "-tarvenixini") == 0) {
            i++;
        } else if (a[1] == 'b') {
            hdstub.port_type = strcmp(a, "-bool") == 0 ? PORT_BOOLEAN : PORT_BIT;
        } else if (a[1] == 'r') {
            hdstub.real = true;
        } else if (a[1] == 's') {
            hdstub.port_type = PORT_STD_LOGIC;
        } else if (a[1] == 'v') {
            hdstub.port_type = PORT_VL_LOGIC;
        } else {
            return tool_usage(&session, 0);
        }
    }
    if (argc - i != 1)
        return tool_usage(&session, 0);
    *module = i;
    return -1;
}

static bool hdstub_kind_handled(int kind)
{
    return kind == LIB_MODULE || kind == LIB_PROGRAM || kind == LIB_SC_MODULE ||
           kind == LIB_VL_CONFIG || kind == LIB_VL_PACKAGE;
}

static int hdstub_run(const char *module)
{
    const char *path = libmap_resolve_path(hdstub.lib, 0);
    LibInfoLibrary *lib = path ? libinfo_get_library(path) : nullptr;
    if (!lib)
        return TOOL_EXIT_NOT_FOUND;
    LibInfoUnit *u = libinfo_find_unit(lib, module, nullptr);
    if (!u) {
        msg_emit(MSGNO_UNIT_NOT_FOUND, 0, hdstub.lib, module, "", "", "");
        return TOOL_EXIT_NO_UNIT;
    }
    int kind = libinfo_unit_kind(u);
    if (!hdstub_kind_handled(kind)) {
        msg_emit(MSGNO_UNIT_WRONG_TYPE, 0, module,
                 "a Verilog or a SystemC module or a Verilog configuration");
        return TOOL_EXIT_NO_UNIT;
    }
    StrBuf file;
    dstr_init(&file, nullptr, nullptr, nullptr);
    libmap_unit_path(u, &file);
    if (kind == LIB_SC_MODULE)
        dstr_append_printf(&file, "/_%s.vhd", module);
    else
        dstr_append_printf(&file, "/_primary.vhd");
    KvoarHandle *h = kvoarOpenByKind(file.text, KVOAR_READ | KVOAR_QUIET, kvoarLibraryKind(lib));
    int status = TOOL_EXIT_OK;
    if (!h) {
        if (kind == LIB_SC_MODULE)
            msg_emit(MSGNO_NO_SYSTEMC_VHDL, 0, module);
        else
            msg_emit(MSGNO_OPEN_FAILED, MSGF_SYSERR, "VHDL", file.text, "read");
        status = TOOL_EXIT_FILE;
    } else {
        std::string line;
        bool newline;
        while (read_line(h, &line, &newline))
            hdstub_line(line, newline);
        /* Stopped before its end (a damaged store): not a whole component. */
        if (!kvoarEof(h)) {
            msg_emit(MSGNO_READ_PROBLEM, MSGF_SYSERR, "VHDL", file.text);
            status = TOOL_EXIT_FILE;
        }
        kvoarCloseFile(h);
    }
    fflush(stdout);
    dstr_free(&file);
    return status;
}

int main(int argc, char **argv)
{
    if (int status = tool_startup(&session, "hdstub", argc, argv, hdstub_usage, nullptr))
        return status;
    int module = 0;
    int status = hdstub_options(argc, argv, &module);
    if (status >= 0)
        return status;
    return hdstub_run(argv[module]);
}
