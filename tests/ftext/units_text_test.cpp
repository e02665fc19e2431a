// Texts the unit layer shows: escaped bytes, excerpts of quoted tokens,
// list-directed lines and edit format texts.
#include <gtest/gtest.h>

#include <string>

#include "core/stop.h"
#include "ftext/format.h"
#include "ftext/iofail.h"
#include "tests/common/stops.h"

namespace {

using testing_support::stops;
using namespace ftext;

TEST(Printable, ControlBytesAndBrokenUtf8AreEscaped) {
  const struct {
    std::string in, out;
  } cases[] = {
      {std::string("a\0b", 3), "a\\x00b"},
      {"tab\there\x7f", "tab\\x09here\\x7f"},
      {"\x1b[2J", "\\x1b[2J"},                 // a terminal escape
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // UTF-8 text stays
      {"\xC2\x9B", "\\xc2\\x9b"},             // a C1 control in UTF-8
      {"\xC0\xAF\xFF\xE2\x82", "\\xc0\\xaf\\xff\\xe2\\x82"},  // overlong, invalid, cut short
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.in), c.out) << c.out;
}

TEST(Excerpt, AQuotedTokenIsCutAtEightyBytesAndGivesItsLength) {
  const std::string eighty(80, '7');
  const struct {
    std::string in, out;
  } cases[] = {
      {eighty, eighty},  // up to the limit: whole
      {eighty + "8", eighty + "... (81 bytes in all)"},
      {std::string(79, 'a') + "\xC3\xA9z", std::string(79, 'a') + "... (82 bytes in all)"},  // no half character
      {std::string(1000, '\0'), [] {
         std::string s;
         for (int k = 0; k < 80; ++k) s += "\\x00";
         return s + "... (1000 bytes in all)";
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(excerpt(c.in), c.out);
}

TEST(ListLine, BlanksBetweenItemsButNotBetweenTexts) {
  EXPECT_EQ(list_line({"Point ", 100, " of ", 250}), " Point          100  of          250");
  EXPECT_EQ(list_line({"a", "b", Logical{true}, -5}), " ab T          -5");
  EXPECT_EQ(list_line({"ERROR: x"}), " ERROR: x");
}

TEST(EditFormatText, ABadFormatTextStops) {
  EXPECT_FALSE(EditFormat::valid("(I)"));
  EXPECT_FALSE(EditFormat::valid("I5"));
  EXPECT_TRUE(EditFormat::valid("( 2(1x, e20.10) )"));
  EXPECT_TRUE(stops([] { EditFormat("(Q5)"); }, 1, "Edit format (Q5): unknown edit descriptor at column 2\n"));
}

}  // namespace
