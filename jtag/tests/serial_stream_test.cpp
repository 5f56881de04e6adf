// The passive-serial and active-serial streams against the in-process
// serial cable's device models, called directly and sent by a client.
#include "jtag_server_link.h"
#include "platform.h"
#include "scanhost_client.h"
#include "serial_cable.h"
#include "serial_streams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Fixture for the direct calls: one cable with both device models, a client that holds the locks,
// and at most one open stream handle. Members are destroyed in reverse order, so the handle goes
// first, while the client and the cable it was opened on still exist.
class ScanhostSerialStreams : public ::testing::Test {
protected:
    // A stream handle of open type 2 or 3 holding the device lock.
    JTAG_SERVER_DEVICE *open(uint32_t type)
    {
        JTAG_SERVER_DEVICE *h = nullptr;
        JTAG_SERVER_BLOCKER *holder = nullptr;
        // The chain lock is held only while the handle is opened. The device lock that the stream
        // calls need is taken after the chain is unlocked again.
        EXPECT_EQ(0, cable.lock_chain(&client, &holder));
        EXPECT_EQ(0, cable.devices.open_entire_chain(&client, 1, "serial", type, &h, &holder));
        handle.reset(h);
        cable.unlock_chain(false);
        EXPECT_EQ(0, cable.devices.lock_device(h, &holder));
        cable.pin_log.clear(); // the mode probe of the first acquire
        return h;
    }
    SerialCable cable;
    SerialTestClient client;
    std::unique_ptr<JTAG_SERVER_DEVICE> handle;
};

TEST_F(ScanhostSerialStreams, StreamHandlesAndTheirRefusals)
{
    JTAG_SERVER_DEVICE *h = open(2);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(uint32_t(JTAG_SERVER_DEVICE::TYPE_PASSIVE), h->type);
    BITSTREAM s(8);
    BITSTREAM none;
    // A start value other than 0, so that the 0 expected below shows that the refused call wrote
    // the count.
    uint32_t sent = 7;
    EXPECT_EQ(45, active_serial_stream(h, 0, s, nullptr));
    EXPECT_EQ(45, active_serial_poll(h, 0, s, nullptr, none, none, none, none, 0));
    cable.jtag_list = true;
    EXPECT_EQ(36, passive_serial_stream(h, s, &sent));
    EXPECT_EQ(0u, sent);
    cable.jtag_list = false;
    cable.valid = false;
    EXPECT_EQ(87, passive_serial_stream(h, s, &sent));
    cable.valid = true;
    cable.devices.unlock_device(h, false);
    EXPECT_EQ(35, passive_serial_stream(h, s, &sent));
    // The refusals come before the first pin access, so the log that open() emptied must still be
    // empty here.
    EXPECT_TRUE(cable.pin_log.empty());

    // The first handle is closed before the second open. Left to the reset inside open(), it would
    // be deleted only after the new handle exists.
    handle.reset();
    h = open(3);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(uint32_t(JTAG_SERVER_DEVICE::TYPE_ACTIVE), h->type);
    EXPECT_EQ(45, passive_serial_stream(h, s, &sent));
    // The capability is taken away after the handle was opened, so both calls must look at the
    // cable's current capabilities, not only at the handle's type.
    cable.caps = CAP_JTAG | CAP_PASSIVE_SERIAL;
    EXPECT_EQ(126, active_serial_stream(h, 0, s, nullptr));
    EXPECT_EQ(126, active_serial_poll(h, 0, s, nullptr, none, none, none, none, 0));
}

