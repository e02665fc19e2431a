// The three broadened-pole integrands: worked values, the join of their two
// branches, direct quadrature of the band integral each stands for, and the
// narrow-band limit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "selfenergy/bpr.h"
#include "tests/selfenergy/band_reference.h"

namespace {

using selfenergy::BandPoint;
using selfenergy::cplx;
using selfenergy::IVar;
using selfenergy::Par;

enum Which { kBpr1, kBpr2, kBpr3 };

cplx at(Which f, const BandPoint& p) {
  switch (f) {
    case kBpr1: return selfenergy::bpr1_at(p);
    case kBpr2: return selfenergy::bpr2_at(p);
    case kBpr3: return selfenergy::bpr3_at(p);
  }
  return {};
}

cplx integrand(Which f, const cplx& x, Par par, IVar ivar) {
  switch (f) {
    case kBpr1: return selfenergy::bpr1(x, par, ivar);
    case kBpr2: return selfenergy::bpr2(x, par, ivar);
    case kBpr3: return selfenergy::bpr3(x, par, ivar);
  }
  return {};
}

// Each part to the nine or ten significant digits the values are quoted
// with; a part quoted as 0 to 1e-14 of the modulus.
::testing::AssertionResult matches(cplx got, cplx want) {
  const double floor = 1e-14 * std::abs(want);
  const double tr = std::max(3e-9 * std::abs(want.real()), floor);
  const double ti = std::max(3e-9 * std::abs(want.imag()), floor);
  if (std::abs(got.real() - want.real()) <= tr && std::abs(got.imag() - want.imag()) <= ti) {
    return ::testing::AssertionSuccess();
  }
  char buf[160];
  std::snprintf(buf, sizeof buf, "got %.12g%+.12gi, want %.12g%+.12gi", got.real(), got.imag(),
                want.real(), want.imag());
  return ::testing::AssertionFailure() << buf;
}

// Worked values with w and g given directly; s = 0 when switched, else E - k^2.
struct Direct {
  Which f;
  cplx x, k, E;
  double w, g;
  bool switched;
  cplx want;
};

TEST(BandIntegrands, WorkedValuesWithWAndGGiven) {
  const Direct cases[] = {
      // bpr1, k = 0.6, x = 0.5
      {kBpr1, 0.5, 0.6, 0.36, 1.2, 0.4, true, {-1.512415708, 0}},
      {kBpr1, 0.5, 0.6, 2.5, 1.2, 0.4, true, {4.548365389, 5.04895957}},
      {kBpr1, 0.5, 0.6, 2.5, 1.2, 0.4, false, {-1.98734143, 1.65050446}},
      {kBpr1, 0.5, 0.6, 1.5, 0.3, 0.6, false, {-1.858255883, 5.352145286}},
      // at the Fermi energy the guard drops the terms that would divide by
      // E - 1; just off it they are formed, and the value is continuous
      {kBpr1, 0.5, 0.6, 1.0, 0.3, 0.6, false, {-3.551281813, 0}},
      {kBpr1, 0.5, 0.6, 1.0 + 1e-9, 0.3, 0.6, false, {-3.551281798, 0}},
      {kBpr1, 0.5, 0.6, 0.36, 0.5, 0.5, true, {-7.066679175, -6.891990665}},
      {kBpr1, {0.5, 0.1}, {0.6, 0.05}, {1.5, 0.2}, 1.2, 0.4, false, {-25.44659841, 75.39017443}},
      {kBpr1, {0.5, 0.1}, {0.6, 0.05}, {1.5, 0.2}, 0.3, 0.6, false, {-25.71043503, 32.6361602}},
      // bpr2
      {kBpr2, 2.5, 0.6, 0.9, 6, 4, true, {0.03083372454, 0}},
      {kBpr2, 2.5, 0.6, 0.9, 6, 4, false, {0.03232287381, 0}},
      {kBpr2, 0.3, 1.5, 2.5, 1.2, 0.4, false, {7.483298904, 1.395882984}},
      {kBpr2, {1.7, 0.3}, {0.8, 0.1}, {1.3, 0.05}, 2, 0.5, false, {2345.412303, 183.1528376}},
      {kBpr2, 1.6, 0.6, 0.9, 2.5, 2.6, false, {0.1890443211, 0}},
      {kBpr2, 1.6, 0.6, 0.9, 2.5, 2.6, true, {0.1659328033, 0}},
      {kBpr2, 0.3, 1.5, 2.5, 0.500001, 0.5, false, {6.134284935, 18.32592966}},
      {kBpr2, 0.3, 1.5, 2.5, 0.5, 0.5, false, {6.134277895, 18.32595715}},
      {kBpr2, 0.3, 1.5, 2.5, 0.499999, 0.5, false, {6.134270855, 18.32598463}},
      // bpr3, branch A (s = 0)
      {kBpr3, 0.3, 0.5, 0, 1.2, 0.4, true, {-1.520589060, 0}},
      {kBpr3, 0.4, 0.5, 0, 0.5, 0.45, true, {-9.665055395, -6.902417225}},
      {kBpr3, 0.3, 0.5, 0, 0.500001, 0.5, true, {-9.515953718, -3.035955148}},
      {kBpr3, 0.1, 0.6, 0, 1.5, 0.5, true, {-1.059579408, 0}},
      {kBpr3, 0.001, 0.6, 0, 1.5, 0.5, true, {-1.050000947, 0}},
      {kBpr3, 1e-5, 0.6, 0, 1.5, 0.5, true, {-1.05, 0}},
  };
  for (const auto& c : cases) {
    const auto p = selfenergy::band_point(c.x, c.k, c.E, c.w, c.g, c.switched);
    EXPECT_TRUE(matches(at(c.f, p), c.want))
        << "bpr" << c.f + 1 << " x=" << c.x << " k=" << c.k << " E=" << c.E << " w=" << c.w
        << " g=" << c.g << " switched=" << c.switched;
  }
}

// Branch B of bpr3 with U9 in its upper-edge term (what bpr3 computes) and
// with U11 (the form first derived; every other term is shared, so these
// pin the rest of the branch).
TEST(BandIntegrands, Bpr3BranchBAgainstBothUpperEdgeForms) {
  struct Case {
    double x, k, w, g;
    cplx first_form, mended;
  } cases[] = {
      {0.3, 0.5, 0.3, 0.6, {-13.06464391, -8.371602056}, {-13.08350718, -8.39346161}},
      {0.2, 0.3, 0.4, 0.4, {-6.577389892, 0.4910211143}, {-7.979660574, -0.5827654372}},
      {0.3, 0.5, 0.5, 0.5, {-8.990342679, -2.463292876}, {-9.515980154, -3.035979037}},
      {0.3, 0.5, 0.499999, 0.5, {-8.990373884, -2.463321633}, {-9.51600659, -3.036002926}},
      {0.1, 0.6, 0.5, 0.8, {-6.764617362, -0.3525486608}, {-6.980292446, -0.4898552189}},
      {0.001, 0.6, 0.5, 0.8, {54.39372425, 13.72775207}, {-6.696125651, -0.002903740117}},
      {1e-5, 0.6, 0.5, 0.8, {10126.96545, 1373.065552}, {-6.696047631, -2.887215995e-05}},
  };
  for (const auto& c : cases) {
    const auto p = selfenergy::band_point(c.x, c.k, 0.0, c.w, c.g, true);
    EXPECT_TRUE(matches(selfenergy::bpr3_at(p), c.mended)) << "x=" << c.x << " w=" << c.w;
    EXPECT_TRUE(matches(selfenergy::bpr3_at_as_first_derived(p), c.first_form))
        << "x=" << c.x << " w=" << c.w;
  }
}

// Full calls: w and g from omegaq and gamq at Re x.
TEST(BandIntegrands, WorkedValuesThroughThePoleModel) {
  struct Case {
    Which f;
    cplx x;
    double par[4];
    cplx k, E;
    double w, g;
    cplx want;
    cplx first_form;  // bpr3 branch B only: the value with U11
  } cases[] = {
      {kBpr2, 2.5, {1.5, 0.2, -1, 0}, 0.6, 0.9, 5.934015478, 3.878143963, {0.03297465309, 0}, {}},
      {kBpr2, 2.5, {1.5, 0.2, 1, 0}, 0.6, 0.9, 5.934015478, 3.878143963, {0.03144680389, 0}, {}},
      {kBpr2, 1.6, {0.5, 0.8, -1, 0}, 0.6, 0.9, 2.561062887, 2.604611342, {0.1831903674, 0}, {}},
      {kBpr2, 0.3, {0.5, 0.8, -1, 0}, 1.5, 2.5, 0.5423047768, 0.9252026851,
       {8.172377691, 11.63589964}, {}},
      {kBpr2, 0.3, {0.5, 0.8, 1, 0}, 1.5, 2.5, 0.5423047768, 0.9252026851,
       {10.3998426, 7.704211307}, {}},
      {kBpr3, 0.3, {1.5, 0.2, -1, 0}, 0.6, 0.36, 1.514626842, 0.5059644341, {-1.121926459, 0}, {}},
      {kBpr3, 0.3, {1.5, 0.2, 1, 0}, 0.6, 0.9, 1.514626842, 0.5059644341, {-1.121926459, 0}, {}},
      {kBpr3, 0.35, {1.2, 0.05, 1, 0}, 0.6, 0.36, 1.228300788, 0.5445181463, {-1.832006290, 0}, {}},
      {kBpr3, 0.6, {1.5, 0.2, 1, 0}, 0.3, 0.09, 1.604486889, 0.950789164,
       {-0.615190988, -0.0005475496446}, {}},
      {kBpr3, 0.1, {0.5, 0.8, -1, 0}, 0.6, 0.9, 0.5017981646, 0.8148619521,
       {-6.846302838, -0.4833536261}, {-6.647356247, -0.3572971571}},
      {kBpr3, 0.3, {0.5, 0.8, 1, 0}, 0.5, 0.25, 0.5423047768, 0.9252026851,
       {-5.215152471, -1.572139221}, {-5.181869124, -1.542575627}},
      {kBpr3, {0.2, 0.1}, {0.9, 0.4, 1, 0}, {0.4, 0.05}, 0.16, 0.9075535765, 0.5059644294,
       {-1.777934121, 0.3293561317}, {}},
  };
  for (const auto& c : cases) {
    const Par par(c.par, 4);
    const cplx iv[2] = {c.k, c.E};
    const std::string where = "bpr" + std::to_string(c.f + 1) + " x=" + std::to_string(c.x.real());
    const auto p = selfenergy::band_point(c.x, par, IVar(iv, 2), c.f == kBpr3);
    EXPECT_NEAR(p.w, c.w, 1e-9 * c.w) << where;
    EXPECT_NEAR(p.g, c.g, 1e-9 * c.g) << where;
    EXPECT_TRUE(matches(integrand(c.f, c.x, par, IVar(iv, 2)), c.want)) << where;
    if (c.first_form != cplx()) {
      EXPECT_TRUE(matches(selfenergy::bpr3_at_as_first_derived(p), c.first_form)) << where;
    }
  }
}

// Both branches are the same band integral, whose lower limit w - g meets 0
// at w = g: across w = g the value changes in proportion to w, with no jump.
TEST(BandIntegrands, BranchesJoinAtWEqualsG) {
  struct Case {
    Which f;
    double x, k, E, g;
    bool switched;
  } cases[] = {
      {kBpr1, 0.5, 0.6, 1.5, 0.5, false}, {kBpr1, 0.5, 0.6, 0.36, 0.6, true},
      {kBpr2, 0.3, 1.5, 2.5, 0.5, false}, {kBpr2, 1.6, 0.6, 0.9, 2.0, true},
      {kBpr3, 0.3, 0.5, 0.0, 0.5, true},  {kBpr3, 0.2, 0.3, 0.0, 0.4, true},
  };
  const double d = 1e-6;
  for (const auto& c : cases) {
    const auto v = [&](double w) {
      return at(c.f, selfenergy::band_point(c.x, c.k, c.E, w, c.g, c.switched));
    };
    const cplx above = v(c.g + d), on = v(c.g), below = v(c.g - d);
    const double step_up = std::abs(above - on), step_down = std::abs(on - below);
    EXPECT_LT(step_up, 10 * d * std::abs(on)) << "bpr" << c.f + 1;
    EXPECT_LT(std::abs(above - 2.0 * on + below), 1e-4 * step_down) << "bpr" << c.f + 1;
  }
}

// Each branch of each integrand against quadrature of its band integral, at
// real x, k and E. The quadrature is good to about 1e-15; the tolerances sit
// just above the closed forms' measured errors, which grow as the band
// narrows (g against w) through cancellation among the terms.
TEST(BandIntegrands, EqualTheBandIntegral) {
  struct Case {
    bandref::Kernel kernel;
    bandref::Point p;
    double tol;
  } cases[] = {
      {bandref::Kernel::cut, {0.5, 0.6, 0.36, 1.2, 0.4, true}, 1e-13},
      {bandref::Kernel::cut, {0.5, 0.6, 2.5, 1.2, 0.4, false}, 2e-12},
      {bandref::Kernel::cut, {0.5, 0.6, 1.5, 0.7, 0.5, false}, 2e-12},
      {bandref::Kernel::cut, {0.9, 1.3, 2.0, 2.0, 0.8, false}, 1e-13},
      {bandref::Kernel::cut, {0.5, 0.6, 1.5, 0.3, 0.6, false}, 1e-13},
      {bandref::Kernel::cut, {0.5, 0.6, 0.36, 0.5, 0.5, true}, 1e-14},
      {bandref::Kernel::cut, {1.2, 0.4, 0.7, 0.5, 0.8, false}, 1e-12},
      {bandref::Kernel::cut, {0.3, 1.1, 1.3, 0.1, 1.0, true}, 1e-14},
      {bandref::Kernel::particle, {2.5, 0.6, 0.9, 6, 4, true}, 1e-13},
      {bandref::Kernel::particle, {0.3, 1.5, 2.5, 1.2, 0.4, false}, 1e-13},
      {bandref::Kernel::particle, {1.6, 0.6, 0.9, 2.5, 1.0, false}, 5e-13},
      {bandref::Kernel::particle, {4.0, 0.2, 0.3, 9, 2.5, false}, 5e-12},
      {bandref::Kernel::particle, {1.6, 0.6, 0.9, 2.5, 2.6, false}, 1e-14},
      {bandref::Kernel::particle, {0.3, 1.5, 2.5, 0.5, 0.5, false}, 1e-14},
      {bandref::Kernel::particle, {0.2, 1.4, 1.8, 0.3, 0.9, true}, 1e-14},
      {bandref::Kernel::particle, {3.0, 0.8, 1.2, 1.0, 3.0, false}, 2e-12},
      {bandref::Kernel::hole, {0.3, 0.5, 0, 1.2, 0.4, true}, 1e-14},
      {bandref::Kernel::hole, {0.4, 0.5, 0, 0.5, 0.45, true}, 2e-14},
      {bandref::Kernel::hole, {0.1, 0.6, 0, 1.5, 0.5, true}, 1e-14},
      {bandref::Kernel::hole, {0.2, 0.3, 0, 0.9, 0.3, true}, 1e-14},
      {bandref::Kernel::hole, {0.3, 0.5, 0, 0.3, 0.6, true}, 1e-14},
      {bandref::Kernel::hole, {0.2, 0.3, 0, 0.4, 0.4, true}, 1e-14},
      {bandref::Kernel::hole, {0.1, 0.6, 0, 0.5, 0.8, true}, 1e-14},
      {bandref::Kernel::hole, {0.001, 0.6, 0, 0.5, 0.8, true}, 5e-14},
  };
  for (const auto& c : cases) {
    const bandref::Band band{c.kernel, c.p};
    const cplx want = bandref::band_integral(band);
    const auto p = selfenergy::band_point(c.p.x, c.p.k, c.p.E, c.p.w, c.p.g, c.p.switched);
    const Which f = c.kernel == bandref::Kernel::cut        ? kBpr1
                    : c.kernel == bandref::Kernel::particle ? kBpr2
                                                            : kBpr3;
    const cplx got = at(f, p);
    EXPECT_LE(std::abs(got - want), c.tol * std::abs(want))
        << "bpr" << f + 1 << " x=" << c.p.x << " k=" << c.p.k << " E=" << c.p.E << " w=" << c.p.w
        << " g=" << c.p.g << " switched=" << c.p.switched << ": got " << got << ", want " << want;
  }
}

// As the band narrows, bpr2 tends to the single-pole value G(w) / (x w) at
// the same real w and E', with an error of order (g/w)^2. Below g/w of
// about 0.03 the closed form loses digits to cancellation.
TEST(BandIntegrands, Bpr2NarrowBandLimit) {
  struct Case {
    double x, k, E, w;
  } cases[] = {{1.6, 0.6, 0.9, 2.5}, {0.3, 1.5, 2.5, 0.6}};
  for (const auto& c : cases) {
    const double kp = (c.k + c.x) * (c.k + c.x), km = (c.k - c.x) * (c.k - c.x);
    const cplx limit =
        (bandref::ln_side(c.E - kp - c.w, true) - bandref::ln_side(c.E - km - c.w, true)) /
        (c.x * c.w);
    for (double ratio : {0.3, 0.1, 0.03}) {
      const cplx v =
          selfenergy::bpr2_at(selfenergy::band_point(c.x, c.k, c.E, c.w, ratio * c.w, false));
      EXPECT_LT(std::abs(v - limit), 0.2 * ratio * ratio * std::abs(limit))
          << "x=" << c.x << " g/w=" << ratio;
    }
  }
}

}  // namespace
