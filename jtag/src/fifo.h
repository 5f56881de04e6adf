// Transmit and receive queues that bind bit streams to the stream channels
// of a client connection.  A transmit stream offers captured bits in whole
// 32-bit words while a scan still runs; a receive stream takes a client's
// packets straight into its word buffer.
#pragma once

#include "bitstream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class RXBITSTREAM;

// What a queue needs of its connection.
class STREAM_OWNER {
public:
    virtual ~STREAM_OWNER() = default;
    // Stream bytes taken out of receive queues, for progress notices.
    virtual void data_consumed(uint32_t /*bytes*/) {}
    // A transmit stream gained data worth sending.
    virtual void push_streams() {}
    // Reads the client's data until rx holds bits valid bits; false when
    // that cannot happen.
    virtual bool wait_bits(RXBITSTREAM & /*rx*/, uint32_t /*bits*/) { return false; }
};

enum : uint16_t { FIFO_DETACHED = 0xFFFF };

class TXFIFO {
public:
    explicit TXFIFO(STREAM_OWNER *owner) : owner_(owner) {}
    virtual ~TXFIFO() = default;
    virtual size_t byte_size() const = 0;
    // Bytes it can give now, at most limit; 0 when exhausted; negative when
    // it has nothing yet but will.
    virtual long available(size_t limit) = 0;
    // The next n bytes (n as available allowed), handed out.
    virtual unsigned char *take(size_t n) = 0;

    void attach(uint16_t channel, bool in_turn)
    {
        channel_ = channel;
        in_turn_ = in_turn;
    }
    void detach() { channel_ = FIFO_DETACHED; }
    uint16_t channel() const { return channel_; }
    bool in_turn() const { return in_turn_; }

protected:
    STREAM_OWNER *owner_;
    uint16_t channel_ = FIFO_DETACHED;
    bool in_turn_ = false;
};

class RXFIFO {
public:
    explicit RXFIFO(STREAM_OWNER *owner) : owner_(owner) {}
    virtual ~RXFIFO() = default;
    // Where n arriving bytes may be stored, or none.
    virtual unsigned char *room(size_t n) = 0;
    // n bytes were stored; true when the queue is complete.
    virtual bool arrived(size_t n) = 0;
    virtual void finished() { channel_ = FIFO_DETACHED; }
    // Bytes the queue still expects from its client.
    virtual size_t missing_bytes() const { return 0; }

    void attach(uint16_t channel) { channel_ = channel; }
    uint16_t channel() const { return channel_; }

protected:
    STREAM_OWNER *owner_;
    uint16_t channel_ = FIFO_DETACHED;
};

class TXBITSTREAM : public TXFIFO, public BITSTREAM {
public:
    TXBITSTREAM(STREAM_OWNER *owner, uint32_t bits);
    size_t byte_size() const override { return (uint64_t(length()) + 7) / 8; }
    // "Not yet" while streaming is off: a stream that a repeated scan
    // rewrites must not leave before its last attempt.
    long available(size_t limit) override;
    unsigned char *take(size_t n) override;
    void produced() override;

    bool streaming = true;
    bool reverse = false;

private:
    size_t handed_ = 0;
};

class RXBITSTREAM : public RXFIFO, public BITSTREAM {
public:
    RXBITSTREAM(STREAM_OWNER *owner, uint32_t bits, bool streaming);
    ~RXBITSTREAM() override;
    unsigned char *room(size_t n) override;
    bool arrived(size_t n) override;
    void consumed(uint32_t position) override;
    size_t missing_bytes() const override
    {
        return static_cast<size_t>((uint64_t(length()) + 7) / 8 - producer_pos / 8);
    }
    // Waits for the client's data while the stream is bound to a channel;
    // true once bits are valid.
    bool need(uint32_t bits) override;

    bool attached() const { return attached_; }
    bool reverse = false;
    // The same memory takes bits afresh (reuse); what the stream took
    // before is reported as consumed first.
    void restart(uint32_t bits);
    // Everything it took counts as consumed (as when it goes).
    void report_all();

private:
    uint32_t reported_ = 0; // bytes reported as consumed
    bool streaming_;
    bool attached_ = true;
};

// Bytes a client uploads on a stream channel.  A fixed-size queue takes
// exactly its size: data beyond it detaches the queue.
class RXRAWFIFO : public RXFIFO {
public:
    RXRAWFIFO(STREAM_OWNER *owner, size_t size, bool fixed_size = true);
    ~RXRAWFIFO() override;
    RXRAWFIFO(const RXRAWFIFO &) = delete;
    RXRAWFIFO &operator=(const RXRAWFIFO &) = delete;
    unsigned char *room(size_t n) override;
    bool arrived(size_t n) override;

    bool full() const { return fill_ >= end_; }
    bool attached() const { return attached_; }
    const unsigned char *data() const { return buf_; }
    size_t size() const { return fill_; }

private:
    unsigned char *buf_ = nullptr;
    size_t fill_ = 0, end_ = 0;
    bool attached_ = true, fixed_;
};

// Bytes that another stream's memory holds, handed out as they are made
// ready (the echo's data, inverted where it arrived): the queue keeps that
// stream alive until it has been sent.
class TXVIEWFIFO : public TXFIFO {
public:
    TXVIEWFIFO(STREAM_OWNER *owner, std::shared_ptr<BITSTREAM> source, size_t bytes)
        : TXFIFO(owner), source_(std::move(source)), bytes_(bytes)
    {
    }
    size_t byte_size() const override { return bytes_; }
    long available(size_t limit) override;
    unsigned char *take(size_t n) override;
    // The first bytes are ready (whole words until the last).
    void ready(size_t bytes);

private:
    std::shared_ptr<BITSTREAM> source_;
    size_t bytes_, ready_ = 0, handed_ = 0;
};

// A list reply: bytes built at once, handed out in chunks of any size.
class TXLISTFIFO : public TXFIFO {
public:
    TXLISTFIFO(STREAM_OWNER *owner, std::string bytes) : TXFIFO(owner), bytes_(std::move(bytes)) {}
    size_t byte_size() const override { return bytes_.size(); }
    long available(size_t limit) override;
    unsigned char *take(size_t n) override;

private:
    std::string bytes_;
    size_t handed_ = 0;
};
