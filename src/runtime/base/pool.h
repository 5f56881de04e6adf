/*
** Named memory pools and the process-wide table of allocator entry points.
**
** All memory of the runtime goes through pool_function_table: checked heap
** allocation (a non-zero size never gives none) and named pools.  A pool
** hands out bump memory (never freed one by one) and boundary-tagged blocks
** (freed, resized and coalesced at once) from chunks of the region map.
** Clearing or destroying a pool passes its chunks to the "spare blocks
** pool", from which every pool draws again; chunks never go back to the
** system.  One thread; nothing is locked.
**
** Layout on this 64-bit platform (pointers and sizes of 8 bytes):
**   chunk head           32 bytes (reserved word, next, size, original size)
**   pool record          88 bytes
**   fresh chunk          128 KB, so a bump chunk has 131040 bytes of bump area
**   block header/footer  8 + 8 bytes: the gross size of a block is n + 16
**   smallest block       32 bytes (a free block holds header, next, link and
**                        footer); requests of 1 to 16 bytes get it
**   size classes         gross size rounded up to 16 below 64, to 64 below
**                        256, to 256 from 256 on: requests of 1..16 bytes
**                        -> 32-byte blocks, 17..32 -> 48, 33..48 -> 64,
**                        49..112 -> 128, 241..496 -> 512
**   usable size          the recorded requested size, else size - 16
**   block alignment      user memory is 16-aligned; bump memory 4-aligned
**                        below 8 bytes, else 8-aligned
**   slack piece          at least 1056 bytes (1024 + a chunk head), 16-aligned
** Under AddressSanitizer every byte that is not live user memory (block
** tags, free blocks, unused bump area, released chunks) is poisoned.
*/
#ifndef KVO_POOL_H
#define KVO_POOL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct PoolChunk {
    void *reserved;
    PoolChunk *next;
    size_t size;      /* bytes of the chunk, head included */
    size_t orig_size; /* 0 marks a slack piece cut from another chunk */
};

struct MemPool {
    const char *name; /* not copied */
    MemPool *next;
    PoolChunk *chunks;
    PoolChunk *free_chunks;
    unsigned char *bump_cursor;
    size_t bump_left;
    unsigned char *gap;
    size_t gap_total;
    int32_t id;
    size_t in_use;
    uintptr_t *free_blocks;
};

struct PoolFunctionTable {
    void *(*block_alloc)(MemPool *pool, size_t size);    /* 0: not zeroed */
    void *(*bump_alloc)(MemPool *pool, size_t size);     /* 1: zero-filled */
    void (*destroy_pool)(MemPool **pool);                /* 2 */
    void (*clear_pool)(MemPool *pool);                   /* 3 */
    void *(*checked_alloc)(size_t size);                 /* 4: zero-filled */
    void *(*checked_realloc)(void *memory, size_t size); /* 5 */
    void (*free)(void *memory);                          /* 6 */
    char *(*checked_strdup)(const char *text);           /* 7 */
    void *(*session_alloc)(size_t size);                 /* 8 */
    void *(*session_realloc)(void *block, size_t size);  /* 9 */
    void (*session_free)(void *block);                   /* 10 */
    char *(*session_strdup)(const char *text);           /* 11 */
    void (*free_block)(MemPool *pool, void *header);     /* 12 */
};

extern PoolFunctionTable pool_function_table;

/*
** Reports of the pools, in the calling form of msg_emit:
**   4, 0x101, (unsigned long) bytes   out of memory
**   5, 0x230                          bad block (format, write on stderr)
** (the region map reports 3 and 3391 through log_message itself).  The
** default hands them to log_message_function (log.h), which the message
** system serves when it is linked in; tests may install their own.  After
** number 4 the pool ends the process with status 9 itself when the hook
** returns.
*/
typedef void (*PoolMessageHook)(int number, int flags, ...);
extern PoolMessageHook pool_message_hook;
void pool_default_message_hook(int number, int flags, ...);

/* Message 4 through the hook, then exit status 9. */
[[noreturn]] void pool_out_of_memory(size_t size);
/* Message 5 through the hook. */
void pool_bad_block(const void *block);

/* Checked heap allocation (table entries 4 to 7). */
void *mem_calloc(size_t size);
void *mem_realloc(void *memory, size_t size);
void mem_free(void *memory);
char *mem_strdup(const char *text);
/* *slot becomes a copy of text (none for none); the old text is freed
** after the copy, so text may be *slot itself. */
void mem_set_text(char **slot, const char *text);
void *mem_require(void *pointer, size_t size);

/* Table sets and the debugging hooks of the checking set. */
void pool_use_traced_table(void);
void pool_use_plain_table(void);
void mem_debug_hook(void *block, size_t size, MemPool *pool);
void mem_debug_pre_hook(void *block, MemPool *pool);
void mem_debug_pool_hook(MemPool *pool);

