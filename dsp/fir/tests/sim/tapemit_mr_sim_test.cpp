// Multi-rate filters written by tapemit, simulated through their
// multi-rate wrapper and top under iverilog against the zero-stuffed
// convolution (interpolation) or every F-th output of the convolution
// (decimation); and the streaming top with its flow module elaborated
// for every core type.
#include "harness.h"
#include "../support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>

using namespace tapemit_test;
using namespace tapemit_sim;

namespace {

struct mr_case {
    int arch; // 1 serial, 2 multi-bit serial (2 slices), 3 parallel, 4 MCV
    int rate; // 1 interpolation, 2 decimation
    int factor;
    int taps;
    int channels = 1;
    int lose_msb = 0, lose_lsb = 0;
    bool sat = false, rnd = false;
    bool gaps = true;
    int cycles = 1; // MCV clock cycles per sample
    // Coefficient memories reloaded, before the first sample, from the
    // reload file of the taps reversed.
    bool reload = false;
    // Taps whose every phase is symmetric, so the core is folded (taps a
    // multiple of factor).
    bool sym = false;
};

mr_case symmetric(mr_case c)
{
    c.sym = true;
    return c;
}

std::string describe(const mr_case &c)
{
    std::ostringstream s;
    s << "arch " << c.arch << (c.rate == 1 ? " interp" : " deci") << " F " << c.factor << " taps "
      << c.taps << " trim " << c.lose_msb << "/" << c.lose_lsb << (c.sat ? " sat" : "")
      << (c.rnd ? " rnd" : "") << (c.gaps ? " gaps" : "") << (c.sym ? " symmetric" : "");
    return s.str();
}

int param_of(const std::string &text, const std::string &name)
{
    const size_t at = text.find(name + " = ");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + name.size() + 3);
}

const std::vector<std::string> allowed_warnings = {
    "ram_lut_cen with dangling input port", "ram_lut with dangling input port", "of mac_tl expects",
    "of tdl_da_lc expects", "Pruning 1 high bits", "of scale_accum_cen expects",
    "of scale_accum expects",
    // The core's pacing cell leaves the wrapper's ports open.
    "mr_lrdy_wr with dangling input port", "mr_acc_ctrl_cen_wr with dangling input port",
    // MCV: unused set inputs of the set multiplexers, open register resets.
    "mux_16 with dangling input port", "mux_16_cen with dangling input port",
    "tdl_da_lc with dangling input port 3 (rst)",
    // The parallel core's reload address counter has no reset, and its
    // narrower LUTs take the low bits of the reload word.
    "addr_cnt_up with dangling input port 2 (rst)", "(data_in) of ram_lut_cen expects",
    "high bits of the expression"};

