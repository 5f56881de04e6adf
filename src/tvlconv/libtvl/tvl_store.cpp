/*
 * tvl_store: the blocks of the record stores (tvl_store.h).
 */
#include "tvl_store.h"

#include <cstdint>
#include <mutex>

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

const size_t kRegion = 2 << 20, kPage = 4096, kSizes = kTvlBlockBytes / kPage;

struct BlockPool {
    std::mutex lock;
    // Per size in pages less one, the blocks given back, a list through
    // their first words.
    void *given_back[kSizes] = {};
    unsigned char *next = nullptr, *end = nullptr;
};

size_t pages(size_t bytes)
{
    return bytes ? (bytes + kPage - 1) / kPage : 1;
}

// Never destroyed: stores may give blocks back while the process ends.
BlockPool &pool()
{
    static BlockPool *p = new BlockPool;
    return *p;
}

} // namespace

void *tvl_block_alloc(size_t bytes)
{
    if (bytes > kTvlBlockBytes)
        throw std::bad_alloc();
    size_t n = pages(bytes);
    BlockPool &p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    if (void *block = p.given_back[n - 1]) {
        p.given_back[n - 1] = *static_cast<void **>(block);
        return block;
    }
    if ((size_t)(p.end - p.next) < n * kPage) {
        // The rest of the region, too small for this block, is left unused.
        void *at = tvl_pages_map(kRegion, true);
        if (!at)
            throw std::bad_alloc();
        p.next = (unsigned char *)at;
        p.end = p.next + kRegion;
    }
    void *block = p.next;
    p.next += n * kPage;
    return block;
}

void tvl_block_free(void *block, size_t bytes) noexcept
{
    if (!block)
        return;
    size_t n = pages(bytes);
    BlockPool &p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    *static_cast<void **>(block) = p.given_back[n - 1];
    p.given_back[n - 1] = block;
}

// The leak checker looks for pointers in the heap, not in pages mapped
// here: records on them (that hold heap blocks) are shown to it.
static void *shown(void *at, size_t bytes)
{
#if defined(__SANITIZE_ADDRESS__)
    if (at)
        __lsan_register_root_region(at, bytes);
#else
    (void)bytes;
#endif
    return at;
}

// The room for bytes, in whole small pages.
static size_t mapped_bytes(size_t bytes)
{
    return bytes ? (bytes + kPage - 1) / kPage * kPage : kPage;
}

void *tvl_pages_map(size_t bytes, bool huge) noexcept
{
    size_t n = mapped_bytes(bytes), whole = bytes / kRegion * kRegion;
    if (!huge || !whole) {
        void *m = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return m == MAP_FAILED ? nullptr : shown(m, n);
    }
    // A region more, trimmed to a boundary of its size.
    void *m =
        mmap(nullptr, n + kRegion, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        return nullptr;
    uintptr_t from = (uintptr_t)m, at = (from + kRegion - 1) & ~(uintptr_t)(kRegion - 1);
    if (at > from)
        munmap(m, at - from);
    if (from + n + kRegion > at + n)
        munmap((void *)(at + n), from + n + kRegion - (at + n));
    // Only a hint, and only for whole huge pages, so that a part of one
    // at the end costs no more than it touches.  Where huge pages are off,
    // the pages are small ones.
    madvise((void *)at, whole, MADV_HUGEPAGE);
    return shown((void *)at, n);
}

void tvl_pages_unmap(void *at, size_t bytes) noexcept
{
    if (!at)
        return;
#if defined(__SANITIZE_ADDRESS__)
    __lsan_unregister_root_region(at, mapped_bytes(bytes));
#endif
    munmap(at, mapped_bytes(bytes));
}
