#!/usr/bin/env python3
"""The tests that ctest lists on a build without the tests (./build.sh,
KVO_TESTS=OFF) are all runnable there: the tree is configured so into a
scratch folder, and no test listed is a placeholder of a test program that
was not built ("<target>_NOT_BUILT"), nor runs, or names in its command or
environment, a file of the build's bin/, lib/, tests/ or examples/ that
the build does not make (programs_only.txt, which the configure writes,
lists what it makes).

Usage: default_build_tests.py CMAKE CTEST SOURCE_DIR CXX CC
"""
import json
import os
import subprocess
import sys
import tempfile

OUTPUT_DIRS = ("bin", "lib", "tests", "examples")


def main():
    cmake, ctest, source, cxx, cc = sys.argv[1:6]
    with tempfile.TemporaryDirectory(prefix="default_build_") as scratch:
        build = os.path.join(scratch, "build")
        conf = subprocess.run(
            [cmake, "-S", source, "-B", build, "-G", "Ninja", "-DKVO_SANITIZE=OFF",
             "-DKVO_TESTS=OFF", "-DCMAKE_CXX_COMPILER=" + cxx, "-DCMAKE_C_COMPILER=" + cc],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if conf.returncode != 0:
            sys.exit("the configure without the tests failed:\n" + conf.stdout)
        made = set(p for p in open(os.path.join(build, "programs_only.txt")).read().split("\n")
                   if p)
        made_dirs = set()
        for p in made:
            d = os.path.dirname(p)
            while d.startswith(build + "/"):
                made_dirs.add(d)
                d = os.path.dirname(d)
        listed = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if listed.returncode != 0:
            sys.exit("ctest cannot list the tests:\n" + listed.stderr)
        tests = json.loads(listed.stdout)["tests"]
        faults = []
        for t in tests:
            name = t["name"]
            if name.endswith("_NOT_BUILT"):
                faults.append("%s: a test program that this build does not make" % name)
                continue
            words = list(t.get("command", []))
            if not words:
                faults.append("%s: ctest finds no program to run" % name)
            for prop in t.get("properties", []):
                if prop["name"] == "ENVIRONMENT":
                    words += [v.split("=", 1)[-1] for v in prop["value"]]
            for w in words:
                for part in w.split(":"):
                    if not part.startswith(build + "/"):
                        continue
                    rel = os.path.relpath(part, build)
                    if rel.split("/")[0] in OUTPUT_DIRS and part not in made \
                            and part not in made_dirs:
                        faults.append("%s: runs or names %s, which this build does not make"
                                      % (name, rel))
        print("%d tests listed on a build without the tests" % len(tests))
        for f in faults:
            print(f)
        return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
