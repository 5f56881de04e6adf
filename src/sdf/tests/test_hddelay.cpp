// hddelay as a program: byte goldens of small compiled files (hex worked
// out by hand from the file layout), a record in a block of its own, and
// the command line as one table of runs with their statuses and output.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <utime.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using tooltest::exists;
using tooltest::read_file;
using tooltest::run;
using tooltest::TempDir;
using tooltest::write_file;

std::string unhex(const std::string &hex)
{
    std::string out;
    std::string digits;
    for (char c : hex)
        if (isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

std::string le64(uint64_t v)
{
    std::string s;
    for (int i = 0; i < 8; i++)
        s += static_cast<char>(v >> (8 * i));
    return s;
}

const time_t kMtime = 1000000000; /* 0x3B9ACA00 */

// Writes the source with a fixed modification time and compiles it.
tooltest::RunResult compile(const TempDir &dir, const std::string &sdf,
                            const std::vector<std::string> &options = {"-nocompress"})
{
    write_file(dir.path("a.sdf"), sdf);
    struct utimbuf times = {kMtime, kMtime};
    utime(dir.path("a.sdf").c_str(), &times);
    std::vector<std::string> args = options;
    args.push_back("a.sdf");
    args.push_back("a.sdfc");
    return run(dir.dir(), "hddelay", args);
}

std::string header_tail(size_t source_size)
{
    // mtime, source size, flags (typical, bit 31), timescale 6, scale 1.0,
    // the name "a.sdf" padded to the 88-byte header.
    return le64(kMtime) + le64(source_size) +
           unhex("01000080 06000000 000000000000f03f 612e736466000000");
}

uint32_t le32_at(const std::string &s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

// Calls f(record offset) for each instance record of a plain compiled file.
template <typename F> void each_instance(const std::string &file, F f)
{
    size_t header = le32_at(file, 4);
    uint32_t count = le32_at(file, 8 + 0x20), seen = 0;
    size_t at = 8 + header + le32_at(file, 8 + 0x08) + le32_at(file, 8 + 0x10);
    while (seen < count && at + 8 <= file.size()) {
        size_t end = at + 8 + le32_at(file, at + 4);
        for (at += 8; at < end && at + 16 <= file.size(); at += le32_at(file, at), seen++)
            f(at);
        at = end;
    }
}

// The names of a plain compiled file's instance records, in order.
std::vector<std::string> instance_names(const std::string &file)
{
    std::vector<std::string> names;
    each_instance(file, [&](size_t at) { names.push_back(file.c_str() + at + 16); });
    return names;
}

TEST(SdfHddelayGolden, RootOnlyFile)
{
    TempDir dir;
    const std::string sdf = "(DELAYFILE (CELL (CELLTYPE \"C\") (INSTANCE)))\n";
    auto r = compile(dir, sdf);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string want = unhex("ab549b3b 58000000"
                             "05000000 00000000 00000000 00000000"
                             "00000000 00000000 00000000 00000000"
                             "01000000 00000000 00000000 00000000") +
                       header_tail(sdf.size()) +
                       unhex("a72f6859 18000000"
                             "18000000 ffffffff 00000000 0000 0000 0000000000000000");
    EXPECT_EQ(read_file(dir.path("a.sdfc")), want);
}

TEST(SdfHddelayGolden, InlineAndTableNamesPulseLimitsAndRetain)
{
    TempDir dir;
    const std::string sdf = "(DELAYFILE (CELL (CELLTYPE \"C\") (INSTANCE) (DELAY (ABSOLUTE "
                            "(IOPATH abcdefg abcdefgh (RETAIN (4)) ((1) (2)))))))\n";
    auto r = compile(dir, sdf);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string want =
        unhex("ab549b3b 58000000"
              "05000000 00000000 10000000 00000000"    // depth 0, name table 16
              "28000000 00000000 01000000 00000000"    // port-set table 40, one set
              "01000000 00000000 01000000 00000000") + // one instance, one annotation
        header_tail(sdf.size()) +
        // Name table: the 8-byte name, padded to 16.
        unhex("6162636465666768 0000000000000000") +
        // Port set: 2 ports, a RETAIN input among them; "abcdefg" inline with
        // the RETAIN-input flag, "abcdefgh" at offset 0 with the output flag.
        unhex("02000000 00200000"
              "0280 0000 00000000 6162636465666700"
              "0400 0000 00000000 0000000000000000") +
        // The root: set 0, annotated.
        unhex("a72f6859 18000000"
              "18000000 00000000 00000000 0800 0000 0000000000000000") +
        // The annotation: 120 bytes.
        unhex("a72f6859 78000000"
              "00000000 0e 00 0280 0000000000000000 0000000000000000" // endpoint 1
              "01000000 0e 00 0480 0000000000000000 0000000000000000" // endpoint 2
              "02 00 00a5 0400 0000 01000000 0100 0000" // IOPATH, limits+RETAIN, no condition
              "0000000000000000 0000000000000000"       // condition slots
              "000000000000f03f 0000000000000040 0000000000000040" // delay, reject, error
              "00000000 00000000"                                  // limit masks
              "0000000000001040");                                 // RETAIN 4, unscaled
    EXPECT_EQ(read_file(dir.path("a.sdfc")), want);
}

TEST(SdfHddelayGolden, LongInstanceNameTravelsInABlockOfItsOwn)
{
    TempDir dir;
    const std::string name(32770, 'x');
    auto r = compile(dir, "(DELAYFILE (CELL (CELLTYPE \"C\") (INSTANCE " + name +
                              ") (DELAY (ABSOLUTE (PORT p (1))))))\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string file = read_file(dir.path("a.sdfc"));
    // Preamble, header, no name table, one port set of one port (24 bytes).
    size_t at = 8 + 88 + 24;
    EXPECT_EQ(file.substr(at, 8), unhex("a72f6859 18000000")); // the root alone
    at += 8 + 24;
    const size_t size = (32770 + 24) / 8 * 8; // 32792
    EXPECT_EQ(file.substr(at, 8), unhex("a72f6859") + unhex("18800000"));
    EXPECT_EQ(file.substr(at + 8, 4), unhex("18800000"));
    EXPECT_EQ(file.substr(at + 8 + 16, 32770), name);
    at += 8 + size;
    // Then the annotations' block.
    EXPECT_EQ(file.substr(at, 4), unhex("a72f6859"));
    EXPECT_EQ(file.size(), at + 8 + 88);
}

// Records of one line come in the pre-order of their scopes (an
// INTERCONNECT's is its destination's), then in source order.
TEST(SdfHddelayGolden, AnnotationsOfOneLineFollowTheirScopes)
{
    TempDir dir;
    auto r = compile(dir, "(DELAYFILE (CELL (CELLTYPE \"C\") (INSTANCE z) (DELAY (ABSOLUTE "
                          "(IOPATH a b (1)) (INTERCONNECT q.x m.y (2)) (IOPATH c d (3))))) "
                          "(CELL (CELLTYPE \"C\") (INSTANCE a) (DELAY (ABSOLUTE (IOPATH a b (4)) "
                          "(DEVICE (5))))) (CELL (CELLTYPE \"C\") (INSTANCE z) (DELAY (ABSOLUTE "
                          "(PORT p (6)))))\n(CELL (CELLTYPE \"C\") (INSTANCE) (DELAY (ABSOLUTE "
                          "(PORT r (7))))))\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string listing = dir.path("list.txt");
    ASSERT_EQ(std::system(("python3 " SDFC_READER " " + dir.path("a.sdfc") +
                           " | cut -d' ' -f1-5 > " + listing)
                              .c_str()),
              0);
    EXPECT_EQ(read_file(listing), "L 1 IOPATH a/a a/b\n"
                                  "L 1 DEVICE a/DUMMY_PORT -\n"
                                  "L 1 IOPATH z/a z/b\n"
                                  "L 1 IOPATH z/c z/d\n"
                                  "L 1 PORT z/p -\n"
                                  "L 1 INTERCONNECT z/q/x z/m/y\n"
                                  "L 2 PORT r -\n");

    // Scopes are ordered by their names bytewise, unsigned: names that share
    // their first 8 bytes, a prefix of another, a byte above 0x7f.
    std::string cells;
    for (const char *name : {"u10", "\\\xe9x", "abcdefgh1", "u9", "abcdefgh", "A", "abcdefgh0"})
        cells += std::string(" (CELL (CELLTYPE \"C\") (INSTANCE ") + name +
                 ") (DELAY (ABSOLUTE (PORT p (1)))))";
    ASSERT_EQ(compile(dir, "(DELAYFILE" + cells + ")\n").status, 0);
    EXPECT_EQ(instance_names(read_file(dir.path("a.sdfc"))),
              (std::vector<std::string>{"", "A", "abcdefgh", "abcdefgh0", "abcdefgh1", "u10", "u9",
                                        "\xe9x"}));
}

std::string gzip_of(const TempDir &dir, const std::string &text)
{
    gzFile gz = gzopen(dir.path("z.gz").c_str(), "wb");
    gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
    gzclose(gz);
    std::string packed = read_file(dir.path("z.gz"));
    unlink(dir.path("z.gz").c_str());
    return packed;
}

std::string gunzip_of(const TempDir &dir, const std::string &packed)
{
    write_file(dir.path("z.gz"), packed);
    gzFile gz = gzopen(dir.path("z.gz").c_str(), "rb");
    std::string text;
    char buf[4096];
    for (int n; (n = gzread(gz, buf, sizeof buf)) > 0;)
        text.append(buf, n);
    gzclose(gz);
    unlink(dir.path("z.gz").c_str());
    return text;
}

// The compressed file is a gzip file of members of 1 MB of the plain one
// each: every gzip reader (gzip itself, zlib's, the listing's) gets the
// plain file's bytes back, the last member's too.
TEST(SdfHddelayGolden, CompressedAndPlainAgree)
{
    std::string many = "(DELAYFILE (CELL (CELLTYPE \"C\") (INSTANCE *) (DELAY (ABSOLUTE\n";
    for (int i = 0; i < 25000; i++)
        many += " (IOPATH a" + std::to_string(i % 97) + " y (" + std::to_string(i) + ":" +
                std::to_string(i + 1) + ":7))\n";
    many += "))))\n";
    struct Case {
        const char *name;
        std::string sdf;
        size_t members; /* at least */
    } cases[] = {
        {"one record",
         "(DELAYFILE (CELL (CELLTYPE \"C\") (INSTANCE u) (DELAY (ABSOLUTE "
         "(IOPATH a b (1:2:3))))))\n",
         1},
        {"several members", many, 3},
    };
    for (const Case &c : cases) {
        TempDir dir;
        ASSERT_EQ(compile(dir, c.sdf).status, 0) << c.name;
        std::string plain = read_file(dir.path("a.sdfc"));
        ASSERT_EQ(compile(dir, c.sdf, {}).status, 0) << c.name;
        std::string packed = read_file(dir.path("a.sdfc"));
        EXPECT_EQ(packed.substr(0, 2), "\x1f\x8b") << c.name;
        EXPECT_GE(plain.size(), (c.members - 1) * 1048576 + 1) << c.name;
        write_file(dir.path("z.gz"), packed);
        EXPECT_EQ(std::system(("gzip -t " + dir.path("z.gz")).c_str()), 0) << c.name;
        EXPECT_EQ(std::system(("gzip -dc " + dir.path("z.gz") + " > " + dir.path("z")).c_str()), 0)
            << c.name;
        EXPECT_TRUE(read_file(dir.path("z")) == plain) << c.name;
        EXPECT_TRUE(gunzip_of(dir, packed) == plain) << c.name;
        EXPECT_EQ(
            std::system(("python3 " SDFC_READER " " + dir.path("a.sdfc") + " >/dev/null").c_str()),
            0)
            << c.name;
    }
}

const char kUsageText[] =
    "usage: hddelay [ options ] source-file output-file\n"
    "Options:\n"
    "  -mindelays          Use minimum timing from min:typ:max expressions\n"
    "  -typdelays          Use typical timing from min:typ:max expressions (default)\n"
    "  -maxdelays          Use maximum timing from min:typ:max expressions\n"
    "  -delayscale <val>   Scale delays by the specified value\n"
    "  -nocompress         Don't compress the resulting output file\n"
    "  -suppress <msg(s)>  Suppress comma-separed list of error/warning messages\n";
const char kBannerText[] = "SDF 10.1d Compiler 2012.11 Nov  2 2012\n";

TEST(SdfHddelayCommandLine, Table)
{
    const std::string good = "(DELAYFILE (DIVIDER .) (CELL (CELLTYPE \"C\") (INSTANCE a/b) "
                             "(DELAY (ABSOLUTE (IOPATH x y (2))))))\n";
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string source;
        int status;
        const char *out; /* a part of standard output, or "" */
        const char *err; /* a part of standard error, or "" */
        bool output;     /* a.sdfc exists afterwards */
    } cases[] = {
        {"no argument",
         {},
         good,
         1,
         kUsageText,
         "** Error: SDF source and output file names were not specified\n",
         false},
        {"one name",
         {"a.sdf"},
         good,
         1,
         "usage:",
         "** Error: Compiled SDF output file name was not specified\n",
         false},
        {"unknown switch",
         {"-x", "a.sdf", "a.sdfc"},
         good,
         1,
         "usage:",
         "** Error: Unrecognized switch - '-x'\n",
         false},
        {"unknown switch after -help",
         {"-help", "-x"},
         good,
         0,
         kUsageText,
         "Unrecognized switch - '-x'",
         false},
        {"third name",
         {"a.sdf", "a.sdfc", "c"},
         good,
         1,
         "usage:",
         "** Error: Unrecognized option - 'c'\n",
         false},
        {"scale 1.5.2",
         {"-delayscale", "1.5.2", "a.sdf", "a.sdfc"},
         good,
         1,
         "(hdannot-SDF-3194) Illegal delay scale specification '1.5.2'.",
         "",
         false},
        {"scale 1e3", {"-delayscale", "1e3", "a.sdf", "a.sdfc"}, good, 1, "SDF-3194", "", false},
        {"scale .5", {"-quiet", "-delayscale", ".5", "a.sdf", "a.sdfc"}, good, 0, "", "", true},
        {"scale last",
         {"a.sdf", "a.sdfc", "-delayscale"},
         good,
         1,
         "** Error: (hdannot-SDF-3195) Empty delay scale specification.",
         "",
         false},
        {"suppress last",
         {"a.sdf", "a.sdfc", "-suppress"},
         good,
         1,
         "(hdannot-4004) The -suppress option requires message number argument.",
         "",
         false},
        {"divider message", {"-quiet", "a.sdf", "a.sdfc"}, good, 0, "SDF-3426", "", true},
        {"missing source",
         {"-quiet", "none.sdf", "a.sdfc"},
         good,
         7,
         "** Error: (hdannot-7) Failed to open SDF file \"none.sdf\" in read mode.",
         "",
         false},
        {"unwritable output",
         {"-quiet", "a.sdf", "no/such/dir/a.sdfc"},
         good,
         7,
         "Failed to open SDF output file \"no/such/dir/a.sdfc\" in write mode.\nNo such file or "
         "directory.",
         "",
         false},
        {"output is a directory, found before parsing",
         {"-quiet", "a.sdf", "."},
         "(DELAYFILE (CELL))\n",
         7,
         "Failed to open SDF output file \".\" in write mode.\nIs a directory.",
         "",
         false},
        {"source is output",
         {"-quiet", "a.sdf", "a.sdf"},
         good,
         7,
         "Failed to open SDF output file \"a.sdf\" in write mode.\nIt is the SDF source file "
         "\"a.sdf\".\n",
         "",
         false},
        {"syntax error",
         {"-quiet", "a.sdf", "a.sdfc"},
         "(DELAYFILE (CELL))\n",
         11,
         "** Error: a.sdf(1): near \")\": syntax error, unexpected ')', expecting '('\n",
         "(hdannot-SDF-3445) Failed to parse SDF file \"a.sdf\".\n",
         false},
        {"bad timescale unit",
         {"-quiet", "a.sdf", "a.sdfc"},
         "(DELAYFILE (TIMESCALE 1 xs) (CELL (CELLTYPE \"C\") (INSTANCE)))\n",
         11,
         "SDF-3431",
         "",
         false},
        {"null statements",
         {"-quiet", "a.sdf", "a.sdfc"},
         "(DELAYFILE (CELL (CELLTYPE \"C\") (INSTANCE) (DELAY (ABSOLUTE (IOPATH a b ()) (PORT c (1))))))\n",
         0,
         "(hdannot-SDF-3924) a.sdf: Out of 2 SDF statements, 1 had null values.",
         "",
         true},
    };
    for (const Case &c : cases) {
        TempDir dir;
        write_file(dir.path("a.sdf"), c.source);
        write_file(dir.path("a.sdfc"), "older output\n");
        auto r = run(dir.dir(), "hddelay", c.args);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.name << ": " << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
        bool replaced =
            exists(dir.path("a.sdfc")) && read_file(dir.path("a.sdfc")) != "older output\n";
        if (c.output) {
            EXPECT_TRUE(replaced) << c.name;
        }
        // A failed compile removes an older output, so that no stale
        // compiled file stands for the source; a refused command line
        // leaves it alone.
        if (c.status == 11) {
            EXPECT_FALSE(exists(dir.path("a.sdfc"))) << c.name;
        }
        if (c.status == 1) {
            EXPECT_EQ(read_file(dir.path("a.sdfc")), "older output\n") << c.name;
        }
        EXPECT_EQ(read_file(dir.path("a.sdf")), c.source) << c.name;
    }
}

TEST(SdfHddelayCommandLine, BannerUsageAndSuppression)
{
    TempDir dir;
    write_file(dir.path("a.sdf"), "(DELAYFILE (CELL (CELLTYPE \"C\") (INSTANCE a/b/c)))\n");
    auto r = run(dir.dir(), "hddelay", {"-help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(kBannerText) + kUsageText);
    r = run(dir.dir(), "hddelay", {"-quiet", "-help"});
    EXPECT_EQ(r.out, kUsageText);
    r = run(dir.dir(), "hddelay", {"-suppress", "3426", "a.sdf", "a.sdfc"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBannerText);
    r = run(dir.dir(), "hddelay", {"a.sdf", "a.sdfc"});
    EXPECT_EQ(
        r.out,
        std::string(kBannerText) +
            "** Error: (hdannot-SDF-3426) a.sdf(1): Expected '.' as a hierarchical divider, not '/'.\n"
            "** Error: (hdannot-SDF-3426) a.sdf(1): Expected '.' as a hierarchical divider, not '/'.\n");
}

int count_lines(const std::string &text, const std::string &prefix)
{
    int n = 0;
    size_t at = 0;
    while ((at = text.find(prefix, at)) != std::string::npos) {
        n++;
        at += prefix.size();
    }
    return n;
}

TEST(SdfHddelayCommandLine, ProgressProtocol)
{
    TempDir dir;
    std::string sdf = "(DELAYFILE (CELL (CELLTYPE \"C\") (INSTANCE u) (DELAY (ABSOLUTE";
    for (int i = 0; i < 50; i++)
        sdf += " (IOPATH a b (1))";
    sdf += "))))\n";
    write_file(dir.path("a.sdf"), sdf);
    auto r0 = run(dir.dir(), "hddelay", {"-quiet", "-reportprogress", "0", "a.sdf", "a.sdfc"});
    EXPECT_EQ(r0.status, 0);
    EXPECT_EQ(r0.out, "");
    auto r1 = run(dir.dir(), "hddelay", {"-quiet", "-reportprogress", "1", "a.sdf", "a.sdfc"});
    auto r3 = run(dir.dir(), "hddelay", {"-quiet", "-reportprogress", "3", "a.sdf", "a.sdfc"});
    EXPECT_EQ(r1.status, 0);
    EXPECT_EQ(r1.out.rfind("::SIG:: ", 0), 0u) << r1.out;
    EXPECT_EQ(count_lines(r1.out, "::SIG:: "), 1);
    // Every second request with 1, every fourth with 3.
    int every_second = count_lines(r1.out, "::>:: "), every_fourth = count_lines(r3.out, "::>:: ");
    EXPECT_GT(every_second, 150);
    EXPECT_EQ(every_fourth, every_second / 2);
    EXPECT_NE(r1.out.find(" a.sdf\n"), std::string::npos);
    size_t last = r1.out.rfind("::>:: ");
    long position = std::stol(r1.out.substr(last + 6));
    EXPECT_GT(position, 0);
    EXPECT_LE(position, static_cast<long>(sdf.size()));
}

// The names in dir other than "." and "..".
std::vector<std::string> entries_of(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// An SDF file of n IOPATH entries, one a line.
std::string many_entries(int n)
{
    std::string sdf = "(DELAYFILE (CELL (CELLTYPE \"C\") (INSTANCE u) (DELAY (ABSOLUTE\n";
    for (int i = 0; i < n; i++)
        sdf += " (IOPATH a b (1))\n";
    return sdf + "))))\n";
}

// hddelay running in dir with -reportprogress: its standard output on a
// pipe (a run that reports often waits while the pipe is full, so it is
// still parsing while the test acts), its standard error in dir's
// "err.txt", none of the signals that end a run ignored (as from a
// terminal).  The first line read is "::SIG::", the second a progress
// line.
struct ReportingRun {
    pid_t pid = -1;
    FILE *out = nullptr;

    ReportingRun(const TempDir &dir, const char *interval)
    {
        int ends[2];
        if (pipe(ends) != 0)
            return;
        std::string err = dir.path("err.txt");
        pid = fork();
        if (pid == 0) {
            for (int n : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
                signal(n, SIG_DFL);
            dup2(ends[1], 1);
            close(ends[0]);
            dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
            if (chdir(dir.dir().c_str()) == 0)
                execl(tooltest::program("hddelay").c_str(), "hddelay", "-quiet", "-reportprogress",
                      interval, "a.sdf", "a.sdfc", (char *)nullptr);
            _exit(127);
        }
        close(ends[1]);
        out = fdopen(ends[0], "r");
    }
    std::string line()
    {
        char text[256];
        return out && fgets(text, sizeof text, out) ? text : "";
    }
    // Reads the rest and waits: the wait status.
    int finish()
    {
        while (!line().empty()) {
        }
        fclose(out);
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
};

TEST(SdfHddelayCommandLine, EverySignalThatEndsTheRunRemovesThePartialOutput)
{
    TempDir dir;
    write_file(dir.path("a.sdf"), many_entries(200000));
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        write_file(dir.path("a.sdfc"), "older output\n");
        ReportingRun run(dir, "100");
        std::string line = run.line();
        ASSERT_EQ(line.rfind("::SIG:: ", 0), 0u) << line;
        EXPECT_EQ(static_cast<pid_t>(atol(line.c_str() + 8)), run.pid);
        // The temporary output exists while the run goes on.
        line = run.line();
        ASSERT_EQ(line.rfind("::>:: ", 0), 0u) << line;
        kill(run.pid, number);
        int status = run.finish();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << number << " " << status;
        unlink(dir.path("err.txt").c_str());
        // The older output is untouched and no temporary file is left.
        EXPECT_EQ(read_file(dir.path("a.sdfc")), "older output\n") << number;
        EXPECT_EQ(entries_of(dir.dir()), (std::vector<std::string>{"a.sdf", "a.sdfc"})) << number;
    }
}

// A source that cannot be read to its end is not taken for a shorter file.
TEST(SdfHddelayFaults, ReadErrorsEndWithStatus2AndWriteNothing)
{
    TempDir dir;
    std::string sdf = "(DELAYFILE (CELL (CELLTYPE \"C\") (INSTANCE u) (DELAY (ABSOLUTE\n";
    for (int i = 0; i < 20000; i++)
        sdf += " (IOPATH a" + std::to_string(i) + " b (1))\n";
    sdf += "))))\n";
    std::string packed = gzip_of(dir, sdf);
    std::string damaged = packed;
    for (size_t i = 2000; i < 2060; i++)
        damaged[i] ^= 0x55;
    struct Case {
        const char *name;
        std::string source; /* the bytes of a.sdf, or none: a.sdf is a directory */
        const char *err;
    } cases[] = {
        {"truncated", packed.substr(0, packed.size() / 2),
         "): corrupt compressed data (unexpected end of file)\n"},
        {"damaged", damaged, "): corrupt compressed data ("},
        {"directory", "", "** Error: a.sdf(1): read error (Is a directory)\n"},
    };
    for (const Case &c : cases) {
        TempDir run_dir;
        if (c.source.empty())
            mkdir(run_dir.path("a.sdf").c_str(), 0755);
        else
            write_file(run_dir.path("a.sdf"), c.source);
        write_file(run_dir.path("a.sdfc"), "older output\n");
        auto r = run(run_dir.dir(), "hddelay", {"-quiet", "a.sdf", "a.sdfc"});
        EXPECT_EQ(r.status, 2) << c.name << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(r.err.rfind("** Error: a.sdf(", 0), 0u) << c.name << ": " << r.err;
        EXPECT_EQ(read_file(run_dir.path("a.sdfc")), "older output\n") << c.name;
        EXPECT_EQ(entries_of(run_dir.dir()), (std::vector<std::string>{"a.sdf", "a.sdfc"}))
            << c.name;
    }
}

// The depth fields of a plain compiled file's instance records, in order.
std::vector<uint32_t> instance_depths(const std::string &file)
{
    std::vector<uint32_t> depths;
    each_instance(file, [&](size_t at) { depths.push_back(le32_at(file, at + 12) >> 16); });
    return depths;
}

// Runs hddelay in dir with the files it writes limited to limit bytes, as
// a shell's "ulimit -f" does: SIGXFSZ keeps its default action, which ends
// a process that does not ignore it at the first write past the limit.
// Standard output and error go through pipes, which the limit does not
// touch.
tooltest::RunResult run_limited(const TempDir &dir, std::vector<std::string> args, long limit)
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return {-1, "", ""};
    std::string program = tooltest::program("hddelay");
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_DFL);
        struct rlimit lim = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        std::vector<char *> argv{&program[0]};
        for (std::string &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        if (setrlimit(RLIMIT_FSIZE, &lim) == 0 && chdir(dir.dir().c_str()) == 0)
            execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    auto drain = [](int fd) {
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            text.append(buf, n);
        close(fd);
        return text;
    };
    tooltest::RunResult r{-1, drain(out[0]), drain(err[0])};
    int status = 0;
    if (waitpid(pid, &status, 0) == pid)
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// The offsets at which the writer's calls begin in a plain compiled file:
// the preamble, the header, the name table, the port-set table, each block.
std::vector<long> write_offsets(const std::string &file)
{
    size_t at = 8 + le32_at(file, 4);
    std::vector<long> offsets = {0, 8, static_cast<long>(at)};
    at += le32_at(file, 8 + 0x08);
    offsets.push_back(static_cast<long>(at));
    at += le32_at(file, 8 + 0x10);
    for (; at + 8 <= file.size(); at += 8 + le32_at(file, at + 4))
        offsets.push_back(static_cast<long>(at));
    return offsets;
}

// A write, or the close that flushes a compressed stream, fails at each of
// its calls under a file-size limit: message 9 with the system's reason,
// status 7, the older output whole and no temporary left, as on a full
// disk (not an end by SIGXFSZ that leaves the temporary).
TEST(SdfHddelayFaults, FailingWritesLeaveTheOlderOutputWhole)
{
    TempDir dir;
    std::string entries;
    for (int i = 0; i < 1500; i++)
        entries +=
            " (IOPATH input_port_" + std::to_string(i % 7) + " y (" + std::to_string(i) + "))\n";
    write_file(dir.path("a.sdf"),
               "(DELAYFILE (CELL (CELLTYPE \"C\") (INSTANCE u)\n(DELAY (ABSOLUTE\n" + entries +
                   "))))\n");
    for (bool plain : {true, false}) {
        std::vector<std::string> args = {"-quiet", "a.sdf", "a.sdfc"};
        if (plain)
            args.insert(args.begin(), "-nocompress");
        auto whole = run(dir.dir(), "hddelay", args);
        ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
        std::string file = read_file(dir.path("a.sdfc"));
        std::vector<long> limits;
        if (plain) {
            // Each call fails at its start, and after part of it went out.
            for (long offset : write_offsets(file)) {
                limits.push_back(offset);
                limits.push_back(offset + 3);
            }
            ASSERT_GE(limits.size(), 14u); // more than one block of each kind
        } else {
            limits = {0, 10, static_cast<long>(file.size() / 2),
                      static_cast<long>(file.size()) - 1};
        }
        for (long limit : limits) {
            write_file(dir.path("a.sdfc"), "older output\n");
            auto r = run_limited(dir, args, limit);
            std::string text = r.out + r.err;
            EXPECT_EQ(r.status, 7) << plain << " " << limit << "\n" << text;
            EXPECT_NE(text.find("Problem while writing SDF output file \"a.sdfc\"."),
                      std::string::npos)
                << plain << " " << limit << "\n"
                << text;
            EXPECT_NE(text.find("File too large"), std::string::npos) << limit << "\n" << text;
            EXPECT_EQ(read_file(dir.path("a.sdfc")), "older output\n") << plain << " " << limit;
            EXPECT_EQ(entries_of(dir.dir()), (std::vector<std::string>{"a.sdf", "a.sdfc"}))
                << plain << " " << limit;
        }
    }
}

// The rename that puts the output in place fails (a directory took the
// output's name during the run): message 9, status 7, no temporary left.
TEST(SdfHddelayFaults, AFailingRenameLeavesNoTemporary)
{
    TempDir dir;
    write_file(dir.path("a.sdf"), many_entries(20000));
    ReportingRun run(dir, "1");
    run.line();
    std::string line = run.line();
    ASSERT_EQ(line.rfind("::>:: ", 0), 0u) << line;
    ASSERT_EQ(mkdir(dir.path("a.sdfc").c_str(), 0755), 0);
    int status = run.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    std::string err_path = dir.path("err.txt");
    std::string err = read_file(err_path);
    EXPECT_NE(err.find("Problem while writing SDF output file \"a.sdfc\"."), std::string::npos)
        << err;
    EXPECT_NE(err.find("Is a directory"), std::string::npos) << err;
    unlink(err_path.c_str());
    EXPECT_EQ(entries_of(dir.dir()), (std::vector<std::string>{"a.sdf", "a.sdfc"}));
}

std::string dotted_path(size_t components)
{
    std::string path;
    for (size_t i = 0; i < components; i++)
        path += i ? ".a" : "a";
    return path;
}

// The compiled file holds depths of 16 bits: a longer path is refused at
// its line; the longest legal path, and other legal inputs as deep, must
// not exhaust the stack (the sanitizer build's frames are the larger).
TEST(SdfHddelayFaults, DeepPathsAndLongConditions)
{
    std::string operands;
    for (int i = 0; i < 100000; i++)
        operands += (i ? "&a" : "a") + std::to_string(i);
    struct Case {
        const char *name;
        std::string instance, entry;
        int status;
        const char *out; /* a part of standard output or error */
    } cases[] = {
        {"65,535 components", dotted_path(65535), "(IOPATH x y (1))", 0, ""},
        {"65,536 components", dotted_path(65536), "(IOPATH x y (1))", 11,
         "** Error: a.sdf(2): instance path of 65536 components is too deep (at most 65535)\n"},
        {"1,000,000 components", dotted_path(1000000), "(IOPATH x y (1))", 11,
         "instance path of 1000000 components is too deep"},
        {"65,536 in the port's prefix", "", "(INTERCONNECT " + dotted_path(65536) + ".x y (1))", 11,
         "instance path of 65536 components is too deep"},
        {"a condition of 100,000 operands", "u", "(COND " + operands + " (IOPATH x y (1)))", 0, ""},
    };
    for (const Case &c : cases) {
        TempDir dir;
        write_file(dir.path("a.sdf"), "(DELAYFILE (CELL (CELLTYPE \"C\") (INSTANCE " + c.instance +
                                          ")\n(DELAY (ABSOLUTE " + c.entry + "))))\n");
        write_file(dir.path("a.sdfc"), "older output\n");
        auto r = run(dir.dir(), "hddelay", {"-quiet", "-nocompress", "a.sdf", "a.sdfc"});
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out.substr(0, 300) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.name << ": " << r.out.substr(0, 300);
        if (c.status != 0) {
            EXPECT_NE(r.err.find("(hdannot-SDF-3445) Failed to parse SDF file \"a.sdf\"."),
                      std::string::npos)
                << c.name;
            EXPECT_EQ(entries_of(dir.dir()), std::vector<std::string>{"a.sdf"}) << c.name;
            continue;
        }
        EXPECT_EQ(r.out, "") << c.name;
        std::string file = read_file(dir.path("a.sdfc"));
        ASSERT_GE(file.size(), 16u) << c.name;
        if (c.instance.size() <= 1) {
            EXPECT_EQ(
                std::system(
                    ("python3 " SDFC_READER " " + dir.path("a.sdfc") + " >/dev/null").c_str()),
                0)
                << c.name;
            continue;
        }
        // The chain's instance records carry depths 0 to 65535 in pre-order,
        // the header the greatest.
        EXPECT_EQ(file.substr(12, 4), unhex("ffff0000")) << c.name;
        std::vector<uint32_t> depths = instance_depths(file);
        ASSERT_EQ(depths.size(), 65536u) << c.name;
        for (uint32_t i = 0; i < depths.size(); i++)
            ASSERT_EQ(depths[i], i) << c.name;
    }
}

// The kind, device number and link text of a path, not following a link.
struct PathState {
    mode_t kind = 0; /* S_IFMT bits; 0: missing */
    dev_t rdev = 0;
    std::string link;
    bool operator==(const PathState &o) const
    {
        return kind == o.kind && rdev == o.rdev && link == o.link;
    }
};

PathState path_state(const std::string &path)
{
    PathState s;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return s;
    s.kind = st.st_mode & S_IFMT;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        s.rdev = st.st_rdev;
    if (S_ISLNK(st.st_mode)) {
        char text[4096];
        ssize_t n = readlink(path.c_str(), text, sizeof text);
        s.link.assign(text, n > 0 ? n : 0);
    }
    return s;
}

// Everything a named output can be besides a plain file of its own: a link
// (followed: the temporary beside its target, the link kept), a device or a
// FIFO (written in place, never replaced, never removed, also when the run
// fails), or the input itself by another name (refused, the input
// untouched).  The device nodes are made in the test's folder with the
// numbers of the system's null and full devices.  Each row runs with a
// compressed and a plain output, and an output written anywhere is
// byte-equal to the same compile into a file of its own.
TEST(SdfHddelayOutputs, LinksDevicesFifosAndTheInputItself)
{
    const std::string good = "(DELAYFILE (DIVIDER .) (CELL (CELLTYPE \"C\") (INSTANCE a.b) "
                             "(DELAY (ABSOLUTE (IOPATH x y (2))))))\n";
    const std::string bad = "(DELAYFILE (CELL))\n";
    const dev_t null_device = makedev(1, 3), full_device = makedev(1, 7);
    {
        TempDir probe;
        std::string node = probe.path("n");
        if (mknod(node.c_str(), S_IFCHR | 0666, null_device) != 0)
            GTEST_SKIP() << "device nodes cannot be made here: " << strerror(errno);
        int fd = open(node.c_str(), O_WRONLY);
        if (fd < 0)
            GTEST_SKIP() << "device nodes cannot be opened here: " << strerror(errno);
        close(fd);
    }
    enum Made {
        LINK_TO_FILE,
        NULL_NODE,
        FULL_NODE,
        LINK_TO_NULL,
        FIFO,
        LINK_TO_INPUT,
        HARD_LINK_TO_INPUT,
        INPUT_BY_PATH
    };
    struct Case {
        const char *name;
        Made made;
        std::string source; /* a.sdf */
        int status;
        const char *out;  /* a part of standard output or error */
        bool gets_output; /* the output's final target holds the compile */
    } cases[] = {
        {"link to a file in another folder", LINK_TO_FILE, good, 0, "", true},
        {"link to a file, syntax error", LINK_TO_FILE, bad, 11, "SDF-3445", false},
        {"device node", NULL_NODE, good, 0, "", false},
        {"device node, syntax error", NULL_NODE, bad, 11, "SDF-3445", false},
        {"device node that is full", FULL_NODE, good, 7,
         "Problem while writing SDF output file \"out\".\nNo space left on device", false},
        {"link to a device node", LINK_TO_NULL, good, 0, "", false},
        {"FIFO with a reader", FIFO, good, 0, "", true},
        {"FIFO with a reader, syntax error", FIFO, bad, 11, "SDF-3445", false},
        {"the input through a link", LINK_TO_INPUT, good, 7,
         "Failed to open SDF output file \"out\" in write mode.\nIt is the SDF source file "
         "\"a.sdf\".\n",
         false},
        {"the input through a hard link", HARD_LINK_TO_INPUT, good, 7,
         "Failed to open SDF output file \"out\" in write mode.\nIt is the SDF source file "
         "\"a.sdf\".\n",
         false},
        {"the input by another path", INPUT_BY_PATH, good, 7,
         "Failed to open SDF output file \"./a.sdf\" in write mode.\nIt is the SDF source file "
         "\"a.sdf\".\n",
         false},
    };
    for (const Case &c : cases) {
        for (bool plain : {false, true}) {
            std::string row = std::string(c.name) + (plain ? ", plain" : ", compressed");
            TempDir dir;
            std::vector<std::string> options = {"-quiet"};
            if (plain)
                options.push_back("-nocompress");
            auto with_names = [&](std::vector<std::string> args, const std::string &out) {
                args.push_back("a.sdf");
                args.push_back(out);
                return args;
            };
            // The header holds the source's time stamp: the reference is
            // compiled from the very file the row runs on.
            write_file(dir.path("a.sdf"), c.source);
            std::string reference;
            if (c.gets_output) {
                ASSERT_EQ(run(dir.dir(), "hddelay", with_names(options, "ref")).status, 0) << row;
                reference = read_file(dir.path("ref"));
                unlink(dir.path("ref").c_str());
            }
            struct stat source_before;
            stat(dir.path("a.sdf").c_str(), &source_before);

            std::string out = dir.path("out"), target = out;
            std::vector<std::string> names = {"a.sdf", "out"};
            int reader = -1;
            switch (c.made) {
            case LINK_TO_FILE:
                mkdir(dir.path("sub").c_str(), 0755);
                target = dir.path("sub/real");
                write_file(target, "older output\n");
                chmod(target.c_str(), 0640);
                ASSERT_EQ(symlink("sub/real", out.c_str()), 0);
                names.push_back("sub");
                break;
            case NULL_NODE:
            case FULL_NODE:
                ASSERT_EQ(mknod(out.c_str(), S_IFCHR | 0666,
                                c.made == NULL_NODE ? null_device : full_device),
                          0);
                break;
            case LINK_TO_NULL:
                target = dir.path("null");
                ASSERT_EQ(mknod(target.c_str(), S_IFCHR | 0666, null_device), 0);
                ASSERT_EQ(symlink("null", out.c_str()), 0);
                names.push_back("null");
                break;
            case FIFO:
                ASSERT_EQ(mkfifo(out.c_str(), 0644), 0);
                // Open before the run, so that its open for writing finds a
                // reader; never blocks, also when nothing opens the other end.
                reader = open(out.c_str(), O_RDONLY | O_NONBLOCK);
                ASSERT_GE(reader, 0);
                break;
            case LINK_TO_INPUT:
                ASSERT_EQ(symlink("a.sdf", out.c_str()), 0);
                break;
            case HARD_LINK_TO_INPUT:
                ASSERT_EQ(link(dir.path("a.sdf").c_str(), out.c_str()), 0);
                break;
            case INPUT_BY_PATH:
                out = dir.path("./a.sdf");
                names = {"a.sdf"};
                break;
            }
            std::sort(names.begin(), names.end());
            PathState out_before = path_state(out), target_before = path_state(target);

            std::string given = c.made == INPUT_BY_PATH ? "./a.sdf" : "out";
            auto r = run(dir.dir(), "hddelay", with_names(options, given));
            EXPECT_EQ(r.status, c.status) << row << "\n" << r.out << r.err;
            EXPECT_NE((r.out + r.err).find(c.out), std::string::npos)
                << row << ": " << r.out << r.err;

            // The name and what it leads to are what they were, but that a
            // file that does not compile takes a plain older output with
            // it (the link stays).
            bool stale_removed = c.made == LINK_TO_FILE && c.status == 11;
            EXPECT_TRUE(path_state(out) == out_before) << row;
            EXPECT_TRUE(path_state(target) == (stale_removed ? PathState() : target_before)) << row;
            EXPECT_EQ(entries_of(dir.dir()), names) << row;
            std::string got;
            if (stale_removed) {
                EXPECT_EQ(entries_of(dir.path("sub")), std::vector<std::string>{}) << row;
            } else if (c.made == LINK_TO_FILE) {
                EXPECT_EQ(entries_of(dir.path("sub")), std::vector<std::string>{"real"}) << row;
                got = read_file(target);
                struct stat st;
                stat(target.c_str(), &st);
                EXPECT_EQ(st.st_mode & 07777, 0640u) << row;
            }
            if (reader >= 0) {
                char buf[4096];
                for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;)
                    got.append(buf, n);
                close(reader);
            }
            if (c.gets_output)
                EXPECT_TRUE(got == reference) << row << ": " << got.size() << " bytes";
            else if (c.made == LINK_TO_FILE && !stale_removed)
                EXPECT_EQ(got, "older output\n") << row;
            else if (!plain && !got.empty())
                // A compressed stream written in place ends as an empty one.
                EXPECT_EQ(gunzip_of(dir, got), "") << row;
            else
                EXPECT_EQ(got, "") << row;
            struct stat source_after;
            stat(dir.path("a.sdf").c_str(), &source_after);
            EXPECT_EQ(read_file(dir.path("a.sdf")), c.source) << row;
            EXPECT_EQ(source_after.st_ino, source_before.st_ino) << row;
        }
    }
}

// The shared corpus of SDF files written by other tools: the folder named
// by KVO_SDF_CORPUS, else the one beside the checkout.  Tests that need it
// skip, naming it, when it is missing.
std::string corpus_dir()
{
    const char *dir = getenv("KVO_SDF_CORPUS");
    return dir && *dir ? dir : SDF_CORPUS_DIR;
}

bool corpus_present()
{
    struct stat st;
    return stat(corpus_dir().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

#define SKIP_WITHOUT_CORPUS()                                                                      \
    do {                                                                                           \
        if (!corpus_present())                                                                     \
            GTEST_SKIP() << "the shared SDF corpus folder " << corpus_dir() << " is missing";      \
    } while (0)

// The exit status of a shell command.
int status_of(const std::string &command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The dump tool over the corpus: every file but the bad one parses.
TEST(SdfCorpus, EveryFileParses)
{
    SKIP_WITHOUT_CORPUS();
    std::vector<std::string> files = {"caravel_user_proj_example.nom.Typical.sdf",
                                      "f4pga_bigchip.sdf",
                                      "f4pga_escaped_name.sdf",
                                      "f4pga_spec-example2.sdf",
                                      "f4pga_spec-example3.sdf",
                                      "f4pga_test-device.sdf",
                                      "iverilog_br960c.sdf",
                                      "iverilog_br_gh889.sdf",
                                      "iverilog_pr2972866.sdf",
                                      "iverilog_sdf_esc_id.sdf",
                                      "iverilog_sdf_header.sdf",
                                      "kyupy_gates.sdf",
                                      "opensta_sdf_test5.sdf"};
    for (const std::string &f : files)
        EXPECT_EQ(
            status_of(std::string(SDF_DUMP_TOOL) + " '" + corpus_dir() + "/" + f + "' >/dev/null"),
            0)
            << f;
    std::string bad = std::string(SDF_DUMP_TOOL) + " '" + corpus_dir() + "/f4pga_empty_bad.sdf'";
    FILE *out = popen(bad.c_str(), "r");
    char line[512] = {};
    ASSERT_NE(fgets(line, sizeof line, out), nullptr);
    int status = pclose(out);
    EXPECT_EQ(WEXITSTATUS(status), 11);
    EXPECT_NE(
        std::string(line).find(
            "f4pga_empty_bad.sdf(8): near \")\": syntax error, unexpected ')', expecting '('"),
        std::string::npos)
        << line;
}

// The model of every corpus file against the independent oracle.
TEST(SdfOracle, CorpusAgrees)
{
    SKIP_WITHOUT_CORPUS();
    EXPECT_EQ(status_of("python3 " SDF_ORACLE " --check " SDF_DUMP_TOOL " '" + corpus_dir() + "'"),
              0);
}

// Every corpus file compiles, and the compiled file reads back as the
// oracle says (hddelay_corpus.py).
TEST(SdfHddelay, CorpusCompilesAndReadsBack)
{
    SKIP_WITHOUT_CORPUS();
    EXPECT_EQ(status_of("python3 " SDF_CORPUS_CHECK " " + tooltest::program("hddelay") + " '" +
                        corpus_dir() + "'"),
              0);
}

// Without the shared folder the three corpus tests skip and say which
// folder is missing; they do not fail.
TEST(SdfCorpusMissing, TheCorpusTestsSkipNamingTheFolder)
{
    TempDir dir;
    std::string missing = dir.path("no-shared/data/sdf");
    std::string command = "KVO_SDF_CORPUS='" + missing + "' /proc/" + std::to_string(getpid()) +
                          "/exe --gtest_filter='SdfCorpus.*:SdfOracle.*:SdfHddelay.Corpus*' > '" +
                          dir.path("out.txt") + "' 2>&1";
    int status = status_of(command);
    std::string out = read_file(dir.path("out.txt"));
    // Shown on failure without the marker that would make CTest count this
    // test as skipped.
    std::string shown = out;
    for (size_t at; (at = shown.find("SKIPPED")) != std::string::npos;)
        shown.replace(at, 7, "skipped");
    EXPECT_EQ(status, 0) << shown;
    EXPECT_NE(out.find("[  PASSED  ] 0 tests."), std::string::npos) << shown;
    EXPECT_NE(out.find("[  SKIPPED ] 3 tests"), std::string::npos) << shown;
    EXPECT_EQ(count_lines(out, "the shared SDF corpus folder " + missing + " is missing"), 3)
        << shown;
}

} // namespace
