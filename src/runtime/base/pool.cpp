/*
** Named memory pools over chunks of the region map, the checked heap
** allocation and the table of allocator entry points.  See pool.h for the
** layout of chunks and blocks on this platform.
*/
#include "pool.h"

#include "log.h"
#include "msg_numbers.h"
#include "pmap.h"
#include "rt_asan.h"

#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

// Serves two kinds of memory from a pool: bump memory, cut off a chunk by a moving cursor and
// given back only with the whole pool, and tagged blocks, which are freed one by one and merge
// with free neighbours. Both get their chunks from pool_get_chunk, which tries the pool's free
// pieces, then the spare pool, then the region map. Clearing or destroying a pool moves its whole
// chunks to the spare pool; nothing is unmapped. Block calls pass through pool_function_table, so
// the traced set can replace the plain one at run time. The lists, slots and counters are plain
// statics changed without a lock, so calls must not overlap.
typedef uintptr_t Word;

enum : size_t {
    W = sizeof(Word),
    HEAD = sizeof(PoolChunk), /* 32 */
    CHUNK_SIZE = 131072,
    CHUNK_AREA = CHUNK_SIZE - HEAD, /* a fresh chunk is exactly 128 KB */
    // The smallest tail worth keeping as a chunk of its own: 1024 usable bytes and a head, 1056 in
    // all. pool_get_chunk never asks for less, so a piece that passes this test can serve the
    // smallest chunk request.
    SLACK_MIN = 1024 + HEAD,
    BEST_FIT_STOP = 256,
    // Block sizes are multiples of 16, so a rest larger than this is at least 32 bytes, which is
    // MIN_BLOCK with 8-byte words. A smaller rest could not hold its tags and the two list words.
    SPLIT_THRESHOLD = 16,
    TAGS = 2 * W,      /* header and footer of a block */
    MIN_BLOCK = 4 * W, /* header, next, link, footer */
    BLOCK_ALIGN = 16,
    /* Larger requests cannot be met on any machine; refusing them early
    ** keeps the size arithmetic below from wrapping. */
    MAX_REQUEST = SIZE_MAX / 4,
};

// Block sizes are multiples of 16, which leaves the low three bits of a header free for flags. A
// live 128-byte block without a recorded request reads 128 + 4 + 1 = 133; masking with ~FLAGS
// gives 128 back.
enum : Word { NO_REQUESTED = 1, BIT1 = 2, IN_USE = 4, FLAGS = 7 };

static_assert(HEAD % BLOCK_ALIGN == 0, "chunk bodies keep the block alignment");

static MemPool *pool_list_head;
// Counts pools ever created and is not lowered when one is destroyed, so the ids taken from it do
// not repeat.
static int pool_total_count;
static MemPool *record_free_list;
// Made by release_chunks when the first whole chunk comes back. Its chunks list, not its
// free_chunks list, holds the chunks waiting for a new owner.
static MemPool *spare_pool;
// Grows only when pool_get_chunk takes new memory from the region map. A chunk that is reused was
// counted when it was mapped, and releasing a pool does not lower the figure.
size_t total_mem;

/* ------------------------------------------------------------------ */
/* Reports                                                              */

/* The memory subsystem's reports are numbered messages; below the message
** system they go through the log's hook, which the message system serves
** once it is linked in. */
void pool_default_message_hook(int number, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    log_message_function(number, (unsigned)flags, ap);
    va_end(ap);
}

PoolMessageHook pool_message_hook = pool_default_message_hook;

// Ends the process with status 9 even when the hook returns, so callers carry on after it without
// a null test.
void pool_out_of_memory(size_t size)
{
    pool_message_hook(MSGNO_OUT_OF_MEMORY, 0x101, (unsigned long)size);
    exit(9);
}

// Only reports. The caller decides what follows: pool_free returns 0, header_or_stop exits.
void pool_bad_block(const void *block)
{
    (void)block;
    pool_message_hook(MSGNO_BAD_POINTER, 0x230);
}

/* ------------------------------------------------------------------ */
/* Words of block tags.  Under AddressSanitizer the tags are poisoned   */
/* like everything else that is not live user memory, and only these    */
/* two functions look through the poison.                               */

static inline Word load(const void *p)
{
#ifdef KVO_ASAN
    if (__asan_region_is_poisoned(const_cast<void *>(p), W)) {
        RT_UNPOISON(p, W);
        Word v = *(const Word *)p;
        RT_POISON(p, W);
        return v;
    }
#endif
    return *(const Word *)p;
}

static inline void store(void *p, Word v)
{
#ifdef KVO_ASAN
    if (__asan_region_is_poisoned(p, W)) {
        RT_UNPOISON(p, W);
        *(Word *)p = v;
        RT_POISON(p, W);
        return;
    }
#endif
    *(Word *)p = v;
}

static inline Word *word_at(void *base, size_t offset)
{
    return (Word *)((unsigned char *)base + offset);
}
static inline size_t block_size(const Word *h)
{
    return load(h) & ~FLAGS;
}
static inline Word *footer_of(Word *h, size_t size)
{
    return word_at(h, size - W);
}
// The recorded request sits in the word just before the footer. In a 512-byte block that is offset
// 496 from the header, with the footer at 504.
static inline Word *requested_of(Word *h, size_t size)
{
    return word_at(h, size - 2 * W);
}
static inline void *user_of(Word *h)
{
    return h + 1;
}
static inline Word *header_of(const void *block)
{
    return (Word *)block - 1;
}
static inline size_t round_to(size_t n, size_t to)
{
    return (n + to - 1) / to * to;
}

// The bytes the owner may use: the recorded request if there is one, else everything between the
// tags. A 128-byte block with NO_REQUESTED set gives 112; a 512-byte block that recorded 300 gives
// 300.
static size_t usable_of(Word *h)
{
    Word v = load(h);
    size_t size = v & ~FLAGS;
    return (v & NO_REQUESTED) ? size - TAGS : (size_t)load(requested_of(h, size));
}

/* Live user memory is exactly the usable part of the block. */
static void mark_live(Word *h, size_t size, size_t usable)
{
    // Poisoning the whole block first also covers the bytes past the usable part, so under
    // AddressSanitizer an overrun is caught even inside the same block.
    RT_POISON(h, size);
    RT_UNPOISON(user_of(h), usable);
    (void)size;
    (void)usable;
}

