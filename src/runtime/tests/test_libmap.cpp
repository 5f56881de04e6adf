/* Logical-library mapping through the configuration file and its "others"
 * chain, canonical directories, registration, unit directories. */
#include "libinfo_fixture.h"
#include "libmap.h"
#include "dstr.h"
#include "fs.h"
#include "ini.h"
#include "pool.h"

#include <climits>
#include <cstring>

namespace {

// Runs the mapping from logical library names to directories against real files in a scratch
// directory. The fixture makes that directory the current one, so configuration files and
// libraries can be given by relative names, and points the install variable below it. Lookups go
// from a name through the [library] section, and through the files named by "others", to a path;
// resolving then checks the directory and remembers the result. That cache is global and is
// dropped by libinfo_shutdown. Messages are checked by number in the captured output.
struct Mapping : ::testing::Test {
    ScratchDir dir;
    std::string saved_cwd;
    std::string out;
    void SetUp() override
    {
        char buf[PATH_MAX];
        saved_cwd = getcwd(buf, sizeof buf);
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        setenv("CORVEL", (dir.path + "/install/bin").c_str(), 1);
    }
    void TearDown() override
    {
        // The current directory belongs to the process, so it must be restored for later tests.
        // This also happens before dir is destroyed, since a fixture's members outlive TearDown.
        EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
        libinfo_shutdown();
    }
    // Resolves links and dots as the canonical paths do, so a scratch directory reached through a
    // link still compares equal. The path has to exist; otherwise the result is empty.
    std::string real(const std::string &p)
    {
        char buf[PATH_MAX];
        return realpath(p.c_str(), buf) ? buf : "";
    }
    // Googletest allows one capture per stream at a time, so a collect() must follow before the
    // next capture().
    void capture()
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
    }
    // Replaces the text of the capture before, with stdout first and stderr after it. The tests
    // therefore need not care which stream a message went to.
    void collect()
    {
        out = testing::internal::GetCapturedStdout();
        out += testing::internal::GetCapturedStderr();
    }
};

// A relative target comes back with ./ in front. A name mapped to itself counts as not mapped. The
// install variable is expanded, but the ".." after it stays, as a lookup does not make paths
// canonical. sv_std is absent from the file and still gets a place beside the install directory.
TEST_F(Mapping, LibrarySectionLookups)
{
    write_file("a.ini", "; comment\n[library]\nwork = mylib\nsame = same\n"
                        "ieee = $CORVEL/../vhdl_libs/ieee\nold = $CORVEL/ieee\n");
    EXPECT_STREQ(libmap_lookup_ini("work", "a.ini", 0), "./mylib");
    EXPECT_EQ(libmap_lookup_ini("same", "a.ini", 0), nullptr);
    EXPECT_EQ(std::string(libmap_lookup_ini("ieee", "a.ini", 0)),
              dir.path + "/install/bin/../vhdl_libs/ieee");
    EXPECT_EQ(std::string(libmap_lookup_ini("sv_std", "a.ini", 0)),
              dir.path + "/install/bin/../sv_std");
    capture();
    // The variable followed directly by a library name is the old style: it earns a warning but is
    // still mapped.
    const char *old = libmap_lookup_ini("old", "a.ini", 0);
    collect();
    EXPECT_EQ(std::string(old ? old : ""), dir.path + "/install/bin/ieee");
    EXPECT_NE(out.find("** Warning: Found old-style library mapping '$CORVEL'."), std::string::npos)
        << out;
    EXPECT_EQ(libmap_lookup_ini("nothere", "a.ini", 0), nullptr);
}

// The name is missing from the local file, so the search goes on in the file given by "others".
TEST_F(Mapping, OthersChainFindsTheSharedFile)
{
    write_file("shared.ini", "[library]\nlibx = /some/where/libx\n");
    write_file("local.ini", "[library]\nothers = " + dir.path + "/shared.ini\n");
    EXPECT_STREQ(libmap_lookup_ini("libx", "local.ini", 0), "/some/where/libx");
}

