// The folder's lock file, and who this process is for the records it makes.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <string>

#include "core/stop.h"
#include "ftext/iofail.h"
#include "resultset/internal.h"

namespace resultset::internal {

Line& Line::operator<<(std::string_view s) {
  const std::size_t n = std::min(s.size(), sizeof text_ - size_);
  std::memcpy(text_ + size_, s.data(), n);
  size_ += n;
  return *this;
}

// A process id, an inode number: whole numbers in a message that must need
// no memory.
Line& Line::number(long long v) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v);
  return *this << std::string_view(digits, end.ptr);
}

void say_once(std::string_view text) {
  static std::size_t said[8];
  static std::size_t count = 0;
  const std::size_t h = std::hash<std::string_view>{}(text);
  if (std::find(said, said + count, h) != said + count) return;
  if (count < std::size(said)) said[count++] = h;
  core::err_line(text);
}

SignalsHeld::SignalsHeld() {
  const sigset_t set = terminating_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, &old_);
}
SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
void SignalsHeld::let_through() const { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
void SignalsHeld::hold_again() const {
  const sigset_t set = terminating_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

namespace {

int lock_fd = -1;
// Set while the lock file at kLockName is the one this process holds: only
// then may it be removed, by the process or its signal handler.
std::atomic<bool> lock_owned{false};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool unguarded(std::string_view why) {
  say_once("Runs in this folder are not kept apart: " + std::string(why));
  return false;
}

// Where nothing can be made in the folder, the results could not be made
// either: refused as the first of them would be.
bool cannot_make_anything(int err) {
  return err == EACCES || err == EPERM || err == EROFS || err == ENOSPC || err == EDQUOT;
}

}  // namespace

int flock_retrying(int fd, int op) {
  int rc;
  while ((rc = ::flock(fd, op)) != 0 && errno == EINTR) {
  }
  return rc;
}

bool still_named(int fd, const char* name) {
  struct stat opened{}, named{};
  return ::fstat(fd, &opened) == 0 && ::lstat(name, &named) == 0 && same_file(opened, named);
}

// Lock, check that the name still stands for the locked file, work, remove
// the name, let go: a run that waited on a file another has since removed
// finds it gone and starts over with a new one, so that all take turns on
// the same file and none is left once the last has let go.
bool acquire_lock(std::string_view first_result) {
  if (lock_fd >= 0) return true;
  bool said_waiting = false;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // Made and noted with the signals held back: a signal never finds the
    // lock file of this process unnoted.
    SignalsHeld held;
    int fd = ::open(kLockName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
    const bool created = fd >= 0;
    if (!created) {
      const int err = errno;
      if (err != EEXIST) {
        if (cannot_make_anything(err)) {
          held.let_through();
          ftext::io_fail(first_result, 0, "cannot create: " + ftext::reason(err));
        }
        return unguarded("the lock file \"" + std::string(kLockName) + "\" cannot be made: " + ftext::reason(err));
      }
      // Another user's lock file may be open to this one for reading only,
      // which is enough for the lock.
      fd = ::open(kLockName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0 && errno == EACCES) fd = ::open(kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT) continue;  // removed meanwhile by the run that held it
      if (fd < 0)
        return unguarded("the lock file \"" + std::string(kLockName) + "\" cannot be opened: " + ftext::reason(errno));
    }
    struct stat mine{};
    if (::fstat(fd, &mine) != 0 || !S_ISREG(mine.st_mode)) {
      ::close(fd);
      return unguarded("\"" + std::string(kLockName) + "\" is not a regular file");
    }
    if (created) {
      // Open to everyone who may make files here, whatever the umask: runs
      // of other users take the same lock.
      struct stat dir{};
      if (::stat(".", &dir) == 0) ::fchmod(fd, 0644 | (dir.st_mode & 0022));
    }
    int rc = flock_retrying(fd, LOCK_EX | LOCK_NB);
    if (rc != 0 && errno == EWOULDBLOCK) {
      if (!said_waiting) core::err_line("Waiting for another run (or process) that holds a lock on this folder.");
      said_waiting = true;
      held.let_through();
      rc = flock_retrying(fd, LOCK_EX);
      held.hold_again();
    }
    if (rc != 0) {
      const int err = errno;
      // A file system that gives no locks: no one can hold the file, which
      // a run killed elsewhere may have left.
      if (created || err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS) ::unlink(kLockName);
      ::close(fd);
      return unguarded("the folder cannot be locked: " + ftext::reason(err));
    }
    struct stat named{};
    if (::fstatat(AT_FDCWD, kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(named, mine)) {
      lock_fd = fd;
      lock_owned.store(true);
      return true;
    }
    ::close(fd);  // the run before let go and removed it: start over
  }
  return unguarded("the lock file \"" + std::string(kLockName) + "\" changes all the time");
}

bool release_lock() {
  bool removed = true;
  int err = 0;
  if (lock_owned.exchange(false) && ::unlink(kLockName) != 0 && errno != ENOENT) {
    removed = false;
    err = errno;
  }
  if (lock_fd >= 0) ::close(lock_fd);
  lock_fd = -1;
  errno = err;
  return removed;
}

bool lock_held() { return lock_fd >= 0; }

void release_lock_now() {
  if (lock_owned.exchange(false)) ::unlink(kLockName);
}

namespace {

// Up to `cap` - 1 bytes of the file `path`, NUL-terminated; its length, or
// -1 when it cannot be read. Needs no memory.
long read_small(const char* path, char* out, std::size_t cap) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  std::size_t at = 0;
  for (ssize_t n; at + 1 < cap && (n = ::read(fd, out + at, cap - 1 - at)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return -1;
    }
    at += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out[at] = '\0';
  return static_cast<long>(at);
}

// The start of the process whose stat file is `path` (field 22 of its
// line), 0 when it cannot be read; *gone is set when there is no such
// process.
unsigned long long start_from(const char* path, bool* gone) {
  char text[1024];
  const long n = read_small(path, text, sizeof text);
  if (gone) *gone = n < 0 && (errno == ENOENT || errno == ESRCH);
  if (n <= 0) return 0;
  // The name in parentheses may hold anything: count from its end.
  const char* at = std::strrchr(text, ')');
  if (!at) return 0;
  for (int field = 2; field < 22; ++field) {
    at = std::strchr(at + 1, ' ');
    if (!at) return 0;
  }
  unsigned long long start = 0;
  std::from_chars(at + 1, text + n, start);
  return start;
}

}  // namespace

unsigned long long process_start(long pid, bool* gone) {
  char path[48] = "/proc/";
  const auto end = std::to_chars(path + 6, path + 30, pid);
  std::memcpy(end.ptr, "/stat", 6);
  return start_from(path, gone);
}

bool proc_is_own() {
  char link[32];
  const ssize_t n = ::readlink("/proc/self", link, sizeof link - 1);
  if (n <= 0) return false;
  long pid = 0;
  const auto r = std::from_chars(link, link + n, pid);
  return r.ptr == link + n && pid == static_cast<long>(::getpid());
}

Owner this_process() {
  Owner o;
  o.pid = static_cast<long>(::getpid());
  o.start = start_from("/proc/self/stat", nullptr);
  struct stat ns{};
  if (::stat("/proc/self/ns/pid", &ns) == 0) o.pid_ns = static_cast<unsigned long long>(ns.st_ino);
  const long n = read_small("/proc/sys/kernel/random/boot_id", o.boot, sizeof o.boot);
  if (n > 0 && o.boot[n - 1] == '\n') o.boot[n - 1] = '\0';
  if (n < 0) o.boot[0] = '\0';
  struct utsname u{};
  if (::uname(&u) == 0) std::strncpy(o.host, u.nodename, sizeof o.host - 1);
  return o;
}

}  // namespace resultset::internal
