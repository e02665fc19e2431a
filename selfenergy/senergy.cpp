#include "selfenergy/senergy.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/parallel.h"
#include "core/stop.h"
#include "datafile/m_errormod.h"
#include "ftext/format.h"
#include "numerics/complex.h"
#include "selfenergy/exchange.h"
#include "selfenergy/sigma1.h"

namespace selfenergy {

namespace {

constexpr double kFermiK = double(1.9191583f);  // (9 pi/4)^(1/3), single precision on purpose
constexpr double kManyPoleWidth = 0.01;         // Hartree
constexpr double kReference = 0.001;            // Hartree above the Fermi level
constexpr double kStep = 1.001;                 // relative energy step of the derivative

std::string num(long long v) { return ftext::edit_i(v, 0); }
std::string values(long long n) { return num(n) + (n == 1 ? " value" : " values"); }

[[noreturn]] void refuse_in(std::string_view who, const std::string& what) {
  m_errormod::fatal("Error in " + std::string(who) + ": " + what + ".");
}

[[noreturn]] void refuse(const std::string& what) { refuse_in("senergy", what); }

template <class T>
int count(const std::optional<core::Array1<T>>& a) {
  return a ? a->size() : 0;
}

template <class T>
void need(const std::optional<core::Array1<T>>& a, std::string_view name, int n, std::string_view count_name) {
  if (n <= 0 || count(a) >= n) return;
  const std::string want = std::string(count_name) + " = " + num(n);
  refuse(std::string(name) + (a ? " holds " + values(count(a)) + ", fewer than " + want
                                : " is not allocated, but must hold " + want + " values"));
}

void check_pole_arrays(std::string_view who, core::Span1<const double> wpscl, core::Span1<const double> gamma,
                       core::Span1<const double> ampfac, int npoles) {
  const std::string_view names[3] = {"wpscl", "gamma", "ampfac"};
  const core::Span1<const double> arrays[3] = {wpscl, gamma, ampfac};
  for (int a = 0; a < 3; ++a) {
    if (npoles > arrays[a].size()) {
      m_errormod::fatal("Error in " + std::string(who) + ": " + std::string(names[a]) + " holds " +
                        values(arrays[a].size()) + ", fewer than npoles = " + num(npoles) + ".");
    }
  }
}

// Refuses `what` = `v` when `reason` is not empty, in the words of `who`.
void judge(const std::string& what, double v, std::string_view reason, std::string_view who = "senergy") {
  if (!reason.empty()) refuse_in(who, what + " is " + ftext::shortest(v) + "; " + std::string(reason));
}

std::string at(std::string_view name, int i) { return std::string(name) + "(" + num(i) + ")"; }

// A model that cannot be evaluated is named before any work: otherwise it
// gives rows of NaN, or ends after all the work in the integrator's region
// overflow with no word of which value caused it.
void check_model(const SEData& se, bool lbroad) {
  judge("rs", se.rs, detail::rs_fault(se.rs));
  judge("egap", se.egap, detail::finite_fault(se.egap));
  for (int j = 1; j <= se.npoles; ++j) {
    judge(at("wpscl", j), (*se.wpscl)(j), detail::finite_fault((*se.wpscl)(j)));
    judge(at("gamma", j), (*se.gamma)(j), detail::width_fault((*se.gamma)(j), lbroad));
    judge(at("ampfac", j), (*se.ampfac)(j), detail::finite_fault((*se.ampfac)(j)));
  }
  // Only the real part is read. An infinite or NaN energy lies on no band;
  // it would end the run as if it lay below the bottom of the band.
  for (int i = 1; i <= se.ne; ++i) {
    const double e = (*se.egrid)(i).real();
    if (!std::isfinite(e)) judge("the real part of " + at("egrid", i), e, "a grid energy must be finite");
  }
}

core::Span1<const double> view(const std::optional<core::Array1<double>>& a) {
  return a ? a->view() : core::Span1<const double>();
}

}  // namespace

namespace detail {

void csigz_counted(const cplx& energy, double eshift, double rs, cplx& sigout, cplx& zout,
                   core::Span1<const double> wpscl, core::Span1<const double> gamma,
                   core::Span1<const double> ampfac, int npoles, int iflag, bool lbroad, double gap, long& calls) {
  sigout = 0.0;
  zout = 0.0;
  const double kf = kFermiK / rs;
  const double ef = kf * kf / 2.0;
  // A negative energy, -0.0 included, lies below the gap.
  const double s = std::signbit(energy.real()) ? -1.0 : 1.0;
  const double ek = ((energy.real() - eshift) + ef) + (s - 1.0) * (gap / 2.0);
  const cplx e1(ek, 0.0);
  const cplx k(std::sqrt(2.0 * ek), 0.0);
  const cplx e2 = cplx(kStep, 0.0) * e1;
  const cplx de = e2 - e1;

  cplx d = 0.0;
  for (int j = 1; j <= npoles; ++j) {
    const double gpole = lbroad ? gamma(j) : kManyPoleWidth;
    const cplx s1 = detail::sigma1_counted(k, e1, wpscl(j), gpole, ampfac(j), kf, ef, iflag, lbroad, gap, calls);
    const cplx s2 = detail::sigma1_counted(k, e2, wpscl(j), gpole, ampfac(j), kf, ef, 0, lbroad, gap, calls);
    d += numerics::cdiv(s2 - s1, de);
    sigout += s1;
  }
  // The exchange term does not depend on the energy at fixed momentum.
  sigout += hfexc(k, ef, kf);
  zout = numerics::rdiv(1.0, cplx(1.0, 0.0) - d);
}

}  // namespace detail

void csigz(const cplx& energy, double eshift, double rs, cplx& sigout, cplx& zout, core::Span1<const double> wpscl,
           core::Span1<const double> gamma, core::Span1<const double> ampfac, int npoles, int iflag, bool lbroad,
           double gap) {
  check_pole_arrays("csigz", wpscl, gamma, ampfac, npoles);
  // Without a density there is no Fermi sphere: the integrator would run out
  // of regions with no word of why.
  judge("rs", rs, detail::rs_fault(rs), "csigz");
  long calls = 0;
  detail::csigz_counted(energy, eshift, rs, sigout, zout, wpscl, gamma, ampfac, npoles, iflag, lbroad, gap, calls);
}

namespace detail {

void senergy_counted(SEData& sedata1, int RunMode, int nthreads, long& calls) {
  const int ne = sedata1.ne;
  const int npoles = sedata1.npoles;
  if (npoles > kMaxPoles) refuse("npoles = " + num(npoles) + " exceeds the limit of " + num(kMaxPoles) + " poles");
  need(sedata1.wpscl, "wpscl", npoles, "npoles");
  need(sedata1.gamma, "gamma", npoles, "npoles");
  need(sedata1.ampfac, "ampfac", npoles, "npoles");
  need(sedata1.egrid, "egrid", ne, "ne");
  need(sedata1.sigdat, "sigdat", ne, "ne");
  need(sedata1.zfac, "zfac", ne, "ne");
  const bool lbroad = RunMode == 1;
  check_model(sedata1, lbroad);

  const int iflag = sedata1.egap > 0.0 ? 0 : 1;
  const double rs = sedata1.rs;
  const double egap = sedata1.egap;
  const core::Span1<const double> wpscl = view(sedata1.wpscl);
  const core::Span1<const double> gamma = view(sedata1.gamma);
  const core::Span1<const double> ampfac = view(sedata1.ampfac);

  cplx ref;
  cplx zref;
  long ref_calls = 0;
  csigz_counted(cplx(kReference, 0.0), 0.0, rs, ref, zref, wpscl, gamma, ampfac, npoles, 1, lbroad, 0.0, ref_calls);

  core::out_line(ftext::EditFormat("(A)").line({"Beginning calculation of the self energy."}));
  if (ne < 1) {
    calls += ref_calls;
    return;
  }

  const ftext::EditFormat progress("(A9,i4,A4,i5)");
  const core::Span1<const cplx> egrid = std::as_const(*sedata1.egrid).view();
  const core::Span1<cplx> sigdat = sedata1.sigdat->view();
  const core::Span1<cplx> zfac = sedata1.zfac->view();
  std::atomic<long> total{0};
  auto announce = [&](int i) {
    if (i % 100 == 0) {
      core::out_line(progress.line({"   Point ", std::int64_t{i}, " of ", std::int64_t{ne}}));
    }
  };
  auto body = [&](int i) {
    cplx s;
    cplx z;
    long point_calls = 0;
    csigz_counted(egrid(i), 0.0, rs, s, z, wpscl, gamma, ampfac, npoles, iflag, lbroad, egap, point_calls);
    sigdat(i) = (s - ref) * z;
    zfac(i) = z;
    total += point_calls;
  };
  core::run_points(1, ne, nthreads, announce, body);
  calls += ref_calls + total;
}

}  // namespace detail

void senergy(SEData& sedata1, int RunMode, int nthreads) {
  long calls = 0;
  detail::senergy_counted(sedata1, RunMode, nthreads, calls);
}

}  // namespace selfenergy
