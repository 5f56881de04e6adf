// Generated adder trees simulated with the cell models: every tree of 1
// to 17 inputs must give the exact sum of its signed inputs, at the
// latency its levels and pipe depth imply and within its reported width.
#include "harness.h"
#include "../support.h"

#include "netlist/tree_gen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

using namespace tapemit_test;
using namespace tapemit_sim;

namespace {

// Seventeen is one more than 16, so a tree of two-input adders needs a fifth level (17, 9, 5, 3,
// 2, 1) and the last adder of a level can be left short of inputs.
constexpr int MAX_INPUTS = 17;
// Samples in the stimulus. The enable list is twice as long, so that runs with gaps can still get
// through them.
constexpr int CYCLES = 48;

// The values index variant_names and the tests loop from PLAIN to TREE223, so both lists must keep
// the same order and stay contiguous.
enum variant { PLAIN, NOGCE, TREE2, TREE3, TREE23, TREE223 };
const char *const variant_names[] = {"tree2_plain", "tree2_nogce", "tree2",
                                     "tree3",       "tree23",      "tree223"};

// Levels of two inputs per adder before the three-input levels.
int two_levels(variant v)
{
    // The large value stands for no limit: the first three variants never reach a three-input
    // level.
    return v == TREE3 ? 0 : v == TREE23 ? 1 : v == TREE223 ? 2 : 1 << 20;
}

// Each level turns m nodes into m / r rounded up, until one is left. TREE23 with 17 inputs goes
// 17, 9, 3, 1, which is 3 levels. A single input still counts as one level, so it is expected to
// be delayed like any other tree.
int levels_of(variant v, int n)
{
    int levels = 0;
    for (int m = n;; ++levels) {
        int r = levels >= two_levels(v) ? 3 : 2;
        int c = (m + r - 1) / r;
        if (c == 1)
            return levels + 1;
        m = c;
    }
}

bool generate(tree_gen &g, variant v, std::string &text)
{
    switch (v) {
    case PLAIN:
        return g.gen_tree2_plain(text);
    case NOGCE:
        return g.gen_tree2_nogce(text);
    case TREE2:
        return g.gen_tree2(text);
    case TREE3:
        return g.gen_tree3(text);
    case TREE23:
        return g.gen_tree23(text);
    default:
        return g.gen_tree223(text);
    }
}

// The names built here must match the wires run_trees declares: for n = 5 the inputs are t5_in_0_n
// and up, and the result is t5_res. Having n in every name lets all the trees share one module.
void configure(tree_gen &g, variant v, int n, int width, int depth)
{
    const std::string t = "t" + std::to_string(n);
    g.set_num_inputs(n);
    g.set_in_width(width);
    g.set_pipe_depth(depth);
    g.set_in_prefix(t + "_in_");
    g.set_in_suffix("_n");
    g.set_tree_name(t + "_node");
    g.set_level_sep("_l_");
    g.set_node_sep("_n_");
    g.set_result_name(t + "_res");
    g.set_inst_prefix("U" + t + "add");
    // Depth 0 changes only the level 0 cell name, and only for the variants other than PLAIN and
    // NOGCE, which keep the same names at every depth.
    const std::string k = depth == 0 ? "_c_cen" : "_lpm_cen";
    if (v == PLAIN || v == NOGCE) {
        g.set_ports2("ain", "bin", "res");
        g.set_width_growth(1);
        g.set_cell_name("sadd");
        g.set_cell_name_l0("sadd_lpm");
        g.set_cell_name_l1("sadd");
    } else if (v == TREE2) {
        g.set_ports2("ain", "bin", "res");
        g.set_width_growth(1);
        g.set_cell_name("sadd_reg_top_cen");
        g.set_cell_name_l0("sadd" + k);
        g.set_cell_name_l1("sadd_cen");
    } else {
        g.set_ports3("ain", "bin", "cin", "res");
        // Three signed values need two more bits: at width 4 the lowest sum is -24, which does not
        // fit 5 bits but does fit 6.
        g.set_width_growth(2);
        g.set_cell_name("tsadd_cen");
        // The two-input levels come first, so TREE3 starts with a three-input cell, TREE23
        // switches at level 1, and TREE223 still has a two-input cell there.
        g.set_cell_name_l0(two_levels(v) > 0 ? "sadd" + k : "tsadd" + k);
        g.set_cell_name_l1(two_levels(v) > 1 ? "sadd_cen" : "tsadd_lpm_reg_top_cen");
    }
}

// One simulation: the trees of 1..MAX_INPUTS inputs side by side on the
// same stimulus, with clock-enable gaps for the cells that have one.
void run_trees(variant v, int width, int depth, unsigned seed)
{
    SCOPED_TRACE(std::string(variant_names[v]) + " width " + std::to_string(width) + " depth " +
                 std::to_string(depth));
    std::mt19937 rng(seed);
    const int64_t hi = (int64_t(1) << (width - 1)) - 1, lo = -hi - 1;
    std::vector<std::vector<int64_t>> in(CYCLES, std::vector<int64_t>(MAX_INPUTS));
    // Samples 2 and 3 of every ten put the highest and then the lowest value on all inputs at
    // once. This drives each sum to both ends of its range, 119 and -136 for 17 inputs of width 4,
    // where a result one bit too narrow would show.
    for (int c = 0; c < CYCLES; ++c)
        for (int i = 0; i < MAX_INPUTS; ++i)
            in[size_t(c)][size_t(i)] = c % 10 == 2   ? hi
                                       : c % 10 == 3 ? lo
                                                     : lo + int64_t(rng() % uint64_t(hi - lo + 1));
    const bool gaps = v != PLAIN && v != NOGCE;
    std::vector<int> en(CYCLES * 2);
    for (int &e : en)
        e = gaps ? (rng() % 4 != 0) : 1;

    scratch_dir d;
    std::ostringstream vin, ven;
    // Values are masked to the input width, so -8 at width 4 is written as 8. The order is sample
    // by sample, which the bench relies on when it reads word cyc * 17 + i.
    for (const auto &row : in)
        for (int64_t x : row)
            vin << std::hex << (uint64_t(x) & ((uint64_t(1) << width) - 1)) << "\n";
    for (int e : en)
        ven << e << "\n";
    write_file(d / "vin.hex", vin.str());
    write_file(d / "ven.bin", ven.str());

    std::ostringstream tb;
    tb << "module tb;\nreg clk = 0; reg clk_en = 0; integer cyc = 0; integer tick = 0; reg shown = 0;\n"
       << "reg [" << width - 1 << ":0] vin [0:" << CYCLES * MAX_INPUTS - 1 << "];\n"
       << "reg ven [0:" << CYCLES * 2 - 1 << "];\n"
       << "initial begin $readmemh(\"vin.hex\", vin); $readmemb(\"ven.bin\", ven); end\n";
    // cyc reaches CYCLES before the bench stops, so the index is held at the last sample to keep
    // it inside the memory.
    for (int i = 0; i < MAX_INPUTS; ++i)
        tb << "wire [" << width - 1 << ":0] in_" << i << " = vin[(cyc < " << CYCLES
           << " ? cyc : " << CYCLES - 1 << ") * " << MAX_INPUTS << " + " << i << "];\n";
    std::vector<int> widths(MAX_INPUTS + 1), lat(MAX_INPUTS + 1);
    for (int n = 1; n <= MAX_INPUTS; ++n) {
        for (int i = 0; i < n; ++i)
            tb << "wire [" << width - 1 << ":0] t" << n << "_in_" << i << "_n = in_" << i << ";\n";
        tree_gen g;
        configure(g, v, n, width, depth);
        std::string text;
        ASSERT_TRUE(generate(g, v, text));
        tb << text << "\n";
        widths[size_t(n)] = g.get_result_width();
        // Every level is taken to cost depth clocks: TREE3 with 17 inputs has 3 levels, so depth 3
        // gives a latency of 9.
        lat[size_t(n)] = levels_of(v, n) * depth;
        // The probe fails a run on X while done is high, so done waits until enabled clocks have
        // carried the first sample through the pipe.
        tb << "x_probe #(.W(" << widths[size_t(n)] << ")) xp" << n << " (.clk(clk), .done(cyc > "
           << lat[size_t(n)] << "), .v(t" << n << "_res));\n";
    }
    // clk_en changes on the falling edge and is therefore steady at the rising edge that uses it.
    // The results are printed on the next falling edge, and only if that rising edge was enabled,
    // so a gap adds no line. By then cyc has moved on, hence cyc - 1 for the sample just taken.
    tb << "always #5 clk = ~clk;\n"
       << "always @(negedge clk) begin clk_en <= ven[tick]; tick <= tick + 1;\n"
       << "  if (shown) begin $write(\"R %0d\", cyc - 1);";
    for (int n = 1; n <= MAX_INPUTS; ++n)
        tb << " $write(\" %0d\", $signed(t" << n << "_res));";
    tb << " $write(\"\\n\"); end\n"
       << "  if (tick == " << CYCLES * 2 - 1 << " || cyc == " << CYCLES << ") $finish; end\n"
       << "always @(posedge clk) begin shown <= clk_en; if (clk_en) cyc <= cyc + 1; end\n"
       << "endmodule\n";
    write_file(d / "tb.v", tb.str());

    std::vector<std::string> files = cell_files();
    files.push_back("tb.v");
    sim_run s = simulate(d.path(), files, "tb");
    ASSERT_TRUE(s.ok()) << s.report();

    // Each "R c" line shows the results once the clock after sample c has
    // been taken: a tree of latency l shows the sum of sample c + 1 - l
    // (combinational trees show the sample now at the inputs, c + 1).
    std::istringstream out(s.output);
    std::string line;
    int checked = 0;
    while (std::getline(out, line)) {
        if (line.rfind("R ", 0) != 0)
            continue;
        std::istringstream f(line.substr(2));
        int c;
        f >> c;
        for (int n = 1; n <= MAX_INPUTS; ++n) {
            long long got;
            // The value is read before the range check, since skipping it would shift the columns
            // of all the larger trees.
            f >> got;
            // With latency 3, line R 5 shows the sum of sample 3. A negative number means the pipe
            // is not yet full, and CYCLES itself comes up on the last line of a tree with latency
            // 0.
            int sample = c + 1 - lat[size_t(n)];
            if (sample < 0 || sample >= CYCLES)
                continue;
            int64_t want = 0;
            for (int i = 0; i < n; ++i)
                want += in[size_t(sample)][size_t(i)];
            EXPECT_EQ(got, want) << "inputs " << n << " sample " << sample;
            const int64_t lim = int64_t(1) << (widths[size_t(n)] - 1);
            EXPECT_TRUE(want >= -lim && want < lim) << "width " << widths[size_t(n)];
            ++checked;
        }
    }
    // Without this, a run that printed no result lines would pass with nothing compared.
    EXPECT_GT(checked, MAX_INPUTS * 10);
}

} // namespace

