// Text of the multi-rate wrapper and of the streaming top and flow
// module for the cases whose lines matter: set addressing, counter and
// pacing sizes, decimation structure, reload counting and trimming.
#include "support.h"

#include "netlist/mr_wrapper.h"
#include "netlist/stream_top.h"
#include "netlist/struct_writer_fir.h"
#include "settings/para_read.h"

#include <gtest/gtest.h>

using namespace tapemit_test;

namespace {

// Each test builds one of these, adjusts in or para where the case needs it, then calls text().
// The text is generated afresh on every call, so one fixture can be changed and asked again, and
// fields set after construction still count.
struct mr_fixture {
    para_read para;
    struct_writer_fir w;
    mr_wrapper_inputs in;
    // The cases below use arch 1 for serial, 2 for multi-bit serial, 3 for parallel and 4 for MCV;
    // rate 1 is interpolation and 2 is decimation.
    mr_fixture(int arch, int rate, int factor, int sets)
    {
        // Full output is the default, so fir_result is fir_int_res unchanged; OutputTrimming
        // clears this flag to get the trimmed forms.
        para.user_out_full_chk = 1;
        para.fir_bit_width = 20;
        para.user_poly_fact = factor;
        para.num_ch = factor;
        w.arch_struct_sel = arch;
        in.arch = arch;
        in.rate = rate;
        in.factor = factor;
        in.in_width = 8;
        in.out_width = 20;
        in.sets = sets;
        // The core stores one coefficient table per phase of each user set, so 3 sets at factor 4
        // make 12 tables.
        in.core_sets = sets * factor;
        // One user channel by default; a case with more must raise this to channels times factor.
        in.core_channels = factor;
        in.phase_taps = 3;
        in.core_name = "lp_st";
    }
    std::string text() const { return mr_wrapper_text(in, para, w); }
};

// Matches substrings, not whole lines: a closing \n pins the end of a line, while strings without
// it may match anywhere. EXPECT lets the loop report every failing string. With present false a
// string passes as soon as its spelling differs from the generated text, spaces included, so keep
// such strings in step with the writer.
void expect_lines(const std::string &text, const std::vector<std::string> &lines,
                  bool present = true)
{
    for (const std::string &l : lines)
        EXPECT_EQ(text.find(l) != std::string::npos, present)
            << (present ? "missing: " : "unexpected: ") << l << "\n"
            << text;
}

} // namespace

