// Speed of the adaptive line integrator on the integrations one pole's
// self-energy needs. The figures to read are the counters "integrations/s"
// (whole calls of cgratr) and "calls/s" (integrand evaluations); "numcal"
// is the number of integrand calls of one integration.
//
// The electron: k = 0.8 kf, on its free-electron shell (e = 0.64 in units of
// the Fermi energy); the pole: energy 1.3 ef, width 0.05 ef, no gap. The
// regions and tolerances are those of the one-pole self-energy:
// upper 1 + q .. 100 (r2), middle |q - 1| .. 1 + q (r1), lower 1e-5 .. 1 - q
// (r3), 1e-5 absolute, 1e-4 relative, no break points.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <complex>

#include "selfenergy/cgratr.h"
#include "selfenergy/plasmon.h"

namespace {

using selfenergy::cplx;
using selfenergy::IVar;
using selfenergy::Par;

const std::array<double, 4> kPar = {1.3, 0.05, 1.0, 0.0};
const std::array<cplx, 2> kIVar = {cplx(0.8, 0.0), cplx(0.64, 0.0)};
const double kQ = 0.8;

struct Result {
  cplx value;
  int numcal;
};

template <class F>
Result integrate(F&& f, double a, double b) {
  std::array<cplx, 20> xsing{};
  double errest;
  int numcal, maxns;
  const cplx v = selfenergy::cgratr(f, Par(kPar), IVar(kIVar), a, b, 1e-5, 1e-4, 0,
                                    core::Span1<const cplx>(xsing), errest, numcal, maxns);
  return {v, numcal};
}

template <class F>
void run(benchmark::State& state, F&& f, double a, double b) {
  int numcal = 0;
  for (auto _ : state) {
    const Result r = integrate(f, a, b);
    benchmark::DoNotOptimize(r.value);
    numcal = r.numcal;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["numcal"] = numcal;
  state.counters["integrations/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["calls/s"] = benchmark::Counter(n * numcal, benchmark::Counter::kIsRate);
}

void middle_r1(benchmark::State& s) { run(s, selfenergy::r1, 1 - kQ, 1 + kQ); }
void upper_r2(benchmark::State& s) { run(s, selfenergy::r2, 1 + kQ, 100); }
void lower_r3(benchmark::State& s) { run(s, selfenergy::r3, 1e-5, 1 - kQ); }

// The integrator's own share: a cubic, which costs next to nothing and is
// accepted at the first look (nine calls, as the middle region).
void overhead(benchmark::State& s) {
  run(s, [](const cplx& x, Par, IVar) { return x * x * x; }, 0.0, 2.0);
}

// One pole's three integrations together, for the electron above (inside
// the Fermi sphere) and for one at k = 1.5 kf, e = 2.25, whose lower region
// takes the particle integrand r2.
void one_pole(benchmark::State& state) {
  const bool outside = state.range(0) != 0;
  const double q = outside ? 1.5 : kQ;
  const std::array<cplx, 2> ivar = {cplx(q, 0.0), cplx(q * q, 0.0)};
  auto at = [&](auto&& f, double a, double b) {
    std::array<cplx, 20> xsing{};
    double errest;
    int numcal, maxns;
    const cplx v = selfenergy::cgratr(f, Par(kPar), IVar(ivar), a, b, 1e-5, 1e-4, 0,
                                      core::Span1<const cplx>(xsing), errest, numcal, maxns);
    return Result{v, numcal};
  };
  int numcal = 0;
  for (auto _ : state) {
    const Result a = at(selfenergy::r2, 1 + q, 100);
    const Result b = at(selfenergy::r1, std::abs(q - 1), 1 + q);
    const Result c = outside ? at(selfenergy::r2, 1e-5, q - 1) : at(selfenergy::r3, 1e-5, 1 - q);
    benchmark::DoNotOptimize(a.value + b.value + c.value);
    numcal = a.numcal + b.numcal + c.numcal;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["numcal"] = numcal;
  state.counters["poles/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["calls/s"] = benchmark::Counter(n * numcal, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(middle_r1);
BENCHMARK(upper_r2);
BENCHMARK(lower_r3);
BENCHMARK(overhead);
BENCHMARK(one_pole)->ArgName("outside")->Arg(0)->Arg(1);

BENCHMARK_MAIN();
