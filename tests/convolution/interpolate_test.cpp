// The fine grid under the spectrum table.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "convolution/conv.h"
#include "datafile/m_errormod.h"
#include "tests/common/address_space.h"
#include "tests/common/program.h"
#include "tests/common/child.h"
#include "tests/convolution/support.h"

namespace {

using conv_test::ConvTest;
using conv_test::fatal_block;
using conv_test::stop_status;
using conv_test::table_record;

using InterpolateTest = ConvTest;

// Two spectra that are straight lines in the energy, so that the grid
// values can be checked against the lines themselves.
double line1(double e) { return 3 * e + 1; }
double line2(double e) { return 2 - e; }

conv::SpecData lines_record(const std::vector<double>& energies) {
  std::vector<double> s1, s2;
  for (double e : energies) {
    s1.push_back(line1(e));
    s2.push_back(line2(e));
  }
  return table_record(energies, {s1, s2});
}

struct GridCase {
  std::vector<double> energies;
  double dEmax;
  double h;
  int nint;
  double last;  // the last grid energy
};

TEST_F(InterpolateTest, StepCountAndValuesOfTheGrid) {
  const std::vector<GridCase> cases = {
      {{0, 0.5, 1.0, 1.5, 2.0}, 1, 0.1, 21, 2.0},
      {{0, 0.5, 1.0, 1.5, 2.0}, 0.2, 0.04, 51, 2.0},
      // A spacing below 0.001 gives way to dEmax.
      {{0, 0.0005, 1, 2}, 0.3, 0.06, 34, 1.98},
      {{0, 1, 2}, 0.0005, 0.0001, 20001, 2.0},
      // Equal neighbours: a smallest spacing of 0.
      {{0, 1, 1, 2}, 0.5, 0.1, 21, 2.0},
      // The floor is the single-precision 0.001, a little above 0.001
      // itself: a spacing of exactly 0.001 lies below it.
      {{0, 0.001, 1}, 0.5, 0.1, 11, 1.0},
      {{0, 0.0011, 1}, 0.5, 0.00022, 4546, 4545 * 0.00022},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "dEmax " << c.dEmax << ", " << c.energies.size() << " rows, E(2) "
                                    << c.energies[1]);
    conv::SpecData s = lines_record(c.energies);
    conv::InterpolateSpectrum(s, c.dEmax);
    ASSERT_TRUE(s.DataInt.has_value());
    const datafile::Array2<double>& g = *s.DataInt;
    EXPECT_EQ(s.nint, c.nint);
    ASSERT_EQ(g.rows(), c.nint);
    ASSERT_EQ(g.cols(), 3);
    EXPECT_DOUBLE_EQ(g(2, 1) - g(1, 1), c.h);
    EXPECT_NEAR(g(c.nint, 1), c.last, 1e-12);
    // Row 1 is the table's row 1 exactly; every row lies on the lines.
    EXPECT_EQ(g(1, 1), c.energies[0]);
    EXPECT_EQ(g(1, 2), line1(c.energies[0]));
    EXPECT_EQ(g(1, 3), line2(c.energies[0]));
    for (int k = 1; k <= c.nint; ++k) {
      ASSERT_NEAR(g(k, 2), line1(g(k, 1)), 1e-12) << k;
      ASSERT_NEAR(g(k, 3), line2(g(k, 1)), 1e-12) << k;
    }
  }
  EXPECT_EQ(out.text(), "");
}

// Eight energies 0.0 .. 0.7 as decimal text: the 71st grid energy comes out
// just above 0.7, so the interpolation leaves row 71 to the fill, which is
// the spectrum at the last table energy.
TEST_F(InterpolateTest, RoundedLastEnergyAboveTheTableTakesTheLastValue) {
  conv::SpecData s = lines_record({0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7});
  conv::InterpolateSpectrum(s, 0.05);
  const datafile::Array2<double>& g = *s.DataInt;
  ASSERT_EQ(s.nint, 71);
  EXPECT_DOUBLE_EQ(g(2, 1), 0.01);
  EXPECT_EQ(g(71, 1), 0.7000000000000001);
  EXPECT_GT(g(71, 1), 0.7);
  EXPECT_EQ(g(71, 2), line1(0.7));
  EXPECT_EQ(g(71, 3), line2(0.7));
  EXPECT_NEAR(g(70, 2), line1(0.69), 1e-12);
}

struct Refused {
  std::vector<double> energies;
  double dEmax;
  std::string message;
  // When row > 0: Data(row, col) = value before the call.
  int row = 0;
  int col = 0;
  double value = 0;
};

