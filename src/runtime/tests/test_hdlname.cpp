// Keyword tables, identifier tests and the VHDL/Verilog name conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dstr.h"
#include "hdlname.h"
#include "text.h"

namespace {

// One keyword table with its exported count and the count the test demands. The second number is
// written by hand, so a word added to or lost from a table fails here until expected is changed
// too.
struct Table {
    const char *name;
    const char *const *entries;
    int count;
    int expected;
};

// Guards what the lookups rest on: the exact number of entries, and a strictly rising order, which
// also rules out duplicates because equal neighbours would compare as 0.
TEST(HdlKeywords, TablesAreSortedDistinctAndComplete)
{
    const Table tables[] = {
        {"verilog", hdl_verilog_keywords, hdl_verilog_keyword_count, 207},
        {"sv types", hdl_sv_type_names, hdl_sv_type_name_count, 24},
        {"vhdl types", hdl_vhdl_type_names, hdl_vhdl_type_name_count, 28},
        {"vhdl reserved", hdl_vhdl_reserved_words, hdl_vhdl_reserved_word_count, 97},
    };
    for (const Table &t : tables) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.count, t.expected);
        // Binary search needs strict order under the table compare.
        for (int i = 1; i < t.count; i++)
            EXPECT_LT(hdl_keyword_compare(t.entries[i - 1], t.entries[i]), 0) << t.entries[i];
    }
}

// A lookup ignores the case of the name but needs the whole entry: both the longer "module_" and
// the shorter "modul" miss.
TEST(HdlKeywords, LookupFoldsTheNameOnly)
{
    EXPECT_TRUE(hdl_is_verilog_keyword("module"));
    EXPECT_TRUE(hdl_is_verilog_keyword("Module"));
    EXPECT_TRUE(hdl_is_verilog_keyword("alias"));
    EXPECT_TRUE(hdl_is_verilog_keyword("xor"));
    EXPECT_FALSE(hdl_is_verilog_keyword("module_"));
    EXPECT_FALSE(hdl_is_verilog_keyword("modul"));
    EXPECT_FALSE(hdl_is_verilog_keyword(""));
    EXPECT_TRUE(hdl_is_sv_type_name("int unsigned"));
    EXPECT_TRUE(hdl_is_sv_type_name("LOGIC"));
    // The entry "int unsigned" holds one blank. Blanks are not squeezed, so two of them make a
    // different name.
    EXPECT_FALSE(hdl_is_sv_type_name("int  unsigned"));
    EXPECT_TRUE(hdl_is_vhdl_type_name("Std_Logic_Vector"));
    EXPECT_FALSE(hdl_is_vhdl_type_name("std_logic_vec"));
}

TEST(HdlNames, Tests)
{
    // The three answers are separate questions. "signal" is not a basic identifier because it is
    // reserved, yet it needs no escape; "1a" fails as basic and does need one, since it starts
    // with a digit.
    struct Case {
        const char *name;
        bool basic, needs_escape, escaped_part;
    } cases[] = {
        {"a_b", true, false, false},
        {"a__b", false, false, false},
        {"a_", false, false, false},
        {"_a", false, false, false},
        {"signal", false, false, false},
        {"Signal", false, false, false},
        {"a1", true, false, false},
        {"1a", false, true, false},
        {"a$b", false, false, false},
        {"a+b", false, true, false},
        {"", false, true, false},
        {"\\My Ent\\", false, true, true},
        {"lib.\\ent\\(rtl)", false, true, true},
        {"\\ent\\)", false, true, true},
        {"\\ent (a )", false, true, false},
        {"\\ent (a)", false, true, false},
        {"\\abc ", false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hdl_is_vhdl_basic_identifier(c.name), c.basic);
        EXPECT_EQ(hdlname_needs_escape(c.name), c.needs_escape);
        EXPECT_EQ(hdlname_has_escaped_part(c.name), c.escaped_part);
    }
    EXPECT_TRUE(hdlname_has_upper("abC"));
    // Byte 0xc4 is an upper-case letter in Latin-1, so the test for capitals reaches beyond ASCII.
    EXPECT_TRUE(hdlname_has_upper("\xc4x"));
    EXPECT_FALSE(hdlname_has_upper("ab_1"));
    EXPECT_TRUE(text_has_double_quote("a\"b"));
    EXPECT_FALSE(text_has_double_quote("ab"));
}

