// The built server end to end: roles, greeting and login, packet framing,
// batches and the chain-free commands.
#include "bystanders.h"
#include "chain_monitor.h"
#include "scanhost_client.h"
#include "sim_peer.h"
#include "test_files.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

namespace {

// The reply statuses the tests expect, by what they tell a client.
enum Status : int {
    DONE = 0,
    WRONG = 1,     // a guard hit, a device error, a wrong password or guard number
    TIMED_OUT = 2, // a repeated access that never saw its value
    NO_KIND = 32,
    NO_CHAIN = 33,
    ALREADY_HELD = 34,
    NOT_LOCKED = 35,
    LOCKED = 36, // by another client or handle
    NOT_SCANNED = 38,
    NO_DEVICE = 39,
    MISFIT = 40,
    IR_UNKNOWN = 42,
    TAKEN = 43,
    NO_HANDLE = 44,
    BAD_ARGUMENT = 45,
    BAD_STATE = 46,
    IR_COUNT = 48,
    BAD_SEQUENCE = 49,
    CLAIMED = 50,
    NOT_SERVED = 51,
    NO_PARTS = 80,
    NO_MEMORY = 83,
    CABLE_GONE = 86,
    CHAIN_FAILED = 87,
    UNKNOWN_COMMAND = 126,
    MALFORMED = 127,
};

const uint8_t GET_VERSION_INFO = 0x83, GET_PARTS_FILE = 0x86, WRITE_CHAIN = 0xA6,
              DEFINE_DEVICE = 0xA7, CHECK_PASSWORD = 0xF1, SET_CLIENT_VERSION = 0xFE,
              CONTINUE_COMMAND = 0xFF;

class ScanhostServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.path().empty());
        std::filesystem::copy_file(SCANHOST_BINARY, dir.file("scanhost"));
        scanhost_write_file(dir.file("pgm_parts.txt"),
                            "# Version: 2.1 SP3 build 45\n"
                            "PARTA 1 2 3 4 1 pkg 8 0 6 0 1 0x0123A093 0xFFFFFFFF 0 0x1\n");
        // What a shell may hold: the server sees the test's values instead.
        setenv("HALVERN_JTAG_SERVER_CONFIG", dir.file("shell.conf").c_str(), 1);
        setenv("SCANHOST_KEY_FILE", dir.file("shell.key").c_str(), 1);
        setenv("SCANHOST_TEST_TIME_DIVISOR", "100000", 1);
    }
    void TearDown() override
    {
        EXPECT_FALSE(std::filesystem::exists(dir.file("shell.conf")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("shell.key")));
    }
    // The server's configuration and key files here, and the bounds named
    // (as SCANHOST_TEST_SHORT_BOUNDS names them) shortened by divisor: only
    // those that a test checks fire.  The wait before a simulator's socket
    // closes is always short, as no test may rely on it.
    std::vector<std::string> env(std::initializer_list<const char *> shortened = {},
                                 unsigned divisor = 100) const
    {
        std::string bounds = "close";
        for (const char *b : shortened)
            bounds += std::string(",") + b;
        return {"HALVERN_JTAG_SERVER_CONFIG=" + dir.file("server.conf"),
                "SCANHOST_KEY_FILE=" + dir.file("server.key"),
                "SCANHOST_TEST_TIME_DIVISOR=" + std::to_string(divisor),
                "SCANHOST_TEST_SHORT_BOUNDS=" + bounds};
    }
    // env() with a disk slowed to half a second a sync (the configuration
    // file's and its folder's).
    std::vector<std::string> slow_disk_env() const
    {
        std::vector<std::string> e = env();
        e.push_back("SCANHOST_TEST_SYNC_DELAY_MS=500");
        return e;
    }
    // The test plug-in beside the program, in a folder only its owner may
    // write, where the server loads it from.
    void put_test_plugin() const
    {
        const std::string lib = dir.file("jtag_hw_test.so");
        std::filesystem::copy_file(JTAG_HW_TEST_PLUGIN, lib);
        chmod(lib.c_str(), 0755);
        chmod(dir.path().c_str(), 0700);
    }
    // A trusted client past its greeting.
    std::unique_ptr<ScanhostClient> trusted()
    {
        auto c = std::make_unique<ScanhostClient>();
        Bytes g, ch;
        if (!c->connect(server.port) || !c->greeting(g, ch))
            ADD_FAILURE() << "no greeting";
        return c;
    }
    // Sends SIGTERM; how long the server took to stop serving: until a
    // connection of its own ends, which the server closes as it ends, before
    // the sanitizer build's checks at exit (a loaded machine slows those).
    // The exit follows, with status 0.
    double stop_ms()
    {
        auto watcher = trusted();
        auto t0 = std::chrono::steady_clock::now();
        kill(server.pid, SIGTERM);
        EXPECT_TRUE(watcher->closed_within(10000));
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count();
        EXPECT_EQ(0, server.wait_exit(20000));
        std::cout << "the server stopped serving " << ms << " ms after SIGTERM\n";
        return ms;
    }
    std::vector<Reply> batch(ScanhostClient &c, const Bytes &packet)
    {
        Bytes reply;
        std::vector<Reply> out;
        EXPECT_TRUE(c.send_packet(0, packet));
        EXPECT_TRUE(c.read_control(reply));
        EXPECT_TRUE(split_replies(reply, out));
        return out;
    }
    // Rounds of an ADD and a REMOVE HARDWARE by each of four clients, while
    // a thread of the server holds a lock at every change.
    void changes_beside_a_busy_look_up(unsigned rounds);
    ScanhostTempDir dir;
    ScanhostServer server{dir.path()};
};

// Collects the stream packets of channel ch until the reply; its records
// (none when the reply does not come or does not add up).
std::vector<Reply> stream_reply(ScanhostClient &c, unsigned ch, Bytes &data)
{
    Bytes p;
    unsigned got;
    std::vector<Reply> r;
    while (c.read_packet(got, p)) {
        if (got == ch)
            data.insert(data.end(), p.begin(), p.end());
        if (got == 0) {
            if (!split_replies(p, r))
                r.clear();
            break;
        }
    }
    return r;
}

// A reply packet that arrives within ms, or none.
bool reply_within(ScanhostClient &c, int ms, std::vector<Reply> &out)
{
    Bytes p;
    out.clear();
    return c.read_control(p, ms) && split_replies(p, out);
}

Bytes define_args(uint32_t ir, const std::string &name, uint32_t id = 0x1001, uint32_t mask = 0)
{
    Bytes b = nums({0, 0, id, ir, 0x12, mask, 0});
    put_str(b, name);
    return b;
}

} // namespace

TEST_F(ScanhostServerTest, RolesOnThisPlatform)
{
    const struct {
        std::vector<std::string> args;
        int status;
        const char *text;
    } cases[] = {
        {{"--install"}, 4, "not supported on this platform; use --foreground"},
        {{"--install", "user", "pw"}, 4, "not supported on this platform"},
        {{"--start"}, 4, "not supported"},
        {{"--stop"}, 4, "not supported"},
        {{"--uninstall"}, 4, "not supported"},
        {{"--status"}, 8, "JTAG Server not installed\n"},
        {{"--VERSION"}, 0, "scanhost\n"},
        {{"-v"}, 0, "scanhost\n"},
        // What is no option, or lacks its operand: the word named, then
        // the usage.  A port that is no number is refused, not taken for
        // any free one; the role after it, which would end at once, shows
        // a port that was let through.
        {{"--bogus"}, 1, "scanhost: unknown option \"--bogus\"\n"},
        {{"--help"}, 1, "scanhost: unknown option \"--help\"\n"},
        {{"--port"}, 1, "scanhost: --port needs a port number\n"},
        {{"-p"}, 1, "scanhost: -p needs a port number\n"},
        {{"--port-file"}, 1, "scanhost: --port-file needs a file name\n"},
        {{"--set-config", "Password"}, 1, "scanhost: --set-config needs a key and a value\n"},
        {{"--port", "abc", "--status"},
         1,
         "scanhost: --port \"abc\" is not a port number (0 to 65535"},
        {{"--port", "99999", "--status"}, 1, "scanhost: --port \"99999\" is not a port number"},
        {{"-p", "-1", "--status"}, 1, "scanhost: -p \"-1\" is not a port number"},
        {{"--port", "", "--status"}, 1, "scanhost: --port \"\" is not a port number"},
        {{"--port", "80x", "--status"}, 1, "scanhost: --port \"80x\" is not a port number"},
        {{"--port", "0", "--status"}, 8, "JTAG Server not installed\n"},
        {{"--port", "65535", "--status"}, 8, "JTAG Server not installed\n"},
    };
    for (const auto &c : cases) {
        std::string out;
        const std::string line = ::testing::PrintToString(c.args);
        EXPECT_EQ(c.status, scanhost_run(dir.file("scanhost"), c.args, out)) << line;
        EXPECT_NE(std::string::npos, out.find(c.text)) << line << ": " << out;
        if (c.status == 1) {
            // The message comes first, and the version text not at all.
            EXPECT_EQ(0u, out.find("scanhost: ")) << line << ": " << out;
            EXPECT_EQ(std::string::npos, out.find("Version")) << line << ": " << out;
            EXPECT_NE(std::string::npos, out.find("Syntax: scanhost")) << line << ": " << out;
        }
    }
    // The usage names every option; no other program.
    std::string usage;
    scanhost_run(dir.file("scanhost"), {"--bogus"}, usage);
    EXPECT_EQ(std::string::npos, usage.find("scanctl")) << usage;
    for (const char *option :
         {"--foreground", "--idle-stop", "-p, --port N", "--port-file FILE", "--no-config",
          "--noconfig", "--set-config KEY VALUE", "--no-auto-detect", "--version, -v", "--install",
          "--uninstall", "--start", "--stop", "--status"})
        EXPECT_NE(std::string::npos, usage.find(option)) << option;
}

TEST_F(ScanhostServerTest, PortFileSecondServerAndSignals)
{
    ASSERT_TRUE(server.start({"--foreground"}, env()));
    // The line follows the file's rename, so it may come a moment later.
    bool logged = false;
    for (int i = 0; i < 100 && !logged; ++i) {
        logged = scanhost_read_file(server.output_file()).find("Wrote port to file") !=
                 std::string::npos;
        if (!logged)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(logged);
    ScanhostServer second(dir.file("b"));
    std::filesystem::create_directory(dir.file("b"));
    std::filesystem::copy_file(SCANHOST_BINARY, second.binary());
    ASSERT_TRUE(
        second.start({"--foreground", "--port", std::to_string(server.port)}, env(), false));
    EXPECT_EQ(12, second.wait_exit(5000));
    EXPECT_NE(std::string::npos,
              scanhost_read_file(second.output_file())
                  .find("Can't bind to TCP port " + std::to_string(server.port) + " - exiting"));
    kill(server.pid, SIGTERM);
    EXPECT_EQ(0, server.wait_exit(5000));
}

// A port file that cannot be written ends the server with a message and
// the status of a port in use (it went on serving, and a script waiting
// for the file waited for ever), with or without the log.
TEST_F(ScanhostServerTest, APortFileThatCannotBeWrittenEndsTheServer)
{
    const std::string where = dir.file("a-directory");
    std::filesystem::create_directory(where);
    for (bool foreground : {true, false}) {
        SCOPED_TRACE(foreground ? "--foreground" : "no role option");
        std::vector<std::string> args = {"--no-config", "--port-file", where};
        if (foreground)
            args.insert(args.begin(), "--foreground");
        ASSERT_TRUE(server.start(args, env(), false));
        EXPECT_EQ(12, server.wait_exit(5000));
        server.stop();
        EXPECT_NE(std::string::npos,
                  scanhost_read_file(server.output_file())
                      .find("Can't write port to file " + where + ": Is a directory - exiting"));
        EXPECT_TRUE(std::filesystem::is_directory(where));
        EXPECT_TRUE(std::filesystem::is_empty(where)); // no temporary file left
    }
}

// The port file is written as every named output: through a symbolic
// link the link stays and its target (in another folder) gets the port.
TEST_F(ScanhostServerTest, APortFileThroughALinkKeepsTheLink)
{
    std::filesystem::create_directory(dir.file("elsewhere"));
    const std::string link = dir.file("port-link"), target = dir.file("elsewhere/port");
    std::filesystem::create_symlink(target, link);
    ASSERT_TRUE(server.start({"--foreground", "--no-config", "--port-file", link}, env()));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::to_string(server.port) + "\n", scanhost_read_file(target));
    server.stop();
}

TEST_F(ScanhostServerTest, GreetsAndLogsIn)
{
    ASSERT_TRUE(
        server.start({"--no-config", "--set-config", "Password", "pw", "--foreground"}, env()));
    // The password does not stay in the process's arguments.
    std::string cmdline = scanhost_read_file("/proc/" + std::to_string(server.pid) + "/cmdline");
    EXPECT_EQ(std::string::npos, cmdline.find(std::string("Password\0pw", 11)));
    // ... nor on disk: --no-config came first.
    EXPECT_FALSE(std::filesystem::exists(dir.file("server.conf")));

    ScanhostClient local;
    Bytes g, ch;
    ASSERT_TRUE(local.connect(server.port));
    ASSERT_TRUE(local.greeting(g, ch));
    ASSERT_EQ(22u, g.size());
    EXPECT_EQ(Bytes({13,  'J',  'T',  'A', 'G', ' ', 'S', 'e', 'r', 'v', 'e',
                     'r', '\r', '\n', 0,   0,   0,   10,  0,   0,   0,   0}),
              g);

    ScanhostClient remote;
    ASSERT_TRUE(remote.connect(server.port, "127.0.0.2"));
    ASSERT_TRUE(remote.greeting(g, ch));
    ASSERT_EQ(38u, g.size());
    EXPECT_EQ(0xF0u, get_num(g, 18));
    EXPECT_EQ(DONE, remote.login(ch, "pw"));
    auto r = batch(remote, cmd(GET_VERSION_INFO));
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(DONE, r[0].status);

    // A fresh challenge for every connection.
    ScanhostClient again;
    Bytes g2, ch2;
    ASSERT_TRUE(again.connect(server.port, "127.0.0.2"));
    ASSERT_TRUE(again.greeting(g2, ch2));
    EXPECT_NE(ch, ch2);
}

TEST_F(ScanhostServerTest, RefusesBadOrLateLogins)
{
    // The login bound of 2 s leaves the answers below time enough.
    ASSERT_TRUE(server.start({"--no-config", "--set-config", "Password", "pw", "--foreground"},
                             env({"login"}, 10)));
    const struct {
        const char *from;
        int length; // of the answer; 0: the right length with a bad first byte
        bool right_digest;
    } cases[] = {
        {"127.0.0.3", 19, true},
        {"127.0.0.4", 21, true},
        {"127.0.0.5", 0, true},
        {"127.0.0.6", 20, false},
    };
    for (const auto &c : cases) {
        ScanhostClient cl;
        Bytes g, ch;
        ASSERT_TRUE(cl.connect(server.port, c.from));
        ASSERT_TRUE(cl.greeting(g, ch));
        Bytes answer = {static_cast<unsigned char>(c.length ? 0xF0 : 0xF1), 0, 0, 0};
        Bytes d = md5_login_answer(ch, c.right_digest ? "pw" : "wrong");
        answer.insert(answer.end(), d.begin(), d.end());
        answer.resize(c.length ? c.length : 20, 0);
        ASSERT_TRUE(cl.send_packet(0, answer));
        Bytes reply;
        ASSERT_TRUE(cl.read_control(reply)) << c.from;
        EXPECT_EQ(Bytes({0x7F, 0, 0, 4}), reply) << c.from;
        EXPECT_TRUE(cl.closed_within(2000)) << c.from;
    }
    // A failed peer is held off for a while: its next connection is closed.
    ScanhostClient held;
    ASSERT_TRUE(held.connect(server.port, "127.0.0.6"));
    EXPECT_TRUE(held.closed_within(2000));

    // Nothing sent: closed after the login time-out (20 s, scaled).
    ScanhostClient late;
    Bytes g, ch;
    ASSERT_TRUE(late.connect(server.port, "127.0.0.7"));
    ASSERT_TRUE(late.greeting(g, ch));
    EXPECT_TRUE(late.closed_within(10000));
}

TEST_F(ScanhostServerTest, RemoteClientsNeedAPassword)
{
    ASSERT_TRUE(server.start({"--no-config", "--foreground"}, env()));
    ScanhostClient remote;
    ASSERT_TRUE(remote.connect(server.port, "127.0.0.2"));
    unsigned ch;
    Bytes p;
    EXPECT_FALSE(remote.read_packet(ch, p, 2000)); // closed without a word
}

