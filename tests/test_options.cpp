// How each program answers an argument that looks like an option and is
// none of its options, and "-help": the status and the first line of what
// it prints on each stream, one row a case.  Where a program's own rules
// say how (its usage, its own line, a word passed over or taken as a file
// name), the row pins that; the others say "<program>: unknown option".
#include <gtest/gtest.h>

#include "tool_run.h"

using namespace tooltest;

namespace {

// What the first line of a stream begins with, or that it stays empty.
struct Stream {
    const char *first_line; // nullptr: not looked at; "": nothing printed
};

struct Row {
    const char *program;
    std::vector<std::string> args;
    int status;
    Stream out, err;
    const char *made = nullptr; // a file the run must have written
};

const char kVcd[] = "$timescale 1ns $end\n$scope module m $end\n$var wire 1 ! a $end\n"
                    "$upscope $end\n$enddefinitions $end\n#0\n1!\n";
const char kProgram[] = "float a, y;\nvoid main() { y = a * a; }\n";

const Row kRows[] = {
    // The design-library programs: the usage alone, on the stream each
    // program's usage goes to.
    {"hdnew", {"-nosuch", "lib"}, 1, {"Usage: hdnew -help"}, {""}},
    {"hdnew", {"-help"}, 0, {"Usage: hdnew -help"}, {""}},
    {"hdbind", {"-nosuch"}, 1, {""}, {"Usage: hdbind [-help]"}},
    {"hdbind", {"-he"}, 0, {""}, {"Usage: hdbind [-help]"}},
    {"hdlist", {"-nosuch"}, 1, {"Usage: hdlist -help|-usage"}, {""}},
    {"hdlist", {"-help"}, 0, {"Usage: hdlist -help|-usage"}, {""}},
    {"hderase", {"-nosuch", "u"}, 1, {"Usage: hderase -help"}, {""}},
    {"hderase", {"-help"}, 0, {"Usage: hderase -help"}, {""}},
    {"hdrules", {"-nosuch"}, 1, {""}, {"Usage: hdrules -help"}},
    {"hdrules", {"-help"}, 0, {""}, {"Usage: hdrules -help"}},
    {"hdstub", {"-nosuch", "m"}, 1, {""}, {"Usage: hdstub [options] <module>"}},
    {"hdstub", {"-help"}, 0, {"Usage: hdstub [options] <module>"}, {""}},
    {"aid", {"-nosuch", "work"}, 1, {""}, {"Usage: aid -help"}},
    {"aid", {"-help"}, 0, {""}, {"Usage: aid -help"}},
    // No help request: "-help" is an unknown option like any other.
    {"hdsmw", {"-nosuch", "m"}, 1, {""}, {"Usage: hdsmw [options] [SmartModels]"}},
    {"hdsmw", {"-help"}, 1, {""}, {"Usage: hdsmw [options] [SmartModels]"}},
    {"hdhwm", {"-nosuch", "f"}, 1, {""}, {"Usage: hdhwm [options] <shell software filename>"}},
    {"hdhwm", {"-help"}, 1, {""}, {"Usage: hdhwm [options] <shell software filename>"}},
    // A line of its own and no usage.
    {"hdmsg", {"-nosuch", "34"}, 1, {"** Error:  Unknown switch \"-nosuch\"."}, {""}},
    {"hdmsg", {"-help"}, 0, {"Usage: hdmsg [-fmt|-full]"}, {""}},
    // No options at all: two arguments are its two files, whatever their
    // names (the log says it cannot open "-nosuch", standard error where the
    // log is); any other count is a usage error.
    {"hdclone", {"-help"}, 1, {""}, {"usage: hdclone copy-file-spec error-log-file"}},
    {"hdclone",
     {"-nosuch", "err.log"},
     7,
     {""},
     {"hdclone: nothing copied; the reason is in err.log"},
     "err.log"},
    // The SDF compiler: its own line, then the banner and the usage.
    {"hddelay",
     {"-nosuch", "a.sdf", "a.sdfc"},
     1,
     {"SDF 10.1d Compiler 2012.11 Nov  2 2012"},
     {"** Error: Unrecognized switch - '-nosuch'"}},
    {"hddelay", {"-help"}, 0, {"SDF 10.1d Compiler 2012.11 Nov  2 2012"}, {""}},
    // hdtrace passes a word that is no option over without a word.
    {"hdtrace", {"-nosuch", "in.vcd", "out.tvl"}, 0, {""}, {""}, "out.tvl"},
    {"hdtrace", {"-help"}, 1, {""}, {"Usage: hdtrace [options] <input.vcd> <output.tvl>"}},
    // numconv opens its first argument as the source before it looks at
    // any option, and passes later words that are no option over.
    {"numconv", {"-help"}, 1, {""}, {"Can't open source program file -help"}},
    {"numconv", {"prog.c", "-nosuch"}, 0, {nullptr}, {""}, "prog.vhd"},
    // The rest say "unknown option" and give their usage.
    {"scanhost", {"-help"}, 1, {""}, {"scanhost: unknown option \"-help\""}},
    {"scanhost", {"--nosuch"}, 1, {""}, {"scanhost: unknown option \"--nosuch\""}},
    {"tvldump", {"-help"}, 1, {""}, {"tvldump: unknown option \"-help\""}},
    {"tvldump", {"out.tvl", "-x"}, 1, {""}, {"tvldump: unknown option \"-x\""}},
    {"tmvet", {"-help"}, 1, {"The useage of tmvet.exe is:"}, {"tmvet: unknown option \"-help\""}},
    {"tapemit", {"-help"}, 1, {""}, {"tapemit: unknown option \"-help\""}},
    {"tapemit", {"./", "-x"}, 1, {""}, {"tapemit: unknown option \"-x\""}},
    {"sdfc_dump", {"--oracle", "-x", "a.sdfc"}, 1, {""}, {"sdfc_dump: unknown option \"-x\""}},
    {"sdfc_dump", {"-help"}, 0, {"usage: sdfc_dump [--oracle] FILE..."}, {""}},
    {"sdfc_dump", {"--help"}, 0, {"usage: sdfc_dump [--oracle] FILE..."}, {""}},
};

std::string first_line(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

void expect_stream(const Stream &want, const std::string &got, const std::string &what)
{
    if (!want.first_line)
        return;
    if (!*want.first_line)
        EXPECT_EQ(got, "") << what;
    else
        EXPECT_EQ(first_line(got).rfind(want.first_line, 0), 0u) << what << "\n" << got;
}

TEST(Options, UnknownOptionsAndHelpByProgram)
{
    for (const Row &r : kRows) {
        TempDir d;
        write_file(d.path("tarvenix.ini"), "[library]\n");
        write_file(d.path("in.vcd"), kVcd);
        write_file(d.path("prog.c"), kProgram);
        std::map<std::string, std::string> env{
            {"CORVEL_OVERRIDE", d.dir()}, {"TARVENIX", d.path("tarvenix.ini")}, {"HOME", d.dir()}};
        std::string what = std::string(r.program);
        for (const std::string &a : r.args)
            what += " " + a;
        RunResult res = run(d.dir(), r.program, r.args, env);
        EXPECT_EQ(res.status, r.status) << what << "\n" << res.out << res.err;
        expect_stream(r.out, res.out, what + " (standard output)");
        expect_stream(r.err, res.err, what + " (standard error)");
        if (r.made) {
            EXPECT_TRUE(exists(d.path(r.made))) << what;
        }
    }
    // hdclone took "-nosuch" for its copy-spec, and said so in its log.
    TempDir d;
    run(d.dir(), "hdclone", {"-nosuch", "err.log"}, {{"HOME", d.dir()}});
    EXPECT_EQ(read_file(d.path("err.log")).rfind("error: can't open -nosuch - ", 0), 0u);
}

} // namespace
