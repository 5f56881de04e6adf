// Resource figures and clock estimate: how the coefficients of a
// distributed-arithmetic core split into memory-sized look-up tables,
// the logic cells, memory blocks and multipliers the core needs, what the
// streaming interface adds, and the clock frequency the design reaches.
// The figures are estimates for the user; only the echo file and the
// clock estimate read them.
#include "report.h"

#include "../coef/coef_gen.h"
#include "../fir_math.h"
#include "../settings/para_read.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Divides as doubles and rounds up, so 10 by 4 gives 3. A zero divisor yields 0 instead of an
// infinity, and callers then count no groups or blocks.
int ceil_div(double a, double b)
{
    return b == 0 ? 0 : trunc_to_int(std::ceil(a / b));
}

bool in_list(int v, std::initializer_list<int> list)
{
    return std::find(list.begin(), list.end(), v) != list.end();
}

bool small_memory_store(int code)
{
    return code == 1 || code == 3 || code == 4;
}

// Memory port widths, deepest first.  Stores 1, 3 and 4 have no 36-bit
// port, so their search starts one step lower.
struct port_ladder {
    // Each step down the index halves, roughly, the word width of a memory and so buys one more
    // address bit. The partition searches use that bit for one more tap in the group.
    int width[6] = {1, 2, 4, 9, 18, 36};
    int start = 5;
    explicit port_ladder(int coef_store)
    {
        if (small_memory_store(coef_store)) {
            width[5] = 0;
            start = 4;
        }
    }
    // An index outside the ladder reads as width 0. The growth loop of the reload partition relies
    // on this to stop once it has stepped below the narrowest port.
    int at(int i) const { return i >= 0 && i < 6 ? width[i] : 0; }
};

// Set select bits and taps share the table address. With four sets a is 2, which leaves 3 taps per
// group in a small store (5 address bits) or 5 taps otherwise (7 address bits).
int first_group_size(const para_read &p)
{
    const int a = ceil_log2(p.num_bank_set);
    if (small_memory_store(p.arch_coef_store))
        return a <= 4 ? 5 - a : a;
    return a <= 6 ? 7 - a : a;
}

int wide_limit(int coef_store)
{
    if (small_memory_store(coef_store))
        return 18;
    // The -1 for other stores switches off the count of wide groups in set_partition.
    return coef_store == 2 ? 36 : -1;
}

// num_mem_part, coef_mem_width and num_wide_part from the group widths;
// the first group's width, 0 without groups.
int set_partition(para_read &p, const std::vector<int> &widths)
{
    p.num_mem_part = int(widths.size());
    p.coef_mem_width = widths.empty() ? 0 : widths[0];
    p.num_wide_part = 0;
    const int limit = wide_limit(p.arch_coef_store);
    // A group wider than one memory port is recorded here and later charged as a second memory,
    // because the resource estimate adds num_wide_part to num_mem_part.
    if (limit > 0)
        for (int w : widths)
            if (w > limit)
                ++p.num_wide_part;
    return p.coef_mem_width;
}

// Symmetric taps share a pre-adder, so half of them, rounded up for the unpaired middle tap, reach
// the tables: 7 taps become 4. With only_symmetric set, halving applies to is_sym 1 alone;
// otherwise every nonzero code halves.
int sym_half(const para_read &p, int n, bool only_symmetric)
{
    const bool half = only_symmetric ? p.is_sym == 1 : p.is_sym != 0;
    return half ? ceil_div(n, 2) : n;
}

// Blocks of a memory of the given capacity in bits holding depth words
// of width bits.
int memory_blocks(long long depth, long long width, long long capacity)
{
    if (depth <= 0 || width <= 0)
        return 0;
    // Multiplying as doubles keeps a large depth times width from overflowing. 256 words of 20
    // bits are 5120 bits, which need 2 blocks of 4608.
    return trunc_to_int(std::ceil(double(depth) * double(width) / double(capacity)));
}

// Capacities of the memory kinds, in bits.
const long long cap_m512 = 576, cap_m4k = 4608, cap_mram = 589824, cap_mlab = 640;

} // namespace

