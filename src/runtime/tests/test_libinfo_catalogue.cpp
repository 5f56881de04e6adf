/* The "_info" and "_hdrules" catalogues: hand-written files read, written
 * back and compared byte for byte; malformed files refused. */
#include "libinfo_fixture.h"
#include "dstr.h"
#include "ini.h"
#include "lockfile.h"
#include "pool.h"
#include "sysio_faults.h"

#include <cstring>

namespace {

struct LibinfoCatalogue : ::testing::Test {
    ScratchDir dir;
    void TearDown() override { libinfo_shutdown(); }

    /* Reads a library from its catalogue text and writes it back. */
    std::string round_trip(const std::string &info, const std::string &name = "lib")
    {
        std::string lib = make_library(dir, name, info);
        LibInfoLibrary *l = libinfo_open_library(lib.c_str());
        EXPECT_NE(l, nullptr);
        if (!l)
            return "<not read>";
        EXPECT_EQ(libinfo_write_library(l), 0);
        return read_file(lib + "/_info");
    }

    /* Opens a catalogue that must be refused; gives the captured output. */
    std::string refused(const std::string &info)
    {
        std::string lib = make_library(dir, "bad", info);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        LibInfoLibrary *l = libinfo_open_library(lib.c_str());
        std::string out = testing::internal::GetCapturedStdout();
        out += testing::internal::GetCapturedStderr();
        EXPECT_EQ(l, nullptr) << info;
        EXPECT_EQ(libinfo_find_open_library(lib.c_str()), nullptr);
        EXPECT_EQ(read_file(lib + "/_info"), info);
        return out;
    }
};

TEST_F(LibinfoCatalogue, SharedSourceIsDefinedOnceAndInheritedBack)
{
    EXPECT_EQ(round_trip("m255\nK3\nEAND2\nF/src/and2.vhd\nArtl\nF/src/and2.vhd\n"),
              "m255\nK3\nEAND2\nZ1 F/src/and2.vhd\nArtl\n");
    /* And the file written reads back to the same file. */
    EXPECT_EQ(round_trip("m255\nK3\nEAND2\nZ1 F/src/and2.vhd\nArtl\n", "again"),
              "m255\nK3\nEAND2\nZ1 F/src/and2.vhd\nArtl\n");
}

TEST_F(LibinfoCatalogue, HeaderLinesAndReferences)
{
    std::string in = "m8\r\nK2\r\n\r\nz1\ny12.5\ncCorvel\nd/lib/src\n"
                     "vtop\nZ1 Foptions.v\nLsrc 1 4\n"
                     "vbottom\nR1\nZ2 !s92 -O2 -fast\n"
                     "vmid\nR2\n";
    /* Every primary takes the library's source directory, which makes it
     * a shared text of its own. */
    EXPECT_EQ(round_trip(in), "m8\nK2\nz1\ny12.5\ncCorvel\nZ1 d/lib/src\n"
                              "vbottom\nZ2 Foptions.v\nZ3 !s92 -O2 -fast\nR1\n"
                              "vmid\nR3\nR1\n"
                              "vtop\nR2\nLsrc 1 4\nR1\n");
    LibInfoLibrary *l = libinfo_find_open_library((dir.path + "/lib").c_str());
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->max_name_len, 8);
    EXPECT_EQ(libinfo_library_archive(l), 1);
    EXPECT_DOUBLE_EQ(libinfo_library_compact(l), 12.5);
}

TEST_F(LibinfoCatalogue, DatabaseLibraryAndFormatOneKeepsTextsPlain)
{
    EXPECT_EQ(round_trip("m255\nK1\nz2lib.kdb\nvtop\nF/a/b.v\nvtwo\nF/a/b.v\n"),
              "m255\nK1\nz2lib.kdb\nvtop\nF/a/b.v\nvtwo\nF/a/b.v\n");
    LibInfoLibrary *l = libinfo_find_open_library((dir.path + "/lib").c_str());
    EXPECT_STREQ(libinfo_library_db_name(l), "lib.kdb");
}

TEST_F(LibinfoCatalogue, FormatFourIsRefusedWithMessage42)
{
    std::string out = refused("m255\nK4\nEa\n");
    EXPECT_NE(out.find("** Error: (42) Unsupported Tarvenix library format for \"" + dir.path +
                       "/bad\". (Format: 4)\n"),
              std::string::npos)
        << out;
}

