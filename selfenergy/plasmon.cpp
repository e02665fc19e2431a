#include "selfenergy/plasmon.h"

#include <complex>

#include "numerics/complex_inline.h"

namespace selfenergy {

namespace {

using numerics::inlined::ipow;
using numerics::inlined::rdiv;

constexpr double kFourThirds = 1.3333333333333333;
// Keeps every logarithm's argument just below the real axis.
constexpr double kEta = 1e-10;

cplx below(const cplx& z) { return z - cplx(0.0, kEta); }

// The log arguments of one evaluation (x, w = fq(x), q, e, gap d), each
// summed left to right:
//   P+ = (x + q)^2 - e + w,   P- = (q - x)^2 - e + w,
//   H+ = (x + q)^2 - e - w - d,   H- = (q - x)^2 - e - w - d,
//   PF = 1 - e + w,   HF = 1 - d - e - w,
// each less i*eta. top / bottom: the highest / lowest free-particle energy
// of a final state at transfer x; PF, HF put the Fermi energy at one end.
struct Args {
  cplx w, t, top, bottom, e;
};

Args args(const cplx& x, Par par, IVar ivar) {
  Args a;
  const cplx q = ivar(1);
  a.e = ivar(2);
  a.w = fq(x, par);
  a.t = rdiv(1.0, x * a.w);
  a.top = ipow(x + q, 2);
  a.bottom = ipow(q - x, 2);
  return a;
}

cplx pplus(const Args& a) { return below((a.top - a.e) + a.w); }
cplx pminus(const Args& a) { return below((a.bottom - a.e) + a.w); }
cplx hplus(const Args& a, double d) { return below(((a.top - a.e) - a.w) - d); }
cplx hminus(const Args& a, double d) { return below(((a.bottom - a.e) - a.w) - d); }
cplx pfermi(const Args& a) { return below((1.0 - a.e) + a.w); }
cplx hfermi(const Args& a, double d) { return below(((1.0 - d) - a.e) - a.w); }

cplx inv(const cplx& z) { return rdiv(1.0, z); }

}  // namespace

cplx fq(const cplx& x, Par par) {
  const cplx pole(par(1), -par(2));
  return std::sqrt((ipow(pole, 2) + kFourThirds * ipow(x, 2)) + ipow(x, 4));
}

cplx r2(const cplx& x, Par par, IVar ivar) {
  const Args a = args(x, par, ivar);
  return (std::log(pplus(a)) - std::log(pminus(a))) * a.t;
}

cplx r3(const cplx& x, Par par, IVar ivar) {
  const Args a = args(x, par, ivar);
  const double d = par(4);
  return (std::log(hplus(a, d)) - std::log(hminus(a, d))) * a.t;
}

cplx r1(const cplx& x, Par par, IVar ivar) {
  const Args a = args(x, par, ivar);
  const double d = par(4);
  return (((std::log(hfermi(a, d)) + std::log(pplus(a))) - std::log(hminus(a, d))) - std::log(pfermi(a))) * a.t;
}

cplx dr2(const cplx& x, Par par, IVar ivar) {
  const Args a = args(x, par, ivar);
  return -((inv(pplus(a)) - inv(pminus(a))) * a.t);
}

cplx dr3(const cplx& x, Par par, IVar ivar) {
  const Args a = args(x, par, ivar);
  const double d = par(4);
  return -((inv(hplus(a, d)) - inv(hminus(a, d))) * a.t);
}

cplx dr1(const cplx& x, Par par, IVar ivar) {
  const Args a = args(x, par, ivar);
  const double d = par(4);
  return -((((inv(hfermi(a, d)) + inv(pplus(a))) - inv(hminus(a, d))) - inv(pfermi(a))) * a.t);
}

}  // namespace selfenergy
