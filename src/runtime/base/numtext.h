/*
** Integers written in the notations of the simulator family: plain
** digits in a base, VHDL-style based numbers ("16#FF#"), "0x"-style
** prefixes, Verilog sized literals ("8'hFF") and masks with don't-care
** digits ("0x1-").
**
** A digit is a character of the hexadecimal class; a digit not below the
** base ends a run. Base 100 reads the code of the one next character.
** Values are not checked for overflow: they wrap as unsigned numbers of
** their width. The parse_ routines return the position after what they
** read.
*/
#ifndef KVO_NUMTEXT_H
#define KVO_NUMTEXT_H

#include <cstdint>

const char *parse_digits(const char *text, int32_t *value, int base);
const char *parse_digits64(const char *text, int64_t *value, int base);

/* An optional '-', then digits in base, or decimal digits, '#', digits in
** that base and an optional closing '#'. Nothing is read (the text's start
** is returned, *value 0) when no digit follows. */
const char *parse_int(const char *text, int32_t *value, int base);
const char *parse_int64_based(const char *text, int64_t *value, int base);

/* After leading blanks: "0b" "0o" "0d" "0x" (any case) in a text longer
** than two characters; else a decimal base before '#'; else an optional
** decimal width, ''' and one of b d h o. Returns the base and moves
** *cursor past the prefix; -1 (cursor kept) when there is none. *width
** (may be null) is the Verilog width, or -1. */
int parse_base_prefix(const char **cursor, int *width);

/* An optional '-', a base prefix (else default_base), the digits and an
** optional closing '#'. When no digit follows, the text's start is
** returned and nothing is stored. */
const char *parse_int_prefixed(const char *text, int32_t *value, int *width, int default_base);
const char *parse_int64_prefixed(const char *text, int64_t *value, int *width, int default_base);

/* 1 when the whole (non-empty) text is one integer in base 10 or in the
** based form; *value holds what was read either way. */
int text_is_integer(const char *text, int32_t *value);

/* The whole text read with the base of a radix code of the callers'
** settings (1 and 110 base 10; 101 or the flag 0x100 base 2; the bits
** 0x0F000000 ignored; any other code is the base itself). */
int text_is_int_by_radix(const char *text, int32_t *value, int *width, int radix);
int text_is_int64_by_radix(const char *text, int64_t *value, int *width, int radix);
int text_is_int_radix_code(const char *text, int32_t *value, int radix);

/* For a "0b", "0o" or "0x" literal: the mask of the digit positions that
** matter ('-' is a don't-care; positions above the literal matter), and
** the literal's value with don't-cares and non-digits as 0. 0 for any
** other text. */
int parse_care_mask(const char *text, uint64_t *mask);
int parse_literal_value(const char *text, uint64_t *value);

#endif
