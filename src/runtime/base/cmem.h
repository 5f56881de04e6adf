/*
** Compiler memory: the allocation layer of hderase and hddelay.  Zeroing
** allocation, reallocation and free that count what they do and, when the
** environment variable KVO_TRASH_COMPILER_MEM is set and not empty, guard
** every block with a header and overwrite freed blocks with '1' bytes; a
** bump arena of standard chunks; usage and peak reports.  Running out of
** memory and a bad block both end the process with status 9 (through the
** exit hook when one is installed).
**
** Layout on this 64-bit platform:
**   guard header    16 bytes: a 32-bit guard word, 4 bytes of padding and
**                   the 64-bit total size of the block, header included;
**                   the caller's memory keeps malloc's alignment
**   arena chunk     a 16-byte head (next chunk, chunk size) and the bump
**                   area; a standard chunk is 32756 bytes in all
**   own chunk       a request of at least the standard chunk size gets a
**                   chunk of request + 16 bytes
** One thread; nothing is locked.
*/
#ifndef KVO_CMEM_H
#define KVO_CMEM_H

#include <cstddef>

enum {
    CMEM_GUARD_SIZE = 16,
    CMEM_STANDARD_CHUNK = 32756, /* 32768 - 12 */
    CMEM_CHUNK_HEAD = 16,
    CMEM_EXIT_STATUS = 9,
};
/* Growth above the last usage report that makes the periodic report print. */
#define CMEM_PERIODIC_STEP 0x4000000UL

/* Called with the exit status before the process ends for a memory
** condition; none by default. */
typedef void (*CmemExitHook)(int status);
void cmem_set_exit_hook(CmemExitHook hook);

/* Trashing mode: read from the environment on the first call and kept. */
int cmem_trash_enabled(void);

/* Zero-filled block (size 0 is taken as 1); never none. */
void *cmem_calloc(size_t size);
/* With trashing, a block that this layer did not hand out ends the process
** (message 5, status 9). */
void cmem_free(void *block);
void *cmem_realloc(void *block, size_t size);
/* block, or the out-of-memory stop for size when block is none. */
void *cmem_check_result(void *block, size_t size);
char *cmem_strdup(const char *text);
/* A pointer array of count from cmem_calloc, each text duplicated. */
char **cmem_argv_copy(int count, char *const *texts);
/* Frees the count elements, then the array, through the allocator table. */
void cmem_free_array(void **array, int count);

/* The arena: zero-filled bump memory, given back only all at once. */
void *cmem_arena_alloc(size_t size);
char *cmem_arena_strdup(const char *text);
void cmem_arena_release(void);

/* Reports ("Memory Usage Report %s : %lu bytes (%lu Mb).") print only when
** verbose (off; nothing turns it on but tests); the peak report always. */
void cmem_set_verbose(int on);
void cmem_usage_report(const char *label);
void cmem_usage_report_periodic(const char *label);
void cmem_peak_report(const char *label);
void cmem_peak_reset(void);

struct CmemCounters {
    unsigned long allocations, frees, reallocations;
    unsigned long bytes; /* handed out by cmem_calloc and cmem_realloc */
    size_t arena_total;  /* bytes of the arena's chunks */
    size_t arena_peak;
    size_t arena_last_report;
};
const CmemCounters *cmem_counters(void);

/* The two memory conditions: message 4 with size, or message 5, through
** the plain error printer, then the exit hook and exit status 9. */
[[noreturn]] void cmem_exhausted(size_t size);
[[noreturn]] void cmem_bad_pointer(void);

/* Aims the checked and session entries of the pool function table at this
** layer.  Nothing calls it: runtime code also frees with mem_free directly,
** which a guarded block would not survive. */
void cmem_install_allocators(void);

/* Tests only: forget the trashing mode so that the next call reads the
** environment again. */
void cmem_forget_trash_mode(void);

#endif
