// The readers' line and word limits: a longer line or word is cut as read,
// but a cut that would alter a value or the rows is refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/onebased.h"
#include "datafile/array2.h"
#include "datafile/iomod_read2d.h"
#include "datafile/iomod_readarray.h"
#include "datafile/iomod_readdata.h"
#include "datafile/iomod_scan.h"
#include "tests/datafile/test_support.h"

namespace {

using datafile_test::framed;
using datafile_test::stops_printing;
using testing_support::write_file;

class LimitsTest : public datafile_test::FileTest {};

std::string blanks(std::size_t n) { return std::string(n, ' '); }

// Builds the refusal for a line whose cut falls inside a value being read. line is 1-based in
// t.dat, and limit is the number of characters read.
std::string cut_value(int line, int limit) {
  return "Error: Line " + std::to_string(line) + " of file t.dat is longer than the " + std::to_string(limit) +
         " characters read of a line, and a value is cut there.";
}
// Builds the refusal for a line where a value to be read starts only past the limit, so the cut
// holds blanks alone.
std::string beyond(int line, int limit) {
  return "Error: Line " + std::to_string(line) + " of file t.dat is longer than the " + std::to_string(limit) +
         " characters read of a line, and what it holds lies beyond them.";
}
// The word limit is fixed at 80 characters, so only the line number varies.
std::string long_word(int line) {
  return "Error: Line " + std::to_string(line) + " of file t.dat holds a value longer than the 80 characters read of a word.";
}

// The reads of the cases, each returning what it read as text.
std::string two_doubles() {
  // Starting at -1 shows whether a value was assigned.
  double a = -1, b = -1;
  m_iomod::ReadData("t.dat", {{1, &a}, {2, &b}});
  return std::to_string(a) + " " + std::to_string(b);
}
std::string three_doubles() {
  double a = -1, b = -1, c = -1;
  m_iomod::ReadData("t.dat", {{1, &a}, {2, &b}, {3, &c}});
  return std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c);
}
std::string one_text(int width) {
  std::string s;
  // Width 5 keeps the first five characters of a longer word. Width -1, per the "kept whole" case,
  // keeps the whole word, so 90 characters are refused.
  m_iomod::ReadData("t.dat", {{1, m_iomod::TextField(&s, width)}});
  return s;
}
std::string two_columns() {
  core::Array1<double> x(2), y(2);
  // Two rows fill x(1), y(1) and then x(2), y(2).
  m_iomod::ReadArrayData("t.dat", {{1, x}, {2, y}});
  return std::to_string(x(1)) + " " + std::to_string(y(1)) + " " + std::to_string(x(2)) + " " +
         std::to_string(y(2));
}
std::string count_lines() {
  // numberoflines works on an open file, so the file is opened for reading first.
  m_iomod::openfl("t.dat", {.Status = "OLD", .Action = "READ"});
  return std::to_string(m_iomod::numberoflines("t.dat"));
}
std::string real_rows() {
  datafile::Array2<float> a(1, 2);
  std::int32_t nrows = 0, ncols = 0;
  m_iomod::readreal2d("t.dat", a, nrows, ncols);
  return std::to_string(a(1, 1)) + " " + std::to_string(a(1, 2));
}
std::string section_two() {
  m_iomod::openfl("t.dat", {.Status = "OLD", .Action = "READ"});
  // A result of "2" means section 2 was reached.
  m_iomod::ReadToSection("t.dat", 2);
  return std::to_string(datafile_test::nsections("t.dat"));
}