TEST_F(ScanhostServerTest, AssemblesPacketsAcrossReads)
{
    ASSERT_TRUE(server.start({"--foreground"}, env()));
    auto c = trusted();
    Bytes packet = join({cmd(SET_CLIENT_VERSION, nums({2})), cmd(GET_PARTS_FILE)});
    Bytes raw = {static_cast<unsigned char>((packet.size() - 1) >> 8),
                 static_cast<unsigned char>(packet.size() - 1)};
    raw.insert(raw.end(), packet.begin(), packet.end());
    for (unsigned char b : raw) {
        ASSERT_TRUE(c->send_raw({b}));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Bytes reply;
    std::vector<Reply> r;
    ASSERT_TRUE(c->read_control(reply));
    ASSERT_TRUE(split_replies(reply, r));
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ(1u, get_num(r[0].data, 0));
    EXPECT_EQ(DONE, r[1].status);
    std::string path(r[1].data.begin() + 5, r[1].data.end());
    EXPECT_EQ(dir.file("pgm_parts.txt"), path);

    // Data on a stream channel with no queue is read and dropped.
    ASSERT_TRUE(c->send_packet(5, Bytes(4096, 0xAA)));
    EXPECT_EQ(1u, batch(*c, cmd(GET_VERSION_INFO)).size());
}

TEST_F(ScanhostServerTest, BatchesStopAtTheFirstFailure)
{
    ASSERT_TRUE(server.start({"--foreground"}, env()));
    auto c = trusted();
    auto r = batch(
        *c, join({cmd(SET_CLIENT_VERSION, nums({2})), cmd(WRITE_CHAIN), cmd(GET_VERSION_INFO)}));
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ(DONE, r[0].status);
    EXPECT_EQ(UNKNOWN_COMMAND, r[1].status);
    r = batch(*c, cmd(CONTINUE_COMMAND));
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(UNKNOWN_COMMAND, r[0].status);

    const struct {
        Bytes packet;
        std::vector<uint8_t> statuses;
    } cases[] = {
        {Bytes({GET_VERSION_INFO, 0, 0, 3}), {MALFORMED}},
        {join({cmd(SET_CLIENT_VERSION, nums({1})), Bytes({GET_VERSION_INFO, 0, 0, 9, 0})}),
         {DONE, MALFORMED}},
        {Bytes({GET_VERSION_INFO, 0}), {MALFORMED}},
        {cmd(0x90), {UNKNOWN_COMMAND}},
        {cmd(0x10), {UNKNOWN_COMMAND}},
        {cmd(SET_CLIENT_VERSION), {MALFORMED}},           // its number is missing
        {cmd(SET_CLIENT_VERSION, nums({2, 99})), {DONE}}, // left-over bytes skipped
    };
    for (const auto &k : cases) {
        r = batch(*c, k.packet);
        std::vector<uint8_t> got;
        for (const auto &x : r)
            got.push_back(x.status);
        EXPECT_EQ(k.statuses, got);
    }

    // The version reply: text, packed part-file version, program path.
    r = batch(*c, cmd(GET_VERSION_INFO));
    ASSERT_EQ(1u, r.size());
    size_t n = r[0].data.at(0);
    EXPECT_EQ((2u << 22) + (1u << 16) + (3u << 12) + 45, get_num(r[0].data, 1 + n));
    std::string path(r[0].data.begin() + 6 + n, r[0].data.end());
    EXPECT_EQ(dir.file("scanhost"), path);
}

TEST_F(ScanhostServerTest, RepliesPastTheBufferEndWith83)
{
    ASSERT_TRUE(server.start({"--foreground"}, env()));
    auto c = trusted();
    Bytes packet;
    for (int i = 0; i < 1024; ++i) {
        Bytes one = cmd(GET_VERSION_INFO);
        packet.insert(packet.end(), one.begin(), one.end());
    }
    ASSERT_EQ(4096u, packet.size());
    auto r = batch(*c, packet);
    ASSERT_GT(r.size(), 10u);
    ASSERT_LT(r.size(), 1024u);
    for (size_t i = 0; i + 1 < r.size(); ++i)
        EXPECT_EQ(DONE, r[i].status);
    EXPECT_EQ(NO_MEMORY, r.back().status);
    // The server lives on.
    EXPECT_EQ(DONE, batch(*c, cmd(GET_VERSION_INFO)).at(0).status);
}

TEST_F(ScanhostServerTest, ChecksPasswordsAndDefinesParts)
{
    ASSERT_TRUE(server.start({"--set-config", "Password", "pw", "--foreground"}, env()));
    auto c = trusted();
    Bytes challenge(16, 0x5A);
    Bytes good = nums({0}), bad = nums({0});
    good.insert(good.end(), challenge.begin(), challenge.end());
    bad.insert(bad.end(), challenge.begin(), challenge.end());
    Bytes d = md5_login_answer(challenge, "pw");
    good.insert(good.end(), d.begin(), d.end());
    bad.insert(bad.end(), 16, 0);
    EXPECT_EQ(DONE, batch(*c, cmd(CHECK_PASSWORD, good)).at(0).status);
    EXPECT_EQ(WRONG, batch(*c, cmd(CHECK_PASSWORD, bad)).at(0).status);
    EXPECT_EQ(MALFORMED, batch(*c, cmd(CHECK_PASSWORD, nums({0}))).at(0).status);

    const struct {
        Bytes args;
        uint8_t status;
    } cases[] = {
        {define_args(4, "x\";}Hardware-a{ImagePath=\"/t/e"), BAD_ARGUMENT},
        {define_args(1, "ONE"), BAD_ARGUMENT},
        {define_args(32, "BIG"), BAD_ARGUMENT},
        {define_args(4, ""), BAD_ARGUMENT},
        {define_args(4, "ODDMASK", 0x1001, 1), BAD_ARGUMENT},
        {define_args(4, "CLASH", 0x0123A093), MISFIT}, // a part-file IDCODE
        {define_args(4, "MYPART"), DONE},
    };
    for (const auto &k : cases)
        EXPECT_EQ(k.status, batch(*c, cmd(DEFINE_DEVICE, k.args)).at(0).status);
    std::string conf = scanhost_read_file(dir.file("server.conf"));
    EXPECT_NE(std::string::npos, conf.find("UserPart-1001 {\n\tFeatures = \"12\";"));
    EXPECT_EQ(std::string::npos, conf.find("ImagePath"));
    EXPECT_EQ(std::string::npos, conf.find("\"pw\""));
}

TEST_F(ScanhostServerTest, IdleStopOnlyWithoutPassword)
{
    ASSERT_TRUE(server.start({"--no-config", "--idle-stop"}, env({"idle"}, 1000)));
    {
        auto c = trusted();
    }
    EXPECT_EQ(0, server.wait_exit(5000)); // 130 s after the last client, scaled

    ScanhostServer guarded(dir.path());
    ASSERT_TRUE(guarded.start({"--no-config", "--set-config", "Password", "pw", "--idle-stop"},
                              env({"idle"}, 1000)));
    EXPECT_EQ(-1, guarded.wait_exit(2500)); // past both idle deadlines
}

TEST_F(ScanhostServerTest, ServesSeventyConnections)
{
    ASSERT_TRUE(server.start({"--foreground"}, env()));
    std::vector<std::unique_ptr<ScanhostClient>> clients;
    for (int i = 0; i < 70; ++i)
        clients.push_back(trusted());
    // The last ones are served too, though one pass watches 64 sockets.
    for (int i = 69; i >= 60; --i)
        EXPECT_EQ(DONE, batch(*clients[i], cmd(GET_VERSION_INFO)).at(0).status) << i;
}

// CPU seconds a process has used.
double cpu_seconds(pid_t pid)
{
    std::istringstream in(scanhost_read_file("/proc/" + std::to_string(pid) + "/stat"));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 15 && in >> field; ++i)
        if (i >= 14) // utime, stime
            ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Whether the server's output says text within ten seconds.
bool server_says(const ScanhostServer &server, const std::string &text)
{
    for (int i = 0; i < 1000; ++i) {
        if (scanhost_read_file(server.output_file()).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Out of descriptors, the server stops watching its listening socket
// (which stays readable while connections queue) instead of spinning on
// it, says so once, and accepts again once a descriptor is free.
TEST_F(ScanhostServerTest, AtTheDescriptorLimitTheLoopWaits)
{
    ASSERT_TRUE(server.start({"--foreground"}, env()));
    struct rlimit few = {16, 16};
    ASSERT_EQ(0, prlimit(server.pid, RLIMIT_NOFILE, &few, nullptr));
    std::vector<int> socks;
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(server.port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 30; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa);
        socks.push_back(fd);
    }
    ASSERT_TRUE(server_says(server, "new connections are refused"));
    double before = cpu_seconds(server.pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_LT(cpu_seconds(server.pid) - before, 0.3);
    // Read before the connections go: once they do, the server may take a
    // queued one and meet the limit again, which it says again.
    std::string out = scanhost_read_file(server.output_file());
    size_t said = out.find("new connections are refused");
    EXPECT_EQ(std::string::npos, out.find("new connections are refused", said + 1)) << out;
    for (int fd : socks)
        close(fd);
    auto c = std::make_unique<ScanhostClient>();
    Bytes g, ch;
    ASSERT_TRUE(c->connect(server.port));
    EXPECT_TRUE(c->greeting(g, ch));
}

// Connections taken one at a time until the server refuses one: the last
// is left queued, the others greeted.  Each waits for its greeting or for
// the refusal in the server's output, without a time race.
void fill_to_the_limit(const ScanhostServer &server,
                       std::vector<std::unique_ptr<ScanhostClient>> &greeted,
                       std::unique_ptr<ScanhostClient> &queued)
{
    for (int i = 0; i < 64 && !queued; ++i) {
        auto c = std::make_unique<ScanhostClient>();
        ASSERT_TRUE(c->connect(server.port));
        bool answered = false, refused = false;
        for (int t = 0; t < 1000 && !answered && !refused; ++t) {
            struct pollfd p = {c->fd, POLLIN, 0};
            answered = poll(&p, 1, 10) > 0;
            refused =
                !answered &&
                scanhost_read_file(server.output_file()).find("new connections are refused") !=
                    std::string::npos;
        }
        ASSERT_TRUE(answered || refused);
        if (refused) {
            queued = std::move(c);
        } else {
            Bytes g, ch;
            ASSERT_TRUE(c->greeting(g, ch));
            greeted.push_back(std::move(c));
        }
    }
    ASSERT_TRUE(queued);
}

// At the limit the server keeps descriptors for its own work: a client
// that goes is let go safely, the queued one is taken in its place, and a
// command that reads the part file and rewrites the configuration still
// runs.
TEST_F(ScanhostServerTest, AtTheDescriptorLimitTheServerKeepsWorking)
{
    ASSERT_TRUE(server.start({"--foreground"}, env()));
    auto first = trusted();
    struct rlimit few = {16, 16};
    ASSERT_EQ(0, prlimit(server.pid, RLIMIT_NOFILE, &few, nullptr));
    std::vector<std::unique_ptr<ScanhostClient>> greeted;
    std::unique_ptr<ScanhostClient> queued;
    fill_to_the_limit(server, greeted, queued);
    ASSERT_FALSE(greeted.empty());

    greeted.front().reset();
    Bytes g, ch;
    ASSERT_TRUE(queued->greeting(g, ch)) << scanhost_read_file(server.output_file());
    // With the server's log when an answer does not come.
    auto answer = [this](ScanhostClient &c, const Bytes &packet) {
        Bytes reply;
        std::vector<Reply> out;
        EXPECT_TRUE(c.send_packet(0, packet));
        EXPECT_TRUE(c.read_control(reply) && split_replies(reply, out) && !out.empty())
            << scanhost_read_file(server.output_file());
        return out.empty() ? -1 : int(out[0].status);
    };
    EXPECT_EQ(DONE, answer(*queued, cmd(GET_VERSION_INFO)));
    EXPECT_EQ(DONE, answer(*first, cmd(DEFINE_DEVICE, define_args(4, "MYPART"))))
        << scanhost_read_file(server.output_file());
    EXPECT_NE(std::string::npos,
              scanhost_read_file(dir.file("server.conf")).find("UserPart-1001 {"));
}

namespace {

const uint8_t GET_DEFINED_DEVICES = 0x84, LOAD_HALVERN_DEVICES = 0x85, ADD_RECORD = 0x87,
              GET_RECORDS = 0x88, GET_HALVERN_DEVICES = 0x89;

// Names in a device list.
std::vector<std::string> device_names(const Bytes &list)
{
    std::vector<std::string> out;
    for (size_t at = 0; at + 21 <= list.size(); at += 21 + list[at + 20])
        out.emplace_back(list.begin() + at + 21, list.begin() + at + 21 + list[at + 20]);
    return out;
}

// Sends a batch and reads its reply, collecting list data sent before it.
std::vector<Reply> batch_with_list(ScanhostClient &c, const Bytes &packet, Bytes &list)
{
    std::vector<Reply> out;
    Bytes p;
    unsigned ch;
    list.clear();
    EXPECT_TRUE(c.send_packet(0, packet));
    // The list size is the last number of the reply; its bytes come on
    // channel 4, before or after the reply.
    size_t want = SIZE_MAX;
    while (list.size() < want && c.read_packet(ch, p)) {
        if (ch == 4)
            list.insert(list.end(), p.begin(), p.end());
        if (ch == 0) {
            EXPECT_TRUE(split_replies(p, out));
            const Reply &last = out.back();
            want = last.status == DONE && last.data.size() >= 8
                       ? get_num(last.data, last.data.size() - 4)
                       : 0;
        }
    }
    return out;
}

Bytes record_args(const std::string &name, std::vector<uint32_t> ids, uint32_t flags,
                  const std::string &text = "t")
{
    Bytes b;
    put_str(b, name);
    put_num(b, static_cast<uint32_t>(ids.size()));
    for (uint32_t id : ids)
        put_num(b, id);
    put_num(b, flags);
    put_str(b, text);
    return b;
}

} // namespace

TEST_F(ScanhostServerTest, UploadsAndListsParts)
{
    ASSERT_TRUE(server.start({"--foreground"}, env()));
    auto c = trusted();
    Bytes list;
    auto r = batch_with_list(*c, cmd(GET_HALVERN_DEVICES), list);
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(1u, get_num(r[0].data, 0));
    EXPECT_EQ(std::vector<std::string>{"PARTA"}, device_names(list));
    EXPECT_EQ(0x0123A093u, get_num(list, 0));
    EXPECT_EQ(6, list.at(7));

    auto upload = [&](const std::string &text, uint32_t size) {
        Bytes data(text.begin(), text.end());
        EXPECT_TRUE(c->send_packet(0, cmd(LOAD_HALVERN_DEVICES, nums({size}))));
        for (size_t at = 0; at < data.size(); at += 4096)
            EXPECT_TRUE(c->send_packet(
                4, Bytes(data.begin() + at, data.begin() + std::min(data.size(), at + 4096))));
        Bytes reply;
        std::vector<Reply> out;
        EXPECT_TRUE(c->read_control(reply));
        EXPECT_TRUE(split_replies(reply, out));
        return out.empty() ? -1 : out[0].status;
    };
    std::string same = "# Version: 2.1 SP3 build 45\n"
                       "PARTB 1 2 3 4 1 pkg 8 0 6 0 1 0x0555A093 0xFFFFFFFF 0 0x1\n";
    EXPECT_EQ(DONE, upload(same + std::string(1, '\0'), same.size() + 1));
    batch_with_list(*c, cmd(GET_HALVERN_DEVICES), list);
    EXPECT_EQ(std::vector<std::string>{"PARTA"}, device_names(list)); // not newer

    std::string newer = "# Version: 2.2\n" + std::string(6000, '#') +
                        "\n"
                        "PARTB 1 2 3 4 1 pkg 8 0 6 0 1 0x0555A093 0xFFFFFFFF 0 0x1\n";
    EXPECT_EQ(DONE, upload(newer + std::string(1, '\0'), newer.size() + 1));
    batch_with_list(*c, cmd(GET_HALVERN_DEVICES), list);
    EXPECT_EQ(std::vector<std::string>{"PARTB"}, device_names(list));

    EXPECT_EQ(MALFORMED, upload("abc", 3));                      // no zero byte at the end
    EXPECT_EQ(MALFORMED, upload(std::string("abcdef\0", 7), 4)); // more than announced
    EXPECT_EQ(MALFORMED, batch(*c, cmd(LOAD_HALVERN_DEVICES, nums({0}))).at(0).status);
    EXPECT_EQ(BAD_ARGUMENT,
              batch(*c, cmd(LOAD_HALVERN_DEVICES, nums({(16u << 20) + 1}))).at(0).status);

    // A defined part is listed with the change count.
    ASSERT_EQ(DONE, batch(*c, cmd(DEFINE_DEVICE, define_args(5, "MINE"))).at(0).status);
    r = batch_with_list(*c, cmd(GET_DEFINED_DEVICES, nums({0})), list);
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(1u, get_num(r[0].data, 0));
    EXPECT_EQ(1u, get_num(r[0].data, 4));
    EXPECT_EQ(std::vector<std::string>{"MINE"}, device_names(list));
    EXPECT_EQ(5, list.at(7));
    EXPECT_EQ(MALFORMED, batch(*c, cmd(GET_DEFINED_DEVICES)).at(0).status);
}

TEST_F(ScanhostServerTest, RecordsAndCompanionPrograms)
{
    scanhost_write_file(dir.file("usbpipehost"),
                        "#!/bin/sh\necho started >> " + dir.file("companion.log") + "\n");
    chmod(dir.file("usbpipehost").c_str(), 0755);
    ASSERT_TRUE(
        server.start({"--no-config", "--set-config", "Password", "pw", "--foreground"}, env()));
    auto a = trusted();
    auto b = trusted();
    EXPECT_EQ(DONE, batch(*a, cmd(ADD_RECORD, record_args("X@", {1, 2}, 1))).at(0).status);
    EXPECT_EQ(DONE, batch(*a, cmd(ADD_RECORD, record_args("HIDDEN", {3}, 3))).at(0).status);
    auto r = batch(*b, cmd(ADD_RECORD, record_args("X@", {1, 2}, 1)));
    EXPECT_EQ(TAKEN, r.at(0).status);
    EXPECT_EQ(nums({0}), r.at(0).data);
    // The 43 refreshed a's record: a's own refresh within 30 s is busy.
    EXPECT_EQ(LOCKED,
              batch(*a, cmd(ADD_RECORD, record_args("X@", {1, 2}, 0x40000000))).at(0).status);
    r = batch(*a, cmd(CONTINUE_COMMAND));
    EXPECT_EQ(LOCKED, r.at(0).status);
    EXPECT_EQ(nums({0}), r.at(0).data); // no holder named
    EXPECT_EQ(BAD_ARGUMENT, batch(*a, cmd(ADD_RECORD, record_args("Q", {}, 1))).at(0).status);
    EXPECT_EQ(BAD_ARGUMENT,
              batch(*a, cmd(ADD_RECORD, record_args("bad\"name", {1}, 1))).at(0).status);

    Bytes list;
    r = batch_with_list(*b, cmd(GET_RECORDS), list);
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(2u, get_num(r[0].data, 0));
    // "X@" with two ids, then "HIDDEN" with one; flag bit 0 tells whether
    // the record is the asker's own.
    ASSERT_EQ(42u, list.size());
    EXPECT_EQ(2u, get_num(list, 3));
    EXPECT_EQ(0u, get_num(list, 15));
    r = batch_with_list(*a, cmd(GET_RECORDS), list);
    EXPECT_EQ(1u, get_num(list, 15));

    // A remote client does not see records with flag bit 1.
    ScanhostClient remote;
    Bytes g, ch;
    ASSERT_TRUE(remote.connect(server.port, "127.0.0.2"));
    ASSERT_TRUE(remote.greeting(g, ch));
    ASSERT_EQ(DONE, remote.login(ch, "pw"));
    r = batch_with_list(remote, cmd(GET_RECORDS), list);
    EXPECT_EQ(1u, get_num(r.at(0).data, 0));

    // The companion starts once per 30 s.
    Bytes names = nums({1});
    put_str(names, "PIPEUSB@");
    batch_with_list(*a, cmd(GET_RECORDS, names), list);
    batch_with_list(*a, cmd(GET_RECORDS, names), list);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ("started\n", scanhost_read_file(dir.file("companion.log")));
    EXPECT_NE(std::string::npos, scanhost_read_file(server.output_file())
                                     .find("Starting server " + dir.file("usbpipehost")));
    server.stop();

    unlink(dir.file("companion.log").c_str());
    ASSERT_TRUE(server.start({"--no-config", "--foreground"}, [&] {
        auto e = env();
        e.push_back("PBUILD_BUILD=1");
        return e;
    }()));
    auto c = trusted();
    batch_with_list(*c, cmd(GET_RECORDS, names), list);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(std::filesystem::exists(dir.file("companion.log")));
}

TEST_F(ScanhostServerTest, EchoesAMegabyteWhileTheClientOnlySends)
{
    ASSERT_TRUE(server.start({"--foreground"}, env()));
    auto c = trusted();
    const uint32_t bytes = 1u << 20;
    Bytes data(bytes);
    uint32_t x = 12345;
    for (auto &b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    ASSERT_TRUE(c->send_packet(0, cmd(0xF8, nums({bytes * 8, 4, 5}))));
    // Everything goes out before anything is read back.
    for (size_t at = 0; at < data.size(); at += 4096)
        ASSERT_TRUE(c->send_packet(4, Bytes(data.begin() + at, data.begin() + at + 4096)));
    Bytes back;
    std::vector<Reply> r = stream_reply(*c, 5, back);
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(DONE, r[0].status);
    ASSERT_EQ(data.size(), back.size());
    size_t wrong = 0;
    for (size_t i = 0; i < data.size(); ++i)
        wrong += back[i] != static_cast<unsigned char>(~data[i]);
    EXPECT_EQ(0u, wrong);

    // 13 bits: two bytes back, the spare bits clear.
    ASSERT_TRUE(c->send_packet(0, cmd(0xF8, nums({13, 6, 6}))));
    ASSERT_TRUE(c->send_packet(6, Bytes({0x00, 0x10})));
    back.clear();
    // A progress notice of the long echo may come meanwhile.
    r = stream_reply(*c, 6, back);
    EXPECT_EQ(1u, r.size());
    EXPECT_EQ(Bytes({0xFF, 0x0F}), back);
    EXPECT_EQ(BAD_ARGUMENT, batch(*c, cmd(0xF8, nums({(1u << 28) + 1, 4, 5}))).at(0).status);
}

TEST_F(ScanhostServerTest, StreamWaitsAreBounded)
{
    ASSERT_TRUE(server.start({"--foreground"}, env({"stream"})));
    auto quiet = trusted();
    auto other = trusted();
    // The stream never comes: cut off after 30 s (scaled), others served.
    ASSERT_TRUE(quiet->send_packet(0, cmd(0xF8, nums({64, 4, 5}))));
    ASSERT_TRUE(quiet->send_packet(4, Bytes(4, 0)));
    EXPECT_TRUE(quiet->closed_within(3000));
    EXPECT_EQ(DONE, batch(*other, cmd(GET_VERSION_INFO)).at(0).status);
}

// Sends packets of channel 4 from a thread of its own, a pause between
// them, until all are sent or the server takes no more.
class StreamSender {
public:
    StreamSender(ScanhostClient &c, size_t packets, size_t bytes, int pause_ms)
        : thread_([&c, packets, bytes, pause_ms] {
              Bytes chunk(bytes, 0x5A);
              for (size_t i = 0; i < packets && c.send_packet(4, chunk); ++i)
                  std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
          })
    {
    }
    ~StreamSender() { join(); }
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::thread thread_;
};

// Still reading nothing, a client learns that it was cut off when its
// next packet is refused (what the server sent before still waits for it).
static bool cut_off_within(ScanhostClient &c, int ms)
{
    const Bytes probe = {0x20, 0, 0}; // a channel-2 packet, ignored by a server
    for (int waited = 0; waited < ms; waited += 50) {
        struct pollfd p = {c.fd, 0, 0};
        if (send(c.fd, probe.data(), probe.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 &&
            errno != EAGAIN)
            return true;
        if (poll(&p, 1, 50) > 0 && (p.revents & (POLLERR | POLLHUP)))
            return true;
    }
    return false;
}

// A client that sends a stream but never reads what comes back holds the
// server only for the bounded send wait: then it is cut off and the next
// client is served.  Its own sends may fail from then on.
TEST_F(ScanhostServerTest, AClientThatStopsReadingIsCutOff)
{
    ASSERT_TRUE(server.start({"--foreground"}, env({"stream"})));
    auto deaf = trusted();
    auto other = trusted();
    const uint32_t bits = 1u << 27; // more than both socket buffers hold
    ASSERT_TRUE(deaf->send_packet(0, cmd(0xF8, nums({bits, 4, 5}))));
    StreamSender sender(*deaf, bits / 8 / 4096, 4096, 0);
    std::vector<Reply> r;
    ASSERT_TRUE(other->send_packet(0, cmd(GET_VERSION_INFO)));
    ASSERT_TRUE(reply_within(*other, 5000, r));
    EXPECT_EQ(DONE, r.at(0).status);
    // The other may have come first.
    sender.join();
    EXPECT_TRUE(cut_off_within(*deaf, 5000));
}

// The waits of one batch share one bound: a client that sends its stream
// a few bytes at a time, each piece well inside the bound, is cut off once
// all its pieces together have taken the bound (300 ms here), and the
// others are served.
TEST_F(ScanhostServerTest, AClientThatTricklesItsStreamIsCutOff)
{
    ASSERT_TRUE(server.start({"--foreground"}, env({"stream"})));
    auto slow = trusted();
    auto other = trusted();
    const size_t pieces = 50; // 7.5 s at this pace
    ASSERT_TRUE(slow->send_packet(0, cmd(0xF8, nums({pieces * 32, 4, 5}))));
    StreamSender sender(*slow, pieces, 4, 150);
    std::vector<Reply> r;
    ASSERT_TRUE(other->send_packet(0, cmd(GET_VERSION_INFO)));
    ASSERT_TRUE(reply_within(*other, 3000, r));
    EXPECT_EQ(DONE, r.at(0).status);
    EXPECT_TRUE(slow->closed_within(3000));
}

TEST_F(ScanhostServerTest, ReportsProgressOfASlowStream)
{
    // The stream waits (30 s) outlast the pause below.
    ASSERT_TRUE(server.start({"--foreground"}, env()));
    auto c = trusted();
    const uint32_t bytes = 128 * 1024;
    ASSERT_TRUE(c->send_packet(0, cmd(0xF8, nums({bytes * 8, 4, 5}))));
    for (uint32_t at = 0; at < bytes; at += 4096) {
        if (at == 64 * 1024)
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        ASSERT_TRUE(c->send_packet(4, Bytes(4096, 0x33)));
    }
    std::vector<uint32_t> counts;
    Bytes p;
    unsigned ch;
    while (c->read_packet(ch, p) && ch != 0)
        if (ch == 1 && p.size() == 8 && p[0] == 0x9E)
            counts.push_back(get_num(p, 4));
    // One notice after the pause (more only on a very slow machine), each
    // a running count past 32768 bytes.
    ASSERT_FALSE(counts.empty());
    EXPECT_LE(counts.size(), 4u);
    for (size_t i = 0; i < counts.size(); ++i) {
        EXPECT_GE(counts[i], 32768u * (i + 1));
        EXPECT_LE(counts[i], bytes);
    }
}

namespace {

const uint8_t GET_HARDWARE = 0x80, ADD_HARDWARE = 0x81, SET_CHAIN_TEXT = 0xA0,
              REMOVE_HARDWARE = 0xA1;

Bytes hardware_args(const std::string &port, const std::string &name, const std::string &text = "")
{
    Bytes b = nums({0});
    put_str(b, port);
    put_str(b, name);
    put_str(b, text);
    return b;
}

// A running chain peer with one device.
std::unique_ptr<SimPeer> one_device_peer()
{
    SimPeerConfig cfg;
    cfg.devices.resize(1);
    cfg.log = false;
    auto peer = std::make_unique<SimPeer>(cfg);
    return peer->start() ? std::move(peer) : nullptr;
}

// One GET HARDWARE list entry of a version-2 client.
struct HardwareEntry {
    uint32_t id;
    std::string name, port;
    uint32_t mode;
    std::string text;
    uint32_t caps;
};

std::vector<HardwareEntry> hardware_list(const Bytes &l)
{
    std::vector<HardwareEntry> out;
    size_t at = 0;
    auto str = [&] {
        std::string s(l.begin() + at + 1, l.begin() + at + 1 + l.at(at));
        at += 1 + s.size();
        return s;
    };
    while (at + 4 <= l.size()) {
        HardwareEntry e;
        e.id = get_num(l, at);
        at += 4;
        e.name = str();
        e.port = str();
        e.mode = get_num(l, at);
        at += 4;
        e.text = str();
        e.caps = get_num(l, at);
        at += 4;
        out.push_back(e);
    }
    return out;
}

} // namespace

TEST_F(ScanhostServerTest, AddsListsAndRemovesSimulatedHardware)
{
    auto started = one_device_peer();
    ASSERT_TRUE(started);
    SimPeer &peer = *started;
    const std::string port = peer.port_text();
    ASSERT_TRUE(server.start({"--foreground", "--set-config", "Password", "pw"}, env()));
    auto c = trusted();

    // Only local clients change the hardware.
    ScanhostClient remote;
    Bytes g, ch;
    ASSERT_TRUE(remote.connect(server.port, "127.0.0.2"));
    ASSERT_TRUE(remote.greeting(g, ch));
    ASSERT_EQ(DONE, remote.login(ch, "pw"));
    EXPECT_EQ(MALFORMED,
              batch(remote, cmd(ADD_HARDWARE, hardware_args(port, "Simulator"))).at(0).status);
    EXPECT_EQ(MALFORMED, batch(remote, cmd(REMOVE_HARDWARE, nums({0}))).at(0).status);

    EXPECT_EQ(
        BAD_ARGUMENT,
        batch(*c, cmd(ADD_HARDWARE, hardware_args(port, "Simulator", "say \"hi\""))).at(0).status);
    EXPECT_EQ(NO_KIND, batch(*c, cmd(ADD_HARDWARE, hardware_args(port, "Nothing"))).at(0).status);
    Bytes no_name = nums({0});
    put_str(no_name, "lpt1");
    EXPECT_EQ(NO_KIND, batch(*c, cmd(ADD_HARDWARE, no_name)).at(0).status);
    EXPECT_EQ(DONE,
              batch(*c, cmd(ADD_HARDWARE, hardware_args(port, "Simulator", "board"))).at(0).status);
    EXPECT_EQ(LOCKED, batch(*c, cmd(ADD_HARDWARE, hardware_args(port, "SIMULATOR"))).at(0).status);

    // A client that never stated a version gets the inline form.
    auto r = batch(*c, cmd(GET_HARDWARE));
    ASSERT_EQ(1u, r.size());
    const Bytes &d = r[0].data;
    ASSERT_EQ(1u, get_num(d, 0));
    uint32_t id = get_num(d, 4);
    EXPECT_EQ(0u, get_num(d, 8));
    ASSERT_EQ(port.size(), d.at(12));
    EXPECT_EQ(port, std::string(d.begin() + 13, d.begin() + 13 + port.size()));
    size_t at = 13 + port.size();
    EXPECT_EQ("Simulator", std::string(d.begin() + at + 1, d.begin() + at + 1 + d.at(at)));

    // Version 2: count and size, the list on channel 4 with capabilities.
    ASSERT_EQ(DONE, batch(*c, cmd(SET_CLIENT_VERSION, nums({2}))).at(0).status);
    Bytes text = nums({id});
    put_str(text, "");
    put_str(text, "board B");
    ASSERT_EQ(DONE, batch(*c, cmd(SET_CHAIN_TEXT, text)).at(0).status);
    Bytes list;
    r = batch_with_list(*c, cmd(GET_HARDWARE), list);
    ASSERT_EQ(1u, get_num(r.at(0).data, 0));
    EXPECT_EQ(list.size(), get_num(r[0].data, 4));
    auto entries = hardware_list(list);
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(id, entries[0].id);
    EXPECT_EQ("Simulator", entries[0].name);
    EXPECT_EQ(port, entries[0].port);
    EXPECT_EQ("board B", entries[0].text);
    EXPECT_EQ(0x800u, entries[0].caps);
    // Listed by hardware name, then port.
    auto second = one_device_peer();
    ASSERT_TRUE(second);
    // A leading zero in the port number sorts it before the first chain.
    const std::string by_name = "127.0.0.1:0" + std::to_string(second->port());
    ASSERT_EQ(DONE, batch(*c, cmd(ADD_HARDWARE, hardware_args(by_name, "Simulator"))).at(0).status);
    batch_with_list(*c, cmd(GET_HARDWARE), list);
    entries = hardware_list(list);
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(by_name, entries[0].port);
    EXPECT_EQ(port, entries[1].port);
    ASSERT_EQ(DONE, batch(*c, cmd(REMOVE_HARDWARE, nums({entries[0].id}))).at(0).status);
    Bytes bad_text = nums({id + 1});
    put_str(bad_text, "");
    EXPECT_EQ(NO_CHAIN, batch(*c, cmd(SET_CHAIN_TEXT, bad_text)).at(0).status);

    // Saved: back after a restart, under the same id.
    server.stop();
    ASSERT_TRUE(server.start({"--foreground"}, env()));
    c = trusted();
    ASSERT_EQ(DONE, batch(*c, cmd(SET_CLIENT_VERSION, nums({2}))).at(0).status);
    batch_with_list(*c, cmd(GET_HARDWARE), list);
    entries = hardware_list(list);
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(id, entries[0].id);
    EXPECT_EQ(port, entries[0].port);
    EXPECT_EQ("board", entries[0].text); // the text given when it was added

    EXPECT_EQ(DONE, batch(*c, cmd(REMOVE_HARDWARE, nums({id}))).at(0).status);
    EXPECT_EQ(NO_CHAIN, batch(*c, cmd(REMOVE_HARDWARE, nums({id}))).at(0).status);
    r = batch_with_list(*c, cmd(GET_HARDWARE), list);
    EXPECT_EQ(0u, get_num(r.at(0).data, 0));
    server.stop();
    ASSERT_TRUE(server.start({"--foreground"}, env()));
    c = trusted();
    EXPECT_EQ(0u, get_num(batch(*c, cmd(GET_HARDWARE)).at(0).data, 0));
}

// Two servers on one configuration file, each adding hardware: both
// entries survive, and a restart lists both (both chains got id 65536, and
// the second save wrote over the first one's section); what one removes
// takes only its own entry.
TEST_F(ScanhostServerTest, TwoServersOnOneConfigurationFileKeepEachOthersHardware)
{
    auto x = one_device_peer(), y = one_device_peer();
    ASSERT_TRUE(x && y);
    ScanhostTempDir other_dir;
    std::filesystem::copy_file(SCANHOST_BINARY, other_dir.file("scanhost"));
    ScanhostServer other{other_dir.path()};
    ASSERT_TRUE(server.start({"--foreground"}, env()));
    ASSERT_TRUE(other.start({"--foreground"}, env()));
    auto a = trusted();
    auto b = std::make_unique<ScanhostClient>();
    Bytes g, ch;
    ASSERT_TRUE(b->connect(other.port) && b->greeting(g, ch));
    EXPECT_EQ(
        DONE,
        batch(*a, cmd(ADD_HARDWARE, hardware_args(x->port_text(), "Simulator", "x"))).at(0).status);
    EXPECT_EQ(
        DONE,
        batch(*b, cmd(ADD_HARDWARE, hardware_args(y->port_text(), "Simulator", "y"))).at(0).status);
    b.reset();
    a.reset();
    other.stop();
    server.stop();
    auto listed = [&] {
        auto c = trusted();
        EXPECT_EQ(DONE, batch(*c, cmd(SET_CLIENT_VERSION, nums({2}))).at(0).status);
        Bytes list;
        batch_with_list(*c, cmd(GET_HARDWARE), list);
        std::vector<std::string> ports;
        for (const HardwareEntry &e : hardware_list(list))
            ports.push_back(e.text + " " + e.port);
        std::sort(ports.begin(), ports.end());
        return ports;
    };
    ASSERT_TRUE(server.start({"--foreground"}, env()));
    EXPECT_EQ((std::vector<std::string>{"x " + x->port_text(), "y " + y->port_text()}), listed());
    // Each removal takes its own entry.
    {
        auto c = trusted();
        EXPECT_EQ(DONE, batch(*c, cmd(SET_CLIENT_VERSION, nums({2}))).at(0).status);
        Bytes list;
        batch_with_list(*c, cmd(GET_HARDWARE), list);
        for (const HardwareEntry &e : hardware_list(list))
            if (e.text == "y") {
                EXPECT_EQ(DONE, batch(*c, cmd(REMOVE_HARDWARE, nums({e.id}))).at(0).status);
            }
    }
    server.stop();
    ASSERT_TRUE(server.start({"--foreground"}, env()));
    EXPECT_EQ((std::vector<std::string>{"x " + x->port_text()}), listed());
}

// Servers on one configuration file, restarted between the ADD and the
// REMOVE HARDWARE of the others: after the last restart every entry added
// and not removed is there once, and nothing else.  A restart renamed the
// sections the other servers had saved (B listed P under chain 65537 and
// rewrote the file as Device65536=Q, Device65537=P), and A's later REMOVE
// of P deleted Device65536, which held Q by then: a fresh server listed
// only P.  A removal of hardware another server removed already takes
// nothing.
TEST_F(ScanhostServerTest, RestartsBetweenAddAndRemoveKeepEveryEntryOnce)
{
    enum Op { ADD, REMOVE, RESTART };
    struct Step {
        unsigned server;
        Op op;
        unsigned peer;
    };
    const std::vector<std::vector<Step>> runs = {
        // Two servers: the second one's restart once renamed the first one's entry.
        {{0, ADD, 0}, {1, ADD, 1}, {1, RESTART, 0}, {0, REMOVE, 0}},
        // Three servers, each restarted once, one removal of an entry
        // another server had removed.
        {{0, ADD, 0},
         {1, ADD, 1},
         {2, ADD, 2},
         {1, RESTART, 0},
         {0, REMOVE, 0},
         {2, ADD, 3},
         {2, RESTART, 0},
         {1, REMOVE, 1},
         {1, REMOVE, 0},
         {0, ADD, 4},
         {0, RESTART, 0},
         {2, REMOVE, 2}},
    };
    std::vector<std::unique_ptr<SimPeer>> peers;
    for (int i = 0; i < 5; ++i) {
        peers.push_back(one_device_peer());
        ASSERT_TRUE(peers.back());
    }
    auto listed_on = [&](uint16_t port) {
        auto c = std::make_unique<ScanhostClient>();
        Bytes g, ch;
        EXPECT_TRUE(c->connect(port) && c->greeting(g, ch));
        EXPECT_EQ(DONE, batch(*c, cmd(SET_CLIENT_VERSION, nums({2}))).at(0).status);
        Bytes list;
        batch_with_list(*c, cmd(GET_HARDWARE), list);
        std::map<std::string, uint32_t> ids;
        for (const HardwareEntry &e : hardware_list(list)) {
            EXPECT_TRUE(ids.emplace(e.port, e.id).second) << e.port << " listed twice";
        }
        return ids;
    };
    auto ports_of = [](const std::map<std::string, uint32_t> &ids) {
        std::set<std::string> out;
        for (const auto &kv : ids)
            out.insert(kv.first);
        return out;
    };
    for (size_t run = 0; run < runs.size(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        unlink(dir.file("server.conf").c_str());
        std::vector<std::unique_ptr<ScanhostTempDir>> dirs;
        std::vector<std::unique_ptr<ScanhostServer>> servers;
        for (int s = 0; s < 3; ++s) {
            dirs.push_back(std::make_unique<ScanhostTempDir>());
            std::filesystem::copy_file(SCANHOST_BINARY, dirs.back()->file("scanhost"));
            servers.push_back(std::make_unique<ScanhostServer>(dirs.back()->path()));
            ASSERT_TRUE(servers.back()->start({"--foreground", "--no-auto-detect"}, env()));
        }
        // What the file should hold, and what each server lists.
        std::set<std::string> saved;
        std::vector<std::set<std::string>> serves(3);
        for (const Step &step : runs[run]) {
            ScanhostServer &srv = *servers[step.server];
            const std::string port = peers[step.peer]->port_text();
            SCOPED_TRACE("server " + std::to_string(step.server) + " op " +
                         std::to_string(step.op) + " " + port);
            if (step.op == RESTART) {
                srv.stop();
                ASSERT_TRUE(srv.start({"--foreground", "--no-auto-detect"}, env()));
                serves[step.server] = saved;
                EXPECT_EQ(saved, ports_of(listed_on(srv.port)));
                continue;
            }
            auto c = std::make_unique<ScanhostClient>();
            Bytes g, ch;
            ASSERT_TRUE(c->connect(srv.port) && c->greeting(g, ch));
            if (step.op == ADD) {
                EXPECT_EQ(
                    DONE,
                    batch(*c, cmd(ADD_HARDWARE, hardware_args(port, "Simulator"))).at(0).status);
                saved.insert(port);
                serves[step.server].insert(port);
            } else {
                const auto ids = listed_on(srv.port);
                ASSERT_TRUE(ids.count(port));
                EXPECT_EQ(DONE, batch(*c, cmd(REMOVE_HARDWARE, nums({ids.at(port)}))).at(0).status);
                saved.erase(port);
                serves[step.server].erase(port);
            }
        }
        for (auto &s : servers)
            s->stop();
        ASSERT_TRUE(servers[0]->start({"--foreground", "--no-auto-detect"}, env()));
        EXPECT_EQ(saved, ports_of(listed_on(servers[0]->port)))
            << scanhost_read_file(dir.file("server.conf"));
    }
}

namespace {

const uint8_t LOCK_CHAIN = 0xA2, UNLOCK_CHAIN = 0xA3;

} // namespace

TEST_F(ScanhostServerTest, ChainLocksWaitAndTimeOut)
{
    auto started = one_device_peer();
    ASSERT_TRUE(started);
    SimPeer &peer = *started;
    // The tick count wraps about 1.2 s in, inside the time-out below.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint32_t mono = static_cast<uint32_t>(uint64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
    uint32_t offset = 0u - (mono + 1200u);
    auto e = env();
    e.push_back("SCANHOST_TEST_TICK_OFFSET=" + std::to_string(offset));
    ASSERT_TRUE(server.start({"--foreground", "--no-config"}, e));
    auto a = trusted();
    auto b = trusted();
    ASSERT_EQ(
        DONE,
        batch(*a, cmd(ADD_HARDWARE, hardware_args(peer.port_text(), "Simulator"))).at(0).status);
    uint32_t id = get_num(batch(*a, cmd(GET_HARDWARE)).at(0).data, 4);

    ASSERT_EQ(DONE, batch(*a, cmd(LOCK_CHAIN, nums({id, 0}))).at(0).status);
    EXPECT_EQ(ALREADY_HELD, batch(*a, cmd(LOCK_CHAIN, nums({id, 0}))).at(0).status);
    EXPECT_EQ(NO_CHAIN, batch(*a, cmd(LOCK_CHAIN, nums({id + 1, 0}))).at(0).status);
    EXPECT_EQ(NOT_LOCKED, batch(*b, cmd(UNLOCK_CHAIN, nums({id}))).at(0).status);
    // Taken, no time-out: 36 with the holder part (1, "?", 4, address).
    auto r = batch(*b, cmd(LOCK_CHAIN, nums({id, 0})));
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(LOCKED, r[0].status);
    EXPECT_EQ(Bytes({0, 0, 0, 1, 1, '?', 0, 0, 0, 4, 127, 0, 0, 1}), r[0].data);
    r = batch(*b, cmd(CONTINUE_COMMAND));
    EXPECT_EQ(LOCKED, r.at(0).status);
    EXPECT_EQ(Bytes({0, 0, 0, 0}), r[0].data);

    // With a time-out: nothing until the holder lets go, and nothing read
    // from the waiting client meanwhile.
    ASSERT_TRUE(
        b->send_packet(0, join({cmd(GET_VERSION_INFO), cmd(LOCK_CHAIN, nums({id, 20000}))})));
    ASSERT_TRUE(b->send_packet(0, cmd(GET_PARTS_FILE)));
    EXPECT_FALSE(reply_within(*b, 300, r));
    ASSERT_EQ(DONE, batch(*a, cmd(UNLOCK_CHAIN, nums({id}))).at(0).status);
    ASSERT_TRUE(reply_within(*b, 3000, r));
    ASSERT_EQ(2u, r.size()); // the earlier command's reply is kept
    EXPECT_EQ(DONE, r[0].status);
    EXPECT_EQ(DONE, r[1].status);
    ASSERT_TRUE(reply_within(*b, 3000, r)); // the next batch runs after it
    EXPECT_EQ(DONE, r.at(0).status);
    EXPECT_EQ(5u + r[0].data.at(4), r[0].data.size()); // GET PARTS FILE's length and path

    // A time-out that passes (across the tick wrap): 36 with the holder.
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(a->send_packet(0, cmd(LOCK_CHAIN, nums({id, 1500}))));
    ASSERT_TRUE(reply_within(*a, 5000, r));
    auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_EQ(LOCKED, r.at(0).status);
    EXPECT_EQ(1u, get_num(r[0].data, 0));
    EXPECT_GE(waited, 1400);
    EXPECT_LT(waited, 4000);

    // A client that goes while it waits leaves the waiting list.
    ASSERT_TRUE(a->send_packet(0, cmd(LOCK_CHAIN, nums({id, 20000}))));
    EXPECT_FALSE(reply_within(*a, 200, r));
    a.reset();
    ASSERT_EQ(DONE, batch(*b, cmd(UNLOCK_CHAIN, nums({id}))).at(0).status);
    auto c = trusted();
    EXPECT_EQ(DONE, batch(*c, cmd(LOCK_CHAIN, nums({id, 2000}))).at(0).status);
    EXPECT_EQ(DONE, batch(*b, cmd(GET_VERSION_INFO)).at(0).status);
    // Removing locked hardware is refused; once free it goes.
    EXPECT_EQ(LOCKED, batch(*b, cmd(REMOVE_HARDWARE, nums({id}))).at(0).status);
    EXPECT_EQ(DONE,
              batch(*c, join({cmd(UNLOCK_CHAIN, nums({id})), cmd(REMOVE_HARDWARE, nums({id}))}))
                  .at(1)
                  .status);
}

namespace {

const uint8_t DETECT_CHAIN = 0xA4, READ_CHAIN = 0xA5;

// The simulated chain added and locked by c; its chain number.
using BatchFn = std::function<std::vector<Reply>(ScanhostClient &, const Bytes &)>;

// The id of the chain on port, from GET HARDWARE (0 when none is there).
uint32_t chain_id_of(const BatchFn &batch, ScanhostClient &c, const std::string &port)
{
    return chain_id_in_list(batch(c, cmd(0x80)).at(0).data, port);
}

// The hardware (a simulated chain unless kind says otherwise) at port,
// added and locked by c; its chain id.
uint32_t add_locked_chain(const BatchFn &batch, ScanhostClient &c, const std::string &port,
                          const std::string &kind = "Simulator")
{
    EXPECT_EQ(DONE, batch(c, cmd(0x81, hardware_args(port, kind))).at(0).status);
    uint32_t id = chain_id_of(batch, c, port);
    EXPECT_EQ(DONE, batch(c, cmd(LOCK_CHAIN, nums({id, 0}))).at(0).status);
    return id;
}

// The same for a client that takes version 2, and the chain detected.
uint32_t detected_chain(const BatchFn &batch, ScanhostClient &c, const std::string &port)
{
    EXPECT_EQ(DONE, batch(c, cmd(SET_CLIENT_VERSION, nums({2}))).at(0).status);
    uint32_t id = add_locked_chain(batch, c, port);
    Bytes list;
    EXPECT_EQ(DONE, batch_with_list(c, cmd(DETECT_CHAIN, nums({id, 0})), list).at(0).status);
    return id;
}

const uint8_t OPEN_DEVICE = 0xA8, OPEN_ENTIRE_CHAIN = 0xA9, CLOSE_DEVICE = 0xC0, LOCK_DEVICE = 0xC1,
              UNLOCK_DEVICE = 0xC2, SET_STATUS_WATCH = 0xCC, UNLOCK_LOCK = 0xD3;
const uint32_t H0 = 0x1000000;

// OPEN DEVICE in the form of clients from version 2: (code, number) pairs.
Bytes open_args(uint32_t chain, uint32_t device,
                std::initializer_list<std::pair<uint32_t, uint32_t>> claims,
                const std::string &name)
{
    Bytes b = nums({chain, device, static_cast<uint32_t>(claims.size())});
    for (const auto &c : claims)
        put_num(b, c.first), put_num(b, c.second);
    put_str(b, name);
    return b;
}

Bytes entire_args(uint32_t chain, uint32_t type, const std::string &name)
{
    Bytes b = nums({chain, type - 1});
    put_str(b, name);
    return b;
}

// The holder part naming a local holder.
Bytes holder_part(const std::string &name)
{
    Bytes b = nums({1});
    put_str(b, name);
    Bytes tail = nums({4});
    b.insert(b.end(), tail.begin(), tail.end());
    b.insert(b.end(), {127, 0, 0, 1});
    return b;
}

// The next notice with this code within ms, its handle number or 0.
uint32_t notice_within(ScanhostClient &c, uint8_t code, int ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    unsigned ch;
    Bytes p;
    while (std::chrono::steady_clock::now() < until)
        if (c.read_packet(ch, p, 200) && ch == 1 && p.size() == 8 && p[0] == code)
            return get_num(p, 4);
    return 0;
}

} // namespace

TEST_F(ScanhostServerTest, DetectsAndReadsChains)
{
    // TDO end first: PARTA, a BYPASS-only device, an unknown IDCODE.
    SimPeerConfig cfg;
    cfg.log = false;
    cfg.devices.resize(3);
    cfg.devices[0].idcode = 0x0123A093;
    cfg.devices[0].ir_length = 6;
    cfg.devices[1].has_idcode = false;
    cfg.devices[1].ir_length = 5;
    cfg.devices[2].idcode = 0x0DDDD093;
    cfg.devices[2].ir_length = 3;
    SimPeer peer(cfg);
    ASSERT_TRUE(peer.start());
    SimPeerConfig none;
    none.log = false;
    SimPeer empty(none);
    ASSERT_TRUE(empty.start());
    ASSERT_TRUE(server.start({"--foreground"}, env()));
    auto c = trusted();
    auto run = [this](ScanhostClient &cl, const Bytes &p) { return batch(cl, p); };
    // The empty chain takes entry 0, where chain 0 with device 0 names the
    // part database in DEFINE DEVICE.
    uint32_t eid = add_locked_chain(run, *c, empty.port_text());
    EXPECT_EQ(0u, eid & 0xFF);
    uint32_t id = add_locked_chain(run, *c, peer.port_text());

    auto other = trusted();
    EXPECT_EQ(NOT_LOCKED, batch(*other, cmd(DETECT_CHAIN, nums({id, 0}))).at(0).status);
    EXPECT_EQ(NO_CHAIN, batch(*c, cmd(DETECT_CHAIN, nums({id + 7, 0}))).at(0).status);
    // Not scanned yet, and READ CHAIN without a scan request does not scan.
    EXPECT_EQ(NOT_SCANNED, batch(*c, cmd(READ_CHAIN, nums({id, 0}))).at(0).status);

    Bytes list;
    auto r = batch_with_list(*c, cmd(DETECT_CHAIN, nums({id, 0})), list);
    ASSERT_EQ(DONE, r.at(0).status);
    uint32_t gen = get_num(r[0].data, 0);
    EXPECT_NE(0u, gen);
    EXPECT_EQ(3u, get_num(r[0].data, 4));
    EXPECT_EQ(list.size(), get_num(r[0].data, 8));
    // Listed from the TDI end, with the IR lengths the fitting found.
    ASSERT_EQ(3u * 21 + 5, list.size());
    EXPECT_EQ(0x0DDDD093u, get_num(list, 0));
    EXPECT_EQ(3, list[7]);
    EXPECT_EQ(0u, get_num(list, 21));
    EXPECT_EQ(5, list[21 + 7]);
    EXPECT_EQ(0x0123A093u, get_num(list, 42));
    EXPECT_EQ(6, list[42 + 7]);
    EXPECT_EQ((std::vector<std::string>{"", "", "PARTA"}), device_names(list));

    // A client that saw this generation gets no list; a scan request on an
    // unchanged chain keeps the generation.
    r = batch(*c, cmd(READ_CHAIN, nums({id, gen, 1})));
    ASSERT_EQ(DONE, r.at(0).status);
    EXPECT_EQ(gen, get_num(r[0].data, 0));
    EXPECT_EQ(0u, get_num(r[0].data, 8));

    // DEFINE DEVICE on the chain: lengths 2 to 31; device 0 is at TDI.
    auto define = [&](uint32_t dev, uint32_t idcode, uint32_t ir) {
        Bytes b = nums({id, dev, idcode, ir, 0, 0, 0});
        put_str(b, "UNK");
        return batch(*c, cmd(DEFINE_DEVICE, b)).at(0).status;
    };
    EXPECT_EQ(BAD_ARGUMENT, define(0, 0x0DDDD093, 32));
    EXPECT_EQ(BAD_ARGUMENT, define(0, 0x0DDDD093, 0));
    EXPECT_EQ(BAD_ARGUMENT, define(0, 0x0DDDD092, 3));
    EXPECT_EQ(MISFIT, define(0, 0x0DDDD093, 4));
    EXPECT_EQ(DONE, define(0, 0x0DDDD093, 3));
    r = batch_with_list(*c, cmd(READ_CHAIN, nums({id, gen})), list);
    ASSERT_EQ(DONE, r.at(0).status);
    EXPECT_EQ(gen + 1, get_num(r[0].data, 0));
    EXPECT_EQ((std::vector<std::string>{"UNK", "", "PARTA"}), device_names(list));

    // An empty chain: every register measures 0 bits.
    EXPECT_EQ(CHAIN_FAILED, batch(*c, cmd(DETECT_CHAIN, nums({eid, 0}))).at(0).status);
    EXPECT_EQ(NOT_SCANNED, batch(*c, cmd(READ_CHAIN, nums({eid, 0}))).at(0).status);
    server.stop(); // before the peers, which serve until their link closes
}

TEST_F(ScanhostServerTest, DeviceHandlesLocksAndWatches)
{
    SimPeerConfig cfg;
    cfg.devices.resize(1);
    cfg.log = false;
    SimPeer peer(cfg);
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(server.start({"--foreground", "--no-config"}, env()));
    auto a = trusted();
    auto b = trusted();
    ASSERT_EQ(
        DONE,
        batch(*a, cmd(ADD_HARDWARE, hardware_args(peer.port_text(), "Simulator"))).at(0).status);
    uint32_t id = get_num(batch(*a, cmd(GET_HARDWARE)).at(0).data, 4);
    for (ScanhostClient *c : {a.get(), b.get()})
        ASSERT_EQ(DONE, batch(*c, cmd(SET_CLIENT_VERSION, nums({2}))).at(0).status);

    EXPECT_EQ(NOT_LOCKED, batch(*a, cmd(OPEN_DEVICE, open_args(id, 0, {}, "ha"))).at(0).status);
    EXPECT_EQ(NO_CHAIN, batch(*a, cmd(OPEN_DEVICE, open_args(id + 1, 0, {}, "ha"))).at(0).status);
    ASSERT_EQ(DONE, batch(*a, cmd(LOCK_CHAIN, nums({id, 0}))).at(0).status);
    EXPECT_EQ(NOT_SCANNED, batch(*a, cmd(OPEN_DEVICE, open_args(id, 0, {}, "ha"))).at(0).status);
    Bytes list;
    auto r = batch_with_list(*a, cmd(DETECT_CHAIN, nums({id, 0})), list);
    ASSERT_EQ(DONE, r.at(0).status);
    ASSERT_EQ(1u, get_num(r[0].data, 4));
    EXPECT_EQ(NO_DEVICE, batch(*a, cmd(OPEN_DEVICE, open_args(id, 1, {}, "ha"))).at(0).status);
    EXPECT_EQ(BAD_ARGUMENT,
              batch(*a, cmd(OPEN_DEVICE, open_args(id, 0, {{0x200, 7}}, "ha"))).at(0).status);
    // Codes 2048 and 2049 are dropped, not refused.
    r = batch(*a, cmd(OPEN_DEVICE, open_args(id, 0, {{2048, 1}, {0x100, 7}}, "ha")));
    ASSERT_EQ(DONE, r.at(0).status);
    EXPECT_EQ(nums({H0}), r[0].data);
    ASSERT_EQ(DONE, batch(*a, cmd(UNLOCK_CHAIN, nums({id}))).at(0).status);

    // Shared claims coexist across clients; the others name the holder.
    ASSERT_EQ(DONE, batch(*b, cmd(LOCK_CHAIN, nums({id, 0}))).at(0).status);
    r = batch(*b, cmd(OPEN_DEVICE, open_args(id, 0, {{0x100, 7}}, "hb")));
    ASSERT_EQ(DONE, r.at(0).status);
    EXPECT_EQ(nums({H0}), r[0].data); // every client numbers its own handles
    for (uint32_t code : {0x000u, 0x300u}) {
        r = batch(*b, cmd(OPEN_DEVICE, open_args(id, 0, {{code, 7}}, "hc")));
        EXPECT_EQ(TAKEN, r.at(0).status);
        EXPECT_EQ(holder_part("ha"), r[0].data);
    }

    // LOCK DEVICE waits for the chain lock; nothing is read meanwhile.
    ASSERT_TRUE(a->send_packet(0, cmd(LOCK_DEVICE, nums({H0, 20000}))));
    ASSERT_TRUE(a->send_packet(0, cmd(GET_PARTS_FILE)));
    EXPECT_FALSE(reply_within(*a, 300, r));
    ASSERT_EQ(DONE, batch(*b, cmd(UNLOCK_CHAIN, nums({id}))).at(0).status);
    ASSERT_TRUE(reply_within(*a, 3000, r));
    EXPECT_EQ(DONE, r.at(0).status);
    ASSERT_TRUE(reply_within(*a, 3000, r));
    EXPECT_EQ(DONE, r.at(0).status);
    // Held by a's handle: b is told its name, and times out waiting.
    r = batch(*b, cmd(LOCK_CHAIN, nums({id, 0})));
    EXPECT_EQ(LOCKED, r.at(0).status);
    EXPECT_EQ(holder_part("ha"), r[0].data);
    auto t0 = std::chrono::steady_clock::now();
    r = batch(*b, cmd(LOCK_DEVICE, nums({H0, 400})));
    EXPECT_EQ(LOCKED, r.at(0).status);
    EXPECT_EQ(holder_part("ha"), r[0].data);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(350));
    EXPECT_EQ(ALREADY_HELD, batch(*a, cmd(LOCK_DEVICE, nums({H0, 0}))).at(0).status);
    EXPECT_EQ(NO_HANDLE, batch(*a, cmd(LOCK_DEVICE, nums({H0 + 1, 0}))).at(0).status);

    // UNLOCK LOCK moves a's lock to the chain and back.
    EXPECT_EQ(NO_HANDLE, batch(*a, cmd(UNLOCK_LOCK, nums({H0 + 1, id}))).at(0).status);
    EXPECT_EQ(NO_CHAIN, batch(*a, cmd(UNLOCK_LOCK, nums({H0, id + 1}))).at(0).status);
    ASSERT_EQ(DONE, batch(*a, cmd(UNLOCK_LOCK, nums({H0, id}))).at(0).status);
    EXPECT_EQ(Bytes({0, 0, 0, 1, 1, '?', 0, 0, 0, 4, 127, 0, 0, 1}),
              batch(*b, cmd(LOCK_CHAIN, nums({id, 0}))).at(0).data);
    EXPECT_EQ(NOT_LOCKED, batch(*b, cmd(UNLOCK_LOCK, nums({id, H0}))).at(0).status);
    ASSERT_EQ(DONE, batch(*a, cmd(UNLOCK_LOCK, nums({id, H0}))).at(0).status);
    EXPECT_EQ(holder_part("ha"), batch(*b, cmd(LOCK_CHAIN, nums({id, 0}))).at(0).data);
    // Closing a locked handle frees the lock.
    EXPECT_EQ(DONE, batch(*a, cmd(CLOSE_DEVICE, nums({H0}))).at(0).status);
    EXPECT_EQ(NO_HANDLE, batch(*a, cmd(CLOSE_DEVICE, nums({H0}))).at(0).status);
    EXPECT_EQ(DONE, batch(*b, cmd(UNLOCK_DEVICE, nums({H0}))).at(0).status); // held none
    ASSERT_EQ(DONE, batch(*b, cmd(LOCK_CHAIN, nums({id, 0}))).at(0).status);

    // A status watch fires when the captured IR word changes.
    EXPECT_EQ(DONE, batch(*b, join({cmd(SET_STATUS_WATCH, nums({H0, 0xC, 0x1, 50})),
                                    cmd(UNLOCK_CHAIN, nums({id}))}))
                        .at(1)
                        .status);
    EXPECT_EQ(0u, notice_within(*b, 0xCC, 400));
    {
        std::lock_guard<std::mutex> lock(peer.mutex());
        peer.tap().set_ir_capture(0, 0x5);
    }
    EXPECT_EQ(H0, notice_within(*b, 0xCC, 3000));

    // A chain that no longer reads back sound is scanned again and the
    // handles on it go dead; a dead handle answers 87 until closed.
    {
        std::lock_guard<std::mutex> lock(peer.mutex());
        peer.tap().set_ir_capture(0, 0x3);
    }
    ASSERT_EQ(DONE, batch(*b, cmd(LOCK_CHAIN, nums({id, 0}))).at(0).status);
    batch_with_list(*b, cmd(READ_CHAIN, nums({id, 0, 1})), list);
    // Every command on it, with arguments that would otherwise run (the
    // lock is the chain's, so a live handle would answer 35 or 45).
    const struct {
        uint8_t code;
        Bytes args;
    } on_dead[] = {
        {LOCK_DEVICE, nums({H0, 0})},
        {SET_STATUS_WATCH, nums({H0, 0, 0, 0})},
        {UNLOCK_LOCK, nums({H0, id})},
        {UNLOCK_LOCK, nums({id, H0})},
        {0xC5, nums({H0, 1, 1})},                       // ACCESS IR
        {0xC6, nums({1, 1, H0, 1})},                    // ACCESS IR MULTIPLE
        {0xC7, nums({H0, 8, 0, 0, 8, 0, 8})},           // ACCESS DR
        {0xC8, nums({1, 0, H0, 8, 0, 8, 0, 8})},        // ACCESS_DR_MULTIPLE
        {0xC9, nums({H0, 8, 0})},                       // ANY_SEQUENCE
        {0xCA, nums({H0, 5})},                          // RUN_TEST_IDLE
        {0xCB, nums({H0})},                             // RESET TAP
        {0xCD, nums({H0, 8, 0, 0, 0, 0, 8, 10, 0, 8})}, // DR repeat, complement
        {0xCE, nums({H0, 0})},                          // DELAY
        {0xCE, nums({H0, 10})},
        {0xCF, nums({H0, 1, 8})},                       // ACCESS IR FIFO
        {0xD0, nums({H0, 8, 0, 0, 0, 0, 8, 100})},      // SET DR POLL
        {0xD1, nums({H0, 8, 0, 0, 0, 0, 8, 10, 0, 8})}, // DR repeat
        {0xD2, nums({1, 1, 0, 8, 0, 0, 0, 8, 10, H0})}, // DR repeat multiple
        {0xE8, nums({H0, 0, 8, 8})},                    // ACTIVE SERIAL
        {0xE9, nums({H0, 0, 8, 8, 8, 10})},             // ACTIVE SERIAL POLL
        {0xEA, nums({H0, 1, 1, 1})},                    // ACCESS PINS
        {0xEF, nums({H0, 8})},                          // PASSIVE SERIAL
    };
    for (const auto &c : on_dead)
        EXPECT_EQ(CHAIN_FAILED, int(batch(*b, cmd(c.code, c.args)).at(0).status))
            << "command 0x" << std::hex << int(c.code);
    // It holds no lock: unlocking it answers 0, so an unlock-and-close
    // batch still closes it.
    EXPECT_EQ(DONE, batch(*b, cmd(UNLOCK_DEVICE, nums({H0}))).at(0).status);
    {
        std::lock_guard<std::mutex> lock(peer.mutex());
        peer.tap().set_ir_capture(0, 0x1);
    }
    ASSERT_EQ(DONE, batch_with_list(*b, cmd(DETECT_CHAIN, nums({id, 0})), list).at(0).status);
    r = batch(*b, cmd(OPEN_DEVICE, open_args(id, 0, {}, "hd")));
    ASSERT_EQ(DONE, r.at(0).status);
    EXPECT_EQ(nums({H0 + 1}), r[0].data); // the dead handle keeps its slot
    EXPECT_EQ(DONE, batch(*b, cmd(CLOSE_DEVICE, nums({H0}))).at(0).status);

    // The whole chain: only type 1 on this cable, and only without device
    // handles; then devices cannot be opened.
    r = batch(*b, cmd(OPEN_ENTIRE_CHAIN, entire_args(id, 1, "raw")));
    EXPECT_EQ(LOCKED, r.at(0).status);
    EXPECT_EQ(holder_part("hd"), r[0].data);
    ASSERT_EQ(DONE, batch(*b, cmd(CLOSE_DEVICE, nums({H0 + 1}))).at(0).status);
    for (uint32_t type : {2u, 3u})
        EXPECT_EQ(NOT_SERVED,
                  batch(*b, cmd(OPEN_ENTIRE_CHAIN, entire_args(id, type, "raw"))).at(0).status);
    r = batch(*b, cmd(OPEN_ENTIRE_CHAIN, entire_args(id, 1, "raw")));
    ASSERT_EQ(DONE, r.at(0).status);
    EXPECT_EQ(nums({H0}), r[0].data);
    EXPECT_EQ(LOCKED, batch(*b, cmd(OPEN_DEVICE, open_args(id, 0, {}, "hd"))).at(0).status);

    // A client that goes while its LOCK DEVICE waits leaves no trace.
    ASSERT_EQ(DONE, batch(*b, cmd(UNLOCK_CHAIN, nums({id}))).at(0).status);
    ASSERT_EQ(DONE, batch(*a, cmd(LOCK_CHAIN, nums({id, 0}))).at(0).status);
    EXPECT_EQ(LOCKED, batch(*b, cmd(LOCK_CHAIN, nums({id, 0}))).at(0).status);
    ASSERT_TRUE(b->send_packet(0, cmd(LOCK_DEVICE, nums({H0, 20000}))));
    EXPECT_FALSE(reply_within(*b, 200, r));
    b.reset();
    ASSERT_EQ(DONE, batch(*a, cmd(UNLOCK_CHAIN, nums({id}))).at(0).status);
    auto c = trusted();
    EXPECT_EQ(DONE, batch(*c, cmd(LOCK_CHAIN, nums({id, 2000}))).at(0).status);
    EXPECT_EQ(DONE, batch(*a, cmd(GET_VERSION_INFO)).at(0).status);
}

TEST_F(ScanhostServerTest, InstructionScansIdleClocksPinsAndReset)
{
    SimPeerConfig cfg;
    cfg.devices.resize(2);
    cfg.devices[1].ir_length = 3;
    cfg.log = false;
    SimPeer peer(cfg);
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(server.start({"--foreground", "--no-config"}, env()));
    auto a = trusted();
    auto run = [this](ScanhostClient &cl, const Bytes &p) { return batch(cl, p); };
    uint32_t id = detected_chain(run, *a, peer.port_text());
    // H0 on the device nearest TDO (client number 1), H0 + 1 on the other.
    ASSERT_EQ(DONE, batch(*a, join({cmd(OPEN_DEVICE, open_args(id, 1, {}, "near")),
                                    cmd(OPEN_DEVICE, open_args(id, 0, {}, "far")),
                                    cmd(UNLOCK_CHAIN, nums({id}))}))
                        .at(0)
                        .status);
    const uint8_t ACCESS_IR = 0xC5, ACCESS_IR_MULTIPLE = 0xC6, RUN_TEST_IDLE = 0xCA,
                  RESET_TAP = 0xCB, DELAY = 0xCE, ACCESS_PINS = 0xEA;
    EXPECT_EQ(NOT_LOCKED,
              batch(*a, cmd(ACCESS_IR_MULTIPLE, nums({1, 2, H0, H0 + 1, 6, 2}))).at(0).status);
    ASSERT_EQ(DONE, batch(*a, cmd(LOCK_DEVICE, nums({H0, 0}))).at(0).status);

    // Each failure ends its batch, so one command each.
    const struct {
        Bytes record;
        int status;
    } refusals[] = {
        {cmd(ACCESS_IR, nums({H0, 6})), MALFORMED},
        {cmd(ACCESS_IR, nums({H0 + 5, 6, 0})), NO_HANDLE},
        {cmd(ACCESS_IR_MULTIPLE, nums({1, 2, H0, H0 + 1, 6})), MALFORMED},
        {cmd(ACCESS_IR_MULTIPLE, nums({1, 2, H0 + 1, H0, 2, 6})),
         BAD_ARGUMENT}, // not in chain order
        {cmd(ACCESS_IR_MULTIPLE, nums({1, 0})), BAD_ARGUMENT},
        {cmd(RUN_TEST_IDLE, nums({H0, 0})), BAD_ARGUMENT},
        {cmd(ACCESS_PINS, nums({H0, 1, 0x01, 0x01})), BAD_ARGUMENT},
        {cmd(RESET_TAP, nums({H0})), LOCKED}, // the other handle is open
    };
    for (const auto &k : refusals)
        EXPECT_EQ(k.status, batch(*a, k.record).at(0).status) << int(k.record[0]);

    auto r = batch(
        *a, join({cmd(ACCESS_IR, nums({H0, 6, 1})),
                  cmd(ACCESS_IR_MULTIPLE, nums({1, 2, H0, H0 + 1, 3, 2})),
                  cmd(RUN_TEST_IDLE, nums({H0, 10})), cmd(ACCESS_PINS, nums({H0, 1, 0x08, 0x08})),
                  cmd(DELAY, nums({H0, 0})), cmd(DELAY, nums({H0, 50}))}));
    ASSERT_EQ(6u, r.size());
    for (const Reply &x : r)
        EXPECT_EQ(DONE, x.status);
    EXPECT_EQ(nums({1}), r[0].data); // the near device's captured IR
    EXPECT_EQ(nums({1, 1}), r[1].data);
    EXPECT_TRUE(r[2].data.empty());
    EXPECT_EQ(4u, r[3].data.size());
    r = batch(*a, join({cmd(ACCESS_IR, nums({H0, 6, 0})), cmd(CLOSE_DEVICE, nums({H0 + 1})),
                        cmd(RESET_TAP, nums({H0}))}));
    ASSERT_EQ(3u, r.size());
    EXPECT_EQ(nums({0}), r[0].data);
    EXPECT_EQ(DONE, r[2].status);
    server.stop();
}

// A DR poll tells its client once the polled register changes under the
// mask, and only then; ACCESS IR FIFO shifts the client's bits through a
// raw chain's IR and sends back what it captured.
TEST_F(ScanhostServerTest, DrPollNoticesAndTheIrFifo)
{
    const uint32_t COUNT = 3;
    SimPeerConfig cfg;
    cfg.devices.resize(2);
    cfg.devices[0].registers.push_back({COUNT, SimPeerRegister::COUNTER, 32, 0});
    cfg.devices[1].ir_length = 3;
    cfg.devices[1].ir_capture = 0x5;
    cfg.log = false;
    SimPeer peer(cfg);
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(server.start({"--foreground", "--no-config"}, env()));
    auto a = trusted();
    auto run = [this](ScanhostClient &cl, const Bytes &p) { return batch(cl, p); };
    uint32_t id = detected_chain(run, *a, peer.port_text());
    const uint8_t ACCESS_IR = 0xC5, ACCESS_IR_FIFO = 0xCF, SET_DR_POLL = 0xD0;
    // H0 on the counter's device, nearest TDO; its register selected.
    ASSERT_EQ(4u, batch(*a, join({cmd(OPEN_DEVICE, open_args(id, 1, {}, "polled")),
                                  cmd(UNLOCK_CHAIN, nums({id})), cmd(LOCK_DEVICE, nums({H0, 0})),
                                  cmd(ACCESS_IR, nums({H0, COUNT, 0}))}))
                      .size());

    // The counter captures one more on every scan: with the mask on bit 3
    // and 0 expected, the first eight polls (50 ms apart) stay silent.
    auto set_poll = [&a](uint32_t period) {
        EXPECT_TRUE(a->send_packet(0, cmd(SET_DR_POLL, nums({H0, 32, 0, 0, 0, 0, 32, period}))));
        EXPECT_TRUE(a->send_packet(5, Bytes(4, 0)));
        EXPECT_TRUE(a->send_packet(6, Bytes({0x08, 0, 0, 0})));
        Bytes reply;
        std::vector<Reply> out;
        EXPECT_TRUE(a->read_control(reply));
        EXPECT_TRUE(split_replies(reply, out));
        return out.empty() ? -1 : out[0].status;
    };
    EXPECT_EQ(ALREADY_HELD, set_poll(50)); // locked
    ASSERT_EQ(DONE, batch(*a, cmd(UNLOCK_DEVICE, nums({H0}))).at(0).status);
    ASSERT_EQ(DONE, set_poll(50));
    EXPECT_EQ(0u, notice_within(*a, 0xD0, 300));
    EXPECT_EQ(H0, notice_within(*a, 0xD0, 5000));
    EXPECT_EQ(0u, notice_within(*a, 0xD0, 300)); // told once: the poll ended

    // The whole chain as one raw handle: a 7-bit IR of 4 + 3 bits.
    ASSERT_EQ(4u, batch(*a, join({cmd(CLOSE_DEVICE, nums({H0})), cmd(LOCK_CHAIN, nums({id, 0})),
                                  cmd(OPEN_ENTIRE_CHAIN, entire_args(id, 1, "raw")),
                                  cmd(UNLOCK_CHAIN, nums({id}))}))
                      .size());
    ASSERT_EQ(DONE, batch(*a, cmd(LOCK_DEVICE, nums({H0, 0}))).at(0).status);
    EXPECT_EQ(BAD_ARGUMENT, batch(*a, cmd(ACCESS_IR_FIFO, nums({H0, 1, 1}))).at(0).status);
    ASSERT_TRUE(a->send_packet(0, cmd(ACCESS_IR_FIFO, nums({H0, 1, 7}))));
    ASSERT_TRUE(a->send_packet(4, Bytes({0x2D}))); // 1101 and 010
    Bytes captured;
    std::vector<Reply> r = stream_reply(*a, 4, captured);
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(DONE, r[0].status);
    EXPECT_EQ(Bytes({0x51}), captured); // 0001 and 101
    {
        std::lock_guard<std::mutex> lock(peer.mutex());
        EXPECT_EQ(0xDu, peer.tap().instruction(0));
        EXPECT_EQ(0x2u, peer.tap().instruction(1));
    }
    server.stop();
}

// Plug-in hardware beside the program: automatic detection adds it to GET
// HARDWARE, GET POTENTIAL HARDWARE offers its ports and the parallel ports,
// and a library others may write is not loaded.
TEST_F(ScanhostServerTest, FindsPluginHardwareBesideTheProgram)
{
    const uint8_t GET_POTENTIAL_HARDWARE = 0x82;
    put_test_plugin();
    auto names = [](const Bytes &list, bool with_id) {
        std::vector<std::string> out;
        size_t at = 0;
        while (at < list.size()) {
            if (with_id)
                at += 4;
            std::string name(list.begin() + at + 1, list.begin() + at + 1 + list[at]);
            at += 1 + list[at];
            std::string port(list.begin() + at + 1, list.begin() + at + 1 + list[at]);
            at += 1 + list[at];
            at += with_id ? 4 : 0; // chain mode
            if (with_id)
                at += 1 + list[at]; // chain text
            at += 4;                // capabilities or enumeration number
            out.push_back(name + "/" + port);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    for (const char *mode : {"auto", "off", "writable"}) {
        SCOPED_TRACE(mode);
        bool writable = std::string(mode) == "writable";
        chmod(dir.file("jtag_hw_test.so").c_str(), writable ? 0775 : 0755);
        std::vector<std::string> args = {"--foreground"};
        if (std::string(mode) == "off")
            args.insert(args.begin(), "--no-auto-detect");
        std::filesystem::create_directories(dir.file("dev"));
        scanhost_write_file(dir.file("dev/parport1"), "");
        std::vector<std::string> e = env();
        e.push_back("SCANHOST_TEST_PARPORT_DIR=" + dir.file("dev"));
        ASSERT_TRUE(server.start(args, e));
        auto c = trusted();
        ASSERT_EQ(DONE, batch(*c, cmd(SET_CLIENT_VERSION, nums({2}))).at(0).status);
        Bytes list;
        batch_with_list(*c, cmd(0x80), list);
        std::vector<std::string> want;
        if (std::string(mode) == "auto")
            want = {"TestHwA/TP1", "TestHwB/TP1"};
        EXPECT_EQ(want, names(list, true));
        batch_with_list(*c, cmd(GET_POTENTIAL_HARDWARE), list);
        std::vector<std::string> offered = names(list, false);
        auto has = [&offered](const char *e) {
            return std::find(offered.begin(), offered.end(), e) != offered.end();
        };
        EXPECT_EQ(!writable, has("TestHwA/TP2"));
        EXPECT_TRUE(has("LanwickMV or Lanwick II/LPT2"));
        EXPECT_FALSE(has("LanwickMV or Lanwick II/LPT1"));
        EXPECT_EQ(std::string(mode) == "off", has("TestHwA/TP1")); // served when detected
        c.reset();
        server.stop();
        if (writable) {
            EXPECT_NE(
                std::string::npos,
                scanhost_read_file(server.output_file()).find("is writable by group or others"));
        }
    }
}

// Named parameters with their refusals, and a monitor client that reads the
// scrambled 0xBE notices of a detection's scans and of a lock.
TEST_F(ScanhostServerTest, ParametersAndTheChainMonitor)
{
    SimPeerConfig cfg;
    cfg.devices.resize(2);
    cfg.devices[1].ir_length = 3;
    cfg.log = false;
    SimPeer peer(cfg);
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(server.start({"--foreground", "--no-config"}, env()));
    auto a = trusted();
    auto m = trusted();
    auto run = [this](ScanhostClient &cl, const Bytes &p) { return batch(cl, p); };
    uint32_t id = add_locked_chain(run, *a, peer.port_text());
    const uint8_t SET_PARAMETER = 0xAA, GET_PARAMETER = 0xAB, SET_PARAMETER_BLOCK = 0xAC,
                  GET_PARAMETER_BLOCK = 0xAD, SET_CHAIN_MONITOR = 0xBE;
    auto named = [](uint32_t chain, const std::string &name, std::initializer_list<uint32_t> v) {
        Bytes b = nums({chain});
        put_str(b, name);
        Bytes t = nums(v);
        b.insert(b.end(), t.begin(), t.end());
        return b;
    };
    const uint32_t GUARD = chain_monitor::GUARD_A;
    const struct {
        ScanhostClient *client;
        Bytes record;
        int status;
    } refusals[] = {
        {a.get(), cmd(SET_PARAMETER, named(id, "Speed", {})), MALFORMED},
        {a.get(), cmd(SET_PARAMETER, named(77, "Speed", {5})), NO_CHAIN},
        {m.get(), cmd(GET_PARAMETER, named(id, "Speed", {})), NOT_LOCKED},
        {a.get(), cmd(SET_PARAMETER, named(id, "", {5})), BAD_ARGUMENT},
        {a.get(), cmd(SET_PARAMETER, named(id, "Speed", {5})),
         UNKNOWN_COMMAND}, // the cable has none
        {a.get(), cmd(GET_PARAMETER, named(id, "Speed", {})), UNKNOWN_COMMAND},
        {a.get(), cmd(SET_PARAMETER_BLOCK, named(id, "Blob", {3073})), MALFORMED},
        {a.get(), cmd(SET_PARAMETER_BLOCK, named(id, "Blob", {4})), MALFORMED}, // bytes missing
        {a.get(), cmd(GET_PARAMETER_BLOCK, named(id, "CapturedIR", {0})), MALFORMED},
        {a.get(), cmd(GET_PARAMETER_BLOCK, named(id, "CapturedIR", {4000})), MALFORMED},
        {a.get(), cmd(GET_PARAMETER_BLOCK, named(id, "CapturedIR", {64, 3073})), MALFORMED},
        {a.get(), cmd(GET_PARAMETER_BLOCK, named(id, "CapturedIR", {16})), BAD_ARGUMENT},
        {a.get(), cmd(GET_PARAMETER_BLOCK, named(id, "Other", {64})), UNKNOWN_COMMAND},
        {m.get(), cmd(SET_CHAIN_MONITOR, nums({id, 0, 1, GUARD + 7})), WRONG},
        {m.get(), cmd(SET_CHAIN_MONITOR, nums({77, 0, 1, GUARD})), NO_CHAIN},
        {m.get(), cmd(SET_CHAIN_MONITOR, nums({id, 0, 1})), MALFORMED},
    };
    for (const auto &k : refusals)
        EXPECT_EQ(k.status, batch(*k.client, k.record).at(0).status)
            << int(k.record[0]) << " " << int(k.record.size());

    // The monitor needs no lock; it is told the chain first, then the scans.
    ASSERT_EQ(
        DONE,
        batch(*m, cmd(SET_CHAIN_MONITOR, nums({id, 0, 1, chain_monitor::GUARD_B}))).at(0).status);
    Bytes list;
    ASSERT_EQ(DONE, batch_with_list(*a, cmd(DETECT_CHAIN, nums({id, 0})), list).at(0).status);
    auto r = batch(*a, cmd(GET_PARAMETER_BLOCK, named(id, "CapturedIR", {3072, 2, 0xABCD})));
    ASSERT_EQ(DONE, r.at(0).status);
    uint32_t n = get_num(r[0].data, 0);
    ASSERT_EQ(4u + n, r[0].data.size());
    std::string text(r[0].data.begin() + 4, r[0].data.end());
    EXPECT_EQ('\0', text.back());
    EXPECT_NE(std::string::npos, text.find(" [7]")) << text; // 4 + 3 IR bits

    // A pause, so that the next notice comes whole milliseconds after the
    // one before it: only such a notice carries a time mark (every gap
    // before may be under a millisecond).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(DONE, batch(*a, join({cmd(UNLOCK_CHAIN, nums({id})), cmd(LOCK_CHAIN, nums({id, 0}))}))
                        .at(1)
                        .status);
    chain_monitor::Scrambler s;
    int descriptions = 0, locks = 0, marks = 0, devices = 0;
    size_t traced = 0;
    unsigned ch;
    Bytes p;
    while (m->read_packet(ch, p, 500)) {
        if (ch != 1 || p.empty() || p[0] != chain_monitor::NOTICE_CODE)
            continue;
        ASSERT_GE(p.size(), 9u);
        EXPECT_EQ((Bytes{0xBE, 0, 0, 8}), Bytes(p.begin(), p.begin() + 4));
        EXPECT_EQ(id, get_num(p, 4));
        ASSERT_LE(p.size() - 8, chain_monitor::CHUNK_MAX);
        if (p[8] == chain_monitor::DESCRIPTION) {
            // Sent in the clear with the scrambler's state, which the
            // client's own walk must have reached by then.
            uint32_t state = get_num(p, 12);
            if (descriptions++ == 0)
                s.seed(state);
            EXPECT_EQ(s.state(), state);
            devices = p[8 + 10];
            continue;
        }
        Bytes d;
        for (size_t i = 8; i < p.size(); ++i)
            d.push_back(s.apply(p[i]));
        for (size_t i = 0; i < d.size(); ++i) {
            if (d[i] == 0xF2 && i + 3 < d.size()) {
                ++marks;
                i += 3;
            } else if (d[i] == 0xF0 && i + 3 < d.size()) {
                ++locks;
                EXPECT_TRUE(d[i + 1] & 0x80);
                i += 3;
            } else if (d[i] != 0xFF) {
                // A clock: TDI, TMS, TDO read as 1, TDO fed back, not read.
                EXPECT_EQ(0, d[i] & ~0x6B) << "byte " << i << " of a notice";
                ++traced;
            }
        }
    }
    EXPECT_GE(descriptions, 2); // pending one, then the detection's
    EXPECT_EQ(2, devices);
    EXPECT_GT(traced, 100u);
    EXPECT_EQ(2, locks); // the release and the new lock
    EXPECT_GT(marks, 0);

    // A monitor that disconnects is forgotten: the chain's next records
    // must not reach the freed connection (the sanitizer build would stop
    // the server here).
    m.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(DONE, batch_with_list(*a, cmd(DETECT_CHAIN, nums({id, 0})), list).at(0).status);
    ASSERT_EQ(DONE, batch(*a, join({cmd(UNLOCK_CHAIN, nums({id})), cmd(LOCK_CHAIN, nums({id, 0}))}))
                        .at(1)
                        .status);
    server.stop();
}

namespace {

const uint8_t ACCESS_IR = 0xC5, ACCESS_IR_MULTIPLE = 0xC6, ACCESS_DR = 0xC7,
              ACCESS_DR_MULTIPLE = 0xC8, ANY_SEQUENCE = 0xC9, RUN_TEST_IDLE = 0xCA,
              DR_REPEAT_COMPLEMENT = 0xCD, DR_REPEAT = 0xD1, DR_REPEAT_MULTIPLE = 0xD2;

// Bits of a stream, least significant first, as they travel.
Bytes bits_of(uint64_t value, uint32_t bits)
{
    Bytes b((bits + 7) / 8);
    for (uint32_t i = 0; i < bits && i < 64; ++i)
        b[i / 8] |= static_cast<unsigned char>(((value >> i) & 1) << (i % 8));
    return b;
}

uint64_t value_at(const Bytes &b, uint32_t first, uint32_t bits)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < bits; ++i)
        v |= uint64_t((b.at((first + i) / 8) >> ((first + i) % 8)) & 1) << i;
    return v;
}

// A bit pattern of the given length, the spare bits of its last byte clear.
Bytes pattern(uint32_t bits, uint32_t seed)
{
    Bytes b((bits + 7) / 8);
    for (auto &x : b) {
        seed = seed * 1103515245u + 12345u;
        x = static_cast<unsigned char>(seed >> 16);
    }
    if (bits % 8)
        b.back() &= static_cast<unsigned char>((1u << (bits % 8)) - 1);
    return b;
}

Bytes register_bytes(const std::vector<uint8_t> &bits)
{
    Bytes b((bits.size() + 7) / 8);
    for (size_t i = 0; i < bits.size(); ++i)
        b[i / 8] |= static_cast<unsigned char>(bits[i] << (i % 8));
    return b;
}

struct StreamReplies {
    std::vector<Reply> replies;
    Bytes data; // what came on channel 4
};

StreamReplies stream_batch(ScanhostClient &c, const Bytes &packet,
                           const std::vector<std::pair<unsigned, Bytes>> &streams, size_t want)
{
    StreamReplies out;
    EXPECT_TRUE(send_stream_batch(c, packet, streams, want, out.replies, out.data));
    EXPECT_EQ(want, out.data.size());
    return out;
}

// Nothing more arrives on channel 4 for a while.
bool channel4_quiet(ScanhostClient &c)
{
    Bytes p;
    unsigned ch;
    while (c.read_packet(ch, p, 300))
        if (ch == 4)
            return false;
    return true;
}

// n devices whose IDCODEs differ, the first (nearest TDO) first_idcode.
SimPeerConfig devices_of(unsigned n, uint32_t first_idcode)
{
    SimPeerConfig cfg;
    cfg.log = false;
    cfg.devices.resize(n);
    for (unsigned k = 0; k < n; ++k)
        cfg.devices[k].idcode = first_idcode + (k << 12);
    return cfg;
}

// Three devices, TDO end first: 12-bit and 3-bit loopback registers
// (instructions 2 and 4); a 40000-bit one; a 5-bit one and a counter
// (instruction 3).
SimPeerConfig three_devices()
{
    SimPeerConfig cfg = devices_of(3, 0x0AB00093);
    cfg.devices[0].registers = {{2, SimPeerRegister::LOOPBACK, 12, 0},
                                {4, SimPeerRegister::LOOPBACK, 3, 0}};
    cfg.devices[1].registers = {{2, SimPeerRegister::LOOPBACK, 40000, 0}};
    cfg.devices[2].registers = {{2, SimPeerRegister::LOOPBACK, 5, 0},
                                {3, SimPeerRegister::COUNTER, 32, 0}};
    return cfg;
}

// A version-2 client's handles on the three devices: H0 + k on the peer's
// device k; the chain lock given up again.
void open_three(const BatchFn &batch, ScanhostClient &c, const std::string &port)
{
    ASSERT_EQ(DONE, batch(c, cmd(SET_CLIENT_VERSION, nums({2}))).at(0).status);
    uint32_t id = add_locked_chain(batch, c, port);
    auto r = batch(c, cmd(DETECT_CHAIN, nums({id, 0})));
    ASSERT_EQ(DONE, r.at(0).status);
    ASSERT_EQ(3u, get_num(r[0].data, 4));
    Bytes list;
    unsigned ch;
    while (list.size() < get_num(r[0].data, 8) && c.read_packet(ch, list)) {
    }
    r = batch(c,
              join({cmd(OPEN_DEVICE, open_args(id, 2, {}, "d0")),
                    cmd(OPEN_DEVICE, open_args(id, 1, {}, "d1")),
                    cmd(OPEN_DEVICE, open_args(id, 0, {}, "d2")), cmd(UNLOCK_CHAIN, nums({id}))}));
    ASSERT_EQ(4u, r.size());
    EXPECT_EQ(DONE, r[3].status);
}

// The records that move the device lock from one handle to another.
Bytes move_lock(uint32_t from, uint32_t to)
{
    return join({cmd(UNLOCK_DEVICE, nums({from})), cmd(LOCK_DEVICE, nums({to, 0}))});
}

Bytes dr_args(uint32_t h, uint32_t length, uint32_t wo, uint32_t wl, uint32_t ro, uint32_t rl)
{
    return nums({h, length, 0, wo, wl, ro, rl});
}

class ScanhostStreamCommands : public ScanhostServerTest {
protected:
    // The three-device peer, the server, and a client with its handles.
    void start(bool log = false, int64_t close_after_clocks = -1)
    {
        SimPeerConfig cfg = three_devices();
        cfg.log = log;
        cfg.close_after_clocks = close_after_clocks;
        peer = std::make_unique<SimPeer>(cfg);
        ASSERT_TRUE(peer->start());
        ASSERT_TRUE(server.start({"--foreground", "--no-config"}, env()));
        a = trusted();
        auto run = [this](ScanhostClient &cl, const Bytes &p) { return batch(cl, p); };
        ASSERT_NO_FATAL_FAILURE(open_three(run, *a, peer->port_text()));
    }
    // The server goes before the peer, which serves until its link closes.
    void TearDown() override
    {
        server.stop();
        ScanhostServerTest::TearDown();
    }
    std::unique_ptr<SimPeer> peer;
    std::unique_ptr<ScanhostClient> a;
};

} // namespace

TEST_F(ScanhostStreamCommands, DataRegistersReadBackAcrossTheChain)
{
    ASSERT_NO_FATAL_FAILURE(start());
    auto loopback = [&](size_t k) {
        std::lock_guard<std::mutex> lock(peer->mutex());
        return register_bytes(peer->tap().loopback(k, 2));
    };

    // Each device's register written, then read back, in one batch.
    const uint32_t lengths[3] = {12, 40000, 5};
    std::vector<Bytes> written;
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t h = H0 + k, n = lengths[k];
        written.push_back(pattern(n, k + 1));
        auto r = stream_batch(
            *a,
            join({k ? move_lock(h - 1, h) : cmd(LOCK_DEVICE, nums({h, 0})),
                  cmd(ACCESS_IR, nums({h, 2, 0})), cmd(ACCESS_DR, dr_args(h, n, 0, n, 0, 0)),
                  cmd(ACCESS_DR, dr_args(h, n, 0, 0, 0, n))}),
            {{4, written[k]}}, written[k].size());
        ASSERT_FALSE(r.replies.empty());
        EXPECT_EQ(DONE, r.replies.back().status) << k;
        EXPECT_EQ(written[k], r.data) << k;
        EXPECT_EQ(written[k], loopback(k)) << k;
    }

    // The long register's write data comes in pieces while its scan runs.
    const Bytes late = pattern(40000, 99);
    ASSERT_TRUE(a->send_packet(0, join({move_lock(H0 + 2, H0 + 1),
                                        cmd(ACCESS_DR, dr_args(H0 + 1, 40000, 0, 40000, 0, 0))})));
    for (size_t at = 0; at < late.size(); at += 2048) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        ASSERT_TRUE(a->send_packet(
            4, Bytes(late.begin() + at, late.begin() + std::min(at + 2048, late.size()))));
    }
    std::vector<Reply> r;
    ASSERT_TRUE(reply_within(*a, 5000, r));
    EXPECT_EQ(DONE, r.back().status);
    EXPECT_EQ(late, loopback(1));
    written[1] = late;

    // Instructions alone reach the devices by the end of their batch.
    ASSERT_EQ(
        DONE,
        batch(*a, cmd(ACCESS_IR_MULTIPLE, nums({0, 3, H0, H0 + 1, H0 + 2, 4, 2, 3}))).at(0).status);
    auto instructions = [&] {
        std::lock_guard<std::mutex> lock(peer->mutex());
        return std::vector<uint32_t>{peer->tap().instruction(0), peer->tap().instruction(1),
                                     peer->tap().instruction(2)};
    };
    for (int i = 0; i < 100 && instructions() != std::vector<uint32_t>{4, 2, 3}; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ((std::vector<uint32_t>{4, 2, 3}), instructions());

    // All three in one scan: new values in, the old ones back in device
    // order.
    std::vector<Bytes> fresh = {pattern(12, 7), pattern(40000, 8), pattern(5, 9)};
    Bytes multiple = nums({3, 0});
    for (uint32_t k = 0; k < 3; ++k) {
        Bytes part = nums({H0 + k, lengths[k], 0, lengths[k], 0, lengths[k]});
        multiple.insert(multiple.end(), part.begin(), part.end());
    }
    auto m = stream_batch(*a,
                          join({cmd(ACCESS_IR_MULTIPLE, nums({0, 3, H0, H0 + 1, H0 + 2, 2, 2, 2})),
                                cmd(ACCESS_DR_MULTIPLE, multiple)}),
                          {{4, fresh[0]}, {4, fresh[1]}, {4, fresh[2]}}, 2 + 5000 + 1);
    ASSERT_EQ(2u, m.replies.size());
    EXPECT_EQ(DONE, m.replies[1].status);
    EXPECT_EQ(join(written), m.data);
    for (uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(fresh[k], loopback(k)) << k;

    // Repeat 3 with 12 of 12 bits: 12 + 2 x 16 bits each way; every run
    // reads what the one before wrote.
    ASSERT_EQ(
        DONE,
        batch(*a, join({move_lock(H0 + 1, H0), cmd(ACCESS_IR, nums({H0, 2, 0}))})).back().status);
    Bytes in = join({bits_of(0x123, 16), bits_of(0x456, 16), bits_of(0x789, 12)});
    Bytes args = dr_args(H0, 12, 0, 12, 0, 12);
    put_num(args, 3);
    auto rep = stream_batch(*a, cmd(ACCESS_DR, args), {{4, in}}, 6);
    EXPECT_EQ(DONE, rep.replies.at(0).status);
    EXPECT_EQ(value_at(fresh[0], 0, 12), value_at(rep.data, 0, 12));
    EXPECT_EQ(0x123u, value_at(rep.data, 16, 12));
    EXPECT_EQ(0x456u, value_at(rep.data, 32, 12));
    EXPECT_EQ(bits_of(0x789, 12), loopback(0));

    Bytes never = dr_args(H0, 12, 0, 12, 0, 12);
    put_num(never, 0);
    EXPECT_EQ(MALFORMED, batch(*a, cmd(ACCESS_DR, never)).at(0).status);
    EXPECT_EQ(MALFORMED, batch(*a, cmd(ACCESS_DR, nums({H0, 12, 0, 0, 12, 0}))).at(0).status);
    // Stream lengths are reckoned in 64 bits: this one is above 2^28.
    Bytes huge = dr_args(H0, 12, 0, 12, 0, 0);
    put_num(huge, 0x01000001);
    EXPECT_EQ(BAD_ARGUMENT, batch(*a, cmd(ACCESS_DR, huge)).at(0).status);
    EXPECT_TRUE(channel4_quiet(*a));
}

TEST_F(ScanhostStreamCommands, RepeatedAccessesAndSequences)
{
    ASSERT_NO_FATAL_FAILURE(start(true));

    // The counter of the TDI-end device counts every capture.
    const uint32_t C = H0 + 2;
    auto r = stream_batch(*a,
                          join({cmd(LOCK_DEVICE, nums({C, 0})), cmd(ACCESS_IR, nums({C, 3, 0})),
                                cmd(ACCESS_DR, dr_args(C, 32, 0, 0, 0, 32))}),
                          {}, 4);
    ASSERT_EQ(DONE, r.replies.back().status);
    uint32_t next = static_cast<uint32_t>(value_at(r.data, 0, 32)) + 1;
    const struct {
        const char *what;
        uint32_t ahead; // expected: the value this many captures on
        uint32_t guard_mask;
        bool guard_is_first; // guard value: the first capture's value
        uint32_t timeout_ms;
        bool complement;
        uint32_t version;
        int status;
        uint32_t attempts; // 0: several, not counted
    } cases[] = {
        {"found on the fourth attempt", 3, 0, false, 5000, false, 2, DONE, 4},
        {"time-out 0 runs one attempt", 100, 0, false, 0, false, 2, TIMED_OUT, 1},
        {"guard hit on the second attempt", 100, ~0u, true, 5000, false, 2, WRONG, 2},
        {"complement form", 2, 0, false, 5000, true, 2, DONE, 3},
        {"version 1: no read-stream offset or check length", 1, 0, false, 5000, false, 1, DONE, 2},
        {"time-out passes", 1u << 30, 0, false, 150, false, 2, TIMED_OUT, 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(DONE, batch(*a, cmd(SET_CLIENT_VERSION, nums({k.version}))).at(0).status);
        Bytes args = nums({C, 32, 0, 0, 0, 0, 32, k.timeout_ms});
        if (k.version > 1)
            put_num(args, 0), put_num(args, 32);
        const uint32_t expected = next + k.ahead;
        std::vector<std::pair<unsigned, Bytes>> streams;
        if (k.complement)
            streams = {{5, bits_of(~expected, 32)}, {6, bits_of(~0u, 32)}, {7, bits_of(0, 32)}};
        else
            streams = {{5, bits_of(~0u, 32)},
                       {6, bits_of(expected, 32)},
                       {7, bits_of(k.guard_mask, 32)},
                       {8, bits_of(k.guard_is_first ? next : 0, 32)}};
        auto x = stream_batch(*a, cmd(k.complement ? DR_REPEAT_COMPLEMENT : DR_REPEAT, args),
                              streams, 4);
        ASSERT_EQ(1u, x.replies.size());
        EXPECT_EQ(k.status, x.replies[0].status);
        uint32_t last = static_cast<uint32_t>(value_at(x.data, 0, 32));
        if (k.attempts)
            EXPECT_EQ(next + k.attempts - 1, last);
        else
            EXPECT_GT(last, next);
        next = last + 1;
    }
    ASSERT_EQ(DONE, batch(*a, cmd(SET_CLIENT_VERSION, nums({2}))).at(0).status);
    // The multiple form on the one handle: the read stream only when asked.
    for (uint32_t give : {1u, 0u}) {
        SCOPED_TRACE(give);
        Bytes args = nums({1, give, 0, 32, 0, 0, 0, 32, 5000, C});
        auto x = stream_batch(*a, cmd(DR_REPEAT_MULTIPLE, args),
                              {{5, bits_of(~0u, 32)},
                               {6, bits_of(next + 2, 32)},
                               {7, bits_of(0, 32)},
                               {8, bits_of(0, 32)}},
                              give ? 4 : 0);
        EXPECT_EQ(DONE, x.replies.at(0).status);
        if (give) {
            EXPECT_EQ(bits_of(next + 2, 32), x.data);
        }
        next += 3;
    }
    EXPECT_TRUE(channel4_quiet(*a));
    // Check data that does not come before the next batch: 127.
    ASSERT_TRUE(a->send_packet(0, cmd(DR_REPEAT, nums({C, 32, 0, 0, 0, 0, 32, 0, 0, 32}))));
    ASSERT_TRUE(a->send_packet(5, bits_of(~0u, 32)));
    r = stream_batch(*a, cmd(GET_VERSION_INFO), {}, 0);
    ASSERT_EQ(1u, r.replies.size());
    EXPECT_EQ(MALFORMED, r.replies[0].status);
    ASSERT_TRUE(reply_within(*a, 3000, r.replies));
    EXPECT_EQ(DONE, r.replies.at(0).status);

    // A sequence on the TDO-end device from Run-Test/Idle through its
    // 3-bit register: in Shift-DR the three client bits with TMS 0, then
    // the two bypass bits, TMS 1 on the last; TDO gives the captured bits
    // and 1 for every clock sent as it was.
    ASSERT_EQ(DONE, stream_batch(*a,
                                 join({move_lock(C, H0), cmd(ACCESS_IR, nums({H0, 4, 0})),
                                       cmd(ACCESS_DR, dr_args(H0, 3, 0, 3, 0, 0)),
                                       cmd(RUN_TEST_IDLE, nums({H0, 1}))}),
                                 {{4, bits_of(0x5, 3)}}, 0)
                        .replies.back()
                        .status);
    peer->clear_log();
    r = stream_batch(*a, cmd(ANY_SEQUENCE, nums({H0, 8, 1})),
                     {{4, bits_of(0x30, 8)}, {5, bits_of(0x61, 8)}}, 1);
    ASSERT_EQ(DONE, r.replies.at(0).status);
    EXPECT_EQ(Bytes({0xEF}), r.data);
    auto clocks = peer->clocks();
    ASSERT_GE(clocks.size(), 10u);
    std::string sent;
    for (size_t i = clocks.size() - 10; i < clocks.size(); ++i)
        sent += std::string(1, char('0' + clocks[i].tms)) + char('0' + clocks[i].tdi) + ' ';
    EXPECT_EQ("11 01 01 00 01 01 01 11 11 01 ", sent);
    {
        std::lock_guard<std::mutex> lock(peer->mutex());
        EXPECT_EQ((std::vector<uint8_t>{0, 1, 1}), peer->tap().loopback(0, 4));
    }
}

// Accesses that fail, or whose write data runs dry, after their read
// streams were queued: the client gets the status, channel 4 carries
// nothing of a dropped stream, and what is left to be sent goes out whole.
TEST_F(ScanhostStreamCommands, StreamAccessesThatFailOrRunDry)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const uint32_t L = H0 + 1;
    ASSERT_EQ(DONE,
              batch(*a, join({cmd(LOCK_DEVICE, nums({L, 0})), cmd(ACCESS_IR, nums({L, 2, 0}))}))
                  .back()
                  .status);

    // Through Test-Logic-Reset: refused, its TDO stream dropped unsent.
    auto r = stream_batch(*a, cmd(ANY_SEQUENCE, nums({L, 5, 1})),
                          {{4, bits_of(0, 5)}, {5, bits_of(0x1F, 5)}}, 0);
    EXPECT_EQ(BAD_SEQUENCE, r.replies.at(0).status);

    // The write data stops half way (the next batch comes first): 127,
    // the read stream dropped; the next batch's read comes alone.
    const Bytes half(4096, 0x5A);
    ASSERT_TRUE(a->send_packet(0, cmd(ACCESS_DR, dr_args(L, 40000, 0, 40000, 39988, 12))));
    ASSERT_TRUE(a->send_packet(4, half));
    r = stream_batch(*a, cmd(ACCESS_DR, dr_args(L, 40000, 0, 0, 0, 16)), {}, 0);
    EXPECT_EQ(MALFORMED, r.replies.at(0).status);
    EXPECT_TRUE(r.data.empty());
    r.replies.clear();
    Bytes p;
    unsigned ch;
    while (r.replies.empty() && a->read_packet(ch, p)) {
        if (ch == 4)
            r.data.insert(r.data.end(), p.begin(), p.end());
        else if (ch == 0)
            split_replies(p, r.replies);
    }
    EXPECT_EQ(DONE, r.replies.at(0).status);
    while (r.data.size() < 2 && a->read_packet(ch, p))
        if (ch == 4)
            r.data.insert(r.data.end(), p.begin(), p.end());
    EXPECT_EQ(2u, r.data.size());
    EXPECT_TRUE(channel4_quiet(*a));

    // ACCESS_DR_MULTIPLE whose write runs dry answers 127 too, and its
    // read stream still arrives whole.
    Bytes dry = nums({1, 0, L, 40000, 0, 40000, 0, 16});
    ASSERT_TRUE(a->send_packet(0, cmd(ACCESS_DR_MULTIPLE, dry)));
    ASSERT_TRUE(a->send_packet(4, half));
    r = stream_batch(*a, cmd(GET_VERSION_INFO), {}, 2);
    EXPECT_EQ(MALFORMED, r.replies.at(0).status);
    ASSERT_TRUE(reply_within(*a, 3000, r.replies));
    EXPECT_EQ(DONE, r.replies.at(0).status);
    EXPECT_TRUE(channel4_quiet(*a));
}

// Every command that scans with stream data, whose data stops after the
// first piece while its batch holds the chain: the server cuts the scan
// after its bound and the command answers 127, never 0 (ACCESS_DR_MULTIPLE
// answered 0 with the register neither written nor read); the batch ends
// there, and the rest of the data, sent late, goes nowhere.
TEST_F(ScanhostStreamCommands, AScanCutForWantOfDataNeverAnswersZero)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const uint32_t L = H0 + 1, N = 40000; // the 40000-bit register, two pieces
    const struct {
        const char *what;
        Bytes command;
        std::vector<std::pair<unsigned, uint32_t>> streams; // channel, bits
    } cases[] = {
        {"ACCESS DR", cmd(ACCESS_DR, dr_args(L, N, 0, N, 0, 0)), {{4, N}}},
        {"ACCESS_DR_MULTIPLE", cmd(ACCESS_DR_MULTIPLE, nums({1, 0, L, N, 0, N, 0, 0})), {{4, N}}},
        {"ANY_SEQUENCE", cmd(ANY_SEQUENCE, nums({L, N, 0})), {{4, N}, {5, N}}},
        {"ACCESS DR_REPEAT",
         cmd(DR_REPEAT, nums({L, N, 0, 0, N, 0, 8, 0, 0, 8})),
         {{4, N}, {5, 8}, {6, 8}, {7, 8}, {8, 8}}},
        {"ACCESS_DR_MULTIPLE repeated",
         cmd(DR_REPEAT_MULTIPLE, nums({1, 0, 0, N, 0, N, 0, 8, 0, L})),
         {{4, N}, {5, 8}, {6, 8}, {7, 8}, {8, 8}}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(
            a->send_packet(0, join({cmd(LOCK_DEVICE, nums({L, 0})), cmd(ACCESS_IR, nums({L, 2, 0})),
                                    k.command, cmd(UNLOCK_DEVICE, nums({L}))})));
        std::vector<Bytes> rest;
        for (const auto &st : k.streams) {
            const Bytes all = pattern(st.second, st.first);
            const size_t first = std::min<size_t>(all.size(), 4096);
            ASSERT_TRUE(a->send_packet(st.first, Bytes(all.begin(), all.begin() + first)));
            rest.emplace_back(all.begin() + first, all.end());
        }
        std::vector<Reply> r;
        ASSERT_TRUE(reply_within(*a, 10000, r));
        ASSERT_EQ(3u, r.size());
        EXPECT_EQ(DONE, r[1].status);
        EXPECT_EQ(MALFORMED, r[2].status);
        for (size_t i = 0; i < rest.size(); ++i) {
            if (!rest[i].empty()) {
                ASSERT_TRUE(a->send_packet(k.streams[i].first, rest[i]));
            }
        }
        ASSERT_EQ(DONE, batch(*a, cmd(UNLOCK_DEVICE, nums({L}))).at(0).status);
        EXPECT_TRUE(channel4_quiet(*a));
    }
    // The late data went nowhere: the next access takes its own.
    const Bytes own = pattern(N, 77);
    auto r = stream_batch(
        *a,
        join({cmd(LOCK_DEVICE, nums({L, 0})), cmd(ACCESS_IR, nums({L, 2, 0})),
              cmd(ACCESS_DR, dr_args(L, N, 0, N, 0, 0)), cmd(UNLOCK_DEVICE, nums({L}))}),
        {{4, own}}, 0);
    ASSERT_EQ(4u, r.replies.size());
    EXPECT_EQ(DONE, r.replies[3].status);
    std::lock_guard<std::mutex> lock(peer->mutex());
    EXPECT_EQ(own, register_bytes(peer->tap().loopback(1, 2)));
}

// OPEN ENTIRE CHAIN types 2 and 3 with PASSIVE SERIAL and ACTIVE SERIAL
// through the test plug-in the server loads from beside itself, whose
// "PS" and "AS" ports carry the serial devices.
// The longest waits a client can ask for run in slices: while one client
// runs each of them at its largest count, another is greeted and its GET
// VERSION INFO answered at once, and SIGTERM still ends the server: at
// once on a quiet machine, within 1 s on a loaded one.  (Served in turn,
// each would hold the server from 80 s to 49 days.)
TEST_F(ScanhostStreamCommands, LongCommandsLeaveTheOthersServed)
{
    const uint32_t C = H0 + 2, NEVER = 0xFFFFFFFFu;
    const uint8_t DELAY = 0xCE;
    const struct {
        const char *what;
        Bytes record;
        std::vector<std::pair<unsigned, Bytes>> streams;
    } cases[] = {
        {"DELAY", cmd(DELAY, nums({C, NEVER})), {}},
        {"RUN_TEST_IDLE", cmd(RUN_TEST_IDLE, nums({C, NEVER})), {}},
        {"ACCESS DR repeated", cmd(ACCESS_DR, nums({C, 0, 0, 0, 0, 0, 0, NEVER})), {}},
        // The counter never reaches the expected value in time.
        {"DR_REPEAT",
         cmd(DR_REPEAT, nums({C, 32, 0, 0, 0, 0, 32, NEVER, 0, 32})),
         {{5, bits_of(~0u, 32)},
          {6, bits_of(1u << 31, 32)},
          {7, bits_of(0, 32)},
          {8, bits_of(0, 32)}}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_EQ(DONE,
                  batch(*a, join({cmd(LOCK_DEVICE, nums({C, 0})), cmd(ACCESS_IR, nums({C, 3, 0}))}))
                      .at(1)
                      .status);
        ASSERT_TRUE(a->send_packet(0, k.record));
        for (const auto &st : k.streams)
            ASSERT_TRUE(a->send_packet(st.first, st.second));
        std::vector<long> ms;
        auto other = trusted();
        for (int i = 0; i < 5; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            std::vector<Reply> r;
            ASSERT_TRUE(other->send_packet(0, cmd(GET_VERSION_INFO)));
            ASSERT_TRUE(reply_within(*other, 5000, r));
            EXPECT_EQ(DONE, r.at(0).status);
            ms.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - t0)
                                               .count()));
        }
        std::vector<Reply> none;
        EXPECT_FALSE(reply_within(*a, 50, none)); // still running
        // A loaded machine may hold up an answer; none waits for the command.
        std::sort(ms.begin(), ms.end());
        EXPECT_LE(ms[2], 250); // the median
        EXPECT_LE(ms.back(), 2000);
        EXPECT_LE(stop_ms(), 1000); // the command never ends by itself
        a.reset();
        peer.reset();
    }
}

// Ends the lookers-on's questions and checks their answers: all came, the
// median within 100 ms, the slowest within largest_ms.
// The window of the others' questions starts once they are all logged in:
// a loaded machine may take a while for that, and a window that counts it
// sees few answers.
static void wait_until_asking(const ScanhostBystanders &others)
{
    for (int i = 0; i < 1000 && !others.all_ready() && others.all_asking(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

static void expect_others_served(ScanhostBystanders &others, double largest_ms,
                                 double median_ms = 100)
{
    others.finish();
    for (int i = 0; i < 200 && !others.finished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<double> ms = others.answers_ms();
    EXPECT_TRUE(others.all_asking());
    EXPECT_EQ(0u, others.missing());
    EXPECT_GE(ms.size(), 20u);
    EXPECT_LE(median_of(ms), median_ms);
    EXPECT_LE(largest_of(ms), largest_ms);
}

// While one client does what used to hold the whole server for seconds (a
// register of 2^28 bits, short delays back to back, write data it does not
// send, a crowd of idle connections), the others are answered at once: a
// loaded machine may hold one answer up for a second or so (the stalls
// were of seconds, and most answers waited), the median stays short.  A
// stop signal ends the server long before the work would have ended: at
// once on a quiet machine, within 1 s on a loaded one, where the scan and
// the delays have many seconds to go and a poll's answer takes 3 s (the
// scan's stop once handed out the zeros of the rest of its read window
// one word at a time: 5.7 s beside a full test run).  No bound is
// shortened: the withheld data would otherwise end its wait early.
TEST_F(ScanhostStreamCommands, NoClientHoldsUpTheOthers)
{
    const uint32_t C = H0 + 2, LONG = 1u << 28;
    const uint8_t DELAY = 0xCE;
    const unsigned IDLE = 2000;
    const std::vector<Bytes> delays(340, cmd(DELAY, nums({C, 2000})));
    const struct {
        const char *what;
        std::vector<Bytes> batches; // sent at once, run one after the other
        unsigned idle;              // connections opened first
        bool watched = false;       // a status watch instead, on a slow peer
    } cases[] = {
        {"a register of 2^28 bits read", {cmd(ACCESS_DR, nums({C, LONG, 0, 0, 0, 0, LONG}))}, 0},
        {"340 short DELAYs, again and again", std::vector<Bytes>(16, join(delays)), 0},
        {"write data withheld", {cmd(ACCESS_DR, dr_args(C, 64, 0, 64, 0, 0))}, 0},
        {"2000 idle connections", {}, IDLE},
        // The chain poll checks the chain and refreshes the instructions:
        // the simulator takes 3 s to answer each time.
        {"a status watch on a simulator grown slow", {}, 0, true},
    };
    // A descriptor for each connection on both sides, and some to spare.
    struct rlimit lim;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &lim));
    if (lim.rlim_cur < 2 * IDLE + 200 && lim.rlim_max >= 2 * IDLE + 200) {
        lim.rlim_cur = 2 * IDLE + 200;
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &lim));
    }
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        if (k.idle && lim.rlim_cur < 2 * k.idle + 200) {
            std::cout << "not run: " << k.what << " needs " << 2 * k.idle + 200
                      << " descriptors, the limit is " << lim.rlim_max << "\n";
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(start());
        const uint8_t SET_STATUS_WATCH = 0xCC;
        if (k.watched) {
            ASSERT_EQ(DONE, batch(*a, cmd(SET_STATUS_WATCH, nums({C, 0, 0, 50}))).at(0).status);
            peer->set_answer_delay(3000);
        } else {
            auto r =
                batch(*a, join({cmd(LOCK_DEVICE, nums({C, 0})), cmd(ACCESS_IR, nums({C, 3, 0}))}));
            ASSERT_EQ(DONE, r.at(1).status);
        }
        std::vector<std::unique_ptr<ScanhostClient>> idle;
        for (unsigned i = 0; i < k.idle; ++i)
            idle.push_back(trusted());
        for (const Bytes &b : k.batches)
            ASSERT_TRUE(a->send_packet(0, b));
        ScanhostBystanders others(server.port, {});
        wait_until_asking(others);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        expect_others_served(others, 2000);
        EXPECT_LE(stop_ms(), 1000); // its work still goes on
        others.stop();
        a.reset();
        peer.reset();
    }
}

// A client that leaves Nagle on and sends its batch and its write data in
// two writes is answered at once: the server acknowledges what it reads at
// once, as for its simulators, so the client's second write does not wait
// for a delayed acknowledgement (a round took 45-48 ms, against 1.3 ms in
// one write).
TEST_F(ScanhostStreamCommands, ABatchAndItsDataInTwoWritesAreAnsweredAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const uint32_t L = H0; // the 12-bit loopback register
    ASSERT_EQ(DONE,
              batch(*a, join({cmd(LOCK_DEVICE, nums({L, 0})), cmd(ACCESS_IR, nums({L, 2, 0}))}))
                  .at(1)
                  .status);
    int zero = 0;
    ASSERT_EQ(0, setsockopt(a->fd, IPPROTO_TCP, TCP_NODELAY, &zero, sizeof zero));
    std::vector<double> rounds;
    for (uint32_t n = 0; n < 40; ++n) {
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(a->send_packet(0, cmd(ACCESS_DR, dr_args(L, 12, 0, 12, 0, 12))));
        ASSERT_TRUE(a->send_packet(4, bits_of(n, 12)));
        std::vector<Reply> r;
        Bytes data;
        ASSERT_TRUE(read_stream_reply(*a, 2, r, data));
        ASSERT_EQ(1u, r.size());
        EXPECT_EQ(DONE, r[0].status);
        if (n >= 10) // the connection's first exchanges are acknowledged at once anyway
            rounds.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
    }
    std::sort(rounds.begin(), rounds.end());
    std::cout << "batch and data in two writes: round median " << median_of(rounds)
              << " ms, largest " << largest_of(rounds) << " ms\n";
    EXPECT_LE(median_of(rounds), 15);
}

// A stop signal in the middle of a long scan ends the server at once,
// wherever the scan is: the scan's stop once marked the simulated cable
// lost and handed out the zeros of the rest of its read window, 2^28 bits
// one word at a time on the server thread, which took 1.3 s on a quiet
// machine and up to 9 s on a loaded one before the loop looked at the
// stop.  Within 1 s however loaded the machine is; a round where the
// client reads its data and one where it does not.
TEST_F(ScanhostStreamCommands, AStopSignalEndsALongScanAtOnce)
{
    const uint32_t C = H0 + 2, LONG = 1u << 28;
    std::vector<double> stops;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(start());
        auto r = batch(*a, join({cmd(LOCK_DEVICE, nums({C, 0})), cmd(ACCESS_IR, nums({C, 3, 0}))}));
        ASSERT_EQ(DONE, r.at(1).status);
        ASSERT_TRUE(a->send_packet(0, cmd(ACCESS_DR, nums({C, LONG, 0, 0, 0, 0, LONG}))));
        std::atomic<bool> leave{false};
        std::thread pump([&] {
            unsigned ch;
            Bytes p;
            while (!leave && round % 2 && a->read_packet(ch, p, 10)) {
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + 50 * round));
        stops.push_back(stop_ms());
        leave = true;
        pump.join();
        a.reset();
        peer.reset();
    }
    std::sort(stops.begin(), stops.end());
    std::cout << "stop in the middle of a long scan: median " << median_of(stops) << " ms, largest "
              << largest_of(stops) << " ms\n";
    EXPECT_LE(largest_of(stops), 1000);
}

// A client that goes while its long command runs in slices holds the chain
// no longer: the command is abandoned and another client's waiting LOCK
// CHAIN gets the chain at once, not when the command would have ended
// (minutes to days later), nor at the end of its own time-out, as it did
// even after a holder that ran nothing.  A stream the command still had
// in flight goes with the connection (the sanitizer build sees any use of
// it after that).
TEST_F(ScanhostStreamCommands, AClientThatGoesFreesItsChainAtOnce)
{
    const uint32_t C = H0 + 2, S = H0 + 3, NEVER = 0xFFFFFFFFu;
    const uint8_t DELAY = 0xCE, SET_PARAMETER = 0xAA, ACTIVE_SERIAL_POLL = 0xE9;
    // The test plug-in's active-serial device, for the serial poll.
    put_test_plugin();
    // The counter never reaches the expected value in time.
    const std::vector<std::pair<unsigned, Bytes>> counter_checks = {{5, bits_of(~0u, 32)},
                                                                    {6, bits_of(1u << 31, 32)},
                                                                    {7, bits_of(0, 32)},
                                                                    {8, bits_of(0, 32)}};
    const struct {
        const char *what;
        bool serial; // on handle S of the plug-in's active-serial chain, else on C
        Bytes record;
        std::vector<std::pair<unsigned, Bytes>> streams;
    } cases[] = {
        {"no command", false, {}, {}}, // the holder just leaves
        {"DELAY", false, cmd(DELAY, nums({C, NEVER})), {}},
        {"RUN_TEST_IDLE", false, cmd(RUN_TEST_IDLE, nums({C, NEVER})), {}},
        // Its read stream leaves as it is captured.
        {"ACCESS DR repeated", false, cmd(ACCESS_DR, nums({C, 32, 0, 0, 0, 0, 8, 1u << 25})), {}},
        {"DR_REPEAT", false, cmd(DR_REPEAT, nums({C, 32, 0, 0, 0, 0, 32, NEVER, 0, 32})),
         counter_checks},
        {"DR_REPEAT_MULTIPLE", false,
         cmd(DR_REPEAT_MULTIPLE, nums({1, 1, 0, 32, 0, 0, 0, 32, NEVER, C})), counter_checks},
        // The device stays busy: bit 0 never reads 0.
        {"ACTIVE SERIAL POLL",
         true,
         cmd(ACTIVE_SERIAL_POLL, nums({S, 0, 8, 8, 8, NEVER})),
         {{4, {0xA0}}, {5, {0x80}}, {6, {0x00}}, {7, {0x00}}, {8, {0x00}}}},
    };
    auto run = [this](ScanhostClient &cl, const Bytes &p) { return batch(cl, p); };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_NO_FATAL_FAILURE(start());
        // b lists the chains inline (a takes version 2, which lists them
        // on channel 4), then waits for the chain a holds.
        auto b = trusted();
        uint32_t chain = 0;
        if (k.serial) {
            ASSERT_EQ(DONE,
                      batch(*a, cmd(ADD_HARDWARE, hardware_args("TPAS", "TestHwB"))).at(0).status);
            chain = chain_id_of(run, *b, "TPAS");
            Bytes busy = nums({chain});
            put_str(busy, "ActiveBusy");
            put_num(busy, NEVER);
            auto r =
                batch(*a, join({cmd(LOCK_CHAIN, nums({chain, 0})), cmd(SET_PARAMETER, busy),
                                cmd(OPEN_ENTIRE_CHAIN, entire_args(chain, 3, "serial")),
                                cmd(UNLOCK_CHAIN, nums({chain})), cmd(LOCK_DEVICE, nums({S, 0}))}));
            ASSERT_EQ(5u, r.size());
            ASSERT_EQ(nums({S}), r[2].data);
            ASSERT_EQ(DONE, r[4].status);
        } else {
            chain = chain_id_of(run, *b, peer->port_text());
            auto r =
                batch(*a, join({cmd(LOCK_DEVICE, nums({C, 0})), cmd(ACCESS_IR, nums({C, 3, 0}))}));
            ASSERT_EQ(2u, r.size());
            ASSERT_EQ(DONE, r[1].status);
        }
        if (!k.record.empty()) {
            ASSERT_TRUE(a->send_packet(0, k.record));
        }
        for (const auto &st : k.streams)
            ASSERT_TRUE(a->send_packet(st.first, st.second));
        std::vector<Reply> r;
        ASSERT_TRUE(b->send_packet(0, cmd(LOCK_CHAIN, nums({chain, 600000}))));
        ASSERT_FALSE(reply_within(*b, 300, r)); // the command holds the chain
        auto t0 = std::chrono::steady_clock::now();
        a.reset();
        ASSERT_TRUE(reply_within(*b, 10000, r));
        EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - t0)
                      .count(),
                  3000);
        EXPECT_EQ(DONE, r.at(0).status);
        EXPECT_EQ(DONE, batch(*b, cmd(UNLOCK_CHAIN, nums({chain}))).at(0).status);
        // Nothing of the abandoned command is left to trip over.
        kill(server.pid, SIGTERM);
        EXPECT_EQ(0, server.wait_exit(5000));
        peer.reset();
    }
}

