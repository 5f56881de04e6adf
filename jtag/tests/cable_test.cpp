// The cables that drive hardware: the plug-in cable over the test plug-in
// library, with the registry's plug-in discovery and automatic detection.
#include "cable_parport.h"
#include "cable_plugin.h"
#include "cable_usb.h"
#include "device_handle.h"
#include "hardware_registry.h"
#include "jtag_server_chain.h"
#include "plugin_loader.h"
#include "serial_cable.h"
#include "serial_streams.h"
#include "sim_peer.h"
#include "test_files.h"
#include "zub_configuration.h"

#include <cerrno>
#include <deque>
#include <map>

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class RecordingMonitor : public JTAG_MONITOR_SINK {
public:
    void send_monitor_data(uint32_t, const unsigned char *r, size_t len, uint32_t) override
    {
        if (len > 0 && r[0] != 0xFC)
            bytes.insert(bytes.end(), r, r + len);
    }
    std::vector<unsigned char> bytes;
};

// With a raw monitor the three clocks just queued are traced as read; both
// monitors go afterwards.
void expect_three_read(JTAG_SERVER_CHAIN &c, RecordingMonitor &plain, RecordingMonitor &raw)
{
    ASSERT_TRUE(c.flush(true));
    ASSERT_EQ(4u, plain.bytes.size());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(0, plain.bytes[i] & 0x40) << i;
    c.set_monitor(&plain, false, false);
    c.set_monitor(&raw, false, true);
}

// From Run-Test/Idle or Reset through one scan of bits bits back to Idle,
// writing in (up to 64 bits) and capturing into out when given.
void scan(JTAG_SERVER_CHAIN &c, bool ir, uint32_t bits, uint64_t in, BITSTREAM *out)
{
    ASSERT_TRUE(c.goto_capture(ir));
    c.tap_step(false);
    if (out)
        c.capture_tdo(out, 0, bits);
    else
        c.skip_tdo(bits);
    for (uint32_t i = 0; i < bits; ++i)
        c.clock(i + 1 == bits, i < 64 && ((in >> i) & 1), 1);
    c.tap_state = ir ? TAP_EXIT1_IR : TAP_EXIT1_DR;
    c.tap_step(true);
    c.tap_step(false);
}

uint64_t value_of(const BITSTREAM &s, uint32_t from = 0)
{
    return uint64_t(s.get_bits(from, 32)) | uint64_t(s.get_bits(from + 32, 32)) << 32;
}

const uint64_t IDCODES = 0x0ABCD093ull | 0x01234093ull << 32; // nearest TDO first

// The chain every test cable drives: two devices, IR 4 and 6, read through
// reset IDCODEs, IR captures, a bypass scan and a full-length feed-back.
void check_chain(JTAG_SERVER_CHAIN &c)
{
    EXPECT_EQ(1, c.chain_mode); // the probe saw TCK on input 1
    c.reset_tap();
    BITSTREAM ids(64), irs(10);
    scan(c, false, 64, 0, &ids);
    scan(c, true, 10, 0x3FF, &irs);
    ASSERT_TRUE(c.flush(true));
    EXPECT_EQ(IDCODES, value_of(ids));
    EXPECT_EQ(0x11u, irs.get_bits(0, 10)); // each IR captures ...01
    // Every IR holds BYPASS now: two bits of delay.
    BITSTREAM dr(10);
    scan(c, false, 10, 0x2D5, &dr);
    ASSERT_TRUE(c.flush(false));
    EXPECT_EQ((0x2D5u << 2) & 0x3FF, dr.get_bits(0, 10));
}

class ScanhostPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.path().empty());
        lib = dir.file("jtag_hw_test.so");
        std::filesystem::copy_file(JTAG_HW_TEST_PLUGIN, lib);
        chmod(lib.c_str(), 0755);
        unsetenv("JTAG_HW_TEST_PORTS");
    }
    void TearDown() override
    {
        for (JTAG_SERVER_CHAIN *c : made)
            delete c;
        plugin_shutdown();
        unsetenv("JTAG_HW_TEST_PORTS");
    }
    JTAG_SERVER_EXTERNAL *cable(const char *kind, const char *port = "TP1")
    {
        if (!find_plugin_kind(kind))
            load_plugin(lib);
        JTAG_SERVER_CHAIN *c = nullptr;
        EXPECT_EQ(JS_OK, create_plugin_hardware(kind, port, 0x100, &c));
        if (c) {
            made.push_back(c);
            EXPECT_EQ(JS_OK, c->acquire(0));
        }
        return static_cast<JTAG_SERVER_EXTERNAL *>(c);
    }
    uint32_t clocks(JTAG_SERVER_CHAIN *c)
    {
        uint32_t v = 0;
        EXPECT_EQ(JS_OK, c->get_parameter("Clocks", v));
        return v;
    }
    ScanhostTempDir dir;
    std::string lib;
    std::vector<JTAG_SERVER_CHAIN *> made;
};

} // namespace

TEST_F(ScanhostPluginTest, AcceptsDescriptorsByGateAndName)
{
    EXPECT_EQ(3, load_plugin(lib));
    EXPECT_EQ(nullptr, find_plugin_kind("TestHwShort")); // one byte under the gate
    ASSERT_NE(nullptr, find_plugin_kind("testhwgate"));  // exactly at it
    ASSERT_NE(nullptr, find_plugin_kind("TESTHWA"));
    EXPECT_EQ(0x3800u, find_plugin_kind("TESTHWA")->descriptor.capabilities); // first kept
    EXPECT_EQ(0, load_plugin(lib)); // its kinds are known already
    EXPECT_EQ(3u, plugin_records().size());
    JTAG_SERVER_CHAIN *c = nullptr;
    EXPECT_EQ(JS_NO_KIND, create_plugin_hardware("NoSuchHw", "TP1", 0x100, &c));
    EXPECT_EQ(JS_CABLE_GONE, create_plugin_hardware("TestHwA", "LPT1", 0x100, &c));
}

TEST_F(ScanhostPluginTest, RefusesLibrariesOthersMayWrite)
{
    const struct {
        mode_t file, dir;
        int loaded;
    } cases[] = {{0775, 0700, 0}, {0757, 0700, 0}, {0755, 0770, 0}, {0755, 0755, 3}};
    for (const auto &c : cases) {
        chmod(lib.c_str(), c.file);
        chmod(dir.path().c_str(), c.dir);
        EXPECT_EQ(c.loaded, load_plugin(lib)) << std::oct << c.file << " " << c.dir;
        plugin_shutdown();
    }
    chmod(dir.path().c_str(), 0700);
}

