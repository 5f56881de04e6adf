// Runs a built program of the project (KVO_BIN_DIR names where they are)
// in a directory with a clean environment (only what the test sets) and
// collects its output.
#ifndef KVO_TOOL_RUN_H
#define KVO_TOOL_RUN_H

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace tooltest {

struct RunResult {
    int status;
    std::string out, err;
    long max_resident_kb = 0; // the most memory the run held at once
};

using testsupport::exists;
using testsupport::read_file;
using testsupport::write_file;
using TempDir = testsupport::ScratchDir;

// The built program `name` (a path relative to the build's bin folder);
// an absolute path is taken as it is.
inline std::string program(const std::string &name)
{
    return name[0] == '/' ? name : std::string(KVO_BIN_DIR) + "/" + name;
}

// Runs program `name` with `args` in `cwd`; the environment holds only
// `env` (plus a PATH without our programs, where env has none).  With `uid` not -1 the child
// drops to that user first (the test must run as root for that) and runs
// a copy of the program in a scratch directory, since the build folder
// may lie under one that the user cannot enter (a clone under /root).
// Standard input is the file `input`, or /dev/null.  With `file_limit` the
// child can write no file past that size (writes fail with EFBIG, as on a
// full disk); with `die_at_limit` too, the write that would pass it ends
// the child (SIGXFSZ: a crash at that write).  With `out_fd` not -1 the
// child's standard output is that descriptor (a file such as /dev/full, a
// pipe) and `out` stays empty.  With `close_out`, `close_err` or
// `close_in` the child starts with its standard output, error or input
// closed.
inline RunResult run(const std::string &cwd, const std::string &name,
                     const std::vector<std::string> &args,
                     const std::map<std::string, std::string> &env = {}, int uid = -1,
                     const std::string &input = "", rlim_t file_limit = RLIM_INFINITY,
                     bool die_at_limit = false, int out_fd = -1, bool close_out = false,
                     bool close_err = false, bool close_in = false)
{
    TempDir io;
    std::string out = io.path("out"), err = io.path("err");
    std::string path = program(name);
    if (uid >= 0) {
        path = io.path(name);
        testsupport::copy_file(program(name), path);
        chmod(path.c_str(), 0755);
    }
    std::vector<std::string> words{path};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : words)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> envs;
    if (!env.count("PATH"))
        envs.push_back("PATH=/usr/bin:/bin");
    for (const auto &kv : env)
        envs.push_back(kv.first + "=" + kv.second);
    std::vector<char *> envp;
    for (std::string &e : envs)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    RunResult r{-1, "", ""};
    pid_t pid = fork();
    if (pid == 0) {
        int o = out_fd >= 0 ? out_fd : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int n = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        dup2(n, 0);
        dup2(o, 1);
        dup2(e, 2);
        if (close_out)
            close(1);
        if (close_err)
            close(2);
        if (close_in)
            close(0);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        if (uid >= 0 && (setgid(uid) != 0 || setuid(uid) != 0))
            _exit(126);
        if (file_limit != RLIM_INFINITY) {
            signal(SIGXFSZ, die_at_limit ? SIG_DFL : SIG_IGN);
            struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            struct rlimit lim = {file_limit, file_limit};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
                _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int st;
    struct rusage used;
    if (pid > 0 && wait4(pid, &st, 0, &used) == pid) {
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        r.max_resident_kb = used.ru_maxrss;
    }
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

// Runs job(i) for i in 0..n-1 in n processes at once (each job runs a
// program with run()); the exit status of each job, by i.  With `seconds`
// a job still running that long after the start is killed with what it
// started and answers -1, so that a wait that does not end fails the test
// instead of holding it up.
template <typename Job> inline std::vector<int> run_at_once(int n, Job job, int seconds = 0)
{
    std::vector<pid_t> pids;
    for (int i = 0; i < n; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            _exit(job(i).status);
        }
        if (pid > 0)
            setpgid(pid, pid);
        pids.push_back(pid);
    }
    std::vector<int> statuses(pids.size(), -1);
    std::vector<bool> done(pids.size(), false);
    time_t end = time(nullptr) + seconds;
    for (size_t left = pids.size(); left > 0;) {
        for (size_t i = 0; i < pids.size(); i++) {
            if (done[i])
                continue;
            int st = 0;
            pid_t got = pids[i] <= 0 ? -1 : waitpid(pids[i], &st, seconds ? WNOHANG : 0);
            if (got == 0)
                continue;
            done[i] = true;
            left--;
            if (got == pids[i] && WIFEXITED(st))
                statuses[i] = WEXITSTATUS(st);
        }
        if (left == 0)
            break;
        if (time(nullptr) >= end) {
            for (size_t i = 0; i < pids.size(); i++)
                if (!done[i]) {
                    kill(-pids[i], SIGKILL);
                    waitpid(pids[i], nullptr, 0);
                    done[i] = true;
                }
            break;
        }
        usleep(20000);
    }
    return statuses;
}

// A lock holder line ("user@computer, pid = N") naming this computer and
// a process that has ended: the lock of a writer that was killed.
inline std::string dead_holder_line(const std::string &user)
{
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    return user + "@" + host + ", pid = " + std::to_string((int)gone) + "\n";
}

} // namespace tooltest

#endif
