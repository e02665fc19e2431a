// The result set as a host program meets it: result names that cannot be
// results, a forked child, and a signal that another thread gets while the
// set holds them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ftext/units.h"
#include "resultset/internal.h"
#include "resultset/resultset.h"
#include "tests/common/scratch.h"
#include "tests/common/stops.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;

class ResultSetHost : public testing_support::ScratchDir {
 protected:
  static std::set<std::string> names_here() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(".")) names.insert(e.path().filename().string());
    return names;
  }
};

TEST_F(ResultSetHost, ResultNamesArePlainFilesOfTheFolderEachOnce) {
  fs::create_directory("sub");
  const struct {
    std::vector<std::string_view> names;
    const char* err;
  } cases[] = {
      {{"sub/a.dat"}, "File \"sub/a.dat\": cannot create: not a usable file name\n"},
      {{"/tmp/a.dat"}, "File \"/tmp/a.dat\": cannot create: not a usable file name\n"},
      {{"a.dat", ".."}, "File \"..\": cannot create: not a usable file name\n"},
      {{"."}, "File \".\": cannot create: not a usable file name\n"},
      {{""}, "File \"\": cannot create: not a usable file name\n"},
      {{"a\nb"}, "File \"a\\x0ab\": cannot create: not a usable file name\n"},
      {{".tarvik.lock"}, "File \".tarvik.lock\": cannot create: not a usable file name\n"},
      {{".tarvik.swap-2"}, "File \".tarvik.swap-2\": cannot create: not a usable file name\n"},
      {{"a.dat", "b.dat", "a.dat"}, "File \"a.dat\": cannot create: named twice among the results\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_TRUE(testing_support::stops([&] { resultset::ResultSet set(c.names); }, 2, c.err));
    EXPECT_TRUE(testing_support::stops([&] { resultset::prepare(c.names); }, 2, c.err));
    EXPECT_EQ(names_here(), std::set<std::string>{"sub"});
    EXPECT_TRUE(fs::is_empty("sub"));
  }
}

// A child forked while the set lives and ending with exit() runs the exit
// cleanups and flushes its copies of the units: neither reaches the
// parent's temporaries.
TEST_F(ResultSetHost, AForkedChildThatExitsLeavesTheParentsFilesAlone) {
  constexpr std::string_view kNames[] = {"a.dat"};
  resultset::ResultSet set(kNames);
  ftext::write_line(set.unit(0), "the parent's line");  // held in the unit's buffer
  const std::set<std::string> made = names_here();
  ASSERT_EQ(made.size(), 1u);
  const pid_t child = ::fork();
  if (child == 0) std::exit(0);
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(names_here(), made);
  set.commit();
  EXPECT_EQ(read_file("a.dat"), "the parent's line\n");
  EXPECT_EQ(names_here(), std::set<std::string>{"a.dat"});
}

// While the set holds the signals, one that another thread gets is put off
// to the end of the hold; then it removes what the set made and ends the
// process as it would have. Run in a child, which the signal ends.
TEST_F(ResultSetHost, ASignalToAnotherThreadWaitsForTheHoldToEnd) {
  namespace in = resultset::internal;
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGTERM, SIG_DFL);
    in::install_handlers(nullptr, nullptr);
    in::Folder folder{::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC), true};
    in::Name made;
    const int fd = in::make_temporary(folder, "a.dat", 0, made);
    // A thread of the host, made before the hold, as its own are.
    int go[2];
    if (::pipe(go) != 0) ::_exit(1);
    std::thread other([&go] {
      char c;
      if (::read(go[0], &c, 1) == 1) ::pthread_kill(::pthread_self(), SIGTERM);
    });
    in::Hold hold;
    (void)!::write(go[1], "g", 1);
    other.join();
    const char still = fd >= 0 && fs::exists(made.c_str()) ? 'y' : 'n';
    (void)!::write(report[1], &still, 1);
    hold.release();  // the signal takes effect here
    ::_exit(0);
  }
  ::close(report[1]);
  char still = 0;
  EXPECT_EQ(::read(report[0], &still, 1), 1);
  ::close(report[0]);
  EXPECT_EQ(still, 'y') << "the signal did not wait";
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << st;
  EXPECT_EQ(names_here(), std::set<std::string>{});
}

}  // namespace
