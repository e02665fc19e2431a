#include "ftext/replace.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace ftext {

namespace {

constexpr std::size_t kMax = ResultSet::kMaxResults;
constexpr std::size_t kNameMax = 256;  // a result's name with its hidden prefix and suffix

// A file name in fixed storage: the signal handler reads the names of the
// temporaries at any moment, and the swap must not need memory once it has
// begun.
struct Name {
  char text[kNameMax] = {};
  const char* c_str() const { return text; }
};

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

// The results of the live set, and their temporaries not yet renamed into
// place, with flags the signal handler may read.
Name results[kMax];
std::size_t result_count = 0;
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
  int sig[128];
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

// Puts the old results back after result `failed` could not be moved in:
// results before it are new, the others still old. Returns false when some
// old file could not be put back. Needs no memory.
bool put_back(const std::array<Old, kMax>& old, std::size_t failed) {
  bool whole = true;
  for (std::size_t j = 0; j < result_count; ++j) {
    const char* result = results[j].c_str();
    const bool replaced = j < failed;
    if (old[j].kept == Kept::nothing) {
      if (replaced) ::unlink(result);
    } else if (replaced || old[j].kept == Kept::moved) {
      whole = ::rename(old[j].name.c_str(), result) == 0 && whole;
    } else {
      ::unlink(old[j].name.c_str());
    }
  }
  return whole;
}

std::string reason(int err) { return std::string(": ") + std::strerror(err); }

// Moves the written temporaries into place as one set: either all new
// results are there afterwards, or the old ones are, as they were.
void replace_all() {
  for (std::size_t k = 0; k < result_count; ++k) {
    const std::string why = cannot_replace(results[k].c_str());
    if (!why.empty()) io_fail(results[k].c_str(), 0, "cannot replace: " + why);
  }
  // From the first old file kept aside to the last new one moved in nothing
  // needs memory, so that memory running out cannot leave a mixed set.
  std::array<Old, kMax> old;
  for (std::size_t k = 0; k < result_count; ++k) {
    if (const int err = keep_old(results[k].c_str(), old[k])) {
      put_back(old, 0);
      io_fail(results[k].c_str(), 0, "cannot replace" + reason(err));
    }
  }
  for (std::size_t k = 0; k < result_count; ++k) {
    if (::rename(pending[k].name.c_str(), results[k].c_str()) != 0) {
      const int err = errno;
      const bool whole = put_back(old, k);
      std::string what = "cannot replace" + reason(err);
      if (!whole) what += "; some old results are left under hidden names beginning with \".\"";
      io_fail(results[k].c_str(), 0, what);
    }
    pending[k].used.store(false);
  }
  for (std::size_t k = 0; k < result_count; ++k)
    if (old[k].kept != Kept::nothing) ::unlink(old[k].name.c_str());
}

// What a live set holds besides its files: the signal actions it
// installed, the signal mask it replaced and the lock on the folder.
struct Guard {
  bool installed[std::size(Signals{}.sig)] = {};
  struct sigaction old[std::size(Signals{}.sig)] = {};
  bool held = false;
  bool swapped = false;
  sigset_t old_mask{};
  int lock_fd = -1;
  int first_unit = 0;
  bool units_open = false;  // the units of the temporaries, until commit closes them
};
Guard guard;

}  // namespace

void fail_writes_instead_of_signals() {
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
}

ResultSet::Live::Live() {
  if (set_alive.exchange(true)) throw std::logic_error("ResultSet: one set at a time");
  // A stop that exits, and memory that runs out where nothing can catch it.
  static const bool registered = std::atexit(remove_pending) == 0 && std::at_quick_exit(remove_pending) == 0;
  (void)registered;
  guard = Guard{};
  result_count = 0;
  struct sigaction act{};
  act.sa_handler = remove_pending_and_end;
  act.sa_mask = signal_set();
  const Signals& t = terminating();
  for (int k = 0; k < t.count; ++k) {
    struct sigaction old{};
    if (::sigaction(t.sig[k], nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
      continue;
    if (::sigaction(t.sig[k], &act, &guard.old[k]) == 0) guard.installed[k] = true;
  }
}

ResultSet::Live::~Live() {
  if (guard.units_open)
    for (std::size_t k = 0; k < result_count; ++k) close_unit_status(guard.first_unit + static_cast<int>(k));
  remove_pending();
  // A signal held back while the old set was still in place ends the run
  // here; once the new set is in place they stay held to the end.
  if (guard.held && !guard.swapped) ::pthread_sigmask(SIG_SETMASK, &guard.old_mask, nullptr);
  const Signals& t = terminating();
  for (int k = 0; k < t.count; ++k)
    if (guard.installed[k]) ::sigaction(t.sig[k], &guard.old[k], nullptr);
  if (guard.lock_fd >= 0) ::close(guard.lock_fd);
  guard.lock_fd = -1;
  result_count = 0;
  set_alive.store(false);
}

ResultSet::ResultSet(std::initializer_list<std::string_view> names, int first_unit) : first_unit_(first_unit) {
  if (names.size() > kMax) throw std::length_error("ResultSet: too many results");
  guard.first_unit = first_unit;
  guard.units_open = true;
  for (std::string_view name : names) {
    if (name.empty() || name.size() >= kNameMax || name.find('\0') != std::string_view::npos)
      io_fail(name, 0, "cannot create: not a usable file name");
    Name& r = results[result_count];
    std::memcpy(r.text, name.data(), name.size());
    r.text[name.size()] = '\0';
    ++result_count;
  }
  for (std::size_t k = 0; k < result_count; ++k) create_temporary(k);
}

ResultSet::~ResultSet() = default;

// Creates the new empty temporary file k beside result k, never reusing or
// following an existing entry, and opens it on its unit.
void ResultSet::create_temporary(std::size_t k) {
  const char* result = results[k].c_str();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    Name tmp;
    if (!compose(tmp, result, ".tmp", attempt)) io_fail(result, 0, "name too long for its temporary");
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
      if (open_unit_on(unit(k), fd, tmp.c_str()) != kIoOk) io_fail(result, 0, "cannot create" + reason(errno));
      label_unit(unit(k), result);  // messages name the file the user knows
      return;
    }
    if (err != EEXIST) io_fail(result, 0, "cannot create" + reason(err));
  }
  io_fail(result, 0, "cannot create a temporary file beside it");
}

void ResultSet::commit() {
  for (std::size_t k = 0; k < result_count; ++k) close_unit(unit(k));
  guard.units_open = false;
  core::check_stdout();
  // Runs in one folder replace their results one at a time: an advisory
  // lock on the directory itself, so that no file is added for it. Where
  // the directory cannot be opened or the file system cannot lock it (some
  // network file systems lock only files open for writing), the run goes on
  // unguarded rather than fail.
  guard.lock_fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (guard.lock_fd >= 0) {
    while (::flock(guard.lock_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  // From here on the renames are not interrupted by a signal.
  const sigset_t set = signal_set();
  guard.held = ::pthread_sigmask(SIG_BLOCK, &set, &guard.old_mask) == 0;
  replace_all();
  guard.swapped = true;
}

}  // namespace ftext
