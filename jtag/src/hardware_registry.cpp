// Built-in hardware kinds and the saved hardware entries.
#include "hardware_registry.h"

#include "cable_parport.h"
#include "cable_usb.h"
#include "jtag_simulator.h"
#include "plugin_loader.h"
#include "cable_log.h"
#include "zub_configuration.h"

#include <cctype>
#include <cstdlib>
#include <strings.h>
#include <vector>

const HARDWARE_TYPE hardware_types[3] = {
    {"Simulator", 9, &JTAG_SIMULATOR::create, nullptr},
    {"LanwickMV or Lanwick II", 7, &LANWICK_NT::create, &LANWICK_NT::enumerate},
    // USB cables are found by discovery, never added by port.
    {"USB-Vexil", 9, nullptr, nullptr},
};

namespace {

std::string section_of(uint32_t id)
{
    return "Device" + std::to_string(id);
}

bool prefix_equal(const std::string &a, const std::string &b, size_t n)
{
    return a.size() >= n && b.size() >= n && strncasecmp(a.c_str(), b.c_str(), n) == 0;
}

} // namespace

const HARDWARE_TYPE *find_hardware_type(const std::string &name)
{
    for (const HARDWARE_TYPE &t : hardware_types)
        if (prefix_equal(name, t.name, t.compared_length))
            return &t;
    return nullptr;
}

bool hardware_present(const std::string &name, size_t length, const std::string &port)
{
    for (JTAG_SERVER_CHAIN *c : JTAG_SERVER_CHAIN::table()) {
        if (!c)
            continue;
        std::string hw = c->hardware_name();
        bool same =
            length ? prefix_equal(hw, name, length) : strcasecmp(hw.c_str(), name.c_str()) == 0;
        if (same && c->port_matches(port))
            return true;
    }
    return false;
}

uint8_t create_hardware(const std::string &name, const std::string &port, uint32_t requested,
                        const std::string &text, JTAG_SERVER_CHAIN **out)
{
    *out = nullptr;
    const HARDWARE_TYPE *type = find_hardware_type(name);
    if (type && !type->create)
        return JS_NO_KIND;
    if (type ? hardware_present(type->name, type->compared_length, port)
             : hardware_present(name, 0, port))
        return JS_LOCKED;
    JTAG_SERVER_CHAIN *chain = nullptr;
    uint8_t st = type ? type->create(port, requested, &chain)
                      : create_plugin_hardware(name, port, requested, &chain);
    if (st != JS_OK)
        return st;
    if (!chain->registered()) {
        delete chain;
        return JS_NO_MEMORY;
    }
    chain->set_text(text);
    *out = chain;
    return JS_OK;
}

JTAG_SERVER_CHAIN *chain_by_number(uint32_t number)
{
    return JTAG_SERVER_CHAIN::by_number(number);
}

uint8_t save_configured_hardware(JTAG_SERVER_CHAIN *chain)
{
    if (chain->capabilities() & CAP_NOT_SAVED)
        return JS_OK;
    ZUB_CONFIGURATION::Entries entries = {
        {"Name", chain->text()}, {"Port", chain->port_name()}, {"Type", chain->hardware_name()}};
    if (!chain->has_text())
        entries.erase(entries.begin());
    // Listed once it is saved: a chain whose entry could not be stored goes
    // again, and nobody may have taken it meanwhile.
    chain->set_out_of_reach(true);
    // Under the chain's id, unless another process sharing the file (or
    // an entry that did not load this time) holds that section: then under
    // the next free id with the same low byte, which a restart asks for.
    const uint32_t id = chain->chain_id();
    const std::weak_ptr<const bool> token = chain->presence();
    auto section = server_configuration().add_section(
        [id](unsigned k) { return section_of(id + k * 0x10000u); }, 0x10000u, entries);
    if (!JTAG_SERVER_CHAIN::still_there(token, chain))
        return JS_NO_MEMORY; // the server stops
    if (!section) {
        JTAG_SERVER_CHAIN::discard(chain);
        return JS_NO_MEMORY;
    }
    chain->set_saved(*section, entries);
    chain->set_out_of_reach(false);
    return JS_OK;
}

