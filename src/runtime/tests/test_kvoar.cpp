// The store's plain handles: every stream kind against the open flags,
// line reads, copies and moves between plain and gzip files, library paths.
#include "kvoar.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "env_test_support.h"
#include "msg.h"
#include "pool.h"

using envtest::FdCapture;
using envtest::read_file;
using envtest::ScratchDir;
using envtest::write_file;

namespace {

// The store formats its reports with the catalogue; programs start the
// message system first, and so do these tests.
struct MessagesUp : ::testing::Environment {
    void SetUp() override { msg_init(0); }
};
// The variable exists only so that registration happens during static initialisation, before the
// tests run. GoogleTest takes ownership of the object, so it must not be deleted here.
const auto *messages_up = ::testing::AddGlobalTestEnvironment(new MessagesUp);

const int kKinds[] = {STREAM_FD, STREAM_CFILE, STREAM_GZIP};

// Reads to the end of the data. gzread goes on through gzip members that follow one another and
// also passes plain text through unchanged, so a match here does not by itself prove that a file
// is compressed.
std::string gunzip_file(const std::string &path)
{
    gzFile gz = gzopen(path.c_str(), "rb");
    std::string s;
    char buf[4096];
    int n;
    while ((n = gzread(gz, buf, sizeof buf)) > 0)
        s.append(buf, n);
    gzclose(gz);
    return s;
}

// Returns the path so that a file can be made and named in one expression.
std::string gzip_text(const std::string &path, const std::string &text)
{
    gzFile gz = gzopen(path.c_str(), "wb");
    gzwrite(gz, text.data(), (unsigned)text.size());
    gzclose(gz);
    return path;
}

// What a file holds as the stream kind sees it.
std::string content(const std::string &path, int kind)
{
    return kind == STREAM_GZIP ? gunzip_file(path) : read_file(path);
}

// The counterpart of content: stores text in the form that the kind reads, so one test body serves
// plain and gzip files alike.
void put(const std::string &path, int kind, const std::string &text)
{
    if (kind == STREAM_GZIP)
        gzip_text(path, text);
    else
        write_file(path, text);
}

// Items of size 1 make the returned count a count of bytes. The loop ends both at the end of the
// data, with 0, and on a failure, with a negative number, so a caller that needs to know which one
// it was asks kvoarError afterwards.
std::string read_all(KvoarHandle *h)
{
    std::string s;
    char buf[64];
    int32_t n;
    while ((n = kvoarRead(h, buf, 1, sizeof buf)) > 0)
        s.append(buf, n);
    return s;
}

} // namespace

TEST(KvoarOpen, WriteOnlyTruncatesAppendKeepsForEveryKind)
{
    ScratchDir dir;
    for (int kind : kKinds) {
        SCOPED_TRACE(kind);
        // A file of its own for each kind, so plain text and gzip data do not meet under one name.
        std::string f = dir / ("w" + std::to_string(kind));
        put(f, kind, "old content\n");

        KvoarHandle *h = kvoarOpenStream(nullptr, f.c_str(), kind, KVOAR_WRITE, nullptr);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->flags & (KVOAR_READ | KVOAR_WRITE), KVOAR_WRITE);
        // The count returned is in items and not in bytes: one item of 4 bytes gives 1.
        EXPECT_EQ(kvoarWrite(h, "new\n", 4, 1), 1);
        EXPECT_EQ(kvoarClose(h, 0), 0);
        // The file is read only after the close, because buffered and compressed data reach it
        // completely only then.
        EXPECT_EQ(content(f, kind), "new\n");

        h = kvoarOpenStream(nullptr, f.c_str(), kind, KVOAR_WRITE | KVOAR_APPEND, nullptr);
        ASSERT_NE(h, nullptr);
        // Success is reported as 1, not as the number of characters, which would be 7 for "more 7"
        // and its newline.
        EXPECT_EQ(kvoarPrintf(h, "%s %d\n", "more", 7), 1);
        EXPECT_EQ(kvoarClose(h, 0), 0);
        // A gzip append adds a second member; zlib reads both in order.
        EXPECT_EQ(content(f, kind), "new\nmore 7\n");

        h = kvoarOpenStream(nullptr, f.c_str(), kind, KVOAR_READ, nullptr);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(read_all(h), "new\nmore 7\n");
        // Together these two checks show that read_all stopped at the end of the data and not
        // because of an error.
        EXPECT_NE(kvoarEof(h), 0);
        EXPECT_EQ(kvoarError(h), 0);
        EXPECT_EQ(kvoarClose(h, 0), 0);
    }
}

