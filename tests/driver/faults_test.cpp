// tarvik under faults and bad input, run as a child process: every case
// checks the exit status, the first line of the message, and that the
// folder holds one whole set of results (the old one or a new one) and no
// temporary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../common/program.h"
#include "../common/scratch.h"
#include "core/onebased.h"
#include "core/stop.h"
#include "driver/results.h"
#include "ftext/format.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;
using Results = std::array<std::string, 6>;

#if defined(__SANITIZE_ADDRESS__)
#define TARVIK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVIK_TEST_ASAN 1
#endif
#endif
#ifdef TARVIK_TEST_ASAN
constexpr bool kSanitized = true;  // its shadow memory needs more address space than any small limit
#else
constexpr bool kSanitized = false;
#endif

std::string small(const char* name) { return read_file(testing_support::fixtures_dir() + "/small/" + name); }

// n points from 1 to 2 eV, constant spectrum, width 1 eV: a small fine grid.
struct Inputs {
  std::string eps2, se;
};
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

// The same inputs without a byte-order mark.
Inputs unmarked(Inputs in) {
  for (std::string* s : {&in.eps2, &in.se})
    if (s->starts_with("\xEF\xBB\xBF")) s->erase(0, 3);
  return in;
}

std::string old_text(std::string_view name) { return "old " + std::string(name) + "\n"; }

// What the child's world looks like before it starts tarvik.
struct Limits {
  rlim_t as = 0, fsize = 0;
  bool full_stdout = false;
  bool busy_loss = false;  // in a mount namespace of its own, "eps2" mounted over "loss_SE"
  bool traced = false;     // stopped by the test at its system calls (signal_during_swap)
  bool closed_stdout = false;  // standard output a pipe that nobody reads any more
  int ignored = 0;             // a signal the run inherits as ignored
};
constexpr int kNoMountNamespace = 97;
constexpr int kNoTrace = 96;

struct Outcome {
  int status = 0;  // exit status, or minus the signal that ended it
  std::string out, err;
};

class Child {
 public:
  Child(const std::vector<std::string>& args, const Limits& lim = {}) {
    out_ = ::memfd_create("out", MFD_CLOEXEC);
    err_ = ::memfd_create("err", MFD_CLOEXEC);
    pid_ = ::fork();
    if (pid_ != 0) return;
    // As a shell would start it: default signal actions, nothing blocked;
    // no core file among the results when a signal ends it.
    for (int sig = 1; sig <= SIGRTMAX; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, sig == lim.ignored ? SIG_IGN : SIG_DFL);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (lim.busy_loss && (::unshare(CLONE_NEWNS) != 0 ||
                          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                          ::mount("eps2", "loss_SE", nullptr, MS_BIND, nullptr) != 0))
      ::_exit(kNoMountNamespace);
    if (lim.traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kNoTrace);
    if (lim.as) {
      const struct rlimit r = {lim.as, lim.as};
      ::setrlimit(RLIMIT_AS, &r);
    }
    if (lim.fsize) {
      const struct rlimit r = {lim.fsize, lim.fsize};
      ::setrlimit(RLIMIT_FSIZE, &r);
    }
    int out = lim.full_stdout ? ::open("/dev/full", O_WRONLY) : out_;
    if (lim.closed_stdout) {
      int ends[2];
      if (::pipe(ends) != 0) ::_exit(99);
      ::close(ends[0]);
      out = ends[1];
    }
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || ::dup2(out, 1) < 0 || ::dup2(err_, 2) < 0 || ::dup2(in, 0) < 0) ::_exit(99);
    testing_support::exec_program(TARVIK_EXE, args);
    ::_exit(98);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {  // a test that failed half-way: the run may be waiting for the folder
      ::kill(pid_, SIGKILL);
      wait();
    }
    ::close(out_);
    ::close(err_);
  }

  pid_t pid() const { return pid_; }
  bool running() const {
    siginfo_t info{};
    return pid_ > 0 && ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }

  Outcome wait() {
    Outcome o;
    int st = 0;
    if (::waitpid(pid_, &st, 0) == pid_) o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    pid_ = -1;
    o.out = contents(out_);
    o.err = testing_support::without_emulator_lines(contents(err_));
    return o;
  }

 private:
  static std::string contents(int fd) {
    std::string s;
    char buf[4096];
    ssize_t got;
    ::lseek(fd, 0, SEEK_SET);
    while ((got = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(got));
    return s;
  }
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
};

