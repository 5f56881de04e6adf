// A small client of the scanhost protocol for the tests: packets, greeting,
// login and command batches, plus a runner for the built server program.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

using Bytes = std::vector<unsigned char>;

class ScanhostClient {
public:
    // Connects to 127.0.0.1:port from the given local address.
    bool connect(uint16_t port, const char *from = "127.0.0.1");
    ~ScanhostClient();

    bool send_raw(const Bytes &b);
    bool send_packet(unsigned channel, const Bytes &payload);
    // Reads one packet; false on close or after timeout_ms.
    bool read_packet(unsigned &channel, Bytes &payload, int timeout_ms = 5000);
    // Reads the next channel-0 packet, skipping notices.
    bool read_control(Bytes &payload, int timeout_ms = 5000);
    // True when the server closed the connection within timeout_ms.
    bool closed_within(int timeout_ms);

    // Reads the greeting; challenge is filled when one is asked.
    bool greeting(Bytes &raw, Bytes &challenge);
    // Answers the challenge with password; the login reply's status, or -1.
    int login(const Bytes &challenge, const std::string &password);

    int fd = -1;
};

// Command records and reply records.
Bytes cmd(uint8_t code, const Bytes &args = {});
void put_num(Bytes &b, uint32_t v);
// The numbers one after the other, as command arguments.
Bytes nums(std::initializer_list<uint32_t> v);
void put_str(Bytes &b, const std::string &s);
Bytes join(const std::vector<Bytes> &parts);
struct Reply {
    uint8_t status;
    Bytes data;
};
// Splits a reply packet into its records; false when they do not add up.
bool split_replies(const Bytes &packet, std::vector<Reply> &out);
uint32_t get_num(const Bytes &b, size_t at);
// The id of the chain on port in GET HARDWARE's inline list (the reply
// data for a client of version 0), or 0.
uint32_t chain_id_in_list(const Bytes &list, const std::string &port);

// Sends a batch, then each stream's bytes on its channel in packets of at
// most 4096 bytes; reads the reply packet and want bytes of channel 4,
// which come before or after it.  False when either did not come.
bool send_stream_batch(ScanhostClient &c, const Bytes &packet,
                       const std::vector<std::pair<unsigned, Bytes>> &streams, size_t want,
                       std::vector<Reply> &replies, Bytes &data);
// Reads the reply of a batch sent before and want bytes of channel 4.
bool read_stream_reply(ScanhostClient &c, size_t want, std::vector<Reply> &replies, Bytes &data);

Bytes md5_login_answer(const Bytes &challenge, const std::string &password);

// The built server, started in a scratch directory and stopped by its PID.
class ScanhostServer {
public:
    explicit ScanhostServer(const std::string &dir) : dir_(dir) {}
    ~ScanhostServer() { stop(); }
    // Starts with args (plus --port 0 and --port-file, unless they have
    // their own) and the given variables in place of inherited ones (the
    // server's own variables are never inherited); waits for the port
    // file.
    bool start(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
               bool want_port = true);
    // Waits for the exit; its status, or -1 after timeout_ms.
    int wait_exit(int timeout_ms);
    void stop();
    uint16_t port = 0;
    pid_t pid = -1;
    std::string output_file() const { return dir_ + "/server.out"; }
    std::string binary() const { return dir_ + "/scanhost"; }

private:
    std::string dir_;
};

// Runs the server binary with args to its end, with none of the server's
// variables inherited; exit status and output.
int scanhost_run(const std::string &binary, const std::vector<std::string> &args, std::string &out);
