// The writers against expected files worked out by hand: section blocks,
// header and label lines, data rows in plain text and packed ASCII, the
// 2-D array sections, and the refusals.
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

namespace {

using datafile_test::framed;
using datafile_test::kClosing;
using datafile_test::kOpening;
using datafile_test::new_run;
using datafile_test::nsections;
using datafile_test::stops_printing;
using datafile_test::type_line;
using m_iomod::WriteArrayData;
using m_iomod::WriteData;
using testing_support::read_file;
using testing_support::write_file;
using WriteTest = datafile_test::FileTest;
using Strings = std::vector<std::string>;
using cfloat = std::complex<float>;
using cdouble = std::complex<double>;

using WriteDataTest = WriteTest;
using WriteArrayDataTest = WriteTest;
using Write2DTest = WriteTest;
using WriteRefusalTest = WriteTest;

const std::string kTypesLine = "#H# The following data types are written in this section.\n";

std::string block(int n, const std::string& word) {
  std::string s = "#SN#   Section: " + std::string(n < 10 ? "   " : "  ") + std::to_string(n) + "\n";
  return s + "#DF# This section written in " + word + " .\n#H#\n";
}

// A committed expected file.
std::string expected(const std::string& name) { return read_file(datafile_test::fixture_path("written", name)); }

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
  WriteData("out.dat", {{1, 3}, {2, cfloat(1.0f, -2.0f)}, {3, 0.1f}},
            {.headers = h3, .columnlabels = l3, .WriteHD = true});
  EXPECT_EQ(nsections("out.dat"), 2);
  EXPECT_EQ(type_line("out.dat"), " Int Complex Real");
  EXPECT_EQ(closed("out.dat"), expected("writedata_sections.txt"));
  EXPECT_EQ(out.text(), "");
}

TEST_F(WriteDataTest, PackedValuesAndTheirLabelFields) {
  const Strings labels = {"a", "b", "c", "d", "e"};
  WriteData("pad.dat", {{1, 76}, {2, 0.5}, {3, cdouble(1.0, -1.0)}, {4, "  word  "}},
            {.columnlabels = labels, .NewSection = true, .FileType = " pad"});
  WriteData("pad.dat", {{1, -5}, {2, 2.0}, {3, cdouble(10.0, 0.0)}, {4, "x"}}, {.WriteHD = true, .FileType = "PAD"});
  EXPECT_EQ(closed("pad.dat"), expected("writedata_pad.txt"));
}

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
  EXPECT_EQ(closed("r.dat"), "         1 \ntwo \n" + block(1, "TXT") + kTypesLine + "#DT#  Int\n         3 \n");
}

