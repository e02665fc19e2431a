// Inside of the broadening, open to tests and benchmarks: the vector
// version can be chosen, and the straightforward loop that the fast one
// must match bit for bit is kept as their yardstick.
#pragma once

#include "convolution/conv.h"
#include "core/onebased.h"
#include "core/simd.h"

namespace conv::detail {

// Vector versions of the row kernel: rows share the lanes of one vector;
// convolvespectrum takes core::simd_widest().
using core::Simd;

// convolvespectrum with the vector version chosen; `simd` must be supported.
void convolve(SpecData& SpecDat, core::Span1<const double> gam, core::Span1<const double> dele,
              int nthreads, Simd simd);

// The broadening as the straightforward loop: for every spectrum, row and
// fine-grid point the width and shift interpolated anew, the integrand into
// a work table, the trapezoid sum over it; one thread. Same checks, lines
// and results as convolvespectrum, and about nint times slower.
void convolvespectrum_reference(SpecData& SpecDat, core::Span1<const double> gam,
                                core::Span1<const double> dele);

}  // namespace conv::detail