TEST(KvoarOpen, ReadWriteAndNoFlags)
{
    ScratchDir dir;
    std::string f = dir / "rw";
    // Read and write: created, written, read back after a seek.
    for (int kind : {STREAM_FD, STREAM_CFILE}) {
        KvoarHandle *h =
            kvoarOpenStream(nullptr, f.c_str(), kind, KVOAR_READ | KVOAR_WRITE, nullptr);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(kvoarWrite(h, "abcdef", 1, 6), 6);
        // The C library requires a seek or flush between writing to and reading from the same
        // stream, so this step is needed for STREAM_CFILE as well as for going back.
        EXPECT_EQ(kvoarSeek(h, 2, SEEK_SET), 0);
        EXPECT_EQ(kvoarTell(h), 2);
        char buf[8] = {};
        // Two items of two bytes from offset 2 give "cdef". The buffer starts zeroed, so the text
        // is terminated.
        EXPECT_EQ(kvoarRead(h, buf, 2, 2), 2);
        EXPECT_STREQ(buf, "cdef");
        EXPECT_EQ(kvoarTruncate(h, 3), 0);
        struct stat st;
        EXPECT_EQ(kvoarStat(h, &st), 0);
        EXPECT_EQ(st.st_size, 3);
        EXPECT_EQ(kvoarSync(h), 0);
        EXPECT_EQ(kvoarClose(h, 0), 0);
        // Each kind has to create the file itself, and the gzip case below checks that no file of
        // this name exists.
        unlink(f.c_str());
    }
    // zlib cannot read and write one stream: the open fails and makes nothing.
    {
        FdCapture err(2);
        EXPECT_EQ(
            kvoarOpenStream(nullptr, f.c_str(), STREAM_GZIP, KVOAR_READ | KVOAR_WRITE, nullptr),
            nullptr);
        EXPECT_NE(err.stop().find("Failed to open compressed file \"" + f + "\" in w+b mode."),
                  std::string::npos);
        EXPECT_FALSE(envtest::exists(f));
    }
    // No flags and no mode string read ("rb"); a mode string only adds flags.
    write_file(f, "x");
    KvoarHandle *h = kvoarOpenStream(nullptr, f.c_str(), STREAM_CFILE, 0, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(kvoarGetc(h), 'x');
    EXPECT_EQ(kvoarClose(h, 0), 0);
    // The mode string "a+" stands for read, write and append. The check below shows these added to
    // the quiet flag passed in the call, which is not lost.
    KvoarOpenOptions mode = {-1, -1, "a+"};
    h = kvoarOpenStream(nullptr, f.c_str(), STREAM_CFILE, KVOAR_QUIET, &mode);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->flags, KVOAR_QUIET | KVOAR_READ | KVOAR_WRITE | KVOAR_APPEND);
    EXPECT_EQ(kvoarClose(h, 0), 0);
}

TEST(KvoarOpen, ExclusiveFailsOnExistingFileForEveryKind)
{
    ScratchDir dir;
    for (int kind : kKinds) {
        SCOPED_TRACE(kind);
        std::string f = dir / ("x" + std::to_string(kind));
        // With no file there yet the exclusive open succeeds and creates it; the same call a
        // second time must fail.
        KvoarHandle *h =
            kvoarOpenStream(nullptr, f.c_str(), kind, KVOAR_WRITE | KVOAR_EXCLUSIVE, nullptr);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(kvoarWrite(h, "mine", 1, 4), 4);
        EXPECT_EQ(kvoarClose(h, 0), 0);

        FdCapture err(2);
        // Cleared first, so that the EEXIST seen below comes from this open.
        errno = 0;
        EXPECT_EQ(kvoarOpenStream(nullptr, f.c_str(), kind,
                                  KVOAR_WRITE | KVOAR_EXCLUSIVE | KVOAR_QUIET, nullptr),
                  nullptr);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(err.stop(), ""); // quiet
        // A plain write would have emptied the file. The old content shows that the refusal comes
        // before any truncation.
        EXPECT_EQ(content(f, kind), "mine");
    }
}

