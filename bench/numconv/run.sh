#!/bin/sh
# Times numconv on generated programs of 5,000 and 50,000 operations beside
# gcc on the same files, each run its own process, the median of three.
# Goal: 50,000 operations within 12x of 5,000, and numconv not slower than
# gcc -O0 -c at either size.  The floor is writing numconv's output file
# once more (cp).  Use a plain build: ./build.sh, then
# bench/numconv/run.sh [build-dir].
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
numconv=$build/bin/numconv
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

# median wall seconds of three runs of the command, and its peak KB
median() {
    python3 - "$@" <<'EOF_PY'
import resource, subprocess, sys, time
runs = []
for _ in range(3):
    start = time.perf_counter()
    subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    runs.append(time.perf_counter() - start)
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print("%.3f %d" % (sorted(runs)[1], peak))
EOF_PY
}

for n in 5000 50000; do
    python3 "$here/gen.py" $n > prog$n.c
    set -- $(median "$numconv" prog$n.c)
    nc=$1
    printf 'operations %s (%s lines, %s instances written)\n' $n \
        "$(wc -l < prog$n.c)" "$(grep -c '^  cmp' prog$n.vhd)"
    printf '  numconv            %s s  %s KB\n' $1 $2
    set -- $(median gcc -w -fsyntax-only prog$n.c)
    printf '  gcc -fsyntax-only  %s s  %s KB\n' $1 $2
    set -- $(median gcc -w -O0 -c prog$n.c -o prog$n.o)
    gcc=$1
    printf '  gcc -O0 -c         %s s  %s KB\n' $1 $2
    set -- $(median cp prog$n.vhd copy.vhd)
    printf '  floor: cp of the %s-byte output  %s s\n' "$(wc -c < prog$n.vhd)" $1
    awk -v a="$nc" -v b="$gcc" 'BEGIN { printf "  numconv / gcc -O0 -c: %.2f (goal: at most 1)\n", a / b }'
    eval "nc_$n=$nc"
done
awk -v a="$nc_5000" -v b="$nc_50000" \
    'BEGIN { printf "growth 5,000 to 50,000 operations: %.1fx (goal: within 12x)\n", b / a }'