// Waits (at most a minute) until `ready` holds; false if it never did.
bool wait_until(const std::function<bool()>& ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Is process `pid` waiting for a lock (as /proc/locks lists the waiters)?
bool waits_for_lock(pid_t pid) {
  std::ifstream f("/proc/locks");
  const std::string me = " " + std::to_string(pid) + " ";
  for (std::string line; std::getline(f, line);)
    if (line.find("-> FLOCK") != std::string::npos && line.find(me) != std::string::npos) return true;
  return false;
}

// Follows the traced run `pid` (stopped after its exec) from system call to
// system call up to its first link, the start of the swap that keeps the old
// results aside; sends it `sig` there and lets it go. False if the run ended
// or could not be followed.
bool signal_at_first_link(pid_t pid, int sig) {
  int st = 0;
  if (::waitpid(pid, &st, 0) != pid || !WIFSTOPPED(st)) return false;
  if (::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) return false;
  long pass = 0;  // a signal the run received meanwhile, handed on
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, pass) != 0) return false;
    pass = 0;
    if (::waitpid(pid, &st, 0) != pid || !WIFSTOPPED(st)) return false;
    if (WSTOPSIG(st) != (SIGTRAP | 0x80)) {
      pass = WSTOPSIG(st) == SIGTRAP ? 0 : WSTOPSIG(st);
      continue;
    }
    struct __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) return false;
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
#ifdef SYS_link
    if (info.entry.nr == SYS_link) break;
#endif
    if (info.entry.nr == SYS_linkat) break;
  }
  ::kill(pid, sig);
  return ::ptrace(PTRACE_DETACH, pid, nullptr, 0) == 0;
}

std::string temporary(std::string_view result, pid_t pid) {
  return "." + std::string(result) + ".tmp" + std::to_string(pid);
}

std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

// The folder's results as they are now, when the folder holds nothing else
// beside the inputs; otherwise the extra names, in `extra`.
Results results_here(std::string& extra) {
  std::set<std::string> want = {"eps2", "SE.dat"};
  for (std::string_view name : tarvik::kResultFiles) want.insert(std::string(name));
  extra.clear();
  for (const auto& e : fs::directory_iterator("."))
    if (!want.count(e.path().filename().string())) extra += " " + e.path().filename().string();
  Results r;
  for (std::size_t k = 0; k < r.size(); ++k) r[k] = read_file(std::string(tarvik::kResultFiles[k]));
  return r;
}

// The results of a good run on these inputs, made in a folder of its own.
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

class TarvikFaults : public testing_support::ScratchDir {};