// A safe directory inside one that anybody may write to (without the
// sticky bit) can be renamed and replaced: every directory up to the root
// is checked.
TEST_F(ScanhostPluginTest, RefusesLibrariesBelowADirectoryOthersMayWrite)
{
    const std::string inner = dir.file("plug"), lib_inside = inner + "/jtag_hw_test.so";
    ASSERT_EQ(0, mkdir(inner.c_str(), 0755));
    std::filesystem::copy_file(JTAG_HW_TEST_PLUGIN, lib_inside);
    chmod(lib_inside.c_str(), 0755);
    const struct {
        mode_t parent;
        int loaded;
    } cases[] = {{0777, 0}, {01777, 3}, {0755, 3}};
    for (const auto &c : cases) {
        chmod(dir.path().c_str(), c.parent);
        EXPECT_EQ(c.loaded, load_plugin(lib_inside)) << std::oct << c.parent;
        plugin_shutdown();
    }
    chmod(dir.path().c_str(), 0700);
}

TEST_F(ScanhostPluginTest, DetectsAndReadsThroughBothTables)
{
    for (const char *kind : {"TestHwA", "TestHwB", "TestHwGate"}) {
        SCOPED_TRACE(kind);
        JTAG_SERVER_EXTERNAL *c = cable(kind);
        ASSERT_NE(nullptr, c);
        check_chain(*c);
    }
    uint32_t mode = 7;
    JTAG_SERVER_CHAIN *gate = made.back();
    gate->set_mode(true);
    ASSERT_EQ(JS_OK, gate->get_parameter("Mode", mode));
    EXPECT_EQ(0u, mode); // a record this small has no mode entry
    JTAG_SERVER_CHAIN *b = made[1];
    b->set_mode(true);
    ASSERT_EQ(JS_OK, b->get_parameter("Mode", mode));
    EXPECT_EQ(2u, mode);
    char ident[16];
    size_t len = sizeof ident;
    EXPECT_EQ(JS_OK, b->get_parameter_block("Ident", ident, len));
    EXPECT_STREQ("TESTHW", ident);
    EXPECT_EQ(JS_UNKNOWN, b->set_parameter_block("Ident", nullptr, 0));
}

TEST_F(ScanhostPluginTest, FlushFailsWhenClocksComeBackShort)
{
    JTAG_SERVER_EXTERNAL *c = cable("TestHwA");
    ASSERT_NE(nullptr, c);
    ASSERT_TRUE(c->flush(false));
    ASSERT_EQ(JS_OK, c->set_parameter("HoldBack", 2));
    BITSTREAM out(12, true);
    c->capture_tdo(&out, 0, 12);
    c->clock(false, true, 12);
    EXPECT_FALSE(c->flush(true)); // 10 of 12 returned
    EXPECT_EQ(0u, c->capture_outstanding());
    ASSERT_EQ(JS_OK, c->set_parameter("HoldBack", 0));
    c->skip_tdo(3);
    c->clock(false, true, 3);
    EXPECT_TRUE(c->flush(true)); // the count starts level again
}

TEST_F(ScanhostPluginTest, PadsFeedTdoBack)
{
    // Without the read entry the server pads at most 32 clocks and clocks
    // their TDO back in; with it the plug-in picks the pad and reads itself.
    const struct {
        const char *kind;
        uint32_t pad_clocks; // of a pad of 40 asked
    } cases[] = {{"TestHwB", 32}, {"TestHwA", 8}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.kind);
        JTAG_SERVER_EXTERNAL *c = cable(k.kind);
        ASSERT_NE(nullptr, c);
        c->reset_tap();
        ASSERT_TRUE(c->goto_capture(false));
        c->tap_step(false);
        ASSERT_TRUE(c->flush(false));
        uint32_t before = clocks(c);
        c->pad_start(40);
        ASSERT_TRUE(c->flush(false));
        EXPECT_EQ(k.pad_clocks, clocks(c) - before);
        // Feeding the whole register back leaves it as it was.
        c->skip_tdo(64);
        c->shift_tdo(64, false);
        BITSTREAM again(64);
        c->capture_tdo(&again, 0, 64);
        for (int i = 0; i < 64; ++i)
            c->clock(false, false, 1);
        c->pad_end();
        ASSERT_TRUE(c->flush(true));
        // The server's delay line restores the register; a plug-in that
        // reads itself rotates it behind the pad's zeros.
        EXPECT_EQ(k.pad_clocks == 32 ? IDCODES : IDCODES >> 8, value_of(again));
    }
}

TEST_F(ScanhostPluginTest, RawMonitorsWantEveryClock)
{
    JTAG_SERVER_EXTERNAL *c = cable("TestHwA");
    ASSERT_NE(nullptr, c);
    ASSERT_TRUE(c->flush(false));
    RecordingMonitor plain, raw;
    c->set_monitor(&plain, true, false);
    ASSERT_TRUE(c->flush(false));
    EXPECT_EQ(std::vector<unsigned char>{0xFF}, plain.bytes); // nothing buffered
    plain.bytes.clear();
    c->skip_tdo(5);
    c->clock(true, true, 5);
    EXPECT_EQ(5u | JTAG_HW_RUN_UNWANTED, c->server_wanted_run(c->clocks_queued() - 5));
    ASSERT_TRUE(c->flush(true));
    // Unwanted clocks are traced with 0x40; the block ends with 0xFF.
    ASSERT_EQ(6u, plain.bytes.size());
    EXPECT_EQ(0x43, plain.bytes[0]);
    EXPECT_EQ(0xFF, plain.bytes[5]);
    c->set_monitor(&raw, true, true);
    plain.bytes.clear();
    c->skip_tdo(3);
    c->clock(true, true, 3);
    EXPECT_EQ(3u, c->server_wanted_run(c->clocks_queued() - 3));
    expect_three_read(*c, plain, raw);
}

