// The store's whole-file operations by kind for archive and database
// libraries: open, access, size, copy and move between the three forms,
// self-copies, and lock files that live inside a unit.
#include "kvoar.h"
#include "kvoar_ar.h"
#include "kvoar_db.h"
#include "lockfile.h"
#include "msg.h"
#include "pool.h"
#include "dstr.h"
#include "damaged_db.h"
#include "env_test_support.h"
#include "namedfile.h"
#include "sysio_faults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <grp.h>

namespace {

struct MessagesUp : ::testing::Environment {
    void SetUp() override { msg_init(0); }
};
const auto *messages_up = ::testing::AddGlobalTestEnvironment(new MessagesUp);

// Every library of these tests keeps the store kind the test sets.
int hooked_kind;
LibInfoLibrary *fake_library(const char *)
{
    return (LibInfoLibrary *)&hooked_kind;
}
int fake_kind(const LibInfoLibrary *)
{
    return hooked_kind;
}

struct Kinds : ::testing::Test {
    std::string root;
    void SetUp() override
    {
        char tmpl[] = "/tmp/kvoar_kinds_XXXXXX";
        root = mkdtemp(tmpl);
        for (const char *lib : {"plain", "ar", "db", "db2"})
            ASSERT_EQ(0, system(("mkdir -p " + root + "/" + lib + " && touch " + root + "/" + lib +
                                 "/_info")
                                    .c_str()));
        static const KvoarLibraryHooks hooks = {fake_library, fake_kind, nullptr};
        kvoarSetLibraryHooks(&hooks);
    }
    void TearDown() override
    {
        kvoarSetLibraryHooks(nullptr);
        dbclose_all();
        system(("rm -rf " + root).c_str());
    }
    std::string p(const char *lib, const char *rest) const { return root + "/" + lib + "/" + rest; }

