// x ln x with the logarithm kept finite near zero.
#pragma once

#include <complex>

namespace numerics {

// (x ln x, 0); for 0 <= x <= 1e-10 the logarithm is taken of 1e-10 (so 0 at
// x = 0). Negative x gives a real part that is not a number.
std::complex<double> xlogx(double x);

}  // namespace numerics
