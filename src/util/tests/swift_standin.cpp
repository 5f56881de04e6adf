/*
** A stand-in for the SmartModel library, built only for the tests of
** hdsmw.  It exports the entry table _lsm_SWIFT_EPs; its models come from
** the text file named by TEST_SWIFT_MODELS, read when the modeling run is
** opened.
**
** Model file: one statement a line, words separated by blanks; empty
** lines and lines beginning with '#' are skipped.
**
**   model NAME [unavailable]   starts a model; an unavailable one answers
**                              the look-up with -2 and is not listed
**   generic NAME [VALUE...]    a generic; its value is the rest of the line
**   port NAME DIRECTION        a port; 0 in, 1 out, 2 inout, others invalid
**   fail CALL                  CALL answers 1 and queues the messages that
**                              follow; inside a model: lookup, name,
**                              generics, ports, release; before the first
**                              model: open, close, names
**   message SEVERITY FLAGS INSTANCE TEXT
**                              a queued message: SEVERITY 0 Fatal .. 4
**                              Trace, FLAGS as the library answers them
**                              (2 instance, 4 time), INSTANCE "-" for none,
**                              TEXT its lines separated by '|'
**
** Opening the run with other arguments than hdsmw's, or without a readable
** model file, fails with an Error message.
**
** Built a second time as libtest_swift_empty.so, whose table is left
** empty.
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

/* The exported table is the array itself, as the library exports it;
** it is filled when the library is loaded. */
extern "C" {
SwiftEntry _lsm_SWIFT_EPs[SWIFT_TABLE_SLOTS];
}

