/*
** hdsmw: writes, on standard output, the VHDL entity, architecture and
** component with which the simulator instantiates SmartModel models.  The
** model data comes from the outside SmartModel library, loaded at run time
** from the "libswift" entry of the configuration file and called through
** its entry table; its messages are printed on standard error.
*/
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <strings.h>
#include <vector>

#include "hdlname.h"
#include "lmc_entries.h"
#include "lmc_shell.h"
#include "lmc_text.h"
#include "msg.h"
#include "sys.h"
#include "tool_startup.h"

static const char hdsmw_table_symbol[] = "_lsm_SWIFT_EPs";

/* The instance line of a message is cut to this many characters. */
enum { HDSMW_INSTANCE_LINE_MAX = 252 };

static struct {
    bool entity = true;
    bool architecture = true;
    bool component = false;
    bool all = false;
    bool verbose = false;
    bool from_stdin = false;
    bool extended = false;
    const char **names = nullptr; /* the model names of the command line */
    int name_count = 0;
    std::string config; /* the configuration file read */
    void *library = nullptr;
    SwiftEntry *table = nullptr;
} hdsmw;

static ToolSession session;

/* The entry at a byte offset of the table, as its type. */
template <typename T> static T entry(int offset)
{
    return reinterpret_cast<T>(hdsmw.table[SWIFT_SLOT(offset)]);
}

/* The entries the program calls; a table that lacks one is refused. */
static const int hdsmw_used_entries[] = {
    SWIFT_GENERIC_NAME,   SWIFT_ITEM_VALUE,  SWIFT_MSG_FLAGS,   SWIFT_MSG_INSTANCE,
    SWIFT_MSG_SEVERITY,   SWIFT_MSG_LINES,   SWIFT_MSG_DONE,    SWIFT_PARAMETER,
    SWIFT_GENERIC_COUNT,  SWIFT_PORT_COUNT,  SWIFT_MODEL_NAME,  SWIFT_RELEASE,
    SWIFT_PORT_DIRECTION, SWIFT_PORT_NAME,   SWIFT_OPEN,        SWIFT_LOOKUP,
    SWIFT_CLOSE,          SWIFT_MSG_PENDING, SWIFT_MODEL_NAMES,
};

/* ---- names ---- */

/* Changes name until it is a basic identifier. */
static std::string hdsmw_legal_name(std::string name)
{
    while (!vhdl_valid_identifier(name.c_str())) {
        if (vhdl_reserved_lookup(name.c_str()))
            name += "_PORT";
        else if (name.empty() || !rt_char_is_letter(name[0]))
            name = (name[0] == '_' ? "PORT" : "PORT_") + name;
        for (size_t i = 0; i < name.size(); i++) {
            char c = name[i];
            if (c == '_' ? i + 1 == name.size() || name[i + 1] == '_' : !rt_char_is_alnum(c))
                name[i] = 'x';
        }
    }
    return name;
}

static std::string hdsmw_vhdl_name(const char *name)
{
    if (vhdl_valid_identifier(name))
        return name;
    if (hdsmw.extended)
        return std::string("\\") + name + "\\";
    return hdsmw_legal_name(name);
}

/* ---- messages of the library ---- */

static const char *const hdsmw_headers[] = {
    "** Fatal (SmartModel):\n", "** Error (SmartModel):\n", "** Warning (SmartModel):\n",
    "** Note (SmartModel):\n",  "** Trace (SmartModel):\n",
};

/* Prints the pending messages up to and with the first Fatal one.
** Results: true when a Fatal message was printed. */
static bool hdsmw_print_messages()
{
    bool fatal = false;
    while (!fatal && entry<SwiftMsgInt>(SWIFT_MSG_PENDING)()) {
        int severity = entry<SwiftMsgInt>(SWIFT_MSG_SEVERITY)();
        /* A severity the library should not answer is shown as a Note. */
        int shown = severity >= SWIFT_SEVERITY_FATAL && severity <= SWIFT_SEVERITY_TRACE
                        ? severity
                        : SWIFT_SEVERITY_NOTE;
        fputs(hdsmw_headers[shown], stderr);
        int count = 0;
        const char *const *lines = nullptr;
        if (entry<SwiftList>(SWIFT_MSG_LINES)(&count, &lines) == 0 && lines)
            for (int i = 0; i < count; i++)
                fprintf(stderr, "   %s\n", lines[i] ? lines[i] : "");
        int flags = entry<SwiftMsgInt>(SWIFT_MSG_FLAGS)();
        std::string where;
        if (flags & SWIFT_MSG_HAS_TIME)
            where += "Time: 0 ns  ";
        if (flags & SWIFT_MSG_HAS_INSTANCE) {
            const char *name = nullptr;
            SwiftInstance instance = entry<SwiftMsgInstance>(SWIFT_MSG_INSTANCE)();
            entry<SwiftParameter>(SWIFT_PARAMETER)(instance, "instancename", &name);
            where += "Instance:";
            where += name ? name : "";
        }
        if (!where.empty())
            fprintf(stderr, "   %s\n", where.substr(0, HDSMW_INSTANCE_LINE_MAX).c_str());
        entry<SwiftMsgDone>(SWIFT_MSG_DONE)();
        fatal = severity == SWIFT_SEVERITY_FATAL;
    }
    fflush(stderr);
    return fatal;
}

