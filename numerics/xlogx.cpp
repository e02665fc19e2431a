#include "numerics/xlogx.h"

#include <cmath>
#include <limits>

namespace numerics {

std::complex<double> xlogx(double x) {
  constexpr double floor = 1e-10;
  double re;
  if (std::abs(x) > floor) {
    re = x * std::log(x);
  } else if (0 <= x) {
    re = x * std::log(floor);
  } else {
    // Tiny negative values (and NaN) have no logarithm either.
    re = std::numeric_limits<double>::quiet_NaN();
  }
  return {re, 0.0};
}

}  // namespace numerics
