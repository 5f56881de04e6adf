// The writer of named files on every kind of path, and what a failed
// call, a signal or an endless source leaves.  The programs' own runs over
// the same table are in tests/named_outputs/.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "namedfile.h"
#include "scratch_dir.h"

using testsupport::exists;
using testsupport::read_file;
using testsupport::write_file;

namespace {

mode_t mode_of(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool is_link(const std::string &p)
{
    struct stat st;
    return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The names in dir holding the temporaries' mark.
std::vector<std::string> temps_in(const std::string &dir)
{
    std::vector<std::string> found;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).find(NAMEDFILE_TEMP_MARK) != std::string::npos)
                found.push_back(e->d_name);
        closedir(d);
    }
    return found;
}

struct Cell {
    const char *what;
    std::function<void(const testsupport::ScratchDir &)> make; // builds "out" and around it
    int result;                                                // NAMEDFILE_*
    int error;                                                 // with NAMEDFILE_ERROR
    const char *written;                                       // the file that gets "new", or ""
    mode_t mode;                                               // its mode after, or 0
};

} // namespace

TEST(Namedfile, EveryKindOfPath)
{
    const mode_t fresh = namedfile_new_mode();
    const Cell cells[] = {
        {"a new name", [](const auto &) {}, NAMEDFILE_OK, 0, "out", fresh},
        {"a file of mode 0600",
         [](const auto &d) {
             write_file(d / "out", "old");
             chmod((d / "out").c_str(), 0600);
         },
         NAMEDFILE_OK, 0, "out", 0600},
        {"a file of mode 0755",
         [](const auto &d) {
             write_file(d / "out", "old");
             chmod((d / "out").c_str(), 0755);
         },
         NAMEDFILE_OK, 0, "out", 0755},
        {"a link to another folder",
         [](const auto &d) {
             mkdir((d / "o").c_str(), 0755);
             write_file(d / "o/t", "old");
             chmod((d / "o/t").c_str(), 0640);
             symlink("o/t", (d / "out").c_str());
         },
         NAMEDFILE_OK, 0, "o/t", 0640},
        {"a chain of three links",
         [](const auto &d) {
             write_file(d / "t", "old");
             symlink("t", (d / "l1").c_str());
             symlink("l1", (d / "l2").c_str());
             symlink("l2", (d / "out").c_str());
         },
         NAMEDFILE_OK, 0, "t", 0},
        {"a dangling link",
         [](const auto &d) {
             mkdir((d / "o").c_str(), 0755);
             symlink("o/new", (d / "out").c_str());
         },
         NAMEDFILE_OK, 0, "o/new", fresh},
        {"a link loop",
         [](const auto &d) {
             symlink("b", (d / "out").c_str());
             symlink("out", (d / "b").c_str());
         },
         NAMEDFILE_ERROR, ELOOP, "", 0},
        {"a directory", [](const auto &d) { mkdir((d / "out").c_str(), 0755); }, NAMEDFILE_ERROR,
         EISDIR, "", 0},
        {"a folder that is not there",
         [](const auto &d) { symlink("no/such", (d / "out").c_str()); }, NAMEDFILE_ERROR, ENOENT,
         "", 0},
        {"the input by a hard link",
         [](const auto &d) {
             write_file(d / "in", "input");
             link((d / "in").c_str(), (d / "out").c_str());
             namedfile_note_input((d / "in").c_str());
         },
         NAMEDFILE_INPUT, 0, "", 0},
        {"the input by a link",
         [](const auto &d) {
             write_file(d / "in", "input");
             symlink("in", (d / "out").c_str());
             namedfile_note_input((d / "in").c_str());
         },
         NAMEDFILE_INPUT, 0, "", 0},
    };
    for (const Cell &c : cells) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchDir d;
        namedfile_forget_inputs();
        c.make(d);
        std::string before_in = exists(d / "in") ? read_file(d / "in") : "";
        int error = 0;
        std::string input;
        int result = namedfile_write_whole((d / "out").c_str(), "new", 3, &error, 0, &input);
        EXPECT_EQ(result, c.result);
        if (c.result == NAMEDFILE_ERROR) {
            EXPECT_EQ(error, c.error) << strerror(error);
        }
        if (c.result == NAMEDFILE_INPUT) {
            EXPECT_EQ(input, d / "in");
            EXPECT_EQ(read_file(d / "in"), before_in);
        }
        if (*c.written) {
            EXPECT_EQ(read_file(d / c.written), "new");
            if (c.mode) {
                EXPECT_EQ(mode_of(d / c.written), c.mode);
            }
        }
        if (std::string(c.written) != "out" && *c.written) {
            EXPECT_TRUE(is_link(d / "out")) << "the link stays a link";
        }
        EXPECT_TRUE(temps_in(d.path()).empty());
        if (exists(d / "o")) {
            EXPECT_TRUE(temps_in(d / "o").empty());
        }
    }
    namedfile_forget_inputs();
}

