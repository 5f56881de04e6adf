// Stream queue arithmetic: what a transmit stream offers while it is being
// produced, and which packets a receive stream takes.
#include "fifo.h"

#include <gtest/gtest.h>

namespace {

struct Owner : STREAM_OWNER {
    uint32_t consumed = 0;
    int pushes = 0;
    void data_consumed(uint32_t n) override { consumed += n; }
    void push_streams() override { ++pushes; }
};

} // namespace

TEST(ScanhostFifo, TransmitStreamOffersWholeWordsUntilItsEnd)
{
    Owner o;
    TXBITSTREAM tx(&o, 33);
    tx.set_bits(0, 0x04030201u, 32);
    tx.attach(0, false);
    tx.producer_pos = 24;
    EXPECT_LT(tx.available(4096), 0); // 3 whole bytes: not yet
    tx.producer_pos = 32;
    ASSERT_EQ(4, tx.available(4096));
    EXPECT_LT(tx.available(2), 0); // no whole word fits the limit
    const unsigned char *p = tx.take(4);
    EXPECT_EQ(0x01, p[0]);
    EXPECT_EQ(0x04, p[3]);
    EXPECT_LT(tx.available(4096), 0);
    tx.producer_pos = 33;
    EXPECT_EQ(1, tx.available(4096)); // the rest, rounded up
    tx.take(1);
    EXPECT_EQ(0, tx.available(4096)); // exhausted
    tx.produced();
    EXPECT_EQ(1, o.pushes);

    // A limit cuts the whole-stream rest on a word boundary too, so that
    // only the last chunk may end inside a word.
    TXBITSTREAM whole(&o, 72);
    whole.producer_pos = 72;
    EXPECT_EQ(9, whole.available(9));
    EXPECT_EQ(4, whole.available(7));
    EXPECT_LT(whole.available(3), 0);

    TXBITSTREAM rev(&o, 8);
    rev.set_bits(0, 0x01, 8);
    rev.reverse = true;
    rev.producer_pos = 8;
    EXPECT_EQ(0x80, rev.take(1)[0]);

    // Held back: a repeated scan rewrites it until its last attempt.
    TXBITSTREAM held(&o, 64);
    held.attach(0, false);
    held.streaming = false;
    held.producer_pos = 64;
    int pushes = o.pushes;
    held.produced();
    EXPECT_LT(held.available(4096), 0);
    EXPECT_EQ(pushes, o.pushes);
    held.streaming = true;
    EXPECT_EQ(8, held.available(4096));
}

TEST(ScanhostFifo, ReceiveStreamTakesWordAlignedPackets)
{
    Owner o;
    const struct {
        std::vector<size_t> packets;
        bool complete, attached;
    } cases[] = {
        {{4, 1}, true, true}, {{5}, true, true},
        {{6}, false, false},  {{1, 4}, false, false}, // a packet after a partial word
        {{4}, false, true},
    };
    for (const auto &c : cases) {
        RXBITSTREAM rx(&o, 40, true);
        bool done = false;
        for (size_t n : c.packets) {
            unsigned char *at = rx.room(n);
            if (at)
                std::fill(at, at + n, 0xFF);
            done = rx.arrived(n);
        }
        EXPECT_EQ(c.complete, done) << c.packets.size() << " packets, first " << c.packets[0];
        EXPECT_EQ(c.attached, rx.attached()) << c.packets[0];
    }

    RXBITSTREAM rx(&o, 64, true);
    rx.reverse = true;
    unsigned char *at = rx.room(8);
    ASSERT_NE(nullptr, at);
    at[0] = 0x01;
    EXPECT_TRUE(rx.arrived(8));
    EXPECT_EQ(0x80u, rx.get_bits(0, 8));
    o.consumed = 0;
    rx.consumed(37); // rounded down to whole words
    EXPECT_EQ(4u, o.consumed);
}

TEST(ScanhostFifo, ReceiveStreamReportsTheRestWhenDropped)
{
    Owner o;
    {
        RXBITSTREAM rx(&o, 100, true);
        rx.consumed(64);
    }
    EXPECT_EQ(13u, o.consumed); // 8 bytes read, then the other 5
}
