// The fast kernel of the transform: vector lanes across output energies,
// output energies shared out among threads. Each output energy's sum is
// made by the same operations in the same order as kksums_reference, so the
// results are the same bits whatever the vector width or thread count.

#include <algorithm>
#include <cstddef>

#include "core/parallel.h"
#include "driver/kkconv.h"
#include "driver/kkfast_detail.h"

namespace tarvik {
namespace kkfast {

// One copy of the loop per instruction set. None of them may fuse a
// multiply and an add (that would change the bits): "avx2" and "avx512f"
// are asked for without "fma", and contraction is off for the whole build.
// The 2-lane copy is built for the architecture's baseline: SSE2 on x86-64,
// NEON on aarch64, the compiler's generic vectors elsewhere.
namespace v_base {
#define KKFAST_LANES 2
#include "driver/kkfast_lanes.h"
}  // namespace v_base

#if defined(__x86_64__)
namespace v_avx2 {
#define KKFAST_LANES 4
#define KKFAST_TARGET "avx2"
#include "driver/kkfast_lanes.h"
}  // namespace v_avx2

namespace v_avx512 {
#define KKFAST_LANES 8
#define KKFAST_TARGET "avx512f"
#include "driver/kkfast_lanes.h"
}  // namespace v_avx512
#endif

namespace {

using LaneSums = void (*)(const double* w, const double* omegaint, const double* spectint,
                          const double* sigmaint, std::ptrdiff_t first, std::ptrdiff_t ngrid, double domega,
                          double* sre, double* sim);

// The loop of one instruction set and the number of output energies it
// takes per call.
struct Kernel {
  LaneSums lane_sums;
  int block;
};

Kernel kernel_of(Simd simd) {
  switch (simd) {
#if defined(__x86_64__)
    case Simd::avx512:
      return {v_avx512::lane_sums, v_avx512::kBlock};
    case Simd::avx2:
      return {v_avx2::lane_sums, v_avx2::kBlock};
#endif
    default:
      break;
  }
  return {v_base::lane_sums, v_base::kBlock};
}

#if defined(__x86_64__)
constexpr int kMaxBlock = std::max({v_base::kBlock, v_avx2::kBlock, v_avx512::kBlock});
#else
constexpr int kMaxBlock = v_base::kBlock;
#endif

}  // namespace

int block_size(Simd simd) { return kernel_of(simd).block; }

void block_sums(Simd simd, const double* w, const double* omegaint, const double* spectint, const double* sigmaint,
                std::ptrdiff_t first, std::ptrdiff_t ngrid, double domega, double* sre, double* sim) {
  kernel_of(simd).lane_sums(w, omegaint, spectint, sigmaint, first, ngrid, domega, sre, sim);
}

void sums(core::Span1<const double> omega, int n, const FineGrid& grid, core::Span1<cplx> S,
          int nthreads, Simd simd) {
  if (n <= 0) return;
  // The grid holds 2 * nhalf points; sums run over none when nhalf <= 0.
  std::ptrdiff_t ngrid = grid.nhalf > 0 ? 2 * static_cast<std::ptrdiff_t>(grid.nhalf) : 0;
  ngrid = std::min<std::ptrdiff_t>({ngrid, grid.omegaint.size(), grid.spectint.size(), grid.sigmaint.size()});
  const Kernel kernel = kernel_of(simd);
  const int block = kernel.block;
  const double* sigmaint = reinterpret_cast<const double*>(grid.sigmaint.data());

  // Blocks of output energies are handed out in order; the progress lines
  // of a block come out once every earlier block is done, as one thread
  // would write them. (Walking the grid in cache-sized stretches for several
  // blocks at a time was measured no faster: the grid streams from the
  // shared cache fast enough for every core.)
  // (Counted so that no sum passes n, which may be as large as an int goes.)
  const int blocks = n / block + (n % block != 0 ? 1 : 0);
  auto first_of = [&](int b) { return (b - 1) * block + 1; };
  auto count_of = [&](int b) { return std::min(block, n - first_of(b) + 1); };
  auto announce = [&](int b) {
    for (int i = first_of(b), last = i + (count_of(b) - 1); i <= last; ++i)
      if (i % 100 == 0) progress_line(i, n);
  };
  auto body = [&](int b) {
    double w[kMaxBlock];
    double sre[kMaxBlock];
    double sim[kMaxBlock];
    const int first = first_of(b);
    const int count = count_of(b);
    // Unused lanes repeat the last energy; their sums are dropped.
    for (int l = 0; l < block; ++l) w[l] = omega(first + std::min(l, count - 1));
    kernel.lane_sums(w, grid.omegaint.data(), grid.spectint.data(), sigmaint, 0, ngrid, grid.domega, sre, sim);
    for (int l = 0; l < count; ++l) S(first + l) = cplx(sre[l], sim[l]);
  };
  core::run_points(1, blocks, nthreads, announce, body);
}

}  // namespace kkfast

void kksums_fast(core::Span1<const double> omega, int n, const FineGrid& grid,
                 core::Span1<cplx> S, int nthreads) {
  kkfast::sums(omega, n, grid, S, nthreads, core::simd_widest());
}

}  // namespace tarvik
