// The echo file: the effective settings, the set specifications and the
// derived figures of a run, in the parameter file's own key : value form
// so that most of it reads back through the parameter reader.
#include "report.h"

#include "../coef/coef_gen.h"
#include "../out_file.h"
#include "../settings/para_read.h"

namespace {

// The word of code v, or nullptr for a code without a word.
const char *word_of(int v, std::initializer_list<const char *> words)
{
    // With three words, codes 0 to 2 give a word, while -1 and 3 give nullptr. Callers must test
    // the result before streaming it, since a null char pointer may not be sent to a stream.
    if (v < 0 || size_t(v) >= words.size())
        return nullptr;
    // The list itself ends with the caller's full expression, but the pointer returned is to a
    // string literal and stays valid after it.
    return words.begin()[v];
}

} // namespace

void report_write_param_file(const para_read &p, coef_gen &store)
{
    out_file f(p.base_path() + "_param.txt");
    f << "fc_version   : 3.3\n";
    f << "blank_gen    : ";
    // A code outside 0 to 2 leaves the value empty; the key and the line end are written all the
    // same.
    if (const char *w = word_of(p.blank_gen, {"READ", "GEN", "BLANK"}))
        f << w;
    f << "\n";

    // Sets are numbered from 1. A count of zero writes no set block at all.
    for (int k = 1; k <= store.get_set_count(); ++k) {
        // Must come before the reads below: s refers to store.current itself, not to a copy, so it
        // describes set k only until the next load_spec.
        store.load_spec(k);
        const filter_spec &s = store.current;
        f << "---new_set---\n";
        f << "alpha     : " << s.get_alpha() << "\n";
        f << "fc1       : " << s.get_fc1() << "\n";
        f << "fc2       : " << s.get_fc2() << "\n";
        // The length is asked of the store; the other values of the block come from the set's
        // specification.
        f << "length    : " << store.get_tap_count() << "\n";
        f << "samp_rate : " << s.get_samp_rate() << "\n";
        // Here an unknown code drops the whole line, key included, and flt_type below does the
        // same.
        if (const char *w = word_of(s.get_win_type(), {"NON", "HAN", "HAM", "BLK"}))
            f << "win_type  : " << w << " \n";
        // The raised-cosine word keeps its underscore and has no blank.
        if (const char *w =
                word_of(s.get_flt_type(), {"LPF ", "HPF ", "BPF ", "BRJ ", "RC_", "RRC "}))
            f << "flt_type  : " << w << "\n";
        f << "---end_set---\n";
    }

    f << "coef_bit_width  : " << p.coef_bit_width << "\n";
    if (const char *w = word_of(p.coef_conv_sel, {"NONE", "AUTO", "MANU", "FRAC"}))
        f << "coef_conv_sel   : " << w << " \n";
    else
        f << "coef_conv_sel   : ";
    // Any value other than 0 or 1 leaves the key out.
    if (p.coef_pow2 == 1)
        f << "coef_pow2       : TRUE \n";
    else if (p.coef_pow2 == 0)
        f << "coef_pow2       : FALSE \n";
    f << "coef_sbf_left   : " << p.coef_sbf_left << "\n";
    f << "coef_sbf_right  : " << p.coef_sbf_right << "\n";
    if (const char *w = word_of(p.data_type, {"SGN", "USN", "SBF"}))
        f << "data_type       : " << w << " \n";
    else
        f << "data_type       : ";
    f << "in_bit_width    : " << p.in_bit_width << "\n";
    f << "in_sbf_lt       : " << p.in_sbf_lt << "\n";
    f << "in_sbf_rt       : " << p.in_sbf_rt << "\n";
    // For a polyphase core num_ch is divided by the rate factor before it is echoed: 8 channels
    // with a factor of 4 are written as 2. The test for zero keeps the division defined; in the
    // other cases num_ch goes out unchanged.
    int ch = p.num_ch;
    if (p.user_poly_type > 0 && p.polyphase_core == 1 && p.user_poly_fact != 0)
        ch = p.num_ch / p.user_poly_fact;
    f << "num_ch          : " << ch << "\n";
    f << "out_calc_basis  : " << p.out_calc_basis << "\n";
    f << "out_full_chk    : " << p.out_full_chk << "\n";
    // Only 0 gives the truncating word; any other value is written as MSB_SAT, and likewise as
    // LSB_RND below.
    f << "out_msb_rad     : " << (p.out_msb_rad == 0 ? "MSB_TRN" : "MSB_SAT") << " \n";
    f << "out_lsb_rad     : " << (p.out_lsb_rad == 0 ? "LSB_TRN" : "LSB_RND") << " \n";
    f << "out_lose_lsb    : " << p.out_lose_lsb << "\n";
    f << "out_lose_msb    : " << p.out_lose_msb << "\n";
    f << "out_sbf_chk     : " << p.out_sbf_chk << "\n";
    f << "arch_struct_sel  : " << p.arch_struct_sel << "\n";
    f << "arch_data_store  : " << p.arch_data_store << "\n";
    // Written as the raw number, without the folding coef_resq does: a code of 5 appears here as
    // 5, though coef_resq handles it as 2.
    f << "arch_coef_store  : " << p.arch_coef_store << "\n";
    f << "arch_no_ctrl     : " << p.arch_no_ctrl << "\n";
    f << "arch_reload_coef : " << p.arch_reload_coef << "\n";
    f << "arch_reload_coef_sgl_clock : " << p.arch_reload_coef_sgl_clock << "\n";
    f << "arch_num_mbs     : " << p.arch_num_mbs << "\n";
    f << "arch_no_sym      : " << p.arch_no_sym << "\n";
    f << "num_bank_set    : " << p.num_bank_set << "\n";
    f << "num_mac         : " << p.num_mac << "\n";
    f << "num_cycles      : " << p.num_cycles << "\n";
    f << "arch_pipeline      : " << p.arch_pipeline << "\n";
    f << "poly_type       : " << p.user_poly_type << "\n";
    f << "poly_fact       : " << p.user_poly_fact << "\n";
    f << "device_family   : " << p.device_family << "\n";
    f << "use_dsp_block   : " << p.use_dsp_block << "\n";
    f << "m_file_gen      : " << p.m_file_gen << "\n";
    f << "ver_file_gen    : " << p.ver_file_gen << "\n";
    f << "is_reg_test     : " << p.is_reg_test << "\n";
    f << "vec_file_gen    : " << p.vec_file_gen << "\n";
    f << "vec_clk_per     : " << p.vec_clk_per << "\n";
    f << "mod_param       : " << p.mod_param << "\n";
    f << "blank_num_sys   : " << p.blank_num_sys << "\n";
    // Unlike the other worded settings, a code without a word still gets one: 3 or -1 is written
    // as IDC_RATE_OFF.
    const char *rate = word_of(p.rate_ctrl, {"RATE_CTRL_ON", "RATE_CTRL_OFF", "RATE_CTRL_MRL"});
    f << "rate_ctrl       : " << (rate ? rate : "IDC_RATE_OFF") << " \n";
    // Only 1 gives SLAVE; every other value reads MASTER.
    f << "meridel_out    : " << (p.meridel_out == 1 ? "SLAVE" : "MASTER") << " \n";
    f << "meridel_in     : " << (p.meridel_in == 1 ? "SLAVE" : "MASTER") << " \n";

    f << "fir_bit_width   : " << p.fir_bit_width << "\n";
    f << "num_coef_mem     : " << p.num_coef_mem << "\n";
    f << "coef_mem_width  : " << p.coef_mem_width << "\n";
    f << "coef_mem_addr   : " << p.coef_mem_addr << "\n";
    f << "num_coef_one_mem : " << p.num_coef_one_mem << "\n";
    f << "fmax\t\t\t: " << p.fmax << "\n";
    f << "num_lc\t\t\t: " << p.num_lc << "\n";
    f << "num_m4k\t\t\t: " << p.num_m4k << "\n";
    f << "num_m512\t\t\t: " << p.num_m512 << "\n";
    f << "num_MRAM\t\t\t: " << p.num_MRAM << "\n";
    f << "num_mul\t\t\t: " << p.num_mul << "\n";
    f << "num_mul_bit\t\t: " << p.num_mul_bit << "\n";
    f << "num_MLAB\t\t\t: " << p.num_MLAB << "\n";
    // The result can be dropped because a failure has by then been printed and counted in
    // out_file::failures(). Within an open set this only holds the text until commit_set.
    f.close();
}
