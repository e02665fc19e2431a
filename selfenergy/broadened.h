// The broadened-pole model: a pole whose energy and width depend on the
// momentum transfer, its weight spread over a band of pole energies, and the
// frame that the three band integrands (bpr.h) share.
//
// Every integrand call forms the switch, the pole energy w and half-width g
// at Re x, the energy offset s, and then one of two branches of closed-form
// terms: branch A (13 terms) when w - g > 0, branch B (7 terms, the band cut
// at zero energy) otherwise, NaN included. The terms are summed in index
// order and the sum is scaled by the branch's normalisation.
#pragma once

#include "selfenergy/integrand.h"

namespace selfenergy {

// Pole energy at momentum transfer b (units of kf) for the pole energy a at
// zero momentum transfer (units of ef).
double omegaq(double a, double b);

// Pole half-width at momentum transfer b for the width parameter a.
double gamq(double a, double b);

// i*pi*m when Re X < 0 (strictly; not for -0.0 or NaN), else 0: the
// imaginary part of the logarithm of a real quantity taken just above (m = 1)
// or just below (m = -1) the real axis.
cplx logi(const cplx& X, int m);

// What the branch terms of one call read. w and g are real; the terms use
// them as complex values with a zero imaginary part.
struct BandPoint {
  cplx x;  // momentum transfer / kf, a point of the integration path
  cplx k;  // electron momentum / kf
  cplx E;  // electron energy / ef
  cplx s;  // energy offset: 0 when the switch is set, else E - k^2
  double w = 0.0;  // pole energy at Re x
  double g = 0.0;  // pole half-width at Re x
};

// Fills rq[0..12] (branch A) or rq[0..6] (branch B) for one point.
using BandBranch = void (*)(const BandPoint& p, cplx* rq);

// One integrand's share of the frame: its two branches and the constants of
// its branch-A normalisation num / (den * g^4 * x * (7 w^2 + g^2)). Branch B
// is normalised by 7 / (120 x (g + w)^5 (8 g^2 - 5 g w + w^2)) for all.
struct BandTerms {
  BandBranch branch_a;
  BandBranch branch_b;
  double pnorm_a_num;
  double pnorm_a_den;
};

// The switch of par(3): set when par(3) > 0.5 (NaN leaves it clear).
bool band_switch(Par par);

// Branch A when w - g > 0; branch B for w = g and for a NaN difference.
bool band_branch_a(double w, double g);

// The point for w, g given directly; s = 0 when `switched`, else E - k^2.
BandPoint band_point(const cplx& x, const cplx& k, const cplx& E, double w, double g,
                     bool switched);

// The point of an integrand call: w = omegaq(par(1), Re x), then
// g = gamq(par(2), Re x); the switch is that of par(3), or always set when
// `always_switched`.
BandPoint band_point(const cplx& x, Par par, IVar ivar, bool always_switched);

// Branch choice, normalisation and the ordered sum of the branch's terms.
cplx band_sum(const BandTerms& terms, const BandPoint& p);

}  // namespace selfenergy
