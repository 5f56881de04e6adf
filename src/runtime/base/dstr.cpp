/*
** StrBuf: growable strings with an inline store, formatting and quoting.
*/
#include "dstr.h"

#include "pool.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Keeps text in a store that starts inside the record and moves to the heap once outgrown; each
// buffer carries the functions that resize and free its heap block. Content calls first make room,
// through grow_for or dstr_reserve, and then write the bytes, the length and the closing NUL, so
// the capacity stays above the length between calls. Formatting goes through a Formatted record,
// and quoting that rewrites characters through a second StrBuf, so the source is read whole before
// the destination changes. A record needs dstr_init, or dstr_reinit when zeroed, before its
// content is used.
static void *heap_alloc(size_t size)
{
    void *p = malloc(size);
    // malloc may return null for size 0, which is no shortage, so only a null for a real size
    // counts as one.
    if (!p && size)
        pool_out_of_memory(size);
    return p;
}

static void *heap_realloc(void *block, size_t size)
{
    void *p = realloc(block, size);
    // With size 0, realloc may free the block and return null; that is not a failure either.
    if (!p && size)
        pool_out_of_memory(size);
    return p;
}

DstrAllocFn dstr_default_alloc = heap_alloc;
DstrReallocFn dstr_default_realloc = heap_realloc;
DstrFreeFn dstr_default_free = free;

// Buffers copy these pointers when they are initialised, so a change reaches only buffers set up
// afterwards; older ones go on with the functions they have. A null argument leaves that member as
// it was, so the resulting three must still work on the same kind of block.
void dstr_set_default_allocator(DstrAllocFn allocate, DstrReallocFn reallocate, DstrFreeFn free_fn)
{
    if (allocate)
        dstr_default_alloc = allocate;
    if (reallocate)
        dstr_default_realloc = reallocate;
    if (free_fn)
        dstr_default_free = free_fn;
}

static void set_functions(StrBuf *buf, DstrAllocFn allocate, DstrReallocFn reallocate,
                          DstrFreeFn free_fn)
{
    // The allocate pointer alone decides: when it is null, the other two arguments are ignored, so
    // a caller's free is not paired with the default allocate.
    if (!allocate) {
        allocate = dstr_default_alloc;
        reallocate = dstr_default_realloc;
        free_fn = dstr_default_free;
    }
    buf->allocate = allocate;
    buf->reallocate = reallocate;
    buf->free = free_fn;
}

// Frees nothing: a heap block still in text is lost unless the caller has freed it or handed it on
// first, as dstr_free and dstr_detach do.
static void to_inline(StrBuf *buf)
{
    buf->text = buf->inline_store;
    buf->capacity = DSTR_INLINE_SIZE;
    buf->length = 0;
    buf->inline_store[0] = '\0';
}

/* A block from the allocate function that must not be none. */
static void *must_alloc(StrBuf *buf, size_t size)
{
    void *p = buf->allocate(size);
    if (!p)
        pool_out_of_memory(size);
    return p;
}

// Takes the record as raw memory and reads nothing from it, so a heap block held by a buffer
// already in use would leak here.
void dstr_init(StrBuf *buf, DstrAllocFn allocate, DstrReallocFn reallocate, DstrFreeFn free_fn)
{
    set_functions(buf, allocate, reallocate, free_fn);
    to_inline(buf);
}

// Empties the buffer but keeps a heap store and its capacity for reuse. From then on the new
// functions resize and free that block, so they must accept what the old ones allocated. A null
// text counts as no heap store.
void dstr_reinit(StrBuf *buf, DstrAllocFn allocate, DstrReallocFn reallocate, DstrFreeFn free_fn)
{
    bool heap = buf->text && buf->text != buf->inline_store;
    set_functions(buf, allocate, reallocate, free_fn);
    if (!heap) {
        to_inline(buf);
        return;
    }
    buf->length = 0;
    buf->text[0] = '\0';
}

void dstr_move(StrBuf *destination, StrBuf *source)
{
    *destination = *source;
    // After the plain copy an inline text would still point into the source's record. A heap block
    // is now named by both records, so only one of them may free it.
    if (source->text == source->inline_store)
        destination->text = destination->inline_store;
}

// The buffer stays usable, empty and with its functions unchanged, and a second call finds the
// inline store and frees nothing.
void dstr_free(StrBuf *buf)
{
    if (buf->text && buf->text != buf->inline_store)
        buf->free(buf->text);
    to_inline(buf);
}

