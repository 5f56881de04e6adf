/*
 * libinfo: the in-memory model of a design library.
 *
 * A library's catalogue ("_info", or "_hdrules" for the makefile tool) says
 * everything about the library and its design units as typed properties:
 * a numeric kind code and a value.  This module owns
 *   - the registry of property kinds (libinfo_kind.cpp),
 *   - the shared, reference-counted values, the text store and the
 *     property lists (libinfo_value.cpp), and the enciphered names of
 *     protected units (libinfo_protect.cpp),
 *   - library and unit records, their registries, lookups and queries
 *     (libinfo_unit.cpp, libinfo_name.cpp),
 *   - the catalogue reader and writer (libinfo_file.cpp).
 * Everything lives in the "libinfo pool"; libinfo_shutdown drops it all.
 * One thread: every registry and cursor here is process-wide.
 */
#ifndef KVO_LIBINFO_H
#define KVO_LIBINFO_H

#include <cstddef>
#include <cstdint>

struct StrBuf;
struct RBTree;
struct KvoarHandle;

/* Kind codes.  Codes below 128 are also the first character of the
 * catalogue line that carries them; unit kinds share the same space. */
enum LibInfoKindCode {
    LIB_CONFIG_ARCH = 97,
    LIB_NEEDS_BODY = 98,
    LIB_INFO_VENDOR = 99,
    LIB_SOURCE_DIR = 100,
    LIB_CONFIG_ENTITY = 101,
    LIB_FOREIGN_FUNC = 102,
    LIB_INFO_VERSION = 103,
    LIB_HDVERI_OPT_VER = 104,
    LIB_INLINE = 105,
    LIB_INFO_DEPEND = 106,
    LIB_INFO_MAPPING = 107,
    LIB_LINE_BEGIN = 108,
    LIB_MAX_NAME_LEN = 109,
    LIB_SHORT_NAME = 110,
    LIB_OPTIONS = 111,
    LIB_INFO_TARGET = 112,
    LIB_MODULE_ARCH = 113,
    LIB_HDVERI_ROOT = 114,
    LIB_SC_MODULE = 115,
    LIB_DEFAULTS = 116,
    LIB_UDP_ARCH = 117,
    LIB_MODULE = 118,
    LIB_SOURCE_MTIME = 119,
    LIB_INFO_COMPACT = 121,
    LIB_TYPE = 122,
    LIB_ARCH = 65,
    LIB_PKG_BODY = 66,
    LIB_CONFIG = 67,
    LIB_DEPENDS = 68,
    LIB_ENTITY = 69,
    LIB_SOURCE = 70,
    LIB_DPI_FUNC = 71,
    LIB_VL_CONFIG_ARCH = 72,
    LIB_VERILOG_VER = 73,
    LIB_VL_CONFIG = 74,
    LIB_FORMAT = 75,
    LIB_LINE = 76,
    LIB_EXTERN = 77,
    LIB_VCDSTIM = 78,
    LIB_OBJECT_VERSION = 79,
    LIB_PACKAGE = 80,
    LIB_PSL_VUNIT = 81,
    LIB_STR_REF = 82,
    LIB_SYSTEM_VERILOG = 83,
    LIB_OPT_DESIGN = 84,
    LIB_UDP = 85,
    LIB_VERSION = 86,
    LIB_INTERFACE_ARCH = 87,
    LIB_VL_PACKAGE = 88,
    LIB_INTERFACE = 89,
    LIB_STR_DEF = 90,
    LIB_OPT_TOP_LEVEL = 48,
    LIB_INFO_MAX_OPTS = 49,
    LIB_LRM_1993 = 51,
    LIB_PROGRAM = 52,
    LIB_PROGRAM_ARCH = 53,
    LIB_VL_PACKAGE_ARCH = 54,
    LIB_HDTUNE_BLACKBOX = 55,
    LIB_SOURCE_HDL = 56,
    LIB_SOURCE_PSL = 57,
    LIB_SOURCE_SYSTEMC = 35,
    LIB_OPTDESIGN_IDPROP = 61,
    LIB_EXTERNAL_DU = 36,
    LIB_VHDL_AMS_ENTITY = 37,
    LIB_VHDL_AMS_ARCH = 38,
    LIB_VHDL_AMS_CONFIG = 40,
    LIB_VHDL_AMS_PACKAGE = 41,
    LIB_HDVERI_AMS_MODULE = 58,
    LIB_HDVERI_AMS_CONFIG = 59,
    LIB_HDVERI_AMS_CONNECT_SPEC = 60,
    LIB_HDVERI_AMS_CONNECTMODULE = 62,
    LIB_SPICE_DU = 63,
    LIB_VHDL_AMS_PKG_BODY = 91,
    LIB_HDVERI2VITAL = 43,
    LIB_IPROP = 33,
    IPROP_PRIMARY = 128,
    IPROP_SECONDARY = 129,
    IPROP_GROUP_CHILD = 130,
    LIB_HDTUNE_LOADED_BLACKBOX = 131,
    LIB_IS_SC_MAIN_FUNCTION = 132,
    LIB_VERILOG_VHDL_ENTITY_93 = 133,
    LIB_VERILOG_UPPERCASE = 134,
    LIB_MSG_SYSTEM_SECTION = 135,
    LIB_SYSTEMC_VHDL_ENTITY_93 = 137,
    LIB_PROTECTED_DU = 138,
    LIB_LOCKED_DU = 139,
    LIB_LOCKED = 140,
    LIB_FOREIGN_DESIGN_UNIT_KIND = 141,
    LIB_SHARED_LIB = 142,
    LIB_SO_INIT_FUNC = 143,
    LIB_HDRULES_OPTIONS = 144,
    LIB_HDRULES_FILES = 145,
    LIB_EXT_OPTIONS = 146,
    LIB_VERILOG_OVM_CLOSED = 147,
    LIB_DPI_COPY_OPT = 148,
    LIB_COV_SIG = 256,
    LIB_OPT_LEVEL = 257,
    LIB_COV_OPTIONS = 258,
    LIB_IS_UNIT_PKG = 259,
    LIB_SHOW_IMMEDS = 260,
    LIB_SV_UNIT_NAME = 261,
    LIB_ALL_FILES = 263,
    LIB_COMMAND_TIME = 264,
    LIB_VHDL_GENERIC_PKG = 265,
    LIB_VIRTUAL_MTIME = 266,
    LIB_DBGSYM_FILE = 267,
    LIB_E_SOURCE_DEPEND = 1024,
    LIB_IPROP_DU = 94,
    /* unit kinds kept as a signed byte (0xA1, 0xA2, 0xA3) */
    LIB_COMPUNIT_E = -95,
    LIB_MY_NEW_SECONDARY = -94,
    LIB_VH_CONTEXT_DECL = -93
};

