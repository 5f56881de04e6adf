/*
 * hdtrace: the program.  The converter itself is a library
 * (hdtrace_reader) that keeps its whole state in one VcdReader, so tests
 * can run it in their own process.
 */
#include "hdtrace.h"

#include <new>

int main(int argc, char **argv)
{
    // Left to the system at exit, as the log library leaves its records:
    // destroying a dump's millions of declarations one by one is slow.
    static VcdReader *rd = new VcdReader;
    try {
        return hdtrace_main(rd, argc, argv);
    } catch (const std::bad_alloc &) {
        hdtrace_out_of_memory(rd);
    }
}