/* After a failed call: the messages; a Fatal one closes the run and ends
** the program. */
static void hdsmw_message_callback()
{
    if (!hdsmw_print_messages())
        return;
    if (entry<SwiftRunOp>(SWIFT_CLOSE)() != 0)
        hdsmw_print_messages();
    fflush(stdout);
    exit(TOOL_EXIT_CHECK);
}

/* A call's result: true on success, else the messages are printed. */
static bool hdsmw_ok(int result)
{
    if (result == 0)
        return true;
    hdsmw_message_callback();
    return false;
}

/* ---- the library ---- */

static int hdsmw_load_library()
{
    if (int status = lmc_config_file(&hdsmw.config))
        return status;
    static const LmcLibraryTexts texts = {
        "libswift", "** Error: Failed to find LMC SmartModel libswift entry in project file.\n",
        "** Error: Unable to read LMC SmartModel library file \""};
    std::string file;
    if (int status = lmc_load_library(texts, hdsmw.config, &hdsmw.library, &file))
        return status;
    hdsmw.table = static_cast<SwiftEntry *>(lmc_resolve(hdsmw.library, hdsmw_table_symbol));
    bool whole = hdsmw.table != nullptr;
    for (int offset : hdsmw_used_entries)
        whole = whole && hdsmw.table[SWIFT_SLOT(offset)] != nullptr;
    if (!whole) {
        fprintf(stderr, "** Error: Failed to resolve LMC symbol '%s' in \"%s\".\n",
                hdsmw_table_symbol, file.c_str());
        return TOOL_EXIT_CHECK;
    }
    return 0;
}

/* ---- the VHDL text ---- */

struct HdsmwPort {
    std::string name;
    int direction;
};

struct HdsmwModel {
    std::string entity; /* the name as written in the text */
    std::vector<std::pair<std::string, std::string>> generics;
    std::vector<HdsmwPort> ports;
};

static const char *text_or_empty(const char *text)
{
    return text ? text : "";
}

/* Everything the text needs of a model, asked once. */
static HdsmwModel hdsmw_read_model(SwiftModel model, const char *given)
{
    HdsmwModel m;
    const char *name = nullptr;
    hdsmw_ok(entry<SwiftModelText>(SWIFT_MODEL_NAME)(model, &name));
    m.entity = hdsmw_vhdl_name(name ? name : given);
    int count = 0;
    hdsmw_ok(entry<SwiftModelCount>(SWIFT_GENERIC_COUNT)(model, &count));
    for (int i = 0; i < count; i++) {
        const char *generic = nullptr, *value = nullptr;
        hdsmw_ok(entry<SwiftIndexedText>(SWIFT_GENERIC_NAME)(model, i, &generic));
        hdsmw_ok(entry<SwiftIndexedText>(SWIFT_ITEM_VALUE)(model, i, &value));
        if (strcasecmp(text_or_empty(generic), "instancename") != 0)
            m.generics.emplace_back(text_or_empty(generic), text_or_empty(value));
    }
    count = 0;
    hdsmw_ok(entry<SwiftModelCount>(SWIFT_PORT_COUNT)(model, &count));
    for (int i = 0; i < count; i++) {
        const char *port = nullptr;
        int direction = -1;
        hdsmw_ok(entry<SwiftIndexedText>(SWIFT_PORT_NAME)(model, i, &port));
        hdsmw_ok(entry<SwiftIndexedInt>(SWIFT_PORT_DIRECTION)(model, i, &direction));
        if (direction == SWIFT_PORT_IN || direction == SWIFT_PORT_OUT ||
            direction == SWIFT_PORT_INOUT)
            m.ports.push_back({hdsmw_vhdl_name(text_or_empty(port)), direction});
    }
    return m;
}

/* The generic and port clauses.  A clause with nothing left in it (only
** an "instancename" generic, only ports of unknown direction) is left out,
** since an empty list is not VHDL. */
static void hdsmw_write_interface(const HdsmwModel &m)
{
    if (!m.generics.empty()) {
        printf("    generic ( ");
        const char *separator = "";
        for (const auto &g : m.generics) {
            printf("%s%s : STRING := \"%s\"", separator, g.first.c_str(), g.second.c_str());
            separator = ";\n              ";
        }
        printf(" );\n");
    }
    if (!m.ports.empty()) {
        static const char *const modes[] = {"in", "out", "inout"};
        printf("    port ( ");
        const char *separator = "";
        for (const HdsmwPort &p : m.ports) {
            printf("%s%s : %s std_logic", separator, p.name.c_str(), modes[p.direction]);
            separator = ";\n           ";
        }
        printf(" );\n");
    }
}

