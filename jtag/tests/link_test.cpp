// The send path of a connection: transmit queues served to their end or in
// turn, large chunks sent from queue memory and small ones copied, all read
// back bit-exact from the other end of a socket pair; message and monitor notices.
#include "jtag_server_link.h"
#include "platform.h"
#include "scanhost_client.h"
#include "tcpserver.h"
#include "zub_configuration.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Packet {
    unsigned channel;
    std::string data;
};

std::vector<Packet> read_packets(int fd, size_t total)
{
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

TXBITSTREAM *filled(STREAM_OWNER *owner, uint32_t bytes, unsigned seed)
{
    auto *tx = new TXBITSTREAM(owner, bytes * 8);
    for (uint32_t i = 0; i < bytes; ++i)
        tx->set_bits(i * 8, (i * 7 + seed) & 0xFF, 8);
    tx->producer_pos = bytes * 8;
    return tx;
}

} // namespace

TEST(ScanhostLinkSend, QueuesServedToTheirEndOrInTurn)
{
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

TEST(ScanhostLinkSend, MessageNoticeCarriesNumberAndText)
{
    TCPSERVER server("127.0.0.1", 0, nullptr, false);
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    {
        TCPSERVER::LINK link(server, sv[0], 0x7F000001u, 0);
        JTAG_SERVER_STATE state;
        JTAG_SERVER_LINK client(link, state);
        client.message(0x01020304u, "chain %d: %s", 2, "lost");
        // A text too long for one packet is cut to fit it.
        client.message(7, "%s", std::string(5000, 'x').c_str());
        ASSERT_TRUE(link.flush_all());
        auto packets = read_packets(sv[1], 2 + 21 + 2 + 4096);
        ASSERT_EQ(2u, packets.size());
        EXPECT_EQ(1u, packets[0].channel);
        EXPECT_EQ(std::string("\x9F\x00\x00\x15\x01\x02\x03\x04"
                              "chain 2: lost",
                              21),
                  packets[0].data);
        EXPECT_EQ(4096u, packets[1].data.size());
        EXPECT_EQ(std::string("\x9F\x00\x10\x00\x00\x00\x00\x07", 8), packets[1].data.substr(0, 8));
        EXPECT_EQ(std::string(4088, 'x'), packets[1].data.substr(8));
    }
    ::close(sv[1]);
}

// Monitor records cut into notices: chunk sizes, the milliseconds mark only
// where it fits, the description in the clear with the scrambler's state,
// and a client's own walk undoing the scrambling.
TEST(ScanhostMonitorNotices, ChunksMarksAndDescriptions)
{
    using namespace chain_monitor;
    const struct {
        size_t len;
        uint32_t ms;
        std::vector<size_t> sizes; // data bytes per notice
        bool mark;
    } cases[] = {
        {2500, 300, {1024, 1024, 456}, true},
        {2500, 0, {1024, 1024, 452}, false},
        {1024, 5, {1024}, false}, // no room for the mark
        {1020, 5, {1024}, true},
        {0, 5, {}, false},
    };
    for (const auto &k : cases) {
        std::vector<unsigned char> rec(k.len);
        for (size_t i = 0; i < rec.size(); ++i)
            rec[i] = static_cast<unsigned char>(i * 37 + 1);
        if (!rec.empty())
            rec[0] = 0x01; // not a description
        Scrambler server, client;
        server.seed(0x12345678);
        client.seed(0x12345678);
        auto notices = monitor_notices(server, 0x0102, rec.data(), rec.size(), k.ms);
        ASSERT_EQ(k.sizes.size(), notices.size()) << k.len;
        std::vector<unsigned char> plain;
        for (size_t n = 0; n < notices.size(); ++n) {
            const auto &p = notices[n];
            ASSERT_EQ(k.sizes[n] + 8, p.size());
            EXPECT_EQ((std::vector<unsigned char>{0xBE, 0, 0, 8, 0, 0, 1, 2}),
                      std::vector<unsigned char>(p.begin(), p.begin() + 8));
            for (size_t i = 8; i < p.size(); ++i)
                plain.push_back(client.apply(p[i]));
        }
        std::vector<unsigned char> want = rec;
        if (k.mark)
            want.insert(want.end(),
                        {TIME_MARK, static_cast<unsigned char>(k.ms >> 16),
                         static_cast<unsigned char>(k.ms >> 8), static_cast<unsigned char>(k.ms)});
        EXPECT_EQ(want, plain) << k.len;
        EXPECT_EQ(server.state(), client.state());
        if (k.len == 2500) {
            // Bytes below 0x80 are scrambled and stay below; 0x95 passes.
            EXPECT_NE(rec[1], notices[0][8 + 1]);
            EXPECT_LT(notices[0][8 + 1], 0x80);
            EXPECT_EQ(0x95, notices[0][8 + 4]);
        }
    }
    Scrambler s;
    s.seed(0xA1B2C3D4);
    std::vector<unsigned char> desc = {DESCRIPTION, 0, 0, 12, 9, 9, 9, 9, 12, 1, 0, 8};
    auto d = monitor_notices(s, 7, desc.data(), desc.size(), 40);
    ASSERT_EQ(1u, d.size());
    std::vector<unsigned char> want = {0xBE, 0,  0,    8,    0,    0,    0,  7, DESCRIPTION, 0,
                                       0,    12, 0xA1, 0xB2, 0xC3, 0xD4, 12, 1, 0,           8};
    EXPECT_EQ(want, d[0]);
    EXPECT_EQ(0xA1B2C3D4u, s.state()); // a description does not step it
}

// A receive stream bound to a channel waits for the client's packets while
// its consumer asks for bits, reversing each byte when asked; a control
// packet ends the wait and stays for the next batch.
TEST(ScanhostLinkStreams, NeedReadsTheClientsPacketsAsTheyCome)
{
    TCPSERVER server("127.0.0.1", 0, nullptr, false);
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    auto packet = [](unsigned channel, std::string data) {
        size_t n = data.size() - 1;
        return std::string{char(channel << 4 | n >> 8), char(n & 0xFF)} + data;
    };
    {
        TCPSERVER::LINK link(server, sv[0], 0x7F000001u, 0);
        RXBITSTREAM plain(&link, 72, true), reversed(&link, 8, true), starved(&link, 64, true);
        reversed.reverse = true;
        link.attach_rx(&plain, 1);
        link.attach_rx(&reversed, 1); // filled after the first one
        link.attach_rx(&starved, 2);
        std::thread client([&] {
            std::string first = packet(5, "\x01\x02\x03\x04");
            ASSERT_EQ(ssize_t(first.size()), ::write(sv[1], first.data(), first.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::string rest = packet(5, "\x05\x06\x07\x08\x09") + packet(5, "\x01") +
                               packet(0, "\x83\x00\x00\x04") + packet(6, "\x00\x00\x00\x00");
            ASSERT_EQ(ssize_t(rest.size()), ::write(sv[1], rest.data(), rest.size()));
        });
        EXPECT_TRUE(plain.need(32));
        EXPECT_GE(plain.producer_pos, 32u);
        EXPECT_TRUE(plain.need(72));
        EXPECT_EQ(0x08070605u, plain.get_bits(32, 32));
        EXPECT_EQ(0x09u, plain.get_bits(64, 8));
        EXPECT_TRUE(reversed.need(8));
        EXPECT_EQ(0x80u, reversed.get_bits(0, 8));
        // The control packet comes before the data on channel 6.
        EXPECT_FALSE(starved.need(32));
        EXPECT_EQ(0u, starved.producer_pos);
        client.join();
        link.detach_rx(&starved);
        // Unbound, a stream has nothing to wait for.
        EXPECT_FALSE(starved.need(32));
    }
    ::close(sv[1]);
}

// A failed login is remembered for its address during the hold-off and a
// while after (so quick repeats hold off longer), then forgotten: the
// table does not keep every address that ever failed.
TEST(ScanhostLogin, FailureRecordsAreForgotten)
{
    use_memory_configuration(ConfigRole::SERVER);
    ASSERT_TRUE(server_configuration().set_value("Password", "pw"));
    TCPSERVER server("127.0.0.1", 0, nullptr, false);
    ASSERT_TRUE(server.ok());
    auto passes = [&server](int n) {
        for (int i = 0; i < n; ++i)
            server.poll(plat_ticks() + 20, true);
    };
    ScanhostClient c;
    Bytes g, challenge;
    ASSERT_TRUE(c.connect(server.port(), "127.0.0.2"));
    passes(3);
    ASSERT_TRUE(c.greeting(g, challenge));
    ASSERT_EQ(16u, challenge.size());
    ASSERT_TRUE(c.send_packet(0, Bytes(20, 0xF0)));
    passes(3);
    EXPECT_EQ(1u, server.login_failure_records());
    // The first hold-off is 2 s, the longest 30 s.
    plat_set_tick_offset(33000);
    passes(2);
    EXPECT_EQ(0u, server.login_failure_records());
    plat_set_tick_offset(0);
    server_configuration().set_value("Password", "");
}