TEST(HdlNames, ContentAndSuffixTests)
{
    // Starts at -1, a value neither check expects, so that reading 1 or 0 later proves the call
    // stored its answer.
    int had = -1;
    EXPECT_TRUE(hdlname_vhdl_extended_content("\\Bus\\", &had));
    EXPECT_EQ(had, 1);
    EXPECT_TRUE(hdlname_vhdl_extended_content("signal", &had)); // reserved words not checked
    EXPECT_EQ(had, 0);
    // Empty content between the delimiters is accepted, and a caller that does not want the
    // delimiter flag may pass null.
    EXPECT_TRUE(hdlname_vhdl_extended_content("\\\\", nullptr));
    EXPECT_TRUE(hdlname_vhdl_extended_content("\\ ", nullptr));
    EXPECT_FALSE(hdlname_vhdl_extended_content("\\a b\\", nullptr));
    EXPECT_FALSE(hdlname_vhdl_extended_content("\\a$b\\", nullptr));
    // The same text was refused just above for VHDL. A dollar sign may stand inside a plain
    // Verilog identifier but not inside a basic VHDL one.
    EXPECT_TRUE(hdlname_verilog_content("\\a$b\\"));
    EXPECT_TRUE(hdlname_verilog_content("\\_x "));
    EXPECT_FALSE(hdlname_verilog_content("\\a+b "));

    EXPECT_TRUE(hdlname_has_vhdl_suffix("pkg__vhdl"));
    // The suffix is looked for in front of the closing delimiter, so an extended name matches
    // although its last character is a backslash. The escaped name with its closing blank below
    // works the same way.
    EXPECT_TRUE(hdlname_has_vhdl_suffix("\\Pkg__vhdl\\"));
    EXPECT_FALSE(hdlname_has_vhdl_suffix("pkg__vhd"));
    EXPECT_TRUE(hdlname_has_sv_equiv_suffix("pkg__kvo__sv__equiv__implct__pack"));
    EXPECT_TRUE(hdlname_has_sv_equiv_suffix("\\a b__kvo__sv__equiv__implct__pack "));
    EXPECT_TRUE(hdlname_has_unit_suffix("top_v_unit"));
    EXPECT_TRUE(hdlname_has_unit_suffix("top_sv_unit"));
    EXPECT_FALSE(hdlname_has_unit_suffix("top_unit"));

    EXPECT_TRUE(hdlname_needs_vhdl_extended("\\x\\", 0));
    EXPECT_TRUE(hdlname_needs_vhdl_extended("a+b", 0));
    // With a last argument of 0 a capital letter alone does not call for the extended form; with 1
    // it does, because a basic VHDL identifier does not preserve case.
    EXPECT_FALSE(hdlname_needs_vhdl_extended("MyEnt", 0));
    EXPECT_TRUE(hdlname_needs_vhdl_extended("MyEnt", 1));
}

// An input name and the exact text that its conversion must give, closing blank included.
struct Conv {
    const char *in, *out;
};

TEST(HdlNames, VerilogForm)
{
    const Conv cases[] = {
        {"\\Bus\\", "Bus"},    {"\\a b\\", "\\a b "},       {"module", "\\module "},
        {"MyEnt", "myent"},    {"\\Module\\", "\\Module "}, // the keyword test folds case
        {"\\int\\", "\\int "}, {"\\a$b\\", "a$b"},          {"\\a+b ", "\\a+b "},
        {"'c'", "'c'"},
    };
    StrBuf b;
    dstr_init(&b, nullptr, nullptr, nullptr);
    // One buffer serves all the cases, so nothing of an earlier, longer name may remain in a later
    // result.
    for (const Conv &c : cases)
        EXPECT_STREQ(hdlname_verilog_form(c.in, &b, 0), c.out) << c.in;
    EXPECT_STREQ(hdlname_verilog_form("module", &b, 1), "module");
    EXPECT_STREQ(hdlname_verilog_form("\\int\\", &b, 1), "int");
    // Converting the buffer's own text in place.
    dstr_set(&b, "MODULE");
    // Source and destination are the same storage here, so the name must not be cleared before it
    // is read. It is folded to "module" first and then escaped as a keyword.
    EXPECT_STREQ(hdlname_verilog_form(b.text, &b, 0), "\\module ");
    // A null name gives null back, whereas an empty name gives an empty text.
    EXPECT_EQ(hdlname_verilog_form(nullptr, &b, 0), nullptr);
    EXPECT_STREQ(hdlname_verilog_form("", &b, 0), "");
    dstr_free(&b);
}