TEST_F(LimitsTest, ACutNeverAltersAValueOrTheRows) {
  struct Case {
    const char* what;
    std::string file;
    std::function<std::string()> read;
    std::string result;   // what the read gives when it goes on
    std::string refusal;  // the framed line when it is refused
  };
  // This is "0." plus 85 zeros, 87 characters. The added "5" makes an 88-character word. Cut at 80
  // it loses the 5 and would read 0 instead of 5e-86, so it is refused. "1." plus 88 zeros cuts to
  // 1.0 either way and is accepted.
  const std::string zeros = "0." + std::string(85, '0');
  // For blanks(988) + "15.8 1.0 0.25", 15.8 sits at columns 989–992, 1.0 at 994–996 and 0.25 at
  // 998–1001. The 1000 cut leaves "0.2", which harms only three_doubles. For blanks(995) + "2.07
  // 0.0", the second value starts at column 1001, beyond the cut.
  const Case cases[] = {
      // ReadData and its 1000 characters.
      {"values within the limit", blanks(990) + "1 2\n", two_doubles, "1.000000 2.000000", ""},
      {"the cut drops only a value not read", blanks(988) + "15.8 1.0 0.25\n", two_doubles,
       "15.800000 1.000000", ""},
      {"a value read is cut at the limit", blanks(988) + "15.8 1.0 0.25\n", three_doubles, "", cut_value(1, 1000)},
      {"a value read lies beyond the limit", "# c\n" + blanks(995) + "2.07 0.0\n", two_doubles, "",
       beyond(2, 1000)},
      {"a row of blanks up to the limit, values beyond", blanks(1001) + "1 2\n", two_doubles, "", beyond(1, 1000)},
      {"a comment beyond the limit is passed", blanks(1001) + "# note\n3 4\n", two_doubles, "3.000000 4.000000", ""},
      // Words of more than 80 characters.
      {"a long word whose cut reads the same", "1." + std::string(88, '0') + " 2\n", two_doubles,
       "1.000000 2.000000", ""},
      {"a long word whose cut reads otherwise", zeros + "5 2\n", two_doubles, "", long_word(1)},
      {"a long text into a narrow field", std::string(90, 'a') + "\n", [] { return one_text(5); }, "aaaaa", ""},
      {"a long text kept whole", std::string(90, 'a') + "\n", [] { return one_text(-1); }, "", long_word(1)},
      // ReadArrayData, row by row.
      {"rows within the limit", "1 2\n3 4\n", two_columns, "1.000000 2.000000 3.000000 4.000000", ""},
      {"a later row cut in a value", "1 2\n3" + blanks(998) + "45\n", two_columns, "", cut_value(2, 1000)},
      {"a later row beyond the limit", "1 2\n" + blanks(1000) + "3 4\n", two_columns, "", beyond(2, 1000)},
      // The 200 characters of the header scan of numberoflines.
      {"a first row within the scan", "# h\n" + blanks(190) + "1 2\n3 4\n", count_lines, "2", ""},
      {"a first row beyond the scan", "# h\n" + blanks(203) + "1 2\n3 4\n", count_lines, "", beyond(2, 200)},
      // The 40 characters of readreal2d's header scan.
      {"a first real row beyond the scan", blanks(45) + "1 2\n", real_rows, "", beyond(1, 40)},
      // The 1000 characters of ReadToSection: a hidden section line would move every section after it.
      {"a section line beyond the scan", "#SN# 1\n1\n" + blanks(998) + "#SN# 2\n2\n", section_two, "",
       beyond(3, 1000)},
      {"section lines within the scan", "#SN# 1\n1\n" + blanks(990) + "#SN# 2\n2\n", section_two, "2", ""},
  };
  // Each case calls new_run and rewrites t.dat. SCOPED_TRACE tags any failure with the case's
  // description.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    datafile_test::new_run();
    write_file("t.dat", c.file);
    // An empty refusal means the read must go on and return result. Otherwise it must stop with
    // status 1 and print the refusal framed.
    if (c.refusal.empty()) {
      EXPECT_EQ(c.read(), c.result);
    } else {
      EXPECT_TRUE(stops_printing(c.read, 1, framed({c.refusal})));
    }
  }
}

// A huge word that does not read is quoted in part: its first 80 bytes
// (shown printable), then its length.
TEST_F(LimitsTest, ABadWordIsQuotedInPart) {
  struct Case {
    const char* what;
    std::string word;
    std::string shown;
  };
  const Case cases[] = {
      {"letters", std::string(100000, 'x'), std::string(80, 'x') + "... (100000 bytes in all)"},
      {"NUL bytes", std::string(1000, '\0'), [] {
         std::string s;
         for (int i = 0; i < 80; ++i) s += "\\x00";
         return s;
       }() + "... (1000 bytes in all)"},
  };
  // The readdouble2d case also expects this line, framed without its leading blank, before the
  // type complaint.
  const std::string read2d = " Error in Read2D while trying to write to file: t.dat";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // said builds the complaint naming the file, the line and the element type, with the quoted
    // part of the word.
    const auto said = [&](int line, const char* type) {
      return "File \"t.dat\", line " + std::to_string(line) + ": cannot read \"" + c.shown + "\" as a value of type " +
             type + "\n";
    };
    datafile_test::new_run();
    write_file("t.dat", "1 " + c.word + "\n");
    // The reads through ReadData and ReadArrayData stop with status 2, print nothing framed and
    // give the complaint as the third text.
    EXPECT_TRUE(stops_printing(two_doubles, 2, "", said(1, "Double")));
    datafile_test::new_run();
    write_file("t.dat", "1 2\n3 " + c.word + "\n");
    EXPECT_TRUE(stops_printing(two_columns, 2, "", said(2, "Double")));
    datafile_test::new_run();
    write_file("t.dat", "1 " + c.word + "\n");
    EXPECT_TRUE(stops_printing(
        [] {
          datafile::Array2<double> a(1, 2);
          std::int32_t nrows = 0, ncols = 0;
          // readdouble2d stops with status 1 instead, printing its own framed line as well as the
          // complaint.
          m_iomod::readdouble2d("t.dat", a, nrows, ncols);
        },
        1, framed({read2d.substr(1)}), said(1, "Double")));
  }
}

}  // namespace
