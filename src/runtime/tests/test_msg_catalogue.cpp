// The built-in catalogue: every row of the data file reaches the Tcl array
// unchanged, walks run in number order, the package's plug-in calls, and a
// scan of the sources: every message that the code emits is named by its
// row, and the row's printf conversions match the arguments of the call.
#include "msg.h"
#include "msg_tcl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fsys = std::filesystem;

// One data line of the catalogue, split at its tabs. The name already carries the MSGNO_ prefix
// and the last two texts have their escapes resolved, so a Row compares directly with a
// MessageRecord and with the names found in the sources.
struct Row {
    int number;
    std::string name;
    int severity;
    int group;
    int flags;
    std::string attribute;
    std::string format;
    std::string description;
};

std::string source_dir()
{
    return KVO_SOURCE_DIR;
}

std::string unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        out += c == 'n' ? std::string("\r\n") : c == 't' ? std::string("\t") : std::string(1, c);
    }
    return out;
}

// Keys the rows by number, so that iterating the map gives ascending order, which the walk test
// relies on. An unknown severity word makes at() throw, and a number field without digits makes
// stoi throw, so a bad row ends the test that reads it.
std::map<int, Row> read_rows()
{
    std::map<int, Row> rows;
    std::ifstream in(source_dir() + "/src/runtime/base/msg_catalogue.tsv");
    std::string line;
    const std::map<std::string, int> severities = {
        {"Note", 0}, {"Warning", 1}, {"Error", 2}, {"Fatal", 3}, {"INTERNAL ERROR", 4}};
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '\t'))
            f.push_back(field);
        // getline yields no field after a final tab: "a\tb\t" gives two fields, not three. Adding
        // the empty one keeps a row with an empty description at eight fields.
        if (line.back() == '\t')
            f.push_back("");
        // Reports the line but goes on with the next one; the continue below keeps f[7] from being
        // read in a row that is too short.
        EXPECT_EQ(f.size(), 8u) << line;
        if (f.size() != 8)
            continue;
        Row r{std::stoi(f[0]), "MSGNO_" + f[1], severities.at(f[2]),
              std::stoi(f[3]), std::stoi(f[4]), f[5],
              unescape(f[6]),  unescape(f[7])};
        rows[r.number] = r;
    }
    return rows;
}

/* The conversions of a printf format, one kind a conversion ('*' for a
** width or precision taken from the arguments). */
std::vector<std::string> conversions(const std::string &format)
{
    std::vector<std::string> kinds;
    for (size_t i = 0; i < format.size(); i++) {
        if (format[i] != '%')
            continue;
        size_t j = i + 1;
        while (j < format.size() && strchr("-+ #0", format[j]))
            j++;
        // Serves both the width and the precision. A star consumes an argument of its own, so it
        // counts as a separate kind; digits consume none and are passed over.
        auto width = [&] {
            if (j < format.size() && format[j] == '*') {
                kinds.push_back("*");
                j++;
            }
            while (j < format.size() && isdigit(static_cast<unsigned char>(format[j])))
                j++;
        };
        width();
        if (j < format.size() && format[j] == '.') {
            j++;
            width();
        }
        std::string length;
        // The longer lengths stand before their one-letter beginnings. With "l" tried first, %lld
        // would stop after one l and take the second l for the conversion letter.
        for (const char *l : {"hh", "ll", "I64", "h", "l", "L", "j", "z", "t"}) {
            if (format.compare(j, strlen(l), l) == 0) {
                length = l;
                j += strlen(l);
                break;
            }
        }
        // The format ended inside a conversion, so there is no letter to record and nothing left
        // to scan.
        if (j >= format.size())
            break;
        char c = format[j];
        // Continues the outer scan from the conversion letter. For %% this also steps over the
        // second percent sign, which would otherwise start a conversion.
        i = j;
        if (c == '%')
            continue;
        // Letters that take the same argument type are folded together: i into d, o, x and X into
        // u, the floating ones into f. Thus %-08lx loses its flags and width, keeps the length l,
        // and is recorded as "lu".
        if (c == 'i')
            c = 'd';
        if (strchr("oxX", c))
            c = 'u';
        if (strchr("eEfFgGaA", c))
            c = 'f';
        kinds.push_back(length + c);
    }
    return kinds;
}

