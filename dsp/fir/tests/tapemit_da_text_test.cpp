// The LUT section, adder trees and control of the serial and parallel
// cores as text: the worked examples and the LUT contents read back.
#include "support.h"

#include "netlist/struct_writer_fir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

using namespace tapemit_test;

namespace {

bool has(const std::string &text, const std::string &piece)
{
    return text.find(piece) != std::string::npos;
}

template <class F> std::string netlist_of(struct_writer_fir &w, F write)
{
    scratch_dir d;
    w.directory = d.path() + "/";
    w.open_netlist_file(d / "core.v");
    write(w);
    EXPECT_TRUE(w.close_netlist_file());
    return read_file(d / "core.v");
}

// A core of one set with the given taps, delay line in logic cells.
struct_writer_fir da_core(int arch, int in_width, const std::vector<int> &taps)
{
    struct_writer_fir w = small_core(arch, in_width, 24);
    w.coef = taps;
    w.set_num_taps(int(taps.size()));
    w.adder_type = 3;
    w.adder_pipeline = 1;
    w.arch_pipeline = 1;
    return w;
}

int number_after(const std::string &text, const std::string &key)
{
    const size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size());
}

} // namespace

// The symmetric parallel example: 7 taps of 8-bit data give pre-adders
// U_0..U_3, the middle one adding 8'd0, and LUTs for the 9 bits of sym_res.
TEST(TapemitDaText, SymmetricParallelPreAdders)
{
    struct_writer_fir w = da_core(3, 8, {1, 2, 3, 4, 3, 2, 1});
    w.coef_symmetry = 1;
    const std::string net = netlist_of(w, [](struct_writer_fir &x) {
        x.write_delay_lines();
        x.write_da_luts();
    });
    EXPECT_TRUE(
        has(net, "sadd_cen U_0_sym_add (.clk(clk), .gclk_en(clk_en), .ain(tdl_0_n), .bin(tdl_6_n), "
                 ".res(sym_res_0_n) );\n"));
    EXPECT_TRUE(has(
        net,
        "U_3_sym_add (.clk(clk), .gclk_en(clk_en), .ain(tdl_3_n), .bin(8'd0), .res(sym_res_3_n) );"));
    EXPECT_FALSE(has(net, "U_4_sym_add"));
    EXPECT_TRUE(has(net, "wire [8:0] sym_res_3_n;"));
    EXPECT_TRUE(has(net, " Ur0_n_8_pp "));
    EXPECT_FALSE(has(net, " Ur0_n_9_pp "));
    EXPECT_TRUE(has(net, "sym_res_3_n[8],sym_res_2_n[8],sym_res_1_n[8],sym_res_0_n[8] } )"));
    // The tap count comes back; the raised width waits for the close.
    EXPECT_EQ(w.num_taps, 7);
    EXPECT_EQ(w.in_bit_width, 8);
}

// Logic-LUT defparams read back from the netlist equal the subset sums
// of their partition (inverted for the parallel sign bit).
TEST(TapemitDaText, LogicLutContentsAreTheSubsetSums)
{
    const std::vector<int> taps = {5, -9, 100, -2048, 7, 3};
    for (int arch : {1, 3}) {
        SCOPED_TRACE(arch);
        struct_writer_fir w = da_core(arch, 4, taps);
        const std::string net = netlist_of(w, [](struct_writer_fir &x) {
            x.write_delay_lines();
            x.write_da_luts();
        });
        ASSERT_EQ(w.num_lut_parts, 2);
        for (int p = 0; p < 2; ++p) {
            const int k = w.lut_parts[size_t(p)].k;
            const int width = w.lut_parts[size_t(p)].width;
            const std::string inst =
                arch == 1 ? "Ur" + std::to_string(p) + "_n" : "Ur" + std::to_string(p) + "_n_3_pp";
            for (int a = 0; a < 16; ++a) {
                int64_t v = 0;
                for (int j = 0; j < k; ++j)
                    if ((a & (1 << j)) != 0)
                        v += taps[size_t(4 * p + j)];
                if (arch == 3)
                    v = -v; // the top input bit of signed data
                const uint64_t want = uint64_t(v) & ((uint64_t(1) << width) - 1);
                std::ostringstream key;
                key << "defparam " << inst << ".C" << std::hex << std::uppercase << a << " = "
                    << std::dec << width << "'d";
                const size_t at = net.find(key.str());
                ASSERT_NE(at, std::string::npos) << key.str();
                EXPECT_EQ(std::strtoull(net.c_str() + at + key.str().size(), nullptr, 10), want)
                    << key.str();
            }
        }
        // The second partition of 2 taps is padded with addr_low.
        EXPECT_TRUE(has(net, arch == 1 ? "{addr_low,addr_low,ser_dat_5_n,ser_dat_4_n }"
                                       : "{addr_low,addr_low,tdl_5_n[0],tdl_4_n[0] }"));
    }
}

