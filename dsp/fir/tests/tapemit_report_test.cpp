// The side outputs of a run: reload coefficient files decoded back to the
// taps, resource and clock figures, the echo file read back through the
// parameter reader, the vector file's timing, the constraints script and
// the MATLAB files.
#include "support.h"

#include "coef/coef_gen.h"
#include "report/report.h"
#include "settings/para_read.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

using namespace tapemit_test;

namespace {

std::vector<long long> lines_of(const std::string &text)
{
    return ints_of(text);
}

// A store of one or more sets of n taps.
coef_gen make_store(const std::vector<std::vector<int>> &sets)
{
    coef_gen s;
    s.set_tap_count(int(sets[0].size()));
    for (size_t k = 0; k < sets.size(); ++k) {
        s.add_set();
        for (size_t t = 0; t < sets[k].size(); ++t)
            s.set_int_tap(int(k) + 1, int(t), sets[k][t]);
    }
    return s;
}

std::vector<int> random_taps(int n, int bits, unsigned seed)
{
    std::mt19937 g(seed);
    std::uniform_int_distribution<int> d(-(1 << (bits - 1)) + 1, (1 << (bits - 1)) - 1);
    std::vector<int> v(static_cast<size_t>(n));
    for (int &x : v)
        x = d(g);
    return v;
}

long long signed_in(long long v, int width)
{
    return v >= (1LL << (width - 1)) ? v - (1LL << width) : v;
}

// Decodes distributed-arithmetic tables: the entry of address 2^b of
// table g is tap g*k + b; every other entry must be the sum of the taps
// its address selects.
std::vector<int> decode_da(const std::vector<long long> &v, int k, int tables, int width, int n)
{
    std::vector<int> taps;
    const size_t per = size_t(1) << k;
    EXPECT_EQ(v.size(), per * size_t(tables));
    for (int g = 0; g < tables && v.size() >= per * size_t(g + 1); ++g) {
        const long long *t = &v[per * size_t(g)];
        std::vector<long long> one(static_cast<size_t>(k));
        for (int b = 0; b < k; ++b)
            one[size_t(b)] = signed_in(t[size_t(1) << b], width);
        for (size_t a = 0; a < per; ++a) {
            long long sum = 0;
            for (int b = 0; b < k; ++b)
                if (a >> b & 1)
                    sum += one[size_t(b)];
            EXPECT_EQ(signed_in(t[a], width), sum) << "table " << g << " address " << a;
        }
        for (int b = 0; b < k && int(taps.size()) < n; ++b)
            taps.push_back(int(one[size_t(b)]));
    }
    return taps;
}

// Removes the pad zeros of packed memory words from one block: they sit
// after the full groups of w words.
std::vector<long long> unpad(const std::vector<long long> &block, int q, int w)
{
    const int g = (q + w - 1) / w;
    const int pad = g == 1 ? 0 : g * w - q;
    std::vector<long long> out;
    for (int i = 0; i < int(block.size()); ++i) {
        const bool is_pad = i >= (g - 1) * w && i < (g - 1) * w + pad;
        if (is_pad)
            EXPECT_EQ(block[size_t(i)], 0) << "pad word " << i;
        else
            out.push_back(block[size_t(i)]);
    }
    return out;
}

para_read reload_para(int arch, int store, int w)
{
    para_read p;
    p.arch_struct_sel = arch;
    p.arch_coef_store = store;
    p.coef_bit_width = w;
    p.num_cycles = 1;
    p.user_poly_fact = 1;
    p.polyphase_core = 1;
    p.arch_reload_coef = 1;
    return p;
}

std::string run_reload(const para_read &p, const coef_gen &store, const scratch_dir &d)
{
    para_read q = p;
    q.design_dir = d.path() + "/";
    q.design_file = "lp.txt";
    report_write_reload_files(q, store);
    return read_file(d / "lp_coef_in.txt");
}

} // namespace

// ---------------------------------------------------------------------
// Reload coefficient files.

