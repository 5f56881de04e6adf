#!/usr/bin/env python3
"""sdfc_dump: checks and lists a compiled SDF file that hddelay wrote.

It checks the layout of a file (magic and real preamble, sizes as
multiples of 8 and their rounding rules, block markers, payload limits, no
block mixing record kinds, header counts against the records, name offsets
and inline flags, indexes and positions in range, pre-order depths,
non-decreasing lines) and prints one canonical line per annotation:

    L line KIND ep1 ep2 values=.. reject=.. error=.. retain=.. flags=0x.. cond=..

With --oracle it prints instead the lines of the tests' SDF oracle
("A KIND ep1 ep2 delays [cond=..]").  The tests of hddelay import it.
"""
import errno
import gzip
import os
import signal
import struct
import sys
import zlib

MAGIC = 0x3B9B54AB
MARKER = 0x59682FA7
PAYLOAD = 32760
KINDS = ["PATHPULSE", "PATHPULSEPERCENT", "IOPATH", "PORT", "INTERCONNECT", "NETDELAY",
         "DEVICE", "SETUP", "NCSETUP", "HOLD", "NCHOLD", "SETUPHOLD", "RECOVERY", "SKEW",
         "BIDIRECTSKEW", "WIDTH", "PERIOD", "NOCHANGE", "REMOVAL", "RECREM", "TIMESKEW",
         "FULLSKEW"]
EDGES = {0: "01", 1: "10", 2: "0z", 3: "z1", 4: "1z", 5: "z0", 12: "posedge", 13: "negedge"}


class Fault(Exception):
    pass


def need(condition, text):
    if not condition:
        raise Fault(text)


def u32(b, o):
    return struct.unpack_from("<I", b, o)[0]


def i32(b, o):
    return struct.unpack_from("<i", b, o)[0]


def u16(b, o):
    return struct.unpack_from("<H", b, o)[0]


def u64(b, o):
    return struct.unpack_from("<Q", b, o)[0]


def f64(b, o):
    return struct.unpack_from("<d", b, o)[0]


def cstring(b, o, end):
    z = b.find(b"\0", o, end)
    need(z >= 0, "string at %d without NUL" % o)
    return b[o:z].decode("latin-1")


