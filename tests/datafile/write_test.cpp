// The writers against expected files worked out by hand: section blocks,
// header and label lines, data rows in plain text and packed ASCII.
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
using m_iomod::WriteArrayData;
using m_iomod::WriteData;
using WriteTest = datafile_test::FileTest;
using Strings = std::vector<std::string>;
using cfloat = std::complex<float>;
using cdouble = std::complex<double>;

using WriteDataTest = WriteTest;
using WriteArrayDataTest = WriteTest;
using datafile_test::block;
using datafile_test::expected;
using datafile_test::kTypesLine;

// Three calls into one file. The first opens section 1, the second adds only a row, and the third
// has other types, so it opens section 2 without NewSection.
TEST_F(WriteDataTest, SectionsHeadersLabelsAndRowsAsLaidOut) {
  const Strings h1 = {"A header"};
  const Strings l1 = {"i", "x"};
  WriteData("out.dat", {{1, 5}, {2, 1.5}}, {.headers = h1, .columnlabels = l1, .NewSection = true});
  EXPECT_EQ(nsections("out.dat"), 1);
  // Same types: only the row; headers and labels are not written.
  const Strings no = {"not written"};
  WriteData("out.dat", {{1, -7}, {2, 0.25}}, {.headers = no, .columnlabels = no});
  const Strings h3 = {"second"};
  const Strings l3 = {"n", "re", "im", "r"};
  // The complex value is given two labels, so there are four labels for three values.
  WriteData("out.dat", {{1, 3}, {2, cfloat(1.0f, -2.0f)}, {3, 0.1f}},
            {.headers = h3, .columnlabels = l3, .WriteHD = true});
  EXPECT_EQ(nsections("out.dat"), 2);
  // One word per value, each after a blank, in the order of the column numbers.
  EXPECT_EQ(type_line("out.dat"), " Int Complex Real");
  EXPECT_EQ(closed("out.dat"), expected("writedata_sections.txt"));
  EXPECT_EQ(out.text(), "");
}

// Packed output is asked for first as " pad", with a leading blank and in lower case, then as
// "PAD"; both rows are checked against one expected file.
TEST_F(WriteDataTest, PackedValuesAndTheirLabelFields) {
  const Strings labels = {"a", "b", "c", "d", "e"};
  WriteData("pad.dat", {{1, 76}, {2, 0.5}, {3, cdouble(1.0, -1.0)}, {4, "  word  "}},
            {.columnlabels = labels, .NewSection = true, .FileType = " pad"});
  WriteData("pad.dat", {{1, -5}, {2, 2.0}, {3, cdouble(10.0, 0.0)}, {4, "x"}}, {.WriteHD = true, .FileType = "PAD"});
  EXPECT_EQ(closed("pad.dat"), expected("writedata_pad.txt"));
}

// Both files must match the same expected file. The second WriteData into b.dat has equal types
// and no options, so it only appends its row.
TEST_F(WriteDataTest, ArrayCallAndOneLineCallsGiveTheSameBytes) {
  const Strings h = {"Table"};
  const Strings l = {"i", "x"};
  const std::vector<std::int32_t> i = {1, 2};
  const std::vector<double> x = {0.5, -1.0};
  WriteArrayData("a.dat", {{1, i}, {2, x}}, {.headers = h, .columnlabels = l, .NewSection = true});
  WriteData("b.dat", {{1, 1}, {2, 0.5}}, {.headers = h, .columnlabels = l, .NewSection = true});
  WriteData("b.dat", {{1, 2}, {2, -1.0}});
  EXPECT_EQ(type_line("a.dat"), " Int Double");
  EXPECT_EQ(closed("a.dat"), expected("writearray_table.txt"));
  EXPECT_EQ(closed("b.dat"), expected("writearray_table.txt"));
}

TEST_F(WriteDataTest, RowsWithoutASectionUntilOneIsAsked) {
  WriteData("r.dat", {{1, 1}});
  WriteData("r.dat", {{1, "two"}});  // other types, but there is no section to leave
  EXPECT_EQ(nsections("r.dat"), 0);
  WriteData("r.dat", {{1, 3}}, {.NewSection = true});
  // Integers are right-aligned in ten places and text is written as given, each value followed by
  // a blank. block pads a number below 10 to four places, so section 1 reads "   1".
  EXPECT_EQ(closed("r.dat"), "         1 \ntwo \n" + block(1, "TXT") + kTypesLine + "#DT#  Int\n         3 \n");
}

