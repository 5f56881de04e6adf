// sdfc_dump, the listing of compiled SDF files, on what a user may hand
// it: a good file, and what is missing, unreadable or no whole compiled
// file.  Each is said in one line on standard error, never a traceback,
// and the files after a bad one are still listed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using tooltest::read_file;
using tooltest::run;
using tooltest::TempDir;
using tooltest::write_file;

const std::string kCounter = KVO_SOURCE_DIR "/examples/hddelay/counter";

struct Row {
    std::vector<std::string> args;
    int status;
    const char *out; // what standard output begins with; "" nothing
    const char *err; // what standard error begins with; "" nothing
};

TEST(SdfcDump, GoodDamagedAndMissingFiles)
{
    TempDir d;
    write_file(d.path("counter.sdf"), read_file(kCounter + ".sdf"));
    for (const char *form : {"", "-nocompress"}) {
        std::vector<std::string> args{"-quiet", "counter.sdf"};
        if (*form)
            args.insert(args.begin(), form);
        args.push_back(*form ? "plain.sdfc" : "packed.sdfc");
        ASSERT_EQ(run(d.dir(), "hddelay", args).status, 0) << form;
    }
    const std::string packed = read_file(d.path("packed.sdfc"));
    const std::string plain = read_file(d.path("plain.sdfc"));
    write_file(d.path("cut_packed.sdfc"), packed.substr(0, packed.size() / 2));
    write_file(d.path("cut_plain.sdfc"), plain.substr(0, plain.size() - 8));
    write_file(d.path("empty.sdfc"), "");

    const char kFirst[] = "L 13 INTERCONNECT u_ff0/Q u_inv/A values=0.012 ";
    const Row rows[] = {
        {{"packed.sdfc"}, 0, kFirst, ""},
        {{"plain.sdfc", "--oracle"}, 0, "A INTERCONNECT u_ff0/Q u_inv/A 0.012", ""},
        {{}, 1, "", "usage: sdfc_dump [--oracle] FILE..."},
        {{"nosuch.sdfc"}, 1, "", "sdfc_dump: cannot read nosuch.sdfc: No such file or directory"},
        {{"."}, 1, "", "sdfc_dump: cannot read .: Is a directory"},
        {{"counter.sdf"}, 1, "", "sdfc_dump: counter.sdf: magic 0x"},
        {{"empty.sdfc"}, 1, "", "sdfc_dump: empty.sdfc: shorter than the preamble"},
        {{"cut_packed.sdfc"},
         1,
         "",
         "sdfc_dump: cut_packed.sdfc: corrupt or cut-off compressed data ("},
        {{"cut_plain.sdfc"}, 1, "", "sdfc_dump: cut_plain.sdfc: "},
        // A bad file does not stop the listing of the next.
        {{"nosuch.sdfc", "packed.sdfc"}, 1, kFirst, "sdfc_dump: cannot read nosuch.sdfc: "},
    };
    for (const Row &r : rows) {
        std::string what = "sdfc_dump";
        for (const std::string &a : r.args)
            what += " " + a;
        tooltest::RunResult res = run(d.dir(), "sdfc_dump", r.args);
        EXPECT_EQ(res.status, r.status) << what << "\n" << res.err;
        EXPECT_EQ(res.out.rfind(r.out, 0), 0u) << what << "\n" << res.out;
        if (!*r.out) {
            EXPECT_EQ(res.out, "") << what;
        }
        EXPECT_EQ(res.err.rfind(r.err, 0), 0u) << what << "\n" << res.err;
        if (!*r.err) {
            EXPECT_EQ(res.err, "") << what;
        }
        EXPECT_EQ(res.err.find("Traceback"), std::string::npos) << what << "\n" << res.err;
    }
    // The whole listing of the example is the one the README shows.
    EXPECT_EQ(run(d.dir(), "sdfc_dump", {"packed.sdfc"}).out, read_file(kCounter + ".txt"));
}

} // namespace
