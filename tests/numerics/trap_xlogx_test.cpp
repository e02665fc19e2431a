/*
 * Checks trap's weighted sum over unequally spaced points and its stop when given fewer than two
 * points. Also checks xlogx, which takes its logarithm at 1e-10 for smaller positive x and gives
 * NaN for any negative x.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "numerics/trap.h"
#include "numerics/xlogx.h"
#include "tests/common/stops.h"

namespace {

TEST(Trap, WeightsEachOrdinateByItsNeighbours) {
  struct Case {
    std::vector<double> x, y;
    // Worked case {-1,0,0.5,2},{1,-1,4,2}: (1-1)/2*1 + (-1+4)/2*0.5 + (4+2)/2*1.5 = 0 + 0.75 + 4.5
    // = 5.25.
    double want;
  } cases[] = {
      {{0, 1, 3}, {2, 2, 2}, 6},
      {{0, 1}, {0, 1}, 0.5},
      {{0, 1, 3}, {0, 1, 3}, 4.5},  // unequal spacing
      {{-1, 0, 0.5, 2}, {1, -1, 4, 2}, 5.25},
  };
  for (const auto& c : cases) {
    // Starts at -1, which no case expects, so a sum that is never written shows up as a failure.
    double sum = -1;
    numerics::trap(c.x, c.y, static_cast<int>(c.x.size()), sum);
    EXPECT_EQ(sum, c.want);
  }
}

TEST(Trap, NeedsTwoPoints) {
  std::vector<double> x = {1}, y = {1};
  double sum = 0;
  EXPECT_TRUE(testing_support::stops([&] { numerics::trap(x, y, 1, sum); }, 1,
                                     " trap: table of           1 points is too short (needs 2)\n"));
}

TEST(Xlogx, FloorNearZeroAndNaNForNegatives) {
  EXPECT_EQ(numerics::xlogx(1), std::complex<double>(0, 0));
  EXPECT_DOUBLE_EQ(numerics::xlogx(std::numbers::e).real(), std::numbers::e);
  // Below the floor the factor stays x but the logarithm is taken at 1e-10, so 1e-12 gives
  // 1e-12*log(1e-10).
  EXPECT_EQ(numerics::xlogx(1e-12).real(), 1e-12 * std::log(1e-10));
  EXPECT_EQ(numerics::xlogx(1e-10).real(), 1e-10 * std::log(1e-10));
  EXPECT_EQ(numerics::xlogx(0), std::complex<double>(0, 0));
  EXPECT_EQ(numerics::xlogx(2).real(), 2 * std::log(2.0));
  // -1e-11 lies above -1e-10 yet still gives NaN, so the floor applies only to positive x. The
  // imaginary part stays 0.
  for (double x : {-1.0, -1e-11}) {
    auto v = numerics::xlogx(x);
    EXPECT_TRUE(std::isnan(v.real())) << x;
    EXPECT_EQ(v.imag(), 0) << x;
  }
}

}  // namespace
