#include "resultset/resultset.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/stop.h"
#include "ftext/iofail.h"
#include "ftext/units.h"
#include "resultset/internal.h"
#include "resultset/start.h"

namespace resultset {

namespace {

using internal::kLockName;
using internal::kMax;
using internal::kNameMax;
using internal::kRecordName;
using internal::Line;
using internal::Name;

// `prefix` + `name` + `suffix` + the pid and, for attempt > 0, "-attempt";
// false when that is too long.
bool compose(Name& out, std::string_view name, std::string_view suffix, int attempt) {
  char digits[2][16];
  const auto pid = std::to_chars(digits[0], digits[0] + 16, static_cast<long>(::getpid()));
  const auto att = std::to_chars(digits[1], digits[1] + 16, attempt);
  const std::string_view parts[] = {".", name, suffix, std::string_view(digits[0], pid.ptr),
                                    attempt > 0 ? "-" : "",
                                    attempt > 0 ? std::string_view(digits[1], att.ptr) : ""};
  std::size_t at = 0;
  for (std::string_view p : parts) {
    if (at + p.size() >= kNameMax) return false;
    std::memcpy(out.text + at, p.data(), p.size());
    at += p.size();
  }
  out.text[at] = '\0';
  return true;
}

// The only state that is not the live set's own: the temporaries not yet
// renamed into place, with flags the signal handler may read, and whether
// a set is alive (they allow one).
struct Slot {
  Name name;
  std::atomic<bool> used{false};
};
Slot pending[kMax];
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads the flags");
std::atomic<bool> set_alive{false};

// Async-signal-safe: unlink only. The lock file too, if this process holds
// it; the lock itself goes with the process.
void remove_pending() {
  for (Slot& slot : pending) {
    if (slot.used.exchange(false)) ::unlink(slot.name.c_str());
  }
  internal::release_lock_now();
}

// A stop that exits, and memory that runs out where nothing can catch it.
void register_cleanups() {
  static const bool registered = std::atexit(remove_pending) == 0 && std::at_quick_exit(remove_pending) == 0;
  (void)registered;
}

// The signals whose default action ends the process and that a handler may
// catch: all but SIGKILL (and SIGSTOP, which stops it).
struct Signals {
  int sig[ResultSet::kSignalSlots];
  int count = 0;
};
const Signals& terminating() {
  static const Signals set = [] {
    Signals s;
    const auto add = [&s](int sig) {
      if (s.count < static_cast<int>(std::size(s.sig))) s.sig[s.count++] = sig;
    };
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
                    SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGSYS})
      add(sig);
#ifdef SIGSTKFLT
    add(SIGSTKFLT);
#endif
#ifdef SIGPWR
    add(SIGPWR);
#endif
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) add(sig);
    return s;
  }();
  return set;
}

sigset_t signal_set() {
  sigset_t set;
  ::sigemptyset(&set);
  const Signals& t = terminating();
  for (int k = 0; k < t.count; ++k) ::sigaddset(&set, t.sig[k]);
  return set;
}

// Removes what the run made and ends it with the signal's own status. The
// kernel drops a signal that the main process of a PID namespace (a
// container's PID 1) sends itself with its default action: such a run ends
// with the status a shell would show for the signal instead, and never
// goes on with its files gone.
void remove_pending_and_end(int sig) {
  remove_pending();
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
  sigset_t just;
  ::sigemptyset(&just);
  ::sigaddset(&just, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &just, nullptr);  // the default action, where the kernel kept the signal
  ::_exit(128 + sig);
}