TEST(KvoarOpen, FailureReportsMessageSevenWithKindWordAndMode)
{
    ScratchDir dir;
    // The directory "none" does not exist, so creating the file fails just as reading it does,
    // both with the same system error text.
    std::string missing = dir / "none/x";
    struct Case {
        int kind;
        KvoarOpenFlags flags;
        // A format that takes the path. The word for the kind is empty for uncompressed files,
        // which leaves two blanks before "file". Descriptor streams name the mode in words, the
        // other two kinds by their mode string.
        const char *text;
    } cases[] = {
        {STREAM_FD, KVOAR_READ, "Failed to open  file \"%s\" in read mode."},
        {STREAM_FD, KVOAR_WRITE, "Failed to open  file \"%s\" in write mode."},
        {STREAM_FD, KVOAR_READ | KVOAR_WRITE, "Failed to open  file \"%s\" in read/write mode."},
        {STREAM_CFILE, KVOAR_READ, "Failed to open  file \"%s\" in rb mode."},
        {STREAM_CFILE, KVOAR_WRITE | KVOAR_APPEND, "Failed to open  file \"%s\" in ab mode."},
        {STREAM_GZIP, KVOAR_WRITE, "Failed to open compressed file \"%s\" in wb mode."},
    };
    for (const Case &c : cases) {
        FdCapture err(2);
        EXPECT_EQ(kvoarOpenStream(nullptr, missing.c_str(), c.kind, c.flags, nullptr), nullptr);
        char want[512];
        snprintf(want, sizeof want, c.text, missing.c_str());
        std::string got = err.stop();
        EXPECT_NE(got.find(want), std::string::npos) << got;
        EXPECT_NE(got.find("No such file or directory"), std::string::npos) << got;
    }
}

// A Fatal report has the one form that msg_emit gives it on standard error:
// prefix and text, no severity part; an Error keeps its severity word.
TEST(KvoarOpen, FatalReportsPrintWithoutTheSeverityPart)
{
    FdCapture err(2);
    // The number in parentheses in the output is the message number: 9 for the fatal report here
    // and 7 for the error after it.
    kvoarReport(MSGNO_WRITE_PROBLEM, 0, "library", "/x/_info");
    kvoarReport(MSGNO_OPEN_FAILED, 0, "library", "/x/_info", "write");
    std::string got = err.stop();
    EXPECT_EQ(got.find("** Fatal"), std::string::npos) << got;
    EXPECT_NE(got.find("(9) Problem while writing library file \"/x/_info\"."), std::string::npos)
        << got;
    EXPECT_NE(got.find("** Error: (7) Failed to open library file"), std::string::npos) << got;
}

TEST(KvoarStream, ReadLineOverMixedLineEnds)
{
    ScratchDir dir;
    for (int kind : kKinds) {
        SCOPED_TRACE(kind);
        std::string f = dir / ("l" + std::to_string(kind));
        std::string longline(300, 'q');
        // CR and LF each end a line, and a run of them counts as one end, so the empty lines do
        // not appear in the result. The line of 300 characters has to come back in one piece, and
        // "last" is returned although nothing ends it.
        put(f, kind, "a\r\n\r\nb\rc\n\n" + longline + "\r\nlast");
        KvoarHandle *h = kvoarOpenStream(nullptr, f.c_str(), kind, KVOAR_READ, nullptr);
        ASSERT_NE(h, nullptr);
        StrBuf line;
        dstr_init(&line, nullptr, nullptr, nullptr);
        std::vector<std::string> lines;
        while (kvoarReadLine(h, &line)) {
            lines.push_back(line.text);
            dstr_set(&line, "");
        }
        EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", longline, "last"}));
        dstr_free(&line);
        kvoarClose(h, 0);
    }
}

TEST(KvoarStream, FGetsKeepsNewlineAndResumesAfterIt)
{
    ScratchDir dir;
    std::string f = dir / "g";
    for (int kind : kKinds) {
        SCOPED_TRACE(kind);
        put(f, kind, "one\ntwo\nthree");
        KvoarHandle *h = kvoarOpenStream(nullptr, f.c_str(), kind, KVOAR_READ, nullptr);
        ASSERT_NE(h, nullptr);
        char buf[64];
        ASSERT_NE(kvoarFGets(buf, sizeof buf, h), nullptr);
        EXPECT_STREQ(buf, "one\n");
        ASSERT_NE(kvoarFGets(buf, sizeof buf, h), nullptr);
        EXPECT_STREQ(buf, "two\n");
        // A size of 3 leaves room for "th" and the NUL; the next call goes on with "ree" and
        // nothing is lost.
        ASSERT_NE(kvoarFGets(buf, 3, h), nullptr); // size - 1 characters at most
        EXPECT_STREQ(buf, "th");
        ASSERT_NE(kvoarFGets(buf, sizeof buf, h), nullptr);
        EXPECT_STREQ(buf, "ree");
        // The last line had no newline and was still returned; only the call after it answers
        // null.
        EXPECT_EQ(kvoarFGets(buf, sizeof buf, h), nullptr);
        kvoarClose(h, 0);
    }
}