namespace {

// OPEN ENTIRE CHAIN of the stream type on c, holding the device lock.
std::unique_ptr<JTAG_SERVER_DEVICE> stream_handle(JTAG_SERVER_CHAIN &c,
                                                  JTAG_SERVER_CONNECTION &client, uint32_t type)
{
    JTAG_SERVER_DEVICE *h = nullptr;
    JTAG_SERVER_BLOCKER *holder = nullptr;
    EXPECT_EQ(JS_OK, c.lock_chain(&client, &holder));
    EXPECT_EQ(JS_OK, c.devices.open_entire_chain(&client, 1, "serial", type, &h, &holder));
    c.unlock_chain(false);
    if (h) {
        EXPECT_EQ(JS_OK, c.devices.lock_device(h, &holder));
    }
    return std::unique_ptr<JTAG_SERVER_DEVICE>(h);
}

// What a serial device of the test plug-in received, in whole bytes.
BITSTREAM received(JTAG_SERVER_CHAIN &c, const char *block)
{
    std::vector<char> data(4096);
    size_t len = data.size();
    EXPECT_EQ(JS_OK, c.get_parameter_block(block, data.data(), len));
    BITSTREAM s(static_cast<uint32_t>(len * 8));
    for (size_t i = 0; i < len; ++i)
        s.set_bits(static_cast<uint32_t>(i * 8), static_cast<unsigned char>(data[i]), 8);
    return s;
}

} // namespace

// The engine's serial streams through the plug-in's pin, delay, clock and
// shift entries, with either server table.
TEST_F(ScanhostPluginTest, SerialStreamsRunThroughThePins)
{
    SerialTestClient client;
    for (const char *kind : {"TestHwA", "TestHwB"}) {
        SCOPED_TRACE(kind);
        JTAG_SERVER_EXTERNAL *ps = cable(kind, "TPPS");
        ASSERT_NE(nullptr, ps);
        ASSERT_EQ(JS_OK, ps->set_parameter("PassiveBits", 20000));
        auto h = stream_handle(*ps, client, 2);
        ASSERT_NE(nullptr, h);
        BITSTREAM stream = serial_test_pattern(20000);
        uint32_t sent = 0;
        EXPECT_EQ(0, passive_serial_stream(h.get(), stream, &sent));
        EXPECT_EQ(20000u, sent);
        BITSTREAM got = received(*ps, "PassiveData");
        ASSERT_EQ(20000u, got.length());
        for (uint32_t i = 0; i < 20000; i += 32)
            ASSERT_EQ(stream.get_bits(i, std::min(32u, 20000 - i)),
                      got.get_bits(i, std::min(32u, 20000 - i)))
                << i;
        // The device drops its ready flag inside the second chunk.
        ASSERT_EQ(JS_OK, ps->set_parameter("PassiveErrorAt", 9000));
        EXPECT_EQ(1, passive_serial_stream(h.get(), stream, &sent));
        EXPECT_EQ(8192u, sent);
        h.reset();

        // The active device's data out is read in the alternate mode that
        // the stream handle sets.
        JTAG_SERVER_EXTERNAL *as = cable(kind, "TPAS");
        ASSERT_NE(nullptr, as);
        ASSERT_EQ(JS_OK, as->set_parameter("ActiveReply", 0xA5C2));
        h = stream_handle(*as, client, 3);
        ASSERT_NE(nullptr, h);
        BITSTREAM write = BITSTREAM::of_value(8, 0x9C), read(16);
        EXPECT_EQ(0, active_serial_stream(h.get(), 0, write, &read));
        ASSERT_TRUE(as->flush(true));
        EXPECT_EQ(0xA5C2u, read.get_bits(0, 16));
        EXPECT_EQ(0x9Cu, received(*as, "ActiveData").get_bits(0, 8));
        // Busy (bit 0) in the next three sessions: the poll's fourth read
        // finds it clear.
        ASSERT_EQ(JS_OK, as->set_parameter("ActiveBusy", 4));
        BITSTREAM mask = BITSTREAM::of_value(16, 1), expected(16), none;
        EXPECT_EQ(0,
                  active_serial_poll(h.get(), 0, write, &read, mask, expected, none, none, 10000));
        uint32_t sessions = 0;
        ASSERT_EQ(JS_OK, as->get_parameter("ActiveSessions", sessions));
        EXPECT_EQ(5u, sessions);
    }
}

TEST_F(ScanhostPluginTest, AutomaticDetectionFollowsAttachedPorts)
{
    std::string ports = dir.file("ports");
    setenv("JTAG_HW_TEST_PORTS", ports.c_str(), 1);
    load_plugin(lib);
    auto listed = [] {
        std::vector<std::string> out;
        for (JTAG_SERVER_CHAIN *c : JTAG_SERVER_CHAIN::table())
            if (c && dynamic_cast<JTAG_SERVER_EXTERNAL *>(c))
                out.push_back(c->hardware_name() + "/" + c->port_name());
        std::sort(out.begin(), out.end());
        return out;
    };
    scanhost_write_file(ports, "TP1\n");
    refresh_plugin_hardware();
    EXPECT_EQ((std::vector<std::string>{"TestHwA/TP1", "TestHwB/TP1"}), listed());
    EXPECT_EQ(0u, find_plugin_kind("TestHwA") ? 0u : 1u);
    EXPECT_EQ(nullptr, find_plugin_kind("TestHwGate")); // idle: unloaded
    for (JTAG_SERVER_CHAIN *c : JTAG_SERVER_CHAIN::table()) {
        if (c && c->hardware_name() == "TestHwB") {
            EXPECT_EQ(CAP_NOT_SAVED, c->capabilities() & CAP_NOT_SAVED);
        }
    }

    // An open cable stays while its port is gone; a closed one goes.
    JTAG_SERVER_CHAIN *open_b = nullptr;
    for (JTAG_SERVER_CHAIN *c : JTAG_SERVER_CHAIN::table()) {
        if (c && c->hardware_name() == "TestHwB")
            open_b = c;
    }
    ASSERT_EQ(JS_OK, open_b->acquire(0));
    scanhost_write_file(ports, "TP2\n");
    refresh_plugin_hardware();
    EXPECT_EQ((std::vector<std::string>{"TestHwA/TP2", "TestHwB/TP1", "TestHwB/TP2"}), listed());
    open_b->release();
    scanhost_write_file(ports, "");
    refresh_plugin_hardware();
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(nullptr, find_plugin_kind("TestHwA"));
}

TEST_F(ScanhostPluginTest, PotentialHardwareLeavesServedPortsOut)
{
    load_plugin(lib);
    JTAG_SERVER_CHAIN *c = nullptr;
    ASSERT_EQ(JS_OK, create_hardware("testhwa", "TP2", 0, "", &c));
    made.push_back(c);
    JTAG_SERVER_CHAIN *twice = nullptr;
    EXPECT_EQ(JS_LOCKED, create_hardware("TestHwA", "tp2", 0, "", &twice));
    std::vector<POTENTIAL_HARDWARE> list;
    list_potential_hardware(list);
    std::vector<std::string> names;
    for (const auto &e : list)
        names.push_back(e.name + "/" + e.port);
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "TestHwA/TP1"));
    EXPECT_EQ(names.end(), std::find(names.begin(), names.end(), "TestHwA/TP2"));
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "TestHwB/TP2"));
}

