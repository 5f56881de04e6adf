// The waveform-log library on its own: calls out of order are refused
// with the library's error number, and a file appears only once closed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "scratch_dir.h"
#include "tvl.h"
#include "tvl_store.h"

namespace {

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(TvlconvLibrary, CallsOutOfOrderAreRefused)
{
    ASSERT_EQ(tvlInit(), 0);
    EXPECT_EQ(tvlWrtCreateNetType(nullptr, 7, 0, 0), nullptr);
    EXPECT_EQ(tvlErrorNum(), TVL_ERR_NO_FILE);
    EXPECT_STREQ(tvlErrorMsg(), "no waveform-log file has been created");
    EXPECT_EQ(tvlWrtCreateVerilogSignal(nullptr, "a", nullptr, 0), nullptr);
    EXPECT_EQ(tvlWrtTimeAdvance(nullptr, 0, 0, 0), TVL_ERR_NO_FILE);

    char dir[] = "/tmp/tvl_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string name = std::string(dir) + "/a.tvl";
    TvlFile *f = tvlWrtFileCreate(name.c_str(), 6, 7);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(exists(name));
    TvlRegion *top = tvlWrtCreateRegion(tvlWrtGetRoot(f), 20, "top", "work", "", 0);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->parent, tvlWrtGetRoot(f));
    TvlType *t = tvlWrtCreateNetType(f, 3, 0, 0);
    TvlSignal *a = tvlWrtCreateVerilogSignal(top, "a", t, 0);
    TvlSignal *b = tvlWrtCreateVerilogSignal(top, "b", t, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(count_archive_slots(t), 4);
    EXPECT_EQ(tvlWrtSetArchiveNumber(b, 2, tvlWrtGetArchiveNumber(a, 2)), 0);
    EXPECT_EQ(tvlWrtSetArchiveNumber(b, 4, 0), TVL_ERR_ARGUMENT);
    EXPECT_EQ(tvlWrtSetArchiveNumber(b, 0, 99), TVL_ERR_ARGUMENT);
    EXPECT_EQ(tvlWrtCreateNetType(f, 1 << 30, 0, 0), nullptr);
    EXPECT_EQ(tvlErrorNum(), TVL_ERR_ARGUMENT);

    EXPECT_EQ(tvlWrtTimeAdvance(f, 10, 0, 0), 0);
    EXPECT_EQ(tvlWrtNetSetValue(a, 1, 0, 217), 0);
    EXPECT_EQ(tvlWrtNetSetValue(a, 0, 4, 217), TVL_ERR_ARGUMENT);
    EXPECT_EQ(tvlWrtRealSetValue(a, 1, 0, 1.0), TVL_ERR_ARGUMENT);
    EXPECT_EQ(a->status & 1, 1);
    EXPECT_EQ(tvlWrtTimeAdvance(f, 5, 0, 0), TVL_ERR_TIME);
    EXPECT_STREQ(tvlErrorMsg(), "time moved backwards");
    EXPECT_EQ(tvlWrtCreateRegType(f, 3, 0), nullptr);
    EXPECT_EQ(tvlErrorNum(), TVL_ERR_ORDER);
    EXPECT_EQ(tvlWrtSetArchiveNumber(b, 1, 0), TVL_ERR_ORDER);

    EXPECT_EQ(tvlWrtFileClose(f, 20, 0), 0);
    EXPECT_TRUE(exists(name));
    EXPECT_EQ(tvlWrtNetSetValue(a, 0, 0, 216), TVL_ERR_CLOSED);
    EXPECT_EQ(tvlWrtFileClose(f, 20, 0), TVL_ERR_CLOSED);

    // A file never closed leaves nothing; one created again replaces it.
    std::string other = std::string(dir) + "/b.tvl";
    TvlFile *g = tvlWrtFileCreate(other.c_str(), 0, 7);
    TvlFile *h = tvlWrtFileCreate(other.c_str(), 3, 7);
    EXPECT_EQ(tvlWrtTimeAdvance(g, 1, 0, 0), TVL_ERR_CLOSED);
    EXPECT_EQ(tvlWrtFileClose(h, 0, 0), 0);
    EXPECT_EQ(tvlCleanup(), 0);
    EXPECT_EQ(tvlWrtFileCreate(other.c_str(), 0, 7), nullptr);
    EXPECT_EQ(tvlErrorNum(), TVL_ERR_NOT_INITIALISED);
    std::string cmd = std::string("ls -A ") + dir + " | wc -l";
    FILE *p = popen(cmd.c_str(), "r");
    int n = 0;
    ASSERT_EQ(fscanf(p, "%d", &n), 1);
    pclose(p);
    EXPECT_EQ(n, 2); // a.tvl and b.tvl, no temporaries
    if (std::system((std::string("rm -rf ") + dir).c_str()) != 0) {
    }
}

// Elements stored through tvlWrtMemSetElement are logged with the bytes a
// log comparing the whole memory writes: also for a second memory that
// shares the first one's archive (its copy then comes from the other
// memory), for a value stored twice or unchanged, and after a direct store.
TEST(TvlconvLibrary, NotedMemoryElementsLogAsAWholeComparisonDoes)
{
    ASSERT_EQ(tvlInit(), 0);
    testsupport::ScratchDir dir;
    struct Store {
        int memory, element;
        uint32_t value, unknown;
        bool log;
    };
    const Store steps[] = {
        {0, 3, 5, 0, true}, {0, 3, 5, 0, true}, {0, 6, 1, 1, false}, {0, 2, 2, 0, true},
        {1, 7, 9, 0, true}, {0, 7, 2, 0, true}, {0, 1, 4, 0, false}, {0, 1, 6, 0, true},
        {1, 2, 0, 1, true}, {1, 2, 0, 1, true}, {0, 5, 8, 0, true},
    };
    auto write = [&](const std::string &name, bool noted) {
        TvlFile *f = tvlWrtFileCreate(name.c_str(), 0, 7);
        TvlRegion *top = tvlWrtCreateRegion(tvlWrtGetRoot(f), 20, "top", "work", "", 0);
        TvlType *e = tvlWrtCreateMemelemType(f, 0, 31);
        TvlType *t = tvlWrtCreateArrayType(f, 0, 7, e);
        TvlSignal *mem[2] = {tvlWrtCreateVerilogSignal(top, "a", t, 0),
                             tvlWrtCreateVerilogSignal(top, "b", t, 0)};
        EXPECT_EQ(tvlWrtSetArchiveNumber(mem[1], 0, tvlWrtGetArchiveNumber(mem[0], 0)), 0);
        for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
            const Store &s = steps[i];
            TvlSignal *m = mem[s.memory];
            EXPECT_EQ(tvlWrtTimeAdvance(f, (uint32_t)i, 0, 0), 0);
            if (noted && i != 5) {
                EXPECT_EQ(tvlWrtMemSetElement(m, s.element, s.value, s.unknown), 0);
            } else {
                tvlWrtMemElements(m)[s.element] = {s.value, s.unknown};
            }
            if (s.log) {
                EXPECT_EQ(tvlWrtMemLogValue(m, !(m->status & 1)), 0);
            }
        }
        EXPECT_EQ(tvlWrtMemSetElement(mem[0], 8, 0, 0), TVL_ERR_ARGUMENT);
        EXPECT_EQ(tvlWrtMemSetElement(mem[0], -1, 0, 0), TVL_ERR_ARGUMENT);
        EXPECT_EQ(tvlWrtFileClose(f, 20, 0), 0);
    };
    write(dir.path("whole.tvl"), false);
    write(dir.path("noted.tvl"), true);
    std::string whole = testsupport::read_file(dir.path("whole.tvl"));
    EXPECT_GT(whole.size(), 100u);
    EXPECT_EQ(whole, testsupport::read_file(dir.path("noted.tvl")));
    EXPECT_EQ(tvlCleanup(), 0);
}

