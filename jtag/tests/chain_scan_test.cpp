// The window scans checked bit by bit against the peer's TAP model: for
// every placement the read window must return what the register held, the
// write window must land where asked, and the bits outside it must keep
// their contents unless they were declared don't-care.
#include "chain_scan.h"
#include "tap_cable.h"

#include <deque>
#include <gtest/gtest.h>
#include <string>

namespace {

// The test cable with the two cable choices a scan must survive: a pad of
// up to pad_limit clocks (shift_tdo then feeds back the bits read pad
// clocks earlier, as a real padding cable does) and a preferred scan
// length rounded up with round_mask.
class ScanCable : public TapCable {
public:
    using TapCable::TapCable;
    uint32_t scan_length(uint32_t n) override { return n | round_mask; }
    void pad_start(uint32_t count) override
    {
        delay_ = std::min(count, pad_limit);
        skip_tdo(delay_);
        for (uint32_t i = 0; i < delay_; ++i)
            record(tap.clock(false, false));
    }
    void pad_end() override
    {
        delay_ = 0;
        line_.clear();
    }
    void clock(bool tms, bool tdi, uint32_t count) override
    {
        for (uint32_t i = 0; i < count; ++i)
            record(tap.clock(tms, tdi));
    }
    void shift_tdo(uint32_t count, bool tms_on_last) override
    {
        for (uint32_t i = 0; i < count; ++i) {
            bool back = delay_ ? line_.front() != 0 : tap.peek_tdo();
            record(tap.clock(tms_on_last && i + 1 == count, back));
        }
    }
    uint32_t pad_limit = 0;
    uint32_t round_mask = 0;

private:
    void record(bool tdo_bit)
    {
        tdo.push_back(tdo_bit);
        if (delay_) {
            line_.push_back(tdo_bit);
            if (line_.size() > delay_)
                line_.pop_front();
        }
    }
    uint32_t delay_ = 0;
    std::deque<uint8_t> line_;
};

const uint32_t USER = 2; // the instruction of every test register

uint32_t next_random(uint32_t &seed)
{
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
}

BITSTREAM random_bits(uint32_t bits, uint32_t &seed)
{
    BITSTREAM s(bits);
    for (uint32_t i = 0; i < bits; ++i)
        s.set_bits(i, next_random(seed) & 1, 1);
    return s;
}

std::string bits_of(const BITSTREAM &s, uint32_t first, uint32_t count)
{
    std::string out;
    for (uint32_t i = 0; i < count; ++i)
        out += s.get_bits(first + i, 1) ? '1' : '0';
    return out;
}

std::string bits_of(const std::vector<uint8_t> &v, uint32_t first, uint32_t count)
{
    std::string out;
    for (uint32_t i = 0; i < count; ++i)
        out += v.at(first + i) ? '1' : '0';
    return out;
}

// A chain of IR lengths 2, 3, 4, 5, ... with one loopback register of
// lengths[i] bits on device i (0: that device has none); the engine's
// device list matches.
struct Bench {
    explicit Bench(const std::vector<uint32_t> &lengths) : cable(make(lengths))
    {
        uint32_t irpos = 0;
        for (size_t i = 0; i < lengths.size(); ++i) {
            CHAIN_DEVICE d;
            d.chain = &cable;
            d.position = static_cast<int>(i);
            d.ir_position = static_cast<int>(irpos);
            d.ir_length = static_cast<uint8_t>(2 + i);
            irpos += d.ir_length;
            cable.devices.push_back(d);
        }
        cable.total_ir_length = irpos;
    }
    static std::vector<SimPeerDevice> make(const std::vector<uint32_t> &lengths)
    {
        std::vector<SimPeerDevice> out;
        for (size_t i = 0; i < lengths.size(); ++i) {
            SimPeerDevice d;
            d.ir_length = static_cast<unsigned>(2 + i);
            d.ir_capture = 1;
            if (lengths[i])
                d.registers.push_back({USER, SimPeerRegister::LOOPBACK, lengths[i], 0});
            out.push_back(d);
        }
        return out;
    }
    // Every device with a register selects it, the others BYPASS; the IR
    // scan also reads every device's capture.
    void select()
    {
        BITSTREAM value(cable.total_ir_length, true), got(cable.total_ir_length);
        got.producer_pos = 0;
        for (const CHAIN_DEVICE &d : cable.devices)
            if (!cable.tap.loopback(d.position, USER).empty())
                value.set_bits(d.ir_position, USER, d.ir_length);
        ASSERT_TRUE(cable.goto_capture(true));
        CHAIN_SCAN s;
        s.total = cable.total_ir_length;
        s.write_length = s.read_length = s.total;
        s.write = &value;
        s.read = &got;
        ASSERT_TRUE(chain_scan(cable, true, s));
        flush();
        EXPECT_EQ(cable.tap.state(), TAP_UPDATE_IR);
        for (const CHAIN_DEVICE &d : cable.devices)
            EXPECT_EQ(got.get_bits(d.ir_position, d.ir_length), 1u) << d.position;
    }
    // Every queued TDO bit must match one clock.
    void flush()
    {
        EXPECT_EQ(cable.capture_outstanding(), cable.tdo.size());
        ASSERT_TRUE(cable.flush(false));
        EXPECT_EQ(cable.capture_outstanding(), 0u);
    }
    ScanCable cable;
};

struct Window {
    uint32_t ws, wl, rs, rl;
};

// Named edges of a register of l bits, then a few random windows.
std::vector<Window> windows_for(uint32_t l, uint32_t &seed)
{
    std::vector<Window> out = {{0, l, 0, l}, {l - 1, 1, 0, 1}, {0, 1, l - 1, 1},
                               {0, 0, 0, l}, {1, l - 1, 0, 0}, {l / 3, l / 3, l / 2, l - l / 2}};
    for (int i = 0; i < 3; ++i) {
        Window w;
        w.ws = next_random(seed) % l;
        w.wl = next_random(seed) % (l - w.ws + 1);
        w.rs = next_random(seed) % l;
        w.rl = next_random(seed) % (l - w.rs + 1);
        out.push_back(w);
    }
    for (Window &w : out) {
        if (w.ws + w.wl > l)
            w.wl = 0;
        if (w.wl == 0)
            w.ws = 0;
    }
    return out;
}

TEST(ScanhostChainScan, DeviceWindowsLandAndReadAtTheirPlaces)
{
    const uint32_t lengths[] = {1, 2, 3, 7, 31, 32, 33, 64, 70};
    const uint32_t flag_sets[] = {0, 0x01, 0x02, 0x03, 0x10, 0x11, 0x13};
    uint32_t seed = 12345, cases = 0;
    for (uint32_t n = 1; n <= 4; ++n)
        for (uint32_t p = 0; p < n; ++p)
            for (uint32_t l : lengths)
                for (const Window &w : windows_for(l, seed))
                    for (uint32_t flags : flag_sets) {
                        std::vector<uint32_t> regs(n, 0);
                        regs[p] = l;
                        Bench b(regs);
                        b.cable.pad_limit = cases % 3 == 0 ? 0 : cases % 3 == 1 ? 1 : 1000;
                        b.cable.round_mask = (cases / 3) % 2 ? 7 : 0;
                        ++cases;
                        SCOPED_TRACE("n " + std::to_string(n) + " p " + std::to_string(p) + " l " +
                                     std::to_string(l) + " w " + std::to_string(w.ws) + "+" +
                                     std::to_string(w.wl) + " r " + std::to_string(w.rs) + "+" +
                                     std::to_string(w.rl) + " flags " + std::to_string(flags) +
                                     " pad " + std::to_string(b.cable.pad_limit) + " round " +
                                     std::to_string(b.cable.round_mask));
                        b.select();

                        // Known contents first.
                        BITSTREAM a = random_bits(l, seed);
                        ASSERT_TRUE(b.cable.goto_capture(false));
                        CHAIN_SCAN load;
                        load.write = &a;
                        load.write_length = l;
                        ASSERT_TRUE(device_dr_scan(b.cable, p, l, load));
                        b.flush();
                        ASSERT_EQ(bits_of(b.cable.tap.loopback(p, USER), 0, l), bits_of(a, 0, l));

                        // The write comes from stream bit 5 on, the read
                        // goes to destination bit 3 on; the rest of the
                        // destination stays as it was.
                        BITSTREAM wr = random_bits(w.wl + 7, seed);
                        BITSTREAM rd(w.rl + 6, true);
                        rd.producer_pos = 0;
                        CHAIN_SCAN s;
                        s.flags = flags;
                        s.write_start = w.ws;
                        s.write_offset = 5;
                        s.write_length = w.wl;
                        s.write = w.wl ? &wr : nullptr;
                        s.read_start = w.rs;
                        s.read_offset = 3;
                        s.read_length = w.rl;
                        s.read = w.rl ? &rd : nullptr;
                        ASSERT_TRUE(b.cable.goto_capture(false));
                        ASSERT_TRUE(device_dr_scan(b.cable, p, l, s));
                        b.flush();
                        EXPECT_EQ(b.cable.tap_state, TAP_UPDATE_DR);
                        EXPECT_EQ(b.cable.tap.state(), TAP_UPDATE_DR);
                        EXPECT_EQ(bits_of(rd, 3, w.rl), bits_of(a, w.rs, w.rl));
                        EXPECT_EQ(bits_of(rd, 0, 3) + bits_of(rd, 3 + w.rl, 3), "111111");

                        std::vector<uint8_t> now = b.cable.tap.loopback(p, USER);
                        EXPECT_EQ(bits_of(now, w.ws, w.wl), bits_of(wr, 5, w.wl));
                        // Don't-care bits outside the write are not checked;
                        // a whole-register write makes every other bit so.
                        bool whole = w.ws == 0 && w.wl == l;
                        if (!(flags & SCAN_OUTSIDE_FREE) && !whole) {
                            EXPECT_EQ(bits_of(now, 0, w.ws), bits_of(a, 0, w.ws));
                            uint32_t e = w.ws + w.wl;
                            EXPECT_EQ(bits_of(now, e, l - e), bits_of(a, e, l - e));
                        }
                        if (HasFailure())
                            return;
                    }
}

// The scan lengths the cable sees: the front cut of the don't-care flags,
// the cable's preferred length on top, and neither with 0x10.
TEST(ScanhostChainScan, FrontCutAndCableLengthShapeTheScan)
{
    struct Case {
        uint32_t flags, round, ws, wl, rs, rl, clocks;
    } cases[] = {
        // 40 bits, a write at 30..39 and a read at 0..9: the cut is 30.
        {0x03, 0, 30, 10, 0, 10, 10},
        {0x03, 7, 30, 10, 0, 10, 15},
        {0x01, 7, 30, 10, 0, 10, 47},
        {0x01, 0, 30, 10, 0, 10, 40},
        {0x13, 7, 30, 10, 0, 10, 40},
        {0x00, 7, 30, 10, 0, 10, 40},
        // The write is nearer the front than the read's end allows.
        {0x03, 0, 5, 10, 20, 10, 35},
        // Nothing to write or read still clocks one bit.
        {0x03, 0, 0, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags) + " ws " + std::to_string(c.ws));
        Bench b({40});
        b.cable.round_mask = c.round;
        b.select();
        uint32_t seed = 7;
        BITSTREAM a = random_bits(40, seed), wr = random_bits(c.wl, seed), rd(c.rl);
        ASSERT_TRUE(b.cable.goto_capture(false));
        CHAIN_SCAN load;
        load.write = &a;
        load.write_length = 40;
        load.flags = SCAN_EXACT;
        ASSERT_TRUE(device_dr_scan(b.cable, 0, 40, load));
        b.flush();
        ASSERT_TRUE(b.cable.goto_capture(false));
        size_t before = b.cable.tdo.size();
        CHAIN_SCAN s;
        s.flags = c.flags;
        s.write_start = c.ws;
        s.write_length = c.wl;
        s.write = c.wl ? &wr : nullptr;
        s.read_start = c.rs;
        s.read_length = c.rl;
        s.read = c.rl ? &rd : nullptr;
        ASSERT_TRUE(device_dr_scan(b.cable, 0, 40, s));
        // The clock into Shift-DR and the one into Update-DR frame the scan.
        EXPECT_EQ(b.cable.tdo.size() - before, c.clocks + 2u);
        b.flush();
        std::vector<uint8_t> now = b.cable.tap.loopback(0, USER);
        EXPECT_EQ(bits_of(now, c.ws, c.wl), bits_of(wr, 0, c.wl));
        EXPECT_EQ(bits_of(rd, 0, c.rl), bits_of(a, c.rs, c.rl));
    }
}

