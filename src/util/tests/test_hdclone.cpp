// hdclone end to end: copies by copy-spec between plain, archive and
// database libraries, the copy-spec checked whole before anything is copied,
// failed copies logged, and the statuses of its own files.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <set>
#include <sstream>

#include "damaged_db.h"
#include "child_peak.h"
#include "tool_run.h"

using namespace tooltest;
namespace fsys = std::filesystem;

namespace {

const char kUsage[] = "usage: hdclone copy-file-spec error-log-file\n";
const char kNothingCopied[] = "hdclone: nothing copied; the reason is in err.log\n";

std::string counted(const std::string &path)
{
    return std::to_string(path.size()) + " " + path;
}
std::string entry(const std::string &src, int sk, const std::string &dst, int dk)
{
    return counted(src) + " " + std::to_string(sk) + " " + counted(dst) + " " + std::to_string(dk) +
           "\n";
}

struct Fixture {
    TempDir d;
    std::map<std::string, std::string> env{
        {"CORVEL_OVERRIDE", d.dir()}, {"TARVENIX", d.path("tarvenix.ini")}, {"HOME", d.dir()}};
    Fixture()
    {
        write_file(d.path("tarvenix.ini"), "[library]\n");
        for (std::vector<std::string> args :
             {std::vector<std::string>{"plain"}, {"-archive", "arch"}, {"-experimentaldb", "db"}})
            EXPECT_EQ(run(d.dir(), "hdnew", args, env).status, 0);
    }
    RunResult hdclone(const std::string &spec, const std::string &log = "err.log")
    {
        write_file(d.path("spec"), spec);
        return run(d.dir(), "hdclone", {"spec", log}, env);
    }
    std::string log() { return read_file(d.path("err.log")); }
    // Writes plain/old/<file> and plain/new/<file> ("old <file>", "new
    // <file>") and answers the copy-spec that stores the old ones as unit db/u.
    std::string old_and_new(const std::vector<std::string> &files)
    {
        fsys::create_directories(d.path("plain/old"));
        fsys::create_directories(d.path("plain/new"));
        std::string spec;
        for (const std::string &file : files) {
            write_file(d.path("plain/old/" + file), "old " + file + "\n");
            write_file(d.path("plain/new/" + file), "new " + file + "\n");
            spec += entry("plain/old/" + file, 0, "db/u/" + file, 2);
        }
        return spec;
    }
};

// hdclone started in the background, in a process group of its own that
// kill() ends whole.
struct Background {
    pid_t pid = -1;
    Background(Fixture &f, const std::string &spec, const std::string &log)
    {
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            _exit(run(f.d.dir(), "hdclone", {spec, log}, f.env).status);
        }
        setpgid(pid, pid);
    }
    int wait()
    {
        int st = 0;
        waitpid(pid, &st, 0);
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    void kill_now()
    {
        kill(-pid, SIGKILL);
        wait();
    }
    ~Background()
    {
        if (pid > 0)
            kill_now();
    }
};

// Opens the FIFO for writing once a reader has opened it (hdclone has come
// to that line); -1 when none does within a minute.
int writer_of(const std::string &fifo)
{
    for (int i = 0; i < 12000; i++) {
        int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, 0);
            return fd;
        }
        usleep(5000);
    }
    return -1;
}

TEST(Hdclone, RoundTripThroughEveryStoreKind)
{
    Fixture f;
    fsys::create_directories(f.d.path("plain/u1"));
    fsys::create_directories(f.d.path("back/u1"));
    std::string binary;
    for (int i = 0; i < 70000; i++)
        binary += (char)(i * 7 % 256);
    const std::map<std::string, std::string> files{{"one.dat", binary},
                                                   {"two.txt", "text with\r\nlines\n"}};
    std::string spec;
    for (const auto &file : files) {
        write_file(f.d.path("plain/u1/" + file.first), file.second);
        spec += entry("plain/u1/" + file.first, 0, "arch/u1/" + file.first, 1);
        spec += entry("arch/u1/" + file.first, 1, "db/u1/" + file.first, 2);
        spec += entry("db/u1/" + file.first, 2, "back/u1/" + file.first, 0);
    }
    // A path far longer than any fixed line buffer is one field.
    std::string deep = "plain/" + std::string(200, 'a') + "/" + std::string(200, 'b') + "/" +
                       std::string(200, 'c');
    fsys::create_directories(f.d.path(deep));
    write_file(f.d.path(deep + "/f"), "deep");
    spec += "  " + counted(deep + "/f") + "  0 " + counted("back/u1/deep") + " 0\r\n";
    // Paths are taken byte for byte, blanks and all.
    write_file(f.d.path("plain/u1/two words"), "blank");
    spec += entry("plain/u1/two words", 0, "back/u1/two words", 0);
    RunResult r = f.hdclone(spec);
    EXPECT_EQ(r.status, 0) << f.log();
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(f.log(), "");
    for (const auto &file : files)
        EXPECT_EQ(read_file(f.d.path("back/u1/" + file.first)), file.second) << file.first;
    EXPECT_EQ(read_file(f.d.path("back/u1/deep")), "deep");
    EXPECT_EQ(read_file(f.d.path("back/u1/two words")), "blank");

    RunResult empty = f.hdclone("");
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(f.log(), "");
}

// Sizes on both sides of the copy block (8192) and of the database block
// (8125), empty files among them, copied in every direction between the
// forms; each copy comes back to a plain file and is compared.
TEST(Hdclone, SizesAroundTheBlocksInEveryDirection)
{
    Fixture f;
    const size_t sizes[] = {0, 1, 8124, 8125, 8126, 8191, 8192, 8193, 16383, 16384, 16385, 24576};
    const char *const forms[] = {"plain", "arch", "db"};
    std::map<std::string, std::string> content;
    std::string first, second, third;
    for (size_t size : sizes) {
        std::string name = "s" + std::to_string(size), data;
        for (size_t i = 0; i < size; i++)
            data += (char)(i * 13 % 251);
        content[name] = data;
        fsys::create_directories(f.d.path("plain/u"));
        write_file(f.d.path("plain/u/" + name), data);
        // From plain into every form, then from each form into every
        // form, then whatever is not plain back into plain.
        for (int to = 0; to < 3; to++)
            first += entry("plain/u/" + name, 0, std::string(forms[to]) + "/p/" + name, to);
        for (int from = 0; from < 3; from++)
            for (int to = 0; to < 3; to++) {
                std::string src = std::string(forms[from]) + "/p/" + name;
                std::string dst = std::string(forms[to]) + "/" + forms[from] + "/" + name;
                second += entry(src, from, dst, to);
                third += entry(
                    dst, to,
                    "plain/back_" + std::string(forms[to]) + "_" + forms[from] + "/" + name, 0);
            }
    }
    for (const std::string &spec : {first, second, third}) {
        RunResult r = f.hdclone(spec);
        ASSERT_EQ(r.status, 0) << f.log();
        EXPECT_EQ(f.log(), "");
    }
    for (const char *to : forms)
        for (const char *from : forms)
            for (const auto &file : content)
                EXPECT_EQ(read_file(f.d.path(std::string("plain/back_") + to + "_" + from + "/" +
                                             file.first)),
                          file.second)
                    << from << " to " << to << ", " << file.first;
}

// A copy cut short by a full disk (no file may grow past a limit) fails
// with its message in the log and leaves every form as it was: the old
// plain file with no temporary beside it, the archive's old member and its
// other members, the database's old file; without the limit the same copy
// then succeeds.
TEST(Hdclone, AFullDiskLeavesEveryFormAsItWas)
{
    Fixture f;
    std::string big;
    for (int i = 0; i < 200000; i++)
        big += (char)(i * 7 % 251);
    fsys::create_directories(f.d.path("plain/u"));
    fsys::create_directories(f.d.path("plain/v"));
    write_file(f.d.path("plain/u/big"), big);
    write_file(f.d.path("plain/u/old"), "old contents\n");
    ASSERT_EQ(f.hdclone(entry("plain/u/old", 0, "plain/v/dst", 0) +
                        entry("plain/u/old", 0, "arch/v/keep", 1) +
                        entry("plain/u/old", 0, "arch/v/dst", 1) +
                        entry("plain/u/old", 0, "db/v/keep", 2) +
                        entry("plain/u/old", 0, "db/v/dst", 2))
                  .status,
              0)
        << f.log();
    const struct {
        const char *dst, *grows;
        int kind;
    } cases[] = {
        {"plain/v/dst", nullptr, 0}, {"arch/v/dst", "arch/v", 1}, {"db/v/dst", "db/lib.kdb", 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dst);
        rlim_t limit = (c.grows ? fsys::file_size(f.d.path(c.grows)) : 0) + 50000;
        write_file(f.d.path("spec"), entry("plain/u/big", 0, c.dst, c.kind));
        // Twice: as on a full disk, and under "ulimit -f", whose SIGXFSZ
        // used to end hdclone at the write past the limit without a word.
        for (bool signal_kept : {false, true}) {
            RunResult r =
                run(f.d.dir(), "hdclone", {"spec", "err.log"}, f.env, -1, "", limit, signal_kept);
            EXPECT_EQ(r.status, 1) << f.log() << (signal_kept ? " (ulimit -f)" : "");
            EXPECT_TRUE(f.log().find("(9)") != std::string::npos ||
                        f.log().find("(10)") != std::string::npos)
                << f.log();
        }
        ASSERT_EQ(f.hdclone(entry(c.dst, c.kind, "plain/back/dst", 0) +
                            entry("arch/v/keep", 1, "plain/back/keep", 0) +
                            entry("db/v/keep", 2, "plain/back/dbkeep", 0))
                      .status,
                  0)
            << f.log();
        EXPECT_EQ(read_file(f.d.path("plain/back/dst")), "old contents\n");
        EXPECT_EQ(read_file(f.d.path("plain/back/keep")), "old contents\n");
        EXPECT_EQ(read_file(f.d.path("plain/back/dbkeep")), "old contents\n");
        std::vector<std::string> left;
        for (const auto &e : fsys::directory_iterator(f.d.path("plain/v")))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"dst"});
        ASSERT_EQ(f.hdclone(entry("plain/u/big", 0, c.dst, c.kind) +
                            entry(c.dst, c.kind, "plain/back/dst", 0))
                      .status,
                  0)
            << f.log();
        EXPECT_TRUE(read_file(f.d.path("plain/back/dst")) == big);
    }
}

