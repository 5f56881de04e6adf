// Whole parallel cores written by tapemit, simulated under iverilog with
// random, impulse and extreme samples and random clock-enable gaps, and
// compared with the convolution of their taps.
#include "harness.h"
#include "../support.h"

#include <gtest/gtest.h>

#include <random>
#include <algorithm>
#include <cstdlib>
#include <sstream>

using namespace tapemit_test;
using namespace tapemit_sim;

namespace {

enum class taps_kind { plain, sym, antisym, worst };

struct da_case {
    taps_kind kind;
    bool unsigned_data;
    int in_width;
    int pipeline;
    int family;
    int coef_store; // 0 logic LUTs, else memory LUTs
    int data_store; // arch_data_store
    int channels;
    int lose_msb = 0, lose_lsb = 0;
    bool sat = false, rnd = false;
    int switch_at = -1; // >= 0: several sets, the second from this sample on
    bool serial = false;
    int taps = 0; // > 0: the first taps of the set only
    int mbs = 0;  // > 0: a multi-bit-serial core of this many slices
    int sets = 2; // with switch_at: the set count; beyond 2 the sets
                  // after the first take turns, two samples each
};

std::string describe(const da_case &c)
{
    std::ostringstream s;
    s << "kind " << int(c.kind) << (c.unsigned_data ? " USN" : " SGN") << " w " << c.in_width
      << " pipe " << c.pipeline << " family " << c.family << " coef_store " << c.coef_store
      << " data_store " << c.data_store << " ch " << c.channels << " trim " << c.lose_msb << "/"
      << c.lose_lsb << (c.sat ? " sat" : "") << (c.rnd ? " rnd" : "")
      << (c.switch_at >= 0 ? " sets " + std::to_string(c.sets) : "") << (c.serial ? " serial" : "")
      << " taps " << c.taps << " mbs " << c.mbs;
    return s.str();
}

// Taps with the extremes of 12-bit coefficients.
std::vector<int64_t> taps_of(taps_kind k)
{
    switch (k) {
    case taps_kind::sym:
        return {-2048, 2047, 5, -3, 5, 2047, -2048};
    case taps_kind::antisym:
        return {-2047, 2047, 3, 0, -3, -2047, 2047};
    // The most negative taps: runs of extreme samples reach the largest
    // sums the widths must hold.
    case taps_kind::worst:
        return {-2048, -2048, -2048, -2048, -2048, -2048, -2048, -2048, -2047};
    default:
        return {3, -7, 11, -2048, 5, 2047, 9, -1, 2047};
    }
}

// The number after "name = " in the netlist, -1 when there is none.
int param_of(const std::string &netlist, const std::string &name)
{
    const size_t at = netlist.find(name + " = ");
    return at == std::string::npos ? -1 : std::atoi(netlist.c_str() + at + name.size() + 3);
}

// The value of "defparam Usc.<name> =" (the serial control cell), -1 when absent.
int ser_ctrl_param(const std::string &netlist, const std::string &name)
{
    const std::string key = "defparam Usc." + name + " =";
    const size_t at = netlist.find(key);
    return at == std::string::npos ? -1 : std::atoi(netlist.c_str() + at + key.size());
}

// Runs tapemit on the case, simulates the core and checks every result.
void check_case(const da_case &c, int samples, unsigned seed)
{
    SCOPED_TRACE(describe(c));
    scratch_dir d;
    std::vector<int64_t> h = taps_of(c.kind);
    // Longer plain sets repeat the base set at a third.
    for (size_t i = h.size(); c.taps > 0 && int(i) < c.taps; ++i)
        h.push_back(h[i % 9] / 3);
    if (c.taps > 0)
        h.resize(size_t(c.taps));
    const bool two = c.switch_at >= 0;
    const int sets = two ? c.sets : 1;
    // Set s is the first one divided by s + 1, which keeps its symmetry.
    std::vector<std::vector<int64_t>> hs(static_cast<size_t>(sets));
    for (int set = 0; set < sets; ++set)
        for (int64_t v : h)
            hs[size_t(set)].push_back(v / (set + 1));
    auto set_of = [&](int64_t k) {
        return !two || k < c.switch_at ? 0 : 1 + int((k - c.switch_at) / 2 % (sets - 1));
    };
    std::ostringstream p;
    p << passing_params() << "length : " << h.size() << "\nnum_bank_set : " << sets << "\n"
      << "arch_struct_sel : "
      << (c.mbs      ? 2
          : c.serial ? 1
                     : 3)
      << "\narch_num_mbs : " << std::max(c.mbs, 2)
      << "\ndata_type : " << (c.unsigned_data ? "USN" : "SGN") << "\nin_bit_width : " << c.in_width
      << "\narch_pipeline : " << c.pipeline << "\ndevice_family : " << c.family
      << "\narch_coef_store : " << c.coef_store << "\narch_data_store : " << c.data_store
      << "\nnum_ch : " << c.channels << "\n";
    if (c.lose_msb || c.lose_lsb)
        p << "out_full_chk : 0\nout_lose_msb : " << c.lose_msb << "\nout_lose_lsb : " << c.lose_lsb
          << "\nout_msb_rad : " << (c.sat ? "MSB_SAT" : "MSB_TRN")
          << "\nout_lsb_rad : " << (c.rnd ? "LSB_RND" : "LSB_TRN") << "\n";
    write_file(d / "lp_silent_param.txt", p.str());
    std::ostringstream coef;
    for (size_t t = 0; t < h.size(); ++t) {
        for (int set = 0; set < sets; ++set)
            coef << (set ? " " : "") << hs[size_t(set)][t];
        coef << "\n";
    }
    write_file(d / "lp_coef_int.txt", coef.str());
    run_result r = run_tapemit(d.path(), {d.path() + "/", "lp.txt"});
    ASSERT_EQ(r.status, 0);
    ASSERT_TRUE(file_exists(d / "lp_st.v")) << read_file(d / "lp_rule_log.txt");
    const std::string top = read_file(d / "lp_st.v");
    // A multi-bit-serial core's timing is that of its top slice.
    const std::string net =
        c.mbs ? read_file(d / (c.unsigned_data ? "lp_st_u.v" : "lp_st_s.v")) : top;
    const int accum = param_of(top, "parameter ACCUM_WIDTH");
    // Parallel: results lag their sample by REG_LEN enabled clocks.
    // Serial: a sample takes REG_LEN clocks, and its result is captured
    // REG_LEN + pipe clocks after its load, pipe = PIPE_DLY mod REG_LEN;
    // counted in samples that is the lag DONE_HLD implies.
    const int bits = c.serial ? ser_ctrl_param(net, "REG_LEN") : 1;
    int reg_len = param_of(net, "defparam Uctrl.REG_LEN");
    if (c.serial) {
        const int done_dly = ser_ctrl_param(net, "DONE_DLY");
        ASSERT_EQ(done_dly, (bits - ser_ctrl_param(net, "PIPE_DLY") - 1 + bits) % bits);
        reg_len = ser_ctrl_param(net, "DONE_HLD") - 2 + (done_dly == bits - 1 ? 1 : 0);
    }
    if (c.mbs) {
        // The slice-sum tree adds one enabled clock per level after the
        // slices capture; the result at done is the one of the sample
        // that many clocks, rounded up to whole samples, earlier.
        int levels = 0;
        while (top.find("mbs_atree_l_" + std::to_string(levels) + "_n") != std::string::npos)
            ++levels;
        ASSERT_GT(levels, 0);
        reg_len += (levels + bits - 1) / bits;
    }
    ASSERT_GT(accum, 0);
    ASSERT_GT(reg_len, 0);
    const int out_w = accum - c.lose_msb - c.lose_lsb;
    ASSERT_LT(out_w, 63);

    // Samples: impulses, the extremes, then random values; random gaps.
    std::mt19937 rng(seed);
    const int w = c.in_width;
    const int64_t lo = c.unsigned_data ? 0 : -(int64_t(1) << (w - 1));
    const int64_t hi = c.unsigned_data ? (int64_t(1) << w) - 1 : (int64_t(1) << (w - 1)) - 1;
    std::vector<int64_t> x;
    for (int i = 0; i < 3 * c.channels; ++i)
        x.push_back(i < c.channels ? hi : 0);
    for (int i = 0; i < 12 * c.channels; ++i)
        x.push_back((i / c.channels) % 2 ? lo : hi);
    for (int i = 0; i < 12 * c.channels; ++i)
        x.push_back(lo);
    for (int i = 0; i < 12 * c.channels; ++i)
        x.push_back(hi);
    std::uniform_int_distribution<int64_t> pick(lo, hi);
    while (int(x.size()) < samples)
        x.push_back(pick(rng));
    std::ostringstream xs, es;
    const uint64_t in_mask = (uint64_t(1) << w) - 1;
    for (int64_t v : x)
        xs << std::hex << (uint64_t(v) & in_mask) << "\n";
    write_file(d / "x.hex", xs.str());
    std::bernoulli_distribution gap(0.3);
    const int clocks = samples * 2 * bits + 4;
    for (int i = 0; i < clocks; ++i)
        es << (gap(rng) ? 0 : 1) << "\n";
    write_file(d / "en.hex", es.str());
    std::ostringstream ss;
    for (int k = 0; k < samples; ++k)
        ss << std::hex << set_of(k) << "\n";
    write_file(d / "cs.hex", ss.str());

    const bool multi = c.channels > 1;
    std::ostringstream tb;
    tb << "module tb;\nreg clk = 0, rst = 1, en = 0;\nreg [" << w - 1
       << ":0] x = 0;\nwire rdy, done;\nwire [" << out_w - 1 << ":0] y;\n"
       << (multi ? "wire [" + std::to_string(param_of(top, "parameter CH_WIDTH") - 1) +
                       ":0] ich, och;\n"
                 : "")
       << "reg [" << w - 1 << ":0] xm [0:" << samples - 1 << "];\nreg enm [0:" << clocks - 1
       << "];\n"
       << "reg [" << (two ? param_of(top, "parameter COEF_SET_WIDTH") - 1 : 0)
       << ":0] cs = 0, csm [0:" << samples - 1 << "];\n"
       << "lp_st dut(.clk(clk), .rst(rst), .data_in(x), .clk_en(en), .rdy_to_ld(rdy), .done(done), "
       << (multi ? ".input_ch_id(ich), .output_ch_id(och), " : "") << (two ? ".coef_set(cs), " : "")
       << ".fir_result(y));\n"
       << "x_probe #(" << out_w << ") probe(clk, done, y);\n"
       << "integer k = 0, i;\nreg ld = 0;\nalways #5 clk = ~clk;\n"
       << "initial begin\n  $readmemh(\"x.hex\", xm);\n  $readmemh(\"en.hex\", enm);\n  $readmemh(\"cs.hex\", csm);\n"
       << "  @(negedge clk); @(negedge clk); rst = 0;\n"
       << "  for (i = 0; i < " << clocks << " && k < " << samples << "; i = i + 1) begin\n"
       << "    @(negedge clk);\n    en = enm[i];\n    if (en && ld) begin x = xm[k]; cs = csm[k]; k = k + 1; end\n"
       // A core takes its sample on the enabled clock after the one where
       // rdy_to_ld announces it.  rdy_to_ld may follow clk_en, so it is
       // read once the new enable has settled.
       << "    #1 if (en) ld = rdy;\n"
       << "    @(posedge clk); #1 if (" << (c.serial ? "done" : "en")
       << ") $display(\"R %0d %0d %0d\", k, y, done);\n  end\n"
       << "  $finish;\nend\nendmodule\n";
    write_file(d / "tb.v", tb.str());
    std::vector<std::string> files = cell_files();
    if (sets > 16) {
        EXPECT_TRUE(c.coef_store != 0 || net.find("rom_mset_lut_r_cen_wr ") != std::string::npos);
    }
    files.push_back("lp_st.v");
    if (c.mbs)
        files.insert(files.end(), {"lp_st_u.v", "lp_st_s.v"});
    files.push_back("tb.v");
    // Without reload the memory LUTs' write ports stay open, and the
    // three-input trees hand mac_tl their width less the growth.
    std::vector<std::string> allowed = {"ram_lut_cen with dangling input port",
                                        "ram_lut with dangling input port",
                                        "of mac_tl expects",
                                        "of tdl_da_lc expects",
                                        "Pruning 1 high bits",
                                        "of scale_accum_cen expects",
                                        "of scale_accum expects"};
    // The slice-sum tree keeps one width on every level (its sum fits the
    // width of its inputs), so its upper levels drop the carry bit.
    if (c.mbs)
        allowed.insert(allowed.end(), {"of sadd_lpm_cen expects", "of tsadd_cen expects",
                                       "of tsadd_lpm_cen expects"});
    sim_run s = simulate(d.path(), files, "tb", allowed);
    ASSERT_TRUE(s.ok()) << s.report();

    // e[j] over the interleaved stream: taps of one channel are C apart.
    std::vector<int64_t> hc((h.size() - 1) * size_t(c.channels) + 1, 0);
    std::vector<std::vector<int64_t>> e;
    for (const std::vector<int64_t> &set : hs) {
        for (size_t t = 0; t < h.size(); ++t)
            hc[t * size_t(c.channels)] = set[t];
        e.push_back(convolve(hc, x));
    }
    const uint64_t out_mask = (uint64_t(1) << out_w) - 1;
    std::istringstream out(s.output);
    std::string tag;
    int seen = 0, wrong = 0;
    while (out >> tag) {
        if (tag != "R")
            continue;
        long long k, y;
        int done;
        out >> k >> y >> done;
        ++seen;
        const int64_t j = k - reg_len; // 1-based sample index of the result
        // A result is computed wholly with the set of its own sample.
        const int64_t full = j < 1 ? 0 : e[size_t(set_of(j - 1))][size_t(j - 1)];
        const int64_t want = (c.lose_msb || c.lose_lsb)
                                 ? trim(full, accum, c.lose_msb, c.lose_lsb, c.rnd, c.sat)
                                 : full;
        const int want_done = j >= 1 ? 1 : 0;
        if ((uint64_t(want) & out_mask) != uint64_t(y) || done != want_done) {
            if (++wrong <= 5)
                ADD_FAILURE() << "after sample " << k << ": y " << y << " done " << done
                              << ", want " << (uint64_t(want) & out_mask) << " done " << (j >= 1);
        }
    }
    EXPECT_GE(seen, c.serial ? samples - reg_len - 2 : samples - 1);
    EXPECT_EQ(wrong, 0);
}

} // namespace