TEST_F(ScanhostSerialStreams, PassiveSerialResults)
{
    // The model compares the time since the release with this value, which simulated time cannot
    // reach, so the ready flag stays clear.
    constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();
    // Data goes out in chunks of 8192 bits: 20000 bits are 8192, 8192 and 3616. An error at bit
    // 9000 falls into the second chunk, so only the 8192 bits of the first count as sent. With
    // 10000 bits arrived the second chunk, which ends at bit 16384, is incomplete, and the call
    // gives 127 with 8192 sent.
    const struct {
        const char *what;
        uint32_t config_bits;
        uint64_t ready_after_us, error_at_bit;
        bool ready_in_reset;
        uint32_t stream_bits, arrived;
        int result;
        uint32_t sent;
    } cases[] = {
        {"loaded in three chunks", 20000, 30000, 0, false, 20000, 20000, 0, 20000},
        {"ready late", 100, 1000000, 0, false, 100, 100, 0, 100},
        {"error during the data", 20000, 0, 9000, false, 20000, 20000, 1, 8192},
        {"ready while held in reset", 20000, 0, 0, true, 20000, 20000, 1, 0},
        {"done before the end", 5000, 0, 0, false, 20000, 20000, 1, 1},
        {"not done after the end", 30000, 0, 0, false, 20000, 20000, 1, 20000},
        {"never ready", 100, NEVER, 0, false, 100, 100, 2, 0},
        {"data missing", 20000, 0, 0, false, 20000, 10000, 127, 8192},
    };
    JTAG_SERVER_DEVICE *h = open(2);
    ASSERT_NE(nullptr, h);
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        // A fresh model starts unreleased. The case before left its pins released, and without the
        // change the old received bits and error flag would stay until the next reset and release.
        cable.passive = PassiveSerialModel{};
        cable.passive.config_bits = k.config_bits;
        cable.passive.ready_after_us = k.ready_after_us;
        cable.passive.error_at_bit = k.error_at_bit;
        cable.passive.ready_in_reset = k.ready_in_reset;
        cable.pin_log.clear();
        // The time limits checked for the case that is never ready count from 0.
        cable.now_us = 0;
        BITSTREAM s = serial_test_pattern(k.stream_bits);
        // The stream holds all its bits, but only those before producer_pos count as arrived; this
        // makes the data run out in the last case.
        s.producer_pos = k.arrived;
        uint32_t sent = 12345;
        EXPECT_EQ(k.result, passive_serial_stream(h, s, &sent));
        EXPECT_EQ(k.sent, sent);
        // Only clocked bits keep their capture-queue entries.
        EXPECT_EQ(cable.tdo.size(), cable.capture_outstanding());
        ASSERT_TRUE(cable.flush(true));
        // Held for 100 ms first; the pins end released, bit 4 kept.
        ASSERT_GE(cable.pin_log.size(), 3u);
        // 0x19 has bit 1 clear, which holds the passive device in reset, and 0x1B has it set,
        // which releases it. Bit 3 is set in both, so the active-serial device is never selected
        // by these two words.
        EXPECT_EQ(0x19u, cable.pin_log[0]);
        EXPECT_EQ(0x1Bu, cable.pin_log.back());
        EXPECT_EQ(0x1Bu, cable.pin_word);
        if (k.result == 0) {
            // The model drops clocks while it is not ready and empties its list at each release,
            // so an equal count means that every bit came after the last release and while the
            // device was ready.
            ASSERT_EQ(k.stream_bits, cable.passive.received.size());
            for (uint32_t i = 0; i < k.stream_bits; ++i)
                ASSERT_EQ(s.get_bits(i, 1) != 0, cable.passive.received[i]) << i;
        }
        // The 100 ms hold and a wait of 5 s make 100000 + 5000000 = 5100000 microseconds; 20 ms
        // are allowed on top. The wait costs no real time, since delays only move now_us.
        if (k.result == 2) {
            EXPECT_GE(cable.now_us, 5100000u);
            EXPECT_LE(cable.now_us, 5120000u);
        }
    }
}

TEST_F(ScanhostSerialStreams, ActiveSerialWritesThenReads)
{
    JTAG_SERVER_DEVICE *h = open(3);
    ASSERT_NE(nullptr, h);
    const uint32_t answer = 0xA5C3F;
    // The first 16 clocks carry the write stream and are answered with 0. From clock 16 on the
    // answer goes out lowest bit first: clock 16 gives bit 0, clock 35 gives bit 19.
    cable.active.reply = [answer](unsigned, size_t i) {
        return i >= 16 && ((answer >> (i - 16)) & 1) != 0;
    };
    BITSTREAM write = BITSTREAM::of_value(16, 0x9C31);
    BITSTREAM read(20);
    cable.pin_log.clear();
    EXPECT_EQ(0, active_serial_stream(h, 0, write, &read));
    ASSERT_TRUE(cable.flush(true));
    EXPECT_EQ(answer, read.get_bits(0, 20));
    ASSERT_EQ(36u, cable.active.received.size());
    // TDI carries 0x9C31 lowest bit first, then stays 0 for the 20 clocks of the read.
    for (uint32_t i = 0; i < 36; ++i)
        EXPECT_EQ(i < 16 && ((0x9C31 >> i) & 1), cable.active.received[i]) << i;
    // 0x13 has bit 3 clear and selects the device, 0x1B deselects it. The write and the read must
    // share this one selection, because a new one would restart the model's clock index at 0 and
    // the answer would never line up.
    EXPECT_EQ((std::vector<uint32_t>{0x13, 0x1B}), cable.pin_log);
    EXPECT_EQ(1u, cable.active.sessions);

    // A write stream that runs dry leaves no entry for its unsent bits.
    BITSTREAM dry = serial_test_pattern(40000);
    // Of the 33000 bits that arrived, 4 × 8192 = 32768 fill whole chunks. The next chunk would end
    // at bit 40000, so it is not clocked at all.
    dry.producer_pos = 33000;
    EXPECT_EQ(127, active_serial_stream(h, 0, dry, &read));
    EXPECT_EQ(32768u, cable.tdo.size());
    EXPECT_EQ(cable.tdo.size(), cable.capture_outstanding());
}

