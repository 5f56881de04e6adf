#!/bin/sh
# Small batches, scanhost against openocd on the same TAP model: 2,000
# batches of [IR (IDCODE) + 32-bit DR read] on the device nearest TDO of a
# two-device chain, each waiting for its word, ROUNDS times on each side,
# the sides taking turns (odd rounds openocd first).  openocd runs them as
# Tcl (irscan, drscan) over its bit-bang adapter against
# `scanhost_sim_peer --remote-bitbang`; scanhost's client (bench_scanhost
# batches) through the server and the simulated cable against the peer in
# the simulated chain's protocol.  Beside them, in every round: the floor
# of each wire protocol (the batch's clocks sent straight to the peer by a
# client that only encodes them and waits for the answers), of a plain
# loopback round trip (64 bytes through socat), and the two-connection
# floor: a 64-byte request from the client to a relay in the server's
# place (bench_scanhost_wire relay, plain sockets), which runs the batch's
# clocks against the same peer and answers, so that the batch crosses the
# two connections a scanhost batch crosses with nothing but the wire's
# work done.  The goal: scanhost's median batch within 1.25 times that
# floor's, and scanhost ahead of openocd in every round (the floor's own
# rounds ahead of openocd are counted beside it: what no server that
# crosses two connections can better).  Every process is pinned (the
# server, openocd, socat and the relay on one core, the peers on a second,
# the clients on a third) and each side's processor time is taken from the
# scheduler's count.
# With BEFORE=program in the environment, that server (an older build)
# runs the same batches in every round too, with a peer of its own; CORES,
# PIN and PRIO (below) change where and how the processes are scheduled.
#   bench/scanhost/batches.sh [build-dir] [rounds] [scanhost]
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/scanhost/common.sh"
build=${1:-$root/build-bench-scanhost}
rounds=${2:-31}
count=2000
command -v socat >/dev/null || { apt-get update && apt-get install -y socat; }
command -v openocd >/dev/null || { apt-get update && apt-get install -y openocd; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVO_SANITIZE=OFF -DKVO_BENCH=OFF -DSCANHOST_BENCH=ON >/dev/null
ninja -C "$build" -j3 scanhost bench_scanhost scanhost_sim_peer bench_scanhost_wire >/dev/null
server_bin=${3:-$build/bin/scanhost}
# The cores: the last three of the machine, away from core 0's interrupts,
# unless CORES="programs peers clients" names them (three core numbers).
n=$(nproc)
[ "$n" -ge 4 ] || { echo "needs four cores or more"; exit 1; }
core_prog=$((n - 3)) core_peer=$((n - 2)) core_client=$((n - 1))
if [ -n "$CORES" ]; then
    set -- $CORES
    [ $# -eq 3 ] || { echo "CORES names three cores: programs, peers, clients"; exit 1; }
    for c in "$@"; do
        case "$c" in '' | *[!0-9]*) echo "CORES: not a core number: $c"; exit 1 ;; esac
        [ "$c" -lt "$n" ] || { echo "CORES: no core $c on this machine ($n cores)"; exit 1; }
    done
    core_prog=$1 core_peer=$2 core_client=$3
fi
# PIN=no: every process may run on any core.  PRIO=rt: each runs under the
# real-time policy (SCHED_FIFO 10, root only), so that a loaded machine's
# other processes do not stand between a wake-up and its run; PRIO=nice:
# nice -20 instead.
[ "$PIN" != no ] || core_prog=0-$((n - 1)) core_peer=0-$((n - 1)) core_client=0-$((n - 1))
case "$PRIO" in
rt) prio="chrt -f 10" ;;
nice) prio="nice -n -20" ;;
*) prio= ;;
esac
dir=$(mktemp -d)
server= relay= peer_sim= peer_bb= before= peer_before=
cleanup() {
    for p in $server $relay $peer_sim $peer_bb $before $peer_before; do kill "$p" 2>/dev/null || true; done
    for p in $server $relay $peer_sim $peer_bb $before $peer_before; do wait "$p" 2>/dev/null || true; done
    rm -rf "$dir"
}
trap cleanup EXIT
wait_file() { while [ ! -s "$1" ]; do sleep 0.05; done; }

# A server (program, name) on the programs' core and a simulated-chain
# peer of its own on the peers' core, their pids into the variables named.
start_server() {  # program, name, server variable, peer variable
    $prio taskset -c $core_prog "$1" --foreground --no-config --port 0 --port-file "$dir/port_$2" \
        >"$dir/$2.out" 2>&1 &
    eval "$3=\$!"
    $prio taskset -c $core_peer "$build/tests/scanhost_sim_peer" --port-file "$dir/peer_$2" \
        6:0ABCD093 6:1234A0B3 &
    eval "$4=\$!"
    wait_file "$dir/port_$2"
    wait_file "$dir/peer_$2"
}
start_server "$server_bin" now server peer_sim
[ -z "$BEFORE" ] || start_server "$BEFORE" before before peer_before
$prio taskset -c $core_peer "$build/tests/scanhost_sim_peer" --remote-bitbang --port-file "$dir/peer_bb" \
    6:0ABCD093 6:1234A0B3 &
