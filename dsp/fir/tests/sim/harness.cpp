// Simulation layer of the tapemit tests.
#include "harness.h"

#include "../support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tapemit_sim {

namespace {

// The defaults stand for a run that never ended by itself: a failed fork, a death by signal and a
// timeout all leave exited false and status -1. Only a normal exit sets both.
struct proc_result {
    bool exited = false;
    int status = -1;
    std::string out;
};

// Runs argv in dir; output and errors together.  Killed after timeout_s.
proc_result run(const std::string &dir, const std::vector<std::string> &argv, int timeout_s)
{
    // The log goes to a scratch directory of its own, so it never appears among the design files
    // in dir.
    tapemit_test::scratch_dir io;
    const std::string log = io / "log";
    proc_result r;
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Both descriptors share one open file and so one write position; messages of the two
        // streams follow each other instead of overwriting. The log is opened before chdir, so its
        // path is resolved in the parent's directory.
        if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(127);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        // execvp finds the end of the argument list by this null pointer.
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and buffered output the
        // child inherited from the test process, and the parent sees an ordinary exit with status
        // 127.
        _exit(127);
    }
    if (pid < 0)
        return r;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    int st = 0;
    for (;;) {
        // WNOHANG makes this a poll: it returns 0 while the child runs, which lets the loop check
        // the deadline between sleeps of 5 ms.
        pid_t w = waitpid(pid, &st, WNOHANG);
        if (w == pid) {
            r.exited = WIFEXITED(st);
            r.status = r.exited ? WEXITSTATUS(st) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            // Reaps the killed child, leaving no zombie behind; the log read below still holds
            // what it wrote before the timeout.
            waitpid(pid, &st, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.out = tapemit_test::read_file(log);
    return r;
}

// A warning no allowed list excuses: a defparam or parameter override of
// a parameter the cell does not have ("parameter C32 not found in ...")
// or of an instance that does not exist ("Scope of ... not found")
// leaves the cell's default in place of the value the netlist meant.
bool never_allowed(const std::string &line)
{
    return line.find(" not found") != std::string::npos;
}

// The cells whose reset the writers may leave open.
const char *const open_resets[] = {" module delay with dangling input port 2 (rst)",
                                   " module delay_trig_cen with dangling input port 2 (rst)",
                                   " module tdl_da_lc with dangling input port 3 (rst)"};

} // namespace

std::string cells_dir()
{
    return TAPEMIT_SIM_CELLS;
}

std::vector<std::string> cell_files()
{
    std::vector<std::string> files;
    // Keep x_probe last: the bench tests drop the final entry of this list when they build the
    // files for verilator.
    for (const char *f : {"adders", "output", "delay_lines", "memories", "luts", "luts_wr",
                          "arith_ctrl", "reload_cells", "multi_rate", "mcv_cells", "mcv_stores",
                          "mcv_deci", "streaming", "x_probe"})
        files.push_back(cells_dir() + "/" + f + ".v");
    return files;
}

std::vector<std::string> cell_module_names()
{
    tapemit_test::scratch_dir d;
    std::vector<std::string> argv = {"iverilog", "-E", "-o", d / "cells.v"};
    for (const std::string &f : cell_files())
        argv.push_back(f);
    std::vector<std::string> names;
    if (run(d.path(), argv, 120).status != 0)
        return names;
    std::istringstream in(tapemit_test::read_file(d / "cells.v"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word, name;
        // A name may touch what follows it: "delay(clk," is cut to "delay". Only a line whose
        // first word is module counts.
        if (words >> word && word == "module" && words >> name)
            names.push_back(name.substr(0, name.find_first_of("#(;")));
    }
    return names;
}

bool sim_run::ok() const
{
    return compiled && finished && output.find("X-PROBE") == std::string::npos;
}

std::string sim_run::report() const
{
    return "compile:\n" + compile_log + "\nrun:\n" + output.substr(0, 4000);
}

sim_run simulate(const std::string &dir, const std::vector<std::string> &files,
                 const std::string &top, const std::vector<std::string> &allowed, int timeout_s)
{
    sim_run s;
    // The fixed output name sim.vvp is what simulate_again runs, so a second compile in the same
    // dir replaces the first.
    std::vector<std::string> argv = {"iverilog", "-g2005", "-Wall", "-s", top, "-o", "sim.vvp"};
    argv.insert(argv.end(), files.begin(), files.end());
    proc_result c = run(dir, argv, timeout_s);
    s.compile_log = c.out;
    bool warned = false;
    std::istringstream lines(c.out);
    std::string line;
    while (std::getline(lines, line)) {
        // Only warning lines are judged here; a compile error shows in the exit status instead.
        if (line.find("warning") == std::string::npos && line.find("Warning") == std::string::npos)
            continue;
        auto in = [&](const std::string &a) { return line.find(a) != std::string::npos; };
        bool ok = !never_allowed(line) &&
                  (std::any_of(allowed.begin(), allowed.end(), in) ||
                   std::any_of(std::begin(open_resets), std::end(open_resets), in));
        warned = warned || !ok;
    }
    s.compiled = c.exited && c.status == 0 && !warned;
    return simulate_again(s, dir, timeout_s);
}

sim_run simulate_again(const sim_run &before, const std::string &dir, int timeout_s)
{
    sim_run s;
    // Only the compile's outcome is carried over; finished and output start fresh, so a failed
    // compile returns with finished false and vvp is not started.
    s.compiled = before.compiled;
    s.compile_log = before.compile_log;
    if (!s.compiled)
        return s;
    // With -n, a $stop ends vvp instead of opening its prompt, where it would wait for input.
    proc_result v = run(dir, {"vvp", "-n", "sim.vvp"}, timeout_s);
    s.finished = v.exited && v.status == 0;
    s.output = v.out;
    return s;
}

std::string lint_errors(const std::string &dir, const std::vector<std::string> &files,
                        const std::string &top, int timeout_s)
{
    // A bench's delays are read as a simulator reads them.
    std::vector<std::string> argv = {"verilator", "--lint-only", "--timing",     "-Wno-fatal",
                                     "-Wno-lint", "-Wno-style",  "--top-module", top};
    argv.insert(argv.end(), files.begin(), files.end());
    proc_result r = run(dir, argv, timeout_s);
    if (!r.exited)
        return "verilator did not finish within " + std::to_string(timeout_s) + " s\n" + r.out;
    std::string errors;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("%Error", 0) == 0)
            errors += line + "\n";
    // Catches a failure that printed no %Error line, such as status 127 when verilator could not
    // be started; otherwise it would pass as a lint without errors.
    if (errors.empty() && r.status != 0)
        errors = "verilator ended with status " + std::to_string(r.status) + "\n" + r.out;
    return errors;
}

int64_t trim(int64_t v, int full_bits, int lose_msb, int lose_lsb, bool round, bool saturate,
             bool unsigned_result)
{
    // Width of the result. It must lie in 1 to 63, since the code below shifts 64-bit words by
    // kept and by kept - 1.
    const int kept = full_bits - lose_msb - lose_lsb;
    if (unsigned_result) {
        uint64_t u = uint64_t(v);
        // Rounding can carry out of the remaining width, hence the minimum: 15 of 4 bits losing 1
        // gives (15 + 1) >> 1 = 8, held at 7.
        if (lose_lsb > 0 && round)
            u = std::min((u + (uint64_t(1) << (lose_lsb - 1))) >> lose_lsb,
                         (uint64_t(1) << (full_bits - lose_lsb)) - 1);
        else
            u >>= lose_lsb;
        const uint64_t top = (uint64_t(1) << kept) - 1;
        // With kept = 2, a value of 6 saturates to 3 and wraps to 2.
        return int64_t(saturate ? std::min(u, top) : u & top);
    }
    int64_t x;
    if (lose_lsb == 0) {
        x = v;
    } else if (!round) {
        x = v >> lose_lsb; // arithmetic shift: floor
    } else {
        const int64_t half = int64_t(1) << (lose_lsb - 1);
        // Negative values are rounded by magnitude so that halves move away from zero: -6 losing 2
        // bits gives -((6 + 2) >> 2) = -2, where adding half directly would give -1.
        x = v >= 0 ? (v + half) >> lose_lsb : -((-v + half) >> lose_lsb);
        // Rounding may leave the range of the width before the MSBs go.
        const int64_t hi = (int64_t(1) << (full_bits - lose_lsb - 1)) - 1, lo = -hi - 1;
        // For example, 7 of 4 bits losing 1 rounds to 4, which 3 signed bits cannot hold, and
        // becomes 3.
        x = std::clamp(x, lo, hi);
    }
    const int64_t hi = (int64_t(1) << (kept - 1)) - 1, lo = -hi - 1;
    if (saturate)
        return std::clamp(x, lo, hi);
    const uint64_t mask = (uint64_t(1) << kept) - 1;
    uint64_t u = uint64_t(x) & mask;
    // Sign-extends the kept bits: with kept = 3, x = 5 is binary 101, its top bit is set, and the
    // result is -3.
    return (u >> (kept - 1)) ? int64_t(u | ~mask) : int64_t(u);
}

std::vector<int64_t> convolve(const std::vector<int64_t> &h, const std::vector<int64_t> &x)
{
    std::vector<int64_t> e(x.size(), 0);
    // The bound t <= k keeps the unsigned k - t from wrapping. The result is as long as x, without
    // the filter's tail: h = {1, 2} on x = {3, 4} gives {3, 10}.
    for (size_t k = 0; k < x.size(); ++k)
        for (size_t t = 0; t < h.size() && t <= k; ++t)
            e[k] += h[t] * x[k - t];
    return e;
}

std::vector<int64_t> rate_reference(int rate, int factor, const std::vector<int64_t> &h,
                                    const std::vector<int64_t> &x)
{
    const size_t f = size_t(factor);
    if (rate == 1) {
        // Zero-stuffing by 2 turns {3, 4} into {3, 0, 4, 0}, so the result has factor outputs for
        // each input sample.
        std::vector<int64_t> u(x.size() * f, 0);
        for (size_t n = 0; n < x.size(); ++n)
            u[n * f] = x[n];
        return convolve(h, u);
    }
    const std::vector<int64_t> e = convolve(h, x);
    // At single rate the factor plays no part.
    if (rate != 2)
        return e;
    std::vector<int64_t> out;
    // An incomplete last block gives no output: seven values at factor 3 yield those at indices 2
    // and 5.
    for (size_t k = f - 1; k < e.size(); k += f)
        out.push_back(e[k]);
    return out;
}

} // namespace tapemit_sim