/* The environment as the programs keep it: through Tcl's env array, which
** also sets the process environment. */
void set_env(const char *name, const char *value)
{
    // A null value unsets the variable. The result of the Tcl call is not looked at, so unsetting
    // a name that was not set passes quietly.
    Tcl_Interp *interp = msgTCLinterp();
    if (value)
        Tcl_SetVar2(interp, "env", name, value, TCL_GLOBAL_ONLY);
    else
        Tcl_UnsetVar2(interp, "env", name, TCL_GLOBAL_ONLY);
}

// The rows are read afresh for each test, but what a test does to the catalogue in the interpreter
// stays for the tests after it in the same process. That makes the order of the tests below
// matter.
class MsgCatalogue : public testing::Test {
protected:
    void SetUp() override
    {
        msg_init(TOOL_NONE);
        rows = read_rows();
    }
    std::map<int, Row> rows;
};

TEST_F(MsgCatalogue, EveryRowLoadsUnchanged)
{
    // Stops here if the data file could not be opened or lost most of its rows; the loop would
    // otherwise pass with nothing to compare.
    ASSERT_GT(rows.size(), 90u);
    for (const auto &[number, row] : rows) {
        MessageRecord *r = msgTCLlookup(number);
        ASSERT_NE(r, nullptr) << number;
        EXPECT_EQ(r->number, number);
        // The std::string on one side makes this a comparison of contents, not of pointers. The
        // same holds for the attribute and the description.
        EXPECT_EQ(r->text, row.format) << number;
        EXPECT_EQ(r->attribute, row.attribute) << number;
        EXPECT_EQ(r->severity, row.severity) << number;
        EXPECT_EQ(r->group, row.group) << number;
        EXPECT_EQ(r->flags, row.flags) << number;
        const char *description = msgTCLdescription(number);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(description, row.description) << number;
        // What hdmsg's check asks of every entry.
        const std::string &f = row.format;
        // A format has to end in CR LF, or in %s so that the argument can supply the line end. The
        // size test comes first because f.size() - 2 would wrap around for a shorter text.
        EXPECT_TRUE(f.size() >= 2 && (f.compare(f.size() - 2, 2, "\r\n") == 0 ||
                                      f.compare(f.size() - 2, 2, "%s") == 0))
            << number;
    }
    // Called after the loop, when the description pointers handed out in it are no longer used.
    msgTCLfreeDescriptions();
    // The rows that later programs rely on.
    for (int n : {3, 4, 5, 7, 8, 9, 21, 52, 53, 101, 119, 135, 155, 156, 3194, 3195, 3445})
        EXPECT_TRUE(rows.count(n)) << n;
}

TEST_F(MsgCatalogue, ListReadsBackAsPairs)
{
    int count = 0;
    const char **elements = nullptr;
    // With a null interpreter a malformed list leaves no message, just a code other than TCL_OK.
    // Each row contributes a key and a value, hence twice as many elements as rows: 100 rows would
    // give 200.
    ASSERT_EQ(Tcl_SplitList(nullptr, msgTCL_catalogue_text, &count, &elements), TCL_OK);
    EXPECT_EQ(static_cast<size_t>(count), 2 * rows.size());
    EXPECT_STREQ(elements[0], "en ::kvo 1");
    // Tcl_SplitList puts the pointers and the strings in one block, so this single call releases
    // both.
    Tcl_Free(reinterpret_cast<char *>(elements));
}

// Shared by the tests that walk the catalogue, because the callback receives the record and no
// context pointer. It has to be cleared before each walk, or the numbers of the last walk would
// still be in it.
std::vector<int> visited;
void collect(MessageRecord *record)
{
    visited.push_back(record->number);
}

TEST_F(MsgCatalogue, WalkVisitsEveryMessageInAscendingOrder)
{
    visited.clear();
    msgTCLforEach(collect);
    // Equal sizes are required before the pairwise comparison, so that the row iterator cannot run
    // past the end of the map. Since the map is sorted by number, equality at each position proves
    // the ascending order.
    ASSERT_EQ(visited.size(), rows.size());
    auto row = rows.begin();
    for (size_t i = 0; i < visited.size(); i++, ++row)
        EXPECT_EQ(visited[i], row->first);
    // Changes made in a walk hold for every message afterwards.
    msg_suppress(7, 0);
    // Message 7 must be seen as suppressed first; without this the checks after the unsuppress of
    // "all" would pass even if the setting did nothing.
    ASSERT_TRUE(msg_is_suppressed(7));
    ASSERT_EQ(msg_apply_setting(MSG_SET_UNSUPPRESS, "all", 0), 0);
    EXPECT_FALSE(msg_is_suppressed(7));
    for (const auto &r : rows)
        EXPECT_FALSE(msg_is_suppressed(r.first)) << r.first;
}

