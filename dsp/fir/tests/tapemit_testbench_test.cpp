// The test bench and stimulus files of a run: which files, their sizes
// and contents, the pinned draws of the random stimulus and the gaps, and
// the pieces that depend on sets, channels and the regression mode.
#include "support.h"

#include "report/testbench.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace tapemit_test;

namespace {

// Runs tapemit on the passing settings plus extra and taps, in d.
void run_in(const scratch_dir &d, const std::string &extra, const std::string &taps)
{
    write_file(d / "lp_silent_param.txt", passing_params() + "rate_ctrl : RATE_CTRL_OFF\n" + extra);
    write_file(d / "lp_coef_int.txt", taps);
    run_tapemit(d.path(), {d.path() + "/", "lp.txt"});
}

bool has_line(const std::string &text, const std::string &line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

} // namespace

TEST(TapemitTestBench, GeneratorRepeatsItsDraws)
{
    tb_random a, b;
    int first[4];
    for (int &v : first)
        v = a.next();
    // Our own generator, pinned: the stimulus and gaps of every run rest on it.
    EXPECT_EQ(first[0], 16838);
    EXPECT_EQ(first[1], 5758);
    EXPECT_EQ(first[2], 10113);
    EXPECT_EQ(first[3], 17515);
    for (int i = 0; i < 100000; ++i) {
        const int v = b.next();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 32767);
    }
}

// One channel, one set, no regression: one impulse file of 1s that the
// bench reads, "$stop", no set or channel pieces; the gaps from the pinned
// draws.
TEST(TapemitTestBench, ImpulseRunWithOneSet)
{
    scratch_dir d;
    run_in(d, "length : 5\n", "3\n-7\n11\n5\n2\n");
    const std::string tb = read_file(d / "tb_lp.v");
    const std::vector<long long> x = ints_of(read_file(d / "lp_data_in.txt"));
    // N = 5, one channel, logic-cell data: lead 5 + 30, length 5 * 51 + 250 + 35.
    ASSERT_EQ(x.size(), 540u);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(x[i], i == 35 ? 1 : 0) << i;
    EXPECT_FALSE(file_exists(d / "lp_data_in_imp.txt"));
    EXPECT_TRUE(has_line(tb, "parameter data_file_name = \"lp_data_in.txt\" ;"));
    EXPECT_TRUE(has_line(tb, "parameter ENDDAT = 539 ;"));
    EXPECT_TRUE(has_line(tb, "parameter NUM_OUT = 540 ;"));
    EXPECT_TRUE(has_line(tb, "parameter ACCUM_WIDTH = 13;"));
    EXPECT_TRUE(has_line(tb, "lp  UUT (.clk(clk),"));
    EXPECT_TRUE(has_line(tb, "          .fir_result(fir_res) );"));
    EXPECT_TRUE(has_line(tb, "     $stop;"));
    EXPECT_TRUE(has_line(tb, "\tif(cnt_clks >31&& cnt_clks<92)  clk_en <= 1'b0;")) << tb;
    EXPECT_TRUE(has_line(tb, "\telse if(cnt_clks >147 && cnt_clks<202)  clk_en <= 1'b0;"));
    EXPECT_TRUE(has_line(tb, "\telse if(cnt_clks >298&& cnt_clks<394) clk_en <= 1'b0;"));
    for (const char *absent : {"COEF_SET_WIDTH", "CH_WIDTH", "coef_file_name", "fid_0", "dav_i"})
        EXPECT_EQ(tb.find(absent), std::string::npos) << absent;
}

