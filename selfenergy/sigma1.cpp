#include "selfenergy/sigma1.h"

#include <algorithm>
#include <cmath>

#include "core/stop.h"
#include "ftext/format.h"
#include "numerics/complex.h"
#include "numerics/constants.h"
#include "selfenergy/bpr.h"
#include "selfenergy/cgratr.h"
#include "selfenergy/plasmon.h"

namespace selfenergy {

namespace {

constexpr double kTwoPi = numerics::kTwoPiSingle;  // single precision on purpose
constexpr double kAbsTol = 1e-5;
constexpr double kRelTol = 1e-4;
constexpr double kLow = 1e-5;   // lowest transfer: the integrands have 1/x
constexpr double kTop = 100.0;  // upper cut-off of the transfer

using Integrand = cplx (*)(const cplx&, Par, IVar);

cplx integrate(Integrand f, Par par, IVar ivar, cplx from, cplx to, long& calls) {
  double errest;
  int numcal;
  int maxns;
  const cplx v =
      cgratr(f, par, ivar, from, to, kAbsTol, kRelTol, 0, core::Span1<const cplx>(), errest, numcal, maxns);
  calls += numcal;
  return v;
}

// The lower region is left out near the Fermi surface: by an absolute test
// on the momentum (strict) or a relative one on q (equality admitted).
bool lower_dropped(double kre, double kf, double q) {
  return std::abs(kre - kf) < kLow || std::abs(q - 1.0) <= kLow;
}

struct Integrands {
  Integrand upper, middle, inside;
};

constexpr Integrands kPlain = {r2, r1, r3};
constexpr Integrands kBroad = {bpr2, bpr1, bpr3};
constexpr Integrands kDerivative = {dr2, dr1, dr3};

// The three regions; `join` is the boundary between upper and middle.
cplx regions(const Integrands& f, Par par, IVar ivar, double kre, double kf, cplx join, long& calls) {
  const double q = kre / kf;
  const cplx i1 = integrate(f.upper, par, ivar, join, kTop, calls);
  const cplx i2 = integrate(f.middle, par, ivar, std::max(kLow, std::abs(q - 1.0)), join, calls);
  cplx i3 = 0.0;
  if (!lower_dropped(kre, kf, q)) {
    if (kre < kf) {
      i3 = integrate(f.inside, par, ivar, kLow, 1.0 - q, calls);
    } else if (kre > kf) {
      i3 = integrate(f.upper, par, ivar, kLow, q - 1.0, calls);
    }
  }
  return (i1 + i2) + i3;
}

}  // namespace

namespace detail {

cplx sigma1_counted(const cplx& k, const cplx& E, double wp, double gpole, double amp, double kf, double ef,
                    int iflag, bool lbroad, double gap, long& calls) {
  const double par[4] = {wp / ef, gpole / ef, iflag != 0 ? 1.0 : -1.0, gap / ef};
  const cplx ivar[2] = {numerics::cdiv(k, cplx(kf, 0.0)), numerics::cdiv(E, cplx(ef, 0.0))};
  const double q = k.real() / kf;
  const cplx sum = regions(lbroad ? kBroad : kPlain, Par(par, 4), IVar(ivar, 2), k.real(), kf, 1.0 + q, calls);
  return -(numerics::rdiv((wp * wp) * amp, (kTwoPi * ef) * k) * sum);
}

}  // namespace detail

cplx sigma1(const cplx& k, const cplx& E, double wp, double gpole, double amp, double kf, double ef, int iflag,
            bool lbroad, double gap) {
  long calls = 0;
  return detail::sigma1_counted(k, E, wp, gpole, amp, kf, ef, iflag, lbroad, gap, calls);
}

cplx dsigma(const cplx& k, const cplx& E, double wp, double gpole, double amp, double kf, double ef) {
  // No gap in the hole terms; par(3) is not read by the derivative integrands.
  const double par[4] = {wp / ef, gpole / ef, 0.0, 0.0};
  const cplx kk = numerics::cdiv(k, cplx(kf, 0.0));
  const cplx ivar[2] = {kk, numerics::cdiv(E, cplx(ef, 0.0)) + cplx(0.0, gpole / ef)};
  long calls = 0;
  const cplx sum = regions(kDerivative, Par(par, 4), IVar(ivar, 2), k.real(), kf, 1.0 + kk, calls);
  return -(numerics::rdiv((wp * wp) * amp, ((kTwoPi * ef) * ef) * k) * sum);
}

void csigma(const cplx&, double, double, cplx&, cplx&, int) {
  core::stop_err(ftext::list_line({"csigma: a stub that computes no self-energy; call csigz or senergy"}));
}

}  // namespace selfenergy
