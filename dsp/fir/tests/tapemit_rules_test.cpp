// The rule checker and the width and structure derivations.  Rule cases
// are whole runs of the driver (in this process, so that the corrected
// settings can be read back) on a passing parameter file with one setting
// made bad.
#include "support.h"

#include "settings/design_rule.h"
#include "tapemit.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace tapemit_test;

namespace {

// Runs the driver on passing_params() + extra, with a symmetric READ set.
std::unique_ptr<tapemit_run> run_with(const scratch_dir &d, const std::string &extra)
{
    // Extra is appended last, so a key it repeats overrides the passing value. A case therefore
    // needs to list only the settings it changes.
    write_file(d / "r_silent_param.txt", passing_params() + "length : 5\n" + extra);
    // Five taps for the length of 5, equal when read from either end, which makes the set
    // symmetric. The 12-bit result that the trimming cases count on rests on these values, so
    // changing them moves those limits.
    write_file(d / "r_coef_int.txt", "1 2 3 2 1\n");
    // The caller owns the returned run and reads the settings from it as the rules left them,
    // after the driver has finished.
    auto run = std::make_unique<tapemit_run>();
    // A broken rule does not fail the run: the status is 0 for good and bad settings alike, and
    // only the log and the written files tell them apart. The driver drops the extension of r.txt
    // to form the r_ names used here.
    EXPECT_EQ(run->run(d.path() + "/", "r.txt"), 0);
    return run;
}

// Builds the log line for an output trimming that leaves no bits. The width is that of the result
// before trimming, so removing 6 high and 6 low bits of 12 is refused and still reports 12, while
// 6 and 5 leave one bit and pass.
std::string too_many(int width)
{
    return trim_text::too_many_bits + std::to_string(width) + " bits;\n";
}

} // namespace

