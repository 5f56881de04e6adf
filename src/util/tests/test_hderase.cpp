// hderase end to end on libraries made by hdnew in each store form, with
// unit data written through the store by a fixture program: deleting one
// unit, every unit and the object directories, the statuses and messages,
// the library lock and its waits, and the signal reports.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <filesystem>
#include <sstream>
#include <thread>

#include "damaged_db.h"
#include "tool_run.h"

using namespace tooltest;
namespace fsys = std::filesystem;

namespace {

const char kUsage[] =
    "Usage: hderase -help\n"
    "       hderase [-lib <path>] [-tarvenixini <ini_filepath>] [-verbose] { -all | <primary> "
    "[<secondary>] | -allsystemc |  [-dpiobj [<platform>|<compiler>|<platform_compiler>|all] ]  "
    "[-obj [<platform>|<compiler>|<platform_compiler>|all] ]}\n";

// An entity with two architectures, another entity, a module with a short
// name, all with data; a SystemC module without.
const char kUnits[] = "Eent\nArtl\nAbeh\nEother\nAa\nvlongname\nnshort\nsscmod\n";

const std::vector<std::string> kData = {"ent/_primary.dat",   "ent/rtl.dat", "ent/beh.dat",
                                        "other/_primary.dat", "other/a.dat", "short/verilog.dat"};

struct Fixture {
    TempDir d;
    int kind;
    std::map<std::string, std::string> env{
        {"CORVEL_OVERRIDE", d.dir()}, {"TARVENIX", d.path("tarvenix.ini")}, {"HOME", d.dir()}};
    // A library "work" of the store kind (0 plain, 1 archive, 2 database)
    // holding units (catalogue lines) with the data files given.
    explicit Fixture(int store_kind = 0, const std::string &units = kUnits,
                     const std::vector<std::string> &data = kData)
        : kind(store_kind)
    {
        write_file(d.path("tarvenix.ini"), "[library]\n");
        std::vector<std::string> args;
        if (kind == 1)
            args.push_back("-archive");
        if (kind == 2)
            args.push_back("-experimentaldb");
        args.push_back("work");
        EXPECT_EQ(run(d.dir(), "hdnew", args, env).status, 0);
        write_file(d.path("work/_info"), read_file(d.path("work/_info")) + units);
        put(data);
    }
    // One run of the store fixture: "put" or "has" on files of "work".
    std::string store(const char *what, const std::vector<std::string> &files)
    {
        std::string cmd = "cd '" + d.dir() + "' && " + KVO_TEST_DIR + "/hderase_store_fixture " +
                          what + " " + std::to_string(kind);
        for (const std::string &file : files)
            cmd += " 'work/" + file + "'";
        cmd += " > '" + d.path("store.out") + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return read_file(d.path("store.out"));
    }
    void put(const std::vector<std::string> &files)
    {
        if (files.empty())
            return;
        if (kind == 0)
            for (const std::string &file : files)
                fsys::create_directories(fsys::path(d.path("work/" + file)).parent_path());
        store("put", files);
    }
    // One digit a file, 1 when the store still holds it.
    std::string has(const std::vector<std::string> &files) { return store("has", files); }
    RunResult hderase(const std::vector<std::string> &args,
                      const std::map<std::string, std::string> &more = {}, int uid = -1)
    {
        std::map<std::string, std::string> e = env;
        e.insert(more.begin(), more.end());
        return run(d.dir(), "hderase", args, e, uid);
    }
    std::string info() { return read_file(d.path("work/_info")); }
    bool lists(const std::string &line)
    {
        return ("\n" + info()).find("\n" + line + "\n") != std::string::npos;
    }
};

size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

const char *const kKinds[] = {"plain", "archive", "database"};

TEST(Hderase, OneUnitInEveryStoreForm)
{
    for (int kind = 0; kind < 3; kind++) {
        SCOPED_TRACE(kKinds[kind]);
        Fixture f(kind);
        // A secondary alone: its data and entry, nothing of its primary.
        RunResult r = f.hderase({"ent", "rtl"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(f.has(kData), "101111");
        EXPECT_FALSE(f.lists("Artl"));
        EXPECT_TRUE(f.lists("Abeh"));
        // A primary with its secondaries; the other units keep everything.
        r = f.hderase({"ent"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(f.has(kData), "000111");
        EXPECT_FALSE(f.lists("Eent"));
        EXPECT_FALSE(f.lists("Abeh"));
        EXPECT_TRUE(f.lists("Eother") && f.lists("Aa"));
        // By short name.
        EXPECT_EQ(f.hderase({"short"}).status, 6);
        r = f.hderase({"-sn", "short"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_FALSE(f.lists("vlongname"));
        EXPECT_EQ(f.has(kData), "000110");
        if (kind == 0) {
            EXPECT_FALSE(exists(f.d.path("work/ent")));
        }
    }
}

// A database library whose units have no rows yet has no database, and a
// deletion makes none.
TEST(Hderase, ADeletionMakesNoDatabase)
{
    Fixture f(2, kUnits, {});
    ASSERT_FALSE(exists(f.d.path("work/lib.kdb")));
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"ent", "rtl"}, {"ent"}, {"other"}}) {
        RunResult r = f.hderase(args);
        EXPECT_EQ(r.status, 0) << args[0] << r.out;
        EXPECT_FALSE(exists(f.d.path("work/lib.kdb"))) << args[0];
    }
    EXPECT_FALSE(f.lists("Eent") || f.lists("Eother"));
}

// A protected unit (its name enciphered, shown by its short name) is no
// unit by its name; "-sn" with its short name deletes it with its data and
// its secondary, where the protected unit found was refused as missing.
TEST(Hderase, AProtectedUnitIsErasedByItsShortName)
{
    // Its directory is named by its short name.
    const std::vector<std::string> data = {"secret_sh/_primary.dat", "secret_sh/secret_a.dat"};
    for (int kind = 0; kind < 3; kind++) {
        SCOPED_TRACE(kKinds[kind]);
        Fixture f(kind, "Esecret\nnsecret_sh\n!i8a 1\nAsecret_a\nEother\n", data);
        const std::string missing = "** Error: (hderase-11) Could not find work.secret.\n";
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"secret"}, {"-sn", "secret"}}) {
            RunResult r = f.hderase(args);
            EXPECT_EQ(r.status, 6);
            EXPECT_EQ(r.out, missing);
        }
        EXPECT_EQ(f.has(data), "11");
        RunResult r = f.hderase({"-sn", "secret_sh"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(f.has(data), "00");
        EXPECT_FALSE(f.lists("Esecret") || f.lists("Asecret_a"));
        EXPECT_TRUE(f.lists("Eother"));
    }
}

// The lock file of an optimized design is read without ever blocking: a
// FIFO or a directory standing at its name marks the design locked by
// someone "unknown" and the run goes on, where it used to wait for a
// writer of the FIFO for good.
TEST(Hderase, ALockOfAnOptimizedDesignThatIsNoFileNeverBlocks)
{
    for (const char *what : {"fifo", "directory"}) {
        SCOPED_TRACE(what);
        Fixture f(0, std::string(kUnits) + "T_opt1\n");
        const std::string lock = f.d.path("work/_opt1__lock");
        ASSERT_EQ(what[0] == 'f' ? mkfifo(lock.c_str(), 0644) : mkdir(lock.c_str(), 0755), 0);
        int said[2];
        ASSERT_EQ(pipe(said), 0);
        fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            setpgid(0, 0);
            close(said[0]);
            RunResult r = f.hderase({"_opt1"});
            std::string text = std::to_string(r.status) + " " + r.out;
            _exit(write(said[1], text.data(), text.size()) == (ssize_t)text.size() ? 0 : 1);
        }
        setpgid(child, child);
        close(said[1]);
        // A minute is far beyond what the run takes on a loaded machine.
        int st = 0;
        pid_t got = 0;
        for (int i = 0; i < 6000 && (got = waitpid(child, &st, WNOHANG)) == 0; i++)
            usleep(10000);
        if (got == 0) {
            kill(-child, SIGKILL);
            waitpid(child, &st, 0);
        }
        std::string text;
        char chunk[4096];
        ssize_t n;
        while ((n = read(said[0], chunk, sizeof chunk)) > 0)
            text.append(chunk, (size_t)n);
        close(said[0]);
        ASSERT_NE(got, 0) << "hderase blocked on the lock";
        EXPECT_EQ(text, "6 ** Warning: (hderase-134) Unable to remove locked optimized design "
                        "\"_opt1\".  Locker is unknown.\n");
        EXPECT_TRUE(f.lists("T_opt1"));
    }
}

TEST(Hderase, StatusesAndMessages)
{
    Fixture f(0, std::string(kUnits) + "T_opt1\nEkeep\n");
    write_file(f.d.path("work/_opt1__lock"), "alice@elsewhere, pid = 1\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"-lib", "nolib", "ent"},
         5,
         "** Warning: (hderase-57) Library 'nolib' is missing or is not a valid Tarvenix library.\n"},
        {{"nosuch"}, 6, "** Error: (hderase-11) Could not find work.nosuch.\n"},
        {{"ent", "nosuch"}, 6, "** Error: (hderase-11) Could not find work.ent(nosuch).\n"},
        {{"-f", "nosuch"}, 6, ""},
        {{"scmod"},
         20,
         "** Error: (hderase-49) 'scmod' is a SystemC design unit. hderase does not support "
         "deletion of individual SystemC design units.\n"},
        {{"-f", "scmod"}, 20, ""},
        {{"_opt1"},
         6,
         "** Warning: (hderase-134) Unable to remove locked optimized design \"_opt1\".  Locker is "
         "alice@elsewhere.\n"},
        {{}, 1, kUsage},
        {{"a", "b", "c"}, 1, kUsage},
        {{"-bogus", "ent"}, 1, kUsage},
        {{"ent", "-lib"}, 1, kUsage},
        {{"-obj", "nokind"}, 1, kUsage},
        {{"-h"}, 0, kUsage},
        {{"-usage", "ent"}, 0, kUsage},
    };
    for (const Case &c : cases) {
        RunResult r = f.hderase(c.args);
        std::string words;
        for (const std::string &a : c.args)
            words += a + " ";
        EXPECT_EQ(r.status, c.status) << words << r.out;
        EXPECT_EQ(r.out, c.out) << words;
        EXPECT_EQ(r.err, "") << words;
    }
    EXPECT_EQ(f.info().find("Eent") != std::string::npos, true);
    EXPECT_EQ(f.has(kData), "111111");

    // Locks set by hdnew: forced Fatal lines, on standard output all the same.
    ASSERT_EQ(run(f.d.dir(), "hdnew", {"-lock", "ent", "work"}, f.env).status, 0);
    RunResult r = f.hderase({"ent"});
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.out, "** Fatal: (hderase-1992) Design unit \"ent\" in library \"" +
                         f.d.path("work") + "\" cannot be modified due to a lock.\n");
    ASSERT_EQ(run(f.d.dir(), "hdnew", {"-locklib", "work"}, f.env).status, 0);
    r = f.hderase({"other"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, "** Fatal: (hderase-1991) Library \"" + f.d.path("work") +
                         "\" cannot be modified due to a lock.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(f.has({"other/a.dat"}), "1");
}

TEST(Hderase, UnwritableLibraryIsRefusedAtOnce)
{
    Fixture f;
    int uid = -1;
    if (geteuid() == 0)
        uid = 65534; // the directory stays root's, mode 0755
    else
        fsys::permissions(f.d.path("work"), fsys::perms::owner_write, fsys::perm_options::remove);
    RunResult r = f.hderase({"ent"}, {}, uid);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out.rfind("** Error: (hderase-19) Failed to access library 'work' at \"" +
                              f.d.path("work") + "\".",
                          0),
              0u)
        << r.out;
    EXPECT_FALSE(exists(f.d.path("work/_lock")));
    EXPECT_TRUE(f.lists("Eent"));
}

TEST(Hderase, PluginPurgesEachDeletedUnit)
{
    Fixture f(0, std::string(kUnits) + "Ekeep\n");
    std::map<std::string, std::string> plugin{{"PQN_AMS_HOME", AMBRIX_TEST_HOME},
                                              {"AMBRIX_TEST_LOG", f.d.path("purge.log")}};
    EXPECT_EQ(f.hderase({"ent", "rtl"}, plugin).status, 0);
    EXPECT_EQ(f.hderase({"other"}, plugin).status, 0);
    // The stand-in refuses "keep": the catalogue keeps it.
    EXPECT_EQ(f.hderase({"keep"}, plugin).status, 6);
    EXPECT_TRUE(f.lists("Ekeep"));
    std::string dir = f.d.path("work");
    EXPECT_EQ(read_file(f.d.path("purge.log")),
              "purge " + dir + " ent rtl\npurge " + dir + " other -\npurge " + dir + " keep -\n");

    // "-all" with a unit staying: a unit the plug-in refuses keeps its entry.
    Fixture g(0, std::string(kUnits) + "Ekeep\n");
    ASSERT_EQ(run(g.d.dir(), "hdnew", {"-lock", "ent", "work"}, g.env).status, 0);
    plugin["AMBRIX_TEST_LOG"] = g.d.path("purge.log");
    EXPECT_EQ(g.hderase({"-all"}, plugin).status, 6);
    EXPECT_TRUE(g.lists("Eent") && g.lists("Ekeep"));
    EXPECT_FALSE(g.lists("Eother") || g.lists("vlongname"));
    EXPECT_EQ(count(read_file(g.d.path("purge.log")), "purge "), 4u);
}

TEST(Hderase, PreoptimizedUnitPropertyGoesWithItsOptimizedDesign)
{
    // Tops of three optimized designs: one built with -pdu, one whose options
    // only hold the letters, one of another library.
    Fixture f(0,
              "Etop\n7_opt1 x\nArtl\nEmid\n7_opt2\nEfar\n7_opt3\n"
              "T_opt1\no-O5 -pdu\n04 3 0 work top 1\n"
              "T_opt2\no-pdux\n04 3 0 work mid 1\n"
              "T_opt3\no-bbox\n05 3 0 other far 1\n",
              {});
    RunResult r = f.hderase({"-verbose", "_opt1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Deleting directory " + f.d.path("work/_opt1") +
                  "...\n"
                  "Removing corresponding PDU(Preoptimized Design Unit) property on \"top\".\n");
    EXPECT_EQ(f.hderase({"-verbose", "_opt2"}).out,
              "Deleting directory " + f.d.path("work/_opt2") + "...\n");
    EXPECT_EQ(f.hderase({"_opt3"}).status, 0);
    EXPECT_EQ(f.info().find("7_opt1"), std::string::npos);
    EXPECT_TRUE(f.lists("7_opt2"));
    EXPECT_TRUE(f.lists("7_opt3"));
    EXPECT_FALSE(f.lists("T_opt1") || f.lists("T_opt2") || f.lists("T_opt3"));
}

TEST(Hderase, LinksInsideAUnitAreRemovedNotFollowed)
{
    Fixture f;
    fsys::create_directories(f.d.path("outside/dir"));
    write_file(f.d.path("outside/file"), "kept");
    write_file(f.d.path("outside/dir/inner"), "kept");
    fsys::create_symlink(f.d.path("outside/file"), f.d.path("work/ent/file_link"));
    fsys::create_directory_symlink(f.d.path("outside/dir"), f.d.path("work/ent/dir_link"));
    EXPECT_EQ(f.hderase({"ent"}).status, 0);
    EXPECT_FALSE(exists(f.d.path("work/ent")));
    EXPECT_EQ(read_file(f.d.path("outside/file")), "kept");
    EXPECT_EQ(read_file(f.d.path("outside/dir/inner")), "kept");
}

TEST(Hderase, AllUnitsInEveryStoreForm)
{
    for (int kind = 0; kind < 3; kind++) {
        SCOPED_TRACE(kKinds[kind]);
        {
            Fixture f(kind);
            RunResult r = f.hderase({"-all"});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.out + r.err, "");
            EXPECT_FALSE(exists(f.d.path("work")));
        }
        // A locked unit and a locked optimized design stay with the catalogue
        // (and the database); every other unit goes.
        Fixture f(kind, std::string(kUnits) + "T_opt1\n");
        write_file(f.d.path("work/_opt1__lock"), "bob@elsewhere, pid = 1\n");
        ASSERT_EQ(run(f.d.dir(), "hdnew", {"-lock", "ent", "work"}, f.env).status, 0);
        RunResult r = f.hderase({"-all"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out,
                  "** Warning: (hderase-134) Unable to remove locked optimized design \"_opt1\".  "
                  "Locker is bob@elsewhere.\n");
        EXPECT_EQ(f.has(kData), "111000");
        EXPECT_TRUE(f.lists("Eent") && f.lists("Artl") && f.lists("T_opt1"));
        EXPECT_FALSE(f.lists("Eother") || f.lists("vlongname") || f.lists("sscmod"));
        EXPECT_TRUE(exists(f.d.path("work/_opt1__lock")));
        EXPECT_FALSE(exists(f.d.path("work/_lock")));
        EXPECT_EQ(exists(f.d.path("work/lib.kdb")), kind == 2);
        std::vector<std::string> left;
        for (const auto &e : fsys::directory_iterator(f.d.path("work")))
            left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        std::vector<std::string> expected{"_info", "_opt1__lock"};
        expected.push_back(kind == 2 ? "lib.kdb" : "ent");
        EXPECT_EQ(left, expected);
    }
}

// A write into a damaged store fails whole and says the store's reason, by
// every program that writes into a library: hderase deleting a primary, a
// secondary, or every unit beside one that stays, and hdclone storing a
// file, each into a library database whose page 2 is damaged and into an
// archive whose second member's header is.  The data and the catalogue stay
// as they were; the reason is never the system's text of a stale errno.
TEST(Hderase, AFailedWriteIntoADamagedStoreSaysTheStoresReason)
{
    struct Row {
        const char *what;
        int kind;
        std::vector<std::string> hderase; // else hdclone stores a file in ent
        int status;
    } rows[] = {
        {"hderase of a primary", 2, {"ent"}, 6},
        {"hderase of a secondary", 2, {"ent", "rtl"}, 6},
        {"hderase -all beside a locked unit", 2, {"-all"}, 6},
        {"hdclone", 2, {}, 1},
        {"hderase of a secondary", 1, {"ent", "rtl"}, 6},
        {"hdclone", 1, {}, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.what) + ", " + kKinds[row.kind] + " library");
        Fixture f(row.kind, "Eent\nArtl\nEother\n",
                  {"ent/_primary.dat", "ent/rtl.dat", "other/_primary.dat"});
        if (row.hderase == std::vector<std::string>{"-all"}) {
            ASSERT_EQ(run(f.d.dir(), "hdnew", {"-lock", "ent", "work"}, f.env).status, 0);
        }
        std::string damaged;
        if (row.kind == 2) {
            for (const testsupport::DbDamage &d :
                 testsupport::db_damages(read_file(f.d.path("work/lib.kdb"))))
                if (d.where == "page 2, byte 0")
                    damaged = d.bytes;
            ASSERT_FALSE(damaged.empty());
            write_file(f.d.path("work/lib.kdb"), damaged);
        } else {
            damaged = read_file(f.d.path("work/ent"));
            size_t at = damaged.find("rtl.dat/");
            ASSERT_NE(at, std::string::npos);
            damaged.replace(at + 40, 16, std::string(16, '\xA5'));
            write_file(f.d.path("work/ent"), damaged);
        }
        const std::string store = row.kind == 2 ? "work/lib.kdb" : "work/ent";
        // A catalogue written back may order a unit's lines otherwise.
        auto lines = [&] {
            std::vector<std::string> v;
            std::istringstream in(f.info());
            for (std::string l; std::getline(in, l);)
                v.push_back(l);
            std::sort(v.begin(), v.end());
            return v;
        };
        const std::vector<std::string> info = lines();
        RunResult r;
        std::string said;
        if (!row.hderase.empty()) {
            r = f.hderase(row.hderase);
            said = r.out;
        } else {
            write_file(f.d.path("new.dat"), "new\n");
            // A copy-spec line: counted source, its kind, counted destination, its kind.
            write_file(f.d.path("spec"),
                       "7 new.dat 0 16 work/ent/new.dat " + std::to_string(row.kind) + "\n");
            r = run(f.d.dir(), "hdclone", {"spec", "err.log"}, f.env);
            said = read_file(f.d.path("err.log"));
        }
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        EXPECT_NE(said.find("is damaged"), std::string::npos) << said;
        for (const char *stale : {"No such file or directory", "Bad message", "errno ="})
            EXPECT_EQ(said.find(stale), std::string::npos) << said;
        EXPECT_EQ(lines(), info);
        EXPECT_EQ(read_file(f.d.path(store)), damaged) << "the damaged store was written";
    }
}

// "-all" deletes the catalogue after everything else, so that a run cut
// short leaves a library that the next run opens: the order of the deletions
// in the library directory, as inotify reports them, ends with "_info" (and
// the lock file, released after the work).  The catalogue is renamed into
// place last and a few more units are made, so that no directory order
// happens to list it last.
TEST(Hderase, AllDeletesTheCatalogueLast)
{
    for (int kind = 0; kind < 3; kind++) {
        SCOPED_TRACE(kKinds[kind]);
        std::string units = kUnits;
        std::vector<std::string> data = kData;
        for (int i = 0; i < 12; i++) {
            units += "Eextra" + std::to_string(i) + "\n";
            data.push_back("extra" + std::to_string(i) + "/_primary.dat");
        }
        Fixture f(kind, units, data);
        write_file(f.d.path("work/_info.new"), f.info());
        fsys::rename(f.d.path("work/_info.new"), f.d.path("work/_info"));
        int fd = inotify_init1(IN_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_GE(inotify_add_watch(fd, f.d.path("work").c_str(), IN_DELETE), 0);
        RunResult r = f.hderase({"-all"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::vector<std::string> gone;
        alignas(inotify_event) char buf[65536];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            for (char *p = buf; p < buf + n; p += sizeof(inotify_event) + ((inotify_event *)p)->len)
                if (((inotify_event *)p)->len && strcmp(((inotify_event *)p)->name, "_lock") != 0)
                    gone.push_back(((inotify_event *)p)->name);
        close(fd);
        ASSERT_GT(gone.size(), 1u);
        EXPECT_EQ(gone.back(), "_info");
        EXPECT_FALSE(exists(f.d.path("work")));
    }
}

struct ObjectDirs : Fixture {
    ObjectDirs() : Fixture(0, std::string(kUnits) + "ssc2\n", {})
    {
        for (const char *dir :
             {"_sc/win32pe_gcc", "_sc/linux_gcc", "_dpi/x_auto_compile@1/win32pe_gcc"}) {
            fsys::create_directories(d.path(std::string("work/") + dir));
            write_file(d.path(std::string("work/") + dir + "/obj.o"), "o");
        }
    }
    std::string present()
    {
        std::string out;
        for (const char *dir :
             {"_sc/win32pe_gcc", "_sc/linux_gcc", "_dpi/x_auto_compile@1/win32pe_gcc"})
            out += exists(d.path(std::string("work/") + dir)) ? "1" : "0";
        return out + (lists("sscmod") ? "1" : "0") + (lists("ssc2") ? "1" : "0");
    }
};

TEST(Hderase, ObjectDirectories)
{
    struct Case {
        std::vector<std::string> args;
        std::string present; // win32pe SystemC, linux SystemC, DPI, the two SystemC entries
    } cases[] = {
        {{"-obj", "win32pe"}, "01111"},
        {{"-obj", "all"}, "00100"},
        {{"-allsystemc"}, "00100"},
        {{"-dpiobj", "all"}, "11011"},
        {{"-dpiobj", "win32pe", "-obj", "linux"}, "10011"},
        {{"-obj", "all", "ignored", "names"}, "00100"},
    };
    for (const Case &c : cases) {
        ObjectDirs f;
        RunResult r = f.hderase(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << r.out;
        EXPECT_EQ(f.present(), c.present) << c.args[0] << " " << c.args[1];
        EXPECT_TRUE(f.lists("Eent"));
    }
}

// A run of the test build in the background, its standard output in a
// file that the test reads while it runs.
struct Background {
    pid_t pid = -1;
    std::string out;
    Background(Fixture &f, const std::vector<std::string> &args,
               const std::map<std::string, std::string> &more)
    {
        out = f.d.path("bg.out");
        // An earlier run's output must not be taken for this one's.
        unlink(out.c_str());
        std::vector<std::string> words{std::string(KVO_TEST_DIR) + "/hderase_test"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<std::string> envs{"PATH=/usr/bin:/bin"};
        for (const auto &kv : f.env)
            envs.push_back(kv.first + "=" + kv.second);
        for (const auto &kv : more)
            envs.push_back(kv.first + "=" + kv.second);
        std::vector<char *> argv, envp;
        for (std::string &w : words)
            argv.push_back(&w[0]);
        for (std::string &e : envs)
            envp.push_back(&e[0]);
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, 1);
            dup2(o, 2);
            if (chdir(f.d.dir().c_str()) != 0)
                _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    // Waits (10 s at most) until the output holds text count times.
    bool wait_for(const std::string &text, int count = 1)
    {
        for (int i = 0; i < 1000; i++) {
            std::string now = read_file(out);
            int seen = 0;
            for (size_t at = now.find(text); at != std::string::npos; at = now.find(text, at + 1))
                seen++;
            if (seen >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    int finish()
    {
        int st = 0;
        if (pid > 0 && waitpid(pid, &st, 0) == pid)
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return -1;
    }
    ~Background()
    {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

const char kOtherLock[] = "carol@elsewhere, pid = 1\n";

TEST(Hderase, WaitsForAnotherHolderOfTheLock)
{
    Fixture f;
    std::string lock = f.d.path("work/_lock");
    write_file(lock, kOtherLock);
    std::string waiting =
        "** Warning: (hderase-6) -- Waiting for lock by \"carol@elsewhere, pid = 1\". "
        "Lockfile is \"" +
        lock + "\".\n";
    {
        // Reported on tries 0, 5 and 10; goes on once the lock is given back.
        Background bg(f, {"ent"}, {{"HDERASE_TEST_WAIT_MS", "150"}});
        ASSERT_TRUE(bg.wait_for(waiting, 3));
        // The holder adds a unit before it lets go: that change stays.
        std::string renamed = f.d.path("work/_info.new");
        write_file(renamed, f.info() + "Eadded\n");
        rename(renamed.c_str(), f.d.path("work/_info").c_str());
        unlink(lock.c_str());
        EXPECT_EQ(bg.finish(), 0);
        EXPECT_EQ(read_file(bg.out), waiting + waiting + waiting);
        EXPECT_FALSE(f.lists("Eent"));
        EXPECT_TRUE(f.lists("Eadded") && f.lists("Eother"));
    }
    write_file(lock, kOtherLock);
    {
        // The 1001st try that fails gives up.
        Background bg(f, {"other"}, {{"HDERASE_TEST_WAIT_MS", "0"}});
        EXPECT_EQ(bg.finish(), 5);
        std::string out = read_file(bg.out);
        EXPECT_EQ(count(out, waiting), 201u);
        EXPECT_NE(out.find("-- Giving up waiting on lock. Lockfile is \"" + lock + "\".\n"),
                  std::string::npos);
        EXPECT_EQ(read_file(lock), kOtherLock);
        EXPECT_TRUE(f.lists("Eother"));
    }
    {
        // Interrupted while waiting: the other's lock stays.
        Background bg(f, {"other"}, {{"HDERASE_TEST_WAIT_MS", "50"}});
        ASSERT_TRUE(bg.wait_for(waiting));
        kill(bg.pid, SIGINT);
        EXPECT_EQ(bg.finish(), 202);
        EXPECT_NE(read_file(bg.out).find("** Fatal: (SIGINT) hderase interrupted.\n"),
                  std::string::npos);
        EXPECT_EQ(read_file(lock), kOtherLock);
    }
}

// While another process holds the library database, hderase waits its
// turn as for the library lock, reporting the holder, and deletes once the
// holder lets go.  When it gives up, the rows of the unit stay and so does
// its catalogue entry (status 6), for one unit and for "-all" with a unit
// that stays.  "-all" that removes the whole library removes the database
// only under its lock: the library stays whole while it waits, and when
// it gives up.
TEST(Hderase, DatabaseHeldByAnotherProcessIsWaitedFor)
{
    Fixture f(2);
    ASSERT_EQ(run(f.d.dir(), "hdnew", {"-lock", "other", "work"}, f.env).status, 0);
    auto hold = [&] {
        std::string cmd = "cd '" + f.d.dir() + "' && exec " + KVO_TEST_DIR +
                          "/hderase_store_fixture hold 2 work/ent/_primary.dat > /dev/null";
        unlink(f.d.path("held").c_str());
        FILE *holder = popen(cmd.c_str(), "we"); // no child of ours keeps it open
        for (int i = 0; holder && i < 1000 && !exists(f.d.path("held")); i++)
            usleep(10000);
        return holder;
    };
    const std::string waiting = "-- Waiting for lock by \"";
    const std::string db = "Lockfile is \"" + f.d.path("work") + "/lib.kdb\".\n";
    FILE *holder = hold();
    ASSERT_TRUE(holder && exists(f.d.path("held")));
    for (const char *what : {"ent", "-all"}) {
        Background bg(f, {what}, {{"HDERASE_TEST_WAIT_MS", "0"}});
        EXPECT_EQ(bg.finish(), 6) << what;
        std::string out = read_file(bg.out);
        EXPECT_NE(out.find(waiting), std::string::npos) << out.substr(0, 300);
        EXPECT_NE(out.find("-- Giving up waiting on lock. " + db), std::string::npos) << what;
        EXPECT_NE(out.find("DATABASE ERROR"), std::string::npos) << what;
        EXPECT_TRUE(f.lists("Eent") && f.lists("Artl") && f.lists("Eother")) << what;
    }
    pclose(holder);
    EXPECT_EQ(f.has(kData), "111111");

    holder = hold();
    ASSERT_TRUE(holder && exists(f.d.path("held")));
    Background bg(f, {"ent"}, {{"HDERASE_TEST_WAIT_MS", "100"}});
    ASSERT_TRUE(bg.wait_for(waiting));
    pclose(holder);
    EXPECT_EQ(bg.finish(), 0) << read_file(bg.out);
    EXPECT_NE(read_file(bg.out).find(db), std::string::npos);
    EXPECT_FALSE(f.lists("Eent"));
    EXPECT_EQ(f.has(kData), "000111");

    ASSERT_EQ(run(f.d.dir(), "hdnew", {"-unlock", "other", "work"}, f.env).status, 0);
    holder = hold();
    ASSERT_TRUE(holder && exists(f.d.path("held")));
    {
        Background gives_up(f, {"-all"}, {{"HDERASE_TEST_WAIT_MS", "0"}});
        EXPECT_EQ(gives_up.finish(), 6);
        std::string out = read_file(gives_up.out);
        EXPECT_NE(out.find("-- Giving up waiting on lock. " + db), std::string::npos) << out;
        EXPECT_TRUE(f.lists("Eother") && f.lists("vlongname"));
    }
    EXPECT_EQ(f.has(kData), "000111");
    Background all(f, {"-all"}, {{"HDERASE_TEST_WAIT_MS", "100"}});
    ASSERT_TRUE(all.wait_for(waiting));
    EXPECT_TRUE(f.lists("Eother") && exists(f.d.path("work/lib.kdb")));
    EXPECT_EQ(f.has(kData), "000111");
    pclose(holder);
    EXPECT_EQ(all.finish(), 0) << read_file(all.out);
    EXPECT_NE(read_file(all.out).find(db), std::string::npos);
    EXPECT_FALSE(exists(f.d.path("work")));
}

// A run of "-all" cut short after the catalogue went leaves the directory
// with the library lock's files or nothing: the next "-all" finishes the
// removal.  A directory with anything else in it and no catalogue is no
// library.
TEST(Hderase, AllFinishesARemovalCutShort)
{
    const std::string dead = dead_holder_line("carol");
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> files;
        int status;
    } cases[] = {
        {"the lock of the killed run", {{"_lock", dead}}, 0},
        {"a lock without its line and a breaker", {{"_lock", ""}, {"_lock.break", dead}}, 0},
        {"nothing", {}, 0},
        {"a file of the user's", {{"_lock", dead}, {"notes.txt", "mine"}}, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(0, "", {});
        fsys::remove_all(f.d.path("work"));
        fsys::create_directory(f.d.path("work"));
        for (const auto &file : c.files)
            write_file(f.d.path("work/" + file.first), file.second);
        Background bg(f, {"-all"}, {{"HDERASE_TEST_WAIT_MS", "0"}});
        EXPECT_EQ(bg.finish(), c.status);
        std::string out = read_file(bg.out);
        EXPECT_EQ(exists(f.d.path("work")), c.status != 0) << out;
        if (c.status) {
            EXPECT_NE(out.find("(hderase-57) Library '"), std::string::npos) << out;
        }
    }
}

// A lock left without its holder line (by a crash of an older writer, or
// of the machine; blanks, or a process id that no process can have) is
// cleared at the first try, saying so, and the work goes on.
TEST(Hderase, LockWithoutAHolderLineIsClearedAtOnce)
{
    for (const char *text :
         {"", " \n", "carol@elsewhere, pid = -1\n", "carol@elsewhere, pid = 4294967296\n"}) {
        SCOPED_TRACE(text);
        Fixture f;
        std::string lock = f.d.path("work/_lock");
        write_file(lock, text);
        Background bg(f, {"ent"}, {{"HDERASE_TEST_WAIT_MS", "0"}});
        EXPECT_EQ(bg.finish(), 0);
        EXPECT_EQ(read_file(bg.out),
                  "-- Clearing lock without a holder line. Lockfile is \"" + lock + "\".\n");
        EXPECT_FALSE(f.lists("Eent"));
        EXPECT_FALSE(exists(lock));
    }
}

// Under a file-size limit ("ulimit -f", whose SIGXFSZ used to end hderase
// at its first write past it without a word, status 153) the failed write
// is said and the program ends with its status: in a database library the
// unit's rows and its catalogue entry stay (status 6), in a plain library
// the catalogue that cannot be written whole stays as it was (status 7).
TEST(Hderase, AFileSizeLimitIsReportedAndTheLibraryKept)
{
    for (int kind : {2, 0}) {
        SCOPED_TRACE(kKinds[kind]);
        Fixture f(kind);
        std::string units;
        for (int i = 0; i < 200; i++)
            units += "Eunit" + std::to_string(i) + "\nF/a/long/source/path/" + std::to_string(i) +
                     ".vhd\n";
        write_file(f.d.path("work/_info"), f.info() + units);
        const std::string before = f.info();
        RunResult r = run(f.d.dir(), "hderase", {"ent"}, f.env, -1, "", 4000, true);
        EXPECT_EQ(r.status, kind == 2 ? 6 : 7) << r.out << r.err;
        EXPECT_NE((r.out + r.err)
                      .find(kind == 2 ? "** DATABASE ERROR: kvoarDeleteUnit()" : "msg_index: 9."),
                  std::string::npos)
            << r.out << r.err;
        EXPECT_EQ(f.info(), before);
        if (kind == 2) {
            EXPECT_EQ(f.has(kData), "111111");
        }
        EXPECT_FALSE(exists(f.d.path("work/_lock")));
    }
}

// A lock that is not a regular file (a FIFO, a directory) is refused at
// once, with a line that names it: the library stays as it was, status 5.
TEST(Hderase, ALockThatIsNoRegularFileIsRefused)
{
    for (bool fifo : {true, false}) {
        Fixture f;
        std::string lock = f.d.path("work/_lock");
        ASSERT_EQ(fifo ? mkfifo(lock.c_str(), 0644) : mkdir(lock.c_str(), 0755), 0);
        Background bg(f, {"ent"}, {});
        ASSERT_TRUE(bg.wait_for("-- Cannot take a lock")) << read_file(bg.out);
        EXPECT_EQ(bg.finish(), 5);
        EXPECT_NE(read_file(bg.out).find("-- Cannot take a lock that is not a regular file. "
                                         "Lockfile is \"" +
                                         lock + "\".\n"),
                  std::string::npos)
            << read_file(bg.out);
        EXPECT_TRUE(f.lists("Eent"));
        EXPECT_TRUE(exists(lock));
    }
}

TEST(Hderase, SignalWhileHoldingTheLockRemovesIt)
{
    Fixture f;
    struct Case {
        int sig;
        std::string line;
    } cases[] = {{SIGINT, "** Fatal: (SIGINT) hderase interrupted.\n"},
                 {SIGFPE, "** Fatal: Unexpected signal: 8.\n"}};
    for (const Case &c : cases) {
        Background bg(f, {"ent"}, {{"HDERASE_TEST_PAUSE_MS", "10000"}});
        ASSERT_TRUE(bg.wait_for("-- holding the lock\n"));
        EXPECT_TRUE(exists(f.d.path("work/_lock")));
        kill(bg.pid, c.sig);
        EXPECT_EQ(bg.finish(), 200 + c.sig);
        EXPECT_EQ(read_file(bg.out), "-- holding the lock\n" + c.line);
        EXPECT_FALSE(exists(f.d.path("work/_lock")));
        EXPECT_TRUE(f.lists("Eent"));
    }
}

} // namespace
