// The vector instruction sets that the fast kernels come in. Each
// architecture has its own: on x86-64 `sse2`, `avx2` and `avx512`, chosen
// at run time from what the CPU has; on aarch64 `neon`, which every such
// CPU has; elsewhere `generic`, the compiler's own lowering of the same
// 2-lane vectors. Every version gives the same bits.
#pragma once

#include <span>

namespace core {

enum class Simd { sse2, avx2, avx512, neon, generic };

int simd_lanes(Simd simd);  // doubles per vector
const char* simd_name(Simd simd);
std::span<const Simd> simd_versions();  // the ones of this build's architecture, narrowest first
bool simd_supported(Simd simd);         // by this CPU and its operating system
Simd simd_widest();                     // the widest supported one

}  // namespace core
