// Output files whose writing fails: every temporary-file creation, write,
// close and rename of a run is made to fail in turn (through the named-file
// writer's system-call table), and a real process runs under a file-size
// limit.
// Each time the file that was there keeps its bytes, no temporary file
// is left, the failure is named and the status is 1.  Outputs that are
// links, devices, FIFOs or the run's own input files.
#include "file_attributes.h"
#include "support.h"
#include "tool_run.h"

#include "namedfile.h"
#include "out_file.h"
#include "tapemit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tapemit_test;
namespace fs = std::filesystem;

namespace {

enum call_kind { CALL_MAKE_TEMP, CALL_WRITE, CALL_CLOSE, CALL_RENAME, CALL_KINDS };
const char *const call_names[CALL_KINDS] = {"make_temp", "write", "close", "rename"};
const int call_errors[CALL_KINDS] = {ENOSPC, ENOSPC, EIO, EACCES};

// The calls of one run: for each kind, the output file each call served;
// the call fail_at of kind fail_kind fails (0: none).
struct call_log {
    std::vector<std::string> files[CALL_KINDS];
    call_kind fail_kind = CALL_WRITE;
    size_t fail_at = 0;
};
call_log *calls = nullptr;

// The output a temporary file stands for: its name without its mark.
std::string target_of(const std::string &tmp)
{
    const size_t at = tmp.rfind(NAMEDFILE_TEMP_MARK);
    return at == std::string::npos ? tmp : tmp.substr(0, at);
}

// The path an open descriptor stands for.
std::string path_of_fd(int fd)
{
    char buf[PATH_MAX];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, size_t(n)) : "?";
}

std::string target_of_fd(int fd)
{
    return target_of(path_of_fd(fd));
}

// A temporary of the writer's, or of an older one.
bool is_temporary(const std::string &name)
{
    return name.find(NAMEDFILE_TEMP_MARK) != std::string::npos ||
           name.find(".tmp") != std::string::npos;
}

// Logs the call; true when it is the one to fail.
bool fails(call_kind kind, const std::string &file)
{
    calls->files[kind].push_back(file);
    return kind == calls->fail_kind && calls->files[kind].size() == calls->fail_at;
}

// The calls name files in a folder, by its descriptor.
int fake_make_temp(int dir, char *templ)
{
    if (fails(CALL_MAKE_TEMP, path_of_fd(dir) + "/" + target_of(templ))) {
        errno = call_errors[CALL_MAKE_TEMP];
        return -1;
    }
    return namedfile_system_calls.make_temp(dir, templ);
}

ssize_t fake_write(int fd, const void *buf, size_t count)
{
    if (fails(CALL_WRITE, target_of_fd(fd))) {
        errno = call_errors[CALL_WRITE];
        return -1;
    }
    return namedfile_system_calls.write(fd, buf, count);
}

// A failing close has still closed the descriptor, as on Linux.
int fake_close(int fd)
{
    const bool fail = fails(CALL_CLOSE, target_of_fd(fd));
    const int r = namedfile_system_calls.close(fd);
    if (fail) {
        errno = call_errors[CALL_CLOSE];
        return -1;
    }
    return r;
}

int fake_rename(int dir, const char *from, const char *to)
{
    if (fails(CALL_RENAME, path_of_fd(dir) + "/" + to)) {
        errno = call_errors[CALL_RENAME];
        return -1;
    }
    return namedfile_system_calls.rename(dir, from, to);
}

// Installs the fakes for one scope.
class faked_calls {
public:
    explicit faked_calls(call_log &log)
    {
        calls = &log;
        namedfile_calls = namedfile_system_calls;
        namedfile_calls.make_temp = fake_make_temp;
        namedfile_calls.write = fake_write;
        namedfile_calls.close = fake_close;
        namedfile_calls.rename = fake_rename;
    }
    ~faked_calls()
    {
        namedfile_calls = namedfile_system_calls;
        calls = nullptr;
    }
};

// A passing parallel core of one set, so a run writes a dozen files.
void write_inputs(const scratch_dir &d)
{
    write_file(d / "lp_silent_param.txt", passing_params() + "length : 5\n");
    write_file(d / "lp_coef_int.txt", "3 -5 7 11 -13\n");
}

// The file names of a directory, and what each holds.
std::map<std::string, std::string> contents_of(const std::string &dir)
{
    std::map<std::string, std::string> m;
    for (const fs::directory_entry &e : fs::directory_iterator(dir))
        m[e.path().filename().string()] = read_file(e.path().string());
    return m;
}

