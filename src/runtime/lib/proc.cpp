/*
** Child processes and sibling tools.  Children start with posix_spawn and
** are reaped with waitpid; a command line is never re-parsed by a shell
** unless the caller asks for one.
*/
#include "proc.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dstr.h"
#include "fs.h"
#include "ini.h"
#include "msg.h"
#include "sys.h"
#include "install_dir.h"
#include "namedfile.h"

extern char **environ;

static const char proc_temp_prefix[] = "kvotmp";
static const char proc_platform_dir[] = "win32pe";

/* A formatted catalogue text into a report; a suppressed message gives none. */
static void proc_append(StrBuf *report, const char *text)
{
    if (text)
        dstr_append(report, text, -1);
}

static void proc_buf_init(StrBuf *buf)
{
    dstr_init(buf, dstr_default_alloc, dstr_default_realloc, dstr_default_free);
}

/* A new capture file: its descriptor (closed on exec: a child gets only
** the copies it is given), its name in name; -1 when none can be made in
** the temporary directory nor in ".". */
static int proc_make_temp(StrBuf *name)
{
    const char *dir = fs_temp_dir();
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 0 && !dir)
            continue;
        dstr_printf(name, "%s/%sXXXXXX", pass == 0 ? dir : ".", proc_temp_prefix);
        int fd = mkostemp(name->text, O_CLOEXEC);
        if (fd >= 0)
            return fd;
    }
    return -1;
}

int proc_temp_name(StrBuf *name)
{
    int fd = proc_make_temp(name);
    if (fd >= 0)
        close(fd);
    else
        dstr_printf(name, "%s.%05d", proc_temp_prefix, (int)getpid());
    return 0;
}

/* The first limit bytes of the file (all of it, for SIZE_MAX) into text:
** 0, or -1 with errno set. */
static int proc_read_upto(const char *path, size_t limit, StrBuf *text)
{
    dstr_set(text, "");
    FILE *f = fopen(path, "rb");
    if (!f)
        return -1;
    char chunk[4096];
    size_t n;
    while ((size_t)text->length < limit &&
           (n = fread(chunk, 1, std::min(sizeof chunk, limit - (size_t)text->length), f)) > 0)
        dstr_append(text, chunk, (long)n);
    int failed = ferror(f);
    fclose(f);
    return failed ? -1 : 0;
}

int proc_read_file(const char *path, StrBuf *text)
{
    return proc_read_upto(path, SIZE_MAX, text);
}

/* A program's first line, from the file its output went to: the line is
** all that is wanted, and a program that says more is not held whole. */
static int proc_read_first_line(const char *path, StrBuf *text)
{
    return proc_read_upto(path, 65536, text);
}

void proc_redirections(const char *command, int *output_redirected, int *error_redirected)
{
    *output_redirected = strstr(command, "1>") || strchr(command, '>');
    *error_redirected = strstr(command, "2>") != nullptr;
    if (!*error_redirected && *output_redirected) {
        const char *amp = strrchr(command, '&');
        if (amp)
            for (const char *p = amp + 1; *p; p++)
                if (*p != ' ' && *p != '\t') {
                    *error_redirected = 1;
                    break;
                }
    }
}

void sys_error_text_append(StrBuf *text)
{
    int error = errno;
    dstr_append_printf(text, "%s. (errno = %s)\n", strerror(error), msg_errno_name(error));
    errno = error;
}

/* Message 7's text and the system error text for a file a child's output
** cannot go to. */
static void proc_report_open(StrBuf *report, const char *path, int error)
{
    errno = 0;
    proc_append(report, msg_format(MSGNO_OPEN_FAILED, 0, "output", path, "write"));
    errno = error;
    sys_error_text_append(report);
}

