// Chain detection and IR-length fitting: the fitting on hand-made captures
// and against an exhaustive reference, and whole detections of test-peer
// chains with parts from a part file.
#include "chain_detect.h"
#include "jtag_server_chain.h"
#include "part_database.h"
#include "sim_peer.h"
#include "tap_cable.h"
#include "test_files.h"
#include "zub_configuration.h"

#include <gtest/gtest.h>
#include <memory>
#include <random>

namespace {

// Exercises IR-length fitting first on bare chain objects and then through whole detections of
// simulated chains. The fitting tests write the devices and captured bits straight into a chain,
// call resolve_ir_lengths and compare the result as text or against a brute-force search. The
// detection tests run auto_detect, measure_register, define_device and rescan_if_needed on a
// TapCable built from device descriptions. The server configuration and the static part_database
// pointer are shared state, so use_memory_configuration has to run before a chain is fitted, and
// the fixture sets the pointer before each detection test and clears it afterwards.
class Holder : public JTAG_SERVER_CONNECTION {
public:
    bool dispatch(int) override { return true; }
    uint32_t peer_address() const override { return 0x7F000001; }
    unsigned client_number() const override { return 1; }
};

// Bits given TDO end first; blanks are ignored.
BITSTREAM bits_of(const std::string &text)
{
    // The blanks are dropped before the stream is built because its length is given at
    // construction. "1000 1 100" becomes 8 bits with bits 0, 4 and 5 set.
    std::string b;
    for (char ch : text)
        if (ch == '0' || ch == '1')
            b += ch;
    BITSTREAM s(static_cast<uint32_t>(b.size()));
    for (size_t i = 0; i < b.size(); ++i)
        s.set_bits(static_cast<uint32_t>(i), b[i] == '1', 1);
    return s;
}

struct FitDevice {
    uint32_t idcode;
    unsigned length; // 0: not known
};

// Puts a chain into the state the fitting starts from, without scanning. Device 0 is the one
// nearest TDO, and the capture mask and value of each device keep their CHAIN_DEVICE defaults.
void set_up_fit(JTAG_SERVER_CHAIN &c, const std::vector<FitDevice> &devs,
                const std::string &captured)
{
    c.devices.clear();
    for (size_t k = 0; k < devs.size(); ++k) {
        CHAIN_DEVICE d;
        d.position = static_cast<int>(k);
        d.idcode = devs[k].idcode;
        d.ir_length = static_cast<uint8_t>(devs[k].length);
        // A length of 0 leaves the device to the fitting; with any other value the fitting must
        // respect it.
        d.ir_length_known = devs[k].length != 0;
        c.devices.push_back(d);
    }
    c.captured_ir = bits_of(captured);
    c.first_ir = c.captured_ir;
    // The total comes from the text itself, so a case is made too short or too long for its
    // devices just by changing the digits.
    c.total_ir_length = c.captured_ir.length();
    c.ir_layout.leading_pad = 0;
}

// "position/length" per device, "?" for an unplaced one.
std::string placement(const JTAG_SERVER_CHAIN &c)
{
    std::string s;
    for (const CHAIN_DEVICE &d : c.devices) {
        if (!s.empty())
            s += ' ';
        // A negative position marks a device the fitting left open, and its length is then not
        // shown.
        s += d.ir_position < 0 ? std::string("?")
                               : std::to_string(d.ir_position) + "/" + std::to_string(d.ir_length);
    }
    return s;
}

// Looks only at section names, so it tells whether some chain was saved but not which one. It is
// meaningful only if the test began with a configuration that had no such section.
bool any_saved_chain()
{
    unsigned cursor = 0;
    std::string name;
    while (server_configuration().next_section(cursor, name))
        if (name.rfind("Chain-", 0) == 0)
            return true;
    return false;
}

} // namespace

