// Plug-in libraries and the cables made from their kinds.
#include "plugin_loader.h"

#include "cable_log.h"
#include "cable_plugin.h"
#include "hardware_registry.h"
#include "zub_configuration.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Cables keep plain pointers to their record, so each record sits behind a unique_ptr: its address
// holds while the vector grows or unload_idle_plugins closes gaps in it.
std::vector<std::unique_ptr<PLUGIN_RECORD>> records;
std::vector<JTAG_SERVER_EXTERNAL *> automatic;
const size_t PORT_BUFFER = 256;
const size_t IMAGE_PATH_MAX = 255;

// Only what the plug-in says exists is read; the rest stays zero.
bool descriptor_acceptable(const JTAG_HW_DESCRIPTOR &d)
{
    if (d.size < JTAG_HW_SIZE_MIN)
        return false;
    // Either way of opening is enough, but open_with_status counts only when the plug-in's stated
    // size reaches that field.
    bool opens = d.open || (d.size >= JTAG_HW_SIZE_OPEN_STATUS && d.open_with_status);
    if (!opens || !d.close || !d.clock || !d.shift || !d.flush)
        return false;
    if (memchr(d.name, '\0', sizeof d.name) == nullptr || d.name[0] == '\0')
        return false;
    // A name that already has a record is refused, whatever its case. That lets discover_plugins
    // run again over the same files without doubling kinds, and the first library to offer a name
    // keeps it.
    return find_plugin_kind(d.name) == nullptr;
}

bool owner_and_mode_fine(const struct stat &st, const std::string &what, std::string &why)
{
    if (st.st_uid != 0 && st.st_uid != geteuid()) {
        why = what + " belongs to another user";
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        why = what + " is writable by group or others";
        return false;
    }
    return true;
}

// Asks entry for the port at index; false means the list has ended and stops the callers' loops.
// The terminator is forced into the last byte the plug-in was told of, so with size 245
// buffer[244] becomes zero even if the plug-in filled it.
bool list_port(int (*entry)(int, char *, int), int index, int size, std::string &port)
{
    char buffer[PORT_BUFFER] = {0};
    if (size <= 0 || !entry(index, buffer, size))
        return false;
    buffer[std::min<size_t>(size_t(size), PORT_BUFFER) - 1] = '\0';
    port = buffer;
    return true;
}

} // namespace

PLUGIN_RECORD::~PLUGIN_RECORD()
{
    if (library)
        dlclose(library);
}

const std::vector<std::unique_ptr<PLUGIN_RECORD>> &plugin_records()
{
    return records;
}

std::string plugin_program_dir()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string path(buf, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    // The slash is dropped except for the root: "/opt/jtag/scanhost" gives "/opt/jtag", while
    // "/scanhost" gives "/" rather than an empty string.
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

bool plugin_file_trusted(int fd, std::string &why)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "is not a regular file";
        return false;
    }
    if (!owner_and_mode_fine(st, "the library", why))
        return false;
    // Where the open file lies now; every directory from there up to the
    // root must be one that nobody else can rename or refill.
    char real[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), real, sizeof real - 1);
    if (n <= 0 || real[0] != '/') {
        why = "cannot be resolved";
        return false;
    }
    std::string dir(real, static_cast<size_t>(n));
    // Each pass cuts the last component: for "/opt/hw/a.so" it checks "/opt/hw", "/opt" and "/".
    // The max keeps one character, so the walk reaches "/" and ends there.
    do {
        dir = dir.substr(0, std::max<size_t>(1, dir.rfind('/')));
        if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            why = "its directory " + dir + " cannot be read";
            return false;
        }
        // In a sticky directory only an entry's owner may rename it, and
        // the entry itself is checked here too.
        bool sticky_shared = (st.st_mode & S_ISVTX) && (st.st_uid == 0 || st.st_uid == geteuid());
        if (!sticky_shared && !owner_and_mode_fine(st, "its directory " + dir, why))
            return false;
    } while (dir != "/");
    return true;
}

