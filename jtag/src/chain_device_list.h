// A chain's device list and what clients hold on it: the devices in chain
// order (index 0 nearest TDO), the handles open on them with their
// instruction claims, the device lock, the status watches and the DR polls.
// It is a member of its JTAG_SERVER_CHAIN and works through that chain's
// TAP, cable and chain lock (device_handle.cpp).
#pragma once

#include "bitstream.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class JTAG_SERVER_BLOCKER;
class JTAG_SERVER_CHAIN;
class JTAG_SERVER_CONNECTION;
class JTAG_SERVER_DEVICE;

// One instruction claim of an open handle, kept per device under the key
// (low byte of the code, number).
struct CHAIN_CLAIM {
    uint32_t code;
    JTAG_SERVER_DEVICE *owner;
};
using CHAIN_CLAIM_KEY = std::pair<uint8_t, uint32_t>;

// One device of a detected chain; index 0 of the list is nearest TDO.
struct CHAIN_DEVICE {
    std::string name; // at most 31 characters; empty for an unknown part
    JTAG_SERVER_CHAIN *chain = nullptr;
    uint32_t extra_bits = 0;
    int position = 0;
    int ir_position = -1;
    uint32_t captured_ir = 0;
    uint32_t idcode = 0;
    uint32_t idcode_mask = 0;
    uint8_t ir_length = 0;
    uint32_t features = 0;
    uint32_t capture_ir_mask = 0xFFFFFFFCu;
    uint32_t capture_ir_value = 1;
    bool ir_length_known = false;
    bool capture_check = true;
    BITSTREAM selector;
    // The list only grows while no handle is open, so these stay empty in
    // every copy that growth makes.
    std::multimap<CHAIN_CLAIM_KEY, CHAIN_CLAIM> claims;
    std::vector<JTAG_SERVER_DEVICE *> handles;
};

class CHAIN_DEVICE_LIST : private std::vector<CHAIN_DEVICE> {
public:
    explicit CHAIN_DEVICE_LIST(JTAG_SERVER_CHAIN &chain) : chain_(chain) {}
    CHAIN_DEVICE_LIST(const CHAIN_DEVICE_LIST &) = delete;
    CHAIN_DEVICE_LIST &operator=(const CHAIN_DEVICE_LIST &) = delete;

    // The list itself; detection fills it while no handle is open.
    using std::vector<CHAIN_DEVICE>::value_type;
    using std::vector<CHAIN_DEVICE>::iterator;
    using std::vector<CHAIN_DEVICE>::const_iterator;
    using std::vector<CHAIN_DEVICE>::begin;
    using std::vector<CHAIN_DEVICE>::end;
    using std::vector<CHAIN_DEVICE>::size;
    using std::vector<CHAIN_DEVICE>::empty;
    using std::vector<CHAIN_DEVICE>::resize;
    using std::vector<CHAIN_DEVICE>::push_back;
    using std::vector<CHAIN_DEVICE>::clear;
    using std::vector<CHAIN_DEVICE>::back;
    using std::vector<CHAIN_DEVICE>::operator[];
    const std::vector<CHAIN_DEVICE> &list() const { return *this; }

    // Handles and claims.  The device number counts from the TDI end.
    // holder names whoever is in the way when the answer is 36 or 43.
    uint8_t open_device(JTAG_SERVER_CONNECTION *conn, uint32_t handle_number,
                        uint32_t client_device, const std::string &name,
                        const std::vector<std::pair<uint32_t, uint32_t>> &claims,
                        JTAG_SERVER_DEVICE **out, JTAG_SERVER_BLOCKER **holder);
    // Types 1 raw chain access, 2 passive-serial and 3 active-serial stream.
    uint8_t open_entire_chain(JTAG_SERVER_CONNECTION *conn, uint32_t handle_number,
                              const std::string &name, uint32_t type, JTAG_SERVER_DEVICE **out,
                              JTAG_SERVER_BLOCKER **holder);
    // Before the list is replaced: every open handle becomes dead.
    void kill_handles();
    // From the chain's destructor: handles go dead without touching the
    // cable.
    void drop_handles();
    // The first open handle on any device, or none.
    JTAG_SERVER_DEVICE *first_handle() const;
    bool any_open_handles() const;

    // The device lock: 0 and the handle holds it, or 36 and the holder;
    // in the order asked for, as the chain lock (moving: as for it).
    uint8_t lock_device(JTAG_SERVER_DEVICE *handle, JTAG_SERVER_BLOCKER **holder,
                        bool moving = false);
    // keep: the lock moves elsewhere; no flush, no wake-up.  False when the
    // handle held no lock.
    bool unlock_device(JTAG_SERVER_DEVICE *handle, bool keep);
    JTAG_SERVER_BLOCKER *device_lock_holder = nullptr;

    // Status watches and DR polls of the handles.
    uint8_t set_status_watch(JTAG_SERVER_DEVICE *handle, uint32_t mask, uint32_t expected,
                             uint32_t period_ms);
    // Arms (or with period 0 or an all-zero mask disarms) the handle's DR
    // poll.  write, mask and expected may be null for no bits; they are
    // copied.
    uint8_t set_dr_poll(JTAG_SERVER_DEVICE *handle, uint32_t length, uint32_t flags,
                        uint32_t write_offset, BITSTREAM *write, uint32_t read_offset,
                        BITSTREAM *mask, BITSTREAM *expected, uint32_t period_ms);
    // The handle's poll ends and it leaves the polled list.
    void stop_dr_poll(JTAG_SERVER_DEVICE *handle);
    // Handles with an armed DR poll, in the order they were armed.
    std::vector<JTAG_SERVER_DEVICE *> polled;

private:
    // Ends a scan that a released lock left open: on to Update-DR.
    void finish_scan();

    JTAG_SERVER_CHAIN &chain_;
};
