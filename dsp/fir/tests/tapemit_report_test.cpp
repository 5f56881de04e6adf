// The side outputs of a run: reload coefficient files decoded back to the
// taps, resource and clock figures, the echo file read back through the
// parameter reader, the vector file's timing, the constraints script and
// the MATLAB files.
#include "support.h"

#include "coef/coef_gen.h"
#include "report/report.h"
#include "settings/para_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <unistd.h>

using namespace tapemit_test;

namespace {

// The numbers come back in file order and the index of a number is its memory address, so size()
// can be compared directly with a word count such as 64.
std::vector<long long> lines_of(const std::string &text)
{
    return ints_of(text);
}

// A store of one or more sets of n taps.
coef_gen make_store(const std::vector<std::vector<int>> &sets)
{
    // The tap count comes from the first set, so sets must not be empty and the others must have
    // that same length. A set is added before its taps are written. Sets are numbered from 1 and
    // taps from 0, so sets[0][3] goes to set 1, tap 3.
    coef_gen s;
    s.set_tap_count(int(sets[0].size()));
    for (size_t k = 0; k < sets.size(); ++k) {
        s.add_set();
        for (size_t t = 0; t < sets[k].size(); ++t)
            s.set_int_tap(int(k) + 1, int(t), sets[k][t]);
    }
    return s;
}

// The range is symmetric: 8 bits give -127 to 127, leaving out -128. The seed fixes the sequence,
// so a failing case fails again with the same taps on the next run.
std::vector<int> random_taps(int n, int bits, unsigned seed)
{
    std::mt19937 g(seed);
    std::uniform_int_distribution<int> d(-(1 << (bits - 1)) + 1, (1 << (bits - 1)) - 1);
    std::vector<int> v(static_cast<size_t>(n));
    for (int &x : v)
        x = d(g);
    return v;
}

// Reads a memory word of width bits as two's complement. With width 10 the sign bit is worth 512,
// so 1021 becomes 1021 - 1024 = -3, while 511 stays 511. A value that is already negative passes
// through unchanged.
long long signed_in(long long v, int width)
{
    return v >= (1LL << (width - 1)) ? v - (1LL << width) : v;
}

// Decodes distributed-arithmetic tables: the entry of address 2^b of
// table g is tap g*k + b; every other entry must be the sum of the taps
// its address selects.
std::vector<int> decode_da(const std::vector<long long> &v, int k, int tables, int width, int n)
{
    // With k = 4 and taps 1, 2, 3, 4, the addresses 1, 2, 4 and 8 hold the taps themselves, and
    // address 3 must hold 1 + 2. The caller takes k, tables and width from the layout of the same
    // store, because the file itself does not state them.
    std::vector<int> taps;
    const size_t per = size_t(1) << k;
    EXPECT_EQ(v.size(), per * size_t(tables));
    // The size check above does not stop the function, since a fatal assertion is not possible in
    // one that returns a value. This condition keeps a short file from being read past its end.
    // The caller then gets fewer taps and its own comparison fails as well.
    for (int g = 0; g < tables && v.size() >= per * size_t(g + 1); ++g) {
        const long long *t = &v[per * size_t(g)];
        std::vector<long long> one(static_cast<size_t>(k));
        for (int b = 0; b < k; ++b)
            one[size_t(b)] = signed_in(t[size_t(1) << b], width);
        // Address 0 selects no tap, so the first entry of a table must be 0. Addresses with a
        // single bit hold trivially; the ones with several bits show that the sums were built from
        // the same taps. Both sides are compared as signed numbers, so a sum that does not fit the
        // word width fails here.
        for (size_t a = 0; a < per; ++a) {
            long long sum = 0;
            for (int b = 0; b < k; ++b)
                if (a >> b & 1)
                    sum += one[size_t(b)];
            EXPECT_EQ(signed_in(t[a], width), sum) << "table " << g << " address " << a;
        }
        // The last table can have more inputs than there are taps left. Stopping at n drops those
        // inputs, so that the result can be compared with the filter as it is.
        for (int b = 0; b < k && int(taps.size()) < n; ++b)
            taps.push_back(int(one[size_t(b)]));
    }
    return taps;
}

// Removes the pad zeros of packed memory words from one block: they sit
// after the full groups of w words.
std::vector<long long> unpad(const std::vector<long long> &block, int q, int w)
{
    // The block holds q values in g groups of w. With q = 5 and w = 2 there are 3 groups and 6
    // places, so pad is 1 and index 4, the start of the last group, is the pad: 1 2 3 4 0 5 gives
    // back 1 2 3 4 5. A block that fits one group has no pad at all.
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

// The common ground of the reload tests: one cycle and a rate factor of 1, with reload switched
// on. Tests for other rates, symmetry or cycle counts change those fields afterwards; what is not
// set here keeps the value a new record has.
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

// Works on a copy, so the caller's record stays as it was and can be given to a coef_resq later to
// learn the layout of the same file. The directory needs its closing slash, and the design name
// lp.txt leads to lp_coef_in.txt. An existing file in the directory from an earlier call is not
// expected.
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
    // The entry at an address is the sum of the taps whose bits are set: address 5 selects taps 0
    // and 2, 1 + 3 = 4, and address 15 selects all four, 10. The comparison is of the whole text,
    // so it also fixes that there is no line end after the last entry.
    scratch_dir d;
    para_read p = reload_para(ARCH_SERIAL, 0, 8);
    EXPECT_EQ(run_reload(p, make_store({{1, 2, 3, 4}}), d),
              "0\n1\n2\n3\n3\n4\n5\n6\n4\n5\n6\n7\n7\n8\n9\n10");

    // Four taps of 8 bits can add up to a value two bits longer, which gives words of 10 bits. One
    // table of 16 entries covers the whole filter.
    coef_resq r(p, make_store({{1, 2, 3, 4}}));
    r.layout_da_tables();
    EXPECT_EQ(r.k, 4);
    EXPECT_EQ(r.word_width, 10);
    EXPECT_EQ(r.table_count, 1);

    // A negative entry is written in two's complement of the word width.
    coef_resq neg(p, make_store({{-3, 2, 3, 4}}));
    // Address 1 selects the first tap alone, so the entry is -3 itself, written as 1024 - 3 = 1021
    // in a word of 10 bits.
    neg.layout_da_tables();
    EXPECT_EQ(neg.da_tables(neg.taps, 0, 1)[1], 1021);
}

// A symmetric filter's tables span at most its halved taps, as the core's
// memories do: 12 symmetric taps in two sets give one table of 6 taps
// (64 words), not a 7-tap table twice as deep as the memory.
TEST(TapemitReload, SymmetricTableSpansTheHalvedTaps)
{
    // The 12 taps read the same from both ends, so 6 of them describe the filter and a table over
    // 6 taps has 2^6 = 64 entries. Six taps of 12 bits need three more bits for their sum, hence
    // 15. The second set adds nothing to the file, whose size stays at 64 lines.
    para_read p = reload_para(ARCH_PARALLEL, 2, 12);
    p.is_sym = 1;
    const std::vector<int> h = {5, -9, 100, 7, 1, 3, 3, 1, 7, 100, -9, 5};
    coef_gen store = make_store({h, h});
    coef_resq r(p, store);
    r.layout_da_tables();
    EXPECT_EQ(r.k, 6);
    EXPECT_EQ(r.word_width, 15);
    EXPECT_EQ(r.table_count, 1);
    scratch_dir d;
    EXPECT_EQ(lines_of(run_reload(p, store, d)).size(), 64u);
}

TEST(TapemitReload, McvOrdersOfTheExamples)
{
    // Logic-cell store: blocks rotated by one, then interleaved.
    para_read p = reload_para(ARCH_MCV, 0, 8);
    // Five taps over two cycles need blocks of 3 slots: 10 11 12 and 13 14 0. The list starts with
    // the last word of the second block, 0, then the last word of the first, 12, and goes on with
    // the words before them: 14 11, then 13 10.
    p.num_cycles = 2;
    coef_resq r(p, make_store({{10, 11, 12, 13, 14}}));
    r.order_mcv_single();
    EXPECT_EQ(r.Q, 3);
    // The comparison covers the 3 * 2 = 6 slots of the two blocks and leaves aside whatever the
    // vector may hold after them.
    EXPECT_EQ(std::vector<int>(r.taps.begin(), r.taps.begin() + 6),
              (std::vector<int>{0, 12, 14, 11, 13, 10}));

    // Memory words of two 8-bit values: a block of 5 becomes 3 words
    // with one pad zero before the last value.
    para_read m = reload_para(ARCH_MCV, 1, 8);
    // With one cycle the five taps form a single block. Two values to a word make 3 words, or 6
    // places, and the one place left over comes before the 5 and not after it.
    m.num_cycles = 1;
    coef_resq f(m, make_store({{1, 2, 3, 4, 5}}));
    f.order_mcv_single();
    EXPECT_EQ(f.Q, 5);
    EXPECT_EQ(f.pad, 1);
    EXPECT_EQ(f.taps, (std::vector<int>{1, 2, 3, 4, 0, 5}));

    // 2048 taps over 3 cycles need 2049 slots: more than any coefficient
    // memory, so the file stays empty.
    para_read big = reload_para(ARCH_MCV, 0, 8);
    // Rounding up gives 683 slots for a cycle, and 3 * 683 = 2049. One cycle count that divides
    // 2048 evenly would not reach past the limit, which is why 3 is used here.
    big.num_cycles = 3;
    scratch_dir d;
    EXPECT_EQ(run_reload(big, make_store({std::vector<int>(2048, 1)}), d), "");
}

// Every distributed-arithmetic core: the file decodes to the taps of set
// 1 (the first half of a symmetric filter).
TEST(TapemitReload, DaFilesDecodeToTheTaps)
{
    // The tap counts are mixed on purpose of coverage: 16 and 32 next to 23, 37, 9 and 30, so
    // tables that are not filled are decoded too. Rows with several sets show that the file is
    // made from set 1. The last row marks the filter symmetric.
    struct Case {
        int arch, store, width, taps, sets, sym;
    } cases[] = {
        {ARCH_SERIAL, 0, 12, 16, 1, 0},   {ARCH_SERIAL, 1, 10, 23, 1, 0},
        {ARCH_PARALLEL, 2, 12, 37, 1, 0}, {ARCH_PARALLEL, 3, 16, 9, 2, 0},
        {ARCH_MBS, 4, 8, 30, 4, 0},       {ARCH_PARALLEL, 2, 12, 32, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("arch " + std::to_string(c.arch) + " store " + std::to_string(c.store));
        std::vector<std::vector<int>> sets;
        // The seed depends on the set as well as on the tap count: 30 taps in four sets use the
        // seeds 210 to 213. The sets therefore differ, and a file built from another set than the
        // first would not decode to the expected taps.
        for (int s = 0; s < c.sets; ++s)
            sets.push_back(random_taps(c.taps, c.width, unsigned(c.taps * 7 + s)));
        coef_gen store = make_store(sets);
        para_read p = reload_para(c.arch, c.store, c.width);
        p.is_sym = c.sym;
        scratch_dir d;
        const std::string text = run_reload(p, store, d);
        // The file opens with the entry of address 0, the empty sum. Unlike the polyphase file
        // tested below, it ends without a line end.
        EXPECT_EQ(text.substr(0, 2), "0\n");
        EXPECT_NE(text.back(), '\n');
        // A second layout of the same record and store supplies the table size, the table count
        // and the word width needed for decoding. It has to be given the same settings as the
        // file, or the entries would be cut into the wrong tables.
        coef_resq r(p, store);
        r.layout_da_tables();
        // For 32 symmetric taps this is 16. The random taps of that row are not mirrored, and just
        // the first half is compared, which is the part the tables hold.
        const int n = c.sym ? (c.taps + 1) / 2 : c.taps;
        EXPECT_EQ(decode_da(lines_of(text), r.k, r.table_count, r.word_width, n),
                  std::vector<int>(sets[0].begin(), sets[0].begin() + n));
    }
}

// A polyphase core's reload file holds each phase's tables, phase by
// phase; the phases interleave back to the user's filter.
TEST(TapemitReload, MultiRateDaFileDecodesToThePhases)
{
    // Phase p takes tap t * 3 + p of the filter, so phase 1 holds taps 1, 4, 7, 10 and 13. The
    // loop at the end applies the same index the other way round.
    const int l = 3, per = 5;
    const std::vector<int> h = random_taps(l * per, 10, 5);
    std::vector<std::vector<int>> phases(static_cast<size_t>(l),
                                         std::vector<int>(static_cast<size_t>(per)));
    for (int t = 0; t < per; ++t)
        for (int p = 0; p < l; ++p)
            phases[size_t(p)][size_t(t)] = h[size_t(t * l + p)];
    coef_gen store = make_store(phases);
    // The count is lowered after all three phase rows are in the store. The rows stay there, and
    // the file is still expected to hold three phases although the count says one set.
    store.set_set_count(1); // the driver's count of the user's sets
    para_read p = reload_para(ARCH_PARALLEL, 2, 10);
    p.user_poly_type = 1;
    p.user_poly_fact = l;
    scratch_dir d;
    const std::string text = run_reload(p, store, d);
    coef_resq r(p, store);
    r.layout_da_tables();

    // Each phase's tables open with "0" and end with a newline.
    EXPECT_EQ(text.back(), '\n');
    // The size is asserted before the list is cut up, because the iterators below would otherwise
    // run past its end. A phase takes the full set of tables, so three phases take three times
    // that number of entries.
    const std::vector<long long> v = lines_of(text);
    const size_t per_phase = (size_t(1) << r.k) * size_t(r.table_count);
    ASSERT_EQ(v.size(), per_phase * size_t(l));
    std::vector<int> back(h.size());
    for (int ph = 0; ph < l; ++ph) {
        // A phase is decoded on its own, as if it were a filter of 5 taps. The length is asserted
        // next, since a decode that met missing entries returns fewer taps and the copy loop
        // indexes all five.
        std::vector<long long> part(v.begin() + long(per_phase * ph),
                                    v.begin() + long(per_phase * (ph + 1)));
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
    // The rows differ in how full the blocks are. 11 taps over 3 cycles need 4 slots a block, 12
    // in all, so one slot stays empty; 40 taps over 4 cycles fill theirs exactly. The symmetric
    // rows halve 16 taps to 8 and 19 to 10.
    struct Case {
        int store, width, taps, cycles, sym;
    } cases[] = {
        {0, 12, 11, 3, 0}, {0, 8, 16, 4, 1}, {1, 8, 21, 2, 0}, {2, 10, 40, 4, 0}, {3, 6, 19, 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE("store " + std::to_string(c.store) + " cycles " + std::to_string(c.cycles));
        const std::vector<int> h = random_taps(c.taps, c.width, unsigned(c.taps));
        para_read p = reload_para(ARCH_MCV, c.store, c.width);
        p.num_cycles = c.cycles;
        p.is_sym = c.sym;
        scratch_dir d;
        const std::vector<long long> v = lines_of(run_reload(p, make_store({h}), d));

        // The test works out the layout by itself instead of asking coef_resq, so an error shared
        // by the writer and its layout would still show. Both divisions round up: 21 taps over 2
        // cycles give blocks of 11.
        const int n = c.sym ? (c.taps + 1) / 2 : c.taps;
        const int q = (n + c.cycles - 1) / c.cycles, cc = c.cycles;
        // The number of coefficients that fit one memory word: 18 / 8 = 2, 36 / 10 = 3 and 18 / 6
        // = 3 for the packed rows. The lower bound of 1 covers a coefficient wider than the word.
        // A logic-cell store does not pack.
        const int w = c.store == 0 ? 1 : std::max(1, (c.store == 2 ? 36 : 18) / c.width);
        std::vector<long long> slots; // the D slots of the MAC blocks
        if (c.store == 0) {
            ASSERT_EQ(v.size(), size_t(q * cc));
            slots.assign(size_t(q * cc), 0);
            // File entry C*j + i holds word Q-1-j of the block that MAC
            // block i is fed from, block i-1; i-2 for a folded core's one
            // set, which reads each cycle's taps a clock later.
            const int by = c.sym ? 2 : 1;
            // Undoes the interleave and the rotation. For 11 taps over 3 cycles the blocks have 4
            // slots: entry 0 has i = 0 and j = 0, so it belongs to block 2, word 3, which is slot
            // 11, the empty one. Adding twice the cycle count keeps the remainder from being taken
            // of a negative number, even with one cycle and a rotation by two.
            for (int f = 0; f < q * cc; ++f) {
                const int i = f % cc, j = f / cc;
                slots[size_t(((i + 2 * cc - by) % cc) * q + q - 1 - j)] = v[size_t(f)];
            }
        } else {
            // For 40 taps of 10 bits over 4 cycles a block has 10 values in 4 groups of 3, so 2
            // pads, and the file has 12 * 4 = 48 entries. Packed blocks come in plain order, so
            // removing the pads is all the decoding they need.
            const int g = (q + w - 1) / w, pad = g == 1 ? 0 : g * w - q;
            ASSERT_EQ(v.size(), size_t((q + pad) * cc));
            for (int b = 0; b < cc; ++b) {
                std::vector<long long> blk(v.begin() + b * (q + pad),
                                           v.begin() + (b + 1) * (q + pad));
                for (long long x : unpad(blk, q, w))
                    slots.push_back(x);
            }
        }
        // In a symmetric filter the empty slots come before the taps, otherwise after them. Both
        // symmetric rows of this test fill their slots exactly, 8 of 8 and 10 of 10, so lead is 0
        // for them.
        const size_t lead = c.sym ? slots.size() - size_t(n) : 0;
        for (size_t i = 0; i < slots.size(); ++i) {
            // Slots outside the filter must hold zero, not just be ignored: a leftover value there
            // would act as an extra tap.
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
        // Two phases of 6 taps over 2 cycles make blocks of 3. The logic-cell file has 6 entries a
        // phase; the packed one has 2 values to a word, thus one pad a block and 8 entries a
        // phase.
        const int l = 2, per = 6, cc = 2, wbits = 8;
        const std::vector<int> h = random_taps(l * per, wbits, 9);
        std::vector<std::vector<int>> phases(static_cast<size_t>(l),
                                             std::vector<int>(static_cast<size_t>(per)));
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
        // The division is exact because 6 taps split evenly over 2 cycles, so no rounding up is
        // needed and no slot stays empty.
        const int q = per / cc, w = store_code == 0 ? 1 : 18 / wbits;
        const int g = (q + w - 1) / w, pad = g == 1 ? 0 : g * w - q;
        const int block = store_code == 0 ? q * cc : (q + pad) * cc;
        ASSERT_EQ(v.size(), size_t(block * l));
        std::vector<long long> back(h.size());
        for (int ph = 0; ph < l; ++ph) {
            std::vector<long long> slots;
            if (store_code == 0) {
                slots.assign(size_t(q * cc), 0);
                // The same inverse as for the single-rate filter without symmetry, rotated by one
                // block, with the start of the phase added. Entry 0 of a phase goes to slot 5, its
                // last tap.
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
            // Puts the phases back together: tap 5 of phase 1 lands at 5 * 2 + 1 = 11, the last
            // tap of the filter.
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
        // The taps run from 100 to 123: none is zero and no two are equal. Zeros in the file can
        // then be nothing but fill, and a tap that is lost or written twice changes the sorted
        // list.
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
        // Sorting removes the memory order, which this test leaves open. The taps were made in
        // rising order, so the sorted list can be compared with them directly.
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
    // Symmetry halves 32 taps to 16, split into two tables of 8. Adding eight values takes three
    // bits more than the 10 bits used, which gives 13.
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
    // With no tap left to put in a table, the width returned is 0 as well as the number of tables.
    z.num_bank_set = 1;
    z.arch_coef_store = 2;
    EXPECT_EQ(report_partition_fixed_coef(z, make_store({std::vector<int>(12, 0)})), 0);
    EXPECT_EQ(z.num_mem_part, 0);

    // Fixed coefficients: zero taps get no table input, and a group's
    // width holds its largest sum.
    para_read f;
    // The five taps of 100 share the first group and add up to 500, which needs 10 bits with a
    // sign, since 9 bits end at 255. The tap of -50 is left for a second group. The two zero taps
    // do not add a third.
    f.num_bank_set = 1;
    f.arch_coef_store = 1; // first groups of 5 taps
    EXPECT_EQ(report_partition_fixed_coef(f, make_store({{100, 0, 100, 100, 100, 100, -50, 0}})),
              10);
    EXPECT_EQ(f.num_mem_part, 2);
}

TEST(TapemitResources, ClockEstimates)
{
    // Rows next to each other show one effect at a time. The first two differ only in logic cells
    // and go from 190 to the floor of 180; the third and fourth differ in the multipliers, which
    // cost 80. The fifth and seventh rows differ in logic cells alone, 290 against 160.
    struct Case {
        int family, arch, lc, coef_bits, mul, mul_bit, m4k, taps, want;
    } cases[] = {
        {1, ARCH_SERIAL, 5500, 12, 0, 0, 0, 40, 190},  // 250 - 60
        {1, ARCH_SERIAL, 90000, 12, 0, 0, 0, 40, 180}, // its own floor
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
        // A preset that no row expects, so an estimate that left the field alone would fail the
        // comparison.
        p.fmax = -1;
        report_estimate_fmax(p, c.taps);
        EXPECT_EQ(p.fmax, c.want) << "family " << c.family << " lc " << c.lc;
    }
    // A family without an estimate keeps the figure that was there before.
    para_read other;
    other.device_family = 7;
    other.fmax = 123;
    report_estimate_fmax(other, 10);
    EXPECT_EQ(other.fmax, 123);
}

TEST(TapemitResources, StreamingInterface)
{
    // The first and third rows differ only in the device family, 162 against 113 logic cells. The
    // input width decides the memories: 8 bits use the small blocks, 40 bits use four M4K and no
    // M512.
    struct Case {
        int family, in_width, slave_in, slave_out, lc, m4k, m512;
    } cases[] = {
        {0, 8, 0, 0, 162, 0, 2},  // 108 + 54, one M512 each side
        {0, 30, 1, 1, 282, 2, 2}, // 186 + 96; two M4K in, an M512 per output side
        {10, 8, 0, 0, 113, 0, 2},
        {1, 40, 0, 1, 216, 4, 0}, // 132 + 84; very wide input
    };
    for (const Case &c : cases) {
        // A new record for each row matters, because the figures checked are the whole content of
        // the fields and not an increase over what was there.
        para_read p;
        p.rate_ctrl = RATE_CTRL_MRL;
        p.device_family = c.family;
        p.in_bit_width = c.in_width;
        p.num_bank_set = 1;
        p.fir_bit_width = 20;
        p.out_full_chk = 0;
        p.out_lose_lsb = 4; // 16 bits out: narrow
        p.meridel_in = c.slave_in;
        p.meridel_out = c.slave_out;
        report_add_streaming_resources(p);
        EXPECT_EQ(p.num_lc, c.lc) << "family " << c.family;
        EXPECT_EQ(p.num_m4k, c.m4k) << "family " << c.family;
        EXPECT_EQ(p.num_m512, c.m512) << "family " << c.family;
    }
    // With another rate control there is no streaming interface, so the logic count stays at the
    // zero it starts from.
    para_read off;
    off.rate_ctrl = RATE_CTRL_ON;
    report_add_streaming_resources(off);
    EXPECT_EQ(off.num_lc, 0);
}

TEST(TapemitResources, EstimatesFollowTheStructure)
{
    // The store is shared by all the estimates below, so differences between their figures come
    // from the settings. Exact numbers are left open here, and the relations between the figures
    // are what is checked.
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
    EXPECT_EQ(p.num_m4k, p.num_mem_part); // one memory per table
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

// ---------------------------------------------------------------------
// Echo file.

namespace {

// A record with a value in every echoed setting, two set blocks (the
// second a raised cosine) and a polyphase decimator's driver copies.
void rich_settings(para_read &p, coef_gen &s)
{
    // Where the core and the user differ, both values are set and kept apart: poly_type 0 and
    // poly_fact 1 describe the core, the user_ fields hold 2 and 2. The golden text can then show
    // which of them is written. The golden text depends on the values here, so the two have to be
    // changed together.
    p.blank_gen = BLANK_GEN_GEN;
    p.coef_bit_width = 14;
    p.coef_conv_sel = CONV_MANU;
    p.coef_pow2 = 1;
    p.coef_sbf_left = 2;
    p.coef_sbf_right = 9;
    p.data_type = DATA_SBF;
    p.in_bit_width = 12;
    p.in_sbf_lt = 3;
    p.in_sbf_rt = 8;
    p.num_ch = 6; // 3 channels of a factor-2 polyphase core
    p.out_calc_basis = 1;
    p.out_full_chk = 0;
    p.out_msb_rad = 1;
    p.out_lsb_rad = 1;
    p.out_lose_lsb = 3;
    p.out_lose_msb = 2;
    p.out_sbf_chk = 1;
    p.arch_struct_sel = ARCH_PARALLEL;
    p.arch_data_store = 2;
    p.arch_coef_store = 1;
    p.arch_no_ctrl = 1;
    p.arch_reload_coef = 1;
    p.arch_reload_coef_sgl_clock = 1;
    p.arch_num_mbs = 4;
    p.arch_no_sym = 1;
    p.num_bank_set = 2;
    p.num_mac = 5;
    p.num_cycles = 7;
    p.arch_pipeline = 2;
    p.poly_type = 0;
    p.poly_fact = 1;
    p.user_poly_type = 2;
    p.user_poly_fact = 2;
    p.polyphase_core = 1;
    p.device_family = 10;
    p.use_dsp_block = 2;
    p.m_file_gen = 1;
    p.ver_file_gen = 1;
    p.is_reg_test = 1;
    p.vec_file_gen = 1;
    p.vec_clk_per = 1.25e6f;
    p.blank_num_sys = 3;
    p.rate_ctrl = RATE_CTRL_MRL;
    p.meridel_out = MERIDEL_SLAVE;
    p.meridel_in = MERIDEL_MASTER;
    p.fir_bit_width = 31;
    p.num_coef_mem = 4;
    p.coef_mem_width = 16;
    p.coef_mem_addr = 6;
    p.num_coef_one_mem = 1;
    p.fmax = 290;
    p.num_lc = 1234;
    p.num_m4k = 5;
    p.num_m512 = 6;
    p.num_MRAM = 1;
    p.num_mul = 7;
    p.num_mul_bit = 18;
    p.num_MLAB = 2;

    // The tap count belongs to the store and not to one set, so both blocks of the echo show a
    // length of 40. The two sets must exist before store_spec names them.
    s.set_tap_count(40);
    s.add_set();
    s.add_set();
    // The fields of current are filled first and then stored under a set number. Filling them
    // again for set 2 leaves set 1 as it was stored, which the two different blocks of the golden
    // text show.
    s.current.set_alpha(20);
    s.current.set_fc1(0.5);
    s.current.set_fc2(1.25e6);
    s.current.set_samp_rate(1e7);
    s.current.set_win_type(WIN_HAM);
    s.current.set_flt_type(FLT_BPF);
    s.store_spec(1);
    s.current.set_alpha(35);
    s.current.set_fc1(2e6);
    s.current.set_fc2(3e6);
    s.current.set_samp_rate(2.5e7);
    s.current.set_win_type(WIN_BLK);
    s.current.set_flt_type(FLT_RC);
    s.store_spec(2);
}

} // namespace

// Compared byte for byte, so the blanks after words, the tabs and the uneven columns all count.
// Large values have the stream's short form: 1250000 appears as 1.25e+06. The 6 channels of the
// core appear as 3, and poly_type and poly_fact show the user's 2 and 2. mod_param is not set by
// rich_settings and shows 0.
const char *const golden_echo = "fc_version   : 3.3\n"
                                "blank_gen    : GEN\n"
                                "---new_set---\n"
                                "alpha     : 20\n"
                                "fc1       : 0.5\n"
                                "fc2       : 1.25e+06\n"
                                "length    : 40\n"
                                "samp_rate : 1e+07\n"
                                "win_type  : HAM \n"
                                "flt_type  : BPF \n"
                                "---end_set---\n"
                                "---new_set---\n"
                                "alpha     : 35\n"
                                "fc1       : 2e+06\n"
                                "fc2       : 3e+06\n"
                                "length    : 40\n"
                                "samp_rate : 2.5e+07\n"
                                "win_type  : BLK \n"
                                "flt_type  : RC_\n"
                                "---end_set---\n"
                                "coef_bit_width  : 14\n"
                                "coef_conv_sel   : MANU \n"
                                "coef_pow2       : TRUE \n"
                                "coef_sbf_left   : 2\n"
                                "coef_sbf_right  : 9\n"
                                "data_type       : SBF \n"
                                "in_bit_width    : 12\n"
                                "in_sbf_lt       : 3\n"
                                "in_sbf_rt       : 8\n"
                                "num_ch          : 3\n"
                                "out_calc_basis  : 1\n"
                                "out_full_chk    : 0\n"
                                "out_msb_rad     : MSB_SAT \n"
                                "out_lsb_rad     : LSB_RND \n"
                                "out_lose_lsb    : 3\n"
                                "out_lose_msb    : 2\n"
                                "out_sbf_chk     : 1\n"
                                "arch_struct_sel  : 3\n"
                                "arch_data_store  : 2\n"
                                "arch_coef_store  : 1\n"
                                "arch_no_ctrl     : 1\n"
                                "arch_reload_coef : 1\n"
                                "arch_reload_coef_sgl_clock : 1\n"
                                "arch_num_mbs     : 4\n"
                                "arch_no_sym      : 1\n"
                                "num_bank_set    : 2\n"
                                "num_mac         : 5\n"
                                "num_cycles      : 7\n"
                                "arch_pipeline      : 2\n"
                                "poly_type       : 2\n"
                                "poly_fact       : 2\n"
                                "device_family   : 10\n"
                                "use_dsp_block   : 2\n"
                                "m_file_gen      : 1\n"
                                "ver_file_gen    : 1\n"
                                "is_reg_test     : 1\n"
                                "vec_file_gen    : 1\n"
                                "vec_clk_per     : 1.25e+06\n"
                                "mod_param       : 0\n"
                                "blank_num_sys   : 3\n"
                                "rate_ctrl       : RATE_CTRL_MRL \n"
                                "meridel_out    : SLAVE \n"
                                "meridel_in     : MASTER \n"
                                "fir_bit_width   : 31\n"
                                "num_coef_mem     : 4\n"
                                "coef_mem_width  : 16\n"
                                "coef_mem_addr   : 6\n"
                                "num_coef_one_mem : 1\n"
                                "fmax\t\t\t: 290\n"
                                "num_lc\t\t\t: 1234\n"
                                "num_m4k\t\t\t: 5\n"
                                "num_m512\t\t\t: 6\n"
                                "num_MRAM\t\t\t: 1\n"
                                "num_mul\t\t\t: 7\n"
                                "num_mul_bit\t\t: 18\n"
                                "num_MLAB\t\t\t: 2\n";

TEST(TapemitEcho, GoldenFileReadsBack)
{
    scratch_dir d;
    para_read p;
    coef_gen s;
    rich_settings(p, s);
    p.design_dir = d.path() + "/";
    // The name has two dots on purpose: the echo is lp.fir_param.txt, so just the last extension
    // is taken off.
    p.design_file = "lp.fir.txt";
    report_write_param_file(p, s);
    const std::string text = read_file(d / "lp.fir_param.txt");
    EXPECT_EQ(text, golden_echo);

    // Read back, the file gives the user's settings: the channels and
    // the rate of the filter, not of its polyphase core.
    para_read q;
    coef_gen t;
    q.read_param_text(text, t);
    // The file has been written, so p may change now. It is turned into what the user had asked
    // for, 6 / 2 = 3 channels and the user's rate, so that one loop can compare all the listed
    // settings with q.
    p.num_ch = 3;
    p.poly_type = p.user_poly_type;
    p.poly_fact = p.user_poly_fact;
    // A table of pointers to members spares a comparison line for each setting. A failure names
    // the position in this list, counted from 0 for blank_gen. The array takes int32_t members, so
    // a setting of another type has to be compared separately below.
    const int32_t para_read::*same[] = {
        &para_read::blank_gen,
        &para_read::coef_bit_width,
        &para_read::coef_conv_sel,
        &para_read::coef_sbf_left,
        &para_read::coef_sbf_right,
        &para_read::data_type,
        &para_read::in_bit_width,
        &para_read::in_sbf_lt,
        &para_read::in_sbf_rt,
        &para_read::num_ch,
        &para_read::out_calc_basis,
        &para_read::out_full_chk,
        &para_read::out_msb_rad,
        &para_read::out_lsb_rad,
        &para_read::out_lose_lsb,
        &para_read::out_lose_msb,
        &para_read::out_sbf_chk,
        &para_read::poly_type,
        &para_read::poly_fact,
        &para_read::arch_struct_sel,
        &para_read::arch_data_store,
        &para_read::arch_coef_store,
        &para_read::arch_no_ctrl,
        &para_read::arch_num_mbs,
        &para_read::arch_no_sym,
        &para_read::arch_reload_coef,
        &para_read::arch_reload_coef_sgl_clock,
        &para_read::num_cycles,
        &para_read::num_bank_set,
        &para_read::arch_pipeline,
        &para_read::device_family,
        &para_read::use_dsp_block,
        &para_read::rate_ctrl,
        &para_read::meridel_out,
        &para_read::meridel_in,
        &para_read::m_file_gen,
        &para_read::ver_file_gen,
        &para_read::vec_file_gen,
        &para_read::blank_num_sys,
        &para_read::is_reg_test,
    };
    for (size_t i = 0; i < sizeof same / sizeof same[0]; ++i)
        EXPECT_EQ(q.*same[i], p.*same[i]) << "setting " << i;
    EXPECT_EQ(q.coef_pow2, p.coef_pow2);
    EXPECT_EQ(q.vec_clk_per, p.vec_clk_per);
    EXPECT_FLOAT_EQ(q.fc_version, 3.3f);
    // The two lines that do not read back: the width line is taken as
    // netlist_only, and the raised-cosine word is not a filter type.
    EXPECT_EQ(q.netlist_only, 31);

    // Asserted because the loop below loads the specifications of sets 1 and 2.
    ASSERT_EQ(t.get_set_count(), 2);
    EXPECT_EQ(t.get_tap_count(), 40);
    // After rich_settings the current specification of s is that of set 2, so set k is loaded in
    // both stores before the two are compared. The numbers survive exactly, since the chosen
    // values fit the digits the echo writes.
    for (int k = 1; k <= 2; ++k) {
        s.load_spec(k);
        t.load_spec(k);
        EXPECT_EQ(t.current.get_alpha(), s.current.get_alpha()) << "set " << k;
        EXPECT_EQ(t.current.get_fc1(), s.current.get_fc1()) << "set " << k;
        EXPECT_EQ(t.current.get_fc2(), s.current.get_fc2()) << "set " << k;
        EXPECT_EQ(t.current.get_samp_rate(), s.current.get_samp_rate()) << "set " << k;
        EXPECT_EQ(t.current.get_win_type(), s.current.get_win_type()) << "set " << k;
        // Set 1 has a filter word the reader knows. Set 2 is written as RC_, so all that can be
        // said of its type after reading is that it is not FLT_RC.
        if (k == 1)
            EXPECT_EQ(t.current.get_flt_type(), s.current.get_flt_type());
        else
            EXPECT_NE(t.current.get_flt_type(), FLT_RC);
    }
}

TEST(TapemitEcho, CodesWithoutAWord)
{
    scratch_dir d;
    // The codes are chosen outside the range that has words. The store stays empty, so the file
    // has no set block.
    para_read p;
    coef_gen s;
    p.design_dir = d.path() + "/";
    p.design_file = "x.txt";
    p.blank_gen = 7;
    p.coef_conv_sel = 9;
    p.data_type = -1;
    p.rate_ctrl = 5;
    p.coef_pow2 = 2;
    report_write_param_file(p, s);
    // Three outcomes show in this text. blank_gen keeps its line end, coef_conv_sel loses it and
    // runs into the next label, and the coef_pow2 line, which would stand between the two labels,
    // is gone for the value 2. rate_ctrl is the exception with a word to fall back on.
    const std::string text = read_file(d / "x_param.txt");
    // No set block, no word: the label stands alone, even without its
    // line end where the word would carry it.
    EXPECT_NE(text.find("blank_gen    : \ncoef_bit_width  : 0\ncoef_conv_sel   : coef_sbf_left"),
              std::string::npos);
    EXPECT_NE(text.find("data_type       : in_bit_width"), std::string::npos);
    EXPECT_NE(text.find("rate_ctrl       : IDC_RATE_OFF \n"), std::string::npos);
    EXPECT_EQ(text.find("---new_set---"), std::string::npos);
}

// ---------------------------------------------------------------------
// Vector file and constraints script.

namespace {

// The vector file lands in the working directory: the test moves into
// a scratch directory for the write.
std::string vec_text(vec_setup &v, float period)
{
    // The setup is passed by reference because the writer fills in clocks_per_input and
    // clocks_per_output, which the tests read afterwards. The working directory belongs to the
    // whole process, so it is put back before the scratch directory goes out of scope. The file is
    // read by its full path and does not depend on it.
    scratch_dir d;
    char old[4096];
    if (!getcwd(old, sizeof old) || chdir(d.path().c_str()) != 0)
        return "";
    report_write_vec_file(v, period);
    const std::string text = read_file(d / (v.base_name + ".vec"));
    if (chdir(old) != 0)
        return "";
    return text;
}

vec_setup serial_setup()
{
    // The base of the vector tests: 16 input bits handled one bit a clock, 64 taps and a result of
    // 30 bits. Tests copy it and change single fields, so the times they expect depend on these
    // numbers.
    vec_setup v;
    v.base_name = "lp";
    v.module_name = "lp_st";
    v.arch_struct_sel = ARCH_SERIAL;
    v.in_bit_width = 16;
    v.num_taps = 64;
    v.out_width = 30;
    return v;
}

} // namespace

TEST(TapemitVector, SerialHandshakeTiming)
{
    // With a period of 10 the clock changes every 5, and one sample takes 16 clocks, or 160. The
    // enable is high from 1125 to 1285, then pulses for 10 at 1285 and again at 1445, one sample
    // later.
    vec_setup v = serial_setup();
    const std::string text = vec_text(v, 10.0f);
    EXPECT_EQ(v.clocks_per_input, 16);
    EXPECT_EQ(v.clocks_per_output, 16);
    // A 200, B 160, C 26240, D 1125: F = 1125 + 160, the impulse at F + 20.
    EXPECT_EQ(text.substr(0, text.find("INPUTS en_in;")),
              "% units default to ns %\nSTART 0 ;\nSTOP 27565 ;\nINTERVAL 5 ;\n"
              "INPUTS clk ;\nPATTERN\n0 1 ;           % relative vector values %\n"
              "                % CLOCK ticks every INTERVAL %\n"
              "INPUTS pld_rst;\nPATTERN\n0>    0\n5>   1\n20>  0 ;\n");
    EXPECT_NE(
        text.find(
            "INPUTS en_in;\nPATTERN\n0>    0\n1125>  1 \n1285>  0 \n1285>  1\n1295>  0\n1445>  1\n"),
        std::string::npos);
    // en_out starts after the latency: (0 + 16) * 10 * 16 + 1285 + 20.
    EXPECT_NE(text.find("INPUTS en_out;\nPATTERN\n0>    0\n3865>  1\n3875> 0\n"),
              std::string::npos);
    // The impulse starts at 1305 and ends at 1465, so it lasts one sample of 160. A shorter one
    // could fall between two load pulses.
    EXPECT_NE(text.find("INPUTS rst;\nPATTERN\n0>    1\n5>    1\n295>  0 ;\n"), std::string::npos);
    EXPECT_NE(
        text.find("INPUTS data_in[15..0];\nPATTERN         % test Inpluse %\n0>     0\n1305>  1\n"
                  "1465>  0       % absolute time vector values %\n;\n"),
        std::string::npos);
    // The pulse train stops before E = F + 20 + C + A.
    const size_t last = text.rfind(">  1\n", text.find("INPUTS en_out;"));
    // The search goes back from the en_out statement to the last rising edge before it, and start
    // is the beginning of that line, so the digits up to the mark are its time. Adding the pulse
    // width of 10 gives its end, which must come before 27745.
    const size_t start = text.rfind('\n', last - 1) + 1;
    EXPECT_LT(std::stoll(text.substr(start, last - start)) + 10, 1285 + 20 + 26240 + 200);
    EXPECT_NE(text.find("OUTPUTS fir_result[29..0];\nOUTPUTS done;\nOUTPUTS rdy_to_ld;\n"),
              std::string::npos);
    // The last statement with its line end is 19 characters long, so this checks that nothing
    // follows it.
    EXPECT_EQ(text.substr(text.size() - 19), "OUTPUTS rdy_to_ld;\n");
}

TEST(TapemitVector, VariantsOfTheStatements)
{
    // A long stop time takes the stream's exponent form.
    vec_setup slow = serial_setup();
    // The stream writes six digits, so 2350600 becomes 2.3506e+06, while the 27565 of the test
    // before is still written in full.
    EXPECT_NE(vec_text(slow, 400.0f).find("STOP 2.3506e+06 ;\n"), std::string::npos);

    // Without handshaking: no enables, the impulse at D.
    vec_setup off = serial_setup();
    // With neither rate control nor clock enable the waits for them disappear: the impulse starts
    // at 925 instead of 1305 but still lasts 160, and the run stops 400 earlier.
    off.rate_ctrl = RATE_CTRL_OFF;
    off.arch_no_ctrl = 1;
    std::string t = vec_text(off, 10.0f);
    EXPECT_EQ(t.find("pld_rst"), std::string::npos);
    EXPECT_EQ(t.find("en_in"), std::string::npos);
    EXPECT_EQ(t.find("clk_en"), std::string::npos);
    EXPECT_NE(t.find("STOP 27165 ;"), std::string::npos);
    EXPECT_NE(t.find("0>     0\n925>  1\n1085>  0 "), std::string::npos);

    // Parallel: one clock per sample, a single rising edge of en_in.
    vec_setup par = serial_setup();
    // A parallel core takes a sample on each clock, so the enable rises at 535 and stays high
    // where the serial core has a train of pulses.
    par.arch_struct_sel = ARCH_PARALLEL;
    t = vec_text(par, 10.0f);
    EXPECT_EQ(par.clocks_per_input, 1);
    EXPECT_NE(t.find(">  0 \n"), std::string::npos);
    EXPECT_NE(t.find("INPUTS en_in;\nPATTERN\n0>    0\n375>  1 \n535>  0 \n535>  1 ;\n"),
              std::string::npos);

    // Sets, reload ports, trimmed result, channel ids and the MCV load flag.
    vec_setup rich = serial_setup();
    // The result loses 3 low bits and 1 high bit of 30, so its 26 bits are 25..0. Three channels
    // need two bits of channel number. Two sets need a single bit, which is written without a
    // range, and five sets below need 2..0.
    rich.arch_struct_sel = ARCH_MCV;
    rich.num_cycles = 4;
    rich.arch_reload_coef = 1;
    rich.coef_bit_width = 12;
    rich.arch_coef_store = 0;
    rich.num_sets = 2;
    rich.out_trim = 1;
    rich.out_lose_lsb = 3;
    rich.out_lose_msb = 1;
    rich.num_ch = 3;
    t = vec_text(rich, 10.0f);
    EXPECT_NE(
        t.find("INPUTS coef_we;\nPATTERN\n0> 0 \n;\nINPUTS coef_in[11..0];\nPATTERN\n0> 0 \n;\n"
               "INPUTS coef_set;\nPATTERN\n0> 0 \n;\nINPUTS coef_set_in;\nPATTERN\n0> 0 \n;\n"
               "OUTPUTS fir_result[25..0];\n"),
        std::string::npos);
    EXPECT_EQ(t.find("coef_in_clk"), std::string::npos);
    EXPECT_NE(t.find("OUTPUTS input_ch_id[1..0];\nOUTPUTS output_ch_id[1..0];\nOUTPUTS coef_ld;\n"),
              std::string::npos);
    vec_setup sets = serial_setup();
    sets.num_sets = 5;
    EXPECT_NE(vec_text(sets, 10.0f).find("INPUTS coef_set[2..0];\n"), std::string::npos);

    // A period far below one ns still ends: every pulse moves on.
    vec_setup tiny = serial_setup();
    // One sample lasts 0.16 here, less than a step of one whole unit. Reaching the output
    // statements shows that the loops that write the pulses came to an end.
    t = vec_text(tiny, 0.01f);
    EXPECT_NE(t.find("OUTPUTS done;"), std::string::npos);
}

// The exact script for data store code 3 and DSP code 1. Old assignments are removed before new
// ones are made, so sourcing it again starts from the same state. The store code shows in
// tdl_da_lc being ON together with its REMOVE_DUPLICATE_REGISTERS line, the DSP code in the word
// DSP BLOCKS. Blanks inside and after the quotes are part of the comparison.
const char *const golden_constraints =
    "# This file contains the necessary constraints to achieve FIR size and speed\n"
    "# requirements.  It is machine generated and should not be modified.\n"
    "\n"
    "proc add_fir_constraints {args} {\n"
    "\n"
    "\tpackage require ::halvern::project\n"
    "\tpackage require ::halvern::flow\n"
    "\n"
    "\n"
    "\t# Compiler Assignments remove\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -remove -entity \"tdl_da_lc\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -remove -entity \"lc_tdl_doro\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -remove -entity \"lc_tdl_doro_cen\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -remove -entity \"sadd_lpm\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -remove -entity \"tsadd_lpm\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -remove -entity \"sadd_lpm_cen\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -remove -entity \"tsadd_lpm_cen\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -remove -entity \"sadd_cen\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -remove -entity \"tsadd_cen\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -remove -entity \"lc_tdl_mr\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -remove -entity \"lc_tdl_en\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -remove -entity \"sadd_reg_top\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -remove -entity \"sadd_lpm_cen\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -remove -entity \"tsadd_reg_top_cen\"\n"
    "\tset_global_assignment -name \"DSP_BLOCK_BALANCING\" -remove -entity \"lp_st\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -remove -entity \"mlu_nd_lc\"\n"
    "\t################################################################################################ \n"
    "\t# uncomment the following lines if you want to disable shift register recognition              # \n"
    "\t################################################################################################ \n"
    "\t#set_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -remove -entity \"msft_data\"\n"
    "\t#set_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -entity \"msft_data\" \"OFF\" \n"
    "\t#set_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -remove -entity \"msft_data_reseq\"\n"
    "\t#set_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -entity \"msft_data_reseq\" \"OFF\" \n"
    "\t#set_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -remove -entity \"msft_data_reseq_mc\"\n"
    "\t#set_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -entity \"msft_data_reseq_mc\" \"OFF\" \n"
    "\t#set_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -remove -entity \"msft_reseq_mc\"\n"
    "\t#set_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -entity \"msft_reseq_mc\" \"OFF\" \n"
    "\t################################################################################################ \n"
    "\t\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -entity \"tdl_da_lc\" \"ON\" \n"
    "\tset_global_assignment -name \"REMOVE_DUPLICATE_REGISTERS\" -entity \"tdl_da_lc\" \"OFF\" \n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -entity \"sadd_lpm\" \"OFF\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -entity \"tsadd_lpm\" \"OFF\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -entity \"sadd_lpm_cen\" \"OFF\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -entity \"tsadd_lpm_cen\" \"OFF\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -entity \"sadd \" \"OFF\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -entity \"tsadd\" \"OFF\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -entity \"lc_tdl_doro \" \"OFF\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -entity \"lc_tdl_mr\" \"OFF\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -entity \"lc_tdl_en\" \"OFF\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -entity \"lc_tdl_doro_cen\" \"OFF\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -entity \"sadd_reg_top_cen\" \"OFF\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -entity \"tsadd_reg_top_cen\" \"OFF\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -entity \"sadd_cen\" \"OFF\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -entity \"sadd_reg_top\" \"OFF\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -entity \"tsadd_reg_top\" \"OFF\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -entity \"tsadd_lpm_reg_top_cen\" \"OFF\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -entity \"sadd_lpm_reg_top_cen\" \"OFF\"\n"
    "\tset_global_assignment -name \"AUTO_SHIFT_REGISTER_RECOGNITION\" -entity \"mlu_nd_lc\" \"OFF\"\n"
    "\tset_global_assignment -name \"DSP_BLOCK_BALANCING\" -entity \"lp_st\" \"DSP BLOCKS\"\n"
    "}\n"
    "add_fir_constraints\n";

TEST(TapemitConstraints, GoldenScript)
{
    // The script is named after the design and not the module: the _st ending of lp_st is taken
    // off to give lp_constraints.tcl, while the assignments inside name lp_st.
    scratch_dir d;
    vec_setup v;
    v.directory = d.path() + "/";
    v.module_name = "lp_st";
    v.use_dsp_block = 1;
    v.data_store_code = 3;
    v.num_ch = 4;
    report_write_constraints_tcl(v);
    EXPECT_EQ(report_constraints_path(v), d / "lp_constraints.tcl");
    EXPECT_EQ(read_file(d / "lp_constraints.tcl"), golden_constraints);
}

TEST(TapemitConstraints, Variants)
{
    scratch_dir d;
    vec_setup v;
    v.directory = d.path() + "/";
    v.module_name = "lp_st";
    // No balancing mode for code 3: only the removal stays; logic-cell
    // data lines keep shift-register recognition off.
    v.use_dsp_block = 3;
    report_write_constraints_tcl(v);
    std::string t = read_file(d / "lp_constraints.tcl");
    // The removal line has -remove between the name and -entity, so the two searches tell it apart
    // from the line that sets a mode.
    EXPECT_EQ(t.find("-name \"DSP_BLOCK_BALANCING\" -entity"), std::string::npos);
    EXPECT_NE(t.find("-name \"DSP_BLOCK_BALANCING\" -remove -entity \"lp_st\""), std::string::npos);
    EXPECT_NE(t.find("-entity \"tdl_da_lc\" \"OFF\" \n"), std::string::npos);
    EXPECT_EQ(t.find("REMOVE_DUPLICATE_REGISTERS"), std::string::npos);

    // A design name is one Tcl word: nothing in it is substituted.
    v.module_name = "a$b[exit]\"c_st";
    // In Tcl a $ would read a variable, square brackets would run a command and a quote would end
    // the word. All four characters must therefore carry a backslash. DSP code 2 is used because
    // it writes a mode line, with the word AUTO, that has the module name in it.
    v.use_dsp_block = 2;
    report_write_constraints_tcl(v);
    t = read_file(report_constraints_path(v));
    EXPECT_NE(t.find("-entity \"a\\$b\\[exit\\]\\\"c_st\" \"AUTO\"\n"), std::string::npos);

    // Sourced by Tcl, the script hands the name over unchanged.
    if (std::system("command -v tclsh >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tclsh not installed";
    // The two stub procedures stand in for the tool's own commands, so plain Tcl can source the
    // script. Each assignment stores its last argument but one, and the script ends with the DSP
    // balancing line, whose last argument but one is the module name. If the name were
    // substituted, the exit in it would end Tcl before anything is printed.
    write_file(d / "run.tcl",
               "proc package args {}\n"
               "proc set_global_assignment args { set ::last [lindex $args end-1] }\n"
               "source [lindex $argv 0]\n"
               "puts -nonewline $::last\n");
    // The script's own path contains the $, the brackets and the quote of the design name. Single
    // quotes keep the shell from touching them, which works as long as the path has no single
    // quote itself.
    const std::string cmd = "tclsh '" + d.path() + "/run.tcl' '" + report_constraints_path(v) +
                            "' > '" + d.path() + "/out.txt'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_file(d / "out.txt"), "a$b[exit]\"c_st");
}

// ---------------------------------------------------------------------
// MATLAB files.

namespace {

// The model's arithmetic, independently: zero-stuffing, convolution,
// LSB truncation (floor) or rounding (halves away from zero, then
// clamped), MSB wrap or saturation, then every f-th sample.
std::vector<long long> model_reference(const std::vector<long long> &x, const std::vector<int> &c,
                                       const para_read &p)
{
    // Type 1 is interpolation and type 2 decimation, so at most one of the two factors differs
    // from 1. c is the whole filter in the user's order, not split into phases.
    const int inter = p.user_poly_type == 1 ? p.user_poly_fact : 1;
    const int deci = p.user_poly_type == 2 ? p.user_poly_fact : 1;
    int width = p.fir_bit_width;
    // Unsigned data through taps of one sign: the result has no sign bit.
    const bool usn =
        p.data_type == DATA_USN && std::all_of(c.begin(), c.end(), [](int v) { return v >= 0; });
    // The extra bit stands in for a sign, so the signed steps below serve both cases. It is masked
    // off again at the end: with w = 4, a sum of 9 wraps to -7, and its low three bits read as 1.
    if (usn)
        ++width;
    // Interpolation by 2 turns the samples a, b into a, 0, b, 0. With a factor of 1 the samples
    // are copied unchanged.
    std::vector<long long> s(x.size() * size_t(inter), 0);
    for (size_t i = 0; i < x.size(); ++i)
        s[i * size_t(inter)] = x[i];
    std::vector<long long> out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Samples before the first count as zero, so the sum for output i stops at k = i and the
        // first outputs use just the first taps.
        long long acc = 0;
        for (size_t k = 0; k < c.size() && k <= i; ++k)
            acc += c[k] * s[i - k];
        const int lsb = p.out_lose_lsb, msb = p.out_lose_msb;
        long long v;
        if (p.out_lsb_rad == 0) {
            // Floor rounds towards minus infinity, as dropping low bits of a two's complement
            // number does: -5 with one bit removed is -2.5 and gives -3, whereas 5 gives 2. An
            // integer division would give -2 for the first.
            v = (long long)std::floor(double(acc) / double(1LL << lsb));
        } else {
            // Rounding can push the largest value out of range. With 8 bits and 3 removed, 127 / 8
            // = 15.875 rounds to 16, but 5 bits end at 15, so the clamp brings it back. This
            // happens before the high bits are trimmed.
            v = (long long)std::round(double(acc) / double(1LL << lsb));
            const long long hi = (1LL << (width - lsb - 1)) - 1;
            v = std::clamp(v, -hi - 1, hi);
        }
        const int w = width - lsb - msb;
        if (p.out_msb_rad == 0) {
            // Keeps the low w bits and reads the top one as the sign: with w = 4 a value of 9
            // becomes 9 - 16 = -7.
            v &= (1LL << w) - 1;
            if (v >> (w - 1))
                v -= 1LL << w;
        } else {
            // Saturation stops at the ends of the range instead: with w = 4 the value 9 becomes 7
            // and -9 becomes -8.
            v = std::clamp(v, -(1LL << (w - 1)), (1LL << (w - 1)) - 1);
        }
        // What an unsigned result keeps is read without a sign.
        if (usn)
            v &= (1LL << (w - 1)) - 1;
        out.push_back(v);
    }
    std::vector<long long> kept;
    // A decimator by 3 keeps outputs 2, 5, 8 and so on, the last of each group, as the model's
    // DECI_FACTOR:DECI_FACTOR index does counting from 1. With a factor of 1 all outputs are kept.
    for (size_t i = size_t(deci) - 1; i < out.size(); i += size_t(deci))
        kept.push_back(out[i]);
    return kept;
}

para_read mlab_para(const scratch_dir &d)
{
    // A single-rate filter of one set and one channel, the base from which the model tests change
    // single fields. The directory ends in a slash because file names are appended to it.
    para_read p;
    p.design_dir = d.path() + "/";
    p.design_file = "lp.txt";
    p.m_file_gen = 1;
    p.in_bit_width = 8;
    p.fir_bit_width = 20;
    p.num_bank_set = 1;
    p.num_ch = 1;
    p.user_poly_fact = 1;
    p.polyphase_core = 1;
    return p;
}

} // namespace

TEST(TapemitMatlab, CoefficientRows)
{
    scratch_dir d;
    // In the third row 7 symmetric taps halve to 4, two short of 6, the next multiple of the 3
    // clocks per output, and two zeros come first. In the last row 5 taps halve to 3 and need
    // none. In the second row the two store rows are phases of one filter, and tap 0 of both comes
    // before tap 1.
    struct Case {
        const char *what;
        std::vector<std::vector<int>> sets;
        int poly_type, factor, polyphase_core, sym, clocks_per_output;
        std::vector<int> want;
    } cases[] = {
        {"first set only", {{1, -2, 3}, {7, 8, 9}}, 0, 1, 1, 0, 0, {1, -2, 3}},
        {"phases interleaved", {{1, 2, 3}, {4, 5, 6}}, 1, 2, 1, 0, 0, {1, 4, 2, 5, 3, 6}},
        {"decimator, two leading zeros",
         {{1, 2, 3, 4, 3, 2, 1}},
         2,
         2,
         0,
         1,
         3,
         {0, 0, 1, 2, 3, 4, 3, 2, 1}},
        {"decimator, none", {{1, 2, 3, 2, 1}}, 2, 2, 0, 1, 3, {1, 2, 3, 2, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        para_read p = mlab_para(d);
        p.user_poly_type = c.poly_type;
        p.user_poly_fact = c.factor;
        p.polyphase_core = uint8_t(c.polyphase_core);
        p.is_sym = c.sym;
        p.clocks_per_output = c.clocks_per_output;
        // Counts the rows of the store, so for the interpolator it is the two phases of one set
        // and not two sets of the user.
        p.num_bank_set = int(c.sets.size());
        coef_gen s = make_store(c.sets);
        EXPECT_EQ(mlab_coef_list(p, s), c.want);

        // The model's row and the reload list hold the same numbers.
        p.arch_reload_coef = 0;
        report_write_matlab_files(p, s);
        // Builds the row as the model writes it, with a blank after the last number too. The same
        // directory serves all rows, and both files are written anew for each of them before they
        // are read.
        std::ostringstream row;
        row << "\tcoef_matrix=[";
        for (int v : c.want)
            row << v << " ";
        row << "];\n";
        EXPECT_NE(read_file(d / "lp_mlab.m").find(row.str()), std::string::npos);
        // With reload on, the taps are not fixed in the model and go into a list file that the
        // bench reads. Both must hold the same numbers in the same order, or the model would show
        // another filter.
        p.arch_reload_coef = 1;
        report_write_matlab_files(p, s);
        std::vector<long long> listed = ints_of(read_file(d / "lp_coef_in_mlab.txt"));
        EXPECT_EQ(listed, std::vector<long long>(c.want.begin(), c.want.end()));
    }
}

TEST(TapemitMatlab, ModelAndBenchStatements)
{
    scratch_dir d;
    para_read p = mlab_para(d);
    p.num_bank_set = 2;
    p.data_type = DATA_USN;
    p.user_poly_type = 1;
    p.user_poly_fact = 2;
    p.num_bank_set = 4; // 2 sets of a factor-2 polyphase core
    p.num_ch = 4;       // 2 channels
    p.out_lose_lsb = 3;
    p.out_lsb_rad = 1;
    p.out_lose_msb = 2;
    p.coef_unsigned = 1; // unsigned data through these taps: an unsigned result
    // Four rows are two sets of two phases. Setting the count to 2 afterwards gives the user's
    // number of sets and leaves the rows in the store.
    coef_gen s = make_store({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 1, 1}});
    s.set_set_count(2);
    report_write_matlab_files(p, s);
    // The pieces are compared as the generator writes them, spelling and spacing included. The mod
    // line is there because coef_unsigned is set and the coefficients are fixed: the result is
    // then read without a sign.
    const std::string m = read_file(d / "lp_mlab.m");
    for (
        const char *want :
        {"%This is a filter withfixed coefficients ",
         "%    This Model Use the First Coefficient Set", "%Input Data Type:\tUnSigned",
         "%Interpolation Factor: 2", "%MSB Truncated Bits: 2", "%LSB Rounded bits  :3",
         "\tfunction  output = lp_mlab_mat (stimulation, output)\n",
         "\tINTER_FACTOR = 2;\n\tDECI_FACTOR  = 1 ;\n",
         "\tOUT_WIDTH  = FIR_WIDTH - MSB_RM - LSB_RM ;\n", "\tdata_type= 2;\n",
         "inter_sti(1:INTER_FACTOR:INTER_FACTOR * length(int_sti)) = int_sti;",
         "if(abs(coef_matrix) == coef_matrix)", "\tout_dec = mod(out_dec, 2^OUT_WIDTH);\n",
         "function output = bi_round(data_in,LSB_RM,ORI_WIDTH, output)\n",
         "output = bitshift(2^ORI_WIDTH*(data_in<0) + data_in, -LSB_RM) - 2^(ORI_WIDTH-LSB_RM) *(data_in<0);",
         "output = out_dec(DECI_FACTOR:DECI_FACTOR:len1);"})
        EXPECT_NE(m.find(want), std::string::npos) << want;
    EXPECT_LT(m.find("function output = simp_adaptive"), m.find("function output = bi_round"));
    EXPECT_LT(m.find("function output = bi_trunc_msb"), m.find("function output = bi_satu"));

    // Without regression the bench has the impulse alone and names its files by channel. The 4
    // channels of the core appear as 2, as in the user's settings. No coefficient file is opened,
    // since the model has its matrix built in.
    const std::string tb = read_file(d / "tb_lp.m");
    for (const char *want :
         {"   %  Test Bench For lp_mlab Function\n", "sti_type = ['imp'];\n", "num_ch = 2;\n",
          "sprintf('lp_data_in_ch%d.txt', i)", "output = lp_mlab(data');",
          "sprintf('lp_mlab_result_ch%d.txt', i)", "fprintf(outfile1, '%20.0f\\n', output);",
          "Time Response Display Channel 1", "logdat = 20*log10(absdat);"})
        EXPECT_NE(tb.find(want), std::string::npos) << want;
    EXPECT_EQ(tb.find("coef_in_file"), std::string::npos);

    // Reload and regression: the matrix comes from the bench, three kinds.
    p.arch_reload_coef = 1;
    // The regression run uses three stimuli, and the data files are now named by kind and not by
    // channel. The taps arrive as the argument h, so the model's function takes a matrix.
    // coef_unsigned is still 1 here, which shows that reload alone keeps the signed treatment.
    p.is_reg_test = 1;
    p.num_ch = 2;
    report_write_matlab_files(p, s);
    const std::string mr = read_file(d / "lp_mlab.m");
    EXPECT_NE(mr.find("%This is a filter withvariable coefficients "), std::string::npos);
    EXPECT_NE(mr.find("\tfunction  output = lp_mlab_mat (stimulation, coef_matrix, output)\n"),
              std::string::npos);
    EXPECT_EQ(mr.find("coef_matrix=["), std::string::npos);
    // A reloaded core's result keeps its sign bit, whatever the taps.
    EXPECT_EQ(mr.find("FIR_WIDTH = FIR_WIDTH + 1;"), std::string::npos);
    EXPECT_EQ(mr.find("mod(out_dec"), std::string::npos);
    const std::string tr = read_file(d / "tb_lp.m");
    for (const char *want :
         {"sti_type = ['imp'; 'stp'; 'rnd'];", "coef_in_file = fopen ('lp_coef_in_mlab.txt', 'r');",
          "h = h';", "sprintf('lp_data_in_%s.txt', sti_type(j,:))", "output = lp_mlab(data',h);",
          "' - Step'"})
        EXPECT_NE(tr.find(want), std::string::npos) << want;
}

// With octave installed, the generated test bench script runs the model
// on the Verilog bench's stimulus files (impulse, step and random) of a
// whole run, and each result file equals the reference model on the same
// samples with the design's taps, for every trimming and rate.
TEST(TapemitMatlab, ModelRunsUnderOctave)
{
    if (!have_octave())
        GTEST_SKIP() << "octave-cli not installed";
    // The rows combine both ways of dropping low bits, both ways of dropping high bits and the
    // three rates, with two rows for unsigned data, where the result has no sign bit.
    struct Case {
        const char *what;
        int poly_type, factor, lose_lsb, lsb_rad, lose_msb, msb_rad, data_type;
    } cases[] = {
        {"full width", 0, 1, 0, 0, 0, 0, DATA_SGN},
        {"rounded and saturated", 0, 1, 3, 1, 2, 1, DATA_SGN},
        {"interpolation by 2, truncated and wrapped", 1, 2, 2, 0, 3, 0, DATA_SGN},
        {"decimation by 3, rounded and wrapped", 2, 3, 4, 1, 1, 0, DATA_SGN},
        {"unsigned data, non-negative taps", 0, 1, 2, 0, 1, 1, DATA_USN},
        {"unsigned data, non-negative taps, rounded and wrapped", 0, 1, 1, 1, 2, 0, DATA_USN}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir d;
        // Taps of mostly one sign, so the step comes near full scale and
        // the MSB trimming acts.
        const std::vector<int> h = c.data_type == DATA_USN
                                       ? std::vector<int>{3, 9, 27, 9, 3}
                                       : std::vector<int>{1200, 2047, -5, 1900, 2047, 700, -30};
        // The settings are appended to the passing ones. The full-width switch goes off as soon as
        // one bit is trimmed on either side, and regression is on to get all three stimulus files.
        std::ostringstream params, coef;
        params << passing_params() << "m_file_gen : 1\nis_reg_test : 1\nlength : " << h.size()
               << "\npoly_type : " << c.poly_type << "\npoly_fact : " << c.factor
               << "\ndata_type : " << (c.data_type == DATA_USN ? "USN" : "SGN")
               << "\nout_full_chk : " << (c.lose_lsb || c.lose_msb ? 0 : 1)
               << "\nout_lose_lsb : " << c.lose_lsb
               << "\nout_lsb_rad : " << (c.lsb_rad ? "LSB_RND" : "LSB_TRN")
               << "\nout_lose_msb : " << c.lose_msb
               << "\nout_msb_rad : " << (c.msb_rad ? "MSB_SAT" : "MSB_TRN") << "\n";
        for (int v : h)
            coef << v << "\n";
        write_file(d / "lp_silent_param.txt", params.str());
        write_file(d / "lp_coef_int.txt", coef.str());
        ASSERT_EQ(run_tapemit(d.path(), {d.path() + "/", "lp.txt"}).status, 0);
        ASSERT_TRUE(file_exists(d / "tb_lp.m")) << read_file(d / "lp_rule_log.txt");
        // The full result width is worked out by the run and not known to the test, so it is read
        // from the echo file. The label with its blanks is 18 characters long, and the number
        // follows it.
        const std::string echo = read_file(d / "lp_param.txt");
        const size_t at = echo.find("fir_bit_width   : ");
        ASSERT_NE(at, std::string::npos);

        // This runs the model over the stimulus files and writes the result files, so it has to
        // come before any of them is read below.
        ASSERT_EQ(run_matlab_bench(d.path(), "lp"), "");

        // Holds just the fields that model_reference reads. The trimming comes from the table row
        // and not from the echo, so a setting lost on its way through the run shows up as a
        // difference.
        para_read p;
        p.user_poly_type = c.poly_type;
        p.user_poly_fact = c.factor;
        p.fir_bit_width = std::atoi(echo.c_str() + at + 18);
        p.data_type = c.data_type;
        p.out_lose_lsb = c.lose_lsb;
        p.out_lsb_rad = c.lsb_rad;
        p.out_lose_msb = c.lose_msb;
        p.out_msb_rad = c.msb_rad;
        for (const char *kind : {"imp", "stp", "rnd"}) {
            SCOPED_TRACE(kind);
            const std::vector<long long> x =
                ints_of(read_file(d / ("lp_data_in_" + std::string(kind) + ".txt")));
            // Without samples both sides of the comparison below would be empty and equal, so a
            // stimulus file that is missing or cut short is caught here.
            ASSERT_GT(x.size(), 250u);
            EXPECT_EQ(ints_of(read_file(d / ("lp_mlab_result_" + std::string(kind) + ".txt"))),
                      model_reference(x, h, p));
        }
    }
}

// ---------------------------------------------------------------------
// A whole run as a user starts it: a designed parallel filter of two
// sets and two channels with reload, MATLAB and vector files.

TEST(TapemitReportRun, GeneratedDesignWithReload)
{
    // The output directory is made first and named relative to the working directory. The two sets
    // differ in their first cutoff and window, so their taps can be told apart in the checks
    // below.
    scratch_dir d;
    make_dir(d / "out");
    std::string params = passing_params();
    params += "blank_gen : GEN\n"
              "---new_set---\nfc1 : 1250000\nfc2 : 3750000\nlength : 16\nsamp_rate : 10000000\n"
              "win_type : HAM\nflt_type : LPF\n---end_set---\n"
              "---new_set---\nfc1 : 2000000\nfc2 : 3750000\nlength : 16\nsamp_rate : 10000000\n"
              "win_type : HAN\nflt_type : LPF\n---end_set---\n"
              "num_ch : 2\nnum_bank_set : 2\narch_reload_coef : 1\nout_calc_basis : 1\n"
              "m_file_gen : 1\nvec_file_gen : 1\n";
    write_file(d / "out/lp_silent_param.txt", params);
    run_result r = run_tapemit(d.path(), {"out/", "lp.txt"});
    ASSERT_EQ(r.status, 0);

    // The heading stands alone, so no design rule was reported.
    EXPECT_EQ(read_file(d / "out/lp_rule_log.txt"),
              "*** This is a log file for design rule check *****\n");
    // No coefficient file was supplied: lp_coef_int.txt is a result here, made by the filter
    // design that blank_gen GEN asks for. The vector file is the one that goes to the working
    // directory and not to the output directory.
    for (const char *f : {"out/lp_coef_int.txt", "out/lp_coef.txt", "out/lp_param.txt",
                          "out/lp_constraints.tcl", "out/lp_mlab.m", "out/tb_lp.m",
                          "out/lp_coef_in_mlab.txt", "out/lp_coef_in.txt", "lp.vec"})
        EXPECT_TRUE(file_exists(d / f)) << f;
    EXPECT_FALSE(file_exists(d / "out/lp.vec"));

    // The reload lists hold set 1 of the designed taps: the MATLAB list
    // as they are, the core's list as table entries of single taps.
    std::vector<long long> set1;
    // The file lists the two sets side by side, tap by tap, so the numbers at even positions
    // belong to set 1. 32 numbers give the 16 taps asserted below.
    const std::vector<long long> ints = ints_of(read_file(d / "out/lp_coef_int.txt"));
    for (size_t i = 0; i < ints.size(); i += 2)
        set1.push_back(ints[i]);
    ASSERT_EQ(set1.size(), 16u);
    EXPECT_EQ(ints_of(read_file(d / "out/lp_coef_in_mlab.txt")), set1);

    // The table entries are two's complement words, so their width is needed to read them with a
    // sign. The label is 18 characters long, and the conversion stops at the line end after the
    // number.
    const std::string echo = read_file(d / "out/lp_param.txt");
    const size_t at = echo.find("coef_mem_width  : ");
    ASSERT_NE(at, std::string::npos);
    const int width = std::stoi(echo.substr(at + 18));
    const std::vector<long long> tables = ints_of(read_file(d / "out/lp_coef_in.txt"));
    // Eight entries cover the addresses of the first three taps. Addresses 1, 2 and 4 select one
    // tap each, and address 3 selects the first two and must hold their sum.
    ASSERT_GE(tables.size(), 8u);
    EXPECT_EQ(signed_in(tables[1], width), set1[0]);
    EXPECT_EQ(signed_in(tables[2], width), set1[1]);
    EXPECT_EQ(signed_in(tables[4], width), set1[2]);
    EXPECT_EQ(signed_in(tables[3], width), set1[0] + set1[1]);

    // The echo shows the figures of the estimates and the user's settings.
    for (const char *want : {"num_ch          : 2\n", "num_bank_set    : 2\n",
                             "arch_reload_coef : 1\n", "---new_set---\n", "win_type  : HAN \n"})
        EXPECT_NE(echo.find(want), std::string::npos) << want;
    // A zero in either line would mean that the echo was written before the estimates were made,
    // or without them.
    EXPECT_EQ(echo.find("fmax\t\t\t: 0\n"), std::string::npos);
    EXPECT_EQ(echo.find("num_lc\t\t\t: 0\n"), std::string::npos);
    // Two sets need one select bit, which the vector file writes without a range.
    EXPECT_NE(read_file(d / "lp.vec").find("INPUTS coef_set;\n"), std::string::npos);
    EXPECT_NE(read_file(d / "out/lp_constraints.tcl").find("-entity \"lp_st\""), std::string::npos);
}
