// Text helpers and the character-class table.
#include "hdlname.h"
#include "text.h"
#include "sys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Compares whole class masks, so an extra bit fails as surely as a missing one. The rows sit on
// range edges: F and G part hex from plain letters, and 0xD7 and 0xF7 are symbols amid the
// accented letters.
TEST(CharClassTable, Members)
{
    struct {
        int c;
        uint32_t classes;
    } cases[] = {
        {'A', CC_UPPER | CC_HEX},
        {'F', CC_UPPER | CC_HEX},
        {'G', CC_UPPER},
        {'a', CC_LOWER | CC_HEX},
        {'z', CC_LOWER},
        {'0', CC_DIGIT | CC_HEX},
        {'9', CC_DIGIT | CC_HEX},
        {'\t', CC_FORMAT},
        {'\r', CC_FORMAT},
        {'\b', 0},
        {0x0E, 0},
        {' ', CC_SPACE},
        {0xA0, CC_SPACE},
        {'_', CC_SPECIAL},
        {'"', CC_SPECIAL},
        {'|', CC_SPECIAL},
        {'@', CC_OTHER_SPECIAL},
        {'\\', CC_OTHER_SPECIAL},
        {'~', CC_OTHER_SPECIAL},
        {0xA1, CC_OTHER_SPECIAL},
        {0xBF, CC_OTHER_SPECIAL},
        {0xD7, CC_OTHER_SPECIAL},
        {0xF7, CC_OTHER_SPECIAL},
        {0xC0, CC_UPPER},
        {0xDE, CC_UPPER},
        {0xDF, CC_LOWER},
        {0xFF, CC_LOWER},
        {0x7F, 0},
        {0x80, 0},
        {0x9F, 0},
        {0, 0},
    };
    const uint32_t *t = rt_char_class_table();
    for (auto &c : cases)
        EXPECT_EQ(t[c.c], c.classes) << "character " << c.c;
    int counted = 0;
    for (int c = 0; c < 256; c++)
        counted += t[c] != 0;
    // The unclassified characters are 9 + 18 + 1 + 32 = 60, which leaves 196 nonzero entries. This
    // catches a wrong entry that the rows above do not name.
    EXPECT_EQ(counted, 256 - 9 - 18 - 1 - 32); // NUL-BS, SO-US, DEL, 0x80-0x9F
    EXPECT_TRUE(rt_char_is_blank('\n'));
    // Where char is signed this argument is negative, yet it must still reach table entry 0xA0.
    EXPECT_TRUE(rt_char_is_blank((char)0xA0));
    EXPECT_EQ(rt_char_fold('Q'), 'q');
    EXPECT_EQ(rt_char_fold(0xC9), 0xE9);
}

// The second argument picks the side: 0 trims both ends, 1 only the front, 2 only the back. The
// inputs are writable arrays because the function works on the caller's text.
TEST(Text, TrimAndSkip)
{
    char blanks[] = "   \t  ";
    EXPECT_STREQ(text_trim(blanks, 0), "");
    char both[] = " \t mid dle \r\n";
    EXPECT_STREQ(text_trim(both, 0), "mid dle");
    char lead[] = "  x ";
    EXPECT_STREQ(text_trim(lead, 1), "x ");
    char trail[] = "  x ";
    EXPECT_STREQ(text_trim(trail, 2), "  x");
    char empty[] = "";
    // Compares pointers, not text: an empty string comes back as the same address, and null stays
    // null.
    EXPECT_EQ(text_trim(empty, 0), empty);
    EXPECT_EQ(text_trim(nullptr, 0), nullptr);
    EXPECT_STREQ(text_skip_space("\xA0 word"), "word");
    EXPECT_EQ(text_skip_space(nullptr), nullptr);
}

