// The send path of a connection: transmit queues served to their end or in
// turn, large chunks sent from queue memory and small ones copied, all read
// back bit-exact from the other end of a socket pair.
#include "tcpserver.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct Packet {
    unsigned channel;
    std::string data;
};

std::vector<Packet> read_packets(int fd, size_t total) {
    std::string bytes;
    char buf[8192];
    while (bytes.size() < total) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    std::vector<Packet> out;
    for (size_t at = 0; at + 2 <= bytes.size();) {
        unsigned char h0 = bytes[at], h1 = bytes[at + 1];
        size_t len = ((size_t(h0 & 0x0F) << 8) | h1) + 1;
        out.push_back({unsigned(h0 >> 4), bytes.substr(at + 2, len)});
        at += 2 + len;
    }
    return out;
}

TXBITSTREAM *filled(STREAM_OWNER *owner, uint32_t bytes, unsigned seed) {
    auto *tx = new TXBITSTREAM(owner, bytes * 8);
    for (uint32_t i = 0; i < bytes; ++i)
        tx->set_bits(i * 8, (i * 7 + seed) & 0xFF, 8);
    tx->producer_pos = bytes * 8;
    return tx;
}

}  // namespace

TEST(ScanhostLinkSend, QueuesServedToTheirEndOrInTurn) {
    TCPSERVER server("127.0.0.1", 0, nullptr, false);
    const uint32_t sizes[2] = {3 * 4096 + 100, 2 * 4096 + 3};
    for (bool in_turn : {false, true}) {
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
        std::string want[2];
        size_t total = 0;
        {
            TCPSERVER::LINK link(server, sv[0], 0x7F000001u, 0);
            for (unsigned q = 0; q < 2; ++q) {
                TXBITSTREAM *tx = filled(&link, sizes[q], q * 50);
                want[q].assign(reinterpret_cast<char *>(tx->words()), sizes[q]);
                link.attach_tx(tx, static_cast<uint16_t>(q * 3), in_turn);
                total += sizes[q] + 2 * ((sizes[q] + 4095) / 4096);
            }
            ASSERT_TRUE(link.send_packet(0, "r", 1));
            total += 3;
            ASSERT_TRUE(link.drain_streams());
            EXPECT_FALSE(link.has_output());
            auto packets = read_packets(sv[1], total);
            ASSERT_FALSE(packets.empty());
            EXPECT_EQ(0u, packets[0].channel);
            std::string got[2];
            std::string order;
            for (size_t i = 1; i < packets.size(); ++i) {
                unsigned q = packets[i].channel == 4 ? 0 : 1;
                ASSERT_TRUE(packets[i].channel == 4 || packets[i].channel == 7);
                got[q] += packets[i].data;
                order += char('A' + q);
            }
            EXPECT_EQ(want[0], got[0]);
            EXPECT_EQ(want[1], got[1]);
            EXPECT_EQ(in_turn ? "ABABABA" : "AAAABBB", order);
        }
        ::close(sv[1]);
    }
}
