// The archive form of the library store: the ar layout with its long-name
// table and markers, member bounds, deletion, truncation and compaction.
#include "kvoar.h"
#include "kvoar_ar.h"
#include "lockwait.h"
#include "msg.h"
#include "pool.h"
#include "sys.h"
#include "sysio_faults.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The libraries of these tests keep archives with this compaction threshold.
double threshold;
int archive_kind = STORE_ARCHIVE;
LibInfoLibrary *test_library(const char *)
{
    return (LibInfoLibrary *)&archive_kind;
}
int test_kind(const LibInfoLibrary *)
{
    return archive_kind;
}
double test_compact(const LibInfoLibrary *)
{
    return threshold;
}
const KvoarLibraryHooks test_hooks = {test_library, test_kind, test_compact};

void set_threshold(double t)
{
    threshold = t;
}

std::string slurp(const std::string &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs a shell command and answers its standard output.  Spawned, not
// forked: a fork of a test under the sanitizers costs far more, and the
// kill tests run a command after every kill point.
std::string run(const std::string &cmd, int *status = nullptr)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    posix_spawn_file_actions_addclose(&actions, pipefd[1]);
    std::string text = cmd;
    char sh[] = "/bin/sh", dash_c[] = "-c";
    char *argv[] = {sh, dash_c, &text[0], nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, sh, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipefd[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while (rc == 0 && (n = read(pipefd[0], buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    close(pipefd[0]);
    int st = -1;
    if (rc == 0)
        waitpid(pid, &st, 0);
    if (status)
        *status = st;
    return out;
}

std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)('a' + (i * 7 + seed) % 26);
    return s;
}

// The bytes of a fresh archive with a long-name table of n bytes.
std::string fresh_archive(int n)
{
    std::string s = "!<arch>\n";
    std::string size = std::to_string(n);
    s += "//" + std::string(14, ' ') + std::string(32, ' ') + size +
         std::string(10 - size.size(), ' ') + "`\n";
    s += "kVoAr$LnG$FiN$FlLr" + std::string(n - 20, ' ') + "/\n";
    return s;
}

struct ArLib : ::testing::Test {
    std::string root, lib;
    void SetUp() override
    {
        char tmpl[] = "/tmp/kvoar_ar_XXXXXX";
        root = mkdtemp(tmpl);
        lib = root + "/lib";
        ASSERT_EQ(0, system(("mkdir -p " + lib + " && touch " + lib + "/_info").c_str()));
        kvoarSetLibraryHooks(&test_hooks);
        set_threshold(1.0); // no compaction unless a test asks
    }
    void TearDown() override
    {
        kvoarSetLibraryHooks(nullptr);
        system(("rm -rf " + root).c_str());
    }

    std::string member(const std::string &unit, const std::string &name) const
    {
        return lib + "/" + unit + "/" + name;
    }
    void put(const std::string &path, const std::string &data, uint32_t flags = KVOAR_WRITE)
    {
        KvoarArHandle *h = kvoar_ar_open(path.c_str(), flags, 0);
        ASSERT_NE(nullptr, h) << path;
        if (!data.empty()) {
            ASSERT_EQ(1, kvoar_ar_write(h, data.data(), (int)data.size(), 1));
        }
        ASSERT_EQ(0, kvoarCloseArchive(h, 1));
    }
    std::string get(const std::string &path)
    {
        KvoarArHandle *h = kvoar_ar_open(path.c_str(), KVOAR_READ, 0);
        EXPECT_NE(nullptr, h) << path;
        if (!h)
            return "<missing>";
        std::string out;
        char buf[1000];
        int n;
        while ((n = kvoar_ar_read(h, buf, 1, sizeof buf)) > 0)
            out.append(buf, (size_t)n);
        EXPECT_TRUE(kvoar_ar_eof(h));
        kvoarCloseArchive(h, 0);
        return out;
    }
    std::vector<std::string> dir_entries() const
    {
        std::vector<std::string> v;
        DIR *d = opendir(lib.c_str());
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                v.push_back(e->d_name);
        closedir(d);
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(ArLib, FreshArchiveIsMagicNameTableAndFiller)
{
    std::string ar = lib + "/unit";
    KvoarArHandle *h = kvoarOpenArchive(ar.c_str(), KVOAR_WRITE, 0, 1024);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(0, kvoarCloseArchive(h, 0));
    std::string bytes = slurp(ar);
    EXPECT_EQ(1092u, bytes.size());
    EXPECT_EQ(fresh_archive(1024), bytes);
    // Without write, a missing archive is not made.
    EXPECT_EQ(nullptr, kvoarOpenArchive((lib + "/none").c_str(), KVOAR_READ, 0, 1024));
}

TEST_F(ArLib, ShortAndLongNamesAndPadding)
{
    put(member("u", "abcdefghijklmno"), "xyz");                 // 15 characters, odd size
    put(member("u", "abcdefghijklmnop"), std::string("12", 2)); // 16 characters
    std::string a = slurp(lib + "/u");
    struct stat st;
    ASSERT_EQ(0, stat((lib + "/u").c_str(), &st));
    char meta[64];
    snprintf(meta, sizeof meta, "%-12lld%-6u%-6u%-8u", (long long)st.st_mtime, (unsigned)st.st_uid,
             (unsigned)st.st_gid, (unsigned)st.st_mode);

    std::string names = "abcdefghijklmnop/\nkVoAr$LnG$FiN$FlLr";
    EXPECT_EQ(names, a.substr(68, names.size()));
    size_t m1 = 1092;
    // The archive's own time, ids and decimal mode go into every member header.
    std::string meta1 = a.substr(m1 + 16, 32);
    EXPECT_EQ("abcdefghijklmno/", a.substr(m1, 16));
    EXPECT_EQ("3         `\n", a.substr(m1 + 48, 12));
    EXPECT_EQ(std::string(meta).substr(12), meta1.substr(12)); // owner, group, mode
    EXPECT_EQ("xyz\n", a.substr(m1 + 60, 4));                  // odd data padded
    size_t m2 = m1 + 64;
    EXPECT_EQ("/0              ", a.substr(m2, 16));
    EXPECT_EQ("2         `\n12", a.substr(m2 + 48, 14));
    EXPECT_EQ(m2 + 62, a.size());

    EXPECT_EQ("xyz", get(member("u", "abcdefghijklmno")));
    EXPECT_EQ("12", get(member("u", "abcdefghijklmnop")));
}

TEST_F(ArLib, GnuArReadsOurArchivesAndWeReadItsOwn)
{
    put(member("u", "short.dat"), "odd");
    put(member("u", "a_rather_long_member_name.psm"), pattern(5001, 1));
    put(member("u", "x"), pattern(4, 2));
    int st = 0;
    EXPECT_EQ("short.dat\na_rather_long_member_name.psm\nx\n", run("ar t " + lib + "/u", &st));
    EXPECT_EQ(0, st);
    EXPECT_EQ(pattern(5001, 1), run("ar p " + lib + "/u a_rather_long_member_name.psm", &st));
    EXPECT_EQ(0, st);
    EXPECT_EQ("odd", run("ar p " + lib + "/u short.dat"));

    // An archive made by GNU ar (no long-name member) reads through us.
    std::ofstream(root + "/m1") << "first";
    std::ofstream(root + "/m2") << "second!";
    ASSERT_EQ(0, system(("cd " + root + " && ar rcS " + lib + "/g m1 m2").c_str()));
    EXPECT_EQ("first", get(member("g", "m1")));
    EXPECT_EQ("second!", get(member("g", "m2")));
}

TEST_F(ArLib, SeeksStayInsideTheMember)
{
    put(member("u", "a"), "0123456789");
    put(member("u", "b"), "tail");
    KvoarArHandle *h = kvoar_ar_open(member("u", "a").c_str(), KVOAR_READ, 0);
    ASSERT_NE(nullptr, h);
    const struct {
        int64_t off;
        int whence;
        int rc;
        const char *line;
        int64_t tell;
    } cases[] = {
        {4, 0, 0, "", 4},
        {-1, 0, -2, "** INTERNAL ERROR: kvoarSeek() 1.\n", 4},
        {11, 0, -2, "** INTERNAL ERROR: kvoarSeek() 3.\n", 4},
        {10, 0, 0, "", 10},
        {-11, 1, -2, "** INTERNAL ERROR: kvoarSeek() 5.\n", 10},
        {-3, 1, 0, "", 7},
        {4, 1, -2, "** INTERNAL ERROR: kvoarSeek() 5.\n", 7},
        {1, 2, -2, "** INTERNAL ERROR: kvoarSeek() 5.\n", 7},
        {-2, 2, 0, "", 8},
        {-11, 2, -2, "** INTERNAL ERROR: kvoarSeek() 5.\n", 8},
        {3, 9, 0, "", 8},
    };
    for (auto &c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.rc, kvoar_ar_seek(h, c.off, c.whence)) << c.off << "/" << c.whence;
        EXPECT_EQ(c.line, testing::internal::GetCapturedStdout());
        EXPECT_EQ(c.tell, kvoar_ar_tell(h));
    }
    char buf[16];
    EXPECT_EQ(2, kvoar_ar_read(h, buf, 1, sizeof buf)); // only up to the member's end
    EXPECT_EQ("89", std::string(buf, 2));
    EXPECT_EQ(-1, kvoar_ar_read(h, buf, 1, 1));
    EXPECT_TRUE(kvoar_ar_eof(h));
    EXPECT_EQ(-1, kvoar_ar_getc(h));
    kvoarCloseArchive(h, 0);

    // A member being written: offset 0 is the only place to go.
    h = kvoar_ar_open(member("u", "c").c_str(), KVOAR_WRITE, 0);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, kvoar_ar_write(h, "header--body", 12, 1));
    EXPECT_EQ(0, kvoar_ar_seek(h, 0, 0));
    testing::internal::CaptureStdout();
    EXPECT_EQ(-2, kvoar_ar_seek(h, 1, 0));
    EXPECT_EQ("** INTERNAL ERROR: kvoarSeek() 4.\n", testing::internal::GetCapturedStdout());
    // Rewriting the start after a seek back keeps what follows it.
    ASSERT_EQ(1, kvoar_ar_write(h, "HEADER", 6, 1));
    ASSERT_EQ(0, kvoarCloseArchive(h, 0));
    EXPECT_EQ("HEADER--body", get(member("u", "c")));
    EXPECT_EQ("0123456789", get(member("u", "a")));
}

TEST_F(ArLib, LineReadsAndCharacters)
{
    put(member("u", "text"), "one\ntwo\r\nthree");
    put(member("u", "next"), "NEXT");
    KvoarArHandle *h = kvoar_ar_open(member("u", "text").c_str(), KVOAR_READ, 0);
    ASSERT_NE(nullptr, h);
    char buf[64];
    ASSERT_NE(nullptr, kvoar_ar_fgets(buf, sizeof buf, h));
    EXPECT_STREQ("one\n", buf);
    ASSERT_NE(nullptr, kvoar_ar_fgets(buf, 4, h));
    EXPECT_STREQ("two", buf);
    ASSERT_NE(nullptr, kvoar_ar_fgets(buf, sizeof buf, h));
    EXPECT_STREQ("\r\n", buf);
    EXPECT_EQ('t', kvoar_ar_getc(h));
    EXPECT_EQ('t', kvoar_ar_ungetc('t', h));
    ASSERT_NE(nullptr, kvoar_ar_fgets(buf, sizeof buf, h));
    EXPECT_STREQ("three", buf); // not "threeNEXT"
    EXPECT_EQ(nullptr, kvoar_ar_fgets(buf, sizeof buf, h));
    kvoarCloseArchive(h, 0);
}

TEST_F(ArLib, RewritingTheOnlyMemberDoesNotGrow)
{
    put(member("u", "only_member_with_long_name"), pattern(777, 1));
    off_t size = (off_t)slurp(lib + "/u").size();
    for (unsigned i = 2; i < 6; i++) {
        put(member("u", "only_member_with_long_name"), pattern(777, i));
        EXPECT_EQ(size, (off_t)slurp(lib + "/u").size());
        EXPECT_EQ(pattern(777, i), get(member("u", "only_member_with_long_name")));
    }
}

TEST_F(ArLib, DeletingEveryMemberGivesTheResetLayout)
{
    put(member("u", "first_long_member_name"), "abc");
    put(member("u", "b"), "de");
    put(member("u", "another_long_member_name"), "fgh");
    // Delete the middle one first: it stays as free space.
    ASSERT_EQ(0, kvoar_ar_delete_file(member("u", "b").c_str()));
    EXPECT_EQ(-1, kvoar_ar_access(member("u", "b").c_str()));
    std::string a = slurp(lib + "/u");
    EXPECT_NE(std::string::npos, a.find("kVoAr$jNk$PrE$/ "));
    EXPECT_EQ("abc", get(member("u", "first_long_member_name")));
    ASSERT_EQ(0, kvoar_ar_delete_file(member("u", "another_long_member_name").c_str()));
    ASSERT_EQ(0, kvoar_ar_delete_file(member("u", "first_long_member_name").c_str()));
    EXPECT_EQ(fresh_archive(1024), slurp(lib + "/u"));
    EXPECT_EQ(-1, kvoar_ar_delete_file(member("u", "first_long_member_name").c_str()));
}

TEST_F(ArLib, TrailingFreeLongNamesLeaveTheTable)
{
    put(member("u", "kept_member_long_name"), "k");
    put(member("u", "dropped_member_long_name"), "d");
    ASSERT_EQ(0, kvoar_ar_delete_file(member("u", "dropped_member_long_name").c_str()));
    std::string a = slurp(lib + "/u");
    std::string names = "kept_member_long_name/\nkVoAr$LnG$FiN$FlLr";
    EXPECT_EQ(names, a.substr(68, names.size()));
    EXPECT_EQ(1092u + 60 + 2, a.size());
    put(member("u", "new_member_long_name"), "n");
    EXPECT_EQ("k", get(member("u", "kept_member_long_name")));
    EXPECT_EQ("n", get(member("u", "new_member_long_name")));
    EXPECT_EQ("kept_member_long_name\nnew_member_long_name\n", run("ar t " + lib + "/u"));
}

TEST_F(ArLib, FullNameTableCompactsAndDoubles)
{
    std::vector<std::string> names;
    for (int i = 0; i < 30; i++) {
        names.push_back("member_with_a_long_name_number_" + std::to_string(100 + i));
        put(member("u", names.back()), pattern(10 + i, i));
    }
    std::string a = slurp(lib + "/u");
    EXPECT_EQ("//              ", a.substr(8, 16));
    EXPECT_EQ("2048      ", a.substr(8 + 48, 10));
    for (int i = 0; i < 30; i++)
        EXPECT_EQ(pattern(10 + i, i), get(member("u", names[i]))) << names[i];
    EXPECT_EQ((std::vector<std::string>{"_info", "u"}), dir_entries());
}

TEST_F(ArLib, CompactionPastTheThreshold)
{
    put(member("u", "a"), pattern(100, 1));
    put(member("u", "b"), pattern(100, 2));
    put(member("u", "c"), pattern(100, 3));
    ino_t before;
    {
        struct stat st;
        stat((lib + "/u").c_str(), &st);
        before = st.st_ino;
    }
    // Refused while another handle is open: nothing changes.
    set_threshold(0.0);
    KvoarArHandle *reader = kvoar_ar_open(member("u", "c").c_str(), KVOAR_READ, 0);
    ASSERT_NE(nullptr, reader);
    put(member("u", "a"), pattern(100, 4)); // the old "a" becomes free space
    size_t grown = slurp(lib + "/u").size();
    EXPECT_EQ(1092u + 4 * 160, grown);
    KvoarArHandle *second = kvoar_ar_open(member("u", "b").c_str(), KVOAR_READ, 0);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(-1, kvoarCompactInternal(reader, 1));
    kvoarCloseArchive(second, 0);
    EXPECT_EQ(grown, slurp(lib + "/u").size());
    char buf[200];
    EXPECT_EQ(100, kvoar_ar_read(reader, buf, 1, sizeof buf));
    EXPECT_EQ(pattern(100, 3), std::string(buf, 100));
    kvoarCloseArchive(reader, 0);

    // Share 1/4 against a threshold of 0.25: no compaction, below it: one.
    set_threshold(0.25);
    KvoarArHandle *h = kvoar_ar_open(member("u", "b").c_str(), KVOAR_READ, 0);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(0, kvoarCloseArchive(h, 1));
    EXPECT_EQ(grown, slurp(lib + "/u").size());
    set_threshold(0.24);
    h = kvoar_ar_open(member("u", "b").c_str(), KVOAR_READ, 0);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(0, kvoarCloseArchive(h, 1));
    EXPECT_EQ(1092u + 3 * 160, slurp(lib + "/u").size());
    struct stat st;
    stat((lib + "/u").c_str(), &st);
    EXPECT_NE(before, st.st_ino); // replaced by one rename
    EXPECT_EQ((std::vector<std::string>{"_info", "u"}), dir_entries());
    EXPECT_EQ(pattern(100, 4), get(member("u", "a")));
    EXPECT_EQ(pattern(100, 2), get(member("u", "b")));
    EXPECT_EQ(pattern(100, 3), get(member("u", "c")));
    EXPECT_EQ("b\nc\na\n", run("ar t " + lib + "/u"));
}

TEST_F(ArLib, ExclusiveAppendAndMissingMembers)
{
    put(member("u", "data"), "payload");
    // An exclusive member open is refused only when the member exists.
    put(member("u", "_lock"), "me\n", KVOAR_WRITE | KVOAR_EXCLUSIVE | KVOAR_QUIET);
    errno = 0;
    EXPECT_EQ(nullptr, kvoar_ar_open(member("u", "_lock").c_str(),
                                     KVOAR_WRITE | KVOAR_EXCLUSIVE | KVOAR_QUIET, 0));
    EXPECT_EQ(EEXIST, errno);
    EXPECT_EQ("me\n", get(member("u", "_lock")));
    EXPECT_EQ(0, kvoar_ar_delete_file(member("u", "_lock").c_str()));
    EXPECT_EQ("payload", get(member("u", "data")));

    // Appending keeps what was there, also when other members follow.
    put(member("u", "zzz"), "last");
    put(member("u", "data"), "+more", KVOAR_WRITE | KVOAR_APPEND);
    EXPECT_EQ("payload+more", get(member("u", "data")));
    EXPECT_EQ("last", get(member("u", "zzz")));

    errno = 0;
    EXPECT_EQ(nullptr, kvoar_ar_open(member("u", "none").c_str(), KVOAR_READ | KVOAR_QUIET, 0));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(nullptr, kvoar_ar_open(member("u", "none").c_str(),
                                     KVOAR_WRITE | KVOAR_EXISTING_ONLY | KVOAR_QUIET, 0));
    EXPECT_EQ(12, kvoar_ar_file_size(member("u", "data").c_str()));

    // A second writer on the same archive is refused.
    KvoarArHandle *w = kvoar_ar_open(member("u", "w1").c_str(), KVOAR_WRITE, 0);
    ASSERT_NE(nullptr, w);
    testing::internal::CaptureStdout();
    EXPECT_EQ(nullptr, kvoar_ar_open(member("u", "w2").c_str(), KVOAR_WRITE, 0));
    EXPECT_EQ("** INTERNAL ERROR: kvoarCheckForMultipleOpenForWrite() 1 " + lib + "/u\n",
              testing::internal::GetCapturedStdout());
    kvoarCloseArchive(w, 0);
}

TEST_F(ArLib, IdsTooWideForTheHeaderAreZero)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the archive a wide owner";
    std::string ar = lib + "/u";
    put(member("u", "a"), "1");
    ASSERT_EQ(0, chown(ar.c_str(), 12345678, 7654321));
    put(member("u", "b"), "2");
    std::string a = slurp(ar);
    size_t at = a.find("b/");
    ASSERT_NE(std::string::npos, at);
    EXPECT_EQ("0     0     ", a.substr(at + 28, 12));
}

TEST_F(ArLib, CompressedMemberReadsThroughGzip)
{
    std::string plain = pattern(3000, 9);
    std::string gz = run("printf '%s' '" + plain + "' | gzip -c");
    put(member("u", "z.gz"), gz);
    put(member("u", "after"), "after");
    KvoarArHandle *h = kvoar_ar_open(member("u", "z.gz").c_str(), KVOAR_READ | KVOAR_COMPRESSED, 0);
    ASSERT_NE(nullptr, h);
    std::string out;
    char buf[512];
    int n;
    while ((n = kvoar_ar_read(h, buf, 1, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    EXPECT_EQ(plain, out);
    kvoarCloseArchive(h, 0);
}

// Appends to a member through kvoarPrepForAppend and closes it.
void append_in_place(const std::string &path, const std::string &more)
{
    KvoarArHandle *h = kvoarPrepForAppend(path.c_str());
    ASSERT_NE(nullptr, h) << path;
    ASSERT_EQ(1, kvoar_ar_write(h, more.data(), (int)more.size(), 1));
    ASSERT_EQ(0, kvoarCloseArchive(h, 1));
}

TEST_F(ArLib, PrepForAppendGrowsTheLastMemberInPlace)
{
    put(member("u", "a"), "first");
    put(member("u", "b"), "odd");
    size_t before = slurp(lib + "/u").size();
    KvoarArHandle *h = kvoarPrepForAppend(member("u", "b").c_str());
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(3, kvoar_ar_tell(h));
    ASSERT_EQ(1, kvoar_ar_write(h, "+x", 2, 1));
    ASSERT_EQ(0, kvoarCloseArchive(h, 1));
    EXPECT_EQ("odd+x", get(member("u", "b")));
    EXPECT_EQ("first", get(member("u", "a")));
    EXPECT_EQ(before + 2, slurp(lib + "/u").size()); // the pad byte taken, one added
    // A missing member is made at the end.
    append_in_place(member("u", "c"), "new");
    EXPECT_EQ("new", get(member("u", "c")));
    EXPECT_EQ("a\nb\nc\n", run("ar t " + lib + "/u"));
}

TEST_F(ArLib, PrepForAppendMovesAMemberToTheEnd)
{
    const std::string long_name = "a_long_member_name.dat"; // in the name table
    put(member("u", long_name), pattern(70000, 3));         // more than two copy pieces
    put(member("u", "short"), "payload");
    put(member("u", "z"), "last");
    append_in_place(member("u", long_name), "+long");
    append_in_place(member("u", "short"), "+more");
    EXPECT_EQ(pattern(70000, 3) + "+long", get(member("u", long_name)));
    EXPECT_EQ("payload+more", get(member("u", "short")));
    EXPECT_EQ("last", get(member("u", "z")));
    // The old places are free members; the temporary name is gone and the
    // long name is in the table once, now the moved member's.
    EXPECT_EQ("kVoAr$jNk$PrE$\nkVoAr$jNk$PrE$\nz\n" + long_name + "\nshort\n",
              run("ar t " + lib + "/u"));
    std::string bytes = slurp(lib + "/u");
    EXPECT_EQ(std::string::npos, bytes.find("kVoAr$TmpNm1Q9X"));
    EXPECT_EQ(bytes.find(long_name), bytes.rfind(long_name));
    EXPECT_EQ(pattern(70000, 3) + "+long",
              run("ar p " + lib + "/u " + long_name)); // the layout stays plain ar
}

TEST_F(ArLib, PrepForAppendRefusals)
{
    put(member("u", "a"), "first");
    put(member("u", "b"), "second");
    // A second writer of the archive.
    KvoarArHandle *w = kvoar_ar_open(member("u", "w").c_str(), KVOAR_WRITE, 0);
    ASSERT_NE(nullptr, w);
    testing::internal::CaptureStdout();
    EXPECT_EQ(nullptr, kvoarPrepForAppend(member("u", "a").c_str()));
    EXPECT_EQ("** INTERNAL ERROR: kvoarCheckForMultipleOpenForWrite() 1 " + lib + "/u\n",
              testing::internal::GetCapturedStdout());
    kvoarCloseArchive(w, 0);
    // Paths outside a library.
    EXPECT_EQ(nullptr, kvoarPrepForAppend((root + "/none/u/a").c_str()));
    EXPECT_EQ(nullptr, kvoarPrepForAppend(nullptr));

    // A copy that cannot be written (the file-size limit stops it) leaves
    // the archive as it was and reports message 9.
    std::string ar = lib + "/u";
    std::string before = slurp(ar);
    std::string errors = root + "/stderr";
    msg_init(0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        freopen(errors.c_str(), "w", stderr);
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {(rlim_t)before.size() + 64, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(kvoarPrepForAppend(member("u", "a").c_str()) ? 1 : 0);
    }
    int status = -1;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(std::string::npos,
              slurp(errors).find("(9) Problem while writing archive file \"" + ar + "\"."))
        << slurp(errors);
    EXPECT_EQ(before, slurp(ar));
    EXPECT_EQ("first", get(member("u", "a")));
}

TEST_F(ArLib, StreamKeyedCallsFindArchiveMembersAndFallBack)
{
    // The gzip reader of a compressed member is found among the open archives.
    std::string gz = run("printf 'hello' | gzip -c");
    put(member("u", "z.gz"), gz);
    put(member("u", "after"), "after");
    KvoarArHandle *h = kvoar_ar_open(member("u", "z.gz").c_str(), KVOAR_READ | KVOAR_COMPRESSED, 0);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(h, kvoarFindStreamArchive(h->gz, STREAM_GZIP));
    EXPECT_EQ('h', kvoarGetcStream(h->gz, STREAM_GZIP));
    EXPECT_EQ(1, kvoarTellStream(h->gz, STREAM_GZIP));
    EXPECT_EQ('X', kvoarUngetcStream('X', h->gz, STREAM_GZIP));
    EXPECT_EQ('X', kvoarGetcStream(h->gz, STREAM_GZIP));
    EXPECT_EQ(0, kvoarSeekStream(h->gz, STREAM_GZIP, 4, SEEK_SET));
    EXPECT_EQ('o', kvoarGetcStream(h->gz, STREAM_GZIP));
    EXPECT_EQ(-1, kvoarGetcStream(h->gz, STREAM_GZIP));
    kvoarCloseArchive(h, 0);

    // Streams of no archive go to the C library and zlib.
    struct Stream {
        void *stream;
        int kind;
    };
    std::string text_path = root + "/plain", gz_path = root + "/plain.gz";
    std::ofstream(text_path) << "abc";
    gzFile g = gzopen(gz_path.c_str(), "wb");
    gzputs(g, "abc");
    gzclose(g);
    FILE *f = fopen(text_path.c_str(), "rb");
    g = gzopen(gz_path.c_str(), "rb");
    for (Stream s : {Stream{f, STREAM_CFILE}, Stream{g, STREAM_GZIP}}) {
        EXPECT_EQ(nullptr, kvoarFindStreamArchive(s.stream, s.kind));
        EXPECT_EQ('a', kvoarGetcStream(s.stream, s.kind)) << s.kind;
        EXPECT_EQ('a', kvoarUngetcStream('a', s.stream, s.kind));
        EXPECT_EQ(0, kvoarTellStream(s.stream, s.kind));
        EXPECT_EQ(0, kvoarSeekStream(s.stream, s.kind, 2, SEEK_SET));
        EXPECT_EQ('c', kvoarGetcStream(s.stream, s.kind));
        EXPECT_EQ(3, kvoarTellStream(s.stream, s.kind));
    }
    fclose(f);
    gzclose(g);
    errno = 0;
    EXPECT_EQ(-1, kvoarGetcStream(nullptr, STREAM_CFILE));
    EXPECT_EQ(EINVAL, errno);
    int fd = 0;
    EXPECT_EQ(-1, kvoarTellStream(&fd, STREAM_FD));
}

TEST_F(ArLib, ClosingByUnitPath)
{
    KvoarArHandle *w = kvoar_ar_open(member("u", "data").c_str(), KVOAR_WRITE, 0);
    ASSERT_NE(nullptr, w);
    ASSERT_EQ(1, kvoar_ar_write(w, "written", 7, 1));
    EXPECT_EQ(0, kvoarCloseUnit((lib + "/u").c_str()));
    EXPECT_EQ(nullptr, kvoarFindOpenArchive((lib + "/u").c_str(), nullptr));
    EXPECT_EQ("written", get(member("u", "data"))); // the member was finished
    EXPECT_EQ(1, kvoarCloseUnit((lib + "/u").c_str()));
    EXPECT_EQ(1, kvoarCloseUnit((root + "/nolib/u").c_str()));
    EXPECT_EQ(1, kvoarCloseUnit(nullptr));
}

} // namespace

// A copy into an archive killed before each of its writes, truncations and
// closes in turn, and one cut short by a full disk at several sizes: every
// other member stays as it was, a new member is there whole or not at all,
// a rewritten one holds its old bytes or its new ones (never neither, as
// when the old member was freed before the new one was written), and the
// next writer finds a sound archive, as GNU ar does too.  Rewrites of a
// member in the middle and of the last one, larger and smaller, with short
// and long names (the last member's rewrite moves the new one down).
// One test a copy and a way to cut it short: the whole sweep is minutes
// under the sanitizers, and so ctest spreads it over its slots.
namespace {

typedef std::vector<std::pair<std::string, std::string>> MemberSetup;

enum CutBy { KILLED, NO_ROOM, DISK_FULL };

struct CopyCut {
    const char *label;
    int setup; // 0 four members, 1 five (the last with a long name), 2 one
    const char *name;
    bool big;
};

const CopyCut copy_cuts[] = {
    {"NewMember", 0, "big.bin", true},
    {"NewLongName", 0, "big_member_with_a_long_name.bin", true},
    {"FirstGrows", 0, "a.dat", true},
    {"LastGrows", 0, "d.dat", true},
    {"LastShrinks", 0, "d.dat", false},
    {"LongLastGrows", 1, "e_member_with_a_long_name.dat", true},
    {"LongLastShrinks", 1, "e_member_with_a_long_name.dat", false},
    {"OnlyShrinks", 2, "only_member_with_a_long_name.dat", false},
};

struct ArLibCopyCut : ArLib, ::testing::WithParamInterface<std::tuple<int, CutBy>> {};

std::string copy_cut_name(const ::testing::TestParamInfo<ArLibCopyCut::ParamType> &info)
{
    static const char *const by[] = {"Killed", "NoRoom", "DiskFull"};
    return std::string(copy_cuts[std::get<0>(info.param)].label) + by[std::get<1>(info.param)];
}

} // namespace

TEST_P(ArLibCopyCut, CopiesCutShortLeaveEveryOtherMember)
{
    const MemberSetup members{{"a.dat", pattern(777, 3)},
                              {"b_member_with_a_long_name.dat", pattern(5000, 4)},
                              {"c.dat", ""},
                              {"d.dat", pattern(8192, 5)}};
    MemberSetup long_last = members;
    long_last.push_back({"e_member_with_a_long_name.dat", pattern(3000, 6)});
    const MemberSetup only{{"only_member_with_a_long_name.dat", pattern(500, 7)}};
    const MemberSetup *setups[] = {&members, &long_last, &only};
    const std::string big = pattern(3 * 8192 + 100, 9), small = pattern(100, 11);
    const CopyCut &cut = copy_cuts[std::get<0>(GetParam())];
    const CutBy cut_by = std::get<1>(GetParam());
    const struct {
        const MemberSetup &setup;
        std::string name, data;
    } cases[] = {{*setups[cut.setup], cut.name, cut.big ? big : small}};
    const std::string source = root + "/source.bin", archive = lib + "/u";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name + " of " + std::to_string(c.data.size()) + " bytes");
        std::ofstream(source, std::ios::binary | std::ios::trunc) << c.data;
        unlink(archive.c_str());
        std::map<std::string, std::string> before;
        for (const auto &m : c.setup) {
            put(member("u", m.first), m.second);
            before[m.first] = m.second;
        }
        const std::string pristine = slurp(archive);
        // What the copy said goes to a file: a child's words reach the test so.
        const std::string said = root + "/said";
        auto copy_in = [&] {
            char *text = nullptr;
            int code = kvoarCopy(member("u", c.name).c_str(), STORE_ARCHIVE, source.c_str(),
                                 STORE_PLAIN, &text, "compiler data");
            std::ofstream(said, std::ios::trunc) << (text ? text : "");
            mem_free(text);
            return code;
        };
        // end: how the copy ended (0 copied, below 128 failed, else killed).
        auto check = [&](int end, const std::string &how) {
            SCOPED_TRACE(how);
            // ar reads the archive as it stands, and reads for every name
            // the bytes that we read (both take the first whole member of
            // a name, and a member being written is free space to both).
            int ar_status = 0;
            std::istringstream listed(run("ar t " + archive + " 2>/dev/null", &ar_status));
            EXPECT_EQ(0, ar_status) << "ar cannot read the archive";
            for (std::string name; ar_status == 0 && std::getline(listed, name);) {
                if (name.rfind("kVoAr$", 0) == 0)
                    continue;
                int st = 0;
                std::string by_ar = run("ar p " + archive + " " + name + " 2>/dev/null", &st);
                EXPECT_EQ(0, st) << "ar p " << name;
                EXPECT_TRUE(by_ar == get(member("u", name))) << "ar p " << name;
            }
            for (const auto &m : before) {
                if (ar_status == 0 && (m.first != c.name || end >= 128)) {
                    int st = 0;
                    std::string by_ar =
                        run("ar p " + archive + " " + m.first + " 2>/dev/null", &st);
                    EXPECT_TRUE(st == 0 && by_ar == get(member("u", m.first))) << m.first;
                }
            }
            // A copy that says it failed ends non-zero, and one that ends 0
            // says nothing.
            if (end < 128) {
                EXPECT_EQ(end == 0, slurp(said).empty()) << end << ": " << slurp(said);
            }
            for (const auto &m : before) {
                KvoarArHandle *h = kvoar_ar_open(member("u", m.first).c_str(), KVOAR_READ, 0);
                ASSERT_NE(nullptr, h) << m.first;
                kvoarCloseArchive(h, 0);
                std::string now = get(member("u", m.first));
                if (m.first != c.name) {
                    EXPECT_EQ(m.second, now) << m.first;
                } else if (end == 0) {
                    EXPECT_TRUE(now == c.data);
                } else if (end < 128 && end != 10) {
                    EXPECT_TRUE(now == m.second) << "the old bytes";
                } else {
                    // Killed, or the archive's close failed once all was written.
                    EXPECT_TRUE(now == m.second || now == c.data) << "the old bytes or the new";
                }
            }
            if (!before.count(c.name) &&
                (end == 0 || kvoar_ar_access(member("u", c.name).c_str()) == 0)) {
                EXPECT_TRUE(get(member("u", c.name)) == c.data);
            }
            put(member("u", "after.dat"), "after");
            EXPECT_EQ("after", get(member("u", "after.dat")));
            for (const auto &m : before) {
                if (m.first != c.name) {
                    EXPECT_EQ(m.second, get(member("u", m.first))) << m.first;
                }
            }
            int st = 0;
            run("ar t " + archive, &st);
            EXPECT_EQ(0, st);
        };
        sysiotest::arm();
        ASSERT_EQ(0, copy_in());
        int calls = sysiotest::disarm();
        ASSERT_GT(calls, 4);
        for (int n = 1; cut_by == KILLED && n <= calls; n++) {
            std::ofstream(archive, std::ios::binary | std::ios::trunc) << pristine;
            int end = sysiotest::in_child([&] {
                sysiotest::arm(n, 0, false, true);
                return copy_in();
            });
            EXPECT_EQ(128 + SIGKILL, end) << "at call " << n;
            check(end, "killed before call " + std::to_string(n));
        }
        // No room at each call: for that call alone (a write that needs
        // room, where those that write over bytes the archive holds
        // succeed, as on a nearly full disk), and from that one on.
        for (bool for_good : {false, true})
            for (int n = 1; cut_by == NO_ROOM && n <= calls; n++) {
                std::ofstream(archive, std::ios::binary | std::ios::trunc) << pristine;
                int end = sysiotest::in_child([&] {
                    sysiotest::arm(n, ENOSPC, for_good);
                    return copy_in();
                });
                EXPECT_LT(end, 128) << "at call " << n;
                check(end, std::string(for_good ? "no room from call " : "no room at call ") +
                               std::to_string(n));
            }
        // A full disk: the archive cannot grow past a limit.
        for (size_t room : {0, 30, 100, 8192, 20000}) {
            if (cut_by != DISK_FULL)
                break;
            std::ofstream(archive, std::ios::binary | std::ios::trunc) << pristine;
            int end = sysiotest::in_child([&] {
                signal(SIGXFSZ, SIG_IGN);
                struct rlimit lim = {pristine.size() + room, pristine.size() + room};
                setrlimit(RLIMIT_FSIZE, &lim);
                return copy_in();
            });
            EXPECT_LT(end, 128) << "with room for " << room;
            if (room < 100) {
                EXPECT_NE(0, end) << "with room for " << room;
            }
            check(end, "disk full after " + std::to_string(room) + " bytes");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, ArLibCopyCut,
                         ::testing::Combine(::testing::Range(0, (int)std::size(copy_cuts)),
                                            ::testing::Values(KILLED, NO_ROOM, DISK_FULL)),
                         copy_cut_name);

// A rewrite leaves the archive byte for byte as a deletion of the old
// member followed by a write of the new one does (earlier builds deleted
// first): the last member's replacement takes its place and the archive
// does not grow, one in the middle goes to the end, and the name table
// ends where the deletion ends it.  The only member, the last one behind
// free members, with short and long names, larger, smaller and of the same
// size, and one in the middle.
TEST_F(ArLib, ARewriteLeavesTheLayoutOfADeletionAndAWrite)
{
    typedef std::vector<std::pair<std::string, size_t>> Setup;
    const std::string l1 = "long_member_name_one.dat", l2 = "long_member_name_two.dat",
                      l3 = "long_member_name_three.dat";
    const struct {
        const char *what;
        Setup setup;
        std::vector<std::string> freed; // deleted after the setup
        std::string name;
        size_t size;
    } cases[] = {
        {"only member, same size", {{"x.dat", 100}}, {}, "x.dat", 100},
        {"only member, long name, larger", {{l1, 100}}, {}, l1, 5000},
        {"last member, smaller", {{"a.dat", 777}, {l1, 5000}, {"d.dat", 8192}}, {}, "d.dat", 100},
        {"last member, a little smaller", {{"a.dat", 777}, {"d.dat", 1000}}, {}, "d.dat", 980},
        {"last member, long name, larger",
         {{"a.dat", 777}, {"d.dat", 100}, {l1, 300}},
         {},
         l1,
         9000},
        {"last member, long name, same size", {{"a.dat", 7}, {l1, 300}}, {}, l1, 300},
        {"last member behind free ones",
         {{"a.dat", 777}, {l1, 300}, {"f.dat", 51}, {"d.dat", 100}},
         {l1, "f.dat"},
         "d.dat",
         4000},
        {"last long name behind a free long name", {{l1, 10}, {l2, 30}, {l3, 100}}, {l2}, l3, 101},
        {"all the others free, long name", {{l1, 10}, {l2, 100}}, {l1}, l2, 33},
        {"all the others free, short name", {{l1, 10}, {"x.dat", 100}}, {l1}, "x.dat", 7},
        {"in the middle", {{"a.dat", 777}, {"d.dat", 100}}, {}, "a.dat", 2000},
        {"in the middle, long name", {{l1, 5000}, {"d.dat", 100}}, {}, l1, 10},
    };
    const std::string archive = lib + "/u";
    auto stamp = [&] {
        struct timespec t[2] = {{1000000000, 0}, {1000000000, 0}};
        utimensat(AT_FDCWD, archive.c_str(), t, 0);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(archive.c_str());
        unsigned seed = 1;
        for (const auto &m : c.setup)
            put(member("u", m.first), pattern(m.second, seed++));
        for (const std::string &f : c.freed)
            ASSERT_EQ(0, kvoar_ar_delete_file(member("u", f).c_str()));
        const std::string pristine = slurp(archive), data = pattern(c.size, 99);
        ASSERT_EQ(0, kvoar_ar_delete_file(member("u", c.name).c_str()));
        stamp();
        put(member("u", c.name), data);
        const std::string want = slurp(archive);
        std::ofstream(archive, std::ios::binary | std::ios::trunc) << pristine;
        stamp();
        put(member("u", c.name), data);
        EXPECT_TRUE(slurp(archive) == want)
            << "size " << slurp(archive).size() << ", want " << want.size();
        EXPECT_TRUE(get(member("u", c.name)) == data);
    }
}

// While another process writes a member, a second writer of the archive
// waits for it (it used to be refused with EBUSY), naming the holder as a
// database's waiter does once a try has passed, and writes once the first
// has closed; a reader meanwhile sees every whole member but not the one
// being written.  Within one process a second writer is refused.
TEST_F(ArLib, OneProcessWritesAnArchiveAtATime)
{
    put(member("u", "a.dat"), "whole");
    int ready[2], done[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(done));
    fflush(nullptr);
    pid_t first = fork();
    if (first == 0) {
        KvoarArHandle *h = kvoar_ar_open(member("u", "being_written.dat").c_str(), KVOAR_WRITE, 0);
        bool ok = h && kvoar_ar_write(h, "part", 4, 1) == 1;
        char c = ok ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) != 1)
            _exit(2);
        _exit(ok && kvoarCloseArchive(h, 1) == 0 ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    ASSERT_EQ('y', c);
    const std::string second_out = root + "/second.out";
    pid_t second = fork();
    if (second == 0) {
        int out = open(second_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        lockwait_set_wait_ms(50);
        KvoarArHandle *h = kvoar_ar_open(member("u", "b.dat").c_str(), KVOAR_WRITE, 0);
        _exit(h && kvoar_ar_write(h, "second", 6, 1) == 1 && kvoarCloseArchive(h, 1) == 0 ? 0 : 1);
    }
    const std::string waiting = "-- Waiting for lock by \"" + std::string(sys_user_name()) + "@" +
                                sys_host_name() + ", pid = " + std::to_string((int)first) +
                                "\". Lockfile is \"" + lib + "/u\".";
    for (int i = 0; i < 1000 && slurp(second_out).find(waiting) == std::string::npos; i++)
        usleep(10 * 1000);
    EXPECT_NE(slurp(second_out).find(waiting), std::string::npos) << slurp(second_out);
    EXPECT_EQ(0, waitpid(second, nullptr, WNOHANG)); // still waiting
    EXPECT_EQ("whole", get(member("u", "a.dat")));
    EXPECT_NE(0, kvoar_ar_access(member("u", "being_written.dat").c_str()));
    EXPECT_NE(0, kvoar_ar_access(member("u", "b.dat").c_str()));
    ASSERT_EQ(1, write(done[1], "x", 1));
    for (pid_t pid : {first, second}) {
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    EXPECT_EQ("part", get(member("u", "being_written.dat")));
    EXPECT_EQ("second", get(member("u", "b.dat")));
    EXPECT_EQ("whole", get(member("u", "a.dat")));
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        close(fd);

    KvoarArHandle *w = kvoar_ar_open(member("u", "c.dat").c_str(), KVOAR_WRITE, 0);
    ASSERT_NE(nullptr, w);
    testing::internal::CaptureStdout();
    errno = 0;
    KvoarArHandle *again = kvoar_ar_open(member("u", "d.dat").c_str(), KVOAR_WRITE, 0);
    int e = errno;
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(nullptr, again);
    EXPECT_EQ(EBUSY, e);
    EXPECT_NE(said.find("kvoarCheckForMultipleOpenForWrite() 1 " + lib + "/u"), std::string::npos)
        << said;
    kvoarCloseArchive(w, 1);
}

// Each write, sync, close and rename of a compaction fails in turn.  Up to
// the rename that puts the new archive in place, the compaction answers a
// negative code with a message, the archive keeps its old bytes and no
// temporary archive is left; after it (the old archive's close) the
// compacted archive stands whole.
TEST_F(ArLib, EveryFailedCallOfACompactionLeavesTheOldArchive)
{
    const std::map<std::string, std::string> files{{"a", pattern(30000, 1)},
                                                   {"b_member_with_a_long_name", pattern(777, 2)},
                                                   {"c", pattern(100, 3)}};
    for (const auto &f : files)
        put(member("u", f.first), f.second);
    put(member("u", "a"), files.at("a")); // the first "a" becomes free space
    const std::string archive = lib + "/u", old = slurp(archive);
    set_threshold(0.1);
    sysiotest::arm();
    ASSERT_EQ(0, kvoarCompact(archive.c_str(), 1));
    int calls = sysiotest::disarm();
    ASSERT_LT(slurp(archive).size(), old.size());
    ASSERT_GE(calls, 4);
    bool committed = false;
    for (int n = 1; n <= calls; n++) {
        std::ofstream(archive, std::ios::binary | std::ios::trunc) << old;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        sysiotest::arm(n, n % 2 ? ENOSPC : EIO);
        int rc = kvoarCompact(archive.c_str(), 1);
        sysiotest::disarm();
        std::string said = testing::internal::GetCapturedStdout();
        said += testing::internal::GetCapturedStderr();
        EXPECT_EQ((std::vector<std::string>{"_info", "u"}), dir_entries()) << "call " << n;
        for (const auto &f : files)
            EXPECT_TRUE(f.second == get(member("u", f.first))) << "call " << n << ": " << f.first;
        if (slurp(archive) != old) {
            committed = true;
            continue;
        }
        EXPECT_FALSE(committed) << "call " << n << " undid a compaction";
        EXPECT_NE(0, rc) << "call " << n;
        EXPECT_FALSE(said.empty()) << "call " << n;
    }
}

// A compaction killed before any of its calls leaves at most its temporary
// archive, of the named-file module's kind: the next compaction of that
// archive (a process of its own) removes it, whoever's pid it names.
TEST_F(ArLib, AKilledCompactionsTemporaryIsRemovedByTheNext)
{
    put(member("u", "a"), pattern(30000, 1));
    put(member("u", "b"), pattern(100, 2));
    put(member("u", "a"), pattern(30000, 3)); // the first "a" becomes free space
    const std::string archive = lib + "/u", old = slurp(archive);
    set_threshold(0.1);
    sysiotest::arm();
    ASSERT_EQ(0, kvoarCompact(archive.c_str(), 1));
    int calls = sysiotest::disarm();
    for (int n = 1; n <= calls; n++) {
        std::ofstream(archive, std::ios::binary | std::ios::trunc) << old;
        EXPECT_EQ(128 + SIGKILL, sysiotest::in_child([&] {
                      sysiotest::arm(n, 0, false, true);
                      return kvoarCompact(archive.c_str(), 1);
                  }))
            << "call " << n;
        EXPECT_EQ(0, sysiotest::in_child([&] { return kvoarCompact(archive.c_str(), 1); }))
            << "call " << n;
        EXPECT_EQ((std::vector<std::string>{"_info", "u"}), dir_entries()) << "call " << n;
        EXPECT_EQ(pattern(30000, 3), get(member("u", "a"))) << "call " << n;
    }
}

// An archive left by a crash of an earlier build, which kept a member being
// written at size 0 until its close (its data then reads as a bad header):
// the index ends before that member, the others read, and the next writer
// cuts it off with its long name.
TEST_F(ArLib, MemberCutShortByAnEarlierBuildIsDropped)
{
    put(member("u", "a.dat"), pattern(777, 1));
    put(member("u", "b_member_with_a_long_name.dat"), pattern(100, 2));
    const std::string archive = lib + "/u";
    for (const std::string name : {"cut.bin", "cut_member_with_a_long_name.bin"}) {
        SCOPED_TRACE(name);
        KvoarArHandle *h = kvoar_ar_open(member("u", name).c_str(), KVOAR_WRITE, 0);
        ASSERT_NE(nullptr, h);
        ASSERT_EQ(1, kvoar_ar_write(h, pattern(5000, 3).data(), 5000, 1));
        std::string bytes = slurp(archive);
        kvoarCloseArchive(h, 0);
        // The header as those builds left it: size 0, not blank.
        size_t at = bytes.size() - 5000 - KVOAR_AR_HDR;
        bytes.replace(at + 48, 10, "0         ");
        std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_EQ(pattern(777, 1), get(member("u", "a.dat")));
        EXPECT_EQ(pattern(100, 2), get(member("u", "b_member_with_a_long_name.dat")));
        EXPECT_NE(0, kvoar_ar_access(member("u", name).c_str()));
        put(member("u", "after_member_with_a_long_name.dat"), "after");
        EXPECT_EQ("after", get(member("u", "after_member_with_a_long_name.dat")));
        EXPECT_EQ(pattern(777, 1), get(member("u", "a.dat")));
        int st = 0;
        EXPECT_EQ("a.dat\nb_member_with_a_long_name.dat\nafter_member_with_a_long_name.dat\n",
                  run("ar t " + archive, &st));
        EXPECT_EQ(0, st);
        kvoarDeleteFilePath(member("u", "after_member_with_a_long_name.dat").c_str(),
                            STORE_ARCHIVE);
    }
}

// An append to a member that is not the last copies its old bytes to the
// end first.  When that copy runs out of room (at any of its calls: a
// write that needs room fails, the cut that gives room back does not), the
// open fails and takes the header it wrote with it: ar reads the
// archive, and every member is as it was.
TEST_F(ArLib, AnAppendWhoseOpenFailsLeavesNoHeader)
{
    const std::map<std::string, std::string> files{
        {"a.dat", pattern(70000, 1)},
        {"b_member_with_a_long_name.dat", pattern(99, 2)},
        {"c.dat", pattern(10, 3)}};
    for (const std::string name : {"a.dat", "b_member_with_a_long_name.dat", "c.dat"})
        put(member("u", name), files.at(name));
    const std::string archive = lib + "/u", pristine = slurp(archive);
    msg_init(0);
    for (const std::string name : {"a.dat", "b_member_with_a_long_name.dat"}) {
        SCOPED_TRACE(name);
        sysiotest::arm();
        KvoarArHandle *h = kvoar_ar_open(member("u", name).c_str(), KVOAR_APPEND, 0);
        int calls = sysiotest::disarm();
        ASSERT_NE(nullptr, h);
        kvoar_ar_abandon(h);
        kvoarCloseArchive(h, 0);
        std::ofstream(archive, std::ios::binary | std::ios::trunc) << pristine;
        ASSERT_GT(calls, 1);
        for (int n = 1; n <= calls; n++) {
            SCOPED_TRACE("no room at call " + std::to_string(n));
            testing::internal::CaptureStderr();
            sysiotest::arm(n, ENOSPC);
            h = kvoar_ar_open(member("u", name).c_str(), KVOAR_APPEND, 0);
            sysiotest::disarm();
            std::string said = testing::internal::GetCapturedStderr();
            if (h) {
                kvoar_ar_abandon(h);
                kvoarCloseArchive(h, 0);
            } else {
                EXPECT_NE(said.find("errno = ENOSPC"), std::string::npos) << said;
            }
            int st = 0;
            EXPECT_EQ("a.dat\nb_member_with_a_long_name.dat\nc.dat\n",
                      run("ar t " + archive + " 2>&1", &st));
            EXPECT_EQ(0, st);
            for (const auto &f : files)
                EXPECT_TRUE(f.second == get(member("u", f.first))) << f.first;
            std::ofstream(archive, std::ios::binary | std::ios::trunc) << pristine;
        }
    }
}

// An archive whose "!<arch>" mark is damaged (any of its eight bytes) or
// cut short: its members still read, a writer is refused with the damage
// named, and the file is left as it is.
TEST_F(ArLib, ADamagedMarkRefusesEveryWriterAndTheMembersStillRead)
{
    put(member("u", "f1"), pattern(101, 1));
    put(member("u", "f2"), pattern(20, 2));
    const std::string archive = lib + "/u", sound = slurp(archive), plain = root + "/out";
    std::ofstream(plain, std::ios::binary) << pattern(7, 9);
    msg_init(0);
    std::vector<std::pair<std::string, std::string>> cases;
    for (int at = 0; at < 8; at++) {
        std::string bytes = sound;
        bytes[(size_t)at] = (char)(bytes[(size_t)at] ^ 0x20);
        cases.push_back({"byte " + std::to_string(at), bytes});
    }
    cases.push_back({"cut after five bytes", sound.substr(0, 5)});
    const std::string where = "Archive file \"" + archive +
                              "\" is damaged at byte 0: it does not " +
                              "begin with an archive's \"!<arch>\" line.";
    for (const auto &[what, bytes] : cases) {
        SCOPED_TRACE(what);
        std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        if (bytes.size() > 8) {
            EXPECT_EQ(pattern(101, 1), get(member("u", "f1")));
            EXPECT_EQ(pattern(20, 2), get(member("u", "f2")));
        }
        for (const std::string &dst : {member("u", "f1"), member("u", "f3")}) {
            char *text = nullptr;
            EXPECT_EQ(7, kvoarCopy(dst.c_str(), STORE_ARCHIVE, plain.c_str(), STORE_PLAIN, &text,
                                   "compiler data"));
            std::string said = text ? text : "";
            mem_free(text);
            EXPECT_NE(said.find(where), std::string::npos) << dst << ": " << said;
        }
        std::string said = testing::internal::GetCapturedStdout();
        said += testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("INTERNAL ERROR"), std::string::npos) << said;
        EXPECT_TRUE(bytes == slurp(archive)) << "the damaged archive was changed";
    }
}

// One damaged byte in a later member's header (the padding after its
// size): the members before it read, one after it or a writer is refused
// with the damage named, never an internal error, and the archive is left
// as it is.
TEST_F(ArLib, ADamagedLaterHeaderIsReportedAndTheMembersBeforeItRead)
{
    put(member("u", "f1"), pattern(101, 1));
    put(member("u", "f2"), pattern(20, 2));
    put(member("u", "f3"), pattern(30, 3));
    const std::string archive = lib + "/u";
    std::string bytes = slurp(archive);
    size_t f2 = bytes.find("f2/");
    ASSERT_NE(f2, std::string::npos);
    ASSERT_EQ(bytes.substr(f2 + 48, 3), "20 ");
    bytes[f2 + 50] = (char)0xAA;
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
    msg_init(0);
    const std::string where = "Archive file \"" + archive + "\" is damaged at byte " +
                              std::to_string(f2) + ": a member header that does not parse.";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(pattern(101, 1), get(member("u", "f1")));
    const std::string plain = root + "/out";
    struct Copy {
        std::string dst;
        int dst_kind;
        std::string src;
        int src_kind;
        int code;
    } copies[] = {
        {plain, STORE_PLAIN, member("u", "f1"), STORE_ARCHIVE, 0},
        {plain + "3", STORE_PLAIN, member("u", "f3"), STORE_ARCHIVE, 7},
        {member("u", "f4"), STORE_ARCHIVE, plain, STORE_PLAIN, 7},
        {member("u", "f1"), STORE_ARCHIVE, plain, STORE_PLAIN, 7},
    };
    for (const Copy &c : copies) {
        SCOPED_TRACE(c.src + " to " + c.dst);
        char *text = nullptr;
        EXPECT_EQ(c.code, kvoarCopy(c.dst.c_str(), c.dst_kind, c.src.c_str(), c.src_kind, &text,
                                    "compiler data"));
        std::string said = text ? text : "";
        mem_free(text);
        if (c.code == 0)
            EXPECT_EQ(said, "");
        else
            EXPECT_NE(said.find(where), std::string::npos) << said;
    }
    KvoarArHandle *h = kvoar_ar_open(member("u", "f3").c_str(), KVOAR_READ, 0);
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ(EBADMSG, errno);
    std::string said = testing::internal::GetCapturedStdout();
    said += testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("INTERNAL ERROR"), std::string::npos) << said;
    EXPECT_NE(said.find(where), std::string::npos) << said;
    EXPECT_EQ(pattern(101, 1), slurp(plain));
    EXPECT_TRUE(bytes == slurp(archive)) << "the damaged archive was changed";
}