std::string old_bytes(const std::string &name)
{
    return "old bytes of " + name + "\n";
}

} // namespace

TEST(TapemitOutFile, EveryFailingCallLeavesTheOldFile)
{
    // A clean run: the outputs and the calls that write them.
    scratch_dir clean;
    write_inputs(clean);
    call_log all;
    {
        faked_calls f(all);
        testing::internal::CaptureStdout();
        EXPECT_EQ(tapemit_run().run(clean.path() + "/", "lp.txt"), 0);
        testing::internal::GetCapturedStdout();
    }
    std::vector<std::string> outputs;
    for (const std::string &path : all.files[CALL_RENAME])
        outputs.push_back(fs::path(path).filename().string());
    ASSERT_GE(outputs.size(), 8u);
    for (int k = 0; k < CALL_KINDS; ++k)
        ASSERT_FALSE(all.files[k].empty()) << call_names[k];

    for (int k = 0; k < CALL_KINDS; ++k)
        for (size_t n = 1; n <= all.files[k].size(); ++n) {
            SCOPED_TRACE(std::string(call_names[k]) + " call " + std::to_string(n));
            scratch_dir d;
            write_inputs(d);
            for (const std::string &name : outputs)
                write_file(d / name, old_bytes(name));
            call_log log;
            log.fail_kind = call_kind(k);
            log.fail_at = n;
            int status;
            std::string out;
            {
                faked_calls f(log);
                testing::internal::CaptureStdout();
                status = tapemit_run().run(d.path() + "/", "lp.txt");
                out = testing::internal::GetCapturedStdout();
            }
            const std::string failed = log.files[k][n - 1];
            const std::string name = fs::path(failed).filename().string();
            EXPECT_EQ(status, 1);
            EXPECT_NE(out.find(out_file::cannot_write_message(failed, call_errors[k])),
                      std::string::npos)
                << out;
            // Only the failed file is old; the run went on with the rest.
            const std::map<std::string, std::string> now = contents_of(d.path());
            for (const std::string &o : outputs)
                EXPECT_EQ(now.at(o) == old_bytes(o), o == name) << o;
            for (const auto &entry : now)
                EXPECT_FALSE(is_temporary(entry.first)) << entry.first;
        }
}

// The same through the operating system: under a file-size limit every
// output larger than it fails with EFBIG, and the smaller ones are put
// in place.
TEST(TapemitOutFile, FileSizeLimitLeavesTheOldFiles)
{
    scratch_dir clean, d;
    write_inputs(clean);
    ASSERT_EQ(run_tapemit(clean.path(), {"", "lp.txt"}).status, 0);
    std::map<std::string, std::string> fresh = contents_of(clean.path());
    fresh.erase("lp_silent_param.txt");
    fresh.erase("lp_coef_int.txt");
    const long limit = 600;

    write_inputs(d);
    for (const auto &entry : fresh)
        write_file(d / entry.first, old_bytes(entry.first));
    run_result r = run_tapemit_with_file_limit(d.path(), {"", "lp.txt"}, limit);
    EXPECT_EQ(r.status, 1);
    const std::map<std::string, std::string> now = contents_of(d.path());
    int too_large = 0;
    for (const auto &entry : fresh) {
        SCOPED_TRACE(entry.first);
        if (entry.second.size() > size_t(limit)) {
            ++too_large;
            EXPECT_EQ(now.at(entry.first), old_bytes(entry.first));
            EXPECT_NE(r.out.find(out_file::cannot_write_message(entry.first, EFBIG)),
                      std::string::npos);
        } else {
            EXPECT_EQ(now.at(entry.first), entry.second);
        }
    }
    EXPECT_GE(too_large, 3);
    EXPECT_EQ(now.size(), fresh.size() + 2) << "a temporary file is left";
}

namespace {

// What an output path is before a run.
enum node_kind { NODE_LINK, NODE_DANGLING_LINK, NODE_NULL_DEVICE, NODE_FULL_DEVICE, NODE_FIFO };

// Reads a FIFO from before a run to its end: opened without waiting for
// a writer, so that a run that never opens it cannot hold the test.
class fifo_reader {
public:
    explicit fifo_reader(const std::string &path)
    {
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0)
            thread_ = std::thread([this] { read_loop(); });
    }
    ~fifo_reader() { finish(); }
    bool opened() const { return fd_ >= 0; }
    // Once the run has ended: what it wrote.
    std::string finish()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        return text_;
    }

