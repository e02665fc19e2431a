/*
 * Each call forwards to its inline kernel, compiled here under the library's own options.
 */
#include "numerics/complex.h"

#include "numerics/complex_inline.h"

namespace numerics {

cplx cdiv(cplx a, cplx b) { return inlined::cdiv(a, b); }
cplx rdiv(double r, cplx z) { return inlined::rdiv(r, z); }
cplx ipow(cplx z, int n) { return inlined::ipow(z, n); }

}  // namespace numerics
