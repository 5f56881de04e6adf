/*
** The start-up that every design-library program runs before it reads its
** own options, and the exit statuses those programs share.  Each program
** has one row in a table: its tool identity, the calls of its start-up in
** the order it makes them, and where its usage text goes on request and
** on a command-line error.  Steps that only one program takes (signal
** handlers, its own directory search, a plug-in pass) are the program's
** own functions, called where its row says.
*/
#ifndef KVO_TOOL_STARTUP_H
#define KVO_TOOL_STARTUP_H

#include <string>

struct MemPool;

/* Exit statuses of the design-library programs and the SDF compiler. */
enum {
    TOOL_EXIT_OK = 0,
    TOOL_EXIT_USAGE = 1,
    TOOL_EXIT_CHECK = 2,     /* hdmsg's catalogue check; hdsmw and hdhwm */
    TOOL_EXIT_NOT_FOUND = 5, /* library or mapping */
    TOOL_EXIT_NO_UNIT = 6,
    TOOL_EXIT_FILE = 7,      /* a file or directory cannot be opened, made or written */
    TOOL_EXIT_SPEC_LINE = 8, /* hdclone */
    TOOL_EXIT_MEMORY = 9,
    TOOL_EXIT_INPUT = 11,
    TOOL_EXIT_SYSTEMC = 20, /* hderase */
    TOOL_EXIT_SIGNAL = 200  /* hderase: plus the signal number */
};

/* Where a usage text is printed. */
enum ToolStream { TOOL_TO_LOG = 0, TOOL_TO_STDOUT = 1, TOOL_TO_STDERR = 2 };

/* The calls a start-up is made of. */
enum ToolStartupStep {
    TS_END = 0,
    TS_POOL,          /* the program's own pool */
    TS_LOG_TO_STDERR, /* the log stream becomes standard error */
    TS_SCAN_INI,      /* "-tarvenixini" and its file */
    TS_TCL_INIT,      /* the Tcl library's subsystems */
    TS_INSTALL_DIR,   /* installation directory, configuration file, location map */
    TS_MSGTCL_INIT_TCL,
    TS_FIND_EXECUTABLE, /* the executable registered with Tcl */
    TS_MSG_INIT,        /* tool identity; loads the catalogue */
    TS_CATALOGUE_FULL,  /* the catalogue with long descriptions, no identity */
    TS_CHAR_CLASSES,    /* the runtime's character-class table */
    TS_USAGE_IF_NO_ARGS,
    TS_OWN_STEP,        /* the program's next own step */
    TS_INSTALL_DIR_ONLY /* installation directory and CORVEL, nothing read */
};

enum { TOOL_NO_IDENTITY = -1, TOOL_MAX_STEPS = 12 };

struct ToolProgram {
    const char *name;
    int tool;                            /* ToolId, or TOOL_NO_IDENTITY */
    const char *pool_name;               /* for TS_POOL */
    int usage_on_request;                /* ToolStream */
    int usage_on_error;                  /* ToolStream */
    unsigned char steps[TOOL_MAX_STEPS]; /* ToolStartupStep, ended by TS_END */
    int result_on_stdout;                /* its result is text on standard output */
};

struct ToolSession;
/* A program's own start-up step: 0 to go on, else the exit status. */
typedef int (*ToolStepFunction)(ToolSession *session);

struct ToolSession {
    const ToolProgram *program;
    int argc;
    char **argv;
    const char *usage;                 /* the program's usage text */
    const ToolStepFunction *own_steps; /* in the order of its TS_OWN_STEP entries */
    int ini_found;                     /* "-tarvenixini" was given and accepted */
    MemPool *pool;
};

/* The row of a program, or none for a name the table lacks. */
const ToolProgram *tool_program(const char *name);

/* Runs the start-up of the named program (which must be in the table).
** Results: 0 when the program goes on, else the status it must exit with
** at once (a rejected "-tarvenixini", no arguments where that is a usage
** error, or what an own step answered). */
int tool_startup(ToolSession *session, const char *name, int argc, char **argv, const char *usage,
                 const ToolStepFunction *own_steps);

/* Prints the usage text where the program's row says for a request or for
** an error, and answers the matching status: 0 on request, else 1.  Usage
** on standard output is checked as tool_check_stdout says. */
int tool_usage(const ToolSession *session, int on_request);

/* Arms the check of standard output for the end of the run, however it
** ends: a write or close of it that failed (not a reader that closed the
** pipe) is reported with message 9, and a run that would end with 0 ends
** with TOOL_EXIT_FILE.  tool_startup arms it first thing for a program
** whose row has result_on_stdout. */
void tool_check_stdout(void);

/* The text with its '$' names expanded through the location map. */
std::string tool_expand_locations(const char *text);

/* The value of name in the section "library" of file as written (empty
** when unset); a null name gives every name, each ended by a NUL. */
std::string tool_library_entry(const char *name, const char *file);

/* Called for every entry of the section "library" but "others": the name
** and its value expanded through the location map (empty when unset). */
typedef void (*ToolLibraryFunction)(const char *name, const char *value, void *user);

/* Walks the section "library" of the configuration file first and of each
** file its "others" entry names in turn, printing "Reading %s" for each.
** A chain that runs on past 52 files is stopped with message 17.
** Results: 0; TOOL_EXIT_FILE after message 20 (with the word cannot) for
** a file that cannot be read; TOOL_EXIT_NOT_FOUND for a stopped chain. */
int tool_walk_library_chain(const char *first, const char *cannot, ToolLibraryFunction function,
                            void *user);

/* 1 when arg is a prefix of option compared over arg's own length and has
** at least min_length characters. */
int tool_option_prefix(const char *arg, const char *option, int min_length);

#endif
