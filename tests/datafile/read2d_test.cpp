#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "datafile/array2.h"
#include "datafile/iomod_open.h"
#include "datafile/iomod_read2d.h"
#include "tests/datafile/read2d_support.h"
#include "tests/datafile/test_support.h"

namespace {

using datafile_test::eof;
using datafile_test::nsections;
using datafile::Array2;
using testing_support::write_file;
using datafile_test::kTable;
using datafile_test::rows_of;
using datafile_test::section;
using Read2DTest = datafile_test::FileTest;

TEST_F(Read2DTest, ThreeByFourTableIntoArraysOfEveryShape) {
  struct Case {
    int rows, cols;
    std::vector<std::vector<double>> want;  // -1: kept its value
    int nrows;
    bool eof;
  };
  const std::vector<Case> cases = {
      {3, 4, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}, 3, false},
      {5, 4, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {-1, -1, -1, -1}, {-1, -1, -1, -1}}, 3, true},
      {3, 2, {{1, 2}, {5, 6}, {9, 10}}, 3, false},
      {3, 6, {{1, 2, 3, 4, -1, -1}, {5, 6, 7, 8, -1, -1}, {9, 10, 11, 12, -1, -1}}, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
    write_file("t.dat", kTable);
    Array2<double> a(c.rows, c.cols, -1);
    int nrows = 0, ncols = 0;
    EXPECT_FALSE(m_iomod::readdouble2d("t.dat", a, nrows, ncols));
    EXPECT_EQ(rows_of(a), c.want);
    EXPECT_EQ(nrows, c.nrows);
    EXPECT_EQ(ncols, c.cols);
    EXPECT_EQ(eof("t.dat"), c.eof);
    if (!c.eof) {
      EXPECT_EQ(nsections("t.dat"), 1);
    }
    m_iomod::CloseFl("t.dat");
  }
  EXPECT_EQ(out.text(), "");
}

// Rows are read from whole lines where no word they take is a comment, and
// word by word otherwise; either way carriage returns before line ends,
// tabs inside words, separators inside words and surplus words read alike.
TEST_F(Read2DTest, LineEndsTabsAndSurplusWordsInTheRows) {
  write_file("t.dat", "1 2 3\r\n  4\t5 6  \r\n7 8, 9 10 # c\n\r\n11 12 13 #\n14\r5 15 16\r");
  Array2<double> a(7, 3, -1);
  int nrows = 0, ncols = 0;
  EXPECT_FALSE(m_iomod::readdouble2d("t.dat", a, nrows, ncols));
  // "4\t5" and "14\r5" read as 4 and 14: a tab or a carriage return ends a
  // free-form value.
  EXPECT_EQ(rows_of(a), (std::vector<std::vector<double>>{
                            {1, 2, 3}, {4, 6, -1}, {7, 8, 9}, {-1, -1, -1}, {11, 12, 13}, {14, 15, 16}, {-1, -1, -1}}));
  EXPECT_EQ(nrows, 6);
  EXPECT_TRUE(eof("t.dat"));
  EXPECT_EQ(out.text(), "");
}

TEST_F(Read2DTest, SecondCallAtTheEndReadsNothing) {
  write_file("t.dat", kTable);
  Array2<double> a(5, 4, -1);
  int nrows = 0, ncols = 0;
  EXPECT_FALSE(m_iomod::readdouble2d("t.dat", a, nrows, ncols));
  Array2<double> b(2, 2, -1);
  EXPECT_FALSE(m_iomod::readdouble2d("t.dat", b, nrows, ncols));
  EXPECT_EQ(nrows, 0);
  EXPECT_EQ(ncols, 2);
  EXPECT_EQ(rows_of(b), (std::vector<std::vector<double>>{{-1, -1}, {-1, -1}}));
}

