// The lock that runs of the programs take on their folder, as a test takes
// it: its lock file, made if needed, locked, and removed before it is let
// go, as the runs do.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace testing_support {

inline constexpr const char* kLockFile = ".tarvik.lock";

class FolderLock {
 public:
  FolderLock() {
    for (;;) {
      fd_ = ::open(kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) return;
      struct stat mine{}, named{};
      if (::fstat(fd_, &mine) == 0 && ::stat(kLockFile, &named) == 0 && mine.st_ino == named.st_ino) return;
      ::close(fd_);
    }
  }
  ~FolderLock() { release(); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return fd_ >= 0; }
  void release() {
    if (fd_ < 0) return;
    ::unlink(kLockFile);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Is process `pid` waiting for a lock (as /proc/locks lists the waiters)?
inline bool waits_for_lock(pid_t pid) {
  std::ifstream f("/proc/locks");
  const std::string me = " " + std::to_string(pid) + " ";
  for (std::string line; std::getline(f, line);)
    if (line.find("-> FLOCK") != std::string::npos && line.find(me) != std::string::npos) return true;
  return false;
}

}  // namespace testing_support
