/*
 * Runs tarvik as a child process in a world set up for one fault, and collects what it leaves
 * behind. The Child constructor forks and captures standard output and error in memory files.
 * Before the exec, the child applies the Limits: pause shim, signal dispositions, resource limits,
 * a private mount, tracing, a broken standard output. wait() reaps the run and reads both memory
 * files, and the destructor kills and reaps a run that is still alive. signal_at_first_link steps
 * a traced run to its first link call; results_here and results_of read the result files of the
 * current folder or of a fresh good run.
 */
#include "faults_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "../common/pause.h"
#include "../common/program.h"
#include "../common/scratch.h"
#include "driver/results.h"
#include "ftext/format.h"

namespace faults {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

std::string small(const char* name) { return read_file(testing_support::fixtures_dir() + "/small/" + name); }

// Line k holds 1 + k/n with eight decimals: n = 4 gives 1, 1.25, 1.5 and 1.75. Each value is
// followed by " 1" in eps2 and "0 0 1" in SE.dat, and each input ends with a blank line.
Inputs points(int n) {
  Inputs in;
  for (int i = 0; i < n; ++i) {
    const std::string e = ftext::edit_f(1 + static_cast<double>(i) / n, 12, 8);
    in.eps2 += e + " 1\n";
    in.se += e + " 0 0 1\n";
  }
  in.eps2 += "\n";
  in.se += "\n";
  return in;
}

// Drops the three UTF-8 byte-order-mark bytes from the start of each input, where present.
Inputs unmarked(Inputs in) {
  for (std::string* s : {&in.eps2, &in.se})
    if (s->starts_with("\xEF\xBB\xBF")) s->erase(0, 3);
  return in;
}

std::string old_text(std::string_view name) { return "old " + std::string(name) + "\n"; }

namespace {

// The descriptor's offset is shared with the child's standard stream, so after the run it sits at
// the end; reading therefore starts with a rewind.
std::string contents(int fd) {
  std::string s;
  char buf[4096];
  ssize_t got;
  ::lseek(fd, 0, SEEK_SET);
  while ((got = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(got));
  return s;
}

}  // namespace

// The memory files are close-on-exec, but their dup2 copies on 1 and 2 are not, so tarvik keeps
// them only as its standard streams. If the pause socket pair cannot be made, no child is started.
Child::Child(const std::vector<std::string>& args, const Limits& lim) {
  out_ = ::memfd_create("out", MFD_CLOEXEC);
  err_ = ::memfd_create("err", MFD_CLOEXEC);
  int pause[2] = {-1, -1};
  if (lim.pause_at && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pause) != 0) return;
  pid_ = ::fork();
  if (pid_ != 0) {
    if (lim.pause_at) {
      ::close(pause[1]);
      pause_ = pause[0];
    }
    return;
  }
  if (lim.pause_at) {
    // The child's end open across the exec, on a number above all others.
    const int fd = ::fcntl(pause[1], F_DUPFD, 100);
    if (fd < 0) ::_exit(99);
    ::setenv("TARVIK_SHIM_PAUSE_FD", std::to_string(fd).c_str(), 1);
    ::setenv("TARVIK_SHIM_PAUSE_AT", lim.pause_at, 1);
    // ASan's link-order check would otherwise reject a library preloaded ahead of its runtime.
    // Under an emulator, the preload reaches the guest through QEMU_SET_ENV rather than the
    // emulator itself.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", ((asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0").c_str(), 1);
    ::setenv(testing_support::kEmulated ? "QEMU_SET_ENV" : "LD_PRELOAD",
             testing_support::kEmulated ? "LD_PRELOAD=" SHIM : SHIM, 1);
  }
  // As a shell would start it: default signal actions, nothing blocked;
  // no core file among the results when a signal ends it.
  for (int sig = 1; sig <= SIGRTMAX; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, sig == lim.ignored ? SIG_IGN : SIG_DFL);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // A zero core limit keeps any core file out of the folder whose contents the tests compare.
  const struct rlimit no_core = {0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // Mount propagation is made private first, so the bind of eps2 over loss_SE stays inside this
  // namespace. A failure at any step exits with kNoMountNamespace, which the tests can tell apart.
  if (lim.busy_loss && (::unshare(CLONE_NEWNS) != 0 ||
                        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                        ::mount("eps2", "loss_SE", nullptr, MS_BIND, nullptr) != 0))
    ::_exit(kNoMountNamespace);
  // A tracee stops at its exec, which is where signal_at_first_link starts following it.
  if (lim.traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kNoTrace);
  // A zero limit leaves that resource unlimited.
  if (lim.as) {
    const struct rlimit r = {lim.as, lim.as};
    ::setrlimit(RLIMIT_AS, &r);
  }
  if (lim.fsize) {
    const struct rlimit r = {lim.fsize, lim.fsize};
    ::setrlimit(RLIMIT_FSIZE, &r);
  }
  // Every write to /dev/full fails with no space left on the device.
  int out = lim.full_stdout ? ::open("/dev/full", O_WRONLY) : out_;
  // Only the write end is kept, so writing to standard output fails with a broken pipe.
  if (lim.closed_stdout) {
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(99);
    ::close(ends[0]);
    out = ends[1];
  }
  const int in = ::open("/dev/null", O_RDONLY);
  // Exit status 99 marks a setup failure, and 98 an exec that returned.
  if (out < 0 || in < 0 || ::dup2(out, 1) < 0 || ::dup2(err_, 2) < 0 || ::dup2(in, 0) < 0) ::_exit(99);
  testing_support::exec_program(TARVIK_EXE, args);
  ::_exit(98);
}

Child::~Child() {
  if (pid_ > 0) {  // a test that failed half-way: the run may be waiting for the folder
    ::kill(pid_, SIGKILL);
    wait();
  }
  if (pause_ >= 0) ::close(pause_);
  ::close(out_);
  ::close(err_);
}

bool Child::wait_paused() { return testing_support::wait_paused(pause_); }

void Child::go() { testing_support::let_go(pause_); }

// WNOWAIT leaves an ended child unreaped, so wait() still gets its status; si_pid stays 0 while
// the run goes on.
bool Child::running() const {
  siginfo_t info{};
  return pid_ > 0 && ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

Outcome Child::wait() {
  Outcome o;
  int st = 0;
  // A run ended by SIGKILL gives a status of -9.
  if (::waitpid(pid_, &st, 0) == pid_) o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  pid_ = -1;
  o.out = contents(out_);
  o.err = testing_support::without_emulator_lines(contents(err_));
  return o;
}


bool signal_at_first_link(pid_t pid, int sig) {
  int st = 0;
  if (::waitpid(pid, &st, 0) != pid || !WIFSTOPPED(st)) return false;
  // TRACESYSGOOD marks system-call stops as SIGTRAP | 0x80, apart from real traps; EXITKILL kills
  // the run if the test dies while tracing it.
  if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) return false;
  long pass = 0;  // a signal the run received meanwhile, handed on
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, pass) != 0) return false;
    pass = 0;
    if (::waitpid(pid, &st, 0) != pid || !WIFSTOPPED(st)) return false;
    if (WSTOPSIG(st) != (SIGTRAP | 0x80)) {
      // Other signals are handed on at the next resume; a plain SIGTRAP is swallowed.
      pass = WSTOPSIG(st) == SIGTRAP ? 0 : WSTOPSIG(st);
      continue;
    }
    struct __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) return false;
    // Each call stops once at entry and once at exit; only entries count.
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
#ifdef SYS_link
    // SYS_link is not defined on every architecture, so linkat is checked as well.
    if (info.entry.nr == SYS_link) break;
