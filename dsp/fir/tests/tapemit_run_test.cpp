// End-to-end runs of tapemit: file naming, reading and splitting the
// coefficient file, the store limits and the files every run writes.
#include "support.h"

#include "netlist/mcv_writer.h"
#include "out_file.h"
#include "settings/design_rule.h"
#include "tapemit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <random>
#include <sstream>
#include <unistd.h>

using namespace tapemit_test;

namespace {

// A READ parameter file for B sets of N taps at rate factor L.
std::string read_params(int n, int b, int poly_type, int l)
{
    std::ostringstream s;
    s << passing_params() << "blank_gen : READ\nlength : " << n << "\nnum_bank_set : " << b
      << "\nnum_ch : 1\npoly_type : " << poly_type << "\npoly_fact : " << l
      << "\narch_struct_sel : 3\n";
    return s.str();
}

// The coefficient file of B sets: row i holds tap i of each set.
std::string coef_rows(const std::vector<std::vector<int>> &h)
{
    std::ostringstream s;
    for (size_t i = 0; i < h[0].size(); ++i) {
        for (const auto &set : h)
            s << set[i] << ' ';
        s << '\n';
    }
    return s.str();
}

// The numbers of one signal's PATTERN in a vector file ('>' and ';'
// read as blanks).
std::vector<long long> pattern_of(const std::string &vec, const std::string &signal)
{
    const size_t at = vec.find("INPUTS " + signal + ";\nPATTERN\n");
    if (at == std::string::npos)
        return {};
    const size_t from = vec.find("PATTERN\n", at) + 8;
    std::string body = vec.substr(from, vec.find("INPUTS", from) - from);
    for (char &ch : body)
        if (ch == '>' || ch == ';')
            ch = ' ';
    return ints_of(body);
}

// The number after key in text; -1 when key is missing.
long long value_after(const std::string &text, const std::string &key)
{
    const size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::stoll(text.substr(at + key.size()));
}

std::vector<std::vector<long long>> rows_of(const std::string &text)
{
    std::vector<std::vector<long long>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        rows.push_back(ints_of(line));
    return rows;
}

} // namespace

TEST(TapemitRun, UsageWithoutTwoArguments)
{
    scratch_dir d;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, std::vector<std::string>{"out/"}}) {
        run_result r = run_tapemit(d.path(), args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, driver_text::usage);
        EXPECT_EQ(r.out, "");
    }
}

