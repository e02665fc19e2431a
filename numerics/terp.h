// Table search and interpolation in tables sorted in increasing order.
#pragma once

#include <complex>

#include "core/onebased.h"

namespace numerics {

// The largest index i with xx(i) <= x0; 0 below xx(1); n at or above xx(n)
// and for an x0 that is not a number. The table is not read when n = 0.
int locat(double x0, int n, core::Span1<const double> xx);
// As locat, on a single-precision table (entries widened before comparing).
int locat1(double x0, int n, core::Span1<const float> xx);

// Polynomial of degree m (0 .. 3) through the m + 1 table points around x0,
// the window shifted to stay inside the table (so it extrapolates beyond
// the ends). Needs n >= m + 1; other calls stop the run (status 1).
void terp(core::Span1<const double> x, core::Span1<const double> y, int n, int m, double x0,
          double& y0);
void terpc(core::Span1<const double> x, core::Span1<const std::complex<double>> y, int n, int m,
           double x0, std::complex<double>& y0);

// Linear interpolation in a single-precision table, n >= 2; two equal
// abscissae around x0 stop the run with "STOP TERP-1" (status 1).
void terp1(core::Span1<const float> x, core::Span1<const float> y, int n, double x0, double& y0);

}  // namespace numerics
