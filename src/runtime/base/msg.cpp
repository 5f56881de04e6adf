/*
** Numbered-message emission and settings: line layout, routing to the log
** stream, standard output and standard error, the error count, repeat
** limits, suppression and severity changes, and the settings parser that
** programs hand their user's "-suppress" lists to.
*/
#include "msg.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dstr.h"
#include "msg_tcl.h"
#include "pool.h"
#include "rbtree.h"
#include "sys.h"

// Turns a message number and its arguments into a printed line, and keeps the settings that decide
// whether and how a message prints. An emission first counts against a repeat limit, then
// format_core looks up the record, drops a suppressed message, settles the severity and builds the
// line, which goes to the log stream, standard output or standard error. Settings change the flags
// and severity in the shared records that later emissions read. msg_apply_setting does nothing
// before msg_init has run, while msg_emit_args starts the system itself. Returned texts live in
// static buffers and last until the next formatting call.
int msg_error_count;

// Set near the end of msg_init. While it is false, format_core gives a fixed error text in place
// of the message.
static bool initialized;
static int tool_id;
static bool buffers_ready;
static StrBuf msg_buffer;        /* the text of the last formatted message */
static StrBuf msg_prefix_buffer; /* the text of the last msg_prefix */
// True while a Fatal is being reported; a further Fatal raised in that time is printed the
// ordinary way.
static bool fatal_in_progress;
// RepeatLimitEntry records by message number, made in msg_init. A number without an entry has no
// limit.
static RBTree *repeat_limits;

/* Message context of msg_format_ctx; nothing reads it. */
static const char *context_file;
static int context_line;

namespace {
struct RepeatLimitEntry {
    int number; /* first, so that an entry compares as its number */
    int count;
    int limit;
};
} // namespace

// With 5, the first five emissions print; the sixth raises count to 6, suppresses the message and
// prints nothing.
static const int repeat_limit_default = 5;

namespace {
/* The mnemonic tags: each has a switch (on at start) that a setting turns
** off, and a second one that a quiet setting also turns off. */
struct TagSwitch {
    // Matched whole and with its case by msg_match_tag.
    const char *tag;
    bool on;
    bool quiet_on;
};
} // namespace

static TagSwitch tag_switches[] = {
    {"BDFM", true, true},  {"BSOB", true, true},   {"CNNODP", true, true}, {"DECAY", true, true},
    {"FOFIA", true, true}, {"FOFIR", true, true},  {"FOFIW", true, true},  {"PCDPC", true, true},
    {"SVTL", true, true},  {"TFMPC", true, true},  {"TOFD", true, true},   {"TOFRD", true, true},
    {"TRAN", true, true},  {"TSCALE", true, true},
};

// Indexed by the tool number given to msg_init. Entry 0 is empty, which makes msg_prefix leave out
// the word and its dash.
static const char *const tool_words[] = {
    "",        "hdhwm",     "hdsmw",    "hdtrace",    "hdvhd",    "hderase",   "hdlist",
    "hdstub",  "hdforeign", "hdshell",  "hdnew",      "hdveri",   "hdonestep", "hdrules",
    "hdbind",  "hdtune",    "hdrun",    "hdtvlprint", "hdtvlfix", "hdtvlkit",  "hdcxx",
    "hdannot", "hdseal",    "hdcovimp", "hdcovstop",  "hdparts",  "hdaux",     "aid",
};

// Indexed by the group of a record. Groups 8 and 9 share one word, and selector 8 of the settings
// covers both.
static const char *const group_words[] = {
    "", "FLI", "PLI", "SDF", "VCD", "VITAL", "TVL", "TCHK", "PA", "PA", "DISPLAY", "LRM", "MISC",
};

// Indexed by severity, so the order must match the MSG_ severity values up to MSG_INTERNAL_ERROR.
static const char *const severity_words[] = {"Note", "Warning", "Error", "Fatal", "INTERNAL ERROR"};

// The functions that write the static buffers call this first, so they work before msg_init too.
static void ensure_buffers(void)
{
    if (buffers_ready)
        return;
    dstr_init(&msg_buffer, dstr_default_alloc, dstr_default_realloc, dstr_default_free);
    dstr_init(&msg_prefix_buffer, dstr_default_alloc, dstr_default_realloc, dstr_default_free);
    buffers_ready = true;
}

// A record numbered -1 counts as no message at all.
static bool valid(const MessageRecord *record)
{
    return record && record->number != -1;
}

static bool suppressed(const MessageRecord *record)
{
    return record->flags & MSG_REC_SUPPRESSED;
}

// Suppression puts a user's severity out of force without erasing it; msg_unsuppress brings it
// back.
static bool user_set_and_active(const MessageRecord *record)
{
    return (record->flags & MSG_REC_USER_SET) && !(record->flags & MSG_REC_SUPPRESSED);
}

/* Protected messages cannot be suppressed (or changed) until the user sets
** their severity: Fatal, INTERNAL ERROR, raw, and the Errors 8330 to 8333
** without the changeable flag. */
static bool protected_record(const MessageRecord *record)
{
    if (user_set_and_active(record))
        return false;
    if (record->severity == MSG_FATAL || record->severity == MSG_INTERNAL_ERROR)
        return true;
    if (record->flags & MSG_REC_RAW)
        return true;
    return record->severity == MSG_ERROR && record->number >= 8330 && record->number <= 8333 &&
           !(record->flags & MSG_REC_CHANGEABLE);
}

