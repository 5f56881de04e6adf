/*
** Matching names against wildcard patterns: '*' for any run, '?' for one
** character, '[...]' sets with ranges and '^' negation (when sets are on)
** and '\' to take the next pattern character literally. Letter case is
** ignored unless the match is exact or the pattern begins with '\'. At
** the top level a text beginning with '<' (a hidden name such as
** "<protected>") matches nothing but its own spelling.
*/
#ifndef KVO_WILDCARD_H
#define KVO_WILDCARD_H

int is_wildcard_char(int c);
int is_ext_wildcard_char(int c);
int char_lower(int c);

/* 1 when text matches pattern, 0 otherwise (also for a null argument). */
int wildcard_match(const char *pattern, const char *text, int exact, int sets, int top);
int wildcard_match_top(const char *pattern, const char *text, int exact, int sets);
int wildcard_match_no_sets(const char *pattern, const char *text, int exact);
int wildcard_match_simple(const char *pattern, const char *text);

#endif
