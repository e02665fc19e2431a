/*
 * Runs every library's entry-point calls in turn with stops thrown as exceptions, prints how many
 * checks failed, then leaves through core::exit_stop with 0 when none failed, else 1.
 */
#include <cstdio>

#include "core/stop.h"
#include "entrypoints.h"

namespace entrypoints {

namespace {
int failed = 0;
}

// Passing checks stay silent; only failures print.
void check(bool ok, const char* what) {
  if (ok) return;
  ++failed;
  std::fprintf(stderr, "entrypoints: FAILED: %s\n", what);
}

int failures() { return failed; }

}  // namespace entrypoints

int main() {
  core::ScopedStopHandler thrown(core::throw_stop);
  entrypoints::core_calls();
  entrypoints::ftext_calls();
  entrypoints::numerics_calls();
  entrypoints::datafile_calls();
  entrypoints::resultset_calls();
  entrypoints::selfenergy_calls();
  entrypoints::convolution_calls();
  std::fprintf(stderr, "entrypoints: %d checks failed\n", entrypoints::failures());
  core::exit_stop(entrypoints::failures() == 0 ? 0 : 1);
}
