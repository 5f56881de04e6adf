/* Library and unit records: lookups, secondaries, kinds, unit file names. */
#include "libinfo_fixture.h"
#include "dstr.h"
#include "ini.h"
#include "pool.h"

#include <cstring>

namespace {

// Builds small unit trees in memory and checks how records are found, linked, copied, compared,
// removed and printed. The fixture supplies a fresh library, and add() puts a primary unit into
// it. libinfo_new_secondary takes no primary: it attaches to the primary current in the context,
// so the order of creation decides the shape of a tree. Tests then read the links (next, primary,
// secondaries), the shared property values and their reference counts directly. libinfo_shutdown
// after a test drops the global state, so no unit or value pointer may outlive its test.
struct Units : ::testing::Test {
    LibInfoLibrary *lib = nullptr;
    void SetUp() override
    {
        lib = libinfo_new_library("/nowhere/lib");
        // The context says where new secondaries go. It is global, so a test that builds a second
        // library has to reset it to that library before adding units there.
        libinfo_reset_context(lib);
    }
    void TearDown() override { libinfo_shutdown(); }
    // Leaves the new unit current, so a libinfo_new_secondary call straight after it hangs its
    // unit below this one. Moving an add() between the two would give the secondary another
    // primary.
    LibInfoUnit *add(int kind, const char *name)
    {
        LibInfoUnit *u = libinfo_new_unit(kind, name);
        libinfo_insert_unit(lib, u);
        return u;
    }
};

// Covers names that differ only in letter case and names in escaped form. Without the exact flag a
// spelling that matches one unit wins: "top" finds top although Top exists too. "TOP" matches
// neither spelling and has two candidates, so it yields null and LIBINFO_AMBIGUOUS.
TEST_F(Units, LookupStatusTable)
{
    LibInfoUnit *top_upper = add('v', "Top");
    LibInfoUnit *top = add('v', "top");
    LibInfoUnit *esc = add('v', "\\a+b ");
    add('E', "foo");
    LibInfoUnit *only = add('v', "solo");

    // With exact set, "SOLO" is reported as ambiguous even though solo is the one candidate.
    // Escaped names are stored with a closing space but looked up with a closing backslash. The
    // escaped form of foo meets an entity and gives LIBINFO_WRONG_KIND, while the escaped form of
    // solo finds the plain Verilog unit.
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
        // The status belongs to the most recent lookup, so it has to be read before another lookup
        // runs. A null unit alone does not tell ambiguous, wrong kind and not found apart.
        EXPECT_EQ(libinfo_lookup_unit(lib, c.name, c.exact), c.unit) << c.name << " " << c.exact;
        EXPECT_EQ(libinfo_lookup_status(), c.status) << c.name << " " << c.exact;
    }
    EXPECT_EQ(libinfo_find_unit(nullptr, "top", nullptr), nullptr);
    EXPECT_EQ(libinfo_lookup_status(), LIBINFO_NO_LIBRARY);
}

