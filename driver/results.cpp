#include "driver/results.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "core/stop.h"
#include "ftext/format.h"
#include "ftext/iofail.h"
#include "ftext/units.h"
#include "numerics/complex.h"

namespace tarvik {

namespace {

constexpr double kHartree = 27.211396;  // eV
constexpr double kFineStructure = 0.0072973530764497375;
constexpr double kBohr = 0.529177249;  // Angstrom

const ftext::EditFormat& fixed_format() {
  static const ftext::EditFormat f("(20f20.10)");
  return f;
}
const ftext::EditFormat& exp_format() {
  static const ftext::EditFormat f("(20e20.10)");
  return f;
}
const ftext::EditFormat& opcons_format() {
  static const ftext::EditFormat f("(19e16.6)");
  return f;
}

std::string pid_text() { return ftext::edit_i(::getpid(), 0); }
std::string attempt_text(int attempt) { return attempt == 0 ? "" : "-" + ftext::edit_i(attempt, 0); }

// The temporaries of a run that are not yet renamed into place, removed when
// the run ends early: at exit, when a stop unwinds write_results, or on
// SIGTERM, SIGINT or SIGHUP. Fixed storage and atomic flags, so that the
// signal handler may read them at any moment.
constexpr std::size_t kSlots = kResultFiles.size();
constexpr std::size_t kNameMax = 64;
struct Slot {
  char name[kNameMax];
  std::atomic<bool> used;
};
Slot pending_slots[kSlots];
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads the flags");

// `name` is shorter than kNameMax.
void set_pending(std::size_t k, const std::string& name) {
  std::memcpy(pending_slots[k].name, name.c_str(), name.size() + 1);
  pending_slots[k].used.store(true);
}
void clear_pending(std::size_t k) { pending_slots[k].used.store(false); }

// Async-signal-safe: unlink only.
void remove_pending() {
  for (Slot& slot : pending_slots) {
    if (slot.used.exchange(false)) ::unlink(slot.name);
  }
}

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kFirstUnit = 21;  // the units of the six temporaries, in the order of kResultFiles

extern "C" void remove_pending_and_end(int sig) {
  remove_pending();
  // End with the signal's own status: its default action once the handler returns.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

sigset_t signal_set() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int sig : kSignals) ::sigaddset(&set, sig);
  return set;
}

// While it lives: the temporaries are removed if the run is ended by a
// signal (one that the caller ignores stays ignored), or if a stop unwinds
// through write_results; the working directory is locked once lock() is
// called; signals are held back between hold_signals() and the end.
class Replacement {
 public:
  Replacement() {
    static const bool registered = std::atexit(remove_pending) == 0;  // a stop that exits
    (void)registered;
    struct sigaction act{};
    act.sa_handler = remove_pending_and_end;
    act.sa_mask = signal_set();
    for (std::size_t k = 0; k < std::size(kSignals); ++k) {
      struct sigaction old{};
      if (::sigaction(kSignals[k], nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
      if (::sigaction(kSignals[k], &act, &old_[k]) == 0) installed_[k] = true;
    }
  }
  ~Replacement() {
    for (std::size_t k = 0; k < kSlots; ++k) ftext::close_unit_status(kFirstUnit + static_cast<int>(k));
    remove_pending();
    // A signal held back while the old set was still in place ends the run
    // here; once the new set is in place they stay held to the end, so
    // that a run ended by a signal always leaves the old set.
    if (held_ && !swapped_) ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    for (std::size_t k = 0; k < std::size(kSignals); ++k)
      if (installed_[k]) ::sigaction(kSignals[k], &old_[k], nullptr);
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Runs in one folder replace their results one at a time: an advisory
  // lock on the directory itself, so that no file is added for it. Where
  // the directory cannot be opened or the file system cannot lock it (some
  // network file systems lock only files open for writing), the run goes on
  // unguarded rather than fail.
  void lock() {
    lock_fd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_fd_ < 0) return;
    while (::flock(lock_fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }

  // From here on the renames are not interrupted by the signals above.
  void hold_signals() {
    const sigset_t set = signal_set();
    held_ = ::pthread_sigmask(SIG_BLOCK, &set, &old_mask_) == 0;
  }

  // The new set is in place.
  void swapped() { swapped_ = true; }

 private:
  bool installed_[std::size(kSignals)] = {};
  struct sigaction old_[std::size(kSignals)] = {};
  bool held_ = false;
  bool swapped_ = false;
  sigset_t old_mask_{};
  int lock_fd_ = -1;
};

// Creates the new empty temporary file k beside result k, never reusing or
// following an existing entry, and returns its name.
std::string make_temporary(std::size_t k) {
  const std::string result(kResultFiles[k]);
  const std::string base = "." + result + ".tmp" + pid_text();
  if (base.size() + attempt_text(999).size() >= kNameMax) ftext::io_fail(result, 0, "name too long for its temporary");
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string tmp = base + attempt_text(attempt);
    // Made and noted with the signals held back: a signal never finds a
    // file of ours unnoted, nor removes one of another's.
    const sigset_t set = signal_set();
    sigset_t old;
    ::pthread_sigmask(SIG_BLOCK, &set, &old);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const int err = errno;
    if (fd >= 0) {
      set_pending(k, tmp);
      ::close(fd);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (fd >= 0) return tmp;
    if (err != EEXIST) ftext::io_fail(result, 0, std::string("cannot create: ") + std::strerror(err));
  }
  ftext::io_fail(result, 0, "cannot create a temporary file beside it");
}

// Why result `name` cannot be replaced, where that shows beforehand; empty
// when nothing shows.
std::string cannot_replace(const std::string& name) {
  struct stat st{};
  if (::lstat(name.c_str(), &st) != 0) return {};  // nothing there, or the link step will tell
  if (S_ISDIR(st.st_mode)) return "it is a directory";
  if (!S_ISREG(st.st_mode)) return {};
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
  std::string name;  // the hard link, or the old file moved aside
};

// Keeps the old file `result`, if any, under a hidden name beside it: a
// hard link, so that the result name never goes missing; moved aside where
// the file system has no hard links. Returns 0 or the errno of the failure.
int keep_old(const std::string& result, Old& old) {
  struct stat st{};
  if (::lstat(result.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  const std::string base = "." + result + ".old" + pid_text();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string name = base + attempt_text(attempt);
    if (::link(result.c_str(), name.c_str()) == 0) {
      old = {Kept::linked, name};
      return 0;
    }
    if (errno == EEXIST) continue;
    if (::rename(result.c_str(), name.c_str()) == 0) {  // name is free: link said so
      old = {Kept::moved, name};
      return 0;
    }
    return errno;
  }
  return EEXIST;
}

// Puts the old results back after result `failed` could not be moved in:
// results before it are new, the others still old. Returns false when some
// old file could not be put back.
bool put_back(const std::array<Old, kSlots>& old, std::size_t failed) {
  bool whole = true;
  for (std::size_t j = 0; j < kSlots; ++j) {
    const std::string result(kResultFiles[j]);
    const bool replaced = j < failed;
    if (old[j].kept == Kept::nothing) {
      if (replaced) ::unlink(result.c_str());
    } else if (replaced || old[j].kept == Kept::moved) {
      whole = ::rename(old[j].name.c_str(), result.c_str()) == 0 && whole;
    } else {
      ::unlink(old[j].name.c_str());
    }
  }
  return whole;
}

// Moves the six written temporaries into place as one set: either all six
// new results are there afterwards, or the old ones are, as they were.
void replace_all(const std::array<std::string, kSlots>& tmp) {
  for (std::string_view name : kResultFiles) {
    const std::string why = cannot_replace(std::string(name));
    if (!why.empty()) ftext::io_fail(name, 0, "cannot replace: " + why);
  }
  std::array<Old, kSlots> old;
  for (std::size_t k = 0; k < kSlots; ++k) {
    const std::string result(kResultFiles[k]);
    if (const int err = keep_old(result, old[k])) {
      put_back(old, 0);
      ftext::io_fail(result, 0, std::string("cannot replace: ") + std::strerror(err));
    }
  }
  for (std::size_t k = 0; k < kSlots; ++k) {
    const std::string result(kResultFiles[k]);
    if (::rename(tmp[k].c_str(), result.c_str()) != 0) {
      const int err = errno;
      std::string what = std::string("cannot replace: ") + std::strerror(err);
      if (!put_back(old, k)) what += "; some old results are left under hidden names beginning with \".\"";
      ftext::io_fail(result, 0, what);
    }
    clear_pending(k);
  }
  for (const Old& o : old)
    if (o.kept != Kept::nothing) ::unlink(o.name.c_str());
}

// Appends the six result lines of one energy, one to each text, without
// their line ends.
void append_result_lines(std::array<std::string, 6>& out, double omega, cplx c) {
  const double eps1 = 1 + c.real();
  const double eps2 = c.imag();
  const double loss = eps2 / (eps1 * eps1 + eps2 * eps2);
  const double a = std::sqrt(eps1 * eps1 + eps2 * eps2);
  const double h = std::acos(eps1 / a) / 2;
  const double nr = std::cos(h) * std::sqrt(a);
  const double kappa = std::sin(h) * std::sqrt(a);
  const double refl1 =
      ((nr - 1) * (nr - 1) + kappa * kappa) / ((1 + nr) * (1 + nr) + kappa * kappa);
  const cplx nc = std::sqrt(cplx(1 + c.real(), c.imag()));
  const double q = std::abs(numerics::cdiv(nc - 1.0, nc + 1.0));
  const double refl2 = q * q;
  const double mu = ((nc.imag() * ((2 * omega / kHartree) * kFineStructure)) / kBohr) * 1000;

  fixed_format().append_line(out[0], {omega, eps1});
  fixed_format().append_line(out[1], {omega, eps2});
  fixed_format().append_line(out[2], {omega, loss});
  fixed_format().append_line(out[3], {omega, refl1});
  exp_format().append_line(out[4], {omega, nr, kappa, nr * nr - kappa * kappa, kappa * (nr + nr)});
  opcons_format().append_line(out[5], {omega, c.real(), c.imag(), nc.real() - 1, nc.imag(), mu, refl2, loss});
}

}  // namespace

std::array<std::string, 6> result_lines(double omega, cplx c) {
  std::array<std::string, 6> lines;
  append_result_lines(lines, omega, c);
  return lines;
}

void write_results(core::Span1<const double> omega, core::Span1<const cplx> cspect, int n, int nthreads) {
  constexpr int first_unit = kFirstUnit;
  Replacement replacement;

  std::array<std::string, kSlots> tmp;
  for (std::size_t k = 0; k < kSlots; ++k) {
    tmp[k] = make_temporary(k);
    const int unit = first_unit + static_cast<int>(k);
    if (ftext::open_unit(unit, tmp[k], "REPLACE", "ASIS", "WRITE") != ftext::kIoOk)
      ftext::io_fail(kResultFiles[k], 0, std::string("cannot create: ") + std::strerror(errno));
    ftext::label_unit(unit, kResultFiles[k]);  // messages name the file the user knows
  }
  ftext::write_line(first_unit + 5, ftext::EditFormat("(a)").line({kOpconsHeader}));
  // The lines of each chunk of energies are made on all cores, joined per
  // file, then written in order; a batch of chunks at a time.
  constexpr int kChunk = 128;
  constexpr int kBatch = 64;  // chunks
  const int chunks = (n + kChunk - 1) / kChunk;
  std::vector<std::array<std::string, kSlots>> text(static_cast<std::size_t>(std::clamp(chunks, 0, kBatch)));
  for (int first = 1; first <= chunks; first += kBatch) {
    const int count = std::min(kBatch, chunks - first + 1);
    core::run_points(1, count, nthreads, [](int) {}, [&](int c) {
      std::array<std::string, kSlots>& t = text[static_cast<std::size_t>(c - 1)];
      for (std::string& s : t) s.clear();
      const int from = (first + c - 2) * kChunk + 1;
      const int to = std::min(n, from + kChunk - 1);
      for (int i = from; i <= to; ++i) {
        append_result_lines(t, omega(i), cspect(i));
        for (std::string& s : t) s += '\n';
      }
    });
    for (int c = 1; c <= count; ++c) {
      const int from = (first + c - 2) * kChunk + 1;
      const int lines = std::min(n, from + kChunk - 1) - from + 1;
      for (std::size_t k = 0; k < kSlots; ++k)
        ftext::write_lines(first_unit + static_cast<int>(k), text[static_cast<std::size_t>(c - 1)][k], lines);
    }
  }
  for (std::size_t k = 0; k < kSlots; ++k) ftext::close_unit(first_unit + static_cast<int>(k));

  replacement.lock();
  replacement.hold_signals();
  replace_all(tmp);
  replacement.swapped();
}

}  // namespace tarvik