// Twenty runs into one library database at once all succeed: each waits
// its turn while another holds the database.
TEST(Hdclone, WritersOfOneDatabaseAtOnceWaitTheirTurn)
{
    Fixture f;
    const int n = 20;
    for (int i = 0; i < n; i++) {
        std::string unit = "u" + std::to_string(i), spec;
        fsys::create_directories(f.d.path("plain/" + unit));
        for (const char *file : {"_primary.dat", "_primary.vhd", "rtl.dat"}) {
            write_file(f.d.path("plain/" + unit + "/" + file), unit + " " + file + "\n");
            spec += entry("plain/" + unit + "/" + file, 0, "db/" + unit + "/" + file, 2);
        }
        spec += entry("db/" + unit + "/rtl.dat", 2, "db/" + unit + "/copy.dat", 2);
        write_file(f.d.path("spec" + std::to_string(i)), spec);
    }
    std::vector<int> statuses = run_at_once(n, [&](int i) {
        return run(f.d.dir(), "hdclone", {"spec" + std::to_string(i), "err" + std::to_string(i)},
                   f.env);
    });
    std::string back;
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(statuses[i], 0) << read_file(f.d.path("err" + std::to_string(i)));
        std::string unit = "u" + std::to_string(i);
        for (const char *file : {"_primary.dat", "_primary.vhd", "rtl.dat", "copy.dat"})
            back += entry("db/" + unit + "/" + file, 2, "plain/back/" + unit + "." + file, 0);
    }
    ASSERT_EQ(f.hdclone(back).status, 0) << f.log();
    for (int i = 0; i < n; i++) {
        std::string unit = "u" + std::to_string(i);
        for (const char *file : {"_primary.dat", "_primary.vhd", "rtl.dat"})
            EXPECT_EQ(read_file(f.d.path("plain/back/" + unit + "." + file)),
                      unit + " " + file + "\n");
        EXPECT_EQ(read_file(f.d.path("plain/back/" + unit + ".copy.dat")), unit + " rtl.dat\n");
    }
}

// Forty runs copying into one unit of an archive library at once all
// succeed: each waits while another writes the archive (they used to be
// refused at random, EBUSY), and every member is there whole.
TEST(Hdclone, WritersOfOneArchiveUnitAtOnceWaitTheirTurn)
{
    Fixture f;
    const int n = 40, files = 3;
    fsys::create_directories(f.d.path("plain/u"));
    auto content = [](int i, int j) {
        std::string text;
        for (int k = 0; text.size() < 30000; k++)
            text +=
                std::to_string(i) + "." + std::to_string(j) + " line " + std::to_string(k) + "\n";
        return text;
    };
    for (int i = 0; i < n; i++) {
        std::string spec;
        for (int j = 0; j < files; j++) {
            std::string name = "f" + std::to_string(i) + "_" + std::to_string(j);
            write_file(f.d.path("plain/u/" + name), content(i, j));
            spec +=
                entry("plain/u/" + name, 0, "arch/unit/" + name + (j % 2 ? "_long_name" : ""), 1);
        }
        write_file(f.d.path("spec" + std::to_string(i)), spec);
    }
    std::vector<int> statuses = run_at_once(
        n,
        [&](int i) {
            return run(f.d.dir(), "hdclone",
                       {"spec" + std::to_string(i), "err" + std::to_string(i)}, f.env);
        },
        240);
    std::string back;
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(statuses[i], 0) << read_file(f.d.path("err" + std::to_string(i)));
        for (int j = 0; j < files; j++) {
            std::string name = "f" + std::to_string(i) + "_" + std::to_string(j);
            back += entry("arch/unit/" + name + (j % 2 ? "_long_name" : ""), 1,
                          "plain/back/" + name, 0);
        }
    }
    ASSERT_EQ(f.hdclone(back).status, 0) << f.log();
    for (int i = 0; i < n; i++)
        for (int j = 0; j < files; j++)
            EXPECT_TRUE(read_file(f.d.path("plain/back/f" + std::to_string(i) + "_" +
                                           std::to_string(j))) == content(i, j))
                << i << " " << j;
}

// Two runs copying between two library databases in opposite directions
// at once, each reading the database the other writes, beside readers of
// both (hdstub, and copies out into plain files), round after round: every
// run succeeds long before a wait for a database would give up, and every
// copy is whole.
TEST(Hdclone, CopiesBothWaysBetweenTwoDatabasesAtOnce)
{
    Fixture f;
    ASSERT_EQ(run(f.d.dir(), "hdnew", {"-experimentaldb", "db2"}, f.env).status, 0);
    const char vhdl[] = "entity mymod is\n    port(\n        clk             : in     vl_logic;\n"
                        "        q               : out    vl_logic\n    );\nend mymod;\n";
    const std::vector<std::string> files{"_primary.dat", "_primary.vhd", "rtl.dat"};
    auto content = [](const std::string &unit, const std::string &file) {
        std::string text;
        for (int i = 0; text.size() < 20000; i++)
            text += unit + "/" + file + " line " + std::to_string(i) + "\n";
        return text;
    };
    std::string seed;
    for (const char *lib : {"db", "db2"}) {
        std::ofstream(f.d.path(std::string(lib) + "/_info"), std::ios::app) << "vmymod\n";
        fsys::create_directories(f.d.path("plain/mymod"));
        write_file(f.d.path("plain/mymod/_primary.vhd"), vhdl);
        seed += entry("plain/mymod/_primary.vhd", 0, std::string(lib) + "/mymod/_primary.vhd", 2);
        for (int u = 0; u < 3; u++) {
            std::string unit =
                std::string(lib == std::string("db") ? "a" : "b") + std::to_string(u);
            fsys::create_directories(f.d.path("plain/" + unit));
            for (const std::string &file : files) {
                write_file(f.d.path("plain/" + unit + "/" + file), content(unit, file));
                seed += entry("plain/" + unit + "/" + file, 0,
                              std::string(lib) + "/" + unit + "/" + file, 2);
            }
        }
    }
    ASSERT_EQ(f.hdclone(seed).status, 0) << f.log();
    std::string big(4 << 20, 'x');
    write_file(f.d.path("plain/big"), big);
    RunResult stub = run(f.d.dir(), "hdstub", {"-lib", "db", "mymod"}, f.env);
    ASSERT_EQ(stub.status, 0) << stub.out << stub.err;
    ASSERT_NE(stub.out.find("component mymod"), std::string::npos) << stub.out;

    const int rounds = 4;
    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string r = std::to_string(round), specs[4];
        // Each run first writes a large file into its destination, so that
        // the two are at work on their own databases when they turn to the
        // other's.
        specs[0] = entry("plain/big", 0, "db2/r" + r + "a0/big", 2);
        specs[1] = entry("plain/big", 0, "db/r" + r + "b0/big", 2);
        for (int u = 0; u < 3; u++)
            for (const std::string &file : files) {
                std::string a = "a" + std::to_string(u), b = "b" + std::to_string(u);
                specs[0] += entry("db/" + a + "/" + file, 2, "db2/r" + r + a + "/" + file, 2);
                specs[1] += entry("db2/" + b + "/" + file, 2, "db/r" + r + b + "/" + file, 2);
                specs[2] += entry("db/" + a + "/" + file, 2, "plain/r" + r + a + "/" + file, 0);
                specs[3] += entry("db2/" + b + "/" + file, 2, "plain/r" + r + b + "/" + file, 0);
            }
        for (int i = 0; i < 4; i++)
            write_file(f.d.path("spec" + std::to_string(i)), specs[i]);
        std::vector<int> statuses = run_at_once(
            6,
            [&](int i) {
                if (i < 4)
                    return run(f.d.dir(), "hdclone",
                               {"spec" + std::to_string(i), "err" + std::to_string(i)}, f.env);
                RunResult out =
                    run(f.d.dir(), "hdstub", {"-lib", i == 4 ? "db" : "db2", "mymod"}, f.env);
                write_file(f.d.path("stub" + std::to_string(i)), out.out + out.err);
                return out;
            },
            240);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(statuses[i], 0)
                << "run " << i << ": " << read_file(f.d.path("err" + std::to_string(i)));
        for (int i = 4; i < 6; i++) {
            // A reader may wait for a commit, and say so.
            std::istringstream said(read_file(f.d.path("stub" + std::to_string(i))));
            std::string rest;
            for (std::string line; std::getline(said, line);)
                if (line.find("-- Waiting for lock by \"") == std::string::npos)
                    rest += line + "\n";
            EXPECT_EQ(statuses[i], 0) << "hdstub " << i;
            EXPECT_EQ(rest, stub.out) << i;
        }
        if (HasFailure())
            return;
    }
    std::string back;
    for (int round = 0; round < rounds; round++)
        for (int u = 0; u < 3; u++)
            for (const std::string &file : files) {
                std::string r = "r" + std::to_string(round), a = "a" + std::to_string(u),
                            b = "b" + std::to_string(u);
                back += entry("db2/" + r + a + "/" + file, 2, "plain/back/" + r + a + file, 0);
                back += entry("db/" + r + b + "/" + file, 2, "plain/back/" + r + b + file, 0);
            }
    ASSERT_EQ(f.hdclone(back).status, 0) << f.log();
    for (int round = 0; round < rounds; round++)
        for (int u = 0; u < 3; u++)
            for (const std::string &file : files)
                for (const char *side : {"a", "b"}) {
                    std::string unit = side + std::to_string(u), r = "r" + std::to_string(round);
                    EXPECT_EQ(read_file(f.d.path("plain/back/" + r + unit + file)),
                              content(unit, file));
                    EXPECT_EQ(read_file(f.d.path("plain/" + r + unit + "/" + file)),
                              content(unit, file));
                }
}