// A sample of the parallel matrix: every tap kind, both data types, logic
// and memory LUTs and data stores, one and three channels, pipelines 0 to
// 3, families 0 and 10, full and trimmed output.
TEST(TapemitDaSim, ParallelCoresComputeTheConvolution)
{
    const da_case cases[] = {
        {taps_kind::plain, false, 8, 1, 0, 0, 0, 1},
        {taps_kind::sym, false, 4, 2, 10, 2, 0, 1},
        {taps_kind::antisym, true, 12, 3, 0, 0, 2, 3},
        {taps_kind::sym, true, 1, 0, 0, 1, 0, 1},
        {taps_kind::plain, false, 8, 1, 10, 2, 1, 3, 3, 4, true, true},
        {taps_kind::sym, false, 8, 2, 0, 0, 0, 1, 0, 0, false, false, 50},
        {taps_kind::plain, true, 4, 1, 0, 2, 2, 3, 0, 0, false, false, 61},
    };
    for (const da_case &c : cases)
        check_case(c, 120, 7);
}

// Serial cores: one and several partitions, adder types 3, 4 and 5
// (family 10 with pipelines 3, 2 and 1), logic and memory LUTs, logic and
// memory delay blocks, all tap kinds, signed and unsigned data, one and
// three channels, long lines (chained blocks) and trimmed output.
TEST(TapemitDaSim, SerialCoresComputeTheConvolution)
{
    da_case cases[] = {
        {taps_kind::plain, false, 8, 1, 0, 0, 0, 1},
        {taps_kind::plain, false, 8, 1, 10, 0, 0, 1},
        {taps_kind::plain, true, 8, 2, 10, 0, 0, 1},
        {taps_kind::plain, false, 4, 3, 10, 2, 0, 1},
        {taps_kind::plain, false, 8, 2, 0, 0, 0, 1},
        {taps_kind::plain, false, 8, 1, 0, 2, 0, 1},
        {taps_kind::plain, false, 4, 3, 10, 0, 0, 1},
        {taps_kind::plain, false, 4, 1, 0, 0, 0, 1},
        {taps_kind::sym, false, 8, 1, 0, 0, 0, 1},
        {taps_kind::antisym, false, 8, 1, 0, 0, 0, 1},
        {taps_kind::sym, true, 4, 3, 10, 2, 0, 1},
        {taps_kind::antisym, true, 4, 2, 10, 0, 0, 1},
        {taps_kind::plain, false, 8, 1, 0, 0, 0, 3},
        {taps_kind::sym, false, 8, 1, 0, 0, 1, 1},
        {taps_kind::plain, false, 8, 2, 10, 2, 2, 3},
        {taps_kind::antisym, false, 4, 1, 0, 0, 3, 1},
        {taps_kind::plain, false, 8, 1, 0, 0, 0, 1},
        {taps_kind::plain, true, 4, 2, 10, 2, 2, 1},
        {taps_kind::plain, false, 8, 1, 0, 0, 0, 1, 2, 3, true, true},
    };
    cases[4].taps = 3;
    cases[16].taps = 40;
    cases[17].taps = 21;
    for (da_case &c : cases) {
        c.serial = true;
        check_case(c, 40, 11);
    }
}