// Runs the fitting on hand-made captures. A true result does not mean that everything was placed:
// "10000 10100" has starts at bits 0, 5 and 7 for two devices, so the second could begin at 5 or 7
// and both stay "?". Devices with IDCODE 0 are not taken as equal parts there, while the two 0x55
// parts are, and 12 bits divide into 6 and 6. Three equal parts over 10 bits fail because 10 is
// not a multiple of 3.
TEST(ScanhostIrFit, EdgeCases)
{
    use_memory_configuration(ConfigRole::SERVER);
    const struct {
        const char *what;
        std::vector<FitDevice> devs;
        const char *captured;
        bool ok;
        const char *placed;
    } cases[] = {
        {"two identical unknowns, one candidate each",
         {{0, 0}, {0, 0}},
         "10000 10000",
         true,
         "0/5 5/5"},
        {"two identical unknowns, a candidate too many",
         {{0, 0}, {0, 0}},
         "10000 10100",
         true,
         "? ?"},
        {"known parts placed from both ends",
         {{0x93, 4}, {0x193, 6}, {0x293, 3}},
         "1000 101000 100",
         true,
         "0/4 4/6 10/3"},
        {"one unknown between known parts takes the rest",
         {{0x93, 4}, {0, 0}, {0x293, 3}},
         "1000 10000 100",
         true,
         "0/4 4/5 9/3"},
        {"a known part that does not read 01 where it lies", {{0x93, 10}}, "1100000000", false, ""},
        {"three identical unknowns cannot share 10 bits",
         {{0x77, 0}, {0x77, 0}, {0x77, 0}},
         "1010 1010 10",
         false,
         ""},
        {"fewer candidates than devices", {{0, 0}, {0, 0}}, "1000000", false, ""},
        {"a known length the chain is too short for", {{0x93, 8}}, "100000", false, ""},
        {"identical parts of equal length by division",
         {{0x55, 0}, {0x55, 0}},
         "101000 101000",
         true,
         "0/6 6/6"},
        {"an inner known part placed by trial",
         {{0, 0}, {0x93, 4}, {0, 0}},
         "1000 1000 10 10",
         true,
         "0/4 4/4 8/4"},
    };
    for (const auto &t : cases) {
        TapCable c;
        set_up_fit(c, t.devs, t.captured);
        bool ok = c.ir_layout.resolve_ir_lengths();
        EXPECT_EQ(t.ok, ok) << t.what;
        // After a refused fit the positions are not compared; only the return value counts.
        if (t.ok) {
            EXPECT_EQ(t.placed, placement(c)) << t.what;
        }
    }
    // Bypass bits that captured 1 follow their device's IR and must read 1.
    for (const char *captured : {"1000 1 100", "1000 0 100"}) {
        TapCable c;
        set_up_fit(c, {{0x93, 4}, {0x193, 3}}, captured);
        // One bypass bit behind the 4-bit IR moves the next device from bit 4 to bit 5, and 4 + 1
        // + 3 accounts for all 8 bits.
        c.devices[0].extra_bits = 1;
        bool ok = c.ir_layout.resolve_ir_lengths();
        // Index 5 counts characters of the text, blank included; it is the digit that becomes bit
        // 4 of the stream.
        EXPECT_EQ(captured[5] == '1', ok) << captured;
        if (ok) {
            EXPECT_EQ("0/4 5/3", placement(c));
        }
    }
    // Every device had an IDCODE in the walks case: nothing is saved.
    use_memory_configuration(ConfigRole::SERVER);
    TapCable c;
    set_up_fit(c, {{0x93, 4}, {0x193, 6}}, "1000 101000");
    ASSERT_TRUE(c.ir_layout.resolve_ir_lengths());
    EXPECT_FALSE(any_saved_chain());
}

namespace {

// Every placement of the devices over [low, high): each IR starts at a
// candidate, has its known length or any length of 2 and more, reads its
// Capture-IR value, and the last one ends at high.
void enumerate(const JTAG_SERVER_CHAIN &c, const BITSTREAM &cand, size_t k, uint32_t low,
               uint32_t high, std::vector<uint32_t> &starts, std::vector<uint32_t> &lens,
               int &found, std::vector<uint32_t> &first_starts, std::vector<uint32_t> &first_lens)
{
    if (k == c.devices.size()) {
        // found is raised only when the lengths use up the range exactly. The first solution is
        // copied because starts and lens are unwound as the recursion returns.
        if (low == high && found++ == 0) {
            first_starts = starts;
            first_lens = lens;
        }
        return;
    }
    // The range test must come first, as it keeps get_bits from being asked for a bit at or past
    // the end.
    if (low >= high || !cand.get_bits(low, 1))
        return;
    const CHAIN_DEVICE &d = c.devices[k];
    // Two bits is the least an IR can have here, since a candidate is a 1 followed by a 0.
    for (uint32_t len = 2; low + len <= high; ++len) {
        if (d.ir_length_known && len != d.ir_length)
            continue;
        // Bits set in capture_ir_mask are ignored in the comparison. At most 32 bits are read
        // because the value is compared as one word.
        if (d.ir_length_known && ((c.captured_ir.get_bits(low, std::min(len, 32u)) &
                                   ~d.capture_ir_mask) != d.capture_ir_value))
            continue;
        starts.push_back(low);
        lens.push_back(len);
        enumerate(c, cand, k + 1, low + len, high, starts, lens, found, first_starts, first_lens);
        starts.pop_back();
        lens.pop_back();
        // Two solutions already prove that the placement is not unique, so the search stops and
        // found ends as 0, 1 or 2.
        if (found > 1)
            return;
    }
}

} // namespace

