// Adder trees, accumulation, result and control of the serial and
// parallel distributed-arithmetic cores.
#include "struct_writer_fir.h"

#include "../fir_math.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace {

// ceil(log_base(x)) in double, truncated; 0 for x <= 1.
int ceil_log(double x, double base)
{
    if (!(x > 1))
        return 0;
    // Used as a count of tree levels: four inputs in base 3 give ceil(1.26) = 2.
    return trunc_to_int(std::ceil(std::log10(x) / std::log10(base)));
}

int ceil_div(int a, int b)
{
    // Rounds up for a non-negative a and a positive b: 4 over 3 gives 2.
    return (a + b - 1) / b;
}

bool newer_family(int code, bool with_21)
{
    // Code 21 counts only on request: the accumulator growth asks for it, the serial tree width
    // does not.
    return code == 10 || code == 20 || (with_21 && code == 21) || code == 30 || code == 31 ||
           code == 32 || code == 40;
}

} // namespace

// Programs the generator for one tree of the DA core and returns its text.
// Inputs, names and width are set by the caller before.
std::string struct_writer_fir::run_tree(bool final_tree)
{
    const std::string two = adder_pipeline == 0 ? "sadd_c_cen" : "sadd_lpm_cen";
    const std::string three = adder_pipeline == 0 ? "tsadd_c_cen" : "tsadd_lpm_cen";
    tree.set_pipe_depth(adder_pipeline);
    // adder_growth is set at the top of write_da_adder_trees, so that has to happen before any
    // tree is run.
    tree.set_width_growth(adder_growth);
    std::string text;
    // Type 4 uses three-input cells throughout. Type 5 has two-input cells on level 0 and
    // three-input cells above, except in the final tree of a parallel core, which is all
    // three-input. For types 3, 4 and 5 write_control counts pipeline levels by the same split, so
    // a change here must be matched there or its delays no longer fit the trees.
    if (adder_type == 4 || (adder_type == 5 && final_tree && arch_struct_sel == ARCH_PARALLEL)) {
        tree.set_ports3("ain", "bin", "cin", "res");
        tree.set_cell_name_l0(three);
        tree.set_cell_name_l1(three);
        tree.set_cell_name(three);
        tree.gen_tree3(text);
    } else if (adder_type == 5) {
        tree.set_ports3("ain", "bin", "cin", "res");
        tree.set_cell_name_l0(two);
        tree.set_cell_name_l1(three);
        tree.set_cell_name(three);
        tree.gen_tree23(text);
    } else {
        tree.set_ports2("ain", "bin", "res");
        tree.set_cell_name_l0(two);
        tree.set_cell_name_l1(two);
        tree.set_cell_name(two);
        tree.gen_tree2(text);
    }
    return text;
}

// The register between a serial core's tree and its accumulator.  The
// accumulator counts enabled clocks, so in a clock-enabled core this
// register must hold through clk_en gaps too: an always-loading mac_tl
// there would hand the accumulator one tree sum early after every gap.
void struct_writer_fir::write_serial_tree_register(const char *in, int width)
{
    std::ostream &o = net();
    if (ctrl_flag == 1)
        o << "tdl_da_lc Umtl (.clk(clk), .clk_en(clk_en), .rst(1'b0),\n"
          << "             .data_in(" << in << "),\n"
          << "             .data_out(atree_res));\n"
          << "defparam Umtl.WIDTH = " << width << ";\n\n";
    else
        o << "mac_tl Umtl (.clk(clk), \n"
          << "             .data_in(" << in << "),\n"
          << "             .data_out(atree_res));\n"
          << "defparam Umtl.DATA_WIDTH = " << width << ";\n\n";
}