// Each case is compared with the complete log, so a missing, additional or reordered line fails
// it. Most cases break one setting; a few break several to show which messages are gathered
// together and where the chain ends.
TEST(TapemitRules, OneBadSettingPerCheck)
{
    struct rule_case {
        const char *extra;
        // Compared byte for byte: where a text has its semicolon after the line break, the log
        // must have it there too. An empty string means that every rule passes, and the loop below
        // then expects a netlist.
        std::string lines; // after the head line
        // Looks at the settings after the run, to show that a correction was stored and not just
        // logged. For example, 18 input bits over 4 lanes become 20, the next multiple of 4, and
        // 15 right-hand coefficient bits less the 4 removed leave 11. It is nullptr where nothing
        // is read back.
        std::function<void(const para_read &)> check;
    } cases[] = {
        {"", "", nullptr},
        {"arch_num_mbs : 7\n", "Number of MBS selection is 2 to 4;\n", nullptr},
        // Every fired rule of one check is logged.
        {"arch_num_mbs : 1\nvec_clk_per : 1.5\ndevice_family : 3\n",
         "Number of MBS selection is 2 to 4;\n"
         "Number of Family code is 0 1 2 8 10 20 21 30 40 32 and 31;\n"
         "Vector file's clock period is smaller than 2.5ns( system clock is faster than 400MHz);\n"
         "**Switch vector file clock period to 2.5 ns\n",
         [](const para_read &p) { EXPECT_EQ(p.vec_clk_per, 2.5f); }},
        {"coef_conv_sel : FRAC\ncoef_sbf_left : 20\ncoef_sbf_right : 15\n",
         "coefficient bit width should be in range 2 to 32\n;"
         "**Remove 4bits from right of SBF selection\n;",
         [](const para_read &p) { EXPECT_EQ(p.coef_sbf_right, 11); }},
        {"arch_struct_sel : 4\nnum_cycles : 0\n", design_rule::num_cycles_zero,
         [](const para_read &p) { EXPECT_EQ(p.num_cycles, 1); }},
        {"arch_struct_sel : 2\nin_bit_width : 32768\n",
         "Input Data bit width should be in range 1 to 32\n;", nullptr},
        {"out_sbf_chk : 1\nin_sbf_rt : -3\n", "Remove too many bits from output right;\n", nullptr},
        {"arch_struct_sel : 2\nin_bit_width : 6\n",
         "Input bit width should be greater than 4 for each serial model in MBS FIR;\n**Switch it to 8;\n",
         [](const para_read &p) { EXPECT_EQ(p.in_bit_width, 8); }},
        {"arch_struct_sel : 1\nin_bit_width : 3\n",
         "Input bit width should be greater than 4 for serial FIR;\n**Switch it to 4;\n", nullptr},
        {"arch_struct_sel : 4\npoly_type : 2\npoly_fact : 2\n",
         "Interpolation and Decimation does not support flow control;\n**Switch to no control;\n",
         [](const para_read &p) { EXPECT_EQ(p.rate_ctrl, RATE_CTRL_OFF); }},
        {"arch_data_store : 2\n", "Use LC instead of memory;\n**Switch to LC;\n",
         [](const para_read &p) { EXPECT_EQ(p.arch_data_store, 4); }},
        {"arch_data_store : 1\ndevice_family : 8\n",
         "This family does not support M512;\n**Switch to M4K;\nUse auto instead of memory;\n**Switch to Auto;\n",
         [](const para_read &p) { EXPECT_EQ(p.arch_data_store, 4); }},
        {"arch_coef_store : 1\ndevice_family : 1\n",
         "This family does not support M512;\n**Switch to M4K;\n",
         [](const para_read &p) { EXPECT_EQ(p.arch_coef_store, 2); }},
        {"arch_struct_sel : 4\narch_coef_store : 2\n",
         "This setting does not support coef_storage in Memory;\n**Switch to Logic Cell;\n",
         [](const para_read &p) { EXPECT_EQ(p.arch_coef_store, 0); }},
        {"blank_gen : BLANK\nlength : 5\n", "Only MCV FIR supports ALL Blank Coefficient Set;\n",
         nullptr},
        {"arch_reload_coef : 1\narch_coef_store : 0\n",
         "Coefficient in logic cell does not allow reload in this architecture;\n**Switch to force no symmetric;\n",
         [](const para_read &p) { EXPECT_EQ(p.arch_reload_coef, 0); }},
        {"use_dsp_block : 1\n", "This architecture uses momory as multiplier;\n", nullptr},
        {"arch_struct_sel : 4\narch_coef_store : 0\nuse_dsp_block : 1\ndevice_family : 1\n",
         "This family does not have dsp block;\n**Switch to Logic Cell;\n",
         [](const para_read &p) { EXPECT_EQ(p.use_dsp_block, 0); }},
        {"arch_reload_coef : 1\n",
         "Reload will use bit width only for ouput bit width calculation;\n**Switch to bit width only;\n",
         [](const para_read &p) { EXPECT_EQ(p.out_calc_basis, 1); }},
        {"arch_struct_sel : 4\nrate_ctrl : RATE_CTRL_MRL\narch_coef_store : 0\nnum_cycles : 2\n",
         "MCV FIR with Meridel Interface and does not support coefficient in logic cell;\n"
         "**Switch to no flow control;\n",
         [](const para_read &p) {
             // This one correction changes two settings, so both are read back.
             EXPECT_EQ(p.arch_no_ctrl, 1);
             EXPECT_EQ(p.rate_ctrl, RATE_CTRL_OFF);
         }},
        // Output trimming must leave bits of the 12-bit result; it is
        // ignored at full precision.
        {"out_full_chk : 0\nout_lose_lsb : 100\n", too_many(12), nullptr},
        {"out_full_chk : 0\nout_lose_msb : 100\nout_msb_rad : MSB_SAT\n", too_many(12), nullptr},
        {"out_full_chk : 0\nout_lose_msb : 6\nout_lose_lsb : 6\n", too_many(12), nullptr},
        {"out_full_chk : 0\nout_lose_msb : 6\nout_lose_lsb : 5\n", "", nullptr},
        {"out_full_chk : 0\nout_lose_lsb : -3\n", trim_text::negative_lsb, nullptr},
        {"out_full_chk : 0\nout_lose_msb : -1\nout_lose_lsb : -2\n",
         std::string(trim_text::negative_msb) + trim_text::negative_lsb, nullptr},
        {"out_full_chk : 1\nout_lose_msb : -1\nout_lose_lsb : 100\n", "", nullptr},
        // The wrapper of a polyphase core trims the core's full width.
        {"poly_type : 2\npoly_fact : 2\nout_full_chk : 0\nout_lose_lsb : 12\n", too_many(12),
         nullptr},
        {"poly_type : 1\npoly_fact : 1\n", "Multi Rate Factor is between 2 to 16\n;", nullptr},
        {"poly_type : 3\npoly_fact : 2\n", design_rule::rate_type, nullptr},
        {"arch_struct_sel : 4\narch_coef_store : 0\npoly_type : 7\npoly_fact : 2\n",
         design_rule::rate_type, nullptr},
        // The chain stops at the first failing check.
        {"arch_num_mbs : 0\narch_reload_coef : 1\narch_coef_store : 0\n",
         "Number of MBS selection is 2 to 4;\n",
         [](const para_read &p) { EXPECT_EQ(p.arch_reload_coef, 1); }},
        // Corrected without failing: the chain goes on to the next check.
        {"arch_struct_sel : 2\narch_num_mbs : 4\nin_bit_width : 18\nuse_dsp_block : 1\n",
         "Multi-Bit Serial structures require the input bit width to be evenly divided by the number of mbs;\n"
         "**Switch it to 20;\nThis architecture uses momory as multiplier;\n",
         [](const para_read &p) { EXPECT_EQ(p.in_bit_width, 20); }},
    };
    for (const rule_case &c : cases) {
        SCOPED_TRACE(c.extra);
        // A new directory for each case keeps a netlist written by a passing case from being found
        // by a later one that must not write any.
        scratch_dir d;
        auto run = run_with(d, c.extra);
        EXPECT_EQ(read_file(d / "r_rule_log.txt"), std::string(design_rule::head_line) + c.lines);
        // An empty std::function throws when called, so cases without a check are skipped.
        if (c.check)
            c.check(run->para);
        // The coefficient text file is expected for refused settings as well, so a failing rule
        // must not end the run early.
        EXPECT_TRUE(file_exists(d / "r_coef.txt")); // stage 10 ran
        // Only a run that passed every rule writes its netlist.
        EXPECT_EQ(file_exists(d / "r_st.v"), c.lines.empty());
    }
}

