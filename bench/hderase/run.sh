#!/usr/bin/env bash
# Times hderase -all of a plain-file library of N units (default 10,000;
# each an entity directory with a primary and an architecture file) beside
# GNU rm -rf of a copy of the same tree, and hderase of one unit of such a
# library (the catalogue of N units read and written back).  Median of 3.
# Usage: bench/hderase/run.sh [bin-dir] [N]
set -euo pipefail
bin=$(realpath "${1:-build/bin}")
n=${2:-10000}
[ -x "$bin/hderase" ] && [ -x "$bin/hdnew" ] || { echo "build hderase and hdnew first: ./build.sh" >&2; exit 1; }
dir=$(mktemp -d /tmp/hderase_bench.XXXXXX)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
export CORVEL_OVERRIDE=$dir TARVENIX=$dir/tarvenix.ini
printf '[library]\n' > tarvenix.ini
"$bin/hdnew" model
awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) printf "Eu%d\nFsrc/u%d.vhd\nArtl\n", i, i }' >> model/_info
(cd model && awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) print "u" i }' | xargs mkdir)
for f in _primary.dat rtl.dat; do
  (cd model && awk -v n="$n" -v f="$f" 'BEGIN { for (i = 0; i < n; i++) print "u" i "/" f }' | xargs touch)
done
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
rm_t=() all_t=() one_t=()
for run in 1 2 3; do
  cp -a model copy; cp -a model work; sync
  a=$(now_ms); rm -rf copy; b=$(now_ms); rm_t+=($((b - a)))
  a=$(now_ms); "$bin/hderase" -all > /dev/null; b=$(now_ms); all_t+=($((b - a)))
  [ ! -e work ] || { echo "hderase -all left work behind" >&2; exit 1; }
  cp -a model work; sync
  a=$(now_ms); "$bin/hderase" u5000 > /dev/null; b=$(now_ms); one_t+=($((b - a)))
  ! grep -qx 'Eu5000' work/_info || { echo "u5000 still listed" >&2; exit 1; }
  rm -rf work
done
printf '%6d units: rm -rf          %6d ms\n' "$n" "$(median "${rm_t[@]}")"
printf '%6d units: hderase -all    %6d ms\n' "$n" "$(median "${all_t[@]}")"
printf '%6d units: hderase one unit %5d ms\n' "$n" "$(median "${one_t[@]}")"
