/*
** Text helpers: trimming, comparisons, copies, strtoll, record fields.
*/
#include "text.h"

#include "dstr.h"
#include "chartab.h"
#include "pool.h"

#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Works on NUL-ended strings, counted record fields and string buffers. The equality functions
// with a length or case variant share one loop and the natural orderings another, each given a
// folding function, so a change to a loop reaches its exact and caseless forms alike. Blanks are
// judged by the character table, while digit runs in the orderings go through the C library.
// text_read_counted builds on text_read_number, and both move the caller's cursor only on success.
const char *text_skip_space(const char *text)
{
    if (!text)
        return nullptr;
    while (*text && rt_char_is_blank(*text))
        text++;
    return text;
}

// The returned start may lie inside the block, so whoever frees the text must keep the original
// pointer.
char *text_trim(char *text, int where)
{
    if (!text || !*text)
        return text;
    if (where == 0 || where == 1)
        text = (char *)text_skip_space(text);
    if (where == 0 || where == 2) {
        size_t n = strlen(text);
        while (n > 0 && rt_char_is_blank(text[n - 1]))
            n--;
        text[n] = '\0';
    }
    return text;
}

void text_translate_chars(char **text, const char *from, const char *to)
{
    if (!text || !*text || !from || !to)
        return;
    size_t to_len = strlen(to);
    for (char *p = *text; *p; p++) {
        // The loop does not stop at a hit: with from "ab" and to "bc" an 'a' becomes 'b' and then
        // 'c'.
        for (size_t i = 0; from[i]; i++)
            if (*p == from[i] && i < to_len)
                *p = to[i];
    }
}

/* Compares up to n characters (n < 0: all) after fold(); 1 when equal. */
template <typename Fold> static int equal_folded(const char *a, const char *b, long n, Fold fold)
{
    // Two nulls are equal, a null and a text are not, whatever n is.
    if (!a || !b)
        return a == b;
    for (long i = 0; n < 0 || i < n; i++) {
        int ca = fold((unsigned char)a[i]), cb = fold((unsigned char)b[i]);
        if (ca != cb)
            return 0;
        // Both texts end here; going on would read past their NULs.
        if (ca == 0)
            return 1;
    }
    return 1;
}

static int same(int c)
{
    return c;
}
static int fold_tolower(int c)
{
    return rt_char_is_upper(c) ? tolower(c) : c;
}

int text_equal(const char *a, const char *b)
{
    return equal_folded(a, b, -1, same);
}
int text_equal_n(const char *a, const char *b, long n)
{
    return equal_folded(a, b, n, same);
}
int text_equal_nocase(const char *a, const char *b)
{
    return equal_folded(a, b, -1, fold_tolower);
}
int text_equal_nocase_n(const char *a, const char *b, long n)
{
    return equal_folded(a, b, n, fold_tolower);
}

// Decides at the first difference: in "a9" and "a10" the letters match, then 9 against 10 gives
// -1. A null sorts before a text.
template <typename Fold> static int compare_natural(const char *a, const char *b, Fold fold)
{
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    while (*a || *b) {
        if (isdigit((unsigned char)*a) && isdigit((unsigned char)*b)) {
            char *ea, *eb;
            errno = 0;
            long long va = strtoll(a, &ea, 10);
            long long vb = strtoll(b, &eb, 10);
            if (va != vb)
                return va > vb ? 1 : -1;
            // Both pointers jump over their whole runs, which may differ in length: after 10 and
            // 010 the walk goes on behind each.
            a = ea;
            b = eb;
            continue;
        }
        int ca = fold((unsigned char)*a), cb = fold((unsigned char)*b);
        // When one text ends first, its NUL differs from the other's character, so the loop does
        // not step past an end.
        if (ca != cb)
            return ca - cb;
        a++;
        b++;
    }
    return 0;
}

// Lowers by the C library alone, whereas fold_tolower first asks the character table.
static int fold_any_tolower(int c)
{
    return tolower(c);
}

int text_compare_natural(const char *a, const char *b)
{
    return compare_natural(a, b, same);
}
int text_compare_natural_nocase(const char *a, const char *b)
{
    return compare_natural(a, b, fold_any_tolower);
}

char *text_copy_n(char *destination, const char *source, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        destination[i] = source[i];
        if (!source[i])
            break;
    }
    return destination;
}

