// Numbered messages: exact lines on standard output and standard error,
// the error count, settings, repeat limits and the lookup cache, all
// through the real embedded catalogue.
#include "msg.h"
#include "msg_tcl.h"
#include "dstr.h"
#include "pool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

struct Output {
    std::string out;
    std::string err;
    // The change in msg_error_count during the call, not its total, so errors of earlier tests do
    // not matter.
    int errors;
};

// Runs the given code with both streams captured. The framework allows one capture per stream at a
// time, so calls must not be nested, and code under it must not capture output itself.
Output run(const std::function<void()> &emit)
{
    int before = msg_error_count;
    CaptureStdout();
    CaptureStderr();
    emit();
    Output o;
    o.out = GetCapturedStdout();
    o.err = GetCapturedStderr();
    o.errors = msg_error_count - before;
    return o;
}

/* A catalogue row that the tests need and no program emits: set in the
** Tcl array through the package's own mcset. */
void add_row(int number, const char *format, int flags, int group, int severity)
{
    // The row goes into the interpreter that the message system itself uses and stays there for
    // later tests. Callers therefore pick numbers that no other test relies on.
    Tcl_Interp *interp = msgTCLinterp();
    Tcl_Obj *words[] = {Tcl_NewStringObj("namespace", -1), Tcl_NewStringObj("eval", -1),
                        Tcl_NewStringObj("::kvo", -1), nullptr};
    Tcl_Obj *set[] = {Tcl_NewStringObj("::kvomsgcat::mcset", -1),
                      Tcl_NewStringObj("en", -1),
                      Tcl_NewIntObj(number),
                      Tcl_NewStringObj(format, -1),
                      Tcl_NewStringObj("", -1),
                      Tcl_NewStringObj("", -1),
                      Tcl_NewIntObj(flags),
                      Tcl_NewIntObj(group),
                      Tcl_NewIntObj(severity)};
    // The call is built as a list object, so Tcl takes its nine elements as nine words and a
    // format with spaces or percent signs needs no quoting.
    words[3] = Tcl_NewListObj(9, set);
    // New Tcl objects start with a count of zero, and evaluation may take and drop references.
    // Holding one here keeps the words alive until the matching release below.
    for (Tcl_Obj *w : words)
        Tcl_IncrRefCount(w);
    ASSERT_EQ(Tcl_EvalObjv(interp, 4, words, TCL_EVAL_GLOBAL), TCL_OK)
        << Tcl_GetStringResult(interp);
    for (Tcl_Obj *w : words)
        Tcl_DecrRefCount(w);
}

class Msg : public testing::Test {
protected:
    // Tests that switch to another tool rely on this to bring back the "hdrules" prefix for the
    // next one.
    void SetUp() override { msg_init(TOOL_HDRULES); }
};

