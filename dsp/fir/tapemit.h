// tapemit_run: one run of the FIR generator from its two arguments to its
// last output file.  It owns every object of the run and calls the stages
// in their fixed order; later stages read what earlier ones left in the
// settings record and the stores.
#pragma once

#include "coef/coef_gen.h"
#include "coef/filter_design.h"
#include "netlist/struct_writer_fir.h"
#include "settings/design_rule.h"
#include "settings/para_read.h"

#include <string>

struct vec_setup;

// The driver's own messages on standard output.
namespace driver_text {
extern const char *const cannot_open_coef;
extern const char *const coef_config_wrong;
extern const char *const why_multi_rate;
extern const char *const usage;
// The first line for an argument that looks like an option: the program
// has none.
std::string unknown_option(const std::string &arg);
// Rule-log lines of cores whose memories the files cannot describe.
extern const char *const mcv_table_too_large;
extern const char *const memory_file_too_large;
// The message of a parameter file that cannot be read (error: its errno).
std::string cannot_open_params(const std::string &path, int error);
// The line on standard error of a run that wrote no core.
std::string no_core(const std::string &log_path);
// The refusal of a coefficient file token that is not an integer, as the
// rule log and (after "tapemit: ") standard error give it.
std::string coef_token_refusal(const std::string &path, long line, const std::string &token);
// The refusal of a design name (shown printable) that cannot be written
// in a language it lands in, for the reason given.
std::string design_name_refused(const std::string &name, const std::string &reason);
// The refusal of a design whose module (named from the base) is named
// like a cell of the library.
std::string design_is_cell(const std::string &module);
}

class tapemit_run {
public:
    tapemit_run() = default;
    virtual ~tapemit_run() = default;

    // The whole run for the output directory prefix dir and design file
    // name file: 0, or 1 when an input file was missing or refused or an
    // output file could not be written.
    int run(const std::string &dir, const std::string &file);

    para_read para;
    coef_gen store;   // the sets the core is built from
    coef_gen unsplit; // the unsplit sets of a polyphase filter
    coef_compare quantiser;
    filter_design designer;
    design_rule rules;
    struct_writer_fir writer;

private:
    void prepare_rate();
    void load_coefficients();
    bool read_coef_file(size_t count, std::vector<int> &v);
    void read_sets();
    void generate_sets();
    void blank_sets();
    bool check_store_limits();
    void split_phases(const std::vector<int> &flat, const std::vector<double> *real);
    void split_generated();
    void write_tap_table(const std::string &suffix, int rows, int64_t columns);
    void write_split_file();
    void run_rules();
    void first_derivations();
    vec_setup setup_writers();
    bool check_memory_sizes();
    void copy_memory_figures();
    bool write_core();
    bool write_mcv();
    void write_multi_rate();
    void write_side_files();
    void write_coef_text();
    // Stage 10; built: the core and its files were written.
    void finish(bool built);

    // Values the driver keeps for the run (see the stage comments).
    int n_taps = 0;        // N
    int rate = 1;          // L
    int sets = 0;          // B
    int channels = 0;      // C
    int phase_taps = 0;    // P
    int full_taps = 0;     // N'
    int64_t core_sets = 0; // T
    bool polyphase = false;
    int not_mcv_deci = 1;
    bool coef_ok = true;
    bool rules_ok = false;
    bool limits_ok = true;
    bool gen_split = false;     // GEN sets split into phases
    bool input_refused = false; // an input file could not be used
};
