// tapemit <dir> <file>: writes a FIR filter core and its side files.
#include "tapemit.h"

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fputs(driver_text::usage, stderr);
        return 1;
    }
    auto run = std::make_unique<tapemit_run>();
    return run->run(argv[1], argv[2]);
}
