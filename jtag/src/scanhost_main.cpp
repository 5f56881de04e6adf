// scanhost: option parsing, the roles of the program and the server run.
// On this platform there is no service manager to talk to: the default role
// runs the server the way a service manager would start it.
#include "cable_log.h"
#include "hardware_registry.h"
#include "jtag_server_link.h"
#include "jtag_simulator.h"
#include "namedfile.h"
#include "platform.h"
#include "tcpserver.h"
#include "zub_configuration.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

const char VERSION_TEXT[] = "Version 1.0";
const char LEGAL_TEXT[] = "This program is part of the JTAG hardware server distribution.";
const char USAGE_TEXT[] =
    "\nThe JTAG server should have been installed when you installed Halvern and\n"
    "started when the system booted so you should not need to run this command.\n\n"
    "Syntax: scanhost [--foreground | --idle-stop] [--port N | -p N] [--port-file FILE]\n"
    "                 [--no-config] [--set-config KEY VALUE] [--no-auto-detect]\n"
    "        scanhost --version | -v\n"
    "        scanhost --install [ACCOUNT PASSWORD] | --uninstall | --start | --stop | --status\n"
    "\n"
    "  (no role option)        run the server silently, as a service manager starts it\n"
    "  --foreground            run the server here, its log on standard output\n"
    "  --idle-stop             the same, ending once no client came for 30 minutes\n"
    "                          (130 s after the last one left; not with a password)\n"
    "  -p, --port N            listen on port N (default 1309; 0: any free port)\n"
    "  --port-file FILE        write the port listened on to FILE\n"
    "  --no-config, --noconfig keep the configuration in memory for this run\n"
    "  --set-config KEY VALUE  write VALUE under KEY into the configuration\n"
    "  --no-auto-detect        do not look for plug-in and USB cables by themselves\n"
    "  --version, -v           print the version\n"
    "  --install, --uninstall, --start, --stop\n"
    "                          control a service: not on this platform (status 4)\n"
    "  --status                report the service (status 8: none installed)\n";
const char NOT_SUPPORTED_TEXT[] = "not supported on this platform; use --foreground\n";

enum class Role { SERVICE, FOREGROUND, INSTALL, START, STOP, UNINSTALL, STATUS, VERSION };

// A line of a message, formatted.
std::string message_line(const char *fmt, va_list ap)
{
    char line[1024];
    std::vsnprintf(line, sizeof line, fmt, ap);
    return line;
}

// A command line that cannot be run: the word at fault, then the usage,
// on standard error; status 1.
int usage_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const std::string line = message_line(fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "scanhost: %s\n%s", line.c_str(), USAGE_TEXT);
    return 1;
}

// A port number of decimal digits only, 0 to 65535; -1 for anything else.
long parse_port(const char *word)
{
    long port = 0;
    if (!*word)
        return -1;
    for (const char *c = word; *c; ++c) {
        if (*c < '0' || *c > '9')
            return -1;
        port = port * 10 + (*c - '0');
        if (port > 65535)
            return -1;
    }
    return port;
}

bool log_to_stdout = false;

void server_log(const char *fmt, ...)
{
    if (!log_to_stdout)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::printf("\n");
    std::fflush(stdout);
}

void on_stop_signal(int)
{
    plat_request_stop();
}

std::string program_path()
{
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}

// What ends the server before it serves: in the log, and on standard
// error when there is no log, so that whoever started it learns why.
void fatal_log(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const std::string line = message_line(fmt, ap);
    va_end(ap);
    server_log("%s", line.c_str());
    if (!log_to_stdout)
        std::fprintf(stderr, "scanhost: %s\n", line.c_str());
}

// The port goes to the file as every named output does, so that a reader
// never sees half of it; false (and said) when it cannot be written.
bool write_port_file(const std::string &path, uint16_t port)
{
    const int err = plat_write_output(path, std::to_string(port) + "\n");
    if (err == 0)
        server_log("Wrote port to file %s", path.c_str());
    else
        fatal_log("Can't write port to file %s: %s - exiting", path.c_str(), std::strerror(err));
    return err == 0;
}

