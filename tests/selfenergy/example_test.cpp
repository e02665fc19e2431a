// From the example's files to sigdat and zfac, against the self-energy of
// the same one-pole model worked out here with another integrator (adaptive
// Gauss-Kronrod, far tighter than the library's tolerances) and the
// textbook exchange energy.


#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <filesystem>
#include <string>
#include <vector>

#include "core/stop.h"
#include "datafile/m_errormod.h"
#include "datafile/m_iomod.h"
#include "selfenergy/m_selfenergy.h"
#include "selfenergy/plasmon.h"
#include "selfenergy/senergy.h"
#include "tests/common/scratch.h"
#include "tests/selfenergy/support.h"

namespace {

using selfenergy::cplx;
using selfenergy::IVar;
using selfenergy::Par;

using selfenergy_test::Integrand;

using selfenergy_test::kFermiK;
using selfenergy_test::kPiSingle;
using selfenergy_test::kPi;
const double kHartree = 27.211396;

// From the fixtures' folder compiled in (<tree>/tests/selfenergy/fixtures),
// which stays absolute where a distribution's -ffile-prefix-map makes
// __FILE__ relative.
std::filesystem::path example_dir() {
  const std::filesystem::path fixtures = testing_support::fixtures_dir();
  return fixtures.parent_path().parent_path().parent_path() / "examples" / "selfenergy";
}

// Gauss-Kronrod 7/15 on [a, b], halved until the two rules agree to `tol`
// on each piece.
struct Kronrod {
  Integrand f;
  Par par;
  IVar ivar;

