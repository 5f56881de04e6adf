/*
 * tesk_mem: tracked allocation with per-module counts of live blocks and
 * bytes.  Each block starts with a 16-byte header (kind, size, module),
 * which keeps the caller's storage aligned as malloc's is.  A block carved
 * from a pool's slab has an 8-byte header instead, which tells it from the
 * other kind: its low bit is set, where the other header's last 8 bytes
 * are the module record's address, never odd.
 */
#include "tesk_mem.h"

#include "tesk_msg.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define MEM_ADDRESS_SANITIZER 1
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace {

struct MEM_MODULE_RECORD {
    const char *name;
    long long blocks;
    long long bytes;
};

enum : uint32_t {
    KIND_OBJECT = 0x4D4F424A,
    KIND_ARRAY = 0x4D415252,
    KIND_STL = 0x4D53544C,
    KIND_FREED = 0xDEADF00D
};

struct alignas(16) BLOCK_HEADER {
    uint32_t kind;
    uint32_t size;
    MEM_MODULE_RECORD *module;
};
static_assert(sizeof(BLOCK_HEADER) == 16, "the header keeps 16-byte alignment");

const int MAX_MODULES = 16;

/* Function-local so that static initialisers of any unit may allocate. */
struct MODULE_TABLE {
    MEM_MODULE_RECORD records[MAX_MODULES];
    int count = 0;
    MEM_MODULE_RECORD *default_module = nullptr;
};

MODULE_TABLE &modules()
{
    static MODULE_TABLE table;
    return table;
}

MEM_MODULE_RECORD *find_module(const char *name, bool create)
{
    MODULE_TABLE &t = modules();
    if (!name) {
        if (!t.default_module && create)
            t.default_module = find_module("DTM", true);
        return t.default_module;
    }
    // Sites name their module by one literal: its address finds the
    // record without comparing texts on every allocation.
    for (int i = 0; i < t.count; i++)
        if (t.records[i].name == name)
            return &t.records[i];
    for (int i = 0; i < t.count; i++)
        if (std::strcmp(t.records[i].name, name) == 0)
            return &t.records[i];
    if (!create)
        return nullptr;
    if (t.count == MAX_MODULES)
        MSG_INTERNAL_ERROR::report("too many memory modules", "MEM", "tesk_mem", __LINE__);
    MEM_MODULE_RECORD &r = t.records[t.count++];
    r.name = name;
    r.blocks = 0;
    r.bytes = 0;
    return &r;
}

void *allocate(uint32_t kind, unsigned size, const MEM_TRACKER_THUNK *site)
{
    void *raw = std::malloc(sizeof(BLOCK_HEADER) + static_cast<size_t>(size));
    if (!raw)
        return nullptr;
    BLOCK_HEADER *h = static_cast<BLOCK_HEADER *>(raw);
    h->kind = kind;
    h->size = size;
    h->module = find_module(site ? site->m_module : nullptr, true);
    h->module->blocks++;
    h->module->bytes += size;
    return h + 1;
}

/* ---- blocks carved from slabs ---- */

struct MEM_SLAB;

struct MEM_POOL {
    MEM_SLAB *current; /* the slab new blocks are carved from, or null */
    uint32_t slabs;    /* slabs of the pool that are held */
    uint32_t next_size;
    MEM_MODULE_RECORD *module;
};

/* At the start of each slab; the blocks follow it. */
struct MEM_SLAB {
    MEM_POOL *pool;
    uint32_t live; /* blocks carved and not released */
    uint32_t used; /* bytes carved so far, this header included */
    uint32_t size;
};

const uint32_t SLAB_FIRST = 256;
/* The largest slab, on its own huge page where the system gives them: a
 * large tree is walked in no order, and on small pages nearly every step
 * of a walk would miss the address cache too. */
const uint32_t SLAB_LARGEST = 2u << 20;
const uint32_t SLAB_HEADER = (sizeof(MEM_SLAB) + 7) / 8 * 8;

/* A carved block's header: bit 0 set (a carved block), bit 1 released,
 * bits 2-13 its size and bits 14-31 the header's offset in its slab, both
 * in 8-byte units, bits 32-63 the mark. */
const uint64_t CARVED = 1;
const uint64_t CARVED_RELEASED = 2;
const uint64_t CARVED_MARK = uint64_t(0x4D435256) << 32;
static_assert(MEM_CARVE_MAX / 8 < (1u << 12), "a carved block's size fits its header");
static_assert(SLAB_LARGEST / 8 <= (1u << 18), "a block's offset in its slab fits its header");
static_assert(alignof(MEM_MODULE_RECORD) > 1, "a block header's module address is never odd");

long long live_slabs = 0;

uint64_t &carved_header(const void *p)
{
    return *reinterpret_cast<uint64_t *>(const_cast<char *>(static_cast<const char *>(p)) - 8);
}

/* Whether p (a block of this tracker's) was carved from a slab. */
bool is_carved(const void *p)
{
    uint64_t h = carved_header(p);
    return (h & CARVED) && (h & ~uint64_t(0xFFFFFFFF)) == CARVED_MARK;
}

MEM_SLAB *slab_of(const void *p)
{
    uint64_t h = carved_header(p);
    uint32_t offset = static_cast<uint32_t>((h >> 14) & 0x3FFFF) * 8;
    return reinterpret_cast<MEM_SLAB *>(static_cast<char *>(const_cast<void *>(p)) - 8 - offset);
}

MEM_SLAB *open_slab(MEM_POOL *pool, uint32_t need)
{
    uint32_t size = pool->next_size;
    while (size < need)
        size *= 2;
    if (size > SLAB_LARGEST)
        return nullptr;
    void *raw;
    if (size == SLAB_LARGEST) {
        raw = std::aligned_alloc(SLAB_LARGEST, SLAB_LARGEST);
#if !defined(MEM_ADDRESS_SANITIZER)
        // Only asked: without huge pages the slab is as good as any.
        if (raw)
            madvise(raw, SLAB_LARGEST, MADV_HUGEPAGE);
#endif
    } else {
        raw = std::malloc(size);
    }
    if (!raw)
        return nullptr;
    MEM_SLAB *slab = static_cast<MEM_SLAB *>(raw);
    slab->pool = pool;
    slab->live = 0;
    slab->used = SLAB_HEADER;
    slab->size = size;
    // What is not carved yet is out of bounds for the address checks.
    ASAN_POISON_MEMORY_REGION(static_cast<char *>(raw) + SLAB_HEADER, size - SLAB_HEADER);
    pool->slabs++;
    pool->next_size = size < SLAB_LARGEST ? size * 2 : size;
    live_slabs++;
    return slab;
}

void close_slab(MEM_SLAB *slab)
{
    MEM_POOL *pool = slab->pool;
    if (pool->current == slab)
        pool->current = nullptr;
    pool->slabs--;
    live_slabs--;
    ASAN_UNPOISON_MEMORY_REGION(slab, slab->size);
    std::free(slab);
}

/* A slab whose last block went: it goes back to the heap, but for the
 * pool's current slab while the pool holds others (a block carved and
 * released at once, as a duplicate entry is, would otherwise take a slab
 * from the heap and give it back each time); the pool goes with its last
 * slab. */
void slab_emptied(MEM_SLAB *slab)
{
    MEM_POOL *pool = slab->pool;
    if (slab == pool->current && pool->slabs > 1) {
        slab->used = SLAB_HEADER;
        return;
    }
    close_slab(slab);
    if (pool->slabs == 1 && pool->current && pool->current->live == 0)
        close_slab(pool->current);
    if (pool->slabs == 0)
        std::free(pool);
}

void *carve(MEM_POOL *pool, unsigned size)
{
    uint32_t payload = (size + 7) / 8 * 8;
    uint32_t need = 8 + payload;
    MEM_SLAB *slab = pool->current;
    if (!slab || slab->size - slab->used < need) {
        if (slab && slab->live == 0)
            close_slab(slab);
        slab = open_slab(pool, SLAB_HEADER + need);
        if (!slab)
            return nullptr;
        pool->current = slab;
    }
    char *at = reinterpret_cast<char *>(slab) + slab->used;
    ASAN_UNPOISON_MEMORY_REGION(at, need);
    *reinterpret_cast<uint64_t *>(at) =
        CARVED_MARK | (uint64_t(slab->used / 8) << 14) | (uint64_t(payload / 8) << 2) | CARVED;
    slab->used += need;
    slab->live++;
    pool->module->blocks++;
    pool->module->bytes += payload;
    return at + 8;
}

void release_carved(void *p, uint32_t kind, const char *what)
{
    uint64_t &h = carved_header(p);
    if (kind != KIND_OBJECT)
        MSG_INTERNAL_ERROR::report(what, "MEM", "tesk_mem", __LINE__);
    if (h & CARVED_RELEASED)
        MSG_INTERNAL_ERROR::report("block released twice", "MEM", "tesk_mem", __LINE__);
    h |= CARVED_RELEASED;
    uint32_t payload = static_cast<uint32_t>((h >> 2) & 0xFFF) * 8;
    MEM_SLAB *slab = slab_of(p);
    MEM_POOL *pool = slab->pool;
    pool->module->blocks--;
    pool->module->bytes -= payload;
    ASAN_POISON_MEMORY_REGION(p, payload);
    // The last block carved is taken back at once (a duplicate entry).
    if (static_cast<char *>(p) + payload == reinterpret_cast<char *>(slab) + slab->used) {
        slab->used -= 8 + payload;
        ASAN_POISON_MEMORY_REGION(static_cast<char *>(p) - 8, 8);
    }
    if (--slab->live == 0)
        slab_emptied(slab);
}

void release(void *p, uint32_t kind, const char *what)
{
    if (!p)
        return;
    if (is_carved(p)) {
        release_carved(p, kind, what);
        return;
    }
    BLOCK_HEADER *h = static_cast<BLOCK_HEADER *>(p) - 1;
    if (h->kind != kind)
        MSG_INTERNAL_ERROR::report(what, "MEM", "tesk_mem", __LINE__);
    h->kind = KIND_FREED;
    h->module->blocks--;
    h->module->bytes -= h->size;
    std::free(h);
}

} // namespace

