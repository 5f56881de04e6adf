/*
** hdmsg: explains numbered messages of the built-in catalogue (their tool
** word, format text and long description), lists the messages of one tool
** or those that "-permissive" and "-pedanticerrors" change, and checks the
** whole catalogue for malformed entries.  All output is plain lines on the
** log stream; it emits no catalogue messages and sets no tool identity.
*/
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "msg.h"
#include "msg_tcl.h"
#include "sys.h"
#include "text.h"
#include "tool_startup.h"
#include "hdmsg_text.h"

/* Tool-kind words; entries from HDMSG_FIRST_AMBRIX on name the tools of
** the mixed-signal plug-in, whose messages live in its own catalogue. */
static const char *const hdmsg_tool_kinds[] = {
    "ZERO",          "common",       "hdvhd",       "hdvhd-hdveri", "hdveri", "hdrun",
    "hdrun-hdshell", "hdprobe",      "tvl",         "hdrun-hdcxx",  "hdcxx",  "hdrun-systemc",
    "tlyb",          "hdrun-hdveri", "power-aware", "hdrun-hdtune", "hdaux",  "",
    "wendro",        "hdavhd",       "hdaveri",     "hdarun",       "hdcrest"};
// The first two values follow the table above: its length, and the index of "wendro". Inserting a
// word shifts them and also the indexes in hdmsg_number_tool_word.
enum { HDMSG_TOOL_COUNT = 23, HDMSG_FIRST_AMBRIX = 18, HDMSG_MAX_TOOL_LETTERS = 256 };

/* Numbers whose format may end neither with a newline nor with "%s". */
static const int hdmsg_format_exempt[] = {3916,  3939,  11010, 11118, 11120, 11122, 11123,
                                          11124, 11125, 11126, 11127, 11138, 11140, 11157,
                                          11171, 11173, 11174, 11182, 11307, 11308};

// Outside mixed-signal mode, hdmsg_print_message refuses records with this bit.
static const unsigned HDMSG_CATALOGUE_INERT = 0x20;
// Records with this bit make up the "-permissive" listing and get an extra line after their
// description.
static const unsigned HDMSG_CATALOGUE_RELAXABLE = 0x8;
enum { HDMSG_LONGEST_LINE = 101 };

// State shared by the option parser, the printers and the catalogue walks. The walk callback
// receives just a record, so everything else it needs has to be here.
static struct {
    bool fmt, full, text;
    bool all, permissive, pedantic;
    int filter;  /* index into hdmsg_tool_kinds, -1 none */
    bool ambrix; /* mixed-signal mode */
    std::string ambrix_tool;
    bool check, check_verbose;
    unsigned seen, errors;
    int walk_kind; /* what the current walk prints */
} hdmsg;

enum { WALK_ALL, WALK_PERMISSIVE, WALK_PEDANTIC, WALK_CHECK };

/* The tool word of a number outside mixed-signal mode. */
static const char *hdmsg_number_tool_word(int n)
{
    // The first row whose bound lies above n wins, so the rows must stay in ascending order. 3999
    // passes over the bound 3000 and stops at 4000, giving index 5, "hdrun"; 12000 and above fall
    // through to the empty word.
    static const struct {
        int below;
        int kind;
    } ranges[] = {{1000, 1},  {1900, 2},  {2100, 3}, {3000, 4},   {4000, 5},   {4300, 6},
                  {4400, 7},  {5000, 0},  {6000, 8}, {6100, 9},   {6500, 10},  {6800, 11},
                  {7000, 12}, {8000, 13}, {8901, 5}, {10000, 14}, {11000, 15}, {12000, 16}};
    for (const auto &r : ranges)
        if (n < r.below)
            return hdmsg_tool_kinds[r.kind];
    return "";
}

// With a plug-in tool selected, the word is the one the user typed, whatever the number. While all
// plug-in entries are checked no tool may be set, and the number ranges decide.
static const char *hdmsg_tool_word(int n)
{
    return hdmsg.ambrix && !hdmsg.ambrix_tool.empty() ? hdmsg.ambrix_tool.c_str()
                                                      : hdmsg_number_tool_word(n);
}

