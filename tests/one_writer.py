#!/usr/bin/env python3
"""No program writes a file that a user names but through common/namedfile:
the product sources (every C and C++ source outside the tests, the
benchmarks, the examples and the test support) are searched for what a
writer of its own needs (a rename, a temporary made with mkstemp, a
truncating open, a C or C++ stream opened for writing), and every line
found must be one of ALLOWED below, each with the reason it is no writer
of a user-named file.  A line is matched by its file and a piece of its
text, so that moving code about does not disturb the list.

Usage: one_writer.py SOURCE_DIR
"""
import os
import re
import subprocess
import sys

# What a writer of its own is made of, looked for in the code with its
# string literals emptied ...
WRITER = re.compile(
    r"\brename(at2?)?\s*\("  # rename(), renameat(), calls.rename()
    r"|mk(o)?stemps?\s*\("    # mkstemp() and its kin, posix_mkstemp()
    r"|\bO_TRUNC\b"
    r"|\bo?fstream\b")
# ... and in the line as it stands: a C stream opened for writing.
WRITING_STREAM = re.compile(r"\bf(d|re)?open\s*\([^;]*\"([wa]|r\+)")
STRING = re.compile(r'"(\\.|[^"\\])*"')

# Folders whose sources are no product code.
NOT_PRODUCT = re.compile(r"(^|/)tests?/|^bench/|^examples/|^testsupport/")

# (file, a piece of the line, why it is no writer of a user-named file)
ALLOWED = [
    ("src/runtime/base/posix.h", "int posix_mkstemp(char *template_name);",
     "the runtime's mkstemp, for scratch files the program names itself"),
    ("src/runtime/base/posix.cpp", "int posix_mkstemp(char *template_name)",
     "the runtime's mkstemp, for scratch files the program names itself"),
    ("src/runtime/base/posix.cpp", "int fd = posix_mkstemp(name);",
     "posix_tmpfile: a scratch file in the temporary folder, removed at once"),
    ("src/runtime/base/posix.cpp", "FILE *stream = fdopen(fd, \"w+b\");",
     "posix_tmpfile: the stream of that scratch file"),
    ("src/runtime/base/fs.cpp", "int fd = posix_mkstemp(&path[0]);",
     "fs_make_temp_in: a new scratch file under a name it draws itself"),
    ("src/runtime/lib/proc.cpp", "int fd = mkstemp(name->text);",
     "proc_temp_name: the capture file of a child's output in the temporary folder"),
    ("src/runtime/lib/proc.cpp", "if (rename(from, to) == 0)",
     "proc_rename_replace: a move of one file over another, not a write; nothing calls it"),
    ("src/runtime/lib/proc.cpp", "int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);",
     "proc_create_output: a child's output as it runs, for callers of the process API; no program calls it"),
    ("src/runtime/lib/kvoar.cpp", "return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;",
     "kvoarOpen's mode words: the store's stream API for compilers writing a plain unit's file; "
     "the programs' copies go through kvoarCopy and the one writer"),
    ("src/runtime/lib/kvoar.cpp", "oflags |= O_TRUNC;",
     "kvoarOpen's mode words, as above"),
    ("src/runtime/lib/kvoar.cpp", "return rename(old_path, new_path) == 0 || errno == ENOENT ? 0 : -1;",
     "a unit's file moved within its library (a rename of a unit), no file written"),
    ("src/sdf/hddelay.cpp", "s.fp = fdopen(fd, \"wb\");",
     "a stream on the descriptor the one writer opened (the compiled file is rewound to fill in its head)"),
    ("src/util/hdclone.cpp", "FILE *log = fd >= 0 ? fdopen(fd, \"w\") : nullptr;",
     "a stream on the descriptor the one writer opened for the log"),
    ("dsp/fpc/numconv_dfg.cpp", "FILE *f = fopen(path, \"a\");",
     "a debugging dump appended to the file NUMCONV_GRAPH_DUMP names, never replaced"),
    ("dsp/fpc/numconv_tree.cpp", "FILE *f = fopen(path, \"a\");",
     "a debugging dump appended to the file NUMCONV_GRAPH_DUMP names, never replaced"),
    ("jtag/src/zub_configuration.cpp", "int fd = mkstemp(name.data());",
     "the machine key, made once and linked into place (link never replaces): two servers racing "
     "end with one key"),
]


def comment_or_blank(line):
    s = line.strip()
    return not s or s.startswith(("//", "/*", "*"))


def main():
    source = sys.argv[1]
    files = subprocess.run(["git", "-C", source, "ls-files", "*.c", "*.cpp", "*.cc", "*.h",
                            "*.y", "*.l"],
                           stdout=subprocess.PIPE, text=True, check=True).stdout.split()
    found, used = [], set()
    for rel in files:
        if NOT_PRODUCT.search(rel) or rel.startswith("common/namedfile/"):
            continue
        path = os.path.join(source, rel)
        if not os.path.exists(path):
            continue
        for n, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
            if comment_or_blank(line) or line.lstrip().startswith("#include"):
                continue
            if not WRITER.search(STRING.sub('""', line)) and not WRITING_STREAM.search(line):
                continue
            hit = [i for i, (f, piece, _) in enumerate(ALLOWED) if f == rel and piece in line]
            if hit:
                used.update(hit)
            else:
                found.append("%s:%d: %s" % (rel, n, line.strip()))
    stale = ["%s: \"%s\" (allowed, no longer there)" % (f, piece)
             for i, (f, piece, _) in enumerate(ALLOWED) if i not in used]
    for line in found:
        print("a writer outside common/namedfile: " + line)
    for line in stale:
        print(line)
    return 1 if found or stale else 0


if __name__ == "__main__":
    sys.exit(main())
