// Shared by the example programs: the result table replaced only once it
// is whole (the start of main is resultset::start).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ftext/units.h"
#include "resultset/resultset.h"

namespace examples {

// Writes the result table `name` (a file of the working directory) as
// tarvik writes its results: under a temporary name of this run's own,
// created exclusively and never through a link, flushed to disk and renamed
// over the result once it is whole; a failure or a terminating signal
// leaves the old result and no temporary.
inline void write_result(std::string_view name, const std::vector<std::string>& lines) {
  resultset::ResultSet result({&name, 1});
  for (const std::string& l : lines) ftext::write_line(result.unit(0), l);
  result.commit();
}

}  // namespace examples