/* Value types. */
enum { LIBINFO_INT = 0, LIBINFO_FLOAT = 1, LIBINFO_TEXT = 2, LIBINFO_LIST = 3 };

struct LibInfoKind {
    int32_t code;
    char *name;
    int32_t type;
    char *description;
};

struct LibInfoValue;

struct LibInfoList {
    uint32_t count;
    LibInfoValue **elems;
};

struct LibInfoValue {
    int32_t type;
    int32_t kind;
    union {
        int32_t i;
        double f;
        char *s;
        LibInfoList *list;
    } v;
    int32_t refs;
    int32_t defno; /* number of its 'Z' line in the write under way, 0 none */
};

struct LibInfoPropNode {
    LibInfoPropNode *next;
    LibInfoPropNode *prev;
    LibInfoValue *value;
};

struct LibInfoUnit;

struct LibInfoLibrary {
    void *reserved0;
    char *path;
    void *optctx;
    LibInfoPropNode *props;
    RBTree *names;
    LibInfoUnit *units;
    float compact;
    int32_t modified;
    int32_t max_name_len;
    int32_t format;
    int32_t archive;
    char *db_name;
    int32_t builtin;
    int32_t rules;
    int32_t type; /* 0 normal, 1 rules */
    signed char reserved_byte;
    unsigned char spare;
};

struct LibInfoUnit {
    LibInfoUnit *primary;
    LibInfoUnit *secondaries;
    LibInfoUnit *next;
    LibInfoUnit *same_name;
    LibInfoLibrary *library;
    char *name;
    LibInfoPropNode *props;
    int32_t reserved[3];
    int32_t version;
    signed char kind;
    unsigned char from_catalogue;
    unsigned char spare;
    unsigned char deciphered;
};

/* ---- pool (every record of this module lives in the "libinfo pool") ---- */
void *libinfo_pool_alloc(size_t n);
void *libinfo_pool_realloc(void *p, size_t n);
void libinfo_pool_free(void *p);
char *libinfo_strdup(const char *s);

