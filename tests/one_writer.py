#!/usr/bin/env python3
"""No program writes a file that a user names but through common/namedfile.

What each object file of every product target takes from the libraries it
links is read from the object itself (its undefined symbols and the
relocations that call them), so that no spelling of a call in the source,
no header, macro or mode in a variable hides it: every object that takes a
symbol which can create, replace, truncate or remove a file (C_WRITERS,
LIBRARY_WRITERS and CXX_WRITERS below: the C library's calls, SQLite's,
zlib's, Tcl's and OpenSSL's, a function looked up by name, and every way
of running another program, which writes what it writes) must be listed
in ALLOWED with the number of places (source lines) it calls it from and
the reason it writes no file a user names.  A new object, a new symbol or
one more place fails the check, named with its lines.  open(), openat(),
fopen(), gzopen() and sqlite3_open_v2() are listed for reading too: a
symbol does not say whether O_CREAT, "w" or SQLITE_OPEN_CREATE is passed.

Usage: one_writer.py BUILD_DIR
(BUILD_DIR/product_objects.txt, written by the configure, lists the
objects by target.)
"""
import collections
import concurrent.futures
import os
import re
import subprocess
import sys

HERE = os.path.abspath(__file__)
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))

# The C library's calls that create, replace, truncate or remove a file,
# by the name the list uses; the other names are what large-file and
# fortified builds call instead.
C_WRITERS = {
    "open": ("open", "open64", "__open_2", "__open64_2"),
    "openat": ("openat", "openat64", "__openat_2", "__openat64_2"),
    "creat": ("creat", "creat64"),
    "fopen": ("fopen", "fopen64"),
    "freopen": ("freopen", "freopen64"),
    "rename": ("rename",),
    "renameat": ("renameat", "renameat2"),
    "link": ("link",),
    "linkat": ("linkat",),
    "symlink": ("symlink", "symlinkat"),
    "unlink": ("unlink",),
    "unlinkat": ("unlinkat",),
    "remove": ("remove",),
    "truncate": ("truncate", "truncate64"),
    "ftruncate": ("ftruncate", "ftruncate64"),
    "mkstemp": ("mkstemp", "mkstemp64", "mkostemp", "mkostemp64", "mkstemps", "mkstemps64",
                "mkostemps", "mkostemps64"),
    "mkfifo": ("mkfifo", "mkfifoat", "mknod", "mknodat"),
    # A system call by number can be any of the above.
    "syscall": ("syscall",),
    # The runtime's table of the calls it rewrites files through (write,
    # rename, ftruncate ...): a call through it names no C library symbol.
    "sysio": ("sysio", "sysio_system"),
    # A function looked up by name can be any of these, named in no symbol.
    "dlsym": ("dlsym", "dlvsym"),
    # Another program run writes whatever it writes: a shell command, a
    # pipe into one, a spawn or an exec of a copying program.
    "system": ("system",),
    "popen": ("popen",),
    "posix_spawn": ("posix_spawn", "posix_spawnp"),
    "exec": ("execv", "execve", "execvp", "execvpe", "execl", "execle", "execlp", "fexecve",
             "execveat"),
}
# ... and those of the other libraries the programs link, which open,
# create, replace or remove a file themselves: SQLite (a database opened
# may be created), zlib (a compressed file opened for writing), Tcl (a
# channel on a file, the file system's copies, moves and removals, a
# pipeline of programs) and OpenSSL (a file BIO, the random seed file).
LIBRARY_WRITERS = {
    "sqlite3_open": ("sqlite3_open", "sqlite3_open16", "sqlite3_open_v2"),
    "gzopen": ("gzopen", "gzopen64", "gzopen_w"),
    "Tcl_OpenFileChannel": ("Tcl_OpenFileChannel", "Tcl_FSOpenFileChannel"),
    "Tcl_FS (copy, move, remove)": ("Tcl_FSCopyFile", "Tcl_FSCopyDirectory", "Tcl_FSRenameFile",
                                    "Tcl_FSDeleteFile", "Tcl_FSRemoveDirectory"),
    "Tcl_OpenCommandChannel": ("Tcl_OpenCommandChannel", "Tcl_CreatePipeline", "Tcl_CreatePipe"),
    "BIO_new_file": ("BIO_new_file", "RAND_write_file"),
}
C_WRITERS.update(LIBRARY_WRITERS)
# Tables, not calls: where the compiler loads one is no place in the
# source, so an object counts as one place.
TABLES = {"sysio"}
C_FAMILY = {raw: family for family, names in C_WRITERS.items() for raw in names}

