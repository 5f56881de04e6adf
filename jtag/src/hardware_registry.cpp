// Built-in hardware kinds and the saved hardware entries.
#include "hardware_registry.h"

#include "cable_parport.h"
#include "cable_usb.h"
#include "jtag_simulator.h"
#include "plugin_loader.h"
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

void save_configured_hardware(JTAG_SERVER_CHAIN *chain)
{
    if (chain->capabilities() & CAP_NOT_SAVED)
        return;
    ZUB_CONFIGURATION::Entries entries = {{"Type", chain->hardware_name()},
                                          {"Port", chain->port_name()}};
    if (chain->has_text())
        entries.emplace_back("Name", chain->text());
    // Under the chain's id, unless another process sharing the file (or
    // an entry that did not load this time) holds that section: then under
    // the next free id with the same low byte, which a restart asks for.
    const uint32_t id = chain->chain_id();
    const std::weak_ptr<const bool> token = chain->presence();
    auto section = server_configuration().add_section(
        [id](unsigned k) { return section_of(id + k * 0x10000u); }, 0x10000u, entries);
    // The change parks for the disk: a REMOVE HARDWARE meanwhile found no
    // section to delete, so the entry goes now, or the chain would come
    // back at the next start.
    if (!JTAG_SERVER_CHAIN::still_there(token, chain)) {
        if (section)
            server_configuration().delete_section(*section);
        return;
    }
    chain->set_saved_section(section.value_or(std::string()));
}

uint8_t remove_hardware(JTAG_SERVER_CHAIN *chain)
{
    if (!chain->close_if_unused())
        return JS_LOCKED;
    if (chain->capabilities() & CAP_NOT_SAVED)
        return JS_BAD_ARGUMENT;
    chain->forget_port();
    // Out of every client's reach before the change of the file, which
    // parks: a lock taken meanwhile would open a cable that is then
    // deleted under it.
    const std::string section = chain->saved_section();
    JTAG_SERVER_CHAIN::discard(chain);
    if (!section.empty())
        server_configuration().delete_section(section);
    return JS_OK;
}

void load_configured_hardware()
{
    ZUB_CONFIGURATION &cfg = server_configuration();
    struct Saved {
        std::string section;
        uint32_t number;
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
        auto type = cfg.get_value(name + "\\Type");
        auto port = cfg.get_value(name + "\\Port");
        if (!type || !port || type->size() > HARDWARE_VALUE_MAX ||
            port->size() > HARDWARE_VALUE_MAX)
            continue;
        s.type = *type;
        s.port = *port;
        auto text = cfg.get_value(name + "\\Name");
        if (text && text->size() <= HARDWARE_VALUE_MAX)
            s.text = *text;
        saved.push_back(s);
    }
    // Created first, re-saved after: a section is never rewritten while an
    // entry still to be read may sit under its name.
    std::vector<std::pair<const Saved *, JTAG_SERVER_CHAIN *>> moved;
    for (const Saved &s : saved) {
        uint32_t wanted = s.number & 0xFF;
        JTAG_SERVER_CHAIN *chain = nullptr;
        if (create_hardware(s.type, s.port, wanted, s.text, &chain) != JS_OK)
            continue;
        chain->set_saved_section(s.section);
        if (section_of(chain->chain_id()) != s.section)
            moved.push_back({&s, chain});
    }
    for (auto &m : moved)
        cfg.delete_section(m.first->section);
    for (auto &m : moved)
        save_configured_hardware(m.second);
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
