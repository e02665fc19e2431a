#include "selfenergy/senergy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/stop.h"
#include "datafile/libout.h"
#include "datafile/m_errormod.h"
#include "selfenergy/exchange.h"
#include "selfenergy/m_selfenergy.h"
#include "tests/common/child.h"
#include "tests/selfenergy/support.h"

namespace {

using selfenergy::cplx;
using selfenergy::SEData;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
using selfenergy_test::kFermiK;
const std::string kStart = "Beginning calculation of the self energy.\n";
const cplx kUntouched(-7.0, 7.0);

struct Pole {
  double wp, gamma, amp;  // Hartree, Hartree, 1
};

// A pole model on the grid `energies` (Hartree from the Fermi level), the
// results filled with kUntouched.
SEData model(double rs, double egap, const std::vector<Pole>& poles, const std::vector<cplx>& energies) {
  SEData se;
  se.rs = rs;
  se.egap = egap;
  se.npoles = static_cast<int>(poles.size());
  se.wpscl.emplace(se.npoles);
  se.gamma.emplace(se.npoles);
  se.ampfac.emplace(se.npoles);
  for (int j = 1; j <= se.npoles; ++j) {
    (*se.wpscl)(j) = poles[j - 1].wp;
    (*se.gamma)(j) = poles[j - 1].gamma;
    (*se.ampfac)(j) = poles[j - 1].amp;
  }
  se.ne = static_cast<int>(energies.size());
  se.egrid.emplace(se.ne);
  for (int i = 1; i <= se.ne; ++i) (*se.egrid)(i) = energies[i - 1];
  se.sigdat.emplace(se.ne, kUntouched);
  se.zfac.emplace(se.ne, kUntouched);
  return se;
}

const std::vector<Pole> kTwoPoles = {{0.55, 0.04, 0.7}, {0.9, 0.1, 0.3}};

// Energies (Hartree) across the band of rs = 2 (ef = 0.46): below and
// above the Fermi level.
std::vector<cplx> grid(int n, double from = -0.35, double to = 1.5) {
  std::vector<cplx> e;
  for (int i = 0; i < n; ++i) e.emplace_back(from + (to - from) * i / (n > 1 ? n - 1 : 1), 0.0);
  return e;
}

// Standard output of f; the status it stopped with, -1 when it returned.
struct Outcome {
  std::string out;
  int status = -1;
};
Outcome run(const std::function<void()>& f) {
  core::ScopedStopHandler guard(core::throw_stop);
  Outcome r;
  testing::internal::CaptureStdout();
  try {
    f();
  } catch (const core::Stopped& s) {
    r.status = s.status;
  }
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

bool same_bits(const core::Array1<cplx>& a, const core::Array1<cplx>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(cplx) * a.size()) == 0;
}

// csigz on the record's poles.
struct Point {
  cplx s, z;
};
Point csigz(const SEData& se, cplx energy, double eshift, int iflag, bool lbroad, double gap) {
  Point p;
  selfenergy::csigz(energy, eshift, se.rs, p.s, p.z, se.wpscl->view(), se.gamma->view(), se.ampfac->view(),
                    se.npoles, iflag, lbroad, gap);
  return p;
}

TEST(Senergy, StartAndProgressLines) {
  SEData none = model(2.0, 0.0, kTwoPoles, {});
  const Outcome r0 = run([&] { selfenergy::senergy(none, 0); });
  EXPECT_EQ(r0.status, -1);
  EXPECT_EQ(r0.out, kStart);

  // One pole: cheap enough for 250 points; lines in order on all cores.
  SEData se = model(2.0, 0.0, {{0.55, 0.04, 1.0}}, grid(250));
  const Outcome r = run([&] { selfenergy::senergy(se, 0); });
  EXPECT_EQ(r.out, kStart + "   Point  100 of   250\n   Point  200 of   250\n");
  for (int i = 1; i <= 250; ++i) EXPECT_NE((*se.zfac)(i), kUntouched) << i;

  // Numbers too wide for their four and five columns: asterisks. Without
  // poles a point costs one exchange term.
  SEData wide = model(2.0, 0.0, {}, grid(100000, 0.0, 1.0));
  const Outcome rw = run([&] { selfenergy::senergy(wide, 0); });
  const std::string line100 = "   Point  100 of *****\n";
  const std::string line10000 = "   Point **** of *****\n";
  EXPECT_EQ(rw.out.substr(0, kStart.size() + line100.size()), kStart + line100);
  EXPECT_EQ(rw.out.substr(kStart.size() + 99 * line100.size(), line10000.size()), line10000);
  EXPECT_EQ(rw.out.size(), kStart.size() + 1000 * line100.size());
}

TEST(Senergy, ReferencePointAndGapSigns) {
  // The point 0.001 Hartree is evaluated as the reference: exactly 0.
  // With a negative gap the two differ in the gap of the hole terms.
  for (int mode : {0, 1}) {
    SEData se = model(2.0, 0.0, kTwoPoles, {cplx(0.001, 0.0), cplx(0.001, 0.25), cplx(0.001, kNaN)});
    SEData neg = model(2.0, -0.02, kTwoPoles, {cplx(0.001, 0.0)});
    run([&] {
      selfenergy::senergy(se, mode);
      selfenergy::senergy(neg, mode);
    });
    EXPECT_EQ((*se.sigdat)(1), cplx(0.0, 0.0)) << mode;
    EXPECT_EQ((*se.sigdat)(2), cplx(0.0, 0.0)) << mode;  // the imaginary part is not read
    EXPECT_EQ((*se.sigdat)(3), cplx(0.0, 0.0)) << mode;
    if (mode == 0) {
      EXPECT_NE((*neg.sigdat)(1), cplx(0.0, 0.0));
    } else {
      EXPECT_EQ((*neg.sigdat)(1), cplx(0.0, 0.0));  // the broadened integrands read no gap
    }
  }

  // -0.0 lies below the gap, +0.0 does not; the test reads the energy, not
  // the energy less eshift.
  const double g = 0.03;
  SEData zeros = model(2.0, g, kTwoPoles, {cplx(0.0, 0.0), cplx(-0.0, 0.0)});
  SEData nogap = model(2.0, 0.0, kTwoPoles, {cplx(0.0, 0.0), cplx(-0.0, 0.0)});
  run([&] {
    selfenergy::senergy(zeros, 0);
    selfenergy::senergy(nogap, 0);
  });
  EXPECT_NE((*zeros.sigdat)(1), (*zeros.sigdat)(2));
  EXPECT_EQ((*nogap.sigdat)(1), (*nogap.sigdat)(2));
  const Point minus = csigz(zeros, cplx(-0.0, 0.0), 0.0, 0, false, g);
  const Point shifted = csigz(zeros, cplx(0.0, 0.0), g, 0, false, g);
  const Point plus = csigz(zeros, cplx(0.0, 0.0), 0.0, 0, false, g);
  EXPECT_EQ(minus.s, shifted.s);
  EXPECT_EQ(minus.z, shifted.z);
  EXPECT_NE(minus.s, plus.s);
}

// The points pass iflag 0 and the gap when egap > 0 (else iflag 1), the
// reference iflag 1 and no gap; zfac(i) is the factor of point i.
TEST(Senergy, PointsAgainstThePoleSum) {
  const std::vector<cplx> e = grid(5, -0.2, 0.8);
  for (int mode : {0, 1, 2}) {
    for (double egap : {0.03, 0.0, -0.03}) {
      SEData se = model(2.0, egap, kTwoPoles, e);
      run([&] { selfenergy::senergy(se, mode); });
      const bool lbroad = mode == 1;
      const int iflag = egap > 0 ? 0 : 1;
      const Point ref = csigz(se, cplx(0.001, 0.0), 0.0, 1, lbroad, 0.0);
      for (int i = 1; i <= se.ne; ++i) {
        const Point p = csigz(se, e[i - 1], 0.0, iflag, lbroad, egap);
        EXPECT_EQ((*se.sigdat)(i), (p.s - ref.s) * p.z) << mode << " " << egap << " " << i;
        EXPECT_EQ((*se.zfac)(i), p.z) << mode << " " << egap << " " << i;
      }
    }
  }
}

TEST(Senergy, ManyPoleModelWidthAndRunModes) {
  const std::vector<cplx> e = grid(6);
  SEData m0 = model(2.0, 0.0, kTwoPoles, e);
  SEData m2 = model(2.0, 0.0, kTwoPoles, e);
  SEData m0w = model(2.0, 0.0, {{0.55, 0.2, 0.7}, {0.9, 0.0, 0.3}}, e);
  SEData m1 = model(2.0, 0.0, kTwoPoles, e);
  SEData m1w = model(2.0, 0.0, {{0.55, 0.2, 0.7}, {0.9, 0.05, 0.3}}, e);
  // Widths the many-pole model would refuse if it read them.
  SEData m0odd = model(2.0, 0.0, {{0.55, kNaN, 0.7}, {0.9, -kInf, 0.3}}, e);
  SEData m1neg = model(2.0, 0.0, {{0.55, -0.04, 0.7}, {0.9, -0.1, 0.3}}, e);
  run([&] {
    selfenergy::senergy(m0, 0);
    selfenergy::senergy(m2, 2);
    selfenergy::senergy(m0w, 0);
    selfenergy::senergy(m1, 1);
    selfenergy::senergy(m1w, 1);
    selfenergy::senergy(m0odd, 0);
    selfenergy::senergy(m1neg, 1);
  });
  EXPECT_TRUE(same_bits(*m0.sigdat, *m2.sigdat));
  EXPECT_TRUE(same_bits(*m0.zfac, *m2.zfac));
  // Every pole 0.01 Hartree wide, whatever gamma holds.
  EXPECT_TRUE(same_bits(*m0.sigdat, *m0w.sigdat));
  EXPECT_TRUE(same_bits(*m0.zfac, *m0w.zfac));
  EXPECT_TRUE(same_bits(*m0.sigdat, *m0odd.sigdat));
  EXPECT_TRUE(same_bits(*m0.zfac, *m0odd.zfac));
  // A negative broadened width gives the results of its size.
  EXPECT_TRUE(same_bits(*m1.sigdat, *m1neg.sigdat));
  EXPECT_TRUE(same_bits(*m1.zfac, *m1neg.zfac));
  // The broadened model reads each pole's width.
  EXPECT_FALSE(same_bits(*m1.sigdat, *m1w.sigdat));
  EXPECT_FALSE(same_bits(*m0.sigdat, *m1.sigdat));
}

TEST(Senergy, NoPolesExchangeAloneAndZOne) {
  const std::vector<cplx> e = grid(4, -0.2, 1.0);
  SEData se = model(2.5, 0.0, {}, e);
  se.wpscl.reset();  // not needed for no poles
  run([&] { selfenergy::senergy(se, 1); });
  const double kf = kFermiK / 2.5, ef = kf * kf / 2;
  const cplx xref = selfenergy::hfexc(std::sqrt(2 * (0.001 + ef)), ef, kf);
  for (int i = 1; i <= 4; ++i) {
    const cplx x = selfenergy::hfexc(std::sqrt(2 * (e[i - 1].real() + ef)), ef, kf);
    EXPECT_EQ((*se.zfac)(i), cplx(1.0, 0.0));
    EXPECT_EQ((*se.sigdat)(i), x - xref) << i;
  }
}

TEST(Senergy, OneThreadAndAllThreadsGiveTheSameBits) {
  for (int mode : {0, 1}) {
    SEData one = model(2.0, 0.02, kTwoPoles, grid(40));
    SEData all = one;
    SEData three = one;
    run([&] {
      selfenergy::senergy(one, mode, 1);
      selfenergy::senergy(all, mode, 0);
      selfenergy::senergy(three, mode, 3);
    });
    EXPECT_TRUE(same_bits(*one.sigdat, *all.sigdat)) << mode;
    EXPECT_TRUE(same_bits(*one.zfac, *all.zfac)) << mode;
    EXPECT_TRUE(same_bits(*one.sigdat, *three.sigdat)) << mode;
    EXPECT_TRUE(same_bits(*one.zfac, *three.zfac)) << mode;
  }
}

// Below the bottom of the band the momentum is not a number: the
// integrator runs out of regions. On several threads the run stops once,
// with the text of one thread: no progress line of a point past the stop,
// though later points were done before it.
TEST(Senergy, BelowTheBandStopsWithTheRegionStatus) {
  const double ef = (kFermiK / 2) * (kFermiK / 2) / 2;
  std::vector<cplx> late = grid(250, 0.0, 1.0);
  late[198] = cplx(-1.5 * ef, 0);  // point 199
  struct Case {
    std::vector<Pole> poles;
    std::vector<cplx> energies;
    std::string out;
  };
  const Case cases[] = {
      {kTwoPoles, {cplx(0.1, 0), cplx(-1.5 * ef, 0), cplx(0.2, 0), cplx(-2 * ef, 0)}, kStart + " TOO MANY REGIONS\n"},
      {{{0.55, 0.04, 1.0}}, late, kStart + "   Point  100 of   250\n TOO MANY REGIONS\n"},
  };
  for (const Case& c : cases) {
    for (int threads : {1, 2, 8}) {
      SEData se = model(2.0, 0.0, c.poles, c.energies);
      const Outcome r = run([&] { selfenergy::senergy(se, 0, threads); });
      EXPECT_EQ(r.status, core::kExitRegions) << threads;
      EXPECT_EQ(r.out, c.out) << threads;
    }
  }
}

TEST(Senergy, BelowTheBandEndsTheProcessWithStatusSix) {
  const testing_support::ChildEnd end = testing_support::run_in_child([&] {
    SEData se = model(2.0, 0.0, kTwoPoles, {cplx(0.1, 0), cplx(0.2, 0), cplx(-0.5, 0), cplx(0.3, 0)});
    selfenergy::senergy(se, 0, 4);
  });
  EXPECT_EQ(end.status, 6);
  EXPECT_EQ(end.out, kStart + " TOO MANY REGIONS\n");
}

TEST(Senergy, RefusesWhatItCannotRead) {
  const std::string stars(84, '*');
  struct Case {
    std::string message;
    std::function<void(SEData&)> spoil;
    int run_mode = 0;
  };
  const std::string width = "the broadened-pole model (RunMode 1) needs a width that is finite and not 0.";
  const Case cases[] = {
      {"Error in senergy: egrid is not allocated, but must hold ne = 3 values.", [](SEData& s) { s.egrid.reset(); }},
      {"Error in senergy: egrid holds 2 values, fewer than ne = 3.", [](SEData& s) { s.egrid.emplace(2); }},
      {"Error in senergy: sigdat holds 2 values, fewer than ne = 3.", [](SEData& s) { s.sigdat.emplace(2); }},
      {"Error in senergy: zfac is not allocated, but must hold ne = 3 values.", [](SEData& s) { s.zfac.reset(); }},
      {"Error in senergy: wpscl holds 1 value, fewer than npoles = 2.", [](SEData& s) { s.wpscl.emplace(1); }},
      {"Error in senergy: gamma is not allocated, but must hold npoles = 2 values.", [](SEData& s) { s.gamma.reset(); }},
      {"Error in senergy: ampfac holds 1 value, fewer than npoles = 2.", [](SEData& s) { s.ampfac.emplace(1); }},
      {"Error in senergy: npoles = 1001 exceeds the limit of 1000 poles.",
       [](SEData& s) {
         s.npoles = 1001;
         s.wpscl.emplace(1001, 0.5);
         s.gamma.emplace(1001, 0.1);
         s.ampfac.emplace(1001, 0.001);
       }},
      // Values that cannot be evaluated (rows of NaN, or the region overflow
      // after all the work), named with their index.
      {"Error in senergy: rs is -2.07; it must be finite and above 0.", [](SEData& s) { s.rs = -2.07; }},
      {"Error in senergy: rs is 0; it must be finite and above 0.", [](SEData& s) { s.rs = 0.0; }},
      {"Error in senergy: rs is nan; it must be finite and above 0.", [](SEData& s) { s.rs = kNaN; }},
      {"Error in senergy: egap is nan; it must be finite.", [](SEData& s) { s.egap = kNaN; }},
      {"Error in senergy: egap is -inf; it must be finite.", [](SEData& s) { s.egap = -kInf; }},
      {"Error in senergy: wpscl(2) is inf; it must be finite.", [](SEData& s) { (*s.wpscl)(2) = kInf; }},
      {"Error in senergy: ampfac(1) is nan; it must be finite.", [](SEData& s) { (*s.ampfac)(1) = kNaN; }},
      {"Error in senergy: gamma(2) is 0; " + width, [](SEData& s) { (*s.gamma)(2) = 0.0; }, 1},
      {"Error in senergy: gamma(1) is -0; " + width, [](SEData& s) { (*s.gamma)(1) = -0.0; }, 1},
      {"Error in senergy: gamma(1) is nan; " + width, [](SEData& s) { (*s.gamma)(1) = kNaN; }, 1},
      {"Error in senergy: the real part of egrid(3) is nan; a grid energy must be finite.",
       [](SEData& s) { (*s.egrid)(3) = cplx(kNaN, 0.0); }},
      {"Error in senergy: the real part of egrid(2) is -inf; a grid energy must be finite.",
       [](SEData& s) { (*s.egrid)(2) = cplx(-kInf, 0.0); }, 1},
  };
  for (const Case& c : cases) {
    m_errormod::reset_module_state();
    SEData se = model(2.0, 0.0, kTwoPoles, grid(3));
    c.spoil(se);
    libout::Capture framed;
    const Outcome r = run([&] { selfenergy::senergy(se, c.run_mode); });
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "") << c.message;  // nothing evaluated, no start line
    EXPECT_EQ(framed.text(), "\n" + stars + "\n" + stars + "\n " + c.message + "\n" + stars + "\n" + stars + "\n\n");
    if (se.sigdat && se.sigdat->size() == 3) {
      EXPECT_EQ((*se.sigdat)(1), kUntouched);
    }
  }
  m_errormod::reset_module_state();

