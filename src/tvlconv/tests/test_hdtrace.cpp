// End-to-end tests: hdtrace converts small dumps in a temporary
// directory; tvldump prints the result; the tests compare the text.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_peak.h"
#include "hdtrace.h"
#include "namedfile.h"
#include "scratch_dir.h"

extern char **environ;

namespace {

struct RunResult {
    int status;
    std::string out, err;
};

using testsupport::read_file;
using testsupport::write_file;

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

using TempDir = testsupport::ScratchDir;

// Runs a program from an argument vector, standard input from the file
// `in` or, when in_fd is not negative, that descriptor; collects its
// output and exit status.
RunResult run_from(const std::vector<std::string> &args, const std::string &in, int in_fd)
{
    TempDir io;
    std::string out = io.path("out"), err = io.path("err");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (in_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    RunResult r{-1, "", ""};
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
        int st;
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

RunResult run(const std::vector<std::string> &args, const std::string &in = "/dev/null")
{
    return run_from(args, in, -1);
}

// A conversion of `vcd` with the given options: hdtrace's status and
// messages, and tvldump's text of the log when one was written.
struct Conversion {
    int status;
    std::string err;
    bool written;
    std::string dump;
};

Conversion convert(const std::string &vcd, std::vector<std::string> options = {})
{
    TempDir d;
    std::string in = d.path("in.vcd"), out = d.path("out.tvl");
    write_file(in, vcd);
    std::vector<std::string> args = {HDTRACE_BIN};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(in);
    args.push_back(out);
    RunResult r = run(args);
    Conversion c{r.status, r.err, exists(out), ""};
    if (c.written)
        c.dump = run({TVLDUMP_BIN, out}).out;
    // Messages name the input file; tests compare them without the directory.
    for (size_t p; (p = c.err.find(in)) != std::string::npos;)
        c.err.replace(p, in.size(), "in.vcd");
    return c;
}

// The value lines of a dump (those that begin with a time).
std::string values(const std::string &dump)
{
    std::istringstream in(dump);
    std::string line, out;
    while (std::getline(in, line))
        if (!line.empty() && isdigit((unsigned char)line[0]))
            out += line + "\n";
    return out;
}

// The region and signal lines of a dump.
std::string defs(const std::string &dump)
{
    std::istringstream in(dump);
    std::string line, out;
    while (std::getline(in, line))
        if (line.rfind("region ", 0) == 0 || line.rfind("signal ", 0) == 0)
            out += line + "\n";
    return out;
}

const std::string kHead = "$timescale 1ns $end\n$scope module top $end\n";
const std::string kDefsEnd = "$upscope $end\n$enddefinitions $end\n";

// ---------------------------------------------------------------------
// Command line and exit statuses.

TEST(HdtraceCommandLine, UsageAndOptionTable)
{
    TempDir d;
    std::string in = d.path("a.vcd");
    write_file(in, kHead + "$var wire 1 ! a $end\n" + kDefsEnd + "#0\n1!\n");
    const std::string usage = "Usage: hdtrace [options] <input.vcd> <output.tvl>\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err_start;
    } cases[] = {
        {{}, 1, usage},
        {{in}, 1, usage},
        {{in, d.path("o1.tvl"), d.path("third")}, 1, usage},
        {{"-nocase", in}, 1, usage},
        {{in, d.path("o2.tvl"), "-splitio_out_ext"},
         11,
         "ERROR: (0): Splitio output extension missing argument\n"},
        {{in, d.path("o3.tvl"), "-splitio_out_ext", ""},
         11,
         "ERROR: (0): Splitio output extension missing argument\n"},
        {{"-splitio_in_ext", "a.b", in, d.path("o4.tvl")},
         11,
         "ERROR: (0): Splitio input extension contains illegal characters\n"},
        {{"-splitio_in_ext", std::string(64, 'a'), in, d.path("o5.tvl")},
         11,
         "ERROR: (0): Splitio input extension is longer than 63 characters\n"},
        {{"-splitio_out_ext", "_a1", in, d.path("o6.tvl")}, 0, ""},
        {{"-nocase", in, "-splitio", d.path("o7.tvl"), "-whatever", "-keep_repeats"}, 0, ""},
        {{in, d.path("no/such/dir/o.tvl")}, 23, "Error: tvlFileCreate - 23 - cannot create \""},
        // A dump that cannot be opened says why, on the line below.
        {{d.path("missing.vcd"), d.path("o8.tvl")},
         7,
         "ERROR: failed to open VCD file \"" + d.path("missing.vcd") +
             "\" for reading\nNo such file or directory. (errno = ENOENT)\n"},
        {{d.path("a.vcd/b.vcd.gz"), d.path("o9.tvl")},
         7,
         "ERROR: failed to open VCD file \"" + d.path("a.vcd/b.vcd.gz") +
             "\" for reading\nNot a directory. (errno = ENOTDIR)\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {HDTRACE_BIN};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run(args);
        std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.err.substr(0, c.err_start.size()), c.err_start) << shown;
    }
    RunResult r = run({HDTRACE_BIN});
    EXPECT_EQ(r.err,
              usage +
                  "  Options:  -splitio   Split Ext VCD ports into an input & output component\n"
                  "  Options:  -splitio_in_ext <extension>   Redefine input extension\n"
                  "  Options:  -splitio_out_ext <extension>  Redefine output extension\n"
                  "  Options:  -nocase  Convert all identifiers to lower case\n");
    EXPECT_TRUE(exists(d.path("o6.tvl")));
    EXPECT_TRUE(exists(d.path("o7.tvl")));
}

// tvldump has no options: a word that looks like one is refused with the
// usage, never opened as a file.
TEST(TvldumpCommandLine, UsageUnknownOptionsAndStatuses)
{
    TempDir d;
    std::string vcd = d.path("a.vcd"), tvl = d.path("a.tvl");
    write_file(vcd, kHead + "$var wire 1 ! a $end\n" + kDefsEnd + "#0\n1!\n");
    ASSERT_EQ(run({HDTRACE_BIN, vcd, tvl}).status, 0);
    write_file(d.path("-help"), read_file(tvl));
    const std::string usage = "Usage: tvldump <file.tvl>\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{tvl}, 0, ""},
        {{}, 1, usage},
        {{tvl, tvl}, 1, usage},
        {{"-help"}, 1, "tvldump: unknown option \"-help\"\n" + usage},
        {{"--help"}, 1, "tvldump: unknown option \"--help\"\n" + usage},
        {{tvl, "-x"}, 1, "tvldump: unknown option \"-x\"\n" + usage},
        {{"-"}, 1, "tvldump: unknown option \"-\"\n" + usage},
        {{d.path("-help")}, 0, ""},
        {{d.path("none.tvl")},
         1,
         "tvldump: cannot open \"" + d.path("none.tvl") + "\": No such file or directory\n"},
        {{vcd}, 1, "tvldump: " + vcd + ": not a waveform-log file\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {TVLDUMP_BIN};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run(args);
        std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_EQ(r.out.empty(), c.status != 0) << shown;
    }
}

TEST(HdtraceCommandLine, StandardInputGzipAndPlainNames)
{
    TempDir d;
    std::string vcd = kHead + "$var wire 1 ! a $end\n" + kDefsEnd + "#0\n1!\n#5\n0!\n";
    std::string plain = d.path("a.vcd");
    write_file(plain, vcd);
    const std::string expected = "0 top.a 1\n5 top.a 0\nend 5\n";
    auto dumped = [&](const std::string &tvl) {
        std::string t = run({TVLDUMP_BIN, tvl}).out;
        return t.substr(t.find("0 top.a"));
    };
    // A lone "-" as the first name, and after two names (it replaces the input).
    EXPECT_EQ(run({HDTRACE_BIN, "-", d.path("s1.tvl")}, plain).status, 0);
    EXPECT_EQ(dumped(d.path("s1.tvl")), expected);
    EXPECT_EQ(run({HDTRACE_BIN, d.path("missing.vcd"), d.path("s2.tvl"), "-"}, plain).status, 0);
    EXPECT_EQ(dumped(d.path("s2.tvl")), expected);

    std::string gz = d.path("a.vcd.gz");
    gzFile g = gzopen(gz.c_str(), "wb");
    gzwrite(g, vcd.data(), (unsigned)vcd.size());
    gzclose(g);
    EXPECT_EQ(run({HDTRACE_BIN, gz, d.path("g.tvl")}).status, 0);
    EXPECT_EQ(dumped(d.path("g.tvl")), expected);

    // Upper-case GZ and a three-character name are read as plain text.
    write_file(d.path("a.GZ"), vcd);
    EXPECT_EQ(run({HDTRACE_BIN, d.path("a.GZ"), d.path("u.tvl")}).status, 0);
    EXPECT_EQ(dumped(d.path("u.tvl")), expected);
    write_file(d.path(".gz"), vcd);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(d.path("").c_str()), 0);
    EXPECT_EQ(run({HDTRACE_BIN, ".gz", "t.tvl"}).status, 0);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(dumped(d.path("t.tvl")), expected);
}

TEST(HdtraceCommandLine, CorruptAndTruncatedGzipInput)
{
    TempDir d;
    std::string vcd = kHead + "$var wire 1 ! a $end\n" + kDefsEnd;
    for (int t = 0; t < 100000; t++)
        vcd += "#" + std::to_string(t) + (t & 1 ? "\n1!\n" : "\n0!\n");
    std::string gzPath = d.path("a.vcd.gz");
    gzFile g = gzopen(gzPath.c_str(), "wb");
    gzwrite(g, vcd.data(), (unsigned)vcd.size());
    gzclose(g);
    const std::string gz = read_file(gzPath);

    // Four bytes overwritten in the middle: the line reached is where the
    // good data ends, as an independent inflate finds it.
    std::string bad = gz;
    for (size_t k = 0; k < 4; k++)
        bad[bad.size() / 2 + k] = (char)0xA5;
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
    std::string out(vcd.size() * 2, '\0');
    z.next_in = (Bytef *)&bad[0];
    z.avail_in = (uInt)bad.size();
    z.next_out = (Bytef *)&out[0];
    z.avail_out = (uInt)out.size();
    ASSERT_EQ(inflate(&z, Z_FINISH), Z_DATA_ERROR);
    std::string reason = z.msg;
    long lines = std::count(out.begin(), out.begin() + (long)z.total_out, '\n');
    inflateEnd(&z);
    ASSERT_GT(lines, 1000);
    std::string corrupt = d.path("corrupt.vcd.gz");
    write_file(corrupt, bad);
    RunResult r = run({HDTRACE_BIN, corrupt, d.path("c.tvl")});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.err, "ERROR: " + corrupt + "(" + std::to_string(lines + 1) +
                         "): corrupt compressed data (" + reason + ")\n");
    EXPECT_FALSE(exists(d.path("c.tvl")));

