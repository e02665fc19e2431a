#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "driver/kkconv.h"
#include "../common/scratch.h"

namespace {

using tarvik::cplx;

struct Table {
  std::vector<double> omega, spect;
  std::vector<cplx> sigma;
  int n() const { return static_cast<int>(omega.size()); }
};

Table linear_table(double from, double to, int n, double width) {
  Table t;
  for (int i = 0; i < n; ++i) {
    double w = from + (to - from) * i / (n - 1);
    t.omega.push_back(w);
    t.spect.push_back(1 + w * w);
    t.sigma.push_back(cplx(-0.1, width));
  }
  return t;
}

tarvik::FineGrid grid_of(const Table& t) {
  return tarvik::make_fine_grid(t.spect, t.omega, t.sigma, t.n());
}

TEST(FineGrid, InterpolatedHalfReachesTheLastEnergy) {
  // 1.0 to 2.0 eV at the single-precision floor width: 2.0 / domega is
  // just above 4000.
  const Table t = linear_table(1.0, 2.0, 11, double(0.01f));
  const tarvik::FineGrid g = grid_of(t);
  EXPECT_EQ(g.gammamin, double(0.01f));
  EXPECT_EQ(g.domega, double(0.01f) / 20);
  EXPECT_EQ(g.nhalf, 4001);
  ASSERT_EQ(g.omegaint.size(), 8002);
  EXPECT_EQ(g.omegaint(1), 0);
  EXPECT_EQ(g.omegaint(8002), 8001 * g.domega);
  EXPECT_LE(g.omegaint(g.nhalf), 2.0);
  // Inside the data the cubic of a quadratic is the quadratic itself.
  const double e = g.omegaint(3000);
  EXPECT_NEAR(g.spectint(3000), 1 + e * e, 1e-12);
  // Above it, 1/E^2 from the last interpolated point; the self-energy holds.
  const double top = g.omegaint(g.nhalf);
  EXPECT_EQ(g.spectint(6000), (g.spectint(g.nhalf) * (top * top)) / (g.omegaint(6000) * g.omegaint(6000)));
  EXPECT_EQ(g.sigmaint(8002), g.sigmaint(g.nhalf));
}

TEST(FineGrid, SameBitsOnOneThreadAndOnMany) {
  // Several chunks on each side of the data's end, a width below the floor
  // at some points.
  Table t = linear_table(0.3, 7.0, 40, 0.02);
  for (int i = 0; i < t.n(); i += 3) t.sigma[static_cast<std::size_t>(i)] = cplx(0.2, 0.004 * (i % 4));
  const tarvik::FineGrid one = tarvik::make_fine_grid(t.spect, t.omega, t.sigma, t.n(), 1);
  for (int threads : {3, 8}) {
    const tarvik::FineGrid many = tarvik::make_fine_grid(t.spect, t.omega, t.sigma, t.n(), threads);
    ASSERT_EQ(many.omegaint.size(), one.omegaint.size());
    ASSERT_GT(one.nhalf, 3 * 4096);
    for (int j = 1; j <= one.omegaint.size(); ++j) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(many.spectint(j)), std::bit_cast<std::uint64_t>(one.spectint(j))) << j;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(many.sigmaint(j).real()), std::bit_cast<std::uint64_t>(one.sigmaint(j).real())) << j;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(many.sigmaint(j).imag()), std::bit_cast<std::uint64_t>(one.sigmaint(j).imag())) << j;
      ASSERT_EQ(many.omegaint(j), one.omegaint(j)) << j;
    }
  }
}

