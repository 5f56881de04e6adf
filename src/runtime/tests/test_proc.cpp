/*
 * Runs real commands through the process functions and checks their exit codes, their output files
 * and the exact report text. Helper programs are small shell scripts written into a temporary
 * directory that is made for each test and removed afterwards. Reports are collected in string
 * buffers whose lifetime is tied to a scope. Tests that change signal handling, mounts or resource
 * limits do so in a forked child, because such changes affect a whole process, and pass their
 * verdict back through the exit status or a pipe.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <dirent.h>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dstr.h"
#include "ini.h"
#include "msg.h"
#include "proc.h"
#include "install_dir.h"
#include "namedfile.h"

namespace {

// Ties a StrBuf to a scope so that it is freed on every way out of a test, including a failed
// ASSERT. Tests hand the inner b to the C functions and read the text back with str().
struct Buf {
    StrBuf b;
    Buf() { dstr_init(&b, dstr_default_alloc, dstr_default_realloc, dstr_default_free); }
    ~Buf() { dstr_free(&b); }
    std::string str() const { return b.text; }
};

class Proc : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        msg_init(TOOL_NONE);
        char tmpl[] = "/tmp/proctestXXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string path(const char *name) const { return dir + "/" + name; }
    // The temporary stream closes the file before chmod and before anyone runs it; Linux refuses
    // to execute a file that is still open for writing.
    void write(const std::string &file, const std::string &text, bool exec = false)
    {
        std::ofstream(file) << text;
        if (exec)
            chmod(file.c_str(), 0755);
    }
    // A file that cannot be opened reads as an empty string, so callers cannot tell it from an
    // empty file.
    static std::string read(const std::string &file)
    {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(Proc, NonZeroExitGivesItsStatusAndMessage50WithTheOutput)
{
    // The same failure is run with and without a shell. Without one the command has to start sh
    // itself, because the semicolon and exit are shell syntax.
    for (int shell : {0, 1}) {
        Buf report;
        const char *cmd =
            shell ? "echo captured line; exit 3" : "sh -c \"echo captured line; exit 3\"";
        EXPECT_EQ(proc_run_command(cmd, nullptr, nullptr, &report.b, 0, shell), 3);
        std::string r = report.str();
        EXPECT_NE(r.find(std::string("A call to system(") + cmd + ") returned error code '3'."),
                  std::string::npos)
            << r;
        EXPECT_NE(r.find("The logfile contains the following messages:\ncaptured line\n"),
                  std::string::npos)
            << r;
        // The report carries no severity prefix, and no errno either, since the command did start
        // and failed by its own status.
        EXPECT_EQ(r.find("** Error"), std::string::npos) << r;
        EXPECT_EQ(r.find("errno"), std::string::npos) << r;
    }
}

TEST_F(Proc, EmptyExpectedFileGivesMessage51)
{
    std::string expected = path("expected.out");
    // An empty file counts as not produced. The return value stays 0 all the same, so the caller
    // learns of it through the report alone.
    write(expected, "");
    Buf report;
    std::string cmd = "echo made nothing";
    EXPECT_EQ(proc_run_command(cmd.c_str(), nullptr, expected.c_str(), &report.b, 0, 0), 0);
    std::string r = report.str();
    EXPECT_NE(
        r.find(
            "returned a successful status, but failed to produce\nthe expected output file named '" +
            expected + "'.\nThe output of the system command follows:\nmade nothing\n"),
        std::string::npos)
        << r;
    // The command never touches this file. Giving it content is the only difference, and it is
    // enough to keep the report empty.
    write(expected, "x");
    Buf ok;
    EXPECT_EQ(proc_run_command(cmd.c_str(), nullptr, expected.c_str(), &ok.b, 0, 0), 0);
    EXPECT_EQ(ok.str(), "");
}

TEST_F(Proc, OutsideWordsRunLiterally)
{
    // Mixes both kinds of quotes with two forms of command substitution and a command separator.
    // If any layer interpreted the word, it would change in the output or leave one of the marker
    // files behind.
    const char *word = "a'b\"c $(touch PWNED) `touch PWNED2` ;touch PWNED3";
    std::string out = path("out.txt");
    /* Direct: the word travels in one argument, quoted the Windows way. */
    std::string direct = "printf \"%s|\" \"a'b\\\"c $(touch PWNED) `touch PWNED2` ;touch PWNED3\"";
    Buf r1;
    // The marker names are relative, so a command run by mistake would create them here, where the
    // access checks look. The test leaves the directory again before TearDown removes it.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(proc_run_command(direct.c_str(), out.c_str(), nullptr, &r1.b, 0, 0), 0) << r1.str();
    EXPECT_EQ(read(out), std::string(word) + "|");
    /* Through the shell: the word single-quoted. */
    Buf shell;
    dstr_set(&shell.b, "printf '%s|' ");
    // Quotes the word and appends it to the command text set just before, which itself stays shell
    // syntax.
    proc_shell_quote(&shell.b, word);
    Buf r2;
    EXPECT_EQ(proc_run_command(shell.b.text, out.c_str(), nullptr, &r2.b, 0, 1), 0) << r2.str();
    EXPECT_EQ(read(out), std::string(word) + "|");
    /* From a vector. */
    const char *argv[] = {"printf", "%s|", word, nullptr};
    Buf r3;
    // With a vector there is no command line to split, so the word is passed without quoting.
    EXPECT_EQ(proc_run_argv(argv, out.c_str(), nullptr, &r3.b, 0), 0);
    EXPECT_EQ(read(out), std::string(word) + "|");
    for (const char *f : {"PWNED", "PWNED2", "PWNED3"})
        EXPECT_NE(access(f, F_OK), 0) << f;
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(Proc, RedirectionDetection)
{
    // The second flag is not a plain test for "2>": a lone "2>e" sets both, and so does text after
    // an "&" that follows a redirection. Blanks after the "&" do not count, and "a & b" sets
    // neither.
    struct {
        const char *command;
        int out, err;
    } cases[] = {
        {"tool a b", 0, 0},   {"tool > f", 1, 0},      {"tool 1>f", 1, 0},
        {"tool 2>e", 1, 1},   {"tool > f 2> e", 1, 1}, {"tool > f 2>&1", 1, 1},
        {"tool >f & ", 1, 0}, {"tool >f & x", 1, 1},   {"a & b", 0, 0},
    };
    for (auto &c : cases) {
        // Starting from -1 shows that both results are stored also when they are 0.
        int out = -1, err = -1;
        proc_redirections(c.command, &out, &err);
        EXPECT_EQ(out, c.out) << c.command;
        EXPECT_EQ(err, c.err) << c.command;
    }
}

