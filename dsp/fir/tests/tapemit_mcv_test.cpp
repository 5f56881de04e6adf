// MCV core writers: latency and control parameters, the top module, the
// coefficient packing and set selection, the pre-adders and the result
// path, the decimating delay line's case table, and the cores that are
// refused.
#include "support.h"

#include "coef/coef_gen.h"
#include "netlist/mcv_writer.h"
#include "netlist/struct_writer_fir.h"

#include <gtest/gtest.h>

using namespace tapemit_test;

namespace {

bool has(const std::string &text, const std::string &piece)
{
    return text.find(piece) != std::string::npos;
}

// An MCV core writer for module "lp_st": one set, one channel, 6-bit
// signed data, 8-bit coefficients, m units of n cycles over taps taps
// (all 1), symmetric when sym is 1.
struct_writer_fir mcv_core(int n, int m, int taps, int sym = 0)
{
    struct_writer_fir w = small_core(4, 6, 20);
    w.coef_bit_width = 8;
    w.num_cycles = n;
    w.arch_no_ctrl = 1;
    w.coef.assign(size_t(taps), 1);
    w.set_num_taps(taps);
    w.coef_symmetry = sym;
    w.set_mcv_num_mac(m);
    return w;
}

// The netlist of the whole core, written in d.
std::string core_text(struct_writer_fir &w, mcv_fields &f, const scratch_dir &d)
{
    w.directory = d.path() + "/";
    std::string why;
    EXPECT_TRUE(write_mcv_core(w, f, d / "lp_st.v", &why)) << why;
    return read_file(d / "lp_st.v");
}

void make_decimator(struct_writer_fir &w, mcv_fields &f, int factor)
{
    w.rate_mode = 2;
    w.rate_factor = factor;
    w.poly_fact = factor;
    f.poly_type = 2;
    f.not_mcv_decimation = 0;
}

} // namespace

// Control parameters and latency: L = A + p + 2n + 1 at several cycles
// per sample, with one sample slot borrowed when the remainder is below 3.
TEST(TapemitMcv, ControlAndLatency)
{
    struct lat_case {
        int n, m, mult, adder;
        int latency;
        const char *want;
    } cases[] = {
        // L = 21, n = 8: Q = 1, P = 5.
        {8, 4, 2, 1, 21,
         "defparam ctrl.REG_LEN   = 8;\ndefparam ctrl.PIPE_DLY  = 5;\ndefparam ctrl.BASE_CYCLE  = 2;\n"
         "defparam ctrl.NO_SYM   = 1; \ndefparam ctrl.IS_INT   = 0; \n"},
        // L = 17, n = 8: Q = 0, P = 9.
        {8, 1, 0, 0, 17, "defparam ctrl.PIPE_DLY  = 9;\ndefparam ctrl.BASE_CYCLE  = 1;\n"},
        // One cycle: scv_ctrl, PIPE_DLY is the whole latency (B = 2).
        {1, 2, 1, 1, 5,
         "scv_ctrl ctrl(.rst(rst), .clk(clk), .clk_en(clk_en), .done_int(done_int), .rdy_int(rdy_int), "
         ".coef_ld(coef_ld), \n.done(done), .data_ld(data_ld), .rdy_to_ld(rdy_to_ld));\n"
         "defparam ctrl.REG_LEN   = 1;\ndefparam ctrl.PIPE_DLY  = 5;\ndefparam ctrl.NO_SYM   = 1; \n"},
    };
    for (const lat_case &c : cases) {
        SCOPED_TRACE(c.latency);
        scratch_dir d;
        struct_writer_fir w = mcv_core(c.n, c.m, c.n * c.m);
        mcv_fields f;
        f.mult_pipeline = c.mult;
        f.adder_pipeline = c.adder;
        const std::string text = core_text(w, f, d);
        EXPECT_TRUE(has(text, c.want)) << text.substr(text.find("ctrl"));
        EXPECT_EQ(f.ctrl_latency, c.latency + (c.n == 1 ? 1 : 0));
        EXPECT_EQ(has(text, "BASE_CYCLE"), c.n > 1);
        EXPECT_EQ(has(text, "maccum_cen"), c.n > 1);
    }

    // Channels, symmetry with empty slots, interpolation.
    scratch_dir d;
    struct_writer_fir w = mcv_core(4, 2, 10);
    w.coef_symmetry = 1;
    w.num_ch = 3;
    w.rate_mode = 1;
    w.rate_factor = 2;
    mcv_fields f;
    f.odd_length = 0;
    const std::string text = core_text(w, f, d);
    // Five halved taps in eight slots leave E = 3 empty ones, three sample
    // slots per channel on top of the latency's whole cycles.
    const int l = f.ctrl_latency;
    int q = l / 4 - 1, p = l - (q + 1) * 4;
    if (p < 3) {
        q -= 1;
        p += 4;
    }
    EXPECT_TRUE(has(text, "defparam ctrl.PIPE_DLY  = " + std::to_string(p) +
                              ";\ndefparam ctrl.BASE_CYCLE  = " + std::to_string(3 * 3 + q + 1) +
                              ";\ndefparam ctrl.NO_SYM   = 0; \n"
                              "defparam ctrl.NUM_CH = 3;  \ndefparam ctrl.CH_WIDTH = 2; \n"
                              "defparam ctrl.IS_INT   = 1; \n"));
    EXPECT_TRUE(has(text, ".input_ch_id(input_ch_id), .output_ch_id(output_ch_id), .done_int"));
    EXPECT_TRUE(has(text, "mr_lrdy_wr udsmrtdl(\n"));
    EXPECT_TRUE(has(text, "defparam udsmrtdl.SIZE = 8;  \ndefparam udsmrtdl.OUT_WIDTH = 3; \n"
                          "defparam udsmrtdl.CNT_VAL = 2;\n"));
    EXPECT_TRUE(has(text, "mr_mux_2to1_cen_wr tdl_mux(") &&
                has(text, ".load(rdy_int_ph), .sel(rdy_int));"));
}

