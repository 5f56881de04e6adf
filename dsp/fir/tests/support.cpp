// Helpers of the tapemit tests.
#include "support.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tapemit_test {

namespace {
// The run_tapemit functions differ just in the arguments they pass to run_child, which forks,
// sends the child's output to files in a scratch directory, sets its environment and limits, and
// executes TAPEMIT_EXE. Once the child is reaped, its exit state and the captured texts come back
// in a run_result. The octave-cli and tclsh helpers use std::system instead and read back a file
// that the shell command redirected into. The remaining helpers handle whole files, parse numbers,
// or build a parameter text and a core writer for tests to vary.
run_result run_child(const std::string &cwd, const std::vector<std::string> &args, bool with_root,
                     long file_limit = -1, int timeout_s = 0);
}

run_result run_tapemit(const std::string &cwd, const std::vector<std::string> &args)
{
    return run_child(cwd, args, true);
}

run_result run_tapemit_without_root(const std::string &cwd, const std::vector<std::string> &args)
{
    return run_child(cwd, args, false);
}

run_result run_tapemit_with_file_limit(const std::string &cwd, const std::vector<std::string> &args,
                                       long bytes)
{
    return run_child(cwd, args, true, bytes);
}

run_result run_tapemit_within(const std::string &cwd, const std::vector<std::string> &args,
                              int timeout_s)
{
    return run_child(cwd, args, true, -1, timeout_s);
}

