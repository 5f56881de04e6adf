/*
** The older runtime routines of hderase and hddelay (see rt_older.h).
*/
#include "rt_older.h"

#include <cstdlib>
#include <cstring>

#include "dstr.h"
#include "msg.h"

// Sends program text to several outputs at once and reports errors and assertions on standard
// error. The formatted transcript prints build the whole text first and pass it to one writer,
// which serves the optional file, the optional hook and then standard output. The switch, file and
// hook are plain statics shared by all callers, and the file stays the caller's to close.
static int older_runtime;
static FILE *transcript_file;
static RtOutputHook output_hook;

int rt_assert_silenced[4];

void rt_set_older_runtime(int on)
{
    older_runtime = on != 0;
}
int rt_older_runtime(void)
{
    return older_runtime;
}

void rt_set_transcript_file(FILE *file)
{
    transcript_file = file;
}
void rt_set_output_hook(RtOutputHook hook)
{
    output_hook = hook;
}

void rt_transcript_write(const char *text)
{
    if (transcript_file) {
        fputs(text, transcript_file);
        fflush(transcript_file);
    }
    if (output_hook)
        output_hook(text);
    fputs(text, stdout);
    fflush(stdout);
}

bool rt_transcript_vprintf(const char *format, va_list args)
{
    StrBuf text;
    dstr_init(&text, dstr_default_alloc, dstr_default_realloc, dstr_default_free);
    dstr_vprintf(&text, format, args);
    // Must be read before the buffer is freed. Empty text counts as not ending a line.
    bool line_end = text.length > 0 && text.text[text.length - 1] == '\n';
    rt_transcript_write(text.text);
    dstr_free(&text);
    return line_end;
}

bool rt_transcript_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    bool line_end = rt_transcript_vprintf(format, args);
    va_end(args);
    return line_end;
}

void rt_transcript_note(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    rt_transcript_vprintf(format, args);
    va_end(args);
}

void rt_error_vprintf(int number, va_list args)
{
    fputs("** Error: ", stderr);
    // The message itself is written by another module, so the prefix is flushed first to come out
    // ahead of it.
    fflush(stderr);
    msg_emit_va(number, MSGF_NO_SEVERITY, args);
}

void rt_error_printf(int number, ...)
{
    va_list args;
    va_start(args, number);
    rt_error_vprintf(number, args);
    va_end(args);
}

void rt_assert_report(int level, const char *format, ...)
{
    static const char *const words[] = {"Note", "Warning", "Error", "Failure", "Fatal"};
    // The range test keeps the index within the four switches and means that Fatal cannot be
    // silenced.
    if (level >= 0 && level < 4 && rt_assert_silenced[level])
        return;
    StrBuf text;
    dstr_init(&text, dstr_default_alloc, dstr_default_realloc, dstr_default_free);
    if (format) {
        va_list args;
        va_start(args, format);
        dstr_vprintf(&text, format, args);
        va_end(args);
    } else {
        dstr_set(&text, "Assertion violation.");
    }
    // A level outside 0 to 4 prints UNKNOWN and returns to the caller.
    fprintf(stderr, "** %s: %s\n", level >= 0 && level <= 4 ? words[level] : "UNKNOWN", text.text);
    fflush(stderr);
    dstr_free(&text);
    if (level == RT_ASSERT_FATAL)
        exit(RT_ASSERT_EXIT_STATUS);
}

// The index comes first in the call but last in the text: kvoarMsg(7, 3, 12) prints severity 3,
// errNbr 12, msg_index 7.
void kvoarMsg(int message_index, int severity, int error_number)
{
    rt_transcript_printf("Assertion failure: kvoarMsg: severity: %d, errNbr: %d msg_index: %d.\n",
                         severity, error_number, message_index);
}
