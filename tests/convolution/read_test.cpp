// Reading "wolmen.inp" and the spectrum table.

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "convolution/conv.h"
#include "datafile/m_iomod.h"
#include "datafile/str.h"
#include "ftext/format.h"
#include "tests/convolution/support.h"

namespace {

using conv_test::ConvTest;
using conv_test::fatal_block;
using conv_test::stop_status;
using conv_test::write_file;

std::string text(const std::string& field) { return std::string(str::trim_right(field)); }

using ReadConvInpTest = ConvTest;

// Comment lines of the three kinds and blank lines anywhere, surplus words,
// and names beginning with c or C (values here, not comments) give the
// record of the bare file.
TEST_F(ReadConvInpTest, CommentsBlankLinesAndSurplusWordsChangeNothing) {
  const std::string bare = "ctable.dat\nCother.dat\n2\n1\n2\n4\n0.5 1.5 2.5\n";
  const std::string dressed =
      "# a comment\n! another\n* and another\n\n   ctable.dat   more words\n\n"
      "Cother.dat\n#\n2 spectra\n  1\n! between the columns\n2\n\n* again\n4 9\n"
      "0.5, 1.5 2.5 7.0\n";
  for (const std::string& content : {bare, dressed}) {
    SCOPED_TRACE(content);
    write_file("wolmen.inp", content);
    fresh();
    conv::SpecData s;
    conv::ReadConvInp(s);
    EXPECT_EQ(s.SpecFile.size(), 300u);
    EXPECT_EQ(text(s.SpecFile), "ctable.dat");
    EXPECT_EQ(text(s.File2), "Cother.dat");
    EXPECT_EQ(s.niy, 2);
    EXPECT_EQ(s.ix, 1);
    ASSERT_TRUE(s.iY.has_value());
    ASSERT_EQ(s.iY->size(), 2);
    EXPECT_EQ((*s.iY)(1), 2);
    EXPECT_EQ((*s.iY)(2), 4);
    EXPECT_EQ(s.ERef, 0.5);
    EXPECT_EQ(s.Extra1, 1.5);
    EXPECT_EQ(s.Extra2, 2.5);
    EXPECT_FALSE(s.Data.has_value());
    EXPECT_FALSE(s.DataInt.has_value());
  }
  EXPECT_EQ(out.text(), "");
}

TEST_F(ReadConvInpTest, SlashEndsAnUnquotedName) {
  write_file("wolmen.inp", "data/table.dat\n'data/table2.dat'\n1\n1\n2\n0 0 0\n");
  conv::SpecData s;
  conv::ReadConvInp(s);
  EXPECT_EQ(text(s.SpecFile), "data");
  EXPECT_EQ(text(s.File2), "data/table2.dat");
}

// An unquoted name that begins with a slash reads as an empty name: refused
// naming "wolmen.inp" and how to quote a name, before any file is opened.
TEST_F(ReadConvInpTest, AnEmptyNameIsRefused) {
  for (const char* first : {"/data/table.dat", ",table.dat", "''"}) {
    SCOPED_TRACE(first);
    write_file("wolmen.inp", std::string(first) + "\nb\n1\n1\n2\n0 0 0\n");
    fresh();
    conv::SpecData s;
    EXPECT_EQ(stop_status([&] { conv::ReadConvInp(s); }), 1);
    EXPECT_EQ(out.text(), "\n" + conv_test::kStars + "\n" + conv_test::kStars +
                              "\n Error: the spectrum file's name in wolmen.inp is empty (SpecFile, its first data line).\n" +
                              " Quote a name that holds / or , as in 'my/poles.dat': unquoted, the name ends there.\n" +
                              conv_test::kStars + "\n" + conv_test::kStars + "\n\n");
  }
}

// A second call goes on after the lines the first one read, and releases
// what the record held.
TEST_F(ReadConvInpTest, SecondCallReadsTheNextRequest) {
  write_file("wolmen.inp", "a.dat\nb\n1\n1\n2\n0 0 0\nc.dat\nd\n1\n2\n3\n1 2 3\n");
  conv::SpecData s;
  conv::ReadConvInp(s);
  s.Data.emplace(3, 3);
  conv::ReadConvInp(s);
  EXPECT_EQ(text(s.SpecFile), "c.dat");
  EXPECT_EQ(s.ix, 2);
  EXPECT_EQ((*s.iY)(1), 3);
  EXPECT_EQ(s.ERef, 1);
  EXPECT_FALSE(s.Data.has_value());
}

struct Refusal {
  const char* content;
  const char* message;
};

TEST_F(ReadConvInpTest, ShortFilesAndBadValuesAreFatal) {
  const std::vector<Refusal> cases = {
      {"", "Error: File wolmen.inp holds no data line for SpecFile."},
      {"# only comments\n\n", "Error: File wolmen.inp holds no data line for SpecFile."},
      {"a\n", "Error: File wolmen.inp holds no data line for File2."},
      {"a\nb\n", "Error: File wolmen.inp holds no data line for niy."},
      {"a\nb\n2\n", "Error: File wolmen.inp holds no data line for ix."},
      {"a\nb\n2\n1\n3\n", "Error: File wolmen.inp holds no data line for iY(2)."},
      {"a\nb\n1\n1\n3\n", "Error: File wolmen.inp holds no data line for ERef, Extra1 and Extra2."},
      // A further section ends the input as the end of the file does.
      {"a\nb\n1\n1\n3\n#SN#\n0 0 0\n", "Error: File wolmen.inp holds no data line for ERef, Extra1 and Extra2."},
      {"a\nb\n0\n1\n", "Error: niy = 0 in file wolmen.inp: at least one spectrum column is needed."},
      {"a\nb\n-2\n1\n", "Error: niy = -2 in file wolmen.inp: at least one spectrum column is needed."},
      {"a\nb\n1\n0\n3\n0 0 0\n", "Error: ix = 0 lies outside the columns 1 to iY(niy) = 3 in file wolmen.inp."},
      {"a\nb\n2\n5\n2\n4\n0 0 0\n", "Error: ix = 5 lies outside the columns 1 to iY(niy) = 4 in file wolmen.inp."},
      {"a\nb\n2\n1\n5\n4\n0 0 0\n", "Error: iY(1) = 5 lies outside the columns 1 to iY(niy) = 4 in file wolmen.inp."},
      {"a\nb\n2\n1\n0\n4\n0 0 0\n", "Error: iY(1) = 0 lies outside the columns 1 to iY(niy) = 4 in file wolmen.inp."},
      {"a\nb\n2\n1\n2\n0\n0 0 0\n", "Error: iY(2) = 0 lies outside the columns 1 to iY(niy) = 0 in file wolmen.inp."},
      // niy is judged before iY is made: each entry takes a line (two bytes at least).
      {"a\nb\n999999999\n1\n2\n0 0 0\n", "Error: niy = 999999999 in file wolmen.inp: more columns than the "
                                           "file has room to list."},
      {"a\nb\n10\n1\n2\n       ", "Error: niy = 10 in file wolmen.inp: more columns than the file has room to list."},
      {"a\nb\n10\n1\n2\n        ", "Error: File wolmen.inp holds no data line for iY(2)."},
      // ERef enters every broadened value: named as written, with its line.
      {"a\nb\n1\n1\n2\nnan 0 0\n", "Error: ERef = nan on line 6 of file wolmen.inp is not a finite number."},
      {"a\nb\n1\n1\n2\n* ERef:\n\n  #HD# -1e999\t1 2\n",
       "Error: ERef = -1e999 on line 8 of file wolmen.inp is not a finite number."},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.content);
    write_file("wolmen.inp", c.content);
    fresh();
    conv::SpecData s;
    EXPECT_EQ(stop_status([&] { conv::ReadConvInp(s); }), 1);
    EXPECT_EQ(out.text(), fatal_block(c.message));
  }
}