void check_case(const mr_case &c, int samples, unsigned seed)
{
    SCOPED_TRACE(describe(c));
    scratch_dir d;
    const int64_t base[] = {3, -7, 11, -2048, 5, 2047, 9, -1, 2047, 40, -300, 17};
    std::vector<int64_t> h;
    const int phase_taps = (c.taps + c.factor - 1) / c.factor;
    for (int t = 0; t < c.taps; ++t) {
        const int r = t / c.factor, p = t % c.factor;
        h.push_back(c.sym ? base[(5 * p + std::min(r, phase_taps - 1 - r)) % 12]
                          : base[t % 12] / (1 + t / 12));
    }
    std::ostringstream p, coef;
    p << passing_params() << "length : " << c.taps << "\narch_struct_sel : " << c.arch
      << "\npoly_type : " << c.rate << "\npoly_fact : " << c.factor << "\nnum_ch : " << c.channels
      << "\nnum_cycles : " << c.cycles << "\n"
      << (c.reload      ? "arch_coef_store : 2\narch_reload_coef : 1\nout_calc_basis : 1\n"
          : c.arch == 4 ? "arch_coef_store : 0\n"
                        : "");
    if (c.lose_msb || c.lose_lsb)
        p << "out_full_chk : 0\nout_lose_msb : " << c.lose_msb << "\nout_lose_lsb : " << c.lose_lsb
          << "\nout_msb_rad : " << (c.sat ? "MSB_SAT" : "MSB_TRN")
          << "\nout_lsb_rad : " << (c.rnd ? "LSB_RND" : "LSB_TRN") << "\n";
    for (int64_t v : h)
        coef << v << "\n";
    write_file(d / "lp_silent_param.txt", p.str());
    write_file(d / "lp_coef_int.txt", coef.str());
    run_tapemit(d.path(), {d.path() + "/", "lp.txt"});
    ASSERT_TRUE(file_exists(d / "lp_st_wr.v")) << read_file(d / "lp_rule_log.txt");
    std::vector<long long> words;
    if (c.reload) {
        scratch_dir d2;
        const std::vector<int64_t> h_new(h.rbegin(), h.rend());
        std::ostringstream coef2;
        for (int64_t v : h_new)
            coef2 << v << "\n";
        write_file(d2 / "lp_silent_param.txt", p.str());
        write_file(d2 / "lp_coef_int.txt", coef2.str());
        run_tapemit(d2.path(), {d2.path() + "/", "lp.txt"});
        words = ints_of(read_file(d2 / "lp_coef_in.txt"));
        ASSERT_FALSE(words.empty());
        h = h_new;
    }
    if (c.sym) {
        std::string core = read_file(d / "lp_st.v");
        for (const char *slice : {"lp_st_u.v", "lp_st_s.v"})
            if (file_exists(d / slice))
                core += read_file(d / slice);
        ASSERT_NE(core.find("sym_add"), std::string::npos) << "the core is not folded";
    }
    const std::string wr = read_file(d / "lp_st_wr.v");
    const int full = param_of(wr, "parameter OUT_WIDTH");
    ASSERT_GT(full, 0);
    const int out_w = full - c.lose_msb - c.lose_lsb;

    std::mt19937 rng(seed);
    const int w = 8;
    const int64_t lo = -128, hi = 127;
    std::vector<int64_t> x = {hi, 0, 0, 0, 0, lo, lo, hi, hi, lo};
    std::uniform_int_distribution<int64_t> pick(lo, hi);
    while (int(x.size()) < samples)
        x.push_back(pick(rng));
    std::ostringstream xs, es;
    for (int64_t v : x)
        xs << std::hex << (uint64_t(v) & 0xff) << "\n";
    write_file(d / "x.hex", xs.str());
    const int clocks =
        samples * c.factor * (c.arch == 1 || c.arch == 2 ? 2 * (w + 2) : 2 * c.cycles) + 40;
    std::bernoulli_distribution gap(c.gaps ? 0.3 : 0.0);
    for (int i = 0; i < clocks; ++i)
        es << (gap(rng) ? 0 : 1) << "\n";
    write_file(d / "en.hex", es.str());

    // The reload stream on clk, timed as the generated bench times it:
    // coef_we rises two clocks before the first word (one for a parallel
    // core, whose converter registers the word once more) and falls after
    // the last; the clock enable stays low until it is over.
    std::ostringstream tb, decl, load;
    std::string reload_ports;
    if (c.reload) {
        const int cw = param_of(read_file(d / "lp.v"), "parameter COEF_WIDTH_IN");
        ASSERT_GT(cw, 0);
        std::ostringstream ws;
        for (long long v : words)
            ws << std::hex << (uint64_t(v) & ((uint64_t(1) << cw) - 1)) << "\n";
        write_file(d / "coef.hex", ws.str());
        decl << "reg coef_we = 0;\nreg [" << cw - 1 << ":0] coef_in = 0;\nreg [" << cw - 1
             << ":0] cm [0:" << words.size() - 1 << "];\ninteger j;\n";
        load << "  $readmemh(\"coef.hex\", cm);\n  coef_we = 1;\n"
             << (c.arch == 3 ? "" : "  @(negedge clk);\n") << "  @(negedge clk);\n"
             << "  for (j = 0; j < " << words.size()
             << "; j = j + 1) begin coef_in = cm[j]; @(negedge clk); end\n"
             << "  coef_we = 0; coef_in = 0; repeat (4) @(negedge clk);\n";
        reload_ports = ".coef_we(coef_we), .coef_in(coef_in), .coef_in_clk(clk), ";
    }
    tb << "module tb;\nreg clk = 0, rst = 1, en = 0;\nreg [7:0] x = 0;\nwire rdy, done;\nwire ["
       << out_w - 1 << ":0] y;\nreg [7:0] xm [0:" << samples - 1 << "];\nreg enm [0:" << clocks - 1
       << "];\n"
       << decl.str() << "lp dut(.clk(clk), .rst(rst), .data_in(x), .clk_en(en), " << reload_ports
       << ".rdy_to_ld(rdy), .done(done), .fir_result(y));\n"
       << "x_probe #(" << out_w << ") probe(clk, done, y);\n"
       << "integer k = 0, i;\nreg ld = 0;\nalways #5 clk = ~clk;\n"
       << "initial begin\n  $readmemh(\"x.hex\", xm);\n  $readmemh(\"en.hex\", enm);\n"
       << "  @(negedge clk); @(negedge clk); rst = 0;\n"
       << load.str() << "  for (i = 0; i < " << clocks << "; i = i + 1) begin\n"
       << "    @(negedge clk);\n    en = enm[i];\n"
       << "    if (en && ld) begin x = k < " << samples << " ? xm[k] : 0; k = k + 1; end\n"
       << "    else if (en) x = 0;\n"
       // A core takes its sample on the enabled clock after the one where
       // rdy_to_ld announces it; like the generated bench, the source
       // shows it on that clock only, so an interpolator keeps it itself
       // for its other phases.  rdy_to_ld may follow clk_en, so it is
       // read once the new enable has settled.
       << "    #1 if (en) ld = rdy;\n"
       << "    @(posedge clk); #1 if (done) $display(\"R %0d\", $signed(y));\n  end\n"
       << "  $finish;\nend\nendmodule\n";
    write_file(d / "tb.v", tb.str());
    std::vector<std::string> files = cell_files();
    files.insert(files.end(), {"lp_st.v", "lp_st_wr.v", "lp.v", "tb.v"});
    for (const char *slice : {"lp_st_u.v", "lp_st_s.v"})
        if (file_exists(d / slice))
            files.push_back(slice);
    sim_run s = simulate(d.path(), files, "tb", allowed_warnings);
    ASSERT_TRUE(s.ok()) << s.report();

    std::vector<int64_t> got;
    std::istringstream out(s.output);
    std::string tag;
    while (out >> tag)
        if (tag == "R") {
            long long v;
            out >> v;
            got.push_back(v);
        }
    std::vector<int64_t> want = rate_reference(c.rate, c.factor, h, x);
    for (int64_t &v : want)
        v = (c.lose_msb || c.lose_lsb) ? trim(v, full, c.lose_msb, c.lose_lsb, c.rnd, c.sat) : v;
    const size_t compare = want.size() * 2 / 3;
    ASSERT_GT(got.size(), compare) << s.output.substr(0, 2000);
    // One lag (the outputs before the first whole result) fits every output.
    int lag = -1;
    for (int l = 0; l <= 4 && lag < 0; ++l) {
        bool all = got.size() >= compare + size_t(l);
        for (size_t j = 0; all && j < compare; ++j)
            all = got[j + size_t(l)] == want[j];
        if (all)
            lag = l;
    }
    if (lag < 0) {
        std::ostringstream m;
        for (size_t j = 0; j < 24 && j < got.size(); ++j)
            m << got[j] << "/" << (j < want.size() ? want[j] : 0) << " ";
        ADD_FAILURE() << "no lag fits; got/want: " << m.str();
    }
}

} // namespace