/* Counts one more emission of number against its repeat limit; the
** emission after the last allowed one suppresses the message. */
static void apply_repeat_limit(int number)
{
    if (!repeat_limits)
        return;
    RepeatLimitEntry *entry = static_cast<RepeatLimitEntry *>(RBfind(repeat_limits, &number));
    if (!entry)
        return;
    if (++entry->count > entry->limit) {
        // A protected message is not suppressed here: msg_suppress reports that it cannot be
        // changed. The entry is removed all the same, so such a message goes on printing without a
        // limit.
        msg_suppress(number, 0);
        // The entry serves as its own key in the tree, so it has to leave the tree before it is
        // freed.
        RBdelete(repeat_limits, &number);
        pool_function_table.free(entry);
    }
}

static void set_repeat_limit(int number)
{
    // A number that already has an entry keeps its count; setting the limit twice does not grant
    // more emissions.
    if (!repeat_limits || RBfind(repeat_limits, &number))
        return;
    RepeatLimitEntry *entry = static_cast<RepeatLimitEntry *>(
        pool_function_table.checked_alloc(sizeof(RepeatLimitEntry)));
    entry->number = number;
    entry->count = 0;
    entry->limit = repeat_limit_default;
    RBinsert(repeat_limits, entry, entry);
}

/* Catalogue texts end their lines in CR LF; printed lines end in LF. */
static void plain_line_ends(StrBuf *line)
{
    // Compacts in place: out never passes in, so no unread character is overwritten. "a\r\nb"
    // shrinks from 4 to 3 characters, and a carriage return without a line feed after it stays.
    char *text = line->text;
    size_t out = 0;
    for (size_t in = 0; in < line->length; in++) {
        if (text[in] == '\r' && in + 1 < line->length && text[in + 1] == '\n')
            continue;
        text[out++] = text[in];
    }
    dstr_set_length(line, out);
}

// The closing line feed is white space too, so a trimmed text no longer ends its line.
static void trim_trailing(StrBuf *line)
{
    size_t n = line->length;
    while (n > 0 && isspace(static_cast<unsigned char>(line->text[n - 1])))
        n--;
    dstr_set_length(line, n);
}

// With both parts on, a Warning 3001 of group 2 under tool 16 starts with "** Warning:
// (hdrun-PLI-3001) ".
static void append_head(StrBuf *line, const MessageRecord *record, unsigned flags, int severity)
{
    if (!(flags & MSGF_NO_SEVERITY)) {
        dstr_append(line, "** ", -1);
        dstr_append(line, msg_severity_word(severity), -1);
        dstr_append(line, ": ", -1);
    }
    if (!(flags & MSGF_NO_PREFIX))
        dstr_append(line, msg_prefix(record), -1);
}

// An error of 0 adds nothing, so MSGF_SYSERR does no harm when no system call failed.
static void append_system_error(StrBuf *line, int error)
{
    if (error != 0)
        dstr_append_printf(line, "%s. (errno = %s)\n", strerror(error), msg_errno_name(error));
}

/* Builds the line of a message into msg_buffer: none for an unknown or
** suppressed message.  forced: a severity that replaces the printed one,
** or -1.  error: errno as it was when the caller asked for the message. */
static const char *format_core(const char *format, int number, unsigned flags, int forced,
                               int error, int *severity_out, va_list args)
{
    // severity_out is written just when a known message that is not suppressed gets formatted; in
    // the other cases the caller's variable keeps its value.
    ensure_buffers();
    StrBuf line;
    dstr_init(&line, dstr_default_alloc, dstr_default_realloc, dstr_default_free);
    if (!initialized) {
        dstr_printf(
            &line, "** Error: Cannot get message for index %d. (Message system not initialized.)\n",
            number);
    } else {
        MessageRecord *record = msg_record(number);
        if (!valid(record) || suppressed(record)) {
            dstr_free(&line);
            return nullptr;
        }
        // A raw message prints its text alone, whatever head the caller asked for.
        if (record->flags & MSG_REC_RAW)
            flags |= MSGF_NO_SEVERITY | MSGF_NO_PREFIX;
        int severity = record->severity;
        msg_effective_severity(record, &severity, flags);
        // Applied last, so it outranks both the user's setting and the MSGF_AS_ flags.
        if (forced >= 0)
            severity = forced;
        if (severity_out)
            *severity_out = severity;
        append_head(&line, record, flags, severity);
        // Formatting uses up a va_list, so it works on a copy and leaves the caller's own list
        // unread.
        va_list copy;
        va_copy(copy, args);
        /* The caller's arguments may point into msg_buffer: this line is
        ** built apart and copied there at the end. */
        dstr_append_vprintf(&line, format ? format : record->text, copy);
        va_end(copy);
        // Done before the system error is added, so just the message and its arguments are
        // converted.
        plain_line_ends(&line);
        if (flags & MSGF_SYSERR)
            append_system_error(&line, error);
        // Comes last, so that it also removes the line feed that the system error text ends with.
        if (flags & MSGF_TRIM)
            trim_trailing(&line);
    }
    dstr_set(&msg_buffer, line.text);
    dstr_free(&line);
    // Lookup, allocation and formatting may all change errno; the caller gets back the value it
    // came with.
    errno = error;
    return msg_buffer.text;
}

