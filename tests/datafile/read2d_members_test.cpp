// Read2D: comments inside the rows, each member on a small table, and
// packed tables.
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
using datafile_test::kClosing;
using datafile_test::kOpening;
using datafile_test::nsections;
using datafile_test::stops_printing;
using datafile::Array2;
using testing_support::write_file;
using datafile_test::kTable;
using datafile_test::rows_of;
using datafile_test::section;
using Read2DTest = datafile_test::FileTest;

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

}  // namespace
