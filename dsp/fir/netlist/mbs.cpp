// The multi-bit-serial core: a serial filter per slice of the input
// sample, the slice results aligned to their weight and summed.
#include "struct_writer_fir.h"
#include "verilog_name.h"

#include "../coef/coef_gen.h"
#include "../fir_math.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace {

// Writes the top module of a filter split by data bits, and the two serial modules it
// instantiates. Bits of a sample go to the slices, the slice results are shifted to their weights
// as mbs_fill words, and a tree adds them. write_mbs_slices has to run before write_mbs_fill and
// write_mbs_adder_tree, because it sets mbs_top_width and mbs_low_width, from which those two size
// their words. Several methods change in_bit_width, data_unsigned or out_bit_width for a time,
// since calc_accum_width works on these members, and put them back before they return.
const char *const port_indent = "              ";
const std::string slice_indent(23, ' ');

// Decides whether write_mbs_slice_modules writes delay lines, LUTs, trees, accumulator and control
// into a slice. A code not listed here gets what write_top_module writes and no more, so a new
// family needs its entry.
bool table_family(int code)
{
    switch (code) {
    case 0:
    case 1:
    case 2:
    case 8:
    case 10:
    case 20:
    case 21:
    case 30:
    case 31:
    case 32:
    case 40:
        return true;
    default:
        return false;
    }
}

// Three-input adders in the slice-sum tree on these families.
bool three_input_family(int f)
{
    return f == 10 || f == 20 || f == 30 || f == 40 || f == 31 || f == 32;
}

} // namespace

// Sets out_bit_width as well as returning it, so a call made for a slice overwrites the width of
// the whole core. The width comes from the largest sum the taps can give, taken over the
// coefficient sets. With out_calc_basis other than 0 or 1 the computed width is dropped and the
// old out_bit_width is returned.
int struct_writer_fir::calc_accum_width()
{
    const int w = in_bit_width;
    int width = 0;
    if (blank_gen == 2) {
        width = ceil_log2(num_taps) + w + coef_bit_width;
    } else {
        const coef_gen *src = rate_mode == 2 && unsplit_store ? unsplit_store : store;
        const int taps = src && rate_mode == 2 ? src->get_tap_count() : num_taps;
        // Largest magnitude of a sample: 255 for 8 unsigned bits, 128 for 8 signed bits, where the
        // negative end is the larger one.
        const double m = data_unsigned == 1 ? std::ldexp(1.0, w) - 1 : std::ldexp(1.0, w - 1);
        const int sets = src ? src->get_set_count() : (coef.empty() ? 0 : 1);
        // The store counts its sets from 1. Without a store there is one set, the coef array, or
        // none if that is empty, and then the width stays 0.
        for (int s = 1; s <= sets; ++s) {
            auto c = [&](int t) -> double {
                if (src)
                    return src->get_int_tap(s, t);
                return size_t(t) < coef.size() ? coef[size_t(t)] : 0;
            };
            double sum = 0;
            // The taps of a phase are summed apart from the other phases and the largest phase
            // counts. With a factor of 2 and taps 1, 2, 3, 4 the phases give 4 and 6 times m, not
            // 10 times m.
            if (poly_type != 0) {
                const int f = std::max(poly_fact, 1);
                std::vector<double> phase(size_t(f), 0.0);
                for (int t = 0; t < taps; ++t)
                    phase[size_t(t % f)] += std::fabs(c(t) * m);
                sum = std::max(0.0, *std::max_element(phase.begin(), phase.end()));
            } else {
                for (int t = 0; t < taps; ++t)
                    sum += std::fabs(c(t) * m);
            }
            // Taps 1, 2, 1 with 8 signed bits: the sum is 4 * 128 = 512, ceil_log2(513) is 10, and
            // the sign bit makes 11. The sign bit is left out when both data and coefficients are
            // unsigned.
            int ws = ceil_log2(1 + sum);
            if (!(coef_unsigned == 1 && data_unsigned == 1))
                ++ws;
            width = std::max({width, ws, 3});
        }
    }
    if (out_calc_basis == 0) {
        out_bit_width = width;
    } else if (out_calc_basis == 1) {
        const int t = unsplit_store && unsplit_store->get_tap_count() > 0
                          ? unsplit_store->get_tap_count()
                          : num_taps;
        out_bit_width = ceil_log2(t) + w + coef_bit_width;
    }
    return out_bit_width;
}

