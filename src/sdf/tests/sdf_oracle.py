#!/usr/bin/env python3
"""An independent reading of SDF files for the tests of the SDF front end.

A small S-expression reader lists, for the common subset of SDF (IOPATH
with COND and CONDELSE, PORT, INTERCONNECT, NETDELAY, DEVICE, single- and
two-limit timing checks with their conditions), one line per annotation:

    A KIND endpoint1 endpoint2 delays [cond=TEXT]

An endpoint is the full instance path of its port joined by '/', with
"@edge" and "?tested-port" when present ('-' when absent); names that are
not simple identifiers are written "\\name " as the compiler stores them;
delays are the selected, scaled values ('-' for null) printed with %.17g.

    sdf_oracle.py [--min|--typ|--max] [--scale X] FILE
    sdf_oracle.py --check DUMP_TOOL CORPUS_DIR

--check compares the oracle's lines with the "A " lines of the model dump
as multisets for every corpus file, under minimum, typical and maximum
selection and a scale of 2, and checks that the one bad file is refused.
"""
import os
import re
import subprocess
import sys

BAD_FILE = "f4pga_empty_bad.sdf"

EDGES = {"posedge", "negedge", "01", "10", "0z", "z1", "1z", "z0"}
SINGLE_CHECKS = {"SETUP", "HOLD", "RECOVERY", "REMOVAL", "SKEW", "TIMESKEW", "FULLSKEW"}
TWO_CHECKS = {"SETUPHOLD", "RECREM", "BIDIRECTSKEW", "NOCHANGE"}
ONE_PORT_CHECKS = {"WIDTH", "PERIOD"}


# --- reading ---------------------------------------------------------------

def tokens(text):
    """Yields '(' , ')', ('str', text) and ('atom', raw text)."""
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in " \t\r\n":
            i += 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
        elif c in "()":
            yield c
            i += 1
        elif c == '"':
            j = i + 1
            while j < n and text[j] not in '"\n':
                j += 1
            yield ("str", text[i + 1:j])
            i = j + 1
        else:
            j = i
            while j < n and text[j] not in " \t\r\n()\"":
                j += 2 if text[j] == "\\" else 1
            yield ("atom", text[i:j])
            i = j


def read(text):
    stack = [[]]
    for t in tokens(text):
        if t == "(":
            stack.append([])
        elif t == ")":
            done = stack.pop()
            stack[-1].append(done)
        else:
            stack[-1].append(t)
    return stack[0]


def head(item):
    if isinstance(item, list) and item and isinstance(item[0], tuple) and item[0][0] == "atom":
        return item[0][1]
    return None


def atoms_text(items):
    return "".join(t[1] for t in items if isinstance(t, tuple))


# --- names -----------------------------------------------------------------

SIMPLE = re.compile(r"^[A-Za-z_][A-Za-z0-9_$]*$")


def escaped(name):
    if SIMPLE.match(name) or name.startswith("\\"):
        return name
    return "\\" + name + " "


def split_path(raw):
    """Components of a hierarchical name: (texts, index) where the last
    component is the name itself and index is None, (i,) or (i, j)."""
    parts, cur, i = [], [], 0
    index_parts = []  # per component: unescaped bracket text
    brackets = []
    while i < len(raw):
        c = raw[i]
        if c == "\\" and i + 1 < len(raw):
            cur.append(raw[i + 1])
            i += 2
            continue
        if c in "./":
            parts.append("".join(cur))
            index_parts.append(brackets)
            cur, brackets = [], []
        elif c == "[":
            j = raw.index("]", i)
            brackets.append(raw[i + 1:j])
            i = j
        else:
            cur.append(c)
        i += 1
    parts.append("".join(cur))
    index_parts.append(brackets)
    comps = []
    for name, b in zip(parts[:-1], index_parts[:-1]):
        comps.append(name + ("[%d]" % int(b[0]) if b else ""))
    last_index = None
    if index_parts[-1]:
        fields = index_parts[-1][0].split(":")
        last_index = tuple(int(float(f)) for f in fields)
    return comps, parts[-1], last_index


