/*
 * Shared inside the libinfo sources only: the pool, the process-wide
 * registries and the insertion context, and the reset hooks that
 * libinfo_shutdown calls.
 */
#ifndef KVO_LIBINFO_INT_H
#define KVO_LIBINFO_INT_H
#include "libinfo.h"
#include "dstr.h"
#include "hdlname.h"
#include "hdlname_lex.h"
#include "htab.h"
#include "ini.h"
#include "kvoar.h"
#include "locmap.h"
#include "msg.h"
#include "pool.h"
#include "rbtree.h"
#include "sys.h"

MemPool *libinfo_pool(void);
void *libinfo_pool_alloc_cb(void *data, size_t n);
void libinfo_pool_free_cb(void *data, void *block);

/* Values and texts (libinfo_value.cpp). */
void libinfo_values_init(void);
void libinfo_values_shutdown(void);

/* Libraries and units (libinfo_unit.cpp). */
void libinfo_libraries_init(void);
void libinfo_libraries_shutdown(void);
RBTree *libinfo_registry(int type);
/* Releases the unit's properties and frees its name and record (its links
 * are the caller's to mend first). */
void libinfo_unit_free(LibInfoUnit *u);

/* Catalogue files (libinfo_file.cpp). */
void libinfo_files_shutdown(void);

/* Insertion context. */
struct LibInfoContext {
    LibInfoLibrary *library;
    LibInfoUnit *primary;
    LibInfoUnit *secondary;
    LibInfoPropNode *cursor;
    int append;
};
extern LibInfoContext libinfo_ctx;

/* First value of a kind in a list, or none. */
const LibInfoValue *libinfo_first_value(const LibInfoPropNode *n, int32_t kind);
/* Takes one node out of the list whose head is *head (the insertion cursor
 * lets go of it); its links are cleared, its value is untouched. */
void libinfo_proplist_unlink(LibInfoPropNode **head, LibInfoPropNode *n);

#endif
