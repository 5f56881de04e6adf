// The chain engine's base (table, TAP moves, capture queue, pins, captures,
// monitors), the test chain peer, and the simulated cable against the peer
// over loopback.
#include "device_access.h"
#include "chain_scan.h"
#include "device_dr_access.h"
#include "device_handle.h"
#include "device_sequence.h"
#include "hardware_registry.h"
#include "jtag_server_chain.h"
#include "jtag_simulator.h"
#include "platform.h"
#include "sim_peer.h"
#include "tap_cable.h"
#include "zub_configuration.h"

#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

// Counts how often a capture destination is told of new bits.
class CountingStream : public BITSTREAM {
public:
    explicit CountingStream(uint32_t bits) : BITSTREAM(bits) { producer_pos = 0; }
    void produced() override { told.push_back(producer_pos); }
    std::vector<uint32_t> told;
};

class FakeConnection : public JTAG_SERVER_CONNECTION {
public:
    bool dispatch(int mode) override
    {
        resumed.push_back(mode);
        return true;
    }
    uint32_t peer_address() const override { return 0x7F000001; }
    unsigned client_number() const override { return 3; }
    void send_handle_lost(uint32_t h) override { lost.push_back(h); }
    void send_handle_changed(uint32_t h) override { changed.push_back(h); }
    void send_wait_notice() override { ++waits; }
    unsigned waits = 0;
    std::vector<int> resumed;
    std::vector<uint32_t> lost, changed;
};

class RecordingSink : public JTAG_MONITOR_SINK {
public:
    void send_monitor_data(uint32_t, const unsigned char *r, size_t len, uint32_t) override
    {
        records.emplace_back(r, r + len);
    }
    std::vector<std::vector<unsigned char>> records;
};

SimPeerDevice idcode_device(uint32_t idcode, unsigned ir = 4)
{
    SimPeerDevice d;
    d.idcode = idcode;
    d.ir_length = ir;
    return d;
}

