// Test client of the scanhost protocol and the server runner.
#include "scanhost_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

// Speaks the client side of the protocol over a loopback socket and runs the server as a child
// process. Packets carry a channel and a payload; channel 0 holds batches built from cmd(), nums()
// and put_str(), whose answers split_replies() takes apart, and other channels carry stream data.
// A test usually starts the server, connects to the port it reports, takes the greeting, logs in
// with the challenge if there is one, and then exchanges batches. The reading calls have
// time-outs, so a silent server makes a test fail instead of hang.
extern char **environ;

// Binds to the given source address before connecting, so that a test can appear as another
// loopback client, such as 127.0.0.2. The local port stays 0 and the system picks one. After a
// failure fd may still be open; the destructor closes it.
bool ScanhostClient::connect(uint16_t port, const char *from)
{
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct sockaddr_in local, sa;
    std::memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    // A batch and its stream packets go out as separate sends, which must
    // not wait for each other's acknowledgement.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return bind(fd, reinterpret_cast<struct sockaddr *>(&local), sizeof local) == 0 &&
           ::connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) == 0;
}

ScanhostClient::~ScanhostClient()
{
    if (fd >= 0)
        close(fd);
}

bool ScanhostClient::send_raw(const Bytes &b)
{
    size_t done = 0;
    while (done < b.size()) {
        // send() may take just part of the data, so the loop goes on from what was accepted.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test program.
        ssize_t n = send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The two header bytes hold the channel in the top 4 bits and the payload length less one in the
// other 12. The payload must therefore have 1 to 4096 bytes; 20 bytes on channel 0 get the header
// 00 13.
bool ScanhostClient::send_packet(unsigned channel, const Bytes &payload)
{
    size_t n = payload.size() - 1;
    Bytes b = {static_cast<unsigned char>(channel << 4 | n >> 8), static_cast<unsigned char>(n)};
    b.insert(b.end(), payload.begin(), payload.end());
    return send_raw(b);
}

// Waits until fd is readable before until; false on time-out.
static bool readable_before(int fd, std::chrono::steady_clock::time_point until)
{
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    until - std::chrono::steady_clock::now())
                                    .count());
    struct pollfd pf = {fd, POLLIN, 0};
    // A deadline already passed must not reach poll(), where a negative time means waiting for
    // ever. poll() also reports a hang-up, so the recv() that follows is what tells data from the
    // end.
    return left > 0 && poll(&pf, 1, left) > 0;
}

static bool read_exact(int fd, unsigned char *p, size_t n, int timeout_ms)
{
    // One deadline covers all the pieces, so a peer that trickles bytes cannot stretch the wait.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (n > 0) {
        if (!readable_before(fd, until))
            return false;
        ssize_t got = recv(fd, p, n, 0);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Adds the 1 back that the header leaves out, so a length field of 0 is a one-byte payload. Header
// and payload each get the full time-out.
bool ScanhostClient::read_packet(unsigned &channel, Bytes &payload, int timeout_ms)
{
    unsigned char h[2];
    if (!read_exact(fd, h, 2, timeout_ms))
        return false;
    channel = h[0] >> 4;
    payload.assign(((h[0] & 0xFu) << 8 | h[1]) + 1, 0);
    return read_exact(fd, payload.data(), payload.size(), timeout_ms);
}

// Packets on other channels are read and dropped, so stream data that comes before the reply is
// lost to the caller; read_stream_reply() keeps it. The time-out starts anew with each packet.
bool ScanhostClient::read_control(Bytes &payload, int timeout_ms)
{
    unsigned ch;
    while (read_packet(ch, payload, timeout_ms))
        if (ch == 0)
            return true;
    return false;
}

bool ScanhostClient::closed_within(int timeout_ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (!readable_before(fd, until))
            return false;
        unsigned char buf[512];
        ssize_t got = recv(fd, buf, sizeof buf, 0);
        // A reset counts as closed just like an orderly end; data still arriving is thrown away
        // until then.
        if (got <= 0)
            return true;
    }
}

bool ScanhostClient::greeting(Bytes &raw, Bytes &challenge)
{
    unsigned ch;
    if (!read_packet(ch, raw) || ch != 0)
        return false;
    challenge.clear();
    // Only a greeting of 38 bytes has a challenge, the 16 bytes from offset 22. Any other length
    // still succeeds and leaves the challenge empty.
    if (raw.size() == 38)
        challenge.assign(raw.begin() + 22, raw.end());
    return true;
}

