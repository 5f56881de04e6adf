// Ticks across the 32-bit wrap, random bytes, MD5 and time-out scaling.
#include "platform.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <unistd.h>

// Checks the helpers for time, randomness and hashing that the server code builds on. The tick
// offset and the time divisor are settings that outlast a call, so the tests that change them put
// them back at their end; otherwise later tests in the same process would run on shifted or
// shortened time.
TEST(ScanhostPlatform, TicksCompareAcrossTheWrap)
{
    // Sets the counter 50 ticks short of its maximum, so the 120 ms sleep is sure to cross the
    // wrap.
    plat_set_tick_offset(0xFFFFFFFFu - 50 - plat_ticks());
    uint32_t before = plat_ticks();
    usleep(120 * 1000);
    uint32_t after = plat_ticks();
    EXPECT_LT(after, before);                     // the counter wrapped ...
    EXPECT_TRUE(plat_tick_before(before, after)); // ... but the order holds
    EXPECT_FALSE(plat_tick_before(after, before));
    // Unsigned subtraction gives the elapsed time even across the wrap.
    EXPECT_GE(after - before, 100u);
    plat_set_tick_offset(0);
}

TEST(ScanhostPlatform, RandomBytesDiffer)
{
    unsigned char a[32], b[32];
    ASSERT_TRUE(plat_random_bytes(a, sizeof a));
    ASSERT_TRUE(plat_random_bytes(b, sizeof b));
    // Two equal 32-byte draws are too unlikely to fail this by chance.
    EXPECT_NE(0, std::memcmp(a, b, sizeof a));
}

TEST(ScanhostPlatform, Md5MatchesRfc1321)
{
    const struct {
        const char *in, *hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases) {
        unsigned char d[16];
        ASSERT_TRUE(plat_md5(c.in, std::strlen(c.in), d));
        char hex[33];
        // Each call writes two digits and a terminator, which the next call overwrites.
        for (int i = 0; i < 16; ++i)
            std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
        EXPECT_STREQ(c.hex, hex) << '"' << c.in << '"';
    }
}

TEST(ScanhostPlatform, TimeoutsScaleDownButStayNonZero)
{
    // 130000 / 100 is 1300; 5 / 100 would be 0 and is raised to 1, while a bound of 0 stays 0.
    plat_set_time_divisor(100);
    EXPECT_EQ(1300u, plat_timeout_ms(BOUND_IDLE, 130000));
    EXPECT_EQ(1u, plat_timeout_ms(BOUND_STREAM, 5));
    EXPECT_EQ(0u, plat_timeout_ms(BOUND_ANSWER, 0));
    // Only the bounds named are shortened.
    plat_set_time_divisor(100, {BOUND_STREAM, BOUND_CLOSE});
    EXPECT_EQ(300u, plat_timeout_ms(BOUND_STREAM, 30000));
    EXPECT_EQ(5u, plat_timeout_ms(BOUND_CLOSE, 500));
    EXPECT_EQ(10000u, plat_timeout_ms(BOUND_ANSWER, 10000));
    plat_set_time_divisor(1);
    EXPECT_EQ(130000u, plat_timeout_ms(BOUND_IDLE, 130000));
}