TEST_F(ScanhostServerTest, SerialStreamsThroughThePlugin)
{
    const uint8_t SET_PARAMETER = 0xAA, GET_PARAMETER_BLOCK = 0xAD, ACTIVE_SERIAL = 0xE8,
                  PASSIVE_SERIAL = 0xEF;
    put_test_plugin();
    ASSERT_TRUE(server.start({"--no-auto-detect", "--foreground"}, env()));
    auto c = trusted();
    auto run = [this](ScanhostClient &cl, const Bytes &p) { return batch(cl, p); };
    auto named = [](uint32_t chain, const std::string &name, uint32_t value) {
        Bytes b = nums({chain});
        put_str(b, name);
        put_num(b, value);
        return b;
    };
    // The bytes a serial device received, as the plug-in reports them to
    // the chain lock's holder.
    auto received = [&](uint32_t chain, uint32_t handle, const char *block) {
        auto r =
            batch(*c, join({cmd(UNLOCK_DEVICE, nums({handle})), cmd(LOCK_CHAIN, nums({chain, 0})),
                            cmd(GET_PARAMETER_BLOCK, named(chain, block, 3072))}));
        EXPECT_EQ(DONE, r.at(2).status);
        return r[2].data.size() >= 4 ? Bytes(r[2].data.begin() + 4, r[2].data.end()) : Bytes();
    };
    auto open = [&](uint32_t chain, uint32_t type, uint32_t handle) {
        auto r = batch(
            *c, join({cmd(OPEN_ENTIRE_CHAIN, entire_args(chain, type, "serial")),
                      cmd(UNLOCK_CHAIN, nums({chain})), cmd(LOCK_DEVICE, nums({handle, 0}))}));
        ASSERT_EQ(3u, r.size());
        EXPECT_EQ(nums({handle}), r[0].data);
        EXPECT_EQ(DONE, r[2].status);
    };

    uint32_t ps = add_locked_chain(run, *c, "TPPS", "TestHwA");
    ASSERT_EQ(DONE, batch(*c, cmd(SET_PARAMETER, named(ps, "PassiveBits", 20000))).at(0).status);
    ASSERT_NO_FATAL_FAILURE(open(ps, 2, H0));
    Bytes data(2500);
    uint32_t x = 0x12345678u;
    for (unsigned char &b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    std::vector<Reply> r;
    Bytes back;
    ASSERT_TRUE(
        send_stream_batch(*c, cmd(PASSIVE_SERIAL, nums({H0, 20000})), {{4, data}}, 0, r, back));
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(DONE, r[0].status);
    EXPECT_EQ(nums({20000}), r[0].data);
    EXPECT_EQ(data, received(ps, H0, "PassiveData"));

    // Active-serial streams travel with each byte's bits reversed.
    auto reversed = [](Bytes b) {
        for (unsigned char &v : b) {
            unsigned char out = 0;
            for (int k = 0; k < 8; ++k)
                out = static_cast<unsigned char>(out | ((v >> k) & 1) << (7 - k));
            v = out;
        }
        return b;
    };
    uint32_t as = add_locked_chain(run, *c, "TPAS", "TestHwB");
    ASSERT_EQ(DONE, batch(*c, cmd(SET_PARAMETER, named(as, "ActiveReply", 0xA5C2))).at(0).status);
    ASSERT_NO_FATAL_FAILURE(open(as, 3, H0 + 1));
    ASSERT_TRUE(send_stream_batch(*c, cmd(ACTIVE_SERIAL, nums({H0 + 1, 0, 8, 16})),
                                  {{4, reversed({0x9C})}}, 2, r, back));
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(DONE, r[0].status);
    EXPECT_EQ(reversed({0xC2, 0xA5}), back);
    EXPECT_EQ(0x9C, received(as, H0 + 1, "ActiveData").at(0));
    server.stop();
}

// A cable that fails in the batch's one flush turns its 0 into 87.
TEST_F(ScanhostStreamCommands, ACableFailureInTheDeferredFlushAnswers87)
{
    ASSERT_NO_FATAL_FAILURE(start(false, 20000));
    const uint32_t L = H0 + 1;
    auto r = stream_batch(*a,
                          join({cmd(LOCK_DEVICE, nums({L, 0})), cmd(ACCESS_IR, nums({L, 2, 0})),
                                cmd(ACCESS_DR, dr_args(L, 40000, 0, 40000, 0, 0))}),
                          {{4, pattern(40000, 3)}}, 0);
    ASSERT_EQ(3u, r.replies.size());
    EXPECT_EQ(DONE, r.replies[1].status);
    EXPECT_EQ(CHAIN_FAILED, r.replies[2].status);
    EXPECT_EQ(CHAIN_FAILED, batch(*a, cmd(ACCESS_IR, nums({L, 2, 0}))).at(0).status);
}

// The README's session: the example client adds the simulated chain,
// detects it and reads an IDCODE through a device handle.
TEST_F(ScanhostServerTest, TheReadmeSessionRuns)
{
    SimPeerConfig cfg;
    cfg.log = false;
    cfg.devices.resize(2); // as the README starts the peer: 6:0ABCD093 4:1234A0B3
    cfg.devices[0].ir_length = 6;
    cfg.devices[0].idcode = 0x0ABCD093;
    cfg.devices[1].ir_length = 4;
    cfg.devices[1].idcode = 0x1234A0B3;
    SimPeer peer(cfg);
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(server.start({"--foreground", "--no-config"}, env()));
    std::string out;
    ASSERT_EQ(0,
              scanhost_run(SCANHOST_SESSION, {std::to_string(server.port), peer.port_text()}, out))
        << out;
    EXPECT_NE(std::string::npos, out.find("2 devices, TDI end first:\n"
                                          "  0: IDCODE 0x1234A0B3, IR 4 bits\n"
                                          "  1: IDCODE 0x0ABCD093, IR 6 bits\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find("device 0 read through its handle: IDCODE 0x1234A0B3"))
        << out;
}

// The README's chain peer writes its port file as every program of the
// tree writes a named output: a device or a FIFO in place (never replaced),
// a symbolic link followed (the link kept), a regular or new file replaced
// whole; one it cannot write (a directory) ends it with a message and
// status 3, leaving nothing behind.  It renamed a temporary over whatever
// was there, the device and the link too, and went on without a word when
// that failed.
TEST_F(ScanhostServerTest, TheChainPeerWritesItsPortFileAsEveryOutput)
{
    auto is_port = [](const std::string &text) {
        return !text.empty() && text.back() == '\n' && std::atoi(text.c_str()) > 0;
    };
    // Runs the peer with --port-file name; its status once it ended, or
    // once written() said the port was there and it was stopped; -1 when it
    // still ran after limit_ms, or 20 s after it was stopped (a loaded
    // machine, the sanitizer build's checks at exit).
    auto run_peer = [this](const std::string &name, const std::function<bool()> &written,
                           std::string &out, int limit_ms = 20000) {
        const std::string log = dir.file("peer.out");
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            execl(SCANHOST_SIM_PEER, SCANHOST_SIM_PEER, "--port-file", name.c_str(), "6:0ABCD093",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = -1;
        for (int i = 0; i < limit_ms / 10; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid)
                break;
            status = -1;
            if (written && written()) {
                kill(pid, SIGTERM);
                for (int k = 0; k < 2000 && waitpid(pid, &status, WNOHANG) != pid; ++k)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                break; // -1 when it did not end
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (status == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            status = -1;
        }
        out = scanhost_read_file(log);
        return status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
    auto holds_port = [&is_port](const std::string &file) {
        return [&is_port, file] { return is_port(scanhost_read_file(file)); };
    };
    auto leftovers = [this] {
        unsigned n = 0;
        for (const auto &e : std::filesystem::directory_iterator(dir.path()))
            n += e.path().filename().string().find(".port.") != std::string::npos;
        return n;
    };
    std::string out;
    {
        SCOPED_TRACE("a regular file, and a new one");
        const std::string f = dir.file("regular.port");
        scanhost_write_file(f, "old\n");
        EXPECT_EQ(0, run_peer(f, holds_port(f), out)) << out;
        EXPECT_TRUE(is_port(scanhost_read_file(f)));
        const std::string g = dir.file("new.port");
        EXPECT_EQ(0, run_peer(g, holds_port(g), out)) << out;
        EXPECT_TRUE(is_port(scanhost_read_file(g)));
    }
    {
        SCOPED_TRACE("a symbolic link, and one whose target does not exist yet");
        const std::string target = dir.file("target.port"), link = dir.file("link.port");
        scanhost_write_file(target, "old\n");
        std::filesystem::create_symlink("target.port", link);
        EXPECT_EQ(0, run_peer(link, holds_port(target), out)) << out;
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_TRUE(is_port(scanhost_read_file(target)));
        const std::string dangling = dir.file("dangling.port");
        std::filesystem::create_symlink("later.port", dangling);
        EXPECT_EQ(0, run_peer(dangling, holds_port(dir.file("later.port")), out)) << out;
        EXPECT_TRUE(std::filesystem::is_symlink(dangling));
        EXPECT_TRUE(is_port(scanhost_read_file(dir.file("later.port"))));
    }
    {
        SCOPED_TRACE("a FIFO");
        const std::string fifo = dir.file("fifo.port");
        ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
        std::string got;
        std::atomic<bool> line{false};
        // Open without waiting for a writer; 20 s for the line to come.
        int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        std::thread reader([&] {
            for (int i = 0; i < 2000 && !line; ++i) {
                char buf[64];
                ssize_t n = read(fd, buf, sizeof buf);
                if (n > 0)
                    got.append(buf, static_cast<size_t>(n));
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                line = got.find('\n') != std::string::npos;
            }
            close(fd);
        });
        int status = run_peer(
            fifo, [&line] { return line.load(); }, out);
        reader.join();
        EXPECT_EQ(0, status) << out;
        EXPECT_TRUE(is_port(got)) << got;
        struct stat st;
        ASSERT_EQ(0, lstat(fifo.c_str(), &st));
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
    {
        SCOPED_TRACE("a device node");
        const std::string null = dir.file("null.port");
        if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            std::cout << "not run: a device node (mknod: " << std::strerror(errno) << ")\n";
        } else {
            // It never holds the port: the peer is stopped once it wrote.
            EXPECT_EQ(-1, run_peer(null, nullptr, out, 500)) << out; // serves on
            struct stat st;
            ASSERT_EQ(0, lstat(null.c_str(), &st));
            EXPECT_TRUE(S_ISCHR(st.st_mode));
        }
    }
    {
        SCOPED_TRACE("a directory");
        const std::string d = dir.file("directory.port");
        std::filesystem::create_directory(d);
        EXPECT_EQ(3, run_peer(d, nullptr, out));
        EXPECT_NE(std::string::npos, out.find("cannot write the port to " + d)) << out;
        EXPECT_TRUE(std::filesystem::is_directory(d));
        EXPECT_TRUE(std::filesystem::is_empty(d));
    }
    EXPECT_EQ(0u, leftovers()); // no temporary left anywhere
}

// A stop signal ends the server at once (within 1 s on a loaded machine)
// also while it waits for a client's stream data (30 s bound) or for a
// simulator's answers (10 s).
TEST_F(ScanhostServerTest, AStopSignalEndsEveryWait)
{
    // A simulator that takes the connection and never answers.
    int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(0, bind(silent, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa));
    ASSERT_EQ(0, listen(silent, 4));
    ASSERT_EQ(0, getsockname(silent, reinterpret_cast<struct sockaddr *>(&sa), &len));
    const std::string port = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    for (bool cable : {false, true}) {
        SCOPED_TRACE(cable ? "a silent simulator" : "a client that withholds its stream");
        ASSERT_TRUE(server.start({"--foreground", "--no-config"}, env()));
        auto c = trusted();
        if (cable) {
            ASSERT_EQ(DONE, batch(*c, cmd(0x81, hardware_args(port, "Simulator"))).at(0).status);
            uint32_t id = get_num(batch(*c, cmd(0x80)).at(0).data, 4);
            ASSERT_TRUE(c->send_packet(0, cmd(LOCK_CHAIN, nums({id, 0}))));
        } else {
            ASSERT_TRUE(c->send_packet(0, cmd(0xF8, nums({64, 4, 5}))));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the server waits
        EXPECT_LE(stop_ms(), 1000); // the waits never end by themselves
    }
    close(silent);
}

// One SIGTERM stops a server that has looked for cables (the USB library
// runs a thread of its own by then), however often it is tried: a signal
// that comes just before the loop waits must still end the wait.
TEST_F(ScanhostServerTest, OneStopSignalAlwaysEndsTheServer)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(server.start({"--foreground"}, env()));
        auto c = trusted();
        ASSERT_EQ(1u, batch(*c, cmd(GET_HARDWARE)).size());
        kill(server.pid, SIGTERM);
        EXPECT_EQ(0, server.wait_exit(3000));
    }
}

// ---- Clients that share the server ----------------------------------------

namespace {

double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// A reply packet's records, without a test failure when it does not come.
bool try_batch(ScanhostClient &c, const Bytes &packet, std::vector<Reply> &out, int wait_ms = 20000)
{
    Bytes reply;
    out.clear();
    return c.send_packet(0, packet) && c.read_control(reply, wait_ms) && split_replies(reply, out);
}

// c's raw handle on the hardware of this kind at port, added by c, under
// c's device lock, and the chain's id; 0 when that did not work.
uint32_t locked_raw_handle(ScanhostClient &c, const std::string &port, const std::string &kind,
                           uint32_t *chain = nullptr)
{
    std::vector<Reply> r;
    if (!try_batch(c, cmd(ADD_HARDWARE, hardware_args(port, kind)), r) || r.at(0).status)
        return 0;
    if (!try_batch(c, cmd(GET_HARDWARE), r) || r.empty())
        return 0;
    uint32_t id = chain_id_in_list(r[0].data, port);
    if (chain)
        *chain = id;
    if (!try_batch(c,
                   join({cmd(LOCK_CHAIN, nums({id, 20000})),
                         cmd(OPEN_ENTIRE_CHAIN, entire_args(id, 1, "raw")),
                         cmd(UNLOCK_CHAIN, nums({id}))}),
                   r) ||
        r.size() != 3 || r[2].status)
        return 0;
    uint32_t handle = get_num(r[1].data, 0);
    if (!try_batch(c, cmd(LOCK_DEVICE, nums({handle, 20000})), r) || r.at(0).status)
        return 0;
    return handle;
}

// count clients, each with a test plug-in chain of its own (ports TP100
// on) under its device lock, sending make(handle) back to back while the
// server answers all of it; they leave in the middle of their batches when
// this goes.
class BusyChains {
public:
    template <class Connect>
    BusyChains(unsigned count, Connect connect, unsigned commands,
               const std::function<Bytes(uint32_t)> &make)
    {
        std::vector<uint32_t> handles;
        for (unsigned i = 0; i < count; ++i) {
            clients_.push_back(connect());
            handles.push_back(
                locked_raw_handle(*clients_.back(), "TP" + std::to_string(100 + i), "TestHwB"));
            if (handles.back() == 0)
                ADD_FAILURE() << "no chain for busy client " << i;
        }
        for (unsigned i = 0; i < count; ++i)
            loops_.emplace_back([this, i, commands, batch = make(handles[i])] {
                std::vector<Reply> r;
                while (!stop_ && try_batch(*clients_[i], batch, r, 120000) &&
                       r.size() == commands) {
                }
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // all of them busy
    }
    ~BusyChains()
    {
        stop_ = true;
        for (auto &c : clients_)
            shutdown(c->fd, SHUT_RDWR);
        for (std::thread &t : loops_)
            t.join();
    }

private:
    std::vector<std::unique_ptr<ScanhostClient>> clients_;
    std::vector<std::thread> loops_;
    std::atomic<bool> stop_{false};
};

const uint32_t IDCODE_INSTRUCTION = 1;

// The IDCODE of peer device k as it comes back on channel 4.
uint32_t idcode_read_of(const SimPeerConfig &cfg, unsigned k)
{
    return __builtin_bswap32(cfg.devices[k].idcode);
}

// The keeper's handle on the chain, and one handle for each of clients,
// client i on device i from the TDI end (peer device 3 - i); the chain is
// left unlocked.
void open_readers(const BatchFn &batch, ScanhostClient &keeper, const std::string &port,
                  const std::vector<ScanhostClient *> &clients, uint32_t &chain,
                  std::vector<uint32_t> &handles)
{
    chain = detected_chain(batch, keeper, port);
    auto r = batch(keeper, join({cmd(OPEN_DEVICE, open_args(chain, 3, {}, "keeper")),
                                 cmd(UNLOCK_CHAIN, nums({chain}))}));
    ASSERT_EQ(2u, r.size());
    ASSERT_EQ(DONE, r[1].status);
    for (size_t i = 0; i < clients.size(); ++i) {
        ASSERT_EQ(DONE, batch(*clients[i], cmd(SET_CLIENT_VERSION, nums({2}))).at(0).status);
        r = batch(*clients[i],
                  join({cmd(LOCK_CHAIN, nums({chain, 20000})),
                        cmd(OPEN_DEVICE, open_args(chain, static_cast<uint32_t>(i), {}, "reader")),
                        cmd(UNLOCK_CHAIN, nums({chain}))}));
        ASSERT_EQ(3u, r.size());
        ASSERT_EQ(DONE, r[2].status);
        handles.push_back(get_num(r[1].data, 0));
    }
}

// The IDCODE instruction and a 32-bit read whose write data comes after
// the batch.
Bytes idcode_scan(uint32_t h)
{
    return join({cmd(ACCESS_IR, nums({h, IDCODE_INSTRUCTION, 0})),
                 cmd(ACCESS_DR, dr_args(h, 32, 0, 32, 0, 32))});
}

} // namespace

// Clients on separate devices of one chain, each in a loop of its device
// lock, the IDCODE instruction, a 32-bit read whose write data follows the
// batch, and the unlock: every read is the IDCODE of the client's device
// (once, another batch's scan ran inside the one that waited for its data:
// wrong reads with status 0, then a chain that was lost), and the chain
// is valid at the end.
TEST_F(ScanhostServerTest, ClientsOnOneChainReadTheirOwnDevices)
{
    const SimPeerConfig cfg = devices_of(4, 0x0A000093);
    const struct {
        const char *what;
        unsigned clients, rounds;
    } cases[] = {
        {"two clients, and one that keeps a handle", 2, 200},
        {"four clients", 4, 200},
    };
    auto run = [this](ScanhostClient &cl, const Bytes &p) { return batch(cl, p); };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        SimPeer peer(cfg);
        ASSERT_TRUE(peer.start());
        ASSERT_TRUE(server.start({"--foreground", "--no-config"}, env()));
        auto keeper = trusted();
        std::vector<std::unique_ptr<ScanhostClient>> clients;
        std::vector<ScanhostClient *> readers;
        for (unsigned i = 0; i < k.clients; ++i) {
            clients.push_back(trusted());
            readers.push_back(clients.back().get());
        }
        uint32_t chain = 0;
        std::vector<uint32_t> handles;
        ASSERT_NO_FATAL_FAILURE(
            open_readers(run, *keeper, peer.port_text(), readers, chain, handles));
        std::atomic<unsigned> wrong{0}, failed{0}, right{0};
        std::vector<std::thread> loops;
        for (unsigned i = 0; i < k.clients; ++i)
            loops.emplace_back([&, i] {
                const uint32_t h = handles[i];
                const Bytes round = join({cmd(LOCK_DEVICE, nums({h, 20000})), idcode_scan(h),
                                          cmd(UNLOCK_DEVICE, nums({h}))});
                for (uint32_t n = 0; n < k.rounds; ++n) {
                    std::vector<Reply> replies;
                    Bytes data;
                    bool done =
                        send_stream_batch(*readers[i], round, {{4, bits_of(0x5A5AA5A5u + n, 32)}},
                                          4, replies, data) &&
                        std::all_of(replies.begin(), replies.end(),
                                    [](const Reply &x) { return x.status == DONE; });
                    if (done && get_num(data, 0) != idcode_read_of(cfg, 3 - i))
                        ++wrong;
                    else if (!done)
                        ++failed;
                    else
                        ++right;
                    if (!done || wrong)
                        break; // the chain is lost: every round would wait out its reads
                }
            });
        for (std::thread &t : loops)
            t.join();
        EXPECT_EQ(0u, wrong.load());
        EXPECT_EQ(0u, failed.load());
        EXPECT_EQ(k.clients * k.rounds, right.load());
        std::vector<Reply> replies;
        Bytes data;
        ASSERT_TRUE(
            send_stream_batch(*readers[0],
                              join({cmd(LOCK_DEVICE, nums({handles[0], 20000})),
                                    cmd(ACCESS_IR, nums({handles[0], IDCODE_INSTRUCTION, 0})),
                                    cmd(ACCESS_DR, dr_args(handles[0], 32, 0, 0, 0, 32))}),
                              {}, 4, replies, data));
        ASSERT_EQ(3u, replies.size());
        EXPECT_EQ(DONE, replies[2].status);
        EXPECT_EQ(idcode_read_of(cfg, 3), get_num(data, 0));
        clients.clear();
        keeper.reset();
        server.stop();
    }
}

// Whatever a batch parks on, the chain's cable and TAP state are its own
// until its scan is done.  Two moments once let another batch onto the
// cable: the holder's UNLOCK DEVICE waiting for the cable to flush (the
// lock was free already, and the holder's deferred flush then took the
// bits of the newcomer's scan, which waited for its data, as zeros), and a
// refused access of another client beside a scan that waits for its data
// (its deferred flush did the same to the holder's scan).
TEST_F(ScanhostServerTest, ABatchThatWaitsForItsDataKeepsTheCable)
{
    const SimPeerConfig cfg = devices_of(4, 0x0A000093);
    auto run = [this](ScanhostClient &cl, const Bytes &p) { return batch(cl, p); };
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "a refused access beside a scan that waits for its data"
                             : "a lock taken while the holder's unlock is flushed");
        SimPeer peer(cfg);
        ASSERT_TRUE(peer.start());
        ASSERT_TRUE(server.start({"--foreground", "--no-config"}, env()));
        auto keeper = trusted();
        auto a = trusted(), b = trusted();
        uint32_t chain = 0;
        std::vector<uint32_t> h;
        ASSERT_NO_FATAL_FAILURE(
            open_readers(run, *keeper, peer.port_text(), {a.get(), b.get()}, chain, h));
        ASSERT_EQ(DONE, batch(*a, cmd(LOCK_DEVICE, nums({h[0], 0}))).at(0).status);
        std::vector<Reply> ra, rb;
        Bytes da, db;
        if (refused) {
            // a's scan waits for its data; b's access answers 35.
            ASSERT_TRUE(a->send_packet(0, idcode_scan(h[0])));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ASSERT_TRUE(b->send_packet(0, cmd(ACCESS_DR, dr_args(h[1], 32, 0, 0, 0, 32))));
            Bytes reply;
            ASSERT_TRUE(b->read_control(reply));
            ASSERT_TRUE(split_replies(reply, rb));
            EXPECT_EQ(NOT_LOCKED, rb.at(0).status);
            ASSERT_TRUE(a->send_packet(4, bits_of(0x12345678u, 32)));
            ASSERT_TRUE(read_stream_reply(*a, 4, ra, da));
            ASSERT_EQ(2u, ra.size());
            EXPECT_EQ(DONE, ra[1].status);
            EXPECT_EQ(idcode_read_of(cfg, 3), get_num(da, 0));
        } else {
            // a's unlock waits for a slow simulator; b's batch comes
            // meanwhile and its scan waits for its data.
            peer.set_answer_delay(300);
            ASSERT_TRUE(
                a->send_packet(0, join({idcode_scan(h[0]), cmd(UNLOCK_DEVICE, nums({h[0]}))})));
            ASSERT_TRUE(a->send_packet(4, bits_of(0x12345678u, 32)));
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            ASSERT_TRUE(b->send_packet(
                0, join({cmd(LOCK_DEVICE, nums({h[1], 20000})), idcode_scan(h[1])})));
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            peer.set_answer_delay(0);
            ASSERT_TRUE(b->send_packet(4, bits_of(0x9ABCDEF0u, 32)));
            ASSERT_TRUE(read_stream_reply(*a, 4, ra, da));
            ASSERT_EQ(3u, ra.size());
            EXPECT_EQ(DONE, ra[2].status);
            EXPECT_EQ(idcode_read_of(cfg, 3), get_num(da, 0));
            ASSERT_TRUE(read_stream_reply(*b, 4, rb, db));
            ASSERT_EQ(3u, rb.size());
            EXPECT_EQ(DONE, rb[2].status);
            EXPECT_EQ(idcode_read_of(cfg, 2), get_num(db, 0));
        }
        server.stop();
    }
}

// A batch parked on write data its client does not send holds no chain:
// it starts only once the data for its first piece is there (1 s at
// most), and a scan whose data stops between pieces waits 500 ms, then
// ends as one whose data ran dry (127), what its client sends for it
// later going nowhere.  Meanwhile the clients of the chain's other
// devices, each looping its device lock, an IDCODE read and the unlock,
// are served within 1 s, as often as the parked client tries again (it
// held the chain until it was cut off 30 s later, and again after it came
// back: 4 answers in 6 s).
TEST_F(ScanhostServerTest, ABatchParkedOnItsDataHoldsNoChain)
{
    const SimPeerConfig cfg = devices_of(4, 0x0A000093);
    const uint32_t LONG = 40000; // two pieces
    const struct {
        const char *what;
        size_t sent; // of the write data, in bytes
    } cases[] = {
        {"no write data at all", 0},
        {"the data stops after the first piece", 4096},
    };
    auto run = [this](ScanhostClient &cl, const Bytes &p) { return batch(cl, p); };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        SimPeer peer(cfg);
        ASSERT_TRUE(peer.start());
        ASSERT_TRUE(server.start({"--foreground", "--no-config"}, env()));
        auto keeper = trusted();
        auto x = trusted(), a = trusted(), b = trusted();
        uint32_t chain = 0;
        std::vector<uint32_t> h;
        ASSERT_NO_FATAL_FAILURE(
            open_readers(run, *keeper, peer.port_text(), {x.get(), a.get(), b.get()}, chain, h));
        std::atomic<bool> stop{false};
        std::atomic<unsigned> wrong{0};
        std::mutex mutex;
        std::vector<double> rounds;
        std::vector<std::thread> loops;
        // The loops end with the case, also when it fails on the way.
        struct Joined {
            std::atomic<bool> &stop;
            std::vector<std::thread> &threads;
            ~Joined()
            {
                stop = true;
                for (std::thread &t : threads)
                    if (t.joinable())
                        t.join();
            }
        } joined{stop, loops};
        for (unsigned i : {1u, 2u})
            loops.emplace_back([&, i] {
                ScanhostClient &c = i == 1 ? *a : *b;
                const Bytes round = join({cmd(LOCK_DEVICE, nums({h[i], 20000})), idcode_scan(h[i]),
                                          cmd(UNLOCK_DEVICE, nums({h[i]}))});
                while (!stop) {
                    auto t0 = std::chrono::steady_clock::now();
                    std::vector<Reply> replies;
                    Bytes data;
                    bool done =
                        send_stream_batch(c, round, {{4, bits_of(i, 32)}}, 4, replies, data) &&
                        replies.size() == 4 && replies[3].status == DONE;
                    if (!done || get_num(data, 0) != idcode_read_of(cfg, 3 - i))
                        ++wrong;
                    std::lock_guard<std::mutex> lock(mutex);
                    rounds.push_back(ms_since(t0));
                    if (!done)
                        break;
                }
            });
        // x parks again and again: its lock, its instruction and a write
        // whose data does not come (or stops).
        const Bytes parked = join({cmd(LOCK_DEVICE, nums({h[0], 20000})),
                                   cmd(ACCESS_IR, nums({h[0], IDCODE_INSTRUCTION, 0})),
                                   cmd(ACCESS_DR, dr_args(h[0], LONG, 0, LONG, 0, 0)),
                                   cmd(UNLOCK_DEVICE, nums({h[0]}))});
        const Bytes data = pattern(LONG, 5);
        const auto began = std::chrono::steady_clock::now();
        for (int n = 0; n < 3 || ms_since(began) < 3000; ++n) {
            ASSERT_TRUE(x->send_packet(0, parked));
            if (k.sent) {
                ASSERT_TRUE(x->send_packet(4, Bytes(data.begin(), data.begin() + k.sent)));
            }
            std::vector<Reply> r;
            ASSERT_TRUE(reply_within(*x, 5000, r));
            ASSERT_EQ(3u, r.size());
            EXPECT_EQ(MALFORMED, r[2].status); // its data ran dry
            // The rest of its data, late: it goes nowhere.
            if (k.sent) {
                ASSERT_TRUE(x->send_packet(4, Bytes(data.begin() + k.sent, data.end())));
            }
            ASSERT_EQ(DONE, batch(*x, cmd(UNLOCK_DEVICE, nums({h[0]}))).at(0).status);
        }
        // x's next scan takes its own data.
        std::vector<Reply> replies;
        Bytes back;
        ASSERT_TRUE(send_stream_batch(*x,
                                      join({cmd(LOCK_DEVICE, nums({h[0], 20000})),
                                            idcode_scan(h[0]), cmd(UNLOCK_DEVICE, nums({h[0]}))}),
                                      {{4, bits_of(7, 32)}}, 4, replies, back));
        ASSERT_EQ(4u, replies.size());
        EXPECT_EQ(DONE, replies[2].status);
        EXPECT_EQ(idcode_read_of(cfg, 3), get_num(back, 0));
        stop = true;
        for (std::thread &t : loops)
            t.join();
        EXPECT_EQ(0u, wrong.load());
        std::sort(rounds.begin(), rounds.end());
        std::cout << k.what << ": the others' rounds: " << rounds.size() << ", median "
                  << median_of(rounds) << " ms, largest " << largest_of(rounds) << " ms\n";
        EXPECT_GE(rounds.size(), 6u);
        // 502 ms on a quiet machine, up to 610 ms at load 31.
        EXPECT_LE(largest_of(rounds), 1000);
        server.stop();
    }
}

// A batch that takes a lock and never sends its scan's data ends with 127
// after the bound, and the lock it took goes with it: a client on another
// device of the chain gets its lock at once, not after waiting its full
// time-out for a client that waits for nothing (36 after 3 s, again and
// again while the silent client stayed).  A lock held before the batch
// stays held, whatever the batch did with it: a chain lock that the batch
// moved to a device lock (UNLOCK LOCK) comes back as the chain lock (it
// went with the device lock, and the other client got the chain).
TEST_F(ScanhostServerTest, ALockTakenByABatchEndedForWantOfDataGoesWithIt)
{
    const SimPeerConfig cfg = devices_of(4, 0x0A000093);
    auto run = [this](ScanhostClient &cl, const Bytes &p) { return batch(cl, p); };
    SimPeer peer(cfg);
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(server.start({"--foreground", "--no-config"}, env()));
    auto keeper = trusted();
    auto x = trusted(), a = trusted();
    uint32_t chain = 0;
    std::vector<uint32_t> h;
    ASSERT_NO_FATAL_FAILURE(
        open_readers(run, *keeper, peer.port_text(), {x.get(), a.get()}, chain, h));
    const Bytes scan = join({cmd(ACCESS_IR, nums({h[0], IDCODE_INSTRUCTION, 0})),
                             cmd(ACCESS_DR, dr_args(h[0], 32, 0, 32, 0, 0))});
    const struct {
        const char *name;
        Bytes before, first; // the lock held before; what the batch does first
        bool held;           // whether x holds a lock after the 127
        Bytes release;       // x's release of it
    } cases[] = {
        {"the lock taken in it", {}, cmd(LOCK_DEVICE, nums({h[0], 0})), false, {}},
        {"the lock held before the batch",
         cmd(LOCK_DEVICE, nums({h[0], 0})),
         {},
         true,
         cmd(UNLOCK_DEVICE, nums({h[0]}))},
        {"the chain lock held before, moved to a device lock in it",
         cmd(LOCK_CHAIN, nums({chain, 0})), cmd(UNLOCK_LOCK, nums({chain, h[0]})), true,
         cmd(UNLOCK_CHAIN, nums({chain}))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.before.empty()) {
            ASSERT_EQ(DONE, batch(*x, c.before).at(0).status);
        }
        std::vector<Reply> r = batch(*x, join({c.first, scan, cmd(UNLOCK_DEVICE, nums({h[0]}))}));
        ASSERT_EQ(c.first.empty() ? 2u : 3u, r.size());
        EXPECT_EQ(MALFORMED, r.back().status);
        auto t0 = std::chrono::steady_clock::now();
        r = batch(*a, cmd(LOCK_DEVICE, nums({h[1], c.held ? 300u : 4000u})));
        const double waited = ms_since(t0);
        std::cout << c.name << ": the other's lock " << int(r.at(0).status) << " after " << waited
                  << " ms\n";
        if (c.held) {
            EXPECT_EQ(LOCKED, r.at(0).status);
            EXPECT_EQ(LOCKED, batch(*a, cmd(LOCK_CHAIN, nums({chain, 0}))).at(0).status);
            EXPECT_EQ(DONE, batch(*x, c.release).at(0).status);
        } else {
            EXPECT_EQ(DONE, r.at(0).status);
            EXPECT_LT(waited, 3000); // at once on a quiet machine
        }
        if (r.at(0).status == DONE) {
            ASSERT_EQ(DONE, batch(*a, cmd(UNLOCK_DEVICE, nums({h[1]}))).at(0).status);
        }
    }
    server.stop();
}

// A chain monitor that reads nothing holds nobody: its notices wait in
// its connection's bounded backlog, and past the bound it is cut off,
// while the client scanning the chain is answered as before (it waited
// 30 s for the monitor, each time a new monitor came): each answer within
// 1 s on a quiet machine, a little more on a loaded one.
TEST_F(ScanhostServerTest, AMonitorThatDoesNotReadHoldsNobody)
{
    put_test_plugin();
    ASSERT_TRUE(server.start({"--foreground", "--no-config", "--no-auto-detect"}, env()));
    auto scanner = trusted();
    auto monitor = trusted();
    uint32_t chain = 0;
    const uint32_t raw = locked_raw_handle(*scanner, "TP7", "TestHwB", &chain);
    ASSERT_NE(0u, raw);
    int small = 4096;
    ASSERT_EQ(0, setsockopt(monitor->fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small));
    const uint8_t SET_CHAIN_MONITOR = 0xBE;
    ASSERT_EQ(DONE,
              batch(*monitor, cmd(SET_CHAIN_MONITOR, nums({chain, 0, 1, chain_monitor::GUARD_A})))
                  .at(0)
                  .status);
    // A clock-trace byte for each clock: 160 kB a batch, 8 MB in all, past
    // what the sockets between them hold and the backlog's bound.
    const Bytes idle = join(std::vector<Bytes>(40, cmd(RUN_TEST_IDLE, nums({raw, 4096}))));
    double slowest = 0;
    for (int i = 0; i < 48; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        std::vector<Reply> r;
        ASSERT_TRUE(try_batch(*scanner, idle, r, 5000)) << "batch " << i;
        ASSERT_EQ(40u, r.size());
        EXPECT_EQ(DONE, r.back().status);
        slowest = std::max(slowest, ms_since(t0));
    }
    std::cout << "the scanning client's slowest answer " << slowest << " ms\n";
    EXPECT_LE(slowest, 3000);
    EXPECT_TRUE(cut_off_within(*monitor, 5000));
}

// Many clients keep the server busy, each with long batches on a chain of
// its own: a short batch of another client is still answered at once (it
// waited a whole round of the others' slices, about a second with 64 of
// them in the sanitizer build, and most answers waited as long).  A loaded
// machine may hold one answer up for a second or so, and the median a
// little past 100 ms; the goal of 100 ms for the slowest one, and the busy
// clients' equal turns, are measured by bench/scanhost/fairness.sh.
TEST_F(ScanhostServerTest, ShortBatchesAreAnsweredBesideManyBusyClients)
{
    const unsigned BUSY = 64, COMMANDS = 20;
    put_test_plugin();
    ASSERT_TRUE(server.start({"--foreground", "--no-config", "--no-auto-detect"}, env()));
    // 80 k idle clocks a batch: several slices of the server's time.
    BusyChains busy(
        BUSY, [this] { return trusted(); }, COMMANDS,
        [](uint32_t raw) {
            return join(std::vector<Bytes>(COMMANDS, cmd(RUN_TEST_IDLE, nums({raw, 4096}))));
        });
    ScanhostBystanders others(server.port, {});
    wait_until_asking(others);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    expect_others_served(others, 2000, 250);
    // The figures bench/README.md keeps beside the goal's.
    const std::vector<double> ms = others.version_answers_ms();
    std::cout << "GET VERSION beside " << BUSY << " busy clients: " << ms.size()
              << " answers, median " << median_of(ms) << " ms, largest " << largest_of(ms)
              << " ms\n";
}

namespace {

// The ports of the connections to local port from on the loopback that
// are in CLOSE-WAIT ("08"): their peer has ended, this side not yet.  One
// read of the machine's table, which takes a shared machine's 100 ms.
std::set<uint16_t> close_waits_at(uint16_t from)
{
    std::istringstream in(scanhost_read_file("/proc/net/tcp"));
    std::string line;
    char want_local[16];
    std::snprintf(want_local, sizeof want_local, ":%04X", from);
    std::set<uint16_t> out;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state;
        if (!(f >> slot >> local >> remote >> state))
            continue;
        if (state == "08" && local.size() > 5 && remote.size() > 5 &&
            local.compare(local.size() - 5, 5, want_local) == 0)
            out.insert(
                static_cast<uint16_t>(std::stoul(remote.substr(remote.size() - 4), nullptr, 16)));
    }
    return out;
}

uint16_t local_port_of(int fd)
{
    struct sockaddr_in sa = {};
    socklen_t len = sizeof sa;
    return getsockname(fd, reinterpret_cast<struct sockaddr *>(&sa), &len) == 0 ? ntohs(sa.sin_port)
                                                                                : 0;
}

size_t descriptors_of(pid_t pid)
{
    return scanhost_dir_entries("/proc/" + std::to_string(pid) + "/fd").size();
}

long rss_kb_of(pid_t pid)
{
    std::istringstream in(scanhost_read_file("/proc/" + std::to_string(pid) + "/status"));
    std::string key;
    long kb = -1;
    while (in >> key)
        if (key == "VmRSS:" && in >> kb)
            break;
    return kb;
}

} // namespace

// A client that leaves while its long batch runs or waits its turn (the
// server busy with others) has its connection closed within a second, and
// the server's descriptors and memory come back: a batch that ran was not
// watched for the client's end, so the connection sat in CLOSE-WAIT until
// the batch was over, seconds on a busy server (up to two minutes under a
// fuzz on the sanitizer build, hundreds at once, descriptors and memory
// growing with them).
TEST_F(ScanhostServerTest, ADepartedClientsConnectionIsClosedWithinASecond)
{
    const unsigned BUSY = 16, LEAVING = 12;
    put_test_plugin();
    std::vector<std::string> e = env();
    // The sanitizer keeps freed memory aside for a while (256 MB by
    // default): bounded small, so that what is sampled is the server's.
    e.push_back("ASAN_OPTIONS=quarantine_size_mb=16");
    ASSERT_TRUE(server.start({"--foreground", "--no-config", "--no-auto-detect"}, e));
    auto idle_batch = [](uint32_t raw) {
        return join(std::vector<Bytes>(340, cmd(RUN_TEST_IDLE, nums({raw, 4096}))));
    };
    BusyChains busy(
        BUSY, [this] { return trusted(); }, 340, idle_batch);
    const size_t fds_before = descriptors_of(server.pid);
    const long rss_before = rss_kb_of(server.pid);

    for (int round = 0; round < 2; ++round) {
        std::vector<std::unique_ptr<ScanhostClient>> leaving;
        std::vector<uint16_t> ports;
        for (unsigned i = 0; i < LEAVING; ++i) {
            leaving.push_back(trusted());
            const uint32_t raw = locked_raw_handle(
                *leaving.back(), "TP" + std::to_string(200 + 20 * round + i), "TestHwB");
            ASSERT_NE(0u, raw) << i;
            ASSERT_TRUE(leaving.back()->send_packet(0, idle_batch(raw)));
            ports.push_back(local_port_of(leaving.back()->fd));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // their batches run
        for (auto &c : leaving) {
            ::close(c->fd); // nothing unread: a clean end, no reset
            c->fd = -1;
        }
        auto t0 = std::chrono::steady_clock::now();
        std::vector<double> closed_ms(LEAVING, -1);
        for (size_t left = LEAVING; left > 0 && ms_since(t0) < 30000;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const std::set<uint16_t> waiting = close_waits_at(server.port);
            const double at = ms_since(t0);
            for (unsigned i = 0; i < LEAVING; ++i)
                if (closed_ms[i] < 0 && waiting.count(ports[i]) == 0) {
                    closed_ms[i] = at;
                    --left;
                }
        }
        std::sort(closed_ms.begin(), closed_ms.end());
        std::cout << "round " << round << ": departed clients' connections closed after "
                  << ::testing::PrintToString(closed_ms) << " ms\n";
        EXPECT_GE(closed_ms.front(), 0) << "still in CLOSE-WAIT after 30 s";
        // Within a second, and a loaded machine's share.
        EXPECT_LE(closed_ms.back(), 2000);
    }
    // Their descriptors and memory come back (the connections' teardown
    // may wait for a batch's turn a moment longer).
    size_t fds_after = descriptors_of(server.pid);
    for (int i = 0; i < 300 && fds_after > fds_before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        fds_after = descriptors_of(server.pid);
    }
    const long rss_after = rss_kb_of(server.pid);
    std::cout << "descriptors " << fds_before << " -> " << fds_after << ", RSS " << rss_before
              << " -> " << rss_after << " kB\n";
    EXPECT_LE(fds_after, fds_before);
    EXPECT_LE(rss_after, rss_before + 64 * 1024);
}

// A chain that a client gives up while another waits for it goes over to
// the waiter without the cable closing and opening again (its close took
// half a second, and the next grant waited for it): the waiter gets the
// lock at once, and the simulator sees no new connection.
TEST_F(ScanhostServerTest, AChainGoesToItsWaiterWithoutClosingTheCable)
{
    auto started = one_device_peer();
    ASSERT_TRUE(started);
    SimPeer &peer = *started;
    // The wait before a simulator's socket closes is the real one here.
    std::vector<std::string> e = env();
    e.back() = "SCANHOST_TEST_SHORT_BOUNDS=none";
    ASSERT_TRUE(server.start({"--foreground", "--no-config"}, e));
    auto run = [this](ScanhostClient &cl, const Bytes &p) { return batch(cl, p); };
    auto a = trusted();
    auto b = trusted();
    const uint32_t id = add_locked_chain(run, *a, peer.port_text());
    const unsigned connections = peer.connections();
    std::vector<double> unlocks, grants;
    ScanhostClient *holder = a.get(), *waiter = b.get();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(waiter->send_packet(0, cmd(LOCK_CHAIN, nums({id, 20000}))));
        std::vector<Reply> r;
        ASSERT_FALSE(reply_within(*waiter, 100, r)); // it waits
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(holder->send_packet(0, cmd(UNLOCK_CHAIN, nums({id}))));
        ASSERT_TRUE(reply_within(*holder, 5000, r));
        EXPECT_EQ(DONE, r.at(0).status);
        unlocks.push_back(ms_since(t0));
        ASSERT_TRUE(reply_within(*waiter, 5000, r));
        EXPECT_EQ(DONE, r.at(0).status);
        grants.push_back(ms_since(t0));
        std::swap(holder, waiter);
    }
    EXPECT_EQ(connections, peer.connections());
    std::sort(unlocks.begin(), unlocks.end());
    std::sort(grants.begin(), grants.end());
    std::cout << "hand-offs: grant median " << median_of(grants) << " ms, largest "
              << largest_of(grants) << " ms; unlock largest " << largest_of(unlocks) << " ms\n";
    // Below 1 ms on a quiet machine; a loaded one holds each step up (a
    // step of 1 s was seen at load 32), the median stays short (the close
    // took 500 ms each time).
    EXPECT_LE(median_of(grants), 300);
    EXPECT_LE(median_of(unlocks), 300);
    EXPECT_LT(largest_of(unlocks), 2000);
    EXPECT_LT(largest_of(grants), 2000);
    // With nobody asking the chain is closed as before, once the
    // simulator's close delay (500 ms) has passed.
    ASSERT_EQ(DONE, batch(*holder, cmd(UNLOCK_CHAIN, nums({id}))).at(0).status);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(DONE, batch(*holder, cmd(LOCK_CHAIN, nums({id, 0}))).at(0).status);
    EXPECT_EQ(connections + 1, peer.connections());
    server.stop();
}

// The last holder's UNLOCK CHAIN is answered at once, and a LOCK CHAIN
// that comes during the simulated cable's close (its 500 ms wait before
// the socket closes) takes the cable over as a waiter does: at once, and
// on the same connection.  Both once waited for the close: the unlock
// 502-530 ms, a lock asked 20, 100, 250 or 400 ms later 484, 405, 252 or
// 101 ms, on a new connection.
TEST_F(ScanhostServerTest, AnUnlockIsAnsweredAtOnceAndALockDuringTheCloseTakesTheCable)
{
    auto started = one_device_peer();
    ASSERT_TRUE(started);
    SimPeer &peer = *started;
    std::vector<std::string> e = env();
    e.back() = "SCANHOST_TEST_SHORT_BOUNDS=none"; // the real close delay
    ASSERT_TRUE(server.start({"--foreground", "--no-config"}, e));
    auto run = [this](ScanhostClient &cl, const Bytes &p) { return batch(cl, p); };
    auto a = trusted();
    auto b = trusted();
    const uint32_t id = add_locked_chain(run, *a, peer.port_text());
    const unsigned connections = peer.connections();
    std::vector<double> unlocks, grants;
    ScanhostClient *holder = a.get(), *next = b.get();
    for (int later : {20, 100, 250, 300, 20, 100, 250, 300}) {
        SCOPED_TRACE(later);
        // The lock is asked that long after the unlock, whether its answer
        // came or not.
        auto t0 = std::chrono::steady_clock::now();
        std::vector<Reply> r;
        ASSERT_TRUE(holder->send_packet(0, cmd(UNLOCK_CHAIN, nums({id}))));
        std::thread answer([&] {
            EXPECT_TRUE(reply_within(*holder, 5000, r));
            unlocks.push_back(ms_since(t0));
        });
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(later));
        auto t1 = std::chrono::steady_clock::now();
        std::vector<Reply> granted;
        EXPECT_TRUE(next->send_packet(0, cmd(LOCK_CHAIN, nums({id, 20000}))));
        EXPECT_TRUE(reply_within(*next, 5000, granted));
        grants.push_back(ms_since(t1));
        answer.join();
        ASSERT_EQ(DONE, r.at(0).status);
        ASSERT_EQ(DONE, granted.at(0).status);
        std::swap(holder, next);
    }
    EXPECT_EQ(connections, peer.connections()); // the cable never closed
    std::sort(unlocks.begin(), unlocks.end());
    std::sort(grants.begin(), grants.end());
    std::cout << "unlock median " << median_of(unlocks) << " ms, largest " << largest_of(unlocks)
              << " ms; lock during the close: median " << median_of(grants) << " ms, largest "
              << largest_of(grants) << " ms\n";
    // A few ms on a quiet machine; a loaded one holds a step up now and
    // then (1 s once at load 32), the medians stay short.
    EXPECT_LE(median_of(unlocks), 50);
    EXPECT_LE(median_of(grants), 50);
    EXPECT_LT(largest_of(unlocks), 2000);
    EXPECT_LT(largest_of(grants), 2000);
    server.stop();
}

// LOCK CHAIN grants go in the order of the requests: 16 clients loop a
// LOCK CHAIN, twelve with time-outs of 50 to 182 ms and four of 1 ms, hold
// the chain 2 ms and let go (half of them ask again in the batch that
// lets go); the twelve get equal turns, and few grants go to a client
// while another that asked before it still waits (by more than the
// clients' own timing can blur: asked 30 ms before and answered 30 ms
// after).  7-8 % of the
// grants went to newcomers whose request came while the chain was free for
// a moment after an UNLOCK, before the first waiter was woken, and some
// waiters that asked 23-95 ms earlier timed out.  No two clients hold it
// at once.  The run lasts until 100 grants have been seen: a slow machine
// gives fewer turns a second, and the waiters with the shortest time-outs
// time out before their turn there (0 grants for the 1 ms ones is their
// time-out, not a waiter passed over: the grants still go in turn).
TEST_F(ScanhostServerTest, ChainLocksGoInTheOrderAskedFor)
{
    auto started = one_device_peer();
    ASSERT_TRUE(started);
    ASSERT_TRUE(server.start({"--foreground", "--no-config"}, env()));
    auto run = [this](ScanhostClient &cl, const Bytes &p) { return batch(cl, p); };
    const unsigned CLIENTS = 16;
    std::vector<std::unique_ptr<ScanhostClient>> clients;
    for (unsigned i = 0; i < CLIENTS; ++i)
        clients.push_back(trusted());
    const uint32_t id = add_locked_chain(run, *clients[0], started->port_text());
    ASSERT_EQ(DONE, batch(*clients[0], cmd(UNLOCK_CHAIN, nums({id}))).at(0).status);
    struct Request {
        unsigned client;
        double asked, ended; // ms from the start
        bool granted;
    };
    std::mutex mutex;
    std::vector<Request> requests;
    std::atomic<int> holders{0}, overlaps{0}, failures{0};
    std::atomic<unsigned> granted_so_far{0};
    const auto t0 = std::chrono::steady_clock::now();
    // 3 s, and on a slow machine on until 100 grants have been seen (a
    // sanitizer build at load 10 on two cores gave 56 in 3 s: each turn
    // took 50 ms there, and most waiters timed out), 60 s at most.
    auto go_on = [&] {
        const double t = ms_since(t0);
        return t < 3000 || (granted_so_far < 100 && t < 60000);
    };
    std::vector<std::thread> loops;
    for (unsigned i = 0; i < CLIENTS; ++i)
        loops.emplace_back([&, i] {
            ScanhostClient &c = *clients[i];
            // Twelve wait 50 to 182 ms, four only 1 ms (they try again at
            // once: newcomers all the time).
            const uint32_t timeout = i < 12 ? 50 + 12 * i : 1;
            // Half of them ask again in the batch that lets go.
            const bool again = i % 2 == 1;
            const Bytes lock_chain = cmd(LOCK_CHAIN, nums({id, timeout}));
            const Bytes unlock_chain = cmd(UNLOCK_CHAIN, nums({id}));
            // The last record's status, after those before it answered 0.
            auto answer = [&c](size_t records, uint8_t &status) {
                Bytes reply;
                std::vector<Reply> r;
                if (!c.read_control(reply, 5000) || !split_replies(reply, r) || r.size() != records)
                    return false;
                for (size_t k = 0; k + 1 < records; ++k)
                    if (r[k].status != DONE)
                        return false;
                status = r.back().status;
                return true;
            };
            bool asked_again = false;
            while (go_on()) {
                const double asked = ms_since(t0);
                if (!c.send_packet(0,
                                   asked_again ? join({unlock_chain, lock_chain}) : lock_chain)) {
                    ++failures;
                    return;
                }
                uint8_t status = 0;
                if (!answer(asked_again ? 2 : 1, status) || (status != DONE && status != LOCKED)) {
                    ++failures;
                    return;
                }
                asked_again = false;
                Request q{i, asked, ms_since(t0), status == DONE};
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    requests.push_back(q);
                }
                if (!q.granted)
                    continue;
                ++granted_so_far;
                if (++holders > 1)
                    ++overlaps;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                --holders;
                if (again && go_on()) {
                    asked_again = true;
                    continue;
                }
                if (!c.send_packet(0, unlock_chain) || !answer(1, status) || status != DONE) {
                    ++failures;
                    return;
                }
            }
            if (asked_again) {
                uint8_t status = 0;
                if (!c.send_packet(0, unlock_chain) || !answer(1, status) || status != DONE)
                    ++failures;
            }
        });
    for (std::thread &t : loops)
        t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, overlaps.load());
    // The clients' clocks are read before a request is sent and after its
    // answer is read: on a loaded machine a thread can stall tens of ms on
    // either side, which looks like a grant out of turn.
    const double BLUR_MS = 30;
    unsigned grants = 0, out_of_turn = 0, timed_out = 0;
    for (const Request &g : requests) {
        if (!g.granted) {
            ++timed_out;
            continue;
        }
        ++grants;
        // Another client asked well before and still waited at this grant.
        bool jumped = std::any_of(requests.begin(), requests.end(), [&](const Request &w) {
            return w.client != g.client && w.asked + BLUR_MS < g.asked &&
                   w.ended > g.ended + BLUR_MS;
        });
        out_of_turn += jumped ? 1 : 0;
    }
    std::cout << "16 clients looping LOCK CHAIN: " << grants << " grants, " << timed_out
              << " timed out, " << out_of_turn << " out of turn\n";
    std::cout << "grants/requests by client:";
    for (unsigned i = 0; i < CLIENTS; ++i) {
        auto of = [i](const Request &q) { return q.client == i; };
        auto granted = [i](const Request &q) { return q.client == i && q.granted; };
        std::cout << " " << std::count_if(requests.begin(), requests.end(), granted) << "/"
                  << std::count_if(requests.begin(), requests.end(), of);
    }
    std::cout << "\n";
    std::cout << "in " << ms_since(t0) << " ms\n";
    EXPECT_GE(grants, 100u);
    // The clients' clocks tell which grants went out of turn exactly only
    // on a quiet machine (0 of about 1,400 there; before, 1,407 of 1,422):
    // one client's thread held up between its clock and its socket, or
    // before it reads its answer, counts as out of turn every grant
    // meanwhile (75 of 256 and 97 of 353 at load 32), so the bound here is
    // half of them; the order itself is pinned by
    // ScanhostDeviceHandles.LocksGoInTheOrderAskedFor.  What holds at any
    // load besides: the waiters take turns, none gets half of the grants
    // (a twelfth each on a quiet machine; at load 17 to 26 a turn took
    // about 190 ms, longer than most clients wait, so the two that wait
    // 170 and 182 ms got 26 to 28% and the 50 ms ones 0 to 1%); before,
    // the client that asked again as it let go took 1,412 of the 1,422
    // grants, the others 0 or 1 each.
    EXPECT_LE(2 * out_of_turn, grants);
    for (unsigned i = 0; i < CLIENTS; ++i) {
        unsigned n = 0;
        for (const Request &q : requests)
            n += q.granted && q.client == i;
        EXPECT_LT(2 * n, grants) << "client " << i;
    }
    server.stop();
}

