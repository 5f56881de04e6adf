#!/usr/bin/env python3
"""The delay tree beside std::map and the archive beside Boost's binary
archive, from one run: each benchmark case of each bench_dtm binary in a
process of its own, the cases and binaries in turn, for a number of
rounds.  Prints, per case and binary, the median over the rounds of the
case's CPU time and of the process's peak resident memory, with the
range of the rounds, and the load before and after.

    side_by_side.py [--rounds N] NAME=path/to/bench_dtm [NAME=...]

The cases of std::map and Boost are the same code in every binary; each
binary runs them, so that every figure of ours stands beside its peer's
from the same rounds.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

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
    ap.add_argument("binaries", nargs="+", help="NAME=path")
    args = ap.parse_args()
    binaries = [b.split("=", 1) for b in args.binaries]
    has = {name: listed(path) for name, path in binaries}
    load_before = os.getloadavg()
    results = {}
    for r in range(args.rounds):
        for case in CASES:
            for name, path in binaries:
                if case in has[name]:
                    results.setdefault((case, name), []).append(run_case(path, case))
        print("round %d done, load %.1f" % (r + 1, os.getloadavg()[0]), file=sys.stderr)
    load_after = os.getloadavg()
    print("load (1, 5, 15 min) before: %.1f %.1f %.1f, after: %.1f %.1f %.1f"
          % (load_before + load_after))
    print("| case | build | CPU median (range) | peak RSS median |")
    print("|---|---|---|---|")
    for case in CASES:
        for name, _ in binaries:
            if (case, name) not in results:
                continue
            times = [t for t, _ in results[(case, name)]]
            rss = [m for _, m in results[(case, name)]]
            print("| %s | %s | %.2f s (%.2f-%.2f) | %.0f MiB |"
                  % (case, name, statistics.median(times), min(times), max(times),
                     statistics.median(rss)))


if __name__ == "__main__":
    main()
