// The older runtime routines of hderase and hddelay: compiler memory with
// and without trashing, its arena and its fatal stops, the assertion
// report, the transcript print, the older emitter and settings parser, and
// the store's report line under the older-runtime switch.
#include "cmem.h"
#include "kvoar.h"
#include "msg.h"
#include "msg_numbers.h"
#include "msg_older.h"
#include "rt_older.h"
#include "sys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Runs body with KVO_TRASH_COMPILER_MEM set to value (null: unset) and the
// trashing mode read afresh.
template <class F> void with_trash(const char *value, F body)
{
    // Null and an empty string are distinct here: null removes the variable, "" leaves it set
    // without text.
    if (value)
        setenv("KVO_TRASH_COMPILER_MEM", value, 1);
    else
        unsetenv("KVO_TRASH_COMPILER_MEM");
    // The mode is cached at its first use, so a change of the environment takes effect only after
    // the cache is dropped.
    cmem_forget_trash_mode();
    // A failed ASSERT inside the lambda returns from the lambda alone, so the environment is still
    // restored below.
    body();
    unsetenv("KVO_TRASH_COMPILER_MEM");
    cmem_forget_trash_mode();
}

TEST(RtOlderCmem, TrashModeFromTheEnvironment)
{
    struct Case {
        const char *value;
        // Any non-empty value switches trashing on, even "0"; an empty one counts as unset.
        int trash;
    } cases[] = {{nullptr, 0}, {"", 0}, {"0", 1}, {"yes", 1}};
    for (const Case &c : cases) {
        with_trash(c.value, [&] {
            EXPECT_EQ(cmem_trash_enabled(), c.trash) << (c.value ? c.value : "(unset)");
            // Kept for the rest of the run, whatever the environment says later.
            setenv("KVO_TRASH_COMPILER_MEM", c.trash ? "" : "1", 1);
            // The environment now says the opposite, so an unchanged answer shows that the cached
            // mode is used.
            EXPECT_EQ(cmem_trash_enabled(), c.trash);
        });
    }
}

TEST(RtOlderCmem, BlocksAreZeroedCountedAndResizable)
{
    // The same expectations hold in both modes: trashing must not alter contents, alignment or
    // counters as the caller sees them.
    for (const char *mode : {"", "on"}) {
        with_trash(mode, [] {
            // The counters run on through the whole process, so a copy is taken here and only
            // differences are compared.
            const CmemCounters before = *cmem_counters();
            // A request of 0 bytes is one byte.
            unsigned char *one = static_cast<unsigned char *>(cmem_calloc(0));
            ASSERT_NE(one, nullptr);
            EXPECT_EQ(one[0], 0);
            unsigned char *p = static_cast<unsigned char *>(cmem_calloc(100));
            for (int i = 0; i < 100; i++)
                ASSERT_EQ(p[i], 0);
            // The alignment is that of the pointer handed out, so it must hold with a guard word
            // in front as well.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
            memset(p, 7, 100);
            p = static_cast<unsigned char *>(cmem_realloc(p, 5000));
            EXPECT_EQ(p[99], 7);
            p[4999] = 1;
            char *copy = cmem_strdup("text");
            EXPECT_STREQ(copy, "text");
            cmem_free(copy);
            cmem_free(p);
            cmem_free(one);
            cmem_free(nullptr);
            const CmemCounters *after = cmem_counters();
            // The three allocations are the request of 0 bytes, the one of 100 and the string
            // copy; the resize is counted separately.
            EXPECT_EQ(after->allocations - before.allocations, 3u);
            EXPECT_EQ(after->reallocations - before.reallocations, 1u);
            // Freeing null is harmless but still counted, which makes four.
            EXPECT_EQ(after->frees - before.frees, 4u);
            // The request of 0 counts as 1 byte, the resize adds its full new size of 5000 rather
            // than the growth of 4900, and "text" takes 5 with its terminator.
            EXPECT_EQ(after->bytes - before.bytes, 1u + 100u + 5000u + 5u);
        });
    }
}

TEST(RtOlderCmem, ArgumentVectorCopy)
{
    char a[] = "hddelay", b[] = "-quiet";
    char *argv[] = {a, b};
    char **copy = cmem_argv_copy(2, argv);
    EXPECT_STREQ(copy[0], "hddelay");
    EXPECT_STREQ(copy[1], "-quiet");
    // The strings themselves are duplicated, not just the array of pointers.
    EXPECT_NE(copy[0], a);
    cmem_free_array(reinterpret_cast<void **>(copy), 2);
}

