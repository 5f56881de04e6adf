// The SDF front end: the scanner's token table, gzip input, the grammar's
// accepted forms and messages, the model's names, flags, values, sharing
// and counters, and the exact syntax-error lines.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kvoar.h"
#include "msg.h"
#include "sdf_front.h"
#include "sdf_model.h"
#include "sdf_parse.h"
#include "sdf_scan.h"
#include "sdf_write.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Puts a text into a new file under /tmp, plain or gzipped, and deletes it in the destructor. The
// path is good only while the object lives, so a test keeps the TempFile in scope until the handle
// opened on it is closed.
class TempFile {
public:
    explicit TempFile(const std::string &text, bool gzip = false)
    {
        // mkstemp overwrites the six X characters in place, so this must be a writable array and
        // not a pointer to a string literal.
        char name[] = "/tmp/sdf_front_XXXXXX";
        int fd = mkstemp(name);
        // Only the unique name is needed from mkstemp. The contents are written below through a
        // second open by name, in gzip or plain binary form.
        close(fd);
        path_ = name;
        if (gzip) {
            gzFile gz = gzopen(name, "wb");
            gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
            gzclose(gz);
        } else {
            // The stream is a temporary that dies at the end of this statement, which flushes and
            // closes it. The text is therefore complete on disk when the constructor returns.
            std::ofstream(name, std::ios::binary) << text;
        }
    }
    ~TempFile() { unlink(path_.c_str()); }
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
};

// Opens a test input for reading; the caller closes the handle with kvoarCloseFile. TempFile names
// a gzipped file just like a plain one, without a suffix, so the path does not tell the two apart,
// and KVOAR_COMPRESSED is passed for both.
KvoarHandle *open_source(const char *path)
{
    return kvoarOpenByKind(path, KVOAR_READ | KVOAR_QUIET | KVOAR_COMPRESSED, kvoarPathKind(path));
}

// One token as "NAME:value", the value as the test needs it.
std::string token_text(int t)
{
    // Used for the two number forms, where %g output is short. Names and strings are appended as
    // std::string instead, so a 40000-character identifier is not limited by this size.
    char buf[128];
    switch (t) {
    case NUMBER:
        snprintf(buf, sizeof buf, "NUMBER:%g", sdf_yylval.num);
        return buf;
    case DNUMBER:
        snprintf(buf, sizeof buf, "DNUMBER:%g", sdf_yylval.num);
        return buf;
    case QSTRING:
        return std::string("QSTRING:") + sdf_yylval.name;
    case IDENTIFIER:
        return std::string("IDENTIFIER:") + sdf_yylval.name;
    case EDGE_IDENTIFIER:
        return "EDGE:" + std::to_string(sdf_yylval.edge.code);
    case SCALAR_CONSTANT:
        return "SCALAR:" + std::to_string(sdf_yylval.code);
    case LITERAL_0:
        return "L0";
    case LITERAL_1:
        return "L1";
    case LITERAL_01:
        return "L01";
    case LITERAL_10:
        return "L10";
    case DELAYFILE:
        return "DELAYFILE";
    case SETUP:
        return "SETUP";
    case XEQ:
        return "XEQ";
    case XNEQ:
        return "XNEQ";
    case SDFEQ:
        return "EQ";
    case SDFNEQ:
        return "NEQ";
    case ANDBOOLEAN:
        return "AND";
    case ORBOOLEAN:
        return "OR";
    case LTE:
        return "LTE";
    case GTE:
        return "GTE";
    case SHIFTR:
        return "SHR";
    case SHIFTL:
        return "SHL";
    case NAND:
        return "NAND";
    case NOR:
        return "NOR";
    case NXOR:
        return "NXOR";
    case XORN:
        return "XORN";
    default:
        // Codes below 256 are single characters and are shown in quotes; the cast gives back the
        // original byte, so code 233 prints as the byte 0xE9. A named token without a case above
        // appears as "?" and its number, which makes a mismatch readable in the failure output.
        if (t < 256)
            return std::string("'") + static_cast<char>(t) + "'";
        return "?" + std::to_string(t);
    }
}

// Every token of text with the line it ended on: "NAME:value@line".
std::string scan(const std::string &text, bool gzip = false)
{
    TempFile file(text, gzip);
    // A fresh model per call makes the line count start over, which is why expected texts can
    // begin with "@1" however many scans ran before.
    sdf_model_init(file.path(), 1, 1.0, 0);
    KvoarHandle *in = open_source(file.path());
    EXPECT_NE(in, nullptr);
    sdf_input = in;
    sdf_scan_reset();
    std::string out;
    // Token 0 is the end of input. The line is read after sdf_yylex returns, so it is the line
    // where the token ended: a string cut off by its line feed already reports the next line.
    for (int t; (t = sdf_yylex()) != 0;) {
        if (!out.empty())
            out += ' ';
        out += token_text(t) + "@" + std::to_string(sdf_ctx.line);
    }
    // The scanner is reset and sdf_input cleared before the handle is closed, so the global does
    // not keep pointing at a closed file between calls.
    sdf_scan_reset();
    sdf_input = nullptr;
    kvoarCloseFile(in);
    return out;
}

