/*
 * The emitters: checks of the written text, refusals of programs whose HDL
 * would not analyse, and a corpus of programs whose VHDL and Verilog are
 * analysed by GHDL, iverilog and verilator against stub declarations of
 * the outside cores (VHDL) or their behavioural models (Verilog) and
 * reduced to the same structure.
 */
#include "numconv_test_util.h"
#include "design_names.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <functional>
#include <thread>

#include <algorithm>
#include <csignal>
#include <regex>
#include <set>

using namespace nctest;

namespace {

bool contains(const std::string &hay, const std::string &needle)
{
    return hay.find(needle) != std::string::npos;
}

bool have_tool(const char *name)
{
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

/* Runs a shell command line in `dir`; the words are ours, not input. */
RunResult shell(const std::string &dir, const std::string &cmd)
{
    return run_program(dir, {"/bin/sh", "-c", cmd});
}

/* One instance reduced to what both languages must agree on: label, core
 * and every association with its value in one notation. */
struct Instance {
    std::string label, core;
    std::map<std::string, std::string> assoc;
    bool operator==(const Instance &o) const
    {
        return label == o.label && core == o.core && assoc == o.assoc;
    }
};

std::string normal_value(std::string v)
{
    v = std::regex_replace(v, std::regex("^'([01])'$"), "$1");
    v = std::regex_replace(v, std::regex("^1'b ?([01])$"), "$1");
    v = std::regex_replace(v, std::regex(" DOWNTO "), ":");
    v = std::regex_replace(v, std::regex(" : "), ":");
    v = std::regex_replace(v, std::regex("\\(([^)]*)\\)$"), "[$1]");
    return v;
}

std::vector<std::string> pieces(const std::string &text)
{
    std::vector<std::string> v;
    size_t i = 0;
    for (;;) {
        size_t e = text.find(");\n\n", i);
        if (e == std::string::npos)
            break;
        v.push_back(text.substr(i, e + 2 - i));
        i = e + 4;
    }
    return v;
}

std::vector<Instance> vhdl_instances(const std::string &text)
{
    std::vector<Instance> list;
    std::regex label("  ((?:cmp|lib)[0-9]+): (\\w+)\n");
    std::regex assoc("(\\w+)=>('[01]'|\\w+(?:\\([^)]*\\))?)");
    for (const std::string &p : pieces(text)) {
        std::smatch m;
        if (!std::regex_search(p, m, label))
            continue;
        Instance in;
        in.label = m[1];
        in.core = m[2];
        std::string rest = m.suffix();
        for (std::sregex_iterator it(rest.begin(), rest.end(), assoc), end; it != end; ++it)
            in.assoc[(*it)[1]] = normal_value((*it)[2]);
        list.push_back(in);
    }
    return list;
}

std::vector<Instance> verilog_instances(const std::string &text)
{
    std::vector<Instance> list;
    std::regex label("((?:cmp|lib)[0-9]+) +\\(");
    std::regex assoc("\\.(\\w+)\\(([^()]*)\\)");
    for (const std::string &p : pieces(text)) {
        std::smatch m;
        if (!std::regex_search(p, m, label))
            continue;
        Instance in;
        in.label = m[1];
        /* The header is the last line before the label that starts with a
         * module name (or the label's own line, for "  fp_sqr "). */
        std::string before = m.prefix();
        std::smatch h;
        std::regex header("(?:^|\n)  ([A-Za-z_]\\w*)(?= |\n|$)");
        for (std::sregex_iterator it(before.begin(), before.end(), header), end; it != end; ++it)
            if ((*it)[1] != "assign")
                in.core = (*it)[1];
        std::string rest = p.substr(before.size() - std::min(before.size(), (size_t)0));
        size_t from = p.rfind("\n  " + in.core, before.size());
        rest = p.substr(from == std::string::npos ? 0 : from);
        for (std::sregex_iterator it(rest.begin(), rest.end(), assoc), end; it != end; ++it)
            in.assoc[(*it)[1]] = normal_value((*it)[2]);
        list.push_back(in);
    }
    return list;
}

} // namespace

/* Whole files in both languages: a sum (entity and module ports, one
 * adder), a product with the constant 2.5 in single precision (its X
 * multiplier lines, bb on the constant signal) and a long datapath of
 * latency 12 (the start pipeline's loops and startout). */
TEST(NumconvEmit, GoldenFiles)
{
    const std::string golden = NUMCONV_TEST_DIR "/golden/";
    for (const char *base : {"add", "product", "latency12"}) {
        for (bool verilog : {false, true}) {
            std::string file = std::string(base) + (verilog ? ".v" : ".vhd");
            SCOPED_TRACE(file);
            Compile run(read_file(golden + base + ".c"),
                        verilog ? std::vector<std::string>{"-vlg"} : std::vector<std::string>{},
                        std::string(base) + ".c");
            ASSERT_EQ(run.run.status, 0) << run.run.out;
            std::string want = read_file(golden + file), got = read_file(run.dir.file(file));
            if (got == want)
                continue;
            size_t at = 0;
            while (at < got.size() && at < want.size() && got[at] == want[at])
                at++;
            size_t line = std::count(want.begin(), want.begin() + at, '\n') + 1;
            ADD_FAILURE() << "differs from line " << line << ":\n"
                          << got.substr(got.rfind('\n', at) + 1, 200);
        }
    }
    /* What the goldens do not show: the stage titles and a subtraction. */
    Compile vhdl("float a, b, y;\nvoid main() { y = a - b; }\n");
    EXPECT_TRUE(contains(vhdl.run.out, "*** VHDL ENTITY ***\n*** VHDL SIGNALS ***\n"));
    EXPECT_TRUE(contains(read_file(vhdl.dir.file("prog.vhd")), "            addsub=>'1',\n"));
    Compile vlg("long a, b, y;\nvoid main() { y = a - b; }\n", {"-vlg"});
    EXPECT_TRUE(contains(vlg.run.out, "*** VLG ENTITY ***\n*** VLG PORTS ***\n"));
    EXPECT_TRUE(contains(read_file(vlg.dir.file("prog.v")),
                         "  qcf_alulong\n  cmp0 (.sysclk(sysclk),.reset(reset),.enable(enable),\n"
                         "            .addsub(1'b1),\n"));
}

TEST(NumconvEmit, IeeePatternsAreSigned32BitDecimals)
{
    Compile run("double a, y;\nvoid main() { y = sqrt(a) * -2.0; }\n");
    ASSERT_EQ(run.run.status, 0) << run.run.out;
    std::string v = read_file(run.dir.file("prog.vhd"));
    /* -2.0 is 0xC0000000 00000000. */
    EXPECT_TRUE(
        std::regex_search(
            v,
            std::regex(
                "\\(64 DOWNTO 33\\) <= conv_std_logic_vector\\(-1073741824,32\\);  -- IEEE Double")) ||
        contains(v, "-- Y Double"))
        << v;
}

TEST(NumconvEmit, Refusals)
{
    struct Case {
        std::string program;
        std::vector<std::string> options;
        std::string message;
    };
    const Case cases[] = {
        {"float a, b, u, y;\nvoid main() { y = a + b; }\n", {}, "Variable u is never used"},
        {"float y;\nvoid main() { y = 2.5; }\n", {}, "Output y is assigned only a literal"},
        {"float a;\nvoid main() { }\n", {}, "Variable a is never used"},
        {"float a, b, signal;\nvoid main() { signal = a + b; }\n",
         {},
         "Variable name signal cannot be a VHDL port name"},
        {"float a, b, wire;\nvoid main() { wire = a + b; }\n",
         {"-vlg"},
         "Variable name wire cannot be a Verilog port name"},
        {"float a, b, startff;\nvoid main() { startff = a + b; }\n", {}, "Variable name startff"},
        {"float a, b, synth0001;\nvoid main() { synth0001 = a + b; }\n",
         {"-vlg"},
         "Variable name synth0001"},
        {"float a, b, _y;\nvoid main() { _y = a + b; }\n",
         {},
         "Variable name _y cannot be a VHDL port name"},
        {"float a, A, y;\nvoid main() { y = a + A; }\n",
         {},
         "Variables a and A are the same VHDL name"},
        {"float a, y;\nvoid main() { y = a; }\n", {}, "The datapath has no operation"},
        /* A VHDL port of a core's name hides the component. */
        {"float a, b, fp_sqr;\nvoid main() { fp_sqr = sqrt(a) + b; }\n",
         {},
         "Variable name fp_sqr cannot be a VHDL port name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        Compile run(c.program, c.options);
        EXPECT_EQ(run.run.status, 1);
        EXPECT_TRUE(contains(run.run.out, c.message)) << run.run.out;
        EXPECT_FALSE(file_exists(run.dir.file("prog.vhd")));
        EXPECT_FALSE(file_exists(run.dir.file("prog.v")));
    }
    /* Case matters in Verilog.  A port of a core's name is refused there
     * too: verilator refuses a variable named as a module the design
     * instantiates. */
    Compile vlg("float a, A, y;\nvoid main() { y = a + A; }\n", {"-vlg"});
    EXPECT_EQ(vlg.run.status, 0) << vlg.run.out;
    Compile core("float a, b, fp_sqr;\nvoid main() { fp_sqr = sqrt(a) + b; }\n", {"-vlg"});
    EXPECT_EQ(core.run.status, 1);
    EXPECT_TRUE(contains(core.run.out, "Variable name fp_sqr cannot be a Verilog port name"))
        << core.run.out;
    EXPECT_FALSE(file_exists(core.dir.file("prog.v")));
}

namespace {

/* The words a Verilog tool may reserve come from the names table that
 * tapemit's design names are tested with too. */
using testsupport::ams_words;
using testsupport::simulator_words;
using testsupport::systemverilog_words;
using testsupport::words_of;

std::string program_with_variable(const std::string &name)
{
    return "double " + name + ", b, y;\nvoid main() { y = " + name + " * b; }\n";
}

/* A module with a port of that name, for a Verilog tool to read. */
std::string port_module(const std::string &name)
{
    return "module probe_top (probe_in, " + name + ");\ninput [2 : 1] probe_in;\noutput [2 : 1] " +
           name + ";\nwire [2 : 1] " + name + ";\nassign " + name + " = probe_in;\nendmodule\n";
}

/* Runs numconv -vlg on a program with a variable of each name, a few at
 * a time; the results in the order of the names. */
std::vector<RunResult> compile_names(const ScratchDir &work, const std::vector<std::string> &names)
{
    std::vector<RunResult> results(names.size());
    const size_t batch = 8;
    for (size_t first = 0; first < names.size(); first += batch) {
        std::vector<pid_t> running;
        for (size_t i = first; i < names.size() && i < first + batch; i++) {
            std::string dir = work.file("n" + std::to_string(i));
            mkdir(dir.c_str(), 0755);
            write_file(dir + "/prog.c", program_with_variable(names[i]));
            running.push_back(start_program(dir, {NUMCONV_BIN, "prog.c", "-vlg"}));
        }
        for (size_t i = first; i < names.size() && i < first + batch; i++)
            results[i] = finish_program(running[i - first], work.file("n" + std::to_string(i)));
    }
    return results;
}

} // namespace

/* A variable named as a word that a Verilog tool reserves is refused with
 * -vlg: `logic` was written as a port that iverilog (in every language
 * generation) and verilator refuse, with status 0.  The words only
 * Verilog-AMS reserves stay free. */
TEST(NumconvEmit, NamesTheVerilogToolsReserve)
{
    std::vector<std::string> reserved = words_of(systemverilog_words);
    for (const std::string &w : words_of(simulator_words))
        reserved.push_back(w);
    ScratchDir work;
    std::vector<RunResult> runs = compile_names(work, reserved);
    for (size_t i = 0; i < reserved.size(); i++) {
        SCOPED_TRACE(reserved[i]);
        EXPECT_EQ(runs[i].status, 1);
        EXPECT_TRUE(contains(runs[i].out,
                             "Variable name " + reserved[i] + " cannot be a Verilog port name"))
            << runs[i].out.substr(runs[i].out.size() > 300 ? runs[i].out.size() - 300 : 0);
        EXPECT_FALSE(file_exists(work.file("n" + std::to_string(i) + "/prog.v")));
    }
    const std::vector<std::string> free_names = {"min", "max", "from", "flow"};
    runs = compile_names(work, free_names);
    for (size_t i = 0; i < free_names.size(); i++)
        EXPECT_EQ(runs[i].status, 0) << free_names[i] << runs[i].out;
    if (!have_tool("iverilog"))
        GTEST_SKIP() << "iverilog missing";
    /* Why: iverilog refuses these as names even under -g2005, the
     * generation the project's tests read the files with. */
    for (const std::string w : {"logic", "bool", "wreal"}) {
        write_file(work.file(w + ".v"), port_module(w));
        EXPECT_NE(shell(work.path(), "iverilog -g2005 -t null " + w + ".v").status, 0) << w;
    }
    for (size_t i = 0; i < free_names.size(); i++) {
        RunResult a = shell(work.file("n" + std::to_string(i)),
                            "iverilog -g2012 -t null -I'" NUMCONV_TEST_DIR
                            "/hdl/models' '" NUMCONV_TEST_DIR "/hdl/models/qcf_models.v' prog.v");
        EXPECT_EQ(a.status, 0) << free_names[i] << a.err;
    }
}

/* By hand (label sim_full): every word of the lists is probed as a port
 * name under iverilog's generations -g1995 to -g2012 and verilator, and
 * numconv -vlg refuses a variable of that name exactly when one of them
 * refuses the port; a file it writes analyses under every generation
 * from -g2001 on. */
TEST(NumconvEmitFull, VerilogNamesFollowTheTools)
{
    if (!have_tool("iverilog") || !have_tool("verilator"))
        GTEST_SKIP() << "iverilog or verilator missing";
    std::vector<std::string> names;
    for (const char *list : {systemverilog_words, simulator_words, ams_words})
        for (const std::string &w : words_of(list))
            names.push_back(w);
    const std::string generations = "1995 2001 2001-noconfig 2005 2005-sv 2009 2012";
    /* The models of the cores, which a written file elaborates against,
     * are Verilog-2001. */
    const std::string usable = "2001 2001-noconfig 2005 2005-sv 2009 2012";
    const std::string models =
        "-I'" NUMCONV_TEST_DIR "/hdl/models' '" NUMCONV_TEST_DIR "/hdl/models/qcf_models.v'";
    ScratchDir work;
    std::vector<RunResult> runs = compile_names(work, names);
    const size_t batch = 4;
    for (size_t first = 0; first < names.size(); first += batch) {
        std::vector<pid_t> running;
        for (size_t i = first; i < names.size() && i < first + batch; i++) {
            std::string dir = work.file("n" + std::to_string(i));
            write_file(dir + "/port.v", port_module(names[i]));
            /* Prints "refused" once a tool refuses the port; then, for a
             * file numconv wrote, "unusable" where a generation refuses
             * it. */
            std::string cmd = "for g in " + generations +
                              "; do iverilog -g$g -t null port.v >/dev/null 2>&1 "
                              "|| echo refused; done; "
                              "verilator --lint-only -Wno-fatal port.v >/dev/null 2>&1 "
                              "|| echo refused; "
                              "if [ -f prog.v ]; then for g in " +
                              usable + "; do iverilog -g$g -t null " + models +
                              " prog.v >/dev/null 2>&1 || echo unusable; done; fi";
            running.push_back(start_program(dir, {"/bin/sh", "-c", cmd}));
        }
        for (size_t i = first; i < names.size() && i < first + batch; i++) {
            RunResult r = finish_program(running[i - first], work.file("n" + std::to_string(i)));
            bool tools_refuse = contains(r.out, "refused");
            SCOPED_TRACE(names[i]);
            EXPECT_EQ(runs[i].status, tools_refuse ? 1 : 0)
                << (tools_refuse ? "a tool refuses it" : "no tool refuses it");
            EXPECT_FALSE(contains(r.out, "unusable"));
        }
    }
}

namespace {

/* The module names of the core models a written design instantiates. */
std::vector<std::string> model_module_names()
{
    std::vector<std::string> names;
    std::istringstream in(read_file(NUMCONV_TEST_DIR "/hdl/models/qcf_models.v"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string word, name;
        if (words >> word && word == "module" && words >> name)
            names.push_back(name.substr(0, name.find_first_of("#(;")));
    }
    return names;
}

/* A program in which name is an input, an output, an intermediate (a
 * signal of the datapath) or, as the source file's name, the design. */
struct NameRole {
    const char *role;
    std::string (*program)(const std::string &name);
};
const NameRole name_roles[] = {
    {"input",
     [](const std::string &n) {
         return "double " + n + ", b9, y9;\nvoid main() { y9 = " + n + " * b9; }\n";
     }},
    {"output",
     [](const std::string &n) {
         return "double a9, b9, " + n + ";\nvoid main() { " + n + " = a9 * b9; }\n";
     }},
    {"signal",
     [](const std::string &n) {
         return "double a9, b9, " + n + ", y9;\nvoid main() { " + n + " = a9 * b9; y9 = " + n +
                " + a9; }\n";
     }},
    {"design",
     [](const std::string &) {
         return std::string("double a9, b9, y9;\nvoid main() { y9 = a9 * b9; }\n");
     }},
};

/* Runs numconv on every name of names in every role, in both languages:
 * a run of status 0 writes its file, and every file written (also after
 * syntax errors) analyses: the VHDL under ghdl against the cores'
 * components, the Verilog under iverilog against the core models and,
 * where installed, verilator. */
void check_names_in_every_role(const std::vector<std::string> &names)
{
    if (!have_tool("ghdl") || !have_tool("iverilog"))
        GTEST_SKIP() << "ghdl or iverilog missing";
    const bool verilator = have_tool("verilator");
    const std::string models = NUMCONV_TEST_DIR "/hdl/models";
    const std::string models_v = "-I'" + models + "' '" + models + "/qcf_models.v'";
    ScratchDir work;
    RunResult a = shell(work.path(),
                        "ghdl -a -fsynopsys --workdir=. '" NUMCONV_TEST_DIR "/hdl/qcf_stubs.vhd'");
    ASSERT_EQ(a.status, 0) << a.err;
    struct Run {
        std::string what, dir, file;
        bool verilog;
    };
    std::vector<Run> runs;
    for (const std::string &name : names)
        for (const NameRole &role : name_roles)
            for (bool verilog : {false, true}) {
                const bool design = std::string(role.role) == "design";
                /* A file name holds no '/' and is not empty. */
                if (design && (name.empty() || name.find('/') != std::string::npos))
                    continue;
                Run r{std::string(role.role) + " \"" + name + "\"" + (verilog ? " -vlg" : ""),
                      work.file("n" + std::to_string(runs.size())), "", verilog};
                mkdir(r.dir.c_str(), 0755);
                r.file = design ? name : "prog";
                runs.push_back(r);
                write_file(r.dir + "/" + r.file + ".c", role.program(name));
            }
    const size_t batch = 6;
    for (size_t first = 0; first < runs.size(); first += batch) {
        std::vector<pid_t> running;
        const size_t last = std::min(runs.size(), first + batch);
        for (size_t i = first; i < last; i++) {
            const Run &r = runs[i];
            std::vector<std::string> argv = {NUMCONV_BIN, r.file + ".c"};
            if (r.verilog)
                argv.push_back("-vlg");
            running.push_back(start_program(r.dir, argv));
        }
        std::vector<RunResult> done;
        for (size_t i = first; i < last; i++)
            done.push_back(finish_program(running[i - first], runs[i].dir));
        std::vector<std::pair<pid_t, size_t>> checks;
        for (size_t i = first; i < last; i++) {
            const Run &r = runs[i];
            const RunResult &nc = done[i - first];
            SCOPED_TRACE(r.what);
            /* The design is named by the file name's first 31 characters,
             * cut at its first '.': "a.b.c" writes "a.vhd". */
            const std::string design = r.file.substr(0, 31);
            const std::string out =
                design.substr(0, design.find('.')) + (r.verilog ? ".v" : ".vhd");
            const bool written = file_exists(r.dir + "/" + out);
            EXPECT_TRUE(nc.status == 0 || nc.status == 1) << nc.out;
            if (nc.status == 0)
                EXPECT_TRUE(written) << nc.out;
            else if (!written)
                continue;
            /* Quoted for the shell: the file's name is the design's. */
            std::string q = "'";
            for (char c : out)
                q += c == '\'' ? std::string("'\\''") : std::string(1, c);
            q += "'";
            std::string cmd;
            if (r.verilog) {
                cmd = "iverilog -g2005 -t null " + q + " " + models_v;
                if (verilator)
                    cmd += " && verilator --lint-only -Wno-fatal -Wno-WIDTH " + q + " " + models_v +
                           " 2> lint.txt; ! grep %Error lint.txt";
            } else {
                cmd = "cp ../work-obj93.cf . && ghdl -a -fsynopsys --workdir=. " + q;
            }
            checks.emplace_back(start_program(r.dir, {"/bin/sh", "-c", cmd}), i);
        }
        for (auto &c : checks) {
            RunResult r = finish_program(c.first, runs[c.second].dir);
            SCOPED_TRACE(runs[c.second].what);
            EXPECT_EQ(r.status, 0) << "written and not read: " << r.err << r.out;
        }
    }
}

} // namespace

/* The table of names that tapemit's design names are tested with (every
 * keyword list of the tools the project tests with, every character
 * class) as numconv's ports, signals and design names: refused, or
 * written as a file the tools read.  A sample of each list here;
 * NumconvEmitFull.EveryNameOfTheTableInEveryRole runs the whole table
 * and the core models' module names. */
TEST(NumconvEmit, NamesOfTheTableInEveryRole)
{
    check_names_in_every_role({"logic", "always_ff", "interface", "signal", "entity", "end",
                               "function", "qcf_delay", "a-b", "2x", "a$b", "_a", "A", "a_", "a.b",
                               "\xd1\x84\xd0\xb8\xd0\xbb\xd1\x8c\xd1\x82\xd1\x80"});
}

TEST(NumconvEmitFull, EveryNameOfTheTableInEveryRole)
{
    std::vector<std::string> names = testsupport::design_name_table();
    for (const std::string &m : model_module_names())
        names.push_back(m);
    check_names_in_every_role(names);
}

/* An output that cannot be written is refused with its reason on a line of
 * its own: the message once ended without a line end, so that what came
 * next landed on its line. */
TEST(NumconvEmit, UnwritableOutput)
{
    struct Row {
        const char *what, *failed, *reason;
        std::function<bool(const std::string &out)> make;
    };
    const Row rows[] = {
        {"a directory", "Can't write", ": Is a directory\n",
         [](const std::string &out) { return mkdir(out.c_str(), 0755) == 0; }},
        {"a link to itself", "Can't open", ": Too many levels of symbolic links\n",
         [](const std::string &out) { return symlink(out.c_str(), out.c_str()) == 0; }},
    };
    for (bool verilog : {false, true})
        for (const Row &row : rows) {
            const std::string out = verilog ? "prog.v" : "prog.vhd";
            SCOPED_TRACE(std::string(row.what) + " " + out);
            ScratchDir dir;
            write_file(dir.file("prog.c"), "float a, b, y;\nvoid main() { y = a + b; }\n");
            ASSERT_TRUE(row.make(dir.file(out)));
            std::vector<std::string> argv = {NUMCONV_BIN, "prog.c"};
            if (verilog)
                argv.push_back("-vlg");
            RunResult r = run_program(dir.path(), argv);
            EXPECT_EQ(r.status, 1);
            const std::string said = std::string(row.failed) + " output file " + out + row.reason;
            EXPECT_TRUE(r.out.size() >= said.size() &&
                        r.out.compare(r.out.size() - said.size(), std::string::npos, said) == 0)
                << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
        }
}

namespace {

/* Runs numconv in `dir` with files limited to `limit` bytes (writes past it
 * fail with EFBIG instead of ending the process); standard output and
 * error come through a pipe, which the limit does not touch. */
RunResult run_with_file_limit(const std::string &dir, const std::vector<std::string> &argv,
                              rlim_t limit)
{
    RunResult r;
    int fds[2];
    if (pipe(fds) != 0)
        return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        struct rlimit rl = {limit, limit};
        if (chdir(dir.c_str()) != 0 || setrlimit(RLIMIT_FSIZE, &rl) != 0)
            _exit(127);
        signal(SIGXFSZ, SIG_IGN);
        unsetenv("NUMCONV_GRAPH_DUMP");
        exec_argv(argv);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        r.out.append(buf, (size_t)n);
    close(fds[0]);
    r.status = wait_status(pid);
    return r;
}

} // namespace

/* An output that the file system refuses part way (here: past the file
 * size limit) is reported with status 1; the old file stays whole and no
 * temporary file is left, wherever the write stops. */
TEST(NumconvEmit, OutputThatCannotBeWrittenWhole)
{
    /* A small design, written in one piece, and one of some 3 MB, which
     * goes out in pieces while it is composed. */
    std::string chain = "float a, b, t0";
    std::string body = "  t0 = a * b + a;\n";
    for (int i = 1; i < 1200; i++) {
        chain += ", t" + std::to_string(i);
        body += "  t" + std::to_string(i) + " = t" + std::to_string(i - 1) + " * b + a;\n";
    }
    for (const std::string &program :
         {std::string("float a, b, y;\nvoid main() { y = a * b + a; }\n"),
          chain + ";\nvoid main()\n{\n" + body + "}\n"}) {
        ScratchDir dir;
        write_file(dir.file("prog.c"), program);
        RunResult whole = run_program(dir.path(), {NUMCONV_BIN, "prog.c"});
        ASSERT_EQ(whole.status, 0) << whole.out;
        const std::string expected = read_file(dir.file("prog.vhd"));
        const rlim_t size = (rlim_t)expected.size();
        const std::string old_bytes = "-- the old output\n";
        for (rlim_t limit : {(rlim_t)0, (rlim_t)1, size / 2, size - 1}) {
            SCOPED_TRACE("file size " + std::to_string(size) + ", limit " + std::to_string(limit));
            write_file(dir.file("prog.vhd"), old_bytes);
            RunResult r = run_with_file_limit(dir.path(), {NUMCONV_BIN, "prog.c"}, limit);
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(contains(r.out, "Can't write output file prog.vhd: File too large"))
                << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
            EXPECT_EQ(read_file(dir.file("prog.vhd")), old_bytes);
            DIR *d = opendir(dir.path().c_str());
            ASSERT_NE(d, nullptr);
            while (dirent *e = readdir(d))
                EXPECT_EQ(std::string(e->d_name).find(".kvotmp-"), std::string::npos) << e->d_name;
            closedir(d);
        }
        RunResult fits = run_with_file_limit(dir.path(), {NUMCONV_BIN, "prog.c"}, size);
        EXPECT_EQ(fits.status, 0) << fits.out;
        EXPECT_EQ(read_file(dir.file("prog.vhd")), expected);
    }
}

namespace {

bool is_link_to(const std::string &path, const std::string &text)
{
    char buf[256];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n >= 0 && std::string(buf, (size_t)n) == text;
}

/* The character device node of that number, or false. */
bool is_device(const std::string &path, dev_t number)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == number;
}

bool no_temporaries(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    bool clean = d != nullptr;
    while (dirent *e = d ? readdir(d) : nullptr)
        clean = clean && std::string(e->d_name).find(".kvotmp-") == std::string::npos;
    if (d)
        closedir(d);
    return clean;
}

} // namespace

/* An output name that is a link, a device, a FIFO or the source itself:
 * a link is followed and kept, a device or FIFO written in place and never
 * replaced, the source refused and left as it was, and a run that fails on
 * a device leaves the device.  Each was replaced by a regular file (the
 * device too, with status 0), and the source overwritten by its own HDL. */
TEST(NumconvEmit, OutputThatIsALinkADeviceOrTheSource)
{
    const std::string program = "float a, b, y;\nvoid main() { y = a * b + a; }\n";
    const dev_t null_device = makedev(1, 3), full_device = makedev(1, 7);
    bool devices = true;
    struct Row {
        const char *what;
        /* Makes the output `out` (and what else the row needs) in `dir`;
         * returns the source's name. */
        std::function<std::string(const ScratchDir &dir, const std::string &out)> make;
        int status;
        std::function<void(const ScratchDir &dir, const std::string &out,
                           const std::string &expected)>
            check;
        bool device = false;
    };
    const std::string refused = "it is the source program file";
    /* The output a link into sub/, whose target exists or not: the link
     * stays and its target gets the file. */
    auto link_row = [](const char *what, std::string target, bool existing) {
        return Row{what,
                   [=](const ScratchDir &dir, const std::string &out) {
                       mkdir(dir.file("sub").c_str(), 0755);
                       if (existing)
                           write_file(dir.file(target), "-- old\n");
                       EXPECT_EQ(symlink(target.c_str(), dir.file(out).c_str()), 0);
                       return std::string("prog.c");
                   },
                   0,
                   [=](const ScratchDir &dir, const std::string &out, const std::string &expected) {
                       EXPECT_TRUE(is_link_to(dir.file(out), target));
                       EXPECT_EQ(read_file(dir.file(target)), expected);
                       EXPECT_TRUE(no_temporaries(dir.file("sub")));
                   }};
    };
    const Row rows[] = {
        link_row("a link to a file in another folder", "sub/real", true),
        link_row("a link to a name not there yet", "sub/new", false),
        {"a device node",
         [&](const ScratchDir &dir, const std::string &out) {
             devices = devices && mknod(dir.file(out).c_str(), S_IFCHR | 0666, null_device) == 0;
             return std::string("prog.c");
         },
         0,
         [&](const ScratchDir &dir, const std::string &out, const std::string &) {
             EXPECT_TRUE(is_device(dir.file(out), null_device));
         },
         true},
        {"the source itself", [&](const ScratchDir &, const std::string &out) { return out; }, 1,
         [&](const ScratchDir &dir, const std::string &out, const std::string &) {
             EXPECT_EQ(read_file(dir.file(out)), program);
         }},
        {"a symbolic link to the source",
         [&](const ScratchDir &dir, const std::string &out) {
             EXPECT_EQ(symlink("prog.c", dir.file(out).c_str()), 0);
             return std::string("prog.c");
         },
         1,
         [&](const ScratchDir &dir, const std::string &out, const std::string &) {
             EXPECT_TRUE(is_link_to(dir.file(out), "prog.c"));
             EXPECT_EQ(read_file(dir.file("prog.c")), program);
         }},
        {"a hard link to the source",
         [&](const ScratchDir &dir, const std::string &out) {
             EXPECT_EQ(link(dir.file("prog.c").c_str(), dir.file(out).c_str()), 0);
             return std::string("prog.c");
         },
         1,
         [&](const ScratchDir &dir, const std::string &out, const std::string &) {
             struct stat a, b;
             EXPECT_TRUE(stat(dir.file("prog.c").c_str(), &a) == 0 &&
                         stat(dir.file(out).c_str(), &b) == 0 && a.st_ino == b.st_ino);
             EXPECT_EQ(read_file(dir.file("prog.c")), program);
         }},
        {"a device that takes no byte",
         [&](const ScratchDir &dir, const std::string &out) {
             devices = devices && mknod(dir.file(out).c_str(), S_IFCHR | 0666, full_device) == 0;
             return std::string("prog.c");
         },
         1,
         [&](const ScratchDir &dir, const std::string &out, const std::string &) {
             EXPECT_TRUE(is_device(dir.file(out), full_device));
         },
         true},
    };
    for (bool verilog : {false, true}) {
        const std::string out = verilog ? "prog.v" : "prog.vhd";
        std::vector<std::string> options;
        if (verilog)
            options.push_back("-vlg");
        ScratchDir plain;
        write_file(plain.file("prog.c"), program);
        std::vector<std::string> argv = {NUMCONV_BIN, "prog.c"};
        argv.insert(argv.end(), options.begin(), options.end());
        ASSERT_EQ(run_program(plain.path(), argv).status, 0);
        const std::string expected = read_file(plain.file(out));
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.what) + (verilog ? " (Verilog)" : " (VHDL)"));
            ScratchDir dir;
            write_file(dir.file("prog.c"), program);
            std::string source = row.make(dir, out);
            if (source != "prog.c")
                write_file(dir.file(source), program);
            if (row.device && !devices)
                continue;
            argv[1] = source;
            RunResult r = run_program(dir.path(), argv);
            EXPECT_EQ(r.status, row.status)
                << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
            const std::string why = row.device ? "No space left on device" : refused;
            if (row.status == 1) {
                EXPECT_TRUE(contains(r.out, "Can't write output file " + out + ": " + why))
                    << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
            }
            row.check(dir, out, expected);
            EXPECT_TRUE(no_temporaries(dir.path()));
        }

