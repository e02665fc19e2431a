// The vector instruction sets that the fast kernels come in, chosen at run
// time from what the CPU has.
#pragma once

namespace core {

enum class Simd { sse2, avx2, avx512 };

int simd_lanes(Simd simd);  // doubles per vector
const char* simd_name(Simd simd);
bool simd_supported(Simd simd);  // by this CPU and its operating system
Simd simd_widest();              // the widest supported one

}  // namespace core