// The two files point at each other, so without the limit the search would not end. The last
// argument set to 1 gives the same null result without a message.
TEST_F(Mapping, OthersCycleStopsWithMessage17AfterFiftyOneFiles)
{
    write_file("one.ini", "[library]\nothers = two.ini\n");
    write_file("two.ini", "[library]\nothers = one.ini\n");
    capture();
    EXPECT_EQ(libmap_lookup_ini("lib", "one.ini", 0), nullptr);
    collect();
    EXPECT_TRUE(has_message(out, 17)) << out;
    capture();
    EXPECT_EQ(libmap_lookup_ini("lib", "one.ini", 1), nullptr);
    collect();
    EXPECT_EQ(out, "");

    /* 51 distinct files in a row still map; a 52nd link is one too many. */
    for (int i = 1; i <= 52; i++)
        write_file("c" + std::to_string(i) + ".ini",
                   "[library]\nothers = c" + std::to_string(i + 1) + ".ini\n");
    // Replaces the link in c51 with a mapping, so the search opens c1 to c51 and finds it in the
    // last file allowed.
    write_file("c51.ini", "[library]\nfar = /far/away\n");
    EXPECT_STREQ(libmap_lookup_ini("far", "c1.ini", 1), "/far/away");
    // Moves the same mapping one file further on. c52 would be the 52nd file, so the search stops
    // with message 17 before reading it.
    write_file("c51.ini", "[library]\nothers = c52.ini\n");
    write_file("c52.ini", "[library]\nfar = /far/away\n");
    capture();
    EXPECT_EQ(libmap_lookup_ini("far", "c1.ini", 0), nullptr);
    collect();
    EXPECT_TRUE(has_message(out, 17)) << out;
}

// A file that names itself in "others" is recognised at once and gets its own message instead of
// running up to the limit.
TEST_F(Mapping, SelfReferenceIsMessage16AndMissingFileMessage7)
{
    write_file("self.ini", "[library]\nothers = self.ini\n");
    capture();
    EXPECT_EQ(libmap_lookup_ini("lib", "self.ini", 0), nullptr);
    EXPECT_EQ(libmap_lookup_ini("lib", "missing.ini", 0), nullptr);
    collect();
    EXPECT_TRUE(has_message(out, 16)) << out;
    EXPECT_TRUE(has_message(out, 7)) << out;
}

// What is cached depends on the call that came first: resolving as written keeps "./mylib", while
// the other call stores the real path.
TEST_F(Mapping, ResolveRegistersWrittenOrCanonicalPaths)
{
    make_library(dir, "mylib", "m255\nK3\n");
    write_file("r.ini", "[library]\nwritten = mylib\ncanon = mylib\nwork_r = work_r\n");
    SetIniFilePath("r.ini");
    EXPECT_STREQ(libmap_resolve_as_written("written"), "./mylib");
    EXPECT_EQ(std::string(libmap_resolve_path("canon", 0)), real("mylib"));
    /* Cached for the process, whatever the letter case. */
    write_file("r.ini", "[library]\n");
    // The file no longer holds any mapping, so this answer can come from the cache alone, which
    // ignores letter case.
    EXPECT_EQ(std::string(libmap_resolve_path("CANON", 0)), real("mylib"));

    // With the section now empty, a library directory of the same name in the current directory is
    // enough for work_r.
    make_library(dir, "work_r", "m255\nK3\n");
    EXPECT_EQ(std::string(libmap_resolve_path("work_r", 0)), real("work_r"));

    char *c = libmap_resolve_canonical("written");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::string(c), real("mylib"));
    // The canonical path is a fresh string that the caller owns and releases with mem_free.
    mem_free(c);
}

// plain exists but holds no catalogue, and nowhere does not exist. Resolving either logical name
// reports 19 without 25; asking for the canonical directory directly reports 25 and 23. Both ways
// return null.
TEST_F(Mapping, DirectoryWithoutCatalogueIsMessage19)
{
    dir.sub("plain");
    write_file("p.ini", "[library]\nplainlib = plain\nghost = nowhere\n");
    SetIniFilePath("p.ini");
    capture();
    EXPECT_EQ(libmap_resolve_path("plainlib", 0), nullptr);
    EXPECT_EQ(libmap_resolve_path("ghost", 0), nullptr);
    collect();
    EXPECT_TRUE(has_message(out, 19)) << out;
    EXPECT_FALSE(has_message(out, 25)) << out;
    capture();
    EXPECT_EQ(lib_dir_canonical("plain", 0), nullptr);
    EXPECT_EQ(lib_dir_canonical("nowhere", 0), nullptr);
    collect();
    EXPECT_TRUE(has_message(out, 25)) << out;
    EXPECT_TRUE(has_message(out, 23)) << out;
    char buf[PATH_MAX];
    // Even after failed calls the process must still be in its old directory, or later relative
    // paths would resolve elsewhere.
    EXPECT_EQ(std::string(getcwd(buf, sizeof buf)), real(dir.path));
}

// Several names may stand for one directory. The first one registered is the canonical name and a
// later one does not displace it, except work, which takes over. An unregistered path is returned
// as it is.
TEST_F(Mapping, WorkBecomesTheCanonicalName)
{
    libmap_register("lib1", "/libs/shared");
    EXPECT_STREQ(libmap_canonical_name("/libs/shared"), "lib1");
    libmap_register("other", "/libs/shared");
    EXPECT_STREQ(libmap_canonical_name("/libs/shared"), "lib1");
    libmap_register("work", "/libs/shared");
    EXPECT_STREQ(libmap_canonical_name("/libs/shared"), "work");
    EXPECT_STREQ(libmap_canonical_name("/libs/unknown"), "/libs/unknown");
}

