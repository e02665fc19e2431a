#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "datafile/array2.h"
#include "datafile/iomod_open.h"
#include "datafile/iomod_read2d.h"
#include "tests/datafile/test_support.h"

namespace {

using datafile_test::eof;
using datafile_test::kClosing;
using datafile_test::kOpening;
using datafile_test::nsections;
using datafile_test::stops_printing;
using datafile::Array2;
using m_iomod::Read2DOptions;
using testing_support::write_file;

const char* const kTable = "1 2 3 4\n5 6 7 8\n9 10 11 12\n";

// The section line and data-format line a section block starts with.
std::string section(int n) { return "#SN#   Section:    " + std::to_string(n) + "\n#DF# This section written in TXT .\n"; }

using Read2DTest = datafile_test::FileTest;

// Rows of a double table, for comparing whole arrays.
std::vector<std::vector<double>> rows_of(const Array2<double>& a) {
  std::vector<std::vector<double>> r(static_cast<std::size_t>(a.rows()));
  for (int i = 1; i <= a.rows(); ++i)
    for (int j = 1; j <= a.cols(); ++j) r[static_cast<std::size_t>(i - 1)].push_back(a(i, j));
  return r;
}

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

TEST_F(Read2DTest, CommentsInsideTheRowsKeepTheData) {
  // A comment line, a comment after the data of a line, a prefixed row, and
  // comments closing the table.
  write_file("c.dat", section(1) + "1 2\n# note\n3 4\n5 # tail\n#HD# 7 8\n9 10\n# end\n! end\n");
  Array2<float> a(6, 2, -1);
  int nrows = 0, ncols = 0;
  EXPECT_FALSE(m_iomod::readreal2d("c.dat", a, nrows, ncols));
  EXPECT_EQ(nrows, 4);
  EXPECT_TRUE(eof("c.dat"));
  const std::vector<std::vector<float>> want = {{1, 2}, {3, 4}, {5, -1}, {9, 10}, {-1, -1}, {-1, -1}};
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 2; ++j) EXPECT_EQ(a(i, j), want[i - 1][j - 1]) << i << "," << j;

  // readdouble2d ends a table at the comments that close the file as at its end.
  write_file("d.dat", section(1) + "1 2\n3 4\n# end\n");
  Array2<double> b(4, 2, -1);
  EXPECT_FALSE(m_iomod::readdouble2d("d.dat", b, nrows, ncols));
  EXPECT_EQ(nrows, 2);
  EXPECT_TRUE(eof("d.dat"));
  EXPECT_EQ(out.text(), "");
}

TEST_F(Read2DTest, ReaddoubleStopsAtACommentThatStartsNoSection) {
  struct Case {
    std::string table, shown;
  };
  for (const Case& c : std::vector<Case>{{"1 2 0\n# note\n  3 4\n", "   3 4"},
                                         {"1 2 0\n  3 4 # x\n", "   3 4 # x"},
                                         {"1 2 0\n#HD# 3 4\n", " #HD# 3 4"}}) {
    datafile_test::new_run();
    write_file("c.dat", section(1) + c.table);
    EXPECT_TRUE(stops_printing(
        [] {
          Array2<double> a(3, 3);
          int nrows = 0;
          int ncols = 0;
          m_iomod::readdouble2d("c.dat", a, nrows, ncols);
        },
        1, kOpening + " Unexpected comment character found in file c.dat.\n" + c.shown + "\n" + kClosing));
  }
}

TEST_F(Read2DTest, EachMemberOnASmallTable) {
  int nrows = 0, ncols = 0;

  write_file("i.dat", "1 -2 3\n\n40 50\n");
  Array2<std::int32_t> ia(3, 2, 9);
  EXPECT_FALSE(m_iomod::readint2d("i.dat", ia, nrows, ncols));
  EXPECT_EQ(nrows, 3);
  EXPECT_EQ(std::vector<std::int32_t>({ia(1, 1), ia(1, 2), ia(2, 1), ia(2, 2), ia(3, 1), ia(3, 2)}),
            std::vector<std::int32_t>({1, -2, 9, 9, 40, 50}));

  // Two words an element; a blank line is a row with nothing read, and words
  // beyond the last column stay on their line.
  const char* const pairs = "1 2 3 4 5 6\n\n7 8\n";
  using CF = std::complex<float>;
  using CD = std::complex<double>;
  write_file("c.dat", pairs);
  Array2<CF> ca(3, 2, CF(-1, -1));
  EXPECT_FALSE(m_iomod::readcomplex2d("c.dat", ca, nrows, ncols));
  EXPECT_EQ(nrows, 3);
  EXPECT_EQ(std::vector<CF>({ca(1, 1), ca(1, 2), ca(2, 1), ca(3, 1), ca(3, 2)}),
            std::vector<CF>({{1, 2}, {3, 4}, {-1, -1}, {7, 8}, {-1, -1}}));

  write_file("z.dat", pairs);
  Array2<CD> za(3, 2, CD(-1, -1));
  EXPECT_TRUE(m_iomod::readdcomplex2d("z.dat", za, nrows, ncols));
  EXPECT_EQ(nrows, 3);
  EXPECT_EQ(std::vector<CD>({za(1, 1), za(1, 2), za(2, 1), za(3, 1), za(3, 2)}),
            std::vector<CD>({{1, 2}, {3, 4}, {-1, -1}, {7, 8}, {-1, -1}}));
  EXPECT_FALSE(eof("z.dat"));

  // A non-square string table, words cut or padded to the element width.
  write_file("s.dat", "alpha b\n# skip\nx y z\n");
  Array2<std::string> sa(3, 2, "-");
  EXPECT_TRUE(m_iomod::readstring2d("s.dat", sa, nrows, ncols, {.FileType = " pad"}, 3));
  EXPECT_EQ(nrows, 3);
  EXPECT_EQ(std::vector<std::string>({sa(1, 1), sa(1, 2), sa(2, 1), sa(2, 2), sa(3, 1)}),
            std::vector<std::string>({"alp", "b  ", "x  ", "y  ", "-"}));
  EXPECT_EQ(out.text(), "");
}

