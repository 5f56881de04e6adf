// coef_resq: the reload coefficient file.  A core that reloads its
// coefficients at run time takes them in the order its storage consumes
// them: look-up table contents for the distributed-arithmetic cores, the
// MAC-by-cycle memory order (with the padding of packed memory words)
// for the MCV cores.
#include "report.h"

#include "../coef/coef_gen.h"
#include "../fir_math.h"
#include "../out_file.h"
#include "../settings/para_read.h"

#include <algorithm>
#include <cmath>

namespace {

int ceil_div(int a, int b)
{
    return b <= 0 ? 0 : trunc_to_int(std::ceil(double(a) / double(b)));
}

int at(const std::vector<int> &v, long long i)
{
    return i >= 0 && size_t(i) < v.size() ? v[size_t(i)] : 0;
}

} // namespace

coef_resq::coef_resq(const para_read &para, const coef_gen &store)
    : taps(MAX_VALUES, 0), tap_copy(MAX_VALUES, 0)
{
    const int cs = para.arch_coef_store;
    store_code = (cs == 0 || cs == 1 || cs == 3 || cs == 4) ? cs : 2;
    const int as = para.arch_struct_sel;
    arch_code = (as == 1 || as == 2 || as == 3) ? as : 0;
    symmetric = para.is_sym != 0 ? 1 : 0;
    rate_mode = (para.user_poly_type == 0 || para.user_poly_type == 1) ? para.user_poly_type : 2;
    L = para.user_poly_fact;
    S = store.get_set_count();
    core_sets = S;
    W = para.coef_bit_width;
    N = store.get_tap_count();
    symmetry = para.is_sym;
    C = para.num_cycles;
    Q = para.num_mul;
    if (para.polyphase_core == 1 && para.user_poly_type > 0) {
        // The phase sets of the user's first filter, interleaved back.
        const int p_taps = N;
        N = int(std::clamp<long long>((long long)L * p_taps, 0, MAX_VALUES));
        S = L;
        core_sets = int(std::clamp<long long>((long long)L * std::max(para.num_bank_set, 1), 1,
                                              coef_gen::MAX_SETS));
        for (int t = 0; t < p_taps; ++t)
            for (int p = 0; p < L; ++p) {
                long long i = (long long)L * t + p;
                if (i < MAX_VALUES)
                    taps[size_t(i)] = store.get_int_tap(p + 1, t);
            }
    } else {
        N = std::clamp(N, 0, int(MAX_VALUES));
        for (int t = 0; t < N; ++t)
            taps[size_t(t)] = store.get_int_tap(1, t);
    }
    tap_copy = taps;
    N0 = N;
}

// ---------------------------------------------------------------------
// Distributed-arithmetic tables.

void coef_resq::layout_da_tables()
{
    const int sb = ceil_log2(core_sets);
    P = std::max(3, ceil_div(N, std::max(L, 1)));
    N0 = N;
    if (rate_mode == 1 || rate_mode == 2)
        N = P;
    // A folded core's tables hold the first half of the taps it pairs,
    // which in a polyphase core are a phase's: the pre-adders pair both
    // symmetric and antisymmetric taps.
    if (symmetry != 0)
        N = trunc_to_int(std::ceil(N * 0.5));

    // Memory word widths, deepest first; the memories of store codes 1, 3
    // and 4 have no 36-bit port.
    int width[6] = {1, 2, 4, 9, 18, 36};
    int index;
    if (store_code == 1 || store_code == 3 || store_code == 4) {
        k = sb > 4 ? 1 : 5 - sb;
        width[5] = 0;
        index = 4;
    } else {
        k = sb > 6 ? 1 : 7 - sb;
        index = 5;
    }

    if (k > N) {
        k = N;
        word_width = ceil_log2(N) + W;
    } else {
        word_width = ceil_log2(k) + W;
        if (k < P) {
            if (word_width < width[index]) {
                // Widen the table while a deeper, narrower memory still
                // holds its words; the last step went one too far.
                do {
                    ++k;
                    --index;
                    word_width = ceil_log2(k) + W;
                } while (index > 0 && word_width < width[index]);
                --k;
                word_width = ceil_log2(k) + W;
            }
            if (k > P) {
                k = P;
                word_width = ceil_log2(P) + W;
            }
            // P counts the taps before a symmetric filter is halved: a
            // table wider than the halved filter would be deeper than the
            // core's memories, which hold at most N taps each.
            if (k > N) {
                k = N;
                word_width = ceil_log2(N) + W;
            }
        }
    }
    table_count = (k > 0 && N > 0) ? ceil_div(N, k) : 0;
}

