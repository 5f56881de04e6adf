// The database form of the library store: files as 8125-byte blocks in
// "lib.kdb", the header of our own, the wait for another holder and the SQL
// trace.
#include "kvoar.h"
#include "kvoar_db.h"
#include "kvoar_vfs.h"
#include "lockfile.h"
#include "msg.h"
#include "sys.h"
#include "sysio_faults.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <iterator>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string make_tempdir()
{
    char tmpl[] = "/tmp/kvoar_db_XXXXXX";
    const char *d = mkdtemp(tmpl);
    return d ? d : "";
}

struct DbLib : ::testing::Test {
    std::string root, lib;
    void SetUp() override
    {
        root = make_tempdir();
        lib = root + "/lib";
        ASSERT_EQ(0, system(("mkdir -p " + lib + " && touch " + lib + "/_info").c_str()));
    }
    void TearDown() override
    {
        dbclose_all();
        system(("rm -rf " + root).c_str());
    }
    std::string path(const std::string &unit, const std::string &file) const
    {
        return lib + "/" + unit + "/" + file;
    }
};

std::vector<unsigned char> pattern(size_t n, unsigned seed = 1)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (unsigned char)((i * 131 + seed * 7 + i / 8125) & 0xff);
    return v;
}

int close_handle(KvoarDbHandle *h)
{
    int rc = dbclose_file(h);
    kvoar_db_free(h);
    return rc;
}

void write_file(const std::string &p, const std::vector<unsigned char> &data,
                uint32_t flags = KVOAR_WRITE)
{
    KvoarDbHandle *h = kvoar_db_open(p.c_str(), flags, nullptr);
    ASSERT_NE(nullptr, h);
    if (!data.empty()) {
        ASSERT_EQ(1, kvoar_db_write(h, data.data(), (int)data.size(), 1));
    }
    ASSERT_EQ(0, close_handle(h));
}

std::vector<unsigned char> read_file(const std::string &p)
{
    std::vector<unsigned char> out;
    KvoarDbHandle *h = kvoar_db_open(p.c_str(), KVOAR_READ, nullptr);
    EXPECT_NE(nullptr, h);
    if (!h)
        return out;
    unsigned char buf[3000];
    int n;
    while ((n = kvoar_db_read(h, buf, 1, sizeof buf)) > 0)
        out.insert(out.end(), buf, buf + n);
    EXPECT_TRUE(kvoar_db_eof(h));
    close_handle(h);
    return out;
}

// Runs one query on the closed library database through our file layer.
std::vector<std::vector<long long>> query(const std::string &lib, const std::string &sql)
{
    dbclose_all();
    std::vector<std::vector<long long>> rows;
    sqlite3 *db = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_open_v2((lib + "/lib.kdb").c_str(), &db, SQLITE_OPEN_READONLY,
                                         KVOAR_VFS_NAME));
    sqlite3_stmt *st = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr))
        << sqlite3_errmsg(db);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        std::vector<long long> row;
        for (int i = 0; i < sqlite3_column_count(st); i++)
            row.push_back(sqlite3_column_int64(st, i));
        rows.push_back(row);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

TEST_F(DbLib, FilesOfEverySizeReadBackExactly)
{
    // size, blocks stored
    const struct {
        size_t size;
        int blocks;
    } cases[] = {
        {0, 0}, {1, 1}, {8125, 1}, {8126, 2}, {20000, 3},
    };
    for (auto &c : cases) {
        std::string p = path("u", "f" + std::to_string(c.size));
        auto data = pattern(c.size, (unsigned)c.size);
        write_file(p, data);
        EXPECT_EQ(data, read_file(p)) << c.size;
        EXPECT_EQ((int64_t)c.size, kvoar_db_file_size(p.c_str()));
        auto rows = query(lib, "SELECT d.size, count(b.seq), max(length(b.file)) FROM directory d"
                               " LEFT JOIN blocks b ON b.fileid = d.fileid WHERE d.name = 'f" +
                                   std::to_string(c.size) + "' GROUP BY d.fileid");
        ASSERT_EQ(1u, rows.size());
        EXPECT_EQ((long long)c.size, rows[0][0]);
        EXPECT_EQ(c.blocks, rows[0][1]) << c.size;
    }
}

TEST_F(DbLib, WritesInPiecesAcrossBlockEnds)
{
    std::string p = path("u", "pieces");
    auto data = pattern(30000);
    KvoarDbHandle *h = kvoar_db_open(p.c_str(), KVOAR_WRITE, nullptr);
    ASSERT_NE(nullptr, h);
    for (size_t off = 0; off < data.size(); off += 999) {
        int n = (int)std::min<size_t>(999, data.size() - off);
        ASSERT_EQ(n, kvoar_db_write(h, data.data() + off, 1, n));
    }
    ASSERT_EQ(0, close_handle(h));
    EXPECT_EQ(data, read_file(p));
    EXPECT_EQ(30000, kvoar_db_file_size(p.c_str()));
}