TEST(FineGrid, WidthFloor) {
  // Widths below 0.005 in magnitude: the step is 0.005 / 20 and every width
  // on the grid is raised to +0.005.
  Table t = linear_table(0.0, 0.1, 5, 0.001);
  t.sigma[1] = cplx(0, 0);
  t.sigma[2] = cplx(0, -0.003);
  tarvik::FineGrid g = grid_of(t);
  EXPECT_EQ(g.gammamin, 0.005);
  EXPECT_EQ(g.domega, 0.005 / 20);
  for (int j = 1; j <= g.omegaint.size(); ++j) ASSERT_EQ(g.sigmaint(j).imag(), 0.005) << j;

  // A negative width at least as large as the narrowest stays as it is.
  t = linear_table(0.0, 1.0, 5, -0.3);
  g = grid_of(t);
  EXPECT_EQ(g.gammamin, 0.3);
  for (int j = 1; j <= g.omegaint.size(); ++j) ASSERT_EQ(g.sigmaint(j), cplx(-0.1, -0.3)) << j;

  // A width that is not a number never becomes the narrowest.
  t = linear_table(0.0, 1.0, 5, 0.2);
  t.sigma[4] = cplx(0, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(grid_of(t).gammamin, 0.2);
}

TEST(FineGrid, OnePointHalfAndEmptyGrid) {
  // Last energy below the step: nhalf = 1, and the tail point is 0 because
  // the first grid energy is zero.
  Table t;
  t.omega = {-3, -2, -1, 0.0001};
  t.spect = {1, 2, 3, 4};
  t.sigma.assign(4, cplx(0, 0.005));
  tarvik::FineGrid g = grid_of(t);
  EXPECT_EQ(g.nhalf, 1);
  EXPECT_EQ(g.spectint(2), 0);

  // All energies at or below zero: no grid, every result zero.
  t.omega = {-4, -3, -2, -1};
  g = grid_of(t);
  EXPECT_EQ(g.nhalf, 0);
  EXPECT_EQ(g.omegaint.size(), 0);
  std::vector<cplx> c(4, cplx(7, 7));
  tarvik::kkconv(t.spect, t.omega, t.sigma, 4, c);
  for (const cplx& v : c) EXPECT_EQ(v, cplx(0, 0));
}

TEST(FineGridDeathTest, TooManyPointsStopsWithAnErrorLine) {
  const Table t = linear_table(0.0, 1e6, 5, 0.01);
  // The line goes to standard output; the child sends it to standard error
  // for the death test to see.
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        ::dup2(2, 1);
        grid_of(t);
      },
      ::testing::ExitedWithCode(1),
      "^ ERROR: The fine energy grid from 0 to 0.100000E\\+07 eV in steps of 0.500000E-03 eV has "
      "too many points.\n$");
}

TEST(KksumsReference, ProgressLinesAt100And200Of250) {
  const Table t = linear_table(0.5, 1.0, 250, 0.5);
  const tarvik::FineGrid g = grid_of(t);
  std::vector<cplx> s(250);
  testing::internal::CaptureStdout();
  tarvik::kksums_reference(t.omega, 250, g, s);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " Point          100  of          250\n"
            " Point          200  of          250\n");
}

TEST(KksumsReference, TwoPointGridIsOneTrapezoid) {
  tarvik::FineGrid g;
  g.domega = 0.5;
  g.nhalf = 1;
  g.omegaint = core::Array1<double>(2);
  g.spectint = core::Array1<double>(2);
  g.sigmaint = core::Array1<cplx>(2);
  g.omegaint(2) = 0.5;
  g.spectint(1) = 2;
  g.spectint(2) = 1;
  g.sigmaint(1) = cplx(0, 1);
  g.sigmaint(2) = cplx(0, 1);
  std::vector<double> w = {1.0};
  std::vector<cplx> s(1);
  tarvik::kksums_reference(w, 1, g, s);
  // 0.25 * (2/(1 - i) + 1/(0.5 - i)) - 0.25 * (2/(1 - i) + 1/(1.5 - i))
  const cplx i(0, 1);
  const cplx want = 0.25 * (1.0 / (0.5 - i)) - 0.25 * (1.0 / (1.5 - i));
  EXPECT_NEAR(s[0].real(), want.real(), 1e-15);
  EXPECT_NEAR(s[0].imag(), want.imag(), 1e-15);
}

// One Lorentz oscillator broadened by a constant self-energy i g: the result
// is the oscillator's dielectric function less one at w + i g.
TEST(Kkconv, LorentzOscillatorMatchesItsClosedForm) {
  const double e0 = 5, f = 50, damping = 1, g = 0.2;
  const int n = 301;
  const cplx i(0, 1);
  std::vector<double> w(n), spect(n);
  std::vector<cplx> sigma(n, cplx(0, g)), c(n);
  for (int k = 0; k < n; ++k) {
    w[k] = 0.1 * k;
    spect[k] = (f / (e0 * e0 - w[k] * w[k] - i * damping * w[k])).imag();
  }
  testing::internal::CaptureStdout();
  tarvik::kkconv(spect, w, sigma, n, c);
  testing::internal::GetCapturedStdout();
  double worst_abs = 0, worst_rel = 0;
  for (int k = 0; k < n; ++k) {
    if (w[k] < 1 || w[k] > 25) continue;  // away from the ends of the range
    const cplx z(w[k], g);
    const cplx want = f / (e0 * e0 - z * z - i * damping * z);
    worst_abs = std::max(worst_abs, std::abs(c[k] - want));
    worst_rel = std::max(worst_rel, std::abs(c[k] - want) / std::abs(want));
  }
  // Seen: 1.03e-3 (at the resonance) and 1.43e-3 (at 25 eV).
  EXPECT_LT(worst_abs, 1.2e-3);
  EXPECT_LT(worst_rel, 1.6e-3);
}

}  // namespace
