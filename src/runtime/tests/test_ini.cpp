// The configuration file: reading rules, golden rewrites, the search order
// with its IniWhere codes, the local copy of a read-only file, locks, and
// the installation directory.
#include "ini.h"
#include "lockfile.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "env_test_support.h"
#include "sysio_faults.h"
#include "lockfile.h"
#include "install_dir.h"

using envtest::FdCapture;
using envtest::listing;
using envtest::read_file;
using envtest::ScratchDir;
using envtest::write_file;

namespace {

// Runs body in a child process (module state is once per process) and
// hands back what it printed on standard output and its exit status.
struct ChildResult {
    std::string out;
    // The child's exit code, or 128 plus the signal number if a signal ended it: a segmentation
    // fault (signal 11 on Linux) reads as 139.
    int status;
};

// The return value of body becomes the exit status, so it has to stay within 0 to 255. Output goes
// to a temporary file and not a pipe, because the parent reads nothing until the child has ended
// and a full pipe would leave both waiting for each other.
ChildResult in_child(const std::function<int()> &body)
{
    // Text still buffered here would be copied into the child by fork and then written twice.
    fflush(nullptr);
    FILE *capture = tmpfile();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(capture), 1);
        int r = body();
        // _exit does not write out stdio buffers, so they are flushed first. _exit is used so that
        // the child does not run the exit handlers and static destructors it inherited from the
        // test program.
        fflush(nullptr);
        _exit(r);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Parent and child share one file offset, which the child's output has moved to the end.
    // Without the rewind the loop below would read nothing.
    rewind(capture);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, capture)) > 0)
        s.append(buf, n);
    fclose(capture);
    return {s, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

// Reads one value into a fresh buffer and returns it as a string. If length is given, it receives
// the number that ReadIniString itself returned, so a test can compare that with the text.
std::string read_ini(const char *section, const char *name, const char *dflt,
                     const std::string &file, int *length = nullptr)
{
    StrBuf out;
    dstr_init(&out, nullptr, nullptr, nullptr);
    int n = ReadIniString(section, name, dflt, &out, file.c_str());
    if (length)
        *length = n;
    // Built from pointer and length because a list of names has NUL bytes between the names; from
    // the pointer alone the string would end after the first name.
    std::string s(out.text, out.length);
    dstr_free(&out);
    return s;
}

// Takes away the variables that could steer the file search or the installation directory. The
// change applies to the whole calling process and is not undone, so most tests call this inside a
// child.
void clear_ini_env()
{
    for (const char *v : {"TARVENIX", "PQN_WD", "PQN_HOME", "CORVEL_OVERRIDE"})
        unsetenv(v);
    setenv("PQN_LOCATION_MAP", "NO_MAP", 1);
}

// The lines here are matched one by one by the table in VariableLineRules. Adding or renaming a
// variable in the first library section also changes the list of names there and its length of 26.
const char kSample[] = "; site settings\n"
                       "orphan = before any section\n"
                       "[library]\n"
                       "work = ./work\n"
                       "  ieee=$CORVEL/ieee   \n"
                       "a b = c\n"
                       "eq = b = c\n"
                       "bare\n"
                       ";commented = 1\n"
                       "empty =\n"
                       "[ library ]\n"
                       "spaced = no\n"
                       "[LIBRARY]\n"
                       "upper = second section of the name\n"
                       "[hdveri]\n"
                       "VeriVar = 3\n";

} // namespace

