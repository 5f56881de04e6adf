// Every program that reads a library's catalogue "_info", over a table of
// damaged catalogues: units repeated, secondaries without their primary,
// lines lost or cut, bytes changed.  Each may refuse a catalogue; none may
// crash (a signal, or a sanitizer's report in the sanitizer build).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"

using namespace tooltest;
namespace fsys = std::filesystem;

namespace {

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

struct Damaged {
    std::string what, text;
};

// The damaged catalogues, from a sound one: a few written by hand (a unit
// given twice around a secondary of another, a secondary first), each line
// dropped and each given twice, the text cut short at every few bytes, and
// a seeded run of changed bytes.
std::vector<Damaged> damaged_catalogues(const std::string &sound)
{
    std::vector<Damaged> out = {
        {"an entity twice around another's architecture", "Eu5\nAa4\nEu5\n"},
        {"a secondary first", "Aa4\nEu5\nFsrc/u5.vhd\n"},
        {"a unit twice, each with its source", "m255\nK3\nEu5\nFa.vhd\nEu5\nFb.vhd\nAa\n"},
        {"a dependency on itself", "Eu5\nFu5.vhd\nDEx4 work 2 u5 0 0\nAa4\nDEx4 work 2 u5 0 0\n"},
        {"properties before any unit", "Fsrc/x.vhd\nDEx4 work 2 u5 0 0\nEu5\n"},
        {"a shared text repeated before it is defined", "K3\nR1\nEu5\nR7\nZ1 Fsrc/x.vhd\n"},
        {"a dependency whose lengths overrun", "Eu5\nDEx9 work 99 u5 99 a 99\n"},
    };
    const std::vector<std::string> lines = lines_of(sound);
    for (size_t i = 0; i < lines.size(); i++) {
        std::vector<std::string> dropped = lines, twice = lines;
        dropped.erase(dropped.begin() + (long)i);
        out.push_back({"line " + std::to_string(i + 1) + " dropped", joined(dropped)});
        // A unit's line twice: the unit given again, or its secondary
        // under the primary's second record.
        if (isupper((unsigned char)lines[i][0]) || lines[i][0] == 'v') {
            twice.insert(twice.begin() + (long)i, lines[i]);
            out.push_back({"line " + std::to_string(i + 1) + " twice", joined(twice)});
        }
    }
    for (size_t at = 1; at < sound.size(); at += 37)
        out.push_back({"cut at byte " + std::to_string(at), sound.substr(0, at)});
    std::mt19937 random(103);
    const std::string bytes = std::string("EAPvT\n \t|0123456789x-!") + '\0' + "\xff";
    for (int n = 0; n < 20; n++) {
        std::string text = sound;
        for (int k = 0; k < 3; k++)
            text[random() % text.size()] = bytes[random() % bytes.size()];
        out.push_back({"changed bytes, seed run " + std::to_string(n), text});
    }
    return out;
}

bool crashed(const RunResult &r)
{
    return r.status >= 128 || r.status < 0 || r.err.find("Sanitizer") != std::string::npos ||
           r.err.find("runtime error:") != std::string::npos;
}

std::string counted(const std::string &path)
{
    return std::to_string(path.size()) + " " + path;
}

} // namespace

// Each program as it reads the library mapped as work.
struct Reader {
    const char *program;
    std::vector<std::string> args;
};

void PrintTo(const Reader &reader, std::ostream *os)
{
    *os << reader.program;
}

class DamagedCatalogue : public ::testing::TestWithParam<Reader> {};

TEST_P(DamagedCatalogue, NoReaderCrashes)
{
    const Reader &reader = GetParam();
    // The example library's catalogue, its entity named u5.
    std::string sound = read_file(KVO_SOURCE_DIR "/examples/library/work/_info");
    for (const auto &rename :
         {std::make_pair(std::string("\nEtop\n"), std::string("\nEu5\n")),
          std::make_pair(std::string("work 3 top"), std::string("work 2 u5"))}) {
        size_t at = sound.find(rename.first);
        ASSERT_NE(at, std::string::npos) << rename.first;
        sound.replace(at, rename.first.size(), rename.second);
    }
    for (const Damaged &d : damaged_catalogues(sound)) {
        SCOPED_TRACE(d.what);
        TempDir dir;
        fsys::create_directories(dir.path("lib/u5"));
        fsys::create_directories(dir.path("plain"));
        write_file(dir.path("lib/_info"), d.text);
        write_file(dir.path("lib/u5/_primary.dat"), "x\n");
        write_file(dir.path("plain/f"), "f\n");
        write_file(dir.path("tarvenix.ini"), "[library]\nwork = ./lib\n");
        write_file(dir.path("spec"), counted("lib/u5/_primary.dat") + " 0 " +
                                         counted("plain/back") + " 0\n" + counted("plain/f") +
                                         " 0 " + counted("lib/u5/f.dat") + " 0\n");
        std::map<std::string, std::string> env{{"CORVEL_OVERRIDE", dir.dir()},
                                               {"TARVENIX", dir.path("tarvenix.ini")},
                                               {"HOME", dir.dir()}};
        RunResult r = run(dir.dir(), reader.program, reader.args, env);
        EXPECT_FALSE(crashed(r)) << reader.program << ": status " << r.status << "\n"
                                 << r.err.substr(0, 2000) << "\ncatalogue:\n"
                                 << d.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Readers, DamagedCatalogue,
    ::testing::Values(Reader{"hdlist", {"-r", "-l"}}, Reader{"hdrules", {}},
                      Reader{"hdstub", {"u5"}}, Reader{"hderase", {"-lib", "lib", "u5"}},
                      Reader{"hdclone", {"spec", "err.log"}}, Reader{"aid", {"work"}}),
    [](const ::testing::TestParamInfo<Reader> &info) { return std::string(info.param.program); });