// ------------------------------------------------------- parallel port

namespace {

std::vector<SimPeerDevice> two_devices()
{
    SimPeerDevice a, b;
    a.idcode = 0x0ABCD093;
    b.idcode = 0x01234093;
    b.ir_length = 6;
    return {a, b};
}

// The cable's registers over the TAP model: TDO changes on the falling
// edge, the status register shows it inverted in bit 7 and TCK in bit 4;
// bits 5 and 6 answer the kind detection as each kind's wiring does.
struct LanwickModel {
    int kind = 2;
    uint32_t version = 2;
    bool busy = false, short_reply = false;
    SimTap tap{two_devices()};
    uint8_t data = 0;
    bool tdo = false;
    uint64_t returned = 0;
    uint8_t status() const
    {
        uint8_t s = static_cast<uint8_t>((tdo ? 0 : 0x80) | ((data & 1) ? 0x10 : 0));
        if (kind == 1)
            s |= static_cast<uint8_t>(((data & 0x08) ? 0x40 : 0) | ((data & 0x80) ? 0x20 : 0));
        if (kind == 2 && (data & 0x10))
            s |= 0x40;
        return s;
    }
    void write(uint8_t d)
    {
        if ((d & 1) && !(data & 1))
            tdo = tap.clock(d & 0x02, d & 0x40);
        else if (!(d & 1) && (data & 1))
            tdo = tap.peek_tdo();
        data = d;
    }
};
LanwickModel *model = nullptr;

class FakeParport : public ParportBackend {
public:
    int open(int number, bool query) override
    {
        if (number != 0)
            return ENOENT;
        return model->busy ? EACCES : (open_ = !query, 0);
    }
    void close() override { open_ = false; }
    bool version(uint32_t &v) override
    {
        v = model->version;
        return true;
    }
    bool read_status(uint8_t &s) override
    {
        s = model->status();
        return open_;
    }
    bool write_register(int reg, uint8_t value) override
    {
        if (reg == 0)
            model->write(value);
        return open_;
    }
    bool batch(std::vector<Record> &records) override
    {
        for (Record &r : records) {
            if (r.op == OP_WRITE_DATA)
                model->write(static_cast<uint8_t>(r.value));
            else
                r.value = model->status();
        }
        return open_;
    }
    bool byte_stream(const std::vector<uint8_t> &in, std::vector<uint8_t> &out) override
    {
        out.clear();
        for (uint8_t b : in) {
            bool tdi = (b & 0x80) ? model->tap.peek_tdo() : (b & 0x40) != 0;
            bool tdo = model->tap.clock(b & 0x02, tdi);
            if (!(b & 1))
                out.push_back(tdo ? 0x00 : 0x80);
        }
        if (model->short_reply && !out.empty())
            out.pop_back();
        model->returned += out.size();
        return open_ && model->version > 2;
    }
    bool exists(int number) override { return number == 0 || number == 2; }

private:
    bool open_ = false;
};

std::unique_ptr<ParportBackend> make_fake()
{
    return std::make_unique<FakeParport>();
}

class ScanhostParportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = &m;
        parport_set_factory(&make_fake);
    }
    void TearDown() override
    {
        for (JTAG_SERVER_CHAIN *c : made)
            delete c;
        parport_set_factory(nullptr);
        model = nullptr;
    }
    LANWICK_NT *cable(uint8_t want_open = JS_OK)
    {
        JTAG_SERVER_CHAIN *c = nullptr;
        EXPECT_EQ(JS_OK, LANWICK_NT::create("LPT1", 0, &c));
        if (!c)
            return nullptr;
        made.push_back(c);
        EXPECT_EQ(want_open, c->acquire(0));
        return static_cast<LANWICK_NT *>(c);
    }
    LanwickModel m;
    std::vector<JTAG_SERVER_CHAIN *> made;
};

} // namespace

TEST_F(ScanhostParportTest, PortNamesAndEnumeration)
{
    const struct {
        const char *text;
        int number;
    } cases[] = {{"lpt2", 1},
                 {"LPT1", 0},
                 {"/dev/parport0", 0},
                 {"/dev/parports/7", 7},
                 {"/dev/lanwick999", 999},
                 {"LPT0", -1},
                 {"/dev/parport1000", -1},
                 {"/dev/parport", -1},
                 {"COM1", -1},
                 {"LPT12", -1}};
    for (const auto &c : cases)
        EXPECT_EQ(c.number, LANWICK_NT::port_number(c.text)) << c.text;
    JTAG_SERVER_CHAIN *c = nullptr;
    EXPECT_EQ(JS_NO_KIND, LANWICK_NT::create("LPT0", 0, &c));
    EXPECT_EQ(JS_NO_KIND, LANWICK_NT::create("/dev/parport1000", 0, &c));
    EXPECT_EQ(84, LANWICK_NT::create("lpt2", 0, &c));        // no such device
    ASSERT_EQ(JS_OK, LANWICK_NT::create("lpt2", 0x100, &c)); // saved: not opened
    EXPECT_EQ("LPT2", c->port_name());
    EXPECT_TRUE(c->port_matches("/dev/parport1"));
    delete c;
    std::vector<std::string> ports;
    uint32_t index = 0, flag = 9;
    std::string port;
    while (LANWICK_NT::enumerate(index, port, flag))
        ports.push_back(port);
    EXPECT_EQ((std::vector<std::string>{"LPT1", "LPT3"}), ports);
    EXPECT_EQ(0u, flag);
}

TEST_F(ScanhostParportTest, DetectsTheCableKind)
{
    const struct {
        int kind;
        uint8_t status;
        const char *name;
        uint32_t caps;
    } cases[] = {{0, JS_CABLE_GONE, "Lanwick", 0x1800},
                 {1, JS_OK, "LanwickMV", 0x1800},
                 {2, JS_OK, "LanwickII", 0x3800}};
    for (const auto &k : cases) {
        m.kind = k.kind;
        LANWICK_NT *c = cable(k.status);
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(k.name, c->hardware_name());
        EXPECT_EQ(k.caps, c->capabilities());
        c->release();
    }
    // A port another process holds: the query passes, the open is refused.
    m.busy = true;
    LANWICK_NT *c = cable(85);
    ASSERT_NE(nullptr, c);
}

