// The fast kernel of the transform: vector lanes across output energies,
// output energies shared out among threads. Each output energy's sum is
// made by the same operations in the same order as kksums_reference, so the
// results are the same bits whatever the vector width or thread count.

#include <sched.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/kkconv.h"
#include "driver/kkfast_detail.h"
#include "ftext/format.h"
#include "core/stop.h"

namespace tarvik {
namespace kkfast {

// One copy of the loop per instruction set. None of them may fuse a
// multiply and an add (that would change the bits): "avx2" and "avx512f"
// are asked for without "fma", and contraction is off for the whole build.
namespace v_sse2 {
#define KKFAST_LANES 2
#include "driver/kkfast_lanes.h"
#undef KKFAST_LANES
}  // namespace v_sse2

namespace v_avx2 {
#pragma GCC push_options
#pragma GCC target("avx2")
#define KKFAST_LANES 4
#include "driver/kkfast_lanes.h"
#undef KKFAST_LANES
#pragma GCC pop_options
}  // namespace v_avx2

namespace v_avx512 {
#pragma GCC push_options
#pragma GCC target("avx512f")
#define KKFAST_LANES 8
#include "driver/kkfast_lanes.h"
#undef KKFAST_LANES
#pragma GCC pop_options
}  // namespace v_avx512

namespace {

using LaneSums = void (*)(const double* w, const double* omegaint, const double* spectint,
                          const double* sigmaint, int ngrid, double domega, double* sre,
                          double* sim);

// The loop body of one instruction set and the number of lanes it fills.
struct Kernel {
  LaneSums lane_sums;
  int block;
};

Kernel kernel_of(Simd simd) {
  switch (simd) {
    case Simd::avx512:
      return {v_avx512::lane_sums, v_avx512::kBlock};
    case Simd::avx2:
      return {v_avx2::lane_sums, v_avx2::kBlock};
    case Simd::sse2:
      break;
  }
  return {v_sse2::lane_sums, v_sse2::kBlock};
}

constexpr int kMaxBlock = std::max({v_sse2::kBlock, v_avx2::kBlock, v_avx512::kBlock});

// What the threads share: the next block of output energies to take, and
// the progress lines, printed in order as blocks are taken.
struct Work {
  const double* omega;
  int n;
  const double* omegaint;
  const double* spectint;
  const double* sigmaint;
  int ngrid;
  double domega;
  cplx* S;
  LaneSums lane_sums;
  int block;  // output energies per call of lane_sums
  std::mutex mutex;
  int next = 1;  // first output energy not yet taken
};

void progress_line(int i, int n) {
  core::out_line(ftext::list_line({std::string_view("Point "), i, std::string_view(" of "), n}));
}

// Takes blocks of output energies until none is left. The lines of
// a block are printed when it is taken, under the lock that hands out
// blocks in increasing order: they come out in order, each before its
// point's work starts.
void worker(Work& work) {
  double w[kMaxBlock];
  double sre[kMaxBlock];
  double sim[kMaxBlock];
  for (;;) {
    int first;
    int count;
    {
      std::lock_guard<std::mutex> lock(work.mutex);
      first = work.next;
      if (first > work.n) return;
      count = std::min(work.block, work.n - first + 1);
      work.next = first + count;
      for (int i = first; i < first + count; ++i)
        if (i % 100 == 0) progress_line(i, work.n);
    }
    // Unused lanes repeat the last energy; their sums are dropped.
    for (int l = 0; l < work.block; ++l) w[l] = work.omega[first - 1 + std::min(l, count - 1)];
    work.lane_sums(w, work.omegaint, work.spectint, work.sigmaint, work.ngrid, work.domega, sre,
                   sim);
    for (int l = 0; l < count; ++l) work.S[first - 1 + l] = cplx(sre[l], sim[l]);
  }
}

}  // namespace

int lanes(Simd simd) {
  switch (simd) {
    case Simd::avx512:
      return 8;
    case Simd::avx2:
      return 4;
    case Simd::sse2:
      break;
  }
  return 2;
}

const char* name(Simd simd) {
  switch (simd) {
    case Simd::avx512:
      return "avx512";
    case Simd::avx2:
      return "avx2";
    case Simd::sse2:
      break;
  }
  return "sse2";
}

bool supported(Simd simd) {
  __builtin_cpu_init();
  switch (simd) {
    case Simd::avx512:
      return __builtin_cpu_supports("avx512f");
    case Simd::avx2:
      return __builtin_cpu_supports("avx2");
    case Simd::sse2:
      break;
  }
  return true;
}

Simd widest() {
  static const Simd best = supported(Simd::avx512) ? Simd::avx512
                           : supported(Simd::avx2) ? Simd::avx2
                                                   : Simd::sse2;
  return best;
}

int machine_threads() {
  // The cores this process may run on, which can be fewer than the
  // machine's (a container, taskset).
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const unsigned hc = std::thread::hardware_concurrency();
  return hc == 0 ? 1 : static_cast<int>(hc);
}

void sums(core::Span1<const double> omega, int n, const FineGrid& grid, core::Span1<cplx> S,
          int nthreads, Simd simd) {
  if (n <= 0) return;
  Work work;
  work.omega = omega.data();
  work.n = n;
  // The grid holds 2 * nhalf points; sums run over none when nhalf <= 0.
  long long ngrid = grid.nhalf > 0 ? 2LL * grid.nhalf : 0;
  ngrid = std::min<long long>({ngrid, grid.omegaint.size(), grid.spectint.size(),
                               grid.sigmaint.size()});
  work.ngrid = static_cast<int>(ngrid);
  work.omegaint = grid.omegaint.data();
  work.spectint = grid.spectint.data();
  work.sigmaint = reinterpret_cast<const double*>(grid.sigmaint.data());
  work.domega = grid.domega;
  work.S = S.data();
  const Kernel kernel = kernel_of(simd);
  work.lane_sums = kernel.lane_sums;
  work.block = kernel.block;

  const int blocks = (n + work.block - 1) / work.block;
  int threads = nthreads > 0 ? nthreads : machine_threads();
  threads = std::max(1, std::min(threads, blocks));

  // The calling thread works too. A thread that cannot be started leaves
  // its share to the others.
  std::vector<std::thread> helpers;
  helpers.reserve(static_cast<std::size_t>(threads - 1));
  for (int t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(worker, std::ref(work));
    } catch (const std::system_error&) {
      break;
    }
  }
  worker(work);
  for (auto& h : helpers) h.join();
}

}  // namespace kkfast

void kksums_fast(core::Span1<const double> omega, int n, const FineGrid& grid,
                 core::Span1<cplx> S, int nthreads) {
  kkfast::sums(omega, n, grid, S, nthreads, kkfast::widest());
}

}  // namespace tarvik