static int hdmsg_find_tool(const char *word)
{
    for (int i = 0; i < HDMSG_TOOL_COUNT; i++)
        if (strcasecmp(word, hdmsg_tool_kinds[i]) == 0)
            return i;
    return -1;
}

/* Sets the filter (and mixed-signal mode for a plug-in tool) from a tool
** word; false when the word is not in the table. */
static bool hdmsg_select_tool(const char *word)
{
    int i = hdmsg_find_tool(word);
    if (i < 0) {
        log_printf("** Error: unrecognized tool name: %s\n", word);
        return false;
    }
    hdmsg.filter = i;
    // The plug-in's catalogue is loaded here, before any lookup or walk in mixed-signal mode can
    // ask for it.
    if (i >= HDMSG_FIRST_AMBRIX) {
        hdmsg.ambrix = true;
        hdmsg.ambrix_tool = word;
        msgTCLloadAmbrix();
    }
    return true;
}

/* The catalogue's lines end in CR LF; printed lines end in LF. */
static std::string hdmsg_plain(const char *text)
{
    std::string s;
    // Just the CR of a CR LF pair is dropped; a lone CR stays. Reading p[1] is within bounds
    // because p[0] is not the terminator. A null text gives an empty string.
    for (const char *p = text ? text : ""; *p; p++)
        if (!(p[0] == '\r' && p[1] == '\n'))
            s += *p;
    return s;
}

static void replace_all(std::string &s, const char *from, const char *to)
{
    size_t n = strlen(from), m = strlen(to);
    // The search resumes behind the inserted text, so a replacement that contained the searched
    // text could not loop forever.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + m))
        s.replace(at, n, to);
}

static const char *hdmsg_description(int number)
{
    return hdmsg.ambrix ? msgTCLdescriptionAmbrix(hdmsg.ambrix_tool.c_str(), number)
                        : msgTCLdescription(number);
}

static void hdmsg_print_record(const MessageRecord *r, const char *tool)
{
    if (!hdmsg.text)
        log_printf("\n%s Message # %d:\n", tool, (int)r->number);
    // "-fmt" prints the format text alone, "-full" prints the format and the description, and with
    // neither the description stands alone.
    if (hdmsg.fmt || hdmsg.full) {
        std::string f = hdmsg_plain(r->text);
        replace_all(f, "%s", "<string>");
        replace_all(f, "%d", "<decimal>");
        log_printf("%s\n", f.c_str());
        // One blank line follows the text in either case: a text that brings its own newline gets
        // one more above, and any other text gets its second one here.
        if (f.empty() || f.back() != '\n')
            log_printf("\n");
        if (!hdmsg.full)
            return;
    }
    std::string d = hdmsg_plain(hdmsg_description(r->number));
    if (d.empty())
        log_printf("%s", hdmsg_no_description);
    else
        log_printf("%s\n", d.c_str());
    // The fixed text for a missing description ends in its own newline, so it too needs one more
    // for the blank line.
    if (d.empty() || d.back() != '\n')
        log_printf("\n");
    if (r->flags & HDMSG_CATALOGUE_RELAXABLE)
        log_printf("This message will be downgraded to a warning with the -permissive argument\n");
    if (r->group == MSG_GROUP_LRM)
        log_printf("This message will be an error with the -pedanticerrors argument\n");
}

/* Prints one message; false when the catalogue has no printable entry. */
static bool hdmsg_print_message(int number, const char *tool)
{
    MessageRecord *r =
        hdmsg.ambrix ? msgTCLlookupAmbrix(hdmsg.ambrix_tool.c_str(), number) : msgTCLlookup(number);
    if (!r)
        return false;
    if (!tool)
        tool = hdmsg_tool_word(number);
    // Inert records and the "hdaux" range (11000 to 11999) count as absent in the built-in
    // catalogue. A direct reference to one is reported as invalid, while a walk ignores the result
    // and passes over it silently.
    if (!hdmsg.ambrix && ((r->flags & HDMSG_CATALOGUE_INERT) ||
                          strcmp(hdmsg_number_tool_word(number), "hdaux") == 0))
        return false;
    hdmsg_print_record(r, tool);
    return true;
}

