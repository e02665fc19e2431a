// Inside of the fast transform kernel, open to tests and benchmarks so that
// every vector width can be run on a machine that has several.
#pragma once

#include <cstddef>

#include "core/simd.h"
#include "driver/kkconv.h"

namespace tarvik::kkfast {

using core::Simd;

// kksums_fast with the vector version chosen by the caller (kksums_fast
// takes core::simd_widest()); `simd` must be supported.
void sums(core::Span1<const double> omega, int n, const FineGrid& grid, core::Span1<cplx> S,
          int nthreads, Simd simd);

// The output energies one call of block_sums takes with `simd`.
int block_size(Simd simd);

// The loop that sums runs for each block of output energies, over the
// intervals between grid points first .. ngrid - 1 (0-based; sums takes the
// whole grid, from 0): the energies w[0 .. block_size(simd) - 1], the
// grid's three arrays (sigmaint: real and imaginary parts interleaved), the
// sums into sre and sim. A part of a grid too large to allocate can be run
// on its own, in a sparse mapping.
void block_sums(Simd simd, const double* w, const double* omegaint, const double* spectint, const double* sigmaint,
                std::ptrdiff_t first, std::ptrdiff_t ngrid, double domega, double* sre, double* sim);

}  // namespace tarvik::kkfast