static void hdsmw_write_model(const char *name)
{
    SwiftModel model = nullptr;
    int found = entry<SwiftLookup>(SWIFT_LOOKUP)(name, &model);
    if (found == SWIFT_NOT_AVAILABLE) {
        fprintf(stderr, "** Error: Template '%s' is not available in the LMC SWIFT library.\n",
                name);
        return;
    }
    /* Without a model there is nothing to write. */
    if (!hdsmw_ok(found))
        return;
    if (hdsmw.verbose)
        fprintf(stderr, "Generating VHDL for %s\n", name);
    HdsmwModel m = hdsmw_read_model(model, name);
    if (hdsmw.entity) {
        printf("library ieee;\nuse ieee.std_logic_1164.all;\nentity %s is\n", m.entity.c_str());
        hdsmw_write_interface(m);
        printf("end;\n\n");
    }
    if (hdsmw.architecture) {
        std::string dir = lmc_entry("libsm", hdsmw.config);
        if (dir.empty()) {
            fflush(stdout);
            msg_emit(MSGNO_NO_SMARTMODEL_ENTRY, 0, "libsm", hdsmw.config.c_str());
        }
        printf("architecture SmartModel of %s is\n"
               "    attribute FOREIGN : STRING;\n"
               "    attribute FOREIGN of SmartModel : architecture is "
               "\"sm_init %s ; %s\";\n"
               "begin\n"
               "end SmartModel;\n\n",
               m.entity.c_str(), dir.c_str(), name);
    }
    if (hdsmw.component) {
        printf("component %s\n", m.entity.c_str());
        hdsmw_write_interface(m);
        printf("end component;\n\n");
    }
    fflush(stdout);
    hdsmw_ok(entry<SwiftModelOp>(SWIFT_RELEASE)(model));
}

/* ---- main ---- */

/* The array that holds the model names of the command line. */
static int hdsmw_alloc_names(ToolSession *s)
{
    size_t bytes = (size_t)s->argc * sizeof *hdsmw.names;
    hdsmw.names = static_cast<const char **>(malloc(bytes));
    if (!hdsmw.names) {
        msg_emit(MSGNO_OUT_OF_MEMORY, 0, (unsigned long)bytes);
        return TOOL_EXIT_MEMORY;
    }
    return 0;
}

static int hdsmw_options(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (strcmp(a, "-c") == 0)
            hdsmw.component = true;
        else if (strcmp(a, "-xe") == 0)
            hdsmw.entity = false;
        else if (strcmp(a, "-xa") == 0)
            hdsmw.architecture = false;
        else if (strcmp(a, "-all") == 0)
            hdsmw.all = true;
        else if (strcmp(a, "-v") == 0)
            hdsmw.verbose = true;
        else if (strcmp(a, "-") == 0)
            hdsmw.from_stdin = true;
        else if (strcmp(a, "-93") == 0)
            hdsmw.extended = true;
        else if (strcmp(a, "-tarvenixini") == 0)
            i++;
        else if (a[0] == '-')
            return tool_usage(&session, 0);
        else
            hdsmw.names[hdsmw.name_count++] = a;
    }
    return -1;
}

int main(int argc, char **argv)
{
    /* Messages go to standard error with the library's own lines, so that
    ** standard output holds nothing but the VHDL text. */
    log_stream = stderr;
    static const ToolStepFunction own_steps[] = {hdsmw_alloc_names};
    if (int status = tool_startup(&session, "hdsmw", argc, argv, hdsmw_usage, own_steps))
        return status;
    int status = hdsmw_options(argc, argv);
    if (status >= 0)
        return status;
    if ((status = hdsmw_load_library()))
        return status;
    hdsmw_ok(entry<SwiftOpen>(SWIFT_OPEN)("v1.1", 8, "HDSMW"));
    int result = TOOL_EXIT_OK;
    if (hdsmw.all) {
        int count = 0;
        const char *const *names = nullptr;
        if (hdsmw_ok(entry<SwiftList>(SWIFT_MODEL_NAMES)(&count, &names)) && names)
            for (int i = 0; i < count; i++)
                hdsmw_write_model(text_or_empty(names[i]));
    } else {
        for (int i = 0; i < hdsmw.name_count; i++)
            hdsmw_write_model(hdsmw.names[i]);
        if (hdsmw.from_stdin) {
            char name[100];
            while (scanf("%99s", name) == 1)
                hdsmw_write_model(name);
            /* An input that could not be read (closed, a directory) is no
            ** end of the list: the names it held were never written. */
            if (ferror(stdin)) {
                msg_emit(MSGNO_READ_PROBLEM, MSGF_SYSERR, "input", "standard input");
                result = TOOL_EXIT_FILE;
            }
        }
    }
    hdsmw_ok(entry<SwiftRunOp>(SWIFT_CLOSE)());
    dlclose(hdsmw.library);
    free(hdsmw.names);
    return result;
}
