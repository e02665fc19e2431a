#!/usr/bin/env python3
"""Writes selfenergy/bpr_terms.cpp, the branch terms of bpr1, bpr2 and bpr3,
from the formula table bpr_terms.txt beside this script.

    python3 selfenergy/gen/bpr_gen.py           # rewrite the C++ file
    python3 selfenergy/gen/bpr_gen.py --check   # fail if it is out of date

The table holds one section per integrand and branch, "[bpr1 A]" and so on,
then one line per sub-expression or term, "NAME = formula", in the order in
which they are formed; "#" starts a comment line. Formulas read as written: powers bind tightest
(-x^2 is -(x^2)), products and quotients go left to right (a/b*c is
(a/b)*c), sums and differences left to right, a leading sign applies to the
whole first term. Inputs are x, k, E, s, w, g; logi(X, m) is the branch term
and L(X) the logarithm of the modulus |X|.

Emitted code: every value is complex (w and g with a zero imaginary part);
integer constants are exact doubles; X^n goes through ipow (powers of the
inputs are formed once per call); every quotient goes through cdiv, or rdiv
for a constant numerator (numerics/complex_inline.h). The grouping of
the table is kept operation for operation.
"""

import argparse
import difflib
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "bpr_terms.txt")
OUTPUT = os.path.normpath(os.path.join(HERE, "..", "bpr_terms.cpp"))

INPUTS = ("x", "k", "E", "s", "w", "g")

# Branch B of bpr1: at the Fermi energy, |E - 1| < 1e-10 (not for NaN), U14
# would divide by zero; it is then not formed, and U24, its only reader, is
# 0. U24 enters the terms only times (E - 1)^3, so the value stays
# continuous. Entries: condition, names not formed, names that are 0.
GUARDS = {
    ("bpr1", "B"): ("std::abs(E - 1.0) < 1e-10", ("U14",), ("U24",)),
}

# Branch B of bpr3: the upper-edge term of rq(0) carries U9, the logarithm at
# the upper band edge, as in the matching term of bpr2; with U11, as the
# formula was first derived, branch B is not the band integral that its
# normalisation assumes, does not join branch A at w = g and grows like 1/x
# as x -> 0. The table keeps the first form; the emitted code takes U9 and,
# for the template argument kFirstForm = true, the first form (tests pin the
# shared terms with it).
# Entries: the product as the table has it, the name it carries there, the
# name the emitted code takes.
MENDS = {
    ("bpr3", "B", "rq(0)"): ("60*w^6*U11", "U11", "U9"),
}


# ---------------------------------------------------------------- parsing

TOKEN = re.compile(r"\s*(?:(\d+)|([A-Za-z][A-Za-z0-9]*)|(.))")


def tokenize(text):
    out = []
    pos = 0
    text = text.rstrip()
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m or m.end() == pos:
            raise SyntaxError("cannot read %r" % text[pos:])
        pos = m.end()
        if m.group(1):
            out.append(("num", int(m.group(1))))
        elif m.group(2):
            out.append(("id", m.group(2)))
        elif m.group(3).strip():
            out.append(("op", m.group(3)))
    out.append(("end", None))
    return out