TEST_F(WriteDataTest, CallsWithoutValues) {
  const Strings h = {"first", "second"};
  // A section without values has no type description and a blank type line.
  WriteData("h.dat", {}, {.headers = h, .NewSection = true});
  EXPECT_EQ(type_line("h.dat"), "");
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

TEST_F(WriteArrayDataTest, CallsWithoutArraysAndEmptyArrays) {
  const Strings h = {"note"};
  const std::vector<std::int32_t> none;
  const std::vector<std::int32_t> one = {4};
  WriteArrayData("w.dat", {}, {.NewSection = true});  // the type description stands, empty
  WriteArrayData("w.dat", {{1, one}});
  // Headers alone leave the type line, so equal types continue the section.
  WriteArrayData("w.dat", {}, {.headers = h});
  EXPECT_EQ(type_line("w.dat"), " Int");
  WriteArrayData("w.dat", {{1, one}});
  const Strings l = {"label"};
  WriteArrayData("w.dat", {{1, none}}, {.columnlabels = l, .NewSection = true});  // no rows, no label line
  EXPECT_EQ(closed("w.dat"), block(1, "TXT") + kTypesLine + "#DT# \n" + block(2, "TXT") + kTypesLine +
                                 "#DT#  Int\n         4 \n#H# note\n         4 \n" + block(3, "TXT") + kTypesLine +
                                 "#DT#  Int\n");
}

TEST_F(WriteDataTest, HeaderLabelAndTextValuesStayOnTheirLine) {
  const Strings h = {"  two  ", "   ", std::string("\0x", 2), "", "x\n#SN# forged\r"};
  const Strings l = {"a\nb", "c"};
  WriteData("t.dat", {{1, 1}, {2, "v\n#SN#\r"}}, {.headers = h, .columnlabels = l, .NewSection = true});
  EXPECT_EQ(closed("t.dat"), block(1, "TXT") + kTypesLine + "#DT#  Int String\n#H#   two\n#H# x #SN# forged\n" +
                                 "#CL#   a b      c \n         1 v #SN# \n");
}

TEST_F(WriteDataTest, TextValues) {
  const std::string longer(100, 'a');
  const std::string indented = std::string(10, ' ') + std::string(75, 'b');
  WriteData("s.dat", {{1, longer}, {2, indented}, {3, " two words "}, {4, "   "}, {5, 7}});
  const std::string warning = "Warning: String argument is too long in WriteData. Will be truncated.";
  EXPECT_EQ(out.text(), "\n" + std::string(84, '*') + "\n" + std::string(84, '*') + "\n " + warning + "\n " +
                            warning + "\n");
  EXPECT_EQ(closed("s.dat"), std::string(80, 'a') + " " + std::string(75, 'b') + " two words  " + std::string(9, ' ') +
                                 "7 \n");
}

TEST_F(WriteArrayDataTest, TextColumnsWarnPerElement) {
  const Strings s = {std::string(81, 'a'), "b", std::string(90, 'c')};
  WriteArrayData("s.dat", {{1, s}});
  EXPECT_EQ(out.text(), "\n" + std::string(84, '*') + "\n" + std::string(84, '*') + "\n" +
                            " Warning: String argument is too long in WriteArrayData. Will be truncated.\n" +
                            " Warning: String argument is too long in WriteArrayData. Will be truncated.\n");
  EXPECT_EQ(closed("s.dat"), std::string(80, 'a') + " \nb \n" + std::string(80, 'c') + " \n");
}

// The label line of each call: fields by value type, position and file type,
// and labels running out.
TEST_F(WriteDataTest, LabelFields) {
  struct Case {
    std::vector<m_iomod::WriteValue> values;
    Strings labels;
    const char* type;
    std::string line;
  };
  const std::vector<Case> cases = {
      // complex at position 1: A16 and A21; at position 2: A21 twice
      {{{1, cdouble(1, 2)}, {2, cfloat(1, 2)}}, {"a", "b", "c", "d"}, "TXT",
       "#CL# " + std::string(14, ' ') + "a " + std::string(19, ' ') + "b " + std::string(19, ' ') + "c " +
           std::string(19, ' ') + "d "},
      // two labels for int, complex, double: the complex column gets none
      {{{1, 1}, {2, cfloat(1, 2)}, {3, 1.0}}, {"p", "q"}, "TXT",
       "#CL#     p " + std::string(19, ' ') + "q "},
      // a text at position 1 shorter than 5: the label at its own length
      {{{1, "ab"}, {2, 1}}, {"long", "n"}, "TXT", "#CL# long " + std::string(9, ' ') + "n "},
      // a label longer than its field keeps its leftmost characters
      {{{1, 1.0f}}, {"a_label_longer_than_16"}, "PAD", "#CL# a_label_l"},
  };
  int k = 0;
  for (const Case& c : cases) {
    const std::string name = "l" + std::to_string(++k) + ".dat";
    WriteData(name, std::span<const m_iomod::WriteValue>(c.values),
              {.columnlabels = c.labels, .NewSection = true, .FileType = c.type});
    const std::string text = closed(name);
    const std::size_t cl = text.find("#CL#");
    ASSERT_NE(cl, std::string::npos) << name;
    EXPECT_EQ(text.substr(cl, text.find('\n', cl) - cl), c.line) << name;
  }
  // No label column: no label line.
  const Strings labels = {"a"};
  WriteData("none.dat", {}, {.columnlabels = labels, .NewSection = true});
  const Strings empty;
  WriteData("none.dat", {{1, 1}}, {.columnlabels = empty, .NewSection = true});
  EXPECT_EQ(closed("none.dat").find("#CL#"), std::string::npos);
}

TEST_F(WriteDataTest, FileTypeWords) {
  WriteData("a.dat", {{1, 1}}, {.NewSection = true, .FileType = "TXT and more"});
  WriteData("b.dat", {{1, 1}}, {.NewSection = true, .FileType = "  Pad"});
  EXPECT_EQ(closed("a.dat"), block(1, "TXT") + kTypesLine + "#DT#  Int\n         1 \n");
  EXPECT_EQ(closed("b.dat"), block(1, "PAD") + kTypesLine + "#DT#  Int\n+1 \n");
}

TEST_F(WriteDataTest, AnExistingFileIsReplacedOnFirstUse) {
  write_file("old.dat", std::string(500, 'x') + "\n#SN#   Section:    1\n");
  WriteData("old.dat", {{1, 1}});
  EXPECT_EQ(closed("old.dat"), "         1 \n");
  // Closed, the next call replaces it again.
  WriteData("old.dat", {{1, 2}});
  EXPECT_EQ(closed("old.dat"), "         2 \n");
}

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

  datafile::Array2<cdouble> x(1, 1, cdouble(2.0, -1.0));
  m_iomod::WriteDComplex2D("m.dat", x, {.FileType = "PAD"});
  datafile::Array2<float> r(1, 1, 0.1f);
  m_iomod::WriteReal2D("m.dat", r);

  EXPECT_EQ(nsections("m.dat"), 6);
  EXPECT_EQ(type_line("m.dat"), "Unknown");  // no type line is recorded for the array's section
  EXPECT_EQ(closed("m.dat"), expected("write2d_sections.txt"));
}