/* ---- kinds ---- */
void libinfo_init(void);
void libinfo_shutdown(void);
void libinfo_register_kind(const char *name, int32_t code, int32_t type, const char *description);
const char *libinfo_kind_name(int32_t code);        /* none when unregistered */
int32_t libinfo_kind_type(int32_t code);            /* -1 when unregistered */
const char *libinfo_kind_description(int32_t code); /* none when unregistered */
int libinfo_kind_count(void);

/* ---- values ---- */
LibInfoValue *libinfo_value_int(int32_t kind, int32_t i);
LibInfoValue *libinfo_value_float(int32_t kind, double f);
LibInfoValue *libinfo_value_text(int32_t kind, const char *text);
LibInfoValue *libinfo_value_list(int32_t kind, uint32_t count);
void libinfo_list_set(LibInfoValue *list, LibInfoValue *value, uint32_t index);
LibInfoValue *libinfo_list_get(LibInfoValue *list, uint32_t index);
void libinfo_value_addref(LibInfoValue *v);
void libinfo_value_release(LibInfoValue *v);
void libinfo_list_release(LibInfoValue *list);
int32_t libinfo_value_kind(const LibInfoValue *v);
int32_t libinfo_value_get_int(const LibInfoValue *v);
double libinfo_value_get_float(const LibInfoValue *v);
const char *libinfo_value_get_text(const LibInfoValue *v);
int libinfo_value_compare(const LibInfoValue *a, const LibInfoValue *b);
/* Resets every shared value's definition number (start of a write). */
void libinfo_values_reset_defno(void);
/* Gives an interned integer value a new number (the id of a protected
 * unit), keeping the value tree ordered.  0 when a value with that number
 * already exists (the caller draws again). */
int libinfo_value_renumber(LibInfoValue *v, int32_t i);
size_t libinfo_value_tree_count(void);

/* The catalogue line of a value, appended to out: the one-character form
 * for kinds 0 to 127, the '!' form for the others; a list gives one line
 * per non-empty element and no header. */
void libinfo_value_write(StrBuf *out, const LibInfoValue *v);

/* ---- debug dumps: plain lines appended to out ---- */
/* One line per value ("text LIB_SOURCE(70) refs 2: \"a.v\""), a list's
 * elements indented below it. */
void libinfo_value_dump(StrBuf *out, const LibInfoValue *v, int indent);
void libinfo_proplist_dump(StrBuf *out, const LibInfoPropNode *head, int indent);
/* The header line of the library and its properties, then one line per
 * unit in list order (secondaries indented under their primary) with its
 * links (primary, next, same-name, first secondary, library), a primary's
 * place in the name tree, and its properties. */
void libinfo_unit_tree_dump(StrBuf *out, const LibInfoLibrary *lib);

/* ---- property lists ---- */
LibInfoPropNode *libinfo_propnode_new(void);
LibInfoPropNode *libinfo_proplist_push(LibInfoPropNode **head, LibInfoValue *v);
LibInfoPropNode *libinfo_proplist_append(LibInfoPropNode **head, LibInfoValue *v);
LibInfoPropNode *libinfo_proplist_insert_after(LibInfoValue *v);
LibInfoPropNode *libinfo_proplist_last(LibInfoPropNode *node);
void libinfo_proplist_copy(LibInfoPropNode *source, LibInfoPropNode **head);
void libinfo_proplist_recycle(LibInfoPropNode *chain);
void libinfo_proplist_free(LibInfoPropNode *head);
void libinfo_propnodes_release_all(void);

/* ---- protected names (results in the pool; none when undecodable) ---- */
char *libinfo_encipher_name(uint32_t id, const char *name);
/* The name, or none for text that is no enciphered block; *wrong_key (when
 * given) is set when the block does not decipher into a name under the key
 * in use. */
char *libinfo_decipher_name(uint32_t id, const char *text, int *wrong_key = nullptr);
void libinfo_protect_iv(uint32_t id, unsigned char iv[16]);
/* The key setting: KVO_PROTECT_KEY, 32 hexadecimal digits.  0 and a
 * message on standard error when the setting is malformed. */
int libinfo_protect_key(unsigned char key[16]);
extern const char *const libinfo_protect_key_env;
extern const char *const libinfo_protect_key_default;
/* A fresh protection id (non-zero, multiple of 16); 0 when the random
 * generator failed every try (each failure printed). */
uint32_t libinfo_protect_draw_id(void);

