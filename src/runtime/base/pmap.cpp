/*
** Memory region map: anonymous mappings handed out piece by piece to the
** memory pools.  Regions are mapped read and write, never executable.
*/
#include "pmap.h"

#include "log.h"
#include "msg_numbers.h"
#include "rt_asan.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

static PmapRegion *region_list;
static int region_count;
static PmapRegion *current_region;
static size_t total_reserved;
static int warned_physical;
static size_t physical_mb_override;

static const size_t MB = 1024 * 1024;

/* The region records and exported tables come from the C heap: the pools
** sit above this map.  Without them the map cannot go on, and the process
** stops as the pools stop when memory runs out (message 4, status 9). */
static void *table_alloc(size_t n)
{
    void *p = calloc(1, n);
    if (!p) {
        log_message(MSGNO_OUT_OF_MEMORY, 0x101, (unsigned long)n);
        exit(9);
    }
    return p;
}
static const size_t MERGE_LIMIT = 1073741824;
static const size_t MERGE_FREE_LIMIT = 128 * 1024;

size_t pmap_total_reserved(void)
{
    return total_reserved;
}
int pmap_region_count(void)
{
    return region_count;
}
const PmapRegion *pmap_regions(void)
{
    return region_list;
}

/* Tests set a physical size; 0 asks the system. */
void pmap_set_physical_mb(size_t mb)
{
    physical_mb_override = mb;
}

static size_t physical_mb(void)
{
    if (physical_mb_override)
        return physical_mb_override;
    long pages = sysconf(_SC_PHYS_PAGES);
    long page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0)
        return 0;
    return (size_t)pages / MB * (size_t)page + ((size_t)pages % MB) * (size_t)page / MB;
}

static size_t page_size(void)
{
    static size_t size;
    if (!size) {
        long p = sysconf(_SC_PAGESIZE);
        size = p > 0 ? (size_t)p : 4096;
    }
    return size;
}

static size_t round_up(size_t n, size_t to)
{
    return (n + to - 1) / to * to;
}

size_t pmap_region_size(size_t n)
{
    if (n <= 8 * MB)
        return 16 * MB;
    if (n <= 16 * MB)
        return 32 * MB;
    return round_up(n, 4 * MB);
}

void pmap_account(size_t size)
{
    total_reserved += size;
    if (warned_physical)
        return;
    size_t phys = physical_mb();
    if (phys && total_reserved / MB > phys + phys / 2) {
        warned_physical = 1;
        log_message(MSGNO_MEMORY_EXCEEDS_PHYSICAL, 0, (unsigned long)(total_reserved / MB),
                    (unsigned long)phys);
    }
}

/* A fresh region is poisoned as a whole: what it holds becomes addressable
** only as the pools hand it out.  LeakSanitizer scans it for pointers into
** the heap. */
static void announce_region(void *base, size_t size)
{
    RT_POISON(base, size);
    RT_LSAN_ROOT(base, size);
}

static void forget_region(void *base, size_t size)
{
    RT_LSAN_UNROOT(base, size);
    RT_UNPOISON(base, size);
}

void pmap_add_region(size_t size, void *base, size_t used)
{
    PmapRegion *r = (PmapRegion *)table_alloc(sizeof(PmapRegion));
    r->base = (unsigned char *)base;
    r->size = size;
    r->free = size - used;
    r->cursor = r->base + used;
    PmapRegion **link = &region_list;
    while (*link && (*link)->base <= r->base)
        link = &(*link)->next;
    r->next = *link;
    *link = r;
    region_count++;
    current_region = r;
}

static void *take_from(PmapRegion *r, size_t n)
{
    unsigned char *p = r->cursor;
    r->cursor += n;
    r->free -= n;
    RT_UNPOISON(p, n);
    return p;
}

void *pmap_take(size_t n, int any)
{
    if (!any) {
        if (current_region && current_region->free >= n)
            return take_from(current_region, n);
        return nullptr;
    }
    for (PmapRegion *r = region_list; r; r = r->next)
        if (r->free >= n)
            return take_from(r, n);
    return nullptr;
}

void *pmap_alloc(size_t n)
{
    if (n > SIZE_MAX / 2)
        return nullptr;
    size_t b = round_up(n ? n : 1, PMAP_ALIGN);
    if (current_region && current_region->free >= b)
        return take_from(current_region, b);

    size_t size = pmap_region_size(b);
    while (size >= b && size >= page_size()) {
        void *base =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base != MAP_FAILED) {
            announce_region(base, size);
            pmap_account(size);
            pmap_add_region(size, base, b);
            RT_UNPOISON(base, b);
            return base;
        }
        if (errno != ENOMEM) {
            log_message(MSGNO_SYSCALL_FAILED, MSGF_SYSERR, "mmap()");
            break;
        }
        size /= 2;
        if (size < b)
            break;
        size = round_up(size, page_size());
    }
    return pmap_take(b, 1);
}

/* The region holding the address, trying the last one found first. */
const unsigned char *pmap_hint_base;
const unsigned char *pmap_hint_end;

/* The region holding the address; it becomes the hint of the inline test. */
static const PmapRegion *region_of(const unsigned char *a)
{
    for (const PmapRegion *r = region_list; r; r = r->next) {
        if (a >= r->base && a < r->base + r->size) {
            pmap_hint_base = r->base;
            pmap_hint_end = r->base + r->size;
            return r;
        }
    }
    return nullptr;
}

