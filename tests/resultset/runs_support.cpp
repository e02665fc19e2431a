#include "tests/resultset/runs_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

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

Started::Started(const Program& p, const std::vector<std::string>& args, const Env& env) {
  err_ = ::memfd_create("err", MFD_CLOEXEC);
  out_ = ::memfd_create("out", MFD_CLOEXEC);
  pid_ = ::fork();
  if (pid_ != 0) return;
  for (int sig = 1; sig <= SIGRTMAX; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const struct rlimit no_core = {0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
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
  const int in = ::open("/dev/null", O_RDONLY);
  if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out_, 1) < 0 || ::dup2(err_, 2) < 0) ::_exit(99);
  testing_support::exec_program(p.exe, args);
  ::_exit(98);
}

Started::~Started() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  ::close(err_);
  ::close(out_);
}

// The example of tarvik starts at 0.1 eV, which its run says first; these
// tests are about what comes after.
std::string Started::err() const {
  std::string err = testing_support::without_emulator_lines(contents(err_));
  if (err.starts_with("eps2 starts at ") && err.find('\n') != std::string::npos) err.erase(0, err.find('\n') + 1);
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