int load_plugin(const std::string &path)
{
    // The file checked is the file loaded: it is opened once, and the
    // loader is given that open file.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // This is passed over without a log line, since discover_plugins tries progcore_usb.so whether
    // or not it exists.
    if (fd < 0)
        return 0;
    std::string why;
    if (!plugin_file_trusted(fd, why)) {
        cable_log("Hardware plug-in %s not loaded: %s", path.c_str(), why.c_str());
        ::close(fd);
        return 0;
    }
    const std::string opened = "/proc/self/fd/" + std::to_string(fd);
    void *lib = dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
    int added = 0;
    auto get = lib ? reinterpret_cast<JTAG_HW_GET_SUPPORTED>(dlsym(lib, "get_supported_hardware"))
                   : nullptr;
    for (int i = 0; get; ++i) {
        const JTAG_HW_DESCRIPTOR *d = get(i);
        if (!d)
            break;
        auto r = std::make_unique<PLUGIN_RECORD>();
        // The copy is bounded by both sizes: a shorter descriptor leaves the tail zero, and a
        // longer one is cut to the fields known here.
        size_t n = std::min<size_t>(d->size, sizeof r->descriptor);
        std::memcpy(&r->descriptor, d, n);
        if (!descriptor_acceptable(r->descriptor))
            continue;
        // Each record takes its own reference and its destructor gives it back, so a library with
        // three accepted kinds stays loaded until the last of those records goes.
        r->library = dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!r->library)
            continue;
        r->path = path;
        records.push_back(std::move(r));
        ++added;
    }
    if (lib)
        dlclose(lib);
    ::close(fd);
    return added;
}

void discover_plugins()
{
    ZUB_CONFIGURATION &cfg = server_configuration();
    unsigned cursor = 0;
    std::string name;
    std::vector<std::string> paths;
    while (cfg.next_section(cursor, name)) {
        // Ten characters is the least that leaves something after the separator: "Hardware-1"
        // passes, "Hardware-" with nine does not.
        if (name.size() < 10 || name.compare(0, 8, "Hardware") != 0 ||
            (name[8] != '-' && name[8] != '_'))
            continue;
        auto image = cfg.get_value(name + "\\ImagePath");
        if (image && !image->empty() && image->size() <= IMAGE_PATH_MAX)
            paths.push_back(*image);
    }
    for (const std::string &p : paths)
        load_plugin(p);
    std::string dir = plugin_program_dir();
    std::vector<std::string> found;
    if (DIR *dp = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(dp))
            if (fnmatch("jtag_hw_*.so", e->d_name, 0) == 0)
                found.push_back(e->d_name);
        closedir(dp);
    }
    // readdir returns names in no set order; sorting fixes which file wins when two offer the same
    // kind.
    std::sort(found.begin(), found.end());
    for (const std::string &f : found)
        load_plugin(dir + "/" + f);
    load_plugin(dir + "/progcore_usb.so");
}

PLUGIN_RECORD *find_plugin_kind(const std::string &name)
{
    for (auto &r : records)
        if (strcasecmp(r->descriptor.name, name.c_str()) == 0)
            return r.get();
    return nullptr;
}

uint8_t create_plugin_hardware(const std::string &name, const std::string &port, uint32_t requested,
                               JTAG_SERVER_CHAIN **out)
{
    *out = nullptr;
    // A loaded kind answers at once and only a miss costs a discovery. Records that discovery adds
    // without a cable stay until unload_idle_plugins next runs.
    PLUGIN_RECORD *r = find_plugin_kind(name);
    if (!r) {
        discover_plugins();
        r = find_plugin_kind(name);
    }
    if (!r)
        return JS_NO_KIND;
    if (r->descriptor.check_port && !r->descriptor.check_port(port.c_str()))
        return JS_CABLE_GONE;
    auto *cable = new JTAG_SERVER_EXTERNAL(r, port, false, requested);
    if (!cable->registered()) {
        delete cable;
        return JS_NO_MEMORY;
    }
    *out = cable;
    return JS_OK;
}