static void hdmsg_check_entry(const MessageRecord *r)
{
    int n = r->number;
    const char *tool = hdmsg_tool_word(n);
    hdmsg.seen++;
    std::string f = hdmsg_plain(r->text);
    // An empty format is a warning and does not raise the error count. The later format checks
    // test for it again, since back() and f[0] need at least one character.
    if (f.empty())
        log_printf("** Warning: #%d (%s) has a zero-length format string.\n", n, tool);
    bool exempt = false;
    for (int e : hdmsg_format_exempt)
        exempt = exempt || e == n;
    bool ends_newline = !f.empty() && f.back() == '\n';
    bool ends_string = f.size() >= 2 && f.compare(f.size() - 2, 2, "%s") == 0;
    if (!f.empty() && !ends_newline && !ends_string && !exempt) {
        log_printf("** Error: #%d (%s) format string does not end with newline or with '%%s'.\n", n,
                   tool);
        hdmsg.errors++;
    }
    // The cast matters where char is signed: a byte from 0x80 up would be negative there and fail
    // the comparison.
    if (!f.empty() && (unsigned char)f[0] >= 0x80) {
        log_printf("** Error: #%d (%s) format string has non-ASCII character (0x%x).\n", n, tool,
                   (unsigned char)f[0]);
        hdmsg.errors++;
    }
    std::string d = hdmsg_plain(hdmsg_description(n));
    // A missing description is no error. Returning here also protects the back() and d[0] below.
    if (d.empty())
        return;
    if (d.back() != '\n') {
        log_printf("** Error: #%d (%s) full description does not end with newline.\n", n, tool);
        hdmsg.errors++;
    } else {
        // The text is known to end in a newline, so find() succeeds each time and start ends
        // exactly at the size. The length excludes the newline: a line of 101 characters passes,
        // one of 102 is reported.
        for (size_t start = 0; start < d.size();) {
            size_t end = d.find('\n', start);
            unsigned long length = (unsigned long)(end - start);
            if (length > HDMSG_LONGEST_LINE) {
                log_printf("** Error: #%d (%s) has a long line (%lu) in its long description "
                           "string.\n",
                           n, tool, length);
                hdmsg.errors++;
            }
            start = end + 1;
        }
    }
    if ((unsigned char)d[0] >= 0x80) {
        log_printf("** Error: #%d (%s) long description string has non-ASCII character (0x%x).\n",
                   n, tool, (unsigned char)d[0]);
        hdmsg.errors++;
    }
}

// Words are compared, not indexes or ranges, because one tool can own several ranges: "hdrun"
// covers both 3000 to 3999 and 8000 to 8900.
static bool hdmsg_filter_passes(int number)
{
    return hdmsg.filter < 0 || strcmp(hdmsg_tool_word(number), hdmsg_tool_kinds[hdmsg.filter]) == 0;
}

// Callback for both catalogues. The two check modes return before the filter is looked at, so a
// selected tool word does not narrow them through the filter.
static void hdmsg_visit(MessageRecord *r)
{
    if (!r || r->number < 0)
        return;
    switch (hdmsg.walk_kind) {
    case WALK_CHECK:
        if (hdmsg.check_verbose) {
            hdmsg.seen++;
            // The verbose check shows heading, format and description whatever options were given,
            // then restores the options. It calls the record printer directly, so inert entries
            // appear too, and it counts no errors.
            bool fmt = hdmsg.fmt, full = hdmsg.full, text = hdmsg.text;
            hdmsg.fmt = hdmsg.full = true;
            hdmsg.text = false;
            hdmsg_print_record(r, hdmsg_tool_word(r->number));
            hdmsg.fmt = fmt, hdmsg.full = full, hdmsg.text = text;
        } else {
            hdmsg_check_entry(r);
        }
        return;
    case WALK_PERMISSIVE:
        if (!(r->flags & HDMSG_CATALOGUE_RELAXABLE))
            return;
        break;
    case WALK_PEDANTIC:
        if (r->group != MSG_GROUP_LRM)
            return;
        break;
    }
    if (hdmsg_filter_passes(r->number))
        hdmsg_print_message(r->number, nullptr);
}

