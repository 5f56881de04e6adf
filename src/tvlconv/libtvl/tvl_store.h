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

template <class T> class TvlBlockStore {
    static_assert(std::is_trivially_destructible<T>::value,
                  "records are never destroyed one by one");

public:
    // Records a block: a power of two, so that an index splits with shifts.
    static constexpr size_t kPerBlock = [] {
        size_t n = 1;
        while (2 * n * sizeof(T) <= 65536)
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
        if (size_ == blocks_.size() * kPerBlock)
            blocks_.emplace_back(new Slot[kPerBlock]);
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
    std::vector<std::unique_ptr<Slot[]>> blocks_;
    size_t size_ = 0;
};

#endif
