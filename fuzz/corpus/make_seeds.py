#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets, one folder per target, from
the test fixtures and the example. Run from anywhere; rewrites the seeds."""
import pathlib
import re
import shutil
import struct

here = pathlib.Path(__file__).resolve().parent
root = here.parent.parent
fix = root / "tests"


def read(path):
    return (root / path).read_bytes()


def head(path, lines):
    return b"".join(read(path).splitlines(keepends=True)[:lines])


seeds = {}


def seed(target, name, data):
    seeds.setdefault(target, []).append((name, data))


# listread: 4 bytes of targets (count, kinds low, kinds high, text width),
# 8 operation bytes, then the file.
def listread(name, count, kinds, ops, text):
    ctl = bytes([count, kinds & 0xFF, kinds >> 8, 15]) + bytes(ops).ljust(8, b"\0")
    seed("listread", name, ctl + text)


D, F, I, T = 2, 1, 0, 3
listread("eps2", 1, D | D << 2, [0x30, 9, 0x30], read("tests/driver/fixtures/small/eps2"))
listread("se", 3, 0xAA, [0x70, 3, 8, 2], read("tests/driver/fixtures/small/SE.dat"))
texts = [m.group(1) for m in re.finditer(rb"^TEXT (.*)$", read("tests/ftext/fixtures/listread.golden"), re.M)]
listread("golden_texts", 7, D | F << 2 | I << 4 | T << 6 | D << 8 | T << 10 | I << 12 | F << 14,
         [0xF0, 0x45, 4, 0x86, 11, 0x31, 7, 10], b"\n".join(texts[:60]) + b"\n")
listread("mixed", 5, I | T << 2 | D << 4 | F << 6 | T << 8, [0x20, 5, 0x25, 8, 8, 3],
         b"3*1.5 'it''s' , 2*, /\n  -7 \"a b\" 1d-3 2.5E+1 x\r\n4,5\n")

# format: the format text, then values.
golden = read("tests/ftext/fixtures/formats.golden").decode()
blocks = re.findall(r"^FORMAT (.*)\n((?:[RIA] .*\n)*)", golden, re.M)
seen = set()
for fmt, vals in blocks:
    if fmt in seen:
        continue
    seen.add(fmt)
    words = []
    for v in vals.splitlines():
        kind, _, x = v.partition(" ")
        if kind == "R":
            words.append(repr(struct.unpack("<d", struct.pack("<q", int(x)))[0]))
        elif kind == "I":
            words.append(x)
        else:
            words.append(x.lstrip("|").replace(" ", "_") or "_")
    seed("format", "golden_%02d" % len(seen), (fmt + "\n" + " ".join(words) + "\n").encode())
for i, (fmt, vals) in enumerate([("(A9,i4,A4,i5)", "Section: 3 of 12"), ("(19e16.6)", "1.5 -2e-300 3e300"),
                                  ("(2(I3,'|'),/,A)", "1 2 3 text"), ("(1E20.10,1X,1E20.10)", "0.1 -7")]):
    seed("format", "program_%d" % i, (fmt + "\n" + vals + "\n").encode())

# padio: npack 8 (control bytes 2, 1), then a token.
packed = read("tests/datafile/fixtures/read/packed.dat") + read("tests/datafile/fixtures/written/writedata_pad.txt")
tokens = []
for line in packed.splitlines():
    if line.startswith(b"#"):
        continue
    for w in line.split():
        if w not in tokens:
            tokens.append(w)
for i, tok in enumerate(tokens[:16]):
    seed("padio", "token_%02d" % i, bytes([2, 1]) + tok)
seed("padio", "complex", bytes([2, 1]) + b"S.R%%%%%RRR%%%%%")

# datafile: four operations of three bytes each, then the file.
def datafile(name, ops, path):
    ctl = b"".join(bytes(op) for op in ops).ljust(12, b"\xff")
    seed("datafile", name, ctl + read(path))


E = "tests/datafile/fixtures/read/"
C = "tests/datafile/fixtures/scan/"
G = "tests/datafile/fixtures/written/"
ReadData, ReadArray, R2d, R2i, R2z, R2s, Headers, Lines, Words = 0, 1, 2, 4, 6, 7, 8, 11, 12
PAD, SEC = 0x10, 0x20
datafile("poles", [(ReadData, 1 | 2 << 2, 0), (ReadData, 0, 0), (ReadArray, 2 | 2 << 2, 3)], E + "poles.dat")
datafile("plain", [(ReadData, 1, 0), (ReadData, 0, 0), (ReadArray, 1, 4), (Lines, 0, 0)], E + "plain.inp")
datafile("sections", [(ReadData | SEC, 1, 2), (ReadData | SEC | PAD, 0 | 2 << 2, 3), (ReadData | SEC, 0, 4)],
         C + "sections.dat")
datafile("counted", [(ReadArray, 0, 5), (Headers, 0, 100), (Words, 20, 4)], C + "counted.dat")
datafile("packed", [(ReadData | PAD, 3, 0), (ReadData | PAD, 3, 0)], E + "packed.dat")
datafile("wolmen", [(ReadData | 0x40, 5 << 2, 0), (ReadData | 0x40, 5 << 2, 0), (ReadArray | 0x40, 0, 2)],
         E + "wolmen.inp")
datafile("write2d", [(R2d | SEC, 2, 3 + 8), (R2i | SEC | PAD, 2, 2 + 8 * 2), (R2z | SEC, 1, 2 + 8 * 3),
                     (R2s, 2, 2)], G + "write2d_sections.txt")
datafile("table", [(ReadArray, 3 | 1 << 2, 4), (ReadData, 1, 0)], G + "writearray_table.txt")
datafile("writedata", [(ReadData | SEC, 3, 2), (ReadData | SEC, 3, 3), (ReadData, 3, 4)], G + "writedata_sections.txt")

# driver: eps2, "%%", SE.dat.
seed("driver", "small", read("tests/driver/fixtures/small/eps2") + b"%%\n" + read("tests/driver/fixtures/small/SE.dat"))
seed("driver", "lorentz", head("examples/lorentz/eps2", 40) + b"%%\n" + head("examples/lorentz/SE.dat", 40))
seed("driver", "no_se", read("tests/driver/fixtures/small/eps2"))

# selfenergy: selfenergy.inp, "%%", poles.dat.
inp = b"# model choice, names, a real\n1\nloss.dat poles.dat grid.dat\n0.5\n"
seed("selfenergy", "example", inp + b"%%\n! rs and gap, count, poles\n2.0 1.5\n2\n15.0 1.0 0.6\n20.0 2.0 0.4\n")
seed("selfenergy", "fixture", inp.replace(b"\n1\n", b"\n0\n") + b"%%\n" + read(E + "poles.dat"))
seed("selfenergy", "sections", inp + b"%%\n" + read(C + "sections.dat"))

# conv: wolmen.inp, "%%", the spectrum file (Extra1 is the dEmax of the target).
X = "examples/convolution/"
wolmen = read(X + "wolmen.inp").replace(b"0.0  0.0  0.0", b"0.0  0.05  0.0")
seed("conv", "example", wolmen + b"%%\n" + head(X + "table.dat", 40))
seed("conv", "fixture", read(E + "wolmen.inp").replace(b"spectrum.dat", b"table.dat") + b"%%\n" + head(X + "table.dat", 12))
seed("conv", "small_step", b"table.dat\nb\n1\n1\n2\n0 0.0001 0\n%%\n0 1\n0.5 2\n1.0 1\n\n")

# record: the record of a swap, as tarvik and the examples write it (an old
# result dated before 1970 among them), and one of escaped names.
def record(pid, entries, boot=b"edfc3ff9-13ef-4efa-979b-bf55930e6d63", host=b"vm"):
    text = b"tarvik swap 1\nowner %d 239474 4026531836 :%s :%s\n" % (pid, boot, host)
    for k, (name, was) in enumerate(entries):
        text += b"result :%s :.%s.tmp%d :.%s.old%d %s %d,12300,1797509683,952808697\n" % (
            name, name, pid, name, pid, was, 62303 + k)
    return text + b"end\n"


stamp = b"27863,12,1797509683,911485417"
seed("record", "tarvik", record(14987, [(n, stamp) for n in (b"eps1_SE", b"eps2_SE", b"loss_SE")] +
                                [(b"refl_SE", b"27866,12,-14256000,0"), (b"inds_SE", stamp), (b"opcons_SE.dat", b"-")]))
seed("record", "broaden", record(7, [(b"broadened.dat", stamp)]))
seed("record", "escaped", record(42, [(b"a\\x20b", b"-"), (b"c\\x5cd", stamp)], b"", b"my\\x20host"))

for target, items in seeds.items():
    d = here / target
    shutil.rmtree(d, ignore_errors=True)
    d.mkdir(parents=True)
    for name, data in items:
        (d / name).write_bytes(data)
    print(target, len(items), sum(len(x) for _, x in items), "bytes")
