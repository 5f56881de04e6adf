/*
 * tesk_msg: internal-error reports, the debug printer and program entry.
 */
#include "tesk_msg.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

static bool s_report_throws = false;
static MSG_DEBUG_CAPTURE s_capture = nullptr;
static void *s_capture_data = nullptr;

static const char *safe(const char *s)
{
    return s ? s : "";
}

MSG_INTERNAL_ERROR_EXCEPTION::MSG_INTERNAL_ERROR_EXCEPTION(const char *text, const char *module,
                                                           const char *file, int line)
    : std::runtime_error(safe(text)), m_text(safe(text)), m_module(safe(module)),
      m_file(safe(file)), m_line(line)
{
}

void msg_set_report_throws(bool on)
{
    s_report_throws = on;
}

void MSG_INTERNAL_ERROR::report(const char *text, const char *module, const char *file, int line)
{
    if (s_report_throws)
        throw MSG_INTERNAL_ERROR_EXCEPTION(text, module, file, line);
    // Whatever the library had written must come out before the report,
    // and nothing after it may run: the state that failed is not trusted,
    // so neither destructors nor exit handlers are run.
    std::cout.flush();
    std::fflush(stdout);
    std::printf("** INTERNAL ERROR (%s) %s:%d: %s\n", safe(module), safe(file), line, safe(text));
    std::fflush(stdout);
    _exit(2);
}

void msg_set_debug_capture(MSG_DEBUG_CAPTURE hook, void *data)
{
    s_capture = hook;
    s_capture_data = data;
}

/* The level up to which messages are printed, or -1 for none. */
static int debug_level_from_environment()
{
    const char *v = std::getenv("TESK_MSG_DEBUG");
    if (!v || !*v)
        return -1;
    char *end = nullptr;
    long n = std::strtol(v, &end, 10);
    if (end == v || *end != '\0')
        return 1 << 30;
    return n < 0 ? -1 : (n > (1 << 30) ? (1 << 30) : static_cast<int>(n));
}

bool msg_local_vdebug(const char *module, MSG_D_LEVEL level, const char *format, va_list args)
{
    int threshold = debug_level_from_environment();
    if (!s_capture && threshold < static_cast<int>(level))
        return false;
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, safe(format), copy);
    va_end(copy);
    if (n < 0)
        return false;
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), safe(format), args);
    if (s_capture)
        s_capture(safe(module), level, buf.data(), s_capture_data);
    if (threshold >= static_cast<int>(level))
        std::fprintf(stderr, "%s: %s\n", safe(module), buf.data());
    return true;
}

void msg_set_stack_size(int) {}

int msg_exe_main(int argc, const char **argv, int (*body)(int, const char **))
{
    return body(argc, argv);
}
