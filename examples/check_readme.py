#!/usr/bin/env python3
"""Runs every ```sh block of the README as a user would: with bash, from
the root of a clone whose build/ holds what ./build.sh makes (the files
that BUILD_DIR/programs_only.txt names, taken from the build under test,
whatever else that build holds), each block in a fresh copy of that root
and with a home of its own.  A block passes when it ends with status 0
within BLOCK_SECONDS, back in the root (so that the next block, typed
into the same shell, starts there), leaves no process running, and leaves
the root as it found it: no file added, changed or removed beside the
clone's own (outputs go to scratch folders).

With --installed, BUILD_DIR stands for an installation (its files are
links into a prefix) and the blocks meet what a user of that prefix
meets: the clone holds only the README and examples/, so nothing else of
the source tree serves a block; the blocks run as a user who is not root
(uid 65534, when the check runs as root), who owns the clone, and whose
home cannot be written; a block that installs from the build is left out.

Usage: check_readme.py [--installed] README BUILD_DIR SOURCE_DIR [NAME_PATTERN]
"""
import os
import re
import signal
import stat
import subprocess
import sys
import tempfile
import time

BLOCK_SECONDS = 120
# Who runs the blocks with --installed, when the check runs as root.
OTHER_USER = 65534


def blocks(readme):
    """(line number, heading, text) of each ```sh block."""
    found, heading, cur, start = [], "", None, 0
    for n, line in enumerate(open(readme, encoding="utf-8"), 1):
        if cur is None and line.startswith("#"):
            heading = line.strip("# \n")
        if cur is None and line.rstrip() == "```sh":
            cur, start = [], n
        elif cur is not None and line.rstrip() == "```":
            found.append((start, heading, "".join(cur)))
            cur = None
        elif cur is not None:
            cur.append(line)
    return found


def snapshot(root):
    """Every path under root, not following links, with its kind, size
    and modification time."""
    seen = {}
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(top, name)
            st = os.lstat(path)
            seen[os.path.relpath(path, root)] = (st.st_mode, st.st_size, st.st_mtime_ns)
    return seen


def left_behind(before, after):
    """What a block added, changed or removed under the root."""
    changes = []
    for path in sorted(set(before) | set(after)):
        if path not in before:
            changes.append("added " + path)
        elif path not in after:
            changes.append("removed " + path)
        elif before[path] != after[path] and not stat.S_ISDIR(after[path][0]):
            changes.append("changed " + path)
    return changes


def programs_only(build, into):
    """A build folder at into that holds, as links into build, only what a
    build without the tests makes."""
    listing = os.path.join(build, "programs_only.txt")
    if not os.path.exists(listing):
        sys.exit("check_readme.py: %s is missing: configure the build again" % listing)
    for path in open(listing).read().split("\n"):
        if not path:
            continue
        if not os.path.exists(path):
            sys.exit("check_readme.py: %s is not built" % path)
        link = os.path.join(into, os.path.relpath(path, build))
        os.makedirs(os.path.dirname(link), exist_ok=True)
        os.symlink(path, link)