TEST_F(DbLib, AppendKeepsEveryByteWhateverTheFlags)
{
    for (uint32_t flags : {uint32_t(KVOAR_WRITE | KVOAR_APPEND), uint32_t(KVOAR_APPEND),
                           uint32_t(KVOAR_READ | KVOAR_WRITE | KVOAR_APPEND)}) {
        std::string p = path("u", "app" + std::to_string(flags));
        auto first = pattern(8126, 3);
        write_file(p, first);
        auto more = pattern(9000, 4);
        write_file(p, more, flags);
        auto want = first;
        want.insert(want.end(), more.begin(), more.end());
        EXPECT_EQ(want, read_file(p)) << flags;
        EXPECT_EQ((int64_t)want.size(), kvoar_db_file_size(p.c_str()));
    }
    // Appending nothing leaves the file as it was.
    std::string p = path("u", "app_none");
    auto data = pattern(8126, 5);
    write_file(p, data);
    write_file(p, {}, KVOAR_WRITE | KVOAR_APPEND);
    EXPECT_EQ(data, read_file(p));
}

TEST_F(DbLib, RewriteReplacesTheRowAndDropsItsOldBlocks)
{
    std::string p = path("u", "again");
    write_file(p, pattern(20000));
    write_file(p, pattern(100, 9));
    EXPECT_EQ(pattern(100, 9), read_file(p));
    // No block outlives its directory row.
    auto orphans = query(lib, "SELECT count(*) FROM blocks WHERE fileid NOT IN"
                              " (SELECT fileid FROM directory)");
    EXPECT_EQ(0, orphans[0][0]);
    EXPECT_EQ(1, query(lib, "SELECT count(*) FROM blocks")[0][0]);

    // Opening an existing file for writing and closing it leaves it empty.
    write_file(p, {});
    auto rows = query(lib, "SELECT size, (SELECT count(*) FROM blocks) FROM directory");
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(0, rows[0][0]);
    EXPECT_EQ(0, rows[0][1]);
}

TEST_F(DbLib, HeaderOnDiskIsOursAndForeignFilesAreRefused)
{
    write_file(path("u", "f"), pattern(10));
    dbclose_all();
    std::ifstream in(lib + "/lib.kdb", std::ios::binary);
    char hdr[16];
    in.read(hdr, 16);
    EXPECT_EQ(std::string("Tarvenix dbg 1 \0", 16), std::string(hdr, 16));

    // The stock tool does not take our file for a database.
    std::string cmd = "sqlite3 " + lib + "/lib.kdb 'SELECT count(*) FROM directory;' 2>&1";
    FILE *f = popen(cmd.c_str(), "r");
    char out[512] = {0};
    fread(out, 1, sizeof out - 1, f);
    int st = pclose(f);
    EXPECT_NE(0, st);
    EXPECT_NE(nullptr, strstr(out, "not a database")) << out;

    // And we do not take a standard database for a library database.
    std::string other = root + "/other";
    ASSERT_EQ(0, system(("mkdir -p " + other + " && touch " + other + "/_info && sqlite3 " + other +
                         "/lib.kdb 'CREATE TABLE t(x);'")
                            .c_str()));
    testing::internal::CaptureStdout();
    EXPECT_EQ(nullptr, GetDbInfo(other.c_str()));
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos,
              printed.find("DATABASE ERROR: GetDbInfo(): file is not a database"))
        << printed;
}

TEST_F(DbLib, NewDatabaseHasTablesAndTrigger)
{
    ASSERT_NE(nullptr, GetDbInfo(lib.c_str()));
    dbclose_all();
    sqlite3 *db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2((lib + "/lib.kdb").c_str(), &db, SQLITE_OPEN_READONLY,
                                         KVOAR_VFS_NAME));
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db,
                                            "SELECT type || ':' || name FROM sqlite_master"
                                            " WHERE name NOT LIKE 'sqlite_%' ORDER BY name",
                                            -1, &st, nullptr));
    std::vector<std::string> names;
    while (sqlite3_step(st) == SQLITE_ROW)
        names.push_back((const char *)sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &st, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(st));
    EXPECT_EQ(8192, sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    EXPECT_EQ((std::vector<std::string>{"table:blocks", "trigger:delete_fileid_blocks",
                                        "table:directory"}),
              names);
}

TEST_F(DbLib, MoveRenamesTheRowOnly)
{
    std::string a = path("u", "a"), b = path("v", "b");
    write_file(a, pattern(9000));
    auto before = query(lib, "SELECT fileid, (SELECT count(*) FROM blocks) FROM directory");
    ASSERT_EQ(0, kvoar_db_copy(b.c_str(), a.c_str(), 1, nullptr));
    auto after = query(lib, "SELECT fileid, (SELECT count(*) FROM blocks) FROM directory"
                            " WHERE duname = 'v' AND name = 'b'");
    ASSERT_EQ(1u, after.size());
    EXPECT_EQ(before, after);
    EXPECT_EQ(-1, kvoar_db_access(a.c_str()));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(pattern(9000), read_file(b));
}

TEST_F(DbLib, CopyKeepsTheSourceAndRefusesItself)
{
    std::string a = path("u", "a"), c = path("w", "c");
    write_file(a, pattern(17000));
    ASSERT_EQ(0, kvoar_db_copy(c.c_str(), a.c_str(), 0, nullptr));
    EXPECT_EQ(pattern(17000), read_file(c));
    EXPECT_EQ(pattern(17000), read_file(a));
    for (int move : {0, 1}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(-1, kvoar_db_copy(a.c_str(), a.c_str(), move, nullptr));
        EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("same file"));
        EXPECT_EQ(pattern(17000), read_file(a));
    }
    int missing = 0;
    EXPECT_EQ(7, kvoar_db_copy(c.c_str(), path("u", "nothing").c_str(), 0, &missing));
    EXPECT_EQ(1, missing);
}