// A write stream whose data stops short: the scan still leaves Shift-DR
// and ends in Update-DR, the queue matches the clocks sent and the read
// window gets nothing.  Both the bulk of the window and its last bit
// (the one clocked with TMS 1) are cut points.
TEST(ScanhostChainScan, DryWriteStreamEndsTheScanCleanly)
{
    struct Case {
        uint32_t ws, wl, have, flags;
    } cases[] = {{0, 20, 10, 0x10}, {0, 20, 19, 0x10}, {4, 10, 3, 0}, {4, 10, 0, 0x01}};
    for (const Case &c : cases) {
        SCOPED_TRACE("ws " + std::to_string(c.ws) + " have " + std::to_string(c.have));
        Bench b({7, 20, 0});
        b.cable.pad_limit = 2;
        b.select();
        uint32_t seed = 3;
        BITSTREAM wr = random_bits(c.wl, seed), rd(20, true);
        wr.producer_pos = c.have;
        rd.producer_pos = 0;
        CHAIN_SCAN s;
        s.flags = c.flags;
        s.write_start = c.ws;
        s.write_length = c.wl;
        s.write = &wr;
        s.read_length = 20;
        s.read = &rd;
        ASSERT_TRUE(b.cable.goto_capture(false));
        EXPECT_FALSE(device_dr_scan(b.cable, 1, 20, s));
        b.flush();
        EXPECT_EQ(b.cable.tap.state(), TAP_UPDATE_DR);
        EXPECT_EQ(b.cable.tap_state, TAP_UPDATE_DR);
        EXPECT_EQ(rd.producer_pos, 0u);
        EXPECT_EQ(bits_of(rd, 0, 20), std::string(20, '1'));
    }
}

