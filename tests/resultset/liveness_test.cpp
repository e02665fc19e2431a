// A run's repairs never touch the files of a run that still runs: one that
// has written its results, one in its swap, one in another PID namespace
// (a container). Where a file system gives no locks, a record's owner is
// judged by its identity, and what cannot be judged is left and said.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "tests/common/folder_lock.h"
#include "tests/common/pause.h"
#include "tests/common/program.h"
#include "tests/resultset/runs_support.h"

namespace {

using resultset_test::Env;
using resultset_test::kNoNamespace;
using resultset_test::kTarvik;
using resultset_test::ResultSetRuns;
using resultset_test::Started;

const std::string kWaiting = "Waiting for another run (or process) that holds a lock on this folder.\n";
const std::string kReplaced = "eps1_SE, eps2_SE, loss_SE, refl_SE, inds_SE and opcons_SE.dat";
const Env kNoLocks = {{"TARVIK_SHIM_FLOCK", "1"}, {"TARVIK_SHIM_ERRNO", std::to_string(ENOLCK)}};


// Whether a run in a PID namespace of its own can be had here; says why not.
bool namespaces_here(const char* what) {
  if (testing_support::kEmulated) {
    std::printf("[ skipped  ] %s: under the emulator the namespace's first process is the emulator\n", what);
    return false;
  }
  if (::geteuid() != 0) {
    std::printf("[ skipped  ] %s: a PID namespace needs root\n", what);
    return false;
  }
  return true;
}

std::string quoted(const std::set<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "\"" : ", \"") + n + "\"";
  return s;
}

TEST_F(ResultSetRuns, TheFilesOfALiveRunAreLeftAlone) {
  const struct {
    const char* what;
    const char* at;  // where the first run is held
    bool in_swap;    // then holding the lock: the second waits for it
    bool other_namespace;
  } cases[] = {
      {"a run with its results written", "fdatasync", false, false},
      // Held after its folder's lock (the first flock) between making its
      // first temporary and locking it: marked, so left all the same.
      {"a run between making a temporary and locking it", "flock:2", false, false},
      {"a run in its swap", "link", true, false},
      {"a run with its results written, in another PID namespace", "fdatasync", false, true},
      {"a run in its swap, in another PID namespace", "link", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.other_namespace && !namespaces_here(c.what)) continue;
    lay_out(kTarvik);
    Started first(kTarvik, {}, {{"TARVIK_SHIM_PAUSE_AT", c.at}}, {.pausable = true, .pid_namespace = c.other_namespace});
    ASSERT_TRUE(first.wait_paused()) << first.wait() << first.err();
    const std::set<std::string> its = hidden(kTarvik);
    ASSERT_FALSE(its.empty());
    Started second(kTarvik, {});
    if (c.in_swap) {
      ASSERT_TRUE(testing_support::wait_until([&] { return testing_support::waits_for_lock(second.pid()) || !second.running(); }));
      EXPECT_TRUE(second.running()) << second.err();
      EXPECT_TRUE(set_is(kTarvik, true));
      first.go();
      EXPECT_EQ(first.wait(), 0) << first.err();
      EXPECT_EQ(second.wait(), 0) << second.err();
      EXPECT_EQ(second.err(), kWaiting);
    } else {
      EXPECT_EQ(second.wait(), 0) << second.err();
      EXPECT_EQ(second.err(), "");
      const std::set<std::string> now = hidden(kTarvik);
      EXPECT_TRUE(std::includes(now.begin(), now.end(), its.begin(), its.end())) << "a live run's file removed";
      first.go();
      EXPECT_EQ(first.wait(), 0) << first.err();
      EXPECT_EQ(first.err(), "");
    }
    EXPECT_TRUE(set_is(kTarvik, false));
    EXPECT_EQ(hidden(kTarvik), std::set<std::string>{});
  }
}

// A run killed as it was held: with its results written (temporaries, no
// record), or at the start of its swap (a record, nothing yet replaced).
// The next run is on a file system that gives no locks.
TEST_F(ResultSetRuns, WithoutLocksWhatCannotBeJudgedIsLeftAndSaid) {
  const std::string apart = "Runs in this folder are not kept apart: the folder cannot be locked: No locks available\n";
  const struct {
    const char* what;
    const char* at;
    bool other_namespace;
  } cases[] = {
      {"temporaries: judged by their lock only", "fdatasync", false},
      {"a record of this namespace: judged by its owner's identity", "link", false},
      {"a record of another PID namespace: not judged", "link", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.other_namespace && !namespaces_here(c.what)) continue;
    lay_out(kTarvik);
    Started killed(kTarvik, {}, {{"TARVIK_SHIM_PAUSE_AT", c.at}},
                   {.pausable = true, .pid_namespace = c.other_namespace});
    if (!killed.wait_paused() && killed.wait() == kNoNamespace) {
      std::printf("[ skipped  ] %s: no PID namespace to be had\n", c.what);
      continue;
    }
    ::kill(killed.pid(), SIGKILL);
    EXPECT_EQ(killed.wait(), -SIGKILL);
    std::set<std::string> temporaries = hidden(kTarvik);
    temporaries.erase(".tarvik.lock");
    temporaries.erase(".tarvik.swap");
    const std::string owner =
        c.other_namespace ? "(pid 1 in another PID namespace)" : "(pid " + std::to_string(killed.pid()) + ")";
    const std::string undone =
        "A run " + owner + " ended while it replaced " + kReplaced + ": its swap is undone, the old set is in place.\n";

    Started next(kTarvik, {}, kNoLocks);
    const int status = next.wait();
    if (std::string(c.at) == "fdatasync") {
      // Its own set replaced all the same; the killed run's files stay.
      EXPECT_EQ(status, 0);
      EXPECT_EQ(next.err(), apart + "Left hidden files that may be those of a run still running (it cannot be locked: "
                                    "No locks available): " +
                                quoted(temporaries) + ".\n");
      EXPECT_TRUE(set_is(kTarvik, false));
    } else if (!c.other_namespace) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(next.err(), apart + undone);
      EXPECT_TRUE(set_is(kTarvik, false));
      EXPECT_EQ(hidden(kTarvik), std::set<std::string>{});
      continue;
    } else {
      // Refused before the work: no swap may begin over it.
      EXPECT_EQ(status, 2);
      EXPECT_TRUE(next.err().starts_with(
          apart + "Left \".tarvik.swap\", the record of another run's swap " + owner +
          ": it cannot be told whether that run still runs (No locks available).\n"))
          << next.err();
      EXPECT_TRUE(next.err().ends_with(
          "File \".tarvik.swap\": cannot replace the results while the swap it records is unfinished\n"));
      EXPECT_TRUE(set_is(kTarvik, true));
      EXPECT_TRUE(hidden(kTarvik).count(".tarvik.swap"));
    }
    // Where locks can be had, the next run judges and repairs it.
    Started last(kTarvik, {});
    EXPECT_EQ(last.wait(), 0) << last.err();
    EXPECT_EQ(last.err(), c.other_namespace ? undone
                                            : "Removed temporary files that runs no longer running left: " +
                                                  quoted(temporaries) + ".\n");
    EXPECT_TRUE(set_is(kTarvik, false));
    EXPECT_EQ(hidden(kTarvik), std::set<std::string>{});
  }
}

}  // namespace
