// Inside of the fast transform kernel, open to tests and benchmarks so that
// every vector width can be run on a machine that has several.
#pragma once

#include "core/simd.h"
#include "driver/kkconv.h"

namespace tarvik::kkfast {

using core::Simd;

// How the grid is walked: `group` blocks of output energies take each
// stretch of `tile` grid points in turn (0: the kernel's choice). The sums
// are the same bits whatever the choice.
struct Tiling {
  int tile = 0;
  int group = 0;
};

// kksums_fast with the vector version chosen by the caller (kksums_fast
// takes core::simd_widest()); `simd` must be supported.
void sums(core::Span1<const double> omega, int n, const FineGrid& grid, core::Span1<cplx> S,
          int nthreads, Simd simd, Tiling tiling = {});

}  // namespace tarvik::kkfast