/* Records n as the requested size when the block has room for the word,
** else marks the usable part as size - 16. */
static void set_requested(Word *h, size_t size, size_t n, bool record)
{
    if (record) {
        store(requested_of(h, size), n);
        store(h, size | IN_USE);
    } else {
        store(h, size | IN_USE | NO_REQUESTED);
    }
}

/* Free list: a free block holds, after its header, the next free block
** and the address of the link that points at it. */
static void free_list_push(MemPool *pool, Word *h)
{
    // The link word is the address of whatever points at this block: the pool's list head, or the
    // next word of the block before it. That lets free_list_unlink take a block out without
    // knowing the pool or walking the list. When a block is pushed in front, the old first block's
    // link must move from the list head to the new block's next word.
    Word *next = pool->free_blocks;
    store(h + 1, (Word)next);
    store(h + 2, (Word)&pool->free_blocks);
    if (next)
        store(next + 2, (Word)(h + 1));
    pool->free_blocks = h;
}

static void free_list_unlink(Word *h)
{
    Word next = load(h + 1);
    Word *link = (Word *)load(h + 2);
    store(link, next);
    if (next)
        store((Word *)next + 2, (Word)link);
}

/* The header of a block whose tags check out, else none.  The block must
** lie in mapped memory (the region map, or a chunk of the pool when one
** is given) before its tags are read. */
static bool block_mapped(const MemPool *pool, const void *address, size_t size)
{
    // The region map is asked first because its inline test is cheap for the region found last.
    // The pool's chunks are the second chance, with both the first and the last byte looked up.
    return pmap_contains_range(address, size) ||
           (pool && pool_chunk_of(pool, address) &&
            pool_chunk_of(pool, (const unsigned char *)address + size - 1));
}

// Checks in an order that keeps each read inside mapped memory: alignment, then the header word,
// then the size it claims, and the footer only once the whole claimed block is known to be mapped.
// A block that was already freed fails on its clear in-use bit. Returns none without reporting, so
// callers choose the message.
static Word *checked_header(const MemPool *pool, const void *block)
{
    if (!block || ((uintptr_t)block % W) != 0)
        return nullptr;
    Word *h = header_of(block);
    if (!block_mapped(pool, h, W))
        return nullptr;
    Word v = load(h);
    size_t size = v & ~FLAGS;
    if (!(v & IN_USE) || size < MIN_BLOCK || size % W)
        return nullptr;
    if (!block_mapped(pool, h, size))
        return nullptr;
    if (load(footer_of(h, size)) != (Word)h)
        return nullptr;
    return h;
}

/* ------------------------------------------------------------------ */
/* Checked heap allocation                                               */

void *mem_calloc(size_t size)
{
    void *p = calloc(1, size);
    // calloc may return null for a size of 0, which is not a shortage and is passed on to the
    // caller.
    if (!p && size)
        pool_out_of_memory(size);
    return p;
}

void *mem_realloc(void *memory, size_t size)
{
    // A size of 0 frees the memory and returns null. Handling it here keeps a null from realloc
    // unambiguous: below this point it can only mean that memory ran out.
    if (size == 0) {
        free(memory);
        return nullptr;
    }
    void *p = realloc(memory, size);
    if (!p)
        pool_out_of_memory(size);
    return p;
}

void mem_free(void *memory)
{
    free(memory);
}

char *mem_strdup(const char *text)
{
    if (!text)
        return nullptr;
    size_t n = strlen(text) + 1;
    char *p = (char *)mem_calloc(n);
    memcpy(p, text, n);
    return p;
}

void mem_set_text(char **slot, const char *text)
{
    // The copy is made before the old text is freed, so text may point into the string that *slot
    // holds now.
    char *copy = mem_strdup(text);
    mem_free(*slot);
    *slot = copy;
}

// Passes a pointer through and stops the process only when it is null although size bytes were
// wanted. A null for size 0 is accepted.
void *mem_require(void *pointer, size_t size)
{
    if (pointer || size == 0)
        return pointer;
    pool_out_of_memory(size);
}

/* ------------------------------------------------------------------ */
/* The table and its checking set                                        */

PoolFunctionTable pool_function_table = {
    pool_block_alloc, pool_bump_alloc, pool_destroy_plain, pool_clear_plain, mem_calloc,
    mem_realloc,      mem_free,        mem_strdup,         session_alloc,    session_realloc,
    session_free,     session_strdup,  pool_free_block,
};

void mem_debug_hook(void *block, size_t size, MemPool *pool)
{
    (void)block, (void)size, (void)pool;
}
void mem_debug_pre_hook(void *block, MemPool *pool)
{
    (void)block, (void)pool;
}
void mem_debug_pool_hook(MemPool *pool)
{
    (void)pool;
}

void *pool_block_alloc_traced(MemPool *pool, size_t n)
{
    void *p = pool_block_alloc(pool, n);
    mem_debug_hook(p, n, pool);
    return p;
}

void *pool_bump_alloc_traced(MemPool *pool, size_t n)
{
    void *p = pool_bump_alloc(pool, n);
    mem_debug_hook(p, n, pool);
    return p;
}

// The hook runs before the pool is destroyed, while its record and chunks can still be looked at.
// The allocation wrappers call it afterwards, when there is a block to show.
void pool_destroy_traced(MemPool **pool)
{
    mem_debug_pool_hook(pool ? *pool : nullptr);
    pool_destroy_plain(pool);
}

void pool_clear_traced(MemPool *pool)
{
    mem_debug_pool_hook(pool);
    pool_clear_plain(pool);
}

void *mem_calloc_traced(size_t size)
{
    void *p = mem_calloc(size);
    mem_debug_hook(p, size, nullptr);
    return p;
}

void *mem_realloc_traced(void *memory, size_t size)
{
    mem_debug_pre_hook(memory, nullptr);
    void *p = mem_realloc(memory, size);
    mem_debug_hook(p, size, nullptr);
    return p;
}

void mem_free_traced(void *memory)
{
    mem_debug_pre_hook(memory, nullptr);
    mem_free(memory);
}

char *mem_strdup_traced(const char *text)
{
    char *p = mem_strdup(text);
    // The length is measured on the copy, with its terminator; a null text gives a null copy and
    // size 0.
    mem_debug_hook(p, p ? strlen(p) + 1 : 0, nullptr);
    return p;
}

void pool_free_block_traced(MemPool *pool, void *header)
{
    mem_debug_pre_hook(header, pool);
    pool_free_block(pool, header);
}

