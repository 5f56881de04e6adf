// Distributed-arithmetic LUT partitions: which taps share one table, and
// the table values.  The table grows as needed.
#include "struct_writer_fir.h"

#include "../coef/coef_gen.h"
#include "../fir_math.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Data widths of the embedded memory blocks; one step down halves the
// width and doubles the depth.
const int ladder[6] = {1, 2, 4, 9, 18, 36};

int64_t limit_of(int x)
{
    return int64_t(1) << (ladder[x] - 1);
}

} // namespace

int struct_writer_fir::coef_of(int set, int tap) const
{
    if (num_sets <= 1 || !store)
        return tap >= 0 && size_t(tap) < coef.size() ? coef[size_t(tap)] : 0;
    return store->get_int_tap(set + 1, tap);
}

int64_t struct_writer_fir::lut_value(const lut_partition &p, int set, uint64_t address) const
{
    int64_t v = 0;
    for (int j = 0; j < p.k && j < 64; ++j)
        if (address >> j & 1)
            v += coef_of(set, p.refs[size_t(j)]);
    return v;
}

uint64_t struct_writer_fir::lut_word(int64_t v, int width)
{
    const uint64_t mask = width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
    return uint64_t(v) & mask;
}

uint64_t struct_writer_fir::inverted_lut_value(int64_t v, int width)
{
    return lut_word(-v, width);
}

void struct_writer_fir::apply_width_rule()
{
    const int sets = std::max(num_sets, 1);
    for (lut_partition &p : lut_parts) {
        int w = 0;
        for (int s = 0; s < sets; ++s) {
            // v(a) built from v(a without its lowest bit).
            std::vector<int64_t> v(size_t(1) << p.k, 0);
            int64_t hi = 0, lo = 0;
            for (size_t a = 1; a < v.size(); ++a) {
                int j = __builtin_ctzll(a);
                v[a] = v[a & (a - 1)] + coef_of(s, p.refs[size_t(j)]);
                hi = std::max(hi, v[a]);
                lo = std::min(lo, v[a]);
            }
            // Room for the inverted values of the parallel sign-bit LUT.
            if (coef_unsigned == 0 && arch_struct_sel == ARCH_PARALLEL && hi < -lo)
                hi = -lo;
            int ws = ceil_log2(double(hi) + 1) + 1;
            if (lo < 0)
                ws = std::max(ws, ceil_log2(-double(lo)) + 1);
            w = std::max(w, ws);
        }
        p.width = w;
    }
}

void struct_writer_fir::partition_luts_4in()
{
    lut_inputs = 4;
    lut_parts.clear();
    for (int i = 0; i < active_tap_count; i += 4) {
        lut_partition p;
        for (int j = i; j < std::min(i + 4, active_tap_count); ++j)
            p.refs.push_back(active_tap_indices[size_t(j)]);
        p.k = int(p.refs.size());
        lut_parts.push_back(p);
    }
    num_lut_parts = int(lut_parts.size());
    apply_width_rule();
}

namespace {

void ladder_start(int coef_store, int a, int &x0, int &k_max)
{
    if (coef_store == 1 || coef_store == 3 || coef_store == 4) {
        x0 = 4;
        k_max = a <= 4 ? 5 - a : a;
    } else {
        x0 = 5;
        k_max = a <= 6 ? 7 - a : a;
    }
}

} // namespace

void struct_writer_fir::partition_luts_mem()
{
    set_sel_width = ceil_log2(num_sets);
    const bool one = num_sets <= 1;
    const int n = active_tap_count;
    const int sets = std::max(num_sets, 1);
    auto tap_of = [&](int e) { return one ? active_tap_indices[size_t(e)] : e; };
    // |value| of an entry: one set its active value, else the largest
    // magnitude over the sets.
    auto entry_mag = [&](int e) {
        if (one)
            return int64_t(std::llabs(active_tap_values[size_t(e)]));
        int64_t m = 0;
        for (int s = 0; s < sets; ++s)
            m = std::max<int64_t>(m, std::llabs(coef_of(s, e)));
        return m;
    };
    auto run_mag = [&](int from, int count) {
        int64_t best = 0;
        for (int s = 0; s < (one ? 1 : sets); ++s) {
            int64_t sum = 0;
            for (int e = from; e < from + count; ++e)
                sum += one ? std::llabs(active_tap_values[size_t(e)]) : std::llabs(coef_of(s, e));
            best = std::max(best, sum);
        }
        return best;
    };
    int x0, k_max;
    ladder_start(arch_coef_store, set_sel_width, x0, k_max);

    lut_parts.clear();
    for (int i = 0; i < n;) {
        int k, x = x0;
        if (i + k_max >= n) {
            k = n - i;
        } else {
            k = k_max;
            int64_t sum = run_mag(i, k);
            if (sum < limit_of(x0)) {
                bool grown = false;
                for (;;) {
                    if (i + k >= n || x < 0) {
                        if (grown) {
                            --k;
                            ++x;
                        }
                        break;
                    }
                    ++k;
                    sum += entry_mag(i + k - 1);
                    --x;
                    grown = true;
                    if (x >= 0 && sum >= limit_of(x)) {
                        --k;
                        ++x;
                        break;
                    }
                }
            }
        }
        lut_partition p;
        p.k = k;
        p.width = ladder[x];
        for (int e = i; e < i + k; ++e)
            p.refs.push_back(tap_of(e));
        lut_parts.push_back(p);
        i += k;
    }
    num_lut_parts = int(lut_parts.size());
    apply_width_rule();
}

void struct_writer_fir::partition_luts_reload()
{
    const int n = (coef_symmetry == 1 || coef_symmetry == 2) ? (num_taps + 1) / 2 : num_taps;
    int x0, k_max;
    ladder_start(arch_coef_store, set_sel_width, x0, k_max);
    auto need = [&](int k) { return ceil_log2(k) + coef_bit_width; };
    int k = std::min(k_max, n), x = x0;
    if (k >= 1 && need(k) < ladder[x0])
        while (x - 1 >= 0 && need(k + 1) < ladder[x - 1]) {
            ++k;
            --x;
        }
    // The parallel sign-bit LUT holds the negated sums: with k a power of
    // two, -(k * most negative tap) is one past the largest value of
    // need(k) bits.  The taps built with say nothing of the taps a reload
    // brings, so every core with a sign-bit LUT keeps the bit.
    const bool inverted_room =
        arch_struct_sel == ARCH_PARALLEL && (data_unsigned == 0 || coef_symmetry == 2);
    lut_parts.clear();
    for (int i = 0; k >= 1 && i < n; i += k) {
        lut_partition p;
        for (int t = i; t < std::min(i + k, n); ++t)
            p.refs.push_back(t);
        p.k = int(p.refs.size());
        p.width = need(p.k) + (inverted_room && (p.k & (p.k - 1)) == 0 ? 1 : 0);
        lut_parts.push_back(p);
    }
    num_lut_parts = int(lut_parts.size());
    reload_word_width = lut_parts.empty() ? 0 : need(lut_parts[0].k);
}
