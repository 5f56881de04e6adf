// hdnew end to end: the header records of new libraries of each store
// form, existing libraries, property and lock changes and the option rules.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>

#include "tool_run.h"
#include "hdnew_text.h"

using namespace tooltest;
namespace fsys = std::filesystem;

namespace {

const char *const kUsage = hdnew_usage;

const char *const kDbWarning = hdnew_db_warning;

struct Fixture {
    TempDir d;
    std::map<std::string, std::string> env{
        {"CORVEL_OVERRIDE", d.dir()}, {"TARVENIX", d.path("tarvenix.ini")}, {"HOME", d.dir()}};
    Fixture() { write_file(d.path("tarvenix.ini"), "[library]\n"); }
    RunResult hdnew(const std::vector<std::string> &args,
                    const std::map<std::string, std::string> &more = {})
    {
        std::map<std::string, std::string> e = env;
        e.insert(more.begin(), more.end());
        return run(d.dir(), "hdnew", args, e);
    }
    std::string info(const std::string &lib = "mylib") { return read_file(d.path(lib + "/_info")); }
    std::string tail() { return "cCorvel\nd" + d.dir() + "\n"; }
};

TEST(Hdnew, NewLibraryGetsTheHeaderRecords)
{
    Fixture f;
    RunResult r = f.hdnew({"mylib"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(f.info(), "m255\nK3\n"
                        "13\n" +
                            f.tail());

    RunResult again = f.hdnew({"mylib"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "** Warning: (hdnew-34) Library already exists at \"mylib\".\n");
    RunResult quiet = f.hdnew({"-quiet", "mylib"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(f.info(), "m255\nK3\n"
                        "13\n" +
                            f.tail());
}

TEST(Hdnew, ArchiveAndDatabaseLibraries)
{
    Fixture f;
    RunResult a = f.hdnew({"-archive", "-compact", "0.25", "arch"});
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(f.info("arch"), "m255\nK3\nz1\ny0.25\n"
                              "13\n" +
                                  f.tail());
    // The threshold of an existing archive library is a fraction too.
    EXPECT_EQ(f.hdnew({"-compact", "0.3", "arch"}).status, 0);
    EXPECT_EQ(f.info("arch"), "m255\nK3\nz1\ny0.3\n13\n" + f.tail());
    RunResult e = f.hdnew({"envarch"}, {{"KVO_ARCHIVE", ""}, {"KVO_COMPACT", "0.75"}});
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(f.info("envarch"), "m255\nK3\nz1\ny0.75\n"
                                 "13\n" +
                                     f.tail());

    RunResult db = f.hdnew({"-experimentaldb", "db"});
    EXPECT_EQ(db.status, 0);
    EXPECT_EQ(db.out, kDbWarning);
    EXPECT_EQ(f.info("db"), "m255\nK3\nz2lib.kdb\n"
                            "13\n" +
                                f.tail());
    RunResult envdb = f.hdnew({"envdb"}, {{"KVO_DBLIB", "1"}});
    EXPECT_EQ(envdb.out, kDbWarning);
    EXPECT_EQ(f.info("envdb"), "m255\nK3\nz2lib.kdb\n"
                               "13\n" +
                                   f.tail());
}

TEST(Hdnew, OptionEdgeCases)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string info; /* of mylib; "-" when none may exist */
    } cases[] = {
        {{"-short", "-long", "mylib"}, 0, "", "m255\nK3\n13\n@"},
        {{"-dos", "mylib"}, 0, "", "m8\nK3\n13\n@"},
        {{"-depend", "lib1", "lib2", "mylib"}, 0, "", "m255\nK3\njlib1 lib2\n13\n@"},
        {{"-unnamed_designs", "12", "mylib"}, 0, "", "m255\nK3\n112\n@"},
        {{"-ven", "mylib"}, 0, "", "m255\nK3\n13\n@"},
        {{"-unnamed_designs", "0", "mylib"},
         1,
         std::string("** Error: (hdnew-54) Invalid argument for -unnamed_designs - \"0\".\n") +
             kUsage,
         "-"},
        {{"-unnamed_designs", "32001", "mylib"},
         1,
         std::string("** Error: (hdnew-54) Invalid argument for -unnamed_designs - \"32001\".\n") +
             kUsage,
         "-"},
        {{"-unnamed_designs", "12x", "mylib"},
         1,
         std::string("** Error: (hdnew-54) Invalid argument for -unnamed_designs - \"12x\".\n") +
             kUsage,
         "-"},
        {{"-help"}, 0, kUsage, "-"},
        {{"-us"}, 0, kUsage, "-"},
        {{"-x", "mylib"}, 1, kUsage, "-"},
        {{"-lo", "mylib"}, 1, kUsage, "-"},
        {{"mylib", "-short"}, 1, kUsage, "-"},
        {{"-short"}, 1, kUsage, "-"},
        {{}, 1, kUsage, "-"},
        {{"-compact"}, 1, kUsage, "-"},
        {{"-depend", "-short"}, 1, kUsage, "-"},
        {{"con.vhd"},
         5,
         "** Error: (hdnew-33) Library creation failed. \"con.vhd\" is a reserved "
         "file name for Windows.\n",
         "-"},
        {{"sub/nul"},
         5,
         "** Error: (hdnew-33) Library creation failed. \"nul\" is a reserved "
         "file name for Windows.\n",
         "-"},
    };
    for (const Case &c : cases) {
        Fixture f;
        std::string what =
            c.args.empty() ? "(none)" : c.args[0] + " " + std::to_string(c.args.size());
        RunResult r = f.hdnew(c.args);
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.out, c.out) << what;
        if (c.info == "-") {
            EXPECT_FALSE(exists(f.d.path("mylib/_info"))) << what;
        } else {
            std::string want = c.info;
            want.replace(want.find('@'), 1, "cCorvel\nd" + f.d.dir() + "\n");
            if (c.args[0] == "-ven")
                want = "m255\nK3\n13\nd" + f.d.dir() + "\n";
            EXPECT_EQ(f.info(), want) << what;
        }
    }
    Fixture f;
    EXPECT_EQ(f.hdnew({"CON"}).status, 0);
    EXPECT_TRUE(exists(f.d.path("CON/_info")));
}

TEST(Hdnew, ChangesOnAnExistingLibrary)
{
    Fixture f;
    ASSERT_EQ(f.hdnew({"mylib"}).status, 0);
    RunResult v = f.hdnew({"-vendor", "mylib"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "");
    EXPECT_EQ(f.info(), "m255\nK3\n13\nd" + f.d.dir() + "\n");
    EXPECT_EQ(f.hdnew({"-vendor", "Corvel", "mylib"}).status, 0);
    EXPECT_EQ(f.hdnew({"-locklib", "-unlocklib", "mylib"}).status, 0);
    EXPECT_EQ(f.hdnew({"-lock", "a", "-unlock", "b", "mylib"}).status, 0);
    EXPECT_EQ(f.info(), "m255\nK3\ncCorvel\n13\nd" + f.d.dir() + "\n");
    EXPECT_EQ(f.hdnew({"-locklib", "mylib"}).status, 0);
    EXPECT_NE(f.info().find("locked"), std::string::npos);
    EXPECT_EQ(f.hdnew({"-format", "2", "mylib"}).status, 0);
    EXPECT_EQ(f.info().rfind("m255\nK2\n", 0), 0u) << f.info();

    // A catalogue that is there but cannot be read is reported, not passed over.
    write_file(f.d.path("mylib/_info"), "K99\n");
    RunResult r = f.hdnew({"-vendor", "x", "mylib"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out, "** Error: (hdnew-42) Unsupported Tarvenix library format for \"mylib\". "
                     "(Format: 99)\n");
    EXPECT_EQ(f.info(), "K99\n");
}

TEST(Hdnew, UnitLocks)
{
    Fixture g;
    ASSERT_EQ(g.hdnew({"mylib"}).status, 0);
    // A unit that is not there is passed over without a message.
    write_file(g.d.path("mylib/_info"), read_file(g.d.path("mylib/_info")) + "Etop\n");
    RunResult lock = g.hdnew({"-lock", "top", "mylib"});
    EXPECT_EQ(lock.status, 0);
    EXPECT_NE(g.info().find("!s8b locked\n", g.info().find("Etop\n")), std::string::npos)
        << g.info();
    RunResult other = g.hdnew({"-unlock", "nosuch", "mylib"});
    EXPECT_EQ(other.status, 0);
    EXPECT_EQ(other.out, "");
    EXPECT_NE(g.info().find("!s8b locked\n", g.info().find("Etop\n")), std::string::npos)
        << g.info();
    EXPECT_EQ(g.hdnew({"-unlock", "top", "mylib"}).status, 0);
    EXPECT_EQ(g.info().find("!s8b"), std::string::npos) << g.info();
}

// A change whose catalogue cannot be written (no file may grow past 4 KB,
// as on a full disk) ends with status 7 and a message; "_info" keeps its
// old bytes, and neither a temporary file nor the lock is left.
TEST(Hdnew, AFullDiskKeepsTheOldCatalogue)
{
    Fixture g;
    ASSERT_EQ(g.hdnew({"mylib"}).status, 0);
    std::string units;
    for (int i = 0; i < 800; i++)
        units += "Eunit" + std::to_string(i) + "\n";
    write_file(g.d.path("mylib/_info"), g.info() + units);
    const std::string old = g.info();
    RunResult r = run(g.d.dir(), "hdnew", {"-lock", "unit7", "mylib"}, g.env, -1, "", 4096);
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("File too large"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(g.info(), old);
    std::vector<std::string> left;
    for (const auto &e : fsys::directory_iterator(g.d.path("mylib")))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"_info"});
}

// The first catalogue of a new library appears whole or not at all: cut
// off by a full disk or by a file-size limit ("ulimit -f", whose SIGXFSZ
// used to end hdnew at that write without a word), it is reported (status
// 7, the system's reason) and there is no "_info" at all; the next hdnew
// makes the library as if nothing had happened, leaving neither the lock
// nor a temporary.  (A crash at each write is the catalogue tests' part.)
TEST(Hdnew, ACutFirstCatalogueLeavesNone)
{
    for (bool signal_kept : {false, true}) {
        SCOPED_TRACE(signal_kept ? "ulimit -f" : "full disk");
        Fixture f;
        // A long working directory makes the header longer than the lock's
        // holder line, so that only the catalogue passes the limit.
        std::string cwd = f.d.path(std::string(200, 'w'));
        fsys::create_directories(cwd);
        RunResult r = run(cwd, "hdnew", {"mylib"}, f.env, -1, "", 150, signal_kept);
        std::vector<std::string> left;
        for (const auto &e : fsys::directory_iterator(cwd + "/mylib"))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(r.status, 7) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find("File too large"), std::string::npos) << r.out;
        EXPECT_TRUE(left.empty()) << left[0];
        r = run(cwd, "hdnew", {"mylib"}, f.env);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(read_file(cwd + "/mylib/_info"), "m255\nK3\n13\ncCorvel\nd" + cwd + "\n");
        left.clear();
        for (const auto &e : fsys::directory_iterator(cwd + "/mylib"))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"_info"});
    }
}

// Under a file-size limit ("ulimit -f") a change of an existing library
// whose catalogue cannot be written whole says so (message 9, the system's
// reason), ends with status 7 and keeps the old catalogue, no lock or
// temporary left beside it.
TEST(Hdnew, AFileSizeLimitKeepsTheOldCatalogue)
{
    Fixture f;
    ASSERT_EQ(f.hdnew({"mylib"}).status, 0);
    std::string big = f.info();
    for (int i = 0; i < 200; i++)
        big += "Eunit" + std::to_string(i) + "\nF/a/long/source/path/file" + std::to_string(i) +
               ".vhd\n";
    write_file(f.d.path("mylib/_info"), big);
    RunResult r = run(f.d.dir(), "hdnew", {"-vendor", "acme", "mylib"}, f.env, -1, "", 4000, true);
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    EXPECT_NE((r.out + r.err)
                  .find("(hdnew-9) Problem while writing info file \"mylib/_info\".\n"
                        "File too large."),
              std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(f.info(), big);
    std::vector<std::string> left;
    for (const auto &e : fsys::directory_iterator(f.d.path("mylib")))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"_info"});
}

