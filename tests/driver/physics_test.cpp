// What the transform's result means physically, checked against closed
// forms and integrals worked out here, apart from the transform: a
// constant self-energy gives the spectrum's dielectric function at a
// complex frequency; the f-sum of the broadened spectrum over the data is
// that of the formula's own Lorentzians; a Drude metal comes out as far
// off as the README says.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

#include "driver/kkconv.h"

namespace {

using tarvik::cplx;
const double kPi = std::acos(-1.0);

// The transform's eps (1 + its result) on its own energies.
std::vector<cplx> transform(const std::vector<double>& omega, const std::vector<double>& spect,
                            const std::vector<cplx>& sigma) {
  const int n = static_cast<int>(omega.size());
  core::Array1<cplx> c(n);
  tarvik::kkconv(spect, omega, sigma, n, c.view());
  std::vector<cplx> eps;
  for (int i = 1; i <= n; ++i) eps.push_back(1.0 + c(i));
  return eps;
}

std::vector<double> energies(double step, int count, int first = 0) {
  std::vector<double> e;
  for (int k = first; k < first + count; ++k) e.push_back(step * k);
  return e;
}

int index_of(const std::vector<double>& omega, double e) {
  int best = 0;
  for (int i = 1; i < static_cast<int>(omega.size()); ++i)
    if (std::abs(omega[i] - e) < std::abs(omega[best] - e)) best = i;
  return best;
}

// A Lorentz oscillator, eps = 1 + f / (E0^2 - z^2 - i G z), analytic above
// the real axis.
struct Lorentz {
  double e0 = 3, f = 20, g = 0.5;
  cplx eps(cplx z) const { return 1.0 + f / (e0 * e0 - z * z - cplx(0, g) * z); }
  double eps2(double e) const { return eps(cplx(e, 0)).imag(); }
  // int_0^inf eps2(u) / (u - w) du, Im w != 0, in closed form: eps2 is
  // (g(u) - conj g(u)) / 2i with g = -f / ((u - p1)(u - p2)), and each
  // part splits into simple fractions whose logarithms are taken at u = 0
  // (their sum vanishes at infinity).
  cplx half_line(cplx w) const {
    const double a = std::sqrt(e0 * e0 - g * g / 4);
    const cplx p1(a, -g / 2), p2(-a, -g / 2);
    auto part = [&](cplx q1, cplx q2) {
      const cplx k1 = 1.0 / ((q1 - q2) * (q1 - w)), k2 = 1.0 / ((q2 - q1) * (q2 - w)),
                 kw = 1.0 / ((w - q1) * (w - q2));
      // int_0^inf du / ((u - q1)(u - q2)(u - w))
      return -(k1 * std::log(-q1) + k2 * std::log(-q2) + kw * std::log(-w));
    };
    return (-f * part(p1, p2) + f * part(std::conj(p1), std::conj(p2))) / cplx(0, 2);
  }
  // The formula with a constant Sigma = delta + i gamma over the whole
  // spectrum, from 0 to infinity.
  cplx with_constant_sigma(double w, double delta, double gamma) const {
    return 1.0 + (half_line(cplx(w - delta, gamma)) + half_line(cplx(-w - delta, -gamma))) / kPi;
  }
};

// For a constant Sigma = delta + i gamma the result is the dielectric
// function of the spectrum shifted up by delta, at w + i gamma; for delta
// = 0, eps(w + i gamma) itself. The data end at 40 eV, where the
// oscillator's eps2 is 1.6e-4: what the formula's tail adds there and the
// oscillator's own tail lacks is about 5e-6, and the cubics through points
// 0.02 eV apart miss the peak at 3 eV by up to 4e-5 in eps; the width and
// the shift move eps by 0.1 to 10.
TEST(Physics, AConstantSelfEnergyGivesTheSpectrumAtAComplexFrequency) {
  const Lorentz osc;
  // The closed form of the half-line integrals, first against the
  // whole-line one that eps(w + i gamma) is for delta = 0.
  for (double w : {0.0, 2.0, 3.0, 7.5})
    EXPECT_LT(std::abs(osc.with_constant_sigma(w, 0, 0.1) - osc.eps(cplx(w, 0.1))), 1e-12) << w;

  const std::vector<double> omega = energies(0.02, 2001);  // 0 to 40 eV
  std::vector<double> spect;
  for (double e : omega) spect.push_back(osc.eps2(e));
  struct Case {
    double delta, gamma;
  } cases[] = {{0, 0.1}, {0.3, 0.1}, {-0.2, 0.05}};
  for (const Case& c : cases) {
    const std::vector<cplx> eps = transform(omega, spect, std::vector<cplx>(omega.size(), cplx(c.delta, c.gamma)));
    for (double w : {0.0, 1.0, 2.5, 3.0, 3.5, 5.0, 10.0, 20.0}) {
      SCOPED_TRACE(testing::Message() << "Sigma " << c.delta << " + " << c.gamma << "i, at " << w << " eV");
      const cplx got = eps[index_of(omega, w)];
      EXPECT_LT(std::abs(got - osc.with_constant_sigma(w, c.delta, c.gamma)), 1e-4) << got;
      if (c.delta == 0) {
        EXPECT_LT(std::abs(got - osc.eps(cplx(w, c.gamma))), 1e-4) << got;
      }
    }
  }
}

// Gauss-Legendre, 8 points on each of `pieces` parts of [a, b].
double integral(const std::function<double(double)>& f, double a, double b, int pieces) {
  static const double x[] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267, 0.9602898564975363};
  static const double wt[] = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763};
  const double h = (b - a) / pieces;
  double s = 0;
  for (int k = 0; k < pieces; ++k) {
    const double mid = a + (k + 0.5) * h;
    for (int j = 0; j < 4; ++j) s += wt[j] * (f(mid - x[j] * h / 2) + f(mid + x[j] * h / 2));
  }
  return s * h / 2;
}

