#!/usr/bin/env python3
"""The delay tree beside std::map and the archive beside Boost's binary
archive, from one run: each benchmark case of each bench_dtm binary in a
process of its own, the cases and binaries in turn, for a number of
rounds (the order of the binaries turns from round to round, and the
cases run in reverse order every other round, so that no side always
runs after the same neighbour).  Each archive case times a
fixed number of iterations in its process.  Prints, per case and binary,
the median over the rounds of the case's CPU time with the range of the
rounds and their spread (range / median), the median peak resident
memory of the process, the load of every round, and per binary the ratio
of each of our cases to its peer's in the same round: the median and the
range over the rounds, so that "not slower in every run" can be read off.

    side_by_side.py [--rounds N] [--cases REGEX] NAME=path/to/bench_dtm [NAME=...]

The cases of std::map and Boost are the same code in every binary; each
binary runs them, so that every figure of ours stands beside its peer's
from the same rounds.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

# Each of our cases and the peer it is measured against.
PEERS = {"BM_AvlInsert": "BM_MapInsert", "BM_AvlLookup": "BM_MapLookup",
         "BM_ArchiveWrite": "BM_BoostWrite", "BM_ArchiveRead": "BM_BoostRead"}

CASES = ["BM_AvlInsert", "BM_MapInsert", "BM_AvlLookup", "BM_MapLookup",
         "BM_ArchiveWrite", "BM_BoostWrite", "BM_FileWriteFloor",
         "BM_ArchiveRead", "BM_BoostRead", "BM_FileReadFloor"]


def listed(binary):
    """The cases a binary has (an older one may lack the floors)."""
    out = subprocess.run([binary, "--benchmark_list_tests"], capture_output=True, text=True,
                         env={"PATH": "/usr/bin:/bin"}, check=True).stdout
    return {line.split("/")[0] for line in out.split()}


def run_case(binary, case):
    """CPU seconds of the case's timed loop and the process's peak RSS (MiB)."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        # A clean environment: nothing inherited changes what is measured.
        env = {"PATH": "/usr/bin:/bin", "TMPDIR": tempfile.gettempdir()}
        proc = subprocess.Popen([binary, "--benchmark_filter=^" + case + "/",
                                 "--benchmark_format=json", "--benchmark_out=" + out.name,
                                 "--benchmark_out_format=json"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        if status != 0:
            raise SystemExit("%s %s: status %d" % (binary, case, status))
        data = json.load(open(out.name))
    bench = [b for b in data["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
    if not bench or bench[0].get("error_occurred"):
        raise SystemExit("%s %s: no result" % (binary, case))
    unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[bench[0]["time_unit"]]
    return bench[0]["cpu_time"] * unit, usage.ru_maxrss / 1024.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--cases", default="", help="only the cases this regular expression finds")
    ap.add_argument("binaries", nargs="+", help="NAME=path")
    args = ap.parse_args()
    binaries = [b.split("=", 1) for b in args.binaries]
    cases = [c for c in CASES if re.search(args.cases, c)]
    has = {name: listed(path) for name, path in binaries}
    load_before = os.getloadavg()
    results = {}
    loads = []
    for r in range(args.rounds):
        turn = binaries[r % len(binaries):] + binaries[:r % len(binaries)]
        # Every other round the cases run in the reverse order, so that
        # neither of a pair always runs first.
        for case in (cases if r % 2 == 0 else cases[::-1]):
            for name, path in turn:
                if case in has[name]:
                    results.setdefault((case, name), []).append(run_case(path, case))
        loads.append(os.getloadavg()[0])
        print("round %d done, load %.1f" % (r + 1, loads[-1]), file=sys.stderr)
    load_after = os.getloadavg()
    print("load (1, 5, 15 min) before: %.1f %.1f %.1f, after: %.1f %.1f %.1f"
          % (load_before + load_after))
    print("load (1 min) after each round: " + " ".join("%.1f" % l for l in loads))
    print("| case | build | CPU median (range) | spread | peak RSS median |")
    print("|---|---|---|---|---|")
    for case in cases:
        for name, _ in binaries:
            if (case, name) not in results:
                continue
            times = [t for t, _ in results[(case, name)]]
            rss = [m for _, m in results[(case, name)]]
            median = statistics.median(times)
            print("| %s | %s | %.3f s (%.3f-%.3f) | %.0f%% | %.0f MiB |"
                  % (case, name, median, min(times), max(times),
                     100.0 * (max(times) - min(times)) / median, statistics.median(rss)))
    print()
    print("| case / peer | build | ratio median (range over the rounds) |")
    print("|---|---|---|")
    for case in cases:
        peer = PEERS.get(case)
        for name, _ in binaries:
            if not peer or (case, name) not in results or (peer, name) not in results:
                continue
            ratios = [a[0] / b[0] for a, b in zip(results[(case, name)], results[(peer, name)])]
            print("| %s / %s | %s | %.2fx (%.2f-%.2f) |"
                  % (case, peer, name, statistics.median(ratios), min(ratios), max(ratios)))


if __name__ == "__main__":
    main()