TEST_F(Msg, EmittedLines)
{
    // Shared by two rows that differ in routing. Sent as fatal, the text goes to standard error
    // without a severity word; with MSGF_NO_FATAL_ROUTING it goes to standard output and starts
    // with "** Fatal: ".
    const char *oom = "****** Memory allocation failure. *****\n"
                      "Attempting to allocate 100 bytes\n"
                      "Please check your system for available memory and swap space.\n";
    // The emission is stored as a function because it must run after msg_init has set the row's
    // tool and while both streams are captured.
    struct Case {
        const char *what;
        int tool;
        std::function<void()> emit;
        std::string out;
        std::string err;
        int errors;
    } cases[] = {
        {"error with prefix", TOOL_HDRULES, [] { msg_emit(7, 0, "ini", "x.ini", "read"); },
         "** Error: (hdrules-7) Failed to open ini file \"x.ini\" in read mode.\n", "", 1},
        {"group word", TOOL_HDANNOT, [] { msg_emit(3195, 0); },
         "** Error: (hdannot-SDF-3195) Empty delay scale specification.\n", "", 1},
        {"no tool word", TOOL_NONE, [] { msg_emit(52, 0, 12); },
         "** Warning: (52) Unknown message number: 12.\n", "", 0},
        {"note", TOOL_HDLIST, [] { msg_emit(59, 0, "u"); },
         "** Note: (hdlist-59) Design unit 'u' has been recompiled.\n", "", 0},
        {"also on stdout: twice", TOOL_HDNEW, [] { msg_emit(34, MSGF_STDOUT, "/l"); },
         "** Warning: (hdnew-34) Library already exists at \"/l\".\n"
         "** Warning: (hdnew-34) Library already exists at \"/l\".\n",
         "", 0},
        {"stdout only: once", TOOL_HDNEW, [] { msg_emit(34, MSGF_STDOUT_ONLY, "/l"); },
         "** Warning: (hdnew-34) Library already exists at \"/l\".\n", "", 0},
        {"no severity part", TOOL_HDNEW, [] { msg_emit(34, MSGF_NO_SEVERITY, "/l"); },
         "(hdnew-34) Library already exists at \"/l\".\n", "", 0},
        {"no prefix", TOOL_HDNEW, [] { msg_emit(34, MSGF_NO_PREFIX, "/l"); },
         "** Warning: Library already exists at \"/l\".\n", "", 0},
        {"trimmed", TOOL_HDNEW, [] { msg_emit(34, MSGF_TRIM, "/l"); },
         "** Warning: (hdnew-34) Library already exists at \"/l\".", "", 0},
        {"forced warning with system error", TOOL_HDERASE,
         [] {
             // Set right before the emission, since the capture calls made earlier may change
             // errno. Message 31 is normally an error; forced to a warning it prints as one and
             // adds nothing to the count.
             errno = ENOENT;
             msg_emit(31, MSGF_AS_WARNING | MSGF_SYSERR, "f");
         },
         "** Warning: (hderase-31) Unable to unlink file \"f\".\n"
         "No such file or directory. (errno = ENOENT)\n",
         "", 0},
        {"system error flag without errno", TOOL_HDERASE,
         [] {
             // With errno at zero the flag adds no second line, and the message keeps its own
             // severity and is counted.
             errno = 0;
             msg_emit(31, MSGF_SYSERR, "f");
         },
         "** Error: (hderase-31) Unable to unlink file \"f\".\n", "", 1},
        {"forced error counts", TOOL_HDBIND,
         [] { msg_emit(20, MSGF_AS_NOTE | MSGF_AS_ERROR, "access", "d"); },
         "** Note: (hdbind-20) Cannot access file \"d\".\n", "", 0},
        {"fatal goes to stderr", TOOL_HDRULES, [] { msg_emit(4, 0x101, 100ul); }, "",
         std::string("(hdrules-4) ") + oom, 1},
        {"fatal printed the ordinary way", TOOL_HDRULES,
         [] { msg_emit(4, MSGF_NO_FATAL_ROUTING, 100ul); },
         std::string("** Fatal: (hdrules-4) ") + oom, "", 1},
        {"internal error without prefix", TOOL_HDLIST,
         [] { msg_emit(8174, MSGF_NO_PREFIX, "/lib", "u"); }, "",
         "Unknown design unit kind: /lib.u.\n", 1},
        {"unknown number prints nothing", TOOL_HDRULES, [] { msg_emit(11408, 0); }, "", "", 0},
        {"multi-line text ends lines in LF", TOOL_NONE, [] { msg_emit(3391, 0, 9000ul, 4000ul); },
         "** Warning: (3391) Requested memory 9000 Mbytes exceeds physical memory 4000 Mbytes.\n"
         "The simulator may cause significant paging to disk to occur during a run.\n",
         "", 0},
    };
    for (const Case &c : cases) {
        // Replaces the tool set by SetUp, so each row's prefix follows its own tool.
        msg_init(c.tool);
        Output o = run(c.emit);
        EXPECT_EQ(o.out, c.out) << c.what;
        EXPECT_EQ(o.err, c.err) << c.what;
        EXPECT_EQ(o.errors, c.errors) << c.what;
    }
}