// Devices and FIFOs are written where they are, and stay what they are
// when the write fails.
TEST(Namedfile, DevicesAndFifosInPlace)
{
    testsupport::ScratchDir d;
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0644), 0);
    pid_t reader = fork();
    if (reader == 0) {
        std::string got = read_file(d / "fifo");
        _exit(got == "new" ? 0 : 1);
    }
    int error = 0;
    EXPECT_EQ(namedfile_write_whole((d / "fifo").c_str(), "new", 3, &error), NAMEDFILE_OK);
    int st = 0;
    waitpid(reader, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the reader got what was written";
    struct stat s;
    ASSERT_EQ(lstat((d / "fifo").c_str(), &s), 0);
    EXPECT_TRUE(S_ISFIFO(s.st_mode));

    if (mknod((d / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        mknod((d / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "mknod is not allowed here: the device cells need it";
    EXPECT_EQ(namedfile_write_whole((d / "null").c_str(), "new", 3, &error), NAMEDFILE_OK);
    EXPECT_EQ(namedfile_write_whole((d / "full").c_str(), "new", 3, &error), NAMEDFILE_ERROR);
    EXPECT_EQ(error, ENOSPC);
    for (const char *name : {"null", "full"}) {
        ASSERT_EQ(lstat((d / name).c_str(), &s), 0);
        EXPECT_TRUE(S_ISCHR(s.st_mode)) << name << " is still a device";
    }
    EXPECT_TRUE(temps_in(d.path()).empty());
}

// A failure at any call leaves the old file whole and no temporary.
TEST(Namedfile, FailedCallLeavesOldFileWhole)
{
    struct Fault {
        const char *call;
        void (*put)(NamedfileCalls &);
    };
    const Fault faults[] = {
        {"make_temp",
         [](NamedfileCalls &c) { c.make_temp = [](char *) { return errno = ENOSPC, -1; }; }},
        {"write",
         [](NamedfileCalls &c) {
             c.write = [](int, const void *, size_t) -> ssize_t { return errno = ENOSPC, -1; };
         }},
        {"short write then EFBIG",
         [](NamedfileCalls &c) {
             c.write = [](int fd, const void *p, size_t n) -> ssize_t {
                 static int calls;
                 if (calls++ % 2 == 0)
                     return ::write(fd, p, n > 1 ? 1 : n);
                 return errno = EFBIG, -1;
             };
         }},
        {"fsync", [](NamedfileCalls &c) { c.fsync = [](int) { return errno = EIO, -1; }; }},
        {"close",
         [](NamedfileCalls &c) {
             c.close = [](int fd) {
                 ::close(fd);
                 return errno = EIO, -1;
             };
         }},
        {"rename",
         [](NamedfileCalls &c) {
             c.rename = [](const char *, const char *) { return errno = EXDEV, -1; };
         }},
    };
    for (const Fault &f : faults) {
        SCOPED_TRACE(f.call);
        testsupport::ScratchDir d;
        write_file(d / "out", "old contents");
        f.put(namedfile_calls);
        int error = 0;
        int result = namedfile_write_whole((d / "out").c_str(), "new contents", 12, &error);
        namedfile_calls = namedfile_system_calls;
        EXPECT_EQ(result, NAMEDFILE_ERROR);
        EXPECT_NE(error, 0);
        EXPECT_EQ(read_file(d / "out"), "old contents");
        EXPECT_TRUE(temps_in(d.path()).empty());
    }
}

// SIGTERM while a file is open: the temporary goes, the message names the
// file, the program ends by the signal; a killed writer's temporary is
// removed by the next writer into the folder.
TEST(Namedfile, SignalsLeaveNoTemporary)
{
    testsupport::ScratchDir d;
    write_file(d / "out", "old");
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        int errpipe[2];
        ASSERT_EQ(pipe(errpipe), 0);
        pid_t child = fork();
        if (child == 0) {
            dup2(errpipe[1], 2);
            signal(SIGTERM, SIG_DFL);
            namedfile_guard("writer");
            NamedFile f;
            if (namedfile_open(&f, (d / "out").c_str()) != NAMEDFILE_OK)
                _exit(3);
            namedfile_write(&f, "half", 4);
            char ready = 1;
            ssize_t ignored = write(pipefd[1], &ready, 1);
            (void)ignored;
            pause();
            _exit(4);
        }
        close(errpipe[1]);
        char ready;
        ASSERT_EQ(read(pipefd[0], &ready, 1), 1);
        kill(child, sig);
        int st = 0;
        waitpid(child, &st, 0);
        std::string err;
        char buf[512];
        ssize_t n;
        while ((n = read(errpipe[0], buf, sizeof buf)) > 0)
            err.append(buf, (size_t)n);
        close(errpipe[0]);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig);
        EXPECT_EQ(read_file(d / "out"), "old");
        if (sig == SIGTERM) {
            EXPECT_EQ(err, "writer: stopped by SIGTERM: " + (d / "out") + " was not written\n");
            EXPECT_TRUE(temps_in(d.path()).empty());
        } else {
            EXPECT_EQ(temps_in(d.path()).size(), 1u) << "nothing can run at SIGKILL";
            // The next writer into the folder (another process: this one
            // has swept it already) removes it.
            pid_t next = fork();
            if (next == 0) {
                int error;
                _exit(namedfile_write_whole((d / "other").c_str(), "x", 1, &error));
            }
            waitpid(next, &st, 0);
            EXPECT_TRUE(temps_in(d.path()).empty());
        }
    }
}

// A file-size limit is a failed write with EFBIG, not a death by SIGXFSZ.
TEST(Namedfile, FileSizeLimitIsAnError)
{
    testsupport::ScratchDir d;
    write_file(d / "out", "old");
    pid_t child = fork();
    if (child == 0) {
        namedfile_guard("writer");
        struct rlimit lim = {8, 8};
        setrlimit(RLIMIT_FSIZE, &lim);
        std::string data(100, 'x');
        int error = 0;
        int r = namedfile_write_whole((d / "out").c_str(), data.data(), data.size(), &error);
        _exit(r == NAMEDFILE_ERROR && error == EFBIG ? 0 : 1);
    }
    int st = 0;
    waitpid(child, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(read_file(d / "out"), "old");
    EXPECT_TRUE(temps_in(d.path()).empty());
}

// Reads stop at their bound, whatever the source.
TEST(Namedfile, ReadsAreBounded)
{
    testsupport::ScratchDir d;
    write_file(d / "small", "abc");
    std::string data;
    EXPECT_EQ(namedfile_read((d / "small").c_str(), 3, &data), 0);
    EXPECT_EQ(data, "abc");
    EXPECT_EQ(namedfile_read((d / "small").c_str(), 2, &data), EFBIG);
    EXPECT_EQ(namedfile_read("/dev/zero", 1 << 20, &data), EFBIG);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(namedfile_read(d.path().c_str(), 100, &data), EISDIR);
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0644), 0);
    EXPECT_EQ(namedfile_read((d / "fifo").c_str(), 100, &data), 0) << "no writer: empty, no wait";
}

// A name near the longest a folder holds still gets a temporary.
TEST(Namedfile, LongNamesGetATemporary)
{
    testsupport::ScratchDir d;
    std::string name(250, 'n');
    int error = 0;
    EXPECT_EQ(namedfile_write_whole((d / name).c_str(), "x", 1, &error), NAMEDFILE_OK)
        << strerror(error);
    EXPECT_EQ(read_file(d / name), "x");
}
