// The test bench tb_<base>.v that tapemit writes, run under iverilog with
// the generated top and core: with its stimulus file replaced by the
// test's, its result file must equal the convolution of that stimulus.
#include "harness.h"
#include "../support.h"
#include "netlist/verilog_name.h"
#include "tapemit.h"
#include "design_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>

using namespace tapemit_test;
using namespace tapemit_sim;

namespace {

// Instances the writers leave partly bound on purpose, and the cell
// models, which carry no timescale of their own.
const std::vector<std::string> allowed_warnings = {
    "Some modules have no timescale", "with dangling input port", "of mac_tl expects",
    "of tdl_da_lc expects", "Pruning 1 high bits", "of scale_accum_cen expects",
    "of scale_accum expects",
    // The reload word is as wide as the widest LUT; narrower LUTs take its low bits.
    "(data_in) of ram_lut_cen expects", "(data_in) of ram_lut expects",
    "high bits of the expression",
    // A multi-bit-serial slice-sum tree keeps one width on every level (its
    // sum fits the width of its inputs), so its upper levels drop the carry.
    "of sadd_lpm_cen expects", "of tsadd_cen expects", "of tsadd_lpm_cen expects",
    // The reload write address of an MCV core of one unit and one
    // coefficient a word is one bit wider than its memories' address.
    "(wr_addr) of msft_mem_coef expects", "(wr_addr) of msft_mem_mcoef expects"};

// The quoted value of "parameter <name> = \"...\"" in the bench.
std::string quoted_param(const std::string &tb, const std::string &name)
{
    const size_t at = tb.find("parameter " + name + " = \"");
    if (at == std::string::npos)
        return "";
    const size_t from = tb.find('"', at) + 1;
    return tb.substr(from, tb.find('"', from) - from);
}

// Unsigned data through taps of one sign give unsigned results (one bit
// narrower, no sign): the generated bench reads them so.
bool unsigned_results(const std::string &tb)
{
    return tb.find("fir_conv <= fir_res - conv;") == std::string::npos;
}

// The number of "parameter <name> = <n>;" in the bench, -1 when absent.
int int_param(const std::string &tb, const std::string &name)
{
    const std::string key = "parameter " + name + " = ";
    const size_t at = tb.find(key);
    return at == std::string::npos ? -1 : std::atoi(tb.c_str() + at + key.size());
}

struct bench_case {
    const char *what;
    std::string params;          // appended to the passing settings
    std::vector<int64_t> taps;   // the taps the core is built with
    std::vector<int64_t> reload; // non-empty: a second set, loaded by the bench
    int in_width = 8;
    int rate = 0; // 1 interpolation, 2 decimation
    int factor = 1;
    // Non-empty: the core's second set (two sets).  The bench reloads set
    // 1 from the first set of the reload run, whose second set is this
    // one reversed; set 0 keeps its taps.
    std::vector<int64_t> taps1 = {};
};

// The stimulus of a bench: the generated file's leading zeros (at least
// quiet), then an impulse, the extremes and random samples, as many lines
// as before, the last quiet of them zeros.  After the alternating
// extremes comes a run of run samples of the largest magnitude (the most
// negative, or for unsigned data the largest word): as long as the filter
// it reaches the largest sum the width must hold.
std::vector<int64_t> test_stimulus(const std::vector<long long> &generated, int w, unsigned seed,
                                   size_t quiet = 0, bool usn = false, size_t run = 16)
{
    size_t lead = 0;
    while (lead < generated.size() && generated[lead] == 0)
        ++lead;
    lead = std::max(lead, quiet);
    const int64_t hi = usn ? (int64_t(1) << w) - 1 : (int64_t(1) << (w - 1)) - 1,
                  lo = usn ? 0 : -hi - 1;
    std::vector<int64_t> x(lead, 0);
    x.push_back(hi);
    for (int i = 0; i < 12; ++i)
        x.push_back(0);
    for (int i = 0; i < 16; ++i)
        x.push_back(i % 2 ? lo : hi);
    for (size_t i = 0; i < run; ++i)
        x.push_back(usn ? hi : lo);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int64_t> pick(lo, hi);
    while (x.size() < generated.size())
        x.push_back(pick(rng));
    x.resize(generated.size());
    std::fill(x.end() - std::ptrdiff_t(std::min(quiet, x.size())), x.end(), 0);
    return x;
}

// The lag at which y follows e (y[i] == e[i - lag], zeros before), -1
// when none up to 255 does; with report a miss fails the test with its
// best count.  A lag that leaves every non-zero value of e past the end
// of y fits nothing.  A folded decimator of C channels lags C * E / F
// results (E empty slots of its table, F its factor): past a hundred for
// the long tables of the sweep.
int lag_of(const std::vector<long long> &y, const std::vector<int64_t> &e, bool report = true)
{
    size_t best = y.size() + 1, first_bad = 0;
    const bool silent = std::all_of(e.begin(), e.end(), [](int64_t v) { return v == 0; });
    for (int l = 0; l < 256; ++l) {
        size_t bad = 0, first = 0, heard = 0;
        for (size_t i = 0; i < y.size(); ++i) {
            const int64_t want = i < size_t(l) || i - size_t(l) >= e.size() ? 0 : e[i - size_t(l)];
            heard += want != 0;
            if (y[i] != want && bad++ == 0)
                first = i;
        }
        if (bad == 0 && (heard > 0 || silent))
            return l;
        if (bad < best)
            best = bad, first_bad = first;
    }
    if (report)
        ADD_FAILURE() << "no lag gives the expected results: at best " << best << " of " << y.size()
                      << " results wrong, the first at line " << first_bad + 1;
    return -1;
}

// Writes the samples x, one a line, as the stimulus file path.
void write_samples(const std::string &path, const std::vector<int64_t> &x)
{
    std::ostringstream xs;
    for (int64_t v : x)
        xs << v << "\n";
    write_file(path, xs.str());
}

// The cell library, the design files of the run in d (the core, where
// they exist its multi-rate wrapper and multi-bit-serial slices, the
// top) and the generated bench.
std::vector<std::string> bench_files(const scratch_dir &d)
{
    std::vector<std::string> files = cell_files();
    files.push_back("lp_st.v");
    for (const char *f : {"lp_st_wr.v", "lp_st_u.v", "lp_st_s.v"})
        if (file_exists(d / f))
            files.push_back(f);
    files.insert(files.end(), {"lp.v", "tb_lp.v"});
    return files;
}

void check_bench(const bench_case &c)
{
    SCOPED_TRACE(c.what);
    scratch_dir d;
    const bool two = !c.reload.empty();
    const bool sets = !c.taps1.empty();
    std::ostringstream coef;
    for (size_t t = 0; t < c.taps.size(); ++t)
        coef << c.taps[t] << (sets ? " " + std::to_string(c.taps1[t]) : "") << "\n";
    write_file(d / "lp_silent_param.txt",
               passing_params() + "length : " + std::to_string(c.taps.size()) +
                   "\nrate_ctrl : RATE_CTRL_OFF\nin_bit_width : " + std::to_string(c.in_width) +
                   "\npoly_type : " + std::to_string(c.rate) + "\npoly_fact : " +
                   std::to_string(c.factor) + "\n" + (sets ? "num_bank_set : 2\n" : "") + c.params);
    write_file(d / "lp_coef_int.txt", coef.str());
    run_result r = run_tapemit(d.path(), {d.path() + "/", "lp.txt"});
    ASSERT_EQ(r.status, 0);
    ASSERT_TRUE(file_exists(d / "lp_st.v")) << read_file(d / "lp_rule_log.txt");
    ASSERT_TRUE(file_exists(d / "tb_lp.v"));
    const std::string tb = read_file(d / "tb_lp.v");
    const std::string data_name = quoted_param(tb, "data_file_name");
    const std::string result_name = quoted_param(tb, "output_file_name");
    ASSERT_TRUE(file_exists(d / data_name)) << "the bench reads " << data_name;

    if (two) {
        // Build a second run's reload file for the second set: the same
        // settings, the second set's taps.
        scratch_dir d2;
        std::ostringstream coef2;
        for (size_t t = 0; t < c.reload.size(); ++t)
            coef2 << c.reload[t]
                  << (sets ? " " + std::to_string(c.taps1[c.taps1.size() - 1 - t]) : "") << "\n";
        write_file(d2 / "lp_silent_param.txt", read_file(d / "lp_silent_param.txt"));
        write_file(d2 / "lp_coef_int.txt", coef2.str());
        run_tapemit(d2.path(), {d2.path() + "/", "lp.txt"});
        ASSERT_TRUE(file_exists(d2 / "lp_coef_in.txt"));
        write_file(d / "lp_coef_in.txt", read_file(d2 / "lp_coef_in.txt"));
    }

    // With two sets the bench runs the stimulus once per set; the quiet
    // ends keep the set change out of the results.
    std::vector<int64_t> x = test_stimulus(ints_of(read_file(d / data_name)), c.in_width, 5,
                                           sets ? c.taps.size() + 16 : 0,
                                           c.params.find("data_type : USN") != std::string::npos);
    write_samples(d / data_name, x);

    sim_run s = simulate(d.path(), bench_files(d), "tb_lp", allowed_warnings, 120);
    ASSERT_TRUE(s.ok()) << s.report();
    if (sets) {
        // One result file per set: set 0 as built, set 1 as reloaded.
        const std::vector<int64_t> per_set[2] = {c.taps, two ? c.reload : c.taps1};
        for (int n = 0; n < 2; ++n) {
            SCOPED_TRACE("set " + std::to_string(n));
            const std::vector<long long> y =
                ints_of(read_file(d / ("lp_fir_results_" + std::to_string(n) + ".txt")));
            const size_t per = c.rate == 2 ? size_t(c.factor) : 1; // samples a result
            ASSERT_GT(y.size(), x.size() / per / 2);
            ASSERT_LE(y.size(), x.size() / per * (c.rate == 1 ? size_t(c.factor) : 1) + 1)
                << "more results than samples";
            EXPECT_GE(lag_of(y, rate_reference(c.rate, c.factor, per_set[n], x)), 0);
        }
        return;
    }
    const std::vector<long long> y = ints_of(read_file(d / result_name));
    const std::vector<int64_t> e = rate_reference(c.rate, c.factor, two ? c.reload : c.taps, x);
    ASSERT_GT(y.size(), e.size() / 2);
    ASSERT_LE(y.size(), e.size()) << "more results than samples";
    EXPECT_GE(lag_of(y, e), 0);
}

// Channel k of a stream that interleaves the channels in turn, block
// samples of a channel at a time.
std::vector<int64_t> channel_of(const std::vector<int64_t> &x, int channels, int k, int block = 1)
{
    std::vector<int64_t> v;
    for (size_t i = 0; i < x.size(); ++i)
        if (int(i / size_t(block)) % channels == k)
            v.push_back(x[i]);
    return v;
}

struct channel_case {
    const char *what;
    int arch;     // 1 serial, 2 multi-bit serial (2 slices), 3 parallel, 4 MCV
    int rate = 0; // 1 interpolation, 2 decimation
    int factor = 1;
    const char *params = ""; // appended to the settings
    // 1 even, 2 odd symmetric taps (folded MCV cores), 3 taps whose two
    // phases are each symmetric (a folded core interpolating by 2)
    int symmetric = 0;
};

// Runs the generated bench of a core of several channels on the test's
// stimulus and checks its per-channel files: channel k's input file holds
// the samples of stimulus channel k (one sample a channel in turn, F at a
// time when decimating by F), and its result file that channel's
// convolution, zero-stuffed when interpolating, every F-th output (the
// last of each channel's block) when decimating.
void check_channels(const channel_case &c, int channels)
{
    SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(channels) + " channels");
    scratch_dir d;
    const std::vector<int64_t> h =
        c.symmetric == 1   ? std::vector<int64_t>{3, -7, 11, -2048, 5, 5, -2048, 11, -7, 3}
        : c.symmetric == 2 ? std::vector<int64_t>{3, -7, 11, -2048, 5, -2048, 11, -7, 3}
        : c.symmetric == 3 ? std::vector<int64_t>{3, -7, 11, -2048, 5, 5, 11, -2048, 3, -7}
                           : std::vector<int64_t>{3, -7, 11, -2048, 5, 2047, 9, -1, 2047};
    std::ostringstream coef;
    for (int64_t v : h)
        coef << v << "\n";
    std::ostringstream p;
    p << passing_params() << "length : " << h.size()
      << "\nrate_ctrl : RATE_CTRL_OFF\nnum_ch : " << channels << "\narch_struct_sel : " << c.arch
      << "\npoly_type : " << c.rate << "\npoly_fact : " << c.factor << "\n"
      << c.params;
    write_file(d / "lp_silent_param.txt", p.str());
    write_file(d / "lp_coef_int.txt", coef.str());
    run_tapemit(d.path(), {d.path() + "/", "lp.txt"});
    ASSERT_TRUE(file_exists(d / "lp_st.v")) << read_file(d / "lp_rule_log.txt");
    const std::string tb = read_file(d / "tb_lp.v");
    const std::string data_name = quoted_param(tb, "data_file_name");
    const std::vector<int64_t> x =
        test_stimulus(ints_of(read_file(d / data_name)), int_param(tb, "DATA_WIDTH"), 9);
    write_samples(d / data_name, x);
    sim_run s = simulate(d.path(), bench_files(d), "tb_lp", allowed_warnings, 120);
    ASSERT_TRUE(s.ok()) << s.report();

    const int block = c.rate == 2 ? c.factor : 1;
    for (int k = 0; k < channels; ++k) {
        SCOPED_TRACE("channel " + std::to_string(k + 1));
        const std::string n = std::to_string(k + 1);
        const std::vector<int64_t> xk = channel_of(x, channels, k, block);
        const std::vector<long long> in =
            ints_of(read_file(d / quoted_param(tb, "ch" + n + "_input_name")));
        const std::vector<long long> out =
            ints_of(read_file(d / quoted_param(tb, "ch" + n + "_output_name")));
        ASSERT_GT(in.size(), xk.size() / 2);
        EXPECT_EQ(lag_of(in, xk), 0) << "the captured samples are not stimulus channel " << k + 1;
        const std::vector<int64_t> want = rate_reference(c.rate, c.factor, h, xk);
        // Every line of the result file is a result, up to the end.
        const size_t expect =
            c.rate == 1 ? in.size() * size_t(c.factor) : in.size() / size_t(block);
        ASSERT_LE(out.size(), expect + 1);
        ASSERT_GT(out.size() + 16 * size_t(c.factor), expect);
        lag_of(out, want);
    }
}

} // namespace

// Single-rate cores of every type under their own bench, with its
// clock-enable gaps: a result lost, repeated or computed from a product
// of the wrong clock around a gap shows as no lag fitting.
TEST(TapemitBenchSim, SingleRateBenchReproducesTheConvolution)
{
    const std::vector<int64_t> plain = {3, -7, 11, -2048, 5, 2047, 9, -1, 2047};
    const bench_case cases[] = {
        {"parallel, memory LUTs", "arch_struct_sel : 3\narch_coef_store : 2\n", plain, {}},
        {"parallel, logic LUTs, 12-bit data",
         "arch_struct_sel : 3\narch_coef_store : 0\n",
         plain,
         {},
         12},
        {"serial, memory LUTs", "arch_struct_sel : 1\narch_coef_store : 2\n", plain, {}},
        {"serial, logic LUTs, 12-bit data",
         "arch_struct_sel : 1\narch_coef_store : 0\n",
         plain,
         {},
         12},
        {"multi-bit serial, 2 slices",
         "arch_struct_sel : 2\narch_num_mbs : 2\narch_coef_store : 2\n",
         plain,
         {}},
        // A result of more bits than a double holds exactly.
        {"parallel, 24-bit data, 32-bit taps",
         "arch_struct_sel : 3\narch_coef_store : 2\ncoef_bit_width : 32\n",
         {2147483647, -2147483648, 1234567891, -987654321, 5, 2147483647, -3},
         {},
         24},
        {"MCV, 1 cycle", "arch_struct_sel : 4\nnum_cycles : 1\narch_coef_store : 0\n", plain, {}},
        {"MCV, 3 cycles, memory",
         "arch_struct_sel : 4\nnum_cycles : 3\narch_coef_store : 2\n",
         plain,
         {}},
    };
    for (const bench_case &c : cases)
        check_bench(c);
}