static void output_line(const char *text, unsigned flags)
{
    // The finished text may contain percent signs, so it is passed as an argument and not as the
    // format.
    if (!(flags & MSGF_STDOUT_ONLY))
        log_printf("%s", text);
    // No flag means the log stream alone, MSGF_STDOUT adds standard output, and MSGF_STDOUT_ONLY
    // replaces the log stream by it.
    if (flags & (MSGF_STDOUT | MSGF_STDOUT_ONLY)) {
        fputs(text, stdout);
        fflush(stdout);
    }
}

static void print_with(const char *format, int number, unsigned flags, int error, va_list args)
{
    // Has to come before format_core: the emission that exceeds the limit marks the record
    // suppressed, and format_core then returns no text for it.
    apply_repeat_limit(number);
    const char *text = format_core(format, number, flags, -1, error, nullptr, args);
    if (text)
        output_line(text, flags);
    errno = error;
}

/* Settings walks: the selection of msg_suppress_selected. */
static int walk_selector;
static bool walk_unsuppress;
// The visit functions receive a record and nothing else, so what they select or collect is handed
// over in these statics.
static StrBuf *walk_list;

static void set_suppressed(MessageRecord *record, bool on)
{
    if (on)
        record->flags |= MSG_REC_SUPPRESSED;
    else
        record->flags &= ~MSG_REC_SUPPRESSED;
}

// Selectors are not group numbers throughout: 1 to 7 are, but 8 takes groups 8 and 9, 9 takes
// group 10 and 13 takes group 11. 0 takes all records, and 11 and 12 go by the current severity,
// Warning or Note.
static bool selected(const MessageRecord *record, int selector)
{
    switch (selector) {
    case 0:
        return true;
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
        return record->group == selector;
    case 8:
        return record->group == 8 || record->group == 9;
    case 9:
        return record->group == 10;
    case 11:
        return record->severity == MSG_WARNING;
    case 12:
        return record->severity == MSG_NOTE;
    case 13:
        return record->group == 11;
    default:
        return false;
    }
}

static void visit_selected(MessageRecord *record)
{
    if (record->severity == MSG_ERROR) {
        if (walk_selector == 8 && (record->group == 8 || record->group == 9))
            set_suppressed(record, !walk_unsuppress);
        // An Error of group 11 is lowered to a Warning set by the user, whether the walk
        // suppresses or unsuppresses. The general step below then sets or clears its suppression
        // like that of the rest of the group.
        if (walk_selector == 13 && record->group == 11) {
            record->severity = MSG_WARNING;
            record->flags |= MSG_REC_USER_SET;
            record->flags &= ~MSG_REC_SUPPRESSED;
        }
    }
    if (selected(record, walk_selector))
        set_suppressed(record, !walk_unsuppress);
}

static void visit_list_suppressed(MessageRecord *record)
{
    if (!suppressed(record))
        return;
    // The comma depends on the list having text already, so 3001 and 3015 give "3001,3015" in a
    // list that starts empty.
    dstr_append_printf(walk_list, walk_list->length ? ",%d" : "%d", record->number);
}

// Modes 0 to 3 run from Fatal down to Note, opposite to the order of severity_words; other modes
// stand for INTERNAL ERROR.
static int setting_severity(int mode)
{
    static const int severities[] = {MSG_FATAL, MSG_ERROR, MSG_WARNING, MSG_NOTE};
    return mode >= 0 && mode <= 3 ? severities[mode] : MSG_INTERNAL_ERROR;
}

/* Group and level words of the settings: the selector, or -1. */
static int selector_of(const char *text)
{
    static const struct {
        // The comparison respects case. An exact word must match whole, the others match as the
        // beginning of the text, so "GroupSDFx" still gives 3 while "GroupPAx" gives -1.
        const char *word;
        int selector;
        bool exact;
    } words[] = {
        {"GroupFLI", 1, false},  {"GroupPLI", 2, false},   {"GroupSDF", 3, false},
        {"GroupVCD", 4, false},  {"GroupVital", 5, false}, {"GroupTVL", 6, false},
        {"GroupTCHK", 7, false}, {"GroupPA", 8, true},     {"GroupDisplay", 9, false},
        {"GroupLRM", 13, false}, {"LevelNote", 12, true},  {"LevelWarning", 11, true},
    };
    for (const auto &w : words) {
        if (w.exact ? strcmp(text, w.word) == 0 : strncmp(text, w.word, strlen(w.word)) == 0)
            return w.selector;
    }
    return -1;
}

static bool is_alnum(char c)
{
    return isalnum(static_cast<unsigned char>(c));
}

namespace {
struct SettingToken {
    // Points into the settings text and is not ended by a NUL there, so length must be used with
    // it. It is null for a token made from a plain number.
    const char *start;
    size_t length;
    // False as soon as the run holds a letter, so "12a" is taken as a tag.
    bool is_number;
    int value;
};
} // namespace

