// MCV cores under iverilog: whole single-rate cores against the
// convolution, and every branch of the MCV and decimation writers
// elaborated with the cell models (decimators are simulated under the
// generated bench, tapemit_bench_sim_test.cpp).
#include "harness.h"
#include "../support.h"

#include "coef/coef_gen.h"
#include "netlist/mcv_writer.h"
#include "netlist/struct_writer_fir.h"
#include "report/report.h"
#include "settings/design_rule.h"
#include "settings/para_read.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

using namespace tapemit_test;
using namespace tapemit_sim;

namespace {

// Instances the writers leave partly bound on purpose: unused set inputs
// of the set multiplexers, the reset of logic-cell registers outside
// logic-cell data stores, and the write address of a one-unit memory,
// which is one bit wider than its read address.  An interpolating core's
// pacing cell leaves open the ports its multi-rate wrapper instance uses.
const std::vector<std::string> expected_warnings = {
    "mux_16 with dangling input port", "mux_16_cen with dangling input port",
    "tdl_da_lc with dangling input port 3 (rst)", "mr_lrdy_wr with dangling input port 5 (done)"};

struct mcv_case {
    int n = 2; // cycles per sample
    int m = 2; // units
    int taps = 4;
    int sets = 1;
    int store = 0; // arch_coef_store
    int sym = 0;   // 1 symmetric, 2 antisymmetric taps
    int usn = 0;   // unsigned data
    int mult_pipe = 1;
    int adder_pipe = 1;
    int adder_type = 3;
    int dsp_family = 0;
    int data_store = 0;
    int channels = 1;
    int reload = 0;
    int pfx = 0;
    int deci = 0; // decimation factor, 0 single rate
    int blank = 0;
    int dsp_block = 0;
    int trim = 0;
    int ctrl = 1;      // ctrl_flag
    int interp = 0;    // interpolating core of factor 2
    bool gaps = false; // a clock-enable port, driven with random gaps