void struct_writer_fir::write_mbs_top_module()
{
    std::ostream &o = net();
    const bool reload = arch_reload_coef == 1;
    // write_mbs_slices connects coef_in_clk under the same condition. The two must stay alike, or
    // a slice would be wired to a port that this module does not have.
    const bool coef_clk_port = reload && arch_coef_store >= 1 && arch_reload_coef_sgl_clock == 0;
    const bool set_in_port = reload && num_sets >= 2;
    auto port = [&](const char *name) { o << port_indent << name << ", \n"; };
    o << "module " << verilog_ident(core_name) << " (clk, \n";
    port("rst");
    port("data_in");
    if (arch_no_ctrl == 0)
        port("clk_en");
    if (reload) {
        port("coef_we");
        port("coef_in");
        if (coef_clk_port)
            port("coef_in_clk");
    }
    if (num_sets > 1)
        port("coef_set");
    if (set_in_port)
        port("coef_set_in");
    port("fir_result");
    port("rdy_to_ld");
    if (num_ch > 1) {
        port("input_ch_id");
        port("output_ch_id");
    }
    o << port_indent << "done); \n";
    // The CH_WIDTH line of this module ends with a blank on the next line.
    write_core_parameters(";\n ");
    o << " input clk, rst;\n"
      << " input [DATA_WIDTH-1:0] data_in;\n";
    if (arch_no_ctrl == 0)
        o << "input clk_en; \n";
    if (reload) {
        o << "input coef_we; \n"
          << "input [COEF_WIDTH_IN -1 :0] coef_in; \n";
        if (coef_clk_port)
            o << "input coef_in_clk; \n";
    }
    if (num_sets > 1)
        o << "input [COEF_SET_WIDTH-1:0] coef_set; \n";
    if (set_in_port)
        o << "input [COEF_SET_WIDTH-1:0] coef_set_in; \n";
    o << " output rdy_to_ld;\n"
      << " output done;\n"
      << "output [" << (out_trim != 1 ? "ACCUM_WIDTH-1" : "ACCUM_WIDTH-MSB_RM-LSB_RM-1")
      << ":0] fir_result;\n";
    if (num_ch > 1)
        o << "output [CH_WIDTH -1:0] input_ch_id; \n"
          << "output [CH_WIDTH -1:0] output_ch_id; \n";
    // Without the port, clk_en becomes a wire held at 1, so text that names clk_en still finds a
    // driven net.
    if (arch_no_ctrl == 1)
        o << "wire clk_en;\n"
          << "assign clk_en = 1'b1;\n";
    if (arch_reload_coef_sgl_clock == 1)
        o << "wire coef_in_clk;\n"
          << "assign coef_in_clk = clk;\n";
}

