// Frequency-sampling filter design on a fixed grid, and quantisation.
#include "filter_design.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Turns a filter specification into real taps, and real taps into scaled integers. design_filter
// builds a linear-phase spectrum on G bins, clears or shapes the bins outside the passband, runs
// the inverse transform, then averages the samples about their centre and windows them.
// quantise_taps derives a scale from the largest tap and lets coef_compare truncate each scaled
// value. Both stages keep their arrays in freq_response, whose input bins must be set before
// inverse_transform fills the outputs.
const double PI = 4.0 * std::atan(1.0);
constexpr int G = freq_response::BINS;

// cos and sin of 2*pi*m/G for m = 0..G-1: the transform only ever needs
// angles of that form, and the table keeps them reduced exactly.
struct twiddle_table {
    std::vector<double> c, s;
    twiddle_table() : c(G), s(G)
    {
        for (int m = 0; m < G; ++m) {
            double a = m * (2.0 * PI / G);
            c[m] = std::cos(a);
            s[m] = std::sin(a);
        }
    }
};

const twiddle_table &twiddles()
{
    // Built on the first call and shared by all later ones, so the G cosines and sines are
    // computed once per run.
    static const twiddle_table t;
    return t;
}

} // namespace

freq_response::freq_response()
    : in_re(BINS, 0.0), in_im(BINS, 0.0), out_re(BINS, 0.0), out_im(BINS, 0.0)
{
}

void freq_response::initialise()
{
    std::fill(in_re.begin(), in_re.end(), 0.0);
    std::fill(in_im.begin(), in_im.end(), 0.0);
    std::fill(out_re.begin(), out_re.end(), 0.0);
    std::fill(out_im.begin(), out_im.end(), 0.0);
}

void freq_response::set_input(int k, double re, double im)
{
    in_re[k] = re;
    in_im[k] = im;
}

// Each output sample is one plain sum over the bins in ascending order.
// Four samples are summed side by side; each keeps its own order of
// additions, so the result is that of one sample at a time.
void freq_response::inverse_transform(int m)
{
    // The outputs hold BINS samples, and the index wrap below also relies on each sample number
    // being less than G.
    m = std::clamp(m, 0, BINS);
    const twiddle_table &t = twiddles();
    const double *xr = in_re.data(), *xi = in_im.data();
    const double *tc = t.c.data(), *ts = t.s.data();
    int n = 0;
    for (; n + 4 <= m; n += 4) {
        double re[4] = {0, 0, 0, 0}, im[4] = {0, 0, 0, 0};
        int idx[4] = {0, 0, 0, 0};
        for (int k = 0; k < G; ++k) {
            for (int j = 0; j < 4; ++j) {
                double c = tc[idx[j]], s = ts[idx[j]];
                re[j] = (re[j] + xr[k] * c) - xi[k] * s;
                im[j] = (im[j] + xi[k] * c) + xr[k] * s;
                // idx is k * (n + j) modulo G. Index and step are both below G, so one subtraction
                // is enough to wrap: for sample 3, 20478 + 3 = 20481 becomes 1.
                idx[j] += n + j;
                if (idx[j] >= G)
                    idx[j] -= G;
            }
        }
        for (int j = 0; j < 4; ++j) {
            out_re[n + j] = re[j] / G;
            out_im[n + j] = im[j] / G;
        }
    }
    // Takes the up to three samples left over from the groups of four; m = 38 leaves samples 36
    // and 37.
    for (; n < m; ++n) {
        double re = 0, im = 0;
        int idx = 0;
        for (int k = 0; k < G; ++k) {
            double c = tc[idx], s = ts[idx];
            re = (re + xr[k] * c) - xi[k] * s;
            im = (im + xi[k] * c) + xr[k] * s;
            idx += n;
            if (idx >= G)
                idx -= G;
        }
        out_re[n] = re / G;
        out_im[n] = im / G;
    }
}

filter_design::filter_design() : out(OUT_TAPS, 0.0) {}