def port_name(name, index):
    text = escaped(name)
    if index is not None:
        text += "[%d]" % index[0] if len(index) == 1 else "[%d:%d]" % index
    return text


# --- values ----------------------------------------------------------------

class Reader:
    def __init__(self, selection, scale):
        self.selection = selection
        self.scale = scale
        self.lines = []

    def number(self, text):
        if text == "":
            return None
        return float(text)

    def one_value(self, item):
        """A parenthesised value: () null, (n), (a:b:c), ((...))."""
        inner = [x for x in item]
        if not inner:
            return None
        if len(inner) == 1 and isinstance(inner[0], list):
            return self.one_value(inner[0])
        text = atoms_text(inner)
        if ":" in text:
            fields = text.split(":")
            return self.number(fields[self.selection])
        return self.number(text)

    def delay_list(self, items, iopath):
        values = []
        for item in items:
            if iopath and any(isinstance(x, list) for x in item) and len(item) >= 2:
                values.append(self.one_value(item[0]))
            else:
                values.append(self.one_value(item))
        if len(values) in (4, 5):
            values += [None] * (6 - len(values))
        return values

    def text(self, values):
        out = []
        for v in values:
            if v is None:
                out.append("-")
            else:
                out.append("%.17g" % (v * self.scale if self.scale != 1.0 else v))
        return ",".join(out) if out else "-"


# --- conditions ------------------------------------------------------------

COND_TOKEN = re.compile(
    r"\s*(===|!==|==|!=|&&|\|\||<=|>=|>>|<<|~&|~\||~\^|\^~|1?'[bB][01]|"
    r"(?:[A-Za-z0-9_$]|\\.)+|.)")
SHORT = {"+": "pl", "-": "mi", "*": "mu", "/": "di", "%": "mod", "==": "eq", "!=": "ne",
         "===": "eq3", "!==": "ne3", "&&": "an", "||": "or", "<": "lt", "<=": "le", ">": "gt",
         ">=": "ge", "&": "anb", "|": "orb", "^": "xob", "^~": "xnb", ">>": "rs", "<<": "ls",
         "!": "nt", "~": "ntb", "~&": "na", "~|": "no", "~^": "xnb", "(": "op", ")": "cp",
         "?": "qm", ":": "cln", ",": "cm", "{": "ob", "}": "cb"}


def serialise(items):
    out = []
    for x in items:
        if isinstance(x, list):
            out.append("(" + serialise(x) + ")")
        else:
            out.append(x[1])
    return " ".join(out)


def token_name_form(items):
    words = [m.group(1) for m in COND_TOKEN.finditer(serialise(items)) if m.group(1).strip()]
    out, i = [], 0
    while i < len(words):
        w = words[i]
        if w in SHORT:
            out.append(SHORT[w])
        elif re.match(r"^1?'[bB][01]$", w) or w in ("0", "1"):
            out.append(w[-1])
        else:
            name = re.sub(r"\\(.)", r"\1", w).lower()
            if i + 2 < len(words) and words[i + 1] == "[":
                j = words.index("]", i)
                inside = "".join(words[i + 2:j]).split(":")
                if len(inside) == 1:
                    name += "_osb_%d_csb" % int(inside[0])
                else:
                    name += "_osb_%dto%d_csb" % (int(inside[0]), int(inside[1]))
                i = j
            out.append(name)
        i += 1
    return "_".join(out)


def tested_port(items):
    """The port a scalar condition tests (its first name)."""
    for x in items:
        if isinstance(x, list):
            found = tested_port(x)
            if found:
                return found
            continue
        text = x[1].lstrip("!~")
        m = re.match(r"^((?:[A-Za-z0-9_$.\[\]/:]|\\.)+?)(===|!==|==|!=|$)", text)
        if m and m.group(1):
            comps, name, index = split_path(m.group(1))
            return port_name(name, index)
    return None


# --- cells -----------------------------------------------------------------

