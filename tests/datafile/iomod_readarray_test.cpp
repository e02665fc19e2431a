/*
 * ReadArrayData and ReadData are used on the same open files, so they share each file's position,
 * section count and end-of-file state, and each call picks up where the last one stopped. The
 * tests cover rows that end at a new section or at the end of the file, and the Section option
 * that rewinds or goes on. They also cover a comment set passed on every call, and the warning
 * printed when data remains after the arrays are full. After CloseFl, the next read starts again
 * at the top of the file.
 */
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

// Two single lines, a table, then the line after the table, as the pole
// model is read; then the end of the file and a fresh start after closing.
TEST_F(ReadArrayDataTest, AlternatesWithReadDataOnOneFile) {
  fixture("read", "poles.dat");
  double rs = 0, egap = 0, tail = 0;
  std::int32_t npoles = 0;
  // The first line gives rs and egap; the second gives npoles, which sets the size of the arrays
  // below.
  ReadData("poles.dat", {{1, &rs}, {2, &egap}});
  ReadData("poles.dat", {{1, &npoles}});
  ASSERT_EQ(npoles, 3);
  std::vector<double> w(3), g(3), a(3);
  int nread = -1;
  bool eos = false;
  // The three rows exactly fill the arrays, and eos stays false because the rows ended at the
  // array size, not at a new section.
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
  // ReadData takes an int end-of-section flag, where ReadArrayData takes a bool; at the end of the
  // file it is set to 1.
  EXPECT_EQ(eos_line, 1);
  nread = -1;
  ReadArrayData("poles.dat", {{1, w}, {2, g}, {3, a}}, {.EndOfSection = &eos, .NRead = &nread});
  // At the end of the file no row is read: nread keeps -1 and the arrays keep their old values.
  EXPECT_EQ(nread, -1);
  EXPECT_FALSE(eos);
  EXPECT_EQ(w[0], 15.0);

  m_iomod::CloseFl("poles.dat");
  // Closed, so ReadData opens the file again and reads its first line.
  ReadData("poles.dat", {{1, &rs}, {2, &egap}});
  EXPECT_EQ(rs, 2.0);
  EXPECT_EQ(egap, 1.5);
}

TEST_F(ReadArrayDataTest, CustomCommentSetAcrossCalls) {
  fixture("read", "wolmen.inp");
  std::string spectrum, output, third;
  std::int32_t ncols = 0;
  double d1 = 0, d2 = 0, d3 = 0;
  // TextField pads the text with blanks to 300 characters.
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
  // Filled with -1 so that slots with no row stay visible.
  std::vector<std::int32_t> n(5, -1);
  std::vector<double> e(5, -1.0);
  std::vector<std::string> headers(2);
  bool eos = false;
  int nread = 0;
  ReadArrayData("sections.dat", {{1, n}, {2, e}},
                {.headers = m_iomod::TextList{headers, std::nullopt}, .EndOfSection = &eos, .NRead = &nread});
  EXPECT_EQ(nread, 2);
  // The rows ended because section 2 began.
  EXPECT_TRUE(eos);
  EXPECT_EQ(n, (std::vector<std::int32_t>{1, 2, -1, -1, -1}));
  EXPECT_EQ(e, (std::vector<double>{1.0, 2.0, -1.0, -1.0, -1.0}));
  EXPECT_EQ(headers, (std::vector<std::string>{"#H#", "#H# The following data types are written in this section."}));

  // The first line of section 2 was consumed; the "#HD#" row comes next.
  std::vector<double> x(1), y(1);
  std::vector<std::complex<double>> z(1);
  eos = false;
  // The row after the first line of section 2 gives z = 7 + 8i.
  ReadArrayData("sections.dat", {{1, x}, {2, y}, {3, z}}, {.EndOfSection = &eos, .NRead = &nread});
  EXPECT_EQ(nread, 1);
  EXPECT_FALSE(eos);
  EXPECT_EQ(z[0], std::complex<double>(7.0, 8.0));

  std::vector<double> x3(3, -1.0), y3(3, -1.0);
  std::vector<std::complex<double>> z3(3);
  ReadArrayData("sections.dat", {{1, x3}, {2, y3}, {3, z3}}, {.EndOfSection = &eos, .NRead = &nread});
  EXPECT_EQ(nread, 1);
  EXPECT_TRUE(eos);
  // Only one row is left before the end of the file, so eos is set and the other slots keep -1.
  EXPECT_EQ(x3, (std::vector<double>{9.0, -1.0, -1.0}));
}

TEST_F(ReadArrayDataTest, SectionArgumentRewindsOrGoesOn) {
  fixture("read", "sections.dat");
  std::vector<double> x(2), y(2);
  std::vector<std::int32_t> n(2);
  std::vector<double> e(2);
  int nread = 0;
  // Section 2 is sought from the top, and its first two rows give x the values 1.0 and 5.0.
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
  // Section 5 does not exist: nothing is read, nread stays -1, eos stays false, and x is
  // unchanged.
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
  // Only a data row right after the third value brings the warning; a comment, a section marker or
  // the end of the file do not.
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
    // With AllowPartial false, a leftover data row prints the warning, yet the three values are
    // kept and the run goes on.
    ReadArrayData("rows.dat", {{1, v}}, {.NRead = &nread, .AllowPartial = false});
    EXPECT_EQ(nread, 3);
    EXPECT_EQ(v, (std::vector<double>{1, 2, 3}));
    const std::string stars(84, '*');
    EXPECT_EQ(out.text(), c.warned ? "\n" + stars + "\n" + stars +
                                         "\n Error: Arrays passed to ReadArrayData are not long enough to hold\n"
                                         " the data defined in section 1 of rows.dat\n"
                                   : "");
    // Closes the file and clears the error module's state, so the next case reads the rewritten
    // file from its top.
    m_iomod::CloseFl("rows.dat");
    m_errormod::reset_module_state();
  }
}

}  // namespace
