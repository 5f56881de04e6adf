// Filter design, quantisation, the coefficient store and the parameter
// reader.  Designed taps are compared with fixtures computed by numpy
// (make_design_fixtures.py).
#include "support.h"

#include "coef/coef_gen.h"
#include "coef/filter_design.h"
#include "settings/para_read.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>

using namespace tapemit_test;

namespace {

struct design_case {
    filter_spec spec;
    int width = 0;
    bool pow2 = false;
    std::vector<double> real;
    std::vector<int> ints;
};

std::vector<design_case> load_fixtures()
{
    std::ifstream in(TAPEMIT_TEST_DATA "/design_fixtures.txt");
    std::vector<design_case> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("case ", 0) != 0)
            continue;
        design_case c;
        std::istringstream h(line.substr(5));
        int pow2 = 0;
        h >> c.spec.flt_type >> c.spec.win_type >> c.spec.fc1 >> c.spec.fc2 >> c.spec.alpha >>
            c.spec.samp_rate >> c.spec.length >> c.width >> pow2;
        c.pow2 = pow2 != 0;
        std::getline(in, line);
        c.real = reals_of(line);
        std::getline(in, line);
        for (long long v : ints_of(line))
            c.ints.push_back(int(v));
        cases.push_back(c);
    }
    return cases;
}

} // namespace

// Six filter types by four windows.  A scale that is not a power of two
// is not exact in binary: trunc((k/s)*s) then follows the last bit of the
// largest tap, so those integer taps are pinned on the fixture's own real
// taps; from our own real taps they may be one step off (two for the
// largest taps).
TEST(TapemitDesign, MatchesIndependentDesign)
{
    std::vector<design_case> cases = load_fixtures();
    ASSERT_EQ(cases.size(), 24u);
    auto designer = std::make_unique<filter_design>();
    auto q = std::make_unique<coef_compare>();
    for (const design_case &c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.spec.flt_type) + " window " +
                     std::to_string(c.spec.win_type));
        const int n = c.spec.length;
        ASSERT_EQ(int(c.real.size()), n);
        designer->spec = c.spec;
        EXPECT_EQ(designer->design_filter(designer->out.data()), 1);
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(designer->get_tap(i), c.real[size_t(i)], 1e-9) << "tap " << i;
            // Symmetrised before the window, so exact only without one.
            if (c.spec.win_type == WIN_NON) {
                EXPECT_EQ(designer->get_tap(i), designer->get_tap(n - 1 - i)) << "symmetry " << i;
            }
        }

        std::vector<int> ints(static_cast<size_t>(n));
        bool usable = false;
        quantise_taps(*q, c.real.data(), n, c.width, c.pow2, usable, ints.data());
        EXPECT_TRUE(usable);
        EXPECT_EQ(ints, c.ints);

        quantise_taps(*q, designer->out.data(), n, c.width, c.pow2, usable, ints.data());
        double max_abs = 0;
        for (double v : c.real)
            max_abs = std::max(max_abs, std::fabs(v));
        for (int i = 0; i < n; ++i) {
            if (c.pow2) {
                EXPECT_EQ(ints[size_t(i)], c.ints[size_t(i)]) << "tap " << i;
            } else {
                // The largest taps scale to about 2^(w-1)-1, where both k
                // and the step back of trunc((k/s)*s) may differ.
                int slack = std::fabs(c.real[size_t(i)]) == max_abs ? 2 : 1;
                EXPECT_LE(std::abs(ints[size_t(i)] - c.ints[size_t(i)]), slack) << "tap " << i;
            }
        }
    }
}

TEST(TapemitDesign, GeneratedRunWritesTheQuantisedTaps)
{
    const design_case c = load_fixtures()[1]; // LPF, Hann, 24 taps, power-of-two scale
    ASSERT_TRUE(c.pow2);
    scratch_dir d;
    std::ostringstream p;
    p << "blank_gen : GEN\ncoef_bit_width : " << c.width << "\ncoef_pow2 : TRUE\n"
      << "---new_set---\nflt_type : LPF\nwin_type : HAN\nfc1 : " << c.spec.fc1
      << "\nsamp_rate : 1e7\nlength : " << c.spec.length << "\n---end_set---\n"
      << "---new_set---\n---end_set---\n"; // a second set of the same spec
    write_file(d / "lp_silent_param.txt", p.str());
    run_result r = run_tapemit(d.path(), {"", "lp.txt"});
    EXPECT_EQ(r.out, "");
    std::ostringstream want_int, want_coef;
    for (size_t i = 0; i < c.ints.size(); ++i) {
        want_int << c.ints[i] << '\t' << c.ints[i] << "\t\n";
        want_coef << c.real[i] << '\t' << c.ints[i] << '\t' << c.real[i] << '\t' << c.ints[i]
                  << "\t\n";
    }
    EXPECT_EQ(read_file(d / "lp_coef_int.txt"), want_int.str());
    EXPECT_EQ(read_file(d / "lp_coef.txt"), want_coef.str());
}

