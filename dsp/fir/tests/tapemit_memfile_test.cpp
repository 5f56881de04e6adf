// Intel HEX records and LUT partitions.
#include "support.h"

#include "coef/coef_gen.h"
#include "netlist/struct_writer_fir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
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
        {0xff, 0, 1, ":01000000ff00"}, // byte sum 0x100: checksum 00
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
    EXPECT_EQ(m.lut_parts[0].width, 7); // lo -60: ceil(log2 60) + 1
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

namespace {

// An independent Intel HEX reader: data records into address -> word,
// checking each record's checksum and the end-of-file record.
std::map<int, uint64_t> decode_hex(const std::string &text, bool &ok)
{
    std::map<int, uint64_t> words;
    std::istringstream in(text);
    std::string line;
    ok = false;
    while (std::getline(in, line)) {
        if (line.size() < 11 || line[0] != ':')
            return words;
        std::vector<unsigned> b;
        for (size_t i = 1; i + 1 < line.size(); i += 2)
            b.push_back(unsigned(std::stoul(line.substr(i, 2), nullptr, 16)));
        unsigned sum = 0;
        for (unsigned x : b)
            sum += x;
        if ((sum & 0xff) != 0 || b.size() != b[0] + 5u)
            return words;
        if (b[3] == 1) {
            ok = true;
            return words;
        }
        uint64_t w = 0;
        for (unsigned i = 0; i < b[0]; ++i)
            w = w << 8 | b[4 + i];
        words[int(b[1] << 8 | b[2])] = w;
    }
    return words;
}

} // namespace

// Every word s*2^k + a of partition p's file is the sum of the taps of
// set s that address a selects, as a W-bit two's-complement pattern
// (negated in the "_inv" file of the parallel core).
TEST(TapemitLut, HexFilesDecodeToTheSums)
{
    std::mt19937 rng(11);
    for (int mode = 0; mode < 3; ++mode) // 4-input, memory ladder, reload
        for (int sets : {1, 3}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " sets " + std::to_string(sets));
            const int n = 13;
            auto store = std::make_unique<coef_gen>();
            store->set_tap_count(n);
            std::vector<std::vector<int>> h(static_cast<size_t>(sets),
                                            std::vector<int>(static_cast<size_t>(n)));
            for (int s = 0; s < sets; ++s) {
                store->add_set();
                for (int t = 0; t < n; ++t) {
                    int v = int(rng() % 4095) - 2047;
                    if (s == 0 && t == 5)
                        v = -2048;
                    h[size_t(s)][size_t(t)] = v;
                    store->set_int_tap(s + 1, t, v);
                }
            }
            struct_writer_fir w = one_set(h[0], 3, 2);
            w.num_sets = sets;
            w.store = store.get();
            w.coef_bit_width = 12;
            w.module_name = "lp_st";
            scratch_dir d;
            w.directory = d.path() + "/";
            if (mode == 0)
                w.partition_luts_4in();
            else if (mode == 1)
                w.partition_luts_mem();
            else {
                w.arch_reload_coef = 1;
                w.set_sel_width = sets > 1 ? 2 : 0;
                w.partition_luts_reload();
            }
            ASSERT_TRUE(w.write_lut_hex());
            const int k0 = w.lut_parts[0].k;
            for (int p = 0; p < w.num_lut_parts; ++p) {
                const lut_partition &part = w.lut_parts[size_t(p)];
                const int k = mode == 2 ? k0 : part.k;
                for (bool inv : {false, true}) {
                    bool ok;
                    auto words = decode_hex(read_file(d / ("lp_coef_" + std::to_string(p) +
                                                           (inv ? "_inv" : "") + ".hex")),
                                            ok);
                    ASSERT_TRUE(ok) << p;
                    ASSERT_EQ(words.size(), size_t(sets) << k);
                    const uint64_t mask = (uint64_t(1) << part.width) - 1;
                    for (int s = 0; s < sets; ++s)
                        for (int a = 0; a < (1 << k); ++a) {
                            int64_t sum = 0;
                            for (int j = 0; j < part.k; ++j)
                                if (a >> j & 1)
                                    sum += h[size_t(s)][size_t(part.refs[size_t(j)])];
                            ASSERT_LT(sum, int64_t(1) << (part.width - 1));
                            uint64_t want = uint64_t(inv ? -sum : sum) & mask;
                            ASSERT_EQ(words[(s << k) + a], want)
                                << "part " << p << " set " << s << " a " << a;
                        }
                }
            }
            // The reload list holds set 0's values of every partition.
            size_t lines = 0;
            for (int p = 0; p < w.num_lut_parts; ++p)
                lines += size_t(1) << (mode == 2 ? k0 : w.lut_parts[size_t(p)].k);
            EXPECT_EQ(reals_of(read_file(d / "lp_coef_in.txt")).size(), lines);
            if (have("srec_cat") && have("objcopy"))
                for (const char *f : {"lp_coef_0.hex", "lp_coef_0_inv.hex"}) {
                    // Addresses count words, so records of several bytes
                    // overlap as bytes: srec_cat is told to allow that.
                    EXPECT_EQ(
                        shell("srec_cat -multiple " + (d / f) + " -intel -o " + (d / "x.srec")), 0)
                        << f;
                    EXPECT_EQ(shell("objcopy -I ihex -O binary " + (d / f) + " " + (d / "x.bin")),
                              0)
                        << f;
                }
        }
}

