/*
 * Computes the pole energy and half-width at a momentum transfer and packs them with x, k, E and
 * the offset s into a BandPoint. band_sum then reads only that point and a term table to pick the
 * branch, normalise and sum, so band_point must come first.
 */
#include "selfenergy/broadened.h"

#include <array>
#include <cmath>

#include "numerics/complex_inline.h"
#include "numerics/constants.h"
#include "numerics/xlogx.h"

namespace selfenergy {

using numerics::kHalfPi;
using numerics::kPi;

// The result is real only where h < 0; where h is positive the square root yields NaN, which
// band_branch_a sends to branch B.
double omegaq(double a, double b) {
  const double t = std::abs(b - 2.0);
  // The x log x term is taken of |b - 2| on both sides of b = 2, which keeps
  // the dispersion continuous there.
  const double p = (b - 2.0) * std::log(b + 2.0) - numerics::xlogx(t).real();
  const double a2 = a * a;
  const double b2 = b * b;
  const double b3 = b2 * b;
  const double f = 4.0 * b * (3.0 * a2 + 8.0 * b2) - 3.0 * a2 * (2.0 + b) * p;
  const double h = kHalfPi * (32.0 * b3 / f - 1.0);
  return std::sqrt(-(kPi * a2) / (2.0 * h));
}

double gamq(double a, double b) {
  // 2.4 times the square of b, not the square of 2.4 b.
  constexpr double c = double(2.4f);
  return std::sqrt(c * (b * b) + a * a);
}

cplx logi(const cplx& X, int m) {
  if (X.real() < 0.0) return {0.0, kPi * static_cast<double>(m)};
  return {0.0, 0.0};
}

bool band_switch(Par par) { return par(3) > 0.5; }

bool band_branch_a(double w, double g) { return w - g > 0.0; }

BandPoint band_point(const cplx& x, const cplx& k, const cplx& E, double w, double g,
                     bool switched) {
  BandPoint p;
  p.x = x;
  p.k = k;
  p.E = E;
  // Example: E = 1 and k = 0.5 give s = 1 - 0.25 = 0.75 unless switched, when s is 0.
  p.s = switched ? cplx(0.0, 0.0) : E - numerics::inlined::ipow(k, 2);
  p.w = w;
  p.g = g;
  return p;
}

BandPoint band_point(const cplx& x, Par par, IVar ivar, bool always_switched) {
  const bool switched = always_switched || band_switch(par);
  const double w = omegaq(par(1), x.real());
  const double g = gamq(par(2), x.real());
  return band_point(x, ivar(1), ivar(2), w, g, switched);
}

cplx band_sum(const BandTerms& terms, const BandPoint& p) {
  const cplx x = p.x;
  const cplx w(p.w, 0.0);
  const cplx g(p.g, 0.0);
  // rq is sized for branch A's 13 terms; branch B fills only rq[0..6], and the rest stay zero from
  // the value-initialisation.
  std::array<cplx, 13> rq{};
  int n;
  cplx pnorm;
  if (band_branch_a(p.w, p.g)) {
    n = 12;
    terms.branch_a(p, rq.data());
    const cplx den = terms.pnorm_a_den * numerics::inlined::ipow(g, 4) * x *
                     (7.0 * numerics::inlined::ipow(w, 2) + numerics::inlined::ipow(g, 2));
    pnorm = numerics::inlined::rdiv(terms.pnorm_a_num, den);
  } else {
    n = 6;
    terms.branch_b(p, rq.data());
    const cplx den = 120.0 * x * numerics::inlined::ipow(g + w, 5) *
                     (8.0 * numerics::inlined::ipow(g, 2) - 5.0 * g * w + numerics::inlined::ipow(w, 2));
    pnorm = numerics::inlined::rdiv(7.0, den);
  }
  cplx sum(0.0, 0.0);
  // The bound n is inclusive, so branch A sums 13 terms and branch B 7.
  for (int i = 0; i <= n; ++i) sum += rq[static_cast<std::size_t>(i)];
  return pnorm * sum;
}

}  // namespace selfenergy
