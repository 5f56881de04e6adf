/*
 * The output file with failing system calls (those the common writer
 * makes): every call fails in turn, and each time the old file stays as
 * it was, no temporary file is left and numconv reports the failure.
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

int t_make_temp(int dir, char *name)
{
    return fail_now(EMFILE) ? -1 : namedfile_system_calls.make_temp(dir, name);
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

int t_rename(int dir, const char *from, const char *to)
{
    return fail_now(EXDEV) ? -1 : namedfile_system_calls.rename(dir, from, to);
}

/* The text in two pieces, as the emitter gives a long one. */
bool write_file(const std::string &path, const std::string &text, std::string &error)
{
    numconv_output o;
    numconv_output_open(o, path);
    numconv_output_write(o, text.data(), text.size() / 2);
    numconv_output_write(o, text.data() + text.size() / 2, text.size() - text.size() / 2);
    return numconv_output_close(o, error);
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
    namedfile_calls = {t_make_temp,
                       t_write,
                       t_fsync,
                       t_close,
                       t_rename,
                       namedfile_system_calls.sync_folder,
                       namedfile_system_calls.fallocate};
    auto put_old = [&] { std::ofstream(path, std::ios::binary) << old_bytes; };

    /* A run without failures: the new text in place, and the calls it
     * takes (the temporary, eight short writes, fsync, close, rename). */
    put_old();
    calls = fail_at = 0;
    std::string error;
    EXPECT_TRUE(write_file(path, text, error)) << error;
    EXPECT_EQ(read_all(path), text);
    EXPECT_EQ(entries(dir), std::vector<std::string>{"prog.vhd"});
    const int total = calls;
    EXPECT_EQ(total, 12);

    for (int n = 1; n <= total; n++) {
        SCOPED_TRACE("call " + std::to_string(n) + " fails");
        put_old();
        calls = 0;
        fail_at = n;
        error.clear();
        EXPECT_FALSE(write_file(path, text, error));
        EXPECT_EQ(error.rfind((n == 1 ? "Can't open output file " : "Can't write output file ") +
                                  path + ": ",
                              0),
                  0u)
            << error;
        EXPECT_EQ(read_all(path), old_bytes);
        EXPECT_EQ(entries(dir), std::vector<std::string>{"prog.vhd"});
    }
    namedfile_calls = namedfile_system_calls;
    unlink(path.c_str());
    rmdir(dir.c_str());
}
