#include "datafile/m_iofiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/scratch.h"
#include "tests/datafile/test_support.h"

namespace {

using datafile_test::framed;
using datafile_test::kClosing;
using datafile_test::kOpening;
using datafile_test::stops_printing;
using datafile_test::type_line;
using datafile_test::unit;
using namespace m_iofiles;

using RegistryTest = datafile_test::CoreTest;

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
  for (const auto& c : cases) EXPECT_EQ(indexiofile(c.name), c.index) << '"' << c.name << '"';
  // A second registration, under a name that matches, changes nothing.
  setiofileinfo("Spectrum.dat", {.UnitNumber = 9});
  EXPECT_FALSE(addiofile("Spectrum.dat  "));
  EXPECT_EQ(NFiles(), 1);
  EXPECT_EQ(unit("Spectrum.dat"), 9);
  // Names are kept whole, however long.
  const std::string long_name = std::string(400, 'n') + ".dat";
  ASSERT_TRUE(addiofile(long_name));
  EXPECT_EQ(indexiofile(long_name), 2);
  EXPECT_EQ(indexiofile(std::string(400, 'n')), 0);
}

TEST_F(RegistryTest, RemovingAFileKeepsTheOthersWhole) {
  for (const char* n : {"a.dat", "b.dat", "c.dat"}) ASSERT_TRUE(addiofile(n));
  setiofileinfo("b.dat", {.UnitNumber = 8, .DataTypeLine = "Int", .IsOpen = true, .NSections = 2});
  setiofileinfo("c.dat", {.UnitNumber = 9, .FileAction = "read"});
  setioerrorinfo("c.dat", "ArrayTooLarge", {.IsSet = true});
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
  for (const std::string all : {"ALL", "all", "  All  "}) {
    ASSERT_TRUE(addiofile("x.dat"));
    ASSERT_TRUE(addiofile("y.dat"));
    EXPECT_TRUE(deleteiofile(all)) << all;
    EXPECT_EQ(NFiles(), 0) << all;
  }
  ASSERT_TRUE(addiofile("allspectra.dat"));
  ASSERT_TRUE(addiofile("y.dat"));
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
  EXPECT_FALSE(writingnewsection("s.dat", "  Int"));  // no section yet
  EXPECT_TRUE(readingnewsection("s.dat", -1));
  setiofileinfo("s.dat", {.DataTypeLine = "  Int Real", .NSections = 1});
  const struct {
    std::string line;
    bool fresh;
  } cases[] = {{"  Int Real", false}, {"  Int Real    ", false}, {"    ", false}, {"", false},
               {"Int Real", true},    {"  int real", true},       {"  Int", true}};
  for (const auto& c : cases) EXPECT_EQ(writingnewsection("s.dat", c.line), c.fresh) << '"' << c.line << '"';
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
  GetFileStackInfo(n, core::Span1<std::string>(names), core::Span1<int>(unit));
  EXPECT_EQ(n, 2);
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "spare"}));
  EXPECT_EQ(unit, (std::vector<int>{7, 8}));
  n = 0;
  GetFileStackInfo(n);
  EXPECT_EQ(n, 2);
}

TEST_F(RegistryTest, ErrorRecordsOfANewFile) {
  ASSERT_TRUE(addiofile("e.dat "));
  EXPECT_EQ(indexioerror("e.dat", "ArrayTooSmall"), 1);
  EXPECT_EQ(indexioerror("e.dat", "ArrayTooLarge  "), 2);
  EXPECT_EQ(indexioerror("e.dat", "arraytoosmall"), 0);
  std::vector<std::string> msg(2, "spare");
  std::string action;
  bool set = true;
  int n = 0;
  getioerrorinfo("e.dat", "ArrayTooSmall",
                 {.message = core::Span1<std::string>(msg), .ErrorAction = &action, .IsSet = &set, .NMessages = &n});
  // The name goes into the message as it was registered, blanks and all.
  EXPECT_EQ(msg, (std::vector<std::string>{"Array too small to hold data in file e.dat .", "spare"}));
  EXPECT_EQ(action, "WARN");
  EXPECT_FALSE(set);
  EXPECT_EQ(n, 1);

  setioerrorinfo("e.dat", "ArrayTooSmall", {.IsSet = true});
  getioerrorinfo("e.dat", "ArrayTooSmall",
                 {.message = core::Span1<std::string>(msg), .ErrorAction = &action, .IsSet = &set, .NMessages = &n});
  EXPECT_EQ(msg[0], "Array too small to hold data in file e.dat .");
  EXPECT_EQ(action, "WARN");
  EXPECT_TRUE(set);
  EXPECT_EQ(n, 1);

  // New lines replace the present ones; the action is kept as given, to 10 characters.
  const std::vector<std::string> lines = {"Only 3 rows", "of 5 were read"};
  setioerrorinfo("e.dat", "ArrayTooSmall", {.message = lines, .ErrorAction = " stop now please"});
  msg.assign(3, "spare");
  getioerrorinfo("e.dat", "ArrayTooSmall",
                 {.message = core::Span1<std::string>(msg), .ErrorAction = &action, .NMessages = &n});
  EXPECT_EQ(msg, (std::vector<std::string>{"Only 3 rows", "of 5 were read", "spare"}));
  EXPECT_EQ(action, " stop now ");
  EXPECT_EQ(n, 2);
}

