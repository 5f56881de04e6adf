/*
 * tesk_gen: small text routines.
 */
#include "tesk_gen.h"

#include <cstring>

// Both comparisons come here once either text is null. A null sorts before any other text, even an
// empty one, and two nulls compare equal.
static int null_order(const char *a, const char *b)
{
    return a ? 1 : (b ? -1 : 0);
}

int gen_strcmp(const char *a, const char *b)
{
    if (!a || !b)
        return null_order(a, b);
    return std::strcmp(a, b);
}

static unsigned char lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

int gen_stricmp(const char *a, const char *b)
{
    if (!a || !b)
        return null_order(a, b);
    // Letters fold to lower case before bytes are compared as unsigned, so '_' (95) sorts before
    // 'A', which counts as 97.
    for (;; a++, b++) {
        unsigned char ca = lower(static_cast<unsigned char>(*a));
        unsigned char cb = lower(static_cast<unsigned char>(*b));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        // The bytes are equal here, so one NUL means both texts ended together.
        if (!ca)
            return 0;
    }
}

char *gen_itoa(int value, char *buffer, int radix)
{
    if (radix < 2 || radix > 36)
        radix = 10;
    // Work in 64 bits so that the most negative int has a magnitude.
    long long v = value;
    bool negative = v < 0;
    unsigned long long m =
        negative ? static_cast<unsigned long long>(-v) : static_cast<unsigned long long>(v);
    char digits[40];
    int n = 0;
    // Testing after the division gives 0 its one digit. Digits come lowest first, so the last loop
    // copies them backwards: 26 in radix 16 stores 'a', '1' and reads "1a".
    do {
        unsigned d = static_cast<unsigned>(m % static_cast<unsigned>(radix));
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        m /= static_cast<unsigned>(radix);
    } while (m);
    char *out = buffer;
    if (negative)
        *out++ = '-';
    while (n)
        *out++ = digits[--n];
    *out = '\0';
    return buffer;
}
