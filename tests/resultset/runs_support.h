// Shared by the result-set tests: the programs, a program started as a
// shell would start it, and the fixture that lays out its folder. Compiled
// once (runs_support.cpp, and runs_follow.cpp for the regular expressions),
// not in every test file.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/scratch.h"

namespace resultset_test {

using Env = std::vector<std::pair<std::string, std::string>>;

struct Program {
  const char* exe;
  const char* name;
  const char* folder;  // of examples/, with its inputs
  std::vector<const char*> inputs;
  std::vector<const char*> results;
};

extern const Program kTarvik;
extern const std::vector<Program> kPrograms;

std::string old_text(const std::string& name);

// How a run is started beside its arguments and environment.
struct How {
  bool pausable = false;       // may be held by the shim (TARVIK_SHIM_PAUSE_AT): wait_paused(), go()
  bool pid_namespace = false;  // as the first process (PID 1) of a PID namespace of its own
  uid_t uid = 0;               // as this user (and group), when not 0, from a copy of the program it can reach
};
// Exit statuses of a child that could not start the run as asked.
constexpr int kNoNamespace = 97;
constexpr int kNoUser = 96;

// A program run in the working directory, as a shell would start it, with
// `env` added and its standard error in a file that can be read while it
// runs.
class Started {
 public:
  Started(const Program& p, const std::vector<std::string>& args, const Env& env = {}, const How& how = {});
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started();

  // The program's process, as this process sees it.
  pid_t pid() const { return program_; }
  std::string err() const;
  std::string out() const;
  bool running() const;
  // The exit status, or minus the signal that ended the run.
  int wait();
  // Returns once the shim holds the run at its step; false if it ended first.
  bool wait_paused();
  // Lets a held run go on.
  void go();

 private:
  static std::string contents(int fd);
  pid_t pid_ = -1, program_ = -1;
  int err_ = -1, out_ = -1, pause_ = -1;
};

class ResultSetRuns : public testing_support::ScratchDir {
 protected:
  // A fresh folder with the program's inputs and an old file at each result.
  static void lay_out(const Program& p);
  // The names beside the inputs and results.
  static std::set<std::string> hidden(const Program& p);
  // Whether every result holds its old text (old) or a new one (!old).
  static bool set_is(const Program& p, bool old);
  // What each result holds: "old", "new" or "missing", joined by blanks.
  static std::string state(const Program& p);
};

std::string with_pid(std::string s, pid_t pid);
std::vector<std::string> lines_of(const std::string& s);

// Carries out the commands that the message gives, as a user would:
// `mv -f "a" "b"` and `rm "a"` at the ends of its lines.
void follow(const std::vector<std::string>& lines);

}  // namespace resultset_test
