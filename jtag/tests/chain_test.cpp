// The chain engine's base (table, TAP moves, capture queue, pins, captures,
// monitors), the test chain peer, and the simulated cable against the peer
// over loopback.
#include "hardware_registry.h"
#include "jtag_server_chain.h"
#include "jtag_simulator.h"
#include "platform.h"
#include "sim_peer.h"
#include "zub_configuration.h"

#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A cable whose chain is the peer's TAP model in this process.
class TapCable : public JTAG_SERVER_CHAIN {
public:
    explicit TapCable(std::vector<SimPeerDevice> devices = {}, uint32_t requested = 0x100)
        : JTAG_SERVER_CHAIN(requested), tap(devices) {}
    std::string hardware_name() const override { return "Tap"; }
    uint32_t capabilities() const override { return CAP_JTAG; }
    std::string port_name() const override { return port; }
    uint8_t open(uint32_t) override { return JS_OK; }
    void close() override {}
    void access_pins(uint32_t pins, uint32_t *flags) override {
        pin_log.push_back(pins);
        if (flags)
            *flags = (pins & 4) ? 3 : 1;
    }
    void clock(bool tms, bool tdi, uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i)
            tdo.push_back(tap.clock(tms, tdi));
    }
    void shift_tdo(uint32_t count, bool tms_on_last) override {
        for (uint32_t i = 0; i < count; ++i)
            tdo.push_back(tap.clock(tms_on_last && i + 1 == count, tap.peek_tdo()));
    }
    bool flush(bool) override {
        for (bool b : tdo)
            deliver_tdo(b, 1);
        tdo.clear();
        return !fail;
    }
    SimTap tap;
    std::vector<bool> tdo;
    std::vector<uint32_t> pin_log;
    std::string port = "lpt1@378";
    bool fail = false;
};

// Counts how often a capture destination is told of new bits.
class CountingStream : public BITSTREAM {
public:
    explicit CountingStream(uint32_t bits) : BITSTREAM(bits) { producer_pos = 0; }
    void produced() override { told.push_back(producer_pos); }
    std::vector<uint32_t> told;
};

class FakeConnection : public JTAG_SERVER_CONNECTION {
public:
    bool dispatch(int mode) override {
        resumed.push_back(mode);
        return true;
    }
    uint32_t peer_address() const override { return 0x7F000001; }
    unsigned client_number() const override { return 3; }
    std::vector<int> resumed;
};

class RecordingSink : public JTAG_MONITOR_SINK {
public:
    void send_monitor_data(uint32_t, const unsigned char *r, size_t len, uint32_t) override {
        records.emplace_back(r, r + len);
    }
    std::vector<std::vector<unsigned char>> records;
};

SimPeerDevice idcode_device(uint32_t idcode, unsigned ir = 4) {
    SimPeerDevice d;
    d.idcode = idcode;
    d.ir_length = ir;
    return d;
}

// The IR of every device on the chain set to bits (TDO end first), then
// the TAP in Update-IR.
void ir_scan(JTAG_SERVER_CHAIN &c, uint32_t value, uint32_t bits) {
    ASSERT_TRUE(c.goto_capture(true));
    c.tap_step(false);
    BITSTREAM s = BITSTREAM::of_value(bits, value);
    c.skip_tdo(bits);
    c.shift_tdi(false, s, 0, bits - 1);
    c.clock(true, s.get_bits(bits - 1, 1), 1);
    c.tap_state = TAP_EXIT1_IR;
    c.tap_step(true);
}

// A DR scan writing in and capturing into out; the TAP ends in Update-DR.
void dr_scan(JTAG_SERVER_CHAIN &c, BITSTREAM &in, BITSTREAM *out) {
    uint32_t bits = in.length();
    ASSERT_TRUE(c.goto_capture(false));
    c.tap_step(false);
    if (out)
        c.capture_tdo(out, 0, bits);
    else
        c.skip_tdo(bits);
    c.shift_tdi(false, in, 0, bits - 1);
    c.clock(true, in.get_bits(bits - 1, 1), 1);
    c.tap_state = TAP_EXIT1_DR;
    c.tap_step(true);
}

}  // namespace

