#!/usr/bin/env python3
"""Cross-check extended-VCD ports against GTKWave's evcd2vcd.

Writes extended-VCD dumps that use every port state letter, one-bit and
vector, with several strength pairs; converts each with
"hdtrace -splitio -splitio_in_ext _I -splitio_out_ext _O" and with
evcd2vcd (which splits every port into an _I and an _O component too),
and compares the logic values of every component at every time.
Usage: check_evcd.py HDTRACE TVLDUMP
"""
import os
import shutil
import subprocess
import sys
import tempfile

LETTERS = "DUNZduLHXTlh01?FfAaBbCc"
STRENGTHS = [("6", "6"), ("6", "5"), ("5", "6"), ("0", "6"), ("6", "0")]


def make_dump():
    lines = ["$comment dumpports $end", "$timescale 1ns $end", "$scope module top $end",
             "$var port 1 <0 bit $end", "$var port [%d:0] <1 vec $end" % (len(LETTERS) - 1),
             "$upscope $end", "$enddefinitions $end"]
    t = 0
    for s0, s1 in STRENGTHS:
        for letter in LETTERS:
            lines.append("#%d" % t)
            lines.append("p%s %s %s <0" % (letter, s0, s1))
            t += 1
        lines.append("#%d" % t)
        lines.append("p%s %s %s <1" % (LETTERS, s0 * len(LETTERS), s1 * len(LETTERS)))
        t += 1
        rot = LETTERS[5:] + LETTERS[:5]
        lines.append("#%d" % t)
        lines.append("p%s %s %s <1" % (rot, (s0 + s1) * (len(LETTERS) // 2) + s0,
                                        (s1 + s0) * (len(LETTERS) // 2) + s1))
        t += 1
    return "\n".join(lines) + "\n"


def read_vcd_values(text):
    """(time, name) -> value of the last change, from evcd2vcd's output."""
    toks = text.split()
    names = {}
    i = 0
    while toks[i] != "$enddefinitions":
        if toks[i] == "$var":
            names[toks[i + 3]] = toks[i + 4]
            i += 5
        else:
            i += 1
    out = {}
    time = 0
    rest = iter(toks[i + 2:])
    for t in rest:
        if t.startswith("#"):
            time = int(t[1:])
        elif t[0] in "bB":
            out[(time, names[next(rest)])] = t[1:].lower()
        elif not t.startswith("$"):
            out[(time, names[t[1:]])] = t[0].lower()
    return out


def main():
    hdtrace, tvldump = sys.argv[1:3]
    evcd2vcd = shutil.which("evcd2vcd")
    if not evcd2vcd:
        print("evcd2vcd not installed; skipped")
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "ports.vcd")
        with open(src, "w") as f:
            f.write(make_dump())
        ref = read_vcd_values(subprocess.run([evcd2vcd, src], capture_output=True, text=True,
                                             check=True).stdout)
        out = os.path.join(tmp, "ports.tvl")
        subprocess.run([hdtrace, "-splitio", "-splitio_in_ext", "_I", "-splitio_out_ext", "_O",
                        src, out], check=True)
        got = {}
        for line in subprocess.run([tvldump, out], capture_output=True, text=True,
                                   check=True).stdout.splitlines():
            if line[:1].isdigit():
                f = line.split()
                got[(int(f[0]), f[1].split(".", 1)[1])] = f[2]
    bad = sorted(k for k in set(ref) | set(got) if ref.get(k) != got.get(k))
    for k in bad[:20]:
        print("time %d %s: evcd2vcd %s, hdtrace %s" % (k[0], k[1], ref.get(k), got.get(k)))
    print("%d values compared, %d differ" % (len(ref), len(bad)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