TEST_F(Msg, SuppressedErrorNeitherPrintsNorCounts)
{
    // Suppression acts on formatting as well as printing: msg_format gives a null pointer while it
    // lasts, which callers must be ready for. The same call works again after msg_unsuppress.
    ASSERT_EQ(msg_suppress(10, 0), 0);
    Output o = run([] { msg_emit(10, 0, "x", "y"); });
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.errors, 0);
    EXPECT_EQ(msg_format(10, 0, "x", "y"), nullptr);
    ASSERT_EQ(msg_unsuppress(10), 0);
    EXPECT_STREQ(msg_format(10, 0, "x", "y"),
                 "** Error: (hdrules-10) Problem closing x file \"y\".\n");
}

TEST_F(Msg, FormattingForms)
{
    // The severity pointer may be null, and -1 sets no limit. The two flags take off the severity
    // word and the line end.
    EXPECT_STREQ(msg_format_limited(7, nullptr, MSGF_NO_SEVERITY | MSGF_TRIM, -1, "a", "b", "c"),
                 "(hdrules-7) Failed to open a file \"b\" in c mode.");
    // Message 7 is an error, and the limit lowers it to a warning. The severity passed back is the
    // lowered one, matching the printed word.
    int severity = -1;
    EXPECT_STREQ(msg_format_limited(7, &severity, 0, MSG_WARNING, "a", "b", "c"),
                 "** Warning: (hdrules-7) Failed to open a file \"b\" in c mode.\n");
    EXPECT_EQ(severity, MSG_WARNING);
    StrBuf raw;
    dstr_init(&raw, nullptr, nullptr, nullptr);
    // The raw form adds the prefix but leaves the %s places unfilled. A number without a catalogue
    // row, such as 12000, is answered with 1.
    EXPECT_EQ(msg_format_raw(7, 0, &raw), 0);
    EXPECT_STREQ(raw.text, "** Error: (hdrules-7) Failed to open %s file \"%s\" in %s mode.\n");
    EXPECT_EQ(msg_format_raw(12000, 0, &raw), 1);
    msg_format_severity(7, MSGF_AS_NOTE, &raw);
    EXPECT_STREQ(raw.text, "Note");
    dstr_free(&raw);
    EXPECT_STREQ(msg_prefix_of(3195), "(hdrules-SDF-3195) ");
    EXPECT_STREQ(msg_prefix_of(11408), "(Message index 11408) ");
    // An argument that points into the shared buffer survives the next format.
    const char *first = msg_format(1, MSGF_NO_SEVERITY | MSGF_NO_PREFIX, "inner");
    // Two line ends are expected: the inner text already ends in one, and the outer message adds
    // its own.
    EXPECT_STREQ(msg_format(1, 0, first), "** Error: (hdrules-1) inner\n\n");
}

// The tables are probed at their edges: 27 is the last tool word and 4 the last severity, and the
// numbers after them give a marked unknown word, not a null pointer. An errno value without a name
// comes back as its digits.
TEST_F(Msg, Words)
{
    EXPECT_STREQ(msg_tool_word(27), "aid");
    EXPECT_STREQ(msg_tool_word(28), "<UNKNOWN tool>");
    EXPECT_STREQ(msg_group_word(9), "PA");
    EXPECT_STREQ(msg_group_word(13), "<UNKNOWN group>");
    EXPECT_STREQ(msg_severity_word(4), "INTERNAL ERROR");
    EXPECT_STREQ(msg_severity_word(5), "<UNKNOWN level>");
    EXPECT_STREQ(msg_errno_name(ENOENT), "ENOENT");
    EXPECT_STREQ(msg_errno_name(ENAMETOOLONG), "ENAMETOOLONG");
    EXPECT_STREQ(msg_errno_name(999), "999");
    int first = 0, last = 0;
    EXPECT_EQ(msg_user_number_range(5002, &first, &last), 69999);
    EXPECT_EQ(first, 60000);
    // The pointer for the end of the range may be null.
    EXPECT_EQ(msg_user_number_range(1, &first, nullptr), 40000);
}

