// Writes the "_deps" file of an optimized unit for the hdrules tests and
// prints its digest (the unit's LIB_VERSION text).
// Usage: hdrules_deps_fixture FILE LIBRARY UNIT SECONDARY ...  (one triple a
// dependency; "-" for no secondary)
#include <cstdio>
#include <fstream>

#include "optdeps_writer.h"

int main(int argc, char **argv)
{
    if (argc < 2 || (argc - 2) % 3 != 0) {
        fprintf(stderr, "usage: hdrules_deps_fixture FILE [LIBRARY UNIT SECONDARY]...\n");
        return 1;
    }
    long long units = (argc - 2) / 3;
    OptDepsWriter w;
    w.header({1, 1, units, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    w.add(OptDepsRecord('L').text("work").text("./work"));
    w.add(OptDepsRecord('X').text("none").text("").text("").num(0));
    for (int i = 2; i + 2 < argc; i += 3) {
        std::string sec = argv[i + 2][0] == '-' ? "" : argv[i + 2];
        w.add(OptDepsRecord('D')
                  .text(argv[i])
                  .text(argv[i + 1])
                  .text(sec)
                  .text("v")
                  .text("")
                  .num(!sec.empty())
                  .num(0)
                  .num(0));
    }
    std::ofstream out(argv[1], std::ios::binary);
    out << w.bytes();
    out.close();
    if (!out)
        return 1;
    printf("%s\n", w.digest().c_str());
    return 0;
}
