// Shared by the example programs: the start of main (the refusals of
// memory that runs out and of arguments), and the result table replaced
// only once it is whole.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/stop.h"
#include "ftext/iofail.h"
#include "ftext/replace.h"
#include "ftext/units.h"

namespace examples {

// The start of an example's main. Memory that runs out where nothing can
// catch it ends the run with `out_of_memory` (a literal, which main's own
// catch of std::bad_alloc writes too) on standard error, status 1; a file
// size limit and a closed pipe are failed writes. Then the arguments:
// `--help` or `-h` alone prints `usage` and ends the run (status 0); any
// other argument is refused with the usage on standard error (status 1).
inline void start(int argc, char** argv, std::string_view program, const char* out_of_memory,
                  std::initializer_list<std::string_view> usage) {
  core::refuse_uncaught_out_of_memory(2, out_of_memory);
  ftext::fail_writes_instead_of_signals();
  if (argc <= 1) return;
  const std::string_view arg = argv[1];
  const bool help = argc == 2 && (arg == "--help" || arg == "-h");
  if (!help) {
    core::err_line(std::string(program) + ": takes no arguments, got \"" + ftext::printable(arg) + "\"" +
                   (argc > 2 ? " and more" : ""));
  }
  for (std::string_view line : usage) help ? core::out_line(line) : core::err_line(line);
  core::stop(help ? core::kExitOk : core::kExitDetected);
}

// Writes the result table `name` (a file of the working directory) as
// tarvik writes its results: under a temporary name of this run's own,
// created exclusively and never through a link, renamed over the result once
// it is whole; a failure or a terminating signal leaves the old result and
// no temporary.
inline void write_result(const std::string& name, const std::vector<std::string>& lines) {
  int unit = 7;
  while (ftext::unit_in_use(unit)) ++unit;
  ftext::ResultSet result({name}, unit);
  for (const std::string& l : lines) ftext::write_line(unit, l);
  result.commit();
}

}  // namespace examples