TEST_F(Msg, ApplySetting)
{
    struct Case {
        int mode;
        const char *text;
        int quiet;
        int failures;
        // Numbers that must be suppressed afterwards. Others are not checked while the setting
        // holds, so a row does not show that nothing else was suppressed.
        std::vector<int> suppressed;
        std::string out;
    } cases[] = {
        {MSG_SET_SUPPRESS, "3195,3194", 0, 0, {3195, 3194}, ""},
        {MSG_SET_SUPPRESS, "3195 TSCALE", 0, 0, {3195}, ""},
        {MSG_SET_SUPPRESS, "TSCALE 3195", 0, 0, {}, ""}, // the tag takes the word after it
        {MSG_SET_SUPPRESS, "TSCALE,3195", 0, 0, {3195}, ""},
        {MSG_SET_SUPPRESS, "11408", 0, 1, {}, "** Warning: (52) Unknown message number: 11408.\n"},
        {MSG_SET_SUPPRESS, "11408", 1, 0, {}, ""},
        {MSG_SET_SUPPRESS, "50001", 0, 0, {}, ""},
        {MSG_SET_SUPPRESS,
         "4",
         0,
         1,
         {},
         "** Warning: (53) Cannot suppress or change severity level of message number 4.\n"},
        {MSG_SET_SUPPRESS, "7 0 10", 0, 2, {7}, "** Warning: (52) Unknown message number: 0.\n"},
        {MSG_SET_SUPPRESS, "-7", 0, 1, {}, ""},
        {MSG_SET_SUPPRESS, "alx", 0, 1, {}, ""},
        {MSG_SET_SUPPRESS, "Gxyz", 0, 1, {}, ""},
        {MSG_SET_SUPPRESS, "Lxyz", 0, 1, {}, ""},
        {MSG_SET_SUPPRESS, "GroupSDFx", 0, 0, {3194, 3195, 3425, 3924}, ""},
        {MSG_SET_WARNING, "warn", 0, 0, {}, ""},
        {MSG_SET_NOTE, "1 2", 0, 1, {}, "** Warning: (52) Unknown message number: 2.\n"},
    };
    // With no tool the warnings read "(52)" and not "(hdrules-52)", as the expected texts require.
    msg_init(TOOL_NONE);
    for (const Case &c : cases) {
        // Starts at a value the call should not give, so a setting that was never applied fails
        // the check.
        int failures = -1;
        Output o = run([&] { failures = msg_apply_setting(c.mode, c.text, c.quiet); });
        EXPECT_EQ(failures, c.failures) << c.text;
        EXPECT_EQ(o.out, c.out) << c.text;
        for (int n : c.suppressed)
            EXPECT_TRUE(msg_is_suppressed(n)) << c.text << " " << n;
        // Rows share one message state, so suppressions are cleared after each. The loop that
        // follows confirms it for the numbers the rows use; otherwise one row's result could pass
        // for the next one's.
        msg_apply_setting(MSG_SET_UNSUPPRESS, "all", 0);
        for (int n : {7, 3194, 3195, 3425, 3924})
            EXPECT_FALSE(msg_is_suppressed(n)) << c.text << " " << n;
    }
    // The last row turned message 1 into a note. Other tests expect it to be an error, so it is
    // put back.
    msg_set_severity(1, MSG_ERROR, 1);
}

