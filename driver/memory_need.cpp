/*
 * Refuses a run whose next allocation would exceed the reported free memory, before anything is
 * allocated.
 */
#include "driver/memory_need.h"

#include <optional>
#include <string>

#include "core/memory.h"
#include "core/stop.h"
#include "ftext/format.h"

namespace tarvik {

void check_memory(std::string_view what, std::uint64_t bytes) {
  const std::optional<std::uint64_t> have = core::available_memory();
  // When nothing is known the request passes, and exactly the available amount still fits.
  if (!have || bytes <= *have) return;
  const std::string text = "ERROR: " + std::string(what) + " needs " + ftext::memory_shortfall(bytes, *have) + ".";
  core::stop_out(ftext::list_line({text}));
}

}  // namespace tarvik
