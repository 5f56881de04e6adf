/*
** The start-up table of the design-library programs (see tool_startup.h).
*/
#include "tool_startup.h"

#include <cstdio>
#include <cstring>

#include <tcl.h>

#include "hdlname.h"
#include "ini.h"
#include "msg.h"
#include "msg_tcl.h"
#include "pool.h"
#include "sys.h"

/* Each row lists the calls in the order that program makes them; the
** order matters where a "-tarvenixini" file must be in place before the
** configuration file is settled, or messages must print before the scan. */
static const ToolProgram tool_programs[] = {
    {"hdrules", TOOL_HDRULES, "hdrules_pool", TOOL_TO_STDERR, TOOL_TO_STDERR,
     {TS_POOL, TS_LOG_TO_STDERR, TS_SCAN_INI, TS_TCL_INIT, TS_INSTALL_DIR, TS_MSGTCL_INIT_TCL,
      TS_FIND_EXECUTABLE, TS_MSG_INIT, TS_OWN_STEP, TS_OWN_STEP}},
    {"aid", TOOL_AID, nullptr, TOOL_TO_STDERR, TOOL_TO_STDERR,
     {TS_MSG_INIT, TS_SCAN_INI, TS_OWN_STEP, TS_INSTALL_DIR}},
    {"hdlist", TOOL_HDLIST, nullptr, TOOL_TO_LOG, TOOL_TO_LOG,
     {TS_TCL_INIT, TS_SCAN_INI, TS_INSTALL_DIR, TS_MSGTCL_INIT_TCL, TS_FIND_EXECUTABLE,
      TS_MSG_INIT, TS_OWN_STEP}},
    {"hdstub", TOOL_HDSTUB, nullptr, TOOL_TO_STDOUT, TOOL_TO_STDERR,
     {TS_TCL_INIT, TS_SCAN_INI, TS_INSTALL_DIR, TS_MSGTCL_INIT_TCL, TS_FIND_EXECUTABLE,
      TS_MSG_INIT}},
    {"hdnew", TOOL_HDNEW, nullptr, TOOL_TO_LOG, TOOL_TO_LOG,
     {TS_TCL_INIT, TS_SCAN_INI, TS_INSTALL_DIR, TS_MSGTCL_INIT_TCL, TS_FIND_EXECUTABLE,
      TS_MSG_INIT}},
    {"hdbind", TOOL_HDBIND, nullptr, TOOL_TO_STDERR, TOOL_TO_STDERR,
     {TS_CHAR_CLASSES, TS_TCL_INIT, TS_SCAN_INI, TS_INSTALL_DIR, TS_MSGTCL_INIT_TCL,
      TS_FIND_EXECUTABLE, TS_MSG_INIT}},
    {"hderase", TOOL_HDERASE, nullptr, TOOL_TO_STDOUT, TOOL_TO_STDOUT,
     {TS_OWN_STEP, TS_SCAN_INI, TS_TCL_INIT, TS_INSTALL_DIR, TS_MSGTCL_INIT_TCL,
      TS_FIND_EXECUTABLE, TS_MSG_INIT}},
    {"hdsmw", TOOL_HDSMW, nullptr, TOOL_TO_STDERR, TOOL_TO_STDERR,
     {TS_OWN_STEP, TS_USAGE_IF_NO_ARGS, TS_TCL_INIT, TS_INSTALL_DIR, TS_MSGTCL_INIT_TCL,
      TS_FIND_EXECUTABLE, TS_MSG_INIT, TS_SCAN_INI, TS_INSTALL_DIR}},
    {"hdhwm", TOOL_HDHWM, nullptr, TOOL_TO_STDERR, TOOL_TO_STDERR,
     {TS_OWN_STEP, TS_USAGE_IF_NO_ARGS, TS_TCL_INIT, TS_INSTALL_DIR, TS_MSGTCL_INIT_TCL,
      TS_FIND_EXECUTABLE, TS_MSG_INIT, TS_SCAN_INI, TS_INSTALL_DIR}},
    {"hdclone", TOOL_NONE, nullptr, TOOL_TO_STDERR, TOOL_TO_STDERR,
     {TS_TCL_INIT, TS_INSTALL_DIR, TS_MSGTCL_INIT_TCL, TS_FIND_EXECUTABLE, TS_MSG_INIT}},
    {"hddelay", TOOL_HDANNOT, nullptr, TOOL_TO_STDOUT, TOOL_TO_STDOUT,
     {TS_TCL_INIT, TS_INSTALL_DIR_ONLY, TS_MSGTCL_INIT_TCL, TS_FIND_EXECUTABLE, TS_MSG_INIT}},
    {"hdmsg", TOOL_NO_IDENTITY, nullptr, TOOL_TO_LOG, TOOL_TO_LOG,
     {TS_TCL_INIT, TS_OWN_STEP, TS_USAGE_IF_NO_ARGS, TS_INSTALL_DIR, TS_MSGTCL_INIT_TCL,
      TS_FIND_EXECUTABLE, TS_CATALOGUE_FULL}},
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

int tool_startup(ToolSession *s, const char *name, int argc, char **argv, const char *usage,
                 const ToolStepFunction *own_steps)
{
    memset(s, 0, sizeof *s);
    s->program = tool_program(name);
    s->argc = argc;
    s->argv = argv;
    s->usage = usage;
    s->own_steps = own_steps;
    if (!s->program)
        return TOOL_EXIT_USAGE;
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