TEST(TapemitMcv, TopModule)
{
    scratch_dir d;
    struct_writer_fir w = mcv_core(2, 2, 4);
    w.data_unsigned = 1;
    w.arch_no_ctrl = 0;
    mcv_fields f;
    const std::string text = core_text(w, f, d);
    EXPECT_TRUE(has(text, "// 01\n"));
    EXPECT_TRUE(has(
        text,
        "module lp_st (clk, \n              rst, \n              data_in, \n              clk_en, \n"
        "              done, \n              rdy_to_ld, \n              fir_result ); \n\n"
        "parameter DATA_WIDTH  = 6;\nparameter COEF_WIDTH  = 8;\nparameter COEF_WIDTH_IN  = 8;\n"
        "parameter ACCUM_WIDTH = 20;\n\ninput clk, rst;\ninput [DATA_WIDTH -1 :0] data_in;\n"
        "wire  [6:0] data_in_ext;\ninput clk_en;\n"));
    EXPECT_FALSE(has(text, "COEF_SET_WIDTH"));
    EXPECT_FALSE(has(text, "CH_WIDTH"));
    // Data paths one bit wider for the unsigned sample, the width put back.
    EXPECT_TRUE(has(text, " assign data_in_ext = { 1'b0, data_in};\nwire [6:0] tdl_dat_0_n;\n"));
    EXPECT_TRUE(has(text, "defparam Umlu_0_n.DATA_WIDTH = 7;\n"));
    EXPECT_EQ(w.in_bit_width, 6);

    // Reload into logic cells with two sets and two channels.
    scratch_dir d2;
    struct_writer_fir r = mcv_core(2, 2, 4);
    r.arch_reload_coef = 1;
    r.set_num_sets(2);
    r.num_ch = 2;
    coef_gen store;
    store.set_tap_count(4);
    store.add_set();
    store.add_set();
    r.store = &store;
    mcv_fields rf;
    const std::string rt = core_text(r, rf, d2);
    EXPECT_TRUE(has(
        rt,
        "              coef_we, \n              coef_in, \n              coef_ld, \n"
        "              coef_set, \n              coef_set_in, \n              input_ch_id, \n"));
    EXPECT_TRUE(has(rt, "parameter CH_WIDTH = 1;\n \nparameter COEF_SET_WIDTH = 1;\n\n"));
    EXPECT_TRUE(has(rt, "output coef_ld;\n"));
}

