/*
 * Simulation of what numconv writes: each program is compiled to Verilog
 * and to VHDL and simulated under iverilog and GHDL against behavioural
 * models of the cores (tests/hdl/models, one file per language), with
 * every core's latency set from the graph dump.  A generated bench in each
 * language streams random inputs with enable high, pulses startin and
 * records the outputs from startout on; the same C statements compiled by
 * gcc give the expected values, and the two languages must give the same
 * bits.
 */
#include "numconv_test_util.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <iostream>
#include <random>
#include <regex>
#include <set>

using namespace nctest;

namespace {

const int kVectors = 40;

bool tool_present(const char *name)
{
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

/* Inputs are drawn evenly from [lo, hi), on a grid of `step` when it is
 * not 0 (so that float sums and products of them are exact). */
struct Range {
    double lo, hi, step = 0;
};

struct Port {
    std::string name, type;
    int width;
};

/* Per vector (the inputs' bits in port order), an extra absolute
 * allowance for each output beyond the type's tolerance, or NaN to leave
 * that output of the vector unchecked: the random programs give it where
 * rounding in a format other than C's is amplified by the program. */
using Slack = std::function<std::vector<double>(const std::vector<Port> &ins,
                                                const std::vector<uint64_t> &bits,
                                                const std::vector<Port> &outs)>;

struct SimCase {
    std::string label;
    std::string decl;
    std::string body;
    std::vector<std::string> options;
    std::map<std::string, Range> ranges; /* [1, 2) when not named */
    /* Not empty: the program is refused in both languages with status 1,
     * these texts in its output and no file written. */
    std::vector<std::string> refusal = {};
    Slack slack = {};
    /* Inputs named here take these values in turn, vector by vector,
     * instead of drawing from a range. */
    std::map<std::string, std::vector<double>> values = {};
};

/* The program text of a case; its body starts on line 5. */
std::string source_of(const SimCase &c)
{
    return "#include \"numconv_harness.h\"\n" + c.decl + "void main()\n{\n  " + c.body + "\n}\n";
}

std::string c_type(const std::string &t)
{
    return t == "Double" ? "double" : t == "Float" ? "float" : "int";
}

std::string hex(uint64_t v, int width)
{
    char b[32];
    snprintf(b, sizeof b, "%0*llx", width / 4, (unsigned long long)v);
    return b;
}

/* The bits of v in the port's type. */
uint64_t bits_of(const Port &p, double v)
{
    if (p.type == "Double") {
        uint64_t b;
        memcpy(&b, &v, 8);
        return b;
    }
    if (p.type == "Float") {
        float f = (float)v;
        uint32_t b;
        memcpy(&b, &f, 4);
        return b;
    }
    return (uint32_t)(int32_t)std::floor(v);
}

/* One random value of the port's type inside its range, as its bits. */
uint64_t random_bits(const Port &p, const Range &r, std::mt19937_64 &gen)
{
    std::uniform_real_distribution<double> u(r.lo, r.hi);
    double v = u(gen);
    if (r.step > 0)
        v = std::floor(v / r.step) * r.step;
    return bits_of(p, v);
}

double value_of(const Port &p, uint64_t bits)
{
    if (p.type == "Double") {
        double d;
        memcpy(&d, &bits, 8);
        return d;
    }
    if (p.type == "Float") {
        uint32_t b = (uint32_t)bits;
        float f;
        memcpy(&f, &b, 4);
        return f;
    }
    return (double)(int32_t)(uint32_t)bits;
}

/* Agreement within the tolerance of the output's type; NaN matches any
 * NaN, infinities match exactly. */
bool agree(const Port &p, uint64_t got, uint64_t want)
{
    if (p.type == "Long")
        return (uint32_t)got == (uint32_t)want;
    double g = value_of(p, got), w = value_of(p, want);
    if (std::isnan(w) || std::isnan(g))
        return std::isnan(w) && std::isnan(g);
    if (std::isinf(w) || std::isinf(g))
        return g == w;
    double tol = p.type == "Float" ? std::ldexp(1.0, -20) : 1e-12;
    return std::fabs(g - w) <= tol * std::fabs(w);
}

bool parse_hex(const std::string &word, uint64_t &v)
{
    if (word.empty() || word.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    v = std::stoull(word, nullptr, 16);
    return true;
}

std::vector<std::vector<std::string>> read_words(const std::string &path)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::vector<std::string> row;
        std::string w;
        while (ls >> w)
            row.push_back(w);
        if (!row.empty())
            rows.push_back(row);
    }
    return rows;
}

/* Every instance label of a written file with the graph node it belongs
 * to, found through the node signal on the instance's output. */
std::vector<std::pair<std::string, const Node *>> instances(const std::string &text, bool verilog,
                                                            const Graph &g)
{
    std::vector<std::pair<std::string, const Node *>> list;
    std::regex inst(verilog ? "[ \n]((?:cmp|lib)[0-9]+) +\\(" : "\n  ((?:cmp|lib)[0-9]+): ");
    std::regex result(verilog ? "\\.(?:cc|signout)\\(synth([0-9]+)"
                              : "(?:cc|signout)=>synth([0-9]+)");
    for (std::sregex_iterator it(text.begin(), text.end(), inst), end; it != end; ++it) {
        size_t from = it->position() + it->length();
        size_t to = text.find(");\n\n", from);
        std::string ports = text.substr(from, to - from);
        std::smatch m;
        if (std::regex_search(ports, m, result))
            list.emplace_back((*it)[1], &g.at(std::stoi(m[1])));
    }
    return list;
}

/* The defparam lines: every instance's latency (and castdtox's mantissa,
 * for which numconv writes no generic). */
std::string defparams(const std::string &verilog, const Graph &g)
{
    std::string out;
    for (const auto &[label, n] : instances(verilog, true, g)) {
        out +=
            "  defparam dut." + label + ".latency = " + std::to_string(n->num("latency")) + ";\n";
        if (n->core() == "castdtox")
            out += "  defparam dut." + label +
                   ".mantissa = " + std::to_string(g.settings.at("mantissa")) + ";\n";
    }
    return out;
}

/* The VHDL models read their latencies from this file, one line a label. */
std::string latency_file(const std::string &vhdl, const Graph &g)
{
    std::string out;
    for (const auto &[label, n] : instances(vhdl, false, g))
        out += label + " " + std::to_string(n->num("latency")) + "\n";
    return out;
}

std::string bench(const std::vector<Port> &ins, const std::vector<Port> &outs,
                  const std::string &params, int latency)
{
    std::ostringstream b;
    b << "`timescale 1 ps / 1 ps\nmodule tb;\n"
         "  reg sysclk = 0, reset = 1, enable = 1, startin = 0;\n  wire startout;\n";
    for (const Port &p : ins)
        b << "  reg [" << p.width << ":1] " << p.name << ";\n  reg [" << p.width << ":1] mem_"
          << p.name << " [0:" << kVectors - 1 << "];\n";
    for (const Port &p : outs)
        b << "  wire [" << p.width << ":1] " << p.name << ";\n";
    b << "  prog dut (.sysclk(sysclk), .reset(reset), .enable(enable), .startin(startin),";
    for (const Port &p : ins)
        b << " ." << p.name << "(" << p.name << "),";
    b << " .startout(startout)";
    for (const Port &p : outs)
        b << ", ." << p.name << "(" << p.name << ")";
    b << ");\n" << params;
    b << "  integer i = 0, n = 0, seen = 0, fo;\n  always #5 sysclk = ~sysclk;\n  initial begin\n";
    for (const Port &p : ins)
        b << "    $readmemh(\"in_" << p.name << ".hex\", mem_" << p.name << ");\n";
    b << "    fo = $fopen(\"sim.txt\", \"w\");\n    #17 reset = 0;\n"
         "    #"
      << 10 * (kVectors + latency + 20)
      << " $display(\"no startout\");\n"
         "    $finish;\n  end\n"
         "  always @(negedge sysclk) if (!reset) begin\n"
         "    if (startout) seen = 1;\n    if (seen) begin\n      $fdisplay(fo, \"";
    for (size_t k = 0; k < outs.size(); k++)
        b << (k ? " " : "") << "%h";
    b << "\"";
    for (const Port &p : outs)
        b << ", " << p.name;
    b << ");\n      n = n + 1;\n      if (n == " << kVectors
      << ") begin $fclose(fo); $finish; end\n    end\n"
         "    startin = i == 0;\n    if (i < "
      << kVectors << ") begin\n";
    for (const Port &p : ins)
        b << "      " << p.name << " = mem_" << p.name << "[i];\n";
    b << "      i = i + 1;\n    end\n  end\nendmodule\n";
    return b.str();
}

/* The VHDL twin of `bench`: the same vectors from the same files, the
 * outputs from startout on into vhdl_sim.txt; the clock stops when all
 * are written. */
std::string vhdl_bench(const std::vector<Port> &ins, const std::vector<Port> &outs)
{
    std::ostringstream b;
    b << "library ieee;\nuse ieee.std_logic_1164.all;\nuse ieee.std_logic_textio.all;\n"
         "use std.textio.all;\nentity tb is\nend tb;\narchitecture sim of tb is\n"
         "  signal sysclk, startin, startout : std_logic := '0';\n"
         "  signal reset, enable : std_logic := '1';\n  signal done : boolean := false;\n";
    for (const std::vector<Port> *group : {&ins, &outs})
        for (const Port &p : *group)
            b << "  signal " << p.name << " : std_logic_vector(" << p.width << " downto 1);\n";
    b << "begin\n  dut: entity work.prog port map (sysclk => sysclk, reset => reset, "
         "enable => enable, startin => startin";
    for (const Port &p : ins)
        b << ", " << p.name << " => " << p.name;
    b << ", startout => startout";
    for (const Port &p : outs)
        b << ", " << p.name << " => " << p.name;
    b << ");\n  sysclk <= not sysclk after 5 ns when not done;\n  reset <= '0' after 17 ns;\n"
         "  process\n";
    for (const Port &p : ins)
        b << "    file f_" << p.name << " : text open read_mode is \"in_" << p.name << ".hex\";\n";
    b << "    file fo : text open write_mode is \"vhdl_sim.txt\";\n    variable l, o : line;\n"
         "    variable v32 : std_logic_vector(32 downto 1);\n"
         "    variable v64 : std_logic_vector(64 downto 1);\n"
         "    variable i, n : integer := 0;\n    variable seen : boolean := false;\n  begin\n"
         "    loop\n      wait until falling_edge(sysclk);\n      if reset = '0' then\n"
         "        if startout = '1' then\n          seen := true;\n        end if;\n"
         "        if seen then\n";
    for (size_t k = 0; k < outs.size(); k++)
        b << (k ? "          write(o, ' ');\n" : "") << "          hwrite(o, " << outs[k].name
          << ");\n";
    b << "          writeline(fo, o);\n          n := n + 1;\n          if n = " << kVectors
      << " then\n            done <= true;\n            wait;\n          end if;\n        end if;\n"
         "        if i = 0 then\n          startin <= '1';\n        else\n"
         "          startin <= '0';\n        end if;\n        if i < "
      << kVectors << " then\n";
    for (const Port &p : ins) {
        const char *v = p.width == 64 ? "v64" : "v32";
        b << "          readline(f_" << p.name << ", l);\n          hread(l, " << v
          << ");\n          " << p.name << " <= " << v << ";\n";
    }
    b << "          i := i + 1;\n        end if;\n      end if;\n    end loop;\n  end process;\n"
         "end sim;\n";
    return b.str();
}

/* The driver that runs the gcc-compiled statements over the same vectors.
 * Its own names are none that a test program gives its variables: an
 * input named f once hid the vector file, and the reference crashed. */
std::string driver(const std::vector<Port> &ins, const std::vector<Port> &outs)
{
    std::ostringstream d;
    d << "#include <stdio.h>\n#include <string.h>\n#include <stdint.h>\n";
    for (const Port &p : ins)
        d << "extern " << c_type(p.type) << " " << p.name << ";\n";
    for (const Port &p : outs)
        d << "extern " << c_type(p.type) << " " << p.name << ";\n";
    d << "void numconv_program(void);\nint main(void)\n{\n"
         "  FILE *vec_file = fopen(\"vectors.txt\", \"r\");\n  unsigned long long vec_word;\n"
         "  uint32_t vec_u32;\n  for (;;) {\n";
    for (const Port &p : ins) {
        d << "    if (fscanf(vec_file, \"%llx\", &vec_word) != 1) return 0;\n";
        if (p.width == 64)
            d << "    memcpy(&" << p.name << ", &vec_word, 8);\n";
        else
            d << "    vec_u32 = (uint32_t)vec_word;\n    memcpy(&" << p.name << ", &vec_u32, 4);\n";
    }
    d << "    numconv_program();\n";
    for (size_t k = 0; k < outs.size(); k++) {
        const Port &p = outs[k];
        if (p.width == 64)
            d << "    memcpy(&vec_word, &" << p.name << ", 8);\n";
        else
            d << "    memcpy(&vec_u32, &" << p.name << ", 4);\n    vec_word = vec_u32;\n";
        d << "    printf(\"%0" << p.width / 4 << "llx" << (k + 1 < outs.size() ? " " : "\\n")
          << "\", vec_word);\n";
    }
    d << "  }\n}\n";
    return d.str();
}

struct Prepared {
    std::string dir;
    std::vector<Port> ins, outs;
    std::vector<std::vector<uint64_t>> vectors;
    int max_latency = 0;
    std::string error;
};

/* Compiles prog.c into `dir`, the graph into `dump`; an error text when
 * numconv fails. */
std::string compile(const SimCase &c, const std::string &dir, bool verilog, const std::string &dump)
{
    std::vector<std::string> argv = {NUMCONV_BIN, "prog.c"};
    if (verilog)
        argv.push_back("-vlg");
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    RunResult r = run_program(dir, argv, dump);
    if (r.status == 0)
        return "";
    return "numconv failed: " + r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
}

/* Compiles the program both ways and writes the bench, the vectors and
 * the reference outputs into `dir`. */
Prepared prepare(const SimCase &c, const std::string &dir, unsigned seed)
{
    Prepared p;
    p.dir = dir;
    const std::string sim = NUMCONV_TEST_DIR "/sim";
    write_file(dir + "/prog.c", source_of(c));
    p.error = compile(c, dir, true, dir + "/graph.dump");
    if (p.error.empty())
        p.error = compile(c, dir, false, dir + "/graph_vhdl.dump");
    if (!p.error.empty())
        return p;
    Graph g = read_graph(dir + "/graph.dump", "final");
    p.max_latency = g.max_latency;
    for (const auto &kv : g.nodes) {
        const Node &n = kv.second;
        if (n.num("removed"))
            continue;
        if (g.is_input(n))
            p.ins.push_back({n.name(), n.type(), n.in[0].width});
        else if (g.is_output(n) && n.core() == "-")
            p.outs.push_back({n.name(), n.type(), n.num("outw")});
    }
    std::mt19937_64 gen(seed);
    std::ostringstream vec;
    std::vector<std::ostringstream> mem(p.ins.size());
    for (int v = 0; v < kVectors; v++) {
        std::vector<uint64_t> row;
        for (size_t k = 0; k < p.ins.size(); k++) {
            auto it = c.ranges.find(p.ins[k].name);
            Range range = it == c.ranges.end() ? Range{1, 2} : it->second;
            uint64_t b = random_bits(p.ins[k], range, gen);
            auto fixed = c.values.find(p.ins[k].name);
            if (fixed != c.values.end() && !fixed->second.empty())
                b = bits_of(p.ins[k], fixed->second[(size_t)v % fixed->second.size()]);
            row.push_back(b);
            vec << hex(b, p.ins[k].width) << (k + 1 < p.ins.size() ? " " : "\n");
            mem[k] << hex(b, p.ins[k].width) << "\n";
        }
        p.vectors.push_back(row);
    }
    write_file(dir + "/vectors.txt", vec.str());
    for (size_t k = 0; k < p.ins.size(); k++)
        write_file(dir + "/in_" + p.ins[k].name + ".hex", mem[k].str());
    write_file(dir + "/driver.c", driver(p.ins, p.outs));
    write_file(dir + "/tb.v",
               bench(p.ins, p.outs, defparams(read_file(dir + "/prog.v"), g), g.max_latency));
    write_file(dir + "/tb.vhd", vhdl_bench(p.ins, p.outs));
    write_file(dir + "/latency.txt", latency_file(read_file(dir + "/prog.vhd"),
                                                  read_graph(dir + "/graph_vhdl.dump", "final")));
    return p;
}

std::string ports_text(const std::vector<Port> &ports, const std::vector<uint64_t> &bits)
{
    std::ostringstream s;
    s.precision(9);
    for (size_t k = 0; k < ports.size() && k < bits.size(); k++)
        s << " " << ports[k].name << "=" << value_of(ports[k], bits[k]);
    return s.str();
}

std::string words_text(const std::vector<std::string> &words)
{
    std::string s;
    for (const std::string &w : words)
        s += (s.empty() ? "" : " ") + w;
    return s;
}

/* The same bits, a NaN matching any NaN; against gcc also a zero of
 * either sign, since the cores' zero flag carries no sign (a sum of two
 * negative zeros gives +0 on the datapath). */
bool same_bits(const Port &p, uint64_t a, uint64_t b, bool signless_zero)
{
    if (a == b)
        return true;
    if (p.type == "Long")
        return false;
    double x = value_of(p, a), y = value_of(p, b);
    return (std::isnan(x) && std::isnan(y)) || (signless_zero && x == 0 && y == 0);
}

/* Every output of every vector in `file` agrees with `reference`: bit for
 * bit where `exact` says so, else with gcc's tolerance; at most a few
 * mismatches are shown.  Against gcc (`reference` expected.txt) a vector
 * whose slack is NaN is left unchecked for every output. */
void compare(const SimCase &c, const Prepared &p, const std::string &file,
             const std::string &reference, const std::vector<bool> &exact)
{
    SCOPED_TRACE(c.label + ": " + file + " against " + reference + ": " + c.body);
    const bool against_gcc = reference == "expected.txt";
    auto want = read_words(p.dir + "/" + reference);
    auto got = read_words(p.dir + "/" + file);
    ASSERT_EQ(want.size(), (size_t)kVectors);
    ASSERT_EQ(got.size(), (size_t)kVectors) << read_file(p.dir + "/.stdout");
    int shown = 0;
    for (int v = 0; v < kVectors; v++) {
        ASSERT_EQ(got[v].size(), p.outs.size());
        ASSERT_EQ(want[v].size(), p.outs.size());
        std::vector<uint64_t> g(p.outs.size()), w(p.outs.size());
        std::vector<double> slack =
            c.slack ? c.slack(p.ins, p.vectors[v], p.outs) : std::vector<double>();
        bool ok = true;
        for (size_t k = 0; k < p.outs.size(); k++) {
            bool parsed = parse_hex(got[v][k], g[k]) && parse_hex(want[v][k], w[k]);
            double allowed = k < slack.size() ? slack[k] : 0;
            if (std::isnan(allowed) && (against_gcc || !exact[k]))
                continue;
            if (exact[k]) {
                ok = ok && parsed && same_bits(p.outs[k], g[k], w[k], against_gcc);
                continue;
            }
            ok = ok && parsed &&
                 (agree(p.outs[k], g[k], w[k]) ||
                  std::fabs(value_of(p.outs[k], g[k]) - value_of(p.outs[k], w[k])) <= allowed);
        }
        if (!ok && shown++ < 3)
            ADD_FAILURE() << "vector " << v << ":" << ports_text(p.ins, p.vectors[v])
                          << "\n  simulated:" << ports_text(p.outs, g) << " (" << words_text(got[v])
                          << ")\n  reference:" << ports_text(p.outs, w) << " ("
                          << words_text(want[v]) << ")";
    }
}

/* What each variable of a case is computed from: its statement's
 * expression and its declared type. */
struct Dataflow {
    std::map<std::string, std::string> rhs, type;

