// The part database: part-file lines, name merging, versions, uploads, user
// parts and run-time definitions.
#include "part_database.h"

#include "test_files.h"
#include "zub_configuration.h"

#include <gtest/gtest.h>

namespace {

// A part-file line: name, fields 2-8, selector, IR length, field 11, pairs,
// features and capture.
std::string part_line(const std::string &name, const std::string &pairs,
                      const std::string &tail = "0 0x1", int selector = 0, int field6 = 1,
                      int ir = 6)
{
    int n = 0;
    // A run of spaces counts as one gap, so "0x3 0xFFFFFFFF" has one gap and (1 + 1) / 2 = 1 pair,
    // while four numbers have three gaps and give 2 pairs. The line's pair count therefore agrees
    // with its pairs, and a test that wants a wrong count has to spell the whole line out.
    for (size_t i = 0; i < pairs.size(); ++i)
        if (pairs[i] == ' ' && (i == 0 || pairs[i - 1] != ' '))
            ++n;
    n = (n + 1) / 2;
    return name + " 1 2 3 4 " + std::to_string(field6) + " pkg 8 " + std::to_string(selector) +
           " " + std::to_string(ir) + " 0 " + std::to_string(n) + " " + pairs + " " + tail;
}

// Keeps the order of the entries, so comparing the result also checks the order in which a line is
// expanded.
std::vector<uint32_t> ids_of(const std::vector<PART_ENTRY> &entries)
{
    std::vector<uint32_t> out;
    for (const auto &e : entries)
        out.push_back(e.idcode);
    return out;
}

class ScanhostPartDb : public ::testing::Test {
protected:
    // Only stores the file and names it to the database; nothing is loaded here. Some tests call
    // load() themselves, others go straight to define_part() or merge_upload() and count on the
    // file being read by then.
    void write_parts(const std::string &text)
    {
        scanhost_write_file(dir.file("pgm_parts.txt"), text);
        db.set_part_file(dir.file("pgm_parts.txt"));
    }
    ScanhostTempDir dir;
    // Declared before db, which is built with its address: members are constructed in this order
    // and destroyed in reverse, so the store outlives the database that uses it.
    ZUB_CONFIGURATION_MEMORY cfg{ConfigRole::SERVER};
    PART_DATABASE db{&cfg};
};

} // namespace

