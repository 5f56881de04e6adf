#!/bin/sh
# Builds scanhost (test build, no sanitizers) and its benchmark, then runs
# it against scanhost and against socat echoing on loopback.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench-scanhost}
command -v socat >/dev/null || { apt-get update && apt-get install -y socat; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVO_SANITIZE=OFF -DKVO_BENCH=OFF -DSCANHOST_BENCH=ON >/dev/null
ninja -C "$build" -j3 scanhost bench_scanhost scanhost_sim_peer >/dev/null
dir=$(mktemp -d)
trap 'kill $server $relay $peer 2>/dev/null; rm -rf "$dir"' EXIT
"$build/bin/scanhost" --foreground --no-config --port 0 --port-file "$dir/port" >"$dir/out" 2>&1 &
server=$!
while [ ! -s "$dir/port" ]; do sleep 0.1; done
"$build/bin/bench_scanhost" scanhost "$(cat "$dir/port")"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
socat TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr PIPE &
relay=$!
sleep 0.3
"$build/bin/bench_scanhost" relay "$port"
"$build/tests/scanhost_sim_peer" --port-file "$dir/peer" 4:0ABCD093 >/dev/null &
peer=$!
while [ ! -s "$dir/peer" ]; do sleep 0.1; done
"$build/bin/bench_scanhost" chain "$(cat "$dir/port")" "$(cat "$dir/peer")"
ninja -C "$build" -j3 bench_scanhost_sim_shift >/dev/null
"$build/bin/bench_scanhost_sim_shift"
ninja -C "$build" -j3 bench_scanhost_detect >/dev/null
"$build/bin/bench_scanhost_detect"