// Twelve unknown numbers are given and the work ends at the tenth failure, so 11411 and 11412
// bring no warning.
TEST_F(Msg, FailuresStopAtTen)
{
    msg_init(TOOL_NONE);
    int failures = 0;
    Output o = run([&] {
        failures = msg_apply_setting(MSG_SET_SUPPRESS,
                                     "11401 11402 11403 11404 11405 11406 11407 11408 11409 11410 "
                                     "11411 11412",
                                     0);
    });
    EXPECT_EQ(failures, 10);
    size_t lines = 0;
    // Each warning takes one line, so counting line ends counts warnings.
    for (char ch : o.out)
        lines += ch == '\n';
    EXPECT_EQ(lines, 10u);
}

TEST_F(Msg, LevelAndAllSelections)
{
    ASSERT_EQ(msg_apply_setting(MSG_SET_SUPPRESS, "LevelWarning", 0), 0);
    // Messages 34 and 52 are warnings and 7 is an error, so the level selects its own severity and
    // not those above it.
    EXPECT_TRUE(msg_is_suppressed(34));
    EXPECT_TRUE(msg_is_suppressed(52));
    EXPECT_FALSE(msg_is_suppressed(7));
    StrBuf list;
    dstr_init(&list, nullptr, nullptr, nullptr);
    msg_list_suppressed(&list);
    // The list starts with the lowest numbers and puts commas between them. Only its start is
    // compared, so the full set of warnings need not be written out here.
    EXPECT_EQ(std::string(list.text).substr(0, 8), "6,14,18,");
    ASSERT_EQ(msg_apply_setting(MSG_SET_UNSUPPRESS, "LevelWarning", 0), 0);
    // "all" reaches even protected messages.
    ASSERT_EQ(msg_apply_setting(MSG_SET_SUPPRESS, "ALL", 0), 0);
    EXPECT_TRUE(msg_is_suppressed(4));
    // Message 4 is fatal and refuses to be suppressed by number, but after "ALL" it neither prints
    // nor counts.
    Output o = run([] { msg_emit(4, 0x101, 1ul); });
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.errors, 0);
    ASSERT_EQ(msg_apply_setting(MSG_SET_UNSUPPRESS, "all", 0), 0);
    // Emptied first, so the check holds whether the call below appends or replaces.
    dstr_set(&list, "");
    msg_list_suppressed(&list);
    EXPECT_STREQ(list.text, "");
    dstr_free(&list);
}

TEST_F(Msg, GroupLrmTurnsErrorsIntoSuppressedWarnings)
{
    // The first row is an error without MSG_REC_CHANGEABLE, a kind that msg_suppress refuses by
    // number. The group setting gets round this by making it a warning that counts as set by the
    // user. The second row is already below an error and keeps its severity.
    add_row(9701, "LRM error %d.\r\n", 0, MSG_GROUP_LRM, MSG_ERROR);
    add_row(9702, "LRM note.\r\n", 0, MSG_GROUP_LRM, MSG_NOTE);
    ASSERT_EQ(msg_apply_setting(MSG_SET_SUPPRESS, "GroupLRM", 0), 0);
    EXPECT_EQ(msg_severity_of(9701), MSG_WARNING);
    EXPECT_TRUE(msg_is_user_set(9701));
    EXPECT_TRUE(msg_is_suppressed(9701));
    EXPECT_EQ(msg_severity_of(9702), MSG_NOTE);
    EXPECT_TRUE(msg_is_suppressed(9702));
    ASSERT_EQ(msg_apply_setting(MSG_SET_UNSUPPRESS, "GroupLRM", 0), 0);
    EXPECT_FALSE(msg_is_suppressed(9701));
    // Message 7 is outside the group and shows that the setting did not reach beyond it.
    EXPECT_FALSE(msg_is_suppressed(7));
}