// Sends a 4-byte head and the 16-byte digest, 20 bytes in all, and returns the first byte of the
// 4-byte reply. -1 means that no such reply came.
int ScanhostClient::login(const Bytes &challenge, const std::string &password)
{
    Bytes answer = {0xF0, 0, 0, 0};
    Bytes digest = md5_login_answer(challenge, password);
    answer.insert(answer.end(), digest.begin(), digest.end());
    Bytes reply;
    if (!send_packet(0, answer) || !read_control(reply) || reply.size() != 4)
        return -1;
    return reply[0];
}

// The digest runs over the challenge followed directly by the password, so the same password gives
// another answer for each challenge.
Bytes md5_login_answer(const Bytes &challenge, const std::string &password)
{
    Bytes data = challenge;
    data.insert(data.end(), password.begin(), password.end());
    Bytes out(16);
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_md5(), nullptr);
    return out;
}

// Most significant byte first; get_num() is the reverse.
void put_num(Bytes &b, uint32_t v)
{
    for (int sh = 24; sh >= 0; sh -= 8)
        b.push_back(static_cast<unsigned char>(v >> sh));
}

Bytes nums(std::initializer_list<uint32_t> v)
{
    Bytes b;
    for (uint32_t x : v)
        put_num(b, x);
    return b;
}