// A clear mask bit is a don't-care bit, and the line yields one entry for each combination of
// them, lowest IDCODE first. Mask 0xCFFFFFFF clears bits 28 and 29, so 0x01414093 becomes four
// entries; three clear bits are too many and yield none. Bit 0 must be set in both the value and
// the mask. Numbers are hexadecimal with or without 0x, and a bad second pair does not cost the
// first one its entry.
TEST(ScanhostPartLine, ExpandsDontCareBits)
{
    const struct {
        std::string pairs;
        std::vector<uint32_t> ids;
    } cases[] = {
        {"0x01414093 0xFFFFFFFF", {0x01414093}},
        {"0x01414093 0xEFFFFFFF", {0x01414093, 0x11414093}},
        {"0x01414093 0xCFFFFFFF", {0x01414093, 0x11414093, 0x21414093, 0x31414093}},
        {"0x01414093 0x8FFFFFFF", {}}, // three don't-care bits
        {"0x01414092 0xFFFFFFFF", {}}, // no IDCODE bit
        {"0x01414093 0xFFFFFFFE", {}}, // the IDCODE bit is a don't-care
        {"1414093 FFFFFFFF 0x2 1", {0x01414093}},
        {"0x3 0xFFFFFFFF 0x5 0xFFFFFFFF", {0x3, 0x5}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.ids, ids_of(parse_part_line(part_line("P", c.pairs)))) << c.pairs;

    // Just the first entry of a line carries PART_KIND_FIRST_ID; the other kind bits are the same
    // on both.
    auto two = parse_part_line(part_line("P", "0x3 0xFFFFFFFF 0x5 0xFFFFFFFF"));
    ASSERT_EQ(2u, two.size());
    EXPECT_EQ(PART_KIND_FILE | PART_KIND_FIRST_ID | PART_KIND_SELECT0, two[0].kind);
    EXPECT_EQ(PART_KIND_FILE | PART_KIND_SELECT0, two[1].kind);
}

// Each line differs from a valid one in a single respect, so an entry that comes back points to
// the check that failed. The limits shown are a name under 32 characters, one to four pairs, no
// zero IDCODE or mask, at most 32 bits in a number, and a bounded line length.
TEST(ScanhostPartLine, DropsLinesThatBreakARule)
{
    const std::string pair = "0x3 0xFFFFFFFF";
    const std::string lines[] = {
        part_line(std::string(32, 'N'), pair),
        part_line("\"unterminated", pair),
        part_line("\"quoted\"x", pair),
        "P 1 2 3 4a 1 pkg 8 0 6 0 1 " + pair + " 0 0x1",
        "P 1 2 3 4 1 pkg 8 0 6 0 0 0 0x1",
        "P 1 2 3 4 1 pkg 8 0 6 0 5 " + pair + " " + pair + " " + pair + " " + pair + " " + pair +
            " 0 0x1",
        part_line("P", "0 0xFFFFFFFF"),
        part_line("P", "0x3 0"),
        part_line("P", "0x123456789 0xFFFFFFFF"),
        part_line("P", pair, "0 0x3"),            // capture must end in 01
        part_line("P", pair, "0 0x1/0xFFFFFFFF"), // the mask covers the 01
        part_line("P", pair, "0 0x1,"),
        part_line("P", pair, "0"), // capture missing
        "P 1 2 3 4 1 pkg",
        part_line("P", pair) + std::string(1024, ' '),
    };
    // The message is cut to 120 characters because the last line has over a thousand spaces.
    for (const auto &l : lines)
        EXPECT_TRUE(parse_part_line(l).empty()) << l.substr(0, 120);
    // The counterpart that must pass: quotes allow a space in the name and are removed, the
    // features are hexadecimal, and the capture is value/mask. Mask 0xFC leaves out the two low
    // bits that have to be 01.
    auto ok = parse_part_line(part_line("\"Part X\"", pair, "0xA5 0x11/0xFC"));
    ASSERT_EQ(1u, ok.size());
    EXPECT_EQ("Part X", ok[0].name);
    EXPECT_EQ(0xA5u, ok[0].features);
    EXPECT_EQ(0x11u, ok[0].ir_capture_value);
    EXPECT_EQ(0xFCu, ok[0].ir_capture_mask);
    EXPECT_EQ(6, ok[0].ir_length);
}

// Selectors 0 and 1 each set their own kind bit. Selector 2 sets neither and empties the name, yet
// the entry still exists. A zero sixth field adds its bit without touching the selector's.
TEST(ScanhostPartLine, SelectorAndSixthFieldSetTheKind)
{
    const struct {
        int selector, field6;
        const char *name;
        uint8_t kind;
    } cases[] = {
        {0, 1, "P", PART_KIND_SELECT0},
        {1, 1, "P", PART_KIND_SELECT1},
        {2, 1, "", 0},
        {1, 0, "P", PART_KIND_SELECT1 | PART_KIND_FIELD6_ZERO},
    };
    for (const auto &c : cases) {
        auto e = parse_part_line(part_line("P", "0x3 0xFFFFFFFF", "0 0x1", c.selector, c.field6));
        ASSERT_EQ(1u, e.size());
        EXPECT_EQ(c.name, e[0].name);
        EXPECT_EQ(PART_KIND_FILE | PART_KIND_FIRST_ID | c.kind, e[0].kind);
    }
    // The IR length keeps its low 8 bits.
    EXPECT_EQ(
        1, parse_part_line(part_line("P", "0x3 0xFFFFFFFF", "0 0x1", 0, 1, 0x301)).at(0).ir_length);
}

// The first name starts the entry and the others are merged in turn, so their order shapes the
// result. A shared start is written once with the differing ends in brackets, "." standing for an
// empty end and placed first. Names without a usable shared start are joined by a slash.
// LONGNAME_AAAAAA and OTHERNAME_BBBBBB would need 15 + 1 + 16 = 32 characters, too many, so "/.."
// takes the place of the second.
TEST(ScanhostPartEntry, MergesNames)
{
    const struct {
        std::vector<std::string> names;
        const char *expect;
    } cases[] = {
        {{"ABC12", "ABC13"}, "ABC(12|13)"},
        {{"ABC12", "ABC13", "ABC14"}, "ABC(12|13|14)"},
        {{"ABC12", "ABC12"}, "ABC12"},
        {{"XYZ", "QRS"}, "XYZ/QRS"},
        {{"ABC12", "ABC"}, "ABC(.|12)"},
        {{"XYZ", "ABC12", "ABC13"}, "XYZ/ABC(12|13)"},
        {{"ABC12", "ABC13", "QRS"}, "ABC(12|13)/QRS"},
        {{"EP1K10", "EP1K30"}, "EP1K(10|30)"},
        {{"EP20K100", "EP2A15"}, "EP20K100/EP2A15"}, // "EP" is under three
        {{"PX110", "PX120"}, "PX110/PX120"},         // digits cut without an F
        {{"PXF110", "PXF120"}, "PXF1(10|20)"},       // digits kept with one
        {{"PXF110", "PXF2"}, "PXF110/PXF2"},
        {{"PXA10", "PXA20"}, "PXA(10|20)"},
        {{"LONGNAME_AAAAAA", "OTHERNAME_BBBBBB"}, "LONGNAME_AAAAAA/.."},
        {{"LONGNAME_AAAAAA", "OTHERNAME_BBBBBB", "Q"}, "LONGNAME_AAAAAA/.."},
        {{"AAAAAAAAAA", "BBBBBBBBBB", "CCCCCCCCCC"}, "AAAAAAAAAA/BBBBBBBBBB/.."},
    };
    for (const auto &c : cases) {
        PART_ENTRY e;
        e.name = c.names[0];
        for (size_t i = 1; i < c.names.size(); ++i)
            e.merge_name(c.names[i]);
        EXPECT_EQ(c.expect, e.name) << c.names[0] << " + " << c.names[1];
    }
    // Once a name ends in "/.." a further different name cannot be added, and the caller is told
    // so by 83.
    PART_ENTRY full;
    full.name = "AAAAAAAAAA/BBBBBBBBBB/..";
    EXPECT_EQ(83, full.merge_name("DDDD"));
}

// The parts are packed so that a plain integer comparison orders versions: major from bit 22,
// minor from bit 16, SP from bit 12, build in the low 12 bits. 2.1 SP3 build 45 is 8388608 + 65536
// + 12288 + 45 = 8466477. A part beyond its limit or an unknown word makes the whole text 0 rather
// than a partial version.
TEST(ScanhostPartDbVersion, ParsesVersionTexts)
{
    const struct {
        const char *text;
        uint32_t value;
    } cases[] = {
        {" 2.1 SP3 build 45", (2u << 22) + (1u << 16) + (3u << 12) + 45},
        {" 2.1", (2u << 22) + (1u << 16)},
        {"2.1 sp3 BUILD 45", (2u << 22) + (1u << 16) + (3u << 12) + 45},
        {"2.1 build 45", (2u << 22) + (1u << 16) + 45},
        {"31.31 SP15 build 4095", (31u << 22) + (31u << 16) + (15u << 12) + 4095},
        {"40.1", 0},
        {"2.32", 0},
        {"2.1 SP16", 0},
        {"2.1 build 4096", 0},
        {"2", 0},
        {"2.", 0},
        {"2.1 beta", 0},
        {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.value, parse_version(c.text)) << '"' << c.text << '"';
}

TEST_F(ScanhostPartDb, ReadsThePartFileAndLooksUp)
{
    // The text mixes an indented comment, an empty line, a CRLF ending and a broken line; none of
    // them may make the load fail or hide the good lines around them.
    write_parts("# Version: 2.1\n"
                "  # a comment\n\n" +
                part_line("ABC12", "0x10000093 0xFFFFFFFF") + "\r\n" +
                part_line("ABC13", "0x10000093 0xFFFFFFFF") + "\n" +
                part_line("UNKNOWN_X", "0x20000093 0xFFFFFFFF") + "\n" +
                part_line("Hidden", "0x40000093 0xFFFFFFFF", "0 0x1", 2) + "\n" + "broken line\n");
    // A user part matching under its mask.
    cfg.set_value("UserPart-93\\Name", std::string("MASKED"));
    // In a user part the set mask bits are the ones ignored, the opposite of a part-file pair.
    // IDCODE 0x93 with F0000000 matches 0x30000093, but not 0x30000092, which differs in bit 0.
    cfg.set_value("UserPart-93\\Mask", std::string("F0000000"));
    cfg.set_value("UserPart-93\\IRLength", std::string("8"));
    // The user part has to be in the store by now, since load() reads the store as well as the
    // file.
    ASSERT_EQ(0, db.load());
    EXPECT_EQ((2u << 22) + (1u << 16), db.version());

    const struct {
        uint32_t id;
        const char *name; // nullptr: not found
    } cases[] = {
        {0x10000093, "ABC(12|13)"},                         // the exact entry wins over the mask
        {0x30000093, "MASKED"},     {0x20000093, "MASKED"}, // UNKNOWN_ names are not entered
        {0x30000092, nullptr},      {0x10000095, nullptr},  {0x40000093, ""},
    };
    for (const auto &c : cases) {
        const PART_ENTRY *e = db.lookup_idcode(c.id);
        // "(none)" keeps a missing entry apart from one with an empty name: 0x40000093 is found,
        // with no name, and as an exact entry it also wins over the mask.
        EXPECT_EQ(c.name ? std::string(c.name) : "(none)", e ? e->name : "(none)")
            << std::hex << c.id;
    }
    // The nameless entry can be looked up but is not listed.
    std::vector<std::string> listed;
    for (const PART_ENTRY *e : db.listed_parts())
        listed.push_back(e->name);
    EXPECT_EQ((std::vector<std::string>{"MASKED", "ABC(12|13)"}), listed);
}

TEST_F(ScanhostPartDb, UploadsReplacePartFileEntriesOnlyWhenNewer)
{
    write_parts("# Version: 2.1\n" + part_line("OLD", "0x3 0xFFFFFFFF") + "\n");
    // A run-time part defined before any upload, used at the end to see what happens when an
    // upload brings the same IDCODE.
    PART_ENTRY user;
    user.idcode = 0x101;
    user.name = "MINE";
    user.ir_length = 4;
    ASSERT_EQ(0, db.define_part(user));

    // The same version as the one held is not newer, so the upload changes nothing.
    db.merge_upload("# Version: 2.1\n" + part_line("NEW", "0x5 0xFFFFFFFF") + "\n");
    EXPECT_NE(nullptr, db.lookup_idcode(0x3));
    EXPECT_EQ(nullptr, db.lookup_idcode(0x5));
    db.merge_upload(part_line("NEW", "0x5 0xFFFFFFFF") + "\n# Version: 3.0\n");
    EXPECT_EQ(nullptr, db.lookup_idcode(0x5)); // a part line before the version

    // Other comments and empty lines may come before the version, only part lines may not. 2.2
    // beats 2.1, so the old file's entries are dropped as a whole: 0x3 disappears although the
    // upload does not mention it.
    db.merge_upload("# header\n\n# Version: 2.2\n" + part_line("NEW", "0x5 0xFFFFFFFF") + "\n" +
                    part_line("MINE2", "0x101 0xFFFFFFFF"));
    EXPECT_EQ((2u << 22) + (2u << 16), db.version());
    EXPECT_EQ(nullptr, db.lookup_idcode(0x3));
    ASSERT_NE(nullptr, db.lookup_idcode(0x5));
    // A part-file entry outranks the run-time part of the same IDCODE.
    ASSERT_NE(nullptr, db.lookup_idcode(0x101));
    EXPECT_EQ("MINE2", db.lookup_idcode(0x101)->name);
}

// The IDCODE is the hexadecimal number after '-' in the section name, and '#' marks a part without
// one. Just GOOD and BYNUMBER survive; the others fail on an even IDCODE, number 0, an unknown_
// name in any case, an IR length outside 1 to 31, an unreadable mask, an odd section name or a
// missing name.
TEST_F(ScanhostPartDb, ReadsUserPartsFromTheStore)
{
    const struct {
        const char *section, *name, *ir, *extra_key, *extra;
    } sections[] = {
        {"UserPart-1234567", "GOOD", "5", "Features", "A0"},
        {"UserPart-1234566", "EVEN", "5", nullptr, nullptr},
        {"UserPart#4", "BYNUMBER", "7", nullptr, nullptr},
        {"UserPart#0", "ZERO", "7", nullptr, nullptr},
        {"UserPart-3", "unknown_x", "5", nullptr, nullptr},
        {"UserPart-5", "IR32", "32", nullptr, nullptr},
        {"UserPart-7", "IR0", "0", nullptr, nullptr},
        {"UserPart-9", "BADMASK", "5", "Mask", "xyz"},
        {"UserPartX", "ODD", "5", nullptr, nullptr},
        {"UserPart-B", "", "5", nullptr, nullptr},
    };
    for (const auto &s : sections) {
        std::string p = std::string(s.section) + "\\";
        // An empty name in the table means that the key is not written at all.
        if (*s.name)
            cfg.set_value(p + "Name", std::string(s.name));
        cfg.set_value(p + "IRLength", std::string(s.ir));
        if (s.extra_key)
            cfg.set_value(p + s.extra_key, std::string(s.extra));
    }
    // No part file is set here, so user parts alone are enough for a load to succeed.
    ASSERT_EQ(0, db.load());
    std::vector<std::string> listed;
    for (const PART_ENTRY *e : db.listed_parts())
        listed.push_back(e->name);
    // In section order: '#' sorts before '-'.
    EXPECT_EQ((std::vector<std::string>{"BYNUMBER", "GOOD"}), listed);
    EXPECT_EQ(0xA0u, db.lookup_idcode(0x1234567)->features);
    // Zero, because a user part has none of the part-file kind bits.
    EXPECT_EQ(0, db.lookup_idcode(0x1234567)->kind);

    // The next part without IDCODE is numbered after the highest read.
    PART_ENTRY named;
    named.name = "NONUMBER";
    named.ir_length = 3;
    ASSERT_EQ(0, db.define_part(named));
    EXPECT_EQ("NONUMBER", cfg.get_value("UserPart#5\\Name").value_or(""));
}

TEST_F(ScanhostPartDb, DefinesAndUndefinesRunTimeParts)
{
    write_parts(part_line("FILEPART", "0x3 0xFFFFFFFF") + "\n");
    PART_ENTRY p;
    p.idcode = 0x3;
    p.name = "CLASH";
    p.ir_length = 4;
    // The refusal must come before anything is written, or the clashing part would be in the store
    // at the next load.
    EXPECT_EQ(40, db.define_part(p)); // a part-file IDCODE
    EXPECT_FALSE(cfg.get_value("UserPart-3\\Name"));

    p.idcode = 0x1001;
    p.idcode_mask = 0xF0000000;
    p.features = 0x12;
    p.name = "MYPART";
    uint32_t count = db.change_count();
    ASSERT_EQ(0, db.define_part(p));
    EXPECT_EQ(count + 1, db.change_count());
    // The store holds text without prefixes: features 0x12 is written as "12" and the mask as
    // eight digits.
    EXPECT_EQ("MYPART", cfg.get_value("UserPart-1001\\Name").value_or(""));
    EXPECT_EQ("F0000000", cfg.get_value("UserPart-1001\\Mask").value_or(""));
    EXPECT_EQ("4", cfg.get_value("UserPart-1001\\IRLength").value_or(""));
    EXPECT_EQ("12", cfg.get_value("UserPart-1001\\Features").value_or(""));

    p.name = "RENAMED";
    p.idcode_mask = 0;
    // Redefining the same IDCODE removes and then adds, two changes on top of the first, hence
    // count + 3.
    ASSERT_EQ(0, db.define_part(p));
    EXPECT_EQ(count + 3, db.change_count()); // the old definition went first
    EXPECT_EQ("RENAMED", db.lookup_idcode(0x1001)->name);
    // With a zero mask the key has to go; a leftover F0000000 would come back with the next load
    // and widen the match.
    EXPECT_FALSE(cfg.get_value("UserPart-1001\\Mask"));

    // A part without IDCODE defined twice keeps one section.
    PART_ENTRY n;
    n.name = "NAMED";
    n.ir_length = 5;
    ASSERT_EQ(0, db.define_part(n));
    n.ir_length = 6;
    // The second definition takes a new number, 2, and the section of the first is removed.
    ASSERT_EQ(0, db.define_part(n));
    EXPECT_FALSE(cfg.get_value("UserPart#1\\Name"));
    EXPECT_EQ("6", cfg.get_value("UserPart#2\\IRLength").value_or(""));

    n.name = "bad\"name";
    EXPECT_EQ(45, db.define_part(n));
    n.name = "Unknown_part";
    // An unknown_ name is accepted with 0 but not stored, unlike the quote above, which is refused
    // with 45.
    EXPECT_EQ(0, db.define_part(n));
    EXPECT_FALSE(cfg.get_value("UserPart#3\\Name"));

    count = db.change_count();
    EXPECT_EQ(0, db.undefine_part(p));
    EXPECT_EQ(count + 1, db.change_count());
    EXPECT_EQ(nullptr, db.lookup_idcode(0x1001));
    EXPECT_FALSE(cfg.get_value("UserPart-1001\\Name"));
    // Undefining a part that is already gone succeeds and leaves the change count alone, so a
    // repeat does not look like a change.
    EXPECT_EQ(0, db.undefine_part(p));
    EXPECT_EQ(count + 1, db.change_count());

    // The definitions come back from the store.
    PART_DATABASE again(&cfg);
    again.set_part_file(db.part_file());
    ASSERT_EQ(0, again.load());
    PART_ENTRY key;
    // The key has no IDCODE, so the match is by name, and "named" finding NAMED shows that case is
    // ignored.
    key.name = "named";
    ASSERT_NE(nullptr, again.find(key));
    EXPECT_EQ(6, again.find(key)->ir_length);
}

// With neither a readable part file nor user parts there is nothing to work on: load() and
// define_part() both answer 80, and the refused part must not turn up in later lookups.
TEST_F(ScanhostPartDb, EmptyDatabaseAnswers80)
{
    db.set_part_file(dir.file("missing.txt"));
    EXPECT_EQ(80, db.load());
    PART_ENTRY p;
    p.idcode = 0x3;
    p.name = "X";
    p.ir_length = 4;
    EXPECT_EQ(80, db.define_part(p));
    EXPECT_EQ(nullptr, db.lookup_idcode(0x3));
    EXPECT_TRUE(db.listed_parts().empty());
}