/* One number or tag of a settings text; the failures it adds. */
static int apply_token(int mode, const SettingToken &token, int quiet)
{
    if (!token.is_number) {
        char word[64];
        // A longer word is cut to 63 characters to leave room for the NUL; the tags in the table
        // are far shorter, so a cut word matches none.
        size_t n = token.length < sizeof word - 1 ? token.length : sizeof word - 1;
        memcpy(word, token.start, n);
        word[n] = '\0';
        msg_match_tag(word, quiet);
        // A tag adds no failure, even when the table does not know it.
        return 0;
    }
    switch (mode) {
    case MSG_SET_SUPPRESS:
        return msg_suppress(token.value, quiet);
    case MSG_SET_UNSUPPRESS:
        return msg_unsuppress(token.value);
    case MSG_SET_REPEAT_LIMIT:
        set_repeat_limit(token.value);
        return 0;
    // The remaining modes name a severity, which setting_severity translates.
    default:
        return msg_set_severity(token.value, setting_severity(mode), quiet);
    }
}

/* Initialisation and queries. */

/* The numbered messages of the layers below (the hooks of log.h).  A bad
** block of the pools prints as its formatted text alone on standard
** error; the others as msg_emit prints them. */
static void msg_lower_layer_message(int number, unsigned flags, va_list args)
{
    if (number == MSGNO_BAD_POINTER) {
        /* msg_format, unlike msg_emit, does not start the system itself. */
        if (!initialized)
            msg_init(0);
        // No text comes back when the message is suppressed, and then nothing is printed.
        if (const char *text = msg_format_va(number, flags, args))
            log_error_printf(0, "%s", text);
        return;
    }
    msg_emit_args(number, flags, args);
}

/* Takes over the hooks that still hold their plain defaults (a test may
** have put its own there). */
static void msg_serve_lower_layers(void)
{
    // The hooks get their defaults by constant initialisation, so this comparison is already
    // reliable when it runs from a static initialiser of this file.
    if (log_message_function == log_plain_message)
        log_message_function = msg_lower_layer_message;
    if (log_format_function == log_plain_format)
        log_format_function = msg_format_va;
}

/* Linked into a program, the message system serves the lower layers from
** the start, so their messages read as if they called it themselves. */
[[maybe_unused]] static const bool msg_lower_layers_served = (msg_serve_lower_layers(), true);

// May be called again: a later call changes the tool word of the prefixes but keeps the records,
// the settings and the repeat limits.
void msg_init(int tool)
{
    msg_serve_lower_layers();
    tool_id = tool;
    ensure_buffers();
    if (!repeat_limits)
        repeat_limits = RBcreate(msg_compare_numbers, nullptr, nullptr);
    if (!initialized) {
        /* Starts Tcl; in Tcl 8.6 Tcl_FindExecutable does the subsystem set-up
        ** that a separate call did before.  The catalogue is loaded when the
        ** first message needs it: most runs of the programs print none. */
        msgTCLinitTcl();
        msgTCLrequest(0);
        initialized = true;
        // Start-up may leave an errno behind that a later MSGF_SYSERR message would report as its
        // own. msg_emit_args reads errno before it calls this and restores it.
        errno = 0;
    }
}

int msg_initialized(void)
{
    return initialized;
}

MessageRecord *msg_record(int number)
{
    return msgTCLlookup(number);
}

// Gives a snapshot: later settings change the shared record but not the copy. Returns 0 and leaves
// out alone for an unknown number.
int msg_copy_record(int number, MessageRecord *out)
{
    if (!initialized)
        msg_init(0);
    MessageRecord *record = msg_record(number);
    if (!record)
        return 0;
    *out = *record;
    return 1;
}

int msg_severity_of(int number)
{
    MessageRecord *record = msg_record(number);
    // An unknown number gives 0, the same value as a Note, so a caller that must tell them apart
    // needs msg_record.
    return record ? record->severity : 0;
}

int msg_is_suppressed(int number)
{
    if (!initialized)
        return 0;
    MessageRecord *record = msg_record(number);
    return record && suppressed(record);
}

int msg_is_user_set(int number)
{
    MessageRecord *record = msg_record(number);
    return record && (record->flags & MSG_REC_USER_SET);
}

// Errs on the side of an error: before msg_init, or for a negative or unknown number, the answer
// is 1. A suppressed message gives 0 whatever its severity.
int msg_is_error_level(int number)
{
    if (!initialized || number < 0)
        return 1;
    MessageRecord *record = msg_record(number);
    if (!record || record->number == 0)
        return 1;
    if (suppressed(record))
        return 0;
    return record->severity >= MSG_ERROR;
}

// Returns 0 with the severity in out, or 1 for an invalid record with out untouched, which is why
// callers preset it. A user's active setting comes first, then the MSGF_AS_ flags, then the
// record.
int msg_effective_severity(const MessageRecord *record, int *out, unsigned flags)
{
    if (!valid(record))
        return 1;
    if (user_set_and_active(record)) {
        *out = record->severity;
        return 0;
    }
    static const struct {
        unsigned flag;
        int severity;
    } forced[] = {
        {MSGF_AS_NOTE, MSG_NOTE},
        {MSGF_AS_WARNING, MSG_WARNING},
        {MSGF_AS_ERROR, MSG_ERROR},
        {MSGF_AS_FATAL, MSG_FATAL},
        {MSGF_AS_INTERNAL, MSG_INTERNAL_ERROR},
    };
    // The table order decides between several flags: MSGF_AS_WARNING together with MSGF_AS_ERROR
    // gives a Warning.
    for (const auto &f : forced) {
        if (flags & f.flag) {
            *out = f.severity;
            return 0;
        }
    }
    *out = record->severity;
    return 0;
}

