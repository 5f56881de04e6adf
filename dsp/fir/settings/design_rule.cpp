// Rule checks and the rule log.
#include "design_rule.h"

#include "para_read.h"
#include "../coef/coef_gen.h"

const char *const design_rule::head_line =
    "*** This is a log file for design rule check *****\n";

namespace store_limit_text {
const char *const read_taps =
    "Number of coefficient read from file should be at most 2048;\n";
const char *const set_count =
    "Number of coefficient set should be at most 256;\n";
const char *const poly_sets =
    "Multi rate filter needs more than 256 coefficient sets (sets times rate factor);\n";
const char *const poly_taps =
    "Multi rate filter needs more than 2048 coefficients in one set;\n";
const char *const gen_taps =
    "Generated coefficient set should have at most 2048 coefficients;\n";
const char *const gen_lengths =
    "All generated coefficient sets should have the same length;\n";
}

void design_rule::open_rule_log(const para_read &p)
{
    log_ = std::make_unique<out_file>(p.base_path() + "_rule_log.txt");
    *log_ << head_line;
}

void design_rule::close_rule_log()
{
    if (log_)
        log_->close();
    log_.reset();
}

void design_rule::log(const std::string &text)
{
    if (log_)
        *log_ << text;
}

bool design_rule::check_filter_spec(coef_gen &) { return true; }
bool design_rule::check_parameters(para_read &) { return true; }
bool design_rule::check_output_sbf(para_read &) { return true; }
bool design_rule::check_input_width(para_read &) { return true; }
bool design_rule::check_rate_control(para_read &, int) { return true; }
bool design_rule::check_data_store(para_read &) { return true; }
bool design_rule::check_coef_store(para_read &, int) { return true; }
bool design_rule::check_blank_sets(para_read &) { return true; }
bool design_rule::check_reload_store(para_read &) { return true; }
bool design_rule::check_dsp_block(para_read &) { return true; }
bool design_rule::check_reload_basis(para_read &) { return true; }
bool design_rule::check_mcv_streaming(para_read &) { return true; }