def session_processes(sid):
    """The live processes of session sid: (pid, command line)."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            text = open("/proc/%s/stat" % name).read()
            fields = text[text.rindex(")") + 2:].split()
            if int(fields[3]) != sid or fields[0] == "Z":
                continue
            words = open("/proc/%s/cmdline" % name, "rb").read().split(b"\0")
            found.append((int(name), b" ".join(words).decode(errors="replace").strip()))
        except (OSError, ValueError, IndexError):
            continue
    return found


def end_session(sid):
    """Stops what the block left running (after a few seconds in which a
    process told to stop may end by itself) and names it."""
    deadline = time.time() + 5
    while session_processes(sid) and time.time() < deadline:
        time.sleep(0.1)
    left = session_processes(sid)
    for pid, _ in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return [command for _, command in left]


def block_user(installed):
    """The uid and gid that the blocks run as (None: this process's own),
    with what keeps them from another where that is so."""
    if not installed or os.geteuid() != 0:
        return None, ""
    try:
        subprocess.run(["true"], user=OTHER_USER, group=OTHER_USER, extra_groups=[], check=True)
    except (OSError, subprocess.SubprocessError) as e:
        return None, "cannot run as uid %d (%s): the blocks run as root" % (OTHER_USER, e)
    return (OTHER_USER, OTHER_USER), ""


def give(path, user):
    """path and everything under it to user (no-op for None)."""
    if user is None:
        return
    os.lchown(path, *user)
    for top, dirs, files in os.walk(path):
        for name in dirs + files:
            os.lchown(os.path.join(top, name), *user)


def main():
    args = sys.argv[1:]
    installed = "--installed" in args
    args = [a for a in args if a != "--installed"]
    readme, build, source = args[:3]
    pattern = re.compile(args[3] if len(args) > 3 else "")
    failures = 0
    user, why = block_user(installed)
    if why:
        print("check_readme.py: " + why)
    made = tempfile.TemporaryDirectory()
    os.chmod(made.name, 0o755)
    programs_only(os.path.realpath(build), made.name)
    for line, heading, text in blocks(readme):
        if not pattern.search(heading):
            continue
        if installed and "cmake --install" in text:
            # It installs from a build, which the user of an installation
            # does not have (it writes the build's install manifest);
            # readme_examples runs it on the build.
            print("README line %d (%s): skipped: it installs from a build" % (line, heading))
            continue
        with tempfile.TemporaryDirectory() as tmp:
            os.chmod(tmp, 0o755)
            root = os.path.join(tmp, "clone")
            os.mkdir(root)
            # What a clone holds beside its build: the examples are copied,
            # so a block may change them; the rest is linked (from an
            # installation, only the README is there beside them).
            for name in os.listdir(source):
                if name in ("build", "build-san", ".git") or name.startswith("wt-"):
                    continue
                src = os.path.join(source, name)
                if name == "examples":
                    subprocess.run(["cp", "-R", src, root], check=True)
                elif name == "README.md" and installed:
                    subprocess.run(["cp", src, root], check=True)
                elif not installed:
                    os.symlink(src, os.path.join(root, name))
            give(root, user)
            os.symlink(made.name, os.path.join(root, "build"))
            home = os.path.join(tmp, "home")
            os.mkdir(home)
            scratch = tmp
            if installed:
                # A home that cannot be written (a service account's, a
                # shared one), and scratch folders in a folder of the user's.
                os.chmod(home, 0o555)
                scratch = os.path.join(tmp, "scratch")
                os.mkdir(scratch)
                give(scratch, user)
            path = os.environ.get("PATH", "/usr/bin:/bin")
            # A sanitized libhdlink loads only into a tclsh that has the
            # sanitizer runtime first: the test's tclsh8.6 preloads it.
            asan = os.environ.get("README_ASAN_RUNTIME")
            if asan:
                shims = os.path.join(tmp, "shims")
                os.mkdir(shims)
                real = subprocess.run(["sh", "-c", "command -v tclsh8.6"], capture_output=True,
                                      text=True).stdout.strip()
                shim = os.path.join(shims, "tclsh8.6")
                with open(shim, "w") as f:
                    f.write('#!/bin/sh\nLD_PRELOAD=%s ASAN_OPTIONS=detect_leaks=0 exec %s "$@"\n'
                            % (asan, real))
                os.chmod(shim, 0o755)
                path = shims + ":" + path
            env = {"PATH": path, "HOME": home, "TMPDIR": scratch, "LANG": "C"}
            # The block is sourced by a shell whose exit trap notes where it
            # ended, also when it ends by "exit" or a failed command.
            script = os.path.join(tmp, "block.sh")
            with open(script, "w") as f:
                f.write(text)
            ended = os.path.join(tmp, "ended-in")
            open(ended, "w").close()
            give(ended, user)
            before = snapshot(root)
            # The block runs in a session of its own, its output into files,
            # so that a process it leaves running holds up nothing and is
            # found.
            out_path, err_path = os.path.join(tmp, "out"), os.path.join(tmp, "err")
            with open(out_path, "w") as out, open(err_path, "w") as err:
                p = subprocess.Popen(["bash", "-euo", "pipefail", "-c",
                                      'trap "pwd -P > \\"$1\\"" EXIT; . "$0"', script, ended],
                                     cwd=root, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                     stderr=err, start_new_session=True,
                                     **({} if user is None else
                                        {"user": user[0], "group": user[1], "extra_groups": []}))
                try:
                    status = p.wait(timeout=BLOCK_SECONDS)
                except subprocess.TimeoutExpired:
                    status = None
                    os.killpg(p.pid, signal.SIGKILL)
                    p.wait()
            left = end_session(p.pid)
            r_out = open(out_path, errors="replace").read()
            r_err = open(err_path, errors="replace").read()
            faults = []
            if status is None:
                faults.append("did not end within %d s" % BLOCK_SECONDS)
            elif status != 0:
                faults.append("status %d" % status)
            faults += ["left running: %s" % command for command in left]
            if not faults:
                where = open(ended).read().strip() or "?"
                if where != os.path.realpath(root):
                    faults.append("ends in %s, not in the root of the clone" % where)
                faults += ["%s in the clone" % c for c in left_behind(before, snapshot(root))]
            if faults:
                failures += 1
                print("README line %d (%s): %s" % (line, heading, "; ".join(faults)))
                print(text)
                print("--- stdout\n" + r_out[-3000:] + "--- stderr\n" + r_err[-3000:])
            else:
                print("README line %d (%s): ok" % (line, heading))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
