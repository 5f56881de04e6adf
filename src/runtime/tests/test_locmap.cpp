// The location map: its file format, expansion and substitution tables,
// the search for the map file and includes that loop.
#include "locmap.h"

#include <cstdlib>
#include <unistd.h>

#include "env_test_support.h"
#include "msg.h"

using envtest::FdCapture;
using envtest::ScratchDir;
using envtest::write_file;

namespace {

// The text is copied into a std::string before dstr_free, so the result stays valid after the
// buffer is gone.
std::string expand(const char *text)
{
    StrBuf out;
    dstr_init(&out, nullptr, nullptr, nullptr);
    locmap_expand(text, &out);
    std::string s = out.text;
    dstr_free(&out);
    return s;
}

// One map for the process: the map is read once, so the first SetUp reads
// it and keeps what the reading printed.
class LocMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Expansion asks the environment before the map, so FOO, DUP and NOVAL must be unset or
        // their map values would not show. SETVAR is the opposite case: the environment holds
        // /env/value and the map /map/value, which tells the two sources apart.
        unsetenv("FOO");
        unsetenv("DUP");
        unsetenv("NOVAL");
        setenv("SETVAR", "/env/value", 1);
        write_file(dir / "inc.map", "$INCL\n/included/path\n");
        write_file(dir / "main.map", "# comment\n"
                                     "M also a comment\n"
                                     "\n"
                                     "/before/any/entry\n"
                                     "  $FOO   trailing words\n"
                                     "   /tools/foo   \n"
                                     "/tools/foo2\n"
                                     "$DUP\n"
                                     "/dup/first\n"
                                     "$DUP\n"
                                     "/dup/second\n"
                                     "$SETVAR\n"
                                     "/map/value\n"
                                     "$NOVAL\n"
                                     "C:\\win\\dir\n"
                                     "INCLUDE   " +
                                         dir / "inc.map" +
                                         "\n"
                                         "what is this\n"
                                         "$AFTER\n"
                                         "/after/include\n");
        // The variable must be set before locmap_load, which takes the map's path from it. Later
        // tests have a scratch directory of their own, so the first one's path is kept to compare
        // with the file name in the log.
        if (!loaded) {
            FdCapture out(1);
            setenv("PQN_LOCATION_MAP", (dir / "main.map").c_str(), 1);
            locmap_load();
            log = out.stop();
            map_dir = dir.path();
            loaded = true;
        }
    }
    // Static because the framework builds a new fixture object for each test, while the loaded map
    // lasts as long as the process.
    static inline bool loaded = false;
    static inline std::string log, map_dir;
    ScratchDir dir;
};

} // namespace