// Interpolators and decimators under their own bench, through the
// multi-rate wrapper, with the bench's clock-enable gaps.
TEST(TapemitBenchSim, MultiRateBenchReproducesTheConvolution)
{
    const std::vector<int64_t> taps = {3, -7, 11, -2048, 5, 2047, 9, -1, 2047};
    const std::string par = "arch_struct_sel : 3\narch_coef_store : 2\n",
                      ser = "arch_struct_sel : 1\narch_coef_store : 2\n";
    const bench_case cases[] = {
        {"parallel interpolator by 2", par, taps, {}, 8, 1, 2},
        {"parallel decimator by 3", par, taps, {}, 8, 2, 3},
        {"serial interpolator by 3", ser, taps, {}, 8, 1, 3},
        {"serial decimator by 2", ser, taps, {}, 8, 2, 2},
        {"multi-bit serial decimator by 2",
         "arch_struct_sel : 2\narch_num_mbs : 2\n",
         taps,
         {},
         8,
         2,
         2},
        {"MCV interpolator by 2, 2 cycles",
         "arch_struct_sel : 4\nnum_cycles : 2\narch_coef_store : 0\n",
         taps,
         {},
         8,
         1,
         2},
        {"MCV decimator by 2, 1 cycle",
         "arch_struct_sel : 4\nnum_cycles : 1\narch_coef_store : 0\narch_no_sym : 1\n",
         taps,
         {},
         8,
         2,
         2},
        {"MCV decimator by 3, 2 cycles, memories",
         "arch_struct_sel : 4\nnum_cycles : 2\narch_coef_store : 2\narch_data_store : 2\narch_no_sym : 1\n",
         taps,
         {},
         8,
         2,
         3},
        {"MCV decimator by 3, folded odd taps, logic cells",
         "arch_struct_sel : 4\nnum_cycles : 1\narch_coef_store : 0\n",
         {3, -7, 11, -2048, 5, -2048, 11, -7, 3},
         {},
         8,
         2,
         3},
        {"MCV decimator by 4, folded odd taps, memories",
         "arch_struct_sel : 4\nnum_cycles : 1\narch_coef_store : 2\narch_data_store : 2\n",
         {3, -7, 11, -2048, 5, 2047, 9, 2047, 5, -2048, 11, -7, 3},
         {},
         8,
         2,
         4},
        {"MCV decimator by 4, folded, memories",
         "arch_struct_sel : 4\nnum_cycles : 1\narch_coef_store : 2\narch_data_store : 3\n",
         {3, -7, 11, -2048, 5, 2047, 9, 9, 2047, 5, -2048, 11, -7, 3},
         {},
         8,
         2,
         4},
        {"MCV decimator by 3, 2 cycles, folded odd taps",
         "arch_struct_sel : 4\nnum_cycles : 2\narch_coef_store : 0\n",
         {3, -7, 11, -2048, 5, -2048, 11, -7, 3},
         {},
         8,
         2,
         3},
        {"MCV decimator by 2, 2 cycles, folded, memories",
         "arch_struct_sel : 4\nnum_cycles : 2\narch_coef_store : 0\narch_data_store : 2\n",
         {3, -7, 11, -2048, 5, 5, -2048, 11, -7, 3},
         {},
         8,
         2,
         2},
        {"MCV interpolator by 3, 1 cycle",
         "arch_struct_sel : 4\nnum_cycles : 1\narch_coef_store : 2\n",
         taps,
         {},
         8,
         1,
         3},
    };
    for (const bench_case &c : cases)
        check_bench(c);
}

// The MATLAB model is bit-true: run under octave on the stimulus the
// generated bench ran the core on, it gives the core's results.  An
// unsigned result (unsigned data through taps of one sign) has no sign
// bit to round, wrap or saturate by, sums in the upper half of its range
// included; an MCV core keeps its sign bit for the same data.
TEST(TapemitBenchSim, MatlabModelMatchesTheCore)
{
    if (!have_octave())
        GTEST_SKIP() << "octave-cli not installed";
    const std::string usn = "data_type : USN\nout_full_chk : 0\nout_lsb_rad : LSB_RND\n";
    const struct model_case {
        const char *what;
        std::string params;
        std::vector<int64_t> taps;
        int rate = 0, factor = 1;
    } cases[] = {
        {"parallel, unsigned, rounded", "arch_struct_sel : 3\nout_lose_lsb : 1\n" + usn, {1, 1, 1}},
        {"serial, unsigned, rounded and wrapped",
         "arch_struct_sel : 1\nout_lose_lsb : 2\nout_lose_msb : 2\n" + usn,
         {3, 9, 27, 9, 3}},
        {"parallel decimator by 2, unsigned, rounded and wrapped",
         "arch_struct_sel : 3\nout_lose_lsb : 3\nout_lose_msb : 1\n" + usn,
         {5, 7, 1, 200, 11, 3},
         2,
         2},
        {"MCV, 2 cycles, unsigned data, rounded and wrapped",
         "arch_struct_sel : 4\nnum_cycles : 2\narch_coef_store : 0\nout_lose_lsb : 1\n"
         "out_lose_msb : 3\n" +
             usn,
         {3, 9, 27, 9, 3, 1}},
        {"parallel, signed, rounded and wrapped",
         "arch_struct_sel : 3\nout_full_chk : 0\nout_lose_lsb : 2\nout_lsb_rad : LSB_RND\n"
         "out_lose_msb : 2\n",
         {3, -7, 11, -2048, 5, 2047}},
    };
    for (const model_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir d;
        std::ostringstream coef;
        for (int64_t v : c.taps)
            coef << v << "\n";
        write_file(d / "lp_silent_param.txt",
                   passing_params() + "rate_ctrl : RATE_CTRL_OFF\nm_file_gen : 1\nlength : " +
                       std::to_string(c.taps.size()) + "\npoly_type : " + std::to_string(c.rate) +
                       "\npoly_fact : " + std::to_string(c.factor) + "\n" + c.params);
        write_file(d / "lp_coef_int.txt", coef.str());
        ASSERT_EQ(run_tapemit(d.path(), {d.path() + "/", "lp.txt"}).status, 0);
        ASSERT_TRUE(file_exists(d / "tb_lp.m")) << read_file(d / "lp_rule_log.txt");
        const std::string tb = read_file(d / "tb_lp.v");
        const std::string data_name = quoted_param(tb, "data_file_name");
        const bool usn_data = c.params.find("USN") != std::string::npos;
        const std::vector<int64_t> x =
            test_stimulus(ints_of(read_file(d / data_name)), int_param(tb, "DATA_WIDTH"), 11, 0,
                          usn_data, c.taps.size() * size_t(c.factor));
        write_samples(d / data_name, x);
        sim_run s = simulate(d.path(), bench_files(d), "tb_lp", allowed_warnings, 120);
        ASSERT_TRUE(s.ok()) << s.report();
        ASSERT_EQ(run_matlab_bench(d.path(), "lp"), "");
        std::vector<int64_t> model;
        for (long long v : ints_of(read_file(d / "lp_mlab_result.txt")))
            model.push_back(v);
        const std::vector<long long> y =
            ints_of(read_file(d / quoted_param(tb, "output_file_name")));
        ASSERT_GT(y.size(), model.size() / 2);
        EXPECT_GE(lag_of(y, model), 0);
    }
}

// Sets and phases of zeros are legal filters: a core of zeros, a mute
// second set, an interpolator whose odd phase is zero (1 0 2 0 1) and a
// decimator by 4 of three taps, whose last phase is zero.
TEST(TapemitBenchSim, ZeroSetsAndPhasesFilter)
{
    const std::vector<int64_t> taps = {3, -7, 11, -2048, 5, 2047, 9, -1, 2047};
    const std::vector<int64_t> zeros(taps.size(), 0);
    const std::string par = "arch_struct_sel : 3\narch_coef_store : 2\n",
                      ser = "arch_struct_sel : 1\narch_coef_store : 2\n",
                      mcv = "arch_struct_sel : 4\nnum_cycles : 2\narch_coef_store : 0\n";
    const bench_case cases[] = {
        {"parallel, all taps 0", par, zeros, {}},
        {"serial, all taps 0", ser, zeros, {}},
        {"MCV, all taps 0", mcv, zeros, {}},
        {"multi-bit serial, all taps 0",
         "arch_struct_sel : 2\narch_num_mbs : 2\narch_coef_store : 2\n",
         zeros,
         {}},
        {"parallel, mute second set", par, taps, {}, 8, 0, 1, zeros},
        {"serial, mute second set", ser, taps, {}, 8, 0, 1, zeros},
        {"MCV, mute first set", mcv, zeros, {}, 8, 0, 1, taps},
        {"parallel interpolator by 2, zero phase", par, {1, 0, 2, 0, 1}, {}, 8, 1, 2},
        {"serial interpolator by 2, zero phase", ser, {1, 0, 2, 0, 1}, {}, 8, 1, 2},
        {"MCV interpolator by 2, zero phase", mcv, {1, 0, 2, 0, 1}, {}, 8, 1, 2},
        {"parallel decimator by 4 of 3 taps", par, {3, -7, 11}, {}, 8, 2, 4},
        {"serial decimator by 4 of 3 taps", ser, {3, -7, 11}, {}, 8, 2, 4},
    };
    for (const bench_case &c : cases)
        check_bench(c);
}

// Cores with two sets under their own bench, which runs the stimulus once
// per set: each set's results file is the convolution with that set (every
// F-th output of it for the MCV decimators).  The
// bench's set selector changes on every clock, enabled or not, and holds
// the right set only where rdy_to_ld is high; the serial and MCV cases
// have a load announced on the last enabled clock before a gap, which
// the core takes after the gap together with the set then on coef_set.
TEST(TapemitBenchSim, TwoSetBenchFiltersEachPassWithItsSet)
{
    const std::vector<int64_t> taps = {3, -7, 11, -2048, 5, 2047, 9, -1, 2047};
    const std::vector<int64_t> taps1 = {40, 2047, -3, 0, -2048, 17, 1, -600, 5};
    const bench_case cases[] = {
        {"parallel, memory LUTs",
         "arch_struct_sel : 3\narch_coef_store : 2\n",
         taps,
         {},
         8,
         0,
         1,
         taps1},
        {"serial, 7-bit data",
         "arch_struct_sel : 1\narch_coef_store : 2\n",
         taps,
         {},
         7,
         0,
         1,
         taps1},
        {"MCV, 3 cycles, memory",
         "arch_struct_sel : 4\nnum_cycles : 3\narch_coef_store : 2\n",
         taps,
         {},
         8,
         0,
         1,
         taps1},
        {"MCV decimator by 2, 1 cycle, logic cells",
         "arch_struct_sel : 4\nnum_cycles : 1\narch_coef_store : 0\narch_no_sym : 1\n",
         taps,
         {},
         8,
         2,
         2,
         taps1},
        {"MCV decimator by 3, 2 cycles, folded, memories",
         "arch_struct_sel : 4\nnum_cycles : 2\narch_coef_store : 2\narch_data_store : 2\n",
         {3, -7, 11, -2048, 5, -2048, 11, -7, 3},
         {},
         8,
         2,
         3,
         {40, 2047, -3, 0, -600, 0, -3, 2047, 40}},
        {"MCV, 2 cycles, logic cells",
         "arch_struct_sel : 4\nnum_cycles : 2\narch_coef_store : 0\n",
         taps,
         {},
         8,
         0,
         1,
         taps1},
    };
    for (const bench_case &c : cases)
        check_bench(c);
}

// A parallel core with memory LUTs built with one set and reloaded, by the
// bench's coefficient stream on its own clock, from the reload file of a
// second set: it filters with the second set.  Symmetric sets take the
// pre-adder path, whose sign-bit LUTs are written with negated words.  A
// core with two sets is reloaded into its set 1 (the bench's set address)
// and filters its two passes with its own set 0 and the reloaded set.
TEST(TapemitBenchSim, ParallelMemoryLutReloadFiltersWithTheNewSet)
{
    const std::string reload =
        "arch_struct_sel : 3\narch_coef_store : 2\narch_reload_coef : 1\nout_calc_basis : 1\n";
    const bench_case cases[] = {
        {"two partitions",
         reload,
         {3, -7, 11, -2048, 5, 2047, 9, -1, 2047},
         {-2048, 1, 2047, -5, 300, -1, 0, 77, -900}},
        {"symmetric",
         reload + "arch_no_sym : 0\n",
         {5, -9, 100, 7, 100, -9, 5},
         {-2048, 33, 2047, -1, 2047, 33, -2048}},
        // 4-bit taps partitioned 3, 3, 3, 1: the last partition's sign-bit
        // LUT holds -(-8) = 8.
        {"a one-tap partition with the most negative tap",
         reload + "coef_bit_width : 4\n",
         {1, 2, 3, 4, 5, 6, 7, -1, -2, -3},
         {1, 1, 1, 1, 1, 1, 1, 1, 1, -8}},
        {"two sets, the second reloaded",
         reload,
         {3, -7, 11, -2048, 5, 2047, 9, -1, 2047},
         {-2048, 1, 2047, -5, 300, -1, 0, 77, -900},
         8,
         0,
         1,
         {40, 2047, -3, 0, -2048, 17, 1, -600, 5}},
        // The LUT address of a polyphase core carries the bits of every
        // phase of every set, which bound its partition (two a phase here):
        // the reload file is laid out the same.
        {"two sets, interpolation by 3, the second reloaded",
         reload,
         {3, -7, 11, -2048, 5, 2047, 9, -1, 2047, 40, -300, 17, 1, 600, -5, 8, 0, 99},
         {-2048, 1, 2047, -5, 300, -1, 0, 77, -900, 2, 4, -6, 8, -10, 12, 1000, -1, 7},
         8,
         1,
         3,
         {40, 2047, -3, 0, -2048, 17, 1, -600, 5, 6, 7, 8, -9, -10, 11, 12, -13, 14}},
        {"two sets, decimation by 2, the second reloaded",
         reload,
         {3, -7, 11, -2048, 5, 2047, 9, -1, 2047, 40, -300, 17, 1, 600, -5, 8, 0, 99},
         {-2048, 1, 2047, -5, 300, -1, 0, 77, -900, 2, 4, -6, 8, -10, 12, 1000, -1, 7},
         8,
         2,
         2,
         {40, 2047, -3, 0, -2048, 17, 1, -600, 5, 6, 7, 8, -9, -10, 11, 12, -13, 14}},
    };
    for (const bench_case &c : cases)
        check_bench(c);
}

// A parallel core built with taps of one sign and reloaded with groups of
// taps all at the most negative value: the sign-bit LUT of a partition of
// k = 2^j such taps holds -(k * -2^(w-1)), one bit more than their sum
// needs.  Every partition of a parallel reload core holds at most 9 taps,
// so 16 such taps are two groups of 8.
TEST(TapemitBenchSim, ParallelReloadHoldsNegatedFullWidthNegativeGroups)
{
    const std::string reload = "arch_struct_sel : 3\narch_reload_coef : 1\nout_calc_basis : 1\n";
    const std::string store2 = reload + "arch_coef_store : 2\narch_no_sym : 1\n";
    const std::vector<int64_t> m12(16, -2048);
    const int64_t m20 = -524288;
    const bench_case cases[] = {
        {"one tap", store2 + "coef_bit_width : 8\n", {1}, {-128}, 4},
        {"a group of 2", store2 + "coef_bit_width : 8\n", {1, 1}, {-128, -128}, 4},
        {"2 symmetric taps, one folded group",
         reload + "arch_coef_store : 2\narch_no_sym : 0\ncoef_bit_width : 8\n",
         {1, 1},
         {-128, -128},
         4},
        // Partitions of 5 and 4 taps.
        {"a group of 4 beside one of 5",
         reload + "arch_coef_store : 1\narch_no_sym : 1\ncoef_bit_width : 20\n",
         {1, 2, 3, 4, 5, 6, 7, 8, 9},
         {3, -7, 11, 5, 1000, m20, m20, m20, m20},
         9},
        {"a group of 8", store2, {1, 2, 3, 4, 5, 6, 7, 8}, {m12.begin(), m12.begin() + 8}},
        {"16 taps, two groups of 8",
         store2,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         m12},
        // Unsigned data have no sign-bit LUT: the sums fit need(k), also
        // when the taps built with are negative.
        {"unsigned data, a group of 4",
         store2 + "coef_bit_width : 8\ndata_type : USN\n",
         {1, -2, 3, -4},
         {-128, -128, -128, -128},
         4},
    };
    for (const bench_case &c : cases)
        check_bench(c);
}

