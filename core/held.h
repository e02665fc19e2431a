// Lines held back on a worker thread of run_points (internal to core).
#pragma once

#include <string>
#include <vector>

namespace core::detail {

struct HeldLine {
  bool to_stderr;
  std::string text;
};
using HeldLines = std::vector<HeldLine>;

// The lines of the point this thread is working on; null outside run_points'
// workers.
HeldLines*& held_lines();

void write_line(bool to_stderr, std::string_view text);

}  // namespace core::detail
