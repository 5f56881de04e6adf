// Number conversions that every part of tapemit sizes things with.
#pragma once

// Truncates toward zero to a 32-bit integer.  Values beyond the range
// saturate and NaN gives 0, where a plain cast would be undefined.
int trunc_to_int(double v);

// ceil(log10(x) / log10(2)) in double, truncated: the bits that count x
// values (1 gives 0).  x below 1 gives 0.
int ceil_log2(double x);
