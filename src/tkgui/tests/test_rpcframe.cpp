// Frame bytes as they go on the wire, and the checks on frames read back.
#include <gtest/gtest.h>

#include <string>

#include "rpcframe.h"

#include <zlib.h>

namespace {

// Builds a frame and returns a copy of it. The copy matters because build_frame hands out its own
// reused buffer, which the next call overwrites, while tests here compare or keep several frames.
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
    // The header takes bytes 0 to 9 and a blank byte 10, so the number starts at 11 and runs to
    // the next blank.
    return std::stoul(frame.substr(11, frame.find(' ', 11) - 11));
}

} // namespace

TEST(HdlinkRpcFrame, RequestBytes)
{
    std::string f = build("puts hi", 'e');
    unsigned long seq = sequence_of(f);
    std::string seqText = std::to_string(seq);
    char len[16];
    // The length counts the blank before the sequence number, its digits, the blank after it and
    // the 9 bytes of "{puts hi}": digits + 11. With sequence number 1 the field is 00000012.
    snprintf(len, sizeof len, "%08zu", seqText.size() + 11);
    EXPECT_EQ(f, std::string("e ") + len + " " + seqText + " {puts hi}");
    // Every frame takes the next number.
    EXPECT_EQ(sequence_of(build("x", 'r')), seq + 1);
}

// The counter is process-wide, so this test calls the pure successor function instead of sending
// 4294967295 frames to reach the wrap.
TEST(HdlinkRpcFrame, SequenceSkipsZero)
{
    EXPECT_EQ(rpcframe_next_sequence(0), 1u);
    EXPECT_EQ(rpcframe_next_sequence(41), 42u);
    EXPECT_EQ(rpcframe_next_sequence(4294967295u), 1u);
}

