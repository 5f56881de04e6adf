/*
 * tesk_msg: internal-error reports, the debug printer and program entry,
 * as the timing-model library and tmvet use them.
 *
 * MSG_INTERNAL_ERROR::report prints one line
 *   ** INTERNAL ERROR (<module>) <file>:<line>: <text>
 * on standard output and ends the process with status 2.  Tests can ask
 * it to throw MSG_INTERNAL_ERROR_EXCEPTION instead, so that a report can
 * be looked at without ending the test program.
 *
 * msg_local_vdebug is silent unless TESK_MSG_DEBUG is set in the
 * environment (to a level: messages up to that level are printed on
 * standard error; any other non-empty value prints all of them).  A
 * capture hook receives every debug message whatever the environment says.
 */
#ifndef TESK_MSG_H
#define TESK_MSG_H

#include <cstdarg>
#include <stdexcept>
#include <string>

class MSG_INTERNAL_ERROR {
public:
    [[noreturn]] static void report(const char *text, const char *module, const char *file,
                                    int line);
};

/* What report throws while msg_set_report_throws(true) is in force. */
class MSG_INTERNAL_ERROR_EXCEPTION : public std::runtime_error {
public:
    MSG_INTERNAL_ERROR_EXCEPTION(const char *text, const char *module, const char *file, int line);
    const std::string &text() const { return m_text; }
    const std::string &module() const { return m_module; }
    const std::string &file() const { return m_file; }
    int line() const { return m_line; }

private:
    std::string m_text;
    std::string m_module;
    std::string m_file;
    int m_line;
};

/* Test hook: true makes report throw instead of ending the process. */
void msg_set_report_throws(bool on);

enum MSG_D_LEVEL { MSG_D_LEVEL_0 = 0, MSG_D_LEVEL_1, MSG_D_LEVEL_2, MSG_D_LEVEL_3 };

bool msg_local_vdebug(const char *module, MSG_D_LEVEL level, const char *format, va_list args);

/* Capture hook for debug messages; a null hook removes it. */
typedef void (*MSG_DEBUG_CAPTURE)(const char *module, int level, const char *text, void *data);
void msg_set_debug_capture(MSG_DEBUG_CAPTURE hook, void *data);

/* Kept for the program entry; the stack size is not used on this platform. */
void msg_set_stack_size(int size);

/* Runs body with the program's arguments and returns its status. */
int msg_exe_main(int argc, const char **argv, int (*body)(int, const char **));

#endif
