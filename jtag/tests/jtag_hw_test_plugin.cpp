// A hardware plug-in for the tests: each open port is a chain of the test
// TAP model, or, for a port whose text ends in "PS" or "AS", a
// passive-serial or an active-serial device on the pins (the active one's
// data out is read in the alternate mode).  It offers kinds that differ in
// what the server must do for them (table A with its own pads and
// read-back, table B without), and descriptors the server must refuse.
// Attached ports come from the file that JTAG_HW_TEST_PORTS names (one a
// line; "TP1" without the variable).  Delays pass in simulated time.
#include "jtag_hw_plugin.h"
#include "serial_models.h"
#include "sim_peer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

enum Attached { TAP_CHAIN, PASSIVE_DEVICE, ACTIVE_DEVICE };

struct Instance {
    const JTAG_HW_SERVER_TABLE *table;
    void *chain;
    bool all_tdo;
    Attached attached;
    SimTap tap;
    PassiveSerialModel passive;
    ActiveSerialModel active;
    uint32_t active_busy = 0, active_reply = 0;
    uint64_t now_us = 0;
    std::vector<bool> pending; // TDO not yet returned, from position base
    uint32_t base = 0;
    uint32_t clocks = 0, hold_back = 0, mode = 0, last_pins = 0;
    Instance(const JTAG_HW_SERVER_TABLE *t, void *c, bool b, Attached a,
             const std::vector<SimPeerDevice> &d)
        : table(t), chain(c), all_tdo(b), attached(a), tap(d)
    {
        // After an 8-bit instruction the device answers its reply, with
        // bit 0 (busy) set in the first active_busy sessions.
        active.reply = [this](unsigned session, size_t i) {
            uint32_t v = active_reply | (session < active_busy ? 1u : 0u);
            return i >= 8 && i < 40 && ((v >> (i - 8)) & 1) != 0;
        };
    }
};

Attached attached_to(const char *port)
{
    size_t n = std::strlen(port);
    if (n >= 2 && std::strcmp(port + n - 2, "PS") == 0)
        return PASSIVE_DEVICE;
    if (n >= 2 && std::strcmp(port + n - 2, "AS") == 0)
        return ACTIVE_DEVICE;
    return TAP_CHAIN;
}

// The bits a serial device received, packed least significant first.
int put_bits(const std::vector<bool> &bits, void *data, uint32_t *length)
{
    uint32_t n = std::min<uint32_t>(*length, static_cast<uint32_t>((bits.size() + 7) / 8));
    auto *out = static_cast<unsigned char *>(data);
    std::memset(out, 0, n);
    for (size_t k = 0; k < bits.size() && k / 8 < n; ++k)
        if (bits[k])
            out[k / 8] |= static_cast<unsigned char>(1u << (k % 8));
    *length = n;
    return 0;
}

std::vector<std::unique_ptr<Instance>> instances;

Instance *inst(int h)
{
    return h > 0 && size_t(h) <= instances.size() ? instances[size_t(h) - 1].get() : nullptr;
}

std::vector<SimPeerDevice> chain_devices()
{
    SimPeerDevice a, b;
    a.idcode = 0x0ABCD093;
    a.ir_length = 4;
    b.idcode = 0x01234093;
    b.ir_length = 6;
    return {a, b};
}

int put_port(const std::string &p, char *buffer, int size)
{
    if (size <= 0)
        return 0;
    std::strncpy(buffer, p.c_str(), size_t(size) - 1);
    buffer[size - 1] = '\0';
    return 1;
}

int possible_ports(int index, char *buffer, int size)
{
    static const char *const ports[] = {"TP1", "TP2"};
    return index >= 0 && index < 2 ? put_port(ports[index], buffer, size) : 0;
}

int attached_ports(int index, char *buffer, int size)
{
    std::vector<std::string> ports;
    const char *file = std::getenv("JTAG_HW_TEST_PORTS");
    if (!file) {
        ports.push_back("TP1");
    } else {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                ports.push_back(line);
    }
    return index >= 0 && size_t(index) < ports.size() ? put_port(ports[size_t(index)], buffer, size)
                                                      : 0;
}

int check_port(const char *port)
{
    return std::strncmp(port, "TP", 2) == 0;
}

