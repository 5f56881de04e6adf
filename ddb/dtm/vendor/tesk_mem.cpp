/*
 * tesk_mem: tracked allocation with per-module counts of live blocks and
 * bytes.  Each block starts with a 16-byte header (kind, size, module),
 * which keeps the caller's storage aligned as malloc's is.
 */
#include "tesk_mem.h"

#include "tesk_msg.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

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

void release(void *p, uint32_t kind, const char *what)
{
    if (!p)
        return;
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

void mem_stl_deallocate(void *p, unsigned count, MEM_TRACKER_THUNK *site)
{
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