    std::string name() const
    {
        std::ostringstream s;
        s << "n " << n << " m " << m << " taps " << taps << " sets " << sets << " store " << store
          << " sym " << sym << " usn " << usn << " pipe " << mult_pipe << "/" << adder_pipe
          << " adder " << adder_type << " dspfam " << dsp_family << " ds " << data_store << " ch "
          << channels << " reload " << reload << " pfx " << pfx << " deci " << deci
          << (gaps ? " gaps" : "");
        return s.str();
    }
};

constexpr int data_width = 6, coef_width = 8;

// Random taps of each set (symmetric when asked), in [-100, 100].
std::vector<std::vector<int64_t>> random_taps(const mcv_case &c, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(-100, 100);
    std::vector<std::vector<int64_t>> h(size_t(c.sets), std::vector<int64_t>(size_t(c.taps)));
    for (auto &set : h) {
        for (int t = 0; t < c.taps; ++t)
            set[size_t(t)] = pick(rng);
        if (c.sym == 1)
            for (int t = 0; t < c.taps / 2; ++t)
                set[size_t(c.taps - 1 - t)] = set[size_t(t)];
        if (c.sym == 2) {
            for (int t = 0; t < c.taps / 2; ++t)
                set[size_t(c.taps - 1 - t)] = -set[size_t(t)];
            if (c.taps % 2)
                set[size_t(c.taps / 2)] = 0;
        }
    }
    return h;
}

struct built_core {
    bool ok = false;
    std::string refusal;
    int latency = 0;
    int accum = 0;
};

// Writes "<dir>/lp_st.v" and its memory files for case c with taps h.
built_core build(const mcv_case &c, const std::vector<std::vector<int64_t>> &h,
                 const scratch_dir &d, coef_gen &store, mcv_fields &f)
{
    struct_writer_fir w = small_core(4, data_width, data_width + coef_width + 6);
    w.directory = d.path() + "/";
    w.coef_bit_width = coef_width;
    w.data_unsigned = c.usn;
    w.set_num_sets(c.sets);
    w.num_ch = c.channels;
    w.num_cycles = c.n;
    w.arch_coef_store = c.store;
    w.data_store_code = c.data_store;
    w.arch_no_ctrl = c.gaps ? 0 : 1;
    w.arch_reload_coef = c.reload;
    w.petrafix_selected = c.pfx;
    w.ctrl_flag = c.ctrl;
    if (c.interp) {
        w.rate_mode = 1;
        w.rate_factor = 2;
    }
    w.coef.assign(h[0].begin(), h[0].end());
    w.set_num_taps(c.taps);
    w.coef_symmetry = c.sym;
    w.set_mcv_num_mac(c.m);
    if (c.trim)
        w.set_output_trim(2, 3);
    store.set_tap_count(c.taps);
    for (int s = 0; s < c.sets; ++s) {
        store.add_set();
        for (int t = 0; t < c.taps; ++t)
            store.set_int_tap(s + 1, t, int(h[size_t(s)][size_t(t)]));
    }
    w.store = &store;
    f.mult_pipeline = c.mult_pipe;
    f.adder_pipeline = c.adder_pipe;
    f.adder_type = c.adder_type;
    f.dsp_family_flag = c.dsp_family;
    f.use_dsp_block = c.dsp_block;
    f.blank_gen = c.blank;
    f.odd_length = c.sym ? c.taps % 2 : -1;
    if (c.deci > 0) {
        w.rate_mode = 2;
        w.rate_factor = c.deci;
        w.poly_fact = c.deci;
        f.poly_type = 2;
        f.not_mcv_decimation = 0;
    }
    built_core b;
    b.accum = w.out_bit_width;
    b.ok = write_mcv_core(w, f, d / "lp_st.v", &b.refusal);
    b.latency = f.ctrl_latency;
    return b;
}

// A test bench that registers a sample whenever rdy_to_ld is high (with
// the set of each sample on coef_set) and prints every load edge and
// every result with the edge that loaded it, counting enabled edges.
// With reload words it first streams them into set (sets > 1 ? 1 : 0)
// as the generated bench does: coef_we rises two clocks before the first
// word and falls after the last, one word per clock of clk.
std::string bench(const mcv_case &c, const std::vector<int64_t> &x, const std::vector<int> &set_of,
                  int accum, const std::vector<int64_t> &reload = {})
{
    std::ostringstream tb;
    const size_t count = x.size();
    tb << "module tb;\nreg clk = 0, rst = 1;\nwire rdy, done;\nwire [" << accum - 1 << ":0] y;\n"
       << "reg [" << data_width - 1 << ":0] xs [0:" << count - 1 << "];\n"
       << "reg [3:0] ss [0:" << count - 1 << "];\n"
       << "integer k = 0, edges = 0, seed = 11;\nreg en = 1;\n"
       << "reg [" << data_width - 1 << ":0] x = 0;\n"
       << "reg [3:0] s = 0;\n"
       << "initial begin\n";
    for (size_t i = 0; i < count; ++i)
        tb << "  xs[" << i << "] = " << data_width << "'d"
           << (uint64_t(x[i]) & ((1u << data_width) - 1)) << "; ss[" << i << "] = " << set_of[i]
           << ";\n";
    tb << "end\n";
    if (!reload.empty()) {
        const size_t nw = reload.size();
        tb << "reg coef_we = 0;\nreg [" << coef_width - 1 << ":0] coef_in = 0;\n"
           << "reg [" << coef_width - 1 << ":0] rw [0:" << nw - 1
           << "];\ninteger rc = 0;\ninitial begin\n";
        for (size_t i = 0; i < nw; ++i)
            tb << "  rw[" << i << "] = " << coef_width << "'d"
               << (uint64_t(reload[i]) & ((1u << coef_width) - 1)) << ";\n";
        tb << "end\n"
           << "always @(posedge clk) if (!rst) begin\n"
           << "  rc <= rc + 1;\n"
           << "  coef_we <= rc < " << nw + 2 << ";\n"
           << "  coef_in <= rc >= 2 && rc < " << nw + 2 << " ? rw[rc - 2] : " << coef_width
           << "'d0;\n"
           << "end\n";
    }
    tb << "lp_st dut(.clk(clk), .rst(rst), .data_in(x), ";
    if (c.sets > 1)
        tb << ".coef_set(s[" << (c.sets > 2 ? 1 : 0) << ":0]), ";
    if (!reload.empty())
        tb << ".coef_we(coef_we), .coef_in(coef_in), .coef_in_clk(clk), "
           << (c.sets > 1 ? ".coef_set_in(1'b1), " : "");
    if (c.gaps)
        tb << ".clk_en(en), ";
    tb << ".done(done), .rdy_to_ld(rdy), .fir_result(y));\n"
       << "x_probe #(" << accum << ") probe(clk, done, y);\n"
       << "always #5 clk = ~clk;\n"
       << "initial begin #17 rst = 0; end\n";
    if (c.gaps)
        tb << "always @(negedge clk) en <= ($random(seed) & 3) != 0;\n";
    tb << "always @(posedge clk) if (!rst && en) begin\n"
       // rdy_to_ld announces a load on the clock before it: the sample
       // registered on the announcing edge is on data_in for the load.
       << "  if (rdy) begin\n"
       << "    x <= xs[k]; s <= ss[k];\n"
       << "    $display(\"C %0d %0d\", k, edges + 1); if (k < " << count - 1 << ") k <= k + 1;\n"
       << "  end\n"
       << "  edges <= edges + 1;\n"
       << "end\n"
       << "always @(negedge clk) if (done) $display(\"Y %0d %0d\", $signed(y), edges - 1);\n"
       << "initial begin #" << 10 * (int64_t(count) * c.n + 200) * (c.gaps ? 2 : 1)
       << " $finish; end\n"
       << "endmodule\n";
    return tb.str();
}

// The reload file that the program writes for an MCV core of case c
// with the single set h.
std::vector<int64_t> reload_words(const mcv_case &c, const std::vector<int64_t> &h,
                                  const scratch_dir &d)
{
    para_read p;
    p.arch_struct_sel = 4;
    p.arch_coef_store = c.store;
    p.is_sym = c.sym == 0 ? 0 : c.sym == 1 ? 1 : -1;
    p.user_poly_type = 0;
    p.user_poly_fact = 1;
    p.coef_bit_width = coef_width;
    p.num_cycles = c.n;
    p.num_mul = c.m;
    coef_gen store;
    store.set_tap_count(c.taps);
    store.add_set();
    for (int t = 0; t < c.taps; ++t)
        store.set_int_tap(1, t, int(h[size_t(t)]));
    coef_resq r(p, store);
    r.file_name = d / "reload_in.txt";
    r.order_mcv_single();
    r.write_coef_file();
    const std::vector<long long> v = ints_of(read_file(r.file_name));
    return std::vector<int64_t>(v.begin(), v.end());
}

// Simulates case c on random data and compares every result with the
// convolution (the set of output k is the set sample k came with), and
// every lag with the core's latency.  With reload, the core built with
// random taps is first reloaded with other random taps, which its set 1
// (set 0 with one set) then filters with; the stimulus opens with zeros
// while the reload runs.
void check_convolution(const mcv_case &c, unsigned seed, bool reload = false)
{
    SCOPED_TRACE(c.name());
    scratch_dir d;
    coef_gen store;
    mcv_fields f;
    auto h = random_taps(c, seed);
    built_core b = build(c, h, d, store, f);
    ASSERT_TRUE(b.ok) << b.refusal;
    // mcv_latency: ctrl_latency less one at one cycle per sample.
    int latency = b.latency - (c.n == 1 ? 1 : 0);
    if (c.sym && c.n > 1) {
        // The empty slots of the folded line delay the output by whole
        // samples, and the pre-adder by one clock unless the set
        // multiplexers' clock already counts it.
        const int half = (c.taps + 1) / 2;
        latency += c.channels * (c.m * c.n - half) * c.n + (c.sets > 1 && c.store == 0 ? 0 : 1);
    }

    std::vector<int64_t> words;
    if (reload) {
        mcv_case one = c;
        one.sets = 1;
        const std::vector<int64_t> h_new = random_taps(one, seed + 1000)[0];
        words = reload_words(c, h_new, d);
        ASSERT_FALSE(words.empty());
        h[c.sets > 1 ? 1 : 0] = h_new;
    }
    // Samples that enter while the reload runs are zeros.
    const int quiet = reload ? int(words.size() + 3) / c.n + 2 : 0;

    std::mt19937 rng(seed * 7 + 1);
    const int count = 24 + quiet;
    std::uniform_int_distribution<int> pick(c.usn ? 0 : -(1 << (data_width - 1)),
                                            c.usn ? (1 << data_width) - 1
                                                  : (1 << (data_width - 1)) - 1);
    std::vector<int64_t> x(static_cast<size_t>(count));
    std::vector<int> set_of(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        x[size_t(i)] = i < quiet ? 0 : pick(rng);
        set_of[size_t(i)] = c.sets > 1 && i >= count / 2 ? 1 : 0;
    }
    write_file(d / "tb.v", bench(c, x, set_of, b.accum, words));
    std::vector<std::string> files = cell_files();
    files.push_back("lp_st.v");
    files.push_back("tb.v");
    sim_run s = simulate(d.path(), files, "tb", expected_warnings);
    ASSERT_TRUE(s.ok()) << s.report();

    std::vector<int64_t> want(size_t(count), 0);
    for (int k = 0; k < count; ++k)
        for (int t = 0; t < c.taps && t <= k; ++t)
            want[size_t(k)] += h[size_t(set_of[size_t(k)])][size_t(t)] * x[size_t(k - t)];

    std::istringstream out(s.output);
    std::string tag;
    std::vector<long long> cap_edge;
    int got = 0, wrong = 0;
    while (out >> tag) {
        long long a, e;
        if (tag == "C") {
            out >> a >> e;
            if (a == long(cap_edge.size()))
                cap_edge.push_back(e);
        } else if (tag == "Y") {
            out >> a >> e;
            if (got < count) {
                if ((a != want[size_t(got)] || size_t(got) >= cap_edge.size() ||
                     e - cap_edge[size_t(got)] != latency) &&
                    ++wrong <= 4)
                    ADD_FAILURE() << "output " << got << ": " << a << " want " << want[size_t(got)]
                                  << ", lag "
                                  << (size_t(got) < cap_edge.size() ? e - cap_edge[size_t(got)]
                                                                    : -1)
                                  << " want " << latency;
            }
            ++got;
        }
    }
    EXPECT_GE(got, count) << s.output.substr(0, 2000);
}

} // namespace

