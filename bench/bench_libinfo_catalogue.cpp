/* Reading a library catalogue and writing it back, against copying the same
 * file with cp.  Catalogues of 10,000 and 100,000 units, each unit with a
 * source, a line, shared options and a dependency, as compilers write
 * them. */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "libinfo.h"

namespace {

std::string make_catalogue(int units)
{
    char t[] = "/tmp/kvo_bench_XXXXXX";
    std::string dir = mkdtemp(t);
    std::string lib = dir + "/lib";
    mkdir(lib.c_str(), 0777);
    FILE *f = fopen((lib + "/_info").c_str(), "w");
    fprintf(f, "m255\nK3\ncCorvel\nd/home/user/project/src\n");
    for (int i = 0; i < units; i++) {
        fprintf(f, "vmodule_%06d\nZ%d F/home/user/project/src/module_%06d.v\n", i, i + 1, i);
        fprintf(f, "L0 %d\n", 10 + i % 500);
        if (i == 0)
            fprintf(f, "Z%d o-O2 -work lib -sv +define+SIM=1\n", units + 1);
        else
            fprintf(f, "R%d\n", units + 1);
        fprintf(f, "Dvx4 work 13 module_%06d 0 0\n", (i + 1) % units);
        fprintf(f, "qfast__1\nR%d\n", i + 1);
    }
    fclose(f);
    return lib;
}

void remove_tree(const std::string &lib)
{
    std::string dir = lib.substr(0, lib.rfind('/'));
    std::system(("rm -rf '" + dir + "'").c_str());
}

void BM_ReadAndWriteBack(benchmark::State &state)
{
    std::string lib = make_catalogue((int)state.range(0));
    for (auto _ : state) {
        LibInfoLibrary *l = libinfo_open_library(lib.c_str());
        if (!l || libinfo_write_library(l) != 0) {
            state.SkipWithError("catalogue not read or not written");
            break;
        }
        state.PauseTiming();
        libinfo_shutdown();
        state.ResumeTiming();
    }
    remove_tree(lib);
}

void BM_CopyWithCp(benchmark::State &state)
{
    std::string lib = make_catalogue((int)state.range(0));
    std::string cmd = "cp '" + lib + "/_info' '" + lib + "/_copy'";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("cp failed");
    remove_tree(lib);
}

}

/* Several rounds each, so that both sizes are timed with the pool's chunks
 * already taken from the system; wall time, as cp runs in a child. */
BENCHMARK(BM_ReadAndWriteBack)
    ->Arg(10000)
    ->Arg(100000)
    ->MinTime(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyWithCp)->Arg(10000)->MinTime(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
