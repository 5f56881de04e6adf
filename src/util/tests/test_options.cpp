// How each design-library program answers an argument that looks like an
// option and is none of its options, and "-help": the status, the stream
// and the first line of what it prints, one row a program.
#include <gtest/gtest.h>

#include "tool_run.h"

using namespace tooltest;

namespace {

struct Row {
    const char *program;
    std::vector<std::string> args;
    int status;
    bool on_stderr;
    const char *first_line;
};

const Row kRows[] = {
    // Usage alone, on the stream each program's usage goes to.
    {"hdnew", {"-nosuch", "lib"}, 1, false, "Usage: hdnew -help"},
    {"hdnew", {"-help"}, 0, false, "Usage: hdnew -help"},
    {"hdbind", {"-nosuch"}, 1, true, "Usage: hdbind [-help]"},
    {"hdbind", {"-he"}, 0, true, "Usage: hdbind [-help]"},
    {"hdlist", {"-nosuch"}, 1, false, "Usage: hdlist -help|-usage"},
    {"hdlist", {"-help"}, 0, false, "Usage: hdlist -help|-usage"},
    {"hderase", {"-nosuch", "u"}, 1, false, "Usage: hderase -help"},
    {"hderase", {"-help"}, 0, false, "Usage: hderase -help"},
    {"hdrules", {"-nosuch"}, 1, true, "Usage: hdrules -help"},
    {"hdrules", {"-help"}, 0, true, "Usage: hdrules -help"},
    {"hdstub", {"-nosuch", "m"}, 1, true, "Usage: hdstub [options] <module>"},
    {"hdstub", {"-help"}, 0, false, "Usage: hdstub [options] <module>"},
    {"aid", {"-nosuch", "work"}, 1, true, "Usage: aid -help"},
    {"aid", {"-help"}, 0, true, "Usage: aid -help"},
    // No help request: "-help" is an unknown option like any other.
    {"hdsmw", {"-nosuch", "m"}, 1, true, "Usage: hdsmw [options] [SmartModels]"},
    {"hdsmw", {"-help"}, 1, true, "Usage: hdsmw [options] [SmartModels]"},
    {"hdhwm", {"-nosuch", "f"}, 1, true, "Usage: hdhwm [options] <shell software filename>"},
    {"hdhwm", {"-help"}, 1, true, "Usage: hdhwm [options] <shell software filename>"},
    // A line of its own and no usage.
    {"hdmsg", {"-nosuch", "34"}, 1, false, "** Error:  Unknown switch \"-nosuch\"."},
    {"hdmsg", {"-help"}, 0, false, "Usage: hdmsg [-fmt|-full]"},
    // No options at all: two arguments are its two files, whatever their
    // names; any other count is a usage error.
    {"hdclone", {"-help"}, 1, true, "usage: hdclone copy-file-spec error-log-file"},
    {"hdclone", {"-nosuch", "err.log"}, 7, false, ""},
};

TEST(Options, UnknownOptionsAndHelpByProgram)
{
    for (const Row &r : kRows) {
        TempDir d;
        write_file(d.path("tarvenix.ini"), "[library]\n");
        std::map<std::string, std::string> env{
            {"CORVEL_OVERRIDE", d.dir()}, {"TARVENIX", d.path("tarvenix.ini")}, {"HOME", d.dir()}};
        std::string what = std::string(r.program) + " " + r.args[0];
        RunResult res = run(d.dir(), r.program, r.args, env);
        EXPECT_EQ(res.status, r.status) << what << "\n" << res.out << res.err;
        const std::string &shown = r.on_stderr ? res.err : res.out;
        const std::string &other = r.on_stderr ? res.out : res.err;
        EXPECT_EQ(shown.substr(0, shown.find('\n')).rfind(r.first_line, 0), 0u) << what << "\n"
                                                                                << shown;
        EXPECT_EQ(other, "") << what;
    }
    // hdclone took "-nosuch" for its copy-spec, and said so in its log.
    TempDir d;
    run(d.dir(), "hdclone", {"-nosuch", "err.log"}, {{"HOME", d.dir()}});
    EXPECT_EQ(read_file(d.path("err.log")).rfind("error: can't open -nosuch - ", 0), 0u);
}

} // namespace
