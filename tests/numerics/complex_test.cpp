/*
 * Checks the complex routines against exact expectations. rdiv is compared bit for bit with
 * reference quotients read from a text fixture of hexadecimal bit patterns. ipow is pinned to a
 * fixed order of products and checked against its polar form.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <string>

#include "numerics/complex.h"
#include "../common/scratch.h"

namespace {

using cplx = std::complex<double>;

// Reads the hexadecimal digits as the raw bits of an IEEE double, for example "3ff0000000000000"
// gives 1.0. If from_chars parses nothing, b keeps 0 and the result is +0.0.
double from_bits(const std::string& hex) {
  std::uint64_t b = 0;
  std::from_chars(hex.data(), hex.data() + hex.size(), b, 16);
  return std::bit_cast<double>(b);
}

// Bits of r / z as gfortran -O2 gives them for a real over a complex, for
// signed zeros, tiny, huge and infinite values and random ones
// (fixtures/quotient/make_fixture.py).
TEST(Quotient, SameBitsAsTheCompiledQuotientFixture) {
  std::ifstream f(testing_support::fixtures_dir() + "/quotient/quotients.txt");
  ASSERT_TRUE(f) << "missing fixture";
  std::string r, zr, zi, qr, qi;
  int cases = 0;
  // Each case is five tokens: r, the two parts of z, and the two parts of the quotient. Reading
  // ends at end of file or at the first unreadable token.
  while (f >> r >> zr >> zi >> qr >> qi) {
    ++cases;
    const cplx got = numerics::rdiv(from_bits(r), cplx(from_bits(zr), from_bits(zi)));
    const double want[2] = {from_bits(qr), from_bits(qi)};
    const double part[2] = {got.real(), got.imag()};
    for (int k = 0; k < 2; ++k) {
      // Any NaN passes, since NaN sign and payload bits need not match. Every other part must
      // match to the bit, so -0.0 and +0.0 count as different.
      if (std::isnan(want[k])) {
        EXPECT_TRUE(std::isnan(part[k])) << r << " " << zr << " " << zi;
      } else {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(part[k]), std::bit_cast<std::uint64_t>(want[k]))
            << r << " " << zr << " " << zi << " part " << k;
      }
    }
  }
  // Keeps a truncated or empty fixture from passing with few or no comparisons.
  EXPECT_GT(cases, 800);
}

TEST(IntegerPower, RepeatedSquaringOrder) {
  const cplx z(0.7, -1.3);
  EXPECT_EQ(numerics::ipow(z, 1), z);
  EXPECT_EQ(numerics::ipow(z, 2), z * z);
  EXPECT_EQ(numerics::ipow(z, 3), (z * z) * z);
  EXPECT_EQ(numerics::ipow(z, 4), (z * z) * (z * z));
  // Power 6 is the cube squared, not z*z*z*z*z*z, so these equalities fix exactly which products
  // ipow forms.
  EXPECT_EQ(numerics::ipow(z, 6), ((z * z) * z) * ((z * z) * z));
  // The value, against the polar form.
  const cplx p = std::polar(std::pow(std::abs(z), 12), 12 * std::arg(z));
  // A relative error of 1e-14 against r^12 e^(12i arg z) checks the value without fixing its
  // rounding.
  EXPECT_NEAR(std::abs(numerics::ipow(z, 12) - p) / std::abs(p), 0, 1e-14);
}

}  // namespace