/* Plain implementations behind the table (call through the table). */
void *pool_block_alloc(MemPool *pool, size_t n);
void *pool_bump_alloc(MemPool *pool, size_t n);
void pool_destroy_plain(MemPool **pool);
void pool_clear_plain(MemPool *pool);
void pool_free_block(MemPool *pool, void *header);
void *pool_block_alloc_traced(MemPool *pool, size_t n);
void *pool_bump_alloc_traced(MemPool *pool, size_t n);
void pool_destroy_traced(MemPool **pool);
void pool_clear_traced(MemPool *pool);
void *mem_calloc_traced(size_t size);
void *mem_realloc_traced(void *memory, size_t size);
void mem_free_traced(void *memory);
char *mem_strdup_traced(const char *text);
void pool_free_block_traced(MemPool *pool, void *header);

/* Pools. */
MemPool *pool_create(const char *name);
MemPool *pool_create_named(const char *name);
/* Zero-filled block (usable part); size 0 gives none. */
void *pool_alloc(MemPool *pool, size_t size);
void *pool_zalloc(MemPool *pool, size_t size);
void *pool_alloc_nozero(MemPool *pool, size_t size);
char *pool_strdup(MemPool *pool, const char *text);
char *pool_bump_strdup(MemPool *pool, const char *text);
/* Gives one block back: 1 when freed, 0 for none or a bad block (which is
** reported as message 5 and left alone). */
int pool_free(MemPool *pool, void *block);
void pool_release(MemPool *pool, void *block);
void *pool_realloc(MemPool *pool, void *block, size_t size);
void *pool_realloc_nozero(MemPool *pool, void *block, size_t size);
void pool_clear(MemPool *pool);
void pool_destroy(MemPool **pool);

const char *pool_name(const MemPool *pool);
size_t pool_in_use_bytes(const MemPool *pool);
size_t pool_total_bytes(const MemPool *pool);
PoolChunk *pool_chunk_of(const MemPool *pool, const void *address);
size_t pool_block_size(const void *block);
void *pool_block_header(const void *block);
int pool_in_code_pools(const void *address);
void pool_register(MemPool *pool);
void pool_unregister(MemPool *pool);
double pool_percent(double a, double b);
void pool_report(const MemPool *pool, int verbose, FILE *stream);
void pool_report_all(int verbose, FILE *stream);

/* Internals named for tests and for the named pools below. */
PoolChunk *pool_get_chunk(size_t request, MemPool *pool, size_t wanted);
PoolChunk *pool_take_chunk(PoolChunk **list, size_t wanted, MemPool *pool, size_t minimum);
void pool_donate_slack(MemPool *pool, void *memory, size_t length);
MemPool *pool_record_alloc(void);
void pool_record_free(MemPool *pool);
MemPool *pool_spare_pool(void);
MemPool *pool_list(void);
int pool_count(void);
extern size_t total_mem;

/* Named pools, each created on first use. */
MemPool *pool_get_or_create(MemPool **slot, const char *name);
MemPool *session_pool(void);
void session_pool_init(void);
void *session_alloc(size_t size);
void *session_realloc(void *block, size_t size);
void session_free(void *block);
char *session_strdup(const char *text);

MemPool *cg_pool(void);
void *cg_calloc(size_t count, size_t size);
void *cg_alloc(size_t size);
void *cg_realloc(void *block, size_t size);
void cg_free(void *block);
void cg_pool_destroy(void);

void *sim_code_alloc(size_t size);
void sim_code_pool_destroy(void);
void *elab_code_alloc(size_t size);
void elab_code_pool_destroy(void);

MemPool *elab_pool(void);
void *elab_calloc(size_t count, size_t size);
void *elab_alloc(size_t size);
void *elab_realloc(void *block, size_t size);
void elab_free(void *block);
void elab_pool_destroy(void);

MemPool *sim_pool(void);
void *sim_bump_alloc(size_t size);
void *sim_alloc(size_t size);
void *sim_zalloc(size_t size);
void sim_free(void *block);
void *sim_realloc(void *block, size_t size);
char *sim_bump_strdup(const char *text);
char *sim_strdup(const char *text);
void sim_pool_donate(void *memory, size_t length);

MemPool *ui_pool(void);
void *ui_bump_alloc(size_t size);
void *ui_bump_alloc_direct(size_t size);
void *ui_zalloc(size_t size);
void ui_free(void *block);
void *ui_realloc(void *block, size_t size);
char *ui_bump_strdup(const char *text);
char *ui_strdup(const char *text);

MemPool *du_pool(void);
void *du_bump_alloc(size_t size);
char *du_bump_strdup(const char *text);
void *du_zalloc(size_t size);
void *du_realloc(void *block, size_t size);
void du_free(void *block);
void du_pool_destroy(void);

void pool_release_sim_pools(void);

#endif