// The kind travels to hdmsg_visit through the shared state, so it must be set before the walk
// starts.
static void hdmsg_walk(int kind)
{
    hdmsg.walk_kind = kind;
    if (hdmsg.ambrix)
        msgTCLforEachAmbrix(hdmsg_visit, hdmsg.ambrix_tool.c_str());
    else
        msgTCLforEach(hdmsg_visit);
}

static unsigned hdmsg_check_catalogue()
{
    static const char stars[] = "*******************************************************\n";
    hdmsg.seen = hdmsg.errors = 0;
    log_printf("%s", stars);
    log_printf("***** Begin checking message system entries ***********\n");
    hdmsg.walk_kind = WALK_CHECK;
    // With a plug-in tool selected, the built-in catalogue is left out and just that tool's
    // entries are checked.
    if (!hdmsg.ambrix) {
        msgTCLforEach(hdmsg_visit);
        log_printf("***** Done checking %d message system entries *******\n", (int)hdmsg.seen);
    }
    // The entry count restarts for the second catalogue, while the errors add up over both.
    hdmsg.seen = 0;
    msgTCLloadAmbrix();
    bool was_ambrix = hdmsg.ambrix;
    // Mixed-signal mode is switched on for the walk so that descriptions come from the plug-in's
    // catalogue, and put back afterwards.
    hdmsg.ambrix = true;
    msgTCLforEachAmbrix(hdmsg_visit, was_ambrix ? hdmsg.ambrix_tool.c_str() : nullptr);
    hdmsg.ambrix = was_ambrix;
    log_printf("***** Done checking %d AMBRIX (%s) entries ***********\n", (int)hdmsg.seen,
               was_ambrix ? hdmsg.ambrix_tool.c_str() : "all");
    log_printf("%s", stars);
    return hdmsg.errors;
}

/* The program directory: the executable's own directory, else the first
** PATH entry that holds a readable file of the program's name. */
static int hdmsg_find_install_dir(ToolSession *s)
{
    const char *program = s->argv[0] ? s->argv[0] : "hdmsg";
    std::string dir;
    char exe[PATH_MAX];
    // readlink() does not terminate its result; one byte is held back for the terminator written
    // below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        log_printf("** Error: Cannot ascertain program directory for %s.\n", program);
        return 0;
    }
    exe[n] = '\0';
    // For an executable directly under the root directory the name stays empty, and the PATH
    // search below takes over.
    const char *slash = strrchr(exe, '/');
    if (slash && slash != exe)
        dir.assign(exe, slash - exe);
    const char *base = strrchr(program, '/') ? strrchr(program, '/') + 1 : program;
    for (const char *p = sys_getenv("PATH"); dir.empty() && p && *p;) {
        const char *end = strchr(p, ':');
        std::string entry(p, end ? end - p : strlen(p));
        std::string candidate = entry + "/" + base;
        struct stat st;
        if (access(candidate.c_str(), R_OK) == 0 && stat(candidate.c_str(), &st) == 0 &&
            !S_ISDIR(st.st_mode))
            dir = entry;
        p = end ? end + 1 : nullptr;
    }
    if (dir.empty()) {
        log_printf("** Error: Cannot ascertain program directory for %s.\n", program);
        return 0;
    }
    std::string assignment = "CORVEL=" + dir;
    sys_putenv(assignment.c_str());
    return 0;
}

// Both passes over the arguments use this test, so they agree on which words are option values.
static bool takes_tool(const char *arg)
{
    return strcmp(arg, "-tool") == 0 || strcmp(arg, "-kind") == 0;
}

