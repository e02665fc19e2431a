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

namespace resultset {

namespace {

using Name = ResultSet::Name;
constexpr std::size_t kMax = ResultSet::kMaxResults;
constexpr std::size_t kNameMax = ResultSet::kNameMax;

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

// Async-signal-safe: unlink only.
void remove_pending() {
  for (Slot& slot : pending) {
    if (slot.used.exchange(false)) ::unlink(slot.name.c_str());
  }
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

extern "C" void remove_pending_and_end(int sig) {
  remove_pending();
  // End with the signal's own status: its default action once the handler returns.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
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

// Keeps the old file `result`, if any, under a hidden name beside it: a
// hard link, so that the result name never goes missing; moved aside where
// the file system has no hard links. Returns 0 or the errno of the failure.
// Needs no memory.
int keep_old(const char* result, Old& old) {
  struct stat st{};
  if (::lstat(result, &st) != 0) return errno == ENOENT ? 0 : errno;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (!compose(old.name, result, ".old", attempt)) return ENAMETOOLONG;
    if (::link(result, old.name.c_str()) == 0) {
      old.kept = Kept::linked;
      return 0;
    }
    if (errno == EEXIST) continue;
    if (::rename(result, old.name.c_str()) == 0) {  // the name is free: link said so
      old.kept = Kept::moved;
      return 0;
    }
    return errno;
  }
  return EEXIST;
}

// What result k and its hidden names hold once a failed swap has been
// undone as far as it could be.
struct Left {
  enum class At { old, fresh, none } at = At::none;  // at the result's own name
  bool old_hidden = false;                          // the old file is still under its hidden name
  bool tmp_hidden = false;                          // the new one is still under its temporary name
};

// A message line in fixed storage, so that saying what a failed swap left
// needs no memory; cut where it would not fit.
class Line {
 public:
  Line& operator<<(std::string_view s) {
    const std::size_t n = std::min(s.size(), sizeof text_ - size_);
    std::memcpy(text_ + size_, s.data(), n);
    size_ += n;
    return *this;
  }
  Line& quoted(std::string_view s) { return *this << "\"" << s << "\""; }
  std::string_view view() const { return {text_, size_}; }
  void clear() { size_ = 0; }

 private:
  char text_[kMax * 2 * kNameMax + 256];
  std::size_t size_ = 0;
};

}  // namespace

ResultSet::Live::Live() {
  if (set_alive.exchange(true)) throw std::logic_error("ResultSet: one set at a time");
  // A stop that exits, and memory that runs out where nothing can catch it.
  static const bool registered = std::atexit(remove_pending) == 0 && std::at_quick_exit(remove_pending) == 0;
  (void)registered;
  for (int& fd : sync_fd) fd = -1;
  struct sigaction act{};
  act.sa_handler = remove_pending_and_end;
  act.sa_mask = signal_set();
  const Signals& t = terminating();
  for (int k = 0; k < t.count; ++k) {
    struct sigaction old{};
    if (::sigaction(t.sig[k], nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
      continue;
    if (::sigaction(t.sig[k], &act, &old_action[k]) == 0) installed[k] = true;
  }
}

ResultSet::Live::~Live() {
  for (std::size_t k = closed; k < opened; ++k) ftext::close_unit_status(units[k]);
  for (int fd : sync_fd)
    if (fd >= 0) ::close(fd);
  remove_pending();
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
  for (std::string_view name : names) {
    if (name.empty() || name.size() >= kNameMax || name.find('\0') != std::string_view::npos)
      ftext::io_fail(name, 0, "cannot create: not a usable file name");
    Name& r = live_.results[live_.count];
    std::memcpy(r.text, name.data(), name.size());
    r.text[name.size()] = '\0';
    ++live_.count;
  }
  open_folder();
  for (std::size_t k = 0; k < live_.count; ++k) create_temporary(k);
}

ResultSet::~ResultSet() = default;

// The folder is opened with the set, so that its lock does not depend on
// descriptors still being free at the swap. Where it cannot be opened (a
// folder that may be written but not read), the run goes on unguarded, and
// says so.
void ResultSet::open_folder() {
  live_.folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (live_.folder < 0)
    core::err_line("Runs in this folder are not kept apart, nor its new entries flushed to disk: the folder "
                   "cannot be opened: " +
                   ftext::reason(errno));
}

// Runs in one folder replace their results one at a time: an advisory lock
// on the directory itself, so that no file is added for it. A lock that
// someone else holds is waited for, saying so; one the file system cannot
// give (some network file systems lock only files open for writing) is
// gone without, saying so.
void ResultSet::lock_folder() {
  if (live_.folder < 0) return;
  int rc;
  while ((rc = ::flock(live_.folder, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0 && errno == EWOULDBLOCK) {
    core::err_line("Waiting for another run (or process) that holds a lock on this folder.");
    while ((rc = ::flock(live_.folder, LOCK_EX)) != 0 && errno == EINTR) {
    }
  }
  if (rc != 0)
    core::err_line("Runs in this folder are not kept apart: the folder cannot be locked: " + ftext::reason(errno));
}

// Creates the new empty temporary file k beside result k, never reusing or
// following an existing entry, and opens it on the first free unit.
void ResultSet::create_temporary(std::size_t k) {
  const char* result = live_.results[k].c_str();
  int unit = k == 0 ? 7 : live_.units[k - 1] + 1;
  while (ftext::unit_in_use(unit)) ++unit;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    Name tmp;
    if (!compose(tmp, result, ".tmp", attempt)) ftext::io_fail(result, 0, "name too long for its temporary");
    // Made and noted with the signals held back: a signal never finds a
    // file of ours unnoted, nor removes one of another's.
    const sigset_t set = signal_set();
    sigset_t old;
    ::pthread_sigmask(SIG_BLOCK, &set, &old);
    const int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    const int err = errno;
    if (fd >= 0) {
      pending[k].name = tmp;
      pending[k].used.store(true);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (fd >= 0) {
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
    if (err != EEXIST) ftext::io_fail(result, 0, "cannot create: " + ftext::reason(err));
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
  // holds whole files, old or new, under the results' names.
  for (std::size_t k = 0; k < live_.count; ++k) {
    if (!flushed(live_.sync_fd[k], false))
      ftext::io_fail(live_.results[k].c_str(), 0, "cannot flush to disk: " + ftext::reason(errno));
    ::close(live_.sync_fd[k]);
    live_.sync_fd[k] = -1;
  }
  lock_folder();
  // From here on the renames are not interrupted by a signal.
  const sigset_t set = signal_set();
  live_.held = ::pthread_sigmask(SIG_BLOCK, &set, &live_.old_mask) == 0;
  replace_all();
  live_.swapped = true;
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
    if (pending[j].used.exchange(false)) l.tmp_hidden = ::unlink(pending[j].name.c_str()) != 0;
    whole = whole && l.at == (old[j].kept == Kept::nothing ? Left::At::none : Left::At::old);
  }
  return whole;
}

// Ends the run after a failed swap that could not put the old set back
// whole, or left hidden files: after the line `first`, further lines say what each result now holds and how to restore the old set by
// hand, file by file.
[[noreturn]] void fail_swap(const Line& first, const Name* results, std::size_t count, const Old* old,
                            const Left* left, bool whole) {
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
  core::stop(core::kExitFileLayer);
}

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
  // From the first old file kept aside to the last new one moved in nothing
  // needs memory, so that memory running out cannot leave a mixed set; nor
  // does saying what a swap that cannot be undone left.
  std::array<Old, kMax> old;
  bool in[kMax] = {};
  std::array<Left, kMax> left;
  Line first;
  const auto fail = [&](const char* file, std::string_view what, int err) {
    const bool whole = put_back(results, count, old.data(), in, left.data());
    bool hidden = false;
    for (std::size_t j = 0; j < count; ++j) hidden = hidden || left[j].old_hidden || left[j].tmp_hidden;
    if (whole && !hidden) ftext::io_fail(file, 0, std::string(what) + ftext::reason(err));
    first << "File \"" << file << "\": " << what << std::strerror(err);
    fail_swap(first, results, count, old.data(), left.data(), whole);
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
}

}  // namespace resultset