// The copies into a database are committed a few units at a time.  When
// the disk fills during them, every file that is not stored is logged and
// every file that is not logged is stored, whole.  Files of a few pages
// are written to the database only by the commit itself: when that fails,
// every unit of it is lost, and the log names them all.
TEST(Hdclone, AFullDiskDuringAUnitLogsEveryFileNotStored)
{
    Fixture f;
    std::string big, pages;
    for (int i = 0; i < 300000; i++)
        big += (char)(i * 13 % 251);
    for (int i = 0; i < 5000; i++)
        pages += (char)(i * 7 % 241);
    fsys::create_directories(f.d.path("plain/u"));
    write_file(f.d.path("plain/u/big"), big);
    write_file(f.d.path("plain/u/pages"), pages);
    write_file(f.d.path("plain/u/small"), "small\n");
    ASSERT_EQ(f.hdclone(entry("plain/u/small", 0, "db/w/old", 2)).status, 0) << f.log();
    const std::vector<std::string> mixed{"plain/u/small", "plain/u/big", "plain/u/small",
                                         "plain/u/big"},
        paged(4, "plain/u/pages");
    const struct {
        rlim_t room;
        const std::vector<std::string> &from;
        bool commit_fails; // no line fails on its own
    } rows[] = {
        {20000, mixed, false}, {200000, mixed, false}, {400000, mixed, false}, {1000, paged, true}};
    for (const auto &row : rows) {
        const rlim_t room = row.room;
        const std::vector<std::string> &from = row.from;
        SCOPED_TRACE(room);
        // Units of their own each round: a file stored in an earlier round
        // would keep its bytes when this one's copy fails.
        const std::string round = std::to_string(room);
        const std::vector<std::string> files{"db/v" + round + "/a", "db/v" + round + "/b",
                                             "db/w" + round + "/c", "db/w" + round + "/d"};
        std::string spec;
        for (size_t i = 0; i < files.size(); i++)
            spec += entry(from[i], 0, files[i], 2);
        write_file(f.d.path("spec"), spec);
        rlim_t limit = fsys::file_size(f.d.path("db/lib.kdb")) + room;
        RunResult r = run(f.d.dir(), "hdclone", {"spec", "err.log"}, f.env, -1, "", limit);
        EXPECT_EQ(r.status, 1) << f.log();
        std::string log = f.log(), back;
        // The reason is the file-size limit, not an I/O error.
        EXPECT_NE(log.find("errno = EFBIG"), std::string::npos) << log;
        EXPECT_EQ(log.find("errno = EIO"), std::string::npos) << log;
        const std::string lost =
            "failed: no unit of it is stored (units \"v" + round + "\", \"w" + round + "\").\n";
        if (row.commit_fails) {
            EXPECT_NE(log.find(lost), std::string::npos) << log;
        }
        for (size_t i = 0; i < files.size(); i++)
            back += entry(files[i], 2, "plain/back/" + std::to_string(i), 0);
        back += entry("db/w/old", 2, "plain/back/old", 0);
        fsys::remove_all(f.d.path("plain/back"));
        f.hdclone(back);
        for (size_t i = 0; i < files.size(); i++) {
            bool logged = log.find("\"" + files[i] + "\"") != std::string::npos;
            std::string got = exists(f.d.path("plain/back/" + std::to_string(i)))
                                  ? read_file(f.d.path("plain/back/" + std::to_string(i)))
                                  : "<absent>";
            if (logged)
                EXPECT_EQ(got, "<absent>") << files[i] << "\n" << log;
            else
                EXPECT_TRUE(got == read_file(f.d.path(from[i]))) << files[i] << "\n" << log;
        }
        EXPECT_EQ(read_file(f.d.path("plain/back/old")), "small\n");
        fsys::remove_all(f.d.path("plain/back"));
        f.hdclone(entry("plain/u/small", 0, "db/v/x", 2)); /* the next run goes in */
        EXPECT_EQ(f.log(), "");
    }
}

// The copies into a library database are committed a few units at a time
// (one commit for many small units, where each unit used to be a commit of
// its own, with its syncs), and never with a unit split between two
// commits, so that a crash leaves each unit whole or absent: among the
// statements hdclone runs (KVO_TRACE_SQL), each commit follows the last
// file of a unit.
TEST(Hdclone, CommitsComeAtUnitEndsAFewUnitsAtATime)
{
    Fixture f;
    fsys::create_directories(f.d.path("plain/s"));
    write_file(f.d.path("plain/s/a"), "a file\n");
    std::string spec;
    std::set<int> unit_ends;
    int files = 0;
    const int units = 40;
    for (int u = 0; u < units; u++) {
        for (int i = 0; i <= u % 3; i++, files++)
            spec += entry("plain/s/a", 0, "db/u" + std::to_string(u) + "/f" + std::to_string(i), 2);
        unit_ends.insert(files);
    }
    write_file(f.d.path("spec"), spec);
    std::map<std::string, std::string> env = f.env;
    env["KVO_TRACE_SQL"] = "1";
    RunResult r = run(f.d.dir(), "hdclone", {"spec", "err.log"}, env);
    ASSERT_EQ(r.status, 0) << f.log();
    std::istringstream said(r.out);
    std::vector<int> commits;
    int stored = 0;
    for (std::string line; std::getline(said, line);) {
        if (line.find("SQL: INSERT OR REPLACE INTO directory") != std::string::npos)
            stored++;
        else if (line.find("SQL: COMMIT;") != std::string::npos && stored > 0 &&
                 (commits.empty() || commits.back() != stored))
            commits.push_back(stored);
    }
    ASSERT_FALSE(commits.empty()) << r.out.substr(0, 2000);
    EXPECT_EQ(commits.back(), files);
    for (int at : commits)
        EXPECT_TRUE(unit_ends.count(at)) << "a commit after " << at << " files splits a unit";
    EXPECT_LE(commits.size(), (size_t)units / 5) << commits.size() << " commits";
    std::string back;
    for (int u = 0; u < units; u++)
        for (int i = 0; i <= u % 3; i++)
            back += entry("db/u" + std::to_string(u) + "/f" + std::to_string(i), 2,
                          "plain/back/" + std::to_string(u) + "." + std::to_string(i), 0);
    ASSERT_EQ(f.hdclone(back).status, 0) << f.log();
    EXPECT_EQ(read_file(f.d.path("plain/back/39.0")), "a file\n");
}

