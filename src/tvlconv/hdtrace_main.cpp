/*
 * hdtrace_main: the converter's entry: command line and settings, the
 * message forms every section prints, library-failure reports, the input
 * source and the exit statuses.
 */
#include "hdtrace.h"

#include "namedfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

static const char *const kOutOfMemory = "Out of memory - try logging fewer VCD variables";

enum { FORM_FATAL, FORM_ERROR, FORM_WARNING };
static const char *const kForms[] = {"FATAL", "ERROR", "WARNING"};

// Prints a message `times` times over as far as its kind is shown; a dump
// with thousands of declarations on one code would otherwise repeat a
// message per declaration and digit of every change.
static void print_form(VcdReader *rd, int form, const std::string &text, int line,
                       int64_t times = 1)
{
    if (!line)
        line = rd->message_line;
    if (!(rd->last_kind && rd->last_form == form && *rd->last_text == text)) {
        auto [at, added] = rd->message_kinds[form].try_emplace(text);
        if (added)
            rd->message_order.emplace_back(form, &at->first);
        rd->last_form = form;
        rd->last_text = &at->first;
        rd->last_kind = &at->second;
    }
    VcdMessageKind &kind = *rd->last_kind;
    for (; times > 0 && kind.shown < kMessagesOfAKind; times--, kind.shown++)
        std::fprintf(stderr, "%s: %s(%d): %s\n", kForms[form], rd->message_file.c_str(), line,
                     text.c_str());
    if (times > 0) {
        kind.more += times;
        kind.last_line = line;
    }
}

void hdtrace_report_counts(VcdReader *rd)
{
    for (auto [form, text] : rd->message_order) {
        VcdMessageKind &kind = rd->message_kinds[form][*text];
        if (kind.more)
            std::fprintf(stderr, "%s: %s(%d): %s ... %lld more like this\n", kForms[form],
                         rd->message_file.c_str(), kind.last_line, text->c_str(),
                         (long long)kind.more);
        kind.more = 0;
    }
}

void hdtrace_fatal(VcdReader *rd, const std::string &text, int line)
{
    hdtrace_report_counts(rd);
    print_form(rd, FORM_FATAL, text, line);
    std::exit(11);
}

int hdtrace_error(VcdReader *rd, const std::string &text, int line)
{
    print_form(rd, FORM_ERROR, text, line);
    return VCD_ERROR;
}

void hdtrace_errors(VcdReader *rd, const std::string &text, int64_t times)
{
    print_form(rd, FORM_ERROR, text, 0, times);
}

int hdtrace_warning(VcdReader *rd, const std::string &text, int line)
{
    print_form(rd, FORM_WARNING, text, line);
    return VCD_ERROR;
}

void hdtrace_error_exit(VcdReader *rd, const std::string &text, int status)
{
    hdtrace_report_counts(rd);
    print_form(rd, FORM_ERROR, text, 0);
    std::exit(status);
}

void hdtrace_out_of_memory(VcdReader *rd)
{
    hdtrace_fatal(rd, kOutOfMemory);
}

void hdtrace_library_failure(VcdReader *rd, const char *call)
{
    hdtrace_report_counts(rd);
    int number = tvlErrorNum();
    const char *text = tvlErrorMsg();
    std::fprintf(stderr, "Error: %s - %d - %s\n", call, number, text);
    std::exit(number);
}

static void hdtrace_usage()
{
    std::fputs("Usage: hdtrace [options] <input.vcd> <output.tvl>\n", stderr);
    std::fputs("  Options:  -splitio   Split Ext VCD ports into an input & output component\n",
               stderr);
    std::fputs("  Options:  -splitio_in_ext <extension>   Redefine input extension\n", stderr);
    std::fputs("  Options:  -splitio_out_ext <extension>  Redefine output extension\n", stderr);
    std::fputs("  Options:  -nocase  Convert all identifiers to lower case\n", stderr);
}

// Takes the value word of the -splitio_<which>_ext option into `ext`.
static void take_extension(VcdReader *rd, int argc, char **argv, int *i, std::string *ext,
                           const char *which)
{
    std::string head = std::string("Splitio ") + which + " extension ";
    if (*i + 1 >= argc || argv[*i + 1][0] == '\0')
        hdtrace_error_exit(rd, head + "missing argument", 11);
    ++*i;
    std::string value = argv[*i];
    for (unsigned char c : value)
        if (!((vcd_char_class[c] & 0x07) || c == '_'))
            hdtrace_error_exit(rd, head + "contains illegal characters", 11);
    // The setting holds 63 characters; a longer value is refused rather
    // than cut, since a cut extension would silently name other signals.
    if (value.size() > 63)
        hdtrace_error_exit(rd, head + "is longer than 63 characters", 11);
    *ext = value;
}