    explicit Dataflow(const SimCase &c)
    {
        std::regex statement("\\b([A-Za-z_][A-Za-z_0-9]*) = ([^;]*);");
        for (std::sregex_iterator it(c.body.begin(), c.body.end(), statement), end; it != end; ++it)
            rhs[(*it)[1]] = (*it)[2];
        std::regex decl("\\b(float|double|long)\\s+([^;]*);"), name("([A-Za-z_][A-Za-z_0-9]*)");
        for (std::sregex_iterator it(c.decl.begin(), c.decl.end(), decl), end; it != end; ++it) {
            std::string list = (*it)[2];
            std::istringstream items(list);
            for (std::string item; std::getline(items, item, ',');) {
                std::smatch m;
                if (std::regex_search(item, m, name))
                    type[m[1]] = (*it)[1];
            }
        }
    }

    /* Whether `test` holds for the statement of `name` or of a variable it
     * reads, directly or through others. */
    bool reaches(const std::string &name, const std::function<bool(const std::string &)> &test,
                 int depth = 0) const
    {
        auto it = rhs.find(name);
        if (it == rhs.end() || depth > 64)
            return false;
        if (test(it->second))
            return true;
        static const std::regex word("[A-Za-z_][A-Za-z_0-9]*");
        for (std::sregex_iterator w(it->second.begin(), it->second.end(), word), end; w != end; ++w)
            if (w->str() != name && reaches(w->str(), test, depth + 1))
                return true;
        return false;
    }

    /* The statement of `name` or one it reads calls sqrt, invsqr, exp or
     * log. */
    bool calls_approximated(const std::string &name) const
    {
        static const std::regex fn("\\b(sqrt|invsqr|exp|log)\\(");
        return reaches(name, [](const std::string &e) { return std::regex_search(e, fn); });
    }

