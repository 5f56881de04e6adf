/*
** hddelay: compiles one SDF timing file into one compiled SDF file.  The
** start-up, the command line, banner and usage, the two streams through
** the library store, the run of parser, model and writer, the closing
** reports, the progress protocol of a controlling process and the exit
** statuses.
*/
#include <signal.h>
#include <sys/stat.h>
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

/* A plain-kind output is written to a temporary file beside it and renamed
** at the end; until then the exit hook and every signal that ends the run
** remove it.  The path is kept in a fixed buffer so that the signal
** handler can unlink it. */
static char temp_output[4096];
static volatile sig_atomic_t temp_live;

static void remove_temp(void)
{
    if (temp_live) {
        temp_live = 0;
        unlink(temp_output);
    }
}

static void on_interrupt(int signal_number)
{
    if (temp_live)
        unlink(temp_output);
    ::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

static void catch_ending_signals(void)
{
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old;
        /* A signal ignored when the run started (a background job) stays so. */
        if (sigaction(number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_interrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(number, &sa, nullptr);
    }
}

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

/* Ends the run after a failure: the output goes.  A file that failed to
** compile leaves no older output of that name either; a failed write
** leaves an older plain file whole (only its temporary was written). */
[[noreturn]] static void abort_run(int status)
{
    if (output_handle)
        kvoarCloseFile(output_handle);
    output_handle = nullptr;
    bool older_untouched = temp_live && status == TOOL_EXIT_FILE;
    remove_temp();
    if (settings.output && !older_untouched)
        kvoarRemoveFile(settings.output, kvoarPathKind(settings.output));
    dbclose_all();
    exit(status);
}

static bool same_file(const char *a, const char *b)
{
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

static KvoarHandle *open_output(void)
{
    const char *out = settings.output;
    /* Found now, not after the whole compile when the rename fails. */
    struct stat st;
    if (stat(out, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    int kind = kvoarPathKind(out);
    KvoarOpenFlags flags =
        KVOAR_WRITE | KVOAR_QUIET | (settings.compress ? KvoarOpenFlags(KVOAR_COMPRESSED) : 0u);
    KvoarHandle *h;
    if (kind == STORE_PLAIN) {
        char *name = kvoarGenFileNm((std::string(out) + ".tmp").c_str());
        if (!name || strlen(name) >= sizeof temp_output) {
            mem_free(name);
            return nullptr;
        }
        strcpy(temp_output, name);
        mem_free(name);
        h = kvoarOpenByKind(temp_output, flags | KVOAR_EXCLUSIVE, STORE_PLAIN);
        if (h)
            temp_live = 1;
    } else {
        h = kvoarOpenByKind(out, flags, kind);
    }
    if (h && h->store_kind == STORE_PLAIN && h->stream_kind == STREAM_GZIP)
        gzsetparams(h->stream.gz, 1, Z_DEFAULT_STRATEGY);
    return h;
}

int main(int argc, char **argv)
{
    ToolSession session;
    if (int status = tool_startup(&session, "hddelay", argc, argv, nullptr, nullptr))
        return status;
    rt_set_older_runtime(1);
    atexit(remove_temp);
    catch_ending_signals();
    /* Under a file-size limit a write past it must fail with EFBIG, as on a
    ** full disk, and be reported; SIGXFSZ would end the run with the
    ** temporary left behind. */
    signal(SIGXFSZ, SIG_IGN);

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
    /* Opening the source for writing would empty it. */
    if (same_file(settings.source, settings.output)) {
        msg_emit(MSGNO_OPEN_FAILED, 0, "SDF output", settings.output, "write");
        return TOOL_EXIT_FILE;
    }
    output_handle = open_output();
    if (!output_handle) {
        msg_emit(MSGNO_OPEN_FAILED, MSGF_SYSERR, "SDF output", settings.output, "write");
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
    bool written = sdf_write_output();
    output_handle = nullptr;
    if (written && temp_live && rename(temp_output, settings.output) != 0)
        written = false;
    if (!written) {
        msg_emit(MSGNO_WRITE_PROBLEM, MSGF_SYSERR, "SDF output", settings.output);
        abort_run(TOOL_EXIT_FILE);
    }
    temp_live = 0;
    dbclose_all();
    return TOOL_EXIT_OK;
}
