// A refusal caught by a host (core::throw_stop): the core::Stopped carries
// the message it stopped with, and the request ends with it, so that the
// next message opens its frame whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/stop.h"
#include "datafile/m_errormod.h"
#include "datafile/m_iomod.h"
#include "tests/common/scratch.h"
#include "tests/common/stops.h"
#include "tests/datafile/test_support.h"

namespace {

using datafile_test::framed;
using datafile_test::kClosing;
using datafile_test::kOpening;
using testing_support::write_file;

using RefusalMessage = datafile_test::FileTest;

TEST_F(RefusalMessage, TheStopCarriesTheLinesOfItsMessage) {
  const std::string no_file = "File \"missing.dat\": cannot open: No such file or directory";
  const std::vector<std::string> help = {"File: missing.dat", "holds one integer"};
  struct Case {
    const char* what;
    std::function<void()> call;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"a file that is not there",
       [] {
         std::int32_t n = 0;
         m_iomod::ReadData("missing.dat", {{1, &n}});
       },
       1, "Error opening file: missing.dat\n" + no_file + "\nOPEN returned error number   11"},
      // The help lines close a block of their own before the last line.
      {"and the caller's help lines",
       [&] {
         std::int32_t n = 0;
         m_iomod::ReadData("missing.dat", {{1, &n}}, {.errormessage = core::Span1<const std::string>(help.data(), 2)});
       },
       1,
       "Error opening file: missing.dat\nFile: missing.dat\nholds one integer\n" + no_file +
           "\nOPEN returned error number   11"},
      // The file layer's own line, on standard error.
      {"a plain-text value that is no integer",
       [] {
         write_file("word.dat", "#SN# Section: 1\n#DT# Int\n x1\n");
         std::int32_t n = 0;
         m_iomod::ReadData("word.dat", {{1, &n}});
       },
       2, "File \"word.dat\", line 3: cannot read \"x1\" as a value of type Int"},
      {"a 2-D table's value that is no number",
       [] {
         write_file("table.dat", "1.5 2.5\n3.5 x\n");
         datafile::Array2<double> a(2, 2);
         std::int32_t rows = 0, cols = 0;
         m_iomod::readdouble2d("table.dat", a, rows, cols);
       },
       1,
       "File \"table.dat\", line 2: cannot read \"x\" as a value of type Double\n"
       "Error in Read2D while trying to write to file: table.dat"},
      {"a record of action STOP",
       [] {
         m_errormod::ErrorType e;
         e.ErrorAction = "  stop";
         e.IsSet = true;
         e.NMessages = 2;
         e.message(1) = "  the first line   ";
         e.message(2) = "the second";
         m_errormod::checkerror(e);
       },
       1, "ERROR:\nthe first line\nthe second"},
      {"an allocation that failed", [] { m_errormod::checkallocation(3, " Error: no room for the table."); }, 1,
       "Error: no room for the table."},
  };
  for (const Case& c : cases) {
    datafile_test::new_run();
    const testing_support::Ending got = testing_support::run_to_stop(c.call);
    EXPECT_EQ(got.status, c.status) << c.what;
    EXPECT_EQ(got.message, c.message) << c.what;
    out.clear();
  }
}

// Without a handler that catches, the text is as it was; with one, each
// caught refusal ends its request, and the next one's block opens whole.
TEST_F(RefusalMessage, EachCaughtRefusalOpensItsFrameWhole) {
  const std::vector<std::string> names = {"a.dat", "b.dat", "a.dat"};
  std::string expected;
  for (const std::string& name : names) {
    std::int32_t n = 0;
    EXPECT_EQ(testing_support::run_to_stop([&] { m_iomod::ReadData(name, {{1, &n}}); }).status, 1) << name;
    expected += framed({"Error opening file: " + name, "OPEN returned error number   11"});
  }
  EXPECT_EQ(out.text(), expected);
}

// A warning leaves its block open and the call goes on: the block goes on
// with the next message, and a later refusal carries only its own lines.
TEST_F(RefusalMessage, AWarningOfACallThatWentOnIsNotCarried) {
  const std::string long_text(90, 'w');
  m_iomod::WriteData("w.dat", {{1, long_text}});
  m_iomod::CloseFl("w.dat");
  const testing_support::Ending got =
      testing_support::run_to_stop([] { m_errormod::checkallocation(1, "Error: refused."); });
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.message, "Error: refused.");
  EXPECT_EQ(out.text(), kOpening + " Warning: String argument is too long in WriteData. Will be truncated.\n" +
                            " Error: refused.\n" + kClosing);
}

}  // namespace
