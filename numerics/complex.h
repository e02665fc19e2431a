// Complex quotients and integer powers written out, so that results do not
// depend on how a compiler or its run-time library divides complex numbers
// or raises them to a power.
#pragma once

#include <complex>

namespace numerics {

using cplx = std::complex<double>;

// a / b: Smith's range reduction on the larger part of the divisor, so that
// no square of a part can overflow or vanish.
inline cplx cdiv(cplx a, cplx b) {
  const double ar = a.real(), ai = a.imag(), br = b.real(), bi = b.imag();
  double tr, ti;
  if (std::abs(br) < std::abs(bi)) {
    const double ratio = br / bi;
    const double div = (br * ratio) + bi;
    tr = ((ar * ratio) + ai) / div;
    ti = ((ai * ratio) - ar) / div;
  } else {
    const double ratio = bi / br;
    const double div = (bi * ratio) + br;
    tr = ((ai * ratio) + ar) / div;
    ti = (ai - (ar * ratio)) / div;
  }
  return {tr, ti};
}

// r / z for a real r: cdiv with a zero imaginary part in the numerator,
// which decides signed zeros, infinities and NaNs of the result.
inline cplx rdiv(double r, cplx z) { return cdiv(cplx(r, 0.0), z); }

// z^n for n >= 1 by repeated squaring and multiplication, from the highest
// bit of n down: z^2 = z*z, z^3 = z^2*z, z^4 = (z^2)^2, z^6 = (z^3)^2.
// Never through a complex logarithm.
inline cplx ipow(cplx z, int n) {
  int top = 1;
  while (top <= n / 2) top <<= 1;
  cplx r = z;
  for (int bit = top >> 1; bit > 0; bit >>= 1) {
    r = r * r;
    if (n & bit) r = r * z;
  }
  return r;
}

}  // namespace numerics