TEST_F(RegistryTest, DumpsMatchTheExpectedText) {
  printfilestackinfo();
  EXPECT_EQ(out.text(), " Number of files:            0\n");
  out.clear();
  ASSERT_TRUE(addiofile("data.txt"));
  setiofileinfo("data.txt", {.UnitNumber = 7, .DataTypeLine = "  Int Real", .IFormat = "(I5)",
                             .ExistedOnOpen = true, .IsOpen = true, .FileAction = " write", .NSections = 1});
  setiofileinfo("data.txt", {.NSections = 2});
  ASSERT_TRUE(addiofile("  spaced name.dat   "));
  setiofileinfo("  spaced name.dat", {.UnitNumber = 8, .FileFormat = "pad", .IsOpen = true, .FileAction = "READ",
                                      .EOFReached = true});
  printfilestackinfo();
  EXPECT_EQ(out.text(), testing_support::read_file(testing_support::fixtures_dir() + "/registry/registry_dump.txt"));
}

TEST_F(RegistryTest, UnregisteredNamesStop) {
  const struct {
    void (*call)();
    std::string text;
  } cases[] = {
      {[] { GetIOFileInfo(" gone.dat ", {}); },
       kOpening + " Error in function: GetIOFileInfo\n File:  gone.dat  does not exist.\n" + kClosing},
      {[] { setiofileinfo("gone.dat", {.IsOpen = true}); },
       kOpening + " Error in function: SetIOFileOptions\n File: gone.dat does not exist.\n" + kClosing},
      {[] { readingnewsection("gone.dat", 1); },
       kOpening + " Error in function IsNewSection. File: gone.dat does not exist.\n" + kClosing},
      {[] { writingnewsection("gone.dat", "Int"); },
       kOpening + " Error in function IsNewSection. File: gone.dat does not exist.\n" + kClosing},
      {[] { getioerrorinfo("gone.dat", "ArrayTooSmall", {}); },
       kOpening + " ERROR: IOFile does not exist for file gone.dat.\n" + kClosing},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(stops_printing(c.call, 1, c.text));
    datafile_test::new_run();
  }
}

TEST_F(RegistryTest, OutsideTheTableStops) {
  EXPECT_TRUE(stops_printing(
      [] {
        for (int i = 1; i <= kMaxFiles; ++i) addiofile("f" + std::to_string(i));
        addiofile("one-too-many.dat");
      },
      1,
      framed({"Error in function: addiofile",
              "File: one-too-many.dat cannot be registered: 100 data files are registered already."})));
  datafile_test::new_run();

  ASSERT_TRUE(addiofile("f.dat"));
  // Each stop below is the first block of a run of its own.
  const auto fails = [](auto call, const std::vector<std::string>& lines) {
    m_errormod::reset_module_state();
    EXPECT_TRUE(stops_printing(call, 1, framed(lines))) << lines.back();
  };
  fails([] { setiofileinfo("f.dat", {.NSections = kMaxSections + 1}); },
        {"Error in function: SetIOFileOptions", "File: f.dat section 1001 is outside 0 to 1000."});
  fails([] { filestack(2); }, {"Registry position 2 is outside the 1 registered data files."});
  std::vector<int> small(0);
  fails(
      [&] {
        int n;
        GetFileStackInfo(n, std::nullopt, core::Span1<int>(small));
      },
      {"Array to hold unit numbers passed to GetFileStackInfo is not large enough."});
  std::vector<std::string> no_names(0);
  fails(
      [&] {
        int n;
        GetFileStackInfo(n, core::Span1<std::string>(no_names));
      },
      {"Array to hold file names passed to GetFileStackInfo is not large enough."});
  fails([] { setioerrorinfo("f.dat", "Missing", {.IsSet = true}); },
        {"Error in function: setioerrorinfo", "File f.dat has no error record named Missing."});
  const std::vector<std::string> six(6, "line");
  fails([&] { setioerrorinfo("f.dat", "ArrayTooSmall", {.message = six}); },
        {"Error record ArrayTooSmall of file f.dat holds at most 5 message lines; 6 were given."});
  std::vector<std::string> none;
  fails([&] { getioerrorinfo("f.dat", "ArrayTooSmall", {.message = core::Span1<std::string>(none)}); },
        {"Array to hold the messages of ArrayTooSmall for file f.dat is not large enough."});
  // None of the refused calls changed the record.
  EXPECT_EQ(NFiles(), 1);
  EXPECT_EQ(filestack(1).NSections, 0);
}

}  // namespace