// Extra1 and Extra2 are stored only, so nothing judges them.
TEST_F(ReadConvInpTest, StoredOnlyNumbersMayBeAnyNumber) {
  write_file("wolmen.inp", "a\nb\n1\n1\n2\n0.5 nan -inf\n");
  conv::SpecData s;
  conv::ReadConvInp(s);
  EXPECT_EQ(s.ERef, 0.5);
  EXPECT_TRUE(std::isnan(s.Extra1));
  EXPECT_EQ(s.Extra2, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(out.text(), "");
}

TEST_F(ReadConvInpTest, MissingInputIsAnOpenFailure) {
  conv::SpecData s;
  EXPECT_EQ(stop_status([&] { conv::ReadConvInp(s); }), 1);
  EXPECT_NE(out.text().find(" Error opening file: wolmen.inp\n"), std::string::npos) << out.text();
  EXPECT_NE(out.text().find(" OPEN returned error number"), std::string::npos) << out.text();
  EXPECT_FALSE(std::filesystem::exists("wolmen.inp"));
}

using ReadSpectrumTest = ConvTest;

// niy = 2 with columns 2 and 4: four numbers a row, column 3 read but
// belonging to no spectrum, the fifth number skipped.
conv::SpecData read_request(const std::string& spectrum) {
  write_file("wolmen.inp", "table.dat\nnone\n2\n1\n2\n4\n0 0 0\n");
  write_file("table.dat", spectrum);
  conv::SpecData s;
  conv::ReadConvInp(s);
  conv::ReadSpectrum(s);
  return s;
}

TEST_F(ReadSpectrumTest, HeaderRowsSurplusAndTrailingBlankLines) {
  std::string spectrum = "# five\n! header\nc lines\nC of comments\n\n";
  const ftext::EditFormat row("(5F10.3)");
  for (int i = 1; i <= 200; ++i) {
    spectrum += row.line({0.01 * i, 1.0 * i, 2.0 * i, 3.0 * i, 99.0}) + "\n";
  }
  spectrum += "\n\n";  // not rows: no number follows them
  const conv::SpecData s = read_request(spectrum);
  EXPECT_EQ(s.npoints, 200);
  ASSERT_TRUE(s.Data.has_value());
  EXPECT_EQ(s.Data->cols(), 4);
  EXPECT_EQ(s.Data->rows(), 202);  // every line after the header was counted
  for (int i : {1, 137, 200}) {
    EXPECT_EQ((*s.Data)(i, 1), 0.01 * i);
    EXPECT_EQ((*s.Data)(i, 2), 1.0 * i);
    EXPECT_EQ((*s.Data)(i, 3), 2.0 * i);
    EXPECT_EQ((*s.Data)(i, 4), 3.0 * i);
  }
  for (int j = 1; j <= 4; ++j) {
    EXPECT_EQ((*s.Data)(201, j), 0);
    EXPECT_EQ((*s.Data)(202, j), 0);
  }
  EXPECT_EQ(out.text(), "");
}

// A short line fills its row in part; the rest is 0. A blank line inside
// the table is a row of zeros (here its energy 0 keeps the energies in
// order).
TEST_F(ReadSpectrumTest, CellsALineLeavesAreZero) {
  const conv::SpecData s = read_request("-1 2 3 4\n-0.5 6\n\n9 10 11 12\n");
  EXPECT_EQ(s.npoints, 4);
  const std::vector<std::vector<double>> want = {{-1, 2, 3, 4}, {-0.5, 6, 0, 0}, {0, 0, 0, 0}, {9, 10, 11, 12}};
  for (int i = 1; i <= 4; ++i) {
    for (int j = 1; j <= 4; ++j) EXPECT_EQ((*s.Data)(i, j), want[i - 1][j - 1]) << i << "," << j;
  }
}

TEST_F(ReadSpectrumTest, MissingFileIsAnOpenFailureAndIsNotCreated) {
  write_file("wolmen.inp", "nothere.dat\nnone\n1\n1\n2\n0 0 0\n");
  conv::SpecData s;
  conv::ReadConvInp(s);
  EXPECT_EQ(stop_status([&] { conv::ReadSpectrum(s); }), 1);
  EXPECT_NE(out.text().find(" Error opening file: nothere.dat\n"), std::string::npos) << out.text();
  EXPECT_FALSE(std::filesystem::exists("nothere.dat"));
}

// A table the request cannot use is refused by ReadSpectrum, or else by
// the fine grid laid over it, before any evaluation. iY(niy) is judged
// against the file's size before the table is made ("1 2 3 4" is the
// shortest line with four columns); the values once they are read.
TEST_F(ReadSpectrumTest, TablesTheRequestCannotUseAreFatal) {
  struct Case {
    const char* columns;  // niy, ix, iY(1 .. niy)
    const char* spectrum;
    const char* message;  // empty: read
  };
  const std::vector<Case> cases = {
      {"1\n1\n50000000", "0 1\n1 2\n",
       "Error: iY(niy) = 50000000: no line of file table.dat has room for that many columns."},
      {"1\n1\n5", "1 2 3 4\n", "Error: iY(niy) = 5: no line of file table.dat has room for that many columns."},
      {"1\n1\n4", "1 2 3 4\n", ""},
      // No table line at all: an empty table, which the grid cannot span.
      {"1\n1\n3", "",
       "Error: The table of file table.dat holds no rows; the fine grid needs at least 2 (subroutine "
       "InterpolateSpectrum)."},
      {"1\n1\n3", "# a header\n\n",
       "Error: The table of file table.dat holds no rows; the fine grid needs at least 2 (subroutine "
       "InterpolateSpectrum)."},
      // A column that no line reaches; tabs and commas alone do not
      // separate words, so every line is one value.
      {"2\n1\n2\n7", "0 1 2\n1 2 3 4 5\n",
       "Error: No line of the table in file table.dat reaches column iY(niy) = 7; the widest ends at column 5. "
       "The values of a line must be separated by blanks."},
      {"1\n1\n3", "0\t1\t2\n1\t2\t3\n",
       "Error: No line of the table in file table.dat reaches column iY(niy) = 3; the widest ends at column 1. "
       "The values of a line must be separated by blanks."},
      {"1\n1\n3", "0,1,2\n1,2,3\n",
       "Error: No line of the table in file table.dat reaches column iY(niy) = 3; the widest ends at column 1. "
       "The values of a line must be separated by blanks."},
      // Values that are not finite numbers, as the file wrote them, the
      // first in the file's order.
      {"2\n1\n2\n4", "0 1 2 3\n1 nan 2 1e400\n",
       "Error: The value nan on line 2 of file table.dat (row 2, column 2 of the table) is not a finite number."},
      {"2\n1\n2\n4", "# header\nc lines\n\n0 1 2 3\n1 2 3 4\n  2   3   4  -1.0e+400   9\n",
       "Error: The value -1.0e+400 on line 6 of file table.dat (row 3, column 4 of the table) is not a finite "
       "number."},
      // A tab ends the value inside its word.
      {"2\n1\n2\n4", "0 1 2 3\n1 inf\t7 3 4\n",
       "Error: The value inf on line 2 of file table.dat (row 2, column 2 of the table) is not a finite number."},
      {"2\n1\n2\n4", "0 1 2 3\n\n Infinity 5 6 7\n",
       "Error: The value Infinity on line 3 of file table.dat (row 3, column 1 of the table) is not a finite "
       "number."},
      // Energies out of order; a blank line is a row of zeros, and the
      // message tells it on either side.
      {"1\n1\n2", "2 1\n1 1\n",
       "Error: The energies of file table.dat do not increase from row 1 (0.20000000000000000E+01) to row 2 "
       "(0.10000000000000000E+01)."},
      {"1\n1\n2", "1 1\n2 1\n\n3 1\n",
       "Error: The energies of file table.dat do not increase from row 2 (0.20000000000000000E+01) to row 3 "
       "(0.00000000000000000E+00), a blank line read as a row of zeros."},
      {"1\n1\n2", "-3 1\n   \n-1 1\n",
       "Error: The energies of file table.dat do not increase from row 2 (0.00000000000000000E+00), a blank line "
       "read as a row of zeros, to row 3 (-0.10000000000000000E+01)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.columns << " | " << c.spectrum);
    fresh();
    write_file("wolmen.inp", std::string("table.dat\nnone\n") + c.columns + "\n0 0 0\n");
    write_file("table.dat", c.spectrum);
    conv::SpecData s;
    conv::ReadConvInp(s);
    if (*c.message == 0) {
      conv::ReadSpectrum(s);
      EXPECT_EQ(s.npoints, 1);
      EXPECT_EQ((*s.Data)(1, 4), 4);
      continue;
    }
    EXPECT_EQ(stop_status([&] {
                conv::ReadSpectrum(s);
                conv::InterpolateSpectrum(s, 0.1);
              }),
              1);
    EXPECT_EQ(out.text(), fatal_block(c.message));
    EXPECT_FALSE(s.DataInt.has_value());
  }
}

// What the request does not read is not judged: column 3 belongs to no
// spectrum, so a value there that is not a number stays as read. Equal
// energies inside the table are in order.
TEST_F(ReadSpectrumTest, UnusedColumnAndEqualEnergiesAreAccepted) {
  conv::SpecData s = read_request("0 1 nan 3\n1 2 inf 4\n1 3 -inf 5\n2 4 0 6\n");
  EXPECT_EQ(s.npoints, 4);
  EXPECT_TRUE(std::isnan((*s.Data)(1, 3)));
  conv::InterpolateSpectrum(s, 0.5);
  EXPECT_EQ(s.nint, 21);
  EXPECT_EQ((*s.DataInt)(21, 3), 6);
  EXPECT_EQ(out.text(), "");
}

// The table is allocated once per record, also when the first read found
// no rows at all.
TEST_F(ReadSpectrumTest, SecondReadStopsWithTheAllocationMessage) {
  for (const std::string spectrum : {"1 2 3 4\n5 6 7 8\n", "# a header and nothing else\n"}) {
    SCOPED_TRACE(spectrum);
    fresh();
    conv::SpecData s = read_request(spectrum);
    EXPECT_TRUE(s.Data.has_value());
    EXPECT_EQ(s.npoints, spectrum[0] == '#' ? 0 : 2);
    m_iomod::CloseFl("table.dat");
    EXPECT_EQ(stop_status([&] { conv::ReadSpectrum(s); }), 1);
    EXPECT_EQ(out.text(), fatal_block("Error: Failed to allocate space for SpecDat%Data in subroutine ReadSpectrum."));
  }
}

}  // namespace
