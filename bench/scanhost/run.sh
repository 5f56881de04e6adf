#!/bin/sh
# Builds scanhost (test build, no sanitizers) and its benchmarks, then runs
# them against scanhost and against socat echoing on loopback; last, the
# chain benchmark: an SVF file played by openocd over the bit-bang protocol
# against the test chain peer, and the same scans through scanhost; beside
# each, the floor of its own protocol (the same scans sent straight to the
# peer by a client that only encodes them).
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/scanhost/common.sh"
build=${1:-$root/build-bench-scanhost}
command -v socat >/dev/null || { apt-get update && apt-get install -y socat; }
command -v openocd >/dev/null || { apt-get update && apt-get install -y openocd; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVO_SANITIZE=OFF -DKVO_BENCH=OFF -DSCANHOST_BENCH=ON >/dev/null
ninja -C "$build" -j3 scanhost bench_scanhost scanhost_sim_peer bench_scanhost_wire >/dev/null
dir=$(mktemp -d)
server= relay= peer=
stop_server() {
    [ -n "$server" ] || return 0
    kill $server 2>/dev/null || return 0
    wait $server 2>/dev/null || true
}
trap 'stop_server; kill $relay $peer 2>/dev/null; rm -rf "$dir"' EXIT
"$build/bin/scanhost" --foreground --no-config --port 0 --port-file "$dir/port" >"$dir/out" 2>&1 &
server=$!
while [ ! -s "$dir/port" ]; do sleep 0.1; done
"$build/bin/bench_scanhost" scanhost "$(cat "$dir/port")" $server
# The echo's processor time beside socat's, 256 MB each way on one
# connection each (the processes' own user and system time, so that the
# comparison holds at any load).
ROUNDS=4 "$build/bin/bench_scanhost" echo "$(cat "$dir/port")" $server
port=$(free_port)
socat TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr PIPE &
relay=$!
sleep 0.3
"$build/bin/bench_scanhost" relay "$port" $relay
wait $relay 2>/dev/null || true
port=$(free_port)
socat TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr PIPE &
relay=$!
sleep 0.3
ROUNDS=4 "$build/bin/bench_scanhost" relay "$port" $relay
ninja -C "$build" -j3 bench_scanhost_sim_shift >/dev/null
"$build/bin/bench_scanhost_sim_shift"
ninja -C "$build" -j3 bench_scanhost_detect >/dev/null
"$build/bin/bench_scanhost_detect"

# The chain benchmark: two devices with IDCODEs, 6-bit IRs.
ids="0ABCD093 1234A0B3"
bits=1048576
python3 "$root/bench/scanhost/gen_svf.py" "$dir/chain.svf" $bits 12 $ids
start_peer() {  # the chain peer with the given options; its port
    rm -f "$dir/peer"
    "$build/tests/scanhost_sim_peer" --port-file "$dir/peer" "$@" 6:0ABCD093 6:1234A0B3 &
    peer=$!
    while [ ! -s "$dir/peer" ]; do sleep 0.05; done
}
stop_peer() { kill $peer; wait $peer 2>/dev/null || true; peer=; }
ms() { echo $(( $(date +%s%N) / 1000000 )); }

start_peer --remote-bitbang
write_openocd_cfg "$dir/openocd.cfg" $(cat "$dir/peer")
# Three runs; the median of openocd's own SVF time is compared.
for run in 1 2 3; do
    t0=$(ms)
    openocd -f "$dir/openocd.cfg" -c init -c "svf -quiet $dir/chain.svf" -c shutdown >"$dir/openocd.log" 2>&1 ||
        { echo "openocd failed:"; grep -i -e error -e "programmed" "$dir/openocd.log" | cut -c1-160; exit 1; }
    t1=$(ms)
    grep -q "with 0 errors" "$dir/openocd.log" || { echo "openocd's TDO checks failed"; exit 1; }
    svf_ms=$(sed -n 's/^Time used: \([0-9]*\)m\([0-9]*\)s\([0-9]*\)ms.*/\1 \2 \3/p' "$dir/openocd.log" |
             awk '{ print ($1 * 60 + $2) * 1000 + $3 }')
    echo "$svf_ms $((t1 - t0))" >>"$dir/openocd.times"
done
# The floor of openocd's protocol: the same scans in bit-bang characters,
# at most 255 reads in flight, sent straight to the same peer.
"$build/bin/bench_scanhost_wire" "127.0.0.1:$(cat "$dir/peer")" "$dir/chain.svf.tdi" 2 12 bitbang 5 \
    >"$dir/floor.bitbang"
stop_peer
openocd_ids=$(grep -o 'device found: 0x[0-9a-f]*' "$dir/openocd.log" | sed 's/.*: //' | tr '\n' ' ' | sed 's/ $//')
svf_ms=$(sort -n "$dir/openocd.times" | sed -n 2p | cut -d' ' -f1)
echo "openocd: IDCODEs $openocd_ids; SVF (reset, 64-bit IDCODE scan, IR, $bits-bit DR) in" \
     "$(cut -d' ' -f1 "$dir/openocd.times" | tr '\n' ' ')ms (median $svf_ms ms)," \
     "whole processes $(cut -d' ' -f2 "$dir/openocd.times" | tr '\n' ' ')ms"
floor_ms=$(sed -n 's/.* in \([0-9.]*\) ms.*/\1/p' "$dir/floor.bitbang")
echo "  $(cat "$dir/floor.bitbang")"
echo "  openocd's SVF time / its protocol's floor: $(awk "BEGIN { printf \"%.1f\", $svf_ms / $floor_ms }")"

for runs in "" --no-byte-runs; do
    start_peer $runs
    "$build/bin/bench_scanhost" chain "$(cat "$dir/port")" "127.0.0.1:$(cat "$dir/peer")" \
        "$dir/chain.svf.tdi" 2 12 >"$dir/chain.out"
    # The floor of the simulated chain's protocol, to the same peer.
    "$build/bin/bench_scanhost_wire" "127.0.0.1:$(cat "$dir/peer")" "$dir/chain.svf.tdi" 2 12 \
        "$([ -n "$runs" ] && echo chars || echo runs)" 5 >>"$dir/chain.out"
    stop_peer
    label=${runs:-with byte runs}
    echo "scanhost, ${label#--}:"
    sed 's/^/  /' "$dir/chain.out"
    got=$(sed -n 's/^IDCODEs //p' "$dir/chain.out")
    [ "$got" = "$openocd_ids" ] || { echo "IDCODEs differ: openocd $openocd_ids, scanhost $got"; exit 1; }
    scan_ms=$(sed -n 's/^SVF scans: .* in \([0-9.]*\) ms.*/\1/p' "$dir/chain.out")
    echo "  openocd's SVF time / scanhost's: $(awk "BEGIN { printf \"%.1f\", $svf_ms / $scan_ms }")"
    floor_ms=$(sed -n 's/^.* floor: .* in \([0-9.]*\) ms.*/\1/p' "$dir/chain.out")
    echo "  scanhost's SVF time / its protocol's floor: $(awk "BEGIN { printf \"%.2f\", $scan_ms / $floor_ms }")"
done

# The floor of a batch: a plain socket round trip through socat.
port=$(free_port)
socat TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr PIPE &
relay=$!
sleep 0.3
"$build/bin/bench_scanhost" floor "$port"