void refresh_plugin_hardware()
{
    discover_plugins();
    std::vector<bool> marked(automatic.size());
    // Unused automatic cables start out marked for removal, and the port scan below clears the
    // mark of those still listed. A cable in use is not marked, so it outlives its port until a
    // later refresh finds it unused.
    for (size_t i = 0; i < automatic.size(); ++i)
        marked[i] = automatic[i]->use_count() == 0;
    for (auto &r : records) {
        if (!r->descriptor.list_attached_ports)
            continue;
        std::string port;
        for (int i = 0; list_port(r->descriptor.list_attached_ports, i, PORT_BUFFER, port); ++i) {
            bool known = false;
            for (size_t k = 0; k < automatic.size(); ++k)
                if (automatic[k]->record() == r.get() &&
                    strcasecmp(automatic[k]->port_name().c_str(), port.c_str()) == 0) {
                    // Cables added during this scan lie past the end of marked, which was sized
                    // before it. A port listed twice finds such a cable here and gets no second
                    // one.
                    if (k < marked.size())
                        marked[k] = false;
                    known = true;
                }
            if (known)
                continue;
            auto *cable = new JTAG_SERVER_EXTERNAL(r.get(), port, true, 0);
            if (!cable->in_table()) {
                delete cable;
                continue;
            }
            automatic.push_back(cable);
        }
    }
    std::vector<JTAG_SERVER_EXTERNAL *> gone;
    // Going from the end keeps the lower indexes in step with marked: with marks on 0 and 2,
    // erasing 2 leaves 0 where it was.
    for (size_t i = marked.size(); i-- > 0;)
        if (marked[i]) {
            gone.push_back(automatic[i]);
            automatic.erase(automatic.begin() + static_cast<long>(i));
        }
    for (JTAG_SERVER_EXTERNAL *c : gone)
        JTAG_SERVER_CHAIN::discard(c);
    // This comes last because a record is idle only at zero users, and the cables just discarded
    // may have been its last.
    unload_idle_plugins();
}

void unload_idle_plugins()
{
    // Erasing a record runs its destructor, which closes its library reference. Records flagged
    // resident stay even without users, at shutdown too.
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [](const std::unique_ptr<PLUGIN_RECORD> &r) {
                                     return r->users == 0 &&
                                            !(r->descriptor.flags & JTAG_HW_FLAG_RESIDENT);
                                 }),
                  records.end());
}

void list_potential_hardware(std::vector<POTENTIAL_HARDWARE> &out)
{
    uint32_t number = 0;
    for (const HARDWARE_TYPE &t : hardware_types) {
        if (!t.enumerate)
            continue;
        uint32_t index = 0;
        std::string port;
        uint32_t flag = 0;
        while (t.enumerate(index, port, flag)) {
            number = flag;
            if (!port.empty() && hardware_present(t.name, t.compared_length, port))
                continue;
            out.push_back({t.name, port, flag});
        }
    }
    discover_plugins();
    for (auto &r : records) {
        if (!r->descriptor.list_possible_ports)
            continue;
        // The name, one more byte, the port and its terminator together fit PORT_BUFFER: a name of
        // 10 characters leaves 256 - 10 - 1 = 245 bytes, so a port of up to 244.
        int size = static_cast<int>(PORT_BUFFER - strlen(r->descriptor.name) - 1);
        std::string port;
        for (int i = 0; list_port(r->descriptor.list_possible_ports, i, size, port); ++i)
            if (!hardware_present(r->descriptor.name, 0, port))
                out.push_back({r->descriptor.name, port, number});
    }
}

void plugin_shutdown()
{
    std::vector<JTAG_SERVER_EXTERNAL *> list;
    // The cables are deleted from a local list, so a plugin_forget_cable call during a delete
    // edits the emptied vector and not the one being walked.
    list.swap(automatic);
    for (JTAG_SERVER_EXTERNAL *c : list)
        delete c;
    // Records of cables that still exist stay: their cables point at them.
    unload_idle_plugins();
}

void plugin_forget_cable(JTAG_SERVER_CHAIN *chain)
{
    // Only the pointer leaves the list; the cable itself is not deleted. A chain that is not
    // listed changes nothing.
    automatic.erase(std::remove(automatic.begin(), automatic.end(), chain), automatic.end());
}