TEST_F(TarvikFaults, EveryCaseLeavesOneWholeSetAndNoTemporary) {
  enum class Drive {
    plain,
    immutable_result,        // refl_SE made immutable first
    rename_fails_part_way,   // the temporary of loss_SE is gone when the renames start
    signal_while_waiting,    // `sig` once the run has written its results and waits for the folder
    signal_during_swap,      // `sig` at the first link of the swap (the first old result kept aside)
    two_runs_at_once,        // the second run reads a changed SE.dat
  };
  enum class Want { old_set, new_set };
  struct Case {
    const char* what;
    Inputs in;
    std::vector<std::string> args;
    Limits limits;
    Drive drive;
    int status;
    const char* out;  // regular expression for the first line; "" when there must be nothing
    const char* err;
    Want want;
    int sig = 0;
  };
  const Inputs good = {small("eps2"), small("SE.dat")};
  const Inputs hundred = points(100);  // one progress line
  const std::string bom = "\xEF\xBB\xBF";
  const Case cases[] = {
      {"--help", good, {"--help"}, {}, Drive::plain, 0, "Usage: tarvik", "", Want::old_set},
      {"-h", good, {"-h"}, {}, Drive::plain, 0, "Usage: tarvik", "", Want::old_set},
      {"an argument", good, {"eps2"}, {}, Drive::plain, 1, "", R"(tarvik: takes no arguments, got "eps2")",
       Want::old_set},
      {"--help and more", good, {"--help", "x"}, {}, Drive::plain, 1, "",
       R"(tarvik: takes no arguments, got "--help" and more)", Want::old_set},
      {"a NaN in eps2", {"# x\n1 1\n2 NaN\n3 1\n4 1\n\n", "1 0 0 0.1\n2 0 0 0.1\n3 0 0 0.1\n4 0 0 0.1\n\n"}, {}, {},
       Drive::plain, 1, R"( ERROR: eps2, line 3: "NaN" is not a finite number\.)", "", Want::old_set},
      {"1e400 in SE.dat", {"1 1\n2 1\n3 1\n4 1\n\n", "1 0 0 0.1\n2 0 0 0.1\n3 0 0 1e400\n4 0 0 0.1\n\n"}, {}, {},
       Drive::plain, 1, R"( ERROR: SE.dat, line 3: "1e400" is not a finite number\.)", "", Want::old_set},
      {"a blank line in the data", {"1 1\n2 1\n3 1\n4 1\n5 1\n\n", "1 0 0 0.1\n2 0 0 0.1\n\n3 0 0 0.1\n4 0 0 0.1\n\n"},
       {}, {}, Drive::plain, 2, "", R"(File "SE.dat", line 6: read past the end of the file)", Want::old_set},
      {"a NUL byte", {"1 1\n2 \x01\n3 1\n4 1\n\n", "1 0 0 0.1\n2 0 0 0.1\n3 0 0 0.1\n4 0 0 0.1\n\n"}, {}, {},
       Drive::plain, 2, "", R"(File "eps2", line 2: cannot read a real number from "\\x01")", Want::old_set},
      {"a byte-order mark", {bom + good.eps2, bom + good.se}, {}, {}, Drive::plain, 0, "", "", Want::new_set},
      {"a grid larger than the address space", {"0 1\n1 1\n2 1\n1e4 1\n\n", "0 0 0 0\n1 0 0 0\n2 0 0 0\n1e4 0 0 0\n\n"},
       {}, {.as = rlim_t{1} << 30}, Drive::plain, 1,
       R"( ERROR: The fine energy grid of 40000002 points needs 1221 MiB of memory; \d+ MiB are available\.)", "",
       Want::old_set},
      {"a file size limit", hundred, {}, {.fsize = 4096}, Drive::plain, 2, ".*",
       // Whichever result reaches the limit first.
       R"re(File "(eps1_SE|eps2_SE|loss_SE|refl_SE|inds_SE|opcons_SE\.dat)", line \d+: write failed: File too large)re",
       Want::old_set},
      {"standard output on a full device", hundred, {}, {.full_stdout = true}, Drive::plain, 2, "",
       R"(File "standard output": write failed: No space left on device)", Want::old_set},
      {"a result under a mount", good, {}, {.busy_loss = true}, Drive::plain, 2, "",
       R"(File "loss_SE": cannot replace: Device or resource busy)", Want::old_set},
      {"an immutable result", good, {}, {}, Drive::immutable_result, 2, "",
       R"(File "refl_SE": cannot replace: it is immutable)", Want::old_set},
      {"a rename that fails part-way", good, {}, {}, Drive::rename_fails_part_way, 2, "",
       R"(File "loss_SE": cannot replace: No such file or directory)", Want::old_set},
      {"a closed pipe for standard output", hundred, {}, {.closed_stdout = true}, Drive::plain, 2, "",
       R"(File "standard output": write failed: Broken pipe)", Want::old_set},
      {"an eps2 value too large for the arithmetic", {"1 1\n2 1e308\n3 1\n4 1\n\n", "1 0 0 0.1\n2 0 0 0.1\n3 0 0 0.1\n4 0 0 0.1\n\n"},
       {}, {}, Drive::plain, 1, R"( ERROR: eps1_SE at 1 eV: the value NaN is not a finite number\.)", "", Want::old_set},
      {"a self-energy too large for the arithmetic", {"1 1\n2 1\n3 1\n4 1\n\n", "1 0 0 0.1\n2 0 0 0.1\n3 0 0 1e308\n4 0 0 0.1\n\n"},
       {}, {}, Drive::plain, 1, R"( ERROR: eps1_SE at 1 eV: the value NaN is not a finite number\.)", "", Want::old_set},
      // eps1 - 1 near 1.36e12 at 1 eV: wider than F20.10, although E16.6 would hold it.
      {"a result too large for its field", {"1 1\n2 1e12\n3 1\n4 1\n\n", "1 0 0 0.1\n2 0 0 0.1\n3 0 0 0.1\n4 0 0 0.1\n\n"},
       {}, {}, Drive::plain, 1,
       R"( ERROR: eps1_SE at 1 eV: the value 1357036399893\.\d+ is too large for its field F20\.10\.)", "",
       Want::old_set},
      // One signal of each family whose default action ends the process.
      {"SIGTERM", hundred, {}, {}, Drive::signal_while_waiting, -SIGTERM, ".*", "", Want::old_set, SIGTERM},
      {"SIGINT", hundred, {}, {}, Drive::signal_while_waiting, -SIGINT, ".*", "", Want::old_set, SIGINT},
      {"SIGHUP", hundred, {}, {}, Drive::signal_while_waiting, -SIGHUP, ".*", "", Want::old_set, SIGHUP},
      {"SIGQUIT (a terminal's)", hundred, {}, {}, Drive::signal_while_waiting, -SIGQUIT, ".*", "", Want::old_set,
       SIGQUIT},
      {"SIGUSR1 (a user's)", hundred, {}, {}, Drive::signal_while_waiting, -SIGUSR1, ".*", "", Want::old_set, SIGUSR1},
      {"SIGALRM (a timer's)", hundred, {}, {}, Drive::signal_while_waiting, -SIGALRM, ".*", "", Want::old_set, SIGALRM},
      {"SIGXCPU (a CPU time limit)", hundred, {}, {}, Drive::signal_while_waiting, -SIGXCPU, ".*", "",
       Want::old_set, SIGXCPU},
      {"SIGABRT (a fault's, sent)", hundred, {}, {}, Drive::signal_while_waiting, -SIGABRT, ".*", "",
       Want::old_set, SIGABRT},
      {"SIGRTMIN (a real-time one)", hundred, {}, {}, Drive::signal_while_waiting, -SIGRTMIN, ".*", "",
       Want::old_set, SIGRTMIN},
      {"an ignored SIGUSR2 stays ignored", hundred, {}, {.ignored = SIGUSR2}, Drive::signal_while_waiting, 0, ".*",
       "", Want::new_set, SIGUSR2},
      // Held to the end of the swap, and then to the end of the run: the new set is in place.
      {"SIGINT during the swap", hundred, {}, {.traced = true}, Drive::signal_during_swap, 0, ".*", "",
       Want::new_set, SIGINT},
      {"SIGXCPU during the swap", hundred, {}, {.traced = true}, Drive::signal_during_swap, 0, ".*", "",
       Want::new_set, SIGXCPU},
      {"two runs at once", good, {}, {}, Drive::two_runs_at_once, 0, "", "", Want::new_set},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.limits.as && kSanitized) continue;
    if (testing_support::kEmulated && (c.limits.as || c.limits.traced)) {
      std::printf("[ skipped  ] %s: %s\n", c.what,
                  c.limits.as ? testing_support::kNoAddressLimitUnderEmulator
                              : "under the emulator the traced process is the emulator, its system calls the host's");
      continue;
    }
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
    write_file("eps2", c.in.eps2);
    write_file("SE.dat", c.in.se);
    for (std::string_view name : tarvik::kResultFiles) write_file(std::string(name), old_text(name));
    Results old;
    for (std::size_t k = 0; k < old.size(); ++k) old[k] = old_text(tarvik::kResultFiles[k]);

    // Runs hold their renames until the test lets go of the folder.
    const int lock = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    const bool held = c.drive == Drive::rename_fails_part_way || c.drive == Drive::two_runs_at_once ||
                      c.drive == Drive::signal_while_waiting;
    if (held) {
      ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    }

    int immutable = -1;
    if (c.drive == Drive::immutable_result) {
      immutable = ::open("refl_SE", O_RDONLY);
      int flags = 0;
      if (::ioctl(immutable, FS_IOC_GETFLAGS, &flags) != 0 ||
          (flags |= FS_IMMUTABLE_FL, ::ioctl(immutable, FS_IOC_SETFLAGS, &flags) != 0)) {
        std::printf("[ skipped  ] %s: this file system or user cannot make a file immutable\n", c.what);
        ::close(immutable);
        ::close(lock);
        continue;
      }
    }

    Child run(c.args, c.limits);
    std::vector<Results> sets = {old};  // then the sets that a good run makes
    if (c.drive == Drive::signal_during_swap && !signal_at_first_link(run.pid(), c.sig)) {
      const Outcome o = run.wait();
      if (o.status == kNoTrace) {
        std::printf("[ skipped  ] %s: this process may not trace its child\n", c.what);
        continue;
      }
      ADD_FAILURE() << "the run made no link: " << o.status << o.err;
      continue;
    }
    if (held) {
      ASSERT_TRUE(wait_until([&] { return waits_for_lock(run.pid()) || !run.running(); }));
      if (c.drive == Drive::rename_fails_part_way) fs::remove(temporary("loss_SE", run.pid()));
      if (c.drive == Drive::signal_while_waiting) {
        EXPECT_TRUE(fs::exists(temporary("opcons_SE.dat", run.pid())));
        ::kill(run.pid(), c.sig);
      }
    }
    Outcome second;
    if (c.drive == Drive::two_runs_at_once) {
      // The second run reads other inputs once the first has read its own.
      std::string se = c.in.se;
      se.replace(se.find("-0.02"), 5, "-0.22");
      write_file("SE.dat", se);
      Child run2({});
      ASSERT_TRUE(wait_until([&] { return waits_for_lock(run2.pid()) || !run2.running(); }));
      std::string extra;
      EXPECT_EQ(results_here(extra), old) << "a run replaced results while the other held the folder";
      EXPECT_NE(extra, "");  // the temporaries of both
      ::flock(lock, LOCK_UN);
      second = run2.wait();
      sets.push_back(results_of({c.in.eps2, se}));
      EXPECT_EQ(second.status, 0) << second.err;
    }
    ::close(lock);  // lets go of a held folder
    const Outcome o = run.wait();
    if (o.status == kNoMountNamespace && c.limits.busy_loss) {
      std::printf("[ skipped  ] %s: no mount namespace for this user\n", c.what);
      continue;
    }
    if (immutable >= 0) {
      int flags = 0;
      ::ioctl(immutable, FS_IOC_GETFLAGS, &flags);
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(immutable, FS_IOC_SETFLAGS, &flags);
      ::close(immutable);
    }

    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    const auto matches = [](const std::string& text, const char* re) {
      return *re == '\0' ? text.empty() : std::regex_match(first_line(text), std::regex(re));
    };
    EXPECT_TRUE(matches(o.out, c.out)) << "standard output: " << o.out;
    EXPECT_TRUE(matches(o.err, c.err)) << "standard error: " << o.err;

    std::string extra;
    const Results now = results_here(extra);
    EXPECT_EQ(extra, "") << "left behind";
    if (c.want == Want::old_set) {
      EXPECT_EQ(now, old);
    } else {
      sets.push_back(results_of(unmarked(c.in)));
      EXPECT_TRUE(std::find(sets.begin() + 1, sets.end(), now) != sets.end()) << "not one run's whole set";
    }
  }
}

