// A terminating signal ends a run the same way whether or not the run is
// the first process of its PID namespace (a container's PID 1, which the
// kernel shields from every default action): the old set kept, nothing of
// the run left, the signal's status and nothing said. The shim holds the
// run at a step, the test signals it there.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "tests/common/folder_lock.h"
#include "tests/common/program.h"
#include "tests/resultset/runs_support.h"

namespace {

using resultset_test::kNoNamespace;
using resultset_test::kTarvik;
using resultset_test::ResultSetRuns;
using resultset_test::Started;

const std::string kWaiting = "Waiting for another run (or process) that holds a lock on this folder.\n";

TEST_F(ResultSetRuns, ASignalEndsTheRunTheSameWayAsPid1) {
  const struct {
    const char* what;
    const char* at;  // where the shim holds the run
    bool locked;     // then the test takes the folder's lock and lets it wait for it
  } stages[] = {
      {"while it computes", "stdout", false},  // its first progress line
      {"with its results written", "fdatasync", false},
      {"while it waits for the lock", "fdatasync", true},
  };
  const int signals[] = {SIGTERM, SIGHUP, SIGINT, SIGUSR1, SIGALRM};
  for (const bool pid1 : {false, true}) {
    if (pid1 && testing_support::kEmulated) {
      std::printf("[ skipped  ] as PID 1: the emulator, not the program, would be the namespace's first process\n");
      continue;
    }
    for (const auto& stage : stages) {
      for (const int sig : signals) {
        SCOPED_TRACE(std::string(pid1 ? "as PID 1, " : "") + stage.what + ", signal " + std::to_string(sig));
        lay_out(kTarvik);
        Started run(kTarvik, {}, {{"TARVIK_SHIM_PAUSE_AT", stage.at}}, {.pausable = true, .pid_namespace = pid1});
        if (!run.wait_paused()) {
          const int status = run.wait();
          if (pid1 && status == kNoNamespace) {
            std::printf("[ skipped  ] as PID 1: this user may not make a PID namespace\n");
            goto next_kind;
          }
          FAIL() << "the run was never held: " << status << run.err();
        }
        {
          std::optional<testing_support::FolderLock> lock;
          if (stage.locked) {
            lock.emplace();
            run.go();
            const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!testing_support::waits_for_lock(run.pid()) && std::chrono::steady_clock::now() < end)
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          ::kill(run.pid(), sig);
          // A run the signal did not end would go on from here; one that it
          // did takes the signal before anything else.
          run.go();
          lock.reset();
          // As the shell shows it: 128 + N, whether the process ended by the
          // signal or, as PID 1, with that status.
          const int status = run.wait();
          EXPECT_EQ(status, pid1 ? 128 + sig : -sig) << run.err();
          EXPECT_EQ(run.err(), stage.locked ? kWaiting : "");
          EXPECT_TRUE(set_is(kTarvik, true)) << state(kTarvik);
          EXPECT_EQ(hidden(kTarvik), std::set<std::string>{});
        }
      }
    }
  next_kind:;
  }
}

}  // namespace

namespace {

// A run killed before its fourth rename (its record's, eps1_SE's, eps2_SE's),
// in the working directory: eps1_SE and eps2_SE new, the rest old.
pid_t kill_in_swap() {
  Started killed(kTarvik, {}, {{"TARVIK_SHIM_PAUSE_AT", "rename:4"}}, {.pausable = true});
  if (!killed.wait_paused()) return -1;
  ::kill(killed.pid(), SIGKILL);
  killed.wait();
  return killed.pid();
}

// SIGTERM at every step of a run that repairs a killed run's swap: the
// repair is finished, and said, before the signal takes effect. A signal in
// the repair, or before the run's own swap, ends it with the old set; from
// its own swap on, which holds signals to the end, the run ends with the
// new set (status 0): the sweep stops there.
TEST_F(ResultSetRuns, SigtermAtAnyStepOfARepairWaitsForItsEnd) {
  int ended = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("SIGTERM before step " + std::to_string(n));
    lay_out(kTarvik);
    const pid_t killed = kill_in_swap();
    ASSERT_GT(killed, 0);
    ASSERT_EQ(state(kTarvik), "new new old old old old");
    Started run(kTarvik, {}, {{"TARVIK_SHIM_TERM_AT", std::to_string(n)}});
    const int status = run.wait();
    EXPECT_EQ(run.err(), resultset_test::with_pid(
                             "A run (pid %p) ended while it replaced eps1_SE, eps2_SE, loss_SE, refl_SE, inds_SE and "
                             "opcons_SE.dat: its swap is undone, the old set is in place.\n",
                             killed));
    EXPECT_EQ(hidden(kTarvik), std::set<std::string>{});
    if (status == -SIGTERM) {
      ++ended;
      EXPECT_TRUE(set_is(kTarvik, true)) << state(kTarvik);
      continue;
    }
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(set_is(kTarvik, false)) << state(kTarvik);
    break;
  }
  EXPECT_GT(ended, 10);
  std::printf("[ measured ] %d runs ended by SIGTERM with the repair done and the old set\n", ended);
}

// A signal that comes while a swap that then fails is under way waits for
// the old set to be back, then ends the run as it says, silently.
TEST_F(ResultSetRuns, ASignalDuringAFailingSwapWaitsForTheOldSet) {
  for (const bool pid1 : {false, true}) {
    if (pid1 && (testing_support::kEmulated || ::geteuid() != 0)) continue;
    SCOPED_TRACE(pid1 ? "as PID 1" : "a plain run");
    lay_out(kTarvik);
    // Held at eps2_SE's rename (after the record's and eps1_SE's), which fails.
    Started run(kTarvik, {},
                {{"TARVIK_SHIM_PAUSE_AT", "rename:3"}, {"TARVIK_SHIM_RENAME", "1"}, {"TARVIK_SHIM_RENAME_FROM", "_SE.tmp"}},
                {.pausable = true, .pid_namespace = pid1});
    if (!run.wait_paused()) {
      const int status = run.wait();
      if (pid1 && status == kNoNamespace) break;
      FAIL() << "never held: " << status << run.err();
    }
    ::kill(run.pid(), SIGTERM);
    run.go();
    EXPECT_EQ(run.wait(), pid1 ? 128 + SIGTERM : -SIGTERM) << run.err();
    EXPECT_EQ(run.err(), "");
    EXPECT_TRUE(set_is(kTarvik, true)) << state(kTarvik);
    EXPECT_EQ(hidden(kTarvik), std::set<std::string>{});
  }
}

}  // namespace
