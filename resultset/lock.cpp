// The folder's lock: one file beside the results that every run of every
// program and user locks, made where it is missing and removed when its
// user's run lets go. A lock on the folder itself would be waited for when
// a job script holds it around the run (`flock . tarvik`), and could not be
// had in a folder that may be written but not read.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/stop.h"
#include "ftext/iofail.h"
#include "resultset/internal.h"

namespace resultset::internal {

namespace {

int lock_fd = -1;
int lock_dir = -1;
// The process that removes the lock file as it lets go: the one holding a
// file of its own user. Another user's is locked and left.
std::atomic<pid_t> remover{0};

bool unguarded(std::string_view why) {
  say_once("Runs in this folder are not kept apart: " + std::string(why));
  return false;
}

// Where nothing can be made in the folder, the results could not be made
// either: refused as the first of them would be.
bool cannot_make_anything(int err) {
  return err == EACCES || err == EPERM || err == EROFS || err == ENOSPC || err == EDQUOT;
}

// " (pid 4242 of user alice)": who holds the lock file `st`, as /proc/locks
// tells ("1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF"), else whose the
// file is.
std::string holder(const struct stat& st) {
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream f(line);
    std::string id, kind, how, mode, pid, at;
    if (line.find("->") != std::string::npos || !(f >> id >> kind >> how >> mode >> pid >> at)) continue;
    struct stat proc{};
    if (kind == "FLOCK" && at == file && pid != "0" && ::stat(("/proc/" + pid).c_str(), &proc) == 0)
      return " (pid " + pid + " of user " + user_name(proc.st_uid) + ")";
  }
  return " (its lock file is user " + user_name(st.st_uid) + "'s)";
}

}  // namespace

// Lock, check that the name still stands for the locked file, work, remove
// the name, let go: a run that waited on a file another has since removed
// finds it gone and starts over with a new one, so that all take turns on
// the same file and none is left once the last has let go.
bool acquire_lock(const Folder& f, std::string_view first_result) {
  if (lock_fd >= 0) return true;
  const std::string name = std::string("the lock file \"") + kLockName + "\"";
  bool said_waiting = false;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // Made and noted with the signals held: a signal never finds the lock
    // file of this process unnoted.
    Hold held;
    int fd = ::openat(f.fd, kLockName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
    const bool created = fd >= 0;
    if (!created) {
      const int err = errno;
      if (err != EEXIST) {
        if (!cannot_make_anything(err)) return unguarded(name + " cannot be made: " + ftext::reason(err));
        held.release();
        ftext::io_fail(first_result, 0, "cannot create: " + ftext::reason(err));
      }
      // Another user's lock file may be open to this one for reading only,
      // which is enough for the lock.
      fd = ::openat(f.fd, kLockName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0 && errno == EACCES) fd = ::openat(f.fd, kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT) continue;  // removed meanwhile by the run that held it
      if (fd < 0) return unguarded(name + " cannot be opened: " + ftext::reason(errno));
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
      if (::fstat(f.fd, &dir) == 0) ::fchmod(fd, 0644 | (dir.st_mode & 0022));
    }
    const bool own = mine.st_uid == ::geteuid();
    int rc = flock_retrying(fd, LOCK_EX | LOCK_NB);
    if (rc != 0 && errno == EWOULDBLOCK) {
      if (!said_waiting)
        core::err_line("Waiting for another run (or process) that holds a lock on this folder" +
                       (own ? std::string() : holder(mine)) + ".");
      said_waiting = true;
      held.release();
      rc = flock_retrying(fd, LOCK_EX);
      held.hold_again();
    }
    const int err = errno;
    if (rc == 0 && still_named(f.fd, fd, kLockName)) {
      lock_fd = fd;
      lock_dir = f.fd;
      if (own) remover.store(::getpid());
      return true;
    }
    ::close(fd);
    if (rc == 0) continue;  // the run before let go and removed it: start over
    // A file of this user that no one can lock (a file system that gives no
    // locks) goes: a run killed elsewhere may have left it.
    if (own && (created || err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS)) ::unlinkat(f.fd, kLockName, 0);
    return unguarded("the folder cannot be locked: " + ftext::reason(err));
  }
  return unguarded(name + " changes all the time");
}

bool release_lock() {
  const Hold held;  // a signal meanwhile would find the file neither removed nor to be removed
  pid_t me = ::getpid();
  const bool removes = remover.compare_exchange_strong(me, 0);
  const int err = removes && ::unlinkat(lock_dir, kLockName, 0) != 0 && errno != ENOENT ? errno : 0;
  if (lock_fd >= 0) ::close(lock_fd);
  lock_fd = -1;
  errno = err;
  return err == 0;
}

void release_lock_now() {
  pid_t me = ::getpid();
  if (remover.compare_exchange_strong(me, 0)) ::unlinkat(lock_dir, kLockName, 0);
}

}  // namespace resultset::internal
