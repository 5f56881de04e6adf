// The capture record behind every IR shift of the engine: when its last bit
// has arrived it checks what the IR chain captured (each device's ...01
// pattern, the chain length) and feeds the status watches.
#pragma once

#include "bitstream.h"
#include "jtag_server_chain.h"

class JTAG_SERVER_CHAIN::IR_BITSTREAM : public BITSTREAM {
public:
    IR_BITSTREAM(JTAG_SERVER_CHAIN *chain, uint32_t bits, int owner)
        : BITSTREAM(bits), chain(chain), owner(owner)
    {
        producer_pos = 0;
    }
    // Once whole, runs the chain's check, which deletes the record.
    void produced() override;

    JTAG_SERVER_CHAIN *chain;
    int owner;
};