namespace {

int64_t signed_of(uint64_t v, int width)
{
    const uint64_t top = uint64_t(1) << (width - 1);
    return int64_t((v & ((top << 1) - 1)) ^ top) - int64_t(top);
}

// The "data_width" a netlist gives memory LUT p (bit 0's in a parallel
// core); 0 when it has none.
int lut_width(const std::string &netlist, int p)
{
    for (const std::string &name : {"Ur" + std::to_string(p) + "_n.data_width = ",
                                    "Ur" + std::to_string(p) + "_n_0_pp.data_width = "}) {
        const size_t at = netlist.find(name);
        if (at != std::string::npos)
            return std::atoi(netlist.c_str() + at + name.size());
    }
    return 0;
}

} // namespace

// A distributed-arithmetic reload core's "_coef_in.txt", made from the
// taps it is built with, holds word for word what its memories hold at
// start: for every phase in turn (a polyphase core's phases are its sets),
// every memory's words of that set.  So a core folded by symmetric or
// antisymmetric taps, or by phases that are each so, gets its folded
// tables, not those of the unfolded taps.
TEST(TapemitLut, ReloadFileHoldsWhatTheMemoriesHold)
{
    // Tap kinds: 0 plain, 1 symmetric, 2 antisymmetric, 3 every phase
    // symmetric, 4 every phase antisymmetric.
    struct Case {
        int arch, rate, factor, taps, kind;
    } cases[] = {
        {3, 0, 1, 13, 0}, {3, 0, 1, 13, 1}, {3, 0, 1, 40, 2}, {1, 0, 1, 21, 2}, {2, 0, 1, 9, 1},
        {3, 2, 2, 18, 0}, {3, 2, 2, 6, 3},  {3, 2, 2, 40, 3}, {3, 1, 2, 40, 4}, {1, 2, 3, 15, 3},
        {1, 1, 2, 12, 4}, {2, 2, 2, 10, 3}, {2, 1, 4, 32, 3}, {3, 2, 4, 32, 4},
    };
    std::mt19937 rng(7);
    for (const Case &c : cases) {
        const std::string what = "arch " + std::to_string(c.arch) + " rate " +
                                 std::to_string(c.rate) + " by " + std::to_string(c.factor) + ", " +
                                 std::to_string(c.taps) + " taps of kind " + std::to_string(c.kind);
        SCOPED_TRACE(what);
        const int n = c.taps, f = c.factor, per = n / f;
        std::vector<int> h(static_cast<size_t>(n));
        for (int &v : h)
            v = int(rng() % 4095) - 2047;
        for (int t = 0; t < n; ++t) {
            if (c.kind == 1 || c.kind == 2) {
                const int m = n - 1 - t;
                if (m < t)
                    h[size_t(t)] = c.kind == 1 ? h[size_t(m)] : -h[size_t(m)];
                else if (m == t && c.kind == 2)
                    h[size_t(t)] = 0;
            } else if (c.kind >= 3) {
                const int p = t % f, i = t / f, m = (per - 1 - i) * f + p;
                if (m < t)
                    h[size_t(t)] = c.kind == 3 ? h[size_t(m)] : -h[size_t(m)];
                else if (m == t && c.kind == 4)
                    h[size_t(t)] = 0;
            }
        }
        scratch_dir d;
        std::ostringstream coef;
        for (int v : h)
            coef << v << "\n";
        write_file(
            d / "lp_silent_param.txt",
            passing_params() + "arch_reload_coef : 1\nout_calc_basis : 1\n" +
                "rate_ctrl : RATE_CTRL_OFF\n" + "arch_struct_sel : " + std::to_string(c.arch) +
                "\npoly_type : " + std::to_string(c.rate) + "\npoly_fact : " + std::to_string(f) +
                "\nlength : " + std::to_string(n) + "\n");
        write_file(d / "lp_coef_int.txt", coef.str());
        ASSERT_EQ(run_tapemit(d.path(), {d.path() + "/", "lp.txt"}).status, 0);
        ASSERT_TRUE(file_exists(d / "lp_st.v")) << read_file(d / "lp_rule_log.txt");
        const std::string netlist = read_file(d / (c.arch == 2 ? "lp_st_u.v" : "lp_st.v"));
        const bool folded = netlist.find("_sym_add") != std::string::npos ||
                            netlist.find("sym_sub_ser") != std::string::npos ||
                            netlist.find("sym_add_ser") != std::string::npos;
        EXPECT_EQ(folded, c.kind != 0) << "the core folds the taps it can";

        const std::string echo = read_file(d / "lp_param.txt");
        const size_t at = echo.find("coef_mem_width");
        ASSERT_NE(at, std::string::npos);
        const int reload_width = std::atoi(echo.c_str() + echo.find(':', at) + 1);
        const int sets = c.rate > 0 ? f : 1;
        std::vector<std::map<int, uint64_t>> memories;
        std::vector<int> widths;
        for (int p = 0; file_exists(d / ("lp_coef_" + std::to_string(p) + ".hex")); ++p) {
            bool ok;
            memories.push_back(
                decode_hex(read_file(d / ("lp_coef_" + std::to_string(p) + ".hex")), ok));
            ASSERT_TRUE(ok) << p;
            widths.push_back(lut_width(netlist, p));
            ASSERT_GT(widths.back(), 0) << p;
        }
        ASSERT_FALSE(memories.empty());
        const size_t depth = memories[0].size() / size_t(sets);
        std::vector<int64_t> want;
        for (int s = 0; s < sets; ++s)
            for (size_t p = 0; p < memories.size(); ++p) {
                ASSERT_EQ(memories[p].size(), depth * size_t(sets)) << p;
                for (size_t a = 0; a < depth; ++a)
                    want.push_back(signed_of(memories[p][int(s * depth + a)], widths[p]));
            }
        std::vector<int64_t> got;
        for (long long v : ints_of(read_file(d / "lp_coef_in.txt")))
            got.push_back(signed_of(uint64_t(v), reload_width));
        EXPECT_EQ(got, want);
    }
}

