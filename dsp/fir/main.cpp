// tapemit <dir> <file>: writes a FIR filter core and its side files.
#include "tapemit.h"

#include "namedfile.h"

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    // The program has no options: an argument that looks like one is a
    // mistake, not a directory prefix or a design name.
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-') {
            std::fputs(driver_text::unknown_option(argv[i]).c_str(), stderr);
            std::fputs(driver_text::usage, stderr);
            return 1;
        }
    if (argc < 3) {
        std::fputs(driver_text::usage, stderr);
        return 1;
    }
    // A stop or a limit mid-run leaves no temporary and says which file was
    // not written; a reader that closed standard output does not end the
    // run half-way.
    namedfile_guard("tapemit");
    auto run = std::make_unique<tapemit_run>();
    return run->run(argv[1], argv[2]);
}
