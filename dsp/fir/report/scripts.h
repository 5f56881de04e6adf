// Simulator scripts written beside the test bench: the Verilog-netlist
// and VHDL-netlist Tcl scripts and the wave script.  tapemit runs none
// of them; it only writes their text.
#pragma once

#include <iosfwd>
#include <string>

class para_read;
class coef_gen;

// The stimulus sizes every test-bench piece reads.
struct stimulus_sizes {
    int lead_zeros = 0;
    int data_len = 0;
    long long num_coef_in = 0;
    int num_sets = 1;
};
stimulus_sizes tb_stimulus_sizes(const para_read &para, const coef_gen &store);

struct sim_script_setup {
    std::string directory; // with its trailing separator, or empty
    std::string base_name;
    int is_reg_test = 0;
    int arch_no_ctrl = 0;
    int rate_ctrl = 0;
    int clocks_per_input = 0;
    int data_type = 0;
    int arch_reload_coef = 0;
    int arch_coef_store = 0;
    int arch_reload_coef_sgl_clock = 0;
    int num_ch = 1;
    int polyphase_core = 0;
    int user_poly_fact = 1;
    int data_len = 0;
    int num_sets = 1;
};
sim_script_setup sim_script_setup_of(const para_read &para, const stimulus_sizes &sizes);

// s as one Tcl word, usable bare or inside double quotes: every character
// that Tcl would substitute, split or group on is escaped.
std::string tcl_word(const std::string &s);
// The module named module as one Tcl word in the form the tool set's
// simulator names modules in its unit names and paths: a name that is no
// plain Verilog identifier (written escaped in the netlists) as an
// extended identifier, '\' to '\' with each '\' inside doubled.
std::string sim_module_word(const std::string &module);

// The script texts for the simulation library root root (already in
// forward-slash form).
std::string sim_script_vo_text(const sim_script_setup &s, const std::string &root);
std::string sim_script_vho_text(const sim_script_setup &s, const std::string &root);
std::string wave_script_text(const sim_script_setup &s);

extern const char *const missing_rootdir_warning;

// Writes <dir><base>_simgen_vo.tcl, then <dir><base>_simgen_vho.tcl.
// Each reads HALVERN_ROOTDIR for itself; unset, it prints the warning on
// out and writes no file.
void report_write_sim_scripts(const sim_script_setup &s, std::ostream &out);
// Writes <dir><base>_wave.do.
void report_write_wave_script(const sim_script_setup &s);
