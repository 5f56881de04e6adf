/*
** The location map: a small text file that names site directories, so
** that paths can be written as '$NAME/rest'.  This module owns finding and
** reading the map (entries, values, INCLUDE), the expansion of '$NAME',
** '${NAME}' and '$$' in a text (environment first, then the map), and the
** reverse substitution that writes a known prefix back as '$NAME'.  The map
** is loaded once per process and lives until the process ends.
*/
#ifndef KVO_LOCMAP_H
#define KVO_LOCMAP_H

#include <cstdint>

#include "dstr.h"

struct LocMapValue {
    LocMapValue *next;
    char *text; /* the value line without leading and trailing blanks */
    int32_t length;
};

struct LocMapEntry {
    LocMapEntry *next;
    char *name; /* "$NAME" as written, '$' included */
    LocMapValue *values;
};

/* Includes nested deeper than this are refused (a map that includes
** itself would otherwise be read without end). */
enum { LOCMAP_MAX_INCLUDE_DEPTH = 16 };
/* The longest location map read; a longer one (or a device without end)
** is refused as one that cannot be read. */
#define LOCMAP_READ_LIMIT ((size_t)16 << 20)

void locmap_load();
int locmap_find_file(StrBuf *result);
int locmap_read_file(const char *path);
/* The entries in file order (for the substitution); null when none. */
const LocMapEntry *locmap_entries();

void locmap_expand(const char *text, StrBuf *result);
void locmap_expand_in_place(StrBuf *buf);
/* The caller's buffer must hold the result. */
void locmap_expand_chars_in_place(char *text);

/* The path with a known prefix written as '$NAME' ('\' turned into '/'),
** or the path itself.  The result stays valid until the next call. */
const char *locmap_substitute(const char *path, int double_dollars);
const char *locmap_substitute_escaped(const char *path);

/* Removes trailing '/' and '\' in place; the index of the last character
** kept, -1 when none (0 for a null path). */
int path_strip_trailing_slashes(char *path);

#endif
