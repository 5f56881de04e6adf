// Rule checks and the rule log.  Within one check every rule is tested in
// turn, so a later rule sees the corrections of an earlier one.
#include "design_rule.h"

#include "para_read.h"
#include "../coef/coef_gen.h"
#include "../fir_math.h"

#include <algorithm>
#include <cmath>
#include <sstream>

const char *const design_rule::head_line = "*** This is a log file for design rule check *****\n";

namespace store_limit_text {
const char *const no_taps = "Number of coefficient read from file should be at least 1;\n";
const char *const read_taps = "Number of coefficient read from file should be at most 2048;\n";
const char *const set_count = "Number of coefficient set should be at most 256;\n";
const char *const no_sets = "Number of coefficient set should be at least 1;\n";
const char *const poly_sets =
    "Multi rate filter needs more than 256 coefficient sets (sets times rate factor);\n";
const char *const poly_taps = "Multi rate filter needs more than 2048 coefficients in one set;\n";
const char *const gen_taps = "Generated coefficient set should have at most 2048 coefficients;\n";
const char *const gen_lengths = "All generated coefficient sets should have the same length;\n";
}

namespace trim_text {
const char *const negative_msb = "Number of output MSBs removed should not be negative;\n";
const char *const negative_lsb = "Number of output LSBs removed should not be negative;\n";
// Left open on purpose: check_output_trim appends the full width and the word "bits".
const char *const too_many_bits =
    "Output MSBs and LSBs removed should leave at least one bit of the full output width of ";
}

const char *const design_rule::num_cycles_zero = "**Switch num_cycle to 1;\n";
const char *const design_rule::no_active_taps =
    "Coefficient set has no coefficient other than 0;\n";
const char *const design_rule::rate_type =
    "Multi rate type should be 1 (interpolation) or 2 (decimation);\n";