// Two sets: registered multi-set LUTs with C_<set>_<address> contents.
TEST(TapemitDaText, TwoSetLogicLuts)
{
    struct_writer_fir w = da_core(1, 8, {1, 2, 3, 4});
    w.set_num_sets(2);
    w.adder_type = 5;
    w.arch_pipeline = 0;
    const std::string net = netlist_of(w, [](struct_writer_fir &x) {
        x.write_delay_lines();
        x.write_da_luts();
    });
    EXPECT_TRUE(has(
        net,
        "rom_mset_lut_r_cen Ur0_n (.clk(clk),.gclk_en(clk_en),.coef_set(coef_set_dly), .addr_in("));
    EXPECT_TRUE(has(net, "defparam Ur0_n.COEF_SET_WIDTH = COEF_SET_WIDTH;"));
    EXPECT_TRUE(has(net, "defparam Ur0_n.C_2_F = "));
    EXPECT_FALSE(has(net, "defparam Ur0_n.C_3_0"));
}

// The serial control timing example and its degenerate forms, and the
// parallel REG_LEN.
TEST(TapemitDaText, ControlTiming)
{
    struct serial_case {
        int w, sym, coef_store, adder_type, parts;
        int pipe_dly, rst, inv, done_dly, hld, cnt_bit;
    } cases[] = {
        {16, 0, 0, 3, 4, 5, 11, 12, 10, 3, 2},
        {5, 0, 0, 3, 4, 0, 0, 1, 4, 3, 3},     // PIPE = W': K 4, DONE_HLD K-1
        {16, 1, 2, 4, 1, 5, 11, 12, 10, 3, 2}, // one partition: no tree delay
    };
    for (const serial_case &c : cases) {
        SCOPED_TRACE(c.w);
        struct_writer_fir w = da_core(1, c.w, {1, 2, 3});
        w.coef_symmetry = c.sym;
        w.arch_coef_store = c.coef_store;
        w.adder_type = c.adder_type;
        w.num_lut_parts = c.parts;
        const std::string net = netlist_of(w, [](struct_writer_fir &x) { x.write_control(); });
        EXPECT_EQ(number_after(net, "defparam Usc.PIPE_DLY ="), c.pipe_dly);
        EXPECT_EQ(number_after(net, "defparam Usc.RST_DLY ="), c.rst);
        EXPECT_EQ(number_after(net, "defparam Usc.INV_DLY ="), c.inv);
        EXPECT_EQ(number_after(net, "defparam Usc.DONE_DLY ="), c.done_dly);
        EXPECT_EQ(number_after(net, "defparam Usc.DONE_HLD ="), c.hld);
        EXPECT_EQ(number_after(net, "defparam Usc.DONE_CNT_BIT ="), c.cnt_bit);
        EXPECT_EQ(w.ctrl_latency, c.pipe_dly);
        EXPECT_FALSE(has(net, "input_ch_id"));
    }
    // Parallel, P = 1 and W = 1: both trees still count one level.
    struct_writer_fir p = da_core(3, 1, {1, 2, 3});
    p.num_lut_parts = 1;
    p.num_ch = 3;
    const std::string net = netlist_of(p, [](struct_writer_fir &x) { x.write_control(); });
    EXPECT_EQ(number_after(net, "defparam Uctrl.REG_LEN = "), 3 + 1 + 1 + 1);
    EXPECT_TRUE(has(net, "\t\t.input_ch_id(input_ch_id),\n\t\t.output_ch_id(output_ch_id),\n"));
    EXPECT_TRUE(has(net, "defparam Uctrl.CH_WIDTH =2; \n"));
}

