#include "driver/memory_need.h"

#include <optional>
#include <string>

#include "core/memory.h"
#include "core/stop.h"
#include "ftext/format.h"

namespace tarvik {

void check_memory(std::string_view what, std::uint64_t bytes) {
  const std::optional<std::uint64_t> have = core::available_memory();
  if (!have || bytes <= *have) return;
  constexpr std::uint64_t mib = 1024 * 1024;
  const std::string text = "ERROR: " + std::string(what) + " needs " +
                           ftext::edit_i(static_cast<std::int64_t>(bytes / mib + (bytes % mib != 0 ? 1 : 0)), 0) +
                           " MiB of memory; " + ftext::edit_i(static_cast<std::int64_t>(*have / mib), 0) +
                           " MiB are available.";
  core::stop_out(ftext::list_line({text}));
}

}  // namespace tarvik