// Natural order compares digit runs by value, so a9 sorts before a10, and a10 equals a010 because
// leading zeros carry no weight.
TEST(Text, Comparisons)
{
    struct {
        const char *a, *b;
        int sign;
    } natural[] = {
        {"a9", "a10", -1},   {"a10", "a9", 1},     {"a10", "a010", 0}, {"abc", "abd", -1},
        {"x2y3", "x2y3", 0}, {"x2y10", "x2y3", 1}, {"", "", 0},        {"a", "", 1},
    };
    for (auto &c : natural) {
        int r = text_compare_natural(c.a, c.b);
        // Reduces the result to -1, 0 or 1, because only its sign matters here.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(text_compare_natural_nocase("File10", "file9"), 1);
    // With case respected, F sorts before f and decides the order before the numbers are reached;
    // ignoring case, 10 against 9 decides.
    EXPECT_EQ(text_compare_natural("File10", "file9") < 0, true);

    EXPECT_TRUE(hdl_name_equal("Abc", "aBC"));
    // Names between backslashes and quoted character literals keep their case, unlike plain names.
    EXPECT_FALSE(hdl_name_equal("\\Abc\\", "\\abc\\"));
    EXPECT_FALSE(hdl_name_equal("'A'", "'a'"));
    EXPECT_TRUE(hdl_name_equal_n("ABCdef", "abcXYZ", 3));
    // The result is the difference of the first pair that differs after folding, here c against d,
    // or -1.
    EXPECT_EQ(hdl_name_compare("ABC", "abd"), 'c' - 'd');
    EXPECT_EQ(hdl_name_compare("Zed", "\\zed"), 'z' - '\\'); // only the plain side folds
    EXPECT_TRUE(text_equal_nocase("MiXeD", "mixed"));
    EXPECT_FALSE(text_equal_nocase("\xC9t\xE9", "\xE9t\xE9")); // tolower folds ASCII only
    EXPECT_TRUE(text_equal_n("prefix-a", "prefix-b", 7));
    // A limit of 7 stops before the differing last letters, but -1 does not cut the comparison
    // short, so they count.
    EXPECT_FALSE(text_equal_n("prefix-a", "prefix-b", -1));
    EXPECT_TRUE(text_equal(nullptr, nullptr));
    EXPECT_FALSE(text_equal("a", nullptr));
}

TEST(Text, CopiesAndTranslation)
{
    char dest[8];
    // The filler shows which bytes a copy touched: a # that survives was not written.
    memset(dest, '#', sizeof dest);
    text_copy_n(dest, "abcdef", 3);
    EXPECT_EQ(std::string(dest, 4), "abc#"); // no terminator at the limit
    text_copy_n(dest, "ab", 6);
    EXPECT_EQ(std::string(dest, 4), std::string("ab\0#", 4)); // stops after the NUL
    EXPECT_EQ(text_strlen(nullptr), 0u);

    char path[] = "a\\b/c:d";
    char *p = path;
    // Characters pair up by position in the two lists: a backslash becomes a slash and a colon
    // becomes a dash.
    text_translate_chars(&p, "\\:/", "/-");
    EXPECT_STREQ(path, "a/b/c-d"); // '/' has no partner and stays
    char chain[] = "abc";
    p = chain;
    // The pairs run one after another over the whole text, so abc turns into bbc and then ccc.
    text_translate_chars(&p, "ab", "bc"); // a -> b, then b -> c
    EXPECT_STREQ(chain, "ccc");
}

// The end offset counts from the start of the text, so the two blanks in "  42abc" are included
// and it is 4. Base 0 takes 017 as octal 15, and base 8 stops at the 8 in 789.
TEST(Text, Strtoll)
{
    struct {
        const char *text;
        int base;
        long long value;
        size_t end;
    } cases[] = {
        {"  42abc", 10, 42, 4},
        {"017", 0, 15, 3},
        {"0x1F", 0, 31, 1},
        {"1F", 16, 31, 2},
        {"789", 8, 7, 1},
        {"-12", 10, -12, 0},
        {"9223372036854775807", 10, 9223372036854775807LL, 19},
    };
    for (auto &c : cases) {
        char *end = nullptr;
        EXPECT_EQ(rt_strtoll(c.text, &end, c.base), c.value) << c.text;
        EXPECT_EQ((size_t)(end - c.text), c.end) << c.text;
    }
    ::testing::internal::CaptureStderr();
    // An unsupported base yields 0 and a message on standard error; the end pointer may be null.
    EXPECT_EQ(rt_strtoll("101", nullptr, 2), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Sorry: KVO implementation of strtoll does not support base 2\n");
}

TEST(Text, EnvironmentThroughTcl)
{
    EXPECT_EQ(sys_putenv("KVO_TEXT_TEST=some value"), 0);
    EXPECT_STREQ(sys_getenv("KVO_TEXT_TEST"), "some value");
    // A value set through sys_putenv has to be visible to the C library as well as to sys_getenv.
    EXPECT_STREQ(getenv("KVO_TEXT_TEST"), "some value");
    EXPECT_EQ(sys_getenv("KVO_TEXT_TEST_UNSET_VARIABLE"), nullptr);
    EXPECT_EQ(sys_putenv("no assignment"), -1);
    EXPECT_GT(sys_time64(), 1600000000);
}

} // namespace

// A counted field is a decimal length, one blank and exactly that many characters, blanks
// included: "  5 a b c" yields "a b c". A length of 0 may end the input without a blank.
TEST(Text, CountedFields)
{
    struct Case {
        std::string in;
        int ok;
        std::string text, rest;
    } cases[] = {
        {"3 abc 1", 1, "abc", " 1"},
        {"  5 a b c", 1, "a b c", ""},
        {"0 x", 1, "", " x"},
        {"0", 1, "", ""},
        {"4 abc", 0, "", "4 abc"}, // runs past the end
        {"3abc", 0, "", "3abc"},   // no blank after the length
        {"x 3", 0, "", "x 3"},     // no digit
        {"", 0, "", ""},
    };
    for (const Case &c : cases) {
        const char *p = c.in.data(), *text = nullptr;
        size_t length = 0;
        EXPECT_EQ(text_read_counted(&p, c.in.data() + c.in.size(), &text, &length), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(std::string(text, length), c.text) << c.in;
        }
        // On success the pointer stands just after the field; on failure it has not moved, so the
        // caller can try another reading.
        EXPECT_EQ(std::string(p), c.rest) << c.in;
    }
    // A counted text stops at the given end, not at a NUL.
    const char held[] = "2 a\0b";
    const char *p = held, *text = nullptr;
    size_t length = 0;
    // Offset 5 lies just past the b. The two counted bytes are the a and the NUL after it, so the
    // expected string needs an explicit length.
    EXPECT_EQ(text_read_counted(&p, held + 5, &text, &length), 1);
    EXPECT_EQ(std::string(text, length), std::string("a\0", 2));
}
