// Runtime benchmarks, each beside the standard facility it replaces:
// pool blocks against malloc, clearing a pool against freeing block by
// block, StrHashTable against std::unordered_map, RBTree against std::map.
#include "htab.h"
#include "pool.h"
#include "rbtree.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Sizes of 16 to 256 bytes and a fixed order of frees.
struct Workload {
    // The first 1024 sizes fill the live blocks; the steady pattern also reads all 4096, one for
    // each replacement.
    std::vector<size_t> sizes;
    std::vector<size_t> victims;
    Workload()
    {
        // A fixed seed makes every run replay the same requests, so the pool and malloc see
        // identical sizes and identical frees.
        std::mt19937 rng(7);
        std::uniform_int_distribution<size_t> size(16, 256);
        for (int i = 0; i < 4096; i++)
            sizes.push_back(size(rng));
        // Victims index the 1024 live slots, so this range has to change together with the size of
        // the live vectors below.
        std::uniform_int_distribution<size_t> slot(0, 1023);
        for (int i = 0; i < 4096; i++)
            victims.push_back(slot(rng));
    }
};
const Workload &workload()
{
    // Built on the first call and then shared, so all four allocator benchmarks read the same
    // lists.
    static Workload w;
    return w;
}

// Batches of 1024 blocks allocated and then freed in the same order.
template <typename Alloc, typename Free>
void batch_pattern(benchmark::State &state, Alloc alloc, Free release)
{
    // Fetched before the loop, so that building the workload stays out of the timing.
    const Workload &w = workload();
    std::vector<void *> live(1024);
    for (auto _ : state) {
        for (size_t i = 0; i < 1024; i++)
            live[i] = alloc(w.sizes[i]);
        for (size_t i = 0; i < 1024; i++)
            release(live[i]);
        benchmark::DoNotOptimize(live.data());
    }
    // An item is one block's whole life, one allocation and one free.
    state.SetItemsProcessed(state.iterations() * 1024);
}

// 1024 live blocks of which a random one is replaced again and again, so
// that the free memory fragments.
template <typename Alloc, typename Free>
void steady_pattern(benchmark::State &state, Alloc alloc, Free release)
{
    const Workload &w = workload();
    std::vector<void *> live(1024);
    for (auto _ : state) {
        for (size_t i = 0; i < 1024; i++)
            live[i] = alloc(w.sizes[i]);
        for (size_t i = 0; i < 4096; i++) {
            // The victim is freed before its successor is allocated, so the number of live blocks
            // never exceeds 1024. The new size follows i and not the slot, so a slot usually
            // changes size and the hole left behind often does not fit exactly.
            size_t v = w.victims[i];
            release(live[v]);
            live[v] = alloc(w.sizes[i]);
        }
        for (size_t i = 0; i < 1024; i++)
            release(live[i]);
        benchmark::DoNotOptimize(live.data());
    }
    // Each iteration makes 1024 + 4096 = 5120 allocations and as many frees: 4096 frees in the
    // replacement loop and 1024 at the end.
    state.SetItemsProcessed(state.iterations() * (1024 + 4096));
}

// The allocation callbacks take no context argument, so the pool reaches them through this
// variable. It has to be set before a pattern runs and stay alive until the pattern has freed its
// last block.
MemPool *bench_pool;
void *pool_block(size_t n)
{
    return pool_alloc_nozero(bench_pool, n);
}
void pool_unblock(void *p)
{
    pool_free(bench_pool, p);
}
void *heap_block(size_t n)
{
    return malloc(n);
}
void heap_unblock(void *p)
{
    free(p);
}

void BM_PoolBatch(benchmark::State &state)
{
    // One pool serves all iterations, so its creation and destruction are not timed and later
    // batches can reuse what earlier ones freed.
    bench_pool = pool_create("bench pool");
    batch_pattern(state, pool_block, pool_unblock);
    pool_destroy(&bench_pool);
}
BENCHMARK(BM_PoolBatch);
void BM_MallocBatch(benchmark::State &state)
{
    batch_pattern(state, heap_block, heap_unblock);
}
BENCHMARK(BM_MallocBatch);

