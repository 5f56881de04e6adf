// Verilog identifiers for names made from the design file.
#include "verilog_name.h"

#include "hdlwords.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

// The cells of the FIR cell library that the netlists instantiate, by
// every name they write (the variants too).  A design module of such a
// name would be a second module of that name beside the library's.
const char *const cells[] = {
    "addr_cnt_dn",
    "addr_cnt_dn_poly",
    "addr_cnt_up",
    "coef_in_conv",
    "decoder_we",
    "delay",
    "delay_cen",
    "delay_mul",
    "delay_mul_cen",
    "delay_mux",
    "delay_mux_mch_odd",
    "delay_mux_mch_odd_mcv",
    "delay_trig",
    "delay_trig_cen",
    "eab_tdl_doro",
    "eab_tdl_doro_mram",
    "eab_tdl_pfx",
    "lc_store",
    "lc_store_cen",
    "lc_tdl_doro_cen",
    "mac_tl",
    "maccum_cen",
    "mcv_ctrl_deci",
    "mcv_ctrl_nc",
    "md_sink_mod",
    "md_sink_mod_bin",
    "md_sink_mod_par",
    "md_src_mod",
    "md_src_mod_par",
    "mlu_inf_1reg",
    "mlu_inf_2reg",
    "mlu_nd",
    "mlu_nd_lc",
    "mr_acc_ctrl_cen_wr",
    "mr_accum_wr",
    "mr_decoder_we_wr",
    "mr_dnc_wr",
    "mr_lcdelay_wr",
    "mr_lcstore_wr",
    "mr_lrdy_wr",
    "mr_mux_2to1_cen_wr",
    "mr_ser_shift_wr",
    "mr_upc_reload_wr",
    "mr_upc_wr",
    "msft",
    "msft_data",
    "msft_data_reseq",
    "msft_lt_128",
    "msft_lt_32",
    "msft_mem",
    "msft_mem_coef",
    "msft_mem_mcoef",
    "msft_mem_pfx",
    "msft_mem_reseq",
    "msft_mem_reseq_pfx",
    "mux_16",
    "mux_16_cen",
    "mux_2to1_cen",
    "mux_2to1_comb",
    "par_ctrl",
    "par_ld_ser_tdl_nc",
    "par_ld_ser_tdl_wr",
    "ram_lut",
    "ram_lut_cen",
    "rnd_dat",
    "rom_6_lut",
    "rom_6_lut_r",
    "rom_6_lut_r_cen",
    "rom_lut",
    "rom_lut_r",
    "rom_lut_r_cen",
    "rom_mset_lut",
    "rom_mset_lut_r",
    "rom_mset_lut_r_cen",
    "rom_mset_lut_r_cen_wr",
    "rom_mset_lut_r_wr",
    "rom_mset_lut_wr",
    "sadd",
    "sadd_c_cen",
    "sadd_cen",
    "sadd_lpm",
    "sadd_lpm_cen",
    "sadd_lpm_reg_top_cen",
    "sadd_reg_top_cen",
    "sat_dat",
    "scale_accum",
    "scale_accum_cen",
    "scale_shft_comb",
    "scale_shft_comb_cen",
    "scv_ctrl",
    "scv_ctrl_deci",
    "ser_ctrl_cen",
    "ser_shft",
    "ser_shft_cen",
    "ser_shift",
    "shift_in",
    "slave2slave",
    "ssub",
    "ssub_cen",
    "sym_add_ser_cen",
    "sym_sub_ser_cen",
    "tdl_da_lc",
    "tsadd_c_cen",
    "tsadd_cen",
    "tsadd_lpm_cen",
    "tsadd_lpm_reg_top_cen",
    "tsadd_reg_top_cen",
    "u2ssub",
    "u2ssub_cen",
    "uadd",
    "uadd_cen",
    "wr_en_gen",
};

// The helper modules of the project's behavioural models of those cells,
// which the README's compile line reads with them: a design module of
// such a name is declared twice there too.
const char *const model_helpers[] = {
    "fir_adder_pipe", "fir_hex_mem", "fir_init_file_check", "fir_mcv_chan", "fir_mcv_deci_ctrl",
    "fir_mcv_hex",    "fir_mcv_reg", "fir_mcv_seq",         "fir_mcv_trig", "fir_preadd",
    "fir_sadd2",      "fir_sadd3",   "fir_ser_addsub",      "x_probe",
};

// Turns arbitrary names and texts into forms that Verilog source accepts, and tells whether a name
// is already taken by a library cell or a model helper. verilog_ident returns a name unchanged
// when is_simple_verilog_ident accepts it and otherwise writes it as an escaped identifier;
// verilog_string does the matching work for the inside of a string literal. The two name tables
// are searched linearly by this template, which takes each array by reference so that its length
// comes from the type and the tables need no end marker. The comparison is by characters, not by
// pointer.
template <size_t N> bool listed(const char *const (&list)[N], const std::string &name)
{
    return std::find_if(std::begin(list), std::end(list),
                        [&](const char *w) { return name == w; }) != std::end(list);
}

// Compares with fixed ASCII ranges instead of isalpha, so the answer does not depend on the locale
// and bytes above 127 are refused.
bool ident_start(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Digits and the dollar sign are legal only after the first character, hence the separate test for
// the start.
bool ident_char(unsigned char c)
{
    return ident_start(c) || (c >= '0' && c <= '9') || c == '$';
}

} // namespace

// The empty test must come first, since name[0] is read next. "2fir" fails on its first character
// and "fir-2" on the hyphen.
bool is_simple_verilog_ident(const std::string &name)
{
    if (name.empty() || !ident_start(static_cast<unsigned char>(name[0])))
        return false;
    for (char c : name)
        if (!ident_char(static_cast<unsigned char>(c)))
            return false;
    // A well-formed name that is a reserved word is refused as well, which makes verilog_ident
    // escape it.
    return !verilog_word_reserved(name);
}

std::string verilog_ident(const std::string &name)
{
    if (is_simple_verilog_ident(name))
        return name;
    // An escaped identifier runs from the backslash to the next white space, so blanks, control
    // characters and DEL inside the name become underscores: "a b-c" turns into "\a_b-c " with the
    // hyphen kept.
    std::string out = "\\";
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        out += (u <= ' ' || u == 127) ? '_' : c;
    }
    // A backslash with nothing behind it names nothing, so an empty name becomes a single
    // underscore.
    if (name.empty())
        out += '_';
    // This space ends the identifier and belongs to the returned text; without it a following "("
    // or ";" would be read as part of the name. Any suffix must therefore be joined to the name
    // before the call.
    out += ' ';
    return out;
}

// Returns only the inside of the literal; the surrounding quotes are left to the caller.
std::string verilog_string(const std::string &text)
{
    std::string out;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (u < ' ' || u >= 127) {
            // Room for the backslash, three octal digits and the terminator; the largest byte,
            // 255, gives \377. The digits are padded to three, so a line feed becomes \012 and a
            // digit that follows it in the text is not taken into the escape.
            char oct[5];
            std::snprintf(oct, sizeof oct, "\\%03o", u);
            out += oct;
        } else {
            out += c;
        }
    }
    return out;
}

// Matches whole names with case: "delay" is found, "Delay" and "delay_2" are not.
bool is_cell_name(const std::string &name)
{
    return listed(cells, name) || listed(model_helpers, name);
}
