/*
** hdhwm: writes, on standard output, the VHDL entity, architecture and
** component with which the simulator instantiates a hardware-modeler
** device.  The device and its pins come from the outside hardware-modeler
** library (the "libsfi" entry of the configuration file, loaded at run
** time), which reads the shell-software file named on the command line;
** its messages are printed on standard error.
*/
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "lmc_entries.h"
#include "lmc_shell.h"
#include "lmc_text.h"
#include "msg.h"
#include "sys.h"
#include "tool_startup.h"

// Turns a shell-software file into VHDL text by driving a library whose functions are known only
// at run time. After start-up and option reading, main resolves the library's entries into the
// shared hdhwm state, opens a modeling session, has the device written and ends the session. Calls
// into the library go through lm, and hdhwm_ok checks most of them, passing a failure to
// hdhwm_messages, which prints the queued messages and exits if one is an Error. The order is
// fixed: the entries must be bound before lm is used, and the host and user names must be filled
// in before the session begins.
enum { HDHWM_USER_NAME_MAX = 512, HDHWM_HOST_NAME_MAX = 64 };

/* The library's entries, resolved by name in this order. */
enum {
    LM_NET_INIT,
    LM_NET_CLEANUP,
    LM_BEGIN_MODELING_SESSION,
    LM_CREATE_DEFINITION_F,
    LM_CREATE_INSTANCE,
    LM_CREATE_SHELL_SOFTWARE_F,
    LM_END_MODELING_SESSION,
    LM_GET_MESSAGE,
    LM_GET_MULTIPLE_PIN_CHANGES,
    LM_GET_PIN_MAP,
    LM_INQUIRE_DEVICE_PINS,
    LM_INQUIRE_SSW_DEVICE,
    LM_INQUIRE_SSW_PIN,
    LM_INQUIRE_SSW_PIN_S,
    LM_LOG_TEST_VECTORS,
    LM_LOOP_PATTERNS,
    LM_ON_UNKNOWN,
    LM_SET_LOGIC_LEVEL_MAP,
    LM_SET_MULTIPLE_PIN_VALUES,
    LM_SET_SIMULATION_TICK,
    LM_SET_SIMULATION_TIME,
    LM_SET_SIMULATOR_OPTION,
    LM_TIMING_INFORMATION,
    LM_TIMING_MEASUREMENT,
    // Must stay last, since it gives the size of both the name table and hdhwm.entries.
    LM_ENTRY_COUNT
};
// Position is the only link between a name and its enumerator. Inserting in one list but not at
// the same place in the other would make lm call the wrong function.
static const char *const hdhwm_entry_names[LM_ENTRY_COUNT] = {
    "lm_net_init",
    "lm_net_cleanup",
    "lm_begin_modeling_session",
    "lm_create_definition_f",
    "lm_create_instance",
    "lm_create_shell_software_f",
    "lm_end_modeling_session",
    "lm_get_message",
    "lm_get_multiple_pin_changes",
    "lm_get_pin_map",
    "lm_inquire_device_pins",
    "lm_inquire_ssw_device",
    "lm_inquire_ssw_pin",
    "lm_inquire_ssw_pin_s",
    "lm_log_test_vectors",
    "lm_loop_patterns",
    "lm_on_unknown",
    "lm_set_logic_level_map",
    "lm_set_multiple_pin_values",
    "lm_set_simulation_tick",
    "lm_set_simulation_time",
    "lm_set_simulator_option",
    "lm_timing_information",
    "lm_timing_measurement",
};

// One state for the whole run: hdhwm_options sets the flags and file, hdhwm_user_name and
// hdhwm_host_name the session names, and hdhwm_bind_library the rest. The defaults write the
// entity and architecture but no component.
static struct {
    bool entity = true;
    bool architecture = true;
    bool component = false;
    bool extended = false;
    const char *file = nullptr; /* the shell-software file */
    std::string user;
    std::string host;
    std::string config;
    void *library = nullptr;
    void *entries[LM_ENTRY_COUNT] = {};
    bool ending = false; /* the session is being ended after an Error */
} hdhwm;

static ToolSession session;

// The table holds untyped addresses, so nothing checks that T matches the entry; each caller must
// name the right function type. Usable only between hdhwm_bind_library and the dlclose in main.
template <typename T> static T lm(int which)
{
    return reinterpret_cast<T>(hdhwm.entries[which]);
}

/* ---- messages of the library ---- */

