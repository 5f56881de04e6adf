#!/usr/bin/env python3
"""Two builds of the timing-model library held to the same archives: each
build's dtm_archive_corpus writes the corpus (every archive must be
byte-equal between the two), then the newer one makes changed copies of
the smaller archives, and each build reads the corpus and the copies
(every verdict must be the same: refused by both, or read by both as the
same kind and written again to the same bytes; no block left tracked).

    corpus_check.py [--mutants N] [--seed S] OLD=path/to/dtm_archive_corpus NEW=path/to/...

Prints the counts and every difference; the status is 1 when there is
one.  The example DMF file of examples/tmvet joins the corpus.
"""
import argparse
import filecmp
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "examples", "tmvet", "example.dmf")
ENV = {"PATH": "/usr/bin:/bin"}
# Archives above this size are read but not changed (the mutants of a
# 56 MB archive would fill the disk and tell little more).
MUTATE_BELOW = 2 << 20


def run(tool, *args):
    out = subprocess.run([tool] + list(args), capture_output=True, text=True, env=ENV)
    if out.returncode != 0:
        sys.exit("%s %s: status %d\n%s" % (tool, args[0], out.returncode, out.stderr))
    return out.stdout


def verdicts(tool, files):
    lines = {}
    # In batches, so that no command line grows too long.
    for i in range(0, len(files), 2000):
        for line in run(tool, "read", *files[i:i + 2000]).splitlines():
            name, verdict = line.split(" ", 1)
            lines[name] = verdict
    return lines


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mutants", type=int, default=400, help="changed copies per small archive")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("builds", nargs=2)
    a = p.parse_args()
    (old_name, old), (new_name, new) = (b.split("=", 1) for b in a.builds)
    bad = 0
    with tempfile.TemporaryDirectory(prefix="dtm_corpus_") as top:
        dirs = {}
        for name, tool in ((old_name, old), (new_name, new)):
            d = os.path.join(top, name)
            os.mkdir(d)
            run(tool, "write", d, EXAMPLE)
            dirs[name] = d
        names = sorted(f for f in os.listdir(dirs[new_name]) if f.endswith(".ddb"))
        old_names = sorted(f for f in os.listdir(dirs[old_name]) if f.endswith(".ddb"))
        if names != old_names:
            print("the builds wrote different archives:", sorted(set(names) ^ set(old_names)))
            bad += 1
        equal = 0
        for f in names:
            if f in old_names and filecmp.cmp(os.path.join(dirs[old_name], f),
                                              os.path.join(dirs[new_name], f), shallow=False):
                equal += 1
            else:
                print("differs:", f)
                bad += 1
        print("%d archives written, %d byte-equal" % (len(names), equal))

        small = [os.path.join(dirs[new_name], f) for f in names
                 if os.path.getsize(os.path.join(dirs[new_name], f)) < MUTATE_BELOW]
        mutants = os.path.join(top, "mutants")
        os.mkdir(mutants)
        run(new, "mutate", mutants, str(a.mutants), str(a.seed), *small)
        corpus = [os.path.join(dirs[new_name], f) for f in names]
        changed = sorted(os.path.join(mutants, f) for f in os.listdir(mutants))
        got = {name: verdicts(tool, corpus + changed) for name, tool in ((old_name, old),
                                                                          (new_name, new))}
        for f in names:
            v = got[new_name].get(f, "")
            if v.startswith("refused") or "leak" in v:
                print("corpus archive %s: %s" % (f, v))
                bad += 1
        read = refused = 0
        for f in corpus + changed:
            n = os.path.basename(f)
            a_v, b_v = got[old_name].get(n), got[new_name].get(n)
            if a_v != b_v or (b_v and "leak" in b_v):
                print("%s: %s %s, %s %s" % (n, old_name, a_v, new_name, b_v))
                bad += 1
            if f in changed:
                if b_v == "refused":
                    refused += 1
                else:
                    read += 1
        print("%d changed copies: %d refused, %d read (the same by both builds unless listed)"
              % (len(changed), refused, read))
    print("differences:", bad)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
