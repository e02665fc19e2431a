// The broadened-pole integrands of one pole's self-energy, each the value at
// the momentum transfer x of an average over the band of pole energies
// (broadened.h):
//   bpr1: final states cut by the Fermi sphere (particle and hole sides);
//   bpr2: the shell of final momenta wholly outside it (particle side);
//   bpr3: wholly inside it (hole side); its offset is always 0, so it reads
//         neither par(3) nor E.
#pragma once

#include "selfenergy/broadened.h"
#include "selfenergy/integrand.h"

namespace selfenergy {

cplx bpr1(const cplx& x, Par par, IVar ivar);
cplx bpr2(const cplx& x, Par par, IVar ivar);
cplx bpr3(const cplx& x, Par par, IVar ivar);

// The same closed forms at a point whose w, g and s are given directly
// (band_point); the integrands above call these.
cplx bpr1_at(const BandPoint& p);
cplx bpr2_at(const BandPoint& p);
cplx bpr3_at(const BandPoint& p);

// bpr3 with the upper-edge term of its branch B (w <= g) in the form first
// derived, 60 w^6 times the four-edge logarithm combination. That form is
// not the band integral that the branch's normalisation assumes: it does
// not join branch A at w = g and grows like 1/x as x -> 0. Kept only so
// that tests can pin the terms it shares with bpr3_at.
cplx bpr3_at_as_first_derived(const BandPoint& p);

}  // namespace selfenergy