TEST(TapemitMrWrapper, SetAddressAndPacing)
{
    {
        SCOPED_TRACE("F 4, one set, parallel interpolation");
        mr_fixture f(3, 1, 4, 1);
        const std::string t = f.text();
        expect_lines(t,
                     {"module lp_st_wr(clk, rst, clk_en, rdy_to_ld, done, data_in, fir_result);\n",
                      "parameter COEF_SET_WIDTH = 2;\n", "\t.coef_set(coef_set_cnt),\n",
                      "defparam u2.SIZE = FACTOR;\n", "defparam u2.OUT_WIDTH = COEF_SET_WIDTH;\n",
                      "defparam u2.CNT_VAL = 1;\n", "assign fir_result = fir_int_res;\n"});
        // With a single user set the phase counter alone addresses the core, so no set port and no
        // multiplication appear.
        expect_lines(t, {"coef_set,", "MSB_RM", "factor_w"}, false);
    }
    {
        SCOPED_TRACE("3 sets, F 4");
        mr_fixture f(3, 1, 4, 3);
        // Here the address is set * 4 + phase. The highest is 2 * 4 + 3 = 11, which fits the 4
        // bits kept from the 5-bit sum.
        expect_lines(
            f.text(),
            {"wire [2 : 0] factor_w;\n", "assign  factor_w[2:0] = 4;\n",
             "wire [4 : 0] coef_set_ext_full;\n",
             "assign coef_set_ext_full = ({2'b0,coef_set}*factor_w) + {2'b0,coef_set_cnt};\n",
             "assign coef_set_ext = coef_set_ext_full[3:0];\n", "input  [1:0] coef_set;\n"});
    }
    {
        // 55 tables take 6 bits, one fewer than the set's 4 and the
        // phase's 3: the core's set input was handed 7.
        SCOPED_TRACE("11 sets, F 5");
        mr_fixture f(3, 1, 5, 11);
        // The highest address is 10 * 5 + 4 = 54, so 6 bits hold it and the upper two bits of the
        // 8-bit sum are dropped.
        expect_lines(f.text(), {"wire [5 : 0] coef_set_ext;\n", "wire [7 : 0] coef_set_ext_full;\n",
                                "assign coef_set_ext = coef_set_ext_full[5:0];\n",
                                "input  [3:0] coef_set;\n"});
    }
    {
        SCOPED_TRACE("2 sets, F 4");
        mr_fixture f(3, 1, 4, 2);
        const std::string t = f.text();
        // Placing the set bit above the two phase bits gives the same address as multiplying by 4:
        // set 1, phase 3 is 1 * 4 + 3 = 7.
        expect_lines(
            t, {"assign coef_set_ext = {coef_set,coef_set_cnt};\n", "input  [0:0] coef_set;\n"});
        expect_lines(t, {"factor_w"}, false);
    }
    {
        SCOPED_TRACE("F 3");
        mr_fixture f(3, 1, 3, 1);
        expect_lines(f.text(), {"parameter COEF_SET_WIDTH = 2;\n", "defparam u1.SIZE = FACTOR;\n"});
    }
    {
        SCOPED_TRACE("multi-bit serial, 12 bits in 4 lanes, F 2");
        mr_fixture f(2, 1, 2, 1);
        // 12 bits over 4 lanes take 3 clocks per phase, hence CNT_VAL 3; two phases give SIZE 6,
        // whose counts 0 to 5 need 3 bits.
        f.in.in_width = 12;
        f.in.num_mbs = 4;
        expect_lines(f.text(), {"defparam u2.SIZE = 6;\n", "defparam u2.OUT_WIDTH = 3;\n",
                                "defparam u2.CNT_VAL = 3;\n"});
    }
    {
        SCOPED_TRACE("serial, two user channels");
        mr_fixture f(1, 1, 3, 1);
        // 6 core channels over factor 3 leave 2 user channels. Each of the 3 phases takes 8 clocks
        // for the 8 input bits, so the counter runs to 24.
        f.in.core_channels = 6;
        expect_lines(f.text(), {"defparam u2.SIZE = 24;\n", "defparam u2.CNT_VAL = 8;\n",
                                "defparam u2.CH_NUM = 2;\n", "defparam u2.DONE_NUM = 3;\n",
                                "input_ch_id,output_ch_id,rdy_to_ld"});
    }
}

TEST(TapemitMrWrapper, DecimationStructure)
{
    mr_fixture par(3, 2, 4, 1), ser(1, 2, 4, 1);
    expect_lines(par.text(),
                 {"mr_dnc_wr u1(", "defparam u2.STRUCT = 3;\n", "defparam u3.STRUCT = 3;\n",
                  ".ce(out_samp & clk_en)", "\t.done(done_int),\n\t.rdy_to_ld(rdy_to_ld),\n"});
    expect_lines(ser.text(), {"defparam u2.STRUCT = 1;\n", ".ce(accum_load & clk_en)"});
    // Without flow control the wrapper loses its clk_en port, so the core's enable is tied high
    // and the gating terms drop out of the other enables.
    ser.in.no_ctrl = 1;
    const std::string t = ser.text();
    expect_lines(t, {".cen(rdy_to_ld)", ".clk_en(1'b1)", ".ce(accum_load)"});
    expect_lines(t, {"input  clk_en;"}, false);
}

