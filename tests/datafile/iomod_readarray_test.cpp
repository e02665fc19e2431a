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
using datafile_test::framed;
using datafile_test::stops_printing;
using testing_support::write_file;

class ReadArrayDataTest : public datafile_test::FileTest {};

// Two single lines, a table, then the line after the table, as the pole
// model is read; then the end of the file and a fresh start after closing.
TEST_F(ReadArrayDataTest, AlternatesWithReadDataOnOneFile) {
  fixture("read", "poles.dat");
  double rs = 0, egap = 0, tail = 0;
  std::int32_t npoles = 0;
  ReadData("poles.dat", {{1, &rs}, {2, &egap}});
  ReadData("poles.dat", {{1, &npoles}});
  ASSERT_EQ(npoles, 3);
  std::vector<double> w(3), g(3), a(3);
  int nread = -1;
  bool eos = false;
  ReadArrayData("poles.dat", {{1, w}, {2, g}, {3, a}}, {.EndOfSection = &eos, .NRead = &nread});
  EXPECT_EQ(w, (std::vector<double>{15.0, 20.0, 25.0}));
  EXPECT_EQ(g, (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(a, (std::vector<double>{0.6, 0.4, 0.0}));
  EXPECT_EQ(nread, 3);
  EXPECT_FALSE(eos);
  ReadData("poles.dat", {{1, &tail}});  // the line after the last row read
  EXPECT_EQ(tail, 7.5);

  int eos_line = 0;
  ReadData("poles.dat", {{1, &tail}}, {.EndOfSection = &eos_line});
  EXPECT_EQ(eos_line, 1);
  nread = -1;
  ReadArrayData("poles.dat", {{1, w}, {2, g}, {3, a}}, {.EndOfSection = &eos, .NRead = &nread});
  EXPECT_EQ(nread, -1);
  EXPECT_FALSE(eos);
  EXPECT_EQ(w[0], 15.0);

  m_iomod::CloseFl("poles.dat");
  ReadData("poles.dat", {{1, &rs}, {2, &egap}});
  EXPECT_EQ(rs, 2.0);
  EXPECT_EQ(egap, 1.5);
}

TEST_F(ReadArrayDataTest, CustomCommentSetAcrossCalls) {
  fixture("read", "wolmen.inp");
  std::string spectrum, output, third;
  std::int32_t ncols = 0;
  double d1 = 0, d2 = 0, d3 = 0;
  ReadData("wolmen.inp", {{1, m_iomod::TextField(&spectrum, 300)}}, {.CommentChars = "#!*"});
  ReadData("wolmen.inp", {{1, &output}}, {.CommentChars = "#!*"});
  ReadData("wolmen.inp", {{1, &third}}, {.CommentChars = "#!*"});
  ReadData("wolmen.inp", {{1, &ncols}}, {.CommentChars = "#!*"});
  EXPECT_EQ(spectrum.size(), 300u);
  EXPECT_EQ(spectrum.substr(0, 13), "spectrum.dat ");
  EXPECT_EQ(output, "dir/out.dat");
  EXPECT_EQ(third, "c.dat");
  ASSERT_EQ(ncols, 3);
  std::vector<std::int32_t> cols(3);
  ReadArrayData("wolmen.inp", {{1, cols}}, {.CommentChars = "#!*"});
  EXPECT_EQ(cols, (std::vector<std::int32_t>{4, 5, 6}));
  ReadData("wolmen.inp", {{1, &d1}, {2, &d2}, {3, &d3}}, {.CommentChars = "#!*"});
  EXPECT_EQ(d1, 0.5);  // "0.5," is one word, read up to its comma
  EXPECT_EQ(d2, 1.5);
  EXPECT_EQ(d3, 2.5);
}

TEST_F(ReadArrayDataTest, RowsEndAtAnotherSectionAndAtTheEnd) {
  fixture("read", "sections.dat");
  std::vector<std::int32_t> n(5, -1);
  std::vector<double> e(5, -1.0);
  std::vector<std::string> headers(2);
  bool eos = false;
  int nread = 0;
  ReadArrayData("sections.dat", {{1, n}, {2, e}},
                {.headers = m_iomod::TextList{headers, std::nullopt}, .EndOfSection = &eos, .NRead = &nread});
  EXPECT_EQ(nread, 2);
  EXPECT_TRUE(eos);
  EXPECT_EQ(n, (std::vector<std::int32_t>{1, 2, -1, -1, -1}));
  EXPECT_EQ(e, (std::vector<double>{1.0, 2.0, -1.0, -1.0, -1.0}));
  EXPECT_EQ(headers, (std::vector<std::string>{"#H#", "#H# The following data types are written in this section."}));

  // The first line of section 2 was consumed; the "#HD#" row comes next.
  std::vector<double> x(1), y(1);
  std::vector<std::complex<double>> z(1);
  eos = false;
  ReadArrayData("sections.dat", {{1, x}, {2, y}, {3, z}}, {.EndOfSection = &eos, .NRead = &nread});
  EXPECT_EQ(nread, 1);
  EXPECT_FALSE(eos);
  EXPECT_EQ(z[0], std::complex<double>(7.0, 8.0));

  std::vector<double> x3(3, -1.0), y3(3, -1.0);
  std::vector<std::complex<double>> z3(3);
  ReadArrayData("sections.dat", {{1, x3}, {2, y3}, {3, z3}}, {.EndOfSection = &eos, .NRead = &nread});
  EXPECT_EQ(nread, 1);
  EXPECT_TRUE(eos);
  EXPECT_EQ(x3, (std::vector<double>{9.0, -1.0, -1.0}));
}

TEST_F(ReadArrayDataTest, SectionArgumentRewindsOrGoesOn) {
  fixture("read", "sections.dat");
  std::vector<double> x(2), y(2);
  std::vector<std::int32_t> n(2);
  std::vector<double> e(2);
  int nread = 0;
  ReadArrayData("sections.dat", {{1, x}, {2, y}}, {.Section = 2});
  EXPECT_EQ(x, (std::vector<double>{1.0, 5.0}));
  ReadArrayData("sections.dat", {{1, n}, {2, e}}, {.Section = 1});  // back to the top
  EXPECT_EQ(n, (std::vector<std::int32_t>{1, 2}));
  // The current section, used up: the rows, and the types, of the next one.
  x.assign(2, 0.0);
  ReadArrayData("sections.dat", {{1, x}, {2, y}}, {.Section = 1});
  EXPECT_EQ(x, (std::vector<double>{1.0, 5.0}));
  bool eos = false;
  nread = -1;
  ReadArrayData("sections.dat", {{1, x}, {2, y}}, {.Section = 5, .EndOfSection = &eos, .NRead = &nread});
  EXPECT_EQ(nread, -1);
  EXPECT_FALSE(eos);
  EXPECT_EQ(x, (std::vector<double>{1.0, 5.0}));
}

TEST_F(ReadArrayDataTest, OverflowWarning) {
  struct Case {
    std::string text;
    bool warned;
  };
  const std::vector<Case> cases{
      {"1\n2\n3\n4\n5\n", true},
      {"1\n2\n3\n# a comment\n4\n", false},  // only the next line is looked at
      {"1\n2\n3\n#SN#\n4\n", false},
      {"1\n2\n3\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file("rows.dat", c.text);
    out.clear();
    std::vector<double> v(3);
    int nread = 0;
    ReadArrayData("rows.dat", {{1, v}}, {.NRead = &nread, .AllowPartial = false});
    EXPECT_EQ(nread, 3);
    EXPECT_EQ(v, (std::vector<double>{1, 2, 3}));
    const std::string stars(84, '*');
    EXPECT_EQ(out.text(), c.warned ? "\n" + stars + "\n" + stars +
                                         "\n Error: Arrays passed to ReadArrayData are not long enough to hold\n"
                                         " the data defined in section 1 of rows.dat\n"
                                   : "");
    m_iomod::CloseFl("rows.dat");
    m_errormod::reset_module_state();
  }
}

TEST_F(ReadArrayDataTest, EmptyArraysConsumeOneLine) {
  write_file("t.dat", "1 2\n3 4\n");
  std::vector<double> none, also_none;
  int nread = -1;
  ReadArrayData("t.dat", {{1, none}, {2, also_none}}, {.NRead = &nread});
  EXPECT_EQ(nread, 0);
  double a = 0;
  ReadData("t.dat", {{1, &a}});
  EXPECT_EQ(a, 3.0);
}

TEST_F(ReadArrayDataTest, ColumnsTakeWordsInVisitingOrder) {
  write_file("t.dat", "7 8 9\n17 18 19\n");
  std::vector<std::int32_t> a(2), c(2);
  ReadArrayData("t.dat", {{3, c}, {1, a}});
  EXPECT_EQ(a, (std::vector<std::int32_t>{7, 17}));
  EXPECT_EQ(c, (std::vector<std::int32_t>{8, 18}));
}

TEST_F(ReadArrayDataTest, UnknownFirstTypeWordSwitchesChecksOff) {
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
  EXPECT_EQ(nread, 2);
  EXPECT_EQ(b[1], 4.0);
}

TEST_F(ReadArrayDataTest, FatalMessages) {
  write_file("two.dat", "1 2\n3 4\n");
  write_file("short.dat", "1 2\n3\n4 5\n");
  write_file("typed.dat", "#SN#\n#DT# Int Double\n1 2 3\n");
  write_file("lower.dat", "#SN#\n#DT# int\n1\n");
  std::vector<std::int32_t> i2(2), i3(3), j3(3);
  std::vector<float> r2(2), r3(3);
  std::vector<double> d2(2), e2(2), f2(2);
  std::vector<std::complex<double>> z2(2);
  std::vector<std::int32_t> t1(1);
  std::vector<double> u1(1), v1(1);
  std::vector<float> w1(1);
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases{
      {[&] { ReadArrayData("two.dat", {{1, i2}, {1, r2}}); }, "Error in ReadData: multiple arguments in place  1."},
      {[&] { ReadArrayData("two.dat", {{1, i2}, {2, i3}}); }, "Error in ReadArrayData: All arrays must be same size."},
      {[&] { ReadArrayData("two.dat", {{2, i2}}); }, "Error in ReadArrayData: All arrays must be same size."},
      {[&] { ReadArrayData("two.dat", {{1, d2}, {2, e2}, {3, f2}}); },
       "Too many arguments passed to ReadData when compared number of fields in file two.dat"},
      {[&] { ReadArrayData("two.dat", {{1, d2}, {2, z2}}); },  // no word for the imaginary part
       "Too many arguments passed to ReadData when compared number of fields in file two.dat"},
      {[&] { ReadArrayData("short.dat", {{1, i3}, {2, j3}}); },  // a short row among the rows
       "Too many arguments passed to ReadData when compared number of fields in file short.dat"},
      {[&] { ReadArrayData("typed.dat", {{1, t1}, {2, u1}, {3, v1}}); },
       "Error: Number of arguments passed to ReadData does not match that defined in the file typed.dat"},
      {[&] { ReadArrayData("typed.dat", {{1, t1}, {2, w1}}); },
       "Error: Arguments passed to ReadData are of different type than those defined in the file typed.dat."},
      {[&] { ReadArrayData("lower.dat      ", {{1, t1}}); },
       "Error: Arguments passed to ReadData are of different type than those defined in the file lower.dat      ."},
      {[&] { ReadArrayData("two.dat", {{1, d2}}, {.FileType = "TXT2"}); }, "Error: Illegal file type passed to WriteData"},
      {[&] {
         m_iomod::openfl("w.dat", {.Status = "REPLACE", .Position = std::nullopt, .Action = "WRITE",
                                   .errormessage = std::nullopt});
         ReadArrayData("w.dat", {{1, d2}});
       },
       "Error in ReadData. File w.dat is already open for writing."},
  };
  for (const Case& c : cases) {
    datafile_test::new_run();  // each call is the first of a run of its own
    EXPECT_TRUE(stops_printing(c.call, 1, framed({c.message}))) << c.message;
  }
}

TEST_F(ReadArrayDataTest, UnreadablePlainValueStopsInTheFileLayer) {
  write_file("bad.dat", "1\n2\n# note\n3.5\n");
  std::vector<std::int32_t> n(3);
  EXPECT_TRUE(stops_printing([&] { ReadArrayData("bad.dat", {{1, n}}); }, 2, "",
                             "File \"bad.dat\", line 4: cannot read \"3.5\" as a value of type Int\n"));
}

}  // namespace
