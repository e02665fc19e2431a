// The calling convention of the self-energy integrands: a complex point x
// of the integrator's path, the parameter block par(1..4) and the argument
// block ivar(1..2), all read-only; the result is complex.
#pragma once

#include <complex>

#include "core/onebased.h"

namespace selfenergy {

using cplx = std::complex<double>;

// par(1) pole energy / ef, par(2) pole width / ef, par(3) switch (+1 or -1),
// par(4) gap / ef.
using Par = core::Span1<const double>;
// ivar(1) the electron's momentum / kf, ivar(2) its energy / ef.
using IVar = core::Span1<const cplx>;

}  // namespace selfenergy
