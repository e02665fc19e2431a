// One pole's contribution to the self-energy of an electron in the electron
// gas, as three line integrals over the momentum transfer x (in units of the
// Fermi momentum), and its energy derivative.
//
// The regions split the transfer axis where the shell of final momenta
// (radius x around the electron's momentum q = Re k / kf) starts and stops
// cutting the Fermi sphere; 100 is the upper cut-off:
//   upper   1 + q .. 100                 r2 / bpr2   (wholly outside)
//   middle  max(1e-5, |q - 1|) .. 1 + q  r1 / bpr1   (across the surface)
//   lower   1e-5 .. 1 - q  (q < 1)       r3 / bpr3   (wholly inside)
//           1e-5 .. q - 1  (q > 1)       r2 / bpr2   (wholly outside)
// The lower region is left out when |Re k - kf| < 1e-5 (momentum units) or
// |q - 1| <= 1e-5. Each region is one cgratr call, 1e-5 absolute and 1e-4
// relative tolerance, in the order upper, middle, lower.
//
// All working storage is the call's own: calls may run at the same time.
// A momentum whose real part is not a number (the square root of a negative
// energy) makes every limit NaN: the integrator then runs out of regions and
// stops the run (" TOO MANY REGIONS", status 6).
#pragma once

#include "selfenergy/integrand.h"

namespace selfenergy {

// The contribution (Hartree) of the pole of energy wp, width gpole and
// amplitude amp to the self-energy of an electron of momentum k and energy
// E (measured from the bottom of the band; atomic units), in the gas of
// Fermi momentum kf and Fermi energy ef:
//   -(wp^2 amp) / (2 pi ef k) * (I_upper + I_middle + I_lower).
// lbroad: the broadened-pole integrands, which read iflag (not 0: par(3) =
// +1, else -1) and not gap; otherwise the plasmon-pole integrands, which
// read gap (in their hole terms) and not iflag.
cplx sigma1(const cplx& k, const cplx& E, double wp, double gpole, double amp, double kf, double ef, int iflag,
            bool lbroad, double gap);

// d sigma1 / dE (dimensionless) in the plasmon-pole model without gap, its
// poles broadened by evaluating at E + i gpole. The boundary between the
// upper and the middle region is the complex 1 + k/kf.
cplx dsigma(const cplx& k, const cplx& E, double wp, double gpole, double amp, double kf, double ef);

// A stub entry point that computes nothing: it ends the run with one line
// on standard error naming itself (status 1), so that a caller cannot take
// the stop for a result.
[[noreturn]] void csigma(const cplx& energy, double eshift, double rs, cplx& sigout, cplx& zout, int npoles);

namespace detail {
// sigma1, adding the integrand calls it made to `calls` (for benchmarks).
cplx sigma1_counted(const cplx& k, const cplx& E, double wp, double gpole, double amp, double kf, double ef,
                    int iflag, bool lbroad, double gap, long& calls);
}  // namespace detail

}  // namespace selfenergy