    /* Every variable the statement of `name` reads, directly or through
     * others, is a double. */
    bool all_double(const std::string &name) const
    {
        static const std::regex word("[A-Za-z_][A-Za-z_0-9]*");
        return !reaches(name, [this](const std::string &e) {
            for (std::sregex_iterator w(e.begin(), e.end(), word), end; w != end; ++w) {
                auto t = type.find(w->str());
                if (t != type.end() && t->second != "double")
                    return true;
            }
            return false;
        });
    }
};

/* Which outputs the two languages must give bit for bit: all but those
 * whose statement calls sqrt, invsqr, exp or log, which GHDL's math_real
 * computes with approximations of its own. */
std::vector<bool> exact_outputs(const SimCase &c, const std::vector<Port> &outs)
{
    Dataflow flow(c);
    std::vector<bool> exact;
    for (const Port &p : outs)
        exact.push_back(!flow.calls_approximated(p.name));
    return exact;
}

/* Which outputs must give gcc's bits: the double ones computed from double
 * variables only, where every operation rounds once in IEEE double as C's
 * does (the models compute in double, and the Y formats hold a double's
 * mantissa whole).  The others keep gcc's tolerance: single precision
 * computes in the wider X format and cuts, a float variable on the way
 * brings such a value in, and under GHDL sqrt, invsqr, exp and log are
 * math_real's approximations. */
std::vector<bool> rounded_as_c(const SimCase &c, const std::vector<Port> &outs, bool vhdl)
{
    Dataflow flow(c);
    std::vector<bool> exact;
    for (const Port &p : outs)
        exact.push_back(p.type == "Double" && flow.all_double(p.name) &&
                        !(vhdl && flow.calls_approximated(p.name)));
    return exact;
}

/* A refused program: status 1, the texts, and no file in either
 * language. */
void expect_refused(const SimCase &c, const std::string &dir)
{
    write_file(dir + "/prog.c", source_of(c));
    for (bool verilog : {false, true}) {
        SCOPED_TRACE(c.label + (verilog ? " (Verilog): " : " (VHDL): ") + c.body);
        std::vector<std::string> argv = {NUMCONV_BIN, "prog.c"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        if (verilog)
            argv.push_back("-vlg");
        RunResult r = run_program(dir, argv);
        EXPECT_EQ(r.status, 1);
        for (const std::string &text : c.refusal)
            EXPECT_NE((r.out + r.err).find(text), std::string::npos)
                << "missing: " << text << "\n"
                << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0) << r.err;
        EXPECT_FALSE(file_exists(dir + "/prog.vhd"));
        EXPECT_FALSE(file_exists(dir + "/prog.v"));
    }
}

void simulate(const std::vector<SimCase> &all)
{
    if (!tool_present("iverilog") || !tool_present("vvp") || !tool_present("gcc") ||
        !tool_present("ghdl"))
        GTEST_SKIP() << "iverilog, vvp, ghdl or gcc missing";
    ScratchDir work;
    const std::string sim = NUMCONV_TEST_DIR "/sim";
    const std::string models = NUMCONV_TEST_DIR "/hdl/models";
    /* The component packages and the VHDL models, analysed once. */
    RunResult a = run_program(work.path(), {"/bin/sh", "-c",
                                            "ghdl -a -fsynopsys --workdir=. '" NUMCONV_TEST_DIR
                                            "/hdl/qcf_stubs.vhd' '" +
                                                models + "/qcf_models.vhd'"});
    ASSERT_EQ(a.status, 0) << a.err;
    std::vector<SimCase> cases;
    std::vector<Prepared> prepared;
    for (size_t i = 0; i < all.size(); i++) {
        std::string dir = work.file("case" + std::to_string(i));
        if (mkdir(dir.c_str(), 0755) != 0)
            FAIL() << dir;
        if (!all[i].refusal.empty()) {
            expect_refused(all[i], dir);
            continue;
        }
        Prepared p = prepare(all[i], dir, 1234 + (unsigned)i);
        if (!p.error.empty()) {
            ADD_FAILURE() << all[i].label << ": " << p.error;
            continue;
        }
        cases.push_back(all[i]);
        prepared.push_back(p);
    }
    const size_t batch = 4;
    for (size_t first = 0; first < prepared.size(); first += batch) {
        std::vector<pid_t> running;
        for (size_t i = first; i < prepared.size() && i < first + batch; i++) {
            const Prepared &p = prepared[i];
            std::string stop = std::to_string(10 * (kVectors + p.max_latency + 20)) + "ns";
            std::string cmd = "gcc -O0 -fno-fast-math -ffp-contract=off -I'" + sim +
                              "' -o ref prog.c driver.c -lm && "
                              "./ref > expected.txt && "
                              "iverilog -g2005 -I'" +
                              models + "' -o sim.vvp '" + models +
                              "/qcf_models.v' prog.v tb.v && "
                              "vvp -n sim.vvp && "
                              "cp ../work-obj93.cf . && "
                              "ghdl -a -fsynopsys --workdir=. prog.vhd tb.vhd && "
                              "ghdl --elab-run -fsynopsys --workdir=. tb --ieee-asserts=disable "
                              "--stop-time=" +
                              stop;
            running.push_back(start_program(p.dir, {"/bin/sh", "-c", cmd}));
        }
        for (size_t i = first; i < prepared.size() && i < first + batch; i++) {
            RunResult r = finish_program(running[i - first], prepared[i].dir);
            std::string said = r.out + r.err;
            EXPECT_EQ(r.status, 0) << cases[i].label << "\n"
                                   << said.substr(said.size() > 2000 ? said.size() - 2000 : 0);
            if (r.status != 0)
                continue;
            compare(cases[i], prepared[i], "sim.txt", "expected.txt",
                    rounded_as_c(cases[i], prepared[i].outs, false));
            compare(cases[i], prepared[i], "vhdl_sim.txt", "expected.txt",
                    rounded_as_c(cases[i], prepared[i].outs, true));
            compare(cases[i], prepared[i], "vhdl_sim.txt", "sim.txt",
                    exact_outputs(cases[i], prepared[i].outs));
        }
    }
    /* By hand: NUMCONV_SIM_KEEP=<dir> keeps every case's files there. */
    if (const char *keep = getenv("NUMCONV_SIM_KEEP"))
        run_program(work.path(), {"/bin/cp", "-r", work.path(), keep});
}

} // namespace

/* Single precision: operand order of subtraction and division, chains
 * that cross the cluster limit, constants of every single-precision
 * layout, and the mantissa and normalisation options. */
TEST(NumconvSim, SinglePrecisionDatapaths)
{
    const std::map<std::string, Range> ordered = {
        {"fa", {100, 200}}, {"fb", {10, 20}}, {"fc", {1, 2}}};
    simulate({
        {"order",
         "float fa, fb, fc, fy, fz, fw, fv;\n",
         "fy = fa - fb; fz = (fa - fb) - fc; fw = fa - (fb - fc); fv = fa / fb;",
         {},
         ordered},
        {"order -mm 36 -ns 1",
         "float fa, fb, fc, fy, fz, fw, fv;\n",
         "fy = fb - fa; fz = fc / (fa - fb); fw = (fa * fb) / fc; fv = fc - (fb * fa);",
         {"-mm", "36", "-ns", "1"},
         ordered},
        {"constants -rc",
         "float fa, fb, fc, fy, fz, fw;\n",
         "fy = (fa + fb) * 2.5 - fc / 0.5; fz = 2.0 * (fa + fc) + -1.25; fw = fb / (fa + fc) * -3.0;",
         {"-rc"},
         {}},
        {"cluster -xc 4",
         "float fa, fb, fc, fy;\n",
         "fy = fa + fb + fc + fa + fb + fc + fa + fb + fc + fa + fb + fc;",
         {"-xc", "4"},
         {}},
        {"dot products sharing a factor", "float fa, fb, fy;\n", "fy = fb * fb + fa * fb;", {}, {}},
    });
}

/* Dot products under every optimisation level and both device options,
 * and products of products. */
TEST(NumconvSim, DotProducts)
{
    const std::string decl = "float fa, fb, fc, fd, fy, fz;\n";
    const std::string body = "fy = fa * fb + fc * fd; fz = (fa * fb) * (fc * fd) + fa;";
    /* Negative factors tell the multiplier form from the divider form. */
    const std::map<std::string, Range> signs = {{"fb", {-2, -1}}, {"fd", {-2, -1}}};
    simulate({
        {"-mv 0", decl, body, {"-mv", "0"}, signs},
        {"-mv 1 -s3", decl, body, {"-mv", "1", "-s3"}, signs},
        {"-mv 2", decl, body, {"-mv", "2"}, signs},
        {"-mv 3 -s5", decl, body, {"-mv", "3", "-s5"}, signs},
    });
}

/* Double precision, mixed widths and longs. */
TEST(NumconvSim, DoubleMixedAndLong)
{
    simulate({
        {"double -ds -rc",
         "double da, db, dc, dy, dz, dw, dv;\n",
         "dy = da - db; dz = (da - db) - dc; dw = da - (db - dc); dv = da / db * 1.5 + 0.25;",
         {"-ds", "-rc"},
         {{"da", {100, 200}}, {"db", {10, 20}}, {"dc", {1, 2}}}},
        {"double products",
         "double da, db, dc, dy, dz;\n",
         "dy = da * db * dc; dz = 2.0 / (db * dc) + da * 3;",
         {},
         {}},
        {"mixed",
         "float fa, fb, fy, fz, fw, t;\ndouble da, db, dy, dz, dw, dv;\n",
         "dy = fa + da; fz = da * fb; t = da * db; fy = t + fa; dz = (fa + fb) + db; dw = fa; dv = fa * fb; fw = da;",
         {},
         {{"fa", {1, 2, 1.0 / 256}}, {"fb", {1, 2, 1.0 / 256}}}},
        {"long",
         "long la, lb, lc, ly, lz;\n",
         "ly = la * lb - lc; lz = la - (lb + lc) * la;",
         {},
         {{"la", {-300, 300}}, {"lb", {-300, 300}}, {"lc", {-50000, 50000}}}},
    });
}

/* A negative literal in a double sum is an adder constant whose whole
 * mantissa field is complemented; its six lowest bits were left zero and
 * read as almost a unit more, so `d + -8` with d = 8 gave -1.78e-15.
 * Products and quotients with the literal and sums with a positive one
 * stand beside them; every output must be gcc's bits.  The inputs lie on
 * a grid around the literal, so that the sum meets zero too. */
TEST(NumconvSim, NegativeLiteralsInDoubleSums)
{
    const struct {
        const char *literal;
        double magnitude;
    } literals[] = {{"8", 8}, {"2.5", 2.5}, {"0.1", 0.1}, {"2147483648", 2147483648.0}, {"010", 8}};
    std::vector<SimCase> cases;
    for (const auto &l : literals)
        for (bool wide : {false, true}) {
            const std::string k = l.literal;
            double m = l.magnitude;
            cases.push_back(
                {std::string("-") + k + (wide ? " -mm 36" : ""),
                 "double da, dy, dz, dw, dv, du, dt;\n",
                 "dy = da + -" + k + "; dz = da - -" + k + "; dw = -" + k + " + da; dv = da - " +
                     k + "; du = da * -" + k + "; dt = da / -" + k + ";",
                 wide ? std::vector<std::string>{"-mm", "36"} : std::vector<std::string>{},
                 {{"da", {-2 * m, 2 * m, m / 8}}}});
        }
    simulate(cases);
}

/* Sums whose operands or results lie in the lowest binades of the normal
 * range: the double ones down to DBL_MIN (the six lowest, below 2^-1016,
 * once read as 0), the float ones down to FLT_MIN, each pair of inputs a
 * row, also as a literal operand and before a product.  No row's exact
 * result is subnormal, which the cores flush. */
TEST(NumconvSim, SumsDownToTheSmallestNormal)
{
    auto p2 = [](int e) { return std::ldexp(1.0, e); };
    const std::vector<std::pair<double, double>> doubles = {
        {p2(-1018), 0},
        {DBL_MIN, DBL_MIN},
        {p2(-1010), p2(-1010) - p2(-1018)},
        {-DBL_MIN, -DBL_MIN},
        {p2(-1016) - p2(-1069), DBL_MIN},
        {1.0, DBL_MIN},
        {3 * p2(-1020), -5 * p2(-1022)},
        {p2(-1017) + p2(-1069), DBL_MIN + p2(-1074)},
        {p2(-1021) + p2(-1073), DBL_MIN + p2(-1074)},
    };
    const std::vector<std::pair<double, double>> floats = {
        {p2(-122), 0},        {FLT_MIN, FLT_MIN}, {p2(-118), p2(-118) - p2(-126)},
        {-FLT_MIN, -FLT_MIN}, {1.0, FLT_MIN},     {3 * p2(-124), -5 * p2(-126)},
    };
    auto column = [](const std::vector<std::pair<double, double>> &rows, bool second) {
        std::vector<double> v;
        for (const auto &r : rows)
            v.push_back(second ? r.second : r.first);
        return v;
    };
    simulate({
        {"double sums at DBL_MIN",
         "double d, e, ys, yd, yc, yp;\n",
         "ys = d + e; yd = d - e; yc = d + 2.2250738585072014e-308; yp = (d + e) * 4.0;",
         {},
         {},
         {},
         {},
         {{"d", column(doubles, false)}, {"e", column(doubles, true)}}},
        {"float sums at FLT_MIN",
         "float f, g, fs, fd, fc;\n",
         "fs = f + g; fd = f - g; fc = f + 1.17549435e-38;",
         {},
         {},
         {},
         {},
         {{"f", column(floats, false)}, {"g", column(floats, true)}}},
    });
}

