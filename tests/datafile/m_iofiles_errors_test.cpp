// The file registry: error records, dumps, and the names and places that stop.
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
using datafile_test::unit;
using namespace m_iofiles;

using RegistryTest = datafile_test::CoreTest;

TEST_F(RegistryTest, ErrorRecordsOfANewFile) {
  // The name is registered with its trailing blank, yet later lookups of "e.dat" find it.
  ASSERT_TRUE(addiofile("e.dat "));
  EXPECT_EQ(indexioerror("e.dat", "ArrayTooSmall"), 1);
  EXPECT_EQ(indexioerror("e.dat", "ArrayTooLarge  "), 2);
  // Record names match with trailing blanks ignored but case kept, so the lowercase name gives 0.
  EXPECT_EQ(indexioerror("e.dat", "arraytoosmall"), 0);
  std::vector<std::string> msg(2, "spare");
  std::string action;
  bool set = true;
  int n = 0;
  // Only the fields passed are filled. The one-line message takes msg[0] and leaves msg[1]
  // untouched. A new file's record starts as WARN, unset, with one line.
  getioerrorinfo("e.dat", "ArrayTooSmall",
                 {.message = core::Span1<std::string>(msg), .ErrorAction = &action, .IsSet = &set, .NMessages = &n});
  // The name goes into the message as it was registered, blanks and all.
  EXPECT_EQ(msg, (std::vector<std::string>{"Array too small to hold data in file e.dat .", "spare"}));
  EXPECT_EQ(action, "WARN");
  EXPECT_FALSE(set);
  EXPECT_EQ(n, 1);

  // Passing only IsSet leaves the message and the action as they were.
  setioerrorinfo("e.dat", "ArrayTooSmall", {.IsSet = true});
  getioerrorinfo("e.dat", "ArrayTooSmall",
                 {.message = core::Span1<std::string>(msg), .ErrorAction = &action, .IsSet = &set, .NMessages = &n});
  EXPECT_EQ(msg[0], "Array too small to hold data in file e.dat .");
  EXPECT_EQ(action, "WARN");
  EXPECT_TRUE(set);
  EXPECT_EQ(n, 1);

  // New lines replace the present ones; the action is kept as given, to 10 characters.
  const std::vector<std::string> lines = {"Only 3 rows", "of 5 were read"};
  // The action keeps its leading blank and is cut to 10 characters, giving " stop now ".
  setioerrorinfo("e.dat", "ArrayTooSmall", {.message = lines, .ErrorAction = " stop now please"});
  msg.assign(3, "spare");
  // Two lines are stored, so the third slot keeps "spare" and NMessages becomes 2.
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
  // A later call with only NSections leaves the fields set before unchanged.
  setiofileinfo("data.txt", {.NSections = 2});
  ASSERT_TRUE(addiofile("  spaced name.dat   "));
  // The name is found without its trailing blanks, but its leading blanks are part of it.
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
  // Every unregistered name stops with status 1. Both section calls report as IsNewSection, and
  // GetIOFileInfo quotes the name with its blanks.
  for (const auto& c : cases) {
    EXPECT_TRUE(stops_printing(c.call, 1, c.text));
    datafile_test::new_run();
  }
}

TEST_F(RegistryTest, OutsideTheTableStops) {
  EXPECT_TRUE(stops_printing(
      [] {
        // kMaxFiles registrations fill the table, and the 101st name stops.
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
  // kMaxSections + 1 is 1001 here, one past the 0 to 1000 allowed.
  fails([] { setiofileinfo("f.dat", {.NSections = kMaxSections + 1}); },
        {"Error in function: SetIOFileOptions", "File: f.dat section 1001 is outside 0 to 1000."});
  // Only one file is registered, so position 2 is outside the table.
  fails([] { filestack(2); }, {"Registry position 2 is outside the 1 registered data files."});
  // A zero-length span cannot hold even the one registered unit, and the names check below refuses
  // the same way.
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
  // Six lines exceed the five a record holds.
  fails([&] { setioerrorinfo("f.dat", "ArrayTooSmall", {.message = six}); },
        {"Error record ArrayTooSmall of file f.dat holds at most 5 message lines; 6 were given."});
  std::vector<std::string> none;
  fails([&] { getioerrorinfo("f.dat", "ArrayTooSmall", {.message = core::Span1<std::string>(none)}); },
        {"Array to hold the messages of ArrayTooSmall for file f.dat is not large enough."});
  // None of the refused calls changed the record.
  EXPECT_EQ(NFiles(), 1);
  // The refused calls left the count of files at 1 and NSections at 0.
  EXPECT_EQ(filestack(1).NSections, 0);
}

}  // namespace