    // Cut short: an early end of the compressed data is no end of the dump.
    std::string cut = d.path("cut.vcd.gz");
    write_file(cut, gz.substr(0, gz.size() * 3 / 5));
    r = run({HDTRACE_BIN, cut, d.path("t.tvl")});
    EXPECT_EQ(r.status, 7);
    EXPECT_NE(r.err.find("): corrupt compressed data (the compressed data ends early)\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(exists(d.path("t.tvl")));
}

// A read that fails is no end of the dump: the whole dump as standard
// input, then the failure (EIO, from this process's memory read through
// /proc/self/mem up to an unmapped page), ends the run with status 7 and
// no log; the same bytes from a file convert.
TEST(HdtraceCommandLine, AReadErrorIsNoEndOfTheDump)
{
    TempDir d;
    const std::string vcd = kHead + "$var wire 1 ! a $end\n" + kDefsEnd + "#0\n1!\n#5\n0!\n";
    write_file(d.path("a.vcd"), vcd);
    ASSERT_EQ(run({HDTRACE_BIN, d.path("a.vcd"), d.path("a.tvl")}).status, 0);

    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    char *map =
        (char *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(munmap(map + page, page), 0);
    char *text = map + page - vcd.size();
    std::memcpy(text, vcd.data(), vcd.size());
    int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(mem, 0) << strerror(errno);
    ASSERT_EQ(lseek(mem, (off_t)(uintptr_t)text, SEEK_SET), (off_t)(uintptr_t)text);

    const std::string tvl = d.path("s.tvl");
    RunResult r = run_from({HDTRACE_BIN, "-", tvl}, "", mem);
    close(mem);
    munmap(map, page);
    EXPECT_EQ(r.status, 7);
    const long line = (long)std::count(vcd.begin(), vcd.end(), '\n') + 1;
    EXPECT_EQ(r.err, "ERROR: -(" + std::to_string(line) +
                         "): cannot read the input (Input/output error)\n");
    EXPECT_FALSE(exists(tvl));
    EXPECT_EQ(run({"/bin/ls", d.path("")}).out, "a.tvl\na.vcd\n") << "a temporary was left";
}

// Signals that end a run remove its temporary log and still end the
// process by that signal.
TEST(HdtraceCommandLine, SignalsRemoveTheTemporaryLog)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir d;
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[0], 0);
        posix_spawn_file_actions_addclose(&fa, p[1]);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t dflt;
        sigemptyset(&dflt);
        sigaddset(&dflt, sig);
        posix_spawnattr_setsigdefault(&attr, &dflt);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        std::string out = d.path("out.tvl");
        std::vector<std::string> args = {HDTRACE_BIN, "-", out};
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        close(p[0]);
        // The log is being written once the values have begun; the pipe stays
        // open, so the run waits for more.
        std::string text = kHead + "$var wire 1 ! a $end\n" + kDefsEnd + "#0\n1!\n#1\n";
        ASSERT_EQ(write(p[1], text.data(), text.size()), (ssize_t)text.size());
        bool temporary = false;
        for (int i = 0; i < 500 && !temporary; i++) {
            usleep(10000);
            std::string listing = run({"/bin/ls", d.path("")}).out;
            temporary = listing.find("out.tvl.") != std::string::npos;
        }
        EXPECT_TRUE(temporary) << sig;
        kill(pid, sig);
        int st = 0;
        waitpid(pid, &st, 0);
        close(p[1]);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << sig << " " << st;
        EXPECT_EQ(run({"/bin/ls", "-A", d.path("")}).out, "") << sig;
    }
}

// What a name in the test's folder is, as the output rule cares: a link
// and its text, a device and its numbers, a FIFO, or a file and its bytes.
std::string what_is(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return "nothing";
    if (S_ISLNK(st.st_mode)) {
        char to[4096];
        ssize_t n = readlink(path.c_str(), to, sizeof to);
        return "link to " + std::string(to, n > 0 ? (size_t)n : 0);
    }
    if (S_ISCHR(st.st_mode))
        return "device " + std::to_string(major(st.st_rdev)) + "," +
               std::to_string(minor(st.st_rdev));
    if (S_ISFIFO(st.st_mode))
        return "fifo";
    return "file " + read_file(path);
}

// Every name under a folder, relative to it, sorted.
std::string listing(const TempDir &d)
{
    std::string found = run({"/usr/bin/find", d.path(), "-mindepth", "1"}).out;
    std::vector<std::string> names;
    std::istringstream in(found);
    for (std::string line; std::getline(in, line);)
        names.push_back(line.substr(d.path().size() + 1));
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string &n : names)
        out += n + " ";
    return out;
}