// The reload phase counter of an MCV core with coefficients in memory
// counts whole memory words: 21 phase taps over 3 cycles are 7 per
// cycle, 21 with one coefficient per word, 27 with three (6-bit words);
// 6 taps over 3 cycles (2 per cycle, in one word) stay 6.
TEST(TapemitMrWrapper, McvReloadCounting)
{
    // In the second row 7 coefficients per cycle need 3 words of three, or 9 places, and 9 * 3
    // cycles = 27. Counts 0 to 20 and 0 to 26 both need 5 bits, 0 to 5 only 3.
    struct {
        int width, phase_taps, size, cnt_width;
    } counts[] = {{12, 21, 21, 5}, {6, 21, 27, 5}, {6, 6, 6, 3}};
    for (const auto &k : counts) {
        const int width = k.width;
        SCOPED_TRACE(width);
        mr_fixture f(4, 1, 2, 1);
        f.in.reload = 1;
        f.in.coef_store = 1;
        f.in.coef_in_width = width;
        f.in.phase_taps = k.phase_taps;
        f.in.num_cycles = 3;
        const int size = k.size;
        // The ure2 depth and the u2 size (factor 2 * 3 cycles) follow the cycle count, so they
        // stay the same in all three rows while ure1 changes.
        expect_lines(f.text(),
                     {"mr_upc_reload_wr ure1(.clk(coef_in_clk), .rst(rst), .cen(coef_we_reg)",
                      "defparam ure1.SIZE = " + std::to_string(size) + ";\n",
                      "defparam ure1.CNT_WIDTH = " + std::to_string(k.cnt_width) + ";\n",
                      "mr_lcdelay_wr ure2(.clk(coef_in_clk)", "defparam ure2.DEPTH = 3;\n",
                      "assign coef_set_in_cnt_set  = coef_set_in_cnt;\n",
                      "defparam u2.SIZE = 6;\n"});
        // One shared clock moves both reload blocks to clk, and coef_in_clk must vanish from the
        // whole text, ports included.
        f.para.arch_reload_coef_sgl_clock = 1;
        expect_lines(f.text(), {"ure1(.clk(clk)", "ure2(.clk(clk)"});
        expect_lines(f.text(), {"coef_in_clk"}, false);
    }
    // coef_store is left unset here. A size of 21 would also come out with memory at this width,
    // so the ure2 module and the coef_in_reg connection are what tell the two apart.
    mr_fixture logic(4, 1, 2, 1);
    logic.in.reload = 1;
    logic.in.coef_in_width = 12;
    logic.in.phase_taps = 21;
    logic.in.num_cycles = 3;
    expect_lines(
        logic.text(),
        {"defparam ure1.SIZE = 21;\n", ".coef_in(coef_in_reg)", ".coef_ld(coef_ld)",
         "mr_lcstore_wr ure2(.clk(clk), .rst(rst), .ce(1'b1), .data_in(coef_in), .q(coef_in_reg));"});
}

TEST(TapemitMrWrapper, OutputTrimming)
{
    // msb_rad 1 brings in the Usat block and lsb_rad 1 the rnd_dat block; 0 means a plain slice at
    // that end. The third row asks for rounding but drops no low bits, so only a slice is left. In
    // the last row Usat sees 20 - 3 = 17 bits.
    struct trim_case {
        int msb_rad, lsb_rad, msb, lsb;
        std::vector<std::string> lines;
    } cases[] = {
        {0, 0, 2, 3, {"assign fir_result = fir_int_res_fill[TOT_WIDTH-MSB_RM-1:LSB_RM];\n"}},
        {1,
         1,
         2,
         3,
         {"parameter WIDTH_SAT = ACCUM_WIDTH-LSB_RM;\n", "rnd_dat Urnd(.data_in(fir_int_res_fill),",
          "defparam Usat.IN_WIDTH = WIDTH_SAT;\n", "defparam Usat.SIGN = 0;\n"}},
        {0, 1, 2, 0, {"assign fir_result = fir_int_res_fill[TOT_WIDTH-MSB_RM-1:0];\n"}},
        {1,
         0,
         2,
         3,
         {"assign fir_res_rnd = fir_int_res_fill[TOT_WIDTH-1:LSB_RM];\n",
          "defparam Usat.IN_WIDTH = 17;\n"}},
    };
    for (const trim_case &c : cases) {
        mr_fixture f(3, 2, 2, 1);
        f.para.user_out_full_chk = 0;
        f.para.user_out_msb_rad = c.msb_rad;
        f.para.user_out_lsb_rad = c.lsb_rad;
        f.para.user_out_lose_msb = c.msb;
        f.para.user_out_lose_lsb = c.lsb;
        std::vector<std::string> lines = c.lines;
        // These two lines are expected in every row: the port narrows by the removed bits however
        // they are removed.
        lines.push_back("output [OUT_WIDTH-MSB_RM-LSB_RM- 1:0] fir_result;\n");
        lines.push_back("assign fir_int_res_fill =  fir_int_res[19 :0];\n");
        expect_lines(f.text(), lines);
    }
}

