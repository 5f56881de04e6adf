// Where the cable drivers write their log lines: the server's log once the
// program sets the hook, nowhere before.
#pragma once

#include <functional>
#include <string>

void cable_set_log(std::function<void(const std::string &)> hook);
void cable_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
