// numerics/complex.h, constants.h, polint.h, terp.h, trap.h, xlogx.h.
#include <cmath>
#include <complex>
#include <vector>

#include "core/onebased.h"
#include "entrypoints.h"
#include "numerics/complex.h"
#include "numerics/constants.h"
#include "numerics/polint.h"
#include "numerics/terp.h"
#include "numerics/trap.h"
#include "numerics/xlogx.h"

namespace entrypoints {

namespace {
bool near(double a, double b) { return std::abs(a - b) < 1e-12; }
}  // namespace

// These checks compare exactly: (1+i)/(2i) is 0.5-0.5i, 2/i is -2i and i squared is -1.
void numerics_calls() {
  using numerics::cplx;
  check(numerics::cdiv(cplx(1, 1), cplx(0, 2)) == cplx(0.5, -0.5), "cdiv");
  check(numerics::rdiv(2.0, cplx(0, 1)) == cplx(0, -2), "rdiv");
  check(numerics::ipow(cplx(0, 1), 2) == cplx(-1, 0), "ipow");
  check(numerics::kPi > 3.14 && numerics::kHalfPi * 2 == numerics::kPi && numerics::kPiSingle != numerics::kPi &&
            numerics::kTwoPiSingle > 6 && numerics::kHartreeEV > 27 && numerics::kBohrAngstrom < 1 &&
            numerics::kFineStructure < 0.01,
        "constants");

  // y is x squared at 1 to 4, so a polynomial through 3 of these points gives 6.25 at 2.5, within
  // near's 1e-12.
  const std::vector<double> x = {1, 2, 3, 4}, y = {1, 4, 9, 16};
  const core::Span1<const double> xs(x), ys(y);
  double y0 = 0, dy = 0;
  numerics::polint(xs, ys, 3, 2.5, y0, dy);
  check(near(y0, 6.25), "polint");
  const std::vector<std::complex<double>> yc = {{1, 1}, {4, 4}, {9, 9}, {16, 16}};
  std::complex<double> c0, dc;
  numerics::polinc(xs, core::Span1<const std::complex<double>>(yc), 3, 2.5, c0, dc);
  check(near(c0.real(), 6.25) && near(c0.imag(), 6.25), "polinc");
  // locat gives the one-based index of the lower point of the interval holding 2.5, here 2; locat1
  // at 3.5 gives 3.
  check(numerics::locat(2.5, 4, xs) == 2, "locat");
  const std::vector<float> xf = {1, 2, 3, 4}, yf = {2, 4, 6, 8};
  check(numerics::locat1(3.5, 4, core::Span1<const float>(xf)) == 3, "locat1");
  // terp is checked against the straight line from (2,4) to (3,9), 6.5 at 2.5; terp1 between (2,4)
  // and (3,6) gives 5.
  numerics::terp(xs, ys, 4, 1, 2.5, y0);
  check(y0 == 6.5, "terp");
  numerics::terpc(xs, core::Span1<const std::complex<double>>(yc), 4, 1, 2.5, c0);
  check(c0 == std::complex<double>(6.5, 6.5), "terpc");
  numerics::terp1(core::Span1<const float>(xf), core::Span1<const float>(yf), 4, 2.5, y0);
  check(y0 == 5, "terp1");
  // The trapezoids over 1 to 4 sum to 2.5 + 6.5 + 12.5 = 21.5.
  double sum = 0;
  numerics::trap(xs, ys, 4, sum);
  check(sum == 21.5, "trap");
  check(numerics::xlogx(0.0) == std::complex<double>(0, 0), "xlogx");
}

}  // namespace entrypoints