TEST_F(ScanhostParportTest, ScansInRegisterAndByteStreamMode)
{
    for (uint32_t version : {2u, 3u}) {
        SCOPED_TRACE(version);
        m.version = version;
        LANWICK_NT *c = cable();
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(version > 2, c->byte_stream_mode());
        check_chain(*c);
        // Feeding the whole DR back leaves the IDCODEs in place.
        c->reset_tap();
        ASSERT_TRUE(c->goto_capture(false));
        c->tap_step(false);
        c->skip_tdo(64);
        c->shift_tdo(64, false);
        BITSTREAM again(64);
        c->capture_tdo(&again, 0, 64);
        c->clock(false, false, 64);
        ASSERT_TRUE(c->flush(true));
        EXPECT_EQ(IDCODES, value_of(again));
        c->release();
    }
}

TEST_F(ScanhostParportTest, ByteStreamAsksOnlyForWantedTdo)
{
    m.version = 3;
    LANWICK_NT *c = cable();
    ASSERT_NE(nullptr, c);
    ASSERT_TRUE(c->flush(false));
    m.returned = 0;
    c->reset_tap();
    ASSERT_TRUE(c->flush(false));
    EXPECT_EQ(0u, m.returned);
    RecordingMonitor raw;
    c->set_monitor(&raw, true, true);
    c->reset_tap();
    ASSERT_TRUE(c->flush(false));
    EXPECT_EQ(6u, m.returned);
    ASSERT_EQ(7u, raw.bytes.size()); // a trace byte per clock, then 0xFF
    EXPECT_EQ(0x03, raw.bytes[0] & 0x43);
    c->set_monitor(&raw, false, true);

    // A short reply closes the driver: the flush fails, status reads 255.
    m.short_reply = true;
    BITSTREAM out(8, true);
    c->capture_tdo(&out, 0, 8);
    c->clock(false, false, 8);
    EXPECT_FALSE(c->flush(false));
    EXPECT_FALSE(c->driver_open());
    EXPECT_EQ(255, c->read_status());
    EXPECT_EQ(0u, out.get_bits(0, 8));
    EXPECT_FALSE(c->flush(false));
}

// ------------------------------------------------------------------ USB

namespace {

// Vendor requests of a cable: 0xA0 writes its memory, 0xA2 reads the
// EEPROM (a byte's value is its offset).
class FakeUsb : public UsbBackend {
public:
    int open(const std::string &) override { return 0; }
    void close() override {}
    bool describe(UsbDescription &) override { return false; }
    bool bulk_out(const uint8_t *, size_t) override { return false; }
    int bulk_in(uint8_t *, size_t, unsigned) override { return -1; }
    int submit(bool, uint8_t *, size_t) override { return -1; }
    int reap(int, unsigned) override { return -1; }
    void abort() override {}
    int control(bool in, uint8_t request, uint16_t value, uint16_t, uint8_t *data,
                uint16_t length) override
    {
        if (!in && request == 0xA0) {
            memory[value] = data[0];
            ++writes;
            return length;
        }
        if (in && request == 0xA2) {
            for (uint16_t i = 0; i < length; ++i)
                data[i] = static_cast<uint8_t>(value + i);
            return length;
        }
        return -1;
    }
    std::map<uint16_t, uint8_t> memory;
    int writes = 0;
};

} // namespace

TEST(ScanhostUsb, ClockSetUpAndParameters)
{
    const struct {
        uint32_t want, clock, period;
        bool extra;
    } cases[] = {{0, 24000000, 0, false},       {30000000, 24000000, 0, false},
                 {16000000, 16000000, 1, true}, {12000000, 6000000, 8, false},
                 {1000, 10000, 4800, false},    {100000, 100000, 480, false}};
    for (const auto &c : cases) {
        UsbClockSetup s = usb_clock_setup(48000000, c.want);
        EXPECT_EQ(c.clock, s.clock_hz) << c.want;
        EXPECT_EQ(c.period, s.period) << c.want;
        EXPECT_EQ(c.extra, s.extra_low) << c.want;
    }
    EXPECT_EQ(45, usb_check_usb_clock(24000000));
    EXPECT_EQ(0, usb_check_usb_clock(30000000));
    FakeUsb usb;
    std::string text;
    ASSERT_TRUE(usb_eeprom_text(usb, 10, text));
    EXPECT_EQ("0001020304", text);
    ASSERT_TRUE(usb_eeprom_text(usb, 600, text));
    EXPECT_EQ(512u, text.size());
    EXPECT_EQ("FF", text.substr(510));
    EXPECT_EQ("USB-1", usb_port_text({}));
    EXPECT_EQ("USB-2", usb_port_text({"USB-1"}));
    EXPECT_EQ("USB-1", usb_port_text({"USB-2"})); // a freed number comes back
}

TEST(ScanhostUsb, FirmwareLoaderChecksEveryRecord)
{
    ScanhostTempDir dir;
    const std::string good = ":03001000010203E7\n"; // three bytes at 0x0010
    const struct {
        const char *name;
        std::string text;
        bool ok;
        int line;
    } cases[] = {
        {"good", "# version = 2.05\n" + good + ":00000001FF\n", true, 0},
        {"type 2", good + ":020000021000EC\n:00000001FF\n", false, 2},
        {"checksum", ":03001000010203E8\n:00000001FF\n", false, 1},
        {"length", ":04001000010203E6\n:00000001FF\n", false, 1},
        {"no end", good, false, 1},
    };
    for (const auto &c : cases) {
        std::string path = dir.file("vexil.hex");
        scanhost_write_file(path, c.text);
        FakeUsb usb;
        int version = -1, line = -1;
        EXPECT_EQ(c.ok, usb_load_firmware(path, &usb, version, line)) << c.name;
        EXPECT_EQ(c.line, line) << c.name;
        if (c.ok) {
            EXPECT_EQ(205, version);
            EXPECT_EQ(3, usb.memory[0x12]);
            EXPECT_EQ(0, usb.memory[0xE600]); // the controller runs again
        } else {
            EXPECT_EQ(1, usb.memory[0xE600]) << c.name; // still held in reset
        }
    }
    int version = 0, line = 0;
    EXPECT_FALSE(usb_load_firmware(dir.file("missing.hex"), nullptr, version, line));
}