// Builds random chains and compares the fitting with enumerate. No solution must give a refusal,
// and a single one must be found exactly. With several solutions nothing is demanded, because the
// reference does not require equal lengths of devices with equal IDCODEs.
TEST(ScanhostIrFit, AgreesWithAnExhaustiveReference)
{
    use_memory_configuration(ConfigRole::SERVER);
    // The fixed seed makes a failing round repeatable; adding or removing an rng call changes all
    // rounds after it.
    std::mt19937 rng(1309);
    int unique = 0, none = 0;
    for (int round = 0; round < 3000; ++round) {
        size_t n = 1 + rng() % 5;
        std::vector<FitDevice> devs;
        std::string captured;
        // The shift binds tighter than the |, so the value lies between 0x101 and 0x1FF and is
        // odd. It stays the same for the whole round, so that several devices can carry it.
        uint32_t shared_id = 0x100 | (rng() & 0xFF) << 1 | 1;
        for (size_t k = 0; k < n; ++k) {
            unsigned len = 2 + rng() % 4;
            // Low bits 01, the rest at random (status bits).
            captured += "10";
            for (unsigned b = 2; b < len; ++b)
                captured += (rng() % 3 == 0) ? '1' : '0';
            // Kind 0 has no IDCODE, 1 has the shared one, 2 and 3 have a random one. Only kind 3
            // tells the fitting its length.
            unsigned kind = rng() % 4;
            uint32_t id = kind == 0 ? 0 : kind == 1 ? shared_id : (0x1000 + (rng() << 1)) | 1;
            devs.push_back({id, kind == 3 ? len : 0});
        }
        if (rng() % 4 == 0 && captured.size() < 24)
            captured += "0"; // a length the devices cannot all account for
        // Only five devices of 5 bits each exceed this, with 25 bits; it bounds the exhaustive
        // search.
        if (captured.size() > 24)
            continue;
        TapCable c;
        set_up_fit(c, devs, captured);
        BITSTREAM cand(c.total_ir_length);
        // The last bit can never be a candidate, as no 0 follows it. Writing b + 1 < length also
        // avoids an unsigned underflow.
        for (uint32_t b = 0; b + 1 < c.total_ir_length; ++b)
            if (c.captured_ir.get_bits(b, 1) && !c.captured_ir.get_bits(b + 1, 1))
                cand.set_bits(b, 1, 1);
        std::vector<uint32_t> s, l, fs, fl;
        int found = 0;
        enumerate(c, cand, 0, 0, c.total_ir_length, s, l, found, fs, fl);
        bool ok = c.ir_layout.resolve_ir_lengths();
        if (found == 0) {
            ++none;
            EXPECT_FALSE(ok) << captured;
        } else if (found == 1) {
            ++unique;
            ASSERT_TRUE(ok) << captured;
            for (size_t k = 0; k < n; ++k) {
                EXPECT_EQ(int(fs[k]), c.devices[k].ir_position) << captured << " device " << k;
                EXPECT_EQ(fl[k], c.devices[k].ir_length) << captured << " device " << k;
            }
        }
    }
    // The random chains reach both verdicts often.
    EXPECT_GT(unique, 100);
    EXPECT_GT(none, 100);
}

// ------------------------------------------------------------ detection

