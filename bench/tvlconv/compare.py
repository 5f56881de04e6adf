#!/usr/bin/env python3
"""Compares two hdtrace builds conversion by conversion.

Writes COUNT random dumps (seeded, so a run can be repeated) over every
declaration kind of plain and extended VCD: sizes and ranges, single
indices (gathered arrays), attached and escaped names, repeats, codes
shared inside and across scopes, long codes, comments and markers,
scalar, vector, real and port changes with good and bad letters, and
some that stop the run; then converts each, and every further dump
named, with both builds under each option set (none, -keep_repeats,
-nocase, -splitio) and compares the log's bytes, the messages and the
exit status.  Prints one line per difference and a count.

Usage: compare.py BEFORE AFTER [COUNT [SEED]] [-- DUMP...]
(a generated dump that differs is d<number>.vcd of SEED: make_dump
writes it again)
"""
import gzip
import os
import random
import subprocess
import sys
import tempfile

from gen_flat import ident

OPTIONS = [[], ["-keep_repeats"], ["-nocase"], ["-splitio"]]
PLAIN_KINDS = ["wire", "reg", "integer", "real", "event", "time", "parameter", "tri", "wand",
               "supply0", "trireg", "realtime"]
PORT_KINDS = ["port", "in", "out", "inout"]
PORT_STATES = "01?FfDdUuNZLlHhXTABCabc"


def code(k, rng):
    if rng.random() < 0.03:
        return "".join(chr(rng.randint(33, 126)) for _ in range(rng.randint(10, 12)))
    return ident(k)


def name(rng):
    r = rng.random()
    base = rng.choice(["a", "b", "clk", "data", "q", "Mem", "n_1", "x$y"])
    if r < 0.05:
        return "\\" + base + ".odd"
    if r < 0.08:
        return base + "[3]z"
    if r < 0.12:
        return base + "[%d:0]" % rng.randint(0, 9)
    return base


def declaration(rng, extended, ident):
    kinds = PORT_KINDS + ["reg", "wire"] if extended else PLAIN_KINDS
    kind = rng.choice(kinds)
    size = rng.choice([0, 1, 1, 1, 2, 4, 8, 31, 32, 33, 64, 70])
    rest = ""
    r = rng.random()
    if r < 0.15:
        rest = " [%d]" % rng.randint(-1, 6)
    elif r < 0.3:
        a, b = rng.randint(-2, 9), rng.randint(-2, 9)
        rest = " [%d:%d]" % (a, b)
    elif r < 0.32:
        rest = " [x:1]"
    if extended and rng.random() < 0.3:
        return "$var %s [%d:%d] %s %s $end" % (kind, rng.randint(0, 7), rng.randint(0, 7), ident,
                                              name(rng))
    if extended and rng.random() < 0.1:
        return "$var %s [%d] %s %s $end" % (kind, rng.randint(0, 5), ident, name(rng))
    return "$var %s %d %s %s%s $end" % (kind, size, ident, name(rng), rest)


def make_dump(rng):
    extended = rng.random() < 0.3
    out = []
    if extended and rng.random() < 0.7:
        out.append("$comment dumpports $end")
    if rng.random() < 0.3:
        out.append("$date today $end\n$version x $end")
    out.append("$timescale %s %s $end" % (rng.choice(["1", "10", "100"]),
                                           rng.choice(["fs", "ps", "ns", "us"])))
    codes = []
    depth = 0
    for _ in range(rng.randint(1, 40)):
        r = rng.random()
        if r < 0.15 or depth == 0:
            out.append("$scope %s %s $end" % (rng.choice(["module", "task", "begin", "fork"]),
                                              rng.choice(["top", "u1", "a.b", "\\x+"])))
            depth += 1
        elif r < 0.25 and depth > 1:
            out.append("$upscope $end")
            depth -= 1
        else:
            if codes and rng.random() < 0.3:
                ident = rng.choice(codes)
            else:
                ident = code(len(codes) + rng.choice([0, 0, 0, 200, 9000]), rng)
                codes.append(ident)
            out.append(declaration(rng, extended, ident))
    for _ in range(depth if rng.random() < 0.9 else depth - 1):
        out.append("$upscope $end")
    out.append("$enddefinitions $end")
    t = 0
    for _ in range(rng.randint(1, 60)):
        r = rng.random()
        if r < 0.15:
            t += rng.choice([0, 1, 5, 100])
            out.append("#%d" % t)
        elif r < 0.17:
            out.append(rng.choice(["$dumpvars", "$end", "$dumpoff", "$comment c $end", "#3.5",
                                   "$dumpall"]))
        elif not codes:
            continue
        elif extended:
            n = rng.choice([1, 1, 2, 4, 8])
            st = "".join(rng.choice(PORT_STATES) for _ in range(n))
            s0 = "".join(rng.choice("0566") for _ in range(n))
            s1 = "".join(rng.choice("0566") for _ in range(n if rng.random() < 0.97 else n + 1))
            out.append("p%s %s %s %s" % (st, s0, s1, rng.choice(codes)))
        elif r < 0.55:
            out.append("%s%s" % (rng.choice("01xzXZ-DdHhLlUuWw01"), rng.choice(codes)))
        elif r < 0.9:
            n = rng.choice([1, 2, 3, 8, 9, 16, 32, 40, 64, 70])
            bits = "".join(rng.choice("0101xzXZ" if rng.random() < 0.95 else "01xzHUpZ") for _ in
                           range(n))
            out.append("%s%s %s" % (rng.choice("bbbBRr"), bits, rng.choice(codes)))
        else:
            out.append("r%s %s" % (rng.choice(["1.5", "-2e3", "abc", "0"]), rng.choice(codes)))
    return "\n".join(out) + "\n"


def convert(prog, work, vcd, options):
    os.makedirs(work, exist_ok=True)
    out = os.path.join(work, "out.tvl")
    if os.path.exists(out):
        os.remove(out)
    r = subprocess.run([prog] + options + [vcd, "out.tvl"], cwd=work, capture_output=True)
    log = None
    if os.path.exists(out):
        with open(out, "rb") as f:
            log = f.read()
    return r.returncode, r.stderr, log


def main():
    args = sys.argv[1:]
    extra = []
    if "--" in args:
        extra = args[args.index("--") + 1:]
        args = args[:args.index("--")]
    before, after = os.path.abspath(args[0]), os.path.abspath(args[1])
    count = int(args[2]) if len(args) > 2 else 400
    seed = int(args[3]) if len(args) > 3 else 1
    rng = random.Random(seed)
    conversions = differences = 0
    with tempfile.TemporaryDirectory() as tmp:
        dumps = []
        for k in range(count):
            path = os.path.join(tmp, "d%04d.vcd" % k)
            text = make_dump(rng)
            if k % 10 == 9:
                path += ".gz"
                with gzip.open(path, "wt", encoding="latin-1") as f:
                    f.write(text)
            else:
                with open(path, "w", encoding="latin-1") as f:
                    f.write(text)
            dumps.append(path)
        dumps += [os.path.abspath(d) for d in extra]
        for vcd in dumps:
            for options in OPTIONS:
                a = convert(before, os.path.join(tmp, "a"), vcd, options)
                b = convert(after, os.path.join(tmp, "b"), vcd, options)
                conversions += 1
                if a != b:
                    differences += 1
                    what = [w for w, x, y in zip(["status", "messages", "log"], a, b) if x != y]
                    print("%s %s: %s differ" % (os.path.basename(vcd), " ".join(options),
                                                 ", ".join(what)))
    print("%d conversions compared, %d differ" % (conversions, differences))
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
