/*
** Memory region map: the large anonymous mappings that the memory pools
** take their chunks and pool records from, never the C heap.  This module
** owns the region list, hands out pieces by bumping a cursor, maps new
** regions when needed (read and write, never executable), warns once when
** the process maps far more than the machine's physical memory, and can
** export the layout and re-create it at the same addresses later.
*/
#ifndef KVO_PMAP_H
#define KVO_PMAP_H

#include <cstddef>
#include <cstdint>

struct PmapRegion {
    PmapRegion *next;
    unsigned char *base;
    size_t size; /* bytes of the region */
    size_t free; /* bytes not yet handed out */
    unsigned char *cursor;
    int is_file_mapping;
};

/* One entry of an exported layout. */
struct PmapTableEntry {
    void *base;
    size_t size;
    size_t free;
};

/* Granule of every piece handed out: 16 bytes, so that pool chunks and
** the blocks inside them keep the platform's maximum alignment. */
enum { PMAP_ALIGN = 16 };

/* n bytes (rounded up to PMAP_ALIGN) of mapped memory, or none when no
** region can be had.  The pools turn none into the out-of-memory stop. */
void *pmap_alloc(size_t n);
/* n bytes from the cursor of the current region (any = 0) or of the first
** region in address order with n bytes free (any = 1); none if neither. */
void *pmap_take(size_t n, int any);
int pmap_contains(const void *address);
/* Whether all size bytes from address lie in regions.  The inline test
** covers the region found last; the rest of the map is searched. */
int pmap_contains_range_slow(const void *address, size_t size);
extern const unsigned char *pmap_hint_base;
extern const unsigned char *pmap_hint_end;
inline int pmap_contains_range(const void *address, size_t size)
{
    const unsigned char *a = (const unsigned char *)address;
    if (a >= pmap_hint_base && a < pmap_hint_end && size <= (size_t)(pmap_hint_end - a))
        return 1;
    return pmap_contains_range_slow(address, size);
}
/* Size of the region mapped for a request of n bytes. */
size_t pmap_region_size(size_t n);
/* Counts size bytes as mapped; warns once (message 3391) when the total
** passes one and a half times the physical memory. */
void pmap_account(size_t size);
void pmap_add_region(size_t size, void *base, size_t used);

/* The region table in address order, adjacent regions merged; from the
** C heap (free with mem_free).  An empty map gives none
** and *count 0.  *zero is set to 0. */
PmapTableEntry *pmap_export(PmapTableEntry **out, int *count, int *zero);
/* Re-creates a layout: none on success, else the first entry that could
** not be placed at its base.  With a descriptor (not -1) the regions are
** copy-on-write views of the file from the given offset on. */
PmapTableEntry *pmap_recreate(PmapTableEntry *table, int count, int unused, int fd,
                              uint32_t offset_low, uint32_t offset_high);
void pmap_rebuild_list(PmapTableEntry *table, int count, int fd);
PmapTableEntry *pmap_map_file_views(int fd, PmapTableEntry *table, int count, uint32_t offset_low,
                                    uint32_t offset_high);
/* Unmaps every region and forgets them: 0, or -1 after a failure. */
int pmap_release_all(void);

/* Diagnostic switches read from the environment; nothing calls them. */
int pmap_test_badmap(void);
int pmap_debug_enabled(void);
void pmap_debug_print(const char *text);

/* Introspection for tests and reports.  pmap_set_physical_mb stands in a
** physical memory size for the warning (0: ask the system). */
void pmap_set_physical_mb(size_t mb);
size_t pmap_total_reserved(void);
int pmap_region_count(void);
const PmapRegion *pmap_regions(void);

#endif
