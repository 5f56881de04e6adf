/*
 * Timing-model library: AVL delay-tree insertion and lookup against
 * std::map, and archive write and read of a large delay tree.
 */
#define DTM_SOURCE "bench/dtm/bench_dtm"
#include "dtm_node.h"
#include "dtm_tree_data.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::pair<int, int>> shuffled_keys(int n)
{
    std::vector<std::pair<int, int>> keys;
    keys.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        keys.push_back({i % 1000, i / 1000});
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    return keys;
}

DTM_TREE_DATA* build_tree(const std::vector<std::pair<int, int>>& keys)
{
    DTM_TREE_DATA* root = nullptr;
    for (const auto& k : keys) {
        DTM_TREE_DATA_KEY key(2, DTM_ENUM_WRAPPER(static_cast<DTM_ENUM>(k.first)),
                              DTM_ENUM_WRAPPER(k.second));
        int v = k.first * 7 + k.second;
        root = root ? root->add_int_data(v, &key)
                    : DTM_NEW(DTM_TREE_INT_DATA)(v, &key, nullptr, nullptr, 0);
    }
    return root;
}

void BM_AvlInsert(benchmark::State& state)
{
    auto keys = shuffled_keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        DTM_TREE_DATA* root = build_tree(keys);
        benchmark::DoNotOptimize(root);
        delete root;
    }
}
BENCHMARK(BM_AvlInsert)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_MapInsert(benchmark::State& state)
{
    auto keys = shuffled_keys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::map<std::pair<int, int>, int> m;
        for (const auto& k : keys)
            m.emplace(k, k.first * 7 + k.second);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_MapInsert)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_AvlLookup(benchmark::State& state)
{
    auto keys = shuffled_keys(static_cast<int>(state.range(0)));
    DTM_TREE_DATA* root = build_tree(keys);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(8));
    long long blocks = mem_live_blocks();
    long long sum = 0;
    for (auto _ : state)
        for (const auto& k : keys)
            sum += root->get_int_data(2, DTM_ENUM_WRAPPER(static_cast<DTM_ENUM>(k.first)),
                                      DTM_ENUM_WRAPPER(k.second));
    benchmark::DoNotOptimize(sum);
    if (mem_live_blocks() != blocks)
        state.SkipWithError("lookups allocated tracked blocks");
    delete root;
}
BENCHMARK(BM_AvlLookup)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_MapLookup(benchmark::State& state)
{
    auto keys = shuffled_keys(static_cast<int>(state.range(0)));
    std::map<std::pair<int, int>, int> m;
    for (const auto& k : keys)
        m.emplace(k, k.first * 7 + k.second);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(8));
    long long sum = 0;
    for (auto _ : state)
        for (const auto& k : keys)
            sum += m.find(k)->second;
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_MapLookup)->Arg(1000000)->Unit(benchmark::kMillisecond);

void transfer_tree(PDB_SEGMENT& s, void*& object)
{
    DTM_TREE_DATA* p = static_cast<DTM_TREE_DATA*>(object);
    pdb_xfr_ptr(s, p, DTM_TREE_DATA::s_base_thunk.m_family);
    object = p;
}

std::string scratch_base()
{
    return "/tmp/bench_dtm_" + std::to_string(getpid());
}

void BM_ArchiveWrite(benchmark::State& state)
{
    DTM_TREE_DATA* root = build_tree(shuffled_keys(static_cast<int>(state.range(0))));
    std::string base = scratch_base();
    for (auto _ : state) {
        PDB_ARCHIVE archive(base.c_str());
        PDB_SEGMENT_WRITER w(archive, PDB_DDB_SEG_BASE::segment_info(), "", ".ddb");
        void* r = root;
        if (!pdb_write_ptr(w, transfer_tree, r))
            state.SkipWithError("write failed");
    }
    delete root;
    std::remove((base + ".ddb").c_str());
}
BENCHMARK(BM_ArchiveWrite)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_ArchiveRead(benchmark::State& state)
{
    std::string base = scratch_base();
    {
        DTM_TREE_DATA* root = build_tree(shuffled_keys(static_cast<int>(state.range(0))));
        PDB_ARCHIVE archive(base.c_str());
        PDB_SEGMENT_WRITER w(archive, PDB_DDB_SEG_BASE::segment_info(), "", ".ddb");
        void* r = root;
        bool ok = pdb_write_ptr(w, transfer_tree, r);
        delete root;
        if (!ok) {
            state.SkipWithError("write failed");
            return;
        }
    }
    for (auto _ : state) {
        PDB_ARCHIVE archive(base.c_str());
        PDB_SEGMENT_READER r(archive, PDB_DDB_SEG_BASE::segment_info(), "", ".ddb");
        void* out = nullptr;
        if (!pdb_read_ptr(r, transfer_tree, out))
            state.SkipWithError("read failed");
        delete static_cast<DTM_TREE_DATA*>(out);
    }
    std::remove((base + ".ddb").c_str());
}
BENCHMARK(BM_ArchiveRead)->Arg(1000000)->Unit(benchmark::kMillisecond);

/* A micro query at the end of a ten-step path. */
void BM_QueryDepth10(benchmark::State& state)
{
    DTM_NODE* root = DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true);
    DTM_NODE_ENUM p[10];
    for (int i = 0; i < 10; i++)
        p[i] = static_cast<DTM_NODE_ENUM>(DTM_POINT_0 + i);
    root->add_micro_node_delay(7, DTM_TSU, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8],
                               p[9]);
    long long sum = 0;
    for (auto _ : state)
        sum += root->get_micro_node_delay(DTM_TSU, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7],
                                          p[8], p[9]);
    benchmark::DoNotOptimize(sum);
    delete root;
}
BENCHMARK(BM_QueryDepth10);

/* A micro query under the last of n children (the child scan is linear). */
void BM_QueryWideNode(benchmark::State& state)
{
    DTM_NODE* root = DTM_NEW(DTM_NODE)(DTM_TIMING_ROOT, true);
    int n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; i++)
        root->add_micro_node_delay(i, DTM_TSU, static_cast<DTM_NODE_ENUM>(1000 + i));
    DTM_NODE_ENUM last = static_cast<DTM_NODE_ENUM>(1000 + n - 1);
    long long sum = 0;
    for (auto _ : state)
        sum += root->get_micro_node_delay(DTM_TSU, last);
    benchmark::DoNotOptimize(sum);
    delete root;
}
BENCHMARK(BM_QueryWideNode)->Arg(1000)->Arg(10000);

} // namespace

BENCHMARK_MAIN();
