/*
 * The vendor stand-ins: reports, the debug printer, tracked allocation,
 * text routines, and the keyword translators with their fixed misses.
 */
#include "dtm_string.h"
#include "dtm_test_util.h"
#include "keyword_table.h"
#include "tesk_fio.h"
#include "tesk_gen.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sys/wait.h>

namespace {

// Checks the support layer under the timing library: internal-error reports, debug printing, block
// accounting, text helpers and keyword lookup. Much of that state is global to the process, namely
// live block and slab counts, an environment variable and the switch that makes reports throw. The
// tests therefore compare against a baseline, put back what they change, or work in a child
// process. The keyword tests send text to a value and back through a table of rows, then pin what
// a failed lookup returns.
class DtmVendor : public DtmTest {};

TEST_F(DtmVendor, ReportHookCarriesTextModuleFileAndLine)
{
    try {
        MSG_INTERNAL_ERROR::report("node != 0", "DTM", "ddb/dtm/dtm_node", 42);
        FAIL() << "report returned";
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION &e) {
        EXPECT_EQ(e.text(), "node != 0");
        EXPECT_EQ(e.module(), "DTM");
        EXPECT_EQ(e.file(), "ddb/dtm/dtm_node");
        EXPECT_EQ(e.line(), 42);
    }
}

// A report that does not throw ends the process, so it runs in a forked child whose standard
// output is a pipe back to the test.
TEST_F(DtmVendor, ReportWithoutHookPrintsOneLineAndEndsWithStatus2)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Text still buffered at the fork would be copied into the child and reach the pipe too,
    // breaking the exact comparison below.
    std::fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        msg_set_report_throws(false);
        // With no newline this text waits in the stdio buffer. Finding it first in the output
        // shows that the report keeps earlier output and its order.
        std::printf("before ");
        MSG_INTERNAL_ERROR::report("Can't divide by zero", "DTM", "ddb/dtm/dtm_gen", 7);
    }
    // The parent must drop its own write end, or read would never see end of file and the loop
    // would hang.
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, since a child blocked on a full pipe would never
    // exit.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(out, "before ** INTERNAL ERROR (DTM) ddb/dtm/dtm_gen:7: Can't divide by zero\n");
}