TEST(TapemitMcvSim, SingleRateComputesTheConvolution)
{
    std::vector<mcv_case> cases;
    for (int n : {1, 2, 4})
        for (int sets : {1, 2})
            for (int store : {0, 2}) {
                mcv_case c;
                c.n = n;
                c.m = n == 1 ? 4 : 2;
                c.taps = n == 1 ? 4 : 2 * n - 1;
                c.sets = sets;
                c.store = store;
                c.usn = (n + sets) % 2;
                c.data_store = n == 4 ? 3 : 0;
                cases.push_back(c);
            }
    // Symmetric and antisymmetric sets, odd and even, folded at several
    // cycles per sample (with empty slots where the halved taps do not
    // fill the units).
    int k = 0;
    for (int n : {1, 2, 4})
        for (int taps : {7, 8}) {
            mcv_case c;
            c.n = n;
            c.m = n == 1 ? (taps + 1) / 2 : 2;
            c.taps = n == 4 ? taps - 2 : taps;
            c.sym = 1 + k % 2;
            c.store = k % 3 == 1 ? 2 : 0;
            c.sets = 1 + (k / 2) % 2;
            c.usn = k % 4 == 3;
            c.data_store = n == 4 ? 3 : 0;
            ++k;
            cases.push_back(c);
        }
    // Folded cores with set memories: the set switch must wait for the
    // pre-adders' clock.
    for (int n : {2, 3}) {
        mcv_case c;
        c.n = n;
        c.taps = 4 * n - 1;
        c.sym = 1;
        c.store = 1;
        c.sets = 2;
        cases.push_back(c);
    }
    // Multiplier and adder pipelines, adder structures, registered
    // accumulator inputs.
    struct pipe {
        int mult, adder, type, family, m;
    } pipes[] = {{2, 1, 3, 0, 3}, {3, 2, 5, 0, 5}, {1, 1, 4, 0, 5}, {2, 1, 6, 1, 6},
                 {1, 1, 8, 1, 8}, {2, 1, 6, 0, 9}, {3, 1, 3, 1, 1}};
    for (const pipe &p : pipes) {
        mcv_case c;
        c.n = 2;
        c.m = p.m;
        c.taps = 2 * p.m;
        c.mult_pipe = p.mult;
        c.adder_pipe = p.adder;
        c.adder_type = p.type;
        c.dsp_family = p.family;
        c.dsp_block = p.mult == 3 ? 1 : 0;
        cases.push_back(c);
    }
    unsigned seed = 1;
    for (mcv_case &c : cases) {
        c.gaps = seed % 2 == 0;
        check_convolution(c, seed++);
    }
}

