/*
 * End-to-end tests of numconv's driver, scanner, parser and graph builder:
 * each runs the built program on a small source in a scratch directory.
 */
#include "numconv_test_util.h"
#include "numconv_usage.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <regex>

using namespace nctest;

namespace {

const char *const sum_program = "float a, b, y;\nvoid main()\n{\n  y = a + b;\n}\n";

bool contains(const std::string &hay, const std::string &needle)
{
    return hay.find(needle) != std::string::npos;
}

/* Whether the token list holds `run` as consecutive records. */
bool has_run(const Graph &g, const std::vector<std::string> &run)
{
    return std::search(g.tokens.begin(), g.tokens.end(), run.begin(), run.end()) != g.tokens.end();
}

} // namespace

TEST(NumconvDriver, NoArgumentPrintsBannerAndUsage)
{
    ScratchDir dir;
    RunResult r = run_program(dir.path(), {NUMCONV_BIN});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nCompiler Version KLDX - October 12 2010\n\n");
    std::string usage = "\nUsage:qcf <program.c>\n";
    for (const char *l : numconv_option_lines)
        usage += l;
    EXPECT_EQ(r.err, usage);
}

/* The README's commands, as written, on the file the project holds. */
TEST(NumconvDriver, TheReadmeExampleRuns)
{
    ScratchDir dir;
    write_file(dir.file("dot3.c"), read_file(NUMCONV_TEST_DIR "/../../../examples/numconv/dot3.c"));
    for (bool verilog : {false, true}) {
        SCOPED_TRACE(verilog ? "-vlg" : "VHDL");
        std::vector<std::string> argv = {NUMCONV_BIN, "dot3.c"};
        if (verilog)
            argv.push_back("-vlg");
        RunResult r = run_program(dir.path(), argv);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, " Maximum Latency 21    \n")) << r.out;
        std::string file = read_file(dir.file(verilog ? "dot3.v" : "dot3.vhd"));
        EXPECT_TRUE(contains(file, verilog ? "module dot3 (" : "ENTITY dot3 IS")) << file;
    }
}

/* The first argument is always the source, opened before any option is
 * looked at: a first word that looks like an option (-help among them) is
 * a file name too. */
