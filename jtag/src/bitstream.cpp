// Bit-vector operations and the byte bit-reversal table.
#include "bitstream.h"

#include <algorithm>
#include <new>

namespace {

uint32_t words_for(uint32_t bits)
{
    // The sum is made in 64 bits so that lengths near the 32-bit limit don't wrap. 0 bits need 0
    // words, 32 need 1 and 33 need 2.
    return static_cast<uint32_t>((uint64_t(bits) + 31) / 32);
}

uint32_t low_mask(unsigned count)
{
    // Shifting a 32-bit value by 32 is undefined, so a full word is handled apart; a count of 5
    // gives 0x1F.
    return count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1;
}

} // namespace

// The extra word holds the guard, so even an empty stream has one word and words_.back() is valid.
BITSTREAM::BITSTREAM(uint32_t bits, bool ones) : length_(bits), words_(words_for(bits) + 1)
{
    if (ones)
        std::fill(words_.begin(), words_.end(), 0xFFFFFFFFu);
    words_.back() = GUARD;
    // With ones set, the fill also reached bits past the length. For 40 bits this cuts word 1 back
    // to 0xFF.
    clear_spare();
    producer_pos = bits;
}

BITSTREAM BITSTREAM::of_value(uint32_t bits, uint32_t value)
{
    BITSTREAM s(bits > 32 ? 32 : bits);
    s.set_bits(0, value, s.length_);
    return s;
}

void BITSTREAM::clear_spare()
{
    uint32_t n = words_for(length_);
    if (length_ % 32)
        words_[n - 1] &= low_mask(length_ % 32);
    // The bound stops one word short of the end, which keeps the guard from being wiped.
    for (size_t i = n; i + 1 < words_.size(); ++i)
        words_[i] = 0;
}

uint32_t *BITSTREAM::resize(uint32_t bits)
{
    uint32_t need = words_for(bits);
    if (need > capacity_words()) {
        try {
            // The new words come zeroed from the allocator, so only the old capacity is copied,
            // without its guard. Members change only at the swap, which is why a failed allocation
            // leaves the stream as it was.
            std::vector<uint32_t, ZEROED_ALLOCATOR<uint32_t>> grown(need + 1);
            std::copy(words_.begin(), words_.end() - 1, grown.begin());
            grown.back() = GUARD;
            words_.swap(grown);
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
    }
    uint32_t old = length_;
    length_ = bits;
    // Bits cut off are zeroed now, so that a later growth within the capacity doesn't bring them
    // back.
    if (bits < old)
        clear_spare();
    return words_.data();
}

void BITSTREAM::reuse(uint32_t bits)
{
    length_ = std::min(bits, capacity_words() * 32);
    consumer_pos = 0;
    // Unlike the constructor and assign, this starts with no valid bits, since the words still
    // hold the previous contents.
    producer_pos = 0;
}

void BITSTREAM::assign(const BITSTREAM &other)
{
    if (this == &other)
        return;
    words_ = other.words_;
    length_ = other.length_;
    consumer_pos = 0;
    producer_pos = length_;
}

bool BITSTREAM::get_bit(uint32_t pos) const
{
    // The length is tested first, so a position past the end reads as 0 and never touches the
    // guard.
    return pos < length_ && ((words_[pos / 32] >> (pos % 32)) & 1);
}

// A word at a time (two when the bits cross a word boundary); bits past
// the length read as zeros and are never written.
uint32_t BITSTREAM::get_bits(uint32_t pos, unsigned count) const
{
    if (pos >= length_)
        return 0;
    count = static_cast<unsigned>(std::min<uint32_t>({count, 32u, length_ - pos}));
    if (count == 0)
        return 0;
    const unsigned shift = pos % 32;
    // With pos 28 and count 8, word 0 gives the low 4 bits and word 1, shifted up by 4, the high
    // 4. The count is already trimmed to the length, so the second word read always belongs to the
    // stream.
    uint64_t v = words_[pos / 32] >> shift;
    if (shift + count > 32)
        v |= uint64_t(words_[pos / 32 + 1]) << (32 - shift);
    return static_cast<uint32_t>(v) & low_mask(count);
}

void BITSTREAM::set_bits(uint32_t pos, uint32_t value, unsigned count)
{
    if (pos >= length_)
        return;
    count = static_cast<unsigned>(std::min<uint32_t>({count, 32u, length_ - pos}));
    if (count == 0)
        return;
    const unsigned shift = pos % 32;
    // The 64-bit mask spans both words. For pos 28 and count 8 its low half is 0xF0000000 and its
    // high half 0x0000000F, and the bits outside it keep their values.
    const uint64_t mask = uint64_t(low_mask(count)) << shift;
    const uint64_t bits = (uint64_t(value) << shift) & mask;
    uint32_t &w0 = words_[pos / 32];
    w0 = (w0 & ~static_cast<uint32_t>(mask)) | static_cast<uint32_t>(bits);
    if (shift + count > 32) {
        uint32_t &w1 = words_[pos / 32 + 1];
        w1 = (w1 & ~static_cast<uint32_t>(mask >> 32)) | static_cast<uint32_t>(bits >> 32);
    }
}

void BITSTREAM::clear_bits(uint32_t pos, uint32_t count)
{
    if (pos >= length_)
        return;
    uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(pos) + count, length_));
    // Single steps lead up to a word boundary, so that whole words can be filled at once. Clearing
    // 100 bits from 10 takes 22 bits here, words 1 and 2 in the fill, and the last 14 bits at the
    // end.
    while (pos < end && pos % 32) {
        unsigned n = static_cast<unsigned>(std::min<uint32_t>(end - pos, 32 - pos % 32));
        set_bits(pos, 0, n);
        pos += n;
    }
    if (end - pos >= 32) {
        std::fill(words_.begin() + pos / 32, words_.begin() + end / 32, 0u);
        pos = end / 32 * 32;
    }
    if (pos < end)
        set_bits(pos, 0, end - pos);
}

