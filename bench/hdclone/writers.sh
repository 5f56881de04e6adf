#!/usr/bin/env bash
# WRITERS hdclone runs copying into one library database at once, against
# the same runs one after the other: each writer copies UNITS units of
# FILES files of KB KB from a plain library into the database (units of
# its own).  Each round makes a new database for each side, runs the two
# sides in turn first, and prints both wall times, their ratio (at once /
# one after the other) and the load average; last the medians and ranges.
# Beside them, the floor: the same writers copying into plain libraries (no
# lock to share, a sync a file), at once and one after the other, and their
# ratio, the best that sharing the machine lets any store reach.  With
# BASE-BIN-DIR, the hdclone there (an earlier build) runs both sides too,
# each round, so that both builds meet the same disk and load.  Every
# run's log must stay empty.
# (What the writers say while they wait for one another goes to said.W.)
# Usage: bench/hdclone/writers.sh [bin-dir] [WRITERS] [UNITS] [FILES] [KB] [ROUNDS] [BASE-BIN-DIR]
set -euo pipefail
bin=$(realpath "${1:-build/bin}")
writers=${2:-28}
units=${3:-4}
files=${4:-3}
kb=${5:-8}
rounds=${6:-5}
base=${7:+$(realpath "$7")}
[ -x "$bin/hdclone" ] && [ -x "$bin/hdnew" ] || { echo "build hdclone and hdnew first: ./build.sh" >&2; exit 1; }
dir=$(mktemp -d /tmp/hdclone_writers.XXXXXX)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
export CORVEL_OVERRIDE=$dir TARVENIX=$dir/tarvenix.ini
printf '[library]\n' > tarvenix.ini
"$bin/hdnew" src
mkdir -p src/s
for k in $(seq 1 "$files"); do head -c $((kb * 1024)) /dev/urandom > "src/s/f$k"; done
# spec.W.KIND: writer W's lines into the library "into" (kind 0 or 2).
for w in $(seq 1 "$writers"); do
  for kind in 0 2; do
    for u in $(seq 1 "$units"); do
      for k in $(seq 1 "$files"); do
        s="src/s/f$k" d="into/w${w}u$u/f$k"
        printf '%d %s 0 %d %s %d\n' ${#s} "$s" ${#d} "$d" "$kind"
      done
    done > "spec.$w.$kind"
  done
done
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
fresh() { # kind: a new library "into"
  rm -rf into
  if [ "$1" = 2 ]; then "$bin/hdnew" -experimentaldb into > /dev/null; else "$bin/hdnew" into > /dev/null; fi
  sync
}
check() { # the logs of the last side
  for w in $(seq 1 "$writers"); do
    [ ! -s "err.$w" ] || { cat "err.$w" >&2; exit 1; }
  done
}
serial() { # bin-dir kind: milliseconds
  fresh "$2"
  local a b
  a=$(now_ms)
  for w in $(seq 1 "$writers"); do "$1/hdclone" "spec.$w.$2" "err.$w" > "said.$w"; done
  b=$(now_ms); check; echo $((b - a))
}
at_once() { # bin-dir kind: milliseconds
  fresh "$2"
  local a b pids=()
  a=$(now_ms)
  for w in $(seq 1 "$writers"); do "$1/hdclone" "spec.$w.$2" "err.$w" > "said.$w" & pids+=($!); done
  for p in "${pids[@]}"; do wait "$p"; done
  b=$(now_ms); check; echo $((b - a))
}
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%s (%s to %s)\n", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ratios=() base_ratios=() floors=()
for r in $(seq 1 "$rounds"); do
  sides=("$bin")
  [ -z "$base" ] || sides+=("$base")
  out=()
  for b in "${sides[@]}"; do
    if [ $((r % 2)) = 1 ]; then c=$(at_once "$b" 2); s=$(serial "$b" 2)
    else s=$(serial "$b" 2); c=$(at_once "$b" 2); fi
    out+=("$s" "$c")
  done
  if [ $((r % 2)) = 1 ]; then p=$(at_once "$bin" 0); q=$(serial "$bin" 0)
  else q=$(serial "$bin" 0); p=$(at_once "$bin" 0); fi
  floors+=("$(ratio "$p" "$q")")
  ratios+=("$(ratio "${out[1]}" "${out[0]}")")
  line=$(printf 'round %d: one after the other %6d ms, at once %6d ms, ratio %s; plain %6d / %6d ms, ratio %s' \
    "$r" "${out[0]}" "${out[1]}" "${ratios[-1]}" "$q" "$p" "${floors[-1]}")
  if [ -n "$base" ]; then
    base_ratios+=("$(ratio "${out[3]}" "${out[2]}")")
    line+=$(printf '; base %6d / %6d ms, ratio %s' "${out[2]}" "${out[3]}" "${base_ratios[-1]}")
  fi
  printf '%s (load %s)\n' "$line" "$(cut -d' ' -f1 /proc/loadavg)"
done
printf 'median ratio at once / one after the other, %d writers of %d units of %d files of %d KB: %s\n' \
  "$writers" "$units" "$files" "$kb" "$(printf '%s\n' "${ratios[@]}" | median)"
[ -z "$base" ] || printf 'median ratio of the base build: %s\n' "$(printf '%s\n' "${base_ratios[@]}" | median)"
printf 'median ratio of the plain floor: %s\n' "$(printf '%s\n' "${floors[@]}" | median)"