// A polyphase core whose phases are each symmetric (or antisymmetric)
// folds every phase into tables of its first half: the reload file must
// hold those tables, phase by phase, and not those of the unfolded
// phases.  Reloaded with its own taps or with other taps whose phases keep
// the symmetry, the core filters with the reload's taps.
const std::string folded_reload =
    "arch_reload_coef : 1\nout_calc_basis : 1\narch_coef_store : 2\narch_no_sym : 0\n";
const std::string folded_parallel = folded_reload + "arch_struct_sel : 3\ncoef_bit_width : 8\n";

TEST(TapemitBenchSim, FoldedPhaseReloadFiltersWithItsOwnTaps)
{
    const std::string usn8 = folded_parallel + "data_type : USN\n";
    const std::vector<int64_t> five6(6, 5), five8(8, 5), five12(12, 5), low8(8, -128),
        minus8(8, -1), low32(32, -2048);
    const bench_case cases[] = {
        {"6 taps of 5 by 2", folded_parallel, five6, five6, 8, 2, 2},
        {"1 1 2 2 1 1 by 2", folded_parallel, {1, 1, 2, 2, 1, 1}, {1, 1, 2, 2, 1, 1}, 8, 2, 2},
        {"12 taps of 5 by 2", folded_parallel, five12, five12, 8, 2, 2},
        {"8 taps of -128 by 2", folded_parallel, low8, low8, 8, 2, 2},
        {"8 taps of -128 by 2, unsigned data", usn8, low8, low8, 8, 2, 2},
        {"8 taps of 5 by 2", folded_parallel, five8, five8, 8, 2, 2},
        {"8 taps of 5 by 2, unsigned data", usn8, five8, five8, 8, 2, 2},
        {"8 taps of -1 by 2", folded_parallel, minus8, minus8, 8, 2, 2},
        {"8 taps of -1 by 2, unsigned data", usn8, minus8, minus8, 8, 2, 2},
        {"32 taps of -2048 by 4, unsigned data",
         folded_reload + "arch_struct_sel : 3\ndata_type : USN\n", low32, low32, 8, 2, 4},
    };
    for (const bench_case &c : cases)
        check_bench(c);
}

TEST(TapemitBenchSim, FoldedPhaseReloadFiltersWithOtherTapsOfItsSymmetry)
{
    const std::vector<int64_t> five6(6, 5);
    // Phases by 2 of (-128, 127, -128) and (100, -1, 100).
    const std::vector<int64_t> other = {-128, 100, 127, -1, -128, 100};
    const bench_case cases[] = {
        {"by 2", folded_parallel, five6, other, 8, 2, 2},
        {"interpolating by 2", folded_parallel, five6, other, 8, 1, 2},
        {"serial, by 2", folded_reload + "arch_struct_sel : 1\ncoef_bit_width : 8\n", five6, other,
         8, 2, 2},
        {"multi-bit serial, interpolating by 2",
         folded_reload + "arch_struct_sel : 2\ncoef_bit_width : 8\n", five6, other, 8, 1, 2},
        // Phases (3, 0, -3) and (7, 0, -7), reloaded with (100, 0, -100)
        // and (-127, 0, 127).
        {"antisymmetric phases by 2",
         folded_parallel,
         {3, 7, 0, 0, -3, -7},
         {100, -127, 0, 0, -100, 127},
         8,
         2,
         2},
        {"two sets by 2, the second reloaded",
         folded_parallel,
         five6,
         other,
         8,
         2,
         2,
         {1, 2, 3, 4, 1, 2}},
    };
    for (const bench_case &c : cases)
        check_bench(c);
}

namespace {

// One cell of the reload matrix: a core built with arch_reload_coef 1 and
// run under its generated bench, which streams "_coef_in.txt" into it
// before the data: once the file of its own run, once that of a run with
// other taps of the same symmetry (one compile, two runs).  The phases of
// a polyphase core (every architecture's rate changes but the MCV
// decimator) are drawn each symmetric, antisymmetric or plain; a
// single-rate filter and an MCV decimator, which fold by the whole
// filter, are drawn so as a whole.
struct reload_cell {
    int arch;                        // 1 serial, 2 multi-bit serial, 3 parallel, 4 MCV
    int rate;                        // 0 single rate, 1 interpolation, 2 decimation
    int factor;                      // 1, or the rate change
    int sym;                         // 1 symmetric, -1 antisymmetric, 0 plain
    int taps;                        // taps of a phase (of the filter at single rate)
    int cycles;                      // num_cycles of an MCV core
    int store;                       // arch_coef_store
    std::vector<int64_t> given = {}; // the taps built with, instead of drawn ones
};

std::string cell_name(const reload_cell &c)
{
    static const char *const arch[] = {"", "serial", "multi-bit serial", "parallel", "MCV"};
    static const char *const rate[] = {"single rate", "interpolation", "decimation"};
    std::ostringstream s;
    s << arch[c.arch] << ", " << rate[c.rate];
    if (c.rate)
        s << " by " << c.factor;
    s << ", "
      << (c.sym > 0   ? "symmetric"
          : c.sym < 0 ? "antisymmetric"
                      : "plain")
      << " of " << c.taps << " taps";
    if (c.arch == 4)
        s << ", " << c.cycles << " cycles";
    s << ", store " << c.store;
    return s.str();
}

// n signed 8-bit taps of symmetry sym, none 0 but an antisymmetric centre.
std::vector<int64_t> draw_taps(std::mt19937 &rng, int n, int sym)
{
    std::uniform_int_distribution<int64_t> pick(1, 127), sign(0, 1);
    std::vector<int64_t> v(static_cast<size_t>(n));
    for (int64_t &x : v)
        x = sign(rng) ? pick(rng) : -pick(rng);
    for (int i = 0; sym != 0 && i < n; ++i)
        v[size_t(n - 1 - i)] = i == n - 1 - i && sym < 0 ? 0 : sym * v[size_t(i)];
    // Plain taps that came out symmetric either way are made plain.
    bool mirror = true, negated = true;
    for (int i = 0; i < n; ++i) {
        mirror = mirror && v[size_t(i)] == v[size_t(n - 1 - i)];
        negated = negated && v[size_t(i)] == -v[size_t(n - 1 - i)];
    }
    if (sym == 0 && (mirror || negated))
        v[0] = v[0] == 127 ? 126 : v[0] + 1;
    return v;
}

// The filter of a cell: F phases of P taps interleaved (tap F*t + p of
// phase p), or one filter of F*P taps where the core folds by the whole.
std::vector<int64_t> cell_taps(const reload_cell &c, std::mt19937 &rng)
{
    if (c.rate == 0 || (c.arch == 4 && c.rate == 2))
        return draw_taps(rng, c.factor * c.taps, c.sym);
    std::vector<int64_t> h(size_t(c.factor * c.taps));
    for (int p = 0; p < c.factor; ++p) {
        const std::vector<int64_t> phase = draw_taps(rng, c.taps, c.sym);
        for (int t = 0; t < c.taps; ++t)
            h[size_t(c.factor * t + p)] = phase[size_t(t)];
    }
    return h;
}

// Counts of simulated reloads (two a cell).  not_built: refused by the
// rules, or built without reload (the reasons in the rule log).
struct matrix_tally {
    int runs = 0, right = 0, wrong = 0, failed = 0, not_built = 0;
    std::vector<std::string> faults;
};

std::string taps_text(const std::vector<int64_t> &h)
{
    std::ostringstream t;
    for (int64_t v : h)
        t << " " << v;
    return t.str();
}

// Runs one cell, both reloads, into the tally: a wrong or failed reload
// is noted, not reported on its own, so that a sweep ends with its
// figures.
void run_reload_cell(const reload_cell &c, unsigned seed, matrix_tally &t)
{
    std::mt19937 rng(seed);
    const std::vector<int64_t> own = c.given.empty() ? cell_taps(c, rng) : c.given;
    const std::vector<int64_t> other = cell_taps(c, rng);
    t.runs += 2;
    auto fault = [&](int &count, int runs, const std::string &what) {
        count += runs;
        t.faults.push_back(cell_name(c) + ": " + what);
    };
    auto coef_text = [](const std::vector<int64_t> &v) {
        std::ostringstream s;
        for (int64_t x : v)
            s << x << "\n";
        return s.str();
    };
    std::ostringstream p;
    p << passing_params() << "length : " << own.size()
      << "\nrate_ctrl : RATE_CTRL_OFF\ncoef_bit_width : 8\narch_struct_sel : " << c.arch
      << "\npoly_type : " << c.rate << "\npoly_fact : " << c.factor
      << "\narch_reload_coef : 1\nout_calc_basis : 1\narch_no_sym : 0\narch_coef_store : "
      << c.store << "\nnum_cycles : " << c.cycles << "\n";
    scratch_dir d, d2;
    for (const scratch_dir *at : {&d, &d2}) {
        write_file(*at / "lp_silent_param.txt", p.str());
        write_file(*at / "lp_coef_int.txt", coef_text(at == &d ? own : other));
    }
    const run_result r = run_tapemit(d.path(), {d.path() + "/", "lp.txt"});
    if (!file_exists(d / "lp_st.v") && r.status == 0) {
        t.not_built += 2;
        return;
    }
    if (r.status != 0 || !file_exists(d / "tb_lp.v"))
        return fault(t.failed, 2, "status " + std::to_string(r.status) + " " + r.out + r.err);
    const std::string tb = read_file(d / "tb_lp.v");
    if (tb.find("coef_file_name") == std::string::npos) {
        t.not_built += 2;
        return;
    }
    run_tapemit(d2.path(), {d2.path() + "/", "lp.txt"});
    const std::string other_file = read_file(d2 / "lp_coef_in.txt");
    const std::string data_name = quoted_param(tb, "data_file_name");
    const std::vector<int64_t> x =
        test_stimulus(ints_of(read_file(d / data_name)), 8, seed % 1000 + 1);
    write_samples(d / data_name, x);
    // An MCV core instantiates no look-up table: its compile goes without
    // their models (a cell it did use would fail the compile).
    std::vector<std::string> files = bench_files(d);
    if (c.arch == 4)
        files.erase(std::remove_if(files.begin(), files.end(),
                                   [](const std::string &f) {
                                       const std::string name =
                                           std::filesystem::path(f).filename().string();
                                       return name == "luts.v" || name == "luts_wr.v";
                                   }),
                    files.end());
    sim_run s;
    for (bool reloaded : {false, true}) {
        const std::vector<int64_t> &h = reloaded ? other : own;
        const std::string what = (reloaded ? "other taps" : "own taps") + taps_text(h);
        if (reloaded && other_file.empty()) {
            fault(t.failed, 1, "the run of the other taps wrote no reload file");
            break;
        }
        if (reloaded) {
            write_file(d / "lp_coef_in.txt", other_file);
            s = simulate_again(s, d.path(), 300);
        } else {
            s = simulate(d.path(), files, "tb_lp", allowed_warnings, 300);
        }
        if (!s.ok()) {
            fault(t.failed, 1, what + ": " + s.report().substr(0, 2000));
            continue;
        }
        const std::vector<long long> y =
            ints_of(read_file(d / quoted_param(tb, "output_file_name")));
        const std::vector<int64_t> e = rate_reference(c.rate, c.factor, h, x);
        if (y.size() <= e.size() / 2 || y.size() > e.size() || lag_of(y, e, false) < 0)
            fault(t.wrong, 1,
                  what + ": " + std::to_string(y.size()) + " results, no lag fits; built with" +
                      taps_text(own));
        else
            ++t.right;
    }
}

void run_cells(const std::vector<reload_cell> &cells, const char *what)
{
    matrix_tally t;
    // The taps of a cell are drawn from its own settings, the same in
    // every part it is run in.
    for (const reload_cell &c : cells)
        run_reload_cell(
            c,
            unsigned(((((c.arch * 3 + c.rate) * 9 + c.factor) * 3 + c.sym + 1) * 7 + c.taps) * 5 +
                     c.cycles) *
                    5 +
                unsigned(c.store),
            t);
    std::printf("reload matrix, %s: %zu cells, %d reloads simulated: %d right, %d wrong, %d "
                "failed, %d not built with reload\n",
                what, cells.size(), t.runs, t.right, t.wrong, t.failed, t.not_built);
    for (size_t i = 0; i < t.faults.size() && i < 40; ++i)
        ADD_FAILURE() << t.faults[i];
    EXPECT_EQ(t.wrong + t.failed, 0) << t.faults.size() << " cells wrong or failed";
}

// Every cell of an architecture: single rate and every rate change of 2
// to 8 both ways, the three symmetries, phases of 2 to 6 taps, the given
// coefficient stores and, for an MCV core, 1 to 4 cycles.
std::vector<reload_cell> matrix_of(int arch, std::vector<int> stores)
{
    std::vector<reload_cell> cells;
    const std::vector<int> cycles = arch == 4 ? std::vector<int>{1, 2, 3, 4} : std::vector<int>{1};
    for (int rate : {0, 1, 2})
        for (int factor = rate ? 2 : 1; factor <= (rate ? 8 : 1); ++factor)
            for (int sym : {1, -1, 0})
                for (int taps = 2; taps <= 6; ++taps)
                    for (int n : cycles)
                        for (int store : stores)
                            cells.push_back({arch, rate, factor, sym, taps, n, store});
    return cells;
}

} // namespace

// A sample of the reload matrix that holds every architecture and rate
// change, every symmetry and store.  The MCV interpolator of two
// symmetric phases of 3 taps (-8 -7 -8 and -7 2 -7) once took every tap
// of each phase where its folded core reads the halves, and filtered with
// -8 -8 -7 -7 -8 -8 after loading its own file.
TEST(TapemitBenchSim, ReloadMatrixSample)
{
    std::vector<reload_cell> cells = {{4, 1, 2, 1, 3, 1, 2, {-8, -7, -7, 2, -8, -7}}};
    // A folded MCV core of two taps and one cycle keeps one coefficient in
    // logic cells: its bench loaded a second, undefined word over it, and
    // every result was 0.
    for (int sym : {1, -1})
        cells.push_back({4, 0, 1, sym, 2, 1, 0});
    int k = 0;
    for (int arch : {1, 2, 3, 4})
        for (int rate : {0, 1, 2}) {
            const int sym = k % 3 == 0 ? 1 : k % 3 == 1 ? -1 : 0;
            const int store = arch == 4 ? k % 5 : 1 + k % 4;
            const int factor = rate ? 2 + (k * 3) % 7 : 1;
            cells.push_back({arch, rate, factor, sym, 3 + k % 3, arch == 4 ? 1 + k % 3 : 1, store});
            ++k;
        }
    // The MCV interpolator's folded phases with more cycles and longer
    // phases, symmetric and antisymmetric.
    for (int n : {1, 2, 3})
        for (int sym : {1, -1})
            cells.push_back({4, 1, 3 + n, sym, 2 * n + 2, n, n + 1});
    run_cells(cells, "sample");
}

// The whole matrix, an architecture (the MCV cores a store) a test so
// that ctest runs them side by side (label sim_full).  The serial,
// multi-bit-serial and parallel cores keep no reloadable taps in logic
// cells (the rules switch their reload off), so they have stores 1 to 4.
TEST(TapemitBenchSim, FullReloadMatrixSerial)
{
    run_cells(matrix_of(1, {1, 2, 3, 4}), "serial");
}

TEST(TapemitBenchSim, FullReloadMatrixMultiBitSerial)
{
    run_cells(matrix_of(2, {1, 2, 3, 4}), "multi-bit serial");
}

TEST(TapemitBenchSim, FullReloadMatrixParallel)
{
    run_cells(matrix_of(3, {1, 2, 3, 4}), "parallel");
}

TEST(TapemitBenchSim, FullReloadMatrixMcvLogicCells)
{
    run_cells(matrix_of(4, {0}), "MCV, store 0");
}

