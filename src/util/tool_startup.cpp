/*
** The start-up table of the design-library programs (see tool_startup.h).
*/
#include "tool_startup.h"

#include "namedfile.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tcl.h>

#include "dstr.h"
#include "hdlname.h"
#include "ini.h"
#include "locmap.h"
#include "msg.h"
#include "msg_tcl.h"
#include "namedfile.h"
#include "pool.h"
#include "sys.h"
#include "install_dir.h"

/* Each row lists the calls in the order that program makes them, and
** whether the result the program prints goes to standard output; the
** order matters where a "-tarvenixini" file must be in place before the
** configuration file is settled, or messages must print before the scan. */
static const ToolProgram tool_programs[] = {
    {"hdrules",
     TOOL_HDRULES,
     "hdrules_pool",
     TOOL_TO_STDERR,
     TOOL_TO_STDERR,
     {TS_POOL, TS_LOG_TO_STDERR, TS_SCAN_INI, TS_TCL_INIT, TS_INSTALL_DIR, TS_MSGTCL_INIT_TCL,
      TS_FIND_EXECUTABLE, TS_MSG_INIT, TS_OWN_STEP, TS_OWN_STEP},
     0},
    {"aid",
     TOOL_AID,
     nullptr,
     TOOL_TO_STDERR,
     TOOL_TO_STDERR,
     {TS_MSG_INIT, TS_SCAN_INI, TS_OWN_STEP, TS_INSTALL_DIR},
     0},
    {"hdlist",
     TOOL_HDLIST,
     nullptr,
     TOOL_TO_LOG,
     TOOL_TO_LOG,
     {TS_TCL_INIT, TS_SCAN_INI, TS_INSTALL_DIR, TS_MSGTCL_INIT_TCL, TS_FIND_EXECUTABLE, TS_MSG_INIT,
      TS_OWN_STEP},
     1},
    {"hdstub",
     TOOL_HDSTUB,
     nullptr,
     TOOL_TO_STDOUT,
     TOOL_TO_STDERR,
     {TS_TCL_INIT, TS_SCAN_INI, TS_INSTALL_DIR, TS_MSGTCL_INIT_TCL, TS_FIND_EXECUTABLE,
      TS_MSG_INIT},
     1},
    {"hdnew",
     TOOL_HDNEW,
     nullptr,
     TOOL_TO_LOG,
     TOOL_TO_LOG,
     {TS_TCL_INIT, TS_SCAN_INI, TS_INSTALL_DIR, TS_MSGTCL_INIT_TCL, TS_FIND_EXECUTABLE,
      TS_MSG_INIT},
     0},
    {"hdbind",
     TOOL_HDBIND,
     nullptr,
     TOOL_TO_STDERR,
     TOOL_TO_STDERR,
     {TS_CHAR_CLASSES, TS_TCL_INIT, TS_SCAN_INI, TS_INSTALL_DIR, TS_MSGTCL_INIT_TCL,
      TS_FIND_EXECUTABLE, TS_MSG_INIT},
     0},
    {"hderase",
     TOOL_HDERASE,
     nullptr,
     TOOL_TO_STDOUT,
     TOOL_TO_STDOUT,
     {TS_OWN_STEP, TS_SCAN_INI, TS_TCL_INIT, TS_INSTALL_DIR, TS_MSGTCL_INIT_TCL, TS_FIND_EXECUTABLE,
      TS_MSG_INIT},
     0},
    {"hdsmw",
     TOOL_HDSMW,
     nullptr,
     TOOL_TO_STDERR,
     TOOL_TO_STDERR,
     {TS_OWN_STEP, TS_USAGE_IF_NO_ARGS, TS_TCL_INIT, TS_INSTALL_DIR, TS_MSGTCL_INIT_TCL,
      TS_FIND_EXECUTABLE, TS_MSG_INIT, TS_SCAN_INI, TS_INSTALL_DIR},
     1},
    {"hdhwm",
     TOOL_HDHWM,
     nullptr,
     TOOL_TO_STDERR,
     TOOL_TO_STDERR,
     {TS_OWN_STEP, TS_USAGE_IF_NO_ARGS, TS_TCL_INIT, TS_INSTALL_DIR, TS_MSGTCL_INIT_TCL,
      TS_FIND_EXECUTABLE, TS_MSG_INIT, TS_SCAN_INI, TS_INSTALL_DIR},
     1},
    {"hdclone",
     TOOL_NONE,
     nullptr,
     TOOL_TO_STDERR,
     TOOL_TO_STDERR,
     {TS_TCL_INIT, TS_INSTALL_DIR, TS_MSGTCL_INIT_TCL, TS_FIND_EXECUTABLE, TS_MSG_INIT},
     0},
    {"hddelay",
     TOOL_HDANNOT,
     nullptr,
     TOOL_TO_STDOUT,
     TOOL_TO_STDOUT,
     {TS_TCL_INIT, TS_INSTALL_DIR_ONLY, TS_MSGTCL_INIT_TCL, TS_FIND_EXECUTABLE, TS_MSG_INIT},
     0},
    {"hdmsg",
     TOOL_NO_IDENTITY,
     nullptr,
     TOOL_TO_LOG,
     TOOL_TO_LOG,
     {TS_TCL_INIT, TS_OWN_STEP, TS_USAGE_IF_NO_ARGS, TS_INSTALL_DIR, TS_MSGTCL_INIT_TCL,
      TS_FIND_EXECUTABLE, TS_CATALOGUE_FULL},
     1},
};