/* Entries 8 to 11 are the same in both sets. */
static void install_set(const PoolFunctionTable &set)
{
    PoolFunctionTable &t = pool_function_table;
    // Both sets hold null in the four session entries, so the present ones are saved before the
    // table is overwritten. They need no traced versions: the session functions reach block_alloc
    // and free_block through this same table and are traced there.
    PoolFunctionTable kept = t;
    t = set;
    t.session_alloc = kept.session_alloc;
    t.session_realloc = kept.session_realloc;
    t.session_free = kept.session_free;
    t.session_strdup = kept.session_strdup;
}

void pool_use_traced_table(void)
{
    static const PoolFunctionTable traced = {
        pool_block_alloc_traced,
        pool_bump_alloc_traced,
        pool_destroy_traced,
        pool_clear_traced,
        mem_calloc_traced,
        mem_realloc_traced,
        mem_free_traced,
        mem_strdup_traced,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        pool_free_block_traced,
    };
    install_set(traced);
}

void pool_use_plain_table(void)
{
    static const PoolFunctionTable plain = {
        pool_block_alloc, pool_bump_alloc, pool_destroy_plain, pool_clear_plain, mem_calloc,
        mem_realloc,      mem_free,        mem_strdup,         nullptr,          nullptr,
        nullptr,          nullptr,         pool_free_block,
    };
    install_set(plain);
}

/* ------------------------------------------------------------------ */
/* Pool records and the pool list                                        */

MemPool *pool_record_alloc(void)
{
    if (!record_free_list) {
        size_t bytes = CHUNK_SIZE > sizeof(MemPool) ? CHUNK_SIZE : sizeof(MemPool);
        unsigned char *area = (unsigned char *)pmap_alloc(bytes);
        if (!area)
            pool_out_of_memory(bytes);
        size_t count = bytes / sizeof(MemPool);
        // Records are pushed from the last to the first, so that the list hands them out in rising
        // address order.
        for (size_t i = count; i-- > 0;)
            pool_record_free((MemPool *)(area + i * sizeof(MemPool)));
    }
    MemPool *p = record_free_list;
    RT_UNPOISON(p, sizeof(MemPool));
    // The link must be read before the memset below wipes it.
    record_free_list = p->next;
    memset(p, 0, sizeof(MemPool));
    return p;
}

/* A free record keeps only its link addressable. */
void pool_record_free(MemPool *pool)
{
    // The same next field links live pools and free records, so a pool must be off the pool list
    // before it comes here; pool_destroy_plain unregisters it first.
    pool->next = record_free_list;
    record_free_list = pool;
    RT_POISON(pool, offsetof(MemPool, next));
    RT_POISON(&pool->chunks, sizeof(MemPool) - offsetof(MemPool, chunks));
}

void pool_register(MemPool *pool)
{
    pool->next = pool_list_head;
    pool_list_head = pool;
}

// Walks the links rather than the pools, so the head needs no special case. A pool that is not on
// the list is left untouched.
void pool_unregister(MemPool *pool)
{
    for (MemPool **link = &pool_list_head; *link; link = &(*link)->next) {
        if (*link == pool) {
            *link = pool->next;
            pool->next = nullptr;
            return;
        }
    }
}

MemPool *pool_create(const char *name)
{
    MemPool *p = pool_record_alloc();
    p->name = name;
    p->id = ++pool_total_count;
    pool_register(p);
    return p;
}

MemPool *pool_create_named(const char *name)
{
    return pool_create(name);
}

MemPool *pool_list(void)
{
    return pool_list_head;
}
int pool_count(void)
{
    return pool_total_count;
}
MemPool *pool_spare_pool(void)
{
    return spare_pool;
}

/* ------------------------------------------------------------------ */
/* Chunks                                                               */

static void chunk_init(PoolChunk *c, size_t size, size_t orig)
{
    RT_UNPOISON(c, HEAD);
    c->reserved = nullptr;
    c->next = nullptr;
    c->size = size;
    c->orig_size = orig;
}

// Takes the chunk whose size is nearest to wanted, larger or smaller, but never below minimum; the
// search ends early at a difference under 256. Returns none when no chunk on the list is large
// enough. What lies beyond wanted is cut off and kept as a free piece of pool.
PoolChunk *pool_take_chunk(PoolChunk **list, size_t wanted, MemPool *pool, size_t minimum)
{
    PoolChunk **best_link = nullptr;
    size_t best_diff = 0;
    for (PoolChunk **link = list; *link; link = &(*link)->next) {
        PoolChunk *c = *link;
        if (c->size < minimum)
            continue;
        size_t diff = c->size > wanted ? c->size - wanted : wanted - c->size;
        if (!best_link || diff < best_diff) {
            best_link = link;
            best_diff = diff;
            if (diff < BEST_FIT_STOP)
                break;
        }
    }
    if (!best_link)
        return nullptr;
    // The chunk is unlinked before its tail is pushed. best_link may be the head of
    // pool->free_chunks itself, and writing it after the push would drop the new piece from the
    // list.
    PoolChunk *c = *best_link;
    *best_link = c->next;
    c->next = nullptr;
    if (c->size > wanted) {
        // With a 262144-byte chunk and 131072 wanted, the second half becomes a piece and c->size
        // falls to 131072, while c->orig_size stays 262144. The piece goes to the pool that gets
        // the chunk, even when the chunk came from the spare pool, so both are released together.
        uintptr_t start = round_to((uintptr_t)c + wanted, BLOCK_ALIGN);
        uintptr_t end = (uintptr_t)c + c->size;
        if (end > start && end - start >= SLACK_MIN) {
            PoolChunk *piece = (PoolChunk *)start;
            chunk_init(piece, end - start, 0);
            piece->next = pool->free_chunks;
            pool->free_chunks = piece;
            c->size = start - (uintptr_t)c;
        }
    }
    return c;
}

