// The inner loop of the fast transform, written once for a vector of
// KKFAST_LANES doubles. kkfast.cpp includes this file once per instruction
// set, each time inside its own namespace, with KKFAST_TARGET naming the
// instruction set when it is not the architecture's baseline, so the same
// source becomes an SSE2 (or NEON, or generic), an AVX2 and an AVX-512
// version. No include guard on purpose; include no headers here (kkfast.cpp
// includes <cstddef> for std::ptrdiff_t). The file undefines both macros at
// its end.
//
// Each lane is one output energy and runs the straightforward loop on its
// own: the same operations in the same order as the scalar loop, so every
// lane's sum is bit for bit the scalar one. The only change is that the
// terms of grid point j+1 are kept for the next interval instead of being
// computed again.

#ifdef KKFAST_TARGET
#define KKFAST_PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define KKFAST_PUSH_TARGET(isa) \
  KKFAST_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define KKFAST_POP_TARGET KKFAST_PRAGMA(clang attribute pop)
#else
#define KKFAST_PUSH_TARGET(isa) KKFAST_PRAGMA(GCC push_options) KKFAST_PRAGMA(GCC target(isa))
#define KKFAST_POP_TARGET KKFAST_PRAGMA(GCC pop_options)
#endif
KKFAST_PUSH_TARGET(KKFAST_TARGET)
#endif

typedef double vd __attribute__((vector_size(8 * KKFAST_LANES)));
typedef long long vi __attribute__((vector_size(8 * KKFAST_LANES)));

static constexpr int kLanes = KKFAST_LANES;
// Output energies per call of lane_sums: one vector. (Two or three vectors
// per call, for more independent work, measured slower.)
static constexpr int kBlock = kLanes;

// Every lane x, by a plain copy (an arithmetic broadcast such as 0 + x would
// turn -0 into +0).
static inline __attribute__((always_inline)) vd splat(double x) {
  // An initialiser list, which compilers turn into one broadcast (a loop
  // over the lanes became element-wise stores at -O3).
#if KKFAST_LANES == 2
  return vd{x, x};
#elif KKFAST_LANES == 4
  return vd{x, x, x, x};
#else
  return vd{x, x, x, x, x, x, x, x};
#endif
}

static inline __attribute__((always_inline)) vd vabs(vd x) {
  const vi magnitude = vi{} + 0x7fffffffffffffffLL;
  return (vd)((vi)x & magnitude);
}

// r / (c + i d) lane by lane, the two cases of the scalar quotient chosen by
// a select instead of a branch; the zero imaginary part of the numerator
// stays in the expressions, as it does in the scalar formula.
static inline __attribute__((always_inline)) void over(vd r, vd c, vd d, vd& qre, vd& qim) {
  const vd zero = {};
  const vi dbig = vabs(c) < vabs(d);
  const vd p = dbig ? c : d;
  const vd q = dbig ? d : c;
  const vd ratio = p / q;
  const vd div = (p * ratio) + q;
  const vd rr = r * ratio;
  const vd zr = zero * ratio;
  const vd nre = dbig ? (rr + zero) : (zr + r);
  const vd nim = dbig ? (zr - r) : (zero - rr);
  qre = nre / div;
  qim = nim / div;
}

// Sums for the energies w[0 .. kBlock-1] over the intervals between points
// `first` .. ngrid - 1 of a grid of `ngrid` points (the transform takes the
// whole grid, from 0): omegaint, spectint and sigmaint (real and imaginary
// parts interleaved), all 0-based here. Results go to sre / sim. The grid's
// index is as wide as a pointer: sigmaint holds twice as many numbers as
// the grid has points, more than an int counts for a grid of over 2^30.
static void lane_sums(const double* w, const double* omegaint, const double* spectint,
                      const double* sigmaint, std::ptrdiff_t first, std::ptrdiff_t ngrid, double domega,
                      double* sre, double* sim) {
  vd wv;
  for (int l = 0; l < kLanes; ++l) wv[l] = w[l];
  const vd half = splat(0.5);
  const vd dom = splat(domega);
  vd Sre = {};
  vd Sim = {};
  if (ngrid - first >= 2) {
    // Terms of the left end of the first interval.
    vd Tre, Tim, Are, Aim;
    {
      const vd om = splat(omegaint[first]);
      const vd sp = splat(spectint[first]);
      const vd sr = splat(sigmaint[2 * first]);
      const vd d = -splat(sigmaint[2 * first + 1]);
      over(sp, (wv - om) - sr, d, Tre, Tim);
      over(sp, (wv + om) + sr, d, Are, Aim);
    }
    for (std::ptrdiff_t k = first + 1; k < ngrid; ++k) {
      const vd om = splat(omegaint[k]);
      const vd sp = splat(spectint[k]);
      const vd sr = splat(sigmaint[2 * k]);
      const vd d = -splat(sigmaint[2 * k + 1]);
      vd Tre1, Tim1, Are1, Aim1;
      over(sp, (wv - om) - sr, d, Tre1, Tim1);
      over(sp, (wv + om) + sr, d, Are1, Aim1);
      Sre = Sre + (half * (Tre + Tre1)) * dom;
      Sim = Sim + (half * (Tim + Tim1)) * dom;
      Sre = Sre - (half * (Are + Are1)) * dom;
      Sim = Sim - (half * (Aim + Aim1)) * dom;
      Tre = Tre1;
      Tim = Tim1;
      Are = Are1;
      Aim = Aim1;
    }
  }
  for (int l = 0; l < kLanes; ++l) {
    sre[l] = Sre[l];
    sim[l] = Sim[l];
  }
}

#ifdef KKFAST_TARGET
KKFAST_POP_TARGET
#undef KKFAST_PUSH_TARGET
#undef KKFAST_POP_TARGET
#undef KKFAST_PRAGMA
#undef KKFAST_TARGET
#endif
#undef KKFAST_LANES