TEST_F(Proc, CommandRedirectingBothRunsWithoutCapture)
{
    // The last argument of the run below is 1 because redirections need a shell. The line must
    // arrive in the file the command names.
    std::string cmd = "echo to-file >'" + path("o") + "' 2>'" + path("e") + "'";
    Buf report;
    EXPECT_EQ(proc_run_command(cmd.c_str(), nullptr, nullptr, &report.b, 0, 1), 0);
    EXPECT_EQ(read(path("o")), "to-file\n");
}

TEST_F(Proc, FailuresToStartOrToCreateTheOutput)
{
    Buf report;
    // The exact status for a program that cannot be started is left open; it has to be positive
    // and must be the number named in the report.
    int rc = proc_run_command("no-such-program-kvo", nullptr, nullptr, &report.b, 0, 0);
    EXPECT_GT(rc, 0);
    EXPECT_NE(report.str().find("A call to system(no-such-program-kvo) returned error code '" +
                                std::to_string(rc) + "'."),
              std::string::npos)
        << report.str();
    Buf r2;
    std::string bad = path("missing-dir/out");
    // The output file lies in a directory that does not exist. This gives -1, which sets it apart
    // from a command's own exit status.
    EXPECT_EQ(proc_run_command("true", bad.c_str(), nullptr, &r2.b, 0, 0), -1);
    EXPECT_NE(r2.str().find("Failed to open output file \"" + bad + "\" in write mode."),
              std::string::npos)
        << r2.str();
    // A null command is refused with 1.
    EXPECT_EQ(proc_run_command(nullptr, nullptr, nullptr, &r2.b, 0, 0), 1);
}