// request is what the caller cannot do without, wanted is what it would like; both are body bytes,
// raised to at least 1024 before the head is added. A bump request of 100 asks with minimum 1056
// and wanted 131072, so a reused chunk may be smaller than 128 KB. Callers must read c->size
// instead of assuming wanted.
PoolChunk *pool_get_chunk(size_t request, MemPool *pool, size_t wanted)
{
    wanted = (wanted > 1024 ? wanted : 1024) + HEAD;
    size_t minimum = (request > 1024 ? request : 1024) + HEAD;
    PoolChunk *c = nullptr;
    if (pool->free_chunks)
        c = pool_take_chunk(&pool->free_chunks, wanted, pool, minimum);
    if (!c && spare_pool && spare_pool->chunks)
        c = pool_take_chunk(&spare_pool->chunks, wanted, pool, minimum);
    if (c)
        return c;
    void *memory = pmap_alloc(wanted);
    if (!memory)
        pool_out_of_memory(wanted);
    c = (PoolChunk *)memory;
    chunk_init(c, wanted, wanted);
    RT_POISON((unsigned char *)c + HEAD, wanted - HEAD);
    total_mem += wanted;
    return c;
}

static void link_chunk(MemPool *pool, PoolChunk *c)
{
    c->next = pool->chunks;
    pool->chunks = c;
}

// Turns leftover memory into a free piece of the pool. The start is rounded up to 16, and a rest
// under 1056 bytes is ignored. As orig_size is 0, a release forgets the piece and does not pass it
// to the spare pool, so the memory must stay valid as long as the pool may use it.
void pool_donate_slack(MemPool *pool, void *memory, size_t length)
{
    uintptr_t start = round_to((uintptr_t)memory, BLOCK_ALIGN);
    uintptr_t end = (uintptr_t)memory + length;
    if (end <= start || end - start < SLACK_MIN)
        return;
    PoolChunk *piece = (PoolChunk *)start;
    chunk_init(piece, end - start, 0);
    RT_POISON((unsigned char *)piece + HEAD, piece->size - HEAD);
    piece->next = pool->free_chunks;
    pool->free_chunks = piece;
}

// Searches the chunks in use first and the free pieces second. The range includes the chunk's own
// head, and a null pool contains nothing.
PoolChunk *pool_chunk_of(const MemPool *pool, const void *address)
{
    if (!pool)
        return nullptr;
    uintptr_t a = (uintptr_t)address;
    for (int pass = 0; pass < 2; pass++) {
        for (PoolChunk *c = pass ? pool->free_chunks : pool->chunks; c; c = c->next)
            if (a >= (uintptr_t)c && a < (uintptr_t)c + c->size)
                return c;
    }
    return nullptr;
}

/* ------------------------------------------------------------------ */
/* Bump memory                                                          */

void *pool_bump_alloc(MemPool *pool, size_t n)
{
    if (n == 0)
        return nullptr;
    if (n > MAX_REQUEST)
        pool_out_of_memory(n);
    // A single byte can go into the first byte of the last alignment gap. Only one such byte is
    // remembered, so the gap is forgotten once it is used.
    if (n == 1 && pool->gap) {
        unsigned char *p = pool->gap;
        pool->gap = nullptr;
        pool->gap_total--;
        RT_UNPOISON(p, 1);
        *p = 0;
        return p;
    }
    if (n > 1 && n <= pool->bump_left) {
        size_t align = n < 8 ? 4 : 8;
        // For n = 4 and a cursor ending in 5, align is 4 and skip is 3: the cursor moves to 8 and
        // the byte at 5 becomes the gap. The outer % align turns a skip of 4 into 0 when the
        // cursor is already aligned.
        size_t skip = (align - (uintptr_t)pool->bump_cursor % align) % align;
        if (skip < pool->bump_left) {
            if (skip) {
                pool->gap = pool->bump_cursor;
                pool->bump_cursor += skip;
                pool->gap_total += skip;
                pool->bump_left -= skip;
            }
        } else {
            // Aligning would use up all that is left, for example a skip of 3 with 2 bytes left.
            // The rest is counted as gap, and the zero makes the code below fetch a new chunk.
            pool->gap_total += pool->bump_left;
            pool->bump_left = 0;
        }
    }
    unsigned char *p;
    // Tested again because the skip may have left fewer than n bytes.
    if (n <= pool->bump_left) {
        p = pool->bump_cursor;
        pool->bump_cursor += n;
        pool->bump_left -= n;
    } else if (n >= CHUNK_AREA) {
        // A request of 131040 bytes or more gets a chunk to itself. The cursor is left alone, so
        // small requests go on filling the chunk they were in.
        PoolChunk *c = pool_get_chunk(n, pool, n);
        link_chunk(pool, c);
        p = (unsigned char *)c + HEAD;
    } else {
        // The old chunk's tail would be lost once the cursor moves to the new chunk, so it is
        // offered as a free piece first.
        if (pool->chunks && pool->bump_left)
            pool_donate_slack(pool, pool->bump_cursor, pool->bump_left);
        PoolChunk *c = pool_get_chunk(n, pool, CHUNK_AREA);
        link_chunk(pool, c);
        p = (unsigned char *)c + HEAD;
        pool->bump_cursor = p + n;
        pool->bump_left = c->size - HEAD - n;
    }
    // Reused chunks still hold old data and are poisoned, so the bytes are first made addressable
    // and then cleared.
    RT_UNPOISON(p, n);
    memset(p, 0, n);
    return p;
}

/* ------------------------------------------------------------------ */
/* Blocks                                                               */

/* Lays out a chunk for blocks: a guard word holding the address of the
** end word, one free block, the end word with its in-use bit.  The two
** words stop coalescing at both ends. */
static Word *block_chunk_layout(PoolChunk *c)
{
    // Freeing finds the previous block through the word before a header, normally that block's
    // footer. The guard plays this part for the first block and leads to the end word, which is
    // marked in use, so no merge is tried. For the last block the end word itself is the next
    // header.
    Word *guard = word_at(c, HEAD);
    Word *first = guard + 1;
    // The head takes 32 bytes and the guard 8, so the first header is at offset 40 and user memory
    // starts at 48, a multiple of 16. A 131072-byte chunk gives a block of 131072 - 32 - 16 =
    // 131024, with the end word exactly in the last 8 bytes.
    size_t size = (c->size - HEAD - 2 * W) / BLOCK_ALIGN * BLOCK_ALIGN;
    Word *end = word_at(first, size);
    RT_POISON(guard, c->size - HEAD);
    store(guard, (Word)end);
    store(end, IN_USE);
    store(first, size);
    store(footer_of(first, size), (Word)first);
    return first;
}