char *dstr_detach(StrBuf *buf)
{
    char *text = buf->text;
    // Inline text cannot outlive the record, so it is copied to a block of length + 1 bytes; a
    // heap store is handed over as it is, spare capacity included.
    if (text == buf->inline_store) {
        text = (char *)must_alloc(buf, buf->length + 1);
        memcpy(text, buf->inline_store, buf->length + 1);
    }
    to_inline(buf);
    return text;
}

// Makes the capacity exactly n, the NUL included, so a heap store can also shrink. An inline
// buffer moves to the heap even when n is below 200.
void dstr_reserve(StrBuf *buf, size_t n)
{
    if (n <= buf->length)
        n = buf->length + 1; /* never cut the content */
    // The inline store was not allocated and must not reach reallocate, so it takes the copying
    // branch, where only an old heap store is freed.
    if (buf->text != buf->inline_store && buf->reallocate) {
        char *p = (char *)buf->reallocate(buf->text, n);
        if (!p)
            pool_out_of_memory(n);
        buf->text = p;
    } else {
        char *p = (char *)must_alloc(buf, n);
        memcpy(p, buf->text, buf->length + 1);
        if (buf->text != buf->inline_store)
            buf->free(buf->text);
        buf->text = p;
    }
    buf->capacity = n;
}

/* Grows the store for a text of total characters: to twice that when it
** does not fit.  A source inside the old store is re-aimed. */
static const char *grow_for(StrBuf *buf, size_t total, const char *source)
{
    // total leaves out the NUL, so it must stay strictly below the capacity: 199 characters fit
    // the 200-byte inline store, while 200 lead to a reserve of 400.
    if (total < buf->capacity)
        return source;
    // The offset is taken before the reserve, which may free the old store and leave source
    // dangling.
    bool inside = source && source >= buf->text && source < buf->text + buf->capacity;
    size_t offset = inside ? (size_t)(source - buf->text) : 0;
    dstr_reserve(buf, 2 * total);
    return inside ? buf->text + offset : source;
}

// Characters added by growing are NULs, so until they are written the text read as a C string
// still ends at the old length. Shrinking only cuts.
char *dstr_set_length(StrBuf *buf, size_t n)
{
    if (n >= buf->capacity)
        dstr_reserve(buf, n + 1);
    if (n > buf->length)
        memset(buf->text + buf->length, 0, n - buf->length);
    buf->length = n;
    buf->text[n] = '\0';
    return buf->text;
}

char *dstr_append_char(StrBuf *buf, int c)
{
    // Both the new character and the NUL must fit: at length 199 in 200 bytes the NUL would land
    // at index 200, so the store grows to 400. Doubling keeps long runs of appends from copying
    // each time.
    if (buf->length + 1 >= buf->capacity)
        dstr_reserve(buf, 2 * (buf->length + 1));
    buf->text[buf->length++] = (char)c;
    buf->text[buf->length] = '\0';
    return buf->text;
}

char *dstr_set(StrBuf *buf, const char *text)
{
    if (!text)
        text = "";
    size_t n = strlen(text);
    text = grow_for(buf, n, text);
    // text may be a tail of this same buffer, so the two ranges can overlap and memcpy would not
    // do.
    memmove(buf->text, text, n);
    buf->length = n;
    buf->text[n] = '\0';
    return buf->text;
}

char *dstr_append(StrBuf *buf, const char *bytes, long n)
{
    if (!bytes)
        return buf->text;
    // A given count is taken as it is, without looking for a NUL, so embedded NULs are kept and
    // that many bytes must be readable.
    size_t count = n < 0 ? strlen(bytes) : (size_t)n;
    bytes = grow_for(buf, buf->length + count, bytes);
    memmove(buf->text + buf->length, bytes, count);
    buf->length += count;
    buf->text[buf->length] = '\0';
    return buf->text;
}

char *dstr_prepend(StrBuf *buf, const char *text, long n)
{
    if (!text)
        return buf->text;
    // Unlike in dstr_append, n is only a limit here: the text ends at its NUL when that comes
    // first.
    size_t count = n < 0 ? strlen(text) : strnlen(text, (size_t)n);
    if (count == 0)
        return buf->text;
    text = grow_for(buf, buf->length + count, text);
    bool inside = text >= buf->text && text < buf->text + buf->capacity;
    // Moves the NUL along with the content. With "cd" in the buffer and "ab" given, "cd" goes to
    // index 2 and "ab" is then written at 0, giving "abcd".
    memmove(buf->text + count, buf->text, buf->length + 1);
    if (inside)
        text += count; /* the source moved right with the content */
    memmove(buf->text, text, count);
    buf->length += count;
    return buf->text;
}

