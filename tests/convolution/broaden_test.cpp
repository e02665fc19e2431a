// The broadening: the kernel against its closed form, the fallback rows,
// the lines it prints, its refusals, and the fast loop against the
// straightforward one.

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "convolution/conv.h"
#include "convolution/conv_detail.h"
#include "convolution/conv_support.h"
#include "tests/convolution/support.h"

namespace {

using conv_test::ConvTest;
using conv_test::fatal_block;
using conv_test::same_bits;
using conv_test::set_grid;
using conv_test::stdout_of;
using conv_test::stop_status;
using conv_test::table_record;

class BroadenTest : public ConvTest {
 protected:
  // The fast loop on every vector width and a few thread counts, then the
  // straightforward one: each must stop with `message` (status 1) after its
  // start line and leave the table as it was.
  void expect_refused_by_every_version(const conv::SpecData& start, const std::vector<double>& gam,
                                       const std::vector<double>& dele, const std::string& message);
};

// The normalised Lorentzian less its mirror, centred at c, half width g.
double kernel(double E, double c, double g, double eref) {
  const double norm = g / (std::atan(c / g) - std::atan((eref - c) / g));
  return norm * (1 / ((E - c) * (E - c) + g * g) - 1 / ((E - eref + c) * (E - eref + c) + g * g));
}

std::vector<double> uniform(int n, double first, double step) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(first + step * i);
  return v;
}

// A broadened table row i of spectrum j.
double result(const conv::SpecData& s, int i, int j) { return (*s.Data)(i, (*s.iY)(j)); }

void broaden(conv::SpecData& s, const std::vector<double>& gam, const std::vector<double>& dele,
             int nthreads = 0) {
  stdout_of([&] { conv::convolvespectrum(s, gam, dele, nthreads); });
}

// One grid point holds the spectrum: the result at every row is that
// point's kernel at the row's energy, weighted h inside the grid and h/2 at
// its ends. Where the widths interpolated at that point fall below 2h (the
// table's widths are 0 there), the kernel takes the width 2h.
TEST_F(BroadenTest, OnePointSpectrumGivesItsKernel) {
  const double h = 0.02;
  const int nint = 501;  // 0 .. 10
  const int k0 = 201;    // x = 4.0
  const double eref = 0.4;
  const double d = 0.05;
  for (const bool floored : {false, true}) {
    SCOPED_TRACE(floored ? "width floor" : "width 0.3");
    const std::vector<double> E = uniform(101, 0, 0.1);
    conv::SpecData s = table_record(E, {E, E}, eref);
    set_grid(s, nint, 0, h, [&](int j, int k) { return j == 1 ? (k == k0 ? 2.5 : 0) : (k == 1 ? 1.5 : 0); });
    std::vector<double> gam(E.size(), 0.3);
    if (floored) {
      for (std::size_t i = 0; i < E.size(); ++i)
        if (E[i] > 3.45 && E[i] < 4.55) gam[i] = 0;
    }
    const std::vector<double> dele(E.size(), d);
    broaden(s, gam, dele);
    const double g0 = floored ? 2 * h : 0.3;
    for (int i = 1; i <= 101; ++i) {
      const double Ei = E[static_cast<std::size_t>(i - 1)];
      if (gam[static_cast<std::size_t>(i - 1)] == 0) continue;  // a fallback row
      const double interior = h * 2.5 * kernel(Ei, (k0 - 1) * h + d, g0, eref);
      EXPECT_NEAR(result(s, i, 1), interior, 1e-12 * std::abs(interior) + 1e-15) << i;
      if (!floored) {
        const double end = h / 2 * 1.5 * kernel(Ei, 0 + d, 0.3, eref);
        EXPECT_NEAR(result(s, i, 2), end, 1e-12 * std::abs(end) + 1e-15) << i;
      }
    }
  }
}

// Simpson's rule over equal steps (an even number of them).
double simpson(const std::vector<double>& y, double step) {
  double s = y.front() + y.back();
  for (std::size_t i = 1; i + 1 < y.size(); ++i) s += (i % 2 == 1 ? 4 : 2) * y[i];
  return s * step / 3;
}