TEST(IniRead, VariableLineRules)
{
    ScratchDir dir;
    std::string f = dir / "t.ini";
    write_file(f, kSample);
    struct {
        const char *section, *name, *dflt, *want;
    } cases[] = {
        {"library", "work", nullptr, "./work"},
        {"LIBRARY", "IEEE", nullptr, "$CORVEL/ieee"}, // names without regard to case
        {"library", "a", nullptr, "c"},               // a name holds no blank
        {"library", "eq", nullptr, "b = c"},
        {"library", "bare", "dflt", ""},
        {"library", ";commented", "dflt", "dflt"},
        {"library", "orphan", "dflt", "dflt"},  // lines before the first section
        {"library", "spaced", "dflt", "dflt"},  // "[ library ]" is another section
        {"library", "upper", "dflt", "dflt"},   // only the first section line counts
        {"hdonestep", "verivar", nullptr, "3"}, // the alias
        {"nosection", "x", "dflt", "dflt"},
        {nullptr, "x", "dflt", "dflt"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read_ini(c.section, c.name, c.dflt, f), c.want) << c.section << " " << c.name;

    int n;
    EXPECT_EQ(read_ini("library", "empty", "dflt", f, &n), "");
    EXPECT_EQ(n, 0); // found with an empty value: the default is dropped
    // A null name asks for the names in the section: work, ieee, a, eq, bare and empty take 5 + 5
    // + 2 + 3 + 5 + 6 = 26 bytes. The commented line and the later library sections add nothing.
    // The literal needs its explicit length, or the string would stop at the first NUL.
    EXPECT_EQ(read_ini("library", nullptr, nullptr, f, &n),
              std::string("work\0ieee\0a\0eq\0bare\0empty\0", 26));
    EXPECT_EQ(n, 26); // the names' lengths plus one NUL each
    EXPECT_EQ(read_ini("library", "work", "d", dir / "missing.ini"), "d");

    EXPECT_EQ(IniHasSection("Library", f.c_str()), 1);
    EXPECT_EQ(IniHasSection(" library ", f.c_str()), 1);
    // The sample has no section called hdonestep; the answer comes from [hdveri], which that name
    // stands for. The same alias applies when values are read and written.
    EXPECT_EQ(IniHasSection("hdonestep", f.c_str()), 1);
    EXPECT_EQ(IniHasSection("hdrun", f.c_str()), 0);
    EXPECT_EQ(IniHasSection(nullptr, f.c_str()), 0);
}

TEST(IniRead, ConvenienceReaders)
{
    ScratchDir dir;
    std::string f = dir / "t.ini";
    write_file(f,
               "[hdrun]\nNum = 42\nBad = 12ab\nRef = $INI_NUMBER\nText = $INI_WORD/x\nEmpty =\n");
    clear_ini_env();
    setenv("INI_NUMBER", "17", 1);
    setenv("INI_WORD", "word", 1);
    // The calls below take no file name, so they read whichever file is set here.
    SetIniFilePath(f.c_str());
    EXPECT_EQ(ReadRunIniInt("num", 5), 42);
    // A value with text after the digits is not a number at all: the default 5 comes back, not the
    // leading 12.
    EXPECT_EQ(ReadRunIniInt("bad", 5), 5);
    // $INI_NUMBER is replaced from the environment before the text is converted, which gives 17.
    EXPECT_EQ(ReadRunIniInt("ref", 5), 17);
    EXPECT_EQ(ReadRunIniInt("missing", 5), 5);
    EXPECT_EQ(RunIniHasValue("num"), 1);
    // A variable that is present but has no text counts as having no value.
    EXPECT_EQ(RunIniHasValue("empty"), 0);
    char buf[16], small[8];
    ReadRunIniString("text", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "word/x");
    // The buffer of 8 holds 7 characters and the closing NUL, so the default is cut to "a-long-".
    ReadRunIniString("missing", "a-long-default", small, sizeof small);
    EXPECT_STREQ(small, "a-long-");
    // The raw text "$INI_WORD/x" is cut to its first 7 characters, "$INI_WO". No such variable is
    // set by the test, so the expansion leaves an empty string.
    ReadRunIniString("text", "", small, sizeof small); // cut before it is expanded
    EXPECT_STREQ(small, "");
}

TEST(IniRead, GenerateFormat)
{
    ScratchDir dir;
    struct {
        const char *value;
        const char *want;
        bool warns;
    } cases[] = {
        {"%s_%d", "%s_%d", false},  {"%d_%s", "%s__%d", true},   {"X%s%d", "%s__%d", true},
        {"%s%s%d", "%s__%d", true}, {"a\\%s%d", "%s__%d", true}, {nullptr, "%s__%d", false},
    };
    for (const auto &c : cases) {
        std::string f = dir / "g.ini";
        write_file(f, c.value ? std::string("[hdrun]\nGenerateFormat = ") + c.value + "\n" : "");
        // The format is settled at its first use and kept for the process, so each row needs a
        // child of its own.
        ChildResult r = in_child([&] {
            SetIniFilePath(f.c_str());
            const char *a = GetGenerateFormat();
            write_file(f, "[hdrun]\nGenerateFormat = %s-%d\n"); // held for the process
            // The second call comes after the file was rewritten with another format. Printing
            // "changed" would make the search for the expected text below fail.
            printf("<%s>", strcmp(a, GetGenerateFormat()) == 0 ? a : "changed");
            return 0;
        });
        EXPECT_NE(r.out.find(std::string("<") + c.want + ">"), std::string::npos) << r.out;
        // The warning has to appear exactly when the row says so: a missing entry falls back to
        // the default silently, while a rejected one is reported.
        EXPECT_EQ(r.out.find("GenerateFormat variable of tarvenix.ini has invalid value.") !=
                      std::string::npos,
                  c.warns)
            << r.out;
    }
}

// Golden rewrites: each case is the file before, the change, and the file
// after; no "_new" or "_lock" may be left beside it.
// A file past the bound (an endless device or FIFO ends there too) is not
// read: every read gives its default, the first says why, and a rewrite
// is refused with the file left as it is.
TEST(IniRead, AFileLargerThanTheBoundIsRefused)
{
    ScratchDir dir;
    std::string f = dir / "big.ini";
    write_file(f, "[library]\nwork = ./w\n");
    // truncate lengthens the file to one byte past the limit without the test having to write
    // those bytes. The valid section at the front stays, so a reader that merely stopped at the
    // limit would still find "./w" and fail the test.
    ASSERT_EQ(truncate(f.c_str(), (off_t)INI_READ_LIMIT + 1), 0);
    StrBuf value;
    dstr_init(&value, nullptr, nullptr, nullptr);
    // One capture spans both reads, the section query and the write, because the report is to
    // appear once over all of them.
    FdCapture out(1);
    // 4 is the length of the default, "none".
    EXPECT_EQ(ReadIniString("library", "work", "none", &value, f.c_str()), 4);
    EXPECT_STREQ(value.text, "none");
    EXPECT_EQ(IniHasSection("library", f.c_str()), 0);
    EXPECT_EQ(WriteIniString("library", "work", "/new", f.c_str()), INI_WRITE_NO_SOURCE);
    std::string said = out.stop();
    dstr_free(&value);
    const std::string refusal = "Failed to open ini file \"" + f + "\" in read mode.";
    size_t first = said.find(refusal);
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_NE(said.find(strerror(EFBIG)), std::string::npos) << said;
    // The second search starts one character after the first match, so it finds only a further
    // copy of the message.
    EXPECT_EQ(said.find(refusal, first + 1), std::string::npos) << "said more than once:\n" << said;
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ((size_t)st.st_size, INI_READ_LIMIT + 1);
    // The refused write must leave neither a lock nor a temporary copy beside the file.
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"big.ini"});
}