void struct_writer_fir::write_mbs_slices()
{
    std::ostream &o = net();
    const int n = arch_num_mbs;
    const int sw = mbs_slice_width;
    const int saved_width = in_bit_width;
    const int saved_unsigned = data_unsigned;
    // calc_accum_width reads in_bit_width and data_unsigned, so both are set to those of a slice.
    // The top slice keeps the sign setting of the data, while the lower ones hold plain magnitude
    // bits and are sized as unsigned.
    in_bit_width = sw;
    mbs_top_width = calc_accum_width();
    data_unsigned = 1;
    mbs_low_width = calc_accum_width();
    const bool reload = arch_reload_coef == 1;
    for (int i = 0; i < n; ++i) {
        const bool top = i == n - 1;
        o << "wire [" << (top ? mbs_top_width : mbs_low_width) - 1 << ":0] fir_res_" << i
          << "_n;\n";
        // The top slice's done and output channel lead the slice-sum
        // tree's result; write_mbs_result_delay delays them with it.
        if (top) {
            o << "wire mbs_done_n;\n";
            if (num_ch > 1)
                o << "wire [CH_WIDTH -1:0] mbs_och_0_n;\n";
        }
        if (!top)
            o << "wire temp_" << i << "_1_n;\n"
              << "wire temp_" << i << "_2_n;\n";
        // The sign of a sample sits in its top bits, so just the top slice of signed data uses the
        // _s module. The suffixes must match the module names that write_mbs_slice_modules gives
        // its files.
        o << verilog_ident(module_name + (top && saved_unsigned == 0 ? "_s" : "_u")) << " U" << i
          << "_n (.clk(clk),\n";
        auto line = [&](const std::string &text) { o << slice_indent << text << "\n"; };
        line(".rst(rst),");
        // With 4-bit slices, slice 1 takes data_in[7:4].
        line(".data_in(data_in[" + std::to_string((i + 1) * sw - 1) + ":" + std::to_string(sw * i) +
             "]),");
        if (arch_no_ctrl == 0)
            line(".clk_en(clk_en),");
        if (reload) {
            line(".coef_we(coef_we), ");
            line(".coef_in(coef_in), ");
            if (arch_coef_store > 0 && arch_reload_coef_sgl_clock == 0)
                o << std::string(19, ' ') << ".coef_in_clk(coef_in_clk), \n";
        }
        if (num_sets > 1)
            line(".coef_set(coef_set), ");
        if (reload && num_sets >= 2)
            line(".coef_set_in(coef_set_in), ");
        if (top && num_ch > 1) {
            line(".input_ch_id(input_ch_id), ");
            line(".output_ch_id(mbs_och_0_n), ");
        }
        line(".fir_result(fir_res_" + std::to_string(i) + "_n),");
        // The top slice alone drives rdy_to_ld and the done of the core; the lower slices end in
        // the temp wires. The done connection closes the list and so carries no comma.
        if (top) {
            line(".rdy_to_ld(rdy_to_ld),");
            line(".done(mbs_done_n)");
            o << " );\n";
        } else {
            line(".rdy_to_ld(temp_" + std::to_string(i) + "_1_n),");
            line(".done(temp_" + std::to_string(i) + "_2_n)");
            o << ");\n";
        }
    }
    in_bit_width = saved_width;
    data_unsigned = saved_unsigned;
    // Run again with the full data width, because the slice calls above left a slice's width in
    // out_bit_width.
    calc_accum_width();
}

