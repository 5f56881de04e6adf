// Region map: region sizes, bumping inside a region, the physical-memory
// warning, export with merging, re-creation at fixed addresses and the
// protection of mapped regions.
#include "pmap.h"
#include "log.h"
#include "pool.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Kept at file scope because the log hook is a plain function without a context argument. SetUp
// empties it.
std::vector<int> messages;
void recording_hook(int number, unsigned, va_list)
{
    messages.push_back(number);
}

const size_t MB = 1024 * 1024;

// The region map belongs to the whole process, so regions are released both before and after a
// test; otherwise the counts and totals would include those of earlier tests.
struct PmapTest : ::testing::Test {
    LogMessageFunction saved = nullptr;
    void SetUp() override
    {
        saved = log_message_function;
        ASSERT_EQ(pmap_release_all(), 0);
        messages.clear();
        log_message_function = recording_hook;
    }
    void TearDown() override
    {
        pmap_release_all();
        // Takes back the 20 MB set by the warning test, and the line after it puts back the log
        // function found in SetUp.
        pmap_set_physical_mb(0);
        log_message_function = saved;
    }
};

TEST_F(PmapTest, RegionSizes)
{
    // Up to 8 MB a request gets 16 MB, and above that up to 16 MB it gets 32 MB. Larger requests
    // stay close to their size: 20 MB is kept and 21 MB becomes 24 MB.
    struct {
        size_t request, region;
    } cases[] = {
        {100, 16 * MB},     {8 * MB, 16 * MB},  {8 * MB + 1, 32 * MB}, {9 * MB, 32 * MB},
        {16 * MB, 32 * MB}, {20 * MB, 20 * MB}, {21 * MB, 24 * MB},
    };
    for (auto &c : cases)
        EXPECT_EQ(pmap_region_size(c.request), c.region) << c.request;
}

TEST_F(PmapTest, PiecesAreBumpedFromTheCurrentRegion)
{
    unsigned char *a = (unsigned char *)pmap_alloc(100);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(pmap_region_count(), 1);
    EXPECT_EQ(pmap_total_reserved(), 16 * MB);
    EXPECT_EQ(pmap_regions()->base, a);
    // 100 bytes are rounded up to 7 granules of 16, which puts the second piece at 112.
    unsigned char *b = (unsigned char *)pmap_alloc(100);
    EXPECT_EQ(b, a + 112); // pieces keep a 16-byte granule
    EXPECT_TRUE(pmap_contains(b + 50));
    EXPECT_FALSE(pmap_contains(&messages));

    // The first region cannot hold 20 MB, so a region of exactly that size is added: 16 + 20 = 36
    // MB.
    void *big = pmap_alloc(20 * MB);
    EXPECT_EQ(pmap_region_count(), 2);
    EXPECT_EQ(pmap_total_reserved(), 36 * MB);
    EXPECT_TRUE(pmap_contains(big));
    // The first region still has nearly 16 MB free but does not serve this request; a 32 MB region
    // is added, giving 36 + 32 = 68 MB.
    pmap_alloc(9 * MB);
    EXPECT_EQ(pmap_total_reserved(), 68 * MB);
}

TEST_F(PmapTest, RegionsAreNeverExecutable)
{
    void *a = pmap_alloc(100);
    char want[32];
    // A line of the maps file begins with the start address and a dash. This finds the region
    // because the first piece lies at its base.
    snprintf(want, sizeof want, "%lx-", (unsigned long)(uintptr_t)a);
    std::ifstream maps("/proc/self/maps");
    std::string line, found;
    while (std::getline(maps, line))
        if (line.compare(0, strlen(want), want) == 0)
            found = line;
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.substr(found.find(' ') + 1, 4), "rw-p") << found;
}

TEST_F(PmapTest, PhysicalMemoryWarningComesOnce)
{
    pmap_set_physical_mb(20); // warn beyond 30 MB
    pmap_alloc(100);
    EXPECT_TRUE(messages.empty());
    // 16 MB were reserved before, so this reaches 36 MB and crosses the 30 MB limit. The next two
    // reach 56 and 76 MB and must stay silent.
    pmap_alloc(20 * MB);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], 3391);
    pmap_alloc(20 * MB);
    pmap_alloc(20 * MB);
    EXPECT_EQ(messages.size(), 1u);
}

