#include "selfenergy/cgratr.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/stop.h"
#include "numerics/complex.h"
#include "tests/common/child.h"

namespace {

using selfenergy::cgratr;
using selfenergy::cplx;
using selfenergy::IVar;
using selfenergy::Par;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Outcome {
  cplx value;
  double errest = -1;
  int numcal = -1;
  int maxns = -1;
};

// Blocks as the self-energy fills them; the test integrands ignore them
// unless they say otherwise.
const std::array<double, 4> kPar = {1.5, 0.25, 1.0, 0.0};
const std::array<cplx, 2> kIVar = {cplx(0.8, 0.0), cplx(0.64, 0.0)};

// Fills o as the integration goes, so that a stop leaves its counters.
template <class F>
void run(Outcome& o, F&& f, cplx a, cplx b, double abstol, double reltol, const std::vector<cplx>& brk = {}) {
  std::array<cplx, 20> xsing{};
  for (std::size_t i = 0; i < brk.size(); ++i) xsing[i] = brk[i];
  o.value = cgratr(f, Par(kPar), IVar(kIVar), a, b, abstol, reltol, static_cast<int>(brk.size()),
                   core::Span1<const cplx>(xsing), o.errest, o.numcal, o.maxns);
}

template <class F>
Outcome integrate(F&& f, cplx a, cplx b, double abstol, double reltol, const std::vector<cplx>& brk = {}) {
  Outcome o;
  run(o, f, a, b, abstol, reltol, brk);
  return o;
}

cplx f_exp(const cplx& x, Par, IVar) { return std::exp(x); }
cplx f_sqrt(const cplx& x, Par, IVar) { return std::sqrt(x); }
cplx f_logabs(const cplx& x, Par, IVar) { return cplx(1, 2) * std::log(std::abs(x - 1.3)); }
cplx f_lorentz(const cplx& x, Par, IVar) { return numerics::rdiv(1.0, numerics::ipow(x, 2) + 1.0); }
cplx f_osc(const cplx& x, Par, IVar) { return numerics::cdiv(std::exp(cplx(0, 7) * x), x + 0.01); }
cplx f_nan(const cplx&, Par, IVar) { return {kNaN, 0.0}; }

void expect_rel(cplx got, cplx want, double tol, const char* what) {
  EXPECT_LE(std::abs(got - want), tol * std::abs(want)) << what << ": " << got << " vs " << want;
}

TEST(Cgratr, WorkedIntegrals) {
  struct Case {
    const char* name;
    cplx (*f)(const cplx&, Par, IVar);
    cplx a, b;
    std::vector<cplx> brk;
    double abstol, reltol;
    cplx value;
    double errest;  // < 0: not given
    int numcal, maxns;
    cplx exact;  // the integral itself, and how close this rule comes
    double exact_tol;
  };
  const double e = std::exp(1.0);
  const Case cases[] = {
      {"exp", f_exp, 0, 3, {}, 1e-5, 1e-6, 19.085536911472786, 1.224768557794853e-06, 27, 3,
       e * e * e - 1, 1e-9},
      {"sqrt", f_sqrt, 0, 2, {}, 1e-4, 1e-6, 1.8864200871232333, -1, 9, 1, 2.0 / 3 * std::sqrt(8.0), 1e-3},
      {"log|x-1.3|", f_logabs, 0, 4, {1.3}, 1e-4, 1e-6, cplx(-0.9771462988997996, -1.9542925977995993),
       1.1006838694918727e-05, 468, 25,
       cplx(1, 2) * (1.3 * std::log(1.3) + 2.7 * std::log(2.7) - 4.0), 1e-4},
      {"1/(x^2+1)", f_lorentz, cplx(0.5, 0.5), cplx(3, -1), {cplx(2, 1), cplx(1.5, -0.5)}, 1e-6, 1e-7,
       cplx(0.7232206642426813, -0.49429067052035813), -1, 81, 4,
       std::atan(cplx(3, -1)) - std::atan(cplx(0.5, 0.5)), 1e-6},
      {"exp(7ix)/(x+0.01)", f_osc, 1e-5, 3, {}, 1e-5, 1e-4, cplx(2.222878049071563, 1.3754523392651088),
       5.011008362679125e-05, 117, 5, cplx(0, 0), -1},
  };
  for (const Case& c : cases) {
    const Outcome o = integrate(c.f, c.a, c.b, c.abstol, c.reltol, c.brk);
    EXPECT_EQ(o.numcal, c.numcal) << c.name;
    EXPECT_EQ(o.maxns, c.maxns) << c.name;
    expect_rel(o.value, c.value, 1e-15, c.name);
    if (c.errest >= 0) {
      EXPECT_NEAR(o.errest, c.errest, 1e-15 * c.errest) << c.name;
    }
    if (c.exact_tol > 0) expect_rel(o.value, c.exact, c.exact_tol, c.name);
  }
}

TEST(Cgratr, ConstantIntegrandExactly) {
  // Products of small integers and the single-precision weights are exact,
  // so the nine-point sum is the weights' sum to the bit.
  const cplx c(2, -3);
  const Outcome o = integrate([c](const cplx&, Par, IVar) { return c; }, 0.5, 4.5, 1e-5, 1e-4);
  EXPECT_EQ(o.value, c * 4.0 * 0.9999999925494194);
  EXPECT_EQ(o.numcal, 9);
  EXPECT_EQ(o.maxns, 1);
  EXPECT_NEAR(o.errest, 3.725290298461914e-08 * std::abs(c * 4.0), 1e-15 * o.errest);
}

TEST(Cgratr, DegenerateAndBackwardSegments) {
  // An empty path: share 0/0, accepted by the relative test.
  Outcome o = integrate(f_exp, 1.5, 1.5, 1e-5, 1e-4);
  EXPECT_EQ(o.value, cplx(0, 0));
  EXPECT_EQ(o.numcal, 9);
  EXPECT_EQ(o.maxns, 1);

  // Break points used as given: 0 -> 2 -> 1, the second segment runs
  // backwards (negative share) and each is accepted at once.
  o = integrate(f_exp, 0, 1, 1e-5, 1e-4, {2.0});
  EXPECT_EQ(o.numcal, 18);
  EXPECT_EQ(o.maxns, 2);
  EXPECT_NEAR(o.value.real(), std::exp(1.0) - 1, 1e-7);
  EXPECT_EQ(o.value.imag(), 0.0);

  // A repeated break point adds one region of width zero, taken at its
  // first look with value zero: three calls to start and one step.
  const Outcome plain = integrate(f_exp, 0, 2, 1e-5, 1e-4, {1.0});
  o = integrate(f_exp, 0, 2, 1e-5, 1e-4, {1.0, 1.0});
  EXPECT_EQ(o.numcal, plain.numcal + 3 + 6);
  EXPECT_EQ(o.value, plain.value);

  // The integral keeps the path's orientation.
  const Outcome down = integrate(f_exp, 3, 0, 1e-5, 1e-6);
  expect_rel(down.value, 1 - std::exp(3.0), 1e-8, "downwards");
}

TEST(Cgratr, EndlessWorkStopsWithTheRegionStatus) {
  core::ScopedStopHandler guard(core::throw_stop);
  struct Case {
    const char* name;
    cplx (*f)(const cplx&, Par, IVar);
    cplx b;
    double abstol, reltol;
    int numcal, maxns;  // at the stop; maxns < 0: not checked
  };
  const Case cases[] = {
      // A NaN end: no region is ever accepted, the stack fills.
      {"NaN end", f_exp, cplx(kNaN, 0), 1e-5, 1e-4, 3 + 748 * 6, 1497},
      // NaN values on a finite path: only the tiny-share rule accepts, the
      // step cap ends it.
      {"NaN integrand", f_nan, 1, 1e-5, 1e-4, 3 + 1000000 * 6, -1},
      // Tolerances the single-precision rules cannot meet.
      {"zero tolerances", f_exp, 1, 0, 0, 3 + 1000000 * 6, -1},
  };
  for (const Case& c : cases) {
    Outcome o;
    testing::internal::CaptureStdout();
    int status = -1;
    try {
      run(o, c.f, 0, c.b, c.abstol, c.reltol);
    } catch (const core::Stopped& s) {
      status = s.status;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " TOO MANY REGIONS\n") << c.name;
    EXPECT_EQ(status, 6) << c.name;
    // The counters, kept up to the stop, bound the work done.
    EXPECT_EQ(o.numcal, c.numcal) << c.name;
    if (c.maxns >= 0) {
      EXPECT_EQ(o.maxns, c.maxns) << c.name;
    }
  }
}

TEST(Cgratr, RegionOverflowEndsTheProcessWithStatusSix) {
  const testing_support::ChildEnd end = testing_support::run_in_child([&] {
    integrate(f_exp, 0, cplx(kNaN, 0), 1e-5, 1e-4);
  });
  EXPECT_EQ(end.status, 6);
  EXPECT_EQ(end.out, " TOO MANY REGIONS\n");
}

TEST(Cgratr, BreakPointCountOutsideTheTableStops) {
  core::ScopedStopHandler guard(core::throw_stop);
  std::array<cplx, 20> xs{};
  std::array<cplx, 25> wide{};
  double errest;
  int numcal, maxns;
  struct Case {
    int nsing;
    core::Span1<const cplx> xsing;
  };
  const Case cases[] = {{-1, core::Span1<const cplx>(xs)},
                        {21, core::Span1<const cplx>(wide)},
                        {3, core::Span1<const cplx>(xs.data(), 2)}};
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    int status = -1;
    try {
      cgratr(f_exp, Par(kPar), IVar(kIVar), 0, 1, 1e-5, 1e-4, c.nsing, c.xsing, errest, numcal, maxns);
    } catch (const core::Stopped& s) {
      status = s.status;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1) << c.nsing;
    EXPECT_NE(out.find("break points"), std::string::npos) << out;
  }
}