// Covers the rules for designed filters, where the taps come from a specification in the parameter
// file. One bad specification can break several rules, and each correction is logged in turn. The
// second file leaves its set without an end marker, and the set is still checked.
TEST(TapemitRules, FilterSpecifications)
{
    scratch_dir d;
    // Two faults in one set: 2 taps are too few, and fc1 lies above fc2. The length inside the set
    // is the one checked, not the 5 that run_with writes before it.
    auto run = run_with(d, "blank_gen : GEN\n---new_set---\nflt_type : BPF\nfc1 : 3e6\nfc2 : 2e6\n"
                           "samp_rate : 1e7\nlength : 2\n---end_set---\n");
    EXPECT_EQ(read_file(d / "r_rule_log.txt"),
              std::string(design_rule::head_line) +
                  "Number of Coefficient should be more than 2;\n"
                  "**Switch the Number of Coefficient to 3;\n"
                  "Frequency2 must bigger than Frequency1\n;**Switch these two Frequency\n;");
    // Sets are numbered from 1, and a set has to be loaded before current gives its values.
    run->store.load_spec(1);
    // The two frequencies have changed places: 3e6 and 2e6 were given, 2e6 and 3e6 are stored.
    EXPECT_EQ(run->store.current.get_fc1(), 2e6);
    EXPECT_EQ(run->store.current.get_fc2(), 3e6);
    EXPECT_EQ(run->store.get_tap_count(), 3);
    // The refused specification must not let designed taps replace the file that run_with wrote.
    EXPECT_EQ(read_file(d / "r_coef_int.txt"), "1 2 3 2 1\n"); // not rewritten

    scratch_dir d2;
    run_with(
        d2, "blank_gen : GEN\n---new_set---\nflt_type : RRC\nfc1 : 6e6\nalpha : 120\nlength : 9\n");
    // This set gives no sample rate, so the limit rests on the rate already in force. The 6e6
    // asked for is lowered to just under 5e6, and the bandwidth of 120 is cut to 100 in the same
    // pass.
    EXPECT_EQ(read_file(d2 / "r_rule_log.txt"),
              std::string(design_rule::head_line) +
                  "Cutoff frequency must be less than 1/2 Sample Frequency\n;"
                  "**Set Cutoff frequency to 4.99995e+06\n;"
                  "Excess Bandwidth should be smaller or equal to 100\n;"
                  "**Change Excess Bandwidth to 100\n;");
}

