#!/usr/bin/env bash
# Times hdclone copying N files of SIZE KB (default 1000 of 64) from a plain
# library into another plain library, beside GNU cp of the same files, and
# records plain to archive and plain to database beside them.  Then, for the
# database form, ROUNDS paired rounds (default 5) of the durable floor (the
# same files written with write and fsync each, then closed: what a store
# that syncs every file pays) and of hdclone into a new database library,
# with PER files a unit (default 100); it prints each round and the median
# of the ratios.  With BASE-BIN-DIR, the hdclone there (an earlier build)
# runs in each round too, beside the other, the two in turn first, so that
# both meet the same disk and load; each is a process of its own.  The peak
# memory of each run into a database is printed, and last that of copies
# of large units (BIG_FILES files of BIG_MB MB, in the environment).
# Usage: bench/hdclone/run.sh [bin-dir] [N] [SIZE] [ROUNDS] [PER] [BASE-BIN-DIR]
set -euo pipefail
bin=$(realpath "${1:-build/bin}")
n=${2:-1000}
kb=${3:-64}
rounds=${4:-5}
per=${5:-100}
base=${6:+$(realpath "$6")}
[ -x "$bin/hdclone" ] && [ -x "$bin/hdnew" ] || { echo "build hdclone and hdnew first: ./build.sh" >&2; exit 1; }
dir=$(mktemp -d /tmp/hdclone_bench.XXXXXX)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
export CORVEL_OVERRIDE=$dir TARVENIX=$dir/tarvenix.ini
printf '[library]\n' > tarvenix.ini
"$bin/hdnew" src; "$bin/hdnew" dst; "$bin/hdnew" -archive ar; "$bin/hdnew" -experimentaldb db > /dev/null
mkdir -p cpdst
for u in $(seq 0 $(( (n - 1) / per ))); do mkdir -p src/u$u dst/u$u cpdst/u$u; done
head -c $((kb * 1024)) /dev/urandom > block
for i in $(seq 0 $((n - 1))); do cp block "src/u$((i / per))/f$i"; done
spec() { # kind-directory kind
  for i in $(seq 0 $((n - 1))); do
    s="src/u$((i / per))/f$i" d="$1/u$((i / per))/f$i"
    printf '%d %s 0 %d %s %d\n' ${#s} "$s" ${#d} "$d" "$2"
  done > "spec.$1"
}
spec dst 0; spec ar 1; spec db 2
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
sync
a=$(now_ms); for u in src/u*; do cp "$u"/* "cpdst/${u#src/}/"; done; b=$(now_ms)
printf '%5d files of %d KB: cp            %6d ms\n' "$n" "$kb" $((b - a))
for kind in dst ar db; do
  a=$(now_ms); "$bin/hdclone" "spec.$kind" "err.$kind"; b=$(now_ms)
  [ ! -s "err.$kind" ] || { cat "err.$kind" >&2; exit 1; }
  printf '%5d files of %d KB: hdclone to %-3s %6d ms\n' "$n" "$kb" "$kind" $((b - a))
done
cmp -s src/u0/f0 dst/u0/f0

# The durable floor against the database form, round by round.
floor() { # directory: the files of the copy-spec written and synced one by one
  python3 - "$1" "$n" "$per" block <<'EOF'
import os, sys, time
top, n, per, data = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), open(sys.argv[4], 'rb').read()
t = time.monotonic()
for i in range(n):
    unit = '%s/u%d' % (top, i // per)
    if i % per == 0:
        os.makedirs(unit, exist_ok=True)
    fd = os.open('%s/f%d' % (unit, i), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
    os.write(fd, data)
    os.fsync(fd)
    os.close(fd)
print(int((time.monotonic() - t) * 1000))
EOF
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# One hdclone into a new database library: its time in milliseconds; its
# peak resident memory (KB) goes to the file peak.
into_db() { # bin-dir [spec]
  rm -rf db; "$1/hdnew" -experimentaldb db > /dev/null; sync
  local a b
  a=$(now_ms); /usr/bin/time -f %M -o peak "$1/hdclone" "${2:-spec.db}" err.db; b=$(now_ms)
  [ ! -s err.db ] || { cat err.db >&2; exit 1; }
  echo $((b - a))
}
ratios=() base_ratios=() peaks=() base_peaks=()
for r in $(seq 1 "$rounds"); do
  rm -rf floor; sync
  f=$(floor floor)
  if [ -n "$base" ] && [ $((r % 2)) = 0 ]; then
    o=$(into_db "$base"); base_peaks+=("$(cat peak)"); d=$(into_db "$bin"); peaks+=("$(cat peak)")
  elif [ -n "$base" ]; then
    d=$(into_db "$bin"); peaks+=("$(cat peak)"); o=$(into_db "$base"); base_peaks+=("$(cat peak)")
  else d=$(into_db "$bin"); peaks+=("$(cat peak)"); fi
  ratio=$(awk -v d="$d" -v f="$f" 'BEGIN { printf "%.2f", d / f }')
  ratios+=("$ratio")
  line=$(printf 'round %d: floor %6d ms, hdclone to db %6d ms, ratio %s' "$r" "$f" "$d" "$ratio")
  if [ -n "$base" ]; then
    base_ratio=$(awk -v d="$o" -v f="$f" 'BEGIN { printf "%.2f", d / f }')
    base_ratios+=("$base_ratio")
    line+=$(printf '; base %6d ms, ratio %s' "$o" "$base_ratio")
  fi
  printf '%s (load %s)\n' "$line" "$(cut -d' ' -f1 /proc/loadavg)"
done
printf 'median ratio db / floor over %d rounds (%d files a unit): %s\n' "$rounds" "$per" \
  "$(printf '%s\n' "${ratios[@]}" | median)"
if [ -n "$base" ]; then
  printf 'median ratio of the base build: %s\n' "$(printf '%s\n' "${base_ratios[@]}" | median)"
fi
printf 'median peak memory of hdclone to db: %s KB\n' "$(printf '%s\n' "${peaks[@]}" | median)"
if [ -n "$base" ]; then
  printf 'median peak memory of the base build: %s KB\n' "$(printf '%s\n' "${base_peaks[@]}" | median)"
fi

# Peak memory of large units: one unit of BIG_FILES files of BIG_MB MB,
# and two units of as many whose lines interleave (default 4 of 64).
big_files=${BIG_FILES:-4} big_mb=${BIG_MB:-64}
if [ "$big_mb" -gt 0 ]; then
  head -c $((big_mb << 20)) /dev/urandom > src/big
  for i in $(seq 1 "$big_files"); do
    printf '7 src/big 0 %d db/one/f%d 2\n' $((9 + ${#i})) "$i"
  done > spec.one
  for i in $(seq 1 "$big_files"); do
    printf '7 src/big 0 %d db/a/f%d 2\n7 src/big 0 %d db/b/f%d 2\n' \
      $((7 + ${#i})) "$i" $((7 + ${#i})) "$i"
  done > spec.two
  for case in one two; do
    for b in "$bin" ${base:+"$base"}; do
      t=$(into_db "$b" "spec.$case")
      printf '%s (%s): %d ms, peak %d KB\n' "$case" "$b" "$t" "$(cat peak)"
    done
  done
fi