/* ---- libraries ---- */
LibInfoLibrary *libinfo_library_create(const char *path, int type);
LibInfoLibrary *libinfo_new_library(const char *path);
LibInfoLibrary *libinfo_find_library(const char *path, int type);
LibInfoLibrary *libinfo_find_open_library(const char *path);
LibInfoLibrary *libinfo_get_library(const char *path);
void libinfo_free_library(LibInfoLibrary *lib);
const char *libinfo_library_path(const LibInfoLibrary *lib);
const char *libinfo_library_dir(const LibInfoLibrary *lib);
int libinfo_library_archive(const LibInfoLibrary *lib);
const char *libinfo_library_db_name(const LibInfoLibrary *lib);
double libinfo_library_compact(const LibInfoLibrary *lib);
void *libinfo_library_optctx(const LibInfoLibrary *lib);
int libinfo_library_builtin(const LibInfoLibrary *lib);
int libinfo_is_archive(const LibInfoLibrary *lib);
void libinfo_set_modified(LibInfoLibrary *lib, int modified);
void libinfo_set_compact(LibInfoLibrary *lib, int threshold);
void libinfo_set_format(LibInfoLibrary *lib, int format);
int libinfo_library_locked(const char *path);
void libinfo_add_library_prop(LibInfoLibrary *lib, int32_t kind, const char *text);
const char *libinfo_library_prop(const LibInfoLibrary *lib, int32_t kind);
void libinfo_remove_library_prop(LibInfoLibrary *lib, int32_t kind);
void libinfo_remove_library_prop_text(LibInfoLibrary *lib, int32_t kind, const char *text);
/* Frees every record of the normal and the rules registry; both are empty
 * afterwards (the kinds and shared values stay). */
void libinfo_reset_libraries(void);
/* 0 when the two records hold the same library properties (as multisets of
 * equal values) and the same units: primaries matched by name, kind and
 * version with equal property multisets, and under each the same
 * secondaries matched the same way; 1 otherwise.  Paths and header values
 * are not compared. */
int libinfo_compare_libraries(const LibInfoLibrary *a, const LibInfoLibrary *b);
/* Walks a registry (0 normal, 1 rules) in path order. */
void libinfo_foreach_library(int type, void (*fn)(LibInfoLibrary *, void *), void *data);

/* ---- units ---- */
LibInfoUnit *libinfo_unit_create(const char *name, int kind);
LibInfoUnit *libinfo_new_unit(int kind, const char *name);
LibInfoUnit *libinfo_new_secondary(int kind, const char *name);
void libinfo_insert_unit(LibInfoLibrary *lib, LibInfoUnit *unit);
void libinfo_tree_remove(LibInfoLibrary *lib, LibInfoUnit *unit);
LibInfoUnit *libinfo_first_unit(const LibInfoLibrary *lib);
LibInfoUnit *libinfo_next_unit(const LibInfoUnit *unit);
LibInfoUnit *libinfo_unit_iter(const LibInfoLibrary *lib, const LibInfoUnit *unit);
LibInfoUnit *libinfo_first_secondary(const LibInfoUnit *unit);
LibInfoUnit *libinfo_primary_of(const LibInfoUnit *unit);
LibInfoLibrary *libinfo_unit_library(const LibInfoUnit *unit);
const char *libinfo_unit_name(const LibInfoUnit *unit);
int libinfo_unit_kind(const LibInfoUnit *unit);
int libinfo_unit_version(const LibInfoUnit *unit);
void libinfo_set_unit_version(LibInfoUnit *unit, int version);
int libinfo_unit_spare(const LibInfoUnit *unit);
void libinfo_set_unit_spare(LibInfoUnit *unit, int spare);
const char *libinfo_shown_name(const LibInfoUnit *unit);
const char *libinfo_shown_name_or_none(const LibInfoUnit *unit);
void libinfo_remove_unit(LibInfoUnit *unit);
/* The secondary list of a primary.  Unlinking leaves every secondary
 * free-standing (no primary, no next) without freeing it; moving to the
 * front and linking (a free-standing secondary goes first under the
 * primary, which must itself be a primary) answer 0, or -1 and change
 * nothing. */
void libinfo_unlink_secondaries(LibInfoUnit *primary);
int libinfo_secondary_to_front(LibInfoUnit *secondary);
int libinfo_link_secondary(LibInfoUnit *primary, LibInfoUnit *secondary);
/* Copies into target, sharing the property values.  A primary replaces
 * target's primary of exactly its name (in its place in the unit list, or
 * at the end) and takes over that primary's secondaries; a secondary goes
 * under target's primary of its primary's name (made, without properties,
 * when missing) and replaces the secondary of its name and version there.
 * The replaced record is freed; target is marked modified.  The copy, or
 * none for a missing argument. */