# ... and the C++ library's, by their demangled names: the file system
# operations that copy, move, remove or resize, and the opening of a
# file stream (the constructors that open are inline and call
# basic_filebuf::open, an input stream's too: its mode may hold out and
# trunc).
CXX_WRITERS = [
    ("std::filesystem::" + op,
     re.compile(r"^std::(experimental::)?filesystem::(v1::)?(__cxx11::)?%s\(" % op))
    for op in ("copy_file", "copy", "copy_symlink", "rename", "remove", "remove_all",
               "resize_file", "create_hard_link", "create_symlink", "create_directory_symlink")
] + [
    ("std::basic_filebuf::open",
     re.compile(r"^std::(__cxx11::)?basic_filebuf<.*>::open\(")),
    ("std::__basic_file::open", re.compile(r"^std::__basic_file<.*>::open\(")),
    ("std::fstream (opening)",
     re.compile(r"^std::(__cxx11::)?basic_(i|o|)fstream<.*>::"
                r"(open|basic_(i|o|)fstream)\((?!\))")),
    # The runtime's own names of the C library's calls (posix.h).
    ("posix_mkstemp", re.compile(r"^posix_mkstemp\(")),
    ("posix_ftruncate64", re.compile(r"^posix_ftruncate64\(")),
]

# (the object's source, {symbol: the places it calls it from}, why it
# writes no file a user names).  A source is named from the root of the
# clone, or "<build>/..." for one the build makes.
ALLOWED = [
    ("ddb/dtm/dtm_gen.cpp", {"std::basic_filebuf::open": 1},
     "an input stream on the DMF file read"),
    ("ddb/dtm/vendor/stowdb.cpp", {"open": 1}, "O_RDONLY: an archive segment read"),
    ("dsp/fir/settings/para_read.cpp", {"open": 1}, "O_RDONLY: the parameter file read"),
    ("dsp/fir/tapemit.cpp", {"std::basic_filebuf::open": 1},
     "an input stream on the coefficient file read"),
    ("dsp/fpc/numconv_dfg.cpp", {"fopen": 1},
     "a debugging dump appended to the file NUMCONV_GRAPH_DUMP names, never replaced"),
    ("dsp/fpc/numconv_tree.cpp", {"fopen": 1},
     "a debugging dump appended to the file NUMCONV_GRAPH_DUMP names, never replaced"),
    ("dsp/fpc/numconv_main.cpp", {"fopen": 1}, "\"r\": the C source read"),
    ("jtag/src/cable_parport.cpp", {"open": 2},
     "the parallel-port device, opened without O_CREAT (read/write to drive the cable)"),
    ("jtag/src/cable_usb.cpp", {"std::basic_filebuf::open": 1},
     "an input stream on a USB cable's sysfs attribute read"),
    ("jtag/src/jtag_server_link.cpp", {"posix_spawn": 1},
     "the companion server, a program of the installation beside scanhost, run from an "
     "argument vector with its standard descriptors on /dev/null (it writes no file the server "
     "names)"),
    ("jtag/src/part_database.cpp", {"std::basic_filebuf::open": 1},
     "an input stream on the part database read"),
    ("jtag/src/platform.cpp", {"open": 1, "posix_spawn": 1},
     "O_APPEND without O_CREAT: a byte appended to the test disk's marker file that "
     "SCANHOST_TEST_SLOW_DISK names (a test setting); scanhost itself (/proc/self/exe) spawned "
     "as the writer of a configuration change, from an argument vector, its standard "
     "descriptors on /dev/null (the store's own writes go through namedfile)"),
    ("jtag/src/plugin_loader.cpp", {"open": 1}, "O_RDONLY: a plug-in checked before it is loaded"),
    ("jtag/src/plugin_loader.cpp", {"dlsym": 1},
     "get_supported_hardware of a hardware plug-in, called once the plug-in was checked"),
    ("jtag/src/zub_configuration.cpp", {"open": 6, "mkstemp": 1, "link": 1, "unlink": 1},
     "the configuration store: reads (O_RDONLY; a FIFO's own reader, so that the write "
     "in place fails when the user's reader is gone), its folder opened (O_DIRECTORY) to hold "
     "the store's lock, a FIFO opened O_WRONLY|O_NONBLOCK without O_CREAT to be written in "
     "place, and the machine key made once in a temporary and linked into place (link "
     "never replaces: two servers racing end with one key), the temporary removed"),
    ("src/runtime/base/fs.cpp", {"fopen": 1, "open": 1, "openat": 1, "unlink": 4, "unlinkat": 2,
                                 "posix_mkstemp": 1},
     "the runtime's file layer: a copy's source read (\"rb\", its destination through the one "
     "writer), tree removal (folders opened O_DIRECTORY, their entries and a link named as the "
     "tree unlinked: removing is what the caller asks for), fs_delete_file, and a new scratch "
     "file under a name drawn here (fs_make_temp_in), removed again when it cannot be set up"),
    ("src/runtime/base/posix.cpp", {"open": 1, "ftruncate": 1, "unlink": 1},
     "the POSIX layer itself: posix_mkstemp (O_CREAT|O_EXCL, a new name), posix_ftruncate64 "
     "(checked here as a writer name of its own), and posix_tmpfile's file unlinked at once"),
    ("src/runtime/base/sysio.cpp", {"rename": 1, "ftruncate": 1},
     "the table of the system calls the store rewrites through (checked as a writer name of "
     "its own: every object that uses the table is listed)"),
    ("src/runtime/lib/argfile.cpp", {"fopen": 1}, "\"rb\": an argument file read"),
    ("src/runtime/lib/ambrix.cpp", {"dlsym": 1},
     "the four ambrixlib entries of the AMBRIX library under PQN_AMS_HOME (a unit purged, a "
     "makefile's rules before and after, a version text)"),
    ("src/runtime/lib/ini.cpp", {"fopen": 1},
     "IniOpenFile, whose callers all read (\"r\"); tarvenix.ini is written by hdbind through "
     "the one writer"),
    ("src/runtime/lib/kvoar.cpp", {"open": 3, "ftruncate": 2, "rename": 1, "unlink": 5,
                                   "sysio": 1},
     "the store of a library's units (a unit's files are the library's, written where the "
     "store keeps them): kvoarOpen's stream API for compilers writing a plain unit, a unit moved "
     "or deleted within its library, what a failed copy left, the copy's spool (O_TMPFILE, or "
     "the one writer's locked temporary unlinked at once); the programs' copies go through "
     "kvoarCopy and the one writer"),
    ("src/runtime/lib/kvoar_ar.cpp", {"fopen": 1, "open": 1, "ftruncate": 1, "unlink": 2,
                                      "sysio": 1},
     "the archive store: /proc/locks read, an archive opened or made (O_CREAT|O_EXCL, a new "
     "one) and removed again when its making fails or the caller asks it remade, an archive "
     "rewritten in place under its lock (compaction goes through the one writer)"),
    ("src/runtime/lib/kvoar_db.cpp", {"sqlite3_open": 1},
     "a library database (lib.kdb), the store's own file in a library's folder, opened by "
     "SQLite through the store's VFS and made there for a new database library; its writes go "
     "through the store's table"),
    ("src/runtime/lib/kvoar_vfs.cpp", {"open": 1, "sysio": 1},
     "SQLite's file layer for a library database: the database's folder opened to sync it, its "
     "writes and syncs through the store's table"),
    ("src/runtime/lib/libinfo_protect.cpp", {"dlsym": 1},
     "the cryptographic library's calls for protected unit names (decoding, random bytes, "
     "error texts), bound once when the library is loaded"),
    ("src/runtime/lib/lockfile.cpp", {"open": 2, "link": 1, "linkat": 1, "unlink": 5,
                                      "sysio": 1},
     "lock files: made in a temporary (O_TMPFILE or a new name) and linked into place (link "
     "never replaces), read, removed by their holder (only while the file there is still the "
     "one it made; a lock not in its table by its name, as before)"),
    ("src/runtime/lib/optdeps_lib.cpp", {"fopen": 1}, "\"rb\": a library's catalogue read"),
    ("src/runtime/lib/proc.cpp", {"fopen": 1, "mkstemp": 1, "rename": 1, "unlink": 4,
                                  "posix_spawn": 1},
     "child processes: a capture file read (\"rb\"), made under a new name in the temporary "
     "folder and removed after the run (a named output goes through the one writer, as a "
     "stream that the runtime copies the child's output into), proc_unlink_reported and "
     "proc_rename_replace for callers of the process API (no program calls them); the one "
     "spawn of the process API, from an argument vector: a command its caller gives (aid's "
     "\"cp -R -P\" of a library into the testcase folder aid has just made, a compiler asked "
     "its version)"),
    ("src/sdf/hddelay.cpp", {"unlink": 1},
     "after a syntax error the older compiled output is removed, so that no stale one stands "
     "for the source (the README's hddelay section; a device or FIFO is kept)"),
    ("src/tvlconv/tvldump.cpp", {"fopen": 1}, "\"rb\": the waveform log read"),
    ("src/tvlconv/vcd_scan.cpp", {"fopen": 1}, "\"rb\": the VCD file read"),
    ("src/util/hdclone.cpp", {"fopen": 1, "ftruncate": 1},
     "the copy-spec read (\"r\"); a batch's spool, a scratch file of its own, emptied"),
    ("src/util/hderase.cpp", {"open": 1, "unlink": 1},
     "an optimized design's lock file read (O_RDONLY, without blocking), and the library's "
     "lock removed by its holder when a signal stops it"),
    ("src/util/lmc_shell.cpp", {"dlsym": 1},
     "the entries of the LMC model library that hdhwm's shells are made from"),
]

