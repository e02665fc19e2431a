// Complex quotients and integer powers written out, so that results do not
// depend on how a compiler or its run-time library divides complex numbers
// or raises them to a power. Out of line, compiled with the library's own
// options: a program built with options of its own (-ffp-contract=fast)
// gets the same bits as the libraries.
#pragma once

#include <complex>

namespace numerics {

using cplx = std::complex<double>;

// a / b: Smith's range reduction on the larger part of the divisor, so that
// no square of a part can overflow or vanish.
cplx cdiv(cplx a, cplx b);

// r / z for a real r: cdiv with a zero imaginary part in the numerator,
// which decides signed zeros, infinities and NaNs of the result.
cplx rdiv(double r, cplx z);

// z^n for n >= 1 by repeated squaring and multiplication, from the highest
// bit of n down: z^2 = z*z, z^3 = z^2*z, z^4 = (z^2)^2, z^6 = (z^3)^2.
// Never through a complex logarithm.
cplx ipow(cplx z, int n);

}  // namespace numerics
