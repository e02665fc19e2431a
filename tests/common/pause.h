// A run that the preloaded shim holds at a chosen step: the test's end of
// the socket pair the shim reports on and waits at, and a wait for a
// condition that a run reaches in its own time.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

// Returns once the run says it is held (false if it ended first).
inline bool wait_paused(int fd) {
  char c = 0;
  ssize_t n;
  while ((n = ::read(fd, &c, 1)) < 0 && errno == EINTR) {
  }
  return n == 1;
}

// Lets the held run go on.
inline void let_go(int fd) {
  const char c = 'g';
  (void)!::send(fd, &c, 1, MSG_NOSIGNAL);  // a run that has ended takes nothing
}

// Polls `ready` for up to a minute.
inline bool wait_until(const std::function<bool()>& ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testing_support