// A unit whose lines are not next to each other in the copy-spec is never split
// between two commits: killed while it reads the unit's last source, after
// an earlier commit would have been due (the batch had lasted past its
// quarter second at the other unit's line), hdclone leaves both files of
// u1 or neither.
TEST(Hdclone, AUnitWhoseLinesStandApartIsNeverSplitBetweenCommits)
{
    Fixture f;
    fsys::create_directories(f.d.path("plain/s"));
    write_file(f.d.path("plain/s/a"), "a file\n");
    ASSERT_EQ(mkfifo(f.d.path("p1").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(f.d.path("p2").c_str(), 0600), 0);
    write_file(f.d.path("spec"), entry("plain/s/a", 0, "db/u1/f1", 2) +
                                     entry("p1", 0, "db/u2/f1", 2) + entry("p2", 0, "db/u1/f2", 2));
    {
        Background cut(f, "spec", "err.log");
        int p1 = writer_of(f.d.path("p1"));
        ASSERT_GE(p1, 0) << "hdclone never opened p1";
        usleep(400000);
        ASSERT_EQ(write(p1, "p1\n", 3), 3);
        close(p1);
        int p2 = writer_of(f.d.path("p2"));
        ASSERT_GE(p2, 0) << "hdclone never opened p2";
        cut.kill_now();
        close(p2);
    }
    f.hdclone(entry("db/u1/f1", 2, "plain/back/f1", 0) + entry("db/u1/f2", 2, "plain/back/f2", 0));
    EXPECT_EQ(exists(f.d.path("plain/back/f1")), exists(f.d.path("plain/back/f2"))) << f.log();

    // Run whole, the failures are logged in the order of the copy-spec's
    // lines, and a unit with a line that failed stores none of its files.
    write_file(f.d.path("plain/s/b"), "b file\n");
    RunResult r = f.hdclone(
        entry("plain/s/a", 0, "db/v1/f1", 2) + entry("plain/s/missing1", 0, "db/v1/f2", 2) +
        entry("plain/s/missing2", 0, "plain/out/x", 0) + entry("plain/s/b", 0, "db/v2/f1", 2) +
        entry("plain/s/missing3", 0, "db/v2/f2", 2) + entry("plain/s/b", 0, "db/v1/f3", 2));
    EXPECT_EQ(r.status, 1);
    std::string log = f.log();
    size_t m1 = log.find("missing1"), m2 = log.find("missing2"), m3 = log.find("missing3");
    EXPECT_TRUE(m1 < m2 && m2 < m3 && m3 != std::string::npos) << log;
    for (const char *file : {"db/v1/f1", "db/v1/f3", "db/v2/f1"}) {
        EXPECT_NE(log.find(std::string("\"") + file + "\" not copied"), std::string::npos) << log;
        f.hdclone(entry(file, 2, "plain/back/v", 0));
        EXPECT_FALSE(exists(f.d.path("plain/back/v"))) << file;
    }

    // A line that reads what a line before it writes gets those bytes,
    // though that line's commit is still to come; and a unit open from
    // the first line to the last holds a commit of every line between.
    std::string spec = entry("plain/s/b", 0, "db/w1/f1", 2) +
                       entry("db/w1/f1", 2, "plain/back/dep", 0) +
                       entry("db/w1/f1", 2, "db/w2/f1", 2);
    for (int i = 0; i < 1500; i++)
        spec += entry("plain/s/a", 0, "db/x" + std::to_string(i) + "/f", 2);
    spec += entry("plain/s/a", 0, "db/w1/f2", 2);
    ASSERT_EQ(f.hdclone(spec).status, 0) << f.log().substr(0, 2000);
    EXPECT_EQ(read_file(f.d.path("plain/back/dep")), "b file\n");
    ASSERT_EQ(f.hdclone(entry("db/w2/f1", 2, "plain/back/w2", 0) +
                        entry("db/x1499/f", 2, "plain/back/x", 0) +
                        entry("db/w1/f2", 2, "plain/back/w1f2", 0))
                  .status,
              0)
        << f.log();
    EXPECT_EQ(read_file(f.d.path("plain/back/w2")), "b file\n");
    EXPECT_EQ(read_file(f.d.path("plain/back/x")), "a file\n");
}

// A unit whose read fails part-way (a source that cannot be opened, one
// that cannot be read, no room left to hold what was read) stores none of
// its files: the old unit stays whole, and each of its lines is logged.
TEST(Hdclone, AUnitWhoseReadFailsPartWayLeavesTheOldUnitWhole)
{
    Fixture f;
    fsys::create_directories(f.d.path("plain/adir"));
    const std::vector<std::string> files{"f1", "f2", "f3"};
    const std::string old_spec = f.old_and_new(files);
    std::string big(300000, 'b');
    write_file(f.d.path("plain/new/big"), big);
    struct Row {
        const char *what;
        std::string source; // of f2
        bool limited;       // the files written can grow by 100 KB only
    } rows[] = {
        {"a source that cannot be opened", "plain/new/missing", false},
        {"a source that cannot be read", "plain/adir", false},
        {"no room for what was read", "plain/new/big", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(f.hdclone(old_spec).status, 0) << f.log();
        std::string spec =
            entry("plain/new/f1", 0, "db/u/f1", 2) + entry(row.source, 0, "db/u/f2", 2) +
            entry("plain/new/f3", 0, "db/u/f3", 2) + entry("plain/new/f1", 0, "db/other/f1", 2);
        write_file(f.d.path("spec"), spec);
        rlim_t limit =
            row.limited ? fsys::file_size(f.d.path("db/lib.kdb")) + 100000 : RLIM_INFINITY;
        RunResult r = run(f.d.dir(), "hdclone", {"spec", "err.log"}, f.env, -1, "", limit);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(
                      "hdclone: 3 of 4 lines failed; the reasons are in err.log; the first:\n", 0),
                  0u)
            << r.err;
        std::string log = f.log();
        EXPECT_NE(log.find("\"db/u/f1\" not copied: its unit's file \"db/u/f2\" failed"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("\"db/u/f3\" not copied"), std::string::npos) << log;
        std::string back;
        for (const std::string &file : files)
            back += entry("db/u/" + file, 2, "plain/back/" + file, 0);
        fsys::remove_all(f.d.path("plain/back"));
        ASSERT_EQ(f.hdclone(back + entry("db/other/f1", 2, "plain/back/other", 0)).status, 0)
            << f.log();
        for (const std::string &file : files)
            EXPECT_EQ(read_file(f.d.path("plain/back/" + file)), "old " + file + "\n") << file;
        EXPECT_EQ(read_file(f.d.path("plain/back/other")), "new f1\n");
    }
}

// A unit stays whole whatever fails while its commit is made: the n-th
// read of the spool failing (each of the commit's reads in turn) leaves
// one of the two units of the commit as it was, its file logged, and the
// other stored new, whole.
TEST(Hdclone, AFailedSpoolReadInsideTheCommitKeepsItsUnitWhole)
{
    Fixture f;
    fsys::create_directories(f.d.path("plain/new"));
    const std::vector<std::string> files{"f1", "f2", "f3"};
    for (const std::string &file : files)
        write_file(f.d.path("plain/new/" + file), std::string(10000, file[1]) + " new\n");
    write_file(f.d.path("plain/old"), "old\n");
    auto units = [](const std::string &tag) {
        return std::vector<std::string>{"u" + tag, "v" + tag};
    };
    auto spec_of = [&](const std::string &tag) {
        std::string spec;
        for (const std::string &unit : units(tag))
            for (const std::string &file : files)
                spec += entry("plain/new/" + file, 0, "db/" + unit + "/" + file, 2);
        return spec;
    };
    std::map<std::string, std::string> env = f.env;
    env["LD_PRELOAD"] = KVO_FAIL_SPOOL_READ_LIB;
    env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    env["KVO_SPOOL_READS"] = f.d.path("reads");
    write_file(f.d.path("spec"), spec_of("count"));
    ASSERT_EQ(run(f.d.dir(), "hdclone", {"spec", "err.log"}, env).status, 0) << f.log();
    const int reads = std::stoi(read_file(f.d.path("reads")));
    ASSERT_GE(reads, 6) << "the commit reads each file from the spool";
    std::string seed;
    for (int n = 1; n <= reads; n++)
        for (const std::string &unit : units(std::to_string(n)))
            for (const std::string &file : files)
                seed += entry("plain/old", 0, "db/" + unit + "/" + file, 2);
    ASSERT_EQ(f.hdclone(seed).status, 0) << f.log();
    std::vector<std::string> logs(reads + 1);
    std::string back;
    for (int n = 1; n <= reads; n++) {
        SCOPED_TRACE("read " + std::to_string(n) + " of " + std::to_string(reads) + " fails");
        const std::string tag = std::to_string(n);
        env["KVO_FAIL_SPOOL_READ"] = tag;
        write_file(f.d.path("spec"), spec_of(tag));
        RunResult r = run(f.d.dir(), "hdclone", {"spec", "err.log"}, env);
        EXPECT_EQ(r.status, 1);
        logs[n] = f.log();
        EXPECT_NE(logs[n].find("errno = EIO"), std::string::npos) << logs[n];
        for (const std::string &unit : units(tag))
            for (const std::string &file : files)
                back +=
                    entry("db/" + unit + "/" + file, 2, "plain/back" + tag + "/" + unit + file, 0);
    }
    // One run reads every case back: the library as each failed commit left it.
    ASSERT_EQ(f.hdclone(back).status, 0) << f.log();
    for (int n = 1; n <= reads; n++) {
        SCOPED_TRACE("read " + std::to_string(n) + " of " + std::to_string(reads) + " fails");
        const std::string tag = std::to_string(n), &log = logs[n];
        int stored = 0;
        for (const std::string &unit : units(tag)) {
            std::string first = read_file(f.d.path("plain/back" + tag + "/" + unit + "f1"));
            bool fresh = first != "old\n";
            stored += fresh;
            for (const std::string &file : files) {
                std::string got = read_file(f.d.path("plain/back" + tag + "/" + unit + file));
                EXPECT_EQ(got, fresh ? read_file(f.d.path("plain/new/" + file)) : "old\n")
                    << unit << " is split";
                EXPECT_EQ(log.find("\"db/" + unit + "/" + file + "\"") == std::string::npos, fresh)
                    << unit << "/" << file << "\n"
                    << log;
            }
        }
        EXPECT_EQ(stored, 1) << log;
    }
}

// A spool that cannot be emptied after a commit is let go for a new one:
// it does not grow by every commit's bytes (until a full disk failed a
// later unit).  Three rounds of 256 files, each a commit of its own or
// more; the commits read the spool no farther than one round's bytes.
TEST(Hdclone, ASpoolThatCannotBeEmptiedDoesNotGrowPastACommit)
{
    Fixture f;
    fsys::create_directories(f.d.path("plain/src"));
    const int kFiles = 256, kSize = 4000;
    std::string spec, back;
    for (int round = 0; round < 3; round++)
        for (int i = 0; i < kFiles; i++) {
            const std::string name = "f" + std::to_string(i);
            const std::string unit = "db/r" + std::to_string(round) + "u" + std::to_string(i);
            if (round == 0)
                write_file(f.d.path("plain/src/" + name), std::string(kSize, 'a' + i % 26));
            spec += entry("plain/src/" + name, 0, unit + "/f", 2);
            if (i % 51 == 0)
                back += entry(unit + "/f", 2, "plain/back/r" + std::to_string(round) + name, 0);
        }
    write_file(f.d.path("spec"), spec);
    std::map<std::string, std::string> env = f.env;
    env["LD_PRELOAD"] = KVO_FAIL_SPOOL_READ_LIB;
    env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    env["KVO_FAIL_SPOOL_TRUNCATE"] = "1";
    env["KVO_SPOOL_READS"] = f.d.path("reads");
    RunResult r = run(f.d.dir(), "hdclone", {"spec", "err.log"}, env);
    ASSERT_EQ(r.status, 0) << r.err << f.log();
    std::istringstream reads(read_file(f.d.path("reads")));
    long count = 0;
    long long farthest = -1;
    reads >> count >> farthest;
    EXPECT_GE(count, 3 * kFiles);
    EXPECT_GT(farthest, 0);
    EXPECT_LE(farthest, (long long)kFiles * kSize) << "the spool kept every commit's bytes";
    ASSERT_EQ(f.hdclone(back).status, 0) << f.log();
    for (int round = 0; round < 3; round++)
        for (int i = 0; i < kFiles; i += 51) {
            const std::string name = "f" + std::to_string(i);
            EXPECT_EQ(read_file(f.d.path("plain/back/r" + std::to_string(round) + name)),
                      read_file(f.d.path("plain/src/" + name)));
        }
}

// A line the store refuses outright (a file onto itself, the database
// read as a plain file into itself) is refused before its unit's other
// lines are written: the unit stays as it was, and every line's reason is
// in the log, the first also on standard error.
TEST(Hdclone, ALineTheStoreRefusesKeepsItsUnitWholeAndIsLogged)
{
    Fixture f;
    const std::vector<std::string> files{"f1.dat", "f2.dat", "f3.dat"};
    const std::string old_spec = f.old_and_new(files);
    struct Row {
        std::string line, reason;
    } rows[] = {
        {entry("db/u/f2.dat", 2, "db/u/f2.dat", 2), "are the same file"},
        {entry("db/lib.kdb", 0, "db/u/f2.dat", 2), "is the file that holds"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        ASSERT_EQ(f.hdclone(old_spec).status, 0) << f.log();
        RunResult r = f.hdclone(entry("plain/new/f1.dat", 0, "db/u/f1.dat", 2) + row.line +
                                entry("plain/new/f3.dat", 0, "db/u/f3.dat", 2));
        EXPECT_EQ(r.status, 1);
        const std::string log = f.log();
        EXPECT_NE(log.find(row.reason), std::string::npos) << log;
        for (const char *other : {"db/u/f1.dat", "db/u/f3.dat"})
            EXPECT_NE(log.find(std::string("\"") + other + "\" not copied"), std::string::npos)
                << log;
        const std::string head =
            "hdclone: 3 of 3 lines failed; the reasons are in err.log; the first:\n";
        EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
        EXPECT_GT(r.err.size(), head.size()) << "the first reason is missing";
        EXPECT_EQ(log.rfind(r.err.substr(head.size()), 0), 0u) << r.err << log;
        std::string back;
        for (const std::string &file : files)
            back += entry("db/u/" + file, 2, "plain/back/" + file, 0);
        ASSERT_EQ(f.hdclone(back).status, 0) << f.log();
        for (const std::string &file : files)
            EXPECT_EQ(read_file(f.d.path("plain/back/" + file)), "old " + file + "\n");
    }
    // A plain file copied onto itself says why too.
    RunResult r = f.hdclone(entry("plain/new/f1.dat", 0, "plain/new/f1.dat", 0));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(f.log().find("are the same file"), std::string::npos) << f.log();
    EXPECT_EQ(read_file(f.d.path("plain/new/f1.dat")), "new f1.dat\n");
}

// A line that reads what a line before it writes, before that line's
// commit, is not copied when that line is not stored: a plain destination
// keeps its old content (its line waits for the commit, which a full disk
// fails), and a unit of the same or another database is not stored.
TEST(Hdclone, ALineNeverOutlivesTheLineItReadFrom)
{
    Fixture f;
    ASSERT_EQ(run(f.d.dir(), "hdnew", {"-experimentaldb", "db2"}, f.env).status, 0);
    fsys::create_directories(f.d.path("plain/s"));
    const size_t big = 600000;
    std::string content;
    for (size_t i = 0; i < big; i++)
        content += (char)(i * 11 % 251);
    write_file(f.d.path("plain/s/big"), content);
    write_file(f.d.path("plain/s/a"), "a file\n");
    ASSERT_EQ(f.hdclone(entry("plain/s/a", 0, "db/old/f", 2)).status, 0) << f.log();
    struct Row {
        const char *what;
        std::string spec;
        bool full; // the disk fills at the commit
        std::vector<std::string> not_there, plain_kept;
    } rows[] = {
        {"a plain line chained from a commit that a full disk fails",
         entry("plain/s/big", 0, "db/u/f.dat", 2) + entry("db/u/f.dat", 2, "db/c/x.dat", 2) +
             entry("db/c/x.dat", 2, "plain/z", 0),
         true,
         {"db/u/f.dat", "db/c/x.dat"},
         {"plain/z"}},
        {"a unit of the same database chained from a unit whose read fails",
         entry("plain/s/a", 0, "db/u1/f1", 2) + entry("db/u1/f1", 2, "db/w1/g", 2) +
             entry("plain/s/missing", 0, "db/u1/f2", 2) + entry("db/w1/g", 2, "plain/zz", 0),
         false,
         {"db/u1/f1", "db/w1/g"},
         {"plain/zz"}},
        {"a unit of another database chained from a unit whose read fails",
         entry("plain/s/a", 0, "db/u2/f1", 2) + entry("db/u2/f1", 2, "db2/w2/g", 2) +
             entry("plain/s/missing", 0, "db/u2/f2", 2),
         false,
         {"db/u2/f1", "db2/w2/g"},
         {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        for (const std::string &kept : row.plain_kept)
            write_file(f.d.path(kept), "old z\n");
        write_file(f.d.path("spec"), row.spec);
        // The spool holds the file twice; the database cannot grow by as much.
        rlim_t limit = row.full ? 2 * big + 20000 : RLIM_INFINITY;
        RunResult r = run(f.d.dir(), "hdclone", {"spec", "err.log"}, f.env, -1, "", limit);
        EXPECT_EQ(r.status, 1);
        const std::string log = f.log();
        for (const std::string &kept : row.plain_kept) {
            EXPECT_EQ(read_file(f.d.path(kept)), "old z\n") << log;
            EXPECT_NE(log.find("\"" + kept + "\" not copied: its source"), std::string::npos)
                << log;
        }
        for (const std::string &absent : row.not_there) {
            EXPECT_NE(log.find("\"" + absent + "\""), std::string::npos) << log;
            fsys::remove(f.d.path("plain/back"));
            f.hdclone(entry(absent, 2, "plain/back", 0));
            EXPECT_FALSE(exists(f.d.path("plain/back"))) << absent << " was stored";
        }
    }
}

// Units that read each other's new files across two databases, or through
// a plain file, cannot be stored one before the other: they fail, and a
// line that reads one of them fails with them, but no other line of the
// run.  Rows: the round of unit u of db and unit v of db2; what only waits
// behind it: a unit w of plain files, a plain file t2 written from w that
// waits in line behind t1, written from the round, and a unit y of db2 that
// reads t2; and the round of unit p of db2 through the plain file t3.
TEST(Hdclone, UnitsReadingEachOthersFilesFailAlone)
{
    Fixture f;
    ASSERT_EQ(run(f.d.dir(), "hdnew", {"-experimentaldb", "db2"}, f.env).status, 0);
    fsys::create_directories(f.d.path("plain/s"));
    write_file(f.d.path("plain/s/a"), "a file\n");
    write_file(f.d.path("plain/s/b"), "b file\n");
    const struct {
        const char *source;
        int source_kind;
        const char *destination;
        int destination_kind;
        const char *said; // in the log; none when stored (from plain/s/b)
    } rows[] = {
        {"plain/s/a", 0, "db/u/f", 2, "its unit's file \"db/u/f2\" failed"},
        {"plain/s/a", 0, "db2/v/g", 2, "its unit's file \"db2/v/g2\" failed"},
        {"db2/v/g", 2, "db/u/f2", 2, "what it reads can be stored only after it"},
        {"db/u/f", 2, "db2/v/g2", 2, "what it reads can be stored only after it"},
        {"db/u/f", 2, "plain/t1", 0, "its source \"db/u/f\" was to be written by line 1"},
        {"plain/s/b", 0, "db/w/x", 2, nullptr},
        {"db/w/x", 2, "plain/t2", 0, nullptr},
        {"plain/t2", 0, "db2/y/z", 2, nullptr},
        {"plain/s/a", 0, "db2/p/f", 2, "its unit's file \"db2/p/g\" failed"},
        {"db2/p/f", 2, "plain/t3", 0, "its source \"db2/p/f\" was to be written by line 9"},
        {"plain/t3", 0, "db2/p/g", 2, "what it reads can be stored only after it"},
    };
    std::string spec;
    for (const auto &row : rows) {
        spec += entry(row.source, row.source_kind, row.destination, row.destination_kind);
        if (row.destination_kind == 0)
            write_file(f.d.path(row.destination), "old\n");
    }
    EXPECT_EQ(f.hdclone(spec).status, 1);
    const std::string log = f.log();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.destination);
        const std::string dest = "\"" + std::string(row.destination) + "\" not copied: ";
        size_t at = log.find(dest);
        if (row.said) {
            ASSERT_NE(at, std::string::npos) << log;
            EXPECT_EQ(log.compare(at + dest.size(), strlen(row.said), row.said), 0) << log;
        } else {
            EXPECT_EQ(log.find("\"" + std::string(row.destination) + "\""), std::string::npos)
                << log;
        }
        std::string got = f.d.path(row.destination);
        if (row.destination_kind == 2) {
            got = f.d.path("plain/back");
            fsys::remove(got);
            f.hdclone(entry(row.destination, 2, "plain/back", 0), "back.log");
        }
        EXPECT_EQ(exists(got) ? read_file(got) : "",
                  row.said ? (row.destination_kind == 0 ? "old\n" : "") : "b file\n");
    }
}

// A database path that names no file of the library (no unit) is no store
// file: a line that reads it is not taken for one that reads what an
// earlier line with such a path writes, and fails for its own reason.
TEST(Hdclone, APathThatNamesNoStoreFileMatchesNoOtherLine)
{
    Fixture f;
    fsys::create_directories(f.d.path("plain/s"));
    write_file(f.d.path("plain/s/a"), "a file\n");
    RunResult r = f.hdclone(entry("plain/s/a", 0, "db/u/f", 2) + entry("db/u/f", 2, "db", 2) +
                            entry("db", 2, "plain/z", 0));
    EXPECT_EQ(r.status, 1);
    const std::string log = f.log();
    EXPECT_NE(log.find("\"db\" in read mode"), std::string::npos) << log;
    EXPECT_EQ(log.find("was to be written by line"), std::string::npos) << log;
    EXPECT_FALSE(exists(f.d.path("plain/z")));
}

// The peak resident memory of one hdclone run, in KB (-1 when it failed):
// its own, measured through the wrapper of child_peak.h.
long hdclone_peak_kb(Fixture &f, const std::string &spec)
{
    write_file(f.d.path("spec"), spec);
    // A sanitizer build keeps freed memory aside for a while (256 MB at
    // most): the measure is of what hdclone holds.
    std::map<std::string, std::string> env = f.env;
    env["ASAN_OPTIONS"] = "quarantine_size_mb=0";
    std::string report = f.d.path("peak.use");
    std::vector<std::string> words =
        testsupport::measured(report, {program("hdclone"), "spec", "err.log"});
    RunResult r = run(f.d.dir(), words[0], {words.begin() + 1, words.end()}, env);
    return r.status == 0 ? testsupport::child_use(report).peak_kb : -1;
}

// A database copy holds no unit in memory, nor a set of interleaved units:
// its peak stays under the bound the README states (48 MB beside what a
// copy of one small file takes) whatever the units' sizes and order, and
// every file arrives whole.
TEST(Hdclone, ADatabaseCopysMemoryStaysFlat)
{
    Fixture f;
    fsys::create_directories(f.d.path("plain/s"));
    // Written a piece at a time: the test holds no 48 MB of its own.
    {
        std::ofstream out(f.d.path("plain/s/big"), std::ios::binary);
        std::string piece(1 << 20, '\0');
        for (int i = 0; i < 48; i++) {
            piece[0] = (char)i;
            out << piece;
        }
    }
    write_file(f.d.path("plain/s/small"), "small\n");
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's shadow and its allocator's own records come on top.
    const long kBoundKb = 64 * 1024;
#else
    const long kBoundKb = 48 * 1024;
#endif
    long floor = hdclone_peak_kb(f, entry("plain/s/small", 0, "db/floor/f", 2));
    ASSERT_GT(floor, 0) << f.log();
    struct Row {
        const char *what;
        std::string spec;
    } rows[] = {
        {"one unit of three files of 48 MB", entry("plain/s/big", 0, "db/one/f1", 2) +
                                                 entry("plain/s/big", 0, "db/one/f2", 2) +
                                                 entry("plain/s/big", 0, "db/one/f3", 2)},
        {"two units whose lines interleave",
         entry("plain/s/big", 0, "db/a/f1", 2) + entry("plain/s/big", 0, "db/b/f1", 2) +
             entry("plain/s/big", 0, "db/a/f2", 2) + entry("plain/s/big", 0, "db/b/f2", 2)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        long peak = hdclone_peak_kb(f, row.spec);
        ASSERT_GT(peak, 0) << f.log();
        std::printf("%s: peak %ld KB, a copy of one small file %ld KB\n", row.what, peak, floor);
        EXPECT_LT(peak - floor, kBoundKb) << row.what;
    }
    fsys::create_directories(f.d.path("plain/back"));
    ASSERT_EQ(f.hdclone(entry("db/one/f3", 2, "plain/back/one", 0) +
                        entry("db/b/f2", 2, "plain/back/b", 0))
                  .status,
              0)
        << f.log();
    const std::string big = read_file(f.d.path("plain/s/big"));
    EXPECT_TRUE(read_file(f.d.path("plain/back/one")) == big);
    EXPECT_TRUE(read_file(f.d.path("plain/back/b")) == big);
}

// A copy reads its source before the database's write lock is taken: while
// one run waits for a slow source (a FIFO nobody writes yet), a second run
// into the same library is done without waiting for it.
TEST(Hdclone, ASlowSourceKeepsNoOtherWriterWaiting)
{
    Fixture f;
    fsys::create_directories(f.d.path("plain/s"));
    write_file(f.d.path("plain/s/a"), "a file\n");
    ASSERT_EQ(mkfifo(f.d.path("slow").c_str(), 0600), 0);
    write_file(f.d.path("spec1"),
               entry("plain/s/a", 0, "db/u0/f", 2) + entry("slow", 0, "db/u1/f", 2));
    write_file(f.d.path("spec2"), entry("plain/s/a", 0, "db/v/f", 2));
    Background slow(f, "spec1", "err1.log");
    int w = writer_of(f.d.path("slow"));
    ASSERT_GE(w, 0) << "hdclone never opened its source";
    std::vector<int> statuses = run_at_once(
        1,
        [&](int) {
            RunResult r = run(f.d.dir(), "hdclone", {"spec2", "err2.log"}, f.env);
            write_file(f.d.path("out2"), r.out);
            return r;
        },
        60);
    EXPECT_EQ(statuses[0], 0) << "the second run waited for the first one's source";
    EXPECT_EQ(read_file(f.d.path("out2")), "");
    ASSERT_EQ(write(w, "slow\n", 5), 5);
    close(w);
    EXPECT_EQ(slow.wait(), 0) << read_file(f.d.path("err1.log"));
    ASSERT_EQ(
        f.hdclone(entry("db/u1/f", 2, "plain/back/u1", 0) + entry("db/v/f", 2, "plain/back/v", 0))
            .status,
        0)
        << f.log();
    EXPECT_EQ(read_file(f.d.path("plain/back/u1")), "slow\n");
    EXPECT_EQ(read_file(f.d.path("plain/back/v")), "a file\n");
}

// On a nearly full disk (a small tmpfs with a few pages to spare) a rewrite
// of an archive's last member either ends 0 with nothing in the log and the
// new bytes in place, or ends 1 with the reason logged and the old bytes
// kept: never 0 beside a failure in the log (the step that moves the new
// member down costs room only, and is no failure of the copy).
TEST(Hdclone, ANearlyFullDiskNeverEndsZeroBesideAFailure)
{
    Fixture f;
    const std::string mnt = f.d.path("mnt");
    fsys::create_directories(mnt);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=512k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << strerror(errno) << "; needs root)";
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{mnt};
    ASSERT_EQ(run(f.d.dir(), "hdnew", {"-archive", mnt + "/L"}, f.env).status, 0);
    // The archive ends just short of a page: the new member takes a page
    // more, and moving it past its own bytes another.
    std::string before(1000, 'o'), after(3001, 'n');
    for (size_t i = 0; i < before.size(); i++)
        before[i] = (char)('a' + i % 23), after[i] = (char)('A' + i % 19);
    fsys::create_directories(f.d.path("plain/s"));
    write_file(f.d.path("plain/s/before"), before);
    write_file(f.d.path("plain/s/after"), after);
    write_file(f.d.path("plain/s/a"), std::string(9976, 'a'));
    const std::string member = mnt + "/L/u2/f1.dat";
    std::set<int> statuses;
    for (off_t spare = 0; spare <= 20480; spare += 2048) {
        SCOPED_TRACE("spare " + std::to_string(spare));
        fsys::remove(mnt + "/L/u2");
        ASSERT_EQ(f.hdclone(entry("plain/s/a", 0, mnt + "/L/u2/a.dat", 1) +
                            entry("plain/s/before", 0, member, 1))
                      .status,
                  0)
            << f.log();
        // Fill the disk, then free what is to spare.
        int fill = open((mnt + "/fill").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fill, 0);
        std::string block(4096, 'x');
        while (write(fill, block.data(), block.size()) > 0) {
        }
        ASSERT_EQ(ftruncate(fill, lseek(fill, 0, SEEK_END) > spare
                                      ? lseek(fill, 0, SEEK_END) - spare
                                      : 0),
                  0);
        close(fill);
        RunResult r = f.hdclone(entry("plain/s/after", 0, member, 1));
        std::string log = f.log();
        fsys::remove(mnt + "/fill");
        statuses.insert(r.status);
        EXPECT_EQ(r.status == 0, log.empty()) << r.status << ": " << log;
        fsys::remove(f.d.path("plain/back"));
        ASSERT_EQ(f.hdclone(entry(member, 1, "plain/back", 0)).status, 0) << f.log();
        EXPECT_TRUE(read_file(f.d.path("plain/back")) == (r.status == 0 ? after : before))
            << r.status;
    }
    EXPECT_EQ(statuses, (std::set<int>{0, 1})) << "the spares did not reach both ends";
}

// Every page of a small library database (one file of 30,000 bytes, in
// four blocks) damaged in turn, 16 bytes of 0xA5 over its head and over the
// start of its cells, and the file copied out into each form: every copy is
// whole and right, or refused (status 1, nothing at its destination) with
// the damage as its reason, never "No such file or directory".  (The bytes
// of a block's data carry no check of their own in the database's format:
// damage there is not part of the table.)
TEST(Hdclone, ADamagedDatabaseIsReadWholeOrRefused)
{
    Fixture f;
    ASSERT_EQ(run(f.d.dir(), "hdnew", {"-experimentaldb", "db2"}, f.env).status, 0);
    std::string content;
    for (int i = 0; i < 30000; i++)
        content += (char)(i * 7 % 253);
    fsys::create_directories(f.d.path("plain/s"));
    fsys::create_directories(f.d.path("plain/out"));
    write_file(f.d.path("plain/s/f.dat"), content);
    ASSERT_EQ(f.hdclone(entry("plain/s/f.dat", 0, "db/u/f.dat", 2)).status, 0) << f.log();
    const std::vector<testsupport::DbDamage> damages =
        testsupport::db_damages(read_file(f.d.path("db/lib.kdb")));
    ASSERT_GE(damages.size(), 12u);
    struct Case {
        std::string where, n, log;
        int status;
    };
    std::vector<Case> cases;
    std::string back;
    for (const testsupport::DbDamage &damage : damages) {
        write_file(f.d.path("db/lib.kdb"), damage.bytes);
        const std::string n = std::to_string(cases.size());
        std::string spec = entry("db/u/f.dat", 2, "plain/out/" + n, 0);
        for (int kind : {1, 2}) {
            const std::string to = (kind == 1 ? "arch/d" : "db2/d") + n + "/x";
            spec += entry("db/u/f.dat", 2, to, kind);
            back += entry(to, kind, "plain/out/" + n + "." + std::to_string(kind), 0);
        }
        RunResult r = f.hdclone(spec);
        cases.push_back({damage.where, n, f.log(), r.status});
    }
    // One run reads back what each case stored in the archive and the
    // database (a refused line stored nothing there: its line fails).
    f.hdclone(back);
    int refused = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where);
        size_t absent = 0;
        for (const std::string &got :
             {"plain/out/" + c.n, "plain/out/" + c.n + ".1", "plain/out/" + c.n + ".2"}) {
            if (!exists(f.d.path(got)))
                absent++;
            else
                EXPECT_TRUE(read_file(f.d.path(got)) == content)
                    << got << ": " << read_file(f.d.path(got)).size() << " bytes, status "
                    << c.status << "\n"
                    << c.log;
        }
        if (absent == 0) {
            EXPECT_EQ(c.status, 0) << c.log;
            continue;
        }
        refused++;
        EXPECT_EQ(c.status, 1) << c.log;
        EXPECT_NE(c.log.find("damaged"), std::string::npos) << c.log;
        EXPECT_EQ(c.log.find("ENOENT"), std::string::npos) << c.log;
    }
    std::printf("%zu damaged copies, %d refused\n", cases.size(), refused);
}

// A write beside a damaged page of a library database must not carry the
// damage into other units' rows: a database of 109 units of two files each
// (its rows filling a page), each page damaged at its head and at its first
// cell and the directory's row page at many of its cells, 16 bytes of 0xA5,
// and then one write: a new unit, a rewrite of a file, a new file in a
// unit.  Every file that read whole before the write still reads whole
// after it, or the write is refused (status 1) with the damage as its
// reason in the log and the database left byte for byte.  Each damaged
// copy is a library of its own, so that three runs read, write and read
// all of them.
TEST(Hdclone, AWriteIntoADamagedDatabaseSpreadsNoDamage)
{
    Fixture f;
    const int units = 109;
    fsys::create_directories(f.d.path("plain/s"));
    std::string spec;
    std::vector<std::string> files, contents;
    for (int u = 1; u <= units; u++)
        for (const char *name : {"a", "b"}) {
            std::string file = "u" + std::to_string(u) + "/" + name + ".dat", text;
            // As long as base64 makes 200 to 1100 bytes (76 a line).
            int bytes = (200 + u * 37 % 900 + 2) / 3 * 4;
            for (int i = 0; i < bytes + (bytes + 75) / 76; i++)
                text += (char)('!' + (i * 7 + u) % 90);
            write_file(f.d.path("plain/s/" + std::to_string(files.size())), text);
            spec += entry("plain/s/" + std::to_string(files.size()), 0, "db/" + file, 2);
            files.push_back(file);
            contents.push_back(text);
        }
    ASSERT_EQ(f.hdclone(spec).status, 0) << f.log();
    const std::string db = read_file(f.d.path("db/lib.kdb"));
    std::vector<testsupport::DbDamage> damages = testsupport::db_damages(db);
    // The directory's rows stand on page 2: damage at every fifth cell and
    // at the last rows' (the lowest on the page, next to its free space).
    const size_t page = 8192,
                 cells = ((unsigned char)db[page + 3] << 8) | (unsigned char)db[page + 4];
    ASSERT_GT(cells, 100u) << "the rows do not stand on page 2";
    for (size_t c = 0; c < cells; c += c % 5 == 0 && c + 8 < cells ? 5 : 1) {
        size_t at = page + (((unsigned char)db[page + 8 + 2 * c] << 8) |
                            (unsigned char)db[page + 9 + 2 * c]);
        testsupport::DbDamage d{"page 2, cell " + std::to_string(c), db};
        d.bytes.replace(at, 16, std::string(16, '\xA5'));
        damages.push_back(d);
    }
    write_file(f.d.path("plain/s/new"), "a new file\n");
    const char *writes[][2] = {
        {"new unit", "unew/x.dat"}, {"rewrite", "u50/a.dat"}, {"new file in a unit", "u50/c.dat"}};
    struct Case {
        std::string where, what, lib;
    };
    std::vector<Case> cases;
    std::string read_spec, write_spec;
    for (const testsupport::DbDamage &damage : damages)
        for (const auto &w : writes) {
            Case c{damage.where, w[0], "d" + std::to_string(cases.size())};
            fsys::copy(f.d.path("db"), f.d.path(c.lib), fsys::copy_options::recursive);
            write_file(f.d.path(c.lib + "/lib.kdb"), damage.bytes);
            for (size_t i = 0; i < files.size(); i++)
                read_spec += entry(c.lib + "/" + files[i], 2, "plain/" + c.lib + "/" + files[i], 0);
            write_spec += entry("plain/s/new", 0, c.lib + "/" + w[1], 2);
            cases.push_back(c);
        }
    // The files of each case that read whole.
    auto read_all = [&] {
        for (const Case &c : cases)
            fsys::remove_all(f.d.path("plain/" + c.lib));
        f.hdclone(read_spec, "read.log");
        std::vector<std::set<size_t>> whole(cases.size());
        for (size_t k = 0; k < cases.size(); k++)
            for (size_t i = 0; i < files.size(); i++) {
                const std::string got = f.d.path("plain/" + cases[k].lib + "/" + files[i]);
                if (exists(got) && read_file(got) == contents[i])
                    whole[k].insert(i);
            }
        return whole;
    };
    const std::vector<std::set<size_t>> before = read_all();
    std::vector<std::string> kept;
    for (const Case &c : cases)
        kept.push_back(read_file(f.d.path(c.lib + "/lib.kdb")));
    RunResult w = f.hdclone(write_spec);
    const std::string log = f.log();
    const std::vector<std::set<size_t>> after = read_all();
    int refused = 0;
    for (size_t k = 0; k < cases.size(); k++) {
        const Case &c = cases[k];
        SCOPED_TRACE(c.where + ", " + c.what);
        // The line that names this library's write in the log, if any.
        const std::string dest = "\"" + c.lib + "/";
        size_t at = log.find(dest);
        std::string said = at == std::string::npos ? "" : log.substr(at, 600);
        std::vector<std::string> lost;
        for (size_t i : before[k])
            if (!after[k].count(i) && files[i] != "u50/a.dat")
                lost.push_back(files[i]);
        if (said.empty()) {
            EXPECT_TRUE(lost.empty()) << lost.size() << " files that read whole before the write"
                                      << " no longer do, the first " << lost[0];
            continue;
        }
        refused++;
        EXPECT_EQ(w.status, 1);
        EXPECT_NE(said.find("damaged"), std::string::npos) << said;
        EXPECT_EQ(said.find("ENOENT"), std::string::npos) << said;
        EXPECT_TRUE(read_file(f.d.path(c.lib + "/lib.kdb")) == kept[k])
            << "the refused write changed the database";
        EXPECT_EQ(after[k], before[k]);
    }
    std::printf("%zu damaged databases written, %d writes refused\n", cases.size(), refused);
}

// The case of the sweep above that spread damage before, in its own runs:
// the last row of the directory's page damaged, then a new unit written.
TEST(Hdclone, AWriteBesideTheLastDamagedRowLosesNoOtherFile)
{
    Fixture f;
    fsys::create_directories(f.d.path("plain/s"));
    std::string spec, back;
    std::vector<std::string> contents;
    for (int u = 1; u <= 109; u++)
        for (const char *name : {"a", "b"}) {
            std::string file = "u" + std::to_string(u) + "/" + name + ".dat", text;
            int bytes = (200 + u * 37 % 900 + 2) / 3 * 4;
            for (int i = 0; i < bytes + (bytes + 75) / 76; i++)
                text += (char)('!' + (i * 7 + u) % 90);
            const std::string n = std::to_string(contents.size());
            write_file(f.d.path("plain/s/" + n), text);
            spec += entry("plain/s/" + n, 0, "db/" + file, 2);
            back += entry("db/" + file, 2, "plain/back/" + n, 0);
            contents.push_back(text);
        }
    ASSERT_EQ(f.hdclone(spec).status, 0) << f.log();
    std::string db = read_file(f.d.path("db/lib.kdb"));
    const size_t page = 8192;
    const size_t cells = ((unsigned char)db[page + 3] << 8) | (unsigned char)db[page + 4];
    const size_t at = page + (((unsigned char)db[page + 8 + 2 * (cells - 1)] << 8) |
                              (unsigned char)db[page + 9 + 2 * (cells - 1)]);
    db.replace(at, 16, std::string(16, '\xA5'));
    write_file(f.d.path("db/lib.kdb"), db);
    auto whole = [&] {
        fsys::remove_all(f.d.path("plain/back"));
        f.hdclone(back, "back.log");
        std::set<size_t> got;
        for (size_t i = 0; i < contents.size(); i++) {
            const std::string path = f.d.path("plain/back/" + std::to_string(i));
            if (exists(path) && read_file(path) == contents[i])
                got.insert(i);
        }
        return got;
    };
    const std::set<size_t> before = whole();
    ASSERT_EQ(before.size(), contents.size() - 1) << "the damage is not in the last row only";
    write_file(f.d.path("plain/s/new"), "a new file\n");
    RunResult w = f.hdclone(entry("plain/s/new", 0, "db/unew/x.dat", 2));
    const std::string log = f.log();
    EXPECT_EQ(whole(), before) << "status " << w.status << ", log: " << log;
    if (w.status != 0) {
        EXPECT_EQ(w.status, 1);
        EXPECT_NE(log.find("is damaged"), std::string::npos) << log;
        EXPECT_TRUE(read_file(f.d.path("db/lib.kdb")) == db);
    }
}

// Reading from a database library that has no database yet finds no file
// and makes no database there (a reader writes nothing).
TEST(Hdclone, AReaderOfALibraryWithoutItsDatabaseMakesNone)
{
    Fixture f;
    ASSERT_EQ(run(f.d.dir(), "hdnew", {"-experimentaldb", "empty"}, f.env).status, 0);
    ASSERT_FALSE(exists(f.d.path("empty/lib.kdb")));
    RunResult r = f.hdclone(entry("empty/u/f", 2, "plain/back/f", 0));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(f.log().rfind("** Error: (7) Failed to open compiler data file \"empty/u/f\"", 0), 0u)
        << f.log();
    EXPECT_FALSE(exists(f.d.path("empty/lib.kdb")));
    EXPECT_FALSE(exists(f.d.path("plain/back/f")));
}

// An archive that cannot grow by a header (a file-size limit, a full
// disk) is reported once, by message 9 in the log: no "INTERNAL ERROR" on
// the terminal for an ordinary failed write.
TEST(Hdclone, AnArchiveThatCannotGrowIsReportedOnce)
{
    Fixture f;
    fsys::create_directories(f.d.path("plain/s"));
    write_file(f.d.path("plain/s/a"), "a file\n");
    ASSERT_EQ(f.hdclone(entry("plain/s/a", 0, "arch/v/f1.dat", 1)).status, 0) << f.log();
    rlim_t size = fsys::file_size(f.d.path("arch/v"));
    for (rlim_t room : {0, 30}) {
        SCOPED_TRACE(room);
        write_file(f.d.path("spec"), entry("plain/s/a", 0, "arch/v/f1.dat", 1));
        RunResult r = run(f.d.dir(), "hdclone", {"spec", "err.log"}, f.env, -1, "", size + room);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(f.log(), "** Fatal: (9) Problem while writing archive file \"arch/v\".\n"
                           "File too large. (errno = EFBIG)\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "hdclone: 1 of 1 lines failed; the reasons are in err.log; the first:\n" +
                             f.log());
    }
}

// A plain destination that is the archive or the database holding the
// line's source (by its own path or a link), or an archive file copied into
// a member of itself, is refused with the reason: the library stays whole.
TEST(Hdclone, APlainFileThatHoldsTheOtherSideIsRefused)
{
    Fixture f;
    fsys::create_directories(f.d.path("plain/s"));
    write_file(f.d.path("plain/s/a"), "a file\n");
    ASSERT_EQ(f.hdclone(entry("plain/s/a", 0, "arch/u1/f.dat", 1) +
                        entry("plain/s/a", 0, "arch/u2/f.dat", 1) +
                        entry("plain/s/a", 0, "db/u1/f.dat", 2))
                  .status,
              0)
        << f.log();
    ASSERT_EQ(symlink("arch/u1", f.d.path("to_u1").c_str()), 0);
    const std::string archive = read_file(f.d.path("arch/u1")),
                      database = read_file(f.d.path("db/lib.kdb"));
    struct Row {
        std::string line, holder;
    } rows[] = {
        {entry("arch/u1/f.dat", 1, "arch/u1", 0), "arch/u1"},
        {entry("arch/u1/f.dat", 1, "to_u1", 0), "to_u1"},
        {entry("db/u1/f.dat", 2, "db/lib.kdb", 0), "db/lib.kdb"},
        {entry("arch/u1", 0, "arch/u1/g.dat", 1), "arch/u1"},
        {entry("db/lib.kdb", 0, "db/u2/g.dat", 2), "db/lib.kdb"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        RunResult r = f.hdclone(row.line);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(f.log().find("\"" + row.holder + "\" is the file that holds"), std::string::npos)
            << f.log();
        EXPECT_TRUE(read_file(f.d.path("arch/u1")) == archive);
        EXPECT_TRUE(read_file(f.d.path("db/lib.kdb")) == database);
    }
    // Another unit's archive is no holder of the source.
    ASSERT_EQ(f.hdclone(entry("arch/u1/f.dat", 1, "plain/u2copy", 0) +
                        entry("arch/u2", 0, "arch/u1/u2.ar", 1))
                  .status,
              0)
        << f.log();
}

// A unit's archive that is a full device or a FIFO: the write fails, is
// logged, and the node stays what it was.
TEST(Hdclone, AnArchiveThatIsADeviceOrAFifoIsNeverRemoved)
{
    Fixture f;
    fsys::create_directories(f.d.path("plain/s"));
    write_file(f.d.path("plain/s/a"), "a file\n");
    ASSERT_EQ(mkfifo(f.d.path("arch/fifo").c_str(), 0600), 0);
    std::vector<std::string> nodes{"fifo"};
    if (mknod(f.d.path("arch/full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0)
        nodes.push_back("full");
    else
        std::printf("no full device: mknod needs root (%s)\n", strerror(errno));
    for (const std::string &node : nodes) {
        SCOPED_TRACE(node);
        RunResult r = f.hdclone(entry("plain/s/a", 0, "arch/" + node + "/f.dat", 1));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(f.log().find("\"arch/" + node + "\""), std::string::npos) << f.log();
        struct stat st;
        ASSERT_EQ(lstat(f.d.path("arch/" + node).c_str(), &st), 0) << "the node was removed";
        EXPECT_TRUE(node == "fifo" ? S_ISFIFO(st.st_mode) : S_ISCHR(st.st_mode));
    }
}

// A symbolic link at a new unit's archive is followed as every named file's
// is: a dangling link gets its target made, an archive, the link kept; when
// the first write of the new archive fails (no room: a file-size limit
// below an archive's start) the link stays, and only a file this run made
// goes.
TEST(Hdclone, ALinkAtANewUnitsArchiveIsFollowedAndKept)
{
    Fixture f;
    fsys::create_directories(f.d.path("plain/s"));
    fsys::create_directories(f.d.path("elsewhere"));
    write_file(f.d.path("plain/s/a"), "a file\n");
    struct Row {
        const char *what;
        bool target_there; // an empty file, an archive yet to be started
        rlim_t limit;
    } rows[] = {
        {"a dangling link", false, RLIM_INFINITY},
        {"a dangling link, no room", false, 512},
        {"a link to an empty file, no room", true, 512},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const std::string unit = "u" + std::to_string(n++), target = "elsewhere/" + unit + ".ar";
        ASSERT_EQ(symlink(("../" + target).c_str(), f.d.path("arch/" + unit).c_str()), 0);
        if (row.target_there)
            write_file(f.d.path(target), "");
        write_file(f.d.path("spec"), entry("plain/s/a", 0, "arch/" + unit + "/f.dat", 1));
        RunResult r = run(f.d.dir(), "hdclone", {"spec", "err.log"}, f.env, -1, "", row.limit);
        EXPECT_TRUE(fsys::is_symlink(f.d.path("arch/" + unit))) << "the link was removed";
        if (row.limit == RLIM_INFINITY) {
            EXPECT_EQ(r.status, 0) << f.log();
            EXPECT_EQ(read_file(f.d.path(target)).substr(0, 8), "!<arch>\n");
            ASSERT_EQ(f.hdclone(entry("arch/" + unit + "/f.dat", 1, "plain/back", 0)).status, 0)
                << f.log();
            EXPECT_EQ(read_file(f.d.path("plain/back")), "a file\n");
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(f.log().find("errno = EFBIG"), std::string::npos) << f.log();
            EXPECT_EQ(exists(f.d.path(target)), row.target_there);
        }
    }
}

TEST(Hdclone, BadLinesStopBeforeAnyCopy)
{
    Fixture f;
    fsys::create_directories(f.d.path("plain/u"));
    write_file(f.d.path("plain/u/a"), "a");
    const std::string good = entry("plain/u/a", 0, "plain/u/copy", 0);
    const std::string bad_lines[] = {
        "9 plain/u/a 0 12 plain/u/copy 3",  // kind 3
        "9 plain/u/a 0 12 plain/u/copy 0 ", // a blank after the last kind
        "9 plain/u/a 0 40 plain/u/copy 0",  // a length past the end
        "0  0 12 plain/u/copy 0",           // a length of 0
        "9 plain/u/a 0",                    // no destination
        "9 plain/u/a x 12 plain/u/copy 0",  // a kind that is no number
    };
    for (const std::string &bad : bad_lines) {
        RunResult r = f.hdclone(good + good + bad + "\n" + good);
        EXPECT_EQ(r.status, 8) << bad;
        EXPECT_EQ(r.err, kNothingCopied) << bad;
        EXPECT_EQ(f.log(), "error: bad format at line 3 in file spec:\n\t\"" + bad + "\"\n") << bad;
        EXPECT_FALSE(exists(f.d.path("plain/u/copy"))) << bad;
    }
}

TEST(Hdclone, FailedCopiesAreLoggedAndTheRestMade)
{
    Fixture f;
    fsys::create_directories(f.d.path("plain/u"));
    write_file(f.d.path("plain/u/a"), "a");
    RunResult r = f.hdclone(entry("plain/u/a", 0, "plain/u/b", 0) +
                            entry("plain/u/50%s%n", 0, "plain/u/c", 0) +
                            entry("plain/u/a", 0, "arch/u/d", 1));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        f.log().rfind(
            "** Error: (7) Failed to open compiler data file \"plain/u/50%s%n\" in read mode.", 0),
        0u)
        << f.log();
    // A user at a terminal learns that lines failed, where to read why,
    // and the first reason.
    EXPECT_EQ(r.err,
              "hdclone: 1 of 3 lines failed; the reasons are in err.log; the first:\n" + f.log());
    EXPECT_EQ(read_file(f.d.path("plain/u/b")), "a");
    EXPECT_FALSE(exists(f.d.path("plain/u/c")));
    EXPECT_TRUE(exists(f.d.path("arch/u")));
}

// The log is opened only once the copy-spec has been read, and never over a
// file the run reads or writes: the copy-spec, a line's source or
// destination, or the archive or database that holds one, by any path,
// also one that is still to be made.  Refused, it is named on standard
// error with the reason, status 7, and every file stays as it was.
TEST(Hdclone, ALogThatIsAFileTheRunReadsOrWritesIsRefused)
{
    Fixture f;
    fsys::create_directories(f.d.path("plain/s"));
    write_file(f.d.path("plain/s/a"), "a file\n");
    ASSERT_EQ(f.hdclone(entry("plain/s/a", 0, "arch/u1/f.dat", 1) +
                        entry("plain/s/a", 0, "db/u1/f.dat", 2))
                  .status,
              0)
        << f.log();
    ASSERT_EQ(run(f.d.dir(), "hdnew", {"-experimentaldb", "db2"}, f.env).status, 0);
    ASSERT_EQ(symlink("spec", f.d.path("to_spec").c_str()), 0);
    ASSERT_EQ(symlink("db/lib.kdb", f.d.path("to_db").c_str()), 0);
    ASSERT_EQ(symlink("../arch/u3", f.d.path("plain/to_u3").c_str()), 0);
    const std::string spec =
        entry("plain/s/a", 0, "plain/s/copy", 0) + entry("arch/u1/f.dat", 1, "plain/s/copy2", 0) +
        entry("plain/s/a", 0, "db/u2/g.dat", 2) + entry("plain/s/a", 0, "arch/u3/g.dat", 1) +
        entry("plain/s/a", 0, "db2/u/g.dat", 2);
    const std::string archive = read_file(f.d.path("arch/u1")),
                      database = read_file(f.d.path("db/lib.kdb"));
    struct Row {
        std::string log, reason;
    } rows[] = {
        {"spec", "it is the copy-spec"},
        {"to_spec", "it is the copy-spec"},
        {"plain/s/a", "it holds the source of line 1, plain/s/a"},
        {"arch/u1", "it holds the source of line 2, arch/u1/f.dat"},
        {"plain/s/copy", "it holds the destination of line 1, plain/s/copy"},
        {"plain/../plain/s/copy2", "it holds the destination of line 2, plain/s/copy2"},
        {"db/lib.kdb", "it holds the destination of line 3, db/u2/g.dat"},
        {"to_db", "it holds the destination of line 3, db/u2/g.dat"},
        {"arch/u3", "it holds the destination of line 4, arch/u3/g.dat"},
        {"plain/to_u3", "it holds the destination of line 4, arch/u3/g.dat"},
        {"db2/lib.kdb", "it holds the destination of line 5, db2/u/g.dat"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.log);
        unlink(f.d.path("db2/lib.kdb").c_str());
        RunResult r = f.hdclone(spec, row.log);
        EXPECT_EQ(r.status, 7);
        EXPECT_EQ(r.err, "error: can't open " + row.log + " - " + row.reason + "\n");
        EXPECT_EQ(read_file(f.d.path("spec")), spec);
        EXPECT_EQ(read_file(f.d.path("plain/s/a")), "a file\n");
        EXPECT_TRUE(read_file(f.d.path("arch/u1")) == archive);
        EXPECT_TRUE(read_file(f.d.path("db/lib.kdb")) == database);
        for (const char *absent : {"plain/s/copy", "plain/s/copy2", "arch/u3", "db2/lib.kdb"})
            EXPECT_FALSE(exists(f.d.path(absent))) << absent;
    }
    // A copy-spec that stops the run still has its reason logged.
    RunResult r = f.hdclone(spec + "bad\n", "err.log");
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(f.log(), "error: bad format at line 6 in file spec:\n\t\"bad\"\n");
}

// A plain destination from each form, as every named file is written: a
// dangling link's target created and the link kept, a FIFO's reader given
// the bytes and the FIFO kept, the line's own source by a link refused.
// (The other kinds of path are cells of the table over every program.)
TEST(Hdclone, APlainDestinationFromEveryFormFollowsTheRule)
{
    Fixture f;
    fsys::create_directories(f.d.path("plain/s"));
    write_file(f.d.path("plain/s/a"), "a file\n");
    ASSERT_EQ(f.hdclone(entry("plain/s/a", 0, "arch/u1/f.dat", 1) +
                        entry("plain/s/a", 0, "db/u1/f.dat", 2))
                  .status,
              0)
        << f.log();
    const std::pair<std::string, int> sources[] = {
        {"plain/s/a", 0}, {"arch/u1/f.dat", 1}, {"db/u1/f.dat", 2}};
    for (const auto &source : sources) {
        SCOPED_TRACE(source.first);
        fsys::remove_all(f.d.path("out"));
        fsys::create_directories(f.d.path("out/elsewhere"));
        ASSERT_EQ(symlink("elsewhere/new", f.d.path("out/dangling").c_str()), 0);
        ASSERT_EQ(mkfifo(f.d.path("out/fifo").c_str(), 0600), 0);
        int got[2];
        ASSERT_EQ(pipe(got), 0);
        pid_t reader = fork();
        if (reader == 0) {
            // A FIFO replaced by a file gets no writer: the reader gives up.
            alarm(120);
            close(got[0]);
            int fd = open(f.d.path("out/fifo").c_str(), O_RDONLY);
            char buf[256];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0)
                if (write(got[1], buf, (size_t)n) != n)
                    _exit(1);
            _exit(0);
        }
        close(got[1]);
        RunResult r = f.hdclone(entry(source.first, source.second, "out/dangling", 0) +
                                entry(source.first, source.second, "out/fifo", 0));
        EXPECT_EQ(r.status, 0) << f.log();
        std::string read_back;
        char buf[256];
        for (ssize_t n; (n = read(got[0], buf, sizeof buf)) > 0;)
            read_back.append(buf, (size_t)n);
        close(got[0]);
        waitpid(reader, nullptr, 0);
        EXPECT_EQ(read_back, "a file\n");
        EXPECT_EQ(read_file(f.d.path("out/elsewhere/new")), "a file\n");
        EXPECT_TRUE(fsys::is_symlink(f.d.path("out/dangling")));
        EXPECT_TRUE(fsys::is_fifo(f.d.path("out/fifo")));
    }
    ASSERT_EQ(symlink("s/a", f.d.path("plain/to_a").c_str()), 0);
    ASSERT_EQ(link(f.d.path("plain/s/a").c_str(), f.d.path("plain/hard_a").c_str()), 0);
    for (const char *same : {"plain/to_a", "plain/hard_a"}) {
        SCOPED_TRACE(same);
        EXPECT_EQ(f.hdclone(entry("plain/s/a", 0, same, 0)).status, 1);
        EXPECT_EQ(read_file(f.d.path("plain/s/a")), "a file\n");
    }
}

// SIGTERM while a copy waits for a slow source: hdclone ends by it, says
// so, and leaves no temporary and the old destination whole.
TEST(Hdclone, SigtermDuringASlowCopyLeavesNoTemporary)
{
    Fixture f;
    fsys::create_directories(f.d.path("plain/s"));
    write_file(f.d.path("plain/s/old"), "old\n");
    ASSERT_EQ(mkfifo(f.d.path("slow").c_str(), 0600), 0);
    write_file(f.d.path("spec"), entry("slow", 0, "plain/s/old", 0));
    std::string err = f.d.path("said");
    pid_t pid = fork();
    if (pid == 0) {
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(e, 2);
        if (chdir(f.d.dir().c_str()) != 0)
            _exit(126);
        std::vector<std::string> envs;
        for (const auto &kv : f.env)
            envs.push_back(kv.first + "=" + kv.second);
        std::vector<char *> envp;
        for (std::string &s : envs)
            envp.push_back(&s[0]);
        envp.push_back(nullptr);
        std::string path = program("hdclone");
        char spec[] = "spec", log[] = "err.log";
        char *argv[] = {&path[0], spec, log, nullptr};
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    int w = writer_of(f.d.path("slow"));
    ASSERT_GE(w, 0) << "hdclone never opened its source";
    ASSERT_EQ(write(w, "part", 4), 4);
    usleep(100000);
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    close(w);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << st;
    EXPECT_NE(read_file(err).find("SIGTERM"), std::string::npos) << read_file(err);
    EXPECT_EQ(read_file(f.d.path("plain/s/old")), "old\n");
    for (const auto &e : fsys::recursive_directory_iterator(f.d.dir()))
        EXPECT_EQ(e.path().filename().string().find(".kvotmp-"), std::string::npos) << e.path();
}

TEST(Hdclone, OwnFilesAndUsage)
{
    Fixture f;
    RunResult no_spec = run(f.d.dir(), "hdclone", {"nospec", "err.log"}, f.env);
    EXPECT_EQ(no_spec.status, 7);
    EXPECT_EQ(f.log(), "error: can't open nospec - No such file or directory\n");
    EXPECT_EQ(no_spec.err, kNothingCopied);
    RunResult no_log = f.hdclone("", "nodir/err.log");
    EXPECT_EQ(no_log.status, 7);
    EXPECT_EQ(no_log.err, "error: can't open nodir/err.log - No such file or directory\n");
    for (std::vector<std::string> args : {std::vector<std::string>{},
                                          {"spec"},
                                          {"a", "b", "c"},
                                          {"-tarvenixini", "spec", "err.log"}}) {
        RunResult r = run(f.d.dir(), "hdclone", args, f.env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, kUsage);
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