TEST_F(Msg, ProtectedErrorsBecomeChangeableOnceSetByUser)
{
    // The two rows have the same severity and differ in the flag, so the different answers below
    // come from MSG_REC_CHANGEABLE alone.
    add_row(8331, "Protected error %d.\r\n", 0, 0, MSG_ERROR);
    add_row(8332, "Changeable error.\r\n", MSG_REC_CHANGEABLE, 0, MSG_ERROR);
    // With the quiet argument at 0 the refusal is printed as message 53 as well as returned as 1.
    Output o = run([] { EXPECT_EQ(msg_suppress(8331, 0), 1); });
    EXPECT_EQ(o.out, "** Warning: (hdrules-53) Cannot suppress or change severity level of message "
                     "number 8331.\n");
    EXPECT_FALSE(msg_is_suppressed(8331));
    EXPECT_EQ(msg_suppress(8332, 1), 0);
    // The order matters: the severity change marks the message as set by the user, and only then
    // does the suppression refused above succeed.
    EXPECT_EQ(msg_set_severity(8331, MSG_WARNING, 0), 0);
    EXPECT_EQ(msg_suppress(8331, 0), 0);
    EXPECT_TRUE(msg_is_suppressed(8331));
    // Fatal and INTERNAL ERROR stay as they are.
    EXPECT_EQ(msg_set_severity(8174, MSG_NOTE, 1), 1);
    EXPECT_EQ(msg_set_severity(4, MSG_WARNING, 1), 1);
    // Setting a fatal message to the severity it already has is accepted, while lowering it is
    // refused.
    EXPECT_EQ(msg_set_severity(4, MSG_FATAL, 1), 0); // its own severity
    EXPECT_EQ(msg_set_severity(50000, MSG_NOTE, 0), 0);
    EXPECT_EQ(msg_severity_of(50000), 0);
}

TEST_F(Msg, RepeatLimitSilencesTheSixthEmission)
{
    // The setting names only the message. The limit itself is five: eight emissions leave five
    // lines, and the message ends up suppressed.
    ASSERT_EQ(msg_apply_setting(MSG_SET_REPEAT_LIMIT, "26", 0), 0);
    std::string line =
        "** Error: (hdrules-26) Problem while trying to set a seek point in a file \"b\".\n";
    Output o = run([] {
        for (int i = 0; i < 8; i++)
            msg_emit(26, 0, "a", "b");
    });
    std::string five;
    for (int i = 0; i < 5; i++)
        five += line;
    EXPECT_EQ(o.out, five);
    EXPECT_TRUE(msg_is_suppressed(26));
    // Lifted again, because the suppression made by the limit would outlast this test.
    msg_unsuppress(26);
    // A protected message refuses the suppression and keeps printing.
    ASSERT_EQ(msg_apply_setting(MSG_SET_REPEAT_LIMIT, "3445", 0), 0);
    // Six emissions go one past the limit. As the suppression is refused, six texts reach standard
    // error and six errors are counted, while the refusal appears once on standard output.
    o = run([] {
        for (int i = 0; i < 6; i++)
            msg_emit(3445, 0, "f.sdf");
    });
    std::string six;
    for (int i = 0; i < 6; i++)
        six += "(hdrules-SDF-3445) Failed to parse SDF file \"f.sdf\".\n";
    EXPECT_EQ(o.err, six);
    EXPECT_EQ(o.errors, 6);
    EXPECT_EQ(o.out, "** Warning: (hdrules-53) Cannot suppress or change severity level of message "
                     "number 3445.\n");
}

