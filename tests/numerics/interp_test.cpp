#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "numerics/polint.h"
#include "numerics/terp.h"
#include "tests/common/stops.h"

namespace {

using cplx = std::complex<double>;
using core::Span1;
using testing_support::stops;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Locat, BisectionTable) {
  std::vector<double> xx = {1, 2, 3};
  struct Case {
    double x0;
    int want;
  } cases[] = {{0.5, 0}, {1, 1}, {1.5, 1}, {2, 2}, {3, 3}, {5, 3}, {kNaN, 3}};
  for (const auto& c : cases) EXPECT_EQ(numerics::locat(c.x0, 3, xx), c.want) << c.x0;
  EXPECT_EQ(numerics::locat(1.0, 0, Span1<const double>()), 0);
}

TEST(Locat, SinglePrecisionTableIsWidenedNotTheKey) {
  // 0.1f is slightly above the double 0.1: comparing in double puts 0.1 below it.
  std::vector<float> xx = {0.1f, 0.2f};
  EXPECT_EQ(numerics::locat1(0.1, 2, xx), 0);
  EXPECT_EQ(numerics::locat1(static_cast<double>(0.1f), 2, xx), 1);
  EXPECT_EQ(numerics::locat1(kNaN, 2, xx), 2);
}

// A table of INT_MAX points, in a sparse mapping of which only the few
// pages the search reads are touched (all zeros): one past the last point
// is beyond an int, and a key above every entry must still find the last.
TEST(Locat, ATableOfIntMaxPoints) {
  constexpr int n = std::numeric_limits<int>::max();
  const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(float);
  void* const map = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) GTEST_SKIP() << "no sparse mapping of 8 GiB here: " << std::strerror(errno);
  const Span1<const float> xx(static_cast<const float*>(map), n);
  EXPECT_EQ(numerics::locat1(1.0, n, xx), n);
  EXPECT_EQ(numerics::locat1(-1.0, n, xx), 0);
  ::munmap(map, bytes);
}

TEST(Terp, LinearInsideAndBeyondTheEnds) {
  std::vector<double> x = {0, 1, 2}, y = {0, 10, 20};
  struct Case {
    double x0, want;
  } cases[] = {{1.5, 15}, {-1, -10}, {3, 30}, {1, 10}, {0, 0}, {2, 20}};
  for (const auto& c : cases) {
    double y0 = -999;
    numerics::terp(x, y, 3, 1, c.x0, y0);
    EXPECT_EQ(y0, c.want) << c.x0;
  }
}

TEST(Terp, DegreeZeroTakesTheClampedPoint) {
  std::vector<double> x = {0, 1, 2}, y = {5, 6, 7};
  double y0 = 0;
  numerics::terp(x, y, 3, 0, -3, y0);
  EXPECT_EQ(y0, 5);
  numerics::terp(x, y, 3, 0, 1.7, y0);
  EXPECT_EQ(y0, 6);
  numerics::terp(x, y, 3, 0, 9, y0);
  EXPECT_EQ(y0, 7);
}

// The cubic window: which four points are used, compared bit for bit with
// polint on the expected window (data that no cubic fits, so windows differ).
TEST(Terp, CubicWindowAndItsClampsAtTheEnds) {
  std::vector<double> x(10), y(10);
  for (int i = 0; i < 10; ++i) {
    x[i] = i + 1 + 0.1 * i * i;
    y[i] = std::sqrt(3.0 + i) * (i % 3 == 0 ? -1 : 1);
  }
  Span1<const double> xs(x), ys(y);
  struct Case {
    double x0;
    int first;
  } cases[] = {{(x[4] + x[5]) / 2, 4}, {x[4], 4}, {(x[1] + x[2]) / 2, 1}, {x[0] - 5, 1},
               {x[7], 7},              {x[9] + 3, 7}, {(x[6] + x[7]) / 2, 6}};
  for (const auto& c : cases) {
    double got = 0, want = 0, dy = 0;
    numerics::terp(xs, ys, 10, 3, c.x0, got);
    numerics::polint(xs.sub(c.first, 4), ys.sub(c.first, 4), 4, c.x0, want, dy);
    EXPECT_EQ(got, want) << "x0 = " << c.x0;
    if (std::find(x.begin(), x.end(), c.x0) != x.end()) continue;  // every window through it agrees
    double other = 0;
    int neighbour = c.first == 7 ? 6 : c.first + 1;
    numerics::polint(xs.sub(neighbour, 4), ys.sub(neighbour, 4), 4, c.x0, other, dy);
    EXPECT_NE(got, other) << "x0 = " << c.x0;
  }
}

