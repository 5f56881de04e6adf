/*
** Tokenizer: a strtok-like splitter over its own copy of a text, so that
** the caller's text stays untouched and several tokenizers can run at once.
*/
#ifndef KVO_TOKENIZER_H
#define KVO_TOKENIZER_H

#include <cstddef>

struct Tokenizer {
    const char *source; /* not owned; must outlive the tokenizer for a reset */
    char *copy;         /* owned working copy; tokens point into it */
    char *cursor;
    void *(*allocate)(size_t size);
    void (*free)(void *block);
    char *(*duplicate)(const char *text);
};

/* A tokenizer on a copy of text, from the checked allocation of the pool
** function table. */
Tokenizer *tokenizer_create(const char *text);
/* The same with the caller's functions; allocate of none means the table's.
** A duplicate of none copies through allocate. */
Tokenizer *tokenizer_create_with(const char *text, void *(*allocate)(size_t), void (*free)(void *),
                                 char *(*duplicate)(const char *));
/* Moves over delimiters: the cursor, or none when the text is used up. */
char *tokenizer_skip(Tokenizer *tokenizer, const char *delimiters);
/* The next token (valid until reset or destroy), or none when only
** delimiters remain.  The delimiter set may differ from call to call. */
char *tokenizer_next(Tokenizer *tokenizer, const char *delimiters);
void tokenizer_reset(Tokenizer *tokenizer);
void tokenizer_set_text(Tokenizer *tokenizer, const char *text);
void tokenizer_free_copy(Tokenizer *tokenizer);
void tokenizer_destroy(Tokenizer *tokenizer);

#endif