// A net's bits logged in one call give the bytes of one call a bit, in
// the same order; an element out of range stops it after those before.
TEST(TvlconvLibrary, NetBitsInOneCallLogAsOneCallABitDoes)
{
    ASSERT_EQ(tvlInit(), 0);
    testsupport::ScratchDir dir;
    const unsigned char codes[] = {216, 217, 2, 219, 181, 217};
    auto write = [&](const std::string &name, bool together) {
        TvlFile *f = tvlWrtFileCreate(name.c_str(), 0, 7);
        TvlRegion *top = tvlWrtCreateRegion(tvlWrtGetRoot(f), 20, "top", "work", "", 0);
        TvlSignal *a = tvlWrtCreateVerilogSignal(top, "a", tvlWrtCreateNetType(f, 5, 0, 0), 0);
        TvlSignal *b = tvlWrtCreateVerilogSignal(top, "b", tvlWrtCreateNetType(f, 3, 0, 0), 0);
        // A wide one, logged often enough to fill the write buffer many
        // times over.
        TvlSignal *c = tvlWrtCreateVerilogSignal(top, "c", tvlWrtCreateNetType(f, 40, 0, 0), 0);
        // Wider than the runs the bits are written in; plain codes with a
        // strength code now and then, at the top, in a later run or last.
        TvlSignal *d = tvlWrtCreateVerilogSignal(top, "d", tvlWrtCreateNetType(f, 99, 0, 0), 0);
        // Slots that name archives one after another again (e, set to
        // what they were) and no more (g, one shared with d).
        TvlSignal *e = tvlWrtCreateVerilogSignal(top, "e", tvlWrtCreateNetType(f, 9, 0, 0), 0);
        TvlSignal *g = tvlWrtCreateVerilogSignal(top, "g", tvlWrtCreateNetType(f, 9, 0, 0), 0);
        EXPECT_EQ(tvlWrtSetArchiveNumber(b, 1, tvlWrtGetArchiveNumber(a, 4)), 0);
        EXPECT_EQ(tvlWrtSetArchiveNumber(e, 4, tvlWrtGetArchiveNumber(e, 4)), 0);
        EXPECT_EQ(tvlWrtSetArchiveNumber(g, 4, tvlWrtGetArchiveNumber(d, 50)), 0);
        EXPECT_EQ(tvlWrtTimeAdvance(f, 1, 0, 0), 0);
        unsigned char wide[100];
        const int odd_at[] = {-1, 0, 1, 32, 33, 70, 99};
        auto wide_codes = [&](int t) {
            for (int k = 0; k < 100; k++)
                wide[k] = codes[(t + k * 5) % 4];
            int at = odd_at[t % 7];
            if (at >= 0)
                wide[at] = 181;
        };
        for (TvlSignal *s : {d, e, g})
            for (int t = 0; t < 14; t++) {
                wide_codes(t);
                int top_bit = s->width - 1;
                if (together) {
                    EXPECT_EQ(tvlWrtNetSetElements(s, top_bit, wide, top_bit + 1), 0);
                }
                for (int k = 0; !together && k <= top_bit; k++)
                    EXPECT_EQ(tvlWrtNetSetValue(s, 1, top_bit - k, wide[k]), 0);
            }
        if (together) {
            EXPECT_EQ(tvlWrtNetSetElements(a, 5, codes, 6), 0);
            EXPECT_EQ(tvlWrtNetSetElements(b, 4, codes, 3), TVL_ERR_ARGUMENT);
            EXPECT_EQ(tvlWrtNetSetElements(b, 1, codes + 2, 3), TVL_ERR_ARGUMENT);
            for (int t = 0; t < 3000; t++) {
                for (int k = 0; k < 41; k++)
                    wide[k] = codes[(t + k * 7) % 6];
                EXPECT_EQ(tvlWrtNetSetElements(c, 40, wide, 41), 0);
            }
        } else {
            for (int k = 0; k < 6; k++)
                EXPECT_EQ(tvlWrtNetSetValue(a, 1, 5 - k, codes[k]), 0);
            EXPECT_EQ(tvlWrtNetSetValue(b, 1, 4, codes[0]), TVL_ERR_ARGUMENT);
            EXPECT_EQ(tvlWrtNetSetValue(b, 1, 1, codes[2]), 0);
            EXPECT_EQ(tvlWrtNetSetValue(b, 1, 0, codes[3]), 0);
            for (int t = 0; t < 3000; t++)
                for (int k = 0; k < 41; k++)
                    EXPECT_EQ(tvlWrtNetSetValue(c, 1, 40 - k, codes[(t + k * 7) % 6]), 0);
        }
        EXPECT_EQ(b->status & 1, 1);
        EXPECT_EQ(tvlWrtFileClose(f, 2, 0), 0);
        EXPECT_EQ(tvlWrtNetSetElements(a, 5, codes, 6), TVL_ERR_CLOSED);
    };
    write(dir.path("one.tvl"), false);
    write(dir.path("all.tvl"), true);
    EXPECT_EQ(testsupport::read_file(dir.path("one.tvl")),
              testsupport::read_file(dir.path("all.tvl")));
    EXPECT_EQ(tvlCleanup(), 0);
}

