/*
** Text helpers on plain C strings: white space by the character-class
** table, comparisons (exact, case-folded, numeric runs), copies,
** a strtoll of fixed bases and length-prefixed record fields.
*/
#ifndef KVO_TEXT_H
#define KVO_TEXT_H

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "dstr.h"

/* First character that is not white space; none for none. */
const char *text_skip_space(const char *text);
/* where: 0 both ends, 1 leading (the new start is returned), 2 trailing
** (a NUL is written after the last non-space character). */
char *text_trim(char *text, int where);
/* In place: a character equal to from[i] becomes to[i], the members tried
** in order on the already replaced character; members beyond the end of
** the to set leave it alone. */
void text_translate_chars(char **text, const char *from, const char *to);

/* 1 when equal; n of -1 means unlimited. */
int text_equal(const char *a, const char *b);
int text_equal_n(const char *a, const char *b, long n);
int text_equal_nocase(const char *a, const char *b);
int text_equal_nocase_n(const char *a, const char *b, long n);

/* Ordering in which runs of digits compare by their value: a9 < a10,
** a10 == a010.  -1, 0, 1 for numbers, else the byte difference. */
int text_compare_natural(const char *a, const char *b);
int text_compare_natural_nocase(const char *a, const char *b);

/* Copies at most n characters, stopping after a NUL; no terminator is
** added when n is reached. */
char *text_copy_n(char *destination, const char *source, size_t n);
size_t text_strlen(const char *text);

/* Bases 0, 8, 10 and 16; *end is set after the run of digits of that base
** that starts at the first non-blank character. */
long long rt_strtoll(const char *text, char **end, int base);

/* Fields of length-prefixed records, read from *p up to end: leading
** blanks, then a decimal number of at least one digit.  A counted text is
** such a length, exactly one blank and that many bytes, none past end (a
** length of 0 needs no blank).  1 with the field set and *p moved past it;
** 0, *p unchanged, when the field is malformed. */
int text_read_number(const char **p, const char *end, long *value);
int text_read_counted(const char **p, const char *end, const char **text, size_t *length);

int text_has_double_quote(const char *text);
/* Every '"' of the buffer doubled. */
void text_double_quotes(StrBuf *buffer);
/* Letters of the character-class table to lower case. */
void text_lower_in_place(char *text);

/* 1 when both texts are present and equal byte for byte. */
int text_equal_exact(const char *a, const char *b);

int text_has_non_word_char(const char *text);
/* Exactly '[', one or more digits, ']'. */
int text_is_index(const char *text);

/* A list of distinct texts, each in a string buffer of the default
** allocators. */
struct TextListNode {
    TextListNode *next;
    StrBuf text;
};
/* Appends text unless an equal text is already in *list. */
void text_list_add_unique(TextListNode **list, const char *text);

#endif
