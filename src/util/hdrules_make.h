/*
** hdrules_make: the make entries of hdrules and the makefile written from
** them.  The reading side (hdrules.cpp) makes one entry per design unit and
** per dependency and takes from the library catalogue every fact that the
** makefile needs; this module groups the entries into compile rules and
** writes the makefile text.  Every record lives in "hdrules_pool".
*/
#ifndef KVO_HDRULES_MAKE_H
#define KVO_HDRULES_MAKE_H

#include <cstdio>

#include "dstr.h"
#include "htab.h"
#include "ilist.h"

struct MemPool;

/* The compilers a rule can run (hdrules_compiler_kind). */
enum { HDRULES_VHDL = 0, HDRULES_VERILOG = 1, HDRULES_SYSTEMC = 2, HDRULES_OTHER = 3 };

/* How the unit path variable of an entry is formed. */
enum { HDRULES_PRIMARY = 0, HDRULES_SECONDARY = 1, HDRULES_OPTIMIZED = 2 };

struct HdrulesEntry {
    HdrulesEntry *next;
    void *unit;                 /* the unit's catalogue record; none for a missing dependency */
    void *rules_unit;           /* its record in the "_hdrules" companion, when there is one */
    IndexedList *sources;       /* LIB_SOURCE */
    IndexedList *hdl_sources;   /* LIB_SOURCE_HDL */
    IndexedList *psl_files;     /* LIB_SOURCE_PSL */
    IndexedList *sc_files;      /* LIB_SOURCE_SYSTEMC */
    IndexedList *prerequisites; /* sources and LIB_HDRULES_FILES */
    char *library_name;
    char *library_path;
    char *unit_name;
    char *secondary_name; /* "" for a primary unit */
    char *path;           /* "$(LIB_X)" and the unit path behind the library */
    int path_head;        /* length of the "$(LIB_X)" part of path */
    char *variable;
    IndexedList *dependencies; /* HdrulesEntry pointers, newest first */
    int ambrix;                /* compiled with -ambrix_unitsinfo */

    /* Facts of the unit, taken when the entry is made. */
    int own;       /* made when the library's units were collected */
    int form;      /* HDRULES_PRIMARY, HDRULES_SECONDARY, HDRULES_OPTIMIZED */
    int compiler;  /* HDRULES_VHDL ... */
    int archive;   /* the unit's library keeps one archive per unit */
    int lrm;       /* first character of LIB_LRM_1993, 0 when none */
    char *options; /* compile options (hdrules_unit_options); none when empty */
    int options_from_catalogue;
    char *tune_options;       /* LIB_OPTIONS of an optimized design; none when missing */
    char *tops;               /* the written top-level designs of an optimized design */
    struct HdrulesRule *rule; /* the compile rule that makes it (hdrules_group_rules) */
};

/* A library met while reading: one per logical name, newest first. */
struct HdrulesLibrary {
    HdrulesLibrary *next;
    char *name;
    char *path;   /* the directory as used in the makefile */
    char *mapped; /* the path written back through the location map */
};

struct HdrulesRule {
    HdrulesRule *next;
    char *options;
    IndexedList *sources;
    IndexedList *hdl_sources;
    IndexedList *psl_files;
    IndexedList *sc_files;
    IndexedList *prerequisites;
    IndexedList *targets;      /* entries, newest member first */
    IndexedList *dependencies; /* entries */
    int compiler;
    int standard; /* 0 to 3, -1 none */
    int options_from_catalogue;
};

/* The switches and name sets of the command line, the entries and the
** libraries met.  One per process. */
struct HdrulesState {
    int fullsrcpath;
    int cygdrive;
    int linewrap;
    int keep_ambrix;
    int weak_hdveri_depends;
    int split_hdveri_rules;
    int preprocess_failed;
    StrHashTable keep_units;       /* -keep_ambrix_unit */
    StrHashTable ignore_primaries; /* -ignore unit(secondary) */
    StrHashTable ignore_secondaries;
    StrHashTable ignore_units; /* -ignore unit */
    StrHashTable du_units;     /* -du */
    int du_count;
    HdrulesEntry *entries; /* newest first */
    HdrulesLibrary *libraries;
    HdrulesRule *rules;
};

extern HdrulesState hdrules;

/* The program's pool, created by hdrules_init; allocation through it is
** zero-filled. */
MemPool *hdrules_pool(void);
void *hdrules_alloc(size_t size);
char *hdrules_strdup(const char *text);

/* Creates the name sets and sets the defaults (wrapping on); the pool is
** the one given to hdrules_use_pool, else one made on the first call. */
void hdrules_use_pool(MemPool *pool);
void hdrules_init(void);

/* Name sets of the command line. */
void hdrules_set_add(StrHashTable *set, const char *name);
int hdrules_set_has(const StrHashTable *set, const char *name);

/* An empty list of file paths (distinct texts) or of entries (distinct
** pointers). */
IndexedList *hdrules_path_list(void);
IndexedList *hdrules_entry_list(void);

/* A new entry with empty lists, added at the front of the entry list. */
HdrulesEntry *hdrules_new_entry(const char *library_name, const char *library_path,
                                const char *unit_name, const char *secondary_name);
/* Records a library among the libraries met (once per logical name);
** mapped is its path written back through the location map. */
void hdrules_record_library(const char *name, const char *path, const char *mapped);
/* The entry's path: "$(LIB_" with the library name in upper case, ")" and
** rest. */
void hdrules_set_path(HdrulesEntry *entry, const char *rest);
/* Adds dependency at the front of the entry's dependencies (once). */
void hdrules_add_entry_dependency(HdrulesEntry *entry, HdrulesEntry *dependency);

/* Name forms, into out (replacing its text). */
void hdrules_escape_name(StrBuf *out, const char *name);
void hdrules_make_name(StrBuf *out, const char *library, const char *unit, const char *secondary);
void hdrules_make_path(StrBuf *out, const char *path, int cygdrive);
void hdrules_upper(StrBuf *out, const char *text);
/* A backslash before every blank. */
void hdrules_escape_spaces(StrBuf *out, const char *text);

/* Whether an entry is left out as a mixed-signal unit. */
int hdrules_entry_skipped(const HdrulesEntry *entry);

/* Groups the entries into compile rules (hdrules.rules). */
void hdrules_group_rules(void);
/* Writes the makefile; 0, or -1 when the stream failed. */
int hdrules_write_makefile(FILE *out);

#endif