TEST(IniWrite, GoldenRewrites)
{
    struct Case {
        // Printed with a failed check, to tell which row it was.
        const char *what;
        // The last line may lack its newline, as in the row that appends a missing section: the
        // rewrite ends that line before it adds "[library]".
        std::string before;
        // A null value removes the variable; any other value sets it. Names match without regard
        // to case.
        const char *section, *name, *value;
        // The exact bytes expected. A changed line is written anew as name, " = ", value and LF,
        // so "WORK = 1" becomes "work = 9" and a changed CR LF line loses its CR, while the lines
        // around it keep theirs. In the long-line row "[hdrun]" stands in the middle of a line and
        // must not be taken for a section.
        std::string after;
    } cases[] = {
        {"replace in place, keeping a following section written with blanks",
         "[library]\nwork = old\n   [hdrun]\nx = 1\n", "library", "work", "/new",
         "[library]\nwork = /new\n   [hdrun]\nx = 1\n"},
        {"new variable after the section's last line, comments included",
         "[library]\nwork = w\n; note\n\n[hdrun]\n", "library", "lib2", "/l2",
         "[library]\nwork = w\n; note\n\nlib2 = /l2\n[hdrun]\n"},
        {"new variable at the end of the file", "[a]\n[library]\nwork = w\n", "library", "lib2",
         "/l2", "[a]\n[library]\nwork = w\nlib2 = /l2\n"},
        {"every duplicate is rewritten", "[library]\nWORK = 1\nother = 2\nwork=3\n", "library",
         "work", "9", "[library]\nwork = 9\nother = 2\nwork = 9\n"},
        {"every duplicate is removed", "[library]\nWORK = 1\nother = 2\nwork=3\n", "library",
         "work", nullptr, "[library]\nother = 2\n"},
        {"removing from a missing section appends the section alone", "[hdrun]\nx = 1\n", "library",
         "work", nullptr, "[hdrun]\nx = 1\n[library]\n"},
        {"a missing section is appended with the variable", "[hdrun]\nx = 1", "library", "work",
         "/w", "[hdrun]\nx = 1\n[library]\nwork = /w\n"},
        {"'[ library ]' is not the library section", "[ library ]\nwork = keep\n", "library",
         "work", "/w", "[ library ]\nwork = keep\n[library]\nwork = /w\n"},
        {"'[LIBRARY]' is", "[LIBRARY]\nwork = old\n", "library", "work", "/w",
         "[LIBRARY]\nwork = /w\n"},
        {"the alias writes the hdveri section", "[hdveri]\nv = 1\n", "hdonestep", "v", "2",
         "[hdveri]\nv = 2\n"},
        {"a variable before the first section is not touched", "work = top\n[library]\n", "library",
         "work", "/w", "work = top\n[library]\nwork = /w\n"},
        {"CR LF lines are kept as they are", "[library]\r\nwork = old\r\nx = 1\r\n", "library",
         "work", "/w", "[library]\r\nwork = /w\nx = 1\r\n"},
        {"a long line is never misread in pieces",
         "[library]\nlong = " + std::string(2100, 'v') + "[hdrun]\nwork = in_long_line\n",
         "library", "work", "/w",
         "[library]\nlong = " + std::string(2100, 'v') + "[hdrun]\nwork = /w\n"},
    };
    // Each row gets a fresh directory, so the listing at the end shows only what this one rewrite
    // left behind.
    for (const Case &c : cases) {
        ScratchDir dir;
        std::string f = dir / "tarvenix.ini";
        write_file(f, c.before);
        EXPECT_EQ(WriteIniString(c.section, c.name, c.value, f.c_str()), INI_WRITE_DONE) << c.what;
        EXPECT_EQ(read_file(f), c.after) << c.what;
        EXPECT_EQ(listing(dir.path()), std::set<std::string>{"tarvenix.ini"}) << c.what;
    }
}