const char *mem_default_module_cell = "DTM";

MEM_INITIALIZER::MEM_INITIALIZER(const char *module)
{
    modules().default_module = find_module(module, true);
}

MEM_INITIALIZER::~MEM_INITIALIZER() {}

void *mem_new_wrapper(unsigned size, MEM_TRACKER_THUNK *site, const char *)
{
    return allocate(KIND_OBJECT, size, site);
}

void mem_delete_wrapper(void *p, const char **)
{
    release(p, KIND_OBJECT, "block released as an object was not allocated as one");
}

void *mem_new_array_wrapper(unsigned size, MEM_TRACKER_THUNK *site, const char *)
{
    return allocate(KIND_ARRAY, size, site);
}

void mem_delete_array_wrapper(void *p, const char **)
{
    release(p, KIND_ARRAY, "block released as an array was not allocated as one");
}

void *mem_stl_allocate(unsigned bytes, MEM_TRACKER_THUNK *site)
{
    return allocate(KIND_STL, bytes, site);
}

void *mem_carve_beside(const void *neighbour, unsigned size, MEM_TRACKER_THUNK *site)
{
    if (size > MEM_CARVE_MAX)
        return allocate(KIND_OBJECT, size, site);
    MEM_MODULE_RECORD *module = find_module(site ? site->m_module : nullptr, true);
    MEM_POOL *pool = nullptr;
    if (neighbour && is_carved(neighbour) && slab_of(neighbour)->pool->module == module)
        pool = slab_of(neighbour)->pool;
    bool made = !pool;
    if (made) {
        pool = static_cast<MEM_POOL *>(std::malloc(sizeof(MEM_POOL)));
        if (!pool)
            return nullptr;
        pool->current = nullptr;
        pool->slabs = 0;
        pool->next_size = SLAB_FIRST;
        pool->module = module;
    }
    void *p = carve(pool, size);
    if (!p && made && pool->slabs == 0)
        std::free(pool);
    return p;
}

