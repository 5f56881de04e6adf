#!/bin/sh
# Builds scanhost (test build, no sanitizers) and bench_scanhost_fairness in
# the benchmark build folder, then runs every case of the benchmark against
# that server, or against the server program given (an older build, say):
# the others' answer times and the stop time while one client (or a crowd
# of busy ones) does what the case says.  The cases whose stall had a bound
# get windows longer than the bound, so that a server that holds everyone
# shows the whole stall.  Each case line is preceded by the machine's load
# average and followed by the goal: the slowest answer to the looking-on
# GET VERSION INFO clients within 100 ms, however many clients are busy;
# and beside it the lookers-on's own floor at that time (case "none",
# nobody attacking, run before every case): median, 99th percentile and
# slowest of all of them, so that a slow answer the machine made (the
# probes' own slowest without an attack) is told from one the server made.
#   bench/scanhost/fairness.sh [build-dir] [scanhost] [case...]
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench-scanhost}
goal_ms=100
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVO_SANITIZE=OFF -DKVO_BENCH=OFF -DSCANHOST_BENCH=ON >/dev/null
ninja -C "$build" -j3 scanhost bench_scanhost_fairness >/dev/null
server=${2:-$build/bin/scanhost}
# The figures "median M, p99 P, max X" of a part of a case line.
figures() {  # line, label
    echo "$1" | sed -n "s/.*$2[^;]*median *\([0-9.]*\), p99 *\([0-9.]*\), max *\([0-9.]*\).*/\1 \2 \3/p"
}
run() {  # window in seconds, then cases
    window=$1
    shift
    for c in "$@"; do
        floor=$("$build/bin/bench_scanhost_fairness" "$server" 3 none)
        echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
        line=$("$build/bin/bench_scanhost_fairness" "$server" "$window" "$c")
        echo "$line"
        set -- $(figures "$line" "GET VERSION alone:")
        v=${3:-0}
        set -- $(figures "$line" "others:")
        others="median $1, p99 $2, max $3 ms"
        set -- $(figures "$floor" "others:")
        echo "  others $others; the lookers-on's floor just before: median $1, p99 $2, max $3 ms"
        if awk "BEGIN { exit !($v <= $goal_ms) }"; then
            echo "  goal met: slowest GET VERSION $v ms, goal $goal_ms ms"
        else
            echo "  goal missed by $(awk "BEGIN { print $v - $goal_ms }") ms: slowest GET VERSION $v ms, goal $goal_ms ms"
        fi
    done
}
if [ $# -gt 2 ]; then
    shift 2
    run 8 "$@"
    exit 0
fi
run 8 register-2^24 register-2^26 multiple-2^26 delay-340x2000us dr-120x32kbit idle-340x4096 \
    idle-connections-1000 idle-connections-2000 add-hardware-1 add-hardware-1-configured \
    busy-8x340x4096 busy-32x340x4096 busy-64x340x4096 busy-70x340x4096 busy-100x340x4096 \
    busy-64x120x32kbit
run 20 register-2^28 peer-slow peer-stopped fuzz fuzz-configured
run 35 data-withheld data-trickled echo-unread add-hardware-6-unreachable
