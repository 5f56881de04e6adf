// Stream queue arithmetic: whole words while a stream is being produced,
// the rounded-up rest at its end; packets only on word boundaries.
#include "fifo.h"

#include <algorithm>
#include <cstdlib>

// Keeps count of the bytes produced, handed out, stored and consumed, so that data moves between a
// queue's own memory and a connection without an extra buffer. Sending goes in pairs: available()
// settles the size, then take() gives the address and moves handed_ on. Receiving mirrors it:
// room() gives the address, the caller stores the bytes there, and arrived() moves the fill
// position. Bit streams call back through owner_ to push data, wait for bits or report progress.
TXBITSTREAM::TXBITSTREAM(STREAM_OWNER *owner, uint32_t bits) : TXFIFO(owner), BITSTREAM(bits)
{
    producer_pos = 0;
}

// For 70 bits (9 bytes) with 50 produced, 6 bytes are whole but 4 are offered. Once all 70 are in,
// the other 5 go out, as 4 and then 1 under a limit of 4.
long TXBITSTREAM::available(size_t limit)
{
    if (!streaming)
        return -1;
    size_t n;
    if (producer_pos >= length()) {
        n = byte_size() - handed_;
        if (n == 0)
            return 0;
    } else {
        size_t whole = producer_pos / 8;
        n = whole > handed_ ? whole - handed_ : 0;
        if (n < 4)
            return -1;
        n &= ~size_t(3);
    }
    // Every chunk but the last ends on a word boundary.
    if (n > limit)
        n = limit & ~size_t(3);
    // Zero would read as exhausted, so a limit below 4 that leaves no whole word answers -1.
    return n ? static_cast<long>(n) : -1;
}

unsigned char *TXBITSTREAM::take(size_t n)
{
    unsigned char *at = reinterpret_cast<unsigned char *>(words()) + handed_;
    // The bytes are reversed in the stream's own memory, so each may pass here just once; handed_
    // sees to that.
    if (reverse)
        reverse_bytes(at, n);
    handed_ += n;
    return at;
}

void TXBITSTREAM::produced()
{
    if (!streaming || channel_ == FIFO_DETACHED || !owner_)
        return;
    if (producer_pos >= length() || producer_pos / 8 - handed_ > 4095)
        owner_->push_streams();
}

RXBITSTREAM::RXBITSTREAM(STREAM_OWNER *owner, uint32_t bits, bool streaming)
    : RXFIFO(owner), BITSTREAM(bits), streaming_(streaming)
{
    producer_pos = 0;
}

RXBITSTREAM::~RXBITSTREAM()
{
    report_all();
}

void RXBITSTREAM::report_all()
{
    uint32_t total = static_cast<uint32_t>((uint64_t(length()) + 7) / 8);
    if (owner_ && total > reported_)
        owner_->data_consumed(total - reported_);
    reported_ = total;
}

void RXBITSTREAM::restart(uint32_t bits)
{
    // Comes before reuse(), because the total is worked out from the length() of the old contents.
    report_all();
    reuse(bits);
    reported_ = 0;
    attached_ = true;
    channel_ = FIFO_DETACHED;
}

unsigned char *RXBITSTREAM::room(size_t n)
{
    uint64_t total = (uint64_t(length()) + 7) / 8;
    if (producer_pos % 32 || producer_pos / 8 + n > total)
        return nullptr;
    return reinterpret_cast<unsigned char *>(words()) + producer_pos / 8;
}

bool RXBITSTREAM::arrived(size_t n)
{
    if (!room(n)) {
        attached_ = false;
        return producer_pos >= length();
    }
    // room() gives the address of the new bytes only until producer_pos moves, so the reversal
    // comes first.
    if (reverse)
        reverse_bytes(room(n), n);
    producer_pos =
        static_cast<uint32_t>(std::min<uint64_t>(producer_pos + 8 * uint64_t(n), length()));
    return producer_pos >= length();
}

bool RXBITSTREAM::need(uint32_t bits)
{
    if (producer_pos < bits && attached_ && channel_ != FIFO_DETACHED && owner_)
        owner_->wait_bits(*this, bits);
    // Tested afresh, as the wait can end without the bits or with the stream detached.
    return attached_ && producer_pos >= bits;
}

void RXBITSTREAM::consumed(uint32_t position)
{
    // Whole words only: position 60 gives 7 bytes, counted as 4. report_all() adds the rest.
    uint32_t bytes = (position / 8) & ~3u;
    if (bytes > reported_) {
        if (owner_)
            owner_->data_consumed(bytes - reported_);
        reported_ = bytes;
    }
}

RXRAWFIFO::RXRAWFIFO(STREAM_OWNER *owner, size_t size, bool fixed_size)
    : RXFIFO(owner), fixed_(fixed_size)
{
    if (size) {
        buf_ = static_cast<unsigned char *>(std::malloc(size));
        end_ = buf_ ? size : 0;
        attached_ = buf_ != nullptr;
    }
}

RXRAWFIFO::~RXRAWFIFO()
{
    std::free(buf_);
}

unsigned char *RXRAWFIFO::room(size_t n)
{
    if (n <= end_ - fill_)
        return buf_ + fill_;
    if (fixed_)
        return nullptr;
    void *grown = std::realloc(buf_, fill_ + n);
    if (!grown)
        return nullptr;
    // The block may have moved, so an address from an earlier room() no longer holds.
    buf_ = static_cast<unsigned char *>(grown);
    end_ = fill_ + n;
    return buf_ + fill_;
}

bool RXRAWFIFO::arrived(size_t n)
{
    if (n > end_ - fill_) {
        attached_ = false;
        return true;
    }
    fill_ += n;
    return fixed_ && full();
}

long TXVIEWFIFO::available(size_t limit)
{
    size_t n = ready_ - handed_;
    if (ready_ >= bytes_) {
        if (n == 0)
            return 0;
    } else {
        n &= ~size_t(3);
        if (n < 4)
            return -1;
    }
    // Every chunk but the last ends on a word boundary.
    if (n > limit)
        n = limit & ~size_t(3);
    return n ? static_cast<long>(n) : -1;
}

unsigned char *TXVIEWFIFO::take(size_t n)
{
    unsigned char *at = reinterpret_cast<unsigned char *>(source_->words()) + handed_;
    handed_ += n;
    return at;
}

void TXVIEWFIFO::ready(size_t bytes)
{
    ready_ = std::min(bytes, bytes_);
    if (channel_ != FIFO_DETACHED && owner_ && (ready_ >= bytes_ || ready_ - handed_ > 4095))
        owner_->push_streams();
}

long TXLISTFIFO::available(size_t limit)
{
    return static_cast<long>(std::min(bytes_.size() - handed_, limit));
}

unsigned char *TXLISTFIFO::take(size_t n)
{
    unsigned char *at = reinterpret_cast<unsigned char *>(&bytes_[0]) + handed_;
    handed_ += n;
    return at;
}