// A colon, a slash or a backslash makes a name a path. The flag decides whether STD counts as a
// built-in package; kvo_fli is known without it.
TEST_F(Mapping, PathTestsAndBuiltinPackages)
{
    EXPECT_TRUE(libmap_looks_like_path("c:lib"));
    EXPECT_TRUE(libmap_looks_like_path("a/b"));
    EXPECT_TRUE(libmap_looks_like_path("a\\b"));
    EXPECT_FALSE(libmap_looks_like_path("work"));
    EXPECT_STREQ(libmap_sv_package_library("kvo_fli", 0), "sv_std");
    EXPECT_STREQ(libmap_sv_package_library("STD", 1), "sv_std");
    EXPECT_EQ(libmap_sv_package_library("STD", 0), nullptr);
    EXPECT_EQ(libmap_sv_package_library("ieee", 1), nullptr);
}

// Reads a catalogue and derives where a unit's files lie. VHDL names are folded to lower case, an
// architecture gets a directory below its entity, and a short name replaces the unit's own: MyEnt
// becomes myent and Top becomes short_top.
TEST_F(Mapping, UnitDirectoriesAndFiles)
{
    std::string lib = make_library(dir, "ulib",
                                   "m255\nK3\nEMyEnt\nArtl\nvTop\nnshort_top\n"
                                   "sscmod\n");
    LibInfoLibrary *l = libinfo_open_library(lib.c_str());
    ASSERT_NE(l, nullptr);
    LibInfoUnit *ent = libinfo_find_unit(l, "myent", nullptr);
    LibInfoUnit *rtl = libinfo_find_unit(l, "myent", "rtl");
    LibInfoUnit *top = libinfo_find_unit(l, "top", nullptr);
    LibInfoUnit *sc = libinfo_find_unit(l, "scmod", nullptr);
    ASSERT_TRUE(ent && rtl && top && sc);
    StrBuf b;
    dstr_init(&b, nullptr, nullptr, nullptr);
    libmap_unit_path(ent, &b);
    EXPECT_EQ(std::string(b.text), lib + "/myent");
    libmap_unit_path(rtl, &b);
    EXPECT_EQ(std::string(b.text), lib + "/myent/rtl");
    // A version other than 0 becomes part of the directory name, so rtl turns into rtl__2.
    libinfo_set_unit_version(rtl, 2);
    libmap_unit_path(rtl, &b);
    EXPECT_EQ(std::string(b.text), lib + "/myent/rtl__2");
    libmap_unit_path(top, &b);
    EXPECT_EQ(std::string(b.text), lib + "/short_top");
    libmap_unit_path(sc, &b);
    EXPECT_EQ(std::string(b.text), lib + "/_sc");
    EXPECT_EQ(libmap_unit_path(nullptr, &b), 0);

    // _DEFAULT stands for the architecture to use when none is named, here the one that exists.
    // The version set above shows up in the result as well.
    EXPECT_EQ(libmap_unit_path_by_name(lib.c_str(), "MYENT", "_DEFAULT", &b), 1);
    EXPECT_EQ(std::string(b.text), lib + "/myent/rtl__2");

    dir.sub("ulib/short_top");
    write_file(lib + "/short_top/verilog.asm", "");
    int kind = -1;
    LibInfoLibrary *owner = nullptr;
    // libmap_unit_file extends the path already in the buffer, so libmap_unit_path has to run
    // first for the same unit.
    libmap_unit_path(top, &b);
    // A Verilog unit keeps its files inside its directory as verilog plus the extension. An empty
    // file will do here, as its contents are not read.
    EXPECT_EQ(libmap_unit_file(top, &b, &kind, ".asm", &owner), 1);
    EXPECT_EQ(std::string(b.text), lib + "/short_top/verilog.asm");
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(owner, l);
    libmap_unit_path(rtl, &b);
    // For an architecture the extension goes straight onto the directory name. The result is 0
    // because no such file was made, but the buffer still holds the path that was tried.
    EXPECT_EQ(libmap_unit_file(rtl, &b, &kind, ".dat", &owner), 0);
    EXPECT_EQ(std::string(b.text), lib + "/myent/rtl__2.dat");
    capture();
    EXPECT_EQ(libmap_unit_file(sc, &b, &kind, "", &owner), 0);
    collect();
    /* Printed without a prefix, so without its number. */
    EXPECT_TRUE(out.find("Unknown design unit kind: " + lib + ".scmod.") != std::string::npos)
        << out;
    dstr_free(&b);
}

}
