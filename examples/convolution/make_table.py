#!/usr/bin/env python3
"""Writes "table.dat", the spectrum table of the convolution example:
energies 0 to 20 eV in steps of 0.05 eV and two spectra, A (three narrow
peaks on a weak background) and B (an absorption edge at 5 eV with a
narrow line at 9 eV).

    python3 make_table.py      # in this folder
"""

import math


def spectrum_a(e):
    # narrow Lorentzian peaks (centre, height, half width), all in eV
    peaks = [(3.0, 1.0, 0.06), (7.0, 0.6, 0.08), (12.0, 0.8, 0.05)]
    return 0.02 + sum(h * w * w / ((e - c) ** 2 + w * w) for c, h, w in peaks)


def spectrum_b(e):
    edge = 0.3 * math.sqrt(e - 5.0) if e > 5.0 else 0.0
    return edge + 0.5 * 0.05 ** 2 / ((e - 9.0) ** 2 + 0.05 ** 2)


def main():
    with open("table.dat", "w") as f:
        f.write("# Spectrum table of the convolution example\n")
        f.write("#   energy (eV)        A               B\n")
        for k in range(401):
            e = 0.05 * k
            f.write("%14.4f %16.8e %16.8e\n" % (e, spectrum_a(e), spectrum_b(e)))


if __name__ == "__main__":
    main()
