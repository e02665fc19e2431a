// Trapezoid rule on a tabulated, possibly non-uniform grid.
#pragma once

#include "core/onebased.h"

namespace numerics {

// sum = integral of y over x(1) .. x(n), n >= 2 (fewer stops the run, status 1).
void trap(core::Span1<const double> x, core::Span1<const double> y, int n, double& sum);

}  // namespace numerics