int pmap_contains(const void *address)
{
    return region_of((const unsigned char *)address) != nullptr;
}

int pmap_contains_range_slow(const void *address, size_t size)
{
    const unsigned char *a = (const unsigned char *)address;
    const PmapRegion *r = region_of(a);
    if (!r)
        return 0;
    if (size <= (size_t)(r->base + r->size - a))
        return 1;
    return (uintptr_t)a + size >= (uintptr_t)a && pmap_contains(a + size - 1);
}

PmapTableEntry *pmap_export(PmapTableEntry **out, int *count, int *zero)
{
    if (zero)
        *zero = 0;
    if (!region_list) {
        if (out)
            *out = nullptr;
        if (count)
            *count = 0;
        return nullptr;
    }
    PmapTableEntry *table = (PmapTableEntry *)table_alloc(sizeof(PmapTableEntry) * region_count);
    int n = 0;
    const PmapRegion *prev = nullptr;
    for (const PmapRegion *r = region_list; r; r = r->next) {
        if (n > 0 && (unsigned char *)table[n - 1].base + table[n - 1].size == r->base &&
            table[n - 1].size + r->size <= MERGE_LIMIT && prev && prev->free < MERGE_FREE_LIMIT) {
            table[n - 1].size += r->size;
            table[n - 1].free = r->free;
        } else {
            table[n].base = r->base;
            table[n].size = r->size;
            table[n].free = r->free;
            n++;
        }
        prev = r;
    }
    if (out)
        *out = table;
    if (count)
        *count = n;
    return table;
}

void pmap_rebuild_list(PmapTableEntry *table, int count, int fd)
{
    region_list = nullptr;
    region_count = 0;
    current_region = nullptr;
    PmapRegion *best = nullptr;
    for (int i = 0; i < count; i++) {
        pmap_add_region(table[i].size, table[i].base, table[i].size - table[i].free);
        current_region->is_file_mapping = fd != -1;
        if (!best || current_region->free > best->free)
            best = current_region;
    }
    current_region = best;
    region_count = count;
}

static uint64_t join_offset(uint32_t low, uint32_t high)
{
    return ((uint64_t)high << 32) | low;
}

/* Maps size bytes at exactly base; false when the place is taken or the
** system refuses. */
static bool map_exactly(void *base, size_t size, int fd, uint64_t offset)
{
    int flags = MAP_PRIVATE | MAP_FIXED_NOREPLACE | (fd == -1 ? MAP_ANONYMOUS : 0);
    void *p = mmap(base, size, PROT_READ | PROT_WRITE, flags, fd, (off_t)offset);
    if (p == MAP_FAILED)
        return false;
    if (p != base) { /* an old kernel that treats the flag as a hint */
        munmap(p, size);
        return false;
    }
    return true;
}

/* Forgets the region list without unmapping anything. */
static void drop_list(void)
{
    pmap_hint_base = pmap_hint_end = nullptr;
    for (PmapRegion *r = region_list; r;) {
        PmapRegion *next = r->next;
        free(r);
        r = next;
    }
    region_list = nullptr;
    region_count = 0;
    current_region = nullptr;
    total_reserved = 0;
}

/* A layout that cannot be placed whole is not used at all: the entries
** already mapped are unmapped again and the list is forgotten, so that no
** piece is ever handed out from an address that is not mapped. */
static PmapTableEntry *place_entries(PmapTableEntry *table, int count, int fd, uint64_t offset)
{
    for (int i = 0; i < count; i++) {
        if (!map_exactly(table[i].base, table[i].size, fd, offset)) {
            int saved = errno;
            for (int k = 0; k < i; k++) {
                RT_LSAN_UNROOT(table[k].base, table[k].size);
                munmap(table[k].base, table[k].size);
            }
            drop_list();
            errno = saved;
            return &table[i];
        }
        RT_LSAN_ROOT(table[i].base, table[i].size);
        if (fd != -1)
            offset += table[i].size;
    }
    return nullptr;
}

PmapTableEntry *pmap_map_file_views(int fd, PmapTableEntry *table, int count, uint32_t offset_low,
                                    uint32_t offset_high)
{
    return place_entries(table, count, fd, join_offset(offset_low, offset_high));
}

PmapTableEntry *pmap_recreate(PmapTableEntry *table, int count, int unused, int fd,
                              uint32_t offset_low, uint32_t offset_high)
{
    (void)unused;
    if (count <= 0)
        return nullptr;
    pmap_rebuild_list(table, count, fd);
    PmapTableEntry *failed = place_entries(table, count, fd, join_offset(offset_low, offset_high));
    if (failed && fd == -1)
        errno = 0;
    return failed;
}

int pmap_release_all(void)
{
    int result = 0;
    for (PmapRegion *r = region_list; r; r = r->next) {
        forget_region(r->base, r->size);
        if (munmap(r->base, r->size) != 0) {
            log_message(MSGNO_SYSCALL_FAILED, MSGF_SYSERR, "munmap()");
            result = -1;
            break;
        }
    }
    drop_list();
    return result;
}

int pmap_test_badmap(void)
{
    return getenv("TEST_BADMAP") != nullptr;
}

int pmap_debug_enabled(void)
{
    return getenv("PMAP_DEBUG") != nullptr;
}

void pmap_debug_print(const char *text)
{
    fprintf(stdout, "PMAP_DEBUG: %s\n", text);
}