uint8_t remove_hardware(JTAG_SERVER_CHAIN *chain)
{
    if (!chain->close_if_unused())
        return JS_LOCKED;
    if (chain->capabilities() & CAP_NOT_SAVED)
        return JS_BAD_ARGUMENT;
    // Out of every client's reach while the file changes, which parks: a
    // lock taken meanwhile would open a cable that is then deleted under
    // it.  The entry taken is the one the chain was saved or read as:
    // another server's section of the same name is left alone.
    chain->set_out_of_reach(true);
    const std::weak_ptr<const bool> token = chain->presence();
    const bool kept = chain->saved_section().empty() ||
                      server_configuration().delete_section_holding(
                          chain->saved_section(), chain->saved_entries(), {"Type", "Port"});
    if (!JTAG_SERVER_CHAIN::still_there(token, chain))
        return kept ? JS_OK : JS_NO_MEMORY;
    if (!kept) {
        chain->set_out_of_reach(false);
        return JS_NO_MEMORY;
    }
    chain->forget_port();
    JTAG_SERVER_CHAIN::discard(chain);
    return JS_OK;
}

void load_configured_hardware()
{
    ZUB_CONFIGURATION &cfg = server_configuration();
    struct Saved {
        std::string section;
        uint32_t number;
        ZUB_CONFIGURATION::Entries entries;
        std::string type, port, text;
    };
    std::vector<Saved> saved;
    unsigned cursor = 0;
    std::string name;
    while (cfg.next_section(cursor, name)) {
        if (name.size() < 7 || name.compare(0, 6, "Device") != 0 ||
            !isdigit(static_cast<unsigned char>(name[6])))
            continue;
        Saved s;
        s.section = name;
        s.number = static_cast<uint32_t>(std::strtoul(name.c_str() + 6, nullptr, 10));
        s.entries = cfg.section_entries(name);
        bool has_type = false, has_port = false;
        for (const auto &e : s.entries) {
            if (e.first == "Type") {
                s.type = e.second;
                has_type = true;
            } else if (e.first == "Port") {
                s.port = e.second;
                has_port = true;
            } else if (e.first == "Name" && e.second.size() <= HARDWARE_VALUE_MAX) {
                s.text = e.second;
            }
        }
        if (!has_type || !has_port || s.type.size() > HARDWARE_VALUE_MAX ||
            s.port.size() > HARDWARE_VALUE_MAX)
            continue;
        saved.push_back(s);
    }
    // Each under the name it was found with, whatever id its chain gets:
    // the name is the entry's identity, and other servers sharing the file
    // hold their chains by it.  None is rewritten.
    std::vector<const Saved *> loaded;
    for (const Saved &s : saved) {
        JTAG_SERVER_CHAIN *chain = nullptr;
        const uint8_t made = create_hardware(s.type, s.port, s.number & 0xFF, s.text, &chain);
        if (made == JS_OK) {
            chain->set_saved(s.section, s.entries);
            loaded.push_back(&s);
            continue;
        }
        // A section copied by hand under a second name: said, as its
        // removal will be refused while both are there.
        for (const Saved *first : loaded)
            if (made == JS_LOCKED && first->type == s.type && first->port == s.port)
                cable_log("The configuration section %s saves the hardware of %s again (%s on "
                          "%s): not loaded",
                          s.section.c_str(), first->section.c_str(), s.type.c_str(),
                          s.port.c_str());
    }
}

void refresh_detected_hardware()
{
    usb_refresh_cables();
    refresh_plugin_hardware();
}

void delete_all_hardware()
{
    usb_forget_cables();
    plugin_shutdown();
    while (!JTAG_SERVER_CHAIN::all().empty())
        delete JTAG_SERVER_CHAIN::all().back();
}
