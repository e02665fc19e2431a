/*
 * Table search by bisection, and interpolation that picks a window of points around x0 with that
 * search, then hands it to polint, polinc or a straight line.
 */
#include "numerics/terp.h"

#include <algorithm>
#include <cstdint>

#include "core/stop.h"
#include "numerics/fail.h"
#include "numerics/polint.h"

namespace numerics {

namespace {

template <class X>
int bisect(double x0, int n, core::Span1<const X> xx) {
  // In 64 bits: n + 1 does not fit an int for a table of INT_MAX points.
  std::int64_t jl = 0;
  // Indices 0 and n + 1 stand for minus and plus infinity and are never read; the loop keeps
  // xx(jl) <= x0 < xx(ju) while narrowing.
  std::int64_t ju = static_cast<std::int64_t>(n) + 1;
  while (ju - jl > 1) {
    const std::int64_t jm = jl + (ju - jl) / 2;
    // A NaN x0 never compares greater, so jl climbs to n. Example: xx = 1, 2, 3 and x0 = 2.5: jm =
    // 2 sets jl = 2, jm = 3 sets ju = 3, result 2.
    if (static_cast<double>(xx(static_cast<int>(jm))) > x0) {
      ju = jm;
    } else {
      jl = jm;
    }
  }
  return static_cast<int>(jl);
}

void check_window(const char* who, int n, int m) {
  if (m < 0 || m > 3) bad_call({who, ": degree", m, "is outside 0 .. 3"});
  if (n < m + 1) bad_call({who, ": table of", n, "points is too short for degree", m});
}

// First point of the m + 1 point window around x0.
int window_start(core::Span1<const double> x, int n, int m, double x0) {
  // Centres the window on x0, then clamps it; e.g. n = 10, m = 3, x0 past x(10): locat gives 10, k
  // = 9, clamped to 7, window 7 .. 10. check_window ensures n - m >= 1, so the clamps never cross.
  int k = locat(x0, n, x) - m / 2;
  k = std::max(k, 1);
  k = std::min(k, n - m);
  return k;
}

}  // namespace

int locat(double x0, int n, core::Span1<const double> xx) { return bisect(x0, n, xx); }

int locat1(double x0, int n, core::Span1<const float> xx) { return bisect(x0, n, xx); }

void terp(core::Span1<const double> x, core::Span1<const double> y, int n, int m, double x0,
          double& y0) {
  check_window("terp", n, m);
  int k = window_start(x, n, m, x0);
  double dy = 0;
  polint(x.sub(k, m + 1), y.sub(k, m + 1), m + 1, x0, y0, dy);
}

void terpc(core::Span1<const double> x, core::Span1<const std::complex<double>> y, int n, int m,
           double x0, std::complex<double>& y0) {
  check_window("terpc", n, m);
  int k = window_start(x, n, m, x0);
  std::complex<double> dy = 0;
  polinc(x.sub(k, m + 1), y.sub(k, m + 1), m + 1, x0, y0, dy);
}

void terp1(core::Span1<const float> x, core::Span1<const float> y, int n, double x0, double& y0) {
  if (n < 2) bad_call({"terp1: table of", n, "points is too short (needs 2)"});
  int i = locat1(x0, n, x);
  // Clamped so that an x0 outside the table extrapolates along the first or last interval.
  i = std::max(i, 1);
  i = std::min(i, n - 1);
  float dx = x(i + 1) - x(i);
  if (dx == 0.0f) {
    core::stop_err("STOP TERP-1");
  }
  double dyt = static_cast<double>(y(i + 1) - y(i));
  y0 = dyt * (x0 - static_cast<double>(x(i))) / static_cast<double>(dx) +
       static_cast<double>(y(i));
}

}  // namespace numerics