TEST(KvoarStream, UngetcByKindAndNullArguments)
{
    ScratchDir dir;
    std::string f = dir / "u";
    for (int kind : kKinds) {
        put(f, kind, "xy");
        KvoarHandle *h = kvoarOpenStream(nullptr, f.c_str(), kind, KVOAR_READ, nullptr);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(kvoarGetc(h), 'x');
        // A descriptor stream cannot take a character back: it answers -1, and the next read goes
        // on with 'y'. The other two kinds return the same 'x' again.
        EXPECT_EQ(kvoarUngetc('x', h), kind == STREAM_FD ? -1 : 'x');
        EXPECT_EQ(kvoarGetc(h), kind == STREAM_FD ? 'y' : 'x');
        kvoarClose(h, 0);
    }
    // These reports go to standard output, unlike the open failures, which other tests capture on
    // standard error. The text is compared whole, and the one for kvoarRead differs from the rest
    // in its prefix.
    FdCapture out(1);
    char buf[4];
    EXPECT_EQ(kvoarRead(nullptr, buf, 1, 1), -1);
    EXPECT_EQ(kvoarWrite(nullptr, buf, 1, 1), -1);
    EXPECT_EQ(kvoarStat(nullptr, nullptr), -1);
    EXPECT_EQ(kvoarClose(nullptr, 0), -1);
    EXPECT_EQ(out.stop(), "** ERROR: kvoarRead(): Unexpected null archive or buffer\n"
                          "** INTERNAL ERROR: kvoarWrite(): Unexpected null archive or buffer\n"
                          "** INTERNAL ERROR: kvoarStat(): Unexpected null archive or buffer\n"
                          "** INTERNAL ERROR: kvoarClose(): null object encountered\n");
}

TEST(KvoarCopyStream, BetweenPlainAndGzipBothWays)
{
    ScratchDir dir;
    std::string text;
    // The lines add up to 70 + 720 + 8100 + 40000 = 48890 bytes.
    for (int i = 0; i < 5000; i++)
        text += "line " + std::to_string(i) + "\n"; // several blocks
    std::string plain = dir / "p.txt", gz = dir / "p.gz", back = dir / "back.txt";
    write_file(plain, text);

    KvoarHandle *in = kvoarOpen(plain.c_str(), KVOAR_READ, STORE_PLAIN, STREAM_FD, nullptr);
    KvoarHandle *out =
        kvoarOpen(gz.c_str(), KVOAR_WRITE | KVOAR_COMPRESSED, STORE_PLAIN, STREAM_CFILE, nullptr);
    ASSERT_TRUE(in && out);
    // The compressed flag overrides the stream kind passed in: STREAM_CFILE was asked for and
    // STREAM_GZIP is used.
    EXPECT_EQ(out->stream_kind, STREAM_GZIP);
    // A non-null start value shows that a successful copy sets the pointer to null itself. It
    // points to a literal and must not be freed.
    char *msg = (char *)"untouched";
    EXPECT_EQ(kvoarCopyStream(out, gz.c_str(), in, plain.c_str(), &msg, ""), 0);
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(kvoarClose(in, 0), 0);
    // Closing the output writes the end of the gzip stream, so it has to come before the file is
    // read.
    EXPECT_EQ(kvoarClose(out, 0), 0);
    EXPECT_EQ(gunzip_file(gz), text);
    // The size shows that the data really was compressed; gunzip_file would return uncompressed
    // text just the same.
    EXPECT_LT(read_file(gz).size(), text.size());

    in = kvoarOpenByKind(gz.c_str(), KVOAR_READ | KVOAR_COMPRESSED, STORE_PLAIN);
    out = kvoarOpenByKind(back.c_str(), KVOAR_WRITE, STORE_PLAIN);
    ASSERT_TRUE(in && out);
    EXPECT_EQ(kvoarCopyStream(out, back.c_str(), in, gz.c_str(), nullptr, ""), 0);
    kvoarClose(in, 0);
    kvoarClose(out, 0);
    EXPECT_EQ(read_file(back), text);

    // An empty source writes nothing and answers 0.
    write_file(plain, "");
    in = kvoarOpen(plain.c_str(), KVOAR_READ, STORE_PLAIN, STREAM_CFILE, nullptr);
    out = kvoarOpen(back.c_str(), KVOAR_WRITE, STORE_PLAIN, STREAM_CFILE, nullptr);
    // The destination still holds the text of the previous copy. It ends up empty because opening
    // for writing truncates it, although no byte is copied.
    EXPECT_EQ(kvoarCopyStream(out, back.c_str(), in, plain.c_str(), nullptr, ""), 0);
    kvoarClose(in, 0);
    kvoarClose(out, 0);
    EXPECT_EQ(read_file(back), "");
}