void struct_writer_fir::write_mbs_fill()
{
    std::ostream &o = net();
    const int n = arch_num_mbs;
    const int sw = mbs_slice_width;
    const int wt = mbs_top_width, wl = mbs_low_width, wm = std::max(wt, wl);
    // The slice-sum tree adds signed words.  An unsigned slice result
    // fills its width, so every aligned word gets one more bit, a zero on
    // top: read as it stood, a top slice in the upper half of its range
    // was taken as negative.
    const int spare = mbs_fill_spare();
    for (int i = 0; i < n; ++i) {
        const bool top = i == n - 1;
        const int wi = top ? wt : wl;
        // r zeros on the right give the slice its weight, l bits on the left bring the words to
        // one length. Their sum is (n - 1) * sw for each i: with 4 slices of 4 bits, slice 1 has r
        // = 4 and l = 8.
        const int r = sw * i, l = (n - 1 - i) * sw;
        const std::string is = std::to_string(i);
        if (i > 0)
            o << "wire [" << r - 1 << ":0] mbs_fill_rt_" << i << "_n;\n";
        if (!top)
            o << "wire [" << l - 1 << ":0] mbs_fill_lt_" << i << "_n;\n";
        o << "wire [" << l + r + wm + spare - 1 << ":0] mbs_fill_" << i << "_n;\n";
        if (i > 0)
            o << "assign mbs_fill_rt_" << i << "_n = " << r << "'d0;\n";
        // The left part repeats the top bit of the slice result, which keeps a negative result
        // negative in the longer word. If the taps stay unsigned, the result has no sign and zeros
        // go in.
        if (!top && l > 0)
            for (int j = 0; j < l; ++j) {
                o << "assign mbs_fill_lt_" << i << "_n[" << j << "] = ";
                // A reload may bring negative taps, whatever the first were.
                if (taps_stay_unsigned())
                    o << "1'b0;\n";
                else
                    o << "fir_res_" << i << "_n[" << wi - 1 << "];\n";
            }
        const std::string zeros = spare > 0 ? "1'b0, " : "";
        // Slice 0 has weight 1, so no mbs_fill_rt_0_n is declared and the concatenation must leave
        // it out.
        if (i == 0 && !top) {
            o << "assign mbs_fill_" << 0 << "_n = {" << zeros << "mbs_fill_lt_" << 0
              << "_n, fir_res_" << 0 << "_n};\n";
        } else if (!top) {
            o << "assign mbs_fill_" << i << "_n = {" << zeros << "mbs_fill_lt_" << i
              << "_n, fir_res_" << i << "_n, mbs_fill_rt_" << i << "_n};\n";
        } else {
            o << "assign mbs_fill_" << i << "_n = {" << zeros;
            // Brings a top result narrower than the widest slice up to wm bits: with zeros when
            // the words carry the spare bit, else with its own top bit.
            const std::string fill =
                spare > 0 ? zeros : "fir_res_" + is + "_n[" + std::to_string(wi - 1) + "], ";
            for (int k = 0; k < wm - wi; ++k)
                o << fill;
            o << "fir_res_" << i << "_n, mbs_fill_rt_" << i << "_n};\n";
        }
    }
}

void struct_writer_fir::write_mbs_adder_tree()
{
    std::ostream &o = net();
    const int n = arch_num_mbs;
    int_result_width = (n - 1) * mbs_slice_width + mbs_low_width + mbs_fill_spare();
    tree_gen &t = tree2;
    // This name, the separators and the prefix and suffix below form the net names in the text.
    // mbs_fill_ and _n must spell the words that write_mbs_fill declares.
    t.set_tree_name("mbs_atree");
    t.set_num_inputs(n);
    t.set_in_width(int_result_width);
    t.set_level_sep("_l_");
    t.set_node_sep("_n_");
    t.set_result_name("mbs_atree_res");
    t.set_in_prefix("mbs_fill_");
    t.set_in_suffix("_n");
    t.set_inst_prefix("Uadd");
    t.set_pipe_depth(1);
    std::string text;
    const bool three = three_input_family(device_family);
    // Three-input adders widen their result by two bits; nodes without
    // that growth would cut the sum and leave the top of fir_result
    // undriven.
    t.set_width_growth(three ? 2 : 0);
    if (three) {
        t.set_ports3("ain", "bin", "cin", "res");
        t.set_cell_name_l0("tsadd_lpm_cen");
        t.set_cell_name_l1("tsadd_lpm_cen");
        t.set_cell_name("tsadd_cen");
        t.gen_tree3(text);
    } else {
        t.set_ports2("ain", "bin", "res");
        t.set_cell_name_l0("sadd_lpm_cen");
        t.set_cell_name_l1("sadd_lpm_cen");
        t.set_cell_name("sadd_lpm_cen");
        t.gen_tree2(text);
    }
    o << text;
    write_mbs_result_delay();
    if (out_trim != 1) {
        o << "assign fir_result = mbs_atree_res[ACCUM_WIDTH-1:0];\n";
    } else {
        // write_output_tail follows with fir_int_res already declared and driven;
        // mcv_writer::write_mcv_result prepares the same net before the same call.
        o << "wire [" << out_bit_width - 1 << ":0] fir_int_res;\n"
          << "assign fir_int_res = mbs_atree_res[ACCUM_WIDTH-1:0];\n";
        write_output_tail();
    }
}

