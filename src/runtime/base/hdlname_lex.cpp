/*
** Scanners of extended and escaped identifiers and of VHDL abstract
** literals, with the collected lexer messages. See hdlname_lex.h.
*/
#include "hdlname_lex.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "dstr.h"
#include "hdlname.h"
#include "msg.h"

/* Formatting flags: catalogue text with its prefix, no severity word,
** trailing blanks trimmed. */
static const int LEX_FORMAT_FLAGS = 0x10 | 0x20;

namespace {
// State shared by the scanners and the message functions. A scan first goes through lex_reset,
// then fills scan through the cursor and the three message texts through lex_file. There is one
// instance, so a scan wipes the texts of the scan before it, and two scans must not overlap. The
// pointer ok belongs to the caller of the current scan and is not to be used after that scan
// returns.
struct LexState {
    StrBuf scan, notes, warnings, errors;
    bool ready = false;
    int forced = -1; /* severity every message is reported with, or -1 */
    int *ok = nullptr;
};
} // namespace

static LexState lex;

static void lex_reset(int *ok, int forced)
{
    // The buffers are set up by the first scan; ready also tells collected() whether they may be
    // read at all.
    if (!lex.ready) {
        dstr_init(&lex.scan, nullptr, nullptr, nullptr);
        dstr_init(&lex.notes, nullptr, nullptr, nullptr);
        dstr_init(&lex.warnings, nullptr, nullptr, nullptr);
        dstr_init(&lex.errors, nullptr, nullptr, nullptr);
        lex.ready = true;
    }
    dstr_set(&lex.scan, "");
    dstr_set(&lex.notes, "");
    dstr_set(&lex.warnings, "");
    dstr_set(&lex.errors, "");
    lex.forced = forced;
    lex.ok = ok;
    *ok = 1;
}

/* Files one formatted message (text null: suppressed or unknown) under its
** effective severity; default_severity is the scanner's own view of the
** problem and decides whether *ok is cleared. */
static void lex_file(int number, int default_severity, const char *text, int severity)
{
    // This comes before the suppression test, so an error that is suppressed, or reported with a
    // milder forced severity, still makes the scan fail.
    if (default_severity >= 2)
        *lex.ok = 0;
    // Declared outside the branch because text may point into it until the append at the end.
    std::string fallback;
    if (!text) {
        if (msg_is_suppressed(number))
            return;
        /* No catalogue row: keep at least the number, where the
        ** scanner's own severity puts it. */
        fallback = "(" + std::to_string(number) + ")";
        text = fallback.c_str();
        severity = lex.forced >= 0 ? lex.forced : default_severity;
    }
    if (severity < 0)
        severity = default_severity;
    // Severities of 2 and above share the errors text, so a forced 3 lands there too.
    StrBuf *to = severity <= 0 ? &lex.notes : severity == 1 ? &lex.warnings : &lex.errors;
    if (to->length)
        dstr_append_char(to, '\n');
    dstr_append(to, text, -1);
}

/* Formats one lexer message from the catalogue and files it. */
static void lex_message(int number, int default_severity, ...)
{
    // Stays -1 unless the formatter sets it; lex_file then falls back on default_severity.
    int severity = -1;
    va_list args;
    va_start(args, default_severity);
    const char *text = msg_format_limited_va(number, &severity, LEX_FORMAT_FLAGS, lex.forced, args);
    va_end(args);
    lex_file(number, default_severity, text, severity);
}

// The two macros differ in the default severity: 1 leaves *ok alone, 2 clears it. A scanner that
// must fail on a warning clears *ok itself.
#define LEX_WARNING(number, ...) lex_message(number, 1, ##__VA_ARGS__)
#define LEX_ERROR(number, ...) lex_message(number, 2, ##__VA_ARGS__)

namespace {
/* The cursor of a scan: the position and the characters left. */
struct Cursor {
    // at_end tests left before it reads *p, so a text without a NUL is not read past its count.
    // take and skip make no such test: call them only after peek or at_end has shown a character.
    // take also copies the character into lex.scan, which is how the identifier scanners build
    // their result.
    const char *p;
    size_t left;