TEST_F(LocMap, ExpansionTable)
{
    // HOME has no entry in the map, so "/home/u/x" can only come from the environment. The
    // "$$HOME" row shows that a doubled dollar yields one literal dollar and that the name after
    // it is not looked up.
    setenv("HOME", "/home/u", 1);
    struct {
        const char *text, *want;
    } cases[] = {
        {"$FOO/lib", "/tools/foo/lib"},  {"${FOO}/lib", "/tools/foo/lib"},
        {"x${FOO}y", "x/tools/fooy"},    {"$$HOME", "$HOME"},
        {"$HOME/x", "/home/u/x"},                                // the environment first
        {"$SETVAR", "/env/value"},       {"$DUP", "/dup/first"}, // the first definition wins
        {"$INCL/a", "/included/path/a"}, {"$AFTER", "/after/include"},
        {"$UNKNOWN_NAME/x", "/x"}, // nothing, without a message
        {"plain text", "plain text"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(expand(c.text), c.want) << c.text;
}

// A bad reference still gives a result. In "${}x" the opening brace is lost and the rest is
// copied, giving "$}x". In "${FOO/x" the missing brace does not stop the lookup: FOO is replaced,
// and the message shows the name without its brace.
TEST_F(LocMap, BadReferencesGiveMessage21)
{
    struct {
        const char *text, *want, *shown;
    } cases[] = {
        {"a$", "a$", "Unable to expand \"$\"."},
        {"a$/b", "a$/b", "Unable to expand \"$/b\"."},
        {"${}x", "$}x", "Unable to expand \"${}x\"."},
        {"${FOO/x", "/tools/foo/x", "Unable to expand \"$FOO\"."},
    };
    for (const auto &c : cases) {
        // Taken again for each row, so that the check below demands exactly one counted error per
        // bad reference.
        int before = msg_error_count;
        FdCapture out(1);
        std::string got = expand(c.text);
        std::string printed = out.stop();
        EXPECT_EQ(got, c.want) << c.text;
        EXPECT_NE(printed.find(c.shown), std::string::npos) << printed;
        EXPECT_EQ(msg_error_count, before + 1);
    }
}

TEST_F(LocMap, FileWarnings)
{
    EXPECT_NE(log.find("** Warning : Unexpected symbol in location map '" + map_dir + "/main.map" +
                       "' on line 17. Ignoring line : 'what is this'\n"),
              std::string::npos)
        << log;
}

// A value matches only where the path ends or a separator of either kind follows it.
// "/tools/foo2/x" therefore passes over the value "/tools/foo" and matches "/tools/foo2", while
// "/tools/foobar" matches neither. With dbl set, dollars in the rest of the path are doubled but
// the one that starts the entry's name is not: "/tools/foo/a$b" gives "$FOO/a$$b".
TEST_F(LocMap, SubstitutionTable)
{
    struct {
        const char *path;
        int dbl;
        const char *want;
    } cases[] = {
        {"/tools/foo/lib", 0, "$FOO/lib"},
        {"/tools/foo\\lib", 0, "$FOO/lib"},
        {"/tools/foo", 0, "$FOO"},
        {"/tools/foo2/x", 0, "$FOO/x"},          // the entry's second value
        {"/tools/foobar", 0, "/tools/foobar"},   // no separator after the prefix
        {"/TOOLS/FOO/lib", 0, "/TOOLS/FOO/lib"}, // paths compare with their case
        {"/dup/first/a", 0, "$DUP/a"},
        {"/dup/second/a", 0, "/dup/second/a"}, // the repeated entry was dropped
        {"/map/value/x", 0, "$SETVAR/x"},
        {"/env/value/x", 0, "/env/value/x"}, // an entry with values uses them only
        {"C:\\win\\dir\\f", 0, "$NOVAL/f"},
        {"C:\\a$b", 1, "C:/a$$b"},
        {"/tools/foo/a$b", 1, "$FOO/a$$b"},
        {"/tools/foo/a$b", 0, "$FOO/a$b"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(std::string(locmap_substitute(c.path, c.dbl)), c.want) << c.path;
    // The escaped form doubles dollars as dbl does, here with no entry matching.
    EXPECT_EQ(std::string(locmap_substitute_escaped("/x$")), "/x$$");
}

TEST_F(LocMap, EntryWithoutValuesUsesItsVariable)
{
    write_file(dir / "more.map", "$ONLYENV\n");
    // Set before the map is read, so the test holds whether the variable is looked up on reading
    // or on substitution. Its two trailing slashes must be dropped for "/only/env/x" to match.
    setenv("ONLYENV", "/only/env//", 1);
    // Reading another file adds to the entries already loaded, and they stay for the tests that
    // follow. New maps should use names found nowhere else, since the first definition of a name
    // wins.
    ASSERT_EQ(locmap_read_file((dir / "more.map").c_str()), 1);
    EXPECT_EQ(std::string(locmap_substitute("/only/env/x", 0)), "$ONLYENV/x");
}

TEST_F(LocMap, PoorlyFormedIncludesStopTheFile)
{
    struct {
        const char *text;
        int line;
        const char *shown;
    } cases[] = {
        {"$A1\n/a1\nInclude other.map\n$A2\n/a2\n", 3, "Include other.map"},
        {"$B1\nINCLUDE\n", 2, "INCLUDE"},
        {"$C1\ninclude /no/such/map\n", 2, "include /no/such/map"},
    };
    for (const auto &c : cases) {
        write_file(dir / "bad.map", c.text);
        FdCapture out(1);
        EXPECT_EQ(locmap_read_file((dir / "bad.map").c_str()), 0);
        char want[512];
        snprintf(
            want, sizeof want,
            "** Warning : Poorly formed included file in location map '%s' on line %d : '%s'\n",
            (dir / "bad.map").c_str(), c.line, c.shown);
        EXPECT_NE(out.stop().find(want), std::string::npos) << c.text;
    }
    // An unknown name expands to nothing, so the empty string shows that $A2, which stands after
    // the bad include, was never entered.
    EXPECT_EQ(expand("$A2"), ""); // the reading stopped before it
}

// An entry that names no variable could never be read back: it and its
// values are dropped with a warning, and the reading goes on.
TEST_F(LocMap, EntriesWithoutANameAreRefused)
{
    write_file(dir / "noname.map",
               "$\n/no/name\n$$\n/dollar/name\n$$ x\n/more\n$NEXT\n/next/one\n");
    FdCapture out(1);
    EXPECT_EQ(locmap_read_file((dir / "noname.map").c_str()), 1);
    std::string printed = out.stop();
    for (auto [line, shown] : {std::pair{1, "$"}, {3, "$$"}, {5, "$$ x"}}) {
        char want[512];
        snprintf(want, sizeof want,
                 "** Warning : Poorly formed entry in location map '%s' on line %d : '%s'\n",
                 (dir / "noname.map").c_str(), line, shown);
        EXPECT_NE(printed.find(want), std::string::npos) << printed;
    }
    // The unchanged paths show that a value after a refused entry is dropped, not kept under
    // another name.
    EXPECT_EQ(std::string(locmap_substitute("/no/name/a", 0)), "/no/name/a");
    EXPECT_EQ(std::string(locmap_substitute("/dollar/name/a", 0)), "/dollar/name/a");
    EXPECT_EQ(std::string(locmap_substitute("/next/one/a", 0)), "$NEXT/a");
}

TEST_F(LocMap, SelfIncludeIsRefusedAtTheDepthBound)
{
    // The include line reaches its own file through $LOOPDIR, so this also needs variables to be
    // expanded in include paths. The refusal at the deepest level makes the outermost read return
    // 0, yet $LOOPED, entered before the include, stays defined.
    setenv("LOOPDIR", dir.path().c_str(), 1);
    write_file(dir / "loop.map", "$LOOPED\n/looped\nINCLUDE $LOOPDIR/loop.map\n");
    FdCapture out(1);
    EXPECT_EQ(locmap_read_file((dir / "loop.map").c_str()), 0);
    std::string text = out.stop();
    EXPECT_NE(text.find("is included more than 16 deep"), std::string::npos);
    EXPECT_EQ(expand("$LOOPED"), "/looped");
}

// A map that never ends (a device) is refused at its bound, not read for
// ever.
TEST_F(LocMap, EndlessMapIsRefusedAtItsBound)
{
    // The device gives zero bytes without end and never a newline, so neither the end of the file
    // nor the end of a line can stop the reader.
    FdCapture out(1);
    EXPECT_EQ(locmap_read_file("/dev/zero"), 0);
    EXPECT_NE(out.stop().find("/dev/zero"), std::string::npos);
}

TEST(LocMapFile, SearchOrder)
{
    ScratchDir dir;
    std::string home = dir / "home", pqn = dir / "pqn";
    // Parents come before children, because mkdir does not create missing parent directories.
    mkdir(home.c_str(), 0755);
    mkdir((home + "/pqn").c_str(), 0755);
    mkdir(pqn.c_str(), 0755);
    mkdir((pqn + "/etc").c_str(), 0755);
    mkdir((pqn + "/shared").c_str(), 0755);
    mkdir((pqn + "/shared/etc").c_str(), 0755);
    mkdir((dir / "cwd").c_str(), 0755);
    char *saved_cwd = getcwd(nullptr, 0);
    // The last of the places below is a relative name, so the search depends on the working
    // directory. An empty one ensures that no map is found at the start.
    ASSERT_EQ(chdir((dir / "cwd").c_str()), 0);
    // The trailing slash is deliberate: the expected paths have a single slash after the home
    // directory.
    setenv("HOME", (home + "/").c_str(), 1);
    setenv("PQN_HOME", pqn.c_str(), 1);
    // This variable overrides the search, so a value left by an earlier test would hide the files.
    unsetenv("PQN_LOCATION_MAP");

    StrBuf found;
    dstr_init(&found, nullptr, nullptr, nullptr);
    EXPECT_EQ(locmap_find_file(&found), 0);
    // From the last place to the first: each new file wins.
    const std::string places[] = {pqn + "/shared/etc/pqn_location_map",
                                  pqn + "/etc/pqn_location_map", home + "/pqn_location_map",
                                  home + "/pqn/pqn_location_map", "pqn_location_map"};
    // Files from earlier rounds stay in place, so each round shows that the new file is preferred
    // to those already there.
    for (const std::string &p : places) {
        write_file(p, "");
        EXPECT_EQ(locmap_find_file(&found), 1);
        EXPECT_EQ(std::string(found.text), p);
    }
    // The path does not exist and is still returned, less its trailing slash: a path given this
    // way is not tested by the search.
    setenv("PQN_LOCATION_MAP", "/given/without/test/", 1);
    EXPECT_EQ(locmap_find_file(&found), 1);
    EXPECT_EQ(std::string(found.text), "/given/without/test");
    // NO_MAP turns the search off, even though a map now exists in all five places.
    setenv("PQN_LOCATION_MAP", "NO_MAP", 1);
    EXPECT_EQ(locmap_find_file(&found), 0);
    dstr_free(&found);
    // The next test must not start in a directory that is gone.
    EXPECT_EQ(chdir(saved_cwd), 0);
    free(saved_cwd);
}

TEST(LocMapFile, NoMapLeavesPathsAlone)
{
    // A process reads its map once, so this test needs one in which no other test has loaded it.
    if (envtest::rerun_alone())
        return;
    setenv("PQN_LOCATION_MAP", "NO_MAP", 1);
    locmap_load();
    EXPECT_EQ(std::string(locmap_substitute("C:\\x\\y", 0)), "C:\\x\\y");
    // Doubling dollars also turns backslashes into slashes, even with no map. The call before it,
    // with dbl at 0, leaves the path as it was.
    EXPECT_EQ(std::string(locmap_substitute("C:\\x$y", 1)), "C:/x$$y");
    // The strip works in place and needs a writable array. It removes both kinds of slash, so
    // "a//\" becomes "a". A string of slashes only is answered with -1, and a null pointer is
    // accepted with 0.
    char buf[64] = "a//\\";
    EXPECT_EQ(path_strip_trailing_slashes(buf), 0);
    EXPECT_STREQ(buf, "a");
    char slashes[8] = "//";
    EXPECT_EQ(path_strip_trailing_slashes(slashes), -1);
    EXPECT_EQ(path_strip_trailing_slashes(nullptr), 0);
}

TEST(LocMapFile, MissingMapFileIsMessage18OnStandardOutput)
{
    if (envtest::rerun_alone())
        return;
    setenv("PQN_LOCATION_MAP", "/no/such/map", 1);
    // The search accepts the given path unchecked, so the missing file is first noticed by the
    // load, which must be captured here.
    FdCapture out(1);
    locmap_load();
    EXPECT_NE(
        out.stop().find("Environment variable PQN_LOCATION_MAP does not point to a valid path: "
                        "\"/no/such/map\"."),
        std::string::npos);
}
