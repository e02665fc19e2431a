// The start of main for the programs that write result sets (tarvik and
// the examples): one way of refusing memory that runs out, of turning
// killing signals of writes into failed writes, and of reading the
// arguments, which none of them takes.
#pragma once

#include <span>
#include <string_view>

namespace resultset {

struct Program {
  std::string_view name;                     // as its messages give it
  std::span<const std::string_view> usage;   // the lines of --help
  int out_of_memory_fd;                      // where the memory refusal goes: 1 or 2
  const char* out_of_memory;                 // its line, a literal (main's own catch writes it too)
  std::span<const std::string_view> results = {};  // the result files it replaces (resultset::prepare)
};

// Under a file size limit a write past it, and on a closed pipe any write,
// would kill the run (SIGXFSZ, SIGPIPE) before it could remove what it has
// written; ignored, the write fails and is reported.
void fail_writes_instead_of_signals();

// From here on every terminating signal whose action is the default ends
// the run as it would end one that writes its results: what the run made
// is removed and it ends with the signal's status, also as the main
// process of a PID namespace (a container's PID 1), which the kernel
// shields from its default actions.
void clean_up_on_signals();

// First in main. Memory that runs out where nothing can catch it ends the
// run with `out_of_memory` (status 1); a file size limit and a closed pipe
// are failed writes; terminating signals end the run as above. Then the
// arguments: `--help` or `-h` alone prints the usage, `--version` alone
// the version (on standard output, status 0); any other argument is
// refused with the usage on standard error (status 1). Then, before the
// program reads anything, its folder is made ready for its `results`
// (resultset::prepare): a folder they cannot be written to is refused,
// and what killed runs left is repaired.
void start(int argc, char** argv, const Program& program);

}  // namespace resultset