// The copy puts the given variable directly after the section line and drops the section's other
// variables, but keeps its comments and every line outside it. If the section is missing, it is
// appended at the end, after a newline if the last line had none.
TEST(IniWrite, CopyWithString)
{
    struct {
        std::string before, after;
    } cases[] = {
        {"; top\n[library]\nwork = w\n; kept\nieee = i\n[hdrun]\nx = 1\n",
         "; top\n[library]\nothers = /site/tarvenix.ini\n; kept\n[hdrun]\nx = 1\n"},
        {"[hdrun]\nx = 1", "[hdrun]\nx = 1\n[library]\nothers = /site/tarvenix.ini\n"},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        write_file(dir / "in", c.before);
        FILE *in = fopen((dir / "in").c_str(), "r"), *out = fopen((dir / "out").c_str(), "w");
        EXPECT_EQ(CopyIniWithString("library", "others", "/site/tarvenix.ini", out, in), 0);
        fclose(in);
        // The copied text may still sit in the stdio buffer; closing the stream puts it in the
        // file before it is compared.
        fclose(out);
        EXPECT_EQ(read_file(dir / "out"), c.after);
    }
}

TEST(IniWrite, FailuresLeaveTheOldFileWholeAndNothingBehind)
{
    ScratchDir dir;
    std::string f = dir / "t.ini";
    write_file(f, "[library]\nwork = old\n");
    // A temporary that a writer which is gone left beside the file: its
    // computer, a process that has ended.
    char host[256] = "";
    // gethostname need not end a name that was cut short. The buffer is zeroed and its last byte
    // is held back, so the name is terminated in any case.
    if (gethostname(host, sizeof host - 1) != 0 || !host[0])
        strcpy(host, "localhost");
    // A child that ends at once and is waited for yields a process number that was real but no
    // longer has a process behind it.
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    // The name carries the computer and the process number, which is what lets a later writer tell
    // an abandoned temporary from one still in use.
    std::string left = f + ".kvotmp-" + host + "-" + std::to_string((int)gone) + "-AbC123";
    write_file(left, "garbage");
    // This write has to succeed in spite of the leftover, and the leftover is gone afterwards.
    EXPECT_EQ(WriteIniString("library", "work", "/new", f.c_str()), INI_WRITE_DONE);
    EXPECT_EQ(read_file(f), "[library]\nwork = /new\n");
    EXPECT_FALSE(envtest::exists(left));

    // The file cannot be read: 3, and the temporary file is gone again.
    {
        FdCapture out(1);
        EXPECT_EQ(WriteIniString("library", "work", "/new", (dir / "missing.ini").c_str()),
                  INI_WRITE_NO_SOURCE);
        EXPECT_NE(out.stop().find("Error: Unable to open source ini file (" + dir / "missing.ini" +
                                  ") for edit."),
                  std::string::npos);
    }
    // A "file" that is a directory is neither read nor replaced: 3.
    mkdir((dir / "d.ini").c_str(), 0755);
    {
        FdCapture out(1);
        EXPECT_EQ(WriteIniString("library", "work", "/new", (dir / "d.ini").c_str()),
                  INI_WRITE_NO_SOURCE);
    }
    // Neither failed write left a lock or a temporary, and the missing file was not created by the
    // attempt to change it.
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"t.ini", "d.ini"}));
}