// Finds a block of at least c bytes, marks it in use and returns its header. The closest free
// block wins, and the search stops at the first one less than 256 bytes too large. Without one, a
// new chunk is laid out as a single block that never enters the free list. c must be a multiple of
// 16 and at least MIN_BLOCK.
static Word *pool_fetch_block(MemPool *pool, size_t c)
{
    Word *best = nullptr;
    size_t best_diff = 0;
    bool exact = false;
    for (Word *h = pool->free_blocks; h; h = (Word *)load(h + 1)) {
        size_t size = block_size(h);
        if (size < c)
            continue;
        size_t diff = size - c;
        if (!best || diff < best_diff) {
            best = h;
            best_diff = diff;
            if (diff < BEST_FIT_STOP) {
                exact = true;
                break;
            }
        }
    }
    if (best) {
        free_list_unlink(best);
    } else {
        // The two extra words pay for the guard and the end word. A small c asks for 131040 bytes,
        // c = 131072 asks for 131088, and anything above asks for c + 65536, so that a large chunk
        // has room left for later blocks.
        size_t wanted =
            c > CHUNK_SIZE ? c + 65536 : (CHUNK_AREA > c + 2 * W ? CHUNK_AREA : c + 2 * W);
        PoolChunk *chunk = pool_get_chunk(wanted, pool, wanted);
        link_chunk(pool, chunk);
        best = block_chunk_layout(chunk);
    }
    size_t size = block_size(best);
    // A listed block within 256 bytes of c is handed out whole rather than split, so the block can
    // be larger than asked; callers read its size from the header.
    if (exact || size <= c + SPLIT_THRESHOLD) {
        store(best, size | IN_USE);
        store(footer_of(best, size), (Word)best);
    } else {
        // The front part needs its in-use header and its footer before the rest is freed.
        // free_block looks back through that footer and would otherwise merge the rest with the
        // block being handed out.
        store(best, c | IN_USE);
        store(footer_of(best, c), (Word)best);
        /* The rest is freed like any block given back: in use until then. */
        Word *rest = word_at(best, c);
        store(rest, (size - c) | IN_USE);
        store(footer_of(rest, size - c), (Word)rest);
        pool_function_table.free_block(pool, rest);
    }
    return best;
}

// Returns memory that is not cleared, or null for n = 0. The new block is counted in in_use with
// its full size, tags included, and pool_free takes the same amount off again.
void *pool_block_alloc(MemPool *pool, size_t n)
{
    if (n == 0)
        return nullptr;
    if (n > MAX_REQUEST)
        pool_out_of_memory(n);
    size_t b = n + TAGS;
    if (b < MIN_BLOCK)
        b = MIN_BLOCK;
    // Sizes go up in steps of 16, 64 or 256. n = 10 gives b = 32 and c = 32; n = 100 gives 116 and
    // 128; n = 300 gives 316 and 512.
    size_t c = b < 64 ? round_to(b, 16) : b < 256 ? round_to(b, 64) : round_to(b, 256);
    Word *h = pool_fetch_block(pool, c);
    if (!h)
        pool_out_of_memory(c);
    size_t size = block_size(h);
    pool->in_use += size;
    // The request is recorded only if its word fits behind the user's bytes. For n = 300 in a
    // 512-byte block, 512 > 332, so 300 is recorded. For n = 100 in a 128-byte block, 128 > 132
    // fails and all 112 bytes count as usable.
    bool record = size >= 64 && size > b + 16;
    set_requested(h, size, n, record);
    mark_live(h, size, record ? n : size - TAGS);
    return user_of(h);
}

/* The boundary tags of a block: its footer holds the address of its header. */
[[maybe_unused]] static bool tags_agree(Word *h)
{
    return load(footer_of(h, block_size(h))) == (Word)h;
}

// Takes a header, not a user pointer, and does not touch in_use; pool_free and move_block subtract
// the size before calling it. The block is merged with a free block on either side, so two free
// blocks never stay next to each other.
void pool_free_block(MemPool *pool, void *header)
{
    Word *h = (Word *)header;
    size_t size = block_size(h);
    assert((load(h) & IN_USE) && tags_agree(h));
    // The in-use bit is cleared here even if the block is then swallowed by the one before it. The
    // old header stays in the merged block, and a second pool_free of the pointer is refused until
    // that memory is written again.
    store(h, size);
    Word *next = word_at(h, size);
    Word nv = load(next);
    if (!(nv & (IN_USE | BIT1))) {
        assert(tags_agree(next));
        // A neighbour leaves the free list before it is merged, since its list words would
        // otherwise remain linked inside a larger block.
        free_list_unlink(next);
        size += nv & ~FLAGS;
    }
    Word *prev = (Word *)load(h - 1);
    Word pv = load(prev);
    if (!(pv & IN_USE)) {
        /* A free neighbour ends where this block begins. */
        assert(word_at(prev, pv & ~FLAGS) == h);
        free_list_unlink(prev);
        size += pv & ~FLAGS;
        h = prev;
    }
    store(h, size);
    store(footer_of(h, size), (Word)h);
    free_list_push(pool, h);
    RT_POISON(h, size);
}

// Clears the whole usable part, not just size bytes, because pool_realloc lets a block grow into
// that part without clearing it again.
void *pool_alloc(MemPool *pool, size_t size)
{
    void *p = pool_function_table.block_alloc(pool, size);
    if (p)
        memset(p, 0, usable_of(header_of(p)));
    return p;
}

void *pool_zalloc(MemPool *pool, size_t size)
{
    return pool_alloc(pool, size);
}

void *pool_alloc_nozero(MemPool *pool, size_t size)
{
    return pool_function_table.block_alloc(pool, size);
}

char *pool_strdup(MemPool *pool, const char *text)
{
    if (!text)
        return nullptr;
    size_t n = strlen(text) + 1;
    char *p = (char *)pool_alloc(pool, n);
    memcpy(p, text, n);
    return p;
}

char *pool_bump_strdup(MemPool *pool, const char *text)
{
    if (!text)
        return nullptr;
    size_t n = strlen(text) + 1;
    char *p = (char *)pool_function_table.bump_alloc(pool, n);
    memcpy(p, text, n);
    return p;
}

// Returns 1 when the block was freed, and 0 for null or for a block that does not check out; only
// the latter is reported. The size must be read before free_block, which may merge the block away.
int pool_free(MemPool *pool, void *block)
{
    if (!block)
        return 0;
    Word *h = checked_header(pool, block);
    if (!h) {
        pool_bad_block(block);
        return 0;
    }
    pool->in_use -= block_size(h);
    pool_function_table.free_block(pool, h);
    return 1;
}