void BM_PoolSteady(benchmark::State &state)
{
    bench_pool = pool_create("bench pool");
    steady_pattern(state, pool_block, pool_unblock);
    pool_destroy(&bench_pool);
}
BENCHMARK(BM_PoolSteady);
void BM_MallocSteady(benchmark::State &state)
{
    steady_pattern(state, heap_block, heap_unblock);
}
BENCHMARK(BM_MallocSteady);

const int MILLION = 1000000;

void BM_PoolClear1M(benchmark::State &state)
{
    MemPool *pool = pool_create("bench clear");
    for (auto _ : state) {
        // Filling the pool is left out, so the time covers the single call that drops a million
        // blocks. The pointers are not kept, because the clear does not need them.
        state.PauseTiming();
        for (int i = 0; i < MILLION; i++)
            benchmark::DoNotOptimize(pool_alloc_nozero(pool, 48));
        state.ResumeTiming();
        pool_clear(pool);
    }
    pool_destroy(&pool);
}
BENCHMARK(BM_PoolClear1M)->Unit(benchmark::kMillisecond);

void BM_PoolFreeEach1M(benchmark::State &state)
{
    MemPool *pool = pool_create("bench free");
    // Freeing block by block needs every pointer. The vector is sized once, before the loop, so
    // its own allocation is not measured.
    std::vector<void *> blocks(MILLION);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < MILLION; i++)
            blocks[i] = pool_alloc_nozero(pool, 48);
        state.ResumeTiming();
        for (int i = 0; i < MILLION; i++)
            pool_free(pool, blocks[i]);
    }
    pool_destroy(&pool);
}
BENCHMARK(BM_PoolFreeEach1M)->Unit(benchmark::kMillisecond);

void BM_MallocFreeEach1M(benchmark::State &state)
{
    std::vector<void *> blocks(MILLION);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < MILLION; i++)
            blocks[i] = malloc(48);
        state.ResumeTiming();
        for (int i = 0; i < MILLION; i++)
            free(blocks[i]);
    }
}
BENCHMARK(BM_MallocFreeEach1M)->Unit(benchmark::kMillisecond);

// A million distinct identifiers of the kind design units carry.
const std::vector<std::string> &identifiers()
{
    // The list is made once, on the first call; the benchmarks make that call before their timed
    // loops. The static also keeps the strings alive for the rest of the program.
    static std::vector<std::string> ids = [] {
        std::vector<std::string> v;
        std::mt19937 rng(11);
        const char *stems[] = {"clk_", "data_in", "u_fifo", "addr", "sig", "reg_q", "wr_en", "cnt"};
        char buf[64];
        for (int i = 0; i < MILLION; i++) {
            // The counter makes each name distinct, as no stem ends in a digit: stem "sig", i = 42
            // and a random 0x1f give "sig42_1f". The longest name has 7 + 6 + 1 + 3 = 17
            // characters, well within the buffer.
            snprintf(buf, sizeof buf, "%s%d_%x", stems[rng() % 8], i, (unsigned)(rng() & 0xfff));
            v.push_back(buf);
        }
        // Without the shuffle, insertions and lookups would follow the counter.
        std::shuffle(v.begin(), v.end(), rng);
        return v;
    }();
    return ids;
}

uint32_t id_hash(const void *s)
{
    return htab_hash_string((const char *)s);
}
int id_equal(const void *a, const void *b)
{
    // The result is nonzero for equal strings, the reverse of what strcmp returns.
    return strcmp((const char *)a, (const char *)b) == 0;
}