// A stream that has its data only once asked for it, as a client stream
// whose bytes are still on the way.
class LateStream : public BITSTREAM {
public:
    using BITSTREAM::BITSTREAM;
    bool need(uint32_t bits) override
    {
        asked.push_back(bits);
        producer_pos = length();
        return true;
    }
    std::vector<uint32_t> asked;
};

TEST(ScanhostChainScan, LastWriteBitWaitsForTheStream)
{
    Bench b({0, 12});
    b.select();
    uint32_t seed = 11;
    BITSTREAM bits = random_bits(12, seed);
    LateStream wr(12);
    wr.assign(bits);
    wr.producer_pos = 11;
    CHAIN_SCAN s;
    s.flags = SCAN_EXACT;
    s.write_start = 0;
    s.write_length = 12;
    s.write = &wr;
    ASSERT_TRUE(b.cable.goto_capture(false));
    EXPECT_TRUE(device_dr_scan(b.cable, 1, 12, s));
    b.flush();
    EXPECT_EQ(wr.asked, std::vector<uint32_t>{12});
    EXPECT_EQ(bits_of(b.cable.tap.loopback(1, USER), 0, 12), bits_of(bits, 0, 12));
}

// Several registers in one scan, bypass bits between them, for each
// don't-care choice; then a scan paused in Pause-DR and continued.
TEST(ScanhostChainScan, MultiDeviceScanPlacesEveryWindow)
{
    const uint32_t flag_sets[] = {0, 0x01, 0x03, 0x13};
    for (uint32_t flags : flag_sets)
        for (uint32_t pad : {0u, 1u, 100u}) {
            SCOPED_TRACE("flags " + std::to_string(flags) + " pad " + std::to_string(pad));
            // Devices 0 and 3 in BYPASS; 1 and 2 hold 9 and 33 bits.
            Bench b({0, 9, 33, 0});
            b.cable.pad_limit = pad;
            b.select();
            uint32_t seed = 99 + flags + pad;
            BITSTREAM a1 = random_bits(9, seed), a2 = random_bits(33, seed);
            BITSTREAM w1 = random_bits(9, seed), w2 = random_bits(33, seed);
            BITSTREAM r1(9), r2(33);
            const uint32_t t = 1 + 9 + 33 + 1;
            ASSERT_TRUE(b.cable.goto_capture(false));
            ASSERT_TRUE(multi_device_scan(b.cable, t, 0, {{1, &a1}, {10, &a2}}, {}));
            b.flush();
            ASSERT_TRUE(b.cable.goto_capture(false));
            ASSERT_TRUE(multi_device_scan(b.cable, t, flags, {{1, &w1}, {10, &w2}},
                                          {{1, 9, &r1}, {10, 33, &r2}}));
            b.flush();
            EXPECT_EQ(b.cable.tap.state(), TAP_UPDATE_DR);
            EXPECT_EQ(bits_of(r1, 0, 9), bits_of(a1, 0, 9));
            EXPECT_EQ(bits_of(r2, 0, 33), bits_of(a2, 0, 33));
            EXPECT_EQ(bits_of(b.cable.tap.loopback(1, USER), 0, 9), bits_of(w1, 0, 9));
            EXPECT_EQ(bits_of(b.cable.tap.loopback(2, USER), 0, 33), bits_of(w2, 0, 33));

            // Reads only: without don't-care bits the registers keep their
            // contents.
            BITSTREAM q2(33);
            ASSERT_TRUE(b.cable.goto_capture(false));
            ASSERT_TRUE(multi_device_scan(b.cable, t, flags, {}, {{10, 33, &q2}}));
            b.flush();
            EXPECT_EQ(bits_of(q2, 0, 33), bits_of(w2, 0, 33));
            if (!(flags & SCAN_OUTSIDE_FREE)) {
                EXPECT_EQ(bits_of(b.cable.tap.loopback(1, USER), 0, 9), bits_of(w1, 0, 9));
            }
        }
}