TEST(TapemitBenchSim, FullReloadMatrixMcvStore1)
{
    run_cells(matrix_of(4, {1}), "MCV, store 1");
}

TEST(TapemitBenchSim, FullReloadMatrixMcvStore2)
{
    run_cells(matrix_of(4, {2}), "MCV, store 2");
}

TEST(TapemitBenchSim, FullReloadMatrixMcvStore3)
{
    run_cells(matrix_of(4, {3}), "MCV, store 3");
}

TEST(TapemitBenchSim, FullReloadMatrixMcvStore4)
{
    run_cells(matrix_of(4, {4}), "MCV, store 4");
}

// MCV cores with coefficients in memory, built with one set and reloaded
// by the bench from the reload file of a second set, filter with it; a
// core with two sets is reloaded into its set 1 and filters its passes
// with its own set 0 and the reloaded set.
TEST(TapemitBenchSim, McvMemoryReloadFiltersWithTheNewSet)
{
    const std::string reload = "arch_struct_sel : 4\narch_reload_coef : 1\nout_calc_basis : 1\n";
    const std::vector<int64_t> taps = {3, -7, 11, -2048, 5, 2047, 9, -1, 2047};
    const std::vector<int64_t> other = {-2048, 1, 2047, -5, 300, -1, 0, 77, -900};
    const bench_case cases[] = {
        {"3 cycles, one to a word", reload + "num_cycles : 3\narch_coef_store : 1\n", taps, other},
        {"2 cycles, three to a word", reload + "num_cycles : 2\narch_coef_store : 2\n", taps,
         other},
        {"two sets, 3 cycles, the second reloaded",
         reload + "num_cycles : 3\narch_coef_store : 1\n",
         taps,
         other,
         8,
         0,
         1,
         {40, 2047, -3, 0, -2048, 17, 1, -600, 5}},
    };
    for (const bench_case &c : cases)
        check_bench(c);
}

// The number in the first "defparam <inst>.<name> = <n>" of net.
int defparam_of(const std::string &net, const std::string &inst, const std::string &name)
{
    const std::string key = "defparam " + inst + "." + name + " = ";
    const size_t at = net.find(key);
    return at == std::string::npos ? -1 : std::atoi(net.c_str() + at + key.size());
}

struct mcv_reload_case {
    const char *what;
    std::string params;
    std::vector<int64_t> taps, reload;
    bool two_sets = false; // the second set is the first reversed
};

// An MCV core with coefficient memories, run under its own bench with
// the reload file of other taps: once the bench's reload is over, the
// reloaded set of every memory (set 1 with two sets, else set 0) holds
// what the other run's memory files initialise, and the other set is
// left as it was.
void check_mcv_bench_reload(const mcv_reload_case &c)
{
    SCOPED_TRACE(c.what);
    auto coef_text = [&](const std::vector<int64_t> &h) {
        std::ostringstream t;
        for (size_t i = 0; i < h.size(); ++i)
            t << h[i] << (c.two_sets ? " " + std::to_string(h[h.size() - 1 - i]) : "") << "\n";
        return t.str();
    };
    const std::string params = passing_params() +
                               "arch_struct_sel : 4\nrate_ctrl : RATE_CTRL_OFF\n"
                               "arch_reload_coef : 1\nout_calc_basis : 1\nlength : " +
                               std::to_string(c.taps.size()) + "\n" +
                               (c.two_sets ? "num_bank_set : 2\n" : "") + c.params;
    scratch_dir d, d2;
    write_file(d / "lp_silent_param.txt", params);
    write_file(d / "lp_coef_int.txt", coef_text(c.taps));
    run_tapemit(d.path(), {d.path() + "/", "lp.txt"});
    write_file(d2 / "lp_silent_param.txt", params);
    write_file(d2 / "lp_coef_int.txt", coef_text(c.reload));
    run_tapemit(d2.path(), {d2.path() + "/", "lp.txt"});
    ASSERT_TRUE(file_exists(d / "lp_st.v")) << read_file(d / "lp_rule_log.txt");
    ASSERT_TRUE(file_exists(d2 / "lp_coef_in.txt"));
    write_file(d / "lp_coef_in.txt", read_file(d2 / "lp_coef_in.txt"));

    const std::string net = read_file(d / "lp_st.v");
    const std::string cell = c.two_sets ? "msft_mem_mcoef Ucoef_" : "msft_mem_coef Ucoef_";
    int mems = 0;
    for (size_t at = net.find(cell); at != std::string::npos; at = net.find(cell, at + 1))
        ++mems;
    ASSERT_GT(mems, 0);
    const int width = defparam_of(net, "Ucoef_0_n", "WIDTH");
    const int sets = c.two_sets ? 2 : 1;
    const int depth = c.two_sets ? defparam_of(net, "Ucoef_0_n", "LENGTH_ALL") / 2
                                 : 1 << defparam_of(net, "Ucoef_0_n", "ADDR_WIDTH");
    ASSERT_GT(width, 0);
    ASSERT_GT(depth, 0);
    std::ostringstream chk;
    chk << "`timescale 100 ps / 100 ps\nmodule tb_top;\ntb_lp tb();\ninteger a, bad = 0;\n";
    for (int m = 0; m < mems; ++m) {
        write_file(d / ("new_coef_" + std::to_string(m) + ".hex"),
                   read_file(d2 / ("lp_coef_" + std::to_string(m) + ".hex")));
        chk << "fir_mcv_hex #(" << width << ", " << depth * sets << ", \"lp_coef_" << m
            << ".hex\") old" << m << "();\nfir_mcv_hex #(" << width << ", " << depth
            << ", \"new_coef_" << m << ".hex\") new" << m << "();\n";
    }
    const int target = sets > 1 ? 1 : 0;
    chk << "initial begin\n  wait (tb.coef_we === 1'b1);\n  wait (tb.coef_we === 1'b0);\n"
        << "  repeat (4) @(posedge tb.clk);\n";
    for (int m = 0; m < mems; ++m)
        for (int s = 0; s < sets; ++s)
            chk << "  for (a = 0; a < " << depth << "; a = a + 1)\n"
                << "    if (tb.UUT.UST.Ucoef_" << m << "_n.mem.word[" << s * depth << " + a] !== "
                << (s == target ? "new" + std::to_string(m) + ".word[a]"
                                : "old" + std::to_string(m) + ".word[" + std::to_string(s * depth) +
                                      " + a]")
                << ") begin\n"
                << "      bad = bad + 1;\n"
                << "      $display(\"memory " << m << " set " << s
                << " word %0d: %h\", a, tb.UUT.UST.Ucoef_" << m << "_n.mem.word[" << s * depth
                << " + a]);\n"
                << "    end\n";
    chk << "  $display(\"RELOAD-CHECKED %0d\", bad);\nend\nendmodule\n";
    write_file(d / "tb_top.v", chk.str());
    std::vector<std::string> files = cell_files();
    files.insert(files.end(), {"lp_st.v", "lp.v", "tb_lp.v", "tb_top.v"});
    sim_run s = simulate(d.path(), files, "tb_top", allowed_warnings, 120);
    ASSERT_TRUE(s.ok()) << s.report();
    EXPECT_NE(s.output.find("RELOAD-CHECKED 0"), std::string::npos) << s.output.substr(0, 3000);
}

// MCV cores with coefficients in memory, reloaded by the generated
// bench's coefficient stream from the reload file of other taps: one
// coefficient to a memory word (through the input register), three to a
// word with a partly filled last memory, and the set memories of a core
// with two sets.
TEST(TapemitBenchSim, McvMemoryReloadWritesTheNewSet)
{
    const std::vector<int64_t> taps = {3, -7, 11, -2048, 5, 2047, 9, -1, 2047};
    const std::vector<int64_t> other = {-2048, 1, 2047, -5, 300, -1, 0, 77, -900};
    const mcv_reload_case cases[] = {
        {"one to a word", "num_cycles : 3\narch_coef_store : 1\n", taps, other},
        {"three to a word",
         "num_cycles : 2\narch_coef_store : 2\n",
         {taps.begin(), taps.end() - 1},
         {other.begin(), other.end() - 1}},
        {"two sets", "num_cycles : 3\narch_coef_store : 1\n", taps, other, true},
    };
    for (const mcv_reload_case &c : cases)
        check_mcv_bench_reload(c);
}

// The handshake bench of a streaming design (two sets, reload on its own
// clock) declares every signal once and runs to its end against a
// stand-in top with the streaming ports of master interfaces, which
// enables the data at once and delivers none.
TEST(TapemitBenchSim, HandshakeBenchRunsAgainstStreamingPorts)
{
    scratch_dir d;
    write_file(d / "lp_silent_param.txt",
               passing_params() + "rate_ctrl : RATE_CTRL_MRL\nnum_bank_set : 2\n"
                                  "arch_reload_coef : 1\nout_calc_basis : 1\nlength : 5\n");
    write_file(d / "lp_coef_int.txt", "3 1\n-7 2\n11 3\n5 4\n2 5\n");
    run_tapemit(d.path(), {d.path() + "/", "lp.txt"});
    ASSERT_TRUE(file_exists(d / "tb_lp.v")) << read_file(d / "lp_rule_log.txt");
    const std::string tb = read_file(d / "tb_lp.v");
    const int in_w = int_param(tb, "DATA_WIDTH") + int_param(tb, "COEF_SET_WIDTH");
    const int out_w =
        int_param(tb, "ACCUM_WIDTH") - int_param(tb, "MSB_RM") - int_param(tb, "LSB_RM");
    std::ostringstream top;
    top << "module lp(clk, rst, dav_i, ena_i, sop_i, eop_i, dat_i, dav_o, ena_o, sop_o, eop_o, dat_o,\n"
        << "  coef_we, coef_in, coef_in_clk, coef_set_in);\n"
        << "input clk, rst, dav_i, sop_i, eop_i, dav_o, coef_we, coef_in_clk;\n"
        << "input [" << in_w - 1 << ":0] dat_i;\ninput [" << int_param(tb, "COEF_WIDTH") - 1
        << ":0] coef_in;\n"
        << "input [" << int_param(tb, "COEF_SET_WIDTH") - 1 << ":0] coef_set_in;\n"
        << "output ena_i, ena_o, sop_o, eop_o;\noutput [" << out_w - 1 << ":0] dat_o;\n"
        << "assign ena_i = 1'b1;\nassign ena_o = 1'b0;\nassign sop_o = 1'b0;\nassign eop_o = 1'b0;\n"
        << "assign dat_o = 0;\nendmodule\n";
    write_file(d / "lp.v", top.str());
    sim_run s =
        simulate(d.path(), {"lp.v", "tb_lp.v"}, "tb_lp", {"Some modules have no timescale"});
    ASSERT_TRUE(s.ok()) << s.report();
    EXPECT_TRUE(file_exists(d / "lp_fir_results_0.txt"));
    EXPECT_TRUE(file_exists(d / "lp_fir_results_1.txt"));
}

// The handshake bench drives what the generated streaming top reads and
// reads what it drives, for both roles of each interface: bench, top,
// flow module and core elaborate together and run for a while (the
// streaming cells are stubs, so no data flows).
TEST(TapemitBenchSim, HandshakeBenchElaboratesWithTheStreamingTop)
{
    struct role_case {
        const char *params;
        bool two_sets;
    } cases[] = {
        {"meridel_in : MASTER\nmeridel_out : MASTER\n", false},
        {"meridel_in : SLAVE\nmeridel_out : MASTER\narch_struct_sel : 1\n", false},
        {"meridel_in : MASTER\nmeridel_out : SLAVE\nnum_bank_set : 2\narch_reload_coef : 1\nout_calc_basis : 1\n",
         true},
        {"meridel_in : SLAVE\nmeridel_out : SLAVE\npoly_type : 1\npoly_fact : 2\n", false},
    };
    for (const role_case &c : cases) {
        SCOPED_TRACE(c.params);
        scratch_dir d;
        write_file(d / "lp_silent_param.txt",
                   passing_params() + "rate_ctrl : RATE_CTRL_MRL\nlength : 7\n" + c.params);
        write_file(d / "lp_coef_int.txt", c.two_sets ? "3 1\n-7 2\n11 3\n5 4\n2 5\n9 6\n-1 7\n"
                                                     : "3\n-7\n11\n5\n2\n9\n-1\n");
        run_tapemit(d.path(), {d.path() + "/", "lp.txt"});
        ASSERT_TRUE(file_exists(d / "lp_flow.v")) << read_file(d / "lp_rule_log.txt");
        write_file(
            d / "run.v",
            "`timescale 100 ps / 100 ps\nmodule run;\ntb_lp bench();\ninitial #200000 $finish;\nendmodule\n");
        std::vector<std::string> files = cell_files();
        for (const char *f : {"lp_st.v", "lp_st_wr.v", "lp_flow.v", "lp.v", "tb_lp.v", "run.v"})
            if (file_exists(d / f))
                files.push_back(f);
        std::vector<std::string> allowed = allowed_warnings;
        allowed.insert(allowed.end(), {"mr_lrdy_wr with dangling input port",
                                       "mr_acc_ctrl_cen_wr with dangling input port"});
        // The slave FIFO's handshake nets are implicit one-bit nets; with
        // several sets the set number rides above the data bits of the
        // input word, and the top's output word is wider than the flow's
        // and the bench's results.
        for (const char *n : {"dav", "ena", "sop", "eop", "err"})
            for (const char *side : {"_to_sink'", "_to_source'"})
                allowed.push_back(std::string("implicit definition of wire '") + n + side);
        if (c.two_sets)
            allowed.insert(allowed.end(), {"Port 3 (data_in)", "(dat_o) of lp_flow expects",
                                           "(dat_o) of lp expects"});
        sim_run s = simulate(d.path(), files, "run", allowed);
        EXPECT_TRUE(s.ok()) << s.report();
    }
}

namespace {

// Configurations that between them write every file kind a design name
// lands in: module names of the core, the top, the multi-rate wrapper, the
// multi-bit-serial slices, the streaming flow module and the bench; file
// names in the bench's strings (stimulus, results of one and of two sets,
// reload file) and in the netlists' INIT_FILE strings (LUTs, delay-line
// and coefficient memories); the Tcl simulator, wave and constraints
// scripts; the MATLAB model and its bench; the vector file.
struct name_config {
    const char *what;
    std::string params;
    const char *coef; // the coefficient file
    bool matlab = false, stream = false;
};

const name_config name_configs[] = {
    {"parallel, ROM LUTs, MATLAB model, vectors",
     "arch_struct_sel : 3\narch_coef_store : 2\nm_file_gen : 1\nvec_file_gen : 1\n",
     "3\n-7\n11\n5\n2\n9\n-1\n", true},
    {"multi-bit-serial interpolator by 2, two sets",
     "arch_struct_sel : 2\narch_num_mbs : 2\narch_coef_store : 2\npoly_type : 1\npoly_fact : 2\n"
     "num_bank_set : 2\n",
     "3 1\n-7 2\n11 3\n5 4\n2 5\n9 6\n-1 7\n"},
    {"MCV of 3 cycles, coefficients in memory, reload",
     "arch_struct_sel : 4\nnum_cycles : 3\narch_coef_store : 2\narch_reload_coef : 1\n"
     "out_calc_basis : 1\n",
     "3\n-7\n11\n5\n2\n9\n-1\n"},
    {"serial decimator by 2, data in memory",
     "arch_struct_sel : 1\narch_data_store : 2\narch_coef_store : 0\npoly_type : 2\n"
     "poly_fact : 2\n",
     "3\n-7\n11\n5\n2\n9\n-1\n"},
    {"parallel, streaming interface", "arch_struct_sel : 3\nrate_ctrl : RATE_CTRL_MRL\n",
     "3\n-7\n11\n5\n2\n9\n-1\n", false, true},
};

// What a run of the design named base gives, to compare with the same
// design named "lp": the results of the bench under iverilog, of its
// MATLAB bench under octave; "" and a failure recorded when a file kind
// does not compile, lint, run or read back as the name.
struct name_outputs {
    std::string results, model;
};

std::string files_of(const scratch_dir &d)
{
    std::string list;
    for (const auto &e : std::filesystem::recursive_directory_iterator(d.path()))
        if (e.is_regular_file())
            list += e.path().filename().string() + " ";
    return list;
}

// The second argument of a run of the design named base: "./" before a
// name that would read as an option.
std::string file_argument(const std::string &base)
{
    return (base.rfind('-', 0) == 0 ? "./" : "") + base + ".txt";
}

name_outputs run_named(const name_config &c, const std::string &base)
{
    name_outputs got;
    scratch_dir d;
    write_file(d / (base + "_silent_param.txt"),
               passing_params() + "length : 7\n" + (c.stream ? "" : "rate_ctrl : RATE_CTRL_OFF\n") +
                   c.params);
    write_file(d / (base + "_coef_int.txt"), c.coef);
    const run_result r = run_tapemit(d.path(), {d.path() + "/", file_argument(base)});
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.status != 0)
        return got;
    std::vector<std::string> design;
    for (const char *suffix : {"_st.v", "_st_wr.v", "_st_u.v", "_st_s.v", "_flow.v", ".v"})
        if (file_exists(d / (base + suffix)))
            design.push_back(base + suffix);
    const std::string bench = "tb_" + base;
    std::vector<std::string> files = cell_files();
    files.insert(files.end(), design.begin(), design.end());
    files.push_back(bench + ".v");