// Each row is a source text and the full token list expected from it, which pins where one token
// stops and the next starts. For example "1.5.3" gives 1.5 and then 0.3, because a second point
// starts a new number. The digits 0, 1, 01 and 10 on their own are literal tokens, while 010 is
// the plain number 10. "10ns" is one identifier, and the TIMESCALE rule has to cope with that.
TEST(SdfScanner, TokenTable)
{
    msg_init(TOOL_HDANNOT);
    struct Case {
        const char *text;
        const char *tokens;
    } cases[] = {
        {"1ns 10ns", "IDENTIFIER:1ns@1 IDENTIFIER:10ns@1"},
        {"2'b1", "DNUMBER:2@1 SCALAR:1@1"},
        {"1'b0 'B1", "SCALAR:0@1 SCALAR:1@1"},
        {"1'bx", "L1@1 '''@1 IDENTIFIER:bx@1"},
        {"1.5.3", "NUMBER:1.5@1 NUMBER:0.3@1"},
        {"1e3 .5 7 1.", "NUMBER:1000@1 NUMBER:0.5@1 DNUMBER:7@1 NUMBER:1@1"},
        // A number with a point, and what may follow it.
        {"2.) 1.5x 2.5\\y 3.5'b1 4.5_z 1.5e 0.25:7.(",
         "NUMBER:2@1 ')'@1 NUMBER:1.5@1 IDENTIFIER:x@1 NUMBER:2.5@1 IDENTIFIER:y@1 NUMBER:3.5@1 "
         "SCALAR:1@1 NUMBER:4.5@1 IDENTIFIER:_z@1 NUMBER:1.5@1 IDENTIFIER:e@1 NUMBER:0.25@1 "
         "':'@1 NUMBER:7@1 '('@1"},
        {"a\\.b x\\[3\\]", "IDENTIFIER:a.b@1 IDENTIFIER:x[3]@1"},
        {"delayfile DELAYFILE Delayfile",
         "IDENTIFIER:delayfile@1 DELAYFILE@1 IDENTIFIER:Delayfile@1"},
        {"posedge negedge 0z z1 1z z0 z1x",
         "EDGE:12@1 EDGE:13@1 EDGE:2@1 EDGE:3@1 EDGE:4@1 EDGE:5@1 IDENTIFIER:z1x@1"},
        {"0 1 01 10 010", "L0@1 L1@1 L01@1 L10@1 DNUMBER:10@1"},
        {"=== !== == != && || <= >= >> << ~& ~| ~^ ^~",
         "XEQ@1 XNEQ@1 EQ@1 NEQ@1 AND@1 OR@1 LTE@1 GTE@1 SHR@1 SHL@1 NAND@1 NOR@1 NXOR@1 XORN@1"},
        {"$a @", "'$'@1 IDENTIFIER:a@1 '@'@1"},
        // Bytes above 0x7f: in strings, escaped in names, alone a character
        // token, in comments.
        {"\"\xe9\xff\" a\\\xe9"
         "b \xe9 /* \xfe */ // \x80",
         "QSTRING:\xe9\xff@1 IDENTIFIER:a\xe9"
         "b@1 '\xe9'@1"},
        // A string that runs to the end of its line counts that line feed.
        {"\"abc\nx", "QSTRING:abc@2 IDENTIFIER:x@2"},
        {"\"a b\" \"\"", "QSTRING:a b@1 QSTRING:@1"},
        {"a // note (\nb\r\n/* x\n y */ c", "IDENTIFIER:a@1 IDENTIFIER:b@2 IDENTIFIER:c@4"},
        // An unclosed comment simply ends the input.
        {"a /* never closed\n", "IDENTIFIER:a@1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(scan(c.text), c.tokens) << c.text;
}

// Number values are exactly strtod's, on the short path for mantissas of
// up to 15 digits and exponents up to 22 and on the long one beyond.
TEST(SdfScanner, NumbersEqualStrtod)
{
    // Texts around the limits of the short path: 15 digits and then 16, exponents 22 and 23 in
    // both signs. 9007199254740993 is 2^53 + 1, which no double holds exactly, 1e400 overflows to
    // infinity, 1e-400 falls to zero, and 2.2250738585072011e-308 lies just below the smallest
    // normal double. A text of 0, 1, 01 or 10 may not be added, since it would scan as a literal
    // and not as a number.
    std::vector<std::string> texts = {"0.050",
                                      "1.25e-3",
                                      "123456789012345",
                                      "1234567890123456",
                                      "9007199254740993",
                                      "0.1",
                                      "3.0e22",
                                      "1e23",
                                      "1e-22",
                                      "1e-23",
                                      "0.000000000000000000001",
                                      "123.456e5",
                                      "00000.5",
                                      "5e+3",
                                      "17.625E-1",
                                      ".5",
                                      "1.",
                                      "0.0",
                                      "4.35000000000000000001",
                                      "1e400",
                                      "1e-400",
                                      "2.2250738585072011e-308",
                                      "99999999999999999999"};
    // The seed is fixed, so a failing text turns up again when the same build is rerun.
    uint64_t seed = 12345;
    auto next = [&seed](int n) {
        // A 64-bit linear congruential step that wraps modulo 2^64. The low bits of such a
        // generator repeat quickly, so the top 31 are used; they also fit a non-negative int. The
        // result lies in 0 to n - 1.
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return static_cast<int>((seed >> 33) % n);
    };
    for (int i = 0; i < 3000; i++) {
        std::string t;
        // The loop runs once more than the number drawn, so next(18) gives 1 to 18 digits: a draw
        // of 2 makes three. With as many again after the point, the mantissa has 2 to 36 digits
        // and falls on both sides of the 15-digit limit.
        for (int d = next(18); d >= 0; d--)
            t += static_cast<char>('0' + next(10));
        t += '.';
        for (int d = next(18); d >= 0; d--)
            t += static_cast<char>('0' + next(10));
        // About half of the texts get an exponent from 0 to 29, negative in about half of those,
        // so both sides of 22 occur.
        if (next(2))
            t += "e" + std::string(next(2) ? "-" : "") + std::to_string(next(30));
        texts.push_back(t);
    }
    std::string text;
    for (const std::string &t : texts)
        text += t + " ";
    TempFile file(text);
    sdf_model_init(file.path(), 1, 1.0, 0);
    KvoarHandle *in = open_source(file.path());
    sdf_input = in;
    sdf_scan_reset();
    for (const std::string &t : texts) {
        int token = sdf_yylex();
        // A wrong token kind stops the test, because from then on the scanner and the list could
        // be out of step and the later comparisons would mean nothing.
        ASSERT_TRUE(token == NUMBER || token == DNUMBER) << t;
        double want = strtod(t.c_str(), nullptr);
        // The bytes are compared, not the values, so a difference in the last bit fails. This also
        // separates 0.0 from -0.0 and treats equal infinities as a match.
        EXPECT_EQ(memcmp(&sdf_yylval.num, &want, sizeof want), 0)
            << t << ": " << sdf_yylval.num << " " << want;
    }
    sdf_scan_reset();
    sdf_input = nullptr;
    kvoarCloseFile(in);
}

TEST(SdfScanner, GzipSourceGivesTheSameTokens)
{
    msg_init(TOOL_HDANNOT);
    std::string text = "(DELAYFILE (SDFVERSION \"3.0\")\n";
    // Far beyond one refill and the first buffer, so that refills and
    // growth both happen; one identifier longer than the buffer.
    for (int i = 0; i < 3000; i++)
        text += "(CELL (CELLTYPE \"c" + std::to_string(i) + "\") 1.25 a\\.b)\n";
    text += std::string(40000, 'x') + "\n)\n";
    std::string plain = scan(text);
    EXPECT_EQ(plain, scan(text, true));
    EXPECT_NE(plain.find("IDENTIFIER:" + std::string(40000, 'x') + "@3002"), std::string::npos);
}

// Blanks, line feeds, parentheses and colons on either side of every
// refill (pieces of 8192 bytes into a 16384-byte buffer): the same tokens
// on the same lines, a gzip source alike, and a token cut by the end of
// the buffer is read whole.
TEST(SdfScanner, PunctuationAndBlanksAcrossRefills)
{
    msg_init(TOOL_HDANNOT);
    for (int at : {8192, 16384, 24576}) {
        // Slides the text across the edge one byte at a time. With k = at - 12 its first twelve
        // bytes lie before the edge, and with k = at + 4 the whole of it comes after, so the edge
        // falls at a different place in the text on each step.
        for (int k = at - 12; k <= at + 4; k++) {
            for (char blank : {' ', '\n'}) {
                std::string text(k, blank);
                text += "(:)\n\t( x1.y :12) \r\n)";
                int l = blank == '\n' ? k + 1 : 1;
                std::string want = "'('@" + std::to_string(l) + " ':'@" + std::to_string(l) +
                                   " ')'@" + std::to_string(l) + " '('@" + std::to_string(l + 1) +
                                   " IDENTIFIER:x1@" + std::to_string(l + 1) + " '.'@" +
                                   std::to_string(l + 1) + " IDENTIFIER:y@" +
                                   std::to_string(l + 1) + " ':'@" + std::to_string(l + 1) +
                                   " DNUMBER:12@" + std::to_string(l + 1) + " ')'@" +
                                   std::to_string(l + 1) + " ')'@" + std::to_string(l + 2);
                std::string got = scan(text);
                EXPECT_EQ(got, want) << k << (blank == ' ' ? " blanks" : " line feeds");
                if (k == at) {
                    EXPECT_EQ(scan(text, true), want) << k << " gzip";
                }
            }
            // Punctuation alone up to the refill, then a number across it.
            std::string text;
            // Repeats "(:)" for exactly k bytes, so that there are k tokens of one byte with no
            // blank between them, and the number appended next begins at offset k.
            while (static_cast<int>(text.size()) < k)
                text += text.size() % 3 == 0 ? '(' : text.size() % 3 == 1 ? ':' : ')';
            text += "1.25 (";
            std::string got = scan(text);
            EXPECT_NE(got.find(" NUMBER:1.25@1 '('@1"), std::string::npos) << k;
            // Each token adds one '@' to the result and the source contains none, so counting them
            // counts tokens: k punctuation marks, the number and the last parenthesis. For k =
            // 8192 that is 8194, and a token lost or doubled at an edge changes the count.
            EXPECT_EQ(std::count(got.begin(), got.end(), '@'), k + 2) << k;
        }
    }
}

// What one parse gave: the status, 0 for an accepted text and 1 for a refused one in these tests,
// and everything it printed to standard output.
struct Parsed {
    int status;
    std::string out;
};

// Parses a text into the global model and leaves the model there for the test to inspect. The next
// call starts a new one, so pointers taken from the old model have to be fetched again. The
// selection picks a value of a min:typ:max triple: 0 the minimum, 1 the typical, 2 the maximum.
Parsed parse(const std::string &text, int selection = 1, double scale = 1.0, int o2o = 0)
{
    msg_init(TOOL_HDANNOT);
    TempFile file(text);
    // The model gets the fixed name "t.sdf" while the input comes from the handle. Messages
    // therefore read "t.sdf(line)" and can be compared exactly, although the temporary file has a
    // different name on each run.
    sdf_model_init("t.sdf", selection, scale, o2o);
    KvoarHandle *in = open_source(file.path());
    // Standard output is captured around the parse alone. The capture has to be ended before
    // another begins, and GetCapturedStdout does that on accepted and refused texts alike.
    CaptureStdout();
    int status = sdf_parse_source(in);
    std::string out = GetCapturedStdout();
    kvoarCloseFile(in);
    // Port sets are a separate pass over a finished model and are built only after an accepted
    // parse. Tests that read port_set or the port-set counters depend on this call.
    if (status == 0)
        sdf_build_port_sets();
    return {status, out};
}

std::string cell(const std::string &body, const std::string &instance = "top")
{
    return "(DELAYFILE (CELL (CELLTYPE \"C\") (INSTANCE " + instance + ") " + body + "))";
}

std::string delay(const std::string &entries)
{
    return "(DELAY (ABSOLUTE " + entries + "))";
}

// The annotations in the order they were made.
std::vector<const SdfAnnotation *> annotations(void)
{
    std::vector<const SdfAnnotation *> out;
    // Annotations lie in a linked chain of blocks, each with its own count of used items. The
    // pointers collected refer into those blocks and belong to the current model.
    for (const SdfAnnotationBlock *b = sdf_annotation_blocks; b; b = b->next)
        for (uint32_t i = 0; i < b->count; i++)
            out.push_back(&b->items[i]);
    return out;
}

// Follows a path of scope names from the root and returns null as soon as one is missing; an empty
// path gives the root itself. Names must be in their stored form, so an escaped component needs
// its backslash and its closing blank, as in "\\gen[3] ". The 0 passed to sdf_find_child asks for
// a scope, where the tests pass 1 for a port.
const SdfScope *scope_at(const std::vector<std::string> &path)
{
    const SdfScope *node = sdf_root;
    for (const std::string &c : path) {
        node = node ? sdf_as_scope(sdf_find_child(node, c.c_str(), 0)) : nullptr;
    }
    return node;
}

// A set bit i in mask[0] means that delay i is null, which is shown as "-". The number stored for
// such a position is not looked at. The masks at 1 and 2 do the same for the reject and error
// limits.
std::string value_text(const SdfValues *r, int i)
{
    if (r->mask[0] & (1u << i))
        return "-";
    char buf[32];
    snprintf(buf, sizeof buf, "%g", r->v[i]);
    return buf;
}

// Lists the delays only, null positions included, so "((4)) ()" reads "4,-". Any limits lie after
// the delays in v and are left out.
std::string delays(const SdfValues *r)
{
    std::string s;
    for (int i = 0; i < r->count; i++)
        s += (i ? "," : "") + value_text(r, i);
    return s;
}

TEST(SdfGrammar, Timescales)
{
    struct Case {
        const char *entry;
        // The code is the power of ten counted from 1 fs: 1 fs is 0, 100 ps is 5, 1 ns is 6, 10 ns
        // is 7, 1 us is 9 and 100 s is 17. A missing or refused entry leaves it at 6, which is 1
        // ns.
        int code;
        int bad;
        const char *message;
    } cases[] = {
        {"", 6, 0, ""},
        {"(TIMESCALE)", 6, 0, ""},
        {"(TIMESCALE 10 ns)", 7, 0, ""},
        {"(TIMESCALE 10ns)", 7, 0, ""},
        {"(TIMESCALE 1.0 ns)", 6, 0, ""},
        {"(TIMESCALE 1 fs)", 0, 0, ""},
        {"(TIMESCALE 100ps)", 5, 0, ""},
        {"(TIMESCALE 100 s)", 17, 0, ""},
        {"(TIMESCALE 1us)", 9, 0, ""},
        {"(TIMESCALE 5 ns)", 6, 1,
         "(hdannot-SDF-3430) t.sdf(1): TIMESCALE value must be '1', '10', or '100'."},
        {"(TIMESCALE 10 xs)", 6, 1,
         "(hdannot-SDF-3431) t.sdf(1): TIMESCALE units must be 'us', 'ns', or 'ps'."},
        {"(TIMESCALE 5ns)", 6, 1, "SDF-3431"},
    };
    for (const Case &c : cases) {
        Parsed p =
            parse(std::string("(DELAYFILE ") + c.entry + " (CELL (CELLTYPE \"C\") (INSTANCE)))");
        EXPECT_EQ(p.status, 0) << c.entry << p.out;
        EXPECT_EQ(sdf_ctx.timescale, c.code) << c.entry;
        EXPECT_EQ(sdf_ctx.bad_timescale, c.bad) << c.entry;
        EXPECT_NE(p.out.find(c.message), std::string::npos) << c.entry << ": " << p.out;
        // An empty message is found in any output, so the check above proves nothing for those
        // rows. This one demands that nothing was printed.
        if (!*c.message) {
            EXPECT_EQ(p.out, "") << c.entry;
        }
    }
}

// Every row is a whole file with the status it must give. Accepted rows also fix how values are
// filled in: four values become six with the last two null, an empty typical is null, and the
// literals 01 and 10 count as the numbers 1 and 10. Refused rows mark the limits of the grammar,
// such as seven values or a port named SCOND, where SETUP is still allowed as a name.
TEST(SdfGrammar, AcceptedAndRefusedForms)
{
    struct Case {
        const char *name;
        std::string text;
        int status;
        int selection;
        const char *values; /* of the first annotation, or "" */
    } cases[] = {
        {"typical of a triple", cell(delay("(IOPATH a b (1:2:3))")), 0, 1, "2"},
        {"minimum", cell(delay("(IOPATH a b (1:2:3))")), 0, 0, "1"},
        {"maximum", cell(delay("(IOPATH a b (1:2:3))")), 0, 2, "3"},
        {"empty typical", cell(delay("(IOPATH a b (1::3))")), 0, 1, "-"},
        {"nested parentheses", cell(delay("(IOPATH a b ((4)) ())")), 0, 1, "4,-"},
        {"literals as numbers", cell(delay("(IOPATH a b (0) (1) (01) (10) (+1) (-10))")), 0, 1,
         "0,1,1,10,1,-10"},
        {"four values make six", cell(delay("(IOPATH a b (1) (2) (3) (4))")), 0, 1, "1,2,3,4,-,-"},
        {"twelve values", cell(delay("(PORT a (1)(2)(3)(4)(5)(6)(7)(8)(9)(10)(11)(12))")), 0, 1,
         "1,2,3,4,5,6,7,8,9,10,11,12"},
        {"seven values", cell(delay("(IOPATH a b (1)(2)(3)(4)(5)(6)(7))")), 1, 1, ""},
        {"empty triple", cell(delay("(IOPATH a b (::))")), 1, 1, ""},
        {"a port named SETUP", cell(delay("(IOPATH SETUP CELL (1))")), 0, 1, "1"},
        {"a port named SCOND", cell(delay("(IOPATH SCOND b (1))")), 1, 1, ""},
        {"a port named USERDEF", cell(delay("(IOPATH USERDEF b (1))")), 1, 1, ""},
        {"an edge word as a port", cell(delay("(IOPATH posedge b (1))")), 0, 1, "1"},
        {"largest bus index", cell(delay("(IOPATH d[2147483647] b[0:2147483647] (1))")), 0, 1, "1"},
        {"no cell", "(DELAYFILE (SDFVERSION \"3.0\"))", 1, 1, ""},
        {"header out of order", "(DELAYFILE (DESIGN \"d\") (SDFVERSION \"3.0\") " + cell("") + ")",
         1, 1, ""},
        {"header strings omitted",
         "(DELAYFILE (SDFVERSION) (DESIGN) (VOLTAGE) (TEMPERATURE -25:0:85) (CELL (CELLTYPE \"C\") (INSTANCE)))",
         0, 1, ""},
        {"several INSTANCE clauses", cell(delay("(IOPATH a b (1))"), "a) (INSTANCE b.c"), 0, 1,
         "1"},
        {"constraints and environment dropped",
         cell("(TIMINGENV (ARRIVAL (posedge a) b (1) (2) (3) (4)) (SLACK a (1) (2) (3) (4) 5) "
              "(WAVEFORM c 10 (posedge 0) (negedge 5)) (PATHCONSTRAINT (NAME \"n\") a b c (1) (2)) "
              "(SKEWCONSTRAINT (posedge a) (3))) (TIMINGCHECK (PERIODCONSTRAINT a (1) (EXCEPTION "
              "(INSTANCE x) (INSTANCE))) (SUM (a b) (c d) (1)) (DIFF (a b) (c d) (1) (2)))"),
         0, 1, ""},
        {"USERDEF and CORRELATION",
         cell("(DELAY (USERDEF (\"u\") (\"v\" \"w\")))", "x) (CORRELATION \"q\" 1 2 3"), 0, 1, ""},
        {"GLOBALPATHPULSE", cell("(DELAY (GLOBALPATHPULSE a b (10) (20)))"), 0, 1, "10,20"},
        {"pulse control inside ABSOLUTE", cell(delay("(PATHPULSE (1))")), 1, 1, ""},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.text, c.selection);
        EXPECT_EQ(p.status, c.status) << c.name << ": " << p.out;
        if (c.status) {
            // rfind with position 0 can match only at the very start, so this tests that the
            // output begins with the error prefix.
            EXPECT_EQ(p.out.rfind("** Error: t.sdf(", 0), 0u) << c.name << ": " << p.out;
            continue;
        }
        std::vector<const SdfAnnotation *> list = annotations();
        if (*c.values) {
            ASSERT_FALSE(list.empty()) << c.name;
            // The comparison takes the last annotation made. Rows with an empty string skip it,
            // which suits texts that record nothing.
            EXPECT_EQ(delays(list.back()->values), c.values) << c.name;
        }
    }
}

TEST(SdfGrammar, HierarchyDividerMessages)
{
    // Without a DIVIDER entry the divider is '.', so a/b draws the message and c.d does not. The
    // parse still succeeds.
    Parsed p = parse(cell(delay("(INTERCONNECT a/b c.d (1))")));
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(
        p.out,
        "** Error: (hdannot-SDF-3426) t.sdf(1): Expected '.' as a hierarchical divider, not '/'.\n");
    // substr(11) drops the "(DELAYFILE " that cell() put in front, so that the DIVIDER entry can
    // stand before the cell. The closing parenthesis at the end of cell()'s text then closes the
    // new opening.
    p = parse("(DELAYFILE (DIVIDER /) " + cell(delay("(PORT x.y (1))")).substr(11));
    EXPECT_EQ(
        p.out,
        "** Error: (hdannot-SDF-3425) t.sdf(1): Expected '/' as a hierarchical divider, not '.'.\n");
    // The messages do not count as errors of the run.
    EXPECT_EQ(sdf_ctx.syntax_error, 0);
}

// 3427 appears when the first limit is larger than the second, as in 5 and 3, and 3428 when a
// percentage is over 100. With 150 and 120 both conditions hold, yet only 3427 may be printed.
// None of these messages makes the parse fail.
TEST(SdfGrammar, PulseAndNoChangeMessages)
{
    struct Case {
        const char *entry;
        const char *number;
    } cases[] = {
        {"(PATHPULSE a b (5) (3))", "3427"},        {"(PATHPULSE (3) (5))", ""},
        {"(PATHPULSEPERCENT (50) (120))", "3428"},  {"(PATHPULSEPERCENT (150))", "3428"},
        {"(PATHPULSEPERCENT (150) (120))", "3427"},
    };
    for (const Case &c : cases) {
        Parsed p = parse(cell(std::string("(DELAY ") + c.entry + ")"));
        EXPECT_EQ(p.status, 0) << c.entry;
        if (*c.number) {
            EXPECT_NE(p.out.find(std::string("SDF-") + c.number), std::string::npos)
                << c.entry << p.out;
        } else {
            EXPECT_EQ(p.out, "") << c.entry;
        }
        if (std::string(c.number) == "3427") {
            EXPECT_EQ(p.out.find("3428"), std::string::npos);
        }
    }
    Parsed p = parse(cell("(TIMINGCHECK (NOCHANGE a (posedge b) (1) (2)))"));
    EXPECT_NE(p.out.find("(hdannot-SDF-3429) t.sdf(1): No edge specification on control port."),
              std::string::npos);
    // The NOCHANGE check whose first port has no edge is reported but still recorded.
    EXPECT_EQ(annotations().size(), 1u);
}

TEST(SdfModel, NamesPathsAndDummyPorts)
{
    Parsed p = parse(cell(
        delay(
            "(IOPATH a\\.b q[3] (1)) (INTERCONNECT x/y z (2)) (INTERCONNECT y w/v (0)) (DEVICE (3))"),
        "top.gen[3].u1"));
    ASSERT_EQ(p.status, 0);
    // The bracketed component is stored as an escaped name, with a backslash in front and a blank
    // behind, while top and u1 stay as written.
    const SdfScope *u1 = scope_at({"top", "\\gen[3] ", "u1"});
    ASSERT_NE(u1, nullptr);
    EXPECT_TRUE(u1->flags & SDF_N_PATH_END);
    EXPECT_TRUE(scope_at({"top"})->flags & SDF_N_CONTINUES);
    // An escaped '.' makes the name escaped; a bit select keeps its index.
    const SdfNode *ab = sdf_find_child(u1, "\\a.b ", 1);
    ASSERT_NE(ab, nullptr);
    const SdfNode *q3 = sdf_find_child(u1, "q[3]", 1);
    ASSERT_NE(q3, nullptr);
    // The mask covers the part-select and ascending flags as well, so the comparison also proves
    // that a single bit sets neither of them.
    EXPECT_EQ(q3->flags & (SDF_N_BIT | SDF_N_PART | SDF_N_ASCENDING | SDF_N_DESCENDING),
              uint32_t(SDF_N_BIT | SDF_N_DESCENDING));
    EXPECT_TRUE(u1->flags & SDF_N_IOPATH_BUS);
    // The DEVICE entry names no port, so it is attached to a port called DUMMY_PORT made for it.
    // That is also why the scope has the device flag but not the device-port flag.
    const SdfNode *dummy = sdf_find_child(u1, "DUMMY_PORT", 1);
    ASSERT_NE(dummy, nullptr);
    EXPECT_TRUE(dummy->flags & SDF_N_DUMMY);
    EXPECT_TRUE(u1->flags & SDF_N_DEVICE);
    EXPECT_FALSE(u1->flags & SDF_N_DEVICE_PORT);
    // Interconnects: the source is marked; a destination whose prefix is a
    // proper leading part of the source's is no port-delay target; one with
    // only zero values keeps the zero-values flag.
    const SdfNode *y = sdf_find_child(scope_at({"top", "\\gen[3] ", "u1", "x"}), "y", 1);
    ASSERT_NE(y, nullptr);
    EXPECT_TRUE(y->flags & SDF_N_IC_SOURCE);
    const SdfNode *z = sdf_find_child(u1, "z", 1);
    EXPECT_EQ(z->flags & (SDF_N_PORT_DELAY | SDF_N_ZERO_VALUES), 0u);
    const SdfNode *v = sdf_find_child(scope_at({"top", "\\gen[3] ", "u1", "w"}), "v", 1);
    EXPECT_EQ(v->flags & (SDF_N_PORT_DELAY | SDF_N_ZERO_VALUES),
              uint32_t(SDF_N_PORT_DELAY | SDF_N_ZERO_VALUES));
    // The deepest path is top, gen[3], u1 and then x or w, which is 4. With both of those the
    // scopes number 5, so the root is not counted. The four annotations are the IOPATH, the two
    // INTERCONNECTs and the DEVICE.
    EXPECT_EQ(sdf_counters.max_depth, 4u);
    EXPECT_EQ(sdf_counters.scopes, 5u);
    EXPECT_EQ(sdf_counters.annotations, 4u);
    // Port names of 8 bytes or more count in the name table ("DUMMY_PORT").
    EXPECT_EQ(sdf_counters.name_table_size, 11u);

    // A wildcard instance: one component "*" and the cell type.
    p = parse(cell(delay("(IOPATH a b (1))"), "*"));
    const SdfScope *wild = scope_at({"*C"});
    ASSERT_NE(wild, nullptr);
    EXPECT_TRUE(wild->flags & SDF_N_WILD_FIRST);
    EXPECT_TRUE(annotations()[0]->flags & SDF_A_WILDCARD);

    // With -o2o_mipds every interconnect destination is a port-delay target.
    p = parse(cell(delay("(INTERCONNECT x/y z (2))")), 1, 1.0, 1);
    // The same interconnect gave z no port-delay flag in the first part of this test, where the
    // option was 0.
    EXPECT_TRUE(sdf_find_child(scope_at({"top"}), "z", 1)->flags & SDF_N_PORT_DELAY);

    // An empty INSTANCE attaches everything to the design top.
    p = parse(cell(delay("(PORT a (0))"), ""));
    EXPECT_TRUE(sdf_root->flags & SDF_N_PATH_END);
    EXPECT_EQ(sdf_root->annotation_count, 1u);
    EXPECT_TRUE(sdf_find_child(sdf_root, "a", 1)->flags & SDF_N_ZERO_VALUES);
}

TEST(SdfModel, ValuesScaleLimitsAndRetain)
{
    Parsed p =
        parse(cell(delay("(IOPATH a b (RETAIN (1)) ((1.0) (0.5)) (3) ((2) () (4)))")), 1, 2.0);
    ASSERT_EQ(p.status, 0) << p.out;
    const SdfAnnotation *a = annotations()[0];
    const SdfValues *r = a->values;
    // With three values, v holds the delays at 0 to 2, the reject limits at 3 to 5 and the error
    // limits at 6 to 8. The indexes used below follow from that.
    ASSERT_EQ(r->count, 3);
    ASSERT_TRUE(r->limits);
    EXPECT_TRUE(a->flags & SDF_A_LIMITS);
    EXPECT_TRUE(a->flags & SDF_A_RETAIN);
    // Delays scaled; reject and error limits not: the first value's reject
    // limit is its error limit too, the second (no limits, after a limited
    // one) takes its delay, the third has a null reject limit.
    EXPECT_EQ(r->v[0], 2.0);
    // The second value was written as 3. Its delay is scaled to 6, while the limits taken from it
    // at v[4] and v[7] keep the unscaled 3.
    EXPECT_EQ(r->v[1], 6.0);
    EXPECT_EQ(r->v[2], 4.0);
    EXPECT_EQ(r->v[3], 0.5);
    EXPECT_EQ(r->v[6], 0.5);
    EXPECT_EQ(r->v[4], 3.0);
    EXPECT_EQ(r->v[7], 3.0);
    // Bit 2 stands for the third value, whose reject limit was written as (). Its error limit of 4
    // is still present at v[8].
    EXPECT_EQ(r->mask[1], 0x4);
    EXPECT_EQ(r->v[8], 4.0);
    // The RETAIN value stays 1 although the scale is 2, so it is not multiplied as the delays are.
    EXPECT_EQ(sdf_retain(a)->v[0], 1.0);
    EXPECT_EQ(sdf_counters.statements, 0u); // an IOPATH with RETAIN is no statement

    // Limits before the first limited value stay null.
    p = parse(cell(delay("(IOPATH a b (1) ((2) (3)))")));
    // The second parse started a new model, so r is taken again. Value 0 comes before the limited
    // one, which sets bit 0 in both limit masks.
    r = annotations()[0]->values;
    EXPECT_EQ(r->mask[1], 0x1);
    EXPECT_EQ(r->mask[2], 0x1);
}

// Three cells with the same ports and delays, one with other ports and one with timing checks make
// the sharing countable. There are six IOPATHs in the first three cells, one in the fourth and
// five checks in the last, 12 annotations in all.
TEST(SdfModel, SharingAndCounters)
{
    std::string text = "(DELAYFILE";
    for (int i = 0; i < 3; i++)
        text += " (CELL (CELLTYPE \"C\") (INSTANCE u" + std::to_string(i) +
                ") (DELAY (ABSOLUTE (IOPATH a y (1:2:3) (4)) (IOPATH b y (1:2:3) (4)))))";
    text += " (CELL (CELLTYPE \"D\") (INSTANCE v) (DELAY (ABSOLUTE (IOPATH a y (5)))))";
    text += " (CELL (CELLTYPE \"T\") (INSTANCE w) (TIMINGCHECK (SETUP a (posedge c) (-1)) "
            "(HOLD a (posedge c) ()) (SETUPHOLD a c (1) (-2)) (WIDTH c (3)) (RECREM a c () ())))";
    text += ")";
    Parsed p = parse(text);
    ASSERT_EQ(p.status, 0) << p.out;
    std::vector<const SdfAnnotation *> list = annotations();
    ASSERT_EQ(list.size(), 12u);
    // The seven entries are (2,4), (5), (-1), a single null, (1,-2), (3) and a pair of nulls. The
    // triple 1:2:3 appears as 2, since the typical value is selected before the lists are
    // compared.
    EXPECT_EQ(sdf_value_table.count, 7u); // (2,4) once for six IOPATHs
    const SdfScope *u0 = scope_at({"u0"}), *u2 = scope_at({"u2"}), *v = scope_at({"v"});
    // The pointers themselves are compared: two scopes with equal ports must share one set and not
    // hold two equal copies.
    EXPECT_EQ(u0->port_set, u2->port_set);
    EXPECT_NE(u0->port_set, v->port_set);
    EXPECT_EQ(sdf_counters.port_sets, 3u);
    // A set takes 8 bytes and 16 more for each port. The three sets are a, b, y for the first
    // three cells, a, y for v and a, c for w, which gives 56 + 40 + 40 = 136.
    EXPECT_EQ(sdf_counters.port_set_table_size, (8 + 16 * 3) + (8 + 16 * 2) + (8 + 16 * 2u));
    EXPECT_EQ(sdf_counters.statements, 12u);
    // HOLD with () and RECREM with () () are the statements whose values are all null. The two
    // negative limits are the -1 of SETUP and the -2 of SETUPHOLD.
    EXPECT_EQ(sdf_counters.null_statements, 2u);
    EXPECT_EQ(sdf_counters.negative_limits, 2u);
    // Items are sorted by name and numbered in that order.
    const SdfPortSet *set = u0->port_set;
    ASSERT_EQ(set->count, 3u);
    EXPECT_STREQ(set->items[0].name->text, "a");
    EXPECT_STREQ(set->items[2].name->text, "y");
    EXPECT_EQ(set->items[2].position, 2);
}

// Forty ports in one scope take its children well past the point where the lookup changes, and
// looking up each name afterwards shows that none was lost on the way. Ports count as children
// just as scopes do.
TEST(SdfModel, ChildTableFromTheSixthChild)
{
    std::string entries;
    for (int i = 0; i < 40; i++)
        entries += "(PORT p" + std::to_string(i) + " (1))";
    Parsed p = parse(cell(delay(entries)));
    ASSERT_EQ(p.status, 0);
    const SdfScope *top = scope_at({"top"});
    EXPECT_EQ(top->child_count, 40u);
    for (int i = 0; i < 40; i++)
        EXPECT_NE(sdf_find_child(top, ("p" + std::to_string(i)).c_str(), 1), nullptr) << i;
    EXPECT_EQ(top->port_set->count, 40u);
}

TEST(SdfModel, ConditionCodes)
{
    struct Case {
        const char *cond;
        // The code tells which form was written: 2 for a bare name, 1 for an inverted one, 5 and 6
        // for == 0 and == 1, 9 and 10 for === 0 and === 1. An inequality takes the code of the
        // opposite value and sets the negated flag, so "e != 0" gives 6 as "e==1" does. "!e" and
        // "~e" share code 1 and differ in the flag.
        int code;
        bool negated;
    } cases[] = {
        {"e", 2, false},       {"!e", 1, true},     {"~e", 1, false},      {"e==0", 5, false},
        {"e==1'b1", 6, false}, {"e != 0", 6, true}, {"e!=1", 5, true},     {"e===0", 9, false},
        {"e===1", 10, false},  {"e!==0", 10, true}, {"e!==1'b1", 9, true}, {"(e==1)", 6, false},
    };
    for (const Case &c : cases) {
        // The condition is written twice, around the whole check and on its first port, because
        // the two places store their code and flag separately.
        Parsed p = parse(cell(std::string("(TIMINGCHECK (COND ") + c.cond + " (SETUP (COND " +
                              c.cond + " a) (posedge ck) (1))))"));
        ASSERT_EQ(p.status, 0) << c.cond << p.out;
        const SdfAnnotation *a = annotations()[0];
        EXPECT_EQ(a->cond_code, c.code) << c.cond;
        EXPECT_EQ(bool(a->flags & SDF_A_NEGATED), c.negated) << c.cond;
        EXPECT_STREQ(sdf_cond1(a)->text, "e");
        // For this check both condition pointers must be the same object, not two equal texts.
        EXPECT_EQ(sdf_cond1(a), sdf_cond2(a));
        EXPECT_EQ(a->ep[0].cond_code, c.code) << c.cond;
        EXPECT_EQ(bool(a->ep[0].flags & SDF_E_NEGATED), c.negated) << c.cond;
        EXPECT_STREQ(sdf_cond_port(a, 0)->text, "e");
        EXPECT_EQ(a->ep[1].edge, SDF_EDGE_POSEDGE);
    }
    // SCOND and CCOND: SETUPHOLD gives CCOND to the first port, RECREM SCOND.
    Parsed p = parse(cell("(TIMINGCHECK (SETUPHOLD d ck (1) (2) (SCOND s) (CCOND c)) "
                          "(RECREM d ck (1) (2) (SCOND s) (CCOND c)))"));
    for (const SdfAnnotation *a : annotations()) {
        EXPECT_TRUE(a->flags & SDF_A_SCOND);
        bool setuphold = a->kind == SDF_SETUPHOLD;
        EXPECT_STREQ(sdf_cond_port(a, 0)->text, setuphold ? "c" : "s");
        EXPECT_STREQ(sdf_cond_port(a, 1)->text, setuphold ? "s" : "c");
    }
}

// Two texts are made from one condition. The first is an expression with only the parentheses that
// precedence needs: "(a-b)-c" loses them, "a-(b-c)" keeps them, and 1'b0 shrinks to 0. The second
// spells out each token as it was written, in lower case, so there the needless parentheses still
// appear as op and cp.
TEST(SdfModel, ConditionTexts)
{
    struct Case {
        const char *cond;
        const char *rendered;
        const char *token_names;
    } cases[] = {
        {"(A == 1'b0) && (B != 1)", "A==0&&B!=1", "op_a_eq_0_cp_an_op_b_ne_1_cp"},
        {"(a||b)&&c", "(a||b)&&c", "op_a_or_b_cp_an_c"},
        {"a||(b&&c)", "a||b&&c", "a_or_op_b_an_c_cp"},
        {"a-(b-c)", "a-(b-c)", "a_mi_op_b_mi_c_cp"},
        {"(a-b)-c", "a-b-c", "op_a_mi_b_cp_mi_c"},
        {"a+b*c%d/e", "a+b*c%d/e", "a_pl_b_mu_c_mod_d_di_e"},
        {"a===b!==c<d<=e>f>=g", "a===b!==c<d<=e>f>=g", "a_eq3_b_ne3_c_lt_d_le_e_gt_f_ge_g"},
        {"a&b|c^d^~e~^f>>g<<h", "a&b|c^d^~e~^f>>g<<h", "a_anb_b_orb_c_xob_d_xnb_e_xnb_f_rs_g_ls_h"},
        {"!a && ~b || ~&c || ~|d || -e", "!a&&~b||~&c||~|d||-e",
         "nt_a_an_ntb_b_or_na_c_or_no_d_or_mi_e"},
        {"!(a&b)", "!(a&b)", "nt_op_a_anb_b_cp"},
        {"Bus[3] && W[7:4]", "Bus[3]&&W[7:4]", "bus_osb_3_csb_an_w_osb_7to4_csb"},
        {"s ? a : b", "s?a:b", "s_qm_a_cln_b"},
        {"{a, b} == 1", "{a,b}==1", "ob_a_cm_b_cb_eq_1"},
        {"x\\.y == 0", "\\x.y ==0", "x.y_eq_0"},
    };
    for (const Case &c : cases) {
        // The string "n" after COND is a label. It must turn up in neither text.
        Parsed p = parse(cell(delay(std::string("(COND \"n\" ") + c.cond + " (IOPATH a b (1)))")));
        ASSERT_EQ(p.status, 0) << c.cond << p.out;
        const SdfAnnotation *a = annotations()[0];
        ASSERT_NE(sdf_cond1(a), nullptr) << c.cond;
        EXPECT_STREQ(sdf_cond1(a)->text, c.rendered) << c.cond;
        EXPECT_STREQ(sdf_cond2(a)->text, c.token_names) << c.cond;
        EXPECT_TRUE(sdf_cond1(a)->referenced && sdf_cond2(a)->referenced);
    }
    Parsed p = parse(cell(delay("(CONDELSE (IOPATH a b (1)))")));
    EXPECT_TRUE(annotations()[0]->flags & SDF_A_CONDELSE);
    // CONDELSE is recorded as a flag alone and has no condition text, so readers of sdf_cond1 must
    // be ready for null.
    EXPECT_EQ(sdf_cond1(annotations()[0]), nullptr);
}

TEST(SdfModel, ShortLivedMemoryIsReleasedEvery128Entries)
{
    std::string entries;
    // Exactly 128 entries, so that the last one triggers the release and the count of short-lived
    // bytes is zero at the end of the parse. The annotations have to survive that release.
    for (int i = 0; i < 128; i++)
        entries += "(IOPATH a b (" + std::to_string(i) + "))";
    Parsed p = parse(cell(delay(entries)));
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(sdf_short_bytes(), 0u);
    EXPECT_EQ(annotations().size(), 128u);
    EXPECT_EQ(sdf_pool_identity("sdf pool"), SDF_POOL_SDF);
    EXPECT_EQ(sdf_pool_identity("sdfdelay pool"), SDF_POOL_DELAY);
    EXPECT_EQ(sdf_pool_identity("sdf incr pool"), SDF_POOL_INCR);
    // A pool name that is not known maps to SDF_POOL_NONE, and allocating from that pool returns
    // null.
    EXPECT_EQ(sdf_pool_identity("other"), SDF_POOL_NONE);
    EXPECT_EQ(sdf_pool_alloc(SDF_POOL_NONE, 8), nullptr);
}

// A cell's INSTANCE texts live only as long as the cell: the model keeps one
// copy of each name.  Enough cells that their memory is given back and
// reused several times; long and indexed components, and the same component
// in every cell, all reach the tree whole.
TEST(SdfModel, InstanceTextsLiveAsLongAsTheirCell)
{
    const std::string tail(1000, 'n');
    const int cells = 300;
    std::string text = "(DELAYFILE";
    for (int i = 0; i < cells; i++)
        text += " (CELL (CELLTYPE \"C\") (INSTANCE blk.w" + std::to_string(i) + ".u" + tail + "[" +
                std::to_string(i) + "]) (CORRELATION \"q\") " +
                delay("(IOPATH a b (" + std::to_string(i) + "))") + ")";
    Parsed p = parse(text + ")");
    ASSERT_EQ(p.status, 0) << p.out;
    for (int i = 0; i < cells; i++) {
        std::string indexed = "u" + tail + "[" + std::to_string(i) + "]";
        // sdf_port_name_text turns the indexed component into the form in which the tree stores
        // it, since scope_at compares stored names.
        const SdfScope *s = scope_at(
            {"blk", "w" + std::to_string(i), sdf_port_name_text(indexed.c_str(), nullptr)});
        ASSERT_NE(s, nullptr) << i;
        EXPECT_EQ(s->annotation_count, 1u) << i;
    }
    EXPECT_EQ(annotations().size(), size_t(cells));
    // One copy of each long name (about 1 KB a cell) and the records of the
    // tree; a second copy of the texts would double it.
    EXPECT_LT(sdf_arena_bytes(), size_t(cells) * 1500 + 200000);
}

// The arena past its first chunk lies in mapped regions: blocks of every
// size, one larger than a region among them, are zeroed, aligned, whole and
// apart, also after a reset gave the regions back.
TEST(SdfModel, ArenaBlocksAreZeroedAndApartAcrossRegions)
{
    const size_t sizes[] = {24, 8, 131072, 1 << 20, 100000, 12 << 20, 56, 3 << 20, 7};
    // The second round runs after a reset, when memory filled in the first may be handed out
    // again, so the zero check is the stronger one there.
    for (int round = 0; round < 2; round++) {
        sdf_model_init("t.sdf", 1, 1.0, 0);
        std::vector<std::pair<unsigned char *, size_t>> blocks;
        for (int i = 0; i < 20; i++) {
            // Twenty blocks over nine sizes use each size at least twice, so the 12 MB block is
            // followed by small ones. The 7-byte size checks that the block after it is aligned
            // again.
            size_t n = sizes[i % (sizeof sizes / sizeof sizes[0])];
            unsigned char *p = static_cast<unsigned char *>(sdf_arena_alloc(n));
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << i;
            ASSERT_TRUE(std::all_of(p, p + n, [](unsigned char c) { return c == 0; })) << i;
            // Each block is filled with its own non-zero byte, 1 to 20. If a later block
            // overlapped it, either the zero check of that block or the final pass over all the
            // blocks would fail.
            memset(p, i + 1, n);
            blocks.emplace_back(p, n);
        }
        for (size_t i = 0; i < blocks.size(); i++) {
            const unsigned char want = static_cast<unsigned char>(i + 1);
            EXPECT_TRUE(std::all_of(blocks[i].first, blocks[i].first + blocks[i].second,
                                    [want](unsigned char c) { return c == want; }))
                << i;
        }
        EXPECT_GT(sdf_arena_bytes(), size_t(12) << 20);
        sdf_model_reset();
    }
}

// An array may take its capacity from the arena: zeroed, kept while it
// fits, and moved whole to the heap when it grows past it (the arena's
// block is never given to free).
TEST(SdfModel, ArrayInTheArenaMovesToTheHeapWhenItGrows)
{
    sdf_model_init("t.sdf", 1, 1.0, 0);
    SdfArray<uint64_t> a;
    a.reserve_in_arena(100);
    ASSERT_EQ(a.capacity(), 100u);
    const uint64_t *in_arena = a.data();
    EXPECT_TRUE(std::all_of(in_arena, in_arena + 100, [](uint64_t v) { return v == 0; }));
    // Fills the array exactly to its capacity of 100, so it must still lie at the same address
    // afterwards. The push of element 101 is the first that has to move it.
    for (uint64_t i = 0; i < 100; i++)
        a.push_back(i * 3);
    EXPECT_EQ(a.data(), in_arena);
    a.reserve_in_arena(1000); // only an empty array takes arena memory
    EXPECT_EQ(a.data(), in_arena);
    for (uint64_t i = 100; i < 1000; i++)
        a.push_back(i * 3);
    EXPECT_NE(a.data(), in_arena);
    for (uint64_t i = 0; i < 1000; i++)
        ASSERT_EQ(a[i], i * 3) << i;
    SdfArray<uint64_t> b;
    b.reserve_in_arena(10);
    // An array that has given its storage up must be usable again from the start, so the next push
    // lands at index 0.
    b.release();
    b.push_back(7);
    EXPECT_EQ(b[0], 7u);
    sdf_model_reset();
}

TEST(SdfModel, StringHashFold)
{
    EXPECT_EQ(sdf_hash_text(""), 0u);
    EXPECT_EQ(sdf_hash_text("a"), 97u);
    // Each character adds to sixteen times the hash so far: 97 * 16 + 98 = 1650.
    EXPECT_EQ(sdf_hash_text("ab"), 97u * 16 + 98);
    // Eight characters push bits past 2^28: they fold into bits 4 to 7.
    uint32_t h = 0;
    for (char c : std::string("abcdefgh")) {
        // The rule is written out here as a reference for the library's function. Multiplying the
        // top four bits by 0x10000010 puts one copy over those bits, which the exclusive or
        // clears, and another over bits 4 to 7. The hash is therefore below 2^28 after each
        // character.
        h = 16 * h + static_cast<unsigned char>(c);
        if (h >= (1u << 28))
            h ^= (h >> 28) * 0x10000010u;
    }
    EXPECT_EQ(sdf_hash_text("abcdefgh"), h);
    EXPECT_LT(sdf_hash_text("abcdefghijklmnop"), 1u << 28);
    // Bytes are signed: 0xE9 adds -23.
    EXPECT_EQ(sdf_hash_text("\xE9"), (uint32_t(-23) ^ (0xFu * 0x10000010u)));
}

TEST(SdfGrammar, SyntaxErrorLines)
{
    struct Case {
        const char *name;
        std::string text;
        // The entire output is compared, so a second message fails too. At the end of input there
        // is no "near" part, and the line is that of the last text: a final line feed does not
        // move it on. Otherwise the offending token is quoted, cut to 20 characters. The index
        // cases begin at 2147483648, one above the largest accepted by the grammar test.
        const char *line;
    } cases[] = {
        {"missing parenthesis",
         "(DELAYFILE\n(CELL (CELLTYPE \"C\")\n (INSTANCE a)\n"
         " (DELAY (ABSOLUTE (IOPATH a b (1)))\n)\n",
         "** Error: t.sdf(5): syntax error, unexpected $end, expecting ')'\n"},
        {"unknown character", cell(delay("(IOPATH a @b (1))")),
         "** Error: t.sdf(1): near \"@\": syntax error, unexpected $undefined\n"},
        {"end inside a cell", "(DELAYFILE (CELL (CELLTYPE \"C\") (INSTANCE x)\n",
         "** Error: t.sdf(1): syntax error, unexpected $end, expecting ')'\n"},
        {"seven values", cell(delay("(IOPATH a b (1)(2)(3)(4)(5)(6)(7))")),
         "** Error: t.sdf(1): near \")\": syntax error, unexpected ')', expecting '('\n"},
        {"long token cut at 20", cell(delay("(IOPATH a b c_very_long_identifier_name (1))")),
         "** Error: t.sdf(1): near \"c_very_long_identifi\": syntax error, unexpected IDENTIFIER, expecting '('\n"},
        {"no cell", "(DELAYFILE\n (\n SDFVERSION\n \"1.2\"\n\n )\n\n)\n",
         "** Error: t.sdf(8): near \")\": syntax error, unexpected ')', expecting '('\n"},
        // A bus index must fit 32 bits: a larger one would wrap to another bit.
        {"bit index 2^31",
         "(DELAYFILE (CELL (CELLTYPE \"C\") (INSTANCE top)\n" +
             delay("(IOPATH d[2147483648] b (1))") + "))",
         "** Error: t.sdf(2): near \"2147483648\": syntax error, bus index out of range\n"},
        {"range bound 10^20",
         "(DELAYFILE (CELL (CELLTYPE \"C\") (INSTANCE top)\n" +
             delay("(PORT d[0:99999999999999999999] (1))") + "))",
         "** Error: t.sdf(2): near \"99999999999999999999\": syntax error, bus index out of range\n"},
        {"path index 2^31", cell("", "u[2147483648]"),
         "** Error: t.sdf(1): near \"2147483648\": syntax error, bus index out of range\n"},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.text);
        EXPECT_EQ(p.status, 1) << c.name;
        EXPECT_EQ(p.out, c.line) << c.name;
        // Unlike the divider messages, a real syntax error is counted in the context.
        EXPECT_EQ(sdf_ctx.syntax_error, 1);
    }
    // A token with many continuations lists none of them.
    Parsed p = parse("(DELAYFILE (CELL (CELLTYPE \"C\") (INSTANCE x) (DELAY (ABSOLUTE (1)))))");
    EXPECT_EQ(p.out, "** Error: t.sdf(1): near \"1\": syntax error, unexpected LITERAL_1\n");
}

