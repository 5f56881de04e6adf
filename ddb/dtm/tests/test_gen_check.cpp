/*
 * Delay expressions of DMF lines and the legality pass, as tables of DMF
 * text with the value or the exact message each gives.
 */
#define DTM_SOURCE "tests/test_gen_check"
#include "dtm_gen_test_util.h"

#include <chrono>
#include <cmath>

namespace {

// Groups the tests that evaluate expressions, apart from those of the legality pass.
class DtmExpr : public DtmTest {};
class DtmLegal : public DtmTest {};

// Selects extract_float or extract_long. The choice changes the arithmetic and not just the return
// type: ( 7 / 2 ) is 3.5 as FLOAT and 3 as LONG.
enum MODE { FLOAT, LONG };

/* Evaluates vector vec of line `line` (from 0) of the text from position 0:
 * the value (printed as %.15g for FLOAT), or the report.  With indexed,
 * references are found through the index of identifiers. */
std::string evaluate(const std::string &text, int line, MODE mode, DTM_SHORT vec = 0,
                     bool indexed = false)
{
    TestFactory f;
    LineList list(parse_text(f, text));
    // The index is built after parsing, as it needs the finished list. Without this call the same
    // references are resolved by walking the lines.
    if (indexed)
        f.index_identifiers(list.first());
    DTM_SHORT pos = 0;
    std::string value;
    std::string r = reported([&] {
        if (mode == FLOAT) {
            char buf[64];
            // Fifteen significant digits keep rounding noise out of the text while whole numbers
            // such as 549755813888 print in full. The longest output is well below 64 characters.
            snprintf(buf, sizeof buf, "%.15g", f.extract_float(list.at(line), pos, vec));
            value = buf;
        } else {
            value = std::to_string(f.extract_long(list.at(line), pos, vec));
        }
    });
    // The check also runs after a report, so an evaluation that stops halfway, for example on a
    // cycle, must still clear the marks it set.
    for (DTM_LINE_NODE *n = list.first(); n; n = n->get_next())
        EXPECT_FALSE(n->get_mark()) << "mark left on line " << n->get_line_number();
    // The prefix keeps a report from being mistaken for a value. When one was made, value was
    // never assigned, so it is not used.
    return r.empty() ? value : "report: " + r;
}

TEST_F(DtmExpr, ValuesAndMessages)
{
    const std::string base = "base :: 2.5 || P\nwide :: ( base * 4 ) || P\n";
    // The numbers in these messages are lines of the text, counted from 1 and including comments,
    // whereas the line column of the table counts parsed lines from 0.
    const std::string illegal = "report: Bad DMF file: Line 1 has an illegal expression";
    const std::string illegal_if =
        "report: Bad DMF file: Line 1 has an illegal if-then-else expression";
    // Notable rules in the rows: LONG truncates each operand, so ( 2.9 - -2.9 ) is 2 + 2 = 4, and
    // division goes towards zero, so -7 / 2 is -3. Tokens such as 0x10, inf and nan count as 0,
    // and 1e+ counts as 1. Both branches of an if are evaluated, which is why a division by zero
    // in the branch not taken is still reported. Keywords are case sensitive. LONG sums wrap at 32
    // bits, while a literal that is too large is clamped to 2147483647.
    struct {
        std::string text;
        int line;
        MODE mode;
        std::string result;
    } rows[] = {
        {base, 1, FLOAT, "10"},
        {base, 1, LONG, "0"},
        {"base :: 2.5 || P\nx :: ( if ( base > 2 ) then ( base + 1 ) else 0 ) || P\n", 1, FLOAT,
         "3.5"},
        {"( if ( 3 <= 2 ) then 1 else ( if ( 2 == 2 ) then 7 else 8 ) ) || P\n", 0, LONG, "7"},
        {"( 7 / 2 ) || P\n", 0, FLOAT, "3.5"},
        {"( 7 / 2 ) || P\n", 0, LONG, "3"},
        {"( -7 / 2 ) || P\n", 0, LONG, "-3"},
        {"( 2.9 - -2.9 ) || P\n", 0, LONG, "4"},
        {"( 2e3 + 0x10 ) || P\n", 0, FLOAT, "2000"},
        {"( 1e+ + inf ) || P\n", 0, FLOAT, "1"},
        {"( .5 + nan ) || P\n", 0, FLOAT, "0.5"},
        {"( if ( 1 < 2 ) then 3 else ( 1 / 0 ) ) || P\n", 0, FLOAT, "report: Can't divide by zero"},
        {"( if ( 1 < 2 ) then 3 else ( 1 / 0 ) ) || P\n", 0, LONG, "report: Can't divide by zero"},
        {"a :: ( b + 1 ) || P\nb :: ( a * 2 ) || P\n", 0, FLOAT,
         "report: Bad DMF file: Line 1 has an illegal expression.  A cyclical dependency was "
         "found."},
        {"% c\na :: ( 1 + a ) || P\n", 0, LONG,
         "report: Bad DMF file: Line 2 has an illegal expression.  A cyclical dependency was "
         "found."},
        {"b :: 2 || P\na :: ( b + b ) || P\n", 1, FLOAT, "4"},
        {"( 1 % 2 ) || P\n", 0, FLOAT, "report: Bad DMF file: Line 1 has an illegal expression"},
        // An expression that ends where a bracket, an operator or a keyword
        // is due gets that place's message, not the token accessor's report.
        {"( 1 + 2 || P\n", 0, FLOAT, illegal},
        {"( 3 + ) || P\n", 0, LONG, illegal},
        {"( 3 + ) || P\n", 0, FLOAT, illegal},
        {"( || P\n", 0, LONG, illegal},
        {"( 1 || P\n", 0, FLOAT, illegal},
        {"( if || P\n", 0, LONG, illegal},
        {"( if ( 1 < 2 ) || P\n", 0, FLOAT, illegal_if},
        {"( if ( 1 < 2 ) then 1 || P\n", 0, LONG, illegal_if},
        {"( if ( 1 < 2 ) then 1 else 2 || P\n", 0, FLOAT, illegal},
        {"( if ( 1 < || P\n", 0, LONG, illegal},
        {"( if ( 1 || P\n", 0, FLOAT, illegal},
        {"( ( 1 + 2 ) || P\n", 0, LONG, illegal},
        {"( 1 + || P\n", 0, FLOAT, "report: Bad DMF file: Line 1 has an illegal expression"},
        {"( if 1 then 2 else 3 ) || P\n", 0, FLOAT,
         "report: Bad DMF file: Line 1 has an illegal if-then-else expression"},
        {"( if ( 1 < 2 ) 2 else 3 ) || P\n", 0, LONG,
         "report: Bad DMF file: Line 1 has an illegal if-then-else expression"},
        {"( if ( 1 ! 2 ) then 2 else 3 ) || P\n", 0, LONG,
         "report: Bad DMF file: Line 1 has an illegal if-then-else expression"},
        {"( IF ( 1 < 2 ) then 2 else 3 ) || P\n", 0, FLOAT,
         "report: Bad DMF file: Line 1 has an illegal expression"},
        {"( 2147483647 + 1 ) || P\n", 0, LONG, "-2147483648"},
        {"( -2147483648 / -1 ) || P\n", 0, LONG, "-2147483648"},
        {"99999999999 || P\n", 0, LONG, "2147483647"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(evaluate(r.text, r.line, r.mode), r.result) << r.text;
    // A line evaluated for vector 1 references one that has a single vector.
    EXPECT_EQ(evaluate("r :: 5 || P\nx :: 1 ;; ( r + 1 ) || P\n", 1, FLOAT, 1),
              "report: Bad DMF file: Line 1 does not meet version/bin requirements; 1 is not in "
              "range 0 -> 1");
}

TEST_F(DtmExpr, IndexFindsTheLineTheWalkFinds)
{
    // x is named by three lines: a reference takes the nearest after it,
    // else the nearest before it.
    const std::string text = "f :: ( x + 0 ) || P\n"
                             "x :: 1 || P\n"
                             "a :: ( x + 0 ) || P\n"
                             "y :: 5 || P\n"
                             "x :: 3 || P\n"
                             "c :: ( x * y ) || P\n"
                             "x :: ( y + 2 ) || P\n"
                             "e :: ( x + 0 ) || P\n"
                             "g :: ( 1 + e ) || P\n"
                             "h :: ( nothing + 4 ) || P\n";
    const char *const values[] = {"1", "1", "3", "5", "3", "35", "7", "7", "8", "4"};
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(evaluate(text, i, FLOAT), values[i]) << "line " << i + 1;
        // The index must agree with the walk for each line, since the choice between them may
        // affect speed but not results.
        EXPECT_EQ(evaluate(text, i, FLOAT, 0, true), values[i]) << "line " << i + 1 << " indexed";
    }
    const std::string cycle = "a :: ( b + 1 ) || P\nb :: ( a * 2 ) || P\n";
    // The comparison covers the whole report, so the cycle has to be found at the same line by
    // either route.
    EXPECT_EQ(evaluate(cycle, 0, FLOAT, 0, true), evaluate(cycle, 0, FLOAT));
}

TEST_F(DtmExpr, PositionMovesPastOneExpression)
{
    TestFactory f;
    // The tokens before || are numbered from 0: 5, 6, then the bracket at 2 and its partner at 6.
    LineList list(parse_text(f, "5 6 ( 1 + 2 ) || P\n"));
    DTM_SHORT pos = 0;
    EXPECT_EQ(f.extract_long(list.first(), pos, 0), 5);
    // A plain number is one token, so the position moves from 0 to 1 and stops in front of the 6.
    EXPECT_EQ(pos, 1);
    // Skips the 6 by hand. The bracketed expression fills tokens 2 to 6, which leaves the position
    // at 7, one past the end.
    pos = 2;
    EXPECT_EQ(f.extract_float(list.first(), pos, 0), 3.0);
    EXPECT_EQ(pos, 7);
    // Reading on from position 7 finds no token and must give the expression message.
    EXPECT_EQ(reported([&] { f.extract_float(list.first(), pos, 0); }),
              "Bad DMF file: Line 1 has an illegal expression");
    EXPECT_EQ(reported([&] { f.extract_long(nullptr, pos, 0); }), "node != 0");
}

/* n lines l0 .. l{n-1}: each line adds to the next one (twice when
 * doubled); the last is 1. */
std::string chain(int n, bool doubled)
{
    std::string text;
    // The loop stops one line short because the last line has no successor and is added after it.
    // With doubled set, each step up multiplies by two: for n = 3 the lines from last to first
    // give 1, 2 and 4.
    for (int i = 0; i + 1 < n; i++) {
        std::string next = "l" + std::to_string(i + 1);
        text += "l" + std::to_string(i) + " :: ( " + next + " + " + (doubled ? next : "0") +
                " ) || P\n";
    }
    return text + "l" + std::to_string(n - 1) + " :: 1 || P\n";
}

TEST_F(DtmExpr, ReferenceChainsAreBoundedAndEvaluatedOnce)
{
    EXPECT_EQ(evaluate(chain(5000, false), 0, FLOAT),
              "report: Bad DMF file: Line 1001 has an illegal expression.  The chain of references "
              "is deeper than 1000.");
    // A chain of 900 lines stays under the limit and carries the final 1 up unchanged, as each
    // line adds 0.
    EXPECT_EQ(evaluate(chain(900, false), 0, FLOAT), "1");
    // 2^39 without re-evaluating the shared lines.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(evaluate(chain(40, true), 0, FLOAT), "549755813888");
    // A steady clock is not moved by changes of the system time. Five seconds is a wide margin for
    // forty lines and still tells linear work from exponential.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

/* check_legality over the text: "" when it passes, else the report. */
std::string legality(const std::string &text)
{
    TestFactory f;
    // Parsing is done outside reported, so the returned string can hold a message of the legality
    // pass but not one of the parser.
    LineList list(parse_text(f, text));
    // An empty string means that no report was made; the inner EXPECT_TRUE covers the other half,
    // that the call also returned true.
    std::string r = reported([&] { EXPECT_TRUE(f.check_legality(list.first())); });
    return r;
}

TEST_F(DtmLegal, Identifiers)
{
    // The comments push the two x lines to 4 and 9, which shows that the message uses line numbers
    // of the text and not positions in the list.
    const std::string dup = "% 1\n% 2\n% 3\nx :: 1 || P\n% 5\n% 6\n% 7\n% 8\nx :: 2 || P\n";
    EXPECT_EQ(legality(dup), "Bad DMF file: Two DMF lines have the same identifiers (lines 9, 4)");
    // The clashing lines need not be neighbours: b stands between the two lines named a.
    EXPECT_EQ(legality("a :: 1 || TIMING_ROOT || MICRO TSU\nb :: 1 || P\na :: 2 || P\n"),
              "Bad DMF file: Two DMF lines have the same identifiers (lines 3, 1)");
    // An identifier may not begin with a digit.
    EXPECT_EQ(legality("% 1\n3rd :: 1 || P\n"),
              "Bad DMF file: One DMF line has an illegal identifier (line 2)");
    TestFactory f;
    LineList list(parse_text(f, dup + "y :: 1 || P\n1 || P\n2 || P\n"));
    EXPECT_EQ(reported([&] { f.check_exp_legality(list.at(1)); }),
              "Bad DMF file: Two DMF lines have the same identifiers (lines 4, 9)");
    EXPECT_TRUE(f.check_exp_legality(list.at(2)));
    // Two lines without an identifier do not count as duplicates of each other.
    EXPECT_TRUE(f.check_exp_legality(list.at(3)));
    // The full pass must be given the head of the list. An entry with a predecessor fails the
    // precondition, and the message is the text of that condition.
    EXPECT_EQ(reported([&] { f.check_legality(list.at(1)); }),
              "(begin != 0) && (begin->get_prev() == 0)");
    EXPECT_EQ(reported([&] { f.check_delay_info_legality(nullptr); }), "node != 0");
}

TEST_F(DtmLegal, LinesAndKinds)
{
    // Ten map names is the most a line may have; the row that adds POINT_2 as an eleventh is
    // refused.
    const std::string ten = "REGION_A REGION_B REGION_C REGION_D SPEED_FAST SPEED_SLOW DEVICE "
                            "TIMING_ROOT POINT_0 POINT_1";
    const std::string micro = " || MICRO TSU\n";
    // Closes the vector rows with a legal map and kind, so that their result depends on the bin
    // and version parts alone.
    const std::string S = " || TIMING_ROOT || MICRO TSU\n";
    // Wraps a kind and its modifiers in an otherwise legal line, so a refusal can come from the
    // kind section alone.
    auto line = [](const char *modifiers) {
        return "5 || TIMING_ROOT || " + std::string(modifiers) + "\n";
    };
    // Vectors conflict when their bin and version conditions are the same, whether or not they are
    // adjacent: bin A, bin B, bin A clashes through the first and third. Different lists pass,
    // such as bin 1 2 against bin 1, and an empty bin equals having none.
    const std::string conflict = "Bad DMF file: Conflicting delay information found.  (line 1)  "
                                 "Need to use bin/version differentiation";
    // The map rows quote a name in the message when it is unknown, such as bogus, but not when it
    // is a known word that is no map type, such as MICRO. In the kind rows the order of modifiers
    // matters, so FF REG_D TSU passes and FF TSU REG_D does not. INTEGER takes values from -1024
    // to 1024, with 1025 refused, and its optional points must come as a pair of known names. The
    // GENERAL_PARAM X row expects the text of a failed condition and not a DMF message.
    struct {
        std::string text;
        std::string result;
    } rows[] = {
        {"5 || " + ten + micro, ""},
        {"5 || " + ten + " POINT_2" + micro,
         "Bad DMF file: One DMF line has too many map types (line 1)"},
        {"5 || TIMING_ROOT bogus" + micro,
         "Bad DMF file: One DMF line contains invalid map types (line 1) \"bogus\""},
        {"5 || MICRO bogus" + micro,
         "Bad DMF file: One DMF line contains invalid map types (line 1) \"bogus\""},
        {"5 || MICRO" + micro, "Bad DMF file: One DMF line contains invalid map types (line 1)"},
        {"5 || NODE_MAX" + micro, "Bad DMF file: One DMF line contains invalid map types (line 1)"},
        {"5 || IO_STANDARD P2P_IN_OUT COND_HIGH" + micro, ""},
        {"\"text\" TIMING_ROOT\n", ""},
        {"\"text\" TIMING_ROOT || bogus\n", ""},
        {"5 || TIMING_ROOT\n",
         "Bad DMF file: One DMF line does not contains delay-storage descriptors (line 1)"},
        {line("P2P_IN_BURIED"), "Bad DMF file: One DMF line has no delay-type specified (line 1)"},
        {line("bogus"), "Bad DMF file: One DMF line has no delay-type specified (line 1)"},
        {"bin 1 || 5 ;; bin 2 || 6" + S, ""},
        {"5 ;; 6" + S, conflict},
        {"bin A || 1 ;; bin B || 2 ;; bin A || 3" + S, conflict},
        {"bin 1 2 || 5 ;; bin 1 || 6" + S, ""},
        {"bin || 5 ;; 6" + S, conflict},
        {"version 1 || 5 ;; 6" + S, ""},
        {"bin 1 || 5 ;; version 1 || 6" + S, ""},
        // One passing line and one refused line per kind.
        {line("MICRO TSU"), ""},
        {line("MICRO LCELL"), "Bad DMF file: One DMF line is an invalid micro-type (line 1)LCELL"},
        {line("RE LCELL"), ""},
        {line("RE TSU"), "Bad DMF file: One DMF line is an invalid re-type (line 1)TSU"},
        {line("TABLE TSU TH"), ""},
        {line("TABLE TSU TH TCO"),
         "Bad DMF file: One DMF line is an invalid table-type (line 1)TSU, TH"},
        // Short of modifiers: the kind's message names those the line has.
        {line("TABLE TSU"), "Bad DMF file: One DMF line is an invalid table-type (line 1)TSU"},
        {line("MICRO"), "Bad DMF file: One DMF line is an invalid micro-type (line 1)"},
        {line("RC LCELL"), "Bad DMF file: One DMF line is an invalid rc-type (line 1)LCELL"},
        {line("FLOAT_TABLE TSU TH"), ""},
        {line("FLOAT_TABLE TSU LCELL"),
         "Bad DMF file: One DMF line is an invalid float_table-type (line 1)TSU, LCELL"},
        {line("IO_STANDARD LVTTL TSU"), ""},
        {line("IO_STANDARD TSU LVTTL"),
         "Bad DMF file: One DMF line is an invalid io_standard-type (line 1)TSU, LVTTL"},
        {line("FF REG_D TSU"), ""},
        {line("FF TSU REG_D"),
         "Bad DMF file: One DMF line is an invalid ff-type (line 1)TSU, REG_D"},
        {line("OUTPUT_PORT_RE DATAOUT LCELL"), ""},
        {line("OUTPUT_PORT_RE LCELL DATAOUT"),
         "Bad DMF file: One DMF line is an invalid outputport->re type (line 1)LCELL, DATAOUT"},
        {line("RE_INPUT_PORT LCELL DATAA"), ""},
        {line("RE_INPUT_PORT DATAA LCELL"),
         "Bad DMF file: One DMF line is an invalid re->inputport type (line 1)DATAA, LCELL"},
        {line("RE_TABLE LCELL IOCELL"), ""},
        {line("RE_TABLE LCELL IOCELL bogus"), ""},
        {line("RE_TABLE LCELL TSU"),
         "Bad DMF file: One DMF line is an invalid re_table-type (line 1)LCELL, TSU"},
        {line("RC LCELL TSU"), ""},
        {line("RC LCELL TSU TH"), ""},
        {line("RC LCELL TSU bogus"),
         "Bad DMF file: One DMF line is an invalid rc-type (line 1)LCELL, TSU, bogus"},
        {line("P2P DATAA"), "Bad DMF file: Line 1 has wrong number of P2P inputs"},
        {line("P2P REG_D DATAOUT"), ""},
        {line("P2P DATAA REG_Q bogus"), ""},
        {line("P2P bogus DATAOUT"), "Bad DMF file: Line 1 has an illegal P2P input: bogus"},
        {line("P2P DATAA bogus"), "Bad DMF file: Line 1 has an illegal P2P output: bogus"},
        {line("GENERAL_PARAM"), ""},
        {line("GENERAL_PARAM X"), "temp->get_num_modifiers() == 1"},
        {line("INTEGER 1024"), ""},
        {line("INTEGER -1024"), ""},
        {line("INTEGER 12abc"), ""},
        {line("INTEGER 1025"),
         "Bad DMF file: One DMF line is an invalid integer-type (line 1)1025"},
        {line("INTEGER TSU -5"), ""},
        {line("INTEGER TSU 5 REGION_A REGION_B"), ""},
        {line("INTEGER TSU 5 REGION_A bogus"),
         "Bad DMF file: One DMF line is an invalid integer-type (line 1)TSU"},
        {line("INTEGER TSU 5 REGION_A"),
         "Bad DMF file: One DMF line is an invalid integer-type (line 1)TSU"},
        {line("INTEGER"), "Bad DMF file: One DMF line is an invalid integer-type (line 1)"},
        {"% c\n" + line("MICRO TSU") + line("MICRO bogus"),
         "Bad DMF file: One DMF line is an invalid micro-type (line 3)bogus"},
    };
    // The comparison is exact, so an added row must spell out the complete message, including the
    // modifiers appended directly after the closing bracket.
    for (const auto &r : rows)
        EXPECT_EQ(legality(r.text), r.result) << r.text;
}

} // namespace
