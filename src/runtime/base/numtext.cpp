/*
** Integer readers for decimal, based, prefixed and Verilog-sized
** numbers and for don't-care masks. See numtext.h.
*/
#include "numtext.h"

#include <cstring>
#include <type_traits>

#include "dstr.h"
#include "chartab.h"

/* The value of a digit in base, or -1 when c is no digit of it. */
static int digit_of(int c, int base)
{
    if (!rt_char_is_hex(c))
        return -1;
    // Setting bit 0x20 folds upper case to lower: 'F' becomes 'f', and 'f' - 'a' + 10 is 15.
    int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    return v < base ? v : -1;
}

/* A digit run into an unsigned value that wraps at its width. */
template <class U> static const char *digit_run(const char *t, U *value, int base, bool *any)
{
    U v = 0;
    *any = false;
    if (base == 100) {
        if (*t) {
            // The cast keeps codes above 127 from turning negative. 'A' reads as 65; the
            // terminator is not consumed.
            v = (unsigned char)*t++;
            *any = true;
        }
    } else {
        // Stops at the first character that is no digit of the base: "129" in base 8 gives 1 * 8 +
        // 2 = 10 and leaves the '9'.
        for (int d; (d = digit_of(*t, base)) >= 0; t++) {
            v = v * (U)base + (U)d;
            *any = true;
        }
    }
    *value = v;
    return t;
}

/* A decimal number held below 1000, enough for any base or to tell it
** is out of range. */
static int small_decimal(const char *from, const char *to)
{
    int v = 0;
    // The clamp acts on the digit after 1000 is reached: "1234" stays 1234, "12345" becomes 1000.
    // The value therefore cannot overflow, however long the run is.
    for (; from < to; from++)
        v = v >= 1000 ? 1000 : v * 10 + (*from - '0');
    return v;
}

static const char *skip_decimal(const char *t)
{
    while (digit_of(*t, 10) >= 0)
        t++;
    return t;
}

// The based form is tried first. When no digit follows its '#', the read starts again at the first
// digit in the caller's base, so "16#" in base 10 gives 16 and stops at the '#'.
template <class S> static const char *int_in_base(const char *text, S *value, int base)
{
    typedef typename std::make_unsigned<S>::type U;
    const char *p = text;
    bool negative = *p == '-';
    if (negative)
        p++;
    U v;
    bool any;
    const char *q = skip_decimal(p);
    if (q > p && *q == '#') {
        const char *r = digit_run(q + 1, &v, small_decimal(p, q), &any);
        if (any) {
            if (*r == '#')
                r++;
            *value = (S)(negative ? 0 - v : v);
            return r;
        }
    }
    const char *r = digit_run(p, &v, base, &any);
    if (!any) {
        *value = 0;
        // Returns the start rather than the place after a '-', so a lone "-" counts as nothing
        // read.
        return text;
    }
    *value = (S)(negative ? 0 - v : v);
    return r;
}

// Leading blanks are skipped only by the prefix parser: " 0x12" reads as 18, but " 12" reads
// nothing because the default base starts at the blank. A '-' must be the very first character.
template <class S>
static const char *int_prefixed(const char *text, S *value, int *width, int default_base)
{
    typedef typename std::make_unsigned<S>::type U;
    const char *p = text;
    bool negative = *p == '-';
    if (negative)
        p++;
    int w = -1;
    const char *q = p;
    int base = parse_base_prefix(&q, &w);
    if (base < 0) {
        base = default_base;
        q = p;
        w = -1;
    }
    U v;
    bool any;
    const char *r = digit_run(q, &v, base, &any);
    // Leaves before either store, so the caller's value and width survive a prefix without digits,
    // as in "0xg".
    if (!any)
        return text;
    if (*r == '#')
        r++;
    *value = (S)(negative ? 0 - v : v);
    if (width)
        *width = w;
    return r;
}

static int radix_base(int radix)
{
    // The ignored bits go first, so that 0x01000001 compares equal to 1 and gives base 10.
    radix &= ~0x0F000000;
    if (radix == 1 || radix == 110)
        return 10;
    if (radix == 101 || (radix & 0x100))
        return 2;
    return radix;
}

static bool read_whole(const char *text, const char *end)
{
    // The readers return the start when they read nothing, so the first test refuses both an empty
    // text and one without digits.
    return end != text && *end == 0;
}

/* Bits per digit of a "0b", "0o" or "0x" literal, 0 for another text. */
static int literal_bits(const char *text, int *base)
{
    if (text[0] != '0')
        return 0;
    switch (text[1] | 0x20) {
    case 'b':
        *base = 2;
        return 1;
    case 'o':
        *base = 8;
        return 3;
    case 'x':
        *base = 16;
        return 4;
    }
    return 0;
}