/* Every library function in both precisions; sqrt and invsqr of negative
 * inputs give NaN on both sides. */
TEST(NumconvSim, LibraryFunctions)
{
    simulate({
        {"float functions -ns 1",
         "float fa, fb, fc, fy, fz, fw, fv;\n",
         "fy = sqrt(fa) + exp(fb); fz = log(fabs(fc)) - inv(fb); fw = invsqr(fa); fv = ldexp(fb, 3) + -fc;",
         {"-ns", "1"},
         {{"fa", {-1, 4}}, {"fb", {0.5, 2}}, {"fc", {-40, -20}}}},
        {"double functions -s3",
         "double da, db, dc, dy, dz, dw, dv;\n",
         "dy = sqrt(da) + exp(db) + log(dc); dz = inv(da) * invsqr(db); dw = ldexp(da, 2) - fabs(db); dv = -dc;",
         {"-s3"},
         {{"da", {-1, 4}}, {"db", {0.5, 2}}, {"dc", {20, 40}}}},
    });
}

namespace {

/* fy = (f0 + f1 + ... + f<n-1>) * fc over the prefix `p` and type. */
SimCase long_sum_case(const std::string &label, const std::string &type, const std::string &p,
                      int terms, const std::string &tail, std::vector<std::string> options)
{
    std::string decl = type + " " + p + "c, " + p + "y", body = p + "y = (";
    for (int i = 0; i < terms; i++) {
        decl += ", " + p + std::to_string(i);
        body += (i ? " + " : "") + p + std::to_string(i);
    }
    std::map<std::string, Range> ranges;
    if (type == "long")
        for (int i = 0; i < terms; i++)
            ranges[p + std::to_string(i)] = {-40000, 40000};
    return {label, decl + ";\n", body + ")" + tail + ";", options, ranges};
}

} // namespace

/* Programs that once compiled with status 0 and computed something other
 * than their C: each now agrees with gcc or is refused.  A cut sum feeding
 * a multiplier or divider needs its normalisation; long sums are never
 * cut; one variable holds one value, so a second assignment and a read
 * before the assignment are refused; literals must keep their value. */
TEST(NumconvSim, ProgramsThatOnceComputedWrongValues)
{
    const std::string f5 = "float fa, fb, fc, fd, fe, fy, fz, fw, fv, fu;\n";
    const std::string d5 = "double da, db, dc, dd, de, dy, dz, dw, dv, du;\n";
    std::vector<SimCase> cases = {
        long_sum_case("16 float terms times c", "float", "f", 16, " * fc", {}),
        long_sum_case("16 double terms times c", "double", "d", 16, " * dc", {}),
        long_sum_case("60 float terms times c -xc 7", "float", "f", 60, " * fc", {"-xc", "7"}),
        {"cut sums into products -xc 2",
         f5,
         "fy = (fa + fb) * fc; fz = (fa + fb) / fc; fw = fc / (fa + fb); fv = (fa + fb) * 0.5; "
         "fu = (fa * fb + fc * fd) * fe;",
         {"-xc", "2"},
         {}},
        {"cut double sums into products -xc 2",
         d5,
         "dy = (da + db) * dc; dz = (da + db) / dc; dw = dc / (da + db); dv = (da + db) * 0.5; "
         "du = (da * db + dc * dd) * de;",
         {"-xc", "2"},
         {}},
        {"a single product of inputs into a double sum",
         "float fa, fb, fy;\ndouble da, dy, dz;\n",
         "dy = da - fa * fb; dz = fa * fa + da; fy = fa * fb + fb;",
         {},
         {{"fa", {1, 2, 1.0 / 256}}, {"fb", {1, 2, 1.0 / 256}}}},
        {"minus of a minus",
         "float fa, fb, fy, fz, fw;\n",
         "fy = fa * -(-fb); fz = -(-(fa + fb)) + fa; fw = fa - -(-(-2)) * - -fb + fa * -(-2.5);",
         {},
         {}},
        long_sum_case("20 long terms", "long", "l", 20, " - lc", {}),
        long_sum_case("6 long terms -xc 2", "long", "l", 6, " * lc", {"-xc", "2"}),
        {"assigned twice",
         "float fa, fb, fy;\n",
         "fy = fa + fb; fy = fa * fb;",
         {},
         {},
         {"DFG8: Variable fy is assigned more than once (line 5)"}},
        {"assigned again between reads",
         "float fa, fb, ft, fy, fz;\n",
         "ft = fa + fb; fy = ft * fa; ft = fa - fb; fz = ft * fb;",
         {},
         {},
         {"DFG8: Variable ft is assigned more than once (line 5)"}},
        {"read before assigned",
         "float fa, fb, ft, fy;\n",
         "fy = fa * ft;\n  ft = fa + fb;",
         {},
         {},
         {"DFG9: Variable ft is read before it is assigned (line 6)"}},
        {"ldexp with a float exponent",
         "float fa, fb, fy;\n",
         "fy = ldexp(fa, fb);",
         {},
         {},
         {"DFG13: ldexp on line 5 needs a literal exponent"}},
        {"ldexp with a long exponent",
         "float fa, fy;\nlong ln;\n",
         "fy = ldexp(fa, ln);",
         {},
         {},
         {"DFG13: ldexp on line 6 needs a literal exponent"}},
        {"long literal beyond 32 bits",
         "long la, ly;\n",
         "ly = la + 5000000000;",
         {},
         {},
         {"DFG12: Literal 5000000000 on line 5 is out of the 32-bit long range"}},
        {"fraction in a long operation",
         "long la, ly;\n",
         "ly = la * 2.5;",
         {},
         {},
         {"DFG12: Literal 2.5 on line 5 is not a whole number"}},
        {"float literal beyond the single range",
         "float fa, fy;\n",
         "fy = fa * 1.0e+400;",
         {},
         {},
         {"DFG12: Literal 1.0e+400 on line 5 is out of the single-precision range"}},
        {"float literal beyond the double range",
         "double da, dy;\n",
         "dy = da - -1.0e+400;",
         {},
         {},
         {"DFG12: Literal -1.0e+400 on line 5 is out of the double-precision range"}},
        /* FLT_MAX as C writes it rounds to FLT_MAX, as does everything
         * below halfway to 2^128; FLT_MIN and DBL_MIN are normal, and so
         * are the literals that round to them; zero stays zero. */
        {"literals at the ends of the single range",
         "float fa, fb, fy, fz, fw;\n",
         "fy = fb * 3.4028235e+38 - fa; fz = fa * 1.1754943e-38 * 1.0e+30 + fb; "
         "fw = fb * -3.4028235677973362e+38 + fa * 0.0;",
         {},
         {{"fb", {0.25, 0.5}}}},
        {"literals at the ends of the double range",
         "double da, db, dy, dz, dw;\n",
         "dy = db * 1.7976931348623158e+308 - da; dz = da * 2.2250738585072014e-308 * 1.0e+300 + db; "
         "dw = da * -2.2250738585072012e-308 * 1.0e+300 + db * 0.0;",
         {},
         {{"db", {0.25, 0.5}}}},
        {"operation on two literals",
         "float fa, fy;\n",
         "fy = fa * (2.0 * 3.0);",
         {},
         {},
         {"DFG11: Operation * on the two literals 2.0 and 3.0 on line 5 is not supported"}},
        {"comment without its end",
         "float fa, fb, fy;\n",
         "fy = fa + fb;\n  /* not closed",
         {},
         {},
         {"Unterminated comment: the /* of line 6 has no */"}},
    };
    /* Literals that the constant layouts cannot hold: beyond the normal
     * range at either end once rounded to the operation's type (the cores
     * flush subnormals to zero and have no infinity).  They computed 0 or
     * infinity in every vector. */
    const struct {
        const char *body, *literal;
    } beyond[] = {
        {"fy = fa * 1.0e-38 * 1.0e+30;", "1.0e-38"},
        {"fy = fa / 1.0e-40;", "1.0e-40"},
        {"fy = fa + 1.0e-45;", "1.0e-45"},
        {"fy = fa * -1.0e-38;", "-1.0e-38"},
        {"fy = fa * 1.1754942e-38;", "1.1754942e-38"}, /* the largest subnormal */
        {"fy = fa * 1.0e-50;", "1.0e-50"},             /* zero in single precision */
        {"fy = fa * 3.4028235677973366e+38;", "3.4028235677973366e+38"}, /* halfway */
        {"fy = -3.4028235677973366e+38 / fa;", "-3.4028235677973366e+38"},
        {"dy = da * 1.0e-310;", "1.0e-310"},
        {"dy = da / 1.0e-320;", "1.0e-320"},
        {"dy = da * -2.2250738585072011e-308;", "-2.2250738585072011e-308"},
        {"dy = da - 1.0e-400;", "1.0e-400"}, /* zero in double precision */
        {"dy = da + 1.7976931348623159e+308;", "1.7976931348623159e+308"},
    };
    for (const auto &b : beyond) {
        bool single = b.body[0] == 'f';
        cases.push_back({std::string("literal ") + b.literal,
                         single ? "float fa, fy;\n" : "double da, dy;\n",
                         b.body,
                         {},
                         {},
                         {std::string("DFG12: Literal ") + b.literal + " on line 5 is out of the " +
                          (single ? "single" : "double") + "-precision range"}});
    }
    /* Literals longer than the 31 characters that a token record keeps
     * (their values came from the cut text), and integer literals as C
     * reads them: octal after a leading 0, unsigned by a suffix or by an
     * octal value past int.  The computed rows share one program, an
     * output each; a refused row is a program of its own. */
    const struct {
        char type; /* the program's variables: f float, d double, l long */
        const char *statement, *refusal;
    } literals[] = {
        {'f', "fy = fa * 1234567890123456789012345678901234567890.0 * 1.0e-30;",
         "1234567890123456789012345678901234567890.0 on line 5 is out of the single-precision "
         "range"},
        {'f', "fy = fa * 1.00000000000000000000000000e-300;",
         "1.00000000000000000000000000e-300 on line 5 is out of the single-precision range"},
        {'f', "f1 = fa * 0000000000000000000000000000000012;", nullptr},
        {'f', "f2 = fa * 0.0000000000000000000000000000001234 * 1.0e+30;", nullptr},
        {'f', "f3 = fa * 1.234567890123456789012345678901e-05;", nullptr}, /* %.30e */
        {'f', "f4 = fa * 0.25 * 3.402823466385288598117041834845169254e+38;",
         nullptr},                                                       /* FLT_MAX */
        {'f', "fy = fa * 3.40282356779733661637539395458142568448e+38;", /* halfway to 2^128 */
         "3.40282356779733661637539395458142568448e+38 on line 5 is out of the single-precision "
         "range"},
        {'f', "f5 = fa * 1.17549435082228750796873653722224568e-38 * 1.0e+30;",
         nullptr}, /* FLT_MIN */
        {'f', "fy = fa * 1.17549421069244107548702944484928734e-38;",
         "1.17549421069244107548702944484928734e-38 on line 5 is out of the single-precision "
         "range"},
        {'f', "fy = fa * 0.000000000000000000000000000000000000000000000000000000125;",
         "0.000000000000000000000000000000000000000000000000000000125 on line 5 is out of the "
         "single-precision range"},
        {'f', "f6 = fa * 0000000000000000000000000000000000000000000000000000000017uL;", nullptr},
        {'f', "f7 = fa * 0000000000001777777777777777777777;", nullptr}, /* 2^64 - 1 */
        {'f', "f8 = fa * -0000000000000000000000000000000012L;", nullptr},
        {'f', "f9 = fa * 00000000000000000000000000000000002.5;", nullptr},
        {'f', "fx = fa * 010;", nullptr},
        {'f', "fy = fa * 12345678901234567890123456789012;",
         "12345678901234567890123456789012 on line 5 is beyond the 64 bits of C's widest integer "
         "type"},
        {'f', "fy = fa * 0000000000000000000000000000000000002000000000000000000000;", /* 2^64 */
         "0000000000000000000000000000000000002000000000000000000000 on line 5 is beyond the 64 "
         "bits of C's widest integer type"},
        {'f', "fy = fa * 00000000000000000000000000000009;",
         "00000000000000000000000000000009 on line 5 has the digit 8 or 9, but its leading 0 "
         "makes it octal"},
        {'f', "fy = fa * -0000000000000000000000000000000012u;",
         "-0000000000000000000000000000000012u on line 5 is unsigned in C, where its minus wraps "
         "around to a large positive value"},
        {'f', "fy = fa - -037777777777;", /* unsigned int */
         "-037777777777 on line 5 is unsigned in C, where its minus wraps around to a large "
         "positive value"},
        {'d', "d1 = da * 1234567890123456789012345678901234567890.0 * 1.0e-30;", nullptr},
        {'d', "d2 = da * 1.00000000000000000000000000e-300 * 1.0e+300;", nullptr},
        {'d', "d3 = da * 1.234567890123456789012345678901e-305 * 1.0e+300;", nullptr},
        {'d', "d4 = da * 2.22507385850720138309023271733240406e-308 * 1.0e+300;",
         nullptr}, /* DBL_MIN */
        {'d', "d5 = da * 0.000000000000000000000000000000000000000000000000000000125 * 1.0e+55;",
         nullptr},
        {'d', "d6 = da * 0000000000001777777777777777777777;", nullptr},
        {'d', "dy = da * 2.22507385850720088902458687608585989e-308;",
         "2.22507385850720088902458687608585989e-308 on line 5 is out of the double-precision "
         "range"},
        {'d', "dy = da * 1.79769313486231590772930519078902473361797697894e+308;",
         "1.79769313486231590772930519078902473361797697894e+308 on line 5 is out of the "
         "double-precision range"},
        {'d', "dy = da - 123456789012345678901234567890123456789012345678901234567890;",
         "123456789012345678901234567890123456789012345678901234567890 on line 5 is beyond the 64 "
         "bits of C's widest integer type"},
        {'d', "dy = da * -000000000000000000000000000000000017uL;",
         "-000000000000000000000000000000000017uL on line 5 is unsigned in C, where its minus "
         "wraps around to a large positive value"},
        {'l', "l1 = la * 0000000000000000000000000000000012;", nullptr},
        {'l', "l2 = la - 0000000000000000000000000000000000000000000000000000000017uL;", nullptr},
        {'l', "l3 = la * 2000000000000000000000000000000000000.0e-36;", nullptr},
        {'l', "l4 = la * -000000000000000000000000000000000017u;", nullptr},
        /* Unsigned in C, whose minus wraps around to 1 in 32 bits. */
        {'l', "l5 = la + -4294967295u;", nullptr},
        {'l', "l6 = la - -037777777777;", nullptr},
        {'l', "l7 = la * -4294967295ul;", nullptr},
        {'l', "l8 = la + -18446744073709551615ull;", nullptr},
        {'l', "ly = la + 0000000000000000000000000000000020000000000;", /* 2^31 */
         "0000000000000000000000000000000020000000000 on line 5 is out of the 32-bit long range"},
        {'l', "ly = la * 0000000000000000000000000000000002.5;",
         "0000000000000000000000000000000002.5 on line 5 is not a whole number"},
    };
    /* The computed rows: one declaration a type, one statement a row. */
    std::map<char, std::string> declared;
    std::string body;
    for (const auto &l : literals) {
        std::string statement = l.statement, target = statement.substr(0, statement.find(' '));
        std::string decl = std::string(l.type == 'f'   ? "float"
                                       : l.type == 'd' ? "double"
                                                       : "long") +
                           " " + l.type + "a";
        if (l.refusal) {
            cases.push_back({"literal in " + statement,
                             decl + ", " + target + ";\n",
                             statement,
                             {},
                             {},
                             {std::string("DFG12: Literal ") + l.refusal}});
            continue;
        }
        std::string &d = declared[l.type];
        d += (d.empty() ? decl : "") + ", " + target;
        body += (body.empty() ? "" : "\n  ") + statement;
    }
    std::string decls;
    for (const auto &[type, d] : declared)
        decls += d + ";\n";
    cases.push_back({"long literals", decls, body, {}, {{"la", {-300, 300}}}});
    simulate(cases);
}

