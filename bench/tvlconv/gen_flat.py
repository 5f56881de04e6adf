#!/usr/bin/env python3
"""Writes a flat VCD dump of N variables in one scope to standard output.

Shapes: "wires" (N one-bit wires, as a gate-level netlist dumps its
nets), "mem" (an integer array dumped one element at a time, gathered by
hdtrace into one memory), "time" (N single elements of a time variable,
each a signal of its own), "vectors" (N vectors of 2 to 64 bits,
wires and registers in turn, as a register-transfer design dumps its
buses). Every variable gets a value at time 0 and
one more change at time 1, 2, ... (STEPS steps, a tenth of the variables
changing at each).

Usage: gen_flat.py SHAPE N [STEPS]
"""
import sys


def ident(k):
    # The identifier codes simulators write: base 94 over '!' to '~'.
    s = ""
    while True:
        s += chr(33 + k % 94)
        k //= 94
        if k == 0:
            return s


def width(k):
    return 2 + k * 7 % 63


def main():
    shape, n = sys.argv[1], int(sys.argv[2])
    steps = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    out = sys.stdout
    w = out.write
    w("$timescale 1ns $end\n$scope module top $end\n")
    for k in range(n):
        if shape == "wires":
            w("$var wire 1 %s n%d $end\n" % (ident(k), k))
        elif shape == "mem":
            w("$var integer 32 %s mem [%d] $end\n" % (ident(k), k))
        elif shape == "time":
            w("$var time 64 %s t [%d] $end\n" % (ident(k), k))
        elif shape == "vectors":
            w("$var %s %d %s v%d [%d:0] $end\n"
              % ("reg" if k & 1 else "wire", width(k), ident(k), k, width(k) - 1))
        else:
            raise SystemExit("unknown shape " + shape)
    w("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n")

    def change(k, v):
        if shape == "wires":
            w("%d%s\n" % (v & 1, ident(k)))
        elif shape == "vectors":
            w("b%s %s\n" % (bin(v * 2654435761 % (1 << width(k)))[2:], ident(k)))
        else:
            w("b%s %s\n" % (bin(v)[2:], ident(k)))

    for k in range(n):
        change(k, k)
    w("$end\n")
    for t in range(1, steps + 1):
        w("#%d\n" % t)
        for k in range(t % 10, n, 10):
            change(k, k + t)


if __name__ == "__main__":
    main()