class File:
    def __init__(self, data):
        self.b = data
        need(len(data) >= 8, "shorter than the preamble")
        magic, size = u32(data, 0), u32(data, 4)
        need(magic == MAGIC, "magic 0x%08x (placeholder preamble?)" % magic)
        self.hsize = size
        need(size % 8 == 0 and size >= 0x58, "header size %d" % size)
        h = data[8:8 + size]
        need(len(h) == size, "header cut short")
        need(u32(h, 0) == 5, "version %d" % u32(h, 0))
        for slot in (0x08, 0x10, 0x18, 0x20, 0x28):
            need(u32(h, slot + 4) == 0, "upper half of the count at 0x%x" % slot)
        self.max_depth = u32(h, 4)
        self.names_size = u32(h, 8)
        self.sets_size = u32(h, 0x10)
        self.set_count = u32(h, 0x18)
        self.instance_count = u32(h, 0x20)
        self.annotation_count = u32(h, 0x28)
        self.flags = u32(h, 0x40)
        need(self.flags & 0x80000000, "header flag bit 31")
        need((self.flags & ~0x80000007) == 0, "header flags 0x%x" % self.flags)
        self.timescale = u32(h, 0x44)
        self.scale = f64(h, 0x48)
        self.source = cstring(h, 0x50, size)
        need(size == (len(self.source.encode("latin-1")) + 88) // 8 * 8, "header size rule")
        need(self.names_size % 8 == 0 and self.sets_size % 8 == 0, "table sizes")
        at = 8 + size
        self.names = data[at:at + self.names_size]
        need(len(self.names) == self.names_size, "name table cut short")
        self.name_starts = set()
        o = 0
        while o < self.names_size and self.names[o] != 0:
            self.name_starts.add(o)
            text = cstring(self.names, o, self.names_size)
            need(len(text) >= 8, "a short string in the name table")
            o += len(text) + 1
        need(all(c == 0 for c in self.names[o:]), "name table padding")
        need(self.names_size - o < 8, "name table rounded beyond 8")
        at += self.names_size
        self.read_sets(data[at:at + self.sets_size])
        at += self.sets_size
        self.read_blocks(at)

    def slot(self, b, o, inline):
        raw = b[o:o + 8]
        if inline:
            z = raw.find(b"\0")
            need(z >= 0, "inline name without NUL")
            need(all(c == 0 for c in raw[z:]), "inline name padding")
            return raw[:z].decode("latin-1") or None
        off = u64(b, o)
        need(off in self.name_starts, "name offset %d is no string start" % off)
        return cstring(self.names, off, self.names_size)

    def read_sets(self, t):
        need(len(t) == self.sets_size, "port-set table cut short")
        self.sets = []
        o = 0
        while o < len(t):
            n, summary = u32(t, o), u32(t, o + 4)
            need((summary & ~0x6000) == 0, "port-set summary 0x%x" % summary)
            items = []
            seen = 0
            for i in range(n):
                p = o + 8 + 16 * i
                need(p + 16 <= len(t), "port set cut short")
                flags = u16(t, p)
                need(u16(t, p + 2) == 0 and u32(t, p + 4) == 0, "port item reserved bytes")
                name = self.slot(t, p + 8, flags & 0x8000)
                need(name is not None, "port item without a name")
                need((len(name.encode("latin-1")) < 8) == bool(flags & 0x8000),
                     "inline flag of port %s" % name)
                seen |= flags
                items.append((name, flags))
            names = [x[0].encode("latin-1") for x in items]
            need(names == sorted(names), "port items not sorted")
            need(bool(summary & 0x4000) == bool(seen & 0x4000), "summary 0x4000")
            need(bool(summary & 0x2000) == bool(seen & 0x0002), "summary 0x2000")
            self.sets.append(items)
            o += 8 + 16 * n
        need(len(self.sets) == self.set_count, "port-set count")

    def read_blocks(self, at):
        b = self.b
        self.instances = []
        self.stack = []
        self.annotations = []
        kind = "instance"
        while at < len(b):
            need(at + 8 <= len(b), "block head cut short")
            need(u32(b, at) == MARKER, "block marker at %d" % at)
            length = u32(b, at + 4)
            need(length % 8 == 0, "payload length %d" % length)
            payload = b[at + 8:at + 8 + length]
            need(len(payload) == length, "block cut short")
            if kind == "instance" and len(self.instances) == self.instance_count:
                kind = "annotation"
            records = 0
            o = 0
            while o < length:
                size = self.instance(payload, o) if kind == "instance" else self.annotation(payload, o)
                need(size > 0 and o + size <= length, "record straddles its block")
                o += size
                records += 1
            need(length <= PAYLOAD or records == 1, "payload of %d bytes" % length)
            at += 8 + length
        need(len(self.instances) == self.instance_count, "instance count")
        need(len(self.annotations) == self.annotation_count, "annotation count")

    def instance(self, p, o):
        size = u32(p, o)
        set_index = i32(p, o + 4)
        line = i32(p, o + 8)
        flags = u16(p, o + 12)
        depth = u16(p, o + 14)
        name = cstring(p, o + 16, o + size)
        need(size == (len(name.encode("latin-1")) + 24) // 8 * 8, "instance size rule")
        need(-1 <= set_index < self.set_count, "port-set index %d" % set_index)
        need((flags & ~0x533C) == 0, "instance flags 0x%x" % flags)
        if not self.instances:
            need(depth == 0 and name == "" and line == 0, "root record")
            path = []
        else:
            need(1 <= depth <= self.instances[-1]["depth"] + 1, "pre-order depth")
            need(depth <= self.max_depth, "depth beyond the greatest path")
            path = self.stack[depth - 1]["path"] + [name]
        record = {"depth": depth, "set": set_index, "path": path, "flags": flags}
        self.instances.append(record)
        # The open ancestors of the next record, by depth.
        del self.stack[depth:]
        self.stack.append(record)
        return size

    def endpoint(self, p, o):
        pos = i32(p, o)
        edge = p[o + 4]
        flags = u16(p, o + 6)
        index = u64(p, o + 8)
        if flags == 0x9000 and pos == -1:
            if index == 0xFFFFFFFFFFFFFFFF:
                return "-"
            need(index < len(self.instances), "instance index %d" % index)
            return "/".join(self.instances[index]["path"] + ["DUMMY_PORT"])
        need(index < len(self.instances), "instance index %d" % index)
        inst = self.instances[index]
        need(inst["set"] >= 0, "endpoint on an instance without ports")
        items = self.sets[inst["set"]]
        need(0 <= pos < len(items), "port position %d" % pos)
        text = "/".join(inst["path"] + [items[pos][0]])
        if edge != 14:
            need(edge in EDGES, "edge code %d" % edge)
            text += "@" + EDGES[edge]
        cond = self.slot(p, o + 16, flags & 0x8000)
        if cond:
            text += "?" + cond
        return text

    def annotation(self, p, o):
        kind = p[o + 0x30]
        need(kind < len(KINDS) and kind not in (8, 10), "annotation kind %d" % kind)
        flags = u16(p, o + 0x32)
        count = u16(p, o + 0x34)
        mask = u16(p, o + 0x36)
        line = u32(p, o + 0x38)
        m = struct.unpack_from("<h", p, o + 0x3C)[0]
        retain_mask = u16(p, o + 0x3E)
        limits = bool(flags & 0x0100)
        n = (count - 1) // 3 if limits else count
        if limits:
            need(count == 3 * n + 1, "value count with limits")
        need(n in (1, 2, 3, 6, 12), "transition count %d" % n)
        retain = bool(flags & 0x2000)
        if not retain:
            need(m == 0 and retain_mask == 0, "RETAIN fields without the flag")
        size = (88 + 24 * n) if limits else (80 + 8 * n)
        size += 8 * m if retain else 0
        size = (size + 7) // 8 * 8
        cond1 = self.slot(p, o + 0x40, flags & 0x8000)
        cond2 = self.slot(p, o + 0x48, flags & 0x0400)
        if cond1 is None:
            need(cond2 is None and flags & 0x8400 == 0x8400, "absent condition")
        at = o + 0x50
        nv = 3 * n if limits else n
        values = [f64(p, at + 8 * i) for i in range(nv)]
        at += 8 * nv
        masks = [mask, 0, 0]
        if limits:
            masks[1], masks[2] = i32(p, at), i32(p, at + 4)
            at += 8
        kept = [f64(p, at + 8 * i) for i in range(m)] if retain else []

        def text(vals, msk):
            out = []
            for i, v in enumerate(vals):
                if msk & (1 << i):
                    need(v == 0.0, "null value not 0.0")
                    out.append("-")
                else:
                    out.append("%.17g" % v)
            return ",".join(out) if out else "-"

        need(not self.annotations or self.annotations[-1]["line"] <= line, "lines decrease")
        ep1 = self.endpoint(p, o)
        ep2 = self.endpoint(p, o + 0x18)
        delays = text(values[:n], masks[0])
        rec = {"line": line, "kind": KINDS[kind], "ep1": ep1, "ep2": ep2, "delays": delays,
               "cond": cond2}
        rec["canonical"] = "L %d %s %s %s values=%s reject=%s error=%s retain=%s flags=0x%x cond=%s" % (
            line, KINDS[kind], ep1, ep2, delays,
            text(values[n:2 * n], masks[1]) if limits else "-",
            text(values[2 * n:], masks[2]) if limits else "-",
            text(kept, retain_mask) if retain else "-", flags & 0x214F, cond1 or "-")
        self.annotations.append(rec)
        return size


def load(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        try:
            data = gzip.decompress(data)
        except (EOFError, zlib.error, gzip.BadGzipFile) as e:
            raise Fault("corrupt or cut-off compressed data (%s)" % e)
    return File(data)


USAGE = """usage: sdfc_dump [--oracle] FILE...
Checks each compiled SDF file (as hddelay writes it, compressed or plain)
and lists it, one line per annotation:
  L line KIND ep1 ep2 values=.. reject=.. error=.. retain=.. flags=0x.. cond=..
  --oracle  the lines of the tests' SDF oracle instead:
            A KIND ep1 ep2 delays [cond=..]
  --help    this text (also -help, -h)
Status 0 when every file was read whole; 1 after a usage error, a file that
cannot be read or a file with a fault ("sdfc_dump: FILE: <fault>").
Give a file whose name begins with '-' as ./-name.
"""

# What a damaged file raises besides Fault: a read past its end (struct),
# a name or an index that leads nowhere.
DAMAGED = (Fault, struct.error, IndexError, ValueError, KeyError, OverflowError)


def say(text):
    if sys.stderr is not None:
        sys.stderr.write("sdfc_dump: %s\n" % text)


def write(text):
    # A standard output closed at the start leaves Python no sys.stdout,
    # and print() would then drop the listing without a word.
    if sys.stdout is None:
        raise OSError(errno.EBADF, os.strerror(errno.EBADF))
    sys.stdout.write(text)


def listing(path, oracle):
    """The lines of one file on standard output; 0, or 1 after its fault
    is said."""
    try:
        f = load(path)
    except DAMAGED as e:
        say("%s: %s" % (path, str(e) or type(e).__name__))
        return 1
    except MemoryError:
        say("%s: out of memory" % path)
        return 1
    except OSError as e:
        say("cannot read %s: %s" % (path, e.strerror or e))
        return 1
    for a in f.annotations:
        if oracle:
            line = "A %s %s %s %s" % (a["kind"], a["ep1"], a["ep2"], a["delays"])
            if a["cond"]:
                line += " cond=" + a["cond"]
        else:
            line = a["canonical"]
        write(line + "\n")
    return 0


def main(argv):
    words = argv[1:]
    if {"--help", "-help", "-h"} & set(words):
        write(USAGE)
        return 0
    unknown = [w for w in words if w.startswith("-") and w != "--oracle"]
    files = [w for w in words if not w.startswith("-")]
    if unknown or not files:
        if unknown:
            say('unknown option "%s"' % unknown[0])
        if sys.stderr is not None:
            sys.stderr.write(USAGE)
        return 1
    status = 0
    for path in files:
        status |= listing(path, "--oracle" in words)
    return status


if __name__ == "__main__":
    # A reader that stops reading (| head) ends the listing as it ends any
    # filter, quietly, not with a traceback; so does Ctrl-C.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    try:
        code = main(sys.argv)
        if sys.stdout is not None:
            sys.stdout.flush()
    except OSError as e:
        say("cannot write standard output: %s" % (e.strerror or e))
        # What could not be written is dropped, not tried again at exit.
        sys.stdout = None
        code = 1
    sys.exit(code)
