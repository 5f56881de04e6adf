// Helpers of the tapemit tests: scratch directories, files and runs of
// the built program.
#pragma once

#include <string>
#include <vector>

#include "netlist/struct_writer_fir.h"
#include "scratch_dir.h"

namespace tapemit_test {

// A fresh directory under /tmp, removed with its contents at the end.
using scratch_dir = testsupport::ScratchDir;

struct run_result {
    int status = -1;        // the exit status, -1 when it did not exit
    int signal = 0;         // the signal that ended it
    bool timed_out = false; // killed at the time limit
    std::string out;
    std::string err;
};

// Runs tapemit with args in directory cwd.
run_result run_tapemit(const std::string &cwd, const std::vector<std::string> &args);
// Same, with HALVERN_ROOTDIR unset (run_tapemit sets it when unset).
run_result run_tapemit_without_root(const std::string &cwd, const std::vector<std::string> &args);
// Same as run_tapemit, with files limited to bytes (RLIMIT_FSIZE): a
// write past it fails with EFBIG.
run_result run_tapemit_with_file_limit(const std::string &cwd, const std::vector<std::string> &args,
                                       long bytes);

// Same as run_tapemit, killed after timeout_s seconds.
run_result run_tapemit_within(const std::string &cwd, const std::vector<std::string> &args,
                              int timeout_s);

// True when octave-cli is installed (build.sh installs it; a machine
// without it skips the model runs).
bool have_octave();
// Runs the MATLAB test bench script "tb_<base>.m" of a run in dir under
// octave-cli, its plotting commands stubbed (octave-cli has no
// graphics): empty when it ran, else its log.
std::string run_matlab_bench(const std::string &dir, const std::string &base);

// True when tclsh is installed.
bool have_tclsh();
// Sources the Tcl script in dir under tclsh with every command it calls
// that Tcl does not define, and exec and file, recorded instead of run
// (each answers 0): one line per call, its words joined by '|'.  A
// script that fails to source gives its error after "tclsh failed:".
std::string tcl_calls(const std::string &dir, const std::string &script);

void write_file(const std::string &path, const std::string &text);
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);
void make_dir(const std::string &path);

// A parameter file that passes every rule: a parallel single-rate core of
// one set and one channel, 8-bit signed data, 12-bit coefficients.  Keys
// appended after it override it (the last occurrence wins).
std::string passing_params();

// A core writer for module "lp_st" of one set: architecture arch,
// 12-bit coefficients, the given input and accumulator widths.
struct_writer_fir small_core(int arch, int in_width, int accum_width);

// Whitespace-separated numbers of a text, in order.
std::vector<long long> ints_of(const std::string &text);
std::vector<double> reals_of(const std::string &text);

} // namespace tapemit_test
