// The result set in this process: a stop that throws unwinds it, frees its
// units and lets the next set be made.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "core/stop.h"
#include "ftext/units.h"
#include "resultset/resultset.h"
#include "tests/common/scratch.h"

namespace {

namespace fs = std::filesystem;

class ResultSetHere : public testing_support::ScratchDir {};

TEST_F(ResultSetHere, AStopThatThrowsUnwindsIt) {
  core::ScopedStopHandler guard(core::throw_stop);
  constexpr std::string_view kNames[] = {"a.dat", "b.dat"};
  testing_support::write_file("a.dat", "old a\n");
  fs::create_directory("b.dat");  // cannot be replaced
  int units[2] = {};
  try {
    resultset::ResultSet set(kNames);
    EXPECT_THROW(resultset::ResultSet{kNames}, std::logic_error);  // one set at a time
    for (std::size_t k = 0; k < 2; ++k) {
      units[k] = set.unit(k);
      ftext::write_line(set.unit(k), "new");
    }
    EXPECT_NE(units[0], units[1]);
    set.commit();
    ADD_FAILURE() << "no stop";
  } catch (const core::Stopped& s) {
    EXPECT_EQ(s.status, 2);
  }
  std::set<std::string> have;
  for (const auto& e : fs::directory_iterator(".")) have.insert(e.path().filename().string());
  EXPECT_EQ(have, (std::set<std::string>{"a.dat", "b.dat"}));
  EXPECT_EQ(testing_support::read_file("a.dat"), "old a\n");
  for (int u : units) EXPECT_FALSE(ftext::unit_in_use(u));
  // The next set may be made; its signals are held once it is in place,
  // and the host has its mask back once the set is gone.
  sigset_t mask, held, after;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  ASSERT_FALSE(::sigismember(&mask, SIGTERM));
  fs::remove("b.dat");
  {
    resultset::ResultSet next(kNames);
    ftext::write_line(next.unit(0), "new a");
    ftext::write_line(next.unit(1), "new b");
    next.commit();
    ::pthread_sigmask(SIG_SETMASK, nullptr, &held);
  }
  ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
  EXPECT_TRUE(::sigismember(&held, SIGTERM));
  EXPECT_FALSE(::sigismember(&after, SIGTERM));
  EXPECT_EQ(testing_support::read_file("a.dat"), "new a\n");
  EXPECT_EQ(testing_support::read_file("b.dat"), "new b\n");
}

}  // namespace
