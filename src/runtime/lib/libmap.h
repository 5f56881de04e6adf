/*
 * libmap: logical library names to library directories.
 *
 * A program names a library by a logical name ("work", "ieee"); the
 * "library" section of the configuration file in use, with its chain of
 * "others" files, maps the name to a directory, which must hold a
 * catalogue.  Resolved names are cached for the life of the process.  The
 * module also names the directories and data files of design units inside
 * a library.
 */
#ifndef KVO_LIBMAP_H
#define KVO_LIBMAP_H

#include "libinfo.h"

struct LibMapRecord {
    char *name;
    char *path;
    LibMapRecord *canonical;
};

/* Longest chain of "others" links followed before message 17. */
enum { LIBMAP_MAX_OTHERS = 50 };

const char *libmap_resolve(const char *name, int keep_canonical, int quiet);
const char *libmap_resolve_as_written(const char *name);
const char *libmap_resolve_path(const char *name, int quiet);
/* New text (free with mem_free), or none. */
char *libmap_resolve_canonical(const char *name);
/* The directory that a library name stands for, as written, whether or not
** it holds a library: new text (free with mem_free), or NULL. */
char *libmap_mapped_dir(const char *name);
/* Result in a module buffer, valid until the next lookup. */
const char *libmap_lookup_ini(const char *name, const char *file, int quiet);
const char *libmap_mapping_in_ini(const char *name, const char *file, int quiet);
LibMapRecord *libmap_register(const char *name, const char *path);
const char *libmap_canonical_name(const char *path);
LibMapRecord *libmap_find_record(const char *name);
int libmap_looks_like_path(const char *text);
const char *libmap_sv_package_library(const char *name, int ignore_case);

/* Result in a module buffer, valid until the next call. */
const char *libmap_unit_dir_name(const LibInfoUnit *unit);
int libmap_unit_dir(const LibInfoUnit *unit, StrBuf *buf);
int libmap_unit_path(const LibInfoUnit *unit, StrBuf *buf);
LibInfoUnit *libmap_find_unit_in(const char *libpath, const char *unit, const char *secondary);
int libmap_unit_path_by_name(const char *libpath, const char *unit, const char *secondary,
                             StrBuf *buf);
int libmap_unit_file(const LibInfoUnit *unit, StrBuf *buf, int *store_kind, const char *suffix,
                     LibInfoLibrary **library);

#endif
