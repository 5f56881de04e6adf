// coef_gen: the coefficient-set store.  Every set has integer taps (what
// the hardware uses), real taps (the design result, GEN only) and its
// design specification.  All sets share one tap count.  The store holds
// at most MAX_SETS sets of MAX_TAPS taps; set and tap numbers outside
// that range read as 0 and are never written, so no caller can write
// past the store.
#pragma once

#include <cstdint>
#include <vector>

class filter_spec {
public:
    filter_spec() = default;
    virtual ~filter_spec() = default;

    int get_flt_type() const { return flt_type; }
    void set_flt_type(int v) { flt_type = v; }
    int get_win_type() const { return win_type; }
    void set_win_type(int v) { win_type = v; }
    double get_fc1() const { return fc1; }
    void set_fc1(double v) { fc1 = v; }
    double get_fc2() const { return fc2; }
    void set_fc2(double v) { fc2 = v; }
    double get_alpha() const { return alpha; }
    void set_alpha(double v) { alpha = v; }
    double get_samp_rate() const { return samp_rate; }
    void set_samp_rate(double v) { samp_rate = v; }
    int get_length() const { return length; }
    void set_length(int v) { length = v; }

    // "LPF" 0, "HPF" 1, "BPF" 2, "BRJ" 3, "RC" 4, "RRC" 5.
    int flt_type = 0;
    // "NON" 0, "HAN" 1, "HAM" 2, "BLK" 3.
    int win_type = 0;
    double fc1 = 1.25e6;
    double fc2 = 3.75e6;
    double alpha = 0.0; // percent
    double samp_rate = 1e7;
    int length = 37;
};

enum { FLT_LPF = 0, FLT_HPF, FLT_BPF, FLT_BRJ, FLT_RC, FLT_RRC };
enum { WIN_NON = 0, WIN_HAN, WIN_HAM, WIN_BLK };

class coef_gen {
public:
    static constexpr int MAX_SETS = 256;
    static constexpr int MAX_TAPS = 2048;

    coef_gen();
    virtual ~coef_gen() = default;

    // Takes the first free storage row.  A start with no row left is only
    // counted (get_set_starts), so the driver can refuse the run.
    void add_set();
    int get_set_count() const { return set_count; }
    void set_set_count(int n) { set_count = n; }
    int get_tap_count() const { return tap_count; }
    void set_tap_count(int n) { tap_count = n; }
    // Every set start seen, also those past MAX_SETS.
    int64_t get_set_starts() const { return set_starts; }
    void count_set_starts(int64_t n) { set_starts += n; }

    void set_int_tap(int set, int tap, int value);
    int get_int_tap(int set, int tap) const;
    void set_real_tap(int set, int tap, double value);
    double get_real_tap(int set, int tap) const;

    // Copies set's specification into the current one; returns its row
    // (-1 for a set number past the store, which loads nothing).
    int load_spec(int set);
    // Copies the current specification into set's; past the store: nothing.
    void store_spec(int set);

    // 1 symmetric, -1 antisymmetric, 0 neither (over every set).
    int symmetry_type() const;

    filter_spec current;
    filter_spec &spec_of_row(int row) { return specs[row]; }

private:
    // Storage row of set number set, or -1 when set lies past the store.
    int row_of(int set) const;

    int set_row[MAX_SETS + 1];
    int row_used[MAX_SETS];
    // Rows get their MAX_TAPS taps when first written; an empty row reads 0.
    std::vector<std::vector<int>> int_taps;
    int tap_count = 0;
    int set_count = 0;
    int64_t set_starts = 0;
    std::vector<std::vector<double>> real_taps;
    filter_spec specs[MAX_SETS];
};
