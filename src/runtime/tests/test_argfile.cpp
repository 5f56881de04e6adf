// Argument files: the word rules of "-f" files and their splicing into argv.
#include "argfile.h"

#include <cstdlib>
#include <vector>

#include "env_test_support.h"
#include "msg.h"

using envtest::FdCapture;
using envtest::ScratchDir;
using envtest::write_file;

namespace {

// Reads the file into a list. argfile_read gives the number of words and a block holding them; a
// failure count of -1 yields an empty list, so a caller that must tell it from an empty file
// passes count.
std::vector<std::string> words_of(const std::string &path, int *count = nullptr)
{
    char *block = nullptr;
    int n = argfile_read(path.c_str(), &block);
    if (count)
        *count = n;
    std::vector<std::string> words;
    // The words lie end to end, each with its own terminator: "a" and "b c" start at offsets 0 and
    // 2.
    for (int i = 0; i < n; i++, block += strlen(block) + 1)
        words.push_back(block);
    return words;
}

// Also checks the null pointer that must close the list at argv[argc].
std::vector<std::string> args_of(int argc, char **argv)
{
    EXPECT_EQ(argv[argc], nullptr);
    return std::vector<std::string>(argv, argv + argc);
}

typedef std::vector<std::string> Words;

} // namespace

TEST(ArgFile, WordTable)
{
    ScratchDir dir;
    // PAIR has one blank and GAP two, so the rows can show that a value is split into words and
    // that the second blank of GAP yields an empty word when quoted.
    setenv("PAIR", "one two", 1);
    setenv("GAP", "a  b", 1);
    setenv("NESTED", "$PAIR", 1);
    unsetenv("UNSET_NAME");
    // Replaces whatever map setting the tests were started with, so the rows do not depend on it.
    setenv("PQN_LOCATION_MAP", "NO_MAP", 1);
    // The rows show which quoting stops expansion: single quotes and braces keep '$' as it is,
    // double quotes do not. A '#' starts a comment only where a word could start, so "a#b" stays
    // whole. An unset name still leaves one empty word.
    struct {
        std::string text;
        Words want;
    } cases[] = {
        {"a \"b c\" d", {"a", "b c", "d"}},
        {"\"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
        {"{x {y} z}", {"x {y} z"}},
        {"{keep \"q\" $PAIR \\n}", {"keep \"q\" $PAIR \\n"}},
        {"a#b\n# comment\nc", {"a#b", "c"}},
        {"x // y\nz /* a\nb */ w", {"x", "z", "w"}},
        {"/path/a /*c*/b", {"/path/a", "b"}},
        {"one \\\n two", {"one", "two"}},
        {"a\\ b c\\\"d", {"a b", "c\"d"}},
        {"'a\\b'", {"a\\b"}},
        {"x\\\r\ny", {"x\r", "y"}}, // binary read: the CR is taken literally
        {"w\\\nz", {"wz"}},
        {"$UNSET_NAME", {""}},
        {"-x$PAIR-y", {"-xone", "two-y"}},
        {"\"$GAP\"", {"a", "", "b"}},
        {"${PAIR}s", {"one", "twos"}},
        {"'$PAIR'", {"$PAIR"}},
        {"$NESTED", {"one", "two"}}, // expanded again while a '$' is left
        {"\"open quote runs on\n to the end", {"open quote runs on\n to the end"}},
        {"   \n\t ", {}},
    };
    for (const auto &c : cases) {
        write_file(dir / "w.f", c.text);
        EXPECT_EQ(words_of(dir / "w.f"), c.want) << c.text;
    }
}

TEST(ArgFile, ReadFailures)
{
    ScratchDir dir;
    write_file(dir / "c.f", "a /* never closed");
    int n;
    {
        // The inner block ends these captures before the next one takes descriptor 1 again.
        FdCapture out(1), err(2);
        // Zeroed so that the check below speaks of this call alone.
        msg_error_count = 0;
        words_of(dir / "c.f", &n);
        // A Fatal message: on standard error, or the log stream where the
        // message system prints it the ordinary way.
        std::string printed = out.stop() + err.stop();
        // The '/' of the scratch directory binds tighter than '+', so the path is built first and
        // then joined to the message.
        EXPECT_NE(printed.find("Problem while reading -f file \"" + dir / "c.f" + "\"."),
                  std::string::npos);
    }
    // The two failures differ: an unclosed comment gives -1, a file that cannot be opened gives 0
    // words. Both raise the error count.
    EXPECT_EQ(n, -1);
    EXPECT_GT(msg_error_count, 0);

    FdCapture out(1);
    msg_error_count = 0;
    words_of(dir / "missing.f", &n);
    std::string text = out.stop();
    EXPECT_EQ(n, 0);
    EXPECT_GT(msg_error_count, 0);
    EXPECT_NE(text.find("Failed to open -f file \"" + dir / "missing.f" + "\" in read mode."),
              std::string::npos)
        << text;
}

TEST(ArgFile, ExpandArgvSplicesInPlace)
{
    ScratchDir dir;
    // This file names b.f, so the words of b.f must appear between -x and -y.
    write_file(dir / "a.f", "-x -f " + dir / "b.f" + " -y");
    write_file(dir / "b.f", "-in_b");
    write_file(dir / "empty.f", "# nothing\n");
    // These strings must outlive the call, since the argument array holds pointers into them.
    std::string a = dir / "a.f", e = dir / "empty.f";
    // Of the 14 arguments, "-f a.f" becomes three words and "-file empty.f" none, which leaves 13.
    // The "-f" after -sc_arg is that option's value and stays, and nothing after "-~-" is
    // expanded.
    const char *args[] = {"prog",  "first",   "-f",   a.c_str(), "mid",
                          "-file", e.c_str(), "last", "-sc_arg", "-f",
                          "kept",  "-~-",     "-f",   a.c_str(), nullptr};
    int argc = 14;
    char **argv = (char **)args;
    ASSERT_EQ(argfile_expand_argv(&argc, &argv), 0);
    // The parentheses around Words{...} keep the macro from taking its commas as argument
    // separators.
    EXPECT_EQ(args_of(argc, argv), (Words{"prog", "first", "-x", "-in_b", "-y", "mid", "last",
                                          "-sc_arg", "-f", "kept", "-~-", "-f", a}));

    // A trailing "-f" stays as it is.
    const char *tail[] = {"prog", "-f", nullptr};
    argc = 2;
    argv = (char **)tail;
    ASSERT_EQ(argfile_expand_argv(&argc, &argv), 0);
    EXPECT_EQ(args_of(argc, argv), (Words{"prog", "-f"}));
}

TEST(ArgFile, ExpandArgvFailures)
{
    ScratchDir dir;
    write_file(dir / "ini.f", "-a -tarvenixini x.ini");
    // The file names itself, so only the limit on depth ends the expansion.
    write_file(dir / "self.f", "-f " + dir / "self.f");
    struct {
        std::string file, shown;
    } cases[] = {
        {dir / "ini.f",
         "The -tarvenixini option is not allowed in files specified with -f <file>."},
        {dir / "missing.f", "Use the -help option for complete hdrun usage.\n"},
        {dir / "self.f", "is nested more than 32 files deep"},
    };
    for (const auto &c : cases) {
        // Built anew for each row, because the call may change both argc and argv.
        const char *args[] = {"prog", "-f", c.file.c_str(), nullptr};
        int argc = 3;
        char **argv = (char **)args;
        FdCapture out(1);
        int r = argfile_expand_argv(&argc, &argv);
        // Stopped before the checks, so that a failure is reported on the real standard output.
        std::string text = out.stop();
        EXPECT_EQ(r, 2) << c.file;
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    }
}

TEST(ArgFile, AppendWordAndFile)
{
    ScratchDir dir;
    write_file(dir / "more.f", "m1 'm 2'");
    // Has room for one word and the null, so the appended words cannot be placed in this array.
    const char *args[] = {"prog", nullptr};
    int argc = 1;
    char **argv = (char **)args;
    argv_append_word(&argc, &argv, "w");
    ASSERT_EQ(argv_append_file(&argc, &argv, (dir / "more.f").c_str()), 0);
    EXPECT_EQ(args_of(argc, argv), (Words{"prog", "w", "m1", "m 2"}));
    FdCapture out(1);
    EXPECT_EQ(argv_append_file(&argc, &argv, (dir / "none.f").c_str()), 2);
    EXPECT_NE(out.stop().find("Use the -help option for complete hdrun usage."), std::string::npos);
    // The failed append left the list as it was: prog, w, m1 and "m 2".
    EXPECT_EQ(argc, 4);
}
