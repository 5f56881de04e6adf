#!/usr/bin/env python3
"""one_writer.py against the writers it must not let pass: each row is a
small object compiled here from a few lines, claimed to be a product
source, and the check must name the row's symbol for it; the last rows are
objects it must let pass (an allowed call once, reading only), so that a
row fails for its line and not for the object.

Usage: one_writer_rows.py CXX
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import one_writer  # noqa: E402

CXX = None

HEAD = """#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
"""

# (row, the source it is claimed to be, its lines, the symbol the check
# must name; none: the check must let it pass).  A line of "@hpp" puts the
# row's header text in a .hpp file that the source includes.
ROWS = [
    ("creat", "src/util/new_writer.cpp",
     "int f(const char *p) { return creat(p, 0644); }", "creat"),
    ("open_creat_then_ftruncate", "src/util/new_writer.cpp",
     "int f(const char *p) { int fd = open(p, O_WRONLY | O_CREAT, 0644);\n"
     "  return ftruncate(fd, 0); }", "open"),
    ("ftruncate_of_an_open_file", "src/util/new_writer.cpp",
     "int f(int fd) { return ftruncate(fd, 0); }", "ftruncate"),
    ("fopen_mode_in_a_variable", "src/util/new_writer.cpp",
     "FILE *f(const char *p, const char *m) { return fopen(p, m); }", "fopen"),
    ("fopen_rb_plus", "src/util/new_writer.cpp",
     "FILE *f(const char *p) { return fopen(p, \"rb+\"); }", "fopen"),
    ("freopen", "src/util/new_writer.cpp",
     "FILE *f(const char *p) { return freopen(p, \"w\", stdout); }", "freopen"),
    ("call_split_over_two_lines", "src/util/new_writer.cpp",
     "FILE *f(const char *p) { return fopen(p,\n"
     "                                   \"w\"); }", "fopen"),
    ("renameat", "src/util/new_writer.cpp",
     "int f(const char *a, const char *b) { return renameat(AT_FDCWD, a, AT_FDCWD, b); }",
     "renameat"),
    ("filesystem_copy_file", "src/util/new_writer.cpp",
     "#include <filesystem>\n"
     "bool f(const char *a, const char *b) { return std::filesystem::copy_file(a, b,\n"
     "    std::filesystem::copy_options::overwrite_existing); }", "std::filesystem::copy_file"),
    ("filesystem_rename", "src/util/new_writer.cpp",
     "#include <filesystem>\n"
     "void f(const char *a, const char *b) { std::filesystem::rename(a, b); }",
     "std::filesystem::rename"),
    ("link_then_unlink", "src/util/new_writer.cpp",
     "int f(const char *a, const char *b) { return link(a, b) || unlink(a); }", "link"),
    ("unlink_after_link", "src/util/new_writer.cpp",
     "int f(const char *a, const char *b) { return link(a, b) || unlink(a); }", "unlink"),
    ("truncate", "src/util/new_writer.cpp",
     "int f(const char *p) { return truncate(p, 0); }", "truncate"),
    ("mkstemp_beside_a_file", "src/util/new_writer.cpp",
     "#include <cstdlib>\nint f(char *t) { return mkstemp(t); }", "mkstemp"),
    ("ofstream_in_a_hpp_file_of_an_allowed_object", "src/util/hdclone.cpp",
     "@hpp #include <fstream>\n"
     "inline void save(const char *p) { std::ofstream out(p); out << 1; }\n"
     "@cpp void f(const char *p) { save(p); }", "std::basic_filebuf::open"),
    ("ifstream_opened_to_write", "src/util/new_writer.cpp",
     "#include <fstream>\n"
     "void f(const char *p) { std::ifstream s(p, std::ios::in | std::ios::out |\n"
     "    std::ios::trunc); }", "std::basic_filebuf::open"),
    ("the_runtime_mkstemp", "src/util/new_writer.cpp",
     "int posix_mkstemp(char *t);\nint f(char *t) { return posix_mkstemp(t); }",
     "posix_mkstemp"),
    # Writers in the other libraries, and other programs that write.
    ("a_call_through_dlsym", "src/util/new_writer.cpp",
     "#include <dlfcn.h>\n"
     "int f(const char *a, const char *b) {\n"
     "  auto r = (int (*)(const char *, const char *))dlsym(RTLD_DEFAULT, \"rename\");\n"
     "  return r(a, b); }", "dlsym"),
    ("system", "src/util/new_writer.cpp",
     "#include <cstdlib>\nint f() { return std::system(\"cp a b\"); }", "system"),
    ("popen_to_write", "src/util/new_writer.cpp",
     "FILE *f() { return popen(\"cat > out\", \"w\"); }", "popen"),
    ("posix_spawnp_of_a_copying_program", "src/util/new_writer.cpp",
     "#include <spawn.h>\nextern char **environ;\n"
     "int f(char *a, char *b) { pid_t p; char cp[] = \"cp\"; char *argv[] = {cp, a, b, nullptr};\n"
     "  return posix_spawnp(&p, cp, nullptr, nullptr, argv, environ); }", "posix_spawn"),
    ("gzopen_to_write", "src/util/new_writer.cpp",
     "extern \"C\" void *gzopen(const char *, const char *);\n"
     "void *f(const char *p) { return gzopen(p, \"wb\"); }", "gzopen"),
    ("sqlite3_open_v2_that_creates", "src/util/new_writer.cpp",
     "extern \"C\" int sqlite3_open_v2(const char *, void **, int, const char *);\n"
     "int f(const char *p, void **db) { return sqlite3_open_v2(p, db, 0x2 | 0x4, nullptr); }",
     "sqlite3_open"),
    ("Tcl_OpenFileChannel_to_write", "src/util/new_writer.cpp",
     "extern \"C\" void *Tcl_OpenFileChannel(void *, const char *, const char *, int);\n"
     "void *f(void *interp, const char *p) { return Tcl_OpenFileChannel(interp, p, \"w\", 0644); }",
     "Tcl_OpenFileChannel"),
    ("a_second_copy_of_an_allowed_line", "dsp/fpc/numconv_dfg.cpp",
     "void f(const char *path, const char *q) {\n"
     "  FILE *f = fopen(path, \"a\");\n  if (f) fclose(f);\n"
     "  FILE *g = fopen(q, \"a\");\n  if (g) fclose(g); }", "fopen"),
    # What the check lets pass.
    ("an_allowed_line_once", "dsp/fpc/numconv_dfg.cpp",
     "void f(const char *path) {\n  FILE *f = fopen(path, \"a\");\n  if (f) fclose(f); }",
     None),
    ("reading_only", "src/util/new_writer.cpp",
     "int f(int fd, char *b) { FILE *s = fdopen(fd, \"r\"); return s && read(fd, b, 1); }",
     None),
]


def build(scratch, row):
    name, _, text, _ = row
    folder = os.path.join(scratch, name)
    os.mkdir(folder)
    if text.startswith("@hpp "):
        hpp, cpp = text[5:].split("@cpp ")
        with open(os.path.join(folder, "writer.hpp"), "w") as f:
            f.write(HEAD + hpp)
        text = '#include "writer.hpp"\n' + cpp
    source = os.path.join(folder, "row.cpp")
    with open(source, "w") as f:
        f.write(HEAD + text + "\n")
    obj = os.path.join(folder, "row.o")
    subprocess.run([CXX, "-std=c++17", "-O2", "-g", "-fPIC", "-c", source, "-o", obj],
                   check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return obj


class Rows(unittest.TestCase):
    objects = {}

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="one_writer_rows_")
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            built = {row[0]: pool.submit(build, cls.scratch.name, row) for row in ROWS}
            cls.objects = {name: job.result() for name, job in built.items()}

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()


def make_case(row):
    name, claimed, _, symbol = row

    def case(self):
        found = one_writer.examine([(claimed, self.objects[name])])
        said = one_writer.problems(found, one_writer.ALLOWED, stale=False)
        if symbol is None:
            self.assertEqual(said, [])
            return
        named = [t for t in said if (" takes %s (" % symbol in t or " calls %s from" % symbol in t)
                 and claimed in t and "ALLOWED in " in t]
        self.assertTrue(named, "the check let %s pass: %s" % (symbol, said))
    return case


for row in ROWS:
    setattr(Rows, "test_" + row[0], make_case(row))

if __name__ == "__main__":
    CXX = sys.argv.pop(1)
    unittest.main(verbosity=2)