/* Opens path for a child's output as every named stream is written
** (namedfile): where it is, truncated, so that what the child has said is
** there at every moment, also when the child or the run is stopped.  A
** file the run reads is refused, and a FIFO without a reader.  The
** descriptor, or -1 with message 7's text in report. */
static int proc_open_output(NamedFile *f, const char *path, StrBuf *report)
{
    int opened = namedfile_open(f, path, NAMEDFILE_STREAM);
    if (opened == NAMEDFILE_OK)
        return f->fd;
    proc_report_open(report, path, opened == NAMEDFILE_INPUT ? EINVAL : f->error);
    return -1;
}

/* Closes a child's output (child_ran: else whatever went wrong has been
** said already): 0, or -1 with message 9's text and the reason in report
** when the file did not take all the child wrote. */
static int proc_finish_output(NamedFile *f, bool child_ran, StrBuf *report)
{
    if (f->fd < 0)
        return 0;
    if (!child_ran) {
        namedfile_abort(f);
        return 0;
    }
    if (namedfile_commit(f) == 0)
        return 0;
    errno = 0;
    proc_append(report, msg_format(MSGNO_WRITE_PROBLEM, 0, "output", f->path.c_str()));
    errno = f->error;
    sys_error_text_append(report);
    return -1;
}

/* The most of a child's output a report quotes or a read takes: the rest
** is in its file, or counted. */
static const size_t proc_shown_bound = 1 << 20;

/*
** A child's output bound for a named file reaches it through a pipe and a
** thread of ours that writes it there through a bounded buffer, every
** write checked: a write of the child's own that fails (a full disk, the
** file-size limit, a full device, a FIFO whose reader has gone) fails
** without a word to us.  A failed write is kept in the file's error (the
** close then reports it); the rest is still read, so that the child runs
** to its end as it would have.  The first bytes are kept for the report.
*/
struct ProcPump {
    NamedFile *f = nullptr;
    int in = -1;            /* the pipe's end we read */
    int stop[2] = {-1, -1}; /* written once the child has ended */
    std::thread thread;
    std::string head;    /* the first proc_shown_bound bytes */
    long long total = 0; /* every byte that came */
};