/* One message reference of the second pass. */
static void hdmsg_reference(const char *arg)
{
    std::string tool;
    int number;
    // Two forms are accepted: a bare number such as "3916" and a tool word with a number such as
    // "hdrun-3601". Tool words that contain a hyphen do not fit the second form: in
    // "hdvhd-hdveri-2000" the letters end at the first '-', and no digit follows.
    if (isdigit((unsigned char)arg[0])) {
        number = atoi(arg);
    } else if (isalpha((unsigned char)arg[0])) {
        size_t letters = 0;
        while (isalpha((unsigned char)arg[letters]))
            letters++;
        if (letters >= HDMSG_MAX_TOOL_LETTERS || arg[letters] != '-' ||
            !isdigit((unsigned char)arg[letters + 1])) {
            log_printf("** Error: Unrecognized message number: %s\n", arg);
            return;
        }
        tool.assign(arg, letters);
        number = atoi(arg + letters + 1);
        // A tool word given here replaces the filter. Since the listings run after the references,
        // it narrows them as well.
        hdmsg.filter = -1;
        if (!hdmsg_select_tool(tool.c_str()))
            return;
    } else {
        return;
    }
    int first, last;
    if (!hdmsg.ambrix) {
        // Numbers in these two ranges are turned away before the lookup, but not in mixed-signal
        // mode.
        for (int group : {5001, 5002}) {
            msg_user_number_range(group, &first, &last);
            if (number >= first && number <= last) {
                log_printf("** Error: The message number %s belongs to Veltrane ZUND. Please refer "
                           "to Veltrane ZUND documentation for more details.\n",
                           arg);
                return;
            }
        }
    }
    if (!hdmsg_print_message(number, tool.empty() ? nullptr : tool.c_str()))
        log_printf("** Error: Invalid message number %s.\n", arg);
}

int main(int argc, char **argv)
{
    static const ToolStepFunction own_steps[] = {hdmsg_find_install_dir};
    ToolSession session;
    // Must be set explicitly: the zero of static storage would select the first tool word as the
    // filter.
    hdmsg.filter = -1;
    if (int status = tool_startup(&session, "hdmsg", argc, argv, hdmsg_usage, own_steps))
        return status;

    // Options take effect in a pass of their own, so "hdmsg 3916 -full" prints the full text
    // although the option comes last.
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a[0] != '-')
            continue;
        if (strcmp(a, "-help") == 0)
            return tool_usage(&session, 1);
        if (strcmp(a, "-all") == 0) {
            hdmsg.all = true;
        } else if (strcmp(a, "-fmt") == 0) {
            hdmsg.fmt = true;
        } else if (strcmp(a, "-full") == 0) {
            hdmsg.full = true;
        } else if (strcmp(a, "-text") == 0) {
            hdmsg.text = true;
        } else if (strcmp(a, "-permissive") == 0 || strcmp(a, "-pedanticerrors") == 0) {
            (strcmp(a, "-permissive") == 0 ? hdmsg.permissive : hdmsg.pedantic) = true;
            // These listings print format and description together, as "-full" does.
            hdmsg.fmt = hdmsg.full = true;
        } else if (takes_tool(a)) {
            if (i + 1 >= argc) {
                tool_usage(&session, 0);
                return TOOL_EXIT_INPUT;
            }
            if (!hdmsg_select_tool(argv[++i]))
                return TOOL_EXIT_INPUT;
        } else {
            log_printf("** Error:  Unknown switch \"%s\".\n", a);
            return TOOL_EXIT_USAGE;
        }
    }

    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a[0] == '-') {
            // Steps over the tool word. Otherwise "hdvhd" after "-kind" would be read as a message
            // reference and reported as unrecognized.
            if (takes_tool(a))
                i++;
        } else if (strcmp(a, "check") == 0) {
            // Just noted here; the check itself runs after all references and listings have been
            // printed.
            hdmsg.check = true;
        } else if (strcmp(a, "check_verbose") == 0) {
            hdmsg.check_verbose = true;
        } else {
            hdmsg_reference(a);
        }
    }

    if (hdmsg.all)
        hdmsg_walk(WALK_ALL);
    if (hdmsg.permissive)
        hdmsg_walk(WALK_PERMISSIVE);
    if (hdmsg.pedantic)
        hdmsg_walk(WALK_PEDANTIC);
    if (hdmsg.check || hdmsg.check_verbose) {
        // Errors alone change the exit status; a catalogue with nothing but warnings ends
        // normally.
        if (unsigned errors = hdmsg_check_catalogue()) {
            log_printf("** Error:  Fix the %u errors!\n", errors);
            return TOOL_EXIT_CHECK;
        }
    }
    // Comes last because the references, listings and checks above all read descriptions.
    msgTCLfreeDescriptions();
    return TOOL_EXIT_OK;
}