TEST(KvoarCopyStream, CorruptGzipSourceIsAReadFailure)
{
    ScratchDir dir;
    std::string text(100000, 'z');
    std::string gz = dir / "c.gz", dst = dir / "out";
    gzip_text(gz, text);
    // The file is taken as raw bytes, not through zlib, so that the compressed stream itself can
    // be cut.
    std::string bytes = read_file(gz);
    bytes.resize(bytes.size() / 2); // cut off the rest of the stream
    write_file(gz, bytes);
    KvoarHandle *in =
        kvoarOpen(gz.c_str(), KVOAR_READ | KVOAR_COMPRESSED, STORE_PLAIN, STREAM_CFILE, nullptr);
    KvoarHandle *out = kvoarOpen(dst.c_str(), KVOAR_WRITE, STORE_PLAIN, STREAM_CFILE, nullptr);
    ASSERT_TRUE(in && out);
    char *msg = nullptr;
    // 8 is the answer for a source that opens but cannot be read through, as opposed to 7 for a
    // failed open. The last argument supplies the word "compressed" in the message.
    EXPECT_EQ(kvoarCopyStream(out, dst.c_str(), in, gz.c_str(), &msg, "compressed"), 8);
    ASSERT_NE(msg, nullptr);
    EXPECT_NE(std::string(msg).find("Problem while reading compressed file \"" + gz + "\"."),
              std::string::npos);
    // The message text belongs to the caller, who frees it with mem_free.
    mem_free(msg);
    kvoarClose(in, 0);
    kvoarClose(out, 0);
}

TEST(KvoarCopy, CopyAndMoveWithCapturedText)
{
    ScratchDir dir;
    std::string src = dir / "lib/u/a.txt", dst = dir / "lib/v/b.txt";
    mkdir((dir / "lib").c_str(), 0755);
    mkdir((dir / "lib/u").c_str(), 0755);
    write_file(src, "payload\n");

    // A stale value shows that success sets the pointer to null, so a caller need not clear it
    // before each call.
    char *msg = (char *)"stale";
    EXPECT_EQ(kvoarCopy(dst.c_str(), STORE_PLAIN, src.c_str(), STORE_PLAIN, &msg, ""), 0);
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(read_file(dst), "payload\n"); // the missing unit directory was made

    std::string moved = dir / "lib/v/c.txt";
    // The move stays within the unit; the content arrives under the new name and the old name is
    // gone.
    EXPECT_EQ(kvoarMove(moved.c_str(), STORE_PLAIN, dst.c_str(), STORE_PLAIN, &msg, ""), 0);
    EXPECT_EQ(read_file(moved), "payload\n");
    EXPECT_FALSE(envtest::exists(dst));

    // A missing source: 7 and message 7's text handed back, nothing printed.
    std::string missing = dir / "lib/u/none";
    {
        // Both output streams are captured, because with a text pointer the message must appear on
        // neither.
        FdCapture err(2), out(1);
        EXPECT_EQ(kvoarCopy(dst.c_str(), STORE_PLAIN, missing.c_str(), STORE_PLAIN, &msg, "source"),
                  7);
        EXPECT_EQ(err.stop(), "");
        EXPECT_EQ(out.stop(), "");
    }
    ASSERT_NE(msg, nullptr);
    EXPECT_NE(std::string(msg).find("Failed to open source file \"" + missing + "\" in read mode."),
              std::string::npos)
        << msg;
    mem_free(msg);
    EXPECT_EQ(kvoarMove(dst.c_str(), STORE_PLAIN, missing.c_str(), STORE_PLAIN, &msg, ""), 7);
    mem_free(msg);

    // Without a text pointer the message goes to standard error.
    {
        FdCapture err(2);
        EXPECT_EQ(kvoarCopy(dst.c_str(), STORE_PLAIN, missing.c_str(), STORE_PLAIN, nullptr, ""),
                  7);
        EXPECT_NE(err.stop().find("in read mode."), std::string::npos);
    }

    // An unwritable destination: 7 with "write"; the source stays.
    std::string bad = dir / "lib/u/a.txt/x/y";
    EXPECT_EQ(kvoarMove(bad.c_str(), STORE_PLAIN, moved.c_str(), STORE_PLAIN, &msg, ""), 7);
    ASSERT_NE(msg, nullptr);
    EXPECT_NE(std::string(msg).find("\"" + bad + "\" in write mode."), std::string::npos) << msg;
    mem_free(msg);
    // The source may go only after a complete copy, so a destination that fails to open has to
    // leave it in place.
    EXPECT_EQ(read_file(moved), "payload\n");
}

