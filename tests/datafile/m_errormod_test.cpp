/*
 * Tests m_errormod's printer, whose output is checked through the captured stream out. errorsm
 * prints a message after one blank with its trailing blanks dropped, and only the run's first
 * block is preceded by kOpening. Given a second argument it goes on: 1 adds kClosing after the
 * line, 0 leaves the block open. Without that argument it closes the block and stops with status
 * 1. checkerror, checkerrors, errormm and checkallocation build on the same block rules, and
 * reset_module_state makes the next block count as a run's first.
 */
#include "datafile/m_errormod.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/datafile/test_support.h"

namespace {

using datafile_test::framed;
using datafile_test::kClosing;
using datafile_test::kOpening;
using datafile_test::stops_printing;
using m_errormod::ErrorType;
using m_errormod::errorsm;

using ErrorsmTest = datafile_test::CoreTest;

// NMessages keeps the count given, even above 5, but only the first five lines are copied into the
// 1-based message slots.
ErrorType record(std::string action, std::vector<std::string> lines, bool set = true) {
  ErrorType e;
  e.ErrorName = "Sample";
  e.ErrorAction = std::move(action);
  e.IsSet = set;
  e.NMessages = static_cast<int>(lines.size());
  for (int i = 1; i <= static_cast<int>(lines.size()) && i <= 5; ++i) e.message(i) = lines[i - 1];
  return e;
}

TEST_F(ErrorsmTest, OnlyTheFirstBlockOfTheRunOpensAndNoStopDecidesTheEnding) {
  errorsm("first  ", 0);
  EXPECT_EQ(out.text(), kOpening + " first\n");
  // Leading blanks are kept, so "  second" prints as "   second". With 1, kClosing follows the
  // line.
  errorsm("  second", 1);
  errorsm("third", 1);
  errorsm("fourth", 0);
  EXPECT_EQ(out.text(), kOpening + " first\n" + "   second\n" + kClosing + " third\n" + kClosing + " fourth\n");
}

TEST_F(ErrorsmTest, MessageLineWithoutTextSavedOrUnknown) {
  // A blank text prints as a lone blank. A missing text with nothing saved prints "Unknown Error".
  errorsm("    ", 0);
  errorsm(std::nullopt, 0);
  EXPECT_FALSE(m_errormod::errormessageisset());
  m_errormod::seterrormessage("saved text   ");
  errorsm(std::nullopt, 0);
  errorsm(std::nullopt, 0);  // still saved after being printed
  // The 301-character text is cut to 300, which drops the final "c".
  m_errormod::seterrormessage(std::string(299, 'a') + "bc");  // kept to 300 characters
  errorsm(std::nullopt, 0);
  EXPECT_TRUE(m_errormod::errormessageisset());
  EXPECT_EQ(out.text(), kOpening + " \n Unknown Error\n saved text\n saved text\n " + std::string(299, 'a') + "b\n");
}

TEST_F(ErrorsmTest, ErrormmClosesWithItsLastLineAndNeverStops) {
  const std::vector<std::string> one = {"only"};
  m_errormod::errormm(one);
  const std::vector<std::string> three = {"a", "b", "c"};
  // With 1, each of the three lines is followed by kClosing, and the empty list adds nothing.
  m_errormod::errormm(three, 1);
  const std::vector<std::string> none;
  m_errormod::errormm(none);
  EXPECT_EQ(out.text(), kOpening + " only\n" + kClosing + " a\n" + kClosing + " b\n" + kClosing + " c\n" + kClosing);
}

TEST_F(ErrorsmTest, CheckerrorReportsOnlySetWarnRecordsAndLeavesTheBlockOpen) {
  // An unset record, an INFO action or an empty action prints nothing and returns false.
  EXPECT_FALSE(m_errormod::checkerror(record("WARN", {"never"}, false)));
  EXPECT_FALSE(m_errormod::checkerror(record("INFO", {"never"})));
  EXPECT_FALSE(m_errormod::checkerror(record("", {"never"})));
  EXPECT_EQ(out.text(), "");
  // Action words: any case, after leading blanks, first four letters count.
  EXPECT_TRUE(m_errormod::checkerror(record("  warning", {"one", "two   "})));
  EXPECT_TRUE(m_errormod::checkerror(record("Warn", {})));
  // Both warnings print " WARNING:" and their lines, and no kClosing follows, so the block stays
  // open.
  EXPECT_EQ(out.text(), kOpening + " WARNING:\n one\n two\n WARNING:\n");
}

TEST_F(ErrorsmTest, CheckerrorPrintsAtMostFiveLines) {
  ErrorType e = record("WARN", {"1", "2", "3", "4", "5"});
  // NMessages of 7 still prints only the five stored lines.
  e.NMessages = 7;
  EXPECT_TRUE(m_errormod::checkerror(e));
  EXPECT_EQ(out.text(), kOpening + " WARNING:\n 1\n 2\n 3\n 4\n 5\n");
}

TEST_F(ErrorsmTest, CheckallocationWithStatusZeroPrintsNothing) {
  m_errormod::checkallocation(0, "Error allocating poles");
  EXPECT_EQ(out.text(), "");
}

TEST_F(ErrorsmTest, FatalMessagesCloseTheBlockAndStopWithStatusOne) {
  EXPECT_TRUE(stops_printing([] { errorsm("Error: Illegal file type passed to WriteData  "); }, 1,
                             framed({"Error: Illegal file type passed to WriteData"})));
  m_errormod::reset_module_state();  // the next stop is the first block of a run of its own
  EXPECT_TRUE(stops_printing(
      [] {
        // The block is already open, so checkallocation prints no kOpening, only its line and
        // kClosing, and then stops.
        errorsm("first", 1);
        m_errormod::checkallocation(5, "Error allocating arrays in readsedata");
      },
      1, kOpening + " first\n" + kClosing + " Error allocating arrays in readsedata\n" + kClosing));
}

TEST_F(ErrorsmTest, StopRecordEndsTheRunWithoutClosingLines) {
  const std::vector<ErrorType> records = {record("WARN", {"w1"}), record("  Stopped", {"s1", "s2"}),
                                          record("WARN", {"never"})};
  // "  Stopped" reads as STOP after its leading blanks. Its lines print under " ERROR:", the run
  // stops with status 1, and the third record is never reached.
  EXPECT_TRUE(stops_printing([&] { m_errormod::checkerrors(records); }, 1,
                             kOpening + " WARNING:\n w1\n ERROR:\n s1\n s2\n"));
  // The action field is 10 characters wide: STOP after 7 blanks is cut.
  EXPECT_FALSE(m_errormod::checkerror(record("       STOP", {"x"})));
}

// A real run, nothing captured: the framed message goes to standard output,
// is flushed, and the process exits with status 1, standard error empty.
using ErrorsmRunDeathTest = datafile_test::ScratchRun;

TEST_F(ErrorsmRunDeathTest, AFatalMessageEndsTheProcessWithStatusOne) {
  const std::string path = (dir_ / "stdout.txt").string();
  // EXPECT_EXIT runs this in a child process. Standard output goes to the file, and standard error
  // must be empty.
  EXPECT_EXIT(
      {
        if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::abort();
        m_errormod::checkallocation(5, "Error allocating arrays in readsedata");
      },
      ::testing::ExitedWithCode(1), ::testing::Eq(""));
  EXPECT_EQ(testing_support::read_file(path), framed({"Error allocating arrays in readsedata"}));
}

}  // namespace