// Settings that would divide by zero in the derivations run to the end.
TEST(TapemitRules, ZeroDivisorsRunThrough)
{
    // The divisors set to zero are the lane count, the cycle count and the rate factor, the last
    // one both with and without architecture 4.
    for (const char *extra :
         {"arch_struct_sel : 2\narch_num_mbs : 0\n", "arch_struct_sel : 4\nnum_cycles : 0\n",
          "arch_struct_sel : 4\npoly_type : 2\npoly_fact : 0\n",
          "poly_type : 1\npoly_fact : 0\n"}) {
        SCOPED_TRACE(extra);
        scratch_dir d;
        write_file(d / "z_silent_param.txt", passing_params() + "length : 5\n" + extra);
        write_file(d / "z_coef_int.txt", "1 2 3 2 1\n");
        // Unlike the rule cases, this goes through run_tapemit, whose result carries the exit
        // status and error text, so a division that ends the program shows up as a failed
        // expectation.
        run_result r = run_tapemit(d.path(), {"", "z"});
        EXPECT_EQ(r.status, 0);
        // The run reaches its end but is refused: the error text points to the rule log because no
        // core was built.
        EXPECT_EQ(r.err, driver_text::no_core("z_rule_log.txt"));
        EXPECT_TRUE(file_exists(d / "z_coef.txt"));
    }
}

