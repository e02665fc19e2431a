// Memory that runs out, made to run out at one allocation after another: in
// this program every allocation goes through the operator new below, which
// fails the allocation a countdown reaches. Whichever allocation fails, on
// whichever thread, the loop and the writing of the results end with a
// std::bad_alloc on the caller's thread, never with the end of the process,
// a half-written result or a temporary left.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "core/onebased.h"
#include "core/parallel.h"
#include "core/stop.h"
#include "driver/results.h"
#include "tests/common/scratch.h"

namespace {

std::atomic<long> countdown{-1};  // allocations left before one fails; -1: none fails
std::atomic<long> made{0};        // allocations so far

void* allocate(std::size_t n) {
  made.fetch_add(1, std::memory_order_relaxed);
  long left = countdown.load(std::memory_order_relaxed);
  while (left >= 0 && !countdown.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 0) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace fs = std::filesystem;

// Runs `call` with allocation `k` (from 0) failing; whether it threw
// std::bad_alloc. Anything else it throws reaches the test.
template <class F>
bool fails_at(long k, F&& call) {
  countdown = k;
  bool threw = false;
  try {
    call();
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  countdown = -1;
  return threw;
}

// The allocations `call` makes when none fails.
template <class F>
long allocations_of(F&& call) {
  const long before = made.load();
  call();
  return made.load() - before;
}

// Four threads, held lines and progress lines: every allocation in turn.
TEST(FailingNew, ALoopOnThreadsEndsWithTheFailureOnTheCaller) {
  std::string want;
  const auto loop = [](std::vector<int>& ran) {
    core::run_points(
        1, 40, 4,
        [](int i) {
          if (i % 10 == 0) core::out_line("progress " + std::to_string(i) + std::string(40, '.'));
        },
        [&ran](int i) {
          core::out_line("point " + std::to_string(i) + std::string(40, '.'));
          ran[static_cast<std::size_t>(i - 1)] = 1;
        },
        2);
  };
  std::vector<int> ran(40);
  testing::internal::CaptureStdout();
  const long total = allocations_of([&] { loop(ran); });
  want = testing::internal::GetCapturedStdout();
  ASSERT_GT(total, 40);

  int failed = 0;
  for (long k = 0; k < total + 8; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    std::fill(ran.begin(), ran.end(), 0);
    testing::internal::CaptureStdout();
    const bool threw = fails_at(k, [&] { loop(ran); });
    const std::string out = testing::internal::GetCapturedStdout();
    if (threw) {
      ++failed;
      EXPECT_TRUE(want.starts_with(out)) << out;  // what came out is what one thread writes, up to the failure
    } else {
      EXPECT_EQ(out, want);
    }
    // The first allocations start the threads: the failure there ends the
    // loop before any point runs.
    if (k <= 1) {
      EXPECT_TRUE(threw);
      EXPECT_EQ(std::count(ran.begin(), ran.end(), 1), 0);
    }
  }
  EXPECT_GT(failed, 0);
}

class FailingNewResults : public testing_support::ScratchDir {};

// Every allocation of writing 300 energies' results in turn: the old set
// stays whole and no temporary is left, or the new set is in place.
TEST_F(FailingNewResults, WritingEndsWithTheOldSetOrTheNewOne) {
  core::ScopedStopHandler guard(core::throw_stop);
  constexpr int n = 300;
  core::Array1<double> omega(n);
  core::Array1<tarvik::cplx> c(n);
  for (int i = 1; i <= n; ++i) {
    omega(i) = 0.1 * i;
    c(i) = tarvik::cplx(1.0 / i, 0.5);
  }
  const auto write = [&] { tarvik::write_results(std::as_const(omega).view(), std::as_const(c).view(), n, 4); };
  const auto here = [] {
    std::vector<std::string> set;
    for (std::string_view name : tarvik::kResultFiles) set.push_back(testing_support::read_file(std::string(name)));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(".")) names.insert(e.path().filename().string());
    return std::make_pair(set, names);
  };
  const long total = allocations_of(write);
  const auto fresh = here();
  ASSERT_EQ(fresh.second.size(), tarvik::kResultFiles.size());
  ASSERT_GT(total, 6);

  std::vector<std::string> old;
  for (std::string_view name : tarvik::kResultFiles) old.push_back("old " + std::string(name) + "\n");
  int failed = 0;
  // The first and the last allocations (those of the swap among them) one
  // by one; between them, where the chunks' lines repeat one pattern, a
  // stride keeps the run short.
  for (long k = 0; k < total + 8; k += k < 64 || k + 64 > total ? 1 : 7) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    for (std::size_t j = 0; j < old.size(); ++j) testing_support::write_file(std::string(tarvik::kResultFiles[j]), old[j]);
    const bool threw = fails_at(k, write);
    const auto now = here();
    EXPECT_EQ(now.second, fresh.second) << "left behind or lost";
    if (threw) {
      ++failed;
      EXPECT_EQ(now.first, old);
    } else {
      EXPECT_EQ(now.first, fresh.first);
    }
  }
  EXPECT_GT(failed, 0);
}

}  // namespace