// Parallel, serial and multi-bit-serial cores with both rate changes and MCV interpolators
// of 1 and 2 cycles per sample, factors 2 to 4, trimmed and full output;
// folded serial and multi-bit-serial interpolators, whose word is one
// clock longer than the sample.
// Every core runs with clock-enable gaps, so a decimator's group may end
// or start on a disabled clock.
TEST(TapemitMrSim, WrappedCoresChangeTheRate)
{
    const mr_case cases[] = {
        {3, 1, 4, 9},
        {3, 1, 3, 11, 1, 3, 4, true, true},
        {3, 2, 3, 10},
        {3, 2, 4, 9, 1, 2, 3, false, true},
        {1, 1, 2, 7},
        {1, 1, 3, 8, 1, 1, 2, true, false},
        {1, 2, 2, 7},
        {1, 2, 3, 10, 1, 2, 3, false, true},
        {2, 1, 2, 7},
        {2, 2, 3, 10},
        symmetric({1, 1, 2, 8}),
        symmetric({2, 1, 3, 9}),
        {4, 1, 2, 8, 1, 0, 0, false, false, true, 1},
        {4, 1, 3, 9, 1, 0, 0, false, false, true, 2},
    };
    for (const mr_case &c : cases)
        check_case(c, 40, 5);
}

// Polyphase cores reloaded phase by phase, the wrapper counting the
// phases of the stream into the core's set address: parallel and serial
// cores with memory LUTs, and an MCV interpolator whose memory word holds
// all the coefficients of a cycle.
TEST(TapemitMrSim, ReloadedPolyphaseCoresFilterWithTheNewTaps)
{
    mr_case cases[] = {
        {3, 1, 2, 15}, {3, 2, 3, 10}, {1, 1, 3, 8}, {4, 1, 2, 8, 1, 0, 0, false, false, false, 2}};
    for (mr_case &c : cases) {
        c.reload = true;
        check_case(c, 40, 7);
    }
}

