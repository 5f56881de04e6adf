// hdbind end to end: setting, showing, listing and removing mappings, the
// "others" chain, local copies of the configuration file and the notes.
#include <gtest/gtest.h>

#include "tool_run.h"
#include "hdbind_text.h"

using namespace tooltest;

namespace {

const char *const kUsage = hdbind_usage;

struct Fixture {
    TempDir d;
    std::string ini = d.path("tarvenix.ini");
    std::map<std::string, std::string> env{
        {"CORVEL_OVERRIDE", d.dir()}, {"TARVENIX", ini}, {"HOME", d.dir()}};
    explicit Fixture(const std::string &text = "[library]\n") { write_file(ini, text); }
    RunResult hdbind(const std::vector<std::string> &args, int uid = -1,
                     const std::string &cwd = "")
    {
        return run(cwd.empty() ? d.dir() : cwd, "hdbind", args, env, uid);
    }
};

TEST(Hdbind, SetThenShowAMapping)
{
    Fixture f;
    mkdir(f.d.path("mylib").c_str(), 0755);
    RunResult set = f.hdbind({"work", "./mylib"});
    EXPECT_EQ(set.status, 0) << set.out << set.err;
    EXPECT_EQ(set.out, "Modifying " + f.ini + "\n");
    EXPECT_EQ(set.err, "");
    EXPECT_EQ(read_file(f.ini), "[library]\nwork = ./mylib\n");
    EXPECT_FALSE(exists(f.ini + "_new"));
    EXPECT_FALSE(exists(f.ini + "_lock"));

    RunResult show = f.hdbind({"work"});
    EXPECT_EQ(show.status, 0);
    EXPECT_EQ(show.out, "Reading " + f.ini + "\n\"work\" maps to directory ./mylib.\n");

    RunResult all = f.hdbind({});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out, "Reading " + f.ini + "\n\"work\" maps to directory ./mylib.\n");

    // A missing directory is still written, then reported with status 5.
    RunResult missing = f.hdbind({"-quiet", "gone", "./nodir"});
    EXPECT_EQ(missing.status, 5);
    EXPECT_EQ(missing.out.rfind("** Error: (hdbind-20) Cannot access file \"./nodir\".", 0), 0u)
        << missing.out;
    EXPECT_EQ(read_file(f.ini), "[library]\nwork = ./mylib\ngone = ./nodir\n");
    RunResult listed = f.hdbind({});
    EXPECT_EQ(listed.status, 5);
    EXPECT_NE(listed.out.find("\"gone\" maps to directory ./nodir.\n** Error: (hdbind-20) Cannot "
                              "access file \"./nodir\"."),
              std::string::npos)
        << listed.out;
    RunResult none = f.hdbind({"nosuch"});
    EXPECT_EQ(none.status, 5);
    EXPECT_EQ(none.out, "Reading " + f.ini + "\nNo mapping for library nosuch\n");
}

// Writers at once all arrive: each waits for the configuration file's lock.
TEST(Hdbind, MappingsWrittenAtOnceAllArrive)
{
    Fixture f;
    std::vector<int> statuses = run_at_once(20, [&](int i) {
        std::string n = std::to_string(i);
        mkdir(f.d.path("d" + n).c_str(), 0755);
        return f.hdbind({"lib" + n, "./d" + n});
    });
    std::string ini = read_file(f.ini);
    for (int i = 0; i < 20; i++) {
        std::string n = std::to_string(i);
        EXPECT_EQ(statuses[i], 0) << i;
        EXPECT_NE(ini.find("\nlib" + n + " = ./d" + n + "\n"), std::string::npos) << ini;
    }
    EXPECT_FALSE(exists(f.ini + "_lock"));
}