// Messages into a pipe nobody reads (`hdtrace in out 2>&1 | head -1`)
// do not end the run half-way: the log is written whole, no temporary left.
TEST(HdtraceCommandLine, MessagesIntoAClosedPipeDoNotStopTheRun)
{
    TempDir d;
    write_file(d.path("in.vcd"),
               kHead + "$var wire 1 ! a $end\n" + kDefsEnd + "#0\n1!\n1?\n#1\n0!\n");
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
    posix_spawn_file_actions_addclose(&fa, p[1]);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t dflt;
    sigemptyset(&dflt);
    sigaddset(&dflt, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &dflt);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> args = {HDTRACE_BIN, d.path("in.vcd"), d.path("out.tvl")};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(p[1]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(listing(d), "in.vcd out.tvl ");
    EXPECT_NE(values(run({TVLDUMP_BIN, d.path("out.tvl")}).out).find("1 top.a 0"),
              std::string::npos);
}

// Device nodes made here, or why the test cannot make them.
std::string device_nodes_unusable()
{
    TempDir d;
    std::string node = d.path("null");
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        return std::string("mknod is not permitted here: ") + std::strerror(errno);
    int fd = open(node.c_str(), O_WRONLY);
    if (fd < 0)
        return "a device node in " + d.path() + " cannot be opened: " + std::strerror(errno);
    close(fd);
    return "";
}

// An output that is a link, a device, a FIFO or the input itself: a link
// is followed (the log replaces what it points to, the link stays), a
// device or a FIFO is written in place and never replaced or removed,
// the input is refused and left as it is, and a failed run removes
// nothing it did not create.
TEST(HdtraceCommandLine, OutputsThatAreLinksDevicesOrTheInput)
{
    if (std::string why = device_nodes_unusable(); !why.empty())
        GTEST_SKIP() << why;
    const std::string vcd = kHead + "$var wire 1 ! a $end\n" + kDefsEnd + "#0\n1!\n#5\n0!\n";
    const std::string bad = kHead + "$var wire 1 ! a $end\n" + kDefsEnd + "#0\n1!\nq\n";
    std::string log;
    {
        TempDir d;
        write_file(d.path("in.vcd"), vcd);
        ASSERT_EQ(run({HDTRACE_BIN, d.path("in.vcd"), d.path("out.tvl")}).status, 0);
        log = read_file(d.path("out.tvl"));
    }
    auto node = [](const TempDir &d, const char *name, int minor_number) {
        ASSERT_EQ(mknod(d.path(name).c_str(), S_IFCHR | 0666, makedev(1, minor_number)), 0);
    };
    auto link = [](const TempDir &d, const char *to, const char *name) {
        ASSERT_EQ(symlink(to, d.path(name).c_str()), 0);
    };
    const std::string input = "file " + vcd;
    // A name in `after` may begin with $D, the test's folder.
    struct Row {
        const char *what;
        std::function<void(const TempDir &)> setup;
        std::string in, out; // in "-": standard input from in.vcd
        int status;
        std::string err_part;
        std::vector<std::pair<std::string, std::string>> after;
        std::string names;
    } rows[] = {
        {"a chain of links to an older log",
         [&](const TempDir &d) {
             mkdir(d.path("t").c_str(), 0755);
             write_file(d.path("t/old.tvl"), "older");
             link(d, "t/old.tvl", "m.tvl");
             link(d, "m.tvl", "l.tvl");
         },
         "in.vcd",
         "l.tvl",
         0,
         "",
         {{"l.tvl", "link to m.tvl"}, {"m.tvl", "link to t/old.tvl"}, {"t/old.tvl", "file " + log}},
         "in.vcd l.tvl m.tvl t t/old.tvl "},
        {"a link to a log not yet there",
         [&](const TempDir &d) {
             mkdir(d.path("t").c_str(), 0755);
             link(d, d.path("t/new.tvl").c_str(), "l.tvl");
         },
         "in.vcd",
         "l.tvl",
         0,
         "",
         {{"l.tvl", "link to $D/t/new.tvl"}, {"t/new.tvl", "file " + log}},
         "in.vcd l.tvl t t/new.tvl "},
        {"a device node",
         [&](const TempDir &d) { node(d, "null", 3); },
         "in.vcd",
         "null",
         0,
         "",
         {{"null", "device 1,3"}},
         "in.vcd null "},
        {"a link to a device node",
         [&](const TempDir &d) {
             node(d, "null", 3);
             link(d, "null", "l.tvl");
         },
         "in.vcd",
         "l.tvl",
         0,
         "",
         {{"l.tvl", "link to null"}, {"null", "device 1,3"}},
         "in.vcd l.tvl null "},
        {"a device that fails every write",
         [&](const TempDir &d) { node(d, "full", 7); },
         "in.vcd",
         "full",
         TVL_ERR_WRITE,
         "No space left on device",
         {{"full", "device 1,7"}},
         "full in.vcd "},
        {"a failed dump beside a device",
         [&](const TempDir &d) { node(d, "null", 3); },
         "bad.vcd",
         "null",
         1,
         "syntax error",
         {{"null", "device 1,3"}},
         "bad.vcd in.vcd null "},
        {"the input itself",
         [](const TempDir &) {},
         "in.vcd",
         "in.vcd",
         7,
         "is the input file",
         {{"in.vcd", input}},
         "in.vcd "},
        {"a link to the input",
         [&](const TempDir &d) { link(d, "in.vcd", "l.vcd"); },
         "in.vcd",
         "l.vcd",
         7,
         "is the input file",
         {{"in.vcd", input}, {"l.vcd", "link to in.vcd"}},
         "in.vcd l.vcd "},
        {"a hard link to the input",
         [](const TempDir &d) {
             ASSERT_EQ(::link(d.path("in.vcd").c_str(), d.path("h.vcd").c_str()), 0);
         },
         "in.vcd",
         "h.vcd",
         7,
         "is the input file",
         {{"in.vcd", input}, {"h.vcd", input}},
         "h.vcd in.vcd "},
        {"standard input read from the output",
         [](const TempDir &) {},
         "-",
         "in.vcd",
         7,
         "is the input file \"standard input\"",
         {{"in.vcd", input}},
         "in.vcd "},
    };
    for (const Row &row : rows) {
        TempDir d;
        write_file(d.path("in.vcd"), vcd);
        if (row.in == "bad.vcd")
            write_file(d.path("bad.vcd"), bad);
        row.setup(d);
        std::string in = row.in == "-" ? "-" : d.path(row.in);
        RunResult r = run({HDTRACE_BIN, in, d.path(row.out)}, d.path("in.vcd"));
        EXPECT_EQ(r.status, row.status) << row.what << ": " << r.err;
        EXPECT_NE(r.err.find(row.err_part), std::string::npos) << row.what << ": " << r.err;
        for (auto [name, want] : row.after) {
            if (size_t at = want.find("$D"); at != std::string::npos)
                want.replace(at, 2, d.path());
            EXPECT_EQ(what_is(d.path(name)), want) << row.what << ": " << name;
        }
        EXPECT_EQ(listing(d), row.names) << row.what;
    }

    // A FIFO with a reader gets the log's bytes and stays a FIFO.  The
    // reader also holds the FIFO under a second name, so that it can be
    // let go should the run have put a file in its place.
    TempDir d;
    write_file(d.path("in.vcd"), vcd);
    std::string fifo = d.path("fifo"), keep = d.path("fifo.keep"), got = d.path("got");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::link(fifo.c_str(), keep.c_str()), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, got.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char cat[] = "/bin/cat";
    char *argv[] = {cat, &keep[0], nullptr};
    pid_t reader;
    ASSERT_EQ(posix_spawn(&reader, argv[0], &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    RunResult r = run({HDTRACE_BIN, d.path("in.vcd"), fifo});
    int release = open(keep.c_str(), O_RDWR);
    close(release);
    int st;
    ASSERT_EQ(waitpid(reader, &st, 0), reader);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(what_is(fifo), "fifo");
    EXPECT_EQ(read_file(got), log);
    EXPECT_EQ(listing(d), "fifo fifo.keep got in.vcd ");
}

// ---------------------------------------------------------------------
// Definitions section.

TEST(HdtraceDefinitions, Timescales)
{
    struct Case {
        std::string timescale;
        std::vector<std::string> options;
        int status;
        std::string first; // first output line or first message
    } cases[] = {
        {"1ns", {}, 0, "exponent 6 mode 7"},
        {"1 ns", {}, 0, "exponent 6 mode 7"},
        {"100 s", {}, 0, "exponent 17 mode 7"},
        {"10fs", {}, 0, "exponent 1 mode 7"},
        {"1 NS", {"-nocase"}, 0, "exponent 6 mode 7"},
        {"1 NS", {}, 1, "ERROR: in.vcd(1): bad timescale, expected fs, ps, ns, us, ms, or s"},
        {"2 ns", {}, 1, "ERROR: in.vcd(1): bad timescale, expected 1, 10, or 100"},
        {"0.1ps", {}, 1, "ERROR: in.vcd(1): bad timescale, expected 1, 10, or 100"},
    };
    // Each $timescale makes the file anew.
    Conversion again =
        convert("$timescale 1ns $end\n$timescale 1 ps $end\n$scope module m $end\n"
                "$var wire 1 ! a $end\n$upscope $end\n$enddefinitions $end\n#0\n1!\n");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.dump.substr(0, again.dump.find('\n')), "exponent 3 mode 7");
    EXPECT_EQ(values(again.dump), "0 m.a 1\n");
    for (const Case &c : cases) {
        Conversion r =
            convert("$timescale " + c.timescale +
                        " $end\n$scope module m $end\n$var wire 1 ! a $end\n$upscope $end\n"
                        "$enddefinitions $end\n#0\n1!\n",
                    c.options);
        EXPECT_EQ(r.status, c.status) << c.timescale;
        const std::string &text = c.status ? r.err : r.dump;
        EXPECT_EQ(text.substr(0, text.find('\n')), c.first) << c.timescale;
        EXPECT_EQ(r.written, c.status == 0) << c.timescale;
    }
}

TEST(HdtraceDefinitions, ScopesAndRegions)
{
    Conversion r = convert(
        "$timescale 1ps $end\n"
        "$scope module top.sub.u1 $end\n$var wire 1 ! a $end\n$upscope $end\n"
        "$scope task u1[3] $end\n$scope begin \\esc\\ $end\n$scope fork .x..y. $end\n"
        "$scope block b $end\n$var wire 1 \" c $end\n$upscope $end\n$upscope $end\n$upscope $end\n"
        "$upscope $end\n$scope function f $end\n$var wire 1 # d $end\n$upscope $end\n"
        "$enddefinitions $end\n#0\n1!\n0\"\n1#\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "ERROR: in.vcd(8): Error reading scope.  Defaulting to scope type module.\n");
    EXPECT_EQ(defs(r.dump),
              "region top kind 20\nregion top.sub kind 20\nregion top.sub.u1 kind 20\n"
              "region \\u1[3]\\ kind 504\nregion \\u1[3]\\.\\esc\\ kind 560\n"
              "region \\u1[3]\\.\\esc\\.x kind 560\nregion \\u1[3]\\.\\esc\\.x.y kind 560\n"
              "region \\u1[3]\\.\\esc\\.x.y.b kind 20\nregion f kind 506\n"
              "signal top.sub.u1.a net [0:0] archives 0\n"
              "signal \\u1[3]\\.\\esc\\.x.y.b.c net [0:0] archives 1\n"
              "signal f.d net [0:0] archives 2\n");
    EXPECT_EQ(values(r.dump), "0 top.sub.u1.a 1\n0 \\u1[3]\\.\\esc\\.x.y.b.c 0\n0 f.d 1\n");
}

TEST(HdtraceDefinitions, StructureErrors)
{
    struct Case {
        std::string name, vcd;
        int status;
        std::string err;
    } cases[] = {
        {"scope before timescale", "$scope module m $end\n", 11,
         "FATAL: in.vcd(1): scope encountered but timescale has not been set\n"},
        {"too many upscopes",
         "$timescale 1ns $end\n$scope module m $end\n$upscope $end\n$upscope $end\n", 11,
         "FATAL: in.vcd(4): Unbalanced $scope/$upscope.  Too many $upscope declarations.\n"},
        {"upscope without scope", "$timescale 1ns $end\n$upscope $end\n", 11,
         "FATAL: in.vcd(2): Unbalanced $scope/$upscope.  Too many $upscope declarations.\n"},
        {"dumpvars in definitions", "$timescale 1ns $end\n$dumpvars $end\n", 1,
         "ERROR: in.vcd(2): syntax error\n"},
        {"unknown keyword", "$timescale 1ns $end\n$attrbegin x $end\n", 1,
         "ERROR: in.vcd(2): syntax error\n"},
        {"line without $", "$timescale 1ns $end\nscope\n", 11, "ERROR: in.vcd(2): syntax error\n"},
        {"end between commands", "$timescale 1ns $end\n", 7,
         "ERROR: in.vcd(2): unexpected end of file\n"},
        {"end inside a command", "$timescale 1ns $end\n$comment abc", 1,
         "ERROR: in.vcd(2): unexpected end of file\n"},
        {"unsupported type", "$timescale 1ns $end\n$var string 1 ! s $end\n", 11,
         "ERROR: in.vcd(2): Error unsupported $var type\n"},
        {"var before timescale", "$var wire 1 ! a $end\n", 22,
         "Error: tvlWrtCreateNetType - 22 - no waveform-log file has been created\n"},
        {"event before timescale", "$var event 1 ! e $end\n", 22,
         "Error: tvlWrtCreateVerilogSignal - 22 - no region (no waveform-log file has been created)\n"},
        {"no timescale at all", "$enddefinitions $end\n", 22,
         "WARNING: in.vcd(1): Unbalanced or missing $scope/$upscope declaration\n"
         "Error: tvlWrtFileClose - 22 - no waveform-log file has been created\n"},
    };
    for (const Case &c : cases) {
        Conversion r = convert(c.vcd);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_FALSE(r.written) << c.name;
    }
    Conversion r =
        convert("$timescale 1ns $end\n$var wire 1 ! a $end\n$enddefinitions $end\n#0\n1!\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "WARNING: in.vcd(3): Unbalanced or missing $scope/$upscope declaration\n");
    EXPECT_EQ(values(r.dump), "0 a 1\n");
}

TEST(HdtraceDefinitions, VariableShapes)
{
    Conversion r = convert(
        kHead +
        "$var wire 8 ! w8 $end\n"
        "$var wire 8 \" r70 [7:0] $end\n"
        "$var wire 8 # r07 [0:7] $end\n"
        "$var wire 4 $ data[3:0] $end\n"
        "$var wire 1 % a[3]b $end\n"
        "$var reg 1 & r [0] $end\n$var reg 1 ' r [1] $end\n"
        "$var parameter 0 ( p $end\n"
        "$var real 64 ) rr [3:0] $end\n"
        "$var integer 32 * i [31:0] $end\n"
        "$var time 64 + t $end\n"
        "$var event 1 , ev $end\n" +
        kDefsEnd + "#0\nb1 !\nb1 \"\nb1 #\nb1 $\n1%\n1&\n0'\nr2.5 (\nr1 )\nb101 *\nb11 +\n1,\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "WARNING: in.vcd(7): port name a[3]b is not a valid VCD identifier: characters found "
              "after \"[]\"\nIt will be converted to an extended identifier\n");
    EXPECT_EQ(defs(r.dump), "region top kind 20\n"
                            "signal top.w8 net [7:0] archives 7 6 5 4 3 2 1 0\n"
                            "signal top.r70 net [7:0] archives 15 14 13 12 11 10 9 8\n"
                            "signal top.r07 net [0:7] archives 23 22 21 20 19 18 17 16\n"
                            "signal top.data net [3:0] archives 27 26 25 24\n"
                            "signal top.\\a[3]b\\ net [0:0] archives 28\n"
                            "signal top.r reg [0:0] archives 29\n"
                            "signal top.r reg [1:1] archives 30\n"
                            "signal top.p real archives 31\n"
                            "signal top.rr real archives 32\n"
                            "signal top.i integer [31:0] archives 33\n"
                            "signal top.t reg [63:0] archives 34\n"
                            "signal top.ev event archives 35\n");
    // The real declared with a range is never logged.
    EXPECT_EQ(values(r.dump),
              "0 top.w8 00000001\n0 top.r70 00000001\n0 top.r07 00000001\n0 top.data 0001\n"
              "0 top.\\a[3]b\\ 1\n0 top.r 1\n0 top.r 0\n0 top.p 2.5\n"
              "0 top.i 00000000000000000000000000000101\n"
              "0 top.t 0000000000000000000000000000000000000000000000000000000000000011\n"
              "0 top.ev 1\n");
}

TEST(HdtraceDefinitions, GatheredArrays)
{
    Conversion r =
        convert("$timescale 1ns $end\n"
                "$var wire 1 a up [0] $end\n$var wire 1 b up [1] $end\n$var wire 1 c up [2] $end\n"
                "$var wire 1 c dn [2] $end\n$var wire 1 b dn [1] $end\n$var wire 1 a dn [0] $end\n"
                "$var wire 1 d one [5] $end\n"
                "$var integer 32 e mem [1] $end\n$var integer 32 f mem [2] $end\n"
                "$enddefinitions $end\n#0\n0a\n1b\nzc\n1d\nb11 e\n#1\nb100 f\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(defs(r.dump), "signal mem memory [1:2] archives 0\n"
                            "signal one net-array [5:5] archives 1\n"
                            "signal dn net-array [2:0] archives 5 6 7\n"
                            "signal up net-array [0:2] archives 7 6 5\n");
    EXPECT_EQ(values(r.dump), "0 mem[1] 00000000000000000000000000000011\n"
                              "0 mem[2] 00000000000000000000000000000000\n"
                              "0 one 1\n0 dn z10\n0 up 01z\n"
                              "1 mem[2] 00000000000000000000000000000100\n");
}

// Declarations whose bounds are 0 or -1 from an index or a range, which
// once read as "no range" (a whole vector) or as "no index yet": the
// element or bit keeps its index and its values are logged.  So are the
// single elements of the kinds no gathered array holds (time, parameter,
// event, real): each is a signal of its own kind named with its index.
TEST(HdtraceDefinitions, IndexZeroAndNegativeIndices)
{
    auto bits = [](size_t n, const std::string &low) {
        return std::string(n - low.size(), '0') + low;
    };
    const std::string port = "$var port 1 <0 p $end\n";
    struct Case {
        std::string decls, changes, signals, values;
        std::vector<std::string> options = {};
    } cases[] = {
        {"$var integer 32 / xy [0] $end\n", "#0\nb101 /\n#1\nb1 /\n",
         "signal top.xy memory [0:0] archives 0\n",
         "0 top.xy[0] 00000000000000000000000000000101\n"
         "1 top.xy[0] 00000000000000000000000000000001\n"},
        {"$var integer 32 / xy [0] $end\n$var integer 32 ! xy [1] $end\n", "#0\nb101 /\nb11 !\n",
         "signal top.xy memory [0:1] archives 0\n",
         "0 top.xy[0] 00000000000000000000000000000101\n"
         "0 top.xy[1] 00000000000000000000000000000011\n"},
        {"$var integer 32 / xy [1] $end\n$var integer 32 ! xy [0] $end\n", "#0\nb101 /\nb11 !\n",
         "signal top.xy memory [1:0] archives 0\n",
         "0 top.xy[0] 00000000000000000000000000000011\n"
         "0 top.xy[1] 00000000000000000000000000000101\n"},
        {"$var integer 32 / xy [-1] $end\n$var integer 32 ! xy [0] $end\n", "#0\nb101 /\nb11 !\n",
         "signal top.xy memory [-1:0] archives 0\n",
         "0 top.xy[-1] 00000000000000000000000000000101\n"
         "0 top.xy[0] 00000000000000000000000000000011\n"},
        {"$var wire 1 / w [-1] $end\n$var wire 1 ! w [0] $end\n", "#0\n1/\n0!\n",
         "signal top.w net-array [-1:0] archives 1 0\n", "0 top.w 10\n"},
        {"$var wire 1 / w [0] $end\n", "#0\n1/\n", "signal top.w net-array [0:0] archives 0\n",
         "0 top.w 1\n"},
        // A register or net wider than one bit at [0] is the whole vector
        // (a register's [1] is its bit 1); a net at [0] beside other
        // indices is element 0 of their array.
        {"$var reg 8 / r [0] $end\n$var reg 8 ! r [1] $end\n", "#0\nb110 /\nb101 !\n#1\nb1x /\n",
         "signal top.r reg [7:0] archives 0\nsignal top.r reg [1:1] archives 1\n",
         "0 top.r 00000110\n0 top.r 1\n1 top.r 0000001x\n"},
        {"$var wire 8 / w [0] $end\n", "#0\nb10110101 /\n#1\nbx1 /\n#2\n1/\n",
         "signal top.w net [7:0] archives 7 6 5 4 3 2 1 0\n",
         "0 top.w 10110101\n1 top.w xxxxxxx1\n2 top.w 00000001\n"},
        {"$var tri 4 / t [0] $end\n$var wor 2 ! o [0] $end\n$var supply0 3 \" s [0] $end\n",
         "#0\nb1z1x /\nb10 !\nb1 \"\n",
         "signal top.s net [2:0] archives 2 1 0\nsignal top.o net [1:0] archives 4 3\n"
         "signal top.t net [3:0] archives 8 7 6 5\n",
         "0 top.s 001\n0 top.o 10\n0 top.t 1z1x\n"},
        {"$var wire 8 / w [0] $end\n$var wire 8 ! w [1] $end\n", "#0\nb10110101 /\nb10 !\n",
         "signal top.w net-array [0:1] archives 1 0\n", "0 top.w 10\n"},
        // A repeat of a vector at [0] is dropped, an element of its
        // identifier code too; one of another code shares its signal.
        {"$var wire 8 / w [0] $end\n$var wire 8 / w $end\n$var wire 8 / w [0] $end\n"
         "$var wire 8 ! w [0] $end\n",
         "#0\nb101 /\n#1\nb11 !\n", "signal top.w net [7:0] archives 7 6 5 4 3 2 1 0\n",
         "0 top.w 00000101\n1 top.w 00000011\n"},
        // Bounds [0:0] are one bit of any kind, integers included.
        {"$var integer 32 / i [0:0] $end\n$var integer 32 ! j [1:1] $end\n"
         "$var wire 8 \" w [0:0] $end\n$var reg 8 # r [0:0] $end\n",
         "#0\nb101 /\nb101 !\nb10 \"\nb11 #\n",
         "signal top.i integer [0:0] archives 0\nsignal top.j integer [1:1] archives 1\n"
         "signal top.w net [0:0] archives 2\nsignal top.r reg [0:0] archives 3\n",
         "0 top.i 1\n0 top.j 1\n0 top.w 0\n0 top.r 1\n"},
        {"$var reg 1 / r [0] $end\n", "#0\n1/\n", "signal top.r reg [0:0] archives 0\n",
         "0 top.r 1\n"},
        // Without an index or range a declaration is a whole vector.
        {"$var wire 8 / w $end\n$var integer 32 ! i $end\n", "#0\nb101 /\nb11 !\n",
         "signal top.w net [7:0] archives 7 6 5 4 3 2 1 0\n"
         "signal top.i integer [31:0] archives 8\n",
         "0 top.w 00000101\n0 top.i 00000000000000000000000000000011\n"},
        {"$var time 64 / t [3] $end\n", "#0\nb101 /\n#1\nb1 /\n",
         "signal top.t[3] reg [63:0] archives 0\n",
         "0 top.t[3] " + bits(64, "101") + "\n1 top.t[3] " + bits(64, "1") + "\n"},
        {"$var parameter 32 / t [3] $end\n", "#0\nb101 /\n#1\nb1 /\n",
         "signal top.t[3] integer [31:0] archives 0\n",
         "0 top.t[3] " + bits(32, "101") + "\n1 top.t[3] " + bits(32, "1") + "\n"},
        {"$var event 1 / t [3] $end\n", "#0\n1/\n#1\n1/\n", "signal top.t[3] event archives 0\n",
         "0 top.t[3] 1\n1 top.t[3] 1\n"},
        {"$var real 64 / t [3] $end\n", "#0\nr1.5 /\n#1\nr-2 /\n",
         "signal top.t[3] real archives 0\n", "0 top.t[3] 1.5\n1 top.t[3] -2\n"},
        {"$var realtime 64 / t [3] $end\n", "#0\nr1.5 /\n", "signal top.t[3] real archives 0\n",
         "0 top.t[3] 1.5\n"},
        {"$var time 8 / t [0] $end\n$var time 8 ! t [1] $end\n", "#0\nb101 /\nb11 !\n",
         "signal top.t[0] reg [7:0] archives 0\nsignal top.t[1] reg [7:0] archives 1\n",
         "0 top.t[0] 00000101\n0 top.t[1] 00000011\n"},
        {"$var real 64 / f [1] $end\n$var real 64 ! f [0] $end\n", "#0\nr1 /\nr2 !\n",
         "signal top.f[1] real archives 0\nsignal top.f[0] real archives 1\n",
         "0 top.f[1] 1\n0 top.f[0] 2\n"},
        {"$var parameter 4 / p [-1] $end\n$var parameter 4 ! p [0] $end\n", "#0\nb1 /\nb10 !\n",
         "signal top.p[-1] integer [3:0] archives 0\nsignal top.p[0] integer [3:0] archives 1\n",
         "0 top.p[-1] 0001\n0 top.p[0] 0010\n"},
        {"$var event 1 / e [0] $end\n$var event 1 ! e [1] $end\n", "#0\n1!\n#1\n1/\n",
         "signal top.e[0] event archives 0\nsignal top.e[1] event archives 1\n",
         "0 top.e[1] 1\n1 top.e[0] 1\n"},
        // Elements of one name but of kinds logged differently make two arrays.
        {"$var wire 1 / t [0] $end\n$var integer 32 ! t [1] $end\n", "#0\n1/\nb101 !\n",
         "signal top.t memory [1:1] archives 0\nsignal top.t net-array [0:0] archives 1\n",
         "0 top.t[1] " + bits(32, "101") + "\n0 top.t 1\n"},
        // Extended VCD: an index after the name, or in place of the size.
        {port + "$var time 1 <1 t [2] $end\n$var event [3] <2 e $end\n$var port [4] <3 q $end\n",
         "#0\np1 6 6 <1\np1 6 6 <2\np1 6 6 <3\n",
         "signal top.p net [0:0] archives 0\nsignal top.t[2] reg [0:0] archives 1\n"
         "signal top.e[3] event archives 2\nsignal top.q net-array [4:4] archives 3\n",
         "0 top.t[2] 1\n0 top.e[3] 1\n0 top.q 1\n"},
        {port + "$var real 1 <1 f [3] $end\n",
         "#0\np1 6 6 <1\n",
         "signal top.p net [0:0] archives 0\nsignal top.p__o net [0:0] archives 1\n"
         "signal top.f[3] real archives 2\nsignal top.f__o[3] real archives 3\n",
         "0 top.f[3] 1\n",
         {"-splitio"}},
        {"$var TIME 4 / T [3] $end\n",
         "#0\nb101 /\n",
         "signal top.t[3] reg [3:0] archives 0\n",
         "0 top.t[3] 0101\n",
         {"-nocase"}},
        // Extended VCD: a size above one stands for the whole port, [0] or not.
        {port + "$var port 8 <1 q [0] $end\n",
         "#0\npLHLH0101 66666666 66666666 <1\n",
         "signal top.p net [0:0] archives 0\nsignal top.p__o net [0:0] archives 1\n"
         "signal top.q net [7:0] archives 9 8 7 6 5 4 3 2\n"
         "signal top.q__o net [7:0] archives 17 16 15 14 13 12 11 10\n",
         "0 top.q zzzz0101\n0 top.q__o 01010101\n",
         {"-splitio"}},
    };
    for (const Case &c : cases) {
        Conversion r = convert(kHead + c.decls + kDefsEnd + c.changes, c.options);
        EXPECT_EQ(r.status, 0) << c.decls << r.err;
        EXPECT_EQ(r.err, "") << c.decls;
        EXPECT_EQ(defs(r.dump), "region top kind 20\n" + c.signals) << c.decls;
        EXPECT_EQ(values(r.dump), c.values) << c.decls;
    }
}

// A range refused as "invalid array bounds" leaves the variable whole, as
// if none had been written, so that the run, which goes on, logs its
// values (it logged none, or a few right-most bits).
TEST(HdtraceDefinitions, ARefusedRangeLeavesTheWholeVariable)
{
    struct Case {
        std::string decl, signal, value, err;
    } cases[] = {
        {"$var wire 8 ! w [0 x] $end", "signal top.w net [7:0] archives 7 6 5 4 3 2 1 0",
         "0 top.w 00001011", "ERROR: in.vcd(3): invalid array bounds\n"},
        {"$var wire 4 ! w [1 x] $end", "signal top.w net [3:0] archives 3 2 1 0", "0 top.w 1011",
         "ERROR: in.vcd(3): invalid array bounds\n"},
        {"$var reg 4 ! r [2:x] $end", "signal top.r reg [3:0] archives 0", "0 top.r 1011",
         "ERROR: in.vcd(3): syntax error\nERROR: in.vcd(3): invalid array bounds\n"},
        {"$var integer 32 ! i [3 x] $end", "signal top.i integer [31:0] archives 0",
         "0 top.i 00000000000000000000000000001011", "ERROR: in.vcd(3): invalid array bounds\n"},
        {"$var real 64 ! f [1 x] $end", "signal top.f real archives 0", "0 top.f 1011",
         "ERROR: in.vcd(3): invalid array bounds\n"},
    };
    for (const Case &c : cases) {
        std::string value = c.decl.find(" real ") != std::string::npos ? "r1011" : "b1011";
        Conversion r = convert(kHead + c.decl + "\n" + kDefsEnd + "#0\n" + value + " !\n");
        EXPECT_EQ(r.status, 0) << c.decl;
        EXPECT_EQ(r.err, c.err) << c.decl;
        EXPECT_EQ(defs(r.dump), "region top kind 20\n" + c.signal + "\n") << c.decl;
        EXPECT_EQ(values(r.dump), c.value + "\n") << c.decl;
    }
}

// With -splitio, a component name that is also a component of the other
// direction of another port of the scope (port x's output x__o, port
// x__o's input x__o) is refused: the log would hold two signals of that
// name.  Other extensions convert; two ports of one name are the dump's.
TEST(HdtraceDefinitions, SplitNamesThatAreAnotherPortsAreRefused)
{
    auto ports = [](const char *a, const char *b) {
        return "$timescale 1ns $end\n$scope module m $end\n$var port 1 <0 " + std::string(a) +
               " $end\n$var port 1 <1 " + b + " $end\n$upscope $end\n$enddefinitions $end\n" +
               "#0\npL 6 6 <0\npH 6 6 <1\n";
    };
    struct split_case {
        std::string vcd;
        std::vector<std::string> options;
        const char *error; // nullptr: converted
    } cases[] = {
        {ports("x", "x__o"),
         {"-splitio"},
         "ERROR: in.vcd(4): Split signal name x__o of port x__o is also the output component of "
         "port x: choose another -splitio_in_ext or -splitio_out_ext\n"},
        {ports("x__o", "x"),
         {"-splitio"},
         "ERROR: in.vcd(4): Split signal name x__o of port x is also the input component of port "
         "x__o: choose another -splitio_in_ext or -splitio_out_ext\n"},
        {ports("p", "pb"),
         {"-splitio", "-splitio_in_ext", "_a", "-splitio_out_ext", "b_a"},
         "ERROR: in.vcd(4): Split signal name pb_a of port pb is also the output component of "
         "port p: choose another -splitio_in_ext or -splitio_out_ext\n"},
        {ports("x", "x__o"), {"-splitio", "-splitio_out_ext", "_out"}, nullptr},
        {ports("x", "x"), {"-splitio"}, nullptr},
    };
    for (const split_case &c : cases) {
        SCOPED_TRACE(c.vcd);
        Conversion r = convert(c.vcd, c.options);
        if (c.error) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.error);
            EXPECT_FALSE(r.written);
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(r.written);
        }
    }
}

TEST(HdtraceDefinitions, RepeatsAndSplitNames)
{
    std::string vcd = "$timescale 1ns $end\n$scope module a $end\n"
                      "$var wire 1 ! x $end\n$var wire 1 ! x $end\n$upscope $end\n"
                      "$scope module b $end\n$var wire 1 ! x $end\n$upscope $end\n"
                      "$enddefinitions $end\n#0\n1!\n";
    Conversion r = convert(vcd);
    EXPECT_EQ(values(r.dump), "0 a.x 1\n0 b.x 1\n");
    r = convert(vcd, {"-keep_repeats"});
    EXPECT_EQ(values(r.dump), "0 a.x 1\n0 a.x 1\n0 b.x 1\n");

    std::string evcd = "$timescale 1ns $end\n$scope module m $end\n$var port 1 <0 d $end\n"
                       "$upscope $end\n$enddefinitions $end\n#0\npL 6 6 <0\n";
    r = convert(evcd, {"-splitio"});
    EXPECT_EQ(defs(r.dump), "region m kind 20\nsignal m.d net [0:0] archives 0\n"
                            "signal m.d__o net [0:0] archives 1\n");
    EXPECT_EQ(values(r.dump), "0 m.d z\n0 m.d__o 0\n");
    r = convert(evcd, {"-splitio", "-splitio_in_ext", "_i", "-splitio_out_ext", "_o"});
    EXPECT_EQ(values(r.dump), "0 m.d_i z\n0 m.d_o 0\n");
    // A plain-VCD dump switches split_io off.
    r = convert(kHead + "$var wire 1 ! d $end\n" + kDefsEnd + "#0\n1!\n", {"-splitio"});
    EXPECT_EQ(values(r.dump), "0 top.d 1\n");
}

// One flat scope of 50,000 one-bit wires, 50,000 time elements and an
// integer array of 50,000 elements, each logged at time 0 and again once
// later, then 2,000 small scopes: a declaration finds its repeat, and a
// change its array element, without a walk over what came before, and a
// small section costs nothing for the large one before it.  Work that
// grows with the square of the count took over ten minutes here under
// load, the conversion a few seconds; the bound leaves a loaded machine
// many times that.
TEST(HdtraceDefinitions, FlatScopesConvertInLinearTime)
{
    const int n = 50000;
    auto code = [](int k) { // identifier codes as simulators write them
        std::string s;
        do {
            s += (char)(33 + k % 94);
            k /= 94;
        } while (k);
        return s;
    };
    std::string vcd = kHead, changes = "#0\n", later = "#1\n";
    for (int k = 0; k < n; k++) {
        std::string w = code(3 * k), t = code(3 * k + 1), m = code(3 * k + 2);
        vcd += "$var wire 1 " + w + " n" + std::to_string(k) + " $end\n$var time 64 " + t + " t [" +
               std::to_string(k) + "] $end\n$var integer 32 " + m + " mem [" + std::to_string(k) +
               "] $end\n";
        changes += "1" + w + "\nb1 " + t + "\nb1 " + m + "\n";
        later += "0" + w + "\nb10 " + t + "\nb10 " + m + "\n";
    }
    // Repeats of the first wire and of the last element, which are dropped;
    // then small scopes, each its own section, where that wire's code and
    // name are no repeat (nor back in the first scope after them).
    vcd += "$var wire 1 " + code(0) + " n0 $end\n$var time 64 " + code(3 * n - 2) + " t[" +
           std::to_string(n - 1) + "] $end\n";
    const int scopes = 2000;
    for (int k = 0; k < scopes; k++)
        vcd += "$scope module s" + std::to_string(k) + " $end\n$var wire 1 " + code(0) +
               " n0 $end\n$upscope $end\n";
    vcd += "$var wire 1 " + code(0) + " n0 $end\n";
    TempDir d;
    write_file(d.path("flat.vcd"), vcd + kDefsEnd + changes + later);
    auto start = std::chrono::steady_clock::now();
    RunResult r = run({HDTRACE_BIN, d.path("flat.vcd"), d.path("flat.tvl")});
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(seconds, 120.0);
    std::string dump = run({TVLDUMP_BIN, d.path("flat.tvl")}).out;
    std::string last = std::to_string(n - 1);
    EXPECT_NE(dump.find("signal top.mem memory [0:" + last + "] archives "), std::string::npos);
    // The time exponent, the regions, the signals (those of the scopes and
    // the first scope's last share the first wire's values), the values
    // and the end.
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'),
              1 + (1 + scopes) + (2 * n + 1 + scopes + 1) + (6 * n + 2 * (scopes + 1)) + 1);
    EXPECT_NE(dump.find("\n1 top.s" + std::to_string(scopes - 1) + ".n0 0\n"), std::string::npos);
    for (const std::string &line :
         std::vector<std::string>{"\n0 top.n0 1\n", "\n0 top.t[0] " + std::string(63, '0') + "1\n",
                                  "\n0 top.mem[" + last + "] 00000000000000000000000000000001\n",
                                  "\n1 top.n" + last + " 0\n",
                                  "\n1 top.t[" + last + "] " + std::string(62, '0') + "10\n",
                                  "\n1 top.mem[0] 00000000000000000000000000000010\n"})
        EXPECT_NE(dump.find(line), std::string::npos) << line;
}

// The peak resident memory of a run of hdtrace on `vcd`, in KB: its own,
// measured through the wrapper of child_peak.h (-1 when the run failed).
long peak_kb(const std::string &vcd, const std::string &tvl)
{
    std::string report = tvl + ".use";
    std::vector<std::string> args = testsupport::measured(report, {HDTRACE_BIN, vcd, tvl});
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    long kb = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
        int st;
        if (waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0)
            kb = testsupport::child_use(report).peak_kb;
    }
    posix_spawn_file_actions_destroy(&fa);
    return kb;
}

