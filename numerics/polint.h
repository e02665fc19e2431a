// Neville's polynomial interpolation through at most four points.
#pragma once

#include <complex>

#include "core/onebased.h"

namespace numerics {

// y0 = the polynomial through (xa(i), ya(i)), i = 1 .. n (1 <= n <= 4), at
// x0; dy = the last correction added (left unchanged when n = 1).
// Two equal abscissae make it pause and ask on standard input whether to go
// on; any answer but "go" ends the run (status 1).
void polint(core::Span1<const double> xa, core::Span1<const double> ya, int n, double x0,
            double& y0, double& dy);
// Complex ordinates; two equal abscissae stop the run (status 1).
void polinc(core::Span1<const double> xa, core::Span1<const std::complex<double>> ya, int n,
            double x0, std::complex<double>& y0, std::complex<double>& dy);

}  // namespace numerics
