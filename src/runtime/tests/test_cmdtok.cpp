// The command-string tokenizer and its helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmdtok.h"
#include "msg.h"
#include "text.h"

namespace {

/* Lexer messages come from the catalogue: load it once. */
class MessageSystem : public testing::Environment {
    void SetUp() override { msg_init(0); }
};
// The variable exists only to make the registration happen before the tests start. The test
// framework owns the object and deletes it.
testing::Environment *const message_system = testing::AddGlobalTestEnvironment(new MessageSystem);

// Copies each token, since the tokenizer reuses its buffer, and goes on until it gets null.
std::vector<std::string> tokens(const char *text, unsigned flags)
{
    std::vector<std::string> out;
    const char *cursor = text;
    while (const char *t = cmdtok_next(&cursor, flags)) {
        out.push_back(t);
        // A token that fails comes back empty with the cursor kept, so the loop would not end by
        // itself; it stops after 101 tokens.
        if (out.size() > 100)
            break;
    }
    return out;
}

typedef std::vector<std::string> Toks;

TEST(CmdTok, Sequences)
{
    // Some texts appear twice with different flags to show what a flag changes: "a*b" is one token
    // under 0x4 and three under 0, and "\a\\b\" keeps both inner backslashes under 0x21 but one
    // under 0x1. The operator rows show that the longest match wins, so "!==" is not read as "!="
    // and "=". An unquoted ';' ends the list.
    struct Case {
        const char *text;
        unsigned flags;
        Toks expected;
    } cases[] = {
        {"a*b", 0x4, {"a*b"}},
        {"a*b", 0, {"a", "*", "b"}},
        {"x <= y", 0, {"x", "<=", "y"}},
        {"a===b", 0, {"a", "===", "b"}},
        {"a!==b != c == d", 0, {"a", "!==", "b", "!=", "c", "==", "d"}},
        {"a/=b&&c||d::e..f", 0, {"a", "/=", "b", "&&", "c", "||", "d", "::", "e", "..", "f"}},
        {"{a {b} c} d", 0, {"a {b} c", "d"}},
        {"{open {ended", 0, {"open {ended"}},
        {"\"say \"\"hi\"\"\" x", 0, {"say \"hi\"", "x"}},
        {"\"unclosed", 0, {"unclosed"}},
        {"16#FF# -5 1.5e3 --", 0, {"16#FF#", "-5", "1.5e3", "--"}},
        {"u1/u2[3]/q", 0, {"u1", "/", "u2[3]", "/", "q"}},
        {"#x(1,2)-y z", 0, {"#x(1,2)-y", "z"}},
        {"a-b?", 0x2, {"a-b?"}},
        {"a-b?", 0x4, {"a", "-b", "?"}},
        {"x 'c' y", 0, {"x", "'c'", "y"}},
        {"'c' '\\n' ", 0x10, {"'c'", "'\\n'"}},
        {"{'c'} d", 0x10, {"'c'", "d"}},
        {"a(b),c;d", 0x8, {"a(b", ")", ",", "c"}},
        {"@12,x", 0, {"@12", ",", "x"}},
        {"@top@3x y", 0, {"@top@3", "x", "y"}},
        {"a$b@c _d", 0, {"a$b@c", "_d"}},
        {"p ; q", 0, {"p"}},
        {"   ", 0, {}},
        {"", 0, {}},
        {"\\My Ent\\ (a)", 0x5, {"\\My Ent\\", "(", "a", ")"}},
        {"\\esc id\\ x", 0x4, {"\\esc ", "id", "\\ ", "x"}},
        {"\\a\\\\b\\ x", 0x21, {"\\a\\\\b\\", "x"}},
        {"\\a\\\\b\\ x", 0x1, {"\\a\\b\\", "x"}},
        {"\"q \\e x\\ r\" s", 0x1, {"q \\e x\\ r", "s"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tokens(c.text, c.flags), c.expected) << c.text << " flags " << c.flags;
}

// Callers look at the character under the cursor to decide what follows a name, so its exact place
// after a token matters.
TEST(CmdTok, CursorPlacement)
{
    const char *text = "foo(rtl)";
    const char *cursor = text;
    EXPECT_STREQ(cmdtok_next(&cursor, 0x4), "foo");
    EXPECT_EQ(*cursor, '(');
    // The cursor stops on the parenthesis, which would be the next token, so the caller steps over
    // it to reach the name inside.
    cursor++;
    EXPECT_STREQ(cmdtok_next(&cursor, 0x4), "rtl");

    text = "\\My Ent\\ (a)";
    cursor = text;
    EXPECT_STREQ(cmdtok_next(&cursor, 0x5), "\\My Ent\\");
    // The blank after the closing backslash has been skipped as well.
    EXPECT_EQ(*cursor, '(');

    // At the end or at ';' the cursor stays where it was.
    text = "  ; rest";
    cursor = text;
    EXPECT_EQ(cmdtok_next(&cursor, 0), nullptr);
    // Even the leading blanks are not consumed.
    EXPECT_EQ(cursor, text);
}

TEST(CmdTok, ScannerMessagesOnTheLogStream)
{
    // A newline inside an extended identifier is a Warning: printed, and
    // the token stands.
    const char *text = "\\ab\ncd\\";
    const char *cursor = text;
    testing::internal::CaptureStdout();
    const char *t = cmdtok_next(&cursor, 0x1);
    std::string out = testing::internal::GetCapturedStdout();
    // The scanner closes the identifier at the newline, so the token ends in a backslash that the
    // text does not have there.
    EXPECT_STREQ(t, "\\ab\\");
    EXPECT_EQ(out, "** Warning: (103) Extended identifier \"\\ab\" terminates at a newline "
                   "character (0x0a).\n");

    // Made an Error, it fails the token: empty, cursor kept.
    ASSERT_EQ(msg_set_severity(103, MSG_ERROR, 1), 0);
    cursor = text;
    testing::internal::CaptureStdout();
    t = cmdtok_next(&cursor, 0x1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(t, "");
    EXPECT_EQ(cursor, text);
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    EXPECT_EQ(out.rfind("** Error: (103) Extended identifier", 0), 0u) << out;

    // Inside a quoted string the failure is reported as such.
    const char *quoted = "\"a \\b\nc\\\" next";
    cursor = quoted;
    testing::internal::CaptureStdout();
    t = cmdtok_next(&cursor, 0x1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(t, "");
    // The cursor returns to the opening quote, not to the identifier inside the string that
    // failed.
    EXPECT_EQ(cursor, quoted);
    EXPECT_NE(out.find("** Error: (103)"), std::string::npos) << out;
    EXPECT_NE(out.find("Error parsing command string\n"), std::string::npos) << out;
    // Restores the Warning, so that tests after this one see the usual severity.
    msg_set_severity(103, MSG_WARNING, 1);
}

// The numbers below hold for the first buffer, so this test stands before the one that makes the
// buffer grow.
TEST(CmdTok, TokenBufferWrapsAfterLastRoom)
{
    // Tokens of 99 characters take 100 bytes each. The token after a wrap
    // stands at the start of the buffer.
    std::string word(99, 'w'), text;
    // Enough for the whole test: at most 36 tokens come before the first wrap, and the run from
    // the start takes 37 more.
    for (int i = 0; i < 120; i++)
        text += word + " ";
    const char *cursor = text.c_str();
    // Earlier tests have left the write position somewhere in the buffer, so the test first reads
    // on until it wraps.
    const char *prev = cmdtok_next(&cursor, 0), *start = nullptr;
    while (!start) {
        const char *t = cmdtok_next(&cursor, 0);
        ASSERT_NE(t, nullptr);
        // Tokens are laid out upwards, so an address below the previous one means that the buffer
        // began again.
        if (t < prev)
            start = t;
        prev = t;
    }
    // From the start, tokens 0 to 34 end at or below byte 3587 of the
    // first 4099-byte buffer; token 35 ends beyond it, so token 36 is
    // written at the start again.
    std::vector<const char *> run{start};
    // With the start already in the list, 36 more tokens make indexes 0 to 36.
    for (int i = 1; i <= 36; i++)
        run.push_back(cmdtok_next(&cursor, 0));
    // Token 34 begins at byte 3400 and still leaves room; token 35 begins at 3500 and its 100
    // bytes run to 3599, past the limit.
    for (int i = 0; i <= 35; i++)
        EXPECT_EQ(run[i], start + 100 * i) << i;
    EXPECT_EQ(run[36], start);
}

TEST(CmdTok, GrowingKeepsEarlierTokens)
{
    // Longer than the whole first buffer, so this token cannot be stored without growing.
    std::string big(10000, 'x');
    std::string text = "first second " + big + " last";
    const char *cursor = text.c_str();
    // Kept as pointers and not copied, because the test is about how long the texts stay readable.
    const char *first = cmdtok_next(&cursor, 0);
    const char *second = cmdtok_next(&cursor, 0);
    const char *grown = cmdtok_next(&cursor, 0);
    const char *last = cmdtok_next(&cursor, 0);
    // Reading the earlier texts after the buffer grew must be valid
    // (the sanitizers catch a moved buffer here).
    EXPECT_STREQ(first, "first");
    EXPECT_STREQ(second, "second");
    EXPECT_EQ(grown, big);
    EXPECT_STREQ(last, "last");
}

// A word in braces or quotes comes back without them, and ';' ends the words although text follows
// it.
TEST(CmdTok, NextWordAndComment)
{
    const char *text = "{a b} \"q r\" plain;x";
    const char *cursor = text;
    EXPECT_STREQ(cmdtok_next_word(&cursor), "a b");
    EXPECT_STREQ(cmdtok_next_word(&cursor), "q r");
    EXPECT_STREQ(cmdtok_next_word(&cursor), "plain");
    EXPECT_EQ(cmdtok_next_word(&cursor), nullptr);
    EXPECT_TRUE(cmdtok_is_comment("  # c"));
    EXPECT_TRUE(cmdtok_is_comment("-- c"));
    // One dash begins an option; it takes two to begin a comment.
    EXPECT_FALSE(cmdtok_is_comment("-x"));
}

TEST(CmdTok, SplitAndSplitPath)
{
    char *array[8];
    const char *cursor = "/top/u1 x";
    // Each token is a copy made with the allocator passed in, so with malloc the caller releases
    // it with free.
    int n = cmdtok_split(&cursor, array, 8, 0, malloc);
    // An ASSERT, since the entries past n are not set and must not be read.
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(array[0], "top");
    EXPECT_STREQ(array[1], "u1");
    EXPECT_STREQ(array[2], "x");
    for (int i = 0; i < n; i++)
        free(array[i]);

    cursor = "a b c d e";
    // Five words and room for two: the split stops at the limit, and only those two are there to
    // free.
    n = cmdtok_split(&cursor, array, 2, 0, malloc);
    EXPECT_EQ(n, 2) << "never past the array";
    for (int i = 0; i < n; i++)
        free(array[i]);

    cursor = "/top/bus(3 downto 0)";
    // Unlike cmdtok_split, the path form keeps the separator at the head of each part, and the
    // range in parentheses stays one piece with its blanks.
    n = cmdtok_split_path(&cursor, array, 8, 0, malloc);
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(array[0], "/top");
    EXPECT_STREQ(array[1], "/bus");
    EXPECT_STREQ(array[2], "(3 downto 0)");
    for (int i = 0; i < n; i++)
        free(array[i]);

    // A malformed quoted string ends the list instead of looping.
    cursor = "a \"\\x\n";
    // The capture only keeps the scanner's messages out of the test output; their text is not
    // checked.
    testing::internal::CaptureStdout();
    n = cmdtok_split(&cursor, array, 8, 0x1, malloc);
    testing::internal::GetCapturedStdout();
    for (int i = 0; i < n; i++)
        free(array[i]);
    // The first word, and at most one empty token for the string that failed.
    EXPECT_LE(n, 2);
}

// Gathers what capture_print receives. It grows over several calls, so a test clears it first and
// then compares the whole text so far.
std::string printed;
// Has the shape of printf, so it can stand in for the printer that the expect functions take. Text
// beyond 255 characters is cut, while the returned count is that of the full text.
int capture_print(const char *format, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    printed += buf;
    return n;
}

TEST(CmdTok, ExpectAndExpectNumber)
{
    // The count runs on through the whole program, so the test compares against its value at the
    // start.
    int errors = msg_error_count;
    const char *cursor = "12 ab";
    int32_t v = 0;
    printed.clear();
    EXPECT_TRUE(cmdtok_expect_number(&cursor, &v, 0, capture_print));
    EXPECT_EQ(v, 12);
    // The wrong token is consumed as well, so the next call finds the end of the text.
    EXPECT_FALSE(cmdtok_expect_number(&cursor, &v, 0, capture_print));
    EXPECT_EQ(printed, "Error: expected number. Found ab.\n");
    EXPECT_EQ(cmdtok_expect(&cursor, "name", capture_print, 0), nullptr);
    EXPECT_EQ(printed, "Error: expected number. Found ab.\nError: expected name\n");
    testing::internal::CaptureStdout();
    // At the end of the text there is no token to quote, so "Found" is left out. This message
    // comes on standard output although capture_print was passed.
    EXPECT_FALSE(cmdtok_expect_number(&cursor, &v, 0, capture_print));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: expected number\n");
    // One for each of the three calls that failed.
    EXPECT_EQ(msg_error_count, errors + 3);
}

// The three buffers serve all rows, so an empty result also proves that the text of the row before
// was cleared: "top" comes right after a row that filled all three.
TEST(CmdTok, NameSplit)
{
    StrBuf lib, unit, sec;
    dstr_init(&lib, nullptr, nullptr, nullptr);
    dstr_init(&unit, nullptr, nullptr, nullptr);
    dstr_init(&sec, nullptr, nullptr, nullptr);
    // Dots do not split everywhere: those inside backslashes belong to the name, and in
    // "/d/x.y/lib.ent" only the one after the last slash parts library from unit.
    struct Case {
        const char *text, *lib, *unit, *sec;
    } cases[] = {
        {"work.top(rtl)", "work", "top", "rtl"},
        {"top", "", "top", ""},
        {"top(rtl)", "", "top", "rtl"},
        {"\\a.b\\(x)", "", "\\a.b\\", "x"},
        {"lib.\\My Ent\\", "lib", "\\My Ent\\", ""},
        {"/d/x.y/lib.ent", "/d/x.y/lib", "ent", ""},
        {"C:/libs/work.top", "C:/libs/work", "top", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hdlname_split(c.text, &lib, &unit, &sec), 1);
        EXPECT_STREQ(lib.text, c.lib);
        EXPECT_STREQ(unit.text, c.unit);
        EXPECT_STREQ(sec.text, c.sec);
    }
    // A library with no unit after the dot is refused with 0.
    EXPECT_EQ(hdlname_split("lib.", &lib, &unit, &sec), 0);
    dstr_free(&lib);
    dstr_free(&unit);
    dstr_free(&sec);
}

TEST(CmdTok, PathAndTextHelpers)
{
    EXPECT_STREQ(hdlpath_leaf("/top/u1/q"), "q");
    // A slash between backslashes belongs to the identifier, and in the next case the doubled
    // backslash does not close it.
    EXPECT_STREQ(hdlpath_leaf("/top/\\a/b\\"), "\\a/b\\");
    EXPECT_STREQ(hdlpath_leaf("/top/\\a\\\\/b\\"), "\\a\\\\/b\\");
    EXPECT_STREQ(hdlpath_leaf("@x/y"), "y");
    EXPECT_STREQ(hdlpath_leaf("plain"), "plain");

    const char *w, *s;
    // On a match, w points at the wildcard within the path, and s at the index or range.
    EXPECT_EQ(hdlpath_classify("/top/u*", &w, &s, 0), HDLPATH_WILDCARD);
    EXPECT_STREQ(w, "*");
    EXPECT_EQ(hdlpath_classify("/top/mem[3]", &w, &s, 1), HDLPATH_INDEX);
    EXPECT_STREQ(s, "[3]");
    // With the last argument set, an index must be a number: "[3]" passes and "[i]" does not.
    // Without it both do.
    EXPECT_EQ(hdlpath_classify("/top/mem[i]", &w, &s, 1), 0);
    EXPECT_EQ(hdlpath_classify("/top/mem[i]", &w, &s, 0), HDLPATH_INDEX);
    EXPECT_EQ(hdlpath_classify("/top/bus(3 downto 0)", &w, &s, 0), HDLPATH_SELECT);
    // Neither star counts: one is not in the last part of the path, the other lies inside an
    // extended identifier.
    EXPECT_EQ(hdlpath_classify("/t*/\\a*b\\", &w, &s, 0), 0);

    const char *cursor = "  one \\two  x\\ three";
    EXPECT_STREQ(text_next_blank_word(&cursor, nullptr, 1), "one");
    // The blanks inside the backslashes do not end the word.
    EXPECT_STREQ(text_next_blank_word(&cursor, nullptr, 1), "\\two  x\\");
    EXPECT_STREQ(text_next_blank_word(&cursor, nullptr, 1), "three");
    EXPECT_EQ(text_next_blank_word(&cursor, nullptr, 1), nullptr);

    std::string long_line(80, 'l');
    // The leading blanks go first and do not count towards the 70 characters.
    EXPECT_EQ(std::string(text_first_line_70(("  " + long_line).c_str())),
              std::string(70, 'l') + "...");
    // Dots also mark text dropped after the first line, but not when only blanks follow, as the
    // next case shows.
    EXPECT_STREQ(text_first_line_70("  first\nsecond"), "first...");
    EXPECT_STREQ(text_first_line_70("only\n  "), "only");

    EXPECT_TRUE(text_has_non_word_char("a-b"));
    EXPECT_FALSE(text_has_non_word_char("a_b1"));
    EXPECT_TRUE(text_has_glob("a*", 0));
    EXPECT_FALSE(text_has_glob("a-b", 0));
    // The second argument makes '-' count as a pattern character too.
    EXPECT_TRUE(text_has_glob("a-b", 1));
    EXPECT_FALSE(text_has_glob("\\a*\\", 0));
    EXPECT_TRUE(text_is_index("[12]"));
    // An index needs digits between the brackets and nothing after them.
    EXPECT_FALSE(text_is_index("[]"));
    EXPECT_FALSE(text_is_index("[1]x"));
}

} // namespace
