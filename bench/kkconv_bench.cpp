// Speed of the transform's sums: the straightforward loop, the fast kernel
// on one thread and on all of the machine's threads, for each vector
// version the CPU has. The figure to read is the counter "iter/s": output
// energies times fine-grid points, per second.
//
// Sizes: realistic, 2000 energies over 50 eV with a narrowest width of
// 0.01 eV (fine grid of 200,002 points); mid, 1000 energies over 30 eV,
// width 0.02 eV (60,002 points). The straightforward loop runs on the first
// 16 energies only (a whole pass takes tens of seconds); iterations per
// second hardly depend on the number of energies.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/parallel.h"
#include "driver/kkconv.h"
#include "driver/kkfast_detail.h"

namespace {

using tarvik::cplx;
using tarvik::FineGrid;
namespace kkfast = tarvik::kkfast;

struct Problem {
  std::vector<double> omega;
  FineGrid grid;
};

// A grid as the transform builds it: step one twentieth of the narrowest
// width, twice as many points as the input range holds, a spectrum of a few
// broad peaks, a smooth self-energy.
Problem make_problem(int n, double range, double width) {
  Problem p;
  const double first = 1.0;
  p.omega.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) p.omega[static_cast<std::size_t>(i)] = first + range * i / (n - 1);
  FineGrid& g = p.grid;
  g.gammamin = width;
  g.domega = width / 20;
  g.nhalf = static_cast<int>(std::floor(range / g.domega)) + 1;
  const int m = 2 * g.nhalf;
  g.omegaint = core::Array1<double>(m);
  g.spectint = core::Array1<double>(m);
  g.sigmaint = core::Array1<cplx>(m);
  for (int j = 1; j <= m; ++j) {
    const double e = (j - 1) * g.domega;
    g.omegaint(j) = e;
    double s = 0;
    for (double c : {3.0, 8.0, 15.0, 30.0}) s += 1.0 / (1.0 + (e - c) * (e - c));
    g.spectint(j) = s;
    g.sigmaint(j) = cplx(-0.05 * e / (1 + 0.1 * e), width + 0.02 * e);
  }
  return p;
}

const Problem& realistic() {
  static const Problem p = make_problem(2000, 50.0, 0.01);
  return p;
}
const Problem& mid() {
  static const Problem p = make_problem(1000, 30.0, 0.02);
  return p;
}

using bench_support::QuietStdout;

void set_rate(benchmark::State& state, int n, const FineGrid& g) {
  state.counters["iter/s"] = benchmark::Counter(static_cast<double>(n) * 2.0 * g.nhalf,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void reference(benchmark::State& state, const Problem& p) {
  const int n = 16;
  std::vector<cplx> S(static_cast<std::size_t>(n));
  for (auto _ : state) {
    tarvik::kksums_reference(core::Span1<const double>(p.omega.data(), n), n, p.grid, S);
    benchmark::DoNotOptimize(S.data());
  }
  set_rate(state, n, p.grid);
}

void fast(benchmark::State& state, const Problem& p, int threads, kkfast::Simd simd) {
  const int n = static_cast<int>(p.omega.size());
  std::vector<cplx> S(static_cast<std::size_t>(n));
  QuietStdout quiet;
  for (auto _ : state) {
    kkfast::sums(core::Span1<const double>(p.omega.data(), n), n, p.grid, S, threads, simd);
    benchmark::DoNotOptimize(S.data());
  }
  set_rate(state, n, p.grid);
  state.counters["threads"] = threads > 0 ? threads : core::thread_count(0);
}

void register_all() {
  // Each of the kernel's two complex quotients takes three divisions.
  bench_support::register_divide_bound("bound iter/s", 6);
  struct Size {
    const char* name;
    const Problem& (*problem)();
  };
  for (Size size : {Size{"realistic", realistic}, Size{"mid", mid}}) {
    const std::string tag = size.name;
    benchmark::RegisterBenchmark(("reference/" + tag).c_str(),
                                 [size](benchmark::State& s) { reference(s, size.problem()); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.5);
    for (auto simd : bench_support::supported_simds())
      for (int threads : {1, 0}) {
        const std::string name = "fast/" + tag + "/" + core::simd_name(simd) +
                                 (threads == 1 ? "/1thread" : "/allthreads");
        benchmark::RegisterBenchmark(name.c_str(),
                                     [size, threads, simd](benchmark::State& s) {
                                       fast(s, size.problem(), threads, simd);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(threads == 1 ? 1 : 5)
            ->UseRealTime();
      }
  }
}

}  // namespace

int main(int argc, char** argv) { return bench_support::run_registered(argc, argv, register_all); }
