#!/usr/bin/env python3
"""Writes the SVF file of the chain benchmark and the TDI bits it shifts.

gen_svf.py SVF BITS IR_TOTAL IDCODE... : a reset, a DR scan reading the
IDCODEs (first given: the device nearest TDO), every device in BYPASS, then
one DR scan of BITS bits whose TDO must be the TDI delayed by one bit per
device.  The TDI bits also go to SVF.tdi, least significant bit first, for
the client that makes the same scans.
"""
import random
import sys


def hexbits(value, bits):
    return format(value, "0%dX" % ((bits + 3) // 4))


def main():
    path, bits, ir_total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    ids = [int(x, 16) for x in sys.argv[4:]]
    ours = random.Random(20261215)
    tdi = ours.getrandbits(bits)
    devices = len(ids)
    mask = (1 << bits) - 1
    tdo = (tdi << devices) & mask
    # The first bits out are the bypass registers' captured zeros.
    check = mask & ~((1 << devices) - 1)
    idcodes = 0
    for k, v in enumerate(ids):
        idcodes |= v << (32 * k)
    with open(path, "w") as f:
        f.write("ENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\nSTATE IDLE;\n")
        f.write("SDR %d TDI (%s) TDO (%s) MASK (%s);\n" % (
            32 * devices, hexbits(0, 32 * devices), hexbits(idcodes, 32 * devices),
            hexbits((1 << (32 * devices)) - 1, 32 * devices)))
        f.write("SIR %d TDI (%s);\n" % (ir_total, hexbits((1 << ir_total) - 1, ir_total)))
        f.write("SDR %d TDI (%s) TDO (%s) MASK (%s);\n" % (
            bits, hexbits(tdi, bits), hexbits(tdo, bits), hexbits(check, bits)))
    with open(path + ".tdi", "wb") as f:
        f.write(tdi.to_bytes((bits + 7) // 8, "little"))


main()