TEST(NumconvDriver, UnreadableSource)
{
    ScratchDir dir;
    const std::vector<std::string> cases[] = {
        {"missing.c", "-mm", "33"}, {"-help"}, {"-ds", "prog.c"}, {"--help"}};
    for (const std::vector<std::string> &args : cases) {
        SCOPED_TRACE(args[0]);
        std::vector<std::string> argv = {NUMCONV_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = run_program(dir.path(), argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Can't open source program file " + args[0] + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(NumconvDriver, OptionValuesAndRefusals)
{
    struct Case {
        std::vector<std::string> options;
        std::string refusal; /* empty: accepted */
        std::string setting;
        int value;
    };
    const Case cases[] = {
        {{"-mm", "33"}, "mm switch must be 32 or 36\n", "", 0},
        {{"-mm", "36"}, "", "mantissa", 36},
        {{"-ns", "0"}, "ns switch must be 1, 2, or 3\n", "", 0},
        {{"-ns", "1"}, "", "normspeed_single", 1},
        {{"-ns", "3"}, "", "normspeed_single", 2},
        {{"-ns", "3"}, "", "normspeed", 3},
        {{"-ns", "4"}, "ns switch must be 1, 2, or 3\n", "", 0},
        {{"-xc", "1"}, "xc switch must be between 2 and 16\n", "", 0},
        {{"-xc", "2"}, "", "max_cluster_size", 2},
        {{"-xc", "16"}, "", "max_cluster_size", 16},
        {{"-xc", "17"}, "xc switch must be between 2 and 16\n", "", 0},
        {{"-mv", "-1"}, "mv must be 0, 1, 2, or 3\n", "", 0},
        {{"-mv", "0"}, "", "optimization", 0},
        {{"-mv", "4"}, "mv must be 0, 1, 2, or 3\n", "", 0},
        /* A value option as the last word reads 0. */
        {{"-mm"}, "mm switch must be 32 or 36\n", "", 0},
        {{"-xc"}, "xc switch must be between 2 and 16\n", "", 0},
        {{"-mv"}, "", "optimization", 0},
        {{"-s3", "-s5"}, "", "device", 2},
        {{"-s5", "-s3"}, "", "device", 1},
        /* Words after the source that are no option are passed over. */
        {{"-foo", "-ds"}, "", "doublespeed", 1},
        {{"-help", "-s5"}, "", "device", 2},
    };
    for (const Case &c : cases) {
        std::string what;
        for (const std::string &o : c.options)
            what += o + " ";
        SCOPED_TRACE(what);
        Compile run(sum_program, c.options);
        if (!c.refusal.empty()) {
            EXPECT_EQ(run.run.status, 1);
            EXPECT_EQ(run.run.out, c.refusal);
            EXPECT_FALSE(file_exists(run.dir.file("prog.vhd")));
        } else {
            EXPECT_EQ(run.run.status, 0) << run.run.out;
            EXPECT_EQ(run.graph("build").settings.at(c.setting), c.value);
        }
    }
}

TEST(NumconvDriver, PostNormalisationDependsOnOrder)
{
    const std::string info = "Info: Multiplier Post-normalizations are redundant "
                             "with input normalizations, switch ignored\n";
    Compile ni_no(sum_program, {"-ni", "-no"});
    EXPECT_EQ(ni_no.run.status, 0);
    EXPECT_EQ(ni_no.run.out.rfind(info, 0), 0u);
    EXPECT_EQ(ni_no.graph("build").settings.at("outputscale"), 0);
    EXPECT_EQ(ni_no.graph("build").settings.at("inputnormalize"), 1);

    Compile no_ni(sum_program, {"-no", "-ni"});
    EXPECT_EQ(no_ni.run.status, 0);
    EXPECT_FALSE(contains(no_ni.run.out, "Info:"));
    EXPECT_EQ(no_ni.graph("build").settings.at("outputscale"), 1);
    EXPECT_EQ(no_ni.graph("build").settings.at("inputnormalize"), 1);
}

/* The base name is the source's name up to the first '.' of its file
 * name (at most 31 characters of it), the folder kept whole, so that the
 * output lands beside the source: a '.' in the folder part (./a.c,
 * ../d/x.c, sub.d/f.c) once cut the name there, which refused the first
 * two and wrote the third's output as sub.vhd; a folder part past 31
 * characters was cut with the name. */
TEST(NumconvDriver, OutputFileNames)
{
    const std::string long_folder = "a_folder_whose_name_is_longer_than_31";
    struct Case {
        std::string source;
        std::vector<std::string> options;
        std::string output;  /* empty: refused; relative to the scratch dir */
        std::string in = ""; /* the folder the run starts in */
    };
    const Case cases[] = {
        {"filter.c", {}, "filter.vhd"},
        {"filter.c", {"-vlg"}, "filter.v"},
        {"my.filter.c", {}, "my.vhd"},
        {"sub/filter.c", {}, "sub/filter.vhd"},
        {"sub/my.filter.c", {"-vlg"}, "sub/my.v"},
        /* No '.' in the first 31 characters: those 31 are the name. */
        {"abcdefghijklmnopqrstuvwxyz0123456789.c", {}, "abcdefghijklmnopqrstuvwxyz01234.vhd"},
        {"sub/abcdefghijklmnopqrstuvwxyz0123456789.c",
         {},
         "sub/abcdefghijklmnopqrstuvwxyz01234.vhd"},
        {"./a.c", {}, "a.vhd"},
        {"./a.c", {"-vlg"}, "a.v"},
        {"../sub/x.c", {}, "sub/x.vhd", "sub.d"},
        {"../sub/x.c", {"-vlg"}, "sub/x.v", "sub.d"},
        {"sub.d/f.c", {}, "sub.d/f.vhd"},
        {"./sub.d/../sub/g.c", {}, "sub/g.vhd"},
        {long_folder + "/f.c", {}, long_folder + "/f.vhd"},
        {"my-filter.c", {}, ""},
        {".hidden.c", {}, ""},
        {"sub/.c", {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source + (c.in.empty() ? "" : " in " + c.in));
        ScratchDir dir;
        for (const std::string &folder : {std::string("sub"), std::string("sub.d"), long_folder})
            if (mkdir(dir.file(folder).c_str(), 0755) != 0)
                FAIL();
        const std::string in = c.in.empty() ? dir.path() : dir.file(c.in);
        write_file(in + "/" + c.source, sum_program);
        std::vector<std::string> argv = {NUMCONV_BIN, c.source};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        RunResult r = run_program(in, argv);
        if (c.output.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(contains(r.out, "name")) << r.out;
        } else {
            EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
            EXPECT_TRUE(file_exists(dir.file(c.output)));
        }
    }
}

/* The entity or module is named after the source: a word of the output
 * language or the name of a core it instantiates is refused before
 * anything is written; the same name may suit the other language. */
TEST(NumconvDriver, DesignNamesThatTheLanguageReserves)
{
    struct Case {
        std::string base;
        bool verilog;
        bool refused;
    };
    const Case cases[] = {
        {"signal", false, true}, {"entity", false, true}, {"begin", false, true},
        {"Signal", false, true}, {"ieee", false, true},   {"qcf_alufp1x", false, true},
        {"module", true, true},  {"wire", true, true},    {"begin", true, true},
        {"fp_sqr", true, true},  {"signal", true, false}, {"module", false, false},
        {"Module", true, false}, {"gen", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.base + (c.verilog ? " -vlg" : ""));
        std::vector<std::string> options;
        if (c.verilog)
            options.push_back("-vlg");
        Compile run(sum_program, options, c.base + ".c");
        std::string file = run.dir.file(c.base + (c.verilog ? ".v" : ".vhd"));
        if (c.refused) {
            EXPECT_EQ(run.run.status, 1);
            EXPECT_TRUE(contains(run.run.out, "Design name " + c.base + " is a " +
                                                  (c.verilog ? "Verilog" : "VHDL") + " keyword"))
                << run.run.out;
            EXPECT_FALSE(file_exists(file));
        } else {
            EXPECT_EQ(run.run.status, 0) << run.run.out;
            EXPECT_TRUE(file_exists(file));
        }
    }
}

TEST(NumconvDriver, SyntaxErrorsStillWriteOutputThenFail)
{
    Compile run("float a, b, y;\nvoid main()\n{\n  y = a + b;\n  y = = a;\n"
                "  y = a b;\n}\n");
    EXPECT_EQ(run.run.status, 1);
    EXPECT_TRUE(file_exists(run.dir.file("prog.vhd")));
    EXPECT_TRUE(contains(run.run.out, "line 5 error syntax error at =\n"));
    EXPECT_TRUE(contains(run.run.out, "line 6 error syntax error at b\n"));
    EXPECT_TRUE(contains(run.run.out, "* REPORT                 *\n"));
    EXPECT_TRUE(contains(run.run.out, " Maximum Latency "));
    EXPECT_EQ(run.run.err, "\n\n 2 errors found by the parser  \n\n\n");
    EXPECT_TRUE(contains(run.run.out, "linenumber 8\n"));
    EXPECT_FALSE(contains(run.run.out, "No syntax error"));

    /* The recovery keeps "y = 1.0" of "y = 1.0e10;": a second assignment,
     * which drives y again as the graph's rule has it, instead of the
     * refusal a run without syntax errors gets; y keeps its source. */
    Compile literal("float a, b, y;\nvoid main()\n{\n  y = a + b;\n  y = 1.0e10;\n}\n");
    EXPECT_EQ(literal.run.status, 1);
    EXPECT_TRUE(contains(literal.run.out, "line 5 error syntax error at e10\n"));
    EXPECT_FALSE(contains(literal.run.out, "assigned")) << literal.run.out;
    EXPECT_TRUE(contains(literal.run.out, " Maximum Latency 14    \n")) << literal.run.out;
    EXPECT_EQ(literal.run.err, "\n\n 1 error found by the parser  \n\n\n");
    EXPECT_TRUE(file_exists(literal.dir.file("prog.vhd")));

    /* A refusal after syntax errors still tells of them. */
    Compile refused("float a, y;\nvoid main()\n{\n  y = = a;\n  y = a * (2.0 * 3.0);\n}\n");
    EXPECT_EQ(refused.run.status, 1);
    EXPECT_TRUE(contains(refused.run.out, "DFG11: Operation * on the two literals"));
    EXPECT_EQ(refused.run.err, "\n\n 1 error found by the parser  \n\n\n");
    EXPECT_FALSE(file_exists(refused.dir.file("prog.vhd")));
}

namespace {

/* The data ports of a written design, in order. */
std::vector<std::string> data_ports(const std::string &file, bool verilog)
{
    std::regex port(verilog ? "\n(?:input|output) \\[[0-9]+ : 1\\] ([A-Za-z_0-9]+);"
                            : "\n      ([A-Za-z_0-9]+) : (?:IN|OUT) STD_LOGIC_VECTOR");
    std::vector<std::string> names;
    for (std::sregex_iterator it(file.begin(), file.end(), port), end; it != end; ++it)
        names.push_back((*it)[1]);
    return names;
}

} // namespace

/* What the syntax errors dropped (a statement, the rest of the source after
 * a stack overflow, a declaration) refuses nothing else: the variables
 * that only the dropped statements used get no port, and the run writes
 * its file and report, then the error count and status 1.  These once
 * ended in "Variable a is never used" or "DFG6: Undeclared variable" with
 * no file. */
TEST(NumconvDriver, WhatSyntaxErrorsDroppedRefusesNothing)
{
    const std::string decl = "float a, b, y;\nvoid main()\n{\n  y = ";
    auto times = [](const std::string &s, int n) {
        std::string r;
        for (int i = 0; i < n; i++)
            r += s;
        return r;
    };
    const struct {
        std::string source, error;
        std::vector<std::string> ports;
    } cases[] = {
        {decl + "a * b + ;\n}\n", "line 4 error syntax error at ;", {}},
        {"float a, b, y, z;\nvoid main()\n{\n  y = a * b + ;\n  z = a - b;\n}\n",
         "line 4 error syntax error at ;",
         {"a", "b", "z"}},
        {decl + times("-(", 150) + "a" + times(")", 150) + " + b;\n}\n",
         "line 4 error pcyacc internal stack overflow at -",
         {}},
        {decl + times("- ", 300) + "a + b;\n}\n",
         "line 4 error pcyacc internal stack overflow at -",
         {}},
        {decl + times("sqrt(fabs(", 60) + "a" + times("))", 60) + " + b;\n}\n",
         "line 4 error pcyacc internal stack overflow at sqrt",
         {}},
        {"float c, z;\nfloat a, b y;\nvoid main()\n{\n  y = a + b;\n  z = c * 2.0;\n}\n",
         "line 2 error syntax error at y",
         {"c", "z"}},
    };
    for (const auto &c : cases) {
        for (bool verilog : {false, true}) {
            SCOPED_TRACE(c.source.substr(0, 120) + (verilog ? " -vlg" : ""));
            Compile run(c.source,
                        verilog ? std::vector<std::string>{"-vlg"} : std::vector<std::string>{});
            EXPECT_EQ(run.run.status, 1);
            EXPECT_TRUE(contains(run.run.out, c.error + "\n")) << run.run.out;
            EXPECT_TRUE(contains(run.run.out, "* REPORT                 *\n")) << run.run.out;
            EXPECT_EQ(run.run.err, "\n\n 1 error found by the parser  \n\n\n");
            std::string file = run.dir.file(verilog ? "prog.v" : "prog.vhd");
            ASSERT_TRUE(file_exists(file)) << run.run.out.substr(run.run.out.size() - 300);
            EXPECT_EQ(data_ports(read_file(file), verilog), c.ports);
        }
    }
}

TEST(NumconvParser, TokenListsOfTheTwoExamples)
{
    Compile run("float a, b, y, z;\nfloat x = 1.5;\nvoid main() { y = a + b; z = x * a; }\n");
    ASSERT_EQ(run.run.status, 0) << run.run.out;
    Graph g = run.graph("build");
    const std::vector<std::string> stat = {"T:start_expr_stat",
                                           "B:assignment_expression",
                                           "T:IDENTIFIER",
                                           "y",
                                           "B:=expression",
                                           "T:=",
                                           "OP:+",
                                           "T:IDENTIFIER",
                                           "b",
                                           "T:IDENTIFIER",
                                           "a",
                                           "T:end_expr_stat"};
    EXPECT_TRUE(has_run(g, stat));
    const std::vector<std::string> decl = {"S:Declaration",
                                           "B:decl_spec init_decl_list",
                                           "T:Type_Float",
                                           "T:IDENTIFIER",
                                           "x",
                                           "B:decl=init",
                                           "T:start_expr",
                                           "T:FLOAT_CONSTANT",
                                           "1.5",
                                           "T:end_expr",
                                           "S:END"};
    EXPECT_TRUE(has_run(g, decl));
}

TEST(NumconvParser, LexicalCases)
{
    struct Case {
        std::string statement; /* inside main's body, after the declarations */
        bool syntax_error;
        std::vector<std::string> expect_tokens; /* a run that must appear */
    };
    const Case cases[] = {
        {"a &= b;", false, {"B:=expression", "T:&="}},
        {"a |= b;", false, {"B:=expression", "T:|="}},
        {"x = 1.0e10;", true, {}},
        {"x = 1.0e+10;", false, {"T:FLOAT_CONSTANT", "1.0e+10"}},
        {"x = .5E-2;", false, {"T:FLOAT_CONSTANT", ".5E-2"}},
        {"x = 0x10;", true, {}},
        {"\n#define K 3\n   #include <math.h>\n\t# pragma once\nx = a;",
         false,
         {"T:IDENTIFIER", "x", "B:=expression"}},
        {"x = a # b;", true, {}},
        {"x = abcdefghijklmnopqrstuvwxyz0123456789;",
         false,
         {"T:IDENTIFIER", "abcdefghijklmnopqrstuvwxyz01234"}},
        {"y = a - b;",
         false,
         {"OP:-", "T:IDENTIFIER", "b", "T:IDENTIFIER", "a", "T:end_expr_stat"}},
        {"x = 10uL;", false, {"T:INTEGER_CONSTANT", "10uL"}},
        {"x = 'ab';", false, {"T:CHARACTER_CONSTANT", "'ab'"}},
        {"x = a...b;", true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement);
        Compile run("float a, b, x, y;\nvoid main()\n{\n" + c.statement + "\n}\n");
        bool error = contains(run.run.out, "error syntax error");
        EXPECT_EQ(error, c.syntax_error) << run.run.out;
        if (!c.expect_tokens.empty()) {
            EXPECT_TRUE(has_run(run.graph("build"), c.expect_tokens));
        }
    }
}

TEST(NumconvParser, CommentsCountLinesAndIfBodiesLeaveNothing)
{
    Compile run("float a, y;\n/* one\n   two\n   three */ void main()\n{\n"
                "  if (a) y = a;\n  while (a) { y = a; }\n  y = = a;\n}\n");
    EXPECT_TRUE(contains(run.run.out, "line 8 error syntax error at =\n")) << run.run.out;
    Graph g = run.graph("build");
    EXPECT_EQ(std::count(g.tokens.begin(), g.tokens.end(), "T:start_expr_stat"), 0);
}

TEST(NumconvParser, RecoveryResumesAfterTheNextSemicolon)
{
    /* A bad declaration, then a bad statement: both resynchronise at ';'
     * and what follows still reaches the graph. */
    Compile run("float a, b;\n= c;\nfloat y, z;\nvoid main()\n{\n"
                "  y = a + + ;\n  z = a * b;\n  y = b * a;\n}\n");
    EXPECT_EQ(run.run.status, 1);
    EXPECT_TRUE(contains(run.run.out, "line 2 error syntax error at =\n")) << run.run.out;
    EXPECT_TRUE(contains(run.run.out, "line 6 error syntax error at ;\n")) << run.run.out;
    EXPECT_EQ(run.run.err, "\n\n 2 errors found by the parser  \n\n\n");
    Graph g = run.graph("build");
    ASSERT_NE(g.find("z"), nullptr);
    ASSERT_NE(g.find("*"), nullptr);
    EXPECT_EQ(g.find("z")->in[0].src, g.find("*")->index);
    EXPECT_EQ(g.find("+"), nullptr);
}

TEST(NumconvParser, OneErrorIsSingular)
{
    Compile run("float a, b, y;\nvoid main() { y = = a; y = a + b; }\n");
    EXPECT_EQ(run.run.status, 1);
    EXPECT_EQ(run.run.err, "\n\n 1 error found by the parser  \n\n\n");
}

TEST(NumconvParser, FatalScannerAndStackLimits)
{
    {
        SCOPED_TRACE("a '#' line of 512 characters");
        Compile run("#" + std::string(511, 'x') + "\nfloat a;\n");
        EXPECT_EQ(run.run.status, 1);
        EXPECT_EQ(run.run.err, "L0029: PCLEX input buffer overflowed\n");
    }
    {
        SCOPED_TRACE("a '#' line of 511 characters");
        Compile run("#" + std::string(510, 'x') + "\n" + sum_program);
        EXPECT_EQ(run.run.status, 0) << run.run.err;
    }
    {
        /* The parser gives up there: what it kept before (the function
         * f) is built and written, but the run fails, as with a syntax
         * error; it once ended with status 0 and "No syntax error". */
        SCOPED_TRACE("nesting past 200 stack entries");
        Compile run("float a, b, y, z;\nvoid f() { y = a + b; z = a * b; }\nvoid main() { z = " +
                    std::string(250, '(') + "a" + std::string(250, ')') + "; }\n");
        EXPECT_TRUE(contains(run.run.out, "line 3 error pcyacc internal stack overflow at ("))
            << run.run.out;
        EXPECT_EQ(run.run.status, 1);
        EXPECT_TRUE(contains(run.run.err, "1 error found by the parser")) << run.run.err;
        EXPECT_FALSE(contains(run.run.out, "No syntax error"));
    }
    {
        SCOPED_TRACE("nesting within the stack");
        Compile run("float a, b, y;\nvoid main() { y = " + std::string(40, '(') + "a" +
                    std::string(40, ')') + " + b; }\n");
        EXPECT_EQ(run.run.status, 0) << run.run.out;
        EXPECT_EQ(run.graph("build").find("+")->in[0].src, 0);
    }
}

/* Every system header parses to its end: syntax errors and refusals of the
 * graph builder are fine, a crash or a sanitizer report is not. */
TEST(NumconvParser, SystemHeadersParseToTheEnd)
{
    std::vector<std::string> headers;
    if (DIR *d = opendir("/usr/include")) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 2 && n.compare(n.size() - 2, 2, ".h") == 0)
                headers.push_back(n);
        }
        closedir(d);
    }
    if (headers.empty())
        GTEST_SKIP() << "no headers in /usr/include";
    std::sort(headers.begin(), headers.end());
    /* A copy in a scratch directory each, so no output lands beside the
     * system's headers; a few runs at a time. */
    ScratchDir dir;
    const size_t batch = 6;
    int parsed = 0;
    for (size_t first = 0; first < headers.size(); first += batch) {
        std::vector<std::pair<pid_t, size_t>> running;
        for (size_t i = first; i < headers.size() && i < first + batch; i++) {
            std::string sub = dir.file(std::to_string(i));
            if (mkdir(sub.c_str(), 0755) != 0)
                FAIL() << sub;
            write_file(sub + "/hdr.c", read_file("/usr/include/" + headers[i]));
            running.emplace_back(start_program(sub, {NUMCONV_BIN, "hdr.c"}), i);
        }
        for (auto &pr : running) {
            RunResult r = finish_program(pr.first, dir.file(std::to_string(pr.second)));
            SCOPED_TRACE(headers[pr.second]);
            EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
            EXPECT_FALSE(contains(r.err, "Sanitizer")) << r.err;
            if (contains(r.out, "***   PARSE   ***"))
                parsed++;
        }
    }
    EXPECT_EQ(parsed, (int)headers.size());
}

TEST(NumconvGraph, ExpressionsBecomeNodes)
{
    const std::string decls = "float a, b, x, y;\nlong n;\ndouble d;\nfloat f, g;\n"
                              "int i, j, k;\n";
    struct Case {
        std::string statement;
        std::string refusal; /* empty: accepted, then `check` */
        std::function<void(const Graph &)> check;
    };
    const Case cases[] = {
        {"y = a + b;", "",
         [](const Graph &g) {
             const Node *p = g.find("+");
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(p->in[0].src, g.find("a")->index);
             EXPECT_EQ(p->in[1].src, g.find("b")->index);
             EXPECT_EQ(g.find("y")->in[0].src, p->index);
             EXPECT_EQ(g.find("y")->num("assigned"), 1);
             EXPECT_TRUE(g.is_input(*g.find("a")));
             EXPECT_TRUE(g.is_output(*g.find("y")));
             EXPECT_EQ(p->type(), "Float");
         }},
        {"y = a - b;", "",
         [](const Graph &g) {
             const Node *p = g.find("-");
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(p->in[0].src, g.find("a")->index);
             EXPECT_EQ(p->in[1].src, g.find("b")->index);
         }},
        {"y = -x;", "",
         [](const Graph &g) {
             const Node *p = g.find("negate");
             ASSERT_NE(p, nullptr);
             EXPECT_EQ(p->in[0].src, g.find("x")->index);
             EXPECT_EQ(p->type(), "Float");
             EXPECT_EQ(g.find("y")->in[0].src, p->index);
         }},
        {"y = -2.5;", "",
         [](const Graph &g) {
             const Node *y = g.find("y");
             EXPECT_TRUE(y->in[0].constant);
             EXPECT_EQ(y->in[0].kind, "FLOAT");
             EXPECT_EQ(y->in[0].value, -2.5);
             EXPECT_EQ(y->num("assigned"), 0);
         }},
        {"y = 3 * x;", "",
         [](const Graph &g) {
             const Node *p = g.find("*");
             ASSERT_NE(p, nullptr);
             EXPECT_TRUE(p->in[0].constant);
             EXPECT_EQ(p->in[0].kind, "LONG");
             EXPECT_EQ(p->in[0].value, 3);
             EXPECT_EQ(p->in[1].src, g.find("x")->index);
             EXPECT_EQ(p->type(), "Float");
         }},
        {"y = ldexp(x, 3.7);", "",
         [](const Graph &g) {
             const Node *p = g.find("ldexp");
             ASSERT_NE(p, nullptr);
             EXPECT_TRUE(p->in[0].constant);
             EXPECT_EQ(p->in[0].value, 3);
             EXPECT_EQ(p->in[1].src, g.find("x")->index);
         }},
        {"y = a + b * x;", "",
         [](const Graph &g) {
             const Node *m = g.find("*"), *s = g.find("+");
             ASSERT_TRUE(m && s);
             EXPECT_EQ(m->in[0].src, g.find("b")->index);
             EXPECT_EQ(m->in[1].src, g.find("x")->index);
             EXPECT_EQ(s->in[0].src, g.find("a")->index);
             EXPECT_EQ(s->in[1].src, m->index);
         }},
        {"y = sqrt(fabs(x));", "",
         [](const Graph &g) {
             const Node *s = g.find("sqrt"), *f = g.find("fabs");
             ASSERT_TRUE(s && f);
             EXPECT_EQ(f->in[0].src, g.find("x")->index);
             EXPECT_EQ(s->in[0].src, f->index);
         }},
        /* Integer literals as C reads them: octal after a leading 0, and
         * rounded to single precision from the whole number, not through
         * a double (2^60 + 2^36 + 1 would then round to 2^60). */
        {"y = 010 * x;", "", [](const Graph &g) { EXPECT_EQ(g.find("*")->in[0].value, 8); }},
        {"y = ldexp(x, 00000000000000000000000000000000000011);", "",
         [](const Graph &g) { EXPECT_EQ(g.find("ldexp")->in[0].value, 9); }},
        {"y = x * 1152921573326323713;", "",
         [](const Graph &g) {
             EXPECT_EQ(g.find("*")->in[1].value, 1152921642045800448.0); /* 2^60 + 2^37 */
         }},
        {"g = d * 1152921573326323713;", "",
         [](const Graph &g) { EXPECT_EQ(g.find("*")->in[1].value, 1152921573326323712.0); }},
        {"g = d * f;", "", [](const Graph &g) { EXPECT_EQ(g.find("*")->type(), "Double"); }},
        {"y = n + a;", "", [](const Graph &g) { EXPECT_EQ(g.find("+")->type(), "Float"); }},
        {"y = ldexp(2.0, n);", "Constants not supported for this operand", nullptr},
        {"k = i + j;", "DFG4: Invalid Type", nullptr},
        {"y += x;", "DFG4: Error in Expression", nullptr},
        {"sqrt(x);", "DFG3: Error in Expression", nullptr},
        {"y = sqrt(2.0);", "Cannot process constant arguments for this function", nullptr},
        /* Items that never reduce, refused with the statement's line. */
        {"y = (float) x;", "DFG5: endless loop in stack (line 8)", nullptr},
        {"y = a\n  % b;", "DFG5: endless loop in stack (line 8)", nullptr},
        {"y = a < b;", "DFG5: endless loop in stack (line 8)", nullptr},
        {"y = z = a;", "DFG5: endless loop in stack (line 8)", nullptr},
        {"y = +a;", "DFG5: endless loop in stack (line 8)", nullptr},
        {"y = a + b +* 2.0;", "DFG5: endless loop in stack (line 8)", nullptr},
        {"y = a + q;", "DFG6: Undeclared variable q", nullptr},
        {"3;", "DFG2: Expression statement without a variable", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement);
        Compile run(decls + "void main()\n{\n  " + c.statement + "\n}\n");
        if (!c.refusal.empty()) {
            EXPECT_EQ(run.run.status, 1);
            const std::string out = run.run.out, line = c.refusal + "\n";
            EXPECT_GE(out.size(), line.size());
            EXPECT_EQ(out.substr(out.size() - std::min(out.size(), line.size())), line) << out;
        } else {
            EXPECT_TRUE(contains(run.run.out, "***MAKE EXPRESSIONS***\n"));
            c.check(run.graph("build"));
        }
    }
}

TEST(NumconvGraph, InitialisersArePrintedOnly)
{
    Compile run("long n = 2 * 3 + 1;\nlong m = 10 - 4;\nfloat y, a;\n"
                "long k = 0000000000000000000000000000000000012;\n"
                "float g = 1.5;\nvoid main() { y = a; }\n");
    EXPECT_TRUE(contains(run.run.out, "Value : 7Value : 6Value : 10***MAKE EXPRESSIONS"))
        << run.run.out;
    Graph g = run.graph("build");
    EXPECT_TRUE(g.is_input(*g.find("n")));
}

TEST(NumconvGraph, DuplicateAndDeclarationOrder)
{
    Compile dup("float abcdefghijklmnopqrstuvwxyz01234a;\n"
                "float abcdefghijklmnopqrstuvwxyz01234b;\nvoid main() { }\n");
    EXPECT_EQ(dup.run.status, 1);
    EXPECT_TRUE(contains(dup.run.out, "DFG1:")) << dup.run.out;

    /* Each block's declarations follow the block before it; after a '}'
     * they join the inner block's chain.  long double is Double, short
     * keeps the empty type. */
    Compile order("float a;\nvoid main()\n{\n  long double b;\n  short s;\n"
                  "  {\n    long c;\n  }\n}\nfloat z;\n");
    Graph g = order.graph("build");
    const char *const names[] = {"a", "b", "s", "c", "z"};
    const char *const types[] = {"Float", "Double", "-", "Long", "Float"};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(g.at(i).name(), names[i]);
        EXPECT_EQ(g.at(i).type(), types[i]);
    }
}

/* A sum reduces one operator a round of the item list: sums up to the
 * item limit build (a fixed count of 2000 steps once refused 46 terms),
 * and one term more is refused by the item limit, not by DFG5. */
TEST(NumconvGraph, LongSumsReduceUpToTheItemLimit)
{
    auto sum = [](int terms) {
        std::string decl = "float y", expr = "y = ";
        for (int i = 0; i < terms; i++) {
            decl += ", t" + std::to_string(i);
            expr += (i ? " + t" : "t") + std::to_string(i);
        }
        return decl + ";\nvoid main() { " + expr + "; }\n";
    };
    for (int terms : {46, 500}) {
        Compile pass(sum(terms));
        EXPECT_EQ(pass.run.status, 0) << terms << pass.run.out.substr(pass.run.out.size() - 300);
        EXPECT_EQ(pass.graph("build").named("+").size(), (size_t)terms - 1);
    }
    Compile fail(sum(501));
    EXPECT_EQ(fail.run.status, 1);
    EXPECT_TRUE(contains(fail.run.out, "DFG7: Expression of more than 1000 items"));
}