// Memory word packing and the slices each unit takes.
TEST(TapemitMcv, CoefficientPacking)
{
    struct pack_case {
        int cw, store, m;
        int per_word, memories;
        const char *slice;
    } cases[] = {
        {16, 1, 2, 1, 2, "assign coef_st_1_n = coef_st_comb_1_n[15:0];"},
        {8, 1, 5, 2, 3, "assign coef_st_4_n = coef_st_comb_2_n[15:8];"},
        {9, 2, 4, 4, 1, "assign coef_st_3_n = coef_st_comb_0_n[35:27];"},
        {8, 0, 3, 1, 3, "assign coef_st_2_n = coef_st_comb_2_n[7:0];"},
    };
    for (const pack_case &c : cases) {
        SCOPED_TRACE(c.slice);
        scratch_dir d;
        struct_writer_fir w = mcv_core(2, c.m, 2 * c.m);
        w.coef_bit_width = c.cw;
        w.arch_coef_store = c.store;
        mcv_fields f;
        const std::string text = core_text(w, f, d);
        EXPECT_EQ(w.num_coef_one_mem, c.per_word);
        EXPECT_EQ(w.num_coef_mem, c.memories);
        EXPECT_TRUE(has(text, c.slice));
        EXPECT_EQ(file_exists(d / "lp_coef_0.hex"), c.store > 0);
    }

    // One unit, one coefficient per word, with reload: the write address
    // is one bit wider than the read address.
    scratch_dir d;
    struct_writer_fir w = mcv_core(2, 1, 2);
    w.arch_coef_store = 1;
    w.arch_reload_coef = 1;
    mcv_fields f;
    const std::string text = core_text(w, f, d);
    EXPECT_TRUE(has(text, "wire [1:0]mem_wr_addr;\n"));
    EXPECT_TRUE(has(
        text,
        "defparam Ucoef_0_n.READ_ST = 3;\ndefparam Ucoef_0_n.ADDR_WIDTH = 1;\n"
        "defparam Ucoef_0_n.INIT_FILE = \"lp_coef_0.hex\";\ndefparam Ucoef_0_n.MEM_CORE = \"M512\";\n"));
    EXPECT_TRUE(has(text,
                    "defparam addr_cnt.NUM_DATA = 2;\ndefparam addr_cnt.DATA_ADDR_WIDTH = 2;\n"
                    "defparam addr_cnt.IS_DECI = 0;\ndefparam addr_cnt.STARTER = 0;\t\n"));
}

// The set-selector delay by its length D, and the logic-cell constants.
TEST(TapemitMcv, SetSelection)
{
    struct set_case {
        int n, store;
        const char *want;
    } cases[] = {
        // Memories, n = 2: D = 3 - 2 + 1 = n.
        {2, 1,
         "tdl_da_lc coef_set_reg(.clk(clk),.clk_en(rdy_int & clk_en), .rst(rst),.data_in(coef_set),"},
        // Memories, one cycle: D = 0.
        {1, 1, "assign coef_set_dly = coef_set;\n"},
        // Logic cells, n = 2: D = 4 > n, one whole and two fine steps.
        {2, 0,
         "delay_trig_cen coef_set_reg(.clk(clk), .rst(rst),.gclk_en(clk_en),.enable(rdy_int), .data_in(coef_set),"
         ".data_out(coef_set_dly));\ndefparam coef_set_reg.IN_WIDTH = COEF_SET_WIDTH;\n"
         "defparam coef_set_reg.WHOLE_DELAY = 1;\ndefparam coef_set_reg.FINE_DELAY = 2;\n"},
    };
    for (const set_case &c : cases) {
        SCOPED_TRACE(c.want);
        scratch_dir d;
        struct_writer_fir w = mcv_core(c.n, 2, 2 * c.n);
        w.arch_coef_store = c.store;
        w.set_num_sets(2);
        coef_gen store;
        store.set_tap_count(2 * c.n);
        store.add_set();
        store.add_set();
        for (int t = 0; t < 2 * c.n; ++t) {
            store.set_int_tap(1, t, t + 1);
            store.set_int_tap(2, t, -(t + 1));
        }
        w.store = &store;
        mcv_fields f;
        const std::string text = core_text(w, f, d);
        EXPECT_TRUE(has(text, c.want));
        if (c.store == 0 && c.n == 2) {
            // Unit 1 of set 1 presents taps 3, then 1 (C1 first): -4 and -2
            // as 8-bit patterns.
            EXPECT_TRUE(has(
                text,
                "defparam Ucoef_set_1_mac_1_n.C0 = 254;\ndefparam Ucoef_set_1_mac_1_n.C1 = 252;\n"));
            EXPECT_TRUE(has(text, "assign coef_set_ext = {7'b0, coef_set_dly};\n"));
            EXPECT_TRUE(has(text, ".data_in(tdl_dat_1_n_d), "));
        }
    }
}