// The variable acts as a threshold: unset or 1 prints nothing, 2 prints. The capture in m_debug
// happens in all three cases.
TEST_F(DtmVendor, DebugPrinterIsSilentUnlessSwitchedOnAndAlwaysCaptured)
{
    // The caller's environment may already set the variable, so the silent case clears it first.
    unsetenv("TESK_MSG_DEBUG");
    testing::internal::CaptureStderr();
    dtm_debug("value %d", 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    setenv("TESK_MSG_DEBUG", "2", 1);
    testing::internal::CaptureStderr();
    dtm_debug("value %d", 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DTM: value 4\n");
    setenv("TESK_MSG_DEBUG", "1", 1); // below the library's level 2
    testing::internal::CaptureStderr();
    dtm_debug("value %d", 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    unsetenv("TESK_MSG_DEBUG");
    // Captured entries hold only the formatted message, without the "DTM: " prefix and newline
    // that go to standard error.
    EXPECT_EQ(m_debug, (std::vector<std::string>{"value 3", "value 4", "value 5"}));
}

// One object that can own three blocks: itself, the string's buffer and the vector's buffer.
struct TRACKED : public MEM_OBJECT {
    MEM_STL_STRING text;
    MEM_STL_VECTOR<int> numbers;
};

TEST_F(DtmVendor, TrackedAllocationCountsLiveBlocksAndBytes)
{
    long long blocks = mem_live_blocks("DTM");
    long long bytes = mem_live_bytes("DTM");
#define DTM_SOURCE "tests/test_vendor"
    TRACKED *t = DTM_NEW(TRACKED)();
#undef DTM_SOURCE
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(mem_live_blocks("DTM"), blocks + 1);
    EXPECT_EQ(mem_live_bytes("DTM"), bytes + static_cast<long long>(sizeof(TRACKED)));
    // Both sizes are large enough to need heap buffers: 1000 ints take 4000 bytes, 500 characters
    // plus the terminator take 501. The byte check is a lower bound because a container may
    // reserve more than it was asked for.
    t->numbers.assign(1000, 7);
    t->text.assign(500, 'x');
    EXPECT_EQ(mem_live_blocks("DTM"), blocks + 3);
    EXPECT_GE(mem_live_bytes("DTM"), bytes + static_cast<long long>(sizeof(TRACKED)) + 4000 + 501);
    // Deleting the object also runs its members' destructors, so all three blocks must leave the
    // counts, not just the object's own.
    delete t;
    EXPECT_EQ(mem_live_blocks("DTM"), blocks);
    EXPECT_EQ(mem_live_bytes("DTM"), bytes);
    EXPECT_EQ(mem_live_blocks("NO_SUCH_MODULE"), 0);
}

#define DTM_SOURCE "tests/test_vendor"

/* Blocks carved beside one another share a pool: each counts as a block
 * of its own, and the pool's slabs go back when the last block goes,
 * whatever the order of release. */
TEST_F(DtmVendor, CarvedBlocksCountAsTheirOwnAndTheirSlabsGoWithTheLast)
{
    MEM_TRACKER_THUNK *site = dtm_site<TRACKED, __LINE__>();
    long long slabs = mem_live_slabs();
    for (unsigned size : {1u, 72u, 1000u, MEM_CARVE_MAX}) {
        // 3000 blocks for sizes up to 1000, and 200 above that to limit the memory used.
        int count = size > 1000 ? 200 : 3000;
        std::vector<void *> blocks;
        void *first = mem_carve_beside(nullptr, size, site);
        ASSERT_NE(first, nullptr);
        blocks.push_back(first);
        for (int i = 1; i < count; i++) {
            // The neighbour is an older block, not the latest one: i = 1 uses block 0, i = 2 and 3
            // use block 1, i = 2999 uses block 1499. Any live block must lead to the same pool.
            blocks.push_back(mem_carve_beside(blocks[i / 2], size, site));
            ASSERT_NE(blocks.back(), nullptr);
            // Filling the whole requested size gives overlapping blocks, or bookkeeping placed
            // inside them, a chance to show up as damage.
            std::memset(blocks.back(), 0xA5, size);
        }
        // Carved sizes are counted rounded up to a multiple of 8: 1 becomes 8, while 72 and 1000
        // stay as they are.
        unsigned rounded = (size + 7) / 8 * 8;
        // These totals are absolute, so the module must have no other live blocks when the test
        // starts, and each pass must release all of its own.
        EXPECT_EQ(mem_live_blocks(DTM_MODULE), count) << size;
        EXPECT_EQ(mem_live_bytes(DTM_MODULE), static_cast<long long>(count) * rounded) << size;
        EXPECT_TRUE(mem_is_carved(blocks[count - 1])) << size;
        EXPECT_GT(mem_live_slabs(), slabs) << size;
        // One pool: its slabs grow, so far fewer than a block each.
        EXPECT_LT(mem_live_slabs() - slabs, count / 10) << size;
        // Seeding with the size makes the release order scrambled yet repeatable from run to run.
        std::shuffle(blocks.begin(), blocks.end(), std::mt19937(size));
        for (void *b : blocks)
            mem_delete_wrapper(b, &mem_default_module_cell);
        EXPECT_EQ(mem_live_slabs(), slabs) << size;
    }
    // Beside a block of its own, or above the largest carved size: a new
    // pool, or a block of its own.
    TRACKED *own = DTM_NEW(TRACKED)();
    EXPECT_FALSE(mem_is_carved(own));
    // A neighbour that was not carved has no pool to share, yet the new block is still carved.
    void *beside_own = mem_carve_beside(own, 16, site);
    EXPECT_TRUE(mem_is_carved(beside_own));
    void *large = mem_carve_beside(beside_own, MEM_CARVE_MAX + 1, site);
    EXPECT_FALSE(mem_is_carved(large));
    for (void *b : {static_cast<void *>(own), beside_own, large})
        mem_delete_wrapper(b, &mem_default_module_cell);
    EXPECT_EQ(mem_live_slabs(), slabs);
}

TEST_F(DtmVendor, ACarvedBlockReleasedTwiceOrAsAnotherKindIsReported)
{
    MEM_TRACKER_THUNK *site = dtm_site<TRACKED, __LINE__>();
    // Both blocks come from one pool, and b stays live until the end so that the pool is still
    // held when a is released a second time.
    void *a = mem_carve_beside(nullptr, 24, site);
    void *b = mem_carve_beside(a, 24, site);
    // A refused release must leave the block live: after two refusals the proper release of a
    // still succeeds, and only the one after it counts as a repeat.
    EXPECT_EQ(reported([&] { mem_delete_array_wrapper(a, &mem_default_module_cell); }),
              "block released as an array was not allocated as one");
    EXPECT_EQ(reported([&] { mem_stl_deallocate(a, 24, mem_stl_site<char>()); }),
              "container block was not allocated by the container allocator");
    mem_delete_wrapper(a, &mem_default_module_cell);
    EXPECT_EQ(reported([&] { mem_delete_wrapper(a, &mem_default_module_cell); }),
              "block released twice");
    mem_delete_wrapper(b, &mem_default_module_cell);
}

#if defined(__SANITIZE_ADDRESS__)
/* The address checks see a carved block's life: reading one released
 * while its slab is held, or reading past the carved end, stops the run. */
TEST(DtmVendorDeathTest, TheAddressChecksSeeCarvedBlocks)
{
    // EXPECT_DEATH runs its statement in a child process, so blocks left behind when the run stops
    // never reach this process's counts.
    MEM_TRACKER_THUNK *site = dtm_site<TRACKED, __LINE__>();
    EXPECT_DEATH(
        {
            void *a = mem_carve_beside(nullptr, 40, site);
            void *b = mem_carve_beside(a, 40, site);
            mem_delete_wrapper(a, &mem_default_module_cell);
            std::printf("%d\n", *static_cast<volatile int *>(a));
            mem_delete_wrapper(b, &mem_default_module_cell);
        },
        "use-after-poison");
    // The block's valid offsets are 0 to 39, so 48 lies past its end. The volatile read keeps the
    // compiler from dropping the access.
    EXPECT_DEATH(
        {
            char *a = static_cast<char *>(mem_carve_beside(nullptr, 40, site));
            std::printf("%d\n", static_cast<volatile char *>(a)[48]);
            mem_delete_wrapper(a, &mem_default_module_cell);
        },
        "use-after-poison");
}
#endif

#undef DTM_SOURCE

TEST_F(DtmVendor, TextRoutines)
{
    // The edge rows are INT_MIN, whose magnitude does not fit in an int, and radix 99, which falls
    // back to decimal so that 42 gives "42".
    struct {
        int value, radix;
        const char *digits;
    } rows[] = {{0, 10, "0"},
                {12, 10, "12"},
                {-7, 10, "-7"},
                {INT_MAX, 10, "2147483647"},
                {INT_MIN, 10, "-2147483648"},
                {255, 16, "ff"},
                {5, 2, "101"},
                {42, 99, "42"}};
    for (const auto &r : rows) {
        // The longest possible text is 32 binary digits with a sign and a terminator, 34
        // characters, so 40 is enough.
        char buf[40];
        EXPECT_STREQ(gen_itoa(r.value, buf, r.radix), r.digits) << r.value;
    }
    EXPECT_EQ(gen_strcmp("RC", "RC"), 0);
    EXPECT_NE(gen_strcmp("RC", "rc"), 0);
    EXPECT_EQ(gen_stricmp("RC", "rc"), 0);
    EXPECT_NE(gen_stricmp("RC", "RCX"), 0);
    // Null is accepted: it differs from any text and equals another null. Only zero or nonzero is
    // checked, not the sign.
    EXPECT_NE(gen_strcmp(nullptr, "a"), 0);
    EXPECT_EQ(gen_strcmp(nullptr, nullptr), 0);
}

TEST_F(DtmVendor, FileExistence)
{
    ScratchDir dir;
    std::string f = dir.file("model.ddb");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is looked up.
    std::ofstream(f) << "x";
    EXPECT_TRUE(FIO_FILE_SYSTEM::exists(MEM_STL_STRING(f.c_str())));
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(MEM_STL_STRING(dir.file("none").c_str())));
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(MEM_STL_STRING()));
}

/* Asks the translator of the row's family whether it knows the text, for
 * its value, and for the keyword of that value. */
struct ROW_ANSWER {
    bool exists;
    // A plain integer, so that values of the different enum types can all be compared with the
    // row's value.
    int32_t value;
    const char *name;
};

// The same text may belong to several families, as "RC" does, so the row's family picks the
// lookup. The static type of v then picks the get_debug_string_name overload, which is why each
// case keeps its own enum type.
ROW_ANSWER ask(const KEYWORD_ROW &r)
{
    DBS_TRANSLATOR t;
    const char *s = r.text;
    switch (r.family) {
    case KWF_NODE: {
        DTM_NODE_ENUM v = t.get_dtm_node_enum_by_string(s);
        return {t.exists_dtm_node_enum_by_string(s), v, t.get_debug_string_name(v)};
    }
    case KWF_DTM: {
        DTM_ENUM v = t.get_dtm_enum_by_string(s);
        return {t.exists_dtm_enum_by_string(s), v, t.get_debug_string_name(v)};
    }
    case KWF_INPUT: {
        DB_INPUT_PORT_TYPE v = t.get_input_port_type_by_string(s);
        return {t.exists_input_port_type_by_string(s), v, t.get_debug_string_name(v)};
    }
    case KWF_OUTPUT: {
        DB_OUTPUT_PORT_TYPE v = t.get_output_port_type_by_string(s);
        return {t.exists_output_port_type_by_string(s), v, t.get_debug_string_name(v)};
    }
    case KWF_BURIED: {
        DB_BURIED_PORT_TYPE v = t.get_buried_port_type_by_string(s);
        return {t.exists_buried_port_type_by_string(s), v, t.get_debug_string_name(v)};
    }
    case KWF_RE: {
        CDB_RE_TYPE v = t.get_re_type_by_string(s);
        return {t.exists_re_type_by_string(s), v, t.get_debug_string_name(v)};
    }
    case KWF_IOSTD: {
        // I/O standards have their own translator, reached through a shared instance. The free
        // functions must agree with its methods, so both are asked here.
        const DSTR_TRANSLATOR *d = DSTR_TRANSLATOR::get_instance();
        DEV_IO_STANDARD_ENUM v = d->get_dev_io_standard_enum_by_string(s);
        EXPECT_EQ(dstr_exists_dev_io_standard_enum_by_string(s),
                  d->exists_dev_io_standard_enum_by_string(s));
        EXPECT_EQ(dstr_get_dev_io_standard_enum_by_string(s), v);
        return {d->exists_dev_io_standard_enum_by_string(s), v, dstr_get_debug_string(v)};
    }
    default:
        // An unhandled family answers "does not exist", so the round-trip test fails on such a row
        // instead of passing over it.
        return {false, 0, ""};
    }
}

TEST_F(DtmVendor, EveryKeywordRoundTrips)
{
    // This also requires text and value to be unique within a family: two rows sharing either one
    // would leave one of them with the wrong answer.
    for (const KEYWORD_ROW &r : keyword_rows) {
        ROW_ANSWER a = ask(r);
        EXPECT_TRUE(a.exists) << r.text;
        EXPECT_EQ(a.value, r.value) << r.text;
        EXPECT_STREQ(a.name, r.text) << r.value;
    }
}

TEST_F(DtmVendor, ValuesThePartsNameHaveKeywords)
{
    DBS_TRANSLATOR t;
    std::vector<int> nodes = {0, 42, 43, 44, 399};
    for (int v = 49; v <= 70; v++)
        nodes.push_back(v);
    for (int v = 388; v <= 397; v++)
        nodes.push_back(v);
    for (int v : nodes)
        EXPECT_STRNE(t.get_debug_string_name(static_cast<DTM_NODE_ENUM>(v)), "") << v;
    for (int v : {0, 59, 237, 395, 467, 553, 554, 1013})
        EXPECT_STRNE(t.get_debug_string_name(static_cast<DTM_ENUM>(v)), "") << v;
    // The RC kind's node keyword is also the keyword of DTM_ENUM 59.
    EXPECT_STREQ(t.get_debug_string_name(static_cast<DTM_ENUM>(59)),
                 t.get_debug_string_name(DTM_RC));
    // A value without a keyword gives an empty string, not null, so callers can print the result
    // directly.
    EXPECT_STREQ(t.get_debug_string_name(static_cast<DTM_NODE_ENUM>(1234)), "");
}

TEST_F(DtmVendor, ResourceElementNameTable)
{
    int named = 0;
    for (int i = 0; i < CDB_RE_TYPE_STRING_COUNT; i++) {
        ASSERT_NE(CDB_RE_TYPE_STRING[i], nullptr) << i;
        DBS_TRANSLATOR t;
        // The table is indexed by enum value, so a known name must translate back to its own
        // index. Other entries must contain a space, the shape of "unnamed re 0100".
        if (t.exists_re_type_by_string(CDB_RE_TYPE_STRING[i])) {
            named++;
            EXPECT_EQ(t.get_re_type_by_string(CDB_RE_TYPE_STRING[i]), i);
        } else {
            EXPECT_NE(std::strchr(CDB_RE_TYPE_STRING[i], ' '), nullptr) << i;
        }
    }
    // Guards against an empty pass, where no entry was recognised and the index check never ran.
    EXPECT_GT(named, 0);
    EXPECT_STREQ(CDB_RE_TYPE_STRING[CDB_RE_LCELL], "LCELL");
}

TEST_F(DtmVendor, NameConversionsAndTheirFixedMisses)
{
    // Each text goes through all seven conversions, so a row also shows that a keyword of one
    // family misses in the others. The misses are 0, 0, 0, 9224, 9983, 287 and 1997. In the first
    // two columns 0 is also a value with a keyword, so the result alone cannot tell a miss from
    // that hit.
    struct {
        const char *text;
        int dtm, node, io, input, output, buried, re;
    } rows[] = {
        {nullptr, 0, 0, 0, 9224, 9983, 287, 1997},
        {"NO_SUCH_KEYWORD", 0, 0, 0, 9224, 9983, 287, 1997},
        {"", 0, 0, 0, 9224, 9983, 287, 1997},
        {"TCO", DTM_TCO, 0, 0, 9224, 9983, 287, 1997},
        {"MICRO", 0, DTM_MICRO, 0, 9224, 9983, 287, 1997},
        {"RC", DTM_RC_PARAM, DTM_RC, 0, 9224, 9983, 287, 1997},
        {"LVDS", 0, 0, DEV_IO_LVDS, 9224, 9983, 287, 1997},
        {"DATAA", 0, 0, 0, DB_INPUT_DATAA, 9983, 287, 1997},
        {"CLK", 0, 0, 0, DB_INPUT_CLK, 9983, DB_BURIED_REG_CLK, 1997},
        {"COMBOUT", 0, 0, 0, 9224, DB_OUTPUT_COMBOUT, 287, 1997},
        {"LCELL", 0, 0, 0, 9224, 9983, 287, CDB_RE_LCELL},
        {"unnamed re 0100", 0, 0, 0, 9224, 9983, 287, 100},
    };
    for (const auto &r : rows) {
        // A std::string cannot be built from null, so the null row needs a printable label.
        std::string what = r.text ? r.text : "(null)";
        EXPECT_EQ(DTM_STRING::get_dtm_enum(r.text), r.dtm) << what;
        EXPECT_EQ(DTM_STRING::get_dtm_node_enum(r.text), r.node) << what;
        EXPECT_EQ(DTM_STRING::get_io_standard_enum(r.text), r.io) << what;
        EXPECT_EQ(DTM_STRING::get_db_input_port_type_enum(r.text), r.input) << what;
        EXPECT_EQ(DTM_STRING::get_db_output_port_type_enum(r.text), r.output) << what;
        EXPECT_EQ(DTM_STRING::get_db_buried_port_type_enum(r.text), r.buried) << what;
        EXPECT_EQ(DTM_STRING::get_cdb_re_type_enum(r.text), r.re) << what;
    }
    EXPECT_STREQ(DTM_STRING::get_dtm_enum_string(DTM_TCO), "TCO");
    // The reverse lookup also takes plain numbers: 3 gives the same keyword as DTM_TCO, and 58
    // below the same as DTM_MICRO.
    EXPECT_STREQ(DTM_STRING::get_dtm_enum_string(3), "TCO");
    EXPECT_STREQ(DTM_STRING::get_dtm_node_enum_string(DTM_MICRO), "MICRO");
    EXPECT_STREQ(DTM_STRING::get_dtm_node_enum_string(58), "MICRO");
}

} // namespace