size_t text_strlen(const char *text)
{
    return text ? strlen(text) : 0;
}

static bool is_base_digit(int c, int base)
{
    if (base == 8)
        return c >= '0' && c <= '7';
    if (base == 10)
        return c >= '0' && c <= '9';
    return isxdigit(c) != 0;
}

long long rt_strtoll(const char *text, char **end, int base)
{
    if (base != 0 && base != 8 && base != 10 && base != 16) {
        fprintf(stderr, "Sorry: KVO implementation of strtoll does not support base %d\n", base);
        if (end)
            *end = (char *)text;
        return 0;
    }
    const char *p = text_skip_space(text);
    int run_base = base;
    // Base 0 is settled by the prefix: "0x1f" selects 16, "017" selects 8 and gives 15, "17"
    // selects 10.
    if (base == 0) {
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
            run_base = 16;
        else if (p[0] == '0')
            run_base = 8;
        else
            run_base = 10;
    }
    long long value = strtoll(p, nullptr, run_base);
    const char *q = p;
    while (*q && is_base_digit((unsigned char)*q, run_base))
        q++;
    if (end)
        *end = (char *)q;
    return value;
}

int text_read_number(const char **p, const char *end, long *value)
{
    const char *at = *p;
    while (at < end && *at == ' ')
        at++;
    if (at == end || *at < '0' || *at > '9')
        return 0;
    long n = 0;
    for (; at < end && *at >= '0' && *at <= '9'; at++) {
        // Refusing before the multiplication keeps n * 10 + 9 within LONG_MAX.
        if (n > (LONG_MAX - 9) / 10)
            return 0;
        n = n * 10 + (*at - '0');
    }
    *value = n;
    *p = at;
    return 1;
}

int text_read_counted(const char **p, const char *end, const char **text, size_t *length)
{
    // A local cursor, so that a good length followed by a bad text leaves *p alone.
    const char *at = *p;
    long n;
    if (!text_read_number(&at, end, &n))
        return 0;
    if (n > 0) {
        // The blank is not part of the length: in "5 hello" 5 bytes remain behind it, just enough.
        // Comparing sizes avoids forming a pointer beyond end from a large n.
        if (at == end || *at != ' ' || (size_t)(end - at - 1) < (size_t)n)
            return 0;
        at++;
    }
    *text = at;
    *length = (size_t)n;
    *p = at + n;
    return 1;
}

int text_has_double_quote(const char *text)
{
    return text && strchr(text, '"') != nullptr;
}

void text_double_quotes(StrBuf *buffer)
{
    if (!text_has_double_quote(buffer->text))
        return;
    // Built aside because the text grows while it is being read: a"b becomes a""b.
    std::string out;
    for (uint32_t i = 0; i < buffer->length; i++) {
        out += buffer->text[i];
        if (buffer->text[i] == '"')
            out += '"';
    }
    dstr_set(buffer, out.c_str());
}

void text_lower_in_place(char *text)
{
    for (; text && *text; text++)
        *text = (char)rt_char_fold(*text);
}

int text_equal_exact(const char *a, const char *b)
{
    return a && b && strcmp(a, b) == 0;
}

int text_has_non_word_char(const char *text)
{
    for (; text && *text; text++)
        if (!rt_char_is_alnum(*text) && *text != '_')
            return 1;
    return 0;
}

int text_is_index(const char *text)
{
    // text[1] is read only after a '[', so an empty text is not read past its NUL; "[]" fails for
    // want of a digit.
    if (!text || text[0] != '[' || !rt_char_is_digit(text[1]))
        return 0;
    const char *p = text + 1;
    while (rt_char_is_digit(*p))
        p++;
    return p[0] == ']' && p[1] == 0;
}

void text_list_add_unique(TextListNode **list, const char *text)
{
    // link holds the address of the pointer to the next node. After the loop that is list itself
    // for an empty list, else the last node's next, so one store appends in both cases.
    TextListNode **link = list;
    for (; *link; link = &(*link)->next) {
        if (strcmp((*link)->text.text, text) == 0)
            return;
    }
    TextListNode *node =
        static_cast<TextListNode *>(pool_function_table.checked_alloc(sizeof(TextListNode)));
    dstr_init(&node->text, dstr_default_alloc, dstr_default_realloc, dstr_default_free);
    dstr_set(&node->text, text);
    *link = node;
}
