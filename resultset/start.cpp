#include "resultset/start.h"

#include <signal.h>

#include <string>

#include "core/stop.h"
#include "ftext/iofail.h"
#include "resultset/internal.h"
#include "resultset/resultset.h"

namespace resultset {

void fail_writes_instead_of_signals() {
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
}

void start(int argc, char** argv, const Program& program) {
  core::refuse_uncaught_out_of_memory(program.out_of_memory_fd, program.out_of_memory);
  fail_writes_instead_of_signals();
  clean_up_on_signals();
  // A program ends once its set is in place: status 0 then means the new set.
  internal::hold_signals_after_swap();
  if (argc <= 1) {
    prepare(program.results);
    return;
  }
  const std::string_view arg = argv[1];
  if (argc == 2 && arg == "--version") {
    // The examples belong to the project and carry its version.
    const std::string_view project = "tarvik";
    core::out_line(std::string(program.name) + (program.name == project ? "" : " (tarvik)") + " " + TARVIK_VERSION);
    core::stop(core::kExitOk);
  }
  const bool help = argc == 2 && (arg == "--help" || arg == "-h");
  if (!help) {
    core::err_line(std::string(program.name) + ": takes no arguments, got \"" + ftext::printable(arg) + "\"" +
                   (argc > 2 ? " and more" : ""));
  }
  for (std::string_view line : program.usage) help ? core::out_line(line) : core::err_line(line);
  core::stop(help ? core::kExitOk : core::kExitDetected);
}

}  // namespace resultset
