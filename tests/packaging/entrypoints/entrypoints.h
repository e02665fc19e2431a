// The calls of every public entry point, one function per library.
#pragma once

#include "core/stop.h"

namespace entrypoints {

// A check that fails is said on standard error and counted.
void check(bool ok, const char* what);
int failures();

// Runs f with stops thrown (core::throw_stop): the status it stopped with,
// or -1 when it returned.
template <class F>
int stop_status(F&& f) {
  try {
    f();
  } catch (const core::Stopped& s) {
    check(s.what() != nullptr, "Stopped::what");
    return s.status;
  }
  return -1;
}

void core_calls();
void ftext_calls();
void numerics_calls();
void resultset_calls();
void datafile_calls();
void selfenergy_calls();
void convolution_calls();

}  // namespace entrypoints