TEST(TapemitReload, TableOfFourTaps)
{
    scratch_dir d;
    para_read p = reload_para(ARCH_SERIAL, 0, 8);
    EXPECT_EQ(run_reload(p, make_store({{1, 2, 3, 4}}), d),
              "0\n1\n2\n3\n3\n4\n5\n6\n4\n5\n6\n7\n7\n8\n9\n10");

    coef_resq r(p, make_store({{1, 2, 3, 4}}));
    r.layout_da_tables();
    EXPECT_EQ(r.k, 4);
    EXPECT_EQ(r.word_width, 10);
    EXPECT_EQ(r.table_count, 1);

    // A negative entry is written in two's complement of the word width.
    coef_resq neg(p, make_store({{-3, 2, 3, 4}}));
    neg.layout_da_tables();
    EXPECT_EQ(neg.da_tables(neg.taps, 0, 1)[1], 1021);
}

TEST(TapemitReload, McvOrdersOfTheExamples)
{
    // Logic-cell store: blocks rotated by one, then interleaved.
    para_read p = reload_para(ARCH_MCV, 0, 8);
    p.num_cycles = 2;
    coef_resq r(p, make_store({{10, 11, 12, 13, 14}}));
    r.order_mcv_single();
    EXPECT_EQ(r.Q, 3);
    EXPECT_EQ(std::vector<int>(r.taps.begin(), r.taps.begin() + 6),
              (std::vector<int>{0, 12, 14, 11, 13, 10}));

    // Memory words of two 8-bit values: a block of 5 becomes 3 words
    // with one pad zero before the last value.
    para_read m = reload_para(ARCH_MCV, 1, 8);
    m.num_cycles = 1;
    coef_resq f(m, make_store({{1, 2, 3, 4, 5}}));
    f.order_mcv_single();
    EXPECT_EQ(f.Q, 5);
    EXPECT_EQ(f.pad, 1);
    EXPECT_EQ(f.taps, (std::vector<int>{1, 2, 3, 4, 0, 5}));
}