bool mem_is_carved(const void *block)
{
    return block && is_carved(block);
}

long long mem_live_slabs()
{
    return live_slabs;
}

void mem_stl_deallocate(void *p, unsigned count, MEM_TRACKER_THUNK *site)
{
    if (p && is_carved(p))
        MSG_INTERNAL_ERROR::report("container block was not allocated by the container allocator",
                                   "MEM", "tesk_mem", __LINE__);
    if (p && site &&
        static_cast<BLOCK_HEADER *>(p)[-1].size !=
            static_cast<unsigned long long>(count) * site->m_size)
        MSG_INTERNAL_ERROR::report("container block released with another size", "MEM", "tesk_mem",
                                   __LINE__);
    release(p, KIND_STL, "container block was not allocated by the container allocator");
}

long long mem_live_blocks(const char *module)
{
    MEM_MODULE_RECORD *r = find_module(module, false);
    return r ? r->blocks : 0;
}

long long mem_live_bytes(const char *module)
{
    MEM_MODULE_RECORD *r = find_module(module, false);
    return r ? r->bytes : 0;
}

void *operator new(std::size_t size, MEM_TRACKER_THUNK *site, const char *file) noexcept
{
    return size > UINT_MAX ? nullptr : mem_new_wrapper(static_cast<unsigned>(size), site, file);
}

void *operator new[](std::size_t size, MEM_TRACKER_THUNK *site, const char *file) noexcept
{
    return size > UINT_MAX ? nullptr
                           : mem_new_array_wrapper(static_cast<unsigned>(size), site, file);
}

void operator delete(void *p, MEM_TRACKER_THUNK *, const char *) noexcept
{
    mem_delete_wrapper(p, &mem_default_module_cell);
}

void operator delete[](void *p, MEM_TRACKER_THUNK *, const char *) noexcept
{
    mem_delete_array_wrapper(p, &mem_default_module_cell);
}

std::ostream &operator<<(std::ostream &os, const MEM_STL_STRING &s)
{
    return os.write(s.data(), static_cast<std::streamsize>(s.size()));
}

MEM_SEGMENT *MEM_MANAGER::get_default_segment()
{
    static MEM_SEGMENT segment;
    return &segment;
}
