/*
 * Lists the vector instruction sets of the build's architecture, narrowest first, and gives their
 * lane counts and names. simd_widest asks simd_supported about each in turn and caches the last
 * one that passes.
 */
#include "core/simd.h"

namespace core {

#if defined(__x86_64__)
#define TARVIK_SIMD_X86 1
// The order matters: simd_widest keeps the last supported entry, so wider sets come later.
constexpr Simd kVersions[] = {Simd::sse2, Simd::avx2, Simd::avx512};
#elif defined(__aarch64__)
// Advanced SIMD is part of the architecture: nothing to test at run time.
constexpr Simd kVersions[] = {Simd::neon};
#else
constexpr Simd kVersions[] = {Simd::generic};
#endif

int simd_lanes(Simd simd) {
  switch (simd) {
    case Simd::avx512:
      return 8;
    case Simd::avx2:
      return 4;
    case Simd::sse2:
    case Simd::neon:
    case Simd::generic:
      break;
  }
  // Every 2-lane set falls through to here.
  return 2;
}

const char* simd_name(Simd simd) {
  switch (simd) {
    case Simd::avx512:
      return "avx512";
    case Simd::avx2:
      return "avx2";
    case Simd::neon:
      return "neon";
    case Simd::generic:
      return "generic";
    case Simd::sse2:
      break;
  }
  return "sse2";
}

std::span<const Simd> simd_versions() { return kVersions; }

bool simd_supported(Simd simd) {
#ifdef TARVIK_SIMD_X86
  // Fills the CPU feature data that __builtin_cpu_supports reads.
  __builtin_cpu_init();
  switch (simd) {
    case Simd::avx512:
      return __builtin_cpu_supports("avx512f");
    case Simd::avx2:
      return __builtin_cpu_supports("avx2");
    case Simd::sse2:
      return true;
    case Simd::neon:
    case Simd::generic:
      break;
  }
  return false;
#else
  // Only the one listed set is supported.
  return simd == kVersions[0];
#endif
}

Simd simd_widest() {
  // Runs once, on first call; a static initializer is thread-safe.
  static const Simd best = [] {
    Simd widest = kVersions[0];
    for (Simd simd : kVersions)
      if (simd_supported(simd)) widest = simd;
    return widest;
  }();
  return best;
}

}  // namespace core
