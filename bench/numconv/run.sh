#!/bin/sh
# Times numconv on generated programs of 5,000, 50,000 and 200,000
# operations beside gcc on the same files, each run its own process.
# Every round runs every command on every size once, in turns, so that a
# change of the machine's load falls on all sizes and commands alike (a
# size timed after another under another load moved the growth past its
# goal and back); printed are the medians of processor time (user +
# system) and of peak memory, and for the ratios the median with the
# lowest and highest round.  With a second argument, another numconv (an
# older build) takes its turns too, and its VHDL and Verilog files are
# compared with this one's byte for byte.  Goals: numconv at most 0.3x
# gcc -O0 -c at every size, and 50,000 operations within 10x of 5,000 in
# processor time.  The floor is a cp of numconv's output file.
# Needs GNU time (/usr/bin/time, Debian's "time").  Use a plain build:
#   ./build.sh, then
#   bench/numconv/run.sh [build-dir [other-numconv]]
# NUMCONV_BENCH_SIZES and NUMCONV_BENCH_ROUNDS (default 9) change the
# sizes and the rounds; a size "copiesN" is gen.py's chain of N copies
# (the default sizes end with copies5000 and copies50000, timed and
# compared the same way).
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
numconv=$build/bin/numconv
other=${2:+$(cd "$(dirname "$2")" && pwd)/$(basename "$2")}
sizes=${NUMCONV_BENCH_SIZES:-5000 50000 200000 copies5000 copies50000}
rounds=${NUMCONV_BENCH_ROUNDS:-9}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
mkdir other

uptime
for n in $sizes; do
    case $n in
    copies*) python3 "$here/gen.py" ${n#copies} copies > prog$n.c ;;
    *) python3 "$here/gen.py" $n > prog$n.c ;;
    esac
    cp prog$n.c other/
    # numconv once first, so that the cp floor has its output to copy
    "$numconv" prog$n.c > /dev/null
    printf 'operations %s: %s lines, %s instances written\n' $n \
        "$(wc -l < prog$n.c)" "$(grep -c '^  cmp' prog$n.vhd)"
    if [ -n "$other" ]; then
        (cd other && "$other" prog$n.c > /dev/null)
        "$numconv" prog$n.c -vlg > /dev/null
        (cd other && "$other" prog$n.c -vlg > /dev/null)
        for ext in vhd v; do
            if cmp -s prog$n.$ext other/prog$n.$ext; then
                echo "  the two .$ext files are the same"
            else
                echo "  THE TWO .$ext FILES DIFFER"
            fi
        done
    fi
done
python3 - "$numconv" "$other" "$rounds" $sizes <<'EOF_PY'
import os, subprocess, sys
numconv, other, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
sizes = sys.argv[4:]

def commands(n):
    src = "prog%s.c" % n
    runs = [("numconv", [numconv, src], ".")]
    if other:
        runs.insert(0, ("other numconv", [other, src], "other"))
    runs += [("gcc -fsyntax-only", ["gcc", "-w", "-fsyntax-only", src], "."),
             ("gcc -O0 -c", ["gcc", "-w", "-O0", "-c", src, "-o", "prog.o"], "."),
             ("floor: cp of the output", ["cp", "prog%s.vhd" % n, "copy.vhd"], ".")]
    return runs

cpu, rss = {}, {}
# Processor time from wait4 (it counts GNU time's child too); peak memory
# as GNU time reports it for the command alone (wait4's would include
# this Python process, which the child was forked from).
for _ in range(rounds):
    for n in sizes:
        for name, argv, where in commands(n):
            r, w = os.pipe()
            p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", "/dev/fd/%d" % w] + argv,
                                 cwd=where, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, pass_fds=(w,))
            os.close(w)
            _, _, use = os.wait4(p.pid, 0)
            with os.fdopen(r) as f:
                kb = int(f.read().split()[-1])
            cpu.setdefault((name, n), []).append(use.ru_utime + use.ru_stime)
            rss.setdefault((name, n), []).append(kb)

def median(v):
    v = sorted(v)
    return v[len(v) // 2] if len(v) % 2 else (v[len(v) // 2 - 1] + v[len(v) // 2]) / 2

def spread(a, b):
    """The ratio of the medians, with the lowest and highest ratio of one
    round's two runs."""
    per_round = [x / y for x, y in zip(a, b)]
    return "%.2f (rounds %.2f to %.2f)" % (median(a) / median(b), min(per_round), max(per_round))

for n in sizes:
    print("operations %s, %d rounds:" % (n, rounds))
    for name, _, _ in commands(n):
        print("  %-24s %7.3f s  %7d KB   (runs: %s)" % (
            name, median(cpu[(name, n)]), median(rss[(name, n)]),
            " ".join("%.3f" % t for t in cpu[(name, n)])))
    print("  numconv / gcc -O0 -c: %s (goal: at most 0.3)" %
          spread(cpu[("numconv", n)], cpu[("gcc -O0 -c", n)]))
    if other:
        print("  numconv / other numconv: %s" %
              spread(cpu[("numconv", n)], cpu[("other numconv", n)]))
for shape in ("", "copies"):
    if shape + "5000" not in sizes or shape + "50000" not in sizes:
        continue
    for name in ["numconv"] + (["other numconv"] if other else []) + ["gcc -O0 -c"]:
        print("growth of %s from %s5,000 to %s50,000: %s%s" % (
            name, shape, shape, spread(cpu[(name, shape + "50000")], cpu[(name, shape + "5000")]),
            " (goal: within 10)" if name == "numconv" else ""))
EOF_PY
uptime