TEST_F(WriteDataTest, CallsWithoutValues) {
  const Strings h = {"first", "second"};
  // A section without values has no type description and a blank type line.
  WriteData("h.dat", {}, {.headers = h, .NewSection = true});
  EXPECT_EQ(type_line("h.dat"), "");
  // This Int row after a valueless section still opens section 2, since the stored type line is
  // blank.
  WriteData("h.dat", {{1, 1}});
  // Headers alone: no block, and the type line becomes blank, so equal types
  // then start a new section.
  WriteData("h.dat", {}, {.headers = h});
  WriteData("h.dat", {{1, 2}});
  EXPECT_EQ(nsections("h.dat"), 3);
  EXPECT_EQ(closed("h.dat"), block(1, "TXT") + "#H# first\n#H# second\n" + block(2, "TXT") + kTypesLine +
                                 "#DT#  Int\n         1 \n#H# first\n#H# second\n" + block(3, "TXT") + kTypesLine +
                                 "#DT#  Int\n         2 \n");
}

// Unlike WriteData, a valueless WriteArrayData call writes an empty "#DT# " line, and the next Int
// call then opens section 2.
TEST_F(WriteArrayDataTest, CallsWithoutArraysAndEmptyArrays) {
  const Strings h = {"note"};
  const std::vector<std::int32_t> none;
  const std::vector<std::int32_t> one = {4};
  WriteArrayData("w.dat", {}, {.NewSection = true});  // the type description stands, empty
  WriteArrayData("w.dat", {{1, one}});
  // Headers alone leave the type line, so equal types continue the section.
  WriteArrayData("w.dat", {}, {.headers = h});
  EXPECT_EQ(type_line("w.dat"), " Int");
  // This call continues section 2, so the header note sits between its two rows.
  WriteArrayData("w.dat", {{1, one}});
  const Strings l = {"label"};
  WriteArrayData("w.dat", {{1, none}}, {.columnlabels = l, .NewSection = true});  // no rows, no label line
  EXPECT_EQ(closed("w.dat"), block(1, "TXT") + kTypesLine + "#DT# \n" + block(2, "TXT") + kTypesLine +
                                 "#DT#  Int\n         4 \n#H# note\n         4 \n" + block(3, "TXT") + kTypesLine +
                                 "#DT#  Int\n");
}

// Blank, empty and NUL-led headers write no line. Line breaks and carriage returns inside headers,
// labels and text values become blanks, and trailing blanks are cut, so "#SN#" never starts a line
// of its own.
TEST_F(WriteDataTest, HeaderLabelAndTextValuesStayOnTheirLine) {
  const Strings h = {"  two  ", "   ", std::string("\0x", 2), "", "x\n#SN# forged\r"};
  const Strings l = {"a\nb", "c"};
  WriteData("t.dat", {{1, 1}, {2, "v\n#SN#\r"}}, {.headers = h, .columnlabels = l, .NewSection = true});
  EXPECT_EQ(closed("t.dat"), block(1, "TXT") + kTypesLine + "#DT#  Int String\n#H#   two\n#H# x #SN# forged\n" +
                                 "#CL#   a b      c \n         1 v #SN# \n");
}

// The 100-character value is cut to 80. The indented value is 85 characters long, so it warns too,
// and it is written as its 75 letters without the leading blanks. Each text value loses its outer
// blanks, so "   " leaves only its separating blank.
TEST_F(WriteDataTest, TextValues) {
  const std::string longer(100, 'a');
  const std::string indented = std::string(10, ' ') + std::string(75, 'b');
  WriteData("s.dat", {{1, longer}, {2, indented}, {3, " two words "}, {4, "   "}, {5, 7}});
  const std::string warning = "Warning: String argument is too long in WriteData. Will be truncated.";
  // Both warning lines follow two lines of 84 asterisks.
  EXPECT_EQ(out.text(), "\n" + std::string(84, '*') + "\n" + std::string(84, '*') + "\n " + warning + "\n " +
                            warning + "\n");
  EXPECT_EQ(closed("s.dat"), std::string(80, 'a') + " " + std::string(75, 'b') + " two words  " + std::string(9, ' ') +
                                 "7 \n");
}

// Each element over 80 characters warns once (here the 81- and 90-character ones), and every
// element becomes its own row, cut to 80.
TEST_F(WriteArrayDataTest, TextColumnsWarnPerElement) {
  const Strings s = {std::string(81, 'a'), "b", std::string(90, 'c')};
  WriteArrayData("s.dat", {{1, s}});
  EXPECT_EQ(out.text(), "\n" + std::string(84, '*') + "\n" + std::string(84, '*') + "\n" +
                            " Warning: String argument is too long in WriteArrayData. Will be truncated.\n" +
                            " Warning: String argument is too long in WriteArrayData. Will be truncated.\n");
  EXPECT_EQ(closed("s.dat"), std::string(80, 'a') + " \nb \n" + std::string(80, 'c') + " \n");
}

}  // namespace