void pool_release(MemPool *pool, void *block)
{
    pool_free(pool, block);
}

/* Resizing a block that does not check out cannot be survived: the
** caller's data is already lost. */
static Word *header_or_stop(MemPool *pool, void *block)
{
    Word *h = checked_header(pool, block);
    if (!h) {
        pool_bad_block(block);
        exit(9);
    }
    return h;
}

/* Gives the block's memory to a new block of n bytes, copying the first
** keep bytes; the rest of the new usable part is zero-filled when asked. */
static void *move_block(MemPool *pool, Word *h, size_t n, size_t keep, bool zero)
{
    void *fresh = pool_function_table.block_alloc(pool, n);
    memcpy(fresh, user_of(h), keep);
    if (zero) {
        size_t usable = usable_of(header_of(fresh));
        memset((unsigned char *)fresh + keep, 0, usable - keep);
    }
    pool->in_use -= block_size(h);
    pool_function_table.free_block(pool, h);
    return fresh;
}

// Keeps the block in place whenever n fits between its tags and otherwise moves it; bytes gained
// are zero. A size of 0 frees the block, and a null block makes this a plain allocation. Blocks
// under 64 bytes never record a request, so for them all but the tags is usable.
void *pool_realloc(MemPool *pool, void *block, size_t n)
{
    if (n == 0) {
        pool_free(pool, block);
        return nullptr;
    }
    if (!block)
        return pool_alloc(pool, n);
    Word *h = header_or_stop(pool, block);
    size_t size = block_size(h);
    size_t keep;
    if (size >= 64) {
        size_t current = usable_of(h);
        bool record = n + 2 * TAGS < size;
        if (n <= current) {
            if (record) {
                // Shrinking records the new request, so the bytes past it no longer count as
                // usable. That is what makes a later growth clear them.
                set_requested(h, size, n, true);
                mark_live(h, size, n);
            }
            return block;
        }
        if (n <= size - TAGS) {
            // Take a 512-byte block that recorded 100 and now grows to 200: 200 + 32 < 512, so 200
            // is recorded and bytes 100 to 199 are cleared. Growing to 490 leaves no room for the
            // record, so usable becomes 496. The clearing runs last, because it also wipes the old
            // record, which now lies in user memory, and needs the bytes addressable.
            size_t upto = record ? n : size - TAGS;
            set_requested(h, size, n, record);
            mark_live(h, size, upto);
            memset((unsigned char *)block + current, 0, upto - current);
            return block;
        }
        keep = current;
    } else {
        if (n <= size - TAGS)
            return block;
        keep = size - TAGS;
    }
    return move_block(pool, h, n, keep, true);
}

// Like pool_realloc, but bytes gained are left as they are, and a smaller n changes nothing: the
// block keeps its earlier usable size.
void *pool_realloc_nozero(MemPool *pool, void *block, size_t n)
{
    if (n == 0) {
        pool_free(pool, block);
        return nullptr;
    }
    if (!block)
        return pool_function_table.block_alloc(pool, n);
    Word *h = header_or_stop(pool, block);
    size_t size = block_size(h);
    size_t current = usable_of(h);
    if (n <= size - TAGS) {
        if (n > current) {
            bool record = size >= 64 && n + 2 * TAGS < size;
            set_requested(h, size, n, record);
            mark_live(h, size, record ? n : size - TAGS);
        }
        return block;
    }
    return move_block(pool, h, n, current, false);
}

/* ------------------------------------------------------------------ */
/* Clearing and destroying                                              */

static void release_chunks(MemPool *pool)
{
    /* Slack pieces go back with the chunk they were cut from.  The whole
    ** chunks are gathered first: restoring one poisons the heads of the
    ** pieces inside it. */
    PoolChunk *whole = nullptr;
    PoolChunk *lists[2] = {pool->chunks, pool->free_chunks};
    pool->chunks = nullptr;
    pool->free_chunks = nullptr;
    for (PoolChunk *c : lists) {
        while (c) {
            PoolChunk *next = c->next;
            // Pieces are simply dropped. The whole chunk they were cut from is on one of the two
            // lists of the same pool, and getting its full size back covers them again.
            if (c->orig_size != 0) {
                c->next = whole;
                whole = c;
            }
            c = next;
        }
    }
    // Made only when there is a chunk to keep. pool_create puts it on the pool list, so it shows
    // up in pool_report_all as well.
    if (whole && !spare_pool)
        spare_pool = pool_create("spare blocks pool");
    while (whole) {
        PoolChunk *c = whole;
        whole = c->next;
        // Undoes the cuts made by pool_take_chunk.
        c->size = c->orig_size;
        RT_POISON((unsigned char *)c + HEAD, c->size - HEAD);
        c->next = spare_pool->chunks;
        spare_pool->chunks = c;
    }
    // These fields point into chunks that now belong to the spare pool, so they are reset with the
    // lists. Name, id and registration stay, and a cleared pool can be used again at once.
    pool->bump_cursor = nullptr;
    pool->bump_left = 0;
    pool->gap = nullptr;
    pool->gap_total = 0;
    pool->free_blocks = nullptr;
    pool->in_use = 0;
}

void pool_clear_plain(MemPool *pool)
{
    if (pool)
        release_chunks(pool);
}

void pool_destroy_plain(MemPool **pool)
{
    if (!pool || !*pool)
        return;
    MemPool *p = *pool;
    if (p == spare_pool)
        return; /* the source of every pool's chunks stays */
    // The order matters: unregistering needs the next field that pool_record_free reuses, and
    // release_chunks still writes to the record, so the record goes back last. The caller's
    // pointer is then set to null, which lets pool_get_or_create start a new pool in the same
    // slot.
    pool_unregister(p);
    release_chunks(p);
    pool_record_free(p);
    *pool = nullptr;
}

void pool_clear(MemPool *pool)
{
    pool_function_table.clear_pool(pool);
}
void pool_destroy(MemPool **pool)
{
    pool_function_table.destroy_pool(pool);
}

/* ------------------------------------------------------------------ */
/* Queries and reports                                                  */

const char *pool_name(const MemPool *pool)
{
    return pool ? pool->name : nullptr;
}
size_t pool_in_use_bytes(const MemPool *pool)
{
    return pool ? pool->in_use : 0;
}

size_t pool_total_bytes(const MemPool *pool)
{
    size_t total = 0;
    if (!pool)
        return 0;
    for (PoolChunk *c = pool->chunks; c; c = c->next)
        total += c->size;
    for (PoolChunk *c = pool->free_chunks; c; c = c->next)
        total += c->size;
    return total;
}

