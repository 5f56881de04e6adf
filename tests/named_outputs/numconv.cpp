// numconv's HDL file, in each language: named after the source
// (prog.c gives prog.vhd or prog.v), never read by the run.
#include "named_outputs.h"
#include "scratch_dir.h"

namespace {

const char kProgram[] = "float a, b, y;\nvoid main() { y = a * b + a; }\n";

void write_source(const std::string &dir)
{
    testsupport::write_file(dir + "/prog.c", kProgram);
}

NAMED_WRITER({
    .id = "numconv_vhdl",
    .program = "numconv",
    .setup = write_source,
    .args = {"prog.c"},
    .fixed = "prog.vhd",
    .input = "prog.c",
    .reads_back = false,
});

NAMED_WRITER({
    .id = "numconv_verilog",
    .program = "numconv",
    .setup = write_source,
    .args = {"prog.c", "-vlg"},
    .fixed = "prog.v",
    .input = "prog.c",
    .reads_back = false,
});

} // namespace
