/*
** Numbered messages: every diagnostic of the runtime and of the design-
** library programs is a number that the built-in catalogue (msg_tcl.h)
** maps to a format text, a severity, a group and record flags.  This
** module formats one message into one line
**
**     ** Severity: (tool-GROUP-N) text
**
** sends it to the log stream, standard output or standard error, counts
** errors in msg_error_count, applies repeat limits and lets the user change
** severities and suppress messages by number, tag, group word, level word
** or "all".  It owns MessageRecord, the severity, group, tool and flag
** codes, the shared message buffer and the repeat-limit map.  Catalogue
** texts end their lines in CR LF; what this module prints ends them in LF.
** One thread; nothing is locked.  Callers name messages by the MSGNO_
** names of msg_numbers.h, generated from the catalogue's data file.
*/
#ifndef KVO_MSG_H
#define KVO_MSG_H

#include "log.h"
#include "msg_numbers.h"

#include <cstdarg>
#include <cstdint>

struct StrBuf;

/* The catalogue entry of one number, as the catalogue lookup hands it out.
** Records stay valid while they sit in the lookup cache; callers change the
** flags and severity in place and the catalogue keeps the change. */
struct MessageRecord {
    const char *text;      /* format text, lines ended by CR LF */
    const char *attribute; /* attribute codes such as "%F%L"; not read here */
    int32_t number;        /* -1 marks an invalid entry */
    int32_t flags;         /* MsgRecordFlags */
    int32_t group;         /* MsgGroup */
    int32_t severity;      /* MsgSeverity */
};

/* MsgRecordFlags */
enum {
    MSG_REC_SUPPRESSED = 0x1,
    MSG_REC_USER_SET = 0x2, /* severity set by the user or a rule */
    MSG_REC_RAW = 0x4,      /* no severity word, no prefix, never changed */
    MSG_REC_RELAXABLE = 0x8,
    MSG_REC_CHANGEABLE = 0x10, /* changeable although in the protected range */
    MSG_REC_INERT = 0x20
};

/* MsgSeverity */
enum MsgSeverity {
    MSG_NOTE = 0,
    MSG_WARNING = 1,
    MSG_ERROR = 2,
    MSG_FATAL = 3,
    MSG_INTERNAL_ERROR = 4
};

/* MsgGroup */
enum MsgGroup {
    MSG_GROUP_NONE = 0,
    MSG_GROUP_FLI = 1,
    MSG_GROUP_PLI = 2,
    MSG_GROUP_SDF = 3,
    MSG_GROUP_VCD = 4,
    MSG_GROUP_VITAL = 5,
    MSG_GROUP_TVL = 6,
    MSG_GROUP_TCHK = 7,
    MSG_GROUP_PA = 8,
    MSG_GROUP_PA2 = 9,
    MSG_GROUP_DISPLAY = 10,
    MSG_GROUP_LRM = 11,
    MSG_GROUP_MISC = 12
};

/* ToolId: the program named in message prefixes. */
enum ToolId {
    TOOL_NONE = 0,
    TOOL_HDHWM = 1,
    TOOL_HDSMW = 2,
    TOOL_HDTRACE = 3,
    TOOL_HDVHD = 4,
    TOOL_HDERASE = 5,
    TOOL_HDLIST = 6,
    TOOL_HDSTUB = 7,
    TOOL_HDFOREIGN = 8,
    TOOL_HDSHELL = 9,
    TOOL_HDNEW = 10,
    TOOL_HDVERI = 11,
    TOOL_HDONESTEP = 12,
    TOOL_HDRULES = 13,
    TOOL_HDBIND = 14,
    TOOL_HDTUNE = 15,
    TOOL_HDRUN = 16,
    TOOL_HDTVLPRINT = 17,
    TOOL_HDTVLFIX = 18,
    TOOL_HDTVLKIT = 19,
    TOOL_HDCXX = 20,
    TOOL_HDANNOT = 21, /* hddelay */
    TOOL_HDSEAL = 22,
    TOOL_HDCOVIMP = 23,
    TOOL_HDCOVSTOP = 24,
    TOOL_HDPARTS = 25,
    TOOL_HDAUX = 26,
    TOOL_AID = 27
};

/* The flag word of every message (MsgFlags, MSGF_...) is log.h's: the
** layers below the message system pass it too. */

/* Modes of msg_apply_setting. */
enum {
    MSG_SET_FATAL = 0,
    MSG_SET_ERROR = 1,
    MSG_SET_WARNING = 2,
    MSG_SET_NOTE = 3,
    MSG_SET_SUPPRESS = 4,
    MSG_SET_UNSUPPRESS = 5,
    MSG_SET_REPEAT_LIMIT = 6
};