// Answers 0 for anything that is not a live block, without a report. No pool is given, so only
// blocks inside the region map are recognised.
size_t pool_block_size(const void *block)
{
    if (!block || !pmap_contains(block))
        return 0;
    Word *h = checked_header(nullptr, block);
    return h ? usable_of(h) : 0;
}

// Unlike pool_block_size, this reports a block that does not check out, and then returns none.
void *pool_block_header(const void *block)
{
    Word *h = checked_header(nullptr, block);
    if (!h)
        pool_bad_block(block);
    return h;
}

static MemPool *sim_code_pool_slot;
static MemPool *elab_code_pool_slot;

// A code pool that does not exist yet, or was destroyed, has a null slot, and pool_chunk_of finds
// nothing in it.
int pool_in_code_pools(const void *address)
{
    return pool_chunk_of(sim_code_pool_slot, address) != nullptr ||
           pool_chunk_of(elab_code_pool_slot, address) != nullptr;
}

// A total of 0 gives 0, so reports on empty pools need no test of their own.
double pool_percent(double a, double b)
{
    if (b == 0)
        return 0.0;
    return (double)((long double)a * 100.0L / (long double)b);
}

struct ChunkSums {
    unsigned long whole, whole_size, whole_orig, pieces, piece_size;
};

// Splits a chunk list by orig_size into whole chunks and cut pieces. whole_orig can exceed
// whole_size, since cutting lowers size only.
static ChunkSums sum_chunks(const PoolChunk *c)
{
    ChunkSums s = {0, 0, 0, 0, 0};
    for (; c; c = c->next) {
        if (c->orig_size) {
            s.whole++;
            s.whole_size += c->size;
            s.whole_orig += c->orig_size;
        } else {
            s.pieces++;
            s.piece_size += c->size;
        }
    }
    return s;
}

void pool_report(const MemPool *pool, int verbose, FILE *stream)
{
    if (!pool)
        return;
    if (!stream)
        stream = stderr;
    const char *name = pool->name ? pool->name : "";
    ChunkSums used = sum_chunks(pool->chunks);
    ChunkSums spare = sum_chunks(pool->free_chunks);
    unsigned long total = used.whole_size + used.piece_size + spare.whole_size + spare.piece_size;
    unsigned long alloc = used.whole_orig + spare.whole_orig;
    unsigned long free_count = 0, free_bytes = 0;
    for (Word *h = pool->free_blocks; h; h = (Word *)load(h + 1)) {
        free_count++;
        free_bytes += block_size(h);
    }
    double tm = (double)total_mem;
    if (verbose)
        fprintf(stream, "%17s: id %p\n", name, (const void *)pool);
    fprintf(stream, "%17s: total pool  = %14lu (%6.2f%% of total_mem)\n", name, total,
            pool_percent(total, tm));
    fprintf(stream, "%17s: total alloc = %14lu (%6.2f%% of total_mem)\n", name, alloc,
            pool_percent(alloc, tm));
    if (used.whole) {
        if (verbose)
            fprintf(stream, "%17s: alloc       = %14lu (%6.2f%% of alloc)\n", name, used.whole_orig,
                    pool_percent(used.whole_orig, alloc));
        fprintf(stream, "%17s: %10lu blocks          = %14lu (%6.2f%% of pool)\n", name, used.whole,
                used.whole_size, pool_percent(used.whole_size, total));
    }
    if (verbose) {
        if (used.pieces)
            fprintf(stream, "%17s: %10lu subblocks       = %14lu (%6.2f%% of pool)\n", name,
                    used.pieces, used.piece_size, pool_percent(used.piece_size, total));
        if (spare.whole)
            fprintf(stream,
                    "%17s: %10lu free blocks = %14lu (%6.2f%% of pool)\n"
                    "%17s:                 alloc  = %14lu (%6.2f%% of alloc)\n",
                    name, spare.whole, spare.whole_size, pool_percent(spare.whole_size, total),
                    name, spare.whole_orig, pool_percent(spare.whole_orig, alloc));
        if (spare.pieces)
            fprintf(stream, "%17s: %10lu free subblocks = %14lu (%6.2f%% of pool)\n", name,
                    spare.pieces, spare.piece_size, pool_percent(spare.piece_size, total));
        if (free_count)
            fprintf(stream, "%17s: %10lu overflow blocks = %14lu bytes (%6.2f%% of pool)\n", name,
                    free_count, free_bytes, pool_percent(free_bytes, total));
        // Available memory is the free chunks plus the free blocks inside the used chunks.
        // Overhead counts two tags for each free block and one head for each chunk or piece; the
        // tags of live blocks are part of in_use instead.
        unsigned long available = spare.whole_size + spare.piece_size + free_bytes;
        unsigned long overhead =
            free_count * TAGS + (used.whole + used.pieces + spare.whole + spare.pieces) * HEAD;
        fprintf(stream, "%17s:            total available = %14lu bytes (%6.2f%% of pool)\n", name,
                available, pool_percent(available, total));
        fprintf(stream, "%17s: overhead    = %14lu bytes (%6.2f%% of pool)\n", name, overhead,
                pool_percent(overhead, total));
        // The sums are unsigned, so the difference is formed only when it is positive.
        if (total > pool->in_use + available)
            fprintf(stream, "%17s: unaccounted = %14lu bytes (%6.2f%% of pool)\n", name,
                    total - (unsigned long)pool->in_use - available,
                    pool_percent(total - pool->in_use - available, total));
        fprintf(stream, "%17s: in use      = %14lu bytes (%6.2f%% of pool)\n", name,
                (unsigned long)pool->in_use, pool_percent(pool->in_use, total));
        fprintf(stream, "%17s: Total bytes bumped = %14lu\n", name, (unsigned long)pool->gap_total);
        fprintf(stream, "%17s: Total bytes unused = %14lu\n", name, (unsigned long)pool->bump_left);
    }
    fflush(stream);
}

void pool_report_all(int verbose, FILE *stream)
{
    if (!stream)
        stream = stderr;
    fprintf(stream, "\ntotal_mem = %lu\n", (unsigned long)total_mem);
    fprintf(stream, "total_arch_data = %lu\n", 0UL);
    fprintf(stream, "total_static_data = %lu\n", 0UL);
    for (MemPool *p = pool_list_head; p; p = p->next)
        pool_report(p, verbose, stream);
}