namespace {

// The products the tests configure.
const uint16_t PRODUCT_FIRST = 0x6001, PRODUCT_FIRMWARE = 0x6002;

// A cable that decodes the OUT byte protocol over the TAP model and answers
// in IN packets of 64 bytes, each with its status bytes first.  Transfers
// in flight are kept as the host gave them: an OUT transfer is run only
// once few answers wait for IN reads (as a cable stalls its OUT pipe), an
// IN read takes whole packets and ends when full or at a short packet,
// which the newer firmware sends on 0x5F.  A read without transfers gets
// the partial packet too, as after the cable's latency time.
class FakeVexil : public FakeUsb {
public:
    struct State {
        uint16_t product = PRODUCT_FIRST;
        int protocol = 0;
        bool reenumerate = false, gone = false;
        SimTap tap{two_devices()};
        uint64_t answered = 0;
        int firmware_writes = 0;
        int out_transfers = 0, fail_out_transfer = 0; // 0: none fails
        unsigned in_flight = 0, max_in_flight = 0;    // OUT transfers not reaped
        unsigned headers_at_packet_end = 0;
    };
    explicit FakeVexil(State &s) : st(s) {}
    int control(bool in, uint8_t request, uint16_t value, uint16_t index, uint8_t *data,
                uint16_t length) override
    {
        if (request == 0 || request == 9 || request == 0x8F || request == 0xD1)
            return st.gone ? -1 : length;
        if (request == 0xA0)
            ++st.firmware_writes;
        return FakeUsb::control(in, request, value, index, data, length);
    }
    int open(const std::string &) override { return st.gone ? ENODEV : 0; }
    void close() override { abort(); }
    bool describe(UsbDescription &d) override
    {
        d = UsbDescription{0x1234, st.product, 0x0203, "USB-Vexil", "S123", 0x02, 0x81, 64, 64};
        return !st.gone;
    }
    bool bulk_out(const uint8_t *data, size_t n) override
    {
        if (st.gone)
            return false;
        outs_.push_back({-1, const_cast<uint8_t *>(data), n, 0, false});
        run(true);
        return true;
    }
    int bulk_in(uint8_t *data, size_t n, unsigned) override
    {
        if (st.gone)
            return -1;
        run(false);
        if (!pending_.empty())
            cut_packet();
        size_t at = 0;
        while (!packets_.empty() && at + packets_.front().size() <= n) {
            std::copy(packets_.front().begin(), packets_.front().end(), data + at);
            at += packets_.front().size();
            packets_.pop_front();
        }
        return static_cast<int>(at);
    }
    int submit(bool in, uint8_t *data, size_t n) override
    {
        if (st.gone)
            return -1;
        (in ? ins_ : outs_).push_back({next_id_, data, n, 0, false});
        if (!in) {
            st.max_in_flight = std::max(st.max_in_flight, ++st.in_flight);
            if (++st.out_transfers == st.fail_out_transfer)
                outs_.back().result = -1;
        }
        return next_id_++;
    }
    int reap(int id, unsigned) override
    {
        run(false);
        for (auto *list : {&outs_, &ins_})
            for (auto t = list->begin(); t != list->end(); ++t)
                if (t->id == id) {
                    if (!t->done)
                        return PENDING;
                    int r = t->result < 0 ? -1 : static_cast<int>(t->result);
                    if (list == &outs_)
                        --st.in_flight;
                    list->erase(t);
                    return r;
                }
        return -1;
    }
    void abort() override
    {
        for (const Transfer &t : outs_)
            if (t.id >= 0)
                --st.in_flight;
        outs_.clear();
        ins_.clear();
    }

private:
    struct Transfer {
        int id; // -1: a synchronous write
        uint8_t *data;
        size_t size;
        long result; // the bytes moved, -1 a failed transfer
        bool done;
    };
    unsigned status() const { return st.product == PRODUCT_FIRMWARE ? 0 : 2; }
    size_t payload() const { return 64 - status(); }
    void answer(uint8_t b)
    {
        pending_.push_back(b);
        ++st.answered;
        if (pending_.size() == payload())
            cut_packet();
    }
    void cut_packet()
    {
        // Status bytes first; swapped in so that the answers are not copied.
        pending_.insert(pending_.begin(), status(), 0x31);
        packets_.push_back(std::move(pending_));
        pending_.clear();
    }
    // Whole packets go to the oldest IN reads; OUT transfers run while
    // fewer than 512 answers wait (a synchronous write runs regardless).
    void run(bool sync)
    {
        for (;;) {
            for (Transfer &in : ins_) {
                while (!in.done && !packets_.empty() && in.result + 64 <= long(in.size)) {
                    const std::vector<uint8_t> &p = packets_.front();
                    std::copy(p.begin(), p.end(), in.data + in.result);
                    in.result += static_cast<long>(p.size());
                    in.done = p.size() < 64 || in.result + 64 > long(in.size);
                    packets_.pop_front();
                }
            }
            size_t waiting = pending_.size() + packets_.size() * 64;
            auto next =
                std::find_if(outs_.begin(), outs_.end(), [](const Transfer &t) { return !t.done; });
            if (next == outs_.end() || (waiting >= 512 && !sync))
                break;
            if (next->result < 0) {
                next->done = true; // lost on the way: the cable never sees it
                continue;
            }
            for (size_t i = 0; i < next->size; ++i)
                take(next->data[i], i % 64 == 63);
            next->result = static_cast<long>(next->size);
            next->done = true;
            if (next->id < 0)
                outs_.erase(next);
        }
    }
    void take(uint8_t b, bool packet_end)
    {
        if (run_left_) {
            uint8_t got = 0;
            for (int k = 0; k < 8; ++k) {
                got |= static_cast<uint8_t>(st.tap.peek_tdo() << k);
                st.tap.clock(tms_, (b >> k) & 1);
            }
            if (run_read_)
                answer(got);
            --run_left_;
        } else if (b & 0x80) {
            run_left_ = b & 0x3F;
            run_read_ = b & 0x40;
            if (packet_end)
                ++st.headers_at_packet_end;
        } else if (b == 0x5F && st.protocol >= 1) {
            if (!pending_.empty())
                cut_packet(); // send now
        } else {
            if (b & 0x40)
                answer(static_cast<uint8_t>(st.protocol << 4 | (st.reenumerate ? 8 : 0) |
                                            (b & 1) << 1 | st.tap.peek_tdo()));
            if ((b & 1) && !tck_)
                st.tap.clock(b & 0x02, b & 0x10);
            tck_ = b & 1;
            tms_ = b & 0x02;
        }
    }
    State &st;
    std::deque<Transfer> outs_, ins_;
    std::vector<uint8_t> pending_; // answers not in a packet yet
    std::deque<std::vector<uint8_t>> packets_;
    int next_id_ = 1;
    unsigned run_left_ = 0;
    bool run_read_ = false, tck_ = false, tms_ = false;
};

std::unique_ptr<JTAG_SERVER_USB_VEXIL> vexil(FakeVexil::State &s)
{
    return std::make_unique<JTAG_SERVER_USB_VEXIL>(
        std::make_unique<FakeVexil>(s), "/dev/usb/1", 0x1234, s.product,
        s.product == PRODUCT_FIRMWARE ? JTAG_SERVER_USB_VEXIL::FIRMWARE_KIND
                                      : JTAG_SERVER_USB_VEXIL::FIRST_KIND,
        "USB-1");
}

// Protocol 0 is the first kind's, 1 the loadable-firmware kind's.
std::unique_ptr<JTAG_SERVER_USB_VEXIL> vexil_of_protocol(FakeVexil::State &s, int protocol)
{
    s.protocol = protocol;
    s.product = protocol ? PRODUCT_FIRMWARE : PRODUCT_FIRST;
    return vexil(s);
}

} // namespace