TEST_F(Msg, SuppressionSurvivesCacheEviction)
{
    std::vector<int> numbers;
    // Collects fifty messages that exist and are no more severe than an error. Numbers 52 and 53
    // are left out because the message system uses them for its own warnings about settings.
    for (int n = 1; n < 11408 && numbers.size() < 50; n++) {
        MessageRecord *r = msg_record(n);
        if (r && r->severity <= MSG_ERROR && !(r->flags & MSG_REC_RAW) && n != 52 && n != 53)
            numbers.push_back(n);
    }
    ASSERT_EQ(numbers.size(), 50u);
    for (int i = 0; i < 25; i++)
        ASSERT_EQ(msg_suppress(numbers[i], 0), 0);
    // These lookups are there to push the first 25 records out of the cache. Suppression must then
    // come back from where the evicted records were written, not from memory.
    for (int i = 25; i < 50; i++)
        ASSERT_NE(msg_record(numbers[i]), nullptr);
    for (int i = 0; i < 25; i++)
        EXPECT_TRUE(msg_is_suppressed(numbers[i])) << numbers[i];
    // The reverse check: a record written back under the wrong number would show up here as
    // suppressed.
    for (int i = 25; i < 50; i++)
        EXPECT_FALSE(msg_is_suppressed(numbers[i])) << numbers[i];
    // Undone one by one, since suppression lasts beyond the test.
    for (int i = 0; i < 25; i++)
        msg_unsuppress(numbers[i]);
}

TEST_F(Msg, UnknownNumberLeavesResultAndErrnoAlone)
{
    Tcl_Interp *interp = msgTCLinterp();
    // A marker in the interpreter's result and an unusual errno value make it visible if a lookup
    // disturbs either one. Callers may be in the middle of a Tcl command or of handling a failed
    // system call.
    Tcl_SetObjResult(interp, Tcl_NewStringObj("kept", -1));
    errno = EDOM;
    EXPECT_EQ(msgTCLlookup(11408), nullptr);
    EXPECT_EQ(msgTCLlookup(0), nullptr);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "kept");
    EXPECT_EQ(errno, EDOM);
    // A lookup that evicts and writes back a cached record leaves them too.
    for (int n : {3, 6, 7, 8, 9, 10, 11, 14, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 30, 31})
        EXPECT_NE(msgTCLlookup(n), nullptr);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "kept");
    EXPECT_EQ(errno, EDOM);
    // Number 0 has no row, so the emission stays silent on both streams.
    Output o = run([] { msg_emit(0, 0); });
    EXPECT_EQ(o.out + o.err, "");
}

/* The catalogue loads when the first message needs it.  Run in a process
** of its own (the others have loaded it): what was settled before the load
** holds after it, and the out-of-memory message is answered without it. */
TEST(MsgFirstLoad, SettingsMadeBeforeTheLoadHoldAfterIt)
{
    // In this style the child starts the test program afresh for this one test. A plain fork would
    // inherit a catalogue that earlier tests had already loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each step leaves with its own code, 10 to 15, so a failure names the step. The body must end
    // in _exit and never return to the test.
    auto first_load = [] {
        msg_init(TOOL_HDRULES);
        // An interpreter of the test's own, handed over before the load, so its result can be
        // marked first and compared afterwards.
        Tcl_Interp *interp = Tcl_CreateInterp();
        msgTCLsetInterp(interp);
        Tcl_SetObjResult(interp, Tcl_NewStringObj("kept", -1));
        // Before the load: the floor, and a change of the built-in record.
        if (msg_apply_setting(MSG_SET_WARNING, "error", 0) != 0)
            _exit(10);
        // This record has to be there before the catalogue is, since memory may run out when the
        // catalogue cannot be loaded.
        MessageRecord *oom = msg_record(MSGNO_OUT_OF_MEMORY);
        if (!oom || oom->severity != MSG_FATAL ||
            std::string(oom->text).find("Memory allocation failure") == std::string::npos)
            _exit(11);
        // Setting the fatal severity it already has changes nothing visible but marks the record
        // as set by the user, which is what lets the suppression after it succeed.
        if (msg_set_severity(MSGNO_OUT_OF_MEMORY, MSG_FATAL, 1) != 0 ||
            msg_suppress(MSGNO_OUT_OF_MEMORY, 1) != 0)
            _exit(12);
        // The load, by a lookup of another number: errno and the result stay.
        errno = EDOM;
        // Message 59 is a note in the catalogue. Reading it as an error set by the user shows that
        // a floor settled before the load is applied to rows that arrive with it.
        if (msg_severity_of(59) != MSG_ERROR || !msg_is_user_set(59))
            _exit(13);
        if (errno != EDOM || strcmp(Tcl_GetStringResult(interp), "kept") != 0)
            _exit(14);
        // Loading the catalogue must not replace the built-in record's state with a fresh row.
        if (!msg_is_suppressed(MSGNO_OUT_OF_MEMORY))
            _exit(15);
        const char *line = msg_format(MSGNO_LOCK_WAIT, 0, "who", "lock");
        // Standard error is unbuffered, so the text gets out although _exit does not flush
        // streams. The word "none" keeps a null result from reaching fputs and makes the pattern
        // fail.
        fputs(line ? line : "none", stderr);
        _exit(0);
    };
    // The pattern is matched against the child's standard error. It expects "Error" for message 6,
    // a warning in the catalogue, because the floor raised this one too.
    EXPECT_EXIT(first_load(), ::testing::ExitedWithCode(0),
                "^\\*\\* Error: \\(hdrules-6\\) -- Waiting for lock by \"who\"\\. "
                "Lockfile is \"lock\"\\.\n$");
}

