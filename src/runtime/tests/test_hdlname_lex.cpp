// The scanners of abstract literals and of extended and escaped
// identifiers, with the messages they collect.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "hdlname_lex.h"
#include "msg.h"

namespace {

/* Lexer messages come from the catalogue: load it once. */
class MessageSystem : public testing::Environment {
    void SetUp() override { msg_init(0); }
};
// The variable exists for its initializer, which registers the environment before the tests are
// run. GoogleTest takes ownership of the object, so nothing here deletes it.
testing::Environment *const message_system = testing::AddGlobalTestEnvironment(new MessageSystem);

// All that one literal scan reports. The level is the highest severity collected: 2 for an error,
// 1 for a warning and -1 if there was no message.
struct Scan {
    int is_real;
    double real;
    int32_t value;
    int ok;
    size_t taken;
    int level;
    std::string messages;
};

// Runs one scan and gathers its messages straight afterwards, because the next scan empties the
// list. A severity mode of -1 leaves each message its own severity.
Scan scan_literal(const char *text, int severity_mode = -1)
{
    Scan s{};
    size_t left = strlen(text);
    const char *cursor = text;
    s.is_real = hdrun_lex_scan_abstract_literal(&s.real, &s.value, &left, &cursor, &s.ok,
                                                severity_mode, nullptr);
    // Whatever the scanner takes must be added to the cursor and subtracted from the count alike,
    // or a caller would go on reading with a wrong limit.
    EXPECT_EQ(cursor - text + left, strlen(text)) << "cursor and count move together";
    s.taken = cursor - text;
    StrBuf b;
    dstr_init(&b, nullptr, nullptr, nullptr);
    s.level = lexmsg_collect(&b);
    // Copied into the result before the buffer is freed.
    s.messages = b.text;
    dstr_free(&b);
    return s;
}

TEST(HdlLexLiteral, IntegersAndReals)
{
    // Covers bases, underlines, signs and exponents. An exponent scales by the literal's own base,
    // so 2#1#E4 is 1 * 2^4 = 16. Colons may replace both number signs: 8:17: is 1 * 8 + 7 = 15.
    // The taken count shows that a following semicolon or blank is left for the caller.
    struct Case {
        const char *text;
        int32_t value;
        size_t taken;
    } ints[] = {
        {"16#FF#", 255, 6},
        {"1_000", 1000, 5},
        {"0", 0, 1},
        {"2#1010#", 10, 7},
        {"8:17:", 15, 5},
        {"-42", -42, 3},
        {"+7", 7, 2},
        {"1E3", 1000, 3},
        {"2#1#E4", 16, 6},
        {"16#ff#;", 255, 6},
        {"2147483647", 2147483647, 10},
        {"-2147483648", INT32_MIN, 11},
        {"12 ", 12, 2},
    };
    for (const auto &c : ints) {
        SCOPED_TRACE(c.text);
        Scan s = scan_literal(c.text);
        EXPECT_EQ(s.is_real, 0);
        EXPECT_EQ(s.value, c.value);
        EXPECT_EQ(s.ok, 1);
        EXPECT_EQ(s.level, -1) << s.messages;
        EXPECT_EQ(s.taken, c.taken);
    }
    // Digits after the point count in the literal's base: 16#F.8# is 15 + 8/16 = 15.5, and
    // 2#1.1#E2 is 1.5 * 2^2 = 6.
    struct RCase {
        const char *text;
        double value;
    } reals[] = {
        {"1.5E-3", 1.5e-3}, {"3.25", 3.25}, {"2#1.1#E2", 6.0},
        {"16#F.8#", 15.5},  {"-0.5", -0.5}, {"1_0.0_1", 10.01},
    };
    for (const auto &c : reals) {
        SCOPED_TRACE(c.text);
        Scan s = scan_literal(c.text);
        EXPECT_EQ(s.is_real, 1);
        // Allows a few units in the last place, because values such as 10.01 have no exact binary
        // form.
        EXPECT_DOUBLE_EQ(s.real, c.value);
        EXPECT_EQ(s.ok, 1);
        EXPECT_EQ(s.level, -1) << s.messages;
    }
}

TEST(HdlLexLiteral, Messages)
{
    // In these cases an error clears ok and a warning leaves it set, so a literal like ".5" is
    // reported but still usable.
    struct Case {
        const char *text;
        int level, ok;
        const char *message;
    } cases[] = {
        {"2#102#", 2, 0, "(116) Digit '2' is too large for base 2."},
        {"16#FG#", 2, 0, "(117) Invalid digit 'G' for base 16."},
        {"1__0", 2, 0, "(110) An underline must be between two digits."},
        {"1_", 2, 0, "(112) Number in abstract literal must terminate with a digit."},
        {"3E-2", 2, 0, "(114) Exponent for integer literal must not have a minus sign."},
        {"1.0E1.5", 2, 0, "(115) Exponent value must be an integer literal."},
        {"17#1#", 2, 0, "(118) Base value 17 is not in range 2 to 16."},
        {"16#FF", 2, 0,
         "(113) Mantissa part of based integer literal terminates with ' '; should be '#'."},
        {"2#1.1:", 2, 0,
         "(113) Mantissa part of based real literal terminates with ':'; should be '#'."},
        {"2147483648", 2, 0, "(119) Integer value exceeds INTEGER'high."},
        {"99999999999999999999999", 2, 0, "(119) Integer value exceeds INTEGER'high."},
        {"16#FFFFFFFF#", 1, 1, "(135) Based literal has negative value."},
        {"x", 2, 0, "(111) No digits found in abstract literal."},
        {"16##", 2, 0, "(111) No digits found in mantissa part of based literal."},
        {"1E", 2, 0, "(111) No digits found in exponent part of abstract literal."},
        {".5", 1, 1, "(101) Real literal must not begin with a dot."},
        {"5.", 1, 1, "(102) Real literal in must not terminate with a dot."},
        {"1_.5", 2, 0, "(109) A dot (base point) must be between two digits."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Scan s = scan_literal(c.text);
        EXPECT_EQ(s.level, c.level);
        EXPECT_EQ(s.ok, c.ok);
        // Searched for as a part of the text, since one bad literal may collect more than one
        // message.
        EXPECT_NE(s.messages.find(c.message), std::string::npos) << s.messages;
    }
    // A based literal that fills all 32 bits keeps its bit pattern and so reads as -1, while a
    // decimal one that is too large is held at the highest integer.
    EXPECT_EQ(scan_literal("16#FFFFFFFF#").value, -1);
    EXPECT_EQ(scan_literal("2147483648").value, INT32_MAX);
}

TEST(HdlLexLiteral, CollectedTextsAndForcedSeverity)
{
    // Several messages of one scan: errors after warnings, one a line.
    Scan s = scan_literal(".5_");
    // The leading dot gives a warning and the trailing underline an error; the level reported is
    // the higher of the two.
    EXPECT_EQ(s.level, 2);
    EXPECT_NE(lexmsg_warnings(), nullptr);
    EXPECT_NE(lexmsg_errors(), nullptr);
    // A severity without messages gives null and not an empty text, so callers must test the
    // pointer before they use it.
    EXPECT_EQ(lexmsg_notes(), nullptr);
    EXPECT_EQ(s.messages, std::string(lexmsg_warnings()) + "\n" + lexmsg_errors());
    // The next scan starts empty.
    scan_literal("1");
    EXPECT_EQ(lexmsg_errors(), nullptr);
    EXPECT_EQ(lexmsg_warnings(), nullptr);
    // A forced severity files the message elsewhere; the bad value still
    // clears ok.
    s = scan_literal("2#102#", 1);
    // Mode 1 turns what is normally an error of level 2 into a warning.
    EXPECT_EQ(s.level, 1);
    EXPECT_EQ(s.ok, 0);
}

TEST(HdlLexLiteral, SuppressedMessageStillFailsTheValue)
{
    // Suppression is global state, so the test stops here if it cannot be set.
    ASSERT_EQ(msg_suppress(116, 1), 0);
    Scan s = scan_literal("2#102#");
    EXPECT_EQ(s.level, -1) << s.messages;
    // No message does not mean a good value: callers have to look at ok and not at the collected
    // level.
    EXPECT_EQ(s.ok, 0);
    // Undone before the test ends, or later tests would miss this message. The scan below proves
    // that it is back.
    msg_unsuppress(116);
    EXPECT_EQ(scan_literal("2#102#").level, 2);
}

struct IdScan {
    std::string text;
    size_t taken;
    int ok, level;
};

// Runs either identifier scanner. The doubled and vhdl arguments reach only the extended one and
// have no effect when escaped is true.
IdScan scan_id(const char *text, bool escaped, int doubled = 0, int vhdl = 1)
{
    IdScan r{};
    size_t left = strlen(text);
    const char *cursor = text;
    const char *id = escaped ? hdrun_lex_scan_escaped_id(&left, &cursor, &r.ok)
                             : hdrun_lex_scan_extended_id(&left, &cursor, &r.ok, doubled, vhdl);
    // Copies the scanner's text into the result, which therefore stays valid after later scans.
    r.text = id;
    r.taken = cursor - text;
    EXPECT_EQ(r.taken + left, strlen(text));
    // A null buffer asks for the level alone; the message texts stay available through the
    // accessors.
    r.level = lexmsg_collect(nullptr);
    return r;
}

TEST(HdlLexIdentifier, Extended)
{
    // With doubled set, an inner pair of backslashes is returned as a pair, otherwise as one; six
    // characters are taken either way. With vhdl 0 a blank ends the name and is taken with it.
    // Reaching the end of the text without a delimiter gives no message.
    struct Case {
        const char *in;
        int doubled, vhdl;
        const char *out;
        size_t taken;
    } cases[] = {
        {"\\My Ent\\ (a)", 0, 1, "\\My Ent\\", 8},
        {"\\a\\\\b\\ rest", 1, 1, "\\a\\\\b\\", 6},
        {"\\a\\\\b\\ rest", 0, 1, "\\a\\b\\", 6},
        {"\\abc def", 0, 0, "\\abc ", 5},
        {"\\abc", 0, 1, "\\abc", 4},
        {"\\", 0, 1, "\\", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        IdScan r = scan_id(c.in, false, c.doubled, c.vhdl);
        EXPECT_EQ(r.text, c.out);
        EXPECT_EQ(r.taken, c.taken);
        EXPECT_EQ(r.ok, 1);
        EXPECT_EQ(r.level, -1);
    }
    // A line break ends the name early. It is not taken, so the count is 3, but the result is
    // still given its closing backslash.
    IdScan r = scan_id("\\ab\ncd\\", false);
    EXPECT_EQ(r.text, "\\ab\\");
    EXPECT_EQ(r.taken, 3u);
    EXPECT_EQ(r.level, 1);
    EXPECT_NE(std::string(lexmsg_warnings()).find("(103) Extended identifier \"\\ab\" terminates"),
              std::string::npos);
}

TEST(HdlLexIdentifier, Escaped)
{
    // The result comes back in extended form: the blank that ends the name is not taken, and a
    // backslash closes the text in its place.
    IdScan r = scan_id("\\a+b c", true);
    EXPECT_EQ(r.text, "\\a+b\\");
    EXPECT_EQ(r.taken, 4u);
    EXPECT_EQ(r.ok, 1);
    // A backslash followed directly by a blank has no name in it. Here ok is cleared although the
    // message is filed as a warning.
    r = scan_id("\\ x", true);
    EXPECT_EQ(r.ok, 0);
    EXPECT_NE(std::string(lexmsg_warnings()).find("(106) Escaped identifier \"\\\\\" must"),
              std::string::npos);
    // Looks for the message about the second bad byte, so the scan has to carry on after the
    // first.
    r = scan_id("\\a\x01\x02z", true);
    EXPECT_EQ(r.ok, 0);
    EXPECT_NE(std::string(lexmsg_warnings()).find("non-printable character 0x2."),
              std::string::npos);
}

} // namespace
