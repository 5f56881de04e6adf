// Bit-vector operations: fields across words, masks, shifting and the text
// form.
#include "bitstream.h"

#include <gtest/gtest.h>
#include <vector>

// Checks a bit vector held in 32-bit words, numbered from bit 0 of word 0, against values worked
// out by hand or a plain model. Each test builds its own vectors, so the tests share no state and
// run in any order. Besides the bits asked for, several look at what a wrong shift or cut would
// disturb: the spare bits above the length in the last word, and the guard.
TEST(ScanhostBitstream, FieldsAcrossWordBoundaries)
{
    BITSTREAM s(70);
    // The field covers bits 28 to 59: its low digit 2 lands at the top of word 0, the other 28
    // bits in word 1.
    s.set_bits(28, 0xABCDEF12u, 32);
    EXPECT_EQ(0xABCDEF12u, s.get_bits(28, 32));
    EXPECT_EQ(0x2u, s.get_bits(28, 4));
    EXPECT_EQ(0u, s.get_bits(0, 28));
    s.set_bits(60, 0xFFFFFFFFu, 32); // runs past the length: cut at bit 69
    EXPECT_EQ(0x3FFu, s.get_bits(60, 32));
    EXPECT_EQ(0u, s.words()[2] >> 6); // spare bits stay clear
    EXPECT_TRUE(s.guard_intact());

    // 40 bits fill word 0 and 8 bits of word 1, hence 0xFF there. Inverting must leave the spare
    // bits clear too.
    BITSTREAM ones(40, true);
    EXPECT_EQ(0xFFu, ones.words()[1]);
    ones.invert();
    EXPECT_TRUE(ones.equals(BITSTREAM(40)));
    EXPECT_FALSE(ones.equals(BITSTREAM(41)));
    // 0xFD ends in binary 101, so three bits keep 5, and reading 32 bits past the length gives
    // zeros above them.
    EXPECT_EQ(5u, BITSTREAM::of_value(3, 0xFD).get_bits(0, 32));
}

// Fields of every length at every offset of two words, and runs of zeros
// of any length, against a bit-by-bit model.
TEST(ScanhostBitstream, FieldsAndZerosMatchBitByBit)
{
    const uint32_t bits = 200;
    std::vector<bool> model(bits);
    BITSTREAM s(bits);
    uint32_t seed = 7;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    // Steps of 3 reach every offset within a word, since 3 and 32 share no factor.
    for (uint32_t pos = 0; pos < bits; pos += 3)
        for (unsigned count = 0; count <= 32; count += 5) {
            uint32_t v = next();
            s.set_bits(pos, v, count);
            for (unsigned i = 0; i < count && pos + i < bits; ++i)
                model[pos + i] = (v >> i) & 1;
            uint32_t want = 0;
            for (unsigned i = 0; i < count && pos + i < bits; ++i)
                want |= uint32_t(model[pos + i]) << i;
            ASSERT_EQ(want, s.get_bits(pos, count)) << pos << " " << count;
        }
    for (uint32_t pos : {0u, 5u, 31u, 32u, 63u, 100u}) {
        for (uint32_t count : {0u, 1u, 30u, 64u, 97u, 300u}) {
            s.clear_bits(pos, count);
            // i - pos < count cuts the run without forming pos + count; from 100, a count of 300
            // stops at bit 199.
            for (uint32_t i = pos; i < bits && i - pos < count; ++i)
                model[i] = false;
            for (uint32_t i = 0; i < bits; ++i)
                ASSERT_EQ(model[i], s.get_bits(i, 1) != 0) << pos << " " << count << " " << i;
            // Every other bit is set again, so the next run has ones to clear.
            for (uint32_t i = 0; i < bits; i += 2)
                s.set_bits(i, 1, 1), model[i] = true;
        }
    }
    EXPECT_TRUE(s.guard_intact());
    EXPECT_EQ(0u, s.words()[6] >> 8); // spare bits stay clear
}

