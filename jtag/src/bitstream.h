// The bit vector that scans read and write: bit i is bit (i mod 32) of word
// (i div 32), least significant first, with a guard word after the capacity.
// The producer position says how many bits are valid so far, so that a scan
// can hand captured bits on while it still runs; the derived transmit and
// receive streams tie that to a client connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// Memory from calloc, whose fresh pages the system gives zeroed and only as
// they are touched, so that a long stream costs nothing before its bits
// come; an element made without a value is left as calloc gave it.  Only
// for vectors that never reuse their memory for new elements.
template <class T> struct ZEROED_ALLOCATOR {
    using value_type = T;
    using is_always_equal = std::true_type;
    ZEROED_ALLOCATOR() = default;
    template <class U> ZEROED_ALLOCATOR(const ZEROED_ALLOCATOR<U> &) {}
    T *allocate(size_t n)
    {
        if (void *p = std::calloc(n ? n : 1, sizeof(T)))
            return static_cast<T *>(p);
        throw std::bad_alloc();
    }
    void deallocate(T *p, size_t) { std::free(p); }
    template <class U> void construct(U *) {}
    template <class U, class... A> void construct(U *p, A &&...a)
    {
        ::new (static_cast<void *>(p)) U(std::forward<A>(a)...);
    }
    template <class U> bool operator==(const ZEROED_ALLOCATOR<U> &) const { return true; }
    template <class U> bool operator!=(const ZEROED_ALLOCATOR<U> &) const { return false; }
};

class BITSTREAM {
public:
    static const uint32_t GUARD = 0xC0C0C0C0u;

    // A stream of bits, all zero or all one; producer position at the end.
    explicit BITSTREAM(uint32_t bits = 0, bool ones = false);
    // A stream of at most 32 bits holding value.
    static BITSTREAM of_value(uint32_t bits, uint32_t value);
    virtual ~BITSTREAM() = default;

    // Told how far a consumer has read.
    virtual void consumed(uint32_t /*position*/) {}
    // Told that more bits are valid.
    virtual void produced() {}
    // Asked to make bits valid; the base has nothing to wait for.
    virtual bool need(uint32_t /*bits*/) { return false; }

    // Sets the length, growing the buffer when needed; the words, or none
    // when memory runs out (the stream then stays as it was).
    uint32_t *resize(uint32_t bits);
    // Takes bits (at most the capacity) afresh in the same memory, whose
    // contents are left as they are: for a buffer that is kept and filled
    // again before it is read.
    void reuse(uint32_t bits);
    void assign(const BITSTREAM &other);

    uint32_t get_bits(uint32_t pos, unsigned count) const;
    void set_bits(uint32_t pos, uint32_t value, unsigned count);
    // count bits from pos become zeros (those past the length stay out).
    void clear_bits(uint32_t pos, uint32_t count);
    void and_bits(uint32_t pos, const BITSTREAM &other);
    bool equals(const BITSTREAM &other) const;
    bool equals_masked(const BITSTREAM &mask, const BITSTREAM &expected) const;
    void invert();
    void drop_front(uint32_t n);

    // "(A5)": hexadecimal digits (radix 16 and above) or binary ones, most
    // significant first; a fully masked digit is "X", a partly masked one
    // "#" and the digit.  The text fits size bytes with its terminator;
    // when it would not, the most significant digits give way to "(...".
    std::string format_hex(size_t size, uint32_t first, uint32_t count, unsigned radix,
                           const BITSTREAM *mask = nullptr) const;

    uint32_t length() const { return length_; }
    uint32_t capacity_words() const { return static_cast<uint32_t>(words_.size() - 1); }
    uint32_t *words() { return words_.data(); }
    const uint32_t *words() const { return words_.data(); }
    bool guard_intact() const { return words_.back() == GUARD; }

    uint32_t consumer_pos = 0;
    uint32_t producer_pos = 0;

private:
    bool get_bit(uint32_t pos) const;
    void clear_spare();

    uint32_t length_ = 0;
    // The capacity words and the guard.
    std::vector<uint32_t, ZEROED_ALLOCATOR<uint32_t>> words_;
};

// Reverses the bit order of every byte in place.
void reverse_bytes(unsigned char *buf, size_t n);
unsigned char reverse_bits(unsigned char b);
