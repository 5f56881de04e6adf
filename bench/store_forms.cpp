// Writing then reading 1,000 files of 8 KB through the library store, in
// each of its three forms side by side: plain files, one archive per unit
// and the library database.  The counters "vs_plain" of the archive and
// database runs give their time a file against the plain run's.
// Beside them the floor of a durable write (form -1): the same files
// written with the system calls alone, each synced before it is closed,
// as the database's commit of each file is.  The database also runs at a
// half and at twice the units (the second argument), to show how its time
// grows with the database: every commit checks the whole of it first.
#include "kvoar.h"
#include "kvoar_db.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

const int kUnits = 100, kFilesPerUnit = 10, kFileSize = 8192;
const int kSyncedFloor = -1;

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
double round_trip(const std::string &lib, int kind, int units, const std::vector<char> &data)
{
    auto t0 = std::chrono::steady_clock::now();
    std::vector<char> back(kFileSize);
    for (int pass = 0; pass < 2; pass++)
        for (int u = 0; u < units; u++)
            for (int f = 0; f < kFilesPerUnit; f++) {
                std::string path =
                    lib + "/unit" + std::to_string(u) + "/file" + std::to_string(f) + ".dat";
                if (kind == kSyncedFloor) {
                    if (pass == 0 && f == 0)
                        mkdir(path.substr(0, path.rfind('/')).c_str(), 0777);
                    int fd = pass == 0 ? open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666)
                                       : open(path.c_str(), O_RDONLY);
                    bool ok =
                        fd >= 0 &&
                        (pass == 0
                             ? write(fd, data.data(), kFileSize) == kFileSize && fsync(fd) == 0
                             : read(fd, back.data(), kFileSize) == kFileSize && back == data);
                    if (!ok || close(fd) != 0)
                        abort();
                } else if (pass == 0) {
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
    int kind = (int)state.range(0), units = (int)state.range(1);
    std::vector<char> data(kFileSize);
    for (int i = 0; i < kFileSize; i++)
        data[i] = (char)(i * 31 + 7);
    double total = 0;
    int rounds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string lib = make_library(kind);
        state.ResumeTiming();
        total += round_trip(lib, kind, units, data);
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
        state.counters["vs_plain"] = mean / plain_seconds * kUnits / units;
    state.SetItemsProcessed((int64_t)rounds * units * kFilesPerUnit * 2);
    state.SetLabel(kind == STORE_PLAIN      ? "plain files"
                   : kind == STORE_ARCHIVE  ? "archives"
                   : kind == STORE_DATABASE ? "database"
                                            : "plain files, each synced (floor)");
}

} // namespace

BENCHMARK(BM_StoreRoundTrip)
    ->Args({STORE_PLAIN, kUnits})
    ->Args({STORE_ARCHIVE, kUnits})
    ->Args({STORE_DATABASE, kUnits})
    ->Args({kSyncedFloor, kUnits})
    ->Args({STORE_DATABASE, kUnits / 2})
    ->Args({STORE_DATABASE, kUnits * 2})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