// Reloadable taps have no known values, so a group is sized for the worst case: g taps of cw bits
// sum to at most ceil_log2(g) + cw bits. The group grows as long as that width stays below the
// current port, then the tap list is cut into equal groups with a shorter last one.
int report_partition_reload_coef(para_read &p, const coef_gen &store)
{
    const port_ladder ladder(p.arch_coef_store);
    const int cw = p.coef_used_bit_width;
    const int n = sym_half(p, store.get_tap_count(), true);
    int g = std::min(first_group_size(p), n);
    int i = ladder.start;
    bool grew = false;
    // With one set, store 2 and cw 8, g 7 needs 11 bits, below 36; g 8 needs 11, below 18; g 9
    // needs 12, which is not below 9. The loop ends with g at 9.
    while (i >= 0 && ceil_log2(g) + cw < ladder.at(i)) {
        ++g;
        --i;
        grew = true;
    }
    // The loop raises g before testing it, so the last value is the one that failed and is taken
    // back: 9 becomes 8 in the example above.
    if (grew)
        --g;
    std::vector<int> widths;
    // A group size of zero would leave start where it is, so the split runs for g of at least 1.
    if (g >= 1)
        for (int start = 0; start < n; start += g)
            widths.push_back(ceil_log2(std::min(g, n - start)) + cw);
    return set_partition(p, widths);
}

// Known tap values allow tighter tables than the reload case. Taps are gathered into groups, each
// group is enlarged while its sums fit a deeper memory, and its word width is then measured from
// the sums the table really holds. Sets are numbered from 1, taps from 0.
int report_partition_fixed_coef(para_read &p, const coef_gen &store)
{
    const port_ladder ladder(p.arch_coef_store);
    const int sets = std::clamp(store.get_set_count(), 0, coef_gen::MAX_SETS);
    const int n = std::min(sym_half(p, store.get_tap_count(), false), coef_gen::MAX_TAPS);
    const int g0 = first_group_size(p);
    auto c = [&](int s, int t) { return (long long)store.get_int_tap(s, t); };

    std::vector<int> list;
    // A tap that is zero in the single set adds nothing to a table and is dropped. With several
    // sets it stays, since another set may hold a nonzero value at the same position.
    for (int t = 0; t < n; ++t)
        if (sets > 1 || c(1, t) != 0)
            list.push_back(t);
    const int len = int(list.size());

    std::vector<int> widths;
    for (int pos = 0; pos < len;) {
        int size;
        int i = ladder.start;
        if (pos + g0 < len) {
            size = g0;
            // The sum of magnitudes bounds every entry of the group's table, whatever the signs.
            // With several sets the largest such sum counts, because one memory word width serves
            // them all.
            long long sum = 0;
            if (sets > 1) {
                for (int s = 1; s <= sets; ++s) {
                    long long one = 0;
                    for (int j = 0; j < g0; ++j)
                        one += std::llabs(c(s, list[size_t(pos + j)]));
                    sum = std::max(sum, one);
                }
            } else {
                for (int j = 0; j < g0; ++j)
                    sum += std::llabs(c(1, list[size_t(pos + j)]));
            }
            // A port of width b holds signed values below 2^(b-1), so a 36-bit port admits sums
            // below 2^35. A group that already exceeds its port is left at the starting size.
            if (sum < (1LL << std::max(ladder.at(i) - 1, 0))) {
                // Grow the group while its sum stays within the next,
                // narrower and deeper, memory word.
                int q = pos + g0;
                bool grown = false;
                for (;;) {
                    if (q == len || i < 0) {
                        if (grown) {
                            --size;
                            ++i;
                        }
                        break;
                    }
                    const int t = list[size_t(q)];
                    if (sets > 1) {
                        // Adding the tap's largest magnitude over the sets keeps sum an upper
                        // bound for each set, though no single set may reach it.
                        long long m = 0;
                        for (int s = 1; s <= sets; ++s)
                            m = std::max(m, std::llabs(c(s, t)));
                        sum += m;
                    } else {
                        sum += c(1, t);
                    }
                    ++q;
                    // The next port down decides whether the extra tap is accepted: going from 36
                    // to 18 bits needs a sum below 2^17 = 131072. On failure size still counts the
                    // taps accepted so far.
                    if (i - 1 < 0 || sum >= (1LL << std::max(ladder.at(i - 1) - 1, 0)))
                        break;
                    ++size;
                    --i;
                    grown = true;
                }
            }
        } else {
            size = len - pos;
        }
        // The lower bound of 1 makes pos advance on every pass, so the loop ends; the upper bound
        // limits the table below to 2^14 = 16384 entries.
        size = std::clamp(size, 1, 14); // a group record holds 14 taps

        // The group's table width over every set.
        int width = 0;
        for (int s = 1; s <= std::max(sets, 1); ++s) {
            std::vector<long long> v(size_t(1) << size, 0);
            long long mx = 0, mn = 0;
            for (size_t a = 1; a < v.size(); ++a) {
                // Each entry is built from one already computed: the address without its lowest
                // set bit, plus that bit's tap. Address 6 (binary 110) takes entry 4 and adds tap
                // 1 of the group.
                const int b = __builtin_ctzll(a);
                const int t = pos + b < len ? list[size_t(pos + b)] : -1;
                v[a] = v[a & (a - 1)] + (t >= 0 ? c(s, t) : 0);
                mx = std::max(mx, v[a]);
                mn = std::min(mn, v[a]);
            }
            if (mx < -mn)
                mx = -mn;
            // The larger magnitude plus a sign bit sets the width. Taps 3 and -5 give the sums 0,
            // 3, -5 and -2; magnitude 5 needs ceil_log2(6) = 3 bits, so the word is 4 bits wide.
            int ws = ceil_log2(double(mx) + 1) + 1;
            if (mn < 0)
                ws = std::max(ws, ceil_log2(-double(mn)) + 1);
            width = std::max(width, ws);
        }
        widths.push_back(width);
        pos += size;
    }
    return set_partition(p, widths);
}