// A free stretch of address space for fixed-address mappings.
unsigned char *free_address_space(size_t size)
{
    // Mapping and unmapping lets the kernel pick a range that is free now. Nothing holds it
    // afterwards, so callers should use it before mapping other memory.
    void *p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(p, MAP_FAILED);
    munmap(p, size);
    return (unsigned char *)p;
}

TEST_F(PmapTest, ExportMergesAdjacentRegionsWithLittleFreeRoom)
{
    unsigned char *base = free_address_space(64 * MB);
    PmapTableEntry layout[] = {
        {base, 16 * MB, 64 * 1024},        // little free room: merges with the next
        {base + 16 * MB, 16 * MB, 1 * MB}, // much free room: the next starts anew
        {base + 32 * MB, 16 * MB, 100},
    };
    // The descriptor -1 means that no file backs the regions. Null reports success; on failure the
    // result points to the entry that could not be placed.
    ASSERT_EQ(pmap_recreate(layout, 3, 0, -1, 0, 0), nullptr);
    EXPECT_EQ(pmap_region_count(), 3);
    memset(base, 1, 48 * MB); // all three are mapped and writable

    PmapTableEntry *table = nullptr;
    // Starting from -1 shows that the export really stores its results, since 0 is an expected
    // value for zero.
    int count = -1, zero = -1;
    pmap_export(&table, &count, &zero);
    // The first two regions become one of 32 MB. Its free room is the 1 MB at the end of the
    // second, and the 64 KB at the end of the first are given up.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(table[0].base, base);
    EXPECT_EQ(table[0].size, 32 * MB);
    EXPECT_EQ(table[0].free, 1 * MB);
    EXPECT_EQ(table[1].base, base + 32 * MB);
    EXPECT_EQ(table[1].free, 100u);
    // The exported table belongs to the caller.
    mem_free(table);

    // The region with the most free bytes serves the next piece.
    EXPECT_EQ(pmap_alloc(16), base + 32 * MB - 1 * MB);
}

TEST_F(PmapTest, RecreateRefusesAnOccupiedPlace)
{
    unsigned char *base = free_address_space(16 * MB);
    // One occupied page at the start is enough to make the whole 16 MB region impossible to place.
    void *blocker = mmap(base, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    ASSERT_EQ(blocker, (void *)base);
    PmapTableEntry layout[] = {{base, 16 * MB, 0}};
    EXPECT_EQ(pmap_recreate(layout, 1, 0, -1, 0, 0), &layout[0]);
    EXPECT_EQ(pmap_region_count(), 0); // nothing half-placed is kept
    munmap(blocker, 4096);
    pmap_release_all();
    // With a count of 0 there is nothing to place, which is a success.
    EXPECT_EQ(pmap_recreate(layout, 0, 0, -1, 0, 0), nullptr);
}

TEST_F(PmapTest, RecreateFromFileIsCopyOnWrite)
{
    char path[] = "/tmp/pmap_imageXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> image(2 * 4096 + 1 * MB);
    // The pattern makes a wrongly placed or zero-filled mapping visible: byte 1000 of the region
    // must be (8192 + 1000) * 7 = 64344, which is 88 modulo 256.
    for (size_t i = 0; i < image.size(); i++)
        image[i] = (unsigned char)(i * 7);
    ASSERT_EQ(write(fd, image.data(), image.size()), (ssize_t)image.size());

    unsigned char *base = free_address_space(1 * MB);
    PmapTableEntry layout[] = {{base, 1 * MB, 4096}};
    // The region's content starts two pages into the file, because a file mapping needs an offset
    // that is a multiple of the page size.
    ASSERT_EQ(pmap_recreate(layout, 1, 0, fd, 2 * 4096, 0), nullptr);
    EXPECT_EQ(base[0], image[2 * 4096]);
    EXPECT_EQ(base[1000], image[2 * 4096 + 1000]);
    base[0] ^= 0xff; // private to this process
    unsigned char on_disk;
    // pread looks at the file itself, not at the mapping that was just changed.
    ASSERT_EQ(pread(fd, &on_disk, 1, 2 * 4096), 1);
    EXPECT_EQ(on_disk, image[2 * 4096]);
    EXPECT_TRUE(pmap_regions()->is_file_mapping);
    EXPECT_EQ(pmap_release_all(), 0);
    close(fd);
    unlink(path);
}

} // namespace
