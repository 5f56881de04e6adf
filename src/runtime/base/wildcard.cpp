/*
** Wildcard matching of names. See wildcard.h.
*/
#include "wildcard.h"

#include <cstring>

#include "dstr.h"
#include "chartab.h"

int is_wildcard_char(int c)
{
    return c == '*' || c == '?';
}

int is_ext_wildcard_char(int c)
{
    return c && strchr("*-?[]^", c) != nullptr;
}

int char_lower(int c)
{
    return rt_char_fold(c);
}

namespace {
enum Walk { NO_MATCH = 0, MATCH = 1, TEXT_EXHAUSTED = 2 };
} // namespace

static int fold(int c, bool exact)
{
    return exact ? (unsigned char)c : char_lower(c);
}

/* Whether ch falls in the set that starts after '[' at p; *end is set
** after its ']' (or at the pattern's end when the ']' is missing). */
static bool in_set(const char *p, int ch, bool exact, const char **end)
{
    bool negated = *p == '^';
    if (negated)
        p++;
    bool found = false;
    while (*p && *p != ']') {
        int lo = fold(*p, exact), hi = lo;
        if (p[1] == '-' && p[2] && p[2] != ']') {
            hi = fold(p[2], exact);
            p += 3;
        } else {
            p++;
        }
        if (ch >= lo && ch <= hi)
            found = true;
    }
    *end = *p ? p + 1 : p;
    return found != negated;
}

/* The walk over pattern and text. A '*' tries the rest of the pattern
** from each text position; when such a trial runs the text out, no later
** start of an enclosing '*' can do better, so the failure is passed up
** and the match stays linear in practice instead of exponential in the
** number of stars. */
static int walk(const char *p, const char *t, bool exact, bool sets)
{
    for (;;) {
        int pc = (unsigned char)*p;
        if (pc == 0)
            return *t == 0 ? MATCH : NO_MATCH;
        if (pc == '*') {
            while (*p == '*')
                p++;
            if (*p == 0)
                return MATCH;
            for (;; t++) {
                int r = walk(p, t, exact, sets);
                if (r != NO_MATCH)
                    return r;
                if (*t == 0)
                    return TEXT_EXHAUSTED;
            }
        }
        if (*t == 0)
            return TEXT_EXHAUSTED;
        int tc = fold(*t, exact);
        if (pc == '?') {
            p++;
        } else if (pc == '[' && sets) {
            if (!in_set(p + 1, tc, exact, &p))
                return NO_MATCH;
        } else if (pc == '\\' && p[1]) {
            if ((unsigned char)p[1] != (unsigned char)*t)
                return NO_MATCH;
            p += 2;
        } else {
            if (fold(pc, exact) != tc)
                return NO_MATCH;
            p++;
        }
        t++;
    }
}

static bool equal_texts(const char *a, const char *b, bool exact)
{
    for (;; a++, b++) {
        if (fold(*a, exact) != fold(*b, exact))
            return false;
        if (*a == 0)
            return true;
    }
}

int wildcard_match(const char *pattern, const char *text, int exact, int sets, int top)
{
    if (!pattern || !text)
        return 0;
    if (equal_texts(pattern, text, exact))
        return 1;
    if (top && text[0] == '<')
        return 0;
    bool exact_walk = exact || pattern[0] == '\\';
    return walk(pattern, text, exact_walk, sets != 0) == MATCH;
}

int wildcard_match_top(const char *pattern, const char *text, int exact, int sets)
{
    return wildcard_match(pattern, text, exact, sets, 1);
}

int wildcard_match_no_sets(const char *pattern, const char *text, int exact)
{
    return wildcard_match(pattern, text, exact, 0, 0);
}

int wildcard_match_simple(const char *pattern, const char *text)
{
    return wildcard_match(pattern, text, 0, 0, 1);
}
