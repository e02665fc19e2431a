// Edit formats whose repeat counts and widths ask for more than can be
// written: refused before the text is made, and fields too narrow for
// their digits filled with asterisks without making the digits first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/stop.h"
#include "ftext/format.h"
#include "tests/common/address_space.h"

namespace {

using ftext::EditFormat;
using ftext::FValue;

// The status a call stopped with; -1 when it returned.
template <class F>
int stop_status(F&& f) {
  core::ScopedStopHandler guard(core::throw_stop);
  try {
    f();
  } catch (const core::Stopped& s) {
    return s.status;
  }
  return -1;
}

TEST(EditFormatLimits, OutputBeyondTheLimitStopsBeforeItIsMade) {
  const std::vector<FValue> ints(24, FValue{std::int64_t{7}});
  struct Case {
    const char* format;
    std::vector<FValue> values;
  };
  const std::vector<Case> cases = {
      {"(100000000(100000000X),I2)", {std::int64_t{1}}},  // blanks, nested
      {"(99999999I99999999)", ints},                     // 24 fields of 10^8 characters
      {"(100000000(/))", {}},                            // records
      {"(100000000('ab'))", {}},                         // texts
      {"(A20000000)", {std::string_view("x")}},
      {"(F0.20000000)", {1.5}},  // minimal width: the digits alone are too many
  };
  // With room for only 256 MiB more, output made before it is judged would
  // fail to allocate instead of stopping.
  const testing_support::AddressSpaceLeft little(256 << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(stop_status([&] { EditFormat(c.format).records(c.values); }), core::kExitDetected);
  }
}

TEST(EditFormatLimits, LargeOutputUnderTheLimitIsWritten) {
  const std::vector<std::string> r = EditFormat("(4(1000000X,'a'))").records({});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].size(), 4000004u);
  EXPECT_EQ(r[0].substr(999998, 4), "  a ");
}

TEST(EditFormatLimits, GroupsThatWriteNothingCostOnePass) {
  // One pass of the empty text writes the blanks before it, as every pass would.
  EXPECT_EQ(EditFormat("(2X,100000000(100000000('')),'a')").line({}), "  a");
  EXPECT_EQ(EditFormat("(2X,100000000(100000000(())))").line({}), "");
  EXPECT_EQ(EditFormat("(I2,100000000(100000000('')),I2)").line({std::int64_t{5}, std::int64_t{6}}), " 5 6");
}

TEST(EditFormatLimits, FieldsTooNarrowForTheirDigitsAreAsterisks) {
  struct Case {
    const char* format;
    FValue value;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"(F4.3)", 0.5, ".500"},      {"(F3.3)", 0.5, "***"},         {"(F10.99999999)", 3.5, "**********"},
      {"(E8.3)", 0.5, ".500E+00"},  {"(E7.3)", 0.5, "*******"},     {"(E8.3E1)", 0.5, "0.500E+0"},
      {"(E6.3E1)", 0.5, "******"},  {"(E10.99999999)", 2.5, "**********"},
      {"(I3.3)", std::int64_t{5}, "005"}, {"(I2.3)", std::int64_t{5}, "**"},
      {"(I5.99999999)", std::int64_t{5}, "*****"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(EditFormat(c.format).line({c.value}), c.want);
  }
}

}  // namespace
