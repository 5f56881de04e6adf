#!/usr/bin/env bash
# Makes VCD dumps of four shapes (three with iverilog, one written
# directly), and flat dumps of 10^5 and 10^6 variables in one scope
# (gen_flat.py: one-bit wires, a gathered integer array, time
# elements), and converts each with hdtrace and with GTKWave's vcd2fst,
# as whole processes, three runs each: prints the median wall time, the
# processor time (user + system) of that run, the peak memory and the
# output size of both, and the time of cat to /dev/null as the reading
# floor.  On a shared machine the processor time is the steadier figure.
# Usage: bench/tvlconv/run.sh [build-dir] [cpu-list] [shapes]
#   (defaults: build, 2, "all"; shapes "dumps" or "flat" runs one set)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
cpus="${2:-2}"
shapes="${3:-all}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

dumps=()
if [ "$shapes" != flat ]; then
  for t in big long wide; do
    iverilog -o "tb_$t.vvp" "$here/tb_$t.v"
    vvp -n "tb_$t.vvp" >/dev/null
  done
  # 4,000,000 time lines and no value changes.
  awk 'BEGIN { print "$timescale 1ns $end\n$scope module t $end\n$var wire 1 ! a $end";
               print "$upscope $end\n$enddefinitions $end";
               for (i = 0; i < 4000000; i++) print "#" i }' > empty.vcd
  dumps+=(big long wide empty)
fi
if [ "$shapes" != dumps ]; then
  for shape in wires mem time; do
    for n in 100000 1000000; do
      python3 "$here/gen_flat.py" "$shape" "$n" > "$shape-$n.vcd"
      dumps+=("$shape-$n")
    done
  done
fi

# Median of three runs: "wall-seconds cpu-seconds KB" of one program on
# one dump; the
# output file named first ("-" for none) is removed before each run.
measure() {
  local out="$1"; shift
  local runs=()
  for _ in 1 2 3; do
    if [ "$out" != - ]; then rm -f "$out"; fi
    /usr/bin/time -f "%e %U %S %M" -o time.txt taskset -c "$cpus" "$@" >/dev/null 2>err.txt \
      || { cat err.txt; exit 1; }
    runs+=("$(awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' time.txt)")
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 2p
}

printf '%-12s %5s %6s | %7s %6s %7s %7s | %7s %6s %7s %7s | %10s\n' dump MB "cat s" \
  hdtrace cpu KB "log MB" vcd2fst cpu KB "fst MB" "ratio cpu"
for d in "${dumps[@]}"; do
  vcd="$d.vcd"
  mb=$(( $(stat -c %s "$vcd") / 1000000 ))
  cat_s=$(measure - cat "$vcd" | cut -d' ' -f1)
  read -r hs hc hk < <(measure "$d.tvl" "$build/bin/hdtrace" "$vcd" "$d.tvl")
  read -r fs fc fk < <(measure "$d.fst" vcd2fst "$vcd" "$d.fst")
  printf '%-12s %5s %6s | %7s %6s %7s %7.1f | %7s %6s %7s %7.1f | %10.2f\n' "$d" "$mb" "$cat_s" \
    "$hs" "$hc" "$hk" "$(echo "$(stat -c %s "$d.tvl") / 1000000" | bc -l)" \
    "$fs" "$fc" "$fk" "$(echo "$(stat -c %s "$d.fst") / 1000000" | bc -l)" \
    "$(echo "$hc / $fc" | bc -l)"
done
if [ "$shapes" != flat ]; then
  echo "variables: big $(grep -c '^\$var' big.vcd), long $(grep -c '^\$var' long.vcd), wide $(grep -c '^\$var' wide.vcd)"
fi