// Logic LUTs of more than 16 sets (the "_wr" cells), parallel and serial,
// the sets taking turns every two samples.
TEST(TapemitDaSim, LogicLutsOfManySets)
{
    da_case cases[] = {
        {taps_kind::sym, false, 8, 1, 0, 0, 0, 1, 0, 0, false, false, 20},
        {taps_kind::plain, false, 6, 2, 10, 0, 0, 1, 0, 0, false, false, 20},
    };
    cases[0].sets = 17;
    cases[1].sets = 20;
    cases[1].serial = true;
    for (const da_case &c : cases)
        check_case(c, c.serial ? 56 : 80, 19);
}

// The most negative taps against runs of the extreme samples, in the
// serial cores of the newer families (whose mac_tl is a bit wider than the
// tree result and whose accumulator input may be narrower than the tree
// output) and in parallel cores: no sum may lose its top bits.
TEST(TapemitDaSim, WorstSignTapsKeepEverySum)
{
    da_case cases[] = {
        {taps_kind::worst, false, 8, 1, 10, 0, 0, 1},  {taps_kind::worst, true, 8, 2, 20, 0, 0, 1},
        {taps_kind::worst, false, 12, 3, 30, 2, 0, 1}, {taps_kind::worst, true, 4, 1, 40, 2, 0, 1},
        {taps_kind::worst, false, 8, 2, 10, 0, 0, 1},  {taps_kind::worst, false, 12, 1, 0, 0, 0, 1},
        {taps_kind::worst, true, 12, 3, 10, 0, 0, 1},
    };
    cases[4].taps = 4; // one partition: no tree
    for (size_t i = 0; i < std::size(cases); ++i) {
        cases[i].serial = i < 5;
        check_case(cases[i], 48, 23);
    }
}

