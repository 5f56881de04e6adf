// Wildcard matching and the integer readers.
#include <gtest/gtest.h>

#include <string>

#include "numtext.h"
#include "wildcard.h"

namespace {

// The flags in order: exact makes case matter, sets gives brackets their meaning, and top keeps a
// wildcard from matching text that starts with <. Thus "*" refuses "<protected>" when top is 1,
// while the literal pattern matches it and "x*" accepts "x<y>". A pattern beginning with a
// backslash name is compared with case, and an unclosed bracket still works as a set.
TEST(Wildcard, Match)
{
    struct Case {
        const char *pattern, *text;
        int exact, sets, top, match;
    } cases[] = {
        {"a*", "ABC", 0, 1, 1, 1},
        {"a*", "ABC", 1, 1, 1, 0},
        {"\\Abc", "abc", 0, 1, 1, 0},
        {"\\Abc", "Abc", 0, 1, 1, 1},
        {"*", "<protected>", 0, 1, 1, 0},
        {"*", "<protected>", 0, 1, 0, 1},
        {"<protected>", "<protected>", 0, 1, 1, 1},
        {"x*", "x<y>", 0, 1, 1, 1},
        {"[a-c]x", "bx", 0, 1, 1, 1},
        {"[a-c]x", "BX", 0, 1, 1, 1},
        {"[^a-c]x", "bx", 0, 1, 1, 0},
        {"[^a-c]x", "dx", 0, 1, 1, 1},
        {"[a-c]x", "bx", 0, 0, 1, 0},
        {"[a-c]x", "[A-C]X", 0, 0, 1, 1},
        {"[abc", "b", 0, 1, 1, 1},
        {"?", "", 0, 1, 1, 0},
        {"a?c", "abc", 0, 1, 1, 1},
        {"a\\*c", "a*c", 0, 1, 1, 1},
        {"a\\*c", "abc", 0, 1, 1, 0},
        {"a*b*c", "axxbyyc", 0, 1, 1, 1},
        {"a*b*c", "axxbyy", 0, 1, 1, 0},
        {"*.v", "top.v", 0, 1, 1, 1},
        {"**x", "abx", 0, 1, 1, 1},
        {"", "", 0, 1, 1, 1},
        {"", "a", 0, 1, 1, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.text, c.exact, c.sets, c.top), c.match)
            << c.pattern << " ~ " << c.text << " exact " << c.exact << " sets " << c.sets << " top "
            << c.top;
    // A null pattern or text is answered with no match.
    EXPECT_EQ(wildcard_match(nullptr, "a", 0, 0, 0), 0);
    EXPECT_EQ(wildcard_match("a", nullptr, 0, 0, 0), 0);
    EXPECT_EQ(wildcard_match_simple("A*", "abc"), 1);
    // The simple form ignores case and refuses text starting with <, as the full call does with
    // exact 0 and top 1.
    EXPECT_EQ(wildcard_match_simple("*", "<x>"), 0);
    EXPECT_EQ(wildcard_match_no_sets("*", "<x>", 0), 1);
    EXPECT_EQ(wildcard_match_top("[x]", "x", 0, 1), 1);
}

TEST(Wildcard, ManyStarsStayFast)
{
    // Backtracking over every star would take ages here.
    std::string pattern, text(2000, 'a');
    // Builds 31 stars in all. The text holds no b at first, so each way of placing the stars
    // fails, which is the costliest case; adding one b at the end makes the same pattern match.
    for (int i = 0; i < 30; i++)
        pattern += "*a";
    pattern += "*b";
    EXPECT_EQ(wildcard_match(pattern.c_str(), text.c_str(), 0, 1, 1), 0);
    text += 'b';
    EXPECT_EQ(wildcard_match(pattern.c_str(), text.c_str(), 0, 1, 1), 1);
}

TEST(Wildcard, CharTests)
{
    EXPECT_TRUE(is_wildcard_char('*'));
    EXPECT_TRUE(is_wildcard_char('?'));
    EXPECT_FALSE(is_wildcard_char('['));
    for (char c : std::string("*-?[]^"))
        EXPECT_TRUE(is_ext_wildcard_char(c)) << c;
    // NUL needs its own check, because a search with strchr would find the terminator of the
    // character list.
    EXPECT_FALSE(is_ext_wildcard_char(0));
    EXPECT_FALSE(is_ext_wildcard_char('a'));
    EXPECT_EQ(char_lower('Q'), 'q');
    EXPECT_EQ(char_lower('1'), '1');
}

// The return value tells whether the whole text was used, while the value holds what was read up
// to that point: 12ab gives 0 and 12. The closing # of a based number is optional, and 4294967297,
// which is 2^32 + 1, keeps its low 32 bits and gives 1.
TEST(NumText, TextIsInteger)
{
    struct Case {
        const char *text;
        int whole;
        int32_t value;
    } cases[] = {
        {"42", 1, 42},   {"16#FF#", 1, 255},   {"-7", 1, -7}, {"12ab", 0, 12},
        {"2#101", 1, 5}, {"0", 1, 0},          {"", 0, 0},    {"-", 0, 0},
        {"12#", 0, 12},  {"4294967297", 1, 1}, {" 5", 0, 0},  {"100#A", 1, 65},
    };
    for (const auto &c : cases) {
        // The odd starting value proves that a result is stored on failure too, as 0 when no digit
        // was read.
        int32_t v = -99;
        EXPECT_EQ(text_is_integer(c.text, &v), c.whole) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

// A prefix is accepted only with something usable behind it, so "0x" alone gives -1. The closing #
// of "16#FF#" is left for the caller.
TEST(NumText, BasePrefix)
{
    struct Case {
        const char *text;
        int base, width;
        const char *rest;
    } cases[] = {
        {"8'hFF", 16, 8, "FF"},    {"'b101", 2, -1, "101"},  {"0x1F", 16, -1, "1F"},
        {"0B11", 2, -1, "11"},     {"0o17", 8, -1, "17"},    {"0d99", 10, -1, "99"},
        {"16#FF#", 16, -1, "FF#"}, {"  4'd9", 10, 4, "9"},   {"0x", -1, -1, "0x"},
        {"#FF", -1, -1, "#FF"},    {"8'q1", -1, -1, "8'q1"}, {"12", -1, -1, "12"},
        {"a#1", -1, -1, "a#1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const char *p = c.text;
        // Starts at a value no row expects, which shows that width is written each time, as -1
        // when the text names none.
        int width = 77;
        EXPECT_EQ(parse_base_prefix(&p, &width), c.base);
        EXPECT_EQ(width, c.width);
        // After a failure the pointer itself must be unchanged, so addresses are compared and not
        // text.
        if (c.base > 0)
            EXPECT_STREQ(p, c.rest);
        else
            EXPECT_EQ(p, c.text);
    }
}

TEST(NumText, PrefixedAndRadix)
{
    int32_t v = 0;
    int w = 0;
    // The readers return the first unread character, here the semicolon, so a caller can carry on
    // from there.
    EXPECT_EQ(*parse_int_prefixed("8'hFF;", &v, &w, 10), ';');
    EXPECT_EQ(v, 255);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(*parse_int_prefixed("-0x10", &v, &w, 10), 0);
    EXPECT_EQ(v, -16);
    // On a prefix without valid digits the start of the text is returned and the output keeps its
    // earlier value, 5.
    v = 5;
    const char *t = "0xZZ";
    EXPECT_EQ(parse_int_prefixed(t, &v, &w, 10), t);
    EXPECT_EQ(v, 5) << "nothing stored";

    int64_t v64 = 0;
    // The number needs 40 bits, so a reader that worked in 32 would lose its upper part.
    EXPECT_TRUE(text_is_int64_by_radix("0xFFFFFFFFFF", &v64, &w, 10));
    EXPECT_EQ(v64, 0xFFFFFFFFFFLL);
    int64_t d64 = 0;
    EXPECT_EQ(*parse_digits64("123456789012z", &d64, 10), 'z');
    EXPECT_EQ(d64, 123456789012LL);
    int32_t d32 = 0;
    EXPECT_EQ(*parse_digits("fF9", &d32, 16), 0);
    EXPECT_EQ(d32, 0xff9);
    // The sign stands before the base, and the closing # is consumed, so the returned pointer is
    // at the terminator.
    EXPECT_EQ(*parse_int64_based("-16#10#", &v64, 10), 0);
    EXPECT_EQ(v64, -16);

    // The radix is a code and not always a plain base: 101 reads the text 101 as binary 5, while 1
    // and 110 read it as decimal. In base 8, "19" stops at the 9, giving 1 and not whole.
    struct Case {
        const char *text;
        int radix, whole;
        int32_t value;
    } radix[] = {
        {"101", 101, 1, 5}, {"101", 0x100 | 16, 1, 5},  {"101", 1, 1, 101}, {"101", 110, 1, 101},
        {"ff", 16, 1, 255}, {"ff", 0x01000010, 1, 255}, {"12", 8, 1, 10},   {"19", 8, 0, 1},
    };
    for (const auto &c : radix) {
        int32_t r = 0;
        EXPECT_EQ(text_is_int_radix_code(c.text, &r, c.radix), c.whole) << c.text << c.radix;
        EXPECT_EQ(r, c.value) << c.text << " radix " << c.radix;
        // Both entry points have to agree on the same codes.
        EXPECT_EQ(text_is_int_by_radix(c.text, &r, &w, c.radix), c.whole);
        EXPECT_EQ(r, c.value);
    }
}

// A dash is a digit whose bits do not matter: the mask clears them and the value reads them as 0.
// In "0x1-" the dash covers four bits, so the mask is all ones but the low four and the value is
// 0x10, or 16.
TEST(NumText, CareMaskAndLiteralValue)
{
    uint64_t m = 0, v = 0;
    EXPECT_TRUE(parse_care_mask("0x1-", &m));
    EXPECT_EQ(m, ~0xFULL);
    EXPECT_TRUE(parse_literal_value("0x1-", &v));
    EXPECT_EQ(v, 16u);
    EXPECT_TRUE(parse_care_mask("0b1-0", &m));
    EXPECT_EQ(m, ~0x2ULL);
    EXPECT_TRUE(parse_literal_value("0b1-1", &v));
    EXPECT_EQ(v, 5u);
    // An octal digit covers three bits; this dash is the second digit from the right, so bits 3 to
    // 5 are cleared.
    EXPECT_TRUE(parse_care_mask("0o-7", &m));
    EXPECT_EQ(m, ~(7ULL << 3));
    // Without a base prefix a dash has no width, and the form with a size before the quote is not
    // accepted here.
    EXPECT_FALSE(parse_care_mask("1-", &m));
    EXPECT_FALSE(parse_literal_value("8'h1", &v));
}

} // namespace