  // Exactly enough, and nothing allocated for nothing asked: accepted.
  SEData ok = model(2.0, 0.0, {}, {});
  ok.egrid.reset();
  ok.sigdat.reset();
  ok.zfac.reset();
  ok.wpscl.reset();
  EXPECT_EQ(run([&] { selfenergy::senergy(ok, 0); }).out, kStart);

  // csigz checks the pole arrays it is handed.
  const SEData se = model(2.0, 0.0, kTwoPoles, grid(1));
  cplx s, z;
  libout::Capture framed;
  const Outcome r = run([&] {
    selfenergy::csigz(0.1, 0.0, 2.0, s, z, se.wpscl->view(), se.gamma->view().sub(1, 1), se.ampfac->view(), 2, 1,
                      false, 0.0);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(framed.text().find("Error in csigz: gamma holds 1 value, fewer than npoles = 2."), std::string::npos);
  m_errormod::reset_module_state();
}

// csigz refuses an rs that senergy refuses, in its own name and before any
// integration (else rs = -1 ran the integrator out of regions, status 6).
TEST(Csigz, RefusesAnRsWithoutAFermiSphere) {
  const std::string stars(84, '*');
  const SEData se = model(2.0, 0.0, kTwoPoles, grid(1));
  struct Case {
    double rs;
    std::string shown;
  };
  for (const Case& c : {Case{-1.0, "-1"}, Case{0.0, "0"}, Case{-0.0, "-0"}, Case{kNaN, "nan"}, Case{kInf, "inf"}}) {
    m_errormod::reset_module_state();
    const std::string message = "Error in csigz: rs is " + c.shown + "; it must be finite and above 0.";
    libout::Capture framed;
    cplx s = kUntouched, z = kUntouched;
    std::string carried;
    const Outcome r = run([&] {
      try {
        selfenergy::csigz(0.1, 0.0, c.rs, s, z, se.wpscl->view(), se.gamma->view(), se.ampfac->view(), 2, 1, false,
                          0.0);
      } catch (const core::Stopped& st) {
        carried = st.what();
        throw;
      }
    });
    EXPECT_EQ(r.status, 1) << c.shown;
    EXPECT_EQ(r.out, "") << c.shown;  // no " TOO MANY REGIONS"
    EXPECT_EQ(carried, message);
    EXPECT_EQ(framed.text(), "\n" + stars + "\n" + stars + "\n " + message + "\n" + stars + "\n" + stars + "\n\n");
  }
  m_errormod::reset_module_state();
  // An rs above 0 is evaluated.
  const Outcome r = run([&] { csigz(se, cplx(0.1, 0.0), 0.0, 1, false, 0.0); });
  EXPECT_EQ(r.status, -1);
}

}  // namespace