// ---------------------------------------------------------------- the peer

TEST(ScanhostSimPeer, TapFollowsTheStateTable) {
    SimTap tap({idcode_device(0x1234567F)});
    // From reset: Idle, Select-DR, Capture-DR, Shift-DR, Exit1, Pause,
    // Exit2, Shift, Exit1, Update, Select-DR, Select-IR, reset.
    const char *tms = "0100101011111";
    const uint8_t states[] = {1, 2, 3, 4, 5, 6, 7, 4, 5, 8, 2, 9, 0};
    for (size_t i = 0; tms[i]; ++i) {
        tap.clock(tms[i] == '1', false);
        EXPECT_EQ(states[i], tap.state()) << i;
    }
    // Five TMS-1 clocks reach reset from any state.
    for (int start = 0; start < 16; ++start) {
        SimTap t({idcode_device(1)});
        for (int i = 0; i < start; ++i)
            t.clock(i % 3 == 1, false);
        for (int i = 0; i < 5; ++i)
            t.clock(true, false);
        EXPECT_EQ(0, t.state());
    }
}

TEST(ScanhostSimPeer, CapturesShiftsAndUpdatesOnTheRightClocks) {
    SimPeerDevice d = idcode_device(0x0ABCD093, 4);
    d.registers.push_back({2, SimPeerRegister::LOOPBACK, 6, 0});
    d.registers.push_back({3, SimPeerRegister::COUNTER, 0, 0});
    d.registers.push_back({4, SimPeerRegister::STATUS, 0, 0xCAFE});
    SimTap tap({d, idcode_device(0x11111111, 3)});
    auto shift = [&](uint64_t in, unsigned bits) {
        uint64_t out = 0;
        for (unsigned i = 0; i < bits; ++i)
            out |= uint64_t(tap.clock(i + 1 == bits, (in >> i) & 1)) << i;
        tap.clock(true, false);  // Update
        return out;
    };
    auto to_shift_dr = [&] {
        tap.clock(true, false);
        tap.clock(false, false);
        tap.clock(false, false);
    };
    auto to_shift_ir = [&] {
        tap.clock(true, false);
        tap.clock(true, false);
        tap.clock(false, false);
        tap.clock(false, false);
    };
    tap.clock(false, false);  // Idle
    to_shift_dr();
    // Both IDCODEs after reset, device 0 first.
    EXPECT_EQ(0x111111110ABCD093ull, shift(0, 64));
    // The IRs capture ...01, device 0's four bits first.
    to_shift_ir();
    EXPECT_EQ(0x11u, shift(0x7F & (2 | (7u << 4)), 7));  // device 0 LOOPBACK, device 1 BYPASS
    EXPECT_EQ(2u, tap.instruction(0));
    EXPECT_EQ(7u, tap.instruction(1));
    to_shift_dr();
    // BYPASS captures 0 and delays by one bit; the loopback register only
    // changes at Update.
    EXPECT_EQ(0u, shift(0x2B, 7));
    EXPECT_EQ(std::vector<uint8_t>({1, 1, 0, 1, 0, 1}), tap.loopback(0, 2));
    to_shift_dr();
    EXPECT_EQ(0x2Bu, shift(0, 7));
    // Counter and status.
    for (uint32_t expect : {0u, 1u}) {
        to_shift_ir();
        shift(3 | (7u << 4), 7);
        to_shift_dr();
        EXPECT_EQ(expect, shift(0, 33));
    }
    to_shift_ir();
    shift(4 | (7u << 4), 7);
    to_shift_dr();
    EXPECT_EQ(0xCAFEull, shift(0, 33));
}

