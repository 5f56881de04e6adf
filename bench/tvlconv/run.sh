#!/usr/bin/env bash
# Makes VCD dumps of four shapes (three with iverilog, one written
# directly), flat dumps of 10^5 and 10^6 variables in one scope
# (gen_flat.py: one-bit wires, a gathered integer array, time
# elements, vectors of 2 to 64 bits) and a deep one of 10^5 small scopes
# (gen_deep.py), one of 50,000 net vectors in 100 scopes that all change
# at every one of 20 steps (gen_nets.py), and converts each with hdtrace
# and with GTKWave's vcd2fst,
# and with an earlier hdtrace when one is named, as whole processes, one
# after the other in each round, RUNS rounds (default 5): prints the
# medians of the processor time (user + system) and of the peak memory
# of each, the spread of the processor times (lowest-highest), the output sizes, and the time of cat to /dev/null as the
# reading floor.  On a shared machine the processor time is the steadier
# figure.
# Usage: bench/tvlconv/run.sh [build-dir] [cpu-list] [shapes] [before-hdtrace]
#   (defaults: build, 2, "all", none; shapes "dumps", "flat", "deep", "nets", or
#   a list of dump names such as "wires-100000 mem-1000000")
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
cpus="${2:-2}"
shapes="${3:-all}"
before="${4:-}"
if [ -n "$before" ]; then before="$(cd "$(dirname "$before")" && pwd)/$(basename "$before")"; fi
runs="${RUNS:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

uptime
dumps=()
want() { [ "$shapes" = all ] || [ "$shapes" = "$1" ] || [[ " $shapes " == *" $2 "* ]]; }
if want dumps big || want dumps long || want dumps wide || want dumps empty; then
  for t in big long wide; do
    want dumps "$t" || continue
    iverilog -o "tb_$t.vvp" "$here/tb_$t.v"
    vvp -n "tb_$t.vvp" >/dev/null
    dumps+=("$t")
  done
  # 4,000,000 time lines and no value changes.
  if want dumps empty; then
    awk 'BEGIN { print "$timescale 1ns $end\n$scope module t $end\n$var wire 1 ! a $end";
                 print "$upscope $end\n$enddefinitions $end";
                 for (i = 0; i < 4000000; i++) print "#" i }' > empty.vcd
    dumps+=(empty)
  fi
fi
for shape in wires mem time vectors; do
  for n in 100000 1000000; do
    want flat "$shape-$n" || continue
    python3 "$here/gen_flat.py" "$shape" "$n" > "$shape-$n.vcd"
    dumps+=("$shape-$n")
  done
done
if want deep deep-100000; then
  python3 "$here/gen_deep.py" 100000 > deep-100000.vcd
  dumps+=(deep-100000)
fi
if want nets nets-50000; then
  python3 "$here/gen_nets.py" 50000 > nets-50000.vcd
  dumps+=(nets-50000)
fi

# One run of a program on a dump: "cpu-seconds KB" into the file named
# first; the output file named second ("-" for none) is removed before.
once() {
  local into="$1" out="$2"; shift 2
  if [ "$out" != - ]; then rm -f "$out"; fi
  /usr/bin/time -f "%U %S %M" -o time.txt taskset -c "$cpus" "$@" >/dev/null 2>err.txt \
    || { cat err.txt; exit 1; }
  awk '{ printf "%.2f %s\n", $1 + $2, $3 }' time.txt >> "$into"
}
# The median of column $2 of file $1.
median() { sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'; }
# The lowest and highest processor time of file $1.
spread() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[1] "-" v[NR] }'; }

printf '%-15s %5s %5s | %-14s | %-14s | %-14s | %5s %5s | %6s %6s | %s\n' dump MB cat \
  "before cpu/KB" "hdtrace cpu/KB" "vcd2fst cpu/KB" "h/f" "b/f" "log MB" "fst MB" \
  "spread before / hdtrace / vcd2fst"
for d in "${dumps[@]}"; do
  vcd="$d.vcd"
  rm -f cat.r before.r new.r fst.r
  for _ in $(seq "$runs"); do
    once cat.r - cat "$vcd"
    if [ -n "$before" ]; then once before.r "$d.old.tvl" "$before" "$vcd" "$d.old.tvl"; fi
    once new.r "$d.tvl" "$build/bin/hdtrace" "$vcd" "$d.tvl"
    once fst.r "$d.fst" vcd2fst "$vcd" "$d.fst"
  done
  if [ -n "$before" ] && ! cmp -s "$d.old.tvl" "$d.tvl"; then echo "$d: the logs differ"; fi
  bc_=$(median cat.r 1)
  nc=$(median new.r 1); nk=$(median new.r 2); fc=$(median fst.r 1); fk=$(median fst.r 2)
  bcol="-"; bratio="-"
  if [ -n "$before" ]; then
    bcpu=$(median before.r 1); bcol="$bcpu/$(median before.r 2)"
    bratio=$(echo "$bcpu / $fc" | bc -l | xargs printf '%.2f')
  fi
  bspread="-"
  if [ -n "$before" ]; then bspread=$(spread before.r); fi
  printf '%-15s %5s %5s | %-14s | %-14s | %-14s | %5.2f %5s | %6.1f %6.1f | %s / %s / %s\n' "$d" \
    $(( $(stat -c %s "$vcd") / 1000000 )) "$bc_" "$bcol" "$nc/$nk" "$fc/$fk" \
    "$(echo "$nc / $fc" | bc -l)" "$bratio" \
    "$(echo "$(stat -c %s "$d.tvl") / 1000000" | bc -l)" \
    "$(echo "$(stat -c %s "$d.fst") / 1000000" | bc -l)" \
    "$bspread" "$(spread new.r)" "$(spread fst.r)"
done
uptime