// The whole parallel matrix (label sim_full).
TEST(TapemitDaSim, FullParallelMatrix)
{
    unsigned seed = 1;
    for (taps_kind k : {taps_kind::plain, taps_kind::sym, taps_kind::antisym})
        for (bool usn : {false, true})
            for (int w : {1, 4, 8, 12})
                for (int pipe = 0; pipe <= 3; ++pipe)
                    for (int family : {0, 10})
                        for (int coef_store : {0, 2}) {
                            // Signed data needs 2 bits; memory data stores more than one channel.
                            da_case c{
                                k,      usn,        usn ? w : std::max(w, 2), pipe,
                                family, coef_store, pipe == 3 ? 2 : 0,        pipe >= 2 ? 3 : 1};
                            if (pipe == 1 && w >= 8) {
                                c.lose_msb = 2;
                                c.lose_lsb = 3;
                                c.sat = c.rnd = usn;
                            }
                            check_case(c, 80, ++seed);
                        }
}

// The wider serial matrix (label sim_full).
TEST(TapemitDaSim, FullSerialMatrix)
{
    unsigned seed = 100;
    for (taps_kind k : {taps_kind::plain, taps_kind::sym, taps_kind::antisym, taps_kind::worst})
        for (bool usn : {false, true})
            for (int w : {4, 5, 12})
                for (int pipe = 1; pipe <= 3; ++pipe)
                    for (int family : {0, 10, 20, 40})
                        for (int coef_store : {0, 2}) {
                            da_case c{k,
                                      usn,
                                      w,
                                      pipe,
                                      family,
                                      coef_store,
                                      (pipe + coef_store) % 4,
                                      pipe == 2 ? 3 : 1};
                            c.serial = true;
                            if (family == 40 && c.data_store == 1)
                                c.data_store = 2; // no M512 blocks there
                            if (pipe == 3 && w == 12) {
                                c.lose_msb = 2;
                                c.lose_lsb = 3;
                                c.sat = c.rnd = usn;
                            }
                            // 7, 3 and 1 partitions.
                            if (k == taps_kind::plain && pipe == 1)
                                c.taps = 25;
                            if (k == taps_kind::plain && pipe == 3 && family >= 20)
                                c.taps = 3;
                            // Two sets switched mid-stream; long enough
                            // runs for the worst-sign sums.
                            if (w == 5)
                                c.switch_at = 20 * c.channels;
                            check_case(c, w == 5 || k == taps_kind::worst ? 45 * c.channels : 30,
                                       ++seed);
                        }
}

