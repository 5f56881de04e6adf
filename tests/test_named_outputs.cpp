// Every file every program writes, against every kind of path a user can
// name (one row a writer, one test a cell): what a good run writes there,
// and that a failing run says why, ends non-zero, leaves the old file whole
// and no temporary, and never turns a link, a device or a FIFO into a
// regular file.  The writers are declared in named_outputs/.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "file_attributes.h"
#include "named_outputs/named_outputs.h"
#include "tool_run.h"

namespace named_outputs {
std::vector<Writer> &writers()
{
    static std::vector<Writer> all;
    return all;
}
} // namespace named_outputs

using namespace named_outputs;
using testsupport::acl_text;
using testsupport::attribute;
using testsupport::exists;
using testsupport::read_file;
using testsupport::set_acl;
using testsupport::write_file;

namespace {

const uid_t kNobody = 65534;

struct Outcome {
    int status = -1; // exit status, or 128 + signal
    std::string err; // standard output and error
    std::string fd3; // what came through descriptor 3, with How.fd3_pipe
};

// How a run is made.
struct How {
    uid_t uid = (uid_t)-1; // drop to this user first
    rlim_t file_limit = RLIM_INFINITY;
    int stop_signal = 0;   // stopped at its first rename, then sent this
    int fd3 = -1;          // given to the run as its descriptor 3
    bool fd3_pipe = false; // descriptor 3 a pipe that the test reads
};

std::string replace_all(std::string s, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

// Runs w in dir with `out` standing for kOut.  A run still going after
// five minutes is killed (a wait that never ends fails the cell).
Outcome run_writer(const Writer &w, const std::string &dir, const std::string &out, const How &how)
{
    testsupport::ScratchDir io("kvo_named_io");
    if (how.uid != (uid_t)-1)
        chown(io.path().c_str(), how.uid, how.uid);
    const std::string built = tooltest::program(w.program);
    std::string path = built;
    if (how.uid != (uid_t)-1) {
        // The build folder may lie where the user cannot go (under /root).
        path = io.path(w.program.substr(w.program.rfind('/') + 1));
        write_file(path, read_file(built));
        chmod(path.c_str(), 0755);
    }
    std::vector<std::string> words{path};
    for (const std::string &a : w.args)
        words.push_back(a == kOut ? out : replace_all(a, "@DIR@", dir));
    std::map<std::string, std::string> vars{{"PATH", "/usr/bin:/bin"}};
    for (const auto &kv : w.env)
        vars[kv.first] = replace_all(kv.second, "@DIR@", dir);
    if (how.stop_signal) {
        // After what the writer preloads itself (a sanitizer's runtime
        // must come first).
        std::string &preload = vars["LD_PRELOAD"];
        preload += (preload.empty() ? "" : ":") + std::string(KVO_STOP_AT_RENAME);
        // A sanitizer's runtime would otherwise insist on coming first.
        std::string &options = vars["ASAN_OPTIONS"];
        options += (options.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
    }
    std::vector<std::string> envs;
    for (const auto &kv : vars)
        envs.push_back(kv.first + "=" + kv.second);
    std::vector<char *> argv, envp;
    for (std::string &s : words)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);
    for (std::string &s : envs)
        envp.push_back(&s[0]);
    envp.push_back(nullptr);
    // What the run says comes through a pipe: a file-size limit does not
    // reach it.
    int said[2], third[2] = {-1, -1};
    if (pipe(said) != 0 || (how.fd3_pipe && pipe(third) != 0))
        return Outcome{-1, "(no pipe)", ""};
    fcntl(said[0], F_SETFL, O_NONBLOCK);
    if (how.fd3_pipe)
        fcntl(third[0], F_SETFL, O_NONBLOCK);
    pid_t pid = fork();
    if (pid == 0) {
        close(said[0]);
        int e = said[1];
        int n = open("/dev/null", O_RDWR);
        dup2(n, 0);
        // Some programs say their failures on standard output: both are
        // what the run said.
        dup2(e, 1);
        dup2(e, 2);
        int given = how.fd3_pipe ? third[1] : how.fd3;
        if (how.fd3_pipe)
            close(third[0]);
        if (given == 3)
            fcntl(3, F_SETFD, 0);
        else if (given >= 0 && dup2(given, 3) != 3)
            _exit(126);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        if (how.uid != (uid_t)-1 && (setgid(how.uid) != 0 || setuid(how.uid) != 0))
            _exit(126);
        // A limit as a shell's ulimit sets it: the signal at its default.
        signal(SIGXFSZ, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        if (how.file_limit != RLIM_INFINITY) {
            struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            struct rlimit lim = {how.file_limit, how.file_limit};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
                _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(said[1]);
    if (how.fd3_pipe)
        close(third[1]);
    Outcome r;
    auto drain = [&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(said[0], buf, sizeof buf)) > 0)
            r.err.append(buf, (size_t)n);
        while (how.fd3_pipe && (n = read(third[0], buf, sizeof buf)) > 0)
            r.fd3.append(buf, (size_t)n);
    };
    auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    bool sent = false;
    for (;;) {
        int st = 0;
        drain();
        pid_t got = waitpid(pid, &st, WNOHANG | WUNTRACED);
        if (got == pid && WIFSTOPPED(st)) {
            // At the rename: the signal to test, then on again.
            kill(pid, how.stop_signal);
            kill(pid, SIGCONT);
            sent = true;
            continue;
        }
        if (got == pid) {
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            break;
        }
        if (std::chrono::steady_clock::now() > give_up) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            r.status = -1;
            r.err += "(killed: still running after five minutes)\n";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // What a child the program left running still writes is not waited for.
    drain();
    close(said[0]);
    if (how.fd3_pipe)
        close(third[0]);
    if (how.stop_signal && !sent)
        r.err += "(the run never reached a rename of a temporary)\n";
    return r;
}

std::vector<std::string> temps_under(const std::string &dir)
{
    std::vector<std::string> found;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return found;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string p = dir + "/" + name;
        struct stat st;
        if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            for (const std::string &t : temps_under(p))
                found.push_back(t);
        } else if (name.find(".kvotmp-") != std::string::npos ||
                   name.find(".tmp") != std::string::npos) {
            found.push_back(p);
        }
    }
    closedir(d);
    return found;
}

mode_t mode_of(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

mode_t kind_of(const std::string &p)
{
    struct stat st;
    return lstat(p.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

bool am_root()
{
    return geteuid() == 0;
}

ino_t inode_of(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

enum class CellKind {
    NewName,
    Mode0600,
    Mode0755,
    LinkToOtherFolder,
    ChainOfThree,
    DanglingLink,
    LinkLoop,
    Directory,
    InputBySymlink,
    InputByHardLink,
    NullDevice,
    FullDevice,
    FifoWithReader,
    ReadOnlyFolder,
    FullDisk,
    FileSizeLimit,
    Sigterm,
    Sigkill,
    OthersFileRefused,
    AclAndAttributes,
    OwnDescriptor,
    TemporaryLookalikes,
};

struct CellName {
    CellKind kind;
    const char *name;
};

const CellName kCells[] = {
    {CellKind::NewName, "NewName"},
    {CellKind::Mode0600, "Mode0600Kept"},
    {CellKind::Mode0755, "Mode0755Kept"},
    {CellKind::LinkToOtherFolder, "LinkToOtherFolderFollowed"},
    {CellKind::ChainOfThree, "ChainOfThreeLinksFollowed"},
    {CellKind::DanglingLink, "DanglingLinkTargetCreated"},
    {CellKind::LinkLoop, "LinkLoopRefused"},
    {CellKind::Directory, "DirectoryRefused"},
    {CellKind::InputBySymlink, "InputBySymlinkRefused"},
    {CellKind::InputByHardLink, "InputByHardLinkRefused"},
    {CellKind::NullDevice, "NullDeviceInPlace"},
    {CellKind::FullDevice, "FullDeviceInPlace"},
    {CellKind::FifoWithReader, "FifoWithReaderInPlace"},
    {CellKind::ReadOnlyFolder, "ReadOnlyFolder"},
    {CellKind::FullDisk, "FullDisk"},
    {CellKind::FileSizeLimit, "FileSizeLimit"},
    {CellKind::Sigterm, "SigtermAtCommit"},
    {CellKind::Sigkill, "SigkillAtCommit"},
    {CellKind::OthersFileRefused, "OthersFile0644Refused"},
    {CellKind::AclAndAttributes, "AclAndAttributesKept"},
    {CellKind::OwnDescriptor, "OwnDescriptorWrittenThrough"},
    {CellKind::TemporaryLookalikes, "TemporaryLookalikesKept"},
};

class NamedOutputs : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {
protected:
    const Writer &writer() const { return writers()[std::get<0>(GetParam())]; }
    CellKind cell() const { return kCells[std::get<1>(GetParam())].kind; }
};

// The folder of a run and where its named file lies in it.
struct Place {
    testsupport::ScratchDir dir{"kvo_named"};
    std::string named; // the path the program is given or finds
    std::string arg;   // what stands for kOut
};

void make_place(const Writer &w, Place &p, const std::string &sub = "")
{
    w.setup(p.dir.path());
    std::string rel = w.fixed.empty() ? (sub.empty() ? "out" : sub + "/out") : w.fixed;
    if (!sub.empty())
        mkdir(p.dir.path(sub).c_str(), 0755);
    p.named = p.dir.path(w.fixed.empty() ? rel + w.suffix : rel);
    p.arg = w.fixed.empty() ? rel : "";
}

// What a good run writes on a plain new name (a fixed file the program
// reads back: into what `old` holds), taken from a run in a folder of its
// own.
std::string reference_bytes(const Writer &w)
{
    Place p;
    make_place(w, p);
    if (!w.fixed.empty() && w.reads_back)
        write_file(p.named, w.old);
    else
        unlink(p.named.c_str());
    Outcome r = run_writer(w, p.dir.path(), p.arg, How());
    EXPECT_EQ(r.status, 0) << "the reference run failed:\n" << r.err;
    return exists(p.named) ? read_file(p.named) : "";
}

void expect_written(const Writer &w, const std::string &file, const std::string &reference)
{
    ASSERT_TRUE(exists(file)) << file << " was not written";
    std::string got = read_file(file);
    if (w.same_bytes) {
        EXPECT_TRUE(got == reference) << file << " holds " << got.size() << " bytes, not the "
                                      << reference.size() << " a run on a new name writes";
    } else {
        EXPECT_TRUE(got != w.old) << file << " still holds the old contents";
    }
}

// A failed run: non-zero, said on standard error with the reason.
void expect_refused(const Outcome &r, const char *reason)
{
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.status, -1) << r.err;
    if (reason)
        EXPECT_NE(r.err.find(reason), std::string::npos)
            << "the reason \"" << reason << "\" is not in:\n"
            << r.err;
    else
        EXPECT_FALSE(r.err.empty()) << "the failure was not said";
}

TEST_P(NamedOutputs, Cell)
{
    const Writer &w = writer();
    const CellKind kind = cell();
    const bool fixed = !w.fixed.empty();
    // A fixed file the program reads back must be there, and be one.
    const bool read_back = fixed && w.reads_back;
    How how;
    Place p;
    auto skipped = w.skip.find(kCells[std::get<1>(GetParam())].name);
    if (skipped != w.skip.end())
        GTEST_SKIP() << skipped->second;
    switch (kind) {
    case CellKind::InputBySymlink:
    case CellKind::InputByHardLink:
        if (w.input.empty() || read_back)
            GTEST_SKIP() << "no input of the run can be named as this file";
        break;
    case CellKind::NullDevice:
    case CellKind::FullDevice:
    case CellKind::FullDisk:
        if (w.empty && kind != CellKind::NullDevice)
            GTEST_SKIP() << "a good run writes no bytes into it: no room is wanted";
        if (!am_root())
            GTEST_SKIP() << "needs root (mknod, mount)";
        break;
    case CellKind::ReadOnlyFolder:
    case CellKind::OthersFileRefused:
        if (!am_root())
            GTEST_SKIP() << "needs root, to run the program as an unprivileged user";
        break;
    case CellKind::OwnDescriptor:
        if (read_back)
            GTEST_SKIP() << "the program reads the file before it writes it: a descriptor "
                            "open for writing is no such file";
        if (!w.suffix.empty())
            GTEST_SKIP() << "the program appends \"" << w.suffix
                         << "\" to the name given: no descriptor can be named";
        break;
    default:
        break;
    }
    if (kind == CellKind::FullDisk) {
        make_place(w, p);
        std::string disk = p.dir.path("disk");
        mkdir(disk.c_str(), 0755);
        if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
        struct Unmount {
            std::string at;
            ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
        } unmount{disk};
        // The named file on the small disk (a fixed one by a link to it).
        std::string on_disk = disk + "/out";
        write_file(on_disk, w.old);
        if (fixed) {
            unlink(p.named.c_str());
            symlink(on_disk.c_str(), p.named.c_str());
        }
        {
            int fd = open((disk + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
            std::string block(4096, 'f');
            while (write(fd, block.data(), block.size()) > 0) {
            }
            close(fd);
        }
        Outcome r = run_writer(w, p.dir.path(), fixed ? "" : on_disk, how);
        expect_refused(r, strerror(ENOSPC));
        EXPECT_TRUE(read_file(on_disk) == w.old) << "the old file is not whole";
        EXPECT_TRUE(temps_under(disk).empty());
        return;
    }

    const std::string reference =
        kind == CellKind::NewName || kind == CellKind::Mode0600 || kind == CellKind::Mode0755 ||
                kind == CellKind::LinkToOtherFolder || kind == CellKind::ChainOfThree ||
                kind == CellKind::DanglingLink
            ? reference_bytes(w)
            : std::string();
    if (kind == CellKind::ReadOnlyFolder && !fixed)
        make_place(w, p, "ro");
    else
        make_place(w, p);
    const std::string dir = p.dir.path();
    const std::string other = dir + "/elsewhere";
    mkdir(other.c_str(), 0755);
    if (fixed || kind != CellKind::NewName)
        unlink(p.named.c_str());

    switch (kind) {
    case CellKind::NewName: {
        if (read_back)
            write_file(p.named, w.old);
        Outcome r = run_writer(w, dir, p.arg, how);
        EXPECT_EQ(r.status, 0) << r.err;
        expect_written(w, p.named, reference);
        break;
    }
    case CellKind::Mode0600:
    case CellKind::Mode0755: {
        mode_t m = kind == CellKind::Mode0600 ? 0600 : 0755;
        write_file(p.named, w.old);
        chmod(p.named.c_str(), m);
        Outcome r = run_writer(w, dir, p.arg, how);
        EXPECT_EQ(r.status, 0) << r.err;
        expect_written(w, p.named, reference);
        EXPECT_EQ(mode_of(p.named), m) << "the mode was not kept";
        break;
    }
    case CellKind::LinkToOtherFolder:
    case CellKind::ChainOfThree: {
        std::string target = other + "/target";
        write_file(target, w.old);
        chmod(target.c_str(), 0640);
        if (kind == CellKind::LinkToOtherFolder) {
            symlink(target.c_str(), p.named.c_str());
        } else {
            symlink(target.c_str(), (other + "/l1").c_str());
            symlink("l1", (other + "/l2").c_str());
            symlink((other + "/l2").c_str(), p.named.c_str());
        }
        Outcome r = run_writer(w, dir, p.arg, how);
        EXPECT_EQ(r.status, 0) << r.err;
        expect_written(w, target, reference);
        EXPECT_EQ(mode_of(target), 0640u) << "the target's mode was not kept";
        EXPECT_EQ(kind_of(p.named), (mode_t)S_IFLNK) << "the link is no longer a link";
        if (kind == CellKind::ChainOfThree) {
            EXPECT_EQ(kind_of(other + "/l1"), (mode_t)S_IFLNK);
            EXPECT_EQ(kind_of(other + "/l2"), (mode_t)S_IFLNK);
        }
        break;
    }
    case CellKind::DanglingLink: {
        if (read_back)
            GTEST_SKIP() << "a file the program reads back cannot be missing";
        std::string target = other + "/new";
        symlink(target.c_str(), p.named.c_str());
        Outcome r = run_writer(w, dir, p.arg, how);
        EXPECT_EQ(r.status, 0) << r.err;
        expect_written(w, target, reference);
        EXPECT_EQ(kind_of(p.named), (mode_t)S_IFLNK) << "the link is no longer a link";
        break;
    }
    case CellKind::LinkLoop: {
        symlink((other + "/b").c_str(), p.named.c_str());
        symlink(p.named.c_str(), (other + "/b").c_str());
        Outcome r = run_writer(w, dir, p.arg, how);
        expect_refused(r, strerror(ELOOP));
        EXPECT_EQ(kind_of(p.named), (mode_t)S_IFLNK);
        EXPECT_EQ(kind_of(other + "/b"), (mode_t)S_IFLNK);
        break;
    }
    case CellKind::Directory: {
        mkdir(p.named.c_str(), 0755);
        Outcome r = run_writer(w, dir, p.arg, how);
        expect_refused(r, nullptr);
        EXPECT_EQ(kind_of(p.named), (mode_t)S_IFDIR);
        break;
    }
    case CellKind::InputBySymlink:
    case CellKind::InputByHardLink: {
        std::string input = p.dir.path(w.input);
        std::string before = read_file(input);
        if (kind == CellKind::InputBySymlink)
            symlink(input.c_str(), p.named.c_str());
        else
            link(input.c_str(), p.named.c_str());
        Outcome r = run_writer(w, dir, p.arg, how);
        expect_refused(r, nullptr);
        EXPECT_TRUE(read_file(input) == before) << "the input was changed";
        break;
    }
    case CellKind::NullDevice:
    case CellKind::FullDevice: {
        bool full = kind == CellKind::FullDevice;
        if (mknod(p.named.c_str(), S_IFCHR | 0666, makedev(1, full ? 7 : 3)) != 0)
            GTEST_SKIP() << "mknod is not allowed here: " << strerror(errno);
        Outcome r = run_writer(w, dir, p.arg, how);
        if (full)
            expect_refused(r, nullptr);
        else
            EXPECT_EQ(r.status, w.null_status) << r.err;
        EXPECT_EQ(kind_of(p.named), (mode_t)S_IFCHR) << "the device was replaced or removed";
        break;
    }
    case CellKind::FifoWithReader: {
        ASSERT_EQ(mkfifo(p.named.c_str(), 0644), 0);
        std::string got = p.dir.path("fifo_got");
        pid_t reader = fork();
        if (reader == 0) {
            // O_RDWR: the reader is there before the writer comes, and
            // stays until the writer has gone.
            int fd = open(p.named.c_str(), O_RDONLY);
            int outfd = open(got.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            char buf[65536];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0)
                if (write(outfd, buf, (size_t)n) != n)
                    _exit(1);
            _exit(0);
        }
        Outcome r = run_writer(w, dir, p.arg, how);
        // The reader drains what came and ends at the end of the data; one
        // still waiting for a writer (a file read back, never written) is
        // given an empty one.
        int ender = open(p.named.c_str(), O_WRONLY | O_NONBLOCK);
        if (ender >= 0)
            close(ender);
        auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (waitpid(reader, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > give_up) {
                kill(reader, SIGKILL);
                waitpid(reader, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!read_back) {
            EXPECT_EQ(r.status, 0) << r.err;
            if (!w.empty) {
                EXPECT_FALSE(read_file(got).empty()) << "the reader got nothing";
            }
        }
        EXPECT_EQ(kind_of(p.named), (mode_t)S_IFIFO) << "the FIFO was replaced or removed";
        break;
    }
    case CellKind::ReadOnlyFolder: {
        // The folder as an earlier run left it (a file named for the run
        // beside the others the program writes there).
        if (fixed && !read_back) {
            Outcome earlier = run_writer(w, dir, p.arg, how);
            ASSERT_EQ(earlier.status, 0) << earlier.err;
        }
        write_file(p.named, w.old);
        const ino_t before = inode_of(p.named);
        std::string folder = p.named.substr(0, p.named.rfind('/'));
        // The user may write the file, and nothing else in its folder.
        ASSERT_EQ(system(("chown -R " + std::to_string(kNobody) + " '" + dir + "'").c_str()), 0);
        chmod(folder.c_str(), 0555);
        how.uid = kNobody;
        Outcome r = run_writer(w, dir, p.arg, how);
        chmod(folder.c_str(), 0755);
        if (!w.folder_writes.empty()) {
            expect_refused(r, nullptr);
            EXPECT_TRUE(read_file(p.named) == w.old) << "the old file is not whole";
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(read_file(p.named) != w.old) << "the file was not written";
            EXPECT_EQ(inode_of(p.named), before) << "the file was not written in place";
        }
        break;
    }
    case CellKind::OthersFileRefused: {
        // Root's file, in a folder of the user's: a redirection says
        // "Permission denied", and so does the run.
        write_file(p.named, w.old);
        ASSERT_EQ(system(("chown -R " + std::to_string(kNobody) + " '" + dir + "'").c_str()), 0);
        ASSERT_EQ(chown(p.named.c_str(), 0, 0), 0);
        chmod(p.named.c_str(), 0644);
        how.uid = kNobody;
        Outcome r = run_writer(w, dir, p.arg, how);
        expect_refused(r, strerror(EACCES));
        EXPECT_TRUE(read_file(p.named) == w.old) << "the old file is not whole";
        struct stat st;
        EXPECT_TRUE(stat(p.named.c_str(), &st) == 0 && st.st_uid == 0) << "replaced";
        break;
    }
    case CellKind::AclAndAttributes: {
        write_file(p.named, w.old);
        const char *acl = "user::rw-,user:nobody:rw-,group::r--,mask::rw-,other::---";
        if (!set_acl(p.named, acl))
            GTEST_SKIP() << "no ACLs here: " << strerror(errno);
        if (setxattr(p.named.c_str(), "user.origin", "bench 7", 7, 0) != 0)
            GTEST_SKIP() << "no user attributes here: " << strerror(errno);
        Outcome r = run_writer(w, dir, p.arg, how);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(p.named) != w.old) << "the file was not written";
        EXPECT_EQ(acl_text(p.named), acl) << "the ACL was not kept";
        EXPECT_EQ(mode_of(p.named) & 070, 060u) << "the group bits do not show the mask";
        EXPECT_EQ(attribute(p.named, "user.origin"), "bench 7") << "the user attribute was dropped";
        break;
    }
    case CellKind::OwnDescriptor: {
        // { echo 1; program /dev/fd/3; echo 3; } 3> log: the log stays the
        // file the descriptor is open on, the output between the lines.
        std::string arg = "/dev/fd/3";
        if (fixed) {
            symlink(arg.c_str(), p.named.c_str());
            arg = "";
        }
        std::string log = dir + "/log";
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "1\n", 2), 2);
        how.fd3 = fd;
        Outcome r = run_writer(w, dir, arg, how);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(write(fd, "3\n", 2), 2);
        struct stat held;
        fstat(fd, &held);
        close(fd);
        EXPECT_EQ(inode_of(log), held.st_ino) << "the log was replaced: what follows is lost";
        std::string got = read_file(log);
        ASSERT_GE(got.size(), 4u);
        EXPECT_EQ(got.substr(0, 2), "1\n");
        EXPECT_EQ(got.substr(got.size() - 2), "3\n");
        std::string written = got.substr(2, got.size() - 4);
        EXPECT_EQ(written.empty(), w.empty) << "what the run wrote through it";
        // The same descriptor a pipe.
        How piped;
        piped.fd3_pipe = true;
        Outcome q = run_writer(w, dir, arg, piped);
        EXPECT_EQ(q.status, 0) << q.err;
        if (w.same_bytes) {
            EXPECT_TRUE(q.fd3 == written)
                << "the pipe got " << q.fd3.size() << " bytes, not " << written.size();
        } else {
            EXPECT_EQ(q.fd3.empty(), w.empty);
        }
        if (fixed) {
            EXPECT_EQ(kind_of(p.named), (mode_t)S_IFLNK) << "the link is no longer a link";
        }
        unlink(log.c_str());
        break;
    }
    case CellKind::TemporaryLookalikes: {
        // A user's files that look like a killed writer's temporaries, beside
        // the file: of another base, with more after the six letters, and a
        // link of the exact name; none is ours to remove.
        if (read_back)
            write_file(p.named, w.old);
        std::string folder = p.named.substr(0, p.named.rfind('/'));
        std::string base = p.named.substr(p.named.rfind('/') + 1);
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        std::string mark = std::string(".kvotmp-") + host + "-999999-";
        const std::string mine[] = {folder + "/notes" + mark + "abc123",
                                    folder + "/" + base + mark + "v2.txt"};
        const std::string link = folder + "/" + base + mark + "abc123";
        for (const std::string &f : mine)
            write_file(f, "a user's notes\n");
        symlink("elsewhere", link.c_str());
        Outcome r = run_writer(w, dir, p.arg, how);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string &f : mine) {
            EXPECT_TRUE(exists(f) && read_file(f) == "a user's notes\n") << f << " was removed";
            unlink(f.c_str());
        }
        EXPECT_EQ(kind_of(link), (mode_t)S_IFLNK) << "the link was removed";
        unlink(link.c_str());
        break;
    }
    case CellKind::FileSizeLimit: {
        // A file that fits under the limit is rightly written whole.
        if (!fixed && reference_bytes(w).size() <= 8)
            GTEST_SKIP() << "what the program writes here fits in the 8-byte limit";
        write_file(p.named, w.old);
        how.file_limit = 8;
        Outcome r = run_writer(w, dir, p.arg, how);
        expect_refused(r, strerror(EFBIG));
        EXPECT_NE(r.status, 128 + SIGXFSZ) << "killed by the limit, nothing said";
        EXPECT_TRUE(read_file(p.named) == w.old) << "the old file is not whole";
        break;
    }
    case CellKind::Sigterm:
    case CellKind::Sigkill: {
        write_file(p.named, w.old);
        how.stop_signal = kind == CellKind::Sigterm ? SIGTERM : SIGKILL;
        Outcome r = run_writer(w, dir, p.arg, how);
        EXPECT_EQ(r.status, 128 + how.stop_signal) << r.err;
        EXPECT_TRUE(read_file(p.named) == w.old) << "the old file is not whole";
        if (kind == CellKind::Sigterm) {
            EXPECT_NE(r.err.find("SIGTERM"), std::string::npos) << "the stop was not said:\n"
                                                                << r.err;
        } else {
            // Nothing runs at SIGKILL: the next run clears what it left.
            Outcome again = run_writer(w, dir, p.arg, How());
            EXPECT_EQ(again.status, 0) << again.err;
        }
        break;
    }
    default:
        break;
    }
    EXPECT_TRUE(temps_under(dir).empty()) << "a temporary was left: " << temps_under(dir)[0];
}

std::vector<size_t> writer_indices()
{
    std::vector<size_t> v;
    for (size_t i = 0; i < writers().size(); i++)
        v.push_back(i);
    return v;
}

std::vector<size_t> cell_indices()
{
    std::vector<size_t> v;
    for (size_t i = 0; i < sizeof kCells / sizeof kCells[0]; i++)
        v.push_back(i);
    return v;
}

INSTANTIATE_TEST_SUITE_P(Programs, NamedOutputs,
                         ::testing::Combine(::testing::ValuesIn(writer_indices()),
                                            ::testing::ValuesIn(cell_indices())),
                         [](const ::testing::TestParamInfo<NamedOutputs::ParamType> &info) {
                             return writers()[std::get<0>(info.param)].id + "_" +
                                    kCells[std::get<1>(info.param)].name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(NamedOutputs);

} // namespace
