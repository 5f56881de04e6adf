// The commands whose data travels as bit streams: data-register accesses of
// one or several devices and their repeated forms, free TMS sequences, and
// the passive- and active-serial streams; and the plumbing they share,
// which binds a command's streams to the connection's stream channels.
#include "device_access.h"
#include "device_dr_access.h"
#include "device_handle.h"
#include "device_sequence.h"
#include "jtag_server_link.h"
#include "serial_streams.h"

#include <algorithm>
#include <cassert>
#include <new>

namespace {

enum : uint8_t {
    CMD_ACCESS_DR = 0xC7,
    CMD_ACCESS_DR_MULTIPLE = 0xC8,
    CMD_ANY_SEQUENCE = 0xC9,
    CMD_DR_REPEAT_COMPLEMENT = 0xCD,
    CMD_DR_REPEAT = 0xD1,
    CMD_DR_REPEAT_MULTIPLE = 0xD2,
    CMD_ACTIVE_SERIAL = 0xE8,
    CMD_ACTIVE_SERIAL_POLL = 0xE9,
    CMD_PASSIVE_SERIAL = 0xEF,
};

// Where client data arrives and captured data leaves.
const unsigned DATA_CHANNEL = 4;
// The check streams of the repeated forms: mask, expected value, guard mask
// and guard value, in this order on channels 5 to 8.
const unsigned CHECK_CHANNEL = 5;

}  // namespace

JTAG_SERVER_LINK::STREAMS::~STREAMS() {
    for (auto &rx : rx_)
        link_.link_.detach_rx(rx.get());
}

RXBITSTREAM *JTAG_SERVER_LINK::STREAMS::receive(unsigned channel, uint32_t bits, bool streaming,
                                                bool reversed) {
    assert(channel >= 4 && channel <= 8);
    try {
        rx_.push_back(std::make_unique<RXBITSTREAM>(&link_.link_, bits, streaming));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    RXBITSTREAM *rx = rx_.back().get();
    rx->reverse = reversed;
    // An empty stream is complete as it is; bound, it would swallow the
    // next packet of its channel.
    if (bits > 0)
        link_.link_.attach_rx(rx, static_cast<uint16_t>(channel - 4));
    return rx;
}

bool JTAG_SERVER_LINK::STREAMS::complete(RXBITSTREAM &s) { return s.need(s.length()); }

TXBITSTREAM *JTAG_SERVER_LINK::STREAMS::transmit(JTAG_SERVER_CHAIN &chain, uint32_t bits,
                                                 bool streaming, bool reversed, bool queued) {
    std::unique_ptr<TXBITSTREAM> tx;
    try {
        tx = std::make_unique<TXBITSTREAM>(&link_.link_, bits);
        if (queued)
            tx_.reserve(tx_.size() + 1);
        else
            held_.reserve(held_.size() + 1);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    tx->streaming = streaming;
    tx->reverse = reversed;
    chain_ = &chain;
    TXBITSTREAM *p = tx.get();
    if (!queued) {
        held_.push_back(std::move(tx));
        return p;
    }
    link_.link_.attach_tx(tx.release(), DATA_CHANNEL - 4, false);
    tx_.push_back(p);
    link_.set_flush_chain(&chain);
    return p;
}

void JTAG_SERVER_LINK::STREAMS::queue_held() {
    for (auto &tx : held_) {
        TXBITSTREAM *p = tx.release();
        link_.link_.attach_tx(p, DATA_CHANNEL - 4, false);
        tx_.push_back(p);
    }
    if (!held_.empty())
        link_.set_flush_chain(chain_);
    held_.clear();
}

// Keeps the queued streams that are still the connection's, holds them
// back, and flushes what the scans captured for them; false when none is
// left.
bool JTAG_SERVER_LINK::STREAMS::settle_transmits() {
    // A stream the connection already sent to its end is gone.
    auto gone = [this](TXBITSTREAM *tx) { return !link_.link_.holds_tx(tx); };
    tx_.erase(std::remove_if(tx_.begin(), tx_.end(), gone), tx_.end());
    if (tx_.empty())
        return false;
    for (TXBITSTREAM *tx : tx_)
        tx->streaming = false;
    if (chain_->capture_outstanding() > 0)
        flush_reads(*chain_);
    return true;
}

void JTAG_SERVER_LINK::STREAMS::drop_transmits() {
    if (settle_transmits())
        for (TXBITSTREAM *tx : tx_)
            link_.link_.detach_tx(tx);
    tx_.clear();
}

void JTAG_SERVER_LINK::STREAMS::release_transmits() {
    if (!settle_transmits())
        return;
    for (TXBITSTREAM *tx : tx_)
        tx->producer_pos = tx->length();
    for (TXBITSTREAM *tx : tx_) {
        tx->streaming = true;
        tx->produced();  // may retire it: not touched again
    }
    tx_.clear();
}

int JTAG_SERVER_LINK::stream_command(uint8_t /*code*/, Reader & /*r*/) { return -1; }