// The program has no options: an argument that looks like one is named,
// the usage follows, and nothing is read or written.
TEST(TapemitRun, UnknownOptions)
{
    scratch_dir d;
    write_file(d / "lp_silent_param.txt", passing_params() + "length : 3\n");
    write_file(d / "lp_coef_int.txt", "1 2 1\n");
    const struct {
        std::vector<std::string> args;
        const char *named;
    } cases[] = {
        {{"-help"}, "-help"},         {{"--help"}, "--help"},       {{"-h", "lp.txt"}, "-h"},
        {{"", "-lp.txt"}, "-lp.txt"}, {{"", "lp.txt", "-v"}, "-v"}, {{"-"}, "-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.named);
        run_result r = run_tapemit(d.path(), c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tapemit: unknown option \"" + std::string(c.named) + "\"\n" +
                             driver_text::usage);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(file_exists(d / "lp_rule_log.txt"));
    }
}

TEST(TapemitRun, FileNames)
{
    struct naming_case {
        const char *dir, *file, *base_path;
    } cases[] = {
        {"out/", "lp.fir.txt", "out/lp.fir"},
        {"", "lp.txt", "lp"},
        {"out/", "lp", "out/lp"},
        {"out.d/", "lp", "out.d/lp"},
        {"out.d/", "lp.v", "out.d/lp"},
    };
    for (const naming_case &c : cases) {
        SCOPED_TRACE(std::string(c.dir) + "|" + c.file);
        scratch_dir d;
        make_dir(d / "out");
        make_dir(d / "out.d");
        // GEN shows that the parameter file was found: it writes the
        // coefficient file.
        write_file(d / (std::string(c.base_path) + "_silent_param.txt"),
                   "blank_gen : GEN\n---new_set---\nlength : 11\n---end_set---\n"
                   "coef_bit_width : 12\n");
        run_result r = run_tapemit(d.path(), {c.dir, c.file});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        for (const char *suffix : {"_rule_log.txt", "_coef.txt", "_coef_int.txt"})
            EXPECT_TRUE(file_exists(d / (std::string(c.base_path) + suffix))) << suffix;
        EXPECT_EQ(rows_of(read_file(d / (std::string(c.base_path) + "_coef_int.txt"))).size(), 11u);
    }
}

// Without its parameter file a run stops at once: the message names the
// file, the status is 1 and nothing is written.
TEST(TapemitRun, MissingParameterFile)
{
    scratch_dir d;
    run_result r = run_tapemit(d.path(), {"./", "nosuch.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, driver_text::cannot_open_params("./nosuch_silent_param.txt", ENOENT));
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::filesystem::is_empty(d.path()));

    make_dir(d / "nosuch_silent_param.txt");
    r = run_tapemit(d.path(), {"./", "nosuch.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, driver_text::cannot_open_params("./nosuch_silent_param.txt", EISDIR));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), {}), 1);
}

// An output that cannot be put in place (here a directory holds its
// name) is named on standard output, and the run writes the rest.
TEST(TapemitRun, UnwritableFilesAreNamedAndTheRunGoesOn)
{
    scratch_dir d;
    write_file(d / "lp_silent_param.txt", read_params(4, 1, 0, 1));
    write_file(d / "lp_coef_int.txt", "3 5 7 7\n");
    make_dir(d / "lp_rule_log.txt");
    make_dir(d / "lp_param.txt");
    run_result r = run_tapemit(d.path(), {"", "lp.txt"});
    EXPECT_NE(r.out.find(out_file::cannot_write_message("lp_rule_log.txt", EISDIR)),
              std::string::npos);
    EXPECT_NE(r.out.find(out_file::cannot_write_message("lp_param.txt", EISDIR)),
              std::string::npos);
    for (const char *f : {"lp_st.v", "lp.v", "tb_lp.v", "lp_coef.txt"})
        EXPECT_TRUE(file_exists(d / f)) << f;
}

TEST(TapemitRun, MissingCoefficientFile)
{
    scratch_dir d;
    write_file(d / "lp_silent_param.txt", read_params(5, 1, 0, 1));
    run_result r = run_tapemit(d.path(), {"", "lp.txt"});
    EXPECT_EQ(r.status, 0);
    // The message once, then the derivations' lines.
    EXPECT_EQ(r.out.find(driver_text::cannot_open_coef), 0u);
    EXPECT_EQ(r.out.find(driver_text::cannot_open_coef, 1), std::string::npos);
    // The taps are 0 and the rules alone decide: a core of zeros is built.
    EXPECT_EQ(read_file(d / "lp_rule_log.txt"), design_rule::head_line);
    EXPECT_TRUE(file_exists(d / "lp_st.v"));
    EXPECT_EQ(read_file(d / "lp_coef.txt"), "");

    // A polyphase filter opens the file twice; its core sets are zeros.
    write_file(d / "lp_silent_param.txt", read_params(5, 1, 1, 2));
    r = run_tapemit(d.path(), {"", "lp.txt"});
    EXPECT_EQ(
        r.out.find(std::string(driver_text::cannot_open_coef) + driver_text::cannot_open_coef), 0u);
    EXPECT_EQ(read_file(d / "lp_coef_arr.txt"), "0\t0\t\n0\t0\t\n0\t0\t\n");
}

// A token of the coefficient file that is not a 32-bit decimal integer
// refuses the file, named with its line: no netlist, and status 1.
// Signs, leading zeros and the 32-bit extremes are integers.
TEST(TapemitRun, CoefficientFileTokens)
{
    struct token_case {
        const char *text;
        long line;
        const char *token; // nullptr: the file is read
        int poly_type = 0;
    } cases[] = {
        {"3 abc 5 7 -1 4 9\n", 1, "abc"},
        {"3\n-5\n1.5\n7\n", 3, "1.5"},
        {"3 5\n\n0x10 7\n", 3, "0x10"},
        {"3 5 99999999999 7\n", 1, "99999999999"},
        {"3 5 -2147483649 7\n", 1, "-2147483649"},
        {"3 5 +-7 7\n", 1, "+-7"},
        {"3 5 7 7\x01\n", 1, "7\\x01"},
        {"3\n5\nabc\n", 3, "abc", 1}, // a polyphase filter says it once
        {"+3 -05 2147483647 -2147483648\n", 0, nullptr},
        {"3 5 7 7\nnot read\n", 0, nullptr}, // past the 4 taps
    };
    for (const token_case &c : cases) {
        SCOPED_TRACE(c.text);
        scratch_dir d;
        write_file(d / "x_silent_param.txt", read_params(4, 1, c.poly_type, 2));
        write_file(d / "x_coef_int.txt", c.text);
        run_result r = run_tapemit(d.path(), {"", "x.txt"});
        if (!c.token) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(file_exists(d / "x_st.v"));
            continue;
        }
        const std::string refusal =
            driver_text::coef_token_refusal("x_coef_int.txt", c.line, c.token);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "tapemit: " + refusal + driver_text::no_core("x_rule_log.txt"));
        EXPECT_EQ(read_file(d / "x_rule_log.txt"), design_rule::head_line + refusal);
        for (const char *f : {"x_st.v", "x_st_wr.v", "x.v", "x_coef_arr.txt"})
            EXPECT_FALSE(file_exists(d / f)) << f;
    }

    // A long token is shown cut.
    scratch_dir d;
    write_file(d / "x_silent_param.txt", read_params(4, 1, 0, 1));
    write_file(d / "x_coef_int.txt", "1 " + std::string(100, '9') + "\n");
    run_result r = run_tapemit(d.path(), {"", "x.txt"});
    EXPECT_NE(r.err.find('"' + std::string(40, '9') + "...\" is not"), std::string::npos) << r.err;
}

// Inputs that never end (a device named as the parameter or the
// coefficient file) are read up to a bound and refused, in bounded time.
TEST(TapemitRun, EndlessInputsAreRefused)
{
    scratch_dir d;
    ASSERT_EQ(::symlink("/dev/zero", (d / "x_silent_param.txt").c_str()), 0);
    run_result r = run_tapemit_within(d.path(), {"", "x.txt"}, 120);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, driver_text::cannot_open_params("x_silent_param.txt", EFBIG));

    scratch_dir d2;
    write_file(d2 / "x_silent_param.txt", read_params(4, 1, 0, 1));
    ASSERT_EQ(::symlink("/dev/zero", (d2 / "x_coef_int.txt").c_str()), 0);
    r = run_tapemit_within(d2.path(), {"", "x.txt"}, 120);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    // The zeros are shown escaped, and cut.
    std::string zeros;
    for (int i = 0; i < 40; ++i)
        zeros += "\\x00";
    EXPECT_NE(r.err.find("x_coef_int.txt line 1: \"" + zeros + "...\""), std::string::npos)
        << r.err.substr(0, 400);
}

// A refused run has no core, so it writes no bench, stimulus or
// simulator scripts for one; the echo file and the rule log say why, and
// one line on standard error says where to look.
TEST(TapemitRun, RefusedRunsWriteNoBench)
{
    const std::string rate_type = "poly_type : 3\npoly_fact : 2\n";
    for (const std::string &extra :
         {std::string("num_ch : 300\n"), std::string("out_full_chk : 0\nout_lose_lsb : -1\n"),
          std::string("blank_gen : GEN\ncoef_bit_width : 2\ncoef_pow2 : TRUE\n"
                      "---new_set---\nlength : 11\n---end_set---\n"),
          rate_type, std::string("arch_struct_sel : 7\n"), std::string("coef_bit_width : 40\n"),
          std::string("arch_struct_sel : 4\nnum_cycles : 0\n")}) {
        SCOPED_TRACE(extra);
        scratch_dir d;
        write_file(d / "x_silent_param.txt", read_params(4, 1, 0, 1) + extra);
        write_file(d / "x_coef_int.txt", "3 5 7 7\n");
        const run_result r = run_tapemit(d.path(), {"", "x.txt"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, driver_text::no_core("x_rule_log.txt"));
        EXPECT_NE(read_file(d / "x_rule_log.txt"), design_rule::head_line);
        EXPECT_TRUE(file_exists(d / "x_param.txt"));
        for (const char *f : {"x_st.v", "x_st_wr.v", "x.v", "x_constraints.tcl", "tb_x.v",
                              "x_data_in.txt", "x_simgen_vo.tcl", "x_wave.do"})
            EXPECT_FALSE(file_exists(d / f)) << f;
        // A rate type without a wrapper still says why on standard output.
        EXPECT_EQ(r.out.find(driver_text::why_multi_rate) != std::string::npos, extra == rate_type)
            << r.out;
    }
}

// Names longer than 255 characters keep every character: the bench too.
TEST(TapemitRun, LongPathsKeepTheirNames)
{
    scratch_dir d;
    const std::string dir = d / (std::string(120, 'a') + "/" + std::string(120, 'b') + "/");
    make_dir(dir);
    write_file(dir + "lp_silent_param.txt", read_params(4, 1, 0, 1));
    write_file(dir + "lp_coef_int.txt", "3 5 7 7\n");
    ASSERT_GT((dir + "tb_lp.v").size(), 255u);
    run_result r = run_tapemit(d.path(), {dir, "lp.txt"});
    EXPECT_EQ(r.status, 0);
    for (const char *f : {"lp_st.v", "lp.v", "tb_lp.v", "lp_data_in.txt", "lp_param.txt"})
        EXPECT_TRUE(file_exists(dir + f)) << f;
}

TEST(TapemitRun, PolyphaseSplitExamples)
{
    scratch_dir d;
    // B = 2, L = 2, N = 5: line n holds h1[n] and h2[n].
    write_file(d / "lp_silent_param.txt", read_params(5, 2, 1, 2));
    write_file(d / "lp_coef_int.txt", "10 20\n11 21\n12 22\n13 23\n14 24\n");
    run_result r = run_tapemit(d.path(), {"", "lp.txt"});
    EXPECT_EQ(r.out.find(driver_text::cannot_open_coef), std::string::npos);
    EXPECT_EQ(read_file(d / "lp_coef_arr.txt"), "10\t11\t20\t21\t\n"
                                                "12\t13\t22\t23\t\n"
                                                "14\t0\t24\t0\t\n");

    // N = 4, L = 2: P is raised from 2 to 3; the last phase taps are 0.
    write_file(d / "lp_silent_param.txt", read_params(4, 1, 2, 2));
    write_file(d / "lp_coef_int.txt", "1\n2\n3\n4\n");
    run_tapemit(d.path(), {"", "lp.txt"});
    EXPECT_EQ(read_file(d / "lp_coef_arr.txt"), "1\t2\t\n3\t4\t\n0\t0\t\n");
}

TEST(TapemitRun, PolyphaseSplitProperty)
{
    std::mt19937 rng(7);
    scratch_dir d;
    for (int round = 0; round < 12; ++round) {
        int b = 1 + int(rng() % 4), l = 2 + int(rng() % 4), n = 1 + int(rng() % 30);
        SCOPED_TRACE("B=" + std::to_string(b) + " L=" + std::to_string(l) +
                     " N=" + std::to_string(n));
        std::vector<std::vector<int>> h(static_cast<size_t>(b),
                                        std::vector<int>(static_cast<size_t>(n)));
        for (auto &set : h)
            for (int &v : set)
                v = int(rng() % 2001) - 1000;
        write_file(d / "f_silent_param.txt", read_params(n, b, 1 + int(rng() % 2), l));
        write_file(d / "f_coef_int.txt", coef_rows(h));
        ASSERT_EQ(run_tapemit(d.path(), {"", "f.txt"}).status, 0);
        auto rows = rows_of(read_file(d / "f_coef_arr.txt"));
        int p = std::max((n + l - 1) / l, 3);
        ASSERT_EQ(int(rows.size()), p);
        for (int r = 0; r < p; ++r) {
            ASSERT_EQ(int(rows[size_t(r)].size()), b * l);
            for (int bi = 1; bi <= b; ++bi)
                for (int ph = 0; ph < l; ++ph) {
                    int t = r * l + ph;
                    long long want = t < n ? h[size_t(bi - 1)][size_t(t)] : 0;
                    EXPECT_EQ(rows[size_t(r)][size_t((bi - 1) * l + ph)], want)
                        << "core set " << (bi - 1) * l + ph + 1 << " tap " << r;
                }
        }
    }
}

// A set count below one, however the parameter file comes to it, is
// refused in every architecture: it wrote a core that did not compile.
TEST(TapemitRun, SetCountsBelowOneAreRefused)
{
    std::string params = passing_params();
    const size_t at = params.find("num_bank_set : 1\n");
    ASSERT_NE(at, std::string::npos);
    params.erase(at, std::string("num_bank_set : 1\n").size());
    for (const char *arch : {"1", "2", "3", "4"})
        for (const char *sets :
             {"num_bank_set : 0\n", "num_bank_set : -1\n", "", "NUM_BANK_SET : 1\n",
              "num_bank_set:1\n", "num_bank_set : two\n", "blank_gen : GEN\nlength : 5\n"}) {
            SCOPED_TRACE(std::string("arch ") + arch + ": " + sets);
            scratch_dir d;
            write_file(d / "x_silent_param.txt",
                       params + "length : 5\narch_struct_sel : " + arch + "\n" + sets);
            write_file(d / "x_coef_int.txt", "1 2 3 2 1\n");
            const run_result r = run_tapemit(d.path(), {"", "x.txt"});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, driver_text::no_core("x_rule_log.txt"));
            EXPECT_EQ(read_file(d / "x_rule_log.txt"),
                      std::string(design_rule::head_line) + store_limit_text::no_sets);
            for (const char *f : {"x_st.v", "x.v", "tb_x.v"})
                EXPECT_FALSE(file_exists(d / f)) << f;
        }
    // Multi-rate filters too, read or designed.
    for (const char *rate : {"poly_type : 1\npoly_fact : 2\n", "poly_type : 2\npoly_fact : 3\n"})
        for (const char *sets : {"num_bank_set : 0\n", "blank_gen : GEN\n"}) {
            SCOPED_TRACE(std::string(rate) + sets);
            scratch_dir d;
            write_file(d / "x_silent_param.txt", params + "length : 6\n" + rate + sets);
            write_file(d / "x_coef_int.txt", "1 2 3 3 2 1\n");
            run_tapemit(d.path(), {"", "x.txt"});
            EXPECT_EQ(read_file(d / "x_rule_log.txt"),
                      std::string(design_rule::head_line) + store_limit_text::no_sets);
            EXPECT_FALSE(file_exists(d / "x_st.v"));
        }
}

// Sizes that would not fit the stores close the gate with one log line.
TEST(TapemitRun, StoreLimits)
{
    struct limit_case {
        const char *params;
        const char *line;
    } cases[] = {
        {"blank_gen : READ\nlength : 2049\nnum_bank_set : 1\n", store_limit_text::read_taps},
        {"blank_gen : READ\nlength : 0\nnum_bank_set : 1\n", store_limit_text::no_taps},
        {"blank_gen : READ\nlength : -2147483648\nnum_bank_set : 1\n", store_limit_text::no_taps},
        {"blank_gen : READ\nlength : 0\npoly_type : 1\npoly_fact : 2\n", store_limit_text::no_taps},
        {"blank_gen : READ\nlength : 8\nnum_bank_set : 257\n", store_limit_text::set_count},
        {"blank_gen : READ\nlength : 8\nnum_bank_set : 65\npoly_type : 1\npoly_fact : 4\n",
         store_limit_text::poly_sets},
        {"blank_gen : BLANK\nlength : 8\nnum_bank_set : 300\n", store_limit_text::set_count},
        {"blank_gen : GEN\n---new_set---\nlength : 2049\n---end_set---\n",
         store_limit_text::gen_taps},
        {"blank_gen : GEN\n---new_set---\nlength : 21\n---new_set---\nlength : 23\n",
         store_limit_text::gen_lengths},
    };
    for (const limit_case &c : cases) {
        SCOPED_TRACE(c.params);
        scratch_dir d;
        write_file(d / "x_silent_param.txt", passing_params() + c.params);
        write_file(d / "x_coef_int.txt", "1 2 3\n");
        run_result r = run_tapemit(d.path(), {"", "x"});
        EXPECT_EQ(r.status, 0);
        // Later rules may add their own lines.
        EXPECT_EQ(
            read_file(d / "x_rule_log.txt").rfind(std::string(design_rule::head_line) + c.line, 0),
            0u);
        EXPECT_FALSE(file_exists(d / "x_coef_arr.txt"));
        EXPECT_FALSE(file_exists(d / "x_st.v"));
    }

    // More than 256 set starts in the parameter file.
    scratch_dir d;
    std::string p = passing_params() + "blank_gen : GEN\n";
    for (int i = 0; i < 300; ++i)
        p += "---new_set---\nlength : 5\n---end_set---\n";
    write_file(d / "x_silent_param.txt", p);
    run_tapemit(d.path(), {"", "x"});
    EXPECT_EQ(read_file(d / "x_rule_log.txt"),
              std::string(design_rule::head_line) + store_limit_text::set_count);
    EXPECT_FALSE(file_exists(d / "x_coef_int.txt"));
}

// Generated multi-rate sets are split into phases as read ones are, and
// the text files keep the unsplit filter.
TEST(TapemitRun, GeneratedPolyphaseSplit)
{
    scratch_dir d;
    write_file(
        d / "g_silent_param.txt",
        passing_params() +
            "blank_gen : GEN\npoly_type : 1\npoly_fact : 2\n"
            "---new_set---\nlength : 7\n---end_set---\n---new_set---\nfc1 : 2e6\n---end_set---\n");
    ASSERT_EQ(run_tapemit(d.path(), {"", "g.txt"}).status, 0);
    auto full = rows_of(read_file(d / "g_coef_int.txt"));
    ASSERT_EQ(full.size(), 7u);
    auto arr = rows_of(read_file(d / "g_coef_arr.txt"));
    ASSERT_EQ(arr.size(), 4u); // P = ceil(7 / 2)
    for (int r = 0; r < 4; ++r)
        for (int b = 0; b < 2; ++b)
            for (int p = 0; p < 2; ++p) {
                size_t t = size_t(r * 2 + p);
                long long want = t < 7 ? full[t][size_t(b)] : 0;
                EXPECT_EQ(arr[size_t(r)][size_t(b * 2 + p)], want) << r << " " << b << " " << p;
            }
    EXPECT_EQ(rows_of(read_file(d / "g_coef.txt")).size(), 7u);
}

// A designed set that quantises to nothing but zeros (2-bit taps scaled
// by a power of two) is no filter: no netlist, and the log says why.  Its
// coefficient files are still written.
TEST(TapemitRun, DesignedSetOfZerosClosesTheGate)
{
    scratch_dir d;
    write_file(d / "g_silent_param.txt",
               passing_params() + "blank_gen : GEN\ncoef_bit_width : 2\ncoef_pow2 : TRUE\n"
                                  "---new_set---\nlength : 11\n---end_set---\n");
    ASSERT_EQ(run_tapemit(d.path(), {"", "g.txt"}).status, 0);
    EXPECT_EQ(read_file(d / "g_rule_log.txt"),
              std::string(design_rule::head_line) + design_rule::no_active_taps);
    EXPECT_FALSE(file_exists(d / "g_st.v"));
    EXPECT_EQ(ints_of(read_file(d / "g_coef_int.txt")), std::vector<long long>(11, 0));
    EXPECT_TRUE(file_exists(d / "g_param.txt"));
}

// A run that passes every rule writes its core netlist, and the memory
// files its memories name.
TEST(TapemitRun, PassingRunsWriteTheCoreAndItsMemoryFiles)
{
    struct core_case {
        const char *params;
        std::vector<const char *> files;
    } cases[] = {
        {"arch_struct_sel : 3\narch_coef_store : 0\n", {"x_st.v"}},
        {"arch_struct_sel : 3\narch_coef_store : 2\narch_data_store : 2\nnum_ch : 3\n",
         {"x_st.v", "x_coef_0.hex", "x_coef_0_inv.hex", "x_coef_in.txt", "x_zero.hex"}},
        {"arch_struct_sel : 1\narch_coef_store : 2\narch_data_store : 2\nin_bit_width : 8\n",
         {"x_st.v", "x_coef_0.hex", "x_zero.hex"}},
    };
    for (const core_case &c : cases) {
        SCOPED_TRACE(c.params);
        scratch_dir d;
        write_file(d / "x_silent_param.txt", read_params(6, 1, 0, 1) + c.params);
        write_file(d / "x_coef_int.txt", "5 -9 100 -2048 7 3\n");
        EXPECT_EQ(run_tapemit(d.path(), {"", "x.txt"}).err, "");
        EXPECT_EQ(read_file(d / "x_rule_log.txt"), design_rule::head_line);
        for (const char *f : c.files)
            EXPECT_TRUE(file_exists(d / f)) << f;
        const std::string net = read_file(d / "x_st.v");
        EXPECT_EQ(net.rfind("// Generated by Tapforge\n", 0), 0u);
        EXPECT_NE(net.find("module x_st (clk, "), std::string::npos);
        EXPECT_EQ(net.substr(net.size() - 10), "endmodule\n");
    }
}

// Memories the HEX files or the MCV table cannot describe close the gate
// with a line in the rule log: no netlist and no memory file.
TEST(TapemitRun, OversizedMemoriesCloseTheGate)
{
    struct gate_case {
        const char *params;
        int taps, sets;
        const char *line;
    } cases[] = {
        // 256 sets of small taps: the memory LUTs grow past 2^16 words.
        {"arch_struct_sel : 3\narch_coef_store : 2\n", 20, 256, driver_text::memory_file_too_large},
        {"arch_struct_sel : 4\nnum_cycles : 4\n", 8, 17, driver_text::mcv_table_too_large},
        {"arch_struct_sel : 4\narch_coef_store : 0\narch_no_sym : 1\nnum_cycles : 1\n", 1100, 1,
         driver_text::mcv_table_too_large},
    };
    for (const gate_case &c : cases) {
        SCOPED_TRACE(c.params);
        scratch_dir d;
        write_file(d / "x_silent_param.txt", read_params(c.taps, c.sets, 0, 1) + c.params);
        std::vector<std::vector<int>> h(size_t(c.sets), std::vector<int>(size_t(c.taps)));
        for (auto &set : h)
            for (int i = 0; i < c.taps; ++i)
                set[size_t(i)] = 1 + i % 3;
        write_file(d / "x_coef_int.txt", coef_rows(h));
        run_tapemit(d.path(), {"", "x.txt"});
        EXPECT_EQ(read_file(d / "x_rule_log.txt"), std::string(design_rule::head_line) + c.line);
        EXPECT_FALSE(file_exists(d / "x_st.v"));
        EXPECT_FALSE(file_exists(d / "x_coef_0.hex"));
        EXPECT_TRUE(file_exists(d / "x_coef.txt")); // stage 10 ran
    }
}

// The latency the core's control block was given reaches the vector file
// (the output enable starts after it), and an MCV core's memory figures
// reach the echo file.
TEST(TapemitRun, CoreFiguresReachTheVectorAndEchoFiles)
{
    struct figure_case {
        const char *params;
        bool mcv;
        const char *echo;
    } cases[] = {
        {"arch_struct_sel : 3\narch_coef_store : 0\n", false, ""},
        // Two units of 4 cycles; both 12-bit coefficients share one word.
        {"arch_struct_sel : 4\nnum_cycles : 4\narch_coef_store : 2\n", true,
         "num_coef_mem     : 1\ncoef_mem_width  : 12\ncoef_mem_addr   : 2\nnum_coef_one_mem : 2\n"},
    };
    for (const figure_case &c : cases) {
        SCOPED_TRACE(c.params);
        scratch_dir d;
        write_file(d / "x_silent_param.txt",
                   read_params(8, 1, 0, 1) + c.params + "vec_file_gen : 1\n");
        write_file(d / "x_coef_int.txt", "5 -9 100 -2048 7 3 11 -1\n");
        run_tapemit(d.path(), {"", "x.txt"});
        const std::string net = read_file(d / "x_st.v");
        // Latency in clocks as the netlist states it (period 10 ns).
        const long long lat = c.mcv ? value_after(net, "ctrl.BASE_CYCLE  = ") * 4 +
                                          value_after(net, "ctrl.PIPE_DLY  = ")
                                    : value_after(net, "Uctrl.REG_LEN = ");
        ASSERT_GT(lat, 0);
        const std::string vec = read_file(d / "x.vec");
        const std::vector<long long> en_in = pattern_of(vec, "en_in"),
                                     en_out = pattern_of(vec, "en_out");
        ASSERT_GE(en_in.size(), 5u);
        ASSERT_GE(en_out.size(), 3u);
        const long long f = en_in[4];
        EXPECT_EQ(en_out[2], c.mcv ? (lat + 16) * 10 * 4 + f + 20 : f + 20 + (2 * lat + 16) * 5);
        EXPECT_NE(read_file(d / "x_param.txt").find(c.echo), std::string::npos);
    }
}

// A core the MCV writers refuse leaves their line in the rule log and no
// netlist, top, memory, vector or bench file; the echo is still written.
TEST(TapemitRun, RefusedMcvCoreIsLoggedAndNotWritten)
{
    scratch_dir d;
    // One cycle, 5 symmetric taps, one unit, one channel, decimation by 3:
    // the fold delay of the memory delay line would be -1.
    write_file(d / "x_silent_param.txt",
               read_params(5, 1, 2, 3) +
                   "arch_struct_sel : 4\nnum_cycles : 1\narch_data_store : 2\n"
                   "rate_ctrl : RATE_CTRL_OFF\nvec_file_gen : 1\n");
    write_file(d / "x_coef_int.txt", "3\n-7\n20\n-7\n3\n");
    run_tapemit(d.path(), {"", "x.txt"});
    EXPECT_EQ(read_file(d / "x_rule_log.txt"),
              std::string(design_rule::head_line) + mcv_text::negative_fold_delay);
    for (const char *f :
         {"x_st.v", "x.v", "x_constraints.tcl", "x_coef_0.hex", "x_zero.hex", "x.vec", "tb_x.v"})
        EXPECT_FALSE(file_exists(d / f)) << f;
    EXPECT_TRUE(file_exists(d / "x_param.txt"));
}

namespace {

// Parameter files the mutation fuzz starts from: each architecture, a rate
// change each way, channels, sets, reload and a designed set.
const char *const fuzz_bases[] = {
    "arch_struct_sel : 3\nlength : 9\n",
    "arch_struct_sel : 1\nlength : 7\nnum_bank_set : 2\n",
    "arch_struct_sel : 2\narch_num_mbs : 2\nlength : 6\nnum_ch : 2\n",
    "arch_struct_sel : 4\nnum_cycles : 2\nlength : 9\narch_coef_store : 0\n",
    "arch_struct_sel : 4\nnum_cycles : 2\nlength : 8\npoly_type : 2\npoly_fact : 2\n"
    "rate_ctrl : RATE_CTRL_OFF\narch_no_sym : 1\n",
    "arch_struct_sel : 3\nlength : 9\npoly_type : 1\npoly_fact : 3\n",
    "arch_struct_sel : 3\nlength : 9\narch_reload_coef : 1\nout_calc_basis : 1\n",
    "arch_struct_sel : 1\nblank_gen : GEN\n---new_set---\nflt_type : BPF\nfc1 : 1e6\nfc2 : 3e6\n"
    "samp_rate : 1e7\nlength : 11\n---end_set---\n",
};

// Values that sit on or past the edges of the settings.
const char *const fuzz_values[] = {"-2147483648",
                                   "-1",
                                   "0",
                                   "1",
                                   "2",
                                   "3",
                                   "4",
                                   "5",
                                   "7",
                                   "8",
                                   "16",
                                   "24",
                                   "31",
                                   "32",
                                   "33",
                                   "63",
                                   "64",
                                   "65",
                                   "127",
                                   "128",
                                   "129",
                                   "255",
                                   "256",
                                   "257",
                                   "1000",
                                   "2046",
                                   "2047",
                                   "32768",
                                   "65535",
                                   "65536",
                                   "2147483647",
                                   "99999999999",
                                   "1.5",
                                   "-0.5",
                                   "1e9",
                                   "0x10",
                                   "abc",
                                   ":",
                                   "",
                                   "nan",
                                   "inf",
                                   "TRUE",
                                   "GEN",
                                   "BLANK",
                                   "USN",
                                   "SBF",
                                   "FRAC",
                                   "MANU",
                                   "RATE_CTRL_MRL",
                                   "SLAVE"};

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        v.push_back(line);
    return v;
}

// One mutation of text: a value replaced by an edge value, a line dropped,
// doubled or moved, a byte changed, or the text cut short.
std::string mutate(const std::string &text, std::mt19937 &g)
{
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(g); };
    std::vector<std::string> lines = lines_of(text);
    if (lines.empty())
        lines.push_back("");
    const size_t at = pick(lines.size());
    std::string &line = lines[at];
    switch (pick(7)) {
    case 0:
    case 1:
    case 2: {
        // The last token of the line (its value) or a token of a coefficient row.
        std::vector<std::string> tokens;
        std::istringstream in(line);
        for (std::string t; in >> t;)
            tokens.push_back(t);
        if (tokens.empty())
            tokens.push_back("");
        const size_t k =
            line.find(" : ") != std::string::npos ? tokens.size() - 1 : pick(tokens.size());
        tokens[k] = fuzz_values[pick(std::size(fuzz_values))];
        line.clear();
        for (const std::string &t : tokens)
            line += (line.empty() ? "" : " ") + t;
        break;
    }
    case 3:
        lines.erase(lines.begin() + std::ptrdiff_t(at));
        break;
    case 4:
        lines.push_back(line);
        break;
    case 5:
        if (!line.empty())
            line[pick(line.size())] = char(pick(256));
        break;
    default: {
        std::string all;
        for (const std::string &l : lines)
            all += l + "\n";
        return all.substr(0, pick(all.size() + 1));
    }
    }
    std::string all;
    for (const std::string &l : lines)
        all += l + "\n";
    return all;
}

