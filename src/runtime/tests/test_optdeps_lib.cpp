/*
 * Builds a small design library on disk and in memory, then checks how a stored dependency file is
 * loaded and compared with that library. A test describes the file with an OptDepsWriter, install
 * puts it in the unit's directory and sets the unit's properties, and the optdeps functions then
 * read both through one shared context. Log text is captured with logged, because silence is part
 * of the expected result as much as the messages are. The last tests need no dependency file and
 * work on unit properties or the lock file alone.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "libinfo.h"
#include "libmap.h"
#include "msg.h"
#include "optdeps.h"
#include "optdeps_writer.h"
#include "sys.h"
#include "env_test_support.h"

namespace {

using envtest::logged;

/* A library "work" in a temporary directory: entity top with
** architectures rtl (the default) and gate, and the optimized unit opt. */
class OptDepsLib : public ::testing::Test {
protected:
    std::string dir;
    LibInfoLibrary *lib = nullptr;
    // The order in which SetUp creates the architectures matters: gate comes first and is the one
    // expected when no secondary is named, although rtl is the default.
    LibInfoUnit *top = nullptr, *rtl = nullptr, *gate = nullptr, *opt = nullptr;
    OptDepsContext *ctx = nullptr;

    void SetUp() override
    {
        msg_init(TOOL_HDRULES);
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/optdepslibXXXXXX";
        dir = mkdtemp(tmpl);
        std::ofstream(dir + "/_info") << "";
        lib = libinfo_new_library(dir.c_str());
        libmap_register("work", dir.c_str());
        libinfo_reset_context(lib);
        top = libinfo_new_unit('E', "top");
        libinfo_insert_unit(lib, top);
        libinfo_add_unit_prop(top, LIB_VERSION, "etop");
        gate = libinfo_new_secondary('A', "gate");
        libinfo_add_unit_prop(gate, LIB_VERSION, "agate");
        libinfo_set_unit_version(gate, 1);
        rtl = libinfo_new_secondary('A', "rtl");
        libinfo_add_unit_prop(rtl, LIB_VERSION, "artl");
        opt = libinfo_new_unit('T', "opt");
        libinfo_insert_unit(lib, opt);
        ctx = optdeps_new_context();
    }
    void TearDown() override
    {
        // The context's contents are cleared before its own storage is freed, and both go before
        // the library.
        optdeps_clear_context(ctx);
        optdesign_free(ctx);
        libinfo_free_library(lib);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // The three parameters are what the tests vary. The other fields agree with SetUp: "etop" is
    // the version property of top, so deps("artl", 1, dir) describes exactly the library as built.
    OptDepsWriter deps(const std::string &arch_version, int default_flag,
                       const std::string &work_path)
    {
        OptDepsWriter w;
        w.header({2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        w.add(OptDepsRecord('L').text("work").text(work_path));
        // This directory is not the library's, yet the first test expects the mapping check to
        // pass with the record present.
        w.add(OptDepsRecord('L').text("pa_implicit_lib").text("/nowhere"));
        w.add(OptDepsRecord('X').text("k").text("").text("").num(1));
        w.add(OptDepsRecord('D')
                  .text("work")
                  .text("top")
                  .text("rtl")
                  .text(arch_version)
                  .text("etop")
                  .num(0)
                  .num(0)
                  .num(default_flag));
        return w;
    }
    // May be called repeatedly in one test: mkdir's result is ignored because the directory may
    // exist, and the old version property is removed before the new one is added.
    void install(const OptDepsWriter &w, const std::string &version)
    {
        mkdir((dir + "/opt").c_str(), 0755);
        std::string bytes = w.bytes();
        // The temporary stream is closed at the end of the statement, so the bytes are in the file
        // before a load opens it.
        std::ofstream(dir + "/opt/_deps", std::ios::binary) << bytes;
        libinfo_remove_unit_prop(opt, LIB_VERSION);
        libinfo_add_unit_prop(opt, LIB_VERSION, version.c_str());
        libinfo_add_unit_prop(opt, LIB_OPTIONS, "-O5");
    }
};

TEST_F(OptDepsLib, LoadsTheUnitsFileAndChecksItsUnitsAndMappings)
{
    OptDepsWriter w = deps("artl", 1, dir);
    // The version property must equal the digest of the file's content, otherwise the load is
    // refused as in DigestMismatchAndMissingFile.
    install(w, w.digest());
    std::string out = logged([&] { ASSERT_TRUE(optdeps_load(ctx, opt)); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(std::string(ctx->unit_dir), dir + "/opt");
    EXPECT_STREQ(optdeps_options(ctx), "-O5");
    EXPECT_STREQ(optdeps_defaults(ctx), "");
    EXPECT_EQ(std::string(optdeps_db_file(ctx)), dir + "/opt/__db_file");
    const char *shown;
    ASSERT_TRUE(optdeps_get_unit(ctx, 0, &shown, nullptr, nullptr, nullptr));
    EXPECT_STREQ(shown, "work.top(rtl)");
    out = logged([&] {
        EXPECT_TRUE(optdeps_check_units(ctx, opt, 1));
        EXPECT_TRUE(optdeps_check_mappings(ctx, opt));
    });
    EXPECT_EQ(out, "");
}

TEST_F(OptDepsLib, RecompiledOrNoLongerDefaultArchitectureIsMessage59)
{
    // Only one thing differs per case: first the recorded architecture version ("old" against
    // "artl"), then the default flag. Both lead to the same message.
    for (auto c : {std::make_pair(std::string("old"), 1), std::make_pair(std::string("artl"), 0)}) {
        OptDepsWriter w = deps(c.first, c.second, dir);
        install(w, w.digest());
        // The context is reused over the loop, so the previous file's data must go. No
        // optdeps_load follows, since the check reads the file itself.
        optdeps_clear_context(ctx);
        std::string out = logged([&] { EXPECT_FALSE(optdeps_check_units(ctx, opt, 1)); });
        EXPECT_EQ(out, "** Note: (hdrules-59) Design unit 'work.top(rtl)' has been recompiled.\n")
            << c.first;
        // The same comparison through this function gives the answer without logging.
        out = logged([&] { EXPECT_FALSE(optdeps_units_current(ctx, 0)); });
        EXPECT_EQ(out, "");
    }
}

TEST_F(OptDepsLib, MappingToAnotherDirectoryFailsTheMappingCheck)
{
    OptDepsWriter w = deps("artl", 1, "/elsewhere/work");
    install(w, w.digest());
    EXPECT_FALSE(optdeps_check_mappings(ctx, opt));
}

TEST_F(OptDepsLib, DigestMismatchAndMissingFile)
{
    std::string path = dir + "/opt/_deps";
    // install has not run yet, so the unit's directory does not exist. Comparing rfind from
    // position 0 with 0 tests a prefix and leaves the rest of the message open.
    std::string out = logged([&] { EXPECT_FALSE(optdeps_load(ctx, opt)); });
    EXPECT_EQ(
        out.rfind("** Warning: (hdrules-56) Problem with optimized design dependency file \"" +
                      path + "\" - file open failed.",
                  0),
        0u)
        << out;
    OptDepsWriter w = deps("artl", 1, dir);
    install(w, "not-the-digest");
    out = logged([&] { EXPECT_FALSE(optdeps_load(ctx, opt)); });
    EXPECT_EQ(out, "** Warning: (hdrules-56) Problem with optimized design dependency file \"" +
                       path + "\" - file is inconsistent with version property.\n");
    // A refused load leaves the context empty, so no units of the rejected file can be used.
    EXPECT_FALSE(ctx->loaded);
    EXPECT_EQ(ctx->unit_count, 0);
}

TEST_F(OptDepsLib, ObjectVersions)
{
    // One acceptable value is enough, so "L" followed by "E" passes while "L" alone does not.
    // Three values count as corrupted even though each has the accepted form.
    struct {
        std::vector<const char *> values;
        int ok;
        const char *reason;
    } cases[] = {
        {{}, 0, "the design version information is missing"},
        {{"E;x;abc;51"}, 1, nullptr},
        {{"L;x;abc;51", "E;x;abc;51"}, 1, nullptr},
        {{"L;x;abc;51"}, 0, "it was only compiled for a 64-bit version of hdrun"},
        {{"E;x;abc;50"}, 0, "it was compiled for an incompatible release of hdrun"},
        {{"Q;x;abc;51"}, 0, "the design version information is corrupted"},
        {{"E;x"}, 0, "the design version information is corrupted"},
        {{"E;x;a;51", "E;x;b;51", "E;x;c;51"}, 0, "the design version information is corrupted"},
    };
    for (auto &c : cases) {
        libinfo_remove_unit_prop(opt, LIB_OBJECT_VERSION);
        for (const char *v : c.values)
            libinfo_append_unit_prop(opt, LIB_OBJECT_VERSION, v);
        // Both pointers start as null for each row, so a result left from the row before cannot
        // satisfy the checks.
        const char *reason = nullptr;
        char *text = nullptr;
        EXPECT_EQ(optdeps_object_version_ok(opt, &reason, &text), c.ok) << c.values.size();
        if (c.reason) {
            EXPECT_STREQ(reason, c.reason);
        }
        if (c.ok == 0 && c.reason && strstr(c.reason, "64-bit")) {
            EXPECT_STREQ(text, "L;x;abc;51");
        }
        optdesign_free(text);
    }
}

TEST_F(OptDepsLib, TopLevels)
{
    OptDepsTop list[] = {{"work", "top", nullptr}};
    /* Without a secondary the entity's first one (gate) is expected. */
    libinfo_add_unit_prop(opt, LIB_OPT_TOP_LEVEL, "4 3 4 work top gate 1");
    // The leading numbers in the property match the lengths of the names that follow: 4, 3 and 4
    // for work, top and gate.
    EXPECT_TRUE(optdeps_top_levels_current(opt, list, 1));
    // Unit names are matched without regard to case.
    OptDepsTop upper[] = {{"work", "TOP", "GATE"}};
    EXPECT_TRUE(optdeps_top_levels_current(opt, upper, 1));
    OptDepsTop rtl_list[] = {{"work", "top", "rtl"}};
    EXPECT_FALSE(optdeps_top_levels_current(opt, rtl_list, 1));
    // An empty list does not match a property that records a top level.
    EXPECT_FALSE(optdeps_top_levels_current(opt, list, 0));
    libinfo_remove_unit_prop(opt, LIB_OPT_TOP_LEVEL);
    libinfo_add_unit_prop(opt, LIB_OPT_TOP_LEVEL, "5 3 3 nolib top rtl 1");
    std::string out = logged([&] { EXPECT_FALSE(optdeps_top_levels_current(opt, list, 1)); });
    EXPECT_EQ(
        out,
        "** Error: (hdrules-8344) Unable to map library \"nolib\" referenced by optimized design.\n");
}

TEST_F(OptDepsLib, UnitLock)
{
    std::string out = logged([&] { EXPECT_FALSE(optdeps_unit_lock_present(opt)); });
    EXPECT_NE(out.find("Cannot access lock file \"" + dir + "/opt__lock\"."), std::string::npos)
        << out;
    EXPECT_NE(
        out.find(
            "A lock file was expected to be created by hdtune for hdrun; however no lock file was found."),
        std::string::npos)
        << out;
    std::string unit_path = dir + "/opt";
    // The function appends "__lock" to the given path, so the lock lies beside the unit's
    // directory and works here although that directory was never made.
    EXPECT_TRUE(optdeps_lock_unit(unit_path.c_str(), nullptr));
    EXPECT_TRUE(optdeps_unit_lock_present(opt));
    // Unlocking takes no path: the held lock is remembered by the lock functions. The stat below
    // has to fail because the file is removed.
    optdeps_unlock_unit();
    struct stat st;
    EXPECT_NE(stat((unit_path + "__lock").c_str(), &st), 0);
}

} // namespace