#endif
    if (info.entry.nr == SYS_linkat) break;
  }
  ::kill(pid, sig);
  // The signal is queued while the run is stopped at the call's entry; detaching resumes the run.
  return ::ptrace(PTRACE_DETACH, pid, nullptr, 0) == 0;
}

// For example, result "x" and pid 42 give ".x.tmp42".
std::string temporary(std::string_view result, pid_t pid) {
  return "." + std::string(result) + ".tmp" + std::to_string(pid);
}


// Every name in the folder other than the inputs and the result files goes into extra, each after
// a blank.
Results results_here(std::string& extra) {
  std::set<std::string> want = {"eps2", "SE.dat"};
  for (std::string_view name : tarvik::kResultFiles) want.insert(std::string(name));
  extra.clear();
  for (const auto& e : fs::directory_iterator("."))
    if (!want.count(e.path().filename().string())) extra += " " + e.path().filename().string();
  Results r;
  // The results are read in the order of tarvik::kResultFiles.
  for (std::size_t k = 0; k < r.size(); ++k) r[k] = read_file(std::string(tarvik::kResultFiles[k]));
  return r;
}

// Changes the process's working folder, which the forked child inherits. The folder is restored
// before the status check, so a failing run still leaves the test in its own folder.
Results results_of(const Inputs& in) {
  const fs::path here = fs::current_path();
  std::string tmpl = (fs::temp_directory_path() / "tarvik-ref-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  fs::current_path(dir);
  write_file("eps2", in.eps2);
  write_file("SE.dat", in.se);
  const Outcome o = Child({}).wait();
  std::string extra;
  const Results r = results_here(extra);
  fs::current_path(here);
  fs::remove_all(dir);
  EXPECT_EQ(o.status, 0) << o.err;
  return r;
}

}  // namespace faults
