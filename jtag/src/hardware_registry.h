// The hardware registry: the built-in hardware kinds, creation of a cable
// from a kind name and a port, and the hardware that clients added, saved in
// the server configuration under "Device<chain id>" and created again at
// start-up.
#pragma once

#include "jtag_server_chain.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct HARDWARE_TYPE {
    const char *name;
    size_t compared_length;
    // Makes the cable; null for a kind that has no driver on this platform.
    uint8_t (*create)(const std::string &port, uint32_t requested, JTAG_SERVER_CHAIN **out);
    // Ports of the kind from index on: true with the next one (index
    // advanced) and a number for the client; null when the kind has none.
    bool (*enumerate)(uint32_t &index, std::string &port, uint32_t &flag);
};

extern const HARDWARE_TYPE hardware_types[3];

// The row whose name's first compared_length characters equal the name's,
// without regard to case; none when no row matches.
const HARDWARE_TYPE *find_hardware_type(const std::string &name);

// 0 and the new chain, 36 when that kind and port are served already, 32 for
// no such kind, 83 when the chain table is full.  Names that are no
// built-in kind are plug-in kinds.
uint8_t create_hardware(const std::string &name, const std::string &port, uint32_t requested,
                        const std::string &text, JTAG_SERVER_CHAIN **out);

// A chain of the table whose hardware name matches name over length
// characters (0: the whole name), without regard to case, serves port.
bool hardware_present(const std::string &name, size_t length, const std::string &port);

JTAG_SERVER_CHAIN *chain_by_number(uint32_t number);

// "Device<id>\Type", "\Port" and "\Name" of the chain, unless it is a
// cable that is not saved; a section the file holds already is never
// written over (another id with the same low byte is taken instead).  The
// chain is out of reach until then.  0; 83 when the entry could not be
// stored: the chain is then deleted.
uint8_t save_configured_hardware(JTAG_SERVER_CHAIN *chain);

// 36 while the chain is in use, 45 for a cable that is not saved, 83 when
// its entry could not be taken out of the file (the chain then stays);
// otherwise the chain forgets its port, its entry goes and the chain is
// deleted: 0.
uint8_t remove_hardware(JTAG_SERVER_CHAIN *chain);

// Creates the saved hardware again, each chain held by the section it was
// found in (none is rewritten).
void load_configured_hardware();

// Automatic detection: the cables that find themselves (USB) and the
// plug-in hardware attached now.
void refresh_detected_hardware();

// Deletes every chain (at the end of the server run).
void delete_all_hardware();

// Each saved value is at most this long.
enum : size_t { HARDWARE_VALUE_MAX = 63 };