// Each write, sync, close and rename of a rewrite (the lock file's own
// write and close among them) fails in turn: the write answers non-zero
// with a message, the file keeps its old bytes, and neither its temporary
// copy nor its lock is left.
TEST(IniWrite, EveryFailedCallLeavesTheOldBytes)
{
    ScratchDir dir;
    std::string f = dir / "t.ini";
    // The long comment line brings the old content to more than 5000 bytes, so a file that was cut
    // short or only partly replaced would show up in the comparison.
    const std::string old = "[library]\nwork = old\n" + std::string(5000, ';') + "\n";
    write_file(f, old);
    // A first run without a chosen fault only counts the calls. The count from disarm is the upper
    // bound of the loop below, which then fails call 1, call 2 and so on up to the last.
    sysiotest::arm();
    ASSERT_EQ(WriteIniString("library", "work", "/new", f.c_str()), INI_WRITE_DONE);
    int calls = sysiotest::disarm();
    // Guards the loop: with a count of zero it would not run at all and the test would pass
    // without checking anything.
    ASSERT_GE(calls, 5);
    for (int n = 1; n <= calls; n++) {
        // The counting run has already changed the file to /new, so the old bytes are put back
        // before each round.
        write_file(f, old);
        FdCapture out(1);
        // Odd rounds fail with ENOSPC and even ones with EIO, so both error numbers are met along
        // the way.
        sysiotest::arm(n, n % 2 ? ENOSPC : EIO);
        int r = WriteIniString("library", "work", "/new", f.c_str());
        // The fault is switched off before the test reads the file and lists the directory itself.
        sysiotest::disarm();
        std::string said = out.stop();
        EXPECT_NE(r, INI_WRITE_DONE) << "call " << n;
        EXPECT_FALSE(said.empty()) << "call " << n;
        EXPECT_EQ(read_file(f), old) << "call " << n;
        EXPECT_EQ(listing(dir.path()), std::set<std::string>{"t.ini"})
            << "call " << n << ": " << said;
    }
}

TEST(IniWrite, KeepsThePermissionsOfTheOldFile)
{
    ScratchDir dir;
    std::string f = dir / "t.ini";
    write_file(f, "[library]\n");
    // The mode is set explicitly because the umask normally clears the group's write bit when a
    // file is created. A rewrite puts a new file in the old one's place, so 0664 survives only if
    // it is carried over.
    chmod(f.c_str(), 0664);
    EXPECT_EQ(WriteIniString("library", "work", "/w", f.c_str()), INI_WRITE_DONE);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
}

