#!/usr/bin/env bash
# Makes a VCD dump of about 100 MB with iverilog and converts it with
# hdtrace and with GTKWave's vcd2fst, printing wall time and peak memory of
# each. Usage: bench/tvlconv/run.sh [build-dir]   (default: build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
iverilog -o tb_big.vvp "$here/tb_big.v"
vvp -n tb_big.vvp >/dev/null
echo "input: $(du -m big.vcd | cut -f1) MB, $(grep -c '^\$var' big.vcd) variables, $(grep -c '^#' big.vcd) time steps"
measure() {
  local name="$1"; shift
  /usr/bin/time -f "$name: %e s wall, %M KB peak" "$@" >/dev/null 2>time.txt || { cat time.txt; exit 1; }
  tail -1 time.txt
}
measure hdtrace "$build/bin/hdtrace" big.vcd big.tvl
measure vcd2fst vcd2fst big.vcd big.fst
echo "output: hdtrace $(du -m big.tvl | cut -f1) MB, vcd2fst $(du -m big.fst | cut -f1) MB"
