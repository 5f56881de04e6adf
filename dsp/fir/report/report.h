// report: the files and figures a tapemit run adds around its netlist:
// the reload coefficient files in the order the core's coefficient storage
// consumes them, the resource and clock estimates, the bit-true MATLAB
// model with its test bench, the echo of the effective settings, the
// vector file and the constraints script.  Everything here reads the
// settings record and the working store; nothing feeds back into the
// netlist writers except the figures of the estimates.
#pragma once

#include <string>
#include <vector>

class para_read;
class coef_gen;

// ---------------------------------------------------------------------
// Reload coefficient files.

class coef_resq {
public:
    static constexpr int MAX_VALUES = 2048;

    // Captures the settings and the integer taps of set 1 (of the phase
    // sets, interleaved back into one filter, for a polyphase core).
    coef_resq(const para_read &para, const coef_gen &store);
    virtual ~coef_resq() = default;

    void order_mcv_single();
    void order_mcv_interp();
    void order_mcv_deci();
    void layout_da_tables();
    // Each writes file_name; a file that cannot be written stays as it was.
    void write_coef_file();
    void write_mr_coef_file();
    void write_deci_coef_file();

    // The look-up table contents of the taps first..first+N-1 of list, in
    // table order, each entry in two's complement of the word width.
    std::vector<long long> da_tables(const std::vector<int> &list, int first, int stride) const;

    std::string file_name;
    std::vector<int> taps;     // the working list the steps rearrange
    std::vector<int> tap_copy; // the taps as captured
    int store_code = 0;
    int arch_code = 0;
    int symmetric = 0;
    int rate_mode = 0;
    int L = 1;
    int S = 1;
    // The core's set count, every phase of every set: its LUT address
    // carries their bits, which bound the table partition.
    int core_sets = 1;
    int W = 0;
    int N = 0;
    int N0 = 0;
    int symmetry = 0;
    int C = 1;
    int Q = 0;
    int table_count = 0;
    int k = 0;
    int word_width = 0;
    int P = 0;
    int pad = 0;

private:
    void mcv_groups(int block);
    std::vector<int> fill_block(const std::vector<int> &block) const;
    void rotate_interleave(std::vector<int> &d, int blocks, int len, int by = 1) const;
    void write_values(std::ostream &out, int count) const;
    void write_phase_tables(std::ostream &out, const std::vector<int> &list, int first,
                            int stride) const;
    int w = 1; // coefficients per memory word
    int G = 1; // memory groups
};

// ---------------------------------------------------------------------
// Resource figures, coefficient-memory partition and clock estimate.
// They read the settings and the working store and write the figure
// fields of the settings record.

void report_estimate_resources(para_read &para, const coef_gen &store);
void report_estimate_resources_mcv(para_read &para, const coef_gen &store);
int report_partition_reload_coef(para_read &para, const coef_gen &store);
int report_partition_fixed_coef(para_read &para, const coef_gen &store);
int report_calc_mem_partition(para_read &para, const coef_gen &store);
void report_add_streaming_resources(para_read &para);
void report_estimate_fmax(para_read &para, int taps);

// ---------------------------------------------------------------------
// The echo file, base path + "_param.txt".

void report_write_param_file(const para_read &para, coef_gen &store);

// ---------------------------------------------------------------------
// Vector file and constraints script.  The values come from the netlist
// writer's record; vec_setup_of fills them from the settings as the
// driver hands them over.

struct vec_setup {
    std::string directory;   // with its trailing separator, or empty
    std::string module_name; // <base>_st
    std::string base_name;   // <base>
    int arch_struct_sel = 0;
    int in_bit_width = 0;
    int coef_symmetry = 0;
    int arch_num_mbs = 1;
    int num_cycles = 1;
    int rate_ctrl = 0;
    int rate_mode = 0;
    int rate_factor = 1;
    int poly_type = 0;
    int num_taps = 0;
    int ctrl_latency = 0;
    int arch_no_ctrl = 0;
    int arch_reload_coef = 0;
    int coef_mem_width = 0;
    int coef_bit_width = 0;
    int arch_coef_store = 0;
    int num_sets = 1;
    int out_width = 0;
    int out_trim = 0;
    int out_lose_lsb = 0;
    int out_lose_msb = 0;
    int num_ch = 1;
    int poly_fact = 1;
    int not_mcv_decimation = 1;
    int use_dsp_block = 0;
    int data_store_code = 0;
    // Set by report_write_vec_file.
    int clocks_per_input = 0;
    int clocks_per_output = 0;
};

// num_taps and num_sets are the netlist writer's tap and set counts at
// the time of the call; ctrl_latency the figure its control writer left.
vec_setup vec_setup_of(const para_read &para, int num_taps, int num_sets, int ctrl_latency);
// directory + <base> + "_constraints.tcl".
std::string report_constraints_path(const vec_setup &v);
void report_write_constraints_tcl(const vec_setup &v);
// <base> + ".vec", in the working directory.
void report_write_vec_file(vec_setup &v, float period);

// ---------------------------------------------------------------------
// MATLAB model, test bench and reload list.

// The coefficient row of the model and of the reload list.
std::vector<int> mlab_coef_list(const para_read &para, const coef_gen &store);

class matlab_writer {
public:
    matlab_writer(const para_read &para, const coef_gen &store, std::string path);
    virtual ~matlab_writer() = default;
    void write_mlab_model(const std::string &name);

    std::string path;
    int num_banks = 0;
    int num_taps = 0;

private:
    const para_read &para;
    const coef_gen &store;
};

class tb_mlab_gen {
public:
    tb_mlab_gen(const para_read &para, const coef_gen &store);
    virtual ~tb_mlab_gen() = default;
    void open_mlab_file(const std::string &path);
    void write_mlab_testbench(const std::string &name);
    void write_mlab_coef_file();
    void close_mlab_file();

    int num_channels = 0;
    int num_taps = 0;

private:
    const para_read &para;
    const coef_gen &store;
    std::string path;
    std::string text;
    bool open = false;
};

// Stage 9's MATLAB files of a run, as the driver calls them.
void report_write_matlab_files(const para_read &para, const coef_gen &store);
// Stage 10's reload coefficient file: the ordering and file steps that
// the rate and the architecture select.
void report_write_reload_files(const para_read &para, const coef_gen &store);
