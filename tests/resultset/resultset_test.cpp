// The result set as the programs meet it: the folder lock (held by another
// run, held on the folder by the run's parent, or not to be had, and shared
// by two users) and the programs' --version. Failures are
// injected by a library preloaded into the program (shim/shim.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "tests/common/folder_lock.h"
#include "tests/common/program.h"
#include "tests/resultset/runs_support.h"

namespace {

using resultset_test::Env;
using resultset_test::kPrograms;
using resultset_test::kTarvik;
using resultset_test::Program;
using resultset_test::ResultSetRuns;
using resultset_test::Started;
using testing_support::FolderLock;

const std::string kWaiting = "Waiting for another run (or process) that holds a lock on this folder.\n";

TEST_F(ResultSetRuns, TheFolderLockHeldOrNotToBeHad) {
  for (const Program& p : kPrograms) {
    // Held by another run: the run says that it waits, and waits, before it
    // reads anything.
    {
      SCOPED_TRACE(std::string(p.name) + ": a lock held by another run");
      lay_out(p);
      FolderLock lock;
      ASSERT_TRUE(lock.held());
      for (const char* in : p.inputs) std::filesystem::rename(in, std::string(in) + ".away");
      Started run(p, {});
      const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (!testing_support::waits_for_lock(run.pid()) && run.running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      EXPECT_EQ(run.err(), kWaiting);
      EXPECT_TRUE(run.running());
      for (const char* in : p.inputs) std::filesystem::rename(std::string(in) + ".away", in);
      EXPECT_TRUE(set_is(p, true)) << "replaced while another held the folder";
      lock.release();
      EXPECT_EQ(run.wait(), 0) << run.err();
      EXPECT_EQ(run.err(), kWaiting);
      EXPECT_TRUE(set_is(p, false));
      EXPECT_EQ(hidden(p), std::set<std::string>{});
    }
    // Held on the folder itself by the run's own parent, as by a job script's
    // `flock . tarvik`: not the lock that runs take, so not waited for.
    {
      SCOPED_TRACE(std::string(p.name) + ": the folder locked by the run's parent");
      lay_out(p);
      const int folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_EQ(::flock(folder, LOCK_EX), 0);
      Started run(p, {});
      EXPECT_EQ(run.wait(), 0);
      ::close(folder);
      EXPECT_EQ(run.err(), "");
      EXPECT_TRUE(set_is(p, false));
      EXPECT_EQ(hidden(p), std::set<std::string>{});
    }
    // Not to be had, or a folder that cannot be read: said in one line, and
    // the run goes on.
    const struct {
      const char* what;
      Env env;
      const char* err;
    } cases[] = {
        {"a file system that cannot lock",
         {{"TARVIK_SHIM_FLOCK", "1"}, {"TARVIK_SHIM_ERRNO", std::to_string(ENOLCK)}},
         "Runs in this folder are not kept apart: the folder cannot be locked: No locks available\n"},
        // As one of mode 0733: locked all the same, through the lock
        // file, and flushed through a file in it.
        {"a folder that cannot be read",
         {{"TARVIK_SHIM_OPENDIR", "1"}, {"TARVIK_SHIM_ERRNO", std::to_string(EACCES)}},
         ""},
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

// A folder that others may write but not read (mode 0733), shared by two
// users: the second run waits for the first's swap, and both sets are
// whole in turn.
TEST_F(ResultSetRuns, RunsOfTwoUsersInAFolderTheyCannotReadTakeTurns) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as a second user need root";
  if (testing_support::kEmulated) GTEST_SKIP() << "under the emulator the shim's hold is the emulator's";
  lay_out(kTarvik);
  ASSERT_EQ(::chmod(".", 0733), 0);
  Started first(kTarvik, {}, {{"TARVIK_SHIM_PAUSE_AT", "link"}}, {.pausable = true});
  ASSERT_TRUE(first.wait_paused()) << first.err();  // in its swap, under the lock
  constexpr uid_t kNobody = 65534;
  Started second(kTarvik, {}, {}, {.uid = kNobody});
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!testing_support::waits_for_lock(second.pid()) && second.running() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(second.running()) << second.err();
  EXPECT_TRUE(set_is(kTarvik, true));
  first.go();
  EXPECT_EQ(first.wait(), 0) << first.err();
  EXPECT_EQ(second.wait(), 0) << second.err();
  // The lock file is the first run's, and so it says who holds it.
  EXPECT_EQ(second.err(), "Waiting for another run (or process) that holds a lock on this folder (pid " +
                              std::to_string(first.pid()) + " of user root).\n");
  ::chmod(".", 0755);
  EXPECT_TRUE(set_is(kTarvik, false));
  EXPECT_EQ(hidden(kTarvik), std::set<std::string>{});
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