// The secondaries depend on creation order: opt1 lands under top and RTL under ent because each is
// made right after its primary.
TEST_F(Units, SecondaryLookupAndFastSecondaries)
{
    LibInfoUnit *mod = add('v', "top");
    LibInfoUnit *opt = libinfo_new_secondary('q', "opt1");
    LibInfoUnit *ent = add('E', "ent");
    LibInfoUnit *rtl = libinfo_new_secondary('A', "RTL");
    LibInfoUnit *design = add('T', "design");

    // For a 'v' unit the secondary name "verilog" means the unit itself. Names below it are
    // case-sensitive, so OPT1 misses opt1, whereas "rtl" finds RTL below an entity. A 'T' unit
    // answers to whatever secondary name is given here.
    EXPECT_EQ(libinfo_find_unit(lib, "top", "verilog"), mod);
    EXPECT_EQ(libinfo_find_unit(lib, "top", "opt1"), opt);
    EXPECT_EQ(libinfo_find_unit(lib, "top", "OPT1"), nullptr);
    EXPECT_EQ(libinfo_find_unit(lib, "ent", "rtl"), rtl);
    EXPECT_EQ(libinfo_find_unit(lib, "design", "anything"), design);

    // No unit called fast__1 was added. The lookup makes a 'q' secondary of that name below the
    // Verilog module and returns it, without marking the library as modified.
    LibInfoUnit *fast = libinfo_find_unit(lib, "top", "fast__1");
    ASSERT_NE(fast, nullptr);
    EXPECT_EQ(libinfo_unit_kind(fast), 'q');
    EXPECT_STREQ(libinfo_unit_name(fast), "fast__1");
    EXPECT_EQ(libinfo_primary_of(fast), mod);
    EXPECT_EQ(lib->modified, 0);
    // The same name below an entity yields null, and the two checks that follow show that the
    // failed lookup left no extra unit behind RTL.
    EXPECT_EQ(libinfo_find_unit(lib, "ent", "fast__1"), nullptr);
    EXPECT_EQ(libinfo_first_secondary(ent), rtl);
    EXPECT_EQ(rtl->next, nullptr);

    // Switches off the making of fast secondaries. A new name is needed here, because fast__1 now
    // exists and would be found anyway.
    libinfo_set_fast_retry(0);
    EXPECT_EQ(libinfo_find_unit(lib, "top", "fast__2"), nullptr);
}

// Names equal but for case share one tree entry and are chained through it, the later unit at the
// head. Removing b takes that head away, so the entry must pass to a or a could no longer be
// looked up. With one candidate left, "TOP" is no longer ambiguous.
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

// Class tests read the unit's kind letter, but some also depend on properties of the unit or of
// its relatives. arch belongs to ent because it is created directly after it.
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
    // The property sits on the architecture, yet it changes the answer for the entity too:
    // libinfo_entity_is_ams takes the entity's architectures into account.
    libinfo_add_unit_prop(arch, LIB_FOREIGN_DESIGN_UNIT_KIND, "S");
    EXPECT_TRUE(libinfo_is_ams_unit(arch));
    EXPECT_TRUE(libinfo_entity_is_ams(ent));
    EXPECT_TRUE(libinfo_is_optimized_kind('q'));
    EXPECT_FALSE(libinfo_is_optimized_kind('v'));
    EXPECT_FALSE(libinfo_is_verilog_unit(nullptr));
    EXPECT_EQ(libinfo_optimized_kind_of('J'), 'H');

    EXPECT_FALSE(libinfo_is_protected_unit(arch));
    // Protection works the other way round: set on the entity, it also covers the architecture
    // below it.
    libinfo_add_unit_int_prop(ent, LIB_PROTECTED_DU, 1);
    EXPECT_TRUE(libinfo_is_protected_unit(arch));
    EXPECT_TRUE(libinfo_is_protected_unit(ent));
    // A protected unit has no shown name until a short name is given, and then that one is shown.
    // An unprotected unit such as mod shows its own name.
    EXPECT_EQ(libinfo_shown_name(ent), nullptr);
    libinfo_add_unit_prop(ent, LIB_SHORT_NAME, "shown");
    EXPECT_STREQ(libinfo_shown_name(ent), "shown");
    EXPECT_STREQ(libinfo_shown_name(mod), "m");
}

// The library's name limit selects the scheme. At 255, characters are escaped one by one: in
// "_Ab@c" the leading underscore becomes "@_", A becomes "@a" and @ is doubled, giving "@_@ab@@c".
// Space and slash become their octal codes, 040 and 057. Device names of Windows such as con and
// com3.x, and names that are too long, turn into a hash; com0 is no device name and stays.
TEST_F(Units, EncodeUnitNameTable)
{
    std::string long_name(300, 'a');
    struct Case {
        int max;
        std::string name;
        // Expected return value: 1 when the unit needs another file name, 0 when its own name will
        // do. Under limit 8 a capital letter is enough for a hash; under 256 capitals stay and a
        // space forces one; under 100 even "A b" is kept.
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
        // Rows marked as escaped but without a literal result expect the hash of the whole
        // original name in plain hex, without prefix or leading zeros. For rows with 0 the return
        // value alone is checked.
        if (c.escaped && c.result.empty()) {
            char hex[16];
            snprintf(hex, sizeof hex, "%x", libinfo_elf_hash(c.name.c_str()));
            EXPECT_EQ(std::string(b.text), hex) << c.name.substr(0, 20) << " max " << c.max;
        }
        dstr_free(&b);
    }
}