TEST_F(MsgCatalogue, EntryPointArguments)
{
    // Both calls have to fail with TCL_ERROR and leave their text as the interpreter's result: one
    // for missing arguments, the other for updating number 11408, which has no message.
    Tcl_Interp *interp = msgTCLinterp();
    EXPECT_EQ(Tcl_Eval(interp, "msgTCLentryPoint"), TCL_ERROR);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "wrong # args: should be \"msgTCLentryPoint n1 n2\"");
    EXPECT_EQ(Tcl_Eval(interp, "namespace eval ::kvo {::kvomsgcat::mcupdate en 11408 0 0 0}"),
              TCL_ERROR);
    EXPECT_NE(std::string(Tcl_GetStringResult(interp)).find("does not exist to update."),
              std::string::npos);
}

/* Call sites: the functions whose arguments follow a catalogue number,
** with the position of the number and of the first argument (-1 when the
** arguments come as a va_list). */
struct CallForm {
    const char *name;
    // Both positions count from zero. For msg_format_ctx with 2 and 4, args[2] is the number and
    // args[4] the first value for the format; what lies between is not checked.
    int number_at;
    int arguments_at;
};

// The scan sees calls of the functions named here and no others, so a new function that takes a
// message number needs a row here to be covered.
const CallForm call_forms[] = {
    {"msg_emit", 0, 2},
    {"msg_format", 0, 2},
    {"msg_format_limited", 0, 4},
    {"msg_format_ctx", 2, 4},
    {"msg_emit_va", 0, -1},
    {"msg_format_va", 0, -1},
    {"msg_format_limited_va", 0, -1},
    {"msg_format_raw", 0, -1},
    {"msg_print_via", 4, -1},
    {"kvoarReport", 0, 2},
    {"report_into", 1, 2},
    {"pool_message_hook", 0, 2},
    {"log_message", 0, 2},
    {"log_format", 0, 2},
    {"msgTCLlookup", 0, -1},
    {"kvoarEmit", 0, 2},
};