// Regression mode with two sets and three channels: impulse, step and
// random files and no plain file; the bench reads the impulse file,
// writes each set's results to files named with the base and ends with
// "$finish"; per-channel files; signed random data within about A/2.
TEST(TapemitTestBench, RegressionRunWithSetsAndChannels)
{
    scratch_dir d;
    run_in(d, "length : 4\nis_reg_test : 1\nnum_bank_set : 2\nnum_ch : 3\n",
           "3 1\n-7 2\n11 3\n5 4\n");
    ASSERT_TRUE(file_exists(d / "tb_lp.v")) << read_file(d / "lp_rule_log.txt");
    const std::string tb = read_file(d / "tb_lp.v");
    EXPECT_FALSE(file_exists(d / "lp_data_in.txt"));
    const std::vector<long long> imp = ints_of(read_file(d / "lp_data_in_imp.txt"));
    const std::vector<long long> stp = ints_of(read_file(d / "lp_data_in_stp.txt"));
    const std::vector<long long> rnd = ints_of(read_file(d / "lp_data_in_rnd.txt"));
    // Two sets: no reload lead; 4 * 3 + 30 zeros; 4 * 53 + 250 + 42 lines.
    const size_t lead = 42, len = 504;
    ASSERT_EQ(imp.size(), len);
    ASSERT_EQ(stp.size(), len);
    ASSERT_EQ(rnd.size(), len);
    EXPECT_EQ(imp[lead], 127);
    EXPECT_EQ(imp[lead + 1], 126);
    EXPECT_EQ(imp[lead + 2], 125);
    EXPECT_EQ(imp[lead + 3], 0);
    for (size_t k = 0; k < 250; ++k)
        ASSERT_EQ(stp[lead + k], 127 - static_cast<long long>(k % 3)) << k;
    EXPECT_EQ(stp[lead + 250], 0);
    EXPECT_NE(rnd[lead], 0);
    for (size_t k = 0; k < 250; ++k) {
        ASSERT_LE(rnd[lead + k], 64);
        ASSERT_GE(rnd[lead + k], -64);
    }
    EXPECT_TRUE(has_line(tb, "parameter data_file_name = \"lp_data_in_imp.txt\" ;"));
    EXPECT_TRUE(has_line(tb, "  fid_0 = $fopen(\"lp_fir_results_0.txt\");"));
    EXPECT_TRUE(has_line(tb, "  fid_1 = $fopen(\"lp_fir_results_1.txt\");"));
    EXPECT_TRUE(has_line(tb, "parameter COEF_SET_WIDTH = 1;"));
    EXPECT_TRUE(has_line(tb, "parameter CH_WIDTH = 2;"));
    EXPECT_TRUE(has_line(tb, "parameter ch3_output_name = \"lp_result_ch3.txt\" ;"));
    EXPECT_TRUE(has_line(tb, "          .coef_set(coef_set),"));
    EXPECT_TRUE(has_line(tb, "          .output_ch_id(output_ch_id),"));
    EXPECT_TRUE(has_line(tb, "     $finish;"));
}

// Decimation by 3: the sizes are multiples of the factor and each
// channel's impulse is followed by f - 1 zeros.
TEST(TapemitTestBench, DecimationSizesAreWholeFrames)
{
    scratch_dir d;
    run_in(
        d,
        "arch_struct_sel : 4\nlength : 6\npoly_type : 2\npoly_fact : 3\narch_data_store : 2\nnum_ch : 2\n",
        "3\n-7\n20\n20\n-7\n3\n");
    ASSERT_TRUE(file_exists(d / "tb_lp.v")) << read_file(d / "lp_rule_log.txt");
    const std::vector<long long> x = ints_of(read_file(d / "lp_data_in.txt"));
    ASSERT_EQ(x.size() % 3, 0u);
    size_t lead = 0;
    while (lead < x.size() && x[lead] == 0)
        ++lead;
    ASSERT_EQ(lead % 3, 0u);
    ASSERT_LT(lead + 6, x.size());
    const std::vector<long long> frame(x.begin() + long(lead), x.begin() + long(lead) + 7);
    EXPECT_EQ(frame, (std::vector<long long>{1, 0, 0, 2, 0, 0, 0}));
}

// A new user's run: a designed filter of two sets and two channels with
// reload, MATLAB and vector files, into an output directory.  Every file
// of the run is written, the vector file in the working directory, and
// the rule log holds only its head line.
TEST(TapemitTestBench, DesignedRunWritesEveryFile)
{
    scratch_dir d;
    make_dir(d / "out");
    const char *set = "samp_rate : 1e7\nflt_type : LPF\nwin_type : HAM\nlength : 11\n";
    write_file(d / "out/lp_silent_param.txt",
               passing_params() +
                   "blank_gen : GEN\nnum_ch : 2\narch_reload_coef : 1\nout_calc_basis : 1\n"
                   "m_file_gen : 1\nvec_file_gen : 1\nrate_ctrl : RATE_CTRL_OFF\n"
                   "---new_set---\nfc1 : 1e6\n" +
                   set +
                   "---end_set---\n"
                   "---new_set---\nfc1 : 2e6\n" +
                   set + "---end_set---\n");
    run_result r = run_tapemit(d.path(), {"out/", "lp.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(d / "out/lp_rule_log.txt"),
              "*** This is a log file for design rule check *****\n");
    for (const char *f : {"lp_st.v", "lp.v", "lp_coef_0.hex", "lp_constraints.tcl", "lp_mlab.m",
                          "tb_lp.m", "lp_coef_in_mlab.txt", "lp_coef.txt", "lp_coef_int.txt",
                          "lp_param.txt", "tb_lp.v", "lp_data_in.txt", "lp_simgen_vo.tcl",
                          "lp_simgen_vho.tcl", "lp_wave.do", "lp_coef_in.txt"})
        EXPECT_TRUE(file_exists(d / "out/" + f)) << f;
    EXPECT_TRUE(file_exists(d / "lp.vec"));
    EXPECT_FALSE(file_exists(d / "out/lp.vec"));
    // Two sets of 11 designed taps, real and integer each.
    EXPECT_EQ(ints_of(read_file(d / "out/lp_coef_int.txt")).size(), 22u);
    const std::string tb = read_file(d / "out/tb_lp.v");
    EXPECT_TRUE(has_line(tb, "parameter coef_file_name = \"lp_coef_in.txt\" ;"));
    EXPECT_TRUE(has_line(tb, "          .coef_set_in(coef_set_in),"));
}
