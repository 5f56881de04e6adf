#!/usr/bin/env python3
"""cmake --install of a build into a scratch prefix, as a user of the
prefix meets it: every helper that a ```sh block of the README runs from
build/tests or build/examples (and the stand-in library that the hdsmw
example's configuration names under $STANDINS) is in PREFIX/libexec/corvel,
and every block of the README passes on the installed files alone: the
blocks run through check_readme.py --installed (a clone of the README and
examples/ only, a user who is not root, a home that cannot be written) on
a build folder whose every file is a link into the prefix (bin/ to
PREFIX/bin, lib/ to the Tcl package in PREFIX/lib/kvoRPC, tests/ and
examples/ to PREFIX/libexec/corvel, share/corvel/ to PREFIX/share/corvel).

Usage: install_prefix.py CMAKE SOURCE_DIR BUILD_DIR
"""
import os
import re
import subprocess
import sys
import tempfile

HELPERS = "libexec/corvel"


def sh_blocks(readme):
    """(heading, text) of each ```sh block, as check_readme.py reads them."""
    found, heading, cur = [], "", None
    for line in open(readme, encoding="utf-8"):
        if cur is None and line.startswith("#"):
            heading = line.strip("# \n")
        if cur is None and line.rstrip() == "```sh":
            cur = []
        elif cur is not None and line.rstrip() == "```":
            found.append((heading, "".join(cur)))
            cur = None
        elif cur is not None:
            cur.append(line)
    return found


def helpers_named(source, blocks):
    """The helpers the blocks run."""
    names = set()
    for _, text in blocks:
        run = set(re.findall(r"build/(?:tests|examples)/([A-Za-z0-9_.-]+)", text))
        # A folder of stand-ins given as a setting: the files that the
        # block's configuration names in it.
        if re.search(r"STANDINS=\$PWD/build/tests\b", text):
            for ini in re.findall(r"(examples/\S+\.ini)", text):
                config = open(os.path.join(source, ini)).read()
                run |= set(re.findall(r"\$\{?STANDINS\}?/([A-Za-z0-9_.-]+)", config))
        names |= run
    return names


def link_build(prefix, into):
    """A build folder at into of links to the installed files; its
    programs_only.txt lists them."""
    listed = []

    def link(src, rel):
        dst = os.path.join(into, rel)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        os.symlink(src, dst)
        listed.append(dst)

    for top, folder in (("bin", "bin"), ("lib/kvoRPC", "lib"), (HELPERS, "tests"),
                        (HELPERS, "examples"), ("share/corvel", "share/corvel")):
        # A folder that was not installed is left out: the blocks that need
        # it fail, naming what they missed.
        installed = os.path.join(prefix, top)
        for name in sorted(os.listdir(installed)) if os.path.isdir(installed) else []:
            link(os.path.join(installed, name), os.path.join(folder, name))
    with open(os.path.join(into, "programs_only.txt"), "w") as f:
        f.write("".join(path + "\n" for path in listed))


def main():
    cmake, source, build = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
    readme = os.path.join(source, "README.md")
    blocks = sh_blocks(readme)
    names = helpers_named(source, blocks)
    failures = []
    if not {"scanhost_session", "scanhost_sim_peer", "dtm_write_archive",
            "libtest_swift.so"} <= names:
        failures.append("the README names fewer helpers than expected: %s" % sorted(names))
    with tempfile.TemporaryDirectory() as tmp:
        # The blocks' user reads the prefix, as a user reads /usr/local.
        os.chmod(tmp, 0o755)
        prefix = os.path.join(tmp, "prefix")
        run = subprocess.run([cmake, "--install", build, "--prefix", prefix],
                             capture_output=True, text=True)
        if run.returncode != 0:
            print(run.stdout + run.stderr)
            return 1
        for name in sorted(names):
            path = os.path.join(prefix, HELPERS, name)
            if not os.path.isfile(path):
                failures.append("%s is not installed in %s" % (name, HELPERS))
            elif not name.endswith(".so") and not os.access(path, os.X_OK):
                failures.append("%s in %s cannot be run" % (name, HELPERS))
        if failures:
            print("\n".join(failures))
            return 1
        made = os.path.join(tmp, "build")
        link_build(prefix, made)
        check = os.path.join(source, "examples", "check_readme.py")
        run = subprocess.run([sys.executable, check, "--installed", readme, made, source])
        return run.returncode


if __name__ == "__main__":
    sys.exit(main())
