#!/usr/bin/env bash
# Times one aid run on a generated testcase of N units (default 2000), each
# compiled by its own command from its own source file and depending on
# the unit before it, beside GNU tar -cf of the same sources.
# Usage: bench/aid/run.sh [aid-binary] [N]
set -euo pipefail
program=$(realpath "${1:-build/bin/aid}")
n=${2:-2000}
[ -x "$program" ] || { echo "build aid first: ./build.sh" >&2; exit 1; }
dir=$(mktemp -d /tmp/aid_bench.XXXXXX)
[ -n "${KEEP:-}" ] || trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/src" "$dir/work" "$dir/run"
printf '[library]\nwork = %s/work\n' "$dir" > "$dir/tarvenix.ini"
for i in $(seq 0 $((n - 1))); do
  printf 'entity unit%d is end entity;\narchitecture rtl of unit%d is begin end architecture;\n' "$i" "$i" \
    > "$dir/src/unit$i.vhd"
done
awk -v n="$n" -v src="$dir/src" 'BEGIN {
  print "m255"; print "K3"; print "d" src
  for (i = 0; i < n; i++) {
    printf "Eunit%d\nFunit%d.vhd\n!s90 -work|work|-93|unit%d.vhd|\n!s107 unit%d.vhd|\n!s108 %d.5\n", i, i, i, i, 1000 + i
    if (i > 0) printf "DEx4 work %d unit%d 0 0\n", length("unit" (i - 1)), i - 1
  }
}' > "$dir/work/_info"
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
cd "$dir/run"
a=$(now_ms); CORVEL_OVERRIDE=$dir TARVENIX=$dir/tarvenix.ini "$program" work; b=$(now_ms)
c=$(now_ms); tar -cf ../src.tar -C "$dir" src; d=$(now_ms)
printf '%5d units: aid %6d ms (%d script lines), tar -cf %6d ms\n' "$n" $((b - a)) \
  "$(wc -l < "aid_out/src_root${dir}/run/run.scr")" $((d - c))
