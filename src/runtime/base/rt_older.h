/*
** The older runtime routines that hderase and hddelay carry: the
** transcript print (a transcript file, an output hook, then standard
** output), the plain error printer, the assertion report, the store's
** older report line, and the run-time switch that makes the store and the
** configuration-file search of those two programs behave the older way
** (plain report lines through the transcript print, the process
** environment read directly).  One thread; nothing is locked.
*/
#ifndef KVO_RT_OLDER_H
#define KVO_RT_OLDER_H

#include <cstdarg>
#include <cstdio>

/* The older-runtime switch: off in every program but hderase and hddelay,
** which turn it on at start. */
void rt_set_older_runtime(int on);
int rt_older_runtime(void);

/* Transcript file (none by default) and output hook (none by default). */
typedef void (*RtOutputHook)(const char *text);
void rt_set_transcript_file(FILE *file);
void rt_set_output_hook(RtOutputHook hook);

/* Writes text to the transcript file (flushed), the output hook, then
** standard output (flushed).  Output errors are ignored. */
void rt_transcript_write(const char *text);
/* Formats and hands the text to rt_transcript_write; true when the text
** ends with a line feed. */
bool rt_transcript_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
bool rt_transcript_vprintf(const char *format, va_list args);
/* rt_transcript_printf without the result, in the shape of log_printf. */
void rt_transcript_note(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* "** Error: " on standard error, then catalogue message number without
** its severity part through the va-list print (which goes to the log
** stream; not counted, no fatal routing). */
void rt_error_printf(int number, ...);
void rt_error_vprintf(int number, va_list args);

/* Levels of rt_assert_report. */
enum {
    RT_ASSERT_NOTE = 0,
    RT_ASSERT_WARNING = 1,
    RT_ASSERT_ERROR = 2,
    RT_ASSERT_FAILURE = 3,
    RT_ASSERT_FATAL = 4
};
/* Status of the process after a Fatal assertion report. */
enum { RT_ASSERT_EXIT_STATUS = 90 };
/* Switches that silence the levels Note to Failure (all off). */
extern int rt_assert_silenced[4];
/* "** %s: %s\n" of the level word and the formatted text ("Assertion
** violation." without a format) on standard error; level 4 then ends the
** process with status 90. */
void rt_assert_report(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* The store's report line of the older build, through the transcript
** print: "Assertion failure: kvoarMsg: severity: %d, errNbr: %d
** msg_index: %d." */
void kvoarMsg(int message_index, int severity, int error_number);

#endif
