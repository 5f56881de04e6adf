/*
** hddelay: compiles one SDF timing file into one compiled SDF file.  The
** start-up, the command line, banner and usage, the two streams through
** the library store, the run of parser, model and writer, the closing
** reports, the progress protocol of a controlling process and the exit
** statuses.
*/
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmem.h"
#include "dstr.h"
#include "kvoar.h"
#include "kvoar_db.h"
#include "msg.h"
#include "msg_numbers.h"
#include "namedfile.h"
#include "pool.h"
#include "rt_older.h"
#include "sdf_front.h"
#include "sdf_model.h"
#include "sdf_scan.h"
#include "sdf_write.h"
#include "tool_startup.h"

static const char kBanner[] = "SDF %s Compiler %s %s\n";
static const char kVersion[] = "10.1d";
static const char kRelease[] = "2012.11";
static const char kBuildDate[] = "Nov  2 2012";
static const char *const kUsage[] = {
    "usage: hddelay [ options ] source-file output-file\n",
    "Options:\n",
    "  -mindelays          Use minimum timing from min:typ:max expressions\n",
    "  -typdelays          Use typical timing from min:typ:max expressions (default)\n",
    "  -maxdelays          Use maximum timing from min:typ:max expressions\n",
    "  -delayscale <val>   Scale delays by the specified value\n",
    "  -nocompress         Don't compress the resulting output file\n",
    "  -suppress <msg(s)>  Suppress comma-separed list of error/warning messages\n",
};

namespace {
struct Settings {
    int selection = 1;
    double scale = 1.0;
    int compress = 1;
    int o2o = 0;
    int quiet = 0;
    int help = 0;
    long progress = 0;
    const char *source = nullptr;
    const char *output = nullptr;
} settings;
} // namespace

static KvoarHandle *source_handle;
static KvoarHandle *output_handle;

/* How the output reaches its name.  A plain name goes through the one
** writer of named files (a temporary renamed over a regular file at the
** end, a device or FIFO written in place; links followed), which also
** removes the temporary when a signal or an exit ends the run early.  An
** output in a library archive or database goes through the store, and a
** failure removes it there. */
enum OutputWay { OUTPUT_NAMED, OUTPUT_IN_PLACE, OUTPUT_STORE };
static OutputWay output_way = OUTPUT_STORE;
static NamedFile named;

static void banner(void)
{
    if (!settings.quiet) {
        printf(kBanner, kVersion, kRelease, kBuildDate);
        fflush(stdout);
    }
}

static int usage(int status)
{
    tool_check_stdout();
    banner();
    for (const char *line : kUsage)
        rt_transcript_printf("%s", line);
    return status;
}

static long progress_count;

static void progress_step(void)
{
    if (++progress_count <= settings.progress)
        return;
    progress_count = 0;
    printf("::>:: %ld %s\n", static_cast<long>(kvoarTell(source_handle)), settings.source);
    fflush(stdout);
}

static bool decimal_text(const char *text)
{
    int dots = 0, digits = 0;
    for (const char *p = text; *p; p++) {
        if (*p == '.') {
            if (++dots > 1)
                return false;
        } else if (*p >= '0' && *p <= '9') {
            digits++;
        } else {
            return false;
        }
    }
    return digits > 0;
}