// Chooses how the coefficient memory is divided: one partition per multiplier for the multi-cycle
// structure, worst-case groups for reloadable taps, measured groups for fixed ones. Both estimates
// call it before they add anything up, since they read the partition fields it leaves in the
// settings.
int report_calc_mem_partition(para_read &p, const coef_gen &store)
{
    if (p.arch_struct_sel == ARCH_MCV) {
        p.mem_block_width = p.calc_coef_bit_width(store);
        p.num_mem_part = p.num_mac;
    } else if (p.arch_reload_coef == 1) {
        p.mem_block_width = report_partition_reload_coef(p, store);
    } else {
        p.mem_block_width = report_partition_fixed_coef(p, store);
    }
    return p.mem_block_width;
}

namespace {

void reset_figures(para_read &p)
{
    p.num_lc = p.num_m4k = p.num_mul = p.num_MRAM = p.num_m512 = 0;
    // The distributed-arithmetic estimate leaves this 9 in place, while the multiplier-based one
    // overwrites it.
    p.num_mul_bit = 9;
}

// Logic cells of an adder tree reducing count operands of the given
// width: each level costs pipeline x width x count, the final width is
// added once.  Binary for types 1 to 3, ternary for 4, and for the mixed
// type 5 one ternary level followed by binary ones.
long long adder_tree_cells(int type, int count, int &width, int grow, int pipeline, int scale)
{
    // Five operands of width 10 with radix 2, grow 1, pipeline 1 and scale 1 cost 3 x 11 + 2 x 12
    // + 1 x 13 = 70 cells. The caller's width ends at 13, ready for a following tree; a count of 0
    // or 1 costs nothing and leaves it unchanged.
    long long cells = 0;
    bool first = true;
    const int per_level = std::max(pipeline, 1);
    while (count > 1) {
        const int radix = (type == 4 || (type == 5 && first)) ? 3 : 2;
        count = ceil_div(count, radix);
        // A sum of three operands can need two more bits, so a ternary level ignores grow.
        width += radix == 3 ? 2 : grow;
        cells += (long long)per_level * width * count * scale;
        first = false;
    }
    return cells;
}

// Books the blocks under the memory kind that the data store code selects. Code 6 goes by filter
// length, changing kind at 19 taps; code 0 and unlisted codes add nothing.
void add_memory(para_read &p, int code, int n, long long blocks)
{
    const int b = trunc_to_int(double(blocks));
    switch (code) {
    case 1:
    case 3:
        p.num_m4k += b;
        break;
    case 2:
        p.num_m512 += b;
        break;
    case 4:
        p.num_MRAM += b;
        break;
    case 5:
        p.num_MLAB += b;
        break;
    case 6:
        (n < 19 ? p.num_m512 : p.num_m4k) += b;
        break;
    default:
        break;
    }
}

} // namespace