    void put(const std::string &path, int kind, const std::string &data)
    {
        KvoarHandle *h = kvoarOpenByKind(path.c_str(), KVOAR_WRITE, kind);
        ASSERT_NE(nullptr, h) << path;
        ASSERT_EQ(kind, h->store_kind);
        ASSERT_EQ((int32_t)data.size(), kvoarWrite(h, data.data(), 1, (int32_t)data.size()));
        ASSERT_EQ(0, kvoarCloseFile(h));
    }
    std::string get(const std::string &path, int kind)
    {
        KvoarHandle *h = kvoarOpenByKind(path.c_str(), KVOAR_READ | KVOAR_QUIET, kind);
        if (!h)
            return "<missing>";
        std::string out;
        char buf[700];
        int32_t n;
        while ((n = kvoarRead(h, buf, 1, sizeof buf)) > 0)
            out.append(buf, (size_t)n);
        kvoarCloseFile(h);
        return out;
    }
};

std::string text_of(size_t n)
{
    std::string s;
    for (size_t i = 0; s.size() < n; i++)
        s += "line " + std::to_string(i) + "\n";
    s.resize(n);
    return s;
}

TEST_F(Kinds, LinesSizesAndAccessThroughTheStore)
{
    for (int kind : {STORE_ARCHIVE, STORE_DATABASE}) {
        const char *lib = kind == STORE_ARCHIVE ? "ar" : "db";
        std::string f = p(lib, "unit/_primary.dat");
        put(f, kind, "first\r\n\r\nsecond\nthird");
        KvoarHandle *h = kvoarOpenByKind(f.c_str(), KVOAR_READ, kind);
        ASSERT_NE(nullptr, h);
        StrBuf line;
        dstr_init(&line, nullptr, nullptr, nullptr);
        std::string lines;
        while (kvoarReadLine(h, &line)) {
            lines += std::string(line.text, line.length) + "|";
            dstr_set(&line, "");
        }
        dstr_free(&line);
        EXPECT_EQ("first|second|third|", lines) << kind;
        EXPECT_TRUE(kvoarEof(h));
        kvoarCloseFile(h);
        EXPECT_EQ(21, kvoarGetFileSize(f.c_str(), kind));
        EXPECT_EQ(0, kvoarAccess(f.c_str(), R_OK, kind));
        EXPECT_EQ(0, kvoarAccess(p(lib, "unit").c_str(), R_OK, kind == STORE_DATABASE ? kind : 0));
        errno = 0;
        EXPECT_EQ(-1, kvoarAccess(p(lib, "unit/none").c_str(), R_OK, kind));
        EXPECT_EQ(ENOENT, errno);
        EXPECT_GT(kvoarGetModTime(f.c_str(), kind), 0);
        EXPECT_EQ(0, kvoarTouch(f.c_str(), kind));

        // A missing file read quietly: none, ENOENT, nothing printed.
        testing::internal::CaptureStderr();
        errno = 0;
        EXPECT_EQ(nullptr,
                  kvoarOpenByKind(p(lib, "unit/gone").c_str(), KVOAR_READ | KVOAR_QUIET, kind));
        EXPECT_EQ(ENOENT, errno);
        EXPECT_EQ("", testing::internal::GetCapturedStderr());

        kvoarRemoveFile(f.c_str(), kind);
        EXPECT_EQ(-1, kvoarAccess(f.c_str(), R_OK, kind));
    }
}

TEST_F(Kinds, APlainFileOfThePathWins)
{
    ASSERT_EQ(
        0,
        system(("mkdir -p " + root + "/ar/unit && echo plain > " + root + "/ar/unit/f").c_str()));
    KvoarHandle *h = kvoarOpenByKind(p("ar", "unit/f").c_str(), KVOAR_READ, STORE_ARCHIVE);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(STORE_PLAIN, h->store_kind);
    kvoarCloseFile(h);
    // In a database library, a file without a row reads as a plain file.
    ASSERT_EQ(
        0,
        system(("mkdir -p " + root + "/db/unit && echo plain > " + root + "/db/unit/f").c_str()));
    h = kvoarOpenByKind(p("db", "unit/f").c_str(), KVOAR_READ, STORE_DATABASE);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(STORE_PLAIN, h->store_kind);
    kvoarCloseFile(h);
}

TEST_F(Kinds, CopyAndMoveBetweenEveryForm)
{
    const std::string data = text_of(20000);
    put(p("plain", "u/src.dat"), STORE_PLAIN, data);
    // destination, kind, source, kind
    const struct {
        const char *dl, *dp;
        int dk;
        const char *sl, *sp;
        int sk;
    } cases[] = {
        {"ar", "u/a.dat", STORE_ARCHIVE, "plain", "u/src.dat", STORE_PLAIN},
        {"db", "u/b.dat", STORE_DATABASE, "ar", "u/a.dat", STORE_ARCHIVE},
        {"db2", "v/c.dat", STORE_DATABASE, "db", "u/b.dat", STORE_DATABASE},
        {"ar", "w/a_long_member_name.dat", STORE_ARCHIVE, "db2", "v/c.dat", STORE_DATABASE},
        {"plain", "x/d.dat", STORE_PLAIN, "ar", "w/a_long_member_name.dat", STORE_ARCHIVE},
    };
    for (auto &c : cases) {
        char *text = nullptr;
        EXPECT_EQ(0, kvoarCopy(p(c.dl, c.dp).c_str(), c.dk, p(c.sl, c.sp).c_str(), c.sk, &text,
                               "compiler data"))
            << c.dp;
        EXPECT_EQ(nullptr, text);
        EXPECT_EQ(data, get(p(c.dl, c.dp), c.dk)) << c.dp;
        EXPECT_EQ(data, get(p(c.sl, c.sp), c.sk)) << c.sp;
    }
    char *text = nullptr;
    EXPECT_EQ(0, kvoarMove(p("ar", "u/moved.dat").c_str(), STORE_ARCHIVE,
                           p("db", "u/b.dat").c_str(), STORE_DATABASE, &text, "compiler data"));
    EXPECT_EQ(data, get(p("ar", "u/moved.dat"), STORE_ARCHIVE));
    EXPECT_EQ("<missing>", get(p("db", "u/b.dat"), STORE_DATABASE));

    // A missing source hands message 7 back and prints nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(7, kvoarCopy(p("db", "u/x").c_str(), STORE_DATABASE, p("db", "u/none").c_str(),
                           STORE_DATABASE, &text, "compiler data"));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    ASSERT_NE(nullptr, text);
    EXPECT_NE(nullptr, strstr(text, "compiler data")) << text;
    mem_free(text);
}

