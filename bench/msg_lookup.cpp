// Catalogue lookups that miss the 20-record cache, against a plain
// std::unordered_map of the same records.
#include "msg.h"
#include "msg_tcl.h"

#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

namespace {

const int lookups = 100000;

std::vector<int> numbers;

void collect(MessageRecord *record)
{
    numbers.push_back(record->number);
}

const std::vector<int> &catalogue_numbers()
{
    if (numbers.empty()) {
        msg_init(TOOL_NONE);
        msgTCLforEach(collect);
    }
    return numbers;
}

void BM_CatalogueLookupMiss(benchmark::State &state)
{
    const std::vector<int> &all = catalogue_numbers();
    // More numbers than cache slots, taken in turn: every lookup misses.
    for (auto _ : state) {
        for (int i = 0; i < lookups; i++)
            benchmark::DoNotOptimize(msgTCLlookup(all[i % all.size()]));
    }
    state.SetItemsProcessed(state.iterations() * lookups);
}
BENCHMARK(BM_CatalogueLookupMiss)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapLookup(benchmark::State &state)
{
    const std::vector<int> &all = catalogue_numbers();
    std::unordered_map<int, MessageRecord> map;
    for (int n : all)
        map[n] = *msgTCLlookup(n);
    for (auto _ : state) {
        for (int i = 0; i < lookups; i++)
            benchmark::DoNotOptimize(&map.find(all[i % all.size()])->second);
    }
    state.SetItemsProcessed(state.iterations() * lookups);
}
BENCHMARK(BM_UnorderedMapLookup)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
