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
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/held.h"

namespace core {

namespace {
std::atomic<StopHandler> handler{nullptr};  // the process's
std::atomic<int> stdout_errno{0};  // the reason of the first failed write to standard output

constexpr std::size_t kStopLines = 32;

// What the stops of one thread go by. Nothing here has a destructor: a
// thread-local object that has one must be registered when a thread first
// touches it, which can fail for want of memory and abort the process. The
// texts live on the heap only from a note to the stop that takes them.
struct ThreadStops {
  detail::StopScope scope;          // its handler; `opened` null: its own request's flag
  std::atomic<bool> opened{false};  // its own request's first framed message is out
  std::string* noted = nullptr;     // the lines noted for its next stop, each ended by a line end
  std::size_t noted_lines = 0;
  std::string* stopping = nullptr;  // the message of the stop in progress, for throw_stop
};
static_assert(std::is_trivially_destructible_v<ThreadStops>);

ThreadStops& here() {
  static thread_local ThreadStops t;
  return t;
}

std::string take(std::string*& text) {
  std::string out;
  if (text != nullptr) {
    out = std::move(*text);
    delete text;
    text = nullptr;
  }
  return out;
}

std::atomic<bool>& opened_flag() {
  ThreadStops& t = here();
  return t.scope.opened != nullptr ? *t.scope.opened : t.opened;
}

// The noted lines as one message; they are forgotten.
std::string take_lines() {
  ThreadStops& t = here();
  t.noted_lines = 0;
  std::string message = take(t.noted);
  if (!message.empty()) message.pop_back();  // the last line end
  return message;
}

// Forgets the message of the stop in progress.
void forget_stopping() {
  ThreadStops& t = here();
  delete t.stopping;
  t.stopping = nullptr;
}

[[noreturn]] void throw_stopped(int status, const std::string& message) {
  std::optional<Stopped> s;
  try {
    s.emplace(status, message);
  } catch (const std::bad_alloc&) {
    s.emplace(status);
  }
  throw *s;
}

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
  note_stop_line(msg);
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
  // One line whole, whatever other threads write to the stream meanwhile.
  ::flockfile(f);
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fputc('\n', f) != EOF &&
                  std::fflush(f) == 0;
  ::funlockfile(f);
  // Checked at the next check_stdout or at exit, on the calling thread.
  if (!ok && !to_stderr) note_stdout_failure();
}

}  // namespace detail

StopHandler set_stop_handler(StopHandler h) { return handler.exchange(h); }

namespace detail {

StopScope stop_scope() {
  StopScope s = here().scope;
  s.opened = &opened_flag();
  return s;
}

void adopt_stop_scope(const StopScope& scope) { here().scope = scope; }

void release_stop_texts() {
  drop_stop_lines();
  forget_stopping();
}

void stop_with(int status, std::string_view message) {
  while (!message.empty()) {
    const std::size_t end = message.find('\n');
    note_stop_line(message.substr(0, end));
    message.remove_prefix(end == std::string_view::npos ? message.size() : end + 1);
  }
  stop(status);
}

}  // namespace detail

ScopedStopHandler::ScopedStopHandler(StopHandler h)
    : had_scope_(here().scope.scoped), previous_(here().scope.handler) {
  here().scope.scoped = true;
  here().scope.handler = h;
}

ScopedStopHandler::~ScopedStopHandler() {
  here().scope.scoped = had_scope_;
  here().scope.handler = previous_;
}

Stopped::Stopped(int s, const std::string& message) : std::runtime_error(message), status(s) {}

void note_stop_line(std::string_view line) {
  const std::size_t lead = line.find_first_not_of(' ');
  line.remove_prefix(lead == std::string_view::npos ? line.size() : lead);
  ThreadStops& t = here();
  try {
    if (t.noted == nullptr) t.noted = new std::string;
    if (t.noted_lines == kStopLines) {
      t.noted->erase(0, t.noted->find('\n') + 1);
      --t.noted_lines;
    }
    t.noted->append(line);
    t.noted->push_back('\n');
    ++t.noted_lines;
  } catch (const std::bad_alloc&) {
    // The message goes short; the stop it belongs to does not.
  }
}

void drop_stop_lines() {
  ThreadStops& t = here();
  if (t.noted == nullptr) return;
  delete t.noted;
  t.noted = nullptr;
  t.noted_lines = 0;
}

bool first_message_of_request() { return !opened_flag().exchange(true); }

void end_request() {
  drop_stop_lines();
  opened_flag().store(false);
}

void exit_stop(int status) {
  if (!stdout_ok() && status == kExitOk) status = kExitFileLayer;
  std::fflush(stderr);
  std::exit(status);
}

void check_stdout() {
  if (!stdout_ok()) stop(kExitFileLayer);
}

void throw_stop(int status) { throw_stopped(status, take(here().stopping)); }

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
  std::string message = take_lines();
  // A worker never ends the process itself: the calling thread does, once.
  if (detail::held_lines() != nullptr) throw_stopped(status, message);
  opened_flag().store(false);
  forget_stopping();
  ThreadStops& t = here();
  if (!message.empty()) {
    try {
      t.stopping = new std::string(std::move(message));
    } catch (const std::bad_alloc&) {
    }
  }
  // A handler of its own that throws, or returns, leaves the message behind.
  struct Forget {
    ~Forget() { forget_stopping(); }
  } forget;
  if (StopHandler h = t.scope.scoped ? t.scope.handler : handler.load()) h(status);
  exit_stop(status);
}

void stop_out(std::string_view text) {
  out_line(text);
  note_stop_line(text);
  stop(kExitDetected);
}

void stop_err(std::string_view text) {
  err_line(text);
  note_stop_line(text);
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