TEST_F(ScanhostSerialStreams, ActiveSerialPollResults)
{
    // Status byte: bit 0 busy for the first sessions, bit 7 an error.
    const struct {
        // Attempts are counted as sessions of the model, numbered from 0. With three busy
        // sessions, 0 to 2 are busy and 3 is ready, which makes four. With an error from session 2
        // on, the third attempt ends the poll although the device is still busy.
        const char *what;
        unsigned busy_sessions, error_from;
        uint32_t timeout_ms, read_bits;
        bool own_read;
        bool cable_fails;
        int result;
        unsigned sessions; // 0: more than one, not counted exactly
    } cases[] = {
        {"ready after three busy reads", 3, 1000, 10000, 8, true, false, 0, 4},
        {"no read stream of its own", 3, 1000, 10000, 8, false, false, 0, 4},
        {"time-out 0 runs one attempt", 3, 1000, 0, 8, true, false, 2, 1},
        {"guard hit", 1000, 2, 10000, 8, true, false, 1, 3},
        {"never ready", 1000000, 1000000, 30, 8, true, false, 2, 0},
        {"read stream of another length", 0, 1000, 10000, 9, true, false, 126, 0},
        {"cable failure", 3, 1000, 10000, 8, true, true, 87, 1},
    };
    JTAG_SERVER_DEVICE *h = open(3);
    ASSERT_NE(nullptr, h);
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        cable.active = ActiveSerialModel{};
        const unsigned busy = k.busy_sessions, error_from = k.error_from;
        // An attempt is 8 write clocks and then 8 read clocks, so clock 8 is bit 0 of the status
        // byte and clock 15 is bit 7.
        cable.active.reply = [busy, error_from](unsigned session, size_t i) {
            if (i == 8)
                return session < busy;
            return i == 15 && session >= error_from;
        };
        cable.fail = k.cable_fails;
        // A failed flush can leave the cable marked invalid, so each case starts by setting the
        // mark again; otherwise a case after a failing one would fail too.
        cable.valid = true;
        BITSTREAM write = BITSTREAM::of_value(8, 0x05);
        BITSTREAM read(k.read_bits);
        // The poll is finished when status bit 0 reads 0; the guard watches bit 7 and stops the
        // poll with result 1 once it is set.
        BITSTREAM mask = BITSTREAM::of_value(8, 0x01), expected = BITSTREAM::of_value(8, 0);
        BITSTREAM guard_mask = BITSTREAM::of_value(8, 0x80), guard_value(8);
        EXPECT_EQ(k.result, active_serial_poll(h, 0, write, k.own_read ? &read : nullptr, mask,
                                               expected, guard_mask, guard_value, k.timeout_ms));
        // A count of 0 is checked only for a time-out, which must have tried more than once. The
        // case refused with 126 has no check of its sessions.
        if (k.sessions) {
            EXPECT_EQ(k.sessions, cable.active.sessions);
        } else if (k.result == 2) {
            EXPECT_GT(cable.active.sessions, 1u);
        }
        if (k.result == 0 && k.own_read) {
            EXPECT_EQ(0u, read.get_bits(0, 8));
        }
        // This holds for each result, failures included: a poll must not leave capture entries
        // behind for the next user of the cable.
        EXPECT_EQ(0u, cable.capture_outstanding());
    }
    // The handle is closed after the test body, so the cable must work again by then.
    cable.fail = false;
}

} // namespace