TEST_F(Kinds, CopyOrMoveOntoItselfIsRefused)
{
    ASSERT_EQ(0, system(("mkdir -p " + root + "/plain/u").c_str()));
    ASSERT_EQ(0, symlink(p("plain", "u/self.dat").c_str(), p("plain", "u/link.dat").c_str()));
    // destination spellings of the one file, by kind
    const struct {
        int kind;
        const char *lib;
        std::string dst;
    } cases[] = {
        {STORE_PLAIN, "plain", p("plain", "u/self.dat")},
        {STORE_PLAIN, "plain", p("plain", "u/link.dat")},
        {STORE_PLAIN, "plain", p("plain", "./u/../u/self.dat")},
        {STORE_ARCHIVE, "ar", p("ar", "u/self.dat")},
        {STORE_DATABASE, "db", p("db", "u/self.dat")},
    };
    for (const auto &c : cases) {
        std::string f = p(c.lib, "u/self.dat");
        put(f, c.kind, "keep me");
        testing::internal::CaptureStdout();
        EXPECT_EQ(-1, kvoarCopy(c.dst.c_str(), c.kind, f.c_str(), c.kind, nullptr, "x")) << c.dst;
        EXPECT_EQ(-1, kvoarMove(c.dst.c_str(), c.kind, f.c_str(), c.kind, nullptr, "x")) << c.dst;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, out.find("same file")) << out;
        EXPECT_EQ("keep me", get(f, c.kind)) << c.dst;
    }
}

TEST_F(Kinds, LocksInsideAUnitLiveInItsStoreForm)
{
    for (int kind : {STORE_ARCHIVE, STORE_DATABASE}) {
        hooked_kind = kind;
        const char *lib = kind == STORE_ARCHIVE ? "ar" : "db";
        std::string lock = p(lib, "unit/_lock");
        put(p(lib, "unit/data"), kind, "unit data");
        ASSERT_EQ(kind, kvoarPathKind(lock.c_str()));
        EXPECT_EQ(1, lockfile_acquire(lock.c_str(), nullptr, nullptr, 0));
        EXPECT_EQ(0, lockfile_acquire(lock.c_str(), nullptr, nullptr, 0));
        std::string owner = get(lock, kind);
        EXPECT_NE(std::string::npos, owner.find(", pid = " + std::to_string(getpid()) + "\n"));
        testing::internal::CaptureStderr();
        lockfile_release(lock.c_str());
        EXPECT_EQ("", testing::internal::GetCapturedStderr());
        EXPECT_EQ(-1, kvoarAccess(lock.c_str(), R_OK, kind));
        EXPECT_EQ(1, lockfile_acquire(lock.c_str(), nullptr, nullptr, 0));
        lockfile_release(lock.c_str());
        EXPECT_EQ("unit data", get(p(lib, "unit/data"), kind));
    }
    hooked_kind = 0;
}

// What a removal or a write answered, as a row of the table below expects
// it: "0", "ENOENT" (nothing there to remove or touch), or "failed".
std::string answer(int rc)
{
    return rc == 0 ? "0" : errno == ENOENT ? "ENOENT" : "failed";
}

