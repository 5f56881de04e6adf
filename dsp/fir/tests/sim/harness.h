// Simulation layer of the tapemit tests: compiles generated Verilog with
// the cell models under iverilog, runs it under a watchdog, and offers
// the reference arithmetic the results are checked against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tapemit_sim {

// Directory of the behavioural cell models.
std::string cells_dir();
// The whole cell library: every model file of cells_dir(), which one
// compile serves every core type.
std::vector<std::string> cell_files();

// The module names the cell library defines, its macros expanded
// (iverilog -E); empty when that fails.
std::vector<std::string> cell_module_names();

struct sim_run {
    bool compiled = false;
    std::string compile_log; // iverilog's messages (warnings fail the run)
    bool finished = false;   // vvp ended by itself within the time limit
    std::string output;      // vvp's standard output
    // True when it compiled without warnings, ran to its end and no
    // X-probe fired.
    bool ok() const;
    std::string report() const;
};

// Compiles files (top module top) in dir with iverilog -g2005 -Wall and
// runs vvp -n.  Compiler warnings matching one of allowed are accepted;
// any other warning fails the run, which catches implicit nets and port
// width mismatches.  A parameter or instance that a defparam names and
// the cell does not have ("... not found") fails it whatever allowed says.
sim_run simulate(const std::string &dir, const std::vector<std::string> &files,
                 const std::string &top, const std::vector<std::string> &allowed = {},
                 int timeout_s = 60);
// Runs the design simulate compiled in dir once more (its input files
// changed since): compiled as before, the new run's output.
sim_run simulate_again(const sim_run &before, const std::string &dir, int timeout_s = 60);

// Lints files (top module top) in dir with verilator --lint-only (delays
// timed, so that a bench is read too), its warnings off: the messages of every error, empty when there is none.
std::string lint_errors(const std::string &dir, const std::vector<std::string> &files,
                        const std::string &top, int timeout_s = 120);

// Output trimming of a full-precision result of full_bits bits: drop
// lose_lsb low bits (floor, or round half away from zero then clamp) and
// lose_msb high bits (wrap, or saturate).  An unsigned result (unsigned
// data through taps of one sign) has no sign bit: all full_bits bits are
// magnitude, and what is kept is read as unsigned.
int64_t trim(int64_t v, int full_bits, int lose_msb, int lose_lsb, bool round, bool saturate,
             bool unsigned_result = false);

// e[k] = sum over t of h[t] * x[k - t], x before the first sample 0.
std::vector<int64_t> convolve(const std::vector<int64_t> &h, const std::vector<int64_t> &x);

// The outputs of filter h on x at rate change rate (0 none, 1 interpolation:
// the zero-stuffed convolution, 2 decimation: every factor-th output of
// the convolution, from the factor-th: the last of each block of factor
// samples).
std::vector<int64_t> rate_reference(int rate, int factor, const std::vector<int64_t> &h,
                                    const std::vector<int64_t> &x);

} // namespace tapemit_sim