TEST(Polint, ReproducesACubicAlsoOutsideItsPoints) {
  auto f = [](double t) { return ((2 * t - 1) * t + 3) * t - 1; };
  std::vector<double> xa = {0.5, 1, 2.5, 4}, ya;
  for (double t : xa) ya.push_back(f(t));
  for (double x0 : {-1.0, 0.5, 1.7, 3.2, 6.0}) {
    double y0 = 0, dy = 0;
    numerics::polint(xa, ya, 4, x0, y0, dy);
    EXPECT_NEAR(y0, f(x0), 1e-12 * (1 + std::abs(f(x0)))) << x0;
  }
}

TEST(Polint, TieGoesToTheFirstNearestPoint) {
  // Starting from ya(1) the last correction is +5, from ya(2) it would be -5.
  std::vector<double> xa = {0, 1}, ya = {0, 10};
  double y0 = 0, dy = 0;
  numerics::polint(xa, ya, 2, 0.5, y0, dy);
  EXPECT_EQ(y0, 5);
  EXPECT_EQ(dy, 5);
  numerics::polint(xa, ya, 2, 0.75, y0, dy);  // nearer to xa(2)
  EXPECT_EQ(dy, -2.5);
}

TEST(Polint, OnePointLeavesTheErrorEstimate) {
  std::vector<double> xa = {2}, ya = {7};
  double y0 = 0, dy = 42;
  numerics::polint(xa, ya, 1, 9, y0, dy);
  EXPECT_EQ(y0, 7);
  EXPECT_EQ(dy, 42);
}

TEST(Polinc, EachPartIsTheRealTableauBitForBit) {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(-3, 3);
  for (int trial = 0; trial < 200; ++trial) {
    int n = 1 + trial % 4;
    std::vector<double> xa(n), re(n), im(n);
    std::vector<cplx> ya(n);
    for (int i = 0; i < n; ++i) {
      xa[i] = i + 0.5 * u(gen);
      re[i] = u(gen);
      im[i] = u(gen);
      ya[i] = {re[i], im[i]};
    }
    double x0 = 2 * u(gen), yr = 0, yi = 0, dr = 0, di = 0;
    cplx y0, dy;
    numerics::polinc(xa, ya, n, x0, y0, dy);
    numerics::polint(xa, re, n, x0, yr, dr);
    numerics::polint(xa, im, n, x0, yi, di);
    ASSERT_EQ(y0.real(), yr);
    ASSERT_EQ(y0.imag(), yi);
  }
}

TEST(Terpc, CubicThroughComplexPoints) {
  auto f = [](double t) { return cplx(1, -2) * t * t * t + cplx(0.5, 3) * t - cplx(0, 1); };
  std::vector<double> x = {0, 1, 2, 3, 4, 5};
  std::vector<cplx> y;
  for (double t : x) y.push_back(f(t));
  for (double x0 : {-0.7, 2.5, 7.0}) {
    cplx y0;
    numerics::terpc(x, y, 6, 3, x0, y0);
    EXPECT_LT(std::abs(y0 - f(x0)), 1e-11 * (1 + std::abs(f(x0)))) << x0;
  }
}

TEST(Terp1, LinearWithSinglePrecisionDifferences) {
  std::vector<float> x = {0, 1, 3}, y = {1, 2, 8};
  double y0 = 0;
  numerics::terp1(x, y, 3, 2, y0);
  EXPECT_EQ(y0, 5);
  numerics::terp1(x, y, 3, -1, y0);  // from the first interval
  EXPECT_EQ(y0, 0);
  numerics::terp1(x, y, 3, 4, y0);  // from the last
  EXPECT_EQ(y0, 11);
  // The ordinate difference is taken in single precision: 1e-8f - 1 rounds
  // to -1, so the second table value itself comes out as 0.
  std::vector<float> x2 = {0, 1}, y2 = {1, 1e-8f};
  numerics::terp1(x2, y2, 2, 1, y0);
  EXPECT_EQ(y0, 0);
}