    bool at_end() const { return left == 0 || *p == 0; }
    int peek() const { return at_end() ? 0 : (unsigned char)*p; }
    int take()
    {
        int c = (unsigned char)*p++;
        left--;
        dstr_append_char(&lex.scan, c);
        return c;
    }
    /* Passes over a character without keeping it. */
    void skip()
    {
        p++;
        left--;
    }
    void store(const char **cursor, size_t *count) const
    {
        *cursor = p;
        *count = left;
    }
};

/* One run of digits: the digit characters without underscores, where the
** fraction starts (-1 without a point). */
struct DigitRun {
    // The point is kept as an index into the digits: "12.5" gives digits "125" and point 2, ".5"
    // gives "5" and 0.
    std::string digits;
    int point = -1;
};

// Selects what lex_digits accepts: a point except in an exponent, letters in a mantissa alone.
enum class RunKind { decimal, mantissa, exponent };
} // namespace

static const char *run_context(RunKind kind)
{
    switch (kind) {
    case RunKind::mantissa:
        return "mantissa part of based literal";
    case RunKind::exponent:
        return "exponent part of abstract literal";
    default:
        return "abstract literal";
    }
}

/* Digits with single underscores between them and, outside the exponent,
** one point; a based mantissa takes every letter too, so that a letter
** that is no digit of the base is reported as such. */
static DigitRun lex_digits(Cursor &c, RunKind kind)
{
    DigitRun r;
    // Stays 0 until something is taken, which separates a leading point (a warning) from a point
    // after an underscore (an error).
    char last = 0; /* 'd' digit, '_' or '.' */
    for (;;) {
        int ch = c.peek();
        if (ch == 0)
            break;
        bool digit = kind == RunKind::mantissa ? rt_char_is_alnum(ch) : rt_char_is_digit(ch);
        if (digit) {
            r.digits += (char)c.take();
            last = 'd';
        } else if (ch == '_') {
            if (last != 'd')
                LEX_ERROR(MSGNO_UNDERLINE_BETWEEN_DIGITS);
            c.take();
            // Misplaced characters are reported but still taken, so the scan goes on: "1__2" gives
            // one error and the digits "12".
            last = '_';
        } else if (ch == '.' && kind != RunKind::exponent && r.point < 0) {
            if (last == 0)
                LEX_WARNING(MSGNO_REAL_LEADING_DOT);
            else if (last != 'd')
                LEX_ERROR(MSGNO_DOT_BETWEEN_DIGITS);
            r.point = (int)r.digits.size();
            c.take();
            last = '.';
        } else {
            // A second point ends the run here and is left for the caller, as is the '#' or ':' of
            // a based literal.
            break;
        }
    }
    // The empty case comes first, so a lone "." is reported as having no digits and not also as
    // ending in a point.
    if (r.digits.empty())
        LEX_ERROR(MSGNO_NO_DIGITS, run_context(kind));
    else if (last == '_')
        LEX_ERROR(MSGNO_NUMBER_END_NOT_DIGIT, run_context(kind));
    else if (last == '.')
        LEX_WARNING(MSGNO_REAL_TRAILING_DOT);
    return r;
}