namespace {
run_result run_child(const std::string &cwd, const std::vector<std::string> &args, bool with_root,
                     long file_limit, int timeout_s)
{
    // Must outlive the reads at the end, as it holds both capture files. The child leaves by execv
    // or _exit, so its copy of this object never runs a destructor that would remove the directory
    // under the parent.
    scratch_dir io;
    const std::string out = io / "stdout", err = io / "stderr";
    pid_t pid = fork();
    if (pid == 0) {
        int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Any failed setup step ends the child with 127, the same status as a failed execv, so a
        // test sees both as an ordinary exit.
        if (fo < 0 || fe < 0 || dup2(fo, 1) < 0 || dup2(fe, 2) < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        // A machine set up for simulation names the library root; the
        // scripts' warning is only wanted where a test asks for it.
        if (!with_root)
            unsetenv("HALVERN_ROOTDIR");
        else if (getenv("HALVERN_ROOTDIR") == nullptr)
            setenv("HALVERN_ROOTDIR", "/opt/sim_root", 1);
        // A limit of 0 is a real limit; only negative values mean none. The limit also covers the
        // redirected stdout and stderr, since they are regular files, and both it and the ignored
        // signal survive execv.
        if (file_limit >= 0) {
            // Writes past the limit fail with EFBIG instead of a signal.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit lim = {rlim_t(file_limit), rlim_t(file_limit)};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
                _exit(127);
        }
        // The pointers refer to the strings in args, which stay alive until execv replaces the
        // process.
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(TAPEMIT_EXE));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(TAPEMIT_EXE, argv.data());
        _exit(127);
    }
    // If fork failed, pid is -1: both waits are skipped, status stays -1 and the absent capture
    // files read as empty texts.
    run_result r;
    int st = 0;
    pid_t w = 0;
    if (pid > 0 && timeout_s > 0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
        // With WNOHANG, waitpid gives 0 while the child still runs, so w stays 0 only if the
        // deadline came first.
        while ((w = waitpid(pid, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (w == 0) {
            kill(pid, SIGKILL);
            r.timed_out = true;
        }
    }
    // Reaps a child that was just killed or had no time limit. A child already reaped in the loop
    // has w == pid and must not be waited for again, as that would fail and lose its status.
    if (pid > 0 && w == 0)
        w = waitpid(pid, &st, 0);
    if (w == pid && WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    if (w == pid && WIFSIGNALED(st))
        r.signal = WTERMSIG(st);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}
} // namespace

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
    // A failed open also ends here, because the stream stays in its failed state through the
    // insertion.
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened yields an empty string, not an error; run_child and
    // run_matlab_bench build on that.
    s << f.rdbuf();
    return s.str();
}

bool file_exists(const std::string &path)
{
    struct stat st;
    // Directories count as existing too, and a dangling symbolic link does not.
    return stat(path.c_str(), &st) == 0;
}

void make_dir(const std::string &path)
{
    std::filesystem::create_directories(path);
}

bool have_octave()
{
    return std::system("command -v octave-cli >/dev/null 2>&1") == 0;
}

std::string run_matlab_bench(const std::string &dir, const std::string &base)
{
    make_dir(dir + "/stubs");
    for (const char *f : {"figure", "plot", "title", "grid", "zoom", "xlabel", "ylabel"})
        write_file(dir + "/stubs/" + f + ".m", "function " + std::string(f) + "(varargin)\nend\n");
    // The cd comes first, so both the stubs path and octave.log are relative to dir.
    const std::string cmd = "cd '" + dir +
                            "' && octave-cli -q --no-window-system --eval \"addpath('stubs'); tb_" +
                            base + "\" >octave.log 2>&1";
    if (std::system(cmd.c_str()) == 0)
        return "";
    const std::string log = read_file(dir + "/octave.log");
    // An empty result means success, so a failure without any log still needs a text.
    return log.empty() ? "octave-cli failed" : log;
}

bool have_tclsh()
{
    return std::system("command -v tclsh >/dev/null 2>&1") == 0;
}

std::string tcl_calls(const std::string &dir, const std::string &script)
{
    scratch_dir io;
    // Deleting exec, file and package sends their calls to unknown, which prints the words and
    // returns 0. The stub itself uses only commands that remain.
    write_file(io / "stub.tcl", "rename exec {}\nrename file {}\nrename package {}\n"
                                "proc unknown args { puts [join $args |]; return 0 }\n"
                                "source [lindex $argv 0]\n");
    // The script name travels through the environment, so the shell does not interpret special
    // characters in it.
    setenv("TAPEMIT_TCL_SCRIPT", script.c_str(), 1);
    const std::string cmd = "cd '" + dir + "' && tclsh '" + (io / "stub.tcl") +
                            "' \"$TAPEMIT_TCL_SCRIPT\" > '" + (io / "calls.txt") + "' 2>&1";
    const int st = std::system(cmd.c_str());
    unsetenv("TAPEMIT_TCL_SCRIPT");
    const std::string calls = read_file(io / "calls.txt");
    // Calls recorded before the error stay in the text, ahead of Tcl's message.
    return st == 0 ? calls : "tclsh failed: " + calls;
}

std::string passing_params()
{
    // The text ends in a newline so that an appended key starts on its own line.
    return "blank_gen : READ\n"
           "coef_bit_width : 12\ncoef_conv_sel : AUTO\ncoef_pow2 : FALSE\n"
           "coef_sbf_left : 0\ncoef_sbf_right : 0\n"
           "data_type : SGN\nin_bit_width : 8\nin_sbf_lt : 0\nin_sbf_rt : 0\n"
           "num_ch : 1\nout_calc_basis : 0\nout_full_chk : 1\n"
           "out_msb_rad : MSB_TRN\nout_lsb_rad : LSB_TRN\nout_lose_lsb : 0\nout_lose_msb : 0\n"
           "out_sbf_chk : 0\npoly_type : 0\npoly_fact : 1\n"
           "arch_struct_sel : 3\narch_data_store : 0\narch_coef_store : 2\narch_no_ctrl : 0\n"
           "arch_num_mbs : 2\narch_no_sym : 0\narch_reload_coef : 0\n"
           "arch_reload_coef_sgl_clock : 0\nnum_cycles : 1\nnum_bank_set : 1\n"
           "arch_pipeline : 1\ndevice_family : 0\nuse_dsp_block : 0\n"
           "rate_ctrl : RATE_CTRL_ON\nmeridel_out : MASTER\nmeridel_in : MASTER\n"
           "m_file_gen : 0\nver_file_gen : 1\nvec_file_gen : 0\nvec_clk_per : 10\n";
}

std::vector<long long> ints_of(const std::string &text)
{
    std::istringstream in(text);
    std::vector<long long> v;
    long long x;
    // Stops at the first text that is not an integer: "1 2 x 3" gives 1 and 2, and "3.5" gives 3.
    while (in >> x)
        v.push_back(x);
    return v;
}

std::vector<double> reals_of(const std::string &text)
{
    std::istringstream in(text);
    std::vector<double> v;
    double x;
    while (in >> x)
        v.push_back(x);
    return v;
}

struct_writer_fir small_core(int arch, int in_width, int accum_width)
{
    struct_writer_fir w;
    w.module_name = "lp_st";
    w.arch_struct_sel = arch;
    w.in_bit_width = in_width;
    w.coef_bit_width = 12;
    // The accumulator width is stored as the output width. Taps and coefficients are left to the
    // caller.
    w.out_bit_width = accum_width;
    w.set_num_sets(1);
    return w;
}

} // namespace tapemit_test
