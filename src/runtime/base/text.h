/*
** Text helpers on plain C strings: white space by the character-class
** table, comparisons (exact, case-folded, HDL names, numeric runs), copies,
** a strtoll of fixed bases, and environment, time and stat access.
*/
#ifndef KVO_TEXT_H
#define KVO_TEXT_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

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

/* HDL names: letters fold to lower case unless a name starts with a
** backslash or an apostrophe (extended identifiers and character
** literals keep their case). */
int hdl_name_equal(const char *a, const char *b);
int hdl_name_equal_n(const char *a, const char *b, long n);
int hdl_name_compare(const char *a, const char *b);
int hdl_name_compare_n(const char *a, const char *b, long n);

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

/* Initialises the Tcl library once for the environment calls below; the
** message system calls it too. */
void rt_tcl_init(void);
/* The variable's value, valid until the next call; none when unset. */
const char *sys_getenv(const char *name);
/* Sets a variable from "name=value" so that Tcl's env array sees it too. */
int sys_putenv(const char *assignment);
int64_t sys_time64(void);
int sys_fstat(int fd, struct stat *out);
int sys_stat(const char *path, struct stat *out);

#endif