// A one-point spectrum of value 1/h is broadened into the kernel itself,
// whose integral over the output energies from 0 to infinity is 1. The
// mirror makes the kernel fall off as E^-3, so 0 .. 200 holds all but about
// 3e-5 of it.
TEST_F(BroadenTest, KernelIntegratesToOne) {
  struct Case {
    double g, d, eref, x0;
  };
  for (const Case& c : {Case{0.5, 0.3, 1.0, 3.0}, Case{0.2, -0.5, 0.0, 1.0}}) {
    SCOPED_TRACE(testing::Message() << "g " << c.g << " d " << c.d << " ERef " << c.eref);
    const double h = 0.01;
    const double step = 0.02;
    const std::vector<double> E = uniform(10001, 0, step);
    conv::SpecData s = table_record(E, {E}, c.eref);
    const int k0 = static_cast<int>(std::lround(c.x0 / h)) + 1;
    set_grid(s, 1001, 0, h, [&](int, int k) { return k == k0 ? 1 / h : 0; });
    broaden(s, std::vector<double>(E.size(), c.g), std::vector<double>(E.size(), c.d));
    std::vector<double> K;
    for (int i = 1; i <= 10001; ++i) K.push_back(result(s, i, 1));
    EXPECT_NEAR(simpson(K, step), 1.0, 1e-4);
  }
}

// The broadening is linear in the spectrum, fallback rows included.
TEST_F(BroadenTest, LinearInTheSpectrum) {
  std::vector<double> E, a, b, mix, gam, dele;
  for (int i = 0; i < 120; ++i) {
    const double e = 0.05 * i + 0.002 * i * i;
    E.push_back(e);
    a.push_back(std::exp(-(e - 4) * (e - 4)));
    b.push_back(1 / (1 + e));
    mix.push_back(2 * a.back() - 0.5 * b.back());
    gam.push_back(i % 7 == 3 ? 0.0 : 0.1 + 0.05 * e);
    dele.push_back(0.2 - 0.03 * e);
  }
  conv::SpecData s = table_record(E, {a, b, mix}, 0.3);
  conv::InterpolateSpectrum(s, 0.25);
  broaden(s, gam, dele);
  for (int i = 1; i <= 120; ++i) {
    const double want = 2 * result(s, i, 1) - 0.5 * result(s, i, 2);
    EXPECT_NEAR(result(s, i, 3), want, 1e-12 * (1 + std::abs(want))) << i;
  }
}

// gam(i) = 2h exactly is broadened; just below, the row takes the spectrum
// at its shifted energy.
TEST_F(BroadenTest, WidthTwoHIsBroadenedJustBelowIsNot) {
  const std::vector<double> E = uniform(11, 0, 1);
  conv::SpecData s = table_record(E, {E});
  const double h = 0.25;  // 2h = 0.5 exactly
  set_grid(s, 41, 0, h, [](int, int k) { return 5 + 2 * (k - 1) * 0.25 + (k % 3); });
  conv::SpecData ref = s;
  std::vector<double> gam(11, 0.5);
  gam[5] = std::nextafter(0.5, 0.0);  // row 6
  const std::vector<double> dele(11, 0.1);
  broaden(s, gam, dele);
  stdout_of([&] { conv::detail::convolvespectrum_reference(ref, gam, dele); });
  // Row 6: energy 5, shifted to 4.9, between grid points 20 (4.75) and 21 (5.0).
  const double s20 = 5 + 2 * 4.75 + (20 % 3);
  const double s21 = 5 + 2 * 5.0 + (21 % 3);
  EXPECT_NEAR(result(s, 6, 1), s20 + (4.9 - 4.75) / h * (s21 - s20), 1e-12);
  for (int i : {5, 7}) {
    EXPECT_TRUE(same_bits(result(s, i, 1), result(ref, i, 1))) << i;
    const double Es = E[static_cast<std::size_t>(i - 1)] - 0.1;
    const int k = static_cast<int>(Es / h) + 1;
    const double lo = 5 + 2 * (k - 1) * h + (k % 3);
    const double hi = 5 + 2 * k * h + ((k + 1) % 3);
    EXPECT_GT(std::abs(result(s, i, 1) - (lo + (Es - (k - 1) * h) / h * (hi - lo))), 1e-3) << i;
  }
}