// Checks how the input width is rounded up and how many clocks one sample then takes. Serial: 3
// bits are raised to 4 and take 4 clocks, or 5 with symmetry. MBS: 10 bits over 4 lanes would
// round to 12, but each lane needs at least 4 bits, so the width becomes 16 and takes 4 clocks.
// Parallel takes 1 clock even with symmetry.
TEST(TapemitDerive, ClockCountsAndWidths)
{
    struct clock_case {
        int arch, data, width, lanes, sym;
        int want_width, want_clocks;
    } cases[] = {
        {ARCH_SERIAL, DATA_SGN, 3, 0, 0, 4, 4},   {ARCH_SERIAL, DATA_SGN, 3, 0, 1, 4, 5},
        {ARCH_MBS, DATA_SGN, 10, 4, 0, 16, 4},    {ARCH_MBS, DATA_USN, 12, 3, 0, 12, 4},
        {ARCH_PARALLEL, DATA_SGN, 8, 0, 1, 8, 1},
    };
    for (const clock_case &c : cases) {
        para_read p;
        p.arch_struct_sel = c.arch;
        p.data_type = c.data;
        p.in_bit_width = c.width;
        p.arch_num_mbs = c.lanes;
        // Symmetry has to be settled first, because the clock count depends on it: the two serial
        // cases differ in nothing else.
        p.set_symmetry(c.sym, 9);
        p.set_clock_counts(9);
        // The rounded width replaces the one given, in the same field, so later derivations work
        // with the wider input.
        EXPECT_EQ(p.in_bit_width, c.want_width) << c.arch << " " << c.width;
        EXPECT_EQ(p.clocks_per_input, c.want_clocks) << c.arch << " " << c.width;
        // No case here changes the rate, so input and output take the same number of clocks.
        EXPECT_EQ(p.clocks_per_output, c.want_clocks);
    }

    para_read m;
    m.arch_struct_sel = ARCH_MCV;
    m.num_cycles = 4;
    m.set_symmetry(1, 64);
    m.set_clock_counts(64);
    // Symmetry folds 64 taps into 32 products, and 4 cycles share them out over 32 / 4 = 8 units.
    EXPECT_EQ(m.num_mac, 8);
    EXPECT_EQ(m.is_odd_len, 0);
    m.arch_no_sym = 1;
    // Both derivations are repeated on the same object, in the same order, so that the figures of
    // the first round are replaced. Without folding, 64 / 4 gives 16 units.
    m.set_symmetry(1, 64);
    m.set_clock_counts(64);
    EXPECT_EQ(m.num_mac, 16);
    EXPECT_EQ(m.is_sym, 0);
    // The odd-length mark has a third value: -1 when symmetry is not used, as against 0 for the
    // even symmetric length above.
    EXPECT_EQ(m.is_odd_len, -1);

    para_read z; // MBS without lanes leaves its figures 0
    z.arch_struct_sel = ARCH_MBS;
    z.in_bit_width = 8;
    z.set_clock_counts(9);
    EXPECT_EQ(z.clocks_per_input, 0);
}

TEST(TapemitDerive, CoefficientAndOutputWidths)
{
    auto store = std::make_unique<coef_gen>();
    // Stays empty throughout, so the widths expected below can only come from the taps in store.
    auto unsplit = std::make_unique<coef_gen>();
    store->set_tap_count(3);
    store->add_set();
    for (int t = 0; t < 3; ++t)
        store->set_int_tap(1, t, t == 1 ? 100 : 40);
    para_read p;
    p.arch_struct_sel = ARCH_PARALLEL;
    p.num_bank_set = 1;
    p.check_coef_signs(*store);
    EXPECT_EQ(p.coef_unsigned, 1);
    // All taps are positive and the largest, 100, is below 128, so 7 bits without a sign are
    // enough.
    EXPECT_EQ(p.calc_coef_bit_width(*store), 7);
    // One negative tap makes the whole set signed. The sign check is run again before the width is
    // taken, and -100 then needs 8 bits, sign included.
    store->set_int_tap(1, 0, -100);
    p.check_coef_signs(*store);
    EXPECT_EQ(p.coef_unsigned, 0);
    EXPECT_EQ(p.calc_coef_bit_width(*store), 8);

    // Taps 1, 2, 1 and 8-bit signed data: |sum| = 4 * 128, 11 bits.
    for (int t = 0; t < 3; ++t)
        store->set_int_tap(1, t, t == 1 ? 2 : 1);
    p.data_type = DATA_SGN;
    p.in_bit_width = 8;
    // The width derivations print their results, and the capture has to begin before the first of
    // them for the text compared at the end to be complete.
    testing::internal::CaptureStdout();
    // The sum reaches 512, one more than the 511 that 10 signed bits can hold, hence 11.
    EXPECT_EQ(p.get_fir_bit_width(*store, *unsplit), 11);
    // A store without sets or taps gives width 0.
    EXPECT_EQ(p.get_fir_bit_width(*std::make_unique<coef_gen>(), *unsplit), 0);
    p.out_calc_basis = 1;
    p.coef_used_bit_width = 0;
    // The first term is the growth from adding 3 taps, which takes 2 bits; the last is the data
    // width. The taps count as signed because the sign check has not been run since the -100, so
    // the largest tap, 2, takes 3 bits. This basis gives 13 where the actual sum needed 11.
    EXPECT_EQ(p.cal_out_bit_width(*store, *unsplit), 2 + 3 + 8); // 3 signed coefficient bits
    // The get_fir_bit_width line appears just twice, once for each direct call: with
    // out_calc_basis at 1 the output width is found without it.
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "pararead get_fir_bit_width end =11 \npararead get_fir_bit_width end =0 \n"
        "### pararead cal_out_bit_width num_coef = 3 \npararead cal_out_bit_width end =13 \n");
}

