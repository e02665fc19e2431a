// The Kramers-Kronig transform with self-energy.
#pragma once

#include <complex>
#include <vector>

#include "core/onebased.h"

namespace tarvik {

using cplx = std::complex<double>;

// The narrowest width, the step and the number of points of each half of
// the fine grid, judged before anything is allocated: a grid too large to
// count, or larger than the memory available (core::available_memory), stops the
// run with an ERROR line on standard output (status 1).
struct FineGridSize {
  double gammamin = 0;
  double domega = 0;
  int nhalf = 0;
};
FineGridSize fine_grid_size(core::Span1<const double> omega, core::Span1<const cplx> sigma, int n);

// The fine uniform grid of transition energies and the values on it: its
// size (gammamin, domega, nhalf) and three arrays. Element j (1-based) of
// each array belongs to energy (j - 1) * domega; the grid holds 2 * nhalf
// points (none when nhalf <= 0).
struct FineGrid : FineGridSize {
  core::Array1<double> omegaint;
  core::Array1<double> spectint;
  core::Array1<cplx> sigmaint;
};

// The progress line "Point i of n" (free-form).
void progress_line(int i, int n);

// cspect(i) = dielectric function less one at omega(i), i = 1 .. n.
// Prints a progress line before each point whose index is a multiple of 100.
// When omega(1) is above 0 by more than a step of the fine grid, says on
// standard error, before the sums, the least and greatest spectrum that
// the extrapolation below omega(1) puts on the grid's points there.
// Runs on `nthreads` threads (0: all cores); the results are the same bits
// on any number.
void kkconv(core::Span1<const double> spect, core::Span1<const double> omega,
            core::Span1<const cplx> sigma, int n, core::Span1<cplx> cspect, int nthreads = 0);

// The sums of the transform (before the final -conj/pi), the straightforward
// loop kept as the reference for faster kernels: S(i) for i = 1 .. n.
// Prints the progress lines.
void kksums_reference(core::Span1<const double> omega, int n, const FineGrid& grid,
                      core::Span1<cplx> S);

// Same sums, bit for bit, on `nthreads` threads (0: the machine's cores).
void kksums_fast(core::Span1<const double> omega, int n, const FineGrid& grid,
                 core::Span1<cplx> S, int nthreads = 0);

// The narrowest width, the step and the fine grid with the spectrum and the
// self-energy on it, as kkconv uses them, sized by fine_grid_size. The interpolated half runs from
// zero energy to omega(n). A grid too large to count or to allocate stops
// the run with an ERROR line on standard output (status 1).
// The points are filled on `nthreads` threads (0: all cores), the same bits
// on any number.
FineGrid make_fine_grid(core::Span1<const double> spect, core::Span1<const double> omega,
                        core::Span1<const cplx> sigma, int n, int nthreads = 0);

}  // namespace tarvik