// Gate-level dumps are flat or deep with millions of declarations: what
// one costs at the peak is measured as the growth from a smaller dump to a
// larger one of the same shape, each declaration set once and changed once.
TEST(HdtraceDefinitions, MemoryPerDeclarationIsBounded)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own memory hides the converter's";
#endif
    auto code = [](int k) {
        std::string s;
        do {
            s += (char)(33 + k % 94);
            k /= 94;
        } while (k);
        return s;
    };
    // The definitions, then the values at #0 and at #1, each part written
    // through `put` as it is made.  Flat: one-bit wires in one scope.
    // Deep: scopes nested four to a parent and ten deep at most, each with
    // the clock (one code for all), a wire and an 8-bit register.
    using Put = std::function<void(const std::string &)>;
    auto flat = [&](int n, int part, const Put &put) {
        if (part == 0)
            put(kHead);
        for (int k = 0; k < n; k++)
            put(part == 0 ? "$var wire 1 " + code(k) + " n" + std::to_string(k) + " $end\n"
                          : (part == 1 ? "0" : "1") + code(k) + "\n");
        if (part == 0)
            put(kDefsEnd);
        return n;
    };
    auto deep = [&](int n, int part, const Put &put) {
        int made = 0, codes = 1;
        std::function<void(int)> scope = [&](int depth) {
            made++;
            std::string w = code(codes++), q = code(codes++);
            if (part == 0)
                put("$scope module u" + std::to_string(made) + " $end\n$var wire 1 ! clk $end\n" +
                    "$var wire 1 " + w + " n $end\n$var reg 8 " + q + " q [7:0] $end\n");
            else
                put((part == 1 ? "0" : "1") + w + "\nb" + (part == 1 ? "0 " : "1 ") + q + "\n");
            for (int c = 0; c < 4 && depth < 10 && made < n; c++)
                scope(depth + 1);
            if (part == 0)
                put("$upscope $end\n");
        };
        if (part == 0)
            put("$timescale 1ns $end\n");
        scope(1);
        if (part == 0)
            put("$enddefinitions $end\n");
        return 3 * made;
    };
    struct Shape {
        const char *name;
        std::function<int(int, int, const Put &)> make;
        int smaller, larger;
    } shapes[] = {{"flat", flat, 60000, 260000}, {"deep", deep, 20000, 87000}};
    TempDir d;
    for (const Shape &s : shapes) {
        long peak[2];
        int decls[2];
        for (int i = 0; i < 2; i++) {
            std::string vcd = d.path("dump.vcd");
            FILE *f = std::fopen(vcd.c_str(), "w");
            ASSERT_TRUE(f);
            Put put = [f](const std::string &text) { std::fputs(text.c_str(), f); };
            for (int part = 0; part < 3; part++) {
                if (part)
                    std::fputs(part == 1 ? "#0\n" : "#1\n", f);
                decls[i] = s.make(i ? s.larger : s.smaller, part, put);
            }
            ASSERT_EQ(std::fclose(f), 0);
            peak[i] = peak_kb(vcd, d.path("dump.tvl"));
            ASSERT_GT(peak[i], 0) << s.name;
        }
        double bytes = (peak[1] - peak[0]) * 1024.0 / (decls[1] - decls[0]);
        std::printf("%s: %.0f bytes a declaration (peaks %ld and %ld KB)\n", s.name, bytes, peak[0],
                    peak[1]);
        // About 120 and 125 now (the reader's record 40, the library's
        // signal 40, a type 8, the sorted reference 8, a region of 40 for
        // every three deep declarations); 190 and 210 while both records
        // were 64 bytes, with types of 20; 310 and 350 while they kept
        // strings and a line.
        EXPECT_LT(bytes, 160) << s.name;
    }
}

