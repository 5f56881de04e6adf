#!/usr/bin/env python3
"""Writes a VCD dump of N net vectors spread over SCOPES scopes to standard output.

Wire vectors of 2 to 64 bits (the widths of gen_flat.py's vectors), as a
synthesised design dumps its buses: every one gets a value at time 0 and
a new one at each of STEPS steps after it, written at its full width
(leading zeros kept, as some simulators write them), so that every
change is a vector net's.

Usage: gen_nets.py N [SCOPES [STEPS]]   (defaults: 100 scopes, 20 steps)
"""
import sys

from gen_flat import ident, width


def main():
    n = int(sys.argv[1])
    scopes = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    steps = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    w = sys.stdout.write
    w("$timescale 1ns $end\n$scope module top $end\n")
    per = (n + scopes - 1) // scopes
    for s in range(scopes):
        w("$scope module u%d $end\n" % s)
        for k in range(s * per, min(n, (s + 1) * per)):
            w("$var wire %d %s bus%d [%d:0] $end\n" % (width(k), ident(k), k, width(k) - 1))
        w("$upscope $end\n")
    w("$upscope $end\n$enddefinitions $end\n")
    codes = [ident(k) for k in range(n)]
    for t in range(steps + 1):
        w("#%d\n" % t)
        if t == 0:
            w("$dumpvars\n")
        w("".join("b%s %s\n" % (format((k + t) * 2654435761 % (1 << width(k)), "0%db" % width(k)),
                                 codes[k]) for k in range(n)))
        if t == 0:
            w("$end\n")


if __name__ == "__main__":
    main()