// A bounded random sweep: 1 to 4 devices, each either in BYPASS or with a
// register of 1 to 70 bits that is written, read, both or neither.
TEST(ScanhostChainScan, MultiDeviceSweep)
{
    const uint32_t flag_sets[] = {0, 0x01, 0x03, 0x13};
    uint32_t seed = 2024;
    for (int round = 0; round < 60; ++round) {
        uint32_t n = 1 + next_random(seed) % 4, flags = flag_sets[next_random(seed) % 4];
        std::vector<uint32_t> regs(n);
        for (uint32_t &l : regs)
            l = next_random(seed) % 3 ? 1 + next_random(seed) % 70 : 0;
        Bench b(regs);
        b.cable.pad_limit = next_random(seed) % 2 ? 0 : 1 + next_random(seed) % 80;
        SCOPED_TRACE("round " + std::to_string(round) + " flags " + std::to_string(flags));
        b.select();
        std::vector<BITSTREAM> old(n), neu(n), got(n);
        std::vector<SCAN_WRITE_WINDOW> load, writes;
        std::vector<SCAN_READ_WINDOW> reads;
        std::vector<bool> written(n);
        uint32_t t = 0;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t l = regs[i] ? regs[i] : 1;
            if (regs[i]) {
                old[i] = random_bits(l, seed);
                neu[i] = random_bits(l, seed);
                got[i] = BITSTREAM(l);
                load.push_back({t, &old[i]});
                uint32_t use = next_random(seed) % 4;
                written[i] = use & 1;
                if (written[i])
                    writes.push_back({t, &neu[i]});
                if (use & 2)
                    reads.push_back({t, l, &got[i]});
            }
            t += l;
        }
        ASSERT_TRUE(b.cable.goto_capture(false));
        ASSERT_TRUE(multi_device_scan(b.cable, t, 0, load, {}));
        b.flush();
        ASSERT_TRUE(b.cable.goto_capture(false));
        ASSERT_TRUE(multi_device_scan(b.cable, t, flags, writes, reads));
        b.flush();
        EXPECT_EQ(b.cable.tap.state(), TAP_UPDATE_DR);
        for (const SCAN_READ_WINDOW &r : reads) {
            size_t i = static_cast<size_t>(r.dest - got.data());
            EXPECT_EQ(bits_of(got[i], 0, r.length), bits_of(old[i], 0, r.length)) << i;
        }
        for (uint32_t i = 0; i < n; ++i) {
            if (!regs[i])
                continue;
            std::string now = bits_of(b.cable.tap.loopback(i, USER), 0, regs[i]);
            if (written[i]) {
                EXPECT_EQ(now, bits_of(neu[i], 0, regs[i])) << i;
            } else if (!(flags & SCAN_OUTSIDE_FREE)) {
                EXPECT_EQ(now, bits_of(old[i], 0, regs[i])) << i;
            }
        }
        if (HasFailure())
            return;
    }
}

