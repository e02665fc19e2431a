// Closed-form electron-gas formulas: the exchange self-energy and the
// quasiparticle decay rate near the Fermi surface. Pure functions.
#pragma once

#include "selfenergy/integrand.h"

namespace selfenergy {

// Exchange self-energy of an electron of momentum k in the electron gas of
// Fermi energy ef and Fermi momentum kf (atomic units):
// pref * (1 + (1/z - z)/2 * ln((z + 1)/(z - 1))), z = k/kf,
// pref = -2 ef/(pi kf) with pi in single precision; pref itself within
// 1e-5 of z = 1. For a real k below kf the logarithm is taken below its cut
// (imaginary part -pi), so the result's imaginary part is positive.
cplx hfexc(const cplx& k, double ef, double kf);

// Minus one half of the decay rate of a quasiparticle of momentum xk (in
// units of the Fermi momentum) at density parameter rs, switched off by a
// smooth Fermi-type cut-off above the threshold set by tpar and escale (the
// electron's energy is escale * xk^2).
void quinn(double xk, double rs, double tpar, double escale, double& damp);

}  // namespace selfenergy
