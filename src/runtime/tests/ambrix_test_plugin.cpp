/*
** A stand-in for the mixed-signal simulator's plug-in library, built only
** for the tests: it records what it was asked in the file named by
** AMBRIX_TEST_LOG.  Built once whole and once without its version entry.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static void note(const char *what, const char *a, const char *b, const char *c)
{
    const char *log = getenv("AMBRIX_TEST_LOG");
    if (!log)
        return;
    FILE *f = fopen(log, "a");
    if (!f)
        return;
    fprintf(f, "%s %s %s %s\n", what, a ? a : "-", b ? b : "-", c ? c : "-");
    fclose(f);
}

extern "C" {

int32_t ambrixlib_PurgeUnit(const char *library, const char *unit, const char *secondary)
{
    note("purge", library, unit, secondary);
    return unit && strcmp(unit, "keep") == 0 ? 1 : 0;
}

int32_t ambrixlib_PreprocessHdrules(const char *command, const char **file)
{
    note("pre", command, nullptr, nullptr);
    static const char name[] = "ambrix_rules.args";
    *file = name;
    return 0;
}

int32_t ambrixlib_PostprocessHdrules(int32_t status)
{
    note("post", status ? "1" : "0", nullptr, nullptr);
    return status;
}

#ifndef AMBRIX_TEST_NO_VERSION
const char *ambrixlib_AmbrixVersionString(void)
{
    return "ambrix test plug-in 1.0";
}
#endif
}