TEST(Cgratr, ParametersReachTheIntegrandUnchanged) {
  const Outcome o = integrate(
      [](const cplx& x, Par par, IVar ivar) {
        EXPECT_EQ(par.size(), 4);
        EXPECT_EQ(ivar.size(), 2);
        return par(1) * x + ivar(2);  // 1.5 x + 0.64
      },
      0, 2, 1e-5, 1e-4);
  EXPECT_NEAR(o.value.real(), 1.5 * 2 + 0.64 * 2, 1e-7);
}

// The working tables belong to each call: an integrand may integrate, and
// threads may integrate at once.
TEST(Cgratr, NestedIntegrationKeepsTheOuterTables) {
  // The integral over the unit square of exp(x + 2y) = (e - 1)(e^2 - 1)/2.
  auto inner = [](const cplx& y, Par, IVar) {
    return integrate([y](const cplx& x, Par, IVar) { return std::exp(x + 2.0 * y); }, 0, 1, 1e-9, 1e-7).value;
  };
  const Outcome o = integrate(inner, 0, 1, 1e-9, 1e-7);
  const double e = std::exp(1.0);
  expect_rel(o.value, (e - 1) * (e * e - 1) / 2, 1e-7, "nested");
}

TEST(Cgratr, TwoThreadsGiveTheOneThreadResults) {
  const Outcome a1 = integrate(f_logabs, 0, 4, 1e-4, 1e-6, {1.3});
  const Outcome b1 = integrate(f_osc, 1e-5, 3, 1e-5, 1e-4);
  auto same = [](const Outcome& x, const Outcome& y) {
    return x.value == y.value && x.errest == y.errest && x.numcal == y.numcal && x.maxns == y.maxns;
  };
  int bad_a = 0, bad_b = 0;
  std::thread ta([&] {
    for (int i = 0; i < 300; ++i) bad_a += !same(integrate(f_logabs, 0, 4, 1e-4, 1e-6, {1.3}), a1);
  });
  std::thread tb([&] {
    for (int i = 0; i < 2000; ++i) bad_b += !same(integrate(f_osc, 1e-5, 3, 1e-5, 1e-4), b1);
  });
  ta.join();
  tb.join();
  EXPECT_EQ(bad_a, 0);
  EXPECT_EQ(bad_b, 0);
}

}  // namespace