TEST(RtOlderCmemDeathTest, ForeignBlockFreedWithTrashingIsAMemoryFailure)
{
    // The body runs in a child process, so its environment and log stream do not reach other
    // tests. The pointer is moved CMEM_GUARD_SIZE into the block so that the guard check reads the
    // zeroed bytes in front of it, where no guard word stands.
    EXPECT_EXIT(
        {
            setenv("KVO_TRASH_COMPILER_MEM", "1", 1);
            cmem_forget_trash_mode();
            log_stream = stderr;
            msg_init(TOOL_HDANNOT);
            // Memory from the C heap carries no guard word in front.
            unsigned char *foreign = static_cast<unsigned char *>(calloc(1, 64));
            cmem_free(foreign + CMEM_GUARD_SIZE);
        },
        testing::ExitedWithCode(9),
        "\\*\\* Error: \\(hdannot-5\\) \\*\\*\\*\\*\\*\\* Memory failure\\. \\*\\*\\*\\*\\*\n"
        "Bad pointer/access type passed to memory subsystem\\.");
}

TEST(RtOlderCmemDeathTest, ExhaustionGoesThroughTheExitHook)
{
    // The hook receives status 9 and leaves with 9 + 1, so exit code 10 proves that the hook ended
    // the process and not the default path.
    EXPECT_EXIT(
        {
            log_stream = stderr;
            msg_init(TOOL_HDANNOT);
            cmem_set_exit_hook([](int status) {
                fprintf(stderr, "hook %d\n", status);
                _exit(status + 1);
            });
            cmem_check_result(nullptr, 123);
        },
        testing::ExitedWithCode(10),
        "Memory allocation failure.*\nAttempting to allocate 123 bytes\n.*hook 9\n");
    // The hook was installed in the other child process only, so this one ends with the plain
    // status 9.
    EXPECT_EXIT(
        {
            log_stream = stderr;
            msg_init(TOOL_HDANNOT);
            cmem_check_result(nullptr, 7);
        },
        testing::ExitedWithCode(9), "Attempting to allocate 7 bytes");
}

TEST(RtOlderCmem, ArenaChunksAlignmentAndRelease)
{
    // The arena is shared by the whole process, so chunks left by earlier code must go before
    // totals are compared.
    cmem_arena_release();
    const size_t base = cmem_counters()->arena_total;
    EXPECT_EQ(base, 0u);
    unsigned char *a = static_cast<unsigned char *>(cmem_arena_alloc(1));
    // The total counts whole chunks, so a single byte already adds a full standard chunk.
    EXPECT_EQ(cmem_counters()->arena_total, size_t(CMEM_STANDARD_CHUNK));
    // 0 and 1 byte are taken unaligned, 3 bytes aligned to 4, 8 bytes to 8.
    unsigned char *b = static_cast<unsigned char *>(cmem_arena_alloc(1));
    EXPECT_EQ(b, a + 1);
    unsigned char *c = static_cast<unsigned char *>(cmem_arena_alloc(3));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 4, 0u);
    // Two bytes are used, and offset 2 rounds up to 4.
    EXPECT_EQ(c, a + 4);
    unsigned char *d = static_cast<unsigned char *>(cmem_arena_alloc(8));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 8, 0u);
    // The previous block ends at offset 4 + 3 = 7, which rounds up to 8.
    EXPECT_EQ(d, a + 8);
    // 40000 bytes get a chunk of their own; the current chunk goes on.
    unsigned char *big = static_cast<unsigned char *>(cmem_arena_alloc(40000));
    big[39999] = 1;
    // A chunk made for one large request is counted as the request plus the chunk head.
    EXPECT_EQ(cmem_counters()->arena_total, size_t(CMEM_STANDARD_CHUNK) + 40000 + CMEM_CHUNK_HEAD);
    unsigned char *e = static_cast<unsigned char *>(cmem_arena_alloc(2));
    // The 8-byte block ended at offset 16, and the large request in between did not move that
    // position.
    EXPECT_EQ(e, a + 16);
    // A request that no longer fits starts a new standard chunk.
    unsigned char *f =
        static_cast<unsigned char *>(cmem_arena_alloc(CMEM_STANDARD_CHUNK - CMEM_CHUNK_HEAD - 10));
    // The request leaves room for just 10 more bytes in a standard chunk, while 18 are already
    // taken in the current one, so a second standard chunk is added.
    EXPECT_EQ(cmem_counters()->arena_total,
              2 * size_t(CMEM_STANDARD_CHUNK) + 40000 + CMEM_CHUNK_HEAD);
    f[0] = 1;
    EXPECT_STREQ(cmem_arena_strdup("name"), "name");
    cmem_arena_release();
    EXPECT_EQ(cmem_counters()->arena_total, 0u);
    // Released standard chunks come back zeroed.
    unsigned char *g = static_cast<unsigned char *>(cmem_arena_alloc(64));
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(g[i], 0);
    cmem_arena_release();
}

