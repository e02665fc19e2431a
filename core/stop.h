// Ending the run. Every stop of the system comes here once its message is
// out, so that one function decides what a stop does: by default flush the
// standard streams and exit with the status; a program (a test, a fuzz
// target) may install a handler of its own, for instance throw_stop.
#pragma once

#include <stdexcept>
#include <string>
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

// Installs `h` (nullptr: the default) for the whole process and returns
// the handler it replaces. A thread that has a ScopedStopHandler of its own
// uses that one instead.
StopHandler set_stop_handler(StopHandler h);

// Ends the run with `status` through the calling thread's handler: that of
// its innermost ScopedStopHandler, else the process's. On a worker thread
// of run_points the stop is carried back to the calling thread, which then
// stops once, through its own handler.
//
// A stop also ends the thread's request (what it did since it started or
// since its previous stop): the lines noted for the stop's message go with
// it (Stopped::what()), and the next framed message of the libraries opens
// its frame whole.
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
// already written. what() is the message it stopped with: the lines noted
// for it (note_stop_line), each without its leading blanks, joined by line
// ends, as in
// "Error opening file: missing.dat\nFile \"missing.dat\": cannot open: No
// such file or directory\nOPEN returned error number   11"; empty for a
// stop that noted none.
class Stopped : public std::runtime_error {
 public:
  explicit Stopped(int status, const std::string& message = std::string());
  int status;
};
[[noreturn]] void throw_stop(int status);

// Installs `h` (nullptr: the default) for the calling thread, for the
// lifetime of the object: the thread's stops, and those that run_points
// carries back to it from the workers it starts, go to `h` in place of the
// process's handler. Each thread has its own; scopes nest.
class ScopedStopHandler {
 public:
  explicit ScopedStopHandler(StopHandler h);
  ~ScopedStopHandler();
  ScopedStopHandler(const ScopedStopHandler&) = delete;
  ScopedStopHandler& operator=(const ScopedStopHandler&) = delete;

 private:
  bool had_scope_;
  StopHandler previous_;
};

// The message of a stop. The libraries note each line of a message that may
// end in a stop as they write it (a framed message without its frame, the
// file layer's line on standard error); the next stop of the thread takes
// the lines noted since its previous one. A message that ends without a
// stop (a framed message closed, the run goes on) drops its lines. Only the
// last 32 lines are kept.
void note_stop_line(std::string_view line);
void drop_stop_lines();

// True for the first framed message of the calling thread's request, false
// after it until the request ends: that message opens the frame. The
// workers of run_points answer for the request of the thread that started
// them.
bool first_message_of_request();

// Ends the calling thread's request as a stop does, without stopping: the
// noted lines are dropped and the next framed message opens its frame.
void end_request();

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