void BITSTREAM::and_bits(uint32_t pos, const BITSTREAM &other)
{
    // Only zeros in other have an effect; bits beyond its end keep their values, as if it
    // continued with ones.
    for (uint32_t i = 0; i < other.length_ && uint64_t(pos) + i < length_; ++i)
        if (!other.get_bit(i))
            words_[(pos + i) / 32] &= ~(1u << ((pos + i) % 32));
}

bool BITSTREAM::equals(const BITSTREAM &other) const
{
    if (length_ != other.length_)
        return false;
    uint32_t n = words_for(length_);
    for (uint32_t i = 0; i < n; ++i) {
        // The last word is compared only up to the length, because reuse can leave old bits behind
        // it.
        uint32_t m = (i + 1 == n && length_ % 32) ? low_mask(length_ % 32) : 0xFFFFFFFFu;
        if ((words_[i] ^ other.words_[i]) & m)
            return false;
    }
    return true;
}

bool BITSTREAM::equals_masked(const BITSTREAM &mask, const BITSTREAM &expected) const
{
    if (length_ != mask.length_ || length_ != expected.length_)
        return false;
    uint32_t n = words_for(length_);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t m = (i + 1 == n && length_ % 32) ? low_mask(length_ % 32) : 0xFFFFFFFFu;
        // A 1 in mask means that the bit is compared. In format_hex a 1 hides the bit instead.
        if ((expected.words_[i] ^ words_[i]) & mask.words_[i] & m)
            return false;
    }
    return true;
}

void BITSTREAM::invert()
{
    uint32_t n = words_for(length_);
    for (uint32_t i = 0; i < n; ++i)
        words_[i] = ~words_[i];
    // The flip also turned the unused bits of the last word into ones.
    clear_spare();
}

void BITSTREAM::drop_front(uint32_t n)
{
    if (n == 0)
        return;
    if (n >= length_) {
        length_ = 0;
        clear_spare();
        return;
    }
    uint32_t left = length_ - n;
    // Working upwards in place is sound because each read starts at or beyond the word being
    // written, so no source bit is overwritten before it is used.
    for (uint32_t i = 0; i < left; i += 32) {
        unsigned count = std::min(32u, left - i);
        words_[i / 32] = get_bits(n + i, count);
    }
    length_ = left;
    clear_spare();
}

std::string BITSTREAM::format_hex(size_t size, uint32_t first, uint32_t count, unsigned radix,
                                  const BITSTREAM *mask) const
{
    if (first > length_)
        first = length_;
    if (count == 0 || count > length_ - first)
        count = length_ - first;
    unsigned per = radix >= 16 ? 4 : 1;
    // Digit texts from the least significant one up.
    std::vector<std::string> digits;
    // Grouping starts at the low end, so a short digit is the most significant one: 10 bits make
    // digits of 4, 4 and 2 bits.
    for (uint32_t at = 0; at < count; at += per) {
        unsigned bits = std::min<uint32_t>(per, count - at);
        uint32_t value = get_bits(first + at, bits);
        uint32_t m = mask ? mask->get_bits(first + at, bits) : 0;
        char d = "0123456789ABCDEF"[value];
        if (m == low_mask(bits))
            digits.push_back("X");
        else if (m)
            digits.push_back(std::string("#") + d);
        else
            digits.push_back(std::string(1, d));
    }
    // The two parentheses; the terminator is added in the comparison below.
    size_t total = 2;
    for (const auto &d : digits)
        total += d.size();
    size_t kept = digits.size();
    if (total + 1 > size) {
        // Keep the least significant digits that fit behind "(...".
        size_t room = size > 6 ? size - 6 : 0;
        size_t used = 0;
        kept = 0;
        while (kept < digits.size() && used + digits[kept].size() <= room)
            used += digits[kept++].size();
    }
    std::string out = kept < digits.size() ? "(..." : "(";
    for (size_t i = kept; i-- > 0;)
        out += digits[i];
    return out + ")";
}

unsigned char reverse_bits(unsigned char b)
{
    static unsigned char table[256];
    static bool built = false;
    if (!built) {
        for (int v = 0; v < 256; ++v) {
            unsigned char r = 0;
            // Bit i moves to bit 7 - i, so 0x01 becomes 0x80 and 0x06 becomes 0x60.
            for (int i = 0; i < 8; ++i)
                if (v & (1 << i))
                    r |= static_cast<unsigned char>(0x80 >> i);
            table[v] = r;
        }
        built = true;
    }
    return table[b];
}

void reverse_bytes(unsigned char *buf, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        buf[i] = reverse_bits(buf[i]);
}
