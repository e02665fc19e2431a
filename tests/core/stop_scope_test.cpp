// Stop handlers of host threads, and the message a stop carries.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "core/parallel.h"
#include "core/stop.h"
#include "tests/common/host_threads.h"

namespace {

using core::Stopped;
using testing_support::kHostThreads;
using testing_support::on_host_threads;

// A handler of a thread's own, that tells its stops apart from throw_stop's.
struct Own {
  int status;
};
[[noreturn]] void throw_own(int status) { throw Own{status}; }

// Two threads with scopes of their own: each stop goes to its thread's
// handler, also after the other thread's scope has ended, and neither
// touches the process's handler (the default, which would end the test).
TEST(StopScope, EachThreadKeepsItsOwnHandler) {
  std::barrier step(2);
  int a_got = -1, b_got = -1;
  bool a_default_after = false;
  std::thread a([&] {
    {
      core::ScopedStopHandler guard(core::throw_stop);
      step.arrive_and_wait();  // 1: both scopes stand
      try {
        core::stop(3);
      } catch (const Stopped& s) {
        a_got = s.status;
      }
    }
    step.arrive_and_wait();  // 2: a's scope has ended
    a_default_after = core::set_stop_handler(nullptr) == nullptr;
  });
  std::thread b([&] {
    core::ScopedStopHandler guard(throw_own);
    step.arrive_and_wait();  // 1
    step.arrive_and_wait();  // 2
    try {
      core::stop(4);
    } catch (const Own& o) {
      b_got = o.status;
    } catch (const Stopped&) {
      b_got = -2;  // the other thread's handler
    }
  });
  a.join();
  b.join();
  EXPECT_EQ(a_got, 3);
  EXPECT_EQ(b_got, 4);
  EXPECT_TRUE(a_default_after);
}

// Scopes nest within a thread, and the innermost one holds.
TEST(StopScope, TheInnermostScopeOfAThreadHolds) {
  core::ScopedStopHandler outer(throw_own);
  {
    core::ScopedStopHandler inner(core::throw_stop);
    EXPECT_THROW(core::stop(1), Stopped);
  }
  EXPECT_THROW(core::stop(1), Own);
}

// The workers that run_points starts for a thread stop as that thread would:
// a stop in a point, or in an announcement (which any thread may make), is
// carried back to it, with its message (all its lines), whatever the other
// host threads do.
TEST(StopScope, TheWorkersOfACallStopAsTheirThreadWithItsMessage) {
  for (int host : kHostThreads) {
    std::vector<int> status(static_cast<std::size_t>(2 * host), 0);
    std::vector<std::string> message(static_cast<std::size_t>(2 * host));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    on_host_threads(host, [&](int t) {
      core::ScopedStopHandler guard(core::throw_stop);
      for (int in_announce = 0; in_announce < 2; ++in_announce) {
        const int at = 50 + 7 * t;
        const std::size_t k = static_cast<std::size_t>(2 * t + in_announce);
        try {
          core::run_points(
              1, 400, 4,
              [&](int i) {
                if (in_announce == 1 && i == at) core::stop_err("announce " + std::to_string(i) + " refused");
              },
              [&](int i) {
                if (in_announce == 0 && i == at) {
                  core::note_stop_line("  the point before the line");
                  core::stop_out(" point " + std::to_string(i) + " refused");
                }
              },
              2);
        } catch (const Stopped& s) {
          status[k] = s.status;
          message[k] = s.what();
        }
      }
    });
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    for (int t = 0; t < host; ++t) {
      const std::string at = std::to_string(50 + 7 * t);
      EXPECT_EQ(status[static_cast<std::size_t>(2 * t)], 1) << t;
      EXPECT_EQ(message[static_cast<std::size_t>(2 * t)], "the point before the line\npoint " + at + " refused") << t;
      EXPECT_EQ(status[static_cast<std::size_t>(2 * t + 1)], 1) << t;
      EXPECT_EQ(message[static_cast<std::size_t>(2 * t + 1)], "announce " + at + " refused") << t;
      EXPECT_NE(out.find(" point " + at + " refused\n"), std::string::npos) << t;
      EXPECT_NE(err.find("announce " + at + " refused\n"), std::string::npos) << t;
    }
  }
}

// What a stop carries: the lines noted since the thread's previous stop,
// without their leading blanks; lines dropped, or a request ended, are not
// carried; only the last 32 are kept.
TEST(StopMessage, TheLinesNotedSinceThePreviousStop) {
  core::ScopedStopHandler guard(core::throw_stop);
  const auto message_of = [](int status) {
    try {
      core::stop(status);
    } catch (const Stopped& s) {
      EXPECT_EQ(s.status, status);
      return std::string(s.what());
    }
    return std::string("no stop");
  };
  EXPECT_EQ(message_of(2), "");
  core::note_stop_line(" first");
  core::note_stop_line("   second  ");
  EXPECT_EQ(message_of(1), "first\nsecond  ");
  EXPECT_EQ(message_of(1), "");  // the stop took them
  core::note_stop_line("warned, and the run went on");
  core::drop_stop_lines();
  core::note_stop_line("the refusal");
  EXPECT_EQ(message_of(6), "the refusal");
  core::note_stop_line("left over");
  core::end_request();
  EXPECT_EQ(message_of(1), "");
  std::string last;
  for (int i = 1; i <= 40; ++i) {
    core::note_stop_line("line " + std::to_string(i));
    if (i > 8) last += (last.empty() ? "" : "\n") + ("line " + std::to_string(i));
  }
  EXPECT_EQ(message_of(1), last);
  testing::internal::CaptureStderr();
  try {
    core::stop_err(" said on standard error");
  } catch (const Stopped& s) {
    EXPECT_STREQ(s.what(), "said on standard error");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), " said on standard error\n");
}

// A request's first framed message opens the frame; a stop or the end of the
// request starts a new one; each host thread has its own.
TEST(StopMessage, AStopEndsTheRequestOfItsThread) {
  core::ScopedStopHandler guard(core::throw_stop);
  core::end_request();
  EXPECT_TRUE(core::first_message_of_request());
  EXPECT_FALSE(core::first_message_of_request());
  std::thread other([] {
    EXPECT_TRUE(core::first_message_of_request());
    EXPECT_FALSE(core::first_message_of_request());
  });
  other.join();
  EXPECT_FALSE(core::first_message_of_request());
  EXPECT_THROW(core::stop(1), Stopped);
  EXPECT_TRUE(core::first_message_of_request());
  // A worker answers for the request of the thread that started it.
  std::atomic<int> opened{0};
  core::run_points(1, 64, 4, [](int) {}, [&](int) {
    if (core::first_message_of_request()) ++opened;
  });
  EXPECT_EQ(opened.load(), 0);
  core::end_request();
}

}  // namespace