void BM_StrHashTableInsertFind(benchmark::State &state)
{
    const auto &ids = identifiers();
    for (auto _ : state) {
        StrHashTable t;
        // The table is given pointers to the characters of the shared identifiers, which outlive
        // it.
        htab_init(&t, id_hash, id_equal, nullptr, nullptr, nullptr, nullptr, -1);
        for (const auto &s : ids)
            htab_insert(&t, (void *)s.c_str());
        size_t found = 0;
        for (const auto &s : ids)
            found += htab_find(&t, s.c_str()) != nullptr;
        // The identifiers are distinct and all were inserted, so a lower count means that the
        // lookups failed and the timing is worthless.
        if (found != ids.size())
            state.SkipWithError("lookup failed");
        // Clearing is timed, just as the destructor of the unordered_map is at the end of each of
        // its iterations.
        htab_clear(&t);
    }
    state.SetItemsProcessed(state.iterations() * ids.size());
}
BENCHMARK(BM_StrHashTableInsertFind)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapInsertFind(benchmark::State &state)
{
    const auto &ids = identifiers();
    for (auto _ : state) {
        std::unordered_map<std::string, const char *> m;
        for (const auto &s : ids)
            m.emplace(s, s.c_str());
        size_t found = 0;
        for (const auto &s : ids)
            found += m.find(s) != m.end();
        if (found != ids.size())
            state.SkipWithError("lookup failed");
    }
    state.SetItemsProcessed(state.iterations() * ids.size());
}
BENCHMARK(BM_UnorderedMapInsertFind)->Unit(benchmark::kMillisecond);

const std::vector<long> &random_keys()
{
    static std::vector<long> keys = [] {
        std::vector<long> v(MILLION);
        std::mt19937_64 rng(5);
        // The shift leaves 62 bits, so with a 64-bit long no key is negative; the largest possible
        // is 4611686018427387903.
        for (auto &k : v)
            k = (long)(rng() >> 2);
        return v;
    }();
    return keys;
}

// Set only for the pooled variant; it serves the tree's callbacks as bench_pool serves the block
// patterns.
MemPool *tree_pool;
void *tree_alloc(size_t n)
{
    return pool_alloc_nozero(tree_pool, n);
}
void tree_free(void *p)
{
    pool_free(tree_pool, p);
}

void rbtree_insert_find(benchmark::State &state, bool pooled)
{
    const auto &keys = random_keys();
    if (pooled)
        tree_pool = pool_create("bench tree");
    for (auto _ : state) {
        RBTree *t = pooled ? RBcreate(RBcompareInts, tree_alloc, tree_free)
                           : RBcreate(RBcompareInts, nullptr, nullptr);
        // The number itself travels in the pointer argument, as key and as value, so no separate
        // storage is needed for keys.
        for (long k : keys)
            RBinsert(t, (void *)k, (void *)k);
        size_t found = 0;
        for (long k : keys)
            found += RBfind(t, (void *)k) != nullptr;
        if (found != keys.size())
            state.SkipWithError("lookup failed");
        // In the pooled case the tree is not destroyed: its memory came from the pool, so after
        // the clear t must not be used. The pool itself stays for the next iteration.
        if (pooled) {
            pool_clear(tree_pool); // the whole tree at once
        } else {
            RBdestroy(t);
        }
    }
    if (pooled)
        pool_destroy(&tree_pool);
    state.SetItemsProcessed(state.iterations() * keys.size());
}

void BM_RBTreeInsertFind(benchmark::State &state)
{
    rbtree_insert_find(state, false);
}
BENCHMARK(BM_RBTreeInsertFind)->Unit(benchmark::kMillisecond);

void BM_RBTreeInPoolInsertFind(benchmark::State &state)
{
    rbtree_insert_find(state, true);
}
BENCHMARK(BM_RBTreeInPoolInsertFind)->Unit(benchmark::kMillisecond);

void BM_StdMapInsertFind(benchmark::State &state)
{
    const auto &keys = random_keys();
    for (auto _ : state) {
        // The map is destroyed inside the timed loop, which matches the release of the tree in
        // rbtree_insert_find.
        std::map<long, long> m;
        for (long k : keys)
            m.emplace(k, k);
        size_t found = 0;
        for (long k : keys)
            found += m.find(k) != m.end();
        if (found != keys.size())
            state.SkipWithError("lookup failed");
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}
BENCHMARK(BM_StdMapInsertFind)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
