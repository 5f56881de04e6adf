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
    .stream = true,
});

// The cells of the log's own, the row above.
std::map<std::string, std::string> log_cells_only()
{
    std::map<std::string, std::string> skip;
    for (const char *cell : {"NewName",
                             "Mode0600Kept",
                             "Mode0755Kept",
                             "LinkToOtherFolderFollowed",
                             "ChainOfThreeLinksFollowed",
                             "DanglingLinkTargetCreated",
                             "LinkLoopRefused",
                             "DirectoryRefused",
                             "NullDeviceInPlace",
                             "FullDeviceInPlace",
                             "FifoWithReaderInPlace",
                             "ReadOnlyFolder",
                             "FullDisk",
                             "FileSizeLimit",
                             "SigtermAtCommit",
                             "SigkillAtCommit",
                             "FifoWithoutReaderRefused",
                             "RunningProgramRefused",
                             "LoadedLibraryRefused",
                             "AppendOnlyFolder",
                             "NewNameUnderDefaultAcl"})
        skip[cell] = "a cell of the log itself: hdclone_log has it";
    return skip;
}
// The log named as what the line copy writes into: a library's database, a
// unit's archive, the library's catalogue, a plain destination (`input` here: by a link to it and by
// a hard link it is refused, and stays as it was); made, when not empty, is
// written there first.  Only the cells of such a link run.
named_outputs::Writer log_over(const std::string &id, const std::string &copy,
                               const std::string &input, const std::string &made = "")
{
    named_outputs::Writer w;
    w.id = id;
    w.program = "hdclone";
    w.setup = [copy, input, made](const std::string &dir) {
        libraries(dir, copy);
        if (!made.empty())
            testsupport::write_file(dir + "/" + input, made);
    };
    w.args = {"copy.spec", named_outputs::kOut};
    w.input = input;
    w.env = kEnv;
    w.empty = true;
    w.stream = true;
    w.skip = log_cells_only();
    return w;
}
const named_outputs::Registration log_over_database(log_over("hdclone_log_over_database",
                                                             line("src.vhd", 0, "db/u2/g.dat", 2),
                                                             "db/lib.kdb"));
const named_outputs::Registration log_over_archive(log_over("hdclone_log_over_archive",
                                                            line("src.vhd", 0, "arch/u1/g.dat", 1),
                                                            "arch/u1"));
// The catalogue of the library a line writes into belongs to the store.
const named_outputs::Registration log_over_catalogue(
    log_over("hdclone_log_over_catalogue", line("src.vhd", 0, "arch/u2/g.dat", 1), "arch/_info"));
const named_outputs::Registration log_over_destination(log_over("hdclone_log_over_destination",
                                                                line("src.vhd", 0, "dest.vhd", 0),
                                                                "dest.vhd", "old destination\n"));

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