static void hdhwm_messages()
{
    // Remembered rather than acted on at once, so that the messages queued behind an Error are
    // still printed before the program exits.
    bool error = false;
    for (;;) {
        int code = LM_MSG_NONE;
        // Fresh in each round, with one byte more than the message limit; that last byte is set to
        // zero below, so the text ends even if it fills the buffer.
        char text[LM_MESSAGE_MAX + 1] = "";
        lm<LmGetMessage>(LM_GET_MESSAGE)(&code, text);
        if (code == LM_MSG_NONE)
            break;
        text[LM_MESSAGE_MAX] = '\0';
        const char *header = code == LM_MSG_ERROR     ? "** Error (LMC hardware modeler):\n"
                             : code == LM_MSG_WARNING ? "** Warning (LMC hardware modeler):\n"
                                                      : "** Note (LMC hardware modeler):\n";
        fprintf(stderr, "%s   %s\n", header, text);
        error = error || code == LM_MSG_ERROR;
    }
    fflush(stderr);
    if (!error)
        return;
    /* Ending the session may itself report an Error; it is not ended twice. */
    if (!hdhwm.ending) {
        // Set before the call, because a failing end comes back into this function. The inner pass
        // then finds the flag set, skips this block and exits, so the nesting goes no deeper than
        // two.
        hdhwm.ending = true;
        if (lm<LmVoid>(LM_END_MODELING_SESSION)() != 1)
            hdhwm_messages();
    }
    fflush(stdout);
    exit(TOOL_EXIT_CHECK);
}

/* A call's result: true on success, else the messages are printed. */
static bool hdhwm_ok(int result)
{
    // Only 1 counts as success. False is returned just when the messages held no Error, as
    // hdhwm_messages otherwise exits. The callers here ignore it and go on, which is why they
    // preset the variables that a library call fills.
    if (result == 1)
        return true;
    hdhwm_messages();
    return false;
}

/* ---- system names and the library ---- */

static int hdhwm_user_name(ToolSession *)
{
    // Looks up the real user, not the effective one. A missing entry gives a placeholder name and
    // still returns 0, so it does not stop the start-up.
    struct passwd *entry = getpwuid(getuid());
    if (entry && entry->pw_name && entry->pw_name[0]) {
        hdhwm.user.assign(entry->pw_name, strnlen(entry->pw_name, HDHWM_USER_NAME_MAX));
    } else {
        fputs("** Error: Could not read username from system.\n", stderr);
        hdhwm.user = "Null_UserName";
    }
    return 0;
}

static void hdhwm_host_name()
{
    // The extra byte is for the terminator: gethostname need not write one when it cuts a long
    // name short. A failure is reported but does not end the run.
    char name[HDHWM_HOST_NAME_MAX + 1] = "";
    if (gethostname(name, HDHWM_HOST_NAME_MAX) != 0)
        fprintf(stderr, "** Error: Problem while attempting to get host name (%d).\n", errno);
    name[HDHWM_HOST_NAME_MAX] = '\0';
    hdhwm.host = name;
}

static int hdhwm_bind_library()
{
    if (int status = lmc_config_file(&hdhwm.config))
        return status;
    static const LmcLibraryTexts texts = {
        "libsfi", "** Error: Failed to find LMC Hardware Modeler libsfi entry in project file.\n",
        "** Error: Unable to read LMC Hardware Modeler library file \""};
    std::string file;
    if (int status = lmc_load_library(texts, hdhwm.config, &hdhwm.library, &file))
        return status;
    int status = 0;
    // Goes through the whole table even after a miss, so every entry is tried before the failing
    // status is returned.
    for (int i = 0; i < LM_ENTRY_COUNT; i++)
        if (!(hdhwm.entries[i] = lmc_resolve(hdhwm.library, hdhwm_entry_names[i])))
            status = TOOL_EXIT_CHECK;
    return status;
}

/* ---- the VHDL text ---- */

struct HdhwmPin {
    std::string name;
    int direction;
};

/* name as written: unchanged when valid or reported, else extended. */
static std::string hdhwm_name(const char *name, const char *what)
{
    // With -93, a name such as 2clk, which starts with a digit, becomes \2clk\. Without it the
    // name is reported and written as it is, and the run goes on.
    if (vhdl_valid_identifier(name))
        return name;
    if (hdhwm.extended)
        return std::string("\\") + name + "\\";
    fprintf(stderr, "** Error: %s name '%s' is an invalid VHDL identifier.\n", what, name);
    return name;
}

/* The port clause; left out when no pin is written (an empty list is not
** VHDL). */
static void hdhwm_write_ports(const std::vector<HdhwmPin> &pins)
{
    if (pins.empty())
        return;
    printf("    port ( ");
    // Empty for the first pin and a semicolon with a line break afterwards, so none follows the
    // last pin, as VHDL requires. Input a and output b give "a : in std_logic;" and then "b : out
    // std_logic );".
    const char *separator = "";
    for (const HdhwmPin &p : pins) {
        const char *mode = p.direction == LM_PIN_IN    ? "in"
                           : p.direction == LM_PIN_OUT ? "out"
                                                       : "inout";
        printf("%s%s : %s std_logic", separator, p.name.c_str(), mode);
        separator = ";\n           ";
    }
    printf(" );\n");
}

