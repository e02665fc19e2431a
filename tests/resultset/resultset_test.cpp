// The result set as the programs meet it: the folder lock (held by another
// process, or not to be had), a swap whose calls fail part-way, flushes
// that fail, and the programs' --version. Failures are injected by a
// library preloaded into the program (shim/shim.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/common/program.h"
#include "tests/common/scratch.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;
using Env = std::vector<std::pair<std::string, std::string>>;

struct Program {
  const char* exe;
  const char* name;
  const char* folder;  // of examples/, with its inputs
  std::vector<const char*> inputs;
  std::vector<const char*> results;
};

const Program kTarvik = {TARVIK_EXE, "tarvik", "lorentz", {"eps2", "SE.dat"},
                         {"eps1_SE", "eps2_SE", "loss_SE", "refl_SE", "inds_SE", "opcons_SE.dat"}};
const Program kPrograms[] = {
    kTarvik,
    {SENERGY_GRID_EXE, "senergy_grid", "selfenergy", {"selfenergy.inp", "poles.dat"}, {"selfenergy.dat"}},
    {BROADEN_EXE, "broaden", "convolution", {"wolmen.inp", "table.dat"}, {"broadened.dat"}},
};

std::string old_text(const std::string& name) { return "old " + name + "\n"; }

// A program run in the working directory, as a shell would start it, with
// `env` added and its standard error in a file that can be read while it
// runs.
class Started {
 public:
  Started(const Program& p, const std::vector<std::string>& args, const Env& env = {}) {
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
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    ::close(err_);
    ::close(out_);
  }

  pid_t pid() const { return pid_; }
  std::string err() const { return testing_support::without_emulator_lines(contents(err_)); }
  std::string out() const { return contents(out_); }
  bool running() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }
  // The exit status, or minus the signal that ended the run.
  int wait() {
    int st = 0;
    const int got = ::waitpid(pid_, &st, 0);
    pid_ = -1;
    return got < 0 ? -1000 : WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  }

 private:
  static std::string contents(int fd) {
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(s.size()))) > 0;)
      s.append(buf, static_cast<std::size_t>(n));
    return s;
  }
  pid_t pid_ = -1;
  int err_ = -1, out_ = -1;
};

class ResultSetRuns : public testing_support::ScratchDir {
 protected:
  // A fresh folder with the program's inputs and an old file at each result.
  void lay_out(const Program& p) {
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
    for (const char* in : p.inputs) fs::copy_file(fs::path(EXAMPLES_DIR) / p.folder / in, in);
    for (const char* r : p.results) write_file(r, old_text(r));
  }
  // The names beside the inputs and results.
  static std::set<std::string> hidden(const Program& p) {
    std::set<std::string> extra;
    for (const auto& e : fs::directory_iterator(".")) extra.insert(e.path().filename().string());
    for (const char* n : p.inputs) extra.erase(n);
    for (const char* n : p.results) extra.erase(n);
    return extra;
  }
  // Whether every result holds its old text (old) or a new one (!old).
  static bool set_is(const Program& p, bool old) {
    for (const char* r : p.results)
      if ((read_file(r) == old_text(r)) != old || !fs::exists(r)) return false;
    return true;
  }
};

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