// The length goes into one byte, so the string may have at most 255 characters.
void put_str(Bytes &b, const std::string &s)
{
    b.push_back(static_cast<unsigned char>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

// The length field counts its own 4-byte head: a command with one number as argument has length 8.
Bytes cmd(uint8_t code, const Bytes &args)
{
    size_t n = args.size() + 4;
    Bytes b = {code, 0, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    b.insert(b.end(), args.begin(), args.end());
    return b;
}

Bytes join(const std::vector<Bytes> &parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

uint32_t get_num(const Bytes &b, size_t at)
{
    // A short reply gives this marker instead of a read past the end, so a comparison in the test
    // fails visibly.
    if (at + 4 > b.size())
        return 0xDEADBEEF;
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

uint32_t chain_id_in_list(const Bytes &d, const std::string &port)
{
    // The count, then per chain its id, 4 zero bytes, port, name and mode.
    uint32_t id = 0;
    // The first entry starts after the 4-byte count. In an entry the port's length byte is at
    // offset 8 and its text at 9; then come the name with its length byte and 4 bytes of mode. If
    // a port is listed twice the last id wins, and 0 means not found.
    size_t at = 4;
    for (uint32_t k = get_num(d, 0); k > 0 && at + 9 <= d.size(); --k) {
        std::string p(d.begin() + at + 9, d.begin() + at + 9 + d[at + 8]);
        if (p == port)
            id = get_num(d, at);
        at += 9 + p.size();
        if (at >= d.size())
            break;
        at += 1 + d[at] + 4;
    }
    return id;
}

bool split_replies(const Bytes &packet, std::vector<Reply> &out)
{
    out.clear();
    size_t at = 0;
    while (at < packet.size()) {
        if (packet.size() - at < 4)
            return false;
        size_t len = size_t(packet[at + 2]) << 8 | packet[at + 3];
        // The length includes the 4-byte head, so anything below 4 is malformed, and a length of 0
        // would keep the loop on the same spot for ever. Replies split off before the bad one stay
        // in out.
        if (len < 4 || at + len > packet.size())
            return false;
        out.push_back({packet[at], Bytes(packet.begin() + at + 4, packet.begin() + at + len)});
        at += len;
    }
    return true;
}

// ---- the server process ----------------------------------------------------------

static pid_t spawn(const std::string &binary, const std::vector<std::string> &args,
                   const std::vector<std::string> &env, const std::string &out_file)
{
    std::vector<std::string> all = {binary};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of all, which must not be changed until the child has
    // been started; envp depends on envs in the same way.
    std::vector<char *> argv;
    for (auto &a : all)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // The test's own values, not the shell's: an inherited variable that
    // the test sets, or that the server reads (the test leaves it unset
    // then), is dropped, since the first of two entries would win.
    auto key = [](const std::string &e) { return e.substr(0, e.find('=')); };
    auto dropped = [&](const std::string &k) {
        if (k.rfind("HALVERN_JTAG_", 0) == 0 || k.rfind("SCANHOST_", 0) == 0 || k == "PBUILD_BUILD")
            return true;
        return std::any_of(env.begin(), env.end(),
                           [&](const std::string &mine) { return key(mine) == k; });
    };
    std::vector<std::string> envs;
    for (char **e = environ; *e; ++e)
        if (!dropped(key(*e)))
            envs.push_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char *> envp;
    for (auto &e : envs)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard output has to be opened first, because standard error is then made a copy of it and
    // both end up in the one file.
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, binary.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

bool ScanhostServer::start(const std::vector<std::string> &args,
                           const std::vector<std::string> &env, bool want_port)
{
    std::string port_file = dir_ + "/port";
    // Removes the file of an earlier run, whose port would otherwise be taken for the new
    // server's.
    unlink(port_file.c_str());
    std::vector<std::string> all = args;
    bool has_port = false, has_port_file = false;
    for (size_t i = 0; i < args.size(); ++i) {
        has_port = has_port || args[i] == "--port";
        if (args[i] == "--port-file" && i + 1 < args.size()) {
            has_port_file = true;
            port_file = args[i + 1];
        }
    }
    // Port 0 lets the system choose a free port, so servers can run side by side; the port file is
    // how the choice gets back to the test.
    if (!has_port)
        all.insert(all.end(), {"--port", "0"});
    if (!has_port_file)
        all.insert(all.end(), {"--port-file", port_file});
    pid = spawn(binary(), all, env, output_file());
    if (pid < 0)
        return false;
    if (!want_port)
        return true;
    // Up to 1000 tries 10 ms apart, about 10 s. A file that is still missing or empty just means
    // another try.
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(port_file);
        int p = 0;
        if (in >> p && p > 0) {
            port = static_cast<uint16_t>(p);
            return true;
        }
        int status;
        // The server has ended before giving a port. It has been reaped here, so pid is cleared to
        // keep stop() from signalling a process that is no longer ours.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int ScanhostServer::wait_exit(int timeout_ms)
{
    for (int waited = 0; pid > 0 && waited <= timeout_ms; waited += 10) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            // A death by signal is given as 128 plus its number, as shells do: SIGTERM, 15, gives
            // 143. -1 is left for a time-out or no process.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// Asks politely first and allows 5 s for an orderly end, then kills. The last waitpid() collects
// the child so that no zombie stays behind. Calling it again does nothing, as pid is -1 by then.
void ScanhostServer::stop()
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        if (wait_exit(5000) < 0 && pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
}

// Runs a program to its end and returns its exit code, with its output and error text together in
// out. There is no time limit, so it suits programs that end by themselves.
int scanhost_run(const std::string &binary, const std::vector<std::string> &args, std::string &out)
{
    char tmpl[] = "/tmp/scanhost_run.XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0)
        return -1;
    // Only the unique name is needed; the child opens the file itself.
    close(fd);
    pid_t pid = spawn(binary, args, {}, tmpl);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        unlink(tmpl);
        return -1;
    }
    std::ifstream in(tmpl);
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    unlink(tmpl);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool send_stream_batch(ScanhostClient &c, const Bytes &packet,
                       const std::vector<std::pair<unsigned, Bytes>> &streams, size_t want,
                       std::vector<Reply> &replies, Bytes &data)
{
    replies.clear();
    data.clear();
    if (!c.send_packet(0, packet))
        return false;
    // Stream data follows the batch in packets of at most 4096 bytes, the most a header can
    // express: 5000 bytes go out as 4096 and 904. All of it is sent before any reply is read.
    for (const auto &s : streams)
        for (size_t at = 0; at < s.second.size(); at += 4096) {
            size_t end = std::min(at + 4096, s.second.size());
            if (!c.send_packet(s.first, Bytes(s.second.begin() + at, s.second.begin() + end)))
                return false;
        }
    return read_stream_reply(c, want, replies, data);
}

bool read_stream_reply(ScanhostClient &c, size_t want, std::vector<Reply> &replies, Bytes &data)
{
    replies.clear();
    data.clear();
    bool replied = false;
    Bytes p;
    unsigned ch;
    // Reply and data may come in either order, so reading goes on until both are complete or a
    // read fails.
    while ((!replied || data.size() < want) && c.read_packet(ch, p)) {
        if (ch == 4)
            data.insert(data.end(), p.begin(), p.end());
        else if (ch == 0)
            replied = split_replies(p, replies);
    }
    // More data than wanted is a failure too, since the last packet can overshoot.
    return replied && data.size() == want;
}