TEST(RtOlderCmem, Reports)
{
    cmem_arena_release();
    // The peak survives a release, so without this reset it could still show the larger totals of
    // an earlier test.
    cmem_peak_reset();
    cmem_arena_alloc(10);
    CaptureStdout();
    cmem_usage_report("quiet"); // not verbose: nothing printed
    // The peak report is printed even while verbose is off, unlike the usage report, so its line
    // comes first in the expected text.
    cmem_peak_report("end");
    cmem_set_verbose(1);
    cmem_usage_report("now");
    cmem_usage_report_periodic("later"); // no growth of 64 MB: silent
    cmem_set_verbose(0);
    std::string out = GetCapturedStdout();
    const std::string chunk = std::to_string(CMEM_STANDARD_CHUNK);
    EXPECT_EQ(out, "Peak Memory Usage Report end : " + chunk + " bytes (0 Mb).\n" +
                       "Memory Usage Report now : " + chunk + " bytes (0 Mb).\n");
    cmem_arena_release();
}

TEST(RtOlderAssertDeathTest, FatalReportEndsWith90)
{
    // With a null format the line ends after the fixed words, without a colon or message. This
    // level ends the process with status 90, whereas the levels in the next test return to the
    // caller.
    EXPECT_EXIT(rt_assert_report(RT_ASSERT_FATAL, nullptr), testing::ExitedWithCode(90),
                "^\\*\\* Fatal: Assertion violation\\.\n$");
}

TEST(RtOlderAssert, LevelWords)
{
    struct Case {
        int level;
        const char *line;
    } cases[] = {{0, "** Note: x 1\n"},    {1, "** Warning: x 1\n"}, {2, "** Error: x 1\n"},
                 {3, "** Failure: x 1\n"}, {7, "** UNKNOWN: x 1\n"}, {-1, "** UNKNOWN: x 1\n"}};
    for (const Case &c : cases) {
        CaptureStderr();
        rt_assert_report(c.level, "x %d", 1);
        EXPECT_EQ(GetCapturedStderr(), c.line);
    }
    // The table is indexed by level and shared by the whole process, so the entry is set back once
    // the check is done.
    rt_assert_silenced[RT_ASSERT_WARNING] = 1;
    CaptureStderr();
    rt_assert_report(RT_ASSERT_WARNING, "hidden");
    EXPECT_EQ(GetCapturedStderr(), "");
    rt_assert_silenced[RT_ASSERT_WARNING] = 0;
}

std::vector<std::string> hooked;

TEST(RtOlderTranscript, FileHookThenStandardOutput)
{
    CaptureStdout();
    // The result is true for text that ends its line and false for text that leaves the line open.
    EXPECT_TRUE(rt_transcript_printf("line %d\n", 1));
    EXPECT_FALSE(rt_transcript_printf("part"));
    FILE *file = tmpfile();
    rt_set_transcript_file(file);
    rt_set_output_hook([](const char *text) { hooked.push_back(text); });
    rt_transcript_printf("%s\n", "both");
    // Both outputs are detached before the file is closed, so no later print can reach a closed
    // stream.
    rt_set_transcript_file(nullptr);
    rt_set_output_hook(nullptr);
    // "part" left its line open, so "both" follows directly. Standard output keeps receiving text
    // while the file and the hook are set.
    EXPECT_EQ(GetCapturedStdout(), "line 1\npartboth\n");
    rewind(file);
    char buf[64] = {};
    // Only the 5 bytes of "both\n" are there, since the earlier lines were printed before the file
    // was set. Reading one byte less than the zeroed buffer keeps the text terminated.
    EXPECT_EQ(fread(buf, 1, sizeof buf - 1, file), 5u);
    EXPECT_STREQ(buf, "both\n");
    fclose(file);
    EXPECT_EQ(hooked, std::vector<std::string>{"both\n"});
}

TEST(RtOlderTranscript, ErrorPrinterSplitsHeadAndMessage)
{
    msg_init(TOOL_HDERASE);
    int errors = msg_error_count;
    CaptureStdout();
    CaptureStderr();
    rt_error_printf(MSGNO_OUT_OF_MEMORY, 55ul);
    std::string out = GetCapturedStdout();
    // Only the severity head goes to standard error; the message number and text go to standard
    // output.
    EXPECT_EQ(GetCapturedStderr(), "** Error: ");
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(out.rfind("(hderase-4) ****** Memory allocation failure. *****\n", 0), 0u) << out;
    EXPECT_NE(out.find("Attempting to allocate 55 bytes\n"), std::string::npos);
    // This printer leaves the error count alone, unlike the older emitter in the next test.
    EXPECT_EQ(msg_error_count, errors);
}