// A library lock that is not a regular file is refused at once (a FIFO
// used to block the open for good, a directory to be waited on): status 7,
// a line that names it, the catalogue as it was.
TEST(Hdnew, ALockThatIsNoRegularFileIsRefused)
{
    for (bool fifo : {true, false}) {
        Fixture f;
        ASSERT_EQ(f.hdnew({"mylib"}).status, 0);
        std::string lock = f.d.path("mylib/_lock"), before = f.info();
        const std::string named = "mylib/_lock"; // as the program names it
        ASSERT_EQ(fifo ? mkfifo(lock.c_str(), 0644) : mkdir(lock.c_str(), 0755), 0);
        std::string said = f.d.path("said");
        std::vector<int> ended = run_at_once(
            1,
            [&](int) {
                RunResult r = f.hdnew({"-vendor", "acme", "mylib"});
                write_file(said, r.out + r.err);
                return r;
            },
            60);
        EXPECT_EQ(ended[0], 7) << (fifo ? "FIFO" : "directory");
        EXPECT_NE(read_file(said).find("-- Cannot take a lock that is not a regular file. "
                                       "Lockfile is \"" +
                                       named + "\".\n"),
                  std::string::npos)
            << read_file(said);
        EXPECT_EQ(f.info(), before);
    }
}