std::vector<long long> coef_resq::da_tables(const std::vector<int> &list, int first,
                                            int stride) const
{
    std::vector<long long> out;
    if (k <= 0 || k > 20)
        return out;
    const long long wrap = word_width >= 62 ? 0 : (1LL << std::max(word_width, 0));
    for (int g = 0; g < table_count; ++g) {
        std::vector<long long> tap(size_t(k), 0);
        for (int b = 0; b < k; ++b) {
            const long long t = (long long)g * k + b;
            if (t < N)
                tap[size_t(b)] = at(list, first + t * stride);
        }
        for (long long a = 0; a < (1LL << k); ++a) {
            long long sum = 0;
            for (int b = 0; b < k; ++b)
                if (a >> b & 1)
                    sum += tap[size_t(b)];
            out.push_back(sum < 0 ? sum + wrap : sum);
        }
    }
    return out;
}

void coef_resq::write_phase_tables(std::ostream &out, const std::vector<int> &list, int first,
                                   int stride) const
{
    const std::vector<long long> v = da_tables(list, first, stride);
    for (size_t i = 0; i < v.size(); ++i) {
        if (i == 0)
            out << "0";
        else
            out << '\n' << v[i];
    }
}

// ---------------------------------------------------------------------
// MCV orders.

void coef_resq::mcv_groups(int block)
{
    if (store_code == 0)
        w = 1;
    else if (store_code == 2)
        w = W > 0 ? 36 / W : 1;
    else
        w = W > 0 ? 18 / W : 1;
    w = std::max(w, 1);
    G = ceil_div(block, w);
    pad = G * w - block;
    if (G == 1)
        pad = 0;
}

// A block of Q values as it lies in packed memory words: the full groups,
// then the pad zeros, then the last group's values.
std::vector<int> coef_resq::fill_block(const std::vector<int> &block) const
{
    std::vector<int> out;
    const size_t keep = std::min(block.size(), size_t(std::max(G - 1, 0)) * size_t(w));
    out.insert(out.end(), block.begin(), block.begin() + long(keep));
    out.insert(out.end(), size_t(std::max(pad, 0)), 0);
    out.insert(out.end(), block.begin() + long(keep), block.end());
    return out;
}

// Logic-cell coefficient stores shift their taps through the cycles: block
// i is fed from block i-by, and the words of a cycle are read in reverse.
void coef_resq::rotate_interleave(std::vector<int> &d, int blocks, int len, int by) const
{
    std::vector<int> rot(d.size(), 0), out(d.size(), 0);
    for (int i = 0; i < blocks; ++i) {
        const int src = ((i - by) % blocks + blocks) % blocks;
        for (int j = 0; j < len; ++j)
            rot[size_t(i) * len + j] = d[size_t(src) * len + j];
    }
    for (int j = 0; j < len; ++j)
        for (int i = 0; i < blocks; ++i)
            out[size_t(blocks) * j + i] = rot[size_t(i) * len + (len - 1 - j)];
    d.swap(out);
}

