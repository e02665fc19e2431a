// Inside of the fast transform kernel, open to tests and benchmarks so that
// every vector width can be run on a machine that has several.
#pragma once

#include "core/simd.h"
#include "driver/kkconv.h"

namespace tarvik::kkfast {

using core::Simd;

// kksums_fast with the vector version chosen by the caller (kksums_fast
// takes core::simd_widest()); `simd` must be supported.
void sums(core::Span1<const double> omega, int n, const FineGrid& grid, core::Span1<cplx> S,
          int nthreads, Simd simd);

}  // namespace tarvik::kkfast
