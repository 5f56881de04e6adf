#!/bin/sh
# Times numconv on generated programs of 1,000 and 10,000 statements beside
# gcc on the same files.  Use a plain build: ./build.sh, then
# bench/numconv/run.sh [build-dir].
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
numconv=$build/bin/numconv
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
t() { /usr/bin/time -f "%e s %M KB" "$@" > /dev/null 2> time.txt || true; tail -1 time.txt; }
for n in 1000 10000; do
    python3 "$here/gen.py" $n > prog$n.c
    printf 'statements %s\n' $n
    printf '  numconv            %s\n' "$(t "$numconv" prog$n.c)"
    printf '  gcc -fsyntax-only  %s\n' "$(t gcc -w -fsyntax-only prog$n.c)"
    printf '  gcc -O0 -c         %s\n' "$(t gcc -w -O0 -c prog$n.c -o prog$n.o)"
    printf '  instances          %s\n' "$(grep -c '^  cmp' prog$n.vhd)"
done