// Rows too narrow to broaden: below the grid the entry value of row 1 (also
// after row 1 has been rewritten), at x_1 exactly the grid's first value,
// inside the grid linear interpolation, above it linear extrapolation from
// the last two grid points.
TEST_F(BroadenTest, FallbackRows) {
  const std::vector<double> E = {1, 2, 3, 4, 5, 6};
  conv::SpecData s = table_record(E, {{70, 71, 72, 73, 74, 75}});
  const double h = 0.5;
  const auto S = [](double x) { return x * x + 100; };
  set_grid(s, 9, 1, h, [&](int, int k) { return S(1 + (k - 1) * h); });  // x = 1 .. 5
  const std::vector<double> gam(6, 0);
  const std::vector<double> dele = {-1.0, 1.0, 2.5, 0.25, -0.5, 5.5};
  broaden(s, gam, dele);
  EXPECT_EQ(result(s, 1, 1), S(2.0));  // shifted to 2.0, a grid point
  EXPECT_EQ(result(s, 2, 1), S(1.0));  // to x_1 exactly
  EXPECT_EQ(result(s, 3, 1), 70);      // to 0.5, below the grid: row 1 as it was
  EXPECT_NEAR(result(s, 4, 1), S(3.5) + (3.75 - 3.5) / h * (S(4.0) - S(3.5)), 1e-12);
  EXPECT_NEAR(result(s, 5, 1), S(4.5) + (5.5 - 4.5) / h * (S(5.0) - S(4.5)), 1e-12);  // above
  EXPECT_EQ(result(s, 6, 1), 70);
}

// Lines every 100 rows of each spectrum, numbered through all of them; five
// columns each up to 99,999 points in all, as many as the count has above.
TEST_F(BroadenTest, StartAndProgressLines) {
  const std::vector<double> E = uniform(250, 0, 0.1);
  conv::SpecData s = table_record(E, {E, E});
  conv::InterpolateSpectrum(s, 0.5);
  std::vector<double> gam(250, 0.3);
  for (int i = 0; i < 250; i += 3) gam[static_cast<std::size_t>(i)] = 0;
  const std::vector<double> dele(250, 0.1);
  for (int nthreads : {1, 4}) {
    conv::SpecData t = s;
    EXPECT_EQ(stdout_of([&] { conv::convolvespectrum(t, gam, dele, nthreads); }),
              "Beginning convolution.\n"
              "   Point   100 of   500\n"
              "   Point   200 of   500\n"
              "   Point   350 of   500\n"
              "   Point   450 of   500\n")
        << nthreads << " threads";
  }

  const std::vector<double> Ewide = uniform(50000, 0, 1);
  conv::SpecData w = table_record(Ewide, {Ewide, Ewide, Ewide});
  set_grid(w, 2, 0, 1, [](int, int) { return 0.0; });
  const std::vector<double> zeros(50000, 0.0);
  const std::string lines = stdout_of([&] { conv::convolvespectrum(w, zeros, zeros); });
  EXPECT_EQ(lines.substr(0, lines.find('\n', 30) + 1), "Beginning convolution.\n   Point    100 of 150000\n");
  EXPECT_NE(lines.find("   Point  99900 of 150000\n   Point 100000 of 150000\n"), std::string::npos);
  EXPECT_NE(lines.find("   Point 150000 of 150000\n"), std::string::npos);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1 + 1500);

  struct Case {
    std::int64_t point, total;
    const char* line;
  };
  for (const Case& c : {Case{99999, 99999, "   Point 99999 of 99999\n"}, Case{7, 100000, "   Point      7 of 100000\n"},
                        Case{1234567890, 9876543210, "   Point 1234567890 of 9876543210\n"}}) {
    EXPECT_EQ(stdout_of([&] { conv::support::progress_line(c.point, c.total); }), c.line);
  }
}

// ERef = 0, a grid starting at 0 and no shift: the first point's Lorentzian
// and its mirror coincide. Its integrand takes their limit, which is finite
// and lies between the values for a shift just above and just below.
TEST_F(BroadenTest, LorentzianOnItsMirrorTakesTheLimit) {
  const double h = 0.01;
  const double g = 0.2;
  const std::vector<double> E = uniform(41, 0, 0.05);
  std::vector<double> at[3];
  const double shifts[3] = {-1e-7, 0, 1e-7};
  for (int m = 0; m < 3; ++m) {
    conv::SpecData s = table_record(E, {E, E}, 0.0);
    set_grid(s, 201, 0, h, [](int j, int k) { return j == 1 ? (k == 1 ? 1.0 : 0.0) : 1 + 0.01 * k; });
    broaden(s, std::vector<double>(E.size(), g), std::vector<double>(E.size(), shifts[m]));
    for (int i = 1; i <= 41; ++i) {
      at[m].push_back(result(s, i, 1));
      ASSERT_TRUE(std::isfinite(result(s, i, 1))) << i;
      ASSERT_TRUE(std::isfinite(result(s, i, 2))) << i;
    }
  }
  for (int i = 1; i <= 41; ++i) {
    const double Ei = E[static_cast<std::size_t>(i - 1)];
    // h/2 * 2 (g^2 + c0^2) (E - c0) / ((E - c0)^2 + g^2)^2 with c0 = 0
    const double limit = h / 2 * 2 * g * g * Ei / ((Ei * Ei + g * g) * (Ei * Ei + g * g));
    const auto k = static_cast<std::size_t>(i - 1);
    EXPECT_NEAR(at[1][k], limit, 1e-12 * std::abs(limit) + 1e-300) << i;
    EXPECT_NEAR(at[0][k], limit, 1e-5 * std::abs(limit) + 1e-12) << i;
    EXPECT_NEAR(at[2][k], limit, 1e-5 * std::abs(limit) + 1e-12) << i;
  }
}