namespace {

SimPeerDevice part(uint32_t idcode, unsigned ir)
{
    SimPeerDevice d;
    d.idcode = idcode;
    d.ir_length = ir;
    return d;
}

// With reset_bits left at 0 the device shows a single bit after reset, its bypass bit; the marker
// test below relies on this for length 1.
SimPeerDevice no_idcode(unsigned ir, uint32_t reset_bits = 0)
{
    SimPeerDevice d;
    d.has_idcode = false;
    d.ir_length = ir;
    d.reset_register_bits = reset_bits;
    return d;
}

// Parts with IR lengths 6 and 8; 0x0DDDD093 is not in the file.
const char PART_FILE[] = "# Version: 2.1\n"
                         "PARTA 1 2 3 4 1 pkg 8 0 6 0 1 0x0123A093 0xFFFFFFFF 0 0x1\n"
                         "PARTB 1 2 3 4 1 pkg 8 0 8 0 1 0x0456B093 0xFFFFFFFF 0 0x1\n";

// Gives every detection test a fresh part database read from a temporary file. Members are
// destroyed in reverse order, so the database goes before the directory that holds its file.
class ScanhostDetect : public ::testing::Test {
protected:
    void SetUp() override
    {
        use_memory_configuration(ConfigRole::SERVER);
        scanhost_write_file(dir.file("pgm_parts.txt"), PART_FILE);
        // The database is given the address of the server configuration, so the memory
        // configuration has to be chosen before this.
        parts = std::make_unique<PART_DATABASE>(&server_configuration());
        parts->set_part_file(dir.file("pgm_parts.txt"));
        JTAG_SERVER_CHAIN::part_database = parts.get();
    }
    // The static pointer does not own the database; it is cleared here, before the fixture's
    // unique_ptr frees the object.
    void TearDown() override { JTAG_SERVER_CHAIN::part_database = nullptr; }
    std::unique_ptr<TapCable> chain(const std::vector<SimPeerDevice> &devs)
    {
        auto c = std::make_unique<TapCable>(devs);
        // auto_detect refuses a connection that does not hold the chain lock, so the holder is
        // entered here.
        c->lock_holder = &holder;
        return c;
    }
    ScanhostTempDir dir;
    std::unique_ptr<PART_DATABASE> parts;
    Holder holder;
};

std::string idcodes(const JTAG_SERVER_CHAIN &c)
{
    std::string s;
    // The longest piece is a blank, 8 hex digits and the terminator, 10 characters in all.
    char buf[16];
    for (const CHAIN_DEVICE &d : c.devices) {
        std::snprintf(buf, sizeof buf, "%s%X", s.empty() ? "" : " ", d.idcode);
        s += buf;
    }
    return s;
}

} // namespace

TEST_F(ScanhostDetect, Chains)
{
    SimPeerDevice undecided = no_idcode(6);
    // Read from the TDO end this is 1 0 1 0 0 0, so behind a 4-bit device the second IR could
    // start at bit 4 or at bit 6.
    undecided.ir_capture = 0x05; // 000101: a second candidate inside
    SimPeerDevice wide = part(0x0DDDD093, 4);
    // The extra 1 yields starts at bits 0, 3, 6 and 8, four for three devices, so the count does
    // not settle the lengths and the rule of equal lengths for equal IDCODEs refuses the 10 bits.
    wide.ir_capture = 0x05;
    const struct {
        const char *what;
        std::vector<SimPeerDevice> devs;
        uint8_t status;
        bool valid;
        const char *ids;
        const char *placed;
    } cases[] = {
        {"all IDCODE",
         {part(0x0123A093, 6), part(0x0456B093, 8), part(0x0123A093, 6)},
         0,
         true,
         "123A093 456B093 123A093",
         "0/6 6/8 14/6"},
        {"a BYPASS-only device between two",
         {part(0x0123A093, 6), no_idcode(5), part(0x0456B093, 8)},
         0,
         true,
         "123A093 0 456B093",
         "0/6 6/5 11/8"},
        {"unknown parts fitted by count",
         {part(0x0DDDD093, 3), no_idcode(7)},
         0,
         true,
         "DDDD093 0",
         "0/3 3/7"},
        {"undecided and still valid", {no_idcode(4), undecided}, 0, true, "0 0", "? ?"},
        {"three unknown over 10 bits",
         {part(0x0DDDD093, 3), part(0x0DDDD093, 3), wide},
         0,
         false,
         "DDDD093 DDDD093 DDDD093",
         ""},
        {"an empty chain", {}, 87, false, "", ""},
        {"a reset register beyond the search",
         {part(0x0123A093, 6), no_idcode(4, 17000)},
         0,
         true,
         "123A093 0",
         "0/6 6/4"},
    };
    for (const auto &t : cases) {
        auto c = chain(t.devs);
        // Set beforehand so that the row expecting false shows that auto_detect itself clears the
        // flag.
        c->valid = true;
        EXPECT_EQ(t.status, c->auto_detect(&holder)) << t.what;
        EXPECT_EQ(t.ids, idcodes(*c)) << t.what;
        // A failed detection leaves no list to check. Status 0 with valid false is a different
        // outcome: the devices were found but their IR lengths do not fit.
        if (t.status != 0) {
            EXPECT_FALSE(c->scanned) << t.what;
            continue;
        }
        EXPECT_EQ(t.valid, c->valid) << t.what;
        EXPECT_TRUE(c->scanned && c->jtag_list) << t.what;
        EXPECT_EQ(1u, c->client_scan_generation()) << t.what;
        // In BYPASS each device contributes one bit.
        EXPECT_EQ(t.devs.size(), c->normal_bypass.length()) << t.what;
        if (t.valid) {
            EXPECT_EQ(t.placed, placement(*c)) << t.what;
        }
    }
    // Refusals: no chain lock; open handles on the old list.
    auto c = chain({part(0x0123A093, 6)});
    Holder other;
    EXPECT_EQ(35, c->auto_detect(&other));
    ASSERT_EQ(0, c->auto_detect(&holder));
    // Even a null entry counts as an open handle, because the refusal depends on the list not
    // being empty.
    c->devices[0].handles.push_back(nullptr);
    EXPECT_EQ(36, c->auto_detect(&holder));
    c->devices[0].handles.clear();
}

