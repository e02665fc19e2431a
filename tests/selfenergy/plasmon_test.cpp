#include "selfenergy/plasmon.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>

#include "tests/selfenergy/support.h"

namespace {

using selfenergy::cplx;
using selfenergy::IVar;
using selfenergy::Par;

using selfenergy_test::Integrand;

using selfenergy_test::kPi;
const double kEta = 1e-10;

struct Point {
  std::array<double, 4> par;
  std::array<cplx, 2> ivar;  // q, e
  cplx x;
};

cplx call(Integrand f, const Point& p) { return f(p.x, Par(p.par), IVar(p.ivar)); }

// Simpson's rule for the integral of 1/(s - c) over s from s0 to s1.
cplx simpson_inverse(double s0, double s1, cplx c) {
  const int n = 20000;
  const double h = (s1 - s0) / n;
  cplx sum = 1.0 / (s0 - c) + 1.0 / (s1 - c);
  for (int i = 1; i < n; ++i) sum += (i % 2 ? 4.0 : 2.0) / (s0 + i * h - c);
  return sum * (h / 3);
}

TEST(Plasmon, PoleDispersion) {
  // The reference point: sqrt(1 + 4/3 + 1).
  const std::array<double, 4> par = {1, 0, 0.5, 0.25};
  const cplx w = selfenergy::fq(1.0, Par(par));
  EXPECT_DOUBLE_EQ(w.real(), std::sqrt(10.0 / 3.0));
  EXPECT_EQ(w.imag(), 0.0);
  const std::array<double, 4> other = {1, 0, -1, 3};
  EXPECT_EQ(selfenergy::fq(1.0, Par(other)), w);

  // A damped pole: w^2 is the dispersion polynomial, the principal root
  // lies in the lower right quarter.
  const std::array<double, 4> damped = {1.7, 0.3, 1, 0};
  for (double x : {0.01, 0.5, 2.0, 30.0}) {
    const cplx wd = selfenergy::fq(x, Par(damped));
    const cplx want = cplx(1.7, -0.3) * cplx(1.7, -0.3) + 4.0 / 3.0 * x * x + x * x * x * x;
    EXPECT_LE(std::abs(wd * wd - want), 1e-14 * std::abs(want)) << x;
    EXPECT_GT(wd.real(), 0.0);
    EXPECT_LT(wd.imag(), 0.0);
  }
}

// Each r is t = 1/(x w) times integrals over the final-state energy s of
// 1/(s - e + w - i eta) (particles) and 1/(s - e - w - d - i eta) (holes):
// r2 from (q - x)^2 to (q + x)^2 for particles, r3 the same for holes, r1
// particles from the Fermi energy 1 to (q + x)^2 and holes from (q - x)^2
// to 1. With a damped pole the denominators stay off the real axis.
TEST(Plasmon, IntegrandsAreTheEnergyIntegralsOfTheirDenominators) {
  const Point points[] = {
      {{1.7, 0.3, 1, 0.2}, {cplx(0.8, 0), cplx(0.64, 0)}, 0.3},
      {{1.7, 0.3, -1, 0.2}, {cplx(0.8, 0), cplx(0.64, 0)}, 1.1},
      {{0.9, 0.05, 1, 0.0}, {cplx(1.4, 0), cplx(2.5, 0)}, 2.5},
      {{2.5, 0.4, 1, 0.6}, {cplx(0.3, 0), cplx(0.09, 0)}, 0.7},
  };
  for (const Point& p : points) {
    const double x = p.x.real(), q = p.ivar[0].real();
    const cplx e = p.ivar[1];
    const double d = p.par[3];
    const cplx w = selfenergy::fq(p.x, Par(p.par));
    const cplx t = 1.0 / (p.x * w);
    const cplx cp = e - w + cplx(0, kEta);      // particle pole
    const cplx ch = e + w + d + cplx(0, kEta);  // hole pole
    const double lo = (q - x) * (q - x), hi = (q + x) * (q + x);
    const cplx want2 = t * simpson_inverse(lo, hi, cp);
    const cplx want3 = t * simpson_inverse(lo, hi, ch);
    const cplx want1 = t * (simpson_inverse(1.0, hi, cp) + simpson_inverse(lo, 1.0, ch));
    EXPECT_LE(std::abs(call(selfenergy::r2, p) - want2), 1e-12 * std::abs(want2)) << x;
    EXPECT_LE(std::abs(call(selfenergy::r3, p) - want3), 1e-12 * std::abs(want3)) << x;
    EXPECT_LE(std::abs(call(selfenergy::r1, p) - want1), 1e-12 * std::abs(want1)) << x;
  }
}

TEST(Plasmon, UndampedLogarithmsTakeTheirArgumentsFromBelow) {
  // par(2) = 0 and real x, q, e: H+ = 9 - 1 - w > 0 and H- = 1 - 1 - w < 0,
  // both with imaginary part -eta, so ln(H-) has imaginary part -pi and
  // r3 = (ln|H+/H-| + i pi) t with t = 1/(x w) real.
  const Point p = {{1, 0, 1, 0}, {cplx(1, 0), cplx(1, 0)}, 2.0};
  const double w = std::sqrt(1 + 4.0 / 3.0 * 4 + 16);
  const double t = 1 / (2 * w);
  const cplx r3 = call(selfenergy::r3, p);
  EXPECT_NEAR(r3.imag(), kPi * t, 1e-9 * t);
  EXPECT_NEAR(r3.real(), std::log((8 - w) / w) * t, 1e-12);
}

TEST(Plasmon, GapEntersOnlyTheHoleTerms) {
  Point p = {{1.7, 0.3, 1, 0.0}, {cplx(0.8, 0), cplx(0.64, 0)}, 0.9};
  Point g = p;
  g.par[3] = 0.7;
  EXPECT_EQ(call(selfenergy::r2, p), call(selfenergy::r2, g));
  EXPECT_EQ(call(selfenergy::dr2, p), call(selfenergy::dr2, g));
  for (Integrand f : {selfenergy::r1, selfenergy::r3, selfenergy::dr1, selfenergy::dr3})
    EXPECT_NE(call(f, p), call(f, g));
}

// Each dr is the derivative of its r with respect to the complex energy e:
// central differences along the real and the imaginary direction.
TEST(Plasmon, DerivativesMatchCentralDifferences) {
  const std::pair<Integrand, Integrand> pairs[] = {
      {selfenergy::r1, selfenergy::dr1}, {selfenergy::r2, selfenergy::dr2}, {selfenergy::r3, selfenergy::dr3}};
  const Point points[] = {
      {{1.7, 0.3, 1, 0.2}, {cplx(0.8, 0), cplx(0.64, 0.1)}, 0.4},
      {{0.9, 0.05, 1, 0.0}, {cplx(1.4, 0), cplx(2.5, 0.2)}, 2.5},
      {{2.5, 0.4, 1, 0.6}, {cplx(0.3, 0), cplx(0.09, 0.3)}, 1.2},
  };
  const double h = 1e-5;  // measured agreement: 5e-10 relative
  for (const auto& [r, dr] : pairs) {
    for (const Point& p : points) {
      const cplx want = call(dr, p);
      for (cplx step : {cplx(h, 0), cplx(0, h)}) {
        Point up = p, down = p;
        up.ivar[1] += step;
        down.ivar[1] -= step;
        const cplx diff = (call(r, up) - call(r, down)) / (2.0 * step);
        EXPECT_LE(std::abs(diff - want), 1e-9 * std::abs(want)) << p.x << " " << step;
      }
    }
  }
}

}  // namespace
