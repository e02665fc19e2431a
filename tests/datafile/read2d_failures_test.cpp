// Read2D: a type line cut by a narrow line buffer, and the calls that stop.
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

using datafile_test::kClosing;
using datafile_test::kOpening;
using datafile_test::stops_printing;
using datafile::Array2;
using testing_support::write_file;
using datafile_test::section;
using Read2DTest = datafile_test::FileTest;

TEST_F(Read2DTest, NarrowLineBuffersRecordTheTypeLineCut) {
  // The type line in the file carries two sizes, "1   1", but the value stored for it ends after
  // the first one.
  write_file("c.dat", section(1) + "#DT# 2D Complex array with sizes    1   1\n1 2\n");
  Array2<std::complex<float>> c(1, 1);
  int nrows = 0, ncols = 0;
  m_iomod::readcomplex2d("c.dat", c, nrows, ncols);
  std::string type;
  m_iofiles::GetIOFileInfo("c.dat", {.DataTypeLine = &type});
  // The stored line may be padded with blanks, so it is trimmed before the comparison.
  EXPECT_EQ(type.substr(0, type.find_last_not_of(' ') + 1), "2D Complex array with sizes    1");
}

TEST_F(Read2DTest, Failures) {
  // Each call is the first of a run of its own.
  const auto fails = [](auto call, const std::string& message, const std::string& err = "") {
    datafile_test::new_run();
    // `stops_printing` expects exit status 1 and the framed message; `err`, empty by default, is
    // the further text it is given to match.
    EXPECT_TRUE(stops_printing(call, 1, kOpening + message + kClosing, err)) << message;
  };
  int nrows = 0, ncols = 0;
  // The second word of the first line, "x", is a number for no reader, and each reader's message
  // names its own element type.
  write_file("t.dat", "1 x\n1 2 3\n");
  Array2<double> d(1, 2);
  Array2<float> r(1, 2);
  Array2<std::int32_t> i(1, 2);
  Array2<std::complex<float>> c(2, 2);
  Array2<std::complex<double>> z(1, 1);
  Array2<std::string> s(1, 1);
  fails([&] { m_iomod::readdouble2d("t.dat", d, nrows, ncols); },
        " Error in Read2D while trying to write to file: t.dat\n",
        "File \"t.dat\", line 1: cannot read \"x\" as a value of type Double\n");
  fails([&] { m_iomod::readreal2d("t.dat", r, nrows, ncols); },
        " Error in Read2D while trying to write to file: t.dat\n",
        "File \"t.dat\", line 1: cannot read \"x\" as a value of type Real\n");
  fails([&] { m_iomod::readint2d("t.dat", i, nrows, ncols); },
        " Error in Read2D while trying to read from file: t.dat\n",
        "File \"t.dat\", line 1: cannot read \"x\" as a value of type Int\n");
  fails([&] { m_iomod::readdcomplex2d("t.dat", z, nrows, ncols); },
        " Error in Read2D while trying to read from file: t.dat\n",
        "File \"t.dat\", line 1: cannot read \"x\" as a value of type DComplex\n");
  fails([&] { m_iomod::readcomplex2d("t.dat", c, nrows, ncols); },
        " Error in Read2D while trying to read to file: t.dat\n",
        "File \"t.dat\", line 1: cannot read \"x\" as a value of type Complex\n");

  // A real part without its imaginary part.
  write_file("h.dat", "1 2\n3 4 5\n");
  // A 2-by-2 complex array takes four words a row, and the first line holds only two.
  fails([&] { m_iomod::readcomplex2d("h.dat", c, nrows, ncols); },
        " Error: Unexpected end of record while reading from h.dat.\n");

  // File types are matched as whole words, so "TEXT" and "PADS" are refused, and so is an empty
  // `FileType`.
  fails([&] { m_iomod::readdouble2d("t.dat", d, nrows, ncols, {.FileType = "TEXT"}); },
        " Illegal FileType passed to Read2D.\n");
  fails([&] { m_iomod::readstring2d("t.dat", s, nrows, ncols, {.FileType = "PADS"}); },
        " Illegal FileType passed to Read2D.\n");
  fails([&] { m_iomod::readint2d("t.dat", i, nrows, ncols, {.FileType = ""}); },
        " Illegal FileType passed to Write2D.\n");

  // A reader never creates the file it is asked to read.
  fails([&] { m_iomod::readdouble2d("missing.dat", d, nrows, ncols); },
        " Error opening file: missing.dat\n OPEN returned error number   11\n",
        "File \"missing.dat\": cannot open: No such file or directory\n");
  // The open fails with error number 11 and leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists("missing.dat"));

  // A bad packed token.
  write_file("p.dat", "S.R%%%%%  \t\n");
  // The 1-by-2 array asks for a second token, but only blanks and a tab follow the first one, so
  // the packed read stops and shows a blank line.
  fails([&] { m_iomod::readdouble2d("p.dat", d, nrows, ncols, {.FileType = "PAD"}); },
        "  -- Read_PAD error:  bad data at line:\n \n  -- fatal error in reading PAD data file --\n");
}

}  // namespace
