/*
** The character-class table, built at compile time.
*/
#include "chartab.h"

namespace {
struct ClassTableBuilder {
    CharClassTable t;
    // t() zeroes the table first, so each step can OR its class in and a character may hold
    // several: 'A' ends up with CC_UPPER and CC_HEX.
    constexpr ClassTableBuilder() : t()
    {
        for (int c = 'A'; c <= 'Z'; c++)
            t[c] |= CC_UPPER;
        // 0xD7 lies inside the range but is no letter; it gets its class further down, as does
        // 0xF7.
        for (int c = 0xC0; c <= 0xDE; c++)
            if (c != 0xD7)
                t[c] |= CC_UPPER;
        for (int c = 'a'; c <= 'z'; c++)
            t[c] |= CC_LOWER;
        for (int c = 0xDF; c <= 0xFF; c++)
            if (c != 0xF7)
                t[c] |= CC_LOWER;
        for (int c = '0'; c <= '9'; c++)
            t[c] |= CC_DIGIT | CC_HEX;
        for (int c = 'A'; c <= 'F'; c++)
            t[c] |= CC_HEX;
        for (int c = 'a'; c <= 'f'; c++)
            t[c] |= CC_HEX;
        for (int c = 0x09; c <= 0x0D; c++)
            t[c] |= CC_FORMAT;
        const char *special = "\"#&'()*+,-./:;<=>[]_|";
        // The cast keeps the index from being negative where char is signed.
        for (const char *p = special; *p; p++)
            t[(unsigned char)*p] |= CC_SPECIAL;
        const char *other = "!$%?@\\^`{}~";
        for (const char *p = other; *p; p++)
            t[(unsigned char)*p] |= CC_OTHER_SPECIAL;
        for (int c = 0xA1; c <= 0xBF; c++)
            t[c] |= CC_OTHER_SPECIAL;
        t[0xD7] |= CC_OTHER_SPECIAL;
        t[0xF7] |= CC_OTHER_SPECIAL;
        t[' '] |= CC_SPACE;
        t[0xA0] |= CC_SPACE;
    }
};
} // namespace

// Being constexpr, the table is complete before any dynamic initializer runs, so those may use it
// too.
static constexpr ClassTableBuilder built;

const uint32_t *const rt_char_classes = built.t;

const uint32_t *rt_char_class_table(void)
{
    return rt_char_classes;
}