int msg_effective_severity_of(int number, unsigned flags, int *out)
{
    return msg_effective_severity(msg_record(number), out, flags);
}

// Answers with a level just for messages whose severity the user set and did not suppress;
// otherwise the caller's fallback comes back. The levels have a gap: Error is 2 and Fatal is 4.
int msg_user_severity_level(int number, unsigned flags, int fallback)
{
    MessageRecord *record = msg_record(number);
    if (!valid(record) || !user_set_and_active(record))
        return fallback;
    int severity = record->severity;
    msg_effective_severity(record, &severity, flags);
    switch (severity) {
    case MSG_NOTE:
        return 0;
    case MSG_WARNING:
        return 1;
    case MSG_ERROR:
        return 2;
    case MSG_FATAL:
        return 4;
    default:
        return fallback;
    }
}

int msg_group_of(int number)
{
    if (!initialized)
        return 0;
    MessageRecord *record = msg_record(number);
    return record ? record->group : 0;
}

int msg_in_ranges(const int *ranges, int number)
{
    // ranges holds pairs of inclusive bounds ended by -1 in the place of a lower bound. With {100,
    // 199, 300, 300, -1}, 199 and 300 are found and 200 is not. A null list contains nothing.
    for (; ranges && ranges[0] != -1; ranges += 2) {
        if (number >= ranges[0] && number <= ranges[1])
            return 1;
    }
    return 0;
}

int msg_in_relaxable_range(int number)
{
    // Numbers outside 10000 to 10999 are answered without a lookup.
    if (number < 10000 || number > 10999)
        return 0;
    MessageRecord *record = msg_record(number);
    return record && (record->flags & MSG_REC_CHANGEABLE);
}

// Take Error 8331 without the changeable flag: for suppression the answer is 0, for a severity
// change 1. Once msg_set_severity has marked it as set by the user, protected_record lets it go
// and suppression gives 1 as well.
int msg_is_changeable(const MessageRecord *record, int for_suppression)
{
    if (!valid(record))
        return 0;
    if (for_suppression)
        return !protected_record(record);
    /* A severity change: the Errors 8330 to 8333 may be changed (and only
    ** then suppressed), the others as the protection rule says. */
    return record->severity != MSG_FATAL && record->severity != MSG_INTERNAL_ERROR &&
           !(record->flags & MSG_REC_RAW);
}

const char *msg_tool_word(int tool)
{
    if (tool < 0 || tool >= static_cast<int>(sizeof tool_words / sizeof tool_words[0]))
        return "<UNKNOWN tool>";
    return tool_words[tool];
}

const char *msg_group_word(int group)
{
    if (group < 0 || group >= static_cast<int>(sizeof group_words / sizeof group_words[0]))
        return "<UNKNOWN group>";
    return group_words[group];
}

const char *msg_severity_word(int severity)
{
    if (severity < 0 || severity > MSG_INTERNAL_ERROR)
        return "<UNKNOWN level>";
    return severity_words[severity];
}

const char *msg_errno_name(int error)
{
// The # operator takes the argument before macro expansion, so each entry pairs the value with the
// written name, such as "ENOENT".
#define NAME(e)                                                                                    \
    {                                                                                              \
        e, #e                                                                                      \
    }
    static const struct {
        int number;
        const char *name;
    } names[] = {
        NAME(EPERM),   NAME(ENOENT),  NAME(ESRCH),   NAME(EINTR),        NAME(EIO),    NAME(ENXIO),
        NAME(E2BIG),   NAME(ENOEXEC), NAME(EBADF),   NAME(ECHILD),       NAME(EAGAIN), NAME(ENOMEM),
        NAME(EACCES),  NAME(EFAULT),  NAME(EBUSY),   NAME(EEXIST),       NAME(EXDEV),  NAME(ENODEV),
        NAME(ENOTDIR), NAME(EISDIR),  NAME(EINVAL),  NAME(ENFILE),       NAME(EMFILE), NAME(ENOTTY),
        NAME(EFBIG),   NAME(ENOSPC),  NAME(ESPIPE),  NAME(EROFS),        NAME(EMLINK), NAME(EPIPE),
        NAME(EDOM),    NAME(ERANGE),  NAME(EDEADLK), NAME(ENAMETOOLONG),
    };
#undef NAME
    for (const auto &n : names)
        if (n.number == error)
            return n.name;
    // Errors without a name come back as digits in a static buffer, which the next such call
    // overwrites.
    static char number[16];
    snprintf(number, sizeof number, "%d", error);
    return number;
}

