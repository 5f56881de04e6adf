#!/usr/bin/env bash
# Times the start-up of the message system as a whole process against a
# bare tclsh, N runs each (default 100), in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
n="${1:-100}"
program=${BUILD_DIR:-build}/bin/bench_msg_startup
[ -x "$program" ] || { echo "build first: ./build.sh" >&2; exit 1; }

elapsed() { # command..., prints mean milliseconds of n runs
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < n; i++)); do "$@" >/dev/null; done
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" -v n="$n" 'BEGIN { printf "%.3f", (b - a) / n / 1e6 }'
}
tclsh_run() { echo exit | tclsh8.6; }

ours=$(elapsed "$program")
theirs=$(elapsed tclsh_run)
echo "message system start-up: $ours ms a run"
echo "echo exit | tclsh8.6:    $theirs ms a run"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio: %.2f\n", a / b }'