int open_port(int *handle, const char *port, const JTAG_HW_SERVER_TABLE *table, void *chain,
              bool all_tdo)
{
    instances.push_back(
        std::make_unique<Instance>(table, chain, all_tdo, attached_to(port), chain_devices()));
    *handle = static_cast<int>(instances.size());
    return 1;
}
int open_a(int *h, const char *p, const JTAG_HW_SERVER_TABLE *t, void *c)
{
    return open_port(h, p, t, c, false);
}
int open_b_status(int *h, const char *p, const JTAG_HW_SERVER_TABLE *t, void *c)
{
    return open_port(h, p, t, c, true) ? 0 : 86;
}
// Used only if the server ignores the size gate.
int open_refused(int *, const char *, const JTAG_HW_SERVER_TABLE *, void *)
{
    return 99;
}

void close_port(int h)
{
    if (inst(h))
        instances[size_t(h) - 1].reset();
}

int set_parameter(int h, const char *name, uint32_t value)
{
    Instance *i = inst(h);
    if (!i)
        return 86;
    if (std::strcmp(name, "HoldBack") == 0)
        i->hold_back = value;
    else if (std::strcmp(name, "PassiveBits") == 0)
        i->passive.config_bits = value;
    else if (std::strcmp(name, "PassiveErrorAt") == 0)
        i->passive.error_at_bit = value;
    else if (std::strcmp(name, "ActiveBusy") == 0)
        i->active_busy = value;
    else if (std::strcmp(name, "ActiveReply") == 0)
        i->active_reply = value;
    else
        return 126;
    return 0;
}

int get_parameter(int h, const char *name, uint32_t *value)
{
    Instance *i = inst(h);
    if (!i)
        return 86;
    if (std::strcmp(name, "Clocks") == 0)
        *value = i->clocks;
    else if (std::strcmp(name, "Mode") == 0)
        *value = i->mode;
    else if (std::strcmp(name, "Pins") == 0)
        *value = i->last_pins;
    else if (std::strcmp(name, "ActiveSessions") == 0)
        *value = i->active.sessions;
    else
        return 126;
    return 0;
}

int get_parameter_block(int h, const char *name, void *data, uint32_t *length)
{
    Instance *i = inst(h);
    if (i && std::strcmp(name, "PassiveData") == 0)
        return put_bits(i->passive.received, data, length);
    if (i && std::strcmp(name, "ActiveData") == 0)
        return put_bits(i->active.received, data, length);
    if (!i || std::strcmp(name, "Ident") != 0)
        return 126;
    const char text[] = "TESTHW";
    uint32_t n = std::min<uint32_t>(*length, sizeof text);
    std::memcpy(data, text, n);
    *length = n;
    return 0;
}

// On a JTAG chain bit 1 follows TCK (pin 0x04), so the server sees one.
void pins(int h, uint32_t word, uint32_t *flags)
{
    Instance *i = inst(h);
    if (!i) {
        *flags = 3;
        return;
    }
    i->last_pins = word;
    switch (i->attached) {
    case TAP_CHAIN:
        *flags = (word & 4) ? 3 : 1;
        break;
    case PASSIVE_DEVICE:
        i->passive.pins(word, i->now_us);
        *flags = i->passive.flags(i->now_us);
        break;
    case ACTIVE_DEVICE:
        i->active.pins(word);
        *flags = 3;
        break;
    }
}

void delay(int h, uint32_t us)
{
    if (Instance *i = inst(h))
        i->now_us += us;
}

void one_clock(Instance *i, bool tms, bool tdi)
{
    bool tdo = false;
    if (i->attached == TAP_CHAIN)
        tdo = i->tap.clock(tms, tdi);
    else if (i->attached == PASSIVE_DEVICE)
        i->passive.clock(tms, tdi, i->now_us);
    else
        tdo = i->active.clock(tms, tdi) && i->mode == 2;
    i->pending.push_back(tdo);
    ++i->clocks;
}

void clock(int h, int tms, int tdi, uint32_t count, uint32_t)
{
    if (Instance *i = inst(h))
        for (uint32_t k = 0; k < count; ++k)
            one_clock(i, tms, tdi);
}

void shift(int h, int tms, const uint32_t *tdi, uint32_t count, uint32_t)
{
    if (Instance *i = inst(h))
        for (uint32_t k = 0; k < count; ++k)
            one_clock(i, tms, (tdi[k / 32] >> (k % 32)) & 1);
}

int read(int h, uint32_t count, int tms_on_last, uint32_t)
{
    Instance *i = inst(h);
    if (!i)
        return 0;
    for (uint32_t k = 0; k < count; ++k)
        one_clock(i, tms_on_last && k + 1 == count, i->attached == TAP_CHAIN && i->tap.peek_tdo());
    return 1;
}