// The IR of every device on the chain set to bits (TDO end first), then
// the TAP in Update-IR.
void ir_scan(JTAG_SERVER_CHAIN &c, uint32_t value, uint32_t bits)
{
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
void dr_scan(JTAG_SERVER_CHAIN &c, BITSTREAM &in, BITSTREAM *out)
{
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

} // namespace

// ---------------------------------------------------------------- the peer

TEST(ScanhostSimPeer, TapFollowsTheStateTable)
{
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

TEST(ScanhostSimPeer, CapturesShiftsAndUpdatesOnTheRightClocks)
{
    SimPeerDevice d = idcode_device(0x0ABCD093, 4);
    d.registers.push_back({2, SimPeerRegister::LOOPBACK, 6, 0});
    d.registers.push_back({3, SimPeerRegister::COUNTER, 0, 0});
    d.registers.push_back({4, SimPeerRegister::STATUS, 0, 0xCAFE});
    SimTap tap({d, idcode_device(0x11111111, 3)});
    auto shift = [&](uint64_t in, unsigned bits) {
        uint64_t out = 0;
        for (unsigned i = 0; i < bits; ++i)
            out |= uint64_t(tap.clock(i + 1 == bits, (in >> i) & 1)) << i;
        tap.clock(true, false); // Update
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
    tap.clock(false, false); // Idle
    to_shift_dr();
    // Both IDCODEs after reset, device 0 first.
    EXPECT_EQ(0x111111110ABCD093ull, shift(0, 64));
    // The IRs capture ...01, device 0's four bits first.
    to_shift_ir();
    EXPECT_EQ(0x11u, shift(0x7F & (2 | (7u << 4)), 7)); // device 0 LOOPBACK, device 1 BYPASS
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

TEST(ScanhostSimPeer, AnswersTheProtocol)
{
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
    SimPeerConfig wire; // no devices
    wire.byte_runs = false;
    const Case cases[] = {
        {"query", plain, "RQ", "B0"},
        {"query with name", named, "QN", "BN0SimCore\n"},
        {"digit-only query", digits, "Q", "0"},
        {"query without byte runs", wire, "Q", "0"},
        // Reset, Idle, to Shift-DR, then the IDCODE's low byte as a run.
        {"byte run", plain, std::string("3333330200B\x80\x00", 13), "1111111111\x93"},
        {"fed back", plain,
         "333333"
         "0"
         "200"
         "####",
         "111111"
         "1"
         "111"
         "1100"},
        {"wire", wire, "0123", "0101"},
    };
    for (const Case &c : cases) {
        SimPeer peer(c.cfg);
        std::string answers;
        EXPECT_TRUE(peer.process(reinterpret_cast<const unsigned char *>(c.in.data()), c.in.size(),
                                 answers));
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

TEST(ScanhostChainTable, IdsGrowAndRequestsAreHonoured)
{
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
    made.erase(std::find_if(made.begin(), made.end(), [&](const std::unique_ptr<TapCable> &p) {
        return p.get() == outside;
    }));
    EXPECT_EQ(five, JTAG_SERVER_CHAIN::table()[5]);
}

// ------------------------------------------------------------ TAP moves

TEST(ScanhostChainEngine, ReachesCaptureFromEveryStableState)
{
    // TMS paths from reset to each stable state.
    const struct {
        uint8_t state;
        const char *path;
    } stable[] = {{0, ""},      {1, "0"},   {2, "01"},     {6, "01010"},
                  {8, "01011"}, {9, "011"}, {15, "011011"}};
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

TEST(ScanhostChainEngine, ScansAnIdcodeAndReadsARegisterAround)
{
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

TEST(ScanhostChainEngine, CaptureQueueSplitsWordsAndReportsBoundaries)
{
    TapCable c;
    CountingStream dest(70000);
    c.skip_tdo(3);
    c.skip_tdo(2); // extends the skipping entry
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

TEST(ScanhostChainEngine, PinsCapturesAndProbe)
{
    TapCable c;
    EXPECT_EQ(JS_OK, c.acquire(0));
    EXPECT_EQ(1, c.chain_mode);                                      // bit 1 read 0, 1, 0
    EXPECT_EQ(std::vector<uint32_t>({0x1B, 0x1F, 0x1B}), c.pin_log); // bit 4 kept
    c.pin_word = 27;
    EXPECT_EQ(JS_CHAIN_FAILED, c.pin_command(5, 4, nullptr)); // not valid yet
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
    EXPECT_EQ(0, c.tap.state()); // a JTAG chain is reset when let go

    // Port texts match up to the port's '@'.
    EXPECT_TRUE(c.port_matches("LPT1"));
    EXPECT_TRUE(c.port_matches("lpt1@999"));
    EXPECT_FALSE(c.port_matches("lpt"));
}

TEST(ScanhostChainEngine, MonitorsGetTheDescriptionFirst)
{
    TapCable c;
    c.devices.resize(2);
    c.devices[0].idcode = 0x01020304;
    c.devices[0].ir_length = 6;
    c.devices[0].features = 0x12345;
    c.tap_state = TAP_IDLE;
    RecordingSink a, b;
    c.set_monitor(&a, true, false);
    c.set_monitor(&a, true, true); // already there: nothing changes
    EXPECT_FALSE(c.raw_monitors());
    c.set_monitor(&b, true, true);
    EXPECT_TRUE(c.raw_monitors());
    const unsigned char rec[2] = {1, 2};
    c.notify_monitors(rec, 2);
    c.notify_monitors(rec, 2);
    const std::vector<unsigned char> desc = {0xFC, 0, 0, 28, 0,    0,    0, 0, 12, 1, 2, 8, 1, 2,
                                             3,    4, 6, 0,  0x23, 0x45, 0, 0, 0,  0, 0, 0, 0, 0};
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
    // The close of a cable waits 5 ms instead of 500; no bound is shorter.
    void SetUp() override { plat_set_time_divisor(100, {BOUND_CLOSE}); }
    void TearDown() override { plat_set_time_divisor(1); }
    std::unique_ptr<JTAG_SIMULATOR> cable(SimPeer &peer)
    {
        JTAG_SERVER_CHAIN *c = nullptr;
        EXPECT_TRUE(peer.start());
        EXPECT_EQ(JS_OK, JTAG_SIMULATOR::create(peer.port_text(), 0x100, &c));
        return std::unique_ptr<JTAG_SIMULATOR>(static_cast<JTAG_SIMULATOR *>(c));
    }
};

TEST_F(ScanhostSimCable, ParsesPortTexts)
{
    const struct {
        const char *text, *host;
        uint16_t port;
    } cases[] = {{"simhost", "simhost", 39999},
                 {"simhost:0", "simhost", 39999},
                 {"10.1.2.3:5000", "10.1.2.3", 5000},
                 {"h:", "h", 39999},
                 {"h:70000", "h", 0},
                 {"h:12x", "h", 0},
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

TEST_F(ScanhostSimCable, ProbesOpensAndUsesByteRuns)
{
    SimPeerConfig cfg;
    cfg.devices = {idcode_device(0x0ABCD093)};
    cfg.name = "SimCore";
    SimPeer peer(cfg);
    auto sim = cable(peer);
    EXPECT_EQ("Simulator", sim->hardware_name());
    ASSERT_EQ(JS_OK, sim->acquire(0));
    EXPECT_EQ(2u, peer.connections()); // the probe at creation, then this one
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
    // The last release keeps the cable open for its close delay (5 ms
    // here): the next lock would take it over as it is, and the chain poll
    // leaves it.  After the delay it closes (the chain poll does it on a
    // fiber of its own; here it closes on the test's stack).
    sim->release();
    EXPECT_TRUE(sim->connected());
    sim->poll(plat_ticks());
    EXPECT_TRUE(sim->connected());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(sim->close_if_unused());
    EXPECT_FALSE(sim->connected());
    EXPECT_EQ(0u, sim->use_count());
    EXPECT_EQ(0, peer.tap_state());
}

TEST_F(ScanhostSimCable, DigitOnlyQueryKeepsClockCharacters)
{
    SimPeerConfig cfg;
    cfg.devices = {idcode_device(0x0ABCD093)};
    cfg.digit_only_query = true;
    cfg.answer_delay_ms = 20; // slow answers are waited for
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

// The answer bound covers a whole exchange: a simulator that sends a byte
// now and then, each well inside the bound, is still cut off once the
// exchange has taken the bound (100 ms here), not after every answer.
TEST_F(ScanhostSimCable, ATricklingPeerIsCutOffAfterTheWholeBound)
{
    // The answer bound of 1 s: far above what the fast peer needs on a
    // loaded machine, far below the slow one's 4 s.
    plat_set_time_divisor(10, {BOUND_ANSWER, BOUND_CLOSE});
    SimPeerConfig cfg;
    cfg.devices = {idcode_device(0x0ABCD093)};
    SimPeer fast(cfg);
    cfg.trickle_ms = 100;
    SimPeer slow(cfg);
    for (SimPeer *peer : {&fast, &slow}) {
        auto sim = cable(*peer);
        ASSERT_EQ(JS_OK, sim->acquire(0));
        sim->valid = true;
        sim->reset_tap();
        BITSTREAM zeros(32), id(32);
        auto t0 = std::chrono::steady_clock::now();
        dr_scan(*sim, zeros, &id); // 40 answers: 4 s at the slow peer's pace
        bool flushed = sim->flush(false);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - t0)
                      .count();
        if (peer == &fast) {
            EXPECT_TRUE(flushed);
            EXPECT_EQ(0x0ABCD093u, id.get_bits(0, 32));
        } else {
            EXPECT_FALSE(flushed);
            EXPECT_FALSE(sim->connected());
            EXPECT_LT(ms, 3000);
        }
        sim->release();
    }
}

TEST_F(ScanhostSimCable, LostPeerGivesZerosAndAFailedFlush)
{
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
            sim->flush(false); // the extra byte arrives with or after the answers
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

TEST_F(ScanhostSimCable, ClockTraceMarksEachKindOfClock)
{
    SimPeerConfig cfg; // TDI wired to TDO
    SimPeer peer(cfg);
    auto sim = cable(peer);
    ASSERT_EQ(JS_OK, sim->acquire(0));
    RecordingSink sink;
    sim->set_monitor(&sink, true, false);
    sim->skip_tdo(1 + 1 + 8 + 2);
    sim->clock(true, false, 1); // '2'
    sim->clock(false, true, 1); // '1', reads 1
    BITSTREAM byte = BITSTREAM::of_value(8, 0x81);
    sim->shift_tdi(false, byte, 0, 8);
    sim->shift_tdo(1, false); // '#'
    sim->shift_tdo(1, true);  // '*'
    ASSERT_TRUE(sim->flush(false));
    ASSERT_EQ(2u, sink.records.size());
    EXPECT_EQ(0xFC, sink.records[0][0]);
    const std::vector<unsigned char> trace = {0x02, 0x09, 0x09, 0,    0,    0,   0,
                                              0,    0,    0x09, 0x20, 0x22, 0xFF};
    EXPECT_EQ(trace, sink.records[1]);
    sim->set_monitor(&sink, false, false);
    sim->release();
}

// --------------------------------------------------- saved hardware

TEST_F(ScanhostSimCable, SavedHardwareComesBackUnderItsNumber)
{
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
    // The section keeps its name: other servers sharing the file hold
    // their chains by it.
    EXPECT_EQ(peer.port_text(), cfg.get_value("Device263\\Port").value_or(""));
    EXPECT_FALSE(cfg.get_value("Device7\\Type"));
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
    EXPECT_FALSE(cfg.get_value("Device263\\Port"));
    EXPECT_EQ("Simulator", cfg.get_value("Device9\\Type").value_or(""));
    delete_all_hardware();
}

// ------------------------------------------------- handles, locks, checks

namespace {

// The device list a detection of these devices gives (IRs placed from the
// TDO end), without running one.
void detected(JTAG_SERVER_CHAIN &c, const std::vector<SimPeerDevice> &devs)
{
    c.devices.clear();
    uint32_t at = 0;
    for (size_t k = 0; k < devs.size(); ++k) {
        CHAIN_DEVICE d;
        d.chain = &c;
        d.position = static_cast<int>(k);
        d.ir_position = static_cast<int>(at);
        d.ir_length = static_cast<uint8_t>(devs[k].ir_length);
        d.idcode = devs[k].idcode;
        at += devs[k].ir_length;
        c.devices.push_back(d);
    }
    c.total_ir_length = at;
    c.ir_record = BITSTREAM(at, true);
    c.chain_mode = 1;
    c.scanned = c.valid = c.jtag_list = true;
}

using Claims = std::vector<std::pair<uint32_t, uint32_t>>;

} // namespace

TEST(ScanhostDeviceHandles, OpenRefusalsAndClaims)
{
    std::vector<SimPeerDevice> devs = {idcode_device(0x1001, 4), idcode_device(0x2001, 3),
                                       idcode_device(0x3001, 5)};
    TapCable c(devs);
    FakeConnection a, b;
    JTAG_SERVER_DEVICE *h = nullptr;
    JTAG_SERVER_BLOCKER *holder = nullptr;
    EXPECT_EQ(35, c.devices.open_device(&a, 1, 0, "x", {}, &h, &holder));
    ASSERT_EQ(0, c.lock_chain(&b, &holder));
    EXPECT_EQ(35, c.devices.open_device(&a, 1, 0, "x", {}, &h, &holder));
    c.unlock_chain(false);
    ASSERT_EQ(0, c.lock_chain(&a, &holder));
    EXPECT_EQ(38, c.devices.open_device(&a, 1, 0, "x", {}, &h, &holder));
    detected(c, devs);
    c.devices[1].ir_length = 0;    // client number 1
    c.devices[0].ir_position = -1; // client number 2
    EXPECT_EQ(39, c.devices.open_device(&a, 1, 3, "x", {}, &h, &holder));
    EXPECT_EQ(45, c.devices.open_device(&a, 1, 0, "x", {{0x200, 1}}, &h, &holder));
    EXPECT_EQ(42, c.devices.open_device(&a, 1, 1, "x", {}, &h, &holder));
    EXPECT_EQ(42, c.devices.open_device(&a, 1, 2, "x", {}, &h, &holder));
    c.devices[1].ir_length = 32;
    EXPECT_EQ(45, c.devices.open_device(&a, 1, 1, "x", {}, &h, &holder));
    EXPECT_EQ(0u, c.use_count() - 1); // only the chain lock holds the cable

    // Client number 0 is the device nearest TDI.
    std::vector<std::unique_ptr<JTAG_SERVER_DEVICE>> open;
    for (const char *name : {"first", "second"}) {
        ASSERT_EQ(0, c.devices.open_device(&a, 0x1000000u + open.size(), 0, name, {{0x100, 7}}, &h,
                                           &holder));
        EXPECT_EQ(&c.devices[2], h->chain_device());
        open.emplace_back(h);
    }
    const struct {
        Claims claims;
        int status;
    } cases[] = {
        {{{0x000, 7}}, 43},
        {{{0x300, 7}}, 43},
        {{{0x101, 7}}, 0},              // another kind, another key
        {{{0x000, 8}, {0x001, 7}}, 43}, // (1,7) is shared only among shared claims
    };
    for (const auto &k : cases) {
        holder = nullptr;
        SCOPED_TRACE(k.claims[0].first);
        int st = c.devices.open_device(&a, 9, 0, "third", k.claims, &h, &holder);
        EXPECT_EQ(k.status, st);
        if (st == 0) {
            open.emplace_back(h);
        } else {
            EXPECT_TRUE(std::any_of(open.begin(), open.end(),
                                    [holder](const auto &o) { return o.get() == holder; }));
        }
    }
    EXPECT_EQ(3u, c.devices[2].handles.size());
    EXPECT_EQ(4u, c.use_count());
    // Closing gives the claims back.
    open.erase(open.begin(), open.begin() + 2);
    EXPECT_EQ(0, c.devices.open_device(&a, 9, 0, "fourth", {{0x000, 7}}, &h, &holder));
    delete h;
    open.clear();
    EXPECT_TRUE(c.devices[2].claims.empty());
    EXPECT_EQ(1u, c.use_count());
}

TEST(ScanhostDeviceHandles, DeviceLockNoticesCloseAndDeadHandles)
{
    std::vector<SimPeerDevice> devs = {idcode_device(0x1001, 4), idcode_device(0x2001, 3)};
    TapCable c(devs);
    FakeConnection a;
    RecordingSink sink;
    JTAG_SERVER_DEVICE *h = nullptr;
    JTAG_SERVER_BLOCKER *holder = nullptr;
    ASSERT_EQ(0, c.lock_chain(&a, &holder));
    detected(c, devs);
    ASSERT_EQ(0, c.devices.open_device(&a, 0x1000000u + 200, 1, "dev", {}, &h, &holder));
    std::unique_ptr<JTAG_SERVER_DEVICE> handle(h);
    c.set_monitor(&sink, true, false);
    c.send_chain_description(&sink);
    sink.records.clear();

    // The chain lock is in the way, even for its own holder.
    EXPECT_EQ(36, c.devices.lock_device(h, &holder));
    EXPECT_EQ(&a, holder);
    c.unlock_chain(false);
    ASSERT_EQ(0, c.devices.lock_device(h, &holder));
    EXPECT_EQ(34, c.devices.lock_device(h, &holder));
    EXPECT_EQ(36, c.lock_chain(&a, &holder));
    EXPECT_EQ(h, holder);
    ASSERT_TRUE(c.flush(false));
    EXPECT_TRUE(c.valid); // the chain check on locking found the chain sound
    EXPECT_EQ(1u, c.use_count());
    // Closing a locked handle lets the lock go first.
    handle.reset();
    EXPECT_EQ(nullptr, c.devices.device_lock_holder);
    EXPECT_EQ(0u, c.use_count());
    const std::vector<std::vector<unsigned char>> notices = {
        {0xF0, 0x80, 0x80, 0x80},          // chain lock released
        {0xF0, 0x83, 0x80 | 1, 0x80 | 73}, // handle 0x10000C8 + 1, low bytes
        {0xF0, 0x80, 0x80, 0x80},          // device lock released
    };
    EXPECT_EQ(notices, sink.records);

    // A rescan turns open handles into dead ones that keep number and name.
    ASSERT_EQ(0, c.lock_chain(&a, &holder));
    EXPECT_FALSE(c.scanned); // the cable was closed in between
    detected(c, devs);
    ASSERT_EQ(0, c.devices.open_device(&a, 0x1000001, 0, "kept", {{0, 2}}, &h, &holder));
    handle.reset(h);
    c.devices.kill_handles();
    EXPECT_TRUE(h->dead());
    EXPECT_EQ("kept", h->blocker_name());
    EXPECT_TRUE(c.devices[1].handles.empty() && c.devices[1].claims.empty());
    EXPECT_EQ(87, c.devices.lock_device(h, &holder));
    EXPECT_EQ(87, c.devices.set_status_watch(h, 1, 1, 10));
    EXPECT_EQ(1u, c.use_count());
    handle.reset();
    // A handle outlives its chain as a dead one.
    {
        auto gone = std::make_unique<TapCable>(devs);
        ASSERT_EQ(0, gone->lock_chain(&a, &holder));
        detected(*gone, devs);
        ASSERT_EQ(0, gone->devices.open_device(&a, 1, 0, "orphan", {}, &h, &holder));
        handle.reset(h);
    }
    EXPECT_TRUE(handle->dead());
}

TEST(ScanhostDeviceHandles, EntireChainReplacesTheList)
{
    std::vector<SimPeerDevice> devs = {idcode_device(0x1001, 4)};
    TapCable c(devs);
    FakeConnection a;
    JTAG_SERVER_DEVICE *h = nullptr;
    JTAG_SERVER_BLOCKER *holder = nullptr;
    EXPECT_EQ(35, c.devices.open_entire_chain(&a, 1, "raw", 1, &h, &holder));
    ASSERT_EQ(0, c.lock_chain(&a, &holder));
    detected(c, devs);
    ASSERT_EQ(0, c.devices.open_device(&a, 1, 0, "dev", {}, &h, &holder));
    std::unique_ptr<JTAG_SERVER_DEVICE> dev(h);
    EXPECT_EQ(36, c.devices.open_entire_chain(&a, 2, "raw", 1, &h, &holder));
    EXPECT_EQ(dev.get(), holder);
    dev.reset();
    for (uint32_t type : {0u, 2u, 3u, 4u})
        EXPECT_EQ(51, c.devices.open_entire_chain(&a, 2, "raw", type, &h, &holder)) << type;
    uint32_t generation = c.scan_generation;
    ASSERT_EQ(0, c.devices.open_entire_chain(&a, 2, "raw", 1, &h, &holder));
    std::unique_ptr<JTAG_SERVER_DEVICE> raw(h);
    EXPECT_EQ(uint32_t(JTAG_SERVER_DEVICE::TYPE_RAW), h->type);
    EXPECT_EQ(1u, c.devices.size());
    EXPECT_EQ(generation + 1, c.scan_generation);
    EXPECT_TRUE(c.scanned && c.valid && !c.jtag_list);
    // Devices cannot be opened on the pseudo list.
    EXPECT_EQ(36, c.devices.open_device(&a, 3, 0, "dev", {}, &h, &holder));
    EXPECT_EQ(raw.get(), holder);
    // Locking a raw chain checks nothing it cannot know.
    c.unlock_chain(false);
    ASSERT_EQ(0, c.devices.lock_device(raw.get(), &holder));
    ASSERT_TRUE(c.flush(false));
    EXPECT_TRUE(c.valid);
}

TEST(ScanhostChainCheck, VerdictsOfTheIrCapture)
{
    std::vector<SimPeerDevice> devs = {idcode_device(0x1001, 4), idcode_device(0x2001, 3)};
    const struct {
        const char *what;
        int flip;          // clock of the check whose TDO reads inverted
        uint32_t capture1; // what device 1 captures
        bool valid;
    } cases[] = {
        {"sound chain", -1, 1, true},
        {"the 0 after the IR chain reads 1", 4 + 7, 1, false},
        {"a later 1 reads 0", 4 + 7 + 3, 1, false},
        {"a device captures ...11", -1, 3, false},
        {"a device captures 101", -1, 5, true},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        TapCable c(devs);
        detected(c, devs);
        c.tap.set_ir_capture(1, k.capture1);
        c.tap_state = TAP_UPDATE_IR;
        for (int i = 0; i < 6; ++i) // the TAP model to Update-IR as well
            c.tap.clock(i != 1 && i != 5 ? true : false, true);
        c.flip_at = k.flip;
        c.chain_check(true);
        EXPECT_TRUE(c.flush(false));
        EXPECT_EQ(k.valid, c.valid);
        EXPECT_TRUE(c.pending_ir.empty());
        if (k.valid) {
            EXPECT_EQ(k.capture1, c.devices[1].captured_ir);
        }
    }
    // A device whose capture check was turned off passes anything.
    TapCable c(devs);
    detected(c, devs);
    c.tap.set_ir_capture(0, 0);
    c.devices[0].capture_check = false;
    c.chain_check(true);
    EXPECT_TRUE(c.flush(false));
    EXPECT_TRUE(c.valid);
    // Unless forced the check waits a second.
    c.tap.set_ir_capture(1, 3);
    c.chain_check(false);
    EXPECT_TRUE(c.flush(false));
    EXPECT_TRUE(c.valid);
    c.next_check = plat_ticks() - 1;
    c.chain_check(false);
    EXPECT_TRUE(c.flush(false));
    EXPECT_FALSE(c.valid);
}

TEST(ScanhostChainCheck, StatusWatchFiresWhenTheCaptureChanges)
{
    std::vector<SimPeerDevice> devs = {idcode_device(0x1001, 4), idcode_device(0x2001, 3)};
    TapCable c(devs);
    FakeConnection a;
    JTAG_SERVER_DEVICE *h = nullptr;
    JTAG_SERVER_BLOCKER *holder = nullptr;
    ASSERT_EQ(0, c.lock_chain(&a, &holder));
    detected(c, devs);
    ASSERT_EQ(0, c.devices.open_device(&a, 0x1000005, 0, "watched", {}, &h, &holder));
    std::unique_ptr<JTAG_SERVER_DEVICE> handle(h);
    ASSERT_EQ(0, c.devices.open_device(&a, 0x1000006, 0, "slow", {}, &h, &holder));
    std::unique_ptr<JTAG_SERVER_DEVICE> slow(h);
    ASSERT_EQ(0, c.devices.set_status_watch(handle.get(), 0x4, 0x1, 200));
    ASSERT_EQ(0, c.devices.set_status_watch(slow.get(), 0x0, 0x0, 500));
    EXPECT_EQ(200u, c.ir_refresh_period);
    uint32_t now = plat_ticks();
    // Nothing while the chain lock is held; the refresh time is not a
    // reason to wake either.
    EXPECT_FALSE(plat_tick_before(c.poll(now), now + 0x3FFF0000u));
    c.unlock_chain(false);
    c.tap_state = TAP_RESET;
    c.next_check = now - 1;
    uint32_t wake = c.poll(now);
    EXPECT_TRUE(c.valid);
    EXPECT_TRUE(a.lost.empty()); // 001 matches
    EXPECT_EQ(1u, c.devices[1].captured_ir);
    EXPECT_FALSE(plat_tick_before(wake, now + 199));
    EXPECT_FALSE(plat_tick_before(now + 0x10000, wake));
    // The captured word changes: the notice names the handle, the watch
    // ends and the period falls back to the other watch's.
    c.tap.set_ir_capture(1, 5);
    c.poll(c.next_ir_refresh);
    EXPECT_EQ(std::vector<uint32_t>({0x1000005}), a.lost);
    EXPECT_EQ(0u, handle->watch_period);
    EXPECT_EQ(500u, c.ir_refresh_period);
    EXPECT_TRUE(c.valid);
    // Locking a handle ends its watch.
    ASSERT_EQ(0, c.devices.lock_device(slow.get(), &holder));
    EXPECT_EQ(0u, c.ir_refresh_period);
    EXPECT_EQ(34, c.devices.set_status_watch(slow.get(), 0, 0, 10));
}

TEST(ScanhostDeviceHandles, WaitersWakeWhenTheDeviceLockGoes)
{
    std::vector<SimPeerDevice> devs = {idcode_device(0x1001, 4)};
    TapCable c(devs);
    FakeConnection a, b;
    JTAG_SERVER_DEVICE *h = nullptr;
    JTAG_SERVER_BLOCKER *holder = nullptr;
    ASSERT_EQ(0, c.lock_chain(&a, &holder));
    detected(c, devs);
    ASSERT_EQ(0, c.devices.open_device(&a, 1, 0, "d", {}, &h, &holder));
    std::unique_ptr<JTAG_SERVER_DEVICE> handle(h);
    c.unlock_chain(false);
    ASSERT_EQ(0, c.devices.lock_device(h, &holder));
    c.add_waiter(&b, 60000);
    uint32_t now = plat_ticks();
    c.poll(now);
    EXPECT_TRUE(b.resumed.empty());
    // A lock that moves on keeps the waiters waiting, and its place.
    ASSERT_TRUE(c.devices.unlock_device(h, true));
    c.poll(now);
    EXPECT_TRUE(b.resumed.empty());
    ASSERT_EQ(0, c.devices.lock_device(h, &holder, true));
    ASSERT_TRUE(c.devices.unlock_device(h, false));
    EXPECT_FALSE(c.devices.unlock_device(h, false));
    c.poll(now);
    EXPECT_EQ(std::vector<int>({1}), b.resumed);
    // b goes before the chain: a waiter left behind would be resumed by
    // the next test's poll (every test in one process) after it went.
    c.remove_waiter(&b);
}

// Locks go in the order they were asked for: a chain that comes free while
// clients wait goes to the first of them, and a request that comes before
// it took the chain (the pass of the server loop that wakes it) waits
// behind them instead of taking it (7 % of the grants among 16 clients went
// to such a newcomer).  A lock that moves keeps its place.
TEST(ScanhostDeviceHandles, LocksGoInTheOrderAskedFor)
{
    std::vector<SimPeerDevice> devs = {idcode_device(0x1001, 4)};
    TapCable c(devs);
    FakeConnection a, b, late;
    JTAG_SERVER_DEVICE *h = nullptr;
    JTAG_SERVER_BLOCKER *holder = nullptr;
    ASSERT_EQ(0, c.lock_chain(&a, &holder));
    detected(c, devs);
    ASSERT_EQ(0, c.devices.open_device(&a, 1, 0, "a", {}, &h, &holder));
    std::unique_ptr<JTAG_SERVER_DEVICE> handle(h);
    // b waits; a lets go; a newcomer (a itself, say) comes before b is
    // woken.
    holder = nullptr;
    EXPECT_EQ(36, c.lock_chain(&b, &holder));
    EXPECT_EQ(&a, holder);
    c.add_waiter(&b, 60000);
    c.unlock_chain(false);
    holder = nullptr;
    EXPECT_EQ(36, c.lock_chain(&late, &holder));
    EXPECT_EQ(nullptr, holder); // nobody holds it: it is promised
    EXPECT_EQ(36, c.devices.lock_device(h, &holder));
    EXPECT_EQ(0, c.lock_chain(&b, &holder)); // the first waiter's turn
    c.remove_waiter(&b);
    // A lock that moves while others wait keeps its place.
    c.add_waiter(&late, 60000);
    c.unlock_chain(true);
    EXPECT_EQ(0, c.lock_chain(&b, nullptr, true));
    c.unlock_chain(false);
    EXPECT_EQ(36, c.lock_chain(&b, &holder)); // late asked first
    EXPECT_EQ(0, c.lock_chain(&late, &holder));
    c.remove_waiter(&late);
    c.unlock_chain(false);
    EXPECT_EQ(0, c.devices.lock_device(h, &holder)); // nobody waits
    // A woken waiter that times out before it took the free chain: the
    // next one is woken in the next pass, not at a release that never
    // comes (until its own time-out).  The passes' clock is read on each
    // side of the waits' start, so that a slow machine moves no deadline
    // past a pass.
    const uint32_t before = plat_ticks();
    c.add_waiter(&b, 10);
    c.add_waiter(&late, 60000);
    const uint32_t after = plat_ticks();
    ASSERT_TRUE(c.devices.unlock_device(h, false));
    c.poll(before); // b is woken (FakeConnection takes nothing)
    EXPECT_EQ(std::vector<int>({1}), b.resumed);
    c.poll(after + 20); // b times out
    EXPECT_EQ(std::vector<int>({1, 2}), b.resumed);
    EXPECT_TRUE(late.resumed.empty());
    c.poll(after + 20);
    EXPECT_EQ(std::vector<int>({1}), late.resumed);
    c.remove_waiter(&late);
}

TEST(ScanhostChainCheck, TheIrOwnerMayCaptureAnythingBeforeBypass)
{
    std::vector<SimPeerDevice> devs = {idcode_device(0x1001, 4), idcode_device(0x2001, 3)};
    TapCable c(devs);
    detected(c, devs);
    c.tap.set_ir_capture(1, 7); // device 1 (IR at bit 4) reads all ones
    BITSTREAM ones(7, true);
    ASSERT_TRUE(c.goto_capture(true));
    c.shift_ir(ones, 4, nullptr);
    EXPECT_EQ(4, c.ir_owner);
    ASSERT_TRUE(c.flush(false));
    EXPECT_TRUE(c.valid); // its own record is excused
    // The next shift first passes BYPASS under the old owner's tag (still
    // excused); the new value's own record is not.
    ASSERT_TRUE(c.goto_capture(true));
    c.shift_ir(ones, -1, nullptr);
    EXPECT_EQ(-1, c.ir_owner);
    ASSERT_TRUE(c.flush(false));
    EXPECT_FALSE(c.valid);
    EXPECT_TRUE(c.pending_ir.empty());
    // Owner 0 needs no BYPASS pass: one record only.
    TapCable d(devs);
    detected(d, devs);
    ASSERT_TRUE(d.goto_capture(true));
    d.shift_ir(ones, 0, nullptr);
    ASSERT_TRUE(d.goto_capture(true));
    d.shift_ir(ones, -1, nullptr);
    EXPECT_EQ(2u, d.pending_ir.size());
    ASSERT_TRUE(d.flush(false));
    EXPECT_TRUE(d.valid);
}

// ------------------------------------------------------- device accesses

namespace {

// A detected chain with handles opened under the chain lock, which is then
// given up so that a handle can take the device lock.
struct AccessChain {
    explicit AccessChain(std::vector<SimPeerDevice> devs) : c(devs)
    {
        JTAG_SERVER_BLOCKER *holder = nullptr;
        EXPECT_EQ(0, c.lock_chain(&conn, &holder));
        detected(c, devs);
    }
    JTAG_SERVER_DEVICE *open(uint32_t client_device, const Claims &claims = {})
    {
        JTAG_SERVER_DEVICE *h = nullptr;
        JTAG_SERVER_BLOCKER *holder = nullptr;
        EXPECT_EQ(0,
                  c.devices.open_device(&conn, 0x1000000u + static_cast<uint32_t>(handles.size()),
                                        client_device, "h", claims, &h, &holder));
        handles.emplace_back(h);
        return h;
    }
    void lock(JTAG_SERVER_DEVICE *h)
    {
        JTAG_SERVER_BLOCKER *holder = nullptr;
        if (c.lock_holder)
            c.unlock_chain(false);
        ASSERT_EQ(0, c.devices.lock_device(h, &holder));
        ASSERT_TRUE(c.flush(false));
        c.tdo.clear();
    }
    TapCable c;
    FakeConnection conn;
    std::vector<std::unique_ptr<JTAG_SERVER_DEVICE>> handles;
};

} // namespace

TEST(ScanhostDeviceAccess, InstructionScansWithClaimsAndCaptures)
{
    std::vector<SimPeerDevice> devs = {idcode_device(0x1001, 4), idcode_device(0x2001, 3)};
    devs[0].ir_capture = 0x5;
    AccessChain t(devs);
    JTAG_SERVER_DEVICE *claimer = t.open(1, {{0x000, 5}}); // device 0, nearest TDO
    JTAG_SERVER_DEVICE *h = t.open(1);
    JTAG_SERVER_DEVICE *far = t.open(0);
    uint32_t out = 0;
    EXPECT_EQ(35, access_ir(*h, 6, &out));
    t.lock(h);
    EXPECT_EQ(50, access_ir(*h, 5, &out)); // another handle's claim
    ASSERT_EQ(0, access_ir(*h, 6, &out));
    EXPECT_EQ(5u, out);
    EXPECT_EQ(6u, t.c.tap.instruction(0));
    EXPECT_EQ(7u, t.c.tap.instruction(1)); // BYPASS
    EXPECT_EQ(1u, h->ir_count);
    EXPECT_EQ(TAP_UPDATE_IR, h->last_state);
    EXPECT_EQ(TAP_UPDATE_IR, t.c.tap.state());

    // Several devices in one scan: the captured word of each.
    std::vector<uint32_t> words;
    EXPECT_EQ(45, access_ir_multiple(*h, {h, far}, {3}, &words));
    EXPECT_EQ(50, access_ir_multiple(*h, {h, far}, {5, 2}, &words));
    ASSERT_EQ(0, access_ir_multiple(*h, {h, far}, {3, 2}, &words));
    EXPECT_EQ(std::vector<uint32_t>({5, 1}), words);
    EXPECT_EQ(3u, t.c.tap.instruction(0));
    EXPECT_EQ(2u, t.c.tap.instruction(1));
    EXPECT_EQ(2u, h->ir_count);

    // A failed cable answers 87 and leaves no read pending.
    t.c.fail = true;
    EXPECT_EQ(87, access_ir(*h, 6, &out));
    EXPECT_FALSE(t.c.valid);
    EXPECT_EQ(0u, t.c.capture_outstanding());
    EXPECT_EQ(87, access_ir(*h, 6, nullptr));
    (void)claimer;
}

TEST(ScanhostDeviceAccess, IrOwnerZeroSkipsBypassUntilTheChainCheck)
{
    std::vector<SimPeerDevice> devs = {idcode_device(0x1001, 4), idcode_device(0x2001, 3)};
    AccessChain t(devs);
    t.c.devices[0].features = 0x2; // IR position 0
    JTAG_SERVER_DEVICE *h = t.open(1);
    t.lock(h);
    const struct {
        uint32_t instruction;
        int tag;
    } owners[] = {{12, 0}, {14, 0}, {13, -1}, {6, -1}};
    for (const auto &k : owners) {
        ASSERT_EQ(0, access_ir(*h, k.instruction, nullptr));
        EXPECT_EQ(k.tag, h->ir_tag) << k.instruction;
        EXPECT_EQ(k.tag, t.c.ir_owner) << k.instruction;
        ASSERT_TRUE(t.c.flush(false));
    }
    ASSERT_EQ(0, access_ir(*h, 12, nullptr));
    ASSERT_TRUE(t.c.flush(false));
    // The next instruction goes straight in: one scan, one record.
    ASSERT_EQ(0, access_ir(*h, 6, nullptr));
    EXPECT_EQ(1u, t.c.pending_ir.size());
    ASSERT_TRUE(t.c.flush(false));
    // The chain check passes BYPASS before its probe.
    ASSERT_EQ(0, access_ir(*h, 12, nullptr));
    ASSERT_TRUE(t.c.flush(false));
    t.c.chain_check(true);
    EXPECT_EQ(2u, t.c.pending_ir.size());
    EXPECT_EQ(-1, t.c.ir_owner);
    ASSERT_TRUE(t.c.flush(false));
    EXPECT_TRUE(t.c.valid);
    // Without feature bit 1 the same instruction owns nothing.
    t.c.devices[0].features = 0;
    ASSERT_EQ(0, access_ir(*h, 12, nullptr));
    EXPECT_EQ(-1, h->ir_tag);
}

TEST(ScanhostDeviceAccess, IdleClocksResetDelayAndPins)
{
    std::vector<SimPeerDevice> devs = {idcode_device(0x1001, 4), idcode_device(0x2001, 3)};
    AccessChain t(devs);
    JTAG_SERVER_DEVICE *h = t.open(1);
    JTAG_SERVER_DEVICE *other = t.open(0);
    EXPECT_EQ(45, run_test_idle(*h, 0));
    EXPECT_EQ(35, run_test_idle(*h, 4));
    t.lock(h);
    EXPECT_EQ(48, run_test_idle(*h, 4)); // no instruction yet
    ASSERT_EQ(0, access_ir(*h, 6, nullptr));
    BITSTREAM in(9, true);
    dr_scan(t.c, in, nullptr);
    ASSERT_TRUE(t.c.flush(false));
    t.c.tdo.clear();
    // From Update-DR the move to Idle is one of the clocks; the IR still
    // holds the instruction, so nothing else is shifted.
    const struct {
        uint8_t from;
        uint32_t count;
        size_t clocks;
    } runs[] = {{TAP_UPDATE_DR, 5, 5}, {TAP_IDLE, 3, 3}};
    for (const auto &r : runs) {
        ASSERT_EQ(r.from, t.c.tap_state);
        ASSERT_EQ(0, run_test_idle(*h, r.count));
        EXPECT_EQ(r.clocks, t.c.tdo.size()) << int(r.from);
        EXPECT_EQ(TAP_IDLE, t.c.tap.state());
        EXPECT_EQ(TAP_IDLE, h->last_state);
        ASSERT_TRUE(t.c.flush(false));
        t.c.tdo.clear();
    }
    // Out of Select-DR the way to Idle runs through Capture-IR and the IR
    // shifted again: 2 + (7 + 2) clocks to Update-IR, one into Idle, and
    // the one clock left.
    t.c.tap_step(true);
    ASSERT_TRUE(t.c.flush(false));
    t.c.tdo.clear();
    ASSERT_EQ(0, run_test_idle(*h, 2));
    EXPECT_EQ(13u, t.c.tdo.size());
    EXPECT_EQ(TAP_IDLE, t.c.tap.state());
    EXPECT_EQ(6u, t.c.tap.instruction(0));
    ASSERT_TRUE(t.c.flush(false));
    EXPECT_TRUE(t.c.valid);
    // Another instruction in the IR is put back first.
    t.c.tap_step(true); // Select-DR
    ASSERT_TRUE(t.c.goto_capture(true));
    t.c.shift_ir(BITSTREAM(7, true), -1, nullptr);
    ASSERT_EQ(0, run_test_idle(*h, 1));
    EXPECT_EQ(6u, t.c.tap.instruction(0));
    EXPECT_EQ(TAP_IDLE, t.c.tap.state());
    ASSERT_TRUE(t.c.flush(false));

    // Pins: a device handle may move only the two free pins.
    uint32_t flags = 3;
    EXPECT_EQ(45, access_device_pins(*h, 0x01, 0x01, &flags));
    t.c.pin_log.clear();
    ASSERT_EQ(0, access_device_pins(*h, 0x08, 0x08, &flags));
    ASSERT_EQ(1u, t.c.pin_log.size());
    EXPECT_EQ(0x08u, t.c.pin_log[0] & 0x08);
    EXPECT_EQ(0, delay_device(*h, 0));
    EXPECT_EQ(0, delay_device(*h, 10));

    // Reset needs the chain to itself.
    EXPECT_EQ(36, reset_device_tap(*h));
    EXPECT_EQ(TAP_IDLE, t.c.tap_state);
    t.handles.erase(std::find_if(t.handles.begin(), t.handles.end(),
                                 [other](const auto &p) { return p.get() == other; }));
    ASSERT_EQ(0, reset_device_tap(*h));
    ASSERT_TRUE(t.c.flush(false));
    EXPECT_EQ(TAP_RESET, t.c.tap.state());
    EXPECT_EQ(TAP_RESET, h->last_state);
    EXPECT_EQ(-1, t.c.ir_owner);
    h->locked = false;
    t.c.devices.device_lock_holder = nullptr;
    EXPECT_EQ(35, reset_device_tap(*h));
    EXPECT_EQ(35, delay_device(*h, 10));
}

// ------------------------------------------------------ data accesses

namespace {

const uint32_t SEL = 8, DATA = 2;

// Device 0 (nearest TDO) has a 3-bit register under DATA; device 1 a
// 4-bit selector register under SEL and a 3-bit one under DATA.
std::vector<SimPeerDevice> dr_devices()
{
    std::vector<SimPeerDevice> devs = {idcode_device(0x1001, 4), idcode_device(0x2001, 4)};
    devs[0].registers.push_back({DATA, SimPeerRegister::LOOPBACK, 3, 0});
    devs[1].registers.push_back({SEL, SimPeerRegister::LOOPBACK, 4, 0});
    devs[1].registers.push_back({DATA, SimPeerRegister::LOOPBACK, 3, 0});
    return devs;
}

BITSTREAM empty_read(uint32_t bits)
{
    BITSTREAM s(bits);
    s.producer_pos = 0;
    return s;
}

// A whole-register write of value, reading the register's old content.
DR_ACCESS whole(uint32_t length, BITSTREAM &write, BITSTREAM &read)
{
    DR_ACCESS a;
    a.length = a.write_length = a.read_length = length;
    a.write = &write;
    a.read = &read;
    return a;
}

} // namespace

TEST(ScanhostDrAccess, RefusalsAndTheEmptyRegister)
{
    AccessChain t(dr_devices());
    JTAG_SERVER_DEVICE *h = t.open(0); // client device 0 is far from TDO
    DR_ACCESS none;
    EXPECT_EQ(35, access_dr(*h, none));
    t.lock(h);
    EXPECT_EQ(48, access_dr(*h, none)); // no instruction yet
    ASSERT_EQ(0, access_ir(*h, DATA, nullptr));
    ASSERT_TRUE(t.c.flush(false));
    t.c.tdo.clear();
    // Windows outside the register or its streams.
    BITSTREAM w(3), r = empty_read(3);
    DR_ACCESS bad = whole(3, w, r);
    bad.write_offset = 1;
    EXPECT_EQ(45, access_dr(*h, bad));
    bad = whole(3, w, r);
    bad.read_stream_offset = 1;
    EXPECT_EQ(45, access_dr(*h, bad));
    EXPECT_TRUE(t.c.tdo.empty());
    // No bits: Capture-DR, Exit1-DR, Update-DR and nothing shifted.
    h->last_state = TAP_IDLE;
    ASSERT_EQ(0, access_dr(*h, none));
    EXPECT_EQ(4u, t.c.tdo.size());
    EXPECT_EQ(TAP_UPDATE_DR, t.c.tap.state());
    EXPECT_EQ(TAP_UPDATE_DR, h->last_state);
    ASSERT_TRUE(t.c.flush(false));
    t.c.valid = false;
    EXPECT_EQ(87, access_dr(*h, none));
}

TEST(ScanhostDrAccess, ReadsAndWritesOneDeviceOfTwo)
{
    AccessChain t(dr_devices());
    JTAG_SERVER_DEVICE *far = t.open(0);
    JTAG_SERVER_DEVICE *near = t.open(1);
    t.lock(far);
    ASSERT_EQ(0, access_ir(*far, DATA, nullptr));
    BITSTREAM w = BITSTREAM::of_value(3, 0x5), r = empty_read(3);
    ASSERT_EQ(0, access_dr(*far, whole(3, w, r)));
    ASSERT_TRUE(t.c.flush(true));
    EXPECT_EQ(0u, r.get_bits(0, 3));
    // One bit written in the middle; the others keep their contents.
    BITSTREAM one = BITSTREAM::of_value(1, 0), back = empty_read(3);
    DR_ACCESS a;
    a.length = 3;
    a.write_offset = 1;
    a.write_length = 1;
    a.write = &one;
    a.read_length = 3;
    a.read = &r;
    r = empty_read(3);
    ASSERT_EQ(0, access_dr(*far, a));
    ASSERT_TRUE(t.c.flush(true));
    EXPECT_EQ(0x5u, r.get_bits(0, 3));
    BITSTREAM w2 = BITSTREAM::of_value(3, 0x6);
    ASSERT_EQ(0, access_dr(*far, whole(3, w2, back)));
    ASSERT_TRUE(t.c.flush(true));
    EXPECT_EQ(0x5u, back.get_bits(0, 3));
    EXPECT_EQ(TAP_UPDATE_DR, far->last_state);
    // The near device's register was never touched.
    std::vector<uint8_t> untouched(3, 0);
    EXPECT_EQ(untouched, t.c.tap.loopback(0, DATA));

    // A write stream that runs dry is cut and answered 127.
    CountingStream dry(3);
    dry.producer_pos = 1;
    BITSTREAM lost = empty_read(3);
    EXPECT_EQ(127, access_dr(*far, whole(3, dry, lost)));
    ASSERT_TRUE(t.c.flush(true));
    EXPECT_EQ(TAP_UPDATE_DR, t.c.tap.state());
    EXPECT_TRUE(t.c.valid);
    (void)near;
}

TEST(ScanhostDrAccess, SelectorValueIsWrittenWholeAndPutBack)
{
    AccessChain t(dr_devices());
    JTAG_SERVER_DEVICE *h = t.open(0, {{0x300, SEL}, {0x400, DATA}});
    t.lock(h);
    // What another client's selector write leaves: SEL in the IR, value
    // in the selector register and the record.
    auto raw_selector = [&t](BITSTREAM &write, BITSTREAM *read) {
        BITSTREAM ir(t.c.total_ir_length, true);
        ir.set_bits(static_cast<uint32_t>(t.c.devices[1].ir_position), SEL, 4);
        ASSERT_TRUE(t.c.goto_capture(true));
        t.c.shift_ir(ir, -1, nullptr);
        ASSERT_TRUE(t.c.goto_capture(false));
        CHAIN_SCAN s;
        s.write_length = 4;
        s.write = &write;
        s.read_length = read ? 4 : 0;
        s.read = read;
        ASSERT_TRUE(device_dr_scan(t.c, 1, 4, s));
        t.c.devices[1].selector.assign(write);
        ASSERT_TRUE(t.c.flush(true));
    };

    ASSERT_EQ(0, access_ir(*h, SEL, nullptr));
    ASSERT_EQ(1u, h->claim_flags);
    BITSTREAM three = BITSTREAM::of_value(3, 0x5), r = empty_read(4);
    DR_ACCESS part;
    part.length = 4;
    part.write_length = 3;
    part.write = &three;
    EXPECT_EQ(45, access_dr(*h, part)); // 3 bits of a 4-bit selector
    BITSTREAM value = BITSTREAM::of_value(4, 0xA);
    ASSERT_EQ(0, access_dr(*h, whole(4, value, r)));
    ASSERT_TRUE(t.c.flush(true));
    EXPECT_TRUE(h->selector_value.equals(value));
    EXPECT_TRUE(t.c.devices[1].selector.equals(value));

    // An instruction that needs the selector: while the record matches,
    // only that instruction goes in before the data scan.
    ASSERT_EQ(0, access_ir(*h, DATA, nullptr));
    ASSERT_EQ(2u, h->claim_flags);
    ASSERT_TRUE(t.c.flush(true));
    BITSTREAM d = BITSTREAM::of_value(3, 0x3), dr = empty_read(3);
    ASSERT_EQ(0, access_dr(*h, whole(3, d, dr)));
    EXPECT_TRUE(t.c.pending_ir.empty());
    ASSERT_TRUE(t.c.flush(true));

    // Once the selector holds another value, the access writes the
    // handle's value back first, then its own instruction.
    BITSTREAM zero(4);
    raw_selector(zero, nullptr);
    ASSERT_EQ(0, access_dr(*h, whole(3, d, dr)));
    EXPECT_EQ(2u, t.c.pending_ir.size());
    ASSERT_TRUE(t.c.flush(true));
    EXPECT_EQ(DATA, t.c.tap.instruction(1));
    EXPECT_EQ(0x3u, dr.get_bits(0, 3));
    EXPECT_TRUE(t.c.devices[1].selector.equals(value));
    BITSTREAM old = empty_read(4);
    raw_selector(zero, &old);
    EXPECT_EQ(0xAu, old.get_bits(0, 4));
}

TEST(ScanhostDrAccess, SeveralDevicesInOneScan)
{
    AccessChain t(dr_devices());
    JTAG_SERVER_DEVICE *far = t.open(0);
    JTAG_SERVER_DEVICE *near = t.open(1);
    t.lock(near);
    ASSERT_EQ(0, access_ir_multiple(*near, {near, far}, {DATA, DATA}, nullptr));
    BITSTREAM wn = BITSTREAM::of_value(3, 0x1), wf = BITSTREAM::of_value(3, 0x6);
    BITSTREAM rn = empty_read(3), rf = empty_read(3), big = empty_read(4);
    auto parts = [&](BITSTREAM *read_far) {
        return std::vector<DR_MULTIPLE_PART>{{near, 3, 0, &wn, 0, &rn},
                                             {far, 3, 0, &wf, 0, read_far}};
    };
    const struct {
        std::vector<DR_MULTIPLE_PART> parts;
        uint8_t status;
    } refused[] = {
        {{{far, 3, 0, &wf, 0, &rf}, {near, 3, 0, &wn, 0, &rn}}, 45}, // not in chain order
        {{{near, 3, 0, &wn, 0, &rn}}, 48},                           // IR count is 2
        {{{near, 0, 0, nullptr, 0, nullptr}, {far, 3, 0, &wf, 0, &rf}}, 45},
        {parts(&big), 45}, // read window past the register
    };
    for (const auto &k : refused)
        EXPECT_EQ(k.status, access_dr_multiple(*near, k.parts, 0));
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(0, access_dr_multiple(*near, parts(&rf), 0));
        ASSERT_TRUE(t.c.flush(true));
        EXPECT_EQ(pass ? 0x1u : 0u, rn.get_bits(0, 3));
        EXPECT_EQ(pass ? 0x6u : 0u, rf.get_bits(0, 3));
        rn = empty_read(3);
        rf = empty_read(3);
    }
    EXPECT_EQ(TAP_UPDATE_DR, near->last_state);
    // A scan paused in Pause-DR and continued from there.
    ASSERT_EQ(0, access_dr_multiple(*near, parts(&rf), SCAN_PAUSE));
    EXPECT_EQ(TAP_PAUSE_DR, near->last_state);
    EXPECT_EQ(TAP_PAUSE_DR, t.c.tap_state);
    ASSERT_EQ(0, access_dr_multiple(*near, parts(&rf), SCAN_CONTINUE));
    ASSERT_TRUE(t.c.flush(true));
    EXPECT_EQ(TAP_UPDATE_DR, t.c.tap.state());
    EXPECT_EQ(46, access_dr_multiple(*near, parts(&rf), SCAN_CONTINUE));
}

// ------------------------------------------------- repeated accesses

namespace {

const uint32_t COUNT = 3;

// Two devices whose counter register (32 bits under COUNT) captures one
// more on every Capture-DR.
std::vector<SimPeerDevice> counter_devices()
{
    std::vector<SimPeerDevice> devs = {idcode_device(0x1001, 4), idcode_device(0x2001, 4)};
    for (SimPeerDevice &d : devs)
        d.registers.push_back({COUNT, SimPeerRegister::COUNTER, 32, 0});
    return devs;
}

struct Check {
    BITSTREAM mask, expected, guard_mask, guard_value;
    DR_CHECK of(uint32_t timeout_ms) const
    {
        return {&mask, &expected, &guard_mask, &guard_value, timeout_ms};
    }
};

Check check(uint32_t mask, uint32_t expected, uint32_t guard_mask = 0, uint32_t guard = 0)
{
    return {BITSTREAM::of_value(32, mask), BITSTREAM::of_value(32, expected),
            BITSTREAM::of_value(32, guard_mask), BITSTREAM::of_value(32, guard)};
}

} // namespace

TEST(ScanhostDrRepeat, CountsUntilMatchGuardOrTimeOut)
{
    AccessChain t(counter_devices());
    JTAG_SERVER_DEVICE *h = t.open(1); // device 0, nearest TDO
    BITSTREAM read = empty_read(32);
    const Check until3 = check(0xFF, 3);
    EXPECT_EQ(35, access_dr_repeat(*h, 32, 0, 0, nullptr, 0, &read, 0, until3.of(1000)));
    t.lock(h);
    ASSERT_EQ(0, access_ir(*h, COUNT, nullptr));
    BITSTREAM short_read = empty_read(8);
    EXPECT_EQ(45, access_dr_repeat(*h, 0, 0, 0, nullptr, 0, &read, 0, until3.of(1000)));
    EXPECT_EQ(126, access_dr_repeat(*h, 32, 0, 0, nullptr, 0, &short_read, 0, until3.of(1000)));
    EXPECT_EQ(126, access_dr_repeat(*h, 32, 0, 0, nullptr, 1, &read, 0, until3.of(1000)));

    // Captures 0, 1, 2, 3: four attempts, each announced to the chain-lock
    // holder.
    t.c.lock_holder = &t.conn;
    ASSERT_EQ(0, access_dr_repeat(*h, 32, 0, 0, nullptr, 0, &read, 0, until3.of(10000)));
    EXPECT_EQ(3u, read.get_bits(0, 32));
    EXPECT_EQ(4u, t.conn.waits);
    EXPECT_EQ(TAP_UPDATE_DR, h->last_state);
    // A guard on the high bits stops the count at 16, before 100.
    const Check guarded = check(0xFFFFFFFF, 100, 0xFFFFFFF0, 0);
    EXPECT_EQ(1, access_dr_repeat(*h, 32, 0, 0, nullptr, 0, &read, 0, guarded.of(10000)));
    EXPECT_EQ(16u, read.get_bits(0, 32));
    // A time-out of 0 is exactly one attempt, without a notice; the
    // temporary read stream stands in for a missing one.
    const Check never = check(0xFFFFFFFF, 0xFFFFFFFF);
    t.conn.waits = 0;
    EXPECT_EQ(2, access_dr_repeat(*h, 32, 0, 0, nullptr, 0, nullptr, 0, never.of(0)));
    EXPECT_EQ(0u, t.conn.waits);
    EXPECT_EQ(2, access_dr_repeat(*h, 32, 0, 0, nullptr, 0, &read, 0, never.of(0)));
    EXPECT_EQ(18u, read.get_bits(0, 32));
    // A short time-out keeps trying until it has passed.
    EXPECT_EQ(2, access_dr_repeat(*h, 32, 0, 0, nullptr, 0, &read, 0, never.of(20)));
    EXPECT_GT(read.get_bits(0, 32), 19u);
    t.c.lock_holder = nullptr;
    // A cable failure ends the repetition.
    t.c.fail = true;
    EXPECT_EQ(87, access_dr_repeat(*h, 32, 0, 0, nullptr, 0, &read, 0, never.of(1000)));
    EXPECT_FALSE(t.c.valid);
}

TEST(ScanhostDrRepeat, MultipleFormChecksEveryDevice)
{
    AccessChain t(counter_devices());
    JTAG_SERVER_DEVICE *near = t.open(1);
    JTAG_SERVER_DEVICE *far = t.open(0);
    t.lock(near);
    ASSERT_EQ(0, access_ir_multiple(*near, {near, far}, {COUNT, COUNT}, nullptr));
    BITSTREAM rn = empty_read(32), rf = empty_read(32);
    std::vector<DR_MULTIPLE_PART> parts = {{near, 32, 0, nullptr, 0, &rn},
                                           {far, 32, 0, nullptr, 0, &rf}};
    std::vector<DR_MULTIPLE_PART> unread = {{near, 32, 0, nullptr, 0, &rn},
                                            {far, 32, 0, nullptr, 0, nullptr}};
    const Check until2 = check(0xF, 2);
    EXPECT_EQ(45, access_dr_repeat_multiple(*near, unread, 0, until2.of(1000)));
    t.c.lock_holder = &t.conn;
    // Pause and continue flags do not apply: every attempt is whole.
    ASSERT_EQ(0,
              access_dr_repeat_multiple(*near, parts, SCAN_PAUSE | SCAN_CONTINUE, until2.of(1000)));
    EXPECT_EQ(2u, rn.get_bits(0, 32));
    EXPECT_EQ(2u, rf.get_bits(0, 32));
    EXPECT_EQ(0u, t.conn.waits);
    EXPECT_EQ(TAP_UPDATE_DR, t.c.tap.state());
    EXPECT_EQ(TAP_UPDATE_DR, near->last_state);
    const Check guarded = check(0xFFFFFFFF, 100, 0xFFFFFFFC, 0);
    EXPECT_EQ(1, access_dr_repeat_multiple(*near, parts, 0, guarded.of(1000)));
    EXPECT_EQ(4u, rn.get_bits(0, 32));
    const Check never = check(0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_EQ(2, access_dr_repeat_multiple(*near, parts, 0, never.of(0)));
    EXPECT_EQ(5u, rf.get_bits(0, 32));
    t.c.lock_holder = nullptr;
}

// ----------------------------------------------------------- sequences

namespace {

BITSTREAM bits(const std::string &text)
{
    BITSTREAM s(static_cast<uint32_t>(text.size()));
    for (size_t i = 0; i < text.size(); ++i)
        s.set_bits(static_cast<uint32_t>(i), text[i] == '1', 1);
    return s;
}

std::string text_of(const BITSTREAM &s)
{
    std::string out;
    for (uint32_t i = 0; i < s.length(); ++i)
        out += s.get_bits(i, 1) ? '1' : '0';
    return out;
}

std::string sent_tms(const TapCable &c)
{
    std::string out;
    for (const auto &b : c.sent)
        out += b.first ? '1' : '0';
    return out;
}

} // namespace

TEST(ScanhostAnySequence, ReplaysOneRegisterOfTwoDevicesBitExactly)
{
    AccessChain t(dr_devices());
    JTAG_SERVER_DEVICE *h = t.open(1); // device 0, nearest TDO
    t.lock(h);
    ASSERT_EQ(0, access_ir(*h, DATA, nullptr));
    BITSTREAM w = BITSTREAM::of_value(3, 0x5), r = empty_read(3);
    ASSERT_EQ(0, access_dr(*h, whole(3, w, r)));
    ASSERT_EQ(0, run_test_idle(*h, 1));
    ASSERT_TRUE(t.c.flush(true));
    t.c.sent.clear();
    t.c.tdo.clear();

    // Select-DR, Capture-DR, Shift-DR, three bits (0x3), Update-DR.
    BITSTREAM tms = bits("1000011"), tdi = bits("1111101"), tdo = empty_read(7);
    ASSERT_EQ(0, any_sequence(*h, tms, tdi, &tdo));
    // In Shift-DR the three client bits with TMS 0, then one bypass bit
    // with TMS 1.
    EXPECT_EQ("10000011", sent_tms(t.c));
    ASSERT_EQ(8u, t.c.sent.size());
    std::string written;
    for (size_t i = 3; i < 6; ++i)
        written += t.c.sent[i].second ? '1' : '0';
    EXPECT_EQ("110", written);
    EXPECT_TRUE(t.c.sent[6].second);
    // The register's captured bits (0x5) at the client's own indexes.
    EXPECT_EQ("1111011", text_of(tdo));
    EXPECT_EQ(7u, tdo.producer_pos);
    EXPECT_EQ(TAP_UPDATE_DR, h->last_state);
    EXPECT_EQ(TAP_UPDATE_DR, t.c.tap.state());
    ASSERT_EQ(0, access_dr(*h, whole(3, w, r)));
    ASSERT_TRUE(t.c.flush(true));
    EXPECT_EQ(0x3u, r.get_bits(0, 3));

    // Another instruction in the IR is put back first, and the TAP brought
    // from Update-IR to where the handle left it.
    ASSERT_EQ(0, run_test_idle(*h, 1));
    ASSERT_TRUE(t.c.goto_capture(true));
    t.c.shift_ir(BITSTREAM(8, true), -1, nullptr);
    ASSERT_TRUE(t.c.flush(true));
    t.c.sent.clear();
    BITSTREAM again = empty_read(7);
    ASSERT_EQ(0, any_sequence(*h, tms, tdi, &again));
    EXPECT_EQ(DATA, t.c.tap.instruction(0));
    const std::string replayed = sent_tms(t.c);
    ASSERT_GT(replayed.size(), 9u);
    EXPECT_EQ("010000011", replayed.substr(replayed.size() - 9));
    EXPECT_EQ("1111011", text_of(again)); // the 0x5 the check wrote back

    // An instruction given by the sequence becomes the handle's own.
    BITSTREAM ir_tms = bits("1100"
                            "0001"
                            "1"),
              ir_tdi = bits("1111"
                            "0110"
                            "1");
    ASSERT_EQ(0, any_sequence(*h, ir_tms, ir_tdi, nullptr));
    ASSERT_TRUE(t.c.flush(true));
    EXPECT_EQ(6u, t.c.tap.instruction(0));
    EXPECT_EQ(0xFu, t.c.tap.instruction(1)); // BYPASS
    EXPECT_EQ(1u, h->ir_count);
    EXPECT_EQ(TAP_UPDATE_IR, h->last_state);
    EXPECT_TRUE(t.c.valid);
}

TEST(ScanhostAnySequence, WalkRefusalsAndTheRawChain)
{
    AccessChain t(dr_devices());
    JTAG_SERVER_DEVICE *h = t.open(1);
    t.lock(h);
    ASSERT_EQ(0, access_ir(*h, DATA, nullptr));
    ASSERT_EQ(0, run_test_idle(*h, 1));
    const struct {
        const char *tms;
        uint8_t status;
    } walks[] = {
        {"11111", 49},    // through Test-Logic-Reset
        {"10010", 49},    // Exit1-DR into Pause-DR
        {"1101", 49},     // Capture-IR left with TMS 1
        {"11000011", 49}, // an IR stretch of 3 bits, the IR has 4
        {"10", 49},       // ends in Capture-DR
        {"1011", 0},      // Capture-DR straight to Update-DR
    };
    for (const auto &k : walks) {
        BITSTREAM tms = bits(k.tms), tdi(tms.length(), true);
        t.c.sent.clear();
        EXPECT_EQ(k.status, any_sequence(*h, tms, tdi, nullptr)) << k.tms;
        if (k.status) {
            EXPECT_TRUE(t.c.sent.empty()) << k.tms;
        }
    }
    BITSTREAM one = bits("0"), two(2);
    EXPECT_EQ(45, any_sequence(*h, one, two, nullptr));
    // Right after a reset the walk starts in Test-Logic-Reset.
    ASSERT_EQ(0, reset_device_tap(*h));
    BITSTREAM idle = bits("0"), idle_tdi = bits("1");
    EXPECT_EQ(49, any_sequence(*h, idle, idle_tdi, nullptr));
    ASSERT_TRUE(t.c.flush(true));

    // A raw chain handle plays the same sequence unchanged.
    AccessChain raw_chain({});
    JTAG_SERVER_DEVICE *raw = nullptr;
    JTAG_SERVER_BLOCKER *holder = nullptr;
    ASSERT_EQ(0,
              raw_chain.c.devices.open_entire_chain(&raw_chain.conn, 7, "raw", 1, &raw, &holder));
    raw_chain.handles.emplace_back(raw);
    raw_chain.lock(raw);
    BITSTREAM tms = bits("111110"), tdi = bits("101010"), tdo = empty_read(6);
    ASSERT_EQ(0, any_sequence(*raw, tms, tdi, &tdo));
    EXPECT_EQ("111110", sent_tms(raw_chain.c));
    EXPECT_EQ(TAP_IDLE, raw->last_state);
    EXPECT_EQ(TAP_IDLE, raw_chain.c.tap.state());
    ASSERT_TRUE(raw_chain.c.flush(true));
    EXPECT_EQ(6u, tdo.producer_pos);
}

// ------------------------------------------------------------ DR polls

namespace {

// Writes value into the 3-bit DATA register of device 0 through h, then
// leaves BYPASS in its IR so that a poll must restore DATA; the chain is
// free again afterwards.
void write_data(AccessChain &t, JTAG_SERVER_DEVICE *h, uint32_t value)
{
    t.lock(h);
    ASSERT_EQ(0, access_ir(*h, DATA, nullptr));
    BITSTREAM w = BITSTREAM::of_value(3, value), r = empty_read(3);
    ASSERT_EQ(0, access_dr(*h, whole(3, w, r)));
    ASSERT_EQ(0, access_ir(*h, 0xF, nullptr));
    ASSERT_TRUE(t.c.devices.unlock_device(h, false));
    ASSERT_TRUE(t.c.flush(true));
}

// A poll of the whole DATA register of device 0 expecting value.
uint8_t poll_data(AccessChain &t, JTAG_SERVER_DEVICE *h, uint32_t mask, uint32_t value,
                  uint32_t period = 50)
{
    BITSTREAM m = BITSTREAM::of_value(3, mask), e = BITSTREAM::of_value(3, value);
    return t.c.devices.set_dr_poll(h, 3, 0, 0, nullptr, 0, &m, &e, period);
}

// One pass of the chain poll at the handle's deadline.
void poll_at(AccessChain &t, JTAG_SERVER_DEVICE *h)
{
    t.c.next_check = h->dr_poll.deadline + 1000; // the chain check is not what is tested
    t.c.poll(h->dr_poll.deadline);
}

} // namespace

TEST(ScanhostDrPoll, NoticeOnlyWhenTheMaskedRegisterChanges)
{
    AccessChain t(dr_devices());
    JTAG_SERVER_DEVICE *polled = t.open(1); // device 0, nearest TDO
    JTAG_SERVER_DEVICE *writer = t.open(1);
    write_data(t, writer, 0x5);
    t.lock(polled);
    ASSERT_EQ(0, access_ir(*polled, DATA, nullptr));
    EXPECT_EQ(34, poll_data(t, polled, 0x7, 0x5));
    ASSERT_TRUE(t.c.devices.unlock_device(polled, false));
    write_data(t, writer, 0x5); // BYPASS again in device 0

    // Only the span of the mask's set bits is read; the expected value
    // moves with it.
    const struct {
        uint32_t bits;
        std::vector<uint32_t> set; // mask bits, also set in expected
        uint32_t length, offset;
    } spans[] = {
        {40, {33, 35}, 3, 33},
        {40, {0, 39}, 40, 0},
        {64, {31, 32}, 2, 31},
    };
    for (const auto &k : spans) {
        BITSTREAM m(k.bits), e(k.bits);
        for (uint32_t b : k.set)
            m.set_bits(b, 1, 1), e.set_bits(b, 1, 1);
        ASSERT_EQ(0, t.c.devices.set_dr_poll(polled, 64, 0, 0, nullptr, 0, &m, &e, 50));
        EXPECT_EQ(k.length, polled->dr_poll.mask.length()) << k.bits;
        EXPECT_EQ(k.offset, polled->dr_poll.read_offset) << k.bits;
        EXPECT_TRUE(polled->dr_poll.mask.equals(polled->dr_poll.expected)) << k.bits;
        EXPECT_EQ(1u, polled->dr_poll.mask.get_bits(k.length - 1, 1)) << k.bits;
    }
    // The mask 010 shrinks to one bit read at offset 1.
    ASSERT_EQ(0, poll_data(t, polled, 0x2, 0x0));
    EXPECT_EQ(1u, polled->dr_poll.mask.length());
    EXPECT_EQ(1u, polled->dr_poll.read_offset);
    EXPECT_EQ(std::vector<JTAG_SERVER_DEVICE *>({polled}), t.c.devices.polled);
    // The chain wakes for the deadline, and nothing runs before it.
    const uint32_t deadline = polled->dr_poll.deadline;
    t.c.sent.clear();
    t.c.next_check = deadline + 1000;
    EXPECT_FALSE(plat_tick_before(deadline, t.c.poll(deadline - 200)));
    EXPECT_TRUE(t.c.sent.empty());

    // Due: the instruction is restored, the register read and kept; the
    // register stays equal, so the poll goes on with a new deadline.
    poll_at(t, polled);
    EXPECT_EQ(DATA, t.c.tap.instruction(0));
    EXPECT_EQ(std::vector<uint8_t>({1, 0, 1}), t.c.tap.loopback(0, DATA));
    EXPECT_TRUE(t.conn.changed.empty());
    EXPECT_NE(deadline, polled->dr_poll.deadline);
    EXPECT_EQ(1u, t.c.devices.polled.size());
    EXPECT_TRUE(t.c.valid);

    // A change outside the mask goes unnoticed; one inside it is told once
    // and ends the poll.
    write_data(t, writer, 0x4);
    poll_at(t, polled);
    EXPECT_TRUE(t.conn.changed.empty());
    write_data(t, writer, 0x6);
    poll_at(t, polled);
    EXPECT_EQ(std::vector<uint32_t>({polled->number}), t.conn.changed);
    EXPECT_TRUE(t.c.devices.polled.empty());
    EXPECT_EQ(0u, polled->dr_poll.period);
    poll_at(t, polled);
    EXPECT_EQ(1u, t.conn.changed.size());
}

TEST(ScanhostDrPoll, RefusalsAndWhatEndsAPoll)
{
    AccessChain t(dr_devices());
    JTAG_SERVER_DEVICE *a = t.open(1);
    JTAG_SERVER_DEVICE *b = t.open(1);
    write_data(t, a, 0x5);
    t.lock(a);
    ASSERT_EQ(0, access_ir(*a, DATA, nullptr));
    ASSERT_TRUE(t.c.devices.unlock_device(a, false));
    t.lock(b);
    ASSERT_EQ(0, access_ir(*b, DATA, nullptr));
    ASSERT_TRUE(t.c.devices.unlock_device(b, false));
    ASSERT_TRUE(t.c.flush(true));

    BITSTREAM m3(3, true), e3(3), e2(2), w4(4);
    const struct {
        const char *what;
        uint32_t length, write_offset, read_offset;
        BITSTREAM *write, *mask, *expected;
    } bad[] = {
        {"no register", 0, 0, 0, nullptr, &m3, &e3},
        {"write beyond the register", 3, 0, 0, &w4, &m3, &e3},
        {"read window beyond the register", 3, 0, 1, nullptr, &m3, &e3},
        {"mask and expected differ in length", 3, 0, 0, nullptr, &m3, &e2},
    };
    for (const auto &k : bad) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(45, t.c.devices.set_dr_poll(a, k.length, 0, k.write_offset, k.write,
                                              k.read_offset, k.mask, k.expected, 10));
        // Without a period nothing is checked and nothing polls.
        EXPECT_EQ(0, t.c.devices.set_dr_poll(a, k.length, 0, k.write_offset, k.write, k.read_offset,
                                             k.mask, k.expected, 0));
    }
    CountingStream late(3);
    EXPECT_EQ(127, t.c.devices.set_dr_poll(a, 3, 0, 0, nullptr, 0, &m3, &late, 10));
    // An all-zero mask is accepted and polls nothing.
    EXPECT_EQ(0, poll_data(t, a, 0x0, 0x0));
    EXPECT_TRUE(t.c.devices.polled.empty());

    // Period 0, locking and closing disarm.
    ASSERT_EQ(0, poll_data(t, a, 0x7, 0x5));
    ASSERT_EQ(0, poll_data(t, a, 0x7, 0x5, 0));
    EXPECT_TRUE(t.c.devices.polled.empty());
    ASSERT_EQ(0, poll_data(t, a, 0x7, 0x5));
    t.lock(a);
    EXPECT_TRUE(t.c.devices.polled.empty());
    ASSERT_TRUE(t.c.devices.unlock_device(a, false));
    ASSERT_EQ(0, poll_data(t, b, 0x7, 0x5));
    t.handles[1].reset();
    EXPECT_TRUE(t.c.devices.polled.empty());

    // A chain that goes bad tells every poll, due or not, even while it is
    // locked.
    JTAG_SERVER_BLOCKER *holder = nullptr;
    ASSERT_EQ(0, t.c.lock_chain(&t.conn, &holder));
    JTAG_SERVER_DEVICE *c = t.open(1);
    t.lock(c);
    ASSERT_EQ(0, access_ir(*c, DATA, nullptr));
    ASSERT_TRUE(t.c.devices.unlock_device(c, false));
    ASSERT_EQ(0, poll_data(t, a, 0x7, 0x5, 10));
    ASSERT_EQ(0, poll_data(t, c, 0x7, 0x5, 60000));
    t.c.fail = true;
    poll_at(t, a);
    EXPECT_FALSE(t.c.valid);
    EXPECT_EQ(std::vector<uint32_t>({a->number, c->number}), t.conn.changed);
    EXPECT_TRUE(t.c.devices.polled.empty());
    EXPECT_EQ(87, poll_data(t, a, 0x7, 0x5));
}

TEST(ScanhostDeviceAccess, IrFifoShiftsTheClientStreamThroughTheChain)
{
    std::vector<SimPeerDevice> devs = {idcode_device(0x1001, 4), idcode_device(0x2001, 3)};
    devs[1].ir_capture = 0x5;
    AccessChain t(devs);
    TapCable &c = t.c;
    JTAG_SERVER_DEVICE *dev = t.open(0);
    BITSTREAM ir = BITSTREAM::of_value(7, 0x2D); // device 0 gets 1101, device 1 010
    t.lock(dev);
    EXPECT_EQ(45, access_ir_fifo(*dev, ir, nullptr)); // not a raw handle
    t.handles.clear();
    JTAG_SERVER_DEVICE *h = nullptr;
    JTAG_SERVER_BLOCKER *holder = nullptr;
    ASSERT_EQ(0, c.lock_chain(&t.conn, &holder));
    ASSERT_EQ(0, c.devices.open_entire_chain(&t.conn, 2, "raw", 1, &h, &holder));
    std::unique_ptr<JTAG_SERVER_DEVICE> raw(h);
    EXPECT_EQ(35, access_ir_fifo(*raw, ir, nullptr));
    t.lock(raw.get());

    BITSTREAM one(1), captured = empty_read(7), short_dest = empty_read(6);
    CountingStream late(7);
    EXPECT_EQ(45, access_ir_fifo(*raw, one, nullptr));
    EXPECT_EQ(127, access_ir_fifo(*raw, late, nullptr));
    EXPECT_EQ(126, access_ir_fifo(*raw, ir, &short_dest));
    const uint8_t state = c.tap_state;
    c.tap_state = TAP_SHIFT_DR;
    EXPECT_EQ(46, access_ir_fifo(*raw, ir, nullptr));
    c.tap_state = state;

    ASSERT_EQ(0, access_ir_fifo(*raw, ir, &captured));
    ASSERT_TRUE(c.flush(true));
    EXPECT_EQ(0x51u, captured.get_bits(0, 7)); // 0001 and 101
    EXPECT_EQ(0xDu, c.tap.instruction(0));
    EXPECT_EQ(0x2u, c.tap.instruction(1));
    EXPECT_EQ(7u, c.total_ir_length);
    EXPECT_TRUE(c.ir_record.equals(ir));
    EXPECT_EQ(TAP_UPDATE_IR, raw->last_state);
    EXPECT_EQ(1u, raw->ir_count);
    // Without a destination nothing is checked against a list nobody
    // detected.
    ASSERT_EQ(0, access_ir_fifo(*raw, ir, nullptr));
    ASSERT_TRUE(c.flush(true));
    EXPECT_TRUE(c.valid);
    EXPECT_TRUE(c.pending_ir.empty());
}