// Pre-adders of an odd symmetric set at one cycle per sample, and the
// widths and tap count the writers leave.
TEST(TapemitMcv, PreAddersAndResult)
{
    scratch_dir d;
    struct_writer_fir w = mcv_core(1, 4, 7, 1);
    mcv_fields f;
    f.odd_length = 1;
    const std::string text = core_text(w, f, d);
    for (auto pair : {std::make_pair(0, 6), std::make_pair(1, 5), std::make_pair(2, 4)})
        EXPECT_TRUE(has(text, "sadd_cen U_" + std::to_string(pair.first) +
                                  "_sym_add (.clk(clk), .gclk_en(clk_en), "
                                  ".ain(tdl_dat_" +
                                  std::to_string(pair.first) + "_n), .bin(tdl_dat_" +
                                  std::to_string(pair.second) + "_n), "));
    EXPECT_TRUE(has(text, ".ain(tdl_dat_3_n), .bin(6'd0), .res(sym_res_3_n) );\n"));
    EXPECT_TRUE(has(text, "defparam Umlu_0_n.DATA_WIDTH = 7;\n"));
    EXPECT_EQ(w.num_taps, 4);
    EXPECT_EQ(w.in_bit_width, 6);
    // Four products of 15 bits: a 17-bit tree, sign-extended to 20 bits.
    EXPECT_TRUE(has(
        text,
        "assign fir_temp_res = {fir_mc_res[16], fir_mc_res[16], fir_mc_res[16], fir_mc_res};\n"));
    EXPECT_TRUE(has(text, "defparam Umlu_0_n.DSP_USE = \"NO\";\n"));

    // A tree as wide as the accumulator: the plain slice; no DSP_USE line
    // for an unknown DSP code; a registered accumulator input.
    scratch_dir d2;
    struct_writer_fir v = mcv_core(2, 2, 4);
    v.out_bit_width = 15;
    mcv_fields g;
    g.use_dsp_block = 3;
    g.dsp_family_flag = 1;
    const std::string vt = core_text(v, g, d2);
    EXPECT_TRUE(has(vt, "assign fir_acc_in = fir_mc_res[ACCUM_WIDTH-1:0];\n"));
    EXPECT_FALSE(has(vt, "DSP_USE"));
    EXPECT_EQ(g.acc_in_reg, 1);
    EXPECT_TRUE(has(vt, "sadd_reg_top_cen Uaddl_0_n_0_n"));
    EXPECT_TRUE(has(vt, ".ain(fir_acc_in_reg), .accum_out(fir_temp_res));\n"));
}