// Estimates a distributed-arithmetic core by adding up delay line, pre-adders, tables and adder
// tree. It starts from reset figures, so the streaming additions and the clock estimate must come
// after it: a later call would wipe what streaming added.
void report_estimate_resources(para_read &p, const coef_gen &store)
{
    reset_figures(p);
    report_calc_mem_partition(p, store);

    const bool serial = p.arch_struct_sel == ARCH_SERIAL || p.arch_struct_sel == ARCH_MBS;
    const bool parallel = p.arch_struct_sel == ARCH_PARALLEL;
    const bool mbs = p.arch_struct_sel == ARCH_MBS;
    const int n = store.get_tap_count();
    const int m = store.get_set_count();
    const int cw = p.coef_bit_width;
    const int code = p.data_store_code;

    int nz = n;
    // With one set, zero taps need no table and are left out of the count. With several sets the
    // full tap count stands.
    if (m <= 1) {
        nz = 0;
        for (int t = 0; t < std::min(n, coef_gen::MAX_TAPS); ++t)
            if (store.get_int_tap(1, t) != 0)
                ++nz;
    }
    int w = p.input_width();
    // Each of the parallel serial units handles its share of the sample bits, so 16 bits over 2
    // units are estimated as 8. The block at the end multiplies the result for one unit back up.
    if (mbs && p.arch_num_mbs > 0)
        w /= p.arch_num_mbs;
    const long long d = (long long)p.num_ch * w;

    // Data delay line.
    long long delay = code > 0 ? w + 2 : 0;
    if (serial) {
        // Here unit is the number of taps one block serves side by side and block is its depth in
        // bits. With store 3, d 64 and 73 taps, one row of ceil(72 / 36) = 2 blocks is enough, and
        // addressing adds 6 x 2 x 6 = 72 cells.
        long long unit = 16, block = d;
        switch (code) {
        case 1:
            unit = 16;
            block = 128;
            break;
        case 2:
            unit = 18;
            block = 32;
            break;
        case 3:
            unit = 36;
            block = 128;
            break;
        case 4:
            unit = 144;
            block = 4096;
            break;
        case 5:
            unit = 18;
            block = 32;
            break;
        case 6:
            if (n < 19 && in_list(p.device_family, {0, 2, 10, 20, 30, 40, 31, 32})) {
                unit = 18;
                block = 32;
            } else {
                unit = 36;
                block = 128;
            }
            break;
        default:
            break;
        }
        if (code == 0) {
            delay += d * n;
        } else if (block > 0) {
            const long long blocks = (long long)ceil_div(double(d), double(block)) *
                                     ceil_div(double(n - 1), double(unit));
            delay += 6 * blocks * ceil_log2(double(d));
            add_memory(p, code, n, blocks);
        }
    }
    if (parallel) {
        // Few channels stay in registers. Otherwise one memory word holds the whole delay line of
        // a channel: 30 taps of 12 bits are 360 bits, or 10 ports of 36, repeated for every 128
        // channels.
        if (p.num_ch < 3 || p.arch_data_store == 0)
            delay += (long long)p.num_ch * w * n;
        else
            p.num_m4k = ceil_div(double(w) * n, 36) * ceil_div(p.num_ch, 128);
    }

    // Symmetric pre-adders.
    if (p.is_sym != 0) {
        // The sum of two samples needs one more bit. Widening w here, after the delay line is
        // counted, keeps stored samples at their own width while the later table and tree figures
        // see the wider one.
        w += 1;
        delay += serial ? 2LL * ceil_div(n, 2) : (long long)ceil_div(n, 2) * w;
    }

    // Coefficient tables.
    const int nt = p.is_sym != 0 ? ceil_div(nz, 2) : nz;
    int width = p.arch_coef_store > 0 ? p.mem_block_width : cw + 1;
    long long tables = 0;
    if (p.arch_coef_store == 0) {
        width += 2;
        // Logic tables take four taps each. Ten taps give q = 3 with 2 taps in the last table, so
        // the cost per bit of width is 0.2 x 2 + 0.8 x 2 = 2 cells. No taps give exactly zero.
        const int q = ceil_div(nt, 4);
        tables = trunc_to_int(0.2 * (nt - 4.0 * q + 4) * width + 0.8 * (q - 1.0) * width);
        if (parallel)
            tables *= w;
    } else {
        // A group wider than its port takes two memories, hence the wide groups are counted a
        // second time. The parallel structure repeats the tables for each input bit.
        const long long g = (long long)p.num_mem_part + p.num_wide_part;
        const long long slices = parallel ? w : 1;
        if (p.arch_coef_store == 1)
            p.num_m512 += trunc_to_int(double(g * slices));
        else if (p.arch_coef_store == 2)
            p.num_m4k += trunc_to_int(double(g * slices));
        else if (p.arch_coef_store == 3)
            p.num_MLAB += trunc_to_int(double(g * w));
    }

    // Adder tree over the table outputs.
    int tw = std::max(p.coef_mem_width, 1);
    long long tree = 0;
    if (parallel) {
        // The parallel core first adds the bit slices within each partition, then the partitions
        // together. The first call leaves tw at its result width, so the order of the two calls
        // matters.
        tree +=
            adder_tree_cells(p.adder_type, w, tw, 2, p.adder_pipeline, std::max(p.num_mem_part, 1));
        tree += adder_tree_cells(p.adder_type, p.num_mem_part, tw, 2, p.adder_pipeline, 1);
    } else {
        tree += adder_tree_cells(p.adder_type, p.num_mem_part, tw, 1, p.adder_pipeline, 1);
    }
    tree += tw;

    const long long reload = p.arch_reload_coef == 1 ? p.coef_mem_width : 0;
    long long lc;
    if (parallel) {
        lc = tree + 2 * reload + tables + delay;
    } else {
        // Control and output logic: result register, accumulator, scaling
        // and tap counter.
        lc = delay + tables + tree + cw + 4LL * w + 3LL * cw + ceil_div(1.5 * w, 1) + ceil_log2(n) +
             reload;
    }
    p.num_lc = trunc_to_int(double(lc));
    if (mbs) {
        const int b = p.arch_num_mbs;
        p.num_lc = trunc_to_int(double(p.num_lc) * b);
        p.num_m512 = trunc_to_int(double(p.num_m512) * b);
        p.num_m4k = trunc_to_int(double(p.num_m4k) * b);
        p.num_MRAM = trunc_to_int(double(p.num_MRAM) * b);
        p.num_MLAB = trunc_to_int(double(p.num_MLAB) * b);
    }
}