# What is no product object: its own rule lives in the one writer.
ONE_WRITER = "common/namedfile/"


def run(argv, data=None):
    return subprocess.run(argv, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, check=True).stdout


def source_of(obj, source_dir, build_dir):
    """The source an object of a target was compiled from: the object lies
    at <folder>/CMakeFiles/<target>.dir/<the source's path>.o, the path
    relative to the target's source folder, or its build folder for a
    source the build makes (".." written "__")."""
    at = obj.find(".dir/")
    rel = obj[at + 5:-2] if at >= 0 and obj.endswith(".o") else obj
    rel = "/".join(".." if part == "__" else part for part in rel.split("/"))
    binary_dir = os.path.dirname(os.path.dirname(obj[:at + 4]))
    for base, shown in ((source_dir, SOURCE_ROOT), (binary_dir, build_dir)):
        path = os.path.normpath(os.path.join(base, rel))
        if os.path.exists(path):
            if shown == SOURCE_ROOT:
                return os.path.relpath(path, SOURCE_ROOT)
            return "<build>/" + os.path.relpath(path, build_dir)
    return obj


def product_objects(build_dir):
    """(source, object) of every product object outside the one writer."""
    found = []
    with open(os.path.join(build_dir, "product_objects.txt")) as listing:
        for line in listing:
            words = line.rstrip("\n").split("\t")
            if len(words) < 3:
                continue
            for obj in words[2:]:
                if obj:
                    source = source_of(obj, words[1], build_dir)
                    if not source.startswith(ONE_WRITER):
                        found.append((source, obj))
    return found