// A hashed name must not clash with the short name of another unit in the library. con hashes to
// 6a5e, which other holds; the next value, 6a5f, belongs to other2; so the encoder goes on to
// 6a60.
TEST_F(Units, HashCollisionBumps)
{
    // The hash shifts by four bits and adds a character: c gives 0x63, o gives 0x630 + 0x6f =
    // 0x69f, n gives 0x69f0 + 0x6e = 0x6a5e.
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
    // index still holds 1 from the unit before. A text without an index has to set it back to 0
    // rather than leave the caller's variable alone.
    libinfo_unit_line(e, &line, &index);
    EXPECT_EQ(line, 17);
    EXPECT_EQ(index, 0);

    // Filters the property list in place. Both LIB_SOURCE values and the source directory survive,
    // while the vendor property added below is dropped by the second call.
    libinfo_keep_unit_props(m);
    EXPECT_EQ(libinfo_unit_prop_count(m, LIB_SOURCE), 2);
    libinfo_add_unit_prop(m, LIB_INFO_VENDOR, "dropped");
    libinfo_keep_unit_props(m);
    EXPECT_EQ(libinfo_unit_prop(m, LIB_INFO_VENDOR), nullptr);
    EXPECT_STREQ(libinfo_unit_prop(m, LIB_SOURCE_DIR), "/work/src");
}