void filter_design::initialise()
{
    spec = filter_spec();
    work.initialise();
    std::fill(out.begin(), out.end(), 0.0);
}

int filter_design::design_filter(double *dst)
{
    const double fs = spec.samp_rate;
    // A longer specification is cut to OUT_TAPS - 1 taps, and dst is written only up to this
    // count.
    const int n_taps = std::clamp(spec.length, 0, OUT_TAPS - 1);
    const double beta = spec.alpha / 100.0;
    const int type = spec.flt_type;
    std::vector<double> re(G), im(G);

    // Linear-phase ideal spectrum; the upper half is the conjugate mirror.
    const double w = ((1.0 / fs) * (n_taps - 1) * 0.5) * (fs * (2.0 * PI) / G);
    // fs cancels in w, leaving (n_taps - 1) * PI / G, so bin i carries the phase of a delay of
    // (n_taps - 1) / 2 samples: 18 for 37 taps.
    for (int i = 0; i < G / 2; ++i) {
        double c = std::cos(i * w), s = std::sin(i * w);
        re[i] = c;
        im[i] = -s;
        // Bin i is paired with G - 1 - i, so bin 0 mirrors the last bin. The roll-off gains
        // further down use the same pairing.
        re[G - 1 - i] = c;
        im[G - 1 - i] = s;
    }

    // Band edges in bins.
    double k1 = spec.fc1 / fs * G;
    double k2 = (type == FLT_BPF || type == FLT_BRJ) ? spec.fc2 / fs * G : 0.0;
    if (type == FLT_RC || type == FLT_RRC) {
        // r is fs / fc1, and the edges lie beta either side of fc1, rounded to the nearest bin.
        // With r = 8 and alpha = 25 percent they are 1920 and 3200.
        double r = (1.0 / spec.fc1 * 0.5 * fs) * 2.0;
        k1 = std::floor((1.0 - beta) / r * G + 0.5);
        k2 = std::floor((1.0 + beta) / r * G + 0.5);
    }
    const long c1 = trunc_to_int(k1), c2 = trunc_to_int(k2);

    // Clears bins lo..hi-1, limited to the grid.
    auto clear = [&](long lo, long hi) {
        lo = std::max(lo, 0L);
        hi = std::min(hi, long(G));
        for (long i = lo; i < hi; ++i)
            re[i] = im[i] = 0.0;
    };
    auto clear_high_pass = [&]() {
        // Compares with k1 before truncation. For k1 = 2560 it clears bins 0 to 2559 and 17921 to
        // 20479.
        for (int i = 0; i < G; ++i)
            if (i < k1 || (G - k1 < i && i <= G - 1))
                re[i] = im[i] = 0.0;
    };

    switch (type) {
    case FLT_LPF:
        if (c1 < G - c1)
            clear(c1, G - c1);
        break;
    case FLT_HPF:
        clear_high_pass();
        break;
    case FLT_BPF:
        if (c2 < G - c2)
            clear(c2, G - c2);
        clear_high_pass();
        break;
    case FLT_BRJ:
        if (c1 < c2)
            clear(c1, c2);
        // The mirrored stopband, with both ends included: c1 = 2560 and c2 = 7680 clear 12801 to
        // 17920. The min keeps the end on the grid when c1 is 0.
        clear(G - c2 + 1, std::min(G - c1, long(G - 1)) + 1);
        break;
    case FLT_RC:
    case FLT_RRC:
        if (c2 < G - c2)
            clear(c2, G - c2);
        for (long i = std::max(c1, 0L); i < std::min(c2, long(G)); ++i) {
            // The gain falls from 1 at the lower edge through 0.5 at fc1 to 0 at the upper edge.
            // With beta = 0 both edges coincide and the loop does not run, so the division by beta
            // is never reached.
            double g = 0.5 * (1.0 - std::sin((i * fs / G / spec.fc1 - 1.0) * PI / (2.0 * beta)));
            if (type == FLT_RRC)
                g = std::sqrt(g);
            re[i] *= g;
            im[i] *= g;
            re[G - 1 - i] *= g;
            im[G - 1 - i] *= g;
        }
        break;
    // An unlisted type clears nothing and keeps the all-pass spectrum.
    default:
        break;
    }

    for (int k = 0; k < G; ++k)
        work.set_input(k, re[k], im[k]);
    work.inverse_transform(n_taps + 1);

    std::vector<double> x(n_taps), win(n_taps);
    for (int n = 0; n < n_taps; ++n) {
        x[n] = work.get_output_re(n);
        switch (spec.win_type) {
        case WIN_HAN:
            // Counting from n + 1 over n_taps + 1 keeps the end taps above zero, whereas the
            // Blackman form below reaches zero at both ends.
            win[n] = 0.5 * (1.0 - std::cos(2.0 * PI * (n + 1) / (n_taps + 1)));
            break;
        case WIN_HAM:
            win[n] = 0.54 - 0.46 * std::cos(2.0 * PI * n / (n_taps - 1));
            break;
        case WIN_BLK:
            win[n] = 0.42 - 0.5 * std::cos(2.0 * PI * n / (n_taps - 1)) +
                     0.08 * std::cos(4.0 * PI * n / (n_taps - 1));
            break;
        default:
            win[n] = 1.0;
            break;
        }
    }
    for (int n = 0; n < n_taps; ++n) {
        // Averaging with the mirrored sample gives taps n and n_taps - 1 - n the same y.
        double y = (x[n_taps - 1 - n] + x[n]) * 0.5;
        double h = win[n] * y;
        if (-1e-6 < h && h < 1e-6)
            h = 0.0;
        dst[n] = h;
    }
    return 1;
}