static void hdhwm_write_device()
{
    int device = 0;
    const char *device_name = nullptr;
    // The handle returned in device is what the later inquiries are made with, so this call comes
    // first.
    hdhwm_ok(
        lm<LmCreateShellSoftware>(LM_CREATE_SHELL_SOFTWARE_F)(hdhwm.file, &device, &device_name));
    std::string entity = hdhwm_name(device_name ? device_name : "", "Device");
    int count = 0;
    hdhwm_ok(lm<LmInquireDevice>(LM_INQUIRE_SSW_DEVICE)(device, LM_QUERY_PIN_COUNT, &count));
    std::vector<HdhwmPin> pins;
    for (int pin = 0; pin < count; pin++) {
        int direction = 0;
        const char *name = nullptr;
        hdhwm_ok(
            lm<LmInquirePin>(LM_INQUIRE_SSW_PIN)(device, pin, LM_QUERY_PIN_DIRECTION, &direction));
        LmInquirePinText inquire = lm<LmInquirePinText>(LM_INQUIRE_SSW_PIN_S);
        hdhwm_ok(inquire(device, pin, LM_QUERY_PIN_NAME, &name));
        // A pin without a name is asked for its alternative name. The pointer is cleared first, so
        // that a failed second inquiry leaves null, which is treated as an empty name below.
        if (!name || !name[0]) {
            name = nullptr;
            hdhwm_ok(inquire(device, pin, LM_QUERY_PIN_ALT_NAME, &name));
        }
        // Pins of another direction are left out here, so the entity and the component, both
        // written from this list, show the same ports.
        if (direction == LM_PIN_IN || direction == LM_PIN_OUT || direction == LM_PIN_INOUT)
            pins.push_back({hdhwm_name(name ? name : "", "Pin"), direction});
    }
    static const char delay_range[] = "    generic( DelayRange : STRING := \"Max\" );\n";
    if (hdhwm.entity) {
        printf("library ieee;\nuse ieee.std_logic_1164.all;\nentity %s is\n%s", entity.c_str(),
               delay_range);
        hdhwm_write_ports(pins);
        printf("end;\n\n");
    }
    if (hdhwm.architecture) {
        std::string dir = lmc_entry("libhm", hdhwm.config);
        if (dir.empty()) {
            // Puts out the VHDL text written so far, so that it comes before the message where
            // both streams go to the same place.
            fflush(stdout);
            msg_emit(MSGNO_NO_HWMODELER_ENTRY, 0, "libhm", hdhwm.config.c_str());
        }
        printf("architecture Hardware of %s is\n"
               "    attribute FOREIGN : STRING;\n"
               "    attribute FOREIGN of Hardware : architecture is \"hm_init %s; %s\";\n"
               "begin\n"
               "end Hardware;\n\n",
               entity.c_str(), dir.c_str(), hdhwm.file);
    }
    if (hdhwm.component) {
        printf("component %s\n%s", entity.c_str(), delay_range);
        hdhwm_write_ports(pins);
        printf("end component;\n\n");
    }
    fflush(stdout);
}

/* ---- main ---- */

static int hdhwm_options(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (strcmp(a, "-c") == 0) {
            hdhwm.component = true;
        } else if (strcmp(a, "-xe") == 0) {
            hdhwm.entity = false;
        } else if (strcmp(a, "-xa") == 0) {
            hdhwm.architecture = false;
        } else if (strcmp(a, "-93") == 0) {
            hdhwm.extended = true;
        } else if (strcmp(a, "-tarvenixini") == 0) {
            // Steps over the value, which would otherwise be taken for the shell-software file.
            i++;
        } else if (a[0] == '-') {
            return tool_usage(&session, 0);
        } else if (hdhwm.file) {
            fputs("** Error: Too many filename arguments.\n", stderr);
            return tool_usage(&session, 0);
        } else {
            hdhwm.file = a;
        }
    }
    if (!hdhwm.file) {
        fputs("** Error: Shell software filename not specified.\n", stderr);
        return tool_usage(&session, 0);
    }
    // Tells main to go on; a result of zero or more is the exit status.
    return -1;
}

int main(int argc, char **argv)
{
    /* Messages go to standard error with the library's own lines, so that
    ** standard output holds nothing but the VHDL text. */
    log_stream = stderr;
    static const ToolStepFunction own_steps[] = {hdhwm_user_name};
    if (int status = tool_startup(&session, "hdhwm", argc, argv, hdhwm_usage, own_steps))
        return status;
    int status = hdhwm_options(argc, argv);
    if (status >= 0)
        return status;
    if ((status = hdhwm_bind_library()))
        return status;
    hdhwm_host_name();
    hdhwm_ok(lm<LmSetSimulatorOption>(LM_SET_SIMULATOR_OPTION)(LM_OPTION_SHELL_WRITER, 0));
    hdhwm_ok(lm<LmBeginModelingSession>(LM_BEGIN_MODELING_SESSION)(
        LM_SESSION_VERSION, hdhwm.host.c_str(), hdhwm.user.c_str()));
    hdhwm_ok(lm<LmVoid>(LM_NET_INIT)());
    hdhwm_write_device();
    // Marks the end as already under way, so that an Error from the next call does not make
    // hdhwm_messages end the session a second time.
    hdhwm.ending = true;
    hdhwm_ok(lm<LmVoid>(LM_END_MODELING_SESSION)());
    hdhwm_ok(lm<LmVoid>(LM_NET_CLEANUP)());
    // Comes after the last library call, because the addresses in hdhwm.entries are no longer
    // valid once the library is unloaded.
    dlclose(hdhwm.library);
    return TOOL_EXIT_OK;
}
