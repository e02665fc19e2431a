// Running a call in a child process with the default stop, for the few
// tests of what a real process does: its exit status and the bytes it left
// on standard output.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/stop.h"

namespace testing_support {

struct ChildEnd {
  int status = -1;  // exit status; -1 when the child did not exit normally
  std::string out;  // its standard output
};

// Forks, runs `call` in the child with the default stop (a call that returns
// exits with 99) and collects the child's standard output.
template <class F>
ChildEnd run_in_child(F&& call) {
  ChildEnd end;
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe";
    return end;
  }
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork";
    return end;
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], 1);
    core::set_stop_handler(nullptr);
    call();
    std::fflush(stdout);
    ::_exit(99);
  }
  ::close(fds[1]);
  char buf[256];
  for (ssize_t k; (k = ::read(fds[0], buf, sizeof buf)) > 0;) end.out.append(buf, static_cast<std::size_t>(k));
  ::close(fds[0]);
  int st = 0;
  if (::waitpid(pid, &st, 0) == pid && WIFEXITED(st)) end.status = WEXITSTATUS(st);
  return end;
}

}  // namespace testing_support
