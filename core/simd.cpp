#include "core/simd.h"

namespace core {

int simd_lanes(Simd simd) {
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

const char* simd_name(Simd simd) {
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

bool simd_supported(Simd simd) {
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

Simd simd_widest() {
  static const Simd best = simd_supported(Simd::avx512) ? Simd::avx512
                           : simd_supported(Simd::avx2) ? Simd::avx2
                                                        : Simd::sse2;
  return best;
}

}  // namespace core