// Cores with coefficient memories, built with one set of taps and
// reloaded through their write path from the reload file of another:
// several coefficients to a memory word, a last memory partly filled
// (its pad words in the stream), the write address counting down from
// cycle 0's address, set memories, folded symmetric taps.
TEST(TapemitMcvSim, MemoryReloadFiltersWithTheNewTaps)
{
    struct reload_case {
        int n, m, taps, sets, store, sym;
    } cases[] = {
        {3, 3, 9, 1, 1, 0},  // two to a word: memories of 2 and 1 units, one pad word
        {2, 5, 10, 2, 1, 0}, // three memories, set memories
        {2, 3, 6, 2, 2, 0},  // three to a word
        {4, 2, 8, 1, 2, 0},  {2, 2, 7, 1, 1, 1}, // symmetric, halved to 4 taps
    };
    unsigned seed = 40;
    for (const reload_case &r : cases) {
        mcv_case c;
        c.n = r.n;
        c.m = r.m;
        c.taps = r.taps;
        c.sets = r.sets;
        c.store = r.store;
        c.sym = r.sym;
        c.reload = 1;
        check_convolution(c, seed++, true);
    }
}

// Writes case c and elaborates the core as the top of a design.
void check_elaborates(const mcv_case &c)
{
    SCOPED_TRACE(c.name());
    scratch_dir d;
    coef_gen store;
    mcv_fields f;
    built_core b = build(c, random_taps(c, 3), d, store, f);
    ASSERT_TRUE(b.ok) << b.refusal;
    std::vector<std::string> files = cell_files();
    files.push_back("lp_st.v");
    std::vector<std::string> allowed = expected_warnings;
    // A one-unit memory with reload: the write address is one bit wider.
    if (c.m == 1 && c.store > 0 && c.reload == 1)
        allowed.push_back("wr_addr");
    sim_run s = simulate(d.path(), files, "lp_st", allowed);
    EXPECT_TRUE(s.ok()) << s.report();
}