TEST(TapemitDesign, AllZeroSetGivesScaleTwo)
{
    scratch_dir d;
    // A cut-off below one bin clears the whole spectrum.
    write_file(
        d / "z_silent_param.txt",
        "blank_gen : GEN\ncoef_bit_width : 12\n---new_set---\nfc1 : 100\nlength : 5\n---end_set---\n");
    run_result r = run_tapemit(d.path(), {"", "z"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(d / "z_coef_int.txt"), "0\t\n0\t\n0\t\n0\t\n0\t\n");
    EXPECT_EQ(read_file(d / "z_coef.txt"), "0\t0\t\n0\t0\t\n0\t0\t\n0\t0\t\n0\t0\t\n");

    bool usable = true;
    EXPECT_EQ(coef_compare::scale_for(0.0, 12, false, usable), 2.0);
    EXPECT_FALSE(usable);
}

TEST(TapemitDesign, ScaleAndQuantiser)
{
    bool usable = false;
    EXPECT_EQ(coef_compare::scale_for(0.5, 16, false, usable), 65534.0);
    EXPECT_TRUE(usable);
    EXPECT_EQ(coef_compare::scale_for(0.5, 16, true, usable), 32768.0);

    auto q = std::make_unique<coef_compare>();
    struct quant_case {
        std::vector<double> taps;
        int width;
        std::vector<int> want;
    } cases[] = {
        // s = 31/0.7 and q = 4/s, but q*s is 3.9999999999999996.
        {{0.7, 0.1}, 6, {31, 3}},
        // Truncation toward zero: -0.5/s gives 0, not -1.
        {{0.5, -0.5 / 65534.0, -0.25}, 16, {32767, 0, -16383}},
    };
    for (const quant_case &c : cases) {
        std::vector<int> ints(c.taps.size());
        quantise_taps(*q, c.taps.data(), int(c.taps.size()), c.width, false, usable, ints.data());
        EXPECT_EQ(ints, c.want);
    }
    EXPECT_EQ(trunc_to_int(1e300), INT32_MAX);
    EXPECT_EQ(trunc_to_int(-1e300), INT32_MIN);
    EXPECT_EQ(trunc_to_int(std::nan("")), 0);
}

TEST(TapemitDesign, SpectrumEdges)
{
    // The default low pass clears bins 2560..17919; a band reject with
    // c1 1000 and c2 2000 clears 1000..1999 and 18481..19480.
    auto designer = std::make_unique<filter_design>();
    designer->design_filter(designer->out.data());
    const freq_response &w = designer->work;
    EXPECT_NE(w.get_input_re(2559), 0.0);
    EXPECT_EQ(w.get_input_re(2560), 0.0);
    EXPECT_EQ(w.get_input_re(17919), 0.0);
    EXPECT_NE(w.get_input_re(17920), 0.0);

    designer->spec.flt_type = FLT_BRJ;
    designer->spec.fc1 = 1000.0 / 20480 * 1e7;
    designer->spec.fc2 = 2000.0 / 20480 * 1e7;
    designer->spec.length = 4; // cos(i*w) is never 0 on this grid
    designer->design_filter(designer->out.data());
    for (int i : {999, 2000, 18480, 19481})
        EXPECT_NE(w.get_input_re(i), 0.0) << i;
    for (int i : {1000, 1999, 18481, 19480})
        EXPECT_EQ(w.get_input_re(i), 0.0) << i;
}

TEST(TapemitStore, RowsAndSymmetry)
{
    auto s = std::make_unique<coef_gen>();
    s->set_tap_count(5);
    for (int i = 0; i < 3; ++i)
        s->add_set();
    s->set_int_tap(1, 2, 7);
    EXPECT_EQ(s->get_int_tap(0, 2), 7); // set 0 addresses set 1
    EXPECT_EQ(s->get_int_tap(300, 2), 0);
    s->set_int_tap(300, 2, 9); // past the store: ignored

    struct sym_case {
        std::vector<std::vector<int>> sets;
        int want;
    } cases[] = {
        {{{1, 2, 3, 2, 1}}, 1},
        {{{1, 2, 0, -2, -1}}, -1},
        {{{1, 2, 1, -2, -1}}, 0},
        {{{1, 2, 3, 2, 1}, {1, 2, 3, 4, 5}}, 0},
        {{{1, 2, 0, -2, -1}, {1, 2, 3, 2, 1}}, 0},
    };
    for (const sym_case &c : cases) {
        auto st = std::make_unique<coef_gen>();
        st->set_tap_count(5);
        for (size_t k = 0; k < c.sets.size(); ++k) {
            st->add_set();
            for (int t = 0; t < 5; ++t)
                st->set_int_tap(int(k) + 1, t, c.sets[k][size_t(t)]);
        }
        EXPECT_EQ(st->symmetry_type(), c.want);
    }
    EXPECT_EQ(std::make_unique<coef_gen>()->symmetry_type(), 1);
}

TEST(TapemitReader, Cases)
{
    struct reader_case {
        const char *text;
        void (*check)(const para_read &, coef_gen &);
    } cases[] = {
        // alpha reads an integer; ".35" is then a key of its own and skipped.
        {"blank_gen : GEN\n---new_set---\nalpha : 0.35\nflt_type : RC\n---end_set---\ncoef_bit_width : 9\n",
         [](const para_read &p, coef_gen &s) {
             EXPECT_EQ(s.get_set_count(), 1);
             s.load_spec(1);
             EXPECT_EQ(s.current.get_alpha(), 0.0);
             EXPECT_EQ(s.current.get_flt_type(), FLT_RC);
             EXPECT_EQ(p.coef_bit_width, 9);
         }},
        // A word where a number belongs leaves 0 and is skipped.
        {"num_ch : 5\nnum_ch : many\nin_bit_width : 12\nvec_clk_per : fast\nout_lose_lsb : 3\n",
         [](const para_read &p, coef_gen &) {
             EXPECT_EQ(p.num_ch, 0);
             EXPECT_EQ(p.in_bit_width, 12);
             EXPECT_EQ(p.vec_clk_per, 0.0f);
             EXPECT_EQ(p.out_lose_lsb, 3);
         }},
        // Keys are case-sensitive; a key with its colon attached is one
        // token, and its value is then read as a key.
        {"Num_ch : 4\nin_bit_width: 7\nout_lsb_rad : LSB_RND\nrate_ctrl : RATE_CTRL_MRL\nrate_ctrl : bogus\n"
         "fir_bit_width : 1\ncoef_pow2 : TRUE\n",
         [](const para_read &p, coef_gen &) {
             EXPECT_EQ(p.num_ch, 0);
             EXPECT_EQ(p.in_bit_width, 0);
             EXPECT_EQ(p.out_lsb_rad, 1);
             EXPECT_EQ(p.rate_ctrl, RATE_CTRL_MRL);
             EXPECT_EQ(p.netlist_only, 1);
             EXPECT_EQ(p.coef_pow2, 1);
         }},
        // GEN after the blocks: no set, the last length is the tap count.
        {"---new_set---\nlength : 21\n---end_set---\n---new_set---\nlength : 33\n---end_set---\nblank_gen : GEN\n",
         [](const para_read &p, coef_gen &s) {
             EXPECT_EQ(p.blank_gen, BLANK_GEN_GEN);
             EXPECT_EQ(s.get_set_count(), 0);
             EXPECT_EQ(s.get_tap_count(), 33);
         }},
        // BLANK: a length in the third block.
        {"blank_gen : BLANK\nset_# : 1\nset_# : 2\n---new_set---\nlength : 21\n",
         [](const para_read &p, coef_gen &s) {
             EXPECT_EQ(p.blank_length, 21);
             EXPECT_EQ(p.blank_num_set, 3);
             EXPECT_EQ(s.get_set_count(), 3);
         }},
        // Spec keys carry over from block to block.
        {"blank_gen : GEN\n---new_set---\nfc1 : 2e6\nwin_type : HAM\n---end_set---\n---new_set---\nfc2 : 4e6\n"
         "---end_set---\n",
         [](const para_read &, coef_gen &s) {
             s.load_spec(2);
             EXPECT_EQ(s.current.get_fc1(), 2e6);
             EXPECT_EQ(s.current.get_fc2(), 4e6);
             EXPECT_EQ(s.current.get_win_type(), WIN_HAM);
             s.load_spec(1);
             EXPECT_EQ(s.current.get_fc2(), 3.75e6);
         }},
        // A number at the very end, and a missing one.
        {"is_reg_test : 1\narch_pipeline : 2\nnum_cycles :",
         [](const para_read &p, coef_gen &) {
             EXPECT_EQ(p.is_reg_test, 1);
             EXPECT_EQ(p.arch_pipeline, 2);
             EXPECT_EQ(p.num_cycles, 0);
         }},
    };
    for (const reader_case &c : cases) {
        SCOPED_TRACE(c.text);
        auto p = std::make_unique<para_read>();
        auto s = std::make_unique<coef_gen>();
        p->read_param_text(c.text, *s);
        c.check(*p, *s);
    }

    // An empty file leaves the record all zero: READ, SGN, RATE_CTRL_ON;
    // a missing one or a directory says why.
    scratch_dir d;
    auto p = std::make_unique<para_read>();
    auto s = std::make_unique<coef_gen>();
    p->design_dir = d.path() + "/";
    p->design_file = "none.txt";
    EXPECT_EQ(p->read_param_file(*s), ENOENT);
    make_dir(d / "none_silent_param.txt");
    EXPECT_EQ(p->read_param_file(*s), EISDIR);
    p->design_file = "empty.txt";
    write_file(d / "empty_silent_param.txt", "");
    EXPECT_EQ(p->read_param_file(*s), 0);
    EXPECT_EQ(p->blank_gen, BLANK_GEN_READ);
    EXPECT_EQ(p->data_type, DATA_SGN);
    EXPECT_EQ(p->rate_ctrl, RATE_CTRL_ON);
    EXPECT_EQ(p->arch_struct_sel, 0);
    EXPECT_EQ(s->get_tap_count(), 0);
}
