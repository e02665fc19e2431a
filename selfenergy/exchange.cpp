#include "selfenergy/exchange.h"

#include <cmath>
#include <complex>

#include "numerics/complex.h"
#include "numerics/constants.h"

namespace selfenergy {

using numerics::kPi;
using numerics::kPiSingle;

cplx hfexc(const cplx& k, double ef, double kf) {
  const cplx z = numerics::cdiv(k, cplx(kf, 0.0));
  const double pref = -(2.0 * ef) / (kPiSingle * kf);
  if (std::abs(z - 1.0) <= 1e-5) return {pref, 0.0};
  cplx ratio = numerics::cdiv(z + 1.0, z - 1.0);
  // A real quotient (a real k) may carry either sign of zero; a negative one
  // lies on the logarithm's cut and is taken from below, so that the result
  // does not hang on how the division signed that zero.
  if (ratio.imag() == 0.0) ratio = cplx(ratio.real(), -0.0);
  const cplx g = (numerics::rdiv(1.0, z) - z) * std::log(ratio);
  return pref * (1.0 + g / 2.0);
}

void quinn(double xk, double rs, double tpar, double escale, double& damp) {
  const double a = 0.5210617611978481;  // (4/(9 pi))^(1/3)
  const double u = a * rs;
  const double big_a = 1.7724538509055159 / (32.0 * std::pow(u, 1.5));
  const double big_b = std::atan(std::sqrt(kPi / u)) + std::sqrt(u / kPi) / (1.0 + u / kPi);
  const double rate = ((big_a * big_b) / xk) * ((xk * xk - 1.0) * (xk * xk - 1.0));
  const double s = std::sqrt(tpar + 1.0) - 1.0;
  // 1.2 and 0.3 in single precision, widened: the cutoff's bits depend on
  // them, so they are not written as doubles.
  const double eth = escale + escale * ((1.0 + (double(1.2f) * (s * s)) / (tpar * tpar)) * tpar);
  const double f = (escale * (xk * xk) - eth) / (double(0.3f) * eth);
  // Not a number fails the test too, and so gives 0.
  const double cutoff = f < 80.0 ? 1.0 / (std::exp(f) + 1.0) : 0.0;
  damp = -(rate * cutoff) / 2.0;
}

}  // namespace selfenergy
