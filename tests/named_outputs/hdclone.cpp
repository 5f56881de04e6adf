// hdclone's error log, and a plain destination copied from each store form.
#include "named_outputs.h"
#include "scratch_dir.h"
#include "tool_run.h"

#include <map>
#include <string>

namespace {

const std::map<std::string, std::string> kEnv{
    {"CORVEL_OVERRIDE", "@DIR@"}, {"TARVENIX", "@DIR@/tarvenix.ini"}, {"HOME", "@DIR@"}};

std::string counted(const std::string &path)
{
    return std::to_string(path.size()) + " " + path;
}
std::string line(const std::string &src, int sk, const std::string &dst, int dk)
{
    return counted(src) + " " + std::to_string(sk) + " " + counted(dst) + " " + std::to_string(dk) +
           "\n";
}

// A source "src.vhd", an archive library "arch" and a database library
// "db" that hold it as u1/f.dat, and the copy-spec "copy.spec" of lines.
void libraries(const std::string &dir, const std::string &lines)
{
    std::map<std::string, std::string> env;
    for (const auto &kv : kEnv)
        env[kv.first] = dir + (kv.second == "@DIR@" ? "" : kv.second.substr(5));
    testsupport::write_file(dir + "/tarvenix.ini", "[library]\n");
    testsupport::write_file(dir + "/src.vhd", "entity e is end;\n");
    tooltest::run(dir, "hdnew", {"-archive", "arch"}, env);
    tooltest::run(dir, "hdnew", {"-experimentaldb", "db"}, env);
    testsupport::write_file(dir + "/put.spec", line("src.vhd", 0, "arch/u1/f.dat", 1) +
                                                   line("src.vhd", 0, "db/u1/f.dat", 2));
    tooltest::run(dir, "hdclone", {"put.spec", "put.log"}, env);
    testsupport::write_file(dir + "/copy.spec", lines);
}

// The log (empty after a good run); the run's copy goes into an archive,
// so that the log is the only file it renames into place.
NAMED_WRITER({
    .id = "hdclone_log",
    .program = "hdclone",
    .setup = [](const std::string &dir) { libraries(dir, line("src.vhd", 0, "arch/u2/g.dat", 1)); },
    .args = {"copy.spec", named_outputs::kOut},
    .fixed = "",
    .old = "old contents\n",
    .input = "copy.spec",
    .env = kEnv,
    .same_bytes = true,
    .empty = true,
});

// A plain destination named in the copy-spec ("out"), from each form.
NAMED_WRITER({
    .id = "hdclone_plain_from_plain",
    .program = "hdclone",
    .setup = [](const std::string &dir) { libraries(dir, line("src.vhd", 0, "out", 0)); },
    .args = {"copy.spec", "copy.log"},
    .fixed = "out",
    .old = "old contents\n",
    .input = "src.vhd",
    .env = kEnv,
    .reads_back = false,
});
NAMED_WRITER({
    .id = "hdclone_plain_from_archive",
    .program = "hdclone",
    .setup = [](const std::string &dir) { libraries(dir, line("arch/u1/f.dat", 1, "out", 0)); },
    .args = {"copy.spec", "copy.log"},
    .fixed = "out",
    .old = "old contents\n",
    .input = "arch/u1",
    .env = kEnv,
    .reads_back = false,
});
NAMED_WRITER({
    .id = "hdclone_plain_from_database",
    .program = "hdclone",
    .setup = [](const std::string &dir) { libraries(dir, line("db/u1/f.dat", 2, "out", 0)); },
    .args = {"copy.spec", "copy.log"},
    .fixed = "out",
    .old = "old contents\n",
    .input = "db/lib.kdb",
    .env = kEnv,
    .reads_back = false,
});

} // namespace
