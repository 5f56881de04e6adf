// The passive-serial and active-serial streams against the in-process
// serial cable's device models.
#include "serial_cable.h"
#include "serial_streams.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class ScanhostSerialStreams : public ::testing::Test {
protected:
    // A stream handle of open type 2 or 3 holding the device lock.
    JTAG_SERVER_DEVICE *open(uint32_t type) {
        JTAG_SERVER_DEVICE *h = nullptr;
        JTAG_SERVER_BLOCKER *holder = nullptr;
        EXPECT_EQ(0, cable.lock_chain(&client, &holder));
        EXPECT_EQ(0, cable.open_entire_chain(&client, 1, "serial", type, &h, &holder));
        handle.reset(h);
        cable.unlock_chain(false);
        EXPECT_EQ(0, cable.lock_device(h, &holder));
        cable.pin_log.clear();  // the mode probe of the first acquire
        return h;
    }
    SerialCable cable;
    SerialTestClient client;
    std::unique_ptr<JTAG_SERVER_DEVICE> handle;
};

TEST_F(ScanhostSerialStreams, StreamHandlesAndTheirRefusals) {
    JTAG_SERVER_DEVICE *h = open(2);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(uint32_t(JTAG_SERVER_DEVICE::TYPE_PASSIVE), h->type);
    BITSTREAM s(8);
    BITSTREAM none;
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
    cable.unlock_device(h, false);
    EXPECT_EQ(35, passive_serial_stream(h, s, &sent));
    EXPECT_TRUE(cable.pin_log.empty());

    handle.reset();
    h = open(3);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(uint32_t(JTAG_SERVER_DEVICE::TYPE_ACTIVE), h->type);
    EXPECT_EQ(45, passive_serial_stream(h, s, &sent));
    cable.caps = CAP_JTAG | CAP_PASSIVE_SERIAL;
    EXPECT_EQ(126, active_serial_stream(h, 0, s, nullptr));
    EXPECT_EQ(126, active_serial_poll(h, 0, s, nullptr, none, none, none, none, 0));
}

TEST_F(ScanhostSerialStreams, PassiveSerialResults) {
    constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();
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
        cable.passive = PassiveSerialModel{};
        cable.passive.config_bits = k.config_bits;
        cable.passive.ready_after_us = k.ready_after_us;
        cable.passive.error_at_bit = k.error_at_bit;
        cable.passive.ready_in_reset = k.ready_in_reset;
        cable.pin_log.clear();
        cable.now_us = 0;
        BITSTREAM s = serial_test_pattern(k.stream_bits);
        s.producer_pos = k.arrived;
        uint32_t sent = 12345;
        EXPECT_EQ(k.result, passive_serial_stream(h, s, &sent));
        EXPECT_EQ(k.sent, sent);
        // Only clocked bits keep their capture-queue entries.
        EXPECT_EQ(cable.tdo.size(), cable.capture_outstanding());
        ASSERT_TRUE(cable.flush(true));
        // Held for 100 ms first; the pins end released, bit 4 kept.
        ASSERT_GE(cable.pin_log.size(), 3u);
        EXPECT_EQ(0x19u, cable.pin_log[0]);
        EXPECT_EQ(0x1Bu, cable.pin_log.back());
        EXPECT_EQ(0x1Bu, cable.pin_word);
        if (k.result == 0) {
            ASSERT_EQ(k.stream_bits, cable.passive.received.size());
            for (uint32_t i = 0; i < k.stream_bits; ++i)
                ASSERT_EQ(s.get_bits(i, 1) != 0, cable.passive.received[i]) << i;
        }
        if (k.result == 2) {
            EXPECT_GE(cable.now_us, 5100000u);
            EXPECT_LE(cable.now_us, 5120000u);
        }
    }
}

TEST_F(ScanhostSerialStreams, ActiveSerialWritesThenReads) {
    JTAG_SERVER_DEVICE *h = open(3);
    ASSERT_NE(nullptr, h);
    const uint32_t answer = 0xA5C3F;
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
    for (uint32_t i = 0; i < 36; ++i)
        EXPECT_EQ(i < 16 && ((0x9C31 >> i) & 1), cable.active.received[i]) << i;
    EXPECT_EQ((std::vector<uint32_t>{0x13, 0x1B}), cable.pin_log);
    EXPECT_EQ(1u, cable.active.sessions);

    // A write stream that runs dry leaves no entry for its unsent bits.
    BITSTREAM dry = serial_test_pattern(40000);
    dry.producer_pos = 33000;
    EXPECT_EQ(127, active_serial_stream(h, 0, dry, &read));
    EXPECT_EQ(32768u, cable.tdo.size());
    EXPECT_EQ(cable.tdo.size(), cable.capture_outstanding());
}

TEST_F(ScanhostSerialStreams, ActiveSerialPollResults) {
    // Status byte: bit 0 busy for the first sessions, bit 7 an error.
    const struct {
        const char *what;
        unsigned busy_sessions, error_from;
        uint32_t timeout_ms, read_bits;
        bool own_read;
        bool cable_fails;
        int result;
        unsigned sessions;  // 0: more than one, not counted exactly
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
        cable.active.reply = [busy, error_from](unsigned session, size_t i) {
            if (i == 8)
                return session < busy;
            return i == 15 && session >= error_from;
        };
        cable.fail = k.cable_fails;
        cable.valid = true;
        BITSTREAM write = BITSTREAM::of_value(8, 0x05);
        BITSTREAM read(k.read_bits);
        BITSTREAM mask = BITSTREAM::of_value(8, 0x01), expected = BITSTREAM::of_value(8, 0);
        BITSTREAM guard_mask = BITSTREAM::of_value(8, 0x80), guard_value(8);
        EXPECT_EQ(k.result, active_serial_poll(h, 0, write, k.own_read ? &read : nullptr, mask,
                                               expected, guard_mask, guard_value,
                                               k.timeout_ms));
        if (k.sessions) {
            EXPECT_EQ(k.sessions, cable.active.sessions);
        } else if (k.result == 2) {
            EXPECT_GT(cable.active.sessions, 1u);
        }
        if (k.result == 0 && k.own_read) {
            EXPECT_EQ(0u, read.get_bits(0, 8));
        }
        EXPECT_EQ(0u, cable.capture_outstanding());
    }
    cable.fail = false;
}

}  // namespace