// Installs remove_pending_and_end for every terminating signal whose action
// is the default; true in installed[k] for those it installed, their old
// actions in old_action[k].
void install_handlers(bool* installed, struct sigaction* old_action) {
  struct sigaction act{};
  act.sa_handler = remove_pending_and_end;
  act.sa_mask = signal_set();
  const Signals& t = terminating();
  for (int k = 0; k < t.count; ++k) {
    struct sigaction old{};
    if (::sigaction(t.sig[k], nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
      continue;
    if (::sigaction(t.sig[k], &act, old_action ? &old_action[k] : nullptr) == 0 && installed) installed[k] = true;
  }
}

// Why result `name` cannot be replaced, where that shows beforehand; empty
// when nothing shows.
std::string cannot_replace(const char* name) {
  struct stat st{};
  if (::lstat(name, &st) != 0) return {};  // nothing there, or the link step will tell
  if (S_ISDIR(st.st_mode)) return "it is a directory";
  if (!S_ISREG(st.st_mode)) return {};
  const int fd = ::open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    int flags = 0;
    const bool known = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    if (known && (flags & FS_IMMUTABLE_FL)) return "it is immutable";
    if (known && (flags & FS_APPEND_FL)) return "it is append-only";
  }
  // In a sticky directory only the owners (or a privileged user) may replace.
  struct stat dir{};
  const uid_t me = ::geteuid();
  if (me != 0 && ::stat(".", &dir) == 0 && (dir.st_mode & S_ISVTX) && st.st_uid != me && dir.st_uid != me)
    return "it belongs to another user in a sticky directory";
  return {};
}

// A flush that the file system does not offer (EINVAL) is no failure: there
// is nothing it could make more durable.
bool flushed(int fd, bool folder) {
  const int rc = folder ? ::fsync(fd) : ::fdatasync(fd);
  return rc == 0 || errno == EINVAL;
}

// How the old result k is kept while the new set is moved in.
enum class Kept { nothing, linked, moved };
struct Old {
  Kept kept = Kept::nothing;
  Name name;  // the hard link, or the old file moved aside
};

// Keeps the old file `result`, if any, under the hidden name `old.name`
// beside it (the one its record gives): a hard link, so that the result
// name never goes missing; moved aside where the file system has no hard
// links. Returns 0 or the errno of the failure. Needs no memory.
int keep_old(const char* result, Old& old) {
  struct stat st{};
  if (::lstat(result, &st) != 0) return errno == ENOENT ? 0 : errno;
  if (::link(result, old.name.c_str()) == 0) {
    old.kept = Kept::linked;
    return 0;
  }
  if (errno == EEXIST) return EEXIST;
  if (::rename(result, old.name.c_str()) == 0) {  // the name is free: link said so
    old.kept = Kept::moved;
    return 0;
  }
  return errno;
}

// A free hidden name for the old file of `result`; false when there is none.
bool free_old_name(const char* result, Name& out) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (!compose(out, result, ".old", attempt)) return false;
    struct stat st{};
    if (::lstat(out.c_str(), &st) != 0 && errno == ENOENT) return true;
  }
  return false;
}

// What result k and its hidden names hold once a failed swap has been
// undone as far as it could be.
struct Left {
  enum class At { old, fresh, none } at = At::none;  // at the result's own name
  bool old_hidden = false;                          // the old file is still under its hidden name
  bool tmp_hidden = false;                          // the new one is still under its temporary name
};

}  // namespace


namespace internal {

sigset_t terminating_signals() { return signal_set(); }

}  // namespace internal

namespace {

// The working directory, open for reading its names, its flags and
// flushing it; -1 where it cannot be opened (a folder that may be written
// but not read), which is said once.
int open_folder() {
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    internal::say_once("New entries of this folder are not flushed to disk: the folder cannot be opened: " +
                       ftext::reason(errno));
  return fd;
}

// In an append-only folder files can be made but never renamed or
// removed: the run would end with its temporaries left behind.
void refuse_append_only(int folder) {
  int flags = 0;
  if (folder >= 0 && ::ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL))
    ftext::io_fail(".", 0, "cannot replace results in this folder: it is append-only");
}

// After a repair that left a record in place: no swap may begin over it.
void refuse_if_unresolved(internal::Found found) {
  if (found == internal::Found::unresolved)
    ftext::io_fail(kRecordName, 0, "cannot replace the results while the swap it records is unfinished");
}