TEST(HdtraceDefinitions, HostileSizesAreRefused)
{
    struct Case {
        std::string decl;
    } cases[] = {
        {"$var wire 99999999 ! a $end"},
        {"$var wire -3 ! a $end"},
        {"$var wire 1 ! a [2000000000:0] $end"},
        {"$var wire 1 ! a [99999999999:0] $end"},
        {"$var wire 1 ! a [0] $end\n$var wire 1 \" a [1999999999] $end"},
    };
    for (const Case &c : cases) {
        Conversion r = convert("$timescale 1ns $end\n" + c.decl + "\n$enddefinitions $end\n");
        EXPECT_EQ(r.status, 11) << c.decl;
        EXPECT_NE(r.err.find("Error $var size or range out of bounds"), std::string::npos) << r.err;
    }
    // A long name and a long vector value go through whole.
    std::string name(40000, 'n'), bits(3000, '1');
    Conversion r = convert(kHead + "$var wire 3000 ! " + name + " $end\n" + kDefsEnd + "#0\nb" +
                           bits + " !\n");
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 200);
    EXPECT_EQ(values(r.dump), "0 top." + name + " " + bits + "\n");
}

// ---------------------------------------------------------------------
// Value section.

TEST(HdtraceValues, Times)
{
    std::string defs8 = kHead + "$var wire 1 ! a $end\n" + kDefsEnd;
    Conversion r = convert(defs8 + "#0\n1!\n#10\n#10\n0!\n#5\n1!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: in.vcd(11): Time moved backwards\n");
    EXPECT_FALSE(r.written);
    r = convert(defs8 + "#12.6\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: in.vcd(6): syntax error\n");
    r = convert(defs8 + "#-4\n");
    EXPECT_EQ(r.err, "ERROR: in.vcd(6): Time moved backwards\n");
    r = convert(defs8 + "#0\n1!\n#99999999999999999999999\n0!\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(values(r.dump), "0 top.a 1\n9223372036854775807 top.a 0\n");
    EXPECT_NE(r.dump.find("\nend 9223372036854775807\n"), std::string::npos);
}

TEST(HdtraceValues, PlainVcdChanges)
{
    std::string d = kHead +
                    "$var wire 1 ! a $end\n$var wire 8 \" w [7:0] $end\n$var reg 4 # r [3:0] $end\n"
                    "$var real 64 $ f $end\n$var reg 1 % q $end\n" +
                    kDefsEnd;
    struct Case {
        std::string change, expected, err;
    } cases[] = {
        {"x!", "0 top.a x\n", ""},
        {"h!", "0 top.a 1 strength 55\n", ""},
        {"-!", "0 top.a x\n", ""},
        {"Z!", "0 top.a z\n", ""},
        {"xq", "", "ERROR: in.vcd(11): unknown VCD symbol found\n"},
        {"x%", "0 top.q x\n", ""},
        {"h%", "0 top.q 1\n", ""},
        {"b101 \"", "0 top.w 00000101\n", ""},
        {"bx1 \"", "0 top.w xxxxxxx1\n", ""},
        {"bz \"", "0 top.w zzzzzzzz\n", ""},
        {"b10a \"", "0 top.w 0000010x\n", "ERROR: in.vcd(11): illegal value\n"},
        {"b111110000 \"", "0 top.w 11110000\n", ""},
        {"b0110 #", "0 top.r 0110\n", ""},
        {"bz #", "0 top.r zzzz\n", ""},
        {"b1u #", "0 top.r 0010\n", "ERROR: in.vcd(11): Bad digit in binary value\n"},
        {"b1 !", "0 top.a 1\n", ""},
        {"bq !", "", "ERROR: in.vcd(11): illegal value\n"},
        {"r1.5 $", "0 top.f 1.5\n", ""},
        {"r1e-3 $", "0 top.f 0.001\n", ""},
        {"rabc $", "", "ERROR: in.vcd(11): illegal real value\n"},
    };
    for (const Case &c : cases) {
        Conversion r = convert(d + "#0\n" + c.change + "\n");
        EXPECT_EQ(r.status, 0) << c.change;
        EXPECT_EQ(values(r.dump), c.expected) << c.change;
        EXPECT_EQ(r.err, c.err) << c.change;
    }
    Conversion r = convert(d + "#0\n$comment x $end\n$dumpvars\n1!\n$end\n$dumpoff\n$dumpon\ns!\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: in.vcd(17): syntax error\n");
    r = convert(d + "#0\n$var\n");
    EXPECT_EQ(r.err, "ERROR: in.vcd(11): syntax error\n");
}

// Of one message, the first ten are printed and the rest counted: a
// dump whose every change brings the same fault says so in a few lines.
TEST(HdtraceValues, RepeatedMessagesAreCountedAfterTheFirstFew)
{
    std::string d =
        kHead + "$var wire 1 ! a $end\n$var wire 2 \" w [1:0] $end\n" + kDefsEnd + "#0\n";
    for (int k = 0; k < 12; k++)
        d += "1?\n" + std::string(k == 5 ? "bq \"\n" : "");
    Conversion r = convert(d + "bq \"\n1!\n");
    EXPECT_EQ(r.status, 0);
    std::string expected;
    for (int k = 0; k < 10; k++) {
        int line = 8 + k + (k > 5);
        expected += "ERROR: in.vcd(" + std::to_string(line) + "): unknown VCD symbol found\n";
        if (k == 5)
            expected += "ERROR: in.vcd(14): illegal value\n";
    }
    expected += "ERROR: in.vcd(21): illegal value\n"
                "ERROR: in.vcd(20): unknown VCD symbol found ... 2 more like this\n";
    EXPECT_EQ(r.err, expected);

    // Thousands of registers on one code, of widths that never let two
    // in a row share an archive: every change is logged into each, and
    // each of its two bad digits reported for each.
    const int registers = 2000, changes = 200;
    std::string flood = kHead;
    for (int k = 0; k < registers; k++)
        flood += "$var reg " + std::to_string(1 + k % 64) + " ! r" + std::to_string(k) + " $end\n";
    flood += kDefsEnd;
    for (int t = 0; t < changes; t++)
        flood += "#" + std::to_string(t) + "\nb1u0-" + std::to_string(t % 2) + " !\n";
    TempDir dir;
    write_file(dir.path("flood.vcd"), flood);
    auto start = std::chrono::steady_clock::now();
    RunResult run_ = run({HDTRACE_BIN, dir.path("flood.vcd"), dir.path("flood.tvl")});
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run_.status, 0);
    EXPECT_TRUE(exists(dir.path("flood.tvl")));
    EXPECT_LT(seconds, 120.0);
    EXPECT_EQ(std::count(run_.err.begin(), run_.err.end(), '\n'), 11) << run_.err.substr(0, 2000);
    std::string last_line = std::to_string(registers + 4 + 2 * changes);
    EXPECT_NE(run_.err.find("ERROR: " + dir.path("flood.vcd") + "(" + last_line +
                            "): Bad digit in binary value ... " +
                            std::to_string(2 * registers * changes - 10) + " more like this\n"),
              std::string::npos)
        << run_.err.substr(0, 2000);
}

