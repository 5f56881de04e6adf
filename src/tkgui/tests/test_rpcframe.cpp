// Frame bytes as they go on the wire, and the checks on frames read back.
#include <gtest/gtest.h>

#include <string>

#include "rpcframe.h"

#include <zlib.h>

namespace {

std::string build(const std::string &data, char kind, int *compressed = nullptr)
{
    const char *frame;
    int len, comp;
    EXPECT_TRUE(build_frame(data.data(), (int)data.size(), kind, &frame, &len, &comp));
    if (compressed) {
        *compressed = comp;
    }
    return std::string(frame, (size_t)len);
}

// The sequence number of a frame: the third field.
unsigned long sequence_of(const std::string &frame)
{
    return std::stoul(frame.substr(11, frame.find(' ', 11) - 11));
}

}  // namespace

TEST(RpcFrame, RequestBytes)
{
    std::string f = build("puts hi", 'e');
    unsigned long seq = sequence_of(f);
    std::string seqText = std::to_string(seq);
    char len[16];
    snprintf(len, sizeof len, "%08zu", seqText.size() + 11);
    EXPECT_EQ(f, std::string("e ") + len + " " + seqText + " {puts hi}");
    // Every frame takes the next number.
    EXPECT_EQ(sequence_of(build("x", 'r')), seq + 1);
}

TEST(RpcFrame, SequenceSkipsZero)
{
    EXPECT_EQ(rpcframe_next_sequence(0), 1u);
    EXPECT_EQ(rpcframe_next_sequence(41), 42u);
    EXPECT_EQ(rpcframe_next_sequence(4294967295u), 1u);
}

TEST(RpcFrame, PayloadIsOneListElement)
{
    struct {
        std::string data, payload;
    } cases[] = {
        {"", "{}"},
        {"a b", "{a b}"},
        {"unbalanced {", "unbalanced\\ \\{"},
        {"x\n", "{x\n}"},
    };
    for (const auto &c : cases) {
        std::string f = build(c.data, 'a');
        size_t payloadAt = f.find(' ', 11) + 1;
        EXPECT_EQ(f.substr(payloadAt), c.payload) << c.data;
    }
}

TEST(RpcFrame, CompressionThreshold)
{
    int comp;
    std::string below = build(std::string(4095, 'a'), 'e', &comp);
    EXPECT_EQ(comp, 0);
    EXPECT_EQ(below[0], 'e');

    std::string at = build(std::string(4096, 'a'), 'e', &comp);
    EXPECT_EQ(comp, 1);
    EXPECT_EQ(at[0], 'E');
    // Fields: kind, length, sequence, raw length, then the deflated element.
    size_t seqEnd = at.find(' ', 11);
    size_t rawEnd = at.find(' ', seqEnd + 1);
    EXPECT_EQ(at.substr(seqEnd + 1, rawEnd - seqEnd - 1), "4096");
    EXPECT_EQ(std::stol(at.substr(2, 8)), (long)at.size() - RPCFRAME_HEADER_LEN);
    std::string out;
    ASSERT_TRUE(rpcframe_inflate(at.data() + rawEnd + 1, (long)(at.size() - rawEnd - 1), 4096,
                                 &out));
    EXPECT_EQ(out, std::string(4096, 'a'));

    int saved = rpcframe_threshold;
    rpcframe_threshold = 0;
    build(std::string(10000, 'a'), 'e', &comp);
    EXPECT_EQ(comp, 0);
    rpcframe_threshold = saved;
}

TEST(RpcFrame, ErrorFrame)
{
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    ASSERT_TRUE(build_error_frame("boom\n    while executing", &ds, 1));
    std::string f(Tcl_DStringValue(&ds), (size_t)Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    ASSERT_EQ(f.substr(0, 2), "x ");
    EXPECT_EQ(std::stol(f.substr(2, 8)), (long)f.size() - RPCFRAME_HEADER_LEN);
    size_t seqEnd = f.find(' ', 11);
    EXPECT_EQ(f.substr(seqEnd), " 1 {boom\n    while executing}");
}

TEST(RpcFrame, HeaderChecks)
{
    struct {
        const char *hdr;
        int ok;
        long len;
    } cases[] = {
        {"e 00000012", 1, 12}, {"R 00000000", 1, 0},  {"x 67108864", 1, 67108864},
        {"q 00000012", 0, 0},  {"e-00000012", 0, 0},  {"e 0000001 ", 0, 0},
        {"e -0000001", 0, 0},  {"e 67108865", 0, 0},  {"e 99999999", 0, 0},
        {"X 0000a012", 0, 0},
    };
    for (const auto &c : cases) {
        long len = -1;
        EXPECT_EQ(rpcframe_parse_header(c.hdr, &len), c.ok) << c.hdr;
        if (c.ok) {
            EXPECT_EQ(len, c.len) << c.hdr;
        }
    }
}

TEST(RpcFrame, BodyChecks)
{
    struct {
        char kind;
        std::string body;
        int ok;
        long off, raw;
    } cases[] = {
        {'e', " 1 {puts hi}", 1, 3, 0},
        {'e', " 12 ", 1, 4, 0},
        {'e', "1 {puts hi}", 0, 0, 0},
        {'e', " 1{puts hi}", 0, 0, 0},
        {'e', " ", 0, 0, 0},
        {'e', "", 0, 0, 0},
        {'E', " 7 10 0123456789", 1, 6, 10},
        {'E', " 7 x 0123456789", 0, 0, 0},
        {'E', " 7 10", 0, 0, 0},
        // More than deflate could yield from ten bytes.
        {'E', " 7 10321 0123456789", 0, 0, 0},
        {'E', " 7 10320 0123456789", 1, 9, 10320},
        {'E', " 7 67108865 0123456789", 0, 0, 0},
    };
    for (const auto &c : cases) {
        long off = -1, raw = 0;
        EXPECT_EQ(rpcframe_parse_body(c.kind, c.body.data(), (long)c.body.size(), &off, &raw),
                  c.ok)
            << c.body;
        if (c.ok) {
            EXPECT_EQ(off, c.off) << c.body;
            EXPECT_EQ(raw, c.raw) << c.body;
        }
    }
}

TEST(RpcFrame, InflateWantsTheStatedLength)
{
    std::string data(100000, 'z');
    uLongf zlen = compressBound((uLong)data.size());
    std::string z(zlen, '\0');
    ASSERT_EQ(compress((Bytef *)&z[0], &zlen, (const Bytef *)data.data(), (uLong)data.size()),
              Z_OK);
    z.resize(zlen);
    std::string out;
    EXPECT_TRUE(rpcframe_inflate(z.data(), (long)z.size(), 100000, &out));
    EXPECT_EQ(out, data);
    EXPECT_FALSE(rpcframe_inflate(z.data(), (long)z.size(), 99999, &out));
    EXPECT_FALSE(rpcframe_inflate(z.data(), (long)z.size(), 100001, &out));
    EXPECT_FALSE(rpcframe_inflate("not zlib", 8, 8, &out));
}