const ToolProgram *tool_program(const char *name)
{
    for (const ToolProgram &p : tool_programs)
        if (name && strcmp(p.name, name) == 0)
            return &p;
    return nullptr;
}

static int run_step(ToolSession *s, int step, int *own)
{
    switch (step) {
    case TS_POOL:
        s->pool = pool_create(s->program->pool_name);
        return 0;
    case TS_LOG_TO_STDERR:
        log_stream = stderr;
        return 0;
    case TS_SCAN_INI:
        return ScanIniOption(s->argc, s->argv, &s->ini_found, nullptr) ? TOOL_EXIT_USAGE : 0;
    case TS_TCL_INIT:
    case TS_MSGTCL_INIT_TCL:
        /* Tcl 8.6 sets its subsystems up in Tcl_FindExecutable, which this
        ** makes once; the later registration names the executable. */
        msgTCLinitTcl();
        return 0;
    case TS_INSTALL_DIR:
        InitInstallDir(s->argv[0]);
        return 0;
    case TS_INSTALL_DIR_ONLY:
        SettleInstallDir(s->argv[0]);
        return 0;
    case TS_FIND_EXECUTABLE:
        Tcl_FindExecutable(s->argv[0]);
        return 0;
    case TS_MSG_INIT:
        msg_init(s->program->tool);
        return 0;
    case TS_CATALOGUE_FULL:
        msgTCLinit(1);
        return 0;
    case TS_CHAR_CLASSES:
        (void)rt_char_class_table();
        return 0;
    case TS_USAGE_IF_NO_ARGS:
        return s->argc < 2 ? tool_usage(s, 0) : 0;
    case TS_OWN_STEP: {
        ToolStepFunction f = s->own_steps ? s->own_steps[(*own)++] : nullptr;
        return f ? f(s) : 0;
    }
    }
    return 0;
}

static void check_stdout_on_exit(int exit_status, void *)
{
    int error = namedfile_stdout_error();
    if (!error)
        return;
    errno = error > 0 ? error : 0;
    msg_emit(MSGNO_WRITE_PROBLEM, MSGF_SYSERR, "output", "standard output");
    /* A run that failed already keeps the status that says why. */
    if (exit_status == 0) {
        fflush(nullptr);
        _exit(TOOL_EXIT_FILE);
    }
}

void tool_check_stdout(void)
{
    static bool armed;
    if (!armed)
        on_exit(check_stdout_on_exit, nullptr);
    armed = true;
}

int tool_startup(ToolSession *s, const char *name, int argc, char **argv, const char *usage,
                 const ToolStepFunction *own_steps)
{
    /* The rule for the files the program writes (namedfile.h): a stop by
    ** SIGTERM, SIGINT, SIGHUP or SIGQUIT removes the temporaries open then
    ** and says which file was not written; under a file-size limit
    ** ("ulimit -f") a write past it fails with EFBIG and is reported as on
    ** a full disk, the old data kept, where SIGXFSZ would end the program
    ** at that write without a word; a reader that closed the pipe makes a
    ** write fail with EPIPE, not stop the run half-way. */
    namedfile_guard(name);
    memset(s, 0, sizeof *s);
    s->program = tool_program(name);
    s->argc = argc;
    s->argv = argv;
    s->usage = usage;
    s->own_steps = own_steps;
    if (!s->program)
        return TOOL_EXIT_USAGE;
    if (s->program->result_on_stdout)
        tool_check_stdout();
    int own = 0;
    for (int i = 0; i < TOOL_MAX_STEPS && s->program->steps[i] != TS_END; i++)
        if (int status = run_step(s, s->program->steps[i], &own))
            return status;
    return 0;
}

