#!/usr/bin/python3
"""The inverse-transform sums of 16 designed sets of 1023 taps (1024 output
samples over 20480 bins each), as one matrix product per set."""
import math
import time

import numpy as np

G = 20480
N = 1023
pi = 4.0 * math.atan(1.0)
rng = np.random.default_rng(1)
start = time.perf_counter()
for _ in range(16):
    re = rng.standard_normal(G)
    im = rng.standard_normal(G)
    theta = np.outer(np.arange(N + 1) * (2.0 * pi / G), np.arange(G))
    x = (np.cos(theta) @ re - np.sin(theta) @ im) / G
print("numpy:   %.2f s for the same sums" % (time.perf_counter() - start))
