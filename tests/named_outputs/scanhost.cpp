// scanhost's configuration file (a value stored with --set-config into the
// file HALVERN_JTAG_SERVER_CONFIG names) and its port file (a server that
// stops at once when idle).
#include "named_outputs.h"

namespace {

NAMED_WRITER({
    .id = "scanhost_configuration",
    .program = "scanhost",
    .setup = [](const std::string &) {},
    .args = {"--set-config", "ListenAddress", "127.0.0.1", "--version"},
    .fixed = "server.conf",
    // A store the server reads back before it rewrites it.
    .old = "UserPart-1 {\n\tName = \"kept\";\n}\n",
    .env = {{"HALVERN_JTAG_SERVER_CONFIG", "@DIR@/server.conf"},
            {"SCANHOST_KEY_FILE", "@DIR@/server.key"}},
    // The file's first line names the path it was written through.
    .same_bytes = false,
});

NAMED_WRITER({
    .id = "scanhost_port_file",
    .program = "scanhost",
    .setup = [](const std::string &) {},
    .args = {"--idle-stop", "--no-config", "--no-auto-detect", "--port", "0", "--port-file",
             named_outputs::kOut},
    .env = {{"SCANHOST_TEST_TIME_DIVISOR", "100000"}, {"SCANHOST_TEST_SHORT_BOUNDS", "idle"}},
    // The port is the one the system gave.
    .same_bytes = false,
});

} // namespace