TEST(ScanhostChainScan, MultiDeviceScanPausesContinuesAndRunsDry)
{
    Bench b({16});
    b.select();
    uint32_t seed = 5;
    BITSTREAM a = random_bits(16, seed), w1 = random_bits(8, seed), w2 = random_bits(8, seed);
    BITSTREAM r1(8), r2(8);
    ASSERT_TRUE(b.cable.goto_capture(false));
    ASSERT_TRUE(multi_device_scan(b.cable, 16, 0, {{0, &a}}, {}));
    b.flush();

    // Eight bits, then Pause-DR; eight more from there, then Update-DR:
    // the register holds both halves and both reads saw the old contents.
    ASSERT_TRUE(b.cable.goto_capture(false));
    ASSERT_TRUE(multi_device_scan(b.cable, 8, SCAN_PAUSE, {{0, &w1}}, {{0, 8, &r1}}));
    b.flush();
    EXPECT_EQ(b.cable.tap_state, TAP_PAUSE_DR);
    EXPECT_EQ(b.cable.tap.state(), TAP_PAUSE_DR);
    ASSERT_TRUE(multi_device_scan(b.cable, 8, SCAN_CONTINUE, {{0, &w2}}, {{0, 8, &r2}}));
    b.flush();
    EXPECT_EQ(b.cable.tap.state(), TAP_UPDATE_DR);
    EXPECT_EQ(bits_of(r1, 0, 8) + bits_of(r2, 0, 8), bits_of(a, 0, 16));
    EXPECT_EQ(bits_of(b.cable.tap.loopback(0, USER), 0, 16), bits_of(w1, 0, 8) + bits_of(w2, 0, 8));

    // The second stream stops short: the scan is cut, no read is filled.
    Bench c({5, 6});
    c.select();
    BITSTREAM x(5), y = random_bits(6, seed), rx(5, true), ry(6, true);
    rx.producer_pos = ry.producer_pos = 0;
    y.producer_pos = 4;
    ASSERT_TRUE(c.cable.goto_capture(false));
    EXPECT_FALSE(multi_device_scan(c.cable, 11, 0, {{0, &x}, {5, &y}}, {{0, 5, &rx}, {5, 6, &ry}}));
    c.flush();
    EXPECT_EQ(c.cable.tap.state(), TAP_UPDATE_DR);
    EXPECT_EQ(rx.producer_pos + ry.producer_pos, 0u);
    EXPECT_EQ(bits_of(rx, 0, 5) + bits_of(ry, 0, 6), std::string(11, '1'));
}

} // namespace