// Under an address-space limit anywhere from too small to load the program
// to enough for the run, memory runs out at every stage in turn: reading,
// starting threads, the transform, making the lines, writing them. Each run
// ends with the new set in place, or as a refusal that says the memory ran
// out with the old set in place; never with an abort or a temporary left.
TEST_F(TarvikFaults, MemoryThatRunsOutAtAnyStageIsARefusal) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than these limits";
  if (testing_support::kEmulated) GTEST_SKIP() << testing_support::kNoAddressLimitUnderEmulator;
  const Inputs in = points(300);  // three progress lines, three chunks of result lines
  const Results fresh = results_of(in);
  const std::regex refusal(R"( ERROR: (The memory ran out.*|No memory for .*|The fine energy grid of .* needs .*))");
  int refused = 0, finished = 0;
  // Finely where the program starts to load, coarsely beyond.
  for (rlim_t kb = 4096; kb <= 80 * 1024; kb += kb < 8192 ? 64 : 1024) {
    SCOPED_TRACE(std::to_string(kb) + " KiB");
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
    write_file("eps2", in.eps2);
    write_file("SE.dat", in.se);
    Results old;
    for (std::size_t k = 0; k < old.size(); ++k) {
      old[k] = old_text(tarvik::kResultFiles[k]);
      write_file(std::string(tarvik::kResultFiles[k]), old[k]);
    }
    const Outcome o = Child({}, {.as = kb * 1024}).wait();
    std::string extra;
    const Results now = results_here(extra);
    EXPECT_EQ(extra, "") << "left behind";
    if (o.status == 127 && o.err.find("error while loading shared libraries") != std::string::npos) {
      EXPECT_EQ(now, old);  // too small to load the program: nothing of it ran
    } else if (o.status == 0) {
      ++finished;
      EXPECT_EQ(now, fresh);
    } else {
      ++refused;
      EXPECT_EQ(o.status, 1) << o.out << o.err;
      std::string last = o.out.substr(0, o.out.size() - (o.out.ends_with('\n') ? 1 : 0));
      last = last.substr(last.rfind('\n') + 1);
      EXPECT_TRUE(std::regex_match(last, refusal)) << o.out << o.err;
      EXPECT_EQ(now, old);
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(finished, 0);
}

// With a stop that throws (as in these tests), the failed replacement
// unwinds: no temporary stays, the old results do, and the signal actions
// and mask are the caller's again.
TEST_F(TarvikFaults, AStopThatThrowsStillCleansUp) {
  core::ScopedStopHandler guard(core::throw_stop);
  for (std::string_view name : tarvik::kResultFiles) write_file(std::string(name), old_text(name));
  fs::remove("inds_SE");
  fs::create_directory("inds_SE");
  const double omega[] = {1, 2};
  const tarvik::cplx c[] = {{0.5, 1}, {0.25, 2}};
  try {
    tarvik::write_results(core::Span1<const double>(omega, 2), core::Span1<const tarvik::cplx>(c, 2), 2);
    ADD_FAILURE() << "no stop";
  } catch (const core::Stopped& s) {
    EXPECT_EQ(s.status, 2);
  }
  std::set<std::string> have;
  for (const auto& e : fs::directory_iterator(".")) have.insert(e.path().filename().string());
  EXPECT_EQ(have, (std::set<std::string>(tarvik::kResultFiles.begin(), tarvik::kResultFiles.end())));
  EXPECT_EQ(read_file("loss_SE"), old_text("loss_SE"));
  struct sigaction act{};
  ::sigaction(SIGTERM, nullptr, &act);
  EXPECT_EQ(act.sa_handler, SIG_DFL);
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(::sigismember(&mask, SIGTERM));
}

}  // namespace
