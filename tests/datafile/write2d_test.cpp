// The 2-D array sections the writers lay out.
#include "datafile/iomod_write.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "datafile/iomod_readdata.h"
#include "tests/common/scratch.h"
#include "tests/datafile/test_support.h"
#include "tests/datafile/write_support.h"

namespace {

using datafile_test::nsections;
using datafile_test::type_line;
using m_iomod::WriteData;
using testing_support::write_file;
using WriteTest = datafile_test::FileTest;
using Strings = std::vector<std::string>;
using cfloat = std::complex<float>;
using cdouble = std::complex<double>;

using Write2DTest = WriteTest;
using datafile_test::block;
using datafile_test::expected;
using datafile_test::kTypesLine;

// Each 2-D writer adds one section to the same file, six in all. The closed text must match the
// committed expected file character for character.
TEST_F(Write2DTest, EveryMemberAsLaidOut) {
  datafile::Array2<double> d(2, 3);
  const double dv[2][3] = {{1.0, -2.5, 0.0}, {0.125, 1e10, -1e-5}};
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 3; ++j) d(i, j) = dv[i - 1][j - 1];
  m_iomod::writedouble2d("m.dat", d);
  EXPECT_EQ(nsections("m.dat"), 1);

  datafile::Array2<std::int32_t> n(2, 2);
  n(1, 1) = 0;
  n(1, 2) = -5;
  n(2, 1) = 75;
  n(2, 2) = 2147483647;
  // Headers with padding, a single blank, and a two-character string opening with a NUL.
  const Strings h = {"  two  ", " ", std::string("\0x", 2)};
  m_iomod::WriteInt2D("m.dat", n, {.headers = h, .FileType = "pad", .WriteHD = true});

  datafile::Array2<cfloat> c(1, 2);
  c(1, 1) = cfloat(1.0f, -2.0f);
  c(1, 2) = cfloat(0.5f, 0.0f);
  m_iomod::WriteComplex2D("m.dat", c, {.WriteHD = true});

  datafile::Array2<std::string> s(2, 2);
  s(1, 1) = " a b";
  s(1, 2) = "c";
  s(2, 1) = "";
  s(2, 2) = "dd  ";
  m_iomod::WriteString2D("m.dat", s, {.FileType = "not looked at"});

  // Both arrays are built with a fill value, so their one element needs no assignment.
  datafile::Array2<cdouble> x(1, 1, cdouble(2.0, -1.0));
  m_iomod::WriteDComplex2D("m.dat", x, {.FileType = "PAD"});
  datafile::Array2<float> r(1, 1, 0.1f);
  m_iomod::WriteReal2D("m.dat", r);

  EXPECT_EQ(nsections("m.dat"), 6);
  EXPECT_EQ(type_line("m.dat"), "Unknown");  // no type line is recorded for the array's section
  EXPECT_EQ(closed("m.dat"), expected("write2d_sections.txt"));
}

// The old file of 2000 '@' characters is replaced, as the first check below shows, so the output
// opens with section 1.
TEST_F(Write2DTest, EmptyExtentsLargeSizesAndAnOldFile) {
  write_file("e.dat", std::string(2000, '@') + "\n");
  m_iomod::WriteInt2D("e.dat", datafile::Array2<std::int32_t>(0, 3));
  m_iomod::WriteInt2D("e.dat", datafile::Array2<std::int32_t>(2, 0), {.WriteHD = true});
  m_iomod::WriteInt2D("e.dat", datafile::Array2<std::int32_t>(10000, 0));
  const std::string text = closed("e.dat");
  EXPECT_EQ(text.find('@'), std::string::npos);
  EXPECT_EQ(text.substr(0, 21), "#SN#   Section:    1\n");
  EXPECT_NE(text.find("#DT# 2D integer array with sizes    0   3\n#H# File"), std::string::npos);
  // The 2-by-0 array, written with WriteHD, leaves two "#HD# " lines before section 3 opens.
  EXPECT_NE(text.find(".\n#HD# \n#HD# \n#SN#   Section:    3\n"), std::string::npos);
  // The 10000 rows overflow the size field, which is printed as "****".
  EXPECT_NE(text.find("#DT# 2D integer array with sizes ****   0\n"), std::string::npos);
  // From the last "#H# ... ." line to the end there are its 42 characters and 10000 more for the
  // 10000 rows with no column.
  EXPECT_EQ(text.size() - text.rfind("#H#                                     .\n"), 42u + 10000u);
}

// WriteData after a 2-D section does not go on in it. It opens section 2, of type TXT, with its
// own type line.
TEST_F(Write2DTest, WriteDataAfterAnArraySectionStartsItsOwn) {
  m_iomod::writedouble2d("mix.dat", datafile::Array2<double>(1, 1, 1.0));
  WriteData("mix.dat", {{1, 2.0}});
  EXPECT_EQ(nsections("mix.dat"), 2);
  const std::string text = closed("mix.dat");
  EXPECT_NE(text.find("    0.1000000000E+01\n" + block(2, "TXT") + kTypesLine + "#DT#  Double\n    0.2000000000E+01 \n"),
            std::string::npos);
}

}  // namespace
