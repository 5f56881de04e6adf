// The cables that drive hardware: the plug-in cable over the test plug-in
// library, with the registry's plug-in discovery and automatic detection.
#include "cable_plugin.h"
#include "hardware_registry.h"
#include "jtag_server_chain.h"
#include "plugin_loader.h"
#include "test_files.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class RecordingMonitor : public JTAG_MONITOR_SINK {
public:
    void send_monitor_data(uint32_t, const unsigned char *r, size_t len, uint32_t) override {
        if (len > 0 && r[0] != 0xFC)
            bytes.insert(bytes.end(), r, r + len);
    }
    std::vector<unsigned char> bytes;
};

// From Run-Test/Idle or Reset through one scan of bits bits back to Idle,
// writing in (up to 64 bits) and capturing into out when given.
void scan(JTAG_SERVER_CHAIN &c, bool ir, uint32_t bits, uint64_t in, BITSTREAM *out) {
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

uint64_t value_of(const BITSTREAM &s, uint32_t from = 0) {
    return uint64_t(s.get_bits(from, 32)) | uint64_t(s.get_bits(from + 32, 32)) << 32;
}

const uint64_t IDCODES = 0x0ABCD093ull | 0x01234093ull << 32;  // nearest TDO first

class ScanhostPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        lib = dir.file("jtag_hw_test.so");
        std::filesystem::copy_file(JTAG_HW_TEST_PLUGIN, lib);
        chmod(lib.c_str(), 0755);
        unsetenv("JTAG_HW_TEST_PORTS");
    }
    void TearDown() override {
        for (JTAG_SERVER_CHAIN *c : made)
            delete c;
        plugin_shutdown();
        unsetenv("JTAG_HW_TEST_PORTS");
    }
    JTAG_SERVER_EXTERNAL *cable(const char *kind) {
        if (!find_plugin_kind(kind))
            load_plugin(lib);
        JTAG_SERVER_CHAIN *c = nullptr;
        EXPECT_EQ(JS_OK, create_plugin_hardware(kind, "TP1", 0x100, &c));
        if (c) {
            made.push_back(c);
            EXPECT_EQ(JS_OK, c->acquire(0));
        }
        return static_cast<JTAG_SERVER_EXTERNAL *>(c);
    }
    uint32_t clocks(JTAG_SERVER_CHAIN *c) {
        uint32_t v = 0;
        EXPECT_EQ(JS_OK, c->get_parameter("Clocks", v));
        return v;
    }
    ScanhostTempDir dir;
    std::string lib;
    std::vector<JTAG_SERVER_CHAIN *> made;
};

}  // namespace

TEST_F(ScanhostPluginTest, AcceptsDescriptorsByGateAndName) {
    EXPECT_EQ(3, load_plugin(lib));
    EXPECT_EQ(nullptr, find_plugin_kind("TestHwShort"));  // one byte under the gate
    ASSERT_NE(nullptr, find_plugin_kind("testhwgate"));   // exactly at it
    ASSERT_NE(nullptr, find_plugin_kind("TESTHWA"));
    EXPECT_EQ(0x3800u, find_plugin_kind("TESTHWA")->descriptor.capabilities);  // first kept
    EXPECT_EQ(0, load_plugin(lib));  // its kinds are known already
    EXPECT_EQ(3u, plugin_records().size());
    JTAG_SERVER_CHAIN *c = nullptr;
    EXPECT_EQ(JS_NO_KIND, create_plugin_hardware("NoSuchHw", "TP1", 0x100, &c));
    EXPECT_EQ(JS_CABLE_GONE, create_plugin_hardware("TestHwA", "LPT1", 0x100, &c));
}

TEST_F(ScanhostPluginTest, RefusesLibrariesOthersMayWrite) {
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

TEST_F(ScanhostPluginTest, DetectsAndReadsThroughBothTables) {
    for (const char *kind : {"TestHwA", "TestHwB", "TestHwGate"}) {
        SCOPED_TRACE(kind);
        JTAG_SERVER_EXTERNAL *c = cable(kind);
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(1, c->chain_mode);  // the probe saw TCK on input 1
        c->reset_tap();
        BITSTREAM ids(64), irs(10);
        scan(*c, false, 64, 0, &ids);
        scan(*c, true, 10, 0x3FF, &irs);
        ASSERT_TRUE(c->flush(true));
        EXPECT_EQ(IDCODES, value_of(ids));
        EXPECT_EQ(0x11u, irs.get_bits(0, 10));  // each IR captures ...01
        // Every IR holds BYPASS now: two bits of delay.
        BITSTREAM dr(10);
        scan(*c, false, 10, 0x2D5, &dr);
        ASSERT_TRUE(c->flush(false));
        EXPECT_EQ((0x2D5u << 2) & 0x3FF, dr.get_bits(0, 10));
    }
    uint32_t mode = 7;
    JTAG_SERVER_CHAIN *gate = made.back();
    gate->set_mode(true);
    ASSERT_EQ(JS_OK, gate->get_parameter("Mode", mode));
    EXPECT_EQ(0u, mode);  // a record this small has no mode entry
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

TEST_F(ScanhostPluginTest, FlushFailsWhenClocksComeBackShort) {
    JTAG_SERVER_EXTERNAL *c = cable("TestHwA");
    ASSERT_NE(nullptr, c);
    ASSERT_TRUE(c->flush(false));
    ASSERT_EQ(JS_OK, c->set_parameter("HoldBack", 2));
    BITSTREAM out(12, true);
    c->capture_tdo(&out, 0, 12);
    c->clock(false, true, 12);
    EXPECT_FALSE(c->flush(true));  // 10 of 12 returned
    EXPECT_EQ(0u, c->capture_outstanding());
    ASSERT_EQ(JS_OK, c->set_parameter("HoldBack", 0));
    c->skip_tdo(3);
    c->clock(false, true, 3);
    EXPECT_TRUE(c->flush(true));  // the count starts level again
}

TEST_F(ScanhostPluginTest, PadsFeedTdoBack) {
    // Without the read entry the server pads at most 32 clocks and clocks
    // their TDO back in; with it the plug-in picks the pad and reads itself.
    const struct {
        const char *kind;
        uint32_t pad_clocks;  // of a pad of 40 asked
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

TEST_F(ScanhostPluginTest, RawMonitorsWantEveryClock) {
    JTAG_SERVER_EXTERNAL *c = cable("TestHwA");
    ASSERT_NE(nullptr, c);
    ASSERT_TRUE(c->flush(false));
    RecordingMonitor plain, raw;
    c->set_monitor(&plain, true, false);
    ASSERT_TRUE(c->flush(false));
    EXPECT_EQ(std::vector<unsigned char>{0xFF}, plain.bytes);  // nothing buffered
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
    ASSERT_TRUE(c->flush(true));
    ASSERT_EQ(4u, plain.bytes.size());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(0, plain.bytes[i] & 0x40) << i;
    c->set_monitor(&plain, false, false);
    c->set_monitor(&raw, false, true);
}

TEST_F(ScanhostPluginTest, AutomaticDetectionFollowsAttachedPorts) {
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
    EXPECT_EQ(nullptr, find_plugin_kind("TestHwGate"));  // idle: unloaded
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

TEST_F(ScanhostPluginTest, PotentialHardwareLeavesServedPortsOut) {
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