/* Reads the command line; the number of errors found. */
static int read_options(int argc, char **argv)
{
    int errors = 0;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (a[0] != '-') {
            if (!settings.source) {
                settings.source = a;
            } else if (!settings.output) {
                settings.output = a;
            } else {
                fprintf(stderr, "** Error: Unrecognized option - '%s'\n", a);
                errors++;
            }
            continue;
        }
        if (!strcmp(a, "-mindelays")) {
            settings.selection = 0;
        } else if (!strcmp(a, "-typdelays")) {
            settings.selection = 1;
        } else if (!strcmp(a, "-maxdelays")) {
            settings.selection = 2;
        } else if (!strcmp(a, "-nocompress")) {
            settings.compress = 0;
        } else if (!strcmp(a, "-o2o_mipds")) {
            settings.o2o = 1;
        } else if (!strcmp(a, "-quiet")) {
            settings.quiet = 1;
        } else if (!strcmp(a, "-help")) {
            settings.help = 1;
        } else if (!strcmp(a, "-delayscale")) {
            if (i + 1 >= argc) {
                msg_emit(MSGNO_EMPTY_DELAY_SCALE, 0);
                errors++;
            } else if (!decimal_text(argv[++i])) {
                msg_emit(MSGNO_BAD_DELAY_SCALE, 0, argv[i]);
                errors++;
            } else {
                settings.scale = strtod(argv[i], nullptr);
            }
        } else if (!strcmp(a, "-suppress")) {
            if (i + 1 >= argc) {
                msg_emit(MSGNO_OPTION_NEEDS_ARG, 0, "-suppress", "message number");
                errors++;
            } else if (msg_apply_setting(MSG_SET_SUPPRESS, argv[++i], 0) != 0) {
                errors++;
            }
        } else if (!strcmp(a, "-reportprogress")) {
            if (i + 1 < argc) {
                settings.progress = strtol(argv[++i], nullptr, 10);
                if (settings.progress != 0) {
                    /* A controlling process stops the run with SIGINT to this process. */
                    printf("::SIG:: %lu\n", static_cast<unsigned long>(getpid()));
                    fflush(stdout);
                }
            }
        } else {
            fprintf(stderr, "** Error: Unrecognized switch - '%s'\n", a);
            errors++;
        }
    }
    return errors;
}

/* Ends the run after a failure: what this run made goes (its temporary, or
** the output it wrote into a library).  A file that does not compile also
** removes an older plain output of that name (the target of a link to it),
** so that no stale compiled file stands for it; a failed write leaves it
** whole.  A device or a FIFO of the output's name stays as it was. */
[[noreturn]] static void abort_run(int status)
{
    if (output_handle)
        kvoarCloseFile(output_handle);
    output_handle = nullptr;
    std::string target = named.target;
    namedfile_abort(&named);
    if (settings.output && output_way == OUTPUT_STORE)
        kvoarRemoveFile(settings.output, kvoarPathKind(settings.output));
    else if (output_way == OUTPUT_NAMED && status == TOOL_EXIT_INPUT && !target.empty())
        unlink(target.c_str());
    dbclose_all();
    exit(status);
}

