// Every file every program writes, against every kind of path a user can
// name (one row a writer, one test a cell): what a good run writes there,
// and that a failing run says why, ends non-zero, leaves the old file whole
// and no temporary, and never turns a link, a device or a FIFO into a
// regular file.  The writers are declared in named_outputs/.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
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
    int stop_signal = 0;   // stopped where stop_at says (stop_at.c), then sent this
    std::string stop_at;   // "rename", or "close:" and the named file
    int fd3 = -1;          // given to the run as its descriptor 3
    bool fd3_pipe = false; // descriptor 3 a pipe that the test reads
    std::string program;   // what runs instead of the writer's program
    std::string preload;   // a library the run loads besides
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
    const std::string built = !how.program.empty() ? how.program : tooltest::program(w.program);
    std::string path = built;
    if (how.uid != (uid_t)-1) {
        // The build folder may lie where the user cannot go (under /root).
        path = io.path(w.program.substr(w.program.rfind('/') + 1));
        testsupport::copy_file(built, path);
        chmod(path.c_str(), 0755);
    }
    std::vector<std::string> words{path};
    for (const std::string &a : w.args)
        words.push_back(a == kOut ? out : replace_all(a, "@DIR@", dir));
    std::map<std::string, std::string> vars{{"PATH", "/usr/bin:/bin"}};
    for (const auto &kv : w.env)
        vars[kv.first] = replace_all(kv.second, "@DIR@", dir);
    if (how.stop_signal || !how.preload.empty()) {
        // After what the writer preloads itself (a sanitizer's runtime
        // must come first).
        std::string &preload = vars["LD_PRELOAD"];
        preload += (preload.empty() ? "" : ":") +
                   (how.stop_signal ? std::string(KVO_STOP_AT_PRELOAD) : how.preload);
        // A sanitizer's runtime would otherwise insist on coming first.
        std::string &options = vars["ASAN_OPTIONS"];
        options += (options.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
        if (how.stop_signal)
            vars["KVO_STOP_AT"] = how.stop_at;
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
        r.err += "(the run never reached its stop: " + how.stop_at + ")\n";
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
    FifoWithoutReader,
    RunningProgram,
    LoadedLibrary,
    AppendOnlyFolder,
    DefaultAclNewName,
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
    {CellKind::FifoWithoutReader, "FifoWithoutReaderRefused"},
    {CellKind::RunningProgram, "RunningProgramRefused"},
    {CellKind::LoadedLibrary, "LoadedLibraryRefused"},
    {CellKind::AppendOnlyFolder, "AppendOnlyFolder"},
    {CellKind::DefaultAclNewName, "NewNameUnderDefaultAcl"},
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

// Whether got is what a good run writes, or the first part of it (a
// stream that failed half-way).
bool begins(const std::string &reference, const std::string &got)
{
    return reference.compare(0, got.size(), got) == 0 && got.size() <= reference.size();
}

// A small file system of its own (a tmpfs) at dir/disk, while it lives.
struct SmallDisk {
    std::string at;
    bool mounted = false;
    SmallDisk(const std::string &dir, const char *size) : at(dir + "/disk")
    {
        mkdir(at.c_str(), 0755);
        mounted = mount("tmpfs", at.c_str(), "tmpfs", 0, size) == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            umount2(at.c_str(), MNT_DETACH);
    }
};

// Sets the append-only flag (chattr +a) of the folder dir.
bool make_append_only(const std::string &dir)
{
    return testsupport::set_append_only(dir, true);
}

std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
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
    case CellKind::AppendOnlyFolder:
        if (!am_root())
            GTEST_SKIP() << "needs root (mount, chattr)";
        break;
    case CellKind::FifoWithoutReader:
        if (!w.stream)
            GTEST_SKIP() << "a result waits for its reader, as a redirection does";
        break;
    case CellKind::RunningProgram:
    case CellKind::LoadedLibrary:
    case CellKind::DefaultAclNewName:
        if (read_back)
            GTEST_SKIP() << "the program reads the file before it writes it: it cannot be "
                         << (kind == CellKind::DefaultAclNewName ? "new" : "a program");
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
    // What a good run writes, where a cell compares with it.
    const bool wants_reference =
        kind == CellKind::NewName || kind == CellKind::Mode0600 || kind == CellKind::Mode0755 ||
        kind == CellKind::LinkToOtherFolder || kind == CellKind::ChainOfThree ||
        kind == CellKind::DanglingLink ||
        (w.stream && (kind == CellKind::FullDisk || kind == CellKind::FullDevice ||
                      kind == CellKind::FileSizeLimit || kind == CellKind::Sigterm ||
                      kind == CellKind::Sigkill));
    const std::string reference = wants_reference ? reference_bytes(w) : std::string();
    if (kind == CellKind::FullDisk || kind == CellKind::AppendOnlyFolder) {
        make_place(w, p);
        SmallDisk small(p.dir.path(), kind == CellKind::FullDisk ? "size=256k" : "size=1m");
        const std::string &disk = small.at;
        if (!small.mounted)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
        // The named file on the small disk (a fixed one by a link to it).  A
        // stream's old bytes would make room for it when it is truncated.
        const std::string named_arg = fixed ? "" : disk + "/out";
        const std::string on_disk = disk + "/out" + (fixed ? "" : w.suffix);
        write_file(on_disk, kind == CellKind::FullDisk && w.stream ? "" : w.old);
        if (fixed) {
            unlink(p.named.c_str());
            symlink(on_disk.c_str(), p.named.c_str());
        }
        if (kind == CellKind::AppendOnlyFolder) {
            // A file there is written in place; a new name cannot be made
            // without what a failed run leaves there for good.
            const ino_t before = inode_of(on_disk);
            const std::vector<std::string> there = names_in(disk);
            if (!make_append_only(disk))
                GTEST_SKIP() << "no append-only folders here: " << strerror(errno);
            Outcome r = run_writer(w, p.dir.path(), named_arg, how);
            // A run that must write into the folder besides (a lock beside
            // the file) is refused there, without litter.
            if (!w.folder_writes.empty() && r.status != 0) {
                expect_refused(r, strerror(EPERM));
                EXPECT_TRUE(read_file(on_disk) == w.old) << "the old file is not whole";
            } else {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_TRUE(read_file(on_disk) != w.old) << "the file was not written";
                EXPECT_EQ(inode_of(on_disk), before) << "the file was not written in place";
            }
            EXPECT_EQ(names_in(disk), there) << "litter was left";
            if (!fixed) {
                Outcome q = run_writer(w, p.dir.path(), disk + "/new", how);
                if (w.stream) {
                    EXPECT_EQ(q.status, 0) << q.err;
                } else {
                    expect_refused(q, strerror(EPERM));
                    EXPECT_EQ(names_in(disk), there) << "litter was left";
                }
            }
            return;
        }
        {
            int fd = open((disk + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
            std::string block(4096, 'f');
            while (write(fd, block.data(), block.size()) > 0) {
            }
            close(fd);
        }
        Outcome r = run_writer(w, p.dir.path(), named_arg, how);
        expect_refused(r, strerror(ENOSPC));
        if (w.stream) {
            EXPECT_TRUE(begins(reference, read_file(on_disk))) << "not what the run wrote";
        } else {
            EXPECT_TRUE(read_file(on_disk) == w.old) << "the old file is not whole";
        }
        EXPECT_TRUE(temps_under(disk).empty());
        return;
    }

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
        // The reader is there before the writer comes (a stream does not
        // wait for one), and reads until the writer has gone: it waits for
        // the writer's first word or its end before it reads at all.
        int fifo = open(p.named.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fifo, 0);
        pid_t reader = fork();
        if (reader == 0) {
            int outfd = open(got.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            struct pollfd come = {fifo, POLLIN, 0};
            if (poll(&come, 1, -1) < 0)
                _exit(1);
            fcntl(fifo, F_SETFL, fcntl(fifo, F_GETFL) & ~O_NONBLOCK);
            char buf[65536];
            ssize_t n;
            while ((n = read(fifo, buf, sizeof buf)) > 0)
                if (write(outfd, buf, (size_t)n) != n)
                    _exit(1);
            _exit(0);
        }
        close(fifo);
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
        // Root's attributes too, as "cp -a" keeps them for root.
        std::vector<const char *> kept{"user.origin"};
        for (const char *name : {"trusted.origin", "security.origin"})
            if (am_root() && setxattr(p.named.c_str(), name, "bench 7", 7, 0) == 0)
                kept.push_back(name);
        Outcome r = run_writer(w, dir, p.arg, how);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(p.named) != w.old) << "the file was not written";
        EXPECT_EQ(acl_text(p.named), acl) << "the ACL was not kept";
        EXPECT_EQ(mode_of(p.named) & 070, 060u) << "the group bits do not show the mask";
        for (const char *name : kept)
            EXPECT_EQ(attribute(p.named, name), "bench 7") << name << " was dropped";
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
        if (w.stream) {
            EXPECT_TRUE(begins(reference, read_file(p.named))) << "not what the run wrote";
        } else {
            EXPECT_TRUE(read_file(p.named) == w.old) << "the old file is not whole";
        }
        break;
    }
    case CellKind::FifoWithoutReader: {
        // Nobody reads: a stream is refused at once, not waited with.
        ASSERT_EQ(mkfifo(p.named.c_str(), 0644), 0);
        Outcome r = run_writer(w, dir, p.arg, how);
        expect_refused(r, strerror(ENXIO));
        EXPECT_EQ(kind_of(p.named), (mode_t)S_IFIFO) << "the FIFO was replaced or removed";
        break;
    }
    case CellKind::RunningProgram:
    case CellKind::LoadedLibrary: {
        // The file is the program that runs (a copy of it, run from
        // there), or a library it has loaded (preloaded from there).
        const bool program = kind == CellKind::RunningProgram;
        const std::string built = tooltest::program(w.program);
        write_file(p.named, read_file(program ? built : std::string(KVO_STOP_AT_PRELOAD)));
        chmod(p.named.c_str(), 0755);
        const std::string before = read_file(p.named);
        (program ? how.program : how.preload) = p.named;
        Outcome r = run_writer(w, dir, p.arg, how);
        expect_refused(r, nullptr);
        EXPECT_TRUE(read_file(p.named) == before) << "the file the run loaded was written";
        break;
    }
    case CellKind::DefaultAclNewName: {
        // A new file in a folder with a default ACL gets what a redirection
        // gets there.
        const std::string folder = p.named.substr(0, p.named.rfind('/'));
        if (!set_acl(folder, "user::rwx,user:nobody:rwx,group::r-x,mask::rwx,other::r-x",
                     ACL_TYPE_DEFAULT))
            GTEST_SKIP() << "no default ACLs here: " << strerror(errno);
        const std::string redirected = folder + "/by_redirection";
        close(open(redirected.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
        Outcome r = run_writer(w, dir, p.arg, how);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(acl_text(p.named), acl_text(redirected));
        EXPECT_EQ(mode_of(p.named), mode_of(redirected));
        unlink(redirected.c_str());
        break;
    }
    case CellKind::Sigterm:
    case CellKind::Sigkill: {
        write_file(p.named, w.old);
        how.stop_signal = kind == CellKind::Sigterm ? SIGTERM : SIGKILL;
        // A result is stopped when it is whole but not yet in place, a
        // stream when it has written all it will.
        how.stop_at = w.stream ? "close:" + p.named : "rename";
        Outcome r = run_writer(w, dir, p.arg, how);
        EXPECT_EQ(r.status, 128 + how.stop_signal) << r.err;
        if (w.stream) {
            // What a stopped run wrote is there.
            expect_written(w, p.named, reference);
        } else {
            EXPECT_TRUE(read_file(p.named) == w.old) << "the old file is not whole";
        }
        if (kind == CellKind::Sigterm && !w.stream) {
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

// A program's 2 GiB sparse copy (hdclone, a plain file to a plain file)
// over a file in a folder its user may not write: spooled on disk, not in
// memory, copied in with its holes, and the program's memory what a small
// copy takes.
TEST(NamedOutputsInPlace, SparseCopyTakesNoMemoryAndKeepsItsHoles)
{
    if (!am_root())
        GTEST_SKIP() << "needs root, to run the program as an unprivileged user";
    testsupport::ScratchDir d("kvo_named");
    const off_t size = (off_t)2 << 30;
    const std::string head(4096, 'h'), tail(4096, 't');
    {
        int fd = open(d.path("big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), (ssize_t)head.size());
        ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), size - (off_t)tail.size()),
                  (ssize_t)tail.size());
        close(fd);
    }
    write_file(d.path("small"), "small\n");
    for (const char *name : {"ro", "tmp"})
        mkdir(d.path(name).c_str(), 0755);
    write_file(d.path("ro/out"), "old contents\n");
    write_file(d.path("tarvenix.ini"), "[library]\n");
    write_file(d.path("big.spec"), "3 big 0 6 ro/out 0\n");
    write_file(d.path("small.spec"), "5 small 0 6 ro/out 0\n");
    ASSERT_EQ(system(("chown -R " + std::to_string(kNobody) + " '" + d.path() + "'").c_str()), 0);
    chmod(d.path("ro").c_str(), 0555);
    const ino_t before = inode_of(d.path("ro/out"));
    const std::map<std::string, std::string> env{{"CORVEL_OVERRIDE", d.path()},
                                                 {"TARVENIX", d.path("tarvenix.ini")},
                                                 {"HOME", d.path()},
                                                 {"TMPDIR", d.path("tmp")}};
    auto copy = [&](const char *spec) {
        return tooltest::run(d.path(), "hdclone", {spec, "copy.log"}, env, (int)kNobody);
    };
    tooltest::RunResult small = copy("small.spec");
    ASSERT_EQ(small.status, 0) << small.out << small.err;
    ASSERT_EQ(read_file(d.path("ro/out")), "small\n");
    tooltest::RunResult big = copy("big.spec");
    chmod(d.path("ro").c_str(), 0755);
    EXPECT_EQ(big.status, 0) << big.out << big.err;
    struct stat st;
    ASSERT_EQ(stat(d.path("ro/out").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, before) << "not written in place";
    EXPECT_EQ(st.st_size, size);
    EXPECT_LT((long long)st.st_blocks * 512, 1 << 20) << "the holes were filled";
    EXPECT_LT(big.max_resident_kb - small.max_resident_kb, 16 << 10)
        << "the copy held " << big.max_resident_kb << " kB, a small one " << small.max_resident_kb;
    int fd = open(d.path("ro/out").c_str(), O_RDONLY);
    std::string got(4096, '\0');
    EXPECT_EQ(pread(fd, &got[0], got.size(), 0), 4096);
    EXPECT_TRUE(got == head);
    EXPECT_EQ(pread(fd, &got[0], got.size(), size - 4096), 4096);
    EXPECT_TRUE(got == tail);
    close(fd);
    EXPECT_TRUE(temps_under(d.path()).empty());
}

} // namespace
