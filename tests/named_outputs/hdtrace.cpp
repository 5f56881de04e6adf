// hdtrace's waveform log.
#include "named_outputs.h"
#include "scratch_dir.h"

namespace {
// With the defaults kept, the log counts as a result: the same bytes in any folder, and the old
// file whole after a failed run.
NAMED_WRITER({
    .id = "hdtrace_log",
    .program = "hdtrace",
    .setup =
        [](const std::string &dir) {
            // Both signals change at 0 and 5 ns; "b11" is short for the four-bit r and extends to
            // 0011.
            testsupport::write_file(dir + "/in.vcd",
                                    "$timescale 1ns $end\n$scope module top $end\n"
                                    "$var wire 1 ! a $end\n$var reg 4 \" r [3:0] $end\n"
                                    "$upscope $end\n$enddefinitions $end\n"
                                    "#0\n1!\nb1010 \"\n#5\n0!\nb11 \"\n");
        },
    .args = {"in.vcd", named_outputs::kOut},
    .input = "in.vcd",
});
} // namespace
