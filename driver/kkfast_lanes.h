// The inner loop of the fast transform, written once for a vector of
// KKFAST_LANES doubles. kkfast.cpp includes this file once per instruction
// set, each time inside its own namespace and under the matching
// `#pragma GCC target`, so the same source becomes an SSE2, an AVX2 and an
// AVX-512 version. No include guard on purpose; include no headers here.
//
// Each lane is one output energy and runs the straightforward loop on its
// own: the same operations in the same order as the scalar loop, so every
// lane's sum is bit for bit the scalar one. The only change is that the
// terms of grid point j+1 are kept for the next interval instead of being
// computed again.

typedef double vd __attribute__((vector_size(8 * KKFAST_LANES)));
typedef long long vi __attribute__((vector_size(8 * KKFAST_LANES)));

static constexpr int kLanes = KKFAST_LANES;
// Output energies per block: one vector. (Two or three vectors per block,
// for more independent work, measured slower.)
static constexpr int kBlock = kLanes;
// Blocks that walk the grid together at the most.
static constexpr int kMaxGroup = 16;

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
  const vi magnitude = (vi){} + 0x7fffffffffffffffLL;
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

// The running state of one block of lanes between two stretches of the
// grid: the sums so far and the terms of the last point reached.
struct State {
  vd Sre, Sim, Tre, Tim, Are, Aim;
};

// Sums for nblocks blocks of kBlock energies, w[0 .. nblocks*kBlock-1], over a
// grid of `ngrid` points: omegaint, spectint and sigmaint (real and
// imaginary parts interleaved), all 0-based here. The grid is walked in
// stretches of `tile` points, every block taking each stretch in turn while
// it is in the cache; each lane still adds its terms one grid point after
// the other, as the scalar loop does. Results go to sre / sim.
static void group_sums(const double* w, int nblocks, const double* omegaint,
                       const double* spectint, const double* sigmaint, int ngrid,
                       double domega, int tile, double* sre, double* sim) {
  const vd half = splat(0.5);
  const vd dom = splat(domega);
  vd wv[kMaxGroup];
  State st[kMaxGroup];
  for (int b = 0; b < nblocks; ++b) {
    for (int l = 0; l < kLanes; ++l) wv[b][l] = w[b * kBlock + l];
    st[b].Sre = vd{};
    st[b].Sim = vd{};
  }
  if (ngrid >= 2) {
    // Terms of the left end of the first interval.
    {
      const vd om = splat(omegaint[0]);
      const vd sp = splat(spectint[0]);
      const vd sr = splat(sigmaint[0]);
      const vd d = -splat(sigmaint[1]);
      for (int b = 0; b < nblocks; ++b) {
        over(sp, (wv[b] - om) - sr, d, st[b].Tre, st[b].Tim);
        over(sp, (wv[b] + om) + sr, d, st[b].Are, st[b].Aim);
      }
    }
    for (int k0 = 1; k0 < ngrid; k0 += tile) {
      const int k1 = ngrid - k0 > tile ? k0 + tile : ngrid;
      for (int b = 0; b < nblocks; ++b) {
        const vd wb = wv[b];
        vd Sre = st[b].Sre, Sim = st[b].Sim;
        vd Tre = st[b].Tre, Tim = st[b].Tim, Are = st[b].Are, Aim = st[b].Aim;
        for (int k = k0; k < k1; ++k) {
          const vd om = splat(omegaint[k]);
          const vd sp = splat(spectint[k]);
          const vd sr = splat(sigmaint[2 * k]);
          const vd d = -splat(sigmaint[2 * k + 1]);
          vd Tre1, Tim1, Are1, Aim1;
          over(sp, (wb - om) - sr, d, Tre1, Tim1);
          over(sp, (wb + om) + sr, d, Are1, Aim1);
          Sre = Sre + (half * (Tre + Tre1)) * dom;
          Sim = Sim + (half * (Tim + Tim1)) * dom;
          Sre = Sre - (half * (Are + Are1)) * dom;
          Sim = Sim - (half * (Aim + Aim1)) * dom;
          Tre = Tre1;
          Tim = Tim1;
          Are = Are1;
          Aim = Aim1;
        }
        st[b] = State{Sre, Sim, Tre, Tim, Are, Aim};
      }
    }
  }
  for (int b = 0; b < nblocks; ++b) {
    for (int l = 0; l < kLanes; ++l) {
      sre[b * kBlock + l] = st[b].Sre[l];
      sim[b * kBlock + l] = st[b].Sim[l];
    }
  }
}
