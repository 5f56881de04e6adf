/*
** Text helpers: trimming, comparisons, copies, strtoll, environment.
*/
#include "text.h"

#include "hdlname.h"

#include <tcl.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char *text_skip_space(const char *text)
{
    if (!text) return nullptr;
    while (*text && rt_char_is_blank(*text)) text++;
    return text;
}

char *text_trim(char *text, int where)
{
    if (!text || !*text) return text;
    if (where == 0 || where == 1) text = (char *)text_skip_space(text);
    if (where == 0 || where == 2) {
        size_t n = strlen(text);
        while (n > 0 && rt_char_is_blank(text[n - 1])) n--;
        text[n] = '\0';
    }
    return text;
}

void text_translate_chars(char **text, const char *from, const char *to)
{
    if (!text || !*text || !from || !to) return;
    size_t to_len = strlen(to);
    for (char *p = *text; *p; p++) {
        for (size_t i = 0; from[i]; i++)
            if (*p == from[i] && i < to_len) *p = to[i];
    }
}

/* Compares up to n characters (n < 0: all) after fold(); 1 when equal. */
template <typename Fold>
static int equal_folded(const char *a, const char *b, long n, Fold fold)
{
    if (!a || !b) return a == b;
    for (long i = 0; n < 0 || i < n; i++) {
        int ca = fold((unsigned char)a[i]), cb = fold((unsigned char)b[i]);
        if (ca != cb) return 0;
        if (ca == 0) return 1;
    }
    return 1;
}

static int same(int c) { return c; }
static int fold_tolower(int c) { return rt_char_is_upper(c) ? tolower(c) : c; }

int text_equal(const char *a, const char *b) { return equal_folded(a, b, -1, same); }
int text_equal_n(const char *a, const char *b, long n) { return equal_folded(a, b, n, same); }
int text_equal_nocase(const char *a, const char *b) { return equal_folded(a, b, -1, fold_tolower); }
int text_equal_nocase_n(const char *a, const char *b, long n) { return equal_folded(a, b, n, fold_tolower); }

static bool keeps_case(const char *name) { return name && (name[0] == '\\' || name[0] == '\''); }

int hdl_name_equal_n(const char *a, const char *b, long n)
{
    if (keeps_case(a) || keeps_case(b)) return equal_folded(a, b, n, same);
    return equal_folded(a, b, n, rt_char_fold);
}

int hdl_name_equal(const char *a, const char *b) { return hdl_name_equal_n(a, b, -1); }

int hdl_name_compare_n(const char *a, const char *b, long n)
{
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    bool fa = !keeps_case(a), fb = !keeps_case(b);
    for (long i = 0; n < 0 || i < n; i++) {
        signed char ca = (signed char)(fa ? rt_char_fold(a[i]) : a[i]);
        signed char cb = (signed char)(fb ? rt_char_fold(b[i]) : b[i]);
        if (ca != cb) return ca - cb;
        if (ca == 0) return 0;
    }
    return 0;
}

int hdl_name_compare(const char *a, const char *b) { return hdl_name_compare_n(a, b, -1); }

template <typename Fold>
static int compare_natural(const char *a, const char *b, Fold fold)
{
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    while (*a || *b) {
        if (isdigit((unsigned char)*a) && isdigit((unsigned char)*b)) {
            char *ea, *eb;
            errno = 0;
            long long va = strtoll(a, &ea, 10);
            long long vb = strtoll(b, &eb, 10);
            if (va != vb) return va > vb ? 1 : -1;
            a = ea;
            b = eb;
            continue;
        }
        int ca = fold((unsigned char)*a), cb = fold((unsigned char)*b);
        if (ca != cb) return ca - cb;
        a++;
        b++;
    }
    return 0;
}

static int fold_any_tolower(int c) { return tolower(c); }

int text_compare_natural(const char *a, const char *b) { return compare_natural(a, b, same); }
int text_compare_natural_nocase(const char *a, const char *b) { return compare_natural(a, b, fold_any_tolower); }

char *text_copy_n(char *destination, const char *source, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        destination[i] = source[i];
        if (!source[i]) break;
    }
    return destination;
}

size_t text_strlen(const char *text) { return text ? strlen(text) : 0; }

static bool is_base_digit(int c, int base)
{
    if (base == 8) return c >= '0' && c <= '7';
    if (base == 10) return c >= '0' && c <= '9';
    return isxdigit(c) != 0;
}

long long rt_strtoll(const char *text, char **end, int base)
{
    if (base != 0 && base != 8 && base != 10 && base != 16) {
        fprintf(stderr, "Sorry: KVO implementation of strtoll does not support base %d\n", base);
        if (end) *end = (char *)text;
        return 0;
    }
    const char *p = text_skip_space(text);
    int run_base = base;
    if (base == 0) {
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) run_base = 16;
        else if (p[0] == '0') run_base = 8;
        else run_base = 10;
    }
    long long value = strtoll(p, nullptr, run_base);
    const char *q = p;
    while (*q && is_base_digit((unsigned char)*q, run_base)) q++;
    if (end) *end = (char *)q;
    return value;
}

static bool tcl_ready;

void rt_tcl_init(void)
{
    if (tcl_ready) return;
    tcl_ready = true;
    Tcl_FindExecutable(nullptr);
}

const char *sys_getenv(const char *name)
{
    static Tcl_DString value;
    static bool value_ready;
    rt_tcl_init();
    if (!value_ready) {
        Tcl_DStringInit(&value);
        value_ready = true;
    }
    Tcl_DStringFree(&value);
    const char *raw = name ? getenv(name) : nullptr;
    if (!raw) return nullptr;
    Tcl_ExternalToUtfDString(nullptr, raw, -1, &value);
    return Tcl_DStringValue(&value);
}

int sys_putenv(const char *assignment)
{
    if (!assignment || !strchr(assignment, '=')) return -1;
    rt_tcl_init();
    Tcl_PutEnv(assignment);
    return 0;
}

int64_t sys_time64(void) { return (int64_t)time(nullptr); }
int sys_fstat(int fd, struct stat *out) { return fstat(fd, out); }
int sys_stat(const char *path, struct stat *out) { return stat(path, out); }
