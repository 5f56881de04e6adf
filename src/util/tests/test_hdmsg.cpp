// hdmsg end to end: message references, the format and description
// switches, the walks over the catalogue and the catalogue check.
#include <gtest/gtest.h>

#include "tool_run.h"
#include "hdmsg_text.h"

using namespace tooltest;

namespace {

// Each test makes its own temporary directory, starts hdmsg there through the one wrapper below,
// and compares the exit status and the captured text with literal expectations. The table of
// references and switches and the filtered walk compare the whole output. The unfiltered walk and
// the catalogue checks only search for chosen pieces of it. The last test also writes a catalogue
// into its directory and points the program at it through the environment.
const char *const kUsage = hdmsg_usage;

const std::string kNoInfo = std::string(hdmsg_no_description) + "\n";

// The map is taken by value because HOME is added to it here. emplace does not replace an existing
// key, so a HOME given by the caller wins over the temporary directory.
RunResult hdmsg(const TempDir &d, const std::vector<std::string> &args,
                std::map<std::string, std::string> env = {})
{
    env.emplace("HOME", d.dir());
    return run(d.dir(), "hdmsg", args, env);
}

TEST(Hdmsg, ReferencesAndSwitches)
{
    TempDir d;
    // A bad reference is reported but still ends with 0, while a bad switch ends with 1 or 11. In
    // the row with "abc", "+5" and "hd-x" only two lines are expected, so "+5" must pass without
    // output.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{}, 1, kUsage},
        {{"-help"}, 0, kUsage},
        {{"7"}, 0, std::string("\ncommon Message # 7:\n") + kNoInfo},
        {{"common-7"}, 0, std::string("\ncommon Message # 7:\n") + kNoInfo},
        {{"COMMON-7"}, 0, std::string("\nCOMMON Message # 7:\n") + kNoInfo},
        {{"-fmt", "7"},
         0,
         "\ncommon Message # 7:\nFailed to open <string> file \"<string>\" in <string> mode.\n\n"},
        {{"-full", "34"},
         0,
         std::string("\ncommon Message # 34:\nLibrary already exists at \"<string>\".\n\n") +
             kNoInfo},
        {{"-text", "-fmt", "3195"}, 0, "Empty delay scale specification.\n\n"},
        {{"-fmt", "3000"}, 0, "** Error: Invalid message number 3000.\n"},
        {{"11000"}, 0, "** Error: Invalid message number 11000.\n"},
        {{"55000"},
         0,
         "** Error: The message number 55000 belongs to Veltrane ZUND. Please refer to Veltrane "
         "ZUND documentation for more details.\n"},
        {{"abc", "+5", "hd-x"},
         0,
         "** Error: Unrecognized message number: abc\n** Error: Unrecognized message number: hd-x\n"},
        {{"nosuch-7"}, 0, "** Error: unrecognized tool name: nosuch\n"},
        // A program's tag is no reference: its line, then the next one.
        {{"hdnew-34", "34"},
         0,
         std::string("** Error: unrecognized tool name: hdnew\n\ncommon Message # 34:\n") +
             kNoInfo},
        {{"-kind"}, 11, kUsage},
        {{"-tool", "nosuch", "7"}, 11, "** Error: unrecognized tool name: nosuch\n"},
        {{"-x", "7"}, 1, "** Error:  Unknown switch \"-x\".\n"},
        {{"-tarvenixini"}, 1, "** Error:  Unknown switch \"-tarvenixini\".\n"},
    };
    // The rows share one directory and run in order. The label is only the first argument, so the
    // two rows that begin with "-fmt" are told apart by the texts in the failure, not by the
    // label.
    for (const Case &c : cases) {
        std::string what = c.args.empty() ? "(none)" : c.args[0];
        RunResult r = hdmsg(d, c.args);
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, "") << what;
    }
}

TEST(Hdmsg, AllWalksTheToolOfTheFilter)
{
    TempDir d;
    // The whole output is compared, so a message added to or reworded in this pair's catalogue
    // changes the expected text too.
    RunResult r = hdmsg(d, {"-fmt", "-kind", "hdvhd-hdveri", "-all"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(
        r.out,
        "\nhdvhd-hdveri Message # 1932:\nLibrary dependency property is invalid - <string>\n\n"
        "\nhdvhd-hdveri Message # 1964:\nA lock file was expected to be created by <string> "
        "for <string>; however no lock file was found.\n\n"
        "\nhdvhd-hdveri Message # 1991:\nLibrary \"<string>\" cannot be modified due to a "
        "lock.\n\n"
        "\nhdvhd-hdveri Message # 1992:\nDesign unit \"<string>\" in library \"<string>\" "
        "cannot be modified due to a lock.\n\n");
    // Without a filter the walk must reach more than one tool, so one heading from common and one
    // from hdrun are enough.
    RunResult all = hdmsg(d, {"-all"});
    EXPECT_EQ(all.status, 0);
    EXPECT_NE(all.out.find("\ncommon Message # 1:\n"), std::string::npos);
    EXPECT_NE(all.out.find("\nhdrun Message # 8487:\n"), std::string::npos);
}

const char kBanner[] = "*******************************************************\n"
                       "***** Begin checking message system entries ***********\n";

TEST(Hdmsg, CheckOnOurCatalogueIsClean)
{
    TempDir d;
    RunResult r = hdmsg(d, {"check"});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match only at the very start, so 0 means that the output begins
    // with the banner.
    EXPECT_EQ(r.out.rfind(kBanner, 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" message system entries *******\n"), std::string::npos);
    EXPECT_EQ(r.out.find("** Error"), std::string::npos) << r.out;
}

// A broken plug-in catalogue: the check walks it after the built-in one
// and counts its faults.
TEST(Hdmsg, CheckCountsFaultsOfABrokenCatalogue)
{
    TempDir d;
    mkdir(d.path("messages").c_str(), 0755);
    // The doubled backslashes put the escapes themselves into the file, not real line ends. Entry
    // 1 has a format without a line end, and entry 2 has a good format but a description that
    // stops after "No end". That makes two faults, and the empty description of entry 1 is not
    // counted as a third.
    write_file(d.path("messages/en.msg"),
               "mcsetAMBRIX wendro 1 {no line end} {}\n"
               "mcsetAMBRIX wendro 2 \"Fine %s.\\r\\n\" \"Long.\\r\\nNo end\"\n");
    RunResult r = hdmsg(d, {"-kind", "wendro", "check"}, {{"PQN_AMS_HOME", d.dir()}});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("***** Done checking 2 AMBRIX (wendro) entries ***********\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("** Error: #2 (wendro) full description does not end with newline.\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("format string does not end with newline or with '%s'."),
              std::string::npos);
    EXPECT_NE(r.out.find("** Error:  Fix the 2 errors!\n"), std::string::npos);
}

} // namespace
