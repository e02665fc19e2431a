#include "datafile/iomod_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datafile/iomod_open.h"
#include "tests/datafile/test_support.h"

namespace {

using datafile_test::framed;
using datafile_test::kClosing;
using datafile_test::kOpening;
using datafile_test::nsections;
using datafile_test::stops_printing;
using datafile_test::type_line;
using datafile_test::unit;
using m_iomod::endoffile;
using m_iomod::NextLineIsData;
using m_iomod::numberoflines;
using m_iomod::ReadHeaders;
using m_iomod::ReadToSection;
using testing_support::write_file;

class ScanTest : public datafile_test::FileTest {
 protected:
  // Opens a file for reading as the readers do.
  static void open_read(const std::string& name) { m_iomod::openfl(name, {.Status = "OLD", .Action = "READ"}); }
  static void make(const std::string& name, const std::string& text) {
    write_file(name, text);
    open_read(name);
  }
  // The next word of the current line, with its flags as letters:
  // c comment, r end of record, f end of file.
  struct Got {
    std::string word;
    int nchars;
    std::string flags;
    bool operator==(const Got&) const = default;
  };
  static Got word(const std::string& name, int width = 40, const char* cmt = "#") {
    Got g;
    bool c, r, f;
    m_iomod::readnextword(unit(name), g.word, width, g.nchars, c, r, f, cmt);
    g.flags = std::string(c ? "c" : "") + (r ? "r" : "") + (f ? "f" : "");
    return g;
  }
};

TEST_F(ScanTest, HeaderBlocksOfAWrittenFile) {
  fixture("scan", "sections.dat");
  open_read("sections.dat");
  std::vector<std::string> h(6, "untouched");
  std::string line;

  ReadHeaders("sections.dat", line, 1000, {.headers = m_iomod::TextList{h}});
  EXPECT_EQ(nsections("sections.dat"), 1);
  EXPECT_EQ(type_line("sections.dat"), "Int Complex");
  EXPECT_EQ(h, (std::vector<std::string>{"#H#", "#H# The following data types are written in this section.",
                                         "#H# pole model", "#CL#          n                 re                  im",
                                         "untouched", "untouched"}));
  EXPECT_EQ(line, "         1     0.1000000000E+01     0.2000000000E+01 ");
  // A data row ends the block; the next one is a block of its own.
  ReadHeaders("sections.dat", line, 1000);
  EXPECT_EQ(line, "         2     0.3000000000E+01     0.4000000000E+01 ");
  EXPECT_EQ(nsections("sections.dat"), 1);

  // An indented type line reads like one that is not.
  ReadHeaders("sections.dat", line, 1000);
  EXPECT_EQ(nsections("sections.dat"), 2);
  EXPECT_EQ(type_line("sections.dat"), "Double");
  EXPECT_EQ(line, "S.R%%%%% ");

  // A prefixed row ends the block and keeps its prefix and indentation.
  ReadHeaders("sections.dat", line, 1000, {.headers = m_iomod::TextList{h, 6}});
  EXPECT_EQ(nsections("sections.dat"), 3);
  EXPECT_EQ(type_line("sections.dat"), "Unknown");
  EXPECT_EQ(h[0], "! a co");  // cut to the element width
  EXPECT_EQ(line, "   #HD#          7 ");

  ReadHeaders("sections.dat", line, 1000);
  EXPECT_TRUE(endoffile("sections.dat"));
  EXPECT_EQ(line, "   #HD#          7 ");  // kept at the end of the file
  EXPECT_EQ(nsections("sections.dat"), 3);
}

TEST_F(ScanTest, HeaderBlocksWithoutSectionLines) {
  std::string line;
  // Bare numbers: section 1, no declared types.
  make("bare.dat", "  1.0 2.0\n3.0 4.0\n");
  ReadHeaders("bare.dat", line, 1000);
  EXPECT_EQ(nsections("bare.dat"), 1);
  EXPECT_EQ(type_line("bare.dat"), "Unknown");
  EXPECT_EQ(line, "  1.0 2.0");

  // A type line before any section line is dropped.
  make("early.dat", "#DT# Int\n5\n");
  ReadHeaders("early.dat", line, 1000);
  EXPECT_EQ(nsections("early.dat"), 1);
  EXPECT_EQ(type_line("early.dat"), "Unknown");

  // Comments only: the end of the file, the count unchanged.
  make("notes.dat", "# one\n\n   ! two\nc three\nC four\n");
  line = "before";
  ReadHeaders("notes.dat", line, 1000);
  EXPECT_TRUE(endoffile("notes.dat"));
  EXPECT_EQ(nsections("notes.dat"), 0);
  EXPECT_EQ(line, "C four");

  // Two header slots for five comments; a line longer than the width is cut.
  make("five.dat", "#1\n#2\n#3\n#4\n#5\n123456789\n");
  std::vector<std::string> h(2);
  ReadHeaders("five.dat", line, 4, {.headers = m_iomod::TextList{h}});
  EXPECT_EQ(h, (std::vector<std::string>{"#1", "#2"}));
  EXPECT_EQ(line, "1234");
}

TEST_F(ScanTest, CommentSetDecidesOnlyNonMarkerLines) {
  std::string line;
  make("bang.dat", "! note\n#SN#   Section:    1\n#DT#  Real\n#H# header\n1.5\n");
  ReadHeaders("bang.dat", line, 1000, {.cmtchars = "!"});
  EXPECT_EQ(nsections("bang.dat"), 1);
  EXPECT_EQ(type_line("bang.dat"), "Real");
  EXPECT_EQ(line, "#H# header");  // no "#" in the set: a data row

  make("star.dat", "* star\nx1\n");
  ReadHeaders("star.dat", line, 1000, {.cmtchars = "#!*"});
  EXPECT_EQ(line, "x1");
  ftext::rewind(unit("star.dat"));
  ReadHeaders("star.dat", line, 1000);  // default set: "*" starts a data row
  EXPECT_EQ(line, "* star");
}

TEST_F(ScanTest, PositioningAtASection) {
  fixture("scan", "sections.dat");
  open_read("sections.dat");
  std::string line;
  ReadToSection("sections.dat", 2);
  EXPECT_EQ(nsections("sections.dat"), 2);
  ReadHeaders("sections.dat", line, 1000);
  EXPECT_EQ(line, "S.R%%%%% ");
  EXPECT_EQ(nsections("sections.dat"), 2);

  ReadToSection("sections.dat", 4);
  EXPECT_TRUE(endoffile("sections.dat"));
  EXPECT_EQ(nsections("sections.dat"), 2);
  // Once the end has been met, the look-ahead says no without reading, even
  // after positioning at an earlier section.
  ReadToSection("sections.dat", 1);
  EXPECT_EQ(nsections("sections.dat"), 1);
  EXPECT_FALSE(NextLineIsData("sections.dat"));

  // Section 0: one line read; it is no section line, so the scan stops there.
  make("zero.dat", "x\n#SN#\n1\n");
  ReadToSection("zero.dat", 0);
  EXPECT_EQ(nsections("zero.dat"), 0);
  ReadHeaders("zero.dat", line, 1000);
  EXPECT_EQ(nsections("zero.dat"), 1);
  EXPECT_EQ(line, "1");
}

TEST_F(ScanTest, LookAheadLeavesTheFileWhereItStood) {
  make("peek.dat", "#H# header\n#DF# format\n  2.5\n#HD# 3\n#SN#\nc x\n\n9");
  std::string line;
  struct Step {
    bool default_set;
    bool no_hash_set;
  };
  // Each line in turn: the default set, then a set without "#".
  const Step steps[] = {{false, true}, {false, false}, {true, true}, {true, true},
                        {false, false}, {false, true}, {false, false}, {true, true}};
  for (const Step& s : steps) {
    EXPECT_EQ(NextLineIsData("peek.dat"), s.default_set);
    EXPECT_EQ(NextLineIsData("peek.dat", "!"), s.no_hash_set);
    ASSERT_EQ(ftext::read_line(unit("peek.dat"), line), 0);  // step over it
  }
  // At the end: no, and the file still stands at its end.
  EXPECT_FALSE(NextLineIsData("peek.dat"));
  EXPECT_FALSE(NextLineIsData("peek.dat"));
  EXPECT_EQ(ftext::read_line(unit("peek.dat"), line), ftext::kEnd);
  EXPECT_FALSE(endoffile("peek.dat"));  // the look-ahead changes no registry field
}

TEST_F(ScanTest, CountingLinesFromTheFirstRow) {
  fixture("scan", "counted.dat");
  open_read("counted.dat");
  EXPECT_EQ(numberoflines("counted.dat"), 12);
  EXPECT_EQ(nsections("counted.dat"), 1);
  std::string line;
  ReadHeaders("counted.dat", line, 1000);  // left rewound
  EXPECT_EQ(line, "1");

  // Comment and blank lines after the first row count; an unterminated last
  // line counts too.
  make("mixed.dat", "# top\n1\n\n# mid\n2\n3");
  EXPECT_EQ(numberoflines("mixed.dat"), 5);
  make("empty.dat", "");
  EXPECT_EQ(numberoflines("empty.dat"), 0);
  make("comments.dat", "# a\n! b\n\n");
  EXPECT_EQ(numberoflines("comments.dat"), 0);
  EXPECT_TRUE(endoffile("comments.dat"));
}

TEST_F(ScanTest, WordsOfALine) {
  make("words.dat", "  12.5 3.0\nabcdef\ta #skip this\n1.0 #c 2.0\n x\n\nlast");
  const std::string f = "words.dat";
  EXPECT_EQ(word(f), (Got{"12.5", 4, ""}));
  EXPECT_EQ(word(f), (Got{"3.0", 3, "r"}));
  EXPECT_EQ(word(f, 4), (Got{"abcd", 8, ""}));  // a tab belongs to the word
  EXPECT_EQ(word(f), (Got{"#", 0, "c"}));      // a comment mid-line skips the rest
  EXPECT_EQ(word(f, 40, "!"), (Got{"1.0", 3, ""}));
  EXPECT_EQ(word(f, 40, "!"), (Got{"#c", 2, ""}));  // only the caller's one character marks a comment
  EXPECT_EQ(word(f, 40, "!"), (Got{"2.0", 3, "r"}));
  EXPECT_EQ(word(f), (Got{"x", 1, "r"}));
  EXPECT_EQ(word(f), (Got{"", 0, "r"}));  // an empty line
  EXPECT_EQ(word(f), (Got{"last", 4, "r"}));
  EXPECT_EQ(word(f), (Got{"", 0, "f"}));
}

TEST_F(ScanTest, PrefixOfPrefixedRows) {
  make("hd.dat", "#HD# 1 2\n# note\n12\n1234\n");
  const int u = unit("hd.dat");
  bool c, r, f;
  m_iomod::StripHDLine(u, c, r, f);
  EXPECT_FALSE(c || r || f);
  EXPECT_EQ(word("hd.dat"), (Got{"1", 1, ""}));
  ftext::skip_line(u);
  m_iomod::StripHDLine(u, c, r, f);
  EXPECT_TRUE(c);
  EXPECT_FALSE(r || f);
  ftext::skip_line(u);
  m_iomod::StripHDLine(u, c, r, f);  // fewer than 4 characters
  EXPECT_TRUE(r);
  EXPECT_TRUE(out.text().empty());
  m_iomod::StripHDLine(u, c, r, f);  // neither prefix nor comment: reported, run goes on
  EXPECT_TRUE(r);
  EXPECT_EQ(out.text(), kOpening +
                            " READ ERROR:\n Read error occured while reading from file hd.dat.\n"
                            " This error occured inside the StripHDLine routine.\n" +
                            kClosing);
  ftext::skip_line(u);
  m_iomod::StripHDLine(u, c, r, f);
  EXPECT_TRUE(f);
}

TEST_F(ScanTest, ReadErrorReports) {
  m_iomod::ReadError({.FileName = "poles.dat", .RoutineName = "ReadData", .ErrorCode = 5});
  EXPECT_EQ(out.text(), kOpening +
                            " READ ERROR: 5\n Read error occured while reading from file poles.dat.\n"
                            " This error occured inside the ReadData routine.\n" +
                            kClosing);
  out.clear();
  m_iomod::ReadError({.UnitNumber = 42, .ErrorCode = -3});
  EXPECT_EQ(out.text(), " READ ERROR: -3\n Read error occured while reading from file on unit 42.\n" + kClosing);
  // Report lines are texts of 300 characters: a long name loses the tail.
  out.clear();
  const std::string name(280, 'n');
  m_iomod::ReadError({.FileName = name});
  EXPECT_EQ(out.text(), " READ ERROR:\n Read error occured while reading from file " + name.substr(0, 257) + "\n" + kClosing);
}

TEST_F(ScanTest, ReadFailuresStop) {
  EXPECT_TRUE(stops_printing([] { m_iomod::ReadError({.RoutineName = "x"}); }, 1,
                             framed({"ReadError called without either FileName or UnitNumber present."})));

  // A read on a file opened for writing only fails in the file layer.
  for (const char* routine : {"ReadHeaders", "ReadToSection", "NextLineIsData"}) {
    datafile_test::new_run();
    m_iomod::openfl("  out.dat", {.Action = "WRITE"});
    const std::string r = routine;
    EXPECT_TRUE(stops_printing(
        [&] {
          std::string line;
          if (r == "ReadHeaders") ReadHeaders("  out.dat", line, 1000);
          if (r == "ReadToSection") ReadToSection("  out.dat", 1);
          if (r == "NextLineIsData") NextLineIsData("  out.dat");
        },
        1, framed({"Error ocurred in " + r, "while reading from file out.dat.", "Error:    15"})));
  }
}

}  // namespace