/* Emitted, unsuppressed messages of severity Error or above; programs read
** and reset it directly to choose their exit status. */
extern int msg_error_count;

/* Initialisation: sets the tool identity (every call does); the first call
** also starts Tcl and asks for the catalogue, which loads when the first
** message needs it.  The system counts as initialised afterwards even
** when the catalogue failed to load. */
void msg_init(int tool);
int msg_initialized(void);

/* Queries.  A record pointer stays valid while it sits in the lookup cache
** (the next 20 lookups of other numbers, or until a walk). */
MessageRecord *msg_record(int number);
/* Copies the record of number into out; 1 when there is one, else 0. */
int msg_copy_record(int number, MessageRecord *out);
int msg_severity_of(int number);
int msg_is_suppressed(int number);
int msg_is_user_set(int number);
int msg_is_error_level(int number);
/* 1 (out untouched) for an invalid record, else 0 with the severity that a
** message printed under flags gets. */
int msg_effective_severity(const MessageRecord *record, int *out, unsigned flags);
int msg_effective_severity_of(int number, unsigned flags, int *out);
int msg_user_severity_level(int number, unsigned flags, int fallback);
int msg_group_of(int number);
/* ranges: {first, last} pairs ended by -1. */
int msg_in_ranges(const int *ranges, int number);
int msg_in_relaxable_range(int number);
int msg_is_changeable(const MessageRecord *record, int unused);

/* Prefix words. */
const char *msg_tool_word(int tool);
const char *msg_group_word(int group);
const char *msg_severity_word(int severity);
/* Symbolic name of an errno value; a number in a static buffer otherwise. */
const char *msg_errno_name(int error);
int msg_user_number_range(int group, int *first, int *last);

/* Emission.  msg_emit counts errors and routes Fatal and INTERNAL ERROR
** messages to standard error; the others only print. */
int msg_emit(int number, unsigned flags, ...);
/* msg_emit with the arguments as a va_list (msg_emit_va only prints). */
int msg_emit_args(int number, unsigned flags, va_list args);
void msg_emit_va(int number, unsigned flags, va_list args);
/* format none takes the catalogue text. */
void msg_print(const char *format, int number, unsigned flags, va_list args);
void msg_print_fmt(const char *format, int number, unsigned flags, ...);
/* Calls function(user data, a, b, catalogue text, arguments) and prints the
** text it returns as "%s" under number and flags. */
typedef const char *(*MsgTextFunction)(void *user, void *a, void *b, const char *text,
                                       va_list args);
void msg_print_via(MsgTextFunction function, void *user, void *a, void *b, int number,
                   unsigned flags, ...);
void msg_add_error(void);

/* Formatting without printing: the text lives in the shared message buffer
** until the next message; none for an unknown or suppressed message. */
const char *msg_format(int number, unsigned flags, ...);
const char *msg_format_va(int number, unsigned flags, va_list args);
/* forced: 0 to 3 replaces the printed severity, -1 for none; the effective
** severity goes to *severity when it is given. */
const char *msg_format_limited(int number, int *severity, unsigned flags, int forced, ...);
const char *msg_format_limited_va(int number, int *severity, unsigned flags, int forced,
                                  va_list args);
/* msg_format with a file and line of context for the duration of the call. */
const char *msg_format_ctx(const char *file, int line, int number, unsigned flags, ...);
/* Severity part, prefix and the unformatted text into out: 0, or 1 for a
** number above 11999 or an invalid record. */
int msg_format_raw(int number, unsigned flags, StrBuf *out);
void msg_format_severity(int number, unsigned flags, StrBuf *out);
const char *msg_prefix(const MessageRecord *record);
const char *msg_prefix_of(int number);

/* Settings: 0 done or ignored, 1 refused or unknown. */
int msg_suppress(int number, int quiet);
int msg_unsuppress(int number);
int msg_set_severity(int number, int severity, int quiet);
void msg_suppress_selected(int selector, int unsuppress);
/* The settings entry of the programs: the number of refused or unknown
** numbers in text. */
int msg_apply_setting(int mode, const char *text, int quiet);
/* Pieces of the settings parsers.  msg_apply_selection handles "error" in
** mode 2 and "all", group and level words in modes 4 to 6: 0 done, 1
** refused, -1 when text is a list to read (a first character that is not
** a letter or digit, or with digit_first not a digit, is refused).
** msg_apply_number applies one number: the failures it adds. */
int msg_apply_selection(int mode, const char *text, int digit_first);
int msg_apply_number(int mode, int number, int quiet);
/* 1 when word is one of the mnemonic tags (its switch is turned off). */
int msg_match_tag(const char *word, int quiet);
void msg_list_suppressed(StrBuf *out);
void msg_warning_to_error(MessageRecord *record);
int msg_compare_numbers(const void *a, const void *b);

#endif
