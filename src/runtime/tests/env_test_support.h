// Small helpers for the tests of the configuration file, location map,
// argument files, store and lock files: a scratch directory, whole-file
// reads and writes, and capture of what a stream or descriptor printed.
#ifndef KVO_ENV_TEST_SUPPORT_H
#define KVO_ENV_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
#include <ftw.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sys.h"
#include "scratch_dir.h"

namespace envtest {

inline int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    chmod(path, 0700);
    return remove(path);
}

using ScratchDir = testsupport::ScratchDir;

using testsupport::exists;
using testsupport::read_file;
using testsupport::write_file;

// The names a directory holds, "." and ".." left out.
inline std::set<std::string> listing(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// Captures what is written to a descriptor (1 or 2) while it lives.
class FdCapture {
public:
    explicit FdCapture(int fd) : fd_(fd)
    {
        fflush(nullptr);
        file_ = tmpfile();
        saved_ = dup(fd);
        dup2(fileno(file_), fd);
    }
    ~FdCapture() { stop(); }
    std::string stop()
    {
        if (saved_ >= 0) {
            fflush(nullptr);
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
            rewind(file_);
            std::string s;
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, file_)) > 0)
                s.append(buf, n);
            fclose(file_);
            text_ = s;
        }
        return text_;
    }

private:
    int fd_;
    int saved_ = -1;
    FILE *file_ = nullptr;
    std::string text_;
};

// Runs body with the runtime's log stream in a temporary file; gives what
// it printed there.
template <class F> std::string logged(F body)
{
    FILE *saved = log_stream;
    FILE *f = tmpfile();
    log_stream = f;
    body();
    fflush(f);
    log_stream = saved;
    std::string text;
    rewind(f);
    char chunk[512];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        text.append(chunk, n);
    fclose(f);
    return text;
}

// For a test of state that a process sets up once (the location map is
// read once): when the program runs more tests than this one, the test
// runs again in a new process of this program alone and the caller gets
// true and returns; otherwise false, and the caller goes on.
inline bool rerun_alone()
{
    if (testing::UnitTest::GetInstance()->test_to_run_count() == 1)
        return false;
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string filter =
        std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execl("/proc/self/exe", "test", filter.c_str(), (char *)nullptr);
        _exit(127);
    }
    int status = -1;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << info->name() << " failed in a process of its own";
    return true;
}

} // namespace envtest

#endif