int msg_user_number_range(int group, int *first, int *last)
{
    int low = 40000;
    int high = 49999;
    // Each of these four groups has a block of 10000 numbers: 5001 gives 50000 to 59999 and 5004
    // gives 80000 to 89999. Other groups share 40000 to 49999.
    if (group >= 5001 && group <= 5004) {
        low = 50000 + 10000 * (group - 5001);
        high = low + 9999;
    }
    if (first)
        *first = low;
    if (last)
        *last = high;
    // Either pointer may be null. The return value is the upper bound when last was given and the
    // lower bound otherwise.
    return last ? high : low;
}

/* Emission. */

int msg_emit(int number, unsigned flags, ...)
{
    va_list args;
    va_start(args, flags);
    int result = msg_emit_args(number, flags, args);
    va_end(args);
    return result;
}

int msg_emit_args(int number, unsigned flags, va_list args)
{
    // Read before anything else, since msg_init sets errno to 0 and MSGF_SYSERR needs the caller's
    // value.
    int error = errno;
    if (!initialized)
        msg_init(0);
    MessageRecord *record = msg_record(number);
    int severity = 0;
    bool active = false;
    if (record) {
        msg_effective_severity(record, &severity, flags);
        active = !suppressed(record);
        // The count is taken before the repeat limit is applied. With a limit of 5, the sixth
        // Error is counted though it does not print, and from the seventh on it is suppressed and
        // no longer counted.
        if (active && severity >= MSG_ERROR)
            msg_error_count++;
    }
    // INTERNAL ERROR ranks above Fatal and takes this way too. It bypasses output_line, so the
    // standard output flags have no effect here.
    if (record && active && !fatal_in_progress && !(flags & MSGF_NO_FATAL_ROUTING) &&
        severity >= MSG_FATAL) {
        /* A Fatal report goes to standard error as prefix and text; the
        ** process goes on, ending it is the caller's decision. */
        fatal_in_progress = true;
        // For a protected message this can emit a message of its own, which is one way to get back
        // in here while the flag is set.
        apply_repeat_limit(number);
        const char *text =
            format_core(nullptr, number, flags | MSGF_NO_SEVERITY, -1, error, nullptr, args);
        if (text)
            log_error_printf(0, "%s", text);
        fatal_in_progress = false;
    } else {
        print_with(nullptr, number, flags, error, args);
    }
    errno = error;
    return 0;
}

// Unlike msg_emit_args, this neither starts the system, nor raises msg_error_count, nor sends a
// Fatal to standard error.
void msg_emit_va(int number, unsigned flags, va_list args)
{
    print_with(nullptr, number, flags, errno, args);
}

// format replaces the catalogue text, or a null one keeps it; suppression, repeat limit, severity
// and prefix still come from number.
void msg_print(const char *format, int number, unsigned flags, va_list args)
{
    print_with(format, number, flags, errno, args);
}

void msg_print_fmt(const char *format, int number, unsigned flags, ...)
{
    int error = errno;
    va_list args;
    va_start(args, flags);
    print_with(format, number, flags, error, args);
    va_end(args);
}

/* Prints the one text that follows flags with "%s". */
static void print_text(int number, unsigned flags, ...)
{
    // msg_print wants a va_list, and one can be had just from a variadic function, so the single
    // text is passed through here.
    va_list args;
    va_start(args, flags);
    msg_print("%s", number, flags, args);
    va_end(args);
}

// The callback gets the catalogue text and the arguments and returns the finished text, or null to
// print nothing. It runs even for a suppressed message; suppression and the repeat limit are
// applied afterwards, when the text is printed.
void msg_print_via(MsgTextFunction function, void *user, void *a, void *b, int number,
                   unsigned flags, ...)
{
    MessageRecord *record = msg_record(number);
    if (!record || !function)
        return;
    va_list args;
    va_start(args, flags);
    const char *text = function(user, a, b, record->text, args);
    va_end(args);
    if (text)
        print_text(number, flags, text);
}

void msg_add_error(void)
{
    msg_error_count++;
}

/* Formatting without printing. */

const char *msg_format_va(int number, unsigned flags, va_list args)
{
    // Saved first because the repeat limit may emit a message of its own and disturb errno.
    int error = errno;
    // Formatting counts as an emission, so a text that is asked for but not printed also uses up
    // the limit.
    apply_repeat_limit(number);
    return format_core(nullptr, number, flags, -1, error, nullptr, args);
}

const char *msg_format(int number, unsigned flags, ...)
{
    va_list args;
    va_start(args, flags);
    const char *text = msg_format_va(number, flags, args);
    va_end(args);
    return text;
}

const char *msg_format_limited_va(int number, int *severity, unsigned flags, int forced,
                                  va_list args)
{
    int error = errno;
    apply_repeat_limit(number);
    // INTERNAL ERROR cannot be forced: a value above Fatal falls back to the ordinary severity, as
    // -1 does.
    if (forced > MSG_FATAL)
        forced = -1;
    return format_core(nullptr, number, flags, forced, error, severity, args);
}

const char *msg_format_limited(int number, int *severity, unsigned flags, int forced, ...)
{
    va_list args;
    va_start(args, forced);
    const char *text = msg_format_limited_va(number, severity, flags, forced, args);
    va_end(args);
    return text;
}

const char *msg_format_ctx(const char *file, int line, int number, unsigned flags, ...)
{
    context_file = file;
    context_line = line;
    va_list args;
    va_start(args, flags);
    const char *text = msg_format_va(number, flags, args);
    va_end(args);
    // file belongs to the caller and may not outlive the call, so the pointer is not kept.
    context_file = nullptr;
    context_line = 0;
    return text;
}