// The room the record stores live in: a block given back serves only a
// later request of its own size, fresh pages are zero, and an arena's
// pieces do not overlap.
TEST(TvlconvLibrary, StoreRoomIsHandedOutOnce)
{
    unsigned char *a = static_cast<unsigned char *>(tvl_block_alloc(40960));
    unsigned char *b = static_cast<unsigned char *>(tvl_block_alloc(40960));
    EXPECT_TRUE(a + 40960 <= b || b + 40960 <= a);
    tvl_block_free(a, 40960);
    unsigned char *c = static_cast<unsigned char *>(tvl_block_alloc(kTvlBlockBytes));
    EXPECT_NE(c, a); // too small for this one
    EXPECT_EQ(tvl_block_alloc(40000), a);
    EXPECT_THROW(tvl_block_alloc(kTvlBlockBytes + 1), std::bad_alloc);
    for (unsigned char *p : {a, b})
        tvl_block_free(p, 40960);
    tvl_block_free(c, kTvlBlockBytes);

    for (size_t n : {size_t(1), size_t(5000), size_t(3) << 20}) {
        TvlPages<uint32_t> pages;
        ASSERT_TRUE(pages.make(n, true));
        size_t zero = 0;
        for (size_t k = 0; k < n; k++)
            zero += pages[k] == 0, pages[k] = (uint32_t)k;
        EXPECT_EQ(zero, n);
        EXPECT_EQ(pages[n - 1], n - 1);
    }

    TvlArena arena;
    std::vector<std::pair<uintptr_t, size_t>> taken;
    for (size_t n : {4, 12, 1, 30000, 8, 70000, 20000, 3})
        taken.emplace_back((uintptr_t)arena.take(n), n);
    std::sort(taken.begin(), taken.end());
    for (size_t i = 0; i < taken.size(); i++) {
        EXPECT_EQ(taken[i].first % 8, 0u);
        if (i + 1 < taken.size()) {
            EXPECT_LE(taken[i].first + taken[i].second, taken[i + 1].first);
        }
    }
}

} // namespace