// A file whose blocks are not what its row says (one missing, one extra,
// one of the wrong length, one out of its place, a size that does not
// match) is damaged: a reading handle and a copy to another database both
// refuse it, with the damage as the reason (errno EBADMSG), and the copy
// stores nothing.  The file as written reads back whole.
TEST_F(DbLib, BlocksThatAreNotWhatTheRowSaysAreRefused)
{
    const char *changes[] = {
        "DELETE FROM blocks WHERE seq=0",
        "DELETE FROM blocks WHERE seq=2",
        "DELETE FROM blocks WHERE seq=3",
        "INSERT INTO blocks (fileid,seq,file) SELECT fileid,4,x'00' FROM blocks WHERE seq=0",
        "UPDATE blocks SET file=substr(file,1,100) WHERE seq=1",
        "UPDATE blocks SET file=file||x'00' WHERE seq=3",
        "UPDATE blocks SET seq=7 WHERE seq=3",
        "UPDATE directory SET size=size+1",
        "UPDATE directory SET size=size-5625",
    };
    msg_init(0);
    const std::vector<unsigned char> data = pattern(3 * 8125 + 5625);
    int n = 0;
    for (const char *change : changes) {
        SCOPED_TRACE(change);
        std::string f = path("u" + std::to_string(n), "f"),
                    copy = path("c" + std::to_string(n), "f");
        n++;
        write_file(f, data);
        ASSERT_EQ(data, read_file(f));
        dbclose_all();
        {
            sqlite3 *db = nullptr;
            ASSERT_EQ(SQLITE_OK, sqlite3_open_v2((lib + "/lib.kdb").c_str(), &db,
                                                 SQLITE_OPEN_READWRITE, KVOAR_VFS_NAME));
            // Only the file of this row's unit is changed.
            std::string unit = "duname='u" + std::to_string(n - 1) + "'";
            std::string sql = strncmp(change, "UPDATE directory", 16) == 0
                                  ? std::string(change) + " WHERE " + unit + ";"
                                  : std::string(change) +
                                        " AND fileid=(SELECT fileid FROM directory WHERE " + unit +
                                        ");";
            ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr))
                << sqlite3_errmsg(db);
            EXPECT_EQ(1, sqlite3_changes(db));
            sqlite3_close(db);
        }
        testing::internal::CaptureStderr();
        KvoarDbHandle *h = kvoar_db_open(f.c_str(), KVOAR_READ, nullptr);
        std::vector<unsigned char> got;
        bool refused = !h;
        if (h) {
            unsigned char buf[3000];
            int r;
            while ((r = kvoar_db_read(h, buf, 1, sizeof buf)) > 0)
                got.insert(got.end(), buf, buf + r);
            refused = r < 0 && !kvoar_db_eof(h) && kvoar_db_error(h) != 0;
            close_handle(h);
        }
        EXPECT_TRUE(refused) << got.size() << " bytes read";
        int missing = 0;
        errno = 0;
        EXPECT_EQ(8, kvoar_db_copy(copy.c_str(), f.c_str(), 0, &missing));
        EXPECT_EQ(EBADMSG, errno);
        EXPECT_EQ(0, missing);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, said.find("is damaged: ")) << said;
        EXPECT_EQ(-1, kvoar_db_access(copy.c_str()));
    }
}

TEST_F(DbLib, UnitsExistWhileAFileDoes)
{
    EXPECT_EQ(-1, kvoar_db_access((lib + "/u").c_str()));
    write_file(path("u", "one"), pattern(5));
    write_file(path("u", "two"), pattern(9000));
    EXPECT_EQ(0, kvoar_db_access((lib + "/u").c_str()));
    EXPECT_EQ(0, kvoar_db_access(path("u", "two").c_str()));
    EXPECT_EQ(0, kvoar_db_rename_unit((lib + "/u").c_str(), (lib + "/n").c_str()));
    EXPECT_EQ(pattern(9000), read_file(path("n", "two")));
    EXPECT_EQ(0, kvoar_db_delete_unit((lib + "/n").c_str()));
    EXPECT_EQ(-1, kvoar_db_access((lib + "/n").c_str()));
    EXPECT_EQ(0, query(lib, "SELECT count(*) FROM blocks")[0][0]);
}