// Estimates a multiplier-based core, where each multiplier serves up to c taps in turn. Storage is
// therefore counted in groups of c taps, rounded up: 50 taps over 4 cycles make 13 groups.
void report_estimate_resources_mcv(para_read &p, const coef_gen &store)
{
    reset_figures(p);
    report_calc_mem_partition(p, store);

    const int n = store.get_tap_count();
    const int c = std::max(p.num_cycles, 1);
    const int cw = p.coef_bit_width;
    const int w = p.input_width();
    const int ch = p.num_ch;
    const bool thin = p.device_family == 10 && c > 3; // packed cells of that family
    p.num_mul = p.num_mac;
    // One operand above 18 bits is enough to require the 36-bit size, while the 9-bit size needs
    // both below 10. A 12 by 9 multiplication counts as 18.
    p.num_mul_bit = (w > 18 || cw > 18) ? 36 : (w < 10 && cw < 10) ? 9 : 18;

    // Data delay line.
    long long delay = 0;
    const int groups = ceil_div(n, c);
    if (p.data_store_code == 0 || (p.data_store_code == 6 && ch < 3)) {
        const long long depth = c == 1 ? ch : (long long)(c + 1) * ch;
        delay = depth * groups * w;
        if (thin)
            delay = delay * 2 / 3;
    } else {
        const long long depth = (long long)c * ch;
        switch (p.data_store_code) {
        case 2:
            p.num_m512 += groups * memory_blocks(depth, w, cap_m512);
            break;
        case 4:
            // This kind pools all groups in one memory before rounding up to blocks; the other
            // kinds round for every group separately.
            p.num_MRAM += memory_blocks(depth * groups, w, cap_mram);
            break;
        case 5:
            p.num_MLAB += groups * memory_blocks(depth, w, cap_mlab);
            break;
        default:
            p.num_m4k += groups * memory_blocks(depth, w, cap_m4k);
            break;
        }
    }

    // Coefficient storage.
    long long coefs = 0;
    const int cgroups = ceil_div(p.is_sym != 0 ? ceil_div(n, 2) : n, c);
    if (p.arch_coef_store == 0) {
        // A single coefficient per group, or blank generation, needs plain registers of cw bits.
        // Otherwise the shifting store costs (cw + 1)(c + 1) + 7 cells, which is 92 for cw 16 and
        // c 4.
        const long long per =
            (p.blank_gen == BLANK_GEN_BLANK || c == 1) ? cw : (long long)(cw + 1) * (c + 1) + 7;
        coefs = per * p.num_bank_set * cgroups;
        if (thin)
            coefs = coefs * 2 / 3;
    } else {
        const long long depth = (long long)c * std::max(p.num_bank_set, 1);
        if (p.arch_coef_store == 2)
            p.num_m4k += cgroups * memory_blocks(depth, cw, cap_m4k);
        else
            p.num_m512 += cgroups * memory_blocks(depth, cw, cap_m512);
    }

    // Multipliers built from logic.
    long long mult = 0;
    if (in_list(p.device_family, {1, 8, 20, 21, 30, 31, 32, 40}) || p.use_dsp_block == 0) {
        const double bits = double(cw) * w;
        // The multiplier count must be read before the next line clears it. A 16 by 16
        // multiplication costs 3.1 x 256^0.874, cut to 394 cells.
        mult = (long long)trunc_to_int(3.1 * std::pow(bits, 0.874)) * p.num_mul;
        p.num_mul = p.num_mul_bit = 0;
    }

    // Accumulators, output trimming, reload and bank select.
    const long long chain = (long long)p.num_mac * p.fir_bit_width;
    const long long trim =
        (p.out_msb_rad == 1 ? p.fir_bit_width : 0) + (p.out_lsb_rad == 1 ? p.fir_bit_width : 0);
    const long long reload = p.arch_reload_coef == 1 ? 2LL * cw : 0;
    long long bank = p.num_bank_set > 1 ? (long long)p.num_bank_set * cw : 0;
    // From 32 bits on, the set selection moves into one memory block and keeps 8 cells of logic.
    // Four sets of 16 bits are 64 bits and take one small block; 576 bits or more take the larger
    // kind.
    if (bank >= 32) {
        (bank < 576 ? p.num_m512 : p.num_m4k) += 1;
        bank = 8;
    }
    p.num_lc = trunc_to_int(double(delay + coefs + mult + chain + trim + reload + bank));
}

