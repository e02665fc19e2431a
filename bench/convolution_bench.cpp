// Speed of the spectrum broadening: one whole convolvespectrum call on a
// table of 3000 rows and 2 spectra with uniform spacing (a fine grid of
// 14,996 points), for each vector version the CPU has, on one thread and on
// all of them; the straightforward loop on the first rows only; the cost of
// the per-point terms and the fine grid; and the division bound.
//
// Counters: "eval/s", kernel evaluations (spectra x rows x grid points) per
// second; the time column is the time of one call.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "convolution/conv.h"
#include "convolution/conv_detail.h"
#include "core/parallel.h"

namespace {

namespace detail = conv::detail;
using detail::Simd;

struct Problem {
  conv::SpecData rec;
  std::vector<double> gam;
  std::vector<double> dele;
};

// Energies 1 .. 30.99 eV in steps of 0.01 eV, so h = 0.002 eV; two spectra
// of a few peaks on a slope; widths that grow with the energy (all rows
// broadened), a shift that falls with it.
conv::SpecData table(int n) {
  conv::SpecData s;
  s.ix = 1;
  s.niy = 2;
  s.iY.emplace(2);
  (*s.iY)(1) = 2;
  (*s.iY)(2) = 3;
  s.npoints = n;
  s.ERef = 0;
  s.Data.emplace(n, 3);
  for (int i = 1; i <= n; ++i) {
    const double e = 1 + 0.01 * (i - 1);
    (*s.Data)(i, 1) = e;
    double a = 0.02 * e;
    for (double c : {3.0, 8.0, 15.0, 22.0}) a += 1 / (1 + 4 * (e - c) * (e - c));
    (*s.Data)(i, 2) = a;
    (*s.Data)(i, 3) = std::exp(-0.1 * e) * (1 + std::sin(e));
  }
  return s;
}

Problem make_problem() {
  Problem p;
  p.rec = table(3000);
  conv::InterpolateSpectrum(p.rec, 0.05);
  for (int i = 1; i <= p.rec.npoints; ++i) {
    const double e = (*p.rec.Data)(i, 1);
    p.gam.push_back(0.05 + 0.01 * e);
    p.dele.push_back(0.1 - 0.005 * e);
  }
  return p;
}

const Problem& problem() {
  static const Problem p = make_problem();
  return p;
}

using bench_support::QuietStdout;

void set_rate(benchmark::State& state, const conv::SpecData& s, int rows) {
  state.counters["eval/s"] = benchmark::Counter(static_cast<double>(s.niy) * rows * s.nint,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void fast(benchmark::State& state, int threads, Simd simd) {
  const Problem& p = problem();
  // Results come from the fine grid alone, so one record serves every call.
  conv::SpecData s = p.rec;
  QuietStdout quiet;
  for (auto _ : state) {
    detail::convolve(s, p.gam, p.dele, threads, simd);
    benchmark::DoNotOptimize(s.Data->data());
  }
  set_rate(state, s, s.npoints);
  state.counters["threads"] = core::thread_count(threads);
}

// The straightforward loop on the first 16 rows (the whole table takes about
// ten seconds), over the whole fine grid.
void reference(benchmark::State& state) {
  const Problem& p = problem();
  conv::SpecData s = p.rec;
  s.npoints = 16;
  QuietStdout quiet;
  for (auto _ : state) {
    detail::convolvespectrum_reference(s, p.gam, p.dele);
    benchmark::DoNotOptimize(s.Data->data());
  }
  set_rate(state, s, s.npoints);
}

// What a call costs besides the rows' sums: the per-point terms (two
// interpolations and two arc tangents per grid point), the checks, the
// fallback rows. One row is broadened, the others take the fallback.
void setup(benchmark::State& state) {
  const Problem& p = problem();
  conv::SpecData s = p.rec;
  std::vector<double> gam(p.gam.size(), 0.0);
  gam[1500] = p.gam[1500];
  QuietStdout quiet;
  for (auto _ : state) {
    conv::convolvespectrum(s, gam, p.dele, 1);
    benchmark::DoNotOptimize(s.Data->data());
  }
}

void interpolate(benchmark::State& state) {
  const conv::SpecData t = table(3000);
  for (auto _ : state) {
    conv::SpecData s = t;
    conv::InterpolateSpectrum(s, 0.05);
    benchmark::DoNotOptimize(s.DataInt->data());
  }
}

void register_all() {
  // A kernel evaluation needs two divisions.
  bench_support::register_divide_bound("bound eval/s", 2);
  benchmark::RegisterBenchmark("reference/16rows", reference)->Unit(benchmark::kMillisecond)->MinTime(0.5);
  benchmark::RegisterBenchmark("setup/1row", setup)->Unit(benchmark::kMillisecond)->MinTime(0.5);
  benchmark::RegisterBenchmark("interpolate", interpolate)->Unit(benchmark::kMillisecond)->MinTime(0.5);
  for (Simd simd : bench_support::supported_simds()) {
    for (int threads : {1, 0}) {
      const std::string name =
          std::string("convolve/") + core::simd_name(simd) + (threads == 1 ? "/1thread" : "/allthreads");
      benchmark::RegisterBenchmark(name.c_str(), [threads, simd](benchmark::State& s) { fast(s, threads, simd); })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.5)
          ->UseRealTime();
    }
  }
}

}  // namespace

int main(int argc, char** argv) { return bench_support::run_registered(argc, argv, register_all); }
