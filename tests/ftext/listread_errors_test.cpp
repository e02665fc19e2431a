// Messages of free-form reads that fail: they name the target the read
// was filling, whatever reads went before.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/stop.h"
#include "ftext/listread.h"
#include "ftext/units.h"
#include "tests/common/scratch.h"

namespace {

using testing_support::write_file;

class ListReadErrors : public testing_support::ScratchDir {
 protected:
  void TearDown() override {
    ftext::close_unit_status(7);
    ScratchDir::TearDown();
  }
};

// The message of a read that stops, and its status.
template <class F>
std::string failure(F&& f, int& status) {
  core::ScopedStopHandler guard(core::throw_stop);
  testing::internal::CaptureStderr();
  status = -1;
  try {
    f();
  } catch (const core::Stopped& s) {
    status = s.status;
  }
  return testing::internal::GetCapturedStderr();
}

TEST_F(ListReadErrors, AZeroRepeatCountNamesItsOwnTarget) {
  // The first read fails at its fourth target; the second, of one target,
  // at a repeat count of zero.
  write_file("d", "1 2 3 x\n0*1\n");
  ASSERT_EQ(ftext::open_unit(7, "d", "OLD", "ASIS", "READ"), ftext::kIoOk);
  double a = 0, b = 0, c = 0;
  std::string t;
  std::int32_t i = 0;
  EXPECT_EQ(ftext::read_list_status(7, {&a, &b, &c, &i}), ftext::kErrValue);
  int status = 0;
  const std::string msg = failure([&] { ftext::read_list(7, {&i}); }, status);
  EXPECT_EQ(status, core::kExitFileLayer);
  EXPECT_EQ(msg, "File \"d\", line 2: cannot read an integer from \"0*1\"\n");
  // A text target takes no repeat count of zero either.
  write_file("e", "0*ab\n");
  ftext::close_unit(7);
  ASSERT_EQ(ftext::open_unit(7, "e", "OLD", "ASIS", "READ"), ftext::kIoOk);
  EXPECT_EQ(failure([&] { ftext::read_list(7, {ftext::TextTarget{&t}}); }, status),
            "File \"e\", line 1: cannot read a text from \"0*ab\"\n");
}

}  // namespace
