// Intel HEX records and LUT partitions.
#include "support.h"

#include "coef/coef_gen.h"
#include "netlist/struct_writer_fir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace tapemit_test;

namespace {

int shell(const std::string &cmd)
{
    return std::system((cmd + " >/dev/null 2>&1").c_str());
}

bool have(const char *tool)
{
    return shell(std::string("command -v ") + tool) == 0;
}

// A writer with one set of the given taps, all of them active.
struct_writer_fir one_set(const std::vector<int> &taps, int arch = 1, int coef_store = 0)
{
    struct_writer_fir w;
    w.num_taps = int(taps.size());
    w.num_sets = 1;
    w.arch_struct_sel = arch;
    w.arch_coef_store = coef_store;
    w.coef = taps;
    for (size_t i = 0; i < taps.size(); ++i)
        if (taps[i] != 0) {
            w.active_tap_values.push_back(taps[i]);
            w.active_tap_indices.push_back(int(i));
        }
    w.active_tap_count = int(w.active_tap_values.size());
    return w;
}

} // namespace

TEST(TapemitHex, Records)
{
    struct hex_case {
        int64_t value;
        int address, count;
        const char *want;
    } cases[] = {
        {0x0123, 5, 2, ":020005000123d5"},
        {0, 0x1a, 3, ":03001a00000000e3"},
        {-3, 0, 2, ":02000000fffd02"},
        {0xff, 0, 1, ":01000000ff00"},  // byte sum 0x100: checksum 00
        {-1, 0xffff, 8, ":08ffff00ffffffffffffffff02"},
    };
    for (const hex_case &c : cases)
        EXPECT_EQ(struct_writer_fir::write_hex_record(c.value, c.address, c.count), c.want);
}

// Files of our records are read by two independent loaders, which check
// the checksums: srecord's srec_cat and binutils' objcopy.
TEST(TapemitHex, LoadersAcceptTheFiles)
{
    if (!have("srec_cat") || !have("objcopy"))
        GTEST_SKIP() << "srec_cat or objcopy missing (Debian srecord, binutils)";
    scratch_dir d;
    std::string text, bytes;
    for (int a = 0; a < 64; ++a) {
        int64_t v = (a * 7919) % 4096 - 2048;
        text += struct_writer_fir::write_hex_record(v, a * 2, 2) + "\n";
        bytes += char((uint64_t(v) >> 8) & 0xff);
        bytes += char(uint64_t(v) & 0xff);
    }
    for (const char *eof : {struct_writer_fir::hex_eof_upper, struct_writer_fir::hex_eof_lower}) {
        write_file(d / "m.hex", text + eof + "\n");
        EXPECT_EQ(shell("srec_cat " + (d / "m.hex") + " -intel -o " + (d / "m.srec")), 0);
        ASSERT_EQ(shell("objcopy -I ihex -O binary " + (d / "m.hex") + " " + (d / "m.bin")), 0);
        EXPECT_EQ(read_file(d / "m.bin"), bytes);
    }
    // A wrong checksum is refused, so the check above means something.
    write_file(d / "bad.hex", ":020005000123d6\n:00000001FF\n");
    EXPECT_NE(shell("srec_cat " + (d / "bad.hex") + " -intel -o " + (d / "bad.srec")), 0);
}

