/*
 * Tests the slot records that m_iomod readers and writers take, each pairing a 1-based position
 * with storage whose C++ type fixes its ElementType. visit_slots hands read slots to a callback
 * sorted by position, and in_visiting_order stops the run when a position lies outside 1 to 10.
 * last_at_position_one picks one of the position-1 write columns. The last case uses the CoreTest
 * fixture because it checks a stop.
 */
#include "datafile/iomod_slots.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "tests/datafile/test_support.h"

namespace {

using m_iomod::ElementType;

using IomodSlotsTest = datafile_test::CoreTest;

// The slots are listed as positions 4, 3, 3, 1, 2 and are seen as 1, 2, 3, 3, 4. At position 3 the
// Double comes before the String even though the String was listed first.
TEST(IomodSlots, VisitingOrderIsPositionThenType) {
  std::int32_t i4 = 0;
  double d3 = 0;
  std::string s3;
  float r1 = 0;
  std::complex<double> z2;
  // Each slot takes its type from the pointee: int32_t gives Int, float gives Real and
  // complex<double> gives DComplex.
  std::vector<m_iomod::ReadValue> slots{{4, &i4}, {3, &s3}, {3, &d3}, {1, &r1}, {2, &z2}};
  std::vector<std::pair<int, ElementType>> seen;
  m_iomod::visit_slots(std::span<const m_iomod::ReadValue>(slots), "ReadData",
                       [&](const m_iomod::ReadValue& s) { seen.emplace_back(s.position, s.type()); });
  std::vector<std::pair<int, ElementType>> want{{1, ElementType::Real},
                                                {2, ElementType::DComplex},
                                                {3, ElementType::Double},
                                                {3, ElementType::String},
                                                {4, ElementType::Int}};
  EXPECT_EQ(seen, want);
}

TEST(IomodSlots, TypesFollowTheReferencedStorage) {
  std::vector<std::int32_t> ints(3);
  std::array<std::complex<float>, 3> cs{};
  core::Array1<double> ds(3);
  std::vector<std::string> texts(3);
  std::vector<m_iomod::ReadColumn> cols{
      {1, ints}, {2, cs}, {3, ds}, {4, texts}, {5, m_iomod::TextColumn{core::Span1<std::string>(texts), 30}}};
  EXPECT_EQ(cols[0].type(), ElementType::Int);
  EXPECT_EQ(cols[1].type(), ElementType::Complex);
  EXPECT_EQ(cols[2].type(), ElementType::Double);
  EXPECT_EQ(cols[3].type(), ElementType::String);
  EXPECT_EQ(cols[4].type(), ElementType::String);
  for (const auto& c : cols) EXPECT_EQ(c.size(), 3);

  // The literal's type decides: 5 is Int, 2.5 is Double, 2.5f is Real and a string literal is
  // String.
  std::vector<m_iomod::WriteValue> vals{{1, 5}, {2, 2.5}, {3, 2.5f}, {4, "text"}, {5, std::complex<float>(1, 2)}};
  EXPECT_EQ(vals[0].type(), ElementType::Int);
  EXPECT_EQ(vals[1].type(), ElementType::Double);
  EXPECT_EQ(vals[2].type(), ElementType::Real);
  EXPECT_EQ(vals[3].type(), ElementType::String);
  EXPECT_EQ(vals[4].type(), ElementType::Complex);
}

TEST(IomodSlots, PositionOneSlotDecidingTheRowCount) {
  std::vector<std::int32_t> a(4);
  std::vector<float> b(5);
  std::vector<double> c(6);
  // Two columns share position 1, and the one listed last (b, 5 floats) is returned. c is longer
  // at 6, but it sits at position 2.
  std::vector<m_iomod::WriteColumn> cols{{2, c}, {1, b}, {1, a}};
  const auto* last = m_iomod::last_at_position_one(std::span<const m_iomod::WriteColumn>(cols));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->type(), ElementType::Real);
  EXPECT_EQ(last->size(), 5);
  // With no column at position 1 the result is nullptr.
  std::vector<m_iomod::WriteColumn> none{{2, c}};
  EXPECT_EQ(m_iomod::last_at_position_one(std::span<const m_iomod::WriteColumn>(none)), nullptr);
}

TEST_F(IomodSlotsTest, PositionOutsideOneToTen) {
  double d = 0;
  std::vector<m_iomod::ReadValue> slots{{11, &d}};
  // Position 11 stops with status 1, and the framed message names the routine passed in.
  EXPECT_TRUE(datafile_test::stops_printing(
      [&] { m_iomod::in_visiting_order(std::span<const m_iomod::ReadValue>(slots), "ReadData"); }, 1,
      datafile_test::framed({"Error in ReadData: value position 11 is outside 1 to 10."})));
}

}  // namespace
