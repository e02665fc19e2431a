// How much memory a run may still take before the machine refuses it or
// kills the process for it.
#pragma once

#include <cstdint>
#include <optional>

namespace core {

// The smallest of: the memory the kernel reports available (MemAvailable),
// what the address-space and data-size limits of the process leave
// (RLIMIT_AS, RLIMIT_DATA), and what the memory limits of its control
// groups leave; in bytes. None when nothing is known.
std::optional<std::uint64_t> available_memory();

// Whether `count` items of `size` bytes fit in available_memory() (true
// when nothing is known). Linux grants larger requests on credit and kills
// the process when the memory is touched, so sizes that come from outside
// are judged with this before they are allocated.
bool fits_in_memory(std::uint64_t count, std::uint64_t size);

}  // namespace core
