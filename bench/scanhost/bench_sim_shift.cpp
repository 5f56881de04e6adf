// Raw shift throughput of the simulated cable against the test chain peer
// on loopback: 1 Mbit clocked into a BYPASS register, once with byte runs
// and once with clock characters only, with the TDO bits read back.
#include "jtag_simulator.h"
#include "platform.h"
#include "sim_peer.h"

#include <chrono>
#include <cstdio>
#include <memory>

int main()
{
    const uint32_t bits = 1u << 20;
    for (bool runs : {true, false}) {
        SimPeerConfig cfg;
        cfg.devices.resize(1);
        cfg.devices[0].has_idcode = false;
        cfg.byte_runs = runs;
        cfg.log = false;
        SimPeer peer(cfg);
        if (!peer.start())
            return 1;
        JTAG_SERVER_CHAIN *c = nullptr;
        JTAG_SIMULATOR::create(peer.port_text(), 0x100, &c);
        std::unique_ptr<JTAG_SERVER_CHAIN> chain(c);
        if (chain->acquire(0) != 0)
            return 2;
        chain->reset_tap();
        chain->goto_capture(false);
        chain->tap_step(false);
        BITSTREAM in(bits), out(bits);
        for (uint32_t w = 0; w < bits / 32; ++w)
            in.words()[w] = 0x9E3779B9u * (w + 1);
        chain->flush(false);
        auto t0 = std::chrono::steady_clock::now();
        chain->capture_tdo(&out, 0, bits);
        chain->shift_tdi(false, in, 0, bits);
        bool ok = chain->flush(false);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // BYPASS delays by one bit.
        bool exact = ok && out.get_bits(1, 31) == (in.get_bits(0, 32) & 0x7FFFFFFFu);
        std::printf("%-22s %8.0f kbit/s  (%.3f s for 1 Mbit)%s\n",
                    runs ? "byte runs" : "clock characters only", bits / s / 1000, s,
                    exact ? "" : "  READ-BACK WRONG");
        chain->release();
    }
    return 0;
}