TEST(HdlNames, SuffixConversions)
{
    // What remains after the suffix is gone is put into Verilog form: "module__vhdl" leaves the
    // keyword "module", which then needs its escape, and "Pkg" without backslashes is folded to
    // "pkg".
    const Conv strip_vhdl[] = {
        {"pkg__vhdl", "pkg"},        {"Pkg__vhdl", "pkg"},          {"\\Pkg__vhdl\\", "Pkg"},
        {"\\a b__vhdl\\", "\\a b "}, {"module__vhdl", "\\module "},
    };
    // With a null buffer the converter provides the storage itself, so each result is compared at
    // once and not kept.
    for (const Conv &c : strip_vhdl)
        EXPECT_STREQ(hdlname_strip_vhdl_suffix(c.in, nullptr), c.out) << c.in;

    const Conv strip_sv[] = {
        {"Pkg__kvo__sv__equiv__implct__pack", "\\Pkg\\"},
        {"pkg__kvo__sv__equiv__implct__pack", "pkg"},
        {"\\a b__kvo__sv__equiv__implct__pack ", "\\a b\\"},
        {"other", "other"},
    };
    for (const Conv &c : strip_sv)
        EXPECT_STREQ(hdlname_strip_sv_equiv_suffix(c.in, nullptr), c.out) << c.in;

    // The suffix goes inside the delimiters, and an extended name leaves in the escaped form with
    // a blank at its end.
    const Conv add_sv[] = {
        {"pkg", "pkg__kvo__sv__equiv__implct__pack"},
        {"\\a b\\", "\\a b__kvo__sv__equiv__implct__pack "},
    };
    for (const Conv &c : add_sv)
        EXPECT_STREQ(hdlname_add_sv_equiv_suffix(c.in, nullptr), c.out) << c.in;
}

