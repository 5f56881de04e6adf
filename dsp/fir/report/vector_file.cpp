// The vector file (an impulse stimulus for the design suite's simulator,
// with the handshake and reset patterns of the core) and the constraints
// script that sets the design suite's assignments for the generated cells.
#include "report.h"

#include "../fir_math.h"
#include "../out_file.h"
#include "../settings/para_read.h"
#include "scripts.h"

#include <cmath>

namespace {

// Truncation toward zero into 64 bits; out-of-range values saturate.
long long trunc_ll(double v)
{
    // NaN compares false with every bound, so it would slip past both range tests below and reach
    // the cast, whose result is undefined for it. It is turned into zero first.
    if (std::isnan(v))
        return 0;
    // The 64-bit limit is about 9.22e18, so cutting at 9.0e18 leaves room for rounding in the
    // double and keeps the final cast defined.
    if (v >= 9.0e18)
        return 9000000000000000000LL;
    if (v <= -9.0e18)
        return -9000000000000000000LL;
    return (long long)v;
}

// A name inside a double-quoted Tcl word: escaped, so a design name can
// never run a command when the script is sourced.
std::string tcl_quoted(const std::string &s)
{
    return tcl_word(s);
}

const char *const ssr_remove =
    "set_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -remove -entity \"";
const char *const ssr_set =
    "set_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -entity \"";

} // namespace

// Flattens the settings into the record that both writers below take; tap count, set count and
// latency come from the caller. The base path is cut at its last slash: "out/fir" gives directory
// "out/", module_name "fir_st" and base_name "fir". The constraints writers depend on the "_st"
// ending, since they cut the module name at its last 's'.
vec_setup vec_setup_of(const para_read &p, int num_taps, int num_sets, int ctrl_latency)
{
    vec_setup v;
    const std::string path = p.base_path() + "_st";
    const size_t cut = path.rfind('/');
    v.directory = cut == std::string::npos ? "" : path.substr(0, cut + 1);
    v.module_name = cut == std::string::npos ? path : path.substr(cut + 1);
    const std::string base = p.base_path();
    const size_t bcut = base.rfind('/');
    v.base_name = bcut == std::string::npos ? base : base.substr(bcut + 1);
    v.arch_struct_sel = p.arch_struct_sel;
    v.in_bit_width = p.in_bit_width;
    v.coef_symmetry = p.is_sym;
    v.arch_num_mbs = p.arch_num_mbs;
    v.num_cycles = p.num_cycles;
    v.rate_ctrl = p.rate_ctrl;
    v.rate_mode = p.poly_type;
    v.rate_factor = p.poly_fact;
    v.poly_type = p.poly_type;
    v.num_taps = num_taps;
    v.ctrl_latency = ctrl_latency;
    v.arch_no_ctrl = p.arch_no_ctrl;
    v.arch_reload_coef = p.arch_reload_coef;
    v.coef_mem_width = p.coef_mem_width;
    v.coef_bit_width = p.coef_bit_width;
    v.arch_coef_store = p.arch_coef_store;
    v.num_sets = num_sets;
    v.out_width = p.fir_bit_width;
    // Trimming is on when the full-width check is 0. The lose counts are copied regardless, so
    // readers must test out_trim before they subtract them.
    v.out_trim = p.user_out_full_chk == 0 ? 1 : 0;
    v.out_lose_lsb = p.user_out_lose_lsb;
    v.out_lose_msb = p.user_out_lose_msb;
    v.num_ch = p.num_ch;
    v.poly_fact = p.poly_fact;
    v.not_mcv_decimation = p.polyphase_core;
    v.use_dsp_block = p.use_dsp_block;
    v.data_store_code = p.data_store_code;
    return v;
}

// Cutting at the last 's' drops the "st" of the suffix and keeps the underscore: "fir_st" becomes
// "fir_" and the result is "fir_constraints.tcl" in the same directory. A name without an 's' is
// used whole.
std::string report_constraints_path(const vec_setup &v)
{
    const size_t s = v.module_name.rfind('s');
    const std::string stem = s == std::string::npos ? v.module_name : v.module_name.substr(0, s);
    return v.directory + stem + "constraints.tcl";
}