int hdtrace_main(VcdReader *rd, int argc, char **argv)
{
    if (argc < 3) {
        hdtrace_usage();
        return 1;
    }
    bool have_input = false, have_output = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (!a.empty() && a[0] == '-') {
            if (a == "-") {
                rd->input_name = "-";
                have_input = true;
                rd->read_stdin = true;
            } else if (a == "-splitio") {
                rd->split_io = true;
            } else if (a == "-splitio_in_ext") {
                take_extension(rd, argc, argv, &i, &rd->split_in_ext, "input");
            } else if (a == "-splitio_out_ext") {
                take_extension(rd, argc, argv, &i, &rd->split_out_ext, "output");
            } else if (a == "-keep_repeats") {
                rd->keep_repeats = true;
            } else if (a == "-nocase") {
                rd->nocase = true;
            }
            continue;
        }
        if (!have_input) {
            rd->input_name = a;
            have_input = true;
        } else if (!have_output) {
            rd->output_name = a;
            have_output = true;
        } else {
            hdtrace_usage();
            return 1;
        }
    }
    if (!have_input || !have_output) {
        hdtrace_usage();
        return 1;
    }
    if (tvlInit() != 0)
        hdtrace_library_failure(rd, "tvlInit");
    // An interrupted run leaves no partial log; a file-size limit or a
    // closed pipe fails a write, which is reported, instead of ending the run.
    namedfile_guard("hdtrace");
    rd->end_time = 0;
    vcd_reset_values(rd);
    rd->gzip_input = rd->input_name.size() >= 4 &&
                     rd->input_name.compare(rd->input_name.size() - 3, 3, ".gz") == 0;
    int status = hdtrace_convert(rd, rd->input_name);
    hdtrace_report_counts(rd);
    if (status != 0)
        return status;
    if (tvlCleanup() != 0)
        hdtrace_library_failure(rd, "tvlCleanup");
    uint64_t t = (uint64_t)rd->end_time;
    // A close that fails has not written the log: report it, never exit 0.
    if (tvlWrtFileClose(rd->tvl_file, (uint32_t)t, (uint32_t)(t >> 32)) != 0)
        hdtrace_library_failure(rd, "tvlWrtFileClose");
    return 0;
}

// Whether the output names the open input (the same file through any
// path, link or hard link): the log would replace the dump it is read from.
static bool output_is_input(VcdReader *rd, const std::string &input_name)
{
    int fd = rd->scan.file ? fileno(rd->scan.file) : 0;
    namedfile_forget_inputs(); // a run in the same process before read another
    namedfile_note_input_fd(fd, rd->read_stdin ? "standard input" : input_name.c_str());
    int error;
    return namedfile_check(rd->output_name.c_str(), &error) == NAMEDFILE_INPUT;
}

int hdtrace_convert(VcdReader *rd, const std::string &input_name)
{
    if (!vcd_open_input(rd, input_name)) {
        // The reason on a line of its own, as the tool set's other
        // programs give it, below the message that scripts match.
        int error = errno;
        const char *name = strerrorname_np(error);
        std::fprintf(stderr,
                     "ERROR: failed to open VCD file \"%s\" for reading\n%s. (errno = %s)\n",
                     input_name.c_str(), std::strerror(error), name ? name : "unknown");
        std::exit(7);
    }
    if (output_is_input(rd, input_name)) {
        std::fprintf(stderr, "ERROR: output file \"%s\" is the input file \"%s\"\n",
                     rd->output_name.c_str(),
                     rd->read_stdin ? "standard input" : input_name.c_str());
        vcd_close_input(rd);
        std::exit(7);
    }
    rd->message_file = input_name;
    rd->message_line = 1;
    vcd_reset_scanner(rd);
    vcd_reset_vars(rd);
    for (;;) {
        int code = vcd_definitions_step(rd);
        if (code == VCD_ERROR) {
            vcd_close_input(rd);
            return 1;
        }
        if (code == VCD_ENDDEFINITIONS) {
            if (vcd_end_definitions(rd) != 0) {
                vcd_close_input(rd);
                return 1;
            }
            return vcd_run_values(rd);
        }
    }
}