TEST(TapemitMcvSim, EveryBranchElaborates)
{
    int k = 0;
    for (int n : {1, 2, 4})
        for (int ch : {1, 2, 3})
            for (int sym : {0, 1, 2}) { // 0 none, 1 symmetric even, 2 symmetric odd
                mcv_case c;
                c.n = n;
                c.channels = ch;
                c.sym = sym != 0;
                c.m = n == 1 ? 3 : 1 + k % 3;
                c.taps = sym == 0 ? c.m * n : sym == 1 ? 2 * c.m * n : 2 * c.m * n - 1;
                c.store = k % 4;
                c.sets = 1 + (k / 2) % 2;
                c.data_store = (k % 3 == 0) ? 0 : 2 + k % 2;
                c.reload = (k / 3) % 2;
                c.usn = k % 5 == 1;
                c.pfx = k % 7 == 3;
                c.trim = k % 2;
                c.ctrl = k % 3 != 1;
                c.interp = k % 6 == 2;
                c.blank = n == 1 && c.reload && k % 2 ? 2 : 0;
                ++k;
                check_elaborates(c);
            }
}

TEST(TapemitMcvSim, DecimatorsElaborate)
{
    int k = 0;
    for (int fact : {2, 3, 4})
        for (int n : {1, 2})
            for (int sym : {0, 1, 2})
                for (int ch : {1, 3}) {
                    mcv_case c;
                    c.deci = fact;
                    c.n = n;
                    c.channels = ch;
                    c.sym = sym != 0;
                    c.m = 1 + k % 3;
                    const int slots = c.m * n * fact;
                    c.taps = sym == 0 ? slots : sym == 1 ? 2 * slots : 2 * slots - 1;
                    c.store = k % 3;
                    c.sets = 1 + k % 2;
                    c.data_store = k % 4 == 0 ? 0 : 3;
                    c.reload = k % 5 == 2;
                    c.pfx = k % 7 == 4;
                    c.usn = k % 4 == 3;
                    ++k;
                    check_elaborates(c);
                }
}

