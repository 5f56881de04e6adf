// What a program run by a test holds at its peak, and the processor time
// it takes: its own figures, whatever the test process holds.  The peak
// that wait4 or getrusage tells of a child counts the memory of the
// process it was forked or spawned from until its exec, so a test that has
// grown (a whole test binary under the sanitizers) would measure itself.
// The run goes instead through the small wrapper kvo_child_peak
// (child_peak.c), which forks the program from itself and writes what
// wait4 tells of it to a report file.
//
// A test target that uses this calls kvo_measures_children(<target>) in
// its CMakeLists.txt (KVO_CHILD_PEAK names the wrapper).
#ifndef KVO_TESTSUPPORT_CHILD_PEAK_H
#define KVO_TESTSUPPORT_CHILD_PEAK_H

#include <fstream>
#include <string>
#include <vector>

#ifndef KVO_CHILD_PEAK
#error "the test target does not call kvo_measures_children()"
#endif

namespace testsupport {

struct ChildUse {
    long peak_kb = -1;       // -1: the wrapper reported nothing
    double cpu_seconds = -1; // user and system
};

// The argument vector that runs `argv` (a program's path, then its
// arguments) through the wrapper, which writes its report to the file
// `report`.  The wrapper passes its standard files and environment on, and
// ends as the program ended; killed, it takes the program with it.
inline std::vector<std::string> measured(const std::string &report, std::vector<std::string> argv)
{
    argv.insert(argv.begin(), {KVO_CHILD_PEAK, report});
    return argv;
}

// What the wrapper reported in `report`.
inline ChildUse child_use(const std::string &report)
{
    ChildUse use;
    std::ifstream in(report);
    long long us = -1;
    if (in >> use.peak_kb >> us)
        use.cpu_seconds = us / 1e6;
    else
        use.peak_kb = -1;
    return use;
}

} // namespace testsupport

#endif
