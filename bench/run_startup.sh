#!/usr/bin/env bash
# The start-up of the design-library programs, side by side with an
# earlier build: runs that print no message, each a whole process.
#   hdlist       lists the example library "work" (examples/library)
#   hdclone 0    an empty copy-spec
#   hdclone 12   12 files of 8 KB into a new database library
# For each build and case: the instructions of one run (valgrind's
# callgrind, when it is installed; the same whatever the load) and the
# median wall time of RUNS runs (default 200), the two builds taking turns
# in blocks of 20 so that both meet the same load.  The load average is
# printed last.
# Usage: bench/run_startup.sh [bin-dir] [BASE-BIN-DIR] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${1:-build/bin}")
base=${2:+$(realpath "$2")}
runs=${3:-200}
for b in "$bin" ${base:+"$base"}; do
  [ -x "$b/hdlist" ] && [ -x "$b/hdclone" ] && [ -x "$b/hdnew" ] || {
    echo "build hdlist, hdclone and hdnew first: ./build.sh" >&2
    exit 1
  }
done
dir=$(mktemp -d /tmp/run_startup.XXXXXX)
trap 'rm -rf "$dir"' EXIT
cp -R "$root/examples/library/." "$dir/"
cd "$dir"
export CORVEL_OVERRIDE=$dir TARVENIX=$dir/tarvenix.ini
"$bin/hdnew" src > /dev/null
mkdir -p src/s
for k in 1 2 3; do head -c 8192 /dev/urandom > "src/s/f$k"; done
for u in 1 2 3 4; do
  for k in 1 2 3; do
    s="src/s/f$k" d="into/u$u/f$k"
    printf '%d %s 0 %d %s 2\n' ${#s} "$s" ${#d} "$d"
  done
done > spec.12
: > spec.0
"$bin/hdnew" -experimentaldb into > /dev/null

run_case() { # bin-dir case: one run, its output dropped
  case $2 in
    hdlist) "$1/hdlist" > /dev/null ;;
    clone0) "$1/hdclone" spec.0 log > /dev/null ;;
    clone12) "$1/hdclone" spec.12 log > /dev/null ;;
  esac
}
instructions() { # bin-dir case
  command -v valgrind > /dev/null || { echo -; return; }
  local cmd
  case $2 in
    hdlist) cmd=("$1/hdlist") ;;
    clone0) cmd=("$1/hdclone" spec.0 log) ;;
    clone12) cmd=("$1/hdclone" spec.12 log) ;;
  esac
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "${cmd[@]}" 2>&1 > /dev/null |
    awk '/Collected/ { print $4 }'
}
block() { # bin-dir case n: the wall time of each of n runs, microseconds
  local a b
  for ((i = 0; i < $3; i++)); do
    a=$(date +%s%N)
    run_case "$1" "$2"
    b=$(date +%s%N)
    echo $(((b - a) / 1000))
  done
}
median_ms() { sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1000 }'; }

printf '%-8s %-6s %14s %12s\n' case build instructions "median ms"
for c in hdlist clone0 clone12; do
  : > "t.after" && : > "t.base"
  for ((r = 0; r < runs; r += 20)); do
    block "$bin" "$c" 20 >> t.after
    [ -z "$base" ] || block "$base" "$c" 20 >> t.base
  done
  printf '%-8s %-6s %14s %12s\n' "$c" after "$(instructions "$bin" "$c")" "$(median_ms < t.after)"
  [ -z "$base" ] ||
    printf '%-8s %-6s %14s %12s\n' "$c" base "$(instructions "$base" "$c")" "$(median_ms < t.base)"
done
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
