/*
 * tvl_store: a store of records that never move, in blocks of about 64
 * KiB, for the per-signal records of the waveform-log library and of its
 * caller.  A deque would do the same in blocks of 512 bytes, a heap block
 * (and its header) for every few records of a dump of millions.
 */
#ifndef TVL_STORE_H
#define TVL_STORE_H

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

// Blocks of up to kTvlBlockBytes (in whole pages) for stores of records
// and texts, taken from regions of 2 MiB that the system is asked to back
// with huge pages: the records of a large dump would otherwise cost a page
// fault for every 4 KiB, much of the time of a gate-level dump.  A block
// given back is used again by the next request of its size.
// tvl_block_alloc throws std::bad_alloc.
const size_t kTvlBlockBytes = 1 << 16;
void *tvl_block_alloc(size_t bytes);
void tvl_block_free(void *block, size_t bytes) noexcept;

// Pages of zeros of their own, for `bytes`, given by the system only as
// they are first touched; with `huge`, on a boundary of 2 MiB and, as far
// as whole ones fit, backed by huge pages where the system has them (for
// memory that will be filled whole).  Null when the system has no room.
void *tvl_pages_map(size_t bytes, bool huge) noexcept;
void tvl_pages_unmap(void *at, size_t bytes) noexcept;

// An array of n entries of T, all zero at first, on pages of its own
// (tvl_pages_map): it never grows, and so is never copied, and what is
// never touched costs nothing.
template <class T> class TvlPages {
    static_assert(std::is_trivially_copyable<T>::value, "zero is a value of T");

public:
    TvlPages() = default;
    TvlPages(const TvlPages &) = delete;
    TvlPages &operator=(const TvlPages &) = delete;
    ~TvlPages() { release(); }
    // False when the system has no room.
    bool make(size_t n, bool huge)
    {
        release();
        void *p = tvl_pages_map(n * sizeof(T), huge);
        if (!p)
            return false;
        at_ = static_cast<T *>(p);
        n_ = n;
        return true;
    }
    bool made() const { return at_ != nullptr; }
    size_t size() const { return n_; }
    T *data() { return at_; }
    const T *data() const { return at_; }
    T &operator[](size_t k) { return at_[k]; }
    const T &operator[](size_t k) const { return at_[k]; }
    void release()
    {
        if (at_)
            tvl_pages_unmap(at_, n_ * sizeof(T));
        at_ = nullptr;
        n_ = 0;
    }

private:
    T *at_ = nullptr;
    size_t n_ = 0;
};

// Room for n bytes: a block when they fit in one, else a heap block.
// Throws std::bad_alloc.
struct TvlBytesFree {
    size_t pooled = 0; // the block's bytes, 0 for a heap block
    void operator()(unsigned char *p) const noexcept
    {
        if (pooled)
            tvl_block_free(p, pooled);
        else
            delete[] p;
    }
};
using TvlBytes = std::unique_ptr<unsigned char[], TvlBytesFree>;
inline TvlBytes tvl_bytes(size_t n)
{
    if (n <= kTvlBlockBytes)
        return TvlBytes(static_cast<unsigned char *>(tvl_block_alloc(n)), TvlBytesFree{n});
    return TvlBytes(new unsigned char[n], TvlBytesFree{0});
}

// Room that lasts as long as the arena, in blocks: for many small arrays
// that are never given back one by one.
class TvlArena {
public:
    // n bytes on an 8-byte boundary; throws std::bad_alloc.
    void *take(size_t n)
    {
        n = (n + 7) & ~(size_t)7;
        if (n > kTvlBlockBytes / 4) {
            // A large one has a block of its own; the current one goes on.
            blocks_.push_back(tvl_bytes(n));
            return blocks_.back().get();
        }
        if (n > kTvlBlockBytes - used_) {
            blocks_.push_back(tvl_bytes(kTvlBlockBytes));
            current_ = blocks_.back().get();
            used_ = 0;
        }
        void *at = current_ + used_;
        used_ += n;
        return at;
    }

private:
    std::vector<TvlBytes> blocks_;
    unsigned char *current_ = nullptr;
    size_t used_ = kTvlBlockBytes;
};

template <class T> class TvlBlockStore {
    static_assert(std::is_trivially_destructible<T>::value,
                  "records are never destroyed one by one");

public:
    // Records a block: a power of two, so that an index splits with shifts.
    static constexpr size_t kPerBlock = [] {
        size_t n = 1;
        while (2 * n * sizeof(T) <= kTvlBlockBytes)
            n *= 2;
        return n;
    }();

    TvlBlockStore() = default;
    TvlBlockStore(const TvlBlockStore &) = delete;
    TvlBlockStore &operator=(const TvlBlockStore &) = delete;
    TvlBlockStore(TvlBlockStore &&) = default;
    TvlBlockStore &operator=(TvlBlockStore &&) = default;

    // A new record, value-initialised; throws std::bad_alloc.
    T &emplace_back()
    {
        if (size_ == blocks_.size() * kPerBlock) {
            blocks_.emplace_back();
            blocks_.back().reset(static_cast<Slot *>(tvl_block_alloc(sizeof(Slot) * kPerBlock)));
        }
        T *at = new (&blocks_[size_ / kPerBlock][size_ % kPerBlock]) T();
        size_++;
        return *at;
    }
    void pop_back() { size_--; }
    T &back() { return (*this)[size_ - 1]; }
    T &operator[](size_t i)
    {
        return *reinterpret_cast<T *>(&blocks_[i / kPerBlock][i % kPerBlock]);
    }
    const T &operator[](size_t i) const
    {
        return *reinterpret_cast<const T *>(&blocks_[i / kPerBlock][i % kPerBlock]);
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Forgets every record, keeping no block.
    void clear()
    {
        blocks_.clear();
        size_ = 0;
    }

    template <class Store, class R> class Iter {
    public:
        Iter(Store *s, size_t i) : s_(s), i_(i) {}
        R &operator*() const { return (*s_)[i_]; }
        R *operator->() const { return &(*s_)[i_]; }
        Iter &operator++()
        {
            i_++;
            return *this;
        }
        bool operator!=(const Iter &o) const { return i_ != o.i_; }
        bool operator==(const Iter &o) const { return i_ == o.i_; }

    private:
        Store *s_;
        size_t i_;
    };
    using iterator = Iter<TvlBlockStore, T>;
    using const_iterator = Iter<const TvlBlockStore, const T>;
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, size_); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size_); }

private:
    struct Slot {
        alignas(T) unsigned char bytes[sizeof(T)];
    };
    struct BlockFree {
        void operator()(Slot *block) const noexcept
        {
            tvl_block_free(block, sizeof(Slot) * kPerBlock);
        }
    };
    std::vector<std::unique_ptr<Slot[], BlockFree>> blocks_;
    size_t size_ = 0;
};

#endif
