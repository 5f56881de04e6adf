// Width and structure derivations of the settings record: the figures the
// netlist writers need, from the settings and the actual coefficients.
#include "para_read.h"

#include "../coef/coef_gen.h"
#include "../fir_math.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

bool in_list(int v, std::initializer_list<int> list)
{
    return std::find(list.begin(), list.end(), v) != list.end();
}

// Divides as doubles, so 10 / 4 gives 3 where integer division gives 2. Callers must rule out a
// zero divisor first, as set_clock_counts does with its early returns.
int ceil_div(double a, double b)
{
    return trunc_to_int(std::ceil(a / b));
}

} // namespace

// A fixed-point word is the bits left of the point, the bits right of it and a sign bit: 3 and 8
// give 12. The sum is formed as a double so that extreme settings cannot overflow an int. An
// unknown data type has width 0.
int para_read::input_width() const
{
    switch (data_type) {
    case DATA_SGN:
    case DATA_USN:
        return in_bit_width;
    case DATA_SBF:
        return trunc_to_int(double(in_sbf_lt) + in_sbf_rt + 1);
    default:
        return 0;
    }
}

// Translates the user's storage setting into the code the writers test. Setting 0 stays 0, which
// set_mcv_pipeline and the constraints writer treat as the special case; setting 4 and unlisted
// values become 6.
int para_read::map_data_store()
{
    switch (arch_data_store) {
    case 0:
        data_store_code = 0;
        break;
    case 1:
        data_store_code = 2;
        break;
    case 2:
        data_store_code = 3;
        break;
    case 3:
        data_store_code = 4;
        break;
    case 5:
        data_store_code = 5;
        break;
    default:
        data_store_code = 6;
        break;
    }
    return data_store_code;
}

// Symmetry is kept if the structure is set and the user has not forbidden it. is_odd_len is -1
// without symmetry, otherwise the parity of n: 21 taps give 1. Call this before set_clock_counts,
// which reads is_sym.
void para_read::set_symmetry(int sym, int n)
{
    is_odd_len = -1;
    is_sym = (arch_struct_sel != 0 && arch_no_sym != 1) ? sym : 0;
    if (is_sym != 0)
        is_odd_len = n % 2 != 0 ? 1 : 0;
}

// Works out clocks per sample and, for MCV, the multiplier count. The serial structures may also
// widen the input word here, so width figures taken earlier can be stale. An invalid cycle count
// or factor returns early and leaves the MCV results as they were.
void para_read::set_clock_counts(int n)
{
    if (arch_struct_sel == ARCH_MCV) {
        // Symmetric taps share a multiplier in pairs: 21 taps count as 11, and over 4 cycles that
        // needs 3 multipliers.
        double taps = (arch_no_sym == 0 && is_sym != 0) ? std::ceil(n / 2.0) : n;
        if (num_cycles < 1)
            return;
        // A decimator outside the polyphase core has factor times as many clocks per output. For
        // 32 taps, 4 cycles and factor 2 it needs 4 multipliers, with 4 clocks per input and 8 per
        // output.
        if (user_poly_type == 2 && polyphase_core == 0) {
            if (user_poly_fact < 1)
                return;
            num_mac = ceil_div(taps / num_cycles, user_poly_fact);
            clocks_per_input = num_cycles;
            clocks_per_output = trunc_to_int(double(user_poly_fact) * num_cycles);
        } else {
            num_mac = ceil_div(taps, num_cycles);
            clocks_per_input = clocks_per_output = num_cycles;
        }
        return;
    }

    clocks_per_input = clocks_per_output = 0;
    const bool mbs = arch_struct_sel == ARCH_MBS;
    const int b = arch_num_mbs;
    if (mbs && b < 1)
        return;
    long w = input_width();
    // The word must split evenly over the serial units. For 10 bits on 4 units the share rounds up
    // to 3, so k = 3 * 4 - 10 = 2 and the word grows to 12. Fixed-point words gain the bits on the
    // right of the point.
    if (mbs && w / b != ceil_div(double(w), b)) {
        long k = long(ceil_div(double(w), b)) * b - w;
        w += k;
        if (data_type == DATA_SBF)
            in_sbf_rt += int(k);
        else if (data_type == DATA_SGN || data_type == DATA_USN)
            in_bit_width = int(w);
    }
    if (arch_struct_sel == ARCH_SERIAL || mbs) {
        long q = mbs ? ceil_div(double(w), b) : w;
        if (q < 4) {
            long k2 = 0;
            if (mbs) {
                // Adds one bit per unit at a time, which keeps the even split: 8 bits on 4 units
                // grow to 12 and then 16, where each unit has its 4 bits.
                while (ceil_div(double(w), b) < 4) {
                    w += b;
                    k2 += b;
                }
            } else {
                w = 4;
            }
            if (data_type == DATA_SGN || data_type == DATA_USN)
                in_bit_width = int(w);
            else if (data_type == DATA_SBF)
                in_sbf_rt += int(k2);
        }
    }
    if (poly_type != 0 && in_bit_width < 4)
        w = 4;
    if (mbs)
        w = in_bit_width / b;
    // Serial structures take one clock per bit and one more for the wider symmetric sum: 12 bits
    // give 13. The parallel structure overrides this with 1, whatever the word width.
    clocks_per_input = clocks_per_output = int(is_sym != 0 ? w + 1 : w);
    if (arch_struct_sel == ARCH_PARALLEL)
        clocks_per_input = clocks_per_output = 1;
}

