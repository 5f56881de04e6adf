/*
** Compiler memory (see cmem.h).
*/
#include "cmem.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "msg_numbers.h"
#include "pool.h"
#include "rt_older.h"

// Heap blocks and a chunked arena are served here, and running out of memory ends the process
// instead of returning null. When trash mode is on, a heap block carries a header before the
// address handed out; cmem_free and cmem_realloc check it, and released memory is overwritten.
// Arena pieces have no header of their own and are given back together by cmem_arena_release. Both
// kinds feed one set of counters.
static const uint32_t kGuardWord = 0x6B766F4DU; /* marks blocks of this layer */
static const unsigned char kTrashByte = '1';

struct GuardHeader {
    uint32_t guard;
    uint32_t padding;
    uint64_t size; /* whole block, header included */
};
static_assert(sizeof(GuardHeader) == CMEM_GUARD_SIZE, "guard header layout");

struct ArenaChunk {
    ArenaChunk *next;
    size_t size; /* whole chunk, head included */
};
static_assert(sizeof(ArenaChunk) == CMEM_CHUNK_HEAD, "chunk head layout");

// Negative means that the environment has not been read yet.
static int trash_mode = -1;
static CmemExitHook exit_hook;
static int verbose;
static CmemCounters counters;

// Arena state: cursor and remaining describe the free tail of the current standard chunk, and a
// null cursor means there is none.
static ArenaChunk *chunks;      /* newest first */
static ArenaChunk *free_chunks; /* released standard chunks */
static unsigned char *cursor;
static size_t remaining;
static size_t standard_size = CMEM_STANDARD_CHUNK;

void cmem_set_exit_hook(CmemExitHook hook)
{
    exit_hook = hook;
}

int cmem_trash_enabled(void)
{
    if (trash_mode < 0) {
        const char *v = getenv("KVO_TRASH_COMPILER_MEM");
        trash_mode = v && *v ? 1 : 0;
    }
    return trash_mode;
}

// The next query reads the environment again. Heap blocks must be freed or resized under the mode
// they were allocated in, because only trash mode places a header before them.
void cmem_forget_trash_mode(void)
{
    trash_mode = -1;
}

// The process ends even if the hook returns.
[[noreturn]] static void end_process(void)
{
    if (exit_hook)
        exit_hook(CMEM_EXIT_STATUS);
    exit(CMEM_EXIT_STATUS);
}

void cmem_exhausted(size_t size)
{
    rt_error_printf(MSGNO_OUT_OF_MEMORY, (unsigned long)size);
    end_process();
}

void cmem_bad_pointer(void)
{
    rt_error_printf(MSGNO_BAD_POINTER);
    end_process();
}

void *cmem_check_result(void *block, size_t size)
{
    if (!block)
        cmem_exhausted(size);
    return block;
}

/* The header of a guarded block, checked. */
static GuardHeader *guarded_header(void *block)
{
    // Steps back from the caller's address to the header. A block that was not made by guard
    // should fail the test on the guard word, and that ends the process.
    GuardHeader *h =
        reinterpret_cast<GuardHeader *>(static_cast<unsigned char *>(block) - CMEM_GUARD_SIZE);
    if (h->guard != kGuardWord)
        cmem_bad_pointer();
    return h;
}

static void *guard(void *raw, size_t total)
{
    GuardHeader *h = static_cast<GuardHeader *>(raw);
    h->guard = kGuardWord;
    h->padding = 0;
    h->size = total;
    return static_cast<unsigned char *>(raw) + CMEM_GUARD_SIZE;
}

void *cmem_calloc(size_t size)
{
    // A request for 0 bytes may yield null from calloc, which would be taken for exhausted memory.
    if (size == 0)
        size = 1;
    counters.allocations++;
    counters.bytes += size;
    if (!cmem_trash_enabled())
        return cmem_check_result(calloc(1, size), size);
    // Keeps the sum with the header from wrapping round to a small block.
    if (size > SIZE_MAX - CMEM_GUARD_SIZE)
        cmem_exhausted(size);
    size_t total = size + CMEM_GUARD_SIZE;
    return guard(cmem_check_result(calloc(1, total), total), total);
}