// A table that exercises every path: uneven energies, fallback rows of all
// three kinds, a width that is not a number, the first point on ERef/2.
conv::SpecData mixed_record(std::vector<double>& gam, std::vector<double>& dele) {
  std::vector<double> E, a, b, c;
  for (int i = 0; i < 203; ++i) {
    const double e = 0.04 * i + 0.0003 * i * i;
    E.push_back(e);
    a.push_back(std::exp(-(e - 3) * (e - 3) / 0.5) + 0.1 * std::sin(7 * e));
    b.push_back(e < 5 ? 0.2 * e : 1.0);
    c.push_back(std::cos(e));
    gam.push_back(i % 11 == 4 ? 0.001 : 0.05 + 0.03 * e);
    dele.push_back(i == 0 ? 0.0 : 0.1 * std::sin(e));
  }
  gam[57] = std::numeric_limits<double>::quiet_NaN();
  dele[20] = 3.0;   // with gam[20] below the floor: shifted below the grid
  gam[20] = 0;
  dele[200] = -2;   // above the grid
  gam[200] = 0;
  conv::SpecData s = table_record(E, {a, b, c}, 0.0);
  conv::InterpolateSpectrum(s, 0.08);
  return s;
}

void expect_same_table(const conv::SpecData& x, const conv::SpecData& y) {
  ASSERT_EQ(x.Data->rows(), y.Data->rows());
  ASSERT_EQ(x.Data->cols(), y.Data->cols());
  for (int j = 1; j <= x.Data->cols(); ++j) {
    for (int i = 1; i <= x.Data->rows(); ++i) {
      ASSERT_TRUE(same_bits((*x.Data)(i, j), (*y.Data)(i, j)))
          << "row " << i << " column " << j << ": " << (*x.Data)(i, j) << " vs " << (*y.Data)(i, j);
    }
  }
}

// The fast loop gives the bits of the straightforward one, whatever the
// vector width and the number of threads; its lines are the same too.
TEST_F(BroadenTest, FastMatchesStraightforwardBitForBit) {
  std::vector<double> gam, dele;
  const conv::SpecData start = mixed_record(gam, dele);
  conv::SpecData ref = start;
  const std::string ref_lines =
      stdout_of([&] { conv::detail::convolvespectrum_reference(ref, gam, dele); });
  for (int j = 1; j <= 3; ++j) {
    for (int i = 1; i <= ref.npoints; ++i) ASSERT_TRUE(std::isfinite(result(ref, i, j))) << i << "," << j;
  }
  using conv::detail::Simd;
  for (Simd simd : core::simd_versions()) {
    if (!core::simd_supported(simd)) continue;
    for (int nthreads : {1, 3, 0}) {
      SCOPED_TRACE(testing::Message() << core::simd_name(simd) << ", " << nthreads << " threads");
      conv::SpecData fast = start;
      const std::string lines = stdout_of([&] { conv::detail::convolve(fast, gam, dele, nthreads, simd); });
      EXPECT_EQ(lines, ref_lines);
      expect_same_table(fast, ref);
    }
  }
  conv::SpecData fast = start;
  broaden(fast, gam, dele);
  expect_same_table(fast, ref);
}

struct Refusal {
  const char* what;
  std::string message;
};