// Replaces standard input of the (child) process by a pipe holding `text`.
void feed_stdin(const char* text) {
  int p[2];
  if (::pipe(p) != 0) std::abort();
  size_t len = std::strlen(text);
  if (::write(p[1], text, len) != static_cast<ssize_t>(len)) std::abort();
  ::close(p[1]);
  if (::dup2(p[0], 0) < 0) std::abort();
  ::close(p[0]);
}

// Two equal abscissae both in use, x0 equal to neither.
void polint_on_equal_abscissae() {
  std::vector<double> xa = {1, 2, 2, 3}, ya = {1, 4, 5, 9};
  double y0 = 0, dy = 0;
  numerics::polint(xa, ya, 4, 0.5, y0, dy);
  // Only reached when resumed: the zero divisor poisons the result.
  std::exit(std::isfinite(y0) ? 3 : 0);
}

// The pause's lines on standard error. Its answer comes from the real
// standard input, so these cases run in a child process.
constexpr const char* kPause = "PAUSE failure in polint\nType go to resume the run; any other answer ends it.\n";

TEST(PolintDeathTest, PauseAnsweredGoResumes) {
  EXPECT_EXIT(
      {
        feed_stdin("go\n");
        polint_on_equal_abscissae();
      },
      ::testing::ExitedWithCode(0), ::testing::Eq(std::string(kPause) + "RESUMED\n"));
}

TEST(PolintDeathTest, PauseAnsweredOtherwiseOrAtEndOfInputStops) {
  for (const char* answer : {"stop\n", "GO\n", "go on\n", "\n", ""}) {
    EXPECT_EXIT(
        {
          feed_stdin(answer);
          polint_on_equal_abscissae();
        },
        ::testing::ExitedWithCode(1), ::testing::Eq(kPause))
        << "answer [" << answer << "]";
  }
}

TEST(Polinc, ComplexTwinStops) {
  std::vector<double> xa = {0, 1, 1};
  std::vector<cplx> ya = {1, 2, 3};
  cplx y0, dy;
  EXPECT_TRUE(stops([&] { numerics::polinc(xa, ya, 3, 5, y0, dy); }, 1, "STOP failure in polint\n"));
}

// In a real process: the interpolation's stop line on standard error, status 1.
TEST(Terp1DeathTest, EqualAbscissaeInTheClampedInterval) {
  std::vector<float> x = {1, 1, 2}, y = {0, 1, 2};
  double y0 = 0;
  EXPECT_EXIT(numerics::terp1(x, y, 3, 0.5, y0), ::testing::ExitedWithCode(1), ::testing::Eq("STOP TERP-1\n"));
}

TEST(Interp, CallsOutsideThePreconditionsStop) {
  std::vector<double> x = {0, 1, 2, 3, 4}, y = {0, 1, 2, 3, 4};
  std::vector<cplx> yc(5);
  std::vector<float> xf = {0, 1}, yf = {0, 1};
  double y0 = 0, dy = 0;
  cplx c0, cd;
  const struct {
    std::function<void()> call;
    const char* err;
  } cases[] = {
      {[&] { numerics::terp(x, y, 5, 4, 1.0, y0); }, " terp: degree           4 is outside 0 .. 3\n"},
      {[&] { numerics::terp(x, y, 5, -1, 1.0, y0); }, " terp: degree          -1 is outside 0 .. 3\n"},
      {[&] { numerics::terp(x, y, 3, 3, 1.0, y0); },
       " terp: table of           3 points is too short for degree           3\n"},
      {[&] { numerics::terpc(x, yc, 1, 1, 1.0, c0); },
       " terpc: table of           1 points is too short for degree           1\n"},
      {[&] { numerics::terp1(xf, yf, 1, 1.0, y0); }, " terp1: table of           1 points is too short (needs 2)\n"},
      {[&] { numerics::polint(x, y, 5, 1.0, y0, dy); }, " polint: number of points           5 is outside 1 .. 4\n"},
      {[&] { numerics::polinc(x, yc, 0, 1.0, c0, cd); }, " polinc: number of points           0 is outside 1 .. 4\n"},
  };
  for (const auto& c : cases) EXPECT_TRUE(stops(c.call, 1, c.err));
}

}  // namespace
