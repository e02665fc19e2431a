// Lines held back on a worker thread of run_points (internal to core).
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "core/stop.h"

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

// What the stops of a thread go by: the handler of its innermost
// ScopedStopHandler (when `scoped`), and the flag of its request's first
// framed message. run_points hands the calling thread's to its workers, so
// that they see the handler and the request of the call they work for.
struct StopScope {
  bool scoped = false;
  StopHandler handler = nullptr;
  std::atomic<bool>* opened = nullptr;
};
StopScope stop_scope();
void adopt_stop_scope(const StopScope& scope);
// Frees what a thread holds for its stops' messages, before it ends.
void release_stop_texts();

// Stops the calling thread with `status` and a message carried back from a
// worker (Stopped::what()), after the lines noted here.
[[noreturn]] void stop_with(int status, std::string_view message);

}  // namespace core::detail