// Replaces characters up to the old end and appends what is left over: "abcdef" with "XYZ" at 4
// gets X and Y at 4 and 5, then Z appended, giving "abcdXYZ". A shorter text leaves the tail
// standing, and a position past the end turns the call into an append.
char *dstr_overwrite(StrBuf *buf, size_t position, const char *text)
{
    if (!text)
        return buf->text;
    if (buf->length == 0)
        return dstr_set(buf, text);
    if (position > buf->length)
        position = buf->length;
    size_t i = 0;
    while (text[i] && position + i < buf->length) {
        buf->text[position + i] = text[i];
        i++;
    }
    return dstr_append(buf, text + i, -1);
}

int dstr_append_line(StrBuf *buf, FILE *stream)
{
    if (!stream)
        return 0;
    // Reading one character ahead tells the end of the stream, which returns 0, from an empty
    // line, which appends nothing and returns 1.
    int c = getc(stream);
    if (c == EOF)
        return 0;
    while (c != EOF && c != '\n') {
        dstr_append_char(buf, c);
        c = getc(stream);
    }
    return 1;
}

int dstr_read_line(StrBuf *buf, FILE *stream)
{
    if (!stream)
        return 0;
    // Cleared only after the stream check, so a null stream leaves the old content, while a stream
    // at its end leaves the buffer empty.
    buf->length = 0;
    buf->text[0] = '\0';
    int c;
    bool any = false;
    while ((c = getc(stream)) != EOF) {
        any = true;
        dstr_append_char(buf, c);
        if (c == '\n')
            return 1;
    }
    return any ? 1 : 0;
}

char *dstr_trim(StrBuf *buf, int where)
{
    if (buf->length == 0)
        return buf->text;
    // The tail goes first, so the leading pass has less to move and finds nothing to do in a text
    // of white space only.
    if (where == 0 || where == 2) {
        // isspace is undefined for negative values other than EOF, hence the cast for characters
        // above 127.
        while (buf->length > 0 && isspace((unsigned char)buf->text[buf->length - 1]))
            buf->length--;
        buf->text[buf->length] = '\0';
    }
    if (where == 0 || where == 1) {
        size_t skip = 0;
        while (skip < buf->length && isspace((unsigned char)buf->text[skip]))
            skip++;
        if (skip) {
            memmove(buf->text, buf->text + skip, buf->length - skip + 1);
            buf->length -= skip;
        }
    }
    return buf->text;
}

/* ------------------------------------------------------------------ */
/* Formatting                                                           */

size_t fmt_estimate_length(const char *format, va_list args)
{
    if (!format || !*format)
        return 0;
    va_list ap;
    va_copy(ap, args);
    size_t total = 0;
    for (const char *p = format; *p; p++) {
        if (*p != '%') {
            total++;
            continue;
        }
        p++;
        while (*p && strchr("+- #0", *p))
            p++;
        long width = 1;
        if (*p == '*') {
            int w = va_arg(ap, int);
            // A negative width argument means left-justified in its absolute value; widening to
            // long first keeps the negation of INT_MIN from overflowing.
            width = w < 0 ? -(long)w : w;
            p++;
        } else if (isdigit((unsigned char)*p)) {
            width = strtol(p, (char **)&p, 10);
        }
        long precision = -1;
        if (*p == '.') {
            p++;
            if (*p == '*') {
                int pr = va_arg(ap, int);
                precision = pr < 0 ? 0 : pr;
                p++;
            } else if (isdigit((unsigned char)*p)) {
                precision = strtol(p, (char **)&p, 10);
            }
        }
        /* long, size_t, intmax_t and ptrdiff_t are 64-bit here, as "ll"
        ** and "I64" are. */
        bool wide = false, long_double = false;
        // "ll" is tested before the single "l", or its second letter would be taken for the
        // conversion.
        if (p[0] == 'l' && p[1] == 'l') {
            wide = true;
            p += 2;
        } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            wide = true;
            p += 3;
        } else if (*p == 'l' || *p == 'z' || *p == 'j' || *p == 't') {
            wide = true;
            p++;
        } else if (*p == 'L') {
            long_double = true;
            p++;
        } else if (*p == 'h') {
            p++;
            if (*p == 'h')
                p++;
        }
        if (!*p)
            break;
        long d;
        switch (*p) {
        case 'a':
        case 'A':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            if (long_double)
                (void)va_arg(ap, long double);
            else
                (void)va_arg(ap, double);
            // The f form can print over 300 digits before the point, hence its much larger
            // allowance than the exponent form. Without a precision the default of 6 is counted
            // in: 14 is 8 + 6 and 326 is 320 + 6.
            if (*p == 'a' || *p == 'A')
                d = precision >= 0 ? precision + 10 : 16;
            else if (*p == 'e' || *p == 'E')
                d = precision >= 0 ? precision + 8 : 14;
            else
                d = precision >= 0 ? precision + 320 : 326;
            break;
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            if (wide)
                (void)va_arg(ap, long long);
            else
                (void)va_arg(ap, int);
            d = wide ? 23 : 12;
            break;
        case 'c':
            (void)va_arg(ap, int);
            d = width;
            break;
        case 'p':
            (void)va_arg(ap, void *);
            // "0x" and two hex digits for each byte, 18 with 8-byte pointers.
            d = 2 + 2 * (long)sizeof(void *);
            break;
        case 's': {
            const char *s = va_arg(ap, const char *);
            d = (long)strlen(s ? s : "<NULL>");
            break;
        }
        case 'n':
            (void)va_arg(ap, void *);
            d = 0;
            break;
        case '%':
            d = 1;
            break;
        default:
            d = 2;
            break;
        }
        total += (size_t)(width > d ? width : d);
    }
    va_end(ap);
    return total;
}

