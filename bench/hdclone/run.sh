#!/usr/bin/env bash
# Times hdclone copying N files of 64 KB (default 1000) from a plain
# library into another plain library, beside GNU cp of the same files, and
# records plain to archive and plain to database beside them.
# Usage: bench/hdclone/run.sh [bin-dir] [N]
set -euo pipefail
bin=$(realpath "${1:-build/bin}")
n=${2:-1000}
[ -x "$bin/hdclone" ] && [ -x "$bin/hdnew" ] || { echo "build hdclone and hdnew first: ./build.sh" >&2; exit 1; }
dir=$(mktemp -d /tmp/hdclone_bench.XXXXXX)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
export CORVEL_OVERRIDE=$dir TARVENIX=$dir/tarvenix.ini
printf '[library]\n' > tarvenix.ini
"$bin/hdnew" src; "$bin/hdnew" dst; "$bin/hdnew" -archive ar; "$bin/hdnew" -experimentaldb db > /dev/null
mkdir -p cpdst
for u in $(seq 0 $(( (n - 1) / 100 ))); do mkdir -p src/u$u dst/u$u cpdst/u$u; done
head -c 65536 /dev/urandom > block
for i in $(seq 0 $((n - 1))); do cp block "src/u$((i / 100))/f$i"; done
spec() { # kind-directory kind
  for i in $(seq 0 $((n - 1))); do
    s="src/u$((i / 100))/f$i" d="$1/u$((i / 100))/f$i"
    printf '%d %s 0 %d %s %d\n' ${#s} "$s" ${#d} "$d" "$2"
  done > "spec.$1"
}
spec dst 0; spec ar 1; spec db 2
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
sync
a=$(now_ms); for u in src/u*; do cp "$u"/* "cpdst/${u#src/}/"; done; b=$(now_ms)
printf '%5d files of 64 KB: cp            %6d ms\n' "$n" $((b - a))
for kind in dst ar db; do
  a=$(now_ms); "$bin/hdclone" "spec.$kind" "err.$kind"; b=$(now_ms)
  [ ! -s "err.$kind" ] || { cat "err.$kind" >&2; exit 1; }
  printf '%5d files of 64 KB: hdclone to %-3s %6d ms\n' "$n" "$kind" $((b - a))
done
cmp -s src/u0/f0 dst/u0/f0
