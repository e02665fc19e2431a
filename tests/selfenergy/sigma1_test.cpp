#include "selfenergy/sigma1.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <vector>

#include "numerics/complex.h"
#include "selfenergy/bpr.h"
#include "selfenergy/cgratr.h"
#include "selfenergy/plasmon.h"
#include "tests/common/stops.h"
#include "tests/selfenergy/support.h"

namespace {

using selfenergy::cplx;
using selfenergy::IVar;
using selfenergy::Par;

using selfenergy_test::Integrand;

using selfenergy_test::kFermiK;
const double kTwoPi = selfenergy_test::kTwoPiSingle;

// One path of the expected region table.
struct Path {
  Integrand f;
  cplx from, to;
};

cplx integrate(const Path& p, const std::array<double, 4>& par, const std::array<cplx, 2>& ivar) {
  double errest;
  int numcal, maxns;
  return selfenergy::cgratr(p.f, Par(par), IVar(ivar), p.from, p.to, 1e-5, 1e-4, 0, core::Span1<const cplx>(),
                            errest, numcal, maxns);
}

// The pole's contribution from the paths given, in their order, with the
// parameter and argument blocks as the one-pole self-energy fills them.
cplx from_paths(const std::vector<Path>& paths, double k, cplx E, double wp, double gpole, double amp, double kf,
                double ef, int iflag, double gap) {
  const std::array<double, 4> par = {wp / ef, gpole / ef, iflag != 0 ? 1.0 : -1.0, gap / ef};
  const std::array<cplx, 2> ivar = {cplx(k / kf, 0.0), E / ef};
  cplx sum = integrate(paths[0], par, ivar) + integrate(paths[1], par, ivar);
  if (paths.size() > 2) sum += integrate(paths[2], par, ivar);
  return -(numerics::rdiv(wp * wp * amp, (kTwoPi * ef) * cplx(k, 0.0)) * sum);
}

struct RegionCase {
  const char* what;
  double kf;
  double k;
  // The paths for q = k/kf, plain or broadened integrands.
  std::vector<Path> (*paths)(double q, bool broad);
};

Integrand up(bool b) { return b ? selfenergy::bpr2 : selfenergy::r2; }
Integrand mid(bool b) { return b ? selfenergy::bpr1 : selfenergy::r1; }
Integrand in(bool b) { return b ? selfenergy::bpr3 : selfenergy::r3; }

// Lower region left out, middle from its floor 1e-5 or from |q - 1|.
std::vector<Path> two_from_floor(double q, bool b) { return {{up(b), 1 + q, 100}, {mid(b), 1e-5, 1 + q}}; }
std::vector<Path> two(double q, bool b) { return {{up(b), 1 + q, 100}, {mid(b), std::abs(q - 1), 1 + q}}; }
std::vector<Path> inside(double q, bool b) {
  return {{up(b), 1 + q, 100}, {mid(b), 1 - q, 1 + q}, {in(b), 1e-5, 1 - q}};
}
std::vector<Path> outside(double q, bool b) {
  return {{up(b), 1 + q, 100}, {mid(b), q - 1, 1 + q}, {up(b), 1e-5, q - 1}};
}

const double kKf = kFermiK / 2.0;  // rs = 2

const RegionCase kRegionCases[] = {
    {"Re k = kf: middle 1e-5 .. 2, upper 2 .. 100", kKf, kKf, two_from_floor},
    {"inside the Fermi sphere", kKf, 0.5 * kKf, inside},
    {"q just above 1: a short lower path with the particle integrand", kKf, 1.001 * kKf, outside},
    {"|q - 1| below 1e-5: middle from 1e-5", kKf, (1 + 4e-6) * kKf, two_from_floor},
    {"q above 99: the upper path runs downwards", kKf, 99.5 * kKf, outside},
    // kf below 1: |k - kf| < 1e-5 while |q - 1| > 1e-5.
    {"absolute test alone drops the lower region", 0.5, 0.5 + 6e-6, two},
    // kf above 1: |q - 1| <= 1e-5 while |k - kf| > 1e-5.
    {"relative test alone drops the lower region", 2.0, 2.0 * (1 + 8e-6), two_from_floor},
    // |k - kf| = 1e-5 exactly (kf = 1e-5, k = 2e-5): the absolute test is strict.
    {"absolute test at equality keeps the lower region", 1e-5, 2e-5, outside},
};

TEST(Sigma1, RegionTable) {
  const double wp = 0.55, gpole = 0.01, amp = 0.7, gap = 0.02;
  for (const RegionCase& c : kRegionCases) {
    const double ef = c.kf * c.kf / 2;
    const double q = c.k / c.kf;
    const cplx E(c.k * c.k / 2, 0.0);
    for (bool broad : {false, true}) {
      for (int iflag : {0, 1}) {
        const cplx got = selfenergy::sigma1(c.k, E, wp, gpole, amp, c.kf, ef, iflag, broad, gap);
        const cplx want = from_paths(c.paths(q, broad), c.k, E, wp, gpole, amp, c.kf, ef, iflag, gap);
        EXPECT_EQ(got, want) << c.what << (broad ? ", broadened" : ", plain") << ", iflag " << iflag;
        EXPECT_TRUE(std::isfinite(got.real()) && std::isfinite(got.imag())) << c.what;
      }
    }
  }
}

TEST(Sigma1, SwitchOnlyInTheBroadenedModeAndGapOnlyInThePlainOne) {
  const double kf = kKf, ef = kf * kf / 2, k = 0.8 * kf;
  // Off the free-electron shell, where the switch changes the offset.
  const cplx E(0.3 * k * k, 0.0);
  auto s = [&](int iflag, bool broad, double gap) {
    return selfenergy::sigma1(k, E, 0.6, 0.05, 1.0, kf, ef, iflag, broad, gap);
  };
  EXPECT_EQ(s(0, false, 0.03), s(1, false, 0.03));
  EXPECT_NE(s(0, false, 0.03), s(0, false, 0.0));
  EXPECT_EQ(s(0, true, 0.03), s(0, true, 0.0));
  EXPECT_NE(s(0, true, 0.0), s(1, true, 0.0));
}

// dsigma is the derivative of sigma1 (plain, no gap) at E + i gpole. The
// difference hardly depends on the step: what is left is the integration
// error of the two at their tolerances (1e-5 absolute, 1e-4 relative per
// region), which against integrations a thousand times tighter comes to
// 0.5% at worst at these points, outside the Fermi sphere.
TEST(Dsigma, CentralDifferenceOfSigma1) {
  const double kf = kKf, ef = kf * kf / 2;
  const double wp = 0.6, gpole = 0.02, amp = 0.8;
  const double h = 1e-3 * ef;
  for (double k : {0.6 * kf, 1.4 * kf, 2.5 * kf}) {
    for (double E : {0.3 * k * k, 0.5 * k * k, 0.9 * k * k}) {
      const cplx Ei(E, gpole);
      const cplx up = selfenergy::sigma1(k, Ei + h, wp, gpole, amp, kf, ef, 1, false, 0.0);
      const cplx down = selfenergy::sigma1(k, Ei - h, wp, gpole, amp, kf, ef, 1, false, 0.0);
      const cplx diff = (up - down) / (2 * h);
      const cplx d = selfenergy::dsigma(k, E, wp, gpole, amp, kf, ef);
      EXPECT_LT(std::abs(d - diff), 1e-2 * std::abs(d)) << "k/kf " << k / kf << " E " << E << ": " << d << " "
                                                       << diff;
    }
  }
}

// The boundary between the upper and the middle region keeps the
// imaginary part of k/kf.
TEST(Dsigma, ComplexMomentumMovesTheJoin) {
  const double kf = kKf, ef = kf * kf / 2;
  const double wp = 0.6, gpole = 0.02, amp = 0.8;
  const cplx k(0.7 * kf, 0.05 * kf);
  const cplx E(0.2, 0.0);
  const std::array<double, 4> par = {wp / ef, gpole / ef, 0.0, 0.0};
  const std::array<cplx, 2> ivar = {k / kf, E / ef + cplx(0.0, gpole / ef)};
  const double q = k.real() / kf;
  const cplx join = 1.0 + k / kf;
  const cplx sum = (integrate({selfenergy::dr2, join, 100}, par, ivar) +
                    integrate({selfenergy::dr1, std::abs(q - 1), join}, par, ivar)) +
                   integrate({selfenergy::dr3, 1e-5, 1 - q}, par, ivar);
  const cplx want = -(numerics::rdiv(wp * wp * amp, ((kTwoPi * ef) * ef) * k) * sum);
  const cplx got = selfenergy::dsigma(k, E, wp, gpole, amp, kf, ef);
  EXPECT_EQ(got, want);
}

TEST(Csigma, StubEndsTheRunNamingItself) {
  cplx s, z;
  EXPECT_TRUE(testing_support::stops([&] { selfenergy::csigma(cplx(0.1, 0), 0.0, 2.0, s, z, 1); }, 1,
                                     " csigma: a stub that computes no self-energy; call csigz or senergy\n"));
}

}  // namespace
