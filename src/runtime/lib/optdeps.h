/*
** The dependency file "_deps" of an optimized design unit and the checks
** of an optimized unit against the present libraries.  The reader turns
** the file (scrambled records with a digest tied to the unit's
** LIB_VERSION) into an OptDepsContext in the "optdesign pool": the
** libraries it was mapped against, the units and files it depends on and
** the names of the files it generated.  The checks compare a context and a
** unit's LIB_OPT_TOP_LEVEL and LIB_OBJECT_VERSION values with the present
** state and take the lock of an optimized unit.  One thread: the reader's
** keystream, digest and group callback are process-wide.
*/
#ifndef KVO_OPTDEPS_H
#define KVO_OPTDEPS_H

#include <cstddef>
#include <cstdint>

#include "ihash.h"

struct RBTree;
struct StrBuf;
struct LibInfoUnit;

/* The record scrambling of "_deps" files.  The writer that the tests use
** shares these definitions, so that both sides stay in step. */
enum {
    OPTDEPS_PREAMBLE_BYTES = 8,
    OPTDEPS_FORMAT_BYTE = 1,   /* low two bits: format code, 0 is refused */
    OPTDEPS_SEED_LEN_BYTE = 5, /* seed block length: 4 + (byte % 8) */
    OPTDEPS_SEED_POS_BYTE = 6, /* seed position: byte % (length - 3) */
    OPTDEPS_MAGIC = 2141964,
    OPTDEPS_FORMAT = 21,
    OPTDEPS_MAX_TOP_LEVEL_NAME = 4096 /* bound on each LIB_OPT_TOP_LEVEL length */
};
inline size_t optdeps_seed_length(unsigned char byte)
{
    return 4 + byte % 8;
}
inline size_t optdeps_seed_position(unsigned char byte, size_t length)
{
    return byte % (length - 3);
}
/* One keystream step: the byte as stored is mixed into the state. */
inline uint32_t optdeps_keystream_step(uint32_t state, unsigned char stored)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state ^ (uint32_t)stored * 0x9e3779b1u;
}

/* The installation token of recorded paths. */
#define OPTDEPS_INSTALL_TOKEN "__corvel"

struct OptDepsUnit {
    char *shown; /* "%s.%s(%s)" or "%s.%s" */
    char *library;
    char *unit;
    char *secondary; /* none without */
    char *version;
    char *primary_version;
    int32_t flag; /* architectures: was its entity's default */
};

struct OptDepsSdf {
    char *name;
    char *path;       /* generated file, or none */
    int32_t selector; /* 0 min, 1 typ, 2 max */
    int64_t first;
    int64_t second;
    int32_t word; /* -1 */
};

struct OptDepsAnnotation {
    char *text;
    double value;
    int32_t sdf; /* index of its S record */
};

/* An annotation joined with its S record (optdeps_annotations). */
struct OptDepsAnnotationView {
    const char *text;
    double value;
    const char *path;
    const char *sdf_name;
    int32_t selector;
};

struct OptDepsLib {
    char *logical;
    char *path;
    OptDepsLib *first_of_path;
};

struct OptDepsX {
    char *key;
    char *text;
    uint32_t number;
};

struct OptDepsPair {
    char *key;
    char *value;
};

struct OptDeps2 {
    OptDepsUnit *unit;
    const char *shown;
    char *text;
    int32_t numbers[3];
    char *second_text;
};

struct OptDepsY {
    char *compiler;
    char *digest;
};

struct OptDepsContext {
    int32_t loaded;
    int32_t format;
    char *unit_name;
    char *unit_dir;
    int32_t store_kind;
    void *registry; /* none in this system */
    RBTree *libs_by_name;
    RBTree *libs_by_path;
    uint32_t header_last;
    RBTree *x_by_key;
    IntHashMap *x_by_number;
    int32_t x_count;
    OptDepsUnit *units;
    int32_t unit_count;
    RBTree *twos;
    IntHashMap *twos_by_key;
    int32_t two_count;
    OptDepsSdf *sdfs;
    int32_t sdf_count;
    OptDepsAnnotation *annotations;
    int32_t annotation_count;
    RBTree *pairs;
    int32_t pair_count;
    char *defaults;
    char *options;
    char *cov_options;
    int32_t words[2];
    OptDepsY *y;
    char *db_file;
};