void cmem_free(void *block)
{
    counters.frees++;
    // Null goes straight to free, since it has no header to check; it is still counted.
    if (!cmem_trash_enabled() || !block) {
        free(block);
        return;
    }
    GuardHeader *h = guarded_header(block);
    // The stored size covers the header, so the guard word is overwritten too.
    memset(h, kTrashByte, h->size);
    free(h);
}

// Null allocates a new block, and size 0 becomes 1, so this never acts as a free. Unlike
// cmem_calloc it does not clear added bytes, and the byte counter grows by the whole new size.
void *cmem_realloc(void *block, size_t size)
{
    if (size == 0)
        size = 1;
    counters.reallocations++;
    counters.bytes += size;
    if (!cmem_trash_enabled())
        return cmem_check_result(realloc(block, size), size);
    // The block is resized from its header on, so the header moves with it; guard then records the
    // new size.
    void *raw = block ? static_cast<void *>(guarded_header(block)) : nullptr;
    if (size > SIZE_MAX - CMEM_GUARD_SIZE)
        cmem_exhausted(size);
    size_t total = size + CMEM_GUARD_SIZE;
    return guard(cmem_check_result(realloc(raw, total), total), total);
}

static char *copy_text(const char *text, void *(*allocate)(size_t))
{
    if (!text)
        return nullptr;
    size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(allocate(n));
    memcpy(copy, text, n);
    return copy;
}

char *cmem_strdup(const char *text)
{
    return copy_text(text, cmem_calloc);
}

// Null texts stay null. No terminating null entry is added, so the caller must keep the count; a
// count of 0 or less still gives a block that can be freed.
char **cmem_argv_copy(int count, char *const *texts)
{
    char **copy = static_cast<char **>(cmem_calloc(sizeof(char *) * (count > 0 ? count : 1)));
    for (int i = 0; i < count; i++)
        copy[i] = cmem_strdup(texts[i]);
    return copy;
}

void cmem_free_array(void **array, int count)
{
    if (!array)
        return;
    // The elements go first, as their addresses are in the array. The table's free is used, so
    // they must come from the matching allocator.
    for (int i = 0; i < count; i++)
        pool_function_table.free(array[i]);
    pool_function_table.free(array);
}

/* The arena. */

static void *chunk_area(ArenaChunk *c)
{
    return reinterpret_cast<unsigned char *>(c) + CMEM_CHUNK_HEAD;
}

void *cmem_arena_alloc(size_t size)
{
    if (size >= standard_size) {
        if (size > SIZE_MAX - CMEM_CHUNK_HEAD)
            cmem_exhausted(size);
        size_t total = size + CMEM_CHUNK_HEAD;
        ArenaChunk *c = static_cast<ArenaChunk *>(cmem_check_result(calloc(1, total), size));
        c->size = total;
        // A large chunk is placed behind the newest one and leaves cursor and remaining alone, so
        // small requests go on filling the current chunk.
        if (chunks) {
            c->next = chunks->next;
            chunks->next = c;
        } else {
            chunks = c;
        }
        counters.arena_total += total;
        return chunk_area(c);
    }
    if (cursor) {
        size_t skip = 0;
        if (size > 1) {
            // Sizes 2 to 7 are aligned to 4 and larger ones to 8; single bytes are packed. With
            // the cursor at an address ending in 5, a 4-byte request skips 3 bytes.
            uintptr_t align = size < 8 ? 4 : 8;
            skip = (align - reinterpret_cast<uintptr_t>(cursor) % align) % align;
        }
        // Testing skip first keeps the unsigned subtraction from wrapping.
        if (remaining >= skip && remaining - skip >= size) {
            unsigned char *p = cursor + skip;
            cursor = p + size;
            remaining -= skip + size;
            return p;
        }
    }
    ArenaChunk *c = nullptr;
    if (free_chunks) {
        c = free_chunks;
        free_chunks = c->next;
        // The size is saved because the memset also clears the head. The clearing gives reused
        // chunks the same zeroed contents as new ones.
        size_t n = c->size;
        memset(c, 0, n);
        c->size = n;
    } else {
        size_t base = standard_size + 12;
        for (;;) {
            c = static_cast<ArenaChunk *>(calloc(1, standard_size));
            if (c)
                break;
            // Each failure halves the chunk size, 12 bytes of allowance included: 65524 would
            // become 32756. The smaller size stays in force for later chunks.
            base /= 2;
            if (base - 12 < size + CMEM_CHUNK_HEAD)
                cmem_exhausted(size);
            standard_size = base - 12;
        }
        c->size = standard_size;
    }
    c->next = chunks;
    chunks = c;
    counters.arena_total += c->size;
    unsigned char *p = static_cast<unsigned char *>(chunk_area(c));
    cursor = p + size;
    remaining = c->size - CMEM_CHUNK_HEAD - size;
    return p;
}

