#!/usr/bin/env python3
"""Writes a deep VCD dump of N scopes to standard output.

A tree of small module instances (fan-out 4, at most 10 deep, made in
depth-first order until N scopes are there), as a gate-level design
dumps them: each scope declares the clock (one identifier code shared by
every scope), a one-bit wire and an 8-bit register of its own.  The
clock toggles at every step; a tenth of the other signals change at each
of STEPS steps after time 0.

Usage: gen_deep.py N [STEPS]
"""
import sys

from gen_flat import ident


def main():
    n = int(sys.argv[1])
    steps = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    w = sys.stdout.write
    w("$timescale 1ns $end\n")
    made = [0]
    codes = 1  # code 0 is the clock's

    def scope(depth):
        nonlocal codes
        w("$scope module u%d $end\n" % made[0])
        made[0] += 1
        w("$var wire 1 ! clk $end\n")
        w("$var wire 1 %s n $end\n" % ident(codes))
        w("$var reg 8 %s q [7:0] $end\n" % ident(codes + 1))
        codes += 2
        if depth < 10:
            for _ in range(4):
                if made[0] >= n:
                    break
                scope(depth + 1)
        w("$upscope $end\n")

    scope(1)
    w("$enddefinitions $end\n#0\n$dumpvars\n0!\n")
    for k in range(1, codes, 2):
        w("0%s\nb%s %s\n" % (ident(k), bin(k & 255)[2:], ident(k + 1)))
    w("$end\n")
    for t in range(1, steps + 1):
        w("#%d\n%d!\n" % (t, t & 1))
        for k in range(1 + 2 * (t % 10), codes, 20):
            w("%d%s\nb%s %s\n" % (t & 1, ident(k), bin((k + t) & 255)[2:], ident(k + 1)))


if __name__ == "__main__":
    sys.setrecursionlimit(100)
    main()
