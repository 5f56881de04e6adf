/*
 * Checks the plug-in wrapper by pointing PQN_AMS_HOME at different homes and comparing both the
 * answers and the text on the log stream. The homes range from none at all, through a missing or
 * unloadable library and one that lacks an entry, to a complete test plug-in. The wrapper keeps
 * its load result between calls, so the fixture resets it around each test and the variable must
 * be set before the first call. The complete plug-in writes its calls to a log file, which shows
 * the arguments that reached it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ambrix.h"
#include "msg.h"
#include "sys.h"
#include "env_test_support.h"

namespace {

using envtest::logged;

class Ambrix : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tool chosen here gives the "hdrules-" prefix that the expected messages carry.
        msg_init(TOOL_HDRULES);
        ambrix_plugin_reset();
        unsetenv("PQN_AMS_HOME");
    }
    void TearDown() override
    {
        // The variable belongs to the whole process, so it is removed before the next test can see
        // it.
        unsetenv("PQN_AMS_HOME");
        ambrix_plugin_reset();
    }
    static std::string home(const char *variant)
    {
        return std::string(AMBRIX_TEST_HOMES) + "/" + variant;
    }
    static std::string lib(const std::string &h) { return h + "/libs/MS/OS/ixn/libambrixlib.so"; }
};

TEST_F(Ambrix, WithoutHomeEveryCallIsFalseAndSilent)
{
    std::string out = logged([] {
        EXPECT_FALSE(ambrix_plugin_available());
        EXPECT_FALSE(ambrix_purge_unit("/lib", "u", nullptr));
        // Starts as non-null so that the check below proves the call cleared it.
        const char *file = "x";
        EXPECT_FALSE(ambrix_preprocess_hdrules("hdrules work", &file));
        EXPECT_EQ(file, nullptr);
        EXPECT_FALSE(ambrix_postprocess_hdrules(0));
        EXPECT_EQ(ambrix_plugin_version(), nullptr);
    });
    EXPECT_EQ(out, "");
}

TEST_F(Ambrix, MissingLibraryIsMessage98OnceOnly)
{
    setenv("PQN_AMS_HOME", "/nonexistent/ams", 1);
    std::string out = logged([] {
        EXPECT_FALSE(ambrix_plugin_available());
        // The second call gives the same answer, but the expected text holds the message once.
        EXPECT_FALSE(ambrix_plugin_available());
        EXPECT_EQ(ambrix_plugin_version(), nullptr);
    });
    EXPECT_EQ(out,
              "** Warning: (hdrules-98) \"/nonexistent/ams/libs/MS/OS/ixn/libambrixlib.so\" is not "
              "present; AMBRIX design-units may not be handled properly\n");
}

TEST_F(Ambrix, LoadsTheTestPluginAndCallsItsEntries)
{
    std::string h = home("full");
    std::string log = testing::TempDir() + "ambrix_calls.log";
    // The plug-in appends to its log, so lines left from an earlier run would spoil the
    // comparison.
    unlink(log.c_str());
    setenv("AMBRIX_TEST_LOG", log.c_str(), 1);
    setenv("PQN_AMS_HOME", h.c_str(), 1);
    std::string out = logged([] {
        // A failed ASSERT leaves only the lambda; the checks after logged() still run.
        ASSERT_TRUE(ambrix_plugin_available());
        EXPECT_STREQ(ambrix_plugin_version(), "ambrix test plug-in 1.0");
        EXPECT_TRUE(ambrix_purge_unit("/libs/work", "top", "rtl"));
        // The plug-in answers 1 for the unit "keep" and 0 for others; the wrapper turns 0 into
        // true and 1 into false.
        EXPECT_FALSE(ambrix_purge_unit("/libs/work", "keep", nullptr));
        const char *file = nullptr;
        EXPECT_TRUE(ambrix_preprocess_hdrules("hdrules -lib work", &file));
        EXPECT_STREQ(file, "ambrix_rules.args");
        EXPECT_TRUE(ambrix_postprocess_hdrules(0));
        EXPECT_FALSE(ambrix_postprocess_hdrules(1));
    });
    EXPECT_EQ(out, "");
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    // A null argument is logged as "-". The availability and version calls leave no line.
    EXPECT_EQ(s.str(),
              "purge /libs/work top rtl\npurge /libs/work keep -\npre hdrules -lib work - -\n"
              "post 0 - -\npost 1 - -\n");
    unsetenv("AMBRIX_TEST_LOG");
}

TEST_F(Ambrix, LibraryLackingAnEntryIsMessage98NamingIt)
{
    std::string h = home("noversion");
    setenv("PQN_AMS_HOME", h.c_str(), 1);
    std::string out = logged([] {
        EXPECT_FALSE(ambrix_plugin_available());
        EXPECT_FALSE(ambrix_purge_unit("/l", "u", nullptr));
    });
    // Only the start is compared, because the text after the dash is the loader's own and differs
    // between systems.
    std::string head =
        "** Warning: (hdrules-98) Can't find \"ambrixlib_AmbrixVersionString\" in \"" + lib(h) +
        "\" - ";
    EXPECT_EQ(out.compare(0, head.size(), head), 0) << out;
    // Searching from the end of the head finds a second message, which the purge call must not
    // cause.
    EXPECT_EQ(out.find("(hdrules-98)", head.size()), std::string::npos) << out;
}

TEST_F(Ambrix, UnloadableLibraryIsMessage3193Then98)
{
    std::string h = testing::TempDir() + "ambrix_bad";
    std::string dir = h + "/libs/MS/OS/ixn";
    std::string cmd = "mkdir -p '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // load is tried.
    std::ofstream(lib(h)) << "not a shared object";
    setenv("PQN_AMS_HOME", h.c_str(), 1);
    FILE *saved_err = stderr;
    std::string out = logged([] { EXPECT_FALSE(ambrix_plugin_available()); });
    (void)saved_err;
    EXPECT_NE(out.find("** Error: (hdrules-3193) Load of \"" + lib(h) + "\" failed: "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("** Warning: (hdrules-98) AMBRIX library \"" + lib(h) +
                       "\" exists but cannot be loaded!\n"),
              std::string::npos)
        << out;
}

} // namespace
