// ReadArrayData: which words fill which arrays, text columns plain and
// packed, and the rows the checks count.
#include "datafile/iomod_readarray.h"

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "datafile/iomod_open.h"
#include "datafile/iomod_readdata.h"
#include "tests/datafile/test_support.h"

namespace {

using m_iomod::ReadArrayData;
using m_iomod::ReadData;
using testing_support::write_file;

using ReadArrayDataTest = datafile_test::FileTest;

TEST_F(ReadArrayDataTest, EmptyArraysConsumeOneLine) {
  write_file("t.dat", "1 2\n3 4\n");
  std::vector<double> none, also_none;
  int nread = -1;
  // Arrays of size zero store no rows, yet the call still uses up the line "1 2", so the next
  // ReadData reads 3 from the second line.
  ReadArrayData("t.dat", {{1, none}, {2, also_none}}, {.NRead = &nread});
  EXPECT_EQ(nread, 0);
  double a = 0;
  ReadData("t.dat", {{1, &a}});
  EXPECT_EQ(a, 3.0);
}

TEST_F(ReadArrayDataTest, ColumnsTakeWordsInVisitingOrder) {
  write_file("t.dat", "7 8 9\n17 18 19\n");
  std::vector<std::int32_t> a(2), c(2);
  // Positions are visited in order, 1 and then 3, and each takes the next word, so c at position 3
  // gets the second word, 8, not 9.
  ReadArrayData("t.dat", {{3, c}, {1, a}});
  EXPECT_EQ(a, (std::vector<std::int32_t>{7, 17}));
  EXPECT_EQ(c, (std::vector<std::int32_t>{8, 18}));
}

TEST_F(ReadArrayDataTest, UnknownFirstTypeWordSwitchesChecksOff) {
  // "Unknown" as the first type word turns type checking off, so the Int word for place 2 does not
  // clash with the text array.
  write_file("t.dat", "#SN#\n#DT# Unknown Int\n1.5 x\n");
  std::vector<double> d(1);
  std::vector<std::string> s(1);
  ReadArrayData("t.dat", {{1, d}, {2, s}});
  EXPECT_EQ(d[0], 1.5);
  EXPECT_EQ(s[0], "x");
}

TEST_F(ReadArrayDataTest, TextColumnsPlainAndPacked) {
  write_file("t.dat", "a,b 'x/y' abcdef\n");
  std::vector<std::string> s1(1), s2(1), s3(1);
  // A plain text word stops at a comma, loses its quotes, and is cut to the width of 3 given by
  // TextColumn.
  ReadArrayData("t.dat", {{1, s1}, {2, s2}, {3, m_iomod::TextColumn{s3, 3}}});
  EXPECT_EQ(s1[0], "a");
  EXPECT_EQ(s2[0], "x/y");
  EXPECT_EQ(s3[0], "abc");

  fixture("read", "packed.dat");
  std::vector<std::int32_t> n(2);
  std::vector<double> d(2);
  std::vector<std::complex<float>> z(2);
  std::vector<std::string> s(2);
  int nread = 0;
  // "Pad " is matched as the packed type despite its case and trailing blank; packed text keeps
  // commas and quotes.
  ReadArrayData("packed.dat", {{1, n}, {2, d}, {3, z}, {4, s}}, {.NRead = &nread, .FileType = "Pad "});
  EXPECT_EQ(nread, 2);
  EXPECT_EQ(n, (std::vector<std::int32_t>{75, -5}));
  EXPECT_EQ(d, (std::vector<double>{1.0, 10.0}));
  EXPECT_EQ(z[0], std::complex<float>(0.5f, -1.0f));
  EXPECT_EQ(s, (std::vector<std::string>{"a,b", "'q'"}));
}

// The checks measure the arrays against the rows stored, not against the
// first line of the next section, which ended the rows.
TEST_F(ReadArrayDataTest, ChecksUseTheRowsStored) {
  write_file("t.dat", "#SN#\n1 2\n3 4\n#SN#\n5\n");
  std::vector<double> a(5), b(5);
  int nread = 0;
  ReadArrayData("t.dat", {{1, a}, {2, b}}, {.NRead = &nread});
  // nread counts the two rows stored, although the arrays have room for five.
  EXPECT_EQ(nread, 2);
  EXPECT_EQ(b[1], 4.0);
}

}  // namespace