        /* A FIFO: its reader gets the file, and the FIFO stays.  The test
         * holds a writer of its own open, so that the reader sees the end
         * only once that closes too (after numconv has ended, whatever it
         * did). */
        SCOPED_TRACE(std::string("a FIFO") + (verilog ? " (Verilog)" : " (VHDL)"));
        ScratchDir dir;
        write_file(dir.file("prog.c"), program);
        ASSERT_EQ(mkfifo(dir.file(out).c_str(), 0644), 0);
        int reader = open(dir.file(out).c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        int writer = open(dir.file(out).c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
        std::string got;
        std::thread drain([&] {
            char buf[4096];
            ssize_t n;
            while ((n = read(reader, buf, sizeof buf)) > 0)
                got.append(buf, (size_t)n);
        });
        argv[1] = "prog.c";
        RunResult r = run_program(dir.path(), argv);
        close(writer);
        drain.join();
        close(reader);
        EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
        EXPECT_EQ(got, expected);
        struct stat st;
        EXPECT_TRUE(lstat(dir.file(out).c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
        EXPECT_TRUE(no_temporaries(dir.path()));
    }
    if (!devices)
        GTEST_SKIP() << "mknod is not permitted here: the device rows need root";
}

/* Every program of the corpus analyses in both languages, and its two
 * files reduce to the same instances. */
TEST(NumconvEmit, CorpusAnalysesAndAgrees)
{
    if (!have_tool("ghdl") || !have_tool("iverilog"))
        GTEST_SKIP() << "ghdl or iverilog missing";
    bool verilator = have_tool("verilator");
    struct Case {
        std::string decl;
        std::string body;
        std::vector<std::string> options;
        int status = 0; /* 1: syntax errors, and the file written all the same */
    };
    const std::string f = "float fa, fb, fc, fy, fz;\n", d = "double da, db, dc, dy, dz;\n";
    const Case cases[] = {
        {"float fa, fb, fc, fy, fz;\n", "fy = fa + fb; fz = fa - fc;", {}},
        {"float fa, fb, fc, fy, fz;\n", "fy = fa * fb + fc * fa; fz = fb * fc;", {"-mv", "2"}},
        {"float fa, fb, fc, fy, fz;\n",
         "fy = fa * fb + fc * fa; fz = fb * 3.0;",
         {"-mv", "3", "-s5"}},
        {"float fa, fb, fc, fy, fz;\n",
         "fy = (fa + fb) * 2.5 - fc / 0.5; fz = 2.0 * (fa + fc);",
         {"-mv", "0"}},
        {"float fa, fb, fc, fy, fz;\n", "fy = fa / fb; fz = (fa * fb) * (fb * fc);", {"-mm", "36"}},
        {"float fa, fb, fc, fy, fz;\n",
         "fy = sqrt(fa) + exp(fb); fz = log(fabs(fc)) - inv(fa);",
         {}},
        {"float fa, fb, fc, fy, fz;\n", "fy = invsqr(fa); fz = ldexp(fb, 3) + -fc;", {"-ns", "1"}},
        {"double da, db, dc, dy, dz;\n", "dy = da + db; dz = da * db - dc;", {}},
        {"double da, db, dc, dy, dz;\n",
         "dy = da / db + 1.5; dz = (da + db) * (dc - 0.25);",
         {"-ds", "-rc"}},
        {"double da, db, dc, dy, dz;\n",
         "dy = sqrt(da) + exp(db) + log(dc); dz = inv(da) * invsqr(db);",
         {"-s3"}},
        {"double da, db, dc, dy, dz;\n", "dy = ldexp(da, 2) - fabs(db); dz = -dc;", {"-s5", "-rn"}},
        {"float fa, fb, fz;\ndouble da, dy;\n", "dy = fa + da; fz = da * fb;", {}},
        {"float fa, fb, fy;\ndouble da, db, dc, dy, dz;\n",
         "dy = fa * fb; fy = da / db; dz = dc * 2.0;",
         {"-op", "-ps"}},
        {"long la, lb, ly;\nfloat fa, fy;\n", "ly = la * lb - la; fy = fa * 2.0;", {}},
        {"float fa, fb, fc, fy;\n",
         "fy = fa + fb + fc + fa + fb + fc + fa + fb + fc + fa + fb + fc + fa + fb + fc + fa + fb + fc;",
         {"-xc", "4"}},
        {"double da, db, dc, dy;\n",
         "dy = da + db + dc + da + db + dc + da + db + dc + da + db + dc + da + db + dc + da + db + dc;",
         {}},
        {"float fa, fb, fc, fy, fz;\n", "fy = fa * fb * fc; fz = fa * fb / fc;", {"-ni", "-sy"}},
        {"double da, db, dc, dy, dz;\n", "dy = da * db * dc; dz = da / (db * dc);", {"-da", "-no"}},
        {"float fa, fb, fy, fz;\ndouble da, dy;\n",
         "fy = fa + 2.5; dy = da * 3 + -7.25; fz = fb * -0.5;",
         {"-mm", "36", "-rc"}},
        {"float fa, fy;\ndouble da, dy;\n", "fy = da; dy = fa;", {}},
        /* What is left after a statement the parser dropped: a datapath,
         * outputs without an operation, nothing at all. */
        {"float fa, fb, fy, fz;\n", "fy = fa * fb + ; fz = fa - fb;", {}, 1},
        {"float fa, fb, fy, fz;\n", "fy = fa * fb + ; fz = fa;", {}, 1},
        {"float fa, fb, fy;\n", "fy = fa * fb + ;", {}, 1},
    };
    (void)f;
    (void)d;
    const std::string stubs_vhd = NUMCONV_TEST_DIR "/hdl/qcf_stubs.vhd";
    /* Verilog elaborates against the behavioural models that the
     * simulations use, so the port widths are the real ones. */
    const std::string models = NUMCONV_TEST_DIR "/hdl/models";
    const std::string models_v = "-I'" + models + "' '" + models + "/qcf_models.v'";
    ScratchDir work;
    RunResult a = shell(work.path(), "ghdl -a -fsynopsys --workdir=. '" + stubs_vhd + "'");
    ASSERT_EQ(a.status, 0) << a.err;
    /* Compile everything first, then analyse a few programs at a time. */
    std::vector<std::string> names;
    for (const Case &c : cases) {
        std::string name = "p" + std::to_string(names.size() + 1);
        std::string src = c.decl + "void main()\n{\n  " + c.body + "\n}\n";
        write_file(work.file(name + ".c"), src);
        std::vector<std::string> argv = {NUMCONV_BIN, name + ".c"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        RunResult r = run_program(work.path(), argv);
        ASSERT_EQ(r.status, c.status)
            << src << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
        argv.push_back("-vlg");
        r = run_program(work.path(), argv);
        ASSERT_EQ(r.status, c.status) << r.out;
        names.push_back(name);
    }
    const size_t batch = 6;
    for (size_t first = 0; first < names.size(); first += batch) {
        std::vector<std::pair<pid_t, size_t>> running;
        for (size_t i = first; i < names.size() && i < first + batch; i++) {
            const std::string &n = names[i];
            std::string sub = work.file("run" + std::to_string(i));
            if (mkdir(sub.c_str(), 0755) != 0)
                FAIL() << sub;
            std::string cmd = "cp ../work-obj93.cf . && "
                              "ghdl -a -fsynopsys --workdir=. ../" +
                              n +
                              ".vhd && "
                              "ghdl -e -fsynopsys --workdir=. " +
                              n +
                              " && "
                              "iverilog -g2005 -t null ../" +
                              n + ".v " + models_v;
            if (verilator)
                cmd += " && verilator --lint-only -Wno-fatal -Wno-WIDTH --top-module " + n +
                       " ../" + n + ".v " + models_v + " && ! grep -q %Error .stderr";
            running.emplace_back(start_program(sub, {"/bin/sh", "-c", cmd}), i);
        }
        for (auto &pr : running) {
            RunResult r = finish_program(pr.first, work.file("run" + std::to_string(pr.second)));
            SCOPED_TRACE(cases[pr.second].body);
            EXPECT_EQ(r.status, 0) << r.err << r.out;
        }
    }
    for (size_t k = 0; k < names.size(); k++) {
        const std::string &name = names[k];
        SCOPED_TRACE(cases[k].body);
        std::vector<Instance> vi = vhdl_instances(read_file(work.file(name + ".vhd")));
        std::vector<Instance> gi = verilog_instances(read_file(work.file(name + ".v")));
        ASSERT_EQ(vi.size(), gi.size());
        for (size_t i = 0; i < vi.size(); i++) {
            EXPECT_EQ(vi[i].label, gi[i].label);
            EXPECT_EQ(vi[i].core, gi[i].core) << vi[i].label;
            EXPECT_EQ(vi[i].assoc, gi[i].assoc) << vi[i].label;
        }
    }
}
