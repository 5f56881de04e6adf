/*
 * tmvet: checks a compiled timing-model archive.
 */
#include "dtm_defs.h"

#include <iostream>

static int tmvet_main(int argc, const char**)
{
    if (argc != 2) {
        std::cout << "The useage of tmvet.exe is:\n"
                  << "tmvet <file1>\n";
        return 1;
    }
    std::cout << "Error in ddb file!";
    return 1;
}

int main(int argc, char** argv)
{
    msg_set_stack_size(0);
    return msg_exe_main(argc, const_cast<const char**>(argv), tmvet_main);
}