private:
    void drain()
    {
        char buf[65536];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0)
            text_.append(buf, size_t(n));
    }
    void read_loop()
    {
        while (!stop_) {
            pollfd p = {fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0)
                drain();
        }
        drain();
    }
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::string text_;
};

bool make_device(const std::string &path, unsigned minor)
{
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
}

// The kind of node at path, without following a link.
mode_t node_type(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

std::vector<std::string> temporaries(const std::string &dir)
{
    std::vector<std::string> left;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir))
        if (is_temporary(e.path().filename().string()))
            left.push_back(e.path().string());
    return left;
}

} // namespace

// A netlist named by a link, a device or a FIFO: the link is followed and
// kept, a device or FIFO is written where it is and stays what it was,
// also when writing it fails.
TEST(TapemitOutFile, OutputsThatAreNotPlainFiles)
{
    scratch_dir clean;
    write_inputs(clean);
    ASSERT_EQ(run_tapemit(clean.path(), {"", "lp.txt"}).status, 0);
    const std::string netlist = read_file(clean / "lp_st.v");
    ASSERT_FALSE(netlist.empty());

    struct node_case {
        const char *what;
        node_kind kind;
        int status;
    } cases[] = {
        {"a link to an older file in another directory", NODE_LINK, 0},
        {"a link to a file not there yet", NODE_DANGLING_LINK, 0},
        {"a device that takes everything", NODE_NULL_DEVICE, 0},
        {"a device whose writes fail", NODE_FULL_DEVICE, 1},
        {"a FIFO with a reader", NODE_FIFO, 0},
    };
    for (const node_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir d;
        write_inputs(d);
        make_dir(d / "real");
        const std::string out = d / "lp_st.v";
        std::unique_ptr<fifo_reader> reader;
        switch (c.kind) {
        case NODE_LINK:
            write_file(d / "real/core.v", old_bytes("core.v"));
            ASSERT_EQ(::symlink("real/core.v", out.c_str()), 0);
            break;
        case NODE_DANGLING_LINK:
            ASSERT_EQ(::symlink("real/core.v", out.c_str()), 0);
            break;
        case NODE_NULL_DEVICE:
        case NODE_FULL_DEVICE:
            if (!make_device(out, c.kind == NODE_NULL_DEVICE ? 3 : 7)) {
                std::printf("skipped %s: mknod: %s\n", c.what, std::strerror(errno));
                continue;
            }
            break;
        case NODE_FIFO:
            ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
            reader = std::make_unique<fifo_reader>(out);
            ASSERT_TRUE(reader->opened());
            break;
        }
        const run_result r = run_tapemit(d.path(), {"", "lp.txt"});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        switch (c.kind) {
        case NODE_LINK:
        case NODE_DANGLING_LINK:
            EXPECT_EQ(node_type(out), mode_t(S_IFLNK)) << "the link was replaced";
            if (node_type(out) == S_IFLNK) {
                EXPECT_EQ(fs::read_symlink(out).string(), "real/core.v");
            }
            EXPECT_EQ(read_file(d / "real/core.v"), netlist);
            break;
        case NODE_NULL_DEVICE:
        case NODE_FULL_DEVICE: {
            struct stat st;
            ASSERT_EQ(::lstat(out.c_str(), &st), 0) << "the device was removed";
            EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced";
            EXPECT_EQ(st.st_rdev, makedev(1, c.kind == NODE_NULL_DEVICE ? 3 : 7));
            if (c.kind == NODE_FULL_DEVICE) {
                EXPECT_NE(r.out.find(out_file::cannot_write_message("lp_st.v", ENOSPC)),
                          std::string::npos)
                    << r.out;
            }
            break;
        }
        case NODE_FIFO:
            EXPECT_EQ(reader->finish(), netlist);
            EXPECT_EQ(node_type(out), mode_t(S_IFIFO)) << "the FIFO was replaced";
            break;
        }
        EXPECT_EQ(temporaries(d.path()), std::vector<std::string>());
    }
}

