// Coefficient memories, zero files and reload list of the MCV cores.
#include "struct_writer_fir.h"
#include "mcv_writer.h"

#include "../fir_math.h"
#include "../out_file.h"
#include "coef/coef_gen.h"

#include <algorithm>

// Fills the coefficient table of an MCV core, then writes its memory images, zero files and reload
// list. Both public writers end in write_mcv_files, which checks the sizes through mcv_table_fits
// and leaves mcv_coef_table filled; the images and the list are read from that table. The packing
// figures num_coef_one_mem and num_coef_mem are read here, not computed, so they must be set
// beforehand. File names start with the module name cut at its last underscore, or the whole name
// if it has none.
std::string struct_writer_fir::mcv_file_base() const
{
    const std::string::size_type at = module_name.rfind('_');
    return at == std::string::npos ? module_name : module_name.substr(0, at);
}

bool struct_writer_fir::write_coef_hex()
{
    return write_mcv_files(false);
}

bool struct_writer_fir::write_decim_coef_hex()
{
    return write_mcv_files(true);
}

namespace {

// Sizes of the MCV table and memories.
struct mcv_geometry {
    int m_count, n, f, sets, w, p_count;
    int64_t slots;
    int rows_per_set; // R
    // R rounded up to a power of two, the address stride between sets: R = 6 gives 8, so set 1
    // starts at address 8.
    int n2;
    int64_t zero_words;
};

mcv_geometry geometry_of(const struct_writer_fir &wr, bool decimation)
{
    mcv_geometry g;
    g.m_count = std::max(wr.mcv_num_mac, 1);
    g.n = std::max(wr.num_cycles, 1);
    g.f = decimation ? std::max(wr.poly_fact, 1) : 1;
    g.sets = std::max(wr.num_sets, 1);
    g.w = wr.coef_bit_width;
    g.p_count = std::max(wr.num_coef_one_mem, 1);
    g.slots = int64_t(g.m_count) * g.n * g.f;
    g.rows_per_set = decimation ? g.f * g.n : g.n;
    g.n2 = 1 << ceil_log2(g.rows_per_set);
    // Sized for the larger zero file: a symmetric decimator also gets _zero_res.hex, twice as long
    // as _zero.hex.
    g.zero_words =
        int64_t(std::max(wr.num_ch, 1)) * g.f * g.n * (decimation && wr.coef_symmetry != 0 ? 2 : 1);
    return g;
}

} // namespace

// These limits keep the later arithmetic defined: w from 1 to 32 keeps the mask and sign shifts in
// range, a packed word fits 64 bits, and addresses stay below 0x10000.
bool struct_writer_fir::mcv_table_fits(bool decimation) const
{
    const mcv_geometry g = geometry_of(*this, decimation);
    return !(g.slots > 1024 || g.sets > 16 || g.w < 1 || g.w > 32 ||
             int64_t(g.p_count) * g.w > 64 ||
             (arch_coef_store > 0 && int64_t(g.sets) * g.n2 > 0x10000) || g.zero_words > 0x10000);
}