TEST(HdtraceValues, SharedIdentifiers)
{
    Conversion r =
        convert("$timescale 1ns $end\n$scope module a $end\n"
                "$var wire 8 ! w [7:0] $end\n$var reg 8 ! r [7:0] $end\n$upscope $end\n"
                "$scope module b $end\n$var wire 8 ! w [7:0] $end\n$var wire 1 \" c $end\n"
                "$upscope $end\n$scope module c $end\n$var wire 1 \" c $end\n"
                "$var integer 32 # i [31:0] $end\n$upscope $end\n"
                "$scope module d $end\n$var integer 32 # i [31:0] $end\n$upscope $end\n"
                "$enddefinitions $end\n#0\nb1 !\n1\"\nb10 #\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // Wires of one identifier share their archives; the reg is logged through the link.
    EXPECT_NE(r.dump.find("signal a.w net [7:0] archives 7 6 5 4 3 2 1 0\n"), std::string::npos);
    EXPECT_NE(r.dump.find("signal b.w net [7:0] archives 7 6 5 4 3 2 1 0\n"), std::string::npos);
    EXPECT_NE(r.dump.find("signal c.c net [0:0] archives 17\n"), std::string::npos);
    EXPECT_NE(r.dump.find("signal d.i integer [31:0] archives 19\n"), std::string::npos);
    EXPECT_EQ(values(r.dump), "0 a.w 00000001\n0 a.r 00000001\n0 b.w 00000001\n0 b.c 1\n0 c.c 1\n"
                              "0 c.i 00000000000000000000000000000010\n"
                              "0 d.i 00000000000000000000000000000010\n");
}

// Registers of two widths under one identifier code each keep their own
// width, whichever is declared first: extended VCD logs each record of
// the code, plain VCD the first and those linked to it.
TEST(HdtraceValues, SharedCodesOfTwoWidths)
{
    // Registers, nets and ports of two widths under one code: each logs the
    // change at its own width (a narrower one its right-most bits), in
    // either order of declaration, with and without -splitio.
    const std::string ports = "$comment dumpports $end\n" + kHead + "$var port 1 <0 p $end\n";
    const std::string port_changes = "#0\npXXXX 6666 6666 <1\n#1\npZ001 6666 6666 <1\n";
    const std::string plain_changes = "#0\nbxxxx <1\n#1\nbz001 <1\n";
    struct Kind {
        std::string word, head, changes, strength;
    } kinds[] = {
        {"reg", ports, port_changes, ""},
        {"reg", kHead, plain_changes, ""},
        {"wire", kHead, plain_changes, ""},
        {"port", ports, port_changes, " strength 66,66,66,66"},
    };
    for (const Kind &k : kinds)
        for (bool wide_first : {false, true})
            for (bool split : {false, true}) {
                const std::string narrow = "$var " + k.word + " 1 <1 a $end\n",
                                  wide = "$var " + k.word + " 4 <1 b $end\n";
                const std::string vcd =
                    k.head + (wide_first ? wide + narrow : narrow + wide) + kDefsEnd + k.changes;
                std::vector<std::string> options;
                if (split)
                    options.push_back("-splitio");
                Conversion r = convert(vcd, options);
                SCOPED_TRACE(vcd + (split ? " -splitio" : ""));
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(r.err, "");
                // A split port's output component carries the values
                // (without strengths); its input one is another matter.
                const bool outputs = k.word == "port" && split;
                const std::string o = outputs ? "__o" : "", st = outputs ? "" : k.strength;
                const std::string a0 = "0 top.a" + o + " x\n", b0 = "0 top.b" + o + " xxxx\n",
                                  a1 = "1 top.a" + o + " 1\n",
                                  b1 = "1 top.b" + o + " z001" + st + "\n";
                std::string v = values(r.dump);
                if (outputs) {
                    std::istringstream in(v);
                    v.clear();
                    for (std::string line; std::getline(in, line);)
                        if (line.find("__o ") != std::string::npos)
                            v += line + "\n";
                }
                EXPECT_EQ(v, wide_first ? b0 + a0 + b1 + a1 : a0 + b0 + a1 + b1);
            }
    // A whole net wider than an element before it on its code gets every
    // bit of each change.
    Conversion r = convert(kHead + "$var wire 1 <1 m [3] $end\n$var wire 4 <1 w $end\n" + kDefsEnd +
                           "#0\nb1011 <1\n#1\nbz01 <1\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(values(r.dump), "0 top.w 1011\n0 top.m 1\n1 top.w zz01\n1 top.m 1\n");
}

// A record that is never logged does not keep its changes from the
// records of other types that share its identifier code.
TEST(HdtraceValues, ARecordNeverLoggedPassesItsChangesOn)
{
    Conversion r = convert("$timescale 1ns $end\n$scope module m $end\n"
                           "$var real 1 ! c [6:6] $end\n$upscope $end\n"
                           "$scope module n $end\n$var wire 1 ! z $end\n$upscope $end\n"
                           "$enddefinitions $end\n#0\n1!\n#1\n0!\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(values(r.dump), "0 n.z 1\n1 n.z 0\n");
}

// Identifier codes shared by arrays of different shapes, by whole
// variables and array elements, by two places of one array: every
// declaration of a code gets each of its values, checked against the
// dump value by value and time by time, with the scopes in either order.
TEST(HdtraceValues, CodesSharedByArraysOfTwoShapes)
{
    const int kWhole = INT_MIN; // no index
    struct Decl {
        std::string kind, code, name;
        int index;
    };
    using Scope = std::pair<std::string, std::vector<Decl>>;
    const std::vector<std::vector<Scope>> cases = {
        // Arrays of two shapes (the one-element memory and the two-element one).
        {{"a", {{"integer", "!", "c", 0}}},
         {"b", {{"integer", "!", "c", 0}, {"integer", "\"", "c", 1}}}},
        // One shape, the codes crossed.
        {{"a", {{"integer", "!", "c", 0}, {"integer", "\"", "c", 1}}},
         {"b", {{"integer", "\"", "c", 0}, {"integer", "!", "c", 1}}}},
        // A whole integer and a memory element.
        {{"a", {{"integer", "!", "x", kWhole}}},
         {"b", {{"integer", "!", "c", 0}, {"integer", "\"", "c", 1}}}},
        // One code at two places of a memory, a memory alike, and one of another shape.
        {{"a", {{"integer", "!", "c", 0}, {"integer", "!", "c", 1}}},
         {"b", {{"integer", "!", "c", 0}, {"integer", "!", "c", 1}}},
         {"c", {{"integer", "!", "c", 0}}}},
        // Memories alike (they share an archive), declared the other way round
        // in a third scope, and negative places with a gap.
        {{"a", {{"integer", "!", "c", 0}, {"integer", "\"", "c", 1}, {"integer", "#", "c", 2}}},
         {"b", {{"integer", "!", "c", 0}, {"integer", "\"", "c", 1}, {"integer", "#", "c", 2}}},
         {"c", {{"integer", "#", "c", 2}, {"integer", "\"", "c", 1}, {"integer", "!", "c", 0}}},
         {"d", {{"integer", "!", "m", -1}, {"integer", "#", "m", 1}}},
         {"e", {{"integer", "!", "m", -1}}}},
        // Net arrays of two shapes, a whole wire, a net and a memory of one code.
        {{"a", {{"wire", "$", "w", 0}, {"wire", "&", "n", kWhole}}},
         {"b", {{"wire", "$", "w", 0}, {"wire", "%", "w", 1}, {"wire", "$", "y", kWhole}}},
         {"c", {{"integer", "&", "m", 0}, {"integer", "'", "m", 1}}}},
    };
    for (const auto &scopes_in_order : cases) {
        for (bool reversed : {false, true}) {
            std::vector<Scope> scopes = scopes_in_order;
            if (reversed)
                std::reverse(scopes.begin(), scopes.end());
            std::string vcd = "$timescale 1ns $end\n";
            std::vector<std::string> codes; // in first use
            std::map<std::string, bool> integer_code;
            for (const auto &[scope, decls] : scopes) {
                vcd += "$scope module " + scope + " $end\n";
                for (const Decl &d : decls) {
                    vcd += "$var " + d.kind + " " + (d.kind == "integer" ? "32 " : "1 ") + d.code +
                           " " + d.name +
                           (d.index != kWhole ? " [" + std::to_string(d.index) + "]" : "") +
                           " $end\n";
                    if (!integer_code.count(d.code))
                        codes.push_back(d.code);
                    integer_code[d.code] = integer_code[d.code] || d.kind == "integer";
                }
                vcd += "$upscope $end\n";
            }
            vcd += "$enddefinitions $end\n";
            // Each time sets some codes: every code at 0, then every other one.
            std::map<std::string, std::string> value; // the code's current value
            std::vector<std::pair<int, std::map<std::string, std::string>>> expected;
            for (int t : {0, 2, 5, 9}) {
                vcd += "#" + std::to_string(t) + "\n";
                for (size_t k = 0; k < codes.size(); k++) {
                    if (t && (k + t) % 2)
                        continue;
                    unsigned v = 5u * t + 3u * k + 1;
                    std::string bits;
                    for (int b = 31; b >= 0; b--)
                        bits += (char)('0' + ((v >> b) & 1));
                    if (integer_code[codes[k]]) {
                        vcd += "b" + bits.substr(bits.find('1')) + " " + codes[k] + "\n";
                        value[codes[k]] = bits;
                    } else {
                        vcd += bits.substr(31) + codes[k] + "\n";
                        value[codes[k]] = bits.substr(31);
                    }
                }
                std::map<std::string, std::string> at;
                for (const auto &[scope, decls] : scopes)
                    for (const Decl &d : decls) {
                        std::string full = scope + "." + d.name;
                        if (d.index != kWhole)
                            full += "[" + std::to_string(d.index) + "]";
                        const std::string &v = value[d.code];
                        at[full] = d.kind == "integer" ? v : v.substr(v.size() - 1);
                    }
                expected.push_back({t, at});
            }
            Conversion r = convert(vcd);
            std::string shown = vcd.substr(0, vcd.find("$enddefinitions"));
            ASSERT_EQ(r.status, 0) << shown << r.err;
            EXPECT_EQ(r.err, "") << shown;
            // What the log holds: each net array's places by its bounds, each
            // other signal or memory element by its name.
            std::map<std::string, std::pair<int, int>> net_arrays;
            std::istringstream lines(r.dump);
            std::map<std::string, std::string> state;
            size_t next = 0;
            auto check_until = [&](int64_t time) {
                for (; next < expected.size() && expected[next].first <= time; next++)
                    for (const auto &[name, want] : expected[next].second)
                        EXPECT_EQ(state[name], want)
                            << shown << "at " << expected[next].first << ": " << name;
            };
            for (std::string line; std::getline(lines, line);) {
                std::istringstream words(line);
                std::string first, name, kind, bounds;
                words >> first >> name;
                if (first == "signal") {
                    words >> kind >> bounds;
                    int l, rgt;
                    if (kind == "net-array" &&
                        std::sscanf(bounds.c_str(), "[%d:%d]", &l, &rgt) == 2)
                        net_arrays[name] = {l, rgt};
                    continue;
                }
                if (!isdigit((unsigned char)first[0]) && first != "end")
                    continue;
                int64_t time = first == "end" ? INT64_MAX : std::stoll(first);
                check_until(time - 1);
                if (first == "end")
                    break;
                std::string v;
                words >> v;
                auto net = net_arrays.find(name);
                if (net == net_arrays.end()) {
                    state[name] = v;
                    continue;
                }
                int step = net->second.second >= net->second.first ? 1 : -1;
                for (size_t i = 0; i < v.size(); i++)
                    state[name + "[" + std::to_string(net->second.first + step * (int)i) + "]"] =
                        v.substr(i, 1);
            }
            check_until(INT64_MAX);
            EXPECT_EQ(next, expected.size()) << shown;
        }
    }
}

// Port tables: one-bit and vector, without and with split_io.
TEST(HdtraceValues, ExtendedVcdPorts)
{
    std::string d = "$timescale 1ns $end\n$scope module m $end\n$var port 1 <0 p $end\n"
                    "$var port [1:0] <1 v $end\n$upscope $end\n$enddefinitions $end\n#0\n";
    struct Case {
        std::string change;
        std::vector<std::string> options;
        std::string expected;
    } cases[] = {
        {"pLH 66 66 <1", {}, "0 m.v 01\n"},
        {"pLH 66 66 <1", {"-splitio"}, "0 m.v zz\n0 m.v__o 01\n"},
        {"pA 6 5 <0", {}, "0 m.p 0\n"},
        {"pA 6 5 <0", {"-splitio"}, "0 m.p 0\n0 m.p__o 1\n"},
        {"pA 5 6 <0", {}, "0 m.p 1\n"},
        {"pA 6 6 <0", {}, "0 m.p x\n"},
        {"pC 3 5 <0", {}, "0 m.p x strength 35\n"},
        {"pa 3 5 <0", {}, "0 m.p x strength 55\n"},
        {"pa 3 5 <0", {"-splitio"}, "0 m.p 0 strength 55\n0 m.p__o x strength 55\n"},
        {"pc 3 5 <0", {"-splitio"}, "0 m.p x strength 55\n0 m.p__o 1 strength 55\n"},
        {"pAB 66 55 <1", {}, "0 m.v xx strength 65,65\n"},
        {"pAB 66 55 <1", {"-splitio"}, "0 m.v 01 strength 65,65\n0 m.v__o 10 strength 65,65\n"},
        {"pD 0 6 <0", {}, "0 m.p 0 strength 00\n"},
        {"pf 6 6 <0", {}, "0 m.p z strength 66\n"},
        {"p0 6 6 <9", {}, ""},
    };
    for (const Case &c : cases) {
        Conversion r = convert(d + c.change + "\n", c.options);
        EXPECT_EQ(r.status, 0) << c.change << r.err;
        EXPECT_EQ(values(r.dump), c.expected) << c.change;
        EXPECT_EQ(r.err, "") << c.change;
    }
    struct Bad {
        std::string change;
        int status;
        std::string err;
    } bad[] = {
        {"pLH 6 66 <1", 1, "ERROR: in.vcd(8): illegal value\n"},
        {"pLHL 666 666 <1", 0, "ERROR: in.vcd(8): illegal value\n"},
        {"pQ 6 6 <0", 0, "ERROR: in.vcd(8): illegal port_value\n"},
        {"p1 6 9 <0", 0, "ERROR: in.vcd(8): illegal value\n"},
        {"1<0", 1, "ERROR: in.vcd(8): syntax error\n"},
    };
    for (const Bad &b : bad) {
        Conversion r = convert(d + b.change + "\n");
        EXPECT_EQ(r.status, b.status) << b.change;
        EXPECT_EQ(r.err, b.err) << b.change;
    }
    // "in" switches to extended VCD only after a dumpports comment.
    Conversion r =
        convert("$comment dumpports $end\n$timescale 1ns $end\n$scope module m $end\n"
                "$var in 1 <0 p $end\n$upscope $end\n$enddefinitions $end\n#0\npU 6 6 <0\n");
    EXPECT_EQ(values(r.dump), "0 m.p 1\n");
    r = convert("$timescale 1ns $end\n$scope module m $end\n$var in 1 <0 p $end\n$upscope $end\n"
                "$enddefinitions $end\n#0\n1<0\n",
                {"-splitio"});
    EXPECT_EQ(values(r.dump), "0 m.p 1\n");
}

// The converter keeps its whole state in its reader record: conversions
// run one after another in one process give what separate runs of the
// program give.
TEST(HdtraceReader, RunsTwiceInOneProcess)
{
    const std::string plain = kHead +
                              "$var wire 2 ! w [1:0] $end\n$var reg 1 \" m [3] $end\n"
                              "$var reg 1 # m [4] $end\n$var real 64 $ f $end\n" +
                              kDefsEnd + "#0\nb10 !\n1\"\n0#\nr2.5 $\n#7\nbx1 !\n";
    const std::string ports = "$timescale 10ps $end\n$scope module m $end\n"
                              "$var port [1:0] <1 v $end\n$upscope $end\n$enddefinitions $end\n"
                              "#0\npLH 66 66 <1\n#3\npAB 66 55 <1\n";
    struct Input {
        std::string vcd;
        std::vector<std::string> options;
    } inputs[] = {{plain, {}}, {ports, {"-splitio"}}, {plain, {}}};
    TempDir d;
    for (const Input &in : inputs) {
        write_file(d.path("in.vcd"), in.vcd);
        std::vector<std::string> args = {"hdtrace"};
        args.insert(args.end(), in.options.begin(), in.options.end());
        args.push_back(d.path("in.vcd"));
        args.push_back(d.path("out.tvl"));
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        VcdReader reader;
        ASSERT_EQ(hdtrace_main(&reader, (int)args.size(), argv.data()), 0);
        std::string got = run({TVLDUMP_BIN, d.path("out.tvl")}).out;
        Conversion want = convert(in.vcd, in.options);
        ASSERT_EQ(want.status, 0) << want.err;
        EXPECT_EQ(got, want.dump);
        EXPECT_NE(values(got), "");
    }
}

// The system calls of the log's writer, counted, with call `fail_at`
// failing.
int g_calls = 0, g_fail_at = 0;
bool failing_call(int error)
{
    if (++g_calls != g_fail_at)
        return false;
    errno = error;
    return true;
}
ssize_t counted_write(int fd, const void *buf, size_t n)
{
    return failing_call(ENOSPC) ? -1 : write(fd, buf, n);
}
int counted_fsync(int fd)
{
    return failing_call(EIO) ? -1 : fsync(fd);
}
int counted_close(int fd)
{
    int r = close(fd); // a failed close still frees the descriptor
    return failing_call(EIO) ? -1 : r;
}
int counted_rename(int dir, const char *from, const char *to)
{
    return failing_call(EACCES) ? -1 : namedfile_system_calls.rename(dir, from, to);
}

// A log larger than the writer's buffer, over an older log of that name:
// whichever write, sync, close or rename fails, the run ends with a
// non-zero status and the failure named, the old log keeps its bytes and
// no temporary file is left.
TEST(HdtraceReader, FailedWritesKeepTheOldLog)
{
    TempDir d;
    std::string vcd = kHead + "$var wire 8 ! w [7:0] $end\n$var real 64 \" f $end\n" + kDefsEnd;
    for (int t = 0; t < 20000; t++)
        vcd += "#" + std::to_string(t) + "\nb" + std::to_string(t % 2) + "1 !\nr" +
               std::to_string(t) + ".5 \"\n";
    write_file(d.path("in.vcd"), vcd);
    const std::string old_log = "an older log";
    std::vector<std::string> args = {"hdtrace", d.path("in.vcd"), d.path("out.tvl")};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    auto convert_in_process = [&]() {
        VcdReader reader;
        return hdtrace_main(&reader, (int)args.size(), argv.data());
    };
    namedfile_calls = namedfile_system_calls;
    namedfile_calls.write = counted_write;
    namedfile_calls.fsync = counted_fsync;
    namedfile_calls.close = counted_close;
    namedfile_calls.rename = counted_rename;
    g_calls = 0, g_fail_at = 0;
    ASSERT_EQ(convert_in_process(), 0);
    int calls = g_calls;
    ASSERT_GE(calls, 5) << "the log should need several writes";
    for (int n = 1; n <= calls; n++) {
        write_file(d.path("out.tvl"), old_log);
        g_calls = 0, g_fail_at = n;
        EXPECT_EXIT(
            std::exit(convert_in_process()),
            [](int st) { return WIFEXITED(st) && WEXITSTATUS(st) != 0; },
            "Error: tvlWrtFileClose - 24 - write failed: ")
            << "call " << n;
        EXPECT_EQ(read_file(d.path("out.tvl")), old_log) << "call " << n;
        RunResult ls = run({"/bin/ls", "-A", d.path("")});
        EXPECT_EQ(ls.out, "in.vcd\nout.tvl\n") << "call " << n;
    }
    namedfile_calls = namedfile_system_calls;

    // A file-size limit, as a shell's "ulimit -f" sets it (SIGXFSZ at its
    // default action), fails the write as a full disk does, not by the
    // signal that would leave the temporary behind.
    write_file(d.path("out.tvl"), old_log);
    pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_DFL);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        struct rlimit lim = {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &lim) == 0)
            execv(HDTRACE_BIN, argv.data());
        _exit(127);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == TVL_ERR_WRITE) << st;
    EXPECT_EQ(read_file(d.path("out.tvl")), old_log);
    EXPECT_EQ(run({"/bin/ls", "-A", d.path("")}).out, "in.vcd\nout.tvl\n");
}