uint32_t pad_length(int, uint32_t count)
{
    return std::min<uint32_t>(count, 8);
}

std::vector<uint32_t> words_of(const std::vector<bool> &bits, size_t from, size_t n)
{
    std::vector<uint32_t> w((n + 31) / 32 + 1, 0);
    for (size_t k = 0; k < n; ++k)
        if (bits[from + k])
            w[k / 32] |= 1u << (k % 32);
    return w;
}

int flush(int h, int, uint32_t)
{
    Instance *i = inst(h);
    if (!i)
        return 0;
    size_t avail = i->pending.size() > i->hold_back ? i->pending.size() - i->hold_back : 0;
    if (i->all_tdo) {
        if (avail)
            i->table->deliver_all_tdo(i->chain, words_of(i->pending, 0, avail).data(),
                                      static_cast<uint32_t>(avail));
    } else {
        // Only the runs somebody wants are returned; the rest is skipped.
        size_t done = 0;
        while (done < avail) {
            uint32_t run = i->table->wanted_run(i->chain, i->base + static_cast<uint32_t>(done));
            size_t n =
                std::min<size_t>(avail - done, std::max<uint32_t>(1, run & ~JTAG_HW_RUN_UNWANTED));
            if (run & JTAG_HW_RUN_UNWANTED)
                i->table->skip_tdo(i->chain, static_cast<uint32_t>(n));
            else
                i->table->deliver_tdo(i->chain, words_of(i->pending, done, n).data(),
                                      static_cast<uint32_t>(n));
            done += n;
        }
    }
    // Held-back bits are lost, as with a cable that dropped them.
    i->base += static_cast<uint32_t>(i->pending.size());
    i->pending.clear();
    i->table->end_monitor_block(i->chain);
    return 1;
}

void mode(int h, int m)
{
    if (Instance *i = inst(h))
        i->mode = static_cast<uint32_t>(m);
}

JTAG_HW_DESCRIPTOR kind(const char *name, uint32_t size, uint32_t caps, uint32_t flags)
{
    JTAG_HW_DESCRIPTOR d;
    std::memset(&d, 0, sizeof d);
    d.size = size;
    std::strncpy(d.name, name, sizeof d.name - 1);
    d.capabilities = caps;
    d.flags = flags;
    d.list_possible_ports = &possible_ports;
    d.list_attached_ports = &attached_ports;
    d.check_port = &check_port;
    d.close = &close_port;
    d.set_parameter = &set_parameter;
    d.get_parameter = &get_parameter;
    d.get_parameter_block = &get_parameter_block;
    d.pins = &pins;
    d.delay = &delay;
    d.clock = &clock;
    d.shift = &shift;
    d.flush = &flush;
    d.mode = &mode;
    return d;
}

struct Kinds {
    JTAG_HW_DESCRIPTOR list[5];
    Kinds()
    {
        // One byte short of the smallest record: refused.
        list[0] = kind("TestHwShort", JTAG_HW_SIZE_MIN - 1, 0x3800, 0);
        list[0].open = &open_a;
        // Table A with its own pad length and read-back.
        list[1] = kind("TestHwA", JTAG_HW_SIZE_FULL, 0x3800, 0);
        list[1].open = &open_a;
        list[1].pad_length = &pad_length;
        list[1].read = &read;
        // Table B, opened with a status, without pad length and read-back.
        list[2] = kind("TestHwB", JTAG_HW_SIZE_FULL, 0x3800, JTAG_HW_FLAG_ALL_TDO);
        list[2].open_with_status = &open_b_status;
        // Exactly the smallest record: open, never open_with_status or mode.
        list[3] = kind("TestHwGate", JTAG_HW_SIZE_MIN, 0x800, 0);
        list[3].open = &open_a;
        list[3].open_with_status = &open_refused;
        list[3].list_possible_ports = nullptr;
        list[3].list_attached_ports = nullptr;
        // A second kind of a name already offered: ignored.
        list[4] = kind("testhwa", JTAG_HW_SIZE_FULL, 0x800, 0);
        list[4].open = &open_a;
    }
};

} // namespace

extern "C" __attribute__((visibility("default"))) const JTAG_HW_DESCRIPTOR *
get_supported_hardware(int index)
{
    static Kinds kinds;
    return index >= 0 && index < 5 ? &kinds.list[index] : nullptr;
}