// Pins the numeric codes that the derivations choose from device family, pipeline setting and
// coefficient storage. In family 10 with coefficient store 0, pipeline settings 1, 2 and 3 give
// adder types 5, 4 and 3; with store 2, setting 1 gives type 4 instead.
TEST(TapemitDerive, AdderAndPipelineCodes)
{
    struct adder_case {
        int family, pipe, coef_store, want_type, want_pipe;
    } cases[] = {
        {0, 2, 0, 3, 2},  {10, 1, 0, 5, 1}, {10, 2, 0, 4, 1}, {10, 3, 0, 3, 1},
        {10, 1, 2, 4, 1}, {10, 3, 2, 3, 2}, {20, 0, 2, 3, 0},
    };
    for (const adder_case &c : cases) {
        para_read p;
        p.arch_struct_sel = ARCH_PARALLEL;
        p.device_family = c.family;
        p.arch_pipeline = c.pipe;
        p.arch_coef_store = c.coef_store;
        // One channel and one set keep the adder choice down to the three settings that the table
        // varies.
        p.num_ch = p.num_bank_set = 1;
        p.set_adder_structure();
        EXPECT_EQ(p.adder_type, c.want_type) << c.family << " " << c.pipe;
        EXPECT_EQ(p.adder_pipeline, c.want_pipe) << c.family << " " << c.pipe;
    }
    // The data store setting and the code it maps to are separate numberings: 4, the value the
    // rules switch to in the cases above, becomes 6 here.
    EXPECT_EQ(
        [] {
            para_read p;
            p.arch_data_store = 4;
            return p.map_data_store();
        }(),
        6);

    // For MCV, one pipeline setting yields separate adder and multiplier depths: 2 gives 1 and 2,
    // while 3 gives 3 for both.
    struct mcv_case {
        int family, pipe, dsp, num_mac, want_adder, want_mult, want_type, want_flag;
    } mcv[] = {
        {10, 1, 1, 4, 1, 2, 6, 1}, // sets that are not BLANK make the multiplier pipeline 2
        {0, 2, 1, 4, 1, 2, 8, 1},
        {8, 3, 0, 1, 3, 3, 3, 0},
    };
    for (const mcv_case &c : mcv) {
        para_read p;
        p.arch_struct_sel = ARCH_MCV;
        p.device_family = c.family;
        p.arch_pipeline = c.pipe;
        p.use_dsp_block = c.dsp;
        p.num_mac = c.num_mac;
        p.in_bit_width = 8;
        p.coef_bit_width = 12;
        // Reads the family, DSP choice, unit count and widths set above, so it comes last; all
        // four figures checked below are taken after this one call.
        p.set_mcv_pipeline();
        EXPECT_EQ(p.adder_pipeline, c.want_adder) << c.family << " " << c.pipe;
        EXPECT_EQ(p.mult_pipeline, c.want_mult) << c.family << " " << c.pipe;
        EXPECT_EQ(p.adder_type, c.want_type) << c.family << " " << c.pipe;
        EXPECT_EQ(p.dsp_family_flag, c.want_flag) << c.family << " " << c.pipe;
    }
}