class Cell:
    def __init__(self, reader, celltype):
        self.r = reader
        self.celltype = celltype
        self.path = []
        self.wild = False

    def scope_path(self, prefix):
        if self.wild:
            comps = ["*" + self.celltype] + prefix
        else:
            comps = [escaped(c) for c in self.path + prefix]
        return comps

    def endpoint(self, raw, extra_prefix=(), edge=None, cond=None):
        comps, name, index = split_path(raw)
        prefix = list(extra_prefix) + comps
        scope = self.scope_path(prefix)
        text = "/".join(scope + [port_name(name, index)])
        if edge:
            text += "@" + edge
        if cond:
            text += "?" + cond
        return text

    def dummy(self):
        return "/".join(self.scope_path([]) + ["DUMMY_PORT"])

    def port_spec(self, item, cond=None):
        """An atom, (edge port) or (COND [name] tcc port_spec)."""
        if isinstance(item, tuple):
            return self.endpoint(item[1], cond=cond)
        if head(item) == "COND":
            rest = [x for x in item[1:] if not (isinstance(x, tuple) and x[0] == "str")]
            return self.port_spec(rest[-1], cond=tested_port(rest[:-1]))
        if head(item) in EDGES:
            return self.endpoint(item[1][1], edge=head(item), cond=cond)
        raise ValueError("port %r" % (item,))

    def port_instance(self, items):
        """Consumes one port_instance from items; returns (text, rest)."""
        first = items[0]
        if head(first) == "INSTANCE":
            inst = split_path(atoms_text(first[1:]))
            prefix = inst[0] + [inst[1]] if atoms_text(first[1:]) else []
            return self.endpoint(items[1][1], extra_prefix=prefix), items[2:]
        return self.endpoint(first[1]), items[1:]

    def line(self, kind, ep1, ep2, values, cond=None):
        text = "A %s %s %s %s" % (kind, ep1, ep2, self.r.text(values))
        if cond:
            text += " cond=" + cond
        self.r.lines.append(text)

    def absval(self, item, cond=None):
        kind = head(item)
        if kind == "IOPATH":
            rest = [x for x in item[3:] if head(x) != "RETAIN"]
            self.line("IOPATH", self.port_spec(item[1]), self.port_spec(item[2]),
                      self.r.delay_list(rest, True), cond)
        elif kind == "COND":
            rest = [x for x in item[1:] if not (isinstance(x, tuple) and x[0] == "str")]
            self.absval(rest[-1], token_name_form(rest[:-1]))
        elif kind == "CONDELSE":
            self.absval(item[1])
        elif kind == "PORT":
            self.line("PORT", self.port_spec(item[1]), "-", self.r.delay_list(item[2:], False))
        elif kind == "INTERCONNECT":
            src, rest = self.port_instance(item[1:])
            dst, rest = self.port_instance(rest)
            self.line("INTERCONNECT", src, dst, self.r.delay_list(rest, False))
        elif kind == "NETDELAY":
            net, rest = self.port_instance(item[1:])
            self.line("NETDELAY", net, "-", self.r.delay_list(rest, False))
        elif kind == "DEVICE":
            rest = item[1:]
            if isinstance(rest[0], tuple) or head(rest[0]) == "INSTANCE":
                port, rest = self.port_instance(rest)
            else:
                port = self.dummy()
            self.line("DEVICE", port, "-", self.r.delay_list(rest, False))

    def check(self, item, cond=None):
        kind = head(item)
        if kind in SINGLE_CHECKS:
            self.line(kind, self.port_spec(item[1]), self.port_spec(item[2]),
                      [self.r.one_value(item[3])], cond)
        elif kind in ONE_PORT_CHECKS:
            self.line(kind, self.port_spec(item[1]), "-", [self.r.one_value(item[2])], cond)
        elif kind in TWO_CHECKS:
            conds = {head(x): tested_port(x[1:]) for x in item[5:] if head(x) in ("SCOND", "CCOND")}
            first, second = ("CCOND", "SCOND") if kind == "SETUPHOLD" else ("SCOND", "CCOND")
            p1 = self.port_spec(item[1])
            p2 = self.port_spec(item[2])
            if conds.get(first):
                p1 = p1.split("?")[0] + "?" + conds[first]
            if conds.get(second):
                p2 = p2.split("?")[0] + "?" + conds[second]
            self.line(kind, p1, p2, [self.r.one_value(item[3]), self.r.one_value(item[4])], cond)
        elif kind == "COND":
            self.check(item[-1], tested_port(item[1:-1]))