// Writes the path from the LUT outputs to the registered sum atree_res. For a parallel core it
// also sets int_result_width, which write_accumulator_and_result reads, so this method has to run
// first; a serial core gets that width in the later method.
void struct_writer_fir::write_da_adder_trees()
{
    std::ostream &o = net();
    const int p_count = num_lut_parts;
    adder_growth = (adder_type == 4 || adder_type == 5) ? 2 : 1;
    // Three-input trees report the width less their growth; a core whose
    // sums need more keeps the tree's full width.
    auto atree_top = [&](int tree_width) {
        // r is a top bit index, not a width. With a tree width of 20 and a growth of 2, r is 18
        // and the sum keeps 19 bits; if 20 bits are needed, r becomes 19. With a growth of 1 both
        // branches give the full width.
        int r = tree_width - adder_growth;
        if (sum_bits_needed > r + 1)
            r = tree_width - 1;
        return r;
    };
    if (arch_struct_sel == ARCH_SERIAL) {
        // One partition needs no adder, so the LUT output goes straight into the register, and
        // later stages find atree_res under the same name either way.
        if (p_count <= 1) {
            o << "wire [" << lut_width - 1 << ":0] atree_res;\n";
            write_serial_tree_register("lut_val_0_n", lut_width);
        } else {
            tree.set_num_inputs(p_count);
            tree.set_in_width(lut_width);
            tree.set_level_sep("l_");
            tree.set_node_sep("_n_");
            tree.set_in_suffix("_n");
            tree.set_tree_name("tree_");
            tree.set_result_name("mac_res");
            tree.set_in_prefix("lut_val_");
            tree.set_inst_prefix("Uadd");
            o << run_tree(false);
            // The width is read back only after run_tree has generated the tree.
            int r = atree_top(tree.get_result_width());
            // The increment widens the atree_res wire and the register together, since both are
            // derived from r.
            if (newer_family(device_family, false))
                ++r;
            o << "wire [" << r << ":0] atree_res;\n";
            write_serial_tree_register("mac_res", r + 1);
        }
    } else if (arch_struct_sel == ARCH_PARALLEL) {
        const int w = in_bit_width;
        const int lw = lut_width;
        int partial_width = 0;
        for (int p = 0; p < p_count; ++p) {
            o << "\n\n// ---- partial product adder tree ----\n\n";
            for (int b = 0; b < w; ++b)
                o << "wire [" << lw + w - 2 << ":0] lut_" << p << "_bit_" << b << "_fill;\n";
            // Aligns the LUT value of data bit b to its weight: w - 1 - b copies of the sign bit
            // in front, b zeros behind. Every term is then lw + w - 1 bits wide; with lw = 6, w =
            // 4 and b = 1 that is 2 + 6 + 1 = 9.
            for (int b = 0; b < w; ++b) {
                const std::string val =
                    "lut_val_" + std::to_string(p) + "_n_" + std::to_string(b) + "_pp";
                o << "assign lut_" << p << "_bit_" << b << "_fill = {";
                for (int i = 0; i < w - 1 - b; ++i)
                    o << val << "[" << lw - 1 << "], ";
                o << " " << val;
                // Bit 0 has no zeros behind it, and a constant of width 0 is not legal Verilog.
                if (b > 0)
                    o << ", " << b << "'d0";
                o << " };\n";
            }
            const std::string ps = std::to_string(p);
            // Adds the w aligned terms of partition p. The tree finds its inputs by prefix, index
            // and suffix, so these strings must match the _fill wires above. Its result,
            // lut_val_<p>_n, is in turn what the final tree collects with the prefix lut_val_ and
            // the suffix _n.
            tree.set_num_inputs(w);
            tree.set_in_width(lw + w - 1);
            tree.set_level_sep("_l_");
            tree.set_node_sep("_n_");
            tree.set_in_suffix("_fill");
            tree.set_tree_name("tree_" + ps + "_pp");
            tree.set_result_name("lut_val_" + ps + "_n");
            tree.set_in_prefix("lut_" + ps + "_bit_");
            tree.set_inst_prefix("Uadd_" + ps + "_lut");
            o << run_tree(false);
            // Each partition has the same number and width of inputs, so the width of the last
            // tree stands for all of them.
            partial_width = tree.get_result_width();
        }
        o << "\n\n// ---- final adder tree ----\n\n";
        tree.set_num_inputs(p_count);
        tree.set_in_width(partial_width);
        tree.set_level_sep("_l_");
        tree.set_node_sep("_n_");
        tree.set_in_suffix("_n");
        tree.set_tree_name("fin_atree");
        tree.set_result_name("mac_res");
        tree.set_in_prefix("lut_val_");
        tree.set_inst_prefix("Uadd_cen");
        o << run_tree(true);
        const int r = atree_top(tree.get_result_width());
        o << "wire [" << r << ":0] atree_res;\n"
          << "mac_tl Umtl (.clk(clk), \n"
          << "             .data_in(mac_res),\n"
          << "             .data_out(atree_res));\n"
          << "defparam Umtl.DATA_WIDTH = " << r + 1 << ";\n\n";
        // Recorded so that the result stage knows how many bits of atree_res exist.
        int_result_width = r + 1;
    }
    o << "// ---- Adder Tree Complete ---- \n";
}

