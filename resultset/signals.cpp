// The terminating signals: what the set made is removed when one ends the
// run, and a repair or a swap holds them until it is over.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iterator>

#include "resultset/internal.h"

namespace resultset::internal {

namespace {

// All whose default action ends the process and that a handler may catch:
// all but SIGKILL (and SIGSTOP, which stops it).
struct Signals {
  int sig[kSignalSlots];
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

// Each file with the process that made it: a forked child inherits the
// table, never the files.
struct Pending {
  Name name;
  std::atomic<int> dir{-1};
  std::atomic<pid_t> pid{0};
};
Pending pending[kMax + 1];
static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handler reads the table");

std::atomic<int> holding{0};  // Holds under way in the process `holder`
std::atomic<pid_t> holder{0};
std::atomic<int> deferred{0};  // a signal that another thread got meanwhile
bool held_after_swap = false;

// Ends the run with the signal's own status. The kernel drops a signal that
// the main process of a PID namespace (a container's PID 1) sends itself
// with its default action: such a run exits as a shell would show the
// signal instead, and never goes on with its files gone.
[[noreturn]] void end_by(int sig) {
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
  sigset_t just;
  ::sigemptyset(&just);
  ::sigaddset(&just, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
  ::_exit(128 + sig);
}

void on_signal(int sig) {
  if (holding.load() > 0 && holder.load() == ::getpid()) {
    deferred.store(sig);
    return;
  }
  remove_pending();
  end_by(sig);
}

}  // namespace

sigset_t terminating_signals() {
  sigset_t set;
  ::sigemptyset(&set);
  const Signals& t = terminating();
  for (int k = 0; k < t.count; ++k) ::sigaddset(&set, t.sig[k]);
  return set;
}

void install_handlers(bool* installed, struct sigaction* old) {
  struct sigaction act{};
  act.sa_handler = on_signal;
  act.sa_mask = terminating_signals();
  const Signals& t = terminating();
  for (int k = 0; k < t.count; ++k) {
    struct sigaction now{};
    if (::sigaction(t.sig[k], nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) || now.sa_handler != SIG_DFL)
      continue;  // ignored, or the host's own: kept
    if (::sigaction(t.sig[k], &act, old ? &old[k] : nullptr) == 0 && installed) installed[k] = true;
  }
}

void restore_handlers(const bool* installed, const struct sigaction* old) {
  const Signals& t = terminating();
  for (int k = 0; k < t.count; ++k)
    if (installed[k]) ::sigaction(t.sig[k], &old[k], nullptr);
}

void note_pending(std::size_t slot, int dir, const Name& name) {
  Pending& p = pending[slot];
  p.pid.store(0);
  p.name = name;
  p.dir.store(dir);
  p.pid.store(::getpid());
}

void drop_pending(std::size_t slot) { pending[slot].pid.store(0); }

const Name& pending_name(std::size_t slot) { return pending[slot].name; }

void remove_pending() {
  const pid_t me = ::getpid();
  for (Pending& p : pending) {
    pid_t mine = me;
    if (p.pid.compare_exchange_strong(mine, 0)) ::unlinkat(p.dir.load(), p.name.c_str(), 0);
  }
  release_lock_now();
}

// A stop that exits, and memory that runs out where nothing can catch it.
void register_cleanups() {
  static const bool registered = std::atexit(remove_pending) == 0 && std::at_quick_exit(remove_pending) == 0;
  (void)registered;
}

Hold::Hold(bool now) {
  if (now) hold_again();
}

void Hold::hold_again() {
  if (held_) return;
  const sigset_t set = terminating_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  holder.store(::getpid());
  holding.fetch_add(1);
  held_ = true;
}

void Hold::release() {
  if (!held_) return;
  held_ = false;
  holding.fetch_sub(1);
  ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);  // one blocked here takes effect now
  if (holding.load() == 0)
    if (const int sig = deferred.exchange(0)) ::raise(sig);
}

void end_if_signalled() {
  int sig = deferred.exchange(0);
  sigset_t now;
  ::sigpending(&now);
  const Signals& t = terminating();
  for (int k = 0; k < t.count && sig == 0; ++k) {
    struct sigaction act{};
    if (::sigismember(&now, t.sig[k]) && ::sigaction(t.sig[k], nullptr, &act) == 0 && act.sa_handler == on_signal)
      sig = t.sig[k];
  }
  if (sig == 0) return;
  remove_pending();
  end_by(sig);
}

void hold_signals_after_swap() { held_after_swap = true; }
bool signals_held_after_swap() { return held_after_swap; }

}  // namespace resultset::internal
