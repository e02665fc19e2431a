#include "tests/resultset/runs_support.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string_view>

#include "tests/common/pause.h"
#include "tests/common/program.h"

namespace resultset_test {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

const Program kTarvik = {TARVIK_EXE, "tarvik", "lorentz", {"eps2", "SE.dat"},
                         {"eps1_SE", "eps2_SE", "loss_SE", "refl_SE", "inds_SE", "opcons_SE.dat"}};
const std::vector<Program> kPrograms = {
    kTarvik,
    {SENERGY_GRID_EXE, "senergy_grid", "selfenergy", {"selfenergy.inp", "poles.dat"}, {"selfenergy.dat"}},
    {BROADEN_EXE, "broaden", "convolution", {"wolmen.inp", "table.dat"}, {"broadened.dat"}},
};

std::string old_text(const std::string& name) { return "old " + name + "\n"; }

namespace {

// In the child: makes it the first process of a new PID namespace, by a
// fork whose parent stays behind to report the run's end as its own.
// Returns in the process that is to start the program; writes that one's
// pid, as the test sees it, to `report`.
void into_pid_namespace(int report) {
  if (::unshare(CLONE_NEWPID) != 0) ::_exit(kNoNamespace);
  const pid_t run = ::fork();
  if (run < 0) ::_exit(kNoNamespace);
  if (run == 0) return;
  (void)!::write(report, &run, sizeof run);
  int st = 0;
  while (::waitpid(run, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(st)) {
    ::signal(WTERMSIG(st), SIG_DFL);
    ::raise(WTERMSIG(st));
  }
  ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 99);
}

// A copy of the program `exe` in a folder that every user may enter: the
// tree may lie in one that another user may not (root's home, a folder of
// mode 0700). Made once per program, removed when the tests end.
const char* reachable_copy(const char* exe) {
  static struct Copies {
    std::string dir;
    std::vector<std::pair<std::string, std::string>> made;
    ~Copies() {
      std::error_code ec;
      if (!dir.empty()) fs::remove_all(dir, ec);
    }
  } copies;
  for (const auto& [from, to] : copies.made)
    if (from == exe) return to.c_str();
  if (copies.dir.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "tarvik-programs-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return exe;
    fs::permissions(tmpl, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    copies.dir = tmpl;
  }
  const fs::path to = fs::path(copies.dir) / (std::to_string(copies.made.size()) + "-" + fs::path(exe).filename().string());
  std::error_code ec;
  fs::copy_file(exe, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return exe;
  copies.made.emplace_back(exe, to.string());
  return copies.made.back().second.c_str();
}

}  // namespace

Started::Started(const Program& p, const std::vector<std::string>& args, const Env& env, const How& how) {
  err_ = ::memfd_create("err", MFD_CLOEXEC);
  out_ = ::memfd_create("out", MFD_CLOEXEC);
  const char* exe = how.uid != 0 ? reachable_copy(p.exe) : p.exe;
  int pause[2] = {-1, -1};
  if (how.pausable && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pause) != 0) return;
  int report[2] = {-1, -1};
  if (how.pid_namespace && ::pipe2(report, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ != 0) {
    program_ = pid_;
    if (how.pausable) {
      ::close(pause[1]);
      pause_ = pause[0];
    }
    if (how.pid_namespace) {
      ::close(report[1]);
      pid_t run = -1;
      ssize_t got;
      while ((got = ::read(report[0], &run, sizeof run)) < 0 && errno == EINTR) {
      }
      if (got == sizeof run) program_ = run;
      ::close(report[0]);
    }
    return;
  }
  for (int sig = 1; sig <= SIGRTMAX; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const struct rlimit no_core = {0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
  if (how.pausable) {
    // The child's end open across the exec, on a number above all others.
    const int fd = ::fcntl(pause[1], F_DUPFD, 100);
    if (fd < 0) ::_exit(99);
    ::setenv("TARVIK_SHIM_PAUSE_FD", std::to_string(fd).c_str(), 1);
  }
  if (!env.empty()) {
    // The sanitizers' runtime would refuse a library loaded before it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", ((asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0").c_str(), 1);
    // Under the emulator the shim is the emulated program's, not the emulator's.
    if (testing_support::kEmulated)
      ::setenv("QEMU_SET_ENV", "LD_PRELOAD=" SHIM, 1);
    else
      ::setenv("LD_PRELOAD", SHIM, 1);
  }
  if (how.uid != 0 && (::setgid(how.uid) != 0 || ::setuid(how.uid) != 0)) ::_exit(kNoUser);
  const int in = ::open("/dev/null", O_RDONLY);
  if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out_, 1) < 0 || ::dup2(err_, 2) < 0) ::_exit(99);
  if (how.pid_namespace) into_pid_namespace(report[1]);
  testing_support::exec_program(exe, args);
  ::_exit(98);
}

Started::~Started() {
  if (pid_ > 0) {
    if (program_ != pid_) ::kill(program_, SIGKILL);
    ::kill(pid_, SIGKILL);
    wait();
  }
  if (pause_ >= 0) ::close(pause_);
  ::close(err_);
  ::close(out_);
}

bool Started::wait_paused() { return testing_support::wait_paused(pause_); }

void Started::go() { testing_support::let_go(pause_); }

// The inputs of these tests start above 0 eV, which tarvik's runs say;
// these tests are about the results, not the inputs.
std::string Started::err() const {
  const std::string all = testing_support::without_emulator_lines(contents(err_));
  std::string err;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = std::min(all.find('\n', at), all.size() - 1) + 1;
    const std::string_view line(all.data() + at, end - at);
    if (!line.starts_with("eps2 starts at ")) err += line;
    at = end;
  }
  return err;
}
std::string Started::out() const { return contents(out_); }

bool Started::running() const {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

int Started::wait() {
  int st = 0;
  const int got = ::waitpid(pid_, &st, 0);
  pid_ = -1;
  return got < 0 ? -1000 : WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
}

std::string Started::contents(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(s.size()))) > 0;)
    s.append(buf, static_cast<std::size_t>(n));
  return s;
}

void ResultSetRuns::lay_out(const Program& p) {
  for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
  for (const char* in : p.inputs) fs::copy_file(fs::path(EXAMPLES_DIR) / p.folder / in, in);
  for (const char* r : p.results) write_file(r, old_text(r));
}

std::set<std::string> ResultSetRuns::hidden(const Program& p) {
  std::set<std::string> extra;
  for (const auto& e : fs::directory_iterator(".")) extra.insert(e.path().filename().string());
  for (const char* n : p.inputs) extra.erase(n);
  for (const char* n : p.results) extra.erase(n);
  return extra;
}

std::string ResultSetRuns::state(const Program& p) {
  std::string s;
  for (const char* r : p.results)
    s += std::string(s.empty() ? "" : " ") + (!fs::exists(r) ? "missing" : read_file(r) == old_text(r) ? "old" : "new");
  return s;
}

bool ResultSetRuns::set_is(const Program& p, bool old) {
  for (const char* r : p.results)
    if ((read_file(r) == old_text(r)) != old || !fs::exists(r)) return false;
  return true;
}

std::string with_pid(std::string s, pid_t pid) {
  for (std::size_t at; (at = s.find("%p")) != std::string::npos;) s.replace(at, 2, std::to_string(pid));
  return s;
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> lines;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

}  // namespace resultset_test
