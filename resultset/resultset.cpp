// The set: its folder, its temporaries, the step before the work, and the
// commit that repairs what ended runs left and swaps the set in.
#include "resultset/resultset.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/stop.h"
#include "ftext/iofail.h"
#include "ftext/units.h"
#include "resultset/internal.h"

namespace resultset {

namespace internal {

bool flush_folder(const Folder& f, int file_in_it) {
  // A flush that the file system does not offer (EINVAL) is no failure:
  // there is nothing it could make more durable.
  const int rc = f.listable ? ::fsync(f.fd) : ::syncfs(file_in_it);
  return rc == 0 || errno == EINVAL;
}

bool still_named(int dir, int fd, const char* name) {
  struct stat opened{}, named{};
  return ::fstat(fd, &opened) == 0 && ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

int flock_retrying(int fd, int op) {
  int rc;
  while ((rc = ::flock(fd, op)) != 0 && errno == EINTR) {
  }
  return rc;
}

void say_once(std::string_view text) {
  static std::size_t said[16];
  static std::size_t count = 0;
  const std::size_t h = std::hash<std::string_view>{}(text);
  if (std::find(said, said + count, h) != said + count) return;
  if (count < std::size(said)) said[count++] = h;
  core::err_line(text);
}

std::string user_name(uid_t uid) {
  struct passwd pw{}, *found = nullptr;
  char buf[1024];
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found) return ftext::printable(pw.pw_name);
  return "uid " + std::to_string(uid);
}

int make_temporary(const Folder& f, std::string_view base, std::size_t slot, Name& out) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (!compose_hidden(out, base, ".tmp", static_cast<long>(::getpid()), attempt)) {
      errno = ENAMETOOLONG;
      return -1;
    }
    int fd;
    {
      // Made and noted with the signals held: a signal never finds a file
      // of this run unnoted. Marked by the sticky bit until it is locked:
      // another run leaves a marked temporary to its run.
      const Hold held;
      fd = ::openat(f.fd, out.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666 | S_ISVTX);
      if (fd >= 0) note_pending(slot, f.fd, out);
    }
    if (fd < 0 && errno == EEXIST) continue;  // never through an entry it did not make
    if (fd < 0) return -1;
    flock_retrying(fd, LOCK_EX);
    struct stat st{};
    if (::fstat(fd, &st) == 0) ::fchmod(fd, st.st_mode & 0777);
    if (still_named(f.fd, fd, out.c_str())) return fd;
    drop_pending(slot);  // taken for a dead run's by a version without the mark: make another
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

void fail_held(std::string_view file, std::string_view what) {
  end_if_signalled();
  ftext::io_fail(file, 0, what);
}

}  // namespace internal

namespace {

using namespace internal;

// The working directory as one descriptor: for reading where it may be
// read, else as a path, through which entries are still made and renamed.
Folder open_folder() {
  Folder f;
  f.fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  f.listable = f.fd >= 0;
  if (f.fd < 0 && errno == EACCES) f.fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (f.fd < 0) ftext::io_fail(".", 0, "cannot open the folder: " + ftext::reason(errno));
  return f;
}

struct FolderScope {
  Folder f = open_folder();
  FolderScope() = default;
  ~FolderScope() { ::close(f.fd); }
  FolderScope(const FolderScope&) = delete;
  FolderScope& operator=(const FolderScope&) = delete;
};

// In an append-only folder files can be made but never renamed or
// removed: the run would end with its temporaries left behind.
void refuse_append_only(const Folder& f) {
  int flags = 0;
  if (::ioctl(f.fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL))
    ftext::io_fail(".", 0, "cannot replace results in this folder: it is append-only");
}

// The results' names, each a plain file of the folder, once, and none of
// the set's own.
std::size_t take_names(std::span<const std::string_view> names, Name* out) {
  if (names.size() > kMax) throw std::length_error("ResultSet: too many results");
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (!plain_name(names[k]) || names[k] == kLockName || record_index(names[k]) >= 0 || !out[k].set(names[k]))
      ftext::io_fail(names[k], 0, "cannot create: not a usable file name");
    for (std::size_t j = 0; j < k; ++j)
      if (names[j] == names[k]) ftext::io_fail(names[k], 0, "cannot create: named twice among the results");
  }
  return names.size();
}

// Why result `name` cannot be replaced, where that shows beforehand; empty
// when nothing shows.
std::string cannot_replace(const Folder& f, const char* name) {
  struct stat st{}, dir{};
  if (::fstatat(f.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return {};  // nothing there, or the swap will tell
  if (S_ISDIR(st.st_mode)) return "it is a directory";
  if (!S_ISREG(st.st_mode)) return {};
  const int fd = ::openat(f.fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  int flags = 0;
  const bool known = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (fd >= 0) ::close(fd);
  if (known && (flags & FS_IMMUTABLE_FL)) return "it is immutable";
  if (known && (flags & FS_APPEND_FL)) return "it is append-only";
  // In a sticky folder only the owners (or a privileged user) may replace.
  const uid_t me = ::geteuid();
  if (me != 0 && ::fstat(f.fd, &dir) == 0 && (dir.st_mode & S_ISVTX) && st.st_uid != me && dir.st_uid != me)
    return "it belongs to another user in a sticky directory";
  return {};
}

void refuse_unreplaceable(const Folder& f, const Name* names, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    const std::string why = cannot_replace(f, names[k].c_str());
    if (!why.empty()) fail_held(names[k].view(), "cannot replace: " + why);
  }
}

void refuse_if_unresolved(Found found) {
  if (found == Found::unresolved)
    fail_held(kRecordName, "cannot replace the results while the swap it records is unfinished");
}

// The folder's lock for a scope: let go, and its file removed, at its end.
struct LockScope {
  bool held;
  LockScope(const Folder& f, std::string_view first) : held(acquire_lock(f, first)) {}
  ~LockScope() { release_lock(); }
  LockScope(const LockScope&) = delete;
  LockScope& operator=(const LockScope&) = delete;
};

// The process's one live set: its results, their units, the descriptors
// kept to flush them, the signal actions it replaced, its folder, and the
// signals it holds from its repair on.
struct Live {
  Name results[kMax];
  std::size_t count = 0;
  int units[kMax] = {};
  int unit_fd[kMax] = {};  // the unit's own descriptor of each temporary
  int sync_fd[kMax] = {};  // a second one, to flush it
  std::size_t opened = 0;  // temporaries open on their units
  std::size_t closed = 0;  // of them, closed by commit
  bool installed[kSignalSlots] = {};
  struct sigaction old_action[kSignalSlots] = {};
  Folder folder;
  Hold hold{false};
  bool swapped = false;
};
std::optional<Live> live;
std::atomic<bool> set_alive{false};
Record the_record;

// A forked child that writes, flushes or exits never reaches its parent's
// temporaries: its copies of their descriptors point at nothing.
void detach_in_child() {
  if (!set_alive.load() || !live) return;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (std::size_t k = live->closed; null >= 0 && k < live->opened; ++k) ::dup3(null, live->unit_fd[k], O_CLOEXEC);
  if (null >= 0) ::close(null);
}

}  // namespace

void clean_up_on_signals() { install_handlers(nullptr, nullptr); }

void prepare(std::span<const std::string_view> names) {
  if (names.empty()) return;
  Name list[kMax];
  const std::size_t count = take_names(names, list);
  register_cleanups();
  const FolderScope folder;
  // What the making of the temporaries would meet after the work.
  if (::faccessat(folder.f.fd, ".", W_OK | X_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
    ftext::io_fail(names[0], 0, "cannot create: " + ftext::reason(errno));
  refuse_append_only(folder.f);
  const LockScope lock(folder.f, names[0]);
  Hold hold;
  refuse_if_unresolved(repair({list, count}, lock.held, folder.f, {}, &hold));
  refuse_unreplaceable(folder.f, list, count);
}

ResultSet::Guard::Guard() {
  if (set_alive.exchange(true)) throw std::logic_error("ResultSet: one set at a time");
  live.emplace();
  static const bool registered = ::pthread_atfork(nullptr, nullptr, detach_in_child) == 0;
  (void)registered;
  register_cleanups();
  std::fill(std::begin(live->sync_fd), std::end(live->sync_fd), -1);
  install_handlers(live->installed, live->old_action);
}

ResultSet::Guard::~Guard() {
  Live& l = *live;
  for (std::size_t k = l.closed; k < l.opened; ++k) ftext::close_unit_status(l.units[k]);
  for (int fd : l.sync_fd)
    if (fd >= 0) ::close(fd);
  remove_pending();
  release_lock();
  restore_handlers(l.installed, l.old_action);
  // Once the new set is in place the programs keep the signals held to
  // their end; a host has its mask back, and a signal held meanwhile takes
  // effect now, as the host's own actions say.
  if (l.swapped && signals_held_after_swap()) l.hold.keep();
  l.hold.release();
  if (l.folder.fd >= 0) ::close(l.folder.fd);
  live.reset();
  set_alive.store(false);
}

ResultSet::ResultSet(std::span<const std::string_view> names) {
  Live& l = *live;
  l.count = take_names(names, l.results);
  l.folder = open_folder();
  refuse_append_only(l.folder);
  for (std::size_t k = 0; k < l.count; ++k) {
    const char* result = l.results[k].c_str();
    int unit = k == 0 ? 7 : l.units[k - 1] + 1;
    while (ftext::unit_in_use(unit)) ++unit;
    Name tmp;
    const int fd = make_temporary(l.folder, l.results[k].view(), k, tmp);
    if (fd < 0) {
      ftext::io_fail(result, 0, errno == ENAMETOOLONG ? "name too long for its temporary"
                                : errno == EEXIST     ? "cannot create a temporary file beside it"
                                                      : "cannot create: " + ftext::reason(errno));
    }
    l.sync_fd[k] = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (l.sync_fd[k] < 0) {
      const int err = errno;
      ::close(fd);
      ftext::io_fail(result, 0, "cannot create: " + ftext::reason(err));
    }
    // Messages name the file the user knows.
    if (ftext::open_unit_on(unit, fd, tmp.c_str(), result) != ftext::kIoOk)
      ftext::io_fail(result, 0, "cannot create: " + ftext::reason(errno));
    l.units[k] = unit;
    l.unit_fd[k] = fd;
    l.opened = k + 1;
  }
}

ResultSet::~ResultSet() = default;

int ResultSet::unit(std::size_t k) const { return live->units[k]; }

void ResultSet::commit() {
  Live& l = *live;
  for (std::size_t k = 0; k < l.count; ++k) {
    l.closed = k + 1;  // never closed again, also when this close fails
    ftext::close_unit(l.units[k]);
  }
  core::check_stdout();
  // On disk before they are moved in: after a power cut the folder then
  // holds whole files, old or new, under the results' names. The second
  // descriptors stay open, and the temporaries locked, to the end.
  for (std::size_t k = 0; k < l.count; ++k)
    if (::fdatasync(l.sync_fd[k]) != 0 && errno != EINVAL)
      ftext::io_fail(l.results[k].view(), 0, "cannot flush to disk: " + ftext::reason(errno));
  const bool locked = acquire_lock(l.folder, l.results[0].view());
  // From the repair on the signals are held; from the record on nothing
  // needs memory.
  l.hold.hold_again();
  Name own[kMax];
  for (std::size_t k = 0; k < l.count; ++k) own[k] = pending_name(k);
  refuse_if_unresolved(repair({l.results, l.count}, locked, l.folder, {own, l.count}, &l.hold));
  refuse_unreplaceable(l.folder, l.results, l.count);
  Record& rec = the_record;
  rec = Record{};
  rec.owner = this_process();
  rec.count = l.count;
  for (std::size_t k = 0; k < l.count; ++k) {
    Entry& e = rec.entries[k];
    e.result = l.results[k];
    e.tmp = own[k];
    e.was = stamp_at(l.folder.fd, e.result.c_str());
    struct stat st{};
    if (::fstat(l.sync_fd[k], &st) == 0) e.fresh = stamp_of(st);
    for (int attempt = 0; !compose_hidden(e.old, e.result.view(), ".old", rec.owner.pid, attempt) ||
                          stamp_at(l.folder.fd, e.old.c_str()).exists;
         ++attempt)
      if (attempt == 1000) fail_held(e.result.view(), "cannot replace: no free name to keep the old file under");
  }
  swap(l.folder, rec);
  l.swapped = true;
  release_lock();
}

}  // namespace resultset
