/*
 * The DMF files the build benchmarks read: n distinct lines of one shape
 * under 256 two-level paths below DEVICE, after the two descriptions tmvet
 * prints.  Shared by bench_dtm (time) and bench_dtm_peak (memory).
 */
#ifndef DMF_BUILD_FILES_H
#define DMF_BUILD_FILES_H

#include <cstdio>
#include <string>

enum DMF_SHAPE {
    /* integer lines, every fourth value an expression */
    DMF_INTEGER,
    /* identified float-table lines, every fourth value an expression */
    DMF_FLOATING,
    /* a table line, an integer line, and a float-table line naming the
     * table line by its identifier, in turn */
    DMF_MIXED
};

inline const char *dmf_shape_name(int shape)
{
    static const char *const names[] = {"integer", "floating", "mixed"};
    return shape >= 0 && shape <= 2 ? names[shape] : "?";
}

/* Writes the file to path; false when it cannot be written. */
inline bool write_dmf_build_file(const std::string &path, int n, int shape)
{
    static const char *const levels[16] = {"REGION_A",   "REGION_B",   "REGION_C", "REGION_D",
                                           "SPEED_FAST", "SPEED_SLOW", "POINT_0",  "POINT_1",
                                           "POINT_2",    "POINT_3",    "POINT_4",  "POINT_5",
                                           "POINT_6",    "POINT_7",    "POINT_8",  "POINT_9"};
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    std::fprintf(f, "\"device\" DEVICE\n\"micro\" DEVICE || MICRO\n");
    for (int i = 0; i < n; i++) {
        // j numbers the lines of one kind: line j of a kind goes to path
        // j % 256 with the key q = j / 256 of that path, so keys stay
        // distinct and every path's leaf grows alike.
        int j = shape == DMF_MIXED ? i / 3 : i;
        int kind = shape == DMF_MIXED ? i % 3 : shape == DMF_FLOATING ? 2 : 1;
        int p = j % 256, q = j / 256;
        if (kind == 1) {
            // INTEGER: a parameter and an int of -1024 .. 1024.
            int k = q % 2049 - 1024, e = (q / 2049) % 73;
            if (j % 4 == 0)
                std::fprintf(f, "( %d + 1 )", j);
            else
                std::fprintf(f, "%d", j);
            std::fprintf(f, " || DEVICE %s %s || INTEGER INDEX_%d %d\n", levels[p / 16],
                         levels[p % 16], e, k);
            continue;
        }
        int a = q % 73, b = (q / 73) % 73;
        if (kind == 0)
            std::fprintf(f, "t%d :: %d", i, j);
        else if (shape == DMF_MIXED)
            std::fprintf(f, "( t%d * 1.5 )", i - 2);
        else if (j % 4 == 0)
            std::fprintf(f, "f%d :: ( %d.5 * 2 )", i, j);
        else
            std::fprintf(f, "f%d :: %d.25", i, j);
        std::fprintf(f, " || DEVICE %s %s || %s INDEX_%d INDEX_%d\n", levels[p / 16],
                     levels[p % 16], kind == 0 ? "TABLE" : "FLOAT_TABLE", a, b);
    }
    return std::fclose(f) == 0;
}

#endif
