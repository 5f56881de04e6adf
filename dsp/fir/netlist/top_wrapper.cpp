// The plain top-level wrapper around the core (or its multi-rate wrapper).

#include "netlist/top_wrapper.h"

#include "fir_math.h"
#include "netlist/struct_writer_fir.h"
#include "netlist/verilog_name.h"
#include "out_file.h"

#include <sstream>

// Writes a Verilog module that hands the core's ports straight through to one instance of the
// core. The same flags, taken from the writer's fields, choose the optional ports in the port
// list, in the declarations and in the instance connections, so a new optional port has to be
// added to all three. The module name, which also names the output file, is the core's name cut at
// its last underscore: "lp_st" gives "lp", and a name without an underscore is used whole. The
// writer object is only read.
std::string top_module_name(const struct_writer_fir &w)
{
    const size_t at = w.module_name.rfind('_');
    return at == std::string::npos ? w.module_name : w.module_name.substr(0, at);
}

std::string top_wrapper_path(const struct_writer_fir &w)
{
    return w.directory + top_module_name(w) + ".v";
}

std::string top_wrapper_text(const struct_writer_fir &w, int accum_width, bool multi_rate_core)
{
    const bool clk_en = w.arch_no_ctrl == 0;
    const bool reload = w.arch_reload_coef == 1;
    // A reload gets its own clock or a load strobe, not both: the clock needs arch_coef_store
    // above 0, the strobe needs it to be 0. With a store above 0 and arch_reload_coef_sgl_clock
    // set, neither port appears.
    const bool reload_clk = reload && w.arch_coef_store > 0 && w.arch_reload_coef_sgl_clock == 0;
    const bool load_strobe = reload && w.arch_coef_store == 0;
    const bool sets = w.num_sets > 1;
    const bool chans = w.num_ch > 1;
    const bool trim = w.out_trim == 1;
    const int coef_width_in = w.arch_struct_sel < ARCH_MCV ? w.coef_mem_width : w.coef_bit_width;
    // Upper index of fir_result, left as an expression over the module's parameters. ACCUM_WIDTH
    // 20 with MSB_RM 2 and LSB_RM 3 gives [14:0], 15 bits; the two trim parameters are declared
    // only when this expression names them.
    const std::string r = trim ? "ACCUM_WIDTH-MSB_RM-LSB_RM-1" : "ACCUM_WIDTH-1";

    std::ostringstream o;
    o << "module " << verilog_ident(top_module_name(w)) << "(\t clk,\n";
    // Each name written here ends in a comma, so rdy_to_ld, which closes the list, is written by
    // hand and must stay last.
    auto port = [&](const char *name) { o << "\t\t\t " << name << ",\n"; };
    port("rst");
    port("data_in");
    if (clk_en)
        port("clk_en");
    if (reload) {
        port("coef_we");
        port("coef_in");
    }
    if (reload_clk)
        port("coef_in_clk");
    if (load_strobe)
        port("coef_ld");
    if (sets)
        port("coef_set");
    if (reload && sets)
        port("coef_set_in");
    if (chans) {
        port("input_ch_id");
        port("output_ch_id");
    }
    port("fir_result");
    port("done");
    o << "\t\t\t rdy_to_ld);\n";

    o << "parameter DATA_WIDTH  = " << w.in_bit_width << ";\n"
      << "parameter ACCUM_WIDTH = " << accum_width << ";\n";
    if (trim)
        o << "parameter MSB_RM = " << w.out_lose_msb << ";\n"
          << "parameter LSB_RM = " << w.out_lose_lsb << ";\n";
    if (sets)
        o << "parameter COEF_SET_WIDTH = " << w.set_sel_width << ";\n";
    if (reload)
        o << "parameter COEF_WIDTH_IN = " << coef_width_in << ";\n";
    if (chans)
        o << "parameter CH_WIDTH = " << ceil_log2(double(w.num_ch)) << ";\n";
    o << "\n";

    o << "input clk, rst;\n"
      << "input [DATA_WIDTH-1:0] data_in;\n";
    if (clk_en)
        o << "input clk_en;\n";
    if (reload)
        o << "input coef_we;\n"
          << "input [COEF_WIDTH_IN -1 :0]coef_in;\n";
    if (reload_clk)
        o << "input coef_in_clk;\n";
    if (load_strobe)
        o << "output coef_ld;\n";
    if (sets)
        o << "input [COEF_SET_WIDTH-1 :0]coef_set;\n";
    if (reload && sets)
        o << "input [COEF_SET_WIDTH-1 :0]coef_set_in;\n";
    o << "output done, rdy_to_ld;\n"
      << "output [" << r << ":0] fir_result;\n";
    if (chans)
        o << "output [CH_WIDTH -1: 0] input_ch_id;\n"
          << "output [CH_WIDTH -1: 0] output_ch_id;\n";
    o << "\n"
      << "wire done, rdy_to_ld;\n";
    if (load_strobe)
        o << "wire coef_ld;\n";
    o << "wire [" << r << ":0] fir_result;\n"
      << "\n";

    // The "_wr" suffix is joined on before verilog_ident runs, because an escaped identifier ends
    // in a space and a suffix added later would fall outside the name.
    o << verilog_ident(w.module_name + (multi_rate_core ? "_wr" : "")) << "  UST (.clk(clk),\n";
    auto conn = [&](const char *name) { o << "          ." << name << '(' << name << "),\n"; };
    conn("rst");
    conn("data_in");
    if (clk_en)
        conn("clk_en");
    if (reload) {
        conn("coef_we");
        conn("coef_in");
    }
    if (reload_clk)
        conn("coef_in_clk");
    if (load_strobe)
        conn("coef_ld");
    if (chans) {
        conn("input_ch_id");
        conn("output_ch_id");
    }
    if (sets)
        conn("coef_set");
    if (reload && sets)
        conn("coef_set_in");
    conn("done");
    conn("rdy_to_ld");
    o << "          .fir_result(fir_result) );\n"
      << "\n"
      << "endmodule\n";
    return o.str();
}

void write_top_wrapper(const struct_writer_fir &w, int accum_width, bool multi_rate_core)
{
    out_file f(top_wrapper_path(w));
    f << top_wrapper_text(w, accum_width, multi_rate_core);
    f.close();
}