// A result name copied into fixed storage; refused when it cannot be one.
void take_name(std::string_view name, Name& out) {
  if (name.empty() || name.size() >= kNameMax || name.find('\0') != std::string_view::npos)
    ftext::io_fail(name, 0, "cannot create: not a usable file name");
  std::memcpy(out.text, name.data(), name.size());
  out.text[name.size()] = '\0';
}

// The folder's lock for a scope: let go, and its file removed, at its end.
struct LockScope {
  bool held;
  explicit LockScope(std::string_view first) : held(internal::acquire_lock(first)) {}
  ~LockScope() { internal::release_lock(); }
  LockScope(const LockScope&) = delete;
  LockScope& operator=(const LockScope&) = delete;
};

struct FolderScope {
  int fd;
  FolderScope() : fd(open_folder()) {}
  ~FolderScope() {
    if (fd >= 0) ::close(fd);
  }
  FolderScope(const FolderScope&) = delete;
  FolderScope& operator=(const FolderScope&) = delete;
};

}  // namespace

void clean_up_on_signals() {
  install_handlers(nullptr, nullptr);
}

void prepare(std::span<const std::string_view> names) {
  if (names.empty()) return;
  if (names.size() > kMax) throw std::length_error("ResultSet: too many results");
  Name list[kMax];
  for (std::size_t k = 0; k < names.size(); ++k) take_name(names[k], list[k]);
  register_cleanups();
  const FolderScope folder;
  // What the making of the temporaries would meet after the work.
  if (::faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
    ftext::io_fail(names[0], 0, "cannot create: " + ftext::reason(errno));
  refuse_append_only(folder.fd);
  const LockScope lock(names[0]);
  refuse_if_unresolved(internal::repair({list, names.size()}, lock.held, folder.fd, {}));
  // What the swap would meet.
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string why = cannot_replace(list[k].c_str());
    if (!why.empty()) ftext::io_fail(names[k], 0, "cannot replace: " + why);
  }
}

ResultSet::Live::Live() {
  if (set_alive.exchange(true)) throw std::logic_error("ResultSet: one set at a time");
  register_cleanups();
  for (int& fd : sync_fd) fd = -1;
  install_handlers(installed, old_action);
}

ResultSet::Live::~Live() {
  for (std::size_t k = closed; k < opened; ++k) ftext::close_unit_status(units[k]);
  for (int fd : sync_fd)
    if (fd >= 0) ::close(fd);
  remove_pending();
  if (record >= 0) ::close(record);
  internal::release_lock();
  // A signal held back while the old set was still in place ends the run
  // here; once the new set is in place they stay held to the end.
  if (held && !swapped) ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  const Signals& t = terminating();
  for (int k = 0; k < t.count; ++k)
    if (installed[k]) ::sigaction(t.sig[k], &old_action[k], nullptr);
  if (folder >= 0) ::close(folder);
  set_alive.store(false);
}

ResultSet::ResultSet(std::span<const std::string_view> names) {
  if (names.size() > kMax) throw std::length_error("ResultSet: too many results");
  for (std::string_view name : names) take_name(name, live_.results[live_.count++]);
  live_.folder = open_folder();
  refuse_append_only(live_.folder);
  for (std::size_t k = 0; k < live_.count; ++k) create_temporary(k);
}

ResultSet::~ResultSet() = default;

