#!/usr/bin/env python3
"""Writes the example inputs of tarvik: "eps2", the imaginary part of the
dielectric function of three Lorentz oscillators, and "SE.dat", a smooth
model self-energy on the same energies (0 to 30 eV in steps of 0.1 eV: from
0 eV, where eps2 is 0, so that nothing below the first energy is
extrapolated).

    python3 make_inputs.py      # in this folder
"""

# (resonance energy E0 in eV, strength f in eV^2, damping G in eV)
OSCILLATORS = [(3.4, 40.0, 0.6), (4.3, 60.0, 0.8), (9.0, 120.0, 3.0)]


def eps2(w):
    # Im of f / (E0^2 - w^2 - i G w), summed over the oscillators
    return sum(f * g * w / ((e0 * e0 - w * w) ** 2 + (g * w) ** 2) for e0, f, g in OSCILLATORS)


def self_energy(w):
    # a small shift that grows with energy and a width that grows as w^2
    return -0.05 - 0.01 * w, 0.05 + 0.002 * w * w


def main():
    energies = [0.1 * k for k in range(0, 301)]
    with open("eps2", "w") as f:
        f.write("# Three Lorentz oscillators\n")
        f.write("#   energy (eV)      eps2\n")
        for w in energies:
            f.write("%14.4f %16.8e\n" % (w, eps2(w)))
        f.write("\n")  # the last line is never read as a point
    with open("SE.dat", "w") as f:
        f.write("# Model self-energy\n")
        f.write("#   energy (eV)   (unused)        Re Sigma (eV)    Im Sigma (eV)\n")
        for w in energies:
            re, im = self_energy(w)
            f.write("%14.4f %16.8e %16.8e %16.8e\n" % (w, 0.0, re, im))
        f.write("\n")


if __name__ == "__main__":
    main()
