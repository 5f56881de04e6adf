// Writing then reading 1,000 files of 8 KB through the library store, in
// each of its three forms side by side: plain files, one archive per unit
// and the library database.  The counters "vs_plain" of the archive and
// database runs give their time against the plain run of the same size.
#include "kvoar.h"
#include "kvoar_db.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const int kUnits = 100, kFilesPerUnit = 10, kFileSize = 8192;

std::string make_library(int kind)
{
    char tmpl[] = "/tmp/bench_kvoar_XXXXXX";
    std::string root = mkdtemp(tmpl);
    std::string lib = root + "/lib" + std::to_string(kind);
    std::string cmd = "mkdir -p " + lib + " && touch " + lib + "/_info";
    if (system(cmd.c_str()) != 0)
        abort();
    return lib;
}

// One round: every file written, then every file read back and checked.
double round_trip(const std::string &lib, int kind, const std::vector<char> &data)
{
    auto t0 = std::chrono::steady_clock::now();
    std::vector<char> back(kFileSize);
    for (int pass = 0; pass < 2; pass++)
        for (int u = 0; u < kUnits; u++)
            for (int f = 0; f < kFilesPerUnit; f++) {
                std::string path =
                    lib + "/unit" + std::to_string(u) + "/file" + std::to_string(f) + ".dat";
                if (pass == 0) {
                    KvoarHandle *h = kvoarOpenByKind(path.c_str(), KVOAR_WRITE, kind);
                    if (!h || kvoarWrite(h, data.data(), 1, kFileSize) != kFileSize ||
                        kvoarCloseFile(h) != 0)
                        abort();
                } else {
                    KvoarHandle *h = kvoarOpenByKind(path.c_str(), KVOAR_READ, kind);
                    if (!h || kvoarRead(h, back.data(), 1, kFileSize) != kFileSize ||
                        back != data || kvoarCloseFile(h) != 0)
                        abort();
                }
            }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double plain_seconds;

void BM_StoreRoundTrip(benchmark::State &state)
{
    int kind = (int)state.range(0);
    std::vector<char> data(kFileSize);
    for (int i = 0; i < kFileSize; i++)
        data[i] = (char)(i * 31 + 7);
    double total = 0;
    int rounds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string lib = make_library(kind);
        state.ResumeTiming();
        total += round_trip(lib, kind, data);
        rounds++;
        state.PauseTiming();
        dbclose_all();
        system(("rm -rf " + lib.substr(0, lib.rfind('/'))).c_str());
        state.ResumeTiming();
    }
    double mean = total / rounds;
    if (kind == STORE_PLAIN)
        plain_seconds = mean;
    else if (plain_seconds > 0)
        state.counters["vs_plain"] = mean / plain_seconds;
    state.SetItemsProcessed((int64_t)rounds * kUnits * kFilesPerUnit * 2);
    state.SetLabel(kind == STORE_PLAIN     ? "plain files"
                   : kind == STORE_ARCHIVE ? "archives"
                                           : "database");
}

} // namespace

BENCHMARK(BM_StoreRoundTrip)
    ->Arg(STORE_PLAIN)
    ->Arg(STORE_ARCHIVE)
    ->Arg(STORE_DATABASE)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