namespace {

bool in_list(int v, std::initializer_list<int> list)
{
    return std::find(list.begin(), list.end(), v) != list.end();
}

// Both ends belong to the allowed range, so outside(2, 2, 32) is false.
bool outside(int v, int lo, int hi)
{
    return v < lo || v > hi;
}

// Default stream formatting shows six significant digits, so a logged frequency may be rounded
// while the stored value is exact.
std::string real_text(double v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

} // namespace

// Creates the log next to the other output files and writes its heading. An earlier log object
// still held is replaced.
void design_rule::open_rule_log(const para_read &p)
{
    log_ = std::make_unique<out_file>(p.base_path() + "_rule_log.txt");
    *log_ << head_line;
}

// Closes the file before releasing it and does nothing if no log is open. Later calls to log are
// dropped until a new log is opened.
void design_rule::close_rule_log()
{
    if (log_)
        log_->close();
    log_.reset();
}

// Without an open log the text is discarded. The checks still correct the settings and return
// their verdict, so they work without a log file.
void design_rule::log(const std::string &text)
{
    if (log_)
        *log_ << text;
}

// Checks the tap count once and then the specification of each set. A false result means that some
// rule fired, even if the value has been corrected. More than 256 sets is reported without a
// correction.
bool design_rule::check_filter_spec(coef_gen &store)
{
    bool ok = true;
    if (store.get_tap_count() < 3) {
        log("Number of Coefficient should be more than 2;\n");
        log("**Switch the Number of Coefficient to 3;\n");
        store.set_tap_count(3);
        ok = false;
    }
    if (store.get_tap_count() > 2046) {
        log("Number of coefficient should be less than 2047;\n");
        log("**Switch the Number of Coefficient to 2046;\n");
        store.set_tap_count(2046);
        ok = false;
    }
    const int m = store.get_set_count();
    if (m > 256) {
        log("Tapforge support number of coefficient set up to 256;\n");
        ok = false;
    }
    // Sets are numbered from 1 and go through store.current one at a time, so afterwards current
    // holds the last set visited. The bound keeps the index inside the store when the set count is
    // too large.
    for (int k = 1; k <= std::min(m, coef_gen::MAX_SETS); ++k) {
        store.load_spec(k);
        filter_spec &sp = store.current;
        const filter_spec loaded = sp;
        // The second edge is meaningful for band-pass and band-reject filters, and the excess
        // bandwidth for the two raised-cosine types. Other types skip those rules, so leftover
        // values in these fields do no harm.
        const bool band = sp.flt_type == FLT_BPF || sp.flt_type == FLT_BRJ;
        const bool raised = sp.flt_type == FLT_RC || sp.flt_type == FLT_RRC;
        bool fired = false;
        // The replacement edge lies 50 below half the sample rate: a rate of 48000 gives 23950,
        // against a limit of 24000.
        const double edge = (sp.samp_rate - 100) / 2;
        if (sp.fc1 >= sp.samp_rate / 2) {
            log("Cutoff frequency must be less than 1/2 Sample Frequency\n;");
            log("**Set Cutoff frequency to " + real_text(edge) + "\n;");
            sp.fc1 = edge;
            fired = true;
        }
        if (band && sp.fc2 >= sp.samp_rate / 2) {
            log("Cutoff frequency must be less than 1/2 Sample Frequency\n;");
            log("**Set Cutoff frequency to " + real_text(edge) + "\n;");
            sp.fc2 = edge;
            fired = true;
        }
        // Equal edges fire too, because a band of zero width is no band. Exchanging them is logged
        // and fails the check like the other rules.
        if (band && loaded.fc2 <= loaded.fc1) {
            log("Frequency2 must bigger than Frequency1\n;");
            log("**Switch these two Frequency\n;");
            sp.fc1 = loaded.fc2;
            sp.fc2 = loaded.fc1;
            fired = true;
        }
        if (raised && sp.alpha < 0) {
            log("Excess Bandwidth should be bigger or equal to 0\n;");
            log("**Change Excess Bandwidth to 0\n;");
            sp.alpha = 0;
            fired = true;
        }
        if (raised && loaded.alpha > 100) {
            log("Excess Bandwidth should be smaller or equal to 100\n;");
            log("**Change Excess Bandwidth to 100\n;");
            sp.alpha = 100;
            fired = true;
        }
        if (fired) {
            // Stored too, so that the echo file shows what the log says.
            store.store_spec(k);
            ok = false;
        }
    }
    return ok;
}

// Goes through the rules without stopping at the first failure, so one run reports them together.
// Rules that log a line starting with "**" also correct the setting; the others leave the bad
// value in place. Callers must therefore not carry on after false as if everything had been
// repaired.
bool design_rule::check_parameters(para_read &p)
{
    bool ok = true;
    // Logs the message and marks the check as failed in one step, so a rule cannot report
    // something and still pass.
    auto fire = [&](const std::string &text) {
        log(text);
        ok = false;
    };
    if (outside(p.coef_bit_width, 2, 32))
        fire("coefficient bit width should be in range 2 to 32\n;");
    // The fixed-point width is left + right + a sign bit, formed in 64 bits so that huge settings
    // do not wrap. Surplus bits come off the right, which costs precision and not range: 15 and 20
    // give 36, so 4 are removed and the right side becomes 16.
    const long long w = (long long)p.coef_sbf_left + p.coef_sbf_right + 1;
    if (p.coef_conv_sel == CONV_FRAC && (p.coef_sbf_left > 31 || p.coef_sbf_right > 31 || w > 32)) {
        fire("coefficient bit width should be in range 2 to 32\n;");
        fire("**Remove " + std::to_string(w - 32) + "bits from right of SBF selection\n;");
        p.coef_sbf_right = trunc_to_int(double(p.coef_sbf_right) + 32 - double(w));
    }
    // A polyphase core is built single-rate, so its factor as read is
    // checked too: a factor of 1 has no wrapper that elaborates.
    if ((p.poly_type != 0 && outside(p.poly_fact, 2, 128)) ||
        (p.user_poly_type != 0 && outside(p.user_poly_fact, 2, 128)))
        fire("Multi Rate Factor is between 2 to 16\n;");
    // A polyphase core of another rate type would have a top that names
    // a wrapper with no body.
    if (p.user_poly_type > 2)
        fire(rate_type);
    // Blank sets have no coefficients to count, so blank_length stands in for the tap count and
    // gets the same limits, 3 to 2046, as check_filter_spec applies to read ones.
    if (p.blank_gen == BLANK_GEN_BLANK && p.blank_length < 3) {
        fire("Number of Coefficient should be more than 2;\n");
        fire("**Switch the Number of Coefficient to 3;\n");
        p.blank_length = 3;
    }
    if (p.blank_gen == BLANK_GEN_BLANK && p.blank_length > 2046) {
        fire("Number of coefficient should be less than 2047;\n");
        fire("**Switch the Number of Coefficient to 2046;\n");
        p.blank_length = 2046;
    }
    // Blank sets have a tighter limit than sets read from a file: 32 against 256. The count is
    // reported and left as it is.
    if (p.blank_gen == BLANK_GEN_BLANK && outside(p.blank_num_set, 1, 32))
        fire("Tapforge support number of coefficient set up to 32;\n");
    // Zero or negative channels fail for any filter. The upper limit depends on the rate type: 256
    // for single-rate and 32768 for multi-rate designs.
    if (p.num_ch < 1 || (p.user_poly_type != 0 && p.num_ch > 32768) ||
        (p.user_poly_type == 0 && p.num_ch > 256))
        fire("Number of channel should be in range 1 to 256;\n");
    const long long v = (long long)p.in_sbf_lt + p.in_sbf_rt + 1;
    if (p.coef_conv_sel == CONV_FRAC &&
        (p.in_sbf_lt > 31 || p.in_sbf_rt > 31 || v > 32 || p.in_bit_width > 32)) {
        fire("Input Data bit width should be in range 1 to 32\n;");
        fire("**Remove " + std::to_string(v - 32) + "bits from right of SBF selection\n;");
        p.in_sbf_rt = trunc_to_int(double(p.in_sbf_rt) + 32 - double(v));
    } else if (p.in_bit_width > 32) {
        // Every data type has the fixed-point bound: wider words overrun
        // the widths derived from them, and 32768 bits ran for ever.
        fire("Input Data bit width should be in range 1 to 32\n;");
    }
    // Level 0, meaning no pipeline registers requested, is accepted for the parallel structure.
    // The other structures need at least level 1, so the same setting can pass or fail depending
    // on arch_struct_sel.
    if (p.arch_struct_sel == ARCH_PARALLEL && outside(p.arch_pipeline, 0, 3))
        fire("Parallel FIR supports Pipe Level 0 to 3;\n");
    if (p.arch_struct_sel != ARCH_PARALLEL && outside(p.arch_pipeline, 1, 3))
        fire("This structure supports Pipe Level 1 to 3;\n");
    if (outside(p.out_calc_basis, 0, 1))
        fire("Output full resolution calculation base only allows 0 or 1 (Actual Coefficients or "
             "Coefficient bit width Only;\n");
    if (outside(p.arch_no_sym, 0, 1))
        fire("Symmetric selection only allows 0,1;\n");
    if (outside(p.arch_struct_sel, 1, 4))
        fire("Architecture selection is 1 to 4;\n");
    // Tested for every structure, so a design that does not use serial units must still carry a
    // value from 2 to 4.
    if (outside(p.arch_num_mbs, 2, 4))
        fire("Number of MBS selection is 2 to 4;\n");
    if (!in_list(p.device_family, {0, 1, 2, 8, 10, 20, 21, 30, 40, 31, 32}))
        fire("Number of Family code is 0 1 2 8 10 20 21 30 40 32 and 31;\n");
    if (outside(p.arch_reload_coef, 0, 1))
        fire("Reload selection is 0 to 1;\n");
    if (outside(p.m_file_gen, 0, 1))
        fire("sim_m_file_gen selection is 0 to 1;\n");
    if (outside(p.vec_file_gen, 0, 1))
        fire("sim_vec_file_gen selection is 0 to 1;\n");
    // Written as a negated comparison so that NaN fails as well; a plain "less than" would let it
    // through to the vector file's times. The limit of 2.5 ns is the 400 MHz named in the message.
    if (!(p.vec_clk_per >= 2.5f)) {
        fire(
            "Vector file's clock period is smaller than 2.5ns( system clock is faster than 400MHz);\n");
        fire("**Switch vector file clock period to 2.5 ns\n");
        p.vec_clk_per = 2.5f;
    }
    // A negative count is reported but not changed. set_clock_counts returns early on such a value
    // for an MCV design, leaving its clock and multiplier figures unset by that call.
    if (p.num_cycles < 0)
        fire("num_cycle should be bigger than 0;\n");
    // The MCV structure divides by num_cycles.
    if (p.num_cycles == 0 && p.arch_struct_sel == ARCH_MCV) {
        fire(num_cycles_zero);
        p.num_cycles = 1;
    }
    if (outside(p.use_dsp_block, 0, 2))
        fire("Use DSP Block Selection allows 0,1,2;\n");
    if (outside(p.arch_data_store, 0, 5))
        fire("Data storege allows 0 to 5;\n");
    if (outside(p.arch_coef_store, 0, 4))
        fire("Coef storege allows 0 to 4;\n");
    return ok;
}

// A product has as many fraction bits as data and coefficient together. A negative sum means more
// bits are dropped on the right than exist: 4 and -6 give -2. The rule applies when the
// fixed-point output check is on, and nothing is corrected.
bool design_rule::check_output_sbf(para_read &p)
{
    if (p.out_sbf_chk == 1 && (long long)p.in_sbf_rt + p.coef_sbf_right < 0) {
        log("Remove too many bits from output right;\n");
        return false;
    }
    return true;
}

// Raises in_bit_width to what the structure can process. The rules run from the general minimum to
// the structure's own, and later ones see the raised value: a 3-bit multi-rate input becomes 4
// first, and the serial rule then finds nothing to do.
bool design_rule::check_input_width(para_read &p)
{
    bool ok = true;
    const int b = p.arch_num_mbs;
    if (p.poly_type >= 1 && p.in_bit_width < 4) {
        log("Input bit width should be greater than 4 for multi-rate FIR;\n");
        log("**Switch it to 4;\n");
        p.in_bit_width = 4;
        ok = false;
    }
    if (p.arch_struct_sel == ARCH_SERIAL && p.in_bit_width < 4) {
        log("Input bit width should be greater than 4 for serial FIR;\n");
        log("**Switch it to 4;\n");
        p.in_bit_width = 4;
        ok = false;
    }
    // The test for b >= 1 protects the divisions below. An invalid count is reported by
    // check_parameters and passed over here.
    if (p.arch_struct_sel == ARCH_MBS && b >= 1) {
        // Each serial unit needs at least 4 bits. For 13 bits on 4 units the integer share is 3,
        // so the width becomes 16, which also divides evenly and leaves the next rule quiet.
        if (p.in_bit_width / b < 4) {
            log("Input bit width should be greater than 4 for each serial model in MBS FIR;\n");
            log("**Switch it to " + std::to_string(4 * b) + ";\n");
            p.in_bit_width = 4 * b;
            ok = false;
        }
        const int c = trunc_to_int(std::ceil(double(p.in_bit_width) / b));
        // Integer and rounded-up shares differ when bits are left over. For 18 bits on 4 units
        // they are 4 and 5, so the width becomes 20.
        if (p.in_bit_width / b != c) {
            // Corrected without failing the check.
            log("Multi-Bit Serial structures require the input bit width to be evenly divided by "
                "the number of mbs;\n");
            log("**Switch it to " + std::to_string(b * c) + ";\n");
            p.in_bit_width = b * c;
        }
    }
    // These structures have no 4-bit minimum of their own. Signed data needs a sign and one value
    // bit; unsigned data can be a single bit.
    const bool par_or_mcv = p.arch_struct_sel == ARCH_PARALLEL || p.arch_struct_sel == ARCH_MCV;
    if (par_or_mcv && p.data_type == DATA_SGN && p.in_bit_width < 2) {
        log("input bit width should be greater than 1 for signed input;\n");
        log("**Switch it to 2;\n");
        p.in_bit_width = 2;
        ok = false;
    }
    if (par_or_mcv && p.data_type == DATA_USN && p.in_bit_width < 1) {
        log("input bit width should be greater than 0 for unsigned input;\n");
        log("**Switch it to 1;\n");
        p.in_bit_width = 1;
        ok = false;
    }
    return ok;
}

// Multi-rate filters are built without flow control. Other settings are switched off here, and the
// caller learns from false that rate_ctrl has changed, so anything derived from it must be
// computed afterwards.
bool design_rule::check_rate_control(para_read &p, int)
{
    if (p.poly_type != 0 && p.rate_ctrl != RATE_CTRL_OFF) {
        log("Interpolation and Decimation does not support flow control;\n");
        log("**Switch to no control;\n");
        p.rate_ctrl = RATE_CTRL_OFF;
        return false;
    }
    return true;
}

// Checks whether the chosen memory suits the family and the depth of the delay line. Unsuitable
// choices are replaced by setting 2 or 4. Several rules can fire in one call, and the last
// assignment wins.
bool design_rule::check_data_store(para_read &p)
{
    bool ok = true;
    const bool mcv = p.arch_struct_sel == ARCH_MCV, par = p.arch_struct_sel == ARCH_PARALLEL;
    double d = 1;
    // Depth needed per tap position: an MCV core with 4 cycles, 2 channels and decimation by 2
    // needs 16. Multiplying as doubles avoids integer overflow. Serial structures keep 1, and the
    // rules that read d do not apply to them.
    if (mcv)
        d = double(p.num_cycles) * p.num_ch * (p.user_poly_type == 2 ? p.user_poly_fact : 1);
    else if (par)
        d = p.num_ch;
    // Taken once from the setting as it came in, so the rules below still apply after the family
    // rule has changed it. Setting 1 on an unlisted family with a depth of 2 goes to 2 first and
    // ends at 4.
    const bool m512 = p.arch_data_store == 1;
    const char *no_direct =
        "This setting does not support directory memory selection in data storage;\n";
    if (m512 && !in_list(p.device_family, {0, 2, 10, 20, 30, 32, 31})) {
        log("This family does not support M512;\n");
        log("**Switch to M4K;\n");
        p.arch_data_store = 2;
        ok = false;
    }
    if (m512 && d < 3 && (par || mcv)) {
        log("Use auto instead of memory;\n");
        log("**Switch to Auto;\n");
        p.arch_data_store = 4;
        ok = false;
    }
    if (m512 && mcv && d < 3 && p.arch_no_sym == 1) {
        log(no_direct);
        log("**Switch to Auto;\n");
        p.arch_data_store = 4;
        ok = false;
    }
    // Three cycles have the depth but are refused when symmetry is allowed, except for decimators,
    // whose delay line is longer by the rate factor.
    if (m512 && mcv && p.num_cycles == 3 && p.arch_no_sym == 0 && p.user_poly_type != 2) {
        log(no_direct);
        log("**Switch to Auto;\n");
        p.arch_data_store = 4;
        ok = false;
    }
    // This reads the current setting and not the saved flag, so a setting of 2 made by the family
    // rule above is examined as well.
    if (p.arch_data_store == 2 && par && p.num_ch < 3) {
        log("Use LC instead of memory;\n");
        log("**Switch to LC;\n");
        p.arch_data_store = 4;
        ok = false;
    }
    // A single-rate MCV design with fewer than 3 cycles and fewer than 3 channels has too little
    // to store. Three or more of either is enough to keep the memory.
    if (p.arch_data_store == 2 && mcv && p.num_cycles < 3 && p.user_poly_type == 0 &&
        p.num_ch < 3) {
        log(no_direct);
        log("**Switch to AUTO;\n");
        p.arch_data_store = 4;
        ok = false;
    }
    return ok;
}

// Moves coefficients out of a memory type that the family lacks, then out of memory altogether
// where there is nothing to look up. The set count comes from the caller, since the settings alone
// do not tell how many sets were loaded.
bool design_rule::check_coef_store(para_read &p, int set_count)
{
    bool ok = true;
    const bool mem = p.arch_coef_store == 1 || p.arch_coef_store == 3;
    // With one cycle and one set, each multiplier works with the same coefficient on every clock,
    // so a memory would hold a single word.
    const bool one_set_mcv = p.arch_struct_sel == ARCH_MCV && p.num_cycles == 1 && set_count == 1 &&
                             p.user_poly_type == 0;
    if (mem && !in_list(p.device_family, {0, 2, 10, 20, 30, 40, 32, 31})) {
        log("This family does not support M512;\n");
        log("**Switch to M4K;\n");
        p.arch_coef_store = 2;
        ok = false;
    }
    // Both conditions are evaluated before the loop starts, but after the family rule. Setting 1
    // on an unlisted family with one_set_mcv true becomes 2, both entries fire, and the setting
    // ends at 0 with the message logged twice.
    for (bool fires : {mem && one_set_mcv, p.arch_coef_store == 2 && one_set_mcv}) {
        if (fires) {
            log("This setting does not support coef_storage in Memory;\n");
            log("**Switch to Logic Cell;\n");
            p.arch_coef_store = 0;
            ok = false;
        }
    }
    return ok;
}

// Nothing is corrected: neither a change of structure nor made-up coefficients would give the
// design that was asked for, so the caller has to act on false.
bool design_rule::check_blank_sets(para_read &p)
{
    if (p.blank_gen == BLANK_GEN_BLANK && p.arch_struct_sel != ARCH_MCV) {
        log("Only MCV FIR supports ALL Blank Coefficient Set;\n");
        return false;
    }
    return true;
}

// Coefficients under storage code 0 are part of the logic and cannot be rewritten in these
// structures. Reload is turned off and the storage choice is kept. The comparison takes in every
// structure code below ARCH_MCV, so it depends on the order of those codes.
bool design_rule::check_reload_store(para_read &p)
{
    if (p.arch_reload_coef == 1 && p.arch_struct_sel < ARCH_MCV && p.arch_coef_store == 0) {
        log("Coefficient in logic cell does not allow reload in this architecture;\n");
        log("**Switch to force no symmetric;\n");
        p.arch_reload_coef = 0;
        return false;
    }
    return true;
}

// The two rules exclude each other by structure. The first reports the conflict and leaves
// use_dsp_block at 1; the second changes it to 0 because family 1 has no such blocks. A false
// result alone does not tell which of them fired.
bool design_rule::check_dsp_block(para_read &p)
{
    bool ok = true;
    if (p.arch_struct_sel < ARCH_MCV && p.use_dsp_block == 1) {
        log("This architecture uses momory as multiplier;\n");
        ok = false;
    }
    if (p.arch_struct_sel == ARCH_MCV && p.use_dsp_block == 1 && p.device_family == 1) {
        log("This family does not have dsp block;\n");
        log("**Switch to Logic Cell;\n");
        p.use_dsp_block = 0;
        ok = false;
    }
    return ok;
}

// Reloaded values may be larger than the present ones, so a result width taken from actual
// coefficients could be too small. Run this before cal_out_bit_width, which chooses its formula by
// out_calc_basis and arch_reload_coef.
bool design_rule::check_reload_basis(para_read &p)
{
    if (p.arch_reload_coef == 1 && p.out_calc_basis == 0) {
        log("Reload will use bit width only for ouput bit width calculation;\n");
        log("**Switch to bit width only;\n");
        p.out_calc_basis = 1;
        return false;
    }
    return true;
}

// Both control settings are changed together, since readers such as the vector file writer test
// arch_no_ctrl and rate_ctrl separately and would otherwise see a half-switched design.
bool design_rule::check_mcv_streaming(para_read &p)
{
    if (p.rate_ctrl == RATE_CTRL_MRL && p.arch_coef_store == 0 && p.arch_struct_sel == ARCH_MCV) {
        log("MCV FIR with Meridel Interface and does not support coefficient in logic cell;\n");
        log("**Switch to no flow control;\n");
        p.arch_no_ctrl = 1;
        p.rate_ctrl = RATE_CTRL_OFF;
        return false;
    }
    return true;
}

// The settings are const here: wrong trims are reported and left alone. full_width must be the
// final untrimmed result width, so this comes after its derivation. If the full result is kept,
// the lose counts have no effect and are not examined.
bool design_rule::check_output_trim(const para_read &p, int full_width)
{
    if (p.user_out_full_chk != 0)
        return true;
    bool ok = true;
    auto fire = [&](const std::string &text) {
        log(text);
        ok = false;
    };
    // Negative counts get their own rules because the sum can hide them: -5 and 20 add up to 15,
    // which would pass for a 20-bit result.
    if (p.user_out_lose_msb < 0)
        fire(trim_text::negative_msb);
    if (p.user_out_lose_lsb < 0)
        fire(trim_text::negative_lsb);
    // At least one bit has to remain. For a full width of 20, removing 12 and 7 leaves one bit and
    // passes; 12 and 8 leave none and fail. The 64-bit sum keeps very large counts from wrapping
    // to a small number.
    if ((long long)p.user_out_lose_msb + p.user_out_lose_lsb >= full_width)
        fire(trim_text::too_many_bits + std::to_string(full_width) + " bits;\n");
    return ok;
}
