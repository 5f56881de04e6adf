/*
 * Peak memory of building a DMF file: writes a file of the benchmark's
 * shapes, builds it once with build_nodes and prints the file's size, the
 * process's peak resident size and their ratio.  With "lines" it only reads
 * the file into its line list and prints what the list holds in tracked
 * blocks, so that the list and the tree can be told apart.  One run a
 * process: the peak is the process's own.
 *
 *   bench_dtm_peak integer|floating|mixed <lines> [lines]
 */
#define DTM_SOURCE "bench/dtm/bench_dtm_peak"
#include "dmf_build_files.h"
#include "dtm_gen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct PEAK_FACTORY : DTM_FACTORY {
    using DTM_FACTORY::parse_file;
};

double peak_mib()
{
    struct rusage r;
    getrusage(RUSAGE_SELF, &r);
    return r.ru_maxrss / 1024.0;
}

} // namespace

int main(int argc, char **argv)
{
    int shape = -1;
    for (int s = DMF_INTEGER; argc >= 3 && s <= DMF_MIXED; s++)
        if (std::strcmp(argv[1], dmf_shape_name(s)) == 0)
            shape = s;
    bool lines_only = argc == 4 && std::strcmp(argv[3], "lines") == 0;
    int n = argc >= 3 ? std::atoi(argv[2]) : 0;
    if (shape < 0 || n <= 0 || (argc == 4 && !lines_only) || argc > 4) {
        std::fprintf(stderr, "usage: bench_dtm_peak integer|floating|mixed <lines> [lines]\n");
        return 1;
    }
    std::string path = "/tmp/bench_dtm_peak_" + std::to_string(getpid()) + ".dmf";
    if (!write_dmf_build_file(path, n, shape)) {
        std::fprintf(stderr, "bench_dtm_peak: cannot write %s\n", path.c_str());
        return 1;
    }
    struct stat st;
    double file_mib = stat(path.c_str(), &st) == 0 ? st.st_size / 1048576.0 : 0;
    double before = peak_mib();
    PEAK_FACTORY f;
    if (lines_only) {
        DTM_LINE_NODE *first = f.parse_file(path.c_str());
        std::printf("%s %d lines: file %.1f MiB, list %.1f MiB in %lld tracked blocks, "
                    "peak %.1f MiB (%.1f MiB before reading)\n",
                    dmf_shape_name(shape), n, file_mib, mem_live_bytes(DTM_MODULE) / 1048576.0,
                    mem_live_blocks(DTM_MODULE), peak_mib(), before);
        while (first) {
            DTM_LINE_NODE *next = first->get_next();
            delete first;
            first = next;
        }
    } else {
        DTM_NODE *root = f.build_nodes(path.c_str(), false, false);
        double peak = peak_mib();
        std::printf("%s %d lines: file %.1f MiB, tree %.1f MiB in %lld tracked blocks, "
                    "peak %.1f MiB (%.1f MiB before reading), %.1f times the file\n",
                    dmf_shape_name(shape), n, file_mib, mem_live_bytes(DTM_MODULE) / 1048576.0,
                    mem_live_blocks(DTM_MODULE), peak, before, file_mib > 0 ? peak / file_mib : 0);
        delete root;
    }
    std::remove(path.c_str());
    return 0;
}
