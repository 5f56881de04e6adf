#!/usr/bin/env bash
# Times tapemit's design stage (16 generated sets of 1023 taps) beside
# numpy computing the same O(N*G) inverse-transform sums as one matrix
# product per set.  Usage: bench/tapemit/run_design.sh [build-dir]
set -euo pipefail
build="${1:-build}"
here="$(cd "$(dirname "$0")" && pwd)"
exe="$(cd "$build" && pwd)/bin/tapemit"
[ -x "$exe" ] || { echo "no $exe: run ./build.sh first" >&2; exit 1; }
/usr/bin/python3 -c 'import numpy' 2>/dev/null || {
  echo "installing python3-numpy" >&2
  apt-get install -y --no-install-recommends python3-numpy >/dev/null
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
{
  echo "blank_gen : GEN"
  echo "coef_bit_width : 16"
  for i in $(seq 1 16); do
    echo "---new_set---"
    echo "flt_type : LPF"
    echo "win_type : HAM"
    echo "fc1 : $((500000 + i * 100000))"
    echo "length : 1023"
    echo "---end_set---"
  done
} > "$work/big_silent_param.txt"

start=$(date +%s.%N)
(cd "$work" && "$exe" "" big.txt >/dev/null)
end=$(date +%s.%N)
echo "tapemit: $(echo "$end - $start" | bc) s for 16 sets of 1023 taps"
/usr/bin/python3 "$here/numpy_design.py"