def demangled(names):
    names = sorted(names)
    if not names:
        return {}
    out = run(["c++filt"], "\n".join(names) + "\n").split("\n")
    return dict(zip(names, out))


def family_of(raw, plain):
    if raw in C_FAMILY:
        return C_FAMILY[raw]
    for family, pattern in CXX_WRITERS:
        if pattern.search(plain):
            return family
    return None


def undefined(objects):
    """{object: its undefined symbols}, read in one run of nm."""
    names = {obj: set() for obj in objects}
    out = run(["nm", "-u", "-A"] + sorted(names)) if names else ""
    for line in out.splitlines():
        obj, _, rest = line.partition(": ")
        words = rest.split()
        if obj in names and words:
            names[obj].add(words[-1])
    return names


def places(obj, symbols):
    """Where obj refers to each of symbols: {symbol: set of places}, a place
    being the source line of a call (for code inlined from a library
    header, the line of ours it was inlined into) or "data" for a
    reference from a table."""
    wanted = {}
    section = None
    for line in run(["objdump", "-r", obj]).splitlines():
        m = re.match(r"RELOCATION RECORDS FOR \[(.*)\]:", line)
        if m:
            section = m.group(1)
            continue
        words = line.split()
        if len(words) != 3 or section is None or not re.match(r"^[0-9a-f]+$", words[0]):
            continue
        sym = re.sub(r"[-+]0x[0-9a-f]+$", "", words[2])
        if sym in symbols and not section.startswith((".debug", ".eh_frame")):
            wanted.setdefault(section, []).append((words[0], sym))
    found = collections.defaultdict(set)
    for section, refs in wanted.items():
        if not section.startswith(".text"):
            for _, sym in refs:
                found[sym].add("data")
            continue
        # With -a each address comes before its chain of inlined frames
        # (-i), the innermost first.
        argv = ["addr2line", "-a", "-i", "-e", obj, "-j", section]
        chains = []
        for line in run(argv, "".join("0x%s\n" % offset for offset, _ in refs)).splitlines():
            if line.startswith("0x"):
                chains.append([])
            elif chains:
                chains[-1].append(line)
        for (offset, sym), frames in zip(refs, chains):
            found[sym].add(first_own_frame(frames) or "%s+0x%s" % (section, offset))
    return found


