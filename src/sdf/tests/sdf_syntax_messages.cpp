// Test tool: parses each SDF file named on standard input (one path a
// line) in one process and prints what the parse printed, between a line
// "== <path>" and a line "-- <status>" (0 parsed, 1 syntax error, 7 not
// opened).  Two builds over one list of damaged files show whether their
// syntax messages agree, at a cost of microseconds a file instead of a
// process each.
//
//   sdf_syntax_messages < list
#include <cstdio>
#include <iostream>
#include <string>

#include "kvoar.h"
#include "msg.h"
#include "sdf_front.h"
#include "sdf_model.h"

int main()
{
    msg_init(TOOL_HDANNOT);
    std::string path;
    while (std::getline(std::cin, path)) {
        printf("== %s\n", path.c_str());
        fflush(stdout);
        KvoarHandle *in = kvoarOpenByKind(path.c_str(), KVOAR_READ | KVOAR_QUIET | KVOAR_COMPRESSED,
                                          kvoarPathKind(path.c_str()));
        int status = 7;
        if (in) {
            sdf_model_init(path.c_str(), 1, 1.0, 0);
            status = sdf_parse_source(in);
            kvoarCloseFile(in);
        }
        fflush(stdout);
        printf("-- %d\n", status);
    }
    sdf_model_reset();
    return fflush(stdout) == 0 ? 0 : 1;
}