TEST_F(BroadenTest, UntestedPreconditionsAreFatalBeforeAnyWork) {
  const std::vector<double> E = uniform(5, 0, 1);
  const std::vector<double> wide(5, 1.0);
  const std::vector<Refusal> cases = {
      {"one grid point", "Error: The fine grid needs at least 2 points; SpecDat%nint = 1 in subroutine convolvespectrum."},
      {"short gam",
       "Error: gam holds 4 values, fewer than the SpecDat%npoints = 5 table rows in subroutine convolvespectrum."},
      {"short dele",
       "Error: dele holds 3 values, fewer than the SpecDat%npoints = 5 table rows in subroutine convolvespectrum."},
      {"energy column among the spectra",
       "Error: The energy column ix = 1 is also the spectrum column iY(1) in subroutine convolvespectrum."},
      {"one row to broaden",
       "Error: Broadening a row needs at least 2 table rows; SpecDat%npoints = 1 in subroutine convolvespectrum."},
      // Values of a record its caller filled that would spread into the
      // results: the energies and row 1 of the spectra in Data, the grid,
      // ERef.
      {"energy not a number",
       "Error: SpecDat%Data(3, 1) = NaN is not a finite number in subroutine convolvespectrum."},
      {"row-1 spectrum infinite",
       "Error: SpecDat%Data(1, 3) = Infinity is not a finite number in subroutine convolvespectrum."},
      {"grid value not a number",
       "Error: SpecDat%DataInt(4, 2) = NaN is not a finite number in subroutine convolvespectrum."},
      {"ERef infinite", "Error: SpecDat%ERef = -Infinity is not a finite number in subroutine convolvespectrum."},
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    conv::SpecData s = table_record(E, {E, E});
    set_grid(s, 11, 0, 0.4, [](int, int k) { return 1.0 * k; });
    std::vector<double> gam = wide, dele = wide;
    const std::string what = c.what;
    if (what == "one grid point") set_grid(s, 1, 0, 0.4, [](int, int) { return 1.0; });
    if (what == "short gam") gam.resize(4);
    if (what == "short dele") dele.resize(3);
    if (what == "energy column among the spectra") (*s.iY)(1) = 1;
    if (what == "one row to broaden") s.npoints = 1;
    if (what == "energy not a number") (*s.Data)(3, 1) = nan;
    if (what == "row-1 spectrum infinite") (*s.Data)(1, 3) = inf;
    if (what == "grid value not a number") (*s.DataInt)(4, 2) = nan;
    if (what == "ERef infinite") s.ERef = -inf;
    const conv::SpecData before = s;
    const std::string lines = stdout_of([&] {
      EXPECT_EQ(stop_status([&] { conv::convolvespectrum(s, gam, dele); }), 1);
    });
    EXPECT_EQ(lines, "");
    EXPECT_EQ(out.text(), fatal_block(c.message));
    expect_same_table(s, before);
  }
  // One row is fine as long as it is not broadened.
  fresh();
  conv::SpecData s = table_record({2.0}, {{7.0}});
  set_grid(s, 3, 0, 1, [](int, int k) { return 10.0 * k; });
  broaden(s, std::vector<double>{0.5}, std::vector<double>{0.5});
  EXPECT_EQ(result(s, 1, 1), 25);
  EXPECT_EQ(out.text(), "");
}

void BroadenTest::expect_refused_by_every_version(const conv::SpecData& start, const std::vector<double>& gam,
                                                  const std::vector<double>& dele, const std::string& message) {
  const auto expect_refused = [&](const std::function<void(conv::SpecData&)>& run) {
    fresh();
    conv::SpecData s = start;
    const std::string lines = stdout_of([&] { EXPECT_EQ(stop_status([&] { run(s); }), 1); });
    EXPECT_EQ(lines, "Beginning convolution.\n");
    EXPECT_EQ(out.text(), fatal_block(message));
    expect_same_table(s, start);
  };
  using conv::detail::Simd;
  for (Simd simd : core::simd_versions()) {
    if (!core::simd_supported(simd)) continue;
    for (int nthreads : {1, 2, 0}) {
      SCOPED_TRACE(testing::Message() << core::simd_name(simd) << ", " << nthreads << " threads");
      expect_refused([&](conv::SpecData& s) { conv::detail::convolve(s, gam, dele, nthreads, simd); });
    }
  }
  SCOPED_TRACE("straightforward loop");
  expect_refused([&](conv::SpecData& s) { conv::detail::convolvespectrum_reference(s, gam, dele); });
}

const std::string kTooLarge = ": the table's values are too large for the arithmetic in subroutine convolvespectrum.";

