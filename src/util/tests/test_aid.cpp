// aid end to end: a testcase made from two hand-written libraries, its
// copied files and script, the script run against logging stand-in
// compilers, and the options and statuses.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "tool_run.h"

using namespace tooltest;
namespace fsys = std::filesystem;

namespace {

const char kUsage[] = "Usage: aid -help\n"
                      "       aid [-du <design_unit>] [-nohdl <lib_name>] [-scrname <script_name] "
                      "[-tarvenixini <ini_path>] library_list\n";

const char kRule[] =
    "#######################################################################################\n";

// Units a and b come from one command; b depends on c of the second
// library, compiled earlier; top is a Verilog command with an argument
// file, include directories, a '$' word and a -compile_uselibs directory;
// old was compiled by an older version; miss names a missing file.
struct Fixture {
    TempDir d;
    std::string src = d.path("src dir"), src2 = d.path("src2"), work = d.path("run");
    std::string lib2 = d.path("lib 2");
    std::map<std::string, std::string> env{
        {"CORVEL_OVERRIDE", d.dir()}, {"TARVENIX", d.path("tarvenix.ini")}, {"HOME", d.dir()}};
    Fixture()
    {
        for (const std::string &dir : {src + "/inc", src2, work, d.path("lib1"), lib2})
            fsys::create_directories(dir);
        write_file(src + "/a.vhd", "entity a\n");
        write_file(src + "/b.vhd", "entity b\n");
        write_file(src + "/top.v", "module top\n");
        write_file(src + "/args.f", "-v \"lib file.v\"\n// comment\n-y\n\"" + src + "/inc\"\n");
        write_file(src + "/inc/defs.vh", "`define X\n");
        write_file(src2 + "/c.vhd", "entity c\n");
        write_file(d.path("tarvenix.ini"),
                   "[library]\nlib1 = " + d.path("lib1") + "\nlib2 = " + lib2 + "\n");
        const std::string ab =
            "!s90 -work|lib1|-93|a.vhd|b.vhd|\n!s107 a.vhd|b.vhd|\n!s108 100.5\n";
        write_file(
            d.path("lib1/_info"),
            "m255\nK3\nd" + src +
                "\n"
                "Ea\nFa.vhd\n" +
                ab + "Artl\n" + ab + "Eb\nFb.vhd\n" + ab +
                "DEx4 lib2 1 c 0 0\n"
                "vtop\nFtop.v\n!s90 -work|lib1|-f|args.f|+incdir+inc+" +
                src +
                "/inc|-synthprefix|$pre|-compile_uselibs=cu|top.v|\n!s107 top.v|inc/defs.vh|\n!s108 200\n"
                "Eold\nFold.vhd\n"
                "Emiss\n!s90 -work|lib1|missing.vhd|\n!s107 missing.vhd|\n!s108 300\n");
        write_file(lib2 + "/_info",
                   "m255\nK3\nd" + src2 +
                       "\nEc\nFc.vhd\n!s90 -work|lib2|c.vhd|\n!s107 c.vhd|\n!s108 150\n");
    }
    RunResult aid(const std::vector<std::string> &args) { return run(work, "aid", args, env); }
    // The testcase copy of an absolute path.
    std::string copy(const std::string &path) { return work + "/aid_out/src_root" + path; }
    std::string root(const std::string &path) { return "\"$SRC_ROOT\"/" + path.substr(1); }
    std::string quoted_root(const std::string &path)
    {
        return "\"$SRC_ROOT\"/'" + path.substr(1) + "'";
    }
};

std::string script_head(const std::vector<std::string> &hdnew)
{
    std::string s =
        std::string("\n") + kRule +
        "#                           Library mapping: HDNEW Entries                             #\n" +
        kRule + "\n";
    for (const std::string &h : hdnew)
        s += "hdnew " + h + "\n";
    return s + "\n" + kRule +
           "#                            Commands: HDVERI/HDVHD                                      #\n" +
           kRule + "\n";
}

TEST(Aid, TestcaseFilesAndScript)
{
    Fixture f;
    RunResult r = f.aid({"lib1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Design-unit 'old' compiled with older version will be ignored.\n"
                     "File '" +
                         f.src + "/missing.vhd' not found\n");
    const std::string cd_src = "cd " + f.quoted_root(f.src) + "\n";
    EXPECT_EQ(read_file(f.copy(f.work) + "/run.scr"),
              script_head({f.quoted_root(f.lib2), f.root(f.d.path("lib1"))}) + "cd " +
                  f.root(f.src2) + "\nhdvhd -work lib2 c.vhd \n" + cd_src +
                  "hdvhd -work lib1 -93 a.vhd b.vhd \n" + cd_src +
                  "hdveri -work lib1 -f args.f +incdir+inc+" + f.quoted_root(f.src + "/inc") +
                  " -synthprefix '$pre' -compile_uselibs=cu top.v \n" + cd_src + "\n");
    for (const char *file : {"a.vhd", "b.vhd", "top.v", "inc/defs.vh"})
        EXPECT_EQ(read_file(f.copy(f.src + "/" + file)), read_file(f.src + "/" + file)) << file;
    EXPECT_EQ(read_file(f.copy(f.src2 + "/c.vhd")), "entity c\n");
    // The argument file is rewritten as one line, its paths in script form.
    EXPECT_EQ(read_file(f.copy(f.src + "/args.f")),
              "-v 'lib file.v' -y " + f.quoted_root(f.src + "/inc") + " \n");
    EXPECT_TRUE(fsys::is_directory(f.copy(f.src + "/cu")));
    EXPECT_TRUE(fsys::is_directory(f.copy(f.lib2)));
}

// The script rebuilds the libraries with stand-in compilers that log where
// they ran and each argument they got; the testcase is moved first under a
// directory whose name holds a blank, as a user may unpack it anywhere.
TEST(Aid, ScriptRunsAgainstStandInCompilers)
{
    Fixture f;
    ASSERT_EQ(f.aid({"lib1"}).status, 0);
    std::string bin = f.d.path("bin"), log = f.d.path("calls.log");
    fsys::create_directories(bin);
    for (const char *tool : {"hdnew", "hdvhd", "hdveri"}) {
        write_file(bin + "/" + tool,
                   "#!/bin/sh\n{ printf '%s in %s\\n' \"$(basename \"$0\")\" \"$PWD\";"
                   " for a in \"$@\"; do printf '  [%s]\\n' \"$a\"; done; } >> '" +
                       log + "'\n");
        chmod((bin + "/" + tool).c_str(), 0755);
    }
    std::string src_root = f.d.path("unpacked here/src_root");
    fsys::create_directories(f.d.path("unpacked here"));
    fsys::rename(f.work + "/aid_out/src_root", src_root);
    auto copy = [&](const std::string &path) { return src_root + path; };
    std::string cmd = "cd '" + copy(f.work) + "' && SRC_ROOT='" + src_root + "' PATH='" + bin +
                      "':/usr/bin:/bin sh run.scr";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string in_src = " in " + copy(f.src) + "\n";
    EXPECT_EQ(read_file(log), "hdnew in " + copy(f.work) + "\n  [" + copy(f.lib2) +
                                  "]\n"
                                  "hdnew in " +
                                  copy(f.work) + "\n  [" + copy(f.d.path("lib1")) +
                                  "]\n"
                                  "hdvhd in " +
                                  copy(f.src2) +
                                  "\n  [-work]\n  [lib2]\n  [c.vhd]\n"
                                  "hdvhd" +
                                  in_src +
                                  "  [-work]\n  [lib1]\n  [-93]\n  [a.vhd]\n  [b.vhd]\n"
                                  "hdveri" +
                                  in_src +
                                  "  [-work]\n  [lib1]\n  [-f]\n  [args.f]\n  [+incdir+inc+" +
                                  copy(f.src + "/inc") +
                                  "]\n  [-synthprefix]\n  [$pre]\n  [-compile_uselibs=cu]\n"
                                  "  [top.v]\n");
}

TEST(Aid, OptionsAndStatuses)
{
    Fixture f;
    RunResult named = f.aid({"-scrname", "setup.do", "-du", "b", "lib1"});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.err, "");
    EXPECT_FALSE(exists(f.copy(f.work) + "/run.scr"));
    // b's command and the command of c, outside the set, which it depends on.
    EXPECT_EQ(read_file(f.copy(f.work) + "/setup.do"),
              script_head({f.quoted_root(f.lib2), f.root(f.d.path("lib1"))}) + "cd " +
                  f.root(f.src2) + "\nhdvhd -work lib2 c.vhd \ncd " + f.quoted_root(f.src) +
                  "\nhdvhd -work lib1 -93 a.vhd b.vhd \n\n");

    // A new run removes the old testcase; an "aid_out" that is a link goes,
    // its target stays.
    write_file(f.work + "/aid_out/stale", "x");
    EXPECT_EQ(f.aid({"-du", "c", "lib2"}).status, 0);
    EXPECT_FALSE(exists(f.work + "/aid_out/stale"));
    fsys::remove_all(f.work + "/aid_out");
    fsys::create_directories(f.d.path("keep"));
    write_file(f.d.path("keep/file"), "kept");
    fsys::create_directory_symlink(f.d.path("keep"), f.work + "/aid_out");
    EXPECT_EQ(f.aid({"lib2"}).status, 0);
    EXPECT_EQ(read_file(f.d.path("keep/file")), "kept");
    EXPECT_TRUE(fsys::is_directory(fsys::symlink_status(f.work + "/aid_out")));

    // The configuration file given with -tarvenixini joins the testcase.
    EXPECT_EQ(f.aid({"-tarvenixini", f.d.path("tarvenix.ini"), "lib2"}).status, 0);
    EXPECT_EQ(read_file(f.copy(f.d.path("tarvenix.ini"))), read_file(f.d.path("tarvenix.ini")));

    // "-nohdl" copies the library whole, blank in its path and all.
    RunResult whole = f.aid({"-nohdl", "lib2", "lib2"});
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(read_file(f.copy(f.lib2) + "/_info"), read_file(f.lib2 + "/_info"));

    RunResult no_script = f.aid({"-scrname", "nodir/run.scr", "lib2"});
    EXPECT_EQ(no_script.status, 7);
    EXPECT_EQ(no_script.out.rfind("** Error: (aid-7) Failed to open Aid file \"aid_out/src_root" +
                                      f.work + "/nodir/run.scr\" in write mode.",
                                  0),
              0u)
        << no_script.out;
    EXPECT_NE(no_script.err.find("Aid failed. Aborting...\n"), std::string::npos);

    RunResult help = f.aid({"-help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, kUsage);
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-x"}, {"-du"}, {"lib1", "-scrname"}}) {
        RunResult bad = f.aid(args);
        EXPECT_EQ(bad.status, 1) << args[0];
        EXPECT_EQ(bad.err, kUsage) << args[0];
    }
}

// Under a file-size limit ("ulimit -f", whose SIGXFSZ used to end aid at
// the write past it): a source that cannot be copied whole is said
// (message 9) and left out, with no part of it in the testcase, and the
// run ends with status 7 (a testcase that lacks a file does not run); a
// script that cannot be written whole is said and removed.
TEST(Aid, AFileSizeLimitIsReported)
{
    Fixture f;
    std::string big;
    for (int i = 0; big.size() < 40000; i++)
        big += "-- line " + std::to_string(i) + "\n";
    write_file(f.src + "/a.vhd", big);
    RunResult r = run(f.work, "aid", {"lib1"}, f.env, -1, "", 20000, true);
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    EXPECT_NE((r.out + r.err)
                  .find("(aid-9) Problem while writing source file \"aid_out/src_root" + f.src +
                        "/a.vhd\".\nFile too large."),
              std::string::npos)
        << r.out << r.err;
    EXPECT_FALSE(exists(f.copy(f.src) + "/a.vhd"));
    EXPECT_TRUE(exists(f.copy(f.src) + "/b.vhd"));
    EXPECT_TRUE(exists(f.copy(f.work) + "/run.scr"));

    write_file(f.src + "/a.vhd", "entity a\n");
    // The script is about 1000 bytes, what the run says under 500.
    r = run(f.work, "aid", {"lib1"}, f.env, -1, "", 600, true);
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    EXPECT_NE((r.out + r.err)
                  .find("(aid-9) Problem while writing Aid file \"aid_out/src_root" + f.work +
                        "/run.scr\".\nFile too large."),
              std::string::npos)
        << r.out << r.err;
    EXPECT_NE(r.err.find("Aid failed. Aborting...\n"), std::string::npos);
    EXPECT_FALSE(exists(f.copy(f.work) + "/run.scr"));
}

// The log of a "-nohdl" copy is a stream of what the copying program says,
// copied into the log through a bounded buffer: 2 GiB of it leave aid's
// memory as it was (and the log sparse, as those bytes are zeros); what
// the log cannot take is said; the program runs with the signal
// dispositions aid was given (a pipe of its own ends quietly).  A stand-in
// "cp" says each row's words.
TEST(Aid, TheCopyLogIsAStream)
{
    struct Row {
        const char *what;
        const char *says; // the stand-in cp's script
        const char *log;  // where aid_copy.log leads: a file, or a device
        int status;
        const char *found; // in the log, or in what aid says for a failed one
    } rows[] = {
        {"a few words", "echo copied", nullptr, 0, "copied\n"},
        {"2 GiB", "head -c 2147483648 /dev/zero", nullptr, 0, nullptr},
        {"a full device", "echo copied", "/dev/full", 7, "No space left on device"},
        {"a pipe of its own", "yes | head -n 1; echo \"status $?\"", nullptr, 0, "y\nstatus 0\n"},
    };
    long words_kb = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Fixture f;
        const std::string bin = f.d.path("bin"), log = f.work + "/aid_copy.log";
        fsys::create_directories(bin);
        write_file(bin + "/cp", std::string("#!/bin/sh\n") + row.says + "\n");
        chmod((bin + "/cp").c_str(), 0755);
        if (row.log)
            fsys::create_symlink(row.log, log);
        std::map<std::string, std::string> env = f.env;
        env["PATH"] = bin + ":/usr/bin:/bin";
        RunResult r = run(f.work, "aid", {"-nohdl", "lib2", "lib2"}, env);
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        if (row.log) {
            EXPECT_NE((r.out + r.err).find(row.found), std::string::npos) << r.out << r.err;
            EXPECT_TRUE(fsys::is_symlink(log));
        } else if (row.found) {
            EXPECT_EQ(read_file(log), row.found);
            words_kb = r.max_resident_kb;
        } else {
            struct stat st;
            ASSERT_EQ(stat(log.c_str(), &st), 0);
            EXPECT_EQ(st.st_size, (off_t)2 << 30);
            EXPECT_LT((long long)st.st_blocks * 512, 1 << 20) << "the zeros were written";
            EXPECT_LT(r.max_resident_kb - words_kb, 16 << 10)
                << "aid held " << r.max_resident_kb << " kB, " << words_kb << " kB for a few words";
        }
    }
}

TEST(Aid, CommonRootAndFormalToolMode)
{
    Fixture f;
    // "-opt_path": paths lose the directory common to every file.
    RunResult opt = f.aid({"-opt_path", "lib1"});
    EXPECT_EQ(opt.status, 0) << opt.err;
    std::string root = f.work + "/aid_out/src_root";
    EXPECT_EQ(read_file(root + "/src dir/a.vhd"), "entity a\n");
    std::string script = read_file(root + "/run/run.scr");
    EXPECT_NE(script.find("hdnew \"$SRC_ROOT\"/lib1\n"), std::string::npos) << script;
    EXPECT_NE(
        script.find("cd \"$SRC_ROOT\"/src2\nhdvhd -work lib2 c.vhd \ncd \"$SRC_ROOT\"/'src dir'\n"),
        std::string::npos)
        << script;

    // "-zyfer": the formal tool's commands and the files below -home_zyfer
    // stay out; the common root goes to aid_path.
    std::ofstream(f.d.path("lib1/_info"), std::ios::app)
        << "vzy\n!s90 -f|x_zyf/hdveri_ctrl_filelist_1_0.f|\n!s107 zy.v|\n!s108 400\n";
    RunResult zy = f.aid({"-zyfer", "-home_zyfer", f.src2, "lib1"});
    EXPECT_EQ(zy.status, 0) << zy.err;
    EXPECT_EQ(read_file(f.work + "/aid_out/aid_path"), f.src.substr(1) + "\n");
    EXPECT_FALSE(exists(f.copy(f.src2 + "/c.vhd")));
    script = read_file(f.copy(f.work) + "/run.scr");
    EXPECT_NE(script.find("cd \"$HOME_ZYFER\"\nhdvhd -work lib2 c.vhd \n"), std::string::npos)
        << script;
    EXPECT_EQ(script.find("zy"), std::string::npos) << script;

    // A path that climbs above the root is reported.
    fsys::create_directories(f.d.path("lib3"));
    write_file(f.d.path("lib3/_info"),
               "m255\nK3\nd/tmp\nEe\n!s90 e.vhd|\n!s107 ../../../../e.vhd|\n!s108 1\n");
    RunResult up = f.aid({"-opt_path", f.d.path("lib3")});
    EXPECT_EQ(up.status, 0);
    EXPECT_NE(up.err.find("Error while resolving path with too many '../'.\n"), std::string::npos)
        << up.err;
}

} // namespace