// Fails the allocation numbered fail_at (from 1), counting every call.
int realloc_calls, realloc_fail_at;
void *failing_realloc(void *block, size_t size)
{
    // The counter goes up before the comparison, so the first call is number 1 and a
    // realloc_fail_at of 0 makes none fail. A failing call leaves the old block untouched, as
    // realloc itself does.
    return ++realloc_calls == realloc_fail_at ? nullptr : realloc(block, size);
}

// Out of memory anywhere in the writer (its tables, scratch records, the
// block buffer and its walk) ends the run as in the parser: message 4 with
// the size, the note of the space held, status 9.
TEST(SdfWriter, OutOfMemoryAtEveryAllocationEndsWithStatus9)
{
    std::string entries = "(IOPATH long_input_name y (1) (2)) (IOPATH (posedge c) y ((1) (2)))";
    Parsed p = parse("(DELAYFILE (CELL (CELLTYPE \"C\") (INSTANCE a.b) " + delay(entries) +
                     ") (CELL (CELLTYPE \"C\") (INSTANCE a.c) " + delay(entries) + "))");
    ASSERT_EQ(p.status, 0) << p.out;
    TempFile source("x"), output("");
    sdf_write_settings.source = source.path();
    // Runs the writer in a child with allocation fail_at failing; its exit
    // status, standard output and standard error.
    auto write_failing = [&](int fail_at, std::string *out, std::string *err) {
        TempFile out_file(""), err_file("");
        // Running out of memory ends the process, so each attempt runs in a child. The child has
        // its own copy of the parsed model, of the counters and of sdf_realloc_function, and
        // nothing it changes reaches the test.
        pid_t pid = fork();
        if (pid == 0) {
            freopen(out_file.path(), "w", stdout);
            freopen(err_file.path(), "w", stderr);
            sdf_write_settings.output =
                kvoarOpenByKind(output.path(), KVOAR_WRITE | KVOAR_QUIET, STORE_PLAIN);
            // The child inherits the count of the run before it and must begin at zero. The output
            // is opened first and the failing function installed last, in the same order as in the
            // counted run, so the numbering agrees.
            realloc_calls = 0;
            realloc_fail_at = fail_at;
            sdf_realloc_function = failing_realloc;
            bool ok = sdf_write_output();
            // _exit does not flush stdio, so the redirected output would be lost without this.
            // _exit is still needed, so that the child does not go on running the test program.
            fflush(stdout);
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        // Waiting comes before reading, so both files are complete when they are opened.
        waitpid(pid, &status, 0);
        std::ifstream o(out_file.path()), e(err_file.path());
        std::stringstream so, se;
        so << o.rdbuf();
        se << e.rdbuf();
        *out = so.str();
        *err = se.str();
        // A child killed by a signal yields 128 plus the signal number, which cannot be mistaken
        // for the expected 9. A run that gets to its end gives 0 or 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
    // A whole run counts the allocations.
    sdf_write_settings.output =
        kvoarOpenByKind(output.path(), KVOAR_WRITE | KVOAR_QUIET, STORE_PLAIN);
    realloc_calls = 0;
    realloc_fail_at = 0;
    sdf_realloc_function = failing_realloc;
    ASSERT_TRUE(sdf_write_output());
    // The real function goes back in place so that the tests that follow neither count nor fail
    // allocations.
    sdf_realloc_function = realloc;
    int calls = realloc_calls;
    // Keeps the loop below from passing because it had nothing to do.
    ASSERT_GE(calls, 6);
    std::string out, err;
    // One child for each allocation counted above. If the writer made fewer than k calls in the
    // child, nothing would fail there and the status would not be 9, so the loop also shows that
    // the count repeats.
    for (int k = 1; k <= calls; k++) {
        EXPECT_EQ(write_failing(k, &out, &err), 9) << "allocation " << k << "\n" << out << err;
        EXPECT_NE(err.find("(hdannot-4) ****** Memory allocation failure. *****\n"
                           "Attempting to allocate "),
                  std::string::npos)
            << k << ": " << err;
        EXPECT_NE(err.find("** Note: Total space allocated at failure: "), std::string::npos)
            << k << ": " << err;
    }
}

// Each open parenthesis stays on the parser's stack until it is closed, so 10001 of them go past
// the limit of 10000. This must come back as an ordinary refusal with status 1 and a message, not
// as a crash. Two thousand levels show that deep nesting below the limit still parses.
TEST(SdfGrammar, StackBeyond10000EntriesIsMemoryExhausted)
{
    std::string deep =
        cell(delay("(IOPATH a b " + std::string(10001, '(') + "1" + std::string(10001, ')') + ")"));
    Parsed p = parse(deep);
    EXPECT_EQ(p.status, 1);
    EXPECT_NE(p.out.find("memory exhausted\n"), std::string::npos) << p.out.substr(0, 200);
    std::string fine =
        cell(delay("(IOPATH a b " + std::string(2000, '(') + "1" + std::string(2000, ')') + ")"));
    EXPECT_EQ(parse(fine).status, 0);
}

} // namespace
