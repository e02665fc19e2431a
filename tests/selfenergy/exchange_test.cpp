#include "selfenergy/exchange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "tests/selfenergy/support.h"

namespace {

using selfenergy::cplx;

using selfenergy_test::kPi;
using selfenergy_test::kPiSingle;

// An electron gas at rs = 2: kf = (9 pi/4)^(1/3)/rs, ef = kf^2/2.
const double kKf = 1.9191583395004272 / 2;
const double kEf = kKf * kKf / 2;

// The textbook exchange self-energy of the electron gas (Hartree).
double exchange(double x) {
  return -(kKf / kPi) * (1 + (1 - x * x) / (2 * x) * std::log(std::abs((1 + x) / (1 - x))));
}

TEST(Hfexc, RealPartIsTheTextbookExchangeEnergy) {
  for (double x : {0.01, 0.3, 0.7, 0.99, 1 - 2e-5, 1 + 2e-5, 1.01, 1.5, 3.0, 20.0}) {
    const cplx s = selfenergy::hfexc(x * kKf, kEf, kKf);
    const double ratio = s.real() / exchange(x);
    // Only the single-precision pi of the prefactor tells them apart.
    EXPECT_NEAR(ratio, 1.0, 3e-8) << x;
    EXPECT_NEAR(ratio, kPi / kPiSingle, 1e-13) << x;
  }
}

TEST(Hfexc, ImaginaryPartInsideTheFermiSphere) {
  // Positive, pi (1/z - z) ef/(c kf), whichever zero k's imaginary part is.
  for (double x : {0.05, 0.5, 0.9}) {
    const double want = kPi * (1 / x - x) * kEf / (kPiSingle * kKf);
    for (double zero : {0.0, -0.0}) {
      const cplx s = selfenergy::hfexc(cplx(x * kKf, zero), kEf, kKf);
      EXPECT_NEAR(s.imag(), want, 1e-15 * want) << x << " " << zero;
    }
  }
  // Outside it the result is real.
  for (double x : {1.2, 4.0}) {
    for (double zero : {0.0, -0.0}) EXPECT_EQ(selfenergy::hfexc(cplx(x * kKf, zero), kEf, kKf).imag(), 0.0);
  }
}

TEST(Hfexc, FermiSurfaceBand) {
  const double pref = -(2 * kEf) / (kPiSingle * kKf);
  // Within 1e-5 of z = 1 in modulus: the prefactor itself.
  for (cplx z : {cplx(1, 0), cplx(1 + 0.9e-5, 0), cplx(1 - 0.9e-5, 0), cplx(1, 0.9e-5)}) {
    EXPECT_EQ(selfenergy::hfexc(z * kKf, kEf, kKf), cplx(pref, 0)) << z;
  }
  // Just outside, the full formula, about 1.2e-4 away from it.
  const double rel = std::abs(selfenergy::hfexc((1 + 1.1e-5) * kKf, kEf, kKf).real() / pref - 1);
  EXPECT_GT(rel, 0.8e-4);
  EXPECT_LT(rel, 1.6e-4);
  EXPECT_TRUE(std::isnan(selfenergy::hfexc(0.0, kEf, kKf).real()));
}

// The rate the formula gives, undone from damp = -(rate F)/2 with its
// Fermi-type cut-off F.
double rate_from_damp(double damp, double xk, double tpar) {
  const double s = std::sqrt(tpar + 1) - 1;
  const double eth = 1 + (1 + 1.2000000476837158 * s * s / (tpar * tpar)) * tpar;  // escale = 1
  const double f = (xk * xk - eth) / (0.30000001192092896 * eth);
  return -2 * damp * (std::exp(f) + 1);
}

TEST(Quinn, TendsToTheHighDensityLimit) {
  // Quinn-Ferrell: hbar/tau = (pi^2 sqrt(3)/128) w_p ((E - E_F)/E_F)^2,
  // w_p = sqrt(3/rs^3), in Hartree; near the Fermi surface.
  const double xk = 1 + 1e-7, tpar = 2.0;
  double last = 1;
  for (double rs : {1.0, 0.1, 0.01, 0.001, 1e-4}) {
    double damp = 0;
    selfenergy::quinn(xk, rs, tpar, 1.0, damp);
    const double wp = std::sqrt(3 / (rs * rs * rs));
    const double de = xk * xk - 1;
    const double limit = kPi * kPi * std::sqrt(3.0) / 128 * wp * de * de;
    const double off = std::abs(rate_from_damp(damp, xk, tpar) / limit - 1);
    EXPECT_LT(off, last) << rs;
    last = off;
  }
  EXPECT_LT(last, 2e-7);
}

TEST(Quinn, EdgeCases) {
  double damp = 1;
  selfenergy::quinn(1.0, 2.0, 2.0, 1.0, damp);  // on the Fermi surface
  EXPECT_EQ(damp, 0.0);
  selfenergy::quinn(0.0, 2.0, 2.0, 1.0, damp);
  EXPECT_FALSE(std::isfinite(damp));
  damp = 1;
  selfenergy::quinn(1.5, 2.0, 0.0, 1.0, damp);  // threshold not a number
  EXPECT_EQ(damp, 0.0);
  damp = 1;
  selfenergy::quinn(30.0, 2.0, 2.0, 1.0, damp);  // far above the threshold
  EXPECT_EQ(damp, 0.0);

  // Just below the cut-off's end, f = 79.9: F is about exp(-79.9). The
  // threshold for tpar = 2 and escale = 1.
  const double s = std::sqrt(3.0) - 1;
  const double eth = 1 + (1 + 1.2000000476837158 * s * s / 4) * 2;
  const double xk = std::sqrt(eth * (1 + 0.30000001192092896 * 79.9));
  selfenergy::quinn(xk, 2.0, 2.0, 1.0, damp);
  // Quinn's rate at rs = 2 (u = a rs, a = (4/(9 pi))^(1/3)).
  const double u = 0.5210617611978481 * 2.0;
  const double rate = std::sqrt(kPi) / (32 * std::pow(u, 1.5)) *
                      (std::atan(std::sqrt(kPi / u)) + std::sqrt(u / kPi) / (1 + u / kPi)) / xk *
                      std::pow(xk * xk - 1, 2);
  EXPECT_NEAR(-2 * damp / rate, std::exp(-79.9), 1e-9 * std::exp(-79.9));
}

}  // namespace
