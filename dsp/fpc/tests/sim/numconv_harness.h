/*
 * Lets gcc compile a numconv test program as the reference model: the
 * program's main becomes a function that the generated driver calls once
 * per input vector, long is 32 bits wide as on the datapath, and the two
 * library functions that C lacks are defined.  numconv skips the '#' line
 * that includes this header.
 */
#include <math.h>

static double inv(double x)
{
    return 1.0 / x;
}
static double invsqr(double x)
{
    return 1.0 / sqrt(x);
}

#define main numconv_program
#define long int
