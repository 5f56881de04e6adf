/*
** The log stream, at the bottom of the runtime: the stream that ordinary
** messages and tool reports go to, its printers and the error-stream
** printer; and the hooks through which the modules below the message
** system (the region map, files) hand over their numbered messages, with
** the flag word (MsgFlags) those messages carry.  The message system puts
** its emitter and formatter into the hooks when it is linked into a
** program; without it a numbered message prints as its number alone.
** One thread.
*/
#ifndef KVO_LOG_H
#define KVO_LOG_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>

/* The stream of ordinary messages and tool reports; none means standard
** output.  Programs assign it directly. */
extern FILE *log_stream;
FILE *log_stream_get(void);

/* vfprintf to the log stream, then flush. */
void log_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* n bytes of text to the log stream and a line feed unless the text ends
** with one. */
void log_write_line(const char *text, size_t n);
/* vfprintf to standard error; level is not used.  Texts that are already
** formatted are passed as the argument of "%s", never as the format. */
void log_error_printf(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* MsgFlags: the flag word given with each numbered message. */
enum : unsigned {
    MSGF_STDOUT = 0x1,       /* also on standard output */
    MSGF_SYSERR = 0x2,       /* append the system error text */
    MSGF_NO_SEVERITY = 0x10, /* no "** Severity: " head */
    MSGF_TRIM = 0x20,        /* remove trailing white space */
    MSGF_NO_PREFIX = 0x40,   /* no "(tool-GROUP-N) " */
    MSGF_STDOUT_ONLY = 0x80, /* standard output, not the log stream */
    MSGF_AS_NOTE = 0x10000,  /* forced severities: the first set wins */
    MSGF_AS_WARNING = 0x20000,
    MSGF_AS_ERROR = 0x40000,
    MSGF_AS_FATAL = 0x100000,
    MSGF_AS_INTERNAL = 0x200000,
    MSGF_NO_FATAL_ROUTING = 0x1000000 /* print a Fatal the ordinary way */
};

/* A numbered message with its arguments, as msg_emit takes them; and its
** text, as msg_format gives it (none when there is none). */
typedef void (*LogMessageFunction)(int number, unsigned flags, va_list args);
typedef const char *(*LogFormatFunction)(int number, unsigned flags, va_list args);
extern LogMessageFunction log_message_function;
extern LogFormatFunction log_format_function;
/* The defaults: "** Message <number>" on standard error, and that text. */
void log_plain_message(int number, unsigned flags, va_list args);
const char *log_plain_format(int number, unsigned flags, va_list args);
void log_message(int number, unsigned flags, ...);
const char *log_format(int number, unsigned flags, ...);

#endif
