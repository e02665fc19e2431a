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

#include "tests/common/pipe_feed.h"
#include "tests/common/program.h"
#include "tests/common/sanitized.h"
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

// How a run is started, beside its arguments.
struct Start {
  rlim_t fsize = RLIM_INFINITY;  // a file size limit, in bytes
  rlim_t as = RLIM_INFINITY;     // an address-space limit, in bytes
  bool closed_stdout = false;    // standard output a pipe that nobody reads any more
  const char* plant = nullptr;   // links to "../outside" at the temporaries' names of this result
};

// Runs `exe` in the working directory, as a shell would start it.
End run(const char* exe, const std::vector<std::string>& args, const Start& start = {}) {
  // Standard error is a pipe, which no file size limit reaches; its few
  // lines fit the pipe's buffer until the run has ended.
  int err_pipe[2];
  if (::pipe(err_pipe) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(err_pipe[0]);
    for (int sig = 1; sig <= SIGRTMAX; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
    const struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (start.fsize != RLIM_INFINITY) {
      const struct rlimit r = {start.fsize, start.fsize};
      ::setrlimit(RLIMIT_FSIZE, &r);
    }
    if (start.plant) {
      // The names this run's temporary would take first (its pid is this
      // one's), and the fixed name older versions used.
      const std::string mine = "." + std::string(start.plant) + ".tmp" + std::to_string(::getpid());
      if (::symlink("../outside", mine.c_str()) != 0 || ::mkdir((mine + "-1").c_str(), 0755) != 0 ||
          ::symlink("../outside", (std::string(start.plant) + ".partial").c_str()) != 0)
        ::_exit(97);
    }
    int out = ::open("../out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = err_pipe[1];
    if (start.closed_stdout) {
      int ends[2];
      if (::pipe(ends) != 0) ::_exit(99);
      ::close(ends[0]);
      out = ends[1];
    }
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(99);
    if (start.as != RLIM_INFINITY) {
      const struct rlimit r = {start.as, start.as};
      ::setrlimit(RLIMIT_AS, &r);
    }
    testing_support::exec_program(exe, args);
    ::_exit(98);
  }
  ::close(err_pipe[1]);
  End e;
  int st = 0;
  if (::waitpid(pid, &st, 0) == pid) e.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  e.out = read_file("../out.txt");
  char buf[4096];
  for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) > 0;) e.err.append(buf, static_cast<std::size_t>(n));
  ::close(err_pipe[0]);
  return e;
}

std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

class Examples : public testing_support::ScratchDir {};

TEST_F(Examples, ArgumentsAndFailuresLeaveNoPartialResult) {
  enum class Place { nothing, old_result, folder, links };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Place place;  // what stands at the result's name (and, for links, its temporaries') before the run
    Start start;
    int status;
    // First lines ("" for none; null: the run's own lines); %s is the
    // program, %r the result.
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"a good run", {}, Place::old_result, {}, 0, nullptr, ""},
      {"--help", {"--help"}, Place::old_result, {}, 0, "Usage: %s", ""},
      {"-h", {"-h"}, Place::old_result, {}, 0, "Usage: %s", ""},
      {"an argument", {"x"}, Place::old_result, {}, 1, "", "%s: takes no arguments, got \"x\""},
      // Found before the work: nothing is computed.
      {"a folder in place of the result", {}, Place::folder, {}, 2, "",
       "File \"%r\": cannot replace: it is a directory"},
      {"a file size limit", {}, Place::old_result, {.fsize = 4096}, 2, nullptr, "File \"%r\", line "},
      // Nothing reached the file: the line being written is its first.
      {"a file size limit of 0", {}, Place::old_result, {.fsize = 0}, 2, "",
       "File \"%r\", line 1: write failed: File too large\n"},
      {"a closed pipe for standard output", {}, Place::old_result, {.closed_stdout = true}, 2, "",
       "File \"standard output\": write failed: Broken pipe\n"},
      // Written neither through a link nor into a folder of that name, and
      // those are named as left.
      {"links and a folder at the temporaries' names", {}, Place::links, {}, 0, nullptr,
       "Left hidden files that no run of this user made: \".%r.tmp"},
  };
  for (const Example& ex : kExamples) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(ex.name) + ": " + c.what);
      const fs::path dir = fs::current_path() / "run";
      fs::remove_all(dir);
      fs::create_directory(dir);
      fs::current_path(dir);
      for (const char* in : ex.inputs) fs::copy_file(fs::path(EXAMPLES_DIR) / ex.folder / in, in);
      if (c.place == Place::old_result || c.place == Place::links) write_file(ex.result, "old\n");
      if (c.place == Place::folder) fs::create_directory(ex.result);
      write_file("../outside", "outside\n");
      Start start = c.start;
      if (c.place == Place::links) start.plant = ex.result;
      const End e = run(ex.exe, c.args, start);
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

      EXPECT_EQ(read_file("outside"), "outside\n");
      std::set<std::string> want(ex.inputs.begin(), ex.inputs.end()), have;
      want.insert(ex.result);
      if (c.place == Place::links) {
        for (const auto& f : fs::directory_iterator(dir)) {
          const std::string n = f.path().filename().string();
          if (n.starts_with("." + std::string(ex.result) + ".tmp") || n == std::string(ex.result) + ".partial") {
            EXPECT_TRUE(fs::is_symlink(f.path()) || fs::is_directory(f.path())) << n;
            want.insert(n);  // planted there, and left alone
          }
        }
        EXPECT_FALSE(fs::is_symlink(dir / ex.result));
      }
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

