// Coefficient-set store.
#include "coef_gen.h"

#include <cstddef>

// Maps one-based set numbers to storage rows and keeps the integer taps, real taps and
// specification of a set under the same row index. add_set hands out the rows, and every later
// access by set number resolves its row through row_of before touching the data. load_spec and
// store_spec move a specification between its row and current, which callers edit in between.
// symmetry_type works on the integer taps alone.
coef_gen::coef_gen() : set_row{}, row_used{}, int_taps(MAX_SETS), real_taps(MAX_SETS) {}

void coef_gen::add_set()
{
    ++set_starts;
    for (int r = 0; r < MAX_SETS; ++r) {
        if (!row_used[r]) {
            row_used[r] = 1;
            ++set_count;
            // set_row has MAX_SETS + 1 entries because numbering starts at 1. set_set_count can
            // move set_count independently of the rows, so the index needs its own check even
            // after a free row was found.
            if (set_count <= MAX_SETS)
                set_row[set_count] = r;
            return;
        }
    }
}

// Set numbers below 1 address set 1; a set that was never added has row
// table entry 0, which is the row of set 1 as well.
int coef_gen::row_of(int set) const
{
    if (set < 1)
        set = 1;
    if (set > MAX_SETS)
        return -1;
    return set_row[set];
}

void coef_gen::set_int_tap(int set, int tap, int value)
{
    int r = row_of(set);
    if (r < 0 || tap < 0 || tap >= MAX_TAPS)
        return;
    std::vector<int> &row = int_taps[size_t(r)];
    if (row.empty())
        row.resize(MAX_TAPS, 0);
    row[size_t(tap)] = value;
}

int coef_gen::get_int_tap(int set, int tap) const
{
    int r = row_of(set);
    if (r < 0 || tap < 0 || tap >= MAX_TAPS || int_taps[size_t(r)].empty())
        return 0;
    return int_taps[size_t(r)][size_t(tap)];
}

void coef_gen::set_real_tap(int set, int tap, double value)
{
    int r = row_of(set);
    if (r < 0 || tap < 0 || tap >= MAX_TAPS)
        return;
    std::vector<double> &row = real_taps[size_t(r)];
    if (row.empty())
        row.resize(MAX_TAPS, 0.0);
    row[size_t(tap)] = value;
}

double coef_gen::get_real_tap(int set, int tap) const
{
    int r = row_of(set);
    if (r < 0 || tap < 0 || tap >= MAX_TAPS || real_taps[size_t(r)].empty())
        return 0.0;
    return real_taps[size_t(r)][size_t(tap)];
}

int coef_gen::load_spec(int set)
{
    int r = row_of(set);
    if (r >= 0)
        current = specs[r];
    return r;
}

void coef_gen::store_spec(int set)
{
    int r = row_of(set);
    if (r >= 0)
        specs[r] = current;
}

int coef_gen::symmetry_type() const
{
    // With no sets or no taps the loops compare nothing and the answer is 1.
    int n = tap_count < MAX_TAPS ? tap_count : MAX_TAPS;
    int sets = set_count < MAX_SETS ? set_count : MAX_SETS;
    bool sym = true, anti = true;
    for (int s = 1; s <= sets; ++s)
        for (int k = 0; k < n; ++k) {
            int a = get_int_tap(s, k), b = get_int_tap(s, n - 1 - k);
            if (a != b)
                sym = false;
            // Widened to 64 bits because negating INT_MIN overflows an int. With an odd n the
            // middle tap meets itself, so antisymmetry requires it to be zero.
            if (int64_t(a) != -int64_t(b))
                anti = false;
        }
    if (sym)
        return 1;
    return anti ? -1 : 0;
}