TEST_F(Proc, ToolVersionQueryOfAGcc)
{
    // The space in the name checks that the program's path reaches the system as one word.
    std::string gcc = path("fake gcc");
    write(gcc, "#!/bin/sh\n[ \"$1\" = -dumpversion ] && echo 4.2.1\n", true);
    int major = -1, minor = -1;
    Buf report, version, tag;
    EXPECT_EQ(tool_version_query(gcc.c_str(), 0, &major, &minor, &report.b, &version.b, &tag.b), 0);
    EXPECT_EQ(major, 4);
    EXPECT_EQ(minor, 2);
    EXPECT_EQ(version.str(), "4.2.1");
    // The tag joins a fixed prefix with the full version text, while major and minor hold just its
    // first two numbers.
    EXPECT_EQ(tag.str(), "win32pe_gcc-4.2.1");

    std::string missing = path("no-gcc");
    Buf r2, v2, t2;
    EXPECT_EQ(tool_version_query(missing.c_str(), 0, &major, &minor, &r2.b, &v2.b, &t2.b), -1);
    // Even when the query fails the tag is filled in, with "unknown" in place of the version.
    EXPECT_EQ(t2.str(), "win32pe_gcc-unknown");

    std::string cc = path("cc");
    // This compiler prints its version on both streams and exits with 1. The query must still
    // succeed, taking 5.8 from the text and ignoring the status.
    write(
        cc,
        "#!/bin/sh\necho 'cc: Sun C 5.8 2005/10/13' >&2; echo 'cc: Sun C 5.8 2005/10/13'; exit 1\n",
        true);
    Buf r3, v3, t3;
    EXPECT_EQ(tool_version_query(cc.c_str(), 2, &major, &minor, &r3.b, &v3.b, &t3.b), 0);
    EXPECT_EQ(v3.str(), "5.8");
    EXPECT_EQ(t3.str(), "win32pe_cc-5.8");
}

TEST_F(Proc, FirstLineOfAProgram)
{
    std::string prog = path("demangle");
    write(prog, "#!/bin/sh\necho \"first $1\"\necho second\n", true);
    Buf line, report;
    // The argument arrives as a single literal word: $(x) is not expanded and the space does not
    // split it. The program's second line is dropped.
    EXPECT_EQ(run_program_first_line(prog.c_str(), "_Z1fv $(x)", &line.b, &report.b), 0);
    EXPECT_EQ(line.str(), "first _Z1fv $(x)");
    // This name gives -1 although the program would have printed a line for it.
    EXPECT_EQ(run_program_first_line(prog.c_str(), "<unknown>", &line.b, &report.b), -1);
}

TEST_F(Proc, InstallParentDirectory)
{
    Buf parent, report;
    set_install_dir("/opt/tarvenix/bin");
    EXPECT_EQ(get_install_parent_dir(&parent.b, &report.b), 0);
    EXPECT_EQ(parent.str(), "/opt/tarvenix");
}

TEST_F(Proc, SpawnWaitAndKill)
{
    std::string out = path("spawn.out");
    // The vector holds the arguments without the program name, which is passed separately.
    const char *args[] = {"-c", "echo o; echo e >&2; exit 4", nullptr};
    ProcHandle h{};
    Buf report;
    // Both streams go to the same path and must share one file, so that neither line overwrites
    // the other.
    ASSERT_EQ(proc_spawn("sh", args, out.c_str(), out.c_str(), &h, &report.b), 0);
    int code = -1;
    EXPECT_EQ(proc_wait(&h, &code, 1, nullptr, &report.b), 1);
    EXPECT_EQ(code, 4);
    EXPECT_EQ(read(out), "o\ne\n");

    const char *sleeper[] = {"5", nullptr};
    ASSERT_EQ(proc_spawn_inherit("sleep", sleeper, &h, &report.b), 0);
    // With 0 as the third argument the call does not wait: it returns 0 while the child runs. With
    // 1, as above, it waits for the end and returns 1.
    EXPECT_EQ(proc_wait(&h, &code, 0, nullptr, &report.b), 0);
    proc_kill(&h);
    // The kill resets the handle, which is then used again for the next child.
    EXPECT_EQ(h.pid, 0);

    // The output file is a stream, written through a link kept a link: it
    // holds what the child has said at every moment, also what a killed
    // child said before the kill.
    std::string target = path("target"), link = path("link");
    write(target, "old\n");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // exec puts sleep in the place of the shell, so the kill reaches the process that is running
    // and leaves no sleep behind.
    const char *slow[] = {"-c", "echo new; exec sleep 5", nullptr};
    ASSERT_EQ(proc_spawn("sh", slow, link.c_str(), nullptr, &h, &report.b), 0);
    // Looks every 10 ms, for at most 60 seconds, until the child's line has replaced the old
    // content.
    for (int i = 0; i < 6000 && read(target) != "new\n"; i++)
        usleep(10000);
    EXPECT_EQ(read(target), "new\n") << "the line said is in the file while the child runs";
    proc_kill(&h);
    EXPECT_EQ(read(target), "new\n");
    const char *quick[] = {"-c", "echo newer", nullptr};
    ASSERT_EQ(proc_spawn("sh", quick, link.c_str(), nullptr, &h, &report.b), 0);
    EXPECT_EQ(proc_wait(&h, &code, 1, nullptr, &report.b), 1);
    EXPECT_EQ(read(target), "newer\n");
    struct stat st;
    // lstat looks at the link itself, where stat would follow it and hide that it had been
    // replaced by a plain file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    Buf found;
    EXPECT_EQ(proc_find_in_path(&found.b, "sh"), 1);
    EXPECT_EQ(access(found.b.text, R_OK), 0);
    // A file that is already absent is not a failure here.
    EXPECT_EQ(proc_unlink_reported(path("absent").c_str(), &report.b), 0);
}