// Adds the streaming interface to figures already estimated, so it belongs after the resource
// estimate and runs once per estimate. Other rate control modes and unlisted device families leave
// the figures as they are.
void report_add_streaming_resources(para_read &p)
{
    if (p.rate_ctrl != RATE_CTRL_MRL)
        return;
    const int s = ceil_log2(p.num_bank_set);
    // The set number travels with each sample, so its bits widen the input buffer word.
    const int a = p.input_width() + s;
    // Bits trimmed from the result are not buffered, so they come off the width unless the full
    // output is kept.
    int b = p.fir_bit_width;
    if (p.out_full_chk == 0)
        b -= p.out_lose_lsb + p.out_lose_msb;
    const bool a_wide = a > 18, a_very = a > 36, b_wide = b > 18, b_very = b > 36;
    const bool in = p.meridel_in == 1, out = p.meridel_out == 1;
    int lc = 0, m4k = 0, m512 = 0, base = 0;
    auto out_memory = [&]() {
        if (b_wide)
            m4k += b_very ? 2 : 1;
        else
            m512 += 1;
    };
    switch (p.device_family) {
    case 0:
    case 2:
    case 10:
        if (p.device_family == 10) {
            auto add = [&]() {
                if (a_very)
                    m4k += 2;
                else if (a_wide)
                    m4k += 1;
                else
                    m512 += 1;
            };
            // This family starts at base 71 and lc 113; an input adapter raises them to 113 and
            // 155, and adds a second input buffer.
            base = lc + 71;
            add();
            if (in) {
                base = lc + 113;
                add();
            }
            lc = base + 42;
        } else if (!in) {
            base = a_wide ? 132 : 108;
            if (a_wide)
                m4k = a_very ? 2 : 1;
            else
                m512 = 1;
            lc = base + 54;
        } else {
            base = a_wide ? 186 : 162;
            if (a_wide)
                m4k = a_very ? 4 : 2;
            else
                m512 = 2;
            lc = base + 54;
        }
        out_memory();
        if (out) {
            // This replaces the earlier lc rather than adding to it. Base plus 42 becomes base
            // plus 84, or base plus 54 becomes base plus 96, so the output adapter costs 42 cells
            // in either case.
            lc = base + (p.device_family == 10 ? 84 : 96);
            out_memory();
        }
        break;
    case 1:
        base = lc + 132;
        m4k += a_very ? 2 : 1;
        if (in) {
            base = lc + 174;
            m4k += a_very ? 2 : 1;
        }
        lc = base + 42;
        m4k += b_very ? 2 : 1;
        if (out) {
            lc = base + 84;
            m4k += b_very ? 2 : 1;
        }
        break;
    default:
        return;
    }
    p.num_lc += lc;
    p.num_m4k += m4k;
    p.num_m512 += m512;
}

