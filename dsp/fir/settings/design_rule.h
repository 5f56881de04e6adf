// design_rule: the rule checker and its rule log.  Every check reads the
// settings, logs what it finds wrong, corrects it in place and returns
// false; the driver writes hardware files only when every check passed.
#pragma once

#include "../out_file.h"

#include <memory>
#include <string>

class para_read;
class coef_gen;

// Lines of the rule log for runs whose sizes would not fit the
// coefficient stores.
namespace store_limit_text {
extern const char *const no_taps;
extern const char *const read_taps;
extern const char *const set_count;
extern const char *const no_sets;
extern const char *const poly_sets;
extern const char *const poly_taps;
extern const char *const gen_taps;
extern const char *const gen_lengths;
}

// Lines of the rule log for output trimming that leaves no bits of the
// result; too_many_bits is followed by the width and " bits;\n".
namespace trim_text {
extern const char *const negative_msb;
extern const char *const negative_lsb;
extern const char *const too_many_bits;
}

class design_rule {
public:
    static const char *const head_line;
    // Our lines for an MCV core without num_cycles and for a designed set
    // that quantises to nothing but zeros.
    static const char *const num_cycles_zero;
    static const char *const no_active_taps;
    // Our line for a multi-rate type other than interpolation and
    // decimation: no wrapper exists for it.
    static const char *const rate_type;

    design_rule() = default;
    virtual ~design_rule() = default;

    void open_rule_log(const para_read &p);
    void close_rule_log();
    // Appends text to the log (nothing when the log is not open).
    void log(const std::string &text);

    bool check_filter_spec(coef_gen &store);
    bool check_parameters(para_read &p);
    bool check_output_sbf(para_read &p);
    bool check_input_width(para_read &p);
    bool check_rate_control(para_read &p, int set_count);
    bool check_data_store(para_read &p);
    bool check_coef_store(para_read &p, int set_count);
    bool check_blank_sets(para_read &p);
    bool check_reload_store(para_read &p);
    bool check_dsp_block(para_read &p);
    bool check_reload_basis(para_read &p);
    bool check_mcv_streaming(para_read &p);
    // The user's output trimming against the full-precision width of the
    // result it cuts (known once the widths are derived).
    bool check_output_trim(const para_read &p, int full_width);

private:
    std::unique_ptr<out_file> log_;
};