TEST(TapemitMrWrapper, StreamingTopAndFlow)
{
    struct_writer_fir w = small_core(3, 8, 20);
    w.module_name = "lp_st";
    // Two sets need one select bit, which travels above the sample in the input word; the flow
    // module splits it off again as coef_set.
    w.set_num_sets(2);
    w.set_output_trim(1, 2);
    w.device_family = 1;
    stream_setup s;
    s.meridel_out = 1;
    s.clocks_per_input = 3;
    const std::string top = streaming_top_text(w, s), flow = flow_module_text(w, s);
    expect_lines(top,
                 {"module lp(\n\tclk,\n", "\tdat_o\t);\n",
                  "parameter OUT_DATA_WIDTH = ACCUM_WIDTH - MSB_RM - LSB_RM + COEF_SET_WIDTH;\n",
                  "parameter IN_DATA_WIDTH = DATA_WIDTH + COEF_SET_WIDTH;\n", "wire err_i;\n",
                  "input   ena_o;\noutput  dav_o;\n", "lp_flow  UST (.clk(clk),\n\t\t.rst(rst)"});
    expect_lines(
        flow, {"module lp_flow (\n", "\tdat_i,\n\terr_i,\n", "\tdat_o,\n\terr_o\t);\n",
               "parameter OUT_DATA_WIDTH = ACCUM_WIDTH - MSB_RM - LSB_RM;\n", "output err_i;\n",
               "md_sink_mod_par MD_IN_MASTER(", "defparam MD_IN_MASTER.CLK_CNT = 3;\n",
               "defparam MD_IN_MASTER.FIFO_SIZE = 16;\n", "defparam MD_OUT_SLAVE.FIFO_SIZE = 64;\n",
               "defparam MD_OUT_SLAVE.FIFO_ADDR_WIDTH = 6;\n",
               "defparam MD_OUT_MASTER.FIFO_ADDR_WIDTH = 7;\n",
               "assign coef_set = core_dat_rd[IN_DATA_WIDTH -1 : DATA_WIDTH];\n",
               "lp_st  UST (.clk(clk),\n", "\t\t.fir_result(core_dat_wr) );\n"});
    // This core is single-rate, so the flow module instantiates lp_st directly and not a
    // multi-rate wrapper.
    expect_lines(flow, {"err_to_source", "lp_st_wr"}, false);
}

// After the wrapper the plain top is written again with the user's sets
// and output trimming, around <base>_st_wr.
TEST(TapemitMrWrapper, TopWrittenAgainAfterTheWrapper)
{
    scratch_dir d;
    // Length 9 and two bank sets match the coefficient file below, with nine rows of two values.
    // Both files must exist before the run.
    write_file(d / "lp_silent_param.txt",
               passing_params() + "length : 9\npoly_type : 1\npoly_fact : 3\nnum_bank_set : 2\n"
                                  "out_full_chk : 0\nout_lose_msb : 1\nout_lose_lsb : 2\n");
    write_file(d / "lp_coef_int.txt", "1 2\n3 4\n5 6\n7 8\n9 10\n11 12\n13 14\n15 16\n17 18\n");
    run_tapemit(d.path(), {d.path() + "/", "lp.txt"});
    // ASSERT ends the test here if no wrapper was written, and prints the rule log to show why.
    ASSERT_TRUE(file_exists(d / "lp_st_wr.v")) << read_file(d / "lp_rule_log.txt");
    const std::string top = read_file(d / "lp.v"), core = read_file(d / "lp_st.v");
    // The width of 1 counts the user's 2 sets, not the 2 * 3 = 6 tables inside the core.
    expect_lines(top,
                 {"lp_st_wr  UST", "parameter COEF_SET_WIDTH = 1;\n", "parameter MSB_RM = 1;\n",
                  "output [ACCUM_WIDTH-MSB_RM-LSB_RM-1:0] fir_result;\n"});
    // Trimming happens outside the core, which must not carry the parameter.
    expect_lines(core, {"MSB_RM"}, false);
}