// A mapping that cannot be written (no file may grow past 4 KB, as on a
// full disk) ends with status 7 and a message; the configuration file keeps
// its old bytes, and neither its temporary copy nor its lock is left.
TEST(Hdbind, AFullDiskKeepsTheOldFile)
{
    std::string text = "[library]\n";
    for (int i = 0; i < 400; i++)
        text += "lib" + std::to_string(i) + " = ./d" + std::to_string(i) + "\n";
    Fixture f(text);
    mkdir(f.d.path("mylib").c_str(), 0755);
    RunResult r = run(f.d.dir(), "hdbind", {"work", "./mylib"}, f.env, -1, "", 4096);
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("File too large"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(read_file(f.ini), text);
    EXPECT_FALSE(exists(f.ini + "_new"));
    EXPECT_FALSE(exists(f.ini + "_lock"));
}

// A lock left by a killed writer on this computer does not block the next.
// Nor does a lock without a holder line (empty, blanks, a process id that
// no process has), which is said.
TEST(Hdbind, StaleLockOfAKilledWriterIsCleared)
{
    for (const std::string &text :
         {dead_holder_line("someone"), std::string(), std::string(" \n"), std::string("\t"),
          std::string("someone@elsewhere, pid = -1\n")}) {
        SCOPED_TRACE(text);
        bool empty =
            text.find("pid = ") == std::string::npos || text.find("-1") != std::string::npos;
        Fixture f;
        write_file(f.ini + "_lock", text);
        mkdir(f.d.path("mylib").c_str(), 0755);
        RunResult r = f.hdbind({"work", "./mylib"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("-- Clearing lock without a holder line. Lockfile is \"" + f.ini +
                             "_lock\".\n") != std::string::npos,
                  empty)
            << r.out;
        EXPECT_EQ(read_file(f.ini), "[library]\nwork = ./mylib\n");
        EXPECT_FALSE(exists(f.ini + "_lock"));
    }
}

// Under a file-size limit ("ulimit -f", whose SIGXFSZ used to end hdbind
// at the write past it without a word) a mapping that cannot be written
// is reported, the old file kept whole, status 7, no lock or temporary left.
TEST(Hdbind, AFileSizeLimitKeepsTheOldFile)
{
    std::string text = "[library]\n";
    for (int i = 0; i < 200; i++)
        text +=
            "lib" + std::to_string(i) + " = ./some/long/library/path/" + std::to_string(i) + "\n";
    Fixture f(text);
    mkdir(f.d.path("mylib").c_str(), 0755);
    RunResult r = run(f.d.dir(), "hdbind", {"work", "./mylib"}, f.env, -1, "", 4000, true);
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    EXPECT_NE(r.out.find("Error: File too large\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(f.ini), text);
    EXPECT_FALSE(exists(f.ini + "_new"));
    EXPECT_FALSE(exists(f.ini + "_lock"));
}

// A configuration file with lines but none of the sections the programs
// read (a damaged "[library]" line, most often) is refused at its first
// line that is no comment, and stays as it was.
TEST(Hdbind, FileWithoutTheSectionsIsRefusedAtItsFirstLine)
{
    struct Case {
        const char *text;
        const char *said;
    } cases[] = {
        {"; mappings\n[libr ary]\nwork = ./work\n", "Cannot read line 2 of file"},
        {"library]\nwork = ./work\n", "Cannot read line 1 of file"},
        {"\n[ library ]\n", "Cannot read line 2 of file"},
        {"; a comment alone\n", "Cannot access for writing file"},
    };
    for (const Case &c : cases) {
        Fixture f(c.text);
        mkdir(f.d.path("mylib").c_str(), 0755);
        RunResult r = f.hdbind({"mylib", "./mylib"});
        EXPECT_EQ(r.status, 7) << c.text;
        EXPECT_EQ(r.out, std::string("** Error: (hdbind-20) ") + c.said + " \"" + f.ini + "\".\n")
            << c.text;
        EXPECT_EQ(read_file(f.ini), c.text);
    }
}

// A configuration file that is a symbolic link (a site's shared file) is
// rewritten in place: the link stays and its target gets the mapping.
TEST(Hdbind, LinkedConfigurationFileIsRewrittenThroughTheLink)
{
    Fixture f;
    mkdir(f.d.path("site").c_str(), 0755);
    write_file(f.d.path("site/shared.ini"), "[library]\nold = ./old\n");
    unlink(f.ini.c_str());
    ASSERT_EQ(symlink("site/shared.ini", f.ini.c_str()), 0);
    mkdir(f.d.path("mylib").c_str(), 0755);
    RunResult r = f.hdbind({"work", "./mylib"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    struct stat st;
    ASSERT_EQ(lstat(f.ini.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(f.d.path("site/shared.ini")), "[library]\nold = ./old\nwork = ./mylib\n");
    EXPECT_FALSE(exists(f.d.path("site/shared.ini_lock")));
    EXPECT_FALSE(exists(f.d.path("site/shared.ini_new")));
}

TEST(Hdbind, LoopingOthersChainStopsAfter52Files)
{
    Fixture f("[library]\nothers = " + std::string("b.ini") + "\n");
    write_file(f.d.path("b.ini"), "[library]\nothers = tarvenix.ini\n");
    f.env["TARVENIX"] = "tarvenix.ini";
    RunResult r = f.hdbind({});
    EXPECT_EQ(r.status, 5);
    size_t readings = 0;
    for (size_t at = r.out.find("Reading "); at != std::string::npos;
         at = r.out.find("Reading ", at + 1))
        readings++;
    EXPECT_EQ(readings, 52u);
    EXPECT_NE(r.out.find("** Error: (hdbind-17) Recursive reference in 'others' clause in "
                         "\"b.ini\" to \"tarvenix.ini\".\n"),
              std::string::npos)
        << r.out;
}

TEST(Hdbind, CopyAloneBesideALocalFile)
{
    Fixture f("[library]\nwork = ./w\n");
    f.env.erase("TARVENIX");
    RunResult r = f.hdbind({"-c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "** Warning: hdbind will not overwrite local tarvenix.ini.\n");
    EXPECT_EQ(read_file(f.ini), "[library]\nwork = ./w\n");
}

TEST(Hdbind, DeleteStopsAtTheFirstMissingName)
{
    Fixture f("[library]\na = ./a\nb = ./b\n");
    RunResult r = f.hdbind({"-del", "a", "x", "b"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, "Removing reference to logical library a\nModifying " + f.ini +
                         "\nNo mapping found for library x\n");
    EXPECT_EQ(read_file(f.ini), "[library]\nb = ./b\n");
    EXPECT_FALSE(exists(f.ini + "_new"));
    EXPECT_FALSE(exists(f.ini + "_lock"));
}

TEST(Hdbind, UsageRules)
{
    Fixture f;
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {{{"-h"}, 0},   {{"-usage"}, 0},      {{"-x"}, 1},
                 {{"-del"}, 1}, {{"a", "b", "c"}, 1}, {{"a", "-b"}, 1}};
    for (const Case &c : cases) {
        RunResult r = f.hdbind(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.err, kUsage) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
    }
}

// The file in use cannot be written: a local copy whose "others" entry
// points back at it takes the mapping, and the notes say so.
TEST(Hdbind, UnwritableConfigurationGetsALocalCopy)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as another user";
    Fixture f("[library]\nieee = ./ieee\n");
    std::string work = f.d.path("work");
    mkdir(work.c_str(), 0777);
    chmod(work.c_str(), 0777);
    mkdir((work + "/mylib").c_str(), 0777);
    chmod(f.ini.c_str(), 0444);
    RunResult r = f.hdbind({"work", "./mylib"}, 65534, work);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Copying " + f.ini + " to tarvenix.ini\nModifying tarvenix.ini\n");
    EXPECT_EQ(r.err,
              "** Warning: Copied " + f.ini +
                  " to tarvenix.ini.\n"
                  "         Updated tarvenix.ini.\n"
                  "         TARVENIX set to " +
                  f.ini +
                  ".\n"
                  "         The TARVENIX environment variable is used to find the tarvenix.ini\n"
                  "         file, so this local copy will not be used.\n");
    EXPECT_EQ(read_file(work + "/tarvenix.ini"),
              "[library]\nothers = $CORVEL/tarvenix.ini\nwork = ./mylib\n");
    EXPECT_EQ(read_file(f.ini), "[library]\nieee = ./ieee\n");
}

// A rewrite that cannot take its lock beside the file leaves the file as
// it was and ends with status 7 instead of reporting success.
TEST(Hdbind, UnwrittenMappingFails)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as another user";
    Fixture f("[library]\na = ./a\n");
    chmod(f.ini.c_str(), 0666);
    std::string work = f.d.path("work");
    mkdir(work.c_str(), 0777);
    chmod(work.c_str(), 0777);
    mkdir((work + "/mylib").c_str(), 0777);
    RunResult r = f.hdbind({"work", "./mylib"}, 65534, work);
    EXPECT_EQ(r.status, 7);
    EXPECT_NE(r.out.find("(hdbind-7) Failed to open lock file \"" + f.ini + "_lock\""),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(f.ini), "[library]\na = ./a\n");
    RunResult del = run(work, "hdbind", {"-del", "a"}, f.env, 65534);
    EXPECT_EQ(del.status, 7);
    EXPECT_EQ(read_file(f.ini), "[library]\na = ./a\n");
}

} // namespace