TEST(TapemitTreeSim, ExactSums)
{
    unsigned seed = 1;
    for (int v = PLAIN; v <= TREE223; ++v)
        for (int width : {4, 16})
            run_trees(variant(v), width, v == TREE2 ? 0 : 1, seed++);
    run_trees(TREE2, 9, 2, seed++);
    run_trees(TREE3, 9, 3, seed++);
}

TEST(TapemitTreeSimFull, ExactSumsSweep)
{
    unsigned seed = 100;
    for (int v = PLAIN; v <= TREE223; ++v)
        for (int width : {2, 3, 5, 8, 12, 20, 24})
            for (int depth = 0; depth <= 3; ++depth)
                run_trees(variant(v), width, depth, seed++);
}

// The harness itself: what must fail a run does, and the reference
// trimming follows its four rules.
TEST(TapemitSimHarness, FailuresAndTrimming)
{
    struct bench_case {
        const char *text;
        bool ok;
        std::vector<std::string> allowed = {};
    } cases[] = {
        {"module tb; wire [3:0] a = 4'd3; initial begin #1 $display(\"%0d\", a); $finish; end endmodule",
         true},
        // An implicit net.
        {"module tb; wire [3:0] a = 4'd3; sadd_cen u (.clk(1'b0), .gclk_en(1'b1), .ain(a), .bin(a), .res(r));\n"
         "defparam u.IN_WIDTH = 4; initial begin #1 $finish; end endmodule",
         false},
        // A port width mismatch.
        {"module tb; wire [3:0] a = 4'd3; wire [7:0] r;\n"
         "sadd_cen u (.clk(1'b0), .gclk_en(1'b1), .ain(a), .bin(a), .res(r));\n"
         "defparam u.IN_WIDTH = 4; initial begin #1 $finish; end endmodule",
         false},
        // X while done.
        {"module tb; reg clk = 0; reg [3:0] v; x_probe #(.W(4)) p (.clk(clk), .done(1'b1), .v(v));\n"
         "initial begin #1 clk = 1; #1 $finish; end endmodule",
         false},
        // A parameter the cell does not have, or an instance that does not
        // exist, whatever the allowed warnings say.
        {"module tb; wire [3:0] a = 4'd3; wire [4:0] r;\n"
         "sadd_cen u (.clk(1'b0), .gclk_en(1'b1), .ain(a), .bin(a), .res(r));\n"
         "defparam u.IN_WIDTH = 4; defparam u.C32 = 1; initial begin #1 $finish; end endmodule",
         false,
         {"warning"}},
        {"module tb; wire [3:0] a = 4'd3; wire [4:0] r;\n"
         "sadd_cen u (.clk(1'b0), .gclk_en(1'b1), .ain(a), .bin(a), .res(r));\n"
         "defparam u.IN_WIDTH = 4; defparam v.IN_WIDTH = 4; initial begin #1 $finish; end endmodule",
         false,
         {"warning"}},
    };
    // Each bench is compiled with the real cell models, and only the overall verdict is compared
    // with the expected one.
    for (const bench_case &c : cases) {
        SCOPED_TRACE(c.text);
        scratch_dir d;
        write_file(d / "tb.v", c.text);
        std::vector<std::string> files = cell_files();
        files.push_back("tb.v");
        EXPECT_EQ(simulate(d.path(), files, "tb", c.allowed).ok(), c.ok);
    }

    // Every value is 9 bits wide before trimming, so 9 - lose_msb - lose_lsb bits are kept. Losing
    // two high bits leaves -64 to 63, and 100 wraps to 100 - 128 = -28. Unsigned 301 losing one
    // bit at each end rounds to 151 and wraps to 151 - 128 = 23.
    struct trim_case {
        int64_t v;
        int lose_msb, lose_lsb;
        bool round, sat;
        int64_t want;
        bool usn = false; // an unsigned result: 9 bits of magnitude
    } trims[] = {
        {-5, 0, 1, false, false, -3}, // floor
        {-5, 0, 1, true, false, -3},  // half away from zero
        {5, 0, 1, true, false, 3},
        {255, 0, 1, true, false, 127},  // rounding clamps at the top
        {100, 2, 0, false, false, -28}, // wraps into 7 bits
        {100, 2, 0, false, true, 63},   // saturates
        {-100, 2, 0, false, true, -64},
        {301, 0, 1, true, false, 151, true}, // the upper half rounds up
        {511, 0, 1, true, false, 255, true}, // and clamps at the top
        {301, 1, 1, true, false, 23, true},  // wraps into 7 unsigned bits
        {300, 2, 0, false, true, 127, true}, // saturates at the unsigned top
        {300, 2, 0, false, false, 44, true},
    };
    for (const trim_case &t : trims)
        EXPECT_EQ(trim(t.v, 9, t.lose_msb, t.lose_lsb, t.round, t.sat, t.usn), t.want) << t.v;
    // The result is as long as the three-value operand: the last product, 2 * 3 = 6, would be a
    // fourth output and is dropped.
    EXPECT_EQ(convolve({1, 2}, {1, 0, 3}), (std::vector<int64_t>{1, 2, 3}));
}
