// The archive form of the library store: the ar layout with its long-name
// table and markers, member bounds, deletion, truncation and compaction.
#include "kvoar_ar.h"
#include "msg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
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

std::string run(const std::string &cmd, int *status = nullptr)
{
    FILE *f = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (f && (n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    int st = f ? pclose(f) : -1;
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
