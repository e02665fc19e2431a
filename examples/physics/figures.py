#!/usr/bin/env python3
"""Measures the figures that the README and docs/inputs.md give about the
physics of tarvik's result: it writes inputs, runs tarvik on them, and sets
what tarvik writes beside closed forms and integrals worked out here, apart
from tarvik (plain Python, no packages).

    python3 examples/physics/figures.py build/release/driver/tarvik

The models (energies in eV):
- Tauc-Lorentz: eps2 = A E0 C (E - Eg)^2 / (((E^2 - E0^2)^2 + C^2 E^2) E)
  above Eg, 0 below; A = 100 eV, E0 = 3.5 eV, C = 1.5 eV, Eg = 1.2 eV.
- Drude: eps = 1 - wp^2 / (w (w + i G)), wp = 9 eV, G = 0.2 eV.
- The shipped example (examples/lorentz), read from its files, whole and
  cut to start at 1.5 eV.
"""

import cmath
import math
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.dirname(os.path.dirname(HERE))


# Gauss-Legendre nodes and weights on [-1, 1], by Newton's method.
def gauss_legendre(n):
    nodes = []
    for k in range(1, n + 1):
        x = math.cos(math.pi * (k - 0.25) / (n + 0.5))
        for _ in range(100):
            p0, p1 = 1.0, x
            for j in range(2, n + 1):
                p0, p1 = p1, ((2 * j - 1) * x * p1 - (j - 1) * p0) / j
            dp = n * (x * p1 - p0) / (x * x - 1)
            dx = p1 / dp
            x -= dx
            if abs(dx) < 1e-15:
                break
        nodes.append((x, 2 / ((1 - x * x) * dp * dp)))
    return nodes


GL = gauss_legendre(20)


def integrate(f, a, b, pieces):
    """The integral of f over [a, b] in `pieces` equal parts, 20 points each."""
    total = 0.0
    h = (b - a) / pieces
    for k in range(pieces):
        lo = a + k * h
        for x, w in GL:
            total += w * f(lo + (x + 1) * h / 2)
    return total * h / 2


def integrate_over(f, bounds, pieces=200):
    return sum(integrate(f, a, b, pieces) for a, b in zip(bounds, bounds[1:]))


# Models.
A, E0, C, EG = 100.0, 3.5, 1.5, 1.2


def tauc_lorentz(e):
    if e <= EG:
        return 0.0
    return A * E0 * C * (e - EG) ** 2 / (((e * e - E0 * E0) ** 2 + C * C * e * e) * e)


def tauc_lorentz_slope(e, h=1e-5):
    return (tauc_lorentz(e + h) - tauc_lorentz(e - h)) / (2 * h)


def tl_eps1(w):
    """eps1 of the Tauc-Lorentz eps2 by its Kramers-Kronig integral, the
    principal value taken by subtracting eps2(w) at the pole."""
    e2w = tauc_lorentz(w)
    far = 1e4
    # (1/pi) P int eps2(E) [1/(E - w) + 1/(E + w)] dE over [Eg, far], and the
    # tail beyond it, where eps2 ~ A E0 C / E^3.
    bounds = [EG, w, 2 * w, 10, 40, 200, 1000, far]
    if w <= EG:
        bounds = [EG, 10, 40, 200, 1000, far]
    pv = integrate_over(lambda e: (tauc_lorentz(e) - e2w) / (e - w) + tauc_lorentz(e) / (e + w), bounds)
    pv += e2w * math.log((far - w) / abs(w - EG)) if w != EG else 0.0
    tail = 2 * A * E0 * C / (3 * far ** 3)
    return 1 + (pv + tail) / math.pi


def drude(z, wp=9.0, g=0.2):
    return 1 - wp * wp / (z * (z + 1j * g))


def reflectivity(eps):
    n = cmath.sqrt(eps)
    return abs((n - 1) / (n + 1)) ** 2