TEST_F(DbLib, SeekTellTruncateAndLineReads)
{
    std::string p = path("u", "lines");
    std::string text;
    for (int i = 0; i < 2000; i++)
        text += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    write_file(p, std::vector<unsigned char>(text.begin(), text.end()));

    KvoarDbHandle *h = kvoar_db_open(p.c_str(), KVOAR_READ, nullptr);
    ASSERT_NE(nullptr, h);
    char buf[64];
    ASSERT_NE(nullptr, kvoar_db_fgets(buf, sizeof buf, h));
    EXPECT_STREQ("line 0\n", buf);
    ASSERT_NE(nullptr, kvoar_db_fgets(buf, sizeof buf, h));
    EXPECT_STREQ("line 1\r", buf);
    ASSERT_EQ(0, kvoar_db_seek(h, 10000, 0));
    EXPECT_EQ(10000, kvoar_db_tell(h));
    EXPECT_EQ((unsigned char)text[10000], kvoar_db_getc(h));
    ASSERT_EQ(0, kvoar_db_seek(h, 8125, 0));
    EXPECT_EQ((unsigned char)text[8125], kvoar_db_getc(h));
    EXPECT_EQ('Z', kvoar_db_ungetc('Z', h));
    EXPECT_EQ('Z', kvoar_db_getc(h));
    ASSERT_EQ(0, kvoar_db_seek(h, 8125, 0));
    EXPECT_EQ((unsigned char)text[8124], kvoar_db_ungetc((unsigned char)text[8124], h));
    EXPECT_EQ(8124, kvoar_db_tell(h));
    ASSERT_EQ(0, kvoar_db_seek(h, -1, 2));
    EXPECT_EQ('\n', kvoar_db_getc(h));
    EXPECT_EQ(-1, kvoar_db_getc(h));
    EXPECT_TRUE(kvoar_db_eof(h));
    EXPECT_EQ(-1, kvoar_db_seek(h, 0, 7));
    close_handle(h);

    // Truncation cuts blocks and the row's size, and grows with zeros.
    h = kvoar_db_open(p.c_str(), KVOAR_READ | KVOAR_WRITE | KVOAR_APPEND, nullptr);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(0, kvoar_db_truncate(h, 9000));
    ASSERT_EQ(0, close_handle(h));
    EXPECT_EQ(std::vector<unsigned char>(text.begin(), text.begin() + 9000), read_file(p));
    EXPECT_EQ(9000, kvoar_db_file_size(p.c_str()));
    h = kvoar_db_open(p.c_str(), KVOAR_WRITE | KVOAR_APPEND, nullptr);
    ASSERT_EQ(0, kvoar_db_truncate(h, 17000));
    ASSERT_EQ(0, close_handle(h));
    auto grown = read_file(p);
    ASSERT_EQ(17000u, grown.size());
    EXPECT_EQ(std::vector<unsigned char>(8000, 0),
              std::vector<unsigned char>(grown.begin() + 9000, grown.end()));
}

TEST_F(DbLib, ExclusiveOpenOfAnExistingFile)
{
    write_file(path("u", "x"), pattern(3));
    errno = 0;
    EXPECT_EQ(nullptr,
              kvoar_db_open(path("u", "x").c_str(), KVOAR_WRITE | KVOAR_EXCLUSIVE, nullptr));
    EXPECT_EQ(EEXIST, errno);
    int fallback = 0;
    EXPECT_EQ(nullptr, kvoar_db_open(path("u", "none").c_str(), KVOAR_READ, &fallback));
    EXPECT_EQ(1, fallback);
}

// A database whose write lock another process holds (a transaction of its
// own) is read at once, and written once the holder lets it go: the wait
// for the write lock goes as a library lock's, the holder reported after
// the first try and every fifth try after, the wait given up after the
// last try.
TEST_F(DbLib, AnotherProcessWritingTheDatabaseIsWaitedFor)
{
    write_file(path("u", "f"), pattern(10));
    dbclose_all();
    for (int give_up : {0, 1}) {
        SCOPED_TRACE(give_up ? "given up" : "waited for");
        int go[2], held[2];
        ASSERT_EQ(0, pipe(go));
        ASSERT_EQ(0, pipe(held));
        pid_t holder = fork();
        if (holder == 0) {
            DbInfo *info = GetDbInfo(lib.c_str());
            char c = info && dbbegin_transaction(info) == 0 ? 'h' : 'x';
            if (write(held[1], &c, 1) != 1 || read(go[0], &c, 1) != 1)
                _exit(1);
            _exit(dbend_transaction(info) == 0 ? 0 : 2);
        }
        char c = 0;
        ASSERT_EQ(1, read(held[0], &c, 1));
        ASSERT_EQ('h', c);
        int old_wait = lockwait_set_wait_ms(give_up ? 0 : 100);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(pattern(10) == read_file(path("u", "f")));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
        std::thread release;
        if (!give_up)
            release = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1200));
                ASSERT_EQ(1, write(go[1], "g", 1));
            });
        testing::internal::CaptureStdout();
        t0 = std::chrono::steady_clock::now();
        DbInfo *info = GetDbInfo(lib.c_str());
        int begun = info ? dbbegin_transaction(info) : -2;
        auto waited = std::chrono::steady_clock::now() - t0;
        std::string said = testing::internal::GetCapturedStdout();
        lockwait_set_wait_ms(old_wait);
        if (give_up)
            ASSERT_EQ(1, write(go[1], "g", 1));
        else
            release.join();
        int st = -1;
        waitpid(holder, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        close(go[0]), close(go[1]), close(held[0]), close(held[1]);
        std::string waiting = "-- Waiting for lock by \"" + std::string(sys_user_name()) + "@" +
                              sys_host_name() + ", pid = " + std::to_string((int)holder) +
                              "\". Lockfile is \"" + root + "/lib/lib.kdb\".\n";
        size_t reports = 0;
        for (size_t at = said.find(waiting); at != std::string::npos;
             at = said.find(waiting, at + 1))
            reports++;
        if (give_up) {
            EXPECT_EQ(-1, begun);
            EXPECT_EQ(200u, reports) << said.substr(0, 400);
            EXPECT_NE(said.find("-- Giving up waiting on lock. Lockfile is \"" + root +
                                "/lib/lib.kdb\".\n"),
                      std::string::npos);
            EXPECT_NE(said.find("DATABASE ERROR: dbbegin_transaction(): database is locked"),
                      std::string::npos)
                << said.substr(said.size() > 300 ? said.size() - 300 : 0);
        } else {
            ASSERT_EQ(0, begun) << said;
            EXPECT_GE(waited, std::chrono::milliseconds(1100));
            EXPECT_GE(reports, 1u) << said;
            EXPECT_EQ(0, dbend_transaction(info));
        }
        dbclose_all();
    }
}