// A move whose source cannot be removed (a folder mounted read-only) has
// not moved it: -1 with message 31's text, the source still there.
TEST(KvoarCopy, AMoveWhoseSourceStaysIsNoMove)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount a folder read-only";
    ScratchDir dir;
    const std::string ro = dir / "lib/ro", src = ro + "/a.txt", dst = dir / "lib/v/b.txt";
    ASSERT_EQ(mkdir((dir / "lib").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
    write_file(src, "payload\n");
    // Output still buffered would otherwise be carried into the child as a second copy.
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // The child gets a mount table of its own, made private so that nothing spreads to the
        // rest of the system. The folder is then bound onto itself, because only a mount point can
        // be remounted read-only. Status 77 stands for any of these steps failing and turns into a
        // skip in the parent.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            _exit(77);
        char *msg = nullptr;
        int code = kvoarMove(dst.c_str(), STORE_PLAIN, src.c_str(), STORE_PLAIN, &msg, "");
        // msg is tested first, since strstr must not be given a null pointer.
        bool said = msg && strstr(msg, ("Unable to unlink file \"" + src + "\"").c_str());
        // The outcome is judged inside the child, the only process that sees the folder as
        // read-only. The status is the number of the first check that failed, explained in the
        // text of the parent's check, or 0.
        _exit(code != -1 ? 1 : !said ? 2 : access(src.c_str(), F_OK) != 0 ? 3 : 0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    ASSERT_TRUE(WIFEXITED(st));
    if (WEXITSTATUS(st) == 77)
        GTEST_SKIP() << "no mount namespace can be made here";
    EXPECT_EQ(WEXITSTATUS(st), 0) << "1: reported as moved, 2: not said, 3: the source went";
    EXPECT_EQ(read_file(src), "payload\n");
}

TEST(KvoarCopy, CopyOfGzipFileKeepsItsBytes)
{
    ScratchDir dir;
    std::string gz = gzip_text(dir / "a.gz", "inside\n"), dst = dir / "b.gz";
    char *msg = nullptr;
    // The move passes the bytes on as they are. Had they been compressed again, unpacking once
    // would give gzip data and not the text.
    EXPECT_EQ(kvoarMove(dst.c_str(), STORE_PLAIN, gz.c_str(), STORE_PLAIN, &msg, "compressed"), 0);
    EXPECT_EQ(gunzip_file(dst), "inside\n");
    EXPECT_FALSE(envtest::exists(gz));
}

TEST(KvoarFiles, AccessSizeTimeTouchDelete)
{
    ScratchDir dir;
    std::string f = dir / "f";
    write_file(f, "12345");
    EXPECT_EQ(kvoarAccess(f.c_str(), R_OK, STORE_PLAIN), 0);
    EXPECT_EQ(kvoarGetFileSize(f.c_str(), STORE_PLAIN), 5);
    // Access and modification time are both set to 1000 seconds after the epoch, so the touch
    // below shows at once, without waiting for the clock to move on.
    struct timespec old[2] = {{1000, 0}, {1000, 0}};
    utimensat(AT_FDCWD, f.c_str(), old, 0);
    EXPECT_EQ(kvoarGetModTime(f.c_str(), STORE_PLAIN), 1000);
    EXPECT_EQ(kvoarTouch(f.c_str(), STORE_PLAIN), 0);
    EXPECT_GT(kvoarGetModTime(f.c_str(), STORE_PLAIN), 1000);
    EXPECT_EQ(kvoarDeleteFilePath(f.c_str(), STORE_PLAIN), 0);
    EXPECT_EQ(kvoarAccess(f.c_str(), F_OK, STORE_PLAIN), -1);
    // For a missing file the size is -1 but the time is 0, so the two queries signal failure
    // differently.
    EXPECT_EQ(kvoarGetFileSize(f.c_str(), STORE_PLAIN), -1);
    EXPECT_EQ(kvoarGetModTime(f.c_str(), STORE_PLAIN), 0);
    EXPECT_EQ(kvoarTouch(f.c_str(), STORE_PLAIN), -1);
    EXPECT_EQ(kvoarUnlink(f.c_str(), STORE_PLAIN), -1);
    {
        FdCapture out(1);
        kvoarRemoveFile(f.c_str(), STORE_PLAIN); // missing: silent
        EXPECT_EQ(out.stop(), "");
    }

    std::string unit = dir / "unit";
    mkdir(unit.c_str(), 0755);
    mkdir((unit + "/sub").c_str(), 0755);
    // A file inside a subdirectory makes sure that deleting the unit works through all levels; a
    // plain rmdir would fail on it.
    write_file(unit + "/sub/x", "x");
    EXPECT_EQ(kvoarRenameUnit(unit.c_str(), (dir / "unit2").c_str(), STORE_PLAIN), 0);
    // The first rename has already taken the unit away. Renaming a unit that does not exist counts
    // as success.
    EXPECT_EQ(kvoarRenameUnit(unit.c_str(), (dir / "unit3").c_str(), STORE_PLAIN), 0); // missing
    EXPECT_EQ(kvoarDeleteUnit((dir / "unit2").c_str(), STORE_PLAIN), 0);
    EXPECT_FALSE(envtest::exists(dir / "unit2"));
}

TEST(KvoarFiles, UnknownKindsAnswerNone)
{
    ScratchDir dir;
    std::string f = dir / "lib/u/f";
    errno = 0;
    // Store kind 7 is passed where the other tests use STORE_PLAIN; both ways of opening answer
    // null for it.
    EXPECT_EQ(kvoarOpenByKind(f.c_str(), KVOAR_READ, 7), nullptr);
    EXPECT_EQ(kvoarOpen(f.c_str(), KVOAR_READ, 7, STREAM_FD, nullptr), nullptr);
}

TEST(KvoarFiles, MkTemp)
{
    ScratchDir dir;
    // Five X where a template needs six, so the call refuses it with EINVAL.
    char bad[] = "tmpXXXXX";
    errno = 0;
    EXPECT_EQ(kvoarMkTemp(bad, STORE_PLAIN), nullptr);
    EXPECT_EQ(errno, EINVAL);

    // The templates are overwritten in place with the names chosen. They start out equal, so
    // differing results show that each call made a file of its own.
    std::string t1 = dir / "tXXXXXX", t2 = t1;
    KvoarHandle *a = kvoarMkTemp(&t1[0], STORE_PLAIN);
    KvoarHandle *b = kvoarMkTemp(&t2[0], STORE_PLAIN);
    ASSERT_TRUE(a && b);
    EXPECT_NE(t1, t2);
    EXPECT_EQ(t1.find("XXXXXX"), std::string::npos);
    EXPECT_EQ(kvoarWrite(a, "t", 1, 1), 1);
    kvoarClose(a, 0);
    kvoarClose(b, 0);
    EXPECT_EQ(read_file(t1), "t");
    struct stat st;
    ASSERT_EQ(stat(t1.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0022, 0u); // not writable by others
}

TEST(KvoarPaths, SplitPath)
{
    ScratchDir dir;
    std::string lib = dir / "lib";
    mkdir(lib.c_str(), 0755);
    write_file(lib + "/_info", "");
    mkdir((lib + "/u").c_str(), 0755);
    struct Case {
        std::string path;
        int result;
        std::string lib, unit, rest;
        // Tells a null rest from a text: for a path directly inside the library, such as "_lock",
        // the name is returned as the unit and the rest is null.
        bool has_rest;
    } cases[] = {
        {lib + "/u/file", 0, lib, "u", "file", true},
        {lib + "/u/sub/deeper", 0, lib, "u", "sub/deeper", true},
        {lib + "/_lock", 0, lib, "_lock", "", false},
        {lib + "\\u\\f", 0, lib, "u", "f", true},
        {dir / "other/x/y", 1, "", "", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // The pointers start out non-null, so the checks show that the call sets all three,
        // including to null when no library is found in the path.
        char *l = (char *)"?", *u = (char *)"?", *r = (char *)"?";
        EXPECT_EQ(kvoarSplitPath(c.path.c_str(), &l, &u, &r), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::string(l), c.lib);
            EXPECT_EQ(std::string(u), c.unit);
            if (c.has_rest)
                EXPECT_EQ(std::string(r ? r : "<none>"), c.rest);
            else
                EXPECT_EQ(r, nullptr);
        } else {
            EXPECT_TRUE(!l && !u && !r);
        }
        mem_free(l);
        mem_free(u);
        mem_free(r);
    }
    char *d = kvoarLibraryDir((lib + "/u/f").c_str());
    EXPECT_EQ(std::string(d), lib);
    mem_free(d);
    EXPECT_EQ(kvoarPathKind((lib + "/u/f").c_str()), STORE_PLAIN);
}

TEST(KvoarPaths, LibraryHooksGiveThePathKind)
{
    ScratchDir dir;
    std::string lib = dir / "lib";
    mkdir(lib.c_str(), 0755);
    write_file(lib + "/_info", "");
    // Static because the hook below is a plain function pointer, and a lambda that converts to one
    // cannot capture local variables.
    static std::string seen;
    KvoarLibraryHooks hooks = {
        [](const char *d) -> LibInfoLibrary * {
            seen = d;
            // Only a non-null pointer is needed here. The hook that receives it ignores its
            // argument, so the string is not used as a library.
            return (LibInfoLibrary *)&seen;
        },
        [](const LibInfoLibrary *) { return (int)STORE_DATABASE; },
        nullptr,
    };
    kvoarSetLibraryHooks(&hooks);
    EXPECT_EQ(kvoarPathKind((lib + "/u/f").c_str()), STORE_DATABASE);
    // The hook was given the library directory and not the whole path of the file.
    EXPECT_EQ(seen, lib);
    EXPECT_EQ(kvoarPathKind((lib + "/_lock").c_str()), STORE_PLAIN); // a file of the library itself
    // The hooks stay in force for the process, so they are removed before the test ends; otherwise
    // the path tests that follow would be answered by them. The next check shows the plain kind
    // again.
    kvoarSetLibraryHooks(nullptr);
    EXPECT_EQ(kvoarPathKind((lib + "/u/f").c_str()), STORE_PLAIN);
}

TEST(KvoarPaths, GenFileNm)
{
    ScratchDir dir;
    std::string base = dir / "gen";
    char *a = kvoarGenFileNm(base.c_str()), *b = kvoarGenFileNm(base.c_str());
    ASSERT_TRUE(a && b);
    // The name made begins with the base that was passed in, directory included.
    EXPECT_EQ(std::string(a).compare(0, base.size(), base), 0);
    EXPECT_STRNE(a, b);
    mem_free(a);
    mem_free(b);

    FdCapture out(1);
    // A base of 1025 characters is too long: the answer is null, with a report on standard output.
    EXPECT_EQ(kvoarGenFileNm(std::string(1025, 'b').c_str()), nullptr);
    EXPECT_EQ(out.stop(), "** INTERNAL ERROR: kvoarGenFileNm() 1.\n");
}

TEST(KvoarStream, AdoptStream)
{
    ScratchDir dir;
    std::string f = dir / "a";
    write_file(f, "adopted");
    KvoarStream none{};
    // Zero would be a valid descriptor, namely standard input, so the empty stream has to be
    // marked with -1.
    none.fd = -1;
    EXPECT_EQ(kvoarAdoptStream(nullptr, f.c_str(), KVOAR_READ, STREAM_FD, none), nullptr);
    KvoarStream s{};
    s.fp = fopen(f.c_str(), "rb");
    // The record lives on the stack, and the handle returned is its address; nothing may use the
    // handle after this function ends.
    KvoarHandle rec;
    KvoarHandle *h = kvoarAdoptStream(&rec, f.c_str(), KVOAR_READ, STREAM_CFILE, s);
    ASSERT_EQ(h, &rec);
    // The stream was opened outside the store, with fopen, and is read and closed through the
    // handle like any other; the test does not call fclose itself.
    EXPECT_EQ(read_all(h), "adopted");
    EXPECT_EQ(kvoarClose(h, 0), 0); // a caller's record is not freed
}
