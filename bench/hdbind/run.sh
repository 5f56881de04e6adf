#!/usr/bin/env bash
# hdbind listing a configuration file of 10,000 and of 100,000 mappings
# (whole process, median of 3 runs), beside reading the same file with cat
# as the floor.  Usage: bench/hdbind/run.sh [build-dir]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir lib

median() { sort -n | sed -n 2p; }
timed() { # prints the wall seconds of one run of the command
  local s e
  s=$(date +%s.%N); "$@" > /dev/null 2>&1 || true; e=$(date +%s.%N)
  awk -v s="$s" -v e="$e" 'BEGIN { print e - s }'
}

printf '| mappings | hdbind (list all) | cat (floor) |\n|---|---|---|\n'
for n in 10000 100000; do
  { echo "[library]"; for ((i = 0; i < n; i++)); do echo "lib$i = ./lib"; done; } > tarvenix.ini
  export TARVENIX="$work/tarvenix.ini" CORVEL_OVERRIDE="$build"
  h=$(for r in 1 2 3; do timed "$build/bin/hdbind"; done | median)
  c=$(for r in 1 2 3; do timed cat tarvenix.ini; done | median)
  printf '| %d | %.3f s | %.3f s |\n' "$n" "$h" "$c"
done
