/*
** Tokenizer over a private copy of a text.
*/
#include "tokenizer.h"

#include "pool.h"

#include <cstring>

// Splits a private copy of a text by writing a NUL over the delimiter behind each token and moving
// a cursor past it. Each tokenizer carries its own allocation functions, by default those of the
// pool function table, and releases its copy and itself through the free function it carries.
// Setting or resetting the text replaces the copy, which ends the life of tokens handed out
// earlier.
static void *table_alloc(size_t size)
{
    return pool_function_table.checked_alloc(size);
}
static void table_free(void *block)
{
    pool_function_table.free(block);
}
static char *table_strdup(const char *text)
{
    return pool_function_table.checked_strdup(text);
}

static char *make_copy(Tokenizer *t, const char *text)
{
    if (!text)
        return nullptr;
    if (t->duplicate)
        return t->duplicate(text);
    size_t n = strlen(text) + 1;
    char *p = (char *)t->allocate(n);
    if (!p)
        pool_out_of_memory(n);
    memcpy(p, text, n);
    return p;
}

Tokenizer *tokenizer_create_with(const char *text, void *(*allocate)(size_t),
                                 void (*free_fn)(void *), char *(*duplicate)(const char *))
{
    // Without an allocate the caller's free_fn is replaced too, so that blocks return to the table
    // they came from. A duplicate that was passed is kept, and its result must suit the table's
    // free.
    if (!allocate) {
        allocate = table_alloc;
        free_fn = table_free;
        if (!duplicate)
            duplicate = table_strdup;
    }
    Tokenizer *t = (Tokenizer *)allocate(sizeof(Tokenizer));
    if (!t)
        pool_out_of_memory(sizeof(Tokenizer));
    memset(t, 0, sizeof *t);
    t->allocate = allocate;
    t->free = free_fn ? free_fn : table_free;
    t->duplicate = duplicate;
    tokenizer_set_text(t, text);
    return t;
}

Tokenizer *tokenizer_create(const char *text)
{
    return tokenizer_create_with(text, nullptr, nullptr, nullptr);
}

void tokenizer_free_copy(Tokenizer *t)
{
    if (!t)
        return;
    if (t->copy)
        t->free(t->copy);
    t->copy = nullptr;
    t->cursor = nullptr;
}

void tokenizer_set_text(Tokenizer *t, const char *text)
{
    // The old copy goes first, so text must not point into it.
    tokenizer_free_copy(t);
    t->source = text;
    t->copy = make_copy(t, text);
    t->cursor = t->copy;
}

void tokenizer_reset(Tokenizer *t)
{
    // A fresh copy is needed because tokenizer_next has put NULs into the old one.
    tokenizer_set_text(t, t->source);
}

char *tokenizer_skip(Tokenizer *t, const char *delimiters)
{
    if (!t || !t->cursor)
        return nullptr;
    t->cursor += strspn(t->cursor, delimiters ? delimiters : "");
    return *t->cursor ? t->cursor : nullptr;
}

char *tokenizer_next(Tokenizer *t, const char *delimiters)
{
    char *start = tokenizer_skip(t, delimiters);
    if (!start)
        return nullptr;
    char *end = start + strcspn(start, delimiters ? delimiters : "");
    if (*end) {
        *end = '\0';
        t->cursor = end + 1;
    } else {
        // The cursor rests on the final NUL, so the next call finds nothing: "a,b" split at commas
        // gives a, b, then none.
        t->cursor = end;
    }
    return start;
}

void tokenizer_destroy(Tokenizer *t)
{
    if (!t)
        return;
    // The copy goes first, since its address is kept in t.
    tokenizer_free_copy(t);
    t->free(t);
}
