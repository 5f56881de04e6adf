// Output files whose writing fails: every temporary-file creation, write,
// close and rename of a run is made to fail in turn (through out_file's
// system-call table), and a real process runs under a file-size limit.
// Each time the file that was there keeps its bytes, no temporary file
// is left, the failure is named and the status is 1.
#include "support.h"

#include "out_file.h"
#include "tapemit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <map>
#include <unistd.h>

using namespace tapemit_test;
namespace fs = std::filesystem;

namespace {

enum call_kind { CALL_MKSTEMP, CALL_WRITE, CALL_CLOSE, CALL_RENAME, CALL_KINDS };
const char *const call_names[CALL_KINDS] = {"mkstemp", "write", "close", "rename"};
const int call_errors[CALL_KINDS] = {ENOSPC, ENOSPC, EIO, EACCES};

// The calls of one run: for each kind, the output file each call served;
// the call fail_at of kind fail_kind fails (0: none).
struct call_log {
    std::vector<std::string> files[CALL_KINDS];
    call_kind fail_kind = CALL_WRITE;
    size_t fail_at = 0;
};
call_log *calls = nullptr;

// The output a temporary file stands for: its name without ".tmpXXXXXX".
std::string target_of(const std::string &tmp)
{
    const size_t at = tmp.rfind(".tmp");
    return at == std::string::npos ? tmp : tmp.substr(0, at);
}

std::string target_of_fd(int fd)
{
    char buf[PATH_MAX];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
    return target_of(n > 0 ? std::string(buf, size_t(n)) : "?");
}

// Logs the call; true when it is the one to fail.
bool fails(call_kind kind, const std::string &file)
{
    calls->files[kind].push_back(file);
    return kind == calls->fail_kind && calls->files[kind].size() == calls->fail_at;
}

int fake_mkstemp(char *templ)
{
    if (fails(CALL_MKSTEMP, target_of(templ))) {
        errno = call_errors[CALL_MKSTEMP];
        return -1;
    }
    return out_file_real_calls.mkstemp(templ);
}

ssize_t fake_write(int fd, const void *buf, size_t count)
{
    if (fails(CALL_WRITE, target_of_fd(fd))) {
        errno = call_errors[CALL_WRITE];
        return -1;
    }
    return out_file_real_calls.write(fd, buf, count);
}

// A failing close has still closed the descriptor, as on Linux.
int fake_close(int fd)
{
    const bool fail = fails(CALL_CLOSE, target_of_fd(fd));
    const int r = out_file_real_calls.close(fd);
    if (fail) {
        errno = call_errors[CALL_CLOSE];
        return -1;
    }
    return r;
}

int fake_rename(const char *from, const char *to)
{
    if (fails(CALL_RENAME, to)) {
        errno = call_errors[CALL_RENAME];
        return -1;
    }
    return out_file_real_calls.rename(from, to);
}

// Installs the fakes for one scope.
class faked_calls {
public:
    explicit faked_calls(call_log &log)
    {
        calls = &log;
        out_file_calls = {fake_mkstemp, fake_write, fake_close, fake_rename};
    }
    ~faked_calls()
    {
        out_file_calls = out_file_real_calls;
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
                EXPECT_EQ(entry.first.find(".tmp"), std::string::npos) << entry.first;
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