// Creates the new empty temporary file k beside result k, never reusing or
// following an existing entry, and opens it on the first free unit.
void ResultSet::create_temporary(std::size_t k) {
  const char* result = live_.results[k].c_str();
  int unit = k == 0 ? 7 : live_.units[k - 1] + 1;
  while (ftext::unit_in_use(unit)) ++unit;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    Name tmp;
    if (!compose(tmp, result, ".tmp", attempt)) ftext::io_fail(result, 0, "name too long for its temporary");
    int fd;
    int err;
    {
      // Made and noted with the signals held back: a signal never finds a
      // file of ours unnoted, nor removes one of another's.
      const internal::SignalsHeld held;
      fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      err = errno;
      if (fd >= 0) {
        pending[k].name = tmp;
        pending[k].used.store(true);
      }
    }
    if (fd < 0) {
      if (err != EEXIST) ftext::io_fail(result, 0, "cannot create: " + ftext::reason(err));
      continue;
    }
    // Locked while this run lives: the mark of a live run's file. Another
    // run that judged it in the instant before may have taken it for a
    // killed run's and removed it: then make another.
    internal::flock_retrying(fd, LOCK_EX);
    if (!internal::still_named(fd, tmp.c_str())) {
      pending[k].used.store(false);
      ::close(fd);
      continue;
    }
    live_.sync_fd[k] = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (live_.sync_fd[k] < 0) {
      const int dup_err = errno;
      ::close(fd);
      ftext::io_fail(result, 0, "cannot create: " + ftext::reason(dup_err));
    }
    // Messages name the file the user knows.
    if (ftext::open_unit_on(unit, fd, tmp.c_str(), result) != ftext::kIoOk)
      ftext::io_fail(result, 0, "cannot create: " + ftext::reason(errno));
    live_.units[k] = unit;
    live_.opened = k + 1;
    return;
  }
  ftext::io_fail(result, 0, "cannot create a temporary file beside it");
}

void ResultSet::commit() {
  for (std::size_t k = 0; k < live_.count; ++k) {
    live_.closed = k + 1;  // never closed again, also when this close fails
    ftext::close_unit(live_.units[k]);
  }
  core::check_stdout();
  // On disk before they are moved in: after a power cut the folder then
  // holds whole files, old or new, under the results' names. The second
  // descriptors stay open, and the temporaries locked, to the end.
  for (std::size_t k = 0; k < live_.count; ++k) {
    if (!flushed(live_.sync_fd[k], false))
      ftext::io_fail(live_.results[k].c_str(), 0, "cannot flush to disk: " + ftext::reason(errno));
  }
  const bool locked = internal::acquire_lock(live_.results[0].c_str());
  Name own[kMax];
  for (std::size_t k = 0; k < live_.count; ++k) own[k] = pending[k].name;
  refuse_if_unresolved(
      internal::repair({live_.results, live_.count}, locked, live_.folder, {own, live_.count}));
  // From here on the renames are not interrupted by a signal.
  const sigset_t set = signal_set();
  live_.held = ::pthread_sigmask(SIG_BLOCK, &set, &live_.old_mask) == 0;
  replace_all();
  live_.swapped = true;
  internal::release_lock();
}

