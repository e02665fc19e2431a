// selfenergy/bpr.h, broadened.h, cgratr.h, exchange.h, integrand.h,
// m_selfenergy.h, plasmon.h, senergy.h, sigma1.h.
#include <cmath>
#include <limits>

#include "entrypoints.h"
#include "selfenergy/bpr.h"
#include "selfenergy/broadened.h"
#include "selfenergy/cgratr.h"
#include "selfenergy/exchange.h"
#include "selfenergy/integrand.h"
#include "selfenergy/m_selfenergy.h"
#include "selfenergy/plasmon.h"
#include "selfenergy/senergy.h"
#include "selfenergy/sigma1.h"

namespace entrypoints {

namespace {

using selfenergy::cplx;
using selfenergy::IVar;
using selfenergy::Par;

// Integrand values are checked only for finite real and imaginary parts, not against exact
// numbers.
bool finite(cplx z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

// Four parameters and two complex values, wrapped as Par and IVar, feed every integrand below; the
// second complex value is the first squared.
const double kPar[4] = {1.3, 0.05, 1.0, 0.0};
const cplx kIVar[2] = {cplx(0.8, 0.0), cplx(0.64, 0.0)};
const Par par(kPar, 4);
const IVar ivar(kIVar, 2);

void integrands() {
  const cplx x(0.5, 0.0);
  check(finite(selfenergy::fq(x, par)), "fq");
  // All nine integrands share the signature (x, Par, IVar), so one loop tries each at x = 0.5.
  for (auto f : {selfenergy::r1, selfenergy::r2, selfenergy::r3, selfenergy::dr1, selfenergy::dr2, selfenergy::dr3,
                 selfenergy::bpr1, selfenergy::bpr2, selfenergy::bpr3})
    check(finite(f(x, par, ivar)), "an integrand");
  const selfenergy::BandPoint p = selfenergy::band_point(x, par, ivar, false);
  // The second band_point overload takes the two values and p's w and g directly; with true it
  // keeps w and gives a zero s.
  const selfenergy::BandPoint q = selfenergy::band_point(x, kIVar[0], kIVar[1], p.w, p.g, true);
  check(q.w == p.w && q.s == cplx(0, 0), "band_point");
  check(finite(selfenergy::bpr1_at(p)) && finite(selfenergy::bpr2_at(p)) && finite(selfenergy::bpr3_at(p)) &&
            finite(selfenergy::bpr3_at_as_first_derived(p)),
        "bpr1_at, bpr2_at, bpr3_at");
  check(selfenergy::omegaq(1.3, 0.5) > 0 && selfenergy::gamq(0.05, 0.5) > 0, "omegaq, gamq");
  check(selfenergy::logi(cplx(-1, 0), 1).imag() > 3, "logi");  // i pi
  check(selfenergy::band_switch(par) && selfenergy::band_branch_a(2, 1), "band_switch, band_branch_a");
  // A frame of one's own: branch A of ones.
  const selfenergy::BandTerms ones = {+[](const selfenergy::BandPoint&, cplx* rq) {
                                        for (int i = 0; i <= 12; ++i) rq[i] = 1.0;
                                      },
                                      +[](const selfenergy::BandPoint&, cplx* rq) {
                                        for (int i = 0; i <= 6; ++i) rq[i] = 1.0;
                                      },
                                      1.0, 1.0};
  check(finite(selfenergy::band_sum(ones, p)), "band_sum");
  check(finite(selfenergy::hfexc(cplx(0.5, 0), 0.5, 1.0)), "hfexc");
  double damp = 0;
  selfenergy::quinn(1.2, 2.0, 1.0, 0.5, damp);
  check(std::isfinite(damp), "quinn");
}

void integrals() {
  namespace d = selfenergy::cgratr_detail;
  check(d::kMaxBreaks == 20 && d::kMaxRegions < d::kTable && d::kMaxSteps > 0, "cgratr limits");
  double errest = 0;
  int numcal = 0, maxns = 0;
  // Through a function pointer, as the library integrates, and a lambda.
  cplx (*f)(const cplx&, Par, IVar) = selfenergy::r2;
  const cplx v = selfenergy::cgratr(f, par, ivar, cplx(1.8), cplx(100.0), 1e-5, 1e-4, 0, core::Span1<const cplx>(),
                                    errest, numcal, maxns);
  // numcal and maxns are filled by the call and must be at least 1 after integrating r2 from 1.8
  // to 100.
  check(finite(v) && numcal > 0 && maxns >= 1, "cgratr");
  const cplx breaks[2] = {cplx(0.5, 0.1), cplx(1.0, 0.1)};
  // The integral of x from 0 to 2 is 2, so splitting the path at the two complex break points must
  // still give 2 within 1e-6.
  const cplx line = selfenergy::cgratr([](const cplx& x, Par, IVar) { return x; }, par, ivar, cplx(0), cplx(2), 1e-5,
                                       1e-4, 2, core::Span1<const cplx>(breaks, 2), errest, numcal, maxns);
  check(std::abs(line - cplx(2)) < 1e-6, "cgratr through break points");
  // A negative break count stops with status 1, while a NaN start point below stops with
  // core::kExitRegions.
  check(stop_status([&] {
          selfenergy::cgratr(f, par, ivar, cplx(0), cplx(1), 1e-5, 1e-4, -1, core::Span1<const cplx>(), errest,
                             numcal, maxns);
        }) == 1,
        "cgratr_detail::bad_break_count");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  check(stop_status([&] {
          selfenergy::cgratr(f, par, ivar, cplx(nan), cplx(1), 1e-5, 1e-4, 0, core::Span1<const cplx>(), errest,
                             numcal, maxns);
        }) == core::kExitRegions,
        "cgratr_detail::too_many_regions");
}

void self_energy() {
  check(selfenergy::kHartreeEV > 27 && selfenergy::kNameWidth == 30 && selfenergy::kMaxPoles == 1000, "constants");
  selfenergy::SEInp inp;
  selfenergy::SEData se;
  // readseinp fills inp and readsedata uses it to fill se; one pole and rs above 2 are expected
  // here.
  selfenergy::readseinp(inp);
  selfenergy::readsedata(inp, se);
  check(se.npoles == 1 && se.rs > 2, "readseinp, readsedata");
  // The grid, sigma and z arrays are sized to ne = 3 before senergy, and the grid holds 0.1, 0.2
  // and 0.3 at one-based indices 1 to 3.
  se.ne = 3;
  se.egrid.emplace(3);
  se.sigdat.emplace(3);
  se.zfac.emplace(3);
  for (int i = 1; i <= 3; ++i) (*se.egrid)(i) = cplx(0.1 * i, 0.0);
  selfenergy::senergy(se, inp.RunMode, 2);
  check(finite((*se.sigdat)(3)) && finite((*se.zfac)(3)), "senergy");
  cplx sig, z;
  selfenergy::csigz(cplx(0.2), 0.0, se.rs, sig, z, core::Span1<const double>(*se.wpscl),
                    core::Span1<const double>(*se.gamma), core::Span1<const double>(*se.ampfac), 1, 1, false, 0.0);
  check(finite(sig) && finite(z), "csigz");
  // 1.9191583/rs is the Fermi momentum of the electron gas in atomic units and ef = kf²/2 its
  // Fermi energy; sigma1 and dsigma are taken at 0.7 kf.
  const double kf = 1.9191583 / se.rs, ef = kf * kf / 2;
  check(finite(selfenergy::sigma1(cplx(0.7 * kf), cplx(0.3), 0.6, 0.02, 1.0, kf, ef, 1, true, 0.0)), "sigma1");
  check(finite(selfenergy::dsigma(cplx(0.7 * kf), cplx(0.3), 0.6, 0.02, 1.0, kf, ef)), "dsigma");
  // csigma with these arguments stops with status 1.
  check(stop_status([&] { selfenergy::csigma(cplx(0.2), 0.0, se.rs, sig, z, 1); }) == 1, "csigma");
}

}  // namespace

void selfenergy_calls() {
  integrands();
  integrals();
  self_energy();
}

}  // namespace entrypoints