namespace {

struct Message {
    int severity = SWIFT_SEVERITY_NOTE;
    int flags = 0;
    std::string instance;
    std::vector<std::string> lines;
};

typedef std::map<std::string, std::vector<Message>> Failures;

struct Model {
    std::string name;
    bool unavailable = false;
    std::vector<std::pair<std::string, std::string>> generics;
    std::vector<std::pair<std::string, int>> ports;
    Failures fails;
};

std::vector<Model> models;
Failures run_fails;
std::deque<Message> queue;
std::vector<const char *> texts; /* handed out by the list entries */
std::vector<Message> *last_fail;

/* Answers 1 after queueing the messages scripted for call, else 0. */
int call(Failures &fails, const char *name)
{
    auto it = fails.find(name);
    if (it == fails.end())
        return 0;
    queue.insert(queue.end(), it->second.begin(), it->second.end());
    return 1;
}

int fail_with(const std::string &text)
{
    Message m;
    m.severity = SWIFT_SEVERITY_ERROR;
    m.lines.push_back(text);
    queue.push_back(m);
    return 1;
}

bool load(const char *path)
{
    models.clear();
    run_fails.clear();
    last_fail = nullptr;
    return standin_read_statements(path, [&](std::string word, std::istringstream &words) {
        if (word == "model") {
            models.emplace_back();
            std::string flag;
            words >> models.back().name >> flag;
            models.back().unavailable = flag == "unavailable";
        } else if (word == "generic" && !models.empty()) {
            std::string name, value;
            words >> name >> std::ws;
            std::getline(words, value);
            models.back().generics.emplace_back(name, value);
        } else if (word == "port" && !models.empty()) {
            std::string name;
            int direction = -1;
            words >> name >> direction;
            models.back().ports.emplace_back(name, direction);
        } else if (word == "fail") {
            std::string what;
            words >> what;
            last_fail = &(models.empty() ? run_fails : models.back().fails)[what];
        } else if (word == "message" && last_fail) {
            Message m;
            std::string text;
            words >> m.severity >> m.flags >> m.instance >> std::ws;
            std::getline(words, text);
            if (m.instance == "-")
                m.instance.clear();
            for (size_t at = 0;;) {
                size_t bar = text.find('|', at);
                m.lines.push_back(text.substr(at, bar == std::string::npos ? bar : bar - at));
                if (bar == std::string::npos)
                    break;
                at = bar + 1;
            }
            last_fail->push_back(m);
        }
    });
}

Model *model_of(SwiftModel handle)
{
    return static_cast<Model *>(handle);
}

int open_run(const char *version, int version_length, const char *caller)
{
    if (!version || strcmp(version, "v1.1") != 0 || version_length != 8 || !caller ||
        strcmp(caller, "HDSMW") != 0)
        return fail_with("unexpected arguments to the modeling run");
    if (!load(getenv("TEST_SWIFT_MODELS")))
        return fail_with("cannot read the model file");
    return call(run_fails, "open");
}

/* Closing the run drops what is still queued. */
int close_run()
{
    queue.clear();
    return call(run_fails, "close");
}

int model_names(int *count, const char *const **names)
{
    texts.clear();
    for (const Model &m : models)
        if (!m.unavailable)
            texts.push_back(m.name.c_str());
    *count = (int)texts.size();
    *names = texts.data();
    return call(run_fails, "names");
}

int lookup(const char *name, SwiftModel *model)
{
    for (Model &m : models) {
        if (m.name != name)
            continue;
        if (m.unavailable)
            return SWIFT_NOT_AVAILABLE;
        *model = &m;
        return call(m.fails, "lookup");
    }
    return SWIFT_NOT_AVAILABLE;
}

int model_name(SwiftModel model, const char **name)
{
    *name = model_of(model)->name.c_str();
    return call(model_of(model)->fails, "name");
}

int release(SwiftModel model)
{
    return call(model_of(model)->fails, "release");
}

int generic_count(SwiftModel model, int *count)
{
    *count = (int)model_of(model)->generics.size();
    return call(model_of(model)->fails, "generics");
}

int generic_name(SwiftModel model, int i, const char **name)
{
    Model *m = model_of(model);
    if (i < 0 || i >= (int)m->generics.size())
        return fail_with("no such generic");
    *name = m->generics[i].first.c_str();
    return 0;
}

int generic_value(SwiftModel model, int i, const char **value)
{
    Model *m = model_of(model);
    if (i < 0 || i >= (int)m->generics.size())
        return fail_with("no such item");
    *value = m->generics[i].second.c_str();
    return 0;
}

int port_count(SwiftModel model, int *count)
{
    *count = (int)model_of(model)->ports.size();
    return call(model_of(model)->fails, "ports");
}

int port_name(SwiftModel model, int i, const char **name)
{
    Model *m = model_of(model);
    if (i < 0 || i >= (int)m->ports.size())
        return fail_with("no such port");
    *name = m->ports[i].first.c_str();
    return 0;
}

int port_direction(SwiftModel model, int i, int *direction)
{
    Model *m = model_of(model);
    if (i < 0 || i >= (int)m->ports.size())
        return fail_with("no such port");
    *direction = m->ports[i].second;
    return 0;
}

/* The current message is the first in the queue. */
int msg_pending()
{
    return !queue.empty();
}
int msg_severity()
{
    return queue.empty() ? SWIFT_SEVERITY_NOTE : queue.front().severity;
}
int msg_flags()
{
    return queue.empty() ? 0 : queue.front().flags;
}
SwiftInstance msg_instance()
{
    return queue.empty() ? nullptr : &queue.front();
}
void msg_done()
{
    if (!queue.empty())
        queue.pop_front();
}

int msg_lines(int *count, const char *const **lines)
{
    texts.clear();
    if (!queue.empty())
        for (const std::string &l : queue.front().lines)
            texts.push_back(l.c_str());
    *count = (int)texts.size();
    *lines = texts.data();
    return 0;
}

int parameter(SwiftInstance instance, const char *name, const char **value)
{
    if (!instance || !name || strcmp(name, "instancename") != 0)
        return 1;
    *value = static_cast<Message *>(instance)->instance.c_str();
    return 0;
}

struct Table {
    Table()
    {
        set(SWIFT_GENERIC_NAME, generic_name);
        set(SWIFT_ITEM_VALUE, generic_value);
        set(SWIFT_MSG_FLAGS, msg_flags);
        set(SWIFT_MSG_INSTANCE, msg_instance);
        set(SWIFT_MSG_SEVERITY, msg_severity);
        set(SWIFT_MSG_LINES, msg_lines);
        set(SWIFT_MSG_DONE, msg_done);
        set(SWIFT_PARAMETER, parameter);
        set(SWIFT_GENERIC_COUNT, generic_count);
        set(SWIFT_PORT_COUNT, port_count);
        set(SWIFT_MODEL_NAME, model_name);
        set(SWIFT_RELEASE, release);
        set(SWIFT_PORT_DIRECTION, port_direction);
        set(SWIFT_PORT_NAME, port_name);
        set(SWIFT_OPEN, open_run);
        set(SWIFT_LOOKUP, lookup);
        set(SWIFT_CLOSE, close_run);
        set(SWIFT_MSG_PENDING, msg_pending);
        set(SWIFT_MODEL_NAMES, model_names);
    }
    template <typename F> void set(int offset, F function)
    {
        _lsm_SWIFT_EPs[SWIFT_SLOT(offset)] = reinterpret_cast<SwiftEntry>(function);
    }
};

#ifndef SWIFT_STANDIN_EMPTY_TABLE
Table table;
#endif

} // namespace