// In format 1 a value equal to the inherited one is not stored again: an entity inherits from its
// library, an architecture from its entity. A differing value, such as a.vhd against e.vhd, is
// stored. In format 3 the value is stored even when the library holds the same one.
TEST_F(Units, PropertyInheritanceInOldFormats)
{
    lib->format = 1;
    libinfo_add_library_prop(lib, LIB_SOURCE_DIR, "/src");
    libinfo_reset_context(lib);
    LibInfoUnit *e = add('E', "e");
    LibInfoUnit *a = libinfo_new_secondary('A', "a");
    libinfo_add_unit_prop_unless_inherited(e, LIB_SOURCE_DIR, "/src");
    // The getter looks at the unit's own list and does not climb to the library, so null here
    // shows that nothing was stored.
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

std::string dump_of(const LibInfoLibrary *l)
{
    return buffer_text([&](StrBuf *b) { libinfo_unit_tree_dump(b, l); });
}

// Fixes the full text of a dump. Of the two same-name units the later one is the tree entry and
// points to the earlier, which is marked as chained. The properties of ent show the insertion
// order: the 300 value, added second, stands before LIB_PROTECTED_DU, while the appended list
// comes last.
TEST_F(Units, DumpShowsValuesAndTreeLinks)
{
    libinfo_add_library_prop(lib, LIB_INFO_VENDOR, "Corvel");
    libinfo_reset_context(lib);
    LibInfoUnit *upper = add('v', "Top");
    LibInfoUnit *top = add('v', "top");
    libinfo_new_secondary('q', "opt");
    LibInfoUnit *ent = add('E', "ent");
    libinfo_add_unit_int_prop(ent, LIB_PROTECTED_DU, 5);
    // A text value may be null; the dump then prints (none) instead of reading the pointer.
    libinfo_add_unit_prop(ent, 300, nullptr);
    // Two slots, of which the first alone is filled, so the dump has to cope with an empty
    // element. The list goes in through libinfo_proplist_append and shows refs 0, while its
    // element was counted once by libinfo_list_set.
    LibInfoValue *list = libinfo_value_list(LIB_DEPENDS, 2);
    libinfo_list_set(list, libinfo_value_text(LIB_DEPENDS, "Ework foo"), 0);
    libinfo_proplist_append(&ent->props, list);
    (void)upper;
    (void)top;
    EXPECT_EQ(dump_of(lib),
              "library \"/nowhere/lib\": format 3, maximum name length 255, archive 0, "
              "compact 0.000000, modified 0\n"
              "    text LIB_INFO_VENDOR(99) refs 1: \"Corvel\"\n"
              "unit 'v' \"Top\": primary - next \"top\" same-name - secondaries - library "
              "\"/nowhere/lib\" tree chained version 0\n"
              "unit 'v' \"top\": primary - next \"ent\" same-name \"Top\" secondaries \"opt\" "
              "library \"/nowhere/lib\" tree entry version 0\n"
              "  secondary 'q' \"opt\": primary \"top\" next - same-name - secondaries - library "
              "\"/nowhere/lib\" version 0\n"
              "unit 'E' \"ent\": primary - next - same-name - secondaries - library "
              "\"/nowhere/lib\" tree entry version 0\n"
              "    text 300 refs 1: (none)\n"
              "    int LIB_PROTECTED_DU(138) refs 1: 5\n"
              "    list LIB_DEPENDS(68) refs 0: 2 elements\n"
              "      text LIB_DEPENDS(68) refs 1: \"Ework foo\"\n"
              "      (none)\n");
    // Removing the chained unit must also clear the same-name link of the unit at the head, which
    // would otherwise point to a removed record.
    libinfo_remove_unit(upper);
    EXPECT_NE(dump_of(lib).find("\"top\": primary - next \"ent\" same-name - "), std::string::npos);
    EXPECT_EQ(dump_of(nullptr), "library (none)\n");
}

/* Fills a library with the same content, but for one change. */
enum Change {
    SAME,
    PROPS_REORDERED,
    EXTRA_LIB_PROP,
    VALUE_TWICE,
    SECONDARY_RENAMED,
    KIND_CHANGED,
    SECONDARY_MISSING,
    UNITS_REORDERED,
    PRIMARY_VALUE_CHANGED
};

// Builds entity a with its architectures, and b beside it, varying one detail per change. The
// library's own properties come first, and the context is reset before the units are made.
void fill(LibInfoLibrary *l, Change change)
{
    libinfo_reset_context(l);
    libinfo_add_library_prop(l, LIB_INFO_VENDOR, "Corvel");
    if (change == EXTRA_LIB_PROP)
        libinfo_add_library_prop(l, LIB_SOURCE_DIR, "/src");
    libinfo_reset_context(l);
    auto unit = [&](int kind, const char *name) {
        LibInfoUnit *u = libinfo_new_unit(kind, name);
        libinfo_insert_unit(l, u);
        return u;
    };
    LibInfoUnit *a = nullptr, *b;
    if (change != UNITS_REORDERED)
        a = unit('E', "a");
    b = unit(change == KIND_CHANGED ? 'v' : 'P', "b");
    if (!a)
        a = unit('E', "a");
    libinfo_add_unit_prop(a, LIB_SOURCE, change == PRIMARY_VALUE_CHANGED ? "x.vhd" : "a.vhd");
    libinfo_add_unit_prop(a, LIB_LINE, "3");
    // Either way a ends up with the same values. Adding puts the new one at the front and
    // appending puts it at the end, so the order is the sole difference.
    if (change == PROPS_REORDERED)
        libinfo_add_unit_prop(a, LIB_SOURCE, "a.vhd");
    else
        libinfo_append_unit_prop(a, LIB_SOURCE, "a.vhd");
    // Repeats a value that is already there. The comparison has to count values, not merely look
    // for each one on the other side.
    if (change == VALUE_TWICE)
        libinfo_add_unit_prop(a, LIB_LINE, "3");
    // In the usual order b was made last and is current, so without this call the architectures
    // would be attached to b.
    libinfo_set_current_unit(a);
    LibInfoUnit *rtl = libinfo_new_secondary('A', change == SECONDARY_RENAMED ? "RTL2" : "rtl");
    libinfo_add_unit_prop(rtl, LIB_SOURCE, "a.vhd");
    if (change != SECONDARY_MISSING) {
        libinfo_set_current_unit(rtl);
        libinfo_new_secondary('A', "gate");
    }
    (void)b;
}

// Compares in both directions, since something extra on one side must be noticed whichever library
// comes first. The result is 0 for equal and 1 for different; a missing library equals another
// missing one but no real one.
TEST_F(Units, CompareLibraries)
{
    struct Case {
        Change change;
        int result;
    } cases[] = {{SAME, 0},           {PROPS_REORDERED, 0},   {UNITS_REORDERED, 0},
                 {EXTRA_LIB_PROP, 1}, {VALUE_TWICE, 1},       {SECONDARY_RENAMED, 1},
                 {KIND_CHANGED, 1},   {SECONDARY_MISSING, 1}, {PRIMARY_VALUE_CHANGED, 1}};
    fill(lib, SAME);
    for (const Case &c : cases) {
        LibInfoLibrary *other = libinfo_new_library("/nowhere/other");
        fill(other, c.change);
        EXPECT_EQ(libinfo_compare_libraries(lib, other), c.result) << c.change;
        EXPECT_EQ(libinfo_compare_libraries(other, lib), c.result) << c.change;
        libinfo_free_library(other);
    }
    EXPECT_EQ(libinfo_compare_libraries(lib, lib), 0);
    EXPECT_EQ(libinfo_compare_libraries(lib, nullptr), 1);
    EXPECT_EQ(libinfo_compare_libraries(nullptr, nullptr), 0);
}

// The target is built as first, ent, last, with rtl and gate below ent, so the checks can tell
// replacing in place from appending at the end.
TEST_F(Units, CopyUnitIntoAnotherLibrary)
{
    LibInfoUnit *src = add('E', "ent");
    libinfo_add_unit_prop(src, LIB_SOURCE, "new.vhd");
    LibInfoUnit *src_rtl = libinfo_new_secondary('A', "rtl");
    libinfo_add_unit_prop(src_rtl, LIB_SOURCE, "rtl2.vhd");
    LibInfoUnit *src_pkg = add('P', "pkg");
    LibInfoUnit *src_body = libinfo_new_secondary('B', "body");

    LibInfoLibrary *to = libinfo_new_library("/nowhere/to");
    // Without moving the context to the target, the secondaries made below could be attached in
    // the source library.
    libinfo_reset_context(to);
    LibInfoUnit *first = libinfo_new_unit('v', "first");
    libinfo_insert_unit(to, first);
    LibInfoUnit *old = libinfo_new_unit('E', "ent");
    libinfo_insert_unit(to, old);
    libinfo_add_unit_prop(old, LIB_SOURCE, "old.vhd");
    LibInfoUnit *old_rtl = libinfo_new_secondary('A', "rtl");
    libinfo_add_unit_prop(old_rtl, LIB_SOURCE, "rtl1.vhd");
    LibInfoUnit *old_gate = libinfo_new_secondary('A', "gate");
    LibInfoUnit *last = libinfo_new_unit('v', "last");
    libinfo_insert_unit(to, last);

    /* A primary takes the old one's place and its secondaries; the old
     * one's values are released. */
    LibInfoValue *new_src = libinfo_unit_value_of_kind(src, LIB_SOURCE);
    LibInfoUnit *ent = libinfo_copy_unit(to, src);
    ASSERT_NE(ent, nullptr);
    EXPECT_NE(ent, src);
    EXPECT_EQ(to->modified, 1);
    EXPECT_EQ(first->next, ent);
    EXPECT_EQ(ent->next, last);
    EXPECT_EQ(libinfo_lookup_unit(to, "ent", 1), ent);
    EXPECT_STREQ(libinfo_unit_prop(ent, LIB_SOURCE), "new.vhd");
    // The copy refers to the same value record as the source, which is why its count goes from 1
    // to 2. The text itself is not duplicated.
    EXPECT_EQ(libinfo_unit_value_of_kind(ent, LIB_SOURCE), new_src);
    EXPECT_EQ(new_src->refs, 2);
    // The architectures are the target's own old records, merely pointed at the new primary. The
    // source's rtl does not come along with its entity; it needs a copy call of its own.
    EXPECT_EQ(ent->secondaries, old_rtl);
    EXPECT_EQ(old_rtl->primary, ent);
    EXPECT_EQ(old_gate->primary, ent);
    EXPECT_EQ(libinfo_unit_library(ent), to);

    /* A secondary replaces the one of its name, in its place. */
    LibInfoUnit *rtl = libinfo_copy_unit(to, src_rtl);
    EXPECT_EQ(ent->secondaries, rtl);
    EXPECT_EQ(rtl->next, old_gate);
    EXPECT_EQ(rtl->primary, ent);
    EXPECT_STREQ(libinfo_unit_prop(libinfo_find_unit(to, "ent", "rtl"), LIB_SOURCE), "rtl2.vhd");

    /* A secondary whose primary is missing makes it, at the end. */
    LibInfoUnit *body = libinfo_copy_unit(to, src_body);
    LibInfoUnit *pkg = libinfo_lookup_unit(to, "pkg", 1);
    ASSERT_NE(pkg, nullptr);
    EXPECT_EQ(last->next, pkg);
    EXPECT_EQ(libinfo_unit_kind(pkg), 'P');
    EXPECT_EQ(pkg->props, nullptr);
    EXPECT_EQ(pkg->secondaries, body);
    EXPECT_EQ(body->next, nullptr);
    // The source tree must stay as it was: src_body still belongs to src_pkg, since the target
    // received a new record.
    EXPECT_EQ(src_pkg->secondaries, src_body);

    /* A primary new to the target goes at the end, with no secondaries. */
    libinfo_free_library(to);
    to = libinfo_new_library("/nowhere/to");
    LibInfoUnit *alone = libinfo_copy_unit(to, src);
    EXPECT_EQ(to->units, alone);
    EXPECT_EQ(alone->secondaries, nullptr);
    EXPECT_EQ(libinfo_copy_unit(nullptr, src), nullptr);
    EXPECT_EQ(libinfo_copy_unit(to, nullptr), nullptr);
}

// The copy is a detached tree: it has no library and no successor, and its secondaries are new
// records in the same order with the same versions. Property values are shared by reference count
// instead.
TEST_F(Units, DeepCopyOfAUnitTree)
{
    LibInfoUnit *e = add('E', "e");
    libinfo_add_unit_prop(e, LIB_SOURCE, "e.vhd");
    LibInfoUnit *a = libinfo_new_secondary('A', "a");
    LibInfoUnit *b = libinfo_new_secondary('A', "b");
    libinfo_add_unit_prop(b, LIB_LINE, "9");
    libinfo_set_unit_version(b, 2);
    LibInfoValue *line = libinfo_unit_value_of_kind(b, LIB_LINE);

    LibInfoUnit *c = libinfo_copy_unit_tree(e);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->library, nullptr);
    EXPECT_EQ(c->next, nullptr);
    LibInfoUnit *ca = c->secondaries;
    ASSERT_NE(ca, nullptr);
    ASSERT_NE(ca->next, nullptr);
    LibInfoUnit *cb = ca->next;
    EXPECT_NE(ca, a);
    EXPECT_STREQ(ca->name, "a");
    EXPECT_STREQ(cb->name, "b");
    EXPECT_EQ(cb->version, 2);
    EXPECT_EQ(cb->next, nullptr);
    EXPECT_EQ(ca->primary, c);
    EXPECT_EQ(libinfo_unit_value_of_kind(cb, LIB_LINE), line);
    EXPECT_EQ(line->refs, 2);
    // Taking the property off the copy gives up one reference, from 2 to 1. The original keeps its
    // text, so the property lists themselves are separate.
    libinfo_remove_unit_prop(cb, LIB_LINE);
    EXPECT_STREQ(libinfo_unit_prop(b, LIB_LINE), "9");
    EXPECT_EQ(line->refs, 1);
    EXPECT_EQ(e->secondaries, a);
    EXPECT_EQ(libinfo_copy_unit_tree(nullptr), nullptr);
}