/* A variable may carry the name of a node that the passes insert: as an
 * input, an intermediate and an output it computes what its C says.  An
 * input named delay was written as a delay core of no cycles on its own
 * net (y = 2.5 for every vector, X for long in Verilog), and an
 * intermediate named norm as a normalisation core. */
TEST(NumconvSim, VariablesNamedAsInsertedNodes)
{
    /* Each name once an input, once an intermediate, once an output. */
    const char *const names[] = {"delay", "norm", "cast"};
    std::vector<SimCase> cases;
    for (const std::string type : {"double", "float", "long"})
        for (int r = 0; r < 3; r++) {
            const std::string in = names[r], mid = names[(r + 1) % 3], out = names[(r + 2) % 3];
            /* Signs where an output is held to gcc's bits; a float output
             * is held to a relative error, which a sum that cancels would
             * magnify, so its inputs keep the default [1, 2). */
            std::map<std::string, Range> ranges;
            if (type == "double")
                ranges = {{in, {-3, 3}}, {"b", {-4, 4}}};
            else if (type == "long")
                ranges = {{in, {-300, 300}}, {"b", {-300, 300}}};
            cases.push_back(
                {type + ": " + in + " input, " + mid + " intermediate, " + out + " output",
                 type + " " + in + ", b, " + mid + ", " + out + ";\n",
                 mid + " = " + in + " * b + " + (type == "long" ? "3" : "2.5") + "; " + out +
                     " = " + mid + " * b + " + in + ";",
                 {},
                 ranges});
        }
    /* No core stands in for a variable (its four nodes come first): an
     * output named delay got a delay instance and an intermediate named
     * norm a normalisation, which cost cycles and computed the same. */
    for (const SimCase &c : cases)
        for (bool verilog : {false, true}) {
            std::vector<std::string> options;
            if (verilog)
                options.push_back("-vlg");
            Compile run(source_of(c), options);
            ASSERT_EQ(run.run.status, 0) << c.label << run.run.out;
            Graph g = run.graph();
            std::string text = read_file(run.dir.file(verilog ? "prog.v" : "prog.vhd"));
            for (const auto &[label, n] : instances(text, verilog, g))
                EXPECT_GE(n->index, 4) << c.label << ": " << label << " drives " << n->name();
        }
    simulate(cases);
}

/* The README's example, from the file the project holds, computes what its
 * C says in both languages. */
