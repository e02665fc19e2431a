#include "core/stop.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/held.h"

namespace core {

namespace {
std::atomic<StopHandler> handler{nullptr};
}  // namespace

namespace detail {

HeldLines*& held_lines() {
  static thread_local HeldLines* lines = nullptr;
  return lines;
}

void write_line(bool to_stderr, std::string_view text) {
  std::FILE* f = to_stderr ? stderr : stdout;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

}  // namespace detail

StopHandler set_stop_handler(StopHandler h) { return handler.exchange(h); }

void exit_stop(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(status);
}

void throw_stop(int status) { throw Stopped{status}; }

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

void out_line(std::string_view text) {
  if (detail::HeldLines* held = detail::held_lines()) {
    held->push_back({false, std::string(text)});
    return;
  }
  detail::write_line(false, text);
}

void err_line(std::string_view text) {
  if (detail::HeldLines* held = detail::held_lines()) {
    held->push_back({true, std::string(text)});
    return;
  }
  detail::write_line(true, text);
}

}  // namespace core
