// tarvik run as a child process under faults and bad input, and the folder
// it leaves: what the fault tests share, compiled once (faults_support.cpp,
// and the regular expressions in faults_regex.cpp).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace faults {

using Results = std::array<std::string, 6>;

// The committed fixture `name` of the small example.
std::string small(const char* name);

struct Inputs {
  std::string eps2, se;
};
// n points from 1 to 2 eV, constant spectrum, width 1 eV: a small fine grid.
Inputs points(int n);
// The same inputs without a byte-order mark.
Inputs unmarked(Inputs in);

std::string old_text(std::string_view name);

// What the child's world looks like before it starts tarvik.
struct Limits {
  rlim_t as = 0, fsize = 0;
  bool full_stdout = false;
  bool busy_loss = false;  // in a mount namespace of its own, "eps2" mounted over "loss_SE"
  bool traced = false;     // stopped by the test at its system calls (signal_during_swap)
  bool closed_stdout = false;  // standard output a pipe that nobody reads any more
  int ignored = 0;             // a signal the run inherits as ignored
  // Held by the result-set tests' shim before its first call of this name
  // (e.g. "fdatasync": its results written, the swap not begun) until let go.
  const char* pause_at = nullptr;
};
constexpr int kNoMountNamespace = 97;
constexpr int kNoTrace = 96;

struct Outcome {
  int status = 0;  // exit status, or minus the signal that ended it
  std::string out, err;
};

// tarvik with `args`, started at once; waited for by wait(), or killed and
// waited for when the object goes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args, const Limits& lim = {});
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  bool running() const;
  Outcome wait();
  // With Limits::pause_at: returns once the run is held there (false if it
  // ended first), and lets it go on.
  bool wait_paused();
  void go();

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1, pause_ = -1;
};

// Follows the traced run `pid` (stopped after its exec) from system call to
// system call up to its first link, the start of the swap that keeps the old
// results aside; sends it `sig` there and lets it go. False if the run ended
// or could not be followed.
bool signal_at_first_link(pid_t pid, int sig);

std::string temporary(std::string_view result, pid_t pid);

// Does the first line of `text` match the regular expression `re` whole?
// An empty `re` wants no text at all.
bool first_line_matches(const std::string& text, const char* re);

// Does `line` match the regular expression `re` whole?
bool line_matches(const std::string& line, const char* re);

// The folder's results as they are now, when the folder holds nothing else
// beside the inputs; otherwise the extra names, in `extra`.
Results results_here(std::string& extra);

// The results of a good run on these inputs, made in a folder of its own.
Results results_of(const Inputs& in);

}  // namespace faults
