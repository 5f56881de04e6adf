// Memory pools: size classes, bump memory, coalescing, clearing into the
// spare pool, resizing, bad blocks and the out-of-memory stop.
#include "pmap.h"
#include "pool.h"
#include "rt_asan.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <vector>

#ifdef KVO_ASAN
// The out-of-memory tests ask the C heap for more than it can give.
extern "C" const char *__asan_default_options()
{
    // With this option a refused request gives null instead of ending the process inside the
    // sanitizer, so the pool's own message and exit status can be seen.
    return "allocator_may_return_null=1";
}
#endif

namespace {

// One call of the message hook as the test saw it; size is 0 unless the message was number 4.
struct HookCall {
    int number;
    int flags;
    unsigned long size;
};
std::vector<HookCall> hook_calls;

// Only message 4 is read as carrying an unsigned long. For other numbers the argument list is left
// alone, since va_arg on an absent or differently typed argument is undefined.
void recording_hook(int number, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    unsigned long size = number == 4 ? va_arg(ap, unsigned long) : 0;
    va_end(ap);
    hook_calls.push_back({number, flags, size});
}

// Gives each test a fresh pool. The message hook is global and is replaced by some tests midway,
// so TearDown restores the default after the pool is gone.
struct PoolTest : ::testing::Test {
    MemPool *pool = nullptr;
    void SetUp() override
    {
        pool = pool_create("test pool");
        hook_calls.clear();
    }
    void TearDown() override
    {
        pool_destroy(&pool);
        pool_message_hook = pool_default_message_hook;
    }
};

TEST_F(PoolTest, BlockSizeClasses)
{
    // The block is the request plus 16 bytes, rounded up to the next class. So 48 + 16 fits 64
    // exactly, 49 + 16 = 65 goes to 128, and 241 + 16 = 257 goes to 512.
    struct {
        size_t request, block;
    } cases[] = {
        {1, 32},    {16, 32},   {17, 48},   {32, 48},   {33, 64},     {48, 64},
        {49, 128},  {50, 128},  {57, 128},  {112, 128}, {113, 192},   {240, 256},
        {241, 512}, {300, 512}, {496, 512}, {497, 768}, {4000, 4096},
    };
    for (auto &c : cases) {
        // Blocks of earlier rows stay allocated, so the block size is measured as a difference.
        size_t before = pool_in_use_bytes(pool);
        unsigned char *p = (unsigned char *)pool_alloc(pool, c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(pool_in_use_bytes(pool) - before, c.block) << "request " << c.request;
        EXPECT_GE(pool_block_size(p), c.request) << "request " << c.request;
        EXPECT_EQ((uintptr_t)p % 16, 0u) << "request " << c.request;
        for (size_t i = 0; i < c.request; i++)
            ASSERT_EQ(p[i], 0) << "request " << c.request;
    }
    // A request for nothing gives null and not a smallest block.
    EXPECT_EQ(pool_alloc(pool, 0), nullptr);
}

TEST_F(PoolTest, BumpGapServesOneByteRequest)
{
    unsigned char *a = (unsigned char *)pool_bump_alloc(pool, 3);
    // The first piece covers offsets 0 to 2 and 8-byte alignment moves this one to offset 8,
    // leaving offsets 3 to 7 as a gap.
    unsigned char *b = (unsigned char *)pool_bump_alloc(pool, 8); // skips 5 bytes
    EXPECT_EQ((uintptr_t)b % 8, 0u);
    EXPECT_EQ(b, a + 8);
    unsigned char *c = (unsigned char *)pool_bump_alloc(pool, 1);
    EXPECT_EQ(c, a + 3);
    // Five skipped bytes less the one just served leave 4. They stay counted, while the next
    // request continues behind b.
    EXPECT_EQ(pool->gap_total, 4u);
    unsigned char *d = (unsigned char *)pool_bump_alloc(pool, 1); // gap used up
    EXPECT_EQ(d, b + 8);
}

TEST_F(PoolTest, LargeBumpGetsOwnChunk)
{
    unsigned char *a = (unsigned char *)pool_bump_alloc(pool, 10);
    // Nearly the size of a whole 131072-byte chunk, so it cannot fit behind the 10 bytes already
    // taken.
    unsigned char *big = (unsigned char *)pool_bump_alloc(pool, 131040);
    unsigned char *b = (unsigned char *)pool_bump_alloc(pool, 10);
    EXPECT_EQ(b, a + 16); // the current bump area stays in use
    // The order of the two chunks in memory is not fixed, so either side is accepted as long as
    // they do not overlap.
    EXPECT_TRUE(big + 131040 <= a || big >= a + 131040);
    memset(big, 1, 131040);
}

TEST_F(PoolTest, BumpMemoryIsZeroedAfterReuse)
{
    unsigned char *a = (unsigned char *)pool_bump_alloc(pool, 64);
    // Dirties the memory so that a chunk coming back through the spare pool would show old bytes
    // if it were not zeroed.
    memset(a, 0xee, 64);
    pool_clear(pool);
    unsigned char *b = (unsigned char *)pool_bump_alloc(pool, 64);
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(b[i], 0);
}

TEST_F(PoolTest, FreeingCoalescesBothWays)
{
    // 240 + 16 makes blocks of exactly 256 bytes that follow one another in the chunk. Freeing a
    // and c first leaves b with a free neighbour on both sides.
    void *a = pool_alloc(pool, 240);
    void *b = pool_alloc(pool, 240);
    void *c = pool_alloc(pool, 240);
    void *d = pool_alloc(pool, 240); // keeps c away from the chunk's free tail
    ASSERT_EQ((char *)b, (char *)a + 256);
    ASSERT_EQ((char *)c, (char *)b + 256);
    EXPECT_EQ(pool_free(pool, a), 1);
    EXPECT_EQ(pool_free(pool, c), 1);
    EXPECT_EQ(pool_free(pool, b), 1); // merges with a before it and c after it
    EXPECT_EQ(pool_in_use_bytes(pool), 256u);
    // The three merged blocks give 768 bytes, of which 752 can be requested. Getting a's address
    // back shows that they form one block.
    void *merged = pool_alloc(pool, 768 - 16);
    EXPECT_EQ(merged, a);
    pool_free(pool, d);
    pool_free(pool, merged);
}

TEST_F(PoolTest, FreeingOnlyBlockRestoresWholeChunk)
{
    // 100 bytes take one chunk of 131072 bytes. If the freed block were not merged with the rest
    // of the chunk, the large request below would need a second chunk and change the total.
    void *a = pool_alloc(pool, 100);
    size_t total = pool_total_bytes(pool);
    ASSERT_EQ(total, 131072u);
    pool_free(pool, a);
    EXPECT_EQ(pool_in_use_bytes(pool), 0u);
    // One free block spans the chunk again: the largest block fits.
    void *all = pool_alloc_nozero(pool, 130816 - 16); // largest class that fits
    EXPECT_EQ(all, a);
    EXPECT_EQ(pool_total_bytes(pool), total);
}

TEST_F(PoolTest, DoubleFreeReportsMessage5AndChangesNothing)
{
    void *a = pool_alloc(pool, 40);
    void *b = pool_alloc(pool, 40);
    ASSERT_EQ(pool_free(pool, a), 1);
    // A refused free must leave the books as they are, so the figure is taken after the valid free
    // and compared after the second one.
    size_t in_use = pool_in_use_bytes(pool);
    /* The pools alone (no message system linked) report by number. */
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(pool_free(pool, a), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "** Message 5\n");
    EXPECT_EQ(pool_in_use_bytes(pool), in_use);

    // Installed only now, because the part above checks what the default hook prints.
    pool_message_hook = recording_hook;
    int local = 0;
    EXPECT_EQ(pool_free(pool, &local), 0); // not pool memory at all
    ASSERT_EQ(hook_calls.size(), 1u);
    EXPECT_EQ(hook_calls[0].number, 5);
    EXPECT_EQ(hook_calls[0].flags, 0x230);
    // Freeing null also returns 0 but sends no message, so the number of recorded calls stays at
    // 1.
    EXPECT_EQ(pool_free(pool, nullptr), 0);
    EXPECT_EQ(hook_calls.size(), 1u);
    EXPECT_EQ(pool_free(pool, b), 1);
}

TEST_F(PoolTest, ClearAndDestroyPassChunksToSparePool)
{
    // 3000 blocks of 128 bytes are 384000 bytes, more than the 262144 of two chunks, so at least
    // three chunks are in use.
    for (int i = 0; i < 3000; i++)
        pool_alloc(pool, 100); // several chunks
    pool_bump_alloc(pool, 5000);
    // Taken while the pool is full. Refilling it later must leave both figures unchanged, which
    // shows that the chunks come from the spare pool and not from new memory.
    size_t mem = total_mem;
    size_t reserved = pmap_total_reserved();
    pool_clear(pool);
    EXPECT_EQ(pool_in_use_bytes(pool), 0u);
    EXPECT_EQ(pool_total_bytes(pool), 0u);
    ASSERT_NE(pool_spare_pool(), nullptr);
    EXPECT_STREQ(pool_name(pool_spare_pool()), "spare blocks pool");
    EXPECT_GE(pool_total_bytes(pool_spare_pool()), 3u * 131072);
    EXPECT_EQ(strcmp(pool_name(pool), "test pool"), 0);

    for (int i = 0; i < 3000; i++)
        pool_alloc(pool, 100);
    EXPECT_EQ(total_mem, mem);
    EXPECT_EQ(pmap_total_reserved(), reserved);

    MemPool *other = pool_create("other");
    pool_alloc(other, 1000);
    // Destroying takes the pointer's address and sets it to null. The chunk goes to the spare
    // pool, so the third pool needs no new memory either.
    pool_destroy(&other);
    EXPECT_EQ(other, nullptr);
    MemPool *third = pool_create("third");
    pool_alloc(third, 1000);
    EXPECT_EQ(total_mem, mem);
    pool_destroy(&third);
}

TEST_F(PoolTest, ReallocKeepsShrinksAndZeroFillsGrowth)
{
    unsigned char *p = (unsigned char *)pool_alloc(pool, 200); // 256-byte block
    memset(p, 0xaa, 200);
    // Shrinking keeps the block in place, and the size reported afterwards is the requested 100,
    // not the block's capacity.
    EXPECT_EQ(pool_realloc(pool, p, 100), p);
    EXPECT_EQ(pool_block_size(p), 100u);
    // 220 bytes still fit the 256-byte block, so the address stays. Bytes 100 to 199 still held
    // 0xaa after the shrink and must be cleared as newly grown space.
    unsigned char *q = (unsigned char *)pool_realloc(pool, p, 220);
    ASSERT_EQ(q, p);
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(q[i], 0xaa);
    for (int i = 100; i < 220; i++)
        ASSERT_EQ(q[i], 0) << i;
    memset(q, 0xbb, 220);
    // 1000 + 16 bytes need a 1024-byte block, so the content moves. The old block is freed, which
    // is why exactly 1024 bytes are in use below.
    unsigned char *r = (unsigned char *)pool_realloc(pool, q, 1000);
    ASSERT_NE(r, q);
    for (int i = 0; i < 220; i++)
        ASSERT_EQ(r[i], 0xbb);
    for (int i = 220; i < 1000; i++)
        ASSERT_EQ(r[i], 0) << i;
    EXPECT_EQ(pool_in_use_bytes(pool), 1024u);
    // A new size of 0 frees the block and gives null.
    EXPECT_EQ(pool_realloc(pool, r, 0), nullptr);
    EXPECT_EQ(pool_in_use_bytes(pool), 0u);

    // Resizing null is an allocation.
    unsigned char *s = (unsigned char *)pool_realloc_nozero(pool, nullptr, 10);
    memset(s, 7, 10);
    EXPECT_EQ(pool_realloc_nozero(pool, s, 16), s); // still fits a 32-byte block
    // 40 + 16 = 56 needs a 64-byte block. The first 10 bytes must survive the change; the rest is
    // unspecified in this variant and not looked at.
    unsigned char *t = (unsigned char *)pool_realloc_nozero(pool, s, 40);
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(t[i], 7);
}

TEST_F(PoolTest, StringCopies)
{
    EXPECT_EQ(pool_strdup(pool, nullptr), nullptr);
    EXPECT_EQ(pool_bump_strdup(pool, nullptr), nullptr);
    EXPECT_STREQ(pool_strdup(pool, "block text"), "block text");
    EXPECT_STREQ(pool_bump_strdup(pool, "bump text"), "bump text");
    EXPECT_STREQ(session_strdup("session"), "session");
    EXPECT_EQ(mem_strdup(nullptr), nullptr);
    // This copy belongs to the caller and needs mem_free, whereas the pool copies above go away
    // with their pool.
    char *h = mem_strdup("heap");
    EXPECT_STREQ(h, "heap");
    mem_free(h);
}

TEST_F(PoolTest, NamedPoolsAreCreatedOnFirstUse)
{
    EXPECT_STREQ(pool_name(session_pool()), "session pool");
    // The first call creates the pool and later calls must return the same one.
    EXPECT_EQ(session_pool(), session_pool());
    // Code memory comes from pools of its own, so an address can be tested for belonging to them;
    // an ordinary block must not.
    void *code = sim_code_alloc(64);
    EXPECT_TRUE(pool_in_code_pools(code));
    EXPECT_FALSE(pool_in_code_pools(pool_alloc(pool, 64)));
    sim_code_pool_destroy();
    int *v = (int *)cg_calloc(10, sizeof(int));
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(v[i], 0);
    cg_free(v);
    EXPECT_STREQ(pool_name(cg_pool()), "cg pool");
    pool_release_sim_pools();
}

TEST_F(PoolTest, BlocksInDonatedMemory)
{
    // Static, so the donated memory outlives the simulation pool's use of it.
    alignas(16) static unsigned char area[300000 + 7]; // room for a whole block chunk
    // The offset of 3 forces a skip: the first 16-byte boundary is at area + 16, so 13 bytes are
    // passed over.
    sim_pool_donate(area + 3, sizeof area - 3);        // skipped up to the 16-byte boundary
    void *a = sim_alloc(100);
    ASSERT_GE((unsigned char *)a, area);
    ASSERT_LT((unsigned char *)a, area + sizeof area);
    EXPECT_EQ(pool_free(sim_pool(), a), 1); // found through the pool's chunks
    sim_pool_donate(area, 500);             // too small to keep
    // Released here so that later tests do not get a simulation pool that still uses the donated
    // area.
    pool_release_sim_pools();
}

TEST_F(PoolTest, CheckingTableKeepsSessionEntries)
{
    // The test relies on the plain table being active at this point, because the copy is compared
    // byte by byte with the plain table at the end.
    PoolFunctionTable before = pool_function_table;
    pool_use_traced_table();
    EXPECT_EQ(pool_function_table.block_alloc, pool_block_alloc_traced);
    EXPECT_EQ(pool_function_table.free_block, pool_free_block_traced);
    EXPECT_EQ(pool_function_table.session_alloc, before.session_alloc);
    // The pool was created under the plain table; blocks taken and freed through the traced
    // entries must work on it as well.
    void *p = pool_alloc(pool, 70);
    EXPECT_EQ(pool_free(pool, p), 1);
    pool_use_plain_table();
    EXPECT_EQ(memcmp(&pool_function_table, &before, sizeof before), 0);
}

TEST_F(PoolTest, ReportNamesThePool)
{
    pool_alloc(pool, 100);
    pool_bump_alloc(pool, 10);
    char *text = nullptr;
    size_t len = 0;
    // open_memstream sets text and len when the stream is flushed or closed, so fclose has to come
    // before they are read. The buffer comes from malloc and is released with free.
    FILE *f = open_memstream(&text, &len);
    pool_report(pool, 1, f);
    fclose(f);
    std::string s(text, len);
    free(text);
    EXPECT_NE(s.find("        test pool: total pool  = "), std::string::npos) << s;
    // The 128 bytes are the block for the 100-byte request; the 10 bump bytes are not part of this
    // figure.
    EXPECT_NE(s.find("        test pool: in use      =            128 bytes"), std::string::npos)
        << s;
    EXPECT_NE(s.find("        test pool: Total bytes unused = "), std::string::npos) << s;
}

using PoolDeathTest = PoolTest;

TEST_F(PoolDeathTest, OutOfMemoryIsMessage4AndStatus9)
{
    const char *text = "\\*\\* Message 4\n";
    // EXPECT_EXIT runs its statement in a child process, so the exit with status 9 does not end
    // the test program and the next case can follow.
    EXPECT_EXIT(pool_alloc(pool, (size_t)1 << 50), ::testing::ExitedWithCode(9), text);
    // Adding 16 to this size would wrap round to 7, so it must be refused as out of memory and not
    // served as a tiny request.
    EXPECT_EXIT(pool_bump_alloc(pool, SIZE_MAX - 8), ::testing::ExitedWithCode(9), text);
    EXPECT_EXIT(mem_calloc((size_t)1 << 60), ::testing::ExitedWithCode(9), text);
    EXPECT_EXIT(mem_require(nullptr, 12), ::testing::ExitedWithCode(9), text);
}

TEST_F(PoolDeathTest, ResizingBadBlockIsStatus9)
{
    void *a = pool_alloc(pool, 40);
    // Freed once in the parent; both resize attempts then meet the same freed block, each in its
    // own child.
    pool_free(pool, a);
    EXPECT_EXIT(pool_realloc(pool, a, 100), ::testing::ExitedWithCode(9), "Message 5");
    EXPECT_EXIT(pool_realloc_nozero(pool, a, 100), ::testing::ExitedWithCode(9), "Message 5");
}

#ifdef KVO_ASAN
TEST_F(PoolDeathTest, AddressSanitizerSeesBlockBoundaries)
{
    unsigned char *p = (unsigned char *)pool_alloc(pool, 200);
    EXPECT_FALSE(__asan_address_is_poisoned(p));
    EXPECT_FALSE(__asan_address_is_poisoned(p + 199));
    // The 200 bytes lie in a 256-byte block. The unused rest is poisoned too, so access is limited
    // to the requested size and not to the block.
    EXPECT_TRUE(__asan_address_is_poisoned(p + 200));
    EXPECT_TRUE(__asan_address_is_poisoned(p - 1)); // the header
    unsigned char *b = (unsigned char *)pool_bump_alloc(pool, 5);
    EXPECT_FALSE(__asan_address_is_poisoned(b + 4));
    // The limit is exact for bump memory as well, even within an 8-byte unit.
    EXPECT_TRUE(__asan_address_is_poisoned(b + 5));
    pool_free(pool, p);
    EXPECT_TRUE(__asan_address_is_poisoned(p));
    EXPECT_DEATH(p[0] = 1, "use-after-poison");
    unsigned char *q = (unsigned char *)pool_alloc(pool, 16);
    EXPECT_DEATH(q[16] = 1, "use-after-poison");
}

// The sanitizer build asserts the boundary tags where blocks are freed and
// merged: a free neighbour whose footer was overwritten stops the process
// instead of being merged into a corrupt block.
TEST_F(PoolDeathTest, CoalescingChecksTheNeighboursTags)
{
    void *a = pool_alloc(pool, 40);
    void *b = pool_alloc(pool, 40);
    void *c = pool_alloc(pool, 40);
    // b becomes the free neighbour behind a, so freeing a has to read b's tags in order to merge
    // the two. c separates b from the chunk's remaining space.
    ASSERT_EQ(pool_free(pool, b), 1);
    uintptr_t *header = (uintptr_t *)b - 1;
    // Block headers are poisoned, so the test must open these words before it touches them itself.
    RT_UNPOISON(header, sizeof *header);
    // The low three bits are not part of the size. A 40-byte request gives a 64-byte block, so the
    // footer is word 7 counted from the header.
    size_t size = *header & ~(uintptr_t)7;
    uintptr_t *footer = header + size / sizeof *header - 1;
    RT_UNPOISON(footer, sizeof *footer);
    *footer = 0;
    // The stop happens in a child process, so here in the parent a is still allocated. Once the
    // footer holds the header's address again, both remaining blocks can be freed normally.
    EXPECT_DEATH(pool_free(pool, a), "tags_agree\\(next\\)");
    *footer = (uintptr_t)header;
    EXPECT_EQ(pool_free(pool, a), 1);
    EXPECT_EQ(pool_free(pool, c), 1);
}
#endif

} // namespace
