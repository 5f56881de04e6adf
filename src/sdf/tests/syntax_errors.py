#!/usr/bin/env python3
"""Compares the syntax messages of two builds of the SDF grammar on damaged
copies of SDF files: at every token of every file, the file cut there, the
token dropped, and each probe token inserted before it or put in its place.
A large file is damaged at MOST tokens spread over it (default 400), and
each copy keeps only the 200 tokens after the damage, so that the copies
stay small.  Both builds parse every copy in one process each
(sdf_syntax_messages of each build's tests folder).

    syntax_errors.py BEFORE_TOOL AFTER_TOOL [--most N] FILE...
    syntax_errors.py --golden GOLDEN [--write] TOOL FILE...

Prints the number of copies, how many gave a syntax message, how many
different messages there were (with the file's name, the line and the
text near the error taken out: the "unexpected ..., expecting ..." part)
and every difference; exits 1 when there is one.

With --golden one build is held against GOLDEN instead: its first line
holds the number of copies and a digest of everything every copy printed
(its file name taken out), then one line a different message with the
number of copies that gave it.  A difference prints the messages whose
counts moved and exits 1; --write writes GOLDEN instead.
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys
import tempfile

TOKEN = re.compile(r'"[^"\n]*"?|//[^\n]*|/\*.*?\*/|\s+|'
                   r"\d*\.?\d+(?:[eE][+-]?\d+)?'?[bB]?[01]?|"
                   r"[A-Za-z_\\$][\w\\$\[\]]*|===|!==|==|!=|&&|\|\||<=|>=|>>|<<|~&|~\||~\^|\^~|.",
                   re.S)
# One spelling of each kind of token the grammar tells apart.
PROBES = ["(", ")", "2", "2.5", "+", "-", "0", "1", "01", "10", "1'b1", ":", "[", "]", ".",
          "/", "x", '"s"', "posedge", "==", "!", "~", "?", "{", "}", ",", "&", "*", "@",
          "IOPATH", "COND", "INSTANCE", "RETAIN", "SCOND", "DELAY", "CELL", "TIMINGCHECK"]
KEEP_AFTER = 200


def tokens(text):
    return TOKEN.findall(text)


def copies(text, most):
    """The damaged texts of one file."""
    toks = tokens(text)
    real = [i for i, t in enumerate(toks) if not t.isspace()]
    if len(real) > most:
        real = [real[k * len(real) // most] for k in range(most)]
    for i in real:
        head = "".join(toks[:i])
        tail_toks = toks[i + 1:]
        kept = 0
        for j, t in enumerate(tail_toks):
            if not t.isspace():
                kept += 1
                if kept > KEEP_AFTER:
                    tail_toks = tail_toks[:j]
                    break
        tail = "".join(tail_toks)
        yield head
        yield head + " " + tail
        for p in PROBES:
            yield head + p + " " + toks[i] + tail
            yield head + p + " " + tail


def run(tool, listing):
    with open(listing) as f:
        r = subprocess.run([tool], stdin=f, capture_output=True, check=True)
    blocks = {}
    path, lines = None, []
    for line in r.stdout.decode(errors="replace").splitlines():
        if line.startswith("== "):
            path, lines = line[3:], []
        elif line.startswith("-- ") and path is not None:
            blocks[path] = (line[3:], "\n".join(lines))
            path = None
        else:
            lines.append(line)
    return blocks


def damaged_files(work, sources, most):
    """Writes the damaged copies into work; their names and the listing."""
    names = []
    for k, source in enumerate(sources):
        with open(source, errors="surrogateescape") as f:
            text = f.read()
        for n, damaged in enumerate(copies(text, most)):
            name = os.path.join(work, "%d_%d.sdf" % (k, n))
            with open(name, "w", errors="surrogateescape") as f:
                f.write(damaged)
            names.append(name)
    listing = os.path.join(work, "list")
    with open(listing, "w") as f:
        f.write("".join(n + "\n" for n in names))
    return names, listing


def message_kinds(blocks, names):
    """The copies that gave a syntax message, by their "syntax error..." text."""
    kinds = {}
    for n in names:
        status, text = blocks.get(n, ("", ""))
        if status == "1":
            m = re.search(r": (syntax error.*)$", text, re.M)
            kind = m.group(1) if m else text
            kinds[kind] = kinds.get(kind, 0) + 1
    return kinds


def golden(opts):
    with tempfile.TemporaryDirectory() as work:
        names, listing = damaged_files(work, opts.files, opts.most)
        blocks = run(opts.tool, listing)
        digest = hashlib.sha1()
        for n in names:
            status, text = blocks.get(n, ("missing", ""))
            digest.update(("%s\n%s\n" % (status, text.replace(n, "F"))).encode())
    kinds = message_kinds(blocks, names)
    lines = ["copies %d digest %s" % (len(names), digest.hexdigest())]
    lines += ["%d %s" % (kinds[k], k) for k in sorted(kinds)]
    text = "".join(line + "\n" for line in lines)
    if opts.write:
        with open(opts.golden, "w") as f:
            f.write(text)
        return 0
    with open(opts.golden) as f:
        want = f.read()
    if want == text:
        print(lines[0] + ": as in " + opts.golden)
        return 0
    print(lines[0] + ", " + want.splitlines()[0] + " in " + opts.golden)
    got, had = set(lines[1:]), set(want.splitlines()[1:])
    for line in sorted(had - got)[:20]:
        print("  golden: " + line)
    for line in sorted(got - had)[:20]:
        print("  now:    " + line)
    return 1


def main(argv):
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--most", type=int, default=400)
    parser.add_argument("--golden")
    parser.add_argument("--write", action="store_true")
    if "--golden" in argv:
        parser.add_argument("tool")
        parser.add_argument("files", nargs="+")
        return golden(parser.parse_args(argv[1:]))
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("files", nargs="+")
    opts = parser.parse_args(argv[1:])
    args = opts.files
    with tempfile.TemporaryDirectory() as work:
        names, listing = damaged_files(work, args, opts.most)
        b, a = run(opts.before, listing), run(opts.after, listing)
    differences = [n for n in names if b.get(n) != a.get(n)]
    kinds = message_kinds(b, names)
    failed = sum(kinds.values())
    print("%d damaged copies of %d files, %d with a syntax message, %d different messages, "
          "%d differences" % (len(names), len(args), failed, len(kinds), len(differences)))
    for n in differences[:20]:
        print("  %s:\n    before %r\n    after  %r" % (n, b.get(n), a.get(n)))
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
