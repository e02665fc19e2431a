/*
 * Checks that Array2 columns are one-based Span1 views that write through to the table, and that
 * resize builds a fresh table filled with the given value.
 */
#include <gtest/gtest.h>

#include "datafile/array2.h"

namespace {

TEST(Array2Test, ColumnsAreOneBasedViewsOfTheirRows) {
  datafile::Array2<double> a(3, 2, -1);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 2; ++j) a(i, j) = 10 * i + j;
  const core::Span1<double> c2 = a.column(2);
  ASSERT_EQ(c2.size(), 3);
  EXPECT_EQ(c2(1), 12);
  EXPECT_EQ(c2(3), 32);
  c2(2) = 0;
  EXPECT_EQ(a(2, 2), 0);
  EXPECT_EQ(a(2, 1), 21);

  a.resize(2, 4, 7);  // a fresh table: nothing of the old one is kept
  EXPECT_EQ(a.rows(), 2);
  EXPECT_EQ(a.cols(), 4);
  EXPECT_EQ(a(1, 1), 7);
  EXPECT_EQ(a.column(4)(2), 7);
  // A negative row count leaves the table empty, with zero rows.
  a.resize(-1, 3);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.rows(), 0);
}

}  // namespace