TEST(ScanhostSimPeer, AnswersTheProtocol) {
    struct Case {
        const char *what;
        SimPeerConfig cfg;
        std::string in, out;
    };
    SimPeerConfig plain;
    plain.devices = {idcode_device(0x0ABCD093)};
    SimPeerConfig named = plain;
    named.name = "SimCore";
    SimPeerConfig digits = plain;
    digits.digit_only_query = true;
    SimPeerConfig wire;  // no devices
    wire.byte_runs = false;
    const Case cases[] = {
        {"query", plain, "RQ", "B0"},
        {"query with name", named, "QN", "BN0SimCore\n"},
        {"digit-only query", digits, "Q", "0"},
        {"query without byte runs", wire, "Q", "0"},
        // Reset, Idle, to Shift-DR, then the IDCODE's low byte as a run.
        {"byte run", plain, std::string("3333330200B\x80\x00", 13), "1111111111\x93"},
        {"fed back", plain, "333333" "0" "200" "####", "111111" "1" "111" "1100"},
        {"wire", wire, "0123", "0101"},
    };
    for (const Case &c : cases) {
        SimPeer peer(c.cfg);
        std::string answers;
        EXPECT_TRUE(peer.process(reinterpret_cast<const unsigned char *>(c.in.data()),
                                 c.in.size(), answers));
        EXPECT_EQ(c.out, answers) << c.what;
    }
    // '#' feeds TDO back: a 32-bit read-around leaves the IDCODE register
    // shifting the same bits again.
    SimPeer peer(plain);
    std::string in = "3333330200" + std::string(64, '#'), answers;
    peer.process(reinterpret_cast<const unsigned char *>(in.data()), in.size(), answers);
    EXPECT_EQ(answers.substr(10, 32), answers.substr(42, 32));
    auto log = peer.clocks();
    ASSERT_EQ(74u, log.size());
    EXPECT_EQ('#', log[10].via);
    EXPECT_EQ(log[10].tdo, log[10].tdi);
}

// ---------------------------------------------------------- chain table

TEST(ScanhostChainTable, IdsGrowAndRequestsAreHonoured) {
    std::vector<std::unique_ptr<TapCable>> made;
    auto make = [&](uint32_t requested) {
        made.push_back(std::make_unique<TapCable>(std::vector<SimPeerDevice>{}, requested));
        return made.back().get();
    };
    // A request beyond the table grows it with empty entries; the id is
    // exactly the number.
    size_t before = JTAG_SERVER_CHAIN::table().size();
    uint32_t far = static_cast<uint32_t>(std::max<size_t>(before, 200) + 3);
    ASSERT_LT(far, 256u);
    TapCable *exact = make(far);
    EXPECT_EQ(far, exact->chain_id());
    EXPECT_EQ(far + 1, JTAG_SERVER_CHAIN::table().size());
    EXPECT_EQ(nullptr, JTAG_SERVER_CHAIN::table()[far - 1]);
    EXPECT_EQ(exact, chain_by_number(far | 0x12300));
    // Taken: the first free entry with a generation number.
    TapCable *other = make(far);
    EXPECT_GE(other->chain_id(), 0x10000u);
    EXPECT_EQ(other, chain_by_number(other->chain_id()));
    EXPECT_LT(other->chain_id() & 0xFF, far);
    // A freed entry taken again gets a larger id.
    uint32_t old_id = other->chain_id();
    made.pop_back();
    TapCable *again = make(0);
    EXPECT_EQ(old_id & 0xFF, again->chain_id() & 0xFF);
    EXPECT_GT(again->chain_id(), old_id);
    // Bits 8-15 keep a chain out of the table with the number as its id.
    TapCable *outside = make(0x305);
    EXPECT_EQ(0x305u, outside->chain_id());
    EXPECT_FALSE(outside->in_table());
    // 256 entries at most.
    while (made.back()->in_table() || made.back().get() == outside)
        make(0);
    EXPECT_FALSE(made.back()->registered());
    EXPECT_EQ(JTAG_SERVER_CHAIN::TABLE_MAX, JTAG_SERVER_CHAIN::table().size());
    // Deleting the chain kept outside leaves entry 5 to its owner.
    JTAG_SERVER_CHAIN *five = JTAG_SERVER_CHAIN::table()[5];
    made.erase(std::find_if(made.begin(), made.end(),
                            [&](const std::unique_ptr<TapCable> &p) { return p.get() == outside; }));
    EXPECT_EQ(five, JTAG_SERVER_CHAIN::table()[5]);
}

