// The looking-on clients: one thread each, on connections of their own.
#include "bystanders.h"

#include "scanhost_client.h"

#include <algorithm>
#include <chrono>
#include <functional>

namespace {

// Keeps a server busy with several clients while timing how long each request takes to answer. The
// constructor starts one thread per client; each counts itself ready or failed, then repeats its
// request until stop is called or an answer is missing or wrong. Every round passes through
// record, whose lists are guarded by mutex_, so the sorted copies can be read while clients still
// run.
const uint8_t GET_HARDWARE = 0x80, ADD_HARDWARE = 0x81, GET_VERSION_INFO = 0x83, LOCK_CHAIN = 0xA2,
              UNLOCK_CHAIN = 0xA3, OPEN_ENTIRE_CHAIN = 0xA9, LOCK_DEVICE = 0xC1, ACCESS_DR = 0xC7,
              RESET_TAP = 0xCB;

// steady_clock never goes backwards, so setting the system time cannot distort a measured answer.
double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void pause_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// One batch and its reply records; false when the reply did not come.
bool ask(ScanhostClient &c, const Bytes &batch, std::vector<Reply> &replies, int wait_ms)
{
    Bytes reply;
    return c.send_packet(0, batch) && c.read_control(reply, wait_ms) &&
           split_replies(reply, replies);
}

bool connected(ScanhostClient &c, uint16_t port)
{
    Bytes greeting, challenge;
    return c.connect(port) && c.greeting(greeting, challenge);
}

} // namespace

ScanhostBystanders::ScanhostBystanders(uint16_t port, const Crowd &crowd)
    : port_(port), wait_ms_(crowd.answer_wait_ms)
{
    auto start = [this](std::function<void()> client) {
        // Counted before the thread exists, so a client that is still starting already shows as
        // running.
        ++running_;
        threads_.emplace_back([this, client] {
            client();
            --running_;
        });
    };
    for (unsigned i = 0; i < crowd.version_clients; ++i)
        start([this] { version_client(); });
    if (crowd.reconnecting)
        start([this] { reconnecting_client(); });
    // The chain name is copied into the closure, as the thread can outlive the crowd argument.
    if (!crowd.idcode_chain.empty())
        start([this, chain = crowd.idcode_chain] { idcode_client(chain); });
}

ScanhostBystanders::~ScanhostBystanders()
{
    // The threads use this object's members, and destroying a std::thread that is still joinable
    // ends the program.
    stop();
}

// Clients look at the flag only between rounds, so joining waits for the request and pause in
// progress. A second call finds nothing joinable and does nothing.
void ScanhostBystanders::stop()
{
    stop_ = true;
    for (std::thread &t : threads_)
        if (t.joinable())
            t.join();
}

std::vector<double> ScanhostBystanders::answers_ms() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied under the lock and returned in ascending order, which median_of and largest_of rely
    // on.
    std::vector<double> sorted = answers_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

std::vector<double> ScanhostBystanders::version_answers_ms() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<double> sorted = version_answers_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

void ScanhostBystanders::record(double ms, bool answered, bool version)
{
    // A failed round is counted here and its time still goes into the lists, so a long wait in
    // vain shows in the largest time.
    if (!answered)
        ++missing_;
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(ms);
    if (version)
        version_answers_.push_back(ms);
}

void ScanhostBystanders::version_client()
{
    ScanhostClient c;
    if (!connected(c, port_)) {
        ++failed_setups_;
        return;
    }
    ++ready_;
    while (!stop_) {
        auto t0 = std::chrono::steady_clock::now();
        std::vector<Reply> r;
        bool ok = ask(c, cmd(GET_VERSION_INFO), r, wait_ms_) && r.size() == 1 && r[0].status == 0;
        record(ms_since(t0), ok, true);
        // The client ends at its first failure, so it adds at most one to missing_.
        if (!ok)
            return;
        pause_ms(10);
    }
}

void ScanhostBystanders::reconnecting_client()
{
    // Ready at once, because connecting belongs to the timed round: a refused connection counts as
    // a missing answer, not as a failed setup.
    ++ready_;
    while (!stop_) {
        auto t0 = std::chrono::steady_clock::now();
        ScanhostClient c;
        std::vector<Reply> r;
        bool ok = connected(c, port_) && ask(c, cmd(GET_VERSION_INFO), r, wait_ms_) &&
                  r.size() == 1 && r[0].status == 0;
        record(ms_since(t0), ok);
        if (!ok)
            return;
        pause_ms(50);
    }
}

// The chain's raw handle under this client's device lock; then, every
// 10 ms, a reset and the 32 bits of the first device's IDCODE.
void ScanhostBystanders::idcode_client(const std::string &chain)
{
    ScanhostClient c;
    std::vector<Reply> r;
    Bytes add = nums({0});
    put_str(add, chain);
    put_str(add, "Simulator");
    put_str(add, "");
    uint32_t id = 0, handle = 0;
    // The add's own status is not looked at; the id comes from the hardware list, and LOCK_CHAIN
    // must then accept it.
    bool ok = connected(c, port_) && ask(c, cmd(ADD_HARDWARE, add), r, wait_ms_) &&
              ask(c, cmd(GET_HARDWARE), r, wait_ms_);
    if (ok && !r.empty())
        id = chain_id_in_list(r[0].data, chain);
    Bytes open = nums({id, 0});
    put_str(open, "bystander");
    // The chain lock is held just for the open: the unlock travels in the same batch, and its
    // status is the second record.
    ok = ok && ask(c, cmd(LOCK_CHAIN, nums({id, 0})), r, wait_ms_) && r.at(0).status == 0 &&
         ask(c, join({cmd(OPEN_ENTIRE_CHAIN, open), cmd(UNLOCK_CHAIN, nums({id}))}), r, wait_ms_) &&
         r.size() == 2 && r[1].status == 0;
    if (ok) {
        // Taken before the next ask, which reuses r for its own replies.
        handle = get_num(r[0].data, 0);
        ok = ask(c, cmd(LOCK_DEVICE, nums({handle, 0})), r, wait_ms_) && r.at(0).status == 0;
    }
    if (!ok) {
        ++failed_setups_;
        return;
    }
    ++ready_;
    // In JTAG a reset selects the IDCODE register of a device that has one, so the data can be
    // read without loading an instruction first. The batch is the same each round and is built
    // once.
    const Bytes read =
        join({cmd(RESET_TAP, nums({handle})), cmd(ACCESS_DR, nums({handle, 32, 0, 0, 0, 0, 32}))});
    while (!stop_) {
        auto t0 = std::chrono::steady_clock::now();
        Bytes idcode;
        // The IDCODE's value is not compared; a round needs both records and a good status for the
        // read.
        ok = send_stream_batch(c, read, {}, 4, r, idcode) && r.size() == 2 && r[1].status == 0;
        record(ms_since(t0), ok);
        if (!ok)
            return;
        pause_ms(10);
    }
}

// Expects ascending input. An even count takes the upper middle value: 1, 2, 3, 4 gives 3. No
// answers give 0.
double median_of(const std::vector<double> &sorted)
{
    return sorted.empty() ? 0 : sorted[sorted.size() / 2];
}

// The last element is the largest only because the input is sorted; an empty list gives 0.
double largest_of(const std::vector<double> &sorted)
{
    return sorted.empty() ? 0 : sorted.back();
}