void coef_compare::set_float_tap(int i, double re, double im)
{
    if (i >= 0 && i < TAPS)
        flt.set_input(i, re, im);
}

// Every entry is quantised, also those past the current set's length.
void coef_compare::quantise()
{
    for (int i = 0; i < TAPS; ++i) {
        double x = flt.in_re[i];
        int k = trunc_to_int(x * scale);
        // scale starts at 0.0 and is a divisor here, so set_scale has to come first. At scale 100
        // a tap of 0.126 becomes k = 12 and q = 0.12.
        double q = k / scale;
        fixed.set_input(i, q, 0.0);
    }
}

double coef_compare::scale_for(double max_abs, int w, bool pow2, bool &usable)
{
    double s;
    usable = max_abs > 0;
    // Puts the largest tap on the top of the signed w-bit range: w = 16 and max_abs = 0.5 give
    // 32767 / 0.5 = 65534. The clamp also keeps w - 1 from overflowing.
    if (usable)
        s = (std::ldexp(1.0, std::clamp(w, -4096, 4096) - 1) - 1.0) / max_abs; // 2^(w-1) is exact
    else
        s = 2.0;
    // Truncating the exponent moves a scale above 1 down to a power of two, so the largest tap
    // stays in range: 65534 becomes 32768.
    if (pow2)
        s = std::ldexp(1.0, trunc_to_int(std::log10(s) / std::log10(2.0)));
    return s;
}

double quantise_taps(coef_compare &q, const double *h, int n, int w, bool pow2, bool &usable,
                     int *ints)
{
    n = std::clamp(n, 0, coef_compare::TAPS);
    double m = 0.0;
    // Only the first n entries of q are replaced; later ones keep the values of an earlier set,
    // which quantise processes but ints never receives.
    for (int i = 0; i < n; ++i) {
        q.set_float_tap(i, h[i], 0.0);
        m = std::max(m, std::fabs(h[i]));
    }
    double s = coef_compare::scale_for(m, w, pow2, usable);
    q.set_scale(s);
    q.set_tap_count(n);
    q.quantise();
    for (int i = 0; i < n; ++i)
        ints[i] = trunc_to_int(q.get_quantised(i) * s);
    return s;
}
