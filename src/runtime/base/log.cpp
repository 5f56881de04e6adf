/*
** The log stream and the numbered-message hooks of the lower layers.
*/
#include "log.h"

#include <cstdarg>
#include <cstdio>

// Sends text to a log stream that falls back to standard output on first use, or to standard
// error. log_message and log_format pass their arguments on through two function pointers that a
// higher layer can replace; the plain versions ignore the arguments and give just the number.
FILE *log_stream;

FILE *log_stream_get(void)
{
    if (!log_stream)
        log_stream = stdout;
    return log_stream;
}

void log_printf(const char *format, ...)
{
    FILE *stream = log_stream_get();
    va_list args;
    va_start(args, format);
    vfprintf(stream, format, args);
    va_end(args);
    fflush(stream);
}

void log_write_line(const char *text, size_t n)
{
    FILE *stream = log_stream_get();
    fwrite(text, 1, n, stream);
    if (n == 0 || text[n - 1] != '\n')
        fputc('\n', stream);
    fflush(stream);
}

void log_error_printf(int, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

void log_plain_message(int number, unsigned flags, va_list args)
{
    log_error_printf(0, "%s", log_plain_format(number, flags, args));
}

const char *log_plain_format(int number, unsigned, va_list)
{
    static char text[32];
    // The longest text, for -2147483648, takes 11 + 11 + 1 characters and a NUL, 24 of the 32
    // bytes; the next call overwrites it.
    snprintf(text, sizeof text, "** Message %d\n", number);
    return text;
}

LogMessageFunction log_message_function = log_plain_message;
LogFormatFunction log_format_function = log_plain_format;

void log_message(int number, unsigned flags, ...)
{
    va_list args;
    va_start(args, flags);
    log_message_function(number, flags, args);
    va_end(args);
}

const char *log_format(int number, unsigned flags, ...)
{
    va_list args;
    va_start(args, flags);
    const char *text = log_format_function(number, flags, args);
    va_end(args);
    return text;
}