/* Formats into a scratch store before the buffer is touched, so that an
** argument pointing into the buffer is read whole.  The result is a heap
** block when it does not fit the stack store. */
struct Formatted {
    char small[256];
    // Points at small or at a heap block, so copying the record by value would leave text aimed at
    // the old one.
    char *text;
    size_t length;
    bool heap;
};

static void format_into(Formatted *f, const char *format, va_list args)
{
    va_list ap;
    // vsnprintf uses up the list it is given, and a second pass may follow, so each pass gets its
    // own copy.
    va_copy(ap, args);
    int n = vsnprintf(f->small, sizeof f->small, format, ap);
    va_end(ap);
    f->heap = false;
    f->text = f->small;
    if (n < 0)
        n = 0;
    f->length = (size_t)n;
    // The count excludes the NUL and is the full length even when the output was cut: 255 fits the
    // 256 bytes, while 256 needs a block of 257.
    if ((size_t)n >= sizeof f->small) {
        f->text = (char *)heap_alloc((size_t)n + 1);
        f->heap = true;
        va_copy(ap, args);
        vsnprintf(f->text, (size_t)n + 1, format, ap);
        va_end(ap);
    }
}

static void formatted_done(Formatted *f)
{
    // Plain free matches heap_alloc, which format_into calls directly whatever the default
    // functions are.
    if (f->heap)
        free(f->text);
}

char *dstr_vprintf(StrBuf *buf, const char *format, va_list args)
{
    Formatted f;
    format_into(&f, format, args);
    if (f.length >= buf->capacity) {
        // The old text is about to be replaced, so emptying it first leaves a copying reserve only
        // the NUL to carry over.
        buf->length = 0;
        buf->text[0] = '\0';
        dstr_reserve(buf, f.length + 1);
    }
    memcpy(buf->text, f.text, f.length + 1);
    buf->length = f.length;
    formatted_done(&f);
    return buf->text;
}

char *dstr_append_vprintf(StrBuf *buf, const char *format, va_list args)
{
    Formatted f;
    format_into(&f, format, args);
    size_t need = buf->length + f.length;
    // need is at least the capacity and so not 0, which means that doubling it also leaves room
    // for the NUL.
    if (need >= buf->capacity)
        dstr_reserve(buf, 2 * need);
    memcpy(buf->text + buf->length, f.text, f.length + 1);
    buf->length = need;
    formatted_done(&f);
    return buf->text;
}

char *dstr_prepend_vprintf(StrBuf *buf, const char *format, va_list args)
{
    Formatted f;
    format_into(&f, format, args);
    dstr_prepend(buf, f.text, (long)f.length);
    formatted_done(&f);
    return buf->text;
}

char *dstr_printf(StrBuf *buf, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    char *r = dstr_vprintf(buf, format, ap);
    va_end(ap);
    return r;
}

char *dstr_append_printf(StrBuf *buf, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    char *r = dstr_append_vprintf(buf, format, ap);
    va_end(ap);
    return r;
}

char *dstr_prepend_printf(StrBuf *buf, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    char *r = dstr_prepend_vprintf(buf, format, ap);
    va_end(ap);
    return r;
}

