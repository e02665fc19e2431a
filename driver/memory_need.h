// The refusal of memory that a run would need beyond what is left.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarvik {

// Ends the run with the line " ERROR: <what> needs <n> MiB of memory; <m> MiB
// are available." on standard output (status 1) when `bytes` more do not
// fit in the memory left (core::available_memory), before they are
// allocated: in a control group an allocation never fails, and the kernel
// kills the process once it touches more than the group allows.
void check_memory(std::string_view what, std::uint64_t bytes);

}  // namespace tarvik