    // verilator reads the design and its bench as they are.
    if (std::system("command -v verilator >/dev/null 2>&1") == 0) {
        std::vector<std::string> lint = files;
        lint.erase(lint.begin() + long(cell_files().size()) - 1); // the X probe, a bench
        EXPECT_EQ(lint_errors(d.path(), lint, bench), "");
    }
    std::vector<std::string> allowed = allowed_warnings;
    std::string top = bench;
    if (c.stream) {
        // The streaming bench runs until it is stopped.
        for (const char *n : {"dav", "ena", "sop", "eop", "err"})
            for (const char *side : {"_to_sink'", "_to_source'"})
                allowed.push_back(std::string("implicit definition of wire '") + n + side);
        write_file(d / "run.v", "`timescale 100 ps / 100 ps\nmodule run;\n" + verilog_ident(bench) +
                                    " bench();\ninitial #200000 $finish;\nendmodule\n");
        files.push_back("run.v");
        top = "run";
    }
    const sim_run s = simulate(d.path(), files, top, allowed, 120);
    EXPECT_TRUE(s.ok()) << s.report();
    for (const char *results : {"_result.txt", "_fir_results_0.txt", "_fir_results_1.txt"})
        if (file_exists(d / (base + results)))
            got.results += read_file(d / (base + results)) + "--\n";

    // The scripts name the design's files and modules as the run wrote
    // them; the constraints name the core.
    if (have_tclsh()) {
        const std::string vo = tcl_calls(d.path(), d / (base + "_simgen_vo.tcl"));
        for (const std::string &call :
             {"hdveri|-work|work|tb_" + base + ".v\n", "hdveri|-work|work|" + base + ".vo\n",
              "do|" + base + "_wave.do\n", "project|new|.|" + base + "|" + base + "\n"})
            EXPECT_NE(vo.find(call), std::string::npos) << call << vo;
        // The bench as the simulator names it: where the Verilog escapes
        // it, an extended identifier ('\' to '\', a '\' inside doubled).
        std::string tb = bench;
        if (verilog_ident(bench) != bench) {
            tb = "\\";
            for (char ch : bench)
                tb += ch == '\\' ? std::string(2, ch) : std::string(1, ch);
            tb += '\\';
        }
        EXPECT_NE(vo.find("hdrun|" + tb + "|"), std::string::npos) << vo;
        const std::string vho = tcl_calls(d.path(), d / (base + "_simgen_vho.tcl"));
        EXPECT_NE(vho.find("hdvhd|-93|" + base + ".vho\n"), std::string::npos) << vho;
        EXPECT_NE(vho.find("hdrun|" + tb + "|"), std::string::npos) << vho;
        const std::string wave = tcl_calls(d.path(), d / (base + "_wave.do"));
        EXPECT_NE(wave.find("add|wave|-noupdate|-format|Logic|/" + tb + "/UUT/clk\n"),
                  std::string::npos)
            << wave;
        const std::string sdc = tcl_calls(d.path(), d / (base + "_constraints.tcl"));
        EXPECT_NE(sdc.find("set_global_assignment|-name|DSP_BLOCK_BALANCING|-remove|-entity|" +
                           base + "_st\n"),
                  std::string::npos)
            << sdc;
    }
    if (c.matlab) {
        EXPECT_TRUE(file_exists(d / (base + ".vec"))) << files_of(d);
        if (have_octave()) {
            EXPECT_EQ(run_matlab_bench(d.path(), base), "");
            got.model = read_file(d / (base + "_mlab_result.txt"));
        }
    }
    return got;
}

// A name refused: status 1, the reason on standard error, nothing
// written beside the two inputs.
void expect_refused(const name_config &c, const std::string &base, const std::string &reason)
{
    scratch_dir d;
    write_file(d / (base + "_silent_param.txt"), passing_params() + "length : 7\n" + c.params);
    write_file(d / (base + "_coef_int.txt"), c.coef);
    const run_result r = run_tapemit(d.path(), {d.path() + "/", file_argument(base)});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    size_t files = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(d.path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 2u) << "only the inputs: " << files_of(d);
}

// Names as long as a limit lets them be, and one longer: "<name>_mlab_mat"
// of at most 63 characters (MATLAB's namelengthmax); "tb_<name>" of at
// most 127 in verilator's spelling (a '_' after a '_' as "___05F", a '-'
// as "__02D"), beyond which it finds no top module of that name;
// "<name>_fir_results_0.txt" of at most NAME_MAX.  Each was written: a
// MATLAB model that MATLAB cannot name, a bench verilator cannot be
// started from, a bench that cannot write its results.
struct long_name {
    std::string name;
    const char *reason;                  // "" when tapemit writes it
    const char *matlab_reason = nullptr; // with the MATLAB files, if other
};

std::string repeated(const std::string &s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

const std::vector<long_name> &long_names()
{
    const char *verilator = "of a top module verilator can find";
    static const std::vector<long_name> names = {
        {std::string(54, 'a'), ""},
        {std::string(55, 'a'), "", "is longer than 54 characters"},
        {std::string(124, 'b'), "", "is longer than 54 characters"},
        {std::string(125, 'b'), verilator},
        {repeated("a-", 20) + "aaaa", ""}, // no MATLAB name
        {repeated("a-", 21), verilator},
        {"L" + std::string(40, '_') + "bbb", ""},
        {"L" + std::string(42, '_'), verilator},
        {std::string(238, 'b'), "is longer than 237 characters"},
    };
    return names;
}

// Why tapemit refuses the design name base under configuration c, or ""
// when it writes it: the names no Verilog form or tool keeps, and with
// the MATLAB files those that are no MATLAB identifier.
std::string refusal_of(const std::string &base, const name_config &c)
{
    static const std::map<std::string, std::string> refused = {
        {"", "is empty"},
        {"a b", "holds a blank"},
        {"a\tb", "holds a blank"},
        {"a\x7f", "holds a blank"},
        {"\xc3\xb1"
         "and\xc3\xba",
         "holds a blank"},
        {"\xd1\x84\xd0\xb8\xd0\xbb\xd1\x8c\xd1\x82\xd1\x80", "holds a blank"},
        {"a\"b", "holds a '\"'"},
        {"a`b", "holds a '`'"}, // "\\a`b_st " declared \\a under iverilog
        {"a)", "closes more brackets"},
        {"a}", "closes more brackets"},
        {"-a", "begins with '-'"},
    };
    if (const auto it = refused.find(base); it != refused.end())
        return it->second;
    for (const long_name &n : long_names())
        if (const char *why = c.matlab && n.matlab_reason ? n.matlab_reason : n.reason;
            n.name == base && *why)
            return why;
    static const std::regex matlab_name("[A-Za-z][A-Za-z0-9_]*");
    if (c.matlab && !std::regex_match(base, matlab_name))
        return "is no MATLAB name";
    return "";
}

// Runs every name of names under each configuration: refused with its
// reason, or every file kind compiled, linted, simulated and read back
// with the results of the same design named "lp".
void check_design_names(const std::vector<std::string> &names,
                        const std::vector<const name_config *> &configs)
{
    for (const name_config *c : configs) {
        SCOPED_TRACE(c->what);
        const name_outputs want = run_named(*c, "lp");
        ASSERT_FALSE(want.results.empty());
        for (const std::string &base : names) {
            SCOPED_TRACE("design name \"" + base + "\"");
            const std::string why = refusal_of(base, *c);
            if (!why.empty()) {
                expect_refused(*c, base, why);
                continue;
            }
            const name_outputs got = run_named(*c, base);
            EXPECT_EQ(got.results, want.results);
            EXPECT_EQ(got.model, want.model);
        }
    }
}

std::vector<const name_config *> every_name_config()
{
    std::vector<const name_config *> v;
    for (const name_config &c : name_configs)
        v.push_back(&c);
    return v;
}

} // namespace

// A design name lands in Verilog module names and strings, Tcl scripts
// and MATLAB: each file kind takes it in its language's escaped form, or
// the run is refused before anything is written, with the reason.  The
// SystemVerilog keywords were written as plain module names, which
// neither iverilog nor verilator compiles ("logic"); a '\' or '"' broke
// the bench's and netlists' file name strings; names no MATLAB function
// can have, blanks, control and non-ASCII characters gave files the
// tools could not run or open.  A sample of each list and every
// character class; TapemitBenchSimFull.EveryDesignNameInEveryFileKind
// runs the whole table.
TEST(TapemitBenchSim, DesignNamesInEveryFileKind)
{
    check_design_names({"logic", "always_ff", "a-b", "a\\b", "end"}, every_name_config());
    std::vector<std::string> long_ones;
    for (const long_name &n : long_names())
        long_ones.push_back(n.name);
    check_design_names(long_ones, {&name_configs[0], &name_configs[1]});
    std::vector<std::string> classes;
    for (const std::string &n : testsupport::character_class_names())
        if (!refusal_of(n, name_configs[1]).empty() || n == "a$b" || n == "a.b" || n == "a(b)" ||
            n == "a[b]" || n == "$a")
            classes.push_back(n);
    check_design_names(classes, {&name_configs[0], &name_configs[2]});
}

// By hand (label sim_full): every name of the table, every keyword list
// and character class, under every configuration.
TEST(TapemitBenchSimFull, EveryDesignNameInEveryFileKind)
{
    std::vector<std::string> names = testsupport::design_name_table();
    for (const long_name &n : long_names())
        names.push_back(n.name);
    check_design_names(names, every_name_config());
}