// A client that leaves in the middle of a long scan takes the scan with
// it: the scan ends at its next piece, and a client waiting for the chain
// gets it at once (within 1 s, and a little more on a loaded machine), not
// when the scan would have ended (more than 10 s later here).
TEST_F(ScanhostServerTest, AClientThatLeavesInTheMiddleOfAScanFreesItsChain)
{
    const uint32_t BITS = 1u << 28;
    const struct {
        const char *what;
        bool write;
    } cases[] = {
        {"a register read", false},
        {"a register written and read", true},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        auto started = one_device_peer();
        ASSERT_TRUE(started);
        ASSERT_TRUE(server.start({"--foreground", "--no-config"}, env()));
        auto a = trusted();
        auto b = trusted();
        uint32_t chain = 0;
        const uint32_t raw = locked_raw_handle(*a, started->port_text(), "Simulator", &chain);
        ASSERT_NE(0u, raw);
        ASSERT_TRUE(
            a->send_packet(0, cmd(ACCESS_DR, dr_args(raw, BITS, 0, k.write ? BITS : 0, 0, BITS))));
        // a reads what comes (and sends its data) for a while, then goes.
        std::atomic<bool> leave{false};
        std::thread pump([&] {
            Bytes data(4096, 0x3C);
            unsigned ch;
            Bytes p;
            while (!leave) {
                if (k.write && !a->send_packet(4, data))
                    break;
                a->read_packet(ch, p, 10);
            }
        });
        ASSERT_TRUE(b->send_packet(0, cmd(LOCK_CHAIN, nums({chain, 60000}))));
        std::vector<Reply> r;
        EXPECT_FALSE(reply_within(*b, 1000, r)); // the scan holds the chain
        leave = true;
        pump.join();
        auto t0 = std::chrono::steady_clock::now();
        a.reset();
        ASSERT_TRUE(reply_within(*b, 10000, r));
        EXPECT_EQ(DONE, r.at(0).status);
        const double freed = ms_since(t0);
        std::cout << k.what << ": the chain free after " << freed << " ms\n";
        EXPECT_LE(freed, 3000);
        server.stop();
    }
}