// A child process that waits for a byte on a pipe before each step, and
// answers one when it has done the step before.
struct Other {
    int go[2] = {-1, -1}, done[2] = {-1, -1};
    pid_t pid = -1;
    template <typename Steps> explicit Other(Steps steps)
    {
        if (pipe(go) != 0 || pipe(done) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            int rc = steps([&] {
                char c = 'd';
                return write(done[1], &c, 1) == 1 && read(go[0], &c, 1) == 1;
            });
            _exit(rc);
        }
    }
    bool step_done()
    {
        char c;
        return read(done[0], &c, 1) == 1;
    }
    void next() { EXPECT_EQ(1, write(go[1], "g", 1)); }
    int finish()
    {
        int st = -1;
        waitpid(pid, &st, 0);
        for (int fd : {go[0], go[1], done[0], done[1]})
            close(fd);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
};

// Reads the rest of an open handle.
std::vector<unsigned char> rest_of(KvoarDbHandle *h, int *last = nullptr)
{
    std::vector<unsigned char> out;
    unsigned char buf[3000];
    int n;
    while ((n = kvoar_db_read(h, buf, 1, sizeof buf)) > 0)
        out.insert(out.end(), buf, buf + n);
    if (last)
        *last = n;
    return out;
}

// Once other is ready, opens p for reading and reads its first block, then
// lets other take its next step and gives it time to wait for this reader.
KvoarDbHandle *read_first_block(const std::string &p, Other &other, std::vector<unsigned char> *got)
{
    if (!other.step_done())
        return nullptr;
    KvoarDbHandle *h = kvoar_db_open(p.c_str(), KVOAR_READ, nullptr);
    got->resize(8000);
    if (!h || kvoar_db_read(h, got->data(), 1, 8000) != 8000)
        return nullptr;
    other.next();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return h;
}

// A file read in several blocks while another process rewrites it is read
// as it was: the writer commits once the reader has closed it.
TEST_F(DbLib, AReaderSeesOneStateOfItsFile)
{
    write_file(path("u", "f"), pattern(30000, 1));
    dbclose_all();
    Other writer([&](auto next) {
        if (!next())
            return 1;
        write_file(path("u", "f"), pattern(30000, 2));
        return testing::Test::HasFailure() ? 2 : 0;
    });
    std::vector<unsigned char> got;
    KvoarDbHandle *h = read_first_block(path("u", "f"), writer, &got);
    ASSERT_NE(nullptr, h);
    std::vector<unsigned char> more = rest_of(h);
    got.insert(got.end(), more.begin(), more.end());
    EXPECT_TRUE(got == pattern(30000, 1));
    close_handle(h);
    dbclose_all();
    EXPECT_EQ(0, writer.finish());
    EXPECT_TRUE(read_file(path("u", "f")) == pattern(30000, 2));
}

// A process that reads one database and waits for the write lock of
// another gives up its read lock first: the holder of the other, waiting
// to commit into the first, goes on, and so does the wait.  The reader
// then reads on when its file stayed as it was, and fails (never mixing two
// states) when it was rewritten meanwhile.  Waiting for a write lock out of
// the order of the file names while holding another is refused at once.
TEST_F(DbLib, WaitsBetweenTwoDatabasesEnd)
{
    std::string lib2 = root + "/lib2";
    ASSERT_EQ(0, system(("mkdir -p " + lib2 + " && touch " + lib2 + "/_info").c_str()));
    int old_wait = lockwait_set_wait_ms(100);
    for (const char *target : {"g", "f"}) {
        SCOPED_TRACE(target);
        write_file(path("u", "f"), pattern(30000, 1));
        write_file(path("u", "g"), pattern(10, 1));
        write_file(lib2 + "/u/x", pattern(10, 1));
        dbclose_all();
        // It holds lib2, then writes into lib while it still does.
        Other other([&](auto next) {
            DbInfo *info = GetDbInfo(lib2.c_str());
            if (!info || dbbegin_transaction(info) != 0 || !next())
                return 1;
            write_file(path("u", target), pattern(20000, 3));
            return dbend_transaction(info) == 0 && !testing::Test::HasFailure() ? 0 : 2;
        });
        std::vector<unsigned char> got;
        KvoarDbHandle *h = read_first_block(path("u", "f"), other, &got);
        ASSERT_NE(nullptr, h);
        testing::internal::CaptureStdout();
        auto t0 = std::chrono::steady_clock::now();
        DbInfo *info2 = GetDbInfo(lib2.c_str());
        ASSERT_NE(nullptr, info2);
        EXPECT_EQ(0, dbbegin_transaction(info2));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
        int last = 0;
        std::vector<unsigned char> more = rest_of(h, &last);
        std::string said = testing::internal::GetCapturedStdout();
        got.insert(got.end(), more.begin(), more.end());
        if (*target == 'g') {
            EXPECT_TRUE(got == pattern(30000, 1)) << said;
        } else {
            EXPECT_EQ(-1, last);
            EXPECT_NE(said.find("DATABASE ERROR: kvoarRead(): \"" + path("u", "f") +
                                "\" was changed while it was read"),
                      std::string::npos)
                << said;
        }
        close_handle(h);
        EXPECT_EQ(0, dbend_transaction(info2));
        dbclose_all();
        EXPECT_EQ(0, other.finish());
    }

    Other holder([&](auto next) {
        DbInfo *info = GetDbInfo(lib.c_str());
        return info && dbbegin_transaction(info) == 0 && next() ? 0 : 1;
    });
    ASSERT_TRUE(holder.step_done());
    DbInfo *later = GetDbInfo(lib2.c_str()), *earlier = GetDbInfo(lib.c_str());
    ASSERT_TRUE(later && earlier);
    ASSERT_EQ(0, dbbegin_transaction(later));
    testing::internal::CaptureStdout();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, dbbegin_transaction(earlier));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("-- Giving up waiting on lock. Lockfile is \"" + lib + "/lib.kdb\"."),
              std::string::npos)
        << said;
    EXPECT_EQ(0, dbend_transaction(later));
    holder.next();
    EXPECT_EQ(0, holder.finish());
    lockwait_set_wait_ms(old_wait);
}