def oracle_lines(text, selection, scale):
    r = Reader(selection, scale)
    top = read(text)
    for delayfile in top:
        for entry in delayfile[1:]:
            if head(entry) != "CELL":
                continue
            celltype = next(x[1][1] for x in entry[1:] if head(x) == "CELLTYPE")
            cell = Cell(r, celltype)
            for spec in entry[1:]:
                h = head(spec)
                if h == "INSTANCE":
                    raw = atoms_text(spec[1:])
                    if raw == "*":
                        cell.wild = True
                    elif raw:
                        comps, name, index = split_path(raw)
                        last = name + ("[%d]" % index[0] if index else "")
                        cell.path += comps + [last]
                elif h == "DELAY":
                    for block in spec[1:]:
                        if head(block) in ("ABSOLUTE", "INCREMENT"):
                            for absval in block[1:]:
                                cell.absval(absval)
                elif h == "TIMINGCHECK":
                    for check in spec[1:]:
                        cell.check(check)
    return sorted(r.lines)


# --- the check over the corpus ---------------------------------------------

MODES = [("-mindelays", 0, 1.0), ("-typdelays", 1, 1.0), ("-maxdelays", 2, 1.0),
         ("-typdelays", 1, 2.0)]


def check(tool, corpus):
    failures = 0
    files = sorted(f for f in os.listdir(corpus) if f.endswith(".sdf"))
    for name in files:
        path = os.path.join(corpus, name)
        if name == BAD_FILE:
            run = subprocess.run([tool, path], capture_output=True, text=True)
            if run.returncode != 11:
                print("FAIL %s: status %d, expected 11" % (name, run.returncode))
                failures += 1
            continue
        with open(path, encoding="latin-1") as f:
            text = f.read()
        for option, selection, scale in MODES:
            run = subprocess.run([tool, option, "-delayscale", repr(scale), path],
                                 capture_output=True, text=True, encoding="latin-1")
            if run.returncode != 0:
                print("FAIL %s %s: status %d\n%s" % (name, option, run.returncode, run.stderr))
                failures += 1
                continue
            got = sorted(l for l in run.stdout.splitlines() if l.startswith("A "))
            want = oracle_lines(text, selection, scale)
            if got != want:
                failures += 1
                print("FAIL %s %s scale %g" % (name, option, scale))
                for l in sorted(set(want) - set(got))[:10]:
                    print("  oracle only: " + l)
                for l in sorted(set(got) - set(want))[:10]:
                    print("  dump only:   " + l)
                if len(got) != len(want):
                    print("  counts: dump %d, oracle %d" % (len(got), len(want)))
            else:
                print("ok %s %s scale %g: %d annotations" % (name, option, scale, len(got)))
    return 1 if failures else 0


def main(argv):
    if len(argv) == 4 and argv[1] == "--check":
        if not os.path.isdir(argv[3]):
            print("sdf_oracle.py: the corpus folder %s is missing" % argv[3])
            return 2
        return check(argv[2], argv[3])
    selection, scale, files = 1, 1.0, []
    i = 1
    while i < len(argv):
        a = argv[i]
        if a in ("--min", "--typ", "--max"):
            selection = ["--min", "--typ", "--max"].index(a)
        elif a == "--scale":
            i += 1
            scale = float(argv[i])
        else:
            files.append(a)
        i += 1
    for path in files:
        with open(path, encoding="latin-1") as f:
            for line in oracle_lines(f.read(), selection, scale):
                print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
