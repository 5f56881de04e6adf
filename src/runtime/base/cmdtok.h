/*
** The command-string tokenizer of the simulator family: splits option
** values, design-unit names, hierarchical paths and expressions into
** tokens, knowing the lexical forms of both HDLs (VHDL extended and
** Verilog escaped identifiers, braces, double-quoted strings, character
** literals, based numbers, names with wildcards and indexes, two- and
** three-character operators). Beside it stand a few operations on
** command strings and hierarchical paths built on it.
**
** Tokens live in one process-wide token buffer: a token's text stays
** valid until later tokens have gone once round the buffer (it wraps to
** its start when less than 512 bytes are left after a token). When a long
** token makes the buffer grow, the texts handed out before stay where
** they are. A caller copies what it keeps.
*/
#ifndef KVO_CMDTOK_H
#define KVO_CMDTOK_H

#include <cstddef>
#include <cstdint>

#include "dstr.h"

/* Flags of cmdtok_next. */
enum CmdTokFlags {
    CMDTOK_VHDL_EXTENDED = 0x1,   /* extended identifiers end at '\' (else at a blank) */
    CMDTOK_EXT_WILDCARDS = 0x2,   /* '*' '-' '?' '[' ']' '^' belong to names */
    CMDTOK_WILDCARDS = 0x4,       /* '*' and '?' belong to names */
    CMDTOK_TO_DELIMITER = 0x8,    /* a token runs to a blank, ')', ',' or ';' */
    CMDTOK_CHAR_LITERALS = 0x10,  /* 'c' and '\c' are tokens */
    CMDTOK_DOUBLED_ESCAPES = 0x20 /* "\\" in an extended identifier stays doubled */
};

/* The next token of *cursor, or null at the end of the text or at a ';'
** (cursor then unchanged). The cursor is advanced past the token and the
** blanks after it. A malformed extended identifier or quoted string is
** reported on the log stream and gives an empty token with the cursor
** unchanged, so a loop over tokens must stop on it. */
const char *cmdtok_next(const char **cursor, unsigned flags);

/* A braced group, a double-quoted text or a run of non-blanks; null at
** the end or at ';'. */
const char *cmdtok_next_word(const char **cursor);

/* 1 when the first non-blank is '#' or "--". */
int cmdtok_is_comment(const char *text);

/* Copies (made with allocate; null means the checked allocation) of at
** most capacity tokens into array; tokens "/" are dropped. Returns the
** count stored. */
int cmdtok_split(const char **cursor, char **array, int capacity, unsigned flags,
                 void *(*allocate)(size_t));

/* The same as path components: each token but "/" as "/" and the token;
** when the last token is ']' or ')', the tokens from the matching '[' or
** '(' on are joined into one index or slice component. */
int cmdtok_split_path(const char **cursor, char **array, int capacity, unsigned flags,
                      void *(*allocate)(size_t));

typedef int (*CmdTokPrint)(const char *format, ...);

/* The next token, or null after "Error: expected %s" with what, printed
** with print (null: the log stream); an error is counted. */
const char *cmdtok_expect(const char **cursor, const char *what, CmdTokPrint print, unsigned flags);

/* 1 with the next token's integer in *out; 0 after an error message. */
int cmdtok_expect_number(const char **cursor, int32_t *out, unsigned flags, CmdTokPrint print);

/* Splits "lib.unit(sec)" into its parts (any out buffer may be null; a
** missing part is empty). Returns 0 when there is no unit name. */
int hdlname_split(const char *text, StrBuf *library, StrBuf *unit, StrBuf *secondary);

/* The start of the last '/'-separated component; escaped parts ('\' to
** the next single '\') are taken whole and a leading '@' belongs to no
** component. */
const char *hdlpath_leaf(const char *path);

/* What the leaf of path holds outside escaped parts: HDLPATH_WILDCARD
** ('*' or '?', *wildcard set to the first), HDLPATH_INDEX ("[...]",
** exactly '[' digits ']' when strict) and HDLPATH_SELECT ('(' or '.');
** *split (may be null) is set to where the first index or selection
** begins. */
enum { HDLPATH_WILDCARD = 1, HDLPATH_INDEX = 2, HDLPATH_SELECT = 4 };
int hdlpath_classify(const char *path, const char **wildcard, const char **split, int strict);

/* The next blank-delimited word into buffer (null: a buffer of this
** routine), or with escaped an escaped name from '\' to the next single
** '\' (blanks inside, "\\" kept doubled). Null at the end. */
const char *text_next_blank_word(const char **cursor, StrBuf *buffer, int escaped);

/* The first line after leading blanks, at most 70 characters, "..."
** appended when more text follows; in a buffer of this routine. */
const char *text_first_line_70(const char *text);

/* A wildcard outside escaped parts: '*' '?', with extended also '-' '['
** ']' '^'. */
int text_has_glob(const char *text, int extended);

#endif