peer_bb=$!
wait_file "$dir/peer_bb"
sleep 0.3

write_openocd_cfg "$dir/openocd.cfg" $(cat "$dir/peer_bb")
# dev0, declared first, is the device nearest TDO.
cat >"$dir/batches.tcl" <<'TCL'
proc cpu_ns {pid} {
    set sum 0
    foreach f [glob /proc/$pid/task/*/schedstat] {
        set h [open $f]
        set sum [expr {$sum + [lindex [gets $h] 0]}]
        close $h
    }
    return $sum
}
irscan dev0.tap 1
set first [drscan dev0.tap 32 0]
set times {}
set c0 [cpu_ns [pid]]
set p0 [cpu_ns $peer]
set t0 [clock microseconds]
for {set i 0} {$i < $count} {incr i} {
    set b [clock microseconds]
    irscan dev0.tap 1
    set v [drscan dev0.tap 32 0]
    lappend times [expr {[clock microseconds] - $b}]
    if {$v ne $first} { error "batch $i read $v, the first $first" }
}
set wall [expr {[clock microseconds] - $t0}]
set c1 [cpu_ns [pid]]
set p1 [cpu_ns $peer]
set sorted [lsort -integer $times]
puts [format "openocd batches=%d wall_ms=%.1f p50_us=%d p99_us=%d openocd_cpu_ms=%.1f peer_cpu_ms=%.1f idcode=0x%s" \
    $count [expr {$wall / 1000.0}] [lindex $sorted [expr {$count / 2}]] \
    [lindex $sorted [expr {$count * 99 / 100}]] [expr {($c1 - $c0) / 1e6}] \
    [expr {($p1 - $p0) / 1e6}] $first]
TCL

out="$dir/rounds"
openocd_round() {
    $prio taskset -c $core_prog openocd -f "$dir/openocd.cfg" -c init \
        -c "set count $count; set peer $peer_bb" -f "$dir/batches.tcl" -c shutdown \
        >"$dir/openocd.log" 2>&1 || { echo "openocd failed:"; tail -5 "$dir/openocd.log"; exit 1; }
    echo "round=$1 $(grep '^openocd batches=' "$dir/openocd.log")" >>"$out"
}
scanhost_round() {
    echo "round=$1 $($prio taskset -c $core_client "$build/bin/bench_scanhost" batches "$(cat "$dir/port_now")" \
        "127.0.0.1:$(cat "$dir/peer_now")" 2 $count $server $peer_sim)" >>"$out"
    [ -z "$before" ] ||
        echo "round=$1 $($prio taskset -c $core_client "$build/bin/bench_scanhost" batches \
            "$(cat "$dir/port_before")" "127.0.0.1:$(cat "$dir/peer_before")" 2 $count $before \
            $peer_before | sed 's/^scanhost /before /')" >>"$out"
}
floors() {
    echo "round=$1 $($prio taskset -c $core_client "$build/bin/bench_scanhost_wire" \
        "127.0.0.1:$(cat "$dir/peer_bb")" batch 2 6 bitbang $count)" >>"$out"
    echo "round=$1 $($prio taskset -c $core_client "$build/bin/bench_scanhost_wire" \
        "127.0.0.1:$(cat "$dir/peer_now")" batch 2 6 runs $count)" >>"$out"
    # socat echoes one connection and ends.
    port=$(free_port)
    $prio taskset -c $core_prog socat TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr PIPE &
    relay=$!
    while ! ss -Hltn "sport = :$port" | grep -q .; do sleep 0.05; done
    echo "round=$1 $($prio taskset -c $core_client "$build/bin/bench_scanhost" floor $port $count $relay)" \
        >>"$out"
    wait $relay 2>/dev/null || true
    relay=
    # The two-connection floor: client, relay on the server's core, peer.
    rm -f "$dir/relay_port"
    $prio taskset -c $core_prog "$build/bin/bench_scanhost_wire" "127.0.0.1:$(cat "$dir/peer_now")" \
        relay 2 6 runs "$dir/relay_port" &
    relay=$!
    wait_file "$dir/relay_port"
    echo "round=$1 $($prio taskset -c $core_client "$build/bin/bench_scanhost" floor \
        "$(cat "$dir/relay_port")" $count $relay | sed 's/^floor /two-connection-floor /')" >>"$out"
    wait $relay 2>/dev/null || true
    relay=
}
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); cores: programs $core_prog, peers $core_peer, clients $core_client; ${prio:-normal priority}"
for r in $(seq 1 "$rounds"); do
    if [ $((r % 2)) -eq 1 ]; then
        openocd_round $r
        scanhost_round $r
    else
        scanhost_round $r
        openocd_round $r
    fi
    floors $r
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
ids=$(grep -o 'idcode=0x[0-9a-f]*' "$out" | sort -u | tr '\n' ' ')
[ "$(echo $ids)" = "idcode=0x0abcd093" ] || { echo "the sides read different words: $ids"; exit 1; }

# Per round each figure; then the median, the least and the most of each,
# and openocd's wall time over scanhost's per round.
awk -v rounds="$rounds" '
function med(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
{
    split($1, rr, "="); r = rr[2]; side = $2
    for (i = 3; i <= NF; i++) { split($i, kv, "="); v[side, kv[1], r] = kv[2]; keys[side, kv[1]] = 1 }
}
END {
    n = 0
    for (r = 1; r <= rounds; r++) {
        if (v["scanhost", "wall_ms", r] > 0) ratio[++n] = v["openocd", "wall_ms", r] / v["scanhost", "wall_ms", r]
    }
    split("openocd scanhost before bitbang-floor runs-floor floor two-connection-floor", sides, " ")
    for (s = 1; s <= 7; s++) {
        side = sides[s]
        if (!((side, "wall_ms") in keys)) continue
        line = side ":"
        split("wall_ms p50_us p99_us openocd_cpu_ms client_cpu_ms server_cpu_ms peer_cpu_ms relay_cpu_ms", ks, " ")
        for (k = 1; k <= 8; k++) {
            if (!((side, ks[k]) in keys)) continue
            m = 0; lo = 1e18; hi = -1
            for (r = 1; r <= rounds; r++) { x = v[side, ks[k], r] + 0; a[++m] = x; if (x < lo) lo = x; if (x > hi) hi = x }
            line = line sprintf(" %s %.1f (%.1f-%.1f)", ks[k], med(a, m), lo, hi)
        }
        print line
    }
    lo = 1e18; hi = -1; met = 0
    for (i = 1; i <= n; i++) { if (ratio[i] < lo) lo = ratio[i]; if (ratio[i] > hi) hi = ratio[i]; if (ratio[i] >= 2) met++ }
    mr = med(ratio, n)
    printf "openocd / scanhost, wall time of %d batches: median %.2fx, rounds %.2f-%.2fx, %d of %d rounds at 2x or more\n", 2000, mr, lo, hi, met, n
    if (("before", "wall_ms") in keys) {
        m = 0
        for (r = 1; r <= rounds; r++) if (v["scanhost", "wall_ms", r] > 0) b[++m] = v["before", "wall_ms", r] / v["scanhost", "wall_ms", r]
        printf "before / scanhost, wall time: median %.2fx\n", med(b, m)
        m = 0
        for (r = 1; r <= rounds; r++) if (v["scanhost", "server_cpu_ms", r] > 0) b[++m] = v["before", "server_cpu_ms", r] / v["scanhost", "server_cpu_ms", r]
        printf "before / scanhost, server processor time: median %.2fx\n", med(b, m)
    }
    m = 0
    for (r = 1; r <= rounds; r++) if (v["scanhost", "server_cpu_ms", r] > 0) c[++m] = v["openocd", "openocd_cpu_ms", r] / v["scanhost", "server_cpu_ms", r]
    printf "openocd / scanhost, the program'"'"'s own processor time: median %.2fx\n", med(c, m)
    # The goal: the median batch within 1.25x of the two-connection floor
    # (the median over the rounds of their p50), ahead of openocd in every round.
    m = 0; lo = 1e18; hi = -1; within = 0
    for (r = 1; r <= rounds; r++) {
        f = v["two-connection-floor", "p50_us", r] + 0
        if (f <= 0) continue
        x = v["scanhost", "p50_us", r] / f; q[++m] = x
        if (x < lo) lo = x; if (x > hi) hi = x; if (x <= 1.25) within++
    }
    if (m) {
        mq = med(q, m)
        printf "scanhost p50 / two-connection floor p50: median %.2fx, rounds %.2f-%.2fx, %d of %d rounds within 1.25x\n", mq, lo, hi, within, m
        if (mq <= 1.25) print "goal (within 1.25x of the two-connection floor) met in the median"
        else printf "goal (within 1.25x of the two-connection floor) missed in the median by %.2fx\n", mq - 1.25
    }
    ahead = 0; ahead50 = 0
    for (r = 1; r <= rounds; r++) {
        if (v["scanhost", "wall_ms", r] > 0 && v["scanhost", "wall_ms", r] < v["openocd", "wall_ms", r]) ahead++
        if (v["scanhost", "p50_us", r] > 0 && v["scanhost", "p50_us", r] < v["openocd", "p50_us", r]) ahead50++
    }
    printf "scanhost ahead of openocd: %d of %d rounds in wall time, %d of %d in p50%s\n", ahead, n, ahead50, n, ahead == n && ahead50 == n ? " (goal met)" : " (goal missed)"
    ahead = 0; ahead50 = 0; m = 0
    for (r = 1; r <= rounds; r++) {
        if (v["two-connection-floor", "wall_ms", r] <= 0) continue
        m++
        if (v["two-connection-floor", "wall_ms", r] < v["openocd", "wall_ms", r]) ahead++
        if (v["two-connection-floor", "p50_us", r] < v["openocd", "p50_us", r]) ahead50++
    }
    if (m) printf "the two-connection floor ahead of openocd: %d of %d rounds in wall time, %d of %d in p50\n", ahead, m, ahead50, m
}' "$out"
[ -z "$BATCHES_LOG" ] || cp "$out" "$BATCHES_LOG"
