// The result set as the programs meet it: the folder lock (held by another
// process, or not to be had) and the programs' --version. Failures are
// injected by a library preloaded into the program (shim/shim.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "tests/resultset/runs_support.h"

namespace {

using resultset_test::Env;
using resultset_test::kPrograms;
using resultset_test::kTarvik;
using resultset_test::Program;
using resultset_test::ResultSetRuns;
using resultset_test::Started;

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
