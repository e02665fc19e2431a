// Speed of the self-energy on an energy grid, whole senergy calls. The
// figures to read are the wall time per call and the counters "calls/s"
// (integrand evaluations per second of wall time), "calls" (evaluations
// of one call) and "points/s".
//
// Input: rs = 2, no gap; N poles with energies evenly from 5 to 50 eV,
// widths 10% of each energy, amplitudes 1/N; ne grid energies evenly from
// -10 to +50 eV. many_pole is RunMode 0 (every pole 0.01 Hartree wide),
// broadened RunMode 1. threads:1 runs on the calling thread alone,
// threads:0 on every core the process may use.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/bench_support.h"
#include "core/parallel.h"
#include "selfenergy/m_selfenergy.h"
#include "selfenergy/senergy.h"

namespace {

using selfenergy::cplx;
using selfenergy::kHartreeEV;

selfenergy::SEData make_input(int npoles, int ne) {
  selfenergy::SEData se;
  se.rs = 2.0;
  se.egap = 0.0;
  se.npoles = npoles;
  se.wpscl.emplace(npoles);
  se.gamma.emplace(npoles);
  se.ampfac.emplace(npoles);
  for (int j = 1; j <= npoles; ++j) {
    const double e = npoles == 1 ? 5.0 : 5.0 + 45.0 * (j - 1) / (npoles - 1);
    (*se.wpscl)(j) = e / kHartreeEV;
    (*se.gamma)(j) = 0.1 * e / kHartreeEV;
    (*se.ampfac)(j) = 1.0 / npoles;
  }
  se.ne = ne;
  se.egrid.emplace(ne);
  se.sigdat.emplace(ne);
  se.zfac.emplace(ne);
  for (int i = 1; i <= ne; ++i) {
    const double e = ne == 1 ? -10.0 : -10.0 + 60.0 * (i - 1) / (ne - 1);
    (*se.egrid)(i) = cplx(e / kHartreeEV, 0.0);
  }
  return se;
}

using bench_support::QuietStdout;

// Arguments: RunMode, N poles, ne points, threads (0: all cores).
void senergy_grid(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  const int npoles = static_cast<int>(state.range(1));
  const int ne = static_cast<int>(state.range(2));
  const int threads = static_cast<int>(state.range(3));
  selfenergy::SEData se = make_input(npoles, ne);
  long calls = 0;
  for (auto _ : state) {
    QuietStdout quiet;
    calls = 0;
    selfenergy::detail::senergy_counted(se, mode, threads, calls);
    benchmark::DoNotOptimize((*se.sigdat)(ne));
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["threads"] = core::thread_count(threads);
  state.counters["calls"] = static_cast<double>(calls);
  state.counters["calls/s"] = benchmark::Counter(n * static_cast<double>(calls), benchmark::Counter::kIsRate);
  state.counters["points/s"] = benchmark::Counter(n * ne, benchmark::Counter::kIsRate);
}

void goals(benchmark::internal::Benchmark* b) {
  b->ArgNames({"mode", "N", "ne", "threads"});
  for (int threads : {1, 0}) {
    b->Args({0, 100, 2000, threads});
    b->Args({1, 20, 2000, threads});
  }
  b->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
}

}  // namespace

BENCHMARK(senergy_grid)->Apply(goals);

BENCHMARK_MAIN();