class Parser:
    def __init__(self, text):
        self.toks = tokenize(text)
        self.i = 0
        self.text = text

    def peek(self):
        return self.toks[self.i]

    def take(self, kind=None, value=None):
        t = self.toks[self.i]
        if (kind and t[0] != kind) or (value is not None and t[1] != value):
            raise SyntaxError("expected %s %s at token %d of %r" % (kind, value, self.i, self.text))
        self.i += 1
        return t

    def is_op(self, *ops):
        t = self.peek()
        return t[0] == "op" and t[1] in ops

    def parse(self):
        e = self.expr()
        self.take("end")
        return e

    def expr(self):
        if self.is_op("-"):
            self.take()
            node = ("neg", self.term())
        elif self.is_op("+"):
            raise SyntaxError("leading + in %r" % self.text)
        else:
            node = self.term()
        while self.is_op("+", "-"):
            op = self.take()[1]
            node = ("add" if op == "+" else "sub", node, self.term())
        return node

    def term(self):
        node = self.power()
        while self.is_op("*", "/"):
            op = self.take()[1]
            node = ("mul" if op == "*" else "div", node, self.power())
        return node

    def power(self):
        base = self.primary()
        if self.is_op("^"):
            self.take()
            n = self.take("num")[1]
            if n < 2:
                raise SyntaxError("power %d in %r" % (n, self.text))
            return ("pow", base, n)
        return base

    def primary(self):
        t = self.peek()
        if t[0] == "num":
            self.take()
            return ("num", t[1])
        if t[0] == "id":
            self.take()
            name = t[1]
            if self.is_op("("):
                self.take()
                arg = self.expr()
                if name == "logi":
                    self.take("op", ",")
                    sign = 1
                    if self.is_op("-"):
                        self.take()
                        sign = -1
                    m = self.take("num")[1]
                    if m != 1:
                        raise SyntaxError("logi order %d in %r" % (m, self.text))
                    self.take("op", ")")
                    return ("logi", arg, sign * m)
                if name == "L":
                    self.take("op", ")")
                    return ("L", arg)
                raise SyntaxError("unknown function %s in %r" % (name, self.text))
            return ("var", name)
        if self.is_op("("):
            self.take()
            e = self.expr()
            self.take("op", ")")
            return e
        raise SyntaxError("unexpected %r in %r" % (t, self.text))


def compact(text):
    return re.sub(r"\s+", "", text)


def find_nodes(node, target):
    """Paths (lists of child indices) of the subtrees equal to target."""
    found = []

    def walk(n, path):
        if n == target:
            found.append(path)
            return
        if isinstance(n, tuple):
            for i, c in enumerate(n):
                if isinstance(c, tuple):
                    walk(c, path + [i])

    walk(node, [])
    return found


def replace_at(node, path, new):
    if not path:
        return new
    i = path[0]
    items = list(node)
    items[i] = replace_at(node[i], path[1:], new)
    return tuple(items)


def replace_var(node, old, new):
    if node == ("var", old):
        return new
    if isinstance(node, tuple):
        return tuple(replace_var(c, old, new) if isinstance(c, tuple) else c for c in node)
    return node


# ---------------------------------------------------------------- table

def read_table(path):
    sections = []
    current = None
    with open(path, encoding="ascii") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            m = re.match(r"^\[(bpr[123]) ([AB])\]$", line)
            if m:
                current = {"integrand": m.group(1), "branch": m.group(2), "defs": []}
                sections.append(current)
                continue
            m = re.match(r"^(T\d+|U\d+|pnorm|rq\(\d+\)) = (.+)$", line)
            if not m or current is None:
                raise SyntaxError("%s:%d: not a formula line" % (path, lineno))
            current["defs"].append((m.group(1), m.group(2), lineno))
    return sections


PNORM_A = re.compile(r"^(\d+)/\((\d+)\*g\^4\*x\*\(7\*w\^2\+g\^2\)\)$")
PNORM_B = "7/(120*x*(g+w)^5*(8*g^2-5*g*w+w^2))"


# ---------------------------------------------------------------- emitting

