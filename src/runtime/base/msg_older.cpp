/*
** The older message emitter and settings parser (see msg_older.h).
*/
#include "msg_older.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "msg.h"

// Prints messages past the fatal routing and applies settings given as bare numbers. The emitter
// starts the message system when needed and counts an Error before printing; the parser returns 0
// until that system is up.
int msg_older_emit(int number, unsigned flags, ...)
{
    int error = errno;
    if (!msg_initialized())
        msg_init(0);
    if (MessageRecord *record = msg_record(number)) {
        int severity = record->severity;
        msg_effective_severity(record, &severity, flags);
        if (!(record->flags & MSG_REC_SUPPRESSED) && severity >= MSG_ERROR)
            msg_add_error();
    }
    // The set-up and the record lookup may change errno, so msg_print starts with the caller's
    // value again.
    errno = error;
    va_list args;
    va_start(args, flags);
    msg_print(nullptr, number, flags | MSGF_NO_FATAL_ROUTING, args);
    va_end(args);
    errno = error;
    return 0;
}

static bool is_digit(char c)
{
    return isdigit(static_cast<unsigned char>(c)) != 0;
}

int msg_older_apply_setting(int mode, const char *text, int quiet)
{
    if (!msg_initialized() || !text)
        return 0;
    int selection = msg_apply_selection(mode, text, 1);
    if (selection >= 0)
        return selection;
    int failures = 0;
    const char *p = text;
    while (*p && failures < 10) {
        while (*p && !is_digit(*p))
            p++;
        if (!*p)
            break;
        int number = atoi(p);
        while (is_digit(*p))
            p++;
        int failed = msg_apply_number(mode, number, quiet);
        // Tested after the call, so a 0 is still applied; it then ends the scan, and in "0 15" the
        // 15 is not read.
        if (number < 1)
            return 1;
        failures += failed;
    }
    return failures;
}