// A catalogue past the bound (an endless device or FIFO ends there too) is
// refused unread with message 7 and the reason, not read until memory
// runs out.
TEST_F(LibinfoCatalogue, ACatalogueLargerThanTheBoundIsRefused)
{
    std::string lib = make_library(dir, "big", "m255\nK3\nEa\n");
    ASSERT_EQ(truncate((lib + "/_info").c_str(), (off_t)LIBINFO_CATALOGUE_LIMIT + 1), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(libinfo_open_library(lib.c_str()), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    out += testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has_message(out, 7)) << out;
    EXPECT_NE(out.find(strerror(EFBIG)), std::string::npos) << out;
}

TEST_F(LibinfoCatalogue, TypedValuesCollectAtTheEnd)
{
    EXPECT_EQ(round_trip("m255\nK3\nvtop\nFtop.v\n!i8a 0\nGgen\n"),
              "m255\nK3\nvtop\nFtop.v\nGgen\n!i8a 0\n");
}

TEST_F(LibinfoCatalogue, CaretUnits)
{
    std::string lib = make_library(dir, "lib",
                                   "m255\nK3\n^!foo\nFa.e\n^%odd\nFskipped\n!i8a 3\n"
                                   "Ebar\nFb.vhd\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    LibInfoLibrary *l = libinfo_open_library(lib.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    out += testing::internal::GetCapturedStderr();
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(has_message(out, 149)) << out;
    LibInfoUnit *e = libinfo_find_unit(l, "foo", nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(libinfo_unit_kind(e), LIB_COMPUNIT_E);
    EXPECT_TRUE(libinfo_is_e_unit(e));
    EXPECT_STREQ(libinfo_unit_prop(e, LIB_SOURCE), "a.e");
    EXPECT_EQ(libinfo_find_unit(l, "odd", nullptr), nullptr);
    EXPECT_STREQ(libinfo_unit_prop(libinfo_find_unit(l, "bar", nullptr), LIB_SOURCE), "b.vhd");
    ASSERT_EQ(libinfo_write_library(l), 0);
    EXPECT_EQ(read_file(lib + "/_info"), "m255\nK3\nEbar\nFb.vhd\n^!foo\nFa.e\n");
}

TEST_F(LibinfoCatalogue, EmptyTypedTextAndLists)
{
    std::string lib =
        make_library(dir, "lib", "m255\nK3\nvtop\n!s8e \n!a8e 2\n!S0 8c a\n!S1 8c b\n");
    LibInfoLibrary *l = libinfo_open_library(lib.c_str());
    ASSERT_NE(l, nullptr);
    LibInfoUnit *top = libinfo_find_unit(l, "top", nullptr);
    LibInfoValue *empty = libinfo_unit_value_of_kind(top, LIB_SHARED_LIB);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->type, LIBINFO_TEXT);
    EXPECT_STREQ(empty->v.s, "");
    LibInfoValue *list = empty;
    for (LibInfoPropNode *n = top->props; n; n = n->next)
        if (n->value->type == LIBINFO_LIST)
            list = n->value;
    ASSERT_EQ(list->type, LIBINFO_LIST);
    ASSERT_EQ(list->v.list->count, 2u);
    EXPECT_STREQ(libinfo_value_get_text(libinfo_list_get(list, 0)), "a");
    EXPECT_STREQ(libinfo_value_get_text(libinfo_list_get(list, 1)), "b");
    EXPECT_EQ(libinfo_list_get(list, 0)->kind, 0x8c);
    ASSERT_EQ(libinfo_write_library(l), 0);
    EXPECT_EQ(read_file(lib + "/_info"), "m255\nK3\nvtop\n!s8e \n!s8c a\n!s8c b\n");
}

TEST_F(LibinfoCatalogue, UnitsAreWrittenInNameOrder)
{
    EXPECT_EQ(round_trip("m255\nK3\nvb\nvabd\nv\\A\\\nvAbc\n"),
              "m255\nK3\nv\\A\\\nvAbc\nvabd\nvb\n");
}

TEST_F(LibinfoCatalogue, ProtectedNameGetsAnIdAndReadsBackPlain)
{
    setenv(libinfo_protect_key_env, "0f0e0d0c0b0a09080706050403020100", 1);
    std::string lib = make_library(dir, "lib", "m255\nK3\nvsecret_core\nFcore.v\n!i8a 1\n");
    LibInfoLibrary *l = libinfo_open_library(lib.c_str());
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(libinfo_write_library(l), 0);
    std::string text = read_file(lib + "/_info");
    EXPECT_EQ(text.find("secret_core"), std::string::npos) << text;
    size_t at = text.find("!i8a ");
    ASSERT_NE(at, std::string::npos);
    long id = atol(text.c_str() + at + 5);
    EXPECT_GT(id, 1);
    EXPECT_EQ(id % 16, 0);

    libinfo_shutdown();
    l = libinfo_open_library(lib.c_str());
    ASSERT_NE(l, nullptr);
    LibInfoUnit *u = libinfo_find_unit(l, "secret_core", nullptr);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(libinfo_unit_int_prop(u, LIB_PROTECTED_DU), id);
    /* Written again, the name keeps its id and its enciphered form. */
    ASSERT_EQ(libinfo_write_library(l), 0);
    EXPECT_EQ(read_file(lib + "/_info"), text);

    /* A secondary with its own id keeps its stored name through any
     * number of rewrites; the primary's name reads back plain. */
    std::string q = dir.sub("q");
    write_file(q + "/_info", "m255\nK3\n");
    l = libinfo_open_library(q.c_str());
    ASSERT_NE(l, nullptr);
    libinfo_reset_context(l);
    LibInfoUnit *top = libinfo_new_unit('v', "top");
    libinfo_insert_unit(l, top);
    libinfo_add_unit_int_prop(top, LIB_PROTECTED_DU, 1);
    LibInfoUnit *opt = libinfo_new_secondary('q', "opt");
    libinfo_add_unit_int_prop(opt, LIB_PROTECTED_DU, 1);
    ASSERT_EQ(libinfo_write_library(l), 0);
    std::string first = read_file(q + "/_info");
    l = libinfo_open_library(q.c_str());
    ASSERT_NE(l, nullptr);
    EXPECT_NE(libinfo_find_unit(l, "top", nullptr), nullptr);
    ASSERT_EQ(libinfo_write_library(l), 0);
    l = libinfo_open_library(q.c_str());
    ASSERT_EQ(libinfo_write_library(l), 0);
    EXPECT_EQ(read_file(q + "/_info"), first);
    /* A stored name that is no enciphered block stays as it is. */
    std::string plain = make_library(dir, "plain", "m255\nK3\nvtop\n!i8a 32\n");
    l = libinfo_open_library(plain.c_str());
    ASSERT_NE(l, nullptr);
    EXPECT_NE(libinfo_find_unit(l, "top", nullptr), nullptr);
    unsetenv(libinfo_protect_key_env);
}

/* Units protected without an id share one value record: every one of them
 * is written enciphered under the id the first one draws, also when its
 * plain name looks like an enciphered block, and again on a second write
 * by the same process. */
TEST_F(LibinfoCatalogue, UnitsSharingAProtectionValueShareTheId)
{
    setenv(libinfo_protect_key_env, "0f0e0d0c0b0a09080706050403020100", 1);
    const char *names[] = {"core", "QUJDREVGR0hJSktMTU5PUFFS", "zeta"};
    std::string info = "m255\nK3\n";
    for (const char *n : names)
        info += std::string("v") + n + "\n!i8a 1\n";
    std::string lib = make_library(dir, "lib", info);
    LibInfoLibrary *l = libinfo_open_library(lib.c_str());
    ASSERT_NE(l, nullptr);
    for (int write = 0; write < 2; write++) {
        ASSERT_EQ(libinfo_write_library(l), 0);
        std::string text = read_file(lib + "/_info");
        for (const char *n : names)
            EXPECT_EQ(text.find(n), std::string::npos) << write << ": " << text;
        size_t at = text.find("!i8a ");
        ASSERT_NE(at, std::string::npos);
        std::string id_line = text.substr(at, text.find('\n', at) - at);
        int same = 0;
        for (size_t p = text.find(id_line); p != std::string::npos; p = text.find(id_line, p + 1))
            same++;
        EXPECT_EQ(same, 3) << text;
    }
    libinfo_shutdown();
    l = libinfo_open_library(lib.c_str());
    ASSERT_NE(l, nullptr);
    for (const char *n : names)
        EXPECT_NE(libinfo_find_unit(l, n, nullptr), nullptr) << n;
    unsetenv(libinfo_protect_key_env);
}

TEST_F(LibinfoCatalogue, EncipheredSecondaryNameWithSlashReadsBack)
{
    /* Base64 text holds '/' for about a third of all ids: a secondary
     * that keeps its stored name must still read back. */
    const std::string info = "m255\nK3\nvtop\nqab/cdefghijklmnopqrstuvw\n!i8a 32\n";
    EXPECT_EQ(round_trip(info), info);
}

TEST_F(LibinfoCatalogue, MalformedCataloguesAreRefused)
{
    const char *cases[] = {
        "m255\nK3\nvtop\n!i8a\n",             /* integer line cut short */
        "m255\nK3\nvtop\n!i\n",               /* no kind */
        "m255\nK3\nvtop\n!f92\n",             /* float without value */
        "m255\nK3\nvtop\nR1\n",               /* reference without definition */
        "m255\nK3\nvtop\nZ1\n",               /* definition without text */
        "m255\nK3\nvtop\nZ99999999 Fa\n",     /* number beyond the file */
        "m255\nK3\nvtop\n!S0 8c a\n",         /* element without list */
        "m255\nK3\nvtop\n!a8e 2\n!S2 8c a\n", /* index outside the list */
        "m255\nK3\nvtop\n!a8e 99999999\n",    /* count beyond the file */
        "m255\nK3\nv..\n",                    /* name that climbs out */
        "m255\nK3\nv\n",                      /* empty name */
        "m255\nK3\nva/b\n",                   /* name with a separator */
        "m255\nK3\nvok\nn../up\n",            /* short name that climbs out */
        "m255\nK3\nArtl\n",                   /* secondary before a primary */
        "m255\nK3\nz2../lib.kdb\n",           /* database outside the library */
        "m\nK3\n",                            /* header cut short */
        "m255\nKx\n",                         /* format not a number */
    };
    for (const char *c : cases) {
        std::string out = refused(c);
        EXPECT_NE(out.find("(8) Problem while reading info file \"" + dir.path + "/bad/_info\"."),
                  std::string::npos)
            << c << " gave: " << out;
    }
}

/* Lines that the writer would put back in another form, so that they would
 * change meaning on the next read: each is refused with its line number. */
TEST_F(LibinfoCatalogue, LinesThatWouldComeBackAsOtherRecordsAreRefused)
{
    struct {
        const char *info;
        int line;
    } cases[] = {
        {"m255\nK3\nvtop\n!s41 ghost\n", 4}, /* would be an architecture */
        {"m255\nK3\nvtop\n!s0 x\n", 4},      /* would be a line holding NUL */
        {"m255\nK3\nvtop\n!i7f 3\n", 4},        {"m255\nK3\nvtop\n!f46 1.5\n", 4},
        {"m255\nK3\nvtop\nZ1 vghost\n", 4}, /* would be a module */
        {"m255\nK3\nvtop\nZ1 Kx\n", 4},     /* would be a format line */
        {"m255\nK3\nvtop\nZ1 !s41 ghost\n", 4}, {"m255\nK3\nvtop\n!a8e 2\n!S1 41 ghost\n", 5},
    };
    for (const auto &c : cases) {
        std::string out = refused(c.info);
        EXPECT_TRUE(has_message(out, 8)) << c.info << " gave: " << out;
        EXPECT_NE(out.find("/bad/_info, line " + std::to_string(c.line) + ": "), std::string::npos)
            << c.info << " gave: " << out;
    }
    /* Kinds of 128 and above keep their typed lines. */
    const std::string wide = "m255\nK3\nvtop\nZ1 Fshared.vhd\nR1\n!s80 keep\n";
    EXPECT_EQ(round_trip(wide), wide);
}

/* A catalogue written under one key and read under another: the names do
 * not decipher, and the catalogue is refused rather than rewritten with
 * noise in place of the names. */
TEST_F(LibinfoCatalogue, ProtectedNamesUnderAnotherKeyAreRefused)
{
    std::string info = "m255\nK3\n";
    for (int i = 0; i < 40; i++)
        info += "vsecret" + std::to_string(i) + "\n!i8a 1\n";
    std::string lib = make_library(dir, "lib", info);
    LibInfoLibrary *l = libinfo_open_library(lib.c_str());
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(libinfo_write_library(l), 0);
    const std::string written = read_file(lib + "/_info");
    setenv(libinfo_protect_key_env, "00112233445566778899aabbccddeeff", 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    LibInfoLibrary *again = libinfo_open_library(lib.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    out += testing::internal::GetCapturedStderr();
    unsetenv(libinfo_protect_key_env);
    EXPECT_EQ(again, nullptr);
    EXPECT_NE(out.find(libinfo_protect_key_env), std::string::npos) << out;
    EXPECT_EQ(read_file(lib + "/_info"), written);
    /* Under the right key every name comes back. */
    LibInfoLibrary *right = libinfo_open_library(lib.c_str());
    ASSERT_NE(right, nullptr);
    for (int i = 0; i < 40; i++)
        EXPECT_NE(libinfo_find_unit(right, ("secret" + std::to_string(i)).c_str(), nullptr),
                  nullptr)
            << i;
}

TEST_F(LibinfoCatalogue, EscapedNameWithSeparatorNeedsAShortName)
{
    std::string lib = make_library(dir, "lib", "m255\nK3\nv\\a/b \nn@134a@057b@040\n");
    EXPECT_NE(libinfo_open_library(lib.c_str()), nullptr);
}

TEST_F(LibinfoCatalogue, UnreadableCatalogueIsMessage7)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(libinfo_open_library((dir.path + "/none").c_str()), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    out += testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has_message(out, 7)) << out;
    EXPECT_EQ(libinfo_open_library("-"), nullptr);
    EXPECT_EQ(libinfo_open_library(nullptr), nullptr);
}

TEST_F(LibinfoCatalogue, FailedWriteIsReportedAndLeavesNoTemporary)
{
    /* The store makes one missing directory level for a file it writes:
     * take away two. */
    dir.sub("outer");
    std::string lib = make_library(dir, "outer/lib", "m255\nK3\nvtop\n");
    LibInfoLibrary *l = libinfo_open_library(lib.c_str());
    ASSERT_NE(l, nullptr);
    std::system(("rm -rf '" + dir.path + "/outer'").c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(libinfo_write_library(l), 1);
    std::string out = testing::internal::GetCapturedStdout();
    out += testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has_message(out, 7)) << out;
}

TEST_F(LibinfoCatalogue, ReadOnlyDirectoryKeepsTheOldCatalogue)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
    std::string lib = make_library(dir, "lib", "m255\nK3\nvtop\n");
    LibInfoLibrary *l = libinfo_open_library(lib.c_str());
    ASSERT_NE(l, nullptr);
    libinfo_reset_context(l);
    libinfo_insert_unit(l, libinfo_new_unit('v', "more"));
    chmod(lib.c_str(), 0555);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(libinfo_write_library(l), 1);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    chmod(lib.c_str(), 0777);
    EXPECT_EQ(read_file(lib + "/_info"), "m255\nK3\nvtop\n");
}

/* A catalogue that is a symbolic link is rewritten at its target, with the
 * target's permissions: the link stays a link and every library that shares
 * the target sees the change. */
TEST_F(LibinfoCatalogue, LinkedCatalogueIsRewrittenAtItsTarget)
{
    std::string shared = dir.sub("shared");
    write_file(shared + "/catalogue", "m255\nK3\nvtop\n");
    chmod((shared + "/catalogue").c_str(), 0664);
    std::string lib = dir.sub("lib");
    ASSERT_EQ(symlink("../shared/catalogue", (lib + "/_info").c_str()), 0);
    LibInfoLibrary *l = libinfo_open_library(lib.c_str());
    ASSERT_NE(l, nullptr);
    libinfo_reset_context(l);
    libinfo_insert_unit(l, libinfo_new_unit('v', "more"));
    ASSERT_EQ(libinfo_write_library(l), 0);
    struct stat st;
    ASSERT_EQ(lstat((lib + "/_info").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(shared + "/catalogue"), "m255\nK3\nvmore\nvtop\n");
    ASSERT_EQ(stat((shared + "/catalogue").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
}

TEST_F(LibinfoCatalogue, FlushWritesOnlyModifiedLibraries)
{
    std::string a = make_library(dir, "a", "m255\nK3\nva\n");
    std::string b = make_library(dir, "b", "m255\nK3\nvb\n");
    LibInfoLibrary *la = libinfo_open_library(a.c_str());
    LibInfoLibrary *lb = libinfo_open_library(b.c_str());
    ASSERT_TRUE(la && lb);
    libinfo_add_library_prop(la, LIB_INFO_VENDOR, "Corvel");
    libinfo_add_library_prop(lb, LIB_INFO_VENDOR, "Corvel");
    libinfo_set_modified(la, 1);
    EXPECT_EQ(libinfo_flush_all(), 0);
    EXPECT_EQ(read_file(a + "/_info"), "m255\nK3\ncCorvel\nva\n");
    EXPECT_EQ(read_file(b + "/_info"), "m255\nK3\nvb\n");
    EXPECT_EQ(la->modified, 0);
    EXPECT_EQ(libinfo_access_catalogue(a.c_str(), R_OK), 0);
    EXPECT_NE(libinfo_access_catalogue((dir.path + "/none").c_str(), R_OK), 0);
}

TEST_F(LibinfoCatalogue, RulesCatalogueIsMadeBesideAnOpenLibrary)
{
    std::string lib = make_library(dir, "lib", "m255\nK3\nvtop\n");
    EXPECT_EQ(libinfo_open_rules(lib.c_str()), nullptr);
    ASSERT_NE(libinfo_open_library(lib.c_str()), nullptr);
    LibInfoLibrary *rules = libinfo_open_rules(lib.c_str());
    ASSERT_NE(rules, nullptr);
    EXPECT_EQ(read_file(lib + "/_hdrules"), "m255\nK3\ncCorvel\n");
    EXPECT_EQ(libinfo_open_rules(lib.c_str()), rules);
    libinfo_reset_context(rules);
    libinfo_insert_unit(rules, libinfo_new_unit('v', "top"));
    libinfo_set_modified(rules, 1);
    EXPECT_EQ(libinfo_flush_all(), 0);
    EXPECT_EQ(read_file(lib + "/_hdrules"), "m255\nK3\ncCorvel\nvtop\n");
    EXPECT_EQ(read_file(lib + "/_info"), "m255\nK3\nvtop\n");
}

TEST_F(LibinfoCatalogue, BuiltinVendorIsRecognised)
{
    std::string lib = make_library(dir, "lib", "m255\nK3\ncCorvel Builtin Library\n");
    LibInfoLibrary *l = libinfo_open_library(lib.c_str());
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(libinfo_library_builtin(l), 1);
}

struct DependsCase {
    const char *text;
    bool ok;
    const char *library, *unit, *secondary, *fourth;
};

TEST_F(LibinfoCatalogue, DependsTextsTable)
{
    const DependsCase cases[] = {
        {"vx4 work 3 top 0 0", true, "work", "top", nullptr, nullptr},
        {"Ax4 work 3 ent 3 rtl 4 1234", true, "work", "ent", "rtl", "1234"},
        {"vx4 my l 5 a b c 0 0", true, "my l", "a b c", nullptr, nullptr},
        {"^!x4 work 1 e 0 0", true, "work", "e", nullptr, nullptr},
        {"vx4 work 3 top 0", false, nullptr, nullptr, nullptr, nullptr},
        {"vx4 work 30 top 0 0", false, nullptr, nullptr, nullptr, nullptr},
        {"vx0 0 0 0", false, nullptr, nullptr, nullptr, nullptr},
        {"vx4 work 3 top 0 0 extra", false, nullptr, nullptr, nullptr, nullptr},
        {"E ieee std_logic_1164 body 99", true, "ieee", "std_logic_1164", "body", "99"},
        {"E ieee numeric_std 42", true, "ieee", "numeric_std", nullptr, "42"},
        {"v work \\a b  1", true, "work", "\\a ", "b", "1"},
        {"v work \\a  1", true, "work", "\\a ", nullptr, "1"},
        {"v work", false, nullptr, nullptr, nullptr, nullptr},
    };
    for (const DependsCase &c : cases) {
        char *l = nullptr, *u = nullptr, *s = nullptr, *f = nullptr;
        EXPECT_EQ(libinfo_parse_depends_text(c.text, &l, &u, &s, &f, 0), c.ok) << c.text;
        auto same = [](const char *want, const char *got) {
            return want ? (got && strcmp(want, got) == 0) : got == nullptr;
        };
        EXPECT_TRUE(same(c.library, l)) << c.text << " library " << (l ? l : "none");
        EXPECT_TRUE(same(c.unit, u)) << c.text << " unit " << (u ? u : "none");
        EXPECT_TRUE(same(c.secondary, s)) << c.text << " secondary " << (s ? s : "none");
        EXPECT_TRUE(same(c.fourth, f)) << c.text << " fourth " << (f ? f : "none");
        mem_free(l);
        mem_free(u);
        mem_free(s);
        mem_free(f);
    }
}

TEST_F(LibinfoCatalogue, DependsAreBuiltInTheLibrarysFormat)
{
    LibInfoLibrary *l = libinfo_new_library((dir.path + "/x").c_str());
    libinfo_reset_context(l);
    LibInfoUnit *u = libinfo_new_unit('v', "top");
    libinfo_make_depends(u, 'v', "my lib", "sub", nullptr, "77");
    libinfo_make_depends(u, LIB_COMPUNIT_E, "work", "e", "s", nullptr);
    EXPECT_STREQ(libinfo_unit_prop_nth(u, LIB_DEPENDS, 0), "^!x4 work 1 e 1 s 0");
    EXPECT_STREQ(libinfo_unit_prop_nth(u, LIB_DEPENDS, 1), "vx6 my lib 3 sub 0 2 77");
    EXPECT_TRUE(libinfo_depends_on(u, "my lib", "sub", nullptr));
    EXPECT_TRUE(libinfo_depends_on(u, "my lib", "sub", ""));
    EXPECT_TRUE(libinfo_depends_on(u, "work", "e", "s"));
    EXPECT_FALSE(libinfo_depends_on(u, "work", "e", nullptr));
    l->format = 2;
    libinfo_make_depends(u, 'E', "ieee", "std", "body", "1");
    libinfo_make_depends(u, 'E', "ieee", "num", nullptr, "2");
    EXPECT_STREQ(libinfo_unit_prop_nth(u, LIB_DEPENDS, 0), "E ieee num 2");
    EXPECT_STREQ(libinfo_unit_prop_nth(u, LIB_DEPENDS, 1), "E ieee std body 1");
    LibInfoPropNode *taken = libinfo_take_depends(u);
    EXPECT_EQ(libinfo_unit_prop_count(u, LIB_DEPENDS), 0);
    int n = 0;
    for (LibInfoPropNode *p = taken; p; p = p->next)
        n++;
    EXPECT_EQ(n, 4);
    EXPECT_STREQ(taken->value->v.s, "vx6 my lib 3 sub 0 2 77");
}

}

/* Each call of a catalogue rewrite (the temporary made, written, synced,
 * closed, renamed) fails in turn: the write answers 1 with a message,
 * "_info" keeps its old bytes and no temporary file is left beside it. */
TEST_F(LibinfoCatalogue, EveryFailedCallOfARewriteLeavesTheOldCatalogue)
{
    const std::string old = "m255\nK3\nvtop\nFtop.v\n";
    std::string lib = make_library(dir, "lib", old);
    LibInfoLibrary *l = libinfo_open_library(lib.c_str());
    ASSERT_NE(l, nullptr);
    libinfo_reset_context(l);
    libinfo_insert_unit(l, libinfo_new_unit('v', std::string(3000, 'n').c_str()));
    sysiotest::arm();
    ASSERT_EQ(libinfo_write_library(l), 0);
    int calls = sysiotest::disarm();
    ASSERT_GE(calls, 4);
    for (int n = 1; n <= calls; n++) {
        write_file(lib + "/_info", old);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        sysiotest::arm(n, n % 2 ? ENOSPC : EIO);
        int rc = libinfo_write_library(l);
        sysiotest::disarm();
        std::string out = testing::internal::GetCapturedStdout();
        out += testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, 1) << "call " << n;
        EXPECT_TRUE(has_message(out, 7) || has_message(out, 9) || has_message(out, 10))
            << "call " << n << ": " << out;
        EXPECT_EQ(read_file(lib + "/_info"), old) << "call " << n;
        EXPECT_EQ(envtest::listing(lib), std::set<std::string>{"_info"}) << "call " << n;
    }
}

/* A writer that changes the catalogue under the library lock is killed
 * before each of its calls: the next process to take the lock clears the
 * killed writer's lock and the catalogue temporary it left, and the
 * catalogue is the old one or the new one, whole. */
TEST_F(LibinfoCatalogue, TheNextHolderOfTheLockRemovesAKilledWritersTemporary)
{
    const std::string old = "m255\nK3\nvtop\nFtop.v\n";
    std::string lib = make_library(dir, "lib", old);
    auto change = [&] {
        if (libinfo_lock_library(lib.c_str()) != LOCKFILE_TAKEN)
            return 1;
        LibInfoLibrary *l = libinfo_open_library(lib.c_str());
        if (!l)
            return 2;
        libinfo_insert_unit(l, libinfo_new_unit('v', "added"));
        int rc = libinfo_write_library(l);
        libinfo_unlock_library(lib.c_str());
        return rc == 0 ? 0 : 3;
    };
    int calls = sysiotest::in_child([&] {
        sysiotest::arm();
        int rc = change();
        return rc == 0 ? sysiotest::disarm() : 0;
    });
    ASSERT_GE(calls, 5);
    int old_wait = lockwait_set_wait_ms(0);
    for (int n = 1; n <= calls; n++) {
        write_file(lib + "/_info", old);
        int end = sysiotest::in_child([&] {
            sysiotest::arm(n, 0, false, true);
            return change();
        });
        EXPECT_EQ(end, 128 + SIGKILL) << "call " << n;
        std::string info = read_file(lib + "/_info");
        EXPECT_TRUE(info == old || info.find("\nvadded\n") != std::string::npos) << info;
        ASSERT_EQ(libinfo_lock_library(lib.c_str()), LOCKFILE_TAKEN) << "call " << n;
        libinfo_unlock_library(lib.c_str());
        EXPECT_EQ(envtest::listing(lib), std::set<std::string>{"_info"}) << "call " << n;
    }
    lockwait_set_wait_ms(old_wait);
}

/* A new catalogue appears whole or not at all: killed before each call of
 * its writing, there is none or a whole one (and the next holder of the
 * library lock removes the temporary); a failed call leaves none and no
 * temporary; an existing file is never replaced. */
TEST_F(LibinfoCatalogue, ANewCatalogueAppearsWhole)
{
    const std::string text = "m255\nK3\ncCorvel\nd/somewhere\n";
    std::string lib = dir.sub("lib");
    std::string info = lib + "/_info";
    auto create = [&] { return libinfo_create_file(info.c_str(), text.data(), text.size()); };
    int calls = sysiotest::in_child([&] {
        sysiotest::arm();
        return create() == 0 ? sysiotest::disarm() : 0;
    });
    ASSERT_GE(calls, 2);
    int old_wait = lockwait_set_wait_ms(0);
    for (int n = 1; n <= calls; n++) {
        unlink(info.c_str());
        int end = sysiotest::in_child([&] {
            sysiotest::arm(n, 0, false, true);
            return create();
        });
        EXPECT_EQ(end, 128 + SIGKILL) << "call " << n;
        EXPECT_TRUE(!file_exists(info) || read_file(info) == text) << "call " << n;
        ASSERT_EQ(libinfo_lock_library(lib.c_str()), LOCKFILE_TAKEN) << "call " << n;
        libinfo_unlock_library(lib.c_str());
        std::set<std::string> left = envtest::listing(lib);
        left.erase("_info");
        EXPECT_TRUE(left.empty()) << "call " << n << ": " << *left.begin();

        unlink(info.c_str());
        sysiotest::arm(n, ENOSPC);
        int failed = create();
        sysiotest::disarm();
        EXPECT_TRUE(failed == MSGNO_OPEN_FAILED || failed == MSGNO_WRITE_PROBLEM ||
                    failed == MSGNO_CLOSE_PROBLEM)
            << "call " << n << ": " << failed;
        EXPECT_TRUE(envtest::listing(lib).empty()) << "call " << n;
    }
    lockwait_set_wait_ms(old_wait);
    write_file(info, "theirs\n");
    EXPECT_EQ(create(), MSGNO_OPEN_FAILED);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_file(info), "theirs\n");
    EXPECT_EQ(envtest::listing(lib), std::set<std::string>{"_info"});
}
