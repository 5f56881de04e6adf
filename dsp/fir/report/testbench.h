// The Verilog test bench tb_<base>.v and its stimulus files: a clock, a
// reset, a clock enable with three gaps, samples read from the stimulus
// file, the coefficient stream of a reload, and the results written to
// text files for comparison.
#pragma once

#include "report/scripts.h"

#include <sstream>
#include <string>

class para_read;
class coef_gen;

// Draws 0..32767 from a fixed start state, so every run and every
// platform writes the same stimulus and gaps.
class tb_random {
public:
    int next();

private:
    unsigned long state = 1;
};

class test_bench_gen {
public:
    test_bench_gen(const para_read &para, const coef_gen &store);
    virtual ~test_bench_gen() = default;

    void write_stimulus_files();
    void open_tb_file(const std::string &path, const std::string &base);
    void write_tb_header();
    void write_tb_declarations();
    void write_tb_control();
    void write_tb_meridel_control();
    void write_tb_meridel_data_stream();
    void write_tb_data_stream();
    void write_tb_coef_stream();
    void write_tb_uut();
    void write_tb_output();
    void close_tb_file();

    // True for the handshake variant (the streaming top's ports).
    bool handshake() const;
    const stimulus_sizes &sizes() const { return z; }

    std::string base_name;
    std::string file_path;
    int coef_addr_width = 0;
    int coef_set_width = 0;
    int num_out = 0;
    int gap_start[3] = {0, 0, 0};
    int gap_end[3] = {0, 0, 0};

private:
    const para_read &p;
    const coef_gen &store;
    stimulus_sizes z;
    tb_random rng;
    std::ostringstream tb;
    bool feeds_as_slave() const;
    bool takes_as_master() const;
    int tb_ch() const;
    // True when the result has more bits than a double holds exactly: it
    // is then kept and written as an integer.
    bool exact_results() const;
    int amplitude() const;
    std::string load_clock() const;
    void write_reading_block(const char *count_line);
    void write_clock_enable();
};

// The whole test-bench stage of a run: stimulus files, then the bench.
// Returns the sizes the scripts share with it.
stimulus_sizes report_write_test_bench(const para_read &para, const coef_gen &store);
