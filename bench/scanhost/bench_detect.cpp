// Chain detection time on the simulated cable against the test chain peer
// on loopback: chains of 1, 8 and 32 devices with IDCODEs (IR 6 bits each),
// detected a few times each; prints the mean time of one detection.
#include "jtag_server_chain.h"
#include "jtag_simulator.h"
#include "sim_peer.h"

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

class Holder : public JTAG_SERVER_CONNECTION {
public:
    bool dispatch(int) override { return true; }
    uint32_t peer_address() const override { return 0x7F000001; }
    unsigned client_number() const override { return 0; }
};

} // namespace

int main()
{
    const int rounds = 5;
    std::printf("| devices | IR bits | clocks per detection | ms per detection |\n");
    std::printf("|---|---|---|---|\n");
    for (unsigned n : {1u, 8u, 32u}) {
        SimPeerConfig cfg;
        cfg.log = true; // for the clock count
        cfg.devices.resize(n);
        for (unsigned k = 0; k < n; ++k) {
            cfg.devices[k].idcode = 0x0A000093u | (k << 12);
            cfg.devices[k].ir_length = 6;
        }
        SimPeer peer(cfg);
        if (!peer.start())
            return 1;
        JTAG_SERVER_CHAIN *c = nullptr;
        JTAG_SIMULATOR::create(peer.port_text(), 0x100, &c);
        std::unique_ptr<JTAG_SERVER_CHAIN> chain(c);
        Holder holder;
        if (chain->acquire(0) != 0)
            return 2;
        chain->lock_holder = &holder;
        peer.clear_log();
        auto t0 = std::chrono::steady_clock::now();
        for (int r = 0; r < rounds; ++r)
            if (chain->auto_detect(&holder) != 0 || chain->device_count() != n || !chain->valid)
                return 3;
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        size_t clocks = peer.clocks().size();
        chain->lock_holder = nullptr;
        chain->release();
        std::printf("| %u | %u | %zu | %.1f |\n", n, chain->total_ir_length, clocks / rounds,
                    1000 * s / rounds);
    }
    return 0;
}
