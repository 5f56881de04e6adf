// Hardware plug-in libraries: finding and loading them, the kinds their
// descriptors offer, cables made from those kinds, the cables that
// automatic detection keeps for attached plug-in hardware, and the list of
// hardware a client could add.
#pragma once

#include "jtag_hw_plugin.h"
#include "jtag_server_chain.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One accepted descriptor of a loaded library.  The record holds its own
// reference on the library.
struct PLUGIN_RECORD {
    void *library = nullptr;
    std::string path;
    JTAG_HW_DESCRIPTOR descriptor{}; // zero beyond the plug-in's size
    unsigned users = 0;              // cables of this kind
    ~PLUGIN_RECORD();
};

// The records in discovery order.
const std::vector<std::unique_ptr<PLUGIN_RECORD>> &plugin_records();

// Where the program lies: plug-ins are looked for there.
std::string plugin_program_dir();

// The open library file fd may be loaded: neither it nor any directory
// from its own up to the root is writable by group or others (a sticky
// directory of root's or this user's excepted), and each belongs to root
// or to this process's user.  Otherwise false and why.
bool plugin_file_trusted(int fd, std::string &why);

// Loads the library and appends a record per accepted descriptor; the
// number appended.  Nothing happens to a library that cannot be loaded,
// lacks get_supported_hardware or is not trusted (logged).
int load_plugin(const std::string &path);

// The "ImagePath" of every "Hardware-*" / "Hardware_*" section, every
// "jtag_hw_*.so" in the program's directory, then "progcore_usb.so" there.
void discover_plugins();

PLUGIN_RECORD *find_plugin_kind(const std::string &name);

// 32 no such kind, 86 the kind refuses the port, 83 no cable could be made;
// else 0 and a saved cable of the kind on that port.
uint8_t create_plugin_hardware(const std::string &name, const std::string &port, uint32_t requested,
                               JTAG_SERVER_CHAIN **out);

// Automatic detection: cables for the ports where plug-in hardware is
// attached now, cables of ports gone deleted unless open, idle libraries
// unloaded.
void refresh_plugin_hardware();
void unload_idle_plugins();

// One entry of GET POTENTIAL HARDWARE.
struct POTENTIAL_HARDWARE {
    std::string name, port;
    uint32_t number = 0;
};
void list_potential_hardware(std::vector<POTENTIAL_HARDWARE> &out);

// Everything the registry keeps (at the end of the server run, and between
// tests): the automatic cables and the records whose cables are gone.
void plugin_shutdown();
// A cable that goes leaves the automatic list.
void plugin_forget_cable(JTAG_SERVER_CHAIN *chain);