TEST_F(InterpolateTest, TablesAndStepsItCannotUseAreFatal) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Refused> cases = {
      {{}, 0.1,
       "Error: The table of file table.dat holds no rows; the fine grid needs at least 2 (subroutine "
       "InterpolateSpectrum)."},
      {{1.0}, 0.1,
       "Error: The fine grid needs at least 2 table rows; file table.dat has 1 (subroutine InterpolateSpectrum)."},
      {{0, 1, 0.5}, 0.1,
       "Error: The energies of file table.dat do not increase from row 2 (0.10000000000000000E+01) to row 3 "
       "(0.50000000000000000E+00)."},
      // Values that are not finite numbers, first in row order; the record
      // was built without ReadSpectrum, so the message names the cell.
      {{0, nan, 1}, 0.1, "Error: SpecDat%Data(2, 1) = NaN is not a finite number in subroutine InterpolateSpectrum."},
      {{0, 1, 2}, 0.1,
       "Error: SpecDat%Data(2, 3) = -Infinity is not a finite number in subroutine InterpolateSpectrum.", 2, 3,
       -inf},
      {{0, 1, 2}, 0.1, "Error: SpecDat%Data(3, 2) = Infinity is not a finite number in subroutine InterpolateSpectrum.",
       3, 2, inf},
      {{0, 1, 1}, 0.1,
       "Error: The last two energies of file table.dat are equal (0.10000000000000000E+01): no straight line goes "
       "through them."},
      {{0, 1}, 0, "Error: dEmax = 0.00000000000000000E+00 passed to InterpolateSpectrum is not positive."},
      {{0, 1}, -0.5, "Error: dEmax = -0.50000000000000000E+00 passed to InterpolateSpectrum is not positive."},
      {{0, 1}, nan, "Error: dEmax = NaN passed to InterpolateSpectrum is not positive."},
      {{0, 1}, inf, "Error: dEmax = Infinity passed to InterpolateSpectrum is not finite."},
      {{0, 1e9}, 0.1,
       "Error: The fine grid of file table.dat would need more than 2147483646 points (step "
       "0.20000000000000000E-01)."},
      // Step 1 (exact): 2147483646 intervals, one point more than an int
      // loops over up to its last point and one past it.
      {{0, 2147483646}, 5,
       "Error: The fine grid of file table.dat would need more than 2147483646 points (step "
       "0.10000000000000000E+01)."},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.message);
    fresh();
    conv::SpecData s = lines_record(c.energies);
    if (c.row > 0) (*s.Data)(c.row, c.col) = c.value;
    EXPECT_EQ(stop_status([&] { conv::InterpolateSpectrum(s, c.dEmax); }), 1);
    EXPECT_EQ(out.text(), fatal_block(c.message));
    EXPECT_FALSE(s.DataInt.has_value());
  }
}

// In a child process, whose address space may be capped without touching
// the test's: the refusal ends a real run (status 1) with both lines. The
// child has room for 64 MiB more than it holds; such grids fit on some
// machines. Three numbers a point.
TEST(InterpolateMemory, AGridLargerThanTheMemoryLeftIsRefusedBeforeItIsMade) {
  if (testing_support::kEmulated) GTEST_SKIP() << testing_support::kNoAddressLimitUnderEmulator;
  struct Case {
    std::vector<double> energies;
    double dEmax;
    const char* grid;
  };
  const Case cases[] = {
      // The step 0.0625 (exact): 1.6e9 + 1 points, 38400000024 bytes, 36621.09 MiB.
      {{0, 1e8}, 0.3125, "1600000001 points needs 36622"},
      // The largest grid: the step 1, 2147483646 points, 51539607504 bytes, 49151.99998 MiB.
      {{0, 2147483645}, 5, "2147483646 points needs 49152"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grid);
    conv::SpecData s = lines_record(c.energies);
    const testing_support::ChildEnd end = testing_support::run_in_child([&] {
      m_errormod::reset_module_state();
      const testing_support::AddressSpaceLeft little(64 << 20);
      conv::InterpolateSpectrum(s, c.dEmax);
    });
    EXPECT_EQ(end.status, 1);
    const std::string head = conv_test::kStars + "\n" + conv_test::kStars +
                             "\n Error: Failed to allocate space for SpecDat%DataInt in subroutine InterpolateSpectrum.\n"
                             " The fine grid of " + c.grid + " MiB of memory; ";
    const std::string tail = " MiB are available.\n" + conv_test::kStars + "\n" + conv_test::kStars + "\n\n";
    ASSERT_TRUE(end.out.starts_with("\n" + head) && end.out.ends_with(tail)) << end.out;
    // What is left: at most the 64 MiB of room, however much the machine has.
    const std::string left = end.out.substr(1 + head.size(), end.out.size() - 1 - head.size() - tail.size());
    ASSERT_FALSE(left.empty());
    ASSERT_EQ(left.find_first_not_of("0123456789"), std::string::npos) << left;
    EXPECT_LE(std::stoll(left), 64);
  }
}

TEST_F(InterpolateTest, SecondCallStopsWithTheAllocationMessage) {
  conv::SpecData s = lines_record({0, 1, 2});
  conv::InterpolateSpectrum(s, 0.5);
  EXPECT_EQ(stop_status([&] { conv::InterpolateSpectrum(s, 0.5); }), 1);
  EXPECT_EQ(out.text(),
            fatal_block("Error: Failed to allocate space for SpecDat%DataInt in subroutine InterpolateSpectrum."));
}

}  // namespace