TEST(RtOlderMsg, OlderEmitterPrintsFatalOnTheLogStream)
{
    msg_init(TOOL_HDERASE);
    int errors = msg_error_count;
    CaptureStdout();
    CaptureStderr();
    msg_older_emit(MSGNO_SDF_PARSE_FAILED, 0, "x.sdf");
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(GetCapturedStdout(),
              "** Fatal: (hderase-SDF-3445) Failed to parse SDF file \"x.sdf\".\n");
    // A fatal message adds one to the error count, yet the call returns and leaves any exit to its
    // caller.
    EXPECT_EQ(msg_error_count, errors + 1);
}

TEST(RtOlderMsg, OlderSettingsParser)
{
    msg_init(TOOL_HDERASE);
    struct Case {
        int mode;
        const char *text;
        int result;
        // Numbers that must be suppressed after the call, and numbers that must not be.
        std::vector<int> suppressed, untouched;
        const char *log; // a part of what is printed, or ""
    } cases[] = {
        {MSG_SET_SUPPRESS, "3425,3426", 0, {3425, 3426}, {}, ""},
        // Letters separate numbers too: no tags in this parser.
        {MSG_SET_SUPPRESS, "3427TSCALE3428", 0, {3427, 3428}, {}, ""},
        // A text that begins with neither a digit nor A, G, L is refused.
        {MSG_SET_SUPPRESS, "x3429", 1, {}, {3429}, ""},
        {MSG_SET_SUPPRESS, " 3429", 1, {}, {3429}, ""},
        {MSG_SET_SUPPRESS, "Aller", 1, {}, {}, ""},
        // A number below 1 ends the scan with one failure.
        {MSG_SET_SUPPRESS, "3430 0 3431", 1, {3430}, {3431}, "Unknown message number: 0."},
        // Ten failures end the scan: the eleventh number is not read.
        {MSG_SET_SUPPRESS,
         "49001 49002 49003 49004 49005 49006 49007 49008 49009 49010 3194",
         10,
         {},
         {3194},
         "Unknown message number: 49010."},
        {MSG_SET_SUPPRESS, "GroupTVL", 0, {}, {}, ""},
    };
    // Suppressions stay in force from one row to the next, so each row works with numbers of its
    // own.
    for (const Case &c : cases) {
        CaptureStdout();
        // The result is the number of failures: 0 for a clean scan, 1 for a refused text or a
        // number below 1, and 10 where the scan gives up.
        EXPECT_EQ(msg_older_apply_setting(c.mode, c.text, 0), c.result) << c.text;
        std::string out = GetCapturedStdout();
        // An empty log text is found in any output, so such rows do not check what was printed.
        EXPECT_NE(out.find(c.log), std::string::npos) << c.text << ": " << out;
        for (int n : c.suppressed)
            EXPECT_TRUE(msg_is_suppressed(n)) << c.text << " " << n;
        for (int n : c.untouched)
            EXPECT_FALSE(msg_is_suppressed(n)) << c.text << " " << n;
    }
    // Lifts the suppression of the five numbers the rows above expect to be suppressed, because
    // the message state outlives the test.
    msg_older_apply_setting(MSG_SET_UNSUPPRESS, "3425,3426,3427,3428,3430", 1);
    EXPECT_FALSE(msg_is_suppressed(3425));
}

TEST(RtOlderSwitch, StoreReportIsTheKvoarMsgLine)
{
    msg_init(TOOL_HDANNOT);
    CaptureStdout();
    CaptureStderr();
    // The switch is global and covers only this one open, which fails because the directory does
    // not exist.
    rt_set_older_runtime(1);
    KvoarHandle *h = kvoarOpenByKind("/nonexistent-dir/x.sdf", KVOAR_READ, STORE_PLAIN);
    rt_set_older_runtime(0);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(h, nullptr);
    // Under the switch the report is a bare line of numbers on standard output, without the path,
    // and standard error stays empty.
    EXPECT_EQ(GetCapturedStdout(),
              "Assertion failure: kvoarMsg: severity: 2, errNbr: -1 msg_index: 7.\n");
    EXPECT_EQ(err, "");
    // Without the switch the catalogue message goes to standard error.
    CaptureStderr();
    EXPECT_EQ(kvoarOpenByKind("/nonexistent-dir/x.sdf", KVOAR_READ, STORE_PLAIN), nullptr);
    EXPECT_NE(GetCapturedStderr().find("/nonexistent-dir/x.sdf"), std::string::npos);
}

} // namespace
