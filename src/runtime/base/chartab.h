/*
** The runtime's character-class table for ISO 8859-1 characters (letters,
** digits, format effectors, special characters, space), read directly by
** the text, number, name and path routines, and the class tests they
** share.  A constant table: nothing to set up.
*/
#ifndef KVO_CHARTAB_H
#define KVO_CHARTAB_H

#include <cstdint>

/* Classes of the CharClassTable, one bit each. */
enum CharClass : uint32_t {
    CC_UPPER = 0x01,         /* 'A'-'Z', 0xC0-0xD6, 0xD8-0xDE */
    CC_LOWER = 0x02,         /* 'a'-'z', 0xDF-0xF6, 0xF8-0xFF */
    CC_DIGIT = 0x04,         /* '0'-'9' */
    CC_FORMAT = 0x08,        /* HT, LF, VT, FF, CR */
    CC_SPECIAL = 0x10,       /* " # & ' ( ) * + , - . / : ; < = > [ ] _ | */
    CC_OTHER_SPECIAL = 0x20, /* ! $ % ? @ \ ^ ` { } ~, 0xA1-0xBF, 0xD7, 0xF7 */
    CC_SPACE = 0x40,         /* space, no-break space */
    CC_HEX = 0x80,           /* with CC_UPPER, CC_LOWER or CC_DIGIT on hex digits */
};

/* The 256 entries, indexed by the unsigned character. */
typedef uint32_t CharClassTable[256];

const uint32_t *rt_char_class_table(void);

/* The class tests every runtime module shares. */
extern const uint32_t *const rt_char_classes;
inline uint32_t rt_char_class(int c)
{
    return rt_char_classes[(unsigned char)c];
}
inline bool rt_char_is_blank(int c)
{
    return rt_char_class(c) & (CC_SPACE | CC_FORMAT);
}
inline bool rt_char_is_letter(int c)
{
    return rt_char_class(c) & (CC_UPPER | CC_LOWER);
}
inline bool rt_char_is_upper(int c)
{
    return rt_char_class(c) & CC_UPPER;
}
inline bool rt_char_is_digit(int c)
{
    return rt_char_class(c) & CC_DIGIT;
}
inline bool rt_char_is_alnum(int c)
{
    return rt_char_class(c) & (CC_UPPER | CC_LOWER | CC_DIGIT);
}
/* Upper-case letters of the table folded to lower case (+ 32). */
inline int rt_char_fold(int c)
{
    return rt_char_is_upper(c) ? (unsigned char)c + 32 : (unsigned char)c;
}
/* A digit of a number in any base up to 16. */
inline bool rt_char_is_hex(int c)
{
    return rt_char_class(c) & CC_HEX;
}

#endif
