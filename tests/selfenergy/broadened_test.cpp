// The broadened-pole model's pole energy, width and branch term, and the
// frame its integrands share.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "selfenergy/bpr.h"
#include "selfenergy/broadened.h"

namespace {

using selfenergy::cplx;
using selfenergy::IVar;
using selfenergy::Par;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The plasmon-pole dispersion with the static Lindhard function, which the
// pole energy equals above b = 2 and at b = 1.
double lindhard_dispersion(double a, double b) {
  const double z = b / 2;
  const double lf = 0.5 + (1 - z * z) / (4 * z) * std::log(std::abs((1 + z) / (1 - z)));
  return std::sqrt(a * a + 4 * b * b / (3 * lf));
}

TEST(Omegaq, ClosedFormsAndReferenceValues) {
  EXPECT_EQ(selfenergy::omegaq(1.3, 0), 1.3);
  EXPECT_DOUBLE_EQ(selfenergy::omegaq(-0.7, 0), 0.7);
  // The x log x term vanishes at b = 2.
  EXPECT_NEAR(selfenergy::omegaq(0.8, 2), std::sqrt(0.64 + 32.0 / 3), 1e-14);
  EXPECT_DOUBLE_EQ(selfenergy::omegaq(1, 1), std::sqrt(1 + 32 / (12 + 9 * std::log(3.0))));
  EXPECT_DOUBLE_EQ(selfenergy::omegaq(1, 1), 1.5690828512122492);
  // Below b = 2 the x log x term is taken of 2 - b, so the dispersion is not
  // Lindhard's there (1.0587 and 2.8902).
  EXPECT_DOUBLE_EQ(selfenergy::omegaq(1, 0.3), 1.0218094102620228);
  EXPECT_DOUBLE_EQ(selfenergy::omegaq(0.5, 1.9), 3.219540097125157);
  EXPECT_DOUBLE_EQ(selfenergy::omegaq(1, 3), 8.594158050486648);
  for (double b : {1.0, 2.5, 3.0, 7.0}) {
    EXPECT_NEAR(selfenergy::omegaq(1.5, b), lindhard_dispersion(1.5, b), 1e-13 * b * b) << b;
  }
  // a = 0 gives H = 0 and no pole energy.
  EXPECT_TRUE(std::isnan(selfenergy::omegaq(0, 1)));
}

TEST(Omegaq, ContinuousAcrossTwo) {
  const double at = selfenergy::omegaq(0.9, 2);
  for (double d : {1e-6, 1e-9}) {
    EXPECT_NEAR(selfenergy::omegaq(0.9, 2 - d), at, 50 * d) << d;
    EXPECT_NEAR(selfenergy::omegaq(0.9, 2 + d), at, 50 * d) << d;
  }
}

TEST(Gamq, SinglePrecisionFactorTimesTheSquare) {
  EXPECT_EQ(selfenergy::gamq(0.4, 0), 0.4);
  EXPECT_EQ(selfenergy::gamq(-0.4, 0), 0.4);
  EXPECT_EQ(selfenergy::gamq(0, 1), std::sqrt(2.4000000953674316));
  EXPECT_DOUBLE_EQ(selfenergy::gamq(0.2, 0.3), std::sqrt(double(2.4f) * 0.09 + 0.04));
}

TEST(Logi, StrictlyNegativeRealPartOnly) {
  const double pi = std::numbers::pi;
  struct Case {
    cplx X;
    int m;
    cplx want;
  } cases[] = {
      {{-1, 0}, 1, {0, pi}},
      {{-1, 7}, -1, {0, -pi}},  // the imaginary part is not read
      {{-1e-300, 0}, -1, {0, -pi}},
      {{-0.0, -1}, 1, {0, 0}},
      {{0, 0}, -1, {0, 0}},
      {{2, -5}, 1, {0, 0}},
      {{kNaN, 0}, 1, {0, 0}},
  };
  for (const auto& c : cases) {
    const cplx got = selfenergy::logi(c.X, c.m);
    EXPECT_EQ(got, c.want) << c.X << " " << c.m;
  }
}

TEST(BandFrame, SwitchAndBranchChoice) {
  const double set[] = {0.5000001, 1, 2};
  const double clear[] = {0.5, -1, kNaN};
  for (double p3 : set) {
    const double par[4] = {1, 1, p3, 0};
    EXPECT_TRUE(selfenergy::band_switch(Par(par, 4))) << p3;
  }
  for (double p3 : clear) {
    const double par[4] = {1, 1, p3, 0};
    EXPECT_FALSE(selfenergy::band_switch(Par(par, 4))) << p3;
  }
  EXPECT_FALSE(selfenergy::band_branch_a(0.5, 0.5));
  EXPECT_TRUE(selfenergy::band_branch_a(std::nextafter(0.5, 1.0), 0.5));
  EXPECT_FALSE(selfenergy::band_branch_a(0.3, 0.6));
  EXPECT_FALSE(selfenergy::band_branch_a(kNaN, 0.5));
  EXPECT_FALSE(selfenergy::band_branch_a(0.5, kNaN));
  EXPECT_FALSE(selfenergy::band_branch_a(selfenergy::omegaq(0, 0.3), 0.5));
}

TEST(BandFrame, PointFromTheArgumentBlocks) {
  const cplx x(0.7, 0.2), k(0.8, 0.1), E(1.3, 0.05);
  const cplx iv[2] = {k, E};
  const double par_clear[4] = {1.5, 0.2, 0.5, 9};
  const auto p = selfenergy::band_point(x, Par(par_clear, 4), IVar(iv, 2), false);
  // w and g at Re x only.
  EXPECT_EQ(p.w, selfenergy::omegaq(1.5, 0.7));
  EXPECT_EQ(p.g, selfenergy::gamq(0.2, 0.7));
  EXPECT_EQ(p.x, x);
  EXPECT_EQ(p.k, k);
  EXPECT_EQ(p.E, E);
  EXPECT_EQ(p.s.real(), 1.3 - (0.8 * 0.8 - 0.1 * 0.1));
  EXPECT_EQ(p.s.imag(), 0.05 - 2 * 0.8 * 0.1);

  const double par_set[4] = {1.5, 0.2, 1, 0};
  EXPECT_EQ(selfenergy::band_point(x, Par(par_set, 4), IVar(iv, 2), false).s, cplx(0, 0));
  // The forced switch of the hole-side integrand ignores par(3).
  const double par_off[4] = {1.5, 0.2, -1, 0};
  EXPECT_EQ(selfenergy::band_point(x, Par(par_off, 4), IVar(iv, 2), true).s, cplx(0, 0));
}

// Stub branches: all terms 1, and NaN past the branch-B terms, so that the
// sum shows how many terms the frame adds.
void ones_a(const selfenergy::BandPoint&, cplx* rq) {
  for (int i = 0; i <= 12; ++i) rq[i] = 1;
}
void ones_b(const selfenergy::BandPoint&, cplx* rq) {
  for (int i = 0; i <= 6; ++i) rq[i] = 1;
  for (int i = 7; i <= 12; ++i) rq[i] = kNaN;
}

TEST(BandFrame, NormalisedOrderedSum) {
  const selfenergy::BandTerms stub = {ones_a, ones_b, 7, 480};
  const cplx x(0.4, 0.1);
  const auto a = selfenergy::band_point(x, 0.6, 0.9, 1.2, 0.4, true);
  const cplx want_a = 13.0 / (480 * std::pow(0.4, 4) * x * (7 * 1.44 + 0.16)) * 7.0;
  EXPECT_LT(std::abs(selfenergy::band_sum(stub, a) - want_a), 1e-14 * std::abs(want_a));

  const auto b = selfenergy::band_point(x, 0.6, 0.9, 0.3, 0.6, true);
  const cplx want_b = 7.0 * 7.0 / (120.0 * x * std::pow(0.9, 5) * (8 * 0.36 - 5 * 0.18 + 0.09));
  EXPECT_LT(std::abs(selfenergy::band_sum(stub, b) - want_b), 1e-14 * std::abs(want_b));
}

TEST(BandIntegrands, ReadOnlyWhatTheyUse) {
  const cplx x(0.3, 0.02);
  const auto eval = [&](auto f, double p3, double p4, cplx E) {
    const double par[4] = {0.9, 0.4, p3, p4};
    const cplx iv[2] = {cplx(0.4, 0.05), E};
    return f(x, Par(par, 4), IVar(iv, 2));
  };
  // bpr3 always works at s = 0: neither par(3), par(4) nor E matters, even
  // an E that is not a number.
  const cplx ref3 = eval(selfenergy::bpr3, 1, 0, 0.16);
  EXPECT_TRUE(std::isfinite(ref3.real()));
  EXPECT_EQ(eval(selfenergy::bpr3, -1, 0, 0.16), ref3);
  EXPECT_EQ(eval(selfenergy::bpr3, -1, 3, cplx(kNaN, 0)), ref3);
  EXPECT_EQ(eval(selfenergy::bpr3, 0.5, 0, 2.5), ref3);
  // With the switch set, bpr2 does not read E; par(4) is never read.
  const cplx ref2 = eval(selfenergy::bpr2, 0.5000001, 0, 0.9);
  EXPECT_EQ(eval(selfenergy::bpr2, 0.5000001, 0, 2.3), ref2);
  EXPECT_EQ(eval(selfenergy::bpr2, 0.5000001, 7, 0.9), ref2);
  EXPECT_NE(eval(selfenergy::bpr2, 0.5, 0, 0.9), eval(selfenergy::bpr2, 0.5, 0, 2.3));
  // bpr1's terms at the Fermi surface read E whatever the switch.
  EXPECT_NE(eval(selfenergy::bpr1, 1, 0, 0.9), eval(selfenergy::bpr1, 1, 0, 2.3));
  EXPECT_EQ(eval(selfenergy::bpr1, 1, 5, 0.9), eval(selfenergy::bpr1, 1, 0, 0.9));
}

}  // namespace
