#!/usr/bin/env python3
"""Runs tarvik and the two example programs of two builds of this tree on
the same inputs and compares everything they leave: the files of the
folder they ran in, standard output, standard error and the exit status.
Used to check that a build for another architecture (run under its
emulator) gives the same bytes as the native one.

    compare.py REFERENCE_BUILD OTHER_BUILD [EMULATOR WORDS...]

Each build is a build folder of this tree; the programs of OTHER_BUILD run
through the emulator words, if any. Exit status 0 when every case gives the
same bytes, 1 when one differs, 2 when a program is missing.
"""

import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.dirname(os.path.dirname(HERE))
PROGRAMS = {
    "tarvik": "driver/tarvik",
    "senergy_grid": "examples/selfenergy/senergy_grid",
    "broaden": "examples/convolution/broaden",
}


def shipped(folder, *names):
    return {name: open(os.path.join(TREE, folder, name), "rb").read() for name in names}


def table(rows):
    return "".join(rows).encode()


def tarvik_inputs(energies, spectrum, self_energy, se_count=None):
    """eps2 and SE.dat on `energies`; one line more than the points, which
    the program never reads. SE.dat may hold a different count."""
    eps2 = ["# energy (eV)   eps2\n"]
    se = ["# energy (eV)   unused   Re sigma   Im sigma\n"]
    for e in energies + [energies[-1] + 1]:
        eps2.append("%12.6f %16.8e\n" % (e, spectrum(e)))
    for e in (energies + [energies[-1] + 1])[: None if se_count is None else se_count + 1]:
        re, im = self_energy(e)
        se.append("%12.6f %12.6f %16.8e %16.8e\n" % (e, 0, re, im))
    return {"eps2": table(eps2), "SE.dat": table(se)}


def oscillators(e):
    return sum(10 * c * e / ((c * c - e * e) ** 2 + e * e) for c in (3, 8, 15, 30))


def cases():
    lorentz = shipped("examples/lorentz", "eps2", "SE.dat")
    realistic = tarvik_inputs(
        [0.025 * i for i in range(1, 2001)], oscillators,
        lambda e: (-0.05 * e / (1 + 0.1 * e), 0.01 + 0.02 * (e - 0.025)))
    # Widths below the single-precision 0.01, zero and negative among them:
    # every one is raised to that floor.
    floor = tarvik_inputs(
        [0.05 * i for i in range(1, 301)], oscillators,
        lambda e: (0.02 - 0.001 * e, [0.0, -0.03, 0.001, 0.00999999, 0.0100001, 0.5][int(e * 20) % 6]))
    shifted = dict(lorentz)
    shifted["SE.dat"] = lorentz["SE.dat"].replace(b"        2.0000", b"        2.0001", 1)
    unreadable = dict(lorentz)
    unreadable["eps2"] = lorentz["eps2"].replace(b"3.75333755e-02", b"3.7533x755e-02", 1)
    selfenergy = shipped("examples/selfenergy", "selfenergy.inp", "poles.dat")
    broadened = dict(selfenergy)
    broadened["selfenergy.inp"] = selfenergy["selfenergy.inp"].replace(b"\n0\n", b"\n1\n", 1)
    assert broadened["selfenergy.inp"] != selfenergy["selfenergy.inp"]
    two = b"! rs, gap (eV)\n2.07 0.5\n! poles\n2\n! energy, width, amplitude\n12.0 1.5 0.4\n18.0 2.0 0.6\n"
    # The integrator runs out of regions on this one.
    three = b"! rs, gap (eV)\n2.5 1.2\n! poles\n3\n! energy, width, amplitude\n" \
            b"9.0 2.0 0.3\n14.5 1.0 0.5\n30.0 6.0 0.2\n"
    no_poles = dict(selfenergy)
    del no_poles["poles.dat"]
    convolution = shipped("examples/convolution", "wolmen.inp", "table.dat")
    no_table = dict(convolution)
    del no_table["table.dat"]
    # (name, program, arguments, input files, exit status)
    return [
        ("tarvik: the example", "tarvik", [], lorentz, 0),
        ("tarvik: the small test set", "tarvik", [],
         shipped("tests/driver/fixtures/small", "eps2", "SE.dat"), 0),
        ("tarvik: 2000 energies, narrowest width 0.01 eV", "tarvik", [], realistic, 0),
        ("tarvik: widths below the floor", "tarvik", [], floor, 0),
        ("tarvik: refused, SE.dat has fewer points", "tarvik", [],
         tarvik_inputs([0.1 * i for i in range(1, 51)], oscillators, lambda e: (0, 0.1), se_count=49), 1),
        ("tarvik: refused, the energies differ", "tarvik", [], shifted, 1),
        ("tarvik: refused, a number that cannot be read", "tarvik", [], unreadable, 2),
        ("tarvik: refused, no SE.dat", "tarvik", [], {"eps2": lorentz["eps2"]}, 2),
        ("tarvik: refused, an argument", "tarvik", ["eps2"], lorentz, 1),
        ("senergy_grid: many-pole model (RunMode 0), the example", "senergy_grid", [], selfenergy, 0),
        ("senergy_grid: broadened-pole model (RunMode 1)", "senergy_grid", [], broadened, 0),
        ("senergy_grid: many-pole model, two poles and a gap", "senergy_grid", [],
         dict(selfenergy, **{"poles.dat": two}), 0),
        ("senergy_grid: broadened-pole model, two poles and a gap", "senergy_grid", [],
         dict(broadened, **{"poles.dat": two}), 0),
        ("senergy_grid: stopped, too many regions", "senergy_grid", [],
         dict(selfenergy, **{"poles.dat": three}), 6),
        ("senergy_grid: refused, no pole file", "senergy_grid", [], no_poles, 1),
        ("broaden: the example", "broaden", [], convolution, 0),
        ("broaden: refused, no table", "broaden", [], no_table, 1),
    ]


