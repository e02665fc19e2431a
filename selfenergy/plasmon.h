// Integrands of the plasmon-pole self-energy: the damped pole dispersion fq
// and, for the three regions of momentum transfer x, the angle-integrated
// energy denominators r1 (final states across the Fermi surface), r2
// (outside the Fermi sphere), r3 (inside it), and their derivatives dr1,
// dr2, dr3 with respect to the energy ivar(2).
//
// Reduced units: energies over the Fermi energy, momenta over the Fermi
// momentum. par(1) pole energy, par(2) pole width, par(4) the gap (r1, r3,
// dr1, dr3 only); ivar(1) the electron's momentum q, ivar(2) its energy e on
// the free-electron scale. Pure functions.
#pragma once

#include "selfenergy/integrand.h"

namespace selfenergy {

// sqrt((par(1) - i par(2))^2 + (4/3) x^2 + x^4), principal root.
cplx fq(const cplx& x, Par par);

cplx r1(const cplx& x, Par par, IVar ivar);
cplx r2(const cplx& x, Par par, IVar ivar);
cplx r3(const cplx& x, Par par, IVar ivar);
cplx dr1(const cplx& x, Par par, IVar ivar);
cplx dr2(const cplx& x, Par par, IVar ivar);
cplx dr3(const cplx& x, Par par, IVar ivar);

}  // namespace selfenergy