// Turns atree_res into fir_int_res and then into fir_result, either through write_output_tail or
// by taking or extending bits here. A serial core accumulates over the data bits first, while a
// parallel core already holds the complete sum.
void struct_writer_fir::write_accumulator_and_result()
{
    std::ostream &o = net();
    const int p_count = num_lut_parts;
    const bool cen = ctrl_flag == 1;
    int g = 0;
    // g is the number of bits by which summing the partitions can widen a LUT value; one partition
    // adds none. For four partitions the two-input formula gives 1 + 1 = 2, and on the listed
    // device codes type 4 gives 2 * 1 + 2 = 4 and type 5 gives 2 * 1 + 1 = 3. For three partitions
    // type 5 gives only 1, which the max lifts to 2.
    if (p_count > 1) {
        if (newer_family(device_family, true) && (adder_type == 4 || adder_type == 5))
            g = 2 * ceil_log(ceil_div(p_count, 3), 3) + (adder_type == 5 ? 1 : 2);
        else
            g = ceil_log(ceil_div(p_count, 2), 2) + 1;
        // The accumulator takes g bits above the LUT width; a sum of P
        // partitions needs ceil(log2 P) of them (the mixed two- and
        // three-input count falls one short at 3 and at 9 partitions).
        g = std::max(g, ceil_log2(p_count));
    }
    if (arch_struct_sel == ARCH_SERIAL) {
        const int wp = in_bit_width;
        const int lw = lut_width;
        // The accumulator passes its lowest bit to the shift register, which collects wp - 1 of
        // them. The inversion input is tied low only for unsigned data with coef_symmetry other
        // than 2; otherwise it follows sa_inv from the control block.
        o << "\n\n"
          << "wire [" << wp - 2 << ":0] shft;\n"
          << "wire [" << lw + g << ":0] accum;\n"
          << "scale_accum" << (cen ? "_cen" : "") << " Usa (" << (cen ? ".gclk_en(clk_en), " : "")
          << " .clk(clk), .rst(sa_rst), "
          << (data_unsigned == 1 && coef_symmetry != 2 ? ".inv(1'b0), " : ".inv(sa_inv), ")
          << ".ain(atree_res), "
          << ".accum_out(accum) );\n"
          << "defparam Usa.WIDTH_A = " << lw + g << ";\n"
          << "\n\n"
          << "ser_shft" << (cen ? "_cen" : "") << " Usershft(" << (cen ? ".gclk_en(clk_en), " : "")
          << " .clk(clk), .rst(1'b0), .ain(accum[0]), .shft_out(shft) );\n"
          << "defparam Usershft.SHIFT_WIDTH = " << wp - 1 << ";\n"
          << "\n\n";
        // The lw + g + 1 accumulator bits and the wp - 1 shifted bits together make the result: lw
        // = 10, wp = 8 and g = 2 give 13 + 7 = 20.
        int_result_width = lw + wp + g;
        o << "wire    [" << lw + wp + g - 1 << ":0] fir_int_res;\n"
          << "scale_shft_comb" << (cen ? "_cen" : "") << " Usscx ("
          << (cen ? ".gclk_en(clk_en), " : "")
          << ".clk(clk), .ce(done_int), .accum(accum), .shft(shft), .res(fir_int_res) );\n"
          << "defparam Usscx.WIDTH_ACCM = " << lw + g + 1 << ";\n"
          << "defparam Usscx.WIDTH_SHFT = " << wp - 1 << ";\n"
          << "defparam Usscx.WIDTH_RES = " << lw + wp + g << ";\n";
    } else if (arch_struct_sel == ARCH_PARALLEL) {
        // Limits the slice to bits that atree_res has; a narrower output takes the low bits.
        const int f = std::min(out_bit_width, int_result_width);
        o << "wire [" << f - 1 << ":0] fir_int_res;\n"
          << "assign fir_int_res = atree_res [" << f - 1 << ":0];\n";
    }
    o << "\n";
    if (out_trim == 1) {
        o << "// ---- Limiting Precision ---- \n";
        write_output_tail();
        o << "\n\n";
    } else {
        const int d = out_bit_width - int_result_width;
        if (d <= 0) {
            o << "assign fir_result = fir_int_res[ACCUM_WIDTH-1:0];\n";
        } else {
            // Sign-extends by repeating the top bit: 20 result bits in a 24-bit output get four
            // copies of bit 19. In a parallel core f equals int_result_width in this case, so that
            // bit exists.
            o << "assign fir_result = {";
            for (int i = 0; i < d; ++i)
                o << "fir_int_res[" << int_result_width - 1 << "],";
            o << " fir_int_res };\n";
        }
    }
    // The serial control block drives done itself. The parallel one drives only done_int and
    // pre_rdy, so the outputs are assigned from those here.
    if (arch_struct_sel == ARCH_SERIAL)
        o << "assign rdy_to_ld = rdy_int;\n";
    else
        o << "wire pre_rdy;\n"
          << "assign rdy_to_ld = pre_rdy;\n"
          << "assign done = done_int;\n";
}