def run(command, inputs):
    """The run's exit status, standard output and error, and the folder's
    files afterwards."""
    folder = tempfile.mkdtemp(prefix="tarvik-cross-")
    try:
        for name, data in inputs.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        done = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL, capture_output=True)
        files = {}
        for name in sorted(os.listdir(folder)):
            with open(os.path.join(folder, name), "rb") as f:
                files[name] = f.read()
        return {"status": done.returncode, "standard output": done.stdout, "standard error": done.stderr,
                "files": files}
    finally:
        shutil.rmtree(folder)


def first_difference(a, b):
    """Where two texts part: the line number and both lines."""
    la, lb = a.split(b"\n"), b.split(b"\n")
    for k in range(max(len(la), len(lb))):
        x = la[k] if k < len(la) else b"(no line)"
        y = lb[k] if k < len(lb) else b"(no line)"
        if x != y:
            return "line %d:\n      %r\n      %r" % (k + 1, x, y)
    return "the same lines"


def differences(want, got):
    found = []
    if want["status"] != got["status"]:
        found.append("exit status %d against %d" % (want["status"], got["status"]))
    for stream in ("standard output", "standard error"):
        if want[stream] != got[stream]:
            found.append("%s, %s" % (stream, first_difference(want[stream], got[stream])))
    if sorted(want["files"]) != sorted(got["files"]):
        found.append("files %s against %s" % (sorted(want["files"]), sorted(got["files"])))
    for name in sorted(set(want["files"]) & set(got["files"])):
        if want["files"][name] != got["files"][name]:
            found.append('"%s", %s' % (name, first_difference(want["files"][name], got["files"][name])))
    return found


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    reference, other, emulator = os.path.abspath(argv[1]), os.path.abspath(argv[2]), argv[3:]
    for build in (reference, other):
        for path in PROGRAMS.values():
            if not os.access(os.path.join(build, path), os.X_OK):
                print("compare.py: no program %s in %s: build that folder first" % (path, build), file=sys.stderr)
                return 2

    def both(case):
        name, program, args, inputs, status = case
        want = run([os.path.join(reference, PROGRAMS[program])] + args, inputs)
        got = run(emulator + [os.path.join(other, PROGRAMS[program])] + args, inputs)
        found = differences(want, got)
        if want["status"] != status:
            found.insert(0, "the reference run ended with status %d, not %d" % (want["status"], status))
        return name, found

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for name, found in pool.map(both, cases()):
            print("%s: %s" % ("same" if not found else "DIFFERENT", name))
            for line in found:
                print("    " + line)
            failed += bool(found)
    print("%d of %d cases differ" % (failed, len(cases())))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
