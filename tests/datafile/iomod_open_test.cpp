/*
 * Checks how openfl gives file names unit numbers and records them in the m_iofiles registry, and
 * how CloseFl frees them one at a time or all at once. Each test starts from the FileTest fixture.
 * The loops that make the run stop call datafile_test::new_run before the next case, so every case
 * starts again with an empty registry. Failed opens are checked through stops_printing: it runs
 * the call, expects the given exit status, and compares the framed output text and the line on
 * standard error. The last test caps the address space, so a file too large for memory is refused
 * the same way on every machine.
 */
#include "datafile/iomod_open.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "datafile/iomod_scan.h"
#include "tests/common/address_space.h"
#include "tests/common/pipe_feed.h"
#include "tests/common/program.h"
#include "tests/common/sanitized.h"
#include "tests/datafile/test_support.h"

namespace {

using datafile_test::framed;
using datafile_test::kClosing;
using datafile_test::kOpening;
using datafile_test::nsections;
using datafile_test::stops_printing;
using datafile_test::unit;
using m_iomod::CloseFl;
using m_iomod::openfl;
using testing_support::read_file;
using testing_support::write_file;

// Adds nothing to FileTest; the subclass only gives these tests their own suite name.
class OpenTest : public datafile_test::FileTest {};

TEST_F(OpenTest, UnitsStartAtSevenAndAreReused) {
  write_file("a.dat", "1\n");
  // a.dat is written first because status OLD fails on a missing file, as
  // MissingOldFileReportsHelpLinesAndStops shows.
  openfl("a.dat", {.Status = "OLD", .Action = "read"});
  // With no options the file is created empty and its recorded action is READWRITE, as checked
  // below.
  openfl("b.dat");
  // Units are given out from 7 upward in the order of opening, so a.dat gets 7 and b.dat gets 8.
  EXPECT_EQ(unit("a.dat"), 7);
  EXPECT_EQ(unit("b.dat"), 8);

  bool existed = false, is_open = false;
  std::string action;
  // Only the fields whose pointers are set get filled; the lowercase "read" given to openfl comes
  // back as "READ".
  m_iofiles::GetIOFileInfo("a.dat", {.ExistedOnOpen = &existed, .IsOpen = &is_open, .FileAction = &action});
  EXPECT_TRUE(existed);
  EXPECT_TRUE(is_open);
  EXPECT_EQ(action, "READ");
  // existed and action are reused from the call above and overwritten; is_open is not asked for
  // this time.
  m_iofiles::GetIOFileInfo("b.dat", {.ExistedOnOpen = &existed, .FileAction = &action});
  EXPECT_FALSE(existed);  // created empty by the default status
  EXPECT_EQ(action, "READWRITE");
  EXPECT_TRUE(std::filesystem::exists("b.dat"));

  CloseFl("a.dat");
  // Closing frees both the unit and the registry entry; indexiofile gives 0 for a name that is not
  // registered.
  EXPECT_FALSE(ftext::unit_in_use(7));
  EXPECT_EQ(m_iofiles::indexiofile("a.dat"), 0);
  // c.dat takes the free unit 7 left by a.dat rather than 9, while b.dat keeps 8.
  openfl("c.dat");
  EXPECT_EQ(unit("c.dat"), 7);
  EXPECT_EQ(unit("b.dat"), 8);
  // Trailing blanks of the name do not count.
  openfl("c.dat   ");
  // The blank-padded name matches the open c.dat, so no third file is registered.
  EXPECT_EQ(m_iofiles::NFiles(), 2);
}

TEST_F(OpenTest, OpenFileKeepsItsPositionAndAction) {
  write_file("keep.dat", "1\n2\n3\n");
  openfl("keep.dat", {.Status = "OLD", .Action = "READ"});
  std::string line;
  // Reads the first data line, "1", and moves the file's position past it.
  m_iomod::ReadHeaders("keep.dat", line, 1000);
  EXPECT_EQ(line, "1");
  // A second open, even one asking to replace the file for writing, leaves
  // the file and its record alone.
  openfl("keep.dat", {.Status = "REPLACE", .Action = "WRITE"});
  std::string action;
  m_iofiles::GetIOFileInfo("keep.dat", {.FileAction = &action});
  // The action recorded by the first open stays READ.
  EXPECT_EQ(action, "READ");
  m_iomod::ReadHeaders("keep.dat", line, 1000);
  // The second open did not rewind the file, so reading goes on with "2".
  EXPECT_EQ(line, "2");
  // REPLACE did not empty the file either.
  EXPECT_EQ(read_file("keep.dat"), "1\n2\n3\n");
}

TEST_F(OpenTest, FileOpenedElsewhereStaysUnregistered) {
  write_file("other.dat", "x\n");
  // open_unit returns 0 when it succeeds; unit 7 now holds the file without any registry entry.
  ASSERT_EQ(ftext::open_unit(7, "other.dat", "OLD", "REWIND", "READ"), 0);
  // openfl finds the name already open on a unit it did not give out, and it registers nothing.
  openfl("other.dat");
  EXPECT_EQ(m_iofiles::NFiles(), 0);
  // Units in use by other code are skipped.
  openfl("mine.dat");
  // Unit 7 is held by other.dat, so the first free unit, 8, is taken.
  EXPECT_EQ(unit("mine.dat"), 8);
}

TEST_F(OpenTest, CloseAllOnlyForTheWordAll) {
  // The word is matched with case ignored and with blanks around it ignored.
  for (const char* all : {"ALL", "all", "  All  "}) {
    openfl("one.dat");
    openfl("two.dat");
    CloseFl(all);
    EXPECT_EQ(m_iofiles::NFiles(), 0) << all;
    EXPECT_FALSE(ftext::unit_in_use(7));
    EXPECT_FALSE(ftext::unit_in_use(8));
  }
  CloseFl("all");  // nothing registered: nothing to do
  EXPECT_EQ(m_iofiles::NFiles(), 0);

  openfl("first.dat");
  // allspectra.dat starts with "all" but is not the word itself, so the call below closes only
  // that one file.
  openfl("allspectra.dat");
  openfl("third.dat");
  CloseFl("allspectra.dat");
  EXPECT_EQ(m_iofiles::NFiles(), 2);
  // The remaining files keep their units; closing one does not renumber the others.
  EXPECT_EQ(unit("first.dat"), 7);
  EXPECT_EQ(unit("third.dat"), 9);
  EXPECT_FALSE(ftext::unit_in_use(8));
  EXPECT_TRUE(ftext::unit_in_use(9));
}

TEST_F(OpenTest, ReopenAfterCloseStartsAfresh) {
  fixture("scan", "sections.dat");
  openfl("sections.dat", {.Status = "OLD", .Action = "READ"});
  std::string line;
  m_iomod::ReadToSection("sections.dat", 9);  // past the last section: end of file
  ASSERT_TRUE(m_iomod::endoffile("sections.dat"));
  // Closing drops the file's end-of-file flag and section count along with its unit.
  CloseFl("sections.dat");

  // A new open reads from the top, and no section marker has been passed yet, so nsections is 0.
  openfl("sections.dat", {.Status = "OLD", .Action = "READ"});
  EXPECT_FALSE(m_iomod::endoffile("sections.dat"));
  EXPECT_EQ(nsections("sections.dat"), 0);
  m_iomod::ReadHeaders("sections.dat", line, 1000);
  // The first data line comes back with its spacing exactly as stored in the file.
  EXPECT_EQ(line, "         1     0.1000000000E+01     0.2000000000E+01 ");
}

TEST_F(OpenTest, MissingOldFileReportsHelpLinesAndStops) {
  // Each help line is printed on its own line, with one leading blank, between the "Error opening
  // file" line and the error number.
  const std::vector<std::string> help{"The pole file must exist.", "  Check its name,", "and run again."};
  EXPECT_TRUE(stops_printing(
      [&] { openfl("missing.dat", {.Status = "OLD", .Action = "READ", .errormessage = help}); }, 1,
      kOpening + " Error opening file: missing.dat\n The pole file must exist.\n   Check its name,\n and run again.\n" +
          kClosing + " OPEN returned error number   11\n" + kClosing,
      "File \"missing.dat\": cannot open: No such file or directory\n"));
  // OLD never creates the file, not even when the open fails.
  EXPECT_FALSE(std::filesystem::exists("missing.dat"));
}

TEST_F(OpenTest, FailedOpensStopInOneBlock) {
  std::filesystem::create_directory("adir");
  struct Case {
    std::string name;
    std::string code;
    std::string reason;  // the line on standard error: the code is the file layer's, not the system's
  };
  const Case cases[] = {
      {"adir", "  10", "File \"adir\": cannot open: Is a directory\n"},
      {" missing.dat", "  11", "File \" missing.dat\": cannot open: No such file or directory\n"},  // shown as passed
      {std::string("a\0b", 3), "  10",
       "File \"a\\x00b\": cannot open: the name holds a NUL byte\n"},  // a NUL byte cannot reach the file system
  };
  for (const Case& c : cases) {
    // The framed message and status 1 have the same form in each case; only the name, the code and
    // the line on standard error change.
    EXPECT_TRUE(stops_printing([&] { openfl(c.name, {.Status = "OLD"}); }, 1,
                               framed({"Error opening file: " + c.name, "OPEN returned error number " + c.code}),
                               c.reason));
    // No failed open leaves a registry entry behind.
    EXPECT_EQ(m_iofiles::NFiles(), 0);
    datafile_test::new_run();
  }
  // No file named after the part of the name before the NUL byte was created.
  EXPECT_FALSE(std::filesystem::exists("a"));
}

TEST_F(OpenTest, NoFreeUnitIsAFailedOpen) {
  // Every unit from 7 to 100 is taken outside the registry, so openfl finds none free.
  for (int u = 7; u <= 100; ++u) ftext::open_unit(u, "held" + std::to_string(u));
  // Running out of units is reported in the same framed block as the other failed opens, with its
  // own code.
  EXPECT_TRUE(stops_printing([] { openfl("one.too.many"); }, 1,
                             framed({"Error opening file: one.too.many", "OPEN returned error number   14"}),
                             "File \"one.too.many\": cannot open: no unit is free: units 5 to 100 are all in use\n"));
}

TEST_F(OpenTest, ClosingAnUnregisteredNameStops) {
  // CloseFl looks the name up through GetIOFileInfo, and its message stops the run when the name
  // was never opened.
  EXPECT_TRUE(stops_printing([] { CloseFl("never.dat"); }, 1,
                             framed({"Error in function: GetIOFileInfo", "File: never.dat does not exist."})));
}

// A file the file layer takes whole that is larger than the memory left is
// refused with one framed line, whether its size is known (judged at once)
// or not (a pipe, judged as it grows), and nothing is registered. Under a
// cap on the address space, so that the outcome is the same on every
// machine.
TEST_F(OpenTest, AFileBeyondTheMemoryLeftIsRefusedInOneLine) {
  if (testing_support::kAddressSanitized)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than this limit";
  if (testing_support::kEmulated) GTEST_SKIP() << testing_support::kNoAddressLimitUnderEmulator;
  // kMiB is 1 << 20 = 1048576, so 64 * kMiB is 67108864, the byte count the expected lines give.
  constexpr std::uint64_t kMiB = 1 << 20;
  struct Case {
    const char* name;
    bool pipe;
    m_iomod::OpenflOptions options;
    const char* size;  // as the line gives it
  };
  // The two regular files have a known size of 64 MiB; the pipe's size is not known, so its line
  // says "more than" instead; opening for APPEND is refused just like opening for READ.
  const Case cases[] = {
      {"table.dat", false, {.Status = "OLD", .Action = "READ"}, "67108864 bytes needs 64"},
      {"appended.dat", false, {.Position = "APPEND", .Action = "WRITE"}, "67108864 bytes needs 64"},
      {"piped.dat", true, {.Status = "OLD", .Action = "READ"}, "more than "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<testing_support::PipeFeed> feed;
    if (c.pipe) {
      feed.emplace(c.name, 96 * kMiB, "1 2 3\n");
      ASSERT_TRUE(feed->started());
    } else {
      const int fd = ::open(c.name, O_WRONLY | O_CREAT | O_TRUNC, 0600);  // sparse: no disk taken
      // ftruncate stretches the new empty file to 64 MiB; open, truncate and close must all
      // succeed.
      ASSERT_TRUE(fd >= 0 && ::ftruncate(fd, static_cast<off_t>(64 * kMiB)) == 0 && ::close(fd) == 0);
    }
    // Catches the framed text that the refusal writes.
    libout::Capture cap;
    // run_to_stop runs the lambda and reports how it ended; the refusal must end with status 1 and
    // nothing on standard error.
    const testing_support::Ending e = testing_support::run_to_stop([&] {
      const testing_support::AddressSpaceLeft little(32 * kMiB);
      openfl(c.name, c.options);
    });
    EXPECT_TRUE(e.status && *e.status == 1 && e.err.empty()) << e.err;
    // The number of MiB available varies from machine to machine, so only the start and end of the
    // message are compared.
    const std::string head = kOpening + " Error: The file " + c.name + " of " + c.size;
    const std::string tail = " MiB are available.\n" + kClosing;
    EXPECT_TRUE(cap.text().starts_with(head) && cap.text().ends_with(tail)) << cap.text();
    // Seven newlines in all: the framing plus one message line, which shows the message is not
    // wrapped.
    EXPECT_EQ(std::count(cap.text().begin(), cap.text().end(), '\n'), 7) << cap.text();  // one message line
    // A refused file is not left in the registry.
    EXPECT_EQ(m_iofiles::NFiles(), 0);
    datafile_test::new_run();
  }
}

}  // namespace