// A database removed while a process has it open is not written into (what
// went in would be lost with the file).
TEST_F(DbLib, ARemovedDatabaseIsNotWrittenInto)
{
    write_file(path("u", "f"), pattern(10));
    ASSERT_EQ(0, rename((lib + "/lib.kdb").c_str(), (root + "/old.kdb").c_str()));
    testing::internal::CaptureStdout();
    EXPECT_EQ(nullptr, kvoar_db_open(path("u", "g").c_str(), KVOAR_WRITE, nullptr));
    EXPECT_NE(kvoar_db_access(path("u", "f").c_str()), 0);
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("** DATABASE ERROR: kvoarOpen(): disk I/O error"), std::string::npos)
        << said;
}

// A reader (or a deletion) never makes a database: one that went after this process had
// the library open (a closed record, a handle reading whose record was
// closed) is not there for it, and neither is the target of a dangling link
// named "lib.kdb"; a link to a database elsewhere is read through, and a
// writer at a dangling link makes its target, the link kept, as the archive
// form does.
TEST_F(DbLib, AReaderMakesNoDatabase)
{
    const std::string kdb = lib + "/lib.kdb", target = root + "/elsewhere.kdb";
    struct Row {
        const char *what;
        bool link; // lib.kdb a dangling link to target
    } rows[] = {{"the database removed", false}, {"a dangling link in its place", true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        write_file(path("u", "f"), pattern(10));
        KvoarDbHandle *h = kvoar_db_open(path("u", "f").c_str(), KVOAR_READ, nullptr);
        ASSERT_NE(nullptr, h);
        dbclose_library(lib.c_str());
        ASSERT_EQ(0, unlink(kdb.c_str()));
        if (row.link) {
            ASSERT_EQ(0, symlink(target.c_str(), kdb.c_str()));
        }
        testing::internal::CaptureStdout();
        errno = 0;
        EXPECT_EQ(-1, kvoar_db_access(path("u", "f").c_str()));
        EXPECT_EQ(ENOENT, errno);
        errno = 0;
        EXPECT_EQ(nullptr, kvoar_db_open(path("u", "f").c_str(), KVOAR_READ, nullptr));
        EXPECT_EQ(ENOENT, errno);
        EXPECT_EQ(-1, kvoar_db_file_size(path("u", "f").c_str()));
        // Nor does a change of what is not there.
        errno = 0;
        EXPECT_EQ(-1, kvoar_db_delete_file(path("u", "f").c_str()));
        EXPECT_EQ(ENOENT, errno);
        errno = 0;
        EXPECT_EQ(-1, kvoar_db_touch(path("u", "f").c_str()));
        EXPECT_EQ(ENOENT, errno);
        EXPECT_EQ(0, kvoar_db_delete_unit((lib + "/u").c_str()));
        unsigned char c;
        EXPECT_LE(kvoar_db_read(h, &c, 1, 1), 0);
        close_handle(h);
        testing::internal::GetCapturedStdout();
        struct stat st;
        EXPECT_EQ(row.link ? 0 : -1, lstat(kdb.c_str(), &st)) << "a database was made";
        EXPECT_EQ(-1, lstat(target.c_str(), &st)) << "the link's target was made";
        if (!row.link)
            continue;
        // A writer makes the target and keeps the link; readers read through it.
        write_file(path("u", "g"), pattern(20));
        EXPECT_EQ(0, lstat(kdb.c_str(), &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(0, stat(target.c_str(), &st));
        dbclose_all();
        EXPECT_EQ(pattern(20), read_file(path("u", "g")));
    }
}

TEST_F(DbLib, TraceSqlPrintsTimeLines)
{
    for (const char *value : {"1", "0"}) {
        dbclose_all();
        setenv("KVO_TRACE_SQL", value, 1);
        testing::internal::CaptureStdout();
        write_file(path("u", std::string("t") + value), pattern(9000));
        std::string out = testing::internal::GetCapturedStdout();
        unsetenv("KVO_TRACE_SQL");
        if (*value == '1') {
            EXPECT_EQ(0u, out.find(" TIME: ")) << out;
            EXPECT_NE(
                std::string::npos,
                out.find(
                    " SQL: INSERT OR REPLACE INTO blocks (fileid,seq,file) VALUES (?,?,?);\n"));
        } else {
            EXPECT_EQ("", out);
        }
    }
}

TEST_F(DbLib, HandlesSurviveCloseAll)
{
    std::string p = path("u", "long");
    KvoarDbHandle *h = kvoar_db_open(p.c_str(), KVOAR_WRITE, nullptr);
    ASSERT_NE(nullptr, h);
    auto data = pattern(12000);
    ASSERT_EQ(1, kvoar_db_write(h, data.data(), 6000, 1));
    dbclose_all();
    ASSERT_EQ(1, kvoar_db_write(h, data.data() + 6000, 6000, 1));
    ASSERT_EQ(0, close_handle(h));
    EXPECT_EQ(data, read_file(p));
}

} // namespace

namespace {

std::string slurp(const std::string &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const std::string &p, const std::string &bytes)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A library database of ten files, and one more file written into it in
// one transaction, the database closed after.
struct DbRewrite : DbLib {
    std::string kdb, pristine;
    const std::vector<unsigned char> added = pattern(20000, 77);
    void SetUp() override
    {
        DbLib::SetUp();
        for (int i = 0; i < 10; i++)
            write_file(path("u" + std::to_string(i), "f.dat"), pattern(i * 3000 + 1, i));
        dbclose_all();
        kdb = lib + "/lib.kdb";
        pristine = slurp(kdb);
    }
    void restore() const
    {
        spit(kdb, pristine);
        unlink((kdb + "-journal").c_str());
    }
    // 0 when the file was written and committed.
    int add() const
    {
        KvoarDbHandle *h = kvoar_db_open(path("new", "big.dat").c_str(), KVOAR_WRITE, nullptr);
        if (!h)
            return 1;
        bool ok = kvoar_db_write(h, added.data(), (int)added.size(), 1) == 1;
        ok = close_handle(h) == 0 && ok;
        dbclose_all();
        return ok ? 0 : 2;
    }
    // The ten files are there as they were (an open rolls back what a
    // failure or a crash cut short); the new one whole or not at all.
    // Results: whether it is there.
    bool check(const std::string &how)
    {
        SCOPED_TRACE(how);
        for (int i = 0; i < 10; i++)
            EXPECT_TRUE(pattern(i * 3000 + 1, i) ==
                        read_file(path("u" + std::to_string(i), "f.dat")))
                << i;
        bool there = kvoar_db_access(path("new", "big.dat").c_str()) == 0;
        if (there) {
            EXPECT_TRUE(added == read_file(path("new", "big.dat")));
        }
        dbclose_all();
        return there;
    }
    bool journal_left() const { return access((kdb + "-journal").c_str(), F_OK) == 0; }
};

} // namespace

// Each write, truncation and sync of the transaction fails in turn: the
// write is refused with a message and the database keeps its old bytes,
// with no journal left (SQLite's commit point, the journal's removal,
// follows every call).
TEST_F(DbRewrite, EveryFailedCallLeavesTheOldBytes)
{
    sysiotest::arm();
    ASSERT_EQ(0, add());
    int calls = sysiotest::disarm();
    ASSERT_GT(calls, 3);
    int committed_from = 0;
    for (int n = 1; n <= calls; n++) {
        restore();
        testing::internal::CaptureStdout();
        sysiotest::arm(n, n % 2 ? EIO : ENOSPC);
        int rc = add();
        sysiotest::disarm();
        std::string said = testing::internal::GetCapturedStdout();
        if (check("call " + std::to_string(n) + " failed")) {
            if (!committed_from)
                committed_from = n;
            continue;
        }
        EXPECT_EQ(0, committed_from) << "call " << n << " undid a commit";
        EXPECT_NE(0, rc) << "call " << n;
        EXPECT_NE(said.find("DATABASE ERROR"), std::string::npos) << "call " << n << ": " << said;
        EXPECT_TRUE(pristine == slurp(kdb)) << "call " << n << ": " << said;
        EXPECT_FALSE(journal_left()) << "call " << n;
    }
    // The commit point is the removal of the journal, which comes after
    // every call of the table.
    EXPECT_EQ(0, committed_from);
}

// The same write killed before each of its calls, and cut short by a full
// disk at several sizes: the next open rolls a cut transaction back, so
// the database holds the old files and the new one whole or not at all,
// and the next write goes in as on a sound database.
TEST_F(DbRewrite, CrashesAndAFullDiskLoseNothing)
{
    sysiotest::arm();
    ASSERT_EQ(0, add());
    int calls = sysiotest::disarm();
    auto again = [&](const std::string &how) {
        SCOPED_TRACE(how);
        if (!check(how)) {
            EXPECT_TRUE(pristine == slurp(kdb));
        }
        ASSERT_EQ(0, add());
        EXPECT_TRUE(check(how + ", written again"));
        EXPECT_FALSE(journal_left());
    };
    for (int n = 1; n <= calls; n++) {
        restore();
        int end = sysiotest::in_child([&] {
            sysiotest::arm(n, 0, false, true);
            return add();
        });
        EXPECT_EQ(128 + SIGKILL, end) << "call " << n;
        again("killed before call " + std::to_string(n));
    }
    for (size_t room : {0, 4096, 8192, 16384}) {
        restore();
        int end = sysiotest::in_child([&] {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim = {pristine.size() + room, pristine.size() + room};
            setrlimit(RLIMIT_FSIZE, &lim);
            return add();
        });
        EXPECT_TRUE(end > 0 && end < 128) << "room " << room << ": " << end;
        again("disk full after " + std::to_string(room) + " bytes");
    }
}

namespace {

// The files of one held transaction: three new ones in a unit and a
// rewrite of an old one (u0/f.dat), committed together.
struct DbHeld : DbRewrite {
    const std::vector<std::string> names{"new/a.dat", "new/b.dat", "new/c.dat", "u0/f.dat"};
    std::vector<unsigned char> bytes(size_t i) const { return pattern(9000 + i * 4000, 50 + i); }
    std::string at(size_t i) const { return lib + "/" + names[i]; }
    // 0 when every file was written and the transaction committed; the
    // files whose close answered 0 in *closed.
    int add_all(std::vector<bool> *closed = nullptr) const
    {
        DbInfo *info = GetDbInfo(lib.c_str());
        if (!info || dbbegin_transaction(info) != 0)
            return 1;
        bool ok = true;
        for (size_t i = 0; i < names.size(); i++) {
            KvoarDbHandle *h = kvoar_db_open(at(i).c_str(), KVOAR_WRITE, nullptr);
            bool done = h && kvoar_db_write(h, bytes(i).data(), (int)bytes(i).size(), 1) == 1;
            if (h && !done)
                kvoar_db_abandon(h);
            done = h && close_handle(h) == 0 && done;
            if (closed)
                (*closed)[i] = done;
            ok = ok && done;
        }
        int rc = dbend_transaction(info);
        dbclose_all();
        return ok && rc == 0 ? 0 : 2;
    }
    // What the database holds of them: 1 the new bytes, 0 absent (the old
    // bytes for the rewritten file); anything else fails the test.
    std::vector<bool> held(const std::string &how)
    {
        SCOPED_TRACE(how);
        std::vector<bool> there;
        for (size_t i = 0; i < names.size(); i++) {
            if (kvoar_db_access(at(i).c_str()) != 0) {
                there.push_back(false);
                EXPECT_NE(names[i], "u0/f.dat") << "the old file is gone";
                continue;
            }
            std::vector<unsigned char> now = read_file(at(i));
            there.push_back(now == bytes(i));
            if (!there.back()) {
                EXPECT_TRUE(names[i] == "u0/f.dat" && now == pattern(1, 0)) << names[i];
            }
        }
        for (int i = 1; i < 10; i++)
            EXPECT_TRUE(pattern(i * 3000 + 1, i) ==
                        read_file(path("u" + std::to_string(i), "f.dat")))
                << i;
        dbclose_all();
        return there;
    }
};

} // namespace

// Killed before each call of writing the transaction, the database holds
// all of its files or none, and the next open goes on as on a sound one.
// Failing at each call, as on a full disk or a faulty one: a committed
// transaction holds every file whose close said so and no other; a failed
// one (its end answers -1) holds none.  No file is ever half there.
TEST_F(DbHeld, FilesOfOneTransactionComeWholeOrNotAtAll)
{
    sysiotest::arm();
    ASSERT_EQ(0, add_all());
    int calls = sysiotest::disarm();
    std::vector<bool> all(names.size(), true), none(names.size(), false);
    EXPECT_EQ(all, held("written"));
    for (int n = 1; n <= calls; n++) {
        restore();
        int end = sysiotest::in_child([&] {
            sysiotest::arm(n, 0, false, true);
            return add_all();
        });
        EXPECT_EQ(128 + SIGKILL, end) << "call " << n;
        std::vector<bool> there = held("killed before call " + std::to_string(n));
        EXPECT_TRUE(there == all || there == none) << "call " << n;
        ASSERT_EQ(0, add_all());
        EXPECT_EQ(all, held("written again after call " + std::to_string(n)));
    }
    for (int n = 1; n <= calls; n++) {
        restore();
        std::vector<bool> closed(names.size());
        testing::internal::CaptureStdout();
        sysiotest::arm(n, n % 2 ? ENOSPC : EIO);
        int rc = add_all(&closed);
        sysiotest::disarm();
        std::string said = testing::internal::GetCapturedStdout();
        std::vector<bool> there = held("call " + std::to_string(n) + " failed");
        if (rc == 0)
            EXPECT_EQ(all, there) << "call " << n;
        else if (there != none) /* a failure after the commit point */
            EXPECT_EQ(closed, there) << "call " << n << ": " << said;
        else
            EXPECT_FALSE(journal_left()) << "call " << n << ": " << said;
    }
}