// The broadened spectrum is the sum of Lorentzians, ones at E + Re Sigma
// of half width Im Sigma less their mirror images at -(E + Re Sigma), each
// of weight eps2(E) dE; the outputs end at the last energy W, so their
// f-sum there is int eps2(E) P(E) dE with P the first moment of one
// Lorentzian pair over 0 to W, in closed form, and eps2 and Sigma as the
// formula has them: from the data to W, then eps2 as 1/E^2 to 2W, Sigma
// held. Over 0 to infinity P would be E + Re Sigma: the f-sum of eps2
// plus int Re Sigma eps2 dE.
TEST(Physics, ThePartialFSumOfTheBroadenedSpectrumIsThatOfItsLorentzians) {
  const Lorentz osc;
  const double top = 20;
  const std::vector<double> omega = energies(0.01, 2001);  // 0 to 20 eV
  auto sigma_at = [&](double e) { return cplx(0.2 + 0.02 * std::min(e, top), 0.1 + 0.01 * std::min(e, top)); };
  auto eps2_at = [&](double e) { return e <= top ? osc.eps2(e) : osc.eps2(top) * (top / e) * (top / e); };
  std::vector<double> spect;
  std::vector<cplx> sigma;
  for (double e : omega) {
    spect.push_back(osc.eps2(e));
    sigma.push_back(sigma_at(e));
  }
  const std::vector<cplx> eps = transform(omega, spect, sigma);
  double got = 0;
  for (std::size_t i = 0; i + 1 < omega.size(); ++i)
    got += (omega[i + 1] - omega[i]) * (omega[i] * eps[i].imag() + omega[i + 1] * eps[i + 1].imag()) / 2;

  auto moment = [&](double e) {  // int_0^top w [L(w - c) - L(w + c)] dw
    const double c = e + sigma_at(e).real(), g = sigma_at(e).imag();
    return g / (2 * kPi) * std::log(((top - c) * (top - c) + g * g) / ((top + c) * (top + c) + g * g)) +
           c / kPi * (std::atan((top - c) / g) + std::atan((top + c) / g));
  };
  const double want = integral([&](double e) { return eps2_at(e) * moment(e); }, 0, 2 * top, 4000);
  EXPECT_NEAR(got / want, 1, 2e-5) << got << " against " << want;

  // Not the f-sum of the input over the same range: the shift adds to it.
  const double input = integral([&](double e) { return e * osc.eps2(e); }, 0, top, 4000);
  const double shift = integral([&](double e) { return sigma_at(e).real() * osc.eps2(e); }, 0, top, 4000);
  EXPECT_GT(got / input - 1, 0.5 * shift / input);
}

// A Drude metal, as the README gives it: eps2 = wp^2 G / (w (w^2 + G^2)),
// wp = 9 eV, G = 0.2 eV, every 0.01 eV to 30 eV, width 0.1 eV, written
// three ways at 0 eV. Against the exact eps_D(w + 0.1i), eps1 at 0.01 eV
// is 3.6 % to 4.2 % low and the reflectivity at 9 eV 0.494 to 0.502
// against 0.550; eps1 at 0 eV stays positive, as eps_D(0.1i) = 2701 is.
TEST(Physics, ADrudeMetalIsAsFarOffAsTheReadmeSays) {
  const double wp = 9, g = 0.2, gamma = 0.1;
  auto drude = [&](cplx z) { return 1.0 - wp * wp / (z * (z + cplx(0, g))); };
  auto reflectivity = [](cplx e) {
    const cplx n = std::sqrt(e);
    return std::norm((n - 1.0) / (n + 1.0));
  };
  EXPECT_NEAR(drude(cplx(0, gamma)).real(), 2701, 0.5);
  const double exact1 = drude(cplx(0.01, gamma)).real(), exact9 = reflectivity(drude(cplx(9, gamma)));
  EXPECT_NEAR(exact9, 0.550, 5e-4);

  const std::vector<double> metal = energies(0.01, 3000, 1);
  std::vector<double> d2;
  for (double e : metal) d2.push_back(drude(cplx(e, 0)).imag());
  struct Way {
    const char* what;
    std::vector<double> omega, spect;
    double off, r9;  // as the README rounds them: percent, and R
  };
  std::vector<double> with_zero = metal, zero_eps2 = d2, first_eps2 = d2;
  with_zero.insert(with_zero.begin(), 0.0);
  zero_eps2.insert(zero_eps2.begin(), 0.0);
  first_eps2.insert(first_eps2.begin(), d2.front());
  const Way ways[] = {
      {"0 eV written with eps2 = 0", with_zero, zero_eps2, -4.2, 0.494},
      {"0 eV written with the eps2 of 0.01 eV", with_zero, first_eps2, -3.9, 0.498},
      {"from 0.01 eV, extrapolated below", metal, d2, -3.6, 0.502},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.what);
    const std::vector<cplx> eps = transform(w.omega, w.spect, std::vector<cplx>(w.omega.size(), cplx(0, gamma)));
    const double off = 100 * (eps[index_of(w.omega, 0.01)].real() / exact1 - 1);
    EXPECT_NEAR(off, w.off, 0.05);
    EXPECT_NEAR(reflectivity(eps[index_of(w.omega, 9)]), w.r9, 5e-4);
    EXPECT_GT(eps[0].real(), 0);
  }
}

}  // namespace