// MCV coefficients count as signed. Elsewhere they are unsigned until a negative one turns up.
// Sets are numbered from 1 and taps from 0. Run this before calc_coef_bit_width, which adds the
// sign bit by this flag.
void para_read::check_coef_signs(const coef_gen &store)
{
    coef_unsigned = arch_struct_sel == ARCH_MCV ? 0 : 1;
    const int sets = std::min(num_bank_set, coef_gen::MAX_SETS);
    const int n = std::min(store.get_tap_count(), coef_gen::MAX_TAPS);
    for (int s = 1; s <= sets; ++s)
        for (int t = 0; t < n; ++t)
            if (store.get_int_tap(s, t) < 0)
                coef_unsigned = 0;
}

// Reloadable coefficients are not known in advance, so the declared width is used; otherwise the
// stored values decide. With neither reload nor sets the previous width remains, subject to the
// minimum of 2 when out_calc_basis is 1.
int para_read::calc_coef_bit_width(const coef_gen &store)
{
    if (arch_reload_coef != 0) {
        coef_used_bit_width = coef_conv_sel == CONV_FRAC
                                  ? trunc_to_int(double(coef_sbf_left) + coef_sbf_right + 1)
                                  : coef_bit_width;
    } else if (store.get_set_count() > 0) {
        const int sets = std::min(store.get_set_count(), coef_gen::MAX_SETS);
        const int n = std::min(store.get_tap_count(), coef_gen::MAX_TAPS);
        double p = 0, q = 0;
        for (int s = 1; s <= sets; ++s)
            for (int t = 0; t < n; ++t) {
                double c = store.get_int_tap(s, t);
                p = std::max(p, c);
                q = std::min(q, c);
            }
        // Two's complement reaches one further down than up, hence p + 1 but plain -q. Values from
        // -128 to 127 give 7 bits on both sides, and the sign bit makes 8.
        int bits = std::max(p != 0 ? ceil_log2(p + 1) : 0, q != 0 ? ceil_log2(-q) : 0);
        coef_used_bit_width = coef_unsigned == 1 ? bits : bits + 1;
    }
    if (out_calc_basis == 1)
        coef_used_bit_width = std::max(coef_used_bit_width, 2);
    return coef_used_bit_width;
}