TEST(HdlinkRpcFrame, PayloadIsOneListElement)
{
    // Empty data still yields an element, "{}". A lone brace cannot be wrapped in braces, so that
    // case is quoted with backslashes instead.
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

TEST(HdlinkRpcFrame, CompressionThreshold)
{
    int comp;
    // A run of 'a' needs no quoting, so the element is as long as the data and 4095 and 4096 fall
    // on either side of the default threshold, which is itself compressed.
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
    ASSERT_TRUE(
        rpcframe_inflate(at.data() + rawEnd + 1, (long)(at.size() - rawEnd - 1), 4096, &out));
    EXPECT_EQ(out, std::string(4096, 'a'));

    // The threshold is a process-wide setting, so it is put back for tests that run later in the
    // same process.
    int saved = rpcframe_threshold;
    rpcframe_threshold = 0;
    build(std::string(10000, 'a'), 'e', &comp);
    EXPECT_EQ(comp, 0);
    rpcframe_threshold = saved;
}

TEST(HdlinkRpcFrame, ErrorFrame)
{
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    ASSERT_TRUE(build_error_frame("boom\n    while executing", &ds, 1));
    std::string f(Tcl_DStringValue(&ds), (size_t)Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    ASSERT_EQ(f.substr(0, 2), "x ");
    EXPECT_EQ(std::stol(f.substr(2, 8)), (long)f.size() - RPCFRAME_HEADER_LEN);
    // The code stands between the sequence number and the element, so the comparison starts at the
    // blank that ends the sequence number.
    size_t seqEnd = f.find(' ', 11);
    EXPECT_EQ(f.substr(seqEnd), " 1 {boom\n    while executing}");
}

TEST(HdlinkRpcFrame, HeaderChecks)
{
    // 67108864 is the default cap (64 * 1024 * 1024) and still passes; one more gives -1,
    // RPCFRAME_TOO_LARGE.
    struct {
        const char *hdr;
        int ok;
        long len;
    } cases[] = {
        {"e 00000012", 1, 12}, {"R 00000000", 1, 0},         {"x 67108864", 1, 67108864},
        {"q 00000012", 0, 0},  {"e-00000012", 0, 0},         {"e 0000001 ", 0, 0},
        {"e -0000001", 0, 0},  {"e 67108865", -1, 67108865}, {"e 99999999", -1, 99999999},
        {"X 0000a012", 0, 0},
    };
    for (const auto &c : cases) {
        long len = -1;
        EXPECT_EQ(rpcframe_parse_header(c.hdr, &len), c.ok) << c.hdr;
        // The length is also stored for a refused oversized frame, but not for a malformed header.
        if (c.ok != 0) {
            EXPECT_EQ(len, c.len) << c.hdr;
        }
    }
}

TEST(HdlinkRpcFrame, BodyChecks)
{
    // Ten payload bytes times the ratio 1032 allow a raw length of 10320, so 10321 is bad. The
    // ratio is checked before the cap, so the oversized case needs its 70000 bytes (up to 72240000
    // inflated) to get the too-large result.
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
        // Above the cap: refused, with the length that was asked for.
        {'E', " 7 67108865 " + std::string(70000, 'z'), -1, 0, 67108865},
    };
    for (const auto &c : cases) {
        // raw starts at 0 because lower-case kinds never write it.
        long off = -1, raw = 0;
        EXPECT_EQ(rpcframe_parse_body(c.kind, c.body.data(), (long)c.body.size(), &off, &raw), c.ok)
            << c.body.substr(0, 40);
        // A too-large result returns before the payload offset is set.
        if (c.ok == 1) {
            EXPECT_EQ(off, c.off) << c.body;
        }
        if (c.ok != 0) {
            EXPECT_EQ(raw, c.raw) << c.body.substr(0, 40);
        }
    }
}

TEST(HdlinkRpcFrame, NothingAboveTheCapIsBuilt)
{
    long saved = rpcframe_max_frame;
    rpcframe_max_frame = 1000;
    const char *frame;
    int len, comp;
    std::string big(1001, 'a');
    EXPECT_FALSE(build_frame(big.data(), (int)big.size(), 'r', &frame, &len, &comp));
    EXPECT_NE(rpcframe_failure.find("frame cap: 1001 bytes"), std::string::npos)
        << rpcframe_failure;
    EXPECT_NE(rpcframe_failure.find("KVO_RPCMaxFrame"), std::string::npos);
    // Quoting adds the braces: the element is what must fit.
    std::string spaced(999, ' ');
    // The 999 blanks pass the first check on the data, but the braces make the element 1001 bytes,
    // over the cap of 1000.
    EXPECT_FALSE(build_frame(spaced.data(), (int)spaced.size(), 'r', &frame, &len, &comp));
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    EXPECT_FALSE(build_error_frame(big.c_str(), &ds, 1));
    // Text is appended only after every check has passed, so a refusal leaves the string empty.
    EXPECT_EQ(Tcl_DStringLength(&ds), 0);
    Tcl_DStringFree(&ds);
    std::string fits(900, 'a');
    EXPECT_TRUE(build_frame(fits.data(), (int)fits.size(), 'r', &frame, &len, &comp));
    rpcframe_max_frame = saved;
}

TEST(HdlinkRpcFrame, EscapedForTheTerminal)
{
    // The explicit count of 8 keeps the bytes after the embedded NUL. A carriage return is escaped
    // even when the layout is kept.
    struct {
        std::string in;
        int keepLayout;
        std::string out;
    } cases[] = {
        {"e 00000012", 0, "e 00000012"},
        {std::string("\x1b[2J\0\\\xff\n", 8), 0, "\\x1b[2J\\x00\\\\\\xff\\x0a"},
        {"a\n\tb\r", 1, "a\n\tb\\x0d"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(rpcframe_escape(c.in.data(), c.in.size(), c.keepLayout), c.out);
    }
}

TEST(HdlinkRpcFrame, InflateWantsTheStatedLength)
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
    // One byte too few leaves zlib without room; one too many inflates fine but fails the
    // comparison with the stated length.
    EXPECT_FALSE(rpcframe_inflate(z.data(), (long)z.size(), 99999, &out));
    EXPECT_FALSE(rpcframe_inflate(z.data(), (long)z.size(), 100001, &out));
    EXPECT_FALSE(rpcframe_inflate("not zlib", 8, 8, &out));
}