// The wider multi-bit-serial matrix (label sim_full).
TEST(TapemitDaSim, FullMbsMatrix)
{
    unsigned seed = 300;
    for (taps_kind k : {taps_kind::plain, taps_kind::sym, taps_kind::antisym})
        for (bool usn : {false, true})
            for (int slices : {2, 3, 4})
                for (int family : {0, 10, 20})
                    for (int coef_store : {0, 2}) {
                        // Slices of 4 to 6 bits (the rules raise narrower ones).
                        const int w = slices * (4 + (family / 10 + coef_store) % 3);
                        da_case c{k,
                                  usn,
                                  w,
                                  1 + (family / 10) % 3,
                                  family,
                                  coef_store,
                                  coef_store ? 2 : 0,
                                  1};
                        c.serial = true;
                        c.mbs = slices;
                        if (family == 20 && slices == 3) {
                            c.lose_msb = 1;
                            c.lose_lsb = 2;
                            c.sat = c.rnd = !usn;
                        }
                        check_case(c, 30, ++seed);
                    }
}

// Serial cores written by tapemit elaborate with the cell models, their
// memories loading the files they name: one and several partitions, adder
// types 3, 4 and 5, logic and memory LUTs and delay blocks, 1 and 3
// channels, with and without symmetry.
TEST(TapemitDaSim, SerialCoresElaborate)
{
    struct serial_case {
        int family, pipeline, coef_store, data_store, channels;
        taps_kind kind;
        int taps;
    } cases[] = {
        {0, 1, 0, 0, 1, taps_kind::plain, 9},    {10, 1, 0, 0, 1, taps_kind::plain, 9},
        {10, 2, 0, 0, 1, taps_kind::plain, 9},   {0, 1, 2, 2, 3, taps_kind::plain, 9},
        {0, 2, 0, 3, 1, taps_kind::plain, 3},    {0, 1, 0, 1, 1, taps_kind::sym, 7},
        {10, 3, 2, 0, 3, taps_kind::antisym, 7},
    };
    for (const serial_case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "family " << c.family << " pipe " << c.pipeline << " coef_store "
                     << c.coef_store << " data_store " << c.data_store << " ch " << c.channels
                     << " kind " << int(c.kind));
        scratch_dir d;
        std::vector<int64_t> h = taps_of(c.kind);
        h.resize(size_t(c.taps));
        std::ostringstream p, coef;
        p << passing_params() << "length : " << c.taps
          << "\narch_struct_sel : 1\nin_bit_width : 8\n"
          << "arch_pipeline : " << c.pipeline << "\ndevice_family : " << c.family
          << "\narch_coef_store : " << c.coef_store << "\narch_data_store : " << c.data_store
          << "\nnum_ch : " << c.channels << "\n";
        for (int64_t v : h)
            coef << v << "\n";
        write_file(d / "lp_silent_param.txt", p.str());
        write_file(d / "lp_coef_int.txt", coef.str());
        run_tapemit(d.path(), {d.path() + "/", "lp.txt"});
        ASSERT_TRUE(file_exists(d / "lp_st.v")) << read_file(d / "lp_rule_log.txt");
        std::vector<std::string> files = cell_files();
        files.push_back("lp_st.v");
        // The newer families' serial widths (mac_tl one bit wider than the
        // tree, the accumulator's WIDTH_A from its growth formula) differ
        // from the tree's by design.
        sim_run s =
            simulate(d.path(), files, "lp_st",
                     {"ram_lut_cen with dangling input port", "ram_lut with dangling input port",
                      "of mac_tl expects", "of tdl_da_lc expects", "of scale_accum_cen expects",
                      "of scale_accum expects"});
        EXPECT_TRUE(s.ok()) << s.report();
    }
}