// A child starts with the default signal dispositions, not those of its
// program (SIGPIPE and SIGXFSZ ignored by the guard and by Tcl, which would
// make "yes | head" in the child say "Broken pipe"): none ignored, but for
// a stop signal the program was itself started ignoring (nohup's SIGHUP),
// as a shell's child keeps it.  (The C library's own two signals, 32 and
// 33, are out of a program's reach.)
TEST_F(Proc, AChildStartsWithTheDispositionsItsProgramWasGiven)
{
    const struct Row {
        const char *what;
        bool nohup;
        const char *ignored; // the child's SigIgn
    } rows[] = {{"a plain run", false, "0000000000000000"},
                {"a run under nohup", true, "0000000000000001"}};
    // The mask has signal n at bit n - 1, so signals 32 and 33 are bits 31 and 32, which is 3
    // shifted left by 31.
    const unsigned long long libc_own = 3ull << 31;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const std::string out = path(row.nohup ? "nohup.out" : "plain.out");
        // Empties the stdio buffers, so that the child gets no copy of pending output that could
        // be written twice.
        fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            // Comes before the guard, as nohup would have set it before the program started.
            // SIGHUP is signal 1, hence the lowest bit in the expected mask.
            if (row.nohup)
                signal(SIGHUP, SIG_IGN);
            namedfile_guard("proc_test");
            // grep reads its own status, which it inherited through sh. With SIGPIPE at its
            // default, yes ends silently when head closes the pipe; if it were ignored, yes would
            // print an error.
            const char *argv[] = {
                "sh", "-c", "grep SigIgn /proc/self/status; yes | head -n 1 >/dev/null", nullptr};
            Buf report;
            // _exit leaves the child without running the exit handlers and destructors it copied
            // from the test program.
            _exit(proc_run_argv(argv, out.c_str(), nullptr, &report.b, 0) == 0 ? 0 : 1);
        }
        int st = 0;
        ASSERT_EQ(waitpid(child, &st, 0), child);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        std::string said = read(out);
        ASSERT_EQ(said.rfind("SigIgn:\t", 0), 0u) << said;
        // The prefix "SigIgn:" with its tab is 8 characters long, so the hexadecimal mask starts
        // at offset 8. The C library's two signals are cleared before the comparison.
        char ignored[32];
        snprintf(ignored, sizeof ignored, "%016llx",
                 strtoull(said.c_str() + 8, nullptr, 16) & ~libc_own);
        EXPECT_EQ(ignored, std::string(row.ignored));
        // The first line break must be the last character, so there is nothing in the file after
        // the mask.
        EXPECT_EQ(said.find('\n'), said.size() - 1) << "the pipe said more: " << said;
    }
}