int tool_usage(const ToolSession *s, int on_request)
{
    int where = on_request ? s->program->usage_on_request : s->program->usage_on_error;
    if (s->usage) {
        if (where == TOOL_TO_LOG ? log_stream_get() == stdout : where == TOOL_TO_STDOUT)
            tool_check_stdout();
        if (where == TOOL_TO_LOG) {
            log_printf("%s", s->usage);
        } else {
            FILE *stream = where == TOOL_TO_STDERR ? stderr : stdout;
            fputs(s->usage, stream);
            fflush(stream);
        }
    }
    return on_request ? TOOL_EXIT_OK : TOOL_EXIT_USAGE;
}

int tool_option_prefix(const char *arg, const char *option, int min_length)
{
    size_t n = strlen(arg);
    return n >= (size_t)min_length && n <= strlen(option) && strncmp(arg, option, n) == 0;
}

std::string tool_expand_locations(const char *text)
{
    StrBuf buf;
    dstr_init(&buf, nullptr, nullptr, nullptr);
    dstr_set(&buf, text);
    locmap_expand_in_place(&buf);
    std::string out(buf.text, buf.length);
    dstr_free(&buf);
    return out;
}

/* Files listed after the first before a chain counts as a loop. */
enum { TOOL_MAX_CHAINED_FILES = 50 };

std::string tool_library_entry(const char *name, const char *file)
{
    StrBuf buf;
    dstr_init(&buf, nullptr, nullptr, nullptr);
    ReadIniString("library", name, "", &buf, file);
    std::string out(buf.text, buf.length);
    dstr_free(&buf);
    return out;
}

/* Names of the configuration file compare without regard to case. */
static std::string fold_case(std::string text)
{
    for (char &c : text)
        c = (char)tolower((unsigned char)c);
    return text;
}

int tool_walk_library_chain(const char *first, const char *cannot, ToolLibraryFunction function,
                            void *user)
{
    std::string file = first ? first : "";
    for (int count = 0;; count++) {
        if (access(file.c_str(), R_OK) != 0) {
            msg_emit(MSGNO_CANNOT_FILE, MSGF_SYSERR, cannot, file.c_str());
            return TOOL_EXIT_FILE;
        }
        log_printf("Reading %s\n", file.c_str());
        /* One read of the section (a lookup per name would read the file
        ** once for every mapping): names and values, each ended by a NUL.
        ** The first line of a name gives its value. */
        StrBuf pairs;
        dstr_init(&pairs, nullptr, nullptr, nullptr);
        ReadIniSection("library", &pairs, file.c_str());
        std::string list(pairs.text, pairs.length);
        dstr_free(&pairs);
        std::vector<std::pair<std::string, std::string>> mappings;
        std::unordered_map<std::string, size_t> first_of;
        for (size_t at = 0; at < list.size();) {
            std::string name = list.c_str() + at;
            at += name.size() + 1;
            std::string value = at < list.size() ? list.c_str() + at : "";
            at += value.size() + 1;
            first_of.emplace(fold_case(name), mappings.size());
            mappings.emplace_back(std::move(name), std::move(value));
        }
        std::string next;
        for (const auto &m : mappings) {
            std::string value =
                tool_expand_locations(mappings[first_of[fold_case(m.first)]].second.c_str());
            if (m.first == "others")
                next = value;
            else
                function(m.first.c_str(), value.c_str(), user);
        }
        if (count > TOOL_MAX_CHAINED_FILES) {
            msg_emit(MSGNO_OTHERS_RECURSIVE, 0, file.c_str(), next.c_str());
            return TOOL_EXIT_NOT_FOUND;
        }
        if (next.empty())
            return 0;
        file = next;
    }
}