// An output that is an input file of the run, through a link or another
// name of the same file, is refused: named, status 1, the input as it was.
TEST(TapemitOutFile, OutputThatIsTheInputIsRefused)
{
    struct input_case {
        const char *what;
        const char *output, *input;
        bool hard;
    } cases[] = {
        {"the netlist a link to the parameter file", "lp_st.v", "lp_silent_param.txt", false},
        {"the echo file a second name of the coefficient file", "lp_param.txt", "lp_coef_int.txt",
         true},
    };
    for (const input_case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir d;
        write_inputs(d);
        const std::string input = read_file(d / c.input);
        const std::string out = d / c.output;
        ASSERT_EQ(c.hard ? ::link((d / c.input).c_str(), out.c_str())
                         : ::symlink(c.input, out.c_str()),
                  0);
        const run_result r = run_tapemit(d.path(), {"", "lp.txt"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find(out_file::is_input_message(c.output, c.input)), std::string::npos)
            << r.out;
        EXPECT_EQ(read_file(d / c.input), input);
        EXPECT_EQ(node_type(out), mode_t(c.hard ? S_IFREG : S_IFLNK));
        EXPECT_TRUE(fs::equivalent(out, d / c.input)) << "the output name was taken from the input";
        // The other outputs are written.
        EXPECT_TRUE(file_exists(d / (c.hard ? "lp_st.v" : "lp_param.txt")));
        EXPECT_EQ(temporaries(d.path()), std::vector<std::string>());
    }
}

// Two outputs of one run that are one file (a link named as one output
// that points at another): the second is refused, named with the first,
// status 1, and what the first put there stays.  Two links to a device
// are both written.
TEST(TapemitOutFile, TwoOutputsThatAreOneFile)
{
    scratch_dir d;
    write_inputs(d);
    ASSERT_EQ(::symlink("lp_st.v", (d / "lp.v").c_str()), 0);
    run_result r = run_tapemit(d.path(), {"", "lp.txt"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(out_file::is_output_message("lp.v", "lp_st.v")), std::string::npos)
        << r.out;
    EXPECT_EQ(node_type(d / "lp.v"), mode_t(S_IFLNK));
    EXPECT_EQ(read_file(d / "lp_st.v").find("module lp("), std::string::npos);
    EXPECT_NE(read_file(d / "lp_st.v").find("\nmodule lp_st ("), std::string::npos);
    EXPECT_EQ(temporaries(d.path()), std::vector<std::string>());

    scratch_dir e;
    write_inputs(e);
    for (const char *name : {"lp.v", "lp_st.v"})
        ASSERT_EQ(::symlink("/dev/null", (e / name).c_str()), 0);
    r = run_tapemit(e.path(), {"", "lp.txt"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(node_type(e / "lp.v"), mode_t(S_IFLNK));
}

// A run refused for its coefficient file writes its rule log into a
// device named as the log, and removes neither it nor the netlist's.
TEST(TapemitOutFile, FailedRunKeepsTheDevices)
{
    scratch_dir d;
    write_inputs(d);
    write_file(d / "lp_coef_int.txt", "3 -5 x 11 -13\n");
    for (const char *name : {"lp_rule_log.txt", "lp_st.v"})
        if (!make_device(d / name, 3)) {
            GTEST_SKIP() << "mknod: " << std::strerror(errno);
        }
    const run_result r = run_tapemit(d.path(), {"", "lp.txt"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    for (const char *name : {"lp_rule_log.txt", "lp_st.v"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(node_type(d / name), mode_t(S_IFCHR));
    }
    EXPECT_EQ(temporaries(d.path()), std::vector<std::string>());
}

// A folder that takes no new name (one its user may not write, an
// append-only one) holding the files of an earlier run but one: the run
// names the file it cannot make and writes none of the others, so that
// the folder keeps one set, the old one, and no temporary.  (With every
// file there each is written in place: the named-outputs table.)
TEST(TapemitOutFile, FolderThatTakesNoNewNameKeepsTheOldSet)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run tapemit as another user and to set chattr +a";
    const int nobody = 65534;
    struct row {
        const char *missing;
        bool append_only; // else read-only, the run by nobody
    } rows[] = {
        // The first file a run writes, one it writes on the way, the last.
        {"lp_rule_log.txt", false}, {"lp_st.v", false}, {"tb_lp.v", false},
        {"lp_coef_in.txt", false},  {"lp_st.v", true},  {"lp_coef_in.txt", true},
    };
    for (const row &w : rows) {
        SCOPED_TRACE(std::string(w.missing) + (w.append_only ? ", append-only" : ", read-only"));
        scratch_dir d;
        write_file(d / "lp_silent_param.txt",
                   passing_params() + "length : 5\narch_reload_coef : 1\nout_calc_basis : 1\n");
        write_file(d / "lp_coef_int.txt", "3 -5 7 11 -13\n");
        ASSERT_EQ(run_tapemit(d.path(), {"", "lp.txt"}).status, 0);
        std::map<std::string, std::string> outputs = contents_of(d.path());
        outputs.erase("lp_silent_param.txt");
        outputs.erase("lp_coef_int.txt");
        ASSERT_EQ(outputs.count(w.missing), 1u);
        ASSERT_EQ(::unlink((d / w.missing).c_str()), 0);
        outputs.erase(w.missing);
        for (const auto &o : outputs)
            write_file(d / o.first, old_bytes(o.first));

        tooltest::RunResult r;
        const std::map<std::string, std::string> env = {{"HALVERN_ROOTDIR", "/opt/sim_root"}};
        if (w.append_only) {
            if (!testsupport::set_append_only(d.path(), true)) {
                std::printf("no append-only folder here (%s): row left out\n",
                            std::strerror(errno));
                continue;
            }
            r = tooltest::run(d.path(), "tapemit", {"", "lp.txt"}, env);
            testsupport::set_append_only(d.path(), false);
        } else {
            ASSERT_EQ(
                std::system(("chown -R " + std::to_string(nobody) + " '" + d.path() + "'").c_str()),
                0);
            ::chmod(d.path().c_str(), 0555);
            r = tooltest::run(d.path(), "tapemit", {"", "lp.txt"}, env, nobody);
            ::chmod(d.path().c_str(), 0755);
        }
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(
            r.out.find(out_file::cannot_write_message(w.missing, w.append_only ? EPERM : EACCES)),
            std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(out_file::set_refused_message()), std::string::npos) << r.out;
        const std::map<std::string, std::string> now = contents_of(d.path());
        EXPECT_EQ(now.count(w.missing), 0u) << "made after all";
        for (const auto &o : outputs)
            EXPECT_EQ(now.count(o.first) ? now.at(o.first) : "(gone)", old_bytes(o.first))
                << o.first << " was rewritten";
        EXPECT_EQ(temporaries(d.path()), std::vector<std::string>());
    }
}

namespace {

// A run whose standard output is a pipe that its reader has closed (as
// "tapemit ... | head -c1" soon has), with SIGPIPE at its default; its
// standard error is kept.
run_result run_into_closed_pipe(const std::string &cwd)
{
    scratch_dir io;
    const std::string err = io / "stderr";
    int p[2];
    if (::pipe(p) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        const int fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fe < 0 || ::dup2(p[1], 1) < 0 || ::dup2(fe, 2) < 0 || ::chdir(cwd.c_str()) != 0)
            _exit(127);
        ::signal(SIGPIPE, SIG_DFL);
        ::setenv("HALVERN_ROOTDIR", "/opt/sim_root", 1);
        ::execl(TAPEMIT_EXE, TAPEMIT_EXE, "", "lp.txt", static_cast<char *>(nullptr));
        _exit(127);
    }
    ::close(p[0]);
    ::close(p[1]);
    run_result r;
    int st = 0;
    if (pid > 0 && ::waitpid(pid, &st, 0) == pid) {
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    }
    r.err = read_file(err);
    return r;
}

} // namespace

// A reader that closed standard output is no fault: the run goes on to
// write every file, with the status it would have had.  A file it cannot
// write is then named on standard error, where the reader's loss does not
// take the message with it.
TEST(TapemitOutFile, ClosedStandardOutputStopsNoRunHalfWay)
{
    scratch_dir clean;
    write_inputs(clean);
    ASSERT_EQ(run_tapemit(clean.path(), {"", "lp.txt"}).status, 0);
    std::map<std::string, std::string> fresh = contents_of(clean.path());

    scratch_dir d;
    write_inputs(d);
    for (const auto &entry : fresh)
        if (entry.first != "lp_silent_param.txt" && entry.first != "lp_coef_int.txt")
            write_file(d / entry.first, old_bytes(entry.first));
    run_result r = run_into_closed_pipe(d.path());
    EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(contents_of(d.path()), fresh);

    if (!make_device(d / "lp_st.v.dev", 7)) {
        GTEST_SKIP() << "mknod: " << std::strerror(errno);
    }
    ASSERT_EQ(::rename((d / "lp_st.v.dev").c_str(), (d / "lp_st.v").c_str()), 0);
    write_file(d / "lp.v", old_bytes("lp.v"));
    r = run_into_closed_pipe(d.path());
    EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(out_file::cannot_write_message("lp_st.v", ENOSPC)), std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(d / "lp.v"), fresh.at("lp.v"));
    EXPECT_EQ(node_type(d / "lp_st.v"), mode_t(S_IFCHR));
}