// The wider rate matrix (label sim_full): factors 2 to 5, short and long
// filters, trimmed output, folded cores of odd and even phases, parallel,
// serial and multi-bit-serial cores both ways.
TEST(TapemitMrSim, FullRateMatrix)
{
    unsigned seed = 20;
    for (int factor = 2; factor <= 5; ++factor)
        for (int shape = 0; shape < 4; ++shape)
            for (int rate : {1, 2})
                for (int arch : {3, 1, 2}) {
                    const int taps = shape == 0 ? 5 : shape == 1 ? 16 : (shape + 1) * factor;
                    mr_case c{arch, rate, factor, taps};
                    c.sym = shape >= 2;
                    if (taps == 16) {
                        c.lose_msb = 1;
                        c.lose_lsb = 3;
                        c.sat = c.rnd = factor % 2 == 1;
                    }
                    check_case(c, 30, ++seed);
                }
}

// The streaming top with its flow module elaborates around every core
// type, the multi-rate wrapper and both interface roles, the streaming
// cells stubbed.
TEST(TapemitMrSim, StreamingTopsElaborate)
{
    struct stream_case {
        int arch, cycles, rate, factor, sets, role_in, role_out;
        const char *sink, *source;
    } cases[] = {
        {1, 1, 0, 1, 1, 0, 0, "md_sink_mod ", "md_src_mod "},
        {2, 1, 0, 1, 1, 1, 0, "md_sink_mod ", "md_src_mod "},
        {3, 1, 0, 1, 2, 0, 1, "md_sink_mod_par ", "md_src_mod_par "},
        {3, 1, 1, 2, 1, 1, 1, "md_sink_mod_par ", "md_src_mod_par "},
        {1, 1, 2, 3, 1, 0, 0, "md_sink_mod ", "md_src_mod "},
        {4, 1, 0, 1, 1, 0, 0, "md_sink_mod_par ", "md_src_mod_par "},
        {4, 2, 0, 1, 1, 1, 0, "md_sink_mod_bin ", "md_src_mod "},
        {4, 3, 0, 1, 1, 0, 1, "md_sink_mod ", "md_src_mod "},
    };
    for (const stream_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "arch " << c.arch << " cycles " << c.cycles << " rate "
                                        << c.rate << " sets " << c.sets);
        scratch_dir d;
        std::ostringstream p, coef;
        p << passing_params() << (c.arch == 4 ? "arch_coef_store : 4\n" : "")
          << "length : 12\narch_struct_sel : " << c.arch << "\nnum_cycles : " << c.cycles
          << "\npoly_type : " << c.rate << "\npoly_fact : " << c.factor
          << "\nnum_bank_set : " << c.sets
          << "\nrate_ctrl : RATE_CTRL_MRL\nmeridel_in : " << (c.role_in ? "SLAVE" : "MASTER")
          << "\nmeridel_out : " << (c.role_out ? "SLAVE" : "MASTER") << "\n";
        for (int t = 0; t < 12; ++t) {
            coef << (t * 37 % 23 - 11);
            for (int s = 1; s < c.sets; ++s)
                coef << " " << (t * 13 % 17 - 8);
            coef << "\n";
        }
        write_file(d / "lp_silent_param.txt", p.str());
        write_file(d / "lp_coef_int.txt", coef.str());
        run_tapemit(d.path(), {d.path() + "/", "lp.txt"});
        ASSERT_TRUE(file_exists(d / "lp_flow.v")) << read_file(d / "lp_rule_log.txt");
        const std::string flow = read_file(d / "lp_flow.v");
        EXPECT_NE(flow.find(c.sink), std::string::npos);
        EXPECT_NE(flow.find(c.source), std::string::npos);
        EXPECT_EQ(flow.find("lp_st_wr  UST") != std::string::npos, c.rate > 0);
        std::vector<std::string> files;
        files = cell_files();
        for (const char *f :
             {"lp.v", "lp_flow.v", "lp_st.v", "lp_st_wr.v", "lp_st_u.v", "lp_st_s.v"})
            if (file_exists(d / f))
                files.push_back(f);
        std::vector<std::string> allowed = allowed_warnings;
        // The slave FIFO's handshake nets to the sink and from the source
        // are implicit one-bit nets of the flow module.
        for (const char *n : {"dav", "ena", "sop", "eop", "err"})
            for (const char *side : {"_to_sink'", "_to_source'"})
                allowed.push_back(std::string("implicit definition of wire '") + n + side);
        // Several sets: the set number rides above the data bits of the
        // input word, and the top's output word is wider than the flow's.
        if (c.sets > 1)
            allowed.insert(allowed.end(), {"Port 3 (data_in)", "Port 13 (dat_o)"});
        sim_run s = simulate(d.path(), files, "lp", allowed);
        EXPECT_TRUE(s.ok()) << s.report();
    }
}
