// Reference values of the broadened-pole integrands: the band integral they
// stand for, by tanh-sinh quadrature over the pole energy y, split where a
// logarithm's argument changes sign. For real x, k, E:
//   value = (1 / (x M)) * integral of y rho(y) G(y) dy over the band,
//   rho(y) = (g^2 - (y - w)^2)^2, band [w - g, w + g] when w > g, else
//   [0, w + g], M = integral of y^2 rho(y) over the band.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace bandref {

using cplx = std::complex<double>;

enum class Kernel { cut, particle, hole };  // bpr1, bpr2, bpr3

// ln(X + i0) when `above`, ln(X - i0) otherwise, for real X.
inline cplx ln_side(double X, bool above) {
  const double im = X < 0 ? (above ? std::numbers::pi : -std::numbers::pi) : 0.0;
  return {std::log(std::abs(X)), im};
}

struct Point {
  double x, k, E, w, g;
  bool switched;  // E' = k^2 in place of E (E still enters at the Fermi surface)
};

struct Band {
  Kernel kernel;
  Point p;

  double ep() const { return p.switched ? p.k * p.k : p.E; }
  double kp() const { return (p.k + p.x) * (p.k + p.x); }
  double km() const { return (p.k - p.x) * (p.k - p.x); }

  // Particle-side denominators (pole energy subtracted) just above the real
  // axis, hole-side ones (added) just below.
  cplx G(double y) const {
    const double e = ep();
    switch (kernel) {
      case Kernel::particle:
        return ln_side(e - kp() - y, true) - ln_side(e - km() - y, true);
      case Kernel::hole:
        return ln_side(e - kp() + y, false) - ln_side(e - km() + y, false);
      case Kernel::cut:
        return ln_side(e - kp() - y, true) - ln_side(p.E - 1 - y, true) -
               ln_side(e - km() + y, false) + ln_side(p.E - 1 + y, false);
    }
    return {};
  }

  std::vector<double> sign_changes() const {
    const double e = ep();
    switch (kernel) {
      case Kernel::particle: return {e - kp(), e - km()};
      case Kernel::hole: return {kp() - e, km() - e};
      case Kernel::cut: return {e - kp(), p.E - 1, km() - e, 1 - p.E};
    }
    return {};
  }

  cplx f(double y) const {
    const double r = p.g * p.g - (y - p.w) * (y - p.w);
    return y * (r * r) * G(y);
  }
};

// Integral of b.f over [a, c], tanh-sinh rule of step h; the nodes are
// placed by their distance from the nearer end, so a logarithmic end point
// is approached closely.
inline cplx tanh_sinh(const Band& b, double a, double c, double h) {
  const double pi = std::numbers::pi;
  const double half = (c - a) / 2;
  cplx sum = pi / 2 * b.f(a + half);
  for (int j = 1;; ++j) {
    const double t = j * h;
    const double u = pi / 2 * std::sinh(t);
    const double ch = std::cosh(u);
    const double wt = pi / 2 * std::cosh(t) / (ch * ch);
    if (wt * half < 1e-300) break;
    const double d = half * 2 / (std::exp(2 * u) + 1);
    if (a + d > a) sum += wt * b.f(a + d);
    if (c - d < c) sum += wt * b.f(c - d);
  }
  return sum * h * half;
}

inline cplx band_integral(const Band& b, double h = 1.0 / 64) {
  const double w = b.p.w, g = b.p.g;
  const double lo = w - g > 0 ? w - g : 0.0, hi = w + g;
  std::vector<double> cuts = {lo, hi};
  for (double q : b.sign_changes())
    if (q > lo && q < hi) cuts.push_back(q);
  std::sort(cuts.begin(), cuts.end());
  cplx s = 0;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) s += tanh_sinh(b, cuts[i], cuts[i + 1], h);
  const double m = w - g > 0 ? 16.0 / 105 * std::pow(g, 5) * (7 * w * w + g * g)
                             : 1.0 / 105 * std::pow(g + w, 5) * (8 * g * g - 5 * g * w + w * w);
  return s / (b.p.x * m);
}

}  // namespace bandref
