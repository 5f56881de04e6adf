// Partial cores under iverilog: the top module and output tail of the
// core writer, with a stand-in body that drives fir_int_res, must
// elaborate without warnings, and the tail must trim every value as the
// reference does.
#include "harness.h"
#include "../support.h"

#include "netlist/struct_writer_fir.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace tapemit_test;
using namespace tapemit_sim;

namespace {

// Top module, a body that takes fir_int_res from data_in (the width of
// the result equals the input width), the tail, endmodule.
void write_partial_core(struct_writer_fir &w, const std::string &path)
{
    w.open_netlist_file(path);
    w.write_top_module();
    std::ostream &o = w.net();
    o << "wire [" << w.in_bit_width - 1 << ":0] fir_int_res;\n"
      << "assign fir_int_res = data_in;\n"
      << "assign rdy_to_ld = 1'b1;\n"
      << "assign done = 1'b1;\n";
    w.int_result_width = w.in_bit_width;
    if (w.out_trim == 1)
        w.write_output_tail();
    else
        o << "assign fir_result = {{" << w.out_bit_width - w.in_bit_width << "{fir_int_res["
          << w.in_bit_width - 1 << "]}}, fir_int_res};\n";
    ASSERT_TRUE(w.close_netlist_file());
}

} // namespace

// Every input value through the four tail forms and their degenerate
// cases, compared with the reference trim.
TEST(TapemitCoreSim, OutputTailTrimsEveryValue)
{
    struct tail_case {
        int sat, rnd, msb, lsb;
    } cases[] = {{0, 0, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 0}, {1, 0, 2, 3}, {1, 0, 0, 3},
                 {1, 1, 2, 3}, {1, 1, 2, 0}, {1, 1, 0, 3}, {0, 0, 0, 1}};
    for (const tail_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "sat " << c.sat << " rnd " << c.rnd << " msb " << c.msb
                                        << " lsb " << c.lsb);
        scratch_dir d;
        struct_writer_fir w = small_core(3, 10, 12);
        w.arch_no_ctrl = 1;
        w.set_output_trim(c.msb, c.lsb);
        w.msb_sat = c.sat;
        w.lsb_rnd = c.rnd;
        write_partial_core(w, d / "lp_st.v");
        const int ow = 12 - c.msb - c.lsb;
        std::ostringstream tb;
        tb << "module tb;\nreg clk = 0, rst = 0;\nreg [9:0] x;\nwire rdy, done;\nwire [" << ow - 1
           << ":0] y;\nlp_st dut(.clk(clk), .rst(rst), .data_in(x), .rdy_to_ld(rdy), .done(done), .fir_result(y));\n"
              "integer i;\ninitial begin\n  for (i = 0; i < 1024; i = i + 1) begin\n    x = i; #1;\n"
              "    $display(\"V %0d %0d\", $signed(x), $signed(y));\n  end\n  $finish;\nend\nendmodule\n";
        write_file(d / "tb.v", tb.str());
        std::vector<std::string> files = cell_files();
        files.push_back("lp_st.v");
        files.push_back("tb.v");
        sim_run s = simulate(d.path(), files, "tb");
        ASSERT_TRUE(s.ok()) << s.report();
        std::istringstream out(s.output);
        std::string tag;
        long long v, y;
        int seen = 0, wrong = 0;
        while (out >> tag) {
            if (tag != "V")
                continue;
            out >> v >> y;
            ++seen;
            const int64_t want = trim(v, 12, c.msb, c.lsb, c.rnd == 1, c.sat == 1);
            if (y != want && ++wrong <= 5)
                ADD_FAILURE() << "value " << v << ": " << y << ", want " << want;
        }
        EXPECT_EQ(seen, 1024);
    }
}

// Headers of serial and parallel cores over their port options elaborate
// as the top of a design, with no implicit nets and no width warnings.
TEST(TapemitCoreSim, PartialCoresElaborate)
{
    int n = 0;
    for (int arch : {1, 3})
        for (int ch : {1, 3})
            for (int sets : {1, 2})
                for (int variant = 0; variant < 4; ++variant) {
                    scratch_dir d;
                    struct_writer_fir w = small_core(arch, 10, 12);
                    w.num_ch = ch;
                    w.set_num_sets(sets);
                    w.arch_no_ctrl = variant & 1;
                    w.arch_reload_coef = variant >> 1;
                    w.coef_mem_width = 12;
                    w.arch_coef_store = variant == 3 ? 2 : 0;
                    w.arch_reload_coef_sgl_clock = variant == 2;
                    w.rate_factor = 2;
                    w.rate_mode = arch == 1 ? 1 : 2;
                    if ((n++ & 1) != 0) {
                        w.set_output_trim(1, 2);
                        w.msb_sat = variant & 1;
                        w.lsb_rnd = (variant >> 1) & 1;
                    }
                    write_partial_core(w, d / "lp_st.v");
                    std::vector<std::string> files = cell_files();
                    files.push_back("lp_st.v");
                    sim_run s = simulate(d.path(), files, "lp_st");
                    EXPECT_TRUE(s.ok()) << "arch " << arch << " ch " << ch << " sets " << sets
                                        << " variant " << variant << "\n"
                                        << s.report();
                }
}

// Top module, delay lines and tail of serial and parallel cores over
// channels, stores, symmetry, pipeline and set counts elaborate with the
// cell models, and every memory's init file exists.
TEST(TapemitCoreSim, DelayLinesElaborate)
{
    int n = 0;
    for (int arch : {1, 3})
        for (int ch : {1, 3})
            for (int code : {0, 3, 4, 6})
                for (int sym : {0, 1}) {
                    scratch_dir d;
                    struct_writer_fir w = small_core(arch, 10, 14);
                    w.directory = d.path() + "/";
                    w.set_num_taps(5);
                    w.coef = {1, 2, 3, 2, 1};
                    w.num_ch = ch;
                    w.data_store_code = code;
                    w.coef_symmetry = sym;
                    w.arch_pipeline = n % 4;
                    w.set_num_sets(1 + n % 2);
                    w.set_output_trim(1, 1);
                    ++n;
                    w.open_netlist_file(d / "lp_st.v");
                    w.write_top_module();
                    ASSERT_TRUE(w.write_delay_lines());
                    // Stand-in for the LUT and adder sections.
                    w.net()
                        << "wire [9:0] fir_int_res;\nassign fir_int_res = "
                        << (arch == 3 ? "tdl_4_n" : "{10{ser_dat_0_n}}") << ";\n"
                        << "assign rdy_to_ld = 1'b1;\nassign done = 1'b1;\nassign rdy_int = 1'b1;\n"
                        << (arch == 1
                                ? "assign pre_rdy = 1'b1;\nassign tdl_ld = 1'b0;\nassign sym_rst = 1'b0;\n"
                                  "assign data_ld = 1'b1;\n"
                                : "");
                    w.int_result_width = 10;
                    w.write_output_tail();
                    ASSERT_TRUE(w.close_netlist_file());
                    std::vector<std::string> files = cell_files();
                    files.push_back("lp_st.v");
                    // Register cells outside logic-cell storage leave their reset open.
                    sim_run s = simulate(d.path(), files, "lp_st",
                                         {"tdl_da_lc with dangling input port 3 (rst)"});
                    EXPECT_TRUE(s.ok()) << "arch " << arch << " ch " << ch << " code " << code
                                        << " sym " << sym << "\n"
                                        << s.report();
                }
}