// Takes no sign. The wrapped unsigned value is stored as signed: "4294967295" in base 10 gives -1.
// Without a digit, 0 is stored and the start returned.
const char *parse_digits(const char *text, int32_t *value, int base)
{
    uint32_t v;
    bool any;
    const char *r = digit_run(text, &v, base, &any);
    *value = (int32_t)v;
    return r;
}

const char *parse_digits64(const char *text, int64_t *value, int base)
{
    uint64_t v;
    bool any;
    const char *r = digit_run(text, &v, base, &any);
    *value = (int64_t)v;
    return r;
}

const char *parse_int(const char *text, int32_t *value, int base)
{
    return int_in_base(text, value, base);
}

const char *parse_int64_based(const char *text, int64_t *value, int base)
{
    return int_in_base(text, value, base);
}

int parse_base_prefix(const char **cursor, int *width)
{
    const char *p = *cursor;
    while (rt_char_is_blank(*p))
        p++;
    if (width)
        *width = -1;
    // The length test keeps a bare "0b" from being a prefix. "0b1" is taken as binary here even if
    // the caller's default base is 16.
    if (strlen(p) > 2 && p[0] == '0') {
        int base = 0;
        switch (p[1] | 0x20) {
        case 'b':
            base = 2;
            break;
        case 'o':
            base = 8;
            break;
        case 'd':
            base = 10;
            break;
        case 'x':
            base = 16;
            break;
        }
        if (base) {
            *cursor = p + 2;
            return base;
        }
    }
    // A '#' anywhere in the rest of the text selects this form, ahead of the quote form. The
    // digits must then run right up to it, or the answer is -1.
    if (strchr(p, '#')) {
        const char *q = skip_decimal(p);
        if (q == p || *q != '#')
            return -1;
        *cursor = q + 1;
        return small_decimal(p, q);
    }
    if (strchr(p, '\'')) {
        const char *q = skip_decimal(p);
        if (*q != '\'')
            return -1;
        int base = 0;
        switch (q[1] | 0x20) {
        case 'b':
            base = 2;
            break;
        case 'd':
            base = 10;
            break;
        case 'h':
            base = 16;
            break;
        case 'o':
            base = 8;
            break;
        }
        if (!base)
            return -1;
        if (width) {
            // Without digits before the quote, as in "'hFF", the width stays -1.
            long w = -1;
            if (q > p) {
                w = 0;
                // Checking before the multiplication keeps w within a 32-bit long; a width too
                // large ends at 0x7fffffff.
                for (const char *d = p; d < q; d++)
                    w = w >= 0x7fffffff / 10 ? 0x7fffffff : w * 10 + (*d - '0');
            }
            *width = (int)w;
        }
        *cursor = q + 2;
        return base;
    }
    return -1;
}

const char *parse_int_prefixed(const char *text, int32_t *value, int *width, int default_base)
{
    return int_prefixed(text, value, width, default_base);
}

const char *parse_int64_prefixed(const char *text, int64_t *value, int *width, int default_base)
{
    return int_prefixed(text, value, width, default_base);
}

int text_is_integer(const char *text, int32_t *value)
{
    // The based form passes too: "16#FF#" is accepted as 255, while "12 " fails on its trailing
    // blank.
    return read_whole(text, parse_int(text, value, 10));
}

int text_is_int_by_radix(const char *text, int32_t *value, int *width, int radix)
{
    return read_whole(text, parse_int_prefixed(text, value, width, radix_base(radix)));
}

int text_is_int64_by_radix(const char *text, int64_t *value, int *width, int radix)
{
    return read_whole(text, parse_int64_prefixed(text, value, width, radix_base(radix)));
}

int text_is_int_radix_code(const char *text, int32_t *value, int radix)
{
    return read_whole(text, parse_int(text, value, radix_base(radix)));
}

int parse_care_mask(const char *text, uint64_t *mask)
{
    int base, bits = literal_bits(text, &base);
    if (!bits)
        return 0;
    // Starting from all ones makes the positions above the literal matter. For "0x1-" the '1'
    // shifts in four ones and the '-' four zeros, which leaves 0xFFFFFFFFFFFFFFF0.
    uint64_t m = ~0ULL, ones = (1ULL << bits) - 1;
    for (const char *p = text + 2; *p; p++)
        m = (m << bits) | (*p == '-' ? 0 : ones);
    *mask = m;
    return 1;
}

int parse_literal_value(const char *text, uint64_t *value)
{
    int base, bits = literal_bits(text, &base);
    if (!bits)
        return 0;
    uint64_t v = 0;
    // Each character takes up a digit position even when it is no digit, which keeps the value
    // aligned with the mask: "0x1-" gives 0x10. Past 64 bits the leading digits are shifted out.
    for (const char *p = text + 2; *p; p++) {
        int d = digit_of(*p, base);
        v = (v << bits) | (uint64_t)(d < 0 ? 0 : d);
    }
    *value = v;
    return 1;
}