TEST(ScanhostBitstream, AndMaskAndCompare)
{
    BITSTREAM s(16, true);
    // Only bits 4 to 11 are touched: 4 to 7 meet ones and stay, 8 to 11 meet zeros, giving 0xF0FF.
    s.and_bits(4, BITSTREAM::of_value(8, 0x0F));
    EXPECT_EQ(0xF0FFu, s.get_bits(0, 16));

    BITSTREAM mask = BITSTREAM::of_value(16, 0x00FF);
    EXPECT_TRUE(s.equals_masked(mask, BITSTREAM::of_value(16, 0x12FF)));
    EXPECT_FALSE(s.equals_masked(mask, BITSTREAM::of_value(16, 0x12FE)));
    // Different lengths never match, even though this mask has no bit set to compare.
    EXPECT_FALSE(s.equals_masked(BITSTREAM(15), BITSTREAM(16)));
}

TEST(ScanhostBitstream, ResizeAndDropFront)
{
    BITSTREAM s = BITSTREAM::of_value(32, 0x87654321u);
    ASSERT_NE(nullptr, s.resize(100));
    EXPECT_EQ(0x87654321u, s.get_bits(0, 32));
    EXPECT_TRUE(s.guard_intact());
    s.set_bits(96, 0xF, 4);
    // Bits move down by four: the digit 1 falls out, a zero enters bit 31, and the field set at 96
    // is found at 92.
    s.drop_front(4);
    EXPECT_EQ(96u, s.length());
    EXPECT_EQ(0x08765432u, s.get_bits(0, 32));
    EXPECT_EQ(0xFu, s.get_bits(92, 4));
    s.drop_front(0);
    EXPECT_EQ(96u, s.length());
    s.drop_front(96);
    EXPECT_EQ(0u, s.length());
    EXPECT_EQ(0u, s.words()[0]);

    BITSTREAM copy;
    // assign takes the length along and leaves producer_pos at its end, 12.
    copy.assign(BITSTREAM::of_value(12, 0xABC));
    EXPECT_EQ(0xABCu, copy.get_bits(0, 12));
    EXPECT_EQ(12u, copy.producer_pos);
}

TEST(ScanhostBitstream, FormatsDigitsAndMasks)
{
    // A digit wholly under the mask prints as X, one partly under it gets a # in front. A count of
    // 0 runs to the end; 6 keeps binary 100101, which is 25. Size 10 leaves room for nine
    // characters, so the leading digits give way to dots.
    BITSTREAM a5 = BITSTREAM::of_value(8, 0xA5);
    BITSTREAM high4 = BITSTREAM::of_value(8, 0xF0), high1 = BITSTREAM::of_value(8, 0x80);
    const struct {
        const BITSTREAM *mask;
        unsigned radix;
        size_t size;
        uint32_t first, count;
        const char *text;
    } cases[] = {
        {nullptr, 16, 64, 0, 0, "(A5)"},     {&high4, 16, 64, 0, 0, "(X5)"},
        {&high1, 16, 64, 0, 0, "(#A5)"},     {nullptr, 2, 64, 0, 0, "(10100101)"},
        {nullptr, 16, 64, 0, 6, "(25)"},     {nullptr, 16, 64, 4, 0, "(A)"},
        {nullptr, 2, 10, 0, 0, "(...0101)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text, a5.format_hex(c.size, c.first, c.count, c.radix, c.mask));
    EXPECT_EQ("(...4321)", BITSTREAM::of_value(32, 0x87654321u).format_hex(10, 0, 0, 16));
}

TEST(ScanhostBitstream, ReversesBytes)
{
    // The bits turn round within each byte while the bytes keep their places; 0xA5 reads the same
    // both ways.
    unsigned char b[] = {0x01, 0x80, 0xA5, 0x0F};
    reverse_bytes(b, sizeof b);
    EXPECT_EQ(0x80, b[0]);
    EXPECT_EQ(0x01, b[1]);
    EXPECT_EQ(0xA5, b[2]);
    EXPECT_EQ(0xF0, b[3]);
}