// Instantiates the control block and works out its delay parameters from the pipeline stages the
// other methods put into the data path. The latency is left in ctrl_latency. A change to a
// register or to the tree shape elsewhere has to be reflected in the sums here.
void struct_writer_fir::write_control()
{
    std::ostream &o = net();
    // At least one channel, which gives a channel width of 0; the channel ports are then left out
    // of the instance.
    const int c = std::max(num_ch, 1);
    const int cw = ceil_log2(c);
    const bool sym = coef_symmetry == 1 || coef_symmetry == 2;
    const bool interp = rate_factor > 1 && rate_mode == 1;
    const int p_count = num_lut_parts;
    // Derives rdy_int_ph from rdy_int for an interpolating core. A rate factor of 4 with 8-bit
    // serial data gives SIZE 32, OUT_WIDTH 5 and CNT_VAL 9.
    auto ready_phase = [&](int size, int cnt_val) {
        o << "mr_lrdy_wr udsmrtdl(.clk(clk),\n"
          << "                    .rst(rst),\n"
          << (arch_no_ctrl == 1 ? "                    .clk_en(1'b1),\n"
                                : "                    .clk_en(clk_en),\n")
          << "                    .rdy_to_ld_int(rdy_int),\n"
          << "                    .rdy_out(rdy_int_ph)\n"
          << "                    );\n"
          << "      \t\n"
          << "defparam udsmrtdl.SIZE = " << size << ";   \n"
          << "defparam udsmrtdl.OUT_WIDTH = " << ceil_log2(size) << ";\n"
          << "defparam udsmrtdl.CNT_VAL = " << cnt_val << ";\n";
    };
    if (arch_struct_sel == ARCH_SERIAL) {
        // wp is a divisor and a modulus below, so it must not be 0.
        const int wp = std::max(in_bit_width, 1);
        const int a = sym ? 3 : 2;
        const int b = arch_coef_store > 0 ? 2 : (adder_type != 5 || num_sets > 1) ? 1 : 0;
        int levels = 0;
        // The number of tree levels. Eight partitions take 3 levels for type 3, 2 for type 4, and
        // 2 + 1 = 3 for the mixed tree with its two-input first level. A single partition has no
        // tree and adds no delay.
        if (p_count > 1) {
            if (adder_type == 3)
                levels = ceil_log2(p_count);
            else if (adder_type == 4)
                levels = ceil_log(p_count, 3);
            else
                levels = ceil_log(ceil_div(p_count, 2), 3) + 1;
        }
        const int t = adder_pipeline * levels;
        // A serial core works in words of wp clocks, so the delay is split into a remainder and a
        // word count. With wp = 8 and pipe = 7, pipe_dly is 7, done_dly is 0 and k is 23 / 8 + 1 =
        // 3.
        const int pipe = a + b + t;
        const int pipe_dly = pipe % wp;
        const int done_dly = wp - pipe_dly - 1;
        const int k = (pipe + 2 * wp) / wp + 1;
        // When pipe is a multiple of wp, done_dly wraps to wp - 1 and the hold is one word
        // shorter: pipe = 8 gives k = 4 and a hold of 3.
        const int done_hld = done_dly == wp - 1 ? k - 1 : k;
        o << "ser_ctrl_cen "
          << "Usc (.rst(rst), .clk(clk), .clk_en(clk_en), \n";
        // Ports are connected by name, so data_store_lc only moves this line within the text. A
        // value other than 0 or 1 would leave rdy_int and sym_rst unconnected.
        const char *const ready = "              .rdy_to_ld(rdy_int), .sym_rst(sym_rst), \n";
        if (data_store_lc == 0)
            o << ready;
        o << "              .pre_rdy(pre_rdy), .data_ld(data_ld),\n"
          << "              .sa_rst_out(sa_rst), .ser_inv_out(sa_inv), \n";
        if (c > 1)
            o << "\t\t.input_ch_id(input_ch_id),\n"
              << "\t\t.output_ch_id(output_ch_id),\n";
        if (data_store_lc == 1)
            o << ready;
        o << "              .tdl_ld(tdl_ld), .done_int(done_int), .done(done) ); \n\n";
        auto param = [&](const char *name, int v) {
            o << "defparam Usc." << name << " =" << v << "; \n";
        };
        param("REG_LEN", wp);
        param("PIPE_DLY", pipe_dly);
        // The modulo keeps the delays within one word: with pipe_dly at 0 the reset delay is 0,
        // not wp.
        param("RST_DLY", (wp - pipe_dly) % wp);
        param("INV_DLY", (wp - pipe_dly + 1) % wp);
        param("DONE_DLY", done_dly);
        param("DONE_HLD", done_hld);
        // Enough bits for the values 0 to k; k = 3 needs 2.
        param("DONE_CNT_BIT", ceil_log2(k + 1));
        param("CH_WIDTH", cw);
        param("NUM_CH", c);
        o << "\n";
        // Only the remainder within a word is reported here, whereas the parallel branch reports
        // its full register length.
        ctrl_latency = pipe_dly;
        if (interp)
            ready_phase(rate_factor * wp, wp + 1);
    } else if (arch_struct_sel == ARCH_PARALLEL) {
        const int w = in_bit_width;
        // The delay grows by one clock per channel, plus one when the coefficients are symmetric.
        const int a = c + (sym ? 1 : 0);
        const int b = arch_coef_store > 0                                        ? 2
                      : ((adder_type != 5 && arch_pipeline > 0) || num_sets > 1) ? 1
                                                                                 : 0;
        // l1 counts the levels of a partition's tree over the w data bits, l2 those of the final
        // tree over the partitions. For type 5 only l1 has the two-input first level, as in
        // run_tree.
        int l1, l2;
        if (adder_type == 3) {
            l1 = ceil_log2(w);
            l2 = ceil_log2(p_count);
        } else if (adder_type == 4) {
            l1 = ceil_log(w, 3);
            l2 = ceil_log(p_count, 3);
        } else {
            l1 = ceil_log(ceil_div(w, 2), 3) + 1;
            l2 = ceil_log(p_count, 3);
        }
        // Each tree counts as at least one level, even with a single input. One channel with
        // symmetry, b = 1, adder_pipeline = 1, l1 = 3 and l2 = 2 gives 2 + 1 + 3 + 2 = 8, or 9
        // when interpolating.
        const int reg_len = a + b + adder_pipeline * std::max(1, l1) +
                            adder_pipeline * std::max(1, l2) + (interp ? 1 : 0);
        o << "par_ctrl Uctrl(.rst(rst),\n"
          << "\t\t.clk(clk),\n"
          << "\t\t.clk_en(clk_en),\n"
          << "\t\t.done(done_int),\n"
          << "\t\t.rdy_int(rdy_int),\n";
        if (c > 1)
            o << "\t\t.input_ch_id(input_ch_id),\n"
              << "\t\t.output_ch_id(output_ch_id),\n";
        o << "\t\t.rdy_to_ld(pre_rdy));\n"
          << "defparam Uctrl.REG_LEN = " << reg_len << ";\n"
          << "defparam Uctrl.REG_BIT = " << ceil_log2(reg_len + 1) << ";\n"
          << "defparam Uctrl.CH_WIDTH =" << cw << "; \n"
          << "defparam Uctrl.NUM_CH =" << c << "; \n";
        // Set after the optional interpolation stage has been counted, so ctrl_latency includes
        // it.
        ctrl_latency = reg_len;
        if (interp)
            ready_phase(rate_factor, 2);
    }
}