char *cmem_arena_strdup(const char *text)
{
    return copy_text(text, cmem_arena_alloc);
}

// Every pointer from the arena is invalid afterwards. The report comes first because it records
// the peak before the total is set to 0.
void cmem_arena_release(void)
{
    cmem_usage_report("before cleanup");
    bool trash = cmem_trash_enabled();
    while (chunks) {
        ArenaChunk *c = chunks;
        chunks = c->next;
        // Chunks of another size, large ones or those made before the standard size was reduced,
        // go back to the heap; the rest are kept for reuse.
        if (c->size != standard_size) {
            if (trash)
                memset(c, kTrashByte, c->size);
            free(c);
        } else {
            // The head is spared, since the free list still needs the size and link.
            if (trash)
                memset(chunk_area(c), kTrashByte, c->size - CMEM_CHUNK_HEAD);
            c->next = free_chunks;
            free_chunks = c;
        }
    }
    cursor = nullptr;
    remaining = 0;
    counters.arena_total = 0;
}

/* Reports. */

void cmem_set_verbose(int on)
{
    verbose = on != 0;
}

// The peak is brought up to date only by reports, so it must run before arena_total falls. The
// total counts whole chunks, not requested bytes.
static void raise_peak(void)
{
    if (counters.arena_total > counters.arena_peak)
        counters.arena_peak = counters.arena_total;
}

void cmem_usage_report(const char *label)
{
    counters.arena_last_report = counters.arena_total;
    raise_peak();
    if (verbose)
        rt_transcript_printf("Memory Usage Report %s : %lu bytes (%lu Mb).\n", label,
                             (unsigned long)counters.arena_total,
                             (unsigned long)(counters.arena_total >> 20));
}

void cmem_usage_report_periodic(const char *label)
{
    if (counters.arena_total > counters.arena_last_report + CMEM_PERIODIC_STEP)
        cmem_usage_report(label);
}

void cmem_peak_report(const char *label)
{
    raise_peak();
    rt_transcript_printf("Peak Memory Usage Report %s : %lu bytes (%lu Mb).\n", label,
                         (unsigned long)counters.arena_peak,
                         (unsigned long)(counters.arena_peak >> 20));
}

void cmem_peak_reset(void)
{
    counters.arena_peak = 0;
}

const CmemCounters *cmem_counters(void)
{
    return &counters;
}

// The checked and session entries share the same functions, so either free accepts blocks of both.
// Install before the table hands out blocks: in trash mode, one from another allocator would fail
// the guard check.
void cmem_install_allocators(void)
{
    pool_function_table.checked_alloc = cmem_calloc;
    pool_function_table.checked_realloc = cmem_realloc;
    pool_function_table.free = cmem_free;
    pool_function_table.checked_strdup = cmem_strdup;
    pool_function_table.session_alloc = cmem_calloc;
    pool_function_table.session_realloc = cmem_realloc;
    pool_function_table.session_free = cmem_free;
    pool_function_table.session_strdup = cmem_strdup;
}