// Multi-bit-serial cores of 2, 3 and 4 slices, signed and unsigned data,
// symmetric taps, two- and three-input slice-sum trees.
TEST(TapemitDaSim, MbsCoresComputeTheConvolution)
{
    da_case cases[] = {
        {taps_kind::plain, false, 8, 1, 0, 0, 0, 1},
        {taps_kind::sym, true, 12, 1, 10, 2, 0, 1},
        {taps_kind::antisym, false, 16, 2, 0, 0, 0, 1},
        {taps_kind::sym, false, 12, 1, 20, 0, 0, 1},
    };
    const int slices[] = {2, 3, 4, 3};
    for (size_t i = 0; i < std::size(cases); ++i) {
        cases[i].serial = true;
        cases[i].mbs = slices[i];
        check_case(cases[i], 40, 17);
    }
}

// Multi-bit-serial cores of 2, 3 and 4 slices, signed and unsigned: the
// top module and both slice files elaborate together.
TEST(TapemitDaSim, MbsCoresElaborate)
{
    struct mbs_case {
        int slices, width;
        bool unsigned_data;
        int family, coef_store;
    } cases[] = {{2, 8, false, 0, 0}, {3, 12, true, 20, 2}, {4, 16, false, 10, 0}};
    for (const mbs_case &c : cases) {
        SCOPED_TRACE(c.slices);
        scratch_dir d;
        std::ostringstream p, coef;
        p << passing_params() << "length : 7\narch_struct_sel : 2\narch_num_mbs : " << c.slices
          << "\nin_bit_width : " << c.width << "\ndata_type : " << (c.unsigned_data ? "USN" : "SGN")
          << "\ndevice_family : " << c.family << "\narch_coef_store : " << c.coef_store << "\n";
        for (int64_t v : taps_of(taps_kind::sym))
            coef << v << "\n";
        write_file(d / "lp_silent_param.txt", p.str());
        write_file(d / "lp_coef_int.txt", coef.str());
        run_tapemit(d.path(), {d.path() + "/", "lp.txt"});
        ASSERT_TRUE(file_exists(d / "lp_st.v")) << read_file(d / "lp_rule_log.txt");
        const std::string top = read_file(d / "lp_st.v");
        EXPECT_EQ(top.find("lp_st_s U"),
                  c.unsigned_data ? std::string::npos : top.find("lp_st_s U"));
        EXPECT_NE(top.find("lp_st_u U0_n"), std::string::npos);
        std::vector<std::string> files = cell_files();
        files.insert(files.end(), {"lp_st.v", "lp_st_u.v", "lp_st_s.v"});
        sim_run s =
            simulate(d.path(), files, "lp_st",
                     {"ram_lut_cen with dangling input port", "ram_lut with dangling input port",
                      "of mac_tl expects", "of scale_accum_cen expects", "of scale_accum expects"});
        EXPECT_TRUE(s.ok()) << s.report();
    }
}

// Serial cores with two coefficient sets switched mid-stream: every result
// is computed wholly with the set of its own sample (plain and symmetric
// pre-adder timing, logic and memory LUTs and delay blocks, three
// channels, the adder types of family 10).
TEST(TapemitDaSim, SerialTwoSetsSwitchAtASampleBoundary)
{
    da_case cases[] = {
        {taps_kind::plain, false, 8, 1, 0, 0, 0, 1},   {taps_kind::sym, false, 8, 1, 0, 0, 0, 1},
        {taps_kind::antisym, true, 4, 2, 10, 2, 2, 1}, {taps_kind::plain, true, 5, 3, 10, 2, 0, 3},
        {taps_kind::sym, false, 12, 2, 0, 0, 1, 3},
    };
    for (da_case &c : cases) {
        c.serial = true;
        c.switch_at = 29 + 3 * c.channels;
        check_case(c, 40 + 6 * c.channels, 13);
    }
}
