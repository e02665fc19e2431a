#include "core/stop.h"

#include <stdio_ext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "core/held.h"

namespace core {

namespace {
std::atomic<StopHandler> handler{nullptr};
std::atomic<int> stdout_errno{0};  // the reason of the first failed write to standard output

void note_stdout_failure() {
  int none = 0;
  stdout_errno.compare_exchange_strong(none, errno);
}

// Flushes standard output. When a write to it has failed, says so once on
// standard error, forgets what is still buffered and returns false.
bool stdout_ok() {
  if (std::fflush(stdout) != 0) note_stdout_failure();
  if (!std::ferror(stdout)) return true;
  std::string msg = "File \"standard output\": write failed";
  if (const int err = stdout_errno.exchange(0)) {
    msg += ": ";
    msg += std::strerror(err);
  }
  detail::write_line(true, msg);
  __fpurge(stdout);
  std::clearerr(stdout);
  return false;
}
}  // namespace

namespace detail {

HeldLines*& held_lines() {
  static thread_local HeldLines* lines = nullptr;
  return lines;
}

void write_line(bool to_stderr, std::string_view text) {
  std::FILE* f = to_stderr ? stderr : stdout;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fputc('\n', f) != EOF &&
                  std::fflush(f) == 0;
  // Checked at the next check_stdout or at exit, on the calling thread.
  if (!ok && !to_stderr) note_stdout_failure();
}

}  // namespace detail

StopHandler set_stop_handler(StopHandler h) { return handler.exchange(h); }

void exit_stop(int status) {
  if (!stdout_ok() && status == kExitOk) status = kExitFileLayer;
  std::fflush(stderr);
  std::exit(status);
}

void check_stdout() {
  if (!stdout_ok()) stop(kExitFileLayer);
}

void throw_stop(int status) { throw Stopped{status}; }

namespace {
std::atomic<int> oom_fd{-1};
std::atomic<const char*> oom_line{nullptr};
std::terminate_handler previous_terminate = nullptr;

[[noreturn]] void terminate_for_memory() {
  bool memory = true;
  if (const std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
    } catch (...) {
      memory = false;
    }
  }
  if (!memory) {
    if (previous_terminate) previous_terminate();
    std::abort();
  }
  // Written straight to the descriptor: no memory, no stream lock.
  const char* line = oom_line.load();
  const int fd = oom_fd.load();
  const std::size_t size = std::strlen(line);
  for (std::size_t at = 0; at < size;) {
    const ssize_t n = ::write(fd, line + at, size - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  (void)!::write(fd, "\n", 1);
  std::quick_exit(kExitDetected);
}
}  // namespace

void refuse_uncaught_out_of_memory(int fd, const char* line) {
  oom_fd.store(fd);
  oom_line.store(line);
  const std::terminate_handler old = std::set_terminate(terminate_for_memory);
  if (old != terminate_for_memory) previous_terminate = old;
}

void stop(int status) {
  // A worker never ends the process itself: the calling thread does, once.
  if (detail::held_lines() != nullptr) throw Stopped{status};
  if (StopHandler h = handler.load()) h(status);
  exit_stop(status);
}

void stop_out(std::string_view text) {
  out_line(text);
  stop(kExitDetected);
}

void stop_err(std::string_view text) {
  err_line(text);
  stop(kExitDetected);
}

namespace {
void line_or_held(bool to_stderr, std::string_view text) {
  if (detail::HeldLines* held = detail::held_lines()) {
    held->push_back({to_stderr, std::string(text)});
    return;
  }
  detail::write_line(to_stderr, text);
}
}  // namespace

void out_line(std::string_view text) { line_or_held(false, text); }

void err_line(std::string_view text) { line_or_held(true, text); }

}  // namespace core
