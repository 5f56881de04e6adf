// A client's open handle on one device of a detected chain, or on the whole
// chain.  The handle owns its place in the device's handle list, its
// instruction claims, the device lock while it holds it, its status watch
// and its data-register poll.  A handle whose device went away (the chain was scanned again or
// removed) stays in its connection's table as a dead handle until closed.
#pragma once

#include "bitstream.h"
#include "jtag_server_chain.h"

#include <cstdint>
#include <string>

class JTAG_SERVER_DEVICE : public JTAG_SERVER_BLOCKER {
public:
    enum : uint32_t {
        TYPE_DEVICE = 1,  // OPEN DEVICE
        TYPE_RAW = 2,     // whole chain, raw access
        TYPE_PASSIVE = 4, // whole chain, passive-serial stream
        TYPE_ACTIVE = 8,  // whole chain, active-serial stream
    };
    // Claim code bits above the kind byte.
    enum : uint32_t {
        CLAIM_SHARED = 0x100,
        CLAIM_SELECTOR = 0x200,
        CLAIM_NEEDS_SELECTOR = 0x400,
    };

    JTAG_SERVER_DEVICE(JTAG_SERVER_CONNECTION *conn, uint32_t number, const std::string &name)
        : name(name), connection(conn), number(number)
    {
    }
    // Closes the handle first.
    ~JTAG_SERVER_DEVICE() override;
    JTAG_SERVER_DEVICE(const JTAG_SERVER_DEVICE &) = delete;
    JTAG_SERVER_DEVICE &operator=(const JTAG_SERVER_DEVICE &) = delete;

    JTAG_SERVER_CONNECTION *owner() override { return connection; }
    std::string blocker_name() const override { return name; }

    // Gives up the device lock, stops the watch, releases the cable and the
    // claims and leaves the device; the handle is dead afterwards.
    void close();
    bool dead() const { return chain == nullptr; }
    // The device this handle is open on, or none for a dead handle.
    CHAIN_DEVICE *chain_device() const;
    // Claim flags of instruction value v on the handle's device: bit 0 a
    // selector instruction, bit 1 one that needs the selector.
    uint32_t claim_flags_of(uint32_t v) const;

    // Only the codes a client may give.
    static bool claim_code_accepted(uint32_t code);
    // Two claims on the same key collide unless both are shared and agree
    // above the kind byte.
    static bool claims_conflict(uint32_t a, uint32_t b);

    std::string name;
    JTAG_SERVER_CONNECTION *connection;
    uint32_t number;
    JTAG_SERVER_CHAIN *chain = nullptr;
    int device = -1; // index in the chain's device list
    uint32_t type = 0;
    bool locked = false;
    uint32_t ir_count = 0;
    uint32_t claim_flags = 0;
    BITSTREAM handle_ir;
    int ir_tag = -1;
    BITSTREAM selector_ir;
    int selector_tag = -1;
    BITSTREAM selector_value;
    uint8_t last_state = TAP_UPDATE_IR;
    uint32_t watch_mask = 0, watch_expected = 0, watch_period = 0;
    // The data-register access the chain poll repeats while the chain is
    // free, and what its masked read window must keep reading.
    struct DR_POLL {
        uint32_t length = 0, flags = 0, write_offset = 0, read_offset = 0;
        BITSTREAM write, mask, expected;
        BITSTREAM capture;   // the last read window, as long as mask
        uint32_t period = 0; // ms; 0: no poll
        uint32_t deadline = 0;
    } dr_poll;
};