namespace {

// Puts the old results back after a failed swap in which the new results
// `in[j]` had been moved in, and removes the temporaries not moved in.
// Says in `left` what each result's names hold then; returns whether the
// old set is whole again. Needs no memory.
bool put_back(const Name* results, std::size_t count, const Old* old, const bool* in, Left* left) {
  bool whole = true;
  for (std::size_t j = 0; j < count; ++j) {
    const char* result = results[j].c_str();
    Left& l = left[j];
    if (old[j].kept == Kept::nothing) {
      l.at = in[j] && ::unlink(result) != 0 ? Left::At::fresh : Left::At::none;
    } else if (in[j] || old[j].kept == Kept::moved) {
      const bool back = ::rename(old[j].name.c_str(), result) == 0;
      l.at = back ? Left::At::old : in[j] ? Left::At::fresh : Left::At::none;
      l.old_hidden = !back;
    } else {
      l.at = Left::At::old;
      l.old_hidden = ::unlink(old[j].name.c_str()) != 0;
    }
    // One that is gone already (what made the swap fail) is no hidden file.
    if (pending[j].used.exchange(false)) l.tmp_hidden = ::unlink(pending[j].name.c_str()) != 0 && errno != ENOENT;
    whole = whole && l.at == (old[j].kept == Kept::nothing ? Left::At::none : Left::At::old);
  }
  return whole;
}

// Ends the run after a failed swap that could not put the old set back
// whole, or left hidden files: after the line `first`, further lines say
// what each result now holds and how to restore the old set by hand, file
// by file, and name the record of the swap, which a later run would also
// undo it by, and a lock file that could not be removed.
[[noreturn]] void fail_swap(const Line& first, const Name* results, std::size_t count, const Old* old,
                            const Left* left, bool whole, bool record_left, bool lock_left) {
  core::err_line(first.view());
  Line line;
  if (whole) {
    line << "The old results are back in place.";
  } else {
    line << "The old set could not be put back; now:";
    for (std::size_t j = 0; j < count; ++j) {
      const std::string_view at = left[j].at == Left::At::fresh ? " new"
                                  : left[j].at == Left::At::old ? " old"
                                  : old[j].kept == Kept::nothing ? " none, as before"
                                                                 : " missing";
      line << (j == 0 ? " " : ", ") << results[j].c_str() << at;
    }
    line << ".";
  }
  core::err_line(line.view());
  for (std::size_t j = 0; j < count; ++j) {
    const char* result = results[j].c_str();
    const Left& l = left[j];
    line.clear();
    if (l.old_hidden && l.at == Left::At::old) {
      line.quoted(old[j].name.c_str()) << " holds the old " << result << ", as " << result
                                       << " does; it may be deleted: rm ";
      line.quoted(old[j].name.c_str());
    } else if (l.old_hidden) {
      line.quoted(old[j].name.c_str()) << " holds the old " << result << "; to restore it: mv -f ";
      line.quoted(old[j].name.c_str()) << " ";
      line.quoted(result);
    } else if (l.at == Left::At::fresh && old[j].kept == Kept::nothing) {
      line.quoted(result) << " is new and had no old file; to restore the old set: rm ";
      line.quoted(result);
    }
    if (!line.view().empty()) core::err_line(line.view());
    if (l.tmp_hidden) {
      line.clear();
      line.quoted(pending[j].name.c_str()) << " holds the new " << result << "; it may be deleted: rm ";
      line.quoted(pending[j].name.c_str());
      core::err_line(line.view());
    }
  }
  if (record_left) {
    line.clear();
    line.quoted(kRecordName) << " records this swap, for a later run to undo it; after the commands above it may "
                                "be deleted: rm ";
    line.quoted(kRecordName);
    core::err_line(line.view());
  }
  if (lock_left) {
    line.clear();
    line.quoted(kLockName) << " is the lock file of this folder; it may be deleted: rm ";
    line.quoted(kLockName);
    core::err_line(line.view());
  }
  core::stop(core::kExitFileLayer);
}

// The record of the swap about to begin, in fixed storage: one set at a time.
internal::Record the_record;
char record_text[internal::kRecordMax];

}  // namespace

