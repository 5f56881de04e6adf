#!/bin/sh
# Times numconv on generated programs of 5,000, 50,000 and 200,000
# operations beside gcc on the same files, each run its own process.  The
# commands of a size take turns, five rounds of one run each, so that a
# change of the machine's load falls on all of them alike; printed are the
# medians of processor time (user + system) and of peak memory.  With a
# second argument, another numconv (an older build) takes its turns too,
# and its files are compared with this one's byte for byte.  Goals: 50,000
# operations within 10x of 5,000 in processor time, and numconv not slower
# than gcc -O0 -c at any size.  The floor is a cp of numconv's output file.
# Needs GNU time (/usr/bin/time, Debian's "time").  Use a plain build:
#   ./build.sh, then
#   bench/numconv/run.sh [build-dir [other-numconv]]
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
numconv=$build/bin/numconv
other=${2:+$(cd "$(dirname "$2")" && pwd)/$(basename "$2")}
sizes=${NUMCONV_BENCH_SIZES:-5000 50000 200000}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
mkdir other

uptime
for n in $sizes; do
    python3 "$here/gen.py" $n > prog$n.c
    cp prog$n.c other/
    # numconv once first, so that the cp floor has its output to copy
    "$numconv" prog$n.c > /dev/null
    printf 'operations %s (%s lines, %s instances written)\n' $n \
        "$(wc -l < prog$n.c)" "$(grep -c '^  cmp' prog$n.vhd)"
    python3 - "$n" "$numconv" "$other" <<'EOF_PY'
import os, subprocess, sys
n, numconv, other = sys.argv[1], sys.argv[2], sys.argv[3]
src = "prog%s.c" % n
runs = [("numconv", [numconv, src], ".")]
if other:
    runs.insert(0, ("other numconv", [other, src], "other"))
runs += [("gcc -fsyntax-only", ["gcc", "-w", "-fsyntax-only", src], "."),
         ("gcc -O0 -c", ["gcc", "-w", "-O0", "-c", src, "-o", "prog.o"], "."),
         ("floor: cp of the output", ["cp", "prog%s.vhd" % n, "copy.vhd"], ".")]
cpu = {name: [] for name, _, _ in runs}
rss = {name: [] for name, _, _ in runs}
# Processor time from wait4 (it counts GNU time's child too); peak memory
# as GNU time reports it for the command alone (wait4's would include
# this Python process, which the child was forked from).
for _ in range(5):
    for name, argv, where in runs:
        r, w = os.pipe()
        p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", "/dev/fd/%d" % w] + argv,
                             cwd=where, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, pass_fds=(w,))
        os.close(w)
        _, _, use = os.wait4(p.pid, 0)
        with os.fdopen(r) as f:
            kb = int(f.read().split()[-1])
        cpu[name].append(use.ru_utime + use.ru_stime)
        rss[name].append(kb)
med = {name: sorted(cpu[name])[2] for name in cpu}
for name, _, _ in runs:
    print("  %-24s %7.3f s  %7d KB   (runs: %s)" % (
        name, med[name], sorted(rss[name])[2],
        " ".join("%.3f" % t for t in cpu[name])))
print("  numconv / gcc -O0 -c: %.2f (goal: at most 1)" % (med["numconv"] / med["gcc -O0 -c"]))
if other:
    print("  numconv / other numconv: %.2f" % (med["numconv"] / med["other numconv"]))
with open("median_%s" % n, "w") as f:
    f.write("%f %f\n" % (med["numconv"], med.get("other numconv", 0)))
EOF_PY
    if [ -n "$other" ]; then
        if cmp -s prog$n.vhd other/prog$n.vhd; then
            echo "  the two VHDL files are the same"
        else
            echo "  THE TWO VHDL FILES DIFFER"
        fi
    fi
done
if [ -f median_5000 ] && [ -f median_50000 ]; then
    paste median_5000 median_50000 | awk -v other="$other" '{
        printf "growth 5,000 to 50,000 operations: %.1fx (goal: within 10x)\n", $3 / $1
        if (other != "") printf "growth of the other numconv: %.1fx\n", $4 / $2 }'
fi
uptime