def first_own_frame(frames):
    for frame in frames:
        frame = re.sub(r" \(discriminator \d+\)$", "", frame)
        file, _, number = frame.rpartition(":")
        if file and not file.startswith("??") and not file.startswith("/usr/"):
            return "%s:%s" % (shown_path(file), number)
    return None


def shown_path(path):
    """A source path of a line table from the root of this clone, where a
    file of that name is in it (the object may have been compiled in
    another clone)."""
    parts = os.path.normpath(path).split("/")
    for i in range(1 if path.startswith("/") else 0, len(parts)):
        rel = "/".join(parts[i:])
        if rel and os.path.exists(os.path.join(SOURCE_ROOT, rel)):
            return rel
    return os.path.normpath(path)


def examine(objects):
    """{(source, family): {"symbols": set, "places": set, "objects": set}}"""
    names = undefined([obj for _, obj in objects])
    plain = demangled(set().union(*names.values()) if names else set())
    families = {}
    for source, obj in objects:
        for raw in names[obj]:
            family = family_of(raw, plain.get(raw, raw))
            if family:
                families.setdefault((source, obj), {}).setdefault(raw, family)
    found = {}
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for (source, obj), raws in families.items():
            jobs[(source, obj)] = pool.submit(places, obj, set(raws))
        for (source, obj), job in jobs.items():
            at = job.result()
            for raw, family in families[(source, obj)].items():
                entry = found.setdefault((source, family),
                                         {"symbols": set(), "places": set(), "objects": set()})
                entry["symbols"].add(plain.get(raw, raw))
                if family in TABLES:
                    entry["places"].add("the table")
                else:
                    entry["places"].update(at.get(raw, {"(no relocation found)"}))
                entry["objects"].add(obj)
    return found


def problems(found, allowed, stale=True):
    """What the check says: one text a problem."""
    said = []
    listed = {(source, family): count
              for source, counts, _ in allowed for family, count in counts.items()}
    where = "ALLOWED in %s" % HERE
    for (source, family), entry in sorted(found.items()):
        count = len(entry["places"])
        lines = ", ".join(sorted(entry["places"]))
        objs = ", ".join(sorted(entry["objects"]))
        symbols = ", ".join(sorted(entry["symbols"]))
        if (source, family) not in listed:
            said.append("a writer outside common/namedfile: %s (object %s) takes %s (%s) at %s;"
                        " if it writes no file a user names, list it with its reason in %s"
                        % (source, objs, family, symbols, lines, where))
        elif count > listed[(source, family)]:
            said.append("a writer outside common/namedfile: %s (object %s) calls %s from %d "
                        "places, where %s lists %d: %s"
                        % (source, objs, family, count, where, listed[(source, family)], lines))
    if stale:
        for (source, family), count in sorted(listed.items()):
            if (source, family) not in found:
                said.append("%s: %s (allowed in %s, no longer there)" % (source, family, HERE))
            elif len(found[(source, family)]["places"]) < count:
                said.append("%s: %s from %d places, where %s lists %d (no longer there)"
                            % (source, family, len(found[(source, family)]["places"]), where,
                               count))
    return said


def main():
    build_dir = os.path.abspath(sys.argv[1])
    objects = product_objects(build_dir)
    missing = [obj for _, obj in objects if not os.path.exists(obj)]
    if missing:
        print("not built yet (build %s first): %s" % (build_dir, ", ".join(missing[:5])))
        return 1
    said = problems(examine(objects), ALLOWED)
    for text in said:
        print(text)
    return 1 if said else 0


if __name__ == "__main__":
    sys.exit(main())
