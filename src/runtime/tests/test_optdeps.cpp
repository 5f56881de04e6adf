/*
 * Builds dependency files in memory with OptDepsWriter, hands their bytes and an expected digest
 * to optdeps_parse, and checks what the context holds afterwards or which warning was logged. The
 * OptDeps fixture gives each test a new context, and its parse method captures the log output
 * along with the return code. The installation directory has to be set before parsing, because
 * library paths may begin with a token that stands for it. The group callback is shared state
 * outside the context, so the test that sets it also resets it. Tests without the fixture cover
 * generated names, path tokens and two small text checks.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dstr.h"
#include "ini.h"
#include "msg.h"
#include "optdeps.h"
#include "optdeps_writer.h"
#include "sys.h"
#include "env_test_support.h"
#include "install_dir.h"

namespace {

using envtest::logged;

/* A file with every section: L 2, X 2, D 2, 2 1, S 1, A 1, C 1, G 1, Y. */
OptDepsWriter full_file()
{
    OptDepsWriter w;
    // The records follow in the order the reader expects, which is not that of the counts: D is
    // third in the header, yet its records come after S, A and C. The last number, 4000000000,
    // exceeds a signed 32-bit integer but fits an unsigned one.
    w.header({2, 2, 2, 1, 1, 1, 0, 1, 1, 1, 0, 4000000000LL});
    w.add(OptDepsRecord('L').text("work").text("/proj/work"));
    w.add(OptDepsRecord('L').text("vendor").text("__corvel/lib/x"));
    // The number 33 selects the generated file hdtune110000. The key is the name that
    // optdeps_sdf_path finds for "top.sdf" with the value 2.
    w.add(OptDepsRecord('X').text("top.sdf(max)").text("unused").text("t").num(33));
    w.add(OptDepsRecord('X').text("other").text("").text("").num(0));
    // A negative number and one beyond 32 bits show that both signs and the full 64-bit width
    // survive the reading.
    w.add(OptDepsRecord('S').text("top.sdf").num(2).num(-5).num(9000000000LL));
    // The fraction is written raw with its leading blank, the separator before each field. The
    // final 0 is the index of the S record above, which leads on to the path of the annotation.
    w.add(OptDepsRecord('A').text("/top/u1").raw(" 1.5").num(0));
    w.add(OptDepsRecord('C').text("key").text("value"));
    // The first of the three numbers is an index counted from zero; the damaged-file test shows
    // that 1 is refused when there is a single L and a single X record.
    w.add(OptDepsRecord('D')
              .text("work")
              .text("top")
              .text("rtl")
              .text("v1")
              .text("v0")
              .num(1)
              .num(0)
              .num(1));
    w.add(OptDepsRecord('D')
              .text("vendor")
              .text("pkg")
              .text("")
              .text("v2")
              .text("")
              .num(0)
              .num(0)
              .num(0));
    w.add(OptDepsRecord('2').text("sig").text("").num(7).num(1).num(1).num(2).num(3).num(99));
    w.add(OptDepsRecord('G').num(8192).num(2).text("a").text("b").text("after").text("last"));
    w.add(OptDepsRecord('Y').text("gcc-4.2.1").text("digestofso"));
    return w;
}

class OptDeps : public ::testing::Test {
protected:
    OptDepsContext *ctx = nullptr;
    void SetUp() override
    {
        // The tool chosen here supplies the "hdrules" in the warning prefix that the tests compare
        // literally.
        msg_init(TOOL_HDRULES);
        set_install_dir("/opt/tarvenix/bin");
        ctx = optdeps_new_context();
        // Generated names are joined to this directory, giving paths such as
        // /proj/work/_opt/hdtune110000.
        ctx->unit_dir = optdesign_strdup("/proj/work/_opt");
    }
    void TearDown() override
    {
        // The contents go first and the structure second; the other way round, the clearing would
        // read freed memory.
        optdeps_clear_context(ctx);
        optdesign_free(ctx);
    }
    // Without a digest argument the writer's own digest is expected; a test passes one to force a
    // mismatch. The log text goes to out when that is given, and the return value is that of
    // optdeps_parse, 1 for a loaded file.
    int parse(const OptDepsWriter &w, const std::string &bytes, std::string *out = nullptr,
              const char *digest = nullptr)
    {
        std::string expected = digest ? digest : w.digest();
        int rc = 0;
        std::string text = logged([&] {
            rc = optdeps_parse(ctx, "/proj/work/_opt/_deps", (const unsigned char *)bytes.data(),
                               bytes.size(), expected.c_str());
        });
        if (out)
            *out = text;
        return rc;
    }
};

