#!/usr/bin/env bash
# Times a whole hdrules run on generated libraries of N units (default
# 2000 and 20000): every unit has a source file and depends on up to three
# earlier units, one in ten on a unit of a second library.
# Usage: bench/hdrules/run.sh [hdrules-binary] [N...]
set -euo pipefail
program=$(realpath "${1:-build/bin/hdrules}")
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(2000 20000)
[ -x "$program" ] || { echo "build hdrules first: ./build.sh" >&2; exit 1; }
dir=$(mktemp -d /tmp/hdrules_bench.XXXXXX)
trap 'rm -rf "$dir"' EXIT

make_library() { # n: writes $dir/n$n/{work,other}/_info
  local n=$1 root=$dir/n$1
  mkdir -p "$root/work" "$root/other"
  printf '[library]\nwork = %s/work\nother = %s/other\n' "$root" "$root" > "$root/tarvenix.ini"
  awk -v n="$n" 'BEGIN {
    print "m255"; print "K3"
    for (i = 0; i < n; i++) {
      printf "Eunit%d\nFsrc/unit%d.vhd\n31\n", i, i
      for (k = 1; k <= 3; k++) if (i - k * 7 >= 0) {
        name = "unit" (i - k * 7)
        printf "DEx4 work %d %s 0 0\n", length(name), name
      }
      if (i % 10 == 0) { name = "lib" (i % 50); printf "DEx5 other %d %s 0 0\n", length(name), name }
      printf "Artl\nFsrc/unit%d.vhd\n31\n", i
    }
  }' > "$root/work/_info"
  awk 'BEGIN { print "m255"; print "K3"; for (i = 0; i < 50; i++) printf "Elib%d\nFsrc/lib%d.vhd\n", i, i }' \
    > "$root/other/_info"
}

for n in "${sizes[@]}"; do
  make_library "$n"
  cd "$dir/n$n"
  start=$(date +%s%N)
  "$program" -tarvenixini tarvenix.ini > out.mk
  end=$(date +%s%N)
  awk -v n="$n" -v a="$start" -v b="$end" -v l="$(wc -l < out.mk)" \
    'BEGIN { printf "%6d units: %8.1f ms, %d makefile lines\n", n, (b - a) / 1e6, l }'
done
