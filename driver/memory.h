// How much memory a run may still take before the machine refuses it or
// kills the process for it.
#pragma once

#include <cstdint>
#include <optional>

namespace tarvik {

// The smallest of: the memory the kernel reports available (MemAvailable),
// what the address-space and data-size limits of the process leave
// (RLIMIT_AS, RLIMIT_DATA), and what the memory limits of its control
// groups leave; in bytes. None when nothing is known.
std::optional<std::uint64_t> available_memory();

}  // namespace tarvik