// Runs op in a child process as the user nobody (uid and gid 65534), whose
// output is dropped; the answer op gives there.
std::string as_nobody(const std::function<int()> &op)
{
    dbclose_all(); // the child opens them as nobody, not with root's descriptors
    int code = sysiotest::in_child([&] {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            return 9;
        return op() == 0 ? 0 : errno == ENOENT ? 2 : 1;
    });
    return code == 0 ? "0" : code == 2 ? "ENOENT" : code == 1 ? "failed" : "child failed";
}

// Every removal and whole-file write of the store answers what it did, in
// each form: a file or unit that cannot be removed or touched is no success
// (a read-only library for the user nobody, a damaged database), a missing
// file is ENOENT as a plain one's is, and a missing unit is gone already.
// A move whose source stays is no move, between databases too.
TEST_F(Kinds, RemovalsAndWritesThatFailAnswerSo)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as the user nobody";
    const std::string data = "unit data";
    // Nobody may search the libraries, and write none but db2.
    ASSERT_EQ(0, chmod(root.c_str(), 0755));
    ASSERT_EQ(0, system(("mkdir -p " + root + "/plain/u").c_str()));
    put(p("plain", "u/f"), STORE_PLAIN, data);
    for (int kind : {STORE_ARCHIVE, STORE_DATABASE})
        put(p(kind == STORE_ARCHIVE ? "ar" : "db", "u/f"), kind, data);
    ASSERT_EQ(0, system(("mkdir -p " + root + "/db2 && chmod 0777 " + root + "/db2 && touch " +
                         root + "/db2/_info")
                            .c_str()));
    dbclose_all();

    typedef std::function<int(const std::string &, int)> Op;
    const Op unlink_op = [](const std::string &f, int k) { return kvoarUnlink(f.c_str(), k); };
    const Op delete_op = [](const std::string &f, int k) {
        return kvoarDeleteFilePath(f.c_str(), k);
    };
    const Op touch_op = [](const std::string &f, int k) { return kvoarTouch(f.c_str(), k); };
    const Op unit_op = [](const std::string &f, int k) {
        return kvoarDeleteUnit(f.substr(0, f.rfind('/')).c_str(), k);
    };
    // A file and a unit as nobody, then a missing one as root.
    const struct Row {
        const char *what;
        Op op;
        const char *file; // in the library of the kind
        std::string as_root, as_nobody;
        bool archive; // an archive's touch changes only the index held open
    } rows[] = {
        {"kvoarUnlink", unlink_op, "u/f", "", "failed", true},
        {"kvoarUnlink of a missing file", unlink_op, "u/none", "ENOENT", "", true},
        {"kvoarDeleteFilePath", delete_op, "u/f", "", "failed", true},
        {"kvoarDeleteFilePath of a missing file", delete_op, "u/none", "ENOENT", "", true},
        {"kvoarTouch", touch_op, "u/f", "", "failed", false},
        {"kvoarTouch of a missing file", touch_op, "u/none", "ENOENT", "", true},
        {"kvoarDeleteUnit", unit_op, "u/f", "", "failed", true},
        {"kvoarDeleteUnit of a missing unit", unit_op, "none/f", "0", "", true},
    };
    for (int kind : {STORE_PLAIN, STORE_ARCHIVE, STORE_DATABASE}) {
        const char *lib = kind == STORE_PLAIN ? "plain" : kind == STORE_ARCHIVE ? "ar" : "db";
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.what) + " in the " + lib + " library");
            const std::string f = p(lib, row.file);
            if (!row.as_nobody.empty() && (row.archive || kind != STORE_ARCHIVE)) {
                EXPECT_EQ(row.as_nobody, as_nobody([&] { return row.op(f, kind); }));
                EXPECT_EQ(data, get(p(lib, "u/f"), kind)) << "changed as nobody";
            }
            if (!row.as_root.empty()) {
                errno = 0;
                EXPECT_EQ(row.as_root, answer(row.op(f, kind)));
            }
        }
    }

    // A move from one database into another whose source cannot be removed.
    EXPECT_EQ("failed", as_nobody([&] {
                  return kvoarMove(p("db2", "v/f").c_str(), STORE_DATABASE, p("db", "u/f").c_str(),
                                   STORE_DATABASE, nullptr, "x");
              }));
    EXPECT_EQ(data, get(p("db", "u/f"), STORE_DATABASE));

    // The same operations on a damaged database fail, and leave it as it was.
    dbclose_all();
    const std::string db = root + "/db/lib.kdb";
    std::string damaged;
    for (const testsupport::DbDamage &d : testsupport::db_damages(testsupport::read_file(db)))
        if (d.where == "page 2, byte 0")
            damaged = d.bytes;
    ASSERT_FALSE(damaged.empty());
    testsupport::write_file(db, damaged);
    for (const Row &row : rows) {
        if (row.as_nobody != "failed")
            continue;
        SCOPED_TRACE(std::string(row.what) + " in a damaged database");
        testing::internal::CaptureStderr();
        errno = 0;
        EXPECT_EQ("failed", answer(row.op(p("db", row.file), STORE_DATABASE)));
        EXPECT_EQ(EBADMSG, errno);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, said.find("is damaged")) << said;
        dbclose_all();
        EXPECT_EQ(damaged, testsupport::read_file(db));
    }
}

} // namespace