TEST(TapemitLut, HexBeyondSixteenAddressBitsIsRefused)
{
    struct_writer_fir w = one_set(std::vector<int>(14, 1), 1, 2);
    w.num_sets = 8;
    w.lut_parts = {lut_partition{14, 5, std::vector<int>(14, 0)}};
    w.num_lut_parts = 1;
    scratch_dir d;
    w.directory = d.path() + "/";
    w.module_name = "x_st";
    EXPECT_FALSE(w.write_lut_hex());
    EXPECT_FALSE(file_exists(d / "x_coef_0.hex"));
    w.num_sets = 4;
    EXPECT_TRUE(w.write_lut_hex());
}

namespace {

// An MCV writer of one set in a scratch directory, module "lp_st".
struct_writer_fir mcv_core(const scratch_dir &d, const std::vector<int> &taps, int macs, int cycles,
                           int w)
{
    struct_writer_fir c = one_set(taps, 4, 2);
    c.directory = d.path() + "/";
    c.module_name = "lp_st";
    c.mcv_num_mac = macs;
    c.num_cycles = cycles;
    c.coef_bit_width = w;
    c.in_bit_width = 9;
    return c;
}

std::map<int, uint64_t> decoded(const std::string &path)
{
    bool ok = false;
    std::map<int, uint64_t> words = decode_hex(read_file(path), ok);
    EXPECT_TRUE(ok) << path;
    return words;
}

std::vector<uint64_t> table_column(const struct_writer_fir &w)
{
    std::vector<uint64_t> col;
    for (const auto &row : w.mcv_coef_table)
        col.push_back(row[0]);
    return col;
}

} // namespace