// ------------------------------------------------------------ TAP moves

TEST(ScanhostChainEngine, ReachesCaptureFromEveryStableState) {
    // TMS paths from reset to each stable state.
    const struct {
        uint8_t state;
        const char *path;
    } stable[] = {{0, ""}, {1, "0"}, {2, "01"}, {6, "01010"}, {8, "01011"}, {9, "011"},
                  {15, "011011"}};
    for (bool ir : {false, true}) {
        for (const auto &s : stable) {
            TapCable c({idcode_device(0x0ABCD093)});
            c.ir_record.resize(4);
            for (const char *p = s.path; *p; ++p)
                c.tap.clock(*p == '1', true);
            ASSERT_EQ(s.state, c.tap.state());
            c.tap_state = s.state;
            bool moved = c.goto_capture(ir);
            // Pause-DR is not a start state for either scan.
            EXPECT_EQ(s.state != 6, moved) << int(s.state) << (ir ? " IR" : " DR");
            if (!moved)
                continue;
            EXPECT_EQ(ir ? TAP_CAPTURE_IR : TAP_CAPTURE_DR, c.tap_state);
            EXPECT_EQ(c.tap_state, c.tap.state()) << int(s.state);
            EXPECT_TRUE(c.flush(false));
            EXPECT_EQ(0u, c.capture_outstanding());
        }
    }
    // reset_tap: six TMS-1 clocks, IR record all ones.
    TapCable c({idcode_device(1)});
    c.ir_record.resize(5);
    c.ir_owner = 3;
    c.tap.clock(false, false);
    c.reset_tap();
    EXPECT_EQ(0, c.tap.state());
    EXPECT_EQ(-1, c.ir_owner);
    EXPECT_EQ(0x1Fu, c.ir_record.get_bits(0, 5));
    EXPECT_EQ(6u, c.capture_outstanding());
}

TEST(ScanhostChainEngine, ScansAnIdcodeAndReadsARegisterAround) {
    SimPeerDevice d = idcode_device(0x0ABCD093, 4);
    d.registers.push_back({2, SimPeerRegister::LOOPBACK, 40, 0});
    TapCable c({d});
    c.ir_record.resize(4);
    c.reset_tap();
    BITSTREAM zeros(32), id(32);
    dr_scan(c, zeros, &id);
    ASSERT_TRUE(c.flush(false));
    EXPECT_EQ(0x0ABCD093u, id.get_bits(0, 32));
    // Select the loopback register, fill it, then read it around with
    // shift_tdo: the read gives the contents and leaves them in place.
    ir_scan(c, 2, 4);
    BITSTREAM value(40), back(40);
    value.set_bits(0, 0xDEADBEEF, 32);
    value.set_bits(32, 0xA5, 8);
    dr_scan(c, value, nullptr);
    ASSERT_TRUE(c.goto_capture(false));
    c.tap_step(false);
    c.capture_tdo(&back, 0, 40);
    c.shift_tdo(40, true);
    c.tap_state = TAP_EXIT1_DR;
    c.tap_step(true);
    ASSERT_TRUE(c.flush(false));
    EXPECT_TRUE(back.equals(value));
    std::vector<uint8_t> kept = c.tap.loopback(0, 2);
    for (uint32_t i = 0; i < 40; ++i)
        EXPECT_EQ(value.get_bits(i, 1), kept[i]) << i;
}

// --------------------------------------------------------- capture queue