TEST(HdlNames, VhdlForm)
{
    struct Case {
        const char *in;
        int strict;
        const char *form, *suffix_form;
    } cases[] = {
        {"abc", 0, "abc", "abc__vhdl"},
        {"Abc", 0, "Abc", "Abc__vhdl"},
        {"Abc", 1, "\\Abc\\", "\\Abc__vhdl\\"},
        {"a+b", 0, "\\a+b\\", "\\a+b__vhdl\\"},
        {"signal", 0, "\\signal\\", "\\signal__vhdl\\"},
        {"\\a\\b ", 0, "\\a\\\\b\\", "\\a\\\\b__vhdl\\"},
        {"\\x\\", 0, "\\x\\", "\\x__vhdl\\"},
        {"Pkg__kvo__sv__equiv__implct__pack", 0, "\\Pkg\\", "\\Pkg__vhdl\\"},
        {"pkg__kvo__sv__equiv__implct__pack", 0, "pkg", "pkg__vhdl"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_STREQ(hdlname_vhdl_form(c.in, nullptr, c.strict), c.form);
        EXPECT_STREQ(hdlname_vhdl_suffix_form(c.in, nullptr, c.strict), c.suffix_form);
    }
}

TEST(HdlNames, EscapeFormsAndCompare)
{
    // An extended name doubles each inner backslash because a single one would end it. An escaped
    // name ends at the blank and keeps its backslashes single.
    EXPECT_STREQ(hdlname_extended_to_escaped("\\a\\\\b\\"), "\\a\\b ");
    EXPECT_STREQ(hdlname_escaped_to_extended("\\a\\b "), "\\a\\\\b\\");
    EXPECT_STREQ(hdlname_extended_to_escaped("plain"), "plain");
    // Round trip keeps the name.
    std::string ext = hdlname_escaped_to_extended("\\x\\y\\ ");
    // ext owns a copy of the first result, so the second conversion does not read from storage
    // that the converters may reuse.
    EXPECT_STREQ(hdlname_extended_to_escaped(ext.c_str()), "\\x\\y\\ ");

    StrBuf b;
    dstr_init(&b, nullptr, nullptr, nullptr);
    dstr_set(&b, "\\a\\b\\");
    // Only the backslash between the first and last characters is doubled; the outer two are the
    // delimiters.
    hdlname_double_inner_backslashes(&b);
    EXPECT_STREQ(b.text, "\\a\\\\b\\");

    // The last argument selects an exact compare. With 0 basic names ignore case, but the extended
    // names below still differ by case.
    EXPECT_EQ(hdlname_compare("Abc", "aBC", 0), 0);
    EXPECT_NE(hdlname_compare("Abc", "aBC", 1), 0);
    EXPECT_NE(hdlname_compare("\\Abc\\", "\\abc\\", 0), 0);
    // The compare looks at the name and not at its notation: the closing blank equals the closing
    // backslash, and a single inner backslash equals a doubled one.
    EXPECT_EQ(hdlname_compare("\\a b\\", "\\a b ", 1), 0);
    EXPECT_EQ(hdlname_compare("\\a\\b ", "\\a\\\\b\\", 1), 0);
    EXPECT_LT(hdlname_compare("abc", "abd", 1), 0);

    // The display form accepts null and gives a printable placeholder, so messages can use it
    // directly.
    EXPECT_STREQ(hdlname_display(nullptr, &b), "<NULL>");
    EXPECT_STREQ(hdlname_display("\\a\\b ", &b), "\\a\\\\b\\");
    EXPECT_STREQ(hdlname_display("name", &b), "name");

    EXPECT_STREQ(hdlname_strip_escape("\\abc ", &b, 1), "abc");
    // Mode 1 takes only a blank as the closing delimiter and leaves the backslash as part of the
    // name; mode 2 removes that backslash.
    EXPECT_STREQ(hdlname_strip_escape("\\abc\\", &b, 1), "abc\\");
    EXPECT_STREQ(hdlname_strip_escape("\\abc\\", &b, 2), "abc");
    EXPECT_STREQ(hdlname_strip_escape("\\abc ", &b, 0), "abc");

    dstr_set(&b, "say \"hi\"");
    text_double_quotes(&b);
    EXPECT_STREQ(b.text, "say \"\"hi\"\"");
    dstr_free(&b);

    // Arrays and not pointers to literals, because the functions below write into their argument.
    char t1[] = "AbC\xc4", t2[] = "\\AbC\\", t3[] = "'A'";
    text_lower_in_place(t1);
    EXPECT_STREQ(t1, "abc\xe4");
    // Extended names and character literals are left alone, since case is significant in both.
    hdlname_lower_basic(t2);
    hdlname_lower_basic(t3);
    EXPECT_STREQ(t2, "\\AbC\\");
    EXPECT_STREQ(t3, "'A'");
}

TEST(HdlNames, IntBitWidth)
{
    // The fewest bits that hold the value. Signed widths include the sign bit, so 127 needs 8 and
    // 128 needs 9, while -128 still fits in 8. Unsigned 0 needs none, and -1 taken as unsigned has
    // all 64 bits set.
    struct Case {
        int64_t value;
        int is_signed, width;
    } cases[] = {
        {0, 0, 0},          {1, 0, 1},          {255, 0, 8}, {256, 0, 9},  {-128, 1, 8},
        {128, 1, 9},        {127, 1, 8},        {-1, 1, 1},  {-129, 1, 9}, {0, 1, 1},
        {INT64_MIN, 1, 64}, {INT64_MAX, 1, 64}, {-1, 0, 64},
    };
    for (const Case &c : cases)
        EXPECT_EQ(int_bit_width(c.value, c.is_signed), c.width)
            << c.value << " signed " << c.is_signed;
}

} // namespace