int run_server(bool idle_stop, bool auto_detect, uint16_t port, const std::string &port_file)
{
    JTAG_SERVER_STATE state;
    state.program_path = program_path();
    state.version_text = VERSION_TEXT;
    state.auto_detect = auto_detect;
    state.log = [](const std::string &line) { server_log("%s", line.c_str()); };
    cable_set_log(state.log);
    // A change of the configuration that is not stored is said there, with
    // its reason, beside the client's answer.
    ZUB_CONFIGURATION_FILE::set_change_log(state.log);
    std::string dir = state.program_path.substr(0, state.program_path.rfind('/') + 1);
    state.parts.set_part_file(dir + "pgm_parts.txt");
    JTAG_SERVER_CHAIN::part_database = &state.parts;

    if (auto *file = dynamic_cast<ZUB_CONFIGURATION_FILE *>(&server_configuration())) {
        std::string warning = file->exposure_warning();
        if (!warning.empty())
            server_log("Warning: %s", warning.c_str());
    }
    std::string address = "127.0.0.1";
    if (auto a = server_configuration().get_value("ListenAddress"))
        if (!a->empty())
            address = *a;

    TCPSERVER server(
        address, port,
        [&state](TCPSERVER::LINK &link) {
            return std::unique_ptr<TCPSERVER::CLIENT>(new JTAG_SERVER_LINK(link, state));
        },
        idle_stop);
    server.set_log(state.log);
    if (!server.ok()) {
        fatal_log("Can't bind to TCP port %d - exiting", port);
        return 12;
    }
    // A script that waits for the port file would wait for ever: a port
    // file that cannot be written ends the server as a port in use does.
    if (!port_file.empty() && !write_port_file(port_file, server.port()))
        return 12;
    // The saved chains are there at once; their simulators' names are
    // looked up off the loop once it serves.
    JTAG_SIMULATOR::set_probes_later(true);
    load_configured_hardware();
    JTAG_SIMULATOR::set_probes_later(false);

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // The stop signals get in only while the server waits, in the loop or
    // for a client or a cable: one that comes between a check and a wait
    // would otherwise wait out its time.
    sigset_t stop, open_mask;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, &open_mask);
    plat_set_wait_mask(open_mask);
#ifdef SCANHOST_TEST_HOOKS
    // A test switch: each pass whose work (its wait left out) took longer
    // than this many ms goes to the log, with where its time went.
    const char *pass_log = std::getenv("SCANHOST_TEST_PASS_LOG_MS");
    const uint64_t pass_log_us = pass_log ? std::strtoull(pass_log, nullptr, 10) * 1000 : 0;
    server.time_passes(pass_log_us != 0);
#endif
    for (;;) {
        if (plat_stopping())
            break;
        const uint64_t t0 = plat_micros();
        const uint32_t chains_due = JTAG_SERVER_CHAIN::poll_all();
        const uint64_t t1 = plat_micros();
        if (!server.poll(chains_due, true))
            break;
#ifdef SCANHOST_TEST_HOOKS
        const TCPSERVER::PASS_TIMES &p = server.last_pass();
        const uint64_t work = plat_micros() - t0 - p.wait;
        if (pass_log_us && work >= pass_log_us)
            server_log("pass %llu us: chains %llu, sweep %llu, waiting batches %llu, flush %llu, "
                       "sockets %llu, fibers %llu, sweep after %llu",
                       (unsigned long long)work, (unsigned long long)(t1 - t0),
                       (unsigned long long)p.sweep, (unsigned long long)p.waiting_input,
                       (unsigned long long)p.flush, (unsigned long long)p.sockets,
                       (unsigned long long)p.fibers, (unsigned long long)p.sweep_after);
#else
        (void)t1;
#endif

        // Companion programs and configuration writers that ended.
        plat_reap_children();
    }
    // The clients learn at once that the server has gone; the cables and
    // the connections' own teardown follow.
    const uint64_t closing = plat_micros();
    server.close_all();
    delete_all_hardware();
#ifdef SCANHOST_TEST_HOOKS
    if (pass_log_us)
        server_log("teardown %llu us", (unsigned long long)(plat_micros() - closing));