// Accumulator growth of the newer families with three-input adders.
TEST(TapemitDaText, SerialAccumulatorGrowth)
{
    struct_writer_fir w = da_core(1, 8, {1, 2, 3});
    w.device_family = 10;
    w.adder_type = 4;
    w.num_lut_parts = 4;
    w.lut_width = 12;
    const std::string net =
        netlist_of(w, [](struct_writer_fir &x) { x.write_accumulator_and_result(); });
    EXPECT_EQ(number_after(net, "defparam Usa.WIDTH_A = "), 12 + 4);
    EXPECT_EQ(w.int_result_width, 12 + 8 + 4);
    EXPECT_TRUE(has(net, ".inv(sa_inv), "));
}

// The accumulator width of the multi-bit-serial slices from the taps.
TEST(TapemitMbsText, AccumWidth)
{
    struct width_case {
        std::vector<int> taps;
        int w, data_unsigned, coef_unsigned, poly_type, poly_fact, blank_gen, want;
    } cases[] = {
        {{1, -2, 3}, 4, 0, 0, 0, 1, 0, 7},             // 6 * 8 = 48: 6 bits and the sign
        {{1, 2, 3}, 4, 1, 1, 0, 1, 0, 7},              // 6 * 15 = 90: 7 bits, never negative
        {{1}, 1, 1, 1, 0, 1, 0, 3},                    // at least 3
        {{1, -2, 3, 4}, 4, 0, 0, 1, 2, 0, 7},          // phases 32 and 48
        {{1, -2, 3, 4}, 4, 0, 0, 0, 1, 2, 2 + 4 + 12}, // BLANK: log2 taps + w + coefficient width
    };
    for (const width_case &c : cases) {
        SCOPED_TRACE(c.want);
        struct_writer_fir w = da_core(2, c.w, c.taps);
        w.data_unsigned = c.data_unsigned;
        w.coef_unsigned = c.coef_unsigned;
        w.poly_type = c.poly_type;
        w.poly_fact = c.poly_fact;
        w.blank_gen = c.blank_gen;
        EXPECT_EQ(w.calc_accum_width(), c.want);
        EXPECT_EQ(w.out_bit_width, c.want);
    }
}

// Slices, alignment and the slice-sum tree of a 16-bit core in 4 slices.
TEST(TapemitMbsText, SlicesAndAlignment)
{
    for (int family : {0, 20}) {
        SCOPED_TRACE(family);
        struct_writer_fir w = da_core(2, 16, {3, -5, 7});
        w.core_name = w.module_name;
        w.arch_num_mbs = 4;
        w.mbs_slice_width = 4;
        w.device_family = family;
        const std::string net = netlist_of(w, [](struct_writer_fir &x) {
            x.write_mbs_top_module();
            x.write_mbs_slices();
            x.write_mbs_fill();
            x.write_mbs_adder_tree();
        });
        EXPECT_TRUE(has(net, ".data_in(data_in[3:0]),"));
        EXPECT_TRUE(has(net, "lp_st_s U3_n (.clk(clk),\n" + std::string(23, ' ') + ".rst(rst),\n" +
                                 std::string(23, ' ') + ".data_in(data_in[15:12]),"));
        EXPECT_TRUE(has(net, "wire temp_2_2_n;"));
        EXPECT_FALSE(has(net, "wire temp_3_1_n;"));
        EXPECT_FALSE(has(net, "mbs_fill_rt_0_n"));
        EXPECT_FALSE(has(net, "mbs_fill_lt_3_n"));
        EXPECT_TRUE(
            has(net, "assign mbs_fill_lt_0_n[11] = fir_res_0_n[")); // a negative tap: sign copies
        EXPECT_TRUE(has(net, family == 20 ? "tsadd_lpm_cen Uadd_l_0_n_0_n"
                                          : "sadd_lpm_cen Uadd_l_0_n_0_n"));
        EXPECT_TRUE(has(net, "assign fir_result = mbs_atree_res[ACCUM_WIDTH-1:0];"));
        EXPECT_EQ(w.in_bit_width, 16);
    }
}
