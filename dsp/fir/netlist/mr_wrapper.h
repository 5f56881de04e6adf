// The multi-rate wrapper <dir><base>_st_wr.v around a polyphase core:
// phase counter, set address set*F + phase, interpolation pacing or
// decimation accumulation, the user's output trimming and the reload
// address mapping.
#pragma once

#include <string>

class para_read;
class struct_writer_fir;

// What the driver hands the wrapper, in its order.
struct mr_wrapper_inputs {
    int total_taps = 0;
    int phase_taps = 0;
    int arch = 0;
    int coef_store = 0;
    int reload = 0;
    int in_width = 0;
    int coef_in_width = 0; // W, the reload port's word width
    int memories = 0;
    int mem_addr_width = 0;
    int factor = 1; // F
    int rate = 0;   // 1 interpolation, 2 decimation
    int out_width = 0;
    int sets = 1;          // S, the user's sets
    int core_sets = 1;     // S*F
    int core_channels = 1; // user channels * F
    int num_cycles = 1;
    int num_mbs = 0;
    int no_ctrl = 0;
    std::string core_name; // <base>_st
};

// ceil(ln n / ln 2) truncated (1 gives 0), and whether n is a power of two
// by the same logarithm.
int mr_ceil_log2(int n);
bool mr_is_pow2(int n);

// The wrapper's text, or "" when in.rate is neither 1 nor 2.
std::string mr_wrapper_text(const mr_wrapper_inputs &in, const para_read &para,
                            const struct_writer_fir &w);

class mr_wrapper_writer {
public:
    mr_wrapper_writer() = default;
    virtual ~mr_wrapper_writer() = default;
    // path without ".v"
    void open_wrapper_file(const std::string &path);
    void write_interp_wrapper(const mr_wrapper_inputs &in, const para_read &para,
                              const struct_writer_fir &w);
    void write_deci_wrapper(const mr_wrapper_inputs &in, const para_read &para,
                            const struct_writer_fir &w);
    // Puts the (possibly empty) file in place.
    void close();

    std::string wrapper_path;

private:
    std::string text_;
    bool open_ = false;
};