static int digit_value(int ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

/* Decimal value of the integer part of a run, held below 2^40 so that
** huge runs neither overflow nor pass a range check by wrapping. */
static uint64_t run_integer(const DigitRun &r, int base)
{
    // With v at most 2^40 and a base of at most 16, the next step stays far below 2^64, so
    // clamping after the multiplication is early enough.
    const uint64_t cap = 1ULL << 40;
    uint64_t v = 0;
    size_t n = r.point < 0 ? r.digits.size() : (size_t)r.point;
    for (size_t i = 0; i < n; i++) {
        int d = digit_value(r.digits[i]);
        // A character that is no digit of the base counts as 0 but keeps its place, so the
        // remaining digits hold their weight.
        v = v * base + (d < 0 || d >= base ? 0 : d);
        if (v > cap)
            v = cap;
    }
    return v;
}

static double run_real(const DigitRun &r, int base, long exponent)
{
    // Base 10 is handed to strtod as text, which avoids the rounding of repeated multiplication:
    // digits "125", point 1 and exponent 3 become "1.25e3".
    if (base == 10) {
        std::string text = r.digits;
        if (r.point >= 0)
            text.insert((size_t)r.point, ".");
        text += "e" + std::to_string(exponent);
        return strtod(text.c_str(), nullptr);
    }
    long double v = 0;
    for (char ch : r.digits) {
        int d = digit_value(ch);
        v = v * base + (d < 0 || d >= base ? 0 : d);
    }
    // The digits were summed as if there were no point, so the exponent is lowered by the number
    // of fraction digits. For 16#F.8# the sum is 248, one digit is fraction, and 248 * 16^-1 gives
    // 15.5.
    long fraction = r.point < 0 ? 0 : (long)r.digits.size() - r.point;
    return (double)(v * powl(base, (long double)(exponent - fraction)));
}

/* A fresh scan of an identifier: the scan buffer starts with the '\'
** that the cursor stands on. */
static Cursor start_identifier(int *ok, const char *cursor, size_t left)
{
    lex_reset(ok, -1);
    Cursor c{cursor, left};
    if (c.peek() == '\\')
        c.take();
    else
        dstr_append_char(&lex.scan, '\\');
    return c;
}

const char *hdrun_lex_scan_extended_id(size_t *left, const char **cursor, int *ok,
                                       int doubled_escapes, int vhdl)
{
    Cursor c = start_identifier(ok, *cursor, *left);
    const int term = vhdl ? '\\' : ' ';
    while (!c.at_end()) {
        // The newline is not taken: the cursor stays on it, and the terminator is added so that
        // the name is closed. The message is formatted first and shows the name without it.
        if (c.peek() == '\n') {
            LEX_WARNING(MSGNO_EXTENDED_ID_NEWLINE, lex.scan.text);
            dstr_append_char(&lex.scan, term);
            break;
        }
        if (c.take() != term)
            continue;
        // With vhdl set, "\a\\b\" meets the terminator after a, sees another backslash and goes
        // on. The result is "\a\\b\" with doubled_escapes and "\a\b\" without.
        if (c.peek() != '\\')
            break;
        c.skip();
        if (doubled_escapes)
            dstr_append_char(&lex.scan, term);
    }
    c.store(cursor, left);
    return lex.scan.text;
}

const char *hdrun_lex_scan_escaped_id(size_t *left, const char **cursor, int *ok)
{
    Cursor c = start_identifier(ok, *cursor, *left);
    const uint32_t printable = CC_UPPER | CC_LOWER | CC_DIGIT | CC_SPECIAL | CC_OTHER_SPECIAL;
    int count = 0, bad = -1;
    // The blank that ends the name is left under the cursor. Characters outside the printable
    // classes are taken as well, and the last of them is the one reported.
    while (!c.at_end() && !rt_char_is_blank(c.peek())) {
        int ch = c.take();
        count++;
        if (!(rt_char_class(ch) & printable))
            bad = ch;
    }
    dstr_append_char(&lex.scan, '\\');
    if (count == 0) {
        LEX_WARNING(MSGNO_ESCAPED_ID_EMPTY, lex.scan.text);
        *ok = 0;
    } else if (bad >= 0) {
        LEX_WARNING(MSGNO_ESCAPED_ID_NONPRINTABLE, lex.scan.text, (unsigned)bad);
        *ok = 0;
    }
    c.store(cursor, left);
    return lex.scan.text;
}

int hdrun_lex_scan_abstract_literal(double *real_out, int32_t *int_out, size_t *left,
                                    const char **cursor, int *ok, int severity_mode,
                                    const void *context)
{
    (void)context;
    lex_reset(ok, severity_mode >= 0 && severity_mode <= 3 ? severity_mode : -1);
    Cursor c{*cursor, *left};

    bool negative = false;
    if (c.peek() == '-' || c.peek() == '+')
        negative = c.take() == '-';

    DigitRun first = lex_digits(c, RunKind::decimal);
    const DigitRun *mantissa = &first;
    DigitRun based_run;
    int base = 10;
    bool based = false, base_ok = true;
    // Either '#' or ':' may open the mantissa, but the same character must close it. The run read
    // so far turns out to be the base.
    if (c.peek() == '#' || c.peek() == ':') {
        int delimiter = c.take();
        based = true;
        uint64_t b = run_integer(first, 10);
        if (first.point >= 0 || b < 2 || b > 16) {
            // run_integer can return up to 2^40, so the value is clamped to fit the int that the
            // message takes.
            LEX_ERROR(MSGNO_BASE_RANGE, (int)(b > 0x7fffffff ? 0x7fffffff : b));
            base_ok = false;
        } else {
            base = (int)b;
        }
        based_run = lex_digits(c, RunKind::mantissa);
        mantissa = &based_run;
        if (c.peek() == delimiter) {
            c.take();
        } else {
            // A missing delimiter consumes nothing; the end of the text is shown as a blank.
            int found = c.peek() ? c.peek() : ' ';
            LEX_ERROR(MSGNO_BASED_MANTISSA_END, based_run.point >= 0 ? "real" : "integer", found,
                      delimiter);
        }
    }
    const bool is_real = mantissa->point >= 0;

    long exponent = 0;
    if (c.peek() == 'E' || c.peek() == 'e') {
        c.take();
        bool exp_negative = false;
        if (c.peek() == '-' || c.peek() == '+')
            exp_negative = c.take() == '-';
        DigitRun e = lex_digits(c, RunKind::exponent);
        // lex_digits leaves a point after an exponent untouched. The point and the digits behind
        // it are passed over here, so that the cursor ends behind the whole malformed number.
        if (c.peek() == '.') {
            LEX_ERROR(MSGNO_EXPONENT_NOT_INTEGER);
            c.take();
            while (rt_char_is_digit(c.peek()) || c.peek() == '_')
                c.take();
        }
        uint64_t magnitude = run_integer(e, 10);
        // The clamp keeps the conversion to long and the later negation in range.
        exponent = (long)(magnitude > 100000 ? 100000 : magnitude);
        if (exp_negative) {
            if (!is_real)
                LEX_ERROR(MSGNO_EXPONENT_MINUS);
            exponent = -exponent;
        }
    }

    if (based && base_ok) {
        // Checked after the whole literal is read, and stopped at the first bad digit so that one
        // literal gives one such message. A rejected base skips the check, as there is nothing to
        // measure the digits against.
        for (char ch : mantissa->digits) {
            int d = digit_value(ch);
            if (d < 0) {
                LEX_ERROR(MSGNO_INVALID_DIGIT, ch, base);
                break;
            }
            if (d >= base) {
                LEX_ERROR(MSGNO_DIGIT_TOO_LARGE, ch, base);
                break;
            }
        }
    }
    // After a rejected base the digits are still evaluated, as base 16, so that hexadecimal
    // letters count; *ok is already 0.
    const int value_base = based && !base_ok ? 16 : base;

    c.store(cursor, left);
    if (is_real) {
        double v = run_real(*mantissa, value_base, exponent);
        *real_out = negative ? -v : v;
        *int_out = 0;
        return 1;
    }

    const uint64_t cap = 1ULL << 40;
    uint64_t u = run_integer(*mantissa, value_base);
    // Stops as soon as u passes 2^40, so u cannot wrap, and at once for a zero mantissa. 16#F#E1
    // gives 15 * 16 = 240; a negative exponent leaves u as it is.
    for (long i = 0; i < exponent && u != 0 && u <= cap; i++)
        u *= value_base;
    int32_t v;
    if (u <= 0x7fffffffULL) {
        v = (int32_t)u;
    } else if (negative && u == 0x80000000ULL) {
        v = INT32_MIN;
        // The value already carries its sign, so the negation below must not run: -2147483648 has
        // no positive counterpart in 32 bits.
        negative = false;
    } else if (based && u <= 0xffffffffULL) {
        /* A based literal may spell the 32-bit pattern of a negative
        ** value; it is taken as that value. */
        v = (int32_t)(uint32_t)u;
        // 16#FFFFFFFF# arrives here and yields -1. As a warning it leaves *ok set.
        LEX_WARNING(MSGNO_BASED_NEGATIVE);
    } else {
        LEX_ERROR(MSGNO_INTEGER_OVERFLOW);
        v = INT32_MAX;
    }
    if (negative)
        v = (int32_t)(0u - (uint32_t)v);
    *int_out = v;
    *real_out = v;
    return 0;
}

static const char *collected(const StrBuf &b)
{
    // Empty texts become null, which lexmsg_collect relies on to tell whether a severity occurred.
    return lex.ready && b.length ? b.text : nullptr;
}

const char *lexmsg_notes(void)
{
    return collected(lex.notes);
}
const char *lexmsg_warnings(void)
{
    return collected(lex.warnings);
}
const char *lexmsg_errors(void)
{
    return collected(lex.errors);
}

int lexmsg_collect(StrBuf *buffer)
{
    int level = -1;
    if (buffer)
        dstr_set(buffer, "");
    const char *texts[3] = {lexmsg_notes(), lexmsg_warnings(), lexmsg_errors()};
    for (int i = 0; i < 3; i++) {
        if (!texts[i])
            continue;
        // The texts are visited in rising severity, so the last one present sets the result.
        // Nothing is emptied: a second call before the next scan gives the same answer.
        level = i;
        if (buffer) {
            if (buffer->length)
                dstr_append_char(buffer, '\n');
            dstr_append(buffer, texts[i], -1);
        }
    }
    return level;
}
