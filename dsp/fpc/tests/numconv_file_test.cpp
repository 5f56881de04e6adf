/*
 * The output writer with failing system calls: every call it makes fails
 * in turn, and each time the old file stays as it was, no temporary file
 * is left and the failure is reported.
 */
#include "numconv.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int calls = 0;
int fail_at = 0; /* the call that fails, counted from 1; 0: none */

bool fail_now(int error)
{
    if (++calls != fail_at)
        return false;
    errno = error;
    return true;
}

int t_mkstemp(char *tmpl)
{
    return fail_now(EMFILE) ? -1 : mkstemp(tmpl);
}

/* Short writes, so that the writer must loop. */
ssize_t t_write(int fd, const void *data, size_t size)
{
    return fail_now(ENOSPC) ? -1 : write(fd, data, std::min(size, (size_t)7));
}

int t_fsync(int fd)
{
    return fail_now(EIO) ? -1 : fsync(fd);
}

int t_close(int fd)
{
    int r = close(fd);
    return fail_now(EIO) ? -1 : r;
}

int t_chmod(const char *path, mode_t mode)
{
    return fail_now(EPERM) ? -1 : chmod(path, mode);
}

int t_rename(const char *from, const char *to)
{
    return fail_now(EXDEV) ? -1 : rename(from, to);
}

std::string read_all(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

} // namespace

TEST(NumconvOutputFile, EveryFailingCallLeavesTheOldFile)
{
    char tmpl[] = "/tmp/numconv_file_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, path = dir + "/prog.vhd";
    const std::string old_bytes = "-- the old file\n", text(50, 'x');
    const numconv_file_calls real = numconv_file_sys;
    numconv_file_sys = {t_mkstemp, t_write, t_fsync, t_close, t_chmod, t_rename, unlink};
    auto put_old = [&] { std::ofstream(path, std::ios::binary) << old_bytes; };

    /* A run without failures: the new text in place, and the calls it
     * takes (mkstemp, eight short writes, fsync, close, chmod, rename). */
    put_old();
    calls = fail_at = 0;
    std::string error;
    EXPECT_TRUE(numconv_write_file(path, text, error)) << error;
    EXPECT_EQ(read_all(path), text);
    EXPECT_EQ(entries(dir), std::vector<std::string>{"prog.vhd"});
    const int total = calls;
    EXPECT_EQ(total, 13);

    for (int n = 1; n <= total; n++) {
        SCOPED_TRACE("call " + std::to_string(n) + " fails");
        put_old();
        calls = 0;
        fail_at = n;
        error.clear();
        EXPECT_FALSE(numconv_write_file(path, text, error));
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_EQ(read_all(path), old_bytes);
        EXPECT_EQ(entries(dir), std::vector<std::string>{"prog.vhd"});
    }
    numconv_file_sys = real;
    unlink(path.c_str());
    rmdir(dir.c_str());
}