// A format the readers refuse is a usage error before anything is written.
TEST(Hdnew, FormatOutsideOneToThreeIsRefused)
{
    for (const char *format : {"0", "4", "9", "abc", "1x", "-1", ""}) {
        Fixture f;
        RunResult r = f.hdnew({"-format", format, "mylib"});
        EXPECT_EQ(r.status, 1) << format;
        EXPECT_EQ(r.out, kUsage) << format;
        EXPECT_FALSE(exists(f.d.path("mylib"))) << format;
    }
    Fixture f;
    EXPECT_EQ(f.hdnew({"-format", "1", "mylib"}).status, 0);
    EXPECT_EQ(f.info().rfind("m255\nK1\n", 0), 0u) << f.info();
}

// An existing directory without a catalogue becomes the library; no error.
TEST(Hdnew, ExistingDirectoryWithoutACatalogue)
{
    Fixture f;
    mkdir(f.d.path("mylib").c_str(), 0755);
    RunResult r = f.hdnew({"mylib"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(f.info(), "m255\nK3\n"
                        "13\n" +
                            f.tail());
    EXPECT_FALSE(exists(f.d.path("mylib/_lock")));
}

// The name of a temporary of target that a writer which is gone left: its
// computer, a process that has ended, six characters.
std::string dead_writers_temp(const std::string &target)
{
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0 || !host[0])
        strcpy(host, "localhost");
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return target + ".kvotmp-" + host + "-" + std::to_string((int)pid) + "-AbC123";
}

// Runs at once all arrive: the catalogue is changed under the library lock.
// Temporaries that a killed writer left are removed by the next writer.
TEST(Hdnew, ChangesMadeAtOnceAllArrive)
{
    Fixture f;
    ASSERT_EQ(f.hdnew({"mylib"}).status, 0);
    std::string units;
    for (int i = 0; i < 20; i++)
        units += "Eu" + std::to_string(i) + "\n";
    write_file(f.d.path("mylib/_info"), f.info() + units);
    const std::string left = dead_writers_temp(f.d.path("mylib/_info"));
    write_file(left, "left by a killed writer");
    write_file(f.d.path("mylib/_info.keep"), "not ours");
    std::vector<int> statuses = run_at_once(20, [&](int i) {
        return f.hdnew({"-lock", "u" + std::to_string(i), "mylib"});
    });
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(statuses[i], 0) << i;
    // Each unit's lines hold the lock: the typed line itself, or a reference
    // to the shared text that defines it.
    std::string info = f.info();
    size_t def = info.find(" !s8b locked\n");
    ASSERT_NE(def, std::string::npos) << info;
    std::string ref =
        "\nR" + info.substr(info.rfind('Z', def) + 1, def - info.rfind('Z', def) - 1) + "\n";
    for (int i = 0; i < 20; i++) {
        size_t at = info.find("\nEu" + std::to_string(i) + "\n");
        ASSERT_NE(at, std::string::npos) << info;
        std::string block = info.substr(at, info.find("\nE", at + 1) - at) + "\n";
        EXPECT_TRUE(block.find("!s8b locked\n") != std::string::npos ||
                    block.find(ref) != std::string::npos)
            << "u" << i << "\n"
            << info;
    }
    EXPECT_FALSE(exists(f.d.path("mylib/_lock")));
    EXPECT_FALSE(exists(left));
    EXPECT_TRUE(exists(f.d.path("mylib/_info.keep")));
}

// Every program that takes "-tarvenixini" refuses a missing or unreadable file
// before any other output.
TEST(StartUp, TarvenixiniRejected)
{
    for (const char *prog : {"hdnew", "hdbind"}) {
        Fixture f;
        RunResult missing = run(f.d.dir(), prog, {"mylib", "-tarvenixini"}, f.env);
        EXPECT_EQ(missing.status, 1) << prog;
        EXPECT_EQ(missing.out, "** Error: (156) Missing argument for the -tarvenixini option.\n")
            << prog;
        RunResult unreadable = run(f.d.dir(), prog, {"-tarvenixini", "nofile", "mylib"}, f.env);
        EXPECT_EQ(unreadable.status, 1) << prog;
        EXPECT_EQ(
            unreadable.out.rfind("** Error: (7) Failed to open -tarvenixini file \"nofile\" in "
                                 "read mode.",
                                 0),
            0u)
            << prog << unreadable.out;
        EXPECT_FALSE(exists(f.d.path("mylib"))) << prog;
    }
}

} // namespace