TEST(NumconvSim, TheReadmeExample)
{
    const std::string text = read_file(NUMCONV_TEST_DIR "/../../../examples/numconv/dot3.c");
    size_t main = text.find("void main()\n{\n"), close = text.rfind("}");
    ASSERT_NE(main, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    size_t open = main + strlen("void main()\n{\n");
    simulate({{"examples/numconv/dot3.c",
               text.substr(0, main),
               text.substr(open, close - open),
               {},
               {{"ay", {-2, 2}}, {"bz", {-3, -1}}}}});
}

namespace {

/* A seeded random program inside what numconv accepts: float, double or
 * long variables (float and double may mix), inputs, temporaries read
 * several times and outputs, each assigned once after what it reads;
 * + - * / and every library function with a core, unary minus, literals
 * of every form the scanner takes (whole numbers that convert, negative
 * ones, exponents), nested expressions, and long sums and products that
 * make clusters for the cut pass; and a random set of the options that
 * change the datapath. */
struct Expr {
    enum Kind { Var, Lit, Bin, Fn, Neg } kind = Var;
    char op = 0;
    std::string name; /* variable or function */
    std::string text; /* a literal as written */
    double value = 0;
    bool whole = false; /* an integer constant */
    int exponent = 0;   /* ldexp */
    std::vector<Expr> kids;
};

struct RandomProgram {
    std::vector<std::pair<std::string, char>> vars; /* name, 'f' 'd' or 'l' */
    std::vector<std::pair<std::string, Expr>> statements;
    std::map<std::string, Range> ranges;
    std::string init; /* an initialiser of the first input, or empty */
};

class ProgramGenerator {
public:
    /* kind: 'F' float or double by `as`, 'M' mixed, 'L' long. */
    ProgramGenerator(unsigned seed, char kind) : rng_(seed), kind_(kind) {}

    RandomProgram make()
    {
        RandomProgram p;
        int ins = 2 + pick(5), temps = pick(4), outs = 1 + pick(3);
        for (int i = 0; i < ins; i++) {
            std::string n = name("a", i);
            p.vars.push_back({n, type_of_new()});
            readable_.push_back(n);
            int r = pick(6);
            if (kind_ == 'L')
                p.ranges[n] = r == 0 ? Range{-40000, 40000} : Range{-100, 100};
            else if (r == 0)
                p.ranges[n] = {-2, -1};
            else if (r == 1)
                p.ranges[n] = {-100, 100};
            else if (r == 2)
                p.ranges[n] = {0.001, 1000};
        }
        inputs_ = readable_;
        for (const std::string &n : inputs_)
            bound_[n] = std::max(std::fabs(p.ranges.count(n) ? p.ranges[n].lo : 2.0),
                                 std::fabs(p.ranges.count(n) ? p.ranges[n].hi : 2.0));
        if (chance(0.1))
            p.init = kind_ == 'L' ? "2 * 3 + 1" : "1.5";
        for (int t = 0; t < temps + outs; t++) {
            std::string n = name(t < temps ? "t" : "o", t < temps ? t : t - temps);
            p.vars.push_back({n, type_of_new()});
            Expr e = nonliteral(2 + pick(3), false);
            /* C leaves an int overflow undefined: long statements stay
             * inside 32 bits for every input, or become a plain sum. */
            for (int tries = 0; kind_ == 'L' && bound(e) >= 1073741824.0; tries++)
                e = tries < 20 ? nonliteral(2 + pick(3), false) : bin('+', leaf_var(), leaf_var());
            if (kind_ == 'L')
                bound_[n] = bound(e);
            p.statements.push_back({n, e});
            if (t < temps) {
                readable_.push_back(n);
                temps_.push_back(n);
            }
        }
        /* Every input is read somewhere: the ones left over join the last
         * statement as a sum. */
        std::set<std::string> used;
        std::function<void(const Expr &)> uses = [&](const Expr &e) {
            if (e.kind == Expr::Var)
                used.insert(e.name);
            for (const Expr &k : e.kids)
                uses(k);
        };
        for (const auto &st : p.statements)
            uses(st.second);
        for (const std::string &n : inputs_)
            if (!used.count(n)) {
                Expr &last = p.statements.back().second;
                last = bin('+', last, var(n));
            }
        return p;
    }

private:
    std::mt19937 rng_;
    char kind_;
    std::vector<std::string> readable_, inputs_, temps_;
    std::map<std::string, double> bound_; /* largest magnitude of a long */

    double bound(const Expr &e)
    {
        if (e.kind == Expr::Var)
            return bound_.at(e.name);
        if (e.kind == Expr::Lit)
            return std::fabs(e.value);
        double a = bound(e.kids[0]), b = bound(e.kids[1]);
        return e.op == '*' ? a * b : a + b;
    }

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    int long_names_ = -1;

    /* Short names, or (one program in five) names of up to 31 characters
     * in mixed case, which are all the scanner keeps. */
    std::string name(const std::string &kind, int i)
    {
        if (long_names_ < 0)
            long_names_ = pick(5) == 0;
        if (!long_names_)
            return kind + std::to_string(i);
        std::string n = (kind == "a"   ? "Input_Sample_"
                         : kind == "t" ? "partial_Result_"
                                       : "OUTPUT_value_") +
                        std::to_string(i) + "_";
        return n + std::string(31 - n.size(), 'Q');
    }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

    char type_of_new()
    {
        if (kind_ == 'L')
            return 'l';
        if (kind_ == 'M')
            return chance(0.5) ? 'f' : 'd';
        return 'f';
    }

    Expr var(const std::string &n)
    {
        Expr e;
        e.kind = Expr::Var;
        e.name = n;
        return e;
    }
    Expr bin(char op, Expr a, Expr b)
    {
        Expr e;
        e.kind = Expr::Bin;
        e.op = op;
        e.kids = {std::move(a), std::move(b)};
        return e;
    }

    Expr leaf_var()
    {
        if (!temps_.empty() && chance(0.4))
            return var(temps_[pick((int)temps_.size())]);
        return var(readable_[pick((int)readable_.size())]);
    }

    Expr literal()
    {
        static const char *const reals[] = {"2.5",    "0.5",      "0.125", ".75",       "3.",
                                            "1.5e+2", "2.5e-1",   "0.1",   "1.0e-3",    "7.25",
                                            "0.0",    "16777217", "3",     "10",        "-1.25",
                                            "-3",     "-0.375",   "1.0",   "123456789", "2",
                                            "1.5E+2", ".5e-1",    "2.e+1", "3u",        "10L"};
        /* No unsigned suffix: C would take a negative difference to a
         * huge unsigned value before a double literal meets it. */
        static const char *const longs[] = {"3",  "-7",  "12",    "1000", "0",
                                            "-1", "2.0", "65536", "5"};
        std::string t = kind_ == 'L' ? longs[pick(9)] : reals[pick(25)];
        Expr e;
        e.kind = Expr::Lit;
        e.text = t;
        e.value = std::stod(t);
        e.whole = t.find_first_of(".e") == std::string::npos;
        return e;
    }

    Expr leaf() { return chance(0.15) ? literal() : leaf_var(); }

    /* A sum or product of many terms, as one left-nested chain. */
    Expr chain(char op, int terms, int depth)
    {
        Expr e =
            kind_ != 'L' && op == '+' && depth > 0 && chance(0.3) ? product(depth) : leaf_var();
        for (int i = 1; i < terms; i++) {
            Expr t = op == '+' && depth > 0 && chance(0.2) ? product(depth) : leaf();
            e = bin(op == '+' && chance(0.2) ? '-' : op, e, t);
        }
        return e;
    }
    Expr product(int depth) { return bin('*', leaf_var(), depth > 1 ? leaf() : leaf_var()); }

    Expr expr(int depth, bool in_exp)
    {
        if (depth <= 0 || chance(0.2))
            return leaf();
        int r = pick(100);
        if (r < 6 && !in_exp)
            return chain('+', 8 + pick(17), depth - 1);
        if (r < 9 && kind_ != 'L')
            return chain('*', 3 + pick(4), 0);
        if (kind_ != 'L' && r < 24)
            return function(depth, in_exp);
        if (kind_ != 'L' && r < 28) {
            Expr e;
            e.kind = Expr::Neg;
            e.kids = {nonliteral(depth - 1, in_exp)};
            return e;
        }
        static const char ops[] = {'+', '+', '+', '-', '-', '*', '*', '*', '/'};
        char op = ops[pick(kind_ == 'L' ? 8 : 9)];
        Expr a = expr(depth - 1, in_exp), b = expr(depth - 1, in_exp);
        if (a.kind == Expr::Lit && b.kind == Expr::Lit)
            b = leaf_var();
        /* Long products stay inside 32 bits. */
        if (kind_ == 'L' && op == '*' && (depth > 2))
            op = '+';
        return bin(op, a, b);
    }

    Expr nonliteral(int depth, bool in_exp)
    {
        Expr e = expr(depth, in_exp);
        return e.kind == Expr::Lit ? leaf_var() : e;
    }

    Expr function(int depth, bool in_exp)
    {
        static const char *const names[] = {"sqrt", "invsqr", "inv", "exp", "log", "fabs", "ldexp"};
        std::string n = names[pick(7)];
        if (in_exp && n == "exp")
            n = "fabs";
        Expr e;
        e.kind = Expr::Fn;
        e.name = n;
        if (n == "exp") {
            e.kids = {nonliteral(std::min(depth - 1, 1), true)};
            return e;
        }
        Expr arg = nonliteral(depth - 1, in_exp);
        if ((n == "sqrt" || n == "log" || n == "invsqr") && chance(0.6)) {
            Expr f;
            f.kind = Expr::Fn;
            f.name = "fabs";
            f.kids = {arg};
            arg = f;
        }
        if (n == "ldexp") {
            e.exponent = pick(13) - 6;
            static const char *const forms[] = {"%d", "%d.7", "%d.0"};
            char b[16];
            snprintf(b, sizeof b, forms[pick(3)], e.exponent);
            e.text = b;
        }
        e.kids = {arg};
        return e;
    }
};

int precedence(const Expr &e)
{
    if (e.kind == Expr::Bin)
        return e.op == '+' || e.op == '-' ? 1 : 2;
    return 3;
}

std::string print(const Expr &e, std::mt19937 &rng)
{
    auto wrap = [&](const Expr &k, bool need) {
        std::string s = print(k, rng);
        return need || (k.kind == Expr::Bin && rng() % 10 == 0) ? "(" + s + ")" : s;
    };
    switch (e.kind) {
    case Expr::Var:
        return e.name;
    case Expr::Lit:
        return rng() % 10 == 0 ? "(" + e.text + ")" : e.text;
    case Expr::Neg:
        return "-" + wrap(e.kids[0], e.kids[0].kind != Expr::Var && e.kids[0].kind != Expr::Fn);
    case Expr::Fn:
        return e.name + "(" + print(e.kids[0], rng) + (e.name == "ldexp" ? ", " + e.text : "") +
               ")";
    case Expr::Bin:
        break;
    }
    /* The right operand keeps its parentheses at equal precedence: C
     * rounds (a + b) + c and a + (b + c) differently. */
    return wrap(e.kids[0], precedence(e.kids[0]) < precedence(e)) + " " + e.op + " " +
           wrap(e.kids[1], precedence(e.kids[1]) <= precedence(e));
}

/* The value of an expression (in long double) with a bound of its
 * rounding error: each operation rounds in the narrower of its C type and
 * the type numconv gives it (a literal takes the other operand's type, a
 * function its argument's), by at most one unit in the last place, and
 * the errors of the operands carry through by the operation's own rule.
 * C and the datapath each stay inside the bound of the exact value. */
struct Value {
    long double v, err;
    char tc, tn;          /* C's and numconv's type: 'l' 'f' 'd', '?' a literal */
    bool outside = false; /* some result fell outside the normal range */
};

/* Outside the normal range of either type: the cores flush results below
 * it to zero, and a function numconv computes in single precision
 * overflows where C's double one does not. */
bool beyond_normal(long double r, char a, char b)
{
    bool single = a == 'f' || b == 'f';
    long double least = single ? FLT_MIN : DBL_MIN, most = single ? FLT_MAX : DBL_MAX;
    return r != 0 && (fabsl(r) < least || fabsl(r) > most / 4);
}

const long double kInf = HUGE_VALL;

long double unit(char t)
{
    return t == 'f' ? ldexpl(1, -23) : t == 'd' ? ldexpl(1, -51) : 0;
}

/* The larger unit of the two types. */
long double unit(char a, char b)
{
    return std::max(unit(a), unit(b));
}

char wider(char a, char b)
{
    if (a == '?')
        return b;
    if (b == '?')
        return a;
    if (a == 'd' || b == 'd')
        return 'd';
    return a == 'f' || b == 'f' ? 'f' : 'l';
}

long double wrap32(long double v)
{
    return (int32_t)(uint32_t)(int64_t)v;
}

long double call(const std::string &f, long double x, int e)
{
    return f == "sqrt"     ? sqrtl(x)
           : f == "invsqr" ? 1.0L / sqrtl(x)
           : f == "inv"    ? 1.0L / x
           : f == "exp"    ? expl(x)
           : f == "log"    ? logl(x)
           : f == "fabs"   ? fabsl(x)
                           : ldexpl(x, e);
}

Value evaluate(const Expr &e, const std::map<std::string, Value> &vars)
{
    switch (e.kind) {
    case Expr::Var:
        return vars.at(e.name);
    case Expr::Lit:
        return {e.value, 0, e.whole ? 'l' : 'd', '?'};
    case Expr::Neg: {
        Value a = evaluate(e.kids[0], vars);
        return {-a.v, a.err, a.tc, a.tn, a.outside};
    }
    case Expr::Fn: {
        Value a = evaluate(e.kids[0], vars);
        /* C's math functions work in double; every one here is monotone
         * on each side of its pole, so the ends of the argument's range
         * bound the result's. */
        long double r = call(e.name, a.v, e.exponent);
        long double lo = call(e.name, a.v - a.err, e.exponent),
                    hi = call(e.name, a.v + a.err, e.exponent);
        bool crosses = a.err > 0 && (a.v - a.err) * (a.v + a.err) <= 0 && e.name != "exp" &&
                       e.name != "ldexp" && e.name != "fabs";
        long double err = crosses ? kInf : std::max(fabsl(lo - r), fabsl(hi - r));
        return {r, err + fabsl(r) * unit('d', a.tn), 'd', a.tn,
                a.outside || beyond_normal(r, 'd', a.tn)};
    }
    case Expr::Bin:
        break;
    }
    Value a = evaluate(e.kids[0], vars), b = evaluate(e.kids[1], vars);
    char tc = wider(a.tc, b.tc), tn = wider(a.tn, b.tn);
    long double u = unit(tc, tn);
    /* A literal converts into the operation's type. */
    long double ea = a.err + (a.tn == '?' ? fabsl(a.v) * u : 0),
                eb = b.err + (b.tn == '?' ? fabsl(b.v) * u : 0);
    if (tc == 'l' && tn == 'l') {
        long double r = e.op == '+' ? a.v + b.v : e.op == '-' ? a.v - b.v : a.v * b.v;
        return {wrap32(r), 0, tc, tn, false};
    }
    long double r, err;
    switch (e.op) {
    case '+':
        r = a.v + b.v, err = ea + eb;
        break;
    case '-':
        r = a.v - b.v, err = ea + eb;
        break;
    case '*':
        r = a.v * b.v, err = fabsl(a.v) * eb + fabsl(b.v) * ea + ea * eb;
        break;
    default:
        r = a.v / b.v;
        err = fabsl(b.v) > eb ? (ea + fabsl(r) * eb) / (fabsl(b.v) - eb) : kInf;
    }
    return {r, err + fabsl(r) * u, tc, tn, a.outside || b.outside || beyond_normal(r, tc, tn)};
}

/* The allowance of each output: twice its error bound; NaN where the
 * bound is unbounded, where the range reaches past the format, or where
 * the value is not finite and the bound is not 0. */
Slack slack_of(const RandomProgram &prog)
{
    return [prog](const std::vector<Port> &ins, const std::vector<uint64_t> &bits,
                  const std::vector<Port> &outs) {
        std::map<std::string, Value> vars;
        std::map<std::string, char> type;
        for (const auto &[n, t] : prog.vars)
            type[n] = t;
        for (size_t k = 0; k < ins.size(); k++) {
            char t = type[ins[k].name];
            vars[ins[k].name] = {value_of(ins[k], bits[k]), 0, t, t};
        }
        for (const auto &[n, e] : prog.statements) {
            Value v = evaluate(e, vars);
            char t = type[n];
            /* C rounds into the variable's type; numconv may not. */
            /* Readers are typed by the declaration in numconv as in C. */
            vars[n] = {v.v, v.err + fabsl(v.v) * unit(t), t, t,
                       v.outside || beyond_normal(v.v, t, t) || beyond_normal(v.v, v.tn, v.tn)};
        }
        std::vector<double> out;
        for (const Port &p : outs) {
            const Value &v = vars.at(p.name);
            long double big = p.type == "Float" ? FLT_MAX : DBL_MAX;
            if (p.type == "Long")
                out.push_back(0);
            else if (v.outside || !std::isfinite(v.v) || !std::isfinite(v.err) ||
                     fabsl(v.v) + v.err > big / 4)
                out.push_back(NAN);
            else
                out.push_back((double)(2 * v.err));
        }
        return out;
    };
}

std::vector<std::string> random_options(std::mt19937 &rng)
{
    auto chance = [&](int percent) { return (int)(rng() % 100) < percent; };
    std::vector<std::vector<std::string>> o;
    if (chance(40))
        o.push_back({"-xc", std::to_string(2 + rng() % 15)});
    for (const char *flag : {"-ds", "-rc", "-rn", "-op", "-ps", "-da", "-ni", "-no", "-sy"})
        if (chance(15))
            o.push_back({flag});
    if (chance(20))
        o.push_back({"-ns", std::to_string(1 + rng() % 3)});
    if (chance(20))
        o.push_back({"-mm", "36"});
    if (chance(30))
        o.push_back({"-mv", std::to_string(rng() % 4)});
    if (chance(20))
        o.push_back({chance(50) ? "-s3" : "-s5"});
    if (chance(5))
        o.push_back({"-fd", "1"});
    std::shuffle(o.begin(), o.end(), rng);
    std::vector<std::string> words;
    for (const auto &w : o)
        words.insert(words.end(), w.begin(), w.end());
    return words;
}

/* The cases of one seed: a float/double program written once with each
 * type, or a mixed or a long one. */
std::vector<SimCase> random_cases(unsigned seed)
{
    std::mt19937 rng(seed * 7919u + 13);
    char kind = seed % 10 == 3 ? 'L' : seed % 10 == 7 ? 'M' : 'F';
    RandomProgram prog = ProgramGenerator(seed, kind).make();
    std::vector<std::string> options = random_options(rng);
    std::string body;
    for (const auto &[n, e] : prog.statements) {
        std::string text = print(e, rng);
        /* Now and then a line break or a comment inside the expression. */
        size_t plus = text.find(" + ", text.size() / 2);
        if (plus != std::string::npos && rng() % 4 == 0)
            text.replace(plus, 3, rng() % 2 ? " +\n      " : " /* sum, continued */ + ");
        body += (body.empty()     ? ""
                 : rng() % 6 == 0 ? "\n  /* next */\n  "
                                  : "\n  ") +
                n + " = " + text + ";";
    }
    std::vector<SimCase> cases;
    for (char as : kind == 'F' ? std::string("fd") : std::string(1, ' ')) {
        RandomProgram typed = prog;
        for (auto &v : typed.vars)
            if (as != ' ')
                v.second = as;
        std::map<char, std::string> decls;
        for (const auto &[n, t] : typed.vars) {
            std::string &d = decls[t];
            d += (d.empty() ? "" : ", ") + n +
                 (n == typed.vars[0].first && !typed.init.empty() ? " = " + typed.init : "");
        }
        std::string decl;
        for (const auto &[t, d] : decls)
            decl += std::string(t == 'f' ? "float " : t == 'd' ? "double " : "long ") + d + ";\n";
        /* numconv skips lines that start with '#', blanks before it too. */
        if (seed % 5 == 1)
            decl = "  #define SCALE 2\n" + decl;
        std::string label = "seed " + std::to_string(seed) + " " +
                            (as == 'f'     ? "float"
                             : as == 'd'   ? "double"
                             : kind == 'L' ? "long"
                                           : "mixed");
        for (const std::string &o : options)
            label += " " + o;
        cases.push_back(
            {label + "\n" + decl, decl, body, options, typed.ranges, {}, slack_of(typed)});
    }
    return cases;
}

/* The given seeds; else those of NUMCONV_RANDOM_SEEDS ("3,17,40-60"),
 * else the range. */
std::vector<SimCase> random_sweep(unsigned first, unsigned last, std::vector<unsigned> seeds = {})
{
    const char *e = getenv("NUMCONV_RANDOM_SEEDS");
    if (seeds.empty() && e) {
        std::istringstream list(e);
        for (std::string item; std::getline(list, item, ',');) {
            unsigned a = 0, b = 0;
            int n = sscanf(item.c_str(), "%u-%u", &a, &b);
            for (unsigned s = a; n >= 1 && s <= (n == 2 ? b : a); s++)
                seeds.push_back(s);
        }
    }
    if (seeds.empty())
        for (unsigned s = first; s <= last; s++)
            seeds.push_back(s);
    std::vector<SimCase> all;
    for (unsigned s : seeds)
        for (SimCase &c : random_cases(s))
            all.push_back(std::move(c));
    return all;
}

} // namespace

/* The long sweep (label sim_full): 300 seeds, 540 programs (480 of them
 * 240 programs as float and as double), each simulated in both languages. */
TEST(NumconvSimFull, RandomPrograms)
{
    simulate(random_sweep(1, 300));
}

/* By hand: NUMCONV_SIM_SOURCE=<file.c> [NUMCONV_SIM_OPTIONS="-xc 2 ..."]
 * simulates one program in both languages against gcc (inputs in [1, 2)). */
TEST(NumconvSimFull, OneProgramByHand)
{
    const char *path = getenv("NUMCONV_SIM_SOURCE");
    if (!path)
        GTEST_SKIP() << "NUMCONV_SIM_SOURCE names no program";
    std::string text = read_file(path);
    size_t main = text.find("void main()\n{\n"), close = text.rfind("}");
    ASSERT_NE(main, std::string::npos);
    size_t first = text.find('\n') + 1, open = main + strlen("void main()\n{\n");
    std::vector<std::string> options;
    std::istringstream words(getenv("NUMCONV_SIM_OPTIONS") ? getenv("NUMCONV_SIM_OPTIONS") : "");
    for (std::string w; words >> w;)
        options.push_back(w);
    simulate(
        {{path, text.substr(first, main - first), text.substr(open, close - open), options, {}}});
}

namespace {

/* One mutation of a valid program's text: a character dropped, doubled
 * or changed, a span cut out, repeated or moved, a token put in (C
 * keywords and operators the grammar knows, literals out of range, deep
 * nesting, long names), or the file cut short. */
std::string mutate(const std::string &text, std::mt19937 &rng)
{
    static const char *const tokens[] = {"if (a0) ",
                                         "while",
                                         "for (;;) ",
                                         "struct s { float x; } ",
                                         "int ",
                                         "long ",
                                         "double ",
                                         "->",
                                         "++",
                                         "--",
                                         "sizeof",
                                         "+=",
                                         "? a0 : ",
                                         ",",
                                         ";",
                                         "{",
                                         "}",
                                         "(",
                                         ")",
                                         "[3]",
                                         "*",
                                         "/",
                                         "%",
                                         "&",
                                         "!",
                                         "~",
                                         "'x'",
                                         "\"s\"",
                                         "0x1F",
                                         "1e5",
                                         "1.0e+999",
                                         "99999999999",
                                         "1.0e-999",
                                         "0",
                                         "-",
                                         "ldexp(a0, 1e+300)",
                                         "sqrt(2.0)",
                                         "inv()",
                                         "fabs(a0, a0)",
                                         "exp(a0) = ",
                                         "return a0;",
                                         "goto l;",
                                         "case 1: ",
                                         "/*",
                                         "*/",
                                         "#define x\n",
                                         "\n#",
                                         "((((((((((((((((((((a0))))))))))))))))))))",
                                         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                                         "float o0;",
                                         "void main() { }",
                                         "entity",
                                         "module",
                                         "sysclk",
                                         "synth0001",
                                         "\t",
                                         "\r",
                                         "\f",
                                         "\\",
                                         "@",
                                         "$",
                                         "`",
                                         "\x01",
                                         "\xff"};
    std::string s = text;
    size_t n = s.size();
    auto at = [&]() { return n ? rng() % n : 0; };
    switch (rng() % 9) {
    case 0:
        if (n)
            s.erase(at(), 1);
        break;
    case 1: {
        size_t i = at();
        s.insert(i, 1, n ? s[i] : ' ');
        break;
    }
    case 2:
        if (n)
            s[at()] = "()+-*/;,{}=.eE0123456789ab \n#'\"_"[rng() % 33];
        break;
    case 3: {
        size_t i = at(), len = 1 + rng() % 40;
        s.erase(i, len);
        break;
    }
    case 4: {
        size_t i = at(), len = 1 + rng() % 60;
        std::string span = s.substr(i, len);
        s.insert(at(), span);
        break;
    }
    case 5: {
        size_t i = at(), len = 1 + rng() % 30;
        std::string span = s.substr(i, len);
        s.erase(i, span.size());
        s.insert(s.empty() ? 0 : rng() % s.size(), span);
        break;
    }
    case 6:
        s.resize(at());
        break;
    default:
        s.insert(at(), tokens[rng() % (sizeof tokens / sizeof *tokens)]);
    }
    return s;
}

/* Runs numconv (sanitizers on) on `source` in `dir`: a crash, a
 * sanitizer report, a hang, a refusal without a message, a file left
 * beside the output, or an output that the language's tool will not
 * analyse (written with status 0, or with status 1 after syntax errors)
 * is a failure. */
int expect_sound_run(const std::string &dir, const std::string &source,
                     const std::vector<std::string> &options, bool verilog,
                     const std::string &label)
{
    write_file(dir + "/prog.c", source);
    std::vector<std::string> argv = {"/usr/bin/timeout", "60", NUMCONV_BIN, "prog.c"};
    argv.insert(argv.end(), options.begin(), options.end());
    if (verilog)
        argv.push_back("-vlg");
    RunResult r = run_program(dir, argv);
    std::string said = r.out + r.err;
    SCOPED_TRACE(label + "\n" + source + "\n" +
                 said.substr(said.size() > 600 ? said.size() - 600 : 0));
    EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status;
    EXPECT_EQ(said.find("Sanitizer"), std::string::npos);
    EXPECT_EQ(said.find("runtime error"), std::string::npos);
    /* -vlg may be read as the value of an option that lost its own. */
    verilog = file_exists(dir + "/prog.v") || (verilog && !file_exists(dir + "/prog.vhd"));
    const std::string out = verilog ? "prog.v" : "prog.vhd";
    RunResult ls = run_program(dir, {"/bin/ls", "-A", "."});
    for (std::istringstream names(ls.out); std::getline(names, ls.err);)
        EXPECT_TRUE(ls.err == "prog.c" || ls.err == out || ls.err == ".stdout" ||
                    ls.err == ".stderr")
            << "left behind: " << ls.err;
    if (r.status == 1) {
        /* The message: the error count on standard error, or the
         * refusal that ends standard output. */
        std::string tail = r.out.substr(r.out.find_last_not_of(" \n") == std::string::npos
                                            ? 0
                                            : r.out.rfind('\n', r.out.find_last_not_of(" \n")) + 1);
        EXPECT_TRUE(!r.err.empty() || (!tail.empty() && tail[0] != '*'))
            << "status 1 without a message";
        /* A run with syntax errors writes what the parser kept. */
        if (!file_exists(dir + "/" + out))
            return 1;
    } else if (r.status != 0) {
        return r.status;
    }
    EXPECT_TRUE(file_exists(dir + "/" + out));
    RunResult a = verilog ? run_program(dir, {"/bin/sh", "-c",
                                              "iverilog -g2005 -I'" NUMCONV_TEST_DIR
                                              "/hdl/models' -t null '" NUMCONV_TEST_DIR
                                              "/hdl/models/qcf_models.v' prog.v"})
                          : run_program(dir, {"/bin/sh", "-c",
                                              "ghdl -a -fsynopsys --workdir=. '" NUMCONV_TEST_DIR
                                              "/hdl/qcf_stubs.vhd' prog.vhd"});
    EXPECT_EQ(a.status, 0) << "status " << r.status << " with an output that does not analyse:\n"
                           << a.err << a.out;
    return r.status;
}

/* `count` mutations of random programs, alternating the languages. */
void fuzz(unsigned first_seed, int count)
{
    if (!tool_present("iverilog") || !tool_present("ghdl"))
        GTEST_SKIP() << "iverilog or ghdl missing";
    ScratchDir work;
    std::mt19937 rng(first_seed);
    int compiled = 0, refused = 0, written = 0;
    for (int i = 0; i < count && !testing::Test::HasFailure(); i++) {
        unsigned seed = first_seed + (unsigned)i / 8;
        std::vector<SimCase> cases = random_cases(seed);
        const SimCase &c = cases[rng() % cases.size()];
        std::string text = source_of(c);
        int mutations = 1 + (int)(rng() % 3);
        for (int m = 0; m < mutations; m++)
            text = mutate(text, rng);
        std::vector<std::string> options = c.options;
        if (rng() % 10 == 0 && !options.empty())
            options.pop_back(); /* a value option may lose its value */
        std::string dir = work.file("m" + std::to_string(i));
        std::filesystem::create_directory(dir);
        int status =
            expect_sound_run(dir, text, options, i % 2 == 1,
                             "mutation " + std::to_string(i) + " of seed " + std::to_string(seed));
        (status == 0 ? compiled : refused)++;
        written += status == 1 && (file_exists(dir + "/prog.v") || file_exists(dir + "/prog.vhd"));
        std::filesystem::remove_all(dir);
    }
    std::cout << "  " << compiled + refused << " mutated programs: " << compiled << " compiled, "
              << refused << " refused (" << written << " of them written after syntax errors)\n";
}

} // namespace

/* A small share of the sweep and the fuzz for every run: a mixed and a
 * long program among them, and options in combinations the tables above
 * do not have. */
TEST(NumconvSim, RandomProgramsSample)
{
    simulate(random_sweep(1, 0, {5, 7, 13, 47}));
}

TEST(NumconvFuzz, MutatedProgramsSample)
{
    fuzz(90001, 80);
}

/* The long fuzz (label sim_full): 4000 mutated programs. */
TEST(NumconvFuzzFull, MutatedProgramsAreRefusedOrSound)
{
    fuzz(1, 4000);
}

namespace {

/* The settings that the options give, read as the driver reads them. */
std::map<std::string, int> option_settings(const std::vector<std::string> &o)
{
    std::map<std::string, int> s = {{"ds", 0}, {"rc", 0},  {"rn", 0},  {"op", 1},
                                    {"ps", 1}, {"ns", 3},  {"nss", 2}, {"ni", 0},
                                    {"no", 0}, {"dev", 0}, {"mv", 1},  {"mm", 32}};
    for (size_t i = 0; i < o.size(); i++) {
        const std::string &w = o[i];
        int v = i + 1 < o.size() ? atoi(o[i + 1].c_str()) : 0;
        if (w == "-ds" || w == "-rc" || w == "-rn" || w == "-ni")
            s[w.substr(1)] = 1;
        else if (w == "-no")
            s["no"] = s["ni"] ? 0 : 1;
        else if (w == "-op" || w == "-ps")
            s[w.substr(1)] = 0;
        else if (w == "-s3" || w == "-s5")
            s["dev"] = w == "-s3" ? 1 : 2;
        else if (w == "-ns")
            s["ns"] = v, s["nss"] = v == 3 ? 2 : v, i++;
        else if (w == "-mv" || w == "-mm")
            s[w.substr(1)] = v, i++;
        else if (w == "-xc" || w == "-fd")
            i++;
    }
    return s;
}

/* A node's first consumer as the passes before the delays saw it. */
const Node *first_consumer(const Graph &g, const Node &n)
{
    const Node *c = n.edges.empty() ? nullptr : &g.at(n.edges[0].first);
    while (c && c->kind() == "delay" && !c->edges.empty())
        c = &g.at(c->edges[0].first);
    return c;
}

/* The latency that the attribute and mapping tables give a node, or -1
 * for a node they give none. */
int table_latency(const Graph &g, const Node &n, std::map<std::string, int> s)
{
    int ds = s["ds"], rc = s["rc"], rn = s["rn"], op = s["op"], ps = s["ps"], ns = s["ns"],
        nss = s["nss"], dev = s["dev"], mv = s["mv"];
    const Node *c = first_consumer(g, n);
    std::string cn = c ? c->name() : "", ct = c ? c->type() : "";
    bool one = n.num("fanout") == 1, muldiv = cn == "*" || cn == "/";
    const std::string core = n.core(), name = n.name(), type = n.type();
    if (n.kind() == "cast") {
        std::map<std::string, int> t = {{"castftox", cn == "/" ? 1 : op + 1},
                                        {"castftoy", cn == "/" ? 3 : 2},
                                        {"castdtoy", muldiv               ? op + 1
                                                     : rc == 0 && op == 0 ? 1
                                                                          : ds * rc + 2},
                                        {"castdtox", ds * rc + 4},
                                        {"castxtod", (ds + 1) * rc + ds + 7},
                                        {"castxtof", 2 * nss + 3},
                                        {"castxtoy", 0},
                                        {"castytod", (2 * ds + 1) * rc + ns + 4},
                                        {"castytof", 2 * nss + 5},
                                        {"castytox", 2},
                                        {"castdtof", 1},
                                        {"castftod", 1}};
        return t.count(core) ? t[core] : -1;
    }
    if (core == "qcf_normfp1x")
        return cn == "/" ? nss + 3 : cn == "*" ? (s["ni"] ? nss + 2 : 1) : rn + nss + 2;
    if (core == "qcf_normfp2x")
        return rn * ds + rn + ds * rc + ns + 3;
    if (n.kind() == "delay")
        return -1;
    if (type == "Long")
        return name == "*" || name == "+" || name == "-" ? 3 : -1;
    if (type == "Float" && name == "*")
        return (mv < 3 ? 4 : 3) - (dev == 2 ? 1 : 0);
    std::map<std::string, int> f = {{"sqrt", 28}, {"invsqr", 19}, {"inv", 14}, {"exp", 16},
                                    {"log", 21},  {"ldexp", 2},   {"fabs", 1}, {"negate", 1}};
    std::map<std::string, int> d = {{"sqrt", 57},
                                    {"invsqr", 2 * ds + 32 - (ds + 1) * dev},
                                    {"inv", (rc - dev) * (ds + 1) + 2 * ds + 20},
                                    {"exp", (rc - 2 * dev) * (ds + 1) + 2 * ds + 20},
                                    {"log", (ds + 1) * rc + 7 * ds + 27},
                                    {"ldexp", 2},
                                    {"fabs", 1},
                                    {"negate", 1}};
    if (type == "Float")
        return f.count(name) ? f[name] : -1;
    if (type == "Double")
        return d.count(name) ? d[name] : -1;
    if (type == "XFloat") {
        if (name == "+" || name == "-")
            return op + ps + 3;
        if (name == "*")
            return one && ct == "Float" ? 5 : one && ct == "XFloat" && muldiv ? 4 : s["no"] + 3;
        if (name == "/")
            return one && ct == "Float" ? rc + 13 : 13;
    }
    if (type == "YDouble") {
        if (name == "+" || name == "-")
            return ds + ps + 4;
        int b = rc == 0 && op == 1 ? 1 : rc == 1 && ds == 0 ? 1 : rc == 1 && ds == 1 ? 2 : 0;
        if (name == "*")
            return one && ct == "Double" ? (ds + 1) * rc - 2 * dev + 7
                   : one && muldiv       ? 7 - 2 * dev
                                         : b + 2 * (3 - dev);
        if (name == "/")
            return one && ct == "Double" ? (ds + 1) * rc - (2 * ds + 1) * dev + 4 * ds + 21
                   : one && muldiv       ? 4 * ds + 20 - (2 * ds + 1) * dev
                                         : (rc + 4) * ds - (2 * ds + 1) * dev + 20;
    }
    return -1;
}

} // namespace

/* Every node of every random program (label sim_full) has the latency
 * that the attribute and mapping tables give it, and every depth is its
 * latency plus the deepest of its sources. */
TEST(NumconvOptFull, RandomProgramLatenciesFollowTheTables)
{
    int checked = 0;
    for (const SimCase &c : random_sweep(1, 300)) {
        Compile run(source_of(c), c.options);
        ASSERT_EQ(run.run.status, 0) << c.label << run.run.out;
        Graph g = run.graph();
        std::map<std::string, int> s = option_settings(c.options);
        for (const auto &[i, n] : g.nodes) {
            if (n.num("removed"))
                continue;
            int want = table_latency(g, n, s);
            if (want >= 0) {
                EXPECT_EQ(n.num("latency"), want) << c.label << ": node " << i << " " << n.name()
                                                  << " " << n.core() << " " << n.type() << "\n"
                                                  << c.body;
                checked++;
            }
            int deepest = 0;
            for (const Input &in : n.in)
                if (in.src >= 0)
                    deepest = std::max(deepest, g.at(in.src).num("depth"));
            if (!g.is_input(n) && !(n.in.size() == 1 && n.in[0].constant)) {
                EXPECT_EQ(n.num("depth"), deepest + n.num("latency")) << c.label << ": node " << i;
            }
        }
    }
    std::cout << "  " << checked << " nodes checked against the tables\n";
}