TEST(IniWrite, LockHeldElsewhereAndTheLimitOfLocks)
{
    ScratchDir dir;
    std::string f = dir / "t.ini";
    write_file(f, "[library]\n");
    // The lock is made by hand; its content is the text that the waiting message quotes as the
    // holder.
    write_file(f + "_lock", "other@host, pid = 1\n");
    {
        // The holder is waited for and named; giving up says so.
        int old_wait = lockwait_set_wait_ms(0);
        FdCapture out(1);
        EXPECT_EQ(WriteIniString("library", "work", "/w", f.c_str()), INI_WRITE_NO_LOCK);
        std::string text = out.stop();
        // The waiting time is a setting of the process, so it is put back for the tests that
        // follow.
        lockwait_set_wait_ms(old_wait);
        EXPECT_NE(text.find("-- Waiting for lock by \"other@host, pid = 1\". Lockfile is \"" + f +
                            "_lock\"."),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("-- Giving up waiting on lock. Lockfile is \"" + f + "_lock\".\n"),
                  std::string::npos)
            << text;
    }
    EXPECT_EQ(read_file(f), "[library]\n");
    EXPECT_EQ(read_file(f + "_lock"), "other@host, pid = 1\n"); // not ours to delete
    // Without this the write in the child would meet the foreign lock and not the limit on the
    // number of locks.
    unlink((f + "_lock").c_str());

    // The locks are taken in a child so that the table of held locks in the test program stays as
    // it was.
    ChildResult r = in_child([&] {
        for (int i = 0; i < INI_MAX_LOCKS; i++)
            if (!IniLock((dir / ("f" + std::to_string(i))).c_str()))
                return 10;
        if (!IniLock((dir / "f0").c_str()))
            return 11; // held already: one more hold
        // f0 was locked twice, so one unlock takes away only the second hold. All INI_MAX_LOCKS
        // places are still in use, and the write below finds none for its own lock.
        IniUnlock((dir / "f0").c_str());
        if (WriteIniString("library", "work", "/w", f.c_str()) != INI_WRITE_NO_LOCK)
            return 12;
        // The child leaves through exit and not by returning 0, because in_child ends with _exit
        // and that would skip the handler which removes the lock files.
        fflush(nullptr);
        exit(0); // the exit handler removes the 100 lock files
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Cannot create lock at \"" + f +
                         "_lock\". Too many libraries locked. (Max 100)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{"t.ini"});
}

// The search for "tarvenix.ini": every place holds one, and each is taken
// away in turn, from the first place searched to the last.
TEST(IniSearch, OrderAndWhereCodes)
{
    ScratchDir dir;
    std::string inst = dir / "inst/bin", wd = dir / "wd", home = dir / "home", cwd = dir / "cwd";
    // mkdir makes one level at a time, so each parent stands before its children in this list.
    for (const std::string &d : {dir / "inst", inst, inst + "/sub", wd, home, home + "/lib", cwd})
        mkdir(d.c_str(), 0755);
    // The rows stand in search order, from the first place looked at to the last; the loop in the
    // child depends on that.
    struct {
        std::string file;
        int where;
    } places[] = {
        {wd + "/tarvenix.ini", INI_IN_PQN_WD},
        {cwd + "/tarvenix.ini", INI_AS_NAMED},
        {inst + "/tarvenix.ini", INI_IN_INSTALL_DIR},
        {dir / "inst/tarvenix.ini", INI_IN_INSTALL_PARENT},
        {home + "/lib/tarvenix.ini", INI_IN_PQN_HOME_LIB},
        {inst + "/sub/tarvenix.ini", INI_IN_INSTALL_SUBDIR},
    };
    for (const auto &p : places)
        write_file(p.file, "");
    ChildResult r = in_child([&] {
        clear_ini_env();
        if (chdir(cwd.c_str()))
            return 20;
        // The trailing slash checks that the directory and the file name are joined by a single
        // one: the expected line further down has only one slash there.
        setenv("PQN_WD", (wd + "/").c_str(), 1);
        setenv("PQN_HOME", home.c_str(), 1);
        set_install_dir(inst.c_str());
        StrBuf found;
        dstr_init(&found, nullptr, nullptr, nullptr);
        // Each round removes the file it found, so the next round can only find a place further
        // down the list. A wrong order shows up as a wrong code.
        for (const auto &p : places) {
            int where = -1;
            int hit = FindIniFile("tarvenix.ini", &found, "sub", &where);
            std::string got = found.text;
            if (got.rfind(cwd + "/", 0) != 0 && got[0] != '/')
                got = cwd + "/" + got;
            printf("%d %d %s\n", hit, where, found.text);
            // The exit status tells which place failed: 30 plus the code that was expected there.
            if (!hit || where != p.where)
                return 30 + p.where;
            unlink(p.file.c_str());
        }
        // With all six files gone the search answers 0 and INI_NOT_FOUND, and hands back the name
        // just as it was given.
        int where = -1;
        if (FindIniFile("tarvenix.ini", &found, "sub", &where) || where != INI_NOT_FOUND)
            return 40;
        if (strcmp(found.text, "tarvenix.ini"))
            return 41;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out;
    // These lines fix the numeric codes as well as the paths: 1 for PQN_WD, 2 for the name as
    // given, which stays relative, and 5 for the parent of the installation directory, written
    // with "/../".
    EXPECT_NE(r.out.find("1 1 " + wd + "/tarvenix.ini\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 2 tarvenix.ini\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 5 " + inst + "/../tarvenix.ini\n"), std::string::npos) << r.out;
}

TEST(IniSearch, ObsoleteNameNoteOnce)
{
    ScratchDir dir;
    write_file(dir / "orvane.ini", "[library]\nwork = obsolete\n");
    ChildResult r = in_child([&] {
        clear_ini_env();
        if (chdir(dir.path().c_str()))
            return 20;
        // Selecting twice shows that the note is printed once per process.
        SelectIniFile();
        SelectIniFile();
        printf("in use: %s\n", GetIniFilePath());
        return 0;
    });
    // The whole output is compared, so a second note would fail the test. The path in use is the
    // plain new name, although no file of that name exists here.
    EXPECT_EQ(r.out, "Note: Did not find 'tarvenix.ini'; found (but did not read) 'orvane.ini'.\n"
                     "This file is obsolete and should be renamed 'tarvenix.ini'.\n"
                     "See the release notes for details.\n"
                     "in use: tarvenix.ini\n");
}

TEST(IniSearch, SelectIniFileOrder)
{
    ScratchDir dir;
    std::string envfile = dir / "env.ini", wd = dir / "wd";
    mkdir(wd.c_str(), 0755);
    write_file(wd + "/tarvenix.ini", "");
    write_file(envfile, "");
    // Runs setup and the selection in a child and returns only the output. The child clears the
    // variables before setup runs, so what setup sets takes effect there and does not reach the
    // next case.
    auto selected = [&](const std::function<void()> &setup) {
        return in_child([&] {
                   clear_ini_env();
                   if (chdir(dir.path().c_str()))
                       return 20;
                   setup();
                   SelectIniFile();
                   printf("<%s>", GetIniFilePath());
                   return 0;
               })
            .out;
    };
    EXPECT_NE(selected([&] {
                  // The two slashes after the file name are dropped: the path reported has none.
                  setenv("TARVENIX", (envfile + "//").c_str(), 1);
              }).find("<" + envfile + ">"),
              std::string::npos);
    // A TARVENIX that names a missing file is reported and then passed over; the search goes on
    // and finds the file in PQN_WD.
    std::string out = selected([&] {
        setenv("TARVENIX", (dir / "gone.ini").c_str(), 1);
        setenv("PQN_WD", wd.c_str(), 1);
    });
    EXPECT_NE(out.find("Failed to open \"" + dir / "gone.ini" +
                       "\" specified by the TARVENIX "
                       "environment variable."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("<" + wd + "/tarvenix.ini>"), std::string::npos) << out;
    // No variable is set and the current directory holds no tarvenix.ini, so the plain name is
    // what remains in use.
    EXPECT_NE(selected([] {}).find("<tarvenix.ini>"), std::string::npos);
}

TEST(IniScan, TarvenixiniOption)
{
    ScratchDir dir;
    std::string a = dir / "a.ini", b = dir / "b.ini";
    write_file(a, "");
    write_file(b, "");
    struct {
        // If the option is repeated, the last file wins: the first row ends with b in use. An
        // option that only begins with the right word, as in the last row, is not taken.
        std::vector<std::string> args;
        int result;
        // An empty in_use means that no file was taken, in which case the found flag is expected
        // to be 0 as well.
        std::string in_use, printed;
    } cases[] = {
        {{"prog", "-tarvenixini", a, "-x", "-tarvenixini", b}, 0, b, ""},
        {{"prog", "-tarvenixini"}, 1, "", "Missing argument for the -tarvenixini option."},
        {{"prog", "-tarvenixini", dir / "none.ini"},
         1,
         "",
         "Failed to open -tarvenixini file \"" + dir / "none.ini" + "\" in read mode."},
        {{"prog", "-tarvenixinix", a}, 0, "", ""},
    };
    for (const auto &c : cases) {
        ChildResult r = in_child([&] {
            clear_ini_env();
            // What an earlier test left in use counts as not set by the scan.
            std::string before = GetIniFilePath() ? GetIniFilePath() : "";
            // The pointers lead into the strings of the row, which outlive the call.
            std::vector<char *> argv;
            for (const std::string &s : c.args)
                argv.push_back((char *)s.c_str());
            int found = 0;
            int res = ScanIniOption((int)argv.size(), argv.data(), &found, "banner line");
            const char *env = getenv("TARVENIX");
            const char *now = GetIniFilePath();
            // A path equal to the one in use before the scan prints as empty, so the comparison
            // sees only what this scan has set.
            printf("<%d %d %s %s>", res, found, now && before != now ? now : "", env ? env : "");
            return 0;
        });
        char want[1024];
        // in_use is filled in twice because the option is expected to set both the path in use and
        // the TARVENIX variable to the same file.
        snprintf(want, sizeof want, "<%d %d %s %s>", c.result, c.in_use.empty() ? 0 : 1,
                 c.in_use.c_str(), c.in_use.c_str());
        EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.printed), std::string::npos) << r.out;
        // On failure the banner has to be the very first output, ahead of the error text, hence
        // the match at position 0.
        if (c.result) {
            EXPECT_EQ(r.out.find("banner line\n"), 0u) << r.out;
        }
    }
}

// A read-only configuration file in use: the write goes to a local copy
// whose "others" entry points back at it.  Root may write anything, so the
// case runs as an unprivileged user.
TEST(IniLocalCopy, ReadOnlyFileGivesLocalCopyWithOthers)
{
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (uid == 0) {
        struct passwd *pw = getpwnam("nobody");
        if (!pw)
            GTEST_SKIP() << "no unprivileged user to run as";
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    ScratchDir dir;
    std::string site = dir / "site", work = dir / "work", shared = site + "/tarvenix.ini";
    mkdir(site.c_str(), 0755);
    mkdir(work.c_str(), 0755);
    write_file(shared, "[library]\nieee = /site/ieee\n[hdrun]\nx = 1\n");
    chmod(shared.c_str(), 0444);
    // The child needs to create its local copy and the lock beside it here, so the directory is
    // given to the user it will run as.
    chown(work.c_str(), uid, gid);

    ChildResult r = in_child([&] {
        // The groups are changed first and the user last: after setuid the process no longer has
        // the right to change its groups. This cannot be taken back, which is one more reason for
        // the child.
        if (getuid() == 0 && (setgroups(0, nullptr) || setgid(gid) || setuid(uid)))
            return 20;
        if (chdir(work.c_str()))
            return 21;
        clear_ini_env();
        SetIniFilePath(shared.c_str());
        // A null path means the file in use. This first write cannot change the shared file, so it
        // makes the copy in the current directory and switches to it; the second write then goes
        // straight to that copy.
        int first = SetIniString("library", "mylib", "/w/mylib", nullptr);
        printf("first %d in use %s\n", first, GetIniFilePath());
        int second = SetIniString("library", "lib2", "/w/lib2", nullptr);
        printf("second %d in use %s\n", second, GetIniFilePath());
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "first 0 in use tarvenix.ini\nsecond 0 in use tarvenix.ini\n");
    // The copy has no ieee line: the library section starts with the "others" entry that leads
    // back to the shared file, followed by the new variables, while [hdrun] is copied whole.
    EXPECT_EQ(read_file(work + "/tarvenix.ini"),
              "[library]\nothers = " + shared +
                  "\nmylib = /w/mylib\nlib2 = /w/lib2\n[hdrun]\nx = 1\n");
    EXPECT_EQ(read_file(shared), "[library]\nieee = /site/ieee\n[hdrun]\nx = 1\n");
    EXPECT_EQ(listing(work), std::set<std::string>{"tarvenix.ini"});
    EXPECT_EQ(listing(site), std::set<std::string>{"tarvenix.ini"});
}

TEST(IniLocalCopy, AnExistingLocalFileIsNeverOverwritten)
{
    ScratchDir dir;
    std::string local = dir / "tarvenix.ini";
    write_file(local, "[library]\nmine = /keep\n");
    ChildResult r = in_child([&] {
        clear_ini_env();
        if (chdir(dir.path().c_str()))
            return 20;
        // The file in use is missing, so it cannot be written; the local file
        // belongs to the user and stays.
        SetIniFilePath((dir / "gone.ini").c_str());
        // The null path again means the file in use, which is missing. That gives code 3, as the
        // message below shows, and does not lead to a local copy being made.
        printf("%d\n", SetIniString("library", "x", "/x", nullptr));
        return 0;
    });
    EXPECT_NE(r.out.find("Error: WriteIniString " + dir / "gone.ini" + " failed: 3"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(local), "[library]\nmine = /keep\n");
}

TEST(IniInstallDir, FromTheProgramAndOverride)
{
    // On Linux this link names the running program. fork keeps the same program, so the path read
    // here holds for the children too.
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    // readlink does not terminate its result; the byte held back above leaves room for the NUL.
    exe[n] = '\0';
    std::string exe_dir = std::string(exe).substr(0, std::string(exe).rfind('/'));
    ScratchDir dir;

    ChildResult r = in_child([&] {
        clear_ini_env();
        // The argument is kept as the program path just as given, but the directory comes from the
        // running program and not from "some/argv0".
        InitInstallDir("some/argv0");
        printf("<%s><%s><%s>", get_install_dir(), getenv("CORVEL"), get_program_path());
        InitInstallDir(nullptr); // settled once
        printf("<%s>", get_install_dir());
        return 0;
    });
    EXPECT_EQ(r.out, "<" + exe_dir + "><" + exe_dir + "><some/argv0><" + exe_dir + ">");

    // The override is passed with backslashes, so /tmp/x would arrive as \tmp\x. The directory is
    // expected back with forward slashes, and in place of the program's own.
    std::string over = dir.path();
    std::string back = over;
    for (char &c : back)
        if (c == '/')
            c = '\\';
    // A second child is needed because the directory is settled once per process.
    r = in_child([&] {
        clear_ini_env();
        setenv("CORVEL_OVERRIDE", back.c_str(), 1);
        InitInstallDir(nullptr);
        printf("<%s><%s>", get_install_dir(), getenv("CORVEL"));
        return 0;
    });
    EXPECT_EQ(r.out, "<" + over + "><" + over + ">");
}
