#include "driver/kkconv.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <new>
#include <string>

#include "core/parallel.h"
#include "core/stop.h"
#include "core/text.h"
#include "driver/memory_need.h"
#include "ftext/format.h"
#include "numerics/complex_inline.h"
#include "numerics/constants.h"
#include "numerics/terp.h"

namespace tarvik {

namespace {

[[noreturn]] void grid_error(std::initializer_list<ftext::ListItem> items) {
  core::stop_out(ftext::list_line(items));
}

std::string number_text(double v) { return std::string(core::trimmed(ftext::edit_e(v, 16, 6))); }

// The three arrays of the fine grid take this many bytes per point.
constexpr std::uint64_t kGridPointBytes = sizeof(double) + sizeof(double) + sizeof(cplx);

// A grid that would not fit in the memory left is refused before it is
// allocated: an allocation that the kernel grants on credit could end with
// the process killed once the arrays are filled.
void check_grid_memory(int ngrid) {
  check_memory("The fine energy grid of " + ftext::edit_i(ngrid, 0) + " points",
               kGridPointBytes * static_cast<std::uint64_t>(ngrid));
}

// A spectrum that starts above 0 eV is extrapolated below its first
// energy by the cubic through its first four points, which can go far from
// any physical value; the transform goes on with it, as it always has, and
// standard error says what the fine grid holds there and how to avoid it.
void say_extrapolation(const FineGrid& g, core::Span1<const double> omega, int n) {
  if (n < 1 || !(omega(1) > g.domega)) return;
  double lo = 0, hi = 0;
  bool any = false;
  for (int j = 1; j <= g.nhalf && g.omegaint(j) < omega(1); ++j) {
    const double v = g.spectint(j);
    if (!any || v < lo) lo = v;
    if (!any || v > hi) hi = v;
    any = true;
  }
  if (!any) return;
  const std::string first = ftext::shortest(omega(1));
  // Energies in meV read as eV: a first energy of tens or hundreds and
  // steps of 1 or more, which an optical spectrum in eV hardly has.
  std::string unit;
  if (n >= 2 && omega(1) >= 10) {
    double step = omega(2) - omega(1);
    for (int i = 3; i <= n; ++i) step = std::min(step, omega(i) - omega(i - 1));
    if (step >= 1)
      unit = " The energies fit meV better than eV (the first is " + first + ", the steps at least " +
             ftext::shortest(step) + "): if they are in meV, divide them by 1000 in both files (and Sigma too, if it "
             "is in meV).";
  }
  core::err_line("eps2 starts at " + first +
                 " eV: below it the transform takes eps2 and the self-energy from the cubic through the first four "
                 "points, which gives eps2 from " + ftext::rounded(lo, 5) + " to " + ftext::rounded(hi, 5) +
                 " on the fine grid's points from 0 eV to below " + first +
                 " eV; to avoid it, start eps2 and SE.dat at 0 eV, or pad them down to 0 eV with values you trust "
                 "(0 where nothing absorbs)." + unit);
}

}  // namespace

FineGridSize fine_grid_size(core::Span1<const double> omega, core::Span1<const cplx> sigma, int n) {
  FineGridSize g;
  // The search starts at 1e30, not at infinity or the first width: when
  // every |Im sigma| is larger, the narrowest width is 1e30 itself, and the
  // grid of such an input is defined by it.
  g.gammamin = 1e30;
  for (int i = 1; i <= n; ++i) {
    if (std::abs(sigma(i).imag()) < g.gammamin) g.gammamin = std::abs(sigma(i).imag());
  }
  // The transform's own floor, half the inputs' 0.01: the program's widths
  // are raised to 0.01 when read and never meet it; it bounds the grid of
  // a caller that passes narrower ones (a width of 0 would ask for endless
  // points). The two floors differ on purpose: raising this one to 0.01
  // would change such a caller's grid and results.
  if (g.gammamin < 0.005) g.gammamin = 0.005;
  g.domega = g.gammamin / 20;

  // The interpolated half runs from zero energy up to the last input energy.
  const double count = n >= 1 ? std::floor(omega(n) / g.domega) + 1 : 0;
  if (!(count <= INT_MAX / 2)) {
    const std::string what = "ERROR: The fine energy grid from 0 to " +
                             number_text(n >= 1 ? omega(n) : 0) + " eV in steps of " +
                             number_text(g.domega) + " eV has too many points.";
    grid_error({what});
  }
  g.nhalf = count > 0 ? static_cast<int>(count) : 0;
  check_grid_memory(2 * g.nhalf);
  return g;
}

FineGrid make_fine_grid(core::Span1<const double> spect, core::Span1<const double> omega,
                        core::Span1<const cplx> sigma, int n, int nthreads) {
  FineGrid g;
  static_cast<FineGridSize&>(g) = fine_grid_size(omega, sigma, n);
  const int ngrid = 2 * g.nhalf;
  try {
    // Every element is written below before it is read.
    g.omegaint = core::Array1<double>(ngrid, core::uninitialized);
    g.spectint = core::Array1<double>(ngrid, core::uninitialized);
    g.sigmaint = core::Array1<cplx>(ngrid, core::uninitialized);
  } catch (const std::bad_alloc&) {
    grid_error({"ERROR: No memory for the fine energy grid of", ngrid, "points."});
  }

  // Each point depends only on the input and, above the data, on the last
  // point of the interpolated half: that point first, then all others in
  // chunks on all cores (which also spreads the first touch of the memory).
  const int nhalf = g.nhalf;
  auto point = [&](int j) {
    g.omegaint(j) = static_cast<double>(j - 1) * g.domega;
    if (j <= nhalf) {
      numerics::terp(omega, spect, n, 3, g.omegaint(j), g.spectint(j));
      numerics::terpc(omega, sigma, n, 3, g.omegaint(j), g.sigmaint(j));
    } else {
      // The spectrum falls off as 1/E^2 above the data; the self-energy holds.
      g.spectint(j) = (g.spectint(nhalf) * (g.omegaint(nhalf) * g.omegaint(nhalf))) /
                      (g.omegaint(j) * g.omegaint(j));
      g.sigmaint(j) = g.sigmaint(nhalf);
    }
    if (std::abs(g.sigmaint(j).imag()) < g.gammamin) g.sigmaint(j).imag(g.gammamin);
  };
  if (nhalf >= 1) point(nhalf);
  // The grid may hold up to INT_MAX - 1 points: no sum here goes past it.
  constexpr int kChunk = 1024;
  const int chunks = ngrid / kChunk + (ngrid % kChunk != 0 ? 1 : 0);
  core::run_points(1, chunks, nthreads, [](int) {}, [&](int c) {
    const int from = 1 + (c - 1) * kChunk;
    const int to = from + std::min(kChunk - 1, ngrid - from);
    for (int j = from; j <= to; ++j)
      if (j != nhalf) point(j);
  });
  return g;
}

void progress_line(int i, int n) { core::out_line(ftext::list_line({"Point ", i, " of ", n})); }

void kksums_reference(core::Span1<const double> omega, int n, const FineGrid& grid,
                      core::Span1<cplx> S) {
  const int ngrid = 2 * grid.nhalf;
  const double domega = grid.domega;
  auto resonant = [&](double w, int k) {
    return numerics::inlined::rdiv(grid.spectint(k), (w - grid.omegaint(k)) - grid.sigmaint(k));
  };
  auto antiresonant = [&](double w, int k) {
    return numerics::inlined::rdiv(grid.spectint(k), (w + grid.omegaint(k)) + std::conj(grid.sigmaint(k)));
  };
  for (int i = 1; i <= n; ++i) {
    if (i % 100 == 0) progress_line(i, n);
    const double w = omega(i);
    cplx s = 0;
    for (int j = 1; j <= ngrid - 1; ++j) {
      s = s + (0.5 * (resonant(w, j) + resonant(w, j + 1))) * domega;
      s = s - (0.5 * (antiresonant(w, j) + antiresonant(w, j + 1))) * domega;
    }
    S(i) = s;
  }
}

void kkconv(core::Span1<const double> spect, core::Span1<const double> omega,
            core::Span1<const cplx> sigma, int n, core::Span1<cplx> cspect, int nthreads) {
  const FineGrid grid = make_fine_grid(spect, omega, sigma, n, nthreads);
  say_extrapolation(grid, omega, n);
  kksums_fast(omega, n, grid, cspect, nthreads);
  for (int i = 1; i <= n; ++i) {
    // -conj(c) / pi
    const cplx c = cspect(i);
    cspect(i) = cplx((-c.real()) / numerics::kPi, c.imag() / numerics::kPi);
  }
}

}  // namespace tarvik