// ---- Blocking calls off the loop -------------------------------------------

// A change of the configuration file waits for the disk off the loop: ADD
// HARDWARE saves its chain in three changes, each synced twice (the file,
// then its directory), and the loop waited for every sync (a disk slowed
// to half a second a sync held every other client that long, six times
// for one ADD HARDWARE).  Two clients that change the file at once both
// get their change into it, one after the other.
TEST_F(ScanhostServerTest, ChangesToTheConfigurationFileHoldNobody)
{
    auto p1 = one_device_peer(), p2 = one_device_peer();
    ASSERT_TRUE(p1 && p2);
    const std::vector<std::string> e = slow_disk_env();
    ASSERT_TRUE(server.start({"--foreground", "--no-auto-detect"}, e));
    auto a = trusted(), b = trusted();
    ScanhostBystanders others(server.port, {});
    wait_until_asking(others);
    ASSERT_TRUE(a->send_packet(0, cmd(ADD_HARDWARE, hardware_args(p1->port_text(), "Simulator"))));
    ASSERT_TRUE(b->send_packet(0, cmd(ADD_HARDWARE, hardware_args(p2->port_text(), "Simulator"))));
    std::vector<Reply> ra, rb;
    ASSERT_TRUE(reply_within(*a, 60000, ra));
    ASSERT_TRUE(reply_within(*b, 60000, rb));
    EXPECT_EQ(DONE, ra.at(0).status);
    EXPECT_EQ(DONE, rb.at(0).status);
    const std::vector<double> ms = others.answers_ms();
    std::cout << "the others beside the slow syncs: " << ms.size() << " answers, median "
              << median_of(ms) << " ms, largest " << largest_of(ms) << " ms\n";
    expect_others_served(others, 2000);
    const std::string saved = scanhost_read_file(dir.file("server.conf"));
    EXPECT_NE(std::string::npos, saved.find("\"" + p1->port_text() + "\"")) << saved;
    EXPECT_NE(std::string::npos, saved.find("\"" + p2->port_text() + "\"")) << saved;
    auto r = batch(*a, cmd(GET_HARDWARE));
    ASSERT_EQ(1u, r.size());
    EXPECT_NE(0u, chain_id_in_list(r[0].data, p1->port_text()));
    EXPECT_NE(0u, chain_id_in_list(r[0].data, p2->port_text()));
}