void coef_resq::order_mcv_single()
{
    if (arch_code != 0 || C < 1)
        return;
    if (symmetric && (rate_mode == 0 || rate_mode == 2))
        N = trunc_to_int(std::ceil(N * 0.5));
    Q = ceil_div(N, C);
    const long long d = (long long)C * Q;
    mcv_groups(Q);
    if (d > MAX_VALUES || (long long)(Q + pad) * C > MAX_VALUES) {
        // Larger than any coefficient memory the core can have.
        taps.clear();
        Q = pad = 0;
        return;
    }
    std::vector<int> list(size_t(d), 0);
    const size_t lead = symmetric ? size_t(d - N) : 0;
    for (int t = 0; t < N; ++t)
        list[lead + size_t(t)] = taps[size_t(t)];
    // The one-set store of a folded core reads each cycle's taps a clock
    // later, behind the pre-adder (its constants are laid out so): the
    // stream that fills it is turned one block further, or it put every
    // tap one cycle off.
    if (store_code == 0)
        rotate_interleave(list, C, Q, symmetric && S == 1 ? 2 : 1);
    if (pad >= 1) {
        std::vector<int> filled;
        for (int i = 0; i < C; ++i) {
            std::vector<int> block(list.begin() + long(i) * Q, list.begin() + long(i + 1) * Q);
            std::vector<int> f = fill_block(block);
            filled.insert(filled.end(), f.begin(), f.end());
        }
        list.swap(filled);
    }
    taps = list;
    N = int(d);
}

void coef_resq::order_mcv_interp()
{
    if ((rate_mode != 1 && rate_mode != 2) || C < 1 || L < 1)
        return;
    P = std::max(3, ceil_div(N, L));
    // A core whose phases are each symmetric or antisymmetric folds every
    // phase as a single-rate core folds its filter: its MACs hold the
    // first half of the phase, right-aligned in its cycles.
    const int used = symmetric ? trunc_to_int(std::ceil(P * 0.5)) : P;
    Q = ceil_div(used, C);
    const long long d = (long long)C * Q;
    const long long lead = symmetric ? d - used : 0;
    mcv_groups(Q);
    const long long block_len = store_code != 0 ? (long long)(Q + pad) * C : d;
    if (block_len * L > MAX_VALUES) {
        taps.clear();
        Q = pad = P = 0;
        return;
    }
    std::vector<int> list;
    for (int p = 0; p < L; ++p) {
        std::vector<int> block(size_t(d), 0);
        for (long long t = 0; t < used && lead + t < d; ++t)
            block[size_t(lead + t)] = at(tap_copy, p + t * L);
        if (store_code != 0) {
            for (int c = 0; c < C; ++c) {
                std::vector<int> sub(block.begin() + long(c) * Q, block.begin() + long(c + 1) * Q);
                std::vector<int> f = fill_block(sub);
                list.insert(list.end(), f.begin(), f.end());
            }
        } else {
            rotate_interleave(block, C, Q);
            list.insert(list.end(), block.begin(), block.end());
        }
    }
    P = int(block_len);
    taps = list;
}

