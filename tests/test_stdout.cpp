// How each program ends when its standard output cannot be written (a
// full disk: /dev/full; closed), and when the reader of its pipe has gone
// (as "| head" does): one row a case.  A program whose result is text on
// standard output says so and does not end with 0; a program that only
// logs its work there beside the files it writes keeps its status; a
// closed pipe is never reported.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "tool_run.h"

using namespace tooltest;

namespace {

const std::string kExamples = KVO_SOURCE_DIR "/examples";

const char kVcd[] = "$timescale 1ns $end\n$scope module m $end\n$var wire 1 ! a $end\n"
                    "$upscope $end\n$enddefinitions $end\n#0\n1!\n#5\n0!\n";
// Its scope is never closed: hdtrace warns on standard error.
const char kUnbalancedVcd[] = "$timescale 1ns $end\n$scope module m $end\n$var wire 1 ! a $end\n"
                              "$enddefinitions $end\n#0\n1!\n#5\n0!\n";
const char kProgram[] = "float a, y;\nvoid main() { y = a * a; }\n";
const char kConfig[] = "[library]\nwork = ./work\nip = ./ip\n"
                       "[lmc]\nlibswift = $STANDINS/libtest_swift.so\nlibsm = /sm\n"
                       "libsfi = $STANDINS/libtest_lmc.so\nlibhm = /hm\n";

// Where standard output goes: a full disk, a pipe whose reader has gone,
// nowhere (closed), or nowhere with standard error closed too; or, output
// going to a file, standard input closed.
enum Into { FULL_DISK, CLOSED_PIPE, CLOSED, CLOSED_WITH_ERRORS, CLOSED_INPUT };

struct Row {
    Into into;
    const char *program;
    std::vector<std::string> args;
    int status;
    const char *err;               // what standard error begins with; "" nothing
    const char *written = nullptr; // a file the run writes, as a run with both open does
};

const char kMessage9[] = "Problem while writing output file \"standard output\".";

const Row kRows[] = {
    // The design-library programs whose result is text: message 9, status 7.
    {FULL_DISK, "hdlist", {}, 7, "(hdlist-9) "},
    {FULL_DISK, "hdlist", {"-l"}, 7, "(hdlist-9) "},
    {FULL_DISK, "hdstub", {"fifo"}, 7, "(hdstub-9) "},
    {FULL_DISK, "hdmsg", {"-full", "34"}, 7, "(9) "},
    {FULL_DISK, "hdbind", {}, 7, "(hdbind-9) "},
    {FULL_DISK, "hdbind", {"work"}, 7, "(hdbind-9) "},
    {FULL_DISK, "hdsmw", {"-c", "mux2"}, 7, "(hdsmw-9) "},
    {FULL_DISK, "hdhwm", {"dev.ssw"}, 7, "(hdhwm-9) "},
    {FULL_DISK, "hdrules", {}, 7, "** Error: Could not write the makefile."},
    // A run that fails for its own reason keeps its status.
    {FULL_DISK, "hdlist", {"nosuch"}, 6, "(hdlist-9) "},
    // Usage on request is the result of the request.
    {FULL_DISK, "hdnew", {"-help"}, 7, "(hdnew-9) "},
    {FULL_DISK, "hderase", {"-help"}, 7, "(hderase-9) "},
    {FULL_DISK, "hddelay", {"-help"}, 7, "(hdannot-9) "},
    // Their own statuses of the standalone programs.
    {FULL_DISK, "tvldump", {"out.tvl"}, 1, "tvldump: cannot write standard output: "},
    {FULL_DISK, "tmvet", {"example.ddb"}, 1, "tmvet: cannot write standard output: "},
    {FULL_DISK, "scanhost", {"--version"}, 1, "scanhost: cannot write standard output: "},
    {FULL_DISK, "sdfc_dump", {"listed.sdfc"}, 1, "sdfc_dump: cannot write standard output: "},
    // Programs whose result is the files they write, standard output
    // their log (or nothing at all).
    {FULL_DISK, "hdnew", {"newlib"}, 0, ""},
    {FULL_DISK, "hderase", {"fifo"}, 0, ""},
    {FULL_DISK, "aid", {"work"}, 0, nullptr},
    {FULL_DISK, "hdclone", {"copy.spec", "copy.log"}, 0, ""},
    {FULL_DISK, "hddelay", {"counter.sdf", "counter.sdfc"}, 0, ""},
    {FULL_DISK, "hdtrace", {"in.vcd", "new.tvl"}, 0, ""},
    {FULL_DISK, "numconv", {"prog.c"}, 0, ""},
    {FULL_DISK, "tapemit", {"./", "lp.txt"}, 0, ""},
    // A reader that went away is no fault: the programs on the Tcl
    // library (which ignores SIGPIPE) end as they would have; the others
    // end by SIGPIPE, as any filter does.
    {CLOSED_PIPE, "hdlist", {"-l"}, 0, ""},
    {CLOSED_PIPE, "hdrules", {}, 0, ""},
    {CLOSED_PIPE, "hdmsg", {"-full", "34"}, 0, ""},
    {CLOSED_PIPE, "tvldump", {"out.tvl"}, 128 + SIGPIPE, ""},
    {CLOSED_PIPE, "sdfc_dump", {"listed.sdfc"}, 128 + SIGPIPE, ""},
    // A closed standard output fails every write to it, as a full disk:
    // the Tcl library put /dev/null in its place, and the design-library
    // programs ended with 0, their result lost.
    {CLOSED, "hdlist", {"-l"}, 7, "(hdlist-9) "},
    {CLOSED, "hdrules", {}, 7, "** Error: Could not write the makefile."},
    {CLOSED, "hddelay", {"-help"}, 7, "(hdannot-9) "},
    {CLOSED, "tvldump", {"out.tvl"}, 1, "tvldump: cannot write standard output: "},
    {CLOSED, "tmvet", {"example.ddb"}, 1, "tmvet: cannot write standard output: "},
    {CLOSED, "scanhost", {"--version"}, 1, "scanhost: cannot write standard output: "},
    {CLOSED, "sdfc_dump", {"listed.sdfc"}, 1, "sdfc_dump: cannot write standard output: "},
    {CLOSED, "numconv", {"prog.c"}, 0, "", "prog.vhd"},
    // No file a program opens takes the number of a closed standard
    // output or error: hdtrace's warning went into the waveform log it
    // wrote there.
    {CLOSED_WITH_ERRORS, "hdtrace", {"unbalanced.vcd", "new.tvl"}, 0, nullptr, "new.tvl"},
    {CLOSED_WITH_ERRORS, "numconv", {"prog.c"}, 0, nullptr, "prog.vhd"},
    {CLOSED_WITH_ERRORS, "tapemit", {"./", "lp.txt"}, 0, nullptr, "lp.v"},
    {CLOSED_WITH_ERRORS, "hddelay", {"counter.sdf", "counter.sdfc"}, 0, nullptr, "counter.sdfc"},
    {CLOSED_WITH_ERRORS, "hdclone", {"copy.spec", "copy.log"}, 0, nullptr, "work/fifo/_copied.vhd"},
    // Names read from a standard input that cannot be read: hdsmw ended
    // with 0, no word said.
    {CLOSED_INPUT,
     "hdsmw",
     {"-"},
     7,
     "(hdsmw-8) Problem while reading input file "
     "\"standard input\".\nBad file descriptor"},
};

void copy_file(const std::string &from, const std::string &to)
{
    write_file(to, read_file(from));
}

// A directory with the example library, a configuration file that maps it
// and names the stand-in model libraries, and an input for every program.
void prepare(const TempDir &d, const std::map<std::string, std::string> &env)
{
    ASSERT_EQ(system(("cp -R '" + kExamples + "/library/.' '" + d.dir() + "'").c_str()), 0);
    write_file(d.path("tarvenix.ini"), kConfig);
    write_file(d.path("in.vcd"), kVcd);
    write_file(d.path("unbalanced.vcd"), kUnbalancedVcd);
    write_file(d.path("prog.c"), kProgram);
    write_file(d.path("dev.ssw"), "device dev\npin a 9\n");
    write_file(d.path("copy.spec"), "22 work/fifo/_primary.vhd 0 21 work/fifo/_copied.vhd 0\n");
    copy_file(kExamples + "/hddelay/counter.sdf", d.path("counter.sdf"));
    copy_file(kExamples + "/tmvet/example.ddb", d.path("example.ddb"));
    copy_file(kExamples + "/tapemit/lp_silent_param.txt", d.path("lp_silent_param.txt"));
    copy_file(kExamples + "/tapemit/lp_coef_int.txt", d.path("lp_coef_int.txt"));
    RunResult trace = run(d.dir(), "hdtrace", {"in.vcd", "out.tvl"}, env);
    ASSERT_EQ(trace.status, 0) << trace.err;
    RunResult compiled = run(d.dir(), "hddelay", {"-quiet", "counter.sdf", "listed.sdfc"}, env);
    ASSERT_EQ(compiled.status, 0) << compiled.err;
}

std::map<std::string, std::string> environment(const TempDir &d)
{
    return {{"CORVEL_OVERRIDE", d.dir()},
            {"TARVENIX", d.path("tarvenix.ini")},
            {"HOME", d.dir()},
            {"STANDINS", KVO_TEST_DIR},
            {"TEST_SWIFT_MODELS", kExamples + "/hdsmw/models.txt"},
            {"HALVERN_JTAG_SERVER_CONFIG", d.path("jtag.conf")}};
}

TEST(Stdout, FullDiskClosedPipeAndClosedOutputByProgram)
{
    // Each row runs in a copy of one prepared directory, its times kept (a
    // compiled SDF file holds its source's time).
    TempDir inputs;
    prepare(inputs, environment(inputs));
    const char *const shown[] = {" > /dev/full", " | (closed)", " >&-", " >&- 2>&-", " <&-"};
    for (const Row &r : kRows) {
        TempDir d;
        ASSERT_EQ(system(("cp -Rp '" + inputs.dir() + "/.' '" + d.dir() + "'").c_str()), 0);
        std::map<std::string, std::string> env = environment(d);
        std::string what = std::string(r.program);
        for (const std::string &a : r.args)
            what += " " + a;
        what += shown[r.into];
        int fd = -1, ends[2] = {-1, -1};
        if (r.into == FULL_DISK) {
            fd = open("/dev/full", O_WRONLY);
            ASSERT_GE(fd, 0) << what;
        } else if (r.into == CLOSED_PIPE) {
            ASSERT_EQ(pipe(ends), 0);
            close(ends[0]);
            fd = ends[1];
        }
        RunResult res = run(d.dir(), r.program, r.args, env, -1, "", RLIM_INFINITY, false, fd,
                            r.into == CLOSED || r.into == CLOSED_WITH_ERRORS,
                            r.into == CLOSED_WITH_ERRORS, r.into == CLOSED_INPUT);
        if (fd >= 0)
            close(fd);
        EXPECT_EQ(res.status, r.status) << what << "\n" << res.err;
        if (r.written) {
            TempDir plain;
            ASSERT_EQ(system(("cp -Rp '" + inputs.dir() + "/.' '" + plain.dir() + "'").c_str()), 0);
            RunResult good = run(plain.dir(), r.program, r.args, environment(plain));
            ASSERT_EQ(good.status, 0) << what << "\n" << good.err;
            EXPECT_TRUE(read_file(d.path(r.written)) == read_file(plain.path(r.written)))
                << what << ": " << r.written << " is not what a run with both open writes";
        }
        if (!r.err)
            continue;
        if (!*r.err) {
            EXPECT_EQ(res.err, "") << what;
            continue;
        }
        EXPECT_EQ(res.err.rfind(r.err, 0), 0u) << what << "\n" << res.err;
        if (r.err[0] == '(' && r.into != CLOSED_INPUT) {
            EXPECT_NE(res.err.find(kMessage9), std::string::npos) << what << "\n" << res.err;
        }
    }
}

} // namespace
