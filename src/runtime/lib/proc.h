/*
** Child processes: running a command line (directly from an argument
** vector, or through /bin/sh with every outside word single-quoted), its
** output captured in a temporary file, waited for, its exit status turned
** into a report and the captured output handed back; the small routines
** around that (capture-file names, redirection detection, the installation
** parent directory) and the further process operations of the runtime.
** Failures are not printed: the formatted catalogue text goes into the
** caller's StrBuf and the routine returns -1 or a status.  One thread;
** every call waits for its child.
*/
#ifndef KVO_PROC_H
#define KVO_PROC_H

#include <sys/types.h>

struct StrBuf;

struct ProcOutputs;

/* A started child, and the files its output goes to until it has ended
** (the wait closes them). */
struct ProcHandle {
    pid_t pid;
    ProcOutputs *outputs;
};

/* Capture files: a new, unpredictable "kvotmp" file in the temporary
** directory (else in "."), created empty; its name in name.  0. */
int proc_temp_name(StrBuf *name);
/* The whole file into text: 0, or -1 with errno set. */
int proc_read_file(const char *path, StrBuf *text);
/* Whether the command line redirects its output ("1>" or '>') and its
** errors ("2>", or after the last '&' when the output is redirected). */
void proc_redirections(const char *command, int *output_redirected, int *error_redirected);
/* Appends the text of errno ("... (errno = NAME)" and a line end). */
void sys_error_text_append(StrBuf *text);
/* Appends word to buf single-quoted for /bin/sh, so that nothing in it is
** expanded. */
void proc_shell_quote(StrBuf *buf, const char *word);

/* Runs a command line and waits.  Without use_shell the line is split
** into words the way a Windows program splits its command line (blanks
** separate, double quotes group, backslashes escape quotes) and run from
** that vector: no shell sees it.  With use_shell it is handed to
** /bin/sh -c as it is; a caller that inserts outside words quotes them
** with proc_shell_quote.  output_file: where the output goes (none: a
** capture file); expected_file: a file the command must produce (may be
** none); echo: print the captured output on the log stream on success.
** Results: 1 for no command; the exit status (message 50's text with the
** captured output in report when it is not 0); 0 with message 51's text
** when the expected file is missing or empty; -1 when the output file
** cannot be made or put in place (message 7 or 9); the system error code
** when the program cannot start.  The output file is written as every
** named file is (namedfile.h): the child's output reaches a temporary
** through a pipe, every write checked, and the temporary replaces the file
** once the child has ended; an output that could not be written whole
** (a full disk, the file-size limit) leaves the old file and gives -1 with
** message 9 and the reason; a device or a FIFO gets it in place; a link is
** followed; a file the run reads is refused. */
int proc_run_command(const char *command, const char *output_file, const char *expected_file,
                     StrBuf *report, int echo, int use_shell);
/* The same from an argument vector ended by none; the report shows the
** words blank-joined, quoted where they need it. */
int proc_run_argv(const char *const *argv, const char *output_file, const char *expected_file,
                  StrBuf *report, int echo);

/* The directory above the installation directory: 0, or -1 with message
** 90's text in report. */
int get_install_parent_dir(StrBuf *result, StrBuf *report);

/* Version of a compiler: kind 0 gcc ("-dumpversion"), 2 Sun cc, 3 Sun CC,
** 4 Microsoft cl, other kinds HP aCC (all "-V").  0 with version_text,
** major and minor set, or -1; platform_tag always gets "win32pe_gcc-" (or
** "_cc-", "_cl-") and the version or "unknown". */
int tool_version_query(const char *compiler, int kind, int *major, int *minor, StrBuf *report,
                       StrBuf *version_text, StrBuf *platform_tag);
/* Runs program with one argument and gives the first line of its output
** (no line end): 0, or -1.  An argument holding "<unknown" is not run. */
int run_program_first_line(const char *program, const char *argument, StrBuf *first_line,
                           StrBuf *report);

/* Further process operations. */
/* Starts program with arguments (none-ended; they follow the program as
** argv[1...]), standard input inherited, standard output and error to the
** named files (one file when both names are equal; written as
** proc_run_command writes its output file, put in place by the wait that
** sees the child end, dropped by proc_kill) or inherited.  0, or 1 with
** message 3's or 7's text in report. */
int proc_spawn(const char *program, const char *const *arguments, const char *output_file,
               const char *error_file, ProcHandle *handle, StrBuf *report);
int proc_spawn_inherit(const char *program, const char *const *arguments, ProcHandle *handle,
                       StrBuf *report);
/* 1 done, 0 still running (block 0), -2 done but the expected file missing
** or empty, -1 failed (message 3's text in report, or 9's when a file of
** the child's output could not be put in place). */
int proc_wait(ProcHandle *handle, int *exit_code, int block, const char *expected_file,
              StrBuf *report);
/* Waits for the first of count children: its index, with its exit code;
** -1 on failure (also when the files of the child that ended, whose pid
** is then 0, could not be put in place). */
int proc_wait_any(ProcHandle *handles, int count, int *exit_code, StrBuf *report);
/* The exit code with its top two bits dropped, or 1 on failure. */
int proc_wait_status(ProcHandle *handle);
/* Terminates the child and reaps it. */
void proc_kill(ProcHandle *handle);
/* Deletes path; a failure other than a missing file puts message 31's text
** into report: 0 deleted or absent, -1. */
int proc_unlink_reported(const char *path, StrBuf *report);
/* Moves from over to: 0, or -1 with message 41's text in report. */
int proc_rename_replace(const char *from, const char *to, StrBuf *report);
/* The first readable "%s%s" of a PATH directory (or /usr/bin, /bin,
** /usr/local/bin) and name: 1 with result set, else 0. */
int proc_find_in_path(StrBuf *result, const char *name);
/* Tool numbers of run_sibling_tool. */
enum { PROC_TOOL_HDVHD = 0, PROC_TOOL_HDVERI = 1, PROC_TOOL_HDERASE = 2, PROC_TOOL_HDNEW = 5 };
/* Runs a tool of the "win32pe" directory under the installation parent
** with the blank-separated arguments and prints its output; the exit
** status, or -1 (message 48 without an installation parent, 66 when the
** tool fails, both printed). */
int run_sibling_tool(int tool, const char *arguments);
/* Runs the command, prints its output; message 64 and the report when it
** fails.  The exit status. */
int run_command_logged(const char *command);

/* The formal tool. */
/* "FILTER_ZYFER", else "%s/bin/zyfer_brosim_filter" under HOME_ZYFER, else
** none (static text). */
const char *zyfer_filter_path(void);
int zyfer_option_given(int argc, const char *const *argv);
/* Appends the arguments to command (with blanks quoted " \"%s\" ", others
** " %s "); the value of "-lib" goes to library when given. */
void zyfer_command_args(StrBuf *command, int argc, const char *const *argv, StrBuf *library);
int zyfer_installed(void);

#endif
