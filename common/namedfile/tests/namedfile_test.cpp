// The writer of named files on every kind of path, and what a failed
// call, a signal or an endless source leaves.  The programs' own runs over
// the same table are in tests/named_outputs/.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "file_attributes.h"
#include "namedfile.h"
#include "scratch_dir.h"

using testsupport::acl_text;
using testsupport::attribute;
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

const uid_t kNobody = 65534;

ino_t inode_of(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Runs fn in a child process, as the unprivileged user nobody when asked:
// the child's exit status, or -1 when it did not end by itself.
int in_child(const std::function<int()> &fn, bool as_nobody = false)
{
    pid_t child = fork();
    if (child == 0) {
        if (as_nobody && (setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(126);
        _exit(fn());
    }
    int st = 0;
    waitpid(child, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// What a child says of a write: 0 done, else the errno of the failure (or
// 255 for a refused input).
int write_status(const std::string &path, const char *data)
{
    int error = 0;
    int r = namedfile_write_whole(path.c_str(), data, strlen(data), &error);
    return r == NAMEDFILE_OK ? 0 : r == NAMEDFILE_INPUT ? 255 : error;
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
         [](NamedfileCalls &c) { c.make_temp = [](int, char *) { return errno = ENOSPC, -1; }; }},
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
             c.rename = [](int, const char *, const char *) { return errno = EXDEV, -1; };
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
// removed by the next writer of that file.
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
            // A writer of another file leaves it; the next writer of this
            // one (another process: this one has swept it already) removes
            // it.
            for (const char *next_file : {"other", "out"}) {
                pid_t next = fork();
                if (next == 0) {
                    int error;
                    _exit(namedfile_write_whole((d / next_file).c_str(), "x", 1, &error));
                }
                waitpid(next, &st, 0);
                EXPECT_EQ(temps_in(d.path()).size(), std::string(next_file) == "other" ? 1u : 0u)
                    << next_file;
            }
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

// A file the user could not open for writing is refused, as a shell's
// redirection refuses it, though the user may write the folder.
TEST(Namedfile, FilesTheUserMayNotWriteAreRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to write as an unprivileged user";
    struct Row {
        const char *what;
        uid_t owner;
        mode_t mode;
    };
    const Row rows[] = {{"root's file of mode 0644", 0, 0644},
                        {"the user's own file of mode 0444", kNobody, 0444}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::ScratchDir d;
        ASSERT_EQ(chown(d.path().c_str(), kNobody, kNobody), 0);
        write_file(d / "out", "old");
        ASSERT_EQ(chown((d / "out").c_str(), row.owner, row.owner), 0);
        chmod((d / "out").c_str(), row.mode);
        EXPECT_EQ(in_child([&] { return write_status(d / "out", "new"); }, true), EACCES);
        EXPECT_EQ(read_file(d / "out"), "old");
        EXPECT_TRUE(temps_in(d.path()).empty());
    }
}

// A file the user may write in a folder the user may not write is written
// in place, as a redirection and cp write it; until the commit the old
// bytes stay, whatever fails.
TEST(Namedfile, FileInAReadOnlyFolderIsWrittenInPlace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to write as an unprivileged user";
    testsupport::ScratchDir d;
    write_file(d / "out", "old contents");
    chmod((d / "out").c_str(), 0666);
    ASSERT_EQ(chown((d / "out").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(d.path().c_str(), kNobody, kNobody), 0);
    chmod(d.path().c_str(), 0555);
    const ino_t before = inode_of(d / "out");
    EXPECT_EQ(in_child([&] { return write_status(d / "out", "new"); }, true), 0);
    EXPECT_EQ(read_file(d / "out"), "new");
    EXPECT_EQ(inode_of(d / "out"), before) << "written in place";
    EXPECT_EQ(mode_of(d / "out"), 0666u);
    EXPECT_EQ(in_child(
                  [&] {
                      NamedFile f;
                      if (namedfile_open(&f, (d / "out").c_str()) != NAMEDFILE_OK)
                          return 1;
                      namedfile_write(&f, "half", 4);
                      namedfile_abort(&f);
                      namedfile_calls.write = [](int, const void *, size_t) -> ssize_t {
                          return errno = ENOSPC, -1;
                      };
                      return write_status(d / "out", "never");
                  },
                  true),
              ENOSPC);
    EXPECT_EQ(read_file(d / "out"), "new") << "an abort or a failed write keeps the old bytes";
    EXPECT_EQ(in_child([&] { return write_status(d / "new", "new"); }, true), EACCES);
    chmod(d.path().c_str(), 0755);
    EXPECT_TRUE(temps_in(d.path()).empty());

    // Root's file that all may write, in a sticky folder of root's: no one
    // else may rename over it.
    ASSERT_EQ(chown(d.path().c_str(), 0, 0), 0);
    ASSERT_EQ(chown((d / "out").c_str(), 0, 0), 0);
    chmod(d.path().c_str(), 01777);
    EXPECT_EQ(in_child([&] { return write_status(d / "out", "by nobody"); }, true), 0);
    EXPECT_EQ(read_file(d / "out"), "by nobody");
    EXPECT_EQ(inode_of(d / "out"), before);
    EXPECT_TRUE(temps_in(d.path()).empty());
}

// The replacement keeps the old file's ACL and user attributes, as "cp -p"
// and "sed -i" keep them; a writer that cannot keep the group gives the new
// one no more than others had.
TEST(Namedfile, AclAndUserAttributesAreKept)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to write as an unprivileged user";
    struct Row {
        const char *what;
        bool as_nobody;
        const char *after; // the ACL of the replacement
    };
    const char *before = "user::rw-,user:nobody:rw-,group::r--,mask::rw-,other::---";
    const Row rows[] = {
        {"written by the owner", false, before},
        {"written by a user the ACL lets write, not in the group", true,
         "user::rw-,user:nobody:rw-,group::---,mask::rw-,other::---"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::ScratchDir d;
        ASSERT_EQ(chown(d.path().c_str(), kNobody, kNobody), 0);
        write_file(d / "out", "old");
        if (!testsupport::set_acl(d / "out", before))
            GTEST_SKIP() << "no ACLs here: " << strerror(errno);
        if (setxattr((d / "out").c_str(), "user.origin", "bench 7", 7, 0) != 0)
            GTEST_SKIP() << "no user attributes here: " << strerror(errno);
        ASSERT_EQ(acl_text(d / "out"), before);
        EXPECT_EQ(in_child([&] { return write_status(d / "out", "new"); }, row.as_nobody), 0);
        EXPECT_EQ(read_file(d / "out"), "new");
        EXPECT_EQ(acl_text(d / "out"), row.after);
        EXPECT_EQ(mode_of(d / "out") & 070, 060u) << "the group bits show the mask";
        EXPECT_EQ(attribute(d / "out", "user.origin"), "bench 7");
        EXPECT_TRUE(temps_in(d.path()).empty());
    }
}

// A path that names one of the run's own descriptors is written through
// it, at its offset, as a device is: a file stays the file the descriptor
// is open on, a pipe gets the bytes.
TEST(Namedfile, OwnDescriptorsAreWrittenThrough)
{
    testsupport::ScratchDir d;
    int log = open((d / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(log, 0);
    ASSERT_EQ(write(log, "1\n", 2), 2);
    const ino_t before = inode_of(d / "log");
    const std::string by_fd = "/dev/fd/" + std::to_string(log);
    symlink(by_fd.c_str(), (d / "link").c_str());
    for (std::string path : {by_fd, "/proc/self/fd/" + std::to_string(log), d / "link"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(write_status(path, "new"), 0);
    }
    ASSERT_EQ(write(log, "3\n", 2), 2);
    close(log);
    EXPECT_EQ(read_file(d / "log"), "1\nnewnewnew3\n");
    EXPECT_EQ(inode_of(d / "log"), before);
    EXPECT_TRUE(is_link(d / "link"));

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(write_status("/dev/fd/" + std::to_string(p[1]), "piped"), 0);
    char got[16] = {};
    EXPECT_EQ(read(p[0], got, sizeof got), 5);
    EXPECT_STREQ(got, "piped");
    EXPECT_EQ(write_status("/dev/fd/" + std::to_string(p[0]), "x"), EBADF)
        << "the reading end cannot be written";
    namedfile_note_input_fd(p[0], "standard input");
    EXPECT_EQ(write_status("/dev/fd/" + std::to_string(p[0]), "x"), 255) << "an input";
    namedfile_forget_inputs();
    close(p[0]);
    close(p[1]);
    EXPECT_TRUE(temps_in(d.path()).empty());
}

// The sweep removes what a killed writer left of the file being written,
// and nothing a user made that looks like it.
TEST(Namedfile, SweepTakesOnlyLeftoversOfOurs)
{
    const std::string host = namedfile_host_name();
    const std::string tmp = std::string(NAMEDFILE_TEMP_MARK) + host + "-999999-";
    struct Row {
        const char *what;
        std::string name;
        char kind; // 'f' a file, 'l' a link, 'p' a FIFO, 'o' another user's file
        bool removed;
    };
    const std::vector<Row> rows = {
        {"a killed writer's temporary", "out" + tmp + "abc123", 'f', true},
        {"letters of either case and digits", "out" + tmp + "Zz9Zz9", 'f', true},
        {"a user's file of another base", "notes" + tmp + "abc123", 'f', false},
        {"more after the six letters", "out" + tmp + "v2.txt", 'f', false},
        {"letters mkostemp does not make", "out" + tmp + "ab_12.", 'f', false},
        {"five letters", "out" + tmp + "abc12", 'f', false},
        {"another computer's", "out" NAMEDFILE_TEMP_MARK "elsewhere-999999-abc123", 'f', false},
        {"a symbolic link", "out" + tmp + "abc124", 'l', false},
        {"a FIFO", "out" + tmp + "abc125", 'p', false},
        {"another user's file", "out" + tmp + "abc126", 'o', false},
    };
    testsupport::ScratchDir d;
    write_file(d / "out", "old");
    write_file(d / "target", "kept");
    for (const Row &r : rows) {
        const std::string p = d / r.name;
        if (r.kind == 'l')
            symlink("target", p.c_str());
        else if (r.kind == 'p')
            mkfifo(p.c_str(), 0600);
        else
            write_file(p, "a user's words");
        if (r.kind == 'o' && chown(p.c_str(), kNobody, kNobody) != 0)
            unlink(p.c_str());
    }
    // A writer in a process of its own: this one may have swept already.
    EXPECT_EQ(in_child([&] { return write_status(d / "out", "new"); }), 0);
    EXPECT_EQ(read_file(d / "out"), "new");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        struct stat st;
        bool there = lstat((d / r.name).c_str(), &st) == 0;
        if (r.kind == 'o' && geteuid() != 0)
            continue; // could not be made
        EXPECT_EQ(there, !r.removed);
    }
    EXPECT_EQ(read_file(d / "target"), "kept");
}

// A live writer in another pid namespace (a container sharing the folder
// and the computer's name) carries a pid that means nothing here: its lock
// keeps its temporary, and its run ends well.
TEST(Namedfile, LiveWriterInAnotherPidNamespaceKeepsItsTemporary)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a pid namespace";
    // A pid that runs nowhere here, for the writer in the namespace.
    pid_t pid = 0;
    for (pid_t p = 30000; p > 1000 && !pid; p -= 7)
        if (kill(p, 0) != 0 && errno == ESRCH && kill(p + 1, 0) != 0 && errno == ESRCH)
            pid = p;
    ASSERT_NE(pid, 0);
    testsupport::ScratchDir d;
    write_file(d / "out", "old");
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t outer = fork();
    if (outer == 0) {
        // As "unshare --pid --fork" does: the next child is the first of a
        // new pid namespace, and its children get the pids asked for.
        if (unshare(CLONE_NEWPID) != 0)
            _exit(77);
        pid_t init = fork();
        if (init == 0) {
            int last = open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
            std::string text = std::to_string(pid - 1);
            if (last < 0 || write(last, text.data(), text.size()) != (ssize_t)text.size())
                _exit(78);
            close(last);
            pid_t writer = fork();
            if (writer == 0) {
                if (getpid() != pid)
                    _exit(79);
                NamedFile f;
                if (namedfile_open(&f, (d / "out").c_str()) != NAMEDFILE_OK ||
                    namedfile_write(&f, "from the container", 18) != 0)
                    _exit(1);
                char c = 1;
                if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1)
                    _exit(2);
                _exit(namedfile_commit(&f) == 0 ? 0 : 10 + f.error);
            }
            int st = 0;
            waitpid(writer, &st, 0);
            _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 3);
        }
        int st = 0;
        waitpid(init, &st, 0);
        _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 4);
    }
    close(ready[1]);
    close(go[0]);
    char c = 0;
    bool started = read(ready[0], &c, 1) == 1;
    if (started) {
        std::vector<std::string> temps = temps_in(d.path());
        ASSERT_EQ(temps.size(), 1u);
        EXPECT_NE(temps[0].find("-" + std::to_string(pid) + "-"), std::string::npos) << temps[0];
        // The next writer of the file sweeps it first.
        EXPECT_EQ(in_child([&] { return write_status(d / "out", "here"); }), 0);
        EXPECT_EQ(temps_in(d.path()).size(), 1u) << "the live writer's temporary was swept";
        EXPECT_EQ(write(go[1], &c, 1), 1);
    }
    close(go[1]);
    close(ready[0]);
    int st = 0;
    waitpid(outer, &st, 0);
    int status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (status == 77 || status == 78)
        GTEST_SKIP() << (status == 77 ? "no pid namespace can be made here"
                                      : "the namespace's next pid cannot be set here");
    EXPECT_TRUE(started);
    EXPECT_EQ(status, 0) << "the writer in the namespace failed";
    EXPECT_EQ(read_file(d / "out"), "from the container");
    EXPECT_TRUE(temps_in(d.path()).empty());
}

// A path as long as the system takes gets a temporary beside it: the calls
// name it within its folder.
TEST(Namedfile, PathsAsLongAsTheSystemTakes)
{
    testsupport::ScratchDir d;
    std::string path = d.path();
    while (path.size() + 1 + 250 + 1 + 3 < 4076) {
        path += "/" + std::string(250, 'd');
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path.size();
    }
    path += "/" + std::string(4076 - path.size() - 1, 'f');
    ASSERT_EQ(path.size(), 4076u);
    for (const char *data : {"first", "second"}) {
        SCOPED_TRACE(data);
        EXPECT_EQ(write_status(path, data), 0) << strerror(write_status(path, data));
        EXPECT_EQ(read_file(path), data);
    }
}

// A failed sync of the folder after the rename is reported: the new file is
// in place, but may not be on the disk.
TEST(Namedfile, FailedFolderSyncIsReported)
{
    testsupport::ScratchDir d;
    write_file(d / "out", "old");
    namedfile_calls.sync_folder = [](int) { return errno = EIO, -1; };
    int error = 0;
    int result = namedfile_write_whole((d / "out").c_str(), "new", 3, &error);
    int unsynced =
        namedfile_write_whole((d / "out").c_str(), "newer", 5, nullptr, NAMEDFILE_NO_SYNC);
    namedfile_calls = namedfile_system_calls;
    EXPECT_EQ(result, NAMEDFILE_ERROR);
    EXPECT_EQ(error, EIO);
    EXPECT_EQ(unsynced, NAMEDFILE_OK) << "a file written without syncs syncs no folder";
    EXPECT_EQ(read_file(d / "out"), "newer");
    EXPECT_TRUE(temps_in(d.path()).empty());
}

// A temporary is its writer's until it has its final name: a second writer
// of the same file, run between the first one's close and its rename, sweeps
// nothing of it, and both end well (the later rename wins).
TEST(Namedfile, LiveWriterKeepsItsTemporaryUntilItsRename)
{
    static std::string path;
    static int second = -1;
    testsupport::ScratchDir d;
    path = d / "out";
    write_file(path, "old");
    namedfile_calls.rename = [](int dir, const char *from, const char *to) {
        second = in_child([] {
            namedfile_calls = namedfile_system_calls;
            return write_status(path, "second");
        });
        return renameat(dir, from, dir, to);
    };
    int error = 0;
    int result = namedfile_write_whole(path.c_str(), "first", 5, &error);
    namedfile_calls = namedfile_system_calls;
    EXPECT_EQ(second, 0) << "the second writer";
    EXPECT_EQ(result, NAMEDFILE_OK) << strerror(error);
    EXPECT_EQ(read_file(path), "first");
    EXPECT_TRUE(temps_in(d.path()).empty());
}

// A stream is checked as a result is, then written where it is as it goes:
// what was written is there before the end, a file keeps its inode, an
// appended one its old bytes; nothing waits for a FIFO's reader.
TEST(Namedfile, StreamsAreWrittenInPlaceAsTheyGo)
{
    struct Row {
        const char *what;
        const char *old; // the file before, or null for none
        unsigned flags;
        int result;
        int error;
        const char *after; // the file after the commit
    };
    const Row rows[] = {
        {"a new name", nullptr, NAMEDFILE_STREAM, NAMEDFILE_OK, 0, "line 1\nline 2\n"},
        {"a file, truncated", "old\n", NAMEDFILE_STREAM, NAMEDFILE_OK, 0, "line 1\nline 2\n"},
        {"a file, appended to", "old\n", NAMEDFILE_APPEND, NAMEDFILE_OK, 0,
         "old\nline 1\nline 2\n"},
        {"a FIFO without a reader", "fifo", NAMEDFILE_STREAM, NAMEDFILE_ERROR, ENXIO, nullptr},
        {"a noted input", "input", NAMEDFILE_STREAM, NAMEDFILE_INPUT, 0, "input"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        testsupport::ScratchDir d;
        namedfile_forget_inputs();
        const std::string out = d / "out";
        if (row.old && std::string(row.old) == "fifo")
            ASSERT_EQ(mkfifo(out.c_str(), 0644), 0);
        else if (row.old)
            write_file(out, row.old);
        if (row.result == NAMEDFILE_INPUT)
            namedfile_note_input(out.c_str());
        const ino_t before = inode_of(out);
        NamedFile f;
        ASSERT_EQ(namedfile_open(&f, out.c_str(), row.flags), row.result);
        if (row.result == NAMEDFILE_ERROR) {
            EXPECT_EQ(f.error, row.error) << strerror(f.error);
        } else if (row.result == NAMEDFILE_OK) {
            ASSERT_EQ(namedfile_write(&f, "line 1\n", 7), 0);
            std::string so_far =
                std::string(row.flags & NAMEDFILE_APPEND ? row.old : "") + "line 1\n";
            EXPECT_EQ(read_file(out), so_far) << "the line is there before the end";
            ASSERT_EQ(namedfile_write(&f, "line 2\n", 7), 0);
            EXPECT_EQ(namedfile_commit(&f), 0);
            if (before) {
                EXPECT_EQ(inode_of(out), before) << "written in place";
            } else {
                EXPECT_EQ(mode_of(out), namedfile_new_mode());
            }
        }
        if (row.after) {
            EXPECT_EQ(read_file(out), row.after);
        }
        EXPECT_TRUE(temps_in(d.path()).empty());
    }
    namedfile_forget_inputs();
}

// A file the process has mapped (a library it loaded, by any path to it) is
// a file the run reads: refused, as a noted input is, and left as it was.
TEST(Namedfile, MappedFilesAreRefused)
{
    Dl_info acl;
    ASSERT_NE(dladdr((void *)&acl_get_file, &acl), 0);
    ASSERT_NE(acl.dli_fname, nullptr);
    testsupport::ScratchDir d;
    const std::string copy = d / "libcopy.so";
    write_file(copy, read_file(acl.dli_fname));
    void *loaded = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(loaded, nullptr) << dlerror();
    const std::string bytes = read_file(copy);
    ASSERT_EQ(link(copy.c_str(), (d / "hard").c_str()), 0);
    ASSERT_EQ(symlink("libcopy.so", (d / "soft").c_str()), 0);
    for (const char *name : {"libcopy.so", "hard", "soft"}) {
        for (unsigned flags : {0u, (unsigned)NAMEDFILE_STREAM}) {
            SCOPED_TRACE(std::string(name) + (flags ? " as a stream" : " as a result"));
            std::string input;
            EXPECT_EQ(namedfile_write_whole((d / name).c_str(), "x", 1, nullptr, flags, &input),
                      NAMEDFILE_INPUT);
            EXPECT_EQ(input, copy);
        }
    }
    EXPECT_TRUE(read_file(copy) == bytes) << "the loaded library was written";
    dlclose(loaded);
    EXPECT_TRUE(temps_in(d.path()).empty());
}

// The sweep removes a write-only (0200) leftover too: a killed writer had
// given its temporary the file's mode already.
TEST(Namedfile, WriteOnlyLeftoverIsSwept)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to write as an unprivileged user (root reads any file)";
    testsupport::ScratchDir d;
    ASSERT_EQ(chown(d.path().c_str(), kNobody, kNobody), 0);
    const std::string left =
        d / ("out" NAMEDFILE_TEMP_MARK + std::string(namedfile_host_name()) + "-999999-abc123");
    for (const std::string &p : {d / "out", left}) {
        write_file(p, "x");
        ASSERT_EQ(chown(p.c_str(), kNobody, kNobody), 0);
    }
    chmod((d / "out").c_str(), 0200);
    chmod(left.c_str(), 0200);
    EXPECT_EQ(in_child([&] { return write_status(d / "out", "new"); }, true), 0);
    EXPECT_FALSE(exists(left)) << "the leftover was kept";
    EXPECT_EQ(mode_of(d / "out"), 0200u);
}

namespace {

// A file that nobody may write in a folder nobody may not write (for the
// in-place copies), and a temporary folder of nobody's for their spools.
struct ReadOnlyFolder {
    testsupport::ScratchDir d;
    std::string file = d / "ro/out", tmp = d / "tmp";
    explicit ReadOnlyFolder(const std::string &old)
    {
        mkdir((d / "ro").c_str(), 0755);
        mkdir(tmp.c_str(), 0700);
        write_file(file, old);
        chmod(file.c_str(), 0644);
        for (const std::string &p : {d / "ro", file, tmp})
            chown(p.c_str(), kNobody, kNobody);
        chmod((d / "ro").c_str(), 0555);
    }
    ~ReadOnlyFolder() { chmod((d / "ro").c_str(), 0755); }
};

// The largest resident size of this process so far, in bytes.
long long peak_resident()
{
    std::string status = read_file("/proc/self/status");
    size_t at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : atoll(status.c_str() + at + 6) * 1024;
}

// Whether this process has a file of memory open (memfd_create's).
bool holds_memory_file()
{
    for (int fd = 0; fd < 1024; fd++) {
        char link[64], to[256] = {};
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        if (readlink(link, to, sizeof to - 1) > 0 && strncmp(to, "/memfd:", 7) == 0)
            return true;
    }
    return false;
}

} // namespace

// A 2 GiB sparse output over a file in a read-only folder: spooled on disk
// (TMPDIR), not in memory, and copied in with its holes.
TEST(Namedfile, InPlaceCopyIsSparseAndSpooledOnDisk)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to write as an unprivileged user";
    ReadOnlyFolder ro("old contents");
    const off_t size = (off_t)2 << 30;
    const std::string head(4096, 'h'), tail(4096, 't');
    const ino_t before = inode_of(ro.file);
    int status = in_child(
        [&] {
            setenv("TMPDIR", ro.tmp.c_str(), 1);
            std::vector<char> zeros(1 << 20);
            long long resident = peak_resident();
            NamedFile f;
            if (namedfile_open(&f, ro.file.c_str()) != NAMEDFILE_OK ||
                namedfile_write(&f, head.data(), head.size()) != 0)
                return 1;
            for (off_t at = (off_t)head.size(); at < size - (off_t)tail.size();) {
                size_t n = std::min(zeros.size(), (size_t)(size - (off_t)tail.size() - at));
                if (namedfile_write(&f, zeros.data(), n) != 0)
                    return 2;
                at += (off_t)n;
            }
            if (namedfile_write(&f, tail.data(), tail.size()) != 0)
                return 3;
            if (holds_memory_file())
                return 4;
            if (namedfile_commit(&f) != 0)
                return 10 + f.error;
            return peak_resident() - resident < (8 << 20) ? 0 : 5;
        },
        true);
    EXPECT_EQ(status, 0) << "1-3 a write, 4 a spool in memory, 5 memory held, 10+ the commit";
    struct stat st;
    ASSERT_EQ(stat(ro.file.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, before) << "written in place";
    EXPECT_EQ(st.st_size, size);
    EXPECT_LT((long long)st.st_blocks * 512, 1 << 20) << "the holes were filled";
    int fd = open(ro.file.c_str(), O_RDONLY);
    std::string got(4096, '\0');
    EXPECT_EQ(pread(fd, &got[0], got.size(), 0), 4096);
    EXPECT_EQ(got, head);
    EXPECT_EQ(pread(fd, &got[0], got.size(), size / 2), 4096);
    EXPECT_EQ(got, std::string(4096, '\0'));
    EXPECT_EQ(pread(fd, &got[0], got.size(), size - 4096), 4096);
    EXPECT_EQ(got, tail);
    close(fd);
    EXPECT_TRUE(temps_in(ro.d / "ro").empty());
    EXPECT_TRUE(temps_in(ro.tmp).empty());
}

// Two writers of one file in a read-only folder, copying in at once: one's
// output or the other's, never a mix.  The first copies slowly, the second
// comes a little later and would overtake it.
TEST(Namedfile, TwoInPlaceCopiesNeverMix)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to write as an unprivileged user";
    ReadOnlyFolder ro("old contents");
    static int pause_us;
    namedfile_calls.write = [](int fd, const void *p, size_t n) -> ssize_t {
        usleep(pause_us);
        return ::write(fd, p, n);
    };
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> writers;
    for (char letter : {'a', 'b'}) {
        pid_t pid = fork();
        if (pid == 0) {
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
                _exit(126);
            setenv("TMPDIR", ro.tmp.c_str(), 1);
            std::string data(1 << 20, letter);
            NamedFile f;
            char c = 0;
            if (namedfile_open(&f, ro.file.c_str()) != NAMEDFILE_OK ||
                namedfile_write(&f, data.data(), data.size()) != 0 || write(ready[1], &c, 1) != 1 ||
                read(go[0], &c, 1) != 1)
                _exit(1);
            if (letter == 'a')
                pause_us = 5000;
            else
                usleep(20000);
            _exit(namedfile_commit(&f) == 0 ? 0 : 2);
        }
        writers.push_back(pid);
    }
    namedfile_calls = namedfile_system_calls;
    char c = 0;
    for (size_t i = 0; i < writers.size(); i++)
        ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(write(go[1], "gg", 2), 2);
    for (pid_t pid : writers) {
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        close(fd);
    std::string got = read_file(ro.file);
    EXPECT_TRUE(got == std::string(1 << 20, 'a') || got == std::string(1 << 20, 'b'))
        << "the outputs were mixed: " << std::count(got.begin(), got.end(), 'a') << " a, "
        << std::count(got.begin(), got.end(), 'b') << " b";
}

// Where the system cannot take a copy's room first (no fallocate) and the
// disk has too little, the copy in place is refused before its first byte.
TEST(Namedfile, InPlaceCopyWithoutRoomIsRefusedFirst)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount a small disk and write as an unprivileged user";
    ReadOnlyFolder ro("");
    const std::string disk = ro.d / "ro/disk";
    chmod((ro.d / "ro").c_str(), 0755);
    mkdir(disk.c_str(), 0755);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    const std::string file = disk + "/out", old(4096, 'o');
    write_file(file, old);
    int filler = open((disk + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    std::string block(4096, 'f');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    close(filler);
    chown(file.c_str(), kNobody, kNobody);
    chmod(disk.c_str(), 0555);
    namedfile_calls.fallocate = [](int, int, off_t, off_t) { return errno = EOPNOTSUPP, -1; };
    int status = in_child(
        [&] {
            setenv("TMPDIR", ro.tmp.c_str(), 1);
            std::string data(64 << 10, 'n');
            return write_status(file, data.c_str());
        },
        true);
    namedfile_calls = namedfile_system_calls;
    EXPECT_EQ(status, ENOSPC) << strerror(status);
    EXPECT_TRUE(read_file(file) == old) << "the old file was written over";
    umount2(disk.c_str(), MNT_DETACH);
}
