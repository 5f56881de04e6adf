// Number conversions of tapemit.
#include "fir_math.h"

#include <climits>
#include <cmath>

// Converts doubles to ints within range; ceil_log2 passes its result through trunc_to_int.
int trunc_to_int(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT_MAX;
    if (v <= -2147483648.0)
        return INT_MIN;
    return int(v);
}

int ceil_log2(double x)
{
    // Written as a negation so that NaN gives 0 too.
    if (!(x >= 1.0))
        return 0;
    return trunc_to_int(std::ceil(std::log10(x) / std::log10(2.0)));
}