/* The arguments of the call whose '(' is at open, split at top-level
** commas; comments and literals are skipped. */
std::vector<std::string> call_arguments(const std::string &text, size_t open)
{
    // The caller strips comments beforehand, so just literals need care here. (MSGNO_X, 0, f(a,
    // b), "c,d") gives four entries, since the comma inside f is at depth 2 and the quoted one is
    // copied with its literal. An empty pair of parentheses gives one empty entry.
    std::vector<std::string> args;
    std::string current;
    int depth = 0;
    for (size_t i = open; i < text.size(); i++) {
        char c = text[i];
        if (c == '"' || c == '\'') {
            size_t j = i + 1;
            // Steps over an escaped character as a pair, so that \" does not end the literal.
            while (j < text.size() && text[j] != c)
                j += text[j] == '\\' ? 2 : 1;
            current += text.substr(i, j - i + 1);
            i = j;
            continue;
        }
        if (c == '(' || c == '[' || c == '{') {
            if (depth++ == 0)
                continue;
        } else if (c == ')' || c == ']' || c == '}') {
            if (--depth == 0) {
                args.push_back(current);
                return args;
            }
        } else if (c == ',' && depth == 1) {
            args.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    // The bracket was not closed before the end of the text. The empty list fails the caller's
    // size test, and the place is skipped.
    return {};
}

std::string trimmed(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t\r\n");
    size_t b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Literals are copied whole, so a // inside a string, as in a URL, does not start a comment. A
// line comment leaves its newline behind, which keeps the lines apart.
std::string without_comments(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '"' || text[i] == '\'') {
            char q = text[i];
            size_t j = i + 1;
            // A literal also stops at the end of its line, so that an unpaired quote, such as a
            // digit separator, does not swallow the lines after it.
            while (j < text.size() && text[j] != q && text[j] != '\n')
                j += text[j] == '\\' ? 2 : 1;
            out += text.substr(i, j - i + 1);
            i = j;
        } else if (text.compare(i, 2, "//") == 0) {
            i = text.find('\n', i);
            if (i == std::string::npos)
                break;
            out += '\n';
        } else if (text.compare(i, 2, "/*") == 0) {
            i = text.find("*/", i + 2);
            if (i == std::string::npos)
                break;
            // Leaves i on the closing slash; the loop's own increment then moves past it.
            i++;
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST_F(MsgCatalogue, EveryEmittedMessageIsNamedByItsRow)
{
    std::map<std::string, int> by_name;
    for (const auto &[number, row] : rows)
        by_name[row.name] = number;
    int calls = 0;
    for (const char *top : {"src", "jtag", "dsp", "ddb"}) {
        fsys::path dir = fsys::path(source_dir()) / top;
        // A tree without one of these directories is accepted; the count of calls at the end
        // guards against a scan that found nothing.
        if (!fsys::exists(dir))
            continue;
        for (const auto &entry : fsys::recursive_directory_iterator(dir)) {
            const fsys::path &p = entry.path();
            std::string ext = p.extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c"))
                continue;
            if (p.string().find("/tests/") != std::string::npos)
                continue; // tests emit unknown numbers on purpose
            std::ifstream in(p);
            std::string text = without_comments(
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
            for (const CallForm &form : call_forms) {
                std::string name = form.name;
                for (size_t at = text.find(name); at != std::string::npos;
                     at = text.find(name, at + 1)) {
                    // Accepts the name as a whole identifier. The character before it must not
                    // belong to a name, and the next one that is not blank must be the bracket:
                    // msg_emit is also found in msg_emit_va, but there an underscore follows and
                    // the place is skipped.
                    bool starts = at == 0 || !(isalnum(static_cast<unsigned char>(text[at - 1])) ||
                                               text[at - 1] == '_');
                    size_t open = text.find_first_not_of(" \t\n", at + name.size());
                    if (!starts || open == std::string::npos || text[open] != '(')
                        continue;
                    std::vector<std::string> args = call_arguments(text, open);
                    if (static_cast<int>(args.size()) <= form.number_at)
                        continue;
                    std::string number = trimmed(args[form.number_at]);
                    std::string where = p.string() + ": " + name + "(" + number + ", ...)";
                    // An empty argument, from a call without arguments, is allowed here and
                    // dropped by the prefix test below. A number written as digits is reported,
                    // since it would escape the check by name.
                    EXPECT_TRUE(number.empty() || !isdigit(static_cast<unsigned char>(number[0])))
                        << where << ": a literal message number";
                    if (number.compare(0, 6, "MSGNO_") != 0)
                        continue; // a declaration or a number passed on
                    calls++;
                    ASSERT_TRUE(by_name.count(number)) << where << ": no catalogue row";
                    int n = by_name[number];
                    if (form.arguments_at < 0)
                        continue;
                    std::vector<std::string> kinds = conversions(rows[n].format);
                    // For msg_emit(MSGNO_X, 0, a, b) there are four arguments and the values start
                    // at 2, so two are passed and the format needs two kinds. A star in the format
                    // counts as one of them.
                    size_t passed = args.size() - form.arguments_at;
                    EXPECT_EQ(passed, kinds.size()) << where << ": " << rows[n].format;
                    for (size_t i = 0; i < passed && i < kinds.size(); i++) {
                        std::string a = trimmed(args[form.arguments_at + i]);
                        // The source text does not show the type of a variable, so just the plain
                        // cases are judged: a quoted text must meet %s, and a value starting with
                        // a digit must not.
                        bool literal_text = !a.empty() && a[0] == '"';
                        bool literal_number =
                            !a.empty() && isdigit(static_cast<unsigned char>(a[0]));
                        bool text_kind = kinds[i] == "s";
                        EXPECT_FALSE(literal_text && !text_kind) << where << " argument " << i;
                        EXPECT_FALSE(literal_number && text_kind) << where << " argument " << i;
                    }
                }
            }
        }
    }
    EXPECT_GT(calls, 10); // the scan found the runtime's own calls
}

// These two replace the catalogue in the interpreter: kept last.
/* A message file of the plug-in: set in a safe interpreter that offers
** only the message setters. */
TEST_F(MsgCatalogue, PluginCatalogueFromSafeMessageFiles)
{
    // The process number in the name keeps test runs going on at the same time out of each other's
    // directories.
    fsys::path home = fsys::temp_directory_path() / ("kvo_ams_" + std::to_string(getpid()));
    fsys::create_directories(home / "messages");
    {
        // The inner braces close the stream, which puts the text on disk before the loader reads
        // it. One line uses the short command and the other its full namespace path, so both
        // spellings are tried.
        std::ofstream f(home / "messages" / "en.msg");
        f << "mcsetAMBRIX wendro 17 \"Plug-in text %s.\\r\\n\" \"Long.\\r\\n\"\n"
          << "::kvomsgcat::mcsetAMBRIX hdarun 18 \"Other.\\r\\n\" {}\n";
    }
    {
        std::ofstream f(home / "messages" / "en_us.msg");
        f << "mcsetAMBRIX wendro 19 {x} {}\nexec touch " << (home / "pwned").string() << "\n";
    }
    set_env("PQN_AMS_HOME", home.c_str());
    // en_us.msg runs first and fails at exec: nothing of the system is reachable.
    EXPECT_EQ(msgTCLloadAmbrix(), 0);
    // The file would be there if the exec line had run.
    EXPECT_FALSE(fsys::exists(home / "pwned"));
    // With the failing file gone, en.msg alone is left and the load succeeds.
    fsys::remove(home / "messages" / "en_us.msg");
    ASSERT_EQ(msgTCLloadAmbrix(), 1);
    MessageRecord *r = msgTCLlookupAmbrix("wendro", 17);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->text, "Plug-in text %s.\r\n");
    EXPECT_STREQ(msgTCLdescriptionAmbrix("wendro", 17), "Long.\r\n");
    // Number 18 was set for hdarun, so asking for it under wendro finds nothing: the tool name is
    // part of the key.
    EXPECT_EQ(msgTCLlookupAmbrix("wendro", 18), nullptr);
    EXPECT_EQ(msgTCLlookup(7), nullptr); // the array now holds only the plug-in's messages
    visited.clear();
    // A null tool name visits the messages of both tools, 17 and 18; naming hdarun below leaves 18
    // alone.
    msgTCLforEachAmbrix(collect, nullptr);
    EXPECT_EQ(visited.size(), 2u);
    visited.clear();
    msgTCLforEachAmbrix(collect, "hdarun");
    EXPECT_EQ(visited, std::vector<int>{18});
    msgTCLfreeDescriptions();
    fsys::remove_all(home);
    set_env("PQN_AMS_HOME", nullptr);
}

/* With the array empty, lookups fall back to the message files of the
** installation; a file's format for a built-in number must keep the
** built-in conversions. */
TEST_F(MsgCatalogue, FallbackFilesKeepBuiltInConversions)
{
    fsys::path root = fsys::temp_directory_path() / ("kvo_corvel_" + std::to_string(getpid()));
    // CORVEL will point at bin, while the message files lie beside it in messages, so the lookup
    // has to go up one level from the variable's value.
    fsys::create_directories(root / "bin");
    fsys::create_directories(root / "messages");
    {
        std::ofstream f(root / "messages" / "en.msg");
        // Row 7 keeps the conversions of the built-in format and is accepted with its new wording.
        // Row 9 has a %d in first place and is refused. Row 11000 is accepted with its %d.
        f << "mcset en 7 \"Open %s %s %s.\\r\\n\" {} {} 0 0 2\n"
          << "mcset en 9 \"Write %d %s.\\r\\n\" {} {} 0 0 3\n"
          << "mcset en 11000 \"New %d.\\r\\n\" {} {} 0 0 1\n";
    }
    set_env("PQN_AMS_HOME", nullptr);
    set_env("CORVEL", (root / "bin").c_str());
    ASSERT_EQ(msgTCLloadAmbrix(), 1); // empties the array, reads no file
    MessageRecord *r = msgTCLlookup(7);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->text, "Open %s %s %s.\r\n");
    EXPECT_EQ(msgTCLlookup(9), nullptr); // %d where the built-in row has %s: dropped
    ASSERT_NE(msgTCLlookup(11000), nullptr);
    fsys::remove_all(root);
    set_env("CORVEL", nullptr);
}

TEST(CatalogueConversions, Kinds)
{
    // Eight percent groups give eight kinds: %% adds none, while %*d adds two, the star and the d.
    // %5.2f shows that digits in the width and the precision add nothing.
    EXPECT_EQ(conversions("%s(%d): %5.2f %lu %% %*d %-08lx %c"),
              (std::vector<std::string>{"s", "d", "f", "lu", "*", "d", "lu", "c"}));
}

} // namespace