TEST_F(Read2DTest, StringAndDcomplexReadersAnswerTrueOnAFullTable) {
  write_file("t.dat", kTable);
  Array2<std::string> s(3, 4);
  int nrows = 0, ncols = 0;
  EXPECT_TRUE(m_iomod::readstring2d("t.dat", s, nrows, ncols));
  EXPECT_EQ(s(3, 4), "12");
  EXPECT_EQ(nsections("t.dat"), 1);
  m_iomod::CloseFl("t.dat");
  // ... and false at the start of the next section.
  write_file("t.dat", section(1) + "1 2\n" + section(2) + "3 4\n");
  Array2<std::complex<double>> z(2, 1);
  EXPECT_FALSE(m_iomod::readdcomplex2d("t.dat", z, nrows, ncols));
  EXPECT_EQ(z(1, 1), std::complex<double>(1, 2));
}

TEST_F(Read2DTest, PackedTables) {
  // 5e16 (a token beginning with "c"), 1, -1, 0.5, 2, 10.
  write_file("p.dat", section(1) + "#H# packed\ncRR%%%%% S.R%%%%% S-R%%%%%\nRRR%%%%% S8%%%%%% T.R%%%%%\n");
  int nrows = 0, ncols = 0;
  Array2<double> d(2, 3);
  EXPECT_FALSE(m_iomod::readdouble2d("p.dat", d, nrows, ncols, {.FileType = "PAD", .CommentChars = "c"}));
  EXPECT_EQ(rows_of(d), (std::vector<std::vector<double>>{{5e16, 1, -1}, {0.5, 2, 10}}));
  m_iomod::CloseFl("p.dat");

  Array2<float> r(2, 3);
  EXPECT_FALSE(m_iomod::readreal2d("p.dat", r, nrows, ncols, {.FileType = "Pad"}));
  EXPECT_EQ(r(1, 1), 5e16f);
  EXPECT_EQ(r(2, 3), 10.0f);
  m_iomod::CloseFl("p.dat");

  Array2<std::complex<float>> c(2, 1);
  EXPECT_FALSE(m_iomod::readcomplex2d("p.dat", c, nrows, ncols, {.FileType = "PAD"}));
  EXPECT_EQ(c(1, 1), std::complex<float>(5e16f, 1));
  EXPECT_EQ(c(2, 1), std::complex<float>(0.5f, 2));
  m_iomod::CloseFl("p.dat");

  // The double-complex reader keeps "#!cC" for its header scan, which takes
  // the row of the "c" token for a comment.
  Array2<std::complex<double>> z(2, 1, {-1, -1});
  EXPECT_TRUE(m_iomod::readdcomplex2d("p.dat", z, nrows, ncols, {.FileType = "PAD"}));
  EXPECT_EQ(z(1, 1), std::complex<double>(0.5, 2));
  EXPECT_EQ(z(2, 1), std::complex<double>(-1, -1));
  m_iomod::CloseFl("p.dat");

  write_file("i.dat", "+0 -1 +{\n+11 +sqHqF -5\n");
  Array2<std::int32_t> i(2, 3);
  EXPECT_FALSE(m_iomod::readint2d("i.dat", i, nrows, ncols, {.FileType = "pad"}));
  EXPECT_EQ(std::vector<std::int32_t>({i(1, 1), i(1, 2), i(1, 3), i(2, 1), i(2, 2), i(2, 3)}),
            std::vector<std::int32_t>({0, -1, 75, 76, 2147483647, -5}));
  EXPECT_EQ(out.text(), "");
}

TEST_F(Read2DTest, NarrowLineBuffersRecordTheTypeLineCut) {
  write_file("c.dat", section(1) + "#DT# 2D Complex array with sizes    1   1\n1 2\n");
  Array2<std::complex<float>> c(1, 1);
  int nrows = 0, ncols = 0;
  m_iomod::readcomplex2d("c.dat", c, nrows, ncols);
  std::string type;
  m_iofiles::GetIOFileInfo("c.dat", {.DataTypeLine = &type});
  EXPECT_EQ(type.substr(0, type.find_last_not_of(' ') + 1), "2D Complex array with sizes    1");
}

TEST_F(Read2DTest, Failures) {
  // Each call is the first of a run of its own.
  const auto fails = [](auto call, const std::string& message, const std::string& err = "") {
    datafile_test::new_run();
    EXPECT_TRUE(stops_printing(call, 1, kOpening + message + kClosing, err)) << message;
  };
  int nrows = 0, ncols = 0;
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
  fails([&] { m_iomod::readcomplex2d("h.dat", c, nrows, ncols); },
        " Error: Unexpected end of record while reading from h.dat.\n");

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
  EXPECT_FALSE(std::filesystem::exists("missing.dat"));

  // A bad packed token.
  write_file("p.dat", "S.R%%%%%  \t\n");
  fails([&] { m_iomod::readdouble2d("p.dat", d, nrows, ncols, {.FileType = "PAD"}); },
        "  -- Read_PAD error:  bad data at line:\n \n  -- fatal error in reading PAD data file --\n");
}

}  // namespace