// Moves the written temporaries into place as one set: either all new
// results are there afterwards, or the old ones are, as they were.
void ResultSet::replace_all() {
  const std::size_t count = live_.count;
  const Name* results = live_.results;
  for (std::size_t k = 0; k < count; ++k) {
    const std::string why = cannot_replace(results[k].c_str());
    if (!why.empty()) ftext::io_fail(results[k].c_str(), 0, "cannot replace: " + why);
  }
  // From the record on, to the last new result moved in, nothing needs
  // memory, so that memory running out cannot leave a mixed set; nor does
  // saying what a swap that cannot be undone left.
  std::array<Old, kMax> old;
  bool in[kMax] = {};
  std::array<Left, kMax> left;
  Line first;
  // The record: each result's old and new file and the name the old one
  // takes, on disk before the first of them is touched.
  internal::Record& rec = the_record;
  rec.owner = internal::this_process();
  rec.count = count;
  for (std::size_t k = 0; k < count; ++k) {
    internal::Entry& e = rec.entries[k];
    e.result = results[k];
    e.tmp = pending[k].name;
    struct stat st{};
    e.was = ::lstat(results[k].c_str(), &st) == 0 ? internal::stamp_of(st) : internal::Stamp{};
    e.fresh = ::fstat(live_.sync_fd[k], &st) == 0 ? internal::stamp_of(st) : internal::Stamp{};
    if (!free_old_name(results[k].c_str(), old[k].name))
      ftext::io_fail(results[k].c_str(), 0, "cannot replace: no free name to keep the old file under");
    e.old = old[k].name;
  }
  const std::size_t size = internal::compose_record(rec, record_text, sizeof record_text);
  if (size == 0) ftext::io_fail(kRecordName, 0, "cannot create: the record does not fit its storage");
  const auto record_fail = [&](const char* file, std::string_view what, int err) {
    ::unlink(kRecordName);
    if (live_.record >= 0) ::close(live_.record);
    live_.record = -1;
    ftext::io_fail(file, 0, std::string(what) + ftext::reason(err));
  };
  live_.record = internal::create_record();
  if (live_.record < 0) ftext::io_fail(kRecordName, 0, "cannot create: " + ftext::reason(errno));
  for (std::size_t at = 0; at < size;) {
    const ssize_t n = ::write(live_.record, record_text + at, size - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) record_fail(kRecordName, "write failed: ", n < 0 ? errno : ENOSPC);
    at += static_cast<std::size_t>(n);
  }
  if (!flushed(live_.record, false)) record_fail(kRecordName, "cannot flush to disk: ", errno);
  if (live_.folder >= 0 && !flushed(live_.folder, true)) record_fail(".", "cannot flush the folder to disk: ", errno);

  const auto fail = [&](const char* file, std::string_view what, int err) {
    const bool whole = put_back(results, count, old.data(), in, left.data());
    bool hidden = false;
    for (std::size_t j = 0; j < count; ++j) hidden = hidden || left[j].old_hidden || left[j].tmp_hidden;
    // The record goes once nothing it speaks of is left.
    const bool record_left = hidden || !whole || ::unlink(kRecordName) != 0;
    ::close(live_.record);
    live_.record = -1;
    if (whole && !record_left) ftext::io_fail(file, 0, std::string(what) + ftext::reason(err));
    const bool lock_left = !internal::release_lock();
    first << "File \"" << file << "\": " << what << std::strerror(err);
    fail_swap(first, results, count, old.data(), left.data(), whole, record_left, lock_left);
  };
  for (std::size_t k = 0; k < count; ++k)
    if (const int err = keep_old(results[k].c_str(), old[k])) fail(results[k].c_str(), "cannot replace: ", err);
  for (std::size_t k = 0; k < count; ++k) {
    if (::rename(pending[k].name.c_str(), results[k].c_str()) != 0) fail(results[k].c_str(), "cannot replace: ", errno);
    in[k] = true;
    pending[k].used.store(false);
  }
  // The renames on disk too: until then a power cut may bring back the old
  // set, or a mixed one.
  if (live_.folder >= 0 && !flushed(live_.folder, true)) fail(".", "cannot flush the folder to disk: ", errno);
  Line kept;
  int err = 0;
  for (std::size_t k = 0; k < count; ++k) {
    if (old[k].kept == Kept::nothing || ::unlink(old[k].name.c_str()) == 0) continue;
    if (err == 0) {
      err = errno;
      kept << "The new results are in place; old ones are left in hidden files, which may be deleted:";
    } else {
      kept << ",";
    }
    kept << " ";
    kept.quoted(old[k].name.c_str());
  }
  if (err != 0) {
    kept << " (" << std::strerror(err) << ").";
    core::err_line(kept.view());
  }
  // The swap is over. A record that cannot be removed only makes the next
  // run find the new set whole and remove it.
  ::unlink(kRecordName);
  if (live_.folder >= 0) ::fsync(live_.folder);
  ::close(live_.record);
  live_.record = -1;
}

}  // namespace resultset