// Libraries live in two registries, chosen by the flag of 0 or 1 given on creation and lookup. The
// reset must empty both and release the values that their properties held.
TEST_F(Units, ResetFreesBothRegistries)
{
    size_t values = libinfo_value_tree_count();
    LibInfoLibrary *rules = libinfo_library_create("/nowhere/rules", 1);
    libinfo_add_library_prop(rules, LIB_INFO_VENDOR, "only here");
    libinfo_add_library_prop(lib, LIB_SOURCE_DIR, "/only/here");
    // The two texts are used nowhere else, so each adds one record above the baseline. A shared
    // text would spoil this count.
    EXPECT_EQ(libinfo_value_tree_count(), values + 2);
    libinfo_reset_libraries();
    EXPECT_EQ(libinfo_find_library("/nowhere/lib", 0), nullptr);
    EXPECT_EQ(libinfo_find_library("/nowhere/rules", 1), nullptr);
    EXPECT_EQ(libinfo_value_tree_count(), values);
    // The reset freed the library that lib pointed to. A new one under the same path shows that
    // the registry still works.
    lib = libinfo_new_library("/nowhere/lib");
    EXPECT_EQ(libinfo_find_open_library("/nowhere/lib"), lib);
}

// Follows one list through its edits. Moving c to the front turns a, b, c into c, a, b; doing it
// again changes nothing and still returns 0. Unlinking clears both links of the three units, after
// which a move to the front fails with -1.
TEST_F(Units, SecondaryListEdits)
{
    LibInfoUnit *e = add('E', "e");
    LibInfoUnit *a = libinfo_new_secondary('A', "a");
    LibInfoUnit *b = libinfo_new_secondary('A', "b");
    LibInfoUnit *c = libinfo_new_secondary('A', "c");
    LibInfoUnit *other = add('E', "other");

    EXPECT_EQ(libinfo_secondary_to_front(c), 0);
    EXPECT_EQ(e->secondaries, c);
    EXPECT_EQ(c->next, a);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(libinfo_secondary_to_front(c), 0);
    EXPECT_EQ(e->secondaries, c);

    libinfo_unlink_secondaries(e);
    EXPECT_EQ(e->secondaries, nullptr);
    for (LibInfoUnit *s : {a, b, c}) {
        EXPECT_EQ(s->primary, nullptr);
        EXPECT_EQ(s->next, nullptr);
    }
    EXPECT_EQ(libinfo_secondary_to_front(a), -1);

    // Linking puts the unit at the front, so a followed by b gives b, a. The units themselves are
    // moved and not copied, and can be looked up under the new primary at once.
    EXPECT_EQ(libinfo_link_secondary(other, a), 0);
    EXPECT_EQ(libinfo_link_secondary(other, b), 0);
    EXPECT_EQ(other->secondaries, b);
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(a->primary, other);
    EXPECT_EQ(libinfo_find_unit(lib, "other", "a"), a);

    /* Refused: linked already, a primary of the library, under a
     * secondary, itself, none. */
    LibInfoUnit *loose = libinfo_unit_create("loose", 'A');
    struct Case {
        LibInfoUnit *primary, *secondary;
    } refused[] = {{e, a}, {e, other}, {a, loose}, {e, e}, {nullptr, loose}, {e, nullptr}};
    for (const Case &r : refused)
        EXPECT_EQ(libinfo_link_secondary(r.primary, r.secondary), -1);
    // A refused call must leave both sides untouched: a keeps its primary and e stays empty. loose
    // can still be linked afterwards, and it then gets its library through e.
    EXPECT_EQ(a->primary, other);
    EXPECT_EQ(e->secondaries, nullptr);
    EXPECT_EQ(libinfo_link_secondary(e, loose), 0);
    EXPECT_EQ(libinfo_unit_library(loose), lib);
}

}
