// The complex quotients and powers of numerics/complex.h inline, for the
// libraries' own code, which is compiled with their options (internal: a
// program that compiled these with its own options could fuse their
// multiplies and adds, and change their bits).
#pragma once

#include <cmath>

#include "numerics/complex.h"

namespace numerics::inlined {

// Smith's range reduction on the larger part of the divisor.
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

inline cplx rdiv(double r, cplx z) { return cdiv(cplx(r, 0.0), z); }

// From the highest bit of n down.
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

}  // namespace numerics::inlined
