#!/usr/bin/env python3
"""Writes a numconv benchmark program of about N operations (+ - * / and
the library functions): statements of 1 to 6 operations over 64 float and
16 double inputs, literals and the results of earlier statements, so that
the datapath is one deep graph with long chains, as filters and solvers
written as straight-line C are.  The same N gives the same program.
"gen.py N copies" writes instead one product and a chain of N copies of
it (c1 = c0; c2 = c1; ...): a typing that walked up the chain from each
of its variables would be quadratic in N."""
import random
import sys

n = int(sys.argv[1])
if sys.argv[2:] == ["copies"]:
    names = ["a", "b"] + ["c%d" % i for i in range(n + 1)]
    print("\n".join(["float %s;" % ", ".join(names[k:k + 500])
                     for k in range(0, len(names), 500)] +
                    ["void main()\n{", "  c0 = a * b;"] +
                    ["  c%d = c%d;" % (i, i - 1) for i in range(1, n + 1)] + ["}"]))
    sys.exit(0)
rng = random.Random(20101012)
floats = ["x%d" % i for i in range(64)]
doubles = ["d%d" % i for i in range(16)]
results = {"float": [], "double": []}
declared = {"float": list(floats), "double": list(doubles)}
body = []
ops = 0
while ops < n:
    kind = "double" if rng.random() < 0.2 else "float"
    pool = floats if kind == "float" else doubles
    mine = results[kind]

    def operand():
        r = rng.random()
        if mine and r < 0.5:
            # mostly one of the last few results: long chains
            return mine[-1 - min(int(rng.expovariate(0.5)), len(mine) - 1)]
        if r < 0.9:
            return rng.choice(pool)
        return rng.choice(["0.5", "2.0", "1.25", "3"])

    count = rng.randint(1, 6)
    # most statements go on from a recent result: chains run through the
    # whole program
    if mine and rng.random() < 0.9:
        expr = mine[-1 - min(int(rng.expovariate(0.5)), len(mine) - 1)]
    else:
        expr = rng.choice(pool)
    for _ in range(count):
        r = rng.random()
        if r < 0.08:
            expr = "%s(%s)" % (rng.choice(["sqrt", "fabs", "inv", "exp"]), expr)
        else:
            expr = "(%s %s %s)" % (expr, rng.choice("+-*+-*/"), operand())
        ops += 1
    name = "t%d" % len(body)
    body.append("  %s = %s;" % (name, expr))
    mine.append(name)
    declared[kind].append(name)
# every input must be read so that none is left as an unused port
for kind, pool in (("float", floats), ("double", doubles)):
    for k in range(0, len(pool), 8):
        name = "s%s%d" % (kind[0], k)
        body.append("  %s = %s;" % (name, " + ".join(pool[k:k + 8])))
        declared[kind].append(name)
lines = []
for kind in ("float", "double"):
    names = declared[kind]
    for k in range(0, len(names), 500):
        lines.append("%s %s;" % (kind, ", ".join(names[k:k + 500])))
lines.append("void main()\n{")
lines += body
lines.append("}")
print("\n".join(lines))
