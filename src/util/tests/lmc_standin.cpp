/*
** A stand-in for the hardware-modeler library, built only for the tests of
** hdhwm.  Every lm_* entry is exported; those hdhwm calls answer 1 on
** success and 0 on failure.  The arguments of lm_begin_modeling_session
** are written to the file named by TEST_LMC_LOG (when set).
**
** Shell-software file: one statement a line, words separated by blanks;
** empty lines and lines beginning with '#' are skipped.
**
**   device NAME                the device name ("-" for an empty one)
**   pin NAME DIRECTION [ALT]   a pin; 9 in, 10 out, 11 inout, others are
**                              not ports; NAME "-" answers query 144 with
**                              an empty name and query 142 with ALT
**   fail CALL                  the first call of CALL answers 0 and queues
**                              the messages that follow: create, device,
**                              pin, pin_s, end, cleanup
**   message CODE TEXT          a queued message: CODE -1 Error, 0 Warning,
**                              2 Note; TEXT the rest of the line
**
** lm_get_message hands the queue out in order, then code 53.
*/
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "lmc_entries.h"
#include "standin_file.h"

namespace {

struct Pin {
    std::string name, alt;
    int direction = 0;
};

typedef std::pair<int, std::string> Message;

std::string device_name;
std::vector<Pin> pins;
std::map<std::string, std::vector<Message>> fails;
std::deque<Message> queue;

/* 0 after queueing the messages of the first call of name, else 1. */
int call(const char *name)
{
    auto it = fails.find(name);
    if (it == fails.end())
        return 1;
    queue.insert(queue.end(), it->second.begin(), it->second.end());
    fails.erase(it);
    return 0;
}

int fail_with(const std::string &text)
{
    queue.emplace_back(LM_MSG_ERROR, text);
    return 0;
}

std::string word_or_empty(const std::string &word)
{
    return word == "-" ? "" : word;
}

bool load(const char *path)
{
    std::vector<Message> *last = nullptr;
    return standin_read_statements(path, [&](std::string word, std::istringstream &words) {
        if (word == "device") {
            words >> device_name;
            device_name = word_or_empty(device_name);
        } else if (word == "pin") {
            Pin p;
            words >> p.name >> p.direction >> p.alt;
            p.name = word_or_empty(p.name);
            pins.push_back(p);
        } else if (word == "fail") {
            words >> word;
            last = &fails[word];
        } else if (word == "message" && last) {
            Message m;
            words >> m.first >> std::ws;
            std::getline(words, m.second);
            last->push_back(m);
        }
    });
}

} // namespace

extern "C" {

int lm_set_simulator_option(int option, int value)
{
    return option == LM_OPTION_SHELL_WRITER && value == 0 ? 1 : fail_with("unexpected option");
}

int lm_begin_modeling_session(int version, const char *host, const char *user)
{
    if (const char *log = getenv("TEST_LMC_LOG")) {
        if (FILE *f = fopen(log, "w")) {
            fprintf(f, "%#x %s %s\n", version, host ? host : "(null)", user ? user : "(null)");
            fclose(f);
        }
    }
    return version == LM_SESSION_VERSION ? 1 : fail_with("unexpected version");
}

int lm_net_init(void)
{
    return 1;
}
int lm_net_cleanup(void)
{
    return call("cleanup");
}
int lm_end_modeling_session(void)
{
    return call("end");
}

int lm_create_shell_software_f(const char *file, int *device, const char **name)
{
    if (!load(file))
        return fail_with(std::string("cannot read shell software file ") + (file ? file : ""));
    *device = 1;
    *name = device_name.c_str();
    return call("create");
}

int lm_inquire_ssw_device(int device, int query, int *value)
{
    if (device != 1 || query != LM_QUERY_PIN_COUNT)
        return fail_with("unexpected device query");
    *value = (int)pins.size();
    return call("device");
}

int lm_inquire_ssw_pin(int device, int pin, int query, int *value)
{
    if (device != 1 || pin < 0 || pin >= (int)pins.size() || query != LM_QUERY_PIN_DIRECTION)
        return fail_with("unexpected pin query");
    *value = pins[pin].direction;
    return call("pin");
}

int lm_inquire_ssw_pin_s(int device, int pin, int query, const char **value)
{
    if (device != 1 || pin < 0 || pin >= (int)pins.size())
        return fail_with("unexpected pin name query");
    if (query == LM_QUERY_PIN_NAME)
        *value = pins[pin].name.c_str();
    else if (query == LM_QUERY_PIN_ALT_NAME)
        *value = pins[pin].alt.c_str();
    else
        return fail_with("unexpected pin name query");
    return call("pin_s");
}

int lm_get_message(int *code, char *text)
{
    if (queue.empty()) {
        *code = LM_MSG_NONE;
        text[0] = '\0';
        return 1;
    }
    *code = queue.front().first;
    snprintf(text, LM_MESSAGE_MAX + 1, "%s", queue.front().second.c_str());
    queue.pop_front();
    return 1;
}

/* Entries hdhwm resolves but does not call. */
int lm_create_definition_f(void)
{
    return 1;
}
int lm_create_instance(void)
{
    return 1;
}
int lm_get_multiple_pin_changes(void)
{
    return 1;
}
int lm_get_pin_map(void)
{
    return 1;
}
int lm_inquire_device_pins(void)
{
    return 1;
}
int lm_log_test_vectors(void)
{
    return 1;
}
int lm_loop_patterns(void)
{
    return 1;
}
int lm_on_unknown(void)
{
    return 1;
}
int lm_set_logic_level_map(void)
{
    return 1;
}
int lm_set_multiple_pin_values(void)
{
    return 1;
}
int lm_set_simulation_tick(void)
{
    return 1;
}
int lm_set_simulation_time(void)
{
    return 1;
}
int lm_timing_information(void)
{
    return 1;
}
int lm_timing_measurement(void)
{
    return 1;
}
}