// Carries out the commands that the message gives, as a user would:
// `mv -f "a" "b"` and `rm "a"` at the ends of its lines.
void follow(const std::vector<std::string>& lines) {
  const std::regex mv(R"re(.*: mv -f "([^"]+)" "([^"]+)")re"), rm(R"re(.*: rm "([^"]+)")re");
  for (const std::string& l : lines) {
    std::smatch m;
    if (std::regex_match(l, m, mv)) {
      fs::rename(m[1].str(), m[2].str());
    } else if (std::regex_match(l, m, rm)) {
      fs::remove(m[1].str());
    }
  }
}

const std::string kWaiting = "Waiting for another run (or process) that holds a lock on this folder.\n";

TEST_F(ResultSetRuns, TheFolderLockHeldOrNotToBeHad) {
  for (const Program& p : kPrograms) {
    // Held by another process: the run says that it waits, and waits.
    {
      SCOPED_TRACE(std::string(p.name) + ": a lock held by another process");
      lay_out(p);
      const int lock = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_EQ(::flock(lock, LOCK_EX), 0);
      Started run(p, {});
      const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (run.err() != kWaiting && run.running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      EXPECT_EQ(run.err(), kWaiting);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(run.running());
      EXPECT_TRUE(set_is(p, true)) << "replaced while another held the folder";
      ::close(lock);
      EXPECT_EQ(run.wait(), 0) << run.err();
      EXPECT_EQ(run.err(), kWaiting);
      EXPECT_TRUE(set_is(p, false));
      EXPECT_EQ(hidden(p), std::set<std::string>{});
    }
    // Not to be had: said in one line, and the run goes on.
    const struct {
      const char* what;
      Env env;
      const char* err;
    } cases[] = {
        {"a file system that cannot lock",
         {{"TARVIK_SHIM_FLOCK", "1"}, {"TARVIK_SHIM_ERRNO", std::to_string(ENOLCK)}},
         "Runs in this folder are not kept apart: the folder cannot be locked: No locks available\n"},
        {"a folder that cannot be opened",
         {{"TARVIK_SHIM_OPENDIR", "1"}, {"TARVIK_SHIM_ERRNO", std::to_string(EACCES)}},
         "Runs in this folder are not kept apart, nor its new entries flushed to disk: the folder cannot be "
         "opened: Permission denied\n"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(p.name) + ": " + c.what);
      lay_out(p);
      Started run(p, {}, c.env);
      EXPECT_EQ(run.wait(), 0);
      EXPECT_EQ(run.err(), c.err);
      EXPECT_TRUE(set_is(p, false));
      EXPECT_EQ(hidden(p), std::set<std::string>{});
    }
  }
}

// Each case: the status, the first lines of standard error (%p the run's
// pid), the hidden files left, and the set in place once the commands the
// message gives have been carried out (with none left hidden then).
TEST_F(ResultSetRuns, ASwapThatFailsSaysWhatItLeftAndHowToRestore) {
  const std::string eio = std::to_string(EIO);
  const struct {
    const char* what;
    Env env;
    int status;
    std::vector<std::string> err;  // its first lines
    std::size_t left;              // hidden files left
    bool old_set;                  // in place in the end
  } cases[] = {
      {"the second rename fails, the old set is put back",
       {{"TARVIK_SHIM_RENAME", "1"}, {"TARVIK_SHIM_RENAME_FROM", ".tmp"}},
       2,
       {"File \"eps2_SE\": cannot replace: Input/output error"},
       0,
       true},
      // The file system turns read-only after the first rename.
      {"the file system turns read-only part-way",
       {{"TARVIK_SHIM_RENAME", "1"}, {"TARVIK_SHIM_UNLINK", "*"}, {"TARVIK_SHIM_ERRNO", std::to_string(EROFS)}},
       2,
       {"File \"eps2_SE\": cannot replace: Read-only file system",
        "The old set could not be put back; now: eps1_SE new, eps2_SE old, loss_SE old, refl_SE old, inds_SE old, "
        "opcons_SE.dat old.",
        "\".eps1_SE.old%p\" holds the old eps1_SE; to restore it: mv -f \".eps1_SE.old%p\" \"eps1_SE\"",
        "\".eps2_SE.old%p\" holds the old eps2_SE, as eps2_SE does; it may be deleted: rm \".eps2_SE.old%p\"",
        "\".eps2_SE.tmp%p\" holds the new eps2_SE; it may be deleted: rm \".eps2_SE.tmp%p\""},
       11,
       true},
      {"the old set is put back, the hidden old files stay",
       {{"TARVIK_SHIM_RENAME", "2"}, {"TARVIK_SHIM_RENAME_FROM", ".tmp"}, {"TARVIK_SHIM_UNLINK", ".old"}},
       2,
       {"File \"loss_SE\": cannot replace: Input/output error", "The old results are back in place.",
        "\".loss_SE.old%p\" holds the old loss_SE, as loss_SE does; it may be deleted: rm \".loss_SE.old%p\""},
       4,
       true},
      {"the old files cannot be removed after the swap",
       {{"TARVIK_SHIM_UNLINK", ".old"}},
       0,
       {"The new results are in place; old ones are left in hidden files, which may be deleted: "
        "\".eps1_SE.old%p\", \".eps2_SE.old%p\", \".loss_SE.old%p\", \".refl_SE.old%p\", \".inds_SE.old%p\", "
        "\".opcons_SE.dat.old%p\" (Input/output error)."},
       6,
       false},
      {"a temporary that cannot be flushed", {{"TARVIK_SHIM_FDATASYNC", "1"}}, 2,
       {"File \"eps1_SE\": cannot flush to disk: Input/output error"}, 0, true},
      {"the folder cannot be flushed after the swap", {{"TARVIK_SHIM_FSYNC", "1"}}, 2,
       {"File \".\": cannot flush the folder to disk: Input/output error"}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lay_out(kTarvik);
    Started run(kTarvik, {}, c.env);
    const pid_t pid = run.pid();
    EXPECT_EQ(run.wait(), c.status) << run.err();
    const std::vector<std::string> err = lines_of(run.err());
    for (std::size_t k = 0; k < c.err.size(); ++k) EXPECT_EQ(k < err.size() ? err[k] : "", with_pid(c.err[k], pid));
    EXPECT_EQ(hidden(kTarvik).size(), c.left) << run.err();
    if (c.status == 0) {
      for (const std::string& h : hidden(kTarvik))  // ".<result>.old<pid>"
        EXPECT_EQ(read_file(h), old_text(h.substr(1, h.rfind(".old") - 1)));
    } else {
      follow(err);
      EXPECT_EQ(hidden(kTarvik), std::set<std::string>{});
    }
    EXPECT_TRUE(set_is(kTarvik, c.old_set));
  }
}

TEST_F(ResultSetRuns, VersionIsTheProjectsOwn) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    lay_out(p);
    Started run(p, {"--version"});
    EXPECT_EQ(run.wait(), 0);
    const std::string tail = std::string(" ") + PROJECT_VERSION_TEXT + "\n";
    EXPECT_EQ(run.out(), std::string(p.name) + (p.exe == kTarvik.exe ? "" : " (tarvik)") + tail);
    EXPECT_EQ(run.err(), "");
    EXPECT_TRUE(set_is(p, true));
  }
}

}  // namespace
