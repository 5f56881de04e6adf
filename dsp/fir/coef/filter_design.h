// Filter design and quantisation: the spectrum container freq_response,
// the frequency-sampling designer filter_design and the quantiser
// coef_compare.  The order of every sum and product is fixed, so that a
// design can be reproduced exactly from its specification.
#pragma once

#include "coef_gen.h"
#include "../fir_math.h"

#include <vector>

class freq_response {
public:
    static constexpr int BINS = 20480;

    freq_response();
    virtual ~freq_response() = default;

    void initialise();
    void set_input(int k, double re, double im);
    double get_input_re(int k) const { return in_re[k]; }
    double get_input_im(int k) const { return in_im[k]; }
    double get_output_re(int n) const { return out_re[n]; }
    double get_output_im(int n) const { return out_im[n]; }
    // Output samples 0..m-1 of the inverse transform of the input bins.
    void inverse_transform(int m);

    std::vector<double> in_re, in_im, out_re, out_im;
};

class filter_design {
public:
    static constexpr int OUT_TAPS = 4096;

    filter_design();
    virtual ~filter_design() = default;

    void initialise();
    double get_tap(int n) const { return out[n]; }
    // Designs spec.length taps from spec into out (at least length
    // doubles); always returns 1.
    int design_filter(double *out);

    filter_spec spec;
    freq_response work;
    std::vector<double> out;
};

class coef_compare {
public:
    static constexpr int TAPS = 2048;

    coef_compare() = default;
    virtual ~coef_compare() = default;

    void set_float_tap(int i, double re, double im);
    void set_scale(double s) { scale = s; }
    void set_tap_count(int n) { tap_count = n; }
    void quantise();
    double get_quantised(int i) const { return fixed.in_re[i]; }

    // The scale of a set whose largest tap magnitude is max_abs, for a
    // coefficient width of w bits.  A zero set gives 2.0 and usable false.
    static double scale_for(double max_abs, int w, bool pow2, bool &usable);

    freq_response flt;
    freq_response fixed;
    double scale = 0.0;
    int tap_count = 0;
};

// Scales and quantises one set: the n real taps h go into q's float
// response, and ints[i] receives trunc(q_i * s).  Returns the scale s;
// usable is false for a set of zeros.
double quantise_taps(coef_compare &q, const double *h, int n, int w, bool pow2, bool &usable,
                     int *ints);