TEST_F(Write2DTest, EmptyExtentsLargeSizesAndAnOldFile) {
  write_file("e.dat", std::string(2000, '@') + "\n");
  m_iomod::WriteInt2D("e.dat", datafile::Array2<std::int32_t>(0, 3));
  m_iomod::WriteInt2D("e.dat", datafile::Array2<std::int32_t>(2, 0), {.WriteHD = true});
  m_iomod::WriteInt2D("e.dat", datafile::Array2<std::int32_t>(10000, 0));
  const std::string text = closed("e.dat");
  EXPECT_EQ(text.find('@'), std::string::npos);
  EXPECT_EQ(text.substr(0, 21), "#SN#   Section:    1\n");
  EXPECT_NE(text.find("#DT# 2D integer array with sizes    0   3\n#H# File"), std::string::npos);
  EXPECT_NE(text.find(".\n#HD# \n#HD# \n#SN#   Section:    3\n"), std::string::npos);
  EXPECT_NE(text.find("#DT# 2D integer array with sizes ****   0\n"), std::string::npos);
  EXPECT_EQ(text.size() - text.rfind("#H#                                     .\n"), 42u + 10000u);
}

TEST_F(Write2DTest, WriteDataAfterAnArraySectionStartsItsOwn) {
  m_iomod::writedouble2d("mix.dat", datafile::Array2<double>(1, 1, 1.0));
  WriteData("mix.dat", {{1, 2.0}});
  EXPECT_EQ(nsections("mix.dat"), 2);
  const std::string text = closed("mix.dat");
  EXPECT_NE(text.find("    0.1000000000E+01\n" + block(2, "TXT") + kTypesLine + "#DT#  Double\n    0.2000000000E+01 \n"),
            std::string::npos);
}

// ---------------------------------------------------------------- refusals

