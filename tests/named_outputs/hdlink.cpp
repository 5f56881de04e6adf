// libhdlink's trace file, "kvo_RPCDebug file NAME", from a script run by
// tclsh: the running script is an input of the session.
#include "named_outputs.h"
#include "scratch_dir.h"

#include <sys/stat.h>

namespace {

const char kScript[] = "lappend auto_path $env(HDLINK_LIBDIR)\n"
                       "package require kvoRPC\n"
                       "kvo_RPCInit t\n"
                       "kvo_RPCDebug file [lindex $argv 0] trace\n"
                       "kvo_RPCProcessName\n"
                       "kvo_RPCDebug clear close\n";

NAMED_WRITER({
    .id = "hdlink_trace_file",
    .program = KVO_TCLSH,
    .setup =
        [](const std::string &dir) {
            testsupport::write_file(dir + "/trace.tcl", kScript);
            // The package in the run's folder, where an unprivileged user
            // may read it whoever built it.
            mkdir((dir + "/lib").c_str(), 0755);
            for (const char *name : {"libhdlink.so", "pkgIndex.tcl"}) {
                std::string to = dir + "/lib/" + name;
                testsupport::write_file(
                    to, testsupport::read_file(KVO_LIB_DIR "/" + std::string(name)));
            }
        },
    .args = {"trace.tcl", named_outputs::kOut},
    .input = "trace.tcl",
    .env =
        {
            {"HDLINK_LIBDIR", "@DIR@/lib"},
#ifdef KVO_ASAN_RUNTIME
            // The sanitized library in a plain tclsh.
            {"LD_PRELOAD", KVO_ASAN_RUNTIME},
            {"ASAN_OPTIONS", "detect_leaks=0"},
#endif
        },
    .stream = true,
});

} // namespace
