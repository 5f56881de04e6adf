#!/usr/bin/env bash
# Times a whole "hdlist -l" run on generated libraries of N design units
# (default 2000 and 20000: N/2 entities, each with one architecture and
# the properties a compiler records), side by side with "ghdl --dir" on a
# GHDL library of the same N units, analysed once by ghdl beforehand.
# Usage: bench/hdlist/run.sh [hdlist-binary] [N...]
set -euo pipefail
program=$(realpath "${1:-build/bin/hdlist}")
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(2000 20000)
[ -x "$program" ] || { echo "build hdlist first: ./build.sh" >&2; exit 1; }
command -v ghdl > /dev/null || { echo "ghdl is missing (apt-get install ghdl)" >&2; exit 1; }
dir=$(mktemp -d /tmp/hdlist_bench.XXXXXX)
[ -n "${KEEP:-}" ] || trap 'rm -rf "$dir"' EXIT

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

for n in "${sizes[@]}"; do
  root=$dir/n$n
  mkdir -p "$root/work" "$root/ghdl"
  printf '[library]\nwork = %s/work\n' "$root" > "$root/tarvenix.ini"
  awk -v n="$n" 'BEGIN {
    print "m255"; print "K3"; print "cCorvel"
    for (i = 0; i < n / 2; i++) {
      printf "Eunit%d\nFsrc/units.vhd\nL%d\n31\nOV;C;10.1;obj5\nw1700000000\no-93 -work work\n", i, 2 * i + 1
      if (i > 0) printf "DEx4 work %d unit%d 0 0\n", length("unit" (i - 1)), i - 1
      printf "Artl\nFsrc/units.vhd\nL%d\nOV;C;10.1;obj5\nDEx4 work %d unit%d 0 0\n", 2 * i + 2, length("unit" i), i
    }
  }' > "$root/work/_info"
  awk -v n="$n" 'BEGIN {
    for (i = 0; i < n / 2; i++)
      printf "entity unit%d is port (a : in bit; y : out bit); end entity;\narchitecture rtl of unit%d is begin y <= a; end architecture;\n", i, i
  }' > "$root/units.vhd"
  (cd "$root/ghdl" && ghdl -a ../units.vhd)

  cd "$root"
  a=$(now_ms); "$program" -l -r -tarvenixini tarvenix.ini > hdlist.out; b=$(now_ms)
  cd "$root/ghdl"
  c=$(now_ms); ghdl --dir > ../ghdl.out; d=$(now_ms)
  printf '%6d units: hdlist -l -r %6d ms (%d lines), ghdl --dir %6d ms (%d lines)\n' \
    "$n" $((b - a)) "$(wc -l < "$root/hdlist.out")" $((d - c)) "$(wc -l < "$root/ghdl.out")"
done