// Returns the width of the widest set. In a polyphase decimator, user_poly_fact consecutive stored
// sets form one filter, so they are summed together and the set count is divided by that factor.
int para_read::get_fir_bit_width(const coef_gen &store, const coef_gen &unsplit)
{
    const bool poly_deci = polyphase_core == 1 && user_poly_type == 2;
    const int group = poly_deci ? user_poly_fact : 1;
    int m = store.get_set_count();
    if (poly_deci)
        m = group >= 1 ? m / group : 0;
    int result = 0;
    double x = 0.0;
    const int n = std::min(store.get_tap_count(), coef_gen::MAX_TAPS);
    for (int s = 1; s <= std::min(m, coef_gen::MAX_SETS); ++s) {
        // x is the largest input magnitude: 255 for 8 unsigned bits, 128 for 8 signed bits. The
        // fixed-point case also refreshes in_bit_width, which the width-only formula below adds.
        switch (data_type) {
        case DATA_USN:
            x = std::ldexp(1.0, std::clamp(in_bit_width, -2000, 2000)) - 1.0;
            break;
        case DATA_SGN:
            x = std::ldexp(1.0, std::clamp(in_bit_width, -2000, 2000) - 1);
            break;
        case DATA_SBF:
            x = std::ldexp(1.0,
                           std::clamp(trunc_to_int(double(in_sbf_lt) + in_sbf_rt), -2000, 2000));
            in_bit_width = input_width();
            break;
        default:
            break;
        }
        int width;
        // The worst case is every product at full size with the same sign. Taps 1, 2, 1 with 8-bit
        // signed input sum to 4 * 128 = 512; ceil_log2(513) is 10, and the sign bit makes 11.
        if (out_calc_basis == 0) {
            double sum = 0.0;
            // Index of a phase within its filter: with a group of 4, the second filter starts at
            // stored set 5.
            for (int j = 0; j < group; ++j)
                for (int t = 0; t < n; ++t)
                    sum += std::fabs(store.get_int_tap((s - 1) * group + j + 1, t) * x);
            width = ceil_log2(1.0 + sum) + 1;
        } else {
            // The split store holds the taps of one phase, so a polyphase decimator takes the
            // count from the unsplit coefficients.
            int taps = poly_deci ? unsplit.get_tap_count() : store.get_tap_count();
            width = ceil_log2(taps) + coef_used_bit_width + in_bit_width;
        }
        // If neither coefficients nor data can be negative, the result needs no sign bit.
        if (coef_unsigned == 1 && data_type == DATA_USN)
            width -= 1;
        result = std::max(result, width);
    }
    std::printf("pararead get_fir_bit_width end =%d \n", result);
    std::fflush(stdout);
    return result;
}

// Refreshes the coefficient width first, because the estimate from widths depends on it. The
// result is stored in fir_bit_width as well as returned.
int para_read::cal_out_bit_width(const coef_gen &store, const coef_gen &unsplit)
{
    int n = unsplit.get_tap_count() != 0 ? unsplit.get_tap_count() : store.get_tap_count();
    calc_coef_bit_width(store);
    // Real coefficients are used if they are present and cannot change later. Blank sets, reload
    // or a width-only setting use the growth of the sum instead: 64 taps, 12-bit coefficients and
    // 8-bit data give 6 + 12 + 8 = 26.
    if (blank_gen != BLANK_GEN_BLANK && arch_reload_coef != 1 && out_calc_basis != 1) {
        fir_bit_width = get_fir_bit_width(store, unsplit);
    } else {
        if (user_poly_type == 1 && arch_struct_sel != ARCH_MCV) {
            n = store.get_tap_count();
            std::printf("### pararead cal_out_bit_width num_coef changed "
                        "(interpolation && bitwidthonly && !mcv) \n");
        }
        if (user_poly_type == 2) {
            n = store.current.get_length();
            std::printf(
                "### pararead cal_out_bit_width num_coef changed (decimation && bitwidthonly) \n");
        }
        std::printf("### pararead cal_out_bit_width num_coef = %d \n", n);
        fir_bit_width = ceil_log2(n) + coef_used_bit_width + input_width();
    }
    std::printf("pararead cal_out_bit_width end =%d \n", fir_bit_width);
    std::fflush(stdout);
    return fir_bit_width;
}

