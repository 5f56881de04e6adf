// The files the design-library programs rewrite under names of their own:
// a library's catalogue "_info" (hdnew, hderase) and the configuration
// file "tarvenix.ini" (hdbind).
#include "named_outputs.h"
#include "scratch_dir.h"

#include <sys/stat.h>

namespace {

// A library "work" that the configuration file in the folder maps.
void library(const std::string &dir)
{
    testsupport::write_file(dir + "/tarvenix.ini", "[library]\nwork = ./work\n");
    mkdir((dir + "/work").c_str(), 0755);
}

const std::map<std::string, std::string> kEnv = {
    {"CORVEL_OVERRIDE", "@DIR@"}, {"TARVENIX", "@DIR@/tarvenix.ini"}, {"HOME", "@DIR@"}};

NAMED_WRITER({
    .id = "hdnew_info",
    .program = "hdnew",
    .setup = library,
    .args = {"-locklib", "work"},
    .fixed = "work/_info",
    .old = "m255\nK3\ncCorvel\nEent\n",
    .env = kEnv,
    .folder_writes = "the library's lock \"work/_lock\" is made beside the catalogue",
});

NAMED_WRITER({
    .id = "hderase_info",
    .program = "hderase",
    .setup = library,
    .args = {"-lib", "work", "ent"},
    .fixed = "work/_info",
    .old = "m255\nK3\ncCorvel\nEent\nEother\n",
    .env = kEnv,
    // An empty catalogue holds no unit "ent" to delete.
    .null_status = 6,
    .folder_writes = "hderase asks that it may write the library's folder",
    // hderase carries the older store and message emitter, whose lines
    // name the operation or the library, never the system's reason.
    .skip = {{"LinkLoopRefused",
              "hderase says message 57 (not a valid library), without the reason"},
             {"FullDisk", "hderase's store reports a failed write by the older assertion line, "
                          "which names the message number only"},
             {"OthersFile0644Refused",
              "hderase's store reports a catalogue it may not write by the older assertion "
              "line, which names the message number only"}},
});

NAMED_WRITER({
    .id = "hdbind_tarvenix_ini",
    .program = "hdbind",
    .setup = [](const std::string &dir) { mkdir((dir + "/mylib").c_str(), 0755); },
    .args = {"-quiet", "mylib", "./mylib"},
    .fixed = "tarvenix.ini",
    .old = "[library]\nwork = ./work\n",
    .env = kEnv,
    .folder_writes = "the file's lock \"tarvenix.ini_lock\" is made beside it",
});

} // namespace