// A lock asked while REMOVE HARDWARE changes the configuration file (a
// slow disk here) finds no chain: the chain is out of reach before the
// change parks.  It was granted on the chain the removal then deleted
// (both answered 0), and a client whose cable was still opening then ran
// on freed memory: the server ended by SIGSEGV under a mixed load.
TEST_F(ScanhostServerTest, ALockAskedDuringARemovalFindsNoChain)
{
    auto p1 = one_device_peer();
    ASSERT_TRUE(p1);
    const std::vector<std::string> e = slow_disk_env();
    ASSERT_TRUE(server.start({"--foreground", "--no-auto-detect"}, e));
    auto a = trusted(), b = trusted();
    ASSERT_EQ(
        DONE,
        batch(*a, cmd(ADD_HARDWARE, hardware_args(p1->port_text(), "Simulator"))).at(0).status);
    auto r = batch(*a, cmd(GET_HARDWARE));
    const uint32_t id = chain_id_in_list(r.at(0).data, p1->port_text());
    ASSERT_NE(0u, id);
    ASSERT_TRUE(a->send_packet(0, cmd(REMOVE_HARDWARE, nums({id}))));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // its sync takes 500 ms
    r = batch(*b, cmd(LOCK_CHAIN, nums({id, 0})));
    std::vector<Reply> removed;
    ASSERT_TRUE(reply_within(*a, 20000, removed));
    EXPECT_EQ(DONE, removed.at(0).status);
    EXPECT_EQ(NO_CHAIN, r.at(0).status);
    EXPECT_EQ(0u, get_num(batch(*b, cmd(GET_HARDWARE)).at(0).data, 0));
}