// Settles the severity floor for the rest of the process: kept last.
TEST_F(Msg, SeverityFloorRaisesLookedUpNotes)
{
    ASSERT_EQ(msg_apply_setting(MSG_SET_WARNING, "Error", 0), 0);
    // The floor acts when a record is looked up. These lookups crowd the cache so that message 59
    // is fetched anew, and not answered from a copy made before the floor was set.
    for (int n : {3, 6, 7, 8, 9, 10, 11, 14, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 30, 31})
        msg_record(n);
    EXPECT_EQ(msg_severity_of(59), MSG_ERROR);
    EXPECT_TRUE(msg_is_user_set(59));
    // The floor only raises: a fatal message is already above it and stays fatal.
    EXPECT_EQ(msg_severity_of(4), MSG_FATAL);
    msgTCLsetSeverityFloor(MSG_NOTE);
}

/* The pools and the region map sit below the message system; linked in,
 * it prints their numbered messages as its own. */
TEST_F(Msg, LowerLayersReportThroughTheCatalogue)
{
    MemPool *pool = pool_create("msg test pool");
    void *a = pool_alloc(pool, 40);
    pool_free(pool, a);
    // The second release of the same block is refused with 0 and reported on standard error,
    // without a severity word or a final line end. It does not add to the error count.
    Output o = run([&] { EXPECT_EQ(pool_free(pool, a), 0); });
    EXPECT_EQ(o.err, "(hdrules-5) ****** Memory failure. *****\nBad pointer/access type passed to "
                     "memory subsystem.\nPointer may have been previously deallocated.");
    EXPECT_EQ(o.errors, 0);
    // The lower layers' own logging call ends in the same catalogue: same prefix, same stream and
    // one counted error, as with msg_emit.
    o = run([] { log_message(MSGNO_SYSCALL_FAILED, 0, "mmap()"); });
    EXPECT_EQ(o.out, "** Error: (hdrules-3) System call mmap() failed.\n");
    EXPECT_EQ(o.errors, 1);
    // The empty first argument leaves its place blank, which is why two spaces stand between
    // "open" and "file".
    EXPECT_STREQ(log_format(MSGNO_OPEN_FAILED, 0, "", "f", "read"),
                 "** Error: (hdrules-7) Failed to open  file \"f\" in read mode.\n");
    // The cast comes before the shift because 1 << 50 would overflow an int. The failed allocation
    // ends the process with code 9, so it runs in a child and the pool here stays usable. The byte
    // count is matched loosely, as it may differ from the size asked for.
    EXPECT_EXIT(pool_alloc(pool, (size_t)1 << 50), ::testing::ExitedWithCode(9),
                "Memory allocation failure. \\*+\nAttempting to allocate [0-9]+ bytes\n"
                "Please check your system for available memory and swap space.");
    pool_destroy(&pool);
}

} // namespace
