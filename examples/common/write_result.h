// Shared by the example programs: the result table written under a
// temporary name and renamed once complete, so that a failed run leaves no
// half-written table.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "ftext/iofail.h"
#include "ftext/units.h"

namespace examples {

inline void write_result(const std::string& name, const std::vector<std::string>& lines) {
  const std::string partial = name + ".partial";
  int unit = 7;
  while (ftext::unit_in_use(unit)) ++unit;
  ftext::open_or_fail(unit, partial, "REPLACE", "REWIND", "WRITE");
  for (const std::string& l : lines) ftext::write_line(unit, l);
  ftext::close_unit(unit);
  std::error_code ec;
  std::filesystem::rename(partial, name, ec);
  if (ec) ftext::io_fail(name, 0, "cannot replace it: " + ec.message());
}

}  // namespace examples