TEST(ScanhostChainEngine, CaptureQueueSplitsWordsAndReportsBoundaries) {
    TapCable c;
    CountingStream dest(70000);
    c.skip_tdo(3);
    c.skip_tdo(2);  // extends the skipping entry
    c.capture_tdo(&dest, 5, 65536 + 10);
    c.skip_tdo(4);
    EXPECT_EQ(5u + 65546 + 4, c.capture_outstanding());
    EXPECT_EQ(5u, c.deliver_limit());
    // A 32-bit word over the skip and the destination: 5 bits dropped,
    // the rest stored from offset 5.
    c.deliver_tdo(0xFFFFFFE0u | 0x1F, 32);
    EXPECT_EQ(0x07FFFFFFu, dest.get_bits(5, 27));
    EXPECT_EQ(0u, dest.get_bits(0, 5));
    // Up to the destination's next 32-bit boundary.
    EXPECT_EQ(32u - 0, c.deliver_limit());
    while (c.capture_outstanding() > 4)
        c.deliver_tdo(0xAAAAAAAAu, std::min<uint32_t>(32, c.deliver_limit()));
    // Told at 32768, at 65536 and when the entry ended.
    EXPECT_EQ(std::vector<uint32_t>({32768, 65536, 65536 + 15}), dest.told);
    EXPECT_EQ(4u, c.capture_outstanding());
    // A failed cable delivers zeros: no entry stays.
    CountingStream last(8);
    last.set_bits(0, 0xFF, 8);
    c.capture_tdo(&last, 0, 8);
    c.deliver_zeros();
    EXPECT_EQ(0u, c.capture_outstanding());
    EXPECT_EQ(0u, last.get_bits(0, 8));
    EXPECT_EQ(std::vector<uint32_t>({8}), last.told);
}

// ----------------------------------------- pins, parameters, monitors

TEST(ScanhostChainEngine, PinsCapturesAndProbe) {
    TapCable c;
    EXPECT_EQ(JS_OK, c.acquire(0));
    EXPECT_EQ(1, c.chain_mode);  // bit 1 read 0, 1, 0
    EXPECT_EQ(std::vector<uint32_t>({0x1B, 0x1F, 0x1B}), c.pin_log);  // bit 4 kept
    c.pin_word = 27;
    EXPECT_EQ(JS_CHAIN_FAILED, c.pin_command(5, 4, nullptr));  // not valid yet
    c.valid = true;
    uint32_t flags = 0;
    EXPECT_EQ(JS_OK, c.pin_command(5, 4, &flags));
    EXPECT_EQ(30u, c.pin_log.back());
    EXPECT_EQ(3u, flags);
    EXPECT_EQ(JS_BAD_ARGUMENT, c.pin_command(32, 0, nullptr));
    EXPECT_EQ(JS_BAD_ARGUMENT, c.pin_command(0, 32, nullptr));
    // A failing flush clears valid.
    c.fail = true;
    EXPECT_EQ(JS_CHAIN_FAILED, c.pin_command(1, 1, nullptr));
    EXPECT_FALSE(c.valid);
    c.fail = false;

    FakeConnection holder;
    c.normal_bypass = BITSTREAM::of_value(12, 0xA5C);
    char buf[64];
    size_t len = 31;
    EXPECT_EQ(JS_NOT_LOCKED, c.param_get_block(&holder, "NormalBypass", buf, len));
    c.lock_holder = &holder;
    EXPECT_EQ(JS_BAD_ARGUMENT, c.param_get_block(&holder, "NormalBypass", buf, len));
    EXPECT_EQ(JS_BAD_ARGUMENT, c.param_get_block(&holder, "", buf, len));
    len = 32;
    ASSERT_EQ(JS_OK, c.param_get_block(&holder, "NormalBypass", buf, len));
    std::string plain = buf;
    EXPECT_EQ(plain.size() + 1, len);
    c.scanned = true;
    len = sizeof buf;
    ASSERT_EQ(JS_OK, c.param_get_block(&holder, "NormalBypass", buf, len));
    EXPECT_EQ(plain + " [12]", std::string(buf));
    EXPECT_EQ(JS_UNKNOWN, c.param_get_block(&holder, "Speed", buf, len));
    uint32_t v;
    EXPECT_EQ(JS_UNKNOWN, c.param_get(&holder, "Speed", v));
    c.release();
    EXPECT_EQ(0u, c.use_count());
    EXPECT_EQ(0, c.tap.state());  // a JTAG chain is reset when let go

    // Port texts match up to the port's '@'.
    EXPECT_TRUE(c.port_matches("LPT1"));
    EXPECT_TRUE(c.port_matches("lpt1@999"));
    EXPECT_FALSE(c.port_matches("lpt"));
}