TEST_F(WriteRefusalTest, ChecksComeBeforeTheFirstLine) {
  const std::vector<std::int32_t> two = {1, 2};
  const std::vector<double> one = {1.0};
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[] { WriteData("c.dat", {{1, 1}, {1, 1.0f}}); }, "Error in WriteData multiple arguments in place  1."},
      {[&] { WriteArrayData("c.dat", {{10, two}, {10, one}}); },
       "Error in WriteArrayData: no array at position 1 for file c.dat; the positions must be filled from 1 "
       "without a gap."},
      {[] { WriteData("c.dat", {{1, 1}, {3, 2}}); },
       "Error in WriteData: no value at position 2 for file c.dat; the positions must be filled from 1 without a "
       "gap."},
      {[&] { WriteArrayData("c.dat", {{1, two}, {2, one}}); }, "Error in writearray: All arrays must be same size."},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(stops_printing(c.call, 1, framed({c.message}))) << c.message;
    new_run();  // the stopped run's units closed: anything written is in the file
    // Created or emptied by the open, and nothing written.
    EXPECT_TRUE(std::filesystem::exists("c.dat"));
    EXPECT_EQ(read_file("c.dat"), "");
  }
}

TEST_F(WriteRefusalTest, IllegalFileTypeStopsBeforeTheOpen) {
  const auto refused = [](auto call, const std::string& message) {
    new_run();
    EXPECT_TRUE(stops_printing(call, 1, framed({message})));
    EXPECT_EQ(m_iofiles::NFiles(), 0);
  };
  for (const char* word : {"TEXT", "", "  ", "XYZ", "PAD-"}) {
    SCOPED_TRACE(word);
    refused([&] { WriteData("f.dat", {{1, 1}}, {.FileType = word}); }, "Error: Illegal file type passed to WriteData");
    refused([&] { WriteArrayData("f.dat", {}, {.FileType = word}); }, "Error: Illegal file type passed to WriteData");
    refused([&] { m_iomod::WriteReal2D("f.dat", datafile::Array2<float>(1, 1), {.FileType = word}); },
            "Illegal FileType passed to Write2D.");
    EXPECT_FALSE(std::filesystem::exists("f.dat"));
  }
}

TEST_F(WriteRefusalTest, AFileOpenForReadingIsNotWritten) {
  write_file("in.dat", "5\n");
  std::int32_t v = 0;
  m_iomod::ReadData("in.dat", {{1, &v}});
  ASSERT_EQ(v, 5);
  const std::string refusal = framed({"Error: file in.dat   was already opened for reading.",
                                      "Please use CALL CloseFl('in.dat  ') before writing."});
  // Each refusal is the first block of a run of its own; in.dat stays open for reading.
  const auto refused = [&](auto call) {
    m_errormod::reset_module_state();
    EXPECT_TRUE(stops_printing(call, 1, refusal));
  };
  refused([] { WriteData("in.dat  ", {{1, 1}}); });
  refused([] { WriteArrayData("in.dat  ", {}); });
  refused([] { m_iomod::writedouble2d("in.dat  ", datafile::Array2<double>(1, 1)); });
  new_run();
  EXPECT_EQ(read_file("in.dat"), "5\n");
}

TEST_F(WriteRefusalTest, NoSectionBeyondTheRegistrysTable) {
  EXPECT_TRUE(stops_printing(
      [] {
        for (int k = 1; k <= m_iofiles::kMaxSections; ++k) m_iomod::WriteInt2D("big.dat", {});
        WriteData("big.dat", {{1, 1}}, {.NewSection = true});
      },
      1,
      framed({"Error in WriteData: file big.dat already holds 1000 sections; no further section can be written."})));
  new_run();
  const std::string text = read_file("big.dat");
  EXPECT_NE(text.find("#SN#   Section: 1000\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 42), "#H#                                     .\n");
  EXPECT_TRUE(stops_printing(
      [] {
        for (int k = 1; k <= m_iofiles::kMaxSections; ++k) WriteData("big.dat", {}, {.NewSection = true});
        m_iomod::WriteInt2D("big.dat", {});
      },
      1, framed({"Error in Write2D: file big.dat already holds 1000 sections; no further section can be written."})));
}

}  // namespace