class Emitter:
    """C++ text of one tree; notes which inputs and powers of inputs it uses.

    Every node gives (text, kind, prec): kind "num" for an integer constant,
    "real" for a real value (L), "cplx" otherwise; prec 3 for an atom or a
    call, 2 for a product, 1 for a sum, 0 for a negation. Parentheses are
    added wherever C++ would otherwise group differently from the tree.
    """

    def __init__(self, names):
        self.names = names  # sub-expression names formed so far
        self.used = set()
        self.powers = set()

    def emit(self, node):
        """The C++ text and the set of names the tree reads."""
        self.reads = set()
        return self.go(node)[0], self.reads

    def read(self, name):
        if name not in INPUTS and name not in self.names:
            raise NameError("%s used before it is formed" % name)
        self.used.add(name)
        self.reads.add(name)

    def go(self, node):
        kind = node[0]
        if kind == "num":
            return "%d.0" % node[1], "num", 3
        if kind == "mend":
            first, mended = node[1], node[2]
            for name in (first, mended):
                self.read(name)
            return "(kFirstForm ? %s : %s)" % (first, mended), "cplx", 3
        if kind == "var":
            self.read(node[1])
            return node[1], "cplx", 3
        if kind == "pow":
            base, n = node[1], node[2]
            if base[0] == "var" and base[1] in INPUTS:
                self.used.add(base[1])
                self.powers.add((base[1], n))
                return "%s_%d" % (base[1], n), "cplx", 3
            text, k, _ = self.go(base)
            if k != "cplx":
                raise TypeError("power of a non-complex value")
            return "ipow(%s, %d)" % (text, n), "cplx", 3
        if kind == "logi":
            text = self.go(node[1])[0]
            return "logi(%s, %d)" % (text, node[2]), "cplx", 3
        if kind == "L":
            text = self.go(node[1])[0]
            return "lmod(%s)" % text, "real", 3
        if kind == "neg":
            text, k, p = self.go(node[1])
            return "-" + (text if p == 3 else "(" + text + ")"), k, 0
        lt, lk, lp = self.go(node[1])
        rt, rk, rp = self.go(node[2])
        if lk == "num" and rk == "num":
            raise TypeError("arithmetic on two constants")
        res = "cplx" if "cplx" in (lk, rk) else "real"
        if kind in ("add", "sub"):
            op = " + " if kind == "add" else " - "
            if rp <= 1:
                rt = "(" + rt + ")"
            return lt + op + rt, res, 1
        if kind == "mul":
            if lp < 2:
                lt = "(" + lt + ")"
            if rp < 3:
                rt = "(" + rt + ")"
            return lt + " * " + rt, res, 2
        if kind == "div":
            if rk != "cplx" or lk == "real":
                raise TypeError("quotient of a real value or by a non-complex value")
            fn = "cdiv" if lk == "cplx" else "rdiv"
            return "%s(%s, %s)" % (fn, lt, rt), "cplx", 3
        raise ValueError(kind)


# ---------------------------------------------------------------- output

HEADER = """\
// Generated by selfenergy/gen/bpr_gen.py from selfenergy/gen/bpr_terms.txt.
// Do not edit: change the table or the generator and rerun it.
//
// The branch terms of the three broadened-pole integrands. Each function
// forms its sub-expressions in order, then rq(0..12) (branch A) or
// rq(0..6) (branch B); the frame (broadened.cpp) normalises and sums them.
// clang-format off
#include "selfenergy/bpr_terms.h"

#include <cmath>

#include "numerics/complex_inline.h"

namespace selfenergy::detail {

namespace {

using numerics::inlined::cdiv;
using numerics::inlined::ipow;
using numerics::inlined::rdiv;

// The logarithm of the modulus.
inline double lmod(const cplx& z) { return std::log(std::abs(z)); }

"""


def emit_section(sec):
    integrand, branch = sec["integrand"], sec["branch"]
    guard = GUARDS.get((integrand, branch))
    names = []
    body = []
    pnorm = None
    nterms = 12 if branch == "A" else 6
    seen_rq = []
    emitter = Emitter(names)
    for name, formula, lineno in sec["defs"]:
        tree = Parser(formula).parse()
        if name == "pnorm":
            pnorm = compact(formula)
            continue
        mend = MENDS.get((integrand, branch, name))
        if mend:
            target = Parser(mend[0]).parse()
            paths = find_nodes(tree, target)
            if len(paths) != 1:
                raise ValueError("%s %s %s: %d places for %s" % (integrand, branch, name,
                                                                len(paths), mend[0]))
            tree = replace_at(tree, paths[0],
                              replace_var(target, mend[1], ("mend", mend[1], mend[2])))
        text, reads = emitter.emit(tree)
        guarded = guard is not None and name in guard[1] + guard[2]
        if guard is not None and not guarded and reads & set(guard[1]):
            raise ValueError("%s %s: %s reads a value the guard leaves unformed"
                             % (integrand, branch, name))
        if name.startswith("rq("):
            idx = int(name[3:-1])
            if idx != len(seen_rq):
                raise ValueError("%s %s: %s out of order" % (integrand, branch, name))
            seen_rq.append(idx)
            body.append(("rq", idx, text))
        else:
            if name in names:
                raise ValueError("%s %s: %s formed twice" % (integrand, branch, name))
            body.append(("def", name, text, guarded))
            names.append(name)
    if seen_rq != list(range(nterms + 1)):
        raise ValueError("%s %s: terms %s" % (integrand, branch, seen_rq))

    lines = []
    tmpl = (integrand, branch) in {(k[0], k[1]) for k in MENDS}
    fname = "%s_%s" % (integrand, branch.lower())
    if tmpl:
        lines.append("template <bool kFirstForm>")
    lines.append("void %s(const BandPoint& p, cplx* rq) {" % fname)
    for v in INPUTS:
        if v in emitter.used or any(pw[0] == v for pw in emitter.powers):
            if v in ("w", "g"):
                lines.append("  const cplx %s(p.%s, 0.0);" % (v, v))
            else:
                lines.append("  const cplx %s = p.%s;" % (v, v))
    for v, n in sorted(emitter.powers, key=lambda t: (INPUTS.index(t[0]), t[1])):
        lines.append("  const cplx %s_%d = ipow(%s, %d);" % (v, n, v, n))
    if guard:
        lines.append("  const bool guarded = %s;" % guard[0])
    for item in body:
        if item[0] == "def":
            _, name, text, guarded = item
            unused = "" if name in emitter.used else "[[maybe_unused]] "
            if guarded:
                lines.append("  %scplx %s(0.0, 0.0);" % (unused, name))
                lines.append("  if (!guarded) %s = %s;" % (name, text))
            else:
                lines.append("  %sconst cplx %s = %s;" % (unused, name, text))
        else:
            _, idx, text = item
            lines.append("  rq[%d] = %s;" % (idx, text))
    lines.append("}")
    return fname, tmpl, pnorm, "\n".join(lines) + "\n"


