#!/bin/sh
# Writes the example low-pass core with tapemit and runs its generated test
# bench under iverilog with the cell models the project's tests use.  The
# bench feeds an impulse, so the core's results must be its taps.
#   usage: examples/tapemit/run.sh [output-dir]   (default: a new folder in /tmp)
# TAPEMIT names another build or installation of the program (default
# build/bin/tapemit); the cell models are those beside it, in
# <bin>/../share/corvel/tapemit/cells.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tapemit=${TAPEMIT:-$root/build/bin/tapemit}
if ! command -v "$tapemit" > /dev/null; then
    echo "tapemit example: no program $tapemit (TAPEMIT names another)" >&2
    exit 1
fi
# A link to the program (a PATH folder of links) leads to its installation.
program=$(readlink -f "$(command -v "$tapemit")")
cells=$(dirname "$program")/../share/corvel/tapemit/cells
if [ ! -d "$cells" ]; then
    echo "tapemit example: no cell models beside $program (looked in $cells)" >&2
    exit 1
fi
out=${1:-$(mktemp -d /tmp/tapemit_example.XXXXXX)}

mkdir -p "$out"
cp "$here/lp_silent_param.txt" "$here/lp_coef_int.txt" "$out/"
"$tapemit" "$out/" lp.txt
cd "$out"
# The whole cell library compiles as one, whatever the core.
iverilog -g2005 -s tb_lp -o lp_sim "$cells"/*.v lp_st*.v lp.v tb_lp.v 2> lp_compile.log \
    || { cat lp_compile.log >&2; exit 1; }
# A parameter or instance the netlist sets and the cells do not have
# leaves a cell's default in place: the results would mean nothing.
if grep ' not found' lp_compile.log >&2; then
    echo "tapemit example: the netlist sets what the cells do not have" >&2
    exit 1
fi
vvp -n lp_sim > lp_sim.log

# The results from the first non-zero one, as many as there are taps.
taps=$(tr -s ' \t\n' '\n' < lp_coef_int.txt | grep -v '^$' | tr '\n' ' ')
got=$(awk -v n="$(echo $taps | wc -w)" '$1 != 0 { on = 1 } on && k < n { printf "%s ", $1; k++ }' lp_result.txt)
if [ "$got" = "$taps" ]; then
    echo "tapemit example: the impulse response in $out/lp_result.txt is the taps: $taps"
else
    echo "tapemit example: the impulse response is \"$got\", not the taps \"$taps\"" >&2
    exit 1
fi