TEST_F(ScanhostDetect, MarkersAtEveryLength)
{
    // A device without IDCODE whose reset register is L bits long.
    for (uint32_t len : {0u, 1u, 31u, 32u, 33u, 4000u}) {
        std::vector<SimPeerDevice> devs;
        if (len == 1)
            devs.push_back(no_idcode(4));
        else if (len > 0)
            devs.push_back(no_idcode(4, len));
        auto c = chain(devs);
        c->reset_tap();
        BITSTREAM got;
        ASSERT_TRUE(c->measure_register(false, &got)) << len;
        EXPECT_EQ(len, got.length()) << len;
        // The state the server keeps and the state of the simulated TAP must agree, or later moves
        // would start from the wrong place.
        EXPECT_EQ(TAP_UPDATE_DR, c->tap_state);
        EXPECT_EQ(TAP_UPDATE_DR, c->tap.state());
    }
    // Captured contents that hold the marker, followed by zeros, are not
    // taken for it.
    auto c = chain({part(DETECT_MARKER, 4), no_idcode(4, 40)});
    c->reset_tap();
    BITSTREAM got;
    ASSERT_TRUE(c->measure_register(false, &got));
    // 32 bits of IDCODE plus the 40-bit register; stopping at the false marker would have given a
    // shorter length.
    EXPECT_EQ(72u, got.length());
    // Longer than the search: no marker.
    auto l = chain({no_idcode(4, 17000)});
    l->reset_tap();
    EXPECT_FALSE(l->measure_register(false, &got));
}

