// Verilog identifiers for names made from the design file.
#include "verilog_name.h"

#include <algorithm>
#include <iterator>

namespace {

// Reserved words of Verilog-2005; a design named like one must be escaped.
const char *const keywords[] = {
    "always",
    "and",
    "assign",
    "automatic",
    "begin",
    "buf",
    "bufif0",
    "bufif1",
    "case",
    "casex",
    "casez",
    "cell",
    "cmos",
    "config",
    "deassign",
    "default",
    "defparam",
    "design",
    "disable",
    "edge",
    "else",
    "end",
    "endcase",
    "endconfig",
    "endfunction",
    "endgenerate",
    "endmodule",
    "endprimitive",
    "endspecify",
    "endtable",
    "endtask",
    "event",
    "for",
    "force",
    "forever",
    "fork",
    "function",
    "generate",
    "genvar",
    "highz0",
    "highz1",
    "if",
    "ifnone",
    "incdir",
    "include",
    "initial",
    "inout",
    "input",
    "instance",
    "integer",
    "join",
    "large",
    "liblist",
    "library",
    "localparam",
    "macromodule",
    "medium",
    "module",
    "nand",
    "negedge",
    "nmos",
    "nor",
    "noshowcancelled",
    "not",
    "notif0",
    "notif1",
    "or",
    "output",
    "parameter",
    "pmos",
    "posedge",
    "primitive",
    "pull0",
    "pull1",
    "pulldown",
    "pullup",
    "pulsestyle_ondetect",
    "pulsestyle_onevent",
    "rcmos",
    "real",
    "realtime",
    "reg",
    "release",
    "repeat",
    "rnmos",
    "rpmos",
    "rtran",
    "rtranif0",
    "rtranif1",
    "scalared",
    "showcancelled",
    "signed",
    "small",
    "specify",
    "specparam",
    "strong0",
    "strong1",
    "supply0",
    "supply1",
    "table",
    "task",
    "time",
    "tran",
    "tranif0",
    "tranif1",
    "tri",
    "tri0",
    "tri1",
    "triand",
    "trior",
    "trireg",
    "unsigned",
    "use",
    "uwire",
    "vectored",
    "wait",
    "wand",
    "weak0",
    "weak1",
    "while",
    "wire",
    "wor",
    "xnor",
    "xor",
};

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

bool ident_start(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool ident_char(unsigned char c)
{
    return ident_start(c) || (c >= '0' && c <= '9') || c == '$';
}

} // namespace

bool is_simple_verilog_ident(const std::string &name)
{
    if (name.empty() || !ident_start(static_cast<unsigned char>(name[0])))
        return false;
    for (char c : name)
        if (!ident_char(static_cast<unsigned char>(c)))
            return false;
    return std::find_if(std::begin(keywords), std::end(keywords),
                        [&](const char *k) { return name == k; }) == std::end(keywords);
}

std::string verilog_ident(const std::string &name)
{
    if (is_simple_verilog_ident(name))
        return name;
    std::string out = "\\";
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        out += (u <= ' ' || u == 127) ? '_' : c;
    }
    if (name.empty())
        out += '_';
    out += ' ';
    return out;
}

bool is_cell_name(const std::string &name)
{
    return std::find_if(std::begin(cells), std::end(cells),
                        [&](const char *c) { return name == c; }) != std::end(cells);
}
