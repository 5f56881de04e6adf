#!/usr/bin/env python3
"""Runs two hddelay builds on the same SDF files and compares what each run
gives: the exit status, standard output and error, and the compiled file's
bytes (or its absence), under each option set below; a compressed file by
the bytes it decompresses to, since two deflaters may pack the same bytes
differently.  Both runs read the
very same source file (a compiled file carries its source's modification
time) and write "out.sdfc" in a folder of their own.

    same_output.py BEFORE AFTER [--damaged N] FILE...

With --damaged N, every file also gives N damaged copies (cut short, a
byte dropped, changed or inserted; the same copies for the same N), which
are compared too.  Prints the number of runs and every difference; exits 1
when there is one.
"""
import concurrent.futures
import gzip
import os
import random
import subprocess
import sys
import tempfile

OPTIONS = [
    [],
    ["-nocompress"],
    ["-mindelays"],
    ["-maxdelays", "-delayscale", "2.5", "-nocompress"],
    ["-o2o_mipds"],
    ["-mindelays", "-delayscale", "0.5", "-o2o_mipds", "-nocompress"],
]
# Bytes a damaged copy may get: the SDF punctuation, digits, letters.
NOISE = b"()[]:.,/\\\"'*!=&|~^<>+- \n0123456789azAZ_"


def damaged(data, rng):
    """One damaged copy of data."""
    at = rng.randrange(len(data) + 1)
    way = rng.randrange(4)
    if way == 0:
        return data[:at]
    if way == 1:
        return data[:at] + data[at + 1:]
    b = bytes([NOISE[rng.randrange(len(NOISE))]])
    if way == 2:
        return data[:at] + b + data[at + 1:]
    return data[:at] + b + data[at:]


def run(tool, options, source, folder):
    env = {k: v for k, v in os.environ.items() if k != "KVO_MARK_O2O_MIPDS"}
    out = os.path.join(folder, "out.sdfc")
    if os.path.exists(out):
        os.unlink(out)
    r = subprocess.run([tool, "-quiet"] + options + [source, "out.sdfc"], cwd=folder,
                       capture_output=True, env=env)
    data = None
    if os.path.exists(out):
        with open(out, "rb") as f:
            data = f.read()
        if data[:2] == b"\x1f\x8b":
            data = b"gzip " + gzip.decompress(data)
    return r.returncode, r.stdout, r.stderr, data


def compare(before, after, source, options, work):
    """A difference between the two runs, or None."""
    with tempfile.TemporaryDirectory(dir=work) as folder:
        b_dir, a_dir = os.path.join(folder, "b"), os.path.join(folder, "a")
        os.mkdir(b_dir)
        os.mkdir(a_dir)
        b = run(before, options, source, b_dir)
        a = run(after, options, source, a_dir)
    if b == a:
        return None
    what = [name for name, x, y in zip(("status", "stdout", "stderr", "output"), b, a) if x != y]
    return "%s %s: %s differ (status %d / %d)" % (source, " ".join(options), ", ".join(what),
                                                   b[0], a[0])


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    before, after = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    args = argv[3:]
    copies = 0
    if args[0] == "--damaged":
        copies = int(args[1])
        args = args[2:]
    with tempfile.TemporaryDirectory() as work:
        sources = [os.path.abspath(a) for a in args]
        rng = random.Random(copies)
        for i, path in enumerate(list(sources)):
            with open(path, "rb") as f:
                data = f.read()
            for k in range(copies):
                copy = os.path.join(work, "%d_%d_%s" % (i, k, os.path.basename(path)))
                with open(copy, "wb") as f:
                    f.write(damaged(data, rng))
                sources.append(copy)
        jobs = [(s, o) for s in sources for o in OPTIONS]
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            found = list(pool.map(lambda j: compare(before, after, j[0], j[1], work), jobs))
        differences = [d for d in found if d]
        print("%d runs of each build on %d files, %d differences" %
              (len(jobs), len(sources), len(differences)))
        for d in differences:
            print("  " + d)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
