#!/usr/bin/env python3
"""Writes a numconv benchmark program: N statements, sums of at most 16
terms over float inputs and rows of 4x4 matrix products, each statement
driving an output of its own."""
import random
import sys

n = int(sys.argv[1])
rng = random.Random(20101012)
inputs = ["x%d" % i for i in range(64)]
lines = ["#include <math.h>"]
outs = ["y%d" % i for i in range(n)]
lines.append("float " + ", ".join(inputs) + ";")
for k in range(0, n, 500):
    lines.append("float " + ", ".join(outs[k:k + 500]) + ";")
lines.append("void main()\n{")
for i in range(n):
    if i % 2:
        terms = rng.randint(2, 16)
        expr = " + ".join(rng.choice(inputs) for _ in range(terms))
    else:
        r = rng.randrange(4)
        expr = " + ".join("x%d * x%d" % (4 * r + j, 16 + 4 * j + (i % 4)) for j in range(4))
    lines.append("  %s = %s;" % (outs[i], expr))
# every input must be read so that none is left as an unused port
for k in range(4):
    lines.append("  ysum%d = %s;" % (k, " + ".join(inputs[16 * k:16 * k + 16])))
lines.append("}")
lines.insert(2 + (n + 499) // 500, "float ysum0, ysum1, ysum2, ysum3;")
print("\n".join(lines))
