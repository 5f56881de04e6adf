/*
 * tesk_mem: tracked allocation.
 *
 * Every object of a tracked module is allocated through mem_new_wrapper
 * (or the array form) with a static site record, and every string and
 * vector through MEM_STL_ALLOCATOR.  Each block carries a small header
 * naming its module and size, so that live blocks and bytes can be counted
 * per module (mem_live_blocks, mem_live_bytes): a module whose counts are
 * zero after a piece of work has released everything it took.
 *
 * Classes derive from MEM_OBJECT to get class-level operators that route
 * new and delete through the wrappers; a plain `new T` of such a class
 * does not compile, so no object escapes the tracking.
 */
#ifndef TESK_MEM_H
#define TESK_MEM_H

#include <climits>
#include <cstddef>
#include <new>
#include <ostream>
#include <string>
#include <typeinfo>
#include <vector>

/* A static record of one allocation site. */
struct MEM_TRACKER_THUNK {
    const std::type_info *m_type; /* the allocated type */
    unsigned m_size;              /* its size */
    int m_line;                   /* source line of the site */
    const char *m_module;         /* the module, e.g. "DTM"; null: the default */
    unsigned m_flags;
};

/* Names the module of the process; its destructor runs at exit. */
class MEM_INITIALIZER {
public:
    explicit MEM_INITIALIZER(const char *module);
    ~MEM_INITIALIZER();
};

/* Storage for one object; null when it cannot be had (the constructor is
 * then skipped).  The file is the site's source file. */
void *mem_new_wrapper(unsigned size, MEM_TRACKER_THUNK *site, const char *file);
void mem_delete_wrapper(void *p, const char **module);
void *mem_new_array_wrapper(unsigned size, MEM_TRACKER_THUNK *site, const char *file);
void mem_delete_array_wrapper(void *p, const char **module);

/* Storage for one object carved from the slabs of a pool: the pool of
 * neighbour when neighbour is a block carved from one for the same module,
 * else a new pool.  The block is counted, and released by
 * mem_delete_wrapper, as one from mem_new_wrapper is; it is aligned to 8
 * (not 16) and costs 8 bytes beside its own where a block of its own costs
 * the heap's chunk and a 16-byte header.  A slab goes back to the heap
 * when the last block carved from it is released, and a pool with its
 * last slab, so that many small objects that live and die together (the
 * entries of one delay tree) take neither a heap chunk each nor storage
 * that outlives them.  Blocks above MEM_CARVE_MAX bytes get a block of
 * their own.  neighbour: null or a live block of this tracker's. */
void *mem_carve_beside(const void *neighbour, unsigned size, MEM_TRACKER_THUNK *site);
const unsigned MEM_CARVE_MAX = 4095 * 8;
/* Whether block (null or a live block of this tracker's) was carved. */
bool mem_is_carved(const void *block);
/* Slabs that pools hold, all modules together. */
long long mem_live_slabs();

/* Storage of MEM_STL_ALLOCATOR: asked in bytes, released by element count
 * (the site's size is the element size). */
void *mem_stl_allocate(unsigned bytes, MEM_TRACKER_THUNK *site);
void mem_stl_deallocate(void *p, unsigned count, MEM_TRACKER_THUNK *site);

/* Live blocks and bytes of a module (null: the default module). */
long long mem_live_blocks(const char *module = nullptr);
long long mem_live_bytes(const char *module = nullptr);

/* The module-name cell the library's deleting destructors hand on. */
extern const char *mem_default_module_cell;

/* The placement forms used by tracked new expressions. */
void *operator new(std::size_t size, MEM_TRACKER_THUNK *site, const char *file) noexcept;
void *operator new[](std::size_t size, MEM_TRACKER_THUNK *site, const char *file) noexcept;
void operator delete(void *p, MEM_TRACKER_THUNK *site, const char *file) noexcept;
void operator delete[](void *p, MEM_TRACKER_THUNK *site, const char *file) noexcept;

/* Base of every tracked class. */
class MEM_OBJECT {
public:
    static void *operator new(std::size_t size, MEM_TRACKER_THUNK *site, const char *file) noexcept
    {
        return size > UINT_MAX ? nullptr : mem_new_wrapper(static_cast<unsigned>(size), site, file);
    }
    static void *operator new[](std::size_t size, MEM_TRACKER_THUNK *site,
                                const char *file) noexcept
    {
        return size > UINT_MAX ? nullptr
                               : mem_new_array_wrapper(static_cast<unsigned>(size), site, file);
    }
    static void operator delete(void *p, MEM_TRACKER_THUNK *, const char *) noexcept
    {
        mem_delete_wrapper(p, &mem_default_module_cell);
    }
    static void operator delete[](void *p, MEM_TRACKER_THUNK *, const char *) noexcept
    {
        mem_delete_array_wrapper(p, &mem_default_module_cell);
    }
    static void operator delete(void *p) noexcept
    {
        mem_delete_wrapper(p, &mem_default_module_cell);
    }
    static void operator delete[](void *p) noexcept
    {
        mem_delete_array_wrapper(p, &mem_default_module_cell);
    }
    static void *operator new(std::size_t) = delete;
    static void *operator new[](std::size_t) = delete;
};

/* The site record of the STL storage of one element type. */
template <class T> MEM_TRACKER_THUNK *mem_stl_site()
{
    static MEM_TRACKER_THUNK site = {&typeid(T), sizeof(T), 0, nullptr, 0};
    return &site;
}

template <class T> class MEM_STL_ALLOCATOR {
public:
    typedef T value_type;
    MEM_STL_ALLOCATOR() noexcept {}
    template <class U> MEM_STL_ALLOCATOR(const MEM_STL_ALLOCATOR<U> &) noexcept {}
    T *allocate(std::size_t n)
    {
        if (n > max_size())
            throw std::bad_alloc();
        void *p = mem_stl_allocate(static_cast<unsigned>(n * sizeof(T)), mem_stl_site<T>());
        if (!p)
            throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, std::size_t n) noexcept
    {
        mem_stl_deallocate(p, static_cast<unsigned>(n), mem_stl_site<T>());
    }
    std::size_t max_size() const noexcept { return UINT_MAX / sizeof(T); }
    template <class U> bool operator==(const MEM_STL_ALLOCATOR<U> &) const noexcept { return true; }
    template <class U> bool operator!=(const MEM_STL_ALLOCATOR<U> &) const noexcept
    {
        return false;
    }
};

typedef std::basic_string<char, std::char_traits<char>, MEM_STL_ALLOCATOR<char>> MEM_STL_STRING;
template <class T> using MEM_STL_VECTOR = std::vector<T, MEM_STL_ALLOCATOR<T>>;

std::ostream &operator<<(std::ostream &os, const MEM_STL_STRING &s);

/* Memory segments are kept for the interface; there is one, the default. */
class MEM_SEGMENT {};
class MEM_MANAGER {
public:
    static MEM_SEGMENT *get_default_segment();
};

#endif