LibInfoUnit *libinfo_copy_unit(LibInfoLibrary *target, const LibInfoUnit *unit);
/* A free-standing copy of a unit and its secondaries (in order), sharing
 * the property values; in no library until the caller enters it. */
LibInfoUnit *libinfo_copy_unit_tree(const LibInfoUnit *unit);

int libinfo_name_compare(const char *a, const char *b);
int libinfo_tree_compare(const char *a, const char *b);

/* Lookup statuses. */
enum {
    LIBINFO_FOUND = 0,
    LIBINFO_AMBIGUOUS = 1,
    LIBINFO_NOT_FOUND = 2,
    LIBINFO_WRONG_KIND = 3,
    LIBINFO_NO_LIBRARY = 4
};
LibInfoUnit *libinfo_lookup_unit(LibInfoLibrary *lib, const char *name, int exact);
LibInfoUnit *libinfo_find_secondary(LibInfoUnit *primary, const char *name);
LibInfoUnit *libinfo_find_unit(LibInfoLibrary *lib, const char *name, const char *secondary);
LibInfoUnit *libinfo_find_unit_exact(LibInfoLibrary *lib, const char *name, const char *secondary);
int libinfo_lookup_status(void);
void libinfo_set_fast_retry(int on);
LibInfoUnit *libinfo_make_fast_secondary(LibInfoUnit *primary, const char *name);

/* ---- kind classes ---- */
int libinfo_is_primary_kind(int kind);
int libinfo_is_secondary_kind(int kind);
int libinfo_optimized_kind_of(int primary_kind); /* 0 when none */
int libinfo_is_verilog_unit(const LibInfoUnit *u);
int libinfo_is_vhdl_unit(const LibInfoUnit *u);
int libinfo_is_vams_kind(int kind);
int libinfo_is_vams_unit(const LibInfoUnit *u);
int libinfo_is_vhdl_ams_kind(int kind);
int libinfo_is_vhdl_ams_unit(const LibInfoUnit *u);
int libinfo_is_spice_unit(const LibInfoUnit *u);
int libinfo_is_foreign_ams_unit(const LibInfoUnit *u);
int libinfo_is_ams_unit(const LibInfoUnit *u);
int libinfo_entity_is_ams(const LibInfoUnit *u);
int libinfo_is_optimized_kind(int kind);
int libinfo_is_e_unit(const LibInfoUnit *u);
int libinfo_is_protected_unit(const LibInfoUnit *u);

/* ---- insertion context and properties ---- */
void libinfo_set_current_unit(LibInfoUnit *unit);
void libinfo_reset_context(LibInfoLibrary *lib);
void libinfo_set_append(int on);
LibInfoPropNode **libinfo_context_target(void);
void libinfo_add_prop(LibInfoPropNode **list, LibInfoValue *v);
void libinfo_add_unit_prop(LibInfoUnit *u, int32_t kind, const char *text);
void libinfo_append_unit_prop(LibInfoUnit *u, int32_t kind, const char *text);
void libinfo_add_unit_int_prop(LibInfoUnit *u, int32_t kind, int32_t i);
void libinfo_add_unit_prop_unless_inherited(LibInfoUnit *u, int32_t kind, const char *text);
const char *libinfo_prop_text(const LibInfoPropNode *head, int32_t kind);
const char *libinfo_unit_prop(const LibInfoUnit *u, int32_t kind);
const char *libinfo_unit_prop_nth(const LibInfoUnit *u, int32_t kind, int n);
int32_t libinfo_unit_int_prop(const LibInfoUnit *u, int32_t kind);
int libinfo_unit_int_prop_found(const LibInfoUnit *u, int32_t kind, int32_t *out);
int libinfo_unit_prop_count(const LibInfoUnit *u, int32_t kind);
LibInfoPropNode *libinfo_unit_next_prop(const LibInfoUnit *u, LibInfoPropNode *node, int32_t kind);
LibInfoValue *libinfo_unit_value_of_kind(const LibInfoUnit *u, int32_t kind);
LibInfoPropNode *libinfo_unit_props_of_kind(const LibInfoUnit *u, int32_t kind);
void libinfo_remove_unit_prop(LibInfoUnit *u, int32_t kind);
void libinfo_keep_unit_props(LibInfoUnit *u);