// Starts from a family figure and takes off for memory kind, structure and size, so the resource
// figures must be final when it is called. An unlisted family returns early and leaves fmax
// untouched.
void report_estimate_fmax(para_read &p, int taps)
{
    const bool serial = p.arch_struct_sel == ARCH_SERIAL || p.arch_struct_sel == ARCH_MBS;
    const bool mcv = p.arch_struct_sel == ARCH_MCV;
    int f;
    switch (p.device_family) {
    case 0:
    case 2:
        f = 330;
        // The slowest memory kind in use decides, so the tests run from slowest to fastest. Small
        // blocks lower the figure just for designs under 2000 cells.
        if (p.num_MRAM > 0)
            f = 250;
        else if (p.num_m4k > 0)
            f = 290;
        else if (p.num_m512 > 0 && p.num_lc < 2000)
            f = 310;
        if (mcv && p.arch_pipeline == 1)
            f -= 80;
        else if (mcv && p.arch_pipeline > 1)
            f -= 40;
        if (taps < 10)
            f += 30;
        if (p.num_lc > 3000)
            f -= 10 * ceil_div(p.num_lc, 3000);
        break;
    case 1:
        f = 250;
        if (p.num_lc > 1000)
            f -= 10 * ceil_div(p.num_lc, 1000);
        // This family has its own floor and returns here, which bypasses the structure floors at
        // the end.
        p.fmax = std::max(f, 180);
        return;
    case 8:
        // From 20 bits on, the figure falls by 3 per coefficient bit, from 240 at 20 bits to 228
        // at 24.
        f = p.coef_bit_width < 20 ? 280 : 3 * (100 - p.coef_bit_width);
        if (p.num_mul > 0)
            f -= p.num_mul < 18 ? 80 : 100;
        break;
    case 10:
        f = p.coef_bit_width < 10 ? 450 : p.coef_bit_width < 20 ? 400 : 350;
        if (p.num_mul > 0)
            f = p.num_mul_bit < 18 ? 350 : 320;
        p.fmax = std::max(f, 250);
        return;
    default:
        return;
    }
    // The floor keeps the deductions from pushing large designs to unrealistic figures: 200 for
    // the serial structures, 160 for the parallel and multi-cycle ones.
    if (serial)
        f = std::max(f, 200);
    else if (p.arch_struct_sel == ARCH_PARALLEL || mcv)
        f = std::max(f, 160);
    p.fmax = f;
}