// A child's output that fills the disk, or meets the file-size limit, is
// not whole: the file holds what it took, and the run fails with message 9
// and the reason, for a run and for a spawned child alike; the limit's
// signal does not end the program that ran the child.  The full disk is a
// small file system in a mount namespace of a child process of the test's
// own.
TEST_F(Proc, AChildsOutputThatCannotBeWrittenWholeIsSaid)
{
    const struct Row {
        const char *what, *reason;
        bool full_disk;
    } rows[] = {{"full disk", "No space left on device", true},
                {"file-size limit", "File too large", false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.full_disk && geteuid() != 0)
            continue; // needs root, to mount a small file system
        // Each row has its own directory, so the listing made later must show the output file and
        // nothing else.
        const std::string small = path(row.full_disk ? "small" : "limited"), out = small + "/out";
        ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
        // Test assertions made in the child would not count in the parent, so the child collects
        // its complaints as text and sends them through this pipe.
        int said[2];
        ASSERT_EQ(pipe(said), 0);
        fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            close(said[0]);
            write(out, "old\n");
            // 65536 bytes, the same room as the 64k file system offers. The command writes 200000
            // bytes and exceeds either one.
            struct rlimit limit = {64 << 10, 64 << 10};
            // The new namespace alone is not enough: mounts may still be passed on to the original
            // one until the tree is made private. Only then is the small file system mounted.
            // Status 77 tells the parent that the setup was impossible.
            if (row.full_disk
                    ? unshare(CLONE_NEWNS) != 0 ||
                          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                          mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0
                    : setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(77);
            // The mount hides the file written before, so the old content has to be put on the
            // small file system again.
            if (row.full_disk)
                write(out, "old\n");
            std::string failures;
            // Used for both ways of starting the child. It checks the result, both parts of the
            // report, the file's content and the directory, and adds to the text instead of
            // stopping at the first problem.
            auto check = [&](const char *what, int got, int want, const std::string &report) {
                if (got != want)
                    failures += std::string(what) + ": " + std::to_string(got) + "\n";
                for (const std::string &part :
                     {"Problem while writing output file \"" + out + "\".",
                      std::string(row.reason)})
                    if (report.find(part) == std::string::npos)
                        failures += std::string(what) + ": no \"" + part + "\" in " + report + "\n";
                std::string kept = read(out);
                // What is left must be a true beginning of the new output: something, but less
                // than the whole, and nothing but x. Leftover "old" text would fail this.
                if (kept.empty() || kept.size() >= 200000 ||
                    kept.find_first_not_of('x') != std::string::npos)
                    failures += std::string(what) + ": the file holds " +
                                std::to_string(kept.size()) + " bytes, not the first that fit\n";
                std::set<std::string> names;
                if (DIR *d = opendir(small.c_str())) {
                    while (struct dirent *e = readdir(d))
                        if (e->d_name[0] != '.')
                            names.insert(e->d_name);
                    closedir(d);
                }
                if (names != std::set<std::string>{"out"})
                    failures += std::string(what) + ": a temporary was left\n";
            };
            // tr receives the escape for the zero byte and turns each of the 200000 zeros into an
            // x, so the content is easy to check.
            const char *fill = "head -c 200000 /dev/zero | tr '\\0' x; echo done";
            Buf run;
            int got = proc_run_command(fill, out.c_str(), nullptr, &run.b, 0, 1);
            check("run", got, -1, run.str());
            const char *args[] = {"-c", fill, nullptr};
            ProcHandle h{};
            Buf spawned;
            int code = -1;
            // If the spawn itself fails, 9 stands in as a result that differs from the expected
            // -1, so check reports it.
            got = proc_spawn("sh", args, out.c_str(), nullptr, &h, &spawned.b) == 0
                      ? proc_wait(&h, &code, 1, nullptr, &spawned.b)
                      : 9;
            check("spawn", got, -1, spawned.str());
            // The leading colons select the system call, since the fixture's own write hides it;
            // the same holds for read below.
            ssize_t n = ::write(said[1], failures.data(), failures.size());
            _exit(n == (ssize_t)failures.size() ? 0 : 1);
        }
        // As long as the parent held the writing end open, its read loop would never see the end
        // of the data.
        close(said[1]);
        std::string failures;
        char chunk[4096];
        ssize_t n;
        // Read to the end before waiting, because a child blocked on a full pipe would never exit.
        while ((n = ::read(said[0], chunk, sizeof chunk)) > 0)
            failures.append(chunk, (size_t)n);
        close(said[0]);
        int st = 0;
        ASSERT_EQ(waitpid(child, &st, 0), child);
        if (WIFEXITED(st) && WEXITSTATUS(st) == 77)
            continue; // no mount namespace or small file system here
        // If the file-size signal had ended the program that ran the command, the message would
        // name that signal.
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
            << (WIFSIGNALED(st) ? "ended by signal " + std::to_string(WTERMSIG(st)) : "");
        EXPECT_EQ(failures, "");
    }
}

} // namespace
