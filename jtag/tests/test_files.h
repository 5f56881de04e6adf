// Scratch directories and whole-file helpers for the scanhost tests.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <ftw.h>
#include <dirent.h>
#include "scratch_dir.h"

using ScanhostTempDir = testsupport::ScratchDir;

inline std::string scanhost_read_file(const std::string &path)
{
    return testsupport::read_file(path);
}

// Names in a directory, without "." and "..".
inline std::vector<std::string> scanhost_dir_entries(const std::string &path)
{
    std::vector<std::string> out;
    // A directory that cannot be opened gives an empty list, just like one without entries.
    if (DIR *d = opendir(path.c_str())) {
        // Names come in the order readdir yields them, which is unspecified, so compare them only
        // after sorting. Each is copied because the next readdir may overwrite the entry.
        while (struct dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

inline void scanhost_write_file(const std::string &path, const std::string &text)
{
    testsupport::write_file(path, text);
}