// A copy onto a plain file goes through a temporary file beside it and one
// rename.  Killed before each of its calls, it leaves the old file or the
// whole new one, and the next copy into that directory (in a process of its
// own) removes the temporary it left, which names its writer; each call
// failing in turn leaves the old file, no temporary file and the reason in
// the text handed back; a symbolic link as destination stays a link, its
// target replaced with its permissions.
TEST_F(Kinds, CopyOntoAPlainFileReplacesItWhole)
{
    const std::string data = text_of(3 * 8192 + 500), old = "old contents\n";
    put(p("plain", "u/src.dat"), STORE_PLAIN, data);
    const std::string dst = p("plain", "v/dst.dat");
    auto copy = [&](char **text) {
        return kvoarCopy(dst.c_str(), STORE_PLAIN, p("plain", "u/src.dat").c_str(), STORE_PLAIN,
                         text, "compiler data");
    };
    auto entries = [&] {
        return std::make_pair(envtest::listing(root + "/plain/u"),
                              envtest::listing(root + "/plain/v"));
    };
    put(dst, STORE_PLAIN, old);
    const auto listed = entries();
    sysiotest::arm();
    ASSERT_EQ(0, copy(nullptr));
    int calls = sysiotest::disarm();
    ASSERT_GT(calls, 4);
    for (int n = 1; n <= calls; n++) {
        put(dst, STORE_PLAIN, old);
        int end = sysiotest::in_child([&] {
            sysiotest::arm(n, 0, false, true);
            return copy(nullptr);
        });
        EXPECT_EQ(128 + SIGKILL, end) << "call " << n;
        std::string now = get(dst, STORE_PLAIN);
        EXPECT_TRUE(now == old || now == data) << "killed before call " << n;
        // What the kill left names its writer, who is gone: a sweep of the
        // folder (each writer's first in a folder) removes it.  (A fork
        // shares its parent's record of the folders swept, so the child
        // sweeps by hand.)
        EXPECT_EQ(0, sysiotest::in_child([&] {
                      namedfile_remove_dead_temps((root + "/plain/v").c_str(), nullptr);
                      return copy(nullptr);
                  }))
            << "call " << n;
        EXPECT_EQ(listed, entries()) << "the copy after the kill before call " << n;
        EXPECT_EQ(data, get(dst, STORE_PLAIN)) << "call " << n;

        put(dst, STORE_PLAIN, old);
        char *text = nullptr;
        sysiotest::arm(n, ENOSPC);
        int code = copy(&text);
        sysiotest::disarm();
        EXPECT_NE(0, code) << "call " << n;
        ASSERT_NE(nullptr, text) << "call " << n;
        EXPECT_NE(nullptr, strstr(text, "No space left on device")) << text;
        mem_free(text);
        EXPECT_EQ(old, get(dst, STORE_PLAIN)) << "call " << n;
        EXPECT_EQ(listed, entries()) << "call " << n;
    }

    ASSERT_EQ(0, rename(dst.c_str(), p("plain", "v/target.dat").c_str()));
    chmod(p("plain", "v/target.dat").c_str(), 0640);
    ASSERT_EQ(0, symlink("target.dat", dst.c_str()));
    ASSERT_EQ(0, copy(nullptr));
    struct stat st;
    ASSERT_EQ(0, lstat(dst.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(data, get(p("plain", "v/target.dat"), STORE_PLAIN));
    ASSERT_EQ(0, stat(p("plain", "v/target.dat").c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777);
}

// A copy onto a plain file whose folder fails its sync after the rename
// says so (the file is in place, but may not be on the disk): never a
// quiet success.
TEST_F(Kinds, CopyWhoseFolderSyncFailsSaysSo)
{
    put(p("plain", "u/src.dat"), STORE_PLAIN, "new data");
    const std::string dst = p("plain", "v/dst.dat");
    put(dst, STORE_PLAIN, "old");
    namedfile_calls.sync_folder = [](int) { return errno = EIO, -1; };
    char *text = nullptr;
    int code = kvoarCopy(dst.c_str(), STORE_PLAIN, p("plain", "u/src.dat").c_str(), STORE_PLAIN,
                         &text, "compiler data");
    namedfile_calls = namedfile_system_calls;
    EXPECT_EQ(9, code);
    ASSERT_NE(nullptr, text);
    EXPECT_NE(nullptr, strstr(text, strerror(EIO))) << text;
    mem_free(text);
    EXPECT_EQ("new data", get(dst, STORE_PLAIN));
}

// Where the file system has no unnamed files, a spool is a named temporary
// of the named-file module's kind, removed at once: one that a kill left
// between its making and its removal is removed by the next spool made in
// that library, and one whose maker still holds it stays.
TEST_F(Kinds, ASpoolThatAKillLeftIsRemovedByTheNext)
{
    int old_unnamed = kvoarSpoolUseUnnamedFiles(0);
    const std::string dst = p("db", "u/f.dat");
    const std::set<std::string> before = envtest::listing(root + "/db");
    EXPECT_EQ(128 + SIGKILL, sysiotest::in_child([&] {
                  namedfile_calls.make_temp = [](int dir, char *name) {
                      int fd = namedfile_system_calls.make_temp(dir, name);
                      raise(SIGKILL);
                      return fd;
                  };
                  return kvoarSpoolOpen(dst.c_str()) >= 0 ? 0 : 1;
              }));
    std::set<std::string> left = envtest::listing(root + "/db");
    ASSERT_EQ(before.size() + 1, left.size()) << "the kill left no spool";
    std::string held;
    int holder = namedfile_make_temp(root + "/db/" KVOAR_SPOOL_NAME, &held);
    ASSERT_GE(holder, 0);
    EXPECT_EQ(0, sysiotest::in_child([&] {
                  int spool = kvoarSpoolOpen(dst.c_str());
                  return spool >= 0 && write(spool, "x", 1) == 1 ? 0 : 1;
              }));
    std::set<std::string> expected = before;
    expected.insert(held.substr(held.rfind('/') + 1));
    EXPECT_EQ(expected, envtest::listing(root + "/db"));
    close(holder);
    unlink(held.c_str());
    kvoarSpoolUseUnnamedFiles(old_unnamed);
}
