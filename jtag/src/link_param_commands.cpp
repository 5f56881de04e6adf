// Named chain parameters and the chain monitor: SET/GET PARAMETER, their
// block forms, SET CHAIN MONITOR and the monitor notices it asks for.
#include "jtag_server_link.h"

#include "hardware_registry.h"
#include "platform.h"

#include <algorithm>
#include <cstdlib>

namespace {

enum : uint8_t {
    CMD_SET_PARAMETER = 0xAA,
    CMD_GET_PARAMETER = 0xAB,
    CMD_SET_PARAMETER_BLOCK = 0xAC,
    CMD_GET_PARAMETER_BLOCK = 0xAD,
    CMD_SET_CHAIN_MONITOR = 0xBE,
};

const uint32_t BLOCK_MAX = 3072;

} // namespace

void JTAG_SERVER_LINK::send_monitor_data(uint32_t chain_id, const unsigned char *record, size_t len,
                                         uint32_t ms)
{
    for (const auto &n :
         chain_monitor::monitor_notices(monitor_scrambler_, chain_id, record, len, ms))
        link_.send_packet(1, n.data(), n.size(), false); // never waits for the monitor
}

int JTAG_SERVER_LINK::param_command(uint8_t code, Reader &r)
{
    if (code != CMD_SET_PARAMETER && code != CMD_GET_PARAMETER && code != CMD_SET_PARAMETER_BLOCK &&
        code != CMD_GET_PARAMETER_BLOCK && code != CMD_SET_CHAIN_MONITOR)
        return -1;
    uint32_t number;
    if (!r.num(number))
        return JS_MALFORMED;
    if (code == CMD_SET_CHAIN_MONITOR) {
        uint32_t raw, on, guard;
        if (!r.num(raw) || !r.num(on) || !r.num(guard))
            return JS_MALFORMED;
        if (guard != chain_monitor::GUARD_A && guard != chain_monitor::GUARD_B)
            return JS_WRONG;
        JTAG_SERVER_CHAIN *chain = chain_by_number(number);
        if (!chain)
            return JS_NO_CHAIN;
        monitor_scrambler_.seed(plat_ticks() ^ static_cast<uint32_t>(std::rand()));
        return chain->set_monitor(this, on != 0, raw != 0);
    }

    std::string name;
    if (!r.str(name))
        return JS_MALFORMED;
    uint32_t value = 0, length = 0, input = 0;
    // Arguments are read in full before the chain is looked at.  The buffer
    // starts zeroed so a cable never hands back bytes of an earlier command.
    std::vector<unsigned char> block(BLOCK_MAX, 0);
    unsigned char *buffer = block.data();
    switch (code) {
    case CMD_SET_PARAMETER:
        if (!r.num(value))
            return JS_MALFORMED;
        break;
    case CMD_SET_PARAMETER_BLOCK:
        if (!r.num(length) || length > BLOCK_MAX || !r.bytes(buffer, length))
            return JS_MALFORMED;
        break;
    case CMD_GET_PARAMETER_BLOCK:
        if (!r.num(length) || length == 0 || length > BLOCK_MAX)
            return JS_MALFORMED;
        if (r.more() && (!r.num(input) || input > BLOCK_MAX || !r.bytes(buffer, input)))
            return JS_MALFORMED;
        break;
    default:
        break;
    }
    JTAG_SERVER_CHAIN *chain = chain_by_number(number);
    if (!chain)
        return JS_NO_CHAIN;
    JTAG_SERVER_CONNECTION *self = this;
    if (chain->lock_holder != self)
        return JS_NOT_LOCKED;
    hold_cable(chain); // a cable's parameter may talk to the hardware
    switch (code) {
    case CMD_SET_PARAMETER:
        return chain->param_set(self, name, value);
    case CMD_SET_PARAMETER_BLOCK:
        return chain->param_set_block(self, name, buffer, length);
    case CMD_GET_PARAMETER: {
        uint8_t st = chain->param_get(self, name, value);
        if (st <= 2)
            put_num(value);
        return st;
    }
    default: {
        size_t len = length;
        uint8_t st = chain->param_get_block(self, name, reinterpret_cast<char *>(buffer), len);
        if (st <= 2) {
            // A cable that claims more than it was given is not believed.
            len = std::min<size_t>(len, length);
            put_num(static_cast<uint32_t>(len));
            put_bytes(buffer, len);
        }
        return st;
    }
    }
}