/* ------------------------------------------------------------------ */
/* Quoting                                                              */

/* The quoting forms build into a scratch buffer so that a text taken from
** the destination itself stays intact. */
static char *replace_with(StrBuf *buf, StrBuf *scratch)
{
    // The copy must come before the free, which takes the source away; scratch is spent
    // afterwards.
    dstr_set(buf, scratch->text);
    dstr_free(scratch);
    return buf->text;
}

static void append_repeated(StrBuf *buf, char c, size_t count)
{
    while (count--)
        dstr_append_char(buf, c);
}

char *dstr_set_quoted_arg(StrBuf *buf, const char *text)
{
    StrBuf out;
    dstr_init(&out, nullptr, nullptr, nullptr);
    dstr_append_char(&out, '"');
    for (const char *p = text ? text : ""; *p;) {
        size_t slashes = 0;
        while (p[slashes] == '\\')
            slashes++;
        if (p[slashes] == '"') {
            append_repeated(&out, '\\', 2 * slashes + 1);
            dstr_append_char(&out, '"');
            p += slashes + 1;
        } else if (p[slashes] == '\0') {
            append_repeated(&out, '\\', 2 * slashes);
            p += slashes;
        } else {
            append_repeated(&out, '\\', slashes);
            dstr_append_char(&out, p[slashes]);
            p += slashes + 1;
        }
    }
    dstr_append_char(&out, '"');
    return replace_with(buf, &out);
}

// Each quote and backslash gets a backslash of its own wherever it stands, so C:\x is appended as
// "C:\\x", unlike in dstr_set_quoted_arg.
char *dstr_append_escaped_quoted(StrBuf *buf, const char *text)
{
    StrBuf out;
    dstr_init(&out, nullptr, nullptr, nullptr);
    dstr_append_char(&out, '"');
    for (const char *p = text ? text : ""; *p; p++) {
        if (*p == '"' || *p == '\\')
            dstr_append_char(&out, '\\');
        dstr_append_char(&out, *p);
    }
    dstr_append_char(&out, '"');
    dstr_append(buf, out.text, (long)out.length);
    dstr_free(&out);
    return buf->text;
}

char *dstr_set_quoted(StrBuf *buf, const char *text)
{
    if (!text)
        text = "";
    StrBuf out;
    dstr_init(&out, nullptr, nullptr, nullptr);
    // Escaping starts only when the text holds a double quote; otherwise backslashes stay single.
    // So a\b becomes "a\b", but a\"b becomes "a\\\"b".
    if (strchr(text, '"')) {
        dstr_append_escaped_quoted(&out, text);
    } else {
        dstr_append_char(&out, '"');
        dstr_append(&out, text, -1);
        dstr_append_char(&out, '"');
    }
    return replace_with(buf, &out);
}

char *dstr_wrap_quotes(StrBuf *buf)
{
    // Chosen before the prepend puts a quote of its own into the text. The content is enclosed as
    // it stands, with nothing escaped.
    char q = memchr(buf->text, '"', buf->length) ? '\'' : '"';
    char both[2] = {q, '\0'};
    dstr_prepend(buf, both, 1);
    return dstr_append_char(buf, q);
}

// Encloses the name in backslashes and doubles those inside: a\b becomes \a\\b\. A name already in
// this form is wrapped once more.
char *dstr_set_extended_id(StrBuf *buf, const char *text)
{
    StrBuf out;
    dstr_init(&out, nullptr, nullptr, nullptr);
    dstr_append_char(&out, '\\');
    for (const char *p = text ? text : ""; *p; p++) {
        if (*p == '\\')
            dstr_append_char(&out, '\\');
        dstr_append_char(&out, *p);
    }
    dstr_append_char(&out, '\\');
    return replace_with(buf, &out);
}

char *dstr_set_from_extended_id(StrBuf *buf, const char *text)
{
    if (!text)
        text = "";
    if (text[0] != '\\')
        return dstr_set(buf, text);
    StrBuf out;
    dstr_init(&out, nullptr, nullptr, nullptr);
    size_t n = strlen(text);
    for (size_t i = 1; i < n; i++) {
        if (text[i] == '\\') {
            if (i + 1 < n && text[i + 1] == '\\') {
                dstr_append_char(&out, '\\');
                i++;
            } else if (i + 1 < n) {
                // A lone backslash inside the name is kept as it is.
                dstr_append_char(&out, '\\');
            }
            continue; /* a backslash at the very end closes the name */
        }
        dstr_append_char(&out, text[i]);
    }
    return replace_with(buf, &out);
}