// The same streams as a client sends them: the command layer over TCP in
// this process, its poll loop on a thread of its own, with the serial
// cable as an entry of the chain table.
namespace {

const uint8_t LOCK_CHAIN = 0xA2, UNLOCK_CHAIN = 0xA3, OPEN_ENTIRE_CHAIN = 0xA9, CLOSE_DEVICE = 0xC0,
              LOCK_DEVICE = 0xC1, ACTIVE_SERIAL = 0xE8, ACTIVE_SERIAL_POLL = 0xE9,
              PASSIVE_SERIAL = 0xEF;
// The tests use this value without reading it from the open reply, so they depend on the server
// giving it to the first handle of a connection.
const uint32_t H0 = 1u << 24;

// The server is polled by its own thread from construction to destruction. Members are set up in
// declaration order, so thread_ must stay last: its loop uses the server, the state and stop_ at
// once.
class InProcessServer {
public:
    // Port 0 lets the system pick a free port, which port() then reports. All links share state_.
    InProcessServer()
        : server_(
              "127.0.0.1", 0,
              [this](TCPSERVER::LINK &link) {
                  return std::unique_ptr<TCPSERVER::CLIENT>(new JTAG_SERVER_LINK(link, state_));
              },
              false),
          thread_([this] {
              while (!stop_) {
                  JTAG_SERVER_CHAIN::poll_all();
                  server_.poll(plat_ticks() + 20, true);
              }
          })
    {
    }
    ~InProcessServer()
    {
        stop_ = true;
        // The join must come before the members are destroyed, since the loop still uses them;
        // destroying a std::thread that can be joined would also end the program.
        thread_.join();
    }
    uint16_t port() const { return server_.port(); }

private:
    JTAG_SERVER_STATE state_;
    TCPSERVER server_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A batch, its stream packets, and want bytes back on channel 4.
std::vector<Reply> run_batch(ScanhostClient &c, const Bytes &packet,
                             const std::vector<std::pair<unsigned, Bytes>> &streams = {},
                             size_t want = 0, Bytes *data = nullptr)
{
    std::vector<Reply> out;
    Bytes got;
    // A failure is only recorded here and the replies may be short, so callers check the count or
    // use at() before they look at a record.
    EXPECT_TRUE(send_stream_batch(c, packet, streams, want, out, got));
    if (data)
        *data = got;
    return out;
}

// Mirrors the bits within each byte and keeps the byte order: 0x31, 0x9C becomes 0x8C, 0x39.
Bytes reversed(Bytes b)
{
    for (auto &x : b)
        x = reverse_bits(x);
    return b;
}

// Copies the words as they lie in memory, so the first byte holds bits 0 to 7 only on a
// little-endian host. The length is rounded up to whole bytes: 20000 bits give 2500.
Bytes pattern_bytes(const BITSTREAM &s)
{
    const unsigned char *w = reinterpret_cast<const unsigned char *>(s.words());
    return Bytes(w, w + (s.length() + 7) / 8);
}

class ScanhostSerialOverTcp : public ::testing::Test {
protected:
    // A stream handle H0 of open type 2 or 3, holding the device lock.
    void open(uint32_t type)
    {
        // The open command takes a number one below the handle's type: 1 for type 2, 2 for type 3.
        Bytes args = nums({id, type - 1});
        put_str(args, "serial");
        auto r = run_batch(client,
                           join({cmd(LOCK_CHAIN, nums({id, 0})), cmd(OPEN_ENTIRE_CHAIN, args),
                                 cmd(UNLOCK_CHAIN, nums({id})), cmd(LOCK_DEVICE, nums({H0, 0}))}));
        // A failed assertion leaves only this function, so tests call it within
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(4u, r.size());
        ASSERT_EQ(0, r[3].status);
    }
    void SetUp() override
    {
        ASSERT_TRUE(cable.in_table());
        id = cable.chain_id();
        Bytes g, ch;
        ASSERT_TRUE(client.connect(server->port()));
        ASSERT_TRUE(client.greeting(g, ch));
    }
    // The cable outlives the server thread that uses it.
    SerialCable cable{{}, 0};
    std::unique_ptr<InProcessServer> server = std::make_unique<InProcessServer>();
    ScanhostClient client;
    uint32_t id = 0;
    // Stops the server thread while the client is still connected and before any member is
    // destroyed.
    void TearDown() override { server.reset(); }
};

} // namespace

TEST_F(ScanhostSerialOverTcp, PassiveSerialResults)
{
    ASSERT_NO_FATAL_FAILURE(open(2));
    constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();
    const struct {
        const char *what;
        uint64_t ready_after_us, error_at_bit;
        // 1248 bytes are 9984 bits, more than one chunk but fewer than the 20000 announced. The
        // sent column is not compared in that case, because its reply carries no data.
        size_t sent_bytes; // of 2500, before the next batch
        int result;
        uint32_t sent;
    } cases[] = {
        {"loaded", 30000, 0, 2500, 0, 20000},
        {"error during the data", 0, 9000, 2500, 1, 8192},
        {"never ready", NEVER, 0, 2500, 2, 0},
        {"data missing", 0, 0, 1248, 127, 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        // The server thread uses this model too. It is replaced only after the replies to the
        // previous case have been read, when no stream command of this client is under way.
        cable.passive = PassiveSerialModel{};
        cable.passive.config_bits = 20000;
        cable.passive.ready_after_us = k.ready_after_us;
        cable.passive.error_at_bit = k.error_at_bit;
        BITSTREAM s = serial_test_pattern(20000);
        Bytes data = pattern_bytes(s);
        data.resize(k.sent_bytes);
        if (k.result == 127) {
            // The next batch comes before the rest of the data.
            ASSERT_TRUE(client.send_packet(0, cmd(PASSIVE_SERIAL, nums({H0, 20000}))));
            ASSERT_TRUE(client.send_packet(4, data));
            // The reply read here belongs to the stream command sent before, not to this batch.
            // The new batch ends the wait for data, and its own reply follows as a second packet,
            // read below.
            auto r = run_batch(client, cmd(LOCK_DEVICE, nums({H0, 0})));
            ASSERT_EQ(1u, r.size());
            EXPECT_EQ(127, r[0].status);
            EXPECT_TRUE(r[0].data.empty());
            std::vector<Reply> next;
            Bytes p;
            ASSERT_TRUE(client.read_control(p) && split_replies(p, next));
            EXPECT_EQ(34, next.at(0).status); // it holds the lock already
            continue;
        }
        auto r = run_batch(client, cmd(PASSIVE_SERIAL, nums({H0, 20000})), {{4, data}});
        ASSERT_EQ(1u, r.size());
        EXPECT_EQ(k.result, r[0].status);
        // The count of sent bits comes back with results 1 and 2 as well as with success.
        EXPECT_EQ(nums({k.sent}), r[0].data);
        if (k.result == 0) {
            ASSERT_EQ(20000u, cable.passive.received.size());
            for (uint32_t i = 0; i < 20000; ++i)
                ASSERT_EQ(s.get_bits(i, 1) != 0, cable.passive.received[i]) << i;
        }
    }
}

TEST_F(ScanhostSerialOverTcp, ActiveSerialStreamsAreBitReversed)
{
    ASSERT_NO_FATAL_FAILURE(open(3));
    const uint32_t answer = 0xA5C3F;
    cable.active.reply = [answer](unsigned, size_t i) {
        return i >= 16 && ((answer >> (i - 16)) & 1) != 0;
    };
    Bytes back;
    auto r = run_batch(client, cmd(ACTIVE_SERIAL, nums({H0, 0, 16, 20})),
                       {{4, reversed({0x31, 0x9C})}}, 3, &back);
    EXPECT_EQ(0, r.at(0).status);
    // The 20 bits 0xA5C3F are 0x3F, 0x5C and 0x0A with the lowest byte first, the top four bits
    // being 0. Mirrored within each byte they travel as 0xFC, 0x3A, 0x50.
    EXPECT_EQ(reversed({0x3F, 0x5C, 0x0A}), back);
    ASSERT_EQ(36u, cable.active.received.size());
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(((0x9C31 >> i) & 1) != 0, cable.active.received[i]) << i;

    // The poll: status bit 0 busy for three reads, bit 7 an error from the
    // session given.
    const struct {
        const char *what;
        unsigned error_from;
        int result;
        unsigned sessions;
        // The status byte of the last attempt, which is sent back even when the guard ends the
        // poll. In session 2 the device is still busy and reports the error, so bits 0 and 7 give
        // 0x81.
        unsigned char last;
    } cases[] = {
        {"ready after three busy reads", 1000, 0, 4, 0x00},
        {"guard hit", 2, 1, 3, 0x81},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        cable.active = ActiveSerialModel{};
        const unsigned error_from = k.error_from;
        cable.active.reply = [error_from](unsigned session, size_t i) {
            return i == 8 ? session < 3 : i == 15 && session >= error_from;
        };
        // Channels 4 to 8 carry the write stream, mask, expected value, guard mask and guard
        // value, in the order of the direct call's parameters. They are mirrored like the write
        // stream, so mask 0x01 travels as 0x80 and guard mask 0x80 as 0x01.
        r = run_batch(client, cmd(ACTIVE_SERIAL_POLL, nums({H0, 0, 8, 8, 8, 10000})),
                      {{4, reversed({0x05})},
                       {5, reversed({0x01})},
                       {6, {0x00}},
                       {7, reversed({0x80})},
                       {8, {0x00}}},
                      1, &back);
        EXPECT_EQ(k.result, r.at(0).status);
        EXPECT_EQ(k.sessions, cable.active.sessions);
        EXPECT_EQ(reversed({k.last}), back);
    }
    // The handle still holds its device lock here; closing it must succeed without an unlock
    // first.
    EXPECT_EQ(0, run_batch(client, cmd(CLOSE_DEVICE, nums({H0}))).at(0).status);
}
