// The example programs run as a user runs them: their arguments, and
// failures that must leave no partial result behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/common/scratch.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

struct Example {
  const char* exe;
  const char* name;  // program name, as its messages give it
  const char* folder;
  std::vector<const char*> inputs;
  const char* result;
};

const Example kExamples[] = {
    {SENERGY_GRID_EXE, "senergy_grid", "selfenergy", {"selfenergy.inp", "poles.dat"}, "selfenergy.dat"},
    {BROADEN_EXE, "broaden", "convolution", {"wolmen.inp", "table.dat"}, "broadened.dat"},
};

struct End {
  int status = -1;  // exit status, or minus the signal that ended it
  std::string out, err;
};

// Runs `exe` in the working directory, as a shell would start it, under a
// file size limit of `fsize` bytes (0: none).
End run(const char* exe, const std::vector<std::string>& args, rlim_t fsize = 0) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    if (fsize) {
      const struct rlimit r = {fsize, fsize};
      ::setrlimit(RLIMIT_FSIZE, &r);
    }
    const int out = ::open("../out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open("../err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(99);
    std::vector<char*> argv = {const_cast<char*>(exe)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe, argv.data());
    ::_exit(98);
  }
  End e;
  int st = 0;
  if (::waitpid(pid, &st, 0) == pid) e.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  e.out = read_file("../out.txt");
  e.err = read_file("../err.txt");
  return e;
}

std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

class Examples : public testing_support::ScratchDir {};

TEST_F(Examples, ArgumentsAndFailuresLeaveNoPartialResult) {
  enum class Place { nothing, old_result, folder };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Place place;  // what stands at the result's name before the run
    rlim_t fsize;
    int status;
    // First lines ("" for none; null: the run's own lines); %s is the
    // program, %r the result.
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"a good run", {}, Place::old_result, 0, 0, nullptr, ""},
      {"--help", {"--help"}, Place::old_result, 0, 0, "Usage: %s", ""},
      {"-h", {"-h"}, Place::old_result, 0, 0, "Usage: %s", ""},
      {"an argument", {"x"}, Place::old_result, 0, 1, "", "%s: takes no arguments, got \"x\""},
      {"a folder in place of the result", {}, Place::folder, 0, 2, nullptr,
       "File \"%r\": cannot replace: it is a directory"},
      {"a file size limit", {}, Place::old_result, 4096, 2, nullptr, "File \"%r\", line "},
  };
  for (const Example& ex : kExamples) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(ex.name) + ": " + c.what);
      const fs::path dir = fs::current_path() / "run";
      fs::remove_all(dir);
      fs::create_directory(dir);
      fs::current_path(dir);
      for (const char* in : ex.inputs) fs::copy_file(fs::path(EXAMPLES_DIR) / ex.folder / in, in);
      if (c.place == Place::old_result) write_file(ex.result, "old\n");
      if (c.place == Place::folder) fs::create_directory(ex.result);
      const End e = run(ex.exe, c.args, c.fsize);
      fs::current_path(dir.parent_path());

      const auto fill = [&](std::string s) {
        for (std::size_t at; (at = s.find("%s")) != std::string::npos;) s.replace(at, 2, ex.name);
        for (std::size_t at; (at = s.find("%r")) != std::string::npos;) s.replace(at, 2, ex.result);
        return s;
      };
      EXPECT_EQ(e.status, c.status) << e.err;
      if (c.out == nullptr) {
        EXPECT_NE(e.out, "");  // the start and progress lines
      } else if (*c.out == '\0') {
        EXPECT_EQ(e.out, "");
      } else {
        EXPECT_EQ(first_line(e.out), fill(c.out));
      }
      if (*c.err == '\0') {
        EXPECT_EQ(e.err, "");
      } else {
        EXPECT_TRUE(e.err.starts_with(fill(c.err))) << e.err;
      }

      std::set<std::string> want(ex.inputs.begin(), ex.inputs.end()), have;
      want.insert(ex.result);
      for (const auto& f : fs::directory_iterator(dir)) have.insert(f.path().filename().string());
      EXPECT_EQ(have, want) << "left behind or lost";
      const fs::path result = dir / ex.result;
      if (c.place == Place::folder) {
        EXPECT_TRUE(fs::is_directory(result));
      } else if (c.status == 0 && c.args.empty()) {
        EXPECT_TRUE(read_file(result.string()).starts_with("# ")) << "not the new result";
      } else {
        EXPECT_EQ(read_file(result.string()), "old\n");
      }
    }
  }
}

}  // namespace