TEST(ScanhostChainEngine, MonitorsGetTheDescriptionFirst) {
    TapCable c;
    c.devices.resize(2);
    c.devices[0].idcode = 0x01020304;
    c.devices[0].ir_length = 6;
    c.devices[0].features = 0x12345;
    c.tap_state = TAP_IDLE;
    RecordingSink a, b;
    c.set_monitor(&a, true, false);
    c.set_monitor(&a, true, true);  // already there: nothing changes
    EXPECT_FALSE(c.raw_monitors());
    c.set_monitor(&b, true, true);
    EXPECT_TRUE(c.raw_monitors());
    const unsigned char rec[2] = {1, 2};
    c.notify_monitors(rec, 2);
    c.notify_monitors(rec, 2);
    const std::vector<unsigned char> desc = {0xFC, 0, 0, 28, 0, 0, 0, 0, 12, 1, 2, 8,
                                             1, 2, 3, 4, 6, 0, 0x23, 0x45,
                                             0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(3u, a.records.size());
    EXPECT_EQ(desc, a.records[0]);
    EXPECT_EQ(std::vector<unsigned char>({1, 2}), a.records[1]);
    c.set_monitor(&b, false, true);
    EXPECT_FALSE(c.raw_monitors());
    c.set_monitor(&a, false, false);
    EXPECT_FALSE(c.monitors_present());
}

// ------------------------------------- the simulated cable and the peer

class ScanhostSimCable : public ::testing::Test {
protected:
    void SetUp() override { plat_set_time_divisor(100); }
    void TearDown() override { plat_set_time_divisor(1); }
    std::unique_ptr<JTAG_SIMULATOR> cable(SimPeer &peer) {
        JTAG_SERVER_CHAIN *c = nullptr;
        EXPECT_TRUE(peer.start());
        EXPECT_EQ(JS_OK, JTAG_SIMULATOR::create(peer.port_text(), 0x100, &c));
        return std::unique_ptr<JTAG_SIMULATOR>(static_cast<JTAG_SIMULATOR *>(c));
    }
};

TEST_F(ScanhostSimCable, ParsesPortTexts) {
    const struct {
        const char *text, *host;
        uint16_t port;
    } cases[] = {{"simhost", "simhost", 39999},       {"simhost:0", "simhost", 39999},
                 {"10.1.2.3:5000", "10.1.2.3", 5000}, {"h:", "h", 39999},
                 {"h:70000", "h", 0},                 {"h:12x", "h", 0},
                 {":5", "", 5}};
    for (const auto &c : cases) {
        std::string host;
        uint16_t port = 1;
        JTAG_SIMULATOR::parse_port_text(c.text, host, port);
        EXPECT_EQ(c.host, host) << c.text;
        EXPECT_EQ(c.port, port) << c.text;
    }
    // A dotted address needs no look-up.
    std::vector<uint32_t> a;
    EXPECT_EQ(0, JTAG_SIMULATOR::resolve("10.1.2.3", a));
    ASSERT_EQ(1u, a.size());
    EXPECT_EQ(0x0A010203u, ntohl(a[0]));
    // No host text: 83; nobody listening: 86, and the cable still exists.
    JTAG_SERVER_CHAIN *c = nullptr;
    JTAG_SIMULATOR::create(":1", 0x100, &c);
    std::unique_ptr<JTAG_SERVER_CHAIN> keep(c);
    EXPECT_EQ(JS_NO_MEMORY, c->open(0));
    SimPeer gone(SimPeerConfig{});
    ASSERT_TRUE(gone.start());
    std::string text = gone.port_text();
    gone.stop();
    JTAG_SIMULATOR::create(text, 0x100, &c);
    std::unique_ptr<JTAG_SERVER_CHAIN> keep2(c);
    EXPECT_EQ(JS_CABLE_GONE, c->acquire(0));
    EXPECT_EQ(0u, c->use_count());
}

TEST_F(ScanhostSimCable, ProbesOpensAndUsesByteRuns) {
    SimPeerConfig cfg;
    cfg.devices = {idcode_device(0x0ABCD093)};
    cfg.name = "SimCore";
    SimPeer peer(cfg);
    auto sim = cable(peer);
    EXPECT_EQ("Simulator", sim->hardware_name());
    ASSERT_EQ(JS_OK, sim->acquire(0));
    EXPECT_EQ(2u, peer.connections());  // the probe at creation, then this one
    EXPECT_EQ(1, sim->chain_mode);
    EXPECT_TRUE(sim->byte_runs());
    EXPECT_EQ("SimCore", sim->hardware_name());
    EXPECT_EQ("RQ3 N", peer.received());

    // Thirteen bits from a word boundary: five clock characters, then one
    // byte run of one byte.
    peer.clear_log();
    BITSTREAM bits = BITSTREAM::of_value(13, 0x0A5F);
    sim->skip_tdo(13);
    EXPECT_EQ(13u, sim->shift_tdi(false, bits, 0, 13));
    ASSERT_TRUE(sim->flush(false));
    EXPECT_EQ(std::string(" 11111B\x80\x52 ", 10), peer.received());

    // An IDCODE read through byte runs and clock characters alike.
    sim->reset_tap();
    BITSTREAM zeros(32), id(32);
    dr_scan(*sim, zeros, &id);
    ASSERT_TRUE(sim->flush(false));
    EXPECT_EQ(0x0ABCD093u, id.get_bits(0, 32));
    EXPECT_EQ(peer.tap_state(), sim->tap_state);
    sim->release();
    EXPECT_FALSE(sim->connected());
    EXPECT_EQ(0, peer.tap_state());
}

TEST_F(ScanhostSimCable, DigitOnlyQueryKeepsClockCharacters) {
    SimPeerConfig cfg;
    cfg.devices = {idcode_device(0x0ABCD093)};
    cfg.digit_only_query = true;
    cfg.answer_delay_ms = 20;  // slow answers are waited for
    SimPeer peer(cfg);
    auto sim = cable(peer);
    ASSERT_EQ(JS_OK, sim->acquire(0));
    EXPECT_FALSE(sim->byte_runs());
    peer.clear_log();
    sim->reset_tap();
    BITSTREAM zeros(32), id(32);
    dr_scan(*sim, zeros, &id);
    ASSERT_TRUE(sim->flush(false));
    EXPECT_EQ(0x0ABCD093u, id.get_bits(0, 32));
    EXPECT_EQ(std::string::npos, peer.received().find('B'));
    sim->release();
}

TEST_F(ScanhostSimCable, LostPeerGivesZerosAndAFailedFlush) {
    const struct {
        const char *what;
        int64_t close_after;
        bool unasked;
    } cases[] = {
        // Opening clock, reset, path to Capture-DR and into Shift-DR: the
        // connection ends before the first IDCODE bit.
        {"closes mid-scan", 1 + 6 + 3 + 1, false},
        {"sends bytes nobody asked for", -1, true},
    };
    for (const auto &c : cases) {
        SimPeerConfig cfg;
        cfg.devices = {idcode_device(0x0ABCD093)};
        cfg.close_after_clocks = c.close_after;
        cfg.unasked_bytes = c.unasked;
        SimPeer peer(cfg);
        auto sim = cable(peer);
        ASSERT_EQ(JS_OK, sim->acquire(0)) << c.what;
        sim->valid = true;
        sim->reset_tap();
        if (c.unasked)
            sim->flush(false);  // the extra byte arrives with or after the answers
        BITSTREAM zeros(32), id(32);
        id.set_bits(0, 0xFFFFFFFF, 32);
        dr_scan(*sim, zeros, &id);
        EXPECT_EQ(JS_CHAIN_FAILED, sim->pin_command(0, 0, nullptr)) << c.what;
        EXPECT_FALSE(sim->valid);
        EXPECT_EQ(0u, id.get_bits(0, 32)) << c.what;
        EXPECT_EQ(0u, sim->capture_outstanding());
        EXPECT_FALSE(sim->connected());
        sim->release();
    }
}

TEST_F(ScanhostSimCable, ClockTraceMarksEachKindOfClock) {
    SimPeerConfig cfg;  // TDI wired to TDO
    SimPeer peer(cfg);
    auto sim = cable(peer);
    ASSERT_EQ(JS_OK, sim->acquire(0));
    RecordingSink sink;
    sim->set_monitor(&sink, true, false);
    sim->skip_tdo(1 + 1 + 8 + 2);
    sim->clock(true, false, 1);   // '2'
    sim->clock(false, true, 1);   // '1', reads 1
    BITSTREAM byte = BITSTREAM::of_value(8, 0x81);
    sim->shift_tdi(false, byte, 0, 8);
    sim->shift_tdo(1, false);     // '#'
    sim->shift_tdo(1, true);      // '*'
    ASSERT_TRUE(sim->flush(false));
    ASSERT_EQ(2u, sink.records.size());
    EXPECT_EQ(0xFC, sink.records[0][0]);
    const std::vector<unsigned char> trace = {0x02, 0x09, 0x09, 0, 0, 0, 0, 0, 0, 0x09,
                                              0x20, 0x22, 0xFF};
    EXPECT_EQ(trace, sink.records[1]);
    sim->set_monitor(&sink, false, false);
    sim->release();
}

// --------------------------------------------------- saved hardware

TEST_F(ScanhostSimCable, SavedHardwareComesBackUnderItsNumber) {
    use_memory_configuration(ConfigRole::SERVER);
    SimPeer peer(SimPeerConfig{});
    ASSERT_TRUE(peer.start());
    ZUB_CONFIGURATION &cfg = server_configuration();
    ASSERT_EQ(nullptr, chain_by_number(7));
    // Saved under a full id whose low byte is 7; one without a port is
    // skipped.
    cfg.set_value("Device263\\Type", std::string("simulator"));
    cfg.set_value("Device263\\Port", peer.port_text());
    cfg.set_value("Device263\\Name", std::string("board A"));
    cfg.set_value("Device9\\Type", std::string("Simulator"));
    cfg.set_value("DeviceX\\Type", std::string("Simulator"));
    load_configured_hardware();
    JTAG_SERVER_CHAIN *c = chain_by_number(7);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(7u, c->chain_id());
    EXPECT_EQ("board A", c->text());
    EXPECT_EQ(nullptr, chain_by_number(9));
    EXPECT_EQ(peer.port_text(), cfg.get_value("Device7\\Port").value_or(""));
    EXPECT_FALSE(cfg.get_value("Device263\\Type"));
    // The same kind and port again: 36.  Another kind: 32.
    JTAG_SERVER_CHAIN *dup = nullptr;
    EXPECT_EQ(JS_LOCKED, create_hardware("SIMULATOR", peer.port_text(), 0, "", &dup));
    EXPECT_EQ(JS_NO_KIND, create_hardware("LanwickII", "com1", 0, "", &dup));
    EXPECT_EQ(JS_NO_KIND, create_hardware("Other", "x", 0, "", &dup));
    EXPECT_EQ(&hardware_types[1], find_hardware_type("lanwickmv"));
    // In use: 36; free: gone with its section.
    ASSERT_EQ(JS_OK, c->acquire(0));
    EXPECT_EQ(JS_LOCKED, remove_hardware(c));
    c->release();
    EXPECT_EQ(JS_OK, remove_hardware(c));
    EXPECT_EQ(nullptr, chain_by_number(7));
    EXPECT_FALSE(cfg.get_value("Device7\\Port"));
    delete_all_hardware();
}