// The script defines one procedure and calls it on its last line, so sourcing the file applies it.
// Inside, old assignments are removed before new ones are set. The text varies with the module
// name, data_store_code, num_ch and use_dsp_block; the rest is fixed.
void report_write_constraints_tcl(const vec_setup &v)
{
    const size_t s = v.module_name.rfind('s');
    const std::string entity =
        tcl_quoted((s == std::string::npos ? v.module_name : v.module_name.substr(0, s)) + "st");
    const std::string hashes(96, '#');
    out_file f(report_constraints_path(v));
    f << "# This file contains the necessary constraints to achieve FIR size and speed\n"
      << "# requirements.  It is machine generated and should not be modified.\n"
      << "\n"
      << "proc add_fir_constraints {args} {\n"
      << "\n"
      << "\tpackage require ::halvern::project\n"
      << "\tpackage require ::halvern::flow\n"
      << "\n\n"
      << "\t# Compiler Assignments remove\n";
    for (const char *e : {"tdl_da_lc", "lc_tdl_doro", "lc_tdl_doro_cen", "sadd_lpm", "tsadd_lpm",
                          "sadd_lpm_cen", "tsadd_lpm_cen", "sadd_cen", "tsadd_cen", "lc_tdl_mr",
                          "lc_tdl_en", "sadd_reg_top", "sadd_lpm_cen", "tsadd_reg_top_cen"})
        f << "\t" << ssr_remove << e << "\"\n";
    f << "\tset_global_assignment -name \"DSP_BLOCK_BALANCING\" -remove -entity \"" << entity
      << "\"\n";
    f << "\t" << ssr_remove << "mlu_nd_lc\"\n";

    std::string note =
        "# uncomment the following lines if you want to disable shift register recognition";
    // Padding to 95 characters puts the closing '#' in column 96, flush with the 96-character
    // rules above and below.
    note.resize(95, ' ');
    f << "\t" << hashes << " \n"
      << "\t" << note << "# \n"
      << "\t" << hashes << " \n";
    // These pairs are written as Tcl comments, so sourcing the script leaves the cells alone until
    // a user uncomments them.
    for (const char *e : {"msft_data", "msft_data_reseq", "msft_data_reseq_mc", "msft_reseq_mc"}) {
        f << "\t#" << ssr_remove << e << "\"\n";
        f << "\t#" << ssr_set << e << "\" \"OFF\" \n";
    }
    f << "\t" << hashes << " \n"
      << "\t\n";

    // With a nonzero storage code and at least three channels, shift register recognition is
    // switched on for the delay line cell, and its duplicate registers are kept. Two channels, or
    // code 0, take the other branch and switch recognition off.
    if (v.data_store_code != 0 && v.num_ch >= 3)
        f << "\t" << ssr_set << "tdl_da_lc\" \"ON\" \n"
          << "\tset_global_assignment -name \"REMOVE_DUPLICATE_REGISTERS\" -entity \"tdl_da_lc\" \"OFF\" \n";
    else
        f << "\t" << ssr_set << "tdl_da_lc\" \"OFF\" \n";

    for (const char *e :
         {"sadd_lpm", "tsadd_lpm", "sadd_lpm_cen", "tsadd_lpm_cen", "sadd ", "tsadd",
          "lc_tdl_doro ", "lc_tdl_mr", "lc_tdl_en", "lc_tdl_doro_cen", "sadd_reg_top_cen",
          "tsadd_reg_top_cen", "sadd_cen", "sadd_reg_top", "tsadd_reg_top", "tsadd_lpm_reg_top_cen",
          "sadd_lpm_reg_top_cen", "mlu_nd_lc"})
        f << "\t" << ssr_set << e << "\" \"OFF\"\n";

    // Any other code yields null and no new balancing assignment is written. The removal earlier
    // in the script then stands, which leaves the tool's default.
    const char *mode = v.use_dsp_block == 0   ? "LOGIC ELEMENTS"
                       : v.use_dsp_block == 1 ? "DSP BLOCKS"
                       : v.use_dsp_block == 2 ? "AUTO"
                                              : nullptr;
    if (mode)
        f << "\tset_global_assignment -name \"DSP_BLOCK_BALANCING\" -entity \"" << entity << "\" \""
          << mode << "\"\n";
    f << "}\n"
      << "add_fir_constraints\n";
    f.close();
}