// Single rate: the table is rotated by one cycle, words pack the highest
// multiplier first, and each set is filled up to a power of two of words.
TEST(TapemitMcvHex, SingleRateTableAndMemories)
{
    scratch_dir d;
    struct_writer_fir w = mcv_core(d, {1, -2, 3, -4, 5, -6}, 2, 3, 8);
    w.num_coef_one_mem = 2;
    w.num_coef_mem = 1;
    w.arch_reload_coef = 1;
    w.data_unsigned = 1;
    ASSERT_TRUE(w.write_coef_hex());
    EXPECT_EQ(table_column(w), (std::vector<uint64_t>{5, 0xfa, 1, 0xfe, 3, 0xfc}));
    EXPECT_EQ(decoded(d / "lp_coef_0.hex"),
              (std::map<int, uint64_t>{{0, 0xfc03}, {1, 0xfe01}, {2, 0xfa05}, {3, 0}}));
    EXPECT_EQ(ints_of(read_file(d / "lp_coef_in.txt")),
              (std::vector<long long>{-4, 3, -2, 1, -6, 5, 0}));
    // Zero file: 10-bit data words (9 bits and the unsigned extension).
    const std::string zero = read_file(d / "lp_zero.hex");
    EXPECT_EQ(zero, ":020000000000fe\n:020001000000fd\n:020002000000fc\n:00000001ff\n");

    // Logic store: one coefficient per memory, the list last entry first.
    scratch_dir d2;
    struct_writer_fir l = mcv_core(d2, {1, -2, 3, -4, 5, -6}, 2, 3, 8);
    l.arch_coef_store = 0;
    l.num_coef_mem = 2;
    l.arch_reload_coef = 1;
    ASSERT_TRUE(l.write_coef_hex());
    EXPECT_FALSE(file_exists(d2 / "lp_coef_0.hex"));
    EXPECT_EQ(ints_of(read_file(d2 / "lp_coef_in.txt")),
              (std::vector<long long>{0, -6, -2, -4, 0, 5, 1, 3}));

    // Three 12-bit coefficients a word with two multipliers: 5 bytes, the
    // missing one leaves zero bits at the bottom.
    scratch_dir d3;
    struct_writer_fir p = mcv_core(d3, {7, -1}, 2, 1, 12);
    p.num_coef_one_mem = 3;
    p.num_coef_mem = 1;
    ASSERT_TRUE(p.write_coef_hex());
    EXPECT_EQ(read_file(d3 / "lp_coef_0.hex"),
              struct_writer_fir::write_hex_record(0xfff007000, 0, 5) + "\n:00000001FF\n");
    EXPECT_EQ(read_file(d3 / "lp_coef_in.txt"), ""); // no reload: empty list

    // Symmetric halves sit at the end of the slots.
    scratch_dir d4;
    struct_writer_fir s = mcv_core(d4, {1, 2, 3}, 2, 2, 8);
    s.coef_symmetry = 1;
    ASSERT_TRUE(s.write_coef_hex());
    EXPECT_EQ(table_column(s), (std::vector<uint64_t>{2, 3, 0, 1}));
    if (have("srec_cat")) {
        for (const char *f : {"lp_coef_0.hex", "lp_zero.hex"})
            EXPECT_EQ(shell("srec_cat -multiple " + (d / f) + " -intel -o " + (d / "x.srec")), 0)
                << f;
    }
}

// Decimation: phase-major rows, no fill records, and a second zero file
// of twice the words for symmetric coefficients.
TEST(TapemitMcvHex, DecimatorTableAndMemories)
{
    scratch_dir d;
    struct_writer_fir w = mcv_core(d, {1, 2, 3, 4, 5, 6, 7, 8}, 2, 2, 8);
    w.poly_fact = 2;
    w.num_coef_one_mem = 2;
    w.num_coef_mem = 1;
    w.num_ch = 3;
    ASSERT_TRUE(w.write_decim_coef_hex());
    EXPECT_EQ(table_column(w), (std::vector<uint64_t>{5, 1, 6, 2, 7, 3, 8, 4}));
    EXPECT_EQ(decoded(d / "lp_coef_0.hex"),
              (std::map<int, uint64_t>{{0, 0x0705}, {1, 0x0301}, {2, 0x0806}, {3, 0x0402}}));
    EXPECT_EQ(decoded(d / "lp_zero.hex").size(), 12u); // 3 channels, 2 phases, 2 cycles
    EXPECT_FALSE(file_exists(d / "lp_zero_res.hex"));
    EXPECT_FALSE(file_exists(d / "lp_coef_in.txt"));

    w.coef_symmetry = 1;
    ASSERT_TRUE(w.write_decim_coef_hex());
    std::map<int, uint64_t> res = decoded(d / "lp_zero_res.hex");
    EXPECT_EQ(res.size(), 24u);
    for (const auto &kv : res)
        EXPECT_EQ(kv.second, 0u);
}

TEST(TapemitMcvHex, OversizedTablesAreRefused)
{
    struct size_case {
        int sets, macs, cycles, per_word, w;
    } cases[] = {{17, 2, 2, 1, 8}, {1, 32, 33, 1, 8}, {1, 4, 2, 3, 24}};
    for (const size_case &c : cases) {
        scratch_dir d;
        struct_writer_fir w = mcv_core(d, {1, 2, 3}, c.macs, c.cycles, c.w);
        w.num_sets = c.sets;
        w.num_coef_one_mem = c.per_word;
        EXPECT_FALSE(w.write_coef_hex()) << c.sets << " " << c.macs << " " << c.cycles;
        EXPECT_FALSE(file_exists(d / "lp_zero.hex"));
    }
}