TEST_F(ScanhostDetect, SavedLengthsAndDefineDevice)
{
    // An unknown part, then an undecided pair: only saved lengths settle it.
    SimPeerDevice odd = no_idcode(6);
    // The chain has 16 IR bits. After the known 6 bits the starts are 6, 10 and 12, so the last
    // device could begin at 10 or at 12.
    odd.ir_capture = 0x05;
    std::vector<SimPeerDevice> devs = {part(0x0123A093, 6), no_idcode(4), odd};
    auto c = chain(devs);
    ASSERT_EQ(0, c->auto_detect(&holder));
    EXPECT_EQ("0/6 ? ?", placement(*c));
    EXPECT_FALSE(any_saved_chain());

    // Client numbers count from TDI: device 0 is the last entry.  An IR
    // length that does not fit is refused and the old lengths come back.
    PART_ENTRY bad;
    bad.ir_length = 5;
    bad.name = "ODD";
    // Five bits at the end would start at bit 11, which reads 0.
    EXPECT_EQ(40, c->define_device(&holder, 0, bad));
    EXPECT_EQ("0/6 ? ?", placement(*c));
    EXPECT_TRUE(c->valid);
    PART_ENTRY good = bad;
    good.ir_length = 6;
    uint32_t gen = c->scan_generation;
    // Six bits put the last IR at bit 10, which leaves exactly 4 bits for the middle device; one
    // description thus settles both.
    EXPECT_EQ(0, c->define_device(&holder, 0, good));
    EXPECT_EQ("0/6 6/4 10/6", placement(*c));
    EXPECT_EQ("ODD", c->devices[2].name);
    EXPECT_EQ(gen + 1, c->scan_generation);
    EXPECT_TRUE(any_saved_chain());
    // The same description again changes nothing; a wrong IDCODE is 45.
    EXPECT_EQ(0, c->define_device(&holder, 0, good));
    EXPECT_EQ(gen + 1, c->scan_generation);
    PART_ENTRY wrong = good;
    wrong.idcode = 0x0123A093;
    EXPECT_EQ(45, c->define_device(&holder, 0, wrong));
    // Three devices have numbers 0 to 2, so 3 is refused with a status of its own.
    EXPECT_EQ(39, c->define_device(&holder, 3, good));
    PART_ENTRY one = good;
    one.ir_length = 1;
    EXPECT_EQ(45, c->define_device(&holder, 0, one));
    one.ir_length = 32;
    EXPECT_EQ(45, c->define_device(&holder, 0, one));

    // The next detection of the same chain takes the saved lengths.
    auto again = chain(devs);
    ASSERT_EQ(0, again->auto_detect(&holder));
    EXPECT_EQ("0/6 6/4 10/6", placement(*again));
    EXPECT_TRUE(again->valid);

    // A saved "\Devices" text that names other IDCODEs is ignored.
    std::string section = "Chain-" + again->ir_layout.chain_hash();
    // The first IDCODE differs from the real 123A093 only in its last digit, which is enough to
    // reject the saved lengths.
    ASSERT_TRUE(server_configuration().set_value(section + "\\Devices", "3,10:123A094,0,0"));
    auto other = chain(devs);
    ASSERT_EQ(0, other->auto_detect(&holder));
    EXPECT_EQ("0/6 ? ?", placement(*other));
    // Saved lengths that do not fit are dropped and the fitting repeated.
    ASSERT_TRUE(server_configuration().set_value(section + "\\Devices", "3,10:123A093,0,0"));
    // The sum is the right 16, but a 5-bit middle device starting at bit 6 would put the next
    // start at bit 11, which is no candidate.
    ASSERT_TRUE(server_configuration().set_value(section + "\\Lengths", "6,5,5"));
    auto misfit = chain(devs);
    ASSERT_EQ(0, misfit->auto_detect(&holder));
    EXPECT_TRUE(misfit->valid);
    EXPECT_EQ("0/6 ? ?", placement(*misfit));
}

TEST_F(ScanhostDetect, RescanOnlyWhenTheChainChanged)
{
    auto c = chain({part(0x0123A093, 6), part(0x0456B093, 8)});
    EXPECT_EQ(36, c->rescan_if_needed(&holder)); // not a JTAG chain yet
    ASSERT_EQ(0, c->auto_detect(&holder));
    ASSERT_TRUE(c->valid);
    EXPECT_EQ(0, c->rescan_if_needed(&holder));
    EXPECT_EQ(1u, c->scan_generation);
    // An IR owner gets BYPASS first: the test still passes.
    c->ir_owner = 6;
    EXPECT_EQ(0, c->rescan_if_needed(&holder));
    EXPECT_EQ(-1, c->ir_owner);
    EXPECT_EQ(1u, c->scan_generation);
    // The same cable now reaches a longer chain: the test fails, and the
    // chain is detected again.
    c->tap = SimTap({part(0x0123A093, 6), part(0x0456B093, 8), part(0x0123A093, 6)});
    // Brings the server's TAP state and the new TAP together before the check clocks anything.
    c->reset_tap();
    EXPECT_EQ(0, c->rescan_if_needed(&holder));
    EXPECT_EQ(2u, c->scan_generation);
    EXPECT_EQ(3u, c->device_count());
    EXPECT_TRUE(c->valid);
}