// A design whose module would have the name of a library cell (the top
// is named by the base: "delay"; the bench "tb_" and the base) is
// refused before anything is written: its files would declare a second
// module of that name.  Every module of the cell models is such a name,
// their own helpers (fir_*, x_probe) too, which the README's compile line
// reads with them.
TEST(TapemitBenchSim, DesignNamedLikeACellIsRefused)
{
    for (const std::string base :
         {"delay", "mux_16", "rom_lut_r_cen", "sub/sadd", "fir_preadd", "fir_sadd2", "x_probe"}) {
        SCOPED_TRACE(base);
        scratch_dir d;
        const std::string cell = base.substr(base.find('/') + 1);
        if (cell != base)
            make_dir(d / "sub");
        write_file(d / (base + "_silent_param.txt"), passing_params() + "length : 3\n");
        write_file(d / (base + "_coef_int.txt"), "3 -5 7\n");
        const run_result r = run_tapemit(d.path(), {d.path() + "/", base + ".txt"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, driver_text::design_is_cell(cell));
        size_t files = 0;
        for (const auto &e : std::filesystem::recursive_directory_iterator(d.path()))
            files += e.is_regular_file();
        EXPECT_EQ(files, 2u) << "only the inputs";
    }
    const std::vector<std::string> modules = cell_module_names();
    ASSERT_GT(modules.size(), 100u);
    for (const std::string &m : modules)
        EXPECT_TRUE(is_cell_name(m)) << m;
}

// Several channels interleaved through the generated bench, a core of
// each kind and the multi-rate wrapper both ways.
TEST(TapemitBenchSim, ChannelsAreFilteredApart)
{
    const channel_case cases[] = {
        {"parallel", 3},
        // Results wider than 32 bits in the per-channel files.
        {"parallel, 24-bit data", 3, 0, 1, "in_bit_width : 24\n"},
        {"parallel, interpolation by 3", 3, 1, 3},
        {"serial, interpolation by 2", 1, 1, 2},
        {"serial, interpolation by 2, folded", 1, 1, 2, "", 3},
        {"parallel, decimation by 3", 3, 2, 3},
        {"serial, decimation by 2", 1, 2, 2},
        {"multi-bit serial", 2},
        {"multi-bit serial, interpolation by 2", 2, 1, 2},
        {"multi-bit serial, decimation by 2", 2, 2, 2},
        {"MCV, 1 cycle", 4, 0, 1, "num_cycles : 1\narch_coef_store : 0\n"},
        {"MCV, 3 cycles, memories", 4, 0, 1,
         "num_cycles : 3\narch_coef_store : 2\narch_data_store : 2\n"},
        {"MCV, interpolation by 2", 4, 1, 2, "num_cycles : 2\narch_coef_store : 0\n"},
        {"MCV, decimation by 2", 4, 2, 2, "num_cycles : 1\narch_coef_store : 0\narch_no_sym : 1\n"},
        {"MCV, decimation by 3, 2 cycles, memories", 4, 2, 3,
         "num_cycles : 2\narch_coef_store : 2\narch_data_store : 2\narch_no_sym : 1\n"},
        {"MCV, decimation by 2, folded", 4, 2, 2, "num_cycles : 1\narch_coef_store : 0\n", 1},
        {"MCV, decimation by 3, folded odd taps", 4, 2, 3, "num_cycles : 1\narch_coef_store : 0\n",
         2},
        {"MCV, decimation by 2, 2 cycles, folded odd taps, memories", 4, 2, 2,
         "num_cycles : 2\narch_coef_store : 2\narch_data_store : 2\n", 2},
    };
    for (const channel_case &c : cases)
        for (int channels : {2, 3})
            check_channels(c, channels);
}

// MCV decimators of 1 to 3 cycles, factors 2 to 4, logic and memory
// stores and delay lines, signed and unsigned data, unfolded and folded
// (symmetric taps of several lengths, even and odd), under the generated
// bench, and 2 and 3 channels (label sim_full).
TEST(TapemitBenchSim, FullMcvDecimatorSweep)
{
    const std::vector<int64_t> taps = {3, -7, 11, -2048, 5, 2047, 9, -1, 2047, 40, -300, 17, 1};
    int k = 0;
    for (int n : {1, 2, 3})
        for (int fact : {2, 3, 4})
            for (int store : {0, 2}) {
                std::ostringstream p;
                p << "arch_struct_sel : 4\narch_no_sym : 1\nnum_cycles : " << n
                  << "\narch_coef_store : " << store << "\narch_data_store : " << (k % 2 ? 2 : 0)
                  << "\n"
                  << (k % 3 == 1 ? "data_type : USN\n" : "");
                const std::string params = p.str();
                SCOPED_TRACE(params + "poly_fact : " + std::to_string(fact));
                bench_case c{"MCV decimator", params, taps, {}, 8, 2, fact};
                c.taps.resize(size_t(7 + k % 7));
                check_bench(c);
                channel_case cc{"MCV decimator", 4, 2, fact, params.c_str()};
                if (k % 3 != 1)
                    check_channels(cc, 2 + k % 2);
                ++k;
            }
    for (int n : {1, 2, 3})
        for (int fact : {2, 3, 4})
            for (int ds : {0, 2}) {
                std::ostringstream p;
                p << "arch_struct_sel : 4\nnum_cycles : " << n << "\narch_coef_store : " << ds
                  << "\narch_data_store : " << ds << "\n";
                const std::string params = p.str();
                SCOPED_TRACE("folded, " + params + "poly_fact : " + std::to_string(fact));
                // Symmetric taps of 2 (k % 5) + 8, or one fewer.
                const bool odd = k % 2 == 0;
                std::vector<int64_t> h(taps.begin(), taps.begin() + k % 5 + 4);
                for (size_t t = h.size() - (odd ? 1 : 0); t-- > 0;)
                    h.push_back(h[t]);
                check_bench({"folded MCV decimator", params, h, {}, 8, 2, fact});
                channel_case cc{"folded MCV decimator", 4, 2, fact, params.c_str(),
                                k % 4 < 2 ? 2 : 1};
                check_channels(cc, 2 + k % 3 / 2);
                ++k;
            }
}

// Multi-bit-serial cores of 2 to 4 slices, two- and three-input slice-sum
// trees, single rate and through the wrapper both ways, with 2 and 3
// channels (label sim_full).
TEST(TapemitBenchSim, FullMbsChannelSweep)
{
    int k = 0;
    for (int slices : {2, 3, 4})
        for (int family : {0, 20})
            for (int rate : {0, 1, 2}) {
                const std::string params = "arch_num_mbs : " + std::to_string(slices) +
                                           "\nin_bit_width : " + std::to_string(4 * slices) +
                                           "\ndevice_family : " + std::to_string(family) + "\n";
                SCOPED_TRACE(params);
                channel_case c{"multi-bit serial", 2, rate, rate ? 2 + k % 2 : 1, params.c_str()};
                check_channels(c, 2 + k % 2);
                ++k;
            }
}

namespace {

// The time a simulation of the sweep may take.  The largest cores of the
// draw simulate for 12 to 25 minutes run alone (seeds 27 and 905) and
// longer with the four sweeps side by side on a loaded machine: the
// bound is a hang's.
const int sweep_sim_bound_s = 5400;

// One configuration of the random sweep, drawn from what the rules accept.
struct random_config {
    std::string params;                     // appended to the passing settings
    std::vector<std::vector<int64_t>> sets; // the taps of each set (none when designed)
    std::vector<int64_t> reload;            // non-empty: the last set is reloaded with these
    int rate = 0, factor = 1, channels = 1;
    bool usn = false, round = false, saturate = false;
    bool every_set = false; // the stream bench runs every set in turn
    int focus = 0;          // the kind the sweep drew on purpose (see draw_config)
};

// The run of full-scale samples in the stimulus of c: with unsigned data
// long enough for every channel's filter to see only the largest word,
// so that the sums reach the upper half of the result's width.
size_t full_scale_run(const random_config &c, size_t taps)
{
    const size_t per = c.rate == 2 ? size_t(c.factor) : 1;
    return c.usn ? std::max<size_t>(16, taps * size_t(c.channels) * per) : 16;
}

// Symmetric (even or odd length) or plain taps of a coef_bits-bit set, a
// few of them the extremes; with positive, none below 0.
std::vector<int64_t> random_taps(std::mt19937 &g, int count, int coef_bits, bool symmetric,
                                 bool positive = false)
{
    const int64_t hi = (int64_t(1) << (coef_bits - 1)) - 1, lo = positive ? 0 : -hi - 1;
    std::uniform_int_distribution<int64_t> value(lo, hi);
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<int64_t> h(static_cast<size_t>(count));
    for (int64_t &v : h)
        v = percent(g) < 15 ? (percent(g) < 50 ? lo : hi) : value(g);
    if (symmetric)
        for (size_t t = 0; t < h.size() / 2; ++t)
            h[h.size() - 1 - t] = h[t];
    return h;
}

// Sets taps of one sign whose sum is the largest power of two it holds
// plus one, by lowering the taps from the last: the full sum of a core
// of 2 lanes then needs the bit above its aligned slice results.
void sum_past_power_of_two(std::vector<int64_t> &h)
{
    int64_t sum = 0;
    for (int64_t v : h)
        sum += v;
    if (sum < 2)
        return;
    int64_t excess = sum - ((int64_t(1) << (63 - __builtin_clzll(uint64_t(sum)))) + 1);
    for (size_t t = h.size(); t-- > 0 && excess > 0;) {
        const int64_t cut = std::min(excess, h[t]);
        h[t] -= cut;
        excess -= cut;
    }
}

random_config draw_config(unsigned seed)
{
    std::mt19937 g(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
    auto chance = [&](int pct) { return pick(0, 99) < pct; };
    static const int families[] = {0, 1, 2, 8, 10, 20, 21, 30, 40, 31, 32};
    random_config c;
    int arch = pick(1, 4), mbs = pick(2, 4);
    // Three kinds drawn on purpose, each in about one draw of eight:
    // multi-bit-serial reload cores built from taps >= 0 and reloaded
    // with taps of both signs (1), multi-bit-serial cores of 2 lanes,
    // unsigned data and taps >= 0, half of them with a sum just past a
    // power of two (2), and serial, multi-bit-serial and parallel cores
    // of logic LUTs holding 33 to 64 tables, every set run in the stream
    // bench (3).
    const int focus = arch == 4 ? 0 : std::max(pick(-4, 3), 0);
    if (focus == 1 || focus == 2)
        arch = 2;
    if (focus == 2)
        mbs = 2;
    const int tables = focus == 3 ? pick(33, 64) : 0;
    int taps = chance(50) ? pick(3, 20) : chance(70) ? pick(21, 64) : pick(65, 127);
    if (focus == 3)
        taps = pick(3, 24);
    const bool top_sum = focus == 2 && chance(50);
    const bool symmetric = !top_sum && chance(40), gen = focus == 0 && chance(10);
    // MCV decimators whose coefficient tables (factor x cycles) pass 32
    // and 128 entries, in logic cells, mostly of several sets.
    const bool long_table = arch == 4 && chance(35);
    c.rate = long_table ? 2 : chance(50) || top_sum ? 0 : pick(1, 2);
    c.factor = long_table ? pick(5, 8) : c.rate ? pick(2, focus == 3 ? 8 : 4) : 1;
    int width = arch == 2 ? pick(4 * mbs, 24) : arch == 1 || c.rate ? pick(4, 24) : pick(3, 24);
    // The focused multi-bit-serial draws divide into their lanes.
    if (focus == 1 || focus == 2)
        width = mbs * pick(4, 24 / mbs);
    if (focus == 3)
        width = arch == 2 ? mbs * pick(4, 6) : pick(4, 12);
    int coef_bits = pick(2, 32);
    int sets = gen || chance(70) ? 1 : pick(2, 4);
    if (focus == 3)
        sets = std::max((tables + c.factor - 1) / c.factor, 2);
    c.channels = chance(60) ? 1 : pick(2, 4);
    c.usn = focus == 2 || chance(30);
    // Unsigned data through taps of one sign give an unsigned result; the
    // stimulus' full-scale run takes its sums to the upper half.
    const bool positive = focus == 1 || focus == 2 || (c.usn && chance(60));
    if (long_table && !gen && chance(70))
        sets = pick(2, 4);
    if (focus == 1) {
        c.channels = 1;
        sets = std::min(sets, 2);
    }
    const bool reload =
        focus == 1 || (focus == 0 && !gen && c.channels == 1 && sets <= 2 && chance(20));
    // Wide taps: reload words past 32 bits.
    if (reload && arch != 4 && chance(60))
        coef_bits = pick(30, 32);
    const int family = families[pick(0, 10)];
    const int cycles = long_table ? pick(5, 40) : pick(1, 4);
    int coef_store = long_table || focus == 3 ? 0 : pick(0, 4);
    // Only MCV cores reload coefficients held in logic cells.
    if (reload && coef_store == 0 && arch != 4)
        coef_store = 2;
    if (arch == 4 && cycles == 1 && sets == 1 && c.rate == 0)
        coef_store = 0;
    int dsp = arch == 4 ? pick(0, 2) : 0;
    if (family == 1 && dsp == 1)
        dsp = 0;
    c.every_set = focus == 3;
    std::ostringstream p;
    p << "arch_struct_sel : " << arch << "\narch_num_mbs : " << mbs << "\nin_bit_width : " << width
      << "\ncoef_bit_width : " << coef_bits << "\ndata_type : " << (c.usn ? "USN" : "SGN")
      << "\nnum_ch : " << c.channels << "\nnum_bank_set : " << sets << "\npoly_type : " << c.rate
      << "\npoly_fact : " << c.factor << "\ndevice_family : " << family
      << "\narch_pipeline : " << (arch == 3 ? pick(0, 3) : pick(1, 3))
      << "\narch_coef_store : " << coef_store << "\narch_data_store : " << pick(0, 5)
      << "\narch_no_sym : " << (symmetric ? pick(0, 1) : pick(0, 1)) << "\nnum_cycles : " << cycles
      << "\nuse_dsp_block : " << dsp << "\narch_no_ctrl : " << (chance(15) ? 1 : 0) << "\n";
    if (reload)
        p << "arch_reload_coef : 1\nout_calc_basis : 1\narch_reload_coef_sgl_clock : " << pick(0, 1)
          << "\n";
    const bool trimmed = chance(positive ? 80 : 35);
    if (trimmed) {
        c.round = chance(positive ? 70 : 50);
        c.saturate = chance(50);
        p << "out_full_chk : 0\nout_lose_lsb : " << pick(0, 6) << "\nout_lose_msb : " << pick(0, 3)
          << "\nout_lsb_rad : " << (c.round ? "LSB_RND" : "LSB_TRN")
          << "\nout_msb_rad : " << (c.saturate ? "MSB_SAT" : "MSB_TRN") << "\n";
    }
    if (gen) {
        static const char *const types[] = {"LPF", "HPF", "BPF", "BRJ"};
        static const char *const windows[] = {"NON", "HAN", "HAM", "BLK"};
        p << "blank_gen : GEN\n---new_set---\nflt_type : " << types[pick(0, 3)]
          << "\nwin_type : " << windows[pick(0, 3)] << "\nsamp_rate : 1e7\nfc1 : " << pick(5, 20)
          << "e5\nfc2 : " << pick(25, 45) << "e5\nlength : " << taps << "\n---end_set---\n";
    } else {
        p << "length : " << taps << "\n";
        for (int s = 0; s < sets; ++s) {
            c.sets.push_back(random_taps(g, taps, coef_bits, symmetric, positive));
            if (top_sum)
                sum_past_power_of_two(c.sets.back());
        }
        if (reload) {
            // A core built on symmetric taps folds them: its reload keeps
            // the symmetry.  A core of taps >= 0 gets a negative one.
            c.reload = random_taps(g, taps, coef_bits, symmetric, positive && focus != 1);
            if (focus == 1 &&
                std::none_of(c.reload.begin(), c.reload.end(), [](int64_t v) { return v < 0; })) {
                c.reload.front() = -(int64_t(1) << (coef_bits - 1));
                if (symmetric)
                    c.reload.back() = c.reload.front();
            }
        }
    }
    c.params = p.str();
    c.focus = focus;
    return c;
}

struct sweep_tally {
    int simulated = 0, refused = 0, failed = 0;
    std::map<std::string, int> refusals; // the first line of each refusal
    std::map<std::string, int> kinds;    // simulated cores of the draws that once went wrong
};

// Counts the simulated core in d among the kinds of tally: logic-cell
// coefficient tables past 32 and 128 entries, unsigned results rounded,
// reload words past 32 bits.
void count_kinds(const scratch_dir &d, const random_config &c, sweep_tally &tally)
{
    const std::string net = read_file(d / "lp_st.v"), tb = read_file(d / "tb_lp.v");
    for (const std::string store : {"Ucoef_0_n", "Ucoef_set_0_mac_0_n"}) {
        // A constant store (not a memory) of that name, and its length.
        const size_t inst = net.find(" " + store + " (");
        const size_t line = inst == std::string::npos ? 0 : net.rfind('\n', inst) + 1;
        if (inst == std::string::npos || net.compare(line, 4, "msft") != 0 ||
            net.compare(line, 8, "msft_mem") == 0)
            continue;
        const std::string key = "defparam " + store + ".LENGTH = ";
        const int length = std::atoi(net.c_str() + net.find(key, inst) + key.size());
        const std::string sets = store[6] == 's' ? ", several sets" : ", one set";
        if (length > 128)
            ++tally.kinds["logic-cell table past 128 entries" + sets];
        else if (length > 32)
            ++tally.kinds["logic-cell table past 32 entries" + sets];
    }
    if (unsigned_results(tb) && c.round && int_param(tb, "LSB_RM") > 0)
        ++tally.kinds["unsigned result, rounded"];
    if (int_param(read_file(d / "lp.v"), "COEF_WIDTH_IN") > 32)
        ++tally.kinds["reload words past 32 bits"];
    if (c.focus == 1)
        ++tally.kinds["multi-bit serial reload of taps >= 0, reloaded with a negative tap"];
    if (c.focus == 2)
        ++tally.kinds["multi-bit serial of 2 lanes, unsigned data and taps >= 0"];
    if (c.focus == 2 && !c.sets.empty() && c.rate == 0) {
        int64_t sum = 0;
        for (int64_t v : c.sets[0])
            sum += v;
        if (sum > 2 && ((sum - 1) & (sum - 2)) == 0)
            ++tally.kinds["  of them sums just past a power of two"];
    }
    std::string lut_text = net;
    for (const char *f : {"lp_st_u.v", "lp_st_s.v"})
        if (file_exists(d / f))
            lut_text += read_file(d / f);
    if (lut_text.find(".C_33_") != std::string::npos)
        ++tally.kinds["logic LUTs of more than 32 tables"];
}

// The coefficient file of sets, one row a tap, one column a set.
std::string coef_text(const std::vector<std::vector<int64_t>> &sets)
{
    std::ostringstream t;
    for (size_t i = 0; !sets.empty() && i < sets[0].size(); ++i) {
        for (const std::vector<int64_t> &h : sets)
            t << h[i] << " ";
        t << "\n";
    }
    return t.str();
}

// A port of the generated top: its name, its range text ("" for one bit)
// and its direction.
struct top_port {
    std::string name, range;
    bool input = true;
};

// The ports of the top module in text, and its parameter lines in params,
// which a bench pastes so that the ranges mean what they mean in the top.
std::vector<top_port> top_ports(const std::string &text, std::string &params)
{
    std::vector<top_port> ports;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos)
            continue;
        line.erase(0, b);
        if (line.rfind("parameter ", 0) == 0) {
            params += line + "\n";
            continue;
        }
        // A declaration, not a name of the port list such as input_ch_id.
        auto keyword = [&](const std::string &k) {
            return line.rfind(k, 0) == 0 && line.size() > k.size() &&
                   (line[k.size()] == ' ' || line[k.size()] == '\t' || line[k.size()] == '[');
        };
        const bool input = keyword("input");
        if (!input && !keyword("output"))
            continue;
        std::string rest = line.substr(input ? 5 : 6, line.find(';') - (input ? 5 : 6));
        std::string range;
        const size_t lb = rest.find_first_not_of(" \t");
        if (lb != std::string::npos && rest[lb] == '[') {
            const size_t rb = rest.find(']', lb);
            range = rest.substr(lb, rb - lb + 1);
            rest.erase(0, rb + 1);
        }
        std::istringstream names(rest);
        std::string name;
        while (std::getline(names, name, ',')) {
            name.erase(0, name.find_first_not_of(" \t"));
            name.erase(name.find_last_not_of(" \t") + 1);
            if (!name.empty())
                ports.push_back({name, range, input});
        }
    }
    return ports;
}

// A bench of the tests' own for top module lp, beside the generated one:
// it loads sample k of "stream_x.hex" with set k of "stream_sets.hex" on
// the enabled clock after each rdy_to_ld (the protocol the generated bench
// follows), holds the set until the next load, drops clk_en at random for
// one to four clocks and now and then for 20 to 59 (gaps), and prints every
// result with done high ("Y <value> <channel>", signed unless the design's
// results are unsigned) until all samples are in.  Reload inputs stay low.
std::string stream_bench(const std::vector<top_port> &ports, const std::string &params,
                         size_t samples, unsigned seed, bool gaps, bool signed_results)
{
    auto has = [&](const std::string &n) {
        return std::any_of(ports.begin(), ports.end(),
                           [&](const top_port &p) { return p.name == n; });
    };
    std::ostringstream o;
    std::string data_range, binds;
    o << "module stream_tb;\n" << params << "reg clk = 0, rst = 1;\n";
    for (const top_port &p : ports) {
        binds += (binds.empty() ? "." : ", .") + p.name + "(" + p.name + ")";
        if (p.name == "clk" || p.name == "rst")
            continue;
        if (p.name == "data_in")
            data_range = p.range;
        if (!p.input)
            o << "wire " << p.range << " " << p.name << ";\n";
        else if (p.name == "coef_in_clk")
            o << "wire coef_in_clk = clk;\n";
        else
            o << "reg " << p.range << " " << p.name << " = " << (p.name == "clk_en" ? 1 : 0)
              << ";\n";
    }
    const bool enable = has("clk_en");
    o << "lp uut(" << binds << ");\n"
      << "reg " << data_range << " xs [0:" << samples - 1 << "];\n"
      << "reg [7:0] ss [0:" << samples - 1 << "];\n"
      << "initial begin $readmemh(\"stream_x.hex\", xs); $readmemh(\"stream_sets.hex\", ss); end\n"
      << "integer k = 0, clocks = 0, gap = 0, r, seed = " << seed << ";\n"
      << "always #5 clk = ~clk;\n"
      << "always @(posedge clk) begin\n"
      << "  clocks <= clocks + 1;\n"
      << "  if (clocks == 5) rst <= 0;\n"
      << "  if (clocks > " << samples * 512 + 20000
      << ") begin $display(\"STALLED\"); $finish; end\n"
      << "end\n";
    if (enable && gaps)
        o << "always @(negedge clk) if (clocks > 12) begin\n"
          << "  r = {$random(seed)} % 100;\n"
          << "  if (gap > 0) begin clk_en <= 0; gap <= gap - 1; end\n"
          << "  else if (r < 10) begin clk_en <= 0; gap <= {$random(seed)} % 4; end\n"
          << "  else if (r < 11) begin clk_en <= 0; gap <= 19 + {$random(seed)} % 40; end\n"
          << "  else clk_en <= 1;\n"
          << "end\n";
    o << "always @(posedge clk) if (!rst" << (enable ? " && clk_en" : "") << ") begin\n"
      << "  if (rdy_to_ld) begin\n"
      << "    data_in <= xs[k];\n"
      << (has("coef_set") ? "    coef_set <= ss[k];\n" : "") << "    if (k == " << samples - 1
      << ") begin $display(\"END\"); $finish; end\n"
      << "    k <= k + 1;\n"
      << "  end else data_in <= 0;\n"
      << "end\n"
      << "always @(posedge clk) if (done === 1'b1) $display(\"Y %0d %0d\", "
      << (signed_results ? "$signed(fir_result)" : "fir_result") << ", "
      << (has("output_ch_id") ? "output_ch_id" : "0") << ");\n"
      << "endmodule\n";
    return o.str();
}

// The set of each sample of a stream of rounds of round samples: runs of
// 1 to 30 rounds, each on another set.  With every_set the sets follow
// each other in order from sample `from` on, in runs of equal length
// (up to 30 rounds, at least one) that share the samples up to `to`
// among them all.
std::vector<int> set_schedule(size_t samples, size_t round, int sets, unsigned seed,
                              bool every_set = false, size_t from = 0, size_t to = 0)
{
    std::mt19937 g(seed);
    std::vector<int> s(samples, 0);
    int set = 0;
    if (every_set) {
        const size_t rounds = (to > from ? to - from : 0) / round;
        const size_t run = std::clamp<size_t>(rounds / size_t(std::max(sets, 1)), 1, 30) * round;
        const size_t start = from / round * round;
        for (size_t i = start; i < samples; ++i) {
            s[i] = set;
            if ((i + 1 - start) % run == 0)
                set = (set + 1) % sets;
        }
        return s;
    }
    size_t left = std::uniform_int_distribution<size_t>(1, 30)(g);
    for (size_t i = 0; i < samples; ++i) {
        if (i > 0 && i % round == 0 && sets > 1 && --left == 0) {
            set = (set + std::uniform_int_distribution<int>(1, sets - 1)(g)) % sets;
            left = std::uniform_int_distribution<size_t>(1, 30)(g);
        }
        s[i] = set;
    }
    return s;
}

// The results of configuration c for stream x with the set of each sample
// in set_of: each channel's output of a sample is computed wholly with
// that sample's set (a decimator's sets change only between blocks), and
// the channels' results follow each other as the cores give them.
std::vector<int64_t> stream_reference(const random_config &c,
                                      const std::vector<std::vector<int64_t>> &sets,
                                      const std::vector<int64_t> &x, const std::vector<int> &set_of,
                                      int full, int lose_msb, int lose_lsb, bool unsigned_result)
{
    const size_t per = c.rate == 2 ? size_t(c.factor) : 1, f = size_t(c.factor);
    std::vector<std::vector<int64_t>> out(size_t(c.channels));
    for (int k = 0; k < c.channels; ++k) {
        std::vector<int64_t> xk = channel_of(x, c.channels, k, int(per)), sk;
        for (size_t i = 0; i < x.size(); ++i)
            if (int(i / per) % c.channels == k)
                sk.push_back(set_of[i]);
        // Output m of the (zero-stuffed, when interpolating) stream u of
        // the channel, with set s.
        auto at = [&](size_t m, int s) {
            const std::vector<int64_t> &h = sets[size_t(s)];
            int64_t e = 0;
            for (size_t t = 0; t < h.size() && t <= m; ++t) {
                const size_t j = m - t;
                if (c.rate == 1)
                    e += j % f == 0 ? h[t] * xk[j / f] : 0;
                else
                    e += h[t] * xk[j];
            }
            return lose_msb || lose_lsb
                       ? trim(e, full, lose_msb, lose_lsb, c.round, c.saturate, unsigned_result)
                       : e;
        };
        for (size_t n = 0; n < xk.size(); ++n) {
            if (c.rate == 1)
                for (size_t p = 0; p < f; ++p)
                    out[size_t(k)].push_back(at(n * f + p, sk[n]));
            else if (c.rate != 2 || n % f == f - 1)
                out[size_t(k)].push_back(at(n, sk[n]));
        }
    }
    const size_t run = c.rate == 1 ? f : 1;
    std::vector<int64_t> e;
    for (size_t i = 0; i + run <= out.back().size(); i += run)
        for (const std::vector<int64_t> &ek : out)
            e.insert(e.end(), ek.begin() + std::ptrdiff_t(i), ek.begin() + std::ptrdiff_t(i + run));
    return e;
}

// Runs the written design of c in d under the stream bench: random
// clock-enable gaps and, with several sets, set changes while the data
// runs.  Each result must be the reference's at one lag, and with
// several channels carry its channel's number.
void check_stream(const random_config &c, const scratch_dir &d,
                  const std::vector<std::vector<int64_t>> &sets, unsigned seed)
{
    SCOPED_TRACE("stream bench, seed " + std::to_string(seed));
    const std::string tb = read_file(d / "tb_lp.v");
    const int width = int_param(tb, "DATA_WIDTH"), full = int_param(tb, "ACCUM_WIDTH"),
              lose_msb = int_param(tb, "MSB_RM"), lose_lsb = int_param(tb, "LSB_RM");
    const size_t per = c.rate == 2 ? size_t(c.factor) : 1;
    const size_t round = per * size_t(c.channels);
    // As long as the generated stimulus, in whole rounds, ending quiet.
    const std::vector<long long> generated =
        ints_of(read_file(d / quoted_param(tb, "data_file_name")));
    const size_t quiet = (sets[0].size() + 16) * round;
    std::vector<int64_t> x =
        test_stimulus(generated, width, seed, std::min(quiet, generated.size() / 2), c.usn,
                      full_scale_run(c, sets[0].size()));
    x.resize(x.size() / round * round);
    ASSERT_FALSE(x.empty());
    // Zeros after it, so that the results of the last samples leave a core
    // of a latency up to 64 rounds (a folded decimator's is its table's
    // length: up to hundreds of samples, some 40 rounds).
    // The samples from the first to the last that is not 0.
    const auto nonzero = [](int64_t v) { return v != 0; };
    size_t from = size_t(std::find_if(x.begin(), x.end(), nonzero) - x.begin());
    size_t to = size_t(x.rend() - std::find_if(x.rbegin(), x.rend(), nonzero));
    // A stimulus whose quiet ends meet has none: the data go in the middle.
    if (from >= to)
        from = to = x.size() / 2 / round * round;
    // Every set in turn: sixteen rounds of random data each at least, so
    // that most addresses of each set's tables are read.
    const size_t want = 16 * sets.size() * round;
    if (c.every_set && to - from < want) {
        const int64_t hi = c.usn ? (int64_t(1) << width) - 1 : (int64_t(1) << (width - 1)) - 1;
        std::mt19937 g(seed);
        std::uniform_int_distribution<int64_t> pick(c.usn ? 0 : -hi - 1, hi);
        std::vector<int64_t> more((want - (to - from) + round - 1) / round * round);
        for (int64_t &v : more)
            v = pick(g);
        x.insert(x.begin() + std::ptrdiff_t(to), more.begin(), more.end());
        to += more.size();
    }
    x.insert(x.end(), 64 * round, 0);
    const std::vector<int> set_of =
        set_schedule(x.size(), round, int(sets.size()), seed, c.every_set, from, to);
    if (c.every_set) {
        ASSERT_EQ(*std::max_element(set_of.begin() + std::ptrdiff_t(from),
                                    set_of.begin() + std::ptrdiff_t(to)),
                  int(sets.size()) - 1)
            << "the last set gets no data in the stream";
    }
    std::ostringstream xs, ss;
    for (size_t i = 0; i < x.size(); ++i) {
        xs << std::hex << (uint64_t(x[i]) & ((uint64_t(1) << width) - 1)) << "\n";
        ss << std::hex << set_of[i] << "\n";
    }
    write_file(d / "stream_x.hex", xs.str());
    write_file(d / "stream_sets.hex", ss.str());
    std::string params;
    const std::vector<top_port> ports = top_ports(read_file(d / "lp.v"), params);
    const bool usn_results = unsigned_results(tb);
    write_file(d / "stream_tb.v", stream_bench(ports, params, x.size(), seed, true, !usn_results));

    std::vector<std::string> files = cell_files();
    for (const char *f : {"lp_st.v", "lp_st_wr.v", "lp_st_u.v", "lp_st_s.v", "lp.v", "stream_tb.v"})
        if (file_exists(d / f))
            files.push_back(f);
    sim_run s = simulate(d.path(), files, "stream_tb", allowed_warnings, sweep_sim_bound_s);
    ASSERT_TRUE(s.ok()) << s.report();
    ASSERT_NE(s.output.find("END"), std::string::npos) << s.output.substr(0, 2000);
    std::vector<long long> y, ch;
    std::istringstream out(s.output);
    std::string line;
    while (std::getline(out, line)) {
        if (line.rfind("Y ", 0) != 0)
            continue;
        std::istringstream v(line.substr(2));
        long long value = 0, channel = 0;
        ASSERT_TRUE(bool(v >> value >> channel)) << "a result that is not a number: " << line;
        y.push_back(value);
        ch.push_back(channel);
    }
    const std::vector<int64_t> e =
        stream_reference(c, sets, x, set_of, full, lose_msb, lose_lsb, usn_results);
    ASSERT_GT(y.size(), e.size() / 2);
    const int lag = lag_of(y, e);
    if (lag < 0 || c.channels == 1 ||
        !std::any_of(ports.begin(), ports.end(),
                     [](const top_port &p) { return p.name == "output_ch_id"; }))
        return;
    const size_t run = c.rate == 1 ? size_t(c.factor) : 1;
    size_t wrong = 0, first = 0;
    for (size_t i = size_t(lag); i < y.size() && i - size_t(lag) < e.size(); ++i)
        if (ch[i] != static_cast<long long>((i - size_t(lag)) / run % size_t(c.channels)) &&
            wrong++ == 0)
            first = i;
    EXPECT_EQ(wrong, 0u) << "results with another channel's number, the first at " << first;
}

// Runs the written design of c in d under its generated bench with the
// test's stimulus: the trimmed convolution of each set, each channel, or
// the reloaded set after a reload from another run's reload file.
void check_generated_bench(const random_config &c, const scratch_dir &d,
                           std::vector<std::vector<int64_t>> sets)
{
    SCOPED_TRACE("generated bench");
    if (!c.reload.empty()) {
        scratch_dir d2;
        std::vector<std::vector<int64_t>> other = sets;
        other[0] = c.reload;
        write_file(d2 / "lp_silent_param.txt", read_file(d / "lp_silent_param.txt"));
        write_file(d2 / "lp_coef_int.txt", coef_text(other));
        run_tapemit(d2.path(), {d2.path() + "/", "lp.txt"});
        ASSERT_TRUE(file_exists(d2 / "lp_coef_in.txt"));
        write_file(d / "lp_coef_in.txt", read_file(d2 / "lp_coef_in.txt"));
        sets.back() = c.reload;
    }
    const std::string tb = read_file(d / "tb_lp.v");
    const int width = int_param(tb, "DATA_WIDTH"), full = int_param(tb, "ACCUM_WIDTH"),
              lose_msb = int_param(tb, "MSB_RM"), lose_lsb = int_param(tb, "LSB_RM");
    const std::string data_name = quoted_param(tb, "data_file_name");
    const size_t taps = sets[0].size();
    // The quiet ends around a set change span the filter of every channel.
    const size_t per = c.rate == 2 ? size_t(c.factor) : 1;
    std::vector<int64_t> x =
        test_stimulus(ints_of(read_file(d / data_name)), width, 5,
                      sets.size() > 1 ? (taps + 16) * size_t(c.channels) * per : 0, c.usn,
                      full_scale_run(c, taps));
    write_samples(d / data_name, x);

    std::vector<std::string> files = cell_files();
    std::vector<std::string> design = {"lp_st.v"};
    for (const char *f : {"lp_st_wr.v", "lp_st_u.v", "lp_st_s.v"})
        if (file_exists(d / f))
            design.push_back(f);
    design.push_back("lp.v");
    files.insert(files.end(), design.begin(), design.end());
    std::vector<std::string> lint = cell_files();
    lint.pop_back(); // the X probe is a bench of its own
    lint.insert(lint.end(), design.begin(), design.end());
    EXPECT_EQ(lint_errors(d.path(), lint, "lp"), "");
    files.push_back("tb_lp.v");
    sim_run s = simulate(d.path(), files, "tb_lp", allowed_warnings, sweep_sim_bound_s);
    ASSERT_TRUE(s.ok()) << s.report();

    const bool usn_results = unsigned_results(tb);
    auto expected = [&](const std::vector<int64_t> &h, const std::vector<int64_t> &in) {
        std::vector<int64_t> e = rate_reference(c.rate, c.factor, h, in);
        if (lose_msb || lose_lsb)
            for (int64_t &v : e)
                v = trim(v, full, lose_msb, lose_lsb, c.round, c.saturate, usn_results);
        return e;
    };
    if (sets.size() > 1) {
        // The bench runs its stimulus twice without a break, the second
        // time with set 1 from its 17th sample on, and writes the first
        // NUM_OUT results to one file, the rest to the other: together they
        // are the results of both passes, each computed with the set of
        // its own samples, however long the core's latency.
        std::vector<int64_t> xx = x;
        xx.insert(xx.end(), x.begin(), x.end());
        std::vector<int> set_of(xx.size(), 0);
        std::fill(set_of.begin() + std::ptrdiff_t(x.size() + 17), set_of.end(), 1);
        std::vector<long long> y = ints_of(read_file(d / "lp_fir_results_0.txt"));
        ASSERT_EQ(y.size(), size_t(int_param(tb, "NUM_OUT")));
        const std::vector<long long> y1 = ints_of(read_file(d / "lp_fir_results_1.txt"));
        y.insert(y.end(), y1.begin(), y1.end());
        const std::vector<int64_t> e = stream_reference(c, {sets[0], sets[1]}, xx, set_of, full,
                                                        lose_msb, lose_lsb, usn_results);
        ASSERT_GT(y.size(), e.size() / 2);
        ASSERT_LE(y.size(), e.size() + 1) << "more results than samples";
        EXPECT_GE(lag_of(y, e), 0);
        return;
    }
    if (c.channels == 1) {
        const std::vector<long long> y =
            ints_of(read_file(d / quoted_param(tb, "output_file_name")));
        const std::vector<int64_t> e = expected(sets[0], x);
        ASSERT_GT(y.size(), e.size() / 2);
        ASSERT_LE(y.size(), e.size()) << "more results than samples";
        EXPECT_GE(lag_of(y, e), 0);
        return;
    }
    for (int k = 0; k < c.channels; ++k) {
        SCOPED_TRACE("channel " + std::to_string(k + 1));
        const std::string n = std::to_string(k + 1);
        const std::vector<int64_t> xk = channel_of(x, c.channels, k, int(per));
        const std::vector<long long> in =
            ints_of(read_file(d / quoted_param(tb, "ch" + n + "_input_name")));
        const std::vector<long long> out =
            ints_of(read_file(d / quoted_param(tb, "ch" + n + "_output_name")));
        ASSERT_GT(in.size(), xk.size() / 2);
        EXPECT_EQ(lag_of(in, xk), 0) << "the captured samples are not stimulus channel " << n;
        const size_t expect = c.rate == 1 ? in.size() * size_t(c.factor) : in.size() / per;
        ASSERT_LE(out.size(), expect + 1);
        // The bench stops with the last samples' results still in the
        // pipeline: as many as the lags lag_of allows.
        ASSERT_GT(out.size() + 64 * size_t(c.factor), expect);
        lag_of(out, expected(sets[0], xk));
    }
}

// Runs one configuration: a refusal must leave a reason in the rule log and
// no netlist, bench or temporary; an accepted one must lint, elaborate, and
// under its own bench (with the test's stimulus) give the trimmed
// convolution of each set, each channel, or the reloaded set, and under
// the stream bench the same with gaps and sets changing while data runs.
void check_random(const random_config &c, sweep_tally &tally, unsigned seed)
{
    SCOPED_TRACE(c.params);
    scratch_dir d;
    write_file(d / "lp_silent_param.txt",
               passing_params() + "rate_ctrl : RATE_CTRL_OFF\n" + c.params);
    if (!c.sets.empty())
        write_file(d / "lp_coef_int.txt", coef_text(c.sets));
    const run_result r = run_tapemit(d.path(), {d.path() + "/", "lp.txt"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const auto &e : std::filesystem::directory_iterator(d.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos)
            << "left " << e.path();
    if (!file_exists(d / "lp_st.v")) {
        ++tally.refused;
        // The reasons of the log, without its head line and corrections.
        std::istringstream log(read_file(d / "lp_rule_log.txt"));
        std::string line, reason;
        std::getline(log, line);
        while (std::getline(log, line))
            if (line.rfind("**", 0) != 0 && line.find_first_not_of(";") != std::string::npos)
                reason += (reason.empty() ? "" : " | ") + line;
        EXPECT_FALSE(reason.empty()) << "no netlist and no reason in the rule log";
        EXPECT_FALSE(file_exists(d / "lp.v"));
        EXPECT_FALSE(file_exists(d / "tb_lp.v"));
        ++tally.refusals[reason];
        return;
    }
    ++tally.simulated;
    std::vector<std::vector<int64_t>> sets = c.sets;
    if (sets.empty()) {
        // Designed taps: the coefficient file holds what the core was built with.
        sets.push_back({});
        for (long long v : ints_of(read_file(d / "lp_coef_int.txt")))
            sets[0].push_back(v);
    }
    ASSERT_TRUE(file_exists(d / "tb_lp.v"));
    count_kinds(d, c, tally);
    check_stream(c, d, sets, seed);
    check_generated_bench(c, d, sets);
}

// Runs the configurations of seeds and prints the tally and the refusals.
void random_sweep(unsigned first, unsigned count)
{
    sweep_tally tally;
    for (unsigned seed = first; seed < first + count; ++seed) {
        const random_config c = draw_config(seed);
        const int parts =
            ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        SCOPED_TRACE("seed " + std::to_string(seed));
        check_random(c, tally, seed);
        if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() !=
            parts)
            ++tally.failed;
    }
    std::printf("random sweep of seeds %u to %u: %d simulated, %d refused, %d failed\n", first,
                first + count - 1, tally.simulated, tally.refused, tally.failed);
    for (const auto &[reason, n] : tally.refusals)
        std::printf("  %4d refused: %s\n", n, reason.c_str());
    for (const auto &[kind, n] : tally.kinds)
        std::printf("  %4d simulated: %s\n", n, kind.c_str());
}

} // namespace

// Configurations that were once built wrong, or built when they should
// have been refused, each run as a sweep configuration is: refused with a
// reason and nothing written, or right under the generated bench and the
// stream bench (clock-enable gaps, sets changing while data runs).
TEST(TapemitBenchSim, ConfigurationsOnceWrong)
{
    struct once_wrong {
        const char *what;
        std::string params; // appended to the passing settings
        int taps, coef_bits, sets;
        bool symmetric;
        int rate = 0, factor = 1;
        bool reload = false;
        int channels = 1;
        bool positive = false; // taps of one sign (with unsigned data, unsigned results)
        std::vector<int64_t> h = {}, reload_h = {}; // the taps and the reload, when not drawn
    };
    const std::string mcv = "arch_struct_sel : 4\n", mcv_deci = mcv + "poly_type : 2\n";
    const std::string usn_round =
        "data_type : USN\nout_full_chk : 0\nout_lose_lsb : 1\nout_lsb_rad : LSB_RND\n";
    const std::vector<int64_t> rising = {10, 20, 30, 40}, alternating = {10, -20, 30, -40};
    const std::vector<int64_t> nine_bit = {233, 81,  247, 125, 128, 21,  70, 176,
                                           132, 108, 172, 187, 22,  173, 193};
    // Taps of sum 32800, just past 2^15: the full sum of 18-bit data needs
    // the bit above the aligned slices.
    std::vector<int64_t> past_2_15(17, 2047);
    past_2_15[8] = 48;
    const once_wrong cases[] = {
        // The core of no set did not compile.
        {"no set", "num_bank_set : 0\n", 5, 12, 0, false},
        // The set register loaded on every clock, the LUTs on clk_en.
        {"parallel, one channel, plain taps, two sets",
         "arch_struct_sel : 3\narch_no_sym : 1\narch_coef_store : 2\n", 9, 12, 2, false},
        {"parallel, one channel, plain taps, three sets, logic LUTs",
         "arch_struct_sel : 3\narch_no_sym : 1\narch_coef_store : 0\n", 5, 8, 3, false},
        // Decimators switched the set one sample early; a folded one by
        // as much again as its results lag (the samples were held back,
        // the set was not).
        {"MCV decimator by 2, 2 cycles, memories, two sets",
         mcv_deci + "num_cycles : 2\narch_no_sym : 1\narch_coef_store : 2\narch_data_store : 2\n",
         9, 12, 2, false, 2, 2},
        {"folded MCV decimator by 3, 8 cycles, two sets",
         mcv_deci + "num_cycles : 8\nin_bit_width : 4\narch_coef_store : 0\n", 13, 15, 2, true, 2,
         3},
        // One unit and several channels: the fold paired the wrong blocks
        // (and three taps by 3 were refused for a negative fold).
        {"folded MCV decimator by 4, one cycle, one unit, two channels, memory line",
         mcv_deci + "num_cycles : 1\narch_coef_store : 2\narch_data_store : 2\n", 7, 12, 1, true, 2,
         4, false, 2},
        // Reloads: the decimator's write address ran down where its
        // memory files count up; logic-cell stores waited for a coef_ld
        // and were streamed on a clock they do not have; a folded core's
        // one store took its stream one cycle off.
        {"MCV decimator by 2, 2 cycles, memories, reloaded",
         mcv_deci + "num_cycles : 2\narch_no_sym : 1\narch_coef_store : 2\narch_data_store : 2\n",
         9, 12, 1, false, 2, 2, true},
        {"folded MCV decimator by 3, logic cells, reloaded",
         mcv_deci + "num_cycles : 2\narch_coef_store : 0\n", 11, 12, 1, true, 2, 3, true},
        {"MCV, 2 cycles, logic cells, reloaded",
         mcv + "num_cycles : 2\narch_no_sym : 1\narch_coef_store : 0\n", 9, 12, 1, false, 0, 1,
         true},
        {"folded MCV, 3 cycles, logic cells, reloaded",
         mcv + "num_cycles : 3\narch_coef_store : 0\n", 10, 12, 1, true, 0, 1, true},
        {"MCV, 2 cycles, logic cells, two sets, the second reloaded",
         mcv + "num_cycles : 2\narch_no_sym : 1\narch_coef_store : 0\n", 9, 12, 2, false, 0, 1,
         true},
        {"MCV interpolator by 2, 2 cycles, logic cells, reloaded",
         mcv + "num_cycles : 2\narch_no_sym : 1\narch_coef_store : 0\n", 9, 12, 1, false, 1, 2,
         true},
        // The set memories' model wrote phases 2 and 3 over 0 and 1.
        {"MCV interpolator by 4, 4 cycles, memories, reloaded",
         mcv + "num_cycles : 4\narch_no_sym : 1\narch_coef_store : 2\n", 33, 12, 1, false, 1, 4,
         true},
        // Several sets in logic cells took the store cell by the cycle
        // count, not by the table's length (factor x cycles): constants
        // past the cell's 32 or 128 were dropped.
        {"MCV decimator by 6, 8 cycles, two sets, logic cells",
         mcv_deci + "num_cycles : 8\narch_no_sym : 1\narch_coef_store : 0\nin_bit_width : 10\n", 7,
         8, 2, false, 2, 6},
        {"MCV decimator by 4, 33 cycles, two sets, logic cells",
         mcv_deci + "num_cycles : 33\narch_no_sym : 1\narch_coef_store : 0\n", 9, 8, 2, false, 2,
         4},
        // A folded decimator of 35 cycles and 2 channels lags its
        // results past the 63 the benches' check tried; its reversing
        // line's model was one verilator would not lint.
        {"folded MCV decimator by 2, 35 cycles, two channels, two sets, logic cells",
         mcv_deci + "num_cycles : 35\narch_coef_store : 0\narch_data_store : 0\ndata_type : USN\n"
                    "in_bit_width : 13\n",
         13, 12, 2, true, 2, 2, false, 2},
        // An unsigned sum reached the rounding cell as a signed word: sums
        // in the upper half came out negative, or clamped one too low.
        {"parallel, unsigned data and taps, rounded",
         "arch_struct_sel : 3\narch_coef_store : 2\n" + usn_round, 5, 8, 1, false, 0, 1, false, 1,
         true},
        {"serial, unsigned data and taps, rounded, wrapped",
         "arch_struct_sel : 1\narch_coef_store : 0\nout_lose_msb : 1\n" + usn_round, 7, 9, 1, false,
         0, 1, false, 1, true},
        {"multi-bit serial, unsigned data and taps, rounded, wrapped",
         "arch_struct_sel : 2\narch_num_mbs : 2\nout_lose_msb : 2\n" + usn_round, 5, 12, 1, false,
         0, 1, false, 1, true},
        {"parallel decimator by 3, unsigned data and taps, rounded, two channels",
         "arch_struct_sel : 3\n" + usn_round, 8, 10, 1, false, 2, 3, false, 2, true},
        // The generated bench read reload words into 32-bit integers: the
        // words of 31-bit taps are 34 bits wide.
        {"parallel, 31-bit taps, memory LUTs, reloaded",
         "arch_struct_sel : 3\narch_coef_store : 2\narch_no_sym : 1\n", 9, 31, 1, false, 0, 1,
         true},
        {"multi-bit serial, 32-bit taps, two sets, the second reloaded",
         "arch_struct_sel : 2\narch_num_mbs : 2\narch_coef_store : 2\narch_no_sym : 1\n", 6, 32, 2,
         false, 0, 1, true},
        // The lower slices of a reload core built from taps >= 0 were
        // widened with zeros: a reload's negative slice sums came out
        // positive.
        {"multi-bit serial, taps >= 0, reloaded with negative taps",
         "arch_struct_sel : 2\narch_num_mbs : 2\narch_coef_store : 2\narch_no_sym : 1\n", 4, 8, 1,
         false, 0, 1, true, 1, false, rising, alternating},
        // An unsigned top slice filled its width and went into the signed
        // slice adder as it stood: sums with the top bit set lost it.
        {"multi-bit serial decimator by 2, unsigned data and taps, full output",
         "arch_struct_sel : 2\narch_num_mbs : 2\ndata_type : USN\narch_coef_store : 0\n", 15, 9, 1,
         false, 2, 2, false, 1, true, nine_bit},
        {"multi-bit serial decimator by 2, unsigned data and taps, rounded, saturated",
         "arch_struct_sel : 2\narch_num_mbs : 2\narch_coef_store : 0\nout_lose_msb : 2\n"
         "out_msb_rad : MSB_SAT\n" +
             usn_round,
         15, 9, 1, false, 2, 2, false, 1, true, nine_bit},
        {"multi-bit serial, 18-bit unsigned data, taps >= 0, full output",
         "arch_struct_sel : 2\narch_num_mbs : 2\ndata_type : USN\nin_bit_width : 18\n", 17, 12, 1,
         false, 0, 1, false, 1, true, past_2_15},
        // Logic LUTs of more than 32 tables (sets x factor): the cells
        // held 32, so the stream bench's later sets came out wrong.
        {"parallel interpolator by 6, eight sets, logic LUTs (48 tables)",
         "arch_struct_sel : 3\narch_coef_store : 0\narch_no_sym : 1\n", 7, 8, 8, false, 1, 6},
        {"multi-bit serial, 256 sets, logic LUTs",
         "arch_struct_sel : 2\narch_num_mbs : 2\narch_coef_store : 0\n", 4, 6, 256, false},
    };
    int k = 0;
    for (const once_wrong &w : cases) {
        SCOPED_TRACE(w.what);
        std::mt19937 g(unsigned(100 + k++));
        random_config c;
        c.rate = w.rate;
        c.factor = w.factor;
        c.channels = w.channels;
        std::ostringstream p;
        p << "length : " << w.taps << "\ncoef_bit_width : " << w.coef_bits
          << "\nnum_bank_set : " << w.sets << "\npoly_type : " << w.rate
          << "\npoly_fact : " << w.factor << "\nnum_ch : " << w.channels << "\n"
          << (w.reload ? "arch_reload_coef : 1\nout_calc_basis : 1\n" : "") << w.params;
        c.params = p.str();
        auto has = [&](const char *key) { return c.params.find(key) != std::string::npos; };
        c.usn = has("data_type : USN");
        c.round = has("LSB_RND");
        c.saturate = has("MSB_SAT");
        // Tables past the _wr cells' first 16 sets: every one in the stream.
        c.every_set = w.sets * w.factor > 16;
        for (int s = 0; s < std::max(w.sets, 1); ++s)
            c.sets.push_back(
                w.h.empty() ? random_taps(g, w.taps, w.coef_bits, w.symmetric, w.positive) : w.h);
        if (w.reload)
            c.reload = w.reload_h.empty()
                           ? random_taps(g, w.taps, w.coef_bits, w.symmetric, w.positive)
                           : w.reload_h;
        sweep_tally tally;
        check_random(c, tally, unsigned(k));
        // Each of these is built; only the first is no filter at all.
        EXPECT_EQ(tally.simulated, k == 1 ? 0 : 1);
    }
}

// Random legal configurations of every architecture, rate change,
// family, store, pipeline, trimming, sets, channels and reload, a hundred
// fixed seeds a test so that ctest can run them side by side (label
// sim_full).
TEST(TapemitBenchSim, FullRandomConfigurations1)
{
    random_sweep(1201, 100);
}

TEST(TapemitBenchSim, FullRandomConfigurations2)
{
    random_sweep(1301, 100);
}

TEST(TapemitBenchSim, FullRandomConfigurations3)
{
    random_sweep(1401, 100);
}

TEST(TapemitBenchSim, FullRandomConfigurations4)
{
    random_sweep(1501, 100);
}
// One seed of the sweep, named by TAPEMIT_SWEEP_SEED, to run it again by
// itself (nothing runs without it).
TEST(TapemitBenchSim, FullRandomConfigurationOfSeed)
{
    if (const char *seed = std::getenv("TAPEMIT_SWEEP_SEED"))
        random_sweep(unsigned(std::atoi(seed)), 1);
}
