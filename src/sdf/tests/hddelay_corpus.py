#!/usr/bin/env python3
"""hddelay over the shared SDF corpus: every file compiles; the independent
reader (src/sdf/sdfc_dump.py) accepts the output and its lines equal the oracle's
(sdf_oracle.py) as multisets under minimum and maximum selection
(the last with a scale of 2); "gzip -t" passes; the compressed output unpacks to the
-nocompress output; two runs give identical bytes; the bad file exits 11
and leaves no output (an older one of that name is removed) and no temporary.

    hddelay_corpus.py HDDELAY CORPUS_DIR
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))  # the listing program, src/sdf/sdfc_dump.py
import sdf_oracle  # noqa: E402
import sdfc_dump  # noqa: E402

MODES = [("-mindelays", 0, "1"), ("-maxdelays", 2, "2")]


def compile_sdf(tool, args):
    return subprocess.run([tool, "-quiet"] + args, capture_output=True)


def oracle_lines(path):
    f = sdfc_dump.load(path)
    lines = []
    for a in f.annotations:
        line = "A %s %s %s %s" % (a["kind"], a["ep1"], a["ep2"], a["delays"])
        if a["cond"]:
            line += " cond=" + a["cond"]
        lines.append(line)
    return sorted(lines)


def check_file(tool, corpus, work, name):
    """The failures of one corpus file."""
    failures = []
    src = os.path.join(corpus, name)
    out = os.path.join(work, name + "c")
    if name == sdf_oracle.BAD_FILE:
        with open(out, "w") as f:
            f.write("older output\n")
        run = compile_sdf(tool, [src, out])
        temps = [n for n in os.listdir(work) if n.startswith(name + "c.")]
        if run.returncode != 11 or os.path.exists(out) or temps:
            failures.append("%s: status %d, output left: %s, temporaries %s" %
                            (name, run.returncode, os.path.exists(out), temps))
        return failures
    with open(src, encoding="latin-1") as f:
        text = f.read()
    for option, selection, scale in MODES:
        run = compile_sdf(tool, [option, "-delayscale", scale, src, out])
        if run.returncode != 0:
            failures.append("%s %s: status %d %s" % (name, option, run.returncode, run.stderr))
            return failures
        try:
            got = oracle_lines(out)
        except sdfc_dump.Fault as e:
            failures.append("%s %s: reader: %s" % (name, option, e))
            continue
        want = sdf_oracle.oracle_lines(text, selection, float(scale))
        if got != want:
            failures.append("%s %s scale %s: reader and oracle differ (%d, %d lines)" %
                            (name, option, scale, len(got), len(want)))
    # The last mode's output (compressed) against a plain run and a second
    # compressed run of the same settings.
    plain = out + ".plain"
    again = out + ".again"
    last = ["-maxdelays", "-delayscale", "2", src]
    if compile_sdf(tool, ["-nocompress"] + last + [plain]).returncode or \
       compile_sdf(tool, last + [again]).returncode:
        return failures + ["%s: a run failed" % name]
    if subprocess.run(["gzip", "-t", out]).returncode != 0:
        failures.append("%s: gzip -t fails" % name)
    unpacked = subprocess.run(["zcat", out], capture_output=True).stdout
    with open(plain, "rb") as f:
        if unpacked != f.read():
            failures.append("%s: zcat differs from -nocompress" % name)
    with open(out, "rb") as a, open(again, "rb") as b:
        if a.read() != b.read():
            failures.append("%s: two runs differ" % name)
    for p in (out, plain, again):
        os.unlink(p)
    return failures


def main(tool, corpus):
    if not os.path.isdir(corpus):
        print("hddelay_corpus.py: the corpus folder %s is missing" % corpus)
        return 2
    work = tempfile.mkdtemp(prefix="hddelay_corpus_")
    names = sorted(n for n in os.listdir(corpus) if n.endswith(".sdf"))
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        results = list(pool.map(lambda n: check_file(tool, corpus, work, n), names))
    failures = [f for r in results for f in r]
    for name, r in zip(names, results):
        print(("ok " if not r else "FAIL ") + name)
    for f in failures:
        print("FAIL " + f)
    shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