/* ---- queries for the tools ---- */
const char *libinfo_unit_source_path(StrBuf *buf, const char *libpath, const char *unit,
                                     const char *secondary, int *line);
void libinfo_unit_line(const LibInfoUnit *u, int *line, int *file_index);
/* The directory a unit's sources are named from: its LIB_SOURCE_DIR, else
 * its primary's, else the library's; none when all lack one. */
const char *libinfo_unit_source_dir(const LibInfoUnit *u);
const char *libinfo_unit_source_line(const LibInfoUnit *u, const char **file, int *line);
const char *libinfo_unit_options(StrBuf *buf, const char *libpath, const char *unit,
                                 const char *secondary);
int64_t libinfo_unit_newest_source(const LibInfoUnit *u);
int libinfo_encode_unit_name(const LibInfoLibrary *lib, const LibInfoUnit *units, const char *name,
                             StrBuf *buf);
int libinfo_hash_unit_name(const LibInfoLibrary *lib, const LibInfoUnit *units, const char *name,
                           StrBuf *buf);
uint32_t libinfo_elf_hash(const char *name);
/* Whether a name may become one component of a path. */
int libinfo_safe_component(const char *name);

/* ---- catalogue files ---- */
LibInfoLibrary *libinfo_open_catalogue(const char *path, int rules);
LibInfoLibrary *libinfo_open_library(const char *path);
LibInfoLibrary *libinfo_open_rules_existing(const char *path);
LibInfoLibrary *libinfo_open_rules(const char *path);
/* The most bytes a catalogue may hold: a longer one (an endless device or
 * FIFO among them) is refused unread. */
#define LIBINFO_CATALOGUE_LIMIT ((size_t)256 << 20)
/* Reads the catalogue text of n bytes into lib: 0, or 1 refused (reported). */
int libinfo_read_catalogue(const char *text, size_t n, LibInfoLibrary *lib);
int libinfo_write_catalogue(LibInfoLibrary *lib); /* 0 written, 1 failed */
int libinfo_write_library(LibInfoLibrary *lib);
int libinfo_flush_all(void); /* count of failed writes */
/* Makes the new file path holding text whole or not at all (namedfile.h);
 * a file that path names already is never replaced.  Callers hold the
 * library lock.  0 done; else the message number of the step that failed,
 * with errno: MSGNO_OPEN_FAILED (no file could be made, or path exists),
 * MSGNO_WRITE_PROBLEM or MSGNO_CLOSE_PROBLEM.  No temporary is left. */
int libinfo_create_file(const char *path, const char *text, size_t len);
/* The library lock "%s/_lock" of a library directory, held while a
 * catalogue is read, changed and written back: another holder is waited for
 * (lockfile_wait), a lock already held by this process is not taken twice,
 * and every held lock is given back at exit.  LOCKFILE_TAKEN (1) when held,
 * LOCKFILE_BUSY (0) when the wait gave up, LOCKFILE_FAILED (2) when the
 * lock cannot be created. */
int libinfo_lock_library(const char *dir);
void libinfo_unlock_library(const char *dir);
int libinfo_holds_library_lock(const char *dir);
int libinfo_access_catalogue(const char *path, int mode);
int libinfo_access_catalogue_path(const char *path, int mode, StrBuf *buf, int rules);
/* Appends the catalogue text of a library to out (what the writer puts in
 * the file). */
int libinfo_format_catalogue(LibInfoLibrary *lib, StrBuf *out);
/* Appends the header records that open every catalogue: 'm' (maximum name
 * length) and 'K' (format), then 'z1' and 'y' (compaction threshold) for
 * an archive library or 'z2' with the database file name for a database
 * library (db_name none otherwise). */
void libinfo_format_header(StrBuf *out, int max_name_len, int format, int archive, double compact,
                           const char *db_name);
void libinfo_shared_table_reset(void);

int libinfo_parse_depends(const LibInfoPropNode *node, char **library, char **unit,
                          char **secondary, char **fourth, int vhdl);
int libinfo_parse_depends_text(const char *text, char **library, char **unit, char **secondary,
                               char **fourth, int vhdl);
void libinfo_make_depends(LibInfoUnit *u, int kind, const char *library, const char *unit,
                          const char *secondary, const char *fourth);
int libinfo_depends_on(const LibInfoUnit *u, const char *library, const char *unit,
                       const char *secondary);
LibInfoPropNode *libinfo_take_depends(LibInfoUnit *u);

#endif
