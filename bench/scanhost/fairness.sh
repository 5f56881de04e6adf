#!/bin/sh
# Builds scanhost (test build, no sanitizers) and bench_scanhost_fairness in
# the benchmark build folder, then runs every case of the benchmark against
# that server, or against the server program given (an older build, say):
# the others' answer times and the stop time while one client (or a crowd
# of busy ones) does what the case says.  The cases whose stall had a bound
# get windows longer than the bound, so that a server that holds everyone
# shows the whole stall.  Each case line is preceded by the machine's load
# average and followed by the goal: the slowest answer to the looking-on
# GET VERSION INFO clients within 100 ms, however many clients are busy.
#   bench/scanhost/fairness.sh [build-dir] [scanhost]
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench-scanhost}
goal_ms=100
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVO_SANITIZE=OFF -DKVO_BENCH=OFF -DSCANHOST_BENCH=ON >/dev/null
ninja -C "$build" -j3 scanhost bench_scanhost_fairness >/dev/null
server=${2:-$build/bin/scanhost}
run() {  # window in seconds, then cases
    window=$1
    shift
    for c in "$@"; do
        echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
        "$build/bin/bench_scanhost_fairness" "$server" "$window" "$c" |
            awk -v goal="$goal_ms" '{ print }
                match($0, /GET VERSION alone: [^;]*max +[0-9.]+ ms/) {
                    n = split(substr($0, RSTART, RLENGTH), f, " ")
                    v = f[n - 1]
                    if (v + 0 <= goal) print "  goal met: slowest " v " ms, goal " goal " ms"
                    else print "  goal missed by " v - goal " ms: slowest " v " ms, goal " goal " ms"
                }'
    done
}
run 8 register-2^24 register-2^26 multiple-2^26 delay-340x2000us dr-120x32kbit idle-340x4096 \
    idle-connections-1000 idle-connections-2000 add-hardware-1 \
    busy-8x340x4096 busy-32x340x4096 busy-64x340x4096 busy-70x340x4096 busy-64x120x32kbit
run 20 register-2^28 peer-slow peer-stopped
run 35 data-withheld data-trickled echo-unread add-hardware-6-unreachable