int msg_format_raw(int number, unsigned flags, StrBuf *out)
{
    int error = errno;
    // Numbers above 11999 are treated as unknown without a lookup, and the function returns 1 with
    // out untouched.
    MessageRecord *record = number > 11999 ? nullptr : msg_record(number);
    if (!valid(record))
        return 1;
    if (record->flags & MSG_REC_RAW)
        flags |= MSGF_NO_SEVERITY | MSGF_NO_PREFIX;
    int severity = record->severity;
    msg_effective_severity(record, &severity, flags);
    StrBuf line;
    dstr_init(&line, dstr_default_alloc, dstr_default_realloc, dstr_default_free);
    append_head(&line, record, flags, severity);
    // The text is appended as it stands, so its format directives appear in the result.
    // Suppression and repeat limits play no part here.
    dstr_append(&line, record->text, -1);
    plain_line_ends(&line);
    if (flags & MSGF_SYSERR)
        append_system_error(&line, error);
    if (flags & MSGF_TRIM)
        trim_trailing(&line);
    dstr_set(out, line.text);
    dstr_free(&line);
    errno = error;
    return 0;
}

void msg_format_severity(int number, unsigned flags, StrBuf *out)
{
    MessageRecord *record = msg_record(number);
    // An unknown number is described as an Error.
    int severity = MSG_ERROR;
    if (valid(record))
        msg_effective_severity(record, &severity, flags);
    dstr_set(out, msg_severity_word(severity));
}

// The result has a buffer of its own, apart from msg_buffer, and lasts until the next prefix is
// made. Under tool 16, record 3001 gives "(hdrun-SDF-3001) " in group 3 and "(hdrun-3001) " in
// group 0.
const char *msg_prefix(const MessageRecord *record)
{
    ensure_buffers();
    if (!initialized || !record) {
        dstr_printf(&msg_prefix_buffer, "(Message index %d) ", 0);
        return msg_prefix_buffer.text;
    }
    const char *tool = msg_tool_word(tool_id);
    dstr_printf(&msg_prefix_buffer, "(%s%s%s%s%d) ", tool, *tool ? "-" : "",
                record->group == 0 ? "" : msg_group_word(record->group),
                record->group != 0 ? "-" : "", record->number);
    return msg_prefix_buffer.text;
}

// Differs from msg_prefix for an unknown message: the number asked for is still known here and is
// printed.
const char *msg_prefix_of(int number)
{
    ensure_buffers();
    MessageRecord *record = initialized ? msg_record(number) : nullptr;
    if (!record) {
        dstr_printf(&msg_prefix_buffer, "(Message index %d) ", number);
        return msg_prefix_buffer.text;
    }
    return msg_prefix(record);
}

/* Settings. */

int msg_suppress(int number, int quiet)
{
    // Numbers from 50000 on, where the ranges of groups 5001 to 5004 lie, are accepted without a
    // lookup and without effect.
    if (number >= 50000)
        return 0;
    MessageRecord *record = msg_record(number);
    if (!record || record->number == 0) {
        // With quiet, an unknown number is no failure; a protected message below stays one and
        // just goes unreported.
        if (quiet)
            return 0;
        msg_emit(MSGNO_UNKNOWN_NUMBER, 0, number);
        return 1;
    }
    if (protected_record(record)) {
        if (!quiet)
            msg_emit(MSGNO_UNCHANGEABLE, 0, number);
        return 1;
    }
    record->flags |= MSG_REC_SUPPRESSED;
    return 0;
}

int msg_unsuppress(int number)
{
    if (number >= 50000)
        return 0;
    MessageRecord *record = msg_record(number);
    if (!record) {
        msg_emit(MSGNO_UNKNOWN_NUMBER, 0, number);
        return 1;
    }
    // Just the suppression goes. A severity that the user set earlier is in force again from here
    // on.
    record->flags &= ~MSG_REC_SUPPRESSED;
    return 0;
}

int msg_set_severity(int number, int severity, int quiet)
{
    if (number >= 50000)
        return 0;
    MessageRecord *record = msg_record(number);
    if (!record) {
        if (quiet)
            return 0;
        msg_emit(MSGNO_UNKNOWN_NUMBER, 0, number);
        return 1;
    }
    // Setting the severity a message already has is accepted for protected ones too, and it marks
    // the record as set by the user, which lifts the protection against suppression.
    if (user_set_and_active(record) || severity == record->severity ||
        msg_is_changeable(record, 0)) {
        // A new severity also makes a suppressed message heard again.
        record->flags &= ~MSG_REC_SUPPRESSED;
        record->flags |= MSG_REC_USER_SET;
        record->severity = severity;
        return 0;
    }
    if (!quiet)
        msg_emit(MSGNO_UNCHANGEABLE, 0, number);
    return 1;
}

void msg_suppress_selected(int selector, int unsuppress)
{
    // The outer selection is saved and restored, so a walk started from within another does not
    // change what the outer one selects.
    int outer_selector = walk_selector;
    bool outer_unsuppress = walk_unsuppress;
    walk_selector = selector;
    walk_unsuppress = unsuppress != 0;
    msgTCLforEach(visit_selected);
    walk_selector = outer_selector;
    walk_unsuppress = outer_unsuppress;
}