// Whole runs of the program on MCV settings: the core it writes, with the
// memory files beside it, elaborates with the cell models.
TEST(TapemitMcvSim, ProgramRunsWriteCoresThatElaborate)
{
    struct run_case {
        const char *params;
        const char *coefs;
    } cases[] = {
        // Single rate, 4 cycles, two units sharing one coefficient memory.
        {"length : 8\nnum_cycles : 4\narch_coef_store : 2\n", "5\n-9\n100\n-2048\n7\n3\n11\n-1\n"},
        // Interpolation by 2 of two sets in logic-cell stores.
        {"length : 8\nnum_cycles : 4\nnum_bank_set : 2\narch_coef_store : 0\npoly_type : 1\npoly_fact : 2\n"
         "rate_ctrl : RATE_CTRL_OFF\n",
         "5 1\n-9 2\n100 3\n-2048 4\n7 5\n3 6\n11 7\n-1 8\n"},
        // Decimation by 2 of symmetric taps, data in memory.
        {"length : 5\npoly_type : 2\npoly_fact : 2\narch_data_store : 2\nrate_ctrl : RATE_CTRL_OFF\n",
         "3\n-7\n20\n-7\n3\n"},
    };
    for (const run_case &c : cases) {
        SCOPED_TRACE(c.params);
        scratch_dir d;
        write_file(d / "x_silent_param.txt", passing_params() + "arch_struct_sel : 4\n" + c.params);
        write_file(d / "x_coef_int.txt", c.coefs);
        run_tapemit(d.path(), {"", "x.txt"});
        ASSERT_EQ(read_file(d / "x_rule_log.txt"), design_rule::head_line);
        ASSERT_TRUE(file_exists(d / "x_st.v"));
        std::vector<std::string> files = cell_files();
        files.push_back("x_st.v");
        sim_run s = simulate(d.path(), files, "x_st", expected_warnings);
        EXPECT_TRUE(s.ok()) << s.report();
    }
}

// A wider sweep of units, cycles, tap counts and stores (label sim_full).
TEST(TapemitMcvSimFull, SingleRateSweep)
{
    unsigned seed = 100;
    for (int n : {1, 2, 3, 5})
        for (int m : {1, 2, 3})
            for (int sym : {0, 1, 2})
                for (int store : {0, 1, 3}) {
                    mcv_case c;
                    c.n = n;
                    c.m = m;
                    c.sym = sym;
                    c.store = store;
                    c.taps = sym == 0 ? m * n - (seed % 2) : 2 * m * n - int(seed % 3);
                    if (sym && n == 1)
                        c.taps = 2 * m - int(seed % 2);
                    c.sets = 1 + seed % 2;
                    c.usn = seed % 3 == 0;
                    c.mult_pipe = 1 + seed % 3;
                    c.data_store = seed % 4 == 0 ? 0 : 3;
                    c.gaps = seed % 2 == 1;
                    check_convolution(c, seed++);
                }
}
