// ReadData and ReadArrayData: where each value came from.
#include "datafile/iomod_readdata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "datafile/iomod_open.h"
#include "datafile/iomod_readarray.h"
#include "tests/datafile/test_support.h"

namespace {

using m_iomod::ReadData;
using testing_support::write_file;

using ReadDataTest = datafile_test::FileTest;

// Where each value came from: its line (comments, blank lines and markers
// counted) and its words as the row holds them, for ReadData and for each
// row of ReadArrayData.
TEST_F(ReadDataTest, OriginsGiveTheLineAndTheWordsOfEachValue) {
  write_file("o.dat", "# head\n\n  #HD# 1.5e0\t-2 3 4\n! note\n7 8,9\n\n10 ab\n");
  double a = 0;
  std::complex<double> z;
  m_iomod::ValueOrigins o;
  ReadData("o.dat", {{1, &a}, {2, &z}}, {.origins = &o});
  ASSERT_EQ(o.rows(), 1);
  ASSERT_EQ(o.values(), 2);
  EXPECT_EQ(o.at(1, 1).line, 3);
  EXPECT_EQ(o.at(1, 1).text, "1.5e0");
  EXPECT_EQ(o.at(1, 2).text, "-2 3");  // a complex value: its two words
  EXPECT_EQ(z, std::complex<double>(-2, 3));

  core::Array1<double> x(2);
  core::Array1<std::string> t(2);
  m_iomod::ReadArrayData("o.dat", {{1, x}, {2, t}}, {.origins = &o});
  ASSERT_EQ(o.rows(), 2);
  ASSERT_EQ(o.values(), 2);
  EXPECT_EQ(o.at(1, 1).line, 5);
  EXPECT_EQ(o.at(1, 2).text, "8,9");  // the word, where the value read ends at the comma
  EXPECT_EQ(t(1), "8");
  EXPECT_EQ(o.at(2, 1).line, 7);
  EXPECT_EQ(o.at(2, 1).text, "10");
  EXPECT_EQ(o.at(2, 2).text, "ab");
}

}  // namespace