// The decimating delay line's case table.
TEST(TapemitMcv, DecimatingDelayLine)
{
    {
        // F 4, n 1, one channel, M 2, even symmetric, M4K data store.
        scratch_dir d;
        struct_writer_fir w = mcv_core(1, 2, 16);
        w.coef_symmetry = 1;
        w.data_store_code = 3;
        mcv_fields f;
        f.odd_length = 0;
        make_decimator(w, f, 4);
        const std::string text = core_text(w, f, d);
        EXPECT_TRUE(has(
            text,
            "msft_mem_reseq tdl_ff_2_n(.rst(rst), .clk(clk), .clk_en(clk_en), .we(data_ld), "
            ".data_in(tdl_dat_0_n),.data_out(tdl_dat_2_n_pre));\ndefparam tdl_ff_2_n.WIDTH = 6;\n"
            "defparam tdl_ff_2_n.LENGTH = 8;\ndefparam tdl_ff_2_n.ADDR_WIDTH = 3;\n"
            "defparam tdl_ff_2_n.WRITE_ST = 3;\ndefparam tdl_ff_2_n.READ_ST = 4;\n"
            "defparam tdl_ff_2_n.MEM_CORE = \"M4K\";\n"
            "defparam tdl_ff_2_n.INIT_FILE = \"lp_zero_res.hex\";\n"));
        EXPECT_TRUE(has(text,
                        "delay_mux tdl_ff_4_n(.rst(rst), .clk(clk), .clk_en(clk_en), .we(data_ld), "
                        ".sel(rev_copy),.data_in(tdl_dat_2_n_pre),.data_out_delay(tdl_dat_2_n));\n"
                        "defparam tdl_ff_4_n.WIDTH = 6;\ndefparam tdl_ff_4_n.LENGTH = 2;\n"));
        EXPECT_TRUE(has(text, "scv_ctrl_deci ctrl\n"));
        EXPECT_TRUE(has(text, "defparam ctrl.REG_LEN   = 4;\ndefparam ctrl.PIPE_DLY  = "));
        EXPECT_FALSE(has(text, "DECI_FACT"));
        EXPECT_TRUE(has(text, "defparam ctrl.IS_ODD  = 0;\ndefparam ctrl.IS_SYM  = 1;\n"
                              "defparam ctrl.SINGLE_COEF_SET  = 1;\n"));
        EXPECT_TRUE(file_exists(d / "lp_zero_res.hex"));
    }
    {
        // F 4, n 2 (L 8), M 3, no symmetry, M4K: three sections, no fold.
        scratch_dir d;
        struct_writer_fir w = mcv_core(2, 3, 24);
        w.data_store_code = 3;
        mcv_fields f;
        make_decimator(w, f, 4);
        const std::string text = core_text(w, f, d);
        EXPECT_TRUE(has(
            text, "msft_mem tdl_ff_2_n(.rst(rst), .clk(clk), .clk_en(clk_en), .we(data_ld), "
                  ".data_in(tdl_dat_1_n),.data_out(tdl_dat_2_n));\ndefparam tdl_ff_2_n.WIDTH = 6;\n"
                  "defparam tdl_ff_2_n.LENGTH = 8;\ndefparam tdl_ff_2_n.ADDR_WIDTH = 3;\n"
                  "defparam tdl_ff_2_n.READ_ST = 3;\ndefparam tdl_ff_2_n.MEM_CORE = \"M4K\";\n"
                  "defparam tdl_ff_2_n.INIT_FILE = \"lp_zero.hex\";\n"));
        EXPECT_FALSE(has(text, "tdl_ff_3_n"));
        EXPECT_TRUE(has(text, "mcv_ctrl_deci ctrl\n"));
        EXPECT_TRUE(has(text, "defparam ctrl.REG_LEN   = 2;\ndefparam ctrl.DECI_FACT   = 4;\n"
                              "defparam ctrl.DECI_WIDTH   = 2;\n"));
    }
    {
        // n 2 with M 1: Q = -1, the re-sequencing memory reads data_in_mux.
        scratch_dir d;
        struct_writer_fir w = mcv_core(2, 1, 8);
        w.coef_symmetry = 1;
        w.data_store_code = 3;
        mcv_fields f;
        f.odd_length = 0;
        make_decimator(w, f, 2);
        const std::string text = core_text(w, f, d);
        EXPECT_TRUE(has(
            text, "msft_mem_reseq tdl_ff_2_n(.rst(rst), .clk(clk), .clk_en(clk_en), .we(data_ld), "
                  ".data_in(data_in_mux),.data_out(data_rev_pre));\n"));
    }
    {
        // F * n < 3: logic-cell sections with a memory store; three
        // channels give the DECI_FACTOR lines.
        scratch_dir d;
        struct_writer_fir w = mcv_core(1, 2, 4);
        w.data_store_code = 3;
        w.num_ch = 3;
        mcv_fields f;
        make_decimator(w, f, 2);
        const std::string text = core_text(w, f, d);
        EXPECT_TRUE(has(text, "msft_data tdl_ff_0_n("));
        EXPECT_FALSE(has(text, "msft_mem "));
        EXPECT_TRUE(has(text, "defparam ctrl.NUM_CH  = 3;\ndefparam ctrl.CH_WIDTH  = 2;\n"
                              "defparam ctrl.DECI_FACTOR  = 2;\ndefparam ctrl.DECI_WIDTH  = 1;\n"));
    }
}

// Cores that cannot be built are refused before any file is written.
TEST(TapemitMcv, RefusedCores)
{
    {
        // n 1, odd taps, M 1, C 1, F 3: the fold delay would be -1.
        scratch_dir d;
        struct_writer_fir w = mcv_core(1, 1, 5);
        w.coef_symmetry = 1;
        w.data_store_code = 3;
        w.directory = d.path() + "/";
        mcv_fields f;
        f.odd_length = 1;
        make_decimator(w, f, 3);
        std::string why;
        EXPECT_FALSE(write_mcv_core(w, f, d / "lp_st.v", &why));
        EXPECT_EQ(why, mcv_text::negative_fold_delay);
        EXPECT_FALSE(file_exists(d / "lp_st.v"));
        EXPECT_FALSE(file_exists(d / "lp_zero.hex"));
    }
    {
        // 9 units of 32 cycles at factor 4: 1152 slots.
        scratch_dir d;
        struct_writer_fir w = mcv_core(32, 9, 9 * 32);
        w.directory = d.path() + "/";
        mcv_fields f;
        make_decimator(w, f, 4);
        std::string why;
        EXPECT_FALSE(write_mcv_core(w, f, d / "lp_st.v", &why));
        EXPECT_EQ(why, mcv_text::table_too_large);
        EXPECT_FALSE(file_exists(d / "lp_st.v"));
    }
}
