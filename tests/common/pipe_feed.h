// A FIFO fed by a writer process of its own, for the tests of inputs that
// come through a pipe: the writer makes the bytes as it goes, so that a
// feed far larger than the test's memory costs it nothing.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace testing_support {

class PipeFeed {
 public:
  // Makes the FIFO `name` and starts a writer that puts `bytes` bytes into
  // it, `line` over and over (the last one cut short); the writer ends when
  // all went in, or when the reader closes its end first.
  PipeFeed(const std::string& name, std::uint64_t bytes, const std::string& line) {
    if (::mkfifo(name.c_str(), 0600) != 0) return;
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::signal(SIGPIPE, SIG_IGN);  // a reader that stops early is a write that fails
    std::string block;
    while (block.size() < (64u << 10)) block += line;
    FILE* f = std::fopen(name.c_str(), "w");
    std::uint64_t left = bytes;
    while (f && left > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      if (std::fwrite(block.data(), 1, n, f) != n) break;
      left -= n;
    }
    const bool all = f && left == 0 && std::fclose(f) == 0;
    ::_exit(all ? 0 : 1);
  }
  // A writer still waiting (no reader ever came) is stopped.
  ~PipeFeed() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  PipeFeed(const PipeFeed&) = delete;
  PipeFeed& operator=(const PipeFeed&) = delete;

  bool started() const { return pid_ > 0; }

  // Waits for the writer, once the reader is done: whether it wrote every
  // byte (false when the reader closed its end before).
  bool all_written() {
    if (pid_ <= 0) return false;
    int st = 0;
    const bool waited = ::waitpid(pid_, &st, 0) == pid_;
    pid_ = -1;
    return waited && WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace testing_support