TEST_F(OptDeps, WriterMadeFileIsListedBack)
{
    OptDepsWriter w = full_file();
    std::string out;
    ASSERT_EQ(parse(w, w.bytes(), &out), 1) << out;
    EXPECT_EQ(out, "");
    EXPECT_TRUE(ctx->loaded);
    EXPECT_EQ(ctx->format, 21);
    EXPECT_EQ(ctx->header_last, 4000000000u);
    ASSERT_EQ(optdeps_unit_count(ctx), 2);
    const char *shown, *lib, *unit, *sec;
    ASSERT_TRUE(optdeps_get_unit(ctx, 0, &shown, &lib, &unit, &sec));
    // vendor.pkg was written after work.top but is listed before it, so an index here is not the
    // position of the D record in the file.
    EXPECT_STREQ(shown, "vendor.pkg");
    // The empty third text of the D record comes back as a null pointer, not as an empty string.
    EXPECT_EQ(sec, nullptr);
    ASSERT_TRUE(optdeps_get_unit(ctx, 1, &shown, &lib, &unit, &sec));
    EXPECT_STREQ(shown, "work.top(rtl)");
    EXPECT_STREQ(sec, "rtl");
    EXPECT_FALSE(optdeps_get_unit(ctx, 2, &shown, &lib, &unit, &sec));
    // The library is found although the case differs, and its token has become the parent of the
    // installation's bin directory.
    EXPECT_STREQ(optdeps_find_library(ctx, "VENDOR")->path, "/opt/tarvenix/lib/x");
    EXPECT_STREQ(optdeps_find_library(ctx, "work")->path, "/proj/work");
    EXPECT_STREQ(optdeps_sdf_path(ctx, "top.sdf", 2), "/proj/work/_opt/hdtune110000");
    EXPECT_EQ(optdeps_sdf_path(ctx, "top.sdf", 1), nullptr);
    EXPECT_EQ(ctx->sdfs[0].first, -5);
    EXPECT_EQ(ctx->sdfs[0].second, 9000000000LL);
    int n = 0;
    // The array is allocated for the caller, who releases it with optdesign_free.
    OptDepsAnnotationView *views = optdeps_annotations(ctx, &n);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(views[0].text, "/top/u1");
    EXPECT_DOUBLE_EQ(views[0].value, 1.5);
    // Reached in steps: the annotation names S record 0, that record holds top.sdf and 2, these
    // match the key top.sdf(max), and its number 33 gives the file name.
    EXPECT_STREQ(views[0].path, "/proj/work/_opt/hdtune110000");
    optdesign_free(views);
    EXPECT_STREQ(optdeps_pair_value(ctx, "key"), "value");
    EXPECT_EQ(optdeps_pair_value(ctx, "nokey"), nullptr);
    ASSERT_NE(ctx->y, nullptr);
    EXPECT_STREQ(ctx->y->compiler, "gcc-4.2.1");
    // The last number of the record, 99, is the key in this table.
    OptDeps2 *two = (OptDeps2 *)ihash_lookup(ctx->twos_by_key, 99);
    ASSERT_NE(two, nullptr);
    EXPECT_STREQ(two->shown, "work.top(rtl)");
    EXPECT_EQ(two->numbers[0], 7);

    StrBuf key;
    dstr_init(&key, dstr_default_alloc, dstr_default_realloc, dstr_default_free);
    dstr_set(&key, "other");
    // The X record for "other" carries 0, and 0 is a valid number that gives a name of six zeros,
    // not a sign of absence.
    EXPECT_STREQ(optdeps_generated_path(ctx, &key), "/proj/work/_opt/hdtune000000");
    dstr_set(&key, "absent");
    EXPECT_EQ(optdeps_generated_path(ctx, &key), nullptr);
    // A failed search also empties the caller's key, so its old text cannot be used afterwards.
    EXPECT_STREQ(key.text, "");
    dstr_set(&key, "as-is");
    // Without a context there is nothing to search, and the key itself is returned as the path.
    EXPECT_STREQ(optdeps_generated_path(nullptr, &key), "as-is");
    dstr_free(&key);
}