TEST(ScanhostUsb, ScansThroughTheByteProtocol)
{
    for (int protocol : {0, 1}) {
        SCOPED_TRACE(protocol);
        FakeVexil::State s;
        auto c = vexil_of_protocol(s, protocol);
        ASSERT_EQ(JS_OK, c->acquire(0));
        EXPECT_EQ(protocol, c->protocol());
        EXPECT_EQ(0, c->status());
        s.answered = 0;
        check_chain(*c);
        if (protocol == 0) {
            EXPECT_EQ(0u, s.answered % 62); // whole IN packets only
        }
        // Reads nobody wants are not asked for.
        s.answered = 0;
        c->reset_tap();
        scan(*c, false, 64, 0, nullptr);
        ASSERT_TRUE(c->flush(true));
        EXPECT_EQ(0u, s.answered);
        uint32_t v = 0;
        EXPECT_EQ(JS_OK, c->get_parameter("JtagClock", v));
        EXPECT_EQ(protocol ? 24000000u : 6000000u, v);
        c->release();
    }
}

namespace {

// In Shift-DR after a reset: writes a pseudo-random stream of units of 16
// bits (one shift run) and one bit-bang clock, so the run headers fall on
// every byte offset, capturing all of it into got.  expected gets what the
// 64-bit IDCODE register must give back.
void shift_units(JTAG_SERVER_USB_VEXIL &c, unsigned units, BITSTREAM &got, BITSTREAM &expected)
{
    const uint32_t bits = units * 17;
    BITSTREAM in = serial_test_pattern(bits);
    expected = BITSTREAM(bits);
    for (uint32_t i = 0; i < bits; ++i)
        expected.set_bits(i, i < 64 ? (IDCODES >> i) & 1 : in.get_bits(i - 64, 1), 1);
    got = BITSTREAM(bits);
    c.reset_tap();
    ASSERT_TRUE(c.goto_capture(false));
    c.tap_step(false);
    c.capture_tdo(&got, 0, bits);
    for (uint32_t at = 0; at < bits; at += 17) {
        ASSERT_EQ(16u, c.shift_tdi(false, in, at, 16));
        c.clock(false, in.get_bits(at + 16, 1) != 0, 1);
    }
}

} // namespace

TEST(ScanhostUsb, LongFlushKeepsTransfersInFlight)
{
    for (int protocol : {0, 1}) {
        SCOPED_TRACE(protocol);
        FakeVexil::State s;
        auto c = vexil_of_protocol(s, protocol);
        ASSERT_EQ(JS_OK, c->acquire(0));
        s.max_in_flight = 0;
        s.headers_at_packet_end = 0;
        BITSTREAM got, expected;
        // 5 bytes a unit: 40 (protocol 0) or 10 slots of transfers.
        shift_units(*c, 16000, got, expected);
        ASSERT_TRUE(c->flush(true));
        EXPECT_GT(s.max_in_flight, 1u);
        EXPECT_LE(s.max_in_flight, JTAG_SERVER_USB_VEXIL::SLOTS);
        EXPECT_EQ(0u, s.in_flight); // a waiting flush reaps every transfer
        ASSERT_EQ(expected.length(), got.length());
        for (uint32_t i = 0; i < got.length(); i += 32)
            ASSERT_EQ(expected.get_bits(i, 32), got.get_bits(i, 32)) << i;
        // The newer firmware never gets a header as a packet's last byte.
        if (protocol == 1)
            EXPECT_EQ(0u, s.headers_at_packet_end);
        else
            EXPECT_GT(s.headers_at_packet_end, 0u);
        c->release();
    }
}

TEST(ScanhostUsb, TransferFailingInTheMiddle)
{
    FakeVexil::State s;
    auto c = vexil_of_protocol(s, 1);
    ASSERT_EQ(JS_OK, c->acquire(0));
    s.fail_out_transfer = s.out_transfers + 3;
    BITSTREAM got, expected;
    shift_units(*c, 16000, got, expected);
    EXPECT_FALSE(c->flush(true));
    EXPECT_EQ(JS_CABLE_GONE, c->status());
    EXPECT_EQ(0u, c->capture_outstanding()); // the captures got zeros
    EXPECT_EQ(0u, s.in_flight);              // the rest was cancelled
    c->release();
}

TEST(ScanhostUsb, ParametersOfANewerCable)
{
    FakeVexil::State s;
    s.protocol = 1;
    s.product = PRODUCT_FIRMWARE;
    auto c = vexil(s);
    ASSERT_EQ(JS_OK, c->acquire(0));
    EXPECT_EQ(45, c->set_parameter("UsbClock", 24000000));
    EXPECT_EQ(JS_UNKNOWN, c->set_parameter("Other", 1));
    ASSERT_EQ(JS_OK, c->set_parameter("JtagClock", 1000));
    EXPECT_EQ(10000u, c->jtag_clock());
    EXPECT_EQ(4800u, c->period());
    ASSERT_EQ(JS_OK, c->set_parameter("JtagClock", 0));
    char buf[16];
    size_t len = 10;
    ASSERT_EQ(JS_OK, c->get_parameter_block("InternalEepromContents", buf, len));
    EXPECT_EQ("0001020304", std::string(buf, len));
    len = sizeof buf;
    ASSERT_EQ(JS_OK, c->get_parameter_block("SerialNumber", buf, len));
    EXPECT_EQ("S123", std::string(buf, len));
    // The cable vanishes: the flush fails and the chain answers 86.
    s.gone = true;
    c->skip_tdo(4);
    c->clock(false, true, 4);
    EXPECT_FALSE(c->flush(true));
    EXPECT_EQ(JS_CABLE_GONE, c->status());
    c->release();

    FakeVexil::State old;
    auto p1 = vexil(old);
    ASSERT_EQ(JS_OK, p1->acquire(0));
    EXPECT_EQ(JS_UNKNOWN, p1->set_parameter("UsbClock", 48000000)); // protocol 0
    p1->release();
    FakeVexil::State again;
    again.protocol = 1;
    again.reenumerate = true;
    EXPECT_EQ(90, vexil(again)->acquire(0));
}