// Every distributed-arithmetic core: the file decodes to the taps of set
// 1 (the first half of a symmetric filter).
TEST(TapemitReload, DaFilesDecodeToTheTaps)
{
    struct Case {
        int arch, store, width, taps, sets, sym;
    } cases[] = {
        {ARCH_SERIAL, 0, 12, 16, 1, 0}, {ARCH_SERIAL, 1, 10, 23, 1, 0}, {ARCH_PARALLEL, 2, 12, 37, 1, 0},
        {ARCH_PARALLEL, 3, 16, 9, 2, 0}, {ARCH_MBS, 4, 8, 30, 4, 0},     {ARCH_PARALLEL, 2, 12, 32, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("arch " + std::to_string(c.arch) + " store " + std::to_string(c.store));
        std::vector<std::vector<int>> sets;
        for (int s = 0; s < c.sets; ++s)
            sets.push_back(random_taps(c.taps, c.width, unsigned(c.taps * 7 + s)));
        coef_gen store = make_store(sets);
        para_read p = reload_para(c.arch, c.store, c.width);
        p.is_sym = c.sym;
        scratch_dir d;
        const std::string text = run_reload(p, store, d);
        EXPECT_EQ(text.substr(0, 2), "0\n");
        EXPECT_NE(text.back(), '\n');
        coef_resq r(p, store);
        r.layout_da_tables();
        const int n = c.sym ? (c.taps + 1) / 2 : c.taps;
        EXPECT_EQ(decode_da(lines_of(text), r.k, r.table_count, r.word_width, n),
                  std::vector<int>(sets[0].begin(), sets[0].begin() + n));
    }
}

// A polyphase core's reload file holds each phase's tables, phase by
// phase; the phases interleave back to the user's filter.
TEST(TapemitReload, MultiRateDaFileDecodesToThePhases)
{
    const int l = 3, per = 5;
    const std::vector<int> h = random_taps(l * per, 10, 5);
    std::vector<std::vector<int>> phases(static_cast<size_t>(l), std::vector<int>(static_cast<size_t>(per)));
    for (int t = 0; t < per; ++t)
        for (int p = 0; p < l; ++p)
            phases[size_t(p)][size_t(t)] = h[size_t(t * l + p)];
    coef_gen store = make_store(phases);
    store.set_set_count(1);  // the driver's count of the user's sets
    para_read p = reload_para(ARCH_PARALLEL, 2, 10);
    p.user_poly_type = 1;
    p.user_poly_fact = l;
    scratch_dir d;
    const std::string text = run_reload(p, store, d);
    coef_resq r(p, store);
    r.layout_da_tables();

    // Each phase's tables open with "0" and end with a newline.
    EXPECT_EQ(text.back(), '\n');
    const std::vector<long long> v = lines_of(text);
    const size_t per_phase = (size_t(1) << r.k) * size_t(r.table_count);
    ASSERT_EQ(v.size(), per_phase * size_t(l));
    std::vector<int> back(h.size());
    for (int ph = 0; ph < l; ++ph) {
        std::vector<long long> part(v.begin() + long(per_phase * ph), v.begin() + long(per_phase * (ph + 1)));
        std::vector<int> taps = decode_da(part, r.k, r.table_count, r.word_width, per);
        ASSERT_EQ(taps.size(), size_t(per));
        for (int t = 0; t < per; ++t)
            back[size_t(t * l + ph)] = taps[size_t(t)];
    }
    EXPECT_EQ(back, h);
}

// MCV single rate: the memory order decodes to the taps for logic-cell
// and packed-memory stores, with and without symmetry.
TEST(TapemitReload, McvSingleRateDecodesToTheTaps)
{
    struct Case {
        int store, width, taps, cycles, sym;
    } cases[] = {{0, 12, 11, 3, 0}, {0, 8, 16, 4, 1}, {1, 8, 21, 2, 0}, {2, 10, 40, 4, 0}, {3, 6, 19, 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE("store " + std::to_string(c.store) + " cycles " + std::to_string(c.cycles));
        const std::vector<int> h = random_taps(c.taps, c.width, unsigned(c.taps));
        para_read p = reload_para(ARCH_MCV, c.store, c.width);
        p.num_cycles = c.cycles;
        p.is_sym = c.sym;
        scratch_dir d;
        const std::vector<long long> v = lines_of(run_reload(p, make_store({h}), d));

        const int n = c.sym ? (c.taps + 1) / 2 : c.taps;
        const int q = (n + c.cycles - 1) / c.cycles, cc = c.cycles;
        const int w = c.store == 0 ? 1 : std::max(1, (c.store == 2 ? 36 : 18) / c.width);
        std::vector<long long> slots;  // the D slots of the MAC blocks
        if (c.store == 0) {
            ASSERT_EQ(v.size(), size_t(q * cc));
            slots.assign(size_t(q * cc), 0);
            // File entry C*j + i holds word Q-1-j of the block that MAC
            // block i is fed from, block i-1.
            for (int f = 0; f < q * cc; ++f) {
                const int i = f % cc, j = f / cc;
                slots[size_t(((i + cc - 1) % cc) * q + q - 1 - j)] = v[size_t(f)];
            }
        } else {
            const int g = (q + w - 1) / w, pad = g == 1 ? 0 : g * w - q;
            ASSERT_EQ(v.size(), size_t((q + pad) * cc));
            for (int b = 0; b < cc; ++b) {
                std::vector<long long> blk(v.begin() + b * (q + pad), v.begin() + (b + 1) * (q + pad));
                for (long long x : unpad(blk, q, w))
                    slots.push_back(x);
            }
        }
        const size_t lead = c.sym ? slots.size() - size_t(n) : 0;
        for (size_t i = 0; i < slots.size(); ++i) {
            const long long want = (i >= lead && i - lead < size_t(n)) ? h[i - lead] : 0;
            EXPECT_EQ(slots[i], want) << "slot " << i;
        }
    }
}

// MCV interpolation: L phase blocks; each decodes to its phase's taps.
TEST(TapemitReload, McvInterpolationDecodesToThePhases)
{
    for (int store_code : {0, 1}) {
        SCOPED_TRACE("store " + std::to_string(store_code));
        const int l = 2, per = 6, cc = 2, wbits = 8;
        const std::vector<int> h = random_taps(l * per, wbits, 9);
        std::vector<std::vector<int>> phases(static_cast<size_t>(l), std::vector<int>(static_cast<size_t>(per)));
        for (int t = 0; t < per; ++t)
            for (int p = 0; p < l; ++p)
                phases[size_t(p)][size_t(t)] = h[size_t(t * l + p)];
        coef_gen store = make_store(phases);
        store.set_set_count(1);
        para_read p = reload_para(ARCH_MCV, store_code, wbits);
        p.user_poly_type = 1;
        p.user_poly_fact = l;
        p.num_cycles = cc;
        scratch_dir d;
        const std::vector<long long> v = lines_of(run_reload(p, store, d));
        const int q = per / cc, w = store_code == 0 ? 1 : 18 / wbits;
        const int g = (q + w - 1) / w, pad = g == 1 ? 0 : g * w - q;
        const int block = store_code == 0 ? q * cc : (q + pad) * cc;
        ASSERT_EQ(v.size(), size_t(block * l));
        std::vector<long long> back(h.size());
        for (int ph = 0; ph < l; ++ph) {
            std::vector<long long> slots;
            if (store_code == 0) {
                slots.assign(size_t(q * cc), 0);
                for (int f = 0; f < q * cc; ++f) {
                    const int i = f % cc, j = f / cc;
                    slots[size_t(((i + cc - 1) % cc) * q + q - 1 - j)] = v[size_t(ph * block + f)];
                }
            } else {
                for (int b = 0; b < cc; ++b) {
                    auto from = v.begin() + ph * block + b * (q + pad);
                    for (long long x : unpad(std::vector<long long>(from, from + q + pad), q, w))
                        slots.push_back(x);
                }
            }
            for (int t = 0; t < per; ++t)
                back[size_t(t * l + ph)] = slots[size_t(t)];
        }
        EXPECT_EQ(back, std::vector<long long>(h.begin(), h.end()));
    }
}

// The decimator's file holds every tap exactly once, with zeros only for
// the slots past the filter.
TEST(TapemitReload, McvDecimatorKeepsEveryTap)
{
    for (int store_code : {0, 2}) {
        SCOPED_TRACE("store " + std::to_string(store_code));
        std::vector<int> h(24);
        for (int i = 0; i < 24; ++i)
            h[size_t(i)] = 100 + i;
        para_read p = reload_para(ARCH_MCV, store_code, 12);
        p.user_poly_type = 2;
        p.user_poly_fact = 2;
        p.polyphase_core = 0;
        p.num_cycles = 3;
        scratch_dir d;
        std::vector<long long> v = lines_of(run_reload(p, make_store({h}), d));
        std::vector<long long> nonzero;
        for (long long x : v)
            if (x != 0)
                nonzero.push_back(x);
        std::sort(nonzero.begin(), nonzero.end());
        EXPECT_EQ(nonzero, std::vector<long long>(h.begin(), h.end()));
    }
}

// ---------------------------------------------------------------------
// Resource figures, partition and clock estimate.

TEST(TapemitResources, PartitionExamples)
{
    // Reload, 32 symmetric taps of 10 used bits: two groups of 8, 13 bits.
    para_read p;
    p.arch_reload_coef = 1;
    p.arch_coef_store = 2;
    p.num_bank_set = 1;
    p.is_sym = 1;
    p.coef_used_bit_width = 10;
    coef_gen s = make_store({std::vector<int>(32, 1)});
    EXPECT_EQ(report_partition_reload_coef(p, s), 13);
    EXPECT_EQ(p.num_mem_part, 2);
    EXPECT_EQ(p.coef_mem_width, 13);
    EXPECT_EQ(p.num_wide_part, 0);

    // Fixed coefficients, all zero: no table at all.
    para_read z;
    z.num_bank_set = 1;
    z.arch_coef_store = 2;
    EXPECT_EQ(report_partition_fixed_coef(z, make_store({std::vector<int>(12, 0)})), 0);
    EXPECT_EQ(z.num_mem_part, 0);

    // Fixed coefficients: zero taps get no table input, and a group's
    // width holds its largest sum.
    para_read f;
    f.num_bank_set = 1;
    f.arch_coef_store = 1;  // first groups of 5 taps
    EXPECT_EQ(report_partition_fixed_coef(f, make_store({{100, 0, 100, 100, 100, 100, -50, 0}})), 10);
    EXPECT_EQ(f.num_mem_part, 2);
}

TEST(TapemitResources, ClockEstimates)
{
    struct Case {
        int family, arch, lc, coef_bits, mul, mul_bit, m4k, taps, want;
    } cases[] = {
        {1, ARCH_SERIAL, 5500, 12, 0, 0, 0, 40, 190},   // 250 - 60
        {1, ARCH_SERIAL, 90000, 12, 0, 0, 0, 40, 180},  // its own floor
        {10, ARCH_MCV, 100, 16, 0, 0, 0, 40, 400},
        {10, ARCH_MCV, 100, 16, 4, 18, 0, 40, 320},
        {0, ARCH_PARALLEL, 100, 12, 0, 0, 2, 40, 290},
        {0, ARCH_PARALLEL, 100, 12, 0, 0, 0, 8, 360},    // short filter bonus
        {0, ARCH_PARALLEL, 70000, 12, 0, 0, 2, 40, 160}, // common floor
        {8, ARCH_SERIAL, 100, 40, 20, 18, 0, 40, 200},   // 180 - 100, raised to 200
    };
    for (const Case &c : cases) {
        para_read p;
        p.device_family = c.family;
        p.arch_struct_sel = c.arch;
        p.num_lc = c.lc;
        p.coef_bit_width = c.coef_bits;
        p.num_mul = c.mul;
        p.num_mul_bit = c.mul_bit;
        p.num_m4k = c.m4k;
        p.fmax = -1;
        report_estimate_fmax(p, c.taps);
        EXPECT_EQ(p.fmax, c.want) << "family " << c.family << " lc " << c.lc;
    }
    para_read other;
    other.device_family = 7;
    other.fmax = 123;
    report_estimate_fmax(other, 10);
    EXPECT_EQ(other.fmax, 123);
}

TEST(TapemitResources, StreamingInterface)
{
    struct Case {
        int family, in_width, slave_in, slave_out, lc, m4k, m512;
    } cases[] = {
        {0, 8, 0, 0, 162, 0, 2},   // 108 + 54, one M512 each side
        {0, 30, 1, 1, 282, 2, 2},  // 186 + 96; two M4K in, an M512 per output side
        {10, 8, 0, 0, 113, 0, 2},
        {1, 40, 0, 1, 216, 4, 0},  // 132 + 84; very wide input
    };
    for (const Case &c : cases) {
        para_read p;
        p.rate_ctrl = RATE_CTRL_MRL;
        p.device_family = c.family;
        p.in_bit_width = c.in_width;
        p.num_bank_set = 1;
        p.fir_bit_width = 20;
        p.out_full_chk = 0;
        p.out_lose_lsb = 4;  // 16 bits out: narrow
        p.meridel_in = c.slave_in;
        p.meridel_out = c.slave_out;
        report_add_streaming_resources(p);
        EXPECT_EQ(p.num_lc, c.lc) << "family " << c.family;
        EXPECT_EQ(p.num_m4k, c.m4k) << "family " << c.family;
        EXPECT_EQ(p.num_m512, c.m512) << "family " << c.family;
    }
    para_read off;
    off.rate_ctrl = RATE_CTRL_ON;
    report_add_streaming_resources(off);
    EXPECT_EQ(off.num_lc, 0);
}

TEST(TapemitResources, EstimatesFollowTheStructure)
{
    coef_gen s = make_store({random_taps(32, 12, 3)});
    para_read p;
    p.arch_struct_sel = ARCH_SERIAL;
    p.coef_bit_width = 12;
    p.in_bit_width = 8;
    p.num_ch = 1;
    p.num_bank_set = 1;
    p.arch_coef_store = 2;
    p.adder_type = 3;
    p.adder_pipeline = 1;
    report_estimate_resources(p, s);
    EXPECT_GT(p.num_lc, 0);
    EXPECT_EQ(p.num_m4k, p.num_mem_part);  // one memory per table
    EXPECT_EQ(p.num_mul, 0);

    // The same taps in a multi-bit-serial core of 2 slices: twice the figures.
    para_read m = p;
    m.arch_struct_sel = ARCH_MBS;
    m.arch_num_mbs = 2;
    m.in_bit_width = 16;
    report_estimate_resources(m, s);
    EXPECT_EQ(m.num_m4k, 2 * p.num_m4k);

    // MCV on a family with multipliers: one per MAC, width class by operands.
    para_read c;
    c.arch_struct_sel = ARCH_MCV;
    c.coef_bit_width = 12;
    c.in_bit_width = 8;
    c.num_ch = 1;
    c.num_bank_set = 1;
    c.num_cycles = 4;
    c.num_mac = 8;
    c.use_dsp_block = 1;
    c.device_family = 0;
    report_estimate_resources_mcv(c, s);
    EXPECT_EQ(c.num_mul, 8);
    EXPECT_EQ(c.num_mul_bit, 18);
    EXPECT_EQ(c.num_mem_part, 8);
    // Without DSP blocks the multipliers become logic.
    para_read lc = c;
    lc.use_dsp_block = 0;
    report_estimate_resources_mcv(lc, s);
    EXPECT_EQ(lc.num_mul, 0);
    EXPECT_EQ(lc.num_mul_bit, 0);
    EXPECT_GT(lc.num_lc, c.num_lc);
}