#else
    (void)closing;
#endif
    // A change of the configuration file that the stop left parked.
    namedfile_remove_open_temps();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The server's writer of a configuration change: nothing else.
    if (argc == 2 && std::strcmp(argv[1], CONFIG_WRITER_MODE) == 0)
        return configuration_writer_main();
    // A stop or a file-size limit while a named file is written leaves the
    // old file whole and says so; the server takes SIGTERM and SIGINT over
    // for its own stop once it serves.
    namedfile_guard("scanhost");
    Role role = Role::SERVICE;
    bool idle_stop = false, auto_detect = true;
    long port = 1309;
    std::string port_file;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has1 = i + 1 < argc, has2 = i + 2 < argc;
        if (a == "--foreground") {
            role = Role::FOREGROUND;
        } else if (a == "--idle-stop") {
            role = Role::FOREGROUND;
            idle_stop = true;
        } else if (a == "--install") {
            role = Role::INSTALL;
            if (has2)
                i += 2;
        } else if (a == "--start") {
            role = Role::START;
        } else if (a == "--stop") {
            role = Role::STOP;
        } else if (a == "--uninstall") {
            role = Role::UNINSTALL;
        } else if (a == "--status") {
            role = Role::STATUS;
        } else if (strcasecmp(a.c_str(), "--version") == 0 || strcasecmp(a.c_str(), "-v") == 0) {
            role = Role::VERSION;
        } else if (a == "--no-config" || a == "--noconfig") {
            use_memory_configuration(ConfigRole::SERVER);
        } else if (a == "--set-config" && has2) {
            std::string key = argv[i + 1];
            std::string value = argv[i + 2];
            // The password must not stay readable in the process's arguments.
            if (key == CONFIG_PASSWORD_KEY)
                std::memset(argv[i + 2], 0, std::strlen(argv[i + 2]));
            const bool stored = server_configuration().set_value(key, value);
            std::fill(value.begin(), value.end(), '\0');
            if (!stored) {
                // A value that was not stored ends the run: a server must
                // not start without the password it was given.
                auto *file = dynamic_cast<ZUB_CONFIGURATION_FILE *>(&server_configuration());
                if (file && file->last_error())
                    std::fprintf(stderr, "Cannot store the configuration value %s: %s\n",
                                 key.c_str(), std::strerror(file->last_error()));
                else
                    std::fprintf(stderr, "Cannot store the configuration value %s\n", key.c_str());
                return 1;
            }
            i += 2;
        } else if (a == "--no-auto-detect") {
            auto_detect = false;
        } else if (a == "-p" || a == "--port") {
            if (!has1)
                return usage_error("%s needs a port number", a.c_str());
            // A word that is no port must not serve on one the system
            // chose: only 0 asks for that.
            port = parse_port(argv[++i]);
            if (port < 0)
                return usage_error(
                    "%s \"%s\" is not a port number (0 to 65535; 0 takes any free port)", a.c_str(),
                    argv[i]);
        } else if (a == "--port-file") {
            if (!has1)
                return usage_error("--port-file needs a file name");
            port_file = argv[++i];
        } else if (a == "--set-config") {
            return usage_error("--set-config needs a key and a value");
        } else {
            return usage_error("unknown option \"%s\"", a.c_str());
        }
    }

    switch (role) {
    case Role::SERVICE:
        return run_server(false, auto_detect, static_cast<uint16_t>(port), port_file);
    case Role::FOREGROUND:
        log_to_stdout = true;
        return run_server(idle_stop, auto_detect, static_cast<uint16_t>(port), port_file);
    case Role::INSTALL:
    case Role::START:
    case Role::STOP:
    case Role::UNINSTALL:
        std::fputs(NOT_SUPPORTED_TEXT, stderr);
        return 4;
    case Role::STATUS:
        std::printf("JTAG Server not installed\n");
        return 8;
    case Role::VERSION:
        std::printf("scanhost\n%s\n%s\n", VERSION_TEXT, LEGAL_TEXT);
        // What --version prints is its result; the server's log is not.
        return namedfile_finish_stdout("scanhost", 0);
    }
    return 0;
}