# Runs.
def run_tarvik(exe, energies, eps2, sigma):
    """tarvik's eps (eps1 + i eps2_SE) on the energies, from its files."""
    folder = tempfile.mkdtemp(prefix="tarvik-figures-")
    try:
        with open(os.path.join(folder, "eps2"), "w") as f:
            f.write("# energy (eV), eps2\n")
            for e, v in zip(energies, eps2):
                f.write("%.6f %.12e\n" % (e, v))
            f.write("\n")
        with open(os.path.join(folder, "SE.dat"), "w") as f:
            f.write("# energy (eV), unused, Re Sigma, Im Sigma (eV)\n")
            for e, s in zip(energies, sigma):
                f.write("%.6f 0 %.12e %.12e\n" % (e, s.real, s.imag))
            f.write("\n")
        done = subprocess.run([exe], cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit("tarvik failed: " + done.stdout + done.stderr)
        eps1 = [float(l.split()[1]) for l in open(os.path.join(folder, "eps1_SE"))]
        eps2_se = [float(l.split()[1]) for l in open(os.path.join(folder, "eps2_SE"))]
        return [complex(a, b) for a, b in zip(eps1, eps2_se)], done.stderr
    finally:
        shutil.rmtree(folder)


def at(energies, values, e):
    return values[min(range(len(energies)), key=lambda i: abs(energies[i] - e))]


def trapezoid(xs, ys):
    return sum((xs[i + 1] - xs[i]) * (ys[i] + ys[i + 1]) / 2 for i in range(len(xs) - 1))


def read_example(name, columns):
    rows = []
    for line in open(os.path.join(TREE, "examples", "lorentz", name)):
        if line.startswith("#") or not line.strip():
            continue
        rows.append([float(v) for v in line.split()[:columns]])
    return rows


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    exe = os.path.abspath(sys.argv[1])

    # 1. The narrowest width moves eps1 by about -gamma d eps2/dw.
    grid = [0.01 * k for k in range(0, 4001)]  # 0 to 40 eV
    tl = [tauc_lorentz(e) for e in grid]
    eps, _ = run_tarvik(exe, grid, tl, [0.01j] * len(grid))
    w = 2.5
    print("Tauc-Lorentz to 40 eV, Sigma = 0.01i eV, at %.1f eV:" % w)
    print("  eps1 from tarvik %.4f, by its Kramers-Kronig integral %.4f: moved by %+.4f;"
          " -gamma d eps2/dw = %+.4f" % (at(grid, eps, w).real, tl_eps1(w), at(grid, eps, w).real - tl_eps1(w),
                                          -0.01 * tauc_lorentz_slope(w)))

    # 2. The tail: above the last energy eps2 goes on as 1/E^2 to 2 E_N,
    # Sigma held. Its own term, worked out here, and as two runs of tarvik
    # differ by it (the data to 40 eV, and the same followed by zeros).
    en, s_n, gamma = grid[-1], tl[-1], 0.01
    def tail_term(w):
        f = lambda e: s_n * (en / e) ** 2 * (1 / complex(e - w, -gamma) + 1 / complex(e + w, gamma)).real
        return integrate(f, en, 2 * en, 400) / math.pi
    true_tail = lambda w: 2 / math.pi * integrate(
        lambda e: e * tauc_lorentz(e) / (e * e - w * w), en, 4e3, 2000)
    zeros = [0.01 * k for k in range(0, 8001)]
    eps_z, _ = run_tarvik(exe, zeros, tl + [0.0] * 4000, [0.01j] * len(zeros))
    print("  the 1/E^2 continuation from 40 to 80 eV adds to eps1: %.2e at 0 eV, %.2e at 2.5 eV, %.2e at 20 eV"
          " (two runs: %.2e at 2.5 eV); the Tauc-Lorentz tail above 40 eV itself: %.2e at 2.5 eV"
          % (tail_term(0.0), tail_term(2.5), tail_term(20.0), at(grid, eps, 2.5).real - at(zeros, eps_z, 2.5).real,
             true_tail(2.5)))

    # 3. Sum rules: int_0^E_N w eps2_SE dw beside int_0^E_N w eps2 dw.
    ex2 = read_example("eps2", 2)
    exs = read_example("SE.dat", 4)
    e_ex = [r[0] for r in ex2]
    s_ex = [r[1] for r in ex2]
    sig_ex = [complex(r[2], r[3]) for r in exs]
    cases = [
        ("Tauc-Lorentz to 40 eV, width 0.01 eV", grid, tl, [0.01j] * len(grid)),
        ("Tauc-Lorentz to 40 eV, width 0.1 eV", grid, tl, [0.1j] * len(grid)),
        ("Tauc-Lorentz to 40 eV, width 0.1 + 0.05 E eV", grid, tl, [complex(0, 0.1 + 0.05 * e) for e in grid]),
        ("the example's eps2, its widths, no shift", e_ex, s_ex, [complex(0, s.imag) for s in sig_ex]),
        ("the example as it is (its shift -0.05 - 0.01 E)", e_ex, s_ex, sig_ex),
        ("Tauc-Lorentz to 40 eV, a GW-like Sigma: shift 0.8 + 0.01 E, width 0 below 2 eV, (0.02 (E - 2))^1.5 above",
         grid, tl, [complex(0.8 + 0.01 * e, max(0.0, 0.02 * (e - 2)) ** 1.5 if e > 2 else 0.0) for e in grid]),
    ]
    print("f-sums over the data, int_0^E_N w eps2_SE dw against int_0^E_N w eps2 dw:")
    for what, es, s, sig in cases:
        out, _ = run_tarvik(exe, es, s, sig)
        fsum_in = trapezoid(es, [e * v for e, v in zip(es, s)])
        fsum_out = trapezoid(es, [e * v.imag for e, v in zip(es, out)])
        shift = trapezoid(es, [g.real * v for g, v in zip(sig, s)])
        print("  %s: %+.2f %% (the shift's int Re Sigma eps2 dE: %+.2f %%)"
              % (what, 100 * (fsum_out / fsum_in - 1), 100 * shift / fsum_in))

    # The example cut to start at 1.5 eV is extrapolated below it.
    cut = [i for i, e in enumerate(e_ex) if e >= 1.5 - 1e-9]
    whole, _ = run_tarvik(exe, e_ex, s_ex, sig_ex)
    part, said = run_tarvik(exe, [e_ex[i] for i in cut], [s_ex[i] for i in cut], [sig_ex[i] for i in cut])
    print("the example from 1.5 eV: eps1 at 1.5 eV %.3f, the whole example's %.3f; it says: %s"
          % (part[0].real, at(e_ex, whole, 1.5).real, said.strip()))

    # 4. A Drude metal: eps2 = wp^2 G / (w (w^2 + G^2)), width 0.1 eV,
    # energies every 0.01 eV to 30 eV, against the exact eps_D(w + 0.1i).
    step, gamma = 0.01, 0.1
    metal = [step * k for k in range(1, 3001)]
    d2 = [drude(complex(e, 0)).imag for e in metal]
    ways = [
        ("0 eV written with eps2 = 0", [0.0] + metal, [0.0] + d2),
        ("0 eV written with eps2 of 0.01 eV", [0.0] + metal, [d2[0]] + d2),
        ("from 0.01 eV (extrapolated below)", metal, d2),
    ]
    exact1 = drude(complex(0.01, gamma))
    exact9 = reflectivity(drude(complex(9.0, gamma)))
    print("Drude metal, wp = 9 eV, G = 0.2 eV, width 0.1 eV; exact eps_D(w + 0.1i): eps1 at 0.01 eV %.2f,"
          " R at 9 eV %.3f; eps_D(0.1i) = %.1f" % (exact1.real, exact9, drude(complex(0, gamma)).real))
    for what, es, s in ways:
        out, _ = run_tarvik(exe, es, s, [complex(0, gamma)] * len(es))
        e1 = at(es, out, 0.01).real
        print("  %s: eps1 at 0.01 eV %.2f (off by %+.1f %%), R at 9 eV %.3f"
              % (what, e1, 100 * (e1 / exact1.real - 1), reflectivity(at(es, out, 9.0))))


if __name__ == "__main__":
    main()
