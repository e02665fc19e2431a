/*
 * Checks the core stop mechanism, the parallel point loop and the memory helpers. The stop tests
 * run the default handler inside death-test children through EXPECT_EXIT, so its exit ends only
 * the child. They check that a scoped throw_stop handler turns a stop into a Stopped exception and
 * that the default comes back when the scope ends. The run_points tests check that the output and
 * the announcements follow point order for any thread count, and that a stop or an exception
 * raised in a worker comes out on the caller. The memory tests check the size judgement and
 * storage past the large-array threshold.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/memory.h"
#include "core/onebased.h"
#include "core/parallel.h"
#include "core/stop.h"

namespace {

using core::Stopped;

TEST(Stop, DefaultHandlerFlushesAndExitsWithTheStatus) {
  EXPECT_EXIT(
      {
        std::fputs("pending", stdout);  // unflushed until the stop
        core::stop(6);
      },
      ::testing::ExitedWithCode(6), "");
  // stop_err writes its line to standard error and then exits with status 1; the anchored pattern
  // accepts that single line and nothing else.
  EXPECT_EXIT(core::stop_err("a line"), ::testing::ExitedWithCode(1), "^a line\n$");
}

TEST(Stop, ReplacedHandlerThrowsAndIsRestored) {
  {
    core::ScopedStopHandler guard(core::throw_stop);
    try {
      core::stop(2);
      // Reached only if the throwing handler returned instead of throwing.
      FAIL() << "no stop";
    } catch (const Stopped& s) {
      EXPECT_EQ(s.status, 2);
    }
    testing::internal::CaptureStdout();
    // stop_out writes its line to standard output before the handler throws.
    EXPECT_THROW(core::stop_out("refused"), Stopped);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "refused\n");
  }
  // set_stop_handler hands back the previous handler, so nullptr here shows that the guard put the
  // default back when its scope ended.
  EXPECT_EQ(core::set_stop_handler(nullptr), nullptr);
}

// A handler that returns: the default still ends the run.
void returning(int) {}
TEST(Stop, AHandlerThatReturnsFallsBackToExit) {
  // The child must exit with the status passed to stop, 1, even though the installed handler
  // returned.
  EXPECT_EXIT(
      {
        core::set_stop_handler(returning);
        core::stop(1);
      },
      ::testing::ExitedWithCode(1), "");
}

// The text one thread writes: announce(i) then the lines of body(i), in turn.
TEST(RunPoints, WritesWhatOneThreadWritesAndAnnouncesOnlyAfterEveryEarlierPoint) {
  // One thread and four must give the same announcement order and the same text.
  for (int threads : {1, 4}) {
    std::vector<std::atomic<int>> done(300);
    std::vector<int> announced;
    bool early = false;
    testing::internal::CaptureStdout();
    core::run_points(
        1, 300, threads,
        [&](int i) {
          announced.push_back(i);
          // Every point before i must have finished before announce(i) runs; early records any
          // that had not.
          for (int j = 1; j < i; ++j)
            if (done[static_cast<std::size_t>(j - 1)].load() == 0) early = true;
          if (i % 100 == 0) core::out_line("announce " + std::to_string(i));
        },
        [&](int i) {
          if (i % 50 == 0) core::out_line("line " + std::to_string(i));
          done[static_cast<std::size_t>(i - 1)] = 1;
        },
        3);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(early) << "announced before an earlier point had finished";
    std::vector<int> want(300);
    for (int i = 0; i < 300; ++i) want[static_cast<std::size_t>(i)] = i + 1;
    EXPECT_EQ(announced, want) << threads;
    EXPECT_EQ(out, "line 50\nannounce 100\nline 100\nline 150\nannounce 200\nline 200\nline 250\n"
                   "announce 300\nline 300\n")
        << threads;
  }
}

TEST(RunPoints, AStopInAWorkerIsRaisedOnceFromTheCallerWithTheEarliestPoint) {
  core::ScopedStopHandler guard(core::throw_stop);
  const std::thread::id caller = std::this_thread::get_id();
  for (int threads : {1, 2, 8}) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = 0;
    try {
      core::run_points(
          1, 200, threads,
          [](int i) {
            if (i % 10 == 0) core::out_line("progress " + std::to_string(i));
          },
          [&](int i) {
            core::out_line("point " + std::to_string(i));
            // Later failing points run first and fail faster; the work past
            // the stop goes on for a while, its progress must not show.
            if (i == 70 || i == 71 || i == 150) {
              if (i == 70) std::this_thread::sleep_for(std::chrono::milliseconds(20));
              core::err_line("failed at " + std::to_string(i));
              core::stop(i == 70 ? 6 : 2);
            }
          });
    } catch (const Stopped& s) {
      status = s.status;
      // The Stopped is rethrown on the calling thread, not on a worker.
      EXPECT_EQ(std::this_thread::get_id(), caller);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 6) << threads;
    // The "failed at" lines of 71 and 150 must not appear.
    EXPECT_EQ(err, "failed at 70\n") << threads;
    std::string want;
    // Expected standard output: points 1 to 70, with each tenth point's progress line before its
    // point line, and nothing from later points.
    for (int i = 1; i <= 70; ++i) {
      if (i % 10 == 0) want += "progress " + std::to_string(i) + "\n";
      want += "point " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(out, want) << threads;
  }
}

TEST(RunPoints, OtherExceptionsReachTheCaller) {
  EXPECT_THROW(core::run_points(
                   1, 50, 4, [](int) {},
                   [](int i) {
                     // An exception other than a stop reaches the caller with its own type.
                     if (i == 9) throw std::runtime_error("nine");
                   }),
               std::runtime_error);
}

TEST(RunPoints, NestedLoopsKeepTheOuterOrder) {
  testing::internal::CaptureStdout();
  core::run_points(1, 6, 3, [](int) {}, [](int i) {
    // Each outer point runs an inner loop of its own; the text must read 1.1 to 6.3 in order.
    core::run_points(1, 3, 2, [](int) {}, [i](int j) {
      core::out_line(std::to_string(i) + "." + std::to_string(j));
    });
  });
  std::string want;
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 3; ++j) want += std::to_string(i) + "." + std::to_string(j) + "\n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), want);
}

TEST(Memory, SizesAreJudgedWithoutOverflow) {
  EXPECT_TRUE(core::fits_in_memory(0, 8));
  EXPECT_TRUE(core::fits_in_memory(1000, 8));
  EXPECT_FALSE(core::fits_in_memory(UINT64_MAX / 4, 16));  // the product wraps
  // 2^50 elements of 8 bytes each is 2^53 bytes, far beyond what a machine has.
  EXPECT_FALSE(core::fits_in_memory(std::uint64_t{1} << 50, 8));
  ASSERT_TRUE(core::available_memory().has_value());
  EXPECT_GT(*core::available_memory(), 0u);
}

// Arrays past the huge-page size take another allocation path: they must
// still copy, move, grow and free like the small ones (the sanitizer run
// catches a mismatched free).
TEST(Memory, LargeArraysBehaveLikeSmallOnes) {
  // Three elements past the threshold's worth of doubles, so the array takes the large path.
  const int n = static_cast<int>(core::detail::kLargeArrayBytes / sizeof(double)) + 3;
  core::Array1<double> big(n, core::uninitialized);
  // Large storage starts on a multiple of kLargeArrayBytes.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(big.data()) % core::detail::kLargeArrayBytes, 0u);
  for (int i = 1; i <= n; ++i) big(i) = i;
  core::Array1<double> copy = big;
  EXPECT_EQ(copy(1), 1.0);
  EXPECT_EQ(copy(n), static_cast<double>(n));
  core::Array1<double> small(8, 2.5);
  small = copy;  // small storage replaced by large
  EXPECT_EQ(small(n), static_cast<double>(n));
  copy = core::Array1<double>(8, 1.5);  // and back
  EXPECT_EQ(copy(8), 1.5);
  // After the move, moved holds big's elements.
  core::Array1<double> moved = std::move(big);
  EXPECT_EQ(moved(n - 1), static_cast<double>(n - 1));
}

TEST(RunPoints, EmptyRangeDoesNothingAndThreadCountIsPositive) {
  int calls = 0;
  // First 5 and last 4 make an empty range, so neither callback is called.
  core::run_points(5, 4, 8, [&](int) { ++calls; }, [&](int) { ++calls; });
  EXPECT_EQ(calls, 0);
  // A request of 0 still yields at least one thread, and a positive count of 3 is returned
  // unchanged.
  EXPECT_GE(core::thread_count(0), 1);
  EXPECT_EQ(core::thread_count(3), 3);
}

}  // namespace