TEST_F(Read2DTest, ConsecutiveCallsReadOnWhereTheLastStopped) {
  write_file("t.dat", kTable);
  Array2<double> a(2, 4), b(1, 4);
  int nrows = 0, ncols = 0;
  EXPECT_FALSE(m_iomod::readdouble2d("t.dat", a, nrows, ncols));
  EXPECT_FALSE(m_iomod::readdouble2d("t.dat", b, nrows, ncols));
  EXPECT_EQ(rows_of(b), (std::vector<std::vector<double>>{{9, 10, 11, 12}}));
}

TEST_F(Read2DTest, SectionArgumentAndSectionEnds) {
  write_file("s.dat", section(1) + "#H#\n1 2\n3 4\n" + section(2) + "#H# second\n  #H# more\n5 6\n");
  int nrows = 0, ncols = 0;
  std::vector<std::string> h(3, "untouched");

  // The second section, shorter than the array: the rows end at the end of the file.
  Array2<double> a(3, 2, -1);
  EXPECT_FALSE(m_iomod::readdouble2d("s.dat", a, nrows, ncols,
                                     {.Section = 2, .headers = m_iomod::TextList{h, std::nullopt}}));
  EXPECT_EQ(rows_of(a), (std::vector<std::vector<double>>{{5, 6}, {-1, -1}, {-1, -1}}));
  EXPECT_EQ(nrows, 1);
  EXPECT_TRUE(eof("s.dat"));
  EXPECT_EQ(h, (std::vector<std::string>{"#H# second", "#H# more", "untouched"}));

  // The first one: the rows end at the second section's line.
  Array2<double> b(3, 2, -1);
  EXPECT_FALSE(m_iomod::readdouble2d("s.dat", b, nrows, ncols, {.Section = 1}));
  EXPECT_EQ(rows_of(b), (std::vector<std::vector<double>>{{1, 2}, {3, 4}, {-1, -1}}));
  EXPECT_EQ(nrows, 2);
  EXPECT_EQ(nsections("s.dat"), 2);
  m_iomod::CloseFl("s.dat");

  // The same without a section argument on a fresh file.
  Array2<double> c(3, 2, -1);
  EXPECT_FALSE(m_iomod::readdouble2d("s.dat", c, nrows, ncols));
  EXPECT_EQ(rows_of(c), rows_of(b));
  EXPECT_EQ(nrows, 2);
  EXPECT_EQ(nsections("s.dat"), 2);

  // A full read of a section counts the section after it.
  Array2<double> d(2, 2);
  EXPECT_FALSE(m_iomod::readdouble2d("s.dat", d, nrows, ncols, {.Section = 1}));
  EXPECT_EQ(nsections("s.dat"), 2);

  // An empty section asked for gives no rows, not those of the next one.
  write_file("e.dat", section(1) + "#H#\n" + section(2) + "5 6\n");
  Array2<double> e(1, 2, -1);
  EXPECT_FALSE(m_iomod::readdouble2d("e.dat", e, nrows, ncols, {.Section = 1}));
  EXPECT_EQ(rows_of(e), (std::vector<std::vector<double>>{{-1, -1}}));
  EXPECT_EQ(nrows, 0);
  Array2<std::string> t(1, 2, "-");
  EXPECT_FALSE(m_iomod::readstring2d("e.dat", t, nrows, ncols, {.Section = 1}));
  EXPECT_EQ(t(1, 1), "-");
  EXPECT_EQ(out.text(), "");
}

TEST_F(Read2DTest, LastLineWithoutLineEnd) {
  write_file("t.dat", "1 2\n3 4");
  Array2<double> a(2, 2, -1);
  int nrows = 0, ncols = 0;
  EXPECT_FALSE(m_iomod::readdouble2d("t.dat", a, nrows, ncols));
  EXPECT_EQ(rows_of(a), (std::vector<std::vector<double>>{{1, 2}, {3, 4}}));
  EXPECT_EQ(nrows, 2);

  write_file("u.dat", "1 2 3\n4 5 6");  // the rest of the last line skipped
  Array2<float> b(2, 2, -1);
  EXPECT_FALSE(m_iomod::readreal2d("u.dat", b, nrows, ncols));
  EXPECT_EQ(b(2, 2), 5.0f);
  EXPECT_EQ(nrows, 2);
}

}  // namespace