/* ------------------------------------------------------------------ */
/* Named pools                                                          */

MemPool *pool_get_or_create(MemPool **slot, const char *name)
{
    if (!*slot)
        *slot = pool_create(name);
    return *slot;
}

static MemPool *session_pool_slot;
static MemPool *cg_pool_slot;
static MemPool *elab_pool_slot;
static MemPool *sim_pool_slot;
static MemPool *ui_pool_slot;
static MemPool *du_pool_slot;
static MemPool *unused_pool_slot; /* a slot that nothing fills */

static void *checked_calloc_in(MemPool *pool, size_t count, size_t size)
{
    // Dividing instead of multiplying keeps the test itself from overflowing. A size of 0 skips
    // the division, and the product 0 then yields null.
    if (size && count > MAX_REQUEST / size)
        pool_out_of_memory(MAX_REQUEST);
    return pool_alloc(pool, count * size);
}

MemPool *session_pool(void)
{
    return pool_get_or_create(&session_pool_slot, "session pool");
}
void session_pool_init(void)
{
    session_pool();
}
void *session_alloc(size_t size)
{
    return pool_alloc(session_pool(), size);
}
void *session_realloc(void *block, size_t size)
{
    return pool_realloc(session_pool(), block, size);
}
void session_free(void *block)
{
    pool_free(session_pool(), block);
}
char *session_strdup(const char *text)
{
    return pool_strdup(session_pool(), text);
}

MemPool *cg_pool(void)
{
    return pool_get_or_create(&cg_pool_slot, "cg pool");
}
void *cg_calloc(size_t count, size_t size)
{
    return checked_calloc_in(cg_pool(), count, size);
}
void *cg_alloc(size_t size)
{
    return pool_alloc_nozero(cg_pool(), size);
}
void *cg_realloc(void *block, size_t size)
{
    return pool_realloc_nozero(cg_pool(), block, size);
}
void cg_free(void *block)
{
    pool_free(cg_pool(), block);
}
void cg_pool_destroy(void)
{
    pool_destroy(&cg_pool_slot);
}

void *sim_code_alloc(size_t size)
{
    return pool_function_table.bump_alloc(pool_get_or_create(&sim_code_pool_slot, "sim code pool"),
                                          size);
}
void sim_code_pool_destroy(void)
{
    pool_destroy(&sim_code_pool_slot);
}

void *elab_code_alloc(size_t size)
{
    return pool_function_table.bump_alloc(
        pool_get_or_create(&elab_code_pool_slot, "elab code pool"), size);
}
void elab_code_pool_destroy(void)
{
    pool_destroy(&elab_code_pool_slot);
}

MemPool *elab_pool(void)
{
    return pool_get_or_create(&elab_pool_slot, "elab pool");
}
void *elab_calloc(size_t count, size_t size)
{
    return checked_calloc_in(elab_pool(), count, size);
}
void *elab_alloc(size_t size)
{
    return pool_alloc_nozero(elab_pool(), size);
}
void *elab_realloc(void *block, size_t size)
{
    return pool_realloc_nozero(elab_pool(), block, size);
}
void elab_free(void *block)
{
    pool_free(elab_pool(), block);
}
void elab_pool_destroy(void)
{
    pool_destroy(&elab_pool_slot);
}

MemPool *sim_pool(void)
{
    return pool_get_or_create(&sim_pool_slot, "sim pool");
}
void *sim_bump_alloc(size_t size)
{
    return pool_function_table.bump_alloc(sim_pool(), size);
}
void *sim_alloc(size_t size)
{
    return pool_alloc_nozero(sim_pool(), size);
}
void *sim_zalloc(size_t size)
{
    return pool_alloc(sim_pool(), size);
}
void sim_free(void *block)
{
    pool_free(sim_pool(), block);
}
void *sim_realloc(void *block, size_t size)
{
    return pool_realloc(sim_pool(), block, size);
}
char *sim_bump_strdup(const char *text)
{
    return pool_bump_strdup(sim_pool(), text);
}
char *sim_strdup(const char *text)
{
    return pool_strdup(sim_pool(), text);
}
void sim_pool_donate(void *memory, size_t length)
{
    pool_donate_slack(sim_pool(), memory, length);
}

MemPool *ui_pool(void)
{
    return pool_get_or_create(&ui_pool_slot, "ui pool");
}
void *ui_bump_alloc(size_t size)
{
    return pool_function_table.bump_alloc(ui_pool(), size);
}
void *ui_bump_alloc_direct(size_t size)
{
    // Calls the bump allocator itself rather than the table entry, so these allocations are not
    // traced even while the traced set is installed.
    return pool_bump_alloc(ui_pool(), size);
}
void *ui_zalloc(size_t size)
{
    return pool_alloc(ui_pool(), size);
}
void ui_free(void *block)
{
    pool_free(ui_pool(), block);
}
void *ui_realloc(void *block, size_t size)
{
    return pool_realloc(ui_pool(), block, size);
}
char *ui_bump_strdup(const char *text)
{
    return pool_bump_strdup(ui_pool(), text);
}
char *ui_strdup(const char *text)
{
    return pool_strdup(ui_pool(), text);
}

MemPool *du_pool(void)
{
    return pool_get_or_create(&du_pool_slot, "du pool");
}
void *du_bump_alloc(size_t size)
{
    return pool_function_table.bump_alloc(du_pool(), size);
}
char *du_bump_strdup(const char *text)
{
    return pool_bump_strdup(du_pool(), text);
}
void *du_zalloc(size_t size)
{
    return pool_alloc(du_pool(), size);
}
void *du_realloc(void *block, size_t size)
{
    return pool_realloc(du_pool(), block, size);
}
void du_free(void *block)
{
    pool_free(du_pool(), block);
}
void du_pool_destroy(void)
{
    pool_destroy(&du_pool_slot);
}

// Destroys the four pools and leaves the session, du and code pools alone. Slots that are still
// null are passed over, so calling this twice does no harm. Every pointer taken from these pools
// is invalid afterwards, and the next allocation creates the pool anew.
void pool_release_sim_pools(void)
{
    pool_destroy(&ui_pool_slot);
    pool_destroy(&sim_pool_slot);
    pool_destroy(&cg_pool_slot);
    pool_destroy(&elab_pool_slot);
    pool_destroy(&unused_pool_slot);
}