TEST(ScanhostUsb, MonitorsSeeEveryClock)
{
    FakeVexil::State s;
    auto c = vexil(s);
    ASSERT_EQ(JS_OK, c->acquire(0));
    RecordingMonitor plain, raw;
    c->set_monitor(&plain, true, false);
    ASSERT_TRUE(c->flush(true));
    EXPECT_EQ(std::vector<unsigned char>{0xFF}, plain.bytes); // nothing was pending
    // Unwanted clocks are traced with 0x40, and the waiting flush ends the
    // block with 0xFF.
    plain.bytes.clear();
    c->skip_tdo(5);
    c->clock(true, true, 5);
    ASSERT_TRUE(c->flush(true));
    EXPECT_EQ((std::vector<unsigned char>{0x43, 0x43, 0x43, 0x43, 0x43, 0xFF}), plain.bytes);
    // A shift run: one trace byte per data bit, TMS held low, 0x08 where
    // TDO came back as 1.
    ASSERT_TRUE(c->goto_capture(false));
    c->tap_step(false);
    ASSERT_TRUE(c->flush(false));
    plain.bytes.clear();
    BITSTREAM in = BITSTREAM::of_value(16, 0xA5C3), out(16);
    c->capture_tdo(&out, 0, 16);
    ASSERT_EQ(16u, c->shift_tdi(false, in, 0, 16));
    ASSERT_TRUE(c->flush(false));
    EXPECT_EQ(IDCODES & 0xFFFF, out.get_bits(0, 16));
    ASSERT_EQ(16u, plain.bytes.size());
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(((0xA5C3 >> i) & 1) | ((IDCODES >> i) & 1 ? 0x08 : 0), plain.bytes[i]) << i;
    // A raw monitor has every TDO read.
    c->set_monitor(&raw, true, true);
    plain.bytes.clear();
    c->skip_tdo(3);
    c->clock(false, false, 3);
    expect_three_read(*c, plain, raw);
    c->release();
}

TEST(ScanhostUsb, PadsFeedTheirTdoBack)
{
    for (int protocol : {0, 1}) {
        SCOPED_TRACE(protocol);
        FakeVexil::State s;
        auto c = vexil_of_protocol(s, protocol);
        ASSERT_EQ(JS_OK, c->acquire(0));
        c->reset_tap();
        ASSERT_TRUE(c->goto_capture(false));
        c->tap_step(false);
        // The pad's 40 zeros push out the first 40 bits; feeding 64 bits
        // back (the later ones from shift_tdo's own clocks) restores the
        // 64-bit register.
        c->pad_start(40);
        c->skip_tdo(64);
        c->shift_tdo(64, false);
        BITSTREAM again(64);
        c->capture_tdo(&again, 0, 64);
        c->clock(false, false, 64);
        c->pad_end();
        ASSERT_TRUE(c->flush(true));
        EXPECT_EQ(IDCODES, value_of(again));
        c->release();
    }
}

TEST(ScanhostUsb, FoundByDiscoveryNotAddedByPort)
{
    const HARDWARE_TYPE *t = find_hardware_type("usb-vexil");
    ASSERT_NE(nullptr, t);
    JTAG_SERVER_CHAIN *chain = nullptr;
    EXPECT_EQ(JS_NO_KIND, create_hardware("USB-Vexil", "USB-1", 0, "", &chain));
    EXPECT_EQ(nullptr, chain);
}

namespace {

class FakeBus : public UsbBus {
public:
    std::vector<UsbDeviceId> list(uint16_t vendor, const std::vector<uint16_t> &p) override
    {
        return vendor == 0x1234 && p.size() == 2 ? present : std::vector<UsbDeviceId>{};
    }
    std::unique_ptr<UsbBackend> backend() override { return std::make_unique<FakeVexil>(state); }
    std::vector<UsbDeviceId> present;
    FakeVexil::State state;
};

} // namespace

TEST(ScanhostUsb, RefreshKeepsOneCablePerDevice)
{
    use_memory_configuration(ConfigRole::SERVER);
    ZUB_CONFIGURATION &cfg = server_configuration();
    cfg.set_value("UsbVendorId", std::string("0x1234"));
    cfg.set_value("UsbProductId", std::string("0x6001"));
    cfg.set_value("UsbFirmwareProductId", std::string("24578"));
    FakeBus bus;
    usb_set_bus(&bus);
    auto ports = [] {
        std::vector<std::string> out;
        for (JTAG_SERVER_USB_VEXIL *c : usb_cables())
            out.push_back(c->device_path() + "=" + c->port_name());
        return out;
    };
    bus.present = {{"1-2", 0x6001}};
    usb_refresh_cables();
    bus.present.push_back({"1-3", 0x6001});
    usb_refresh_cables();
    EXPECT_EQ((std::vector<std::string>{"1-2=USB-1", "1-3=USB-2"}), ports());
    EXPECT_EQ(usb_cables()[0], JTAG_SERVER_CHAIN::by_number(usb_cables()[0]->chain_id()));
    bus.present = {{"1-3", 0x6001}, {"1-4", 0x6001}};
    usb_refresh_cables();
    EXPECT_EQ((std::vector<std::string>{"1-3=USB-2", "1-4=USB-1"}), ports());

    // A cable with loadable firmware (release 2.03) is checked against the
    // file: an equal version joins, another one is reprogrammed instead.
    ScanhostTempDir dir;
    for (const char *version : {"2.03", "2.04"}) {
        SCOPED_TRACE(version);
        usb_set_firmware_dir(dir.path());
        scanhost_write_file(dir.file("vexil_6802.hex"), std::string("# version = ") + version +
                                                            "\n:03001000010203E7\n:00000001FF\n");
        bus.state.firmware_writes = 0;
        bus.present = {{"1-3", 0x6001}, {"1-4", 0x6001}, {"2-7", 0x6002}};
        usb_refresh_cables();
        bool joined = ports().size() == 3;
        EXPECT_EQ(std::string(version) == "2.03", joined);
        EXPECT_EQ(joined ? 0 : 5, bus.state.firmware_writes); // reset, 3 bytes, release
        bus.present.pop_back();
        usb_refresh_cables();
    }
    usb_forget_cables();
    usb_set_bus(nullptr);
    usb_set_firmware_dir("");
}
