// The test chain peer as a program: scanhost_sim_peer --port-file FILE
// [--no-byte-runs] [--remote-bitbang] [--name TEXT] DEVICE...  where
// DEVICE is IRLENGTH, or IRLENGTH:IDCODE in hexadecimal.  It serves until
// it is stopped.  The port goes to FILE (standard output without it): a
// file that is not a regular one (a device, a FIFO) is written in place,
// a symbolic link is followed (its target replaced, the link kept), a
// regular or new file is replaced by a temporary written beside it; a
// file that cannot be written (a directory) ends the peer with a message
// and status 3, leaving nothing behind it did not find.
#include "platform.h"
#include "sim_peer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
volatile sig_atomic_t stopped = 0;
void on_signal(int)
{
    stopped = 1;
}

} // namespace

int main(int argc, char **argv)
{
    SimPeerConfig cfg;
    cfg.log = false;
    std::string port_file;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port-file" && i + 1 < argc) {
            port_file = argv[++i];
        } else if (a == "--no-byte-runs") {
            cfg.byte_runs = false;
        } else if (a == "--remote-bitbang") {
            cfg.remote_bitbang = true;
        } else if (a == "--name" && i + 1 < argc) {
            cfg.name = argv[++i];
        } else {
            SimPeerDevice d;
            char *end = nullptr;
            unsigned long ir = std::strtoul(a.c_str(), &end, 10);
            if (ir < 2 || ir > 32 || (*end && *end != ':')) {
                std::fprintf(stderr, "bad device %s\n", a.c_str());
                return 1;
            }
            d.ir_length = static_cast<unsigned>(ir);
            if (*end == ':')
                d.idcode = static_cast<uint32_t>(std::strtoul(end + 1, nullptr, 16));
            else
                d.has_idcode = false;
            cfg.devices.push_back(d);
        }
    }
    // The stop signals are let in only while the main thread waits for
    // them: one that came between the look at the flag and the wait, or
    // that went to one of the peer's own threads (they are made blocking
    // them, here, before they start), would otherwise be waited for in vain.
    sigset_t stop, open_mask;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, &open_mask);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    SimPeer peer(cfg);
    if (!peer.start())
        return 2;
    if (!port_file.empty()) {
        if (int err = plat_write_output(port_file, std::to_string(peer.port()) + "\n")) {
            std::fprintf(stderr, "scanhost_sim_peer: cannot write the port to %s: %s\n",
                         port_file.c_str(), std::strerror(err));
            return 3;
        }
    } else {
        std::printf("%u\n", peer.port());
        std::fflush(stdout);
    }
    while (!stopped)
        sigsuspend(&open_mask);
    return 0;
}