bool struct_writer_fir::write_mcv_files(bool decimation)
{
    // Refuses before the table or any file is touched.
    if (!mcv_table_fits(decimation))
        return false;
    const mcv_geometry g = geometry_of(*this, decimation);
    const int m_count = g.m_count, n = g.n, f = g.f, sets = g.sets, w = g.w, p_count = g.p_count;
    const int64_t slots = g.slots;
    const int rows_per_set = g.rows_per_set, n2 = g.n2;
    const int data_width = in_bit_width + (data_unsigned == 1 ? 1 : 0);

    // Slot list of each set, then the table in memory order.
    const int taps = num_taps;
    // With symmetry the taps sit at the end and the zeros lead: 16 slots and 13 taps give offset
    // 3, leaving slots 0 to 2 zero.
    const int64_t offset = coef_symmetry != 0 ? slots - taps : 0;
    const uint64_t mask = (uint64_t(1) << w) - 1;
    mcv_coef_table.assign(size_t(slots), std::vector<uint64_t>(size_t(sets), 0));
    for (int s = 0; s < sets; ++s) {
        std::vector<int64_t> slot(size_t(slots), 0);
        for (int t = 0; t < taps; ++t) {
            const int64_t at = offset + t;
            if (at < 0 || at >= slots)
                continue;
            slot[size_t(at)] = (decimation && store) ? store->get_int_tap(s + 1, t) : coef_of(s, t);
        }
        for (int64_t row = 0; row < slots; ++row) {
            int64_t from;
            if (decimation) {
                const int64_t m = row / (int64_t(f) * n), fk = row % (int64_t(f) * n);
                const int64_t ph = fk / n, k = fk % n;
                // Rows run by MAC, then phase, then cycle, with cycles reversed. For M = 2, F = 3,
                // N = 4, row 17 has m = 1, ph = 1, k = 1 and takes slot (2 * 2 + 1) * 3 + 1 = 16.
                from = ((n - 1 - k) * m_count + m) * f + ph;
            } else {
                const int64_t j = row / m_count, m = row % m_count;
                // Rotates the groups of M by one cycle: for N = 4, M = 2, row 0 takes slot 6 and
                // row 2 takes slot 0.
                from = ((j + n - 1) % n) * m_count + m;
            }
            // Stored as w-bit two's complement, so -3 at w = 8 becomes 253.
            mcv_coef_table[size_t(row)][size_t(s)] = uint64_t(slot[size_t(from)]) & mask;
        }
    }

    const std::string base = directory + mcv_file_base();
    auto entry = [&](int idx, int r, int s) {
        const int64_t row =
            decimation ? int64_t(idx) * rows_per_set + r : int64_t(n - 1 - r) * m_count + idx;
        return mcv_coef_table[size_t(row)][size_t(s)];
    };
    if (arch_coef_store > 0) {
        const int bytes = (p_count * w + 7) / 8;
        for (int g = 0; g < num_coef_mem; ++g) {
            out_file file(base + "_coef_" + std::to_string(g) + ".hex");
            for (int s = 0; s < sets; ++s) {
                for (int r = 0; r < rows_per_set; ++r) {
                    uint64_t word = 0;
                    int missing = 0;
                    // The highest index goes in first and ends in the top bits.
                    for (int idx = p_count * g + p_count - 1; idx >= p_count * g; --idx) {
                        if (idx < m_count)
                            word = (word << w) + entry(idx, r, s);
                        else
                            missing += w;
                    }
                    // Indices past the last MAC leave zeros in the low bits. A shift by 64 would
                    // be undefined, hence the explicit 0.
                    word = missing >= 64 ? 0 : word << missing;
                    file << write_hex_record(int64_t(word), s * n2 + r, bytes) << "\n";
                }
                if (!decimation)
                    for (int r = n; r < n2; ++r)
                        file << write_hex_record(0, s * n2 + r, bytes) << "\n";
            }
            file << hex_eof_upper << "\n";
            file.close();
        }
    }

    auto write_zero = [&](const std::string &path, int64_t words) {
        out_file file(path);
        const int bytes = (data_width + 7) / 8;
        for (int64_t a = 0; a < words; ++a)
            file << write_hex_record(0, int(a), bytes) << "\n";
        file << hex_eof_lower << "\n";
        file.close();
    };
    const int64_t data_words = int64_t(std::max(num_ch, 1)) * f * n;
    write_zero(base + "_zero.hex", data_words);
    if (decimation && coef_symmetry != 0)
        write_zero(base + "_zero_res.hex", 2 * data_words);

    if (!decimation) {
        out_file list(base + "_coef_in.txt");
        if (arch_reload_coef == 1) {
            std::vector<int64_t> values;
            for (int g = 0; g < num_coef_mem; ++g) {
                // Counting c down matches rising memory addresses, since entry maps r to n - 1 -
                // r.
                for (int c = n - 1; c >= 0; --c)
                    for (int idx = p_count * g + p_count - 1; idx >= p_count * g; --idx) {
                        if (idx >= m_count)
                            continue;
                        const uint64_t e = mcv_coef_table[size_t(int64_t(c) * m_count + idx)][0];
                        // Undoes the masking: at w = 8, 253 is at least 128 and is listed as -3.
                        values.push_back(e >= (uint64_t(1) << (w - 1))
                                             ? int64_t(e) - (int64_t(1) << w)
                                             : int64_t(e));
                    }
                values.insert(values.end(), size_t(n2 - n), 0);
            }
            if (arch_coef_store == 0)
                std::reverse(values.begin(), values.end());
            for (int64_t v : values)
                list << v << "\n";
        }
        if (reload_list_follows)
            list.discard();
        else
            list.close();
    }
    return true;
}
