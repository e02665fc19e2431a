// Ending the run. Every stop of the system comes here once its message is
// out, so that one function decides what a stop does: by default flush the
// standard streams and exit with the status; a program (a test, a fuzz
// target) may install a handler of its own, for instance throw_stop.
#pragma once

#include <string_view>

namespace core {

// Exit statuses of the system.
inline constexpr int kExitOk = 0;
inline constexpr int kExitDetected = 1;   // failure the system detects and reports itself
inline constexpr int kExitFileLayer = 2;  // missing file, unreadable number, read past the end, failed write
inline constexpr int kExitRegions = 6;    // integrator region table exhausted

// What a stop does after its text is written. It must not return; if it
// does, the default runs after it.
using StopHandler = void (*)(int status);

// Installs `h` (nullptr: the default) and returns the handler it replaces.
StopHandler set_stop_handler(StopHandler h);

// Ends the run with `status` through the installed handler. On a worker
// thread of run_points the stop is carried back to the calling thread,
// which then stops once.
[[noreturn]] void stop(int status);

// The default: flush standard output and standard error, exit. A write to
// standard output that failed is reported on standard error and turns
// status 0 into kExitFileLayer.
[[noreturn]] void exit_stop(int status);

// Flushes standard output; a write to it that failed so far is reported on
// standard error and stops the run (kExitFileLayer). For the calling thread
// only, outside run_points.
void check_stdout();

// Thrown by throw_stop: the run stopped with `status`; its text was
// already written.
struct Stopped {
  int status;
};
[[noreturn]] void throw_stop(int status);

// Installs a handler for the lifetime of the object.
class ScopedStopHandler {
 public:
  explicit ScopedStopHandler(StopHandler h) : previous_(set_stop_handler(h)) {}
  ~ScopedStopHandler() { set_stop_handler(previous_); }
  ScopedStopHandler(const ScopedStopHandler&) = delete;
  ScopedStopHandler& operator=(const ScopedStopHandler&) = delete;

 private:
  StopHandler previous_;
};

// A failure the system detects itself: `text` as one line on standard
// output (stop_out) or standard error (stop_err), then a stop with status 1.
[[noreturn]] void stop_out(std::string_view text);
[[noreturn]] void stop_err(std::string_view text);

// For programs, at the start of main: memory that runs out where no caller
// can catch it still ends the run as a refusal. std::terminate with a
// std::bad_alloc, or with no exception at all (which in these programs
// comes only from an exception that could not itself be allocated), writes
// `line` and a line end to file descriptor `fd` and ends the process with
// status kExitDetected after the cleanups registered with at_quick_exit;
// any other exception goes on to the previous terminate handler. `line`
// must outlive the process's run (a literal).
void refuse_uncaught_out_of_memory(int fd, const char* line);

// Writes one line (a line end is appended) to standard output / standard
// error and flushes it. On a worker thread of run_points the line is held
// and written later by the calling thread, in point order.
void out_line(std::string_view text);
void err_line(std::string_view text);

}  // namespace core
