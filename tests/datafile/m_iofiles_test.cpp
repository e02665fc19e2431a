/*
 * Exercises a module-level registry of data files kept in a 1-based stack of records, each found
 * by name. `addiofile` pushes a record with fixed defaults, `indexiofile` maps a name to its
 * position (0 when absent) and `deleteiofile` removes one record or, given the word ALL, every
 * record. `setiofileinfo` and `GetIOFileInfo` write and read chosen fields through designated
 * initializers, so only the named fields are touched. The section checks compare a new type line
 * or section number against what `setiofileinfo` has stored.
 */
#include "datafile/m_iofiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/scratch.h"
#include "tests/datafile/test_support.h"

namespace {

using datafile_test::type_line;
using datafile_test::unit;
using namespace m_iofiles;

using RegistryTest = datafile_test::CoreTest;

// A new record has all `kMaxSections` type-line slots set to "Unknown", from slot 1 to the last
// one.
TEST_F(RegistryTest, NewRecordHasTheDefaults) {
  ASSERT_TRUE(addiofile("poles.dat"));
  const IOFile& f = filestack(1);
  EXPECT_EQ(f.FileName, "poles.dat");
  EXPECT_TRUE(f.Initialized);
  EXPECT_FALSE(f.ExistedOnOpen);
  EXPECT_FALSE(f.EOFReached);
  EXPECT_EQ(f.NSections, 0);
  EXPECT_EQ(f.TotalLines, 0);
  EXPECT_EQ(f.DataTypeLine(1), "Unknown");
  EXPECT_EQ(f.DataTypeLine(kMaxSections), "Unknown");
  EXPECT_EQ(f.NLines(kMaxSections), 0);
  EXPECT_EQ(f.IFormat, "(I10)");
  EXPECT_EQ(f.DCFormat, "(1E20.10,1X,1E20.10)");
  EXPECT_EQ(f.SFormat, "(A)");
  EXPECT_EQ(f.FileFormat, "TXT");
}

TEST_F(RegistryTest, NamesMatchWithTrailingBlanksIgnoredOnly) {
  ASSERT_TRUE(addiofile("Spectrum.dat"));
  const struct {
    std::string name;
    int index;
  } cases[] = {{"Spectrum.dat", 1}, {"Spectrum.dat   ", 1}, {" Spectrum.dat", 0}, {"spectrum.dat", 0}, {"Spectrum", 0}};
  // An index of 0 means no match: a leading blank, a change of case or a shorter prefix each make
  // a different name, and only trailing blanks are ignored.
  for (const auto& c : cases) EXPECT_EQ(indexiofile(c.name), c.index) << '"' << c.name << '"';
  // A second registration, under a name that matches, changes nothing.
  setiofileinfo("Spectrum.dat", {.UnitNumber = 9});
  // The name with trailing blanks matches the existing record, so the add fails and the unit
  // number set just before is kept.
  EXPECT_FALSE(addiofile("Spectrum.dat  "));
  EXPECT_EQ(NFiles(), 1);
  EXPECT_EQ(unit("Spectrum.dat"), 9);
  // Names are kept whole, however long.
  const std::string long_name = std::string(400, 'n') + ".dat";
  ASSERT_TRUE(addiofile(long_name));
  EXPECT_EQ(indexiofile(long_name), 2);
  // The 404-character name and its 400-character prefix are told apart.
  EXPECT_EQ(indexiofile(std::string(400, 'n')), 0);
}

TEST_F(RegistryTest, RemovingAFileKeepsTheOthersWhole) {
  for (const char* n : {"a.dat", "b.dat", "c.dat"}) ASSERT_TRUE(addiofile(n));
  // `NSections` is 2 here, so the type line is stored in slot 2, the slot read back further down.
  setiofileinfo("b.dat", {.UnitNumber = 8, .DataTypeLine = "Int", .IsOpen = true, .NSections = 2});
  setiofileinfo("c.dat", {.UnitNumber = 9, .FileAction = "read"});
  setioerrorinfo("c.dat", "ArrayTooLarge", {.IsSet = true});
  // Trailing blanks still match "a.dat"; the records after it each move down one position, with
  // their fields, error entries and open flag carried along.
  EXPECT_TRUE(deleteiofile("a.dat  "));
  ASSERT_EQ(NFiles(), 2);
  EXPECT_EQ(indexiofile("b.dat"), 1);
  EXPECT_EQ(indexiofile("c.dat"), 2);
  const IOFile& b = filestack(1);
  EXPECT_EQ(b.UnitNumber, 8);
  EXPECT_EQ(b.NSections, 2);
  EXPECT_EQ(b.DataTypeLine(2), "Int");
  EXPECT_TRUE(b.IsOpen);
  const IOFile& c = filestack(2);
  EXPECT_EQ(c.UnitNumber, 9);
  // The open word is stored upper-cased: "read" reads back as "READ".
  EXPECT_EQ(c.FileAction, "READ");
  EXPECT_EQ(c.ioerrors(2).message(1), "Array too large when compared to data in file c.dat.");
  EXPECT_TRUE(c.ioerrors(2).IsSet);
  EXPECT_FALSE(deleteiofile("a.dat"));
  // A removed name registers again with fresh defaults.
  EXPECT_FALSE(addiofile("b.dat "));
  ASSERT_TRUE(deleteiofile("b.dat"));
  ASSERT_TRUE(addiofile("b.dat"));
  EXPECT_EQ(filestack(2).NSections, 0);
  EXPECT_EQ(filestack(2).DataTypeLine(2), "Unknown");
}

TEST_F(RegistryTest, DeleteAllEmptiesTheRegistry) {
  // The clear-all word matches in any case and with blanks around it; each pass registers two
  // files again, so each delete has something to empty.
  for (const std::string all : {"ALL", "all", "  All  "}) {
    ASSERT_TRUE(addiofile("x.dat"));
    ASSERT_TRUE(addiofile("y.dat"));
    EXPECT_TRUE(deleteiofile(all)) << all;
    EXPECT_EQ(NFiles(), 0) << all;
  }
  ASSERT_TRUE(addiofile("allspectra.dat"));
  ASSERT_TRUE(addiofile("y.dat"));
  // A name that only begins with "all" is not the clear-all word; an unregistered name removes
  // nothing and answers false.
  EXPECT_FALSE(deleteiofile("allpoles.dat"));
  EXPECT_TRUE(deleteiofile("allspectra.dat"));
  EXPECT_EQ(NFiles(), 1);
  EXPECT_EQ(indexiofile("y.dat"), 1);
}

TEST_F(RegistryTest, SetAndGetFileInfo) {
  ASSERT_TRUE(addiofile("f.dat"));
  // No section yet: the type line has nowhere to go.
  setiofileinfo("f.dat", {.DataTypeLine = "Real"});
  EXPECT_EQ(filestack(1).DataTypeLine(1), "Unknown");
  EXPECT_EQ(type_line("f.dat"), "Unknown");
  // The section count is stored first, so the line lands in its slot.
  setiofileinfo("f.dat", {.DataTypeLine = "  Int Real", .NSections = 3});
  EXPECT_EQ(filestack(1).DataTypeLine(3), "  Int Real");
  EXPECT_EQ(filestack(1).DataTypeLine(2), "Unknown");
  EXPECT_EQ(type_line("f.dat"), "  Int Real");
  // `IFormat` keeps its blanks as given, while `FileFormat` and `FileAction` are trimmed and
  // upper-cased, and "readwrite-and-more" is cut to "READWRITE".
  setiofileinfo("f.dat", {.IFormat = " (I5) ", .FileFormat = "  pad ", .ExistedOnOpen = true,
                          .FileAction = "readwrite-and-more", .EOFReached = true});
  std::string iformat, ffmt, action;
  bool existed = false, eof = false;
  int nsec = 0;
  GetIOFileInfo("f.dat", {.IFormat = &iformat, .FileFormat = &ffmt, .ExistedOnOpen = &existed,
                          .FileAction = &action, .NSections = &nsec, .EOFReached = &eof});
  EXPECT_EQ(iformat, " (I5) ");
  EXPECT_EQ(ffmt, "PAD");
  EXPECT_EQ(action, "READWRITE");
  EXPECT_TRUE(existed);
  EXPECT_TRUE(eof);
  EXPECT_EQ(nsec, 3);
  // A word whose cut ends in inner blanks is stored without them, as the
  // file-type and open words are compared.
  setiofileinfo("f.dat", {.FileFormat = " ab   c", .FileAction = "write    x"});
  GetIOFileInfo("f.dat", {.FileFormat = &ffmt, .FileAction = &action});
  EXPECT_EQ(ffmt, "AB");
  EXPECT_EQ(action, "WRITE");
}

TEST_F(RegistryTest, SectionBoundaries) {
  ASSERT_TRUE(addiofile("s.dat"));
  // With no section stored, no type line counts as starting a new one, while section -1 differs
  // from the stored count of 0 and does.
  EXPECT_FALSE(writingnewsection("s.dat", "  Int"));  // no section yet
  EXPECT_TRUE(readingnewsection("s.dat", -1));
  setiofileinfo("s.dat", {.DataTypeLine = "  Int Real", .NSections = 1});
  const struct {
    std::string line;
    bool fresh;
  } cases[] = {{"  Int Real", false}, {"  Int Real    ", false}, {"    ", false}, {"", false},
               {"Int Real", true},    {"  int real", true},       {"  Int", true}};
  // A line starts a new section only when it differs from the stored type line other than in
  // trailing blanks, so a blank or empty line never does, but dropping the leading blanks,
  // changing the case or cutting a word does.
  for (const auto& c : cases) EXPECT_EQ(writingnewsection("s.dat", c.line), c.fresh) << '"' << c.line << '"';
  // The answer is true when the section passed differs from the stored count: 1 against 1 gives
  // false, 0 against 1 gives true, and after the count becomes 2, 1 gives true.
  EXPECT_FALSE(readingnewsection("s.dat", 1));
  EXPECT_TRUE(readingnewsection("s.dat", 0));
  setiofileinfo("s.dat", {.NSections = 2});
  EXPECT_TRUE(readingnewsection("s.dat", 1));
}

TEST_F(RegistryTest, FileStackInfoFillsOnlyTheRegisteredPositions) {
  ASSERT_TRUE(addiofile("one"));
  ASSERT_TRUE(addiofile("two"));
  setiofileinfo("one", {.UnitNumber = 7});
  setiofileinfo("two", {.UnitNumber = 8});
  std::vector<std::string> names(3, "spare");
  std::vector<int> unit(2, -1);
  int n = 0;
  // Only positions 1 to `NFiles()` are written, so the third name keeps "spare"; the unit vector
  // is sized to exactly two.
  GetFileStackInfo(n, core::Span1<std::string>(names), core::Span1<int>(unit));
  EXPECT_EQ(n, 2);
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "spare"}));
  EXPECT_EQ(unit, (std::vector<int>{7, 8}));
  n = 0;
  // Called with the count alone, only `n` is filled.
  GetFileStackInfo(n);
  EXPECT_EQ(n, 2);
}

}  // namespace