static void proc_pump_run(ProcPump *p)
{
    /* Signals are the program's threads' business; a write past the
    ** file-size limit fails here with EFBIG. */
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    static const size_t kChunk = 65536;
    std::vector<char> chunk(kChunk);
    /* Once the child has ended only what it left in the pipe is read: a
    ** child of its own that keeps the pipe open is not waited for. */
    long left = -1;
    for (;;) {
        if (left < 0) {
            struct pollfd fds[2] = {{p->in, POLLIN, 0}, {p->stop[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[1].revents) {
                int pending = 0;
                left = ioctl(p->in, FIONREAD, &pending) == 0 ? pending : 0;
                continue;
            }
        } else if (left == 0) {
            break;
        }
        size_t want = left < 0 || (size_t)left > kChunk ? kChunk : (size_t)left;
        ssize_t n = read(p->in, chunk.data(), want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (left > 0)
            left -= n;
        if (p->head.size() < proc_shown_bound)
            p->head.append(chunk.data(), std::min((size_t)n, proc_shown_bound - p->head.size()));
        p->total += n;
        namedfile_write(p->f, chunk.data(), (size_t)n);
    }
}

/* Starts the pump into f: the descriptor the child is to write to (the
** pipe's other end, closed on exec here), or -1 with errno. */
static int proc_pump_start(ProcPump *p, NamedFile *f)
{
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return -1;
    if (pipe2(p->stop, O_CLOEXEC) != 0) {
        int e = errno;
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        errno = e;
        return -1;
    }
    p->f = f;
    p->in = pipe_fds[0];
    try {
        p->thread = std::thread(proc_pump_run, p);
    } catch (...) {
        close(pipe_fds[1]);
        pipe_fds[1] = -1;
        errno = EAGAIN;
    }
    return pipe_fds[1];
}

/* The child has ended (or was never started): what it wrote is in the
** file, or the file's error says why not. */
static void proc_pump_finish(ProcPump *p)
{
    if (p->thread.joinable()) {
        char c = 1;
        while (write(p->stop[1], &c, 1) < 0 && errno == EINTR) {
        }
        p->thread.join();
    }
    for (int *fd : {&p->in, &p->stop[0], &p->stop[1]})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
}

/* The descriptor a child's output into f goes to: a pump's (started) into
** it.  -1 with message 7's text in report. */
static int proc_child_output(NamedFile *f, ProcPump *pump, StrBuf *report)
{
    int fd = proc_pump_start(pump, f);
    if (fd < 0) {
        int e = errno;
        proc_pump_finish(pump);
        namedfile_abort(f);
        proc_report_open(report, f->path.c_str(), e);
    }
    return fd;
}

/* What a child wrote into fd (a regular file, read from its start),
** through a bounded buffer: to the log stream with echo, else its first
** proc_shown_bound bytes into text and the count of all in *total. */
static void proc_read_back(int fd, bool echo, StrBuf *text, long long *total)
{
    char chunk[65536];
    off_t at = 0;
    for (;;) {
        ssize_t n = pread(fd, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (echo)
            log_printf("%.*s", (int)n, chunk);
        else if ((size_t)text->length < proc_shown_bound)
            dstr_append(text, chunk,
                        (long)std::min((size_t)n, proc_shown_bound - (size_t)text->length));
        at += n;
    }
    *total = at;
}

/* The captured output in a report: what was kept of it, and how much more
** there was. */
static void proc_append_output(StrBuf *report, const StrBuf *output, long long total)
{
    dstr_append(report, output->text, (long)output->length);
    if (total > (long long)output->length)
        dstr_append_printf(report, "\n[%lld more bytes of output not shown]\n",
                           total - (long long)output->length);
}

void proc_shell_quote(StrBuf *buf, const char *word)
{
    dstr_append_char(buf, '\'');
    for (const char *p = word; *p; p++) {
        if (*p == '\'')
            dstr_append(buf, "'\\''", 4);
        else
            dstr_append_char(buf, *p);
    }
    dstr_append_char(buf, '\'');
}

/* Splits a command line into words the way a Windows program's start-up
** code does: blanks separate, double quotes group, 2n backslashes before a
** quote give n and the quote toggles, 2n+1 give n and a literal quote. */
static std::vector<std::string> proc_split_words(const char *line)
{
    std::vector<std::string> words;
    const char *p = line;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
            p++;
        if (!*p)
            break;
        std::string word;
        bool quoted = false;
        while (*p && (quoted || (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r'))) {
            if (*p == '\\') {
                size_t n = 0;
                while (*p == '\\') {
                    n++;
                    p++;
                }
                if (*p == '"') {
                    word.append(n / 2, '\\');
                    if (n % 2) {
                        word += '"';
                        p++;
                    }
                } else {
                    word.append(n, '\\');
                }
            } else if (*p == '"') {
                if (quoted && p[1] == '"') { /* "" inside quotes: one quote */
                    word += '"';
                    p += 2;
                    continue;
                }
                quoted = !quoted;
                p++;
            } else {
                word += *p++;
            }
        }
        words.push_back(word);
    }
    return words;
}

/* The words as a reader sees them in a report. */
static void proc_join_words(StrBuf *out, const char *const *argv)
{
    dstr_set(out, "");
    for (int i = 0; argv[i]; i++) {
        if (i)
            dstr_append_char(out, ' ');
        if (!*argv[i] || strpbrk(argv[i], " \t\"'\\$`"))
            dstr_append_printf(out, "\"%s\"", argv[i]);
        else
            dstr_append(out, argv[i], -1);
    }
}

/* Starts argv[0] (searched in PATH when it has no '/') with standard
** output and error on out_fd and err_fd (-1: inherited).  0 or an errno. */
static int proc_start(const char *const *argv, int out_fd, int err_fd, pid_t *pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    if (err_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    /* The child starts with the signal dispositions the run was given,
    ** not those of the run's guard (SIGPIPE ignored would make "yes |
    ** head" in the child say "Broken pipe"). */
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    int rc = namedfile_child_signals(&attr);
    fflush(nullptr);
    if (rc == 0)
        rc = posix_spawnp(pid, argv[0], &actions, &attr, (char *const *)argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

/* Waits for pid: its exit status, or 128 plus the signal that ended it. */
static int proc_reap(pid_t pid, int *status_out)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    *status_out = WIFEXITED(status)     ? WEXITSTATUS(status)
                  : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                        : 1;
    return 0;
}

static int proc_file_is_empty(const char *path)
{
    struct stat st;
    return !path || stat(path, &st) != 0 || st.st_size == 0;
}

/* The common body of proc_run_command and proc_run_argv: shown is the
** command text of the reports, redirected_* what the command line does
** with its own output. */
static int proc_run(const char *const *argv, const char *shown, int redirected_out,
                    int redirected_err, const char *output_file, const char *expected_file,
                    StrBuf *report, int echo)
{
    StrBuf capture, output;
    proc_buf_init(&capture);
    proc_buf_init(&output);
    /* The output goes to the file named (through the one writer), or to a
    ** capture file of the run's own, removed at the end. */
    NamedFile named;
    int fd = -1;
    bool own_capture = false;
    if (output_file) {
        fd = proc_open_output(&named, output_file, report);
    } else if (!(redirected_out && redirected_err)) {
        fd = proc_make_temp(&capture);
        own_capture = true;
        if (fd < 0)
            proc_report_open(report, capture.text, errno);
    }
    if ((output_file || own_capture) && fd < 0) {
        dstr_free(&capture);
        dstr_free(&output);
        return -1;
    }
    int child_fd = redirected_out ? -1 : fd;
    ProcPump pump;
    if (output_file && child_fd >= 0 && (child_fd = proc_child_output(&named, &pump, report)) < 0) {
        dstr_free(&capture);
        dstr_free(&output);
        return -1;
    }
    pid_t pid;
    int result;
    bool ran = false;
    int rc = proc_start(argv, child_fd, child_fd, &pid);
    if (child_fd >= 0 && child_fd != fd)
        close(child_fd);
    if (rc != 0) {
        errno = rc;
        sys_error_text_append(report);
        errno = 0;
        proc_append(report, msg_format(MSGNO_SYSTEM_FAILED, MSGF_NO_SEVERITY, shown, rc, ""));
        result = rc;
    } else if (proc_reap(pid, &result) != 0) {
        int error = errno;
        sys_error_text_append(report);
        errno = 0;
        proc_append(report, msg_format(MSGNO_SYSTEM_FAILED, MSGF_NO_SEVERITY, shown, error, ""));
        result = error;
    } else {
        ran = true;
        proc_pump_finish(&pump);
        /* What the child said, never held whole: what the pump kept of it,
        ** or what the capture file holds, read through a bounded buffer. */
        const bool echoing = echo && result == 0;
        long long total = 0;
        if (output_file) {
            dstr_append(&output, pump.head.data(), (long)pump.head.size());
            total = pump.total;
            if (echoing && output.length > 0)
                log_printf("%s", output.text);
            if (echoing && total > (long long)output.length)
                log_printf("\n[%lld more bytes of output not shown]\n",
                           total - (long long)output.length);
        } else if (own_capture) {
            if (echoing)
                proc_read_back(fd, true, &output, &total);
            if (!echoing || expected_file)
                proc_read_back(fd, false, &output, &total);
        }
        /* The child's status is not a system error: no errno text. */
        errno = 0;
        if (proc_finish_output(&named, true, report) != 0) {
            result = -1;
        } else if (result != 0) {
            proc_append(report,
                        msg_format(MSGNO_SYSTEM_FAILED, MSGF_NO_SEVERITY, shown, result, ""));
            proc_append_output(report, &output, total);
        } else if (expected_file && proc_file_is_empty(expected_file)) {
            proc_append(report,
                        msg_format(MSGNO_SYSTEM_NO_OUTPUT, MSGF_NO_SEVERITY, shown, expected_file));
            proc_append_output(report, &output, total);
        }
    }
    proc_pump_finish(&pump);
    if (!ran)
        proc_finish_output(&named, false, report);
    if (own_capture) {
        close(fd);
        unlink(capture.text);
    }
    dstr_free(&capture);
    dstr_free(&output);
    return result;
}

int proc_run_command(const char *command, const char *output_file, const char *expected_file,
                     StrBuf *report, int echo, int use_shell)
{
    if (!command)
        return 1;
    int redirected_out, redirected_err;
    proc_redirections(command, &redirected_out, &redirected_err);
    if (use_shell) {
        const char *argv[] = {"/bin/sh", "-c", command, nullptr};
        return proc_run(argv, command, redirected_out, redirected_err, output_file, expected_file,
                        report, echo);
    }
    std::vector<std::string> words = proc_split_words(command);
    if (words.empty()) {
        errno = ENOENT;
        sys_error_text_append(report);
        errno = 0;
        proc_append(report, msg_format(MSGNO_SYSTEM_FAILED, MSGF_NO_SEVERITY, command, ENOENT, ""));
        return ENOENT;
    }
    std::vector<const char *> argv;
    for (const std::string &w : words)
        argv.push_back(w.c_str());
    argv.push_back(nullptr);
    return proc_run(argv.data(), command, redirected_out, redirected_err, output_file,
                    expected_file, report, echo);
}

int proc_run_argv(const char *const *argv, const char *output_file, const char *expected_file,
                  StrBuf *report, int echo)
{
    if (!argv || !argv[0])
        return 1;
    StrBuf shown;
    proc_buf_init(&shown);
    proc_join_words(&shown, argv);
    int result = proc_run(argv, shown.text, 0, 0, output_file, expected_file, report, echo);
    dstr_free(&shown);
    return result;
}

int get_install_parent_dir(StrBuf *result, StrBuf *report)
{
    const char *install = get_install_dir();
    if (install && *install) {
        std::string dir(install);
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        size_t slash = dir.rfind('/');
        if (slash != std::string::npos) {
            dstr_set(result, slash == 0 ? "/" : dir.substr(0, slash).c_str());
            return 0;
        }
    }
    errno = 0;
    proc_append(report, msg_format(MSGNO_INSTALL_PATH_PROBLEM, 0));
    return -1;
}

/* The first line of text without its line end. */
static std::string proc_first_line(const char *text)
{
    size_t n = strcspn(text, "\r\n");
    return std::string(text, n);
}

int tool_version_query(const char *compiler, int kind, int *major, int *minor, StrBuf *report,
                       StrBuf *version_text, StrBuf *platform_tag)
{
    *major = *minor = 0;
    const char *family = kind == 4 ? "%s_cl-" : (kind == 2 || kind == 3) ? "%s_cc-" : "%s_gcc-";
    dstr_printf(platform_tag, family, proc_platform_dir);
    StrBuf capture, output;
    proc_buf_init(&capture);
    proc_buf_init(&output);
    proc_temp_name(&capture);
    const char *argv[] = {compiler, kind == 0 ? "-dumpversion" : "-V", nullptr};
    int rc = proc_run_argv(argv, capture.text, capture.text, report, 0);
    std::string version;
    bool read_it = rc == 0 || kind == 2 || kind == 4;
    if (read_it) {
        if (proc_read_first_line(capture.text, &output) != 0) {
            msg_emit(MSGNO_OPEN_FAILED, MSGF_SYSERR, "output", capture.text, "read");
        } else {
            std::string line = proc_first_line(output.text);
            int a = 0, b = 0, c = 0, n = 0;
            char word[1024];
            switch (kind) {
            case 0:
                if (sscanf(line.c_str(), "%1023s", word) == 1)
                    version = word;
                break;
            case 2:
                n = sscanf(line.c_str(), "cc: Sun C %d.%d.%d", &a, &b, &c);
                break;
            case 3:
                n = sscanf(line.c_str(), "CC: Sun C++ %d.%d.%d", &a, &b, &c);
                break;
            case 4:
                n = sscanf(line.c_str(),
                           "Microsoft (R) 32-bit C/C++ Optimizing Compiler Version %d.%d.%d", &a,
                           &b, &c);
                if (n < 3)
                    n = sscanf(line.c_str(),
                               "Microsoft (R) C/C++ Optimizing Compiler Version %d.%d.%d", &a, &b,
                               &c);
                break;
            default:
                if (sscanf(line.c_str(), "aCC: HP ANSI C++ B%*[0-9]B A.%1023s", word) == 1)
                    version = word;
                break;
            }
            if (kind >= 2 && kind <= 4 && n >= 2) {
                char numeric[64];
                if (n >= 3)
                    snprintf(numeric, sizeof numeric, "%d.%d.%d", a, b, c);
                else
                    snprintf(numeric, sizeof numeric, "%d.%d", a, b);
                version = numeric;
            }
        }
    }
    int result = -1;
    if (!version.empty()) {
        dstr_set(version_text, version.c_str());
        sscanf(version.c_str(), "%d.%d", major, minor);
        result = 0;
    }
    dstr_append(platform_tag, version.empty() ? "unknown" : version.c_str(), -1);
    unlink(capture.text);
    dstr_free(&capture);
    dstr_free(&output);
    return result;
}

int run_program_first_line(const char *program, const char *argument, StrBuf *first_line,
                           StrBuf *report)
{
    if (strstr(argument, "<unknown"))
        return -1;
    StrBuf capture, output;
    proc_buf_init(&capture);
    proc_buf_init(&output);
    proc_temp_name(&capture);
    const char *argv[] = {program, argument, nullptr};
    int result = -1;
    if (proc_run_argv(argv, capture.text, nullptr, report, 0) != 0) {
        fprintf(stderr, "Error Message: %s", report->text);
        fflush(stderr);
    } else if (proc_read_first_line(capture.text, &output) != 0) {
        proc_append(report,
                    msg_format(MSGNO_OPEN_FAILED, MSGF_SYSERR, "output", capture.text, "read"));
    } else {
        dstr_set(first_line, proc_first_line(output.text).c_str());
        result = 0;
    }
    unlink(capture.text);
    dstr_free(&capture);
    dstr_free(&output);
    return result;
}

/* Further process operations. */

static void proc_report_call(StrBuf *report, const char *call)
{
    int error = errno;
    errno = 0;
    proc_append(report, msg_format(MSGNO_SYSCALL_FAILED, 0, call));
    errno = error;
    sys_error_text_append(report);
}

/* The files a started child writes its output and errors into, closed
** when it has ended. */
struct ProcOutputs {
    NamedFile out, err;
    ProcPump out_pump, err_pump;
};

/* The child of handle has ended (ran) or was stopped: its files closed,
** what it wrote in them.  0, or -1 with message 9's
** text in report. */
static int proc_end_outputs(ProcHandle *handle, bool ran, StrBuf *report)
{
    ProcOutputs *o = handle->outputs;
    handle->outputs = nullptr;
    if (!o)
        return 0;
    proc_pump_finish(&o->out_pump);
    proc_pump_finish(&o->err_pump);
    int result = proc_finish_output(&o->out, ran, report);
    if (proc_finish_output(&o->err, ran, report) != 0)
        result = -1;
    delete o;
    return result;
}

int proc_spawn(const char *program, const char *const *arguments, const char *output_file,
               const char *error_file, ProcHandle *handle, StrBuf *report)
{
    std::vector<const char *> argv{program};
    for (int i = 0; arguments && arguments[i]; i++)
        argv.push_back(arguments[i]);
    argv.push_back(nullptr);
    handle->outputs = nullptr;
    int out_fd = -1, err_fd = -1;
    if (output_file || error_file) {
        handle->outputs = new ProcOutputs;
        ProcOutputs *o = handle->outputs;
        if (output_file && (proc_open_output(&o->out, output_file, report) < 0 ||
                            (out_fd = proc_child_output(&o->out, &o->out_pump, report)) < 0)) {
            proc_end_outputs(handle, false, report);
            return 1;
        }
        if (error_file) {
            if (output_file && strcmp(output_file, error_file) == 0)
                err_fd = out_fd;
            else if (proc_open_output(&o->err, error_file, report) < 0 ||
                     (err_fd = proc_child_output(&o->err, &o->err_pump, report)) < 0) {
                if (out_fd >= 0 && out_fd != o->out.fd)
                    close(out_fd);
                proc_end_outputs(handle, false, report);
                return 1;
            }
        }
    }
    ProcOutputs *o = handle->outputs;
    bool piped_out = o && out_fd >= 0 && out_fd != o->out.fd;
    bool piped_err = o && err_fd >= 0 && err_fd != out_fd && err_fd != o->err.fd;
    int rc = proc_start(argv.data(), out_fd, err_fd, &handle->pid);
    if (piped_out)
        close(out_fd);
    if (piped_err)
        close(err_fd);
    if (rc != 0) {
        errno = rc;
        proc_report_call(report, "posix_spawn()");
        proc_end_outputs(handle, false, report);
        return 1;
    }
    return 0;
}

int proc_spawn_inherit(const char *program, const char *const *arguments, ProcHandle *handle,
                       StrBuf *report)
{
    return proc_spawn(program, arguments, nullptr, nullptr, handle, report);
}

int proc_wait(ProcHandle *handle, int *exit_code, int block, const char *expected_file,
              StrBuf *report)
{
    int status = 0;
    pid_t got;
    do
        got = waitpid(handle->pid, &status, block ? 0 : WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        proc_report_call(report, "waitpid()");
        return -1;
    }
    if (got == 0)
        return 0;
    *exit_code = WIFEXITED(status)     ? WEXITSTATUS(status)
                 : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                       : 1;
    handle->pid = 0;
    if (proc_end_outputs(handle, true, report) != 0)
        return -1;
    if (expected_file && proc_file_is_empty(expected_file))
        return -2;
    return 1;
}

int proc_wait_any(ProcHandle *handles, int count, int *exit_code, StrBuf *report)
{
    for (;;) {
        int status = 0;
        pid_t got = waitpid(-1, &status, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            proc_report_call(report, "waitpid()");
            return -1;
        }
        for (int i = 0; i < count; i++) {
            if (handles[i].pid == got) {
                *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
                handles[i].pid = 0;
                return proc_end_outputs(&handles[i], true, report) == 0 ? i : -1;
            }
        }
    }
}

int proc_wait_status(ProcHandle *handle)
{
    int code = 1;
    if (proc_reap(handle->pid, &code) != 0)
        return 1;
    handle->pid = 0;
    StrBuf report;
    proc_buf_init(&report);
    int ended = proc_end_outputs(handle, true, &report);
    dstr_free(&report);
    return ended != 0 ? 1 : code & 0x3fffffff;
}

void proc_kill(ProcHandle *handle)
{
    if (handle->pid > 0) {
        kill(handle->pid, SIGKILL);
        int code;
        proc_reap(handle->pid, &code);
        handle->pid = 0;
    }
    /* What a child stopped half-way wrote stays in its files. */
    StrBuf report;
    proc_buf_init(&report);
    proc_end_outputs(handle, false, &report);
    dstr_free(&report);
}

int proc_unlink_reported(const char *path, StrBuf *report)
{
    if (unlink(path) == 0 || errno == ENOENT)
        return 0;
    int error = errno;
    errno = 0;
    char call[4200];
    snprintf(call, sizeof call, "unlink(\"%s\")", path);
    proc_append(report, msg_format(MSGNO_UNLINK_FAILED, 0, call));
    errno = error;
    sys_error_text_append(report);
    return -1;
}

int proc_rename_replace(const char *from, const char *to, StrBuf *report)
{
    if (rename(from, to) == 0)
        return 0;
    proc_append(report, msg_format(MSGNO_RENAME_FAILED, MSGF_SYSERR, "file", from, to));
    return -1;
}

int proc_find_in_path(StrBuf *result, const char *name)
{
    std::vector<std::string> dirs;
    const char *path = getenv("PATH");
    if (path) {
        std::string all(path);
        size_t start = 0;
        for (;;) {
            size_t colon = all.find(':', start);
            std::string dir =
                all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            if (!dir.empty())
                dirs.push_back(dir.back() == '/' ? dir : dir + "/");
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
    }
    for (const char *d : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
        dirs.push_back(d);
    for (const std::string &dir : dirs) {
        std::string candidate = dir + name;
        if (access(candidate.c_str(), R_OK) == 0) {
            dstr_set(result, candidate.c_str());
            return 1;
        }
    }
    return 0;
}

int run_sibling_tool(int tool, const char *arguments)
{
    const char *name = tool == PROC_TOOL_HDVHD     ? "hdvhd"
                       : tool == PROC_TOOL_HDVERI  ? "hdveri"
                       : tool == PROC_TOOL_HDERASE ? "hderase"
                       : tool == PROC_TOOL_HDNEW   ? "hdnew"
                                                   : nullptr;
    if (!name)
        return -1;
    StrBuf parent, report, program;
    proc_buf_init(&parent);
    proc_buf_init(&report);
    proc_buf_init(&program);
    int result = -1;
    if (get_install_parent_dir(&parent, &report) != 0) {
        msg_emit(MSGNO_INSTALL_PROBLEM, 0);
    } else {
        dstr_printf(&program, "%s/%s/%s", parent.text, proc_platform_dir, name);
        std::vector<std::string> words = proc_split_words(arguments ? arguments : "");
        std::vector<const char *> argv{program.text};
        for (const std::string &w : words)
            argv.push_back(w.c_str());
        argv.push_back(nullptr);
        dstr_set(&report, "");
        result = proc_run_argv(argv.data(), nullptr, nullptr, &report, 1);
        if (result != 0) {
            log_printf("%s", report.text);
            msg_emit(MSGNO_EXEC_FAILED, 0, name);
        }
    }
    dstr_free(&parent);
    dstr_free(&report);
    dstr_free(&program);
    return result;
}

int run_command_logged(const char *command)
{
    StrBuf report;
    proc_buf_init(&report);
    int result = proc_run_command(command, nullptr, nullptr, &report, 1, 0);
    if (result != 0) {
        msg_emit(MSGNO_ZYFER_FAILED, 0);
        log_printf("%s", report.text);
    }
    dstr_free(&report);
    return result;
}

const char *zyfer_filter_path(void)
{
    static std::string path;
    const char *filter = getenv("FILTER_ZYFER");
    if (filter && *filter)
        return filter;
    const char *home = getenv("HOME_ZYFER");
    if (!home || !*home)
        return nullptr;
    path = std::string(home) + "/bin/zyfer_brosim_filter";
    return path.c_str();
}

int zyfer_option_given(int argc, const char *const *argv)
{
    for (int i = 0; i < argc; i++)
        if (argv[i] && strcmp(argv[i], "-zyfer") == 0)
            return 1;
    return 0;
}

void zyfer_command_args(StrBuf *command, int argc, const char *const *argv, StrBuf *library)
{
    for (int i = 0; i < argc; i++) {
        if (strpbrk(argv[i], " \t"))
            dstr_append_printf(command, " \"%s\" ", argv[i]);
        else
            dstr_append_printf(command, " %s ", argv[i]);
        if (library && strcmp(argv[i], "-lib") == 0 && i + 1 < argc)
            dstr_set(library, argv[i + 1]);
    }
}

int zyfer_installed(void)
{
    const char *home = getenv("HOME_ZYFER");
    if (!home || !*home)
        return 0;
    std::string path = std::string(home) + "/bin/zyfer";
    return access(path.c_str(), R_OK) == 0;
}