  cplx rule(double a, double b, cplx& gauss) const {
    static const double xk[8] = {0.991455371120812639, 0.949107912342758525, 0.864864423359769073,
                                 0.741531185599394440, 0.586087235467691130, 0.405845151377397167,
                                 0.207784955007898468, 0.0};
    static const double wk[8] = {0.022935322010529225, 0.063092092629978553, 0.104790010322250184,
                                 0.140653259715525919, 0.169004726639267903, 0.190350578064785410,
                                 0.204432940075298892, 0.209482141084727828};
    static const double wg[4] = {0.129484966168869693, 0.279705391489276668, 0.381830050505118945,
                                 0.417959183673469388};
    const double c = (a + b) / 2, h = (b - a) / 2;
    cplx k = wk[7] * f(c, par, ivar);
    gauss = wg[3] * f(c, par, ivar);
    for (int j = 0; j < 7; ++j) {
      const cplx s = f(c - h * xk[j], par, ivar) + f(c + h * xk[j], par, ivar);
      k += wk[j] * s;
      if (j % 2 == 1) gauss += wg[j / 2] * s;
    }
    gauss *= h;
    return k * h;
  }
  cplx integrate(double a, double b, double tol, int depth = 0) const {
    cplx g;
    const cplx k = rule(a, b, g);
    if (std::abs(k - g) <= tol || depth > 40) return k;
    const double m = (a + b) / 2;
    return integrate(a, m, tol / 2, depth + 1) + integrate(m, b, tol / 2, depth + 1);
  }
};

// The pole's contribution at momentum k and energy E (Hartree, from the
// bottom of the band): the transfer x runs from 0 to 100 kf; below |q - 1|
// the shell of final momenta lies wholly inside (q < 1) or outside (q > 1)
// the Fermi sphere, up to q + 1 it is cut by it, above it lies outside.
cplx pole(double k, double E, double wp, double amp, double kf, double ef) {
  const std::array<double, 4> par = {wp / ef, 0.01 / ef, 1.0, 0.0};
  const std::array<cplx, 2> ivar = {cplx(k / kf, 0.0), cplx(E / ef, 0.0)};
  const double q = k / kf;
  const double tol = 1e-10;
  auto with = [&](Integrand f) { return Kronrod{f, Par(par), IVar(ivar)}; };
  const cplx lower = q < 1 ? with(selfenergy::r3).integrate(1e-5, 1 - q, tol)
                           : with(selfenergy::r2).integrate(1e-5, q - 1, tol);
  const cplx sum = with(selfenergy::r2).integrate(1 + q, 100, tol) +
                   with(selfenergy::r1).integrate(std::abs(q - 1), 1 + q, tol) + lower;
  return -(wp * wp * amp) / (2 * kPiSingle * ef * k) * sum;
}

// The exchange energy of the electron gas at real k (Hartree); inside the
// Fermi sphere it carries the imaginary part of ln((z + 1)/(z - 1)) taken
// from below the cut, -i pi.
cplx exchange(double k, double kf, double ef) {
  const double z = k / kf;
  const double pref = -2 * ef / (kPiSingle * kf);
  const double re = pref * (1 + (1 / z - z) / 2 * std::log(std::abs((1 + z) / (1 - z))));
  const double im = z < 1 ? kPi * (1 / z - z) * ef / (kPiSingle * kf) : 0.0;
  return {re, im};
}

struct Result {
  cplx sigma, z;
};

// Self-energy and factor at `energy` (Hartree from the Fermi level), no gap.
Result at(double energy, double rs, double wp, double amp) {
  const double kf = kFermiK / rs, ef = kf * kf / 2;
  const double ek = energy + ef;
  const double k = std::sqrt(2 * ek);
  const cplx p1 = pole(k, ek, wp, amp, kf, ef);
  const cplx p2 = pole(k, 1.001 * ek, wp, amp, kf, ef);
  const cplx d = (p2 - p1) / (0.001 * ek);
  return {p1 + exchange(k, kf, ef), 1.0 / (1.0 - d)};
}

class ExampleTest : public selfenergy_test::FileTest {};

TEST_F(ExampleTest, FilesToSelfEnergyAndFactor) {
  for (const char* name : {"selfenergy.inp", "poles.dat"}) {
    std::filesystem::copy_file(example_dir() / name, name);
  }
  selfenergy::SEInp inp;
  selfenergy::SEData se;
  selfenergy::readseinp(inp);
  selfenergy::readsedata(inp, se);
  ASSERT_EQ(inp.RunMode, 0);
  ASSERT_EQ(se.npoles, 1);

  const std::vector<double> ev = {-8.0, -0.5, 3.0, 12.0, 30.0};
  se.ne = static_cast<int>(ev.size());
  se.egrid.emplace(se.ne);
  se.sigdat.emplace(se.ne);
  se.zfac.emplace(se.ne);
  for (int i = 1; i <= se.ne; ++i) (*se.egrid)(i) = cplx(ev[i - 1] / kHartree, 0.0);
  testing::internal::CaptureStdout();
  selfenergy::senergy(se, inp.RunMode);
  testing::internal::GetCapturedStdout();

  const double rs = se.rs, wp = (*se.wpscl)(1), amp = (*se.ampfac)(1);
  EXPECT_EQ(rs, 2.07);
  EXPECT_EQ(wp, 15.8 / kHartree);
  // The library's value at the reference point (0.001 Hartree, q = 1.0012)
  // is off by 0.8 milli-Hartree, 0.022 eV: the integrator accepts the middle
  // region, which starts at |q - 1| = 0.0012 next to the peak of the
  // integrand, after one split, its error estimate at least 150 times too small
  // (the value is 1.5% off). This shifts every sigdat alike, by up to
  // 0.25% of the self-energy here; the differences between points, free of
  // it, agree to 1e-4 of it.
  const cplx ref = at(0.001, rs, wp, amp).sigma;
  std::vector<Result> want;
  for (double e : ev) want.push_back(at(e / kHartree, rs, wp, amp));
  for (int i = 1; i <= se.ne; ++i) {
    const Result& r = want[i - 1];
    const cplx sig = (*se.sigdat)(i), z = (*se.zfac)(i);
    EXPECT_LT(std::abs(sig - (r.sigma - ref) * r.z), 1e-3)
        << ev[i - 1] << " eV: " << sig * kHartree << " eV, want " << (r.sigma - ref) * r.z * kHartree;
    EXPECT_LT(std::abs(z - r.z), 1e-3 * std::abs(r.z)) << ev[i - 1] << " eV: " << z << ", want " << r.z;
    if (i > 1) {
      const cplx diff = sig / z - (*se.sigdat)(i - 1) / (*se.zfac)(i - 1);
      EXPECT_LT(std::abs(diff - (r.sigma - want[i - 2].sigma)), 1e-4 * std::abs(r.sigma)) << ev[i - 1] << " eV";
    }
  }
}

}  // namespace