/* Group callback: (last text, texts, n + 1, 1 for 'G', first == 8192,
** first == 8). */
typedef void (*OptDepsGroupFn)(const char *last, char **texts, int count, int upper, int is_8192,
                               int is_8);

OptDepsContext *optdeps_new_context(void);
void optdeps_clear_context(OptDepsContext *context);
/* Reads the unit's "_deps" file: 1, or 0 after message 56 (or 3) with the
** context cleared. */
int optdeps_load(OptDepsContext *context, const LibInfoUnit *unit);
/* The group callback of the next parse (none: none); the D and 2 data can
** be dropped once the groups were seen. */
void optdeps_set_group_callback(OptDepsGroupFn callback);
void optdeps_drop_unit_data(OptDepsContext *context);
int optdeps_load_with_callback(OptDepsContext *context, const LibInfoUnit *unit,
                               OptDepsGroupFn callback);
/* The reader over the bytes of a file: path is for the messages, expected
** the digest text it must carry.  1, or 0 after message 56. */
int optdeps_parse(OptDepsContext *context, const char *path, const unsigned char *bytes,
                  size_t size, const char *expected);

int optdeps_unit_count(const OptDepsContext *context);
/* 1 with the texts of D record index, else 0. */
int optdeps_get_unit(const OptDepsContext *context, int index, const char **shown,
                     const char **library, const char **unit, const char **secondary);
const char *optdeps_sdf_path(const OptDepsContext *context, const char *name, int selector);
/* A new array (optdesign_free) of count views, or none. */
OptDepsAnnotationView *optdeps_annotations(const OptDepsContext *context, int *count);
const char *optdeps_pair_value(const OptDepsContext *context, const char *key);
const char *optdeps_defaults(const OptDepsContext *context);
const char *optdeps_options(const OptDepsContext *context);
const char *optdeps_cov_options(const OptDepsContext *context);
const char *optdeps_db_file(const OptDepsContext *context);
int32_t optdeps_get_word(const OptDepsContext *context, int which);
void optdeps_set_word(OptDepsContext *context, int which, int32_t value);
const OptDepsLib *optdeps_find_library(const OptDepsContext *context, const char *logical);

/* Generated files. */
/* "hdtune" and six characters of the number (static buffer). */
const char *optdeps_generated_name(uint32_t number);
/* The unit directory, '/', and the generated name of key's X record, in
** key; none with key emptied when no X record has it.  Without a context
** key is returned as it is. */
const char *optdeps_generated_path(const OptDepsContext *context, StrBuf *key);

/* The installation token. */
/* The installation parent directory, found once; message 90 and exit 99
** when it cannot be found. */
const char *optdeps_install_token(void);
/* New texts (optdesign pool). */
char *optdeps_token_to_path(const char *path);
char *optdeps_path_to_token(const char *path);

/* Checks of an optimized unit. */
/* Splits a LIB_OPT_TOP_LEVEL text in place: 1, or 0 when it is malformed
** (lengths out of bounds or beyond the text). */
int optdeps_parse_top_level(char *buffer, char **library, char **unit, char **secondary, int *flag);
int optdeps_units_current(OptDepsContext *context, int report);
int optdeps_systemc_current(const OptDepsContext *context, const char *library_dir);
int optdeps_check_units(OptDepsContext *context, const LibInfoUnit *unit, int report);
int optdeps_check_mappings(OptDepsContext *context, const LibInfoUnit *unit);
/* One entry of the list of top-level units. */
struct OptDepsTop {
    const char *library;
    const char *unit;
    const char *secondary; /* none: the default */
};
int optdeps_top_levels_current(const LibInfoUnit *unit, const OptDepsTop *list, int count);
/* 1 when usable; else 0 with *reason and, for a 64-bit-only unit, a copy
** of that value in *text (optdesign pool; else none). */
int optdeps_object_version_ok(const LibInfoUnit *unit, const char **reason, char **text);
int optdeps_lock_unit(const char *path, void *owner);
void optdeps_unlock_unit(void);
int optdeps_unit_lock_present(const LibInfoUnit *unit);
int optdeps_uses_power_aware(const char *text);

#endif
