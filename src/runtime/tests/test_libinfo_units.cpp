/* Library and unit records: lookups, secondaries, kinds, unit file names. */
#include "libinfo_fixture.h"
#include "dstr.h"
#include "ini.h"
#include "pool.h"

#include <cstring>

namespace {

struct Units : ::testing::Test {
    LibInfoLibrary *lib = nullptr;
    void SetUp() override
    {
        lib = libinfo_new_library("/nowhere/lib");
        libinfo_reset_context(lib);
    }
    void TearDown() override { libinfo_shutdown(); }
    LibInfoUnit *add(int kind, const char *name)
    {
        LibInfoUnit *u = libinfo_new_unit(kind, name);
        libinfo_insert_unit(lib, u);
        return u;
    }
};

TEST_F(Units, LookupStatusTable)
{
    LibInfoUnit *top_upper = add('v', "Top");
    LibInfoUnit *top = add('v', "top");
    LibInfoUnit *esc = add('v', "\\a+b ");
    add('E', "foo");
    LibInfoUnit *only = add('v', "solo");

    struct Case {
        const char *name;
        int exact;
        LibInfoUnit *unit;
        int status;
    } cases[] = {
        {"TOP", 0, nullptr, LIBINFO_AMBIGUOUS},      {"top", 0, top, LIBINFO_FOUND},
        {"Top", 1, top_upper, LIBINFO_FOUND},        {"SOLO", 0, only, LIBINFO_FOUND},
        {"SOLO", 1, nullptr, LIBINFO_AMBIGUOUS},     {"\\a+b\\", 0, esc, LIBINFO_FOUND},
        {"\\a+b\\", 1, esc, LIBINFO_FOUND},          {"a+b", 0, nullptr, LIBINFO_NOT_FOUND},
        {"\\foo\\", 0, nullptr, LIBINFO_WRONG_KIND}, {"\\solo\\", 0, only, LIBINFO_FOUND},
        {"missing", 0, nullptr, LIBINFO_NOT_FOUND},  {"\\missing\\", 0, nullptr, LIBINFO_NOT_FOUND},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(libinfo_lookup_unit(lib, c.name, c.exact), c.unit) << c.name << " " << c.exact;
        EXPECT_EQ(libinfo_lookup_status(), c.status) << c.name << " " << c.exact;
    }
    EXPECT_EQ(libinfo_find_unit(nullptr, "top", nullptr), nullptr);
    EXPECT_EQ(libinfo_lookup_status(), LIBINFO_NO_LIBRARY);
}

TEST_F(Units, SecondaryLookupAndFastSecondaries)
{
    LibInfoUnit *mod = add('v', "top");
    LibInfoUnit *opt = libinfo_new_secondary('q', "opt1");
    LibInfoUnit *ent = add('E', "ent");
    LibInfoUnit *rtl = libinfo_new_secondary('A', "RTL");
    LibInfoUnit *design = add('T', "design");

    EXPECT_EQ(libinfo_find_unit(lib, "top", "verilog"), mod);
    EXPECT_EQ(libinfo_find_unit(lib, "top", "opt1"), opt);
    EXPECT_EQ(libinfo_find_unit(lib, "top", "OPT1"), nullptr);
    EXPECT_EQ(libinfo_find_unit(lib, "ent", "rtl"), rtl);
    EXPECT_EQ(libinfo_find_unit(lib, "design", "anything"), design);

    LibInfoUnit *fast = libinfo_find_unit(lib, "top", "fast__1");
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(libinfo_unit_kind(fast), 'q');
    EXPECT_STREQ(libinfo_unit_name(fast), "fast__1");
    EXPECT_EQ(libinfo_primary_of(fast), mod);
    EXPECT_EQ(lib->modified, 0);
    EXPECT_EQ(libinfo_find_unit(lib, "ent", "fast__1"), nullptr);
    EXPECT_EQ(libinfo_first_secondary(ent), rtl);
    EXPECT_EQ(rtl->next, nullptr);

    libinfo_set_fast_retry(0);
    EXPECT_EQ(libinfo_find_unit(lib, "top", "fast__2"), nullptr);
}

TEST_F(Units, RemovingAChainHeadKeepsTheRest)
{
    LibInfoUnit *a = add('v', "Top");
    LibInfoUnit *b = add('v', "top");
    libinfo_remove_unit(b);
    EXPECT_EQ(libinfo_find_unit(lib, "TOP", nullptr), a);
    EXPECT_EQ(libinfo_first_unit(lib), a);
    libinfo_remove_unit(a);
    EXPECT_EQ(libinfo_find_unit(lib, "top", nullptr), nullptr);
    EXPECT_EQ(libinfo_first_unit(lib), nullptr);
}

TEST_F(Units, KindClasses)
{
    LibInfoUnit *ent = add('E', "e");
    LibInfoUnit *arch = libinfo_new_secondary('A', "a");
    LibInfoUnit *mod = add('v', "m");
    LibInfoUnit *spice = add('?', "s");
    EXPECT_TRUE(libinfo_is_vhdl_unit(ent));
    EXPECT_FALSE(libinfo_is_verilog_unit(ent));
    EXPECT_TRUE(libinfo_is_verilog_unit(mod));
    EXPECT_TRUE(libinfo_is_foreign_ams_unit(spice));
    EXPECT_FALSE(libinfo_is_ams_unit(arch));
    EXPECT_FALSE(libinfo_entity_is_ams(ent));
    libinfo_add_unit_prop(arch, LIB_FOREIGN_DESIGN_UNIT_KIND, "S");
    EXPECT_TRUE(libinfo_is_ams_unit(arch));
    EXPECT_TRUE(libinfo_entity_is_ams(ent));
    EXPECT_TRUE(libinfo_is_optimized_kind('q'));
    EXPECT_FALSE(libinfo_is_optimized_kind('v'));
    EXPECT_FALSE(libinfo_is_verilog_unit(nullptr));
    EXPECT_EQ(libinfo_optimized_kind_of('J'), 'H');

    EXPECT_FALSE(libinfo_is_protected_unit(arch));
    libinfo_add_unit_int_prop(ent, LIB_PROTECTED_DU, 1);
    EXPECT_TRUE(libinfo_is_protected_unit(arch));
    EXPECT_TRUE(libinfo_is_protected_unit(ent));
    EXPECT_EQ(libinfo_shown_name(ent), nullptr);
    libinfo_add_unit_prop(ent, LIB_SHORT_NAME, "shown");
    EXPECT_STREQ(libinfo_shown_name(ent), "shown");
    EXPECT_STREQ(libinfo_shown_name(mod), "m");
}

TEST_F(Units, EncodeUnitNameTable)
{
    std::string long_name(300, 'a');
    struct Case {
        int max;
        std::string name;
        int escaped;
        std::string result; /* empty: the name stays */
    } cases[] = {
        {255, "_Ab@c", 1, "@_@ab@@c"}, {255, "abc", 0, ""},     {255, "a b/c", 1, "a@040b@057c"},
        {255, "x\x01y", 1, "x@001y"},  {255, "con", 1, "6a5e"}, {255, "com3.x", 1, ""},
        {255, "com0", 0, ""},          {255, "Con", 1, "@con"}, {255, long_name, 1, ""},
        {8, "con", 1, "6a5e"},         {8, "com3.x", 1, ""},    {8, "work_1", 0, ""},
        {8, "Work_1", 1, ""},          {256, "a b", 1, ""},     {256, "Ab", 0, ""},
        {100, "A b", 0, ""},
    };
    for (const Case &c : cases) {
        lib->max_name_len = c.max;
        StrBuf b;
        dstr_init(&b, nullptr, nullptr, nullptr);
        dstr_set(&b, "");
        int r = libinfo_encode_unit_name(lib, nullptr, c.name.c_str(), &b);
        EXPECT_EQ(r, c.escaped) << c.name.substr(0, 20) << " max " << c.max;
        if (!c.result.empty()) {
            EXPECT_EQ(std::string(b.text), c.result) << c.name << " max " << c.max;
        }
        if (c.escaped && c.result.empty()) {
            char hex[16];
            snprintf(hex, sizeof hex, "%x", libinfo_elf_hash(c.name.c_str()));
            EXPECT_EQ(std::string(b.text), hex) << c.name.substr(0, 20) << " max " << c.max;
        }
        dstr_free(&b);
    }
}

TEST_F(Units, HashCollisionBumps)
{
    EXPECT_EQ(libinfo_elf_hash("con"), 0x6a5eu);
    LibInfoUnit *u = add('v', "other");
    libinfo_add_unit_prop(u, LIB_SHORT_NAME, "6a5e");
    LibInfoUnit *w = add('v', "other2");
    libinfo_add_unit_prop(w, LIB_SHORT_NAME, "6a5f");
    StrBuf b;
    dstr_init(&b, nullptr, nullptr, nullptr);
    EXPECT_EQ(libinfo_encode_unit_name(lib, nullptr, "con", &b), 1);
    EXPECT_STREQ(b.text, "6a60");
    dstr_free(&b);
    /* Characters above 0x7f enter the hash as signed bytes. */
    EXPECT_EQ(libinfo_elf_hash("\xe9"), 0x0FFFFF19u);
}

TEST_F(Units, ToolQueries)
{
    LibInfoUnit *m = add('v', "m");
    libinfo_add_unit_prop(m, LIB_SOURCE, "b.v");
    libinfo_append_unit_prop(m, LIB_SOURCE, "a.v");
    libinfo_add_unit_prop(m, LIB_LINE, "1 42");
    libinfo_add_unit_prop(m, LIB_SOURCE_DIR, "/work/src");
    const char *file = nullptr;
    int line = 0, index = 0;
    libinfo_unit_line(m, &line, &index);
    EXPECT_EQ(line, 42);
    EXPECT_EQ(index, 1);
    EXPECT_STREQ(libinfo_unit_source_line(m, &file, &line), "a.v");

    LibInfoUnit *e = add('E', "e");
    libinfo_add_unit_prop(e, LIB_LINE, "17");
    libinfo_unit_line(e, &line, &index);
    EXPECT_EQ(line, 17);
    EXPECT_EQ(index, 0);

    libinfo_keep_unit_props(m);
    EXPECT_EQ(libinfo_unit_prop_count(m, LIB_SOURCE), 2);
    libinfo_add_unit_prop(m, LIB_INFO_VENDOR, "dropped");
    libinfo_keep_unit_props(m);
    EXPECT_EQ(libinfo_unit_prop(m, LIB_INFO_VENDOR), nullptr);
    EXPECT_STREQ(libinfo_unit_prop(m, LIB_SOURCE_DIR), "/work/src");
}

TEST_F(Units, PropertyInheritanceInOldFormats)
{
    lib->format = 1;
    libinfo_add_library_prop(lib, LIB_SOURCE_DIR, "/src");
    libinfo_reset_context(lib);
    LibInfoUnit *e = add('E', "e");
    LibInfoUnit *a = libinfo_new_secondary('A', "a");
    libinfo_add_unit_prop_unless_inherited(e, LIB_SOURCE_DIR, "/src");
    EXPECT_EQ(libinfo_unit_prop(e, LIB_SOURCE_DIR), nullptr);
    libinfo_add_unit_prop(e, LIB_SOURCE, "e.vhd");
    libinfo_add_unit_prop_unless_inherited(a, LIB_SOURCE, "e.vhd");
    EXPECT_EQ(libinfo_unit_prop(a, LIB_SOURCE), nullptr);
    libinfo_add_unit_prop_unless_inherited(a, LIB_SOURCE, "a.vhd");
    EXPECT_STREQ(libinfo_unit_prop(a, LIB_SOURCE), "a.vhd");
    lib->format = 3;
    libinfo_add_unit_prop_unless_inherited(e, LIB_SOURCE_DIR, "/src");
    EXPECT_STREQ(libinfo_unit_prop(e, LIB_SOURCE_DIR), "/src");
}

}
