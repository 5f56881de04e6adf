#!/usr/bin/env python3
"""A long hostile run against one server: the fairness driver's case for
SECONDS, then the checks that it held.  The server's resident memory from a
fifth of the window (the sanitizer's own tables settled) to its end grows by
GROWTH-MB at most, no sanitizer reported anything, the server ended by
itself on SIGTERM with status 0, and the lookers-on got every answer.

  fuzz_memory.py DRIVER SCANHOST SECONDS CASE GROWTH-MB
"""
import os
import re
import subprocess
import sys


def main():
    if len(sys.argv) != 6:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    driver, server, seconds, case, growth_mb = sys.argv[1:]
    env = dict(os.environ)
    # A server that grows as it once did is stopped long before the
    # machine runs out: 16 times the allowed growth.
    env["SCANHOST_BENCH_RSS_LIMIT_MB"] = str(16 * int(growth_mb) + 1024)
    run = subprocess.run([driver, server, seconds, case], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True, check=False)
    print(run.stdout, end="")
    line = next((l for l in run.stdout.splitlines() if l.startswith(case + " ")), None)
    if run.returncode != 0 or line is None:
        print(f"fuzz_memory: the driver ended with status {run.returncode}"
              + ("" if line else ", without its figures"))
        return 1
    m = re.search(r"server RSS start (-?\d+), at a fifth (-?\d+), end (-?\d+), max (-?\d+) kB", line)
    reports = re.search(r"sanitizer reports (\d+)", line)
    status = re.search(r"SIGTERM +\d+ ms \(status (-?\d+)\)", line)
    missing = re.search(r"(\d+) missing", line)
    if not (m and reports and status and missing):
        print("fuzz_memory: the driver's line lacks its figures")
        return 1
    start, fifth, end, peak = (int(x) for x in m.groups())
    faults = []
    if "over the limit" in line or fifth < 0:
        faults.append("the window was cut short")
    # A window cut short before its fifth is measured from its start.
    base = fifth if fifth >= 0 else start
    growth = (end - base) / 1024
    if growth > int(growth_mb):
        faults.append(f"memory grew {growth:.1f} MB from "
                      + ("a fifth of the window" if fifth >= 0 else "its start")
                      + f" to its end (allowed {growth_mb} MB)")
    if int(reports.group(1)):
        faults.append(f"{reports.group(1)} sanitizer reports")
    if int(status.group(1)) != 0:
        faults.append(f"the server ended with status {status.group(1)}")
    if int(missing.group(1)):
        faults.append(f"{missing.group(1)} lookers-on's answers never came")
    at_fifth = f"{fifth / 1024:.1f} MB" if fifth >= 0 else "nothing"
    print(f"fuzz_memory: RSS {start / 1024:.1f} MB at the start, {at_fifth} at a fifth, "
          f"{end / 1024:.1f} MB at the end, {peak / 1024:.1f} MB at most; "
          f"{reports.group(1)} sanitizer reports")
    for f in faults:
        print("fuzz_memory: " + f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