// Spectra of 1e308 broadened with the half width 0.1 and ERef = 0. Row 1
// (E = 0) lies on ERef/2 with the first grid point: there the integrand
// is the limit 2 S (g^2 + c0^2) (E - c0) / ((E - c0)^2 + g^2)^2, whose 2 S
// overflows, and infinity times the offset 0 is NaN. (Every other row
// overflows too: at the grid point on its energy the integrand is
// S g / (2 atan(E/g)) (1/g^2 - 1/(4E^2 + g^2)), 3.4e308 for E = 1.)
TEST_F(BroadenTest, ResultsTooLargeForTheArithmeticAreRefusedBeforeTheTableChanges) {
  conv::SpecData s = table_record({0, 1, 2}, {{1e308, 1e308, 1e308}, {1e308, 1e308, 1e308}}, 0.0);
  conv::InterpolateSpectrum(s, 0.05);
  expect_refused_by_every_version(s, {0.1, 0.1, 0.1}, {0, 0, 0},
                                  "Error: The broadened value of row 1, column 2 of the table is NaN" + kTooLarge);
  // Without the point on ERef/2 (ERef = -1), row 1 overflows to infinity.
  s.ERef = -1;
  expect_refused_by_every_version(s, {0.1, 0.1, 0.1}, {0, 0, 0},
                                  "Error: The broadened value of row 1, column 2 of the table is Infinity" + kTooLarge);
}

// Which value is named when several are not finite: the first row, and in
// it the first column of the table, whatever the order of the spectra and
// the threads. Rows too narrow to broaden on the grid points x = 0 .. 5
// take the straight line from their point to the next; a step from 1e308
// to -1e308 overflows, and the line's value at its start is then NaN.
TEST_F(BroadenTest, TheFirstValueNotFiniteRowByRowIsNamed) {
  struct Case {
    const char* what;
    std::vector<int> iY;                    // the columns of spectra 1 .. 3 (the largest last)
    std::vector<std::vector<double>> grid;  // per spectrum, at x = 0 .. 5
    std::string message;
  };
  const double big = 1e308;
  const std::vector<double> fine = {1, 1, 1, 1, 1, 1};
  const std::vector<Case> cases = {
      {"row 3 of column 2, row 2 of column 3", {2, 3, 4},
       {{1, 1, big, -big, 1, 1}, {1, big, -big, 1, 1, 1}, fine},
       "Error: The broadened value of row 2, column 3 of the table is NaN" + kTooLarge},
      {"row 2 of columns 3 and 2, spectrum 1 in column 3", {3, 2, 4},
       {{1, big, -big, 1, 1, 1}, {1, big, -big, 1, 1, 1}, fine},
       "Error: The broadened value of row 2, column 2 of the table is NaN" + kTooLarge},
  };
  const std::vector<double> E = uniform(6, 0, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    conv::SpecData s = table_record(E, {E, E, E});
    for (int j = 1; j <= 3; ++j) (*s.iY)(j) = c.iY[static_cast<std::size_t>(j - 1)];
    set_grid(s, 6, 0, 1, [&](int j, int k) {
      return c.grid[static_cast<std::size_t>(j - 1)][static_cast<std::size_t>(k - 1)];
    });
    expect_refused_by_every_version(s, std::vector<double>(6, 0.0), std::vector<double>(6, 0.0), c.message);
  }
}

// Values the pass does not read are the caller's: the spectrum columns of
// Data below row 1 (only rewritten), and ERef when no row is broadened.
TEST_F(BroadenTest, ValuesThePassDoesNotReadAreNotJudged) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  conv::SpecData s = table_record(uniform(5, 0, 1), {{1, nan, nan, 4, 5}}, nan);
  set_grid(s, 11, 0, 0.4, [](int, int k) { return 1.0 * k; });
  broaden(s, std::vector<double>(5, 0.0), std::vector<double>(5, 0.0));
  for (int i = 1; i <= 5; ++i) EXPECT_DOUBLE_EQ(result(s, i, 1), 1 + 2.5 * (i - 1)) << i;
  EXPECT_EQ(out.text(), "");
}

TEST_F(BroadenTest, NoSpectraOrNoRowsOnlyStart) {
  const std::vector<double> E = uniform(4, 0, 1);
  conv::SpecData none = table_record(E, {});
  set_grid(none, 5, 0, 1, [](int, int) { return 0.0; });
  conv::SpecData empty = table_record(E, {E});
  empty.npoints = 0;
  set_grid(empty, 5, 0, 1, [](int, int) { return 3.0; });
  for (conv::SpecData* s : {&none, &empty}) {
    const conv::SpecData before = *s;
    EXPECT_EQ(stdout_of([&] { conv::convolvespectrum(*s, E, E); }), "Beginning convolution.\n");
    expect_same_table(*s, before);
  }
}

}  // namespace