// Writes "<base_name>.vec" into the working directory, without v.directory. Times are in ns and
// mostly built from h, half a clock period. The record is not const because the clocks per input
// and output are stored back into it for the caller.
void report_write_vec_file(vec_setup &v, float period)
{
    const double T = double(period), h = T * 0.5;
    long long li;
    // Clocks per sample. A serial core spends one clock per input bit, plus one for symmetric
    // coefficients, where the sum of two samples is a bit wider: 8 bits give 9. With two serial
    // units the same input gives 8 / 2 + 1 = 5. A unit count of zero is guarded against the
    // division.
    switch (v.arch_struct_sel) {
    case ARCH_SERIAL:
        li = v.in_bit_width + (v.coef_symmetry != 0 ? 1 : 0);
        break;
    case ARCH_MBS:
        li = (v.arch_num_mbs != 0 ? v.in_bit_width / v.arch_num_mbs : 0) +
             (v.coef_symmetry != 0 ? 1 : 0);
        break;
    case ARCH_PARALLEL:
        li = 1;
        break;
    case ARCH_MCV:
        li = v.num_cycles;
        break;
    default:
        li = 0;
        break;
    }
    v.clocks_per_input = v.clocks_per_output = int(li);
    const long long lo = li;
    const bool hs = v.rate_ctrl == 0;

    const long long A = hs ? trunc_ll(20 * T) : 0;
    // One sample period in whole ns, rounded up so that it is not shorter than the clocks it
    // covers: 9 clocks of 2.5 ns are 22.5, so B is 23. In rate mode 1 it is stretched by the rate
    // factor.
    long long B = trunc_ll(std::ceil(T * double(li)));
    if (v.rate_mode == 1)
        B *= v.rate_factor;
    // The run lasts one sample period per tap plus 100 more, so the impulse has time to pass
    // through the whole filter.
    const long long C = (long long)(v.num_taps + 100) * B;
    const double D = double(B) * h + 25 * h + double(A);
    const double stop = double(A) + double(C) + D;

    out_file f(v.base_name + ".vec");
    f << "% units default to ns %\n"
      << "START 0 ;\n"
      << "STOP " << stop << " ;\n"
      << "INTERVAL " << h << " ;\n"
      << "INPUTS clk ;\n"
      << "PATTERN\n"
      << "0 1 ;           % relative vector values %\n"
      << "                % CLOCK ticks every INTERVAL %\n";

    // X is the time the impulse rises. Without handshake it is D; with handshake it moves behind
    // the first input enable.
    double X = D;
    if (hs) {
        const long long D0 = trunc_ll(D);
        const long long F = D0 + trunc_ll(32 * h);
        // Width of an enable pulse, one clock in whole ns. For a 10 ns clock, h is 5, F is D0 +
        // 160 and X is F + 20.
        const long long Tc = trunc_ll(2 * h);
        X = double(F) + 4 * h;
        const double E = double(F) + 4 * h + double(C) + double(A);
        long long R;
        // First output enable, counted from F + 4h and scaled by the clocks per output. For a
        // latency of 4, a 10 ns clock and one clock per output, the first form adds (2 * 4 + 16) *
        // 5 = 120 ns and the second (4 + 16) * 10 = 200 ns.
        if ((v.arch_struct_sel == ARCH_PARALLEL && v.poly_type == 0) || v.poly_type == 2)
            R = trunc_ll(double(F) + 4 * h + (2.0 * v.ctrl_latency + 16) * h * double(lo));
        else
            R = trunc_ll(double(v.ctrl_latency + 16) * double(trunc_ll(T)) * double(lo) +
                         double(F) + 4 * h);

        f << "INPUTS pld_rst;\n"
          << "PATTERN\n"
          << "0>    0\n"
          << h << ">   1\n"
          << 4 * h << ">  0 ;\n";

        // A pulse every sample period; a period below one ns still moves
        // on, so the train always ends.
        auto train = [&](long long start, long long per, const char *low) {
            const long long step = per < 1 ? 1 : per;
            // A pulse is written if its falling edge still lies before E, so the train cannot end
            // with the signal stuck high.
            for (long long t = start; double(t + Tc) < E; t += step)
                f << t << ">  1\n" << t + Tc << low << "\n";
            f << ";\n";
        };
        f << "INPUTS en_in;\n"
          << "PATTERN\n"
          << "0>    0\n"
          << D0 << ">  1 \n"
          << F << ">  0 \n";
        // At one sample per clock a one-clock pulse would meet the next one without falling, so
        // the enable is simply held high from F on.
        if (li == 1)
            f << F << ">  1 ;\n";
        else
            train(F, trunc_ll(double(li) * T), ">  0");

        f << "INPUTS en_out;\n"
          << "PATTERN\n"
          << "0>    0\n";
        if (lo == 1)
            f << R << ">  1 ;\n";
        else
            train(R, trunc_ll(double(lo) * T), "> 0");
    }

    // Reset falls at 19h + A. The impulse start D holds 25h + A plus a further term, so the core
    // is out of reset before data arrives.
    f << "INPUTS rst;\n"
      << "PATTERN\n"
      << "0>    1\n"
      << h << ">    1\n"
      << 19 * h + double(A) << ">  0 ;\n";

    // The impulse is the value 1 held for one sample period B, with zeros before and after, so the
    // result shows the coefficients in turn.
    f << "INPUTS data_in[" << v.in_bit_width - 1 << "..0];\n"
      << "PATTERN         % test Inpluse %\n"
      << "0>     0\n"
      << X << ">  1\n"
      << X + double(B) << ">  0       % absolute time vector values %\n"
      << ";\n";

    if (v.arch_no_ctrl == 0 || v.rate_ctrl == 0)
        f << "INPUTS clk_en;\n"
          << "PATTERN\n"
          << "0>    1;\n";

    // The reload ports exist in this variant and are tied to 0, so no write takes place and the
    // built-in coefficients stay. An MCV core takes whole coefficients on coef_in; the other
    // structures take memory words, hence the two widths.
    if (v.arch_reload_coef == 1) {
        const int w = v.arch_struct_sel == ARCH_MCV ? v.coef_bit_width : v.coef_mem_width;
        f << "INPUTS coef_we;\n"
          << "PATTERN\n"
          << "0> 0 \n"
          << ";\n"
          << "INPUTS coef_in[" << w - 1 << "..0];\n"
          << "PATTERN\n"
          << "0> 0 \n"
          << ";\n";
        if (v.arch_coef_store > 0)
            f << "INPUTS coef_in_clk;\n"
              << "PATTERN\n"
              << "1 0 ;           % relative vector values %\n"
              << "                % coef_in_clk is not depend on clock %\n";
    }

    // Set 0 is selected for the whole run. A one-bit select is declared as a plain signal without
    // a range; a three-bit one becomes [2..0].
    if (v.num_sets > 1) {
        const int ssw = ceil_log2(v.num_sets);
        auto set_port = [&](const char *name) {
            if (ssw == 1)
                f << "INPUTS " << name << ";\n";
            else
                f << "INPUTS " << name << "[" << ssw - 1 << "..0];\n";
            f << "PATTERN\n"
              << "0> 0 \n"
              << ";\n";
        };
        set_port("coef_set");
        if (v.arch_reload_coef == 1)
            set_port("coef_set_in");
    }

    // Highest index of the result bus. A 20-bit result that loses 3 low and 2 high bits gives 19 -
    // 5 = 14, so the bus is [14..0].
    int top = v.out_width - 1;
    if (v.out_trim == 1)
        top -= v.out_lose_lsb + v.out_lose_msb;
    f << "OUTPUTS fir_result[" << top << "..0];\n"
      << "OUTPUTS done;\n"
      << "OUTPUTS rdy_to_ld;\n";

    int n = v.num_ch;
    // A polyphase core sees the channels divided by the rate factor: 8 channels at factor 4 count
    // as 2 here. If one or none remains, no channel number ports are declared.
    if (v.not_mcv_decimation == 1 && v.poly_type > 0 && v.poly_fact != 0)
        n /= v.poly_fact;
    if (n > 1) {
        const int cw = ceil_log2(n);
        f << "OUTPUTS input_ch_id[" << cw - 1 << "..0];\n"
          << "OUTPUTS output_ch_id[" << cw - 1 << "..0];\n";
    }
    if (v.arch_struct_sel == ARCH_MCV && v.arch_coef_store == 0)
        f << "OUTPUTS coef_ld;\n";
    f.close();
}