void struct_writer_fir::write_mbs_result_delay()
{
    std::ostream &o = net();
    // The tree adds one enabled clock a level after the slices capture;
    // a slice holds its result for a word of wp enabled clocks, so at the
    // top slice's done the tree still shows the result of the done that
    // many words before.  The first dones give the tree's zero start and
    // are dropped, and the output channel is that of the earlier done.
    const int fan_in = three_input_family(device_family) ? 3 : 2;
    // Rounds up at each level: 4 slices need two levels with two-input adders, and also two with
    // three-input ones (4, 2, 1).
    int levels = 0;
    for (int m = arch_num_mbs; m > 1; m = (m + fan_in - 1) / fan_in)
        ++levels;
    const bool sym = coef_symmetry == 1 || coef_symmetry == 2;
    const int wp = std::max(mbs_slice_width + (sym ? 1 : 0), 1);
    // Levels rounded up to whole words: 8 slices of 2 bits without symmetry have 3 levels and wp =
    // 2, so 2 words. A single slice has no level, no stage, and done passes straight through.
    const int words = (levels + wp - 1) / wp;
    auto stage = [&](const std::string &name, int width, const std::string &in,
                     const std::string &out) {
        o << "tdl_da_lc " << name << " (.clk(clk), .clk_en(mbs_done_n), .rst(rst), .data_in(" << in
          << "), .data_out(" << out << "));\n"
          << "defparam " << name << ".WIDTH = " << width << ";\n";
    };
    // The valid chain shifts a 1 in at each mbs_done_n, so its last stage is high after words
    // dones. The channel number runs through as many stages and stays with its result.
    for (int j = 0; j < words; ++j) {
        const std::string v = "mbs_vld_" + std::to_string(j) + "_n";
        o << "wire " << v << ";\n";
        stage("U" + v, 1, j == 0 ? "1'b1" : "mbs_vld_" + std::to_string(j - 1) + "_n", v);
        if (num_ch > 1) {
            const std::string c = "mbs_och_" + std::to_string(j + 1) + "_n";
            o << "wire [CH_WIDTH -1:0] " << c << ";\n";
            stage("U" + c, ceil_log2(num_ch), "mbs_och_" + std::to_string(j) + "_n", c);
        }
    }
    o << "assign done = mbs_done_n"
      << (words > 0 ? " & mbs_vld_" + std::to_string(words - 1) + "_n" : "") << ";\n";
    if (num_ch > 1)
        o << "assign output_ch_id = mbs_och_" << words << "_n;\n";
}

void struct_writer_fir::write_mbs_slice_modules()
{
    end_netlist_file();
    const std::string saved_base = base_name;
    const int saved_width = in_bit_width, saved_unsigned = data_unsigned;
    const int saved_out = out_bit_width, saved_trim = out_trim;
    // The writers called below work from these members, so the whole object poses as a serial core
    // with the slice's data width until the members are put back.
    in_bit_width = mbs_slice_width;
    arch_struct_sel = ARCH_SERIAL;
    for (int signed_slice = 0; signed_slice < 2; ++signed_slice) {
        data_unsigned = signed_slice == 1 ? 0 : 1;
        calc_accum_width();
        // A slice hands over its full result, since trimming is done once, on the sum in the top
        // module.
        out_trim = 0;
        module_name = core_name + (signed_slice == 1 ? "_s" : "_u");
        open_netlist_file(directory + module_name + ".v");
        write_top_module();
        // A slice is a whole serial core: without its trees, accumulator
        // and control nothing would drive its result.
        if (table_family(device_family)) {
            write_delay_lines();
            write_da_luts();
            write_da_adder_trees();
            write_accumulator_and_result();
            write_control();
        }
        close_netlist_file();
        // Set again so that the second module starts from the slice width, whatever the writers
        // left in in_bit_width.
        in_bit_width = mbs_slice_width;
    }
    out_bit_width = saved_out;
    in_bit_width = saved_width;
    out_trim = saved_trim;
    arch_struct_sel = ARCH_MBS;
    base_name = saved_base;
    data_unsigned = saved_unsigned;
    // The loop ends with the _s name; cutting at the last underscore turns fir_s back into fir.
    const std::string::size_type at = module_name.rfind('_');
    if (at != std::string::npos)
        module_name = module_name.substr(0, at);
}