// A chain whose ADD HARDWARE still saves it (a slow disk here) is out of
// every client's reach until its entry is stored: a chain whose entry
// cannot be stored goes again, so nobody may have locked or removed it
// meanwhile.  (Listed at once before, it could be removed while its entry
// waited for the disk: the entry then written brought it back at the next
// start, and the batch wrote into the chain the removal had freed.)
TEST_F(ScanhostServerTest, AChainIsOutOfReachUntilItIsSaved)
{
    auto p1 = one_device_peer();
    ASSERT_TRUE(p1);
    const std::vector<std::string> e = slow_disk_env();
    ASSERT_TRUE(server.start({"--foreground", "--no-auto-detect"}, e));
    auto a = trusted(), b = trusted();
    ASSERT_TRUE(a->send_packet(0, cmd(ADD_HARDWARE, hardware_args(p1->port_text(), "Simulator"))));
    // Its two syncs take a second: not listed meanwhile.  Once listed, its
    // ADD HARDWARE has been answered.
    std::vector<Reply> added;
    int looks = 0;
    while (added.empty()) {
        const bool listed = get_num(batch(*b, cmd(GET_HARDWARE)).at(0).data, 0) != 0;
        if (!reply_within(*a, listed ? 5000 : 20, added)) {
            ASSERT_FALSE(listed) << "listed before its ADD HARDWARE was answered";
            ++looks;
        }
    }
    EXPECT_GE(looks, 5);
    EXPECT_EQ(DONE, added.at(0).status);
    const uint32_t id = chain_id_in_list(batch(*b, cmd(GET_HARDWARE)).at(0).data, p1->port_text());
    EXPECT_NE(0u, id);
    server.stop();
    ASSERT_TRUE(server.start({"--foreground", "--no-auto-detect"}, e));
    auto c = trusted();
    EXPECT_EQ(id, chain_id_in_list(batch(*c, cmd(GET_HARDWARE)).at(0).data, p1->port_text()));
}