TEST_F(OptDeps, DamagedFilesGiveMessage56WithTheirReason)
{
    const char *corrupt = "file is corrupted", *old = "file version is out of date",
               *digest = "file is inconsistent with version property";
    struct Case {
        const char *what;
        std::string bytes;
        const char *reason;
        bool wrong_digest;
    };
    std::vector<Case> cases;
    OptDepsWriter good = full_file();
    std::string all = good.bytes();
    cases.push_back({"empty file", "", corrupt, false});
    cases.push_back({"short preamble", all.substr(0, 5), corrupt, false});
    cases.push_back({"truncated record", all.substr(0, all.size() - 3), corrupt, false});
    cases.push_back({"trailing byte", all + "x", corrupt, false});
    // These two lengths are the largest signed and unsigned 32-bit values. Adding either to an
    // offset in 32 bits could overflow, so the reader must compare a length with what remains of
    // the file.
    cases.push_back({"length beyond the file", good.bytes(2, 0x7fffffff), corrupt, false});
    cases.push_back({"huge length", good.bytes(0, 0xffffffffu), corrupt, false});
    cases.push_back({"digest mismatch", all, digest, true});
    OptDepsWriter fmt0 = full_file();
    fmt0.format_code = 0;
    cases.push_back({"preamble format 0", fmt0.bytes(), old, false});
    {
        // The file in the listing test loads with format 21, so 20 is just one step too old and
        // must give the version message, not the corruption one.
        OptDepsWriter w;
        w.header({1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 20);
        cases.push_back({"header format 20", w.bytes(), old, false});
    }
    // Writes counts and records exactly as given without matching them, so that a case can make
    // the two disagree.
    auto minimal = [](std::vector<long long> counts, std::vector<OptDepsRecord> rest) {
        OptDepsWriter w;
        w.header(counts);
        for (auto &r : rest)
            w.add(r);
        return w.bytes();
    };
    OptDepsRecord L = OptDepsRecord('L').text("work").text("/w");
    OptDepsRecord X = OptDepsRecord('X').text("k").text("").text("").num(1);
    // One L and one X record with the other counts at zero: the smallest file used here that
    // loads. Most cases below change one thing in it, so the refusal can be put down to that
    // change.
    std::vector<long long> base{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The L record is left out as well, so counts and records agree and the zero itself has to be
    // refused.
    cases.push_back(
        {"L count 0", minimal({0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {X}), corrupt, false});
    // Eleven numbers where the header needs twelve; the next case has thirteen.
    cases.push_back({"header short of a number", minimal({1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {L, X}),
                     corrupt, false});
    cases.push_back({"header with extra text",
                     minimal({1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, {L, X}), corrupt, false});
    cases.push_back({"record of another letter", minimal(base, {X, L}), corrupt, false});
    cases.push_back({"missing record", minimal(base, {L}), corrupt, false});
    // A text is written as blank, length, blank, characters, so "work" should be " 4 work". Here
    // the length claims 99 characters in a record that ends far sooner.
    cases.push_back({"text length past the record",
                     minimal(base, {OptDepsRecord('L').raw(" 99 work"), X}), corrupt, false});
    cases.push_back({"no blank after the length",
                     minimal(base, {OptDepsRecord('L').raw(" 4work 2 /w"), X}), corrupt, false});
    cases.push_back({"extra text after the fields",
                     minimal(base, {OptDepsRecord('L').text("w").text("/w").raw(" "), X}), corrupt,
                     false});
    cases.push_back(
        {"D index out of range",
         minimal(
             {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
             {L, X,
              OptDepsRecord('D').text("w").text("u").text("").text("").text("").num(1).num(0).num(
                  0)}),
         corrupt, false});
    cases.push_back(
        {"D without a unit",
         minimal(
             {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
             {L, X,
              OptDepsRecord('D').text("w").text("").text("").text("").text("").num(0).num(0).num(
                  0)}),
         corrupt, false});
    // A count this large must be refused against the size of the file, before storage for that
    // many records is set aside on its word.
    cases.push_back({"count beyond the file",
                     minimal({1, 1, 100000000, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {L, X}), corrupt,
                     false});
    cases.push_back({"group count beyond the record",
                     minimal({1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0},
                             {L, X, OptDepsRecord('g').num(0).num(2000000000)}),
                     corrupt, false});
    // There is one S record, so 0 is the sole valid index and 1 points just past the end.
    cases.push_back({"A pointing past the S records",
                     minimal({1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0},
                             {L, X, OptDepsRecord('S').text("s").num(0).num(1).num(2),
                              OptDepsRecord('A').text("a").raw(" 2.0").num(1)}),
                     corrupt, false});
    cases.push_back({"number without digits",
                     minimal(base, {L, OptDepsRecord('X').text("k").text("").text("").raw(" -")}),
                     corrupt, false});

    for (const Case &c : cases) {
        // The context is shared by the cases, so each has to start from an empty one.
        optdeps_clear_context(ctx);
        std::string out;
        OptDepsWriter dummy;
        int rc = parse(dummy, c.bytes, &out, c.wrong_digest ? "0123456789012345678901" : nullptr);
        // Names a case whose damage went unnoticed in the records and was stopped by the digest
        // alone; such a case would not test the check it was written for.
        if (!c.wrong_digest && rc == 0 && out.find(digest) != std::string::npos)
            ADD_FAILURE() << c.what << ": only the digest failed";
        EXPECT_EQ(rc, 0) << c.what;
        // Compares the whole log text, so a second warning or a different reason fails as well.
        EXPECT_EQ(out, std::string(
                           "** Warning: (hdrules-56) Problem with optimized design dependency file "
                           "\"/proj/work/_opt/_deps\" - ") +
                           c.reason + ".\n")
            << c.what;
        // A refused file must leave nothing half loaded, even when the damage comes after records
        // that were read successfully.
        EXPECT_FALSE(ctx->loaded) << c.what;
        EXPECT_EQ(ctx->unit_count, 0) << c.what;
    }
}

TEST_F(OptDeps, MinimalFileWithTheRightDigestLoads)
{
    OptDepsWriter w;
    w.header({1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    w.add(OptDepsRecord('L').text("work").text("/w"));
    w.add(OptDepsRecord('X').text("k").text("").text("").num(1));
    std::string out;
    EXPECT_EQ(parse(w, w.bytes(), &out), 1) << out;
    /* The same records under other seeds and seed layouts. */
    for (unsigned char len : {0, 7, 13})
        for (unsigned char pos : {0, 3, 250}) {
            optdeps_clear_context(ctx);
            w.seed_len_byte = len;
            w.seed_pos_byte = pos;
            // Gives each of the nine combinations its own seed. With len 7 and pos 3 it is
            // 0x01020304 * 8 + 3 = 0x08101823.
            w.seed = 0x01020304u * (len + 1) + pos;
            EXPECT_EQ(parse(w, w.bytes(), &out), 1) << (int)len << " " << (int)pos << out;
        }
}

// The callback has no context argument, so what it sees is gathered here as text: the last name, a
// colon, the texts each followed by a comma, then the three flags. A null pointer shows as a dash.
std::vector<std::string> groups_seen;
void note_group(const char *last, char **texts, int count, int upper, int is_8192, int is_8)
{
    std::string s = std::string(last ? last : "-") + ":";
    for (int i = 0; i < count; i++)
        s += std::string(texts[i] ? texts[i] : "-") + ",";
    groups_seen.push_back(s + std::to_string(upper) + std::to_string(is_8192) +
                          std::to_string(is_8));
}

TEST_F(OptDeps, GroupRecordsGoToTheCallback)
{
    OptDepsWriter w;
    w.header({1, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0});
    w.add(OptDepsRecord('L').text("work").text("/w"));
    w.add(OptDepsRecord('X').text("k").text("").text("").num(1));
    w.add(OptDepsRecord('G').num(8192).num(2).text("a").text("b").text("after").text("last"));
    w.add(OptDepsRecord('g').num(8).num(0).text("").text("z"));
    groups_seen.clear();
    optdeps_set_group_callback(note_group);
    std::string out;
    EXPECT_EQ(parse(w, w.bytes(), &out), 1) << out;
    // Reset before the comparison, so that files parsed by later tests do not reach note_group.
    optdeps_set_group_callback(nullptr);
    // The first record lists a and b but they arrive reversed, with "after" behind them; 110 means
    // upper case and 8192. The second has no counted texts, its empty one arrives as null, and 001
    // means lower case and 8.
    EXPECT_EQ(groups_seen, (std::vector<std::string>{"last:b,a,after,110", "z:-,001"}));
}

TEST(OptDepsNames, GeneratedNames)
{
    // The names are six digits in base 32 with the lowest first: 33 is 1 + 1 * 32, hence 110000,
    // and 31 is the digit z. Six digits hold 30 bits, so 0xffffffff fills them all with z and its
    // top two bits do not show.
    struct {
        uint32_t number;
        const char *name;
    } cases[] = {{0, "hdtune000000"},
                 {33, "hdtune110000"},
                 {31, "hdtunez00000"},
                 {32u * 32 * 32 * 32 * 32 * 31, "hdtune00000z"},
                 {0xffffffffu, "hdtunezzzzzz"}};
    for (auto &c : cases)
        EXPECT_STREQ(optdeps_generated_name(c.number), c.name) << c.number;
}

TEST(OptDepsNames, InstallationToken)
{
    set_install_dir("/opt/tarvenix/bin");
    char *p = optdeps_token_to_path("__corvel/lib/x");
    EXPECT_STREQ(p, "/opt/tarvenix/lib/x");
    char *t = optdeps_path_to_token(p);
    EXPECT_STREQ(t, "__corvel/lib/x");
    optdesign_free(p);
    optdesign_free(t);
    // The token counts just when a slash follows it. The other texts come back unchanged, yet
    // still as strings that the caller must free.
    for (const char *same : {"__corvel", "__corvelx/y", "/elsewhere/lib"}) {
        char *q = optdeps_token_to_path(same);
        EXPECT_STREQ(q, same);
        optdesign_free(q);
    }
    // The directory must match up to the end of a path component: /opt/tarvenixy begins with the
    // same characters but is another directory.
    char *q = optdeps_path_to_token("/opt/tarvenixy/lib");
    EXPECT_STREQ(q, "/opt/tarvenixy/lib");
    optdesign_free(q);
}

TEST(OptDepsChecks, TopLevelSplit)
{
    struct {
        const char *text;
        int ok;
        const char *library, *unit, *secondary;
        // Each text holds three lengths, then the library, the unit, the secondary and a flag. "4
        // 3 0 work top 1" takes four characters, then three, then no secondary, and 1 as the flag.
        // The separator may be another character, as the semicolons show. Lengths that are
        // negative, too large or beyond the text are refused, and so is a missing flag.
        int flag;
    } cases[] = {
        {"4 3 0 work top 1", 1, "work", "top", nullptr, 1},
        {"3 3 3 lib ent rtl 0", 1, "lib", "ent", "rtl", 0},
        {"4 3 0 work;top;7", 1, "work", "top", nullptr, 7},
        {"9 3 0 work top 1", 0, nullptr, nullptr, nullptr, 0},
        {"4 3", 0, nullptr, nullptr, nullptr, 0},
        {"-1 3 0 work top 1", 0, nullptr, nullptr, nullptr, 0},
        {"99999999999 3 0 x", 0, nullptr, nullptr, nullptr, 0},
        {"4 3 0 work top ", 0, nullptr, nullptr, nullptr, 0},
    };
    for (auto &c : cases) {
        std::string buffer = c.text;
        // The secondary starts as a text, so that a null afterwards proves that the parser stored
        // it for the length 0.
        char *lib = nullptr, *unit = nullptr, *sec = (char *)"unset";
        int flag = -1;
        int ok = optdeps_parse_top_level(&buffer[0], &lib, &unit, &sec, &flag);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (!ok || !c.ok)
            continue;
        EXPECT_STREQ(lib, c.library) << c.text;
        EXPECT_STREQ(unit, c.unit) << c.text;
        EXPECT_STREQ(sec, c.secondary) << c.text;
        EXPECT_EQ(flag, c.flag) << c.text;
    }
}

TEST(OptDepsChecks, PowerAwareOptions)
{
    EXPECT_TRUE(optdeps_uses_power_aware("-O5 -pa_upf top.upf"));
    EXPECT_TRUE(optdeps_uses_power_aware("-pa_cfg x"));
    // The option needs a value after it; standing alone at the end it does not count, and neither
    // does a null option text.
    EXPECT_FALSE(optdeps_uses_power_aware("-pa_upf"));
    EXPECT_FALSE(optdeps_uses_power_aware(nullptr));
}

} // namespace