// Mutated parameter and coefficient files, count of them from seed: every
// run ends by itself without a sanitizer report, and either refuses its
// input (a message and status 1, or a reason in the rule log and status
// 0) with no netlist or bench, or writes its netlist; never a temporary
// left behind.
void mutation_fuzz(unsigned seed, int count)
{
    std::mt19937 g(seed);
    int written = 0, logged = 0, refused = 0;
    for (int n = 0; n < count; ++n) {
        const std::string base = fuzz_bases[size_t(n) % std::size(fuzz_bases)];
        std::string params = passing_params() + base, coef;
        for (int t = 0; t < 9; ++t)
            coef += std::to_string(int(g() % 4095) - 2047) + " " + std::to_string(t + 1) + "\n";
        const int rounds = 1 + int(g() % 3);
        for (int k = 0; k < rounds; ++k) {
            if (g() % 3 == 0)
                coef = mutate(coef, g);
            else
                params = mutate(params, g);
        }
        SCOPED_TRACE("mutation " + std::to_string(n) + ", parameters:\n" + params +
                     "coefficients:\n" + coef);
        scratch_dir d;
        write_file(d / "x_silent_param.txt", params);
        write_file(d / "x_coef_int.txt", coef);
        const run_result r = run_tapemit_within(d.path(), {"", "x.txt"}, 120);
        ASSERT_FALSE(r.timed_out);
        ASSERT_EQ(r.signal, 0) << r.err.substr(0, 3000);
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err.substr(0, 3000);
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err.substr(0, 3000);
        for (const auto &e : std::filesystem::directory_iterator(d.path()))
            EXPECT_EQ(e.path().filename().string().find(".kvotmp-"), std::string::npos)
                << "left " << e.path();
        const bool netlist = file_exists(d / "x_st.v");
        if (r.status == 1) {
            ++refused;
            EXPECT_NE(r.err, "") << "status 1 without a message";
            EXPECT_FALSE(netlist);
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err.substr(0, 3000);
        if (netlist) {
            ++written;
            continue;
        }
        ++logged;
        EXPECT_NE(read_file(d / "x_rule_log.txt"), design_rule::head_line)
            << "no netlist and no reason in the rule log";
        EXPECT_FALSE(file_exists(d / "tb_x.v"));
    }
    std::printf("%d mutated inputs: %d netlists, %d refused in the rule log, %d with status 1\n",
                count, written, logged, refused);
}

} // namespace

// A few mutated inputs for every build; the full fuzz is label sim_full.
TEST(TapemitRun, MutatedInputsAreRefusedOrBuilt)
{
    mutation_fuzz(7, 40);
}

TEST(TapemitRun, FullMutatedInputs)
{
    mutation_fuzz(1, 3000);
}
