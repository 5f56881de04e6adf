// aid's log of the copy of a library named with "-nohdl" ("aid_copy.log"
// in the working folder): what cp says while it copies the library.
#include "named_outputs.h"
#include "scratch_dir.h"

#include <sys/stat.h>

namespace {

// A library "lib2" of one unit, compiled from a source in "src".
void library(const std::string &dir)
{
    mkdir((dir + "/src").c_str(), 0755);
    mkdir((dir + "/lib2").c_str(), 0755);
    testsupport::write_file(dir + "/src/c.vhd", "entity c\n");
    testsupport::write_file(dir + "/tarvenix.ini", "[library]\nlib2 = " + dir + "/lib2\n");
    testsupport::write_file(dir + "/lib2/_info",
                            "m255\nK3\nd" + dir +
                                "/src\nEc\nFc.vhd\n!s90 -work|lib2|c.vhd|\n!s107 c.vhd|\n"
                                "!s108 150\n");
}

NAMED_WRITER({
    .id = "aid_copy_log",
    .program = "aid",
    .setup = library,
    .args = {"-nohdl", "lib2", "lib2"},
    .fixed = "aid_copy.log",
    // The copy reads every file of the library.
    .input = "lib2/_info",
    .env = {{"CORVEL_OVERRIDE", "@DIR@"}, {"TARVENIX", "@DIR@/tarvenix.ini"}, {"HOME", "@DIR@"}},
    .reads_back = false,
    // cp says nothing on a copy that goes well.
    .empty = true,
    .stream = true,
    .folder_writes = "the testcase folder \"aid_out\" is made beside the log",
});

} // namespace