// Picks the adder code and its register level from family and pipeline setting. The first family
// list ends at the early return with code 3. Families in neither list keep their previous
// adder_type.
void para_read::set_adder_structure()
{
    const int p = arch_pipeline, f = device_family;
    adder_pipeline = p;
    if (in_list(f, {0, 1, 2, 8, 21}))
        adder_type = 3;
    if (!in_list(f, {10, 20, 30, 40, 31, 32}))
        return;
    const bool single = arch_coef_store == 0 && num_ch == 1 && num_bank_set == 1;
    // One channel with one set held under storage code 0 keeps a single register level and changes
    // the adder code instead: pipeline 1, 2, 3 give codes 5, 4, 3. Other designs drop one level,
    // so pipeline 3 becomes code 3 with 2 levels.
    if (single && p >= 1 && p <= 3) {
        adder_type = p == 1 ? 5 : p == 2 ? 4 : 3;
        adder_pipeline = 1;
    } else if (p == 1) {
        adder_type = 4;
        adder_pipeline = 1;
    } else if (p > 1) {
        adder_type = 3;
        adder_pipeline = p - 1;
    } else if (arch_struct_sel == ARCH_PARALLEL) {
        adder_type = 3;
        std::printf("### Adder Type BIN4 Catch all \n");
        std::fflush(stdout);
    }
}

// Reads data_store_code and num_mac, so map_data_store and set_clock_counts must have run.
// Pipeline settings outside the branches keep the plain value assigned at the start.
void para_read::set_mcv_pipeline()
{
    const int p = arch_pipeline, f = device_family, d = use_dsp_block;
    adder_pipeline = mult_pipeline = p;
    dsp_family_flag = 0;
    const bool busy = data_store_code > 0 || blank_gen < 2 || is_sym != 0;
    if (d == 1) {
        if (p == 1) {
            adder_pipeline = mult_pipeline = 1;
            if (f == 8 || f == 21 || busy)
                mult_pipeline = 2;
        } else if (p == 2) {
            adder_pipeline = 1;
            mult_pipeline = 2;
            if (f == 8 || f == 21)
                mult_pipeline = 3;
            else if (!in_list(f, {0, 2, 10, 20, 30, 40, 31, 32}) && busy)
                mult_pipeline = 3;
        } else if (p == 3) {
            adder_pipeline = in_list(f, {0, 2, 10, 20, 21, 30, 40, 31, 32}) ? 1 : 2;
            mult_pipeline = 3;
        }
        // Words beyond 18 bits override the choices above and add two multiplier levels: pipeline
        // 2 gives 4. An 18-bit input counts as too wide with symmetry, since the sum of two
        // samples needs 19 bits.
        if (coef_bit_width > 18 || in_bit_width > 18 || (in_bit_width == 18 && is_sym != 0)) {
            adder_pipeline = 1;
            mult_pipeline = p + 2;
        }
    } else if (p >= 1 && p <= 3) {
        adder_pipeline = p;
        mult_pipeline = 3;
    }
    adder_type = (f == 10 && p == 1) ? 4 : 3;
    // Tested last because it needs the final mult_pipeline. It replaces the code just chosen when
    // both operands fit 18 bits, there are at least 4 multipliers and fewer than 3 multiplier
    // levels.
    if (input_width() <= 18 && coef_bit_width <= 18 && num_mac >= 4 && d == 1 && mult_pipeline < 3)
        adder_type = (f == 10 && p == 1) ? 6 : f == 8 ? 3 : 8;
    if (in_list(f, {10, 20, 21, 30, 40, 31, 32}) || ((f == 0 || f == 2) && p > 1))
        dsp_family_flag = 1;
}