def generate():
    sections = read_table(TABLE)
    for sec in sections:
        for name, formula, lineno in sec["defs"]:
            try:
                Parser(formula).parse()
            except SyntaxError as e:
                raise SyntaxError("%s:%d: %s" % (TABLE, lineno, e)) from None
    keys = [(s["integrand"], s["branch"]) for s in sections]
    expected = [(i, b) for i in ("bpr1", "bpr2", "bpr3") for b in ("A", "B")]
    if keys != expected:
        raise ValueError("sections %s" % keys)
    out = [HEADER]
    info = {}
    for sec in sections:
        fname, tmpl, pnorm, code = emit_section(sec)
        out.append(code + "\n")
        if sec["branch"] == "A":
            m = PNORM_A.match(pnorm or "")
            if not m:
                raise ValueError("%s: unexpected branch-A normalisation %s" % (sec["integrand"], pnorm))
            info[sec["integrand"]] = {"a": fname, "num": int(m.group(1)), "den": int(m.group(2))}
        else:
            if pnorm != PNORM_B:
                raise ValueError("%s: unexpected branch-B normalisation %s" % (sec["integrand"], pnorm))
            info[sec["integrand"]]["b"] = fname
            info[sec["integrand"]]["tmpl"] = tmpl
    out.append("}  // namespace\n\n")
    for integrand in ("bpr1", "bpr2", "bpr3"):
        d = info[integrand]
        b = d["b"] + ("<false>" if d["tmpl"] else "")
        out.append("const BandTerms k%sTerms = {%s, %s, %d.0, %d.0};\n"
                   % (integrand.capitalize(), d["a"], b, d["num"], d["den"]))
        if d["tmpl"]:
            out.append("const BandTerms k%sTermsFirstForm = {%s, %s<true>, %d.0, %d.0};\n"
                       % (integrand.capitalize(), d["a"], d["b"], d["num"], d["den"]))
    out.append("\n}  // namespace selfenergy::detail\n")
    return "".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--check", action="store_true", help="compare with the committed file")
    args = ap.parse_args()
    text = generate()
    if args.check:
        try:
            with open(OUTPUT, encoding="ascii") as f:
                old = f.read()
        except OSError as e:
            print("cannot read %s: %s" % (OUTPUT, e), file=sys.stderr)
            return 1
        if old != text:
            diff = difflib.unified_diff(old.splitlines(True), text.splitlines(True),
                                        "committed", "generated", n=1)
            sys.stderr.writelines(list(diff)[:60])
            print("%s is out of date: rerun %s" % (OUTPUT, os.path.relpath(__file__)),
                  file=sys.stderr)
            return 1
        print("%s is up to date" % os.path.basename(OUTPUT))
        return 0
    with open(OUTPUT, "w", encoding="ascii") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
