// The test chain peer as a program: scanhost_sim_peer --port-file FILE
// [--no-byte-runs] [--remote-bitbang] [--name TEXT] DEVICE...  where
// DEVICE is IRLENGTH, or IRLENGTH:IDCODE in hexadecimal.  It serves until
// it is stopped.
#include "sim_peer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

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
    SimPeer peer(cfg);
    if (!peer.start())
        return 2;
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    if (!port_file.empty()) {
        std::string tmp = port_file + ".tmp";
        if (FILE *f = std::fopen(tmp.c_str(), "w")) {
            std::fprintf(f, "%u\n", peer.port());
            std::fclose(f);
            std::rename(tmp.c_str(), port_file.c_str());
        }
    } else {
        std::printf("%u\n", peer.port());
        std::fflush(stdout);
    }
    while (!stopped)
        pause();
    return 0;
}