int msg_apply_number(int mode, int number, int quiet)
{
    // The text pointer can be null because apply_token reads it for tags and not for numbers.
    SettingToken token = {nullptr, 0, true, number};
    return apply_token(mode, token, quiet);
}

int msg_match_tag(const char *word, int quiet)
{
    for (TagSwitch &tag : tag_switches) {
        if (strcmp(word, tag.tag) == 0) {
            tag.on = false;
            // quiet turns off both switches of the tag; without it the second one stays as it is.
            if (quiet)
                tag.quiet_on = false;
            return 1;
        }
    }
    return 0;
}

// Returns 0 when the text was handled here, 1 when it was refused, and -1 when it is no selection
// and the caller has to read it as a list.
int msg_apply_selection(int mode, const char *text, int digit_first)
{
    // In Warning mode a text that begins with E ends here: "error" sets the severity floor, and
    // other words are accepted without effect.
    if (mode == MSG_SET_WARNING && (text[0] == 'E' || text[0] == 'e')) {
        if (strcasecmp(text, "error") == 0)
            msgTCLsetSeverityFloor(MSG_ERROR);
        return 0;
    }
    if (mode >= MSG_SET_SUPPRESS && mode <= MSG_SET_REPEAT_LIMIT) {
        // -2 means no selection word, -1 a word that looked like one but is unknown. "all" gives
        // 0, "GroupPLI" 2, "Always" -1 and so a failure, and "3001,3015" stays at -2.
        int selector = -2;
        // In these modes a first letter A, G or L claims the text for a selection, so a list
        // cannot open with such a tag; no tag in tag_switches begins with these letters.
        if (text[0] == 'A' || text[0] == 'a')
            selector = strcasecmp(text, "all") == 0 ? 0 : -1;
        else if (text[0] == 'G' || text[0] == 'L')
            selector = selector_of(text);
        else if (digit_first ? !isdigit(static_cast<unsigned char>(text[0])) : !is_alnum(text[0]))
            return 1;
        if (selector == -1)
            return 1;
        if (selector >= 0) {
            msg_suppress_selected(selector, mode == MSG_SET_UNSUPPRESS);
            return 0;
        }
    }
    return -1;
}

int msg_apply_setting(int mode, const char *text, int quiet)
{
    // Settings that arrive before msg_init are dropped and reported as no failure, so programs
    // must start the system first.
    if (!initialized || !text)
        return 0;
    int selection = msg_apply_selection(mode, text, 0);
    if (selection >= 0)
        return selection;

    /* A list of numbers and tags: runs of letters and digits.  The scan
    ** stops at 10 failures or at a number below 1; the token it stopped at
    ** is then applied as the last one.  Every token is applied once. */
    int failures = 0;
    const char *p = text;
    bool skip_next = false;
    while (*p && failures < 10) {
        while (*p && !is_alnum(*p))
            p++;
        if (!*p)
            break;
        SettingToken token = {p, 0, true, 0};
        bool has_letter = false;
        // The closing NUL is not alphanumeric, so the run ends at the end of the text at the
        // latest.
        while (is_alnum(p[token.length])) {
            if (isalpha(static_cast<unsigned char>(p[token.length])))
                has_letter = true;
            token.length++;
        }
        p += token.length;
        token.is_number = !has_letter;
        if (skip_next) {
            /* The word of a tag that directly follows it. */
            skip_next = false;
            continue;
        }
        if (!token.is_number) {
            apply_token(mode, token, quiet);
            // In "TRAN x,3015" the x belongs to TRAN and is passed over, and 3015 is applied. In
            // "TRAN,3015" the comma ends the tag, so nothing is skipped.
            skip_next = *p && *p != ',' && is_alnum(p[1]);
            if (skip_next)
                p++;
            continue;
        }
        // atoi stops at the first character that is no digit, which is the end of the token, so no
        // copy is needed.
        token.value = atoi(token.start);
        if (token.value < 1) {
            failures = 1 + apply_token(mode, token, quiet);
            break;
        }
        failures += apply_token(mode, token, quiet);
    }
    return failures;
}

void msg_list_suppressed(StrBuf *out)
{
    // Restored afterwards for the same reason as the selection in msg_suppress_selected.
    StrBuf *outer = walk_list;
    walk_list = out;
    msgTCLforEach(visit_list_suppressed);
    walk_list = outer;
}

// Has the form of a visit function for msgTCLforEach. A suppressed Warning is made active again,
// so it will print as an Error.
void msg_warning_to_error(MessageRecord *record)
{
    if (record->severity == MSG_WARNING) {
        record->severity = MSG_ERROR;
        record->flags |= MSG_REC_USER_SET;
        record->flags &= ~MSG_REC_SUPPRESSED;
    }
}

// Serves the repeat limit tree, where a is a plain number or the first field of an entry.
// Comparing instead of subtracting keeps the order right for values far apart, whose difference
// would overflow.
int msg_compare_numbers(const void *a, const void *b)
{
    int x = *static_cast<const int *>(a);
    int y = *static_cast<const int *>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}
