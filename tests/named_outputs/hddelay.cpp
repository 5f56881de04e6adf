// hddelay's compiled SDF file, plain and compressed.
#include <utime.h>

#include "named_outputs.h"
#include "scratch_dir.h"

namespace {

// The compiled file holds its source's time: one time for every run, so
// that every good run writes the same bytes.
void counter_sdf(const std::string &dir)
{
    std::string in = dir + "/in.sdf";
    testsupport::write_file(in,
                            testsupport::read_file(KVO_SOURCE_DIR "/examples/hddelay/counter.sdf"));
    struct utimbuf times = {1700000000, 1700000000};
    utime(in.c_str(), &times);
}

NAMED_WRITER({
    .id = "hddelay_output",
    .program = "hddelay",
    .setup = counter_sdf,
    .args = {"-quiet", "-nocompress", "in.sdf", named_outputs::kOut},
    .fixed = {},
    .input = "in.sdf",
    .env = {},
});

NAMED_WRITER({
    .id = "hddelay_compressed",
    .program = "hddelay",
    .setup = counter_sdf,
    .args = {"-quiet", "in.sdf", named_outputs::kOut},
    .fixed = {},
    .input = "in.sdf",
    .env = {},
});

} // namespace