// Under an address-space limit anywhere from too small to load the program
// to enough for the run, memory runs out at every stage in turn, before
// main, while the input is read, on the worker threads, while the result is
// written. Each run ends with the new result in place, or as a refusal that
// says the memory ran out with the old result in place; never with an abort
// or a temporary left.
TEST_F(Examples, MemoryThatRunsOutAtAnyStageIsARefusal) {
  if (testing_support::kAddressSanitized)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than these limits";
  if (testing_support::kEmulated) GTEST_SKIP() << testing_support::kNoAddressLimitUnderEmulator;
  for (const Example& ex : kExamples) {
    const std::string said = std::string(ex.name) + ": the memory ran out; the result was not written.\n";
    int refused = 0, finished = 0;
    // Finely where the program starts to load, coarsely beyond.
    for (rlim_t kb = 4096; kb <= 40 * 1024; kb += kb < 8192 ? 64 : 1024) {
      SCOPED_TRACE(std::string(ex.name) + ", " + std::to_string(kb) + " KiB");
      const fs::path dir = fs::current_path() / "run";
      fs::remove_all(dir);
      fs::create_directory(dir);
      fs::current_path(dir);
      for (const char* in : ex.inputs) fs::copy_file(fs::path(EXAMPLES_DIR) / ex.folder / in, in);
      write_file(ex.result, "old\n");
      const End e = run(ex.exe, {}, {.as = kb * 1024});
      fs::current_path(dir.parent_path());

      std::set<std::string> want(ex.inputs.begin(), ex.inputs.end()), have;
      want.insert(ex.result);
      for (const auto& f : fs::directory_iterator(dir)) have.insert(f.path().filename().string());
      EXPECT_EQ(have, want) << "left behind or lost";
      const std::string now = read_file((dir / ex.result).string());
      // The loader's own refusals, before main: too small to load the program
      // (with shared libraries the loader may also run out while it relocates
      // them, and says only that).
      const bool unloaded = e.status == 127 && (e.err.find("error while loading shared libraries") != std::string::npos ||
                                                e.err.find("cannot allocate TLS data structures") != std::string::npos ||
                                                e.err == "out of memory\n");
      if (unloaded) {
        EXPECT_EQ(now, "old\n");  // too small to load the program: nothing of it ran
      } else if (e.status == 0) {
        ++finished;
        EXPECT_TRUE(now.starts_with("# ")) << "not the new result";
      } else {
        ++refused;
        EXPECT_EQ(e.status, 1) << e.out << e.err;
        // The libraries' own allocation checks name what they allocated,
        // and the program's own check what it would need.
        const bool judged = e.err.starts_with(std::string(ex.name) + ": the ") &&
                            e.err.find(" of memory; ") != std::string::npos &&
                            e.err.ends_with("; the result was not written.\n");
        EXPECT_TRUE(e.err == said || judged || e.out.find("Failed to allocate") != std::string::npos ||
                    e.out.find("Allocation error") != std::string::npos)
            << e.out << e.err;
        EXPECT_EQ(now, "old\n");
      }
    }
    EXPECT_GT(refused, 0) << ex.name;
    EXPECT_GT(finished, 0) << ex.name;
  }
}

// An input that comes through a pipe has no size to judge before it is
// read: it is judged as it comes, and past the memory left refused in one
// framed line that names it, the old result kept. Under an address-space
// limit, so that the outcome is the same on every machine.
TEST_F(Examples, AnInputThroughAPipeIsJudgedAsItIsRead) {
  if (testing_support::kAddressSanitized)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than this limit";
  if (testing_support::kEmulated) GTEST_SKIP() << testing_support::kNoAddressLimitUnderEmulator;
  for (const Example& ex : kExamples) {
    SCOPED_TRACE(ex.name);
    const fs::path dir = fs::current_path() / ex.name;
    fs::create_directory(dir);
    fs::current_path(dir);
    // The first input as it is; the second, read after it, through the pipe.
    fs::copy_file(fs::path(EXAMPLES_DIR) / ex.folder / ex.inputs[0], ex.inputs[0]);
    write_file(ex.result, "old\n");
    testing_support::PipeFeed feed(ex.inputs[1], 200 << 20, "1 2 3\n");
    ASSERT_TRUE(feed.started());
    const End e = run(ex.exe, {}, {.as = rlim_t{128} << 20});
    EXPECT_EQ(e.status, 1) << e.out << e.err;
    const std::string line = " Error: The file " + std::string(ex.inputs[1]) + " of more than ";
    const std::size_t at = e.out.find("\n" + line);
    ASSERT_NE(at, std::string::npos) << e.out;
    EXPECT_NE(e.out.find(" MiB are available.\n", at), std::string::npos) << e.out;
    EXPECT_FALSE(feed.all_written());
    EXPECT_EQ(read_file(ex.result), "old\n");
    fs::current_path(dir.parent_path());
  }
}

}  // namespace
