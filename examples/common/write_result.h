// Shared by the example programs: the refusal of arguments, and the result
// table written under a temporary name and renamed once complete, so that a
// failed run leaves neither a half-written table nor the temporary.
#pragma once

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/stop.h"
#include "ftext/iofail.h"
#include "ftext/units.h"

namespace examples {

// `--help` or `-h` alone prints `usage` and ends the run (status 0); any
// other argument is refused with the usage on standard error (status 1).
inline void take_no_arguments(int argc, char** argv, std::string_view program,
                              std::initializer_list<std::string_view> usage) {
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

namespace detail {
// The temporary being written, removed by a stop (a failed write or close).
inline std::string& partial() {
  static std::string name;
  return name;
}
inline void remove_partial_and_exit(int status) {
  if (!partial().empty()) std::remove(partial().c_str());
  core::exit_stop(status);
}
}  // namespace detail

inline void write_result(const std::string& name, const std::vector<std::string>& lines) {
  const std::string partial = name + ".partial";
  const core::ScopedStopHandler cleanup(detail::remove_partial_and_exit);
  // Under a file size limit a write past it would kill the run and leave
  // the temporary; ignored, the write fails and is reported.
  ::signal(SIGXFSZ, SIG_IGN);
  int unit = 7;
  while (ftext::unit_in_use(unit)) ++unit;
  if (ftext::open_unit(unit, partial, "REPLACE", "REWIND", "WRITE") != ftext::kIoOk)
    ftext::io_fail(name, 0, "cannot create " + partial + ": " + std::strerror(errno));
  detail::partial() = partial;
  ftext::label_unit(unit, name);  // messages name the file the user asked for
  for (const std::string& l : lines) ftext::write_line(unit, l);
  ftext::close_unit(unit);
  std::error_code ec;
  std::filesystem::rename(partial, name, ec);
  if (ec) ftext::io_fail(name, 0, "cannot replace it: " + ec.message());
  detail::partial().clear();
}

}  // namespace examples
