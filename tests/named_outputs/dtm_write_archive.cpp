// The timing-model archive that dtm_write_archive writes from a DMF file.
#include "named_outputs.h"
#include "scratch_dir.h"

namespace {

NAMED_WRITER({
    .id = "dtm_write_archive_ddb",
    .program = "../tests/dtm_write_archive",
    .setup =
        [](const std::string &dir) {
            testsupport::write_file(
                dir + "/in.dmf",
                testsupport::read_file(KVO_SOURCE_DIR "/examples/tmvet/example.dmf"));
        },
    .args = {"in.dmf", named_outputs::kOut},
    .suffix = ".ddb",
    .input = "in.dmf",
});

} // namespace
