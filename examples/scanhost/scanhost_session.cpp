// A whole scanhost session with the tests' client: a simulated chain is
// added, locked and detected, its device list printed, and the IDCODE of
// the device at the TDI end read again through a device handle.
//   scanhost_session SERVER-PORT PEER-HOST:PORT
// The test chain peer (build/tests/scanhost_sim_peer) stands in for the
// simulator; its devices select the IDCODE register with instruction 1.
#include "scanhost_client.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

enum : uint8_t {
    GET_HARDWARE = 0x80,
    ADD_HARDWARE = 0x81,
    LOCK_CHAIN = 0xA2,
    DETECT_CHAIN = 0xA4,
    OPEN_DEVICE = 0xA8,
    CLOSE_DEVICE = 0xC0,
    ACCESS_IR = 0xC5,
    ACCESS_DR = 0xC7,
    UNLOCK_LOCK = 0xD3,
    SET_CLIENT_VERSION = 0xFE,
};
const uint32_t IDCODE_INSTRUCTION = 1;

// Sends a batch; its replies, and the bytes that came on channel 4 (as
// many as the last reply's last number announces when list is set).
bool run(ScanhostClient &c, const Bytes &batch, std::vector<Reply> &replies, Bytes &data,
         bool list = false, size_t want = 0)
{
    if (!c.send_packet(0, batch))
        return false;
    data.clear();
    bool replied = false;
    unsigned ch;
    Bytes p;
    while ((!replied || data.size() < want) && c.read_packet(ch, p)) {
        if (ch == 4)
            data.insert(data.end(), p.begin(), p.end());
        if (ch != 0)
            continue;
        if (!split_replies(p, replies))
            return false;
        replied = true;
        const Reply &last = replies.back();
        if (list && last.status == 0 && last.data.size() >= 4)
            want = get_num(last.data, last.data.size() - 4);
    }
    for (const Reply &r : replies)
        if (r.status != 0)
            return std::fprintf(stderr, "a command answered %d\n", r.status), false;
    return replied && data.size() >= want;
}

std::string text_at(const Bytes &b, size_t &at)
{
    std::string s(b.begin() + at + 1, b.begin() + at + 1 + b.at(at));
    at += 1 + s.size();
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return std::fprintf(stderr, "usage: scanhost_session SERVER-PORT PEER-HOST:PORT\n"), 2;
    const std::string peer = argv[2];
    ScanhostClient c;
    Bytes greeting, challenge, data;
    if (!c.connect(static_cast<uint16_t>(std::atoi(argv[1]))) || !c.greeting(greeting, challenge))
        return std::fprintf(stderr, "no scanhost on port %s\n", argv[1]), 1;
    std::printf("greeting: %.11s, protocol %u\n", greeting.data() + 1, get_num(greeting, 14));

    // The chain: added (36 when it is there already), then found in the list.
    Bytes add = nums({0});
    put_str(add, peer);
    put_str(add, "Simulator");
    std::vector<Reply> r;
    if (!c.send_packet(0, cmd(ADD_HARDWARE, add)) || !c.read_control(data) ||
        !split_replies(data, r) || (r.at(0).status != 0 && r[0].status != 36))
        return std::fprintf(stderr, "cannot add the simulated chain at %s\n", peer.c_str()), 1;
    if (!run(c, join({cmd(SET_CLIENT_VERSION, nums({2})), cmd(GET_HARDWARE)}), r, data, true))
        return 1;
    uint32_t chain = 0;
    bool found = false;
    for (size_t at = 0; at + 4 <= data.size();) {
        uint32_t id = get_num(data, at);
        at += 4;
        std::string name = text_at(data, at), port = text_at(data, at);
        at += 4;
        text_at(data, at);
        at += 4;
        if (port == peer)
            chain = id, found = true;
    }
    if (!found)
        return std::fprintf(stderr, "the chain is not listed\n"), 1;
    std::printf("chain %u: Simulator at %s\n", chain, peer.c_str());

    // Detection: the device records come on channel 4, TDI end first.
    if (!run(c, join({cmd(LOCK_CHAIN, nums({chain, 0})), cmd(DETECT_CHAIN, nums({chain, 0}))}), r,
             data, true))
        return 1;
    uint32_t count = get_num(r[1].data, 4);
    std::printf("%u devices, TDI end first:\n", count);
    for (size_t at = 0, k = 0; at + 21 <= data.size(); ++k) {
        std::string name(data.begin() + at + 21, data.begin() + at + 21 + data[at + 20]);
        std::printf("  %zu: IDCODE 0x%08X, IR %u bits%s%s\n", k, get_num(data, at), data[at + 7],
                    name.empty() ? "" : ", ", name.c_str());
        at += 21 + name.size();
    }

    // Device 0 opened, the lock moved to its handle, its IDCODE read.
    Bytes open = nums({chain, 0, 0});
    put_str(open, "session");
    if (!run(c, cmd(OPEN_DEVICE, open), r, data))
        return 1;
    uint32_t handle = get_num(r[0].data, 0);
    if (!run(c,
             join({cmd(UNLOCK_LOCK, nums({chain, handle})),
                   cmd(ACCESS_IR, nums({handle, IDCODE_INSTRUCTION, 0})),
                   cmd(ACCESS_DR, nums({handle, 32, 0, 0, 0, 0, 32})),
                   cmd(CLOSE_DEVICE, nums({handle}))}),
             r, data, false, 4))
        return 1;
    uint32_t idcode =
        data[0] | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    std::printf("device 0 read through its handle: IDCODE 0x%08X\n", idcode);
    return 0;
}
