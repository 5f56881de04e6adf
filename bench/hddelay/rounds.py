#!/usr/bin/env python3
"""Runs the sides of one benchmark in rounds and prints their processor
times, medians with spread, and each side's ratio to the reference side.

    rounds.py [--rounds N] [--cpus 2,3] [--log FILE] [--summary FILE]
              --ref NAME --side NAME CMD [--side NAME CMD ...]

CMD is one shell-quoted command line, run from the current folder with
its standard output kept in NAME.out.  Every round runs each side once,
one process at a time, each pinned to one core of --cpus: round r uses
core r mod (number of cores) for all its sides, in an order that turns
from round to round so that every side runs first equally often and,
over N rounds of N sides (2N when N is odd), once right after each
other side: a process that follows a large one (OpenSTA) finds the
machine's memory in another state than one that follows a small one,
and on a virtual machine that can move its time by a fifth.  A side's processor time is its process's user +
system time (wait4's resource use, microseconds); a side whose output
has a line "timed WALL_US CPU_NS" (OpenSTA's read_sdf, timed inside its
process from /proc/self/schedstat) is measured by that line instead.

Per side the script prints the median processor time with its spread
(lowest-highest), wall time, peak memory and page faults; per side
beside the reference, the median of its per-round ratios (a side and the
reference of one round ran on the same core within seconds) with their
spread.  Rounds whose figure lies far from the side's median (more than
four median deviations) are listed with what explains them: wall time
far above processor time is time the process waited (another process on
its core, the disk), processor time itself high is work the kernel or
the process did (page faults, compaction).  --log writes every round;
--summary one line a side: name, median processor time, median wall
time, median peak in KB, median ratio to the reference.
"""
import argparse
import os
import shlex
import statistics
import subprocess
import sys
import time


def measure(argv, cpu, out_path):
    """Runs argv pinned to cpu; the dict of what it cost."""
    with open(out_path, "wb") as out:
        t0 = time.monotonic()
        p = subprocess.Popen(argv, stdout=out, stderr=subprocess.PIPE,
                             preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))
        err = p.stderr.read()
        _, status, ru = os.wait4(p.pid, 0)
        wall = time.monotonic() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.stderr.write(err.decode(errors="replace"))
        sys.exit("%s: exit status %d" % (" ".join(argv), p.returncode))
    r = {"wall": wall, "cpu": ru.ru_utime + ru.ru_stime, "sys": ru.ru_stime,
         "peak_kb": ru.ru_maxrss, "minflt": ru.ru_minflt, "majflt": ru.ru_majflt,
         "nivcsw": ru.ru_nivcsw, "process_cpu": ru.ru_utime + ru.ru_stime}
    with open(out_path, "rb") as f:
        for line in f:
            if line.startswith(b"timed "):
                _, wall_us, cpu_ns = line.split()
                r["wall"] = int(wall_us) / 1e6
                r["cpu"] = int(cpu_ns) / 1e9
    return r


def round_order(n, r):
    """The order of n sides in round r: 0, 1, n-1, 2, n-2, ... turned by
    r, whose steps from one side to the next are all different, so that
    each side follows each other side once in n rounds; for an odd n
    every other n rounds run it backwards."""
    seq, low, high = [0], 1, n - 1
    while len(seq) < n:
        seq.append(low)
        low += 1
        if len(seq) < n:
            seq.append(high)
            high -= 1
    order = [(i + r) % n for i in seq]
    if n % 2 and (r // n) % 2:
        order.reverse()
    return order


def spread(values):
    return "%.3f-%.3f" % (min(values), max(values))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--rounds", type=int, default=21)
    ap.add_argument("--cpus", default="2,3")
    ap.add_argument("--log")
    ap.add_argument("--summary")
    ap.add_argument("--ref", required=True)
    ap.add_argument("--side", nargs=2, action="append", metavar=("NAME", "CMD"), required=True)
    a = ap.parse_args()
    cpus = [int(c) for c in a.cpus.split(",")]
    sides = [(name, shlex.split(cmd)) for name, cmd in a.side]
    names = [n for n, _ in sides]
    if a.ref not in names:
        sys.exit("no side named " + a.ref)
    runs = {n: [] for n in names}
    log = open(a.log, "w") if a.log else None
    for r in range(a.rounds):
        cpu = cpus[r % len(cpus)]
        load = open("/proc/loadavg").read().split()[0]
        order = [sides[i] for i in round_order(len(sides), r)]
        for name, argv in order:
            m = measure(argv, cpu, name + ".out")
            m.update(round=r, core=cpu, load=load)
            runs[name].append(m)
            if log:
                log.write("round %d core %d load %s %s: cpu %.4f wall %.4f sys %.4f peak %d KB "
                          "minflt %d majflt %d nivcsw %d process cpu %.4f\n" %
                          (r, cpu, load, name, m["cpu"], m["wall"], m["sys"], m["peak_kb"],
                           m["minflt"], m["majflt"], m["nivcsw"], m["process_cpu"]))
                log.flush()
    width = max(len(n) for n in names)
    for name in names:
        rs = runs[name]
        cpu = [m["cpu"] for m in rs]
        wall = [m["wall"] for m in rs]
        print("  %-*s cpu %.3f s (%s), wall %.3f s (%s), peak %.1f MB, minflt %d" %
              (width, name, statistics.median(cpu), spread(cpu), statistics.median(wall),
               spread(wall), statistics.median(m["peak_kb"] for m in rs) / 1024,
               statistics.median(m["minflt"] for m in rs)))
    ref = [m["cpu"] for m in runs[a.ref]]
    summary = []
    for name in names:
        ratios = [m["cpu"] / x for m, x in zip(runs[name], ref)]
        summary.append("%s %.4f %.4f %d %.4f\n" %
                       (name, statistics.median(m["cpu"] for m in runs[name]),
                        statistics.median(m["wall"] for m in runs[name]),
                        statistics.median(m["peak_kb"] for m in runs[name]),
                        statistics.median(ratios)))
        if name != a.ref:
            print("  %-*s / %s: %.3f (rounds %s)" %
                  (width, name, a.ref, statistics.median(ratios), spread(ratios)))
    if a.summary:
        with open(a.summary, "w") as f:
            f.writelines(summary)
    for name in names:
        rs = runs[name]
        cpu = [m["cpu"] for m in rs]
        wall = [m["wall"] for m in rs]
        for key, values in (("cpu", cpu), ("wall", wall)):
            med = statistics.median(values)
            dev = statistics.median(abs(v - med) for v in values) or med / 100
            for m in rs:
                if abs(m[key] - med) > 4 * dev:
                    print("  outlier: %s round %d (core %d, load %s): %s %.3f s against a median "
                          "of %.3f; cpu %.3f (system %.3f), wall %.3f, minflt %d, majflt %d, "
                          "involuntary switches %d" %
                          (name, m["round"], m["core"], m["load"], key, m[key], med, m["cpu"],
                           m["sys"], m["wall"], m["minflt"], m["majflt"], m["nivcsw"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
