// The cable drivers' log hook.
#include "cable_log.h"

#include <cstdarg>
#include <cstdio>

namespace {
std::function<void(const std::string &)> &hook()
{
    // Being local, the hook is constructed on first use, whatever the order of static
    // initialization.
    static std::function<void(const std::string &)> h;
    return h;
}
} // namespace

void cable_set_log(std::function<void(const std::string &)> h)
{
    hook() = std::move(h);
}

void cable_log(const char *format, ...)
{
    if (!hook())
        return;
    char line[1024];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 1023 characters and stay terminated.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    hook()(line);
}
