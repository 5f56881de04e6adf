// Memory-initialisation files of the distributed-arithmetic LUTs.
#include "struct_writer_fir.h"

#include "../out_file.h"

#include <algorithm>

// Writes the table contents of the LUTs as hex files, one per partition, plus a text list of the
// values. write_lut_hex first asks lut_hex_fits whether the addresses fit, then walks partitions,
// sets and addresses and takes each word from lut_value. Both use layout_taps, so the depth that
// was checked is the depth that is written. zero_stem cuts the module name at its last "st", or
// keeps it whole without one, and gives the stem of the file names.
std::string struct_writer_fir::zero_stem() const
{
    std::string::size_type at = module_name.rfind("st");
    return at == std::string::npos ? module_name : module_name.substr(0, at);
}

namespace {

// Tap count of a partition as laid out in memory: with reload every
// partition is as deep as partition 0.
int layout_taps(const struct_writer_fir &w, const lut_partition &p)
{
    int k0 = w.lut_parts.empty() ? 0 : w.lut_parts[0].k;
    return (w.arch_reload_coef == 1 && p.k < k0) ? k0 : p.k;
}

} // namespace

bool struct_writer_fir::lut_hex_fits() const
{
    const int sets = std::max(num_sets, 1);
    for (const lut_partition &p : lut_parts) {
        const int k = layout_taps(*this, p);
        // The test of k comes first and keeps the shift small. Sets lie one after another: 4 sets
        // of 14 taps need 65536 words and pass, 4 sets of 15 taps do not.
        if (k > 16 || (int64_t(sets) << k) > 0x10000)
            return false;
    }
    return true;
}

bool struct_writer_fir::write_lut_hex()
{
    if (!lut_hex_fits())
        return false;
    const int sets = std::max(num_sets, 1);
    const std::string stem = directory + zero_stem();
    out_file text(stem + "coef_in.txt");
    for (int pass = 0; pass < 2; ++pass) {
        const bool inverted = pass == 1;
        if (inverted && !(arch_struct_sel == ARCH_PARALLEL &&
                          (data_unsigned == 0 || (data_unsigned == 1 && coef_symmetry == 2))))
            break;
        for (int pi = 0; pi < num_lut_parts; ++pi) {
            // A copy, so the padding below leaves lut_parts as it was.
            lut_partition p = lut_parts[size_t(pi)];
            out_file f(stem + "coef_" + std::to_string(pi) + (inverted ? "_inv" : "") + ".hex");
            const int k = layout_taps(*this, p);
            // Reload pads the partition with taps of value 0.
            while (p.k < k) {
                p.refs.push_back(-1);
                ++p.k;
            }
            const int64_t depth = int64_t(1) << k;
            const int bytes = (p.width + 7) / 8;
            for (int s = 0; s < sets; ++s)
                for (int64_t a = 0; a < depth; ++a) {
                    const int64_t v = lut_value(p, s, uint64_t(a));
                    if (!inverted && s < rate_factor)
                        text << double(int32_t(uint32_t(uint64_t(v)))) << "\n";
                    // With width 4, v = 3 gives the word 0x3, and 0xD in the _inv file.
                    const uint64_t word =
                        inverted ? inverted_lut_value(v, p.width) : lut_word(v, p.width);
                    f << write_hex_record(int64_t(word), int(s * depth + a), bytes) << "\n";
                }
            f << hex_eof_upper << "\n";
            f.close();
        }
    }
    if (reload_list_follows)
        text.discard();
    else
        text.close();
    return true;
}