TEST(TapemitLut, FourInputPartitions)
{
    struct_writer_fir ten = one_set({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    ten.partition_luts_4in();
    ASSERT_EQ(ten.num_lut_parts, 3);
    EXPECT_EQ(ten.lut_inputs, 4);
    EXPECT_EQ(ten.lut_parts[2].k, 2);
    EXPECT_EQ(ten.lut_parts[2].refs, (std::vector<int>{8, 9}));

    // The zero tap is not active: one partition of taps 3, -2, 5.
    struct_writer_fir w = one_set({3, -2, 0, 5});
    w.partition_luts_4in();
    ASSERT_EQ(w.num_lut_parts, 1);
    EXPECT_EQ(w.lut_parts[0].refs, (std::vector<int>{0, 1, 3}));
    std::vector<int64_t> values;
    for (uint64_t a = 0; a < 8; ++a)
        values.push_back(w.lut_value(w.lut_parts[0], 0, a));
    EXPECT_EQ(values, (std::vector<int64_t>{0, 3, -2, 1, 5, 8, 3, 6}));
    EXPECT_EQ(w.lut_parts[0].width, 5);
    EXPECT_EQ(struct_writer_fir::lut_word(-2, 5), 30u);
    EXPECT_EQ(struct_writer_fir::inverted_lut_value(3, 5), 29u);
    EXPECT_EQ(struct_writer_fir::inverted_lut_value(-2, 5), 2u);
    EXPECT_EQ(struct_writer_fir::inverted_lut_value(0, 5), 0u);

    // A parallel core keeps room for the inverted values.
    struct_writer_fir par = one_set({-7, 1}, 3);
    par.partition_luts_4in();
    EXPECT_EQ(par.lut_parts[0].width, 4);
}

TEST(TapemitLut, MemoryPartitions)
{
    // M4K, one set: 7 taps at 36 bits to start; small taps let a
    // partition take one more tap per step down the width ladder.
    std::vector<int> small(40, 1);
    struct_writer_fir w = one_set(small, 1, 2);
    w.partition_luts_mem();
    EXPECT_EQ(w.set_sel_width, 0);
    // 8 ones fit 18 bits, 9 fit 9 bits, 10 do not fit 4 bits: 9 taps,
    // and the width rule then gives the 5 bits their sum of 9 needs.
    ASSERT_GE(w.num_lut_parts, 1);
    EXPECT_EQ(w.lut_parts[0].k, 9);
    EXPECT_EQ(w.lut_parts[0].width, 5);

    // Large taps fill a 36-bit word: 7 taps.
    std::vector<int> large(20, int(1) << 30);
    for (int &v : large)
        v = (1 << 30) - 1;
    struct_writer_fir big = one_set(large, 1, 2);
    big.store = nullptr;
    big.partition_luts_mem();
    EXPECT_EQ(big.lut_parts[0].k, 7);

    // Running out of entries while growing leaves the last one alone.
    struct_writer_fir tail = one_set(std::vector<int>(9, 1), 1, 2);
    tail.partition_luts_mem();
    ASSERT_EQ(tail.num_lut_parts, 2);
    EXPECT_EQ(tail.lut_parts[0].k, 8);
    EXPECT_EQ(tail.lut_parts[1].k, 1);

    // Several sets address the store.
    auto store = std::make_unique<coef_gen>();
    store->set_tap_count(3);
    store->add_set();
    store->add_set();
    for (int t = 0; t < 3; ++t) {
        store->set_int_tap(1, t, t + 1);
        store->set_int_tap(2, t, -(t + 1) * 10);
    }
    struct_writer_fir m;
    m.num_taps = m.active_tap_count = 3;
    m.num_sets = 2;
    m.arch_struct_sel = 1;
    m.arch_coef_store = 2;
    m.store = store.get();
    m.partition_luts_mem();
    EXPECT_EQ(m.set_sel_width, 1);
    ASSERT_EQ(m.num_lut_parts, 1);
    EXPECT_EQ(m.lut_value(m.lut_parts[0], 1, 7), -60);
    EXPECT_EQ(m.lut_parts[0].width, 7);  // lo -60: ceil(log2 60) + 1
}

TEST(TapemitLut, ReloadPartitions)
{
    struct_writer_fir w;
    w.num_taps = 22;
    w.coef_bit_width = 16;
    w.arch_coef_store = 2;
    w.partition_luts_reload();
    ASSERT_EQ(w.num_lut_parts, 4);
    EXPECT_EQ(w.lut_parts[0].k, 7);
    EXPECT_EQ(w.lut_parts[0].width, 19);
    EXPECT_EQ(w.lut_parts[3].k, 1);
    EXPECT_EQ(w.lut_parts[3].width, 16);

    // A symmetric filter of 15 taps is partitioned as 8.
    w.num_taps = 15;
    w.coef_symmetry = 1;
    w.partition_luts_reload();
    int taps = 0;
    for (const lut_partition &p : w.lut_parts)
        taps += p.k;
    EXPECT_EQ(taps, 8);
    EXPECT_EQ(w.num_taps, 15);
}