TEST(HdtraceRealDumps, StatusesOfTheSharedFiles)
{
    struct Case {
        std::string file;
        int status;
        std::string err_part;
    } cases[] = {
        {"gtkwave_evcd.vcd", 1, "gtkwave_evcd.vcd(9): illegal value\n"},
        {"gtkwave_timescale_100fs.vcd", 0, "Unbalanced or missing $scope/$upscope declaration"},
        {"gtkwave_timescale_100fs_fractional.vcd", 1, "(8): bad timescale, expected 1, 10, or 100"},
        {"gtkwave_basic.vcd", 11, "(15): Error unsupported $var type"},
        {"gtkwave_error_empty.vcd", 7, "(1): unexpected end of file"},
        {"surfer_verilator_empty_scope.vcd", 11,
         "(191): Unbalanced $scope/$upscope.  Too many $upscope declarations."},
        {"nvc_shortstring.vcd", 1, "(11): syntax error"},
        {"ghdl_idea.vcd", 0, "Bad digit in binary value"},
        {"icarus_test1.vcd", 0, ""},
    };
    std::string dir = VCD_DATA_DIR;
    if (!exists(dir))
        GTEST_SKIP() << "the shared VCD folder " << dir << " is missing";
    TempDir d;
    for (const Case &c : cases) {
        RunResult r = run({HDTRACE_BIN, dir + "/" + c.file, d.path(c.file + ".tvl")});
        EXPECT_EQ(r.status, c.status) << c.file;
        EXPECT_NE(r.err.find(c.err_part), std::string::npos)
            << c.file << ": " << r.err.substr(0, 300);
        EXPECT_EQ(exists(d.path(c.file + ".tvl")), c.status == 0) << c.file;
    }
    RunResult dump = run({TVLDUMP_BIN, d.path("gtkwave_timescale_100fs.vcd.tvl")});
    EXPECT_EQ(dump.out.substr(0, dump.out.find('\n')), "exponent 2 mode 7");
}

} // namespace
