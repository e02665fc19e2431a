// Shared by the benchmark programs: standard output silenced while a
// benchmark runs, and the bound of the division-heavy kernels.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/simd.h"

namespace bench_support {

// The start and progress lines go to /dev/null while a benchmark runs.
struct QuietStdout {
  QuietStdout() {
    std::fflush(stdout);
    saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      ::close(null);
    }
  }
  ~QuietStdout() {
    std::fflush(stdout);
    if (saved >= 0) {
      ::dup2(saved, 1);
      ::close(saved);
    }
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;
  int saved;
};

// The vector versions this CPU and its operating system run, narrowest
// first. Rows of the others are not registered; run_registered names them
// in one line on standard error.
inline std::vector<core::Simd>& skipped_simds() {
  static std::vector<core::Simd> skipped;
  return skipped;
}
inline std::vector<core::Simd> supported_simds() {
  std::vector<core::Simd> ok;
  for (core::Simd simd : core::simd_versions()) {
    if (core::simd_supported(simd)) {
      ok.push_back(simd);
    } else {
      bool known = false;
      for (core::Simd s : skipped_simds()) known = known || s == simd;
      if (!known) skipped_simds().push_back(simd);
    }
  }
  return ok;
}

// The bound: vector divisions per second with twelve independent chains and
// nothing else to do, for each instruction set. The empty asm keeps a vector
// in a register ("x" on x86-64, "w" on aarch64, memory elsewhere) and hides
// it from the optimiser.
#if defined(__x86_64__)
#define TARVIK_OPAQUE "+x"
#elif defined(__aarch64__)
#define TARVIK_OPAQUE "+w"
#else
#define TARVIK_OPAQUE "+m"
#endif
#define TARVIK_DIVIDE_LOOP(LANES)                                                         \
  typedef double vd __attribute__((vector_size(8 * LANES)));                              \
  /* Filled through memcpy: lane stores into an array of vectors draw a */                \
  /* false "may be used uninitialized" from g++ 12 for aarch64. */                        \
  double lane[LANES];                                                                     \
  vd a[12], b[12], y;                                                                     \
  for (int l = 0; l < LANES; ++l) lane[l] = 1.7 + 0.1234567 * l;                          \
  std::memcpy(&y, lane, sizeof y);                                                        \
  for (int k = 0; k < 12; ++k) {                                                          \
    for (int l = 0; l < LANES; ++l) lane[l] = 0.731 * (1.0 + 0.0137 * k + 0.00071 * l);   \
    std::memcpy(&b[k], lane, sizeof b[k]);                                                \
  }                                                                                       \
  for (long i = 0; i < reps; ++i) {                                                       \
    asm volatile("" : TARVIK_OPAQUE(y)); /* a divisor the compiler cannot see through */  \
    for (int k = 0; k < 12; ++k) {                                                        \
      a[k] = b[k] / y;                                                                    \
      asm volatile("" : TARVIK_OPAQUE(a[k]));                                             \
    }                                                                                     \
  }                                                                                       \
  double s = 0;                                                                           \
  for (int k = 0; k < 12; ++k)                                                            \
    for (int l = 0; l < LANES; ++l) s += a[k][l];                                         \
  return s;

inline double divide_2lanes(long reps) { TARVIK_DIVIDE_LOOP(2) }
#if defined(__x86_64__)
__attribute__((target("avx2"))) inline double divide_avx2(long reps) { TARVIK_DIVIDE_LOOP(4) }
__attribute__((target("avx512f"))) inline double divide_avx512(long reps) { TARVIK_DIVIDE_LOOP(8) }
#endif
#undef TARVIK_DIVIDE_LOOP
#undef TARVIK_OPAQUE

// The loop of a vector version.
inline double (*divide_loop(core::Simd simd))(long) {
  switch (simd) {
#if defined(__x86_64__)
    case core::Simd::avx512:
      return divide_avx512;
    case core::Simd::avx2:
      return divide_avx2;
#endif
    default:
      break;
  }
  return divide_2lanes;
}

// Registers divide_bound/<simd> for every supported instruction set.
// Counters: div/s, and `per_name` = div/s over `divisions_per` (the
// divisions one unit of the kernel's work takes).
inline void register_divide_bound(const char* per_name, double divisions_per) {
  for (core::Simd simd : supported_simds()) {
    benchmark::RegisterBenchmark(
        (std::string("divide_bound/") + core::simd_name(simd)).c_str(),
        [=](benchmark::State& state) {
          const long reps = 1000000;
          double (*loop)(long) = divide_loop(simd);
          for (auto _ : state) benchmark::DoNotOptimize(loop(reps));
          const double divisions = 12.0 * reps * core::simd_lanes(simd);
          state.counters["div/s"] = benchmark::Counter(divisions, benchmark::Counter::kIsIterationInvariantRate);
          state.counters[per_name] =
              benchmark::Counter(divisions / divisions_per, benchmark::Counter::kIsIterationInvariantRate);
        })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.3);
  }
}

// The main program of a benchmark that registers its cases at run time.
inline int run_registered(int argc, char** argv, void (*register_all)()) {
  register_all();
  if (!skipped_simds().empty()) {
    std::string names;
    for (core::Simd simd : skipped_simds()) {
      if (!names.empty()) names += ", ";
      names += core::simd_name(simd);
    }
    const char* slash = std::strrchr(argv[0], '/');
    std::fprintf(stderr, "%s: the %s rows are left out: this CPU or its operating system does not support %s.\n",
                 slash ? slash + 1 : argv[0], names.c_str(), names.c_str());
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_support