void coef_resq::order_mcv_deci()
{
    if (C < 1 || L < 1)
        return;
    const int dp = rate_mode == 2 ? L * C : C;
    const int used = symmetric ? trunc_to_int(std::ceil(N * 0.5)) : N;
    Q = ceil_div(used, dp);
    const long long total = (long long)Q * dp;
    mcv_groups(Q);
    if (store_code == 0)
        pad = 0;
    if ((long long)(Q + pad) * dp > MAX_VALUES || (long long)Q * C * L > MAX_VALUES) {
        taps.clear();
        Q = pad = 0;
        return;
    }
    const size_t size = size_t(std::max<long long>(total, (long long)Q * C * L));
    std::vector<int> a(size, 0);
    const size_t lead = symmetric ? size_t(total - used) : 0;
    for (int t = 0; t < used; ++t)
        a[lead + size_t(t)] = taps[size_t(t)];

    if (C > 1) {
        // Phase-major to MAC-major order, then each cycle's channel group
        // reversed, as the decimator's memories are read.
        std::vector<int> b(size, 0), c2(size, 0);
        for (int q = 0; q < Q; ++q)
            for (int c = 0; c < C; ++c)
                for (int p = 0; p < L; ++p)
                    b[size_t((q * C + c) * L + p)] = a[size_t((Q * c + q) * L + p)];
        for (int q = 0; q < Q; ++q)
            for (int c = 0; c < C; ++c)
                for (int p = 0; p < L; ++p)
                    c2[size_t((q * L + p) * C + c)] = b[size_t(L * C * q + p + c * L)];
        for (size_t g = 0; g + size_t(C) <= size; g += size_t(C))
            std::reverse(c2.begin() + long(g), c2.begin() + long(g) + C);
        a.swap(c2);
    }
    a.resize(size_t(total));

    if (pad > 0) {
        std::vector<int> filled;
        const size_t keep = size_t(G - 1) * size_t(w) * size_t(dp);
        filled.insert(filled.end(), a.begin(), a.begin() + long(std::min(keep, a.size())));
        filled.insert(filled.end(), size_t(pad) * size_t(dp), 0);
        filled.insert(filled.end(), a.begin() + long(std::min(keep, a.size())), a.end());
        a.swap(filled);
    }
    taps = a;
    N = int(taps.size());
}

// ---------------------------------------------------------------------
// Files.

void coef_resq::write_values(std::ostream &out, int count) const
{
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            out << '\n';
        out << at(taps, i);
    }
}

void coef_resq::write_coef_file()
{
    out_file f(file_name);
    if (arch_code != 0)
        write_phase_tables(f.s(), taps, 0, 1);
    else
        write_values(f.s(), (Q + pad) * C);
    f.close();
}

void coef_resq::write_mr_coef_file()
{
    if (rate_mode != 1 && rate_mode != 2)
        return;
    out_file f(file_name);
    if (arch_code != 0) {
        for (int p = 0; p < L; ++p) {
            write_phase_tables(f.s(), taps, p, L);
            f << '\n';
        }
    } else {
        write_values(f.s(), P * L);
    }
    f.close();
}

void coef_resq::write_deci_coef_file()
{
    out_file f(file_name);
    const int d = rate_mode == 2 ? L * C : C;
    if (d >= 1) {
        if (store_code != 0) {
            for (int c = 0; c < d; ++c)
                for (int r = 0; r < Q + pad; ++r)
                    f << at(taps, c + (long long)r * d) << '\n';
        } else {
            // The logic-cell store is loaded through its shift chain, last
            // word first; the chain's start is offset by its pipeline.
            for (int q = Q - 1; q >= 0; --q)
                for (int m = d - 1; m >= 0; --m) {
                    int r = m + 4 + (symmetry != 0 ? 1 : 0) - (S > 1 ? 1 : 0);
                    r = ((r % d) + d) % d;
                    f << at(taps, r + (long long)q * d) << '\n';
                }
        }
    }
    f.close();
}

// ---------------------------------------------------------------------

void report_write_reload_files(const para_read &para, const coef_gen &store)
{
    if (para.user_poly_type < 0)
        return;
    coef_resq r(para, store);
    r.file_name = para.base_path() + "_coef_in.txt";
    const bool mcv = para.arch_struct_sel == ARCH_MCV;
    if (para.user_poly_type == 0) {
        if (mcv)
            r.order_mcv_single();
        else
            r.layout_da_tables();
        r.write_coef_file();
    } else if (para.user_poly_type == 2) {
        if (mcv) {
            r.order_mcv_deci();
            r.write_deci_coef_file();
        } else {
            r.layout_da_tables();
            r.write_mr_coef_file();
        }
    } else {
        if (mcv)
            r.order_mcv_interp();
        else
            r.layout_da_tables();
        r.write_mr_coef_file();
    }
}
