/*
** StrBuf, the growable string of the runtime, with printf-style formatting
** and the quoting forms of command lines, messages and extended
** identifiers.  A buffer starts in a 200-byte store inside its record and
** moves to a heap store from its own allocation functions when it grows.
*/
#ifndef KVO_DSTR_H
#define KVO_DSTR_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>

typedef void *(*DstrAllocFn)(size_t size);
typedef void *(*DstrReallocFn)(void *block, size_t size);
typedef void (*DstrFreeFn)(void *block);

enum { DSTR_INLINE_SIZE = 200 };

struct StrBuf {
    char *text; /* the inline store or a heap block; NUL at length */
    size_t length;
    size_t capacity; /* bytes of the current store */
    char inline_store[DSTR_INLINE_SIZE];
    DstrAllocFn allocate;
    DstrReallocFn reallocate; /* may be none: the store is then copied */
    DstrFreeFn free;
};

/* The process-wide default triple, initially the C heap's (with the
** out-of-memory stop on failure).  dstr_set_default_allocator replaces the
** members that are not none. */
extern DstrAllocFn dstr_default_alloc;
extern DstrReallocFn dstr_default_realloc;
extern DstrFreeFn dstr_default_free;
void dstr_set_default_allocator(DstrAllocFn allocate, DstrReallocFn reallocate, DstrFreeFn free);

/* Life cycle.  An allocate function of none means the default triple. */
void dstr_init(StrBuf *buf, DstrAllocFn allocate, DstrReallocFn reallocate, DstrFreeFn free);
void dstr_reinit(StrBuf *buf, DstrAllocFn allocate, DstrReallocFn reallocate, DstrFreeFn free);
/* Copies the record, re-aiming an inline text at the destination's own
** store.  The caller frees the destination's old store first and
** re-initialises the source after. */
void dstr_move(StrBuf *destination, StrBuf *source);
void dstr_free(StrBuf *buf);
/* The text as a heap block (free it with the buffer's free function); the
** buffer is left empty in its inline store. */
char *dstr_detach(StrBuf *buf);
void dstr_reserve(StrBuf *buf, size_t n);

inline const char *dstr_text(const StrBuf *buf)
{
    return buf->text;
}
inline size_t dstr_length(const StrBuf *buf)
{
    return buf->length;
}
inline bool dstr_is_inline(const StrBuf *buf)
{
    return buf->text == buf->inline_store;
}

/* Content; each returns the text.  Texts passed in may lie in the
** buffer's own store. */
char *dstr_set_length(StrBuf *buf, size_t n);
char *dstr_append_char(StrBuf *buf, int c);
char *dstr_set(StrBuf *buf, const char *text);
/* n < 0: up to the NUL. */
char *dstr_append(StrBuf *buf, const char *bytes, long n);
/* n < 0: the whole text, else at most n characters. */
char *dstr_prepend(StrBuf *buf, const char *text, long n);
char *dstr_overwrite(StrBuf *buf, size_t position, const char *text);
/* Appends the next line without its line feed: 0 without a stream or at
** its end, else 1. */
int dstr_append_line(StrBuf *buf, FILE *stream);
/* Replaces the content by the next line with its line feed: 1 when a line
** feed was read, else whether anything was read. */
int dstr_read_line(StrBuf *buf, FILE *stream);
/* where: 0 both ends, 1 leading, 2 trailing white space. */
char *dstr_trim(StrBuf *buf, int where);

/* Formatting.  Output is measured with vsnprintf before it is written, so
** it always fits; arguments may point into the buffer itself. */
size_t fmt_estimate_length(const char *format, va_list args);
char *dstr_vprintf(StrBuf *buf, const char *format, va_list args);
char *dstr_printf(StrBuf *buf, const char *format, ...) __attribute__((format(printf, 2, 3)));
char *dstr_append_vprintf(StrBuf *buf, const char *format, va_list args);
char *dstr_append_printf(StrBuf *buf, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
char *dstr_prepend_vprintf(StrBuf *buf, const char *format, va_list args);
char *dstr_prepend_printf(StrBuf *buf, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/* Quoting and escaping. */
char *dstr_set_quoted_arg(StrBuf *buf, const char *text);
char *dstr_append_escaped_quoted(StrBuf *buf, const char *text);
char *dstr_set_quoted(StrBuf *buf, const char *text);
char *dstr_wrap_quotes(StrBuf *buf);
char *dstr_set_extended_id(StrBuf *buf, const char *text);
char *dstr_set_from_extended_id(StrBuf *buf, const char *text);

#endif