/* The stream the writer writes through: a copy of the named file's
** descriptor, so that closing the stream leaves the file for its commit.
** A compressed output is a plain stream too: the writer deflates it. */
static KvoarHandle *stream_on_named(void)
{
    int fd = fcntl(named.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    KvoarStream s;
    s.fp = fdopen(fd, "wb");
    if (!s.fp) {
        int e = errno;
        close(fd);
        errno = e;
        return nullptr;
    }
    return kvoarAdoptStream(nullptr, named.target.c_str(), KVOAR_WRITE, STREAM_CFILE, s);
}

/* Set when the output's name leads to the source, by whatever path. */
static bool output_names_source;

/* The output's stream; null with errno set, or with output_names_source. */
static KvoarHandle *open_output(void)
{
    const char *out = settings.output;
    int kind = kvoarPathKind(out);
    if (kind != STORE_PLAIN) {
        output_way = OUTPUT_STORE;
        KvoarOpenFlags flags =
            KVOAR_WRITE | KVOAR_QUIET | (settings.compress ? KvoarOpenFlags(KVOAR_COMPRESSED) : 0u);
        KvoarHandle *h = kvoarOpenByKind(out, flags, kind);
        if (h && h->store_kind == STORE_PLAIN && h->stream_kind == STREAM_GZIP)
            gzsetparams(h->stream.gz, 1, Z_DEFAULT_STRATEGY);
        return h;
    }
    int r = namedfile_open(&named, out);
    if (r != NAMEDFILE_OK) {
        output_names_source = r == NAMEDFILE_INPUT;
        errno = output_names_source ? 0 : named.error;
        return nullptr;
    }
    output_way = named.in_place ? OUTPUT_IN_PLACE : OUTPUT_NAMED;
    KvoarHandle *h = stream_on_named();
    if (!h) {
        int e = errno;
        namedfile_abort(&named);
        errno = e;
    }
    return h;
}

/* The output leads to the source: the open message with that reason on the
** line after it, where a system error's text would stand. */
static void output_is_source(void)
{
    const MessageRecord *record = msg_record(MSGNO_OPEN_FAILED);
    if (!record) {
        msg_emit(MSGNO_OPEN_FAILED, 0, "SDF output", settings.output, "write");
        return;
    }
    std::string format = std::string(record->text) + "It is the SDF source file \"%s\".\n";
    if (!msg_is_suppressed(MSGNO_OPEN_FAILED))
        msg_add_error();
    msg_print_fmt(format.c_str(), MSGNO_OPEN_FAILED, 0, "SDF output", settings.output, "write",
                  settings.source);
}

int main(int argc, char **argv)
{
    ToolSession session;
    if (int status = tool_startup(&session, "hddelay", argc, argv, nullptr, nullptr))
        return status;
    rt_set_older_runtime(1);

    int errors = read_options(argc, argv);
    if (settings.help)
        return usage(TOOL_EXIT_OK);
    if (errors)
        return usage(TOOL_EXIT_USAGE);
    if (!settings.source) {
        fputs("** Error: SDF source and output file names were not specified\n", stderr);
        return usage(TOOL_EXIT_USAGE);
    }
    if (!settings.output) {
        fputs("** Error: Compiled SDF output file name was not specified\n", stderr);
        return usage(TOOL_EXIT_USAGE);
    }
    if (getenv("KVO_MARK_O2O_MIPDS"))
        settings.o2o = 1;
    banner();

    source_handle = kvoarOpenByKind(settings.source, KVOAR_READ | KVOAR_QUIET | KVOAR_COMPRESSED,
                                    kvoarPathKind(settings.source));
    if (!source_handle) {
        msg_emit(MSGNO_OPEN_FAILED, MSGF_SYSERR, "SDF", settings.source, "read");
        return TOOL_EXIT_FILE;
    }
    /* Writing the source would destroy it, whatever name or link leads to
    ** it. */
    namedfile_note_input(settings.source);
    output_handle = open_output();
    if (!output_handle) {
        if (output_names_source)
            output_is_source();
        else
            msg_emit(MSGNO_OPEN_FAILED, errno ? unsigned(MSGF_SYSERR) : 0u, "SDF output",
                     settings.output, "write");
        return TOOL_EXIT_FILE;
    }

    sdf_model_init(settings.source, settings.selection, settings.scale, settings.o2o);
    dstr_set_default_allocator(cmem_calloc, cmem_realloc, cmem_free);
    if (settings.progress)
        sdf_progress_hook = progress_step;
    sdf_parse_source(source_handle);
    sdf_progress_hook = nullptr;
    kvoarCloseFile(source_handle);
    source_handle = nullptr;

    if (sdf_counters.null_statements)
        msg_emit(MSGNO_SDF_NULL_VALUES, 0, settings.source,
                 static_cast<int>(sdf_counters.statements),
                 static_cast<int>(sdf_counters.null_statements));
    /* A TIMESCALE that could not be read is not compiled as 1 ns. */
    if (sdf_ctx.syntax_error || sdf_ctx.bad_timescale) {
        msg_emit(MSGNO_SDF_PARSE_FAILED, 0, settings.source);
        abort_run(TOOL_EXIT_INPUT);
    }

    sdf_build_port_sets();
    sdf_write_settings.output = output_handle;
    sdf_write_settings.source = settings.source;
    sdf_write_settings.compressed =
        output_handle->store_kind == STORE_PLAIN && output_handle->stream_kind == STREAM_GZIP;
    sdf_write_settings.deflate = output_way != OUTPUT_STORE && settings.compress;
    sdf_write_settings.in_place = output_way == OUTPUT_IN_PLACE;
    bool written = sdf_write_output();
    output_handle = nullptr;
    if (written && output_way != OUTPUT_STORE && namedfile_commit(&named) != 0) {
        errno = named.error;
        written = false;
    }
    if (!written) {
        msg_emit(MSGNO_WRITE_PROBLEM, MSGF_SYSERR, "SDF output", settings.output);
        abort_run(TOOL_EXIT_FILE);
    }
    dbclose_all();
    return TOOL_EXIT_OK;
}
