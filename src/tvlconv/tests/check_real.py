#!/usr/bin/env python3
"""Cross-check hdtrace on real dumps with a reader of its own.

For each dump this script reads the VCD text itself (scopes, variables,
identifier codes, value changes), works out which signal holds which
value at each time, and compares that with what tvldump prints of the
log that hdtrace wrote. Usage: check_real.py HDTRACE TVLDUMP DATA_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

FILES = [
    "icarus_test1.vcd",
    "surfer_picorv32.vcd",
    "verilator_vlt_dump.vcd",
    "ghdl_idea.vcd",
    "amaranth_array-names_wellen_issue_36.vcd",
    "github_issues_issue18.vcd",
    "icarus_pull_67_event_example.vcd",
    "gtkwave_timescale_100fs.vcd",
]

PLAIN = re.compile(r"^[A-Za-z_][A-Za-z0-9_$]*$")


def ext(name):
    if PLAIN.match(name) or (len(name) >= 2 and name[0] == "\\" and name[-1] == "\\"):
        return name
    if name.startswith("\\"):
        return name + "\\"
    return "\\" + name + "\\"


class Sig:
    def __init__(self, path, kind, width):
        self.path, self.kind, self.width = path, kind, width
        self.bits = None


def read_vcd(text):
    toks = text.split()
    i = 0
    scope = []
    sigs_by_id = {}
    section = set()
    while True:
        t = toks[i]
        i += 1
        if t == "$scope":
            name = toks[i + 1]
            i = toks.index("$end", i) + 1
            pieces = [p for p in name.split(".") if p] or [name]
            scope.append([ext(p) for p in pieces])
            section = set()
        elif t == "$upscope":
            scope.pop()
            i = toks.index("$end", i) + 1
            section = set()
        elif t == "$var":
            end = toks.index("$end", i)
            kind, size, ident = toks[i], int(toks[i + 1]), toks[i + 2]
            ref = toks[i + 3:end]
            i = end + 1
            first, rng = ref[0], (ref[1] if len(ref) > 1 else None)
            if first.startswith("\\"):
                name = first[1:].replace("\\", "")
            elif "[" in first and first.endswith("]"):
                name, rng = first[:first.index("[")], first[first.index("["):]
            else:
                name = first
            a = b = None
            if rng:
                m = re.match(r"^\[(-?\d+)(?::(-?\d+))?\]$", rng)
                a, b = m.group(1), m.group(2)
            if a is not None and b is None:
                raise SystemExit("single-index arrays are not handled by this reader")
            width = abs(int(a) - int(b)) + 1 if b is not None else size
            if kind == "parameter" and size == 0:
                kind = "real"
            if kind == "integer":
                width = size
            path = ".".join(p for s in scope for p in s) + "." + ext(name) if scope else ext(name)
            key = (ident, ext(name))
            if key in section:
                continue
            section.add(key)
            sigs_by_id.setdefault(ident, []).append(Sig(path, kind, width))
        elif t == "$enddefinitions":
            i = toks.index("$end", i) + 1
            break
        elif t in ("$comment", "$date", "$version", "$timescale"):
            i = toks.index("$end", i) + 1
    return sigs_by_id, text, toks, i


def vec_value(sig, value):
    """Bits of a vector change for a signal, as hdtrace logs them."""
    v = value.lower()
    n = sig.width
    if sig.kind in ("reg", "integer", "parameter", "time"):
        v = "".join(c if c in "01xz" else "0" for c in v)
        fill = v[0] if v and v[0] in "xz" else "0"
        return (fill * n + v)[-n:]
    fill = v[0] if v and v[0] in "xz" else "0"
    full = (fill * n + v)[-n:]
    old = sig.bits or "x" * n
    out = list(old)
    for pos, c in enumerate(full):
        if c not in "01xz":
            break
        out[pos] = c
    return "".join(out)


def expected_lines(path):
    with open(path, encoding="latin-1") as f:
        text = f.read()
    sigs_by_id, _, toks, i = read_vcd(text)
    out = []
    time = 0
    touched = {}

    def flush():
        for s, val in touched.values():
            out.append("%d %s %s" % (time, s.path, val))
        touched.clear()

    n = len(toks)
    while i < n:
        t = toks[i]
        i += 1
        if t[0] == "#":
            flush()
            time = int(t[1:])
            continue
        if t[0] == "$":
            if t in ("$comment",):
                i = toks.index("$end", i) + 1
            continue
        if t[0] in "bBrR":
            value, ident = t[1:], toks[i]
            i += 1
        else:
            value, ident = t[0], t[1:]
            if ident == "":
                ident = toks[i]
                i += 1
        for s in sigs_by_id.get(ident, []):
            if s.kind == "event":
                val = "1"
            elif s.kind in ("real", "realtime"):
                val = "%.17g" % float(value)
            else:
                v = value
                if t[0] not in "bBrR":
                    v = {"0": "0", "1": "1", "x": "x", "z": "z"}.get(value.lower(), "x")
                if s.kind not in ("reg", "integer", "parameter", "time") and s.width == 1:
                    v = v[-1:].lower()
                    if v not in "01xz":
                        continue
                val = vec_value(s, v)
                s.bits = val
            touched[id(s)] = (s, val)
    flush()
    return out


VERILOG_BENCH = r"""
`timescale 1ns/10ps
module tb;
  reg clk = 0;
  reg [7:0] count = 0;
  wire [7:0] twice = count << 1;
  wire parity = ^count;
  integer i = 0;
  real level = 0.0;
  event tick;
  reg [3:0] nib = 4'bxz01;
  sub u1 (.a(count[3:0]), .y());
  always #5 clk = ~clk;
  always @(posedge clk) begin
    count <= count + 3;
    i = i - 7;
    level = level + 0.25;
    -> tick;
    nib = {nib[2:0], nib[3]};
  end
  initial begin
    $dumpfile("iverilog.vcd");
    $dumpvars(0, tb);
    #400 $finish;
  end
endmodule
module sub(input [3:0] a, output [3:0] y);
  assign y = ~a;
endmodule
"""

VHDL_BENCH = r"""
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
entity tb is end;
architecture a of tb is
  signal clk : std_logic := '0';
  signal cnt : unsigned(7 downto 0) := (others => '0');
  signal flag : boolean := false;
begin
  clk <= not clk after 5 ns when now < 300 ns;
  process (clk) begin
    if rising_edge(clk) then
      cnt <= cnt + 5;
      flag <= not flag;
    end if;
  end process;
end;
"""


def generated_dumps(tmp):
    """Dumps made here by the simulators that are installed."""
    made = []
    if shutil.which("iverilog") and shutil.which("vvp"):
        with open(os.path.join(tmp, "tb.v"), "w") as f:
            f.write(VERILOG_BENCH)
        subprocess.run(["iverilog", "-o", "tb.vvp", "tb.v"], cwd=tmp, check=True)
        subprocess.run(["vvp", "-n", "tb.vvp"], cwd=tmp, check=True, capture_output=True)
        made.append(os.path.join(tmp, "iverilog.vcd"))
    if shutil.which("ghdl"):
        with open(os.path.join(tmp, "tb.vhd"), "w") as f:
            f.write(VHDL_BENCH)
        ok = subprocess.run(["ghdl", "-a", "tb.vhd"], cwd=tmp, capture_output=True).returncode == 0
        ok = ok and subprocess.run(["ghdl", "-e", "tb"], cwd=tmp, capture_output=True).returncode == 0
        ok = ok and subprocess.run(["ghdl", "-r", "tb", "--vcd=ghdl.vcd"], cwd=tmp,
                                   capture_output=True).returncode == 0
        if ok:
            made.append(os.path.join(tmp, "ghdl.vcd"))
    return made


def main():
    # "generated" checks the dumps made here by the simulators installed;
    # "shared" the shared sample files, and skips, naming their folder,
    # where that folder is missing.
    hdtrace, tvldump, data, which = sys.argv[1:5]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        if which == "shared":
            if not os.path.isdir(data):
                print("skipped: the shared VCD folder %s is missing" % data)
                return 77
            sources = [os.path.join(data, n) for n in FILES]
        else:
            sources = generated_dumps(tmp)
        if not sources:
            print("no dumps to check; skipped")
            return 77
        for src in sources:
            name = os.path.basename(src)
            out = os.path.join(tmp, name + ".tvl")
            r = subprocess.run([hdtrace, src, out], capture_output=True)
            if r.returncode != 0:
                print("%s: hdtrace exit %d" % (name, r.returncode))
                failures += 1
                continue
            dump = subprocess.run([tvldump, out], capture_output=True, text=True,
                                  encoding="latin-1").stdout
            got = sorted(l for l in dump.splitlines() if l[:1].isdigit())
            want = sorted(expected_lines(src))
            if got != want:
                failures += 1
                gs, ws = set(got), set(want)
                print("%s: %d lines differ" % (name, len(gs ^ ws)))
                for l in sorted(ws - gs)[:5]:
                    print("  expected: " + l[:200])
                for l in sorted(gs - ws)[:5]:
                    print("  got:      " + l[:200])
            else:
                print("%s: %d value lines agree" % (name, len(got)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
