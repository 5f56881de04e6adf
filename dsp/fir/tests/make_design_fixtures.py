#!/usr/bin/python3
"""Writes design_fixtures.txt: designed and quantised taps for a table of
filter specifications, computed independently of tapemit with numpy.

Run once (Debian python3-numpy) and commit the output:
    ./make_design_fixtures.py > data/design_fixtures.txt

The transform is one matrix product; the window, symmetrisation, tiny-tap
rule, scale and quantiser follow the designer's formulas.  Every other
case uses a power-of-two scale; robust() says which cases are kept.
"""
import math
import numpy as np

G = 20480
PI = 4.0 * math.atan(1.0)
TYPES = ["LPF", "HPF", "BPF", "BRJ", "RC", "RRC"]
WINS = ["NON", "HAN", "HAM", "BLK"]


def design(ftype, win, fc1, fc2, alpha, fs, n):
    beta = alpha / 100.0
    w = ((1.0 / fs) * (n - 1) * 0.5) * (fs * (2.0 * PI) / G)
    re = np.zeros(G)
    im = np.zeros(G)
    i = np.arange(G // 2)
    re[i] = np.cos(i * w)
    im[i] = -np.sin(i * w)
    re[G - 1 - i] = np.cos(i * w)
    im[G - 1 - i] = np.sin(i * w)

    k1 = fc1 / fs * G
    k2 = fc2 / fs * G if ftype in ("BPF", "BRJ") else 0.0
    if ftype in ("RC", "RRC"):
        r = (1.0 / fc1 * 0.5 * fs) * 2.0
        k1 = math.floor((1.0 - beta) / r * G + 0.5)
        k2 = math.floor((1.0 + beta) / r * G + 0.5)
    c1, c2 = int(k1), int(k2)
    idx = np.arange(G)

    def clear(mask):
        re[mask] = 0.0
        im[mask] = 0.0

    def high_pass():
        clear((idx < k1) | ((G - k1 < idx) & (idx <= G - 1)))

    if ftype == "LPF":
        if c1 < G - c1:
            clear((c1 <= idx) & (idx < G - c1))
    elif ftype == "HPF":
        high_pass()
    elif ftype == "BPF":
        if c2 < G - c2:
            clear((c2 <= idx) & (idx < G - c2))
        high_pass()
    elif ftype == "BRJ":
        if c1 < c2:
            clear((c1 <= idx) & (idx < c2))
        clear((G - c2 < idx) & (idx <= G - c1))
    else:
        if c2 < G - c2:
            clear((c2 <= idx) & (idx < G - c2))
        for k in range(c1, c2):
            g = 0.5 * (1.0 - math.sin((k * fs / G / fc1 - 1.0) * PI / (2.0 * beta)))
            if ftype == "RRC":
                g = math.sqrt(g)
            for j in (k, G - 1 - k):
                re[j] *= g
                im[j] *= g

    a = np.arange(n + 1) * (2.0 * PI / G)
    theta = np.outer(a, np.arange(G))
    x = (np.cos(theta) @ re - np.sin(theta) @ im) / G
    x = x[:n]

    m = np.arange(n)
    if win == "HAN":
        wv = 0.5 * (1.0 - np.cos(2.0 * PI * (m + 1) / (n + 1)))
    elif win == "HAM":
        wv = 0.54 - 0.46 * np.cos(2.0 * PI * m / (n - 1))
    elif win == "BLK":
        wv = 0.42 - 0.5 * np.cos(2.0 * PI * m / (n - 1)) + 0.08 * np.cos(4.0 * PI * m / (n - 1))
    else:
        wv = np.ones(n)
    y = (x[::-1] + x) * 0.5
    h = wv * y
    h[(h > -1e-6) & (h < 1e-6)] = 0.0
    return h


def quantise(h, w, pow2):
    mx = float(np.max(np.abs(h)))
    s = (2.0 ** (w - 1) - 1.0) / mx
    if pow2:
        s = 2.0 ** int(math.log10(s) / math.log10(2.0))
    out = []
    for x in h:
        k = int(float(x) * s)
        q = k / s
        out.append(int(q * s))
    return s, out


def robust(h, w, pow2):
    """Keeps a case when no scaled tap lies near an integer, so that k does
    not depend on rounding (the largest taps of a scale that is not a power
    of two always scale to about 2^(w-1)-1 and are left out).  A power of
    two makes the integer taps k exactly, and taps a little off (as another
    sine and cosine give) must quantise alike.  Any other scale is not exact
    in binary, so trunc((k/s)*s) follows the last bit of the largest tap:
    those cases are compared on the fixture's own taps."""
    s, ints = quantise(h, w, pow2)
    mx = float(np.max(np.abs(h)))
    for x in h:
        p = float(x) * s
        if x == 0.0 or (not pow2 and abs(float(x)) == mx):
            continue
        if abs(p - round(p)) < 1e-6 or abs(abs(float(x)) - 1e-6) < 1e-12:
            return False
    if pow2:
        for d in np.linspace(-1e-10, 1e-10, 201):
            if quantise(h * (1.0 + d), w, pow2)[1] != ints:
                return False
    return True


def main():
    specs = {
        "LPF": (1.25e6, 3.75e6, 0),
        "HPF": (2.0e6, 3.75e6, 0),
        "BPF": (1.5e6, 3.0e6, 0),
        "BRJ": (1.5e6, 3.0e6, 0),
        "RC": (1.0e6, 3.75e6, 35),
        "RRC": (1.2e6, 3.75e6, 50),
    }
    lengths = [21, 24, 31, 16]
    print("# type win fc1 fc2 alpha samp_rate length coef_bit_width coef_pow2")
    print("# then one line of real taps and one line of integer taps")
    for ti, t in enumerate(TYPES):
        for wi, win in enumerate(WINS):
            fc1, fc2, alpha = specs[t]
            n = lengths[(ti + wi) % len(lengths)]
            h = design(t, win, fc1, fc2, alpha, 1e7, n)
            pow2 = (ti + wi) % 2 == 1
            for w in [12, 13, 14, 15, 16, 11, 10, 9, 17, 18]:
                if robust(h, w, pow2):
                    break
            else:
                raise SystemExit("no robust width for %s %s" % (t, win))
            _, ints = quantise(h, w, pow2)
            print("case %d %d %.17g %.17g %d %.17g %d %d %d"
                  % (ti, wi, fc1, fc2, alpha, 1e7, n, w, int(pow2)))
            print(" ".join("%.17g" % v for v in h))
            print(" ".join(str(v) for v in ints))


if __name__ == "__main__":
    main()
