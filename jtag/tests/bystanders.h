// Clients that only look on while another client asks something of the
// server: each asks its own small question over and over and times every
// answer, so that a test or a benchmark sees how long the server keeps
// everybody else waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScanhostBystanders {
public:
    struct Crowd {
        unsigned version_clients = 2; // GET VERSION INFO every 10 ms each
        bool reconnecting = false;    // one more connects afresh every 50 ms
        std::string idcode_chain;     // a simulated chain ("host:port") whose
                                      // IDCODE one more reads every 10 ms
        int answer_wait_ms = 5000;    // after that an answer counts as missing
    };
    ScanhostBystanders(uint16_t port, const Crowd &crowd);
    ~ScanhostBystanders();
    ScanhostBystanders(const ScanhostBystanders &) = delete;
    ScanhostBystanders &operator=(const ScanhostBystanders &) = delete;

    // No more questions after the ones asked now; stop waits for their
    // answers too.
    void finish() { stop_ = true; }
    void stop();
    // Whether all the questions asked have been answered (or given up).
    bool finished() const { return running_ == 0; }
    // Every answer's time in milliseconds, in ascending order; one that
    // did not come counts with the time waited for it, and as missing.
    std::vector<double> answers_ms() const;
    // Those of the GET VERSION INFO clients alone.
    std::vector<double> version_answers_ms() const;
    unsigned missing() const { return missing_; }
    // Whether every client got as far as asking (a chain it could not set
    // up, say, makes its client give up), and whether all of them ask now.
    bool all_asking() const { return failed_setups_ == 0; }
    bool all_ready() const { return ready_ == threads_.size(); }

private:
    void record(double ms, bool answered, bool version = false);
    void version_client();
    void reconnecting_client();
    void idcode_client(const std::string &chain);

    uint16_t port_;
    int wait_ms_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> missing_{0}, failed_setups_{0}, running_{0}, ready_{0};
    mutable std::mutex mutex_;
    std::vector<double> answers_, version_answers_;
    std::vector<std::thread> threads_;
};

// The median and the largest of sorted times (0 for none).
double median_of(const std::vector<double> &sorted);
double largest_of(const std::vector<double> &sorted);