namespace {

// The processes whose parent is pid (those that ended and wait to be
// reaped too, with zombies).
std::vector<pid_t> children_of(pid_t pid, bool zombies = false)
{
    std::vector<pid_t> out;
    for (const std::string &name : scanhost_dir_entries("/proc")) {
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = scanhost_read_file("/proc/" + name + "/stat");
        const size_t paren = stat.rfind(')');
        if (paren == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(paren + 1));
        std::string state;
        long ppid = 0;
        if (rest >> state >> ppid && ppid == pid && (zombies || state != "Z"))
            out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

// A small tmpfs of the test's own (root only), unmounted when it goes.
struct SmallDisk {
    explicit SmallDisk(const std::string &at) : at(at)
    {
        mkdir(at.c_str(), 0755);
        mounted = geteuid() == 0 && mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            umount2(at.c_str(), MNT_DETACH);
    }
    void fill() const
    {
        int fd = open((at + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        std::string block(4096, 'f');
        while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
        }
        if (fd >= 0)
            close(fd);
    }
    bool read_only() const
    {
        return mount("tmpfs", at.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k") == 0;
    }
    std::string at;
    bool mounted = false;
};

} // namespace

// Changes of the configuration file while a thread of the server holds a
// lock (a name look-up, here a test switch that holds one the change's
// file steps take too) are each answered, and leave no process behind.
// The change ran in a forked child of the threaded server, which stopped
// for ever in a lock another thread held at the fork, holding the folder's
// lock: every later change waited, and the children outlived the server.
void ScanhostServerTest::changes_beside_a_busy_look_up(unsigned rounds)
{
    const unsigned clients = 4;
    std::vector<std::unique_ptr<SimPeer>> peers;
    for (unsigned k = 0; k < clients; ++k) {
        peers.push_back(one_device_peer());
        ASSERT_TRUE(peers.back());
    }
    std::vector<std::string> e = env();
    e.push_back("SCANHOST_TEST_BUSY_AT_CHANGE=1");
    ASSERT_TRUE(server.start({"--foreground", "--no-auto-detect"}, e));
    std::vector<std::unique_ptr<ScanhostClient>> c;
    for (unsigned k = 0; k < clients; ++k)
        c.push_back(trusted());
    const auto t0 = std::chrono::steady_clock::now();
    unsigned answered = 0;
    for (unsigned round = 0; round < rounds; ++round) {
        for (unsigned k = 0; k < clients; ++k)
            ASSERT_TRUE(c[k]->send_packet(
                0, cmd(ADD_HARDWARE, hardware_args(peers[k]->port_text(), "Simulator"))));
        for (unsigned k = 0; k < clients; ++k) {
            std::vector<Reply> r;
            ASSERT_TRUE(reply_within(*c[k], 30000, r)) << "round " << round;
            ASSERT_EQ(DONE, r.at(0).status) << "round " << round;
            ++answered;
        }
        const Bytes list = batch(*c[0], cmd(GET_HARDWARE)).at(0).data;
        for (unsigned k = 0; k < clients; ++k) {
            const uint32_t id = chain_id_in_list(list, peers[k]->port_text());
            ASSERT_NE(0u, id);
            ASSERT_TRUE(c[k]->send_packet(0, cmd(REMOVE_HARDWARE, nums({id}))));
        }
        for (unsigned k = 0; k < clients; ++k) {
            std::vector<Reply> r;
            ASSERT_TRUE(reply_within(*c[k], 30000, r)) << "round " << round;
            ASSERT_EQ(DONE, r.at(0).status) << "round " << round;
            ++answered;
        }
    }
    std::cout << answered << " changes in " << ms_since(t0) << " ms\n";
    // Each writer is reaped as it ends, the server idle meanwhile.
    std::vector<pid_t> left = children_of(server.pid, true);
    for (int i = 0; i < 500 && !left.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        left = children_of(server.pid, true);
    }
    EXPECT_EQ(std::vector<pid_t>(), left);
    EXPECT_EQ(std::string::npos, scanhost_read_file(dir.file("server.conf")).find("Device"));
    for (const std::string &name : scanhost_dir_entries(dir.path()))
        EXPECT_EQ(std::string::npos, name.find(".kvotmp-")) << name;
    server.stop();
}

TEST_F(ScanhostServerTest, ChangesBesideABusyLookUpThreadAreAllAnswered)
{
    changes_beside_a_busy_look_up(10);
}

// 1,000 changes (about 5 minutes on a loaded sanitizer build: each writer
// is a process of its own).
TEST_F(ScanhostServerTest, ChangesBesideABusyLookUpThreadAreAllAnsweredFull)
{
    changes_beside_a_busy_look_up(125);
}

// A change of the configuration file that is not stored is answered with
// 83 and said in the server's log with its reason; the chain stays as the
// file has it (ADD HARDWARE's chain goes again, REMOVE HARDWARE's stays)
// and the file as it was.  Each case answered 0 and said nothing: the chain
// was listed, the file unchanged, and at the next start the hardware was
// silently gone or back.
TEST_F(ScanhostServerTest, AChangeThatIsNotStoredIsAnsweredAndSaid)
{
    auto kept = one_device_peer(), added = one_device_peer();
    ASSERT_TRUE(kept && added);
    const std::string saved =
        "Device1 {\n\tPort = \"" + kept->port_text() + "\";\n\tType = \"Simulator\";\n}\n";
    struct Case {
        const char *name;
        bool on_small_disk;
        // Spoils the store once the server has read it; false to skip.
        std::function<bool(const std::string &conf, SmallDisk &disk)> spoil;
        const char *reason; // in the log; null: any
        bool kill_the_writer = false;
    };
    const Case cases[] = {
        {"a full folder", true,
         [](const std::string &, SmallDisk &disk) {
             disk.fill();
             return true;
         },
         "No space left on device"},
        {"a read-only folder", true,
         [](const std::string &, SmallDisk &disk) { return disk.read_only(); },
         "Read-only file system"},
        {"a FIFO without a reader", false,
         [](const std::string &conf, SmallDisk &) {
             return unlink(conf.c_str()) == 0 && mkfifo(conf.c_str(), 0600) == 0;
         },
         "a FIFO without a reader"},
        {"a full device", false,
         [](const std::string &conf, SmallDisk &) {
             return geteuid() == 0 && unlink(conf.c_str()) == 0 &&
                    mknod(conf.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0;
         },
         nullptr},
        {"its writer killed while it syncs", false,
         [](const std::string &, SmallDisk &) { return true; },
         "its writer ended before the change was made", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SmallDisk disk(dir.file("disk"));
        if (c.on_small_disk && !disk.mounted) {
            std::cout << "skipped: " << c.name << " (needs root and a tmpfs)\n";
            continue;
        }
        const std::string conf =
            c.on_small_disk ? disk.at + "/server.conf" : dir.file("server.conf");
        scanhost_write_file(conf, saved);
        std::vector<std::string> e = env();
        e[0] = "HALVERN_JTAG_SERVER_CONFIG=" + conf;
        if (c.kill_the_writer)
            e.push_back("SCANHOST_TEST_SYNC_DELAY_MS=30000");
        ASSERT_TRUE(server.start({"--foreground", "--no-auto-detect"}, e));
        auto a = trusted();
        const uint32_t id =
            chain_id_in_list(batch(*a, cmd(GET_HARDWARE)).at(0).data, kept->port_text());
        ASSERT_NE(0u, id);
        if (!c.spoil(conf, disk)) {
            std::cout << "skipped: " << c.name << " (" << strerror(errno) << ")\n";
            server.stop();
            continue;
        }
        struct stat before;
        ASSERT_EQ(0, stat(conf.c_str(), &before));
        const Bytes requests[] = {cmd(ADD_HARDWARE, hardware_args(added->port_text(), "Simulator")),
                                  cmd(REMOVE_HARDWARE, nums({id}))};
        for (const Bytes &request : requests) {
            ASSERT_TRUE(a->send_packet(0, request));
            if (c.kill_the_writer) {
                std::vector<pid_t> writers;
                for (int i = 0; i < 2000 && writers.empty(); ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    writers = children_of(server.pid);
                }
                ASSERT_EQ(1u, writers.size());
                kill(writers[0], SIGKILL);
            }
            std::vector<Reply> r;
            ASSERT_TRUE(reply_within(*a, 20000, r));
            EXPECT_EQ(NO_MEMORY, r.at(0).status);
        }
        const Bytes list = batch(*a, cmd(GET_HARDWARE)).at(0).data;
        EXPECT_EQ(1u, get_num(list, 0));
        EXPECT_EQ(id, chain_id_in_list(list, kept->port_text()));
        struct stat after;
        ASSERT_EQ(0, stat(conf.c_str(), &after));
        EXPECT_EQ(before.st_ino, after.st_ino);
        EXPECT_EQ(before.st_mode, after.st_mode);
        if (S_ISREG(after.st_mode)) {
            EXPECT_EQ(saved, scanhost_read_file(conf));
        }
        server.stop();
        const std::string log = scanhost_read_file(server.output_file());
        size_t said = 0;
        for (size_t at = 0;
             (at = log.find("Cannot change the configuration file", at)) != std::string::npos; ++at)
            ++said;
        EXPECT_EQ(2u, said) << log;
        if (c.reason) {
            EXPECT_NE(std::string::npos, log.find(c.reason)) << log;
        }
        unlink(conf.c_str());
    }
}

// A writer killed after it put the change in place, before it said so (a
// test switch widens that window), leaves the change answered by what the
// file holds: ADD and REMOVE answer 0, and a restart lists what the
// answers said.  Both answered 83: the added hardware came back at the
// next start, and the removed one was gone from the file but kept here.
TEST_F(ScanhostServerTest, AWriterKilledAfterItsRenameIsAnsweredByWhatTheFileHolds)
{
    auto p1 = one_device_peer();
    ASSERT_TRUE(p1);
    std::vector<std::string> e = env();
    e.push_back("SCANHOST_TEST_AFTER_RENAME_MS=30000");
    const std::string conf = dir.file("server.conf");
    auto listed = [&](ScanhostClient &c) {
        return chain_id_in_list(batch(c, cmd(GET_HARDWARE)).at(0).data, p1->port_text());
    };
    // Sends request, kills its writer once the file holds (or no longer
    // holds) the port; the answer.
    auto killed_after_rename = [&](ScanhostClient &c, const Bytes &request, bool holds) {
        EXPECT_TRUE(c.send_packet(0, request));
        auto t0 = std::chrono::steady_clock::now();
        while (ms_since(t0) < 20000 &&
               (scanhost_read_file(conf).find(p1->port_text()) != std::string::npos) != holds)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::vector<pid_t> writers = children_of(server.pid);
        EXPECT_EQ(1u, writers.size());
        for (pid_t w : writers)
            kill(w, SIGKILL);
        std::vector<Reply> r;
        EXPECT_TRUE(reply_within(c, 20000, r));
        return r.empty() ? -1 : static_cast<int>(r.at(0).status);
    };
    ASSERT_TRUE(server.start({"--foreground", "--no-auto-detect"}, e));
    auto a = trusted();
    EXPECT_EQ(DONE, killed_after_rename(
                        *a, cmd(ADD_HARDWARE, hardware_args(p1->port_text(), "Simulator")), true));
    const uint32_t id = listed(*a);
    EXPECT_NE(0u, id);
    server.stop();
    ASSERT_TRUE(server.start({"--foreground", "--no-auto-detect"}, e));
    a = trusted();
    EXPECT_EQ(id, listed(*a));
    EXPECT_EQ(DONE, killed_after_rename(*a, cmd(REMOVE_HARDWARE, nums({id})), false));
    EXPECT_EQ(0u, listed(*a));
    server.stop();
    ASSERT_TRUE(server.start({"--foreground", "--no-auto-detect"}, e));
    a = trusted();
    EXPECT_EQ(0u, listed(*a));
    server.stop();
    // Each said: the file holds the change, its folder perhaps not synced.
    const std::string log = scanhost_read_file(server.output_file());
    EXPECT_EQ(std::string::npos, log.find("Cannot change")) << log;
}

// A writer that cannot be started (no process to be had, as under a
// process limit: a test switch) is a change not stored: 83 and a line in
// the log, the file as it was.  The change ran on the server's own thread
// instead, answered 0 and said nothing.
TEST_F(ScanhostServerTest, AWriterThatCannotBeStartedIsAChangeNotStored)
{
    auto kept = one_device_peer(), added = one_device_peer();
    ASSERT_TRUE(kept && added);
    const std::string saved =
        "Device1 {\n\tPort = \"" + kept->port_text() + "\";\n\tType = \"Simulator\";\n}\n";
    scanhost_write_file(dir.file("server.conf"), saved);
    std::vector<std::string> e = env();
    e.push_back("SCANHOST_TEST_NO_HELPER=1");
    ASSERT_TRUE(server.start({"--foreground", "--no-auto-detect"}, e));
    auto a = trusted();
    const uint32_t id =
        chain_id_in_list(batch(*a, cmd(GET_HARDWARE)).at(0).data, kept->port_text());
    ASSERT_NE(0u, id);
    EXPECT_EQ(
        NO_MEMORY,
        batch(*a, cmd(ADD_HARDWARE, hardware_args(added->port_text(), "Simulator"))).at(0).status);
    EXPECT_EQ(NO_MEMORY, batch(*a, cmd(REMOVE_HARDWARE, nums({id}))).at(0).status);
    const Bytes list = batch(*a, cmd(GET_HARDWARE)).at(0).data;
    EXPECT_EQ(1u, get_num(list, 0));
    EXPECT_EQ(id, chain_id_in_list(list, kept->port_text()));
    EXPECT_EQ(saved, scanhost_read_file(dir.file("server.conf")));
    server.stop();
    const std::string log = scanhost_read_file(server.output_file());
    size_t said = 0;
    for (size_t at = 0; (at = log.find("its writer could not be started", at)) != std::string::npos;
         ++at)
        ++said;
    EXPECT_EQ(2u, said) << log;
}

// REMOVE HARDWARE of a section changed by hand while the server runs (an
// entry added, its Name changed), or of one that a second section copies,
// takes nothing it did not save, and says so: 83, the section and the
// chain kept, a line in the log.  It answered 0, the chain went, the
// section stayed, and a restart listed the chain again.
TEST_F(ScanhostServerTest, ARemovalOfASectionChangedByHandIsRefusedAndSaid)
{
    auto p1 = one_device_peer();
    ASSERT_TRUE(p1);
    const std::string port = "\tPort = \"" + p1->port_text() + "\";\n\tType = \"Simulator\";\n";
    const std::string saved = "Device1 {\n\tName = \"board\";\n" + port + "}\n";
    struct Case {
        const char *name;
        std::string at_start, edited; // edited: empty for none
        const char *said;
    };
    const Case cases[] = {
        {"an entry added", saved,
         "Device1 {\n\tName = \"board\";\n\tNote = \"x\";\n" + port + "}\n",
         "the section Device1 was changed"},
        {"its Name changed", saved, "Device1 {\n\tName = \"other\";\n" + port + "}\n",
         "the section Device1 was changed"},
        {"a copy under a second name", saved + "Device7 {\n\tName = \"board\";\n" + port + "}\n",
         "", "the section Device7 saves the same Type and Port"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string conf = dir.file("server.conf");
        scanhost_write_file(conf, c.at_start);
        ASSERT_TRUE(server.start({"--foreground", "--no-auto-detect"}, env()));
        auto a = trusted();
        const uint32_t id =
            chain_id_in_list(batch(*a, cmd(GET_HARDWARE)).at(0).data, p1->port_text());
        ASSERT_NE(0u, id);
        if (!c.edited.empty())
            scanhost_write_file(conf, c.edited);
        const std::string before = scanhost_read_file(conf);
        EXPECT_EQ(NO_MEMORY, batch(*a, cmd(REMOVE_HARDWARE, nums({id}))).at(0).status);
        EXPECT_EQ(id, chain_id_in_list(batch(*a, cmd(GET_HARDWARE)).at(0).data, p1->port_text()));
        EXPECT_EQ(before, scanhost_read_file(conf));
        server.stop();
        const std::string log = scanhost_read_file(server.output_file());
        EXPECT_NE(std::string::npos, log.find(c.said)) << log;
        if (c.edited.empty()) {
            // Said at the start too.
            EXPECT_NE(std::string::npos, log.find("section Device7 saves the hardware of Device1"))
                << log;
        }
    }
}

// A FIFO store with a reader gets each change's text: REMOVE after ADD
// writes the file without the section.  It answered 0 and wrote nothing:
// the server read its own text back out of the FIFO as a new file (an
// empty one, once the reader had taken it).
TEST_F(ScanhostServerTest, AFifoStoreGetsEveryChange)
{
    auto p1 = one_device_peer();
    ASSERT_TRUE(p1);
    const std::string conf = dir.file("server.conf");
    ASSERT_EQ(0, mkfifo(conf.c_str(), 0600));
    const int reader = open(conf.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int keep = open(conf.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); // no end meanwhile
    ASSERT_GE(keep, 0);
    std::string got;
    auto drain = [&](const std::string &until, bool present) {
        auto t0 = std::chrono::steady_clock::now();
        for (;;) {
            char buf[4096];
            const ssize_t n = read(reader, buf, sizeof buf);
            if (n > 0)
                got.append(buf, static_cast<size_t>(n));
            const size_t last = got.rfind("# " + conf);
            const bool has =
                last != std::string::npos && got.find(until, last) != std::string::npos;
            if ((has == present && last != std::string::npos) || ms_since(t0) > 20000)
                return has;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    ASSERT_TRUE(server.start({"--foreground", "--no-auto-detect"}, env()));
    auto a = trusted();
    ASSERT_EQ(
        DONE,
        batch(*a, cmd(ADD_HARDWARE, hardware_args(p1->port_text(), "Simulator"))).at(0).status);
    EXPECT_TRUE(drain(p1->port_text(), true)) << got;
    got.clear();
    auto b = trusted();
    // A reading of the store between the changes: the password's.
    Bytes answer = nums({0});
    answer.insert(answer.end(), 32, 0x5A);
    batch(*b, cmd(CHECK_PASSWORD, answer));
    const uint32_t id = chain_id_in_list(batch(*b, cmd(GET_HARDWARE)).at(0).data, p1->port_text());
    ASSERT_NE(0u, id);
    EXPECT_EQ(DONE, batch(*b, cmd(REMOVE_HARDWARE, nums({id}))).at(0).status);
    EXPECT_FALSE(drain(p1->port_text(), false)) << got;
    EXPECT_NE(std::string::npos, got.find("# " + conf)) << "nothing written";
    server.stop();
    close(keep);
    close(reader);
    unlink(conf.c_str());
}

// A hand-edited file that its reading does not understand to the end (a
// grammar slip in the second of three sections), or one that gives a
// section twice, is said at the start with its line, and no change
// rewrites it: 83, the line named, every section kept.  The next ADD
// rewrote the file with only what was read: the sections after the slip,
// or one of the two, were gone.
TEST_F(ScanhostServerTest, AFileItsReadingDoesNotUnderstandIsNotRewritten)
{
    auto p1 = one_device_peer(), added = one_device_peer();
    ASSERT_TRUE(p1 && added);
    auto section = [&](unsigned n, const std::string &extra) {
        return "Device" + std::to_string(n) + " {\n" + extra + "\tPort = \"" + p1->port_text() +
               "\";\n\tType = \"Simulator\";\n}\n";
    };
    struct Case {
        const char *name;
        std::string second; // the second section, from line 6
        const char *said;
    };
    const Case cases[] = {
        {"two words unquoted", section(2, "\tNote = lab board;\n"),
         "reading stopped at line 7, at \"board;\""},
        {"a missing closing quote", section(2, "\tNote = \"lab board;\n"),
         "reading stopped at line 7, at \"\"lab board;\""},
        {"a missing semicolon", section(2, "\tNote = \"lab\"\n"),
         "reading stopped at line 8, at \"Port = "},
        {"a section given twice", section(1, "\tNote = \"lab\";\n"),
         "line 6 opens the section Device1 a second time (first at line 1)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text =
            section(1, "") + "\n" + c.second + "\n" + section(3, "\tName = \"third\";\n");
        const std::string conf = dir.file("server.conf");
        scanhost_write_file(conf, text);
        ASSERT_TRUE(server.start({"--foreground", "--no-auto-detect"}, env()));
        auto a = trusted();
        EXPECT_EQ(NO_MEMORY,
                  batch(*a, cmd(ADD_HARDWARE, hardware_args(added->port_text(), "Simulator")))
                      .at(0)
                      .status);
        EXPECT_EQ(text, scanhost_read_file(conf));
        server.stop();
        const std::string log = scanhost_read_file(server.output_file());
        const std::string at_start = "The configuration file " + conf + ": " + c.said;
        EXPECT_NE(std::string::npos, log.find(at_start)) << log;
        const std::string refused = "Cannot change the configuration file " + conf;
        const size_t r = log.find(refused);
        ASSERT_NE(std::string::npos, r) << log;
        EXPECT_NE(std::string::npos, log.find(c.said, r)) << log;
    }
}

// --set-config into a store that is not there yet, on a full disk, makes
// no file: the file is made only by the rewrite, which fails whole.  The
// store made the file itself first, to lock it, and left it empty.
TEST_F(ScanhostServerTest, ANewStoreOnAFullDiskIsNotMade)
{
    SmallDisk disk(dir.file("disk"));
    if (!disk.mounted)
        GTEST_SKIP() << "needs root and a tmpfs";
    disk.fill();
    std::vector<std::string> e = env();
    e[0] = "HALVERN_JTAG_SERVER_CONFIG=" + disk.at + "/server.conf";
    ASSERT_TRUE(
        server.start({"--set-config", "ListenAddress", "127.0.0.1", "--version"}, e, false));
    EXPECT_EQ(1, server.wait_exit(20000));
    EXPECT_NE(std::string::npos, scanhost_read_file(server.output_file())
                                     .find("Cannot store the configuration value ListenAddress: " +
                                           std::string(strerror(ENOSPC))))
        << scanhost_read_file(server.output_file());
    EXPECT_EQ(std::vector<std::string>{"filler"}, scanhost_dir_entries(disk.at));
}

// The process that changes the configuration file keeps none of the
// server's descriptors: its standard ones are /dev/null and it holds its
// answer pipe only.  It kept the server's standard output and error, so a
// pipe reading the server's output ended only when its sync did, long
// after the server had gone (until a frozen disk thawed).
TEST_F(ScanhostServerTest, TheConfigurationsWriterKeepsNoneOfTheServersDescriptors)
{
    auto p1 = one_device_peer();
    ASSERT_TRUE(p1);
    ASSERT_EQ(0, mkfifo(server.output_file().c_str(), 0600));
    const int output = open(server.output_file().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(output, 0);
    std::vector<std::string> e = env();
    e.push_back("SCANHOST_TEST_SYNC_DELAY_MS=30000");
    ASSERT_TRUE(server.start({"--foreground", "--no-auto-detect"}, e));
    auto a = trusted();
    ASSERT_TRUE(a->send_packet(0, cmd(ADD_HARDWARE, hardware_args(p1->port_text(), "Simulator"))));
    std::vector<pid_t> writers;
    for (int i = 0; i < 2000 && writers.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        writers = children_of(server.pid);
    }
    ASSERT_EQ(1u, writers.size());
    const pid_t writer = writers[0];
    std::vector<std::string> held;
    const std::string fds = "/proc/" + std::to_string(writer) + "/fd";
    for (const std::string &fd : scanhost_dir_entries(fds)) {
        char to[4096];
        const ssize_t n = readlink((fds + "/" + fd).c_str(), to, sizeof to - 1);
        held.push_back(fd + " " + (n > 0 ? std::string(to, static_cast<size_t>(n)) : "?"));
    }
    // Besides its two pipes only what it opened itself: the folder it
    // locks and its temporary.
    std::sort(held.begin(), held.end());
    const std::string all = ::testing::PrintToString(held);
    ASSERT_GE(held.size(), 4u) << all;
    EXPECT_EQ("0 /dev/null", held[0]) << all;
    EXPECT_EQ("1 /dev/null", held[1]) << all;
    EXPECT_EQ("2 /dev/null", held[2]) << all;
    size_t pipes = 0;
    for (size_t i = 3; i < held.size(); ++i) {
        const std::string to = held[i].substr(held[i].find(' ') + 1);
        if (to.rfind("pipe:", 0) == 0)
            ++pipes;
        else
            EXPECT_EQ(0u, to.rfind(dir.path(), 0)) << all;
        EXPECT_EQ(std::string::npos, to.find("socket:")) << all;
        EXPECT_NE(server.output_file(), to) << all;
    }
    EXPECT_EQ(2u, pipes) << all; // its requests and its answers

    // The server's output ends with the server, while the writer waits on.
    kill(server.pid, SIGTERM);
    EXPECT_EQ(0, server.wait_exit(20000));
    auto t0 = std::chrono::steady_clock::now();
    bool ended = false;
    while (!ended && ms_since(t0) < 10000) {
        char buf[4096];
        const ssize_t n = read(output, buf, sizeof buf);
        ended = n == 0;
        if (n < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended) << "the server's output was still open " << ms_since(t0)
                       << " ms after it ended";
    close(output);
    kill(writer, SIGKILL);
}

namespace {

// The processes with a file open under folder, with their state, for a
// failure's message: what kept a temporary there.
std::string holders_of(const std::string &folder)
{
    std::string out;
    for (const std::string &pid : scanhost_dir_entries("/proc")) {
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string fds = "/proc/" + pid + "/fd";
        for (const std::string &fd : scanhost_dir_entries(fds)) {
            char to[PATH_MAX];
            const ssize_t n = readlink((fds + "/" + fd).c_str(), to, sizeof to - 1);
            if (n <= 0 || std::string(to, n).rfind(folder, 0) != 0)
                continue;
            const std::string stat = scanhost_read_file("/proc/" + pid + "/stat");
            out += "\n" + stat.substr(0, stat.find(')', 0) + 3) + " holds " + std::string(to, n);
        }
    }
    return out.empty() ? "\nno process holds a file there" : out;
}

// A file system of its own on a loop device, frozen: a write to its file
// waits until it is thawed, and no signal ends that wait, as none ends a
// wait for a disk that does not answer.  It is thawed and unmounted when
// it goes, or by its keeper, a process that waits for this one to end,
// when the test ends without that.
class FrozenDisk {
public:
    explicit FrozenDisk(const std::string &at) : mount_(at)
    {
        const std::string image = at + ".img";
        if (geteuid() != 0) {
            why_not_ = "needs root (a loop device and a frozen file system)";
            return;
        }
        if (truncate_to(image, 16 << 20) != 0 || mkdir(at.c_str(), 0755) != 0 ||
            std::system(("mkfs.ext4 -q -F '" + image + "' >/dev/null 2>&1").c_str()) != 0 ||
            std::system(("mount -o loop '" + image + "' '" + at + "' >/dev/null 2>&1").c_str()) !=
                0) {
            why_not_ = "needs mkfs.ext4 and a loop mount";
            return;
        }
        mounted_ = true;
        scanhost_write_file(file(), "disk\n");
        int keep[2];
        if (pipe2(keep, O_CLOEXEC) != 0) {
            why_not_ = "no pipe";
            return;
        }
        keeper_ = fork();
        if (keeper_ == 0) {
            close(keep[1]);
            char c;
            while (read(keep[0], &c, 1) < 0 && errno == EINTR) {
            }
            thaw_at(at);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("umount", "umount", "-l", at.c_str(), static_cast<char *>(nullptr));
            _exit(1);
        }
        close(keep[0]);
        keep_ = keep[1];
        int fd = open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        frozen_ = fd >= 0 && ioctl(fd, FIFREEZE, 0) == 0;
        if (fd >= 0)
            close(fd);
        if (!frozen_)
            why_not_ = "cannot freeze a file system here";
    }
    ~FrozenDisk()
    {
        thaw();
        if (mounted_)
            umount2(mount_.c_str(), MNT_DETACH);
        if (keep_ >= 0)
            close(keep_);
        if (keeper_ > 0)
            waitpid(keeper_, nullptr, 0);
    }
    const std::string &why_not() const { return why_not_; }
    std::string file() const { return mount_ + "/disk"; }
    void thaw()
    {
        if (frozen_)
            thaw_at(mount_);
        frozen_ = false;
    }

private:
    static int truncate_to(const std::string &path, off_t size)
    {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        int r = fd >= 0 ? ftruncate(fd, size) : -1;
        if (fd >= 0)
            close(fd);
        return r;
    }
    static void thaw_at(const std::string &at)
    {
        int fd = open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ioctl(fd, FITHAW, 0);
            close(fd);
        }
    }
    std::string mount_, why_not_;
    bool mounted_ = false, frozen_ = false;
    int keep_ = -1;
    pid_t keeper_ = -1;
};

} // namespace

// A stop never waits for the disk: a change of the configuration file
// whose sync the disk does not answer leaves with the server.  The sync
// ran on a thread of the server, and a process ends only once each of its
// threads has come back from the kernel: the server closed its connections
// at once but ended only when the disk answered (seconds on a busy disk).
TEST_F(ScanhostServerTest, AStopNeverWaitsForTheDisk)
{
    FrozenDisk disk(dir.file("disk"));
    if (!disk.why_not().empty())
        GTEST_SKIP() << disk.why_not();
    auto p1 = one_device_peer();
    ASSERT_TRUE(p1);
    std::vector<std::string> e = env();
    e.push_back("SCANHOST_TEST_SLOW_DISK=" + disk.file());
    ASSERT_TRUE(server.start({"--foreground", "--no-auto-detect"}, e));
    auto a = trusted();
    ASSERT_TRUE(a->send_packet(0, cmd(ADD_HARDWARE, hardware_args(p1->port_text(), "Simulator"))));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // its change waits for the disk
    auto t0 = std::chrono::steady_clock::now();
    kill(server.pid, SIGTERM);
    EXPECT_TRUE(a->closed_within(10000));
    // The disk stays frozen for 20 s at most: a server that waits for it
    // ends only once it is thawed.
    const uint16_t port = server.port;
    const int status = server.wait_exit(20000);
    const double ms = ms_since(t0);
    // Nothing the sync left running holds the port: a client is refused.
    EXPECT_FALSE(ScanhostClient().connect(port));
    disk.thaw();
    std::cout << "the server ended " << ms << " ms after SIGTERM\n";
    EXPECT_EQ(0, status);
    EXPECT_LE(ms, 5000); // an address-sanitizer build's checks at exit, on a loaded machine
    if (status < 0)
        server.wait_exit(20000);
    // The change was not made, and left nothing behind: its process, which
    // waited for the disk, finds the server gone once it answers.
    auto temps = [&] {
        std::vector<std::string> out;
        for (const std::string &name : scanhost_dir_entries(dir.path()))
            if (name.find(".kvotmp-") != std::string::npos)
                out.push_back(name);
        return out;
    };
    for (int i = 0; i < 3000 && !temps().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(std::vector<std::string>(), temps());
    if (std::filesystem::exists(dir.file("server.conf"))) {
        EXPECT_EQ(std::string::npos,
                  scanhost_read_file(dir.file("server.conf")).find(p1->port_text()));
    }
}

// The configuration folder on a disk that does not answer (frozen) holds
// no client and not the stop: every file step of a change (the lock, the
// temporary's creation, its writes, syncs and rename) runs off the loop.
// The loop made the temporary itself and waited in the kernel there: no
// looker-on was answered, and SIGTERM was honoured only once the disk was
// thawed.  The change is answered 83 at its bound (it was answered 0 once
// the disk thawed, however late).  Once the disk answers, the change finds
// itself given up and leaves nothing behind.
TEST_F(ScanhostServerTest, AConfigurationFolderThatDoesNotAnswerHoldsNobody)
{
    FrozenDisk disk(dir.file("disk"));
    if (!disk.why_not().empty())
        GTEST_SKIP() << disk.why_not();
    auto p1 = one_device_peer();
    ASSERT_TRUE(p1);
    const std::string folder = dir.file("disk");
    std::vector<std::string> e = env();
    e[0] = "HALVERN_JTAG_SERVER_CONFIG=" + folder + "/server.conf";
    ASSERT_TRUE(server.start({"--foreground", "--no-auto-detect"}, e));
    ScanhostBystanders others(server.port, {});
    wait_until_asking(others);
    auto a = trusted();
    ASSERT_TRUE(a->send_packet(0, cmd(ADD_HARDWARE, hardware_args(p1->port_text(), "Simulator"))));
    // Long enough for a loaded machine's lookers-on to be answered many
    // times: a loop that waits for the disk answers none after the change.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    std::vector<Reply> r;
    EXPECT_FALSE(reply_within(*a, 0, r)); // its change waits for the disk
    // Until its bound: then answered as not stored, which a client can act
    // on (answered 0 once the disk was thawed, however late).
    ASSERT_TRUE(reply_within(*a, 20000, r));
    EXPECT_EQ(NO_MEMORY, r.at(0).status);
    EXPECT_EQ(0u, get_num(batch(*a, cmd(GET_HARDWARE)).at(0).data, 0));
    expect_others_served(others, 2000);
    const std::vector<double> ms = others.answers_ms();
    std::cout << "the others beside the frozen folder: " << ms.size() << " answers, median "
              << median_of(ms) << " ms, largest " << largest_of(ms) << " ms\n";
    auto t0 = std::chrono::steady_clock::now();
    kill(server.pid, SIGTERM);
    const int status = server.wait_exit(20000);
    const double stop = ms_since(t0);
    disk.thaw();
    if (status < 0)
        server.wait_exit(20000);
    std::cout << "the server ended " << stop << " ms after SIGTERM\n";
    EXPECT_EQ(0, status);
    EXPECT_LE(stop, 5000); // an address-sanitizer build's checks at exit, on a loaded machine
    auto left = [&] {
        std::vector<std::string> out;
        for (const std::string &name : scanhost_dir_entries(folder))
            if (name != "disk" && name != "lost+found")
                out.push_back(name);
        return out;
    };
    // The thawed disk's own work may take a loaded machine's seconds.  The
    // change's process makes its temporary only once the disk is thawed,
    // so an empty folder says nothing while that process still holds the
    // folder open: it is waited for too.
    const std::string nobody = "\nno process holds a file there";
    for (int i = 0; i < 3000 && !(left().empty() && holders_of(folder) == nobody); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(std::vector<std::string>(), left()) << holders_of(folder);
    EXPECT_NE(std::string::npos,
              scanhost_read_file(server.output_file()).find("its writer did not finish within"))
        << scanhost_read_file(server.output_file());
}

namespace {

// A name server on a loopback address that answers every question after
// delay_ms, with 127.0.0.1 for every name; none when port 53 there cannot
// be had.
class SlowNameServer {
public:
    static constexpr const char *ADDRESS = "127.77.0.53";
    explicit SlowNameServer(int delay_ms) : delay_ms_(delay_ms)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(53);
        inet_pton(AF_INET, ADDRESS, &sa.sin_addr);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) {
            if (fd_ >= 0)
                close(fd_);
            fd_ = -1;
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~SlowNameServer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    bool running() const { return fd_ >= 0; }
    unsigned questions() const { return questions_; }

private:
    struct Due {
        std::chrono::steady_clock::time_point at;
        Bytes answer;
        struct sockaddr_in to;
    };
    // The question with its answer: an A record for an A question, none
    // for another.
    static Bytes answer_to(const Bytes &q)
    {
        size_t at = 12;
        while (at < q.size() && q[at] != 0)
            at += 1 + q[at];
        at += 5; // the name's end, its type and class
        if (q.size() < 12 || at > q.size())
            return {};
        Bytes r(q.begin(), q.begin() + static_cast<long>(at));
        const bool a = r[at - 4] == 0 && r[at - 3] == 1;
        r[2] = 0x81;
        r[3] = 0x80;
        r[4] = 0;
        r[5] = 1;
        r[6] = 0;
        r[7] = a ? 1 : 0;
        std::fill(r.begin() + 8, r.begin() + 12, 0);
        if (a)
            r.insert(r.end(), {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1});
        return r;
    }
    void serve()
    {
        std::vector<Due> due;
        while (!stop_) {
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                Due d;
                unsigned char buf[512];
                socklen_t len = sizeof d.to;
                ssize_t n = recvfrom(fd_, buf, sizeof buf, 0,
                                     reinterpret_cast<struct sockaddr *>(&d.to), &len);
                if (n > 0) {
                    ++questions_;
                    d.answer = answer_to(Bytes(buf, buf + n));
                    d.at = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms_);
                    due.push_back(d);
                }
            }
            for (auto it = due.begin(); it != due.end();) {
                if (std::chrono::steady_clock::now() < it->at) {
                    ++it;
                    continue;
                }
                sendto(fd_, it->answer.data(), it->answer.size(), 0,
                       reinterpret_cast<const struct sockaddr *>(&it->to), sizeof it->to);
                it = due.erase(it);
            }
        }
    }
    int delay_ms_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> questions_{0};
    std::thread thread_;
};

// Why the server cannot be given a resolver of its own here (empty when it
// can): the same mounts resolve_by_slow_names' script makes, tried first.
std::string mounts_unavailable()
{
    if (geteuid() != 0 ||
        std::system("unshare -m sh -c 'mount --make-rprivate / && "
                    "mount --bind /dev/null /etc/resolv.conf && "
                    "mount --bind /dev/null /etc/nsswitch.conf' >/dev/null 2>&1") != 0)
        return "needs a mount namespace of its own (unshare -m and bind mounts over "
               "/etc/resolv.conf and /etc/nsswitch.conf, as root)";
    return "";
}

// The server of dir behind a script that gives it the resolver of the slow
// name server; a mount that fails leaves it unstarted.
void resolve_by_slow_names(const ScanhostTempDir &dir)
{
    scanhost_write_file(dir.file("resolv.conf"),
                        std::string("nameserver ") + SlowNameServer::ADDRESS + "\n");
    scanhost_write_file(dir.file("nsswitch.conf"), "hosts: files dns\n");
    std::filesystem::rename(dir.file("scanhost"), dir.file("scanhost.real"));
    scanhost_write_file(dir.file("scanhost"),
                        "#!/bin/sh\n"
                        "here=$(dirname \"$0\")\n"
                        "exec unshare -m sh -c 'mount --make-rprivate / && "
                        "mount --bind \"$0\" /etc/resolv.conf && "
                        "mount --bind \"$1\" /etc/nsswitch.conf && shift && exec \"$@\"' "
                        "\"$here/resolv.conf\" \"$here/nsswitch.conf\" \"$here/scanhost.real\" "
                        "\"$@\"\n");
    chmod(dir.file("scanhost").c_str(), 0755);
}

} // namespace

// A simulator named by a host name that the name server takes long to
// answer for holds nobody: the look-up runs off the loop, and the chain
// works with the address it gives (the loop waited for each look-up, the
// adding client's and each opening of the cable, so one client naming such
// a host again and again held all the others).  The server runs in a mount
// namespace of its own, whose resolver asks only the slow name server here.
TEST_F(ScanhostServerTest, AHostNameThatTakesLongToResolveHoldsNobody)
{
    if (std::string why = mounts_unavailable(); !why.empty())
        GTEST_SKIP() << why;
    SlowNameServer names(2500);
    if (!names.running())
        GTEST_SKIP() << "port 53 of " << SlowNameServer::ADDRESS << " is not free";
    auto peer = one_device_peer();
    ASSERT_TRUE(peer);
    resolve_by_slow_names(dir);
    ASSERT_TRUE(server.start({"--foreground", "--no-config", "--no-auto-detect"}, env()));
    ScanhostBystanders others(server.port, {});
    wait_until_asking(others);
    auto a = trusted();
    const std::string port = "slow.scanhost.test:" + std::to_string(peer->port());
    EXPECT_NE(0u, locked_raw_handle(*a, port, "Simulator"));
    const std::vector<double> ms = others.answers_ms();
    std::cout << "the others beside " << names.questions() << " slow look-ups: " << ms.size()
              << " answers, median " << median_of(ms) << " ms, largest " << largest_of(ms)
              << " ms\n";
    EXPECT_GE(names.questions(), 2u); // the probe's, the cable's
    expect_others_served(others, 2000);
}

// Saved simulators named by host names that the name server takes long to
// answer for do not hold the start: the chains are listed at once, and
// their names are looked up off the loop (the start looked up each on the
// loop before it greeted anyone: 2.5 s an entry here, 75 s for 46 entries
// a name server never answered).
TEST_F(ScanhostServerTest, SavedHostNamesDoNotHoldTheStart)
{
    if (std::string why = mounts_unavailable(); !why.empty())
        GTEST_SKIP() << why;
    SlowNameServer names(2500);
    if (!names.running())
        GTEST_SKIP() << "port 53 of " << SlowNameServer::ADDRESS << " is not free";
    auto peer = one_device_peer();
    ASSERT_TRUE(peer);
    resolve_by_slow_names(dir);
    const std::vector<std::string> ports = {"slow.scanhost.test:" + std::to_string(peer->port()),
                                            "slow1.scanhost.test:1", "slow2.scanhost.test:2"};
    std::string saved;
    for (size_t k = 0; k < ports.size(); ++k)
        saved += "Device" + std::to_string(k + 1) + " {\n\tType = \"Simulator\";\n\tPort = \"" +
                 ports[k] + "\";\n}\n";
    scanhost_write_file(dir.file("server.conf"), saved);
    chmod(dir.file("server.conf").c_str(), 0600);
    ASSERT_TRUE(server.start({"--foreground", "--no-auto-detect"}, env()));
    const auto t0 = std::chrono::steady_clock::now();
    auto c = trusted();
    ASSERT_EQ(DONE, batch(*c, cmd(SET_CLIENT_VERSION, nums({2}))).at(0).status);
    Bytes list;
    batch_with_list(*c, cmd(GET_HARDWARE), list);
    const double ms = ms_since(t0);
    std::vector<std::string> listed;
    for (const HardwareEntry &e : hardware_list(list))
        listed.push_back(e.port);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(ports, listed);
    std::cout << "greeted and listed " << listed.size() << " chains " << ms
              << " ms after the port file\n";
    EXPECT_LT(ms, 2000); // 7.5 s and more when the start waited for the names
    // The probes went on meanwhile, one look-up each.
    for (int i = 0; i < 1000 && names.questions() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(names.questions(), 3u);
}
